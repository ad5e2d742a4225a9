// Merging new hits and removals into a term's stored postings: the result
// against writing the merged hits from scratch, untouched sub-lists kept
// byte for byte, tied additions, every postings type read back through the
// leaves, numeric keys, an emptied term, a work area too small, and a merge
// cut short by a power cut.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/mergestream.h"
#include "evalcore_support.h"
#include "support/faultfile.h"
#include "verify_support.h"

namespace {

using namespace evalcore_test;
using postings_test::Bytes;

const Bytes kTerm = {'t', 'e', 'r', 'm'};
const Bytes kOther = {'z', 'z', 'z'};

QelHit neg(QelHit h) {
    h.score = -1;
    return h;
}

// The hit order at a list's level, as a sortable key.
std::tuple<int64_t, int32_t, int32_t> orderKey(const QelHit& h, int32_t postType) {
    return {-static_cast<int64_t>(h.document), postType == 3 ? 1 : h.field,
            postType >= 2 ? 0 : h.position};
}

class MergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        open(dir_.file("post"), dir_.file("dict"), true);
    }
    void TearDown() override { close(); }

    void open(const std::string& post, const std::string& dict, bool create) {
        if (create) {
            post_ = new QelPageManager(post.c_str(), kClasses, 15, 20, 0, 512, 5, 0);
            dict_ = new QelPageManager(dict.c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        } else {
            post_ = new QelPageManager(post.c_str(), 1, 5);
            dict_ = new QelPageManager(dict.c_str(), 1, 5);
        }
        ASSERT_EQ(post_->result(), nullptr);
        ASSERT_EQ(dict_->result(), nullptr);
        for (QelPageManager* pm : {post_, dict_}) {
            int r = pm->start(1);
            if (r == 1) continue;
            // A transaction cut short is rolled back.
            ASSERT_EQ(refusal(pm->recoverByAbort()), "");
            ASSERT_EQ(pm->start(1), 1);
        }
        if (create)
            inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, post_, dict_, nullptr,
                                                     4096, 4096, 0);
        else
            inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, post_, dict_, nullptr, 0, 1);
        ASSERT_EQ(refusal(inv_->ctError()), "");
        ASSERT_EQ(refusal(inv_->start(1, 0)), "");
        QelSearchDatabase db;
        db.invertedFile = inv_.get();
        ctx_ = std::make_unique<QelSearchContext>(db);
    }
    void close() {
        ctx_.reset();
        inv_.reset();
        delete post_;
        delete dict_;
        post_ = dict_ = nullptr;
    }
    void commit() {
        ASSERT_EQ(refusal(inv_->commit()), "");
        for (QelPageManager* pm : {dict_, post_}) {
            ASSERT_EQ(pm->ready(), nullptr);
            ASSERT_EQ(pm->commit(), nullptr);
            ASSERT_EQ(pm->start(1), 1);
        }
        ASSERT_EQ(refusal(inv_->start(1, 0)), "");
    }

    // The key's stored entry, empty when it has none.
    Bytes entryOf(const Bytes& key) {
        int32_t field = numericKeyField(key.data(), key.size());
        if (field >= 0) {
            VekMsg* st = nullptr;
            const uint8_t* p = inv_->findFieldPostings(static_cast<uint16_t>(field), &st);
            EXPECT_EQ(refusal(st), "");
            return p ? Bytes(p, p + inv_->currentDataLength()) : Bytes();
        }
        int32_t count = 0;
        VekMsg* m = inv_->findKey(key.data(), static_cast<uint16_t>(key.size()), &count);
        if (m) {
            EXPECT_EQ(code(m), kQelDictNotFound);
            return {};
        }
        return Bytes(inv_->currentData(), inv_->currentData() + inv_->currentDataLength());
    }

    // Merges the runs (each a node of hits in hit order, removals with
    // score -1) into the key, the way the indexer does.
    VekMsg* merge(const Bytes& key, const std::vector<std::vector<QelHit>>& runs, int32_t postType = 1,
                  int32_t capacity = 600, int32_t areaBytes = -1, int32_t inlineLimit = 40) {
        auto* orList = new QelOrListStream(ctx_.get());
        std::vector<std::unique_ptr<FixedNode>> nodes;
        for (const auto& run : runs) {
            nodes.push_back(std::make_unique<FixedNode>(ctx_.get(), run, 3));
            nodes.back()->setWeighted(false);
            EXPECT_EQ(orList->addOperand(nodes.back().get(), 1), nullptr);
        }
        EXPECT_EQ(orList->limitOutputToOneHit(), nullptr);
        Bytes old = entryOf(key);
        const int32_t need = QelMergeStream::workAreaBytes(capacity, static_cast<int32_t>(post_->blockSize()));
        std::vector<uint8_t> room(static_cast<size_t>(areaBytes < 0 ? need : areaBytes));
        QelWorkArea area{room.data(), static_cast<int32_t>(room.size()), 0};
        VekMsg* st = nullptr;
        VekMsg* m = nullptr;
        {
            QelMergeStream ms(ctx_.get(), key.data(), static_cast<uint16_t>(key.size()), orList, inv_.get(),
                              &area, capacity, old.empty() ? nullptr : old.data(),
                              static_cast<int32_t>(old.size()), inlineLimit, postType, &st);
            m = st ? st : ms.mergeTerm();
            ms.chain().clear();
        }
        orList->dropOwnedChildren();
        orList->restoreOutputEnd();
        delete orList;
        return m;
    }

    // The key's hits through the leaves.
    std::vector<QelHit> hitsOf(const Bytes& key) {
        Bytes e = entryOf(key);
        if (e.empty()) return {};
        QelPostingsHeader h;
        h.makeNode = true;
        EXPECT_EQ(refusal(decodeHitList(ctx_.get(), e.data(), e.size(), 0, post_, h)), "");
        if (!h.leaf) return {};
        VekMsg* st = nullptr;
        std::vector<QelHit> got;
        QelHitCursor c(h.leaf);
        for (const QelHit* x = c.seek(&st, nullptr); x; x = c.next(&st)) got.push_back(*x);
        EXPECT_EQ(refusal(st), "");
        delete h.leaf;
        return got;
    }

    // A list's shape: inline bytes whole; for a block its count, end hits
    // and middle bytes; for a page its sub-lists' shapes. Everything but
    // where the extents lie.
    std::string shape(const uint8_t* p, size_t n, std::vector<std::string>* subs = nullptr) {
        QelListHeader h;
        EXPECT_EQ(refusal(decodeListHeader(p, n, 0, &h)), "");
        if (h.form == kQelFormInline) return "I" + postings_test::hex(p, static_cast<size_t>(h.consumed));
        QelPageExtent e;
        e.offset = h.extentOffset;
        e.size = static_cast<uint32_t>(h.blockLength);
        Bytes x(e.size);
        EXPECT_EQ(refusal(post_->read(e, 0, x.data(), static_cast<long>(x.size()))), "");
        if (h.form == kQelFormBlock)
            return "B" + std::to_string(h.count) + " " + postings_test::text(h.first) + " " +
                   postings_test::text(h.last) + " " +
                   postings_test::hex(x.data() + h.blockStart, static_cast<size_t>(h.blockLength - h.blockStart));
        QelSubListWalker w;
        EXPECT_EQ(refusal(w.start(h, x.data(), x.size(), 0)), "");
        std::string out = "P" + std::to_string(h.count);
        for (;;) {
            QelListHeader sub;
            int32_t at = 0;
            bool done = false;
            EXPECT_EQ(refusal(w.next(&sub, &at, &done)), "");
            if (done) break;
            std::string s = shape(x.data() + at, static_cast<size_t>(sub.consumed));
            if (subs) subs->push_back(postings_test::hex(x.data() + at, static_cast<size_t>(sub.consumed)));
            out += "(" + s + ")";
        }
        return out;
    }
    std::string shapeOf(const Bytes& key, std::vector<std::string>* subs = nullptr) {
        Bytes e = entryOf(key);
        return e.empty() ? "" : shape(e.data(), e.size(), subs);
    }

    static void expectHits(const std::vector<QelHit>& got, const std::vector<QelHit>& want, int32_t postType) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            ASSERT_EQ(orderKey(got[i], postType), orderKey(want[i], postType)) << i;
            if (postType == 0) {
                ASSERT_EQ(got[i].count, want[i].count) << i;
            }
        }
    }

    ScratchDir dir_;
    QelPageManager* post_ = nullptr;
    QelPageManager* dict_ = nullptr;
    std::unique_ptr<QelInvertedFile> inv_;
    std::unique_ptr<QelSearchContext> ctx_;
};

