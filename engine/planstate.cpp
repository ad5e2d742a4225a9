// The plan state, the posting ring and the buffered stream.
#include "engine/planstate.h"

#include <cstdlib>
#include <cstring>

#include "engine/searchcontext.h"
#include "engine/termkeys.h"
#include "engine/termsource.h"
#include "qel/qelbuffer.h"

namespace {

// Hits are pulled on demand: nextHits calls pump until its own ring holds a hit, and one pump
// offers one word of the document to the registered streams in turn, so reading one stream also
// fills the rings of others. A buffered hit's extra word points into detail blocks owned by the
// plan state, so hits stay usable until rewind, which starts the next document. Streams unregister
// in their destructor and so must be destroyed before the plan state they share.
[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

constexpr int32_t kDetailsPerBlock = 1024;

// The field-set arithmetic of restrictFields and collectFields: widen the
// given set to the source's, then keep the common fields or add them.
void combine(QelFieldSet& set, const QelFieldSet* source, bool intersect) {
    // Without a source field set there is nothing to combine: the stream then neither narrows nor
    // adds fields.
    if (!source || source == &set) return;
    if (set.bitCount() < source->bitCount() && !set.widen(source->bitCount())) return;
    if (intersect)
        set.intersect(*source);
    else
        set.unite(*source);
}

}  // namespace

// ---- the ring ----

QelPostingRing::~QelPostingRing() { std::free(hits_); }

bool QelPostingRing::reserve(int32_t n) {
    if (n <= capacity_) return true;
    auto* h = static_cast<QelHit*>(std::realloc(hits_, sizeof(QelHit) * static_cast<size_t>(n)));
    if (!h) return false;
    // Live hits that wrap around the old end move to the end of the new
    // storage.
    if (write_ < read_) {
        // With capacity 10, read_ 7 and write_ 3, growing to 30 moves three hits to slots 27-29
        // and sets read_ to 27; the size stays 6. This needs the old capacity_, so it comes before
        // the update below.
        int32_t upper = capacity_ - read_;
        std::memmove(h + n - upper, h + read_, sizeof(QelHit) * static_cast<size_t>(upper));
        read_ = n - upper;
    }
    hits_ = h;
    capacity_ = n;
    return true;
}

VekMsg* QelPostingRing::push(const QelHit& hit) {
    // One slot stays free because read_ == write_ means empty: a capacity of 20 holds 19 hits. A
    // ring without storage also lands here and grows to 10.
    if (capacity_ - size() <= 1) {
        // A document's hits are all kept: the ring grows instead of dropping
        // the oldest.
        if (!reserve(2 * capacity_ + 10)) return noMemory();
    }
    hits_[write_] = hit;
    write_ = (write_ + 1) % capacity_;
    return nullptr;
}

bool QelPostingRing::pop(QelHit* out) {
    if (read_ == write_) return false;
    *out = hits_[read_];
    read_ = (read_ + 1) % capacity_;
    return true;
}

// ---- the plan state ----

QelPlanState::~QelPlanState() {
    delete iterator_;
    freeDetails();
    std::free(blocks_);
    std::free(streams_);
}

VekMsg* QelPlanState::addStream(QelBufferedStream* stream) {
    if (count_ == capacity_) {
        auto* s = static_cast<QelBufferedStream**>(
            std::realloc(streams_, sizeof(QelBufferedStream*) * static_cast<size_t>(capacity_ + 10)));
        if (!s) return noMemory();
        streams_ = s;
        capacity_ += 10;
    }
    streams_[count_++] = stream;
    return nullptr;
}

void QelPlanState::removeStream(QelBufferedStream* stream) {
    for (int32_t i = 0; i < count_; ++i)
        if (streams_[i] == stream) {
            // Closing the gap keeps the registration order, which is the order pump serves the
            // streams in.
            std::memmove(streams_ + i, streams_ + i + 1,
                         sizeof(QelBufferedStream*) * static_cast<size_t>(count_ - i - 1));
            --count_;
            return;
        }
}

void QelPlanState::freeDetails() {
    for (int32_t i = 0; i < blockCount_; ++i) std::free(blocks_[i]);
    blockCount_ = 0;
    details_ = 0;
}

// Takes ownership of the iterator, which must not be the one already held. Streams are emptied
// before the details go, since buffered hits point at them. With null, pump just returns false.
void QelPlanState::rewind(QelHitTokenIterator* iterator) {
    delete iterator_;
    iterator_ = iterator;
    for (int32_t i = 0; i < count_; ++i) streams_[i]->rewind();
    freeDetails();
}

VekMsg* QelPlanState::copyDetail(const QelHitDetail* detail, const QelHitDetail** out) {
    // Blocks keep their address while more are added, so pointers already handed out stay valid.
    // Detail 1500 is slot 476 of block 1.
    if (details_ % kDetailsPerBlock == 0 && details_ / kDetailsPerBlock == blockCount_) {
        if (blockCount_ == blockCapacity_) {
            auto* b = static_cast<QelHitDetail**>(
                std::realloc(blocks_, sizeof(QelHitDetail*) * static_cast<size_t>(blockCapacity_ + 100)));
            if (!b) return noMemory();
            blocks_ = b;
            blockCapacity_ += 100;
        }
        auto* block = static_cast<QelHitDetail*>(std::malloc(sizeof(QelHitDetail) * kDetailsPerBlock));
        if (!block) return noMemory();
        blocks_[blockCount_++] = block;
    }
    QelHitDetail* d = &blocks_[details_ / kDetailsPerBlock][details_ % kDetailsPerBlock];
    if (detail)
        *d = *detail;
    else
        *d = QelHitDetail();
    ++details_;
    *out = d;
    return nullptr;
}

bool QelPlanState::pump(VekMsg** status) {
    if (!iterator_) return false;
    const QelHit* hit = nullptr;
    const QelHitDetail* detail = nullptr;
    token_.clear();
    if (VekMsg* m = iterator_->next(token_, &hit, &detail)) {
        if (status) *status = m;
        return false;
    }
    // Dropping the iterator at the end makes later pumps return false at once.
    if (!hit) {
        delete iterator_;
        iterator_ = nullptr;
        return false;
    }
    QelBuffer key(256);
    for (int32_t i = 0; i < count_; ++i) {
        QelTermSource* source = streams_[i]->source();
        if (!source) continue;
        QelTermKeys base;
        const QelTermKeys* keys = source->languageSystem() ? source->languageSystem() : &base;
        // The key is rebuilt for each stream because sources may have different language systems.
        key.clear();
        if (VekMsg* m = keys->toSortable(token_, key, 255, -1)) {
            if (status) *status = m;
            return false;
        }
        int32_t score = 0;
        if (!source->accept(key, &score, hit->field, nullptr)) continue;
        const QelHitDetail* copy = nullptr;
        VekMsg* m = copyDetail(detail, &copy);
        QelHit h = *hit;
        h.extra = reinterpret_cast<intptr_t>(copy);
        // The hit is pushed only once its detail copy exists. A failure here leaves streams served
        // earlier with the word already buffered.
        if (!m) m = streams_[i]->push(h);
        if (m) {
            if (status) *status = m;
            return false;
        }
    }
    // True means a word was read, even if no stream took it, so nextHits has to loop.
    return true;
}

// ---- the buffered stream ----

QelBufferedStream::QelBufferedStream(QelSearchContext* context, QelTermSource* source,
                                     QelPlanState* plan, VekMsg** status)
    : QelQueryNode(context), source_(source), plan_(plan) {
    VekMsg* m = nullptr;
    if (!ring_.reserve(20)) m = noMemory();
    if (!m && plan_) m = plan_->addStream(this);
    // A stream that failed to set up forgets the plan: it neither pumps nor unregisters later.
    if (m && plan_) plan_ = nullptr;
    if (m && status && !*status) *status = m;
}

QelBufferedStream::~QelBufferedStream() {
    if (plan_) plan_->removeStream(this);
    if (source_) source_->release();
}

const QelHit* QelBufferedStream::nextHits(VekMsg** status, int32_t* count, const QelHit*) {
    if (count) *count = 1;
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    while (ring_.size() == 0 && plan_ && plan_->pump(st)) {
    }
    // An error already in *status also ends the call, before pop takes a hit out of the ring. The
    // returned hit lives in current_ and is overwritten by the next successful call.
    if (*st || !ring_.pop(&current_)) {
        if (count) *count = 0;
        return nullptr;
    }
    return &current_;
}

void QelBufferedStream::restrictFields(QelFieldSet& set) const {
    combine(set, source_ ? source_->fieldSet() : nullptr, true);
}

void QelBufferedStream::collectFields(QelFieldSet& set) const {
    combine(set, source_ ? source_->fieldSet() : nullptr, false);
}
