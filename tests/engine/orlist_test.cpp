// Or lists: the union in hit order with summed scores, the proximity bonus
// between weighted children, levels, targets, the merge's one-hit output;
// the list base's rewrite helpers and description; stem_or's weights.
#include <gtest/gtest.h>

#include "engine/listfilestream.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

class OrListTest : public EvalFixture {
protected:
    std::vector<QelHit> run(QelQueryNode* n, const QelHit* target = nullptr) {
        VekMsg* status = nullptr;
        std::vector<QelHit> out = drain(n, &status, target);
        EXPECT_EQ(refusal(status), "");
        return out;
    }
    static std::string docsAndScores(const std::vector<QelHit>& hits) {
        std::string s;
        for (const QelHit& h : hits) s += std::to_string(h.document) + ":" + std::to_string(h.score) + " ";
        return s;
    }
    // A node that describes itself by a name.
    struct Named : FixedNode {
        Named(QelSearchContext* c, const char* n, std::vector<QelHit> h = {}) : FixedNode(c, std::move(h)), name(n) {}
        void describe(VekString& t) const override { t += name; }
        const char* name;
    };
};

TEST_F(OrListTest, UnionSumsScoresOfTiedDocuments) {
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(9, 3), S(5, 4)}), 1), nullptr);
    ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(5, 10), S(2, 1)}), 1), nullptr);
    EXPECT_EQ(docsAndScores(run(list)), "9:3 5:14 2:1 ");
    // Again from a target, after rewinding.
    list->rewind();
    QelHit t = S(5, 0);
    EXPECT_EQ(docsAndScores(run(list, &t)), "5:14 2:1 ");
    delete list;
}

TEST_F(OrListTest, RunsOfOneChildTiesAndDocumentHitsKeepTheUnionOrder) {
    // One child ahead of the other for a run of positional hits across its
    // blocks, a tie on one position, a document-level hit tied with a
    // positional one, then a run of the first child alone; read in blocks and
    // one hit per call. Tied hits of
    // children with the bonus mark add half of each score (odd halves
    // rounded down: 1 + 10 gives 10).
    auto positional = [](int32_t d, int32_t p, int32_t score) { return S(d, score, 1, p, 1); };
    auto make = [&] {
        auto* list = new QelOrListStream(ctx_.get());
        EXPECT_EQ(list->addOperand(new FixedNode(ctx_.get(),
                                                 {positional(9, 1, 1), positional(9, 2, 1), positional(9, 4, 1),
                                                  positional(8, 5, 2), positional(7, 2, 1), positional(3, 1, 1),
                                                  positional(3, 2, 1), positional(3, 3, 1)}),
                                   1),
                  nullptr);
        EXPECT_EQ(list->addOperand(new FixedNode(ctx_.get(), {positional(8, 5, 10), positional(8, 7, 10), S(7, 10)}), 1),
                  nullptr);
        return list;
    };
    auto text = [](const std::vector<QelHit>& hits) {
        std::string s;
        for (const QelHit& h : hits)
            s += std::to_string(h.document) + "/" + std::to_string(h.position) + ":" + std::to_string(h.score) + " ";
        return s;
    };
    auto* list = make();
    const std::string all = "9/1:1 9/2:1 9/4:1 8/5:12 8/7:10 7/2:10 3/1:1 3/2:1 3/3:1 ";
    EXPECT_EQ(text(run(list)), all);
    delete list;
    list = make();
    QelHit t = positional(8, 6, 0);
    EXPECT_EQ(text(run(list, &t)), "8/7:10 7/2:10 3/1:1 3/2:1 3/3:1 ");
    delete list;
    // One hit per call, as the merge reads it: the same union, also when a
    // child joins in the middle of a run with a hit before the run's next.
    for (bool join : {false, true}) {
        list = make();
        ASSERT_EQ(list->limitOutputToOneHit(), nullptr);
        std::vector<QelHit> got;
        VekMsg* status = nullptr;
        QelHitCursor c(list);
        for (const QelHit* h = c.seek(&status, nullptr); h; h = c.next(&status)) {
            got.push_back(*h);
            if (join && got.size() == 2) {
                ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {positional(9, 3, 5)}), 1), nullptr);
            }
        }
        EXPECT_EQ(refusal(status), "");
        EXPECT_EQ(text(got), join ? "9/1:1 9/2:1 9/3:5 9/4:1 8/5:12 8/7:10 7/2:10 3/1:1 3/2:1 3/3:1 " : all);
        list->restoreOutputEnd();
        delete list;
    }
}

