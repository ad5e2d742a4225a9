// The text, token, token-list and word-offset calls of the C interface.
#include "language/texthandle.h"

#include <climits>
#include <cstring>
#include <new>
#include <unordered_set>

#include "foundation/cboundary.h"
#include "foundation/mempool.h"
#include "language/languagesystem.h"

namespace {

// The live tokens and token lists (never destroyed: handles may be freed by
// exit-time code).
std::unordered_set<const void*>& liveHandles() {
    // Built on first use and kept for the life of the process. Membership here is what isLive asks
    // about before it reads a handle's memory.
    static auto* live = new std::unordered_set<const void*>;
    return *live;
}

// Returns true only when the address was newly added. An address already present and an insertion
// that throws both give false, so the caller must then free its block without calling leave.
bool enter(const void* h) {
    try {
        return liveHandles().insert(h).second;
    } catch (...) {
        return false;
    }
}

// True only for the call that takes the address out, so a second delete of the same handle gets
// false and must not free it.
bool leave(const void* h) { return liveHandles().erase(h) == 1; }

// The order of the tests matters: the set is asked before any field is read, so a stale pointer
// that is no longer registered is turned away without touching freed memory. The type word then
// tells a token from a token list, since both kinds share the one set.
template <class H>
bool isLive(const H* h, intptr_t type) {
    return h && liveHandles().count(h) && h->self == h && h->self2 == h && h->type == type;
}

// The message carries the address in hex, which is the one thing that can be reported about a
// handle whose contents may not be read.
[[nodiscard]] VekMsg* notLive(const void* h) { return VekErrorArgs(QEL_ERR_NOT_LIVE, {VekString::hex(h, 1).c_str()}); }

// Undoes newText. A registered text must be taken out of the registry first, as sTextDelete does;
// newText itself calls this before registration has succeeded. The identity words are zeroed so
// that the old block no longer describes a text, and the reference on the language system is given
// back once.
void freeText(QelTextHandle* text) {
    text->buffer.length(0);
    text->buffer.atPos(0);
    if (text->languageSystem) text->languageSystem->removeReference();
    text->languageSystem = nullptr;
    text->self = nullptr;
    text->self2 = nullptr;
    text->type = 0;
    text->~QelTextHandle();
    myfree(text);
}

// Makes a text with length 0 and, for a positive size, at least that much capacity; zero or
// negative sizes reserve nothing. Returns null on any failure.
QelTextHandle* newText(const QelLanguageSystem* ls, long size) {
    void* block = myalloc(sizeof(QelTextHandle));
    if (!block) return nullptr;
    // The block comes from myalloc and the object is placed in it, so it must be ended by an
    // explicit destructor call and myfree, never by delete. Both self words hold the block's own
    // address.
    auto* t = new (block) QelTextHandle{block, QelTextHandle::kTypeText, block, nullptr, {}};
    if (ls) {
        t->languageSystem = const_cast<QelLanguageSystem*>(ls);
        // Taken before the first step that can fail, so that freeText, which drops one reference,
        // balances it on the error paths too.
        t->languageSystem->addReference();
    }
    if (size > 0 && (!vkFits32(size) || t->buffer.resize(size) != nullptr || t->buffer.size() < size)) {
        freeText(t);
        return nullptr;
    }
    // Registration comes last: no handle becomes known as live until its buffer is ready.
    if (!vkTextHandleRegister(t)) {
        freeText(t);
        return nullptr;
    }
    return t;
}

// Writes n bytes at the cursor (growing to cursor + n), advances the
// cursor and raises the length to it.
[[nodiscard]] VekMsg* putAt(QelTextHandle* text, const void* p, long n) {
    // With length 10 and cursor 4, writing 3 bytes replaces bytes 4 to 6, leaves the length at 10
    // and puts the cursor at 7. Writing 8 bytes instead ends at 12, so the length becomes 12. Zero
    // or negative n changes nothing and is no error.
    QelTextBuffer& b = text->buffer;
    if (n <= 0) return nullptr;
    // n is tested alone first, so the sum with the cursor is formed only from an n already known
    // to be in range.
    if (!vkFits32(n) || !vkFits32(b.atPos() + n)) return vkRangeError(n);
    long end = b.atPos() + n;
    if (b.size() < end)
        if (VekMsg* m = b.resize(end)) return m;
    std::memmove(b.data() + b.atPos(), p, static_cast<std::size_t>(n));
    if (b.length() < end) b.length(end);
    b.atPos(end);
    return nullptr;
}

// The number of bytes to write from p. A language system decides for itself, even when n is given.
// Without one, a non-negative n is taken as it is, and a negative n means the bytes must end in a
// zero byte that strlen can find.
long measure(const QelTextHandle* text, const void* p, long n) {
    if (!p) return 0;
    if (text->languageSystem) return text->languageSystem->stringLength(p, n);
    if (n >= 0) return n;
    return static_cast<long>(std::strlen(static_cast<const char*>(p)));
}

// The terminator counts in the length: without a language system, 3 bytes of contents become
// length 4, and a second call makes it 5. A caller that wants the terminator only for a moment
// must put the length back, as sTextContentsAsZString does.
[[nodiscard]] VekMsg* terminate(QelTextHandle* text) {
    QelTextBuffer& b = text->buffer;
    long cursor = b.atPos();
    VekMsg* m = nullptr;
    if (text->languageSystem) {
        m = text->languageSystem->nullTerminate(b);
    } else {
        if (b.size() < b.length() + 1) m = b.resize(b.length() + 1);
        if (!m) {
            b.data()[b.length()] = 0;
            b.length(b.length() + 1);
        }
    }
    // The language system may have moved the cursor, so the saved one is restored, cut to the
    // length in case that has become shorter.
    b.atPos(cursor < b.length() ? cursor : b.length());
    return m;
}

// Copies the token's bytes into the text (length and cursor 0 first;
// cursor stays 0).
[[nodiscard]] VekMsg* copyToken(const QelToken& token, QelTextHandle* text) {
    // The old contents are replaced and no terminator is added. An empty token leaves an empty
    // text, and the text keeps its own language system.
    QelTextBuffer& b = text->buffer;
    b.clear();
    long n = token.length();
    if (n > 0) {
        if (b.size() < n)
            if (VekMsg* m = b.resize(n)) return m;
        std::memcpy(b.data(), token.data(), static_cast<std::size_t>(n));
        b.length(n);
    }
    b.atPos(0);
    return nullptr;
}

// Valid indexes run from 0 to length - 1: in a list of 3, index 3 is refused with a message naming
// both 3s. The list must already have been found live, because its length is read here.
[[nodiscard]] VekMsg* tokenIndex(const QelTokenListHandle* list, long i) {
    if (i < 0 || i >= list->list.length())
        return VekErrorArgs(0x5701b, {decimal(i).c_str(), decimal(list->list.length()).c_str()});
    return nullptr;
}

}  // namespace

