// Byte-string helpers of the C interface, string duplication and pooling.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/mempool.h"
#include "foundation/vkstrings.h"

namespace {

const unsigned char* U(const char* s) { return reinterpret_cast<const unsigned char*>(s); }
int sign(long v) { return (v > 0) - (v < 0); }

TEST(ByteCompareTest, MemCmpNullsSortFirstWhateverTheLength) {
    const char* p = "abc";
    EXPECT_EQ(vkMemCmp(nullptr, nullptr, 0), 0);
    EXPECT_EQ(vkMemCmp(nullptr, nullptr, 5), 0);
    EXPECT_EQ(vkMemCmp(nullptr, p, 3), -1);
    EXPECT_EQ(vkMemCmp(nullptr, p, 0), -1);
    EXPECT_EQ(vkMemCmp(p, nullptr, 3), 1);
    EXPECT_EQ(vkMemCmp(p, "xyz", 0), 0);
}

TEST(ByteCompareTest, MemCmpGivesTheUnsignedByteDifference) {
    struct Case { const char* a; const char* b; unsigned long n; int want; };
    const Case cases[] = {
        {"abc", "abc", 3, 0},
        {"abc", "abd", 3, 'c' - 'd'},
        {"abc", "abd", 2, 0},
        {"\x80", "\x7f", 1, 1},       // bytes are unsigned: 0x80 sorts after 0x7F
        {"\x01", "\xff", 1, 1 - 255},
        {"a\0b", "a\0c", 3, 'b' - 'c'},  // NUL bytes do not stop the comparison
    };
    for (const Case& c : cases)
        EXPECT_EQ(vkMemCmp(c.a, c.b, c.n), c.want) << c.a << " / " << c.b << " n=" << c.n;
}

TEST(ByteCompareTest, FourArgumentMemCmpPutsAProperPrefixFirst) {
    struct Case { const char* a; unsigned long na; const char* b; unsigned long nb; long want; };
    const Case cases[] = {
        {"ab", 2, "abc", 3, -1},
        {"abc", 3, "ab", 2, 1},
        {"abc", 3, "abd", 3, 'c' - 'd'},
        {"abz", 3, "abcdef", 6, 'z' - 'c'},  // a differing byte wins over the lengths
        {"", 0, "", 0, 0},
        {nullptr, 0, "abc", 3, -3},          // nothing to compare: no byte is read
        {nullptr, 0, nullptr, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vkMemCmp(c.a, c.na, c.b, c.nb), c.want) << c.na << " / " << c.nb;
}

TEST(ByteCompareTest, StringComparisons) {
    struct Case { const char* a; const char* b; unsigned long n; int cmp, ncmp, icmp, nicmp; };
    const Case cases[] = {
        {"abc", "abc", 3, 0, 0, 0, 0},
        {"abc", "ABC", 3, 1, 1, 0, 0},
        {"abc", "abd", 2, -1, 0, -1, 0},
        {"ab", "abc", 5, -1, -1, -1, -1},     // the NUL takes part in the comparison
        {"abc", "abx", 0, -1, 0, -1, 0},      // n = 0 gives 0
        {"a\xe9", "A\xc9", 2, 1, 1, 1, 1},    // bytes above 0x7F are never folded
        {"[", "{", 1, -1, -1, -1, -1},
        {"a[", "A{", 2, 1, 1, -1, -1},        // '[' (0x5B) vs '{' (0x7B): only a-z fold
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(vkStrCmp(U(c.a), U(c.b))), c.cmp) << c.a << " / " << c.b;
        EXPECT_EQ(sign(vkStrNCmp(U(c.a), U(c.b), c.n)), c.ncmp) << c.a << " / " << c.b;
        EXPECT_EQ(sign(vkStrICmp(U(c.a), U(c.b))), c.icmp) << c.a << " / " << c.b;
        EXPECT_EQ(sign(vkStrNICmp(U(c.a), U(c.b), c.n)), c.nicmp) << c.a << " / " << c.b;
    }
    // The case-insensitive result is the difference of the folded bytes.
    EXPECT_EQ(vkStrICmp(U("a"), U("c")), 'A' - 'C');
    EXPECT_EQ(vkStrICmp(U("z"), U("\xe0")), 'Z' - 0xE0);
}

TEST(CopyStrTest, StopsAtNWithoutATerminator) {
    unsigned char dst[8];
    std::memset(dst, '#', sizeof dst);
    EXPECT_EQ(vkCopyStr(dst, U("abcdef"), 3), dst);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 8), "abc#####");

    std::memset(dst, '#', sizeof dst);
    vkCopyStr(dst, U("ab"), 8);  // copies the NUL and nothing after it
    EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 8), std::string("ab\0#####", 8));

    std::memset(dst, '#', sizeof dst);
    vkCopyStr(dst, U("ab"), 0);
    EXPECT_EQ(dst[0], '#');
}

