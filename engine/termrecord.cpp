// The text field of the client's term record.
#include "engine/termrecord.h"

#include <cstring>

#include "language/charview.h"
#include "language/languagesystem.h"

VekMsg* qelPutTermText(char (&field)[kQelTermTextBytes], const QelLanguageSystem* ls,
                       const QelTextBuffer& text) {
    std::memset(field, 0, sizeof field);
    QelTextBuffer zero;
    if (!ls) {
        // Without a language system the text is bytes, ended by one zero.
        const long n = text.length() < kQelTermTextBytes ? text.length() : kQelTermTextBytes - 1;
        if (n > 0) std::memcpy(field, text.data(), static_cast<size_t>(n));
        return nullptr;
    }
    if (VekMsg* m = ls->nullTerminator(zero)) return m;
    const long terminator = zero.length() > 0 ? zero.length() : 1;
    const long room = kQelTermTextBytes - terminator;
    long keep = text.length();
    if (keep > room) {
        // The last whole character that ends within the room.
        QelTextBuffer copy;
        if (VekMsg* m = copy.put(text.data(), text.length())) return m;
        VekMsg* m = nullptr;
        QelCharView view(m, ls, &copy);
        if (m) return m;
        long i = view.charIndex(room);
        while (i > 0 && view.byteOffset(i) > room) --i;
        keep = view.byteOffset(i);
    }
    if (keep > 0) std::memcpy(field, text.data(), static_cast<size_t>(keep));
    if (zero.length() > 0) std::memcpy(field + keep, zero.data(), static_cast<size_t>(zero.length()));
    return nullptr;
}
