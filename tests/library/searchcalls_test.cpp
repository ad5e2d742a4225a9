// The search calls: a query on one database and on the environment's
// databases, options and their refusals, saving and restoring the current
// result, history references in queries, search-result handles and their
// references, the client's ranking procedures, and a search in one process
// while another commits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "search_support.h"

namespace {

using searchtest::SearchTest;

// Fifty documents; document i holds "cat" (i % 4) times, so 38 hold it,
// with four different counts among them.
std::vector<std::string> fiftyDocuments() {
    std::vector<std::string> out;
    for (int i = 1; i <= 50; ++i) {
        std::string t = "document number " + std::to_string(i) + " about animals";
        for (int k = 0; k < i % 4; ++k) t += " the cat sat";
        if (i % 5 == 0) t += " with a dog";
        out.push_back(t + "\n");
    }
    return out;
}

// A row procedure that scores every row 1000 minus its document number.
void byDocument(int32_t* rows, int32_t count, const void* parameters) {
    const int32_t width = static_cast<const int32_t*>(parameters)[11];
    for (int32_t i = 0; i < count; ++i) rows[i * width] = 1000 - rows[i * width + 1];
}

long catDocuments() {
    long n = 0;
    for (int i = 1; i <= 50; ++i) n += i % 4 != 0;
    return n;
}

// Through the C calls only: files written, one update transaction adding
// each as a record, committed.
long addThroughCalls(iDB* db, const std::string& folder, const std::vector<std::string>& texts) {
    long code = -1;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    if (!t) return 0;
    for (size_t i = 0; i < texts.size(); ++i) {
        sSTORAGEKEYtag keys;
        std::memset(&keys, 0, sizeof keys);
        keys.containerLength = std::snprintf(keys.containerKey, sizeof keys.containerKey, "c%03zu.txt", i + 1);
        std::ofstream(folder + "/" + keys.containerKey) << texts[i];
        if (sAddRecordDB(t, &keys) != static_cast<long>(i + 1)) {
            sAbortTransDB(t);
            return 0;
        }
    }
    sTRANSSTATtag stats;
    if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) return 0;
    return stats.recordsAdded;
}

TEST_F(SearchTest, CatOverFiftyDocumentsReadsInScoreOrderToTheEnd) {
    iDB* db = create("db");
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(addThroughCalls(db, dir.path(), fiftyDocuments()), 50);
    const long n = sSearchDB(db, "cat", 1);
    ASSERT_EQ(n, catDocuments());
    EXPECT_EQ(sGetNumHitsDB(db), n);
    EXPECT_EQ(sTellHitDB(db), 0);
    std::vector<Row> rows = readAll(db);
    ASSERT_EQ(static_cast<long>(rows.size()), n);
    std::set<int32_t> seen, scores;
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].db, db);
        EXPECT_EQ(rows[i].document % 4 != 0, true) << rows[i].document;
        seen.insert(rows[i].document);
        scores.insert(rows[i].score);
        if (i == 0) continue;
        // Scores never rise; equal scores come by document, descending.
        EXPECT_LE(rows[i].score, rows[i - 1].score) << i;
        if (rows[i].score == rows[i - 1].score) {
            EXPECT_LT(rows[i].document, rows[i - 1].document) << i;
        }
    }
    EXPECT_EQ(static_cast<long>(seen.size()), n);
    EXPECT_GT(scores.size(), 1u);  // the counts of "cat" make a difference
    long doc = -1;
    EXPECT_EQ(sGetHitDocidDB(db, &doc), nullptr);
    EXPECT_EQ(doc, 0);
    EXPECT_EQ(sTellHitDB(db), -1);

    // A word no document holds: a result without rows.
    EXPECT_EQ(sSearchDB(db, "elephant", 1), 0);
    EXPECT_EQ(sGetNumHitsDB(db), 0);
    EXPECT_EQ(sTellHitDB(db), -1);
}

