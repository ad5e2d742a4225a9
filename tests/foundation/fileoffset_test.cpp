/*
 * Checks a file offset type that keeps a sign apart from a 47-bit magnitude, which is split into a
 * high and a 32-bit low word. Most tests build offsets from 64-bit integers, apply one operation
 * and compare the result as a 64-bit integer again. The chosen values sit where the two words meet
 * and at the ends of the range, since carries, borrows and lost bits show up there. Zero must come
 * out with a clear sign however it was reached. The last tests cover the decimal text and the
 * variable-length byte form, including input that has to be refused.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "qel/fileoffset.h"
#include "qel/ktnumber.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The weight of one unit of the high word; values next to it force a carry or borrow between the
// two words.
constexpr int64_t k2p32 = int64_t{1} << 32;

// A 64-bit number never becomes an offset silently (fromInt64 carries it),
// and an offset never turns into a 32-bit number without a cast.
static_assert(std::is_convertible_v<int32_t, VekFileOffset>);
static_assert(std::is_convertible_v<uint32_t, VekFileOffset>);
static_assert(!std::is_constructible_v<VekFileOffset, int64_t>);
static_assert(!std::is_constructible_v<VekFileOffset, uint64_t>);
static_assert(!std::is_constructible_v<VekFileOffset, std::size_t>);
// Together with the line below this says the conversion is explicit: a cast to int32_t compiles,
// an implicit conversion does not.
static_assert(!std::is_convertible_v<VekFileOffset, int32_t>);
static_assert(std::is_constructible_v<int32_t, VekFileOffset>);

// The constructors refuse 64-bit integers, so wider test values come through here. A value out of
// range is not reported but cut to the nearest end of the range.
VekFileOffset off(int64_t v) {
    return VekFileOffset::fromInt64(v);
}

TEST(FileOffsetTest, ConstructionAndSign) {
    VekFileOffset m7(-7);
    EXPECT_EQ(m7.sign(), -1);
    // The words hold the magnitude, not two's complement: -7 is sign -1 with a low word of 7.
    EXPECT_EQ(m7.lowWord(), 7u);
    EXPECT_EQ(m7.highWord(), 0);
    EXPECT_EQ(static_cast<int32_t>(m7), -7);
    EXPECT_EQ(VekFileOffset().sign(), 0);
    EXPECT_EQ(VekFileOffset(0).sign(), 0);
    EXPECT_EQ(VekFileOffset(3).sign(), 1);

    // The magnitude 2^31 does not fit an int32_t, but it does fit the unsigned low word, so the
    // value survives in both directions.
    VekFileOffset minimum(std::numeric_limits<int32_t>::min());
    EXPECT_EQ(minimum.lowWord(), 0x80000000u);
    EXPECT_EQ(minimum.asInt64(), -(int64_t{1} << 31));
    EXPECT_EQ(static_cast<int32_t>(minimum), std::numeric_limits<int32_t>::min());

    EXPECT_EQ(VekFileOffset(0xFFFFFFFFu).asInt64(), 0xFFFFFFFFll);

    // (low, high): the sign comes from low alone.
    EXPECT_EQ(VekFileOffset(-3, 5).asInt64(), -(5 * k2p32 + 3));
    EXPECT_EQ(VekFileOffset(3, -5).asInt64(), 5 * k2p32 + 3);
    // A low word of 0 gives a positive offset, even though the high argument is negative.
    EXPECT_EQ(VekFileOffset(0, -1).asInt64(), k2p32);

    // The call operator gives an existing offset a new value; the second call replaces the first
    // value, sign included.
    VekFileOffset o;
    o(int16_t{-4});
    EXPECT_EQ(o.asInt64(), -4);
    o(int32_t{100000});
    EXPECT_EQ(o.asInt64(), 100000);

    o.sign(-1);
    EXPECT_EQ(o.asInt64(), -100000);
    // Any sign but a negative one is shown here by 0: it makes the offset positive and leaves the
    // magnitude alone.
    o.sign(0);
    EXPECT_EQ(o.asInt64(), 100000);
    VekFileOffset zero;
    zero.sign(-1);
    EXPECT_EQ(zero, VekFileOffset()) << "zero keeps its sign clear";
}

TEST(FileOffsetTest, LowWordConversionAndWholeValue) {
    // The 32-bit conversion ignores the high magnitude.
    EXPECT_EQ(static_cast<int32_t>(off(k2p32 + 7)), 7);
    // The low word is 7 and the sign is applied after the high word is dropped, so the result is
    // -7.
    EXPECT_EQ(static_cast<int32_t>(off(-(k2p32 + 7))), -7);

    // The whole value survives for every edge of the 47-bit range.
    std::vector<int64_t> values = {0, 1, -1, VekFileOffset::kMaxMagnitude,
                                   -VekFileOffset::kMaxMagnitude};
    // Powers of two and their neighbours test each bit position, the step from low to high word
    // among them. The largest value, 2^46 + 1, is still inside the range that ends at 2^47 - 1.
    for (int k = 1; k < 47; ++k) {
        const int64_t p = int64_t{1} << k;
        values.insert(values.end(), {p - 1, p, p + 1, -(p - 1), -p, -(p + 1)});
    }
    for (int64_t v : values) {
        ASSERT_TRUE(VekFileOffset::representable(v)) << v;
        EXPECT_EQ(off(v).asInt64(), v);
    }

    // Beyond the range the value saturates instead of wrapping.
    EXPECT_FALSE(VekFileOffset::representable(int64_t{1} << 47));
    EXPECT_EQ(off(int64_t{1} << 50).asInt64(), VekFileOffset::kMaxMagnitude);
    // The smallest int64_t has no positive counterpart in that type, so plain negation could not
    // give its magnitude.
    EXPECT_EQ(off(std::numeric_limits<int64_t>::min()).asInt64(), -VekFileOffset::kMaxMagnitude);
}

TEST(FileOffsetTest, AdditionAndSubtraction) {
    // 0xFFFFFFFF + 1 clears the low word and carries 1 into the high word.
    VekFileOffset carry = off(k2p32 - 1) + VekFileOffset(1);
    EXPECT_EQ(carry.highWord(), 1);
    EXPECT_EQ(carry.lowWord(), 0u);
    EXPECT_EQ((VekFileOffset(0) - VekFileOffset(1)).asInt64(), -1);
    VekFileOffset zero = VekFileOffset(5) - VekFileOffset(5);
    EXPECT_EQ(zero.sign(), 0);
    EXPECT_EQ(zero, VekFileOffset());
    EXPECT_EQ((VekFileOffset(-3) + VekFileOffset(5)).asInt64(), 2);
    EXPECT_EQ((VekFileOffset(3) + VekFileOffset(-5)).asInt64(), -2);
    // Magnitudes are subtracted here, 2^32 - 1, which borrows from the high word and keeps the
    // minus sign.
    EXPECT_EQ((off(-k2p32) + VekFileOffset(1)).asInt64(), -k2p32 + 1);
    // The second operand is larger, so the sign turns: 3 * 2^32 - (5 * 2^32 + 1) is -(2 * 2^32 +
    // 1).
    EXPECT_EQ((off(3 * k2p32) - off(5 * k2p32 + 1)).asInt64(), -2 * k2p32 - 1);
    // Plain 32-bit numbers mix in without casts.
    EXPECT_EQ((VekFileOffset(7) + 5).asInt64(), 12);
    EXPECT_TRUE(VekFileOffset(0) == 0);
    VekFileOffset acc(10);
    // 10 - 15 is -5, and taking away -20 brings it to 15, so the sign changes twice.
    acc += VekFileOffset(-15);
    acc -= VekFileOffset(-20);
    EXPECT_EQ(acc.asInt64(), 15);
}

TEST(FileOffsetTest, ComparisonsFollowTheSignedValue) {
    // Must stay strictly ascending without repeats, because the loops take the order of the
    // indexes as the right answer. The negative values matter most: their magnitudes run the other
    // way.
    const int64_t ordered[] = {-(int64_t{1} << 40), -k2p32, -k2p32 + 1, -1, 0,
                               1, k2p32 - 1, k2p32, int64_t{1} << 46};
    const std::size_t n = sizeof ordered / sizeof ordered[0];
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            SCOPED_TRACE(::testing::Message() << ordered[i] << " vs " << ordered[j]);
            const VekFileOffset a = off(ordered[i]), b = off(ordered[j]);
            EXPECT_EQ(a == b, i == j);
            EXPECT_EQ(a != b, i != j);
            EXPECT_EQ(a < b, i < j);
            EXPECT_EQ(a <= b, i <= j);
            EXPECT_EQ(a > b, i > j);
            EXPECT_EQ(a >= b, i >= j);
        }
    }
}

TEST(FileOffsetTest, MultiplicationAndDivision) {
    // 2^33 leaves 2 when divided by 3, so adding 7 makes a multiple of 3 and adding 8, below,
    // leaves remainder 1.
    const int64_t a = (int64_t{1} << 33) + 7;
    EXPECT_EQ((off(a) / 3).asInt64(), a / 3);
    EXPECT_EQ(off(a) % 3, 0);
    const int64_t b = (int64_t{1} << 33) + 8;
    // The sign of the divisor affects only the quotient; the remainder follows the dividend and
    // stays 1.
    EXPECT_EQ((off(b) / -3).asInt64(), -(b / 3));
    EXPECT_EQ(off(b) % -3, 1);
    // Division cuts towards zero: -7 / 2 is -3 with remainder -1, and -3 * 2 - 1 gives -7 again.
    EXPECT_EQ((VekFileOffset(-7) / 2).asInt64(), -3);
    EXPECT_EQ(VekFileOffset(-7) % 2, -1);
    EXPECT_EQ((VekFileOffset(-7) / -2).asInt64(), 3);
    // The divisor's magnitude, 2^31, does not fit an int32_t; 2^40 is a multiple of it, so nothing
    // remains.
    EXPECT_EQ(off(-(int64_t{1} << 40)) % std::numeric_limits<int32_t>::min(), 0);

    EXPECT_EQ((VekFileOffset(7) * -3).asInt64(), -21);
    EXPECT_EQ((VekFileOffset(-7) * -3).asInt64(), 21);
    // 100 is below 2^7, so the product stays under 2^47 and no bits are lost.
    EXPECT_EQ((off(int64_t{1} << 40) * 100).asInt64(), (int64_t{1} << 40) * 100);
    // Beyond 47 bits the magnitude keeps its low 47 bits: (2^32 + 1) * 2^31
    // is 2^63 + 2^31.
    EXPECT_EQ((off(k2p32 + 1) * std::numeric_limits<int32_t>::min()).asInt64(),
              -(int64_t{1} << 31));
    VekFileOffset zero = VekFileOffset(-5) * 0;
    EXPECT_EQ(zero, VekFileOffset());
    EXPECT_EQ(zero.sign(), 0);

    // Division by zero is defined: zero, remainder zero.
    EXPECT_EQ(VekFileOffset(9) / 0, VekFileOffset());
    EXPECT_EQ(VekFileOffset(9) % 0, 0);

    VekFileOffset x(100);
    // 100 * 3 is 300, and 300 / -7 is -42.86, cut to -42.
    x *= 3;
    x /= -7;
    EXPECT_EQ(x.asInt64(), -42);
}

TEST(FileOffsetTest, Shifts) {
    EXPECT_EQ((VekFileOffset(1) << 31).asInt64(), int64_t{1} << 31);
    EXPECT_EQ(((VekFileOffset(1) << 31) << 15).asInt64(), int64_t{1} << 46);
    EXPECT_EQ((off(int64_t{1} << 46) << 1), VekFileOffset()) << "bits past bit 46 are lost";
    // Doubling gives 2^47 + 6; bit 47 is dropped and 6 is left.
    EXPECT_EQ((off((int64_t{1} << 46) + 3) << 1).asInt64(), 6);
    EXPECT_EQ((VekFileOffset(-3) << 2).asInt64(), -12);
    // The shift works on the magnitude, 12 >> 2 = 3, and the sign is put back.
    EXPECT_EQ((VekFileOffset(-12) >> 2).asInt64(), -3);
    EXPECT_EQ((off(5 * k2p32) >> 32).asInt64(), 5);
    // An arithmetic shift of -1 would stay at -1. Here the magnitude 1 becomes 0, and the sign has
    // to be cleared with it.
    VekFileOffset gone = VekFileOffset(-1) >> 1;
    EXPECT_EQ(gone, VekFileOffset());
    EXPECT_EQ(gone.sign(), 0);
    // Counts outside 1-31: 0 changes nothing, 47 or more gives zero.
    EXPECT_EQ((VekFileOffset(5) << 0).asInt64(), 5);
    EXPECT_EQ((VekFileOffset(5) << 47), VekFileOffset());
    VekFileOffset s(3);
    s <<= 4;
    s >>= 1;
    EXPECT_EQ(s.asInt64(), 24);
}

TEST(FileOffsetTest, BitwiseCombinations) {
    EXPECT_EQ((VekFileOffset(0xF0) & VekFileOffset(0x3C)).asInt64(), 0x30);
    EXPECT_EQ((VekFileOffset(0xF0) | VekFileOffset(0x0F)).asInt64(), 0xFF);
    EXPECT_EQ((off(k2p32 + 5) | VekFileOffset(1)).asInt64(), k2p32 + 5);
    // The words are combined separately: 3 & 1 is 1 in the high word, 6 & 3 is 2 in the low one.
    EXPECT_EQ((off(3 * k2p32 + 6) & off(k2p32 + 3)).asInt64(), k2p32 + 2);
    // The signs take no part; the combined low word is read as a signed
    // 32-bit number.
    EXPECT_EQ((VekFileOffset(-6) & VekFileOffset(3)).asInt64(), 2);
    // The combined low word is 0x80000001. Read as a signed number that is -0x7FFFFFFF, so two
    // positive operands give a negative offset.
    const VekFileOffset high = off(0x80000001ll) & off(0xFFFFFFFFll);
    EXPECT_EQ(high.sign(), -1);
    EXPECT_EQ(high.lowWord(), 0x7FFFFFFFu);
    VekFileOffset z = VekFileOffset(0x0F) & VekFileOffset(0xF0);
    EXPECT_EQ(z.sign(), 0);
    VekFileOffset acc(1);
    acc |= VekFileOffset(2);
    acc &= VekFileOffset(3);
    EXPECT_EQ(acc.asInt64(), 3);
}

// The result is 1 or 0. For offsets of different sign this order is the reverse of the ordinary
// comparison: -1 counts as greater than 5.
TEST(FileOffsetTest, UnsignedGE) {
    EXPECT_EQ(VekFileOffset(5).unsignedGE(VekFileOffset(5)), 1);
    EXPECT_EQ(VekFileOffset(6).unsignedGE(VekFileOffset(5)), 1);
    EXPECT_EQ(VekFileOffset(4).unsignedGE(VekFileOffset(5)), 0);
    EXPECT_EQ(off(k2p32).unsignedGE(off(k2p32 - 1)), 1);
    // The sign bit counts as the top bit of the high word.
    EXPECT_EQ(VekFileOffset(-1).unsignedGE(VekFileOffset(5)), 1);
    EXPECT_EQ(VekFileOffset(5).unsignedGE(VekFileOffset(-1)), 0);
}

TEST(FileOffsetTest, DecimalText) {
    EXPECT_EQ(fileOffsetToDecimal(VekFileOffset()), "0");
    EXPECT_EQ(fileOffsetToDecimal(VekFileOffset(-12)), "-12");
    EXPECT_EQ(fileOffsetToDecimal(off(int64_t{1} << 40)), "1099511627776");
    EXPECT_EQ(fileOffsetToDecimal(off(VekFileOffset::kMaxMagnitude)), "140737488355327");
    EXPECT_EQ(fileOffsetToDecimal(off(-VekFileOffset::kMaxMagnitude)), "-140737488355327");
}

TEST(FileOffsetTest, VariableLengthForm) {
    unsigned char out[QelKtNumber::kMaxKtLength];
    // 300 is 0x12C: the first byte is 0x80 plus the upper part, 1, and the second holds the low
    // eight bits, 0x2C.
    ASSERT_EQ(VekFileOffset(300).get(out), 2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x81, 0x2C}));
    VekFileOffset back;
    EXPECT_EQ(back.put(out, 2), 2);
    EXPECT_EQ(back.asInt64(), 300);

    const int64_t values[] = {0, 1, 127, 128, k2p32 - 1, k2p32, -1, -k2p32, int64_t{1} << 46,
                              -VekFileOffset::kMaxMagnitude, VekFileOffset::kMaxMagnitude};
    for (int64_t v : values) {
        SCOPED_TRACE(v);
        // The fill pattern lets the check of out[n] show that get() writes nothing just past the
        // length it returns.
        std::memset(out, 0xAA, sizeof out);
        const int32_t n = off(v).get(out);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 7);
        EXPECT_EQ(out[n], 0xAA);
        // Starts from an unrelated value, so a put() that changed nothing would be noticed, also
        // for the value 0.
        VekFileOffset r(12345);
        EXPECT_EQ(r.put(out, static_cast<std::size_t>(n)), n);
        EXPECT_EQ(r.asInt64(), v);
        // Cut short, the form is refused and the offset kept.
        for (int32_t k = 0; k < n; ++k) {
            std::vector<unsigned char> prefix(out, out + k);
            VekFileOffset kept(77);
            // A length of 0 comes with a null pointer, so the empty case covers that as well. A
            // return of 0 means refused.
            EXPECT_EQ(kept.put(k ? prefix.data() : nullptr, static_cast<std::size_t>(k)), 0);
            EXPECT_EQ(kept.asInt64(), 77);
        }
    }

    // A high word wider than 16 bits is no offset.
    unsigned char wide[QelKtNumber::kMaxKtLength];
    // 0x10000 is the smallest number that needs 17 bits. Its low 16 bits are all zero, so cutting
    // it down would pass for the offset 1; put() has to refuse it and keep 77.
    const int32_t n = QelKtNumber::putKtVeryLong(wide, 0x10000, 1);
    VekFileOffset kept(77);
    EXPECT_EQ(kept.put(wide, static_cast<std::size_t>(n)), 0);
    EXPECT_EQ(kept.asInt64(), 77);
}

}  // namespace
