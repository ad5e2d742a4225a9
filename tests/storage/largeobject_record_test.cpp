// The stored record of a large-object value: exact bytes and refusal of
// damaged records.
#include <gtest/gtest.h>

#include <vector>

#include "storage/largeobject_record.h"

namespace {

using namespace qel_largeobject;

QelPageExtent extentAt(int64_t offset, uint32_t size) {
    QelPageExtent e;
    e.offset = VekFileOffset::fromInt64(offset);
    e.size = size;
    return e;
}

TEST(LargeObjectRecord, InlineAndExtentFormsHaveTheirBytes) {
    unsigned char out[kMaxRecord];
    const unsigned char value[3] = {'a', 'b', 'c'};
    ASSERT_EQ(encodeInline(out, value, 3), 5u);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 5),
              (std::vector<unsigned char>{0, 3, 'a', 'b', 'c'}));
    ASSERT_EQ(encodeInline(out, nullptr, 0), 2u);
    EXPECT_EQ(out[1], 0);

    // 101 bytes at offset 1040 in a 128-byte extent: kind 1, length 101
    // (below 128: one byte), offset 1040 as a two-byte Kt number, size 128
    // as a two-byte Kt number.
    ASSERT_EQ(encodeExtent(out, 101, extentAt(1040, 128)), 6u);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 6),
              (std::vector<unsigned char>{1, 101, 0x84, 0x10, 0x80, 0x80}));
    // 65535 bytes: a three-byte length.
    std::size_t n = encodeExtent(out, 65535, extentAt(0x123456789LL, 65536));
    ValueRecord r;
    ASSERT_TRUE(decode(out, n, r));
    EXPECT_EQ(r.kind, 1);
    EXPECT_EQ(r.length, 65535u);
    EXPECT_EQ(r.extent.offset.asInt64(), 0x123456789LL);
    EXPECT_EQ(r.extent.size, 65536u);
}

TEST(LargeObjectRecord, RoundTripsAtTheInlineLimit) {
    unsigned char value[kMaxInline];
    for (uint32_t i = 0; i < kMaxInline; ++i) value[i] = static_cast<unsigned char>(i * 7);
    unsigned char out[kMaxRecord];
    std::size_t n = encodeInline(out, value, kMaxInline);
    EXPECT_EQ(n, kMaxRecord);
    ValueRecord r;
    ASSERT_TRUE(decode(out, n, r));
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.length, kMaxInline);
    EXPECT_EQ(std::vector<unsigned char>(r.bytes, r.bytes + r.length),
              std::vector<unsigned char>(value, value + kMaxInline));
}

TEST(LargeObjectRecord, DamagedRecordsAreRefused) {
    unsigned char good[kMaxRecord];
    std::size_t n = encodeExtent(good, 5000, extentAt(70000, 8192));
    ValueRecord r;
    ASSERT_TRUE(decode(good, n, r));
    // Every cut of a good record is refused.
    for (std::size_t k = 0; k < n; ++k) EXPECT_FALSE(decode(good, k, r)) << k;
    unsigned char in[kMaxRecord];
    n = encodeInline(in, "xyz", 3);
    for (std::size_t k = 0; k < n; ++k) EXPECT_FALSE(decode(in, k, r)) << k;

    std::vector<std::vector<unsigned char>> bad = {
        {2, 0},                                   // unknown kind
        {0, 101},                                 // inline value longer than 100
        {0, 5, 'a'},                              // inline value past the record
        {1, 100, 0x84, 0x10, 0x64},               // an extent value of 100 bytes
        {1, 0xC1, 0, 0, 0x84, 0x10, 0x80, 0x80},  // 65536 bytes
        {1, 101, 0x84, 0x10, 0x64},               // an extent smaller than its value
    };
    for (const auto& b : bad)
        EXPECT_FALSE(decode(b.data(), b.size(), r)) << int(b[0]) << " " << int(b[1]);
}

}  // namespace
