// Hit tables: the stored result of a query, one row of 32-bit column values
// per document (or per hit for the term-set node), over a QelPagedArray so
// that one page of rows is in memory and the rest in the temporary store.
// Readers install an order with setSortSpec and the table sorts itself
// lazily, only as far as they read, at least 100 rows at a time.
//
// Column identifiers: 0 and above a database field; -1 the document number
// (every layout has one); -2 the score; -3 the document's length from the
// universal list; -4 a sort-only name of the score (-2 when there is no -4
// column). A row stores the first (columns - unstored) columns.
//
// Saved form ("VEKQ", saveHitTable / loadHitTable), big-endian compact
// numbers (QelKtNumber's 32-bit forms, negatives as their unsigned form):
//   "VEKQ", 4 zero bytes, text length L (at most 10240), L text bytes,
//   row form (1 document runs, 0 full rows), the current layout, the
//   sorted-as layout, sorted prefix, sorted-as prefix, creation stamp,
//   change stamp, the row count in a 5-byte slot (a compact number, then
//   zero bytes), the rows.
// A layout: stored column count c, sort key count k, c identifiers, k keys,
// k directions. Full rows are c compacts each. Document runs (one column,
// -1 descending): the first document d and run length r (d, d-1, ..., d-r),
// then per run a delta from the previous run's last document and a length.
#ifndef QEL_ENGINE_HITTABLE_H
#define QEL_ENGINE_HITTABLE_H

#include <cstdint>

#include "storage/pagedarray.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

class VekAbsBinaryFile;

enum : int32_t {
    kQelHitNoSortColumn = 0x60001,  // (identifier)
    kQelHitNoDocColumn = 0x60002,
    kQelHitNoColumn = 0x60004,      // (identifier)
    kQelHitBadMagic = 0x6000a,      // (file)
    kQelHitBadVersion = 0x6000b,    // (file)
    kQelHitDamaged = 0x6000c,       // (file, what)
};

enum : int32_t {
    kQelColDocument = -1,
    kQelColScore = -2,
    kQelColLength = -3,
    kQelColSortScore = -4,
};

constexpr int32_t kQelMaxSortKeys = 9;
constexpr int32_t kQelHitFileBufferSize = 10240;
// A row is at most one paged-array element of 256 bytes.
constexpr int32_t kQelMaxStoredColumns = 64;

// A wanted layout: columns (the last `unstored` of them not kept in rows),
// sort keys most significant first with their directions (0 ascending, 1
// descending). The arrays are the caller's.
struct QelColumnSpec {
    int32_t columnCount = 0;
    int32_t unstoredCount = 0;
    int32_t* columns = nullptr;
    int32_t sortKeyCount = 0;
    int32_t* sortKeys = nullptr;
    int32_t* directions = nullptr;
};

// The layout kept in a table: it owns its arrays, and knows where the
// pseudo-fields are and which column each sort key compares.
class QelHitColumns : public QelColumnSpec {
public:
    QelHitColumns() = default;
    QelHitColumns(const QelHitColumns&) = delete;
    QelHitColumns& operator=(const QelHitColumns&) = delete;
    ~QelHitColumns() { clear(); }

    void clear();
    // Zero-filled arrays of the sizes; unstored count 0.
    [[nodiscard]] VekMsg* allocate(int32_t columns, int32_t sortKeys);
    // A copy of spec's columns, unstored count, keys and directions, then
    // index().
    [[nodiscard]] VekMsg* copyFrom(const QelColumnSpec& spec);
    // Finds the pseudo-field columns (0x60002 without -1) and maps the sort
    // keys (0x60001 for one that names no stored column).
    [[nodiscard]] VekMsg* index();
    // Replaces keys and directions by spec's, then index().
    [[nodiscard]] VekMsg* setSortKeys(const QelColumnSpec& spec);
    // Narrows to the listed columns (0x60004 for one missing unless
    // allowMissing); drops keys of removed columns; *orderLost when a kept
    // key had a removed key before it.
    [[nodiscard]] VekMsg* restrict(const QelColumnSpec& list, int32_t* orderLost,
                                   int32_t allowMissing);
    // Same count, keys and directions.
    bool sameOrder(const QelColumnSpec& other) const;