// Stored hits, additions and removals interleaved, at every postings type
// and for a stored inline, block and page list: the merged list has the
// shape of the merged hits written from scratch and reads back as them.
TEST_F(MergeTest, MergedListIsTheListWrittenFromScratch) {
    for (int32_t postType = 0; postType <= 3; postType++) {
        for (int stored : {6, 90, 700}) {
            SCOPED_TRACE(std::to_string(postType) + "/" + std::to_string(stored));
            std::mt19937 rng(static_cast<uint32_t>(postType * 1000 + stored));
            std::vector<QelHit> all = postings_test::randomHits(rng, postType, stored * 2);
            for (QelHit& h : all) h.score = 1;
            std::vector<QelHit> old, news, want;
            for (size_t i = 0; i < all.size(); i++) {
                bool isOld = i % 2 == 0;
                if (isOld) old.push_back(all[i]);
                if (isOld && i % 6 == 0) {
                    news.push_back(neg(all[i]));  // removed
                    continue;
                }
                if (!isOld && i % 4 == 1) news.push_back(all[i]);  // added
                else if (!isOld) continue;
                want.push_back(all[i]);
            }
            ASSERT_EQ(refusal(merge(kTerm, {old}, postType)), "");
            expectHits(hitsOf(kTerm), old, postType);
            ASSERT_EQ(refusal(merge(kTerm, {news}, postType)), "");
            ASSERT_EQ(refusal(merge(kOther, {want}, postType)), "");
            std::vector<QelHit> got = hitsOf(kTerm);
            expectHits(got, want, postType);
            if (stored < 700) {
                // A stored list the new hits reach is rewritten whole.
                EXPECT_EQ(shapeOf(kTerm), shapeOf(kOther));
            }
            if (stored == 6) {
                EXPECT_EQ(postings_test::hex(entryOf(kTerm)), postings_test::hex(entryOf(kOther)));
            }
            ASSERT_EQ(refusal(merge(kTerm, {}, postType)), "");
            expectHits(hitsOf(kTerm), want, postType);
            ASSERT_EQ(refusal(inv_->removeTerm(kTerm.data(), 4)), "");
            ASSERT_EQ(refusal(inv_->removeTerm(kOther.data(), 3)), "");
        }
    }
}

