// Postings leaves, the hit cursor, the single-hit node and the postings
// reader.
#include "engine/postingsnodes.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/dictionarystats.h"
#include "engine/invertedfile.h"
#include "engine/searchcontext.h"
#include "qel25m.h"
#include "storage/pagemanager.h"

namespace {

// Turns stored postings lists into query-tree leaves that hand out their hits in blocks, and
// builds a hit reader and a per-document table on top of them. decodeHitList reads a list header
// and picks the leaf: inline leaves decode a copy of the entry's bytes, block leaves decode one
// extent chunk by chunk, and page leaves walk an extent of sub-lists, opening a temporary inline
// or block leaf for each. Callers pull hits through nextHits, directly or by way of QelHitCursor,
// and targets have to move forward in list order. Errors travel as VekMsg pointers, where null
// means success, so a null block has to be read together with the status.
[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

// The argument tells the cases apart in the message: "3" goes with a block list's extent or store,
// "4" with a chain of sub-lists, and "7" with bytes that do not decode as the hits the header
// promised.
[[nodiscard]] VekMsg* malformed(const char* which) { return VekErrorArgs(kQelPostingsMalformed, {which}); }

// The size is the full blockLength, including the free bytes in front of blockStart, because the
// store reads, writes and releases the extent as a whole unit while the entries fill just its
// tail.
QelPageExtent extentOf(const QelListHeader& h) {
    QelPageExtent e;
    e.offset = h.extentOffset;
    e.size = static_cast<uint32_t>(h.blockLength);
    return e;
}

}  // namespace

// ---- the cursor ----

void QelHitCursor::destroy() {
    // The node is deleted outright, not through dropRef, so this suits a node that nobody else
    // holds a reference to. The three hit pointers come from the node's own block and have to be
    // cleared along with it.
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
    // n goes in as the wished block size and comes back as the number of hits delivered, which may
    // be smaller. Without a target this path is taken at once, giving up what is left of the
    // current block.
    int32_t n = requested;
    const QelHit* b = node->nextHits(status, &n, target);
    // The end of the list and a failure look the same here and both switch the cursor off, so
    // later seeks return null at once. The caller tells the two apart by the status.
    if (!b || n <= 0) {
        active = false;
        start = last = current = nullptr;
        return nullptr;
    }
    start = current = b;
    // last is inclusive: a block of one hit has start and last equal.
    last = b + n - 1;
    return current;
}

// ---- the leaf base ----

QelPostingsNode::QelPostingsNode(QelSearchContext* context, int32_t count, const QelHit& first,
                                 const QelHit& last, int32_t level)
    : QelQueryNode(context), count_(count), first_(first), last_(last), listLevel_(level) {
    // The header's first and last hits are handed out without being decoded from the entries, so
    // they get the same neutral score and extra word that decoded hits receive.
    first_.score = last_.score = 1;
    first_.extra = last_.extra = 0;
    term_.maxsize(2147483647);
}

// hits_ comes from realloc in block(), hence free. The field set is shared and counted, so the
// leaf gives back the one reference that attach took.
QelPostingsNode::~QelPostingsNode() {
    if (fields_) fields_->release();
    std::free(hits_);
}

// The first non-null set wins and later calls are ignored. The leaf takes its own reference, so
// the caller keeps, and still has to release, the one it holds.
void QelPostingsNode::attach(QelFieldSet* fields) {
    if (fields_ || !fields) return;
    fields->addRef();
    fields_ = fields;
}

// What is added is the number of hits in the list, not of distinct documents: a document with
// three stored hits adds three. A leaf has nothing to rewrite, so it returns itself as the
// prepared node.
QelQueryNode* QelPostingsNode::prepare(int32_t* documentCount, int32_t, VekMsg**) {
    if (documentCount) *documentCount += count_;
    return this;
}

// Appends the term and its hit count, such as cat[12], and nothing when no term text was set.
// Without a language system the term's bytes are taken as they are, up to the first zero byte.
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

// The old text is cleared first, so that an empty term leaves the leaf without text and describe
// then adds nothing.
void QelPostingsNode::setTermText(const QelTextBuffer& term) {
    term_.clear();
    if (term.length() > 0) (void)term_.put(term.data(), term.length());
}

// The block grows but does not shrink, and holds at least one hit. Growing may move the array,
// which makes pointers from earlier nextHits calls invalid. When realloc fails the old array stays
// in hits_ and is still freed by the destructor.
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

// Translates the list's level into the type code that prependRun hands to writeBlockListEntry.
// Levels other than field and document count as full postings and give 1.
int32_t QelPostingsNode::postType() const {
    switch (listLevel_) {
    case kQelLevelField: return 2;
    case kQelLevelDocument: return 3;
    default: return 1;
    }
}

// The default for leaves that cannot expose their middle entries: success with length 0 and a null
// start, so callers have to test the length and not just the returned message.
VekMsg* QelPostingsNode::middleBytes(int32_t* length, const uint8_t** start) {
    if (length) *length = 0;
    if (start) *start = nullptr;
    return nullptr;
}

// Returning 0 with the status untouched tells the caller that this leaf took none of the new hits,
// which is a refusal and not an error.
int32_t QelPostingsNode::prependAll(int32_t, const uint8_t*, const QelHit&, int32_t, uint8_t*,
                                    int32_t* entryLength, int32_t, VekMsg**) {
    if (entryLength) *entryLength = 0;
    return 0;
}

// Success with an entry length of 0 means that nothing was moved and the caller still holds all
// its new hits.
VekMsg* QelPostingsNode::prependPart(int32_t*, const uint8_t*, QelHit*, int32_t*, uint8_t*,
                                     int32_t* entryLength, int32_t*, int32_t) {
    if (entryLength) *entryLength = 0;
    return nullptr;
}

VekMsg* QelPostingsNode::dumpChain(const char*) { return nullptr; }

bool QelPostingsNode::fieldAllowed(const QelHit& h) const { return !fields_ || fields_->test(h.field); }

// List order has documents descending but fields and positions ascending: document 9 comes before
// document 7, and inside document 7 field 1 comes before field 2. Coarser levels stop comparing
// early, so two hits that differ merely in position are equal at field level. When neither of two
// hits precedes the other, they are the same place for this list.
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
    // The leaf keeps its own copy of the entry, so the caller's buffer may change or go away
    // afterwards. The copy is cut at the size of copy_, and middleBytes reports an entry that
    // would start beyond the cut as malformed.
    copyLength_ = header.consumed;
    if (copyLength_ > static_cast<int32_t>(sizeof copy_)) copyLength_ = sizeof copy_;
    std::memcpy(copy_, bytes, static_cast<size_t>(copyLength_));
}

