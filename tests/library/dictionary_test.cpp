// Dictionary browsing over real databases indexed in a scratch directory:
// a walk checked against counts made from the fixture's own words, seeks by
// position and by term with the position after each, both ends, an empty
// database, long terms, and the merged dictionary of the environment over
// members that share terms (walks, seeks near and far, finds).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/invertedfile.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/dictionary.h"
#include "search_support.h"

namespace {

using searchtest::SearchTest;

static_assert(sizeof(sDICTENTRYtag) == 84 && offsetof(sDICTENTRYtag, count) == 80, "dictionary entry");

struct Entry {
    iDB* db;
    std::string term;
    int32_t count;
    bool operator==(const Entry& o) const { return db == o.db && term == o.term && count == o.count; }
};

void PrintTo(const Entry& e, std::ostream* os) { *os << "{" << e.term << "," << e.count << "}"; }

class DictionaryTest : public SearchTest {
protected:
    // Every entry sGetDictDB hands out from the cursor on.
    std::vector<Entry> walk(iDB* db) {
        std::vector<Entry> out;
        sDICTENTRYtag e;
        for (iDB* from; (from = sGetDictDB(db, &e)) != nullptr && out.size() < 100000;)
            out.push_back({from, std::string(e.term, strnlen(e.term, sizeof e.term)), e.count});
        return out;
    }
    Entry next(iDB* db) {
        sDICTENTRYtag e;
        std::memset(&e, 0, sizeof e);
        iDB* from = sGetDictDB(db, &e);
        return {from, from ? std::string(e.term) : std::string(), from ? e.count : 0};
    }
    size_t reports() const {
        return Sent::now().internal.size() + Sent::now().warn.size() + Sent::now().info.size();
    }
    using Sent = searchtest::Sent;
};

// The fixture's words as the database's language system scans them for the
// index (canonized, stop words out, numbers zero-filled as the index keeps
// them), counted: an account of the dictionary made apart from it.
std::map<std::string, int32_t> countWords(iDB* db, const std::vector<std::string>& texts) {
    std::map<std::string, int32_t> counts;
    QelLanguageSystem* ls = db->languageSystem();
    for (const std::string& t : texts) {
        QelTextBuffer text(reinterpret_cast<const unsigned char*>(t.data()), static_cast<long>(t.size()),
                           static_cast<long>(t.size()));
        text.atPos(0);
        VekMsg* m = nullptr;
        QelTokenList tokens(m, 25);
        EXPECT_EQ(m, nullptr);
        EXPECT_EQ(ls->scanTokens(text, tokens, 0, 0, 0, 0, 1), nullptr);
        for (long i = 0; i < tokens.length(); ++i) {
            std::string word(reinterpret_cast<const char*>(tokens[i].data()), static_cast<size_t>(tokens[i].length()));
            if (tokens[i].isNumber()) word.insert(0, 10 - word.size(), '0');
            ++counts[word];
        }
    }
    return counts;
}

const std::vector<std::string> kAnimals = {
    "The cat sat on the mat.\nA Dog barked at the cat.\n",
    "Zebra and zebra, dog and cat: 42 animals.\n",
    "Mice run; the CAT chases 7 mice and 42 ants.\n",
};

TEST_F(DictionaryTest, WalkGivesEveryTermOnceInOrderWithItsCount) {
    iDB* db = createWith("animals", kAnimals);
    ASSERT_NE(db, nullptr);
    const std::map<std::string, int32_t> expected = countWords(db, kAnimals);
    ASSERT_GT(expected.size(), 10u);
    EXPECT_EQ(sNumDictDB(db), static_cast<long>(expected.size()));
    ASSERT_EQ(sSeekDictDB(db, 0, 0), 1);
    const std::vector<Entry> all = walk(db);
    std::map<std::string, int32_t> seen;
    for (const Entry& e : all) {
        EXPECT_EQ(e.db, db);
        EXPECT_TRUE(seen.emplace(e.term, e.count).second) << "twice: " << e.term;
    }
    EXPECT_EQ(seen, expected);
    // In the dictionary's own order.
    QelLanguageSystem* ls = db->languageSystem();
    for (size_t i = 1; i < all.size(); ++i) {
        QelBuffer a(256), b(256);
        ASSERT_EQ(ls->toSortable(QelTextBuffer(reinterpret_cast<const unsigned char*>(all[i - 1].term.data()),
                                               static_cast<long>(all[i - 1].term.size()), 256),
                                 a, 255, -1),
                  nullptr);
        ASSERT_EQ(ls->toSortable(QelTextBuffer(reinterpret_cast<const unsigned char*>(all[i].term.data()),
                                               static_cast<long>(all[i].term.size()), 256),
                                 b, 255, -1),
                  nullptr);
        EXPECT_LT(db->invertedFile()->compareKeys(a.data(), static_cast<int32_t>(a.dataSize()), b.data(),
                                                  static_cast<int32_t>(b.dataSize())),
                  0)
            << all[i - 1].term << " before " << all[i].term;
    }
    // After the last entry: the end.
    EXPECT_EQ(sTellDictDB(db), -1);
    EXPECT_EQ(next(db).db, nullptr);
}

TEST_F(DictionaryTest, SeeksByPositionWithThePositionAfterEach) {
    iDB* db = createWith("animals", kAnimals);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSeekDictDB(db, 0, 0), 1);
    const std::vector<Entry> all = walk(db);
    const long n = static_cast<long>(all.size());
    ASSERT_GT(n, 10);
    // From a position (n: the end), the seek, its answer and the position
    // after it (-1: the end).
    const struct {
        long from, origin, offset;
        int answer;
        long tell;
    } cases[] = {
        {0, 0, 0, 1, 0},      {0, 0, 3, 1, 3},          {3, 1, 2, 1, 5},      {5, 1, -4, 1, 1},
        {0, 2, 1, 1, n - 1},  {0, 0, n - 1, 1, n - 1},  {0, 2, n, 1, 0},      {0, 0, n, 0, -1},
        {0, 2, 0, 0, -1},     {n, 1, -1, 1, n - 1},     {2, 1, n, 0, -1},     {2, 1, -3, 0, 0},
        {2, 2, n + 1, 0, 0},  {2, 0, -1, 0, 2},         {2, 0, 1L << 40, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "seek " << c.origin << "," << c.offset << " from " << c.from);
        EXPECT_EQ(sSeekDictDB(db, 0, c.from), c.from < n ? 1 : 0);
        EXPECT_EQ(sSeekDictDB(db, c.origin, c.offset), c.answer);
        EXPECT_EQ(sTellDictDB(db), c.tell);
        if (c.tell >= 0) {
            EXPECT_EQ(next(db), all[static_cast<size_t>(c.tell)]);
            EXPECT_EQ(sTellDictDB(db), c.tell + 1 < n ? c.tell + 1 : -1);
        } else {
            EXPECT_EQ(next(db).db, nullptr);
        }
    }
    // Another origin: internal message 1708, the cursor where it was.
    ASSERT_EQ(sSeekDictDB(db, 0, 2), 1);
    EXPECT_EQ(sSeekDictDB(db, 3, 0), 0);
    EXPECT_TRUE(sent().internalHas(kQelDictBadOrigin));
    EXPECT_EQ(sTellDictDB(db), 2);
}

