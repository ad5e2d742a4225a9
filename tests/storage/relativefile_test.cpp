// The record-container base (lock marks), the record-number keys and the
// relative file over its B-tree.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/bitstrings.h"
#include "qel/errorhandler.h"
#include "storage/recordcontainer.h"
#include "storage/recordformat.h"

namespace {

// The error handler takes a plain function, which cannot carry a test object along, so the texts
// go to this vector. It outlives a test, and SetUp must empty it before the next.
std::vector<std::string> gInternal;
void onInternal(char* t) { gInternal.push_back(t); }

// The smallest concrete container: only the lock marks of the base matter.
class MarksOnly : public QelRecordContainerFile {
public:
    // Passes the fixed name "marks" to the base, which gives it back as fileName(). The overrides
    // below return constants and touch no store.
    MarksOnly(QelErrorHandler* h) : QelRecordContainerFile(h, nullptr, "marks") {}
    const char* className() const override { return "MarksOnly"; }
    int open(int) override { return 1; }
    int isOpen() const override { return 1; }
    int copyTo(QelRecordContainerFile&) override { return 0; }
    int close() override { return 1; }
    long count() override { return 0; }
    // 2 is also what QelRelativeFile::start returns on success, in contrast to the 1 of the other
    // calls.
    int start(int, int) override { return 2; }
    int abort() override { return 1; }
    int ready() override { return 1; }
    int inTransaction() const override { return 0; }
};

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override { gInternal.clear(); }
    QelErrorHandler handler{nullptr, nullptr, onInternal};
};

TEST_F(ContainerTest, WithoutMarksNothingIsLockedAndLockingIsRefused) {
    MarksOnly f(&handler);
    ASSERT_EQ(f.created(), 1);
    EXPECT_STREQ(f.fileName(), "marks");
    // Asking is harmless without marks: it answers 0 and reports nothing. Setting and clearing are
    // refused with a message each, 3148 for lock and 3149 for unlock, so two texts are expected
    // from three calls.
    EXPECT_EQ(f.isLocked(7), 0);
    EXPECT_EQ(f.lock(7), 0);
    EXPECT_EQ(f.unlock(7), 0);
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3148] \n", "[ERR 3149] \n"}));
}

TEST_F(ContainerTest, RecordNIsBitNMinusOneAndALockHoldsOnce) {
    MarksOnly f(&handler);
    auto* marks = new QelVirtualBitStrings(&handler, 100, 64);
    EXPECT_EQ(f.setLockMarks(marks), marks);
    EXPECT_EQ(f.lock(7), 1);
    // Record numbers start at 1 and bits at 0, so record 7 is bit 6. The neighbours 6 and 8 are
    // asked as well, to catch a shift by one in either direction.
    EXPECT_EQ(marks->isSet(6), 1);
    EXPECT_EQ(f.isLocked(7), 1);
    EXPECT_EQ(f.isLocked(6), 0);
    EXPECT_EQ(f.isLocked(8), 0);
    EXPECT_EQ(f.lock(7), 0);  // already marked: the bit set's 3142
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3142] \n"}));
    // Unlocking clears the bit, so the same record can be locked again without the message for a
    // bit already set.
    EXPECT_EQ(f.unlock(7), 1);
    EXPECT_EQ(f.isLocked(7), 0);
    EXPECT_EQ(f.lock(7), 1);
    // Numbers below 1 have no bit.
    EXPECT_EQ(f.isLocked(0), 0);
    EXPECT_EQ(f.lock(0), 0);
}

