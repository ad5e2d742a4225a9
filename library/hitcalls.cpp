// The hit calls: counting, positioning, reading, re-sorting, cutting and
// swapping the hits of the current result of one database, or of every
// open member of a virtual database merged into one sequence by the sort
// keys; the client's ranking procedures; the compact copy of the hits.
//
// Reading drives the lazy sort: a table is brought into order only as far
// as its cursor has gone (at least 100 rows a step).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "engine/searchcontext.h"
#include "foundation/cboundary.h"
#include "foundation/sortarray.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/environment.h"
#include "library/searchhistory.h"
#include "library/searchresults.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel25m.h"

namespace {

// A database's part of a merge: its current result with a table.
struct Member : QelResultTable {
    // The row count, cursor and sorted part are asked from the table and result each time and not
    // stored here, since sorting and reading change them during a merge.
    long rows() const { return table->rowCount(); }
    long cursor() const { return result->hitCursor(); }
    // Capped at the row count, so that rows() - sorted() in seekMerged() cannot become negative.
    long sorted() const { return std::min<long>(table->sortedPrefix(), rows()); }
};

// The members taking part: open, with a result that has a table.
std::vector<Member> membersOf(const QelDatabaseArgument& arg) {
    std::vector<Member> out;
    for (const QelResultTable& t : qelResultTables(arg)) out.push_back({t});
    return out;
}

// The result keeps its cursor in 32 bits, so the value is clamped to that range instead of
// wrapping. It is not compared with the row count; callers do that.
void setCursor(QelHistoryResult* r, long c) {
    r->setHitCursor(static_cast<int32_t>(std::clamp<long>(c, 0, INT32_MAX)));
}

// The row at the member's cursor copied into out (capacity words): true,
// the cursor advanced.
bool takeRow(const Member& m, int32_t* out, long capacity) {
    // A cursor equal to the row count is the end. It is checked here, so callers can call until
    // this returns false.
    const long c = m.cursor();
    if (c < 0 || c >= m.rows()) return false;
    const auto* p = static_cast<const int32_t*>(m.table->at(c));
    if (!p) return false;
    const long width = m.table->rowSize();
    // A null out still moves the cursor and so passes over the row. Otherwise at most capacity
    // words are written, and a wider row is cut.
    if (out) std::memcpy(out, p, static_cast<size_t>(std::min(width, capacity)) * sizeof(int32_t));
    setCursor(m.result, c + 1);
    return true;
}

// One step of the merge: the member whose row at its cursor sorts first
// (the earlier member on ties) gives its row. Null when none has one, or
// when a row cannot be loaded.
iDB* nextMergedHit(std::vector<Member>& members, int32_t* out, long capacity) {
    // Only the rows at the cursors are compared, so the result is in order only if each member is
    // already sorted at its cursor; callers sort first. The cost of a step grows with the number
    // of members.
    const Member* best = nullptr;
    std::vector<int32_t> bestRow;
    for (const Member& m : members) {
        const long c = m.cursor();
        if (c < 0 || c >= m.rows()) continue;
        const auto* p = static_cast<const int32_t*>(m.table->at(c));
        // Returns before any cursor has moved, so a row that cannot be loaded is not lost from the
        // sequence.
        if (!p) return nullptr;
        // The challenger's own table compares its row with one that may come from another member,
        // so the merge relies on members having matching columns and sort keys.
        if (best && m.table->compareRowValues(p, bestRow.data()) >= 0) continue;
        best = &m;
        bestRow.assign(p, p + m.table->rowSize());  // copied: the next at() may move the page
    }
    if (!best) return nullptr;
    const long width = static_cast<long>(bestRow.size());
    if (out) std::memcpy(out, bestRow.data(), static_cast<size_t>(std::min(width, capacity)) * sizeof(int32_t));
    // Just the winner advances. The other members offer the same row again in the next step.
    setCursor(best->result, best->cursor() + 1);
    return best->db;
}

// The merged position is not stored anywhere: it is the number of rows already taken from all
// members. Cursors at 3 and 2 mean position 5. Clamping keeps a cursor past its table from
// counting rows that do not exist.
long mergedPosition(const std::vector<Member>& ms) {
    long p = 0;
    for (const Member& m : ms) p += std::clamp<long>(m.cursor(), 0, m.rows());
    return p;
}
long mergedCount(const std::vector<Member>& ms) {
    long n = 0;
    for (const Member& m : ms) n += m.rows();
    return n;
}
// How many rows the members' sorted parts hold together; nextRow() and seekMerged() compare it
// with the position to choose between merging and going member by member.
long sortedSum(const std::vector<Member>& ms) {
    long n = 0;
    for (const Member& m : ms) n += m.sorted();
    return n;
}

// Row 0 or less asks for no sorting and counts as success.
bool sortMember(const Member& m, long row) { return row <= 0 || m.result->sortUpTo(row) >= 0; }

// The next row of one database into out: the database, or null.
iDB* nextSingle(const Member& m, int32_t* out, long capacity) {
    const long c = m.cursor();
    if (c < 0 || c >= m.rows()) return nullptr;
    // Sorting can move rows, so the table must be in order up to the cursor before the row there
    // is read.
    if (m.result->sortUpTo(c) < 0) return nullptr;
    return takeRow(m, out, capacity) ? m.db : nullptr;
}

iDB* nextRow(const QelDatabaseArgument& arg, int32_t* out, long capacity) {
    if (arg.db) {
        QelHistoryResult* r = arg.db->currentResult();
        if (!r || !r->hitTable()) return nullptr;
        return nextSingle({{arg.db, r, r->hitTable()}}, out, capacity);
    }
    // In a virtual database the rows come in two stretches. While the position is below the sum of
    // the sorted parts they are merged; after that the members are emptied one after another. With
    // 50 and 30 sorted rows, position 79 is still merged and position 80 is not.
    std::vector<Member> ms = membersOf(arg);
    for (const Member& m : ms)
        if (!sortMember(m, m.cursor())) return nullptr;
    if (mergedPosition(ms) < sortedSum(ms)) return nextMergedHit(ms, out, capacity);
    for (const Member& m : ms)
        if (iDB* db = nextSingle(m, out, capacity)) return db;
    return nullptr;
}

// Moves the merged position of a virtual database to target: 1, or 0.
int seekMerged(std::vector<Member>& ms, long target) {
    const long count = mergedCount(ms);
    // The position after the last row cannot be sought: with 30 rows, 29 is the highest target.
    if (target < 0 || target >= count) return 0;
    // One member may supply all the rows before the target, so each is sorted that far: for target
    // 40, any one of them might have to give 40 rows in a row.
    for (const Member& m : ms)
        if (!sortMember(m, target)) return 0;
    long start = mergedPosition(ms);
    // Merging only goes forward. To get back from 90 to 40, all cursors return to 0 and 40 steps
    // are replayed.
    if (target < start) {
        for (const Member& m : ms) setCursor(m.result, 0);
        start = 0;
    }
    if (sortedSum(ms) > start) {
        // The null buffer passes over rows without copying. The steps must be taken one by one,
        // because how many rows each member has given depends on comparing them.
        while (mergedPosition(ms) < target)
            if (!nextMergedHit(ms, nullptr, 0)) return 0;
        return 1;
    }
    // Here the sorted parts do not reach beyond the start, so cursors can be placed directly: past
    // each sorted part, then filled in member order as nextRow() reads them. With nothing sorted,
    // members of 10 and 20 rows and target 15 end up at 10 and 5.
    long rest = target;
    for (const Member& m : ms) {
        setCursor(m.result, m.sorted());
        rest -= m.sorted();
    }
    for (const Member& m : ms) {
        const long take = std::min(rest, m.rows() - m.sorted());
        if (take > 0) {
            setCursor(m.result, m.sorted() + take);
            rest -= take;
        }
    }
    return 1;
}

// Any member may give the next row, so buffers are made for the widest one. The result is 0 when
// no member has a table.
long widestRow(const QelDatabaseArgument& arg) {
    long w = 0;
    for (const Member& m : membersOf(arg)) w = std::max<long>(w, m.table->rowSize());
    return w;
}

// The first open member's current result (a virtual database's answer for
// the calls that act on one), or the database's own.
iDB* firstOpen(const QelDatabaseArgument& arg) {
    iDB* first = nullptr;
    qelEachDatabase(arg, true, [&](iDB* m) {
        first = m;
        // Returning false ends the walk at the first open member.
        return false;
    });
    return first;
}

long barScores(const QelDatabaseArgument& arg, long* values, long n, bool fromStart) {
    if (!values || n <= 0) return 0;
    if (arg.db) {
        QelHitTable* t = qelCurrentTable(arg.db);
        if (!t) return 0;
        n = std::min<long>(n, t->rowCount());
        // Sorting takes the index of the last row needed: the first 5 scores need sorting up to
        // row 4. The rows are then read by index, which leaves the cursor alone.
        if (n <= 0 || arg.db->currentResult()->sortUpTo(n - 1) < 0) return 0;
        // A table without a score column gives a negative position, and its rows are then reported
        // with score 0.
        const int32_t at = t->columns().positionOf(kQelColScore);
        long filled = 0;
        for (long i = 0; i < n; ++i) {
            const auto* p = static_cast<const int32_t*>(t->at(i));
            if (!p) break;
            values[filled++] = at >= 0 ? p[at] : 0;
        }
        return filled;
    }
    std::vector<Member> ms = membersOf(arg);
    // The merge below uses the members' real cursors, so the position is noted here to be sought
    // again at the end.
    const long noted = mergedPosition(ms);
    for (const Member& m : ms)
        if (!sortMember(m, n)) return 0;
    if (fromStart)
        for (const Member& m : ms) setCursor(m.result, 0);
    long filled = 0;
    // At least one word, so that there is always a buffer to point to.
    std::vector<int32_t> row(static_cast<size_t>(std::max<long>(widestRow(arg), 1)));
    while (filled < n) {
        // Merged in sort order: the chosen member's score column.
        const Member* chosen = nullptr;
        std::vector<long> before;
        // nextMergedHit() returns the database, not the member whose columns are needed. It moves
        // exactly one cursor per row, so comparing the cursors before and after shows which member
        // gave it.
        for (const Member& m : ms) before.push_back(m.cursor());
        iDB* db = nextMergedHit(ms, row.data(), static_cast<long>(row.size()));
        if (!db) break;
        for (size_t i = 0; i < ms.size(); ++i)
            if (ms[i].cursor() != before[i]) chosen = &ms[i];
        const int32_t at = chosen ? chosen->table->columns().positionOf(kQelColScore) : -1;
        values[filled++] = at >= 0 ? row[static_cast<size_t>(at)] : 0;
    }
    // Back to the noted position, sought from the start.
    for (const Member& m : ms) setCursor(m.result, 0);
    if (noted > 0) (void)seekMerged(ms, noted);
    return filled;
}

}  // namespace