TEST_F(DictionaryTest, FindsTheTermOfAWordAndGoesOnAfterIt) {
    iDB* db = createWith("animals", kAnimals);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSeekDictDB(db, 0, 0), 1);
    const std::vector<Entry> all = walk(db);
    auto indexOf = [&](const std::string& term) {
        for (size_t i = 0; i < all.size(); ++i)
            if (all[i].term == term) return static_cast<long>(i);
        return -1L;
    };
    sDICTENTRYtag e;
    std::memset(&e, '#', sizeof e);
    // Scanned as the index scans text: case folded, the first word taken.
    ASSERT_EQ(sFindDictDB(db, "CAT and more", &e), db);
    EXPECT_EQ(e.count, 4);
    EXPECT_EQ(e.term[0], '#');  // the text is not written
    EXPECT_EQ(sTellDictDB(db), indexOf("cat") + 1);
    EXPECT_EQ(next(db), all[static_cast<size_t>(indexOf("cat") + 1)]);
    // A number is found as the index keeps it, zero-filled.
    ASSERT_EQ(sFindDictDB(db, "42", &e), db);
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(next(db), all[static_cast<size_t>(indexOf("0000000042") + 1)]);
    // The last term: the cursor at the end after it.
    ASSERT_EQ(sFindDictDB(db, all.back().term.c_str(), nullptr), db);
    EXPECT_EQ(sTellDictDB(db), -1);
    EXPECT_EQ(next(db).db, nullptr);
    // Absent: the cursor on the entry that would follow; after the last
    // term, the end.
    const size_t before = reports();
    EXPECT_EQ(sFindDictDB(db, "zzzz", &e), nullptr);
    EXPECT_EQ(sTellDictDB(db), -1);
    EXPECT_EQ(next(db).db, nullptr);
    ASSERT_EQ(sSeekDictDB(db, 1, -1), 1);
    EXPECT_EQ(next(db), all.back());
    e.count = 99;
    EXPECT_EQ(sFindDictDB(db, "cow", &e), nullptr);
    EXPECT_EQ(e.count, 99);
    EXPECT_EQ(next(db), all[static_cast<size_t>(indexOf("dog"))]);
    // Only delimiters, an empty word, a null word: nothing, and no report.
    EXPECT_EQ(sFindDictDB(db, " ,;. ", &e), nullptr);
    EXPECT_EQ(sFindDictDB(db, "", &e), nullptr);
    EXPECT_EQ(sFindDictDB(db, nullptr, &e), nullptr);
    EXPECT_EQ(reports(), before);
}

