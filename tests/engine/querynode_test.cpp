// The hit order, the node base's defaults and the top-hits collector.
#include <gtest/gtest.h>

#include <vector>

#include "engine/querynode.h"

namespace {

// Builds a hit for the tests below. The first three arguments stand in the order in which
// hitPrecedes compares them. The count comes next because it decides whether field and position
// are compared at all, and extra keeps its default.
QelHit hit(int32_t document, int32_t field, int32_t position, int32_t count, int32_t score = 1) {
    QelHit h;
    h.document = document;
    h.field = field;
    h.position = position;
    h.count = count;
    h.score = score;
    return h;
}

// Most pairs are tried in both directions, since a strict order may hold in only one of them. The
// count of the first hit sets the depth: 1 and -1 go on to field and position, while 0 and -2 stop
// at the document, so such a hit never precedes another of its own document.
TEST(HitOrder, PrecedesByDocumentThenFieldThenPosition) {
    struct Case {
        QelHit h, t;
        bool precedes;
    } cases[] = {
        {hit(9, 1, 0, 1), hit(8, 1, 0, 1), true},     // larger documents first
        {hit(8, 1, 0, 1), hit(9, 1, 0, 1), false},
        {hit(9, 1, 5, 1), hit(9, 2, 0, 1), true},     // then fields ascending
        {hit(9, 2, 0, 1), hit(9, 1, 5, 1), false},
        {hit(9, 1, 4, 1), hit(9, 1, 5, 1), true},     // then positions ascending
        {hit(9, 1, 5, 1), hit(9, 1, 5, 1), false},    // not before itself
        {hit(9, 1, 4, -1), hit(9, 1, 5, 1), true},    // count -1 is positional
        {hit(9, 1, 4, 0), hit(9, 1, 5, 1), false},    // document-level: equal to its document
        {hit(9, 1, 4, -2), hit(9, 9, 9, 1), false},
        {hit(9, 1, 4, 0), hit(8, 1, 0, 1), true},     // but before later documents
        {hit(9, 3, 0, 1), hit(9, 1, 0, 0), false},    // the target's count does not matter
        {hit(9, 1, 0, 1), hit(9, 3, 0, 0), true},
    };
    for (const Case& c : cases) EXPECT_EQ(hitPrecedes(c.h, c.t), c.precedes);
}

// The extra member carries the address of an int32_t record, and the records compare element by
// element. a precedes b by the third number (7 before 8), and b precedes c by the first (1 before
// 2) although 8 is larger than 0. A hit without a record precedes nothing here.
TEST(HitOrder, ExpandedHitsOrderByTheirDetailRecords) {
    int32_t a[3] = {1, 0, 7}, b[3] = {1, 0, 8}, c[3] = {2, 0, 0};
    QelHit ha, hb, hc, none;
    ha.extra = reinterpret_cast<intptr_t>(a);
    hb.extra = reinterpret_cast<intptr_t>(b);
    hc.extra = reinterpret_cast<intptr_t>(c);
    EXPECT_TRUE(detailPrecedes(ha, hb));
    EXPECT_FALSE(detailPrecedes(hb, ha));
    EXPECT_TRUE(detailPrecedes(hb, hc));
    EXPECT_FALSE(detailPrecedes(ha, ha));
    EXPECT_FALSE(detailPrecedes(none, ha));
    // Pins the size of a hit: a member that makes the struct larger fails here.
    EXPECT_EQ(sizeof(QelHit), 32u);
}

// A node that hands out given hits in blocks of two.
class ListNode : public QelQueryNode {
public:
    // The deletion counter is optional and not owned, so it has to outlive the node.
    ListNode(std::vector<QelHit> hits, int* deleted = nullptr)
        : QelQueryNode(nullptr), hits_(std::move(hits)), deleted_(deleted) {}
    ~ListNode() override {
        if (deleted_) ++*deleted_;
    }
    // The target is ignored, so no hits are skipped. The block points into hits_ and is valid as
    // long as the node lives. At the end the result is null and the count is left unwritten, so
    // callers must test the pointer first.
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit*) override {
        *status = nullptr;
        if (at_ >= hits_.size()) return nullptr;
        const QelHit* block = hits_.data() + at_;
        // The last block may be short: five hits come as 2, 2 and 1.
        size_t n = hits_.size() - at_ < 2 ? hits_.size() - at_ : 2;
        at_ += n;
        *count = static_cast<int32_t>(n);
        return block;
    }
    void rewind() override { at_ = 0; }

private:
    std::vector<QelHit> hits_;
    size_t at_ = 0;
    int* deleted_;
};