TEST_F(SearchTest, RankByDocumentAndOptionsShapeTheResult) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "cat", 0), catDocuments());
    std::vector<Row> rows = readAll(db);
    for (size_t i = 1; i < rows.size(); ++i) EXPECT_LT(rows[i].document, rows[i - 1].document);

    sSEARCHCONTEXTtag o = {-1, -1, -1, 3, -1, -1, 0};
    EXPECT_EQ(sSearchWithContextDB(db, "cat", &o, nullptr), 3);
    int32_t cols[4] = {}, keys[4] = {}, dirs[4] = {};
    sSORTSPECtag spec = {4, 0, cols, 4, keys, dirs};
    ASSERT_EQ(sGetSortStateDB(db, &spec), 1);
    EXPECT_EQ(spec.columnCount, 2);  // no third column
    EXPECT_EQ(std::vector<int32_t>(keys, keys + spec.sortKeyCount), (std::vector<int32_t>{-2, -1}));

    // A null record is all -1; "or" as the operator between two words.
    EXPECT_EQ(sSearchWithContextDB(db, "cat", nullptr, nullptr), catDocuments());
    o = {1, -1, -1, -1, -1, -1, -1};
    // Documents 20 and 40 hold "dog" without "cat".
    EXPECT_EQ(sSearchWithContextDB(db, "cat dog", &o, nullptr), catDocuments() + 2);
}

TEST_F(SearchTest, OutOfRangeOptionsAndEmptyQueriesAreRefused) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    struct Case {
        sSEARCHCONTEXTtag o;
        sMULTIDBtag m;
    };
    const Case cases[] = {
        {{5, -1, -1, -1, -1, -1, -1}, {-1, -1, nullptr, 0}},  // operator
        {{-1, 0, -1, -1, -1, -1, -1}, {-1, -1, nullptr, 0}},  // hit limit
        {{-1, -1, -2, -1, -1, -1, -1}, {-1, -1, nullptr, 0}}, // minimum score
        {{-1, -1, -1, 0, -1, -1, -1}, {-1, -1, nullptr, 0}},  // maximum rows
        {{-1, -1, -1, -1, 2, -1, -1}, {-1, -1, nullptr, 0}},  // rank flag
        {{-1, -1, -1, -1, -1, -1, 2}, {-1, -1, nullptr, 0}},  // extra column
        {{-1, -1, -1, -1, -1, -1, -1}, {-2, -1, nullptr, 0}}, // workers
        {{-1, -1, -1, -1, -1, -1, -1}, {-1, 2, nullptr, 0}},  // continue flag
    };
    iDB* failed[1];
    for (const Case& c : cases) {
        sent().clear();
        EXPECT_EQ(sSearchWithContextDB(db, "cat", &c.o, &c.m), -1);
        EXPECT_TRUE(sent().warn.empty() && sent().internal.empty());
    }
    sMULTIDBtag negative = {-1, -1, failed, -1};
    EXPECT_EQ(sSearchWithContextDB(db, "cat", nullptr, &negative), -1);
    EXPECT_EQ(sSearchDB(db, nullptr, 1), -1);

    // An empty query fails and leaves no current result.
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
    EXPECT_EQ(sSearchDB(db, "", 1), -1);
    EXPECT_EQ(sGetNumHitsDB(db), 0);
    int32_t row[4];
    EXPECT_EQ(sGetResultsDB(db, row), nullptr);
    EXPECT_EQ(sTellHitDB(db), -1);

    // A closed database: no transaction can start (1814), and the search
    // of it failed (warned with its name).
    ASSERT_EQ(sCloseDB(db), 1);
    sent().clear();
    EXPECT_EQ(sSearchDB(db, "cat", 1), -1);
    EXPECT_TRUE(sent().internalHas(1814));
    EXPECT_TRUE(sent().warned("The search of database db failed"));

    // Handles that are not databases.
    int junk[16] = {};
    EXPECT_EQ(sSearchDB(reinterpret_cast<iDB*>(junk), "cat", 1), -1);
    EXPECT_EQ(sGetNumHitsDB(reinterpret_cast<iDB*>(junk)), 0);
}

