// Term expansion lists: the characteristic terms of the documents a term
// finds, kept per database and paged through by the client (over a virtual
// database, the members' lists merged by descending weight), and the ranked
// terms of one document.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/doctermexpander.h"
#include "engine/invertedfile.h"
#include "engine/query/querydriver.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"
#include "foundation/cboundary.h"
#include "foundation/sortarray.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dictionary.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/expansion.h"
#include "library/searchresults.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/vekerror.h"
#include "records/recordkeys.h"

namespace {

// The 152x numbers go through a database's own error handler, 2739 is a level-6 message, and the
// list calls send their 304x trace at level 7 right after resolving the handle.
enum : long {
    kMsgMemberExpansionFailed = 1526,  // %1 the member
    kMsgNoExpansionList = 1527,
    kMsgExpansionSeekRefused = 1528,
    kMsgExpansionFailed = 1529,
    kMsgNotADatabase = 2739,           // %1 the call
    kTraceExpand = 3046,
    kTraceCount = 3047,
    kTraceSeek = 3048,
    kTraceGet = 3049,
};

std::string num(long v) { return std::to_string(v); }

// Expects a live argument: a dead one also has a null db and would be shown under the virtual
// database's name, so callers test live() first.
const char* traceName(const QelDatabaseArgument& a) { return a.db ? a.db->name() : virtualDbName(); }

// The entry at the member's cursor, when it has one to read.
const QelExpansionEntry* entryAtCursor(const iDB* db) {
    // A missing list and a cursor behind the last entry both give null. With three entries, the
    // third read leaves the cursor at 3, and the next read finds nothing.
    const QelExpansionList* list = db->expansionList();
    const int32_t at = db->expansionCursor();
    if (!list || at < 0 || at >= static_cast<int32_t>(list->entries.size())) return nullptr;
    return &list->entries[static_cast<size_t>(at)];
}

// The entry under the cursor into the record; the cursor moves on.
int getEntry(iDB* db, sDICTENTRYtag* out) {
    const QelExpansionEntry* e = entryAtCursor(db);
    if (!e) return 0;
    // A text that cannot be terminated through the language system leaves
    // the field zero-filled; the entry is read all the same.
    vkIgnore(qelFillDictEntry(out, db->languageSystem(), e->text, e->weight));
    // The cursor moves even when the text could not be filled in, so one bad entry cannot hold the
    // client at the same place.
    db->setExpansionCursor(db->expansionCursor() + 1);
    return 1;
}

// The sum of the open members' entry counts; -1 when a member cannot be
// reached.
long mergedCount(const QelDatabaseArgument& arg) {
    // Closed members are left out here just as the merge leaves them out, so the count and the
    // walk cover the same lists.
    long sum = 0;
    const long n = virtualDbMemberCount(arg.members);
    for (long i = 0; i < n; ++i) {
        iDB* m = virtualDbMember(arg.members, i);
        if (!m) return -1;
        if (m->state() != iDB::kClosed) sum += m->expansionCount();
    }
    return sum;
}

// The next entry of the merged lists: the open member whose next entry
// weighs most (ties to the earlier member; weights of 0 or below are never
// taken).
int getMerged(const QelDatabaseArgument& arg, sDICTENTRYtag* out) {
    QelEnvironment* env = arg.env;
    const long count = mergedCount(arg);
    // A count of -1 from an unreachable member is below any valid position, so the test that
    // follows refuses that case too.
    const int32_t at = env ? env->expansionPosition() : -1;
    if (!env || at < 0 || at >= count) return 0;
    iDB* best = nullptr;
    int32_t bestWeight = 0;
    // Only the entry at each member's cursor is compared, so the merged order descends as far as
    // each member's own list does. With lists 9, 5 and 7, 6 the calls give 9, 7, 6, 5.
    qelEachDatabase(arg, true, [&](iDB* m) {
        const QelExpansionEntry* e = entryAtCursor(m);
        if (e && e->weight > bestWeight) {
            best = m;
            bestWeight = e->weight;
        }
        return true;
    });
    // Entries without a positive weight are counted but not taken, so the walk can end here while
    // the position is still below the count.
    if (!best) return 0;
    // The merged position and the chosen member's cursor must advance together. getEntry cannot
    // come back empty here, because the same cursor has just yielded an entry.
    env->setExpansionPosition(at + 1);
    return getEntry(best, out);
}

}  // namespace