// A page-form list whose new hits all come first, or fall into one
// sub-list: every sub-list no new hit reaches is kept byte for byte.
TEST_F(MergeTest, UntouchedSubListsAreKeptByteForByte) {
    std::mt19937 rng(7);
    std::vector<QelHit> all = postings_test::randomHits(rng, 1, 1410);
    for (QelHit& h : all) h.score = 1;
    std::vector<QelHit> front(all.begin(), all.begin() + 10);
    std::vector<QelHit> old(all.begin() + 10, all.end());
    ASSERT_EQ(refusal(merge(kTerm, {old})), "");
    std::vector<std::string> before;
    ASSERT_EQ(shapeOf(kTerm, &before)[0], 'P');
    ASSERT_GE(before.size(), 4u);

    // Newer hits in front, and removals of hits that are not stored.
    QelHit gone = all.front();
    gone.document += 5;
    ASSERT_EQ(refusal(merge(kTerm, {{neg(gone)}, front})), "");
    // They go in front of the first block (in its free room, or as a new
    // sub-list); every later sub-list is kept.
    std::vector<std::string> after;
    shapeOf(kTerm, &after);
    ASSERT_GE(after.size(), before.size());
    ASSERT_LE(after.size(), before.size() + 1);
    const size_t shift = after.size() - before.size();
    for (size_t i = 1; i < before.size(); i++) EXPECT_EQ(after[i + shift], before[i]) << i;
    expectHits(hitsOf(kTerm), all, 1);

    // One hit removed from the middle of the list: only its sub-list (and
    // at most its neighbours, coalesced) changes.
    size_t victim = all.size() / 2;
    ASSERT_EQ(refusal(merge(kTerm, {{neg(all[victim])}})), "");
    std::vector<std::string> third;
    shapeOf(kTerm, &third);
    size_t kept = 0;
    for (const std::string& s : after)
        for (const std::string& t : third) kept += s == t;
    EXPECT_GE(kept + 3, after.size());
    std::vector<QelHit> want = all;
    want.erase(want.begin() + static_cast<long>(victim));
    expectHits(hitsOf(kTerm), want, 1);
}