TEST(RecordKeys, NumbersAreFourBytesMostSignificantFirst) {
    // 0x01020304 has four different bytes, so any swap of bytes shows. 0x7FFFFFFF is the largest
    // number that encodes; one more is refused in the next test.
    struct Case {
        long n;
        std::vector<unsigned char> key;
    } cases[] = {
        {1, {0, 0, 0, 1}},
        {2, {0, 0, 0, 2}},
        {256, {0, 0, 1, 0}},
        {0x01020304, {1, 2, 3, 4}},
        {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char key[4] = {};
        ASSERT_TRUE(qelrecord::encodeKey(c.n, key)) << c.n;
        EXPECT_EQ(std::vector<unsigned char>(key, key + 4), c.key) << c.n;
        EXPECT_EQ(qelrecord::decodeKey(key, 4), c.n);
    }
    // Bytewise order is numeric order.
    unsigned char a[4], b[4];
    // 255 is 00 00 00 FF and 256 is 00 00 01 00, so the third byte decides. With the least
    // significant byte first, FF would be compared with 00 and 255 would sort after 256.
    qelrecord::encodeKey(255, a);
    qelrecord::encodeKey(256, b);
    EXPECT_LT(std::memcmp(a, b, 4), 0);
}

TEST(RecordKeys, NumbersThatDoNotFitAndKeysOfOtherLengthsAreRefused) {
    unsigned char key[4] = {9, 9, 9, 9};
    // The range must be checked on the whole long, before narrowing: 0x100000001 cut to 32 bits
    // would be 1, a valid record number.
    for (long n : {0L, -1L, 0x80000000L, 0x100000001L}) {
        EXPECT_FALSE(qelrecord::encodeKey(n, key)) << n;
        // A refusal leaves the buffer alone. The first byte is enough to show it, since none of
        // these numbers would put a 9 there.
        EXPECT_EQ(key[0], 9);
    }
    const unsigned char five[5] = {0, 0, 0, 0, 1};
    // A key must be exactly four bytes long. -1 cannot be confused with a record, as the numbers
    // start at 1.
    EXPECT_EQ(qelrecord::decodeKey(five, 5), -1);
    EXPECT_EQ(qelrecord::decodeKey(five, 3), -1);
    const unsigned char zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(qelrecord::decodeKey(zero, 4), -1);
    const unsigned char high[4] = {0x80, 0, 0, 0};
    // The top bit set means 0x80000000, one above the largest number, so decoding refuses what
    // encoding would not produce.
    EXPECT_EQ(qelrecord::decodeKey(high, 4), -1);
}

}  // namespace

// ---- the relative file -----------------------------------------------------------------------

#include "containers_fixture.h"
#include "storage/btreefile.h"
#include "storage/relativefile.h"

