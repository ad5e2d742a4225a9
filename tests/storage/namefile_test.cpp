// Name-list files: the stored record and header forms, numbering, lookup
// with and without the value index, the buffered record, and the
// conversion of files that store their values little-endian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/recordformat.h"

namespace {

using Bytes = std::vector<unsigned char>;

TEST(NameFileFormat, ValuesInBothOrders) {
    struct Case {
        int32_t value;
        Bytes big, little;
    } cases[] = {
        {1, {0, 0, 0, 1}, {1, 0, 0, 0}},
        {0x01020304, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {-2, {0xFF, 0xFF, 0xFF, 0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char b[4], l[4];
        qelrecord::putValue(b, c.value, true);
        qelrecord::putValue(l, c.value, false);
        EXPECT_EQ(Bytes(b, b + 4), c.big) << c.value;
        EXPECT_EQ(Bytes(l, l + 4), c.little) << c.value;
        EXPECT_EQ(qelrecord::getValue(c.big.data(), true), c.value);
        EXPECT_EQ(qelrecord::getValue(c.little.data(), false), c.value);
    }
}

TEST(NameFileFormat, TheHeaderIsNineBytesAndAShortOneKeepsWhatItLacks) {
    unsigned char out[9];
    qelrecord::encodeHeader(3, 1, 3, out);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 3}));

    uint32_t major = 7, minor = 7, flags = 7;
    qelrecord::decodeHeader(out, 9, major, minor, flags);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(flags, 3u);

    const unsigned char shortOne[6] = {0, 0, 0, 3, 0, 0};
    major = 9, minor = 9, flags = 2;
    qelrecord::decodeHeader(shortOne, 6, major, minor, flags);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 9u);
    EXPECT_EQ(flags, 2u);
}

}  // namespace
