// VekFileOffset: the 48-bit sign-magnitude value of every file position and
// length.
//
// In memory an offset is a 32-bit low word (bits 0-31 of the magnitude) and a
// 16-bit high word whose bit 15 is the sign (set = negative) and whose bits
// 0-14 are bits 32-46 of the magnitude. The value is
//     (-1 when the sign is set) * (high magnitude * 2^32 + low word),
// a 47-bit magnitude with a sign. Zero is always held with the sign clear.
// Arithmetic is exact while results stay within 47 bits of magnitude; beyond
// that the magnitude keeps its low 47 bits.
//
// Stored forms: the five-byte form of the interop buffer (interopbuffer.h)
// and the variable-length form written by get() and read by put() (a Kt
// number of the pair high word, low word; ktnumber.h).
//
// The one-number constructor and the conversion to int32_t work on the low
// word alone, as 32-bit code did. 64-bit code uses fromInt64() and asInt64(),
// which carry the whole value; constructing from a 64-bit integer directly is
// refused at compile time so that no offset above 2 GiB is cut silently.
#ifndef QEL_FILEOFFSET_H
#define QEL_FILEOFFSET_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

#include "qel/vekstring.h"

class QEL_EXPORT VekFileOffset {
public:
    // The largest magnitude an offset holds (2^47 - 1).
    static constexpr int64_t kMaxMagnitude = (int64_t{1} << 47) - 1;

    // Zero.
    VekFileOffset() = default;
    // Magnitude |v| in the low word, the sign of v.
    VekFileOffset(int32_t v) { (*this)(v); }
    // A non-negative 32-bit value (a size or a position below 4 GiB).
    VekFileOffset(uint32_t v) : low_(v) {}
    // Low word |low|, high magnitude |high| (its 15 bits), the sign taken
    // from low alone.
    VekFileOffset(int32_t low, int16_t high);
    // A 64-bit number must go through fromInt64().
    VekFileOffset(long) = delete;
    VekFileOffset(unsigned long) = delete;
    VekFileOffset(long long) = delete;
    VekFileOffset(unsigned long long) = delete;

    // The whole value. A value beyond the 47-bit magnitude saturates at
    // -kMaxMagnitude or kMaxMagnitude.
    static VekFileOffset fromInt64(int64_t v);
    static bool representable(int64_t v) { return v >= -kMaxMagnitude && v <= kMaxMagnitude; }
    int64_t asInt64() const;

    // Set the offset from a number as the one-number constructor does.
    VekFileOffset& operator()(int32_t v);
    VekFileOffset& operator()(int16_t v);

    uint32_t lowWord() const { return low_; }
    // The 15-bit high magnitude.
    uint16_t highWord() const { return high_ & kMagnitudeBits; }
    // -1, 0 or 1.
    int sign() const;
    // A negative s sets the sign bit, any other clears it; zero stays
    // positive.
    void sign(int32_t s);

    // The low word as a signed 32-bit number, negated when the sign is set;
    // the high magnitude is ignored.
    explicit operator int32_t() const;

    VekFileOffset& operator+=(const VekFileOffset& o);
    VekFileOffset& operator-=(const VekFileOffset& o);
    VekFileOffset operator+(const VekFileOffset& o) const { VekFileOffset r(*this); return r += o; }
    VekFileOffset operator-(const VekFileOffset& o) const { VekFileOffset r(*this); return r -= o; }

    // Multiplication and division of the signed value by a signed 32-bit
    // number; division truncates toward zero and the sign is the product of
    // the signs. Dividing by zero gives zero (and a remainder of zero).
    VekFileOffset& operator*=(int32_t m);
    VekFileOffset& operator/=(int32_t d);
    VekFileOffset operator*(int32_t m) const { VekFileOffset r(*this); return r *= m; }
    VekFileOffset operator/(int32_t d) const { VekFileOffset r(*this); return r /= d; }
    // The remainder, with the sign of the dividend.
    int32_t operator%(int32_t d) const;

    // Shift the 47-bit magnitude, the sign kept; bits moved past bit 46 or
    // below bit 0 are lost. A count of 0 or less changes nothing; 47 or more
    // gives zero.
    VekFileOffset& operator<<=(int n);
    VekFileOffset& operator>>=(int n);
    VekFileOffset operator<<(int n) const { VekFileOffset r(*this); return r <<= n; }
    VekFileOffset operator>>(int n) const { VekFileOffset r(*this); return r >>= n; }

    // Combine the low words and the high magnitudes bit by bit; the combined
    // low word is then read as a signed 32-bit number: when it is negative
    // the result is negative with that number's magnitude as its low word,
    // otherwise the result is positive.
    VekFileOffset& operator&=(const VekFileOffset& o);
    VekFileOffset& operator|=(const VekFileOffset& o);
    VekFileOffset operator&(const VekFileOffset& o) const { VekFileOffset r(*this); return r &= o; }
    VekFileOffset operator|(const VekFileOffset& o) const { VekFileOffset r(*this); return r |= o; }

    bool operator==(const VekFileOffset& o) const { return low_ == o.low_ && high_ == o.high_; }
    bool operator!=(const VekFileOffset& o) const { return !(*this == o); }
    bool operator<(const VekFileOffset& o) const { return asInt64() < o.asInt64(); }
    bool operator<=(const VekFileOffset& o) const { return asInt64() <= o.asInt64(); }
    bool operator>(const VekFileOffset& o) const { return asInt64() > o.asInt64(); }
    bool operator>=(const VekFileOffset& o) const { return asInt64() >= o.asInt64(); }

    // 1 when the whole high word (sign bit included, as an unsigned 16-bit
    // number) is greater, or equal with a low word not smaller; else 0.
    int unsignedGE(const VekFileOffset& o) const;

    // Writes the variable-length form of the pair (high word with its sign
    // bit, low word) to out, which has room for 7 bytes; returns its length
    // (1 to 7).
    int32_t get(unsigned char* out) const;
    // Reads that form back from the avail bytes at in; returns the number of
    // bytes read, or 0 (the offset unchanged) when the code runs past avail
    // or carries a high word wider than 16 bits.
    int32_t put(const unsigned char* in, std::size_t avail);

private:
    static constexpr uint16_t kSignBit = 0x8000;
    static constexpr uint16_t kMagnitudeBits = 0x7FFF;

    uint64_t magnitude() const { return (uint64_t{highWord()} << 32) | low_; }
    bool negative() const { return (high_ & kSignBit) != 0; }
    // Sets the value from a sign and a magnitude (kept to 47 bits).
    void assign(bool negative, uint64_t magnitude);
    void assign(int64_t v);

    uint32_t low_ = 0;
    uint16_t high_ = 0;
};

// The decimal text: "0" for zero, a leading "-" for a negative value.
VekString fileOffsetToDecimal(const VekFileOffset& o);

#endif
