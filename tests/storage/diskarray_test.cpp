// QelDiskArray: the text header byte for byte, records at their offsets,
// refused banners, headers and record numbers, when the header is written,
// and the array used through the record-container interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/localfile.h"
#include "storage/diskarray.h"
#include "qel/errorhandler.h"
#include "storage/recordcontainer.h"
#include "support/console_capture.h"
#include "support/faultfile.h"
#include "support/scratch_dir.h"

namespace {

// The message callback takes nothing but the text, so the messages go to a variable at file scope.
// It outlives each test, and SetUp therefore has to empty it.
std::vector<std::string> gMessages;
void onInternal(char* t) { gMessages.push_back(t); }
// Looks for a message that starts with the number's tag, padded to four digits: 148 is searched as
// "[ERR 0148]". It covers all messages since the last clear, so a test that expects the same
// number twice clears the list in between.
bool sent(long n) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    for (const std::string& t : gMessages)
        if (t.rfind(tag, 0) == 0) return true;
    return false;
}

// The stored banner field is 60 bytes wide: the text of kBanner followed by NULs. The array checks
// the text and not the padding.
std::string banner() {
    std::string b(QelDiskArray::kBanner);
    b.resize(60, '\0');
    return b;
}

// Each number is right-aligned in nine characters and ends in a newline, so the three take 30
// bytes, and a minus sign uses up one of the padding places. A number of more than nine characters
// would shift the fields after it.
std::string numbers(long offset, long length, long count) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%9ld\n%9ld\n%9ld\n", offset, length, count);
    return std::string(buf, static_cast<size_t>(n));
}

// The default of 80 matches the record length of the first test. Tests with other lengths pass
// their own, since add and write are handed a bare pointer and cannot see how long the string is.
std::string record(char c, size_t length = 80) { return std::string(length, c); }

// The handler is a member of the fixture and the arrays are locals of the tests, so an array whose
// destructor still writes its header does so while the handler and the directory exist.
class DiskArrayTest : public ::testing::Test {
protected:
    void SetUp() override { gMessages.clear(); }
    // A new array file: the header and `count` records of 'a', 'b', ...
    std::string makeFile(long length, long count, const std::string& name = "array.dat") {
        // The data offset 90 is the 60 bytes of banner plus the 30 bytes of numbers, so the first
        // record follows the header without a gap.
        std::string bytes = banner() + numbers(90, length, count);
        for (long i = 0; i < count; ++i) bytes += record(static_cast<char>('a' + i), static_cast<size_t>(length));
        return dir.put(name, bytes);
    }

    QelErrorHandler handler{nullptr, nullptr, onInternal};
    ConsoleCapture quiet;  // trouble reports go to the console
    ScratchDir dir;
};

}  // namespace

TEST_F(DiskArrayTest, HeaderAndRecordsLieWhereTheFormatSays) {
    // The file starts with no records, so whatever lies behind byte 90 at the end was put there by
    // add.
    std::string name = makeFile(80, 0);
    {
        QelDiskArray a(&handler, name.c_str());
        ASSERT_TRUE(a.created());
        // The constructor has already read the header, so the record length and the offset are
        // known before open.
        EXPECT_EQ(a.isOpen(), 0);
        EXPECT_EQ(a.recordLength(), 80);
        EXPECT_EQ(a.dataOffset(), 90);
        ASSERT_EQ(a.open(1), 1);
        for (int n = 1; n <= 3; ++n) {
            std::string r = record(static_cast<char>('0' + n));
            // A length of 0 stands for the full record length: the file is later found to hold all
            // 80 bytes of each record.
            ASSERT_EQ(a.add(n, r.data(), 0), 1);
        }
        EXPECT_EQ(a.count(), 3);
        ASSERT_EQ(a.close(), 1);
        EXPECT_EQ(a.isOpen(), 0);
    }
    // The file is read after close because that is when the new count reaches the header.
    const std::string bytes = ScratchDir::contents(name);
    // 90 header bytes and 3 records of 80 make 330. Record n starts at 90 + (n - 1) * 80, which
    // puts record 3 at byte 250.
    ASSERT_EQ(bytes.size(), 330u);
    EXPECT_EQ(bytes.substr(0, 60), banner());
    EXPECT_EQ(bytes.substr(60, 30), numbers(90, 80, 3));
    // The same field spelled out, so that a mistake in numbers() cannot hide an equal one in the
    // array.
    EXPECT_EQ(bytes.substr(60, 30), "       90\n       80\n        3\n");
    EXPECT_EQ(bytes.substr(90, 80), record('1'));
    EXPECT_EQ(bytes.substr(250, 80), record('3'));

    // Read back through a new object.
    QelDiskArray b(&handler, name.c_str());
    ASSERT_TRUE(b.created());
    // The count comes from the stored header, before the array is opened.
    EXPECT_EQ(b.count(), 3);
    ASSERT_EQ(b.open(0), 1);
    char buf[80];
    uint16_t length = 0;
    ASSERT_EQ(b.read(2, buf, length), 1);
    EXPECT_EQ(length, 80);
    EXPECT_EQ(std::string(buf, 80), record('2'));
    EXPECT_TRUE(gMessages.empty());
}

