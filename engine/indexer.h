// The indexer: turns the words of records into postings and brings them
// into the inverted file.
//
// Postings are collected in two flat buffers of 16-byte records sized once
// from the memory budget: s is the largest value up to 599 with
// 32·s² + 1280·s not above the budget; each buffer holds s² postings, the
// term table 64·s terms and the key pool 512·s bytes. A full buffer is
// sorted (counting passes: position, field, document descending, then by
// term in dictionary order) and written as a run: term records in the
// postings code with toggle and end markers (postings.h), spilled to
// scratch files (runfiles.h) as the encoding fills a buffer. Runs of equal
// generation are merged in tiers; before the end the newest runs are merged
// until at most the final merge width remain, and process() merges all of
// them with the stored lists through the postings merge stream, term by
// term in dictionary order.
//
// Besides word postings the indexer keeps the universal list (one posting
// per document under the five zero bytes, holding the document's word
// count), the total postings counter and the numeric lists of fields.
//
// A failure while text is added discards everything buffered and marks the
// indexer failed: process() then refuses, so the owner can only abort the
// transaction (never commit registrations without their postings).
#ifndef QEL_ENGINE_INDEXER_H
#define QEL_ENGINE_INDEXER_H

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/postingsnodes.h"
#include "engine/querynode.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "records/indexermixin.h"

class QelInvertedFile;
class QelLanguageSystem;
class QelSearchContext;
class QelTokenList;
class QelTempRunList;
class QelRecordLenSetBase;
class QelPostingsNode;
struct QelDocumentTerms;

enum : int32_t {
    kQelIndexerNoMemory = 364546,    // the buffers or a run entry cannot be had
    kQelIndexerUnknownLength = 364598, // (document) a removed document's word count is unknown
    kQelIndexerRecordTooLarge = 364609, // one record does not fit in the buffer
    kQelIndexerFailed = 0x5E300,    // the indexer failed earlier: only an abort is left
    kQelIndexerInterrupted = 262182, // the interrupt callback answered yes
    kQelIndexerTokenMemory = 262176,
};

// What the indexer needs of its database; filled by the database handle.
struct QelIndexerDatabase {
    QelInvertedFile* invertedFile = nullptr;
    QelLanguageSystem* languageSystem = nullptr;
    QelSearchContext* searchContext = nullptr;  // the database's; null: the indexer makes one
    int32_t fieldCount = 0;
    int stemIndex = 0;     // the schema's stemIndex
    int decompound = 0;    // the database's decompound setting
    long (*interrupt)() = nullptr;
};

// The settings, from the system strings (fromSystemStrings) or set by the
// caller.
struct QelIndexerSettings {
    long runFileBytes = 268435456;   // 292
    long memoryBudget = 16777216;    // 295
    long tierWidth = 4;              // 296 (at least 2)
    long finalWidth = 16;            // 297 (at least 2)
    long inlineLimit = 128;          // 298, 1..200
    long blockSetting = 131072;      // 299: the merge capacity before blockSizeFor
    long lengthSetCapacity = 65536;  // 74, at least 1000
    const char* lengthSetKind = nullptr;  // 44; null: the system string
    bool perDocumentLocks = false;   // 43 "Y"
    bool atomicUpdate = true;        // 288 atomicUpdate not "N"
    long avgRecSize = 10000, newRecFactor = 100, avgTermSize = 8, avgTermFreq = 40;  // 288

    static QelIndexerSettings fromSystemStrings();
};

class QelBufferedIndexer;

// Makes an indexer for the database at the postings level (record indexing
// passes the schema's postType, a merge 1). Null, with 364546 in *status,
// when no buffers can be had.
QelBufferedIndexer* makeBufferedIndexer(const QelIndexerDatabase& database, long mode,
                                        const QelIndexerSettings& settings, VekMsg** status);

// The buffer size s for a memory budget: the largest s up to 599 with
// 32·s² + 1280·s <= budget; 0 when none.
long indexerBufferSize(long budget);

