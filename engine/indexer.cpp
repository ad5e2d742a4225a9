/*
 * Collects words, numbers and document events as fixed-size postings in memory and merges them
 * into an inverted file. addText, addNumber and the record calls all end in addPosting, which
 * interns the key and appends one posting to buffer A; a full buffer goes through flush, which
 * sorts, nets and encodes it as a run. process joins the runs in key order and gives each term,
 * with its stored list, to a merge stream. Removals of stored documents wait as keys and document
 * numbers until resolveStoredRemovals turns them into negative postings. Failures passed to fail
 * drop the buffers for good, and after process only settle lets postings in again.
 */
#include "engine/indexer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "engine/invertedfile.h"
#include "engine/listfilestream.h"
#include "engine/mergestream.h"
#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/recordlenset.h"
#include "engine/runfiles.h"
#include "engine/searchcontext.h"
#include "engine/termlists.h"
#include "foundation/mempool.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "qel/system_strings.h"
#include "qel/vekstring.h"

namespace {

// The largest size step s that is tried. Buffers of that step hold 599 * 599 = 358801 postings and
// 64 * 599 = 38336 terms.
constexpr long kMaxSize = 599;
// Held by the constructor while it tries buffer sizes and given back afterwards, so that a size
// that only just fits does not leave the later allocations without memory.
constexpr long kReserveBytes = 200000;
// The room both sides of a run rely on. Writers check it once before a posting and then put a key
// of up to 256 bytes, markers and an entry without further checks; readers refill once fewer
// unread bytes than this are left, so that a key or entry is not cut by the buffer's end.
constexpr long kSpillMargin = 1024;
// Removals of stored hits (a term or a field of a document each) read at the
// next record once this many wait.
constexpr long kMostWaitingRemovals = 1L << 20;
// The numeric key of field 0. Its postings list the documents themselves, with the word count as
// the position, and flush tells them from other numeric postings by the zero in the last byte.
const uint8_t kUniversalKey[5] = {0, 0, 0, 0, 0};

bool startsYes(const char* s) { return s && (s[0] == 'Y' || s[0] == 'y'); }
bool startsNo(const char* s) { return s && (s[0] == 'N' || s[0] == 'n'); }

// The fallback also stands in for text without leading digits and for values below 1, so "0"
// cannot switch a limit off. Text after the digits is ignored: "12k" gives 12.
long numberOr(const char* s, long fallback) {
    if (!s) return fallback;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    return end == s || v < 1 ? fallback : v;
}

// A numeric key is four zero bytes and the field number, in one byte up to 255 and in two above:
// field 7 is 0 0 0 0 7, field 300 is 0 0 0 0 1 44. Encoding, netting and merging all choose their
// way by this test, so addText and addNumber have to build the same form.
bool numericKeyBytes(const uint8_t* key, int32_t n) {
    return (n == 5 || n == 6) && key[0] == 0 && key[1] == 0 && key[2] == 0 && key[3] == 0;
}


// The stored list of a merged term (null, with length 0, when the inverted
// file holds none): a numeric key's field postings or the term's entry.
VekMsg* findStoredList(QelInvertedFile* inv, const uint8_t* key, uint16_t keyLength, bool numeric,
                       const uint8_t** stored, int32_t* storedLength) {
    if (numeric) {
        VekMsg* m = nullptr;
        // Gets the field back from the key: bytes 1 and 44 give 1 * 256 + 44 = 300. The universal
        // key gives field 0.
        uint16_t field = keyLength == 6 ? static_cast<uint16_t>((key[4] << 8) | key[5]) : key[4];
        *stored = inv->findFieldPostings(field, &m);
        if (m) return m;
        *storedLength = *stored ? inv->currentDataLength() : 0;
        return nullptr;
    }
    VekMsg* f = inv->findKey(key, keyLength, nullptr);
    if (!f) {
        *stored = inv->currentData();
        *storedLength = inv->currentDataLength();
    } else if (f->errorCode() == kQelDictNotFound) {
        // A new term is no failure, so the message is released here. Neither output is written on
        // this path; the caller has to set them to null and 0 beforehand, as process does.
        vkIgnore(f);
    } else {
        return f;
    }
    return nullptr;
}

// Steps each run the merge did not read to the end of the term past it, so
// that every run moves on.
VekMsg* stepPastTerm(QelMergePostingsNode* const* tied, int32_t nt, const uint8_t* key, uint16_t keyLength) {
    VekMsg* m = nullptr;
    for (int32_t t = 0; t < nt && !m; ++t) {
        QelMergePostingsNode* node = tied[t];
        // A node changes its key only in the nextHits call that finds no more hits, so after the
        // last block of a term one empty call more is needed before the comparison fails.
        while (!node->exhausted() && node->keyLength() == keyLength &&
               std::memcmp(node->key(), key, keyLength) == 0 && !m) {
            int32_t c = 0;
            node->nextHits(&m, &c, nullptr);
        }
    }
    return m;
}

}  // namespace

// ---------------------------------------------------------------- settings

QelIndexerSettings QelIndexerSettings::fromSystemStrings() {
    QelIndexerSettings s;
    s.runFileBytes = numberOr(vkstring(292), s.runFileBytes);
    s.memoryBudget = numberOr(vkstring(295), s.memoryBudget);
    s.tierWidth = numberOr(vkstring(296), s.tierWidth);
    s.finalWidth = numberOr(vkstring(297), s.finalWidth);
    s.inlineLimit = numberOr(vkstring(298), s.inlineLimit);
    s.blockSetting = numberOr(vkstring(299), s.blockSetting);
    s.lengthSetCapacity = numberOr(vkstring(74), s.lengthSetCapacity);
    // A null string counts as neither yes nor no, so the choice of test sets the default: these
    // locks are off without a setting, while atomicUpdate below is on.
    s.perDocumentLocks = startsYes(vkstring(43));
    s.atomicUpdate = !startsNo(vkstring(288, "atomicUpdate"));
    // The fallback 0 means that no average is known; indexerNeedsFlush then works with the
    // expected size, or with 10000 when there is none.
    s.avgRecSize = numberOr(vkstring(288, "avgRecSize"), 0);
    s.newRecFactor = numberOr(vkstring(288, "newRecFactor"), 100);
    s.avgTermSize = numberOr(vkstring(288, "avgTermSize"), 8);
    s.avgTermFreq = numberOr(vkstring(288, "avgTermFreq"), 40);
    return s;
}

// Searches downwards, so the first size that fits is the largest. A budget of 1000000 gives 157:
// 32 * 157 * 157 + 1280 * 157 = 989728 fits, while 158 would need 1001088. Below 1312 not even
// size 1 fits and the answer is 0.
long indexerBufferSize(long budget) {
    for (long s = kMaxSize; s > 0; --s)
        if (32 * s * s + 1280 * s <= budget) return s;
    return 0;
}

// Estimates whether the next record still fits in the buffer. With nothing set, size, grown and
// average are all 10000, so words = (10000 + 10000) / 8 = 2500 postings, newTerms = 2500 / 40 = 62
// and the pool needs 62 * 8 = 496 bytes. Settings below 1 are replaced first, which also keeps the
// two divisions from dividing by zero.
bool indexerNeedsFlush(const QelIndexerSettings& st, const QelIndexerRoom& room, long expectedSize) {
    long size = expectedSize >= 1 ? expectedSize : (st.avgRecSize >= 1 ? st.avgRecSize : 10000);
    long factor = st.newRecFactor >= 1 ? st.newRecFactor : 100;
    long grown = size * factor / 100;
    long average = st.avgRecSize >= 1 ? st.avgRecSize : size;
    long termSize = st.avgTermSize >= 1 ? st.avgTermSize : 8;
    long termFreq = st.avgTermFreq >= 1 ? st.avgTermFreq : 40;
    long words = (std::max(average, grown) + size) / termSize;
    if (room.freePostings < words) return true;
    long newTerms = words / termFreq;
    if (room.freeTerms < newTerms) return true;
    if (room.freePoolBytes < newTerms * termSize) return true;
    return room.records >= 32764;
}

// ---------------------------------------------------------------- run reader

QelMergePostingsNode::QelMergePostingsNode(QelSearchContext* context, QelTempRunList* run,
                                           uint8_t* buffer, long bufferSize, long level,
                                           VekMsg** status)
    : QelQueryNode(context), run_(run), buffer_(buffer), size_(bufferSize),
      level_(static_cast<int32_t>(level)), runLevel_(static_cast<int32_t>(level)) {
    setWeighted(false);
    // The number of hits handed out at a time. A share of 2048 bytes gives 2048 / 240 = 8, shares
    // from 10000 bytes give 100, and a run in memory gives at most 50. The lower bound of 2 holds
    // for tiny buffers.
    int32_t n = 100;
    if (bufferSize < 10000) n = static_cast<int32_t>(std::max<long>(bufferSize / 240, 2));
    if (!run && n > 50) n = 50;
    block_ = static_cast<QelHit*>(std::malloc(sizeof(QelHit) * n));
    if (!block_) {
        if (status) *status = VekErrorArgs(kQelIndexerNoMemory, {});
        return;
    }
    blockCapacity_ = n;
    // Without a file the buffer already holds the whole run. Marking the file as ended keeps
    // refill away from the null run_.
    if (!run) {
        end_ = bufferSize;
        fileEnded_ = true;
    }
}

QelMergePostingsNode::~QelMergePostingsNode() { std::free(block_); }

// Moves the undecoded bytes to the front and fills the rest of the buffer from the file. With 2048
// bytes and read_ at 1500, the last 548 bytes move to the start and up to 1500 new ones follow. A
// read may bring less than asked, hence the loop; false means a read error, not the end of the
// file.
bool QelMergePostingsNode::refill(VekMsg** status) {
    if (fileEnded_) return true;
    long rest = end_ - read_;
    if (rest > 0 && read_ > 0) std::memmove(buffer_, buffer_ + read_, rest);
    end_ = rest;
    read_ = 0;
    while (end_ < size_ && !fileEnded_) {
        long got = 0;
        VekMsg* m = run_->read(buffer_ + end_, static_cast<int32_t>(size_ - end_), &got);
        if (m) {
            if (status) *status = m;
            return false;
        }
        if (got <= 0) fileEnded_ = true;
        end_ += got;
    }
    return true;
}