TEST_F(DiskArrayTest, WritingPastTheCountRaisesIt) {
    std::string name = makeFile(16, 3);
    QelDiskArray a(&handler, name.c_str());
    ASSERT_EQ(a.open(1), 1);
    std::string r = record('z', 16);
    // Record 10 lies at 90 + 9 * 16 = 234, while the file of three records ends at 138. The write
    // leaves a gap where records 4 to 9 belong, and the count jumps from 3 to 10.
    ASSERT_EQ(a.write(10, r.data(), 16), 1);
    EXPECT_EQ(a.count(), 10);
    char buf[16];
    uint16_t length = 0;
    EXPECT_EQ(a.read(11, buf, length), 0);  // past the count: no I/O, no message
    ASSERT_EQ(a.read(10, buf, length), 1);
    EXPECT_EQ(std::string(buf, 16), r);
    // The records in between read as whatever the file holds there (zeros).
    ASSERT_EQ(a.read(5, buf, length), 1);
    EXPECT_EQ(std::string(buf, 16), std::string(16, '\0'));
    EXPECT_TRUE(gMessages.empty());
    ASSERT_EQ(a.close(), 1);
    EXPECT_EQ(ScratchDir::contents(name).substr(60, 30), numbers(90, 16, 10));
}

TEST_F(DiskArrayTest, RecordNumbersOutsideTheHeadersRangeAreRefused) {
    std::string name = makeFile(16, 3);
    const std::string before = ScratchDir::contents(name);
    QelDiskArray a(&handler, name.c_str());
    ASSERT_EQ(a.open(1), 1);
    std::string r = record('!', 16);
    char buf[16];
    uint16_t length = 0;
    // With 16-byte records the offset formula would put record 0 at byte 74 and record -1 at byte
    // 58, both inside the header, and record -6 at -22, before the start of the file. The last
    // number is one above the largest allowed.
    for (long n : {0L, -1L, -6L, QelDiskArray::kMaxRecordNumber + 1}) {
        gMessages.clear();
        EXPECT_EQ(a.add(n, r.data(), 16), 0) << n;
        EXPECT_EQ(a.write(n, r.data(), 16), 0) << n;
        EXPECT_TRUE(sent(148)) << n;
    }
    gMessages.clear();
    // Reading record 0 is an error with a message, unlike reading past the count, which just
    // returns 0.
    EXPECT_EQ(a.read(0, buf, length), 0);
    EXPECT_TRUE(sent(148));
    EXPECT_EQ(a.count(), 3);
    ASSERT_EQ(a.close(), 1);
    // Closing a read-write array writes the header again, but with an unchanged count the bytes
    // come out the same, so the whole file can be compared.
    EXPECT_EQ(ScratchDir::contents(name), before);  // the header was not overwritten
}

TEST_F(DiskArrayTest, AWrongBannerMakesNoObject) {
    std::string bytes = banner() + numbers(90, 16, 0);
    bytes[41] = '2';  // the last of the 42 banner characters
    std::string name = dir.put("bad.dat", bytes);
    QelDiskArray a(&handler, name.c_str());
    EXPECT_FALSE(a.created());
    EXPECT_TRUE(sent(145));
    // An object that was not created stays unusable: open refuses it too.
    EXPECT_EQ(a.open(0), 0);
    // What follows the 42 characters is not checked.
    bytes = banner() + numbers(90, 16, 0);
    // Byte 50 lies in the padding, which runs from byte 42 to byte 59.
    bytes[50] = 'x';
    name = dir.put("tail.dat", bytes);
    gMessages.clear();
    QelDiskArray b(&handler, name.c_str());
    EXPECT_TRUE(b.created());
    EXPECT_TRUE(gMessages.empty());
}

