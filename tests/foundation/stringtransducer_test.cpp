/*
 * Table-driven checks of QelStringTransducer, which is bound to a caller's VekString and parses it
 * as a number, strips or unbrackets it in place, and moves it to and from a stored form in a
 * QelInteropBuffer. The number predicates share one runner that takes the predicate as a member
 * pointer together with a table of texts, answers and values. Since the transducer edits the bound
 * string itself, the tests inspect that string afterwards and bind a new one where an earlier call
 * may have stripped it.
 */
#include <gtest/gtest.h>

#include <limits>

#include "qel/interopbuffer.h"
#include "qel/stringtransducer.h"

namespace {

// Differs from every value the tables expect of a successful parse, so finding it in the
// out-argument afterwards shows that a refused text wrote nothing.
constexpr int32_t kNoValue = 424242;

struct Parse {
    const char* text;
    int ok;
    int32_t value;  // kNoValue: the out-argument must be left alone
};

void expectParses(int (QelStringTransducer::*pred)(int32_t&) const, const Parse* cases,
                  std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(::testing::Message() << "\"" << cases[i].text << "\"");
        VekString s(cases[i].text);
        QelStringTransducer t(s);
        int32_t v = kNoValue;
        EXPECT_EQ((t.*pred)(v), cases[i].ok);
        // Compared on refusals too: there the table holds kNoValue, so a predicate that stored a
        // partial result before failing is caught.
        EXPECT_EQ(v, cases[i].value);
    }
}

TEST(StringTransducerTest, IsDecimal) {
    // An empty text or a lone sign counts as zero, but a blank is refused because isDecimal does
    // not strip. Digits beyond 32 bits saturate towards their sign instead of wrapping.
    const Parse cases[] = {
        {"-12", 1, -12},          {"+7", 1, 7},           {"0042", 1, 42},
        {"", 1, 0},               {"-", 1, 0},            {"+", 1, 0},
        {"1 2", 0, kNoValue},     {" 1", 0, kNoValue},    {"12a", 0, kNoValue},
        {"--1", 0, kNoValue},     {"0x10", 0, kNoValue},
        {"2147483647", 1, std::numeric_limits<int32_t>::max()},
        {"-2147483648", 1, std::numeric_limits<int32_t>::min()},
        {"99999999999999999999", 1, std::numeric_limits<int32_t>::max()},
        {"-99999999999999999999", 1, std::numeric_limits<int32_t>::min()},
    };
    expectParses(&QelStringTransducer::isDecimal, cases, std::size(cases));
}

TEST(StringTransducerTest, IsOctalAndIsHexidecimal) {
    // The letter prefix needs at least one octal digit after it: "o17" gives 1 * 8 + 7 = 15, while
    // "o" alone is refused.
    const Parse octal[] = {
        {"o17", 1, 15},      {"O0", 1, 0},        {"o", 0, kNoValue},
        {"o8", 0, kNoValue}, {"17", 0, kNoValue}, {"o1 ", 0, kNoValue},
        {"o77777777777777", 1, std::numeric_limits<int32_t>::max()},
    };
    expectParses(&QelStringTransducer::isOctal, octal, std::size(octal));

    // The prefix must open the text, so "00x1" is refused. "0XaB" gives 10 * 16 + 11 = 171.
    const Parse hex[] = {
        {"0x1F", 1, 31},       {"0XaB", 1, 171},      {"0x", 0, kNoValue},
        {"0x1G", 0, kNoValue}, {"x1F", 0, kNoValue},  {"00x1", 0, kNoValue},
        {"0x7FFFFFFF", 1, std::numeric_limits<int32_t>::max()},
        // Values past the largest 32-bit number saturate.
        {"0xFFFFFFFF", 1, std::numeric_limits<int32_t>::max()},
        {"0x123456789ABCDEF0123", 1, std::numeric_limits<int32_t>::max()},
    };
    expectParses(&QelStringTransducer::isHexidecimal, hex, std::size(hex));
}

TEST(StringTransducerTest, IsNumberStripsInPlace) {
    // White space is stripped before the forms are tried. An empty or all-blank text is refused
    // here, although isDecimal accepts "" as zero.
    const Parse cases[] = {
        {" \t0x10\r\n", 1, 16}, {" o17 ", 1, 15}, {"  -5", 1, -5},
        {"   ", 0, kNoValue},   {"", 0, kNoValue}, {"1 2", 0, kNoValue},
        {"abc", 0, kNoValue},
    };
    expectParses(&QelStringTransducer::isNumber, cases, std::size(cases));

    VekString s("  42\n");
    int32_t v = 0;
    QelStringTransducer(s).isNumber(v);
    EXPECT_EQ(s, "42") << "the bound string itself is stripped";
}

