// Proximity: the three link conditions, merged operators and their printed
// form, document-level window counts and levels, positional matches, and an
// operand without hits.
#include <gtest/gtest.h>

#include "engine/proximitynode.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

// Builds operators over nodes with fixed hit lists, so that matching is tested without an inverted
// file behind it.
class ProximityNodeTest : public EvalFixture {
protected:
    void SetUp() override {
        // The base SetUp has to run first, as the context it prepares is used on the next line.
        EvalFixture::SetUp();
        ctx_->setRankingMethod(4);
    }
    // Takes the position before the field, the other way round from S, because most cases vary
    // only the position. The score is fixed at 7.
    static QelHit P(int32_t document, int32_t position, int32_t field = 1, int32_t count = -1) {
        return S(document, 7, field, position, count);
    }
    // Prints as a bare name, so that the text of an operator shows its links and brackets and
    // nothing of the operands.
    struct Named : FixedNode {
        Named(QelSearchContext* c, const char* n, std::vector<QelHit> h = {}) : FixedNode(c, std::move(h)), name(n) {}
        void describe(VekString& t) const override { t += name; }
        const char* name;
    };
    // The distance belongs to the link between an operand and the one before it. The first operand
    // has no such link and gets 0.
    QelProximityNode* pair(int32_t kind, int32_t distance, std::vector<QelHit> a, std::vector<QelHit> b) {
        auto* p = new QelProximityNode(ctx_.get(), kind);
        EXPECT_EQ(p->addOperand(new FixedNode(ctx_.get(), std::move(a)), 0), nullptr);
        EXPECT_EQ(p->addOperand(new FixedNode(ctx_.get(), std::move(b)), distance), nullptr);
        return p;
    }
    std::vector<QelHit> run(QelQueryNode* n) {
        VekMsg* status = nullptr;
        std::vector<QelHit> out = drain(n, &status);
        EXPECT_EQ(refusal(status), "");
        return out;
    }
};

// Kind 10 needs q after p by at most the distance: from 10, position 13 holds at distance 3, while
// 14, 9 and 10 itself do not. Kind 12 accepts either order but not the same position. Kind 14
// ignores the distance and wants equal counts at different positions. All need the same document.
TEST_F(ProximityNodeTest, LinkConditions) {
    struct Case {
        int32_t kind, distance;
        QelHit p, q;
        bool holds;
    } cases[] = {
        {10, 3, P(1, 10), P(1, 13), true},   {10, 3, P(1, 10), P(1, 14), false},
        {10, 3, P(1, 10), P(1, 9), false},   {10, 3, P(1, 10), P(1, 10), false},
        {12, 3, P(1, 10), P(1, 8), true},    {12, 3, P(1, 10), P(1, 10), false},
        {14, 0, P(1, 3, 1, 5), P(1, 9, 1, 5), true},
        {14, 0, P(1, 3, 1, 5), P(1, 9, 1, 6), false},
        {14, 0, P(1, 3, 1, 5), P(1, 3, 1, 5), false},
        {14, 0, P(1, 3, 1, 5), P(1, 9, 2, 5), false},  // another field
        {10, 3, P(1, 10), P(2, 11), false},            // another document
    };
    for (const Case& c : cases)
        EXPECT_EQ(QelProximityNode::linkHolds(c.kind, c.distance, c.p, c.q), c.holds)
            << c.kind << " " << c.p.position << " " << c.q.position;
}

TEST_F(ProximityNodeTest, MergedOperatorsPrintEachLink) {
    auto* inner = new QelProximityNode(ctx_.get(), 10);
    ASSERT_EQ(inner->addOperand(new Named(ctx_.get(), "a"), 0), nullptr);
    ASSERT_EQ(inner->addOperand(new Named(ctx_.get(), "b"), 3), nullptr);
    auto* outer = new QelProximityNode(ctx_.get(), 12);
    ASSERT_EQ(outer->addOperand(inner, 0), nullptr);
    ASSERT_EQ(outer->addOperand(new Named(ctx_.get(), "c"), 5), nullptr);
    // An ordered-only node does not merge into one with a near link.
    VekMsg* st = nullptr;
    // rewrite returns the node to go on with, which need not be the one it was called on, so the
    // result is what gets printed and deleted.
    QelQueryNode* r = outer->rewrite(&st);
    VekString text;
    r->describe(text);
    EXPECT_STREQ(text.c_str(), "((a w/3 b) near/5 c)");
    delete r;

    auto* p = new QelProximityNode(ctx_.get(), 10);
    ASSERT_EQ(p->addOperand(new Named(ctx_.get(), "a"), 0), nullptr);
    ASSERT_EQ(p->addOperand(new Named(ctx_.get(), "b"), 3), nullptr);
    ASSERT_EQ(p->addOperand(new Named(ctx_.get(), "c"), 5), nullptr);
    // Changes the second link alone, so the text must take each operator from its own link: w/3
    // stays and near/5 follows it.
    p->child(1).joinKind = 12;  // as a merged a w/3 b near/5 c keeps it
    text = VekString();
    p->describe(text);
    EXPECT_STREQ(text.c_str(), "(a w/3 b near/5 c)");
    delete p;
}

