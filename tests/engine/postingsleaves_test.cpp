// Postings leaves: every form hands out exactly the hits the codec stores,
// in hit order and in blocks; seeks within and past lists; field sets; the
// cursor, the reader and the single-hit node.
#include <gtest/gtest.h>

#include <random>

#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

class LeavesTest : public EvalFixture {};

TEST_F(LeavesTest, EveryFormYieldsTheStoredHitsInOrder) {
    // The fixed seed gives the generator the same sequence on each run, so a failing case can be
    // replayed.
    std::mt19937 rng(7);
    struct Case {
        int form;
        int32_t postType;
        int n;
    } cases[] = {{0, 1, 1}, {0, 0, 12}, {0, 2, 9}, {0, 3, 30}, {1, 1, 2},
                 {1, 0, 900}, {1, 2, 400}, {1, 3, 1500}, {2, 1, 300}, {2, 0, 1000}, {2, 3, 333}};
    for (const Case& c : cases) {
        SCOPED_TRACE("form " + std::to_string(c.form) + " type " + std::to_string(c.postType) +
                     " n " + std::to_string(c.n));
        std::vector<QelHit> hits = atLevel(randomHits(rng, c.postType, c.n), 0, c.postType);
        Bytes entry = store(hits, c.form, c.postType, 37);
        QelPostingsNode* node = leaf(entry);
        // This has to be an ASSERT: the node is dereferenced on the next line, and an EXPECT would
        // carry on with a null pointer.
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->hitCount(), c.n);
        VekMsg* status = nullptr;
        ctx_->setDefaultBlockSize(16);  // many blocks through the cursor
        std::vector<QelHit> got = drain(node, &status);
        EXPECT_EQ(refusal(status), "");
        // Comparing the whole rendered sequence catches a lost, repeated or reordered hit;
        // hitCount() above only shows what the node claims to hold.
        EXPECT_EQ(text(got), text(hits));
        node->dropRef();
    }
}

TEST_F(LeavesTest, ChunkedBlockReadsAcrossManyChunks) {
    // A block far larger than the context's block size is read in chunks
    // of at least 1000 bytes, carrying unread tails forward.
    std::mt19937 rng(3);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 0, 20000), 0, 0);
    Bytes entry = store(hits, 1, 0);
    ctx_->setHitBudget(1);
    ctx_->setStreamCount(1);  // blockSize() = 1024 bytes a chunk
    QelPostingsNode* node = leaf(entry);
    VekMsg* status = nullptr;
    std::vector<QelHit> got = drain(node, &status);
    EXPECT_EQ(refusal(status), "");
    // The separate count check gives a short message when hits go missing, before the comparison
    // of 20000 rendered hits.
    EXPECT_EQ(got.size(), hits.size());
    EXPECT_EQ(text(got), text(hits));
    node->dropRef();
}

TEST_F(LeavesTest, ChunksSmallerThanAStoreBlockStillReachTheEntries) {
    // Store blocks of 4096 bytes and chunks of about 1000: B lies well
    // inside its block, so a chunk read from the block boundary would hold
    // no entry at all.
    store_ = std::make_unique<QelPageManager>(dir_.file("post4k").c_str(), kClasses, 15, 20, 0, 4096, 5, 0);
    ASSERT_EQ(store_->start(1), 1);
    std::mt19937 rng(21);
    // The list length shifts where B falls in its store block. If blockStart were 7096, B mod 4096
    // would be 3000: a 1000-byte chunk read from the boundary at 4096 would end at 5096, still
    // 2000 bytes short of the first entry.
    for (int n : {3000, 3500, 4200}) {
        std::vector<QelHit> hits = atLevel(randomHits(rng, 1, n), 0, 1);
        Bytes entry = store(hits, 1, 1);
        QelListHeader h;
        // Decoded only so that the trace can show B's offset; a null result means the header was
        // accepted.
        ASSERT_EQ(decodeListHeader(entry.data(), entry.size(), 0, &h), nullptr);
        SCOPED_TRACE("B mod 4096 = " + std::to_string(h.blockStart % 4096));
        ctx_->setHitBudget(1);
        ctx_->setStreamCount(1);
        QelPostingsNode* node = leaf(entry);
        VekMsg* status = nullptr;
        std::vector<QelHit> got = drain(node, &status);
        EXPECT_EQ(refusal(status), "");
        EXPECT_EQ(text(got), text(hits));
        node->dropRef();
    }
}