// Called before each key and each entry. Decoding may run past neither end_ nor the buffer, so the
// refill comes while the margin is still unread and not when the bytes have run out.
bool QelMergePostingsNode::ensure(VekMsg** status) {
    if (!fileEnded_ && read_ > end_ - kSpillMargin) return refill(status);
    return true;
}

// Takes the next term's length byte and key, or marks the run as exhausted at a zero length byte
// or at the end of the bytes. Being exhausted is a success; false is kept for read errors and for
// a key that reaches past the end. Every numeric key switches to full-level decoding because
// encodeRun writes such terms that way in all modes.
bool QelMergePostingsNode::readKey(VekMsg** status) {
    if (!ensure(status)) return false;
    if (read_ >= end_ || buffer_[read_] == 0) {
        state_ = kExhausted;
        return true;
    }
    int32_t n = buffer_[read_];
    if (read_ + 1 + n > end_) {
        if (status) *status = VekErrorArgs(kQelPostingsMalformed, {"7"});
        state_ = kExhausted;
        return false;
    }
    // Copied with its length byte, since a later refill moves the bytes in the buffer while
    // callers still compare the key.
    std::memcpy(key_, buffer_ + read_, static_cast<size_t>(n) + 1);
    read_ += n + 1;
    numeric_ = numericKeyBytes(key_ + 1, n);
    level_ = numeric_ ? kQelLevelFull : decodeLevelFor(runLevel_);
    state_ = kTermStart;
    return true;
}

// False stands both for a failure and for a run without terms. Only the status tells them apart,
// which is why the callers here look at the message and not at the answer.
bool QelMergePostingsNode::start(VekMsg** status) {
    if (!block_) return false;
    if (run_ && !refill(status)) return false;
    if (!readKey(status)) return false;
    return state_ != kExhausted;
}

// Hands out the current term's hits in blocks. A null with count 0 and no error ends the term, and
// by then the node already stands at the next key or is exhausted. The block is the node's own and
// is overwritten by the next call.
const QelHit* QelMergePostingsNode::nextHits(VekMsg** status, int32_t* count, const QelHit*) {
    if (count) *count = 0;
    if (state_ == kExhausted) return nullptr;
    if (state_ == kTermEnded) {
        VekMsg* m = nullptr;
        readKey(&m);
        if (m && status) *status = m;
        return nullptr;
    }
    int32_t n = 0;
    while (n < blockCapacity_) {
        if (!ensure(status)) return nullptr;
        QelHit h;
        int32_t marker = 0;
        int32_t used;
        // A term's first hit is coded on its own and its marker gives the direction; the following
        // entries are coded against prev_. For a term that starts with a removal the marker is the
        // toggle, so sign_ begins at -1, and it is cleared so that the test below does not flip
        // the sign again.
        if (state_ == kTermStart) {
            used = decodeFirstHit(buffer_ + read_, static_cast<size_t>(end_ - read_), level_, &h, &marker);
            sign_ = marker == kQelMarkerToggle ? -1 : 1;
            marker = 0;
            if (used > 0) state_ = kInTerm;
        } else {
            used = decodeEntry(buffer_ + read_, static_cast<size_t>(end_ - read_), level_, prev_, &h, &marker);
        }
        if (used <= 0) {
            if (status) *status = VekErrorArgs(kQelPostingsMalformed, {"7"});
            state_ = kExhausted;
            return nullptr;
        }
        read_ += used;
        // A toggle stands alone between entries and holds until the next one: add, remove, remove,
        // add is stored as hit, toggle, entry, entry, toggle, entry.
        if (marker == kQelMarkerToggle) {
            sign_ = -sign_;
            continue;
        }
        // When hits are already in the block, the next key is left for the following call, so that
        // the node's key still names the term of the hits being returned.
        if (marker == kQelMarkerEnd) {
            state_ = kTermEnded;
            break;
        }
        // Kept before the count is changed below: the next entry was encoded against the stored
        // count, and decoding it against 1 would give wrong values.
        prev_ = h;
        // For numbers the signed count travels as the score, so that an "or" over several runs
        // adds the counts up: +3 in one run and -1 in another make 2, which mergeLast turns back
        // into a count. A word's hit scores only +1 or -1, as its count field holds the paragraph.
        if (numeric_) {
            h.score = sign_ * h.count;
            h.count = 1;
        } else {
            h.score = sign_;
        }
        h.extra = 0;
        block_[n++] = h;
    }
    if (n == 0) {
        // The term has ended: the next term's key becomes current.
        VekMsg* m = nullptr;
        readKey(&m);
        if (m && status) *status = m;
        return nullptr;
    }
    if (count) *count = n;
    return block_;
}

// ---------------------------------------------------------------- indexer

QelBufferedIndexer* makeBufferedIndexer(const QelIndexerDatabase& database, long mode,
                                        const QelIndexerSettings& settings, VekMsg** status) {
    // The constructor cannot return a failure, so validity is tested afterwards. When the caller
    // gave no status the message has to be released here, as nobody else would hold it.
    auto* ix = new (std::nothrow) QelBufferedIndexer(database, mode, settings);
    if (!ix || !ix->valid()) {
        delete ix;
        VekMsg* m = VekErrorArgs(kQelIndexerNoMemory, {});
        if (status) *status = m;
        else vkIgnore(m);
        return nullptr;
    }
    return ix;
}

// The mode decides what a word's posting keeps: 0 position and paragraph, 1 the position with
// paragraph 1, 2 the field only, and 3 puts all text and numbers in field 1. A value outside 0 to
// 3 becomes 0. An early return leaves the object without buffers.
QelBufferedIndexer::QelBufferedIndexer(const QelIndexerDatabase& database, long mode,
                                       const QelIndexerSettings& settings)
    : db_(database), settings_(settings), mode_(mode < 0 || mode > 3 ? 0 : mode) {
    // mergeRuns divides by the width less one, so a width of 1 would divide by zero; besides,
    // merging one run at a time would never bring their number down.
    if (settings_.tierWidth < 2) settings_.tierWidth = 2;
    if (settings_.finalWidth < 2) settings_.finalWidth = 2;
    settings_.inlineLimit = std::clamp<long>(settings_.inlineLimit, 1, 200);
    if (settings_.lengthSetCapacity < 1000) settings_.lengthSetCapacity = 1000;
    level_ = decodeLevelFor(static_cast<int32_t>(mode_));
    if (!db_.invertedFile || !db_.languageSystem) return;
    int32_t flags = db_.invertedFile->fieldFlags();
    numericOn_ = (flags & QelInvertedFile::kNumericLists) != 0;
    zeroFill_ = (flags & QelInvertedFile::kNumbersNotPadded) == 0;
    context_ = db_.searchContext;
    // A context lent by the database is used as it is; one made here is also kept in ownContext_,
    // and only that one is deleted by the destructor.
    if (!context_) {
        QelSearchDatabase sd;
        sd.invertedFile = db_.invertedFile;
        sd.languageSystem = db_.invertedFile->languageSystem();
        sd.fieldCount = db_.fieldCount;
        sd.interrupt = db_.interrupt;
        ownContext_ = context_ = QelSearchContext::make(sd);
        if (!context_) return;
    }
    context_->setHitBudget(-1);
    long block = 0;
    if (VekMsg* m = db_.invertedFile->pageStore()->blockSizeFor(settings_.blockSetting, block)) {
        vkIgnore(m);
        block = settings_.blockSetting;
    }
    blockLimit_ = block - 1;
    void* reserve = myallocIndexer(kReserveBytes);
    if (!reserve) return;
    // Starts with the size the budget allows and goes down until all buffers can be had. The
    // search gives up once s * s falls below a quarter of the block limit: with a limit of 8191
    // that quarter is 2047, so 46 (2116 postings) is still tried and 45 (2025) is not.
    for (long s = indexerBufferSize(settings_.memoryBudget); s > 0; --s) {
        if (blockLimit_ / 4 > s * s) break;
        if (allocate(s)) break;
    }
    myfreeIndexer(reserve);
    if (capacity_ > 0 && !ensureFields(static_cast<uint32_t>(std::max(db_.fieldCount, 1)))) freeBuffers();
}

QelBufferedIndexer::~QelBufferedIndexer() {
    // The run readers and the cursor over the stored list were made on the context, so they go
    // before it does.
    discard();
    delete ownContext_;
}

// Gets the buffers for size s, all or none. For s = 100 that is 10000 postings in each of two
// buffers, 6400 terms and 51200 pool bytes. The hash table takes the first power of two from 12800
// up, 16384, so it stays at most half full and a probe always meets an empty slot. sorted_ has two
// parts of one entry per term: the key order and the slot starts.
bool QelBufferedIndexer::allocate(long s) {
    freeBuffers();
    long postings = s * s;
    long terms = 64 * s;
    bufferBytes_ = postings * static_cast<long>(sizeof(Posting));
    bufferA_ = static_cast<Posting*>(std::malloc(static_cast<size_t>(bufferBytes_)));
    bufferB_ = static_cast<Posting*>(std::malloc(static_cast<size_t>(bufferBytes_)));
    poolSize_ = 512 * s;
    pool_ = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(poolSize_)));
    terms_ = static_cast<Term*>(std::malloc(sizeof(Term) * terms));
    sorted_ = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * terms * 2));
    long h = 1;
    while (h < terms * 2) h <<= 1;
    hash_ = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(h), sizeof(uint32_t)));
    if (!bufferA_ || !bufferB_ || !pool_ || !terms_ || !sorted_ || !hash_) {
        freeBuffers();
        return false;
    }
    hashMask_ = h - 1;
    s_ = s;
    capacity_ = postings;
    termCapacity_ = terms;
    // internTerm checks the limit only after storing a key, so a key can begin one byte below it
    // and take up to 256 bytes with its length byte. sortCollected also reads eight bytes from a
    // key's start, however short the key is.
    poolLimit_ = poolSize_ - 256;
    fresh_ = true;
    return true;
}