// The expected record size test before a record: true when the free room
// of the buffer may not hold the next record.
struct QelIndexerRoom {
    long freePostings, freeTerms, freePoolBytes, records;
};
bool indexerNeedsFlush(const QelIndexerSettings& settings, const QelIndexerRoom& room,
                       long expectedSize);

// The run reader: a node over one run, yielding the current term's hits in
// hit order (score +1 or -1 for words; sign x count for numeric keys), no
// hits once at the end of each term, after which the next term's key is
// current; no hits for good at the end of the run.
class QelMergePostingsNode : public QelQueryNode {
public:
    // run null: the run is bytes [buffer, buffer + bufferSize) in memory.
    QelMergePostingsNode(QelSearchContext* context, QelTempRunList* run, uint8_t* buffer,
                         long bufferSize, long level, VekMsg** status);
    ~QelMergePostingsNode() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return 16; }

    // Positions on the first term; false at the end of the run.
    bool start(VekMsg** status);
    bool exhausted() const { return state_ == kExhausted; }
    const uint8_t* key() const { return key_ + 1; }
    int32_t keyLength() const { return key_[0]; }
    bool numericKey() const { return numeric_; }

private:
    enum State { kTermStart, kInTerm, kTermEnded, kExhausted };
    bool refill(VekMsg** status);
    bool readKey(VekMsg** status);
    bool ensure(VekMsg** status);

    QelTempRunList* run_;
    uint8_t* buffer_;
    long size_;
    long read_ = 0;
    long end_ = 0;
    bool fileEnded_ = false;
    State state_ = kTermStart;
    uint8_t key_[257] = {};
    bool numeric_ = false;
    int32_t sign_ = 1;
    int32_t level_;
    int32_t runLevel_;
    QelHit prev_;
    QelHit* block_ = nullptr;
    int32_t blockCapacity_ = 0;
};

class QelBufferedIndexer : public QelIndexerMixin {
public:
    QelBufferedIndexer(const QelIndexerDatabase& database, long mode,
                       const QelIndexerSettings& settings);
    ~QelBufferedIndexer() override;
    QelBufferedIndexer(const QelBufferedIndexer&) = delete;
    QelBufferedIndexer& operator=(const QelBufferedIndexer&) = delete;

    long wordsAdded() override { return wordsAdded_; }
    long wordsRemoved() override { return wordsRemoved_; }
    long recordsAdded() override { return recordsAdded_; }
    long recordsRemoved() override { return recordsRemoved_; }
    long addText(uint32_t document, uint16_t field, int remove, int atEnd,
                 QelTextBuffer& text) override;
    [[nodiscard]] VekMsg* addNumber(long value, uint32_t document, uint16_t field,
                                    int remove) override;
    [[nodiscard]] VekMsg* recordAdded(long wordCount, uint32_t document) override;
    [[nodiscard]] VekMsg* recordRemoved(uint32_t document) override;
    [[nodiscard]] VekMsg* process() override;
    [[nodiscard]] VekMsg* beginRecord(long expectedSize) override;
    [[nodiscard]] VekMsg* endRecord() override;

    // ---- what the owner and tests read ----
    bool valid() const { return capacity_ > 0; }
    // True after a failure that discarded postings: commit must not follow.
    bool failed() const { return failed_; }
    long bufferSize() const { return s_; }
    long postingCapacity() const { return capacity_; }
    long termCapacity() const { return termCapacity_; }
    long postingCount() const { return postingCount_; }
    long termCount() const { return termCount_; }
    int32_t runCount() const { return runCount_; }
    int32_t runGeneration(int32_t i) const { return runs_[i].generation; }
    // Flushes made and runs written to scratch files so far.
    long flushes() const { return flushes_; }
    long spilledRuns() const { return spilled_; }
    const QelIndexerSettings& settings() const { return settings_; }
    // The search context its merges read lists with.
    QelSearchContext* context() const { return context_; }
    // Discards everything buffered, as after a failure.
    void discard();

    // ---- what a document's term list is made of ----