// middleBytes zeroes the length before it decodes, so a malformed list yields 0 here and its
// message is dropped.
int32_t QelInlinePostingsNode::middleLength() const {
    int32_t length = 0;
    const uint8_t* start = nullptr;
    vkIgnore(const_cast<QelInlinePostingsNode*>(this)->middleBytes(&length, &start));
    return length;
}

// Gives the stored entries between the first and the last hit, as a pointer into the leaf's own
// copy that lasts as long as the leaf. A list of fewer than three hits has none, which is success
// with length 0.
VekMsg* QelInlinePostingsNode::middleBytes(int32_t* length, const uint8_t** start) {
    if (length) *length = 0;
    if (start) *start = nullptr;
    if (count_ < 3) return nullptr;
    // From the entry after the first hit to the last entry's start: the
    // last entry is found by decoding.
    QelHit prev = header_.first, h;
    // Entry lengths vary and each entry is decoded relative to the hit before it, so the last
    // entry's start is found by decoding from the front. With four hits, entriesStart 5 and
    // entries of 3, 2 and 4 bytes, the starts are 5, 8 and 10, so the middle is 10 - 5 = 5 bytes
    // long.
    int32_t at = header_.entriesStart;
    int32_t lastStart = at;
    for (int32_t i = 1; i < count_; ++i) {
        int32_t marker = 0;
        lastStart = at;
        int32_t n = at < copyLength_ ? decodeEntry(copy_ + at, static_cast<size_t>(copyLength_ - at),
                                                   header_.level, prev, &h, &marker)
                                     : 0;
        // Running out of copied bytes gives n = 0 and ends here too. A marker is not a hit, so one
        // found among the counted entries means the count and the bytes disagree.
        if (n <= 0 || marker) return malformed("7");
        at += n;
        prev = h;
    }
    if (length) *length = lastStart - header_.entriesStart;
    if (start) *start = copy_ + header_.entriesStart;
    return nullptr;
}

// An inline list has no extent, so no extent figures are added. The small-entry flag set here is
// put back to 0 by a page leaf once it has counted its children.
VekMsg* QelInlinePostingsNode::addStatistics(QelDictionaryStats& stats) {
    ++stats.smalls;
    stats.postings += count_;
    stats.currentEntryIsSmall = 1;
    return nullptr;
}

// Delivers the whole list in a single block on the first call, whatever count the caller asked
// for, and reports the end from then on. The target thus matters on the first call alone.
const QelHit* QelInlinePostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    if (!firstCall_) {
        if (count) *count = 0;
        return nullptr;
    }
    // Cleared before anything can fail, so a failed decode is not tried again and the next call
    // reports the end.
    firstCall_ = false;
    QelHit* out = block(count_, status);
    if (!out) return nullptr;
    if (VekMsg* m = decodeInlineHits(header_, copy_, static_cast<size_t>(copyLength_), out)) {
        if (status) *status = m;
        return nullptr;
    }
    // Hits are filtered in place: kept is at most i, so a write cannot overtake the hits still to
    // be read. With five hits, a target after the first two and a field set that excludes the
    // fourth, hits three and five end up in out[0] and out[1].
    int32_t kept = 0;
    bool skipping = target != nullptr;
    for (int32_t i = 0; i < count_; ++i) {
        QelHit h = out[i];
        if (skipping) {
            // The list is ordered, so once one hit is at or after the target the rest are too and
            // the comparison stops. The field test comes afterwards, so a hit of an excluded field
            // may still end the skipping.
            if (precedes(h, *target)) continue;
            skipping = false;
        }
        if (!fieldAllowed(h)) continue;
        h.score = 1;
        h.extra = 0;
        out[kept++] = h;
    }
    // A null block without a status can also mean that the target or the field set removed each
    // hit. A page leaf takes that as the cue to open its next sub-list.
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
    std::free(whole_);
    // Leaves that merely read the list leave releaseExtent_ unset. Once it is set, the extent goes
    // back to the store with the leaf, so no stored entry may refer to it after that.
    if (releaseExtent_ && store_) {
        QelPageExtent e = extentOf(header_);
        // The list is being replaced; a failed release leaves a lost extent,
        // which the destructor has no way to report.
        vkIgnore(store_->release(e));
    }
}

// Dropping both buffers forces a fresh read: a null chunk_ makes loadChunk start again at
// blockStart, and a null whole_ makes middleBytes read the extent anew. fileAt_ needs no reset
// because loadChunk sets it whenever it allocates a chunk.
void QelBlockPostingsNode::freeChunk() {
    std::free(chunk_);
    chunk_ = nullptr;
    chunkCapacity_ = chunkFill_ = readAt_ = 0;
    std::free(whole_);
    whole_ = nullptr;
}

// Ends the leaf by marking each hit as consumed. hits_ is kept, so a block already handed out
// stays readable until the leaf is destroyed.
void QelBlockPostingsNode::release() {
    freeChunk();
    consumed_ = count_;
    firstCall_ = false;
}

// Reads the whole extent once and keeps it in whole_ for later calls. The middle entries fill the
// extent from blockStart to its end: with blockLength 1000 and blockStart 300 the result is 700
// bytes at offset 300. The pointer is valid until freeChunk runs, which prepending also does.
VekMsg* QelBlockPostingsNode::middleBytes(int32_t* length, const uint8_t** start) {
    if (length) *length = 0;
    if (start) *start = nullptr;
    const int32_t l = header_.blockLength;
    const int32_t b = header_.blockStart;
    if (!whole_) {
        if (!store_) return malformed("3");
        whole_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(l > 0 ? l : 1)));
        if (!whole_) return noMemory();
        if (l > 0) {
            if (VekMsg* m = store_->read(extentOf(header_), 0, whole_, l)) {
                // whole_ has to go back to null, or the next call would take the unread buffer for
                // a good copy.
                std::free(whole_);
                whole_ = nullptr;
                return m;
            }
        }
    }
    if (length) *length = l - b;
    if (start) *start = whole_ + b;
    return nullptr;
}

// The bytes in front of blockStart hold no entries and are reported as the extent's unused part.
VekMsg* QelBlockPostingsNode::addStatistics(QelDictionaryStats& stats) {
    ++stats.mediums;
    stats.postings += count_;
    stats.addExtent(header_.blockLength, header_.blockStart);
    return nullptr;
}

