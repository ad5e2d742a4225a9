// The block cache and extent I/O: mapping, hits, eviction by fewest uses,
// dirty victims, preserved bytes, range checks.
#include <gtest/gtest.h>

#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "support/faultfile.h"

namespace {

using namespace workload;

// Checks the block cache directly on a file in a fault-injecting file system, then extent reads
// and writes through a whole page manager. Before each fixture test the shared file system is
// reset and an 8 KB file is filled with a pattern that differs from block to block, so one byte
// tells which block it came from. The tests then compare call counts and file contents with the
// cache's own counters and block list. The last two tests do not use the fixture and reset the
// file system singleton themselves.
class PageCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs().reset();
        VekMsg* m = VekBinaryFileCreate("faultfs:cache", file_, 8);  // 8 KB of zeros
        ASSERT_EQ(m, nullptr);
        std::vector<unsigned char> bytes(8192);
        // Each byte holds its 512-byte block's index plus one: offset 1040 gives 1040 / 512 + 1 =
        // 3, offset 512 gives 2.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i / 512 + 1);
        long done = 0;
        ASSERT_EQ(file_->write(VekFileOffset(), bytes.data(), bytes.size(), done), nullptr);
    }
    // Runs after the test body, so a cache local to the test is gone before the file it was given.
    void TearDown() override { delete file_; }
    static FaultFs& fs() { return FaultFs::instance(); }

    VekAbsBinaryFile* file_ = nullptr;
};

QelPageExtent ext(uint32_t at, uint32_t size) { return QelPageExtent{VekFileOffset(at), size}; }

TEST_F(PageCacheTest, SmallExtentsShareTheirBlock) {
    VekMsg* r = nullptr;
    QelPageCache cache(r, file_, 2, 512);
    ASSERT_EQ(r, nullptr);
    unsigned char b[16];
    long done = 0;
    long reads = fs().count(FaultFs::kRead);
    // 1040 lies 16 bytes into the block 1024 to 1535. The second extent, 1056 to 1071, falls in
    // the same block and so needs no transfer.
    ASSERT_EQ(cache.read(ext(1040, 16), 0, b, 16, done), nullptr);
    EXPECT_EQ(done, 16);
    EXPECT_EQ(b[0], 3);  // bytes of the block at 1024
    ASSERT_EQ(cache.blockCount(), 1u);
    EXPECT_EQ(cache.blockAt(0)->offset.asInt64(), 1024);
    ASSERT_EQ(cache.read(ext(1056, 16), 0, b, 16, done), nullptr);
    EXPECT_EQ(cache.hits, 1u);
    EXPECT_EQ(fs().count(FaultFs::kRead) - reads, 1);  // one transfer for both
    EXPECT_EQ(cache.smallReads, 2u);
}

TEST_F(PageCacheTest, VictimIsTheBlockWithFewestUsesAndIsWrittenFirst) {
    VekMsg* r = nullptr;
    QelPageCache cache(r, file_, 2, 512);
    unsigned char b[16] = {};
    long done = 0;
    // Block 512: three uses, block 1024: one use (dirty).
    for (int i = 0; i < 3; ++i) ASSERT_EQ(cache.read(ext(512, 16), 0, b, 16, done), nullptr);
    unsigned char w[16];
    std::memset(w, 0xAB, 16);
    ASSERT_EQ(cache.write(ext(1024 + 32, 16), 0, w, 16, done), nullptr);
    // Counted from after the cached write, so the single write seen below is the eviction's own.
    long writes = fs().count(FaultFs::kWrite);
    // A third block replaces 1024, the one with fewer uses, writing it first.
    ASSERT_EQ(cache.read(ext(2048, 16), 0, b, 16, done), nullptr);
    EXPECT_EQ(fs().count(FaultFs::kWrite) - writes, 1);
    bool has512 = false, has1024 = false;
    // Looks through all the blocks, so the test does not depend on which slot the new block takes.
    for (uint32_t i = 0; i < cache.blockCount(); ++i) {
        has512 |= cache.blockAt(i)->offset.asInt64() == 512;
        has1024 |= cache.blockAt(i)->offset.asInt64() == 1024;
    }
    EXPECT_TRUE(has512);
    EXPECT_FALSE(has1024);
    std::vector<unsigned char> c = fs().contents("faultfs:cache");
    EXPECT_EQ(c[1024 + 32], 0xAB);
    EXPECT_EQ(c[1024 + 31], 3);  // the rest of the block as it was
    EXPECT_EQ(c[1024 + 48], 3);
}

