// Queries over a small indexed database, each with the documents worked out
// by hand from the fixture below; the plan structure of precedence and
// implicit operators; stop words; failures that leave the previous result;
// and the run's batches, row limit and interrupt.
#include <gtest/gtest.h>

#include "engine/hittable.h"
#include "engine/query/planbuilder.h"
#include "engine/queryexecution.h"
#include "engine/plannodes.h"
#include "engine/planstate.h"
#include "engine/postingsnodes.h"
#include "query_support.h"
#include "support/scratch_dir.h"
#include "support/system_strings_override.h"
#include "support/trouble_recorder.h"

namespace {

using namespace querytest;
using Docs = std::vector<int32_t>;

// Fields: 1 TITLE, 2 BODY, 3 YEAR (numeric); the group "text" is TITLE and
// BODY. Stop words: "the" and "of" (counted as positions, not indexed).
const std::vector<Document>& fixture() {
    static const std::vector<Document> docs = {
        {1, {{1, "cat dog"}, {2, "red fish swims"}, {3, "1990"}}},
        {2, {{1, "dog cat"}, {2, "blue fish"}, {3, "1989"}}},
        {3, {{1, "fish"}, {2, "cat and dog play"}, {3, "1991"}}},
        {4, {{1, "bird"}, {2, "the cat of the house"}, {3, "2000"}}},
        {5, {{1, "apple"}, {2, "e-mail about 7 cats"}, {3, "1985"}}},
        {6, {{1, "and or"}, {2, "or and"}, {3, "1990"}}},
        {7, {{1, "cat"}, {2, "cat a b dog"}, {3, "1995"}}},
        {8, {{1, "mouse"}, {2, "cat a b c dog"}, {3, "1970"}}},
        {9, {{1, "fish and chips"}, {2, "007 agent"}, {3, "2010"}}},
    };
    return docs;
}

class QuerySearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startSettings(QEL_TEST_LIBDIR));
        index_ = make(dir_, fixture());
    }
    std::unique_ptr<QueryIndex> make(ScratchDir& dir, const std::vector<Document>& docs) {
        auto ix = std::make_unique<QueryIndex>(dir.path(), QEL_TEST_LIBDIR,
                                               std::vector<std::string>{"TITLE", "BODY", "YEAR"}, "the\nof\n");
        EXPECT_TRUE(ix->ready()) << ix->error_text();
        ix->database().groups.push_back({"text", {1, 2}});
        ix->setNumericField(3);
        EXPECT_EQ(ix->index(docs), nullptr);
        return ix;
    }
    // The rewritten plan of a query in query syntax ("" without a plan).
    std::string plan(const std::string& query, int* wellFormed = nullptr) {
        QelQueryDriver& d = index_->driver();
        VekMsg* status = nullptr;
        int well = 1;
        std::unique_ptr<QelObjectHolder> h(buildSearchPlan(query, nullptr, d.searchContext(), index_->database(),
                                                           *d.operatorTable(), &well, &status, -1));
        if (wellFormed) *wellFormed = well;
        EXPECT_EQ(status, nullptr) << query << ": " << (status ? status->text().c_str() : "");
        if (!h || !h->node()) return "";
        VekString text;
        h->node()->describe(text);
        return text.c_str();
    }
    void defaultOperator(int32_t op) {
        ASSERT_EQ(index_->driver().searchContext()->applySearchOptions(nullptr, op), nullptr);
    }

    ScratchDir dir_;
    std::unique_ptr<QueryIndex> index_;
};

