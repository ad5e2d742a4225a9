// The documents whose field holds a list of terms as a phrase, found without
// a query text: order and adjacency, the field, terms the dictionary lacks,
// characters a query would read as syntax, and the caller's judgement of
// each document against the most it asks for.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/fieldphrase.h"
#include "query_support.h"
#include "support/scratch_dir.h"

namespace {

using namespace querytest;
using Docs = std::vector<long>;

// Fields: 1 KEY, 2 BODY. Stop word: "the" (a position, not indexed).
const std::vector<Document>& fixture() {
    static const std::vector<Document> docs = {
        {1, {{1, "red fish"}, {2, "blue fish"}}},
        {2, {{1, "fish red"}, {2, "red fish"}}},
        {3, {{1, "red the fish"}, {2, "x"}}},
        {4, {{1, "red big fish"}, {2, "x"}}},
        {5, {{1, "a red fish swims"}, {2, "x"}}},
        {6, {{1, "blue"}, {2, "x"}}},
    };
    return docs;
}

class FieldPhraseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startSettings(QEL_TEST_LIBDIR));
        index_ = std::make_unique<QueryIndex>(dir_.path(), QEL_TEST_LIBDIR, std::vector<std::string>{"KEY", "BODY"},
                                              "the\n");
        ASSERT_TRUE(index_->ready()) << index_->error_text();
        ASSERT_EQ(index_->index(fixture()), nullptr);
    }
    Docs find(long field, const std::vector<std::string>& terms, long most = 100,
              const std::function<bool(long)>& keep = [](long) { return true; }) {
        QelSearchDatabase sd;
        sd.invertedFile = index_->invertedFile();
        sd.fieldCount = 2;
        sd.documentCount = static_cast<int32_t>(fixture().size());
        Docs docs{-1};
        VekMsg* m = qelFieldPhraseDocuments(sd, field, terms, most, keep, docs);
        EXPECT_EQ(m, nullptr) << (m ? m->text().c_str() : "");
        return docs;
    }

    ScratchDir dir_;
    std::unique_ptr<QueryIndex> index_;
};

TEST_F(FieldPhraseTest, TermsNextToEachOtherInOrderInTheField) {
    struct Case {
        long field;
        std::vector<std::string> terms;
        Docs expected;
    } cases[] = {
        {1, {"red", "fish"}, {1, 5}},  // 3: the stop word between keeps its position
        {1, {"fish", "red"}, {2}},
        {2, {"red", "fish"}, {2}},
        {1, {"fish"}, {1, 2, 3, 4, 5}},
        {1, {"red", "fish", "swims"}, {5}},
        {1, {"blue"}, {6}},
        {2, {"blue", "fish"}, {1}},
        {1, {"red", "whale"}, {}},   // a term the dictionary lacks
        {1, {"whale"}, {}},
        {3, {"red"}, {}},            // a field no document has
        {1, {"\"red", "fish\""}, {}},  // quotes are characters of the terms
        {0, {"red"}, {}},
        {1, {}, {}},
    };
    for (const Case& c : cases) {
        std::string what = std::to_string(c.field) + ":";
        for (const std::string& t : c.terms) what += " " + t;
        EXPECT_EQ(find(c.field, c.terms), c.expected) << what;
    }
}

TEST_F(FieldPhraseTest, OnlyKeptDocumentsCountTowardsTheMost) {
    // The documents come in the plan's hit order, not by number; the most
    // asked for ends the walk once that many were kept.
    Docs asked;
    const Docs all = find(1, {"fish"});
    const long refused = all.empty() ? 0 : all.back();
    auto keep = [&](long d) {
        asked.push_back(d);
        return d != refused;
    };
    const Docs two = find(1, {"fish"}, 2, keep);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_TRUE(std::is_sorted(two.begin(), two.end()));
    EXPECT_EQ(std::count(two.begin(), two.end(), refused), 0);
    Docs sortedAsked = asked;
    std::sort(sortedAsked.begin(), sortedAsked.end());
    EXPECT_EQ(std::adjacent_find(sortedAsked.begin(), sortedAsked.end()), sortedAsked.end());  // each once
    EXPECT_EQ(asked.size(), 2u + static_cast<size_t>(std::count(asked.begin(), asked.end(), refused)));
    for (long d : asked) EXPECT_TRUE(std::binary_search(all.begin(), all.end(), d)) << d;

    const Docs one = find(1, {"fish"}, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), one[0]));
    EXPECT_EQ(find(1, {"fish"}, 0), (Docs{}));
    EXPECT_EQ(find(1, {"fish"}, 100, [](long) { return false; }), (Docs{}));
}

}  // namespace
