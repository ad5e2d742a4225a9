// The history calls of the C interface: adding and changing entries, the
// history position and the walk through the entries, saving and restoring
// a history through its file (all or nothing), dropping an entry's kept
// hits, and clearing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "search_support.h"

namespace {

using searchtest::SearchTest;

std::vector<unsigned char> fileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

sHISTORYtag record(iDB* db, const char* text, int32_t kind = 1, int32_t number = 0) {
    sHISTORYtag h;
    std::memset(&h, 0, sizeof h);
    h.kind = kind;
    h.number = number;
    h.database = db;
    std::snprintf(h.text, sizeof h.text, "%s", text);
    return h;
}

// Every entry from the first on, as sGetHistory walks them.
std::vector<sHISTORYtag> walk(QelEnvironment* env) {
    std::vector<sHISTORYtag> out;
    EXPECT_EQ(sSeekHistory(env, 0, 0), sNumHistory(env) > 0 ? 1 : 0);
    sHISTORYtag h;
    while (sGetHistory(env, &h) == 1) out.push_back(h);
    return out;
}

TEST_F(SearchTest, EntriesAreAddedChangedAndWalkedInOrder) {
    iDB* db = createWith("db", {"cat\n", "dog\n"});
    ASSERT_NE(db, nullptr);
    sHISTORYtag fox = record(db, "fox", 7), owl = record(db, "owl");
    EXPECT_EQ(sAddHistory(env, &fox), 1);
    EXPECT_EQ(sAddHistory(env, &owl), 2);
    ASSERT_EQ(sSearchDB(db, "cat", 1), 1);  // a search is entry 3
    ASSERT_EQ(sNumHistory(env), 3);

    std::vector<sHISTORYtag> all = walk(env);
    ASSERT_EQ(all.size(), 3u);
    const char* texts[] = {"fox", "owl", "cat"};
    const int32_t kinds[] = {7, 1, 1}, hits[] = {0, 0, 1};
    for (size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].number, static_cast<int32_t>(i + 1));
        EXPECT_STREQ(all[i].text, texts[i]);
        EXPECT_EQ(all[i].kind, kinds[i]);
        EXPECT_EQ(all[i].hits, hits[i]);
        EXPECT_EQ(all[i].keep, 0);
        EXPECT_EQ(all[i].database, db);
    }
    EXPECT_EQ(sTellHistory(env), 3);  // after the last entry
    sHISTORYtag h;
    EXPECT_EQ(sGetHistory(env, &h), 0);

    // Seeks by the shared rule; an unknown origin is refused (1167).
    EXPECT_EQ(sSeekHistory(env, 2, 0), 1);
    EXPECT_EQ(sTellHistory(env), 2);
    EXPECT_EQ(sSeekHistory(env, 1, -1), 1);
    EXPECT_EQ(sTellHistory(env), 1);
    sent().clear();
    EXPECT_EQ(sSeekHistory(env, 3, 0), 0);
    EXPECT_TRUE(sent().internalHas(1167));

    // A change replaces kind, text and database of the entry only.
    sHISTORYtag wolf = record(db, "wolf", 2, 1);
    EXPECT_EQ(sUpdHistory(env, &wolf), 1);
    all = walk(env);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[0].text, "wolf");
    EXPECT_EQ(all[0].kind, 2);
    EXPECT_STREQ(all[1].text, "owl");
    EXPECT_STREQ(all[2].text, "cat");

    // Refusals: no such entry (1792 then 1798), a record naming no live
    // database, no record.
    sent().clear();
    sHISTORYtag beyond = record(db, "none", 1, 9);
    EXPECT_EQ(sUpdHistory(env, &beyond), 0);
    EXPECT_TRUE(sent().internalHas(1792));
    EXPECT_TRUE(sent().internalHas(1798));
    sHISTORYtag noDb = record(nullptr, "x");
    EXPECT_EQ(sAddHistory(env, &noDb), 0);
    EXPECT_EQ(sAddHistory(env, nullptr), 0);
    EXPECT_EQ(sGetHistory(env, nullptr), 0);
    EXPECT_EQ(sNumHistory(env), 3);
}