void QelBufferedIndexer::freeBuffers() {
    std::free(bufferA_);
    std::free(bufferB_);
    std::free(pool_);
    std::free(terms_);
    std::free(sorted_);
    std::free(hash_);
    bufferA_ = bufferB_ = nullptr;
    pool_ = nullptr;
    terms_ = nullptr;
    sorted_ = hash_ = nullptr;
    // With capacity 0, addPosting and addText refuse to work. memoryRun_ points into a buffer
    // freed above and goes with it.
    capacity_ = termCapacity_ = 0;
    memoryRun_ = nullptr;
}

// Makes room for the field's paragraph and position counters, at least doubling so that rising
// field numbers do not reallocate each time. New fields start at paragraph 1, position 0, the same
// state that newDocument sets.
bool QelBufferedIndexer::ensureFields(uint32_t field) {
    if (field < fieldSlots_) return true;
    uint32_t n = std::max<uint32_t>(field + 1, fieldSlots_ * 2);
    auto* p = static_cast<int32_t*>(std::realloc(paragraphs_, sizeof(int32_t) * n));
    if (!p) return false;
    // Stored at once, because realloc has already given up the old block. If the second array
    // cannot grow, fieldSlots_ still has the old size, which both arrays satisfy.
    paragraphs_ = p;
    auto* q = static_cast<int32_t*>(std::realloc(positions_, sizeof(int32_t) * n));
    if (!q) return false;
    positions_ = q;
    for (uint32_t i = fieldSlots_; i < n; ++i) {
        paragraphs_[i] = 1;
        positions_[i] = 0;
    }
    fieldSlots_ = n;
    return true;
}

// Gives up everything collected so far. A run's reader goes before the file it reads from, and the
// cursor lets go of the stored list before the reference to it is dropped. Pointers and counts are
// reset, so calling it twice, as a failure followed by the destructor does, does no harm.
void QelBufferedIndexer::discard() {
    delete tokens_;
    tokens_ = nullptr;
    for (int32_t i = 0; i < runCount_; ++i) {
        delete runs_[i].node;
        delete runs_[i].file;
    }
    std::free(runs_);
    runs_ = nullptr;
    runCount_ = runCapacity_ = 0;
    freeBuffers();
    std::free(paragraphs_);
    std::free(positions_);
    paragraphs_ = positions_ = nullptr;
    fieldSlots_ = 0;
    delete lengths_;
    lengths_ = nullptr;
    storedCursor_.reset(nullptr);
    if (storedUniversal_) storedUniversal_->dropRef();
    storedUniversal_ = nullptr;
    universalMade_ = false;
    termRemovals_.clear();
    fieldRemovals_.clear();
    waitingRemovals_ = 0;
}

// Passes the message through, so that a caller can return fail(m) directly. The state is final:
// later calls answer with kQelIndexerFailed or -1. Null is accepted for callers that have already
// reported the error.
VekMsg* QelBufferedIndexer::fail(VekMsg* m) {
    failed_ = true;
    discard();
    return m;
}

// An interrupt is treated as an error by all callers here and so ends this indexer; it is not a
// pause after which work could go on.
VekMsg* QelBufferedIndexer::poll() {
    if (db_.interrupt && db_.interrupt() != 0) return VekErrorArgs(kQelIndexerInterrupted, {});
    return nullptr;
}

bool QelBufferedIndexer::isNumericKey(uint32_t term) const {
    const uint8_t* k = termKey(term);
    return numericKeyBytes(k + 1, k[0]);
}


// Sorts the terms into key order (sorted_[rank] = term) and gives each term
// the first slot of its postings in that order (the returned array, indexed
// by term, advanced by the caller as it places postings).
uint32_t* QelBufferedIndexer::termSlotStarts() {
    uint32_t* order = sorted_;
    // The second half of sorted_, which sortPostings also uses for its order test; that test is
    // finished before the starts are written here.
    uint32_t* start = sorted_ + termCapacity_;
    for (long t = 0; t < termCount_; ++t) order[t] = static_cast<uint32_t>(t);
    std::sort(order, order + termCount_,
              [this](uint32_t a, uint32_t b) { return compareTerms(a, b) < 0; });
    long at = 0;
    // Starts are the running sums of the occurrences: terms with 3, 2 and 4 postings in key order
    // get slots 0, 3 and 5. This holds only because internTerm counts each posting exactly once.
    for (long r = 0; r < termCount_; ++r) {
        start[order[r]] = static_cast<uint32_t>(at);
        at += terms_[order[r]].occurrences;
    }
    return start;
}

// Uses the inverted file's own comparison, so that the runs come out in the order in which
// lowestRun later compares them.
int32_t QelBufferedIndexer::compareTerms(uint32_t a, uint32_t b) const {
    const uint8_t* x = termKey(a);
    const uint8_t* y = termKey(b);
    return db_.invertedFile->compareKeys(x + 1, x[0], y + 1, y[0]);
}

// Restarts the word positions when the document or the direction changes. If document 7 is removed
// with its old text and added with its new one, both are numbered from 0, so an unchanged word at
// the start gives the same position twice with opposite signs, and encodeRun lets the pair cancel.
void QelBufferedIndexer::newDocument(uint32_t document, int remove) {
    if (document == lastDocument_ && remove == lastRemove_) return;
    lastDocument_ = document;
    lastRemove_ = remove;
    for (uint32_t i = 0; i < fieldSlots_; ++i) {
        paragraphs_[i] = 1;
        positions_[i] = 0;
    }
}

// Finds or adds the key and counts one more occurrence of it; the answer is the term's number. The
// hash is 32-bit FNV-1a with linear probing. The key has to be at most 255 bytes, since its length
// is kept in one byte. *full is only ever set, never cleared, and the term is stored even then.
int32_t QelBufferedIndexer::internTerm(const uint8_t* key, int32_t n, bool* full) {
    uint32_t h = 2166136261u;
    for (int32_t i = 0; i < n; ++i) h = (h ^ key[i]) * 16777619u;
    long slot = static_cast<long>(h) & hashMask_;
    for (;;) {
        uint32_t t = hash_[slot];
        if (t == 0) break;
        const uint8_t* k = pool_ + terms_[t - 1].offset;
        if (k[0] == n && std::memcmp(k + 1, key, static_cast<size_t>(n)) == 0) {
            ++terms_[t - 1].occurrences;
            return static_cast<int32_t>(t - 1);
        }
        slot = (slot + 1) & hashMask_;
    }
    auto t = static_cast<uint32_t>(termCount_++);
    terms_[t].offset = static_cast<uint32_t>(poolCursor_);
    terms_[t].occurrences = 1;
    terms_[t].stamp = 0;
    pool_[poolCursor_] = static_cast<uint8_t>(n);
    std::memcpy(pool_ + poolCursor_ + 1, key, static_cast<size_t>(n));
    poolCursor_ += n + 1;
    // Numbers are stored one higher, so that 0 can mean an empty slot and a zeroed table is an
    // empty one.
    hash_[slot] = t + 1;
    if (poolCursor_ >= poolLimit_ || termCount_ >= termCapacity_) *full = true;
    return static_cast<int32_t>(t);
}

// The one place where postings enter the buffer. The position comes from pendingValue_ for valued
// postings, from the given hit for stored ones, and from the field's counter for words; a negative
// count marks a removal in all three cases. The posting is stored first and a full buffer handled
// afterwards, so there is always a free slot on entry.
VekMsg* QelBufferedIndexer::addPosting(const uint8_t* key, int32_t keyLength, uint32_t document,
                                       uint16_t field, int remove, bool valued, const GivenHit* given) {
    if (processed_ || capacity_ == 0) return VekErrorArgs(kQelIndexerFailed, {});
    everAdded_ = true;
    // The tables are emptied at the first posting of a new buffer and not in flush, because
    // encodeRun still reads the keys after flush has set fresh_.
    if (fresh_) {
        postingCount_ = 0;
        termCount_ = 0;
        poolCursor_ = 0;
        std::memset(hash_, 0, sizeof(uint32_t) * static_cast<size_t>(hashMask_ + 1));
        full_ = false;
        fresh_ = false;
    }
    // recordAdded and recordRemoved put their event number in the field, so this also ends a
    // buffer long before that number could overflow its 16 bits.
    if (field >= 32766) full_ = true;
    if (keyLength > 255) keyLength = 255;
    int32_t term = internTerm(key, keyLength, &full_);
    newDocument(document, remove);
    if (document != lastTouched_) {
        touched_.insert(document);
        lastTouched_ = document;
    }
    // Only additions of the watched document are gathered. The stamp on the term tells in one
    // comparison whether it is already on the list, however often the word comes up.
    if (collecting_ && document == collectDocument_ && !remove) {
        if (valued) {
            collectField(key, keyLength, field);
        } else if (terms_[term].stamp != collectStamp_) {
            terms_[term].stamp = collectStamp_;
            collected_.push_back(static_cast<uint32_t>(term));
        }
    }
    Posting& p = bufferA_[postingCount_];
    p.term = static_cast<uint32_t>(term);
    p.document = document;
    p.field = field;
    if (valued) {
        p.count = static_cast<int16_t>(remove ? -1 : 1);
        p.position = static_cast<uint32_t>(pendingValue_);
    } else if (given) {
        // A stored hit: where it stands is given; the sign of the count
        // is the direction.
        const int32_t c = std::clamp<int32_t>(given->count < 0 ? -given->count : given->count, 1, 32767);
        p.count = static_cast<int16_t>(remove ? -c : c);
        p.position = given->position;
    } else {
        if (field >= fieldSlots_ && !ensureFields(field)) return VekErrorArgs(kQelIndexerTokenMemory, {});
        // A paragraph number past the record's range stays at its largest
        // value: the sign of the count is the direction of the posting.
        int32_t paragraph = std::min(paragraphs_[field], 32767);
        if (mode_ == 1) paragraph = 1;
        p.count = static_cast<int16_t>(remove ? -paragraph : paragraph);
        p.position = mode_ <= 1 ? static_cast<uint32_t>(positions_[field]) : 0;
        ++positions_[field];
    }
    if (++postingCount_ >= capacity_) full_ = true;
    if (!full_) return nullptr;
    // Flushing here would spread one record over two runs. With atomic updates the record is
    // refused instead; beginRecord tries to avoid this by flushing beforehand when the estimate
    // says that the record will not fit.
    if (mode_ == 0 && insideRecord_ && settings_.atomicUpdate)
        return VekErrorArgs(kQelIndexerRecordTooLarge, {});
    return flush(0);
}

