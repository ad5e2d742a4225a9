// Postings leaves, the hit cursor, the single-hit node and the postings
// reader.
#include "engine/postingsnodes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/invertedfile.h"
#include "engine/searchcontext.h"
#include "storage/pagemanager.h"

namespace {

VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

VekMsg* malformed(const char* which) { return VekErrorArgs(kQelPostingsMalformed, {which}); }

}  // namespace

// ---- the cursor ----

void QelHitCursor::destroy() {
    delete node;
    node = nullptr;
    active = false;
    start = last = current = nullptr;
}

const QelHit* QelHitCursor::seek(VekMsg** status, const QelHit* target) {
    if (!active) return nullptr;
    if (target && current && current <= last && !hitPrecedes(*last, *target)) {
        // The target lies in this block: the scan starts after the current
        // hit, which is never returned again.
        const QelHit* h = current + 1;
        while (h <= last && hitPrecedes(*h, *target)) ++h;
        current = h;
        return h;
    }
    int32_t n = requested;
    const QelHit* b = node->nextHits(status, &n, target);
    if (!b || n <= 0) {
        active = false;
        start = last = current = nullptr;
        return nullptr;
    }
    start = current = b;
    last = b + n - 1;
    return current;
}

const QelHit* QelHitCursor::next(VekMsg** status) {
    if (!active) return nullptr;
    if (current && current < last) return ++current;
    return seek(status, nullptr);
}

// ---- the leaf base ----

QelPostingsNode::QelPostingsNode(QelSearchContext* context, int32_t count, const QelHit& first,
                                 const QelHit& last, int32_t level)
    : QelQueryNode(context), count_(count), first_(first), last_(last), listLevel_(level) {
    first_.score = last_.score = 1;
    first_.extra = last_.extra = 0;
    term_.maxsize(2147483647);
}

QelPostingsNode::~QelPostingsNode() {
    if (fields_) fields_->release();
    std::free(hits_);
}

void QelPostingsNode::attach(QelFieldSet* fields) {
    if (fields_ || !fields) return;
    fields->addRef();
    fields_ = fields;
}

QelQueryNode* QelPostingsNode::prepare(int32_t* documentCount, int32_t, VekMsg**) {
    if (documentCount) *documentCount += count_;
    return this;
}

void QelPostingsNode::describe(VekString& text) const {
    if (term_.length() <= 0) return;
    VekString s;
    QelTermKeys* keys = context_ ? context_->languageSystem() : nullptr;
    if (keys)
        keys->toCString(s, term_.data(), term_.length());
    else
        s = VekString(std::string(reinterpret_cast<const char*>(term_.data()),
                                  static_cast<size_t>(term_.length())).c_str());
    text += s;
    text += "[";
    text += decimal(static_cast<long>(count_));
    text += "]";
}

void QelPostingsNode::setTermText(const QelTextBuffer& term) {
    term_.clear();
    if (term.length() > 0) (void)term_.put(term.data(), term.length());
}

QelHit* QelPostingsNode::block(int32_t n, VekMsg** status) {
    if (n < 1) n = 1;
    if (hits_ && capacity_ >= n) return hits_;
    auto* h = static_cast<QelHit*>(std::realloc(hits_, sizeof(QelHit) * static_cast<size_t>(n)));
    if (!h) {
        if (status) *status = noMemory();
        return nullptr;
    }
    hits_ = h;
    capacity_ = n;
    return hits_;
}

bool QelPostingsNode::fieldAllowed(const QelHit& h) const { return !fields_ || fields_->test(h.field); }

bool QelPostingsNode::precedes(const QelHit& h, const QelHit& t) const {
    if (h.document != t.document) return h.document > t.document;
    if (listLevel_ == kQelLevelDocument) return false;
    if (h.field != t.field) return h.field < t.field;
    if (listLevel_ == kQelLevelField) return false;
    return h.position < t.position;
}

