// Fuzzy word lists through the C calls, over real databases indexed in a
// scratch directory: words a little misspelt find the indexed ones, steps
// and maxima bound what is found, the seek origins, the word's scan and the
// exact-prefix marker, the environment's first open member, long terms in
// the client's record, and handles that are null, closed or whose database
// was closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "search_support.h"

namespace {

using searchtest::SearchTest;

static_assert(sizeof(sFUZZYWORDtag) == 84 && offsetof(sFUZZYWORDtag, similarity) == 80, "fuzzy word record");

using Found = std::vector<std::pair<std::string, int32_t>>;

class FuzzyListTest : public SearchTest {
protected:
    void TearDown() override {
        for (QelFuzzyWordList* l : open_) sCloseFuzzyListDB(l);
        SearchTest::TearDown();
    }
    QelFuzzyWordList* find(iDB* db, const char* word, long step = 0, long maximum = 0) {
        QelFuzzyWordList* l = sFindFuzzyWordsDB(db, word, step, maximum);
        if (l) open_.push_back(l);
        return l;
    }
    void closed(QelFuzzyWordList* l) { open_.erase(std::remove(open_.begin(), open_.end(), l), open_.end()); }
    Found rest(QelFuzzyWordList* l) {
        Found out;
        sFUZZYWORDtag r;
        while (sGetFuzzyListDB(l, &r) == 1 && out.size() < 1000) out.emplace_back(r.term, r.similarity);
        return out;
    }
    std::vector<QelFuzzyWordList*> open_;
};

const std::vector<std::string> kWords = {
    "An elephant climbed the mountain.\n",
    "The keyboard of the elephants; a mouse.\n",
    "Cats scat with a cat and a cart near the coat.\n",
};

TEST_F(FuzzyListTest, AWordOneEditAwayFindsTheIndexedOne) {
    iDB* db = createWith("w", kWords);
    ASSERT_NE(db, nullptr);
    // A letter left out, one put in, one changed, and the word itself in
    // capitals: each finds its term, the exact one at 100.
    const struct {
        const char* word;
        const char* term;
    } cases[] = {
        {"elephnt", "elephant"}, {"elephaant", "elephant"}, {"mountaln", "mountain"}, {"keybord", "keyboard"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        QelFuzzyWordList* l = find(db, c.word);
        ASSERT_NE(l, nullptr);
        bool seen = false;
        for (const auto& [term, similarity] : rest(l)) {
            if (term != c.term) continue;
            seen = true;
            EXPECT_GE(similarity, 70);
            EXPECT_LT(similarity, 100);
        }
        EXPECT_TRUE(seen);
    }
    QelFuzzyWordList* l = find(db, "ELEPHANT");
    ASSERT_NE(l, nullptr);
    const Found found = rest(l);
    EXPECT_EQ(found, (Found{{"elephant", 100}, {"elephants", 95}}));
    long n = -1;
    EXPECT_EQ(sNumFuzzyListDB(l, &n), 1);
    EXPECT_EQ(n, 2);
    // Nothing alike, or an exact beginning after every term: an empty,
    // complete list, and nothing to report.
    const size_t before = sent().warn.size() + sent().internal.size();
    for (const char* word : {"qqqqqq", "zz~zzz"}) {
        SCOPED_TRACE(word);
        l = find(db, word);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(rest(l), Found{});
        EXPECT_EQ(sNumFuzzyListDB(l, &n), 1);
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(sent().warn.size() + sent().internal.size(), before);
}

TEST_F(FuzzyListTest, StepsAndMaximaBoundWhatIsFound) {
    iDB* db = createWith("w", kWords);
    ASSERT_NE(db, nullptr);
    // cat 100, cats 83, scat 83 (cart and coat score 50).
    const Found all = {{"cat", 100}, {"cats", 83}, {"scat", 83}};
    QelFuzzyWordList* l = find(db, "cat", 2, 0);
    ASSERT_NE(l, nullptr);
    long n = -1;
    EXPECT_EQ(sNumFuzzyListDB(l, &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(rest(l), all);
    EXPECT_EQ(sNumFuzzyListDB(l, &n), 1);
    EXPECT_EQ(n, 3);
    // A maximum stops the list and makes it complete.
    l = find(db, "cat", 0, 2);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(sNumFuzzyListDB(l, &n), 1);
    EXPECT_EQ(rest(l), (Found{all[0], all[1]}));
    // The marker keeps the characters before it exact.
    l = find(db, "sc~at", 1, 0);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(rest(l), (Found{{"scat", 100}}));
    // Only the first word counts; a word without one finds nothing.
    l = find(db, "cat elephant");
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(rest(l), all);
    const size_t before = sent().warn.size();
    EXPECT_EQ(find(db, " ;, "), nullptr);
    EXPECT_EQ(find(db, ""), nullptr);
    EXPECT_EQ(find(db, nullptr), nullptr);
    EXPECT_EQ(sent().warn.size(), before);
    // A step or maximum beyond 32 bits is refused.
    EXPECT_EQ(find(db, "cat", 1L << 40, 0), nullptr);
    EXPECT_EQ(find(db, "cat", 0, -(1L << 40)), nullptr);
    EXPECT_EQ(sent().warn.size(), before + 2);
}

TEST_F(FuzzyListTest, SeeksFromEachOrigin) {
    iDB* db = createWith("w", kWords);
    ASSERT_NE(db, nullptr);
    QelFuzzyWordList* l = find(db, "cat", 1, 0);
    ASSERT_NE(l, nullptr);
    sFUZZYWORDtag r;
    // origin, offset, new position (-1 refused: the position stays), term at it
    const struct {
        long origin, offset, position;
        const char* term;
    } cases[] = {
        {0, 2, 2, "scat"}, {0, 0, 0, "cat"},   {1, 1, 2, "scat"}, {2, -1, 2, "scat"},
        {2, -3, 0, "cat"}, {2, 0, -1, nullptr}, {0, 3, -1, nullptr}, {0, -1, -1, nullptr}, {5, 0, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin << "," << c.offset);
        ASSERT_EQ(sSeekFuzzyListDB(l, 0, 1), 1);  // each case from position 1
        sent().clear();
        EXPECT_EQ(sSeekFuzzyListDB(l, c.origin, c.offset), c.position);
        if (c.position < 0) {
            EXPECT_EQ(sGetFuzzyListDB(l, &r), 1);  // the position stayed at 1
            EXPECT_STREQ(r.term, "cats");
        } else {
            ASSERT_EQ(sGetFuzzyListDB(l, &r), 1);
            EXPECT_STREQ(r.term, c.term);
        }
    }
    sent().clear();
    EXPECT_EQ(sSeekFuzzyListDB(l, 0, 7), -1);
    EXPECT_TRUE(sent().warned("outside the list"));
}

TEST_F(FuzzyListTest, TheEnvironmentUsesItsFirstOpenMember) {
    iDB* a = createWith("a", {"catalogue\n"});
    iDB* b = createWith("b", {"catalog\n"});
    ASSERT_TRUE(a && b);
    QelFuzzyWordList* l = find(virtualDb(), "catalogu");
    ASSERT_NE(l, nullptr);
    Found found = rest(l);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "catalogue");
    ASSERT_EQ(sCloseDB(a), 1);
    l = find(virtualDb(), "catalogu");
    ASSERT_NE(l, nullptr);
    found = rest(l);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "catalog");
    EXPECT_EQ(find(a, "catalogu"), nullptr);
}

TEST_F(FuzzyListTest, LongTermsComeCutAndTerminatedWithinTheRecord) {
    const std::string longWord(120, 'q');
    iDB* db = createWith("long", {longWord + "\n"});
    ASSERT_NE(db, nullptr);
    QelFuzzyWordList* l = find(db, std::string(118, 'q').c_str());
    ASSERT_NE(l, nullptr);
    unsigned char space[sizeof(sFUZZYWORDtag) + 16];
    std::memset(space, 0xA5, sizeof space);
    auto* r = reinterpret_cast<sFUZZYWORDtag*>(space);
    ASSERT_EQ(sGetFuzzyListDB(l, r), 1);
    EXPECT_EQ(std::string(r->term), std::string(79, 'q'));
    EXPECT_GT(r->similarity, 90);
    for (size_t i = sizeof(sFUZZYWORDtag); i < sizeof space; ++i) EXPECT_EQ(space[i], 0xA5);
    EXPECT_EQ(sGetFuzzyListDB(l, nullptr), 0);
}

TEST_F(FuzzyListTest, HandlesThatAreNotLiveAreRefused) {
    iDB* db = createWith("w", kWords);
    ASSERT_NE(db, nullptr);
    QelFuzzyWordList* l = find(db, "cat");
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(sCloseFuzzyListDB(l), 1);
    closed(l);
    int notAList = 0;
    QelFuzzyWordList* bad[] = {nullptr, l, reinterpret_cast<QelFuzzyWordList*>(&notAList)};
    sFUZZYWORDtag r;
    for (QelFuzzyWordList* h : bad) {
        sent().clear();
        long n = 7;
        EXPECT_EQ(sNumFuzzyListDB(h, &n), -1);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(sSeekFuzzyListDB(h, 0, 0), -1);
        EXPECT_EQ(sGetFuzzyListDB(h, &r), 0);
        EXPECT_TRUE(sent().warned("sGetFuzzyListDB: not a fuzzy word list"));
    }
    // Closing: null is nothing to do; twice, or a foreign pointer, is refused.
    sent().clear();
    EXPECT_EQ(sCloseFuzzyListDB(nullptr), 1);
    EXPECT_TRUE(sent().warn.empty());
    EXPECT_EQ(sCloseFuzzyListDB(l), 0);
    EXPECT_EQ(sCloseFuzzyListDB(bad[2]), 0);
    EXPECT_TRUE(sent().warned("sCloseFuzzyListDB: not a fuzzy word list"));
}

TEST_F(FuzzyListTest, AListWhoseDatabaseClosedAnswersOnlyItsClose) {
    iDB* db = createWith("w", kWords);
    ASSERT_NE(db, nullptr);
    QelFuzzyWordList* l = find(db, "cat", 1, 0);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(sCloseDB(db), 1);
    sDBSTATUStag st;
    ASSERT_EQ(sOpenDB(env, "w", nullptr, 0, &st), 1);  // open again: the list stays cut loose
    sent().clear();
    long n = 7;
    sFUZZYWORDtag r;
    EXPECT_EQ(sNumFuzzyListDB(l, &n), -1);
    EXPECT_EQ(sSeekFuzzyListDB(l, 0, 0), -1);
    EXPECT_EQ(sGetFuzzyListDB(l, &r), 0);
    EXPECT_TRUE(sent().warned("sGetFuzzyListDB: the fuzzy word list's database has been closed"));
    EXPECT_EQ(sCloseFuzzyListDB(l), 1);
    closed(l);
}

}  // namespace