// Splits the text into words from its current place and adds a posting for each; the answer is the
// number of word postings, or -1. Failures are reported as warnings here and end the indexer, so
// the caller gets no message. Numeric postings are not part of the count.
long QelBufferedIndexer::addText(uint32_t document, uint16_t field, int remove, int atEnd,
                                 QelTextBuffer& text) {
    if (failed_ || processed_ || capacity_ == 0) return -1;
    QelLanguageSystem* ls = db_.languageSystem;
    VekMsg* m = nullptr;
    if (!tokens_) {
        tokens_ = new (std::nothrow) QelTokenList(m, 125);
        if (!tokens_ || m) {
            delete tokens_;
            tokens_ = nullptr;
            VekReportWarning(m ? m : VekErrorArgs(kQelIndexerTokenMemory, {}));
            fail(nullptr);
            return -1;
        }
    }
    if (zero_.length() == 0) ls->fromCChar(zero_, '0');
    const uint16_t postField = mode_ == 3 ? 1 : field;
    if (!ensureFields(postField)) {
        VekReportWarning(fail(VekErrorArgs(kQelIndexerTokenMemory, {})));
        return -1;
    }
    const int stem = db_.stemIndex, decompound = db_.decompound;
    long added = 0;
    long scanAt = text.atPos();
    while (text.atPos() < text.length()) {
        long before = text.atPos();
        if ((m = ls->scanTokens(text, *tokens_, decompound, stem, 0, 0, atEnd))) break;
        const long n = tokens_->length();
        for (long i = 0; i < n && !m; ++i) {
            QelToken& t = (*tokens_)[i];
            if (!t.isWord()) continue;
            const QelTextBuffer* word = &t.text();
            // A number can give two postings: its value in the field's numeric list, and its
            // digits as a word padded to ten places, so that 42 becomes 0000000042 and text order
            // follows numeric order. Without zero filling the token is left after the numeric
            // posting and gives no word at all.
            if (t.isNumber()) {
                long value = -1;
                if (numericOn_ && ls->isNumber(value, t.data(), t.length()) && value >= 0) {
                    pendingValue_ = value;
                    uint8_t nk[6] = {0, 0, 0, 0, 0, 0};
                    int32_t nl = 5;
                    if (postField > 255) {
                        nk[4] = static_cast<uint8_t>(postField >> 8);
                        nk[5] = static_cast<uint8_t>(postField);
                        nl = 6;
                    } else {
                        nk[4] = static_cast<uint8_t>(postField);
                    }
                    m = addPosting(nk, nl, document, postField, remove, true);
                    pendingValue_ = -1;
                    if (m) break;
                }
                if (!zeroFill_) continue;
                number_.clear();
                if ((m = number_.put(t.data(), t.length()))) break;
                if ((m = number_.justify(10, zero_, QelJustifyRight, 0))) break;
                number_.atPos(0);
                word = &number_;
            }
            // Only mode 0 keeps paragraphs. The text between the end of the last word and the
            // start of this one is searched for breaks, and two breaks after paragraph 1 lead to
            // paragraph 3. Breaks before a field's first word do not count, since its position is
            // still 0. The cap at 1 << 30 keeps the sum within 32 bits; addPosting limits it
            // further.
            if (mode_ == 0) {
                long end = t.sourceStart() + t.sourceLength();
                long resume = end;
                int pending = 0;
                long breaks = scanAt < t.sourceStart()
                                  ? ls->paragraphBreaks(text, scanAt, t.sourceStart(), resume, pending)
                                  : 0;
                scanAt = end;
                if (breaks > 0 && positions_[postField] != 0) {
                    long p = static_cast<long>(paragraphs_[postField]) + breaks;
                    paragraphs_[postField] = static_cast<int32_t>(std::min<long>(p, 1L << 30));
                }
            }
            if ((m = ls->toSortable(*word, key_, 255, -1))) break;
            if (remove) ++wordsRemoved_;
            else ++wordsAdded_;
            // The counter is a member, so many short texts reach an interrupt check just as one
            // long text does.
            if (++wordsSincePoll_ >= 1024) {
                wordsSincePoll_ = 0;
                if ((m = poll())) break;
            }
            m = addPosting(key_.data(), static_cast<int32_t>(key_.dataSize()), document, postField,
                           remove, false);
            if (m) break;
            ++added;
        }
        if (m) break;
        // Without this the loop would not end when the scanner finds no token or does not move on.
        // The text keeps its place, so the caller can see how far it was read.
        if (n == 0 || text.atPos() == before) break;
    }
    if (m) {
        VekReportWarning(fail(m));
        return -1;
    }
    return added;
}

// Adds a value to the field's numeric list and quietly does nothing when the file keeps none. The
// value reaches addPosting through pendingValue_, which is set back to -1 afterwards. Mode 3 files
// all values under field 1, as addText does.
VekMsg* QelBufferedIndexer::addNumber(long value, uint32_t document, uint16_t field, int remove) {
    if (!numericOn_) return nullptr;
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    uint16_t f = mode_ == 3 ? 1 : field;
    uint8_t key[6] = {0, 0, 0, 0, 0, 0};
    int32_t n = 5;
    if (f > 255) {
        key[4] = static_cast<uint8_t>(f >> 8);
        key[5] = static_cast<uint8_t>(f);
        n = 6;
    } else {
        key[4] = static_cast<uint8_t>(f);
    }
    pendingValue_ = value;
    VekMsg* m = addPosting(key, n, document, f, remove, true);
    pendingValue_ = -1;
    return m;
}

// The flag is also set when per-document locks leave lengths_ null, so the set is not asked for
// again; this is why each use of lengths_ tests it first.
VekMsg* QelBufferedIndexer::makeLengthSet() {
    universalMade_ = true;
    if (settings_.perDocumentLocks) return nullptr;
    return makeRecordLenSet(&lengths_, settings_.lengthSetCapacity, settings_.lengthSetKind);
}

// Enters the document in the universal list with its word count as the value. The event number
// stands in the field, which sorts before the position, so several events of one document stay in
// the order in which they happened; netUniversal needs that order and then sets the field to 1.
// With field flags 0 the record is only counted.
VekMsg* QelBufferedIndexer::recordAdded(long wordCount, uint32_t document) {
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    ++recordsAdded_;
    if (db_.invertedFile->fieldFlags() == 0) return nullptr;
    if (!universalMade_)
        if (VekMsg* m = makeLengthSet()) return m;
    if (fresh_) events_ = 0;
    uint16_t event = settings_.perDocumentLocks ? 1 : static_cast<uint16_t>(++events_);
    pendingValue_ = wordCount;
    VekMsg* m = addPosting(kUniversalKey, 5, document, event, 0, true);
    pendingValue_ = -1;
    return m;
}

VekMsg* QelBufferedIndexer::recordRemoved(uint32_t document) {
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    ++recordsRemoved_;
    if (db_.invertedFile->removalsRecorded() == 0) db_.invertedFile->setRemovalsRecorded(2);
    if (db_.invertedFile->fieldFlags() == 0) return nullptr;
    if (!universalMade_)
        if (VekMsg* m = makeLengthSet()) return m;
    if (fresh_) events_ = 0;
    uint16_t event = settings_.perDocumentLocks ? 1 : static_cast<uint16_t>(++events_);
    // Only a filler: the length that the document had is not known here, and netUniversal puts it
    // in during the flush.
    pendingValue_ = 1;
    VekMsg* m = addPosting(kUniversalKey, 5, document, event, 1, true);
    pendingValue_ = -1;
    return m;
}

VekMsg* QelBufferedIndexer::beginRecord(long expectedSize) {
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    // Many removals waiting are read now, between records, so that what
    // waits stays small.
    if (waitingRemovals_ >= kMostWaitingRemovals)
        if (VekMsg* m = resolveStoredRemovals()) return fail(m);
    // Flushing between records keeps a record whole within one run. In the other modes, or without
    // atomic updates, no room is made ahead and addPosting flushes wherever the buffer fills up.
    if (mode_ == 0 && !fresh_ && settings_.atomicUpdate) {
        QelIndexerRoom room{capacity_ - postingCount_, termCapacity_ - termCount_,
                            poolLimit_ - poolCursor_, recordsAdded_ + recordsRemoved_};
        // The universal events of one buffer stay below the field limit.
        if (indexerNeedsFlush(settings_, room, expectedSize) || events_ >= 32764)
            if (VekMsg* m = flush(0)) return m;
    }
    insideRecord_ = true;
    return nullptr;
}

// From here on a full buffer is flushed by addPosting again instead of being refused as too large
// a record.
VekMsg* QelBufferedIndexer::endRecord() {
    insideRecord_ = false;
    return nullptr;
}

// ---------------------------------------------------------------- term lists

void QelBufferedIndexer::collectField(const uint8_t* key, int32_t keyLength, uint16_t field) {
    // A numeric posting (the universal key, five zero bytes, is none).
    if (numericKeyBytes(key, keyLength) && !(keyLength == 5 && key[4] == 0) &&
        std::find(collectedFields_.begin(), collectedFields_.end(), field) == collectedFields_.end())
        collectedFields_.push_back(field);
}

// The collected numbers point into a term table that the next buffer starts anew, so the keys are
// copied before that. A word met both before and after the flush is then held twice; sortCollected
// drops the second one.
void QelBufferedIndexer::keepCollectedKeys() {
    for (uint32_t t : collected_) {
        const uint8_t* k = termKey(t);
        collectedKeys_.emplace_back(reinterpret_cast<const char*>(k + 1), k[0]);
    }
    collected_.clear();
    // The stamps of the old table's terms must not match the new table's
    // (0 is a new term's).
    collectStamp_ = collectStamp_ == UINT32_MAX ? 1 : collectStamp_ + 1;
}

// Starts gathering the distinct words and numeric fields of one document. It has to come before
// that document's postings, as those already in the buffer are not looked at; takeTerms or
// takeTermList ends it.
void QelBufferedIndexer::collectTerms(uint32_t document) {
    collected_.clear();
    collectedKeys_.clear();
    collectedFields_.clear();
    // A stamp no term of the table has (0 is a new term's).
    collectStamp_ = collectStamp_ == UINT32_MAX ? 1 : collectStamp_ + 1;
    collecting_ = true;
    collectDocument_ = document;
}