// Databases without a current result or without a table are left out. The order of the walk is
// kept, and it decides ties in the merge. The pointers are borrowed from the databases and must
// not be kept longer than the results they point to.
std::vector<QelResultTable> qelResultTables(const QelDatabaseArgument& arg) {
    std::vector<QelResultTable> out;
    qelEachDatabase(arg, true, [&](iDB* m) {
        QelHistoryResult* r = m->currentResult();
        if (r && r->hitTable()) out.push_back({m, r, r->hitTable()});
        return true;
    });
    return out;
}

extern "C" long sGetNumHitsDB(iDB* db) {
    return vkCBoundaryValue(0L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sGetNumHitsDB");
        if (!arg.live()) return 0;
        return mergedCount(membersOf(arg));
    });
}

extern "C" int sSeekToHitNumDB(iDB* db, long origin, long offset) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSeekToHitNumDB");
        if (!arg.live()) return 0;
        if (arg.db) {
            QelHistoryResult* r = arg.db->currentResult();
            if (!r || !r->hitTable() || r->hitTable()->rowCount() == 0) return 0;
            long pos = r->hitCursor();
            // The seek works on a copy. For a single database the new position is stored on any
            // answer that is not negative, though only 1 is success; a virtual database is moved
            // only on 1, because that may mean replaying the merge.
            const long answer = seekCursorIndex(r->hitTable()->rowCount(), &pos, origin, offset);
            if (answer < 0) {
                arg.db->errHandler()->internal(kQelMsgHitSeek);
                return 0;
            }
            setCursor(r, pos);
            return answer == 1 ? 1 : 0;
        }
        std::vector<Member> ms = membersOf(arg);
        long pos = mergedPosition(ms);
        const long answer = seekCursorIndex(mergedCount(ms), &pos, origin, offset);
        if (answer != 1) return 0;
        return seekMerged(ms, pos);
    });
}