bool qelTakeCallKeys(const sSTORAGEKEYtag& keys, const char* call, QelRecordKeys& out) {
    if (out.set(keys)) return true;
    VekReportTrouble(VekErrorArgs(QEL_ERR_EXPAND_KEYS, {call}));
    return false;
}

bool qelCanRead(iDB* db, const QelDbRead& reading) {
    // The guard belongs to the caller and is only tested here; the caller makes it first and keeps
    // it in scope for as long as it reads.
    if (reading.entered() && db->isOpen()) return true;
    db->errHandler()->internal(kQelMsgSearchNoTransaction, {db->path()});
    return false;
}

iDB* qelSingleDatabase(iDB* handle, const char* call) {
    QelDatabaseArgument a = qelDatabaseArgument(handle);
    // db is null for a virtual database as well as for a dead handle, so both get the same
    // message.
    if (!a.db) vkMessage(6, kMsgNotADatabase, {call});
    return a.db;
}

// ---- the handle's list ----

void iDB::setExpansionList(std::unique_ptr<QelExpansionList> list) {
    // The former list is destroyed here, so entry pointers taken from it become invalid. The
    // cursor restarts at 0 because its old value may lie outside the new list.
    expansion_ = std::move(list);
    expansionCursor_ = 0;
}

int32_t iDB::expansionCount() const {
    // A missing list counts 0 like an empty one; code that must tell them apart tests
    // expansionList() itself.
    return expansion_ ? static_cast<int32_t>(expansion_->entries.size()) : 0;
}

void iDB::freeExpansionList() { setExpansionList(nullptr); }

// ---- shared with the summaries ----

int qelExpandDocument(iDB* db, const QelRecordKeys& keys, long a, long b, long c, sDICTENTRYtag* terms, long* n) {
    VekMsg* status = nullptr;
    long written = 0;
    QelSearchContext* ctx = db->isOpen() ? db->searchContext() : nullptr;
    // A null n, zero or a negative count asks for no terms: the loop below does not run, and terms
    // may then be null.
    const long wanted = n ? *n : 0;
    if (!ctx) {
        status = VekError(kQelNoMemory, nullptr);
    } else if (wanted > 0 && !terms) {
        status = VekErrorArgs(QEL_ERR_EXPAND_ARGUMENT, {"sExpandDocDB"});
    } else {
        // The weights read the index's total postings as it is now.
        ctx->beginQuery();
        // Clamps instead of wrapping: where long has 64 bits, 3000000000 becomes 2147483647, while
        // a plain cast would turn it into a negative limit.
        const auto fit = [](long v) {
            return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
        };
        QelDocTermExpander expander(ctx, db->languageSystem(), fit(wanted < 0 ? 0 : wanted));
        status = expander.setDocument(keys);
        // The limits are passed as c, a, b, not in this function's own order: minimum count first,
        // then the document range.
        expander.setLimits(5000, 1, fit(c), fit(a), fit(b), 1);
        QelTermKeys* dictionaryKeys = db->invertedFile() ? db->invertedFile()->languageSystem() : nullptr;
        // Stands in when there is no inverted file or it has no key system of its own, so that
        // stored keys can still be turned back into text.
        static const QelTermKeys bytewise;
        QelBuffer key(1024);
        QelTextBuffer text(64);
        // An error from setDocument keeps the loop from starting, and the bound on written keeps
        // the records inside the caller's array.
        while (!status && written < wanted) {
            int32_t weight = 0;
            // Null without a status means the terms have run out, so fewer than wanted may be
            // written. Only the key and weight are used, so the postings node is released at once.
            QelQueryNode* postings = expander.nextTerm(key, &weight, &status);
            if (!postings) break;
            qelDropProducedNode(postings);
            text.clear();
            if ((status = (dictionaryKeys ? dictionaryKeys : &bytewise)->fromSortable(key, text)) != nullptr) break;
            // written grows only after a record is filled without error, so *n counts complete
            // records even when a later term fails and the call returns 0.
            if ((status = qelFillDictEntry(&terms[written], db->languageSystem(), text, weight)) != nullptr) break;
            ++written;
        }
    }
    if (n) *n = written;
    if (status) {
        VekReportTrouble(status);
        return 0;
    }
    return 1;
}

