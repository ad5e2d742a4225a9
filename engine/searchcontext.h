// QelSearchContext: what one search run on a database needs besides its
// query tree: settings read from the system strings, the ranking parameters
// handed to the ranking procedures, the hit budget that the postings streams
// share, the interrupt poll, the query's term-source group and the limits of
// the current run. Every query node points at one; it is kept by its
// database and reused for every search there.
//
// QelFieldSet: a bit set of field numbers (bit n is field n), shared by
// reference count between the term nodes, postings leaves and term sources
// that a field restriction applies to.
#ifndef QEL_ENGINE_SEARCHCONTEXT_H
#define QEL_ENGINE_SEARCHCONTEXT_H

#include <cstdint>

#include "engine/querynode.h"
#include "engine/ranking.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelInvertedFile;
class QelTermKeys;
class QelTempStore;
class QelTermSourceGroup;
class QelDocumentLocations;
class QelSchemaFieldTable;
class QelDocumentWords;

enum : int32_t {
    kQelNoMemory = 0x40020,
    kQelInterrupted = 0x40026,
};

// What the context needs of its database, filled by the database layer when
// it makes the context (the database handle itself comes later). The
// language system is reached through the inverted file's key seam
// (termkeys.h) until the language system is wired in.
struct QelSearchDatabase {
    void* handle = nullptr;                  // the owning database (ranking word 12)
    QelInvertedFile* invertedFile = nullptr;
    QelTermKeys* languageSystem = nullptr;   // null: bytewise keys
    QelWeightProcedure weightProcedure = rankWeightsByMethod;
    QelRowProcedure rowProcedure = normaliseRowScores;
    // The database's field table; with one and a field count of 0 the
    // context takes the table's entry count as the field count.
    const QelSchemaFieldTable* fieldTable = nullptr;
    int32_t fieldCount = 0;
    int32_t documentCount = 0;
    int32_t resultPageSize = 1000;           // the schema's postMax
    QelTempStore* tempStore = nullptr;       // backing store of result tables
    long (*interrupt)() = nullptr;           // the environment's callback
    // The documents in hit order (exclusion.h); null: 1 to documentCount.
    const QelDocumentLocations* locations = nullptr;
    // The words of stored documents (documentwords.h); null: the document-
    // term operators are not available.
    QelDocumentWords* documents = nullptr;
};

class QelFieldSet {
public:
    // Fields 0 to fieldCount, all clear; an empty set (bitCount 0) when
    // memory runs out.
    explicit QelFieldSet(int32_t fieldCount);
    // Fields 0 to the database's field count; with initialise, field i
    // (from 1) is in the set when the field table's first attribute set
    // (T) holds entry i. When memory runs out the set stays empty and
    // 0x40020 is reported as a warning.
    QelFieldSet(const QelSearchDatabase& database, bool initialise);
    QelFieldSet(const QelFieldSet&) = delete;
    QelFieldSet& operator=(const QelFieldSet&) = delete;

    void addRef() { ++references_; }
    // Drops a reference; the last deletes the set.
    void release();

    int32_t bitCount() const { return bits_; }
    int32_t capacity() const { return capacity_; }
    bool valid() const { return capacity_ >= 0; }
    bool test(int32_t field) const {
        return field >= 0 && field < bits_ && (bytes_[field >> 3] >> (field & 7)) & 1;
    }
    void set(int32_t field, bool on = true);
    // Widens the set to n bits (new bits clear); false, with the set emptied
    // and marked invalid, when memory runs out.
    bool widen(int32_t n);
    // Keeps only the fields also in other (fields beyond it are cleared).
    void intersect(const QelFieldSet& other);
    // Adds the fields of other.
    void unite(const QelFieldSet& other);

private:
    ~QelFieldSet();
    void invalidate();

    int32_t bits_ = 0;
    int32_t capacity_ = 0;
    uint8_t* bytes_ = nullptr;
    int32_t references_ = 1;
};

