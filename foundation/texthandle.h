// Text handles of the C interface: a small heap block that begins with a
// three-word header {own address, type code 2, own address}, then the
// language system the text is bound to (may be null), then the text's
// QelTextBuffer.
//
// The record and the registry of live texts stand here, below every layer
// that reads a text (the result texts of the foundation, the resource
// interface of the schema layer); the language layer makes and frees texts
// (sTextNew, sTextDelete, language/texthandle.h).
//
// Invariant: a text is followed only while it is in the registry; it enters
// when made and leaves before it is freed, so a freed, foreign or made-up
// handle is refused and never read.
#ifndef QEL_FOUNDATION_TEXTHANDLE_H
#define QEL_FOUNDATION_TEXTHANDLE_H

#include <cstdint>

#include "qel/textbuffer.h"
#include "qel25m.h"

class QelLanguageSystem;

struct QelTextHandle {
    static constexpr intptr_t kTypeText = 2;

    void* self;
    intptr_t type;
    void* self2;
    QelLanguageSystem* languageSystem;
    QelTextBuffer buffer;
};

// Enters a made text in the registry: false when memory runs out (the
// text is then not live and the maker frees it).
bool vkTextHandleRegister(QelTextHandle* text) noexcept;
// Takes a text out: true when it was live (the caller frees it), false for
// a text that is not live (nothing may be done with it).
bool vkTextHandleUnregister(QelTextHandle* text) noexcept;
// Whether the text is live: in the registry, with the header of a text.
bool vkTextHandleLive(const QelTextHandle* text) noexcept;

// The buffer of a live text, or null when the handle is null or not live.
QelTextBuffer* vkTextBuffer(QelTextHandle* text);

#endif