TEST_F(SearchTest, HistoryTextsAreReadWithinTheRecord) {
    iDB* db = createWith("db", {"cat\n"});
    ASSERT_NE(db, nullptr);
    // A record whose text fills all of its 2048 bytes without a NUL: read
    // no further than the record, and handed back cut and terminated.
    sHISTORYtag full = record(db, "");
    std::memset(full.text, 'q', sizeof full.text);
    full.keep = 0x5a5a5a5a;
    EXPECT_EQ(sAddHistory(env, &full), 1);
    sHISTORYtag h;
    std::memset(&h, 'x', sizeof h);
    ASSERT_EQ(sSeekHistory(env, 0, 0), 1);
    ASSERT_EQ(sGetHistory(env, &h), 1);
    EXPECT_EQ(h.text[QEL_HISTORY_TEXT_SIZE - 1], '\0');
    EXPECT_EQ(std::string(h.text), std::string(QEL_HISTORY_TEXT_SIZE - 1, 'q'));
    EXPECT_EQ(h.keep, 0);
}

TEST_F(SearchTest, HistorySavedAndRestoredThroughItsFileAllOrNothing) {
    iDB* db = createWith("db", {"cat\n", "cat dog\n", "fish\n"});
    ASSERT_NE(db, nullptr);
    const std::string empty = dir.path() + "/empty.qh", two = dir.path() + "/two.qh";
    ASSERT_EQ(sSaveHistory(env, empty.c_str()), 1);
    EXPECT_EQ(fileBytes(empty).size(), 68u);  // the header and a count of 0

    ASSERT_EQ(sSearchDB(db, "cat", 1), 2);
    ASSERT_EQ(sSaveAsHitsDB(db), 1);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 1);
    ASSERT_EQ(sSaveHistory(env, two.c_str()), 1);
    // 68, then per entry 14 bytes and its text.
    EXPECT_EQ(fileBytes(two).size(), 68u + 14 + 3 + 14 + 3);

    // Into a smaller history: one entry present, two restored after it,
    // with their texts and hit counts but no hits kept.
    ASSERT_EQ(sClearHistory(env), 1);
    EXPECT_EQ(sNumHistory(env), 0);
    sHISTORYtag owl = record(db, "owl");
    ASSERT_EQ(sAddHistory(env, &owl), 1);
    ASSERT_EQ(sRestoreHistory(env, two.c_str()), 1);
    std::vector<sHISTORYtag> all = walk(env);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[0].text, "owl");
    EXPECT_STREQ(all[1].text, "cat");
    EXPECT_STREQ(all[2].text, "dog");
    EXPECT_EQ(all[1].hits, 2);
    EXPECT_EQ(all[2].hits, 1);
    EXPECT_EQ(all[1].keep, 0);
    EXPECT_EQ(sRestoreHistory(env, empty.c_str()), 1);
    EXPECT_EQ(sNumHistory(env), 3);

    // Cut anywhere inside its entries, the file adds nothing and says so.
    const std::vector<unsigned char> whole = fileBytes(two);
    const std::string cut = dir.path() + "/cut.qh";
    for (size_t keep : {size_t{70}, whole.size() - 20, whole.size() - 1}) {
        SCOPED_TRACE(keep);
        std::ofstream(cut, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(whole.data()), static_cast<std::streamsize>(keep));
        EXPECT_EQ(sRestoreHistory(env, cut.c_str()), 0);
        EXPECT_EQ(sNumHistory(env), 3);
    }
    const std::string missing = dir.path() + "/none/h.qh";
    sent().clear();
    EXPECT_EQ(sRestoreHistory(env, missing.c_str()), 0);
    EXPECT_EQ(sSaveHistory(env, missing.c_str()), 0);
    EXPECT_EQ(sent().warn.size(), 2u);
    all = walk(env);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_STREQ(all[2].text, "dog");
}

TEST_F(SearchTest, FreeingAnEntrysHitsKeepsItsTextAndCount) {
    iDB* db = createWith("db", {"cat\n", "cat dog\n", "fish\n"});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "cat", 1), 2);
    ASSERT_EQ(sSaveAsHitsDB(db), 1);
    ASSERT_EQ(sSearchDB(db, "dog", 1), 1);
    std::vector<sHISTORYtag> all = walk(env);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].keep, 1);

    EXPECT_EQ(sFreeHitsHistory(env, 1), 1);
    all = walk(env);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].keep, 0);
    EXPECT_EQ(all[0].hits, 2);
    EXPECT_STREQ(all[0].text, "cat");
    // Without kept hits "#1" runs its text again, and so sees a document
    // added since.
    ASSERT_EQ(searchtest::indexDocuments(db, dir.path(), {"a cat\n"}, "more"), 1);
    EXPECT_EQ(sSearchDB(db, "#1", 1), 3);

    sent().clear();
    EXPECT_EQ(sFreeHitsHistory(env, 9), 0);
    EXPECT_TRUE(sent().internalHas(1792));
    EXPECT_EQ(sFreeHitsHistory(env, 0), 0);
}

}  // namespace