TEST_F(PageCacheTest, FailedVictimWriteKeepsTheBlock) {
    VekMsg* r = nullptr;
    // With room for one block, reading a second block must first get rid of the dirty one.
    QelPageCache cache(r, file_, 1, 512);
    unsigned char w[16] = {1};
    long done = 0;
    ASSERT_EQ(cache.write(ext(512, 16), 0, w, 16, done), nullptr);
    fs().failAt(FaultFs::kWrite, 1);
    VekMsg* m = cache.read(ext(1024, 16), 0, w, 16, done);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsCacheIo);
    ASSERT_EQ(cache.blockCount(), 1u);
    EXPECT_EQ(cache.blockAt(0)->offset.asInt64(), 512);
    EXPECT_EQ(cache.blockAt(0)->dirty, 1);
    // The injected failure hits one write only. The flush can still deliver the bytes because the
    // failed eviction left the block in place and dirty; offset 512 then holds 1 where the file
    // had 2.
    EXPECT_EQ(cache.flush(), nullptr);  // written now
    EXPECT_EQ(fs().contents("faultfs:cache")[512], 1);
}

TEST_F(PageCacheTest, LargeExtentsAndDroppedBlocksGoToTheFile) {
    VekMsg* r = nullptr;
    QelPageCache cache(r, file_, 4, 512);
    std::vector<unsigned char> b(512);
    long done = 0;
    // An extent as large as the block bypasses the cache, so no block is made for it.
    ASSERT_EQ(cache.read(ext(1536, 512), 0, b.data(), 512, done), nullptr);
    EXPECT_EQ(cache.blockCount(), 0u);
    EXPECT_EQ(cache.largeReads, 1u);
    ASSERT_EQ(cache.read(ext(512, 64), 0, b.data(), 64, done), nullptr);
    // Taken after the block's first load, so the one read counted below is the reload that drop()
    // makes necessary.
    long reads = fs().count(FaultFs::kRead);
    cache.drop();
    ASSERT_EQ(cache.read(ext(512, 64), 0, b.data(), 64, done), nullptr);
    EXPECT_EQ(fs().count(FaultFs::kRead) - reads, 1);
    EXPECT_EQ(cache.hits, 0u);
}

TEST_F(PageCacheTest, BlockSizeMustBeAPowerOfTwo) {
    VekMsg* r = nullptr;
    QelPageCache bad(r, file_, 2, 500);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kQelPsBadBlockSize);
    // r still holds the error from the line above; finding it null afterwards shows that the
    // constructor clears it on success.
    QelPageCache off(r, file_, 0, 500);  // caching off: any size
    EXPECT_EQ(r, nullptr);
}

TEST(PageExtentIo, RangeAndHeaderChecksComeBeforeAnyIo) {
    FaultFs::instance().reset();
    QelPageManager* pm = createStore("faultfs:io");
    ASSERT_EQ(pm->ctError(), nullptr) << msgText(pm->ctError());
    ASSERT_EQ(pm->start(1), 1);
    QelPageExtent e;
    ASSERT_EQ(pm->allocate(16, e), nullptr);
    unsigned char b[32] = {};
    // Taken after the allocation, so any transfer made by the refused calls would change the
    // count.
    long reads = FaultFs::instance().count(FaultFs::kAny);
    VekMsg* m = pm->read(e, 0, b, 20);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsRange);
    // The extent has 16 bytes and 10 + 7 = 17, one byte too many.
    EXPECT_EQ(pm->write(e, 10, b, 7)->errorCode(), kQelPsRange);
    EXPECT_EQ(pm->write(e, -1, b, 1)->errorCode(), kQelPsRange);
    QelPageExtent inHeader{VekFileOffset(100), 16};
    EXPECT_EQ(pm->read(inHeader, 0, b, 4)->errorCode(), kQelPsInHeaderArea);
    EXPECT_EQ(FaultFs::instance().count(FaultFs::kAny), reads);
    // An empty read of a valid extent succeeds.
    EXPECT_EQ(pm->read(e, 0, b, 0), nullptr);
    ASSERT_EQ(pm->abort(), nullptr);
    delete pm;
}

TEST(PageExtentIo, FailedTransfersAreReportedNeverTakenForSuccess) {
    FaultFs::instance().reset();
    QelPageManager* pm = createStore("faultfs:iofail");
    ASSERT_EQ(pm->ctError(), nullptr);
    ASSERT_EQ(pm->start(1), 1);
    QelPageExtent big, small;
    ASSERT_EQ(pm->allocate(4096, big), nullptr);
    ASSERT_EQ(pm->allocate(32, small), nullptr);
    std::vector<unsigned char> b(4096, 7);
    FaultFs::instance().failAt(FaultFs::kWrite, 1);
    // The error comes back from this very call, so the data was not merely kept in memory to fail
    // later.
    VekMsg* m = pm->write(big, 0, b.data(), 4096);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsWriteFailed);
    FaultFs::instance().failAt(FaultFs::kRead, 1);
    m = pm->read(small, 0, b.data(), 32);  // the block's first load fails
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsReadFailed);
    vkIgnore(pm->abort());  // clean-up after the failure being answered
    delete pm;
}

}  // namespace