// Delivers the distinct terms in plain byte order, not in the inverted file's key order. The views
// point into the pool and into collectedKeys_, so the callers copy or encode them before clearing
// either.
void QelBufferedIndexer::sortCollected(std::vector<std::string_view>& terms) {
    terms.clear();
    std::sort(collectedFields_.begin(), collectedFields_.end());
    if (collecting_ && pool_) {
        // Sorted where they are, by their first eight bytes as a number,
        // then by the rest.
        std::vector<CollectedEntry>& entries = collectOrder_;
        entries.clear();
        entries.reserve(collected_.size());
        for (uint32_t t : collected_) {
            const uint8_t* k = termKey(t);
            // The pool keeps 256 bytes of room after its last key, so eight
            // bytes can always be read; those past the key count as 0.
            uint64_t head = 0;
            std::memcpy(&head, k + 1, sizeof head);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // The first key byte has to be the highest one for a comparison of numbers to agree
            // with a comparison of bytes.
            head = __builtin_bswap64(head);
#endif
            // Clears what was read past a short key: with 3 bytes the mask is shifted by 8 * 5 =
            // 40 and keeps the upper 24 bits. Length 0 is handled apart, because a shift by 64 is
            // undefined.
            if (k[0] < 8) head &= k[0] == 0 ? 0 : ~uint64_t{0} << (8 * (8 - k[0]));
            entries.push_back({head, k});
        }
        // Most pairs are decided by one comparison of numbers. Keys with equal heads fall back to
        // their bytes, and when one is the beginning of the other the shorter comes first.
        std::sort(entries.begin(), entries.end(), [](const CollectedEntry& a, const CollectedEntry& b) {
            if (a.head != b.head) return a.head < b.head;
            const int c = std::memcmp(a.key + 1, b.key + 1, std::min(a.key[0], b.key[0]));
            return c != 0 ? c < 0 : a.key[0] < b.key[0];
        });
        terms.reserve(entries.size() + collectedKeys_.size());
        for (const CollectedEntry& e : entries) terms.emplace_back(reinterpret_cast<const char*>(e.key + 1), e.key[0]);
    }
    if (!collectedKeys_.empty()) {
        // Terms kept over a flush in the middle of the document.
        terms.insert(terms.end(), collectedKeys_.begin(), collectedKeys_.end());
        // string_view compares bytes as unsigned and puts the shorter first on a tie, so the order
        // is the same as without a flush.
        std::sort(terms.begin(), terms.end());
        terms.erase(std::unique(terms.begin(), terms.end()), terms.end());
    }
}

void QelBufferedIndexer::takeTerms(QelDocumentTerms& out) {
    out.clear();
    std::vector<std::string_view> terms;
    sortCollected(terms);
    // Copied into strings here, before the keys behind the views are cleared.
    out.terms.assign(terms.begin(), terms.end());
    out.numericFields.swap(collectedFields_);
    collected_.clear();
    collectedKeys_.clear();
    collectedFields_.clear();
    collecting_ = false;
}

// Does the same as takeTerms but writes the terms straight into their encoded form, without a
// string for each. The views sit in a member, so its memory is reused from one document to the
// next.
void QelBufferedIndexer::takeTermList(uint32_t wordCount, std::string& stored) {
    sortCollected(collectedViews_);
    encodeTermList(wordCount, collectedFields_, collectedViews_, stored);
    collectedViews_.clear();
    collected_.clear();
    collectedKeys_.clear();
    collectedFields_.clear();
    collecting_ = false;
}

// Merges everything that waits and makes the indexer ready for more. process frees the buffers, so
// new ones of the same size s_ are made; if that fails, the indexer stays failed although the
// merge itself has succeeded.
VekMsg* QelBufferedIndexer::settle() {
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    // After sProcessTransDB nothing is waiting: the next removals are read
    // from the stored lists as they are now.
    if (VekMsg* m = process()) return m;
    processed_ = false;
    everAdded_ = false;
    touched_.clear();
    lastTouched_ = 0;
    if (!allocate(s_)) return fail(VekErrorArgs(kQelIndexerNoMemory, {}));
    return nullptr;
}

// Only notes the document under each of its terms and reads no list yet, so that many removals can
// share one reading. Each term or field counts as one waiting removal: a document with 300 terms
// and 2 numeric fields adds 302, and the limit of 1 << 20 is reached after about 3470 such
// documents.
VekMsg* QelBufferedIndexer::removeStoredDocument(uint32_t document, const QelDocumentTerms& terms) {
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    for (const std::string& key : terms.terms) termRemovals_[key].push_back(document);
    for (uint16_t f : terms.numericFields) fieldRemovals_[f].push_back(document);
    waitingRemovals_ += static_cast<long>(terms.terms.size() + terms.numericFields.size());
    wordsRemoved_ += terms.wordCount;
    return nullptr;
}

// Adds a negative posting for each hit that the documents have in one stored list. The documents
// have to be descending and without repeats. A numericField of 0 means a term's list, whose key is
// then used; otherwise the hits are values of that field.
VekMsg* QelBufferedIndexer::removeHitsOf(const uint8_t* entry, int32_t length, const std::vector<uint32_t>& documents,
                                         const std::string& key, uint16_t numericField) {
    VekMsg* st = nullptr;
    int32_t used = 0;
    QelPostingsNode* leaf = readTermPostings(context_, entry, length, &used, &st);
    if (!leaf) return st;
    QelHitCursor cursor(leaf);
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    // The documents come in the list's own order: the cursor only moves on.
    for (uint32_t d : documents) {
        const QelHit* h = cursor.hit();
        // Seeks only when the cursor has not started or still stands at a higher document. Field 0
        // and position 0 put the target before the document's own hits. For documents 9 and 5 in a
        // list 9, 7, 5 the cursor rests on 7 after the first and seeks to 5 for the second.
        if (!h || static_cast<uint32_t>(h->document) > d) {
            QelHit target;
            target.document = static_cast<int32_t>(d);
            target.field = 0;
            target.position = 0;
            target.count = 1;
            h = cursor.seek(&st, &target);
        }
        while (h && static_cast<uint32_t>(h->document) > d && !st) h = cursor.next(&st);
        for (; h && static_cast<uint32_t>(h->document) == d && !st; h = cursor.next(&st)) {
            if (numericField) {
                // A value stored once with its count was added that often.
                for (int32_t i = 0; i < std::max<int32_t>(h->count, 1) && !st; ++i)
                    st = addNumber(h->position, d, numericField, 1);
            } else {
                // The hit's position and count go back as they were stored, so that the negative
                // posting names exactly the hit that is to go.
                const GivenHit given{static_cast<uint32_t>(h->position), h->count};
                st = addPosting(k, static_cast<int32_t>(key.size()), d, static_cast<uint16_t>(h->field), 1, false,
                                &given);
            }
        }
        // Once the list has ended, the remaining documents, all lower, cannot be in it.
        if (st || !cursor.active) break;
    }
    leaf->dropRef();
    return st;
}

// Turns the waiting removals into negative postings by reading the stored lists. It has to run
// before process changes those lists, or the hits found would no longer be the ones that the
// documents were stored with. The maps are emptied first, so after an error the caller gives up
// the indexer.
VekMsg* QelBufferedIndexer::resolveStoredRemovals() {
    if (waitingRemovals_ == 0) return nullptr;
    auto terms = std::move(termRemovals_);
    auto fields = std::move(fieldRemovals_);
    termRemovals_.clear();
    fieldRemovals_.clear();
    waitingRemovals_ = 0;
    QelInvertedFile* inv = db_.invertedFile;
    auto descending = [](std::vector<uint32_t>& v) {
        std::sort(v.begin(), v.end(), std::greater<uint32_t>());
        v.erase(std::unique(v.begin(), v.end()), v.end());
    };
    // In dictionary order, each stored list read once.
    std::vector<std::pair<const std::string, std::vector<uint32_t>>*> order;
    order.reserve(terms.size());
    for (auto& e : terms) order.push_back(&e);
    std::sort(order.begin(), order.end(), [inv](const auto* a, const auto* b) {
        return inv->compareKeys(reinterpret_cast<const uint8_t*>(a->first.data()), static_cast<int32_t>(a->first.size()),
                                reinterpret_cast<const uint8_t*>(b->first.data()),
                                static_cast<int32_t>(b->first.size())) < 0;
    });
    uint8_t entry[256];
    for (auto* e : order) {
        const std::string& key = e->first;
        VekMsg* m = inv->findKey(reinterpret_cast<const uint8_t*>(key.data()), static_cast<uint16_t>(key.size()), nullptr);
        if (m && m->errorCode() == kQelDictNotFound) {
            vkIgnore(m);  // nothing of the term is stored
            continue;
        }
        if (m) return m;
        const uint16_t n = inv->currentDataLength();
        // A copy is needed: adding postings can flush, and the flush may look up the universal
        // list, which moves the inverted file's current entry.
        std::memcpy(entry, inv->currentData(), n);
        descending(e->second);
        if ((m = removeHitsOf(entry, n, e->second, key, 0))) return m;
    }
    for (auto& [field, documents] : fields) {
        VekMsg* m = nullptr;
        const uint8_t* stored = inv->findFieldPostings(field, &m);
        if (m) return m;
        if (!stored) continue;
        const uint16_t n = inv->currentDataLength();
        std::memcpy(entry, stored, n);
        descending(documents);
        if ((m = removeHitsOf(entry, n, documents, std::string(), field))) return m;
    }
    return nullptr;
}

// ---------------------------------------------------------------- flush

