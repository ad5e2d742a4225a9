// The administration reports of a database: the statistics report
// (sStuffDB, library/statsreport.cpp) and the comparison of two indexes,
// the verification and the dumps (sCompareIndexDB, sVerifyDB, sDumpDB,
// sDumpIndexDB, library/indexadmin.cpp).
//
// None of them changes anything. Each reads the committed index through
// the read path of the C calls (a read transaction for the length of the
// call when the database has none open; a transaction of the caller's is
// used as it is), walks the database's one dictionary cursor (the one
// dictionary browsing uses) and leaves it where the walk ended. Reports go
// out as level-1 messages through sMessage, one call per line, so that the
// client's information callback receives each line; without that callback
// nothing is written anywhere. The verification reports through the
// database's error handler instead (engine/indexverifier.h).
#ifndef QEL_LIBRARY_ADMINREPORTS_H
#define QEL_LIBRARY_ADMINREPORTS_H

#include <cstdint>

#include "engine/dictionarystats.h"
#include "qel/fileoffset.h"
#include "qel/vekerror.h"

class iDB;

// Results of the comparison's locale check (qel.vkx): one per locale string
// that differs, each with the first database's path and value and the
// second's; chained and wrapped in 364604, reported as a warning.
enum : int32_t {
    kQelCompareLocale3 = 364601,
    kQelCompareLocale1 = 364602,
    kQelCompareLocale2 = 364603,
    kQelCompareLocales = 364604,
};

// A number right-aligned in 16 columns and ended by a NUL, its digits in
// groups of three separated by ','; a negative value without separators
// ("%16ld"). 0 is fifteen blanks and '0'.
void formatGroupedNumber(long value, char (&out)[17]);
// The same for a file offset; a negative one has its '-' just left of the
// digits.
void formatGroupedOffset(const VekFileOffset& value, char (&out)[17]);

// Whether the database (open, in the caller's read transaction) has what
// the reports read: its inverted file and a search context to decode
// postings with. When not, the want is reported.
bool qelCanReport(iDB* db);

// The walk of the statistics report over a database's dictionary (in a
// read transaction of the caller's): every entry counted, its key and value
// sizes and hit count tabled, and its postings list asked for its own
// statistics. An entry whose list cannot be decoded or measured prints
// "Trouble with word <term>" and is reported as information; the walk goes
// on. The cursor is left at the end. The result that ended the walk (null
// at the end of the dictionary).
[[nodiscard]] VekMsg* collectDictionaryStats(iDB* db, QelDictionaryStats& stats);

#endif