// The client's warning callback says why a query was refused (the search's
// failure carries the cause) and what a query that ran left out.
TEST_F(SearchTest, TheWarningCallbackSaysWhyAQueryFailedOrWhatItLeftOut) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    struct Case {
        std::string query;
        long hits;
        std::string warning;  // part of the one warning the client receives
    } cases[] = {
        {"cat w/2147483648 dog", -1, "The search of database db failed\n- The number 2147483648 after w/ is too large"},
        {std::string(70, '(') + "cat", -1, "The search of database db failed\n- The query nests its groups more than 64 deep"},
        {"cat w/ dog", 0, "w/ needs a number after it"},
        {"cat not", catDocuments(), "The operator not has no operand"},
        {"cat : nofield", 0, "nofield is not a field name of the database"},
    };
    for (const Case& c : cases) {
        sent().clear();
        EXPECT_EQ(sSearchDB(db, c.query.c_str(), 1), c.hits) << c.query;
        ASSERT_EQ(sent().warn.size(), 1u) << c.query;
        EXPECT_NE(sent().warn[0].find(c.warning), std::string::npos) << c.query << ": " << sent().warn[0];
        EXPECT_TRUE(sent().internal.empty()) << c.query << ": " << sent().internal[0];
    }
}

TEST_F(SearchTest, TheSearchDomainRestrictsEverySearch) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSetDomainNullDB(db), 1);
    EXPECT_EQ(sSearchDB(db, "cat", 1), 0);
    EXPECT_EQ(sSearchDB(db, "dog", 1), 0);
    ASSERT_EQ(sSetDomainAllDB(db), 1);
    EXPECT_EQ(sSearchDB(db, "cat", 1), catDocuments());
}

TEST_F(SearchTest, SavedResultRestoresTheSameRows) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sSaveSearchDB(db, "none.res"), 0);  // no current result yet
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
    ASSERT_EQ(sSaveSearchDB(db, "cat.res"), 1);
    std::vector<Row> before = readAll(db);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);

    ASSERT_EQ(sRestoreSearchDB(db, "cat.res"), catDocuments());
    EXPECT_EQ(sGetNumHitsDB(db), catDocuments());
    std::vector<Row> after = readAll(db);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].document, before[i].document) << i;
        EXPECT_EQ(after[i].score, before[i].score) << i;
    }

    // Saving again over the file replaces it; a restore of a file that is
    // not there, or damaged, fails and keeps the current result.
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);
    ASSERT_EQ(sSaveSearchDB(db, "cat.res"), 1);
    EXPECT_EQ(sRestoreSearchDB(db, "cat.res"), 10);
    EXPECT_EQ(sRestoreSearchDB(db, "missing.res"), -1);
    dir.put("bad.res", std::string("VEKQ\0\0\0\0garbage", 15));
    EXPECT_EQ(sRestoreSearchDB(db, "bad.res"), -1);
    EXPECT_EQ(sGetNumHitsDB(db), 10);
}

TEST_F(SearchTest, HistoryReferenceReusesTheKeptHitsOfItsEntry) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sNumHistory(env), 0);
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
    ASSERT_EQ(sSaveAsHitsDB(db), 1);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);
    EXPECT_EQ(sNumHistory(env), 2);

    // Five more documents with "cat": a new search finds them, entry 1's
    // kept hits do not.
    ASSERT_EQ(searchtest::indexDocuments(db, dir.path(), std::vector<std::string>(5, "a cat\n"), "more"), 1);
    EXPECT_EQ(sSearchDB(db, "cat", 1), catDocuments() + 5);
    EXPECT_EQ(sSearchDB(db, "#1", 1), catDocuments());
    // Entry 2's hits went with it (not kept): its text is searched again.
    EXPECT_EQ(sSearchDB(db, "#2", 1), 10);
    // A reference to an entry that does not exist drops out of the query.
    for (const char* q : {"#0 dog", "#99 dog", "dog #99999999999999999999"}) {
        EXPECT_EQ(sSearchDB(db, q, 1), 10) << q;
    }
    sHISTORYtag h;
    ASSERT_EQ(sSeekHistory(env, 0, 0), 1);
    ASSERT_EQ(sGetHistory(env, &h), 1);
    EXPECT_STREQ(h.text, "cat");
    EXPECT_EQ(h.keep, 1);
    EXPECT_EQ(h.hits, catDocuments());
    EXPECT_EQ(h.database, db);
}

