// The search side of the database handle: the query database the parser
// reads the handle through, the query driver, running a query into a
// search result, the current-result slot and the ranking procedures.
#include <new>
#include <string>
#include <vector>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "engine/invertedfile.h"
#include "engine/query/querydatabase.h"
#include "engine/query/querydriver.h"
#include "engine/query/queryparser.h"
#include "engine/query/scantext.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbquerydatabase.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/highlighter.h"
#include "library/libraryglobal.h"
#include "library/librarymessages.h"
#include "library/searchdomain.h"
#include "library/searchhistory.h"
#include "library/searchresults.h"
#include "qel/errorhandler.h"
#include "qel/filename.h"
#include "qel/schema.h"
#include "qel/vekerror.h"
#include "schema/fieldtable.h"
#include "storage/pagemanager.h"

namespace {

// An empty table of the layout, stamped like a query's; null after a
// reported failure.
QelHitTable* emptyTable(const QelColumnSpec& columns, QelTempStore* store, const QelQueryDatabase& qdb,
                        const std::string& query, const std::string& rewritten) {
    VekMsg* st = nullptr;
    auto* t = new QelHitTable(1, 4, store, columns, &st);
    if (!t || st) {
        if (t) t->release();
        VekReportTrouble(st ? st : VekError(kQelNoMemory, nullptr));
        return nullptr;
    }
    t->setHeaderInfo(qdb.creationTime(), qdb.changeStamp(), qelTextOf(query), qelTextOf(rewritten));
    return t;
}

}  // namespace

const QelQueryDatabase* iDB::queryDatabase() {
    if (!queryDb_) queryDb_ = new (std::nothrow) QelDbQueryDatabase(this);
    return queryDb_;
}

QelQueryDriver* iDB::queryDriver() {
    if (state_ == kClosed || !inverted_) return nullptr;
    if (driver_) return driver_;
    const QelQueryDatabase* qdb = queryDatabase();
    if (!qdb) return nullptr;
    QelSearchDatabase sd;
    sd.handle = this;
    sd.invertedFile = inverted_;
    sd.languageSystem = inverted_->languageSystem();
    sd.weightProcedure = weightProcedure();
    sd.rowProcedure = rowProcedure();
    sd.fieldTable = fieldTable();
    sd.fieldCount = fieldTable() ? static_cast<int32_t>(fieldTable()->totalCount) : 0;
    sd.documentCount = static_cast<int32_t>(documentCount());
    const unsigned pageRows = schema_ ? schema_->postMax() : 0;
    sd.resultPageSize = pageRows > 0 && pageRows < 100000 ? static_cast<int32_t>(pageRows) : 1000;
    sd.tempStore = libraryTempStore();
    sd.interrupt = env_ ? env_->interruptCallback() : nullptr;
    sd.documents = static_cast<QelDbQueryDatabase*>(queryDb_);
    driver_ = new (std::nothrow) QelQueryDriver(*qdb, sd);
    return driver_;
}

QelSearchContext* iDB::searchContext() {
    QelQueryDriver* d = queryDriver();
    QelSearchContext* ctx = d ? d->searchContext() : nullptr;
    if (!ctx) return nullptr;
    // Read at every search: a client may have installed procedures, and
    // commits change the document count, since the context was made.
    ctx->setRankingProcedures(weightProcedure(), rowProcedure());
    ctx->setDocumentCount(static_cast<int32_t>(documentCount()));
    return ctx;
}

QelHistoryResult* iDB::runQuery(const std::string& query, const QelColumnSpec& columns, VekMsg** refused) {
    if (refused) *refused = nullptr;
    QelQueryDriver* d = queryDriver();
    QelSearchContext* ctx = searchContext();
    if (!d || !ctx) {
        VekReportWarning(VekError(kQelNoMemory, nullptr));
        return nullptr;
    }
    VekMsg* status = nullptr;
    QelHitTable* table = d->evaluateQuery(query, columns, &status);
    if (status) {
        if (refused && qelIsQueryMessage(status->errorCode()))
            *refused = status;
        else
            VekReportTrouble(status);
        return nullptr;
    }
    if (!table) table = emptyTable(columns, ctx->tempStore(), *queryDb_, query, d->rewrittenQuery());
    if (!table) return nullptr;
    if (domain_ && !domain_->entries().empty()) {
        // restrictHits releases the table it is given and answers null when
        // no row is left (or after reporting a failure).
        table->addRef();
        QelHitTable* kept = domain_->restrictHits(table);
        if (!kept) {
            kept = table->makeEmptyCopy(&status);
            if (status || !kept) {
                if (kept) kept->release();
                VekReportTrouble(status ? status : VekError(kQelNoMemory, nullptr));
                table->release();
                return nullptr;
            }
            kept->setHeaderInfo(table->creationStamp(), table->changeStamp(), table->queryText(),
                                table->rewrittenText());
        }
        table->release();
        table = kept;
    }
    if (d->lastRunPartial())
        VekReportInfo(VekErrorArgs(kDbSearchInterrupted, {std::to_string(table->rowCount()).c_str()}));
    QelSearchHistory* history = env_ ? env_->searchHistory() : nullptr;
    VekAbsBinaryFile* companion = history && systemYes(38) ? history->companionFile() : nullptr;
    auto* result = new QelHistoryResult(errHandler(), companion);
    if (!result) {
        table->release();
        VekReportWarning(VekError(kQelNoMemory, nullptr));
        return nullptr;
    }
    result->setDatabase(this);
    result->setKind(QelHistoryResult::kSearchKind);
    result->attachHitTable(table);
    if (!result->setText(qelTextOf(query))) {
        result->addRef();
        result->release();
        return nullptr;
    }
    // The run succeeded: the previous result gives way to this one.
    clearSearch();
    return result;
}

void iDB::installResult(QelHistoryResult* result) {
    if (result) result->addRef();
    clearSearch();
    current_ = result;
}

int iDB::clearSearch() {
    dropDocumentHits();
    QelHistoryResult* r = current_;
    current_ = nullptr;
    if (!r) return 1;
    // A result that stops being current keeps its hits only when it was
    // told to or a client still holds a handle of it, and its state only
    // when a client holds it; the history keeps its text and hit count
    // either way.
    if (qelClientReferences(r) == 0) {
        if (!r->keepFlag()) r->dropHitTable();
        r->holdState(nullptr);
    }
    r->release();
    return 1;
}

void iDB::setScoreProcedures(QelWeightProcedure weight, QelRowProcedure row) {
    clientWeight_ = weight;
    clientRow_ = row;
}

QelWeightProcedure iDB::weightProcedure() const {
    if (clientWeight_) return clientWeight_;
    return systemYes(105) ? rankWeightsFromSettings : rankWeightsByMethod;
}

QelRowProcedure iDB::rowProcedure() const {
    if (clientRow_) return clientRow_;
    return systemYes(105) ? scaleRowScores : normaliseRowScores;
}

void iDB::releaseSearchState() {
    // Highlighter plans read the search context and the records.
    qelReleaseHighlighters(this);
    // Fuzzy word lists read the inverted file and the language system.
    qelReleaseFuzzyLists(this);
    clearSearch();
    freeExpansionList();
    delete driver_;
    driver_ = nullptr;
    delete queryDb_;
    queryDb_ = nullptr;
    clientWeight_ = nullptr;
    clientRow_ = nullptr;
}