TEST_F(QuerySearchTest, QueriesFindTheDocumentsWorkedOutByHand) {
    struct Case {
        const char* query;
        Docs docs;
    } cases[] = {
        {"cat", {8, 7, 4, 3, 2, 1}},
        {"dog", {8, 7, 3, 2, 1}},
        {"cat dog", {8, 7, 3, 2, 1}},
        {"cat and dog", {8, 7, 3, 2, 1}},
        {"CAT AND DOG", {8, 7, 3, 2, 1}},
        {"cat or fish", {9, 8, 7, 4, 3, 2, 1}},
        {"cat dog or fish", {9, 8, 7, 3, 2, 1}},
        {"(cat and dog) or fish", {9, 8, 7, 3, 2, 1}},
        {"cat or dog fish", {8, 7, 4, 3, 2, 1}},
        {"{cat fish}", {9, 8, 7, 4, 3, 2, 1}},
        {"cat (dog or fish)", {8, 7, 3, 2, 1}},
        {"apple or bird or mouse", {8, 5, 4}},
        {"a b c", {8}},
        {"red fish", {1}},
        {"cats", {5}},
        // Proximity: adj is ordered distance 1, near either order, w/n
        // ordered within n, same the same paragraph of one field.
        {"cat adj dog", {1}},
        {"dog adj cat", {2}},
        {"cat near dog", {2, 1}},
        {"cat near/1 dog", {2, 1}},
        {"cat w/3 dog", {7, 3, 1}},
        {"cat w/4 dog", {8, 7, 3, 1}},
        {"a adj b", {8, 7}},
        {"b adj a", {}},
        {"cat same dog", {8, 7, 3, 2, 1}},
        {"cat near/3 dog and fish", {3, 2, 1}},
        // Phrases: words in order; keywords inside are words.
        {"\"cat dog\"", {1}},
        {"\"dog cat\"", {2}},
        {"\"and or\"", {6}},
        {"\"cat\"", {8, 7, 4, 3, 2, 1}},
        // Joining characters.
        {"e-mail", {5}},
        {"- cat -", {8, 7, 4, 3, 2, 1}},
        {"mail-e", {}},
        // Numbers: 7 and 007 are one term.
        {"7", {9, 5}},
        {"007", {9, 5}},
        // Fields.
        {"cat @ title", {7, 2, 1}},
        {"cat @ body", {8, 7, 4, 3}},
        {"cat @ text", {8, 7, 4, 3, 2, 1}},
        {"cat @ all", {8, 7, 4, 3, 2, 1}},
        {"cat @ title,body", {8, 7, 4, 3, 2, 1}},
        {"(cat or fish) @ title", {9, 7, 3, 2, 1}},
        {"cat or fish : title", {9, 7, 3, 2, 1}},
        {"cat or fish @ title", {9, 8, 7, 4, 3, 2, 1}},
        {"title", {}},
        {"year = 1990", {6, 1}},
        {"1990 = year", {6, 1}},
        {"year = 1990 @ title", {6, 1}},
        {">= 1990", {6, 1}},
        {"= 1990", {6, 1}},
        // Unbalanced brackets, markers, stop words, absent terms.
        {")cat(", {8, 7, 4, 3, 2, 1}},
        {"(cat", {8, 7, 4, 3, 2, 1}},
        {"cat!", {8, 7, 4, 3, 2, 1}},
        {"cat+", {8, 7, 4, 3, 2, 1}},
        {"the cat", {8, 7, 4, 3, 2, 1}},
        {"the", {}},
        {"the of the", {}},
        {"zebra", {}},
        {"cat zebra", {}},
        {"cat or zebra", {8, 7, 4, 3, 2, 1}},
        {"()", {}},
        {"and", {}},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(index_->search(c.query, &code), c.docs) << c.query << " (code " << code << ")";
    }
}