TEST_F(SearchTest, ResultHandlesHoldTheirReferences) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);
    QelHistoryResult* r = sCreateSearchResultDB(db, "cat", 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sGetNumHitsDB(db), 0);  // not installed; the previous one dropped
    EXPECT_EQ(sSearchResult2DBHandle(r), db);
    // The handle outlives later searches.
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);
    EXPECT_EQ(sNumSearchResultDB(r), catDocuments());
    sSEARCHHITtag items[60];
    ASSERT_EQ(sGetNSearchResultDB(r, 0, items, 60), catDocuments());
    for (long i = 1; i < catDocuments(); ++i) {
        EXPECT_EQ(items[i].db, db);
        EXPECT_TRUE(items[i].score < items[i - 1].score ||
                    (items[i].score == items[i - 1].score && items[i].document < items[i - 1].document));
    }
    EXPECT_EQ(sGetNSearchResultDB(r, catDocuments() - 2, items, 60), 2);
    EXPECT_EQ(sGetNSearchResultDB(r, catDocuments(), items, 60), 0);
    EXPECT_EQ(sGetNSearchResultDB(r, catDocuments() - 1, items, LONG_MAX), 1);

    // Made current: the database takes its own reference, so both the
    // client's give-back and a later search leave nothing dangling.
    ASSERT_EQ(sSetSearchResultDB(db, r), 1);
    EXPECT_EQ(sGetNumHitsDB(db), catDocuments());
    EXPECT_EQ(sFreeSearchResultDB(r), 1);
    EXPECT_EQ(sGetNumHitsDB(db), catDocuments());
    EXPECT_EQ(readAll(db).size(), static_cast<size_t>(catDocuments()));
    // Given back once, as often as it was given: no longer a live handle.
    EXPECT_EQ(sFreeSearchResultDB(r), 0);
    EXPECT_EQ(sNumSearchResultDB(r), -1);
    EXPECT_EQ(sSetSearchResultDB(db, r), 0);

    // sGetSearchResultDB gives a reference the client must give back; the
    // result stays readable after the database lets go of it.
    QelHistoryResult* current = nullptr;
    ASSERT_EQ(sGetSearchResultDB(db, &current), 1);
    ASSERT_NE(current, nullptr);
    ASSERT_EQ(sClearSearchDB(db), 1);
    EXPECT_EQ(sGetNumHitsDB(db), 0);
    EXPECT_EQ(sNumSearchResultDB(current), catDocuments());
    EXPECT_EQ(sFreeSearchResultDB(current), 1);
    ASSERT_EQ(sGetSearchResultDB(db, &current), 1);
    EXPECT_EQ(current, nullptr);

    // Refusals: another database's result, the environment, a null query.
    iDB* other = createWith("other", {"cat\n"});
    ASSERT_NE(other, nullptr);
    QelHistoryResult* foreign = sCreateSearchResultDB(other, "cat", 1);
    ASSERT_NE(foreign, nullptr);
    EXPECT_EQ(sSetSearchResultDB(db, foreign), 0);
    EXPECT_EQ(sFreeSearchResultDB(foreign), 1);
    EXPECT_EQ(sCreateSearchResultDB(virtualDb(), "cat", 1), nullptr);
    EXPECT_TRUE(sent().warned("sCreateSearchResultDB cannot be called for virtual db"));
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
    EXPECT_EQ(sCreateSearchResultDB(db, nullptr, 1), nullptr);
    EXPECT_EQ(sGetNumHitsDB(db), 0);
}

// The hits of a result go only when nobody but the history holds it: not
// while it is current, not while a client holds a handle, whether or not
// the history still lists it.
TEST_F(SearchTest, HitsStayWhileTheResultIsCurrentOrHeldAfterTheHistoryIsCleared) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);

    // Current and held; the history lets go; the client gives the handle
    // back: the current result keeps its rows.
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
    QelHistoryResult* held = nullptr;
    ASSERT_EQ(sGetSearchResultDB(db, &held), 1);
    ASSERT_EQ(sClearHistory(env), 1);
    ASSERT_EQ(sFreeSearchResultDB(held), 1);
    EXPECT_EQ(sGetNumHitsDB(db), catDocuments());
    EXPECT_EQ(readAll(db).size(), static_cast<size_t>(catDocuments()));

    // Held while a new search replaces it after the history let go: the
    // handle keeps its rows.
    ASSERT_EQ(sGetSearchResultDB(db, &held), 1);
    ASSERT_EQ(sClearHistory(env), 1);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);
    EXPECT_EQ(sNumSearchResultDB(held), catDocuments());
    sSEARCHHITtag items[2];
    EXPECT_EQ(sGetNSearchResultDB(held, 0, items, 2), 2);
    ASSERT_EQ(sFreeSearchResultDB(held), 1);

    // A result made for the client alone: given back, its hits go with the
    // history entry's (not kept), and the entry's hit count stays.
    QelHistoryResult* own = sCreateSearchResultDB(db, "dog", 1);
    ASSERT_NE(own, nullptr);
    QelHistoryResult* twice = nullptr;
    ASSERT_EQ(sSetSearchResultDB(db, own), 1);
    ASSERT_EQ(sGetSearchResultDB(db, &twice), 1);
    ASSERT_EQ(twice, own);
    ASSERT_EQ(sFreeSearchResultDB(own), 1);
    ASSERT_EQ(sClearSearchDB(db), 1);
    EXPECT_EQ(sNumSearchResultDB(twice), 10);  // one handle is still out
    ASSERT_EQ(sFreeSearchResultDB(twice), 1);
    const long n = sNumHistory(env);
    ASSERT_EQ(sSeekHistory(env, 0, n - 1), 1);
    sHISTORYtag h;
    ASSERT_EQ(sGetHistory(env, &h), 1);
    EXPECT_STREQ(h.text, "dog");
    EXPECT_EQ(h.hits, 10);
}

