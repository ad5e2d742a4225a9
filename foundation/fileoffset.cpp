// VekFileOffset arithmetic, its variable-length form and its decimal text.
#include "qel/fileoffset.h"

#include <string>

#include "qel/ktnumber.h"

namespace {

// The magnitude has 47 bits, 32 in low_ and 15 in high_, so the largest is 140737488355327.
constexpr uint64_t kMagnitudeMask = (uint64_t{1} << 47) - 1;

// |v| of a signed 32-bit number, exact for INT32_MIN too.
inline uint32_t magnitudeOf(int32_t v) {
    // Subtracting in unsigned arithmetic turns INT32_MIN into 2147483648, where a plain -v would
    // overflow.
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

}  // namespace

// The sign comes from low alone, and high adds only its magnitude: low -5 with high 1 is
// -(4294967296 + 5) = -4294967301.
VekFileOffset::VekFileOffset(int32_t low, int16_t high) {
    const uint32_t highMagnitude = magnitudeOf(high) & kMagnitudeBits;
    assign(low < 0, (uint64_t{highMagnitude} << 32) | magnitudeOf(low));
}

VekFileOffset VekFileOffset::fromInt64(int64_t v) {
    // Out-of-range values are clamped here, before assign, which would silently drop their upper
    // bits.
    if (v > kMaxMagnitude) v = kMaxMagnitude;
    if (v < -kMaxMagnitude) v = -kMaxMagnitude;
    VekFileOffset o;
    o.assign(v);
    return o;
}

int64_t VekFileOffset::asInt64() const {
    const int64_t m = static_cast<int64_t>(magnitude());
    return negative() ? -m : m;
}

VekFileOffset& VekFileOffset::operator()(int32_t v) {
    assign(v < 0, magnitudeOf(v));
    return *this;
}

VekFileOffset& VekFileOffset::operator()(int16_t v) {
    return (*this)(static_cast<int32_t>(v));
}

int VekFileOffset::sign() const {
    if (negative()) return -1;
    return magnitude() == 0 ? 0 : 1;
}

void VekFileOffset::sign(int32_t s) {
    assign(s < 0, magnitude());
}

// Only the low word and the sign survive: 4294967301 converts to 5.
VekFileOffset::operator int32_t() const {
    // Modular conversion: a low word of 2^31 with the sign set gives INT32_MIN.
    return static_cast<int32_t>(negative() ? 0u - low_ : low_);
}

// The arithmetic below stores its results through here, so results wrap to 47 bits. The sign is
// set after masking and only on a nonzero magnitude, so there is no negative zero for sign() or
// the word comparison to meet.
void VekFileOffset::assign(bool neg, uint64_t mag) {
    mag &= kMagnitudeMask;
    low_ = static_cast<uint32_t>(mag);
    high_ = static_cast<uint16_t>(mag >> 32);
    if (neg && mag != 0) high_ |= kSignBit;
}

void VekFileOffset::assign(int64_t v) {
    // |v| in unsigned arithmetic; callers keep v within 48 bits.
    assign(v < 0, v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v));
}

VekFileOffset& VekFileOffset::operator+=(const VekFileOffset& o) {
    // Two 47-bit magnitudes cannot overflow int64_t, but the sum wraps instead of clamping:
    // 140737488355327 + 1 becomes 0.
    assign(asInt64() + o.asInt64());
    return *this;
}

VekFileOffset& VekFileOffset::operator-=(const VekFileOffset& o) {
    assign(asInt64() - o.asInt64());
    return *this;
}

VekFileOffset& VekFileOffset::operator*=(int32_t m) {
    // The product is taken modulo 2^64, which keeps its low 47 bits exact.
    assign(negative() != (m < 0), magnitude() * magnitudeOf(m));
    return *this;
}

// Rounds toward zero, as -7 / 2 gives -3, and a zero divisor yields 0 instead of trapping.
VekFileOffset& VekFileOffset::operator/=(int32_t d) {
    if (d == 0) {
        assign(false, 0);
        return *this;
    }
    assign(negative() != (d < 0), magnitude() / magnitudeOf(d));
    return *this;
}

// The remainder takes the sign of the offset and ignores that of d: -7 % 2 is -1 and 7 % -2 is 1,
// which matches the rounding of operator/=.
int32_t VekFileOffset::operator%(int32_t d) const {
    if (d == 0) return 0;
    const uint32_t r = static_cast<uint32_t>(magnitude() % magnitudeOf(d));
    // r is below |d| <= 2^31, so its negation fits.
    return negative() ? -static_cast<int32_t>(r) : static_cast<int32_t>(r);
}

VekFileOffset& VekFileOffset::operator<<=(int n) {
    if (n <= 0) return *this;
    // From 47 on no magnitude bit would remain, and a shift by 64 or more would be undefined.
    assign(negative(), n >= 47 ? 0 : magnitude() << n);
    return *this;
}

VekFileOffset& VekFileOffset::operator>>=(int n) {
    if (n <= 0) return *this;
    // Shifts the magnitude, not a two's complement value, so -7 >> 1 is -3 and not -4.
    assign(negative(), n >= 47 ? 0 : magnitude() >> n);
    return *this;
}

namespace {

// The combined words read as the (low, high) constructor reads them.
VekFileOffset combined(uint32_t low, uint16_t highMagnitude) {
    // The top bit of the combined low word becomes the sign: 0xFFFFFFFF with a high word of 0
    // reads as -1.
    const int32_t signedLow = static_cast<int32_t>(low);
    return VekFileOffset(signedLow, static_cast<int16_t>(highMagnitude));
}

}  // namespace

VekFileOffset& VekFileOffset::operator&=(const VekFileOffset& o) {
    *this = combined(low_ & o.low_, static_cast<uint16_t>(highWord() & o.highWord()));
    return *this;
}

VekFileOffset& VekFileOffset::operator|=(const VekFileOffset& o) {
    *this = combined(low_ | o.low_, static_cast<uint16_t>(highWord() | o.highWord()));
    return *this;
}

// Compares the raw words, sign bit included, so -1 counts as greater than 5.
int VekFileOffset::unsignedGE(const VekFileOffset& o) const {
    return (high_ > o.high_ || (high_ == o.high_ && low_ >= o.low_)) ? 1 : 0;
}

int32_t VekFileOffset::get(unsigned char* out) const {
    return QelKtNumber::putKtVeryLong(out, high_, low_);
}

// Returns the length that getKtVeryLong reports, or 0 with the offset unchanged when it reports 0
// or the high word exceeds 16 bits.
int32_t VekFileOffset::put(const unsigned char* in, std::size_t avail) {
    uint32_t high, low;
    const int32_t n = QelKtNumber::getKtVeryLong(in, avail, &high, &low);
    if (n == 0 || high > 0xFFFF) return 0;
    const uint64_t mag = (uint64_t{high & kMagnitudeBits} << 32) | low;
    // Going through assign turns a set sign bit with zero magnitude into plain zero.
    assign((high & kSignBit) != 0, mag);
    return n;
}

VekString fileOffsetToDecimal(const VekFileOffset& o) {
    return VekString(std::to_string(o.asInt64()));
}
