// Search results as the search, hit and history calls share them.
//
// References: a database's current-result slot holds one, the search
// history one per entry, and a client one for every handle the search calls
// hand out (sCreateSearchResultDB, sGetSearchResultDB) until it gives it
// back with sFreeSearchResultDB. Handles given to clients are kept in a
// registry: a handle the library did not give out, or one given back as
// often as it was given, is refused and never followed.
#ifndef QEL_LIBRARY_SEARCHRESULTS_H
#define QEL_LIBRARY_SEARCHRESULTS_H

#include <cstdint>
#include <vector>

#include "qel/vekerror.h"

class QelEnvironment;
class QelHistoryResult;
struct QelDatabaseArgument;
class QelHitTable;
class iDB;

// Messages and results of the search and hit calls.
enum : long {
    kQelMsgSearchNoTransaction = 1814,  // (database path)
    kQelMsgSearchRestoreResult = 1794,  // (query text, database name)
    kQelMsgSearchHistoryAppend = 1940,
    kQelMsgHitSeek = 1155,
    kQelMsgHitSwapVirtual = 1810,
    kQelMsgHitSwap = 1948,
};
enum : int32_t {
    kQelSearchDbFailed = 0x50045,      // (database name)
    kQelSearchNothingQueued = 0x50044,
    kQelSearchPathEmpty = 0x59000,     // (file name)
    kQelSearchBadHandle = 0x5F000,     // (call)
    kQelSearchForeignResult = 0x5F001, // (call, database name)
    kQelSearchNoResult = 0x5F002,      // (call, database name)
    kQelSortStateTooSmall = 0x5F003,   // (columns, sort keys)
    kQelSearchSharedFile = 0x5F600,    // (call, database, database, file)
};

// A client's reference: the result gets one more reference and the
// registry one more count.
void qelGiveResultHandle(QelHistoryResult* r);
// True for a handle given out and not yet given back as often.
bool qelResultHandleLive(const QelHistoryResult* r);
// The number of client handles of the result not yet given back.
long qelClientReferences(const QelHistoryResult* r);
// Gives one client reference back (the hits go with the last client
// handle of a result that is not current and does not keep them): 1, or 0
// for a handle that is not live (refused with kQelSearchBadHandle).
int qelTakeBackResultHandle(QelHistoryResult* r, const char* call);

// At the environment's end: the client handles of its databases' results
// still out are given back, and refused from then on.
void qelReleaseResultHandles(const QelEnvironment* env);

// The current result's table, or null (no result or no table).
QelHitTable* qelCurrentTable(const iDB* db);

// A database whose current result has a table, as the hit calls and the
// field sort take part in them.
struct QelResultTable {
    iDB* db;
    QelHistoryResult* result;
    QelHitTable* table;
};
// The single database's, or every open member's in list order, that has one.
std::vector<QelResultTable> qelResultTables(const QelDatabaseArgument& arg);

// Saves the table to the path: written beside it under a temporary name,
// synced, then renamed over it, so that a failed save leaves an earlier
// file as it was and no temporary file behind; owner-only when the
// database has an access list. Null, or the failure.
[[nodiscard]] VekMsg* qelSaveTableReplacing(iDB* db, QelHitTable* table, const char* path);

#endif