// Extends the list to the front, inside the free bytes before blockStart. The new first hit goes
// into the stored entry, its followers go into the extent as the run, and the link entry encodes
// the old first hit relative to the last new one, so that the old middle entries still decode
// after it. The last hit does not change.
VekMsg* QelBlockPostingsNode::prependRun(const uint8_t* run, int32_t runLength, const uint8_t* link,
                                         int32_t linkLength, const QelHit& newFirst, int32_t added,
                                         uint8_t* entryOut, int32_t* entryLength, int32_t threshold) {
    const int32_t b = header_.blockStart;
    // With blockStart 300, a run of 40 bytes and a link of 6, the list now starts at 254: the run
    // fills 254 to 293 and the link 294 to 299, directly before the old entries.
    const int32_t newStart = b - runLength - linkLength;
    // The sum is made in 64 bits so that a total beyond the int32 range is noticed before it is
    // narrowed. At least one byte has to stay free at the front of the extent.
    const int64_t count = static_cast<int64_t>(count_) + added;
    if (newStart < 1 || count > 2147483647) return malformed("3");
    QelPageExtent e = extentOf(header_);
    QelHit first = newFirst;
    first.score = 1;
    first.extra = 0;
    // The entry first: should the extent write fail, the stored entry still
    // stands for the old list (the bytes before B are not part of it).
    int32_t n = writeBlockListEntry(entryOut, static_cast<int32_t>(count), first, last_,
                                    header_.blockLength - newStart, e, threshold, postType());
    if (!n) return malformed("3");
    if (runLength > 0) {
        if (VekMsg* m = store_->write(e, newStart, run, runLength)) return m;
    }
    if (VekMsg* m = store_->write(e, newStart + runLength, link, linkLength)) return m;
    // Set after both writes have succeeded. Both callers zero it beforehand, so a failed write
    // leaves a length of 0.
    if (entryLength) *entryLength = n;
    // The leaf now stands for the extended list, read from its start.
    freeChunk();
    count_ = static_cast<int32_t>(count);
    first_ = first;
    header_.count = count_;
    header_.first = first;
    header_.blockStart = newStart;
    firstCall_ = true;
    consumed_ = 0;
    return nullptr;
}

// Takes in all the new hits or none. A result of 1 means the list now includes them and entryOut
// holds its new entry. A result of 0 without a status means there was no store, no input or no
// room, and the caller still has to place the hits. newCount and lastNew have to match newBytes,
// because only the first hit is decoded here and the rest is copied as it stands.
int32_t QelBlockPostingsNode::prependAll(int32_t newLength, const uint8_t* newBytes,
                                         const QelHit& lastNew, int32_t newCount, uint8_t* entryOut,
                                         int32_t* entryLength, int32_t threshold, VekMsg** status) {
    if (entryLength) *entryLength = 0;
    if (!store_ || !newBytes || newLength <= 0 || newCount < 1) return 0;
    QelHit newFirst;
    int32_t marker = 0;
    const int32_t firstLength =
        decodeFirstHit(newBytes, static_cast<size_t>(newLength), listLevel_, &newFirst, &marker);
    if (!firstLength || marker) {
        if (status) *status = malformed("7");
        return 0;
    }
    // The new hits must all come before the stored ones, or the linking
    // entry would not decode back to the old first hit.
    uint8_t link[kQelMaxEntryLength];
    const int32_t linkLength =
        precedes(lastNew, first_) ? encodeEntry(link, listLevel_, lastNew, first_) : 0;
    if (linkLength <= 0) {
        if (status) *status = VekError(kQelPostingsSubListOrder, nullptr);
        return 0;
    }
    // The first new hit is left out of the run because it is stored in the entry and not in the
    // extent.
    const int32_t runLength = newLength - firstLength;
    // At least one byte has to stay free: with blockStart 50, a run of 43 and a link of 6 fit and
    // give a new start of 1, while a run of 44 is turned down.
    if (static_cast<int64_t>(runLength) + linkLength >= header_.blockStart) return 0;
    if (VekMsg* m = prependRun(newBytes + firstLength, runLength, link, linkLength, newFirst, newCount,
                               entryOut, entryLength, threshold)) {
        if (status) *status = m;
        return 0;
    }
    return 1;
}

// Moves as many of the last new hits as fit in front of the stored list and leaves the rest with
// the caller, whose length, count and last hit then describe the shortened remainder. An entry
// length of 0 on success means nothing was moved and those values are unchanged.
VekMsg* QelBlockPostingsNode::prependPart(int32_t* length, const uint8_t* bytes, QelHit* lastHit,
                                          int32_t* count, uint8_t* entryOut, int32_t* entryLength,
                                          int32_t* lastEntryLength, int32_t threshold) {
    if (entryLength) *entryLength = 0;
    const int32_t b = header_.blockStart;
    // Two new hits are the minimum, since one has to stay with the caller and one has to move.
    if (b <= 1 || !store_ || !length || !bytes || !lastHit || !count || *count < 2 || *length <= 0)
        return nullptr;
    const int32_t total = *length;
    const int32_t n = *count;
    uint8_t link[kQelMaxEntryLength];
    const int32_t linkLength =
        precedes(*lastHit, first_) ? encodeEntry(link, listLevel_, *lastHit, first_) : 0;
    if (linkLength <= 0) return VekError(kQelPostingsSubListOrder, nullptr);

    QelHit h;
    int32_t marker = 0;
    int32_t at = decodeFirstHit(bytes, static_cast<size_t>(total), listLevel_, &h, &marker);
    if (!at || marker) return malformed("7");
    // Walk the entries: the run starting at hit k keeps the entries after
    // it; the first k whose run fits in front of B gives the longest run.
    // The whole list is decoded, so nothing malformed reaches the extent.
    QelHit previous = h;       // hit k - 1
    int32_t previousLength = 0;  // its entry's length (0 for the first hit)
    int32_t found = 0, cutLength = 0, cutLastLength = 0, runAt = 0;
    QelHit runFirst, cutLast;
    // Starting at hit 2 leaves at least the first with the caller. Take five hits, a first of 6
    // bytes, four entries of 4, a link of 4 and blockStart 13: total is 22. For k = 2 the run
    // needs 12 + 4 = 16, too much; for k = 3 it needs 8 + 4 = 12, which fits. So found is 3,
    // cutLength 10 and runAt 14.
    for (int32_t k = 2; k <= n; ++k) {
        QelHit next;
        int32_t e = at < total ? decodeEntry(bytes + at, static_cast<size_t>(total - at), listLevel_,
                                             previous, &next, &marker)
                               : 0;
        if (e <= 0 || marker) return malformed("7");
        if (!found && static_cast<int64_t>(total - (at + e)) + linkLength < b) {
            found = k;
            cutLength = at;
            cutLast = previous;
            cutLastLength = previousLength;
            runFirst = next;
            runAt = at + e;
        }
        at += e;
        previous = next;
        previousLength = e;
    }
    // Bytes left over after n hits mean that count and length disagree. This is tested before
    // prependRun, while neither the extent nor the caller's values have been touched.
    if (at != total) return malformed("7");
    if (!found) return nullptr;
    // Hits found to n move, both included: with n = 5 and found = 3 three hits move and two
    // remain.
    const int32_t kept = n - found + 1;
    if (VekMsg* m = prependRun(bytes + runAt, total - runAt, link, linkLength, runFirst, kept, entryOut,
                               entryLength, threshold))
        return m;
    *length = cutLength;
    *count = found - 1;
    // The caller's values change after prependRun has succeeded, so a failure leaves the new list
    // described as it was.
    cutLast.score = 1;
    cutLast.extra = 0;
    *lastHit = cutLast;
    // This is 0 when the remaining list is down to its first hit, which has no entry relative to
    // an earlier one.
    if (lastEntryLength) *lastEntryLength = cutLastLength;
    return nullptr;
}