namespace {

using containers::messages;
using containers::msg;
using workload::QuietConsole;

// The helpers return plain pointers that the caller must own; the tests put them into a
// unique_ptr.
class RelativeFileTest : public containers::ContainerFixture {
protected:
    // A new file "rel" of 16-byte records in small pages, so that a few
    // dozen records span several of them.
    QelRelativeFile* create(uint16_t recordLength = 16) {
        return new QelRelativeFile(handler, pm, "rel", recordLength, 512, 512, 0);
    }
    // The file opened again from the committed store.
    QelRelativeFile* reopen(int mode = 1) {
        // This constructor only names the file: it stays closed, and its lengths and bounds
        // unknown, until open() reads them from the store.
        auto* f = new QelRelativeFile(handler, pm, "rel", 0);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns one.
        EXPECT_EQ(f->open(mode), 1);
        return f;
    }
    // "record " takes 7 bytes, so numbers of up to nine digits fit the default record length of
    // 16.
    static std::string rec(long n) { return "record " + std::to_string(n); }
    static int put(QelRelativeFile& f, long n) {
        std::string r = rec(n);
        return f.add(n, r.data(), static_cast<uint16_t>(r.size()));
    }
    // The record numbers in B-tree order, read through the B-tree's keys.
    static std::vector<std::vector<unsigned char>> keys(QelRelativeFile& f) {
        std::vector<std::vector<unsigned char>> out;
        QelBTreeFile* bt = f.btree();
        // An empty file or a failed seek gives an empty list. The seek must come first, because
        // current() reads where the cursor stands.
        if (f.count() == 0 || bt->seek(0, 0)) return out;
        unsigned char key[256], data[256];
        uint16_t kl = 255, dl = 255;
        // The loop ends at the first message, which is how next() tells that no entry follows.
        // Both lengths are set back to 255 before next() is called, since the call before left the
        // sizes of its own entry in them.
        for (VekMsg* m = bt->current(key, kl, data, dl); !m;
             kl = 255, dl = 255, m = bt->next(key, kl, data, dl))
            out.emplace_back(key, key + kl);
        return out;
    }
};

TEST_F(RelativeFileTest, RecordsAreKeyedByBigEndianNumbersInNumericOrder) {
    std::unique_ptr<QelRelativeFile> f(create());
    ASSERT_EQ(f->created(), 1);
    EXPECT_STREQ(f->className(), "QelRelativeFile");
    // Mode 2 marks a file just created; its first ready() turns that into 1.
    EXPECT_EQ(f->openMode(), 2);
    EXPECT_EQ(f->isOpen(), 1);
    EXPECT_EQ(f->keyLength(), 4);
    EXPECT_EQ(f->maxRecordLength(), 16);
    // Added in descending order, so that the ascending keys below come from the tree's order and
    // not from the order of the calls.
    for (long n : {256L, 2L, 1L}) ASSERT_EQ(put(*f, n), 1);
    EXPECT_EQ(keys(*f), (std::vector<std::vector<unsigned char>>{
                            {0, 0, 0, 1}, {0, 0, 0, 2}, {0, 0, 1, 0}}));
    char buf[16];
    uint16_t len = 0;
    ASSERT_EQ(f->read(256, buf, len), 1);
    EXPECT_EQ(std::string(buf, len), rec(256));
    // Reading an absent record answers 0 without a message, as the empty list of messages at the
    // end confirms.
    EXPECT_EQ(f->read(3, buf, len), 0);
    EXPECT_EQ(f->count(), 3);
    EXPECT_TRUE(messages().empty());
}

TEST_F(RelativeFileTest, AddKeepsTheBoundsAndWriteDoesNot) {
    std::unique_ptr<QelRelativeFile> f(create());
    // 0 stands for "no record" in the bounds, which works because records start at 1.
    EXPECT_EQ(f->highWater(), 0);
    EXPECT_EQ(f->lowest(), 0);
    ASSERT_EQ(put(*f, 5), 1);
    ASSERT_EQ(put(*f, 3), 1);
    EXPECT_EQ(f->lowest(), 3);
    EXPECT_EQ(f->highest(), 5);
    EXPECT_EQ(f->highWater(), 5);

    // A second add of the same number is refused and reported, and the record stays; replacing is
    // left to write.
    EXPECT_EQ(put(*f, 5), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2405, "5", "rel")}));

    // write adds an absent record and leaves the bounds as they were.
    ASSERT_EQ(f->write(9, "nine", 4), 1);
    // The bounds now differ from the contents: record 9 exists while highest() still says 5. A
    // caller that takes highWater() + 1 as its next number would get 6 here, not 10.
    EXPECT_EQ(f->highest(), 5);
    EXPECT_EQ(f->highWater(), 5);
    EXPECT_EQ(f->count(), 3);
    char buf[16];
    uint16_t len = 0;
    ASSERT_EQ(f->read(9, buf, len), 1);
    EXPECT_EQ(std::string(buf, len), "nine");
    // and replaces a present one.
    ASSERT_EQ(f->write(3, "three", 5), 1);
    ASSERT_EQ(f->read(3, buf, len), 1);
    EXPECT_EQ(std::string(buf, len), "three");
    // Still the records 3, 5 and 9.
    EXPECT_EQ(f->count(), 3);
}

