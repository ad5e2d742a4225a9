// The per-database query driver.
#include "engine/query/querydriver.h"

#include <new>

#include "engine/hittable.h"
#include "engine/query/operatortable.h"
#include "engine/query/planbuilder.h"
#include "engine/query/querydatabase.h"
#include "engine/query/scantext.h"
#include "engine/queryexecution.h"

// The database is an abstract interface held by reference, so it must outlive the driver. The
// search context and operator table are made on first use and kept for later queries.
QelQueryDriver::QelQueryDriver(const QelQueryDatabase& database, const QelSearchDatabase& settings)
    : db_(database), settings_(settings) {}

QelQueryDriver::~QelQueryDriver() {
    matcher_.reset();
    if (current_) current_->release();
}

void QelQueryDriver::setTermMatcher(QelObjectHolder* matcher) { matcher_.reset(matcher); }

// A null from make is not remembered, so the next call tries again.
QelSearchContext* QelQueryDriver::searchContext() {
    if (!context_) context_.reset(QelSearchContext::make(settings_));
    return context_.get();
}

QelQueryOperatorTable* QelQueryDriver::operatorTable() {
    if (!table_) {
        table_.reset(new (std::nothrow) QelQueryOperatorTable(db_, db_.languageSystem()));
        if (table_) table_->fill();
    }
    return table_.get();
}

// Works in locals and hands its findings over through outcome, so the driver's record of the last
// query stays as it was. Null with *status unset is no failure: a query with nothing to search
// gives no plan. On a failure outcome is left untouched.
QelHitTable* QelQueryDriver::evaluateApart(const std::string& query, const QelColumnSpec& columns,
                                           VekMsg** status, Outcome* outcome) {
    VekMsg* local = nullptr;
    if (!status) status = &local;
    *status = nullptr;
    QelSearchContext* ctx = searchContext();
    QelQueryOperatorTable* table = operatorTable();
    if (!ctx || !table) {
        *status = VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    }
    // The context is shared by successive queries, so an interrupt left from an earlier one must
    // go before this one starts.
    ctx->clearInterrupt();
    std::string rewritten;
    int well = 1;
    // The -1 asks for the context's own hit limit; 0 would turn off rewriting as well as the
    // limit.
    std::unique_ptr<QelObjectHolder> plan(
        buildSearchPlan(query, &rewritten, ctx, db_, *table, &well, status, -1));
    QelHitTable* result = nullptr;
    bool partial = false;
    if (plan && !*status) result = runQueryToResult(plan->node(), columns, status, &partial);
    if (*status) {
        if (result) result->release();
        return nullptr;
    }
    if (result) {
        QelColumnSpec order;
        int32_t keys[1] = {kQelColDocument};
        int32_t directions[1] = {1};
        int32_t cols[1] = {kQelColDocument};
        order.columnCount = 1;
        order.columns = cols;
        order.sortKeyCount = 1;
        order.sortKeys = keys;
        order.directions = directions;
        vkIgnore(result->setSortedAs(order, -1));  // only a note for readers; a failure leaves it unsorted
        result->setHeaderInfo(db_.creationTime(), db_.changeStamp(), qelTextOf(query), qelTextOf(rewritten));
    }
    // Also reached without a plan: the matcher is then null, but the rewritten text is still
    // passed on. The term sources are taken here because the plan is destroyed on return.
    if (outcome) {
        outcome->rewritten = std::move(rewritten);
        outcome->wellFormed = well;
        outcome->partial = partial;
        outcome->matcher.reset(plan ? plan->takeTermSources() : nullptr);
    }
    return result;
}

// After a failure partial_ is false, while wellFormed_, rewritten_ and matcher_ still describe the
// last query that succeeded.
QelHitTable* QelQueryDriver::evaluateQuery(const std::string& query, const QelColumnSpec& columns,
                                           VekMsg** status) {
    partial_ = false;
    Outcome outcome;
    VekMsg* local = nullptr;
    if (!status) status = &local;
    QelHitTable* result = evaluateApart(query, columns, status, &outcome);
    if (*status) return nullptr;
    wellFormed_ = outcome.wellFormed;
    rewritten_ = std::move(outcome.rewritten);
    partial_ = outcome.partial;
    matcher_ = std::move(outcome.matcher);
    return result;
}

QelHitTable* QelQueryDriver::runQuery(const std::string& query, const QelColumnSpec& columns) {
    VekMsg* status = nullptr;
    QelHitTable* t = evaluateQuery(query, columns, &status);
    if (status) {
        VekReportTrouble(status);
        return nullptr;
    }
    // No result and no failure becomes an empty table, so null from runQuery means failure only.
    // evaluateQuery has already set rewritten_ for this query.
    if (!t) {
        QelSearchContext* ctx = searchContext();
        VekMsg* st = nullptr;
        t = new QelHitTable(1, 4, ctx ? ctx->tempStore() : nullptr, columns, &st);
        if (!t || st) {
            if (t) t->release();
            VekReportTrouble(st ? st : VekError(kVekErrOutOfMemory, nullptr));
            return nullptr;
        }
        t->setHeaderInfo(db_.creationTime(), db_.changeStamp(), qelTextOf(query), qelTextOf(rewritten_));
    }
    if (partial_)
        VekReportInfo(VekError(0x5e705, std::to_string(t->rowCount()).c_str(), nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr, nullptr));
    // Swapped only now, so a failed query leaves the previous table current. The caller gets the
    // driver's own reference, which the next successful runQuery or the destructor releases.
    if (current_) current_->release();
    current_ = t;
    return t;
}