// The pointer leads into the handle, so it must not be kept past sTokenDelete. Null, deleted and
// token-list handles give null.
QelToken* vkTokenOf(QelTokenHandle* token) {
    return isLive(token, QelTokenHandle::kTypeToken) ? &token->token : nullptr;
}

QelTokenList* vkTokenListOf(QelTokenListHandle* list) {
    return isLive(list, QelTokenListHandle::kTypeTokenList) ? &list->list : nullptr;
}

// The identity words hold the address of text_ itself, so they are right for this object alone and
// not for a copy elsewhere. The result of registering is kept because it can fail.
QelStackTextHandle::QelStackTextHandle()
    : text_{&text_, QelTextHandle::kTypeText, &text_, nullptr, {}}, live_(vkTextHandleRegister(&text_)) {}

QelStackTextHandle::~QelStackTextHandle() {
    // Runs before text_ is destroyed, so the registry never keeps the address of a dead stack
    // object. A handle that was not registered is not taken out.
    if (live_) vkTextHandleUnregister(&text_);
}

// ---- Texts ------------------------------------------------------------------------

extern "C" QelTextHandle* sTextNew(iDB* db, long size) {
    return vkCBoundaryValue<QelTextHandle*>(nullptr, [&]() -> QelTextHandle* {
        (void)db;  // databases bind their language system here once they exist
        // With no language system bound, strings are measured by strlen, the terminator is one
        // zero byte, the schema conversions do nothing, and sTextCanonize and sTextScanTokens
        // report 0x5701a.
        return newText(nullptr, size);
    });
}

