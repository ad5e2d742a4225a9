// What the term-expansion calls share with the summaries: the 84-byte term
// record a client is handed, its filling, and the ranked terms of one
// document.
#ifndef QEL_LIBRARY_EXPANSION_H
#define QEL_LIBRARY_EXPANSION_H

#include <cstdint>

#include "qel25m.h"

class iDB;
class QelLanguageSystem;
class QelRecordKeys;
class QelTextBuffer;

using QelTermRecord = sDICTENTRYtag;

// The text NUL-terminated through the language system and cut, terminator
// included, to the record's 80 bytes (a text of 80 bytes or more fills them
// without one; the bytes after the terminator are zero); then the count.
void qelFillTermRecord(const QelLanguageSystem* ls, const QelTextBuffer& text, int32_t count, QelTermRecord* out);

// The ranked terms of the record the keys name, best first, into at most *n
// records: the expander with the limits a (minimum documents), b (maximum
// documents) and c (minimum count), ranked by the database's weight
// procedure. *n gets the number written. 1, or 0 after the failure was
// reported as trouble.
int qelExpandDocument(iDB* db, const QelRecordKeys& keys, long a, long b, long c, QelTermRecord* terms, long* n);

// The single live database of a C call's handle, or null after level-6
// message 2739 naming the call (a virtual database is no single one).
iDB* qelSingleDatabase(iDB* handle, const char* call);

#endif
