// The text, token and token-list handles of the C interface (sText*,
// sToken*, sTokenList*, declared in qel25m.h) and the word-offset handle
// that client word scanners push their words through
// (sScanWordOffsetsPush). The text record and the registry of live texts
// are the foundation's (foundation/texthandle.h).
//
// Each handle is a heap block beginning with the header {own address, type
// code, own address} (2 text, 3 token, 4 token list) and embedding the object
// it stands for. Texts, tokens and token lists are checked against
// registries of live handles before use: a freed, foreign or made-up handle
// is refused (QEL_ERR_NOT_LIVE, or the function's failure value) and never
// followed. The word-offset handle {own address, the list, own address}
// lives on the stack of a client scanner's call and is checked by its
// header.
//
// Where the calls guard the text beyond what a caller may expect:
//   - a cursor is kept within 0 and the length (sTextSeek clamps), and a
//     write at the cursor grows the buffer to cursor + count;
//   - sTextNewLength refuses a length outside 0 and the capacity;
//   - sTextContentsAsZString writes at most dstSize - 1 bytes and a NUL,
//     and tells the length the whole text needs;
//   - token-list indexes are checked against the list's length;
//   - the schema-string conversions return a result, never a bare number.
#ifndef QEL_LANGUAGE_TEXTHANDLE_H
#define QEL_LANGUAGE_TEXTHANDLE_H

#include <cstdint>

#include "foundation/texthandle.h"
#include "language/token.h"
#include "qel25m.h"

struct QelTokenHandle {
    static constexpr intptr_t kTypeToken = 3;
    void* self;
    intptr_t type;
    void* self2;
    QelToken token;
};

struct QelTokenListHandle {
    static constexpr intptr_t kTypeTokenList = 4;
    void* self;
    intptr_t type;
    void* self2;
    QelTokenList list;
};

struct QelWordOffsetHandle {
    void* self;
    QelWordOffsetList* list;
    void* self2;
};

// The token or list of a live handle, null otherwise.
QelToken* vkTokenOf(QelTokenHandle* token);
QelTokenList* vkTokenListOf(QelTokenListHandle* list);

// A text handle on the stack over the buffer of a text (exchanged in and out
// with QelTextBuffer::swapBuffers by the caller), bound to no language
// system; registered while it lives so that the sText* calls accept it.
class QelStackTextHandle {
public:
    QelStackTextHandle();
    ~QelStackTextHandle();
    QelStackTextHandle(const QelStackTextHandle&) = delete;
    QelStackTextHandle& operator=(const QelStackTextHandle&) = delete;
    QelTextHandle* handle() { return &text_; }
    QelTextBuffer& buffer() { return text_.buffer; }
    bool live() const { return live_; }

private:
    QelTextHandle text_;
    bool live_;
};

#endif
