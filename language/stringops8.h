// QelStringOps8: the string operations of text of one byte per character.
//
// Stateless. A source is a pointer and a length n: a positive n is the
// length as given, 0 the empty string, a negative n a NUL-terminated string
// measured up to the NUL. A line end is LF (10), digits are '0'..'9'.
// Byte-count results are -1 when an output buffer could not grow.
#ifndef QEL_LANGUAGE_STRINGOPS8_H
#define QEL_LANGUAGE_STRINGOPS8_H

#include "language/languagesystem.h"

class QelStringOps8 {
public:
    static constexpr const char* kClassName = "QelStringOps8";
    const char* className() const { return kClassName; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const { return nullptr; }

    // Bytes before the first NUL, at most n (n < 0: up to the NUL).
    static long stringLength(const void* s, long n);
    // A positive n as it is, else as stringLength.
    static long stringLength2(const void* s, long n);
    static int isStringEqual(const void* a, long an, const void* b, long bn);
    static long stringCopy(QelTextBuffer& out, const void* src, long n);
    static long stringCopy(void* dst, long dstSize, const void* src, long n);
    static long toCString(QelTextBuffer& out, const void* src, long n);
    static long toCString(VekString& out, const void* src, long n);
    static long toCString(unsigned char* dst, long dstSize, const void* src, long n);
    static long fromCString(void* dst, long dstSize, const VekString& s);
    static long fromCString(void* dst, long dstSize, const unsigned char* src, long n);
    static long fromCString(QelTextBuffer& out, const unsigned char* src, long n);
    static long fromCChar(QelTextBuffer& out, unsigned char c);
    // Every byte a digit and the value within 32 bits (signed); value holds
    // what was accumulated up to the first failure.
    static int isNumber(long& value, const void* s, long n) {
        // Most words fail at their first byte.
        const unsigned char* p = static_cast<const unsigned char*>(s);
        if (p && n > 0 && (p[0] < '0' || p[0] > '9')) {
            value = 0;
            return 0;
        }
        return isNumberSlow(value, s, n);
    }
    static int isNumberSlow(long& value, const void* s, long n);
    static int containsDigits(const void* s, long n);
    static long charCount(const void* s, long n);
    static long charByteLength(const void* s, long n);
    // Forward: the next c from the cursor, stepping over the byte after a
    // backslash; backward: the nearest c before the cursor. Found: 1 with the
    // cursor on it; else 0 with the cursor back where it was.
    static int findChar(QelTextBuffer& text, unsigned char c, int forward);
    [[nodiscard]] static VekMsg* nullTerminate(QelTextBuffer& text);
    // One line (CR, LF or CR LF, each given as LF) from src's cursor into
    // line; a CR that ends src is left unread unless atEnd, so a CR LF split
    // between chunks is one line end.
    [[nodiscard]] static VekMsg* readLine(QelTextBuffer& src, int atEnd, QelTextBuffer& line,
                                          int& complete);
    // Every line of text into out one after the other (line ends as LF),
    // then one LF.
    [[nodiscard]] static VekMsg* writeLine(QelTextBuffer& out, QelTextBuffer& text);
    static long textStorageSize(const QelTextBuffer& text, long n);
    [[nodiscard]] static VekMsg* textStoreOn(QelInteropBuffer& out, const QelTextBuffer& text,
                                             long n);
    [[nodiscard]] static VekMsg* textRestoreFrom(QelInteropBuffer& in, long n, QelTextBuffer& text);
    static long characterSize(const unsigned char*, long, long) { return 1; }
    static int isCharNull(const unsigned char* s, long i, long n, long& size);
    static int isCharNewLine(const unsigned char* s, long i, long n, long& size);
    [[nodiscard]] static VekMsg* charOffsets(const unsigned char* s, long n, QelCharOffsets& table);
    [[nodiscard]] static VekMsg* nullTerminator(QelTextBuffer& out);
    [[nodiscard]] static VekMsg* newLine(QelTextBuffer& out);
};

#endif