// New hits that all come before a stored block and fit in its free room
// are written into it in place: the same extent, no new one.
TEST_F(MergeTest, NewerHitsGoInFrontOfAStoredBlockInPlace) {
    for (int32_t postType = 0; postType <= 3; postType++) {
        SCOPED_TRACE(postType);
        // A stored block with free room in front: its middle entries fill
        // a size class of the store only partly.
        std::vector<QelHit> all, front;
        QelListHeader h0, h1;
        for (int n = 100; n < 400 && (h0.blockStart < 40 || h0.blockLength - h0.blockStart < 400); n += 5) {
            std::mt19937 rng(static_cast<uint32_t>(30 + postType));
            all = postings_test::randomHits(rng, postType, n);
            for (QelHit& h : all) h.score = 1;
            front.assign(all.begin(), all.begin() + 3);
            std::vector<QelHit> old(all.begin() + 3, all.end());
            ASSERT_EQ(refusal(inv_->removeTerm(kTerm.data(), 4)), "");
            ASSERT_EQ(refusal(merge(kTerm, {old}, postType)), "");
            Bytes e = entryOf(kTerm);
            ASSERT_EQ(refusal(decodeListHeader(e.data(), e.size(), 0, &h0)), "");
            ASSERT_EQ(h0.form, kQelFormBlock);
        }
        ASSERT_GE(h0.blockStart, 40);
        ASSERT_GE(h0.blockLength - h0.blockStart, 400);
        VekFileOffset used0, used1;
        ASSERT_EQ(refusal(post_->usedSize(&used0)), "");

        ASSERT_EQ(refusal(merge(kTerm, {front}, postType)), "");
        Bytes after = entryOf(kTerm);
        ASSERT_EQ(refusal(decodeListHeader(after.data(), after.size(), 0, &h1)), "");
        EXPECT_EQ(h1.form, kQelFormBlock);
        EXPECT_TRUE(h1.extentOffset == h0.extentOffset);
        EXPECT_EQ(h1.blockLength, h0.blockLength);
        EXPECT_LT(h1.blockStart, h0.blockStart);
        EXPECT_EQ(h1.count, h0.count + 3);
        ASSERT_EQ(refusal(post_->usedSize(&used1)), "");
        EXPECT_TRUE(used1 == used0);
        expectHits(hitsOf(kTerm), all, postType);

        // More newer hits than the room holds, too many to take the block
        // in: the last of them fill its room, the others become a sub-list
        // of their own.
        std::vector<QelHit> more;
        for (int32_t i = 0; i < 250; i++)
            more.push_back(S(all.front().document + 5000 - 7 * i, 1, 1, postType >= 2 ? 0 : 3, 1));
        ASSERT_EQ(refusal(merge(kTerm, {more}, postType)), "");
        std::vector<std::string> subs;
        ASSERT_EQ(shapeOf(kTerm, &subs)[0], 'P');
        ASSERT_EQ(subs.size(), 2u);
        QelListHeader h2;
        Bytes second = postings_test::unhex(subs[1]);
        ASSERT_EQ(refusal(decodeListHeader(second.data(), second.size(), 0, &h2)), "");
        EXPECT_TRUE(h2.extentOffset == h0.extentOffset);
        EXPECT_LT(h2.blockStart, h1.blockStart);
        EXPECT_EQ(h2.blockLength, h0.blockLength);
        more.insert(more.end(), all.begin(), all.end());
        expectHits(hitsOf(kTerm), more, postType);
        ASSERT_EQ(refusal(inv_->removeTerm(kTerm.data(), 4)), "");
    }
}