extern "C" QelTextHandle* sTextNewLangSys(void* owner, long size) {
    return vkCBoundaryValue<QelTextHandle*>(nullptr, [&]() -> QelTextHandle* {
        // The owner is a block {own address, language system, own address}.
        auto* words = static_cast<void**>(owner);
        // The words are read straight from memory, so owner must point to at least three readable
        // pointers. A null middle word passes and gives a text without a language system.
        if (!words || words[0] != owner || words[2] != owner) return nullptr;
        return newText(static_cast<const QelLanguageSystem*>(words[1]), size);
    });
}

// Deleting null succeeds and returns 0. The block goes back through myfree, so this is for texts
// made by newText, not for one inside a QelStackTextHandle.
extern "C" long sTextDelete(QelTextHandle* text) {
    return vkCBoundaryValue<long>(QEL_ERR_NOT_LIVE, [&]() -> long {
        if (!text) return 0;
        // Unregistering comes before freeing, and its result counts: if the address is not taken
        // out here, the block is not freed here.
        if (!vkTextHandleLive(text) || !vkTextHandleUnregister(text)) return QEL_ERR_NOT_LIVE;
        freeText(text);
        return 0;
    });
}

// Returns from the enclosing lambda, so it fits only where a VekMsg* is returned. The do-while
// makes it one statement, which keeps it correct under an if without braces.
#define QEL_LIVE_TEXT(text)                                  \
    do {                                                     \
        if (!vkTextHandleLive(text)) return notLive(text);   \
    } while (0)

extern "C" VekMsg* sTextPutZString(QelTextHandle* text, const char* s) {
    return vkCBoundary("sTextPutZString", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        // A null string measures 0 and so writes nothing. The string's terminator is not copied
        // when strlen does the measuring: "abc" adds 3 bytes.
        return putAt(text, s, measure(text, s, -1));
    });
}

extern "C" VekMsg* sTextPutBuffer(QelTextHandle* text, const void* p, long n) {
    return vkCBoundary("sTextPutBuffer", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        // A negative n asks for measuring; a non-negative one is used as given, even when the text
        // has a language system. A null p then forces 0, so that a positive n cannot lead to a
        // read through null.
        if (n < 0) n = measure(text, p, n);
        if (!p) n = 0;
        return putAt(text, p, n);
    });
}

extern "C" VekMsg* sTextNullTerminate(QelTextHandle* text) {
    return vkCBoundary("sTextNullTerminate", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        // Here the terminator stays part of the text and shows in sTextLength. The cursor does not
        // follow it, so a put at the old end overwrites the terminator.
        return terminate(text);
    });
}

extern "C" void* sTextGetMemPtr(QelTextHandle* text) {
    return vkCBoundaryValue<void*>(nullptr, [&]() -> void* {
        // Points into the buffer itself, so a later call that grows or resizes the text may leave
        // it stale. Bytes written through it are not counted until sTextNewLength sets the length.
        return vkTextHandleLive(text) ? text->buffer.data() : nullptr;
    });
}

extern "C" QelTextHandle* sTextNewLength(QelTextHandle* text, long n) {
    return vkCBoundaryValue<QelTextHandle*>(nullptr, [&]() -> QelTextHandle* {
        if (!vkTextHandleLive(text)) return nullptr;
        QelTextBuffer& b = text->buffer;
        // The limit is the capacity, not the present length, so the length may be raised over
        // bytes already placed in the buffer; no bytes are written here. A length out of range is
        // reported as a warning, the text stays unchanged, and the caller sees null.
        if (n < 0 || n > b.size()) {
            VekReportWarning(VekErrorArgs(0x5701c, {decimal(n).c_str(), decimal(b.size()).c_str()}));
            return nullptr;
        }
        b.length(n);
        // Keeps the cursor within the contents: with cursor 8, a new length of 5 moves it to 5.
        if (b.atPos() > n) b.atPos(n);
        return text;
    });
}

