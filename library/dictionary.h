// Dictionary browsing: the terms of a database's index in dictionary order,
// each with its hit count, read through the inverted file's dictionary
// cursor, and the merged dictionary of a virtual database.
//
// One database: the calls add no state of their own; the position is the
// inverted file's cursor, which searches, expansion and the reports move
// too (a client that interleaves them with browsing seeks again).
//
// A virtual database (the environment handle): the dictionaries of its open
// members, in list order, as one list without a merged structure. Its size
// is the sum of the members' entry counts (a term several members hold is
// listed once for each); its order is by the stored key bytes (the shorter
// key first on a common prefix), equal keys in member order; its position
// is the sum of the members' cursor positions, a member at its end counting
// with its entry count, so the list is at its end when the position equals
// the size.
//
// The workers below run inside the caller's read transactions (the C calls
// open one per database they read); the administration reports and the
// expansion lists reuse them and the record filler.
#ifndef QEL_LIBRARY_DICTIONARY_H
#define QEL_LIBRARY_DICTIONARY_H

#include <cstdint>

#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel25m.h"

class QelLanguageSystem;
struct QelDatabaseArgument;

// Messages of dictionary browsing (err_msgs.qel).
enum : long {
    kQelDictBadOrigin = 1708,     // sSeekDictDB on one database: origin not 0, 1 or 2; %1 the origin
    kQelDictSeekNoKey = 4368,     // a virtual seek cannot read a member's key; %1 the database
};

static_assert(sizeof(sDICTENTRYtag) == 84, "the client's dictionary entry is 84 bytes");

// Fills a client's dictionary entry: the term's text (cut and terminated as
// engine/termrecord.h says) and its count.
[[nodiscard]] VekMsg* qelFillDictEntry(sDICTENTRYtag* entry, const QelLanguageSystem* ls,
                                       const QelTextBuffer& text, int32_t count);

// The number of entries (the sum over the open members).
long qelDictSize(const QelDatabaseArgument& arg);
// The position of the next entry; -1 at the end and for an empty
// dictionary.
long qelDictTell(const QelDatabaseArgument& arg);
// Origin 0 from the start, 1 from the current entry, 2 from the end: 1 when
// positioned, else 0. One database: the offset goes to the inverted file's
// cursor as it is (origin 2 counts back from the end, 1 the last entry, 0
// the end itself), and a move beyond either end answers 0. A virtual
// database: origin 2 is size - offset - 1, a target beyond either end is
// clamped to it and answers 1, an empty merged list answers 1.
int qelDictSeek(const QelDatabaseArgument& arg, long origin, long offset);
// The database that holds the word's term (for a virtual one the last
// member that does), its count in entry (which may be null); the next get
// answers the entry after it (over a virtual database the next member's
// copy of it). Null when absent, the cursor on the entry that would follow.
iDB* qelDictFind(const QelDatabaseArgument& arg, const char* word, sDICTENTRYtag* entry);
// The entry at the position, which then moves on: the database it came
// from, null at the end.
iDB* qelDictGet(const QelDatabaseArgument& arg, sDICTENTRYtag* entry);

#endif
