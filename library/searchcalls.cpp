// The search calls: a query on one database or on every open member of
// the environment's list, the current result saved and restored, and the
// search-result handles a client keeps.
#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "engine/query/planbuilder.h"
#include "engine/query/querydriver.h"
#include "engine/query/queryparser.h"
#include "engine/query/scantext.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"
#include "foundation/cboundary.h"
#include "foundation/files/localfile.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/libraryglobal.h"
#include "library/searchhistory.h"
#include "library/searchresults.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/schema.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "qel25m.h"
#include "storage/pagemanager.h"

// ---- Client handles ------------------------------------------------------------------------

namespace {

// Built on first use. The value is the number of references clients hold on a result. An entry
// goes when its count reaches 0, so being in the map means at least one client handle is out.
std::map<const QelHistoryResult*, long>& givenResults() {
    static std::map<const QelHistoryResult*, long> given;
    return given;
}

}  // namespace

// Each call takes one reference and counts it, so a result given out twice has to be taken back
// twice. The count and the references must move together: qelReleaseResultHandles drops exactly as
// many references as the map counts.
void qelGiveResultHandle(QelHistoryResult* r) {
    if (!r) return;
    r->addRef();
    ++givenResults()[r];
}

// Only the pointer's value is looked up and the result itself is not read, so a handle whose
// result is already gone can still be asked about.
bool qelResultHandleLive(const QelHistoryResult* r) { return r && givenResults().count(r) != 0; }

long qelClientReferences(const QelHistoryResult* r) {
    auto it = r ? givenResults().find(r) : givenResults().end();
    return it == givenResults().end() ? 0 : it->second;
}

// The map is searched before r is touched, so a null or unknown handle ends in the warning without
// being dereferenced. After the lookup the count goes down first, because the test for the last
// client handle reads the map again.
int qelTakeBackResultHandle(QelHistoryResult* r, const char* call) {
    auto it = givenResults().find(r);
    if (!r || it == givenResults().end()) {
        VekReportWarning(VekErrorArgs(kQelSearchBadHandle, {call}));
        return 0;
    }
    // With a count of 2, the first call leaves 1 and the hits stay. The second erases the entry,
    // and qelClientReferences then answers 0.
    if (--it->second == 0) givenResults().erase(it);
    // The last client handle of a result that is not current: its hits go
    // unless it keeps them, and its state is let go (kept hits are read
    // again only through a new search); the history, if it lists the
    // result, keeps its text and hit count. Whether the history still lists
    // it (a cleared history does not) makes no difference.
    iDB* db = QelEnvironment::liveDatabase(r->database());
    // A result that is still current keeps its hits and its state when its last client handle
    // goes, since the database goes on using them.
    const bool current = db && db->currentResult() == r;
    if (qelClientReferences(r) == 0 && !current) {
        if (!r->keepFlag()) r->dropHitTable();
        r->holdState(nullptr);
    }
    // This comes last: it may drop the final reference, and the steps above still use r.
    r->release();
    return 1;
}

// Takes back the handles of results whose database is live and belongs to env. Entries of other
// environments stay as they are.
void qelReleaseResultHandles(const QelEnvironment* env) {
    auto& given = givenResults();
    for (auto it = given.begin(); it != given.end();) {
        auto* r = const_cast<QelHistoryResult*>(it->first);
        iDB* db = QelEnvironment::liveDatabase(r->database());
        if (!db || db->environment() != env) {
            ++it;
            continue;
        }
        const long count = it->second;
        // The count is read before the erase, which ends the entry's life and yields the next
        // position. With the entry gone first, the handle is already refused while its references
        // are dropped.
        it = given.erase(it);
        for (long i = 0; i < count; ++i) r->release();
    }
}

// Borrowed: no reference is added, so the table is good only as long as the current result keeps
// it. Null stands for no database, no current result, or a result without hits.
QelHitTable* qelCurrentTable(const iDB* db) {
    QelHistoryResult* r = db ? db->currentResult() : nullptr;
    return r ? r->hitTable() : nullptr;
}

