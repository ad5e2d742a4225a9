// The hit calls: the cursor and its seek rule, reading rows within the
// caller's bounds, scores, swapping, re-sorting and the sort state,
// truncation, the compact copy, and the merged hits of the environment's
// databases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "search_support.h"
#include "storage/tempstore.h"
#include "support/faultfile.h"

namespace {

using searchtest::SearchTest;

std::vector<std::string> catTimes(const std::vector<int>& counts) {
    std::vector<std::string> out;
    for (int c : counts) {
        std::string t = "some text";
        for (int k = 0; k < c; ++k) t += " cat";
        out.push_back(t + "\n");
    }
    return out;
}

TEST_F(SearchTest, SeekRuleMovesTheCursor) {
    iDB* db = createWith("db", catTimes({1, 2, 3, 1, 2}));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sSeekToHitNumDB(db, 0, 0), 0);  // no result yet
    ASSERT_EQ(sSearchDB(db, "cat", 1), 5);
    struct Case {
        long origin, offset;
        int answer;
        long tell;
    };
    const Case cases[] = {
        {2, 0, 1, 4},    // the last hit
        {0, 5, 0, -1},   // past the end: at the end
        {1, -1, 1, 4},   // back from the end
        {0, -3, 0, 0},   // below 0: clamped to 0, answered 0
        {1, 2, 1, 2},
        {2, 9, 0, 0},
        {0, 2, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sSeekToHitNumDB(db, c.origin, c.offset), c.answer) << c.origin << " " << c.offset;
        EXPECT_EQ(sTellHitDB(db), c.tell) << c.origin << " " << c.offset;
    }
    // An unknown origin is refused and the cursor stays.
    sent().clear();
    EXPECT_EQ(sSeekToHitNumDB(db, 3, 0), 0);
    EXPECT_TRUE(sent().internalHas(1721));
    EXPECT_TRUE(sent().internalHas(1155));
    EXPECT_EQ(sTellHitDB(db), 2);

    // Reading after a seek goes on from there; the rows agree with a full read.
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 0), 1);
    std::vector<Row> all = readAll(db);
    ASSERT_EQ(all.size(), 5u);
    ASSERT_EQ(sSeekToHitNumDB(db, 2, 1), 1);
    long doc = 0;
    EXPECT_EQ(sGetHitDocidDB(db, &doc), db);
    EXPECT_EQ(doc, all[3].document);
}

TEST_F(SearchTest, RowsAreWrittenWithinTheCallersBound) {
    iDB* db = createWith("db", catTimes({1, 2}));
    ASSERT_NE(db, nullptr);
    sSEARCHCONTEXTtag o = {-1, -1, -1, -1, -1, -1, 1};  // with the unstored third column
    ASSERT_EQ(sSearchWithContextDB(db, "cat", &o, nullptr), 2);
    int32_t row[4] = {-7, -7, -7, -7};
    EXPECT_EQ(sGetResultsNDB(db, row, 1), db);
    EXPECT_NE(row[0], -7);
    EXPECT_EQ(row[1], -7);  // beyond the bound: untouched
    EXPECT_EQ(sGetResultsDB(db, row), db);
    EXPECT_EQ(row[2], -7);  // the unstored column is not part of a row
    EXPECT_EQ(sGetResultsNDB(db, row, 4), nullptr);  // at the end
    EXPECT_EQ(sGetResultsDB(db, nullptr), nullptr);
}

