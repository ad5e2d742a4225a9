// The "and" node: common documents only, the merge of the operands' hits in
// hit order with summed scores for ties, document-level operands, targets,
// levels, skipping by seeks, rewrite and description.
#include <gtest/gtest.h>

#include "engine/andnode.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

class AndNodeTest : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        ctx_->setRankingMethod(4);  // no proximity weighting: plain sums
    }
    std::vector<QelHit> run(QelQueryNode* n, const QelHit* target = nullptr) {
        VekMsg* status = nullptr;
        std::vector<QelHit> out = drain(n, &status, target);
        EXPECT_EQ(refusal(status), "");
        return out;
    }
    static std::string hits(const std::vector<QelHit>& v) {
        std::string s;
        for (const QelHit& h : v)
            s += std::to_string(h.document) + "." + std::to_string(h.position) + ":" + std::to_string(h.score) + " ";
        return s;
    }
    QelAndNode* andOf(std::vector<std::vector<QelHit>> ops, int32_t block = 2) {
        auto* a = new QelAndNode(ctx_.get());
        for (auto& o : ops) EXPECT_EQ(a->addOperand(new FixedNode(ctx_.get(), o, block), 1), nullptr);
        return a;
    }
    struct Named : FixedNode {
        Named(QelSearchContext* c, const char* n, std::vector<QelHit> h = {}) : FixedNode(c, std::move(h)), name(n) {}
        void describe(VekString& t) const override { t += name; }
        bool matchesNothing() const override { return nothing; }
        bool matchesEverything() const override { return everything; }
        const char* name;
        bool nothing = false, everything = false;
    };
};

TEST_F(AndNodeTest, OnlyCommonDocumentsMergedInHitOrder) {
    // a in 9, 7, 3 and b in 8, 7, 2: only document 7.
    auto* a = andOf({{S(9, 1, 1, 1, -1), S(7, 2, 1, 1, -1), S(3, 3, 1, 1, -1)},
                     {S(8, 4, 1, 1, -1), S(7, 5, 1, 2, -1), S(2, 6, 1, 1, -1)}});
    EXPECT_EQ(hits(run(a)), "7.1:2 7.2:5 ");
    delete a;

    // Positions 4 and 10 against 6: three hits in position order, own
    // scores; coinciding hits merge into one with the sum.
    a = andOf({{S(5, 10, 1, 4, -1), S(5, 11, 1, 10, -1)}, {S(5, 20, 1, 6, -1), S(5, 21, 1, 10, -1)}});
    EXPECT_EQ(hits(run(a)), "5.4:10 5.6:20 5.10:32 ");
    delete a;

    // Document-level operands: one hit per common document, summed.
    a = andOf({{S(9, 1), S(6, 2), S(4, 3)}, {S(6, 10), S(4, 20)}, {S(9, 5), S(6, 100), S(4, 7)}}, 1);
    EXPECT_EQ(hits(run(a)), "6.0:112 4.0:30 ");
    delete a;
}

TEST_F(AndNodeTest, TargetsAndExhaustion) {
    auto* a = andOf({{S(9, 1), S(7, 1), S(5, 1), S(3, 1)}, {S(9, 2), S(7, 2), S(5, 2), S(3, 2)}});
    QelHit t = S(7, 0, -1, -1, -1);
    EXPECT_EQ(hits(run(a, &t)), "7.0:3 5.0:3 3.0:3 ");
    a->rewind();
    QelHit beyond = S(2, 0, -1, -1, -1);
    VekMsg* st = nullptr;
    int32_t n = 0;
    EXPECT_EQ(a->nextHits(&st, &n, &beyond), nullptr);
    EXPECT_EQ(n, 0);
    // A later call with a target moves on to it.
    ctx_->setDefaultBlockSize(1);
    delete a;
    a = andOf({{S(9, 1), S(7, 1), S(5, 1), S(3, 1)}, {S(9, 2), S(7, 2), S(5, 2), S(3, 2)}});
    const QelHit* b = a->nextHits(&st, &n, nullptr);
    ASSERT_NE(b, nullptr);
    QelHit five = S(5, 0, -1, -1, -1);
    b = a->nextHits(&st, &n, &five);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b[0].document, 5);
    EXPECT_EQ(refusal(st), "");
    delete a;

    // An operand without hits: nothing at all.
    a = andOf({{S(9, 1)}, {}});
    EXPECT_EQ(hits(run(a)), "");
    delete a;
}