TEST_F(LeavesTest, SeeksLandOnTheFirstHitNotBeforeTheTarget) {
    std::mt19937 rng(11);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 1, 500), 0, 1);
    for (int form : {0, 1, 2}) {
        if (form == 0) hits.resize(20);
        SCOPED_TRACE(form);
        Bytes entry = store(hits, form, 1, 50);
        // The picks cover both ends, the second hit and the middle. For a list of 20 hits they are
        // 0, 1, 10 and 19, so the drains must return 20, 19, 10 and 1 hits.
        for (size_t pick : {size_t(0), size_t(1), hits.size() / 2, hits.size() - 1}) {
            // Each pick needs a fresh leaf, because drain() leaves the previous one at its end.
            QelPostingsNode* node = leaf(entry);
            VekMsg* status = nullptr;
            QelHit target = hits[pick];
            std::vector<QelHit> got = drain(node, &status, &target);
            EXPECT_EQ(refusal(status), "");
            std::vector<QelHit> want(hits.begin() + static_cast<long>(pick), hits.end());
            EXPECT_EQ(text(got), text(want)) << "from " << pick;
            node->dropRef();
        }
    }
}

TEST_F(LeavesTest, SeekPastTheListReadsNoExtent) {
    std::mt19937 rng(5);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 1, 300), 0, 1);
    QelHit beyond = hits.back();
    // Lists run from high document numbers to low, so subtracting one moves the target past the
    // end: after a last hit in document 40, a target in document 39 comes later.
    beyond.document -= 1;
    for (int form : {1, 2}) {
        Bytes entry = store(hits, form, 1);
        // Without a page store any read would fail: none is made.
        QelPostingsHeader h;
        h.makeNode = true;
        ASSERT_EQ(decodeHitList(ctx_.get(), entry.data(), entry.size(), 0, nullptr, h), nullptr);
        int32_t n = 0;
        VekMsg* status = nullptr;
        EXPECT_EQ(h.leaf->nextHits(&status, &n, &beyond), nullptr);
        // A null block alone could also mean a failed read; the null status is what shows that the
        // list simply ended.
        EXPECT_EQ(status, nullptr);
        // A target equal to the last hit yields exactly that hit.
        if (form == 1) {
            QelPostingsHeader h2;
            h2.makeNode = true;
            // The page store is null here too, so the one hit returned has to come from the entry
            // itself.
            ASSERT_EQ(decodeHitList(ctx_.get(), entry.data(), entry.size(), 0, nullptr, h2), nullptr);
            QelHit last = hits.back();
            const QelHit* b = h2.leaf->nextHits(&status, &n, &last);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(n, 1);
            EXPECT_EQ(text(*b), text(hits.back()));
            h2.leaf->dropRef();
        }
        h.leaf->dropRef();
    }
}

TEST_F(LeavesTest, InlineLeafGivesEverythingInItsFirstBlockAndAFieldSetFilters) {
    // Documents descend, while fields ascend within a document. Position counts only within a
    // field, which is why document 7 may go from position 4 in field 1 to position 1 in field 3.
    std::vector<QelHit> hits = {H(9, 1, 1, 0), H(9, 2, 1, 3), H(7, 1, 1, 4), H(7, 3, 1, 1)};
    Bytes entry = store(hits, 0);
    QelPostingsNode* node = leaf(entry);
    int32_t n = 1;  // asks for one, gets all
    VekMsg* status = nullptr;
    ASSERT_NE(node->nextHits(&status, &n, nullptr), nullptr);
    EXPECT_EQ(n, 4);
    n = 0;
    EXPECT_EQ(node->nextHits(&status, &n, nullptr), nullptr);
    node->dropRef();

    // The test keeps its own reference to the set, which is attached to two leaves in turn and
    // changed between them, and releases it only after both are dropped.
    auto* fields = new QelFieldSet(5);
    fields->set(1);
    node = leaf(entry);
    node->attach(fields);
    std::vector<QelHit> got = drain(node, &status);
    // Only field 1 is allowed, so the hits in fields 2 and 3 drop out and one hit remains for each
    // document.
    EXPECT_EQ(text(got), text(std::vector<QelHit>{hits[0], hits[2]}));
    node->dropRef();
    // No field allowed: nothing at all.
    fields->set(1, false);
    node = leaf(entry);
    node->attach(fields);
    n = 0;
    EXPECT_EQ(node->nextHits(&status, &n, nullptr), nullptr);
    EXPECT_EQ(n, 0);
    node->dropRef();
    fields->release();
}

