// The document-list calls: the document count of a database or a virtual
// database (sNumDLDB), and a cursor over one database's document numbers
// (sSeekDLDB, sFetchDLDB, sGetDLDB, sSetDLDB, sPrevDLDB, sNextDLDB).
#include <cstdint>
#include <string>

#include "foundation/cboundary.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/singledatabase.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel25m.h"
#include "storage/orderedlist.h"

namespace {

std::string num(long long n) { return std::to_string(n); }

}  // namespace

extern "C" long sNumDLDB(iDB* db) {
    return vkCBoundaryValue(0L, [&]() -> long {
        QelDatabaseArgument arg = qelDatabaseArgument(db);
        if (!arg.live()) {
            vkMessage(6, 2739, {"sNumDLDB"});
            return 0;
        }
        long count = 0;
        qelEachDatabase(arg, false, [&](iDB* member) {
            QelDbRead read(member);
            if (read.entered()) count += member->documentCount();
            return true;
        });
        vkMessage(7, 3079, {num(count).c_str()});
        return count;
    });
}

// ---- The document list ------------------------------------------------------------------
//
// A cursor over the numbers of the location file in ascending order (see
// iDB::docListCursor). The cursor may hold a number that has no location
// record: sSetDLDB accepts any number in range, and deleting the document
// under the cursor does not move it. A step from such a number starts at the
// nearest number that has a record in the step's direction, so the list goes
// on from where the cursor stands instead of sticking there.

namespace {

bool hasLocation(QelOrdrdListFile* loc, long n) {
    unsigned char record[512];
    uint16_t length = 0;
    return n > 0 && loc->read(n, record, length);
}

// The first and the last document number; false when the database has none.
bool listBounds(iDB* db, long& first, long& last) {
    QelOrdrdListFile* loc = db->locationFile();
    if (!loc || loc->count() < 1) return false;
    first = loc->firstNumber();
    last = loc->lastNumber();
    return first > 0 && last >= first && last <= INT32_MAX;
}

// The number delta places from document number from in ascending order
// (from itself for 0): true and out, or false (out unchanged).
bool stepList(iDB* db, long from, long delta, long& out) {
    QelOrdrdListFile* loc = db->locationFile();
    long first = 0, last = 0;
    if (!loc || from < 1 || !listBounds(db, first, last)) return false;
    if (!hasLocation(loc, from)) {
        if (delta == 0) return false;
        // The nearest present number in the step's direction is one step.
        long n = from;
        if (delta > 0) {
            if (from >= last) return false;
            n = from < first ? first : from + 1;
            while (n < last && !hasLocation(loc, n)) ++n;
            --delta;
        } else {
            if (from <= first) return false;
            n = from > last ? last : from - 1;
            while (n > first && !hasLocation(loc, n)) --n;
            ++delta;
        }
        from = n;
    }
    if (delta == 0) {
        out = from;
        return true;
    }
    long reached = 0;
    if (delta > 0) {
        // Past the last document the location file answers 0 silently.
        if (!loc->stepFrom(from, delta, reached) || reached < 1) return false;
        out = reached;
        return true;
    }
    // Before the first it reports the step as a trouble, so a step back
    // goes one document at a time and stops at the first: leaving the list
    // there is an answer of the list, not a fault.
    if (-delta >= loc->count()) return false;
    for (long n = from; delta < 0; ++delta, n = reached) {
        if (n <= first || !loc->stepFrom(n, -1, reached) || reached < 1) return false;
    }
    out = reached;
    return true;
}

void listTrace(long n, long value) { vkMessage(7, n, {num(value).c_str()}); }

// The start the calls that answer a document share: the trace with the
// cursor, a single live database and a place for the answer, a committed
// state to read, and documents in the list; then step(db, first, last).
template <class Step>
int cursorCall(iDB* handle, long* document, long traceNumber, Step&& step) {
    iDB* db = qelSingleDatabase(handle);
    listTrace(traceNumber, db ? db->docListCursor() : 0);
    if (!db || !document) return 0;
    QelDbRead read(db);
    if (!read.entered()) return 0;
    long first = 0, last = 0;
    if (!listBounds(db, first, last)) return 0;
    return step(db, first, last);
}

// The document under the cursor, a cursor before the list moved to the
// first; false past the end.
bool underCursor(iDB* db, long first, long& at) {
    if (db->docListCursor() == -1) return false;
    if (db->docListCursor() == 0) db->setDocListCursor(static_cast<int32_t>(first));
    at = db->docListCursor();
    return true;
}

}  // namespace