// ListNode overrides only nextHits and rewind, so the answers checked here are the base's own.
TEST(QueryNodeBase, Defaults) {
    ListNode n({});
    EXPECT_TRUE(n.weighted());
    EXPECT_EQ(n.level(), 0);
    EXPECT_EQ(n.ownedMark(), 0);
    EXPECT_EQ(n.maxScoreLimit(), -1);
    EXPECT_EQ(n.fixedScore(), 0);
    EXPECT_EQ(n.kind(), kQelKindTerm);
    EXPECT_EQ(n.streamCount(), 1);
    EXPECT_EQ(n.termCount(), 1);
    EXPECT_EQ(n.minimumTermsPerMatch(), 1);
    EXPECT_EQ(n.maxScore(), 1);
    // A fixed score replaces the base's maximum of 1; until one is set, fixedScore() is 0.
    n.setFixedScore(6);
    EXPECT_EQ(n.maxScore(), 6);
    EXPECT_FALSE(n.matchesNothing());
    EXPECT_FALSE(n.matchesEverything());
    EXPECT_FALSE(n.isTrivial());
    EXPECT_FALSE(n.isNegation());
    EXPECT_EQ(n.takeNegatedOperand(), nullptr);
    int32_t k = 1;
    EXPECT_EQ(n.nthTermSource(&k), nullptr);
    EXPECT_EQ(n.nthTermProducer(&k), nullptr);
    EXPECT_EQ(k, 1);
    // Raising keeps the larger level, so 2 after 3 changes nothing.
    n.raiseLevel(3);
    n.raiseLevel(2);
    EXPECT_EQ(n.level(), 3);
    VekMsg* status = nullptr;
    int32_t documents = 5;
    // These steps return the node to use from then on, which in other classes may be a different
    // one; the base returns itself.
    EXPECT_EQ(n.rewrite(&status), &n);
    EXPECT_EQ(n.asPrefixOperator(), &n);
    EXPECT_EQ(n.expand(nullptr, &status), &n);
    EXPECT_EQ(n.prepare(&documents, kQelPrepareScored, &status), &n);
    EXPECT_EQ(status, nullptr);
    ListNode other({});
    EXPECT_TRUE(n.sameKind(other));
    VekString text;
    n.describe(text);
    EXPECT_EQ(text, "");
}

// addOperand takes ownership even when the base has no place for the operand. It reports no error,
// so the caller must not delete the operand again.
TEST(QueryNodeBase, TheBaseDeletesAnOperandItCannotTake) {
    int deleted = 0;
    ListNode parent({});
    EXPECT_EQ(parent.addOperand(new ListNode({}, &deleted), 1), nullptr);
    EXPECT_EQ(deleted, 1);
}

// A node whose trivial answers come from outside, as two-operand operators
// without a left operand answer.
class EverythingNode : public ListNode {
public:
    EverythingNode() : ListNode({}) {}
    bool matchesEverything() const override { return true; }
};

// isTrivial() is not overridden here, so the base has to reach its answer through the virtual
// matchesEverything().
TEST(QueryNodeBase, TrivialWhenItMatchesEverything) {
    EverythingNode n;
    EXPECT_TRUE(n.isTrivial());
}

// The room goes in as capacity and comes out as the number kept, while seen counts the hits read.
// With room for three, 5, 7, 7 become 7, 7, 5; then 2 finds no place and 9 pushes out the 5.
TEST(QueryNodeBase, CollectTopHitsKeepsTheHighestScoresEarlierFirst) {
    std::vector<QelHit> hits;
    int32_t scores[] = {5, 7, 7, 2, 9};
    for (int i = 0; i < 5; ++i) hits.push_back(hit(100 - i, 1, 0, 1, scores[i]));
    ListNode n(hits);
    QelHit top[3];
    int32_t room = 3, seen = 0;
    EXPECT_EQ(n.collectTopHits(top, &room, &seen), nullptr);
    EXPECT_EQ(room, 3);
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(top[0].score, 9);
    EXPECT_EQ(top[1].score, 7);
    EXPECT_EQ(top[2].score, 7);
    EXPECT_EQ(top[1].document, 99);  // the first 7 stays ahead of the second
    EXPECT_EQ(top[2].document, 98);

    // Fewer hits than room; no room at all.
    ListNode few({hit(5, 1, 0, 1, 3), hit(4, 1, 0, 1, 4)});
    room = 3;
    EXPECT_EQ(few.collectTopHits(top, &room, &seen), nullptr);
    EXPECT_EQ(room, 2);
    EXPECT_EQ(top[0].document, 4);
    // A fresh node, because n has already handed out its hits. Without room they are still
    // counted, and seen is set anew, not added to.
    ListNode none(hits);
    room = 0;
    EXPECT_EQ(none.collectTopHits(top, &room, &seen), nullptr);
    EXPECT_EQ(room, 0);
    EXPECT_EQ(seen, 5);
}

TEST(ObjectHolder, DeletesOrGivesUpItsObject) {
    int deleted = 0;
    {
        QelObjectHolder h(new ListNode({}, &deleted));
        EXPECT_NE(h.node(), nullptr);
    }
    EXPECT_EQ(deleted, 1);
    // Declared outside the block so that the pointer outlives the holder that gives it up.
    QelHeldObject* kept;
    {
        QelObjectHolder h(new ListNode({}, &deleted));
        kept = h.release();
    }
    EXPECT_EQ(deleted, 1);
    // After release() the caller owns the object and destroys it here, which brings the count to
    // 2. A null pointer is accepted and changes nothing.
    destroyObject(kept);
    destroyObject(nullptr);
    EXPECT_EQ(deleted, 2);
}

}  // namespace
