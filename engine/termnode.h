// QelTermNode: the scored leaf of a query, one query word over its postings
// leaf. Prepared scored (472) it builds its weight table from its document
// frequency and hands out one hit per document scored by the number of
// occurrences; prepared unscored (473) it steps aside for its bare leaf.
//
// QelEmptyTermNode: what a scored term without postings becomes: no hits,
// one document for the weights, described as its text and "[0]".
#ifndef QEL_ENGINE_TERMNODE_H
#define QEL_ENGINE_TERMNODE_H

#include <cstdint>

#include "engine/postingsnodes.h"
#include "engine/querynode.h"
#include "engine/ranking.h"
#include "qel/textbuffer.h"

class QelEmptyTermNode : public QelQueryNode {
public:
    // The score bound is the weight the context's weight procedure gives a
    // term of one document at its highest index.
    QelEmptyTermNode(QelSearchContext* context, const VekString& text);
    QelQueryNode* prepare(int32_t* documentCount, int32_t, VekMsg**) override {
        if (documentCount) *documentCount += 1;
        return this;
    }
    void describe(VekString& text) const override {
        text += text_;
        text += "[0]";
    }
    int32_t streamCount() const override { return 0; }
    int32_t maxScore() const override { return fixedScore_ != 0 ? fixedScore_ : weight_; }

private:
    VekString text_;
    int32_t weight_ = 1;
};

class QelTermNode : public QelQueryNode {
public:
    // Takes over the caller's reference of postings (which may be null);
    // term is the query word's text.
    QelTermNode(QelSearchContext* context, QelPostingsNode* postings, const QelTextBuffer& term,
                int32_t registerTerm, int32_t allDocuments, int32_t keepWhenEmpty);
    ~QelTermNode() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    void release() override;
    int32_t kind() const override { return kQelKindTerm; }
    // Keeps the first field set and hands it to the postings.
    void attach(QelFieldSet* fields) override;
    int32_t streamCount() const override { return postings_ ? postings_->streamCount() : 0; }
    // A buffered stream over a word list of the term (per-document form).
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // The term's text, then "[" the hit count "]" with postings.
    void describe(VekString& text) const override;
    int32_t maxScore() const override { return fixedScore_ != 0 ? fixedScore_ : weights_[k_]; }
    bool matchesEverything() const override { return allDocuments_ != 0; }
    void restrictFields(QelFieldSet& set) const override;
    void collectFields(QelFieldSet& set) const override;

    int32_t weightCount() const { return k_; }
    int32_t weight(int32_t i) const { return i >= 0 && i < kQelWeightTableSize ? weights_[i] : 0; }
    int32_t documentCount() const { return documents_; }
    QelPostingsNode* postings() const { return postings_; }

private:
    VekString displayText() const;
    [[nodiscard]] VekMsg* registerTerm();

    QelPostingsNode* postings_;
    QelHitCursor cursor_;
    QelTextBuffer term_;
    QelFieldSet* fields_ = nullptr;
    int32_t weights_[kQelWeightTableSize] = {};
    int32_t k_ = 0;
    int32_t firstCall_ = 1;
    int32_t register_;
    int32_t mode_ = kQelPrepareScored;
    int32_t allDocuments_;
    int32_t documents_ = 0;
    QelHit skip_;
    int32_t keepWhenEmpty_;
    QelHit* output_ = nullptr;
    int32_t outputCapacity_ = 0;
};

#endif