// The progress record of a run with limits: eight words.
struct QelSearchProgress {
    void* database = nullptr;
    int32_t documentCount = 0;
    int32_t documentsPassed = -1;  // -1 until a run fills it
    int32_t rowsTaken = -1;
    int32_t minimumScore = 0;
    int32_t maximumRows = 0;
    int32_t elapsedSeconds = 0;
    int32_t timeLimit = 0;         // seconds; 0: none
};

// A number of the system schema's settings (schema key), 0 when absent or
// not a number.
int32_t qelSettingNumber(long key);

// True when a time limit is set and the elapsed seconds reached it.
bool isHitListFull(const QelSearchProgress* progress);

class QelSearchContext {
public:
    // Reads the settings (system strings 38, 80-86, 110-118, 85 "default";
    // schema values 360687, 360699, 360700, 360691) and the database's
    // values. Null when memory runs out.
    static QelSearchContext* make(const QelSearchDatabase& database);
    explicit QelSearchContext(const QelSearchDatabase& database);
    QelSearchContext(const QelSearchContext&) = delete;
    QelSearchContext& operator=(const QelSearchContext&) = delete;
    virtual ~QelSearchContext();

    // Before each search: the hit limit (system string 220), universal-list
    // flag (84), default block size (85 "default", not raised here),
    // maximum rows (196), minimum score (195) and time limit (197); words
    // of options that are not -1 override (1 the default operator, 2 the
    // hit limit, 3 the minimum score, 4 the maximum rows, 6 the
    // universal-list flag). The database's default operator is given by
    // the caller. A progress record is made when a limit is set (0x40020
    // when it cannot be; the limits are set all the same).
    [[nodiscard]] VekMsg* applySearchOptions(const int32_t* options, int32_t defaultOperator);
    const QelSearchProgress* progress() const { return progress_; }
    // The run fills the record's progress words.
    QelSearchProgress* progress() { return progress_; }
    int32_t defaultOperator() const { return defaultOperator_; }

    // Before each search: the total postings into ranking word 1, the
    // frequent-term threshold again, the query text emptied.
    void beginQuery();

    const QelSearchDatabase& database() const { return db_; }
    QelInvertedFile* invertedFile() const { return db_.invertedFile; }
    QelTermKeys* languageSystem() const { return db_.languageSystem; }
    QelTempStore* tempStore() const { return db_.tempStore; }
    QelDocumentWords* documentWords() const { return db_.documents; }

    // ---- ranking ----
    QelWeightProcedure weightProcedure() const { return weight_; }
    QelRowProcedure rowProcedure() const { return row_; }
    // The database's procedures as they are now (a client may replace them
    // between searches); null keeps the built-in parameter pair.
    void setRankingProcedures(QelWeightProcedure weight, QelRowProcedure row) {
        weight_ = weight ? weight : rankWeightsByMethod;
        row_ = row ? row : normaliseRowScores;
    }
    // The database's document count as it is now (before each search).
    void setDocumentCount(int32_t n) { db_.documentCount = n; }
    QelRankingParameters& rankingParameters() { return ranking_; }
    const QelRankingParameters& rankingParameters() const { return ranking_; }
    // Method flags 1-4 from the ranking method: 1 sets 4; 2 sets 1, 2, 3;
    // 3 sets 1, 2; 4 sets 2.
    bool methodFlag(int i) const { return i >= 1 && i <= 4 && flags_[i - 1] != 0; }
    void setRankingMethod(int32_t method);
    // Flag 1: list operators weight their children.
    bool proximityWeighting() const { return methodFlag(1); }
    int32_t reverseDistanceFactor() const { return reverseDistance_; }
    int32_t boostPercent() const { return boost_; }
    void setBoostPercent(int32_t b) { boost_ = b; }
    void setReverseDistanceFactor(int32_t f) { reverseDistance_ = f; }