// Appends to hits_ without a bounds check, so the caller has to make sure that kept is below the
// block's capacity.
void QelBlockPostingsNode::emit(const QelHit& h, int32_t* kept) {
    if (!fieldAllowed(h)) return;
    QelHit& o = hits_[(*kept)++];
    o = h;
    o.score = 1;
    o.extra = 0;
}

// Brings more of the extent into the chunk: the unread tail moves to the front, so an entry cut by
// the old chunk's end becomes whole, and the rest of the chunk is filled from fileAt_. On return
// readAt_ is at the next entry to decode.
VekMsg* QelBlockPostingsNode::loadChunk() {
    const int32_t length = header_.blockLength;
    const int32_t b = header_.blockStart;
    if (!chunk_) {
        // The chunk follows the context's block size, but is at least 1000 bytes and at most the
        // extent, with 64 as the lowest size of all. A 5000-byte extent with block size 400 gets
        // 1000 bytes, with block size 8000 it gets 5000, and a 30-byte extent gets 64.
        int32_t size = length;
        int32_t bound = context_ ? context_->blockSize() : length;
        if (bound < length) size = bound < 1000 ? 1000 : bound;
        if (size > length) size = length;
        if (size < 64) size = 64;
        chunk_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
        if (!chunk_) return noMemory();
        chunkCapacity_ = size;
        uint32_t bs = store_ ? store_->blockSize() : 0;
        // Rounds down so that the first read begins on a store block. With store blocks of 4096
        // and blockStart 5000 it begins at 4096, with 904 bytes to skip. A chunk of 4000 accepts
        // that, but for one of 1000 it is more than half, so reading begins at 5000 itself.
        fileAt_ = bs ? b - b % static_cast<int32_t>(bs) : b;
        // A chunk smaller than a store block starts at B itself, so that
        // the bytes before B never crowd out the entries.
        if (b - fileAt_ > chunkCapacity_ / 2) fileAt_ = b;
        chunkFill_ = 0;
        readAt_ = 0;
    }
    // Tested at each refill, so that a long list can be stopped between chunks. The leaf is ended
    // first, and later calls report the end of the list.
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
    // With nothing left to read, or no room to read into, an unread tail is still enough to go on
    // with. Without one the decoder could make no progress, so that is an error.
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
        // charged_ makes the first argument 1 for the leaf's first chunk and 0 for those after it,
        // while the bytes are charged with each read.
        context_->consumeBudget(charged_ ? 0 : 1, static_cast<int32_t>(want));
        charged_ = true;
    }
    return nullptr;
}

