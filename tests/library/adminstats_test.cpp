// The statistics report (sStuffDB): its grouped numbers, its dictionary
// figures against a walk of the dictionary, and the space of the store
// reconciled: used, free and free-list space add up to what is accounted
// for, the actual space is the store's used size, the free space is what
// the store's free lists hold, and what is left unaccounted stays the same
// while the index grows.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "admin_support.h"
#include "library/adminreports.h"
#include "storage/pagemanager.h"

namespace {

using admintest::AdminTest;
using admintest::Sent;

TEST(GroupedNumbers, SixteenColumnsWithGroupsOfThree) {
    const struct {
        long value;
        const char* text;
    } numbers[] = {
        {0, "               0"},        {999, "             999"},       {1000, "           1,000"},
        {-5, "              -5"},       {1234567, "       1,234,567"},   {-1234567, "        -1234567"},
        // The separators stand in columns 12, 8 and 4 only; a number too
        // wide for them keeps none.
        {9999999999999L, "9999,999,999,999"},  {10000000000000L, "  10000000000000"},
    };
    for (const auto& n : numbers) {
        char out[17];
        formatGroupedNumber(n.value, out);
        EXPECT_EQ(std::string(out), n.text) << n.value;
    }
    const struct {
        int64_t value;
        const char* text;
    } offsets[] = {{0, "               0"}, {-5, "              -5"}, {-1234567, "      -1,234,567"},
                   {(int64_t{1} << 47) - 1, " 140737488355327"}, {-999999999999, "-999,999,999,999"},
                   {-9999999999999, "  -9999999999999"}};
    for (const auto& o : offsets) {
        char out[17];
        formatGroupedOffset(VekFileOffset::fromInt64(o.value), out);
        EXPECT_EQ(std::string(out), o.text) << o.value;
    }
}

// A number in grouped form ("1,024"), or -1 for an empty column.
long number(const std::string& s) {
    std::string digits;
    for (char c : s)
        if (c != ',' && c != ' ') digits += c;
    return digits.empty() ? -1 : std::stol(digits);
}

struct Space {
    long used[3], free[3], overhead[3], accounted[3], actual[3], unaccounted[3];
};

class StatsTest : public AdminTest {
protected:
    std::vector<std::string> report(iDB* db) {
        return lines([&] { EXPECT_EQ(sStuffDB(db), 1); });
    }
    static const std::string* find(const std::vector<std::string>& out, const std::string& start) {
        for (const std::string& l : out)
            if (l.rfind(start, 0) == 0) return &l;
        return nullptr;
    }
    // The three columns of a space line.
    static void columns(const std::vector<std::string>& out, const std::string& label, long (&v)[3]) {
        const std::string* l = find(out, label);
        ASSERT_NE(l, nullptr) << label;
        const size_t at = label.size();
        for (int c = 0; c < 3; ++c) v[c] = number(l->substr(at + 19 * static_cast<size_t>(c), 16));
    }
    static Space space(const std::vector<std::string>& out) {
        Space s{};
        columns(out, "\nUsed space :                ", s.used);
        columns(out, "Free space :                ", s.free);
        columns(out, "Free space overhead :       ", s.overhead);
        columns(out, "total space accounted for : ", s.accounted);
        columns(out, "Actual space is             ", s.actual);
        columns(out, "Bytes un accounted for :    ", s.unaccounted);
        return s;
    }
    // The store's free bytes and free-list pages, from its own walk.
    static std::pair<long, long> freeListsOf(QelPageManager* pm) {
        std::pair<long, long> sums{0, 0};
        std::vector<uint32_t> classes;
        long n = 0;
        pm->sizeClassCount(n);
        QelFreeListStatistic stats[64];
        const int filled = pm->freeListStatistics(static_cast<int>(n), stats);
        for (int i = 0; i < filled; ++i) classes.push_back(stats[i].classSize);
        struct Walk {
            std::vector<uint32_t>* classes;
            std::pair<long, long>* sums;
        } w{&classes, &sums};
        EXPECT_EQ(pm->walkFreeLists(
                      [](void* p, int kind, int cls, const QelPageExtent& e) {
                          auto* w = static_cast<Walk*>(p);
                          if (kind == 0)
                              w->sums->first += (*w->classes)[static_cast<size_t>(cls)];
                          else
                              w->sums->second += e.size;
                      },
                      &w),
                  nullptr);
        return sums;
    }
    static int64_t usedSize(iDB* db) {
        QelDbRead reading(db);
        VekFileOffset size = VekFileOffset::fromInt64(0);
        EXPECT_EQ(db->mainStore()->usedSize(&size), nullptr);
        return size.asInt64();
    }
    // Checks the space lines of one database of one store, in a read
    // transaction of its own: its unaccounted bytes.
    long reconciled(iDB* db) {
        const std::vector<std::string> out = report(db);
        const Space s = space(out);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(s.used[c] + std::max(s.free[c], 0L) + std::max(s.overhead[c], 0L), s.accounted[c]) << c;
        // One store: the dictionary and location columns have none of their
        // own, and count against it.
        EXPECT_EQ(s.free[1], -1);
        EXPECT_EQ(s.actual[1], -1);
        EXPECT_EQ(s.unaccounted[2], -1);
        EXPECT_EQ(s.actual[0], usedSize(db));
        QelDbRead reading(db);
        EXPECT_EQ(s.unaccounted[0], s.actual[0] - s.accounted[0] - s.accounted[1] - s.accounted[2]);
        const auto [free, pages] = freeListsOf(db->mainStore());
        EXPECT_EQ(s.free[0], free);
        EXPECT_EQ(s.overhead[0], pages);
        EXPECT_GE(s.unaccounted[0], 0);
        return s.unaccounted[0];
    }
};

TEST_F(StatsTest, TheDictionaryFiguresAreTheDictionarys) {
    iDB* db = tagged("three", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    long hits = 0;
    sDICTENTRYtag e;
    ASSERT_EQ(sSeekDictDB(db, 0, 0), 1);
    while (sGetDictDB(db, &e)) hits += e.count;
    const std::vector<std::string> out = report(db);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], "\n              12 keys\n");
    EXPECT_EQ(sNumDictDB(db), 12);
    char grouped[17];
    formatGroupedNumber(hits, grouped);
    EXPECT_EQ(out[1], std::string(grouped) + " postings\n");
    EXPECT_NE(find(out, "              12 smalls\n"), nullptr);
    EXPECT_NE(find(out, "               0 mediums\n"), nullptr);
    // Every list lies in its entry: no extent, no page-size row.
    EXPECT_NE(find(out, "               0 page alloc\n"), nullptr);
    const std::string* table = find(out, "\n     Page Size");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(*(table + 1), "\nPosting Counts\n");
    // By hit count: six terms of 1 hit, five of 2, "cat" of 4; 20 hits
    // estimated, 6 of them (30%) and half the terms in the first bucket.
    EXPECT_EQ(*(table + 2), "               1 -               1 :                6 =  30%  50%\n");
    EXPECT_EQ(*(table + 3), "               2 -               2 :                5 =  80%  92%\n");
    EXPECT_EQ(*(table + 4), "               4 -               4 :                1 = 100% 100%\n");
    // The documents' lengths: 9, 7 and 4 words.
    EXPECT_NE(find(out, "\nU reports 3 records and 20 words\n"), nullptr);
    EXPECT_NE(find(out, "Field 1 has 1 numbers\n"), nullptr);
    EXPECT_NE(find(out, "Field 2 has 1 numbers\n"), nullptr);
    // The cursor ends at the end of the dictionary.
    EXPECT_EQ(sTellDictDB(db), -1);
}

