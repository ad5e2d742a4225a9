// QelTermSetNode (kind 40): a query term that stands for a set of dictionary
// terms known only when the query runs (fuzzy terms, patterns, stems, a
// document's terms, percentage filters, numeric ranges). It holds the
// producer that hands the terms out and the container node (an "or" or
// another list) that is to receive them.
//
// Preparation drains the producer. Each term becomes a term node (an "or"
// container) or a bare postings leaf with its text (any other container),
// grouped 40 to a group. Every batch of N terms (system string 221, at
// least 10) is evaluated at once and its hits kept in a hit table behind an
// array node, which enters the next batch as one operand; so no more than N
// postings streams are open at a time. What the last batch leaves stays
// live next to that array node. Expansion (per-document evaluation) makes a
// buffered stream over the producer's term source, or over a word list of
// its terms.
#ifndef QEL_ENGINE_TERMSETNODE_H
#define QEL_ENGINE_TERMSETNODE_H

#include <cstdint>

#include "engine/querynode.h"
#include "engine/termproducer.h"

class QelListFileStream;

// Operands of one group of terms.
constexpr int32_t kQelTermGroupSize = 40;

class QelTermSetNode : public QelQueryNode {
public:
    // Takes both.
    QelTermSetNode(QelSearchContext* context, QelTermProducer* producer, QelQueryNode* container);
    ~QelTermSetNode() override;

    int32_t kind() const override { return kQelKindTermSet; }
    // To the container; the first set also to the producer (one reference
    // kept).
    void attach(QelFieldSet* fields) override;
    // The producer's start.
    [[nodiscard]] VekMsg* addOperand(QelQueryNode* operand, int32_t weight) override;
    int32_t streamCount() const override { return container_ ? container_->streamCount() : 0; }
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    // The evaluation of the term set; the node is gone afterwards.
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // "(" the producer's text ")"
    void describe(VekString& text) const override;
    QelTermSource* nthTermSource(int32_t* n) override;
    QelTermProducer* nthTermProducer(int32_t* n) override;

    QelTermProducer* producer() const { return producer_; }
    QelQueryNode* container() const { return container_; }

private:
    // The prepared container after the batches, or null (status set, or no
    // term at all).
    QelQueryNode* evaluate(QelListFileStream* container, int32_t* documentCount, int32_t mode,
                           VekMsg** status);

    QelTermProducer* producer_;
    QelQueryNode* container_;
    QelFieldSet* fields_ = nullptr;
};

#endif
