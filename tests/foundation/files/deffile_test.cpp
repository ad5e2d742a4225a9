// QelDefinitionFile: rules in both forms (comments, escapes, continuation,
// blank lines, the end of the file), the line count, load, and opening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel/deffile.h"
#include "support/scratch_dir.h"

namespace {

// Writes small texts to a scratch file, reads them back through QelDefinitionFile and compares the
// text and line count of the rules with an expected list. The two helpers of the fixture run the
// loop for the buffer form and the string form of getRule; the later tests call append mode, load
// and open directly. A file has to be opened before it is read: a closed one counts as being at
// its end, so the helper loops would return an empty list.
struct Rule {
    std::string text;
    long lines;
    bool operator==(const Rule& o) const { return text == o.text && lines == o.lines; }
};

std::ostream& operator<<(std::ostream& os, const Rule& r) {
    return os << "{\"" << r.text << "\", " << r.lines << "}";
}

class DefinitionFileTest : public ::testing::Test {
protected:
    // The messages that calls return are inspected inside the test body, before TearDown ends the
    // error state they come from.
    void SetUp() override { VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }

    // Every rule of the text, read with the buffer form until the end.
    std::vector<Rule> bufferRules(const std::string& text, unsigned char comment = '#',
                                  unsigned char continuation = '\\') {
        // The same file name serves all texts, so a loop over cases depends on put replacing the
        // previous content. The local object is gone before the next call writes.
        QelDefinitionFile def(dir.put("rules.def", text));
        EXPECT_EQ(def.open(), nullptr);
        std::vector<Rule> rules;
        QelTextBuffer rule;
        while (!def.atEnd()) {
            // No expected rule has -1 lines, so a getRule that leaves the count unset shows up as
            // a mismatch.
            long lines = -1;
            EXPECT_EQ(def.getRule(rule, lines, comment, continuation, 0), nullptr);
            // The last argument 0 selects replace mode: the reused buffer loses the previous rule
            // and the new one starts at position 0.
            EXPECT_EQ(rule.atPos(), 0);
            rules.push_back({std::string(static_cast<const char*>(rule), rule.length()), lines});
        }
        return rules;
    }
    // Every rule of the text, read with the string form until the end.
    std::vector<Rule> stringRules(const std::string& text) {
        QelDefinitionFile def(dir.put("rules.def", text));
        EXPECT_EQ(def.open(), nullptr);
        std::vector<Rule> rules;
        while (!def.atEnd()) {
            VekString rule;
            long lines = -1;
            EXPECT_EQ(def.getRule(rule, lines), nullptr);
            rules.push_back({rule, lines});
        }
        return rules;
    }