// For a single database -1 also means that the cursor is past the last row. A virtual database
// answers with the sum of its members' cursors, so there the end shows as the total count, and no
// results as 0.
extern "C" long sTellHitDB(iDB* db) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sTellHitDB");
        if (!arg.live()) return -1;
        if (arg.db) {
            QelHitTable* t = qelCurrentTable(arg.db);
            if (!t || t->rowCount() == 0) return -1;
            const long c = arg.db->currentResult()->hitCursor();
            return c >= 0 && c < t->rowCount() ? c : -1;
        }
        return mergedPosition(membersOf(arg));
    });
}

// The row is first read whole into a local buffer and then cut to the caller's capacity: a 5-word
// row with capacity 3 gives its first three words. The cursor moves on even so, and the words cut
// off are not offered again.
extern "C" iDB* sGetResultsNDB(iDB* db, int32_t* row, long capacity) {
    return vkCBoundaryValue(static_cast<iDB*>(nullptr), [&]() -> iDB* {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sGetResultsNDB");
        if (!arg.live() || !row || capacity < 0) return nullptr;
        std::vector<int32_t> words(static_cast<size_t>(std::max<long>(widestRow(arg), 1)), 0);
        iDB* from = nextRow(arg, words.data(), static_cast<long>(words.size()));
        if (!from) return nullptr;
        // The width of the table that gave the row, which in a virtual database can be less than
        // the widest one the buffer was made for.
        const long width = qelCurrentTable(from) ? qelCurrentTable(from)->rowSize() : 0;
        for (long i = 0; i < std::min(width, capacity); ++i) row[i] = words[static_cast<size_t>(i)];
        return from;
    });
}