// ---- inline ----

QelInlinePostingsNode::QelInlinePostingsNode(QelSearchContext* context, const QelListHeader& header,
                                             const uint8_t* bytes)
    : QelPostingsNode(context, header.count, header.first, header.last, header.level),
      header_(header) {
    copyLength_ = header.consumed;
    if (copyLength_ > static_cast<int32_t>(sizeof copy_)) copyLength_ = sizeof copy_;
    std::memcpy(copy_, bytes, static_cast<size_t>(copyLength_));
}

int32_t QelInlinePostingsNode::middleLength() const {
    if (count_ < 3) return 0;
    // From the entry after the first hit to the last entry's start: the
    // last entry is found by decoding.
    QelHit prev = header_.first, h;
    int32_t at = header_.entriesStart;
    int32_t lastStart = at;
    for (int32_t i = 1; i < count_; ++i) {
        int32_t marker = 0;
        lastStart = at;
        int32_t n = decodeEntry(copy_ + at, static_cast<size_t>(copyLength_ - at), header_.level, prev,
                                &h, &marker);
        if (n <= 0) return 0;
        at += n;
        prev = h;
    }
    return lastStart - header_.entriesStart;
}

const QelHit* QelInlinePostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    if (!firstCall_) {
        if (count) *count = 0;
        return nullptr;
    }
    firstCall_ = false;
    QelHit* out = block(count_, status);
    if (!out) return nullptr;
    if (VekMsg* m = decodeInlineHits(header_, copy_, static_cast<size_t>(copyLength_), out)) {
        if (status) *status = m;
        return nullptr;
    }
    int32_t kept = 0;
    bool skipping = target != nullptr;
    for (int32_t i = 0; i < count_; ++i) {
        QelHit h = out[i];
        if (skipping) {
            if (precedes(h, *target)) continue;
            skipping = false;
        }
        if (!fieldAllowed(h)) continue;
        h.score = 1;
        h.extra = 0;
        out[kept++] = h;
    }
    if (count) *count = kept;
    return kept ? out : nullptr;
}

// ---- block ----

QelBlockPostingsNode::QelBlockPostingsNode(QelSearchContext* context, const QelListHeader& header,
                                           QelPageManager* store)
    : QelPostingsNode(context, header.count, header.first, header.last, header.level),
      header_(header), store_(store) {}

QelBlockPostingsNode::~QelBlockPostingsNode() {
    std::free(chunk_);
    if (releaseExtent_ && store_) {
        QelPageExtent e;
        e.offset = header_.extentOffset;
        e.size = static_cast<uint32_t>(header_.blockLength);
        // The list is being replaced; a failed release leaves a lost extent,
        // which the destructor has no way to report.
        vkIgnore(store_->release(e));
    }
}

void QelBlockPostingsNode::release() {
    std::free(chunk_);
    chunk_ = nullptr;
    chunkCapacity_ = chunkFill_ = readAt_ = 0;
    consumed_ = count_;
    firstCall_ = false;
}

void QelBlockPostingsNode::emit(const QelHit& h, int32_t* kept) {
    if (!fieldAllowed(h)) return;
    QelHit& o = hits_[(*kept)++];
    o = h;
    o.score = 1;
    o.extra = 0;
}

