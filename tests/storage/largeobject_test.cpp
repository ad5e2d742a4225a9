// QelPersistantLargeObject: inline and extent values, the extents it
// releases, bounded finds, the order of a replacing put under a failing
// disk, and recovery after a writer process is killed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "pagestore_workload.h"
#include "storage/btreefile.h"
#include "qel/largeobject.h"
#include "storage/pagemanager.h"
#include "storage/largeobject_record.h"
#include "support/faultfile.h"
#include "support/killed_child.h"

namespace {

using workload::msgText;
using workload::TempDir;

// Checked at compile time, so giving either class a usable copy constructor breaks the build here
// instead of failing a test.
static_assert(!std::is_copy_constructible_v<QelPersistantLargeObject>);
static_assert(!std::is_copy_constructible_v<QelPersistantLargeObjectTransaction>);

constexpr const char* kName = "blobs";

// A null message, which is how these calls report success, gives an empty string, so the result
// can be compared as plain text either way.
std::string text(VekMsg* m) { return m ? VekResultMessage(m, "", " <- ", "").c_str() : ""; }
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// Fills a value from a shift-and-xor generator, so the same seed and length always give the same
// bytes and a test can rebuild the expected value instead of keeping it. A shorter value is a
// prefix of a longer one with the same seed, so tests that must tell two values apart use
// different seeds. The bytes may include zeros, so lengths have to be passed along and never
// measured.
std::string valueOf(int seed, size_t length) {
    std::string v(length, 0);
    // The cast comes before the multiplication, which therefore wraps as unsigned arithmetic. A
    // start of 0 would stay 0 for ever, but none of the seeds used here gives that.
    uint32_t x = 2166136261u ^ static_cast<uint32_t>(seed) * 16777619u;
    for (size_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = static_cast<char>(x);
    }
    return v;
}

// Only the key length is narrowed to 16 bits. The value length is passed as it is, so 65536
// reaches put as 65536 and can be refused there.
VekMsg* put(QelPersistantLargeObjectTransaction& t, const std::string& k, const std::string& v) {
    return t.put(k.data(), static_cast<uint16_t>(k.size()), v.data(), v.size());
}

// The value of a key, or "<absent>" / "<error text>".
std::string get(QelPersistantLargeObjectTransaction& t, const std::string& k) {
    // Room for 65535 bytes, the longest value put accepts, so a find through this helper does not
    // fail for want of space.
    std::string buf(65535, 0);
    uint16_t len = 65535;
    VekMsg* m = t.find(k.data(), static_cast<uint16_t>(k.size()), buf.data(), len);
    // Any error other than an absent key comes back as its text, so a failed comparison in a test
    // shows what went wrong.
    if (m) return code(m) == kQelPageKeyAbsent ? "<absent>" : "<" + msgText(m) + ">";
    return buf.substr(0, len);
}

// The record the B-tree holds for a key, read through a B-tree of its own.
qel_largeobject::ValueRecord record(QelPageManager& pm, const std::string& k,
                                    std::vector<unsigned char>& bytes) {
    QelBTreeFile tree(kName, &pm, 0, 0);
    qel_largeobject::ValueRecord r;
    // No stored form uses kind -1, so a caller that expects 0 or 1 also notices a tree that did
    // not open or a key that was not found.
    r.kind = -1;
    bytes.assign(255, 0);
    // The length goes in as the room available and comes out as the size of the record. 255 is
    // ample, since an inline record of 100 bytes takes 102.
    uint16_t len = 255;
    if (tree.ctError() || tree.find(k.data(), static_cast<uint16_t>(k.size()), bytes.data(), len))
        return r;
    bytes.resize(len);
    qel_largeobject::decode(bytes.data(), bytes.size(), r);
    return r;
}

// The offsets of the free blocks of a page file.
std::set<int64_t> freeBlocks(QelPageManager& pm) {
    std::set<int64_t> out;
    // The lambda captures nothing, so that it can serve as a plain function pointer. The set
    // therefore travels through the void pointer and is cast back inside.
    VekMsg* walked = pm.walkFreeLists(
        [](void* p, int kind, int, const QelPageExtent& e) {
            if (kind == 0) static_cast<std::set<int64_t>*>(p)->insert(e.offset.asInt64());
        },
        &out);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(walked, nullptr);
    return out;
}

// A page store with one large object, and helpers to run a batch.
class LargeObjectTest : public ::testing::Test {
protected:
    void SetUp() override { open(dir_.file("store.pag"), true); }