TEST_F(OrListTest, ProximityBonusBetweenWeightedChildren) {
    ctx_->setRankingMethod(2);  // method flag 1: children are weighted
    ctx_->setBoostPercent(50);
    ctx_->setReverseDistanceFactor(-3);
    struct Case {
        int32_t p1, p2, f2;
        int32_t want;
    } cases[] = {
        {10, 12, 1, 2250},  // 1000/2 + 1250/2, twice
        {10, 10, 1, 2000},  // distance 0: no bonus
        {10, 12, 2, 2000},  // other field: no bonus
        {12, 10, 1, 2082},  // reverse: distance -2 x -3 = 6, raised 1083: 500 + 541, twice
    };
    for (const Case& c : cases) {
        auto* list = new QelOrListStream(ctx_.get());
        ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(7, 1000, 1, c.p1)}), 1), nullptr);
        ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(7, 1000, c.f2, c.p2)}), 1), nullptr);
        std::vector<QelHit> got = run(list);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].score, c.want) << c.p1 << " " << c.p2 << " " << c.f2;
        delete list;
    }
    // Without method flag 1 nothing is weighted and the list is unweighted.
    ctx_->setRankingMethod(1);
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(7, 1000, 1, 10)}), 1), nullptr);
    ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(7, 1000, 1, 12)}), 1), nullptr);
    EXPECT_EQ(run(list)[0].score, 2000);
    EXPECT_FALSE(list->weighted());
    delete list;
}

TEST_F(OrListTest, LevelDropsRareDocumentsAndCountsOccurrences) {
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(9, 1, 1, 0, -3), S(5, 1, 1, 0, -6)}), 1), nullptr);
    list->raiseLevel(3);
    std::vector<QelHit> got = run(list);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].document, 5);
    EXPECT_EQ(got[0].count, -6);
    delete list;
}

TEST_F(OrListTest, OneHitAtATimeForTheMerge) {
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(new FixedNode(ctx_.get(), {S(9, 1), S(8, 1), S(7, 1)}, 10), 1), nullptr);
    ASSERT_EQ(list->limitOutputToOneHit(), nullptr);
    VekMsg* status = nullptr;
    int32_t n = 0;
    ASSERT_NE(list->nextHits(&status, &n, nullptr), nullptr);
    EXPECT_EQ(n, 1);
    list->restoreOutputEnd();
    ASSERT_NE(list->nextHits(&status, &n, nullptr), nullptr);
    EXPECT_EQ(n, 2);
    delete list;
}

TEST_F(OrListTest, RewriteFlattensCollapsesAndDescribes) {
    // (a or (b or c)) becomes one list of three.
    auto* inner = new QelOrListStream(ctx_.get());
    ASSERT_EQ(inner->addOperand(new Named(ctx_.get(), "b"), 1), nullptr);
    ASSERT_EQ(inner->addOperand(new Named(ctx_.get(), "c"), 1), nullptr);
    auto* outer = new QelOrListStream(ctx_.get());
    ASSERT_EQ(outer->addOperand(new Named(ctx_.get(), "a"), 1), nullptr);
    ASSERT_EQ(outer->addOperand(inner, 1), nullptr);
    VekMsg* status = nullptr;
    QelQueryNode* r = outer->rewrite(&status);
    ASSERT_EQ(r, outer);
    EXPECT_EQ(outer->childCount(), 3);
    VekString text;
    r->describe(text);
    EXPECT_EQ(text, "(a or b or c)");
    delete r;

    // A single child takes the list's place; an empty list describes itself.
    auto* one = new QelOrListStream(ctx_.get());
    ASSERT_EQ(one->addOperand(new Named(ctx_.get(), "x"), 1), nullptr);
    one->raiseLevel(2);
    QelQueryNode* x = one->rewrite(&status);
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->level(), 2);
    delete x;
    QelOrListStream empty(ctx_.get());
    VekString e;
    empty.describe(e);
    EXPECT_EQ(e, "(or)");

    // A nested list of more than 34 children is not flattened.
    auto* big = new QelOrListStream(ctx_.get());
    for (int i = 0; i < 35; ++i) ASSERT_EQ(big->addOperand(new Named(ctx_.get(), "t"), 1), nullptr);
    auto* top = new QelOrListStream(ctx_.get());
    ASSERT_EQ(top->addOperand(big, 1), nullptr);
    ASSERT_EQ(top->addOperand(new Named(ctx_.get(), "u"), 1), nullptr);
    ASSERT_EQ(top->flattenSameKind(), nullptr);
    EXPECT_EQ(top->childCount(), 2);
    delete top;
}