// Message 145 stands for a banner that is too short or wrong, 146 for numbers that are missing,
// malformed or out of range, and 149 for a file that cannot be opened or has no name.
TEST_F(DiskArrayTest, UnreadableOrUnfitHeadersMakeNoObject) {
    struct Case {
        const char* what;
        std::string bytes;
        long message;
    } cases[] = {
        {"short banner", std::string(QelDiskArray::kBanner).substr(0, 30), 145},
        {"no numbers", banner(), 146},
        {"numbers cut short", banner() + numbers(90, 16, 0).substr(0, 25), 146},
        {"records over the header", banner() + numbers(10, 16, 0), 146},
        {"negative length", banner() + numbers(90, -16, 0), 146},
        {"length beyond 16 bits", banner() + numbers(90, 70000, 0), 146},
        {"negative count", banner() + numbers(90, 16, -2), 146},
        {"letters", banner() + "       9x\n       16\n        0\n", 146},
    };
    // The cases cover one condition each: 25 of the 30 number bytes, an offset of 10 that falls
    // inside the 90-byte header, and a length of 70000 where 16 bits end at 65535. Clearing the
    // messages first keeps one case's message from satisfying the next.
    for (const Case& c : cases) {
        gMessages.clear();
        std::string name = dir.put("h.dat", c.bytes);
        QelDiskArray a(&handler, name.c_str());
        EXPECT_FALSE(a.created()) << c.what;
        EXPECT_TRUE(sent(c.message)) << c.what;
    }
    gMessages.clear();
    QelDiskArray missing(&handler, dir.file("none.dat").c_str());
    EXPECT_FALSE(missing.created());
    EXPECT_TRUE(sent(149));
    // The cast gives both list elements the type const char*; a bare nullptr would leave the
    // element type of the list undeducible.
    for (const char* unnamed : {static_cast<const char*>(nullptr), ""}) {
        gMessages.clear();
        QelDiskArray a(&handler, unnamed);
        EXPECT_FALSE(a.created());
        EXPECT_TRUE(sent(149));
        // Even for a null name fileName() gives an empty string, so callers can print it.
        EXPECT_STREQ(a.fileName(), "");
    }
}

TEST_F(DiskArrayTest, OnlyAReadWriteArrayRewritesItsHeader) {
    std::string name = makeFile(16, 2);
    const std::string before = ScratchDir::contents(name);
    {
        QelDiskArray a(&handler, name.c_str());
        ASSERT_EQ(a.open(0), 1);
        EXPECT_EQ(a.open(0), 0);  // already open
        std::string r = record('q', 16);
        // The refusal comes with message 3126, the one a failed disk write gives, and the count
        // stays at 2.
        EXPECT_EQ(a.add(3, r.data(), 16), 0);  // the file is read-only
        EXPECT_TRUE(sent(3126));
        EXPECT_EQ(a.count(), 2);
        ASSERT_EQ(a.close(), 1);
    }
    EXPECT_EQ(ScratchDir::contents(name), before);
    {
        // The destructor writes the header of an array left open.
        QelDiskArray a(&handler, name.c_str());
        ASSERT_EQ(a.open(1), 1);
        std::string r = record('q', 16);
        // The number given to add is the record's place and need not be the next one: 4 after a
        // count of 2 makes the count 4.
        ASSERT_EQ(a.add(4, r.data(), 16), 1);
    }
    EXPECT_EQ(ScratchDir::contents(name).substr(60, 30), numbers(90, 16, 4));
}