TEST_F(RelativeFileTest, RemovingABoundRecomputesItAndTheHighWaterStays) {
    std::unique_ptr<QelRelativeFile> f(create());
    for (long n = 1; n <= 6; ++n) ASSERT_EQ(put(*f, n), 1);
    // Record 3 is neither bound, so both stay. Removing 6 and then 1 makes the file look for the
    // next record inward: 5 from above, 2 from below.
    ASSERT_EQ(f->remove(3), 1);
    EXPECT_EQ(f->lowest(), 1);
    EXPECT_EQ(f->highest(), 6);
    ASSERT_EQ(f->remove(6), 1);
    EXPECT_EQ(f->highest(), 5);
    ASSERT_EQ(f->remove(1), 1);
    EXPECT_EQ(f->lowest(), 2);
    // Records 2, 4 and 5 are left, but the high water remembers 6. Numbering on from it gives 7,
    // so the number of a removed record is not handed out again.
    EXPECT_EQ(f->highWater(), 6);
    EXPECT_EQ(f->count(), 3);

    QuietConsole quiet;
    EXPECT_EQ(f->remove(3), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2415, "3", "rel")}));
}

TEST_F(RelativeFileTest, LockMarksLiveForOneWriteTransaction) {
    std::unique_ptr<QelRelativeFile> f(create());
    // Before start() there are no marks, so the base class refuses the lock. The message is
    // cleared afterwards so that the check at the end covers everything from start() on.
    EXPECT_EQ(f->lock(7), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(3148)}));
    messages().clear();

    EXPECT_EQ(f->start(1, 0), 2);
    EXPECT_EQ(f->inTransaction(), 1);
    ASSERT_NE(f->lockMarks(), nullptr);
    EXPECT_EQ(f->isLocked(7), 0);
    EXPECT_EQ(f->lock(7), 1);
    EXPECT_EQ(f->isLocked(7), 1);
    // ready() ends the file's own transaction and drops its marks before the store commits, so a
    // lock does not last into the commit.
    EXPECT_EQ(f->ready(), 1);
    EXPECT_EQ(f->inTransaction(), 0);
    EXPECT_EQ(f->lockMarks(), nullptr);
    EXPECT_EQ(f->isLocked(7), 0);
    EXPECT_EQ(f->openMode(), 1);  // readied once: no longer "just created"
    commit();

    // A read transaction makes no marks; abort drops those of a write one.
    EXPECT_EQ(f->start(0, 0), 2);
    EXPECT_EQ(f->lockMarks(), nullptr);
    EXPECT_EQ(f->ready(), 1);
    EXPECT_EQ(f->start(1, 0), 2);
    EXPECT_EQ(f->lock(2), 1);
    // The store is rolled back first and the file told afterwards, so that the file's abort finds
    // the restored pages when it forgets its own state.
    vkIgnore(pm->abort());  // clean-up after the failure being answered
    EXPECT_EQ(f->abort(), 1);
    EXPECT_EQ(f->isLocked(2), 0);
    EXPECT_TRUE(messages().empty());
}

TEST_F(RelativeFileTest, RemoveFromTruncatesAtARecordThatExists) {
    std::unique_ptr<QelRelativeFile> f(create());
    for (long n = 1; n <= 10; ++n) ASSERT_EQ(put(*f, n), 1);
    ASSERT_EQ(f->start(1, 0), 2);
    // Record 5 itself goes too: 5 to 10 are removed, four records stay, and the highest becomes 4.
    ASSERT_EQ(f->removeFrom(5), 1);
    EXPECT_EQ(f->count(), 4);
    EXPECT_EQ(f->lowest(), 1);
    EXPECT_EQ(f->highest(), 4);
    char buf[16];
    uint16_t len = 0;
    EXPECT_EQ(f->read(4, buf, len), 1);
    EXPECT_EQ(f->read(5, buf, len), 0);

    QuietConsole quiet;
    // 7 went with the first call, so there is no record to cut at. The call is refused and removes
    // nothing; it does not move on to the next higher number.
    EXPECT_EQ(f->removeFrom(7), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2412, "rel")}));
    EXPECT_EQ(f->count(), 4);
}