TEST_F(StatsTest, AnEmptyDictionaryPrintsZerosAndTheRest) {
    iDB* db = createTagged("empty");
    ASSERT_NE(db, nullptr);
    const std::vector<std::string> out = report(db);
    EXPECT_EQ(out[0], "\n               0 keys\n");
    const std::string* sizes = find(out, "\nValue Size");
    ASSERT_NE(sizes, nullptr);
    EXPECT_EQ(*(sizes + 1), "\nKey Sizes\n");
    EXPECT_EQ(*(sizes + 2), "\n");
    EXPECT_EQ((sizes + 3)->rfind("\n     Page Size", 0), 0u);
    EXPECT_EQ(*(sizes + 4), "\nPosting Counts\n");
    EXPECT_EQ((sizes + 5)->rfind("\n", 0), 0u);
    EXPECT_NE(find(out, "Dict Leaf               0"), nullptr);
    EXPECT_EQ(find(out, "\nU reports"), nullptr);
    EXPECT_NE(find(out, "\nDefault file free space\n"), nullptr);
    EXPECT_EQ(find(out, "\nDict file free space\n"), nullptr);
    reconciled(db);
}

TEST_F(StatsTest, TheSpaceOfTheStoreIsAccountedForAsTheIndexGrows) {
    iDB* db = createTagged("grows");
    ASSERT_NE(db, nullptr);
    const long empty = reconciled(db);
    ASSERT_EQ(addFile(db, "one.txt", admintest::threeRecords()), 1);
    const long small = reconciled(db);
    const int64_t grown = usedSize(db);
    std::string many;
    for (int i = 0; i < 300; ++i) many += admintest::rec("title " + std::to_string(i), "body of record " + std::to_string(i) + " " + admintest::manyWords(i % 40 + 1));
    ASSERT_EQ(addFile(db, "two.txt", many), 1);
    const long large = reconciled(db);
    // The store grew; what the report does not account for (the store's
    // header, state, catalogue and the database's stored settings) did not.
    EXPECT_GT(usedSize(db), grown + 100000);
    EXPECT_EQ(small, empty);
    EXPECT_EQ(large, empty);
}

TEST_F(StatsTest, AStoreOfExactSizesHasNoFreeLists) {
    sDBSTATUStag exact{};
    exact.exactSize = 1;
    iDB* db = createTagged("exact", &exact);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(addFile(db, "exact.txt", admintest::threeRecords()), 1);
    const std::vector<std::string> out = report(db);
    const std::string* title = find(out, "\nDefault file free space\n");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ((title + 2)->rfind("\nUsed space :", 0), 0u) << *(title + 2);
    const Space s = space(out);
    EXPECT_EQ(s.free[0], -1);
    EXPECT_EQ(s.overhead[0], 0);
    EXPECT_EQ(s.used[0] + s.overhead[0], s.accounted[0]);
}

}  // namespace