TEST_F(DiskArrayTest, TransactionsDecideWhenTheHeaderIsWritten) {
    std::string name = makeFile(16, 1);
    QelDiskArray a(&handler, name.c_str());
    ASSERT_EQ(a.open(1), 1);
    // A successful start returns 2 where open and ready return 1, so a caller must not compare it
    // with 1.
    EXPECT_EQ(a.start(1, 0), 2);
    EXPECT_EQ(a.inTransaction(), 1);
    std::string r = record('t', 16);
    ASSERT_EQ(a.add(2, r.data(), 16), 1);
    // The new record has been added, but the stored count still says 1: inside a write transaction
    // the header waits for ready.
    EXPECT_EQ(ScratchDir::contents(name).substr(60, 30), numbers(90, 16, 1));
    // For a write transaction, ready both writes the header and ends the transaction, while the
    // array stays open.
    ASSERT_EQ(a.ready(), 1);
    EXPECT_EQ(a.inTransaction(), 0);
    EXPECT_EQ(ScratchDir::contents(name).substr(60, 30), numbers(90, 16, 2));
    // A read transaction's ready writes nothing; abort just ends it.
    EXPECT_EQ(a.start(0, 1), 2);
    // The array was opened for writing, so add works even in a read transaction. It raises the
    // count in memory to 3, and the stored 2 remains.
    ASSERT_EQ(a.add(3, r.data(), 16), 1);
    ASSERT_EQ(a.ready(), 1);
    EXPECT_EQ(ScratchDir::contents(name).substr(60, 30), numbers(90, 16, 2));
    // This start does not reload, so the count of 3 is still in memory when abort ends the
    // transaction without writing it.
    EXPECT_EQ(a.start(1, 0), 2);
    EXPECT_EQ(a.abort(), 1);
    EXPECT_EQ(a.inTransaction(), 0);
    // Reloading rereads the header: the count of 3 was never written.
    EXPECT_EQ(a.start(0, 1), 2);
    EXPECT_EQ(a.count(), 2);
}

TEST_F(DiskArrayTest, UnsupportedOperationsAndTheName) {
    std::string name = makeFile(16, 1);
    QelDiskArray a(&handler, name.c_str());
    // A second object on the same file, needed as the target of copyTo. The operations here are
    // refused with neither array open.
    QelDiskArray b(&handler, name.c_str());
    EXPECT_STREQ(a.className(), "QelDiskArray");
    EXPECT_EQ(a.pageManager(), nullptr);
    EXPECT_EQ(a.remove(1), 0);
    EXPECT_TRUE(sent(3128));
    EXPECT_EQ(a.copyTo(b), 0);
    EXPECT_TRUE(sent(3123));
    EXPECT_EQ(a.isLocked(1), 0);
    EXPECT_EQ(a.lock(1), 0);
    EXPECT_TRUE(sent(3148));
    EXPECT_EQ(a.unlock(1), 0);
    EXPECT_TRUE(sent(3149));

    // One byte more than the name, for the NUL. The first call passes the length without that byte
    // and must fail rather than cut the name short.
    std::vector<char> buf(name.size() + 1, 'x');
    EXPECT_EQ(a.copyFileName(buf.data(), static_cast<unsigned>(name.size())), 0);  // no room for the NUL
    ASSERT_EQ(a.copyFileName(buf.data(), static_cast<unsigned>(buf.size())), 1);
    EXPECT_EQ(std::string(buf.data()), name);
    EXPECT_STREQ(a.fileName(), name.c_str());
}

TEST_F(DiskArrayTest, EveryRecordIsSyncedToTheDisk) {
    // The array is a durable file: each add costs one sync (and the header
    // one more at close).
    std::string name = makeFile(16, 0);
    QelDiskArray a(&handler, name.c_str());
    ASSERT_EQ(a.open(1), 1);
    // The counter is running before this test touches it, so the test works with differences.
    // Taking the start value after open leaves out whatever opening costs.
    const uint64_t before = TEST_vkLocalSyncCount();
    std::string r = record('s', 16);
    for (int n = 1; n <= 5; ++n) ASSERT_EQ(a.add(n, r.data(), 16), 1);
    EXPECT_EQ(TEST_vkLocalSyncCount() - before, 5u);
    ASSERT_EQ(a.close(), 1);
    // 5 syncs for the records and 1 for the header.
    EXPECT_EQ(TEST_vkLocalSyncCount() - before, 6u);
}

// ---- Through the record-container interface ------------------------------------------------