extern "C" VekMsg* sTextResize(QelTextHandle* text, long n) {
    return vkCBoundary("sTextResize", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        if (!vkFits32(n)) return vkRangeError(n);
        // The message is held until the two cuts below have run, so length <= capacity and cursor
        // <= length hold whether or not the resize succeeded.
        VekMsg* m = text->buffer.resize(n);
        QelTextBuffer& b = text->buffer;
        if (b.length() > b.size()) b.length(b.size());
        if (b.atPos() > b.length()) b.atPos(b.length());
        return m;
    });
}

extern "C" VekMsg* sTextContentsAsZString(QelTextHandle* text, char* dst, long dstSize, long* outLength) {
    return vkCBoundary("sTextContentsAsZString", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        QelTextBuffer& b = text->buffer;
        // Remembered because the terminator is added to the text itself for the copy and has to be
        // taken off the length again afterwards.
        long length = b.length();
        if (VekMsg* m = terminate(text)) return m;
        long whole = b.length();  // with the terminator
        // The full size needed, terminator included, whatever dstSize is. A caller can pass a null
        // dst to learn it, then call again with enough room.
        if (outLength) *outLength = whole;
        if (dst && dstSize > 0) {
            // Room for the terminator is kept: at most dstSize - 1 bytes
            // and a NUL.
            long n = whole <= dstSize ? whole : dstSize - 1;
            if (n > 0) std::memcpy(dst, b.data(), static_cast<std::size_t>(n));
            if (whole > dstSize) dst[dstSize - 1] = 0;
        }
        b.length(length);
        if (b.atPos() > length) b.atPos(length);
        return nullptr;
    });
}

// text's bytes converted by the language system into other's buffer.
extern "C" VekMsg* sTextToSchemaString(QelTextHandle* text, QelTextHandle* other) {
    return vkCBoundary("sTextToSchemaString", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        QEL_LIVE_TEXT(other);
        // Without a language system this succeeds and leaves other as it was, so a null result
        // does not prove that other was filled.
        if (!text->languageSystem) return nullptr;
        QelTextBuffer& from = text->buffer;
        QelTextBuffer& to = other->buffer;
        to.clear();
        long got = text->languageSystem->fromCString(to, from.data(), from.length());
        if (got < 0) return VekError(kVekErrOutOfMemory, nullptr);
        // The conversion is expected to keep the number of bytes. When it does not, the message
        // names both lengths, and other still holds the converted bytes.
        if (to.length() != from.length())
            return VekErrorArgs(0x5701d, {decimal(from.length()).c_str(), decimal(to.length()).c_str()});
        return nullptr;
    });
}

extern "C" VekMsg* sTextFromSchemaString(QelTextHandle* text, QelTextHandle* other) {
    return vkCBoundary("sTextFromSchemaString", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        QEL_LIVE_TEXT(other);
        if (!text->languageSystem) return nullptr;
        // Data flows from other into text here. The source is taken before text is cleared,
        // because with the same handle given twice the clearing would otherwise empty it.
        QelTextBuffer copy(other->buffer);
        text->buffer.clear();
        if (text->languageSystem->fromCString(text->buffer, copy.data(), copy.length()) < 0)
            return VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    });
}

extern "C" VekMsg* sTextFromSchemaZString(QelTextHandle* text, const char* s) {
    return vkCBoundary("sTextFromSchemaZString", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        // A missing language system or a null string is no error, and the old contents stay: the
        // text is cleared only once there is something to convert.
        if (!text->languageSystem || !s) return nullptr;
        text->buffer.clear();
        if (text->languageSystem->fromCString(text->buffer, reinterpret_cast<const unsigned char*>(s),
                                              static_cast<long>(std::strlen(s))) < 0)
            return VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    });
}