// ---- one database's expansion ----

long expandTermInDb(iDB* db, const char* term, long maximum) {
    // The old list goes before anything can fail, so after a failed expansion the client finds no
    // entries instead of those of an earlier term.
    db->freeExpansionList();
    std::string text;
    if (term) {
        const QelLanguageSystem* ls = db->languageSystem();
        // The language system measures the term when there is one. A null term or a length of 0 or
        // less leaves the text empty, and the expansion still runs.
        const long n = ls ? ls->stringLength(term, -1) : static_cast<long>(std::strlen(term));
        if (n > 0) text.assign(term, static_cast<size_t>(n));
    }
    QelDbRead reading(db);
    if (!qelCanRead(db, reading)) return -1;
    long result = -1;
    QelQueryDriver* driver = db->queryDriver();
    QelSearchContext* ctx = db->searchContext();
    if (driver && ctx) {
        const int32_t defaultOperator = db->schema() ? static_cast<int32_t>(db->schema()->defaultOp()) : 0;
        // Failing to apply the options is only a warning; the expansion goes on.
        if (VekMsg* m = ctx->applySearchOptions(nullptr, defaultOperator)) VekReportWarning(m);
        // Values outside the range, 0 and negatives included, mean the largest permitted number,
        // not an empty list.
        int32_t count = maximum < 1 || maximum > kQelMaxExpansionTerms ? kQelMaxExpansionTerms
                                                                     : static_cast<int32_t>(maximum);
        VekMsg* status = nullptr;
        std::unique_ptr<QelExpansionList> list = queryExpansionCandidates(*driver, text.c_str(), &count, &status);
        // There are three outcomes: a list to keep, an error giving -1, or neither, which is a
        // success with 0 terms and no list stored.
        if (list) {
            result = static_cast<long>(list->entries.size());
            db->setExpansionList(std::move(list));
        } else if (status) {
            VekReportTrouble(status);
            db->errHandler()->internal(kMsgExpansionFailed);
        } else {
            result = 0;
        }
    } else {
        VekReportTrouble(VekError(kQelNoMemory, nullptr));
        db->errHandler()->internal(kMsgExpansionFailed);
    }
    return result;
}

extern "C" {

long sExpandDB(iDB* database, const char* term, long maximum) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(database, "sExpandDB");
        vkMessage(7, kTraceExpand, {arg.live() ? traceName(arg) : "", term ? term : "", num(maximum).c_str()});
        if (!arg.live()) return -1;
        if (arg.db) return expandTermInDb(arg.db, term, maximum);
        long sum = 0;
        const long n = virtualDbMemberCount(arg.members);
        for (long i = 0; i < n; ++i) {
            iDB* m = virtualDbMember(arg.members, i);
            if (!m) return -1;
            if (m->state() == iDB::kClosed) continue;
            const long got = expandTermInDb(m, term, maximum);
            // A failing member adds nothing but does not stop the others: results of 12, -1 and 5
            // give 17. Its list was already freed, so it takes no part in the merge.
            if (got < 0)
                m->errHandler()->internal(kMsgMemberExpansionFailed, {m->name()});
            else
                sum += got;
        }
        // The members just expanded have their cursors at 0, so the merged position has to start
        // at 0 with them.
        arg.env->setExpansionPosition(0);
        return sum;
    });
}

