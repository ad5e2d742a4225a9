/*
 * Checks the static text helpers of QelStringOps8 with literal strings and small buffers, from
 * measuring and comparing to line reading and stored text. The helpers take either a pointer with
 * a length or a QelTextBuffer whose cursor says where to begin and afterwards how far the call
 * got, so the tests check the cursor as well as the contents. Calls that return a message give
 * null for success, and an interop buffer keeps its own failure state, which has to be asked for
 * separately.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "language/stringops8.h"

namespace {

using Ops = QelStringOps8;

QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()),
                         static_cast<long>(s.size()), QelTextBuffer::kOwnedMaxsize);
}

std::string str(const QelTextBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.length()));
}

TEST(StringOps8, LengthsEqualityAndNumbers) {
    // A length of -1 measures up to the NUL. Otherwise the length is a limit and the count stops
    // at the limit or the NUL, whichever comes first: "ab\0cdefgh" with 10 gives 2, "ab" with 1
    // gives 1.
    EXPECT_EQ(Ops::stringLength("ab", -1), 2);
    EXPECT_EQ(Ops::stringLength("ab\0cdefgh", 10), 2);
    EXPECT_EQ(Ops::stringLength("ab", 1), 1);
    EXPECT_EQ(Ops::stringLength("ab", 0), 0);
    EXPECT_EQ(Ops::stringLength2("a\0b", 3), 3);
    EXPECT_EQ(Ops::isStringEqual("abc", 3, "abc", -1), 1);
    EXPECT_EQ(Ops::isStringEqual("abc", 3, "abd", 3), 0);
    EXPECT_EQ(Ops::isStringEqual("", 0, "", -1), 1);
    EXPECT_EQ(Ops::isStringEqual("ab", 2, "abc", 3), 0);

    struct Case { const char* s; long n; int ok; long value; };
    // A refused text still leaves the value of the digits read so far: "12a4" leaves 12, and
    // "4294967296" leaves 429496729 because one more digit would pass 2147483647.
    const Case cases[] = {
        {"0042", -1, 1, 42}, {"2147483647", -1, 1, 2147483647}, {"4294967296", -1, 0, 429496729},
        {"", -1, 0, 0}, {"12a4", -1, 0, 12}, {"7", 1, 1, 7},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that the value is written even for an empty text, where 0 is
        // expected.
        long v = -1;
        EXPECT_EQ(Ops::isNumber(v, c.s, c.n), c.ok) << c.s;
        EXPECT_EQ(v, c.value) << c.s;
    }
    long v = 5;
    EXPECT_EQ(Ops::isNumber(v, nullptr, 3), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(Ops::containsDigits("ab3", -1), 1);
    EXPECT_EQ(Ops::containsDigits("abc", -1), 0);
}

TEST(StringOps8, CStringConversions) {
    unsigned char dst[8];
    std::memset(dst, 'x', sizeof dst);
    // The room of 4 includes the NUL, so three bytes are copied, and the NUL is not in the
    // returned count. With room for 1 only the NUL is written.
    EXPECT_EQ(Ops::toCString(dst, 4, "abcdef", 6), 3);
    EXPECT_STREQ(reinterpret_cast<char*>(dst), "abc");
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(Ops::toCString(dst, 1, "abcdef", 6), 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(dst[1], 'x');
    std::memset(dst, 'x', sizeof dst);
    EXPECT_EQ(Ops::fromCString(dst, 8, VekString("hi")), 2);
    EXPECT_STREQ(reinterpret_cast<char*>(dst), "hi");

    QelTextBuffer out;
    EXPECT_EQ(Ops::toCString(out, "abc", 3), 3);
    EXPECT_EQ(out.length(), 4);  // the NUL is counted
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(Ops::fromCString(out, reinterpret_cast<const unsigned char*>("xy"), -1), 2);
    EXPECT_EQ(str(out), "xy");
    EXPECT_EQ(Ops::fromCChar(out, 'q'), 1);
    EXPECT_EQ(str(out), "q");
    EXPECT_EQ(out.atPos(), 1);
    ASSERT_EQ(Ops::nullTerminate(out), nullptr);
    EXPECT_EQ(out.length(), 2);
    EXPECT_EQ(out.atPos(), 1);
    VekString s;
    EXPECT_EQ(Ops::toCString(s, "abc", 2), 2);
    EXPECT_EQ(s, "ab");
}

TEST(StringOps8, ReadLineSplitsCrLfAcrossChunks) {
    struct Case { const char* src; int atEnd; const char* line; int complete; long cursor; };
    // A CR at the end of a chunk is left unread while more may come, since an LF could follow: the
    // cursor stays at 1. At the real end the CR alone closes the line, which is given with "\n" in
    // its place.
    const Case cases[] = {
        {"a\r", 0, "a", 0, 1},   {"a\r", 1, "a\n", 1, 2}, {"a\r\nb", 0, "a\n", 1, 3},
        {"a\nb", 0, "a\n", 1, 2}, {"abc", 0, "abc", 0, 3}, {"\n", 0, "\n", 1, 1},
    };
    for (const Case& c : cases) {
        QelTextBuffer src = textOf(c.src), line;
        int complete = -1;
        ASSERT_EQ(Ops::readLine(src, c.atEnd, line, complete), nullptr);
        EXPECT_EQ(str(line), c.line) << c.src;
        EXPECT_EQ(complete, c.complete) << c.src;
        EXPECT_EQ(src.atPos(), c.cursor) << c.src;
    }
    QelTextBuffer src = textOf("a\r\nb"), line;
    int complete = 0;
    ASSERT_EQ(Ops::readLine(src, 0, line, complete), nullptr);
    // The second call goes on from cursor 3, after the CR LF.
    ASSERT_EQ(Ops::readLine(src, 0, line, complete), nullptr);
    EXPECT_EQ(str(line), "b");
    EXPECT_EQ(complete, 0);

    QelTextBuffer out, text = textOf("x\r\ny\rz");
    ASSERT_EQ(Ops::writeLine(out, text), nullptr);
    EXPECT_EQ(str(out), "x\ny\nz\n");
}

TEST(StringOps8, FindCharAndStoredText) {
    QelTextBuffer t = textOf("a\\bcb");
    // The last argument chooses the direction, 1 forward and 0 backward. The forward search passes
    // the b at 2, behind the backslash, and stops at 4.
    EXPECT_EQ(Ops::findChar(t, 'b', 1), 1);
    EXPECT_EQ(t.atPos(), 4);  // the escaped b is passed over
    EXPECT_EQ(Ops::findChar(t, 'a', 0), 1);
    EXPECT_EQ(t.atPos(), 0);
    EXPECT_EQ(Ops::findChar(t, 'a', 0), 0);  // nothing before cursor 0
    EXPECT_EQ(t.atPos(), 0);
    QelTextBuffer empty;
    EXPECT_EQ(Ops::findChar(empty, 'a', 1), 0);

    QelTextBuffer text = textOf("hello");
    EXPECT_EQ(Ops::textStorageSize(text, -1), 5);
    EXPECT_EQ(Ops::textStorageSize(text, 3), 3);
    unsigned char bytes[8] = {};
    QelInteropBuffer out(bytes, sizeof bytes);
    ASSERT_EQ(Ops::textStoreOn(out, text, -1), nullptr);
    EXPECT_EQ(out.pos(), 5);
    QelInteropBuffer small(bytes, 4);
    // Four bytes cannot take five, yet the call returns null: the failure shows only in isOk, and
    // the position does not move.
    ASSERT_EQ(Ops::textStoreOn(small, text, -1), nullptr);
    EXPECT_FALSE(small.isOk());
    EXPECT_EQ(small.pos(), 0);
    QelInteropBuffer in(bytes, 5);
    QelTextBuffer back;
    ASSERT_EQ(Ops::textRestoreFrom(in, 5, back), nullptr);
    EXPECT_TRUE(in.isOk());
    EXPECT_EQ(str(back), "hello");
    QelInteropBuffer shortIn(bytes, 3);
    ASSERT_EQ(Ops::textRestoreFrom(shortIn, 5, back), nullptr);
    EXPECT_FALSE(shortIn.isOk());

    QelCharOffsets offsets;
    // With no text each character counts as one byte, so offset 39 is 39.
    ASSERT_EQ(Ops::charOffsets(nullptr, 40, offsets), nullptr);
    EXPECT_EQ(offsets.count, 40);
    EXPECT_EQ(offsets.capacity, 64);
    EXPECT_EQ(offsets.offsets[39], 39);
}

}  // namespace
