// QelQueryDriver: one database's queries, as its handle will run them: the
// search context and operator table (made on first use and kept), the
// current result, and the term matcher of the last query (kept for
// highlighting). A query that fails leaves all of them as they were.
#ifndef QEL_ENGINE_QUERY_QUERYDRIVER_H
#define QEL_ENGINE_QUERY_QUERYDRIVER_H

#include <cstdint>
#include <memory>
#include <string>

#include "engine/searchcontext.h"
#include "qel/vekerror.h"

class QelQueryDatabase;
class QelQueryOperatorTable;
class QelHitTable;
class QelObjectHolder;
struct QelColumnSpec;

class QelQueryDriver {
public:
    // settings: what the search context needs of the database.
    QelQueryDriver(const QelQueryDatabase& database, const QelSearchDatabase& settings);
    QelQueryDriver(const QelQueryDriver&) = delete;
    QelQueryDriver& operator=(const QelQueryDriver&) = delete;
    ~QelQueryDriver();

    // Made on first use; null when memory runs out.
    QelSearchContext* searchContext();
    QelQueryOperatorTable* operatorTable();
    const QelQueryDatabase& database() const { return db_; }

    // Plans and runs the query into a new table (one reference for the
    // caller), stamped with the database's creation and change stamps and
    // the query texts and declared in document order. On success the
    // previous result's term matcher gives way to this query's. Null with
    // *status set on failure; null with *status clear when the query gives
    // no plan (an empty result is made instead by runQuery).
    QelHitTable* evaluateQuery(const std::string& query, const QelColumnSpec& columns, VekMsg** status);
    // What a run leaves besides its table: the rewritten text, whether the
    // query was well formed, whether it was interrupted, its term sources.
    struct Outcome {
        std::string rewritten;
        int wellFormed = 1;
        bool partial = false;
        std::unique_ptr<QelObjectHolder> matcher;
    };
    // As evaluateQuery, but the driver's state (term matcher, rewritten
    // text, flags) stays as it was: a result that lives apart from the
    // database's current one leaves the highlighting of that one alone.
    // The outcome, when given, receives what the run leaves.
    QelHitTable* evaluateApart(const std::string& query, const QelColumnSpec& columns, VekMsg** status,
                               Outcome* outcome = nullptr);
    // evaluateQuery, then the table becomes the current result (a query
    // without a plan gives an empty one). Failures are reported and the
    // current result stays; the table is returned (the driver keeps its
    // reference) or null. An interrupted run keeps its rows and reports
    // 0x5e705 as information.
    QelHitTable* runQuery(const std::string& query, const QelColumnSpec& columns);

    QelHitTable* currentResult() const { return current_; }
    QelObjectHolder* termMatcher() const { return matcher_.get(); }
    // Replaces the term matcher (a restored result brings its own); the
    // driver owns it from then on.
    void setTermMatcher(QelObjectHolder* matcher);
    // The last run was interrupted and holds the rows found until then.
    bool lastRunPartial() const { return partial_; }
    const std::string& rewrittenQuery() const { return rewritten_; }
    int lastWellFormed() const { return wellFormed_; }

private:
    const QelQueryDatabase& db_;
    QelSearchDatabase settings_;
    std::unique_ptr<QelSearchContext> context_;
    std::unique_ptr<QelQueryOperatorTable> table_;
    QelHitTable* current_ = nullptr;
    std::unique_ptr<QelObjectHolder> matcher_;
    bool partial_ = false;
    std::string rewritten_;
    int wellFormed_ = 1;
};

#endif
