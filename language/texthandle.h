// Text handles of the C interface: a small heap block that begins with a
// three-word header {own address, type code 2, own address}, then the
// language system the text is bound to (may be null), then the text's
// QelTextBuffer.
//
// Only the making and freeing of texts stand here so far; the text calls of
// the language interface (sTextPutZString, sTextCanonize, ...) join them.
#ifndef QEL_TEXTHANDLE_H
#define QEL_TEXTHANDLE_H

#include <cstdint>

#include "qel/textbuffer.h"

class QelLanguageSystem;
class iDB;

struct QelTextHandle {
    static constexpr intptr_t kTypeText = 2;

    void* self;
    intptr_t type;
    void* self2;
    QelLanguageSystem* languageSystem;
    QelTextBuffer buffer;
};

extern "C" {
// A new text bound to the database's language system (none yet: null), with
// a buffer of that capacity when size is positive; null when memory runs out
// or the sizing fails.
QelTextHandle* sTextNew(iDB* db, long size);
// Frees a text; a null handle is accepted. Returns 0.
long sTextDelete(QelTextHandle* text);
}

// The buffer of a text handle, or null when the handle is null or its header
// is not that of a live text.
QelTextBuffer* vkTextBuffer(QelTextHandle* text);

#endif