// There is no capacity to check, so the caller's array must have room for the widest row of any
// open member, since any of them may come next.
extern "C" iDB* sGetResultsDB(iDB* db, int32_t* row) {
    return vkCBoundaryValue(static_cast<iDB*>(nullptr), [&]() -> iDB* {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sGetResultsDB");
        if (!arg.live() || !row) return nullptr;
        // Without a length the row is as wide as the table it comes from.
        std::vector<int32_t> words(static_cast<size_t>(std::max<long>(widestRow(arg), 1)), 0);
        iDB* from = nextRow(arg, words.data(), static_cast<long>(words.size()));
        if (!from) return nullptr;
        const long width = qelCurrentTable(from) ? qelCurrentTable(from)->rowSize() : 0;
        for (long i = 0; i < width; ++i) row[i] = words[static_cast<size_t>(i)];
        return from;
    });
}

extern "C" iDB* sGetHitDocidDB(iDB* db, long* document) {
    return vkCBoundaryValue(static_cast<iDB*>(nullptr), [&]() -> iDB* {
        // Cleared before anything can fail, so after a null return the caller does not find an old
        // number here.
        if (document) *document = 0;
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sGetHitDocidDB");
        if (!arg.live()) return nullptr;
        const long width = widestRow(arg);
        if (width <= 0) return nullptr;
        std::vector<int32_t> words(static_cast<size_t>(width), 0);
        // This reads a whole row and advances the cursor, just as the calls that return rows do. A
        // null document therefore simply steps over one hit.
        iDB* from = nextRow(arg, words.data(), width);
        if (!from) return nullptr;
        const int32_t at = qelCurrentTable(from)->columns().positionOf(kQelColDocument);
        if (document && at >= 0 && at < width) *document = words[static_cast<size_t>(at)];
        return from;
    });
}

extern "C" long sBarDB(iDB* db, long* values, long n) {
    return vkCBoundaryValue(0L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sBarDB");
        if (!arg.live()) return 0;
        return barScores(arg, values, n, true);
    });
}

extern "C" long sBarAtDB(iDB* db, long* values, long n) {
    return vkCBoundaryValue(0L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sBarAtDB");
        if (!arg.live()) return 0;
        return barScores(arg, values, n, false);
    });
}

