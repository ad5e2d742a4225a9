// QelProximityNode: "w/" (the next operand follows within the distance),
// "near/" (either order within the distance) and "same/" (count words within
// the distance, another position of the same field). Each link between
// neighbouring operands keeps its own operator and distance, so a w/3 b
// near/5 c is one node.
//
// Document-level mode (472) yields one document-level hit per matching
// document, scored from per-operand weight tables by the number of matching
// windows; positional mode (473, set by expand) yields the positional hits
// that form each match.
#ifndef QEL_ENGINE_PROXIMITYNODE_H
#define QEL_ENGINE_PROXIMITYNODE_H

#include <cstdint>
#include <vector>

#include "engine/listfilestream.h"

class QelProximityNode : public QelListFileStream {
public:
    enum : int32_t { kWithin = 10, kNear = 12, kSame = 14 };

    QelProximityNode(QelSearchContext* context, int32_t kind);

    [[nodiscard]] VekMsg* addOperand(QelQueryNode* child, int32_t distance) override;
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindProximity; }
    QelQueryNode* rewrite(VekMsg** status) override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    bool sameKind(const QelQueryNode& other) const override;
    int32_t maxScore() const override;
    bool matchesNothing() const override { return count_ == 0 && allOf_ == 0; }
    bool matchesEverything() const override { return count_ == 0 && allOf_ != 0; }
    void rewind() override;
    bool isPositional() const override { return true; }
    VekString name(int32_t entry) const override;

    // Whether the link from hit p to hit q of the next operand holds.
    static bool linkHolds(int32_t kind, int32_t distance, const QelHit& p, const QelHit& q);

private:
    enum Test { kMatch, kMisaligned, kLinksFailed };
    struct Weights {
        int32_t weight[kQelWeightTableSize] = {};
        int32_t filled = 0;
        int32_t matches = 0;
    };

    bool hasLooseLink() const;
    void prepareWeights() const;
    Test test();
    void advance(Test t, VekMsg** status);
    // Moves operand i on by one hit (a nested positional proximity by one
    // match's worth); false when it runs out.
    bool step(int32_t i, VekMsg** status);
    bool before(const QelHit& a, const QelHit& b) const {
        // Hits without a plan detail keep the plain order.
        if (a.document != b.document || !expanded_ || !a.extra || !b.extra) return hitPrecedes(a, b);
        return detailPrecedes(a, b);
    }
    int32_t scoreDocument(const std::vector<QelHit>& reps) const;
    bool start(VekMsg** status, int32_t want, const QelHit* target);

    mutable std::vector<Weights> weights_;
    std::vector<int32_t> strides_;  // per operand, hits per match (see start)
    mutable int32_t tableFor_ = -1;
    QelHit reference_;
    int32_t kind_;
    int32_t expanded_ = 0;
    int32_t emitting_ = 0;
    int32_t exhausted_ = 0;
    int32_t firstEmit_ = 0;
    int32_t sincePoll_ = 0;  // steps since the interrupt callback was last asked
};

#endif