void QelBufferedIndexer::sortPostings() {
    const long n = postingCount_;
    // Records added in document order, each document's fields and
    // positions ascending (the common case: additions only), need only the
    // distribution by term and, within each term, the documents reversed.
    // The test is per term: numbers put their numeric postings (position =
    // value) between the words of a field. Numeric and universal keys are
    // sorted on their own below (their values come in any order).
    bool ordered = true;
    {
        uint32_t* last = sorted_ + termCapacity_;
        // The two highest values serve as marks: UINT32_MAX for a term not met yet, one less for a
        // numeric key, which the test passes over.
        for (long t = 0; t < termCount_; ++t) last[t] = isNumericKey(static_cast<uint32_t>(t)) ? UINT32_MAX - 1 : UINT32_MAX;
        for (long i = 0; i < n && ordered; ++i) {
            const Posting& b = bufferA_[i];
            if (last[b.term] == UINT32_MAX - 1) continue;
            if (last[b.term] != UINT32_MAX) {
                const Posting& a = bufferA_[last[b.term]];
                // The comparison is strict. A document removed and added again in one buffer
                // starts its positions over, so it fails this test and the counting passes are
                // used.
                ordered = b.document > a.document ||
                          (b.document == a.document &&
                           (b.field > a.field || (b.field == a.field && b.position > a.position)));
            }
            last[b.term] = static_cast<uint32_t>(i);
        }
    }
    if (ordered) {
        uint32_t* start = termSlotStarts();
        const uint32_t* order = sorted_;
        for (long i = 0; i < n; ++i) bufferB_[start[bufferA_[i].term]++] = bufferA_[i];
        // Each term's run in B is documents ascending: copy its document
        // blocks into A from the run's end backwards.
        long begin = 0;
        for (long r = 0; r < termCount_; ++r) {
            const long end = begin + terms_[order[r]].occurrences;
            if (isNumericKey(order[r])) {
                std::memcpy(bufferA_ + begin, bufferB_ + begin, sizeof(Posting) * static_cast<size_t>(end - begin));
                // The sort is stable, so equal postings stay in the order of arrival. For the
                // universal key the field is the event number, which puts one document's events in
                // their order.
                std::stable_sort(bufferA_ + begin, bufferA_ + end, [](const Posting& a, const Posting& b) {
                    if (a.document != b.document) return a.document > b.document;
                    if (a.field != b.field) return a.field < b.field;
                    return a.position < b.position;
                });
                begin = end;
                continue;
            }
            // Whole document blocks are copied, so each keeps its fields and positions ascending:
            // documents 3, 3, 5, 8 in slots 0 to 3 become 8, 5, 3, 3.
            long put = end;
            for (long i = begin; i < end;) {
                long j = i + 1;
                while (j < end && bufferB_[j].document == bufferB_[i].document) ++j;
                put -= j - i;
                std::memcpy(bufferA_ + put, bufferB_ + i, sizeof(Posting) * static_cast<size_t>(j - i));
                i = j;
            }
            begin = end;
        }
        std::swap(bufferA_, bufferB_);
        return;
    }
    // Otherwise counting passes, least significant first: position (4
    // bytes, ascending), field (2, ascending), document (4, descending). A
    // pass whose digit is the same for every record changes nothing and is
    // skipped.
    Posting* src = bufferA_;
    Posting* dst = bufferB_;
    long counts[256];
    auto pass = [&](auto digit) {
        std::memset(counts, 0, sizeof counts);
        for (long i = 0; i < n; ++i) ++counts[digit(src[i])];
        for (int b = 0; b < 256; ++b)
            if (counts[b] == n) return;
        long at = 0;
        for (int b = 0; b < 256; ++b) {
            long c = counts[b];
            counts[b] = at;
            at += c;
        }
        for (long i = 0; i < n; ++i) dst[counts[digit(src[i])]++] = src[i];
        std::swap(src, dst);
    };
    for (int shift = 0; shift < 32; shift += 8)
        pass([shift](const Posting& p) { return (p.position >> shift) & 0xFF; });
    for (int shift = 0; shift < 16; shift += 8)
        pass([shift](const Posting& p) { return (p.field >> shift) & 0xFF; });
    // Subtracting from 255 makes an ascending pass sort downwards: document 9 falls into box 246
    // and document 5 into box 250, so 9 comes first. As each pass is stable, postings of one
    // document keep the field and position order of the earlier passes.
    for (int shift = 0; shift < 32; shift += 8)
        pass([shift](const Posting& p) { return 255 - ((p.document >> shift) & 0xFF); });
    // By term in key order.
    uint32_t* start = termSlotStarts();
    for (long i = 0; i < n; ++i) dst[start[src[i].term]++] = src[i];
    // dst holds the sorted records; make it buffer A's partner: the sorted
    // records are in bufferB_, buffer A is free for the encoded run.
    if (dst != bufferB_) std::swap(bufferA_, bufferB_);
}

// Finds the word count that a document had before its removal. The length set is asked first,
// because it may hold a change from an earlier flush that the stored list does not show yet. A
// document found in neither is an error, which netUniversal reports and then counts as length 0.
VekMsg* QelBufferedIndexer::storedLength(uint32_t document, long* length) {
    *length = 0;
    if (lengths_ && lengths_->get(document, length)) return nullptr;
    VekMsg* st = nullptr;
    // One reading of the stored list serves every removal of a flush: they
    // ask for their documents in the list's own order (descending), so the
    // cursor only moves on. A document the cursor has passed (an order
    // this does not expect) reads the list again from its start.
    const QelHit* at = storedCursor_.hit();
    if (at && static_cast<uint32_t>(at->document) == document) {
        *length = at->position;
        return nullptr;
    }
    if (storedUniversal_ && (!storedCursor_.active || (at && static_cast<uint32_t>(at->document) < document))) {
        storedCursor_.reset(nullptr);
        storedUniversal_->dropRef();
        storedUniversal_ = nullptr;
    }
    if (!storedUniversal_) {
        const uint8_t* list = db_.invertedFile->findFieldPostings(0, &st);
        if (!list) return st ? st : VekErrorArgs(kQelIndexerUnknownLength, {decimal(document).c_str()});
        int32_t used = 0;
        storedUniversal_ = readTermPostings(context_, list, db_.invertedFile->currentDataLength(), &used, &st);
        if (!storedUniversal_) return st ? st : VekErrorArgs(kQelIndexerUnknownLength, {decimal(document).c_str()});
        storedCursor_.reset(storedUniversal_);
    }
    QelHit target;
    target.document = static_cast<int32_t>(document);
    target.field = 0;
    target.position = 0;
    target.count = 1;
    const QelHit* h = storedCursor_.seek(&st, &target);
    while (h && static_cast<uint32_t>(h->document) > document && !st) h = storedCursor_.next(&st);
    if (st) return st;
    if (h && static_cast<uint32_t>(h->document) == document) {
        *length = h->position;
        return nullptr;
    }
    return VekErrorArgs(kQelIndexerUnknownLength, {decimal(document).c_str()});
}

// Reduces each document's events to at most one removal and one addition. Only a removal that
// comes first concerns the stored state and only an addition that comes last survives: remove, add
// 120, remove, add 90 keeps the first and the last, while add, remove keeps nothing. Dropped
// postings get document 0, which encodeRun passes over.
VekMsg* QelBufferedIndexer::netUniversal(Posting* begin, Posting* end) {
    for (Posting* p = begin; p < end;) {
        Posting* q = p;
        while (q < end && q->document == p->document) ++q;
        // [p, q): one document's events in order.
        Posting* removal = p->count < 0 ? p : nullptr;
        Posting* addition = (q - 1)->count > 0 ? q - 1 : nullptr;
        for (Posting* r = p; r < q; ++r)
            if (r != removal && r != addition) r->document = 0;
        if (removal && p->document != 0) {
            long old = 0;
            if (VekMsg* m = storedLength(p->document, &old)) {
                VekReportTrouble(m);
                old = 0;
            }
            // The removal has to match the stored posting, which has field 1 and the old length as
            // its position. The same length is taken off the file's total, and the addition below
            // puts the new one in.
            removal->field = 1;
            removal->position = static_cast<uint32_t>(old);
            if (lengths_)
                if (VekMsg* m = lengths_->set(removal->document, 0)) return m;
            db_.invertedFile->addToTotal(-static_cast<int32_t>(old));
        }
        if (addition) {
            addition->field = 1;
            if (lengths_)
                if (VekMsg* m = lengths_->set(addition->document, addition->position)) return m;
            db_.invertedFile->addToTotal(static_cast<int32_t>(addition->position));
        }
        // Both now have field 1, so they have to ascend by position: with old length 120 and new
        // length 90 the addition goes first. Equal lengths stay side by side and cancel in
        // encodeRun.
        if (removal && addition && removal->position > addition->position) std::swap(*removal, *addition);
        p = q;
    }
    return nullptr;
}

// Joins the postings of one document and value into a single one with the net count: three
// additions and a removal leave count 2, and one removal with two additions leaves 1. net counts
// in the direction of the first posting, so the sign is turned back at the end. Nothing is left
// when they balance.
void QelBufferedIndexer::netNumeric(Posting* begin, Posting* end) {
    for (Posting* p = begin; p < end;) {
        Posting* q = p + 1;
        long net = 1;
        const bool down = p->count < 0;
        while (q < end && q->document == p->document && q->position == p->position) {
            net += ((q->count < 0) == down) ? 1 : -1;
            q->document = 0;
            ++q;
        }
        if (net == 0) {
            p->document = 0;
        } else {
            long v = std::min<long>(std::labs(net), 32767);
            bool negative = (net < 0) != down;
            p->count = static_cast<int16_t>(negative ? -v : v);
        }
        p = q;
    }
}

// The file is made at the first write, so a run that fits in the buffer need not have one. Even on
// failure *run stays with the caller, who deletes it.
VekMsg* QelBufferedIndexer::spill(QelTempRunList** run, uint8_t* bytes, long length) {
    if (!*run) {
        *run = new (std::nothrow) QelTempRunList(static_cast<int32_t>(std::min<long>(settings_.runFileBytes, 0x7FFFFFFF)));
        if (!*run) return VekErrorArgs(kQelIndexerNoMemory, {});
        if (VekMsg* m = (*run)->status()) return m;
    }
    return (*run)->write(bytes, static_cast<int32_t>(length));
}