namespace {

// What a reader written against the interface sees: every record from 1 to
// the count, each at the length the container reports.
std::vector<std::string> readAll(QelFixedWidthContainerFile& f) {
    std::vector<std::string> out;
    std::vector<char> buf(f.recordLength());
    for (long n = 1; n <= f.count(); ++n) {
        uint16_t length = 0;
        if (f.read(n, buf.data(), length) != 1) break;
        out.emplace_back(buf.data(), length);
    }
    return out;
}

}  // namespace

TEST_F(DiskArrayTest, AContainerReaderReadsTheArray) {
    std::string name = makeFile(12, 3);
    QelDiskArray a(&handler, name.c_str());
    ASSERT_TRUE(a.created());
    // Both references name the same object, so the calls below show that the array's own versions
    // are reached through either interface.
    QelFixedWidthContainerFile& fixed = a;
    QelRecordContainerFile& container = a;

    EXPECT_STREQ(container.className(), "QelDiskArray");
    EXPECT_STREQ(container.fileName(), name.c_str());
    EXPECT_EQ(container.pageManager(), nullptr);
    EXPECT_EQ(container.lockMarks(), nullptr);
    EXPECT_EQ(fixed.recordLength(), 12);
    ASSERT_EQ(container.open(0), 1);
    EXPECT_EQ(container.isOpen(), 1);
    EXPECT_EQ(container.count(), 3);
    EXPECT_EQ(container.start(0, 1), 2);
    EXPECT_EQ(container.inTransaction(), 1);
    // The list matches only if each read reports the length 12, since readAll builds its strings
    // from the reported length and not from the buffer's size.
    EXPECT_EQ(readAll(fixed), (std::vector<std::string>{record('a', 12), record('b', 12),
                                                        record('c', 12)}));
    EXPECT_EQ(container.ready(), 1);
    EXPECT_EQ(container.inTransaction(), 0);

    // The array makes no lock marks: the base's answers without them.
    EXPECT_EQ(container.isLocked(2), 0);
    EXPECT_EQ(container.lock(2), 0);
    EXPECT_EQ(container.unlock(2), 0);
    EXPECT_TRUE(sent(3148));
    EXPECT_TRUE(sent(3149));

    // The array's own answers come through the interface.
    gMessages.clear();
    uint16_t length = 0;
    char buf[12];
    EXPECT_EQ(fixed.read(0, buf, length), 0);
    EXPECT_TRUE(sent(148));
    EXPECT_EQ(fixed.remove(1), 0);
    EXPECT_TRUE(sent(3128));
    // A valid array as the target, so that the refusal comes from the operation itself and not
    // from a bad argument.
    QelDiskArray other(&handler, name.c_str());
    EXPECT_EQ(container.copyTo(other), 0);
    EXPECT_TRUE(sent(3123));
    std::vector<char> nameBuf(name.size() + 1);
    EXPECT_EQ(fixed.copyFileName(nameBuf.data(), static_cast<unsigned>(name.size())), 0);
    ASSERT_EQ(fixed.copyFileName(nameBuf.data(), static_cast<unsigned>(nameBuf.size())), 1);
    EXPECT_EQ(std::string(nameBuf.data()), name);
    EXPECT_EQ(container.close(), 1);
    EXPECT_EQ(container.isOpen(), 0);
}

TEST_F(DiskArrayTest, AContainerWriterAndDeleterKeepTheHeader) {
    std::string name = makeFile(8, 1);
    {
        // Written and then deleted through the base: the array's destructor
        // still writes the header of the array left open.
        std::unique_ptr<QelRecordContainerFile> owned(new QelDiskArray(&handler, name.c_str()));
        // The downcast is valid because the object behind the pointer is a QelDiskArray, which is
        // a fixed-width container.
        auto& fixed = static_cast<QelFixedWidthContainerFile&>(*owned);
        ASSERT_EQ(owned->open(1), 1);
        ASSERT_EQ(owned->start(1, 0), 2);
        std::string r = record('w', 8);
        ASSERT_EQ(fixed.add(2, r.data(), 8), 1);
        ASSERT_EQ(fixed.write(4, r.data(), 8), 1);
        EXPECT_EQ(owned->count(), 4);
    }
    // Neither ready nor close was called, so the count of 4 can only come from the destructor,
    // which writes the header even with the write transaction still open.
    EXPECT_EQ(ScratchDir::contents(name).substr(60, 30), numbers(90, 8, 4));
    QelDiskArray a(&handler, name.c_str());
    ASSERT_EQ(a.open(0), 1);
    // Record 3 was skipped between the add of 2 and the write of 4, so it reads as eight zero
    // bytes.
    EXPECT_EQ(readAll(a), (std::vector<std::string>{record('a', 8), record('w', 8),
                                                    std::string(8, '\0'), record('w', 8)}));
    EXPECT_TRUE(gMessages.empty());
}

