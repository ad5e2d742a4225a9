// QelDocumentWords: how the engine reads the words of a stored document.
// The database layer implements it over the records and views of its
// database (the highlighter's token iterator); the engine only sees the
// iterator of planstate.h. The document-term expander and the similar-
// document filter read documents through it.
//
// Invariant: an iterator it hands out belongs to the caller, who deletes
// it when done (which releases the document's view); it stays valid while
// the database is open.
#ifndef QEL_ENGINE_DOCUMENTWORDS_H
#define QEL_ENGINE_DOCUMENTWORDS_H

#include <cstdint>

#include "engine/planstate.h"
#include "qel/vekerror.h"

class QelRecordKeys;

// The reading the expanders ask for: the fields marked for display (D),
// read with the expand policy; numbers come zero-filled as the index keeps
// them and stop words are passed over.
constexpr long kQelExpandWordsMode = 0x102;

class QelDocumentWords {
public:
    virtual ~QelDocumentWords() = default;
    // The words of stored document n, or null with the failure in *status
    // (a number that names no document is a failure).
    virtual QelHitTokenIterator* openDocument(int32_t document, long mode, VekMsg** status) = 0;
    // The words of the record the keys name.
    virtual QelHitTokenIterator* openRecord(const QelRecordKeys& keys, long mode, VekMsg** status) = 0;
};

#endif