TEST_F(ProximityNodeTest, DocumentLevelCountsWindows) {
    // Document 9: two separate matches; document 6: one; document 4: none.
    std::vector<QelHit> a = {P(9, 1), P(9, 10), P(6, 4), P(4, 1)};
    std::vector<QelHit> b = {P(9, 3), P(9, 12), P(6, 5), P(4, 9)};
    // Within distance 3, document 9 matches at 1 and 3 and again at 10 and 12, and document 6 at 4
    // and 5. In document 4 positions 1 and 9 are too far apart.
    auto* p = pair(10, 3, a, b);
    auto v = run(p);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].document, 9);
    EXPECT_EQ(v[1].document, 6);
    EXPECT_EQ(v[0].count, 0);
    EXPECT_GT(v[0].score, 0);
    delete p;

    p = pair(10, 3, a, b);
    p->raiseLevel(1);
    v = run(p);
    ASSERT_EQ(v.size(), 2u);
    // At this level the count carries the number of windows as a negative, one further from zero:
    // two windows give -3 and one gives -2.
    EXPECT_EQ(v[0].count, -3);
    EXPECT_EQ(v[1].count, -2);
    delete p;

    p = pair(10, 3, a, b);
    // Level 3 is more than the two windows of document 9, the best there is, so no document
    // remains.
    p->raiseLevel(3);
    EXPECT_TRUE(run(p).empty());
    delete p;
}

TEST_F(ProximityNodeTest, PositionalModeHandsOutTheMatchHits) {
    auto* p = pair(10, 2, {P(5, 5), P(5, 6), P(3, 1)}, {P(5, 7), P(3, 9)});
    VekMsg* st = nullptr;
    // Expanding switches the node from one hit per document to the hits of the match. It returns
    // the same node, so there is still one object to delete.
    QelQueryNode* e = p->expand(nullptr, &st);
    ASSERT_EQ(e, p);
    auto v = run(p);
    // Positions 5 and 6 both lie within 2 of position 7, and 7 is handed out once although it
    // serves both. In document 3 the gap from 1 to 9 is too wide.
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].position, 5);
    EXPECT_EQ(v[1].position, 6);
    EXPECT_EQ(v[2].position, 7);
    delete p;
}

long stopAlways() { return 1; }

TEST_F(ProximityNodeTest, LongMatchingLoopsAskTheInterruptCallback) {
    // Operands of many positions that never come within the distance: the
    // loops step through them without reading postings, and still stop when
    // the client asks.
    std::vector<QelHit> a, b;
    // One operand stands at 0, 10, 20 and so on, the other at 5, 15, 25. The nearest neighbours
    // are 5 apart in either direction, so distance 3 never matches and the loops run on.
    for (int32_t i = 0; i < 20000; ++i) {
        a.push_back(P(1, 10 * i));
        b.push_back(P(1, 10 * i + 5));
    }
    // Document-level and positional matching are both run, since each has to ask the callback.
    for (bool expanded : {false, true}) {
        QelSearchDatabase db;
        db.interrupt = stopAlways;
        // The callback comes in with the database a context is built from, so the fixture's
        // context is replaced. The ranking method set in SetUp went with the old one and is set
        // again.
        ctx_ = std::make_unique<QelSearchContext>(db);
        ctx_->setRankingMethod(4);
        auto* p = pair(12, 3, a, b);
        VekMsg* st = nullptr;
        if (expanded) {
            ASSERT_EQ(p->expand(nullptr, &st), p);
        }
        std::vector<QelHit> got = drain(p, &st);
        EXPECT_TRUE(got.empty());
        // A missing status counts as code 0, so a run that was not interrupted fails the
        // comparison instead of reading through a null pointer.
        EXPECT_EQ(st ? st->errorCode() : 0, 0x40026) << expanded;
        delete p;
    }
}

// Both operands must supply a hit, so an empty one on either side rules out a match.
TEST_F(ProximityNodeTest, OperandWithoutHitsYieldsNothing) {
    auto* p = pair(12, 5, {P(5, 5)}, {});
    EXPECT_TRUE(run(p).empty());
    delete p;
}

}  // namespace