// Returns the next block of hits in list order. The first and last hits come from the header, and
// the count - 2 between them are decoded from the extent. consumed_ counts hits passed, whether or
// not they were kept, and prev_ is the hit the next entry is relative to, so decoding resumes
// where the last call stopped. Each call reuses hits_ and overwrites the block returned before.
const QelHit* QelBlockPostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    int32_t kept = 0;
    if (consumed_ >= count_) {
        if (count) *count = 0;
        return nullptr;
    }
    if (firstCall_) {
        // The block size is settled on the first call and later values of count are ignored. A
        // caller asking for 500 hits from a list of 12 gets a block of 12.
        int32_t n = count && *count > 0 ? *count : (context_ ? context_->defaultBlockSize() : 1000);
        // The list never hands out more than its hits: a short list gets a
        // block of its own size.
        if (n > count_) n = count_;
        if (!block(n, status)) return nullptr;
        firstCall_ = false;
        // The first stored entry is relative to the header's first hit. With consumed_ at 1, a
        // list of a single hit skips the loop below and is not handed out a second time as its own
        // last hit.
        prev_ = first_;
        consumed_ = 1;
        if (!target || !precedes(first_, *target)) {
            emit(first_, &kept);
            // Once a hit at or after the target is reached, the ones behind it qualify as well, so
            // the target is dropped to save the comparisons.
            target = nullptr;
        }
    }
    const int32_t room = capacity_;
    if (target) {
        // The last hit is known from the header, so a target beyond it ends the list without
        // reading the extent.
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
        // The last hit has no entry in the extent. It comes from the header once the others have
        // been passed, and it also ends the list.
        if (consumed_ + 1 == count_) {
            ++consumed_;
            if (!target || !precedes(last_, *target)) emit(last_, &kept);
            break;
        }
        // Refilling while less than the longest entry plus four bytes is unread keeps an entry
        // from being cut at the chunk's end. Once the extent has been read to its end, the
        // remaining bytes are decoded as they are.
        if (!chunk_ || (chunkFill_ - readAt_ < kQelMaxEntryLength + 4 &&
                        fileAt_ < header_.blockLength)) {
            if (VekMsg* m = loadChunk()) {
                if (status) *status = m;
                return nullptr;
            }
        }
        // The middle entries in this chunk, decoded with the state in
        // locals: up to the block's room, the hit before the last, or the
        // point where the chunk must be refilled.
        const uint8_t* const bytes = chunk_;
        const int32_t fill = chunkFill_;
        const bool more = fileAt_ < header_.blockLength;
        const int32_t level = header_.level;
        const int32_t middleEnd = count_ - 1;
        int32_t at = readAt_;
        int32_t consumed = consumed_;
        QelHit h = prev_;
        bool bad = false;
        // This branch and the general one below have to agree on skipping, field filtering and the
        // hit they store, so a change to one belongs in the other too.
        if (level == kQelLevelFull && listLevel_ == kQelLevelFull) {
            // The full code, with the hit and the target in locals.
            uint32_t document = static_cast<uint32_t>(h.document), field = static_cast<uint32_t>(h.field);
            uint32_t occurrence = static_cast<uint32_t>(h.count), position = static_cast<uint32_t>(h.position);
            const bool seeking = target != nullptr;
            const int32_t tDocument = seeking ? target->document : 0;
            const int32_t tField = seeking ? target->field : 0;
            const int32_t tPosition = seeking ? target->position : 0;
            bool passing = seeking;
            const QelFieldSet* const fields = fields_;
            QelHit* const out = hits_;
            int32_t k = kept;
            // middleEnd leaves out the last hit: with 10 hits consumed runs from 1 to 9, so eight
            // entries are decoded and the tenth hit is taken from the header.
            while (k < room && consumed < middleEnd) {
                const int32_t left = fill - at;
                if (more && left < kQelMaxEntryLength + 4) break;
                int32_t marker = 0;
                // An entry is at most kQelMaxEntryLength bytes: with that
                // many left its numbers need no check against the chunk's end.
                const int32_t n = left >= kQelMaxEntryLength
                                      ? qelpostings_detail::decodeFullEntry<true>(
                                            bytes + at, static_cast<size_t>(left), &document, &field, &occurrence,
                                            &position, &marker)
                                      : decodeFullEntry(bytes + at, static_cast<size_t>(left), &document, &field,
                                                        &occurrence, &position, &marker);
                if (n <= 0 || marker) {
                    bad = true;
                    break;
                }
                at += n;
                ++consumed;
                const int32_t d = static_cast<int32_t>(document);
                const int32_t f = static_cast<int32_t>(field);
                const int32_t pos = static_cast<int32_t>(position);
                if (passing) {
                    // The same test as precedes at full level, written out on locals: a higher
                    // document comes first, then a lower field, then a lower position.
                    const bool before = d != tDocument ? d > tDocument : f != tField ? f < tField : pos < tPosition;
                    // A skipped hit still counts as consumed, and its numbers stay in the locals
                    // because the next entry is decoded relative to them.
                    if (before) continue;
                    passing = false;
                }
                if (!fields || fields->test(f)) {
                    QelHit& o = out[k++];
                    o.document = d;
                    o.score = 1;
                    o.field = f;
                    o.position = pos;
                    o.count = static_cast<int32_t>(occurrence);
                    o.spare = 0;
                    o.extra = 0;
                }
            }
            kept = k;
            // If the chunk ran out before the target was reached, the target stays set and the
            // next round goes on skipping.
            if (!passing) target = nullptr;
            // The running hit goes back into h, and from there into prev_, or the first entry of
            // the next chunk or call would decode against the wrong hit.
            h.document = static_cast<int32_t>(document);
            h.field = static_cast<int32_t>(field);
            h.count = static_cast<int32_t>(occurrence);
            h.position = static_cast<int32_t>(position);
        } else {
            while (kept < room && consumed < middleEnd && (!more || fill - at >= kQelMaxEntryLength + 4)) {
                int32_t marker = 0;
                // h serves as both the previous hit and the result, so it moves on with each
                // entry, including those skipped before the target.
                const int32_t n = decodeEntry(bytes + at, static_cast<size_t>(fill - at), level, h, &h, &marker);
                if (n <= 0 || marker) {
                    bad = true;
                    break;
                }
                at += n;
                ++consumed;
                if (target) {
                    if (precedes(h, *target)) continue;
                    target = nullptr;
                }
                if (!fields_ || fields_->test(h.field)) {
                    QelHit& o = hits_[kept++];
                    o.document = h.document;
                    o.score = 1;
                    o.field = h.field;
                    o.position = h.position;
                    o.count = h.count;
                    o.spare = 0;
                    o.extra = 0;
                }
            }
        }
        readAt_ = at;
        consumed_ = consumed;
        prev_ = h;
        // A malformed entry ends the leaf, and the hits gathered so far in this call are dropped
        // with it.
        if (bad) {
            if (status) *status = malformed("7");
            release();
            return nullptr;
        }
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
    std::free(buffer_);
}

// Blocks returned by nextHits belong to the current sub-leaf, so they may go away here or when the
// next sub-list is opened. With finished_ set the chain is not opened again.
void QelPagePostingsNode::release() {
    if (sub_) sub_->dropRef();
    sub_ = nullptr;
    std::free(buffer_);
    buffer_ = nullptr;
    chainCapacity_ = fill_ = 0;
    finished_ = true;
}

// guard_ is the furthest position at which the next sub-list may start and still be whole in the
// window. While more follows, that is kSubListRoom bytes before the window's end; at the end of
// the sub-lists or of the extent it is the window's end itself.
void QelPagePostingsNode::setGuard() {
    const int32_t end = windowAt_ + fill_;
    // Once the window reaches the end of the sub-lists every one of them is
    // whole in it; before that the next one must start early enough to fit.
    guard_ = end >= walker_.subListsEnd() && walker_.subListsEnd() > 0 ? end
             : end >= header_.blockLength                             ? end
                                                                      : end - kSubListRoom;
}

// Runs on the first nextHits call, so building a page leaf reads nothing. It loads the first
// window, starts the walker on it and opens the first sub-list.
VekMsg* QelPagePostingsNode::openChain() {
    if (!store_) return malformed("4");
    if (context_ && context_->checkInterrupt()) {
        release();
        return VekError(kQelInterrupted, nullptr);
    }
    const int32_t length = header_.blockLength;
    // At most the context's block size; never less than two sub-lists'
    // room, so that a whole sub-list always fits behind the guard.
    int32_t size = context_ ? context_->blockSize() : length;
    if (size < 2 * kSubListRoom) size = 2 * kSubListRoom;
    if (size > length) size = length;
    buffer_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
    if (!buffer_) return noMemory();
    chainCapacity_ = size;
    windowAt_ = 0;
    // From here on an error leaves buffer_ allocated. nextHits calls release on each failure,
    // which frees it.
    if (VekMsg* m = store_->read(extentOf(header_), 0, buffer_, size)) return m;
    fill_ = size;
    if (context_) context_->consumeBudget(1, size);
    if (VekMsg* m = walker_.start(header_, buffer_, static_cast<size_t>(fill_), threshold_)) return m;
    setGuard();
    bool done = false;
    if (VekMsg* m = nextSubList(&done)) return m;
    // A chain holds at least one sub-list.
    return done ? malformed("4") : nullptr;
}

