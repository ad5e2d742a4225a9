// QelAndNode ("and", kind 6): a document is a hit when every operand has a
// hit in it. Within such a document the operands' hits are handed on merged
// in hit order (so proximity, highlighting and ranking above still see every
// position); hits equal in hit order become one hit whose score is the sum
// of the tied operands' scores, with the proximity bonus between weighted
// operands as in "or".
//
// Documents are skipped by seeking: the operands are aligned on the
// smallest document any of them stands on, so a rare operand makes the
// others seek straight to its documents.
//
// The node never evaluates a negated operand: its rewrite moves the first
// one out into a "not" over the rest (a and not b and c becomes
// (a and c) not b), whose rewrite moves the next one in turn.
#ifndef QEL_ENGINE_ANDNODE_H
#define QEL_ENGINE_ANDNODE_H

#include <cstdint>

#include "engine/listfilestream.h"

class QelAndNode : public QelListFileStream {
public:
    explicit QelAndNode(QelSearchContext* context);
    ~QelAndNode() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindAnd; }
    QelQueryNode* rewrite(VekMsg** status) override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    bool matchesNothing() const override { return count_ == 0 && allOf_ == 0; }
    bool matchesEverything() const override { return count_ == 0 && allOf_ != 0; }
    void rewind() override;

private:
    bool start(VekMsg** status, const QelHit* target);
    // Seeks every operand to the document all of them have; false when one
    // runs out.
    bool align(VekMsg** status);
    bool before(const QelHit& a, const QelHit& b) const {
        // Hits without a plan detail keep the plain order.
        return expanded_ && a.extra && b.extra ? detailPrecedes(a, b) : hitPrecedes(a, b);
    }

    int32_t expanded_ = 0;
    int32_t ties_ = 0;          // operands holding the hit merged next
    int32_t document_ = 0;      // the document all operands stand on
    int32_t aligned_ = 0;       // operands still on that document
    int32_t exhausted_ = 0;
    int32_t* tieList_ = nullptr;
};

#endif