// Exclusion, every document, patterns, fuzzy terms and field ranges.
TEST_F(QuerySearchTest, ConstructsOfNodesBuiltElsewhere) {
    struct Case {
        const char* query;
        Docs docs;
    } cases[] = {
        {"cat not dog", {4}},
        {"not dog", {9, 6, 5, 4}},
        {"cat and not dog", {4}},
        {"cat not (not dog)", {8, 7, 3, 2, 1}},
        // A hit of cat goes when dog is in the same field and paragraph: in
        // 1, 2, 3 and 8 every cat has a dog beside it; 7 keeps the cat of
        // its title, 4 has no dog.
        {"cat notsame dog", {7, 4}},
        {"*", {9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {"ca*", {8, 7, 5, 4, 3, 2, 1}},
        {"c?t", {8, 7, 4, 3, 2, 1}},
        // dog has 6 of the 9 letters, pairs and triples of "dogs" (67%),
        // below the default similarity of 70.
        {"~dogs", {}},
        {"~dog", {8, 7, 3, 2, 1}},
        {"year >= 1990", {9, 7, 6, 4, 3, 1}},
        {"1990 <= year", {9, 7, 6, 4, 3, 1}},
        {"year > 1989", {9, 7, 6, 4, 3, 1}},
        {"year < 1986", {8, 5}},
        {"1985 <= year <= 1989", {5, 2}},
        {"year != 1990", {9, 8, 7, 5, 4, 3, 2}},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(index_->search(c.query, &code), c.docs) << c.query << " (code " << code << ")";
    }
}

// Exclusion with the documents {9, 7, 5} holding a and {7} b: each
// remaining document once; an absent right operand leaves the left one, an
// absent left one leaves nothing.
TEST_F(QuerySearchTest, ExclusionKeepsEachRemainingDocumentOnce) {
    ScratchDir dir;
    std::vector<Document> docs = {{5, {{2, "a a"}}}, {7, {{2, "a b"}}}, {9, {{1, "a"}, {2, "a"}}}};
    auto ix = make(dir, docs);
    struct Case {
        const char* query;
        Docs docs;
    } cases[] = {
        {"a not b", {9, 5}},
        {"not b", {9, 5}},
        {"a not zebra", {9, 7, 5}},
        {"zebra not a", {}},
        {"a notsame b", {9, 5}},  // in 7 b shares the field and paragraph
        {"b notsame a", {}},
        {"not a", {}},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(ix->search(c.query, &code), c.docs) << c.query << " (code " << code << ")";
    }
}

// Patterns walk the dictionary: a prefix only its range, a leading
// wildcard all of it; a fuzzy term finds the similar words.
TEST_F(QuerySearchTest, PatternsAndFuzzyTermsExpandOverTheDictionary) {
    struct Case {
        const char* query;
        Docs docs;
    } cases[] = {
        {"fi*", {9, 3, 2, 1}},
        {"*sh", {9, 3, 2, 1}},
        {"*at*", {8, 7, 5, 4, 3, 2, 1}},
        {"*og", {8, 7, 3, 2, 1}},
        {"c*s", {9, 5}},  // cats and chips
        {"zz*", {}},
        {"ca* @ title", {7, 2, 1}},
        {"~cat", {8, 7, 5, 4, 3, 2, 1}},  // cat and cats
        {"~zebra", {}},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(index_->search(c.query, &code), c.docs) << c.query << " (code " << code << ")";
    }
}

// A field comparison gives the same documents whether the field has a
// numeric postings list or only its words in the dictionary.
TEST_F(QuerySearchTest, FieldRangesAgreeOnNumericAndTextFields) {
    ScratchDir dir;
    auto text = std::make_unique<QueryIndex>(dir.path(), QEL_TEST_LIBDIR,
                                             std::vector<std::string>{"TITLE", "BODY", "YEAR"}, "the\nof\n");
    ASSERT_TRUE(text->ready()) << text->error_text();
    ASSERT_EQ(text->index(fixture()), nullptr);
    struct Case {
        const char* query;
        Docs docs;
    } cases[] = {
        {"year >= 1990", {9, 7, 6, 4, 3, 1}},
        {"1990 <= year", {9, 7, 6, 4, 3, 1}},
        {"year > 1989", {9, 7, 6, 4, 3, 1}},
        {"year <= 1989", {8, 5, 2}},
        {"1989 < year < 1995", {6, 3, 1}},
        {"year > 2010", {}},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(index_->search(c.query, &code), c.docs) << "numeric: " << c.query << " (code " << code << ")";
        EXPECT_EQ(text->search(c.query, &code), c.docs) << "text: " << c.query << " (code " << code << ")";
    }
}

// What the query language leaves out or reads as words it tells the client
// as a warning, and the search runs on; a number that does not fit an
// operator refuses the query. An operator without operands is left out, so
// "cat not" finds what "cat" finds (a "not" with no operand used to empty
// the whole query).
TEST_F(QuerySearchTest, PartsLeftOutOfAQueryAreWarnedAbout) {
    const Docs cat = {8, 7, 4, 3, 2, 1};
    struct Case {
        const char* query;
        Docs docs;
        std::vector<int32_t> codes;  // reported, in order
    } cases[] = {
        // An operator that takes a number searches its text as a word.
        {"cat w/ dog", {}, {0x5e710}},
        {"cat near/ dog", {}, {0x5e710}},
        {"cat same/ dog", {}, {0x5e710}},
        {"cat atleast", {}, {0x5e710}},
        {"cat w/ dog w/ fish", {}, {0x5e710}},  // told once
        // Operators without operands.
        {"cat and", cat, {0x5e714}},
        {"and cat", cat, {0x5e714}},
        {"cat not", cat, {0x5e714}},
        {"cat notsame", cat, {0x5e714}},
        {"cat near", cat, {0x5e714}},
        {"(cat or) and dog", {8, 7, 3, 2, 1}, {0x5e714}},
        {"and", {}, {0x5e714}},
        {"not", {}, {0x5e714}},
        // Restrictions without a field, comparisons without one.
        {"cat : nofield", {}, {0x5e712}},
        {"cat @ nofield", {}, {0x5e712}},
        {"cat @", cat, {0x5e713}},
        {"cat : (dog)", {8, 7, 3, 2, 1}, {0x5e713}},
        {"= 1990", {6, 1}, {0x5e715}},
        {"cat <=", cat, {0x5e715}},
        {"=", {}, {0x5e716}},
        // Nothing to tell.
        {"cat w/3 dog", {7, 3, 1}, {}},
        {"cat w/2147483647 dog", {8, 7, 3, 1}, {}},
        {"year >= 1990", {9, 7, 6, 4, 3, 1}, {}},
        {"cat @ title", {7, 2, 1}, {}},
        {"cat not dog", {4}, {}},
        // Refused: the number does not fit 32 bits.
        {"cat w/2147483648 dog", {-1}, {}},
        {"cat near/99999999999999999999 dog", {-1}, {}},
        {"like 4294967297", {-1}, {}},
        {"atleast 2147483648 cat", {-1}, {}},
    };
    for (const Case& c : cases) {
        TroubleRecorder rec(VekGetErrorContext());
        rec.activate(VekGetErrorContext());
        int32_t code = 0;
        const Docs docs = index_->search(c.query, &code);
        rec.deactivate();
        EXPECT_EQ(docs, c.docs) << c.query;
        EXPECT_EQ(rec.codes, c.codes) << c.query;
        if (c.docs == Docs{-1}) {
            EXPECT_EQ(code, 0x5e711) << c.query;
        }
    }
}

TEST_F(QuerySearchTest, DocumentTermOperatorsNeedADocumentReader) {
    // This index has no reader of stored documents: the operators parse and
    // are refused as not available.
    for (const char* q : {"cat ++", "(cat or dog) ++", "like 3", "cat or like 3"}) {
        int32_t code = 0;
        EXPECT_EQ(index_->search(q, &code), Docs{-1}) << q;
        EXPECT_EQ(code, 0x5e702) << q;
    }
}

TEST_F(QuerySearchTest, PrecedenceAndImplicitOperators) {
    EXPECT_EQ(plan("cat dog or fish"), plan("(cat and dog) or fish"));
    EXPECT_EQ(plan("cat and dog near fish"), plan("cat and (dog near fish)"));
    EXPECT_EQ(plan("cat or fish : title"), plan("(cat or fish) @ title"));
    defaultOperator(1);
    EXPECT_EQ(plan("red fish and cat"), plan("red or (fish and cat)"));
    EXPECT_EQ(index_->search("red fish and cat"), (Docs{3, 2, 1}));
    defaultOperator(2);
    EXPECT_EQ(index_->search("cat dog"), (Docs{1}));
    defaultOperator(3);
    EXPECT_EQ(index_->search("cat dog"), (Docs{2, 1}));
}

TEST_F(QuerySearchTest, WellFormedFlag) {
    int well = 1;
    plan("cat and dog", &well);
    EXPECT_EQ(well, 1);
    for (const char* q : {")cat(", "(cat", "cat)", "cat!! dog", "()"}) {
        well = 1;
        plan(q, &well);
        EXPECT_EQ(well, 0) << q;
    }
}

TEST_F(QuerySearchTest, AQueryOfStopWordsOnlyGivesAnEmptyResultNotAnError) {
    QelDefaultColumns cols;
    defaultResultColumns(cols, 1, nullptr);
    QelHitTable* t = index_->driver().runQuery("the of", cols.spec);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 0);
}

TEST_F(QuerySearchTest, ARejectedQueryLeavesThePreviousResult) {
    QelDefaultColumns cols;
    defaultResultColumns(cols, 1, nullptr);
    QelQueryDriver& d = index_->driver();
    QelHitTable* first = d.runQuery("cat", cols.spec);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->rowCount(), 6);
    QelObjectHolder* matcher = d.termMatcher();
    EXPECT_NE(matcher, nullptr);
    TroubleRecorder rec(VekGetErrorContext());
    rec.activate(VekGetErrorContext());
    EXPECT_EQ(d.runQuery("cat ++", cols.spec), nullptr);
    rec.deactivate();
    ASSERT_EQ(rec.codes.size(), 1u);
    EXPECT_EQ(rec.codes[0], 0x5e702);
    EXPECT_EQ(d.currentResult(), first);
    EXPECT_EQ(d.termMatcher(), matcher);
    // The table of a successful query carries the query and its order.
    EXPECT_EQ(qelStringOf(first->queryText()), "cat");
    EXPECT_EQ(first->sortedAsPrefix(), 6);
}

