#include <gtest/gtest.h>

#include <cstdio>

#include "qel/vekstring.h"

namespace {

TEST(VekStringTest, NumberTexts) {
    EXPECT_EQ(decimal(-5L), "-5");
    EXPECT_EQ(decimal(4294967295UL), "4294967295");
    EXPECT_EQ(VekString::hex(255UL, 1), "0xFF");
    EXPECT_EQ(VekString::hex(-1L, 0), "FFFFFFFF");
    EXPECT_EQ(VekString::hex(0, 0), "0");
}

TEST(VekStringTest, StripBySet) {
    VekString s(" \tx y\r\n");
    EXPECT_EQ(s.strip(VekString::both, static_cast<const char*>(nullptr)), "x y");
    EXPECT_EQ(s.strip(VekString::leading, static_cast<const char*>(nullptr)), "x y\r\n");
    EXPECT_EQ(s.strip(VekString::trailing, static_cast<const char*>(nullptr)), " \tx y");
    EXPECT_EQ(VekString("   ").strip(), "");
    EXPECT_EQ(VekString("").strip(), "");
    EXPECT_EQ(VekString("--a--").strip(VekString::both, '-'), "a");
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

}  // namespace
