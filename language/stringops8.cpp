// String operations of one byte per character.
#include "language/stringops8.h"

#include <cstring>

namespace {

// Works on raw bytes with one byte taken as one character, so byte counts, character counts and
// offsets coincide. Many sources first pass through measured, which turns the pointer and length
// convention into a plain count; setContents then fills growable buffers, while boundedCopy fills
// fixed C strings. Line handling runs on the source buffer's cursor: readLine moves it past what
// it has taken, and writeLine calls readLine until the text is used up. Nothing is kept between
// calls except in the buffers passed in.
const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

// The length of a source by the convention (n < 0: up to the NUL).
long measured(const void* s, long n) {
    // A count of 0 or more is taken as given without looking at s. Only the negative form is
    // guarded against null, so a null pointer with -1 measures 0.
    if (n >= 0) return n;
    return s ? static_cast<long>(std::strlen(static_cast<const char*>(s))) : 0;
}

// out holds exactly n bytes (cursor 0); false when it could not grow.
bool setContents(QelTextBuffer& out, const void* src, long n) {
    out.clear();
    if (n > 0) {
        if (out.size() < n && out.resize(n)) return false;
        std::memmove(out.data(), src, static_cast<std::size_t>(n));
    }
    // The length is set only once the bytes are in place, so a failed resize leaves out cleared
    // and not with a length it cannot back.
    out.length(n);
    out.atPos(0);
    return true;
}

// The count of the bounded C-string forms.
long boundedCount(long dstSize, long n) {
    // One byte of dstSize is kept for the terminator. With dstSize 10, n 4 gives 4, n 20 gives 9,
    // and n -1 falls through to the larger of the two values, 10, and so also gives 9.
    long m = n < dstSize ? n : dstSize;
    if (m < 0) m = n > dstSize ? n : dstSize;
    if (m < 0) m = 0x7FFFFFFF;
    long c = dstSize - 1 < m ? dstSize - 1 : m;
    return c < 0 ? 0 : c;
}

long boundedCopy(unsigned char* dst, long dstSize, const unsigned char* src, long n) {
    if (!dst || dstSize < 1) return 0;
    // Terminated before the count is known, so a count of 0 still leaves a valid empty string.
    dst[0] = 0;
    long c = boundedCount(dstSize, n);
    if (c > 0) {
        // strncpy semantics: stop at a NUL of the source, fill with NULs.
        long k = 0;
        for (; k < c && src[k]; ++k) dst[k] = src[k];
        for (; k < c; ++k) dst[k] = 0;
        dst[c] = 0;
    }
    // The result is the count filled, not the string length: "ab" with n 5 and dstSize 10 copies
    // two bytes, adds three NULs, puts the terminator at index 5 and returns 5.
    return c;
}

}  // namespace

long QelStringOps8::stringLength(const void* s, long n) {
    if (n == 0 || !s) return 0;
    if (n < 0) return static_cast<long>(std::strlen(static_cast<const char*>(s)));
    // memchr looks at no more than n bytes, so a source without a NUL is not read past its given
    // length. The five bytes "ab", NUL, "cd" give 2, where stringLength2 gives 5.
    const void* nul = std::memchr(s, 0, static_cast<std::size_t>(n));
    return nul ? static_cast<long>(bytes(nul) - bytes(s)) : n;
}

long QelStringOps8::stringLength2(const void* s, long n) { return n > 0 ? n : stringLength(s, n); }

int QelStringOps8::isStringEqual(const void* a, long an, const void* b, long bn) {
    an = measured(a, an);
    bn = measured(b, bn);
    if (an != bn) return 0;
    const unsigned char* x = bytes(a);
    const unsigned char* y = bytes(b);
    long k = an;
    while (k > 0) {
        // A NUL within the counted length ends the loop with k above 0, so two sources that both
        // hold one there compare as unequal. Two empty sources skip the loop and are equal.
        if (*x != *y || *x == 0 || *y == 0) break;
        ++x, ++y, --k;
    }
    return k == 0 ? 1 : 0;
}

long QelStringOps8::stringCopy(QelTextBuffer& out, const void* src, long n) {
    n = measured(src, n);
    return setContents(out, src, n) ? n : -1;
}