// Writes the whole table under a temporary name and only then renames it to path. A failure on the
// way leaves an earlier file at path as it was. The returned message belongs to the caller, null
// meaning success.
VekMsg* qelSaveTableReplacing(iDB* db, QelHitTable* table, const char* path) {
    // The temporary file sits beside the target, so the rename stays within one directory. The
    // process id keeps two processes that save to the same path from writing one temporary file.
    const std::string temp = std::string(path) + ".new" + std::to_string(static_cast<long>(::getpid()));
    vkIgnore(VekFileRemove(temp.c_str()));  // a leftover of an earlier failed save, if any
    VekAbsBinaryFile* file = nullptr;
    std::optional<VekOwnerOnlyFiles> ownerOnly;  // a protected database's results too
    // This has to be set before the file is created, and it stays in force until the function
    // returns.
    if (db && db->accessListExists()) ownerOnly.emplace();
    VekMsg* m = VekBinaryFileCreate(temp.c_str(), file, 0);
    // Each step runs only while m is null, so the first failure skips the rest and is the message
    // returned.
    if (!m) m = table->saveHitTable(file, nullptr);  // the table owns the file from here
    if (!m) m = VekFileRename(temp.c_str(), path);
    if (m) vkIgnore(VekFileRemove(temp.c_str()));  // the failure is the answer
    return m;
}

