// The one-to-many byte table: rule files, canonizing and the stored form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/langdata_errors.h"
#include "language/onetomany.h"
#include "qel/interopbuffer.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace {

// Each test gets a fresh table and a scratch directory. The rules go into map.txt there, a name
// the error checks look for.
class OneToManyTest : public ::testing::Test {
protected:
    // BadRulesAreNumberedAndStopTheLoad also calls this directly to get a new table, so it must
    // stay repeatable; the assignment to table destroys the one before.
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        VekMsg* r = nullptr;
        table = std::make_unique<QelCanonizerOneByteToMany>(r);
        ASSERT_EQ(r, nullptr);
    }
    VekMsg* load(const std::string& rules) { return table->load(dir.put("map.txt", rules)); }
    // The text canonized from a cursor; the cursor afterwards.
    std::string canonize(const std::string& in, long cursor, long* after = nullptr) {
        QelTextBuffer t(reinterpret_cast<const unsigned char*>(in.data()), static_cast<long>(in.size()),
                        QelTextBuffer::kOwnedMaxsize);
        t.atPos(cursor);
        EXPECT_EQ(table->canonize(t), nullptr);
        if (after) *after = t.atPos();
        // The length is passed explicitly because a canonized text can hold NUL bytes, as "axb"
        // does once x is mapped to 0.
        return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
    }
    // The buffer is exactly as large as storageSize() announces, so the ok flag also shows that
    // storeOn needs no more than that.
    std::string stored() {
        std::string bytes(table->storageSize(), '\0');
        QelInteropBuffer b(bytes.data(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(table->storeOn(b), nullptr);
        EXPECT_TRUE(b.isOk());
        return bytes;
    }

    ScratchDir dir;
    std::unique_ptr<QelCanonizerOneByteToMany> table;
};

TEST_F(OneToManyTest, AnEmptyFileLeavesTheIdentity) {
    // The file holds no rule, so each byte from 1 to 255 must come back as itself.
    ASSERT_EQ(load("# nothing\n\n"), nullptr);
    const std::string all = [] {
        std::string s;
        for (int b = 1; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    EXPECT_EQ(canonize(all, 0), all);
}

TEST_F(OneToManyTest, SharpSGrowsTheTextAndTheCursorKeepsItsOffset) {
    // The rules mix notations: 223 is 0xDF, O346 is octal for 230 or 0xE6, and a letter stands for
    // its own code.
    ASSERT_EQ(load("223 115 115  # sharp s\n0xC6 A E\nO346 a e\n\"x\" 0\n"), nullptr);
    long after = -1;
    // The literal is split after \xDF because a hex escape takes in all hex digits that follow,
    // and e is one.
    EXPECT_EQ(canonize("Stra\xDF" "e \xC6sop \xE6on", 0, &after), "Strasse AEsop aeon");
    EXPECT_EQ(after, 0);
    // The bytes before the cursor stay; the cursor stays where it was.
    EXPECT_EQ(canonize("\xDF\xDF\xDF", 1, &after), "\xDFssss");
    EXPECT_EQ(after, 1);
    // With the cursor at the end nothing is left to canonize, so even a mapped byte survives.
    EXPECT_EQ(canonize("ab\xDF", 3, &after), "ab\xDF");
    EXPECT_EQ(after, 3);
    // A byte mapped to 0 becomes a NUL byte: cell 0 is always given.
    EXPECT_EQ(canonize("axb", 0), std::string("a\0b", 3));
}

TEST_F(OneToManyTest, RulesFillCellsInOrderAndKeepTheRest) {
    ASSERT_EQ(load("a 1 2 3 4\na 5\n"), nullptr);
    const unsigned char* row = table->row('a');
    // The second rule for a gives one value and overwrites cell 0 only; 2, 3 and 4 remain from the
    // first rule.
    EXPECT_EQ(std::vector<int>(row, row + 4), (std::vector<int>{5, 2, 3, 4}));
    // No cell is zero here, so the row width of 4 has to end the output.
    EXPECT_EQ(canonize("a", 0), "\x05\x02\x03\x04");
    // The output ends at the first zero cell after cell 0.
    ASSERT_EQ(load("b 7 0 9\n"), nullptr);
    EXPECT_EQ(canonize("b", 0), "\x07");
}

TEST_F(OneToManyTest, BadRulesAreNumberedAndStopTheLoad) {
    // The chain runs from the outer message inwards. rule and line are the outer message's first
    // two arguments as text; value is the inner message's first, or null where no range is
    // checked.
    struct Case {
        const char* rules;
        std::vector<long> chain;
        const char* rule;
        const char* line;
        const char* value;
    } cases[] = {
        // The line number is counted after the rule was read.
        {"97 98\n\n99 1 2 3 4 5\n100 101\n", {kLangErrRuleInFile, kLangErrTooManyCells}, "2", "4", nullptr},
        {"256 97\n", {kLangErrRuleInFile, kLangErrCellOutOfRange}, "1", "2", "256"},
        {"# c\n97 0x100", {kLangErrRuleInFile, kLangErrCellOutOfRange}, "1", "2", "256"},
        {"97 -1\n", {kLangErrRuleInFile, kLangErrCellOutOfRange}, "1", "2", "-1"},
        {"\"\" 97\n", {kLangErrRuleInFile, kLangErrNoByteInRule}, "1", "2", nullptr},
    };
    for (const Case& c : cases) {
        SetUp();
        VekMsg* r = load(c.rules);
        ASSERT_EQ(resultChain(r), c.chain) << c.rules;
        EXPECT_EQ(resultArg(r, 0), c.rule) << c.rules;
        EXPECT_EQ(resultArg(r, 1), c.line) << c.rules;
        EXPECT_NE(resultArg(r, 2).find("map.txt"), std::string::npos);
        if (c.value) {
            EXPECT_EQ(resultArg(r->previous(), 0), c.value);
            EXPECT_EQ(resultArg(r->previous(), 1), "0");
            EXPECT_EQ(resultArg(r->previous(), 2), "255");
        }
        // The first case has a good rule behind the bad one: 100 101 would have turned d into e.
        EXPECT_EQ(table->row('d')[0], 'd') << "rules after the error are not read";
    }
    SetUp();
    ASSERT_NE(load("97 98\n99 1 2 3 4 5\n"), nullptr);
    EXPECT_EQ(table->row('a')[0], 'b');  // rows changed before the error stay
    EXPECT_NE(table->load(dir.file("missing.txt")), nullptr);
}

TEST_F(OneToManyTest, StoredFormIsExactAndRestores) {
    ASSERT_EQ(load("223 s s\n"), nullptr);
    const std::string bytes = stored();
    // Two 4-byte words, the row count 256 and the row size 4, precede 256 rows of 4 cells: 8 +
    // 1024 = 1032.
    ASSERT_EQ(bytes.size(), 1032u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\0\0\1\0\0\0\0\4", 8));
    EXPECT_EQ(bytes.substr(8 + 223 * 4, 4), std::string("ss\0\0", 4));
    EXPECT_EQ(bytes.substr(8 + 65 * 4, 4), std::string("A\0\0\0", 4));

    VekMsg* r = nullptr;
    QelCanonizerOneByteToMany back(r);
    std::string copy = bytes;
    QelInteropBuffer in(copy.data(), static_cast<int64_t>(copy.size()));
    ASSERT_EQ(back.restoreFrom(in), nullptr);
    // Reading 1024 bytes from row 0 relies on the rows lying one after another without gaps.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.row(0)), 1024), bytes.substr(8));

    struct Damage {
        std::size_t at;
        std::string word;
        std::size_t length;
        long code;
        const char* arg;
    } damages[] = {
        {0, std::string("\0\0\0\xFF", 4), 1032, kLangErrRowCount, "255"},
        {4, std::string("\0\0\0\5", 4), 1032, kLangErrRowSize, "5"},
        {0, "", 1031, kLangErrStoredFormShort, nullptr},
        {0, "", 6, kLangErrStoredFormShort, nullptr},
    };
    for (const Damage& d : damages) {
        std::string b = bytes;
        // An empty word replaces nothing, so the last two cases are damaged by their length alone:
        // 1031 lacks one byte, and 6 ends inside the second header word.
        b.replace(d.at, d.word.size(), d.word);
        QelInteropBuffer in2(b.data(), static_cast<int64_t>(d.length));
        VekMsg* e = back.restoreFrom(in2);
        EXPECT_EQ(resultChain(e), std::vector<long>{d.code}) << d.at;
        if (d.arg) {
            EXPECT_EQ(resultArg(e, 0), d.arg);
        }
    }

    // Too small a buffer clears its ok flag and takes nothing.
    std::string little(100, '\0');
    QelInteropBuffer small(little.data(), 100);
    EXPECT_EQ(table->storeOn(small), nullptr);
    EXPECT_FALSE(small.isOk());
    EXPECT_EQ(small.pos(), 0);
}

}  // namespace
