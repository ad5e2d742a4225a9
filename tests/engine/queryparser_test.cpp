// The query language's tokens: keywords from the installation's system
// strings, joining characters, field names, phrases, numbers, markers,
// wildcards and fuzzy terms, references and the parser's limits.
#include <gtest/gtest.h>

#include "engine/query/operatortable.h"
#include "engine/query/queryparser.h"
#include "query_support.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"
#include "engine/hittable.h"
#include "qel/vekfile.h"

namespace {

using namespace querytest;

class QueryParserTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startSettings(QEL_TEST_LIBDIR));
        index_ = std::make_unique<QueryIndex>(dir_.path(), QEL_TEST_LIBDIR,
                                              std::vector<std::string>{"TITLE", "BODY", "YEAR"}, "the\nof\n");
        ASSERT_TRUE(index_->ready()) << index_->error_text();
        index_->database().groups.push_back({"text", {1, 2}});
        ASSERT_EQ(index_->index({}), nullptr);
    }
    // The tokens of a query as "kind:text" (with the numeric argument after
    // a slash when one is set), separated by blanks.
    std::string tokens(const std::string& query, int* wellFormed = nullptr, int32_t* code = nullptr) {
        QelQueryParser p(index_->database(), query, *index_->driver().operatorTable(), nullptr);
        int well = 1;
        std::string out;
        while (QelTokenPtr t = p.nextToken(&well)) {
            if (!out.empty()) out += " ";
            out += std::to_string(t->kind) + ":" + t->text;
            if (t->argumentSet && t->kind != kQkNumber) out += "/" + std::to_string(t->numeric);
            if (t->mode == kQkStemMarker) out += "+";
        }
        if (wellFormed) *wellFormed = well;
        if (code) *code = p.status() ? p.status()->errorCode() : 0;
        return out;
    }

    ScratchDir dir_;
    std::unique_ptr<QueryIndex> index_;
};

TEST_F(QueryParserTest, TokenKinds) {
    struct Case {
        const char* query;
        const char* tokens;
    } cases[] = {
        {"cat and dog", "2:cat 6:and 2:dog"},
        {"Cat OR dog", "2:cat 7:or 2:dog"},
        {"cat not dog", "2:cat 18:not 2:dog"},
        {"cat adj dog", "2:cat 10:adj/1 2:dog"},
        {"cat w/3 dog", "2:cat 10:w/3/3 2:dog"},
        {"cat near dog", "2:cat 12:near/1 2:dog"},
        {"cat near/5 dog", "2:cat 12:near/5/5 2:dog"},
        {"cat same dog", "2:cat 14:same/0 2:dog"},
        {"cat same/2 dog", "2:cat 14:same/2/2 2:dog"},
        {"cat notsame dog", "2:cat 20:notsame 2:dog"},
        {"atleast 2 {a b}", "43:atleast2/2 257:{ 2:a 2:b 22:}"},
        // A joining character between two words is w/1; at an edge it is
        // dropped with the delimiters.
        {"e-mail", "2:e 10:-/1 2:mail"},
        {"- cat -", "2:cat"},
        {"the cat", "4:the 2:cat"},
        // Numbers are searched right-justified to ten characters.
        {"7 007", "3:0000000007 3:0000000007"},
        // An operator without its number: its words are words.
        {"cat w/ dog", "2:cat 2:w 2:dog"},
        // A phrase: keywords inside are plain words; the second quote closes.
        {"\"and or\"", "308:\" 2:and 2:or 22:\""},
        {"(cat)", "256:( 2:cat 22:)"},
        // Markers after a term.
        {"cats+", "2:cats+"},
        {"cats!", "2:cats"},
        // A field name no operator uses is an ordinary word.
        {"title of", "2:title 4:of"},
        {"cat @ title", "2:cat 33:@title"},
        {"cat : text", "2:cat 33::text"},
        {"year >= 1990", "44:year 35:>= 3:0000001990"},
        {">= 1990", "35:>= 3:0000001990"},
        {"1990 <= year", "3:0000001990 34:<= 44:year"},
        {"year != 3", "44:year 36:!= 3:0000000003"},
        // Wildcards and fuzzy terms.
        {"conn*", "25:conn"},
        {"c?t", "25:ct"},
        {"*", "21:"},
        {"~colour", "17:colour"},
        {"colour~", "17:colour"},
        {"cat ++", "2:cat 26:++"},
        {"like 17", "30:like17/17"},
    };
    for (const Case& c : cases) EXPECT_EQ(tokens(c.query), c.tokens) << c.query;
}

}  // namespace

