// The query language's tokens: keywords from the installation's system
// strings, joining characters, field names, phrases, numbers, markers,
// wildcards and fuzzy terms, references and the parser's limits.
#include <gtest/gtest.h>

#include "engine/query/operatortable.h"
#include "engine/query/queryparser.h"
#include "query_support.h"
#include "support/scratch_dir.h"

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