extern "C" long sTextSize(QelTextHandle* text) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        // The capacity, which is the upper bound for sTextNewLength; the bytes in use are given by
        // sTextLength.
        return vkTextHandleLive(text) ? text->buffer.size() : -1;
    });
}

extern "C" long sTextLength(QelTextHandle* text) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        return vkTextHandleLive(text) ? text->buffer.length() : -1;
    });
}

extern "C" long sTextTell(QelTextHandle* text) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        // The offset at which the next put writes, and up to which sTextDelBeginOfBuff removes.
        return vkTextHandleLive(text) ? text->buffer.atPos() : -1;
    });
}

extern "C" QelTextHandle* sTextClear(QelTextHandle* text) {
    return vkCBoundaryValue<QelTextHandle*>(nullptr, [&]() -> QelTextHandle* {
        if (!vkTextHandleLive(text)) return nullptr;
        // Returns the same handle on success, so null tells the caller that the handle was not
        // live.
        text->buffer.clear();
        return text;
    });
}

extern "C" void sTextSeek(QelTextHandle* text, int origin, long offset) {
    vkCBoundaryVoid([&] {
        if (!vkTextHandleLive(text)) return;
        QelTextBuffer& b = text->buffer;
        // LONG_MIN has no positive counterpart in a long, and negating it would overflow, so it is
        // taken as LONG_MAX.
        long magnitude = offset < 0 ? (offset == LONG_MIN ? LONG_MAX : -offset) : offset;
        long to = 0;
        switch (origin) {
            case 0: to = offset; break;
            case 1: to = magnitude > LONG_MAX - b.atPos() ? LONG_MAX : b.atPos() + magnitude; break;
            // Counts back from the end for either sign of the offset: with length 10, both 3 and
            // -3 lead to 7.
            case 2: to = b.length() - magnitude; break;
            default: to = 0; break;
        }
        // The cursor stays within the text, so a later write at it lands inside
        // or right after the contents.
        if (to < 0) to = 0;
        if (to > b.length()) to = b.length();
        b.atPos(to);
    });
}

extern "C" long sTextDelBeginOfBuff(QelTextHandle* text) {
    return vkCBoundaryValue<long>(QEL_ERR_INTERNAL, [&]() -> long {
        if (!vkTextHandleLive(text)) return QEL_ERR_NOT_LIVE;
        QelTextBuffer& b = text->buffer;
        // Drops the bytes before the cursor. "abcdef" with cursor 4 becomes "ef" with length 2.
        // The two ranges can overlap, hence memmove.
        long cut = b.atPos();
        long rest = b.length() - cut;
        if (cut > 0 && rest > 0) std::memmove(b.data(), b.data() + cut, static_cast<std::size_t>(rest));
        b.length(rest > 0 ? rest : 0);
        // The cursor goes to the end, even when nothing was cut, so the next put appends to what
        // was kept.
        b.atPos(b.length());
        return 0;
    });
}

extern "C" VekMsg* sTextCanonize(QelTextHandle* text) {
    return vkCBoundary("sTextCanonize", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        // Unlike the schema conversions, which quietly do nothing, canonizing without a language
        // system is an error.
        if (!text->languageSystem) return VekError(0x5701a, nullptr);
        return text->languageSystem->canonize(text->buffer);
    });
}

extern "C" VekMsg* sTextScanTokens(QelTextHandle* text, QelTokenListHandle* list, long options) {
    return vkCBoundary("sTextScanTokens", [&]() -> VekMsg* {
        QEL_LIVE_TEXT(text);
        QelTokenList* out = vkTokenListOf(list);
        if (!out) return notLive(list);
        if (!text->languageSystem) return VekError(0x5701a, nullptr);
        // Only the low five bits of options are passed on: 33 acts as 1.
        return text->languageSystem->scanTokens(text->buffer, *out, static_cast<int>(options & 31));
    });
}

// ---- Tokens -----------------------------------------------------------------------