namespace {

// The options record as the search context and the column layout read it:
// word n at index n, every word -1 without a record.
struct Options {
    // Word 0 is not taken from the caller's record and stays 0. The record's values start at index
    // 1.
    int32_t word[8] = {0, -1, -1, -1, -1, -1, -1, -1};
};

// Copies the record in the order of w, shifted by one: rankByScore is w[4] and so lands in
// word[5], the index the search calls read it from. A new option must keep these positions.
Options optionsOf(const sSEARCHCONTEXTtag* c) {
    Options o;
    if (!c) return o;
    const int32_t w[7] = {c->defaultOperator, c->hitLimit,     c->minimumScore, c->maximumRows,
                          c->rankByScore,     c->universalList, c->extraColumn};
    for (int i = 0; i < 7; ++i) o.word[i + 1] = w[i];
    return o;
}

// In each field -1 stands for "not given" and passes. A limit of 0 is refused for hitLimit and
// maximumRows, which start at 1, while minimumScore may be 0. No record at all is valid.
bool optionsValid(const sSEARCHCONTEXTtag* c) {
    if (!c) return true;
    auto in = [](int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; };
    return in(c->defaultOperator, -1, 4) && (c->hitLimit == -1 || c->hitLimit >= 1) && c->minimumScore >= -1 &&
           (c->maximumRows == -1 || c->maximumRows >= 1) && in(c->rankByScore, -1, 1) && in(c->universalList, -1, 1) &&
           in(c->extraColumn, -1, 1);
}

// The capacity matters only when there is an array to fill, so a negative one is accepted as long
// as failed is null.
bool multiValid(const sMULTIDBtag* m) {
    if (!m) return true;
    return m->workers >= -1 && m->continueOnError >= -1 && m->continueOnError <= 1 &&
           (!m->failed || m->capacity >= 0);
}

// The caller's array of members that failed or were not searched.
struct FailedList {
    // The next free slot, moving forward with each add. Without an array, left stays 0 and both
    // methods do nothing.
    iDB** at = nullptr;
    long left = 0;
    void add(iDB* db) {
        // Members beyond the capacity are dropped silently.
        if (left > 0) {
            *at++ = db;
            --left;
        }
    }
    void terminate() {
        // The closing null is written only if a slot is left. With capacity 3, two failures give
        // two members and a null; three failures fill the array and leave no null, so the caller
        // must also stop at the capacity.
        if (left > 0) *at = nullptr;
    }
};

// The search failed: why, when the query language refused the query.
void searchFailed(iDB* db, VekMsg* refused = nullptr) {
    // The refusal, if there is one, travels inside this report, so callers do not report it
    // separately.
    VekReportWarning(VekErrorArgs(kQelSearchDbFailed, {db->name()}, refused));
}

// One database: the query run into a new result (no reference of its own),
// appended to the history when searches go there; null after a failure
// (reported, or the query language's refusal in *refused).
QelHistoryResult* searchOneDb(iDB* db, const char* query, const QelColumnSpec& columns, const Options* options,
                              VekMsg** refused) {
    *refused = nullptr;
    // An overlong text is refused before it is read to its end or copied.
    const size_t length = query ? strnlen(query, qelQueryLengthLimit() + 1) : 0;
    // The text is measured to at most one byte past the limit. That is enough to tell an overlong
    // query, however long it is.
    if (VekMsg* m = qelCheckQueryLength(length)) {
        *refused = m;
        return nullptr;
    }
    // A null or empty query clears the database's search and gives no result, with *refused still
    // null. It comes before the open test, so it works on a database that is not open too.
    if (length == 0) {
        db->clearSearch();
        return nullptr;
    }
    if (!db->isOpen()) {
        db->errHandler()->internal(kQelMsgSearchNoTransaction, {db->path()});
        return nullptr;
    }
    // The latest committed state (or the caller's transaction's), which
    // the result holds while its hits may be read through.
    QelDbRead read(db, QelDbRead::kLatest);
    if (!read.entered()) {
        db->errHandler()->internal(kQelMsgSearchNoTransaction, {db->path()});
        return nullptr;
    }
    QelSearchContext* ctx = db->searchContext();
    if (!ctx) {
        VekReportWarning(VekError(kQelNoMemory, nullptr));
        return nullptr;
    }
    const int32_t defaultOperator = db->schema() ? static_cast<int32_t>(db->schema()->defaultOp()) : 0;
    // Without options the context gets a null pointer, and the schema's default operator is handed
    // over separately. This must come before runQuery, so that the options are in place for this
    // query.
    if (VekMsg* m = ctx->applySearchOptions(options ? options->word : nullptr, defaultOperator)) {
        VekReportWarning(m);
        return nullptr;
    }
    QelHistoryResult* r = db->runQuery(std::string(query, length), columns, refused);
    if (!r) return nullptr;
    // The result takes a hold on the state that was read, because read itself ends with this
    // function while the hits may be fetched later.
    r->holdState(read.hold());
    if (r && systemYes(38)) {
        QelSearchHistory* h = db->environment() ? db->environment()->searchHistory() : nullptr;
        // The reference is taken before the append. If the append fails, the release gives up the
        // only reference counted here, so r must not be used again and the search counts as
        // failed.
        r->addRef();  // the history's
        if (!h || !h->append(r)) {
            db->errHandler()->internal(kQelMsgSearchHistoryAppend);
            r->release();
            r = nullptr;
        }
    }
    return r;
}

// No result and no hit table both count as 0 hits, so failures have to be told apart before this
// is called.
long hitCountOf(const QelHistoryResult* r) { return r && r->hitTable() ? r->hitTable()->rowCount() : 0; }

// Searches and installs one database: its hit count, or -1 (reported).
long searchAndInstall(iDB* db, const char* query, const QelColumnSpec& columns, const Options* options) {
    VekMsg* refused = nullptr;
    QelHistoryResult* r = searchOneDb(db, query, columns, options, &refused);
    // An empty query ends here as well: the search is already cleared, and the answer is -1 with a
    // report that carries no refusal.
    if (!r) {
        searchFailed(db, refused);
        return -1;
    }
    // The result arrives without a reference of its own, so it is installed before anything else
    // is done with it. A search that finds nothing is still installed and answers 0, not -1.
    db->installResult(r);
    return hitCountOf(r);
}

long searchSequential(const QelDatabaseArgument& arg, const char* query, int32_t rankByScore,
                      const Options* options, const sMULTIDBtag* multi) {
    QelDefaultColumns cols;
    defaultResultColumns(cols, rankByScore, options ? options->word : nullptr);
    // For a single database the multi record is not looked at: no list is filled and the failure
    // shows only as -1.
    if (arg.db) return searchAndInstall(arg.db, query, cols.spec, options);
    // Only an explicit 0 stops at the first failure; -1 or no record means go on.
    const bool goOn = !multi || multi->continueOnError != 0;
    FailedList failed;
    if (multi && multi->failed) {
        failed.at = multi->failed;
        failed.left = multi->capacity;
    }
    long total = 0, members = 0, succeeded = 0;
    bool stopped = false;
    const long n = virtualDbMemberCount(arg.members);
    for (long i = 0; i < n; ++i) {
        iDB* m = virtualDbMember(arg.members, i);
        if (!m) break;
        ++members;
        // A closed member counts among the members but is neither searched nor listed as failed.
        if (m->state() == iDB::kClosed) continue;
        if (stopped) {
            failed.add(m);
            continue;
        }
        long hits = searchAndInstall(m, query, cols.spec, options);
        if (hits < 0) {
            failed.add(m);
            // The loop is not left here, so that the open members after the failed one still reach
            // the caller's list as not searched.
            if (!goOn) stopped = true;
            continue;
        }
        ++succeeded;
        total += hits;
    }
    failed.terminate();
    if (members == 0) return 0;
    // Three open members that give 5 hits, a failure and 7 hits answer 12 when going on. When
    // stopping at the first failure, the second and third are listed and the answer is -1,
    // although the first member's new result stays installed.
    if (succeeded == members || (succeeded > 0 && goOn)) return total;
    return -1;
}

// The members searched through the worker queue. The library runs in the
// caller's thread, so the first worker serves the whole queue; the others
// find it empty and count as successful, having failed at nothing.
long searchQueued(const QelDatabaseArgument& arg, const char* query, const Options& options,
                  const sMULTIDBtag& multi) {
    QelDefaultColumns cols;
    // Ranking by score is the default: -1 becomes 1 for the column layout, while the options
    // themselves keep the -1.
    defaultResultColumns(cols, options.word[5] == -1 ? 1 : options.word[5], options.word);
    std::vector<iDB*> queue;
    try {
        const long n = virtualDbMemberCount(arg.members);
        queue.reserve(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i) {
            iDB* m = virtualDbMember(arg.members, i);
            if (!m) break;
            if (m->state() == iDB::kClosed) continue;
            const long docs = m->documentCount();
            // Ascending document count, a new member before equal ones.
            auto at = std::find_if(queue.begin(), queue.end(), [&](iDB* q) { return q->documentCount() >= docs; });
            // Members A, B, C with 10, 5 and 10 documents give A, then B A, then B C A. Taken from
            // the back they are searched as A, C, B: the largest first, equal ones in the order of
            // the environment's list.
            queue.insert(at, m);
        }
    } catch (const std::bad_alloc&) {
        // The queue is built before any search starts, so running out of memory here leaves the
        // members' current results untouched.
        VekReportWarning(VekError(kQelNoMemory, nullptr));
        return -1;
    }
    // No members, or closed ones only, is an error here, whereas searchSequential answers 0 for an
    // empty list.
    if (queue.empty()) {
        VekReportWarning(VekError(kQelSearchNothingQueued, nullptr));
        return -1;
    }
    const bool goOn = multi.continueOnError != 0;
    FailedList failed;
    if (multi.failed) {
        failed.at = multi.failed;
        failed.left = multi.capacity;
    }
    long total = 0;
    bool ok = true;
    while (!queue.empty()) {
        iDB* m = queue.back();  // the largest first
        queue.pop_back();
        long hits = searchAndInstall(m, query, cols.spec, &options);
        if (hits >= 0) {
            total += hits;
            continue;
        }
        failed.add(m);
        // When going on, ok stays true whatever fails. The answer is then the sum over the members
        // that worked, 0 if none did, and the failed list tells the difference.
        if (goOn) continue;
        // The rest is listed from the back, in the order it would have been searched. If A fails
        // first in the queue B C A, the list reads A, C, B.
        for (auto it = queue.rbegin(); it != queue.rend(); ++it) failed.add(*it);
        queue.clear();
        ok = false;
    }
    failed.terminate();
    return ok ? total : -1;
}

// Answers 0 for a database without current hits, a null name or an unresolved path, without a
// report; a failed write is reported.
int saveCurrentResult(iDB* db, const char* fileName) {
    QelHitTable* table = qelCurrentTable(db);
    if (!table || !fileName) return 0;
    // The mode must be the one sSaveSearchDB passes to ownResultFiles, or that check would compare
    // other paths than those written. Restoring uses 0 in both places.
    VekString path = db->resolvePath(VekString(fileName), 2);
    if (path.empty()) return 0;
    if (VekMsg* m = qelSaveTableReplacing(db, table, path.c_str())) {
        VekReportWarning(m);
        return 0;
    }
    return 1;
}

// Loads the table, wraps it in a new result, makes that current, adds it to the history, and at
// last plans the query again. The answer is the row count.
long restoreCurrentResult(iDB* db, const char* fileName) {
    VekString path = fileName ? db->resolvePath(VekString(fileName), 0) : VekString();
    if (path.empty()) {
        VekReportTrouble(VekErrorArgs(kQelSearchPathEmpty, {fileName ? fileName : ""}));
        return -1;
    }
    VekAbsBinaryFile* file = nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(path.c_str(), file)) {
        VekReportTrouble(m);
        return -1;
    }
    // Only 1 to 99999 is taken from the schema; 0 or anything larger falls back to 1000 rows per
    // page.
    const unsigned pageRows = db->schema() ? db->schema()->postMax() : 0;
    VekMsg* st = nullptr;
    // The constructor reads the header and leaves a failure in st. The table owns the file from
    // here, so later failures release only the table.
    auto* table = new QelHitTable(pageRows > 0 && pageRows < 100000 ? static_cast<int32_t>(pageRows) : 1000, libraryTempStore(),
                    file, &st);
    if (!table) {
        delete file;
        VekReportTrouble(VekError(kQelNoMemory, nullptr));
        return -1;
    }
    if (!st) st = table->readRows();
    if (st) {
        VekReportTrouble(st);
        table->release();
        return -1;
    }
    const bool history = systemYes(38);
    QelSearchHistory* h = history && db->environment() ? db->environment()->searchHistory() : nullptr;
    auto* r = new QelHistoryResult(db->errHandler(), h ? h->companionFile() : nullptr);
    // A copy, since the failure message below is built after the table has been released, and the
    // planner needs the text too.
    const std::string query = qelStringOf(table->queryText());
    if (!r || !r->setText(table->queryText())) {
        if (r) {
            // A new result has no reference yet, so one is taken and dropped to free it.
            r->addRef();
            r->release();
        }
        table->release();
        db->errHandler()->internal(kQelMsgSearchRestoreResult, {query.c_str(), db->name()});
        return 0;
    }
    r->setDatabase(db);
    r->setKind(QelHistoryResult::kSearchKind);
    // The table's reference passes to the result here, which is why no later failure releases the
    // table.
    r->attachHitTable(table);
    db->installResult(r);
    if (history) {
        r->addRef();
        if (!h || !h->append(r)) {
            db->errHandler()->internal(kQelMsgSearchHistoryAppend);
            // Only the history's reference is given back. The result stays current, and the
            // restore goes on.
            r->release();
        }
    }
    // The query planned again only for its term sources: they drive the
    // highlighting of the restored hits. The result reads the latest state.
    QelDbRead read(db, QelDbRead::kLatest);
    // From here on a failure answers -1 although the restored result is already installed.
    if (!read.entered()) {
        db->errHandler()->internal(kQelMsgSearchNoTransaction, {db->path()});
        return -1;
    }
    r->holdState(read.hold());
    QelQueryDriver* d = db->queryDriver();
    QelSearchContext* ctx = db->searchContext();
    const QelQueryDatabase* qdb = db->queryDatabase();
    if (!d || !ctx || !qdb || !d->operatorTable()) {
        VekReportTrouble(VekError(kQelNoMemory, nullptr));
        return -1;
    }
    // Rewrite tracing is off just for this planning. The old setting is put back before the status
    // is looked at, so that a failure cannot leave it off.
    const int32_t trace = ctx->setTraceRewrites(0);
    std::string rewritten;
    int well = 1;
    VekMsg* status = nullptr;
    QelObjectHolder* plan = buildSearchPlan(query, &rewritten, ctx, *qdb, *d->operatorTable(), &well, &status, -1);
    ctx->setTraceRewrites(trace);
    if (status) {
        VekReportTrouble(status);
        delete plan;
        return -1;
    }
    // The term sources are taken out of the plan before it is deleted. Without a plan the matcher
    // is set to null, so no earlier query's terms are left to highlight these hits.
    d->setTermMatcher(plan ? plan->takeTermSources() : nullptr);
    delete plan;
    return table->rowCount();
}