    ScratchDir dir;
};

struct Case {
    const char* what;
    std::string file;
    std::vector<Rule> rules;
};

TEST_F(DefinitionFileTest, BufferFormRules) {
    // The count is the number of line ends consumed, skipped lines included. "key = value" gives
    // 3: the heading, the blank line and its own line. The final "d" has no line end and gives 0.
    // The NUL case needs the explicit length 4, or the string would stop after "a".
    const Case cases[] = {
        {"comment and blank lines make no rule; the comment is cut",
         "# heading\n\nkey = value # note\n", {{"key = value", 3}}},
        {"continuation keeps the white space on both sides of the join",
         "first \\\n  second\n", {{"first   second", 2}}},
        {"white space around a rule goes; CR LF and lone CR ends",
         "  \ta b \t\r\nc\rd", {{"a b", 1}, {"c", 1}, {"d", 0}}},
        {"an escaped comment character stays, escape and all", "a\\#b # c\n", {{"a\\#b", 1}}},
        {"an escaped backslash does not escape the comment character", "\\\\x#b\n",
         {{"\\\\x", 1}}},
        {"the end of the file inside a continued rule", "one \\\ntwo \\\n", {{"one two ", 2}}},
        {"a line of only the continuation character joins nothing", "\\\nx\n", {{"x", 2}}},
        {"blank lines before the end: the last rule is empty", "a\n\n  \n# c\n",
         {{"a", 1}, {"", 3}}},
        {"a NUL reads as a blank", std::string("a\0b\n", 4), {{"a b", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(bufferRules(c.file), c.rules);
    }
}

TEST_F(DefinitionFileTest, BufferFormWithOtherOrNoSpecialCharacters) {
    // "c +" joins "d" and consumes two line ends, hence {"c d", 2}; the ";" cuts the first rule to
    // "a".
    EXPECT_EQ(bufferRules("a ; b\nc +\nd\n", ';', '+'),
              (std::vector<Rule>{{"a", 1}, {"c d", 2}}));
    // Zero switches a special character off: "#" and the trailing backslash stay in the text and
    // the two lines remain two rules.
    EXPECT_EQ(bufferRules("a # b \\\nc\n", 0, 0),
              (std::vector<Rule>{{"a # b \\", 1}, {"c", 1}}));
}

TEST_F(DefinitionFileTest, StringFormRules) {
    // Unlike the buffer form, this one returns blank and comment lines as empty rules instead of
    // skipping them. The comment is cut before the join is looked for: "a\#b" becomes "a\", whose
    // backslash then joins "z" to give "az" over 2 lines.
    const Case cases[] = {
        {"a blank line is an empty rule", "\nkey = value # note\n",
         {{"", 1}, {"key = value", 1}}},
        {"a comment line is an empty rule; no escapes, so a\\#b ends in a join",
         "# c\na\\#b\nz\n", {{"", 1}, {"az", 2}}},
        {"a trailing backslash joins; leading white space of the rule goes",
         "  first \\\n  second  \n", {{"first   second", 2}}},
        {"a backslash before the comment still joins", "a \\ # c\nb\n", {{"a b", 2}}},
        {"the end of the file inside a continued rule", "one \\\n", {{"one ", 1}}},
        {"bytes above 0x7F are not white space", "\xA0x\xA0\n", {{"\xA0x\xA0", 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(stringRules(c.file), c.rules);
    }
}

TEST_F(DefinitionFileTest, ALongLineIsOneRule) {
    // Longer than one read of the text file (1023 bytes): read whole, never
    // split into two rules.
    std::string words;
    // The running number makes the words differ, so a lost or doubled stretch at a read boundary
    // changes the text.
    for (int i = 0; words.size() < 3000; ++i) words += "word" + std::to_string(i) + " ";
    // The last blank is dropped because white space at the end of a rule is trimmed and the
    // comparison would fail.
    const std::string rule = "stop = " + words.substr(0, words.size() - 1);
    EXPECT_EQ(bufferRules(rule + "\nnext\n"), (std::vector<Rule>{{rule, 1}, {"next", 1}}));
    EXPECT_EQ(stringRules(rule + " # c\nnext\n"), (std::vector<Rule>{{rule, 1}, {"next", 1}}));
    // Exactly one read long, at the end of the file without a line end.
    const std::string exact(1023, 'x');
    // The single expected entry also checks that a full read with nothing behind it does not
    // produce a second, empty rule.
    EXPECT_EQ(bufferRules(exact), (std::vector<Rule>{{exact, 0}}));
}

TEST_F(DefinitionFileTest, AppendModeAddsAfterTheTextAndStopsAtABlankLine) {
    QelDefinitionFile def(dir.put("a.def", "  one\n\ntwo\n"));
    ASSERT_EQ(def.open(), nullptr);
    QelTextBuffer rules;
    // The "X" stands for text already in the buffer; it has to survive the calls below.
    ASSERT_EQ(rules.put("X"), nullptr);
    long lines = 0;
    // With 1 as the last argument the leading blanks of "  one" are kept, unlike in replace mode.
    ASSERT_EQ(def.getRule(rules, lines, '#', '\\', 1), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(rules), rules.length()), "X  one");
    EXPECT_EQ(rules.atPos(), 1);  // the start of the rule
    ASSERT_EQ(def.getRule(rules, lines, '#', '\\', 1), nullptr);  // the blank line
    // The count is set anew by the call, not summed: two lines have been read by now, but this
    // call consumed one.
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(std::string(static_cast<const char*>(rules), rules.length()), "X  one");
    ASSERT_EQ(def.getRule(rules, lines, '#', '\\', 1), nullptr);
    // No separator is added between appended rules, so "two" follows "one" directly.
    EXPECT_EQ(std::string(static_cast<const char*>(rules), rules.length()), "X  onetwo");
}

TEST_F(DefinitionFileTest, LoadJoinsEveryRule) {
    QelDefinitionFile def(dir.put("a.def", "a = 1\n# c\n  b = 2 \\\n 3\n\n"));
    ASSERT_EQ(def.open(), nullptr);
    QelTextBuffer rules;
    ASSERT_EQ(rules.put("old text"), nullptr);
    ASSERT_EQ(def.load(rules, '#', '\\'), nullptr);
    // The old text is replaced. The two blanks before "b" are the file's own indentation, and
    // those before "3" are one from either side of the join.
    EXPECT_EQ(std::string(static_cast<const char*>(rules), rules.length()), "a = 1  b = 2  3");
    EXPECT_EQ(rules.atPos(), 0);
    EXPECT_TRUE(def.atEnd());
}

TEST_F(DefinitionFileTest, OpenCloseAndSize) {
    const std::string path = dir.put("a.def", "0123456789");
    QelDefinitionFile def(path);
    EXPECT_EQ(std::string(def.name()), path);
    EXPECT_FALSE(def.isOpen());
    // Before open, the object reports the end and size 0 instead of failing.
    EXPECT_TRUE(def.atEnd());
    EXPECT_EQ(def.size(), 0);
    ASSERT_EQ(def.open(), nullptr);
    EXPECT_TRUE(def.isOpen());
    EXPECT_FALSE(def.atEnd());
    EXPECT_EQ(def.size(), 10);
    ASSERT_EQ(def.open(), nullptr);  // again: the first file is closed, not leaked
    EXPECT_EQ(def.close(), nullptr);
    EXPECT_FALSE(def.isOpen());
    VekString rule;
    long lines = 0;
    // Reading after close returns the end-of-file error, in line with atEnd on a closed file.
    VekMsg* r = def.getRule(rule, lines);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
}

TEST_F(DefinitionFileTest, OpeningAMissingFileFails) {
    QelDefinitionFile def(dir.file("missing.def"));
    VekMsg* r = def.open();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 0x40007);
    // A failed open leaves the object closed.
    EXPECT_FALSE(def.isOpen());
}

}  // namespace