// Tied new hits of several runs, and new hits tied with stored ones, with
// the ranking method that weights close hits switched on: every posting
// survives.
TEST_F(MergeTest, TiedHitsAreNotLost) {
    ctx_->setRankingMethod(2);
    ASSERT_TRUE(ctx_->proximityWeighting());
    const QelHit a = S(900, 1, 1, 5, 1), b = S(800, 1, 2, 7, 1), c = S(700, 1, 1, 3, 1);
    struct Case {
        const char* name;
        std::vector<QelHit> stored;
        std::vector<std::vector<QelHit>> runs;
        std::vector<QelHit> want;
    } cases[] = {
        {"two runs add the same hit", {}, {{a, b}, {b}}, {a, b}},
        {"a stored hit added again by two runs", {a, b, c}, {{b}, {b}}, {a, b, c}},
        {"a stored hit added again", {a, b, c}, {{b}}, {a, b, c}},
        {"removed and added again", {a, b, c}, {{neg(b)}, {b}}, {a, b, c}},
        {"removed", {a, b, c}, {{neg(b)}}, {a, c}},
        {"removed by two runs", {a, b, c}, {{neg(b)}, {neg(b)}}, {a, c}},
        {"everything removed", {a, b}, {{neg(a), neg(b)}}, {}},
        {"removals only, nothing stored", {}, {{neg(a), neg(b)}}, {}},
        {"removals before every stored hit", {b, c}, {{neg(a)}}, {b, c}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (!k.stored.empty()) {
            ASSERT_EQ(refusal(merge(kTerm, {k.stored})), "");
        }
        ASSERT_EQ(refusal(merge(kTerm, k.runs)), "");
        expectHits(hitsOf(kTerm), k.want, 1);
        if (k.want.empty()) {
            EXPECT_TRUE(entryOf(kTerm).empty());
        }
        ASSERT_EQ(refusal(inv_->removeTerm(kTerm.data(), 4)), "");
    }
}

// Numeric keys of five and six bytes name per-field lists.
TEST_F(MergeTest, NumericKeysStoreFieldPostings) {
    for (int32_t field : {0, 7, 300}) {
        SCOPED_TRACE(field);
        Bytes key(6);
        key.resize(static_cast<size_t>(makeNumericKey(key.data(), field)));
        std::vector<QelHit> hits = {S(50, 1, 1, 0, 1), S(40, 1, 1, 0, 1), S(30, 1, 1, 0, 1)};
        ASSERT_EQ(refusal(merge(key, {hits})), "");
        expectHits(hitsOf(key), hits, 1);
        ASSERT_EQ(refusal(merge(key, {{neg(hits[1])}})), "");
        expectHits(hitsOf(key), {hits[0], hits[2]}, 1);
        ASSERT_EQ(refusal(merge(key, {{neg(hits[0]), neg(hits[2])}})), "");
        EXPECT_TRUE(entryOf(key).empty());
    }
    EXPECT_TRUE(entryOf(kTerm).empty());
}

// One inline list longer than a dictionary entry holds is stored as a
// chain of one sub-list.
TEST_F(MergeTest, AnInlineListTooLongForAnEntryIsAChainOfOne) {
    std::vector<QelHit> hits;
    // One document, positions one apart: 1-byte entries, 256 hit bytes.
    for (int32_t i = 0; i < 252; i++) hits.push_back(S(900, 1, 1, i, 1));
    ASSERT_EQ(refusal(merge(kTerm, {hits}, 1, 600, -1, 250)), "");
    Bytes e = entryOf(kTerm);
    QelListHeader h;
    ASSERT_EQ(refusal(decodeListHeader(e.data(), e.size(), 0, &h)), "");
    EXPECT_EQ(h.form, kQelFormPage);
    std::vector<std::string> subs;
    shapeOf(kTerm, &subs);
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_GT((subs[0].size() + 1) / 3, 255u);
    expectHits(hitsOf(kTerm), hits, 1);
    // And it merges again.
    ASSERT_EQ(refusal(merge(kTerm, {{neg(hits[5])}}, 1, 600, -1, 250)), "");
    hits.erase(hits.begin() + 5);
    expectHits(hitsOf(kTerm), hits, 1);
}

// A chain whose extent could not be read back whole into the chain's buffer
// is refused, not stored.
TEST_F(MergeTest, AChainTooLongToMergeAgainIsRefused) {
    // Ever longer lists of small blocks: the first that cannot be stored
    // is refused by the store, before the chain's buffer itself is full.
    VekMsg* m = nullptr;
    int32_t n = 12000;
    for (; n <= 60000 && !m; n += 3000) {
        std::vector<QelHit> hits;
        for (int32_t i = 0; i < n; i++) hits.push_back(S(2000000 - 5 * i, 1, 1, i % 50, 1));
        ASSERT_EQ(refusal(inv_->removeTerm(kTerm.data(), 4)), "");
        m = merge(kTerm, {hits}, 1, 30);
        if (!m) {
            ASSERT_EQ(postingsHitCount(entryOf(kTerm).data(), entryOf(kTerm).size(), 0), n);
        }
    }
    ASSERT_EQ(code(m), kQelMergeTermFailed);
    ASSERT_EQ(code(m->previous()), kQelChainStoreFailed);
    EXPECT_EQ(code(m->previous()->previous()), kQelPostingsChainOverflow);
    EXPECT_TRUE(entryOf(kTerm).empty());
}

TEST_F(MergeTest, AWorkAreaTooSmallIsANumberedError) {
    ASSERT_EQ(refusal(merge(kTerm, {{S(5, 1, 1, 0, 1)}})), "");
    VekMsg* m = merge(kTerm, {{S(9, 1, 1, 0, 1)}}, 1, 600, 1000);
    ASSERT_EQ(code(m), kQelMergeTermFailed);
    EXPECT_EQ(postings_test::arg(m), "term");
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(code(m->previous()), kQelMergeWorkAreaSmall);
    expectHits(hitsOf(kTerm), {S(5, 1, 1, 0, 1)}, 1);
}

// A merge into a committed page-form list, cut by a power cut before or
// after its commit: after recovery the term holds the old list or the new
// one.
TEST_F(MergeTest, PowerCutLeavesTheOldListOrTheNew) {
    close();
    FaultFs::instance().reset();
    open("faultfs:post", "faultfs:dict", true);
    std::mt19937 rng(11);
    std::vector<QelHit> all = postings_test::randomHits(rng, 1, 1600);
    for (QelHit& h : all) h.score = 1;
    std::vector<QelHit> old, news, merged;
    for (size_t i = 0; i < all.size(); i++) {
        if (i % 3 == 0) old.push_back(all[i]);
        if (i % 3 == 1) news.push_back(all[i]);
        if (i % 3 == 0 && i % 5 == 0) news.push_back(neg(all[i]));
        if (i % 3 == 1 || (i % 3 == 0 && i % 5 != 0)) merged.push_back(all[i]);
    }
    ASSERT_EQ(refusal(merge(kTerm, {old})), "");
    commit();
    for (uint32_t seed = 1; seed <= 6; seed++) {
        SCOPED_TRACE(seed);
        bool committed = seed % 2 == 0;
        ASSERT_EQ(refusal(merge(kTerm, {news})), "");
        if (committed) commit();
        FaultFs::instance().crash(seed, FaultFs::kTornUnsynced);
        close();
        open("faultfs:post", "faultfs:dict", false);
        // The recovered file is sound, not only readable.
        EXPECT_EQ(verify_test::verifyClean(*inv_, 255, 0x7FFFFFFF), "");
        expectHits(hitsOf(kTerm), committed ? merged : old, 1);
        if (committed) {
            // Back to the old list for the next round.
            std::vector<QelHit> undo;
            for (size_t i = 0; i < all.size(); i++) {
                if (i % 3 == 1) undo.push_back(neg(all[i]));
                if (i % 3 == 0 && i % 5 == 0) undo.push_back(all[i]);
            }
            ASSERT_EQ(refusal(merge(kTerm, {undo})), "");
            commit();
            expectHits(hitsOf(kTerm), old, 1);
        }
    }
    close();
    FaultFs::instance().reset();
    open(dir_.file("post2"), dir_.file("dict2"), true);
}

}  // namespace