TEST_F(DictionaryTest, AnEmptyDatabaseHasNoEntry) {
    iDB* db = create("empty");
    ASSERT_NE(db, nullptr);
    const size_t before = reports();
    EXPECT_EQ(sNumDictDB(db), 0);
    EXPECT_EQ(sTellDictDB(db), -1);
    for (long origin = 0; origin < 3; ++origin) EXPECT_EQ(sSeekDictDB(db, origin, 0), 0);
    EXPECT_EQ(next(db).db, nullptr);
    EXPECT_EQ(sFindDictDB(db, "cat", nullptr), nullptr);
    EXPECT_EQ(reports(), before);
}

TEST_F(DictionaryTest, LongTermsAreCutAtTheFieldAndTerminated) {
    const std::string t79(79, 'q'), t80(80, 'r'), t120(120, 's');
    iDB* db = createWith("long", {t79 + " " + t80 + " " + t120 + "\n"});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSeekDictDB(db, 0, 0), 1);
    // The record with guard bytes after it: nothing is written past it.
    unsigned char space[sizeof(sDICTENTRYtag) + 16];
    std::memset(space, 0xA5, sizeof space);
    auto* e = reinterpret_cast<sDICTENTRYtag*>(space);
    std::vector<std::string> seen;
    while (sGetDictDB(db, e)) {
        ASSERT_EQ(e->term[79], '\0');
        seen.emplace_back(e->term);
        EXPECT_EQ(e->count, 1);
    }
    for (size_t i = sizeof(sDICTENTRYtag); i < sizeof space; ++i) EXPECT_EQ(space[i], 0xA5);
    EXPECT_EQ(seen, (std::vector<std::string>{t79, std::string(79, 'r'), std::string(79, 's')}));
}