// a and b are row numbers counted from 1, so they are lowered by one for the table. A virtual
// database is refused, and its first open member, if there is one, reports it.
extern "C" int sSwapHitsDB(iDB* db, long a, long b) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSwapHitsDB");
        if (!arg.live()) return 0;
        if (!arg.db) {
            iDB* first = firstOpen(arg);
            QelErrorHandler* eh = first ? first->errHandler() : nullptr;
            if (eh) eh->internal(kQelMsgHitSwapVirtual);
            return 0;
        }
        QelHitTable* t = qelCurrentTable(arg.db);
        const long rows = t ? t->rowCount() : 0;
        if (!t || a < 1 || a > rows || b < 1 || b > rows) {
            arg.db->errHandler()->internal(kQelMsgHitSwap);
            return 0;
        }
        const size_t width = static_cast<size_t>(t->rowSize());
        std::vector<int32_t> ra(width), rb(width);
        // Both rows are copied out before either is written; otherwise the first write would
        // destroy the row still to be moved. Swapping a row with itself writes it back unchanged.
        if (!t->get(ra.data(), a - 1) || !t->get(rb.data(), b - 1) || !t->put(rb.data(), a - 1) ||
            !t->put(ra.data(), b - 1)) {
            arg.db->errHandler()->internal(kQelMsgHitSwap);
            return 0;
        }
        return 1;
    });
}

// Sets new sort keys on one table: the database's own or, for a virtual database, that of its
// first open member. Having no table is not an error and returns 1.
extern "C" int sResortSearchDB(iDB* db, const sSORTSPECtag* spec) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sResortSearchDB");
        if (!arg.live() || !spec) return 0;
        iDB* target = arg.db ? arg.db : firstOpen(arg);
        QelHitTable* t = target ? qelCurrentTable(target) : nullptr;
        if (!t) return 1;
        // The key arrays may be null only when the count is 0. The upper limit is tested before
        // the table gets to see the arrays.
        if (spec->sortKeyCount < 0 || spec->sortKeyCount > kQelMaxSortKeys ||
            (spec->sortKeyCount > 0 && (!spec->sortKeys || !spec->directions))) {
            VekReportTrouble(VekErrorArgs(kQelHitNoSortColumn, {std::to_string(spec->sortKeyCount).c_str()}));
            return 0;
        }
        QelColumnSpec keys;
        keys.sortKeyCount = spec->sortKeyCount;
        keys.sortKeys = spec->sortKeys;
        keys.directions = spec->directions;
        if (VekMsg* m = t->setSortSpec(keys)) {
            VekReportTrouble(m);
            return 0;
        }
        return 1;
    });
}

// On entry the two counts say how much room the caller's arrays have; on return they hold the
// table's real counts. A caller can thus learn the sizes from a first call that fails and repeat
// it with larger arrays.
extern "C" int sGetSortStateDB(iDB* db, sSORTSPECtag* spec) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sGetSortStateDB");
        if (!arg.live() || !spec) return 0;
        iDB* target = arg.db ? arg.db : firstOpen(arg);
        if (!target) return 1;
        QelHitTable* t = qelCurrentTable(target);
        if (!t) {
            spec->columnCount = 0;
            spec->sortKeyCount = 0;
            return 1;
        }
        const QelHitColumns& c = t->columns();
        // Negative room is treated as none. With room for 4 columns and a table of 6, the first
        // four are copied, columnCount becomes 6 and the call returns 0.
        const int32_t columns = std::min(c.columnCount, std::max(spec->columnCount, 0));
        const int32_t keys = std::min(c.sortKeyCount, std::max(spec->sortKeyCount, 0));
        for (int32_t i = 0; i < columns && spec->columns; ++i) spec->columns[i] = c.columns[i];
        for (int32_t i = 0; i < keys; ++i) {
            if (spec->sortKeys) spec->sortKeys[i] = c.sortKeys[i];
            if (spec->directions) spec->directions[i] = c.directions[i];
        }
        // Must be worked out before the next two lines overwrite the caller's counts, or the
        // shortage could no longer be seen.
        const bool small = spec->columnCount < c.columnCount || spec->sortKeyCount < c.sortKeyCount;
        spec->columnCount = c.columnCount;
        spec->sortKeyCount = c.sortKeyCount;
        if (small) {
            VekReportTrouble(VekErrorArgs(kQelSortStateTooSmall, {std::to_string(c.columnCount).c_str(),
                                                                 std::to_string(c.sortKeyCount).c_str()}));
            return 0;
        }
        return 1;
    });
}

extern "C" int sSortSearchDB(iDB* db, long row) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSortSearchDB");
        if (!arg.live()) return 0;
        // A virtual database: every open member's own result. A table that
        // cannot be sorted that far has reported why, and the call fails.
        int sorted = 1;
        qelEachDatabase(arg, true, [&](iDB* m) {
            // A failure is remembered but the walk goes on, so the remaining members are still
            // sorted. A member without a current result does not count as a failure.
            if (QelHistoryResult* r = m->currentResult(); r && r->sortUpTo(row) < 0) sorted = 0;
            return true;
        });
        return sorted;
    });
}