// Writes the sorted postings as a run: for each term its length byte, key, first hit, entries with
// toggles where the direction changes, and an end marker; a zero byte closes the run. The bytes go
// to buffer A, whose postings are no longer needed, and spill to a file when it fills. A term
// whose postings all cancel leaves no trace, not even its key.
VekMsg* QelBufferedIndexer::encodeRun(Posting* sorted, long n, int final) {
    uint8_t* base = reinterpret_cast<uint8_t*>(bufferA_);
    const long limit = bufferBytes_ - kSpillMargin;
    uint8_t* out = base;
    QelTempRunList* run = nullptr;
    long termsWritten = 0;
    VekMsg* m = nullptr;
    auto room = [&]() -> bool {
        if (out - base <= limit) return true;
        if ((m = spill(&run, base, out - base))) return false;
        out = base;
        return true;
    };
    for (long i = 0; i < n && !m;) {
        const uint32_t term = sorted[i].term;
        long j = i;
        while (j < n && sorted[j].term == term) ++j;
        const uint8_t* key = termKey(term);
        const bool numeric = numericKeyBytes(key + 1, key[0]);
        const int32_t level = numeric ? kQelLevelFull : level_;
        bool started = false;
        int32_t sign = 1;
        QelHit prev;
        auto emit = [&](const Posting& p) -> bool {
            if (!room()) return false;
            QelHit h;
            h.document = static_cast<int32_t>(p.document);
            h.field = p.field;
            h.count = p.count < 0 ? -p.count : p.count;
            h.position = static_cast<int32_t>(p.position);
            if (level == kQelLevelField) h.position = 0;
            if (level == kQelLevelDocument) {
                h.field = 1;
                h.position = 0;
            }
            const int32_t s = p.count < 0 ? -1 : 1;
            if (!started) {
                std::memcpy(out, key, static_cast<size_t>(key[0]) + 1);
                out += key[0] + 1;
                out += encodeFirstHit(out, level, h, s < 0 ? kQelMarkerToggle : 0);
                started = true;
                ++termsWritten;
            } else {
                if (s != sign) out += encodeMarker(out, level, kQelMarkerToggle);
                out += encodeEntry(out, level, prev, h);
            }
            sign = s;
            prev = h;
            return true;
        };
        auto same = [&](const Posting& a, const Posting& b) {
            return a.document == b.document && a.field == b.field && a.position == b.position;
        };
        bool have = false;
        Posting pending{};
        // One posting is held back until the next is seen. At the same place, opposite counts of
        // equal size cancel, and equal directions leave only the later one: -1, -1, +1 ends with
        // nothing. -1 followed by +2, the same position in another paragraph, is written as a
        // removal and then an addition.
        for (long k = i; k < j; ++k) {
            const Posting& r = sorted[k];
            if (r.document == 0) continue;
            if (have && same(pending, r)) {
                if (pending.count + r.count == 0) {
                    have = false;
                    continue;
                }
                if ((pending.count < 0) == (r.count < 0)) {
                    pending = r;
                    continue;
                }
            }
            if (have && !emit(pending)) break;
            pending = r;
            have = true;
        }
        if (!m && have) emit(pending);
        if (!m && started) {
            if (!room()) break;
            out += encodeMarker(out, level, kQelMarkerEnd);
        }
        i = j;
    }
    if (m) {
        delete run;
        return m;
    }
    *out++ = 0;
    // When process finds that the whole work fits in one buffer, no file is needed: the run stays
    // in buffer A and is read from there.
    if (final && runCount_ == 0 && !run) {
        memoryRun_ = base;
        memoryRunBytes_ = out - base;
        return addRun(nullptr, termsWritten);
    }
    if ((m = spill(&run, base, out - base))) {
        delete run;
        return m;
    }
    run->endWriting();
    ++spilled_;
    return addRun(run, termsWritten);
}

// Takes over the file in every case: when the array cannot grow, the file is deleted here, so
// callers only pass the error on.
VekMsg* QelBufferedIndexer::addRun(QelTempRunList* file, long terms) {
    if (runCount_ == runCapacity_) {
        auto* p = static_cast<Run*>(std::realloc(runs_, sizeof(Run) * (runCapacity_ + 10)));
        if (!p) {
            delete file;
            return VekErrorArgs(kQelIndexerNoMemory, {});
        }
        runs_ = p;
        runCapacity_ += 10;
    }
    Run& r = runs_[runCount_++];
    r = Run{};
    r.file = file;
    r.terms = terms;
    return nullptr;
}

// Turns the current buffer into a run and lets mergeRuns tidy up. Netting needs the sorted order
// and has to come before the encoding. Errors have already passed through fail, so callers return
// them as they are.
VekMsg* QelBufferedIndexer::flush(int final) {
    if (fresh_) return nullptr;
    ++flushes_;
    // The term table starts afresh: the terms collected so far are kept
    // by their keys.
    if (collecting_) keepCollectedKeys();
    sortPostings();
    Posting* sorted = bufferB_;
    const long n = postingCount_;
    // Universal and numeric keys sort before every term; each has its
    // range.
    for (long i = 0; i < n;) {
        const uint32_t term = sorted[i].term;
        long j = i;
        while (j < n && sorted[j].term == term) ++j;
        const uint8_t* key = termKey(term);
        if (!numericKeyBytes(key + 1, key[0])) break;
        // key[0] is the length, so key[5] is the fifth key byte, the field number.
        if (key[0] == 5 && key[5] == 0) {
            if (VekMsg* m = netUniversal(sorted + i, sorted + j)) return fail(m);
        } else if (!settings_.perDocumentLocks) {
            netNumeric(sorted + i, sorted + j);
        }
        i = j;
    }
    // The next flush begins with its highest document again, which this cursor has passed, and the
    // stored list may have been rewritten by then.
    if (storedUniversal_) {
        storedCursor_.reset(nullptr);
        storedUniversal_->dropRef();
        storedUniversal_ = nullptr;
    }
    fresh_ = true;
    full_ = false;
    // The next buffer numbers its universal events from 1 again: a record's
    // words come before its universal posting and make the buffer no longer
    // fresh, so recordAdded cannot be left to notice the new buffer.
    events_ = 0;
    if (VekMsg* m = encodeRun(sorted, n, final)) return fail(m);
    // A run kept in memory is only made for process, which reads it at once; merging would
    // overwrite the buffer it lies in.
    if (runs_[runCount_ - 1].file)
        if (VekMsg* m = mergeRuns(0)) return fail(m);
    return nullptr;
}

// ---------------------------------------------------------------- run merges

VekMsg* QelBufferedIndexer::mergeRuns(int final) {
    const long w = final ? settings_.finalWidth : settings_.tierWidth;
    if (!final) {
        // Only runs of equal generation are merged, so a posting is not copied again at each
        // flush. With width 3, three runs of one generation become one of the next, and the loop
        // goes on because that run may complete a group of three in its turn.
        while (runCount_ >= w) {
            int32_t g = runs_[runCount_ - 1].generation;
            bool equal = true;
            for (long k = runCount_ - w; k < runCount_; ++k)
                if (runs_[k].generation != g) equal = false;
            if (!equal) break;
            if (VekMsg* m = mergeLast(static_cast<int32_t>(w))) return m;
        }
        return nullptr;
    }
    // Brings the number of runs down to the width. The first merge takes the odd remainder, so
    // that those after it are full: with width 10 and 25 runs, 25 % 9 = 7 are merged, leaving 19;
    // then 19 % 9 = 1 selects a full merge of 10, leaving 10.
    while (runCount_ > w) {
        long n = runCount_;
        long rest = n % (w - 1);
        long r = rest == 1 ? w : rest == 0 ? w - 1 : rest;
        // With a width of 2 the rule gives 1: a run merged into itself.
        if (r < 2) r = 2;
        if (VekMsg* m = mergeLast(static_cast<int32_t>(r))) return m;
    }
    return nullptr;
}

// A reader over each run from the first, each taking a share of the input
// buffer, started at its first term; generation is raised past theirs.
VekMsg* QelBufferedIndexer::openLastRunReaders(int32_t first, uint8_t* inputs, long share, int32_t* generation) {
    VekMsg* m = nullptr;
    for (int32_t k = first; k < runCount_ && !m; ++k) {
        Run& e = runs_[k];
        *generation = std::max(*generation, e.generation + 1);
        e.node = new (std::nothrow) QelMergePostingsNode(context_, e.file, inputs + (k - first) * share,
                                                         share, mode_, &m);
        if (!e.node && !m) m = VekErrorArgs(kQelIndexerNoMemory, {});
        if (!m) e.node->start(&m);
    }
    return m;
}