TEST_F(DictionaryTest, HandlesThatAreNoOpenDatabaseAnswerTheFailureValues) {
    iDB* db = createWith("animals", kAnimals);
    ASSERT_NE(db, nullptr);
    int notADatabase = 0;
    iDB* bad[] = {nullptr, reinterpret_cast<iDB*>(&notADatabase)};
    sDICTENTRYtag e;
    for (iDB* h : bad) {
        sent().clear();
        EXPECT_EQ(sNumDictDB(h), 0);
        EXPECT_EQ(sTellDictDB(h), -1);
        EXPECT_EQ(sSeekDictDB(h, 0, 0), 0);
        EXPECT_EQ(sFindDictDB(h, "cat", &e), nullptr);
        EXPECT_EQ(sGetDictDB(h, &e), nullptr);
        EXPECT_TRUE(sent().warned("sGetDictDB"));
    }
    EXPECT_EQ(sGetDictDB(db, nullptr), nullptr);
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(sNumDictDB(db), 0);
    EXPECT_EQ(sTellDictDB(db), -1);
    EXPECT_EQ(sSeekDictDB(db, 0, 0), 0);
    EXPECT_EQ(sFindDictDB(db, "cat", &e), nullptr);
    EXPECT_EQ(sGetDictDB(db, &e), nullptr);
}

// ---- the environment as one dictionary ----

