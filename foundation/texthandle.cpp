// The registry of live text handles.
#include "foundation/texthandle.h"

#include <unordered_set>

namespace {

// Never destroyed: texts may be freed by exit-time code.
std::unordered_set<const QelTextHandle*>& registry() {
    static auto* live = new std::unordered_set<const QelTextHandle*>;
    return *live;
}

// Reads through the pointer, so the caller must first have found it in the registry.
bool hasTextHeader(const QelTextHandle* t) {
    return t->self == t && t->self2 == t && t->type == QelTextHandle::kTypeText;
}

}  // namespace

bool vkTextHandleRegister(QelTextHandle* text) noexcept {
    if (!text) return false;
    try {
        return registry().insert(text).second;
    } catch (...) {
        // Allocation can throw here, and an exception leaving a noexcept function would end the
        // program.
        return false;
    }
}

bool vkTextHandleUnregister(QelTextHandle* text) noexcept {
    if (!text) return false;
    // Erasing compares addresses only, so a second call for the same text finds nothing and
    // returns false.
    return registry().erase(text) == 1;
}

bool vkTextHandleLive(const QelTextHandle* text) noexcept {
    if (!text || !registry().count(text)) return false;
    return hasTextHeader(text);
}

QelTextBuffer* vkTextBuffer(QelTextHandle* text) {
    // Points inside the handle's own block, so it dies with the text.
    return vkTextHandleLive(text) ? &text->buffer : nullptr;
}
