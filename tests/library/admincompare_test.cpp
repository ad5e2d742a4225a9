// sCompareIndexDB over databases indexed from the same records: no
// difference; one more document on one side: exactly that document's
// universal posting, its new terms and its hits of shared terms, then the
// count, on either side; every term listed when the term walk is skipped;
// different locale settings reported as a warning.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "admin_support.h"

namespace {

using admintest::AdminTest;
using admintest::Sent;

const std::string kFourth = admintest::rec("Zebra cat", "A zebra and a cat.");

class CompareTest : public AdminTest {
protected:
    // The term sections of a level-3 dump: term -> its hits as printed
    // ("document, field, count, position"), in dictionary order.
    std::vector<std::pair<std::string, std::vector<std::string>>> dumped(iDB* db) {
        std::vector<std::pair<std::string, std::vector<std::string>>> out;
        for (const std::string& l : lines([&] { sDumpDB(db, 3); })) {
            if (l[0] != '\t') {
                out.push_back({l.substr(0, l.find('\t')), {}});
                continue;
            }
            int d, f, c, p;
            std::sscanf(l.c_str(), "\t%d\t%d\t%d\t%d", &d, &f, &c, &p);
            out.back().second.push_back(std::to_string(d) + ", " + std::to_string(f) + ", " + std::to_string(c) +
                                        ", " + std::to_string(p));
        }
        return out;
    }
    std::vector<std::string> compare(iDB* a, iDB* b, long options = 0, int expect = 0) {
        return lines([&] { EXPECT_EQ(sCompareIndexDB(a, b, options), expect); });
    }
};

TEST_F(CompareTest, DatabasesOfTheSameRecordsHaveNoDifference) {
    iDB* a = tagged("a", admintest::threeRecords());
    iDB* b = tagged("b", admintest::threeRecords());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare(a, b), std::vector<std::string>{"No differences found."});
    EXPECT_EQ(compare(b, a), std::vector<std::string>{"No differences found."});
    EXPECT_EQ(compare(a, a), std::vector<std::string>{"No differences found."});
    EXPECT_TRUE(Sent::now().warn.empty());
}

TEST_F(CompareTest, OneMoreDocumentIsReportedTermByTermWithTheCount) {
    iDB* a = tagged("a", admintest::threeRecords());
    iDB* b = tagged("b", admintest::threeRecords() + kFourth);
    ASSERT_TRUE(a && b);
    // What the second database holds of document 4, from its own dump.
    std::map<std::string, bool> inA;
    for (const auto& [term, hits] : dumped(a)) inA[term] = true;
    std::vector<std::string> expected;
    std::vector<std::string> termLines;
    for (const auto& [term, hits] : dumped(b)) {
        const bool list = term == "Universal List" || term.rfind("Field ", 0) == 0;
        if (term.rfind("Field ", 0) == 0) continue;  // document 4 has no number
        const std::string label = term == "Universal List" ? "_UPL_" : term;
        if (!list && !inA.count(term)) {
            termLines.push_back("> " + term);
            continue;
        }
        for (const std::string& h : hits)
            if (h.rfind("4, ", 0) == 0) (list ? expected : termLines).push_back("> " + label + " (" + h + ")");
    }
    expected.insert(expected.end(), termLines.begin(), termLines.end());
    // Its length, two hits of "a", two of "cat" and two new terms.
    ASSERT_EQ(expected.size(), 7u);
    EXPECT_NE(std::find(expected.begin(), expected.end(), "> zebra"), expected.end());
    EXPECT_NE(std::find(expected.begin(), expected.end(), "> cat (4, 1, 1, 1)"), expected.end());
    expected.push_back(std::to_string(expected.size()) + " differences found.");
    EXPECT_EQ(compare(a, b), expected);
    // The other way round, the same lines from the first side.
    for (std::string& l : expected)
        if (l[0] == '>') l[0] = '<';
    EXPECT_EQ(compare(b, a), expected);
}

// The same words, one paragraph break fewer: the hits after it differ only
// in their count (the paragraph), one line a side for each, the smaller
// count first; the document's length is the same, so the universal list has
// no difference.
TEST_F(CompareTest, HitsThatDifferOnlyInTheirCountGiveOneLineASide) {
    iDB* a = tagged("a", admintest::rec("x", "eel\n\nan eel"));
    iDB* b = tagged("b", admintest::rec("x", "eel\nan eel"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(compare(a, b), (std::vector<std::string>{"> an (1, 2, 1, 1)", "< an (1, 2, 2, 1)",
                                                       "> eel (1, 2, 1, 2)", "< eel (1, 2, 2, 2)",
                                                       "4 differences found."}));
}

TEST_F(CompareTest, WithoutTheTermWalkEveryTermIsListed) {
    iDB* a = tagged("a", admintest::threeRecords());
    iDB* b = tagged("b", admintest::threeRecords());
    ASSERT_TRUE(a && b);
    const long terms = sNumDictDB(a);
    std::vector<std::string> out = compare(a, b, 2);
    ASSERT_EQ(out.size(), static_cast<size_t>(2 * terms + 1));
    EXPECT_EQ(out.front(), "< 0000000007");
    EXPECT_EQ(out[static_cast<size_t>(terms) - 1], "< word");
    EXPECT_EQ(out[static_cast<size_t>(terms)], "> 0000000007");
    EXPECT_EQ(out.back(), std::to_string(2 * terms) + " differences found.");
}

TEST_F(CompareTest, DifferentLocaleSettingsAreAWarningAndTheComparisonGoesOn) {
    iDB* a = tagged("a", admintest::threeRecords());
    sDBSTATUStag english{};
    std::snprintf(english.locale1, sizeof english.locale1, "general");
    std::snprintf(english.locale2, sizeof english.locale2, "english");
    std::snprintf(english.locale3, sizeof english.locale3, "utf8");
    iDB* b = createTagged("b", &english);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(addFile(b, "b.txt", admintest::threeRecords()), 1);
    Sent::now().clear();
    const std::vector<std::string> out = compare(a, b);
    ASSERT_EQ(Sent::now().warn.size(), 1u);
    const std::string& w = Sent::now().warn[0];
    EXPECT_NE(w.find("The two databases do not have the same locale settings"), std::string::npos) << w;
    EXPECT_NE(w.find("has the language \"\", database " + path("b") + " \"english\""), std::string::npos) << w;
    EXPECT_EQ(w.find("character set"), std::string::npos) << w;
    // The English stop words are not in the second index.
    EXPECT_NE(std::find(out.begin(), out.end(), "< the"), out.end());
    EXPECT_EQ(out.back().find("differences found."), out.back().size() - 18);
}

}  // namespace