// Over the environment every open database reads or writes the file name
// in its own folder. Databases that share a folder would share the file:
// false after the warning, before anything was read or written.
bool ownResultFiles(const QelDatabaseArgument& arg, const char* fileName, int mode, const char* call) {
    // One database has nothing to share with, and a null name is left for the save or restore
    // itself to refuse.
    if (arg.db || !fileName) return true;
    std::map<std::string, iDB*> seen;
    bool ok = true;
    qelEachDatabase(arg, true, [&](iDB* m) {
        const VekString path = m->resolvePath(VekString(fileName), mode);
        if (path.empty()) return true;
        // emplace adds nothing when the path is already there; at then points to the database that
        // claimed it first, which the warning names beside the second one.
        auto [at, fresh] = seen.emplace(path.c_str(), m);
        if (!fresh) {
            VekReportWarning(VekErrorArgs(kQelSearchSharedFile, {call, at->second->name(), m->name(), path.c_str()}));
            ok = false;
        }
        // False ends the walk, so only the first clash is reported.
        return ok;
    });
    return ok;
}

}  // namespace

extern "C" long sSearchDB(iDB* db, const char* query, long rankByScore) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        if (!query) return -1;
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSearchDB");
        if (!arg.live()) return -1;
        // Any nonzero flag counts as 1. With neither options nor a multi record, a search over the
        // environment goes on past members that fail.
        return searchSequential(arg, query, rankByScore != 0 ? 1 : 0, nullptr, nullptr);
    });
}