TEST_F(LeavesTest, DamagedChainsAreRefused) {
    std::mt19937 rng(9);
    std::vector<QelHit> hits = atLevel(randomHits(rng, 1, 100), 0, 1);
    Bytes entry = store(hits, 2, 1, 30);
    // The entry claims one hit more than its sub-lists hold.
    QelListHeader h;
    // The intact entry is decoded first so that the forged one can point at the same, valid
    // extent; only the count will differ, 101 against the 100 hits stored.
    ASSERT_EQ(decodeListHeader(entry.data(), entry.size(), 0, &h), nullptr);
    std::vector<QelHit> more = hits;
    Bytes bad(kQelMaxListHeaderLength);
    QelPageExtent e;
    e.offset = h.extentOffset;
    e.size = static_cast<uint32_t>(h.blockLength);
    // The buffer starts at the maximum header length, and the writer's return value then trims it
    // to the bytes actually written.
    bad.resize(static_cast<size_t>(writePageListEntry(bad.data(), h.count + 1, hits.front(), hits.back(),
                                                      e, 0, 1)));
    QelPostingsNode* node = leaf(bad);
    VekMsg* status = nullptr;
    // The returned hits are ignored: the leaf is created without complaint, and the refusal
    // arrives through status while the list is being read.
    drain(node, &status);
    EXPECT_EQ(code(status), kQelPostingsSubListCount);
    node->dropRef();
}

TEST_F(LeavesTest, CursorReaderAndSingleHit) {
    QelHitCursor none(nullptr);
    VekMsg* status = nullptr;
    EXPECT_EQ(none.seek(&status, nullptr), nullptr);

    // This node lives on the stack, so it is not given up with dropRef() as the leaves are.
    QelSingleHitNode one(ctx_.get(), H(4, 1, 1, 2));
    int32_t n = 0;
    ASSERT_NE(one.nextHits(&status, &n, nullptr), nullptr);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(one.nextHits(&status, &n, nullptr), nullptr);

    std::vector<QelHit> hits = {H(9, 1, 1, 0), H(5, 2, 1, 3)};
    Bytes entry = store(hits, 0);
    QelPostingsReader reader;
    ASSERT_EQ(reader.setList(ctx_.get(), entry.data(), entry.size(), nullptr), nullptr);
    EXPECT_EQ(reader.hitCount(), 2);
    int32_t d, f, p, c;
    ASSERT_EQ(reader.nextHit(&d, &f, &p, &c, &status), 0);
    EXPECT_EQ(d, 9);
    ASSERT_EQ(reader.nextHit(&d, &f, &p, &c, &status), 0);
    // Folds three checks into one number: document 5, field 2 and position 3 give 500 + 20 + 3 =
    // 523.
    EXPECT_EQ(d * 100 + f * 10 + p, 523);
    // nextHit() returns 0 while it delivers a hit and 1 once the list is exhausted.
    EXPECT_EQ(reader.nextHit(&d, &f, &p, &c, &status), 1);
}

TEST(HitCursor, DocumentLevelHitStopsOnAnyTargetOfItsDocument) {
    QelHit docHit = H(8, 1, 0, 0);
    QelHit target = H(8, 3, 1, 50);
    // By field and position alone the document hit would come before field 3, position 50, and a
    // seek would skip it. It must not count as preceding, so that the seek stops there.
    EXPECT_FALSE(hitPrecedes(docHit, target));
    QelHit a, b;
    a.extra = 5;
    b.extra = 9;
    // The larger extra word sorts first: 5 against 9 gives 1, and swapping the arguments flips the
    // sign.
    EXPECT_EQ(compareByExtraWord(a, b), 1);
    EXPECT_EQ(compareByExtraWord(b, a), -1);
}

}  // namespace
