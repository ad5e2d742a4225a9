// The verification of an inverted file: a walk over its dictionary that
// checks the key order and empty entries and, hit by hit, each entry's
// postings list (hit order, duplicate hits, document and field numbers in
// range, and that each document opens), reporting every damage through an
// error handler. It reads and never writes: the inverted file's cursor is
// the only thing it moves, and it is left where the walk ended.
//
// Flags (the bits of the database call):
//
//   0x01  verbose: information on a missing start term, the number of
//         entries to check, progress every 100 entries (unless system
//         string 294 begins with "Y" or "y") and the counts at the end
//   0x04  walk the dictionary, checking key order and empty entries
//   0x08, 0x20  the same, and also every hit of every walked entry
//   0x10  the same as 0x08, and also open each hit's document
//   0x40  no error limit (else the walk stops at 30 errors)
//   0x80  the warnings 1296 and 1298 are counted but not sent
//
// Without 0x04, 0x08, 0x10 or 0x20 only the counts are given.
//
// Reports (level-6 messages of "err_msgs.qel" through the handler's
// internal callback; texts of system strings through its information and
// warning callbacks):
//
//   1295  error    a key not above the one before it: term, previous term
//   1296  warning  an entry without hits (its postings are not walked)
//   1298  warning  a hit equal to the one before it: term, hit index, hit
//                  count, document, field, position
//   1299  error    a hit out of order: term, hit index, hit count,
//                  document, field, position, and the previous document,
//                  field and position
//   1300  error    a document below 1 or above the highest: hit index, term
//   1301  error    a field of 0 or above the field count: field, hit
//                  index, term
//   1302  error    a document that does not open: document, hit index, term
//   1303  error    the dictionary cannot be read or stepped (damaged): the
//                  last term read ("" before the first), the failure
//   "Error on word <term>"  error, as a warning: the entry's postings
//                  cannot be decoded or read
//
// A dictionary that cannot be read is a damage like any other: its failure
// is reported (1303) and counted, so that a walk cut short by damage never
// passes as clean. The end of the dictionary is no failure.
//
// Result: -2 interrupted (the interrupt callback answered nonzero, polled
// once per entry and once per hit); else 2 when an error was counted; else
// 1 when a warning was; else 0. At 30 errors without 0x40 the walk stops
// with system string 103 as a warning, gives no counts and answers 2.
#ifndef QEL_ENGINE_INDEXVERIFIER_H
#define QEL_ENGINE_INDEXVERIFIER_H

#include <cstdint>
#include <functional>

#include "qel/textbuffer.h"

class QelErrorHandler;
class QelInvertedFile;
class QelSearchContext;

// Messages of the verification (err_msgs.qel).
enum : long {
    kQelVerifyKeyOrder = 1295,
    kQelVerifyNoHits = 1296,
    kQelVerifyDuplicateHit = 1298,
    kQelVerifyHitOrder = 1299,
    kQelVerifyDocumentRange = 1300,
    kQelVerifyFieldRange = 1301,
    kQelVerifyNoDocument = 1302,
    kQelVerifyUnreadable = 1303,
};

struct QelVerifySettings {
    enum : long {
        kVerbose = 0x01,
        kKeys = 0x04,
        kHits = 0x08,
        kDocuments = 0x10,
        kHitsToo = 0x20,
        kNoErrorLimit = 0x40,
        kQuietWarnings = 0x80,
    };
    long flags = 0;
    // The term the walk starts at (looked up as it is); null or empty: the
    // first entry.
    const QelTextBuffer* start = nullptr;
    long step = 1;       // below 1: 1
    long maximum = 0;    // entries to check; below 1: no limit
    int32_t fieldCount = 0;       // fields 1 .. fieldCount are in range
    int32_t highestDocument = 0;  // documents 1 .. highestDocument are
    long (*interrupt)() = nullptr;
    // Flag 0x10: whether the document opens as a record (null: every one
    // does).
    std::function<bool(int32_t document)> documentOpens;
};

// Walks the inverted file's dictionary as the settings say, decoding
// postings with the search context: the result above.
long qelVerifyIndex(QelInvertedFile& inv, QelSearchContext* context, QelErrorHandler& handler,
                    const QelVerifySettings& settings);

#endif