namespace {

class TermBuilderTest : public QueryParserTest {
protected:
    std::string textAfter(const std::string& query) {
        QelQueryParser p(index_->database(), query, *index_->driver().operatorTable(), nullptr);
        int well = 1;
        while (p.nextToken(&well)) {
        }
        return p.text();
    }
};

TEST_F(TermBuilderTest, ThesaurusMarkerSubstitutesOrDisappears) {
    index_->database().thesaurus = {{"kitty", "cat or puss"}};
    EXPECT_EQ(tokens("kitty$ dog"), "2:cat 7:or 2:puss 2:dog");
    EXPECT_EQ(textAfter("kitty$ dog"), "cat or puss dog");
    // Without an entry only the marker goes; without the marker nothing
    // changes.
    EXPECT_EQ(tokens("dog$"), "2:dog");
    EXPECT_EQ(textAfter("dog$ x"), "dog x");
    EXPECT_EQ(tokens("kitty"), "2:kitty");
}

TEST_F(TermBuilderTest, SubstitutionsThatFeedThemselvesEnd) {
    // Each substitution brings the marker back: the region and count limits
    // end it.
    index_->database().thesaurus = {{"loop", "loop$ loop$"}};
    int32_t code = 0;
    std::string t = tokens("loop$", nullptr, &code);
    EXPECT_NE(t.find("2:loop"), std::string::npos);
    EXPECT_LE(textAfter("loop$").size(), 2u * 1000u + 10u);
}

TEST_F(TermBuilderTest, HistoryReferencesBecomeTheirQueries) {
    index_->database().history = {"cat or dog"};
    EXPECT_EQ(tokens("#1 and fish"), "256:( 2:cat 7:or 2:dog 22:) 6:and 2:fish");
    EXPECT_EQ(textAfter("#1 and fish"), "(cat or dog) and fish");
    // A missing entry disappears from the query.
    EXPECT_EQ(tokens("#7 fish"), "2:fish");
}

TEST_F(TermBuilderTest, SavedResultsAreReadOnlyFromPlainNamesInTheDatabaseFolder) {
    TroubleRecorder rec(VekGetErrorContext());
    rec.activate(VekGetErrorContext());
    for (const char* q : {"#(../secret) fish", "#(/etc/passwd) fish", "#(sub/x) fish", "#(ftp:x) fish"}) {
        rec.codes.clear();
        EXPECT_EQ(tokens(q), "2:fish") << q;
        ASSERT_EQ(rec.codes.size(), 1u) << q;
        EXPECT_EQ(rec.codes[0], kQelQueryRefusedPath) << q;
    }
    rec.codes.clear();
    EXPECT_EQ(tokens("#(absent) fish"), "2:fish");
    ASSERT_EQ(rec.codes.size(), 1u);
    EXPECT_EQ(rec.codes[0], kQelSavedResultMissing);
    rec.deactivate();
}

TEST_F(TermBuilderTest, ASavedResultIsReusedOnlyOnTheCopyItWasMadeOn) {
    QelHitTable* t = nullptr;
    {
        QelDefaultColumns cols;
        defaultResultColumns(cols, 1, nullptr);  // by score: not in document order
        t = index_->driver().runQuery("cat or dog", cols.spec);
        ASSERT_NE(t, nullptr);
    }
    VekAbsBinaryFile* f = nullptr;
    ASSERT_EQ(VekBinaryFileCreate((dir_.path() + "/saved").c_str(), f, 0), nullptr);
    ASSERT_EQ(t->saveHitTable(f, nullptr), nullptr);
    // Its rows are in document order and it was made on this copy of the
    // database: its hits are reused, and the query text shows its query.
    EXPECT_EQ(tokens("#(saved) fish"), "42:) 2:fish");
    EXPECT_EQ(textAfter("#(saved) fish"), "(cat or dog) fish");
    // Made on another copy (another creation time): its query is parsed in
    // its place.
    index_->database().created = 12345;
    EXPECT_EQ(tokens("#(saved) fish"), "256:( 2:cat 7:or 2:dog 22:) 2:fish");
}

TEST_F(TermBuilderTest, DepthAndLengthLimitsAreNumberedErrors) {
    int32_t code = 0;
    std::string deep(100, '(');
    EXPECT_EQ(index_->search(deep + "cat", &code), std::vector<int32_t>{-1});
    EXPECT_EQ(code, kQelQueryTooDeep);
    std::string many;
    for (int i = 0; i < 3000; ++i) many += "w" + std::to_string(i % 10) + " ";
    EXPECT_EQ(index_->search(many, &code), std::vector<int32_t>{-1});
    EXPECT_EQ(code, kQelQueryTooLong);
    // Within the limits the same shapes are plain queries.
    EXPECT_EQ(index_->search(std::string(60, '(') + "cat", &code), std::vector<int32_t>{});
    EXPECT_EQ(code, 0);
}

}  // namespace