extern "C" long sSearchWithContextDB(iDB* db, const char* query, const sSEARCHCONTEXTtag* options,
                                     const sMULTIDBtag* multi) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        // The records are checked before any database is touched, so a bad value changes nothing.
        if (!query || !optionsValid(options) || !multiValid(multi)) return -1;
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSearchWithContextDB");
        if (!arg.live()) return -1;
        Options o = optionsOf(options);
        const int32_t rank = o.word[5] == -1 ? 1 : o.word[5];
        // The queue is used only over the environment's list and with at least one worker asked
        // for. With workers at 0 or -1, or for a single database, the search is sequential.
        if (arg.members && multi && multi->workers >= 1) return searchQueued(arg, query, o, *multi);
        return searchSequential(arg, query, rank, &o, multi);
    });
}

extern "C" int sClearSearchDB(iDB* db) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sClearSearchDB");
        if (!arg.live()) return 0;
        // The expression is true whatever clearSearch answers, so the walk goes on to the next
        // database.
        qelEachDatabase(arg, true, [](iDB* m) { return m->clearSearch() != 0 || true; });
        return 1;
    });
}

extern "C" int sSaveSearchDB(iDB* db, const char* fileName) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSaveSearchDB");
        if (!arg.live() || !ownResultFiles(arg, fileName, 2, "sSaveSearchDB")) return 0;
        int all = 1;
        qelEachDatabase(arg, true, [&](iDB* m) {
            // One failure makes the whole answer 0 but does not stop the others from being saved.
            // A member without current hits counts as such a failure.
            if (!saveCurrentResult(m, fileName)) all = 0;
            return true;
        });
        return all;
    });
}

