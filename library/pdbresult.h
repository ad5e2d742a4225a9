// Persisted search results: a query's hits that live on their own, apart
// from a database's current result and its history, and that are saved to
// a file and read again, possibly by another process.
//
// Invariant: a representation holds one reference of its hit table while
// it has hits; an iterator holds one of the table, never of the
// representation, so its items stay readable after the last handle of the
// representation is gone.
//
// The file is the hit table's saved form ("VEKQ", engine/hittable.h). Its
// header carries what a persisted result needs besides the rows:
//   creation stamp  the creation time of the page store that holds the
//                   database's index (a result names documents of that
//                   index only)
//   change stamp    the database's commit stamp when the query ran
//   text            the query text
#ifndef QEL_LIBRARY_PDBRESULT_H
#define QEL_LIBRARY_PDBRESULT_H

#include <climits>
#include <cstdint>

#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekreference.h"

class QelHitTable;
class QelTempStore;
class VekAbsBinaryFile;
class iDB;
class QelHitListIterator;
struct sHLIITEMtag;

// Numbers of the persisted results (data/library.src).
enum : int32_t {
    kQelPdbNoTable = 348223,        // (query) the query gave no hit table
    kQelPdbNoHits = 348229,
    kQelPdbNoIterator = 348230,
    kQelPdbItemUnread = 348231,
    kQelPdbRowUnloaded = 348232,    // (position)
    kQelPdbEnd = 348233,            // the end of a hit list: a status, never reported
    kQelPdbBadIterator = 0x5FA00,   // (call)
    kQelPdbOtherDatabase = 0x5FA01, // (file, database)
    kQelPdbMissingArgument = 0x5FA02, // (call, argument)
    kQelPdbNotOpen = 0x5FA03,       // (call, database)
};

// A persisted result as the C calls see it.
class QelSearchResultRep : public VekReference {
public:
    // The query text (empty without hits).
    virtual void text(QelTextBuffer& out) const = 0;
    // The header's stamps; 0 without hits.
    virtual uint32_t modificationTime() const = 0;
    virtual uint32_t creationTime() const = 0;
    virtual long hitCount() const = 0;
    virtual iDB* database() const = 0;
    virtual bool hasHits() const = 0;
    // 1: rows by score then document, both descending; 0: by document
    // descending (and a restored result, whose order is the file's).
    virtual int32_t rankFlag() const = 0;
    // Lets the hits go (iterators keep theirs).
    virtual void dropHits() = 0;
    // A new iterator at position 0 over the hits: 348229 without hits.
    [[nodiscard]] virtual VekMsg* createIterator(QelHitListIterator** out) = 0;
    // Saves the hits to the file (resolved in the database's folder); an
    // earlier file is replaced only by a whole new one. Without hits
    // nothing is written.
    [[nodiscard]] virtual VekMsg* save(const char* fileName) = 0;

protected:
    ~QelSearchResultRep() override;
};

class QelPdbSearchResultRep : public QelSearchResultRep {
public:
    // Takes over the caller's reference of the table (null: no hits).
    QelPdbSearchResultRep(iDB* db, QelHitTable* table, int32_t rankFlag);

    // Runs the query on the open database, in the caller's transaction,
    // into a new representation (no reference yet). The database's current
    // result, its term matcher and the history are left alone.
    [[nodiscard]] static VekMsg* create(iDB* db, const char* query, int32_t rankFlag, QelPdbSearchResultRep** out);
    // Reads the saved result file (found along the database's search path)
    // into a new representation (no reference yet); nothing is made when
    // the file is refused.
    [[nodiscard]] static VekMsg* restore(iDB* db, const char* fileName, QelPdbSearchResultRep** out);

    void text(QelTextBuffer& out) const override;
    uint32_t modificationTime() const override;
    uint32_t creationTime() const override;
    long hitCount() const override;
    iDB* database() const override { return db_; }
    bool hasHits() const override { return table_ != nullptr; }
    int32_t rankFlag() const override { return rankFlag_; }
    void dropHits() override;
    [[nodiscard]] VekMsg* createIterator(QelHitListIterator** out) override;
    [[nodiscard]] VekMsg* save(const char* fileName) override;

    QelHitTable* hitTable() const { return table_; }

protected:
    ~QelPdbSearchResultRep() override;

private:
    iDB* db_;
    QelHitTable* table_;
    int32_t rankFlag_;
};

// What a saved result is checked against before its rows are read.
struct QelSavedResultCheck {
    int32_t rowsPerPage = 1000;
    QelTempStore* store = nullptr;
    // The creation times a result of the database may carry (its index
    // store's and its main store's); a file with another was saved from
    // another database.
    uint32_t creationTimes[2] = {0, 0};
    const char* database = "";
    // The documents the database numbers: a result kept as runs of
    // document numbers names each document once, so it holds no more rows.
    long documents = 0;
};

// The reader of saved results: the table's header from the file (which it
// owns from here), checked (a stored document column, sort keys that name
// stored columns, a creation stamp of the database), then the rows. Every
// length and count is bounded by the table's loader before anything sized
// by it is allocated. A refused file leaves nothing: *out stays null.
[[nodiscard]] VekMsg* qelReadSavedResult(VekAbsBinaryFile* file, const QelSavedResultCheck& check,
                                         QelHitTable** out);

// An iterator over a hit list: a position from 0 to the count (the end).
class QelHitListIterator {
public:
    QelHitListIterator() = default;
    QelHitListIterator(const QelHitListIterator&) = delete;
    QelHitListIterator& operator=(const QelHitListIterator&) = delete;
    virtual ~QelHitListIterator();

    virtual long count() const = 0;
    long position() const { return position_; }
    bool atStart() const { return position_ == 0; }
    bool atEnd() const { return position_ == count(); }
    void next() { move(1); }
    // The position moved by delta, held within 0 and the count.
    void move(long delta);
    void moveBack(long delta) { move(delta == LONG_MIN ? LONG_MAX : -delta); }
    void rewind() { position_ = 0; }
    void toEnd() { position_ = count(); }
    // The item at the position (the position stays): kQelPdbEnd at the
    // end, the item untouched.
    [[nodiscard]] virtual VekMsg* item(sHLIITEMtag* out) = 0;
    // The database whose results the iterator walks.
    virtual iDB* database() const = 0;

private:
    long position_ = 0;
};

class QelPdbHitListIterator : public QelHitListIterator {
public:
    // Adds a reference of the table.
    QelPdbHitListIterator(iDB* db, QelHitTable* table);
    ~QelPdbHitListIterator() override;

    long count() const override;
    [[nodiscard]] VekMsg* item(sHLIITEMtag* out) override;
    iDB* database() const override { return db_; }

private:
    iDB* db_;
    QelHitTable* table_;
};

// At the environment's end: the result and iterator handles of its
// databases still held are freed, and refused from then on.
class QelEnvironment;
void qelReleasePersistedResults(const QelEnvironment* env);

#endif