    // From now on the distinct terms of the words added for the document
    // (and the fields of its numeric postings added) are collected, until
    // takeTerms; removals are not collected.
    void collectTerms(uint32_t document);
    // What was collected (normalized); the collection ends.
    void takeTerms(QelDocumentTerms& out);
    // The same in its stored form (termlists.h), with the word count.
    void takeTermList(uint32_t wordCount, std::string& stored);
    // Whether postings of the document are buffered since the last
    // process, not yet in the inverted file.
    bool holdsDocument(uint32_t document) const { return touched_.count(document) != 0; }
    // Processes everything buffered into the inverted file and takes
    // postings again (the counters go on), so that the stored lists hold
    // all that was added so far.
    [[nodiscard]] VekMsg* settle();
    // Removes the hits the stored lists of the listed terms (and numeric
    // fields) hold for the document, and counts its words as removed. The
    // hits are read when the stored lists are next read for removals: at
    // process (or settle), or at the start of a record once many removals
    // wait, each list once for all the documents waiting on it. Until then
    // the stored lists do not change, so the hits are those of now.
    [[nodiscard]] VekMsg* removeStoredDocument(uint32_t document, const QelDocumentTerms& terms);
    long storedRemovalsWaiting() const { return waitingRemovals_; }

private:
    struct Posting {
        uint32_t term;
        uint32_t document;
        uint16_t field;
        int16_t count;
        uint32_t position;
    };
    static_assert(sizeof(Posting) == 16, "a posting record is 16 bytes");
    struct Run {
        QelTempRunList* file = nullptr;  // null: the run is in memory
        int32_t generation = 1;
        QelMergePostingsNode* node = nullptr;
        long terms = 0;
    };

    // A stored hit given to addPosting: its position and paragraph.
    struct GivenHit {
        uint32_t position;
        int32_t count;
    };

    bool allocate(long s);
    void freeBuffers();
    [[nodiscard]] VekMsg* addPosting(const uint8_t* key, int32_t keyLength, uint32_t document,
                                     uint16_t field, int remove, bool valued,
                                     const GivenHit* given = nullptr);
    void collectField(const uint8_t* key, int32_t keyLength, uint16_t field);
    void keepCollectedKeys();
    // The collected terms of the buffer in key order (as bytes), with the
    // ones kept over a flush; the fields ascending. The views are valid
    // until the next posting.
    void sortCollected(std::vector<std::string_view>& terms);
    // The waiting removals of stored hits turned into removal postings.
    [[nodiscard]] VekMsg* resolveStoredRemovals();
    // The removals of one stored list (bytes, length) for the documents
    // (descending): numericField 0 for a term's list, whose key is given.
    [[nodiscard]] VekMsg* removeHitsOf(const uint8_t* entry, int32_t length, const std::vector<uint32_t>& documents,
                                       const std::string& key, uint16_t numericField);
    int32_t internTerm(const uint8_t* key, int32_t keyLength, bool* full);
    void newDocument(uint32_t document, int remove);
    bool ensureFields(uint32_t field);
    [[nodiscard]] VekMsg* flush(int final);
    void sortPostings();
    [[nodiscard]] VekMsg* netUniversal(Posting* begin, Posting* end);
    void netNumeric(Posting* begin, Posting* end);
    [[nodiscard]] VekMsg* encodeRun(Posting* sorted, long count, int final);
    [[nodiscard]] VekMsg* spill(QelTempRunList** run, uint8_t* bytes, long length);
    [[nodiscard]] VekMsg* addRun(QelTempRunList* file, long terms);
    [[nodiscard]] VekMsg* mergeRuns(int final);
    [[nodiscard]] VekMsg* mergeLast(int32_t r);
    // The steps of the merges of runs (process's final one and mergeLast's).
    [[nodiscard]] VekMsg* openRunReaders(uint8_t* inputs);
    [[nodiscard]] VekMsg* openLastRunReaders(int32_t first, uint8_t* inputs, long share, int32_t* generation);
    QelMergePostingsNode* lowestRun(int32_t first) const;
    int32_t tiedRuns(const uint8_t* key, int32_t keyLength, int32_t first, QelMergePostingsNode** tied) const;
    [[nodiscard]] VekMsg* storedLength(uint32_t document, long* length);
    [[nodiscard]] VekMsg* makeLengthSet();
    [[nodiscard]] VekMsg* poll();
    VekMsg* fail(VekMsg* m);
    bool isNumericKey(uint32_t term) const;
    const uint8_t* termKey(uint32_t term) const { return pool_ + terms_[term].offset; }
    int32_t compareTerms(uint32_t a, uint32_t b) const;
    uint32_t* termSlotStarts();