VekMsg* QelBlockPostingsNode::loadChunk() {
    const int32_t length = header_.blockLength;
    const int32_t b = header_.blockStart;
    if (!chunk_) {
        int32_t size = length;
        int32_t bound = context_ ? context_->blockSize() : length;
        if (bound < length) size = bound < 1000 ? 1000 : bound;
        if (size > length) size = length;
        if (size < 64) size = 64;
        chunk_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!chunk_) return noMemory();
        chunkCapacity_ = size;
        uint32_t bs = store_ ? store_->blockSize() : 0;
        fileAt_ = bs ? b - b % static_cast<int32_t>(bs) : b;
        // A chunk smaller than a store block starts at B itself, so that
        // the bytes before B never crowd out the entries.
        if (b - fileAt_ > chunkCapacity_ / 2) fileAt_ = b;
        chunkFill_ = 0;
        readAt_ = 0;
    }
    if (context_ && context_->checkInterrupt()) {
        release();
        return VekError(kQelInterrupted, nullptr);
    }
    // Keep the unread tail, then fill the rest.
    int32_t tail = chunkFill_ - readAt_;
    if (tail > 0 && readAt_ > 0) std::memmove(chunk_, chunk_ + readAt_, static_cast<size_t>(tail));
    if (tail < 0) tail = 0;
    chunkFill_ = tail;
    readAt_ = 0;
    int64_t want = static_cast<int64_t>(length) - fileAt_;
    if (want > chunkCapacity_ - tail) want = chunkCapacity_ - tail;
    if (want <= 0) return tail > 0 ? nullptr : VekError(kQelPostingsChunkOverflow, nullptr);
    QelPageExtent e;
    e.offset = header_.extentOffset;
    e.size = static_cast<uint32_t>(length);
    if (!store_) return malformed("3");
    if (VekMsg* m = store_->read(e, static_cast<long>(fileAt_), chunk_ + tail, static_cast<long>(want)))
        return m;
    // The first chunk starts at a block boundary at or below B.
    int32_t skip = 0;
    if (fileAt_ < b) skip = static_cast<int32_t>(b - fileAt_);
    fileAt_ += want;
    chunkFill_ = tail + static_cast<int32_t>(want);
    readAt_ = skip;
    if (context_) {
        context_->consumeBudget(charged_ ? 0 : 1, static_cast<int32_t>(want));
        charged_ = true;
    }
    return nullptr;
}

const QelHit* QelBlockPostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    int32_t kept = 0;
    if (consumed_ >= count_) {
        if (count) *count = 0;
        return nullptr;
    }
    if (firstCall_) {
        int32_t n = count && *count > 0 ? *count : (context_ ? context_->defaultBlockSize() : 1000);
        if (!block(n, status)) return nullptr;
        firstCall_ = false;
        prev_ = first_;
        consumed_ = 1;
        if (!target || !precedes(first_, *target)) {
            emit(first_, &kept);
            target = nullptr;
        }
    }
    const int32_t room = capacity_;
    if (target) {
        if (precedes(last_, *target)) {
            consumed_ = count_;
            if (count) *count = kept;
            return kept ? hits_ : nullptr;
        }
        if (!precedes(*target, last_)) {  // the target is the last hit
            consumed_ = count_;
            if (kept < room) emit(last_, &kept);
            if (count) *count = kept;
            return kept ? hits_ : nullptr;
        }
    }
    while (kept < room && consumed_ < count_) {
        if (consumed_ + 1 == count_) {
            ++consumed_;
            if (!target || !precedes(last_, *target)) emit(last_, &kept);
            break;
        }
        if (!chunk_ || (chunkFill_ - readAt_ < kQelMaxEntryLength + 4 &&
                        fileAt_ < header_.blockLength)) {
            if (VekMsg* m = loadChunk()) {
                if (status) *status = m;
                return nullptr;
            }
        }
        QelHit h;
        int32_t marker = 0;
        int32_t n = decodeEntry(chunk_ + readAt_, static_cast<size_t>(chunkFill_ - readAt_),
                                header_.level, prev_, &h, &marker);
        if (n <= 0 || marker) {
            if (status) *status = malformed("7");
            release();
            return nullptr;
        }
        readAt_ += n;
        ++consumed_;
        prev_ = h;
        if (target) {
            if (precedes(h, *target)) continue;
            target = nullptr;
        }
        emit(h, &kept);
    }
    if (count) *count = kept;
    return kept ? hits_ : nullptr;
}

// ---- page ----

