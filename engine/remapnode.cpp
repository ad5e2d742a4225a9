// The hits of another database's postings list, rewritten for this one.
#include "engine/remapnode.h"

#include "engine/postingsnodes.h"
#include "foundation/bitstrings.h"

QelRemapNode::QelRemapNode(QelSearchContext* context) : QelQueryNode(context) {
    setWeighted(false);
    setOwnedMark(0);
}

QelRemapNode::~QelRemapNode() { setInner(nullptr); }

// The remembered last hit goes with the leaf it came from, so the first hit of a new leaf is not
// taken for a repeat. With a null leaf the node starts ended.
void QelRemapNode::setInner(QelPostingsNode* leaf) {
    if (inner_) inner_->dropRef();
    inner_ = leaf;
    haveLast_ = false;
    ended_ = leaf == nullptr;
}

void QelRemapNode::release() {
    if (inner_) inner_->release();
}

void QelRemapNode::rewind() {
    if (inner_) inner_->rewind();
    haveLast_ = false;
    ended_ = inner_ == nullptr;
}

bool QelRemapNode::rewrite(const QelHit& in, QelHit* out) {
    QelHit h = in;
    if (remapFields_) {
        if (h.field <= 0 || h.field >= fieldCount_ || !fieldMap_) return false;
        h.field = fieldMap_[h.field];
        if (h.field <= 0) return false;
    }
    // The set is asked with the source's document number, so this test has to stand before the
    // offset is added.
    if (documents_ && !documents_->isSet(h.document)) return false;
    // Added as unsigned, since signed overflow would be undefined behaviour.
    h.document = static_cast<int32_t>(static_cast<uint32_t>(h.document) + static_cast<uint32_t>(offset_));
    switch (postType_) {
    case 1:
        h.count = 1;
        break;
    case 2:
        h.position = 0;
        h.count = 1;
        break;
    case 3:
        h.field = 1;
        h.position = 0;
        h.count = 1;
        break;
    default:
        break;
    }
    h.score = 1;
    h.extra = 0;
    *out = h;
    return true;
}

const QelHit* QelRemapNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    int32_t wanted = count ? *count : 0;
    if (count) *count = 0;
    while (inner_ && !ended_) {
        int32_t n = wanted;
        // The target is not passed down: it is in this database's numbering, while the leaf still
        // counts in the source's.
        const QelHit* in = inner_->nextHits(status, &n, nullptr);
        if (!in || n <= 0) {
            ended_ = true;
            return nullptr;
        }
        block_.clear();
        block_.reserve(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) {
            QelHit h;
            if (!rewrite(in[i], &h)) continue;
            if (target && hitPrecedes(h, *target)) continue;
            // Under postType 2, positions 4 and 9 of one document and field both become 0, and the
            // second is dropped here. last_ outlives the block, so repeats across two blocks are
            // caught too.
            if (haveLast_ && h.document == last_.document && h.field == last_.field && h.position == last_.position)
                continue;
            last_ = h;
            haveLast_ = true;
            block_.push_back(h);
        }
        if (!block_.empty()) {
            if (count) *count = static_cast<int32_t>(block_.size());
            // The hits lie in block_, which the next call that reads a block overwrites.
            return block_.data();
        }
    }
    return nullptr;
}
