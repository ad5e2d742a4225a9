// The text field of the client's term record.
#include "engine/termrecord.h"

#include <cstring>

#include "language/charview.h"
#include "language/languagesystem.h"

VekMsg* qelPutTermText(char (&field)[kQelTermTextBytes], const QelLanguageSystem* ls,
                       const QelTextBuffer& text) {
    long keep = 0, terminator = 1;
    // The terminator of the language system the thread used last is kept:
    // a walk asks the same one for every term. (Should another language
    // system come to the same address with another terminator, the text is
    // still cut at a character boundary and the field's tail zero-filled.)
    static thread_local QelTextBuffer zero;
    static thread_local const QelLanguageSystem* zeroOf = nullptr;
    VekMsg* m = nullptr;
    if (ls && ls != zeroOf) {
        zero.clear();
        zeroOf = nullptr;
        if (!(m = ls->nullTerminator(zero))) zeroOf = ls;
    }
    if (!ls) {
        // Without a language system the text is bytes, ended by one zero.
        zero.clear();
        zeroOf = nullptr;
        keep = text.length() < kQelTermTextBytes ? text.length() : kQelTermTextBytes - 1;
    } else if (!m) {
        if (zero.length() > 0) terminator = zero.length();
        const long room = kQelTermTextBytes - terminator;
        keep = text.length();
        if (keep > room) {
            // The last whole character that ends within the room.
            QelTextBuffer copy;
            if (!(m = copy.put(text.data(), text.length()))) {
                QelCharView view(m, ls, &copy);
                if (!m) {
                    long i = view.charIndex(room);
                    while (i > 0 && view.byteOffset(i) > room) --i;
                    keep = view.byteOffset(i);
                }
            }
        }
    }
    if (m) keep = 0;
    if (keep > 0) std::memcpy(field, text.data(), static_cast<size_t>(keep));
    long end = keep;
    if (!m && zero.length() > 0) {
        std::memcpy(field + keep, zero.data(), static_cast<size_t>(zero.length()));
        end += zero.length();
    }
    std::memset(field + end, 0, static_cast<size_t>(kQelTermTextBytes - end));
    return m;
}