TEST_F(SearchTest, BarsSwapsAndTheCompactCopy) {
    iDB* db = createWith("db", catTimes({1, 3, 2}));
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "cat", 1), 3);
    std::vector<Row> rows = readAll(db);
    ASSERT_EQ(rows.size(), 3u);
    long scores[5] = {};
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 1), 1);
    EXPECT_EQ(sBarDB(db, scores, 5), 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(scores[i], rows[static_cast<size_t>(i)].score);
    long at[5] = {};
    EXPECT_EQ(sBarAtDB(db, at, 5), 3);  // one database: the cursor does not matter
    EXPECT_EQ(std::vector<long>(at, at + 3), std::vector<long>(scores, scores + 3));
    EXPECT_EQ(sTellHitDB(db), 1);  // not moved

    ASSERT_EQ(sSwapHitsDB(db, 1, 2), 1);
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 0), 1);
    std::vector<Row> swapped = readAll(db);
    ASSERT_EQ(swapped.size(), 3u);
    EXPECT_EQ(swapped[0].document, rows[1].document);
    EXPECT_EQ(swapped[1].document, rows[0].document);
    EXPECT_EQ(swapped[2].document, rows[2].document);
    for (long bad : {0L, 4L}) {
        sent().clear();
        EXPECT_EQ(sSwapHitsDB(db, bad, 1), 0);
        EXPECT_TRUE(sent().internalHas(1948)) << bad;
    }
    sent().clear();
    EXPECT_EQ(sSwapHitsDB(virtualDb(), 1, 2), 0);
    EXPECT_TRUE(sent().internalHas(1810));

    // The compact copy: stored order, as many items as rows.
    sDWNLDHITtag items[8];
    std::memset(items, 0x5a, sizeof items);
    ASSERT_EQ(sDwnLdHitsDB(db, items, 8), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i].one, 1);
        EXPECT_EQ(items[i].unused, 0);
    }
    EXPECT_EQ(sDwnLdHitsDB(db, items, 2), 2);
    ASSERT_EQ(sClearSearchDB(db), 1);
    EXPECT_EQ(sDwnLdHitsDB(db, items, 8), 0);
    EXPECT_EQ(sSaveAsHitsDB(db), 0);
    EXPECT_EQ(sBarDB(db, scores, 5), 0);
}

TEST_F(SearchTest, ResortSortStateAndTruncation) {
    std::vector<int> counts(50, 1);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = static_cast<int>(i % 3) + 1;
    iDB* db = createWith("db", catTimes(counts));
    ASSERT_NE(db, nullptr);
    sSEARCHCONTEXTtag o = {-1, -1, -1, -1, -1, -1, 1};
    ASSERT_EQ(sSearchWithContextDB(db, "cat", &o, nullptr), 50);

    // Arrays of one slot for 3 columns and 2 keys: one of each copied.
    int32_t col[1] = {99}, key[1] = {99}, dir[1] = {99};
    sSORTSPECtag small = {1, 0, col, 1, key, dir};
    EXPECT_EQ(sGetSortStateDB(db, &small), 0);
    EXPECT_EQ(small.columnCount, 3);
    EXPECT_EQ(small.sortKeyCount, 2);
    EXPECT_EQ(col[0], -2);
    EXPECT_EQ(key[0], -2);
    EXPECT_EQ(dir[0], 1);

    // By document, ascending.
    int32_t keys[1] = {-1}, dirs[1] = {0};
    sSORTSPECtag byDoc = {0, 0, nullptr, 1, keys, dirs};
    ASSERT_EQ(sResortSearchDB(db, &byDoc), 1);
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 0), 1);
    std::vector<Row> rows = readAll(db);
    ASSERT_EQ(rows.size(), 50u);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].document, static_cast<int32_t>(i + 1));
    int32_t bad[1] = {7};
    sSORTSPECtag refused = {0, 0, nullptr, 1, bad, dirs};
    EXPECT_EQ(sResortSearchDB(db, &refused), 0);

    // Back to score order; truncation keeps the first rows of that order.
    int32_t scoreKeys[2] = {-2, -1}, scoreDirs[2] = {1, 1};
    sSORTSPECtag byScore = {0, 0, nullptr, 2, scoreKeys, scoreDirs};
    ASSERT_EQ(sResortSearchDB(db, &byScore), 1);
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 0), 1);
    std::vector<Row> ranked = readAll(db);
    ASSERT_EQ(sTruncateSearchDB(db, 60), 1);
    EXPECT_EQ(sGetNumHitsDB(db), 50);
    ASSERT_EQ(sTruncateSearchDB(db, 10), 1);
    EXPECT_EQ(sGetNumHitsDB(db), 10);
    EXPECT_EQ(sTellHitDB(db), -1);  // the cursor was past the cut: at the end
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 0), 1);
    std::vector<Row> kept = readAll(db);
    ASSERT_EQ(kept.size(), 10u);
    for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].document, ranked[i].document) << i;
    EXPECT_EQ(sSortSearchDB(db, 5), 1);
}