TEST_F(QuerySearchTest, ScoresRankAndTheTermMatcherKnowsTheWords) {
    QelDefaultColumns cols;
    defaultResultColumns(cols, 1, nullptr);
    QelHitTable* t = index_->driver().runQuery("cat or fish", cols.spec);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rowCount(), 7);
    const int32_t score = t->columns().positionOf(kQelColScore);
    for (int32_t i = 0; i < t->rowCount(); ++i)
        EXPECT_GT(static_cast<const int32_t*>(t->at(i))[score], 0) << i;
}

// An "or" of 50 words with every ranking setting at the largest number a
// system string gives: the scores of the children, their proximity bonus,
// the list's sum and maximum and the row procedure's scaling all saturate,
// so a document that has every word never scores below one that has a few
// (a wrapped sum would), with either pair of ranking procedures.
TEST(QueryRanking, LargestSettingsAndFiftyWordsDoNotWrapScores) {
    ASSERT_TRUE(startSettings(QEL_TEST_LIBDIR));
    std::vector<std::string> words;
    for (char a = 'a'; a <= 'b'; ++a)
        for (char b = 'a'; b <= 'y'; ++b) words.push_back(std::string("w") + a + b);
    ASSERT_EQ(words.size(), 50u);
    // Three documents of 150 words each: every word three times, adjacent;
    // the first 25 words and filler; the first word and filler.
    auto text = [&](size_t distinct) {
        std::string t;
        for (size_t i = 0; i < 150; ++i) t += (i / 3 < distinct ? words[i / 3] : std::string("filler")) + " ";
        return t;
    };
    std::string query;
    for (const std::string& w : words) query += (query.empty() ? "" : " or ") + w;
    struct Pair {
        QelWeightProcedure weight;
        QelRowProcedure row;
    } pairs[] = {{rankWeightsByMethod, normaliseRowScores}, {rankWeightsFromSettings, scaleRowScores}};
    for (const Pair& pair : pairs) {
        ScratchDir dir;
        QueryIndex index(dir.path(), QEL_TEST_LIBDIR, {"BODY"}, "the\n");
        ASSERT_TRUE(index.ready()) << index.error_text();
        overrideSystemString(80, "2");
        for (long n : {82, 83, 112, 113, 114, 116, 118}) overrideSystemString(n, "2147483647");
        ASSERT_EQ(index.index({{1, {{1, text(50)}}}, {2, {{1, text(25)}}}, {3, {{1, text(1)}}}}), nullptr);
        index.invertedFile()->addToTotal(3 * 150);  // the postings, as an indexer counts them
        index.makeDriver(nullptr, pair.weight, pair.row);
        restoreSystemStrings();
        QelDefaultColumns cols;
        defaultResultColumns(cols, 1, nullptr);
        QelHitTable* t = index.driver().runQuery(query, cols.spec);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->rowCount(), 3);
        const int32_t at = t->columns().positionOf(kQelColDocument);
        const int32_t score = t->columns().positionOf(kQelColScore);
        std::map<int32_t, int32_t> scores;
        for (int32_t i = 0; i < t->rowCount(); ++i) {
            const auto* row = static_cast<const int32_t*>(t->at(i));
            scores[row[at]] = row[score];
        }
        // The parameter pair floors scores at 1; the settings pair may give 0.
        EXPECT_GE(scores[3], pair.row == normaliseRowScores ? 1 : 0);
        EXPECT_GE(scores[2], scores[3]);
        EXPECT_GE(scores[1], scores[2]);
        EXPECT_GT(scores[1], 1);
    }
}

}  // namespace