    // Replaces the store in use. With create set it makes a new page file and commits an empty
    // large object to it; otherwise it opens what is on disk, which is how the tests show that
    // data outlived the objects that wrote it.
    void open(const std::string& file, bool create) {
        // The large object was built on the page manager, so it has to go first.
        lo_.reset();
        pm_.reset();
        file_ = file;
        if (create) {
            pm_.reset(workload::createStore(file_));
            ASSERT_EQ(pm_->ctError(), nullptr) << msgText(pm_->ctError());
            // The large object is created inside a write transaction of the page store, which then
            // ends with ready followed by commit.
            ASSERT_EQ(pm_->start(1), 1);
            VekMsg* r = nullptr;
            lo_ = std::make_unique<QelPersistantLargeObject>(r, kName, *pm_, 2048, 0);
            ASSERT_EQ(r, nullptr) << msgText(r);
            ASSERT_EQ(pm_->ready(), nullptr);
            ASSERT_EQ(pm_->commit(), nullptr);
        } else {
            // No transaction is started on this path, so the crash test can look at the recovery
            // state and settle it before its first begin.
            pm_ = std::make_unique<QelPageManager>(file_.c_str(), 1, 5);
            ASSERT_EQ(pm_->ctError(), nullptr) << msgText(pm_->ctError());
            VekMsg* r = nullptr;
            lo_ = std::make_unique<QelPersistantLargeObject>(r, kName, *pm_, sMODE_UPDATE, 0);
            ASSERT_EQ(r, nullptr) << msgText(r);
        }
    }

    // Starts a page-store transaction and a large-object transaction.
    QelPersistantLargeObjectTransaction* begin(int write = 1) {
        // The page store's transaction must be open before the large object's can start. A null
        // result means that one of the steps failed, so each test checks for it before going on.
        if (pm_->start(write) != 1) return nullptr;
        QelPersistantLargeObjectTransaction* t = nullptr;
        if (lo_->transaction(t)) return nullptr;
        if (t->start(write ? sMODE_UPDATE : sMODE_READ, 1)) {
            delete t;
            return nullptr;
        }
        return t;
    }
    // Ends both layers in the order they need: the large-object transaction commits into the page
    // store, which then gets ready and commits. The first error skips the remaining steps and is
    // returned. The transaction object is deleted in either case, so the caller's pointer must not
    // be used afterwards.
    VekMsg* end(QelPersistantLargeObjectTransaction* t) {
        VekMsg* m = t->commit();
        delete t;
        if (!m) m = pm_->ready();
        if (!m) m = pm_->commit();
        return m;
    }

    // Members are destroyed in reverse order, so lo_ goes before the pm_ it was built on, and both
    // go before the directory that holds their file. Keep the declarations in this order.
    TempDir dir_;
    std::string file_;
    std::unique_ptr<QelPageManager> pm_;
    std::unique_ptr<QelPersistantLargeObject> lo_;
    workload::QuietConsole quiet_;
};

TEST_F(LargeObjectTest, SmallValuesStayInlineAndLargeOnesGetAnExtent) {
    EXPECT_STREQ(lo_->name().c_str(), kName);
    EXPECT_EQ(lo_->isConsistant(), 1);
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->isConsistant(), 1);
    // 100 and 101 bytes lie on either side of the inline limit, while the empty and the 65535-byte
    // value are the two ends of the permitted range.
    ASSERT_EQ(put(*t, "at100", valueOf(1, 100)), nullptr);
    ASSERT_EQ(put(*t, "at101", valueOf(2, 101)), nullptr);
    ASSERT_EQ(put(*t, "empty", ""), nullptr);
    ASSERT_EQ(put(*t, "max", valueOf(3, 65535)), nullptr);
    // The count already includes the puts of this transaction before anything is committed.
    EXPECT_EQ(t->size(), 4);
    EXPECT_EQ(get(*t, "at100"), valueOf(1, 100));
    EXPECT_EQ(get(*t, "at101"), valueOf(2, 101));
    ASSERT_EQ(end(t), nullptr);
    EXPECT_EQ(lo_->size(), 4);