extern "C" int sTruncateSearchDB(iDB* db, long n) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sTruncateSearchDB");
        if (!arg.live()) return 0;
        // A negative count is taken as 0, which empties the tables.
        if (n < 0) n = 0;
        // Each member is cut on its own, so n limits the rows per member and not the merged total:
        // two members cut to 10 can still give 20 hits together.
        qelEachDatabase(arg, true, [&](iDB* m) {
            QelHistoryResult* r = m->currentResult();
            QelHitTable* t = r ? r->hitTable() : nullptr;
            if (t && t->rowCount() > n) {
                // The rows kept must be the first in the current order.
                if (n > 0) (void)r->sortUpTo(n - 1);
                t->truncate(n);
                // A cursor beyond the cut is pulled back to n, the end position, so it does not
                // point at removed rows.
                if (r->hitCursor() > n) setCursor(r, n);
            }
            return true;
        });
        return 1;
    });
}

// In a virtual database only the first open member gets the procedures. When none is open nothing
// is set, and the call still returns 1.
extern "C" int sSetScoreProcDB(iDB* db, sWEIGHTPROC weight, sROWPROC row) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSetScoreProcDB");
        if (!arg.live()) return 0;
        iDB* target = arg.db ? arg.db : firstOpen(arg);
        // The C types name the parameter block as void: the same block.
        if (target)
            target->setScoreProcedures(reinterpret_cast<QelWeightProcedure>(weight),
                                       reinterpret_cast<QelRowProcedure>(row));
        return 1;
    });
}

// Serves a single database only. Rows are taken from the first on in the order the table has at
// the moment: nothing is sorted here and the cursor does not move.
extern "C" long sDwnLdHitsDB(iDB* db, sDWNLDHITtag* items, long n) {
    return vkCBoundaryValue(0L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sDwnLdHitsDB");
        if (!arg.db || !items || n <= 0) return 0;
        QelHitTable* t = qelCurrentTable(arg.db);
        if (!t) {
            VekReportWarning(VekErrorArgs(kQelSearchNoResult, {"sDwnLdHitsDB", arg.db->name()}));
            return 0;
        }
        const int32_t docAt = t->columns().positionOf(kQelColDocument);
        const int32_t scoreAt = t->columns().positionOf(kQelColScore);
        const long rows = std::min<long>(n, t->rowCount());
        long filled = 0;
        for (long i = 0; i < rows; ++i) {
            const auto* p = static_cast<const int32_t*>(t->at(i));
            // Stops at the first row that cannot be loaded; the items before it are complete, and
            // the returned count covers just those.
            if (!p) break;
            std::memset(&items[filled], 0, sizeof items[filled]);
            items[filled].document = docAt >= 0 ? p[docAt] : 0;
            items[filled].one = 1;
            // The item has 16 bits for the score, so only the low ones are kept: 70000 arrives as
            // 4464.
            items[filled].score = static_cast<int16_t>(scoreAt >= 0 ? p[scoreAt] & 0xFFFF : 0);
            ++filled;
        }
        return filled;
    });
}

extern "C" int sSaveAsHitsDB(iDB* db) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSaveAsHitsDB");
        if (!arg.db) return 0;
        // Held until the call returns, so the context and the result are used while the read on
        // the database is entered.
        QelDbRead read(arg.db);
        if (!read.entered()) return 0;
        QelSearchContext* ctx = arg.db->searchContext();
        if (!ctx) {
            VekReportWarning(VekError(kQelNoMemory, nullptr));
            return 0;
        }
        // Without the context's history flag the call is refused before the result is looked at,
        // with the same warning the history calls give when there is no companion file.
        if (!ctx->historyFlag()) {
            VekReportWarning(VekError(kQelHistoryNoFile, nullptr));
            return 0;
        }
        QelHistoryResult* r = arg.db->currentResult();
        if (!r) {
            VekReportWarning(VekErrorArgs(kQelSearchNoResult, {"sSaveAsHitsDB", arg.db->name()}));
            return 0;
        }
        // No hits are written at this point; the call only marks the current result to be kept.
        r->setKeepFlag(1);
        return 1;
    });
}