TEST(StringTransducerTest, AsIntegerAndCharCodes) {
    struct Case {
        const char* text;
        int32_t value;
        int applies;
    } cases[] = {
        {" A ", 65, 1},
        {"Ab", 0, 0},
        {"0x10", 16, 1},
        {"o10", 8, 1},
        {"7", 7, 1},  // a digit is a decimal, not a character code
        {"\xE9", 0xE9, 1},  // codes are 0-255
        {"O", 'O', 1},
        {"+", 0, 1},  // a lone sign is decimal zero
        {"  ", 0, 1},  // so is the empty string left after stripping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VekString s(c.text);
        QelStringTransducer t(s);
        EXPECT_EQ(t.asInteger(), c.value);
        // asInteger may have stripped s, so the second call gets an untouched copy of the text
        // through reset.
        VekString s2(c.text);
        t.reset(s2);
        int32_t v = kNoValue;
        EXPECT_EQ(t.isAsciiOrCharCode(v), c.applies);
        if (c.applies) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(StringTransducerTest, Unbracket) {
    struct Case {
        const char* text;
        const char* pairs;
        const char* result;
        int32_t count;
    } cases[] = {
        {"'\"x\"'", nullptr, "x", 4},
        {"[(x)]", nullptr, "x", 4},
        {"{[\"'a b'\"]}", nullptr, "a b", 8},
        {"(x", nullptr, "(x", 0},
        {"(x]", nullptr, "(x]", 0},
        {"\"", nullptr, "\"", 0},
        {"()", nullptr, "", 2},
        {"(())", nullptr, "", 4},
        {"(a)(b)", nullptr, "a)(b", 2},
        {"<x>", "<>", "x", 2},
        {"(x)", "<>", "(x)", 0},
        {"(x)", "", "(x)", 0},
        // An unpaired last character of the list is ignored.
        {"(x)", "<>(", "(x)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        VekString s(c.text);
        int32_t count = -1;
        EXPECT_EQ(QelStringTransducer(s).unbracket(count, c.pairs), nullptr);
        EXPECT_EQ(s, c.result);
        EXPECT_EQ(count, c.count);
    }
}

TEST(StringTransducerTest, OnePairAndBracket) {
    VekString s("<<a>>");
    QelStringTransducer t(s);
    int32_t count = -1;
    // The character form takes off one pair even when another lies inside: "<<a>>" becomes "<a>"
    // with a count of 2.
    EXPECT_EQ(t.unbracket(count, '<', '>'), nullptr);
    EXPECT_EQ(s, "<a>");
    EXPECT_EQ(count, 2);
    // One character cannot be both ends of a pair, even when the opening and closing characters
    // are equal.
    VekString one("<");
    t.reset(one);
    EXPECT_EQ(t.unbracket(count, '<', '<'), nullptr);
    EXPECT_EQ(one, "<");
    EXPECT_EQ(count, 0);

    VekString a("a");
    EXPECT_EQ(QelStringTransducer(a).bracket('<', '>'), nullptr);
    EXPECT_EQ(a, "<a>");
    VekString empty;
    EXPECT_EQ(QelStringTransducer(empty).bracket('(', ')'), nullptr);
    EXPECT_EQ(empty, "()");
}

TEST(StringTransducerTest, StoredForm) {
    VekString s("hello");
    QelStringTransducer t(s);
    // The stored form takes four bytes more than the five characters of "hello".
    EXPECT_EQ(t.storageSize(), 9u);
    unsigned char mem[9];
    QelInteropBuffer b(mem, sizeof mem);
    t.put(b);
    ASSERT_TRUE(b.isOk());
    VekString back;
    QelInteropBuffer r(mem, sizeof mem);
    QelStringTransducer(back).get(r);
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(back, "hello");

    // One byte too few: the put fails as a whole and leaves the position at 0, not after a part of
    // the stored form.
    QelInteropBuffer tooSmall(mem, 8);
    t.put(tooSmall);
    EXPECT_FALSE(tooSmall.isOk());
    EXPECT_EQ(tooSmall.pos(), 0);
}

}  // namespace
