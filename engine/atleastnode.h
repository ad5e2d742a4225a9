// QelAtLeastNode ("ATLEAST/n", kind 43): keeps the documents in which its
// single operand has at least n hits, n being the node's level. In
// document-level evaluation the level is handed to the operand (a list then
// yields only documents where n of its operands match) and the hits pass
// through; in positional evaluation the node counts each document's run of
// hits, holding back a run that reaches the end of a block until the next
// block decides it.
#ifndef QEL_ENGINE_ATLEASTNODE_H
#define QEL_ENGINE_ATLEASTNODE_H

#include <cstdint>

#include "engine/postingsnodes.h"
#include "engine/querynode.h"

class QelAtLeastNode : public QelQueryNode {
public:
    explicit QelAtLeastNode(QelSearchContext* context);
    ~QelAtLeastNode() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindAtLeast; }
    void attach(QelFieldSet* fields) override;
    // The operand (a previous one is deleted); the level is raised to n.
    [[nodiscard]] VekMsg* addOperand(QelQueryNode* operand, int32_t n) override;
    int32_t streamCount() const override { return operand_ ? operand_->streamCount() : 0; }
    QelQueryNode* rewrite(VekMsg** status) override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    void describe(VekString& text) const override;
    int32_t maxScore() const override { return operand_ ? operand_->maxScore() : 1; }
    bool matchesNothing() const override { return operand_ ? operand_->matchesNothing() : true; }
    bool matchesEverything() const override { return operand_ ? operand_->matchesEverything() : false; }
    void rewind() override;

    QelQueryNode* operand() const { return operand_; }
    int32_t mode() const { return mode_; }

private:
    void levelToOperand();
    // The node is gone when the operand became null: true, *result null.
    bool replaced(QelQueryNode* n, QelQueryNode** result);

    QelQueryNode* operand_ = nullptr;
    int32_t mode_ = kQelPrepareUnscored;
    QelHit* block_ = nullptr;
    int32_t size_ = 0;
    QelHitCursor cursor_;
    const QelHit* hit_ = nullptr;
    int32_t accepted_ = -1;
    int32_t pendingStart_ = 0;
    int32_t pendingEnd_ = 0;
};

#endif