TEST_F(SearchTest, ASortThatFailsIsReportedAsAFailure) {
    // A current result whose table pages live on the fault-injecting disk:
    // once its reads fail, the table cannot be sorted and the call says so.
    iDB* db = createWith("db", catTimes({1}));
    ASSERT_NE(db, nullptr);
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    VekMsg* m = nullptr;
    QelTempStore* store = QelTempStore::create(m, "faultfs:/pages");
    ASSERT_NE(store, nullptr);
    int32_t cols[2] = {kQelColScore, kQelColDocument};
    int32_t keys[2] = {kQelColScore, kQelColDocument};
    int32_t dirs[2] = {1, 1};
    QelColumnSpec spec{2, 0, cols, 2, keys, dirs};
    auto* table = new QelHitTable(1000, 4, store, spec, &m);
    ASSERT_EQ(m, nullptr);
    table->beginAppend(0);
    for (int32_t i = 0; i < 40; ++i) {
        int32_t row[2] = {(i * 7) % 40, i + 1};
        ASSERT_EQ(table->appendRow(row), 1);
    }
    table->endAppend();
    auto* r = new QelHistoryResult(db->errHandler(), nullptr);
    r->setDatabase(db);
    r->attachHitTable(table);
    db->installResult(r);
    for (iDB* target : {db, virtualDb()}) {
        fs.failAt(FaultFs::kRead, 1, true);
        EXPECT_EQ(sSortSearchDB(target, 39), 0);
        EXPECT_TRUE(fs.fired());
        fs.failAt(FaultFs::kRead, 0);
    }
    ASSERT_EQ(sClearSearchDB(db), 1);  // the table goes before its store
    delete store;
    fs.reset();
}

TEST_F(SearchTest, TheEnvironmentMergesItsDatabasesHits) {
    // Ranked by document: a's and b's rows interleave, and equal document
    // numbers come from the earlier database of the list first.
    iDB* a = createWith("a", catTimes({1, 1, 1}));
    iDB* b = createWith("b", catTimes({1, 1}));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(sSearchDB(virtualDb(), "cat", 0), 5);
    struct Want {
        iDB* db;
        long document;
    };
    const Want order[] = {{a, 3}, {a, 2}, {b, 2}, {a, 1}, {b, 1}};
    for (const Want& w : order) {
        long doc = 0;
        EXPECT_EQ(sGetHitDocidDB(virtualDb(), &doc), w.db);
        EXPECT_EQ(doc, w.document);
    }
    long doc = -1;
    EXPECT_EQ(sGetHitDocidDB(virtualDb(), &doc), nullptr);
    EXPECT_EQ(doc, 0);
    EXPECT_EQ(sTellHitDB(virtualDb()), 5);

    // Seeks over the merged sequence, and scores from the merged position.
    ASSERT_EQ(sSeekToHitNumDB(virtualDb(), 0, 2), 1);
    EXPECT_EQ(sTellHitDB(virtualDb()), 2);
    EXPECT_EQ(sGetHitDocidDB(virtualDb(), &doc), b);
    EXPECT_EQ(doc, 2);
    EXPECT_EQ(sSeekToHitNumDB(virtualDb(), 0, 5), 0);
    EXPECT_EQ(sTellHitDB(virtualDb()), 3);  // nothing moved
    ASSERT_EQ(sSeekToHitNumDB(virtualDb(), 0, 3), 1);
    long scores[8] = {};
    EXPECT_EQ(sBarAtDB(virtualDb(), scores, 8), 2);  // from position 3 on
    EXPECT_EQ(sTellHitDB(virtualDb()), 3);
    EXPECT_EQ(sBarDB(virtualDb(), scores, 8), 5);
    EXPECT_EQ(sTellHitDB(virtualDb()), 3);
    EXPECT_EQ(sGetHitDocidDB(virtualDb(), &doc), a);
    EXPECT_EQ(doc, 1);

    // A closed member takes no part.
    ASSERT_EQ(sCloseDB(b), 1);
    EXPECT_EQ(sGetNumHitsDB(virtualDb()), 3);
}

}  // namespace
