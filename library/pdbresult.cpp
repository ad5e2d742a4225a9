// Persisted search results: the representation, the reader of their files
// and the iterators over their hits.
#include "library/pdbresult.h"

#include <climits>
#include <new>
#include <string>

#include "engine/hittable.h"
#include "engine/query/querydriver.h"
#include "engine/query/scantext.h"
#include "engine/querynode.h"
#include "engine/searchcontext.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/libraryglobal.h"
#include "library/searchresults.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"
#include "qel25m.h"
#include "storage/pagemanager.h"

namespace {

constexpr int32_t kNoMemory = 0x40020;
constexpr int32_t kPartialRun = 0x5e705;  // (rows) an interrupted run kept its rows

[[nodiscard]] VekMsg* noMemory() { return VekError(kNoMemory, nullptr); }

uint32_t creationOf(const QelPageManager* pm) { return pm ? pm->creationTime() : 0; }

// Rows per page of a database's result tables: its postings maximum when
// that is a sensible page, else 1000.
int32_t resultPageRows(const iDB* db) {
    const unsigned rows = db->schema() ? db->schema()->postMax() : 0;
    return rows > 0 && rows < 100000 ? static_cast<int32_t>(rows) : 1000;
}

[[nodiscard]] VekMsg* damaged(const VekString& file, const char* what) {
    return VekErrorArgs(kQelHitDamaged, {file.c_str(), what});
}

// A result's rows must name their documents, and its order must be one the
// table can sort by: every sort key a stored column (-4 stands for the score).
[[nodiscard]] VekMsg* checkLayout(const QelHitTable& table, const VekString& file) {
    const QelHitColumns& l = table.columns();
    const int32_t stored = l.storedCount();
    const int32_t doc = l.positionOf(kQelColDocument);
    if (doc < 0 || doc >= stored) return damaged(file, "no document column");
    const int32_t score = l.positionOf(kQelColScore);
    for (int32_t k = 0; k < l.sortKeyCount; ++k) {
        bool found = l.sortKeys[k] == kQelColSortScore && score >= 0 && score < stored;
        for (int32_t i = 0; i < stored && !found; ++i) found = l.columns[i] == l.sortKeys[k];
        if (!found) return damaged(file, "sort key");
    }
    return nullptr;
}

}  // namespace

// ---- Reading a saved result ----------------------------------------------------------------

VekMsg* qelReadSavedResult(VekAbsBinaryFile* file, const QelSavedResultCheck& check, QelHitTable** out) {
    *out = nullptr;
    const VekString name = file ? file->name() : VekString();
    VekMsg* st = nullptr;
    auto* table = new QelHitTable(check.rowsPerPage, check.store, file, &st);  // owns the file
    if (!table) {
        delete file;
        return noMemory();
    }
    if (!st) st = checkLayout(*table, name);
    if (!st) {
        const auto stamp = static_cast<uint32_t>(table->creationStamp());
        if (stamp != check.creationTimes[0] && stamp != check.creationTimes[1])
            st = VekErrorArgs(kQelPdbOtherDatabase, {name.c_str(), check.database ? check.database : ""});
    }
    // A few bytes of runs can claim two billion rows: such a count is
    // refused before any row is made.
    if (!st && table->savedAsRuns() && table->savedRowCount() > check.documents) st = damaged(name, "row count");
    // Only now are the rows read: the count of rows not kept as runs was
    // checked against the file's length by the header's reader.
    if (!st) st = table->readRows();
    if (st) {
        table->release();
        return st;
    }
    *out = table;
    return nullptr;
}

// ---- The representation --------------------------------------------------------------------

QelSearchResultRep::~QelSearchResultRep() = default;

QelPdbSearchResultRep::QelPdbSearchResultRep(iDB* db, QelHitTable* table, int32_t rankFlag)
    : db_(db), table_(table), rankFlag_(rankFlag ? 1 : 0) {}

QelPdbSearchResultRep::~QelPdbSearchResultRep() { dropHits(); }

VekMsg* QelPdbSearchResultRep::create(iDB* db, const char* query, int32_t rankFlag, QelPdbSearchResultRep** out) {
    *out = nullptr;
    const std::string text = query ? query : "";
    QelQueryDriver* driver = db->queryDriver();
    QelSearchContext* ctx = db->searchContext();
    if (!driver || !ctx) return noMemory();
    const int32_t defaultOperator = db->schema() ? static_cast<int32_t>(db->schema()->defaultOp()) : 0;
    if (VekMsg* m = ctx->applySearchOptions(nullptr, defaultOperator)) return m;
    // The layout of a search's result (score, document, and the unstored
    // length column when system string 126 asks for it), so that the
    // scores are those sSearchDB gives.
    QelDefaultColumns columns;
    defaultResultColumns(columns, rankFlag ? 1 : 0, nullptr);
    VekMsg* status = nullptr;
    QelQueryDriver::Outcome outcome;
    QelHitTable* table = driver->evaluateApart(text, columns.spec, &status, &outcome);
    if (status || !table) {
        if (table) table->release();
        return VekErrorArgs(kQelPdbNoTable, {text.c_str()}, status);
    }
    if (outcome.partial) VekReportInfo(VekErrorArgs(kPartialRun, {decimal(static_cast<long>(table->rowCount())).c_str()}));
    unsigned long stamp = 0;
    db->latestTimeStamp(&stamp);
    // The text saved is the client's query, so that a restored result
    // answers the text it was made with.
    const QelTextBuffer saved = qelTextOf(text);
    table->setHeaderInfo(static_cast<int32_t>(creationOf(db->invertedFileStore())), static_cast<int32_t>(stamp),
                         saved, saved);
    auto* rep = new (std::nothrow) QelPdbSearchResultRep(db, table, rankFlag);
    if (!rep) {
        table->release();
        return noMemory();
    }
    *out = rep;
    return nullptr;
}