    std::vector<unsigned char> bytes;
    auto r = record(*pm_, "at100", bytes);
    EXPECT_EQ(r.kind, 0);
    // One byte for the kind, one for the length and the 100 bytes of the value.
    EXPECT_EQ(bytes.size(), 102u);
    r = record(*pm_, "at101", bytes);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.length, 101u);
    EXPECT_EQ(r.extent.size, 128u);  // the 128-byte size class
    r = record(*pm_, "max", bytes);
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.extent.size, 524288u);  // the class above 32768

    // After a reopen the values read back whole.
    open(file_, false);
    t = begin(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get(*t, "at100"), valueOf(1, 100));
    EXPECT_EQ(get(*t, "at101"), valueOf(2, 101));
    // An empty value is found with length 0, which is different from the key that was never put,
    // two lines below.
    EXPECT_EQ(get(*t, "empty"), "");
    EXPECT_EQ(get(*t, "max"), valueOf(3, 65535));
    EXPECT_EQ(get(*t, "none"), "<absent>");
    ASSERT_EQ(end(t), nullptr);
}

TEST_F(LargeObjectTest, ValuesOverTheLimitAreRefused) {
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    // One byte more than a 16-bit length can express; cut to 16 bits it would become 0 and pass
    // for an empty value.
    std::string big = valueOf(4, 65536);
    VekMsg* m = put(*t, "big", big);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), std::string(kName) + ": a value of 65536 bytes is longer than 65535");
    // The refused put leaves no entry behind, and the transaction can still be committed.
    EXPECT_EQ(t->size(), 0);
    ASSERT_EQ(end(t), nullptr);
}

TEST_F(LargeObjectTest, AFindNeverWritesPastTheCallersBuffer) {
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(put(*t, "inline", valueOf(5, 40)), nullptr);
    ASSERT_EQ(put(*t, "extent", valueOf(6, 3000)), nullptr);
    for (const char* k : {"inline", "extent"}) {
        SCOPED_TRACE(k);
        std::string want = std::string(k) == "inline" ? valueOf(5, 40) : valueOf(6, 3000);
        // Eight spare bytes follow the value, so a write past the stated length would show as a
        // changed '#'.
        std::vector<char> buf(want.size() + 8, '#');
        // One byte short: 39 for the inline value and 2999 for the extent. Both storage forms are
        // tried, since they are read in different ways.
        uint16_t len = static_cast<uint16_t>(want.size() - 1);
        VekMsg* m = t->find(k, static_cast<uint16_t>(std::strlen(k)), buf.data(), len);
        EXPECT_EQ(code(m), kQelBtSmallBuffer);
        EXPECT_EQ(len, want.size());  // the length needed
        // A refused find may not leave even part of the value in the buffer.
        for (char c : buf) ASSERT_EQ(c, '#');
        // The length just reported is enough for the second attempt, which must fill exactly that
        // many bytes.
        len = static_cast<uint16_t>(want.size());
        ASSERT_EQ(t->find(k, static_cast<uint16_t>(std::strlen(k)), buf.data(), len), nullptr);
        EXPECT_EQ(std::string(buf.data(), len), want);
        EXPECT_EQ(buf[want.size()], '#');
    }
    // An absent key leaves the length alone.
    uint16_t len = 77;
    char small[4];
    EXPECT_EQ(code(t->find("nope", 4, small, len)), kQelPageKeyAbsent);
    EXPECT_EQ(len, 77);
    ASSERT_EQ(end(t), nullptr);
}

TEST_F(LargeObjectTest, ReplacingAndRemovingReleaseTheOldExtents) {
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(put(*t, "a", valueOf(7, 101)), nullptr);
    ASSERT_EQ(put(*t, "b", valueOf(8, 5000)), nullptr);
    ASSERT_EQ(put(*t, "c", "small"), nullptr);
    ASSERT_EQ(end(t), nullptr);
    std::vector<unsigned char> bytes;
    QelPageExtent a = record(*pm_, "a", bytes).extent, b = record(*pm_, "b", bytes).extent;
    ASSERT_FALSE(a.none());
    ASSERT_FALSE(b.none());
    // Taken while the extent is in use, so that its appearance in the free list later can only
    // come from the replacement.
    EXPECT_EQ(freeBlocks(*pm_).count(a.offset.asInt64()), 0u);

    t = begin();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(put(*t, "a", "now small"), nullptr);   // large by small
    ASSERT_EQ(t->remove("b", 1), nullptr);           // a removed large value
    ASSERT_EQ(put(*t, "c", "also small"), nullptr);  // small by small
    EXPECT_EQ(code(t->remove("zz", 2)), kQelPageKeyAbsent);
    // Only "a" and "c" are left; the failed removal of "zz" changes nothing.
    EXPECT_EQ(t->size(), 2);
    ASSERT_EQ(end(t), nullptr);
    // Old extents are looked up by their start offset, once the transaction that gave them up has
    // been committed.
    std::set<int64_t> free = freeBlocks(*pm_);
    EXPECT_EQ(free.count(a.offset.asInt64()), 1u);
    EXPECT_EQ(free.count(b.offset.asInt64()), 1u);
    EXPECT_EQ(record(*pm_, "a", bytes).kind, 0);

    t = begin(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get(*t, "a"), "now small");
    EXPECT_EQ(get(*t, "b"), "<absent>");
    EXPECT_EQ(get(*t, "c"), "also small");
    ASSERT_EQ(end(t), nullptr);
}