// ---- Failing disks --------------------------------------------------------------------------

namespace {

// Runs the array on the in-memory fault files instead of the scratch directory. That file system
// is one object shared by the whole process, so it is reset before and after each test to keep
// planned faults and contents from leaking into others.
class DiskArrayFaultTest : public DiskArrayTest {
protected:
    void SetUp() override {
        // The base's SetUp must be called by hand, since this override replaces it; without it the
        // messages of an earlier test would remain.
        DiskArrayTest::SetUp();
        fs.reset();
        std::string bytes = banner() + numbers(90, 8, 2) + record('a', 8) + record('b', 8);
        fs.setContents(name, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
    void TearDown() override { fs.reset(); }
    std::string stored() const {
        std::vector<unsigned char> c = fs.contents(name);
        return std::string(c.begin(), c.end());
    }
    FaultFs& fs = FaultFs::instance();
    // The array gets this same name, and its prefix leads the open to the fault files where
    // setContents stored the bytes.
    const std::string name = "faultfs:array.dat";
};

}  // namespace

TEST_F(DiskArrayFaultTest, AFailedWriteOrSyncLeavesTheCount) {
    QelDiskArray a(&handler, name.c_str());
    ASSERT_TRUE(a.created());
    ASSERT_EQ(a.open(1), 1);
    std::string r = record('c', 8);
    // Makes the next write fail. The count runs from this call and the fault is used up once it
    // strikes, so the third add below succeeds without a reset.
    fs.failAt(FaultFs::kWrite, 1);
    EXPECT_EQ(a.add(3, r.data(), 8), 0);
    EXPECT_TRUE(sent(3126));
    EXPECT_EQ(a.count(), 2);
    fs.failAt(FaultFs::kSync, 1);
    // Success is reported and the count raised only after the sync. The bytes of record 3 may
    // already be in the file, but the count still leaves them out, and the retry writes to the
    // same place.
    EXPECT_EQ(a.add(3, r.data(), 8), 0);  // written, but not known to be on the disk
    EXPECT_EQ(a.count(), 2);
    ASSERT_EQ(a.add(3, r.data(), 8), 1);
    EXPECT_EQ(a.count(), 3);
    char buf[8];
    uint16_t length = 0;
    fs.failAt(FaultFs::kRead, 1);
    gMessages.clear();
    EXPECT_EQ(a.read(1, buf, length), 0);
    EXPECT_TRUE(sent(3125));
}

// Were the array closed in spite of the failed header write, the count of 3 would be lost although
// the record is on the disk. It stays open so that the caller can close it again.
TEST_F(DiskArrayFaultTest, AHeaderThatCannotBeWrittenKeepsTheArrayOpen) {
    QelDiskArray a(&handler, name.c_str());
    ASSERT_EQ(a.open(1), 1);
    std::string r = record('c', 8);
    ASSERT_EQ(a.add(3, r.data(), 8), 1);
    fs.failAt(FaultFs::kWrite, 1);
    EXPECT_EQ(a.close(), 0);
    EXPECT_TRUE(sent(147));
    EXPECT_TRUE(sent(150));
    EXPECT_EQ(a.isOpen(), 1);
    // The fault is used up, so the second close writes the header that the first one could not.
    ASSERT_EQ(a.close(), 1);
    EXPECT_EQ(stored().substr(60, 30), numbers(90, 8, 3));
    // A header read that fails at open leaves the array closed.
    fs.failAt(FaultFs::kRead, 2);
    gMessages.clear();
    // The banner read passes and the second read, that of the numbers, fails, which is why the
    // message is 146 and not 145.
    EXPECT_EQ(a.open(0), 0);
    EXPECT_TRUE(sent(146));
    EXPECT_EQ(a.isOpen(), 0);
    // The failed open leaves nothing behind that blocks another try on the same object.
    ASSERT_EQ(a.open(0), 1);
}
