// The ATLEAST node.
#include "engine/atleastnode.h"

#include <cstdlib>
#include <cstring>

#include "engine/searchcontext.h"

// Filters its operand's hits down to the documents with at least level_ of them. rewrite, expand
// and prepare first offer the level to the operand, then replace the operand with what its own
// step returned; the node deletes itself if that is null. Outside scored mode nextHits counts runs
// of equal document numbers in block_, while accepted_ and the pending range carry a passed or
// undecided run over to the next call. rewind frees the block, which makes the next call start
// afresh.
QelAtLeastNode::QelAtLeastNode(QelSearchContext* context) : QelQueryNode(context) {}

QelAtLeastNode::~QelAtLeastNode() {
    delete operand_;
    std::free(block_);
}

void QelAtLeastNode::attach(QelFieldSet* fields) {
    if (operand_) operand_->attach(fields);
}

VekMsg* QelAtLeastNode::addOperand(QelQueryNode* operand, int32_t n) {
    if (operand_ != operand) delete operand_;
    operand_ = operand;
    raiseLevel(n);
    return nullptr;
}

void QelAtLeastNode::levelToOperand() {
    if (mode_ == kQelPrepareScored && level_ > 1 && operand_) operand_->raiseLevel(level_);
}

bool QelAtLeastNode::replaced(QelQueryNode* n, QelQueryNode** result) {
    operand_ = n;
    if (n) return false;
    *result = nullptr;
    // The caller must return *result at once, as no member may be touched after this.
    delete this;
    return true;
}

QelQueryNode* QelAtLeastNode::rewrite(VekMsg** status) {
    QelQueryNode* result = nullptr;
    levelToOperand();
    if (replaced(operand_ ? operand_->rewrite(status) : nullptr, &result)) return result;
    if (level_ < 2) {
        // Fewer than two hits is no condition beyond the operand's own.
        result = operand_;
        // Detached first, since the destructor would delete the operand that is being returned.
        operand_ = nullptr;
        delete this;
    } else {
        result = this;
    }
    return result;
}

QelQueryNode* QelAtLeastNode::expand(QelPlanState* plan, VekMsg** status) {
    QelQueryNode* result = nullptr;
    levelToOperand();
    if (replaced(operand_ ? operand_->expand(plan, status) : nullptr, &result)) return result;
    return this;
}

QelQueryNode* QelAtLeastNode::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    QelQueryNode* result = nullptr;
    // Stored before levelToOperand, which tests it.
    mode_ = mode;
    levelToOperand();
    if (replaced(operand_ ? operand_->prepare(documentCount, mode, status) : nullptr, &result)) return result;
    return this;
}

void QelAtLeastNode::describe(VekString& text) const {
    text += "(ATLEAST/";
    text += decimal(static_cast<long>(level_));
    text += " ";
    if (operand_) operand_->describe(text);
    text += ")";
}

void QelAtLeastNode::rewind() {
    if (operand_) operand_->rewind();
    std::free(block_);
    block_ = nullptr;
}

const QelHit* QelAtLeastNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    if (!operand_) {
        if (count) *count = 0;
        return nullptr;
    }
    if (mode_ == kQelPrepareScored) return operand_->nextHits(st, count, target);
    int32_t want = count ? *count : 0;
    if (count) *count = 0;
    int32_t out = 0;
    if (!block_) {
        int32_t n = want > 0 ? want : context_ ? context_->defaultBlockSize() : 10;
        // A block with fewer slots than the level could fill up without ever proving a document:
        // level 5 with 3 hits wanted allocates 5.
        if (n < level_) n = level_;
        block_ = static_cast<QelHit*>(std::malloc(sizeof(QelHit) * static_cast<size_t>(n)));
        if (!block_) {
            *st = VekError(kQelNoMemory, nullptr);
            return nullptr;
        }
        size_ = n;
        cursor_.reset(operand_);
        cursor_.requested = n;
        hit_ = cursor_.seek(st, target);
        if (*st) return nullptr;
        accepted_ = -1;
        pendingStart_ = pendingEnd_ = 0;
    } else {
        // The run held back from the previous block goes first.
        for (int32_t i = pendingStart_; i < pendingEnd_; ++i)
            if (!target || !hitPrecedes(block_[i], *target)) block_[out++] = block_[i];
        pendingStart_ = pendingEnd_ = 0;
        if (target && hit_ && hitPrecedes(*hit_, *target)) {
            hit_ = cursor_.seek(st, target);
            if (*st) return nullptr;
        }
    }
    int32_t run = 0;
    auto keeps = [&](int32_t from, int32_t to) {
        return block_[from].document == accepted_ || to - from >= level_;
    };
    while (hit_ && out < size_) {
        if (target && hitPrecedes(*hit_, *target)) {
            hit_ = cursor_.next(st);
            if (*st) return nullptr;
            continue;
        }
        if (out > run && hit_->document != block_[run].document) {
            // A run that fell short is dropped by moving out back to its start. The hit in hand is
            // not consumed; the next pass stores it as the start of a new run.
            if (!keeps(run, out)) out = run;
            run = out;
            continue;
        }
        block_[out++] = *hit_;
        hit_ = cursor_.next(st);
        if (*st) return nullptr;
    }
    if (out > run) {
        if (keeps(run, out)) {
            // The document may go on in the next block, where its hits pass uncounted. With level
            // 3 and 4 slots, a document of 5 hits fills the block, and its fifth hit is kept
            // although it stands alone.
            if (out == size_) accepted_ = block_[run].document;
        } else if (out == size_ && hit_ && hit_->document == block_[run].document) {
            // Its document goes on in the next block: decided there.
            pendingStart_ = run;
            pendingEnd_ = out;
            out = run;
        } else {
            out = run;
        }
    }
    if (count) *count = out;
    return out ? block_ : nullptr;
}