TEST_F(LargeObjectTest, AKeyRemovedFromAnEmptiedTreeCanComeBack) {
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(put(*t, "only", valueOf(14, 3000)), nullptr);
    ASSERT_EQ(end(t), nullptr);
    t = begin();
    ASSERT_NE(t, nullptr);
    // This was the only key, so the tree is empty when the same transaction puts the key back.
    ASSERT_EQ(t->remove("only", 4), nullptr);
    EXPECT_EQ(t->size(), 0);
    VekMsg* m = put(*t, "only", valueOf(15, 200));
    ASSERT_EQ(m, nullptr) << msgText(m);
    ASSERT_EQ(end(t), nullptr);
    t = begin(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get(*t, "only"), valueOf(15, 200));
    ASSERT_EQ(end(t), nullptr);
}

TEST_F(LargeObjectTest, PositionsFollowKeyOrder) {
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 300; ++i) {
        // Three digits with leading zeros make byte order agree with number order; without them
        // "k10" would sort before "k2".
        char k[8];
        std::snprintf(k, sizeof k, "k%03d", i);
        // Lengths run from 0 to 2093 in steps of 7, so the keys up to k014 (98 bytes) are inline
        // and those from k015 (105 bytes) have extents.
        ASSERT_EQ(put(*t, k, valueOf(i, static_cast<size_t>(i * 7))), nullptr);
    }
    char key[255];
    std::string buf(65535, 0);
    uint16_t kl = sizeof key, vl = 65535;
    // Positions count from 0, so k000 is at 0 and position 123 is k123, whose value has 123 * 7 =
    // 861 bytes.
    ASSERT_EQ(t->getNth(123, key, kl, buf.data(), vl), nullptr);
    EXPECT_EQ(std::string(key, kl), "k123");
    EXPECT_EQ(buf.substr(0, vl), valueOf(123, 861));
    long ordinal = -1;
    // The call before left 861 here. It has to be raised again, or the 1750 bytes of k250 would be
    // refused as too long for the buffer.
    vl = 65535;
    ASSERT_EQ(t->find("k250", 4, buf.data(), vl, ordinal), nullptr);
    EXPECT_EQ(ordinal, 250);
    EXPECT_EQ(buf.substr(0, vl), valueOf(250, 1750));
    ASSERT_EQ(end(t), nullptr);
}