long sNumExpListDB(iDB* database) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(database, "sNumExpListDB");
        vkMessage(7, kTraceCount, {arg.live() ? traceName(arg) : ""});
        if (arg.db) return arg.db->expansionCount();
        return arg.members ? mergedCount(arg) : -1;
    });
}

int sSeekExpListDB(iDB* database, long origin, long offset) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(database, "sSeekExpListDB");
        vkMessage(7, kTraceSeek, {arg.live() ? traceName(arg) : "", num(origin).c_str(), num(offset).c_str()});
        if (iDB* db = arg.db) {
            if (!db->expansionList()) {
                db->errHandler()->internal(kMsgNoExpansionList);
                return 0;
            }
            // The seek works on a copy that is stored only when accepted, so a refused move leaves
            // the handle's cursor where it was.
            long cursor = db->expansionCursor();
            const long answer = seekCursorIndex(db->expansionCount(), &cursor, origin, offset);
            if (answer < 0) {
                db->errHandler()->internal(kMsgExpansionSeekRefused);
                return 0;
            }
            db->setExpansionCursor(static_cast<int32_t>(cursor));
            // The new cursor is kept even where no entry lies under it; the result tells whether
            // the next read will find one.
            return cursor >= 0 && cursor < db->expansionCount() ? 1 : 0;
        }
        if (!arg.members) return 0;
        const long count = mergedCount(arg);
        if (count < 0) return 0;
        long target = arg.env->expansionPosition();
        // A refused move keeps the merged position as the target; a clamped
        // one moves nothing.
        if (seekCursorIndex(count, &target, origin, offset) == 0) return 0;
        if (target < 0 || target >= count) return 0;
        // A merged position cannot be reached directly, since it depends on which member gave each
        // earlier entry. The lists are rewound and replayed: target 4 takes four entries and
        // leaves the fifth next, so even a short step costs the whole way from the start.
        qelEachDatabase(arg, true, [](iDB* m) {
            if (m->expansionList()) m->setExpansionCursor(0);
            return true;
        });
        arg.env->setExpansionPosition(0);
        sDICTENTRYtag scratch;
        // The replayed entries are thrown away. When the positive weights run out early, the call
        // returns 0 and the position stays where the replay stopped.
        while (arg.env->expansionPosition() < target)
            if (!getMerged(arg, &scratch)) return 0;
        return 1;
    });
}

int sGetExpListDB(iDB* database, sDICTENTRYtag* entry) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(database, "sGetExpListDB");
        vkMessage(7, kTraceGet, {arg.live() ? traceName(arg) : ""});
        if (!entry) return 0;
        if (arg.db) return getEntry(arg.db, entry);
        return arg.members ? getMerged(arg, entry) : 0;
    });
}

int sExpandDocDB(iDB* database, const sSTORAGEKEYtag* keys, long a, long b, long c, sDICTENTRYtag* terms, long* n) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database, "sExpandDocDB");
        if (!db) return 0;
        if (!keys || !n) {
            VekReportTrouble(VekErrorArgs(QEL_ERR_EXPAND_ARGUMENT, {"sExpandDocDB"}));
            return 0;
        }
        QelRecordKeys k(db->errHandler());
        // This guard must live until qelExpandDocument returns, since that function relies on its
        // caller's read transaction.
        QelDbRead reading(db);
        // The keys are tested first, so bad keys are reported without a second message about the
        // transaction. *n is then cleared, or the client would take its own array size for a count
        // of results.
        if (!qelTakeCallKeys(*keys, "sExpandDocDB", k) || !qelCanRead(db, reading)) {
            *n = 0;
            return 0;
        }
        return qelExpandDocument(db, k, a, b, c, terms, n);
    });
}

}  // extern "C"
