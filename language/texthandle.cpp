// Making and freeing text handles.
#include "language/texthandle.h"

#include <new>

#include "foundation/mempool.h"

extern "C" QelTextHandle* sTextNew(iDB* db, long size) {
    (void)db;  // databases bind their language system here once they exist
    void* block = myalloc(sizeof(QelTextHandle));
    if (!block) return nullptr;
    auto* t = new (block) QelTextHandle{block, QelTextHandle::kTypeText, block, nullptr, {}};
    if (size > 0 && (t->buffer.resize(size) != nullptr || t->buffer.size() < size)) {
        sTextDelete(t);
        return nullptr;
    }
    return t;
}

extern "C" long sTextDelete(QelTextHandle* text) {
    if (!text) return 0;
    text->buffer.length(0);
    text->buffer.atPos(0);
    text->self = nullptr;
    text->self2 = nullptr;
    text->type = 0;
    text->~QelTextHandle();
    myfree(text);
    return 0;
}

QelTextBuffer* vkTextBuffer(QelTextHandle* text) {
    if (!text || text->self != text || text->self2 != text || text->type != QelTextHandle::kTypeText)
        return nullptr;
    return &text->buffer;
}