TEST_F(DictionaryTest, TheEnvironmentMergesItsMembersInKeyOrder) {
    iDB* a = createWith("a", {"apple banana cherry\n"});
    iDB* b = createWith("b", {"banana cherry date date\n"});
    ASSERT_TRUE(a && b);
    iDB* v = virtualDb();
    EXPECT_EQ(sNumDictDB(v), 6);
    ASSERT_EQ(sSeekDictDB(v, 0, 0), 1);
    EXPECT_EQ(sTellDictDB(v), 0);
    const std::vector<Entry> expected = {{a, "apple", 1},  {a, "banana", 1}, {b, "banana", 1}, {a, "cherry", 1},
                                         {b, "cherry", 1}, {b, "date", 2}};
    std::vector<Entry> seen;
    for (long i = 0; i < 6; ++i) {
        EXPECT_EQ(sTellDictDB(v), i);
        seen.push_back(next(v));
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(sTellDictDB(v), -1);
    EXPECT_EQ(next(v).db, nullptr);
    // The seeks: from the end, by position, beyond either end.
    ASSERT_EQ(sSeekDictDB(v, 2, 0), 1);
    EXPECT_EQ(next(v), expected[5]);
    ASSERT_EQ(sSeekDictDB(v, 0, 3), 1);
    EXPECT_EQ(sTellDictDB(v), 3);
    EXPECT_EQ(next(v), expected[3]);
    ASSERT_EQ(sSeekDictDB(v, 1, -3), 1);
    EXPECT_EQ(next(v), expected[1]);
    EXPECT_EQ(sSeekDictDB(v, 0, 99), 1);
    EXPECT_EQ(sTellDictDB(v), -1);
    EXPECT_EQ(sTellDictDB(a), -1);
    EXPECT_EQ(sTellDictDB(b), -1);
    EXPECT_EQ(sSeekDictDB(a, 0, 99), 0);
    EXPECT_EQ(sSeekDictDB(v, 1, -99), 1);
    EXPECT_EQ(sTellDictDB(v), 0);
    EXPECT_EQ(sSeekDictDB(v, 7, 0), 0);  // another origin
    // A shared term: found in the last member that holds it, with its
    // count, and the next entry is that member's copy.
    sDICTENTRYtag e;
    EXPECT_EQ(sFindDictDB(v, "Banana", &e), b);
    EXPECT_EQ(e.count, 1);
    EXPECT_EQ(next(v), expected[2]);
    EXPECT_EQ(sFindDictDB(v, "date", &e), b);
    EXPECT_EQ(e.count, 2);
    EXPECT_EQ(sFindDictDB(v, "fig", &e), nullptr);
    // A closed member is left out.
    ASSERT_EQ(sCloseDB(a), 1);
    EXPECT_EQ(sNumDictDB(v), 3);
    ASSERT_EQ(sSeekDictDB(v, 0, 0), 1);
    EXPECT_EQ(walk(v), (std::vector<Entry>{expected[2], expected[4], expected[5]}));
}

TEST_F(DictionaryTest, AnEnvironmentWithoutEntriesSeeksToNothing) {
    ASSERT_NE(create("empty"), nullptr);
    iDB* v = virtualDb();
    const size_t before = reports();
    EXPECT_EQ(sNumDictDB(v), 0);
    EXPECT_EQ(sTellDictDB(v), -1);
    EXPECT_EQ(sSeekDictDB(v, 0, 5), 1);
    EXPECT_EQ(sSeekDictDB(v, 2, 0), 1);
    EXPECT_EQ(next(v).db, nullptr);
    EXPECT_EQ(sFindDictDB(v, "cat", nullptr), nullptr);
    EXPECT_EQ(reports(), before);
}

// Members of unequal size whose terms interleave, so that seeks far from
// the cursor go through the approach in passes: every seek lands where a
// walk from the start says.
TEST_F(DictionaryTest, FarSeeksOverTheEnvironmentLandWhereAWalkSays) {
    std::string big, small, third;
    for (int i = 0; i < 300; ++i) big += "w" + std::to_string(1000 + i) + " ";
    for (int i = 0; i < 300; i += 3) small += "w" + std::to_string(1000 + i) + " x" + std::to_string(i) + " ";
    for (int i = 0; i < 40; ++i) third += "w" + std::to_string(1100 + 7 * i) + " ";
    ASSERT_NE(createWith("big", {big + "\n"}), nullptr);
    ASSERT_NE(createWith("small", {small + "\n"}), nullptr);
    ASSERT_NE(createWith("third", {third + "\n"}), nullptr);
    iDB* v = virtualDb();
    ASSERT_EQ(sSeekDictDB(v, 0, 0), 1);
    const std::vector<Entry> all = walk(v);
    const long n = static_cast<long>(all.size());
    ASSERT_EQ(n, sNumDictDB(v));
    ASSERT_EQ(n, 300 + 200 + 40);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_LE(all[i - 1].term, all[i].term);
    const long targets[] = {0, 1, 60, 499, 123, n - 1, 51, 52, 300, 2, n - 60, 240};
    for (long t : targets) {
        SCOPED_TRACE(testing::Message() << "to " << t);
        ASSERT_EQ(sSeekDictDB(v, 0, t), 1);
        EXPECT_EQ(sTellDictDB(v), t);
        EXPECT_EQ(next(v), all[static_cast<size_t>(t)]);
    }
    // Relative moves both ways, and from the end.
    ASSERT_EQ(sSeekDictDB(v, 0, 400), 1);
    ASSERT_EQ(sSeekDictDB(v, 1, -333), 1);
    EXPECT_EQ(next(v), all[67]);
    ASSERT_EQ(sSeekDictDB(v, 1, 200), 1);
    EXPECT_EQ(next(v), all[268]);
    ASSERT_EQ(sSeekDictDB(v, 2, 100), 1);
    EXPECT_EQ(next(v), all[static_cast<size_t>(n - 101)]);
}

// A small member whose terms all sort before a large one's: far seeks move
// it past its end, where it has no key under its cursor; it is passed over
// and the seek still lands where a walk says.
TEST_F(DictionaryTest, FarSeeksPassOverAMemberAtItsEnd) {
    std::string small, large;
    for (int i = 0; i < 10; ++i) small += "aa" + std::to_string(i) + " ";
    for (int i = 0; i < 200; ++i) large += "b" + std::to_string(1000 + i) + " ";
    ASSERT_NE(createWith("small", {small + "\n"}), nullptr);
    ASSERT_NE(createWith("large", {large + "\n"}), nullptr);
    iDB* v = virtualDb();
    ASSERT_EQ(sSeekDictDB(v, 0, 0), 1);
    const std::vector<Entry> all = walk(v);
    ASSERT_EQ(all.size(), 210u);
    const size_t before = reports();
    for (long t : {150L, 205L, 180L, 120L, 209L, 70L}) {
        SCOPED_TRACE(testing::Message() << "to " << t);
        ASSERT_EQ(sSeekDictDB(v, 0, t), 1);
        EXPECT_EQ(sTellDictDB(v), t);
        EXPECT_EQ(next(v), all[static_cast<size_t>(t)]);
    }
    EXPECT_EQ(reports(), before);
}

}  // namespace