extern "C" QelTokenHandle* sTokenNew(void) {
    return vkCBoundaryValue<QelTokenHandle*>(nullptr, [&]() -> QelTokenHandle* {
        void* block = myalloc(sizeof(QelTokenHandle));
        if (!block) return nullptr;
        auto* t = new (block) QelTokenHandle{block, QelTokenHandle::kTypeToken, block, QelToken()};
        // If the address cannot be recorded, the token could never pass isLive, so it is destroyed
        // and freed at once instead of being handed out.
        if (!enter(t)) {
            t->~QelTokenHandle();
            myfree(block);
            return nullptr;
        }
        return t;
    });
}

extern "C" long sTokenDelete(QelTokenHandle* token) {
    return vkCBoundaryValue<long>(QEL_ERR_NOT_LIVE, [&]() -> long {
        if (!token) return 0;
        // The kind is checked before leave, so a token list passed by mistake is refused and stays
        // registered.
        if (!isLive(token, QelTokenHandle::kTypeToken) || !leave(token)) return QEL_ERR_NOT_LIVE;
        (void)token->token.clear();
        token->self = token->self2 = nullptr;
        token->type = 0;
        token->~QelTokenHandle();
        myfree(token);
        return 0;
    });
}

extern "C" VekMsg* sTokenGetText(QelTokenHandle* token, QelTextHandle* text) {
    return vkCBoundary("sTokenGetText", [&]() -> VekMsg* {
        QelToken* t = vkTokenOf(token);
        if (!t) return notLive(token);
        QEL_LIVE_TEXT(text);
        // Both handles are checked before the text is touched, so an error from either check
        // leaves its contents intact.
        return copyToken(*t, text);
    });
}

extern "C" long sTokenLength(QelTokenHandle* token) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        QelToken* t = vkTokenOf(token);
        return t ? t->length() : -1;
    });
}

extern "C" int sTokenIsIndexTerm(QelTokenHandle* token) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelToken* t = vkTokenOf(token);
        // A handle that is not live also gives 0, so 0 from the flag calls does not prove that the
        // token exists.
        return t ? t->isWord() : 0;
    });
}

extern "C" int sTokenIsStopword(QelTokenHandle* token) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelToken* t = vkTokenOf(token);
        return t ? t->isStopword() : 0;
    });
}

extern "C" int sTokenIsDelimiters(QelTokenHandle* token) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelToken* t = vkTokenOf(token);
        return t ? t->isDelimiters() : 0;
    });
}

extern "C" int sTokenIsStemmed(QelTokenHandle* token) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelToken* t = vkTokenOf(token);
        return t ? t->isStemmed() : 0;
    });
}

extern "C" int sTokenIsNumber(QelTokenHandle* token, long* value) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelToken* t = vkTokenOf(token);
        if (!t || !t->isNumber()) return 0;
        // The value is written only for a token flagged as a number that also has an owner to
        // parse it. Otherwise *value keeps what it held, even when 1 is returned, so the caller
        // should set it beforehand.
        if (value && t->owner()) {
            long v = 0;
            t->owner()->isNumber(v, t->data(), t->length());
            *value = v;
        }
        return 1;
    });
}

extern "C" VekMsg* sTokenStem(QelTokenHandle* token) {
    return vkCBoundary("sTokenStem", [&]() -> VekMsg* {
        QelToken* t = vkTokenOf(token);
        if (!t) return notLive(token);
        // A token with no owner, or whose owner has no stemmer, is left as it is, and that counts
        // as success.
        if (!t->owner() || !t->owner()->hasStemmer()) return nullptr;
        // The token is both input and output, so it is stemmed in place and the unstemmed form is
        // lost to the caller.
        return t->owner()->stem(*t, *t);
    });
}

extern "C" long sTokenSourcePosition(QelTokenHandle* token) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        QelToken* t = vkTokenOf(token);
        return t ? t->sourceStart() : -1;
    });
}

extern "C" long sTokenSourceLength(QelTokenHandle* token) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        QelToken* t = vkTokenOf(token);
        return t ? t->sourceLength() : -1;
    });
}