    // ---- settings kept for the nodes ----
    // Also on while the inverted file holds words of documents removed
    // without their records: results then keep only listed documents.
    bool universalListFlag() const;
    void setUniversalListFlag(bool on) { universal_ = on ? 1 : 0; }
    bool traceFlag() const { return trace_ != 0; }
    // The previous value.
    int32_t setTraceRewrites(int32_t flag) {
        int32_t old = trace_;
        trace_ = flag;
        return old;
    }
    bool historyFlag() const { return history_ != 0; }
    int32_t fieldCount() const { return db_.fieldCount; }
    // Term limit, minimum length, minimum count, minimum documents.
    int32_t leafSetting(int i) const { return i >= 0 && i < 4 ? leaf_[i] : 0; }
    int32_t frequentTermThreshold() const { return frequent_; }
    int32_t resultPageSize() const { return db_.resultPageSize; }
    int32_t arrayNodeCount() const { return ranking_[10] > 0 ? ranking_[10] : 1; }
    int32_t minimumScore() const { return minimumScore_; }
    void setMinimumScore(int32_t s) { minimumScore_ = s > 0 ? s : 0; }
    int32_t maximumRows() const { return maximumRows_; }
    void setMaximumRows(int32_t n) { maximumRows_ = n > 0 ? n : 2147483647; }
    int32_t rowsTaken() const { return rowsTaken_; }
    void setRowsTaken(int32_t n) { rowsTaken_ = n; }
    VekString& queryText() { return queryText_; }

    // ---- budget ----
    // Block length when a caller asks for 0 hits (at least 10 here).
    int32_t defaultBlockSize() const { return defaultBlock_; }
    void setDefaultBlockSize(int32_t n) { defaultBlock_ = n; }
    // Hit limit and remaining budget = n.
    void setHitBudget(int32_t n) { hitLimit_ = remaining_ = n; }
    void setStreamCount(int32_t n) { streams_ = n; }
    int32_t hitLimit() const { return hitLimit_; }
    int32_t remainingBudget() const { return remaining_; }
    int32_t streamCount() const { return streams_; }
    // 1000000 without a limit; else the remaining budget over the streams
    // still reading (the whole budget without streams), at least 1024.
    int32_t blockSize() const;
    // Only with a limit: streams and budget go down, each floored at 0.
    void consumeBudget(int32_t streams, int32_t hits);

    // ---- interrupt ----
    // 0 without a callback; 1 once it answered non-zero (not called again
    // until clearInterrupt); else its answer.
    int32_t checkInterrupt();
    void clearInterrupt() { interrupted_ = 0; }

    // ---- term sources ----
    // The query's group, made on first use; null when memory runs out.
    QelTermSourceGroup* termSourceGroup();
    // Gives the group up (the caller owns it); null when there is none.
    QelTermSourceGroup* takeTermSourceGroup();

private:
    QelSearchDatabase db_;
    VekString queryText_;
    QelWeightProcedure weight_;
    QelRowProcedure row_;
    int32_t minimumScore_ = 0;
    int32_t maximumRows_ = 2147483647;
    int32_t rowsTaken_ = 0;
    QelRankingParameters ranking_;
    int32_t flags_[4] = {};
    int32_t universal_ = 0;
    int32_t reverseDistance_ = 0;
    int32_t boost_ = 0;
    int32_t trace_ = 0;
    int32_t leaf_[4] = {};
    int32_t frequentPercent_ = 0;
    int32_t frequent_ = 0;
    int32_t interrupted_ = 0;
    int32_t hitLimit_ = 0;
    int32_t remaining_ = 0;
    int32_t streams_ = 0;
    int32_t defaultBlock_ = 10;
    QelTermSourceGroup* group_ = nullptr;
    int32_t history_ = 0;
    QelSearchProgress* progress_ = nullptr;
    int32_t defaultOperator_ = 0;
};

#endif
