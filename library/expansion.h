// What the term-expansion calls share with the summaries: the ranked terms
// of one document, and the check of a C call's single database.
#ifndef QEL_LIBRARY_EXPANSION_H
#define QEL_LIBRARY_EXPANSION_H

#include <cstdint>

#include "qel25m.h"

class iDB;
class QelDbRead;
class QelRecordKeys;

// The ranked terms of the record the keys name, best first, into at most *n
// records: the expander with the limits a (minimum documents), b (maximum
// documents) and c (minimum count), ranked by the database's weight
// procedure. *n gets the number written. 1, or 0 after the failure was
// reported as trouble. The caller holds a read transaction of the database.
int qelExpandDocument(iDB* db, const QelRecordKeys& keys, long a, long b, long c, sDICTENTRYtag* terms, long* n);

// The storage keys a document call was given, into out: false (reported as
// trouble, QEL_ERR_EXPAND_KEYS naming the call) when a length lies outside
// its field.
bool qelTakeCallKeys(const sSTORAGEKEYtag& keys, const char* call, QelRecordKeys& out);
// Whether the call's read transaction lets it read the database: false
// after internal message 1814 (a closed database, or no read transaction).
bool qelCanRead(iDB* db, const QelDbRead& reading);

// The single live database of a C call's handle, or null after level-6
// message 2739 naming the call (a virtual database is no single one).
iDB* qelSingleDatabase(iDB* handle, const char* call);

#endif