// Handles still out at the environment's end are given back with it and
// refused afterwards (the sanitizer build sees a leak otherwise).
TEST_F(SearchTest, HandlesStillOutGoWithTheEnvironment) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    QelHistoryResult* own = sCreateSearchResultDB(db, "cat", 1);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 10);
    QelHistoryResult* current = nullptr;
    ASSERT_EQ(sGetSearchResultDB(db, &current), 1);
    ASSERT_EQ(sGetSearchResultDB(db, &current), 1);  // twice: two references
    EXPECT_EQ(sQuit(env), 1);
    env = nullptr;
    for (QelHistoryResult* r : {own, current}) {
        EXPECT_EQ(sNumSearchResultDB(r), -1);
        EXPECT_EQ(sSearchResult2DBHandle(r), nullptr);
        EXPECT_EQ(sFreeSearchResultDB(r), 0);
    }
}

// Ranking procedures of the client: every score becomes 1000 minus the
// document number, so the order is by document, ascending.
int32_t gWeightCalls = 0;
int32_t flatWeight(int32_t, int32_t* table, const void*) {
    ++gWeightCalls;
    table[1] = 1;
    return 1;
}

TEST_F(SearchTest, ClientRankingProceduresHoldForEverySearch) {
    iDB* db = createWith("db", fiftyDocuments());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());  // the context exists before the procedures
    ASSERT_EQ(sSetScoreProcDB(db, flatWeight, byDocument), 1);
    for (int round = 0; round < 2; ++round) {
        gWeightCalls = 0;
        ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
        EXPECT_GT(gWeightCalls, 0) << round;
        std::vector<Row> rows = readAll(db);
        ASSERT_FALSE(rows.empty());
        for (const Row& r : rows) EXPECT_EQ(r.score, 1000 - r.document) << round;
        for (size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i].document, rows[i - 1].document);
    }
    // Back to the built-in pair.
    ASSERT_EQ(sSetScoreProcDB(db, nullptr, nullptr), 1);
    gWeightCalls = 0;
    ASSERT_EQ(sSearchDB(db, "cat", 1), catDocuments());
    EXPECT_EQ(gWeightCalls, 0);
}