// Slides the window forward to the walker's position. If a window of 8000 bytes at 0 has been
// walked to 7000, its last 1000 bytes move to the front, the window is then at 7000, and up to
// 7000 more bytes are read from offset 8000.
VekMsg* QelPagePostingsNode::readMore() {
    if (context_ && context_->checkInterrupt()) {
        release();
        return VekError(kQelInterrupted, nullptr);
    }
    const int32_t at = walker_.position();
    const int32_t tail = windowAt_ + fill_ - at;
    // A position outside the window means that the sub-list lengths do not add up with what was
    // read.
    if (tail < 0 || at < windowAt_) return malformed("4");
    if (tail > 0 && at > windowAt_)
        std::memmove(buffer_, buffer_ + (at - windowAt_), static_cast<size_t>(tail));
    windowAt_ = at;
    fill_ = tail;
    // Nothing past the last sub-list is read: the rest of the extent is
    // free room.
    int32_t want = walker_.subListsEnd() - (windowAt_ + fill_);
    if (want > chainCapacity_ - fill_) want = chainCapacity_ - fill_;
    if (want <= 0) return VekError(kQelPostingsChainOverflow, nullptr);
    if (VekMsg* m = store_->read(extentOf(header_), windowAt_ + fill_, buffer_ + fill_, want)) return m;
    fill_ += want;
    if (context_) context_->consumeBudget(0, want);
    // The buffer's address is unchanged but its first byte now stands for another offset, so the
    // walker has to hear of it before it takes its next step.
    walker_.setWindow(buffer_, windowAt_, static_cast<size_t>(fill_));
    setGuard();
    return nullptr;
}

// Replaces the current sub-leaf by one for the next sub-list, sliding the window first when that
// sub-list might not be whole in it. At the end of the chain done is set and sub_ stays null.
VekMsg* QelPagePostingsNode::nextSubList(bool* done) {
    if (sub_) sub_->dropRef();
    sub_ = nullptr;
    if (walker_.position() > guard_ && walker_.position() < walker_.subListsEnd()) {
        if (VekMsg* m = readMore()) return m;
    }
    QelListHeader sub;
    int32_t at = 0;
    if (VekMsg* m = walker_.next(&sub, &at, done)) return m;
    if (*done) return nullptr;
    QelPostingsNode* leaf = nullptr;
    // Chains do not nest: a sub-list is inline or block, and any other form is an error.
    if (sub.form == kQelFormInline)
        leaf = new (std::nothrow) QelInlinePostingsNode(context_, sub, walker_.bytesAt(at));
    else if (sub.form == kQelFormBlock)
        leaf = new (std::nothrow) QelBlockPostingsNode(context_, sub, store_);
    else
        return VekErrorArgs(kQelPostingsSubListOrder, {"0"});
    if (!leaf) return noMemory();
    // The page leaf filters nothing itself. Its field set takes effect through the sub-leaves,
    // each of which gets it before its first hit is read.
    leaf->attach(fields_);
    sub_ = leaf;
    return nullptr;
}

// Reads the extent into a buffer of its own that the caller has to free, so statistics and dumps
// leave the window and walker of a leaf in use undisturbed. On failure out stays null.
VekMsg* QelPagePostingsNode::readWhole(uint8_t** out) {
    *out = nullptr;
    if (!store_) return malformed("4");
    const int32_t length = header_.blockLength;
    auto* whole = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(length > 0 ? length : 1)));
    if (!whole) return VekError(kQelPostingsNoMemory, nullptr);
    if (VekMsg* m = store_->read(extentOf(header_), 0, whole, length)) {
        std::free(whole);
        return m;
    }
    *out = whole;
    return nullptr;
}

// Counts the chain's extent here and leaves the hits to the sub-lists: each is opened as a
// temporary leaf that adds its own figures. Adding count_ here as well would count the hits twice.
// An error part-way leaves the figures added so far in place.
VekMsg* QelPagePostingsNode::addStatistics(QelDictionaryStats& stats) {
    ++stats.larges;
    uint8_t* whole = nullptr;
    if (VekMsg* m = readWhole(&whole)) return m;
    QelSubListWalker walker;
    VekMsg* m = walker.start(header_, whole, static_cast<size_t>(header_.blockLength), threshold_);
    if (!m) {
        const int32_t length = header_.blockLength;
        // What neither the chain's head nor the sub-lists use: an extent of 4096 with the
        // sub-lists starting at 20 and taking 3000 bytes has 1076 to spare.
        const int32_t waste = length - walker.subListsStart() - walker.subListBytes();
        stats.addExtent(length, waste);
        const int32_t k = walker.subListCount();
        stats.largeChildren += k;
        // The last slot gathers the long chains: 98 sub-lists count in slot 98, and 99 or 250 both
        // count in slot 99.
        ++stats.largesByChildCount[k < 99 ? k : 99];
        for (;;) {
            QelListHeader sub;
            int32_t at = 0;
            bool done = false;
            if ((m = walker.next(&sub, &at, &done)) || done) break;
            QelPostingsHeader h;
            h.makeNode = true;
            m = decodeHitList(context_, whole + at, static_cast<size_t>(sub.consumed), threshold_,
                              store_, h);
            if (!m && !h.leaf) m = noMemory();
            if (m) break;
            m = h.leaf->addStatistics(stats);
            h.leaf->dropRef();
            if (m) break;
        }
    }
    // Inline children have set the flag to 1, but the entry as a whole is a chain, so it is
    // cleared after the loop.
    stats.currentEntryIsSmall = 0;
    std::free(whole);
    return m;
}

// Prints one line for the chain, with its hit count, extent length, bytes in use and number of
// sub-lists, and then one line per sub-list with its count, lengths, and first and last hit.
VekMsg* QelPagePostingsNode::dumpChain(const char* text) {
    uint8_t* whole = nullptr;
    if (VekMsg* m = readWhole(&whole)) return m;
    QelSubListWalker walker;
    VekMsg* m = walker.start(header_, whole, static_cast<size_t>(header_.blockLength), threshold_);
    if (!m) {
        sMessage(1L, "%s (%d)\t%ld\t%ld\t%ld\n", text ? text : "", static_cast<int>(count_),
                 static_cast<long>(header_.blockLength),
                 static_cast<long>(walker.subListsStart() + walker.subListBytes()),
                 static_cast<long>(walker.subListCount()));
        for (;;) {
            QelListHeader sub;
            bool done = false;
            if ((m = walker.next(&sub, nullptr, &done)) || done) break;
            sMessage(1L, "\t%6ld%6ld%6ld\t(%ld,%ld,%ld)\t(%ld,%ld,%ld)\n", static_cast<long>(sub.count),
                     static_cast<long>(sub.blockLength), static_cast<long>(sub.blockStart),
                     static_cast<long>(sub.first.document), static_cast<long>(sub.first.field),
                     static_cast<long>(sub.first.position), static_cast<long>(sub.last.document),
                     static_cast<long>(sub.last.field), static_cast<long>(sub.last.position));
        }
    }
    std::free(whole);
    return m;
}