TEST_F(RelativeFileTest, RemoveFromAcrossManyPages) {
    std::unique_ptr<QelRelativeFile> f(create());
    ASSERT_EQ(f->start(1, 0), 2);
    // The 300 records take 4092 bytes in keys and data alone, far more than one page of 512 bytes
    // holds, so the cut at 17 has to drop whole pages as well as part of one.
    for (long n = 1; n <= 300; ++n) ASSERT_EQ(put(*f, n), 1);
    ASSERT_EQ(f->removeFrom(17), 1);
    EXPECT_EQ(f->count(), 16);
    EXPECT_EQ(f->highest(), 16);
    ASSERT_EQ(f->ready(), 1);
    commit();
    // Read through a fresh object, so the count and the bound come from the committed file and not
    // from what the first object remembers.
    std::unique_ptr<QelRelativeFile> g(reopen());
    EXPECT_EQ(g->count(), 16);
    EXPECT_EQ(g->highest(), 16);
}

TEST_F(RelativeFileTest, RecordsAndNumbersThatDoNotFitAreRefused) {
    std::unique_ptr<QelRelativeFile> f(create(8));
    // Eight digits and the closing NUL make nine bytes, so the calls with length 9 stay within the
    // array while exceeding the record length of 8 by one.
    char big[9] = "12345678";
    EXPECT_EQ(f->add(1, big, 9), 0);
    EXPECT_EQ(f->write(1, big, 9), 0);
    // Exactly the record length still fits.
    EXPECT_EQ(f->add(1, big, 8), 1);
    // One byte is a valid length, so it is the number that is refused here and in the next call.
    // 0x80000000 is 2147483648, one above the largest number a key can hold.
    EXPECT_EQ(f->add(0, big, 1), 0);
    EXPECT_EQ(f->write(0x80000000L, big, 1), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2408, "9", "8", "rel"),
                                                    msg(2408, "9", "8", "rel"),
                                                    msg(2407, "0", "rel"),
                                                    msg(2407, "2147483648", "rel")}));
    EXPECT_EQ(f->count(), 1);
    // A number that would wrap around to record 1 reads nothing.
    char buf[8];
    uint16_t len = 0;
    EXPECT_EQ(f->read(0x100000001L, buf, len), 0);

    messages().clear();
    // A constructor cannot return its failure, so created() has to be asked before the object is
    // used.
    for (uint16_t bad : {0, 256}) {
        QelRelativeFile g(handler, pm, "bad", bad, 512, 512, 0);
        EXPECT_EQ(g.created(), 0);
    }
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2406, "0", "bad"), msg(2406, "256", "bad")}));
}

TEST_F(RelativeFileTest, CopyFileNameNeedsRoomForTheNul) {
    std::unique_ptr<QelRelativeFile> f(create());
    char buf[4];
    // "rel" needs three letters and the NUL, four bytes. With room for three the call is refused,
    // not cut short.
    EXPECT_EQ(f->copyFileName(buf, 3), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2404, "rel")}));
    EXPECT_EQ(f->copyFileName(buf, 4), 1);
    EXPECT_STREQ(buf, "rel");
}

TEST_F(RelativeFileTest, ACommittedFileOpensWithItsLengthsAndBounds) {
    {
        std::unique_ptr<QelRelativeFile> f(create(40));
        ASSERT_EQ(f->start(1, 0), 2);
        for (long n : {4L, 8L, 15L}) ASSERT_EQ(put(*f, n), 1);
        ASSERT_EQ(f->ready(), 1);
        commit(false);
    }
    // The first file object is gone by the end of its block, before the store is opened again.
    // What the new one knows about lengths and bounds therefore comes from the store.
    openStore(false);
    std::unique_ptr<QelRelativeFile> f(new QelRelativeFile(handler, pm, "rel", 0));
    EXPECT_EQ(f->isOpen(), 0);
    ASSERT_EQ(f->open(1), 1);
    EXPECT_EQ(f->recordLength(), 40);
    EXPECT_EQ(f->keyLength(), 4);
    EXPECT_GT(f->nodeSize(), 0);
    EXPECT_EQ(f->start(1, 0), 2);
    // The bounds are those of the three records 4, 8 and 15, and the high water starts at the
    // highest of them.
    EXPECT_EQ(f->lowest(), 4);
    EXPECT_EQ(f->highest(), 15);
    EXPECT_EQ(f->highWater(), 15);
    char buf[40];
    uint16_t len = 0;
    ASSERT_EQ(f->read(8, buf, len), 1);
    EXPECT_EQ(std::string(buf, len), rec(8));
    EXPECT_EQ(f->ready(), 1);
    // The report's counters come from the B-tree: three entries, 12 key bytes.
    long counters[15] = {};
    ASSERT_EQ(f->statistics(counters), nullptr);
    EXPECT_EQ(counters[12], 3);
    EXPECT_EQ(counters[14], 12);
    EXPECT_EQ(f->close(), 1);
    EXPECT_EQ(f->isOpen(), 0);
    // Closing a closed file succeeds and does nothing more, whereas asking it for statistics gives
    // a message.
    EXPECT_EQ(f->close(), 1);
    EXPECT_NE(f->statistics(counters), nullptr);

    QuietConsole quiet;
    QelRelativeFile missing(handler, pm, "absent", 0);
    EXPECT_EQ(missing.open(1), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2401, "absent")}));
}

