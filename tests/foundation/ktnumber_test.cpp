/*
 * Pins down a variable-length integer code of one to ten bytes and a flat key record of two tag
 * bytes, a four-byte value and data. Fixed rows settle the byte format, values around the powers
 * of two go through encoding and back, and shortened inputs drive the decoders to failure.
 * Encoders return the bytes written, the length calls must agree with them, and decoders return
 * the bytes used or 0. Buffers and variables hold marker values before many calls, so that a stray
 * write shows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "qel/ktnumber.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A 64-bit value, split into two words, and the exact bytes it must encode to. The leading one
// bits of the first byte give the number of bytes that follow, and the value is stored high byte
// first: 16384 is 0x4000 and becomes C0 40 00, two one bits and two more bytes. After FF the
// second byte decides: below 80 the code has nine bytes, and 80 announces ten.
struct Golden {
    uint32_t high;
    uint32_t low;
    Bytes code;
};

// One row per form boundary, both sides of it.
const Golden kGolden[] = {
    {0, 0, {0x00}},
    {0, 127, {0x7F}},
    {0, 128, {0x80, 0x80}},
    {0, 16383, {0xBF, 0xFF}},
    {0, 16384, {0xC0, 0x40, 0x00}},
    {0, (1u << 21) - 1, {0xDF, 0xFF, 0xFF}},
    {0, 1u << 21, {0xE0, 0x20, 0x00, 0x00}},
    {0, (1u << 28) - 1, {0xEF, 0xFF, 0xFF, 0xFF}},
    {0, 1u << 28, {0xF0, 0x10, 0x00, 0x00, 0x00}},
    {0, 0xFFFFFFFF, {0xF0, 0xFF, 0xFF, 0xFF, 0xFF}},
    {1, 0, {0xF1, 0x00, 0x00, 0x00, 0x00}},
    {7, 0xFFFFFFFF, {0xF7, 0xFF, 0xFF, 0xFF, 0xFF}},
    {8, 5, {0xF8, 0x08, 0x00, 0x00, 0x00, 0x05}},
    {1023, 0, {0xFB, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    {1024, 0, {0xFC, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x1FFFF, 0x01020304, {0xFD, 0xFF, 0xFF, 0x01, 0x02, 0x03, 0x04}},
    {0x20000, 0, {0xFE, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0xFFFFFF, 0, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}},
    {0x1000000, 0, {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {0x7FFFFFFF, 2, {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x02}},
    {0x80000000, 1, {0xFF, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}},
    {0xFFFFFFFF, 0xFFFFFFFF, {0xFF, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(KtNumberTest, GoldenBytesBothWays) {
    for (const Golden& g : kGolden) {
        SCOPED_TRACE(::testing::Message() << std::hex << "high " << g.high << " low " << g.low);
        const int32_t n = static_cast<int32_t>(g.code.size());
        // Sixteen bytes exceed the longest code of ten, so out[n] below is still inside the array.
        unsigned char out[16];
        std::memset(out, 0xAA, sizeof out);
        ASSERT_EQ(QelKtNumber::putKtVeryLong(out, g.high, g.low), n);
        EXPECT_EQ(Bytes(out, out + n), g.code);
        EXPECT_EQ(out[n], 0xAA) << "wrote past the code";
        EXPECT_EQ(QelKtNumber::lenKtVeryLong(g.high, g.low), n);

        if (g.high == 0) {
            std::memset(out, 0xAA, sizeof out);
            ASSERT_EQ(QelKtNumber::putKtLoLong(out, g.low), n);
            EXPECT_EQ(Bytes(out, out + n), g.code);
            EXPECT_EQ(QelKtNumber::lenKtLong(g.low), n);
        } else {
            // The prefix is the code without the low word's four bytes.
            std::memset(out, 0xAA, sizeof out);
            // With a nonzero high word the low word is stored whole in the last four bytes: high 8
            // and low 5 give a code of six bytes, whose prefix is F8 08.
            ASSERT_EQ(QelKtNumber::putKtHiLong(out, g.high), n - 4);
            EXPECT_EQ(Bytes(out, out + n - 4), Bytes(g.code.begin(), g.code.end() - 4));
        }

        // Decoding from exactly the code, and from a longer run of bytes.
        for (std::size_t extra : {0, 3}) {
            Bytes in = g.code;
            // The added 0x55 bytes must be ignored: the length comes from the leading bytes, and
            // the size argument is just an upper bound.
            in.resize(in.size() + extra, 0x55);
            // No row contains 99, so a decoder that returns n without storing both words is
            // caught.
            uint32_t high = 99, low = 99;
            EXPECT_EQ(QelKtNumber::lenKtGet(in.data(), in.size()), n);
            ASSERT_EQ(QelKtNumber::getKtVeryLong(in.data(), in.size(), &high, &low), n);
            EXPECT_EQ(high, g.high);
            EXPECT_EQ(low, g.low);
        }
    }
}

std::vector<uint64_t> edgeValues() {
    std::vector<uint64_t> v = {0, 1, ~uint64_t{0}};
    for (int k = 1; k < 64; ++k) {
        const uint64_t p = uint64_t{1} << k;
        // For k = 7 this adds 127, 128 and 129, the step from one byte to two. At k = 63 there is
        // still room for p + 1.
        v.insert(v.end(), {p - 1, p, p + 1});
    }
    return v;
}

TEST(KtNumberTest, RoundTripOfEdgeValues) {
    for (uint64_t v : edgeValues()) {
        SCOPED_TRACE(::testing::Message() << "value " << v);
        unsigned char out[QelKtNumber::kMaxKtLength];
        const int32_t n = QelKtNumber::putKt64(out, v);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, QelKtNumber::kMaxKtLength);
        EXPECT_EQ(QelKtNumber::lenKt64(v), n);
        uint64_t back = 0;
        EXPECT_EQ(QelKtNumber::getKt64(out, static_cast<std::size_t>(n), &back), n);
        EXPECT_EQ(back, v);
        // Only the ten-byte form starts with FF 80.
        if (n != 10) {
            // A nine-byte code has a second byte of at most 7F. For a one-byte code out[1] is
            // unset, but its first byte is below 80, so the && stops before reading it.
            EXPECT_FALSE(out[0] == 0xFF && out[1] == 0x80);
        }

        if (v <= 0xFFFFFFFF) {
            const uint32_t v32 = static_cast<uint32_t>(v);
            unsigned char lo[QelKtNumber::kMaxKtLoLength];
            EXPECT_EQ(QelKtNumber::putKtLoLong(lo, v32), n);
            EXPECT_EQ(std::memcmp(lo, out, static_cast<std::size_t>(n)), 0);
            EXPECT_EQ(QelKtNumber::lenKtVeryLong(0, v32), QelKtNumber::lenKtLong(v32));
        }
    }
}

// Every code cut short is refused, and the decoders read nothing beyond the
// bytes they were given (the prefixes sit in buffers of their exact size, so
// the sanitizer build catches a read past them).
TEST(KtNumberTest, EveryTruncatedPrefixFails) {
    for (uint64_t v : edgeValues()) {
        unsigned char code[QelKtNumber::kMaxKtLength];
        const int32_t n = QelKtNumber::putKt64(code, v);
        for (int32_t k = 0; k < n; ++k) {
            SCOPED_TRACE(::testing::Message() << "value " << v << " prefix " << k);
            std::vector<unsigned char> prefix(code, code + k);
            // An empty prefix is passed as a null pointer, so the decoders must look at the length
            // before they read through it.
            const unsigned char* p = k ? prefix.data() : nullptr;
            uint32_t high = 7, low = 7, posting = 7;
            uint64_t v64 = 7;
            EXPECT_EQ(QelKtNumber::lenKtGet(p, static_cast<std::size_t>(k)), 0);
            EXPECT_EQ(QelKtNumber::getKtVeryLong(p, static_cast<std::size_t>(k), &high, &low), 0);
            EXPECT_EQ(QelKtNumber::getKt64(p, static_cast<std::size_t>(k), &v64), 0);
            EXPECT_EQ(decodePostingNumber(p, static_cast<std::size_t>(k), &posting), 0);
            EXPECT_EQ(high, 7u);
            EXPECT_EQ(low, 7u);
            EXPECT_EQ(v64, 7u);
            EXPECT_EQ(posting, 7u);
        }
    }
    // A lone 0xFF cannot tell its own length.
    const unsigned char ff[1] = {0xFF};
    EXPECT_EQ(QelKtNumber::lenKtGet(ff, 1), 0);
}

// The result is the number of bytes used, and the value is the low word alone: F1 00 00 01 2C has
// high word 1 and low word 0x12C, which gives 300.
TEST(KtNumberTest, DecodePostingNumber) {
    struct Case {
        Bytes in;
        int bytes;
        uint32_t value;
    } cases[] = {
        {{0x05}, 1, 5},
        {{0x7F, 0xEE}, 1, 127},
        {{0x80, 0x80}, 2, 128},
        {{0xF0, 0x10, 0x00, 0x00, 0x00}, 5, 1u << 28},
        // A 64-bit code yields its low word.
        {{0xFF, 0x80, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, 10, 1},
        {{0xF1, 0x00, 0x00, 0x01, 0x2C}, 5, 300},
    };
    for (const Case& c : cases) {
        uint32_t value = 0;
        EXPECT_EQ(decodePostingNumber(c.in.data(), c.in.size(), &value), c.bytes);
        EXPECT_EQ(value, c.value);
    }
}

TEST(KeyRecordTest, PutRespectsTheRoom) {
    const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    unsigned char out[20];
    std::memset(out, 0xAA, sizeof out);
    // Six header bytes and ten data bytes need 16, so 15 is one short. A refused put must leave
    // both the size and the buffer as they were.
    std::size_t size = 15;
    EXPECT_EQ(putKeyRecord(out, &size, 0x12, 0x34, 0x01020304, data, sizeof data), 0);
    EXPECT_EQ(size, 15u);
    for (unsigned char c : out) EXPECT_EQ(c, 0xAA);

    size = 16;
    ASSERT_EQ(putKeyRecord(out, &size, 0x12, 0x34, 0x01020304, data, sizeof data), 1);
    EXPECT_EQ(size, 16u);
    // On success size holds the bytes written, and the value stands high byte first whatever the
    // byte order of the machine.
    EXPECT_EQ(Bytes(out, out + 16),
              (Bytes{0x12, 0x34, 0x01, 0x02, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(out[16], 0xAA);

    size = 100;
    EXPECT_EQ(putKeyRecord(nullptr, &size, 1, 2, 3, data, sizeof data), 0);
    // A null output also fails, but unlike a buffer that is too small it sets the size to 0.
    EXPECT_EQ(size, 0u);
    // The header alone needs six bytes.
    size = 5;
    EXPECT_EQ(putKeyRecord(out, &size, 1, 2, 3, nullptr, 0), 0);
    EXPECT_EQ(size, 5u);
}

// A record too short for its header still yields what is there: length 4 gives type, subtype and a
// dataLength of 2, the bytes after those two, while the result stays 0. With the full header the
// data is what follows it, so nine bytes give 3. Type and subtype become 0 when their byte is
// absent.
TEST(KeyRecordTest, GetReadsWhatItHas) {
    const unsigned char rec[9] = {0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 'a', 'b', 'c'};
    struct Case {
        std::size_t length;
        int result;
        uint8_t type, subtype;
        uint32_t value;
        std::size_t dataLength;
    } cases[] = {
        {0, 0, 0, 0, 0, 0},
        {1, 0, 0x12, 0, 0, 0},
        {2, 0, 0x12, 0x34, 0, 0},
        {4, 0, 0x12, 0x34, 0, 2},
        {6, 1, 0x12, 0x34, 0xDEADBEEF, 0},
        {9, 1, 0x12, 0x34, 0xDEADBEEF, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "length " << c.length);
        // The record sits in a buffer of exactly its length.
        std::vector<unsigned char> in(rec, rec + c.length);
        uint8_t type = 99, subtype = 99;
        uint32_t value = 99;
        char data[8] = {};
        std::size_t dataLength = 99;
        EXPECT_EQ(getKeyRecord(in.data(), in.size(), &type, &subtype, &value, data, sizeof data,
                               &dataLength),
                  c.result);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(subtype, c.subtype);
        if (c.result) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(std::string(data, dataLength), std::string("abc", c.dataLength));
        }
        EXPECT_EQ(dataLength, c.dataLength);
    }
}

TEST(KeyRecordTest, GetRefusesDataBeyondTheCapacity) {
    unsigned char rec[16];
    std::size_t size = sizeof rec;
    const char payload[] = "0123456789";
    ASSERT_EQ(putKeyRecord(rec, &size, 1, 2, 3, payload, 10), 1);

    uint8_t type, subtype;
    uint32_t value;
    std::size_t dataLength = 0;
    // One byte too small for the payload: the get must copy nothing, not even a part, yet report
    // 10 as the length so that the caller can retry with enough room.
    std::vector<char> small(9, 'x');
    EXPECT_EQ(getKeyRecord(rec, size, &type, &subtype, &value, small.data(), small.size(),
                           &dataLength),
              0);
    EXPECT_EQ(dataLength, 10u) << "the caller learns the size it needs";
    EXPECT_EQ(std::string(small.begin(), small.end()), std::string(9, 'x'));

    std::vector<char> exact(10);
    EXPECT_EQ(getKeyRecord(rec, size, &type, &subtype, &value, exact.data(), exact.size(),
                           &dataLength),
              1);
    EXPECT_EQ(std::string(exact.begin(), exact.end()), "0123456789");
    EXPECT_EQ(value, 3u);
}

}  // namespace