namespace {

// A plain "not" for the plan builder's wiring: binary, the documents of the
// first operand without those of the second; made unary by
// asPrefixOperator, every document of the fixture without those of its
// operand. One document-level hit per document.
class PlainNot : public QelQueryNode {
public:
    PlainNot(QelSearchContext* ctx, Docs all) : QelQueryNode(ctx), all_(std::move(all)) {}
    ~PlainNot() override {
        for (QelQueryNode* n : operands_) delete n;
    }
    int32_t kind() const override { return unary_ ? 19 : 18; }
    VekMsg* addOperand(QelQueryNode* operand, int32_t) override {
        operands_.push_back(operand);
        return nullptr;
    }
    QelQueryNode* asPrefixOperator() override {
        unary_ = true;
        return this;
    }
    void attach(QelFieldSet* f) override {
        for (QelQueryNode* n : operands_) n->attach(f);
    }
    QelQueryNode* rewrite(VekMsg** status) override {
        for (QelQueryNode*& n : operands_)
            if (n) n = n->rewrite(status);
        return this;
    }
    QelQueryNode* prepare(int32_t* documents, int32_t mode, VekMsg** status) override {
        for (QelQueryNode*& n : operands_)
            if (n) n = n->prepare(documents, mode, status);
        std::set<int32_t> keep;
        if (unary_) {
            keep.insert(all_.begin(), all_.end());
        } else if (!operands_.empty() && operands_[0]) {
            for (int32_t d : drain(operands_[0], status)) keep.insert(d);
        }
        const size_t last = operands_.size() - 1;
        if (operands_.size() > (unary_ ? 0u : 1u) && operands_[last])
            for (int32_t d : drain(operands_[last], status)) keep.erase(d);
        hits_.clear();
        for (auto it = keep.rbegin(); it != keep.rend(); ++it) {
            QelHit h;
            h.document = *it;
            h.score = 1;
            h.field = 1;
            hits_.push_back(h);
        }
        return this;
    }
    const QelHit* nextHits(VekMsg**, int32_t* count, const QelHit* target) override {
        while (target && at_ < hits_.size() && hitPrecedes(hits_[at_], *target)) ++at_;
        *count = static_cast<int32_t>(hits_.size() - at_);
        const QelHit* b = *count ? &hits_[at_] : nullptr;
        at_ = hits_.size();
        return b;
    }

private:
    static Docs drain(QelQueryNode* n, VekMsg** status) {
        Docs out;
        QelHitCursor c(n);
        for (const QelHit* h = c.seek(status, nullptr); h; h = c.next(status))
            if (out.empty() || out.back() != h->document) out.push_back(h->document);
        return out;
    }
    Docs all_;
    std::vector<QelQueryNode*> operands_;
    bool unary_ = false;
    std::vector<QelHit> hits_;
    size_t at_ = 0;
};

class PlainNotFactory : public QelPlanNodeFactory {
public:
    QelQueryNode* notNode(QelSearchContext* ctx, const std::string&, VekMsg**) override {
        return new PlainNot(ctx, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    }
};

TEST_F(QuerySearchTest, NotIsBinaryBetweenOperandsAndUnaryAtTheStartOrAfterAnOperator) {
    PlainNotFactory factory;
    qelSetPlanNodes(&factory);
    struct Case {
        const char* query;
        Docs docs;
    } cases[] = {
        {"cat not dog", {4}},
        {"fish not cat", {9}},
        {"not dog", {9, 6, 5, 4}},
        {"cat and not dog", {4}},
        {"not cat and dog", {}},
        {"not (cat or fish)", {6, 5}},
        {"cat not (dog or house)", {}},
        {"cat or fish not dog", {9, 8, 7, 4, 3, 2, 1}},
    };
    for (const Case& c : cases) {
        int32_t code = 0;
        EXPECT_EQ(index_->search(c.query, &code), c.docs) << c.query << " (code " << code << ")";
    }
    qelSetPlanNodes(nullptr);
}

// Documents {9, 7, 5} hold a and {7} b: "a not b" gives 9 and 5, each once.
TEST_F(QuerySearchTest, NotGivesEachRemainingDocumentOnce) {
    ScratchDir dir;
    std::vector<Document> docs = {{5, {{2, "a a"}}}, {7, {{2, "a b"}}}, {9, {{1, "a"}, {2, "a"}}}};
    auto ix = make(dir, docs);
    PlainNotFactory factory;
    qelSetPlanNodes(&factory);
    EXPECT_EQ(ix->search("a not b"), (Docs{9, 5}));
    qelSetPlanNodes(nullptr);
}

}  // namespace

namespace {

TEST_F(QuerySearchTest, APerDocumentPlanExpandsItsTerms) {
    QelQueryDriver& d = index_->driver();
    QelPlanState plan;
    VekMsg* status = nullptr;
    QelQueryNode* root = buildDocHitsPlan("cat adj dog or fish", d.searchContext(), index_->database(),
                                          *d.operatorTable(), nullptr, false, &plan, &status);
    EXPECT_EQ(status, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(plan.streamCount(), 3);
    delete root;
    // A query of stop words only searches them in mode 2.
    root = buildDocHitsPlan("the", d.searchContext(), index_->database(), *d.operatorTable(), nullptr, true, &plan,
                            &status);
    EXPECT_EQ(status, nullptr);
    ASSERT_NE(root, nullptr);
    delete root;
}

}  // namespace
