// The merge of new hits into a term's stored postings list, and the chain of
// sub-lists it walks.
#include "engine/mergestream.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/invertedfile.h"
#include "engine/searchcontext.h"
#include "qel/vekstring.h"
#include "storage/pagemanager.h"

namespace {

[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

VekString dec(long v) { return decimal(v); }

// Only meaningful for a header of block form, where the hits sit in an extent of their own;
// releaseBlock checks the form before calling this.
QelPageExtent extentOf(const QelListHeader& h) {
    QelPageExtent e;
    e.offset = h.extentOffset;
    e.size = static_cast<uint32_t>(h.blockLength);
    return e;
}

}  // namespace

// Carves n bytes off the shared area, starting at an offset rounded up to a multiple of 8. With
// used 13 the piece starts at 16; in an area of 100 bytes a request for 84 then succeeds and one
// for 85 gives null. A refused request leaves used as it was, so a smaller one may still succeed.
uint8_t* QelWorkArea::take(int32_t n) {
    if (!base || n < 0) return nullptr;
    int32_t at = (used + 7) & ~7;
    if (at < used || at > size || size - at < n) return nullptr;
    used = at + n;
    return base + at;
}

// ---- the chain ----

QelPostingsChain::QelPostingsChain(QelSearchContext* context, QelPageManager* store,
                                   int32_t threshold, int32_t postType)
    : context_(context), store_(store), threshold_(threshold), postType_(postType) {}

QelPostingsChain::~QelPostingsChain() { clear(); }

// Adopts a buffer the chain does not own; clear and the destructor leave it alone. The first
// headerLength bytes stay free in front of the data because store later writes the page head
// there, directly before the first sub-list.
void QelPostingsChain::setup(uint8_t* buffer, int32_t capacity, int32_t headerLength,
                             int32_t dataLength, int32_t subListCount) {
    delete leaf_;
    leaf_ = nullptr;
    buffer_ = buffer;
    bufferEnd_ = capacity;
    dataStart_ = read_ = headerLength;
    dataEnd_ = headerLength + dataLength;
    currentLength_ = 0;
    subLists_ = subListCount;
    active_ = buffer != nullptr;
}

// Replaces the chain's content with the term's stored sub-lists and opens the first one. A missing
// or empty entry is passed on as null with length 0.
VekMsg* QelPostingsChain::load(const uint8_t* entry, int32_t entryLength) {
    if (!active_) return noMemory();
    int32_t header = kHeadRoom, length = 0, count = 0;
    if (VekMsg* m = loadTermPostings(context_, entry && entryLength > 0 ? entry : nullptr,
                                     static_cast<size_t>(entryLength > 0 ? entryLength : 0), threshold_,
                                     store_, buffer_, bufferEnd_, &header, &length, &count))
        return m;
    // store copies its head into the bytes before dataStart_, so data starting any earlier would
    // make that copy run off the front of the buffer.
    if (header < kHeadRoom) return VekErrorArgs(kQelPostingsMalformed, {"4"});
    dataStart_ = read_ = header;
    dataEnd_ = header + length;
    subLists_ = count;
    return open();
}

// Decodes the sub-list at read_ into leaf_ and header_. At the end of the data it succeeds with
// leaf_ null, which is how callers recognise the end of the chain. On a decoding error leaf_ is
// null as well and currentLength_ is 0, so only the returned message tells the two apart.
VekMsg* QelPostingsChain::open() {
    delete leaf_;
    leaf_ = nullptr;
    currentLength_ = 0;
    header_ = QelListHeader();
    if (read_ >= dataEnd_) return nullptr;
    QelPostingsHeader h;
    h.makeNode = true;
    VekMsg* m = decodeHitList(context_, buffer_ + read_, static_cast<size_t>(dataEnd_ - read_),
                              threshold_, store_, h);
    // Page form describes a whole chain kept in an extent, so it may not turn up again as a member
    // of a chain.
    if (!m && h.list.form == kQelFormPage) {
        delete h.leaf;
        h.leaf = nullptr;
        m = VekErrorArgs(kQelPostingsMalformed, {"4"});
    }
    if (!m && !h.leaf) m = noMemory();
    if (m) {
        delete h.leaf;
        return VekErrorArgs(kQelChainDecodeFailed, {}, m);
    }
    leaf_ = h.leaf;
    header_ = h.list;
    // The encoded length within this buffer, not the size of any extent the sub-list refers to;
    // every move of read_ and every shift of the tail counts in these bytes.
    currentLength_ = h.list.consumed;
    return nullptr;
}

// Past the last sub-list currentLength_ is 0, so a further call stays at the end and succeeds.
VekMsg* QelPostingsChain::advance() {
    read_ += currentLength_;
    if (read_ > dataEnd_) read_ = dataEnd_;
    return open();
}

// Cuts the current sub-list's bytes out of the chain and hands its leaf to the caller, who must
// delete it or pass it on. read_ does not move: the following sub-list slides down to it and
// becomes current. The leaf is returned even when opening that next sub-list fails, so status has
// to be checked separately.
QelPostingsNode* QelPostingsChain::takeCurrent(VekMsg** status) {
    QelPostingsNode* leaf = leaf_;
    // Must be cleared before open below, which deletes whatever leaf_ still points to.
    leaf_ = nullptr;
    if (!leaf) return nullptr;
    int32_t n = currentLength_;
    std::memmove(buffer_ + read_, buffer_ + read_ + n, static_cast<size_t>(dataEnd_ - read_ - n));
    dataEnd_ -= n;
    --subLists_;
    currentLength_ = 0;
    VekMsg* m = open();
    if (status) *status = m;
    else vkIgnore(m);
    return leaf;
}

// Puts an encoded sub-list in front of the current one, which stays current and is not decoded
// again. With read_ 200, dataEnd_ 300 and length 40, the bytes from 200 to 299 move to 240 to 339,
// and read_ becomes 240. When the buffer lacks room the chain is left unchanged.
VekMsg* QelPostingsChain::insertSubList(const uint8_t* bytes, int32_t length) {
    if (length <= 0) return nullptr;
    if (length > bufferEnd_ - dataEnd_) return VekError(kQelPostingsChainOverflow, nullptr);
    std::memmove(buffer_ + read_ + length, buffer_ + read_, static_cast<size_t>(dataEnd_ - read_));
    std::memcpy(buffer_ + read_, bytes, static_cast<size_t>(length));
    read_ += length;
    dataEnd_ += length;
    ++subLists_;
    return nullptr;
}

// Swaps the current sub-list's bytes for a new encoding and decodes it afresh, so pointers from
// current() are stale afterwards. The tail moves by the difference: replacing 30 bytes with 50
// raises dataEnd_ by 20. The number of sub-lists stays the same.
VekMsg* QelPostingsChain::replaceCurrent(const uint8_t* bytes, int32_t length) {
    int32_t old = currentLength_;
    if (length - old > bufferEnd_ - dataEnd_) return VekError(kQelPostingsChainOverflow, nullptr);
    std::memmove(buffer_ + read_ + length, buffer_ + read_ + old,
                 static_cast<size_t>(dataEnd_ - read_ - old));
    std::memcpy(buffer_ + read_, bytes, static_cast<size_t>(length));
    dataEnd_ += length - old;
    return open();
}

// Makes the sub-list before read_ current. Nothing in the chain points backwards, so this measures
// sub-lists from dataStart_ until one ends exactly at read_; the cost grows with the distance from
// the start. At the start it reports not found and keeps the current sub-list open.
VekMsg* QelPostingsChain::stepBack(bool* found) {
    *found = false;
    if (read_ <= dataStart_) return nullptr;
    int32_t at = dataStart_;
    for (int32_t index = 0;; ++index) {
        int32_t n = 0;
        VekMsg* m = readListSummary(buffer_ + at, static_cast<size_t>(read_ - at), &n, threshold_,
                                    nullptr, nullptr, nullptr, nullptr, nullptr);
        // A length of zero would keep the walk on the same spot forever.
        if (!m && n <= 0) m = VekErrorArgs(kQelPostingsMalformed, {"7"});
        if (m) return VekErrorArgs(kQelChainStepBackFailed, {dec(index).c_str()}, m);
        if (at + n == read_) break;
        at += n;
    }
    read_ = at;
    *found = true;
    return open();
}

// Adds up the hit counts of the entire chain, whatever the read position, and takes the first hit
// from the first sub-list and the last from the last. An empty chain gives count 0 and leaves
// first and last untouched. The total is kept in 64 bits and capped at INT32_MAX.
VekMsg* QelPostingsChain::summary(int32_t* count, QelHit* first, QelHit* last) {
    int64_t total = 0;
    int32_t at = dataStart_;
    for (int32_t index = 0; at < dataEnd_; ++index) {
        int32_t n = 0, c = 0;
        QelHit f, l;
        VekMsg* m = readListSummary(buffer_ + at, static_cast<size_t>(dataEnd_ - at), &n, threshold_,
                                    &c, &f, &l, nullptr, nullptr);
        if (!m && n <= 0) m = VekErrorArgs(kQelPostingsMalformed, {"7"});
        if (m) return VekErrorArgs(kQelChainSummaryFailed, {dec(index).c_str()}, m);
        if (index == 0 && first) *first = f;
        if (last) *last = l;
        total += c;
        at += n;
    }
    if (count) *count = total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(total);
    return nullptr;
}

// Writes the chain back under its key in one of three ways: an empty chain clears the entry, a
// single short sub-list becomes the entry itself, and the rest goes to an extent that the entry
// refers to. The chain is emptied on success and on failure alike, so it cannot be stored a second
// time.
VekMsg* QelPostingsChain::store(QelInvertedFile* inv, const uint8_t* key, uint16_t keyLength) {
    // A key that stands for a field number has its postings kept through the field calls; a
    // negative result means an ordinary term.
    const int32_t field = numericKeyField(key, keyLength);
    auto put = [&](const uint8_t* data, int32_t length) -> VekMsg* {
        if (field >= 0)
            return inv->putFieldPostings(static_cast<uint16_t>(field), data,
                                         static_cast<uint16_t>(length));
        if (!data) return inv->removeTerm(key, keyLength);
        return inv->putTermPostings(key, keyLength, data, static_cast<uint16_t>(length));
    };
    VekMsg* m = nullptr;
    const int32_t length = dataLength();
    if (subLists_ <= 0 || length <= 0) {
        m = put(nullptr, 0);
    } else if (subLists_ == 1 && length <= QelInvertedFile::kMaxKey) {
        m = put(buffer_ + dataStart_, length);
    } else {
        // A page-form chain; also for one sub-list too long for an entry.
        uint8_t head[kHeadRoom];
        int32_t h = writePageExtentHead(head, length, subLists_);
        // The head goes into the free room right before the data, so that head and sub-lists form
        // one contiguous piece and need a single write.
        uint8_t* from = buffer_ + dataStart_ - h;
        std::memcpy(from, head, static_cast<size_t>(h));
        int32_t count = 0;
        QelHit first, last;
        QelPageExtent e;
        // Taken before anything is allocated: the entry needs these values, and a damaged chain
        // then fails without an extent to give back.
        m = summary(&count, &first, &last);
        // The chain is read back whole, extent and all, into a buffer of
        // this chain's capacity: an extent larger than that could never be
        // merged again.
        long granted = 0;
        if (!m) m = store_->blockSizeFor(h + length, granted);
        if (!m && granted > bufferEnd_ - kExtentAt) m = VekError(kQelPostingsChainOverflow, nullptr);
        if (!m) m = store_->allocate(h + length, e);
        if (!m) {
            // The extent is filled before the entry is put, so the index does not refer to an
            // extent whose write failed.
            m = store_->write(e, 0, from, h + length);
            uint8_t entry[kQelMaxListHeaderLength];
            int32_t n = 0;
            if (!m) {
                n = writePageListEntry(entry, count, first, last, e, threshold_, postType_);
                if (n <= 0) m = VekErrorArgs(kQelPostingsMalformed, {"4"});
            }
            if (!m) m = put(entry, n);
            // Without a stored entry nothing would refer to the new extent, and its space would be
            // lost.
            if (m) vkIgnore(store_->release(e));  // the failure below is what counts
        }
    }
    if (m) {
        VekString text = inv->keyToText(key, keyLength);
        m = VekErrorArgs(kQelChainStoreFailed, {text.c_str()}, m);
    }
    clear();
    return m;
}

// Empties the chain but keeps buffer and dataStart_.
void QelPostingsChain::clear() {
    delete leaf_;
    leaf_ = nullptr;
    header_ = QelListHeader();
    currentLength_ = 0;
    subLists_ = 0;
    dataEnd_ = read_ = dataStart_;
}

// ---- the merge ----

QelMergeStream::QelMergeStream(QelSearchContext* context, const uint8_t* key, uint16_t keyLength,
                               QelQueryNode* newHits, QelInvertedFile* inv, QelWorkArea* area,
                               int32_t capacity, const uint8_t* oldEntry, int32_t oldLength,
                               int32_t inlineLimit, int32_t postType, VekMsg** status)
    : context_(context), newHits_(newHits), inv_(inv), capacity_(capacity), postType_(postType) {
    // key_ receives at most 255 bytes; a longer key is cut, and the cut key is also the one used
    // for storing.
    if (keyLength > 255) keyLength = 255;
    if (key && keyLength) std::memcpy(key_, key, keyLength);
    keyLength_ = keyLength;
    level_ = decodeLevelFor(postType);
    VekMsg* m = nullptr;
    QelPageManager* store = inv ? inv->pageStore() : nullptr;
    const int32_t blockSize = store ? static_cast<int32_t>(store->blockSize()) : 0;
    const int32_t threshold = inv ? inv->outOfLineThreshold() : 0;
    const int32_t writerBytes = QelPostingsWriter::bufferBytes(capacity, blockSize);
    uint8_t* writerBuffer = nullptr;
    uint8_t* chainBuffer = nullptr;
    // Errors are gathered in m rather than returned at once, since a constructor can only report
    // through status. The object must still be deleted after a failure, and mergeTerm refuses to
    // run without a writer.
    if (!store || capacity < 1 || level_ == 0) {
        m = VekErrorArgs(kQelPostingsMalformed, {"1"});
    } else {
        // Read before the two takes, so that the message compares the space there was at the
        // outset with the whole need.
        const int32_t free = area ? area->freeBytes() : 0;
        writerBuffer = area ? area->take(writerBytes) : nullptr;
        chainBuffer = writerBuffer ? area->take(QelPostingsChain::kChainBytes) : nullptr;
        if (!chainBuffer)
            m = VekErrorArgs(kQelMergeWorkAreaSmall,
                             {dec(free).c_str(), dec(workAreaBytes(capacity, blockSize)).c_str()});
    }
    chain_ = new (std::nothrow) QelPostingsChain(context, store, threshold, postType);
    if (!m && !chain_) m = noMemory();
    if (!m) {
        writer_ = new (std::nothrow) QelPostingsWriter(context, threshold, inlineLimit, writerBuffer,
                                                       capacity, blockSize, postType, &m);
        if (!m && !writer_) m = noMemory();
    }
    if (!m) {
        chain_->setup(chainBuffer, QelPostingsChain::kChainCapacity, QelPostingsChain::kHeadRoom, 0, 0);
        m = chain_->load(oldEntry, oldLength);
    }
    cursor_.reset(newHits);
    if (m) m = fail(m);
    if (status) *status = m;
    else vkIgnore(m);
}

// The new hits, the inverted file and the work area are borrowed and outlive this object's own
// writer and chain.
QelMergeStream::~QelMergeStream() {
    delete writer_;
    delete chain_;
}

VekMsg* QelMergeStream::fail(VekMsg* cause) {
    VekString text = inv_ ? inv_->keyToText(key_, keyLength_) : VekString();
    return VekErrorArgs(kQelMergeTermFailed, {text.c_str()}, cause);
}

// The order of hits in a list: higher document numbers first, then rising field and position.
// Document 9 comes before 7, and within 7 field 1 before field 2. Details below the stored level
// are ignored, so at document level two hits in document 7 tie and neither precedes the other.
// Callers rely on that: a tie counts as falling into a sub-list, not as lying beside it.
bool QelMergeStream::precedes(const QelHit& a, const QelHit& b) const {
    if (a.document != b.document) return a.document > b.document;
    if (level_ == kQelLevelDocument) return false;
    if (a.field != b.field) return a.field < b.field;
    if (level_ == kQelLevelField) return false;
    return a.position < b.position;
}

// The first and last hit are already in the header, so a sub-list of one or two hits has no
// middle; length 0 and null are then a valid answer, not a failure.
VekMsg* QelMergeStream::currentMiddle(int32_t* length, const uint8_t** middle) {
    *length = 0;
    *middle = nullptr;
    QelPostingsNode* leaf = chain_->current();
    if (!leaf || leaf->hitCount() < 3) return nullptr;
    return leaf->middleBytes(length, middle);
}

// Call it only once the hits have been copied elsewhere and the sub-list has left the chain. Other
// forms have no extent of their own to give back.
VekMsg* QelMergeStream::releaseBlock(const QelListHeader& h) {
    if (h.form != kQelFormBlock) return nullptr;
    QelPageExtent e = extentOf(h);
    return chain_->pageStore()->release(e);
}

VekMsg* QelMergeStream::absorbFollowing(const QelHit* bound) {
    // Whole stored sub-lists after the writer's hits, while they fit and no
    // new hit reaches into them.
    for (QelPostingsNode* L = chain_->current(); L; L = chain_->current()) {
        if (!clearOf(L, bound)) break;
        // A copy, because takeCurrent overwrites the chain's header with the next sub-list's,
        // while the extent to release is still needed.
        const QelListHeader h = chain_->currentHeader();
        int32_t length = 0;
        const uint8_t* middle = nullptr;
        // Tested on the length alone, before currentMiddle has to fetch the bytes.
        if (!writer_->fitsRun(L->middleLength(), h.first, h.last, h.count)) break;
        if (VekMsg* m = currentMiddle(&length, &middle)) return m;
        // Here 0 means the run was not taken, the opposite of addHit, where 0 means the hit was.
        if (writer_->appendRun(length, middle, h.first, h.last, h.count) == 0) break;
        VekMsg* m = nullptr;
        delete chain_->takeCurrent(&m);
        if (!m) m = releaseBlock(h);
        if (m) return m;
    }
    return nullptr;
}

VekMsg* QelMergeStream::absorbPreceding() {
    // The sub-lists produced just before the writer's hits, while they fit
    // in front of them.
    bool found = false;
    if (VekMsg* m = chain_->stepBack(&found)) return m;
    while (found) {
        const QelListHeader h = chain_->currentHeader();
        int32_t length = 0;
        const uint8_t* middle = nullptr;
        bool fits = writer_->fitsFront(chain_->current()->middleLength(), h.first, h.last, h.count);
        if (fits) {
            if (VekMsg* m = currentMiddle(&length, &middle)) return m;
            fits = writer_->insertRun(length, middle, h.first, h.last, h.count) != 0;
        }
        // Steps forward over the sub-list that did not fit, back to the position held on entry.
        // flushWriter inserts at this position, so staying one sub-list back would put the
        // writer's hits out of order.
        if (!fits) return chain_->advance();
        VekMsg* m = nullptr;
        delete chain_->takeCurrent(&m);
        if (!m) m = releaseBlock(h);
        // Taking the sub-list made the one after it current again, so another step back reaches
        // the next earlier one.
        if (!m) m = chain_->stepBack(&found);
        if (m) return m;
    }
    return nullptr;
}

// Encodes the writer's hits as one sub-list and places it before the current one. The entry is
// either self-contained or refers to pages of the store handed over here.
VekMsg* QelMergeStream::flushWriter() {
    uint8_t entry[QelPostingsWriter::kMaxEntryBytes];
    long n = 0;
    if (VekMsg* m = writer_->flushList(chain_->pageStore(), entry, &n)) return m;
    return chain_->insertSubList(entry, static_cast<int32_t>(n));
}

// True when all of L lies before the next new hit, so L can be joined with the writer's hits
// without that hit belonging inside it. Null means no new hit is to come.
bool QelMergeStream::clearOf(const QelPostingsNode* L, const QelHit* next) const {
    return !next || precedes(L->lastHit(), *next);
}

// Moves part of the writer's hits to the front of the current sub-list when not all of them fit
// there. length, count and last go in describing the writer's full content and come back
// describing what stays; the writer then restarts from them, and the sub-list is replaced by its
// longer encoding. When n is not positive, neither step happens.
VekMsg* QelMergeStream::prependSome() {
    QelPostingsNode* L = chain_->current();
    int32_t length = writer_->writtenLength();
    int32_t count = writer_->hitCount();
    QelHit last = writer_->lastHit();
    uint8_t entry[kQelMaxListHeaderLength];
    int32_t n = 0, lastEntry = 0;
    if (VekMsg* m = L->prependPart(&length, writer_->bufferStart(), &last, &count, entry, &n, &lastEntry,
                                   chain_->threshold()))
        return m;
    if (n <= 0) return nullptr;
    writer_->restart(length, count, last, lastEntry);
    return chain_->replaceCurrent(entry, n);
}

// Finds a place for the writer's hits, trying to avoid a new small sub-list: first all of them
// into the following sub-list, then following sub-lists into the writer, then part of them into
// the following one, then preceding sub-lists into the writer. What remains is flushed, unless the
// pending hit now fits. consumed tells whether that hit was taken; if not, the caller must offer
// it again.
VekMsg* QelMergeStream::settle(const QelHit* pending, bool* consumed, const QelHit* bound) {
    *consumed = false;
    // The next new hit to come; stored sub-lists it reaches into are left
    // for the new-hit node.
    const QelHit* next = pending ? pending : bound;
    VekMsg* m = nullptr;
    QelPostingsNode* L = chain_->current();
    if (!writer_->isTrivial() && L && clearOf(L, next)) {
        const int32_t threshold = chain_->threshold();
        uint8_t entry[kQelMaxListHeaderLength];
        int32_t n = 0;
        if (L->prependAll(writer_->writtenLength(), writer_->bufferStart(), writer_->lastHit(),
                          writer_->hitCount(), entry, &n, threshold, &m)) {
            writer_->reset();
            m = chain_->replaceCurrent(entry, n);
        } else if (!m) {
            m = absorbFollowing(next);
            L = chain_->current();
            if (!m && L && !writer_->isTrivial() && clearOf(L, next)) m = prependSome();
        }
    }
    if (!m && !writer_->isTrivial()) m = absorbPreceding();
    if (!m && !writer_->isTrivial()) {
        L = chain_->current();
        // The hit may join only if it still comes before the current sub-list; that sub-list may
        // have changed during the steps above, so the test is made afresh.
        if (pending && pending->score > 0 && (!L || precedes(*pending, L->firstHit())) &&
            writer_->addHit(*pending) == 0) {
            *consumed = true;
            return nullptr;
        }
        m = flushWriter();
    }
    return m ? VekErrorArgs(kQelMergeSettleFailed, {}, m) : nullptr;
}

// Walks the new hits and the stored sub-lists in step, leaving sub-lists that no new hit touches
// encoded. With stored documents 90 to 70 and 50 to 30, a new 60 passes the first sub-list and
// goes to the writer; a new 40 falls into the second, which is taken apart and merged hit by hit.
// Only positive scores are written; a negative one has an effect only where it falls into a stored
// sub-list.
VekMsg* QelMergeStream::mergeTerm() {
    if (!writer_ || !chain_) return fail(noMemory());
    VekMsg* st = nullptr;
    auto add = [&](const QelHit& x, bool* again) -> VekMsg* {
        *again = false;
        // A refused hit makes settle clear the writer; unless settle took the hit itself, the
        // outer loop tries again and looks up the current sub-list anew.
        if (writer_->addHit(x) == 0) return nullptr;
        bool consumed = false;
        if (VekMsg* m = settle(&x, &consumed, &x)) return m;
        *again = !consumed;
        return nullptr;
    };
    for (;;) {
        const QelHit* next = cursor_.next(&st);
        if (st) return fail(st);
        if (!next) break;
        // Copied because the operands added to newHits_ further down change the node that this hit
        // came from.
        const QelHit x = *next;
        bool again = true;
        while (again) {
            again = false;
            if (x.score == 0) break;
            QelPostingsNode* L = chain_->current();
            // A negative hit before the sub-list has no stored hit to act on and is dropped.
            if (x.score < 0 && L && precedes(x, L->firstHit())) break;
            if (x.score > 0 && (!L || precedes(x, L->firstHit()))) {
                if (VekMsg* m = add(x, &again)) return fail(m);
                continue;
            }
            // Passes the sub-lists that end before x. Hits waiting in the writer belong before the
            // current sub-list, so they must be settled before the chain moves on.
            while (L && precedes(L->lastHit(), x)) {
                if (!writer_->isTrivial()) {
                    // Leaves the writer empty; the loop then moves on.
                    bool consumed = false;
                    if (VekMsg* m = settle(nullptr, &consumed, &x)) return fail(m);
                } else if (VekMsg* m = chain_->advance()) {
                    return fail(m);
                }
                L = chain_->current();
            }
            if (!L || precedes(x, L->firstHit())) {
                if (x.score < 0) break;
                if (VekMsg* m = add(x, &again)) return fail(m);
                continue;
            }
            // x falls into L: the new-hit node merges L's hits with the
            // remaining new ones from here on.
            QelPostingsNode* leaf = chain_->takeCurrent(&st);
            if (!leaf) return fail(st ? st : noMemory());
            leaf->setReleaseExtent(true);
            leaf->setOwnedMark(1);
            leaf->setWeighted(false);
            // The call takes the leaf over even when it fails, so it must not be deleted here.
            if (VekMsg* m = newHits_->addOperand(leaf, 1)) {
                vkIgnore(st);
                return fail(m);
            }
            // The message from opening the next sub-list is looked at only now, after the leaf has
            // found an owner; returning earlier would leak it.
            if (st) return fail(st);
            // The cursor has already handed x out, so it is put back as a one-hit operand; the
            // next round then receives it in order among the hits of the opened sub-list.
            auto* one = new (std::nothrow) QelSingleHitNode(context_, x);
            if (!one) return fail(noMemory());
            one->setOwnedMark(1);
            one->setWeighted(false);
            if (VekMsg* m = newHits_->addOperand(one, 1)) return fail(m);
        }
    }
    bool consumed = false;
    // With no new hit left there is no bound, and the last hits may join with sub-lists on either
    // side. This has to precede store, which writes the chain and knows nothing of the writer.
    if (VekMsg* m = settle(nullptr, &consumed, nullptr)) return fail(m);
    if (VekMsg* m = chain_->store(inv_, key_, keyLength_)) return fail(m);
    return nullptr;
}