VekMsg* QelPdbSearchResultRep::restore(iDB* db, const char* fileName, QelPdbSearchResultRep** out) {
    *out = nullptr;
    if (!fileName || !*fileName) return VekErrorArgs(QEL_ERR_FILE_NAME, {""});
    if (!db->isOpen()) return VekErrorArgs(kQelPdbNotOpen, {"sDbRestoreSearchResult", db->name()});
    const VekString path = db->resolvePath(VekString(fileName), 0);
    if (path.empty()) return VekErrorArgs(kQelSearchPathEmpty, {fileName});
    VekAbsBinaryFile* file = nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(path.c_str(), file)) return m;
    QelSavedResultCheck check;
    check.rowsPerPage = resultPageRows(db);
    check.store = libraryTempStore();
    check.creationTimes[0] = creationOf(db->invertedFileStore());
    check.creationTimes[1] = creationOf(db->mainStore());
    check.database = db->name();
    check.documents = db->documentCount();
    QelHitTable* table = nullptr;
    if (VekMsg* m = qelReadSavedResult(file, check, &table)) return m;
    auto* rep = new (std::nothrow) QelPdbSearchResultRep(db, table, 0);
    if (!rep) {
        table->release();
        return noMemory();
    }
    *out = rep;
    return nullptr;
}

void QelPdbSearchResultRep::text(QelTextBuffer& out) const {
    out.clear();
    if (table_ && table_->queryText().length() > 0)
        vkIgnore(out.put(table_->queryText().data(), table_->queryText().length()));  // owned buffer: grows
}

uint32_t QelPdbSearchResultRep::modificationTime() const {
    return table_ ? static_cast<uint32_t>(table_->changeStamp()) : 0;
}

uint32_t QelPdbSearchResultRep::creationTime() const {
    return table_ ? static_cast<uint32_t>(table_->creationStamp()) : 0;
}

long QelPdbSearchResultRep::hitCount() const { return table_ ? table_->rowCount() : 0; }

void QelPdbSearchResultRep::dropHits() {
    if (table_) table_->release();
    table_ = nullptr;
}

VekMsg* QelPdbSearchResultRep::createIterator(QelHitListIterator** out) {
    *out = nullptr;
    if (!table_) return VekError(kQelPdbNoHits, nullptr);
    auto* it = new (std::nothrow) QelPdbHitListIterator(db_, table_);
    if (!it) return VekError(kQelPdbNoIterator, nullptr);
    *out = it;
    return nullptr;
}

VekMsg* QelPdbSearchResultRep::save(const char* fileName) {
    if (!fileName || !*fileName) return VekErrorArgs(QEL_ERR_FILE_NAME, {""});
    const VekString path = db_->resolvePath(VekString(fileName), 2);
    if (!table_) return nullptr;
    return qelSaveTableReplacing(db_, table_, path.c_str());
}

// ---- Iterators -----------------------------------------------------------------------------

QelHitListIterator::~QelHitListIterator() = default;

void QelHitListIterator::move(long delta) {
    const long n = count();
    const long p = position_;
    if (delta >= 0)
        position_ = delta > n - p ? n : p + delta;
    else
        position_ = delta < -p ? 0 : p + delta;
}

QelPdbHitListIterator::QelPdbHitListIterator(iDB* db, QelHitTable* table) : db_(db), table_(table->addRef()) {}

QelPdbHitListIterator::~QelPdbHitListIterator() { table_->release(); }

long QelPdbHitListIterator::count() const { return table_->rowCount(); }

VekMsg* QelPdbHitListIterator::item(sHLIITEMtag* out) {
    if (atEnd()) return VekError(kQelPdbEnd, nullptr);
    const long p = position();
    // The table sorts itself only as far as it is read: rows 0 to p are in
    // their final places once this has run.
    VekMsg* cause = table_->sortHitTablePrefix(static_cast<int32_t>(p));
    const auto* row = cause ? nullptr : static_cast<const int32_t*>(table_->at(p));
    if (!row)
        return VekErrorArgs(kQelPdbItemUnread, {},
                            VekErrorArgs(kQelPdbRowUnloaded, {decimal(p).c_str()}, cause));
    const QelHitColumns& l = table_->columns();
    const int32_t doc = l.positionOf(kQelColDocument);
    const int32_t score = l.positionOf(kQelColScore);
    out->db = db_;
    out->document = row[doc];
    out->score = score >= 0 && score < l.storedCount() ? row[score] : 0;
    return nullptr;
}