TEST(CatStrTest, WritesAtMostTheRoomLeft) {
    struct Case { const char* start; const char* src; long n; std::string want; };
    const Case cases[] = {
        {"ab", "cd", 8, std::string("abcd\0###", 8)},
        {"ab", "cdef", 5, std::string("abcde###", 8)},    // room for 3: no terminator
        {"ab", "cd", 2, std::string("ab\0#####", 8)},     // no room: nothing written
        {"", "xyz", 4, std::string("xyz\0####", 8)},
    };
    for (const Case& c : cases) {
        unsigned char dst[8];
        std::memset(dst, '#', sizeof dst);
        std::memcpy(dst, c.start, std::strlen(c.start) + 1);
        vkCatStr(dst, U(c.src), c.n);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(dst), 8), c.want) << c.start << "+" << c.src;
    }
    // A destination without a NUL in its n bytes has no room and is not read
    // past n.
    unsigned char full[4] = {'w', 'x', 'y', 'z'};
    vkCatStr(full, U("q"), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(full), 4), "wxyz");
}

TEST(StrtokTest, CutsTokensFromTheOffsetWithoutSkippingFirst) {
    char text[] = "a,,b";
    long offset = 0;
    char* t = vkStrtok(text, ",", &offset);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "a");
    EXPECT_EQ(offset, 3);
    t = vkStrtok(text, ",", &offset);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "b");
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(vkStrtok(text, ",", &offset), nullptr);
    EXPECT_EQ(offset, 4);
    EXPECT_EQ(std::string(text, 4), std::string("a\0\0b", 4));
}

TEST(StrtokTest, LeadingAndTrailingDelimiters) {
    char text[] = ";x; ";
    long offset = 0;
    char* t = vkStrtok(text, "; ", &offset);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "");  // a leading delimiter gives an empty first token
    EXPECT_EQ(offset, 1);
    t = vkStrtok(text, "; ", &offset);
    EXPECT_STREQ(t, "x");
    EXPECT_EQ(offset, 4);  // the trailing run is consumed with it
    EXPECT_EQ(vkStrtok(text, "; ", &offset), nullptr);
}

TEST(DuplicateTest, CopiesWithTheTerminator) {
    char* a = mystrdup("hello");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "hello");
    myfree(a);
    char* e = mystrdup("");
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "");
    myfree(e);
    EXPECT_EQ(mystrdup(nullptr), nullptr);

    char* b = duplicateString("world");
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "world");
    std::free(b);
    EXPECT_EQ(duplicateString(nullptr), nullptr);
}

TEST(StringPoolTest, PacksWhileTheStringAndItsNulFit) {
    char pool[8];
    unsigned long used = 0;
    char* a = appendToStringPool(pool, "abc", &used, 8);
    EXPECT_EQ(a, pool);
    EXPECT_EQ(used, 4u);
    char* b = appendToStringPool(pool, "xyz", &used, 8);  // exactly fills the pool
    EXPECT_EQ(b, pool + 4);
    EXPECT_EQ(used, 8u);
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "xyz");
    EXPECT_EQ(appendToStringPool(pool, "", &used, 8), nullptr);  // even "" needs its NUL
    EXPECT_EQ(used, 8u);

    char small[4];
    unsigned long u2 = 0;
    EXPECT_EQ(appendToStringPool(small, "abcd", &u2, 4), nullptr);
    EXPECT_EQ(u2, 0u);
    EXPECT_EQ(appendToStringPool(small, "a", &u2, -1), nullptr);
}

}  // namespace
