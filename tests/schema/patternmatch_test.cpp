// The definition collector's small regular-expression matcher.
#include "schema/patternmatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* pattern;
    const char* text;
    int match;
};

TEST(PatternMatchTest, ElementsRepeatsAndAnchors) {
    const Case cases[] = {
        // Literals match anywhere unless anchored.
        {"abc", "xxabcxx", 1},
        {"abc", "abxc", 0},
        {"^abc", "abcx", 1},
        {"^abc", "xabc", 0},
        {"abc$", "xabc", 1},
        {"abc$", "abcx", 0},
        {"^abc$", "abc", 1},
        {"^$", "", 1},
        {"^$", "x", 0},
        {"", "anything", 1},
        // Any byte.
        {"a.c", "abc", 1},
        {"a.c", "ac", 0},
        {"a.c", "a\tc", 1},
        // Repetition of the element before.
        {"^ab*c$", "ac", 1},
        {"^ab*c$", "abbbc", 1},
        {"^ab+c$", "ac", 0},
        {"^ab+c$", "abbc", 1},
        {"^ab?c$", "ac", 1},
        {"^ab?c$", "abc", 1},
        {"^ab?c$", "abbc", 0},
        {"^a.*z$", "a and then z", 1},
        {"^a.*z$", "a and then zx", 0},
        // Sets, ranges, negation, ']' and '-' as members.
        {"^[A-Za-z][A-Za-z][A-Za-z]", "english", 1},
        {"^[A-Za-z][A-Za-z][A-Za-z]", "en us", 0},
        {"^[^ =]+=", "key=value", 1},
        {"^[^ =]+=", " key=value", 0},
        {"^[]x]$", "]", 1},
        {"^[^]x]$", "]", 0},
        {"^[^]x]$", "y", 1},
        {"^[a-]$", "-", 1},
        {"^[[(<{]$", "[", 1},
        {"^[])>}]$", "}", 1},
        // Escapes.
        {"^a\\.b$", "a.b", 1},
        {"^a\\.b$", "axb", 0},
        {"^a\\*$", "a*", 1},
        {"^[\\t ]+x$", "\t x", 1},
        {"a\\$", "a$b", 1},
        // Anchors and repeat marks elsewhere are literal.
        {"a^b", "a^b", 1},
        {"a$b", "a$b", 1},
        {"*a", "*a", 1},
        {"^*a", "*a", 1},
        // Bytes of 128 and above are bytes like any other.
        {"^[^ ]+$", "\xC3\xA9t\xC3\xA9", 1},
    };
    for (const Case& c : cases) {
        QelPattern p(c.pattern);
        ASSERT_TRUE(p.isValid()) << c.pattern;
        EXPECT_EQ(p.search(c.text), c.match) << "pattern " << c.pattern << " text " << c.text;
    }
}

TEST(PatternMatchTest, MalformedPatternsMatchNothing) {
    for (const char* bad : {"[abc", "abc\\", "[a-\\"}) {
        QelPattern p(bad);
        EXPECT_FALSE(p.isValid()) << bad;
        EXPECT_EQ(p.search("abc"), 0) << bad;
    }
    QelPattern none;
    EXPECT_EQ(none.search(""), 0);
}

// The state simulation takes no time out of proportion on a text that a
// backtracking matcher would explore exponentially.
TEST(PatternMatchTest, LongTextsWithManyRepeats) {
    QelPattern p("^a*a*a*a*a*a*a*a*a*b$");
    std::string text(5000, 'a');
    EXPECT_EQ(p.search(text), 0);
    text += 'b';
    EXPECT_EQ(p.search(text), 1);
}

}  // namespace