// A child that stands for every document.
struct Everything : QelQueryNode {
    using QelQueryNode::QelQueryNode;
    bool matchesEverything() const override { return true; }
};

TEST_F(OrListTest, TrivialChildrenLeaveTheirState) {
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(new Everything(ctx_.get()), 1), nullptr);
    ASSERT_EQ(list->addOperand(new Named(ctx_.get(), "a"), 1), nullptr);
    QelQueryNode* result = nullptr;
    VekMsg* status = nullptr;
    ASSERT_FALSE(list->rewriteChildren(&result, &status));
    EXPECT_EQ(list->childCount(), 1);
    EXPECT_EQ(list->anyOfState(), 1);
    delete list;
}

TEST_F(OrListTest, StemOrScoresItsVariantsAsOneTerm) {
    ctx_->setRankingMethod(1);
    std::vector<QelHit> nine;
    for (int i = 0; i < 9; ++i) nine.push_back(H(4, 1, 1, i));
    std::vector<QelHit> a = {H(9, 1, 1, 0), H(4, 1, 1, 20)};
    Bytes e1 = store(a, 0), e2 = store(nine, 0), e3 = store({H(3, 1, 1, 1)}, 0);
    auto* stem = new QelStemOrStream(ctx_.get());
    ASSERT_EQ(stem->addOperand(leaf(e1), 1), nullptr);
    ASSERT_EQ(stem->addOperand(leaf(e2), 1), nullptr);
    ASSERT_EQ(stem->addOperand(leaf(e3), 1), nullptr);
    int32_t docs = 0;
    VekMsg* status = nullptr;
    ASSERT_EQ(stem->prepare(&docs, kQelPrepareScored, &status), stem);
    EXPECT_EQ(docs, 12);
    EXPECT_EQ(stem->summedFrequency(), 12);
    EXPECT_EQ(stem->weightCount(), 6);
    EXPECT_EQ(stem->weight(1), rankWeightByDocFreq(12));
    std::vector<QelHit> got = run(stem);
    EXPECT_EQ(docsAndScores(got), "9:192 4:202 3:192 ");  // 10 occurrences in 4: entry 6
    EXPECT_EQ(stem->maxScore(), stem->weight(6));
    EXPECT_EQ(stem->termCount(), 1);
    // One child does not collapse.
    auto* single = new QelStemOrStream(ctx_.get());
    ASSERT_EQ(single->addOperand(new Named(ctx_.get(), "v"), 1), nullptr);
    QelQueryNode* r = single->rewrite(&status);
    EXPECT_EQ(r, single);
    VekString t;
    r->describe(t);
    EXPECT_EQ(t, "v");
    delete r;
    delete stem;
}

TEST_F(OrListTest, PrepareRemovesEmptyChildrenAndVanishesWhenNoneIsLeft) {
    auto* list = new QelOrListStream(ctx_.get());
    ASSERT_EQ(list->addOperand(leaf(store({H(5, 1, 1, 0), H(4, 1, 1, 0)}, 0)), 1), nullptr);
    int32_t docs = 0;
    VekMsg* status = nullptr;
    ASSERT_EQ(list->prepare(&docs, kQelPrepareScored, &status), list);
    EXPECT_EQ(docs, 2);
    delete list;
    struct Vanishing : QelQueryNode {
        using QelQueryNode::QelQueryNode;
        QelQueryNode* prepare(int32_t*, int32_t, VekMsg**) override {
            delete this;
            return nullptr;
        }
    };
    auto* gone = new QelOrListStream(ctx_.get());
    ASSERT_EQ(gone->addOperand(new Vanishing(ctx_.get()), 1), nullptr);
    EXPECT_EQ(gone->prepare(&docs, kQelPrepareScored, &status), nullptr);
}

}  // namespace