long QelStringOps8::stringCopy(void* dst, long dstSize, const void* src, long n) {
    long c = n < 0 ? dstSize : (n < dstSize ? n : dstSize);
    if (c <= 0) return 0;
    std::memmove(dst, src, static_cast<std::size_t>(c));
    return c;
}

long QelStringOps8::toCString(QelTextBuffer& out, const void* src, long n) {
    n = measured(src, n);
    out.clear();
    if (out.size() < n + 1 && out.resize(n + 1)) return -1;
    if (n > 0) std::memmove(out.data(), src, static_cast<std::size_t>(n));
    out.data()[n] = 0;
    // The buffer's length counts the terminator but the result does not: "abc" leaves a length of
    // 4 and returns 3.
    out.length(n + 1);
    out.atPos(0);
    return n;
}

long QelStringOps8::toCString(VekString& out, const void* src, long n) {
    n = measured(src, n);
    out.assign(static_cast<const char*>(src), static_cast<std::size_t>(n > 0 ? n : 0));
    return n;
}

long QelStringOps8::toCString(unsigned char* dst, long dstSize, const void* src, long n) {
    return boundedCopy(dst, dstSize, bytes(src), n);
}

long QelStringOps8::fromCString(void* dst, long dstSize, const VekString& s) {
    return boundedCopy(static_cast<unsigned char*>(dst), dstSize,
                       reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()));
}

long QelStringOps8::fromCString(void* dst, long dstSize, const unsigned char* src, long n) {
    return boundedCopy(static_cast<unsigned char*>(dst), dstSize, src, n);
}

long QelStringOps8::fromCString(QelTextBuffer& out, const unsigned char* src, long n) {
    n = measured(src, n);
    if (!setContents(out, src, n)) {
        out.clear();
        return -1;
    }
    return n;
}

long QelStringOps8::fromCChar(QelTextBuffer& out, unsigned char c) {
    out.clear();
    if (out.put(c)) return -1;
    return 1;
}

int QelStringOps8::isNumberSlow(long& value, const void* s, long n) {
    value = 0;
    if (!s) return 0;
    n = measured(s, n);
    if (n < 1) return 0;
    const unsigned char* p = bytes(s);
    for (long i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9') return 0;
        // 32-bit signed arithmetic: an accumulation that no longer divides
        // back to the previous value has overflowed.
        int64_t next = static_cast<int64_t>(value) * 10 + (p[i] - '0');
        // Checked before value is assigned, so value stays within the range: 2147483647 is
        // accepted, while 2147483648 returns 0 and leaves 214748364 in value. The 64-bit product
        // cannot overflow, as value is at most 0x7FFFFFFF here.
        if (next > 0x7FFFFFFF) return 0;
        value = static_cast<long>(next);
    }
    return 1;
}

int QelStringOps8::containsDigits(const void* s, long n) {
    n = measured(s, n);
    const unsigned char* p = bytes(s);
    for (long i = 0; i < n; ++i)
        if (p[i] >= '0' && p[i] <= '9') return 1;
    return 0;
}

long QelStringOps8::charCount(const void* s, long n) { return measured(s, n); }

long QelStringOps8::charByteLength(const void* s, long n) { return measured(s, n); }

int QelStringOps8::findChar(QelTextBuffer& text, unsigned char c, int forward) {
    if (text.length() == 0) return 0;
    long start = text.atPos();
    if (forward) {
        if (text.findChar(c, '\\') >= 0) return 1;
        text.atPos(start);
        return 0;
    }
    // Starts one before the cursor, so a match under the cursor is not found again and repeated
    // calls walk towards the start. Unlike the forward search, this one gives a backslash no
    // special meaning.
    for (long i = start - 1; i >= 0; --i) {
        if (text[i] == c) {
            text.atPos(i);
            return 1;
        }
    }
    text.atPos(start);
    return 0;
}

VekMsg* QelStringOps8::nullTerminate(QelTextBuffer& text) {
    long keep = text.atPos();
    // The zero belongs after the text wherever the cursor stands. The old position is put back
    // even when put fails.
    text.atPos(text.length());
    VekMsg* m = text.put(static_cast<unsigned char>(0));
    text.atPos(keep);
    return m;
}

