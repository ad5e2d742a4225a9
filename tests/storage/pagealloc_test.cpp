// Allocation: size classes, fragments of whole blocks, the two free lists,
// file growth, exact-size mode and a long randomized run checked for
// overlaps.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>

#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "support/faultfile.h"

namespace {

using namespace workload;

// The page manager gives a null message on success; this turns it into 0 so that codes can be
// compared directly.
int code(VekMsg* m) { return m ? m->errorCode() : 0; }

// Each test gets a new store in the fault file system. Some tests replace it with one made
// differently, and TearDown deletes whichever store pm_ holds by then.
class PageAllocTest : public ::testing::Test {
protected:
    void SetUp() override {
        FaultFs::instance().reset();
        pm_ = createStore("faultfs:alloc");
        ASSERT_EQ(pm_->ctError(), nullptr) << msgText(pm_->ctError());
    }
    void TearDown() override { delete pm_; }
    // ready has to come before commit.
    void commitAll() {
        ASSERT_EQ(pm_->ready(), nullptr) << msgText(pm_->result());
        ASSERT_EQ(pm_->commit(), nullptr) << msgText(pm_->result());
    }
    int64_t used() {
        VekFileOffset u;
        pm_->usedSize(u);
        return u.asInt64();
    }
    // Gives the number of free blocks by class size. Classes without free blocks are left out, and
    // looking one up with [] then yields 0.
    std::map<uint32_t, uint32_t> freeBlocks() {
        QelFreeListStatistic s[15];
        std::map<uint32_t, uint32_t> out;
        int n = pm_->freeListStatistics(15, s);
        for (int i = 0; i < n; ++i)
            if (s[i].freeBlocks) out[s[i].classSize] = s[i].freeBlocks;
        return out;
    }
    QelPageManager* pm_ = nullptr;
};

TEST_F(PageAllocTest, ClassLookup) {
    struct Case { long size; long cls; int err; };
    // A size is rounded up to the next class, and 0 counts as the smallest. The classes do not
    // simply double all the way: 32769 goes straight to 524288. One byte above the largest class
    // is an error.
    for (const Case& c : {Case{0, 16, 0}, Case{1, 16, 0}, Case{16, 16, 0}, Case{17, 32, 0},
                          Case{32769, 524288, 0}, Case{8388608, 8388608, 0}, Case{8388609, 0, kQelPsSizeTooLarge}}) {
        long out = 0;
        EXPECT_EQ(code(pm_->blockSizeFor(c.size, out)), c.err) << c.size;
        if (!c.err) {
            EXPECT_EQ(out, c.cls) << c.size;
        }
    }
    QelPageExtent e;
    // Without a transaction nothing can be allocated. e was therefore never filled, and its
    // release is refused for lying in the header area.
    EXPECT_EQ(code(pm_->allocate(16, e)), kQelPsNoTransaction);
    EXPECT_EQ(code(pm_->release(e)), kQelPsInHeaderArea);
}

TEST_F(PageAllocTest, SmallAllocationsAreCarvedFromOneBlock) {
    ASSERT_EQ(pm_->start(1), 1);
    int64_t before = used();
    QelPageExtent first;
    ASSERT_EQ(pm_->allocate(16, first), nullptr);
    EXPECT_EQ(first.offset.asInt64(), before);  // a whole block at the end
    EXPECT_EQ(first.size, 16u);
    EXPECT_EQ(used(), before + 512);
    // A block of 512 bytes holds 32 pieces of 16. The first is taken already, so 31 more fit
    // without moving the used end; the requests for 10 bytes are rounded up to 16.
    for (int i = 1; i < 32; ++i) {
        QelPageExtent e;
        ASSERT_EQ(pm_->allocate(10, e), nullptr);
        EXPECT_EQ(e.offset.asInt64(), before + 16 * i);
    }
    EXPECT_EQ(used(), before + 512);
    QelPageExtent next;
    // The 33rd piece no longer fits and opens the next block.
    ASSERT_EQ(pm_->allocate(16, next), nullptr);
    EXPECT_EQ(next.offset.asInt64(), before + 512);
}

TEST_F(PageAllocTest, AFragmentServesALargerSmallClassWithinItsBlock) {
    ASSERT_EQ(pm_->start(1), 1);
    QelPageExtent a, b;
    ASSERT_EQ(pm_->allocate(16, a), nullptr);
    ASSERT_EQ(pm_->allocate(100, b), nullptr);  // class 128 from the 496 bytes left
    EXPECT_EQ(b.offset.asInt64(), a.offset.asInt64() + 16);
    EXPECT_EQ(b.size, 128u);
    // The division drops the remainder and so gives the start of the block. The piece of 128 bytes
    // must end within the same 512 bytes.
    int64_t block = a.offset.asInt64() / 512 * 512;
    EXPECT_LE(b.offset.asInt64() + b.size, block + 512);
}

TEST_F(PageAllocTest, ReleasesWaitForCommitUnlessMadeInTheTransaction) {
    ASSERT_EQ(pm_->start(1), 1);
    QelPageExtent keep, scratch;
    ASSERT_EQ(pm_->allocate(4096, keep), nullptr);
    ASSERT_EQ(pm_->allocate(4096, scratch), nullptr);
    ASSERT_EQ(pm_->release(scratch), nullptr);
    QelPageExtent again;
    ASSERT_EQ(pm_->allocate(4096, again), nullptr);
    EXPECT_EQ(again.offset, scratch.offset);  // made here: reusable at once
    commitAll();

    ASSERT_EQ(pm_->start(1), 1);
    // keep belongs to the committed state. If it were handed out again now, new data would
    // overwrite what an abort or a crash has to return to.
    ASSERT_EQ(pm_->release(keep), nullptr);
    QelPageExtent other;
    ASSERT_EQ(pm_->allocate(4096, other), nullptr);
    EXPECT_NE(other.offset, keep.offset);  // the committed state still holds it
    commitAll();
    EXPECT_EQ(freeBlocks()[4096], 1u);

    ASSERT_EQ(pm_->start(1), 1);
    QelPageExtent reused;
    ASSERT_EQ(pm_->allocate(4096, reused), nullptr);
    EXPECT_EQ(reused.offset, keep.offset);  // after commit it is free
    commitAll();
}

TEST_F(PageAllocTest, FragmentLeftAtReadyBecomesFreeBlocks) {
    // With 28 classes (16 to 2^31) the free-list table takes a whole block,
    // so the 496 bytes left by one 16-byte allocation reach ready intact.
    std::vector<uint32_t> classes;
    // The counter has 64 bits because doubling 2^31 in 32 bits gives 0, and the loop would never
    // end.
    for (uint64_t c = 16; c <= (1u << 31); c *= 2) classes.push_back(static_cast<uint32_t>(c));
    delete pm_;
    pm_ = new QelPageManager("faultfs:frag", classes.data(), static_cast<int>(classes.size()), 20, 0, 512, 5, 0);
    ASSERT_EQ(pm_->ctError(), nullptr) << msgText(pm_->ctError());
    ASSERT_EQ(pm_->start(1), 1);
    QelPageExtent a;
    ASSERT_EQ(pm_->allocate(16, a), nullptr);  // leaves 496 bytes
    commitAll();
    std::map<uint32_t, uint32_t> f = freeBlocks();
    // The block of 496 bytes, split into the powers of two under it.
    for (uint32_t c : {16u, 32u, 64u, 128u, 256u}) EXPECT_GE(f[c], 1u) << c;
    // Each of them sits inside the block of the allocation.
    struct Ctx { int64_t block; std::set<std::pair<int64_t, uint32_t>> seen; } ctx{a.offset.asInt64() / 512 * 512, {}};
    ASSERT_EQ(pm_->walkFreeLists(
                  [](void* p, int kind, int, const QelPageExtent& e) {
                      auto* c = static_cast<Ctx*>(p);
                      // Only kind 0, the blocks that are free now, is collected, and only pieces
                      // of the block that holds the 16-byte allocation; other free pieces in the
                      // file would spoil the exact comparison.
                      if (kind == 0 && e.size < 512 && e.offset.asInt64() / 512 * 512 == c->block)
                          c->seen.insert({e.offset.asInt64() - c->block, e.size});
                  },
                  &ctx),
              nullptr);
    // 496 = 256 + 128 + 64 + 32 + 16, laid out from the largest down behind the allocation: 16 +
    // 256 = 272, 272 + 128 = 400, 400 + 64 = 464, 464 + 32 = 496, and the last piece ends at 512.
    // A piece does not have to start at a multiple of its own size.
    std::set<std::pair<int64_t, uint32_t>> want = {{16, 256}, {272, 128}, {400, 64}, {464, 32}, {496, 16}};
    EXPECT_EQ(ctx.seen, want);
}

TEST_F(PageAllocTest, GrowthStepAndTruncationAtCommit) {
    FaultFs::instance().reset();
    delete pm_;
    // Exact sizes: the start allocates only the pending state block.
    pm_ = createStore("faultfs:grow", 1);
    ASSERT_EQ(pm_->fileLength().asInt64(), 1024);
    ASSERT_EQ(pm_->start(1), 1);
    // The first allocation past the end grows the file by the 5 KB step.
    EXPECT_EQ(pm_->fileLength().asInt64(), 1024 + 5120);
    commitAll();
    // Commit cuts the slack back to the used end.
    EXPECT_EQ(pm_->fileLength().asInt64(), used());
    VekFileOffset shorter(static_cast<int32_t>(used() - 512));
    EXPECT_EQ(code(pm_->truncate(shorter)), kQelPsSetLength);  // would cut the committed state
    VekFileOffset longer(static_cast<int32_t>(used() + 4096));
    // Outside a transaction the file may be made longer than its used end. Inside one even the
    // same length is refused, as the check after start shows.
    EXPECT_EQ(pm_->truncate(longer), nullptr);
    EXPECT_EQ(pm_->fileLength().asInt64(), used() + 4096);
    ASSERT_EQ(pm_->start(1), 1);
    EXPECT_EQ(code(pm_->truncate(longer)), kQelPsTruncateInTxn);
    EXPECT_EQ(pm_->abort(), nullptr);
}

// The initial size of 64 KB is 65536 bytes and acts as a lower limit. The first round ends with a
// commit and the second with an abort, since both could cut the file back.
TEST_F(PageAllocTest, InitialSizeIsNeverCut) {
    FaultFs::instance().reset();
    delete pm_;
    pm_ = createStore("faultfs:initial", 0, 64);
    ASSERT_EQ(pm_->fileLength().asInt64(), 65536);
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(pm_->start(1), 1);
        QelPageExtent e;
        ASSERT_EQ(pm_->allocate(8192, e), nullptr);
        if (round == 0) commitAll();
        else ASSERT_EQ(pm_->abort(), nullptr);
        EXPECT_EQ(pm_->fileLength().asInt64(), 65536);
    }
}