    QelIndexerDatabase db_;
    QelIndexerSettings settings_;
    QelSearchContext* ownContext_ = nullptr;
    QelSearchContext* context_ = nullptr;
    QelTokenList* tokens_ = nullptr;
    long mode_;
    int32_t level_;
    long wordsAdded_ = 0, wordsRemoved_ = 0, recordsAdded_ = 0, recordsRemoved_ = 0;
    long termCount_ = 0;
    long postingCount_ = 0;
    int32_t* paragraphs_ = nullptr;
    int32_t* positions_ = nullptr;
    uint32_t fieldSlots_ = 0;
    bool numericOn_ = false;
    bool zeroFill_ = false;
    long pendingValue_ = -1;

    long s_ = 0;
    long capacity_ = 0;
    long termCapacity_ = 0;
    Posting* bufferA_ = nullptr;
    Posting* bufferB_ = nullptr;
    long bufferBytes_ = 0;
    struct Term {
        uint32_t offset;
        uint32_t occurrences;
        uint32_t stamp;  // collectStamp_ when the collected document has the term
    };
    Term* terms_ = nullptr;
    uint8_t* pool_ = nullptr;
    long poolSize_ = 0;
    long poolLimit_ = 0;
    long poolCursor_ = 0;
    uint32_t* sorted_ = nullptr;   // term numbers in key order (made at flush)
    uint32_t* hash_ = nullptr;     // open addressing: term number + 1, 0 empty
    long hashMask_ = 0;
    bool fresh_ = true;
    bool full_ = false;
    uint16_t events_ = 0;          // universal events in this buffer

    Run* runs_ = nullptr;
    int32_t runCount_ = 0;
    int32_t runCapacity_ = 0;
    // The in-memory run: where its bytes are and how many.
    uint8_t* memoryRun_ = nullptr;
    long memoryRunBytes_ = 0;

    uint32_t lastDocument_ = 0;
    int lastRemove_ = -1;
    long blockLimit_ = 0;
    bool insideRecord_ = false;
    bool failed_ = false;
    bool processed_ = false;
    bool everAdded_ = false;
    long flushes_ = 0;
    long spilled_ = 0;
    long wordsSincePoll_ = 0;

    QelBuffer key_{1024};
    QelTextBuffer zero_;
    QelTextBuffer number_;
    bool universalMade_ = false;
    QelRecordLenSetBase* lengths_ = nullptr;
    QelPostingsNode* storedUniversal_ = nullptr;
    QelHitCursor storedCursor_;

    // Documents with postings since the last process (the last one also
    // in lastTouched_).
    std::unordered_set<uint32_t> touched_;
    uint32_t lastTouched_ = 0;
    // The term collection: the document, the buffer's terms already
    // collected (stamped with collectStamp_), the keys kept over a flush.
    bool collecting_ = false;
    uint32_t collectDocument_ = 0;
    uint32_t collectStamp_ = 1;
    std::vector<uint32_t> collected_;
    std::vector<std::string> collectedKeys_;
    std::vector<uint16_t> collectedFields_;
    // Where sortCollected orders the buffer's terms: their first eight bytes
    // as a number, and the key.
    struct CollectedEntry {
        uint64_t head;
        const uint8_t* key;
    };
    std::vector<CollectedEntry> collectOrder_;
    std::vector<std::string_view> collectedViews_;
    // Stored hits to remove: per term key, and per numeric field, the
    // documents; their count.
    std::unordered_map<std::string, std::vector<uint32_t>> termRemovals_;
    std::map<uint16_t, std::vector<uint32_t>> fieldRemovals_;
    long waitingRemovals_ = 0;
};

#endif