// Passes on blocks from the current sub-leaf and opens the next sub-list when one yields nothing.
// The target goes to each sub-leaf in turn, so a block sub-list that lies wholly before it is
// passed over without reading its extent.
const QelHit* QelPagePostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    auto none = [&]() -> const QelHit* {
        if (count) *count = 0;
        return nullptr;
    };
    if (finished_) return none();
    // The header's last hit decides this before the chain is opened, so a target beyond the list
    // costs no read.
    if (target && precedes(last_, *target)) {
        release();
        return none();
    }
    if (!buffer_) {
        if (VekMsg* m = openChain()) {
            if (status) *status = m;
            release();
            return none();
        }
    }
    // Kept apart from n, because a sub-leaf overwrites n and the next one has to be asked for the
    // caller's original size.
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
        // An empty block does not mean the chain has ended: the sub-list may be used up, lie
        // before the target or have had its hits filtered out.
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
    // The hit is handed out once, on the first call. Neither the target nor the wished block size
    // plays a part.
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
    // Null bytes stand for an empty list: success, no sub-lists and no leaf. Callers therefore
    // have to test the leaf as well as the message.
    if (!bytes) {
        out.subListCount = 0;
        return nullptr;
    }
    if (VekMsg* m = decodeListHeader(bytes, avail, threshold, &out.list)) return m;
    out.subListCount = 1;
    // Without makeNode just the header is decoded. With it, the caller receives the leaf together
    // with a reference that it has to drop.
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
    // Without an inverted file the threshold is 0 and there is no store. A block or page leaf can
    // still be built then, but reports a malformed list when it has to read its extent.
    QelInvertedFile* inv = context ? context->invertedFile() : nullptr;
    QelPostingsHeader h;
    h.makeNode = true;
    VekMsg* m = decodeHitList(context, entry, avail, inv ? inv->outOfLineThreshold() : 0,
                              inv ? inv->pageStore() : nullptr, h);
    if (status) *status = m;
    if (length) *length = m ? 0 : h.list.consumed;
    // Null with a null status means there was no entry, not a failure. length receives the bytes
    // the entry takes, or 0 on error.
    return m ? nullptr : h.leaf;
}

VekMsg* loadTermPostings(QelSearchContext*, const uint8_t* entry, size_t avail, int32_t threshold,
                         QelPageManager* store, uint8_t* buffer, int32_t capacity,
                         int32_t* headerLength, int32_t* dataLength, int32_t* subListCount) {
    constexpr int32_t kListAt = 10;   // room for the head of a chain in front
    constexpr int32_t kExtentAt = 8;
    // headerLength is where the data starts in the buffer. An inline or block list is copied to
    // offset 10 as its entry alone, so a block list's extent stays in use. A chain is read to
    // offset 8: if its sub-lists start at 20 in the extent, the data starts at 28.
    if (headerLength) *headerLength = kListAt;
    if (dataLength) *dataLength = 0;
    if (subListCount) *subListCount = 0;
    if (!entry) return nullptr;
    QelListHeader h;
    if (VekMsg* m = decodeListHeader(entry, avail, threshold, &h)) return m;
    if (h.form != kQelFormPage) {
        if (!buffer || capacity - kListAt < h.consumed) return VekError(kQelPostingsChainOverflow, nullptr);
        std::memcpy(buffer + kListAt, entry, static_cast<size_t>(h.consumed));
        if (dataLength) *dataLength = h.consumed;
        if (subListCount) *subListCount = 1;
        return nullptr;
    }
    if (!store) return malformed("4");
    if (!buffer || capacity - kExtentAt < h.blockLength) return VekError(kQelPostingsChainOverflow, nullptr);
    QelPageExtent e = extentOf(h);
    if (VekMsg* m = store->read(e, 0, buffer + kExtentAt, h.blockLength)) return m;
    // The head and every sub-list header are checked before the extent is
    // given up: a chain that cannot be walked is left where it is.
    QelSubListWalker walker;
    if (VekMsg* m = walker.start(h, buffer + kExtentAt, static_cast<size_t>(h.blockLength), threshold))
        return m;
    for (;;) {
        QelListHeader sub;
        bool done = false;
        if (VekMsg* m = walker.next(&sub, nullptr, &done)) return m;
        if (done) break;
    }
    // From here on the buffer holds the chain's one copy, and the caller has to store it again.
    // The lengths are set afterwards, so a failed release still reports a data length of 0.
    if (VekMsg* m = store->release(e)) return m;
    if (headerLength) *headerLength = kExtentAt + walker.subListsStart();
    if (dataLength) *dataLength = walker.subListBytes();
    if (subListCount) *subListCount = walker.subListCount();
    return nullptr;
}

QelQueryNode* QelInvertedFile::currentPostings(QelSearchContext* ctx, VekMsg** status) {
    if (status) *status = nullptr;
    // A term without data is an empty result and not an error: null with a null status.
    if (dataLength_ == 0) return nullptr;
    return readTermPostings(ctx, data_, dataLength_, nullptr, status);
}

VekMsg* QelInvertedFile::printCurrentPostings(QelSearchContext* ctx, QelPostingsReader& reader) {
    // Reaching the end is not treated as a failure here. Other cursor errors are returned before
    // the reader is touched.
    if (cursorStatus_ && !isEndStatus(cursorStatus_)) return cursorStatus_;
    if (dataLength_ == 0) {
        // Detaching keeps the reader from going on with the list of an earlier term.
        reader.attach(nullptr);
        return nullptr;
    }
    return reader.setList(ctx, data_, dataLength_, nullptr);
}

// Returns 1 when the reader holds the field's list. A field without postings gives 0 with a null
// status, and the reader then keeps the list it had, so callers have to look at the result before
// reading on.
int32_t QelInvertedFile::printFieldPostings(QelSearchContext* ctx, uint16_t field,
                                            QelPostingsReader& reader, VekMsg** status) {
    VekMsg* m = nullptr;
    if (status) *status = nullptr;
    const uint8_t* list = findFieldPostings(field, &m);
    if (list && !m) m = reader.setList(ctx, list, dataLength_, nullptr);
    if (status) *status = m;
    return list && !m ? 1 : 0;
}

