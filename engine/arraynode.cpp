// The array node.
#include "engine/arraynode.h"

#include <cstdlib>

#include "engine/hittable.h"
#include "engine/searchcontext.h"

namespace {

// Turns the rows of a hit table back into hits for a query. The constructor inspects the column
// layout once and nextHits follows that choice: rows in the plain layout are copied run by run
// into block_, other layouts give one row per call through buffer_. The node owns both and later
// calls overwrite them, so a returned pointer holds only until the next nextHits. A rewind merely
// sets first_; the next nextHits then restarts at row 0.
const int32_t kPlainColumns[6] = {kQelColDocument, kQelColScore, -5, -6, -7, 0};

}  // namespace

bool QelArrayNode::isPlainLayout(const QelColumnSpec& spec) {
    if (spec.columnCount != 6 || !spec.columns) return false;
    for (int i = 0; i < 6; ++i)
        if (spec.columns[i] != kPlainColumns[i]) return false;
    return true;
}

QelArrayNode::QelArrayNode(QelSearchContext* context, QelHitTable* table, int32_t count)
    : QelQueryNode(context), table_(table) {
    if (table_) table_->addRef();
    documents_ = count != 0 ? count : context ? context->arrayNodeCount() : 1;
    if (count != 0) fixedScore_ = count;
    if (table_) {
        const QelHitColumns& c = table_->columns();
        plain_ = isPlainLayout(c) ? 1 : 0;
        documentColumn_ = c.positionOf(kQelColDocument);
        scoreColumn_ = c.positionOf(kQelColScore);
    }
    // Set once, as the stored-result branch of nextHits writes only document and score.
    buffer_.field = -1;
    buffer_.position = -1;
    buffer_.count = 1;
}

QelArrayNode::~QelArrayNode() {
    if (table_) table_->release();
    std::free(block_);
}

// Clearing the pointer keeps a second release, or the destructor, from giving the reference back
// twice; nextHits then yields no hits and rowCount is 0.
void QelArrayNode::release() {
    if (table_) table_->release();
    table_ = nullptr;
}

int32_t QelArrayNode::rowCount() const { return table_ ? table_->rowCount() : 0; }

QelQueryNode* QelArrayNode::prepare(int32_t* documentCount, int32_t, VekMsg**) {
    if (documentCount) *documentCount += rowCount();
    return this;
}

void QelArrayNode::describe(VekString& text) const {
    text += "(array[";
    text += decimal(static_cast<long>(rowCount()));
    text += "])";
}

const QelHit* QelArrayNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    if (count) *count = 0;
    if (!table_) return nullptr;
    if (first_) {
        first_ = 0;
        nextRow_ = 0;
        table_->beginAppend(0);  // the row cursor at row 0
    }
    if (plain_) {
        for (;;) {
            int32_t n = 0;
            const int32_t* rows = table_->nextRows(&n, st);
            if (!rows || n <= 0 || *st) return nullptr;
            if (n > capacity_) {
                // Grown through a separate pointer: when realloc fails, the old block stays in
                // block_ for the destructor to free.
                auto* b = static_cast<QelHit*>(std::realloc(block_, sizeof(QelHit) * static_cast<size_t>(n)));
                if (!b) {
                    *st = VekError(kQelNoMemory, nullptr);
                    return nullptr;
                }
                block_ = b;
                capacity_ = n;
            }
            int32_t out = 0;
            for (int32_t i = 0; i < n; ++i) {
                const int32_t* r = rows + 6 * i;
                QelHit h;
                h.document = r[0];
                h.score = r[1];
                h.field = r[2];
                h.position = r[3];
                h.count = r[4];
                h.extra = r[5];
                // Only the leading hits are tested. Rows are in hit order, so once one is kept the
                // rest of the run cannot precede the target.
                if (out == 0 && target && hitPrecedes(h, *target)) continue;
                block_[out++] = h;
            }
            if (out == 0) continue;  // the run lay wholly before the target
            if (count) *count = out;
            return block_;
        }
    }
    // Stored result: one row per call.
    for (;;) {
        table_->beginAppend(nextRow_);
        int32_t n = 0;
        const int32_t* row = table_->nextRows(&n, st);
        if (!row || n <= 0 || *st) return nullptr;
        // Advanced before the target test so that a skipped row is not read again. With target
        // document 40, field 2, rows for documents above 40 and for 40 itself are passed over, and
        // one for 39 is returned.
        ++nextRow_;
        buffer_.document = documentColumn_ >= 0 ? row[documentColumn_] : 0;
        buffer_.score = scoreColumn_ >= 0 ? row[scoreColumn_] : 1;
        // The row's hit (field -1) comes before any field of its document.
        if (target && (buffer_.document > target->document ||
                       (buffer_.document == target->document && target->field >= 0)))
            continue;
        if (count) *count = 1;
        return &buffer_;
    }
}