TEST_F(PageAllocTest, ExactSizesAppendAndCountWaste) {
    FaultFs::instance().reset();
    delete pm_;
    pm_ = createStore("faultfs:exact", 1);
    ASSERT_EQ(pm_->ctError(), nullptr) << msgText(pm_->ctError());
    ASSERT_EQ(pm_->start(1), 1);
    int64_t before = used();
    QelPageExtent e;
    ASSERT_EQ(pm_->allocate(100, e), nullptr);
    EXPECT_EQ(e.offset.asInt64(), before);
    // In this mode the extent has the size asked for; with size classes 100 bytes would become
    // 128.
    EXPECT_EQ(e.size, 100u);
    EXPECT_EQ(used(), before + 100);
    // Even an extent made in this same transaction is not given out again. Its bytes are only
    // counted as wasted, and the next allocation follows behind it.
    ASSERT_EQ(pm_->release(e), nullptr);
    EXPECT_EQ(pm_->state()->wasted.asInt64(), 100);
    QelPageExtent f;
    ASSERT_EQ(pm_->allocate(100, f), nullptr);
    EXPECT_EQ(f.offset.asInt64(), before + 100);  // never reused
    commitAll();
    // As nothing is reused, there is no free-list table, and the statistics report no classes even
    // when given no array.
    EXPECT_TRUE(pm_->state()->freeListTable.none());
    EXPECT_EQ(pm_->freeListStatistics(15, nullptr), 0);
}