TEST_F(SearchTest, TheEnvironmentSearchesEveryOpenDatabase) {
    iDB* a = createWith("a", {"cat one\n", "cat two\n", "dog\n"});
    iDB* b = createWith("b", {"cat three\n", "fish\n"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sSearchDB(virtualDb(), "cat", 1), 3);
    EXPECT_EQ(sGetNumHitsDB(virtualDb()), 3);
    EXPECT_EQ(sGetNumHitsDB(a), 2);
    EXPECT_EQ(sGetNumHitsDB(b), 1);
    std::vector<Row> rows = readAll(virtualDb());
    ASSERT_EQ(rows.size(), 3u);
    std::multiset<iDB*> from;
    for (const Row& r : rows) from.insert(r.db);
    EXPECT_EQ(from.count(a), 2u);
    EXPECT_EQ(from.count(b), 1u);
    EXPECT_EQ(sTellHitDB(virtualDb()), 3);

    // Queued: the same sum, each database searched once.
    sMULTIDBtag queued = {2, 1, nullptr, 0};
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "cat", nullptr, &queued), 3);
    queued.continueOnError = 0;
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "cat", nullptr, &queued), 3);

    // The first failure stops the search: the failing database and every
    // later one are listed, one after the other or through the queue.
    for (int32_t workers : {-1, 1}) {
        iDB* listed[3] = {nullptr, nullptr, a};
        sMULTIDBtag stop = {workers, 0, listed, 3};
        EXPECT_EQ(sSearchWithContextDB(virtualDb(), "", nullptr, &stop), -1) << workers;
        EXPECT_EQ(std::multiset<iDB*>(listed, listed + 2), (std::multiset<iDB*>{a, b})) << workers;
        EXPECT_EQ(listed[2], nullptr) << workers;
    }

    // Client ranking procedures given to the environment go to its first
    // open database only.
    ASSERT_EQ(sSetScoreProcDB(virtualDb(), nullptr, byDocument), 1);
    ASSERT_EQ(sSearchDB(virtualDb(), "cat", 1), 3);
    for (const Row& r : readAll(a)) EXPECT_EQ(r.score, 1000 - r.document);
    for (const Row& r : readAll(b)) EXPECT_NE(r.score, 1000 - r.document);
    ASSERT_EQ(sSetScoreProcDB(a, nullptr, nullptr), 1);

    // A closed member: with continue-on-error 0 the search fails although
    // every open member succeeded; with 1 it gives the sum. The failed
    // array is terminated only when room is left.
    ASSERT_EQ(sCloseDB(b), 1);
    iDB* failed[3] = {a, a, a};
    sMULTIDBtag strict = {-1, 0, failed, 3};
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "cat", nullptr, &strict), -1);
    EXPECT_EQ(failed[0], nullptr);
    strict.continueOnError = 1;
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "cat", nullptr, &strict), 2);
    iDB* none[1] = {a};
    sMULTIDBtag noRoom = {-1, 1, none, 0};
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "cat", nullptr, &noRoom), 2);
    EXPECT_EQ(none[0], a);

    // An empty query fails on every member; the ones that failed are listed.
    iDB* listed[3] = {nullptr, b, b};
    sMULTIDBtag all = {-1, 1, listed, 3};
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "", nullptr, &all), -1);
    EXPECT_EQ(listed[0], a);
    EXPECT_EQ(listed[1], nullptr);
}