TEST_F(RelativeFileTest, AbortForgetsTheTransactionsRecords) {
    {
        std::unique_ptr<QelRelativeFile> f(create());
        ASSERT_EQ(f->start(1, 0), 2);
        for (long n = 1; n <= 3; ++n) ASSERT_EQ(put(*f, n), 1);
        ASSERT_EQ(f->ready(), 1);
        commit();
    }
    std::unique_ptr<QelRelativeFile> f(reopen());
    ASSERT_EQ(f->start(1, 0), 2);
    for (long n = 4; n <= 40; ++n) ASSERT_EQ(put(*f, n), 1);
    ASSERT_EQ(f->remove(2), 1);
    // The high water follows the additions while the transaction is open, which the abort must
    // undo.
    EXPECT_EQ(f->highWater(), 40);
    ASSERT_EQ(pm->abort(), nullptr);
    ASSERT_EQ(f->abort(), 1);
    EXPECT_EQ(f->count(), 3);
    EXPECT_EQ(f->highest(), 3);
    // Abort takes the high water back to 3, unlike remove, which leaves it standing. The numbers 4
    // to 40 were never committed and may be given again.
    EXPECT_EQ(f->highWater(), 3);
    char buf[16];
    uint16_t len = 0;
    // The removal is undone along with the additions: record 2 is back and record 4 is gone.
    EXPECT_EQ(f->read(2, buf, len), 1);
    EXPECT_EQ(f->read(4, buf, len), 0);
}

TEST_F(RelativeFileTest, ACopyKeepsRecordsAndTheTargetNumbersOnFromThem) {
    std::unique_ptr<QelRelativeFile> f(create());
    // The gap between 3 and 9 shows that the copy keeps the numbers and does not count the records
    // anew.
    for (long n : {2L, 3L, 9L}) ASSERT_EQ(put(*f, n), 1);
    QelRelativeFile target(handler, pm, "copy", 16, 512, 512, 0);
    ASSERT_EQ(target.created(), 1);
    EXPECT_EQ(target.highWater(), 0);
    ASSERT_EQ(f->copyTo(target), 1);
    EXPECT_EQ(target.count(), 3);
    EXPECT_EQ(target.lowest(), 2);
    // Copying has to raise the target's high water to 9. Had it stayed at 0, the next number taken
    // from it would be 1; now it is 10, which is free.
    EXPECT_EQ(target.highWater(), 9);
    EXPECT_EQ(put(target, target.highWater() + 1), 1);
    char buf[16];
    uint16_t len = 0;
    ASSERT_EQ(target.read(9, buf, len), 1);
    EXPECT_EQ(std::string(buf, len), rec(9));
}