TEST_F(PageAllocTest, ReleaseOfAnExtentNotOfAClassSizeIsRefused) {
    ASSERT_EQ(pm_->start(1), 1);
    QelPageExtent e;
    ASSERT_EQ(pm_->allocate(64, e), nullptr);
    // 60 bytes would be allocated as 64, but release does not round up: it needs the size that
    // allocate returned.
    e.size = 60;
    EXPECT_EQ(code(pm_->release(e)), kQelPsBadRelease);
    EXPECT_EQ(pm_->abort(), nullptr);
}

// Many transactions of random allocations and releases, committed or
// aborted; after each, no two live or free extents overlap and the free
// bytes match the lists.
TEST_F(PageAllocTest, RandomRunsNeverOverlap) {
    // The fixed seed repeats the same run each time, so the transaction number in a failure
    // message can be found again.
    std::mt19937 rng(11);
    std::map<int64_t, uint32_t> live;  // committed objects
    for (int t = 0; t < 150; ++t) {
        ASSERT_EQ(pm_->start(1), 1) << msgText(pm_->result());
        // now follows the running transaction and replaces live only after a commit. After an
        // abort live is still right, and the checks below use it.
        std::map<int64_t, uint32_t> now = live;
        int ops = 1 + static_cast<int>(rng() % 40);
        for (int i = 0; i < ops; ++i) {
            // About one operation in three releases something, either a committed extent or one
            // made earlier in this transaction; the two are handled differently.
            if (!now.empty() && rng() % 3 == 0) {
                auto it = now.begin();
                std::advance(it, static_cast<long>(rng() % now.size()));
                QelPageExtent e{VekFileOffset::fromInt64(it->first), it->second};
                ASSERT_EQ(pm_->release(e), nullptr) << msgText(pm_->result());
                now.erase(it);
            } else {
                // Four sizes in five are at most 600 bytes and come from blocks or their
                // fragments; the rest go up to 40000 and reach the large classes.
                long size = rng() % 5 ? 1 + rng() % 600 : 1 + rng() % 40000;
                QelPageExtent e;
                ASSERT_EQ(pm_->allocate(size, e), nullptr) << msgText(pm_->result());
                // emplace fails if the offset is already in use, which catches an extent given out
                // twice even before the overlap check.
                ASSERT_TRUE(now.emplace(e.offset.asInt64(), e.size).second);
            }
        }
        if (rng() % 5 == 0) {
            ASSERT_EQ(pm_->abort(), nullptr);
        } else {
            commitAll();
            live = now;
        }
        std::vector<std::pair<int64_t, int64_t>> spans;
        for (auto& [o, s] : live) spans.push_back({o, o + s});
        const QelPageState* st = pm_->state();
        // The state block and the two free-list tables take up room in the file as well, so they
        // must not overlap with live or free extents either.
        spans.push_back({pm_->header()->current.offset.asInt64(),
                         pm_->header()->current.offset.asInt64() + pm_->header()->current.size});
        if (!st->freeListTable.none())
            spans.push_back({st->freeListTable.offset.asInt64(), st->freeListTable.offset.asInt64() + st->freeListTable.size});
        if (!st->deferredTable.none())
            spans.push_back({st->deferredTable.offset.asInt64(), st->deferredTable.offset.asInt64() + st->deferredTable.size});
        uint64_t freeBytes = 0;
        struct Ctx { std::vector<std::pair<int64_t, int64_t>>* s; uint64_t* f; } c{&spans, &freeBytes};
        VekMsg* w = pm_->walkFreeLists(
            [](void* p, int kind, int, const QelPageExtent& e) {
                auto* c = static_cast<Ctx*>(p);
                c->s->push_back({e.offset.asInt64(), e.offset.asInt64() + e.size});
                // Deferred extents count for the overlaps but not for freeBytes, which covers just
                // the blocks that can be used now.
                if (kind == 0) *c->f += e.size;
            },
            &c);
        ASSERT_EQ(w, nullptr) << "transaction " << t << ": " << msgText(w);
        // Once the spans are sorted by their start, comparing neighbours is enough to find an
        // overlap anywhere. Touching is allowed, since the second number is the first byte after
        // the span.
        std::sort(spans.begin(), spans.end());
        for (size_t i = 1; i < spans.size(); ++i)
            ASSERT_LE(spans[i - 1].second, spans[i].first) << "overlap after transaction " << t;
        EXPECT_EQ(freeBytes, st->freeBytes) << "transaction " << t;
        // The list is never empty, as the state block is always in it. The last span must not
        // reach past the used end, where later allocations would be placed.
        ASSERT_LE(spans.back().second, st->usedEnd.asInt64());
    }
}

}  // namespace