VekMsg* QelStringOps8::readLine(QelTextBuffer& src, int atEnd, QelTextBuffer& line,
                                int& complete) {
    complete = 0;
    line.clear();
    long p = src.atPos();
    long n = src.length();
    if (p >= n) return nullptr;
    const unsigned char* d = src.data();
    long e = p;
    while (e < n && d[e] != '\r' && d[e] != '\n') ++e;
    long body = e - p;
    // Room for one byte more than the body is made now, so the LF stored further down needs no
    // second resize.
    if (line.size() < body + 1)
        if (VekMsg* m = line.resize(body + 1)) return m;
    if (body) std::memcpy(line.data(), d + p, static_cast<std::size_t>(body));
    line.length(body);
    line.atPos(0);
    if (e >= n) {
        // The text ran out without a line end: line holds the piece read, complete stays 0, and
        // the caller has to join it with what the next call gives.
        src.atPos(n);
        return nullptr;
    }
    if (d[e] == '\r' && e + 1 == n && !atEnd) {
        // For "ab" CR, line holds "ab" and the cursor stays on the CR. If the CR is still first
        // when the LF has arrived, the next call gives an empty body plus LF, which completes the
        // line.
        src.atPos(e);  // the LF may come with the next chunk
        return nullptr;
    }
    line.data()[body] = '\n';
    line.length(body + 1);
    complete = 1;
    long next = e + 1;
    if (d[e] == '\r' && next < n && d[next] == '\n') ++next;
    src.atPos(next);
    return nullptr;
}

VekMsg* QelStringOps8::writeLine(QelTextBuffer& out, QelTextBuffer& text) {
    // Every line lands after the one before (the line splitting alone would
    // leave them all at the start of out).
    text.atPos(0);
    QelTextBuffer line;
    int complete = 0;
    while (text.atPos() < text.length()) {
        long before = text.atPos();
        // Passing 1 for atEnd makes a closing CR count as a line end; with 0 the cursor would stay
        // on it.
        if (VekMsg* m = readLine(text, 1, line, complete)) return m;
        if (VekMsg* m = out.put(line.data(), line.length())) return m;
        if (text.atPos() == before) break;
    }
    // Added whether or not the text ended in a line end: "a" gives "a" LF, and "a" LF gives "a" LF
    // LF.
    return out.put(static_cast<unsigned char>('\n'));
}

long QelStringOps8::textStorageSize(const QelTextBuffer& text, long n) {
    return (n >= 0 && n < text.length()) ? n : text.length();
}

VekMsg* QelStringOps8::textStoreOn(QelInteropBuffer& out, const QelTextBuffer& text, long n) {
    // Only the bytes are written, without their count, so the caller must keep the count to hand
    // to textRestoreFrom.
    long c = textStorageSize(text, n);
    if (c > 0) Put(out, text.data(), static_cast<std::size_t>(c));
    return nullptr;
}

VekMsg* QelStringOps8::textRestoreFrom(QelInteropBuffer& in, long n, QelTextBuffer& text) {
    text.clear();
    if (n < 0) n = 0;
    if (text.size() < n)
        if (VekMsg* m = text.resize(n)) return m;
    text.length(n);
    if (n > 0) Get(in, text.data(), static_cast<std::size_t>(n));
    return nullptr;
}

int QelStringOps8::isCharNull(const unsigned char* s, long i, long, long& size) {
    size = 1;
    return s[i] == 0;
}

int QelStringOps8::isCharNewLine(const unsigned char* s, long i, long, long& size) {
    size = 1;
    return s[i] == '\n';
}

// Entry i is simply i. A failing push ends the loop, and the entries before it stay in the table.
VekMsg* QelStringOps8::charOffsets(const unsigned char*, long n, QelCharOffsets& table) {
    table.count = 0;
    for (long i = 0; i < n; ++i)
        if (VekMsg* m = table.push(static_cast<int32_t>(i), 32)) return m;
    return nullptr;
}

VekMsg* QelStringOps8::nullTerminator(QelTextBuffer& out) {
    out.clear();
    VekMsg* m = out.put(static_cast<unsigned char>(0));
    out.atPos(0);
    return m;
}

VekMsg* QelStringOps8::newLine(QelTextBuffer& out) {
    out.clear();
    return out.put(static_cast<unsigned char>('\n'));
}