QelPagePostingsNode::QelPagePostingsNode(QelSearchContext* context, const QelListHeader& header,
                                         QelPageManager* store, int32_t threshold)
    : QelPostingsNode(context, header.count, header.first, header.last, header.level),
      header_(header), store_(store), threshold_(threshold) {}

QelPagePostingsNode::~QelPagePostingsNode() {
    if (sub_) sub_->dropRef();
    std::free(extent_);
}

void QelPagePostingsNode::release() {
    if (sub_) sub_->dropRef();
    sub_ = nullptr;
    std::free(extent_);
    extent_ = nullptr;
    finished_ = true;
}

VekMsg* QelPagePostingsNode::openChain() {
    if (!store_) return malformed("4");
    if (context_ && context_->checkInterrupt()) {
        release();
        return VekError(kQelInterrupted, nullptr);
    }
    const int32_t length = header_.blockLength;
    extent_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length > 0 ? length : 1)));
    if (!extent_) return noMemory();
    QelPageExtent e;
    e.offset = header_.extentOffset;
    e.size = static_cast<uint32_t>(length);
    if (VekMsg* m = store_->read(e, 0, extent_, length)) return m;
    if (context_) context_->consumeBudget(1, length);
    if (VekMsg* m = walker_.start(header_, extent_, static_cast<size_t>(length), threshold_)) return m;
    bool done = false;
    return nextSubList(&done);
}

VekMsg* QelPagePostingsNode::nextSubList(bool* done) {
    if (sub_) sub_->dropRef();
    sub_ = nullptr;
    QelListHeader sub;
    int32_t at = 0;
    if (VekMsg* m = walker_.next(&sub, &at, done)) return m;
    if (*done) return nullptr;
    QelPostingsNode* leaf = nullptr;
    if (sub.form == kQelFormInline)
        leaf = new (std::nothrow) QelInlinePostingsNode(context_, sub, extent_ + at);
    else if (sub.form == kQelFormBlock)
        leaf = new (std::nothrow) QelBlockPostingsNode(context_, sub, store_);
    else
        return VekErrorArgs(kQelPostingsSubListOrder, {"0"});
    if (!leaf) return noMemory();
    leaf->attach(fields_);
    sub_ = leaf;
    return nullptr;
}

const QelHit* QelPagePostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    auto none = [&]() -> const QelHit* {
        if (count) *count = 0;
        return nullptr;
    };
    if (finished_) return none();
    if (target && precedes(last_, *target)) {
        release();
        return none();
    }
    if (!extent_) {
        if (VekMsg* m = openChain()) {
            if (status) *status = m;
            release();
            return none();
        }
    }
    const int32_t want = count ? *count : 0;
    for (;;) {
        if (!sub_) {
            release();
            return none();
        }
        int32_t n = want;
        VekMsg* m = nullptr;
        const QelHit* b = sub_->nextHits(&m, &n, target);
        if (m) {
            if (status) *status = m;
            release();
            return none();
        }
        if (b && n > 0) {
            if (count) *count = n;
            return b;
        }
        bool done = false;
        if (VekMsg* e = nextSubList(&done)) {
            if (status) *status = e;
            release();
            return none();
        }
        if (done) {
            release();
            return none();
        }
    }
}

// ---- single hit ----

const QelHit* QelSingleHitNode::nextHits(VekMsg**, int32_t* count, const QelHit*) {
    if (!pending_) {
        if (count) *count = 0;
        return nullptr;
    }
    pending_ = false;
    if (count) *count = 1;
    return &hit_;
}

// ---- decoding ----