    int32_t storedCount() const { return columnCount - unstoredCount; }
    int32_t positionOf(int32_t pseudo) const {
        return pseudo <= -1 && pseudo >= -4 ? position_[-pseudo - 1] : -1;
    }
    const int32_t* sortMap() const { return map_; }

private:
    int32_t position_[4] = {-1, -1, -1, -1};
    int32_t* map_ = nullptr;
};

// The buffered reader and writer of saved tables.
class QelHitFileBuffer {
public:
    // Writing (mode 0) or reading (1); the buffer owns the file.
    QelHitFileBuffer(VekAbsBinaryFile* file, int mode);
    ~QelHitFileBuffer();
    bool created() const { return start_ != nullptr; }

    [[nodiscard]] VekMsg* refill();
    [[nodiscard]] VekMsg* flush();
    // Flushes when no more than n bytes of room are left.
    [[nodiscard]] VekMsg* ensure(int32_t n);
    [[nodiscard]] VekMsg* seek(int32_t position);
    // Forgets the bytes not yet written or taken (a failed save writes
    // nothing more when the buffer goes).
    void discard();

    int32_t left() const { return static_cast<int32_t>(end_ - cursor_); }
    // Reading: the bytes read but not yet taken.
    int32_t unread() const { return static_cast<int32_t>(dataEnd_ - cursor_); }
    bool atEndOfFile() const { return eof_; }
    int32_t position() const { return position_; }
    VekAbsBinaryFile* file() const { return file_; }
    int mode() const { return mode_; }

    // Writing: room is made first.
    [[nodiscard]] VekMsg* putNumber(uint32_t v);
    [[nodiscard]] VekMsg* putBytes(const void* p, int32_t n);
    // Reading: false when the bytes are not there (truncated or malformed).
    bool getNumber(uint32_t* v);
    bool getBytes(void* p, int32_t n);
    // Reading: refills when no more than n bytes are left; the file's end
    // counts as success.
    [[nodiscard]] VekMsg* need(int32_t n);

private:
    int mode_;
    VekAbsBinaryFile* file_;
    uint8_t* start_ = nullptr;
    uint8_t* cursor_ = nullptr;
    uint8_t* end_ = nullptr;
    uint8_t* dataEnd_ = nullptr;  // reading: the end of the bytes read
    int32_t position_ = 0;
    bool eof_ = false;
};

class QelHitTable : public QelPagedArray {
public:
    QelHitTable(int32_t maximumRows, int32_t rowsPerPage, QelTempStore* store,
                const QelColumnSpec& spec, VekMsg** status);
    // Loads a saved table's header from the file (which the table owns from
    // then on); the rows are read by readRows.
    QelHitTable(int32_t rowsPerPage, QelTempStore* store, VekAbsBinaryFile* file, VekMsg** status);

    QelHitTable* addRef() {
        reference();
        return this;
    }

    // New sort keys and directions; a sorted prefix of the old order is
    // remembered and comes back when that order is installed again.
    [[nodiscard]] VekMsg* setSortSpec(const QelColumnSpec& spec);
    // The first n rows (all when n < 0) follow spec's order.
    [[nodiscard]] VekMsg* setSortedAs(const QelColumnSpec& spec, int32_t n);
    int32_t isDocOrdered() const;
    // Rows 0 to row in the current order, at least 100 more than before
    // when there are that many; only rows actually sorted count as sorted.
    [[nodiscard]] VekMsg* sortHitTablePrefix(int32_t row);
    // Negative, 0 or positive by the sort keys (three-way per key).
    int32_t compareRowValues(const int32_t* a, const int32_t* b) const;

