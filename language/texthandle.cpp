// Making and freeing text handles.
#include "language/texthandle.h"

#include <new>

#include "foundation/cboundary.h"
#include "foundation/mempool.h"

namespace {

void freeText(QelTextHandle* text) {
    text->buffer.length(0);
    text->buffer.atPos(0);
    text->self = nullptr;
    text->self2 = nullptr;
    text->type = 0;
    text->~QelTextHandle();
    myfree(text);
}

}  // namespace

extern "C" QelTextHandle* sTextNew(iDB* db, long size) {
    return vkCBoundaryValue<QelTextHandle*>(nullptr, [&]() -> QelTextHandle* {
        (void)db;  // databases bind their language system here once they exist
        void* block = myalloc(sizeof(QelTextHandle));
        if (!block) return nullptr;
        auto* t = new (block) QelTextHandle{block, QelTextHandle::kTypeText, block, nullptr, {}};
        if (size > 0 && (t->buffer.resize(size) != nullptr || t->buffer.size() < size)) {
            freeText(t);
            return nullptr;
        }
        if (!vkTextHandleRegister(t)) {
            freeText(t);
            return nullptr;
        }
        return t;
    });
}

extern "C" long sTextDelete(QelTextHandle* text) {
    return vkCBoundaryValue<long>(QEL_ERR_NOT_LIVE, [&]() -> long {
        if (!text) return 0;
        if (!vkTextHandleLive(text) || !vkTextHandleUnregister(text)) return QEL_ERR_NOT_LIVE;
        freeText(text);
        return 0;
    });
}