extern "C" long sRestoreSearchDB(iDB* db, const char* fileName) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sRestoreSearchDB");
        if (!arg.live()) return -1;
        if (arg.db) return restoreCurrentResult(arg.db, fileName);
        if (!ownResultFiles(arg, fileName, 0, "sRestoreSearchDB")) return -1;
        long total = 0;
        bool failed = false;
        qelEachDatabase(arg, true, [&](iDB* m) {
            long n = restoreCurrentResult(m, fileName);
            // Unlike saving, restoring stops at the first failure. Members restored before it keep
            // their new results, but their counts are lost in the -1.
            if (n < 0) {
                failed = true;
                return false;
            }
            total += n;
            return true;
        });
        return failed ? -1 : total;
    });
}

extern "C" QelHistoryResult* sCreateSearchResultDB(iDB* db, const char* query, long rankByScore) {
    return vkCBoundaryValue(static_cast<QelHistoryResult*>(nullptr), [&]() -> QelHistoryResult* {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sCreateSearchResultDB");
        if (!arg.live()) return nullptr;
        // A live argument without a database is the environment's list. A handle stands for the
        // result of one database, so the list is refused.
        if (!arg.db) {
            VekReportWarning(VekError("sCreateSearchResultDB cannot be called for virtual db", nullptr));
            return nullptr;
        }
        QelDefaultColumns cols;
        defaultResultColumns(cols, rankByScore != 0 ? 1 : 0, nullptr);
        VekMsg* refused = nullptr;
        QelHistoryResult* r = searchOneDb(arg.db, query, cols.spec, nullptr, &refused);
        if (!r) {
            // An empty query is no failure to report: searchOneDb has cleared the search and made
            // nothing.
            if (query && *query) searchFailed(arg.db, refused);
            return nullptr;
        }
        // The result is not installed, so the client's reference, with the history's if there is
        // one, keeps it. It ends with sFreeSearchResultDB.
        qelGiveResultHandle(r);
        return r;
    });
}