extern "C" int sSeekDLDB(iDB* handle, long origin, long offset) {
    return vkCBoundaryValue(0, [&]() -> int {
        listTrace(3080, origin);
        iDB* db = qelSingleDatabase(handle);
        if (!db || origin < 0 || origin > 2) return 0;
        QelDbRead read(db);
        if (!read.entered()) return 0;
        long first = 0, last = 0;
        const bool any = listBounds(db, first, last);
        long n = 0;
        switch (origin) {
        case 0:
            if (any && stepList(db, first, offset, n)) break;
            db->setDocListCursor(-1);
            return 0;
        case 1:
            if (any && stepList(db, db->docListCursor(), offset, n)) break;
            db->setDocListCursor(any ? static_cast<int32_t>(offset < 0 ? first : last) : 0);
            return 0;
        default:
            if (any && stepList(db, last, offset > 0 ? -offset : offset, n)) break;
            db->setDocListCursor(0);
            return 0;
        }
        db->setDocListCursor(static_cast<int32_t>(n));
        return 1;
    });
}

extern "C" int sFetchDLDB(iDB* handle, long* document) {
    return vkCBoundaryValue(0, [&]() -> int {
        return cursorCall(handle, document, 3081, [&](iDB* db, long first, long) {
            long at = 0;
            if (!underCursor(db, first, at)) return 0;
            *document = at;
            return 1;
        });
    });
}

extern "C" int sGetDLDB(iDB* handle, long* document) {
    return vkCBoundaryValue(0, [&]() -> int {
        return cursorCall(handle, document, 3082, [&](iDB* db, long first, long last) {
            long at = 0;
            if (!underCursor(db, first, at)) return 0;
            *document = at;
            long next = 0;
            db->setDocListCursor(at >= last || !stepList(db, at, 1, next) ? -1 : static_cast<int32_t>(next));
            return 1;
        });
    });
}

extern "C" int sSetDLDB(iDB* handle, long document) {
    return vkCBoundaryValue(0, [&]() -> int {
        listTrace(3083, document);
        iDB* db = qelSingleDatabase(handle);
        if (!db) return 0;
        QelDbRead read(db);
        if (!read.entered()) return 0;
        long first = 0, last = 0;
        if (!listBounds(db, first, last) || document < first || document > last) return 0;
        db->setDocListCursor(static_cast<int32_t>(document));
        return 1;
    });
}

extern "C" int sPrevDLDB(iDB* handle, long* document) {
    return vkCBoundaryValue(0, [&]() -> int {
        return cursorCall(handle, document, 3084, [&](iDB* db, long first, long last) {
            const long at = db->docListCursor();
            if (at == 0 || at == first) return 0;
            long n = last;
            if (at != -1 && !stepList(db, at, -1, n)) return 0;
            db->setDocListCursor(static_cast<int32_t>(n));
            *document = n;
            return 1;
        });
    });
}

extern "C" int sNextDLDB(iDB* handle, long* document) {
    return vkCBoundaryValue(0, [&]() -> int {
        return cursorCall(handle, document, 3085, [&](iDB* db, long first, long) {
            const long at = db->docListCursor();
            if (at == -1) return 0;
            long n = first;
            if (at != 0 && !stepList(db, at, 1, n)) return 0;
            db->setDocListCursor(static_cast<int32_t>(n));
            *document = n;
            return 1;
        });
    });
}
