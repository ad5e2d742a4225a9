// ATLEAST: documents with at least n of the operand's hits, runs that
// straddle blocks, rewrite without a real condition, description and the
// document-level pass-through.
#include <gtest/gtest.h>

#include "engine/atleastnode.h"
#include "evalcore_support.h"

namespace {

using namespace evalcore_test;

class AtLeastNodeTest : public EvalFixture {
protected:
    static QelHit P(int32_t document, int32_t position) { return S(document, 1, 1, position, -1); }
    QelAtLeastNode* atLeast(int32_t n, std::vector<QelHit> hits) {
        auto* a = new QelAtLeastNode(ctx_.get());
        EXPECT_EQ(a->addOperand(new FixedNode(ctx_.get(), std::move(hits), 2), n), nullptr);
        return a;
    }
    // Every block of the node with the given wanted size, as "doc.pos" runs
    // separated by "|" between blocks.
    static std::string blocks(QelQueryNode* n, int32_t want) {
        std::string s;
        VekMsg* st = nullptr;
        int32_t c = want;
        while (const QelHit* b = n->nextHits(&st, &c, nullptr)) {
            for (int32_t i = 0; i < c; ++i) s += std::to_string(b[i].document) + "." + std::to_string(b[i].position) + " ";
            s += "| ";
            c = want;
        }
        EXPECT_EQ(refusal(st), "");
        return s;
    }
};

TEST_F(AtLeastNodeTest, KeepsDocumentsWithEnoughHits) {
    auto* a = atLeast(2, {P(7, 1), P(7, 2), P(7, 3), P(5, 1)});
    EXPECT_EQ(blocks(a, 0), "7.1 7.2 7.3 | ");
    delete a;
}

TEST_F(AtLeastNodeTest, RunsAcrossBlocks) {
    // Accepted before its block fills: its later hits pass in the next one.
    auto* a = atLeast(3, {P(9, 1), P(9, 2), P(8, 1), P(8, 2), P(8, 3), P(8, 4), P(6, 1)});
    EXPECT_EQ(blocks(a, 3), "8.1 8.2 8.3 | 8.4 | ");
    delete a;
    // Not yet decided when the block fills: carried over whole.
    a = atLeast(2, {P(9, 1), P(9, 2), P(8, 1), P(8, 2), P(8, 3), P(6, 1)});
    EXPECT_EQ(blocks(a, 3), "9.1 9.2 | 8.1 8.2 8.3 | ");
    delete a;
    // A block smaller than the level grows to it.
    a = atLeast(4, {P(9, 1), P(9, 2), P(9, 3), P(9, 4), P(8, 1)});
    EXPECT_EQ(blocks(a, 2), "9.1 9.2 9.3 9.4 | ");
    delete a;
}

TEST_F(AtLeastNodeTest, RewriteDescribeAndDocumentLevel) {
    for (int32_t n : {0, 1}) {
        auto* op = new FixedNode(ctx_.get(), {P(3, 1)});
        auto* a = new QelAtLeastNode(ctx_.get());
        ASSERT_EQ(a->addOperand(op, n), nullptr);
        VekMsg* st = nullptr;
        EXPECT_EQ(a->rewrite(&st), op) << n;
        delete op;
    }
    struct Named : FixedNode {
        using FixedNode::FixedNode;
        void describe(VekString& t) const override { t += "cat"; }
    };
    auto* a = new QelAtLeastNode(ctx_.get());
    ASSERT_EQ(a->addOperand(new Named(ctx_.get(), {S(4, 9, 1, 0, -3)}), 2), nullptr);
    VekString text;
    a->describe(text);
    EXPECT_STREQ(text.c_str(), "(ATLEAST/2 cat)");
    // Document-level: the operand's hits pass unchanged.
    int32_t docs = 0;
    VekMsg* st = nullptr;
    QelQueryNode* p = a->prepare(&docs, kQelPrepareScored, &st);
    ASSERT_EQ(p, a);
    EXPECT_EQ(blocks(a, 0), "4.0 | ");
    delete a;

    // An operand that rewrites to nothing takes the node with it.
    a = new QelAtLeastNode(ctx_.get());
    EXPECT_EQ(a->rewrite(&st), nullptr);
}

}  // namespace