VekMsg* decodeHitList(QelSearchContext* context, const uint8_t* bytes, size_t avail,
                      int32_t threshold, QelPageManager* store, QelPostingsHeader& out) {
    out.leaf = nullptr;
    if (!bytes) {
        out.subListCount = 0;
        return nullptr;
    }
    if (VekMsg* m = decodeListHeader(bytes, avail, threshold, &out.list)) return m;
    out.subListCount = 1;
    if (!out.makeNode) return nullptr;
    QelPostingsNode* leaf = nullptr;
    switch (out.list.form) {
    case kQelFormInline:
        leaf = new (std::nothrow) QelInlinePostingsNode(context, out.list, bytes);
        break;
    case kQelFormBlock:
        leaf = new (std::nothrow) QelBlockPostingsNode(context, out.list, store);
        break;
    default:
        leaf = new (std::nothrow) QelPagePostingsNode(context, out.list, store, threshold);
        break;
    }
    if (!leaf) return noMemory();
    out.leaf = leaf;
    return nullptr;
}

QelPostingsNode* readTermPostings(QelSearchContext* context, const uint8_t* entry, size_t avail,
                                  int32_t* length, VekMsg** status) {
    QelInvertedFile* inv = context ? context->invertedFile() : nullptr;
    QelPostingsHeader h;
    h.makeNode = true;
    VekMsg* m = decodeHitList(context, entry, avail, inv ? inv->outOfLineThreshold() : 0,
                              inv ? inv->pageStore() : nullptr, h);
    if (status) *status = m;
    if (length) *length = m ? 0 : h.list.consumed;
    return m ? nullptr : h.leaf;
}

QelQueryNode* QelInvertedFile::currentPostings(QelSearchContext* ctx, VekMsg** status) {
    if (status) *status = nullptr;
    if (dataLength_ == 0) return nullptr;
    return readTermPostings(ctx, data_, dataLength_, nullptr, status);
}

VekMsg* QelInvertedFile::printCurrentPostings(QelSearchContext* ctx, QelPostingsReader& reader) {
    if (cursorStatus_ && !isEndStatus(cursorStatus_)) return cursorStatus_;
    if (dataLength_ == 0) {
        reader.attach(nullptr);
        return nullptr;
    }
    return reader.setList(ctx, data_, dataLength_, nullptr);
}

int32_t QelInvertedFile::printFieldPostings(QelSearchContext* ctx, uint16_t field,
                                            QelPostingsReader& reader) {
    VekMsg* status = nullptr;
    const uint8_t* list = findFieldPostings(field, &status);
    if (!list || status) return 0;
    if (reader.setList(ctx, list, dataLength_, nullptr)) return 0;
    return 1;
}

// ---- the reader ----

QelPostingsReader::~QelPostingsReader() { attach(nullptr); }

void QelPostingsReader::attach(QelPostingsNode* leaf) {
    if (leaf_) leaf_->dropRef();
    leaf_ = leaf;
    cursor_.reset(nullptr);
    started_ = false;
}

VekMsg* QelPostingsReader::setList(QelSearchContext* context, const uint8_t* bytes, size_t avail,
                                   int32_t* length) {
    VekMsg* m = nullptr;
    QelPostingsNode* leaf = readTermPostings(context, bytes, avail, length, &m);
    if (m) return m;
    attach(leaf);
    return nullptr;
}

int32_t QelPostingsReader::nextHit(int32_t* document, int32_t* field, int32_t* position,
                                   int32_t* count, VekMsg** status) {
    if (!leaf_) return 1;
    VekMsg* m = nullptr;
    const QelHit* h;
    if (!started_) {
        started_ = true;
        cursor_.reset(leaf_);
        h = cursor_.seek(&m, nullptr);
    } else {
        h = cursor_.next(&m);
    }
    if (m) {
        if (status) *status = m;
        return -1;
    }
    if (!h) return 1;
    if (document) *document = h->document;
    if (field) *field = h->field;
    if (position) *position = h->position;
    if (count) *count = h->count;
    return 0;
}

int32_t compareByExtraWord(const QelHit& a, const QelHit& b) {
    return b.extra > a.extra ? 1 : b.extra < a.extra ? -1 : 0;
}
