// QelStringTransducer: the small parser of numbers and brackets that the
// definition and schema readers apply to a string in place.
//
// The transducer holds a reference to a caller's string (the bound string);
// its members read it and some rewrite it. Numbers are the library's 32-bit
// integers: a value beyond the 32-bit range saturates at INT32_MIN or
// INT32_MAX.
#ifndef QEL_STRINGTRANSDUCER_H
#define QEL_STRINGTRANSDUCER_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelInteropBuffer;

class QEL_EXPORT QelStringTransducer {
public:
    explicit QelStringTransducer(VekString& s) : s_(&s) {}
    // Binds another string.
    void reset(VekString& s) { s_ = &s; }

    // 1 when the whole string is an optional '+' or '-' followed by decimal
    // digits, with its value; the empty string and a lone sign count as
    // decimal with value 0. Else 0.
    int isDecimal(int32_t& value) const;
    // 1 when the string is 'O' or 'o' followed by at least one octal digit
    // and nothing else, with the digits' value. Else 0.
    int isOctal(int32_t& value) const;
    // 1 when the string is "0x" or "0X" followed by at least one hexadecimal
    // digit and nothing else, with the digits' value. Else 0.
    int isHexidecimal(int32_t& value) const;
    // Strips blanks, tabs, line feeds and carriage returns from both ends of
    // the bound string, in place; then 1 with the value of the first of
    // hexadecimal, octal and decimal that applies. 0 for an empty result or
    // when none applies.
    int isNumber(int32_t& value) const;
    // Strips the bound string in place as isNumber does, then gives the value
    // of the first of hexadecimal, octal and decimal that applies; else the
    // code (0-255) of a single remaining character; else 0.
    int32_t asInteger() const;
    // As asInteger, but 1 when one of the four forms applied (the value in
    // the out-argument) and 0 otherwise.
    int isAsciiOrCharCode(int32_t& value) const;

    // Removes enclosing bracket pairs, repeatedly, trying the pairs of a list
    // of opening/closing characters in order and starting again from the
    // first after each removal; count receives the number of characters
    // removed. A null list means double quotes, single quotes, "()", "{}" and
    // "[]". Returns null.
    [[nodiscard]] VekMsg* unbracket(int32_t& count, const char* pairs = nullptr);
    // Removes one enclosing pair of open and close; count is 2 when it did,
    // else 0. Returns null.
    [[nodiscard]] VekMsg* unbracket(int32_t& count, char open, char close);
    // The bound string becomes open, the string, close. Returns null.
    [[nodiscard]] VekMsg* bracket(char open, char close);

    // The bound string's stored form (interopbuffer.h).
    std::size_t storageSize() const;
    QelInteropBuffer& put(QelInteropBuffer& b) const;
    QelInteropBuffer& get(QelInteropBuffer& b);

private:
    VekString* s_;
};

#endif