TEST_F(AndNodeTest, RareOperandMakesTheFrequentOneSeek) {
    std::vector<QelHit> frequent;
    for (int32_t d = 10000; d > 0; --d) frequent.push_back(S(d, 1));
    auto* f = new FixedNode(ctx_.get(), frequent, 4);
    auto* a = new QelAndNode(ctx_.get());
    ASSERT_EQ(a->addOperand(new FixedNode(ctx_.get(), {S(9000, 2), S(17, 2)}), 1), nullptr);
    ASSERT_EQ(a->addOperand(f, 1), nullptr);
    EXPECT_EQ(hits(run(a)), "9000.0:3 17.0:3 ");
    // A walk block by block would take 2500 calls.
    EXPECT_LT(f->calls, 10);
    delete a;
}

TEST_F(AndNodeTest, LevelTakesTheSmallestOccurrenceCount) {
    auto* a = andOf({{S(4, 1, 1, 0, -4)}, {S(4, 1, 1, 0, -3)}});
    a->raiseLevel(5);
    auto v = run(a);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].count, -1 - 2);
    delete a;
}

TEST_F(AndNodeTest, RewriteDescribeAndTrivialOperands) {
    auto* a = new QelAndNode(ctx_.get());
    ASSERT_EQ(a->addOperand(new Named(ctx_.get(), "a"), 1), nullptr);
    ASSERT_EQ(a->addOperand(new Named(ctx_.get(), "b"), 1), nullptr);
    VekString text;
    a->describe(text);
    EXPECT_STREQ(text.c_str(), "(a and b)");
    delete a;

    // An empty operand empties the whole and.
    a = new QelAndNode(ctx_.get());
    auto* empty = new Named(ctx_.get(), "x");
    empty->nothing = true;
    ASSERT_EQ(a->addOperand(new Named(ctx_.get(), "a"), 1), nullptr);
    ASSERT_EQ(a->addOperand(empty, 1), nullptr);
    VekMsg* st = nullptr;
    EXPECT_EQ(a->rewrite(&st), nullptr);
    EXPECT_EQ(refusal(st), "");

    // Operands that put no condition are dropped; one left takes the
    // node's place.
    a = new QelAndNode(ctx_.get());
    auto* stop = new Named(ctx_.get(), "the");
    stop->everything = true;
    auto* keep = new Named(ctx_.get(), "a");
    ASSERT_EQ(a->addOperand(stop, 1), nullptr);
    ASSERT_EQ(a->addOperand(keep, 1), nullptr);
    QelQueryNode* r = a->rewrite(&st);
    EXPECT_EQ(r, keep);
    delete r;

    // Nested ands flatten.
    a = new QelAndNode(ctx_.get());
    auto* inner = new QelAndNode(ctx_.get());
    ASSERT_EQ(inner->addOperand(new Named(ctx_.get(), "b"), 1), nullptr);
    ASSERT_EQ(inner->addOperand(new Named(ctx_.get(), "c"), 1), nullptr);
    ASSERT_EQ(a->addOperand(new Named(ctx_.get(), "a"), 1), nullptr);
    ASSERT_EQ(a->addOperand(inner, 1), nullptr);
    r = a->rewrite(&st);
    text = VekString();
    r->describe(text);
    EXPECT_STREQ(text.c_str(), "(a and b and c)");
    delete r;
}

}  // namespace
