// Byte-string helpers of the C interface, and string duplication.
#include "foundation/vkstrings.h"

#include <cstdlib>
#include <cstring>

#include "foundation/cboundary.h"
#include "foundation/mempool.h"
#include "qel/vekerror.h"

namespace {
// Only a-z change, so bytes from 128 up keep their value. Folding goes upward, which decides the
// order against the characters between the two cases: '_' (95) sorts after 'a', which counts as
// 65.
inline int foldAscii(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }
}  // namespace

// Stops after copying the NUL or after n bytes, whichever comes first. The rest of dst is not
// padded, and a src of n or more characters leaves no NUL: "abc" with n = 2 stores just 'a' and
// 'b'.
unsigned char* vkCopyStr(unsigned char* dst, const unsigned char* src, long n) {
    return vkCBoundaryValue<unsigned char*>(dst, [&]() -> unsigned char* {
        for (long i = 0; i < n; ++i) {
            dst[i] = src[i];
            if (src[i] == 0) break;
        }
        return dst;
    });
}

// Here n is the whole size of dst, not the number of bytes to append. With "abc" in 8 bytes, the
// copy starts on the old NUL and may write 5 bytes.
unsigned char* vkCatStr(unsigned char* dst, const unsigned char* src, long n) {
    return vkCBoundaryValue<unsigned char*>(dst, [&]() -> unsigned char* {
        // Must come before the cast below, which would turn a negative n into a huge size.
        if (n <= 0) return dst;
        // strnlen: a destination without a NUL in its n bytes has no room left,
        // and is never read past its size.
        std::size_t used = strnlen(reinterpret_cast<const char*>(dst), static_cast<std::size_t>(n));
        if (static_cast<long>(used) >= n) return dst;
        vkCopyStr(dst + used, src, n - static_cast<long>(used));
        return dst;
    });
}

int vkCompareBytes(const void* a, const void* b, unsigned long n) {
    // Null pointers are ordered before n is looked at: null sorts below non-null even when n is 0.
    if (!a) return b ? -1 : 0;
    if (!b) return 1;
    const unsigned char* pa = static_cast<const unsigned char*>(a);
    const unsigned char* pb = static_cast<const unsigned char*>(b);
    // memcmp settles equality quickly; its result is not the byte
    // difference, so the first difference is then looked up byte by byte.
    if (n == 0 || std::memcmp(pa, pb, n) == 0) return 0;
    // The loop needs no bound, because memcmp has shown that a difference lies within the n bytes.
    unsigned long i = 0;
    while (pa[i] == pb[i]) ++i;
    return pa[i] - pb[i];
}

int vkMemCmp(const void* a, const void* b, unsigned long n) {
    return vkCBoundaryValue<int>(0, [&]() -> int { return vkCompareBytes(a, b, n); });
}

long vkMemCmp(const void* a, unsigned long na, const void* b, unsigned long nb) {
    unsigned long n = na < nb ? na : nb;
    // With n = 0 the call would still order a null pointer against a non-null one, so it is
    // skipped and the lengths decide.
    if (n > 0) {
        int r = vkCompareBytes(a, b, n);
        if (r) return r;
    }
    // Lengths 2 and 4 with equal first bytes give -2.
    return static_cast<long>(na - nb);
}

int vkStrCmp(const unsigned char* a, const unsigned char* b) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        for (;; ++a, ++b) {
            if (*a != *b) return *a - *b;
            if (*a == 0) return 0;
        }
    });
}

int vkStrNCmp(const unsigned char* a, const unsigned char* b, unsigned long n) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        for (unsigned long i = 0; i < n; ++i) {
            if (a[i] != b[i]) return a[i] - b[i];
            if (a[i] == 0) return 0;
        }
        return 0;
    });
}

int vkStrICmp(const unsigned char* a, const unsigned char* b) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        for (;; ++a, ++b) {
            int fa = foldAscii(*a), fb = foldAscii(*b);
            if (fa != fb) return fa - fb;
            // Both folded bytes are equal here, so testing one finds the end of both strings.
            if (fa == 0) return 0;
        }
    });
}

int vkStrNICmp(const unsigned char* a, const unsigned char* b, unsigned long n) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        for (unsigned long i = 0; i < n; ++i) {
            int fa = foldAscii(a[i]), fb = foldAscii(b[i]);
            if (fa != fb) return fa - fb;
            if (fa == 0) return 0;
        }
        return 0;
    });
}

// Splits text in place and keeps its position in *offset alone. "a,,b" with "," yields "a" (offset
// 3), "b" (offset 4), then null. A leading delimiter yields an empty token first.
char* vkStrtok(char* text, const char* delimiters, long* offset) {
    return vkCBoundaryValue<char*>(nullptr, [&]() -> char* {
        char* start = text + *offset;
        if (*start == 0) return nullptr;
        std::size_t token = std::strcspn(start, delimiters);
        std::size_t run = std::strspn(start + token, delimiters);
        std::memset(start + token, 0, run);
        *offset += static_cast<long>(token + run);
        return start;
    });
}

char* mystrdup(const char* s) {
    if (!s) return nullptr;
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(myalloc(n));
    if (!copy) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        return nullptr;
    }
    std::memcpy(copy, s, n);
    return copy;
}

char* duplicateString(const char* s) {
    if (!s) return nullptr;
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(n));
    if (copy) std::memcpy(copy, s, n);
    return copy;
}

char* appendToStringPool(char* pool, const char* s, unsigned long* used, long capacity) {
    unsigned long need = std::strlen(s) + 1;
    // Subtracting from capacity, once *used is known not to exceed it, avoids a sum that could
    // wrap. With capacity 10 and 6 used, "abc" needs 4 and just fits.
    if (capacity < 0 || *used > static_cast<unsigned long>(capacity) ||
        need > static_cast<unsigned long>(capacity) - *used)
        return nullptr;
    char* copy = pool + *used;
    std::memcpy(copy, s, need);
    *used += need;
    return copy;
}