    void beginAppend(int32_t row);
    // 1, or 0 when the row is not stored.
    int32_t appendRow(const int32_t* values);
    void endAppend();
    // The next *n consecutive rows, or null at the end.
    const int32_t* nextRows(int32_t* n, VekMsg** status = nullptr);

    QelHitTable* makeEmptyCopy(VekMsg** status) const;
    void setHeaderInfo(int32_t creationStamp, int32_t changeStamp, const QelTextBuffer& query,
                       const QelTextBuffer& rewritten);

    // Writes the table (only the listed columns when columns is given);
    // the file is the table's from then on and closed before the answer,
    // success or failure.
    [[nodiscard]] VekMsg* saveHitTable(VekAbsBinaryFile* file, const QelColumnSpec* columns);
    // Reads every saved row into the table.
    [[nodiscard]] VekMsg* readRows();

    int32_t rowCount() const { return static_cast<int32_t>(count()); }
    int32_t rowSize() const { return current_.storedCount(); }
    const QelHitColumns& columns() const { return current_; }
    const QelHitColumns& sortedAsColumns() const { return sortedAs_; }
    int32_t sortedPrefix() const { return sorted_; }
    int32_t sortedAsPrefix() const { return sortedAsPrefix_; }
    int32_t creationStamp() const { return creation_; }
    int32_t changeStamp() const { return change_; }
    const QelTextBuffer& queryText() const { return query_; }
    const QelTextBuffer& rewrittenText() const { return rewritten_; }
    int32_t savedRowCount() const { return savedRows_; }
    // 1 when the file being read keeps its rows as runs of document numbers.
    int32_t savedAsRuns() const { return runMode_; }

protected:
    ~QelHitTable() override;

private:
    static int compareRows(void* ctx, const void* a, const void* b);
    [[nodiscard]] VekMsg* readHeader(VekAbsBinaryFile* file);
    [[nodiscard]] VekMsg* readLayout(QelHitColumns& layout, const char* which);
    [[nodiscard]] VekMsg* writeLayout(const QelHitColumns& layout);
    [[nodiscard]] VekMsg* writeSavedHead(const QelHitColumns& layout, const QelHitColumns& sortedAs,
                                         int32_t sortedPrefix, int32_t sortedAsPrefix);
    [[nodiscard]] VekMsg* writeSavedRow(const int32_t* values, int32_t c);
    // The next saved row, or null at the end or on a failure (in *status).
    const int32_t* readRow(VekMsg** status);
    [[nodiscard]] VekMsg* damaged(const char* what);

    int32_t* rowCursor_ = nullptr;
    int32_t cursorRow_ = 0;
    int32_t rowsLeft_ = 0;
    QelHitColumns current_;
    int32_t sorted_ = 0;
    QelHitColumns sortedAs_;
    int32_t sortedAsPrefix_ = 0;
    int32_t creation_ = 0;
    int32_t change_ = 0;
    QelTextBuffer query_;
    QelTextBuffer rewritten_;
    int32_t runMode_ = 0;
    int32_t runFirst_ = 1;
    int32_t runLength_ = 0;
    int32_t runLast_ = 0;
    QelHitFileBuffer* file_ = nullptr;
    int32_t rowsRead_ = 0;
    int32_t savedRows_ = 0;
    int32_t* scratch_ = nullptr;
    int32_t maximumRows_ = 0;
    int32_t rowsPerPage_ = 0;
};

// The layout of a new search result: -2, -1 and (system string 126 or the
// options' seventh word) an unstored -3; keys -2 then -1 descending, or -1
// alone descending when sortByScore is 0. The arrays live in the object.
struct QelDefaultColumns {
    int32_t columns[3] = {};
    int32_t keys[2] = {};
    int32_t directions[2] = {};
    QelColumnSpec spec;
};
void defaultResultColumns(QelDefaultColumns& out, int32_t sortByScore, const int32_t* searchOptions);

#endif