TEST_F(LargeObjectTest, ATransactionNeedsThePageStoresTransaction) {
    QelPersistantLargeObjectTransaction* t = nullptr;
    // This only makes the object; no transaction is running until start succeeds.
    ASSERT_EQ(lo_->transaction(t), nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->isConsistant(), 0);
    VekMsg* m = t->start(sMODE_UPDATE, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(text(m), "QelPageManager has no open transaction");
    EXPECT_EQ(t->isConsistant(), 0);
    // Calling ready on a transaction that never started is harmless and reports no error.
    EXPECT_EQ(t->ready(), nullptr);
    delete t;
}

TEST_F(LargeObjectTest, AbortedChangesGo) {
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(put(*t, "kept", valueOf(9, 900)), nullptr);
    ASSERT_EQ(end(t), nullptr);
    t = begin();
    ASSERT_NE(t, nullptr);
    // Replaces an extent by an inline value, so the abort has to bring back both the record and
    // the extent it named.
    ASSERT_EQ(put(*t, "kept", valueOf(10, 50)), nullptr);
    ASSERT_EQ(put(*t, "lost", valueOf(11, 2000)), nullptr);
    // The page store is aborted first and the large-object transaction after it, the reverse of
    // the order used for a commit.
    ASSERT_EQ(pm_->abort(), nullptr);
    ASSERT_EQ(t->abort(), nullptr);
    EXPECT_EQ(t->isConsistant(), 0);
    delete t;
    t = begin(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get(*t, "kept"), valueOf(9, 900));
    EXPECT_EQ(get(*t, "lost"), "<absent>");
    ASSERT_EQ(end(t), nullptr);
}

// ---- a failing disk ------------------------------------------------------------

TEST_F(LargeObjectTest, AFailedReplaceKeepsTheOldValue) {
    // The instance is shared by the whole process, so it is reset on entry and again at the end to
    // keep faults and files out of other tests.
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    open("faultfs:blobs.pag", true);
    auto* t = begin();
    ASSERT_NE(t, nullptr);
    const std::string old = valueOf(12, 4000), replacement = valueOf(13, 6000);
    ASSERT_EQ(put(*t, "doc", old), nullptr);
    ASSERT_EQ(end(t), nullptr);

    t = begin();
    ASSERT_NE(t, nullptr);
    // Counting starts when the fault is armed, so the first write from here on fails. The
    // 6000-byte value is too long to be inline and must be written to an extent.
    fs.failAt(FaultFs::kWrite, 1);  // the write of the new value
    EXPECT_NE(put(*t, "doc", replacement), nullptr);
    EXPECT_TRUE(fs.fired());
    // Disarmed before the checks, so that the commit below can write.
    fs.failAt(FaultFs::kWrite, 0);
    EXPECT_EQ(get(*t, "doc"), old);  // still there in the transaction
    ASSERT_EQ(end(t), nullptr);
    open(file_, false);
    t = begin(0);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(get(*t, "doc"), old);
    ASSERT_EQ(end(t), nullptr);
    // The store is closed before the file system that holds its file is reset.
    lo_.reset();
    pm_.reset();
    fs.reset();
}

// ---- writers in other processes ------------------------------------------------

TEST_F(LargeObjectTest, AWriterKilledBeforeOrAfterReadyIsRecovered) {
    for (bool ready : {false, true}) {
        SCOPED_TRACE(ready ? "after ready" : "before ready");
        std::string file = dir_.file(ready ? "after.pag" : "before.pag");
        open(file, true);
        auto* t = begin();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(put(*t, "big", valueOf(20, 20000)), nullptr);
        ASSERT_EQ(put(*t, "small", "old"), nullptr);
        ASSERT_EQ(end(t), nullptr);
        // The parent lets go of the file first, so the child is its only user.
        lo_.reset();
        pm_.reset();
        killed::killAt([&](killed::Stop& stop) {
            // The child opens the file with objects of its own and reports any failure by
            // ::_exit(2), which runs no destructors.
            QelPageManager pm(file.c_str(), 1, 5);
            VekMsg* r = nullptr;
            QelPersistantLargeObject lo(r, kName, pm, sMODE_UPDATE, 0);
            QelPersistantLargeObjectTransaction* tx = nullptr;
            if (r || pm.start(1) != 1 || lo.transaction(tx) || tx->start(sMODE_UPDATE, 1))
                ::_exit(2);
            if (put(*tx, "big", valueOf(21, 30000)) || put(*tx, "small", "new") ||
                put(*tx, "added", valueOf(22, 700)) || tx->commit())
                ::_exit(2);
            // The large-object commit is done in both rounds, so the rounds differ only in whether
            // the page store got ready. Its own commit is never called.
            if (ready && pm.ready()) ::_exit(2);
            stop.here();
        });
        open(file, false);
        // State 3 is a transaction interrupted before ready, which is rolled back, and 4 one
        // interrupted after it, which is completed. This must be settled before begin starts a new
        // transaction.
        ASSERT_EQ(pm_->recoveryState(), ready ? 4 : 3);
        ASSERT_EQ(ready ? pm_->recoverByCommit() : pm_->recoverByAbort(), nullptr);
        t = begin(0);
        ASSERT_NE(t, nullptr);
        // The three keys cover a replaced extent, a replaced inline value and a new key, and all
        // must agree on the old or the new state.
        EXPECT_EQ(get(*t, "big"), ready ? valueOf(21, 30000) : valueOf(20, 20000));
        EXPECT_EQ(get(*t, "small"), ready ? "new" : "old");
        EXPECT_EQ(get(*t, "added"), ready ? valueOf(22, 700) : "<absent>");
        ASSERT_EQ(end(t), nullptr);
    }
}

}  // namespace
