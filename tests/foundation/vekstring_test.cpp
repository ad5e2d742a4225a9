#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "qel/vekstring.h"

namespace {

TEST(VekStringTest, NumberTexts) {
    EXPECT_EQ(decimal(-5L), "-5");
    EXPECT_EQ(decimal(4294967295UL), "4294967295");
    EXPECT_EQ(decimal(-7), "-7");
    EXPECT_EQ(decimal(7u), "7");
    EXPECT_EQ(VekString::hex(255UL, 1), "0xFF");
    EXPECT_EQ(VekString::hex(-1L, 0), "FFFFFFFF");
    EXPECT_EQ(VekString::hex(0, 0), "0");
}

TEST(VekStringTest, HexForms) {
    // The int and unsigned forms go through the long and unsigned long ones.
    EXPECT_EQ(VekString::hex(-2, 1), "0xFFFFFFFE");
    EXPECT_EQ(VekString::hex(0xABCu, 0), "ABC");
    EXPECT_EQ(VekString::hex(static_cast<long>(INT32_MIN), 0), "80000000");
    // Longs beyond the 32-bit range keep every digit rather than their low
    // word.
    EXPECT_EQ(VekString::hex(0x123456789L, 0), "123456789");
    EXPECT_EQ(VekString::hex(static_cast<long>(INT32_MIN) - 1, 0), "FFFFFFFF7FFFFFFF");
    EXPECT_EQ(VekString::hex(0xFFFFFFFFFFUL, 1), "0xFFFFFFFFFF");
    int x = 0;
    char want[32];
    std::snprintf(want, sizeof want, "0x%lX", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&x)));
    EXPECT_EQ(VekString::hex(static_cast<const void*>(&x), 1), want);
}

TEST(VekStringTest, Constructors) {
    EXPECT_EQ(VekString("abcdef", 3u), "abc");
    EXPECT_EQ(VekString(3u, 'z'), "zzz");
    EXPECT_EQ(VekString(static_cast<const char*>(nullptr)), "");
}

TEST(VekStringTest, StripBySet) {
    VekString s(" \tx y\r\n");
    EXPECT_EQ(s.strip(VekString::both, static_cast<const char*>(nullptr)), "x y");
    EXPECT_EQ(s.strip(VekString::leading, static_cast<const char*>(nullptr)), "x y\r\n");
    EXPECT_EQ(s.strip(VekString::trailing, static_cast<const char*>(nullptr)), " \tx y");
    EXPECT_EQ(VekString("   ").strip(), "");
    EXPECT_EQ(VekString("").strip(), "");
    EXPECT_EQ(VekString("--a--").strip(VekString::both, '-'), "a");
    EXPECT_EQ(VekString("--a--").strip(VekString::leading, '-'), "a--");
    // A set of the caller's; the trailing scan stops at the leading cut.
    EXPECT_EQ(VekString("xyaxy").strip(VekString::both, "xy"), "a");
    EXPECT_EQ(VekString("xyxy").strip(VekString::both, "xy"), "");
    // Vertical tab and form feed are not in the default set.
    EXPECT_EQ(VekString("\va\f").strip(), "\va\f");
    // The source is not changed.
    EXPECT_EQ(s, " \tx y\r\n");
}

TEST(VekStringTest, FileReadLine) {
    FILE* f = std::tmpfile();
    std::fputs("ab\ncd", f);
    std::rewind(f);
    VekString s("previous contents that are longer");
    s.fileReadLine(f);
    EXPECT_EQ(s, "ab\n");
    s.fileReadLine(f);
    EXPECT_EQ(s, "cd");
    s.fileReadLine(f);
    EXPECT_EQ(s, "");
    std::fclose(f);
    VekString kept("kept");
    EXPECT_EQ(kept.fileReadLine(nullptr), nullptr);
    EXPECT_EQ(kept, "kept");
}

TEST(VekStringTest, FileReadLineGrowsPastItsIncrement) {
    // Lines of 15, 16, 17 and 40 characters (line feed included) cross the
    // 16-character growth steps; a string of old contents is overwritten.
    const std::string lines[] = {std::string(14, 'a') + "\n", std::string(15, 'b') + "\n",
                                 std::string(16, 'c') + "\n", std::string(39, 'd') + "\n"};
    FILE* f = std::tmpfile();
    for (const std::string& l : lines) std::fputs(l.c_str(), f);
    std::rewind(f);
    VekString s(std::string(100, '#'));
    for (const std::string& l : lines) {
        EXPECT_EQ(s.fileReadLine(f), f);
        EXPECT_EQ(s, l);
    }
    s.fileReadLine(f);
    EXPECT_EQ(s, "");
    std::fclose(f);
}

}  // namespace