// Replaces the last r runs by one. Buffer A is divided among the inputs and buffer B collects the
// output, so both have to be free of postings. Shares are whole kilobytes: 1000000 bytes for 10
// runs give 97 * 1024 = 99328 each. A share under 2048 is refused, since readers already refill
// with 1024 bytes left.
VekMsg* QelBufferedIndexer::mergeLast(int32_t r) {
    const int32_t first = runCount_ - r;
    long share = (bufferBytes_ / r) / 1024 * 1024;
    if (share < 2048) return VekErrorArgs(kQelIndexerNoMemory, {});
    uint8_t* inputs = reinterpret_cast<uint8_t*>(bufferA_);
    uint8_t* base = reinterpret_cast<uint8_t*>(bufferB_);
    const long limit = bufferBytes_ - kSpillMargin;
    uint8_t* out = base;
    QelTempRunList* run = nullptr;
    int32_t generation = 1;
    VekMsg* m = openLastRunReaders(first, inputs, share, &generation);
    long terms = 0, hits = 0;
    auto cleanup = [&]() {
        for (int32_t k = first; k < runCount_; ++k) {
            delete runs_[k].node;
            runs_[k].node = nullptr;
        }
    };
    auto room = [&]() -> bool {
        if (out - base <= limit) return true;
        if ((m = spill(&run, base, out - base))) return false;
        out = base;
        return true;
    };
    QelMergePostingsNode** tied = static_cast<QelMergePostingsNode**>(std::malloc(sizeof(void*) * r));
    if (!tied && !m) m = VekErrorArgs(kQelIndexerNoMemory, {});
    while (!m) {
        QelMergePostingsNode* low = lowestRun(first);
        if (!low) break;
        // Copied because reading the hits moves the node on to its next term, while the key is
        // still needed for the output.
        uint8_t key[256];
        const int32_t keyLength = low->keyLength();
        std::memcpy(key, low->key(), static_cast<size_t>(keyLength));
        const bool numeric = low->numericKey();
        const int32_t level = numeric ? kQelLevelFull : level_;
        const int32_t nt = tiedRuns(key, keyLength, first, tied);
        // A key of one run is read straight from its node; several go
        // through an unweighted "or", which sums tied hits.
        QelOrListStream orList(context_);
        for (int32_t t = 0; t < nt && nt > 1 && !m; ++t) {
            tied[t]->setOwnedMark(0);
            m = orList.addOperand(tied[t], 0);
        }
        if (m) break;
        QelHitCursor cursor(nt > 1 ? static_cast<QelQueryNode*>(&orList) : tied[0]);
        bool started = false;
        int32_t sign = 1;
        QelHit prev;
        for (const QelHit* h = cursor.next(&m); h && !m; h = cursor.next(&m)) {
            // An addition in one run and a removal of the same hit in another sum to 0 and are
            // left out. If that happens to all hits of a term, the term is not written.
            if (h->score == 0) continue;
            if (++hits % 1024 == 0)
                if ((m = poll())) break;
            if (!room()) break;
            QelHit x = *h;
            const int32_t s = x.score < 0 ? -1 : 1;
            if (numeric) x.count = x.score < 0 ? -x.score : x.score;
            if (!started) {
                out[0] = static_cast<uint8_t>(keyLength);
                std::memcpy(out + 1, key, static_cast<size_t>(keyLength));
                out += keyLength + 1;
                out += encodeFirstHit(out, level, x, s < 0 ? kQelMarkerToggle : 0);
                started = true;
                ++terms;
            } else {
                if (s != sign) out += encodeMarker(out, level, kQelMarkerToggle);
                out += encodeEntry(out, level, prev, x);
            }
            sign = s;
            prev = x;
        }
        orList.dropOwnedChildren();
        // Nodes the or list did not read to the end of the term (a failure)
        // are given up below.
        if (m) break;
        if (started) {
            if (!room()) break;
            out += encodeMarker(out, level, kQelMarkerEnd);
        }
    }
    std::free(tied);
    cleanup();
    if (!m) {
        *out++ = 0;
        m = spill(&run, base, out - base);
    }
    if (m) {
        delete run;
        return m;
    }
    run->endWriting();
    // The inputs are deleted only once the new run is complete. A failure before this leaves their
    // files in runs_, where discard finds them. Shrinking runCount_ first also gives addRun a free
    // slot, so it does not have to grow the array.
    for (int32_t k = first; k < runCount_; ++k) delete runs_[k].file;
    runCount_ = first;
    ++spilled_;
    if ((m = addRun(run, terms))) return m;
    runs_[runCount_ - 1].generation = generation;
    return nullptr;
}

// ---------------------------------------------------------------- process

// A reader over each run, each taking an equal share of the input buffer (the
// run kept in memory reads its own bytes), started at its first term.
VekMsg* QelBufferedIndexer::openRunReaders(uint8_t* inputs) {
    VekMsg* m = nullptr;
    // runCount_ is not 0 here, since process returns earlier when there are no runs.
    long share = (bufferBytes_ / runCount_) / 1024 * 1024;
    for (int32_t k = 0; k < runCount_ && !m; ++k) {
        Run& e = runs_[k];
        if (e.file)
            e.node = new (std::nothrow) QelMergePostingsNode(context_, e.file, inputs + k * share, share,
                                                             mode_, &m);
        else
            e.node = new (std::nothrow) QelMergePostingsNode(context_, nullptr, memoryRun_,
                                                             memoryRunBytes_, mode_, &m);
        if (!e.node && !m) m = VekErrorArgs(kQelIndexerNoMemory, {});
        if (!m) e.node->start(&m);
    }
    return m;
}

// The reader of the runs from the first at the lowest term in key order;
// null once each of them is read to its end.
QelMergePostingsNode* QelBufferedIndexer::lowestRun(int32_t first) const {
    QelInvertedFile* inv = db_.invertedFile;
    QelMergePostingsNode* low = nullptr;
    for (int32_t k = first; k < runCount_; ++k) {
        QelMergePostingsNode* node = runs_[k].node;
        if (node->exhausted()) continue;
        // A linear search is enough, as the number of runs is held down by the merge width. It
        // relies on the keys of each run ascending in this same order.
        if (!low || inv->compareKeys(node->key(), node->keyLength(), low->key(), low->keyLength()) < 0)
            low = node;
    }
    return low;
}

// Gathers into tied the readers of the runs from the first that stand at the
// key; their count.
int32_t QelBufferedIndexer::tiedRuns(const uint8_t* key, int32_t keyLength, int32_t first,
                                     QelMergePostingsNode** tied) const {
    // Compares the bytes themselves, so only identical keys are joined. The array needs a slot for
    // each run from the first, and the readers stand in it in run order.
    int32_t nt = 0;
    for (int32_t k = first; k < runCount_; ++k) {
        QelMergePostingsNode* node = runs_[k].node;
        if (!node->exhausted() && node->keyLength() == keyLength &&
            std::memcmp(node->key(), key, static_cast<size_t>(keyLength)) == 0)
            tied[nt++] = node;
    }
    return nt;
}

// Writes everything collected to the inverted file. It works once: a second call does nothing, and
// new postings are refused until settle. Terms are taken in key order, each with all its runs and
// its stored list together, so each list is rewritten only once.
VekMsg* QelBufferedIndexer::process() {
    if (failed_) return VekErrorArgs(kQelIndexerFailed, {});
    if (processed_) return nullptr;
    // The stored hits of removed documents, read before the stored lists
    // change.
    insideRecord_ = false;
    // With insideRecord_ off, addPosting flushes a full buffer during this step instead of
    // refusing the record. These removals may be the first postings of all, so everAdded_ is
    // tested only afterwards.
    if (VekMsg* m = resolveStoredRemovals()) return fail(m);
    if (!everAdded_) {
        processed_ = true;
        return nullptr;
    }
    if (!fresh_)
        if (VekMsg* m = flush(1)) return m;
    if (runCount_ > 1)
        if (VekMsg* m = mergeRuns(1)) return fail(m);
    processed_ = true;
    if (runCount_ == 0) return nullptr;
    QelInvertedFile* inv = db_.invertedFile;
    VekMsg* m = nullptr;
    // The inputs share buffer A (or, for the in-memory run, read their own
    // bytes); the merge stream works in buffer B when it is big enough.
    uint8_t* inputs = reinterpret_cast<uint8_t*>(memoryRun_ == reinterpret_cast<uint8_t*>(bufferA_)
                                                     ? bufferB_ : bufferA_);
    // Left null when the run itself lies in buffer A; the work area is then allocated below.
    uint8_t* workBase = reinterpret_cast<uint8_t*>(memoryRun_ == reinterpret_cast<uint8_t*>(bufferA_)
                                                       ? nullptr : bufferB_);
    long blockSize = 0;
    if ((m = inv->pageStore()->blockSizeFor(static_cast<long>(blockLimit_) + 1, blockSize))) {
        vkIgnore(m);
        m = nullptr;
        blockSize = blockLimit_ + 1;
    }
    const int32_t capacity = static_cast<int32_t>(blockLimit_);
    const int32_t workBytes = QelMergeStream::workAreaBytes(capacity, static_cast<int32_t>(blockSize));
    uint8_t* ownWork = nullptr;
    if (!workBase || workBytes > bufferBytes_) {
        ownWork = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(workBytes)));
        if (!ownWork) return fail(VekErrorArgs(kQelIndexerNoMemory, {}));
        workBase = ownWork;
    }
    // An error from here on skips the loop and falls through to the common clean-up, which a
    // return would miss.
    m = openRunReaders(inputs);
    long termsDone = 0;
    QelMergePostingsNode** tied =
        static_cast<QelMergePostingsNode**>(std::malloc(sizeof(void*) * static_cast<size_t>(runCount_)));
    if (!tied && !m) m = VekErrorArgs(kQelIndexerNoMemory, {});
    while (!m) {
        QelMergePostingsNode* low = lowestRun(0);
        if (!low) break;
        // Asks before the first term and then after every 256, and only between terms, so a term's
        // merge is not broken off halfway by an interrupt.
        if (termsDone++ % 256 == 0)
            if ((m = poll())) break;
        uint8_t key[256];
        const auto keyLength = static_cast<uint16_t>(low->keyLength());
        std::memcpy(key, low->key(), keyLength);
        const bool numeric = low->numericKey();
        const int32_t nt = tiedRuns(key, keyLength, 0, tied);
        // The stored list.
        const uint8_t* stored = nullptr;
        int32_t storedLength = 0;
        if ((m = findStoredList(inv, key, keyLength, numeric, &stored, &storedLength))) break;
        QelOrListStream orList(context_);
        for (int32_t t = 0; t < nt && !m; ++t) {
            tied[t]->setOwnedMark(0);
            m = orList.addOperand(tied[t], 0);
        }
        if (!m) m = orList.limitOutputToOneHit();
        if (m) break;
        QelWorkArea area;
        area.base = workBase;
        area.size = workBytes;
        area.used = 0;
        {
            // Numeric lists are merged in mode 1 whatever the indexer's mode, as their postings
            // always carry a value in the position. The block around the stream ends it before its
            // source gives up its operands.
            QelMergeStream stream(context_, key, keyLength, &orList, inv, &area, capacity, stored,
                                  storedLength, static_cast<int32_t>(settings_.inlineLimit),
                                  numeric ? 1 : static_cast<int32_t>(mode_), &m);
            if (!m) m = stream.mergeTerm();
            stream.chain().clear();
        }
        orList.dropOwnedChildren();
        orList.restoreOutputEnd();
        if (m) break;
        // A reader left within the term would be picked by lowestRun again, and the rest of its
        // hits would be merged as if they were a new term.
        m = stepPastTerm(tied, nt, key, keyLength);
    }
    std::free(tied);
    std::free(ownWork);
    // Everything is in the inverted file (or the merge failed): the
    // indexer takes no more postings.
    for (int32_t k = 0; k < runCount_; ++k) {
        delete runs_[k].node;
        delete runs_[k].file;
    }
    runCount_ = 0;
    freeBuffers();
    if (m) failed_ = true;
    return m;
}