// Over the environment: each open database saves its own current result
// in its own folder and restores it from there; a closed one takes no part.
// Databases that share a folder would share the file: nothing is written.
TEST_F(SearchTest, TheEnvironmentSavesAndRestoresEachDatabasesResult) {
    std::filesystem::create_directory(dir.path() + "/fa");
    std::filesystem::create_directory(dir.path() + "/fb");
    // Databases in folders of their own, their documents beside them.
    auto createIn = [&](const char* folder, const char* name, const std::vector<std::string>& texts) {
        const std::string path = std::string(folder) + "/" + name;
        iDB* db = create(path.c_str());
        EXPECT_NE(db, nullptr);
        if (db) {
            EXPECT_EQ(searchtest::indexDocuments(db, dir.path() + "/" + folder, texts, name), 1);
        }
        return db;
    };
    iDB* a = createIn("fa", "a", {"cat one\n", "cat two\n", "dog\n"});
    iDB* b = createIn("fb", "b", {"cat three\n", "fish\n"});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(sSaveSearchDB(virtualDb(), "cat.res"), 0);  // no current results yet
    ASSERT_EQ(sSearchDB(virtualDb(), "cat", 1), 3);
    ASSERT_EQ(sSaveSearchDB(virtualDb(), "cat.res"), 1);
    const std::string inA = dir.path() + "/fa/cat.res", inB = dir.path() + "/fb/cat.res";
    EXPECT_TRUE(std::filesystem::exists(inA));
    EXPECT_TRUE(std::filesystem::exists(inB));
    ASSERT_EQ(sSearchDB(virtualDb(), "dog", 1), 1);
    EXPECT_EQ(sRestoreSearchDB(virtualDb(), "cat.res"), 3);
    EXPECT_EQ(sGetNumHitsDB(a), 2);
    EXPECT_EQ(sGetNumHitsDB(b), 1);
    EXPECT_EQ(readAll(virtualDb()).size(), 3u);

    // One database without its file fails the whole restore.
    std::filesystem::remove(inB);
    EXPECT_EQ(sRestoreSearchDB(virtualDb(), "cat.res"), -1);
    ASSERT_EQ(sCloseDB(b), 1);
    EXPECT_EQ(sRestoreSearchDB(virtualDb(), "cat.res"), 2);

    // A third database beside the first: neither call touches the file.
    iDB* c = createIn("fa", "c", {"cat four\n"});
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(sSearchDB(virtualDb(), "cat", 1), 3);
    const auto before = std::filesystem::last_write_time(inA);
    const auto size = std::filesystem::file_size(inA);
    sent().clear();
    EXPECT_EQ(sSaveSearchDB(virtualDb(), "cat.res"), 0);
    EXPECT_TRUE(sent().warned("would share the result file"));
    EXPECT_EQ(std::filesystem::file_size(inA), size);
    EXPECT_EQ(std::filesystem::last_write_time(inA), before);
    sent().clear();
    EXPECT_EQ(sRestoreSearchDB(virtualDb(), "cat.res"), -1);
    EXPECT_TRUE(sent().warned("would share the result file"));
    EXPECT_EQ(sGetNumHitsDB(a), 2);
    EXPECT_EQ(sGetNumHitsDB(c), 1);
    // Each database on its own still can.
    EXPECT_EQ(sSaveSearchDB(c, "c.res"), 1);
    EXPECT_EQ(sRestoreSearchDB(c, "c.res"), 1);

    // Queued over databases none of which is open: nothing to search.
    ASSERT_EQ(sCloseDB(a), 1);
    ASSERT_EQ(sCloseDB(c), 1);
    sent().clear();
    sMULTIDBtag queued = {2, 1, nullptr, 0};
    EXPECT_EQ(sSearchWithContextDB(virtualDb(), "cat", nullptr, &queued), -1);
    EXPECT_FALSE(sent().warn.empty());
}

// A search in this process while another commits new documents: every
// search sees the database before or after a commit, never between.
TEST_F(SearchTest, SearchWhileAnotherProcessCommitsSeesWholeStates) {
    iDB* db = createWith("shared", std::vector<std::string>(20, "a cat\n"));
    ASSERT_NE(db, nullptr);
    const std::string path = dir.path() + "/shared";
    constexpr int kBatches = 6, kBatch = 7;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ready[0]);
        // The writer: its own environment over the same files (the
        // parent's, copied by the fork, is left alone).
        QelEnvironment* e = searchtest::startEnvironment(dir.path());
        if (!e || sAddDBL(e, "shared", path.c_str(), nullptr) != 1) ::_exit(10);
        sDBSTATUStag st;
        if (sOpenDB(e, "shared", nullptr, 1, &st) != 1) ::_exit(11);
        if (::write(ready[1], "g", 1) != 1) ::_exit(12);
        for (int i = 0; i < kBatches; ++i) {
            std::vector<std::string> texts(kBatch, "another cat\n");
            if (searchtest::indexDocuments(st.db, dir.path(), texts, "w" + std::to_string(i) + "_") != 1)
                ::_exit(13 + i);
        }
        sQuit(e);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(ready[1]);
    char go = 0;
    ASSERT_EQ(::read(ready[0], &go, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(sCloseDB(db), 1);
    sDBSTATUStag st;
    ASSERT_EQ(sOpenDB(env, "shared", nullptr, 0, &st), 1);
    std::set<long> counts;
    long last = 0;
    for (int i = 0; i < 2000 && last != 20 + kBatches * kBatch; ++i) {
        sent().clear();
        last = sSearchDB(st.db, "cat", 1);
        counts.insert(last);
        if (last >= 0) {
            EXPECT_EQ(sGetNumHitsDB(st.db), last);
        }
        // Each search reads one committed state whole: nothing to report.
        for (const std::string& m : sent().warn) ADD_FAILURE() << "warning: " << m;
        for (const std::string& m : sent().internal) ADD_FAILURE() << "internal: " << m;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(sSearchDB(st.db, "cat", 1), 20 + kBatches * kBatch);
    for (long c : counts) {
        EXPECT_GE(c, 20) << c;
        EXPECT_EQ((c - 20) % kBatch, 0) << c;
    }
}

}  // namespace
