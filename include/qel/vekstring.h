// VekString: the string type of the library's interfaces.
//
// A VekString is a std::string with the few extra operations the library
// relies on (stripping by a character set, hexadecimal and decimal
// formatting, reading a line from a C stream). Copies are independent values;
// nothing in the library depends on sharing between copies.
#ifndef QEL_VEKSTRING_H
#define QEL_VEKSTRING_H

#include "qel25m.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

class QEL_EXPORT VekString : public std::string {
public:
    // Which ends strip() cuts: leading (1), trailing (2) or both (3).
    enum stripType { leading = 1, trailing = 2, both = 3 };

    VekString() = default;
    VekString(const char* s) : std::string(s ? s : "") {}
    VekString(const char* s, unsigned n) : std::string(s ? s : "", s ? n : 0) {}
    VekString(unsigned n, char c) : std::string(n, c) {}
    VekString(const std::string& s) : std::string(s) {}
    VekString(std::string&& s) : std::string(std::move(s)) {}
    VekString(std::string_view s) : std::string(s) {}

    // Without runs of character c at the chosen ends.
    VekString strip(stripType type, char c) const;
    // Without the characters of a set at the chosen ends; a null set means
    // blank, tab, line feed and carriage return.
    VekString strip(stripType type = both, const char* set = nullptr) const;

    // Upper-case hexadecimal without leading zeros, as "%lX" gives it, with
    // "0x" in front when prefix is non-zero. A negative long of the 32-bit
    // range shows its 32-bit two's complement (-1 gives FFFFFFFF); a long
    // outside that range shows all 64 bits.
    static VekString hex(unsigned long v, int prefix = 0);
    static VekString hex(long v, int prefix = 0);
    static VekString hex(unsigned v, int prefix = 0) { return hex(static_cast<unsigned long>(v), prefix); }
    static VekString hex(int v, int prefix = 0) { return hex(static_cast<long>(v), prefix); }
    static VekString hex(const void* p, int prefix = 0);

    // Reads one line (the line feed kept) from f over this string's contents.
    // A null stream is returned at once and leaves the string untouched.
    FILE* fileReadLine(FILE* f);

    // The characters, as the C interface hands them out.
    const char* cstr() const { return c_str(); }
};

// Decimal texts: the library's way to put numbers into message arguments.
VekString decimal(unsigned long v);
VekString decimal(unsigned v);
VekString decimal(long v);
VekString decimal(int v);
VekString decimal(unsigned long long v);
VekString decimal(long long v);

#endif