// ---- the reader ----

QelPostingsReader::~QelPostingsReader() { attach(nullptr); }

// Takes over the caller's reference without adding one, and drops the old leaf's. The cursor is
// reset too, since its pointers lead into the old leaf's block.
void QelPostingsReader::attach(QelPostingsNode* leaf) {
    if (leaf_) leaf_->dropRef();
    leaf_ = leaf;
    cursor_.reset(nullptr);
    started_ = false;
}

VekMsg* QelPostingsReader::setList(QelSearchContext* context, const uint8_t* bytes, size_t avail,
                                   int32_t* length) {
    VekMsg* m = nullptr;
    // The new list is decoded before the old one is let go, so on an error the reader still holds
    // its earlier list.
    QelPostingsNode* leaf = readTermPostings(context, bytes, avail, length, &m);
    if (m) return m;
    attach(leaf);
    return nullptr;
}

// Returns 0 with a hit, 1 at the end or without a list, and -1 on an error, with the message in
// status. The output values are written on 0 alone, and each of them may be null.
int32_t QelPostingsReader::nextHit(int32_t* document, int32_t* field, int32_t* position,
                                   int32_t* count, VekMsg** status) {
    if (!leaf_) return 1;
    VekMsg* m = nullptr;
    const QelHit* h = next(&m);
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

// Sorts by the extra word in descending order: with 5 in a and 9 in b the result is 1, so b goes
// first. Comparing instead of subtracting avoids overflow.
int32_t compareByExtraWord(const QelHit& a, const QelHit& b) {
    return b.extra > a.extra ? 1 : b.extra < a.extra ? -1 : 0;
}

// ---- the universal list as a table ----

const QelUniversalTable* QelInvertedFile::universalTable(QelSearchContext* ctx, const uint8_t* entry,
                                                         uint16_t length) {
    // Only a read transaction's committed state holds still.
    if (!entry || length == 0 || txnMode_ != 0 || !postings_ || postings_->nestingCount() < 1 ||
        postings_->transactionKind() != 0 || !postings_->header())
        return nullptr;
    const QelPageHeader& h = *postings_->header();
    // The kept table is reused while the committed state and the entry's bytes are the same. A
    // table marked unusable is kept as well, so an unsuitable list is not decoded again on each
    // call.
    if (QelUniversalTable* t = universal_.get()) {
        if (t->state_ == h.current && t->sequence_ == h.commitSequence() && t->time_ == h.commitTime &&
            t->entry_.size() == length && std::memcmp(t->entry_.data(), entry, length) == 0)
            return t->usable_ ? t : nullptr;
    }
    // Dropped before the rebuild, which also ends the life of the pointer returned earlier. If
    // reading fails below, nothing is kept and the next call tries again.
    universal_.reset();
    auto t = std::unique_ptr<QelUniversalTable>(new (std::nothrow) QelUniversalTable);
    if (!t) return nullptr;
    t->state_ = h.current;
    t->sequence_ = h.commitSequence();
    t->time_ = h.commitTime;
    t->entry_.assign(entry, entry + length);
    // A list that cannot be read (or a read interrupted) is left to the
    // walk, which fails where it reaches the fault, as it always did.
    QelPostingsHeader list;
    list.makeNode = true;
    if (VekMsg* m = decodeHitList(ctx, entry, length, threshold_, postings_, list)) {
        vkIgnore(m);
        return nullptr;
    }
    QelPostingsNode* const leaf = list.leaf;
    if (!leaf) return nullptr;
    // Documents run from the highest down: the first hit names the largest.
    // A list far sparser than its document numbers, or one whose table
    // would pass 32 MB of lengths, keeps being walked.
    constexpr int64_t kMostDocuments = int64_t{1} << 23;
    const int64_t highest = list.list.first.document;
    const int64_t count = list.list.count;
    // With 1000 hits the highest document may be 4 * 1000 + 65536 = 69536. The second limit is
    // 2^23 documents, which at four bytes each makes the 32 MB.
    bool usable = highest >= 0 && count > 0 && highest <= 4 * count + 65536 && highest < kMostDocuments;
    if (usable) {
        // assign throws when memory runs out. That is turned into an unusable table, so callers
        // fall back to walking the list.
        try {
            // Both arrays are indexed by document number, hence the + 1. With a highest document
            // of 130 there are 131 lengths and three 64-bit words, and document 130 is bit 2 of
            // word 2.
            t->lengths_.assign(static_cast<size_t>(highest) + 1, 0);
            t->present_.assign(static_cast<size_t>(highest / 64) + 1, 0);
        } catch (...) {
            usable = false;
        }
    }
    VekMsg* m = nullptr;
    if (usable) {
        // The cursor lives in this block so that it is gone before the leaf's reference is dropped
        // below.
        QelHitCursor cursor(leaf);
        int32_t previous = -1;
        for (const QelHit* hit = cursor.seek(&m, nullptr); hit && !m; hit = cursor.next(&m)) {
            // A walk seeks (document, 1, 0) and takes the first hit at or
            // after it: for entries of field 1 or above at positions of 0 or
            // more that is the document's first entry; for others the two
            // could differ, and the list is walked instead.
            if (hit->field < 1 || hit->position < 0 || hit->document < 0 || hit->document > highest) {
                usable = false;
                break;
            }
            // Hits of one document stand next to each other, so comparing with the previous one is
            // enough to keep just the first of each.
            if (hit->document == previous) continue;
            previous = hit->document;
            const size_t d = static_cast<size_t>(hit->document);
            // The bit is needed because a length of 0 is a valid position and could not be told
            // from a document that is absent.
            t->present_[d >> 6] |= uint64_t{1} << (d & 63);
            t->lengths_[d] = hit->position;
        }
    }
    leaf->dropRef();
    // A read error is neither reported nor remembered: the table is thrown away, and a later call
    // may succeed.
    if (m) {
        vkIgnore(m);
        return nullptr;
    }
    if (!usable) {
        // Assigning empty vectors gives the memory back, which clear() would not do, since the
        // unusable table stays around as a reminder.
        t->lengths_ = std::vector<int32_t>();
        t->present_ = std::vector<uint64_t>();
    }
    t->usable_ = usable;
    universal_ = std::move(t);
    return usable ? universal_.get() : nullptr;
}