// ---- Token lists ------------------------------------------------------------------

extern "C" QelTokenListHandle* sTokenListNew(long slots) {
    return vkCBoundaryValue<QelTokenListHandle*>(nullptr, [&]() -> QelTokenListHandle* {
        // Smaller requests, negative ones included, are raised to 100: asking for 10 gives at
        // least 100 slots. These are capacity, not tokens in the list.
        if (slots < 100) slots = 100;
        if (!vkFits32(slots)) return nullptr;
        void* block = myalloc(sizeof(QelTokenListHandle));
        if (!block) return nullptr;
        VekMsg* m = nullptr;
        auto* l = new (block) QelTokenListHandle{block, QelTokenListHandle::kTypeTokenList, block,
                                                 QelTokenList(m, slots)};
        // A constructor cannot return its error, so it comes back through m, and the size is
        // checked as well. enter is tried last, so no path through this branch leaves a registered
        // address behind.
        if (m || l->list.size() < slots || !enter(l)) {
            l->~QelTokenListHandle();
            myfree(block);
            return nullptr;
        }
        return l;
    });
}

extern "C" long sTokenListDelete(QelTokenListHandle* list) {
    return vkCBoundaryValue<long>(QEL_ERR_NOT_LIVE, [&]() -> long {
        if (!list) return 0;
        // Once leave succeeds, later calls find the handle dead; only then are its tokens dropped
        // and the block freed.
        if (!isLive(list, QelTokenListHandle::kTypeTokenList) || !leave(list)) return QEL_ERR_NOT_LIVE;
        list->list.length(0);
        list->self = list->self2 = nullptr;
        list->type = 0;
        list->~QelTokenListHandle();
        myfree(list);
        return 0;
    });
}

extern "C" long sTokenListLength(QelTokenListHandle* list) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        QelTokenList* l = vkTokenListOf(list);
        return l ? l->length() : -1;
    });
}

extern "C" VekMsg* sTokenListGetToken(QelTokenListHandle* list, long i, QelTokenHandle* token) {
    return vkCBoundary("sTokenListGetToken", [&]() -> VekMsg* {
        QelTokenList* l = vkTokenListOf(list);
        if (!l) return notLive(list);
        QelToken* t = vkTokenOf(token);
        if (!t) return notLive(token);
        // Checked after both handles and before the assignment, so a bad index leaves the caller's
        // token unchanged.
        if (VekMsg* m = tokenIndex(list, i)) return m;
        *t = (*l)[i];
        return nullptr;
    });
}

extern "C" VekMsg* sTokenListGetText(QelTokenListHandle* list, long i, QelTextHandle* text) {
    return vkCBoundary("sTokenListGetText", [&]() -> VekMsg* {
        QelTokenList* l = vkTokenListOf(list);
        if (!l) return notLive(list);
        QEL_LIVE_TEXT(text);
        if (VekMsg* m = tokenIndex(list, i)) return m;
        // Reads the list's element directly, so a caller who wants only the bytes needs no token
        // handle.
        return copyToken((*l)[i], text);
    });
}

// ---- Word offsets -----------------------------------------------------------------

extern "C" VekMsg* sScanWordOffsetsPush(QelWordOffsetHandle* handle, long start, long end) {
    return vkCBoundary("sScanWordOffsetsPush", [&]() -> VekMsg* {
        // This handle is recognised by its own two address words alone, not by a registry, so the
        // pointer must lead to readable memory. One without a list is refused in the same way.
        if (!handle || handle->self != handle || handle->self2 != handle || !handle->list)
            return VekErrorArgs(344379, {VekString::hex(handle, 1).c_str()});
        if (end < 0) return VekErrorArgs(344380, {decimal(end).c_str()});
        if (!vkFits32(start)) return vkRangeError(start);
        if (!vkFits32(end)) return vkRangeError(end);
        // Pairs go into the list in the order of the calls, so the caller must push words in the
        // order it wants them kept.
        return handle->list->push(start, end);
    });
}