extern "C" iDB* sSearchResult2DBHandle(QelHistoryResult* result) {
    return vkCBoundaryValue(static_cast<iDB*>(nullptr), [&]() -> iDB* {
        if (!result) return nullptr;
        if (!qelResultHandleLive(result)) {
            VekReportWarning(VekErrorArgs(kQelSearchBadHandle, {"sSearchResult2DBHandle"}));
            return nullptr;
        }
        return static_cast<iDB*>(result->database());
    });
}

extern "C" int sSetSearchResultDB(iDB* db, QelHistoryResult* result) {
    return vkCBoundaryValue(0, [&]() -> int {
        // No database is accepted as nothing to do, and the result handle is not even checked.
        if (!db) return 1;
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSetSearchResultDB");
        if (!arg.db) {
            if (arg.live()) VekReportWarning(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {"sSetSearchResultDB"}));
            return 0;
        }
        if (result && !qelResultHandleLive(result)) {
            VekReportWarning(VekErrorArgs(kQelSearchBadHandle, {"sSetSearchResultDB"}));
            return 0;
        }
        // The handle is known to be live at this point, so its database may be read.
        if (result && result->database() != arg.db) {
            VekReportWarning(VekErrorArgs(kQelSearchForeignResult, {"sSetSearchResultDB", arg.db->name()}));
            return 0;
        }
        // A null result gets here unchecked and is passed on as it is.
        arg.db->installResult(result);
        return 1;
    });
}

extern "C" int sGetSearchResultDB(iDB* db, QelHistoryResult** result) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!result) return 0;
        *result = nullptr;
        if (!db) return 1;
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sGetSearchResultDB");
        if (!arg.db) {
            if (arg.live()) VekReportWarning(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {"sGetSearchResultDB"}));
            return 0;
        }
        QelHistoryResult* r = arg.db->currentResult();
        // Each successful call that yields a result adds a client reference, so the caller owes
        // one sFreeSearchResultDB for each. Without a current result the call still answers 1,
        // with null.
        if (r) qelGiveResultHandle(r);
        *result = r;
        return 1;
    });
}

extern "C" long sNumSearchResultDB(QelHistoryResult* result) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        if (!result || !qelResultHandleLive(result)) return -1;
        // A live result whose hits were dropped answers -1, while one that found nothing but has
        // its table answers 0.
        return result->hitTable() ? result->hitTable()->rowCount() : -1;
    });
}

extern "C" long sGetNSearchResultDB(QelHistoryResult* result, long first, sSEARCHHITtag* items, long n) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!result || !qelResultHandleLive(result) || !items || n <= 0 || first < 0) return 0;
        QelHitTable* t = result->hitTable();
        if (!t || first >= t->rowCount()) return 0;
        const long rows = t->rowCount();
        // With 10 rows, first 8 and n 5, only 2 rows remain, so last is 10 and two items are
        // filled. The subtraction cannot go wrong because first is already known to be below rows.
        const long last = n > rows - first ? rows : first + n;  // one past, without overflow
        // Rows are put in order only as far as they are asked for, so this must come before the
        // first row is read. It takes the index of the last row wanted, hence last - 1.
        if (result->sortUpTo(last - 1) < 0) return 0;
        const int32_t scoreAt = t->columns().positionOf(kQelColScore);
        const int32_t docAt = t->columns().positionOf(kQelColDocument);
        long filled = 0;
        for (long row = first; row < last; ++row) {
            const auto* p = static_cast<const int32_t*>(t->at(row));
            // A row that cannot be had ends the copy. The answer is the number of items filled,
            // and the caller must not read beyond it.
            if (!p) break;
            items[filled].db = static_cast<iDB*>(result->database());
            // A column the table does not have has a negative position and is answered as 0, so a
            // score of 0 may also mean that no score was stored.
            items[filled].score = scoreAt >= 0 ? p[scoreAt] : 0;
            items[filled].document = docAt >= 0 ? p[docAt] : 0;
            ++filled;
        }
        return filled;
    });
}

extern "C" int sFreeSearchResultDB(QelHistoryResult* result) {
    return vkCBoundaryValue(0, [&]() -> int {
        // Freeing null succeeds without a warning; any other pointer must be a handle still given
        // out.
        if (!result) return 1;
        return qelTakeBackResultHandle(result, "sFreeSearchResultDB");
    });
}