TEST_F(RelativeFileTest, RefreshRereadsTheCommittedState) {
    {
        std::unique_ptr<QelRelativeFile> f(create());
        EXPECT_EQ(f->refresh(), 1);  // just created: nothing to read
        ASSERT_EQ(f->start(1, 0), 2);
        for (long n = 1; n <= 3; ++n) ASSERT_EQ(put(*f, n), 1);
        ASSERT_EQ(f->ready(), 1);
        commit();
    }
    std::unique_ptr<QelRelativeFile> f(reopen());
    // The file is already open here, and refreshing it again must give the same record length and
    // bounds as the commit left.
    ASSERT_EQ(f->refresh(), 1);
    EXPECT_EQ(f->recordLength(), 16);
    EXPECT_EQ(f->highest(), 3);
    EXPECT_EQ(f->highWater(), 3);
}

}  // namespace

// ---- failure atomicity -----------------------------------------------------------------------

#include "containers_faults.h"

namespace {

// Builds the state before the change: records 1 to 30, each "first". A failure is told by the name
// of the step.
std::string relSetup(QelPageManager* pm) {
    if (pm->start(1) != 1) return "start";
    auto* f = new QelRelativeFile(nullptr, pm, "rel", 24, 512, 512, 0);
    bool ok = f->created();
    // The condition on ok stops at the first add that fails, and the ready() after the loop is
    // then skipped as well.
    for (long n = 1; ok && n <= 30; ++n) ok = f->add(n, "first", 5);
    ok = ok && f->ready();
    // The file object goes before the store commits; its own ready() has already been called by
    // then.
    delete f;
    return ok ? containers::commitStore(pm) : "setup";
}

std::string relChange(QelPageManager* pm) {
    if (pm->start(1) != 1) return "start";
    auto* f = new QelRelativeFile(nullptr, pm, "rel", 0);
    // The steps remember a failure: fine() then turns false, and the loops and later calls are
    // skipped, so no work is done on top of a failed step.
    containers::Steps step;
    if (step(f->open(1), "open") && step(f->start(1, 0) == 2, "file start")) {
        // Additions, removals, a rewrite and a truncation in one transaction. Of the 30 + 370
        // records, 3 to 8 go and then 380 to 400, which leaves 30 + 370 - 6 - 21 = 373 with 379
        // the highest.
        for (long n = 31; n <= 400 && step.fine(); ++n)
            step(f->add(n, "second generation", 17), "add");
        for (long n = 3; n <= 8 && step.fine(); ++n) step(f->remove(n), "remove");
        if (step.fine()) step(f->write(1, "rewritten", 9), "write");
        if (step.fine()) step(f->removeFrom(380), "removeFrom");
        if (step.fine()) step(f->ready(), "ready");
    }
    // Deleted on the failing path too, and before the steps end the store's transaction.
    delete f;
    return step.end(pm);
}

std::string relSnapshot(QelPageManager* pm) {
    QelRelativeFile f(nullptr, pm, "rel", 0);
    if (!f.open(0)) return "cannot open";
    // The text tells the two permitted states apart: "count 30 highest 30" before the change,
    // "count 373 highest 379" after it. A mixture of both would match neither.
    std::string out = "count " + std::to_string(f.count()) + " highest " +
                      std::to_string(f.highest()) + "\n";
    // Runs to 400, the highest number the change ever adds, and not to highest(), so a record left
    // over beyond the bound would show up as well.
    for (long n = 1; n <= 400; ++n) {
        // 24 is the record length given at creation, so a stored record fits.
        char buf[24];
        uint16_t len = 0;
        if (f.read(n, buf, len)) out += std::to_string(n) + ":" + std::string(buf, len) + "\n";
    }
    return out;
}

class RelativeFileFaults : public ::testing::TestWithParam<containers::FaultPlan> {};

TEST_P(RelativeFileFaults, ATransactionIsWhollyThereOrNotAtAll) {
    // The three functions keep nothing between them and share only the store, so what one leaves
    // reaches the next through the pages alone.
    EXPECT_GT(containers::runFaultPlan(GetParam(), relSetup, relChange, relSnapshot), 0);
}

// The tests follow the table of plans: a plan added there becomes another test here, named by
// faultPlanName.
INSTANTIATE_TEST_SUITE_P(Plans, RelativeFileFaults, ::testing::ValuesIn(containers::kFaultPlans),
                         containers::faultPlanName);

}  // namespace
