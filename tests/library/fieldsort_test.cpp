// Sorting hits by field texts through the C calls, over databases of
// tagged-text records: titles in a known order ascending and descending
// (with capitals and UTF-8 letters), two fields with the second breaking
// ties, documents without the field, the 220 bytes that count, a virtual
// database of two members, search-result handles, the order kept by later
// sorts by score, refused arguments, and interrupts that leave the hits and
// no spool file behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "env_support.h"
#include "library/database.h"
#include "library/libraryglobal.h"
#include "qel25m.h"
#include "support/scratch_dir.h"
#include "support/system_strings_override.h"
#include "support/trouble_recorder.h"

namespace {

using envtest::Sent;

// The interrupt callback: answers 1 at poll number gStopAt (0: never).
long gPolls = 0;
long gStopAt = 0;
long onInterrupt() { return ++gPolls == gStopAt ? 1 : 0; }

struct Doc {
    std::string title, author;  // "" leaves the field out
};

std::string records(const std::vector<Doc>& docs) {
    std::string s;
    for (const Doc& d : docs) {
        if (!d.title.empty()) s += "-TITLE- " + d.title + "\n";
        if (!d.author.empty()) s += "-AUTHOR- " + d.author + "\n";
        s += "-BODY- a common body\n-YEAR-\n-END-\n";
    }
    return s;
}

const char kFields[] = "TITLE [TDS]\nAUTHOR [DS]\nBODY [DS]\nYEAR [D]\nPAGES [D]\n";

class FieldSortTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        gPolls = 0;
        gStopAt = 0;
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = envtest::onInternal;
        r.warnMsg = envtest::onWarn;
        r.infoMsg = envtest::onInfo;
        r.interrupt = onInterrupt;
        env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        restoreSystemStrings();
        if (env) sQuit(env);
    }
    // A new database holding the documents 1, 2, ... in their order.
    iDB* create(const char* name, const std::vector<Doc>& docs) {
        dir.put(std::string(name) + ".def", kFields);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        EXPECT_EQ(sCreateDB(env, nullptr, &st), 1);
        if (!st.db) return nullptr;
        const std::string file = std::string(name) + ".txt";
        dir.put(file, records(docs));
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        EXPECT_NE(t, nullptr) << code;
        if (!t) return nullptr;
        EXPECT_EQ(sAddFileDB(t, file.c_str()), 1);
        sTRANSSTATtag stats{};
        EXPECT_EQ(sReadyCommitTransDB(t), 1);
        EXPECT_EQ(sCommitTransDB(t, &stats), 1);
        titles[st.db] = docs;
        return st.db;
    }
    iDB* virtualDb() { return reinterpret_cast<iDB*>(env); }

    struct Hit {
        iDB* db;
        int32_t score, document;
    };
    // Every hit from the first, as the hit calls hand them out.
    std::vector<Hit> hits(iDB* db) {
        std::vector<Hit> out;
        EXPECT_GE(sSeekToHitNumDB(db, 0, 0), 0);
        int32_t row[8];
        for (iDB* from; (from = sGetResultsNDB(db, row, 8)) != nullptr && out.size() < 1000;)
            out.push_back({from, row[0], row[1]});
        return out;
    }
    // The titles (or "-" for none) of the hits, in hit order.
    std::vector<std::string> order(iDB* db, bool authors = false) {
        std::vector<std::string> out;
        for (const Hit& h : hits(db)) {
            const Doc& d = titles[h.db][static_cast<size_t>(h.document - 1)];
            const std::string& s = authors ? d.author + "/" + d.title : d.title;
            out.push_back(s.empty() ? "-" : s);
        }
        return out;
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    // Spool files of this process left in the library's temporary directory.
    static long spoolFiles() {
        const char* tmp = tempFileDirectory();
        if (!tmp) return -1;
        long n = 0;
        const std::string prefix = std::to_string(static_cast<long>(getpid())) + "qsrt";
        if (DIR* d = opendir(tmp)) {
            while (dirent* e = readdir(d))
                if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) ++n;
            closedir(d);
        }
        return n;
    }
    static long sort(iDB* db, const char* fields, std::vector<long> dirs) {
        return sSortHitsByFieldsDB(db, fields, dirs.data(), static_cast<long>(dirs.size()));
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    std::map<iDB*, std::vector<Doc>> titles;
};

using Texts = std::vector<std::string>;

TEST_F(FieldSortTest, TitlesComeBackInOrderAscendingAndDescending) {
    // Case is folded; UTF-8 letters ("\xc3\xa9" is e acute) follow the ASCII ones.
    iDB* db = create("t", {{"pear", ""}, {"Apple", ""}, {"\xc3\xa9migr\xc3\xa9", ""}, {"banana", ""},
                           {"zebra", ""}, {"Cherry", ""}});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "common", 1), 6);
    const Texts up = {"Apple", "banana", "Cherry", "pear", "zebra", "\xc3\xa9migr\xc3\xa9"};
    for (long direction : {0L, 1L, 7L}) {
        SCOPED_TRACE(direction);
        ASSERT_EQ(sSeekToHitNumDB(db, 0, 3), 1);
        EXPECT_EQ(sort(db, "title", {direction}), 6);
        EXPECT_EQ(sTellHitDB(db), 0);
        Texts want = up;
        if (direction == 1) std::reverse(want.begin(), want.end());
        EXPECT_EQ(order(db), want);
        // Scores descend from the number of hits to 1.
        std::vector<Hit> h = hits(db);
        for (size_t i = 0; i < h.size(); ++i) EXPECT_EQ(h[i].score, static_cast<int32_t>(6 - i));
        int32_t columns[4] = {}, keys[2] = {}, dirs[2] = {};
        sSORTSPECtag state = {4, 0, columns, 2, keys, dirs};
        ASSERT_EQ(sGetSortStateDB(db, &state), 1);
        EXPECT_EQ(state.sortKeyCount, 1);
        EXPECT_EQ(keys[0], -4);
        EXPECT_EQ(dirs[0], 1);
        EXPECT_EQ(spoolFiles(), 0);
    }
}

TEST_F(FieldSortTest, TheSecondFieldBreaksTiesOfTheFirst) {
    iDB* db = create("a", {{"one", "smith"}, {"two", "jones"}, {"three", "smith"}, {"four", "adams"},
                           {"five", "jones"}, {"six", "smith"}});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "common", 1), 6);
    EXPECT_EQ(sort(db, "author, title", {0, 0}), 6);
    EXPECT_EQ(order(db, true), (Texts{"adams/four", "jones/five", "jones/two", "smith/one", "smith/six",
                                      "smith/three"}));
    EXPECT_EQ(sort(db, "AUTHOR\ttitle", {0, 1}), 6);
    EXPECT_EQ(order(db, true), (Texts{"adams/four", "jones/two", "jones/five", "smith/three", "smith/six",
                                      "smith/one"}));
    EXPECT_EQ(sort(db, "author title", {1, 0}), 6);
    EXPECT_EQ(order(db, true), (Texts{"smith/one", "smith/six", "smith/three", "jones/five", "jones/two",
                                      "adams/four"}));
}

TEST_F(FieldSortTest, DocumentsWithoutTheFieldComeLastEitherWay) {
    iDB* db = create("m", {{"c", "carol"}, {"a", ""}, {"b", "bob"}, {"d", ""}, {"e", "eve"}});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "common", 1), 5);
    // Three hits have key data; the two without keep document order.
    EXPECT_EQ(sort(db, "author", {0}), 3);
    EXPECT_EQ(order(db, true), (Texts{"bob/b", "carol/c", "eve/e", "/a", "/d"}));
    EXPECT_EQ(sort(db, "author", {1}), 3);
    EXPECT_EQ(order(db, true), (Texts{"eve/e", "carol/c", "bob/b", "/a", "/d"}));

    // A field no hit has (YEAR is present but empty, PAGES absent): 0, and
    // the hits stay as they were, their sort state too.
    const std::vector<Hit> before = hits(db);
    for (const char* field : {"year", "pages"}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(sort(db, field, {0}), 0);
        const std::vector<Hit> after = hits(db);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].document, before[i].document);
            EXPECT_EQ(after[i].score, before[i].score);
        }
        EXPECT_EQ(spoolFiles(), 0);
    }
}

TEST_F(FieldSortTest, OnlyTheFirst220KeyBytesCount) {
    // Two titles equal in their first 230 bytes: the documents stay in
    // their own order whatever follows; one byte earlier, the text decides.
    const std::string same(230, 'x'), early(200, 'x');
    iDB* db = create("l", {{same + "b", ""}, {same + "a", ""}, {early + "b", ""}, {early + "a", ""}});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "common", 1), 4);
    EXPECT_EQ(sort(db, "title", {0}), 4);
    std::vector<Hit> h = hits(db);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0].document, 4);
    EXPECT_EQ(h[1].document, 3);
    EXPECT_EQ(h[2].document, 1);
    EXPECT_EQ(h[3].document, 2);
}

TEST_F(FieldSortTest, AVirtualDatabaseGetsOneOrderAcrossItsMembers) {
    iDB* a = create("va", {{"delta", ""}, {"alpha", ""}, {"foxtrot", ""}});
    iDB* b = create("vb", {{"echo", ""}, {"charlie", ""}, {"bravo", ""}, {"golf", ""}});
    ASSERT_TRUE(a && b);
    ASSERT_EQ(sSearchDB(virtualDb(), "common", 1), 7);
    EXPECT_EQ(sort(virtualDb(), "title", {0}), 7);
    EXPECT_EQ(order(virtualDb()), (Texts{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf"}));
    std::vector<Hit> all = hits(virtualDb());
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].score, static_cast<int32_t>(7 - i));
    // Each member holds its own documents in that order.
    EXPECT_EQ(order(a), (Texts{"alpha", "delta", "foxtrot"}));
    EXPECT_EQ(order(b), (Texts{"bravo", "charlie", "echo", "golf"}));
    EXPECT_EQ(sort(virtualDb(), "title", {1}), 7);
    EXPECT_EQ(order(virtualDb()), (Texts{"golf", "foxtrot", "echo", "delta", "charlie", "bravo", "alpha"}));
    // A closed member takes no part.
    ASSERT_EQ(sCloseDB(b), 1);
    EXPECT_EQ(sort(virtualDb(), "title", {0}), 3);
    EXPECT_EQ(order(virtualDb()), (Texts{"alpha", "delta", "foxtrot"}));
}

TEST_F(FieldSortTest, SortingByScoreAfterwardsKeepsTheFieldOrder) {
    iDB* db = create("s", {{"kilo", ""}, {"india", ""}, {"juliet", ""}, {"hotel", ""}, {"lima", ""}});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "common", 1), 5);
    ASSERT_EQ(sort(db, "title", {0}), 5);
    const Texts want = {"hotel", "india", "juliet", "kilo", "lima"};
    EXPECT_EQ(sSortSearchDB(db, 4), 1);
    EXPECT_EQ(order(db), want);
    int32_t scoreKeys[2] = {-2, -1}, scoreDirs[2] = {1, 1};
    sSORTSPECtag byScore = {0, 0, nullptr, 2, scoreKeys, scoreDirs};
    ASSERT_EQ(sResortSearchDB(db, &byScore), 1);
    EXPECT_EQ(order(db), want);
    // By document both ways: the rows are really sorted again (the search
    // left its rows noted as in descending document order; that note must
    // not outlive the new order).
    int32_t docKey[1] = {-1}, docDir[1] = {1};
    sSORTSPECtag byDoc = {0, 0, nullptr, 1, docKey, docDir};
    ASSERT_EQ(sResortSearchDB(db, &byDoc), 1);
    EXPECT_EQ(order(db), (Texts{"lima", "hotel", "juliet", "india", "kilo"}));
    docDir[0] = 0;
    ASSERT_EQ(sResortSearchDB(db, &byDoc), 1);
    EXPECT_EQ(order(db), (Texts{"kilo", "india", "juliet", "hotel", "lima"}));
    // -4 names the score column.
    int32_t fieldKey[1] = {-4}, fieldDir[1] = {1};
    sSORTSPECtag byField = {0, 0, nullptr, 1, fieldKey, fieldDir};
    ASSERT_EQ(sResortSearchDB(db, &byField), 1);
    EXPECT_EQ(order(db), want);
}

TEST_F(FieldSortTest, SearchResultHandlesAreSortedTogether) {
    iDB* a = create("ra", {{"mike", ""}, {"oscar", ""}, {"kilo", ""}});
    iDB* b = create("rb", {{"lima", ""}, {"november", ""}});
    ASSERT_TRUE(a && b);
    QelHistoryResult* ra = sCreateSearchResultDB(a, "common", 1);
    QelHistoryResult* rb = sCreateSearchResultDB(b, "common", 1);
    ASSERT_TRUE(ra && rb);
    ASSERT_EQ(sSearchDB(a, "mike", 1), 1);  // a's current result, which stays
    QelHistoryResult* both[2] = {ra, rb};
    long dirs[1] = {0};
    EXPECT_EQ(sSortSearchResultByFieldsDB(both, 2, "title", dirs, 1), 5);
    auto items = [](QelHistoryResult* r) {
        std::vector<sSEARCHHITtag> out(8);
        out.resize(static_cast<size_t>(sGetNSearchResultDB(r, 0, out.data(), 8)));
        return out;
    };
    // kilo 5, lima 4, mike 3, november 2, oscar 1.
    std::vector<sSEARCHHITtag> ia = items(ra), ib = items(rb);
    ASSERT_EQ(ia.size(), 3u);
    ASSERT_EQ(ib.size(), 2u);
    EXPECT_EQ(ia[0].document, 3);
    EXPECT_EQ(ia[0].score, 5);
    EXPECT_EQ(ia[1].document, 1);
    EXPECT_EQ(ia[1].score, 3);
    EXPECT_EQ(ia[2].document, 2);
    EXPECT_EQ(ia[2].score, 1);
    EXPECT_EQ(ib[0].document, 1);
    EXPECT_EQ(ib[0].score, 4);
    EXPECT_EQ(ib[1].document, 2);
    EXPECT_EQ(ib[1].score, 2);
    EXPECT_EQ(order(a), (Texts{"mike"}));  // the current result is another one

    // Refused: the same handle twice, a handle given back, no handles at all.
    TroubleRecorder rec(VekGetErrorContext());
    rec.activate(VekGetErrorContext());
    QelHistoryResult* twice[2] = {ra, ra};
    EXPECT_EQ(sSortSearchResultByFieldsDB(twice, 2, "title", dirs, 1), -1);
    ASSERT_EQ(sFreeSearchResultDB(rb), 1);
    EXPECT_EQ(sSortSearchResultByFieldsDB(both, 2, "title", dirs, 1), -1);
    EXPECT_EQ(sSortSearchResultByFieldsDB(nullptr, 1, "title", dirs, 1), -1);
    rec.deactivate();
    EXPECT_EQ(rec.codes, (std::vector<int32_t>{QEL_ERR_SORT_SAME_RESULT, QEL_ERR_SEARCH_BAD_HANDLE,
                                               QEL_ERR_SEARCH_BAD_HANDLE}));
    EXPECT_EQ(sSortSearchResultByFieldsDB(both, 0, "title", dirs, 1), 0);
    ASSERT_EQ(sFreeSearchResultDB(ra), 1);
}

TEST_F(FieldSortTest, RefusedArgumentsLeaveTheHitsAsTheyWere) {
    iDB* db = create("e", {{"b", ""}, {"a", ""}, {"c", ""}});
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "nothing", 1), 0);
    Sent::now().clear();
    EXPECT_EQ(sort(db, "title", {0}), 0);
    EXPECT_TRUE(Sent::now().warned("There are no hits to sort"));

    ASSERT_EQ(sSearchDB(db, "common", 1), 3);
    const std::vector<Hit> before = hits(db);
    long dirs[2] = {0, 0};
    struct Case {
        const char* what;
        const char* fields;
        const long* directions;
        long n;
        const char* warning;  // a text the warning callback gets
    };
    const Case cases[] = {
        {"empty list", "", dirs, 1, "No field to sort by was given"},
        {"no field of the database", "nosuch other", dirs, 1, "No field to sort by was given"},
        {"more names than directions", "title author", dirs, 1, "more than the 1 given"},
        {"no directions", "title", nullptr, 1, "cannot sort by 1 fields"},
        {"no fields", "title", dirs, 0, "cannot sort by 0 fields"},
        {"more fields than a record holds", "title", dirs, 38, "cannot sort by 38 fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sent::now().clear();
        EXPECT_EQ(sSortHitsByFieldsDB(db, c.fields, c.directions, c.n), -1);
        EXPECT_TRUE(Sent::now().warned(c.warning));
        const std::vector<Hit> after = hits(db);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i].document, before[i].document);
        EXPECT_EQ(spoolFiles(), 0);
    }
    long junk[8] = {};
    EXPECT_EQ(sSortHitsByFieldsDB(reinterpret_cast<iDB*>(junk), "title", dirs, 1), -1);
}

TEST_F(FieldSortTest, AnInterruptLeavesTheHitsAndNoSpoolFile) {
    // Two buffers: 150 hits make five runs, so the sort merges.
    overrideSystemString(273, "2");
    std::vector<Doc> docs;
    for (int i = 0; i < 150; ++i) docs.push_back({"title " + std::to_string((i * 37) % 150 + 1000), ""});
    iDB* db = create("i", docs);
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sSearchDB(db, "common", 1), 150);
    // A sort that runs through counts the polls: one per hit while the keys
    // are made, then the sort's own, the last one inside the merge.
    gPolls = 0;
    gStopAt = 0;
    ASSERT_EQ(sort(db, "title", {0}), 150);
    const long total = gPolls;
    ASSERT_GT(total, 300);
    ASSERT_EQ(sSearchDB(db, "common", 1), 150);
    struct Case {
        const char* where;
        long poll;
    };
    const Case cases[] = {{"making the keys", 1}, {"forming the runs", 151}, {"merging", total}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const std::vector<Hit> before = hits(db);
        gPolls = 0;
        gStopAt = c.poll;
        EXPECT_EQ(sort(db, "title", {0}), -1);
        EXPECT_EQ(gPolls, c.poll);
        gStopAt = 0;
        EXPECT_EQ(spoolFiles(), 0);
        const std::vector<Hit> after = hits(db);
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            EXPECT_EQ(after[i].document, before[i].document);
            EXPECT_EQ(after[i].score, before[i].score);
        }
    }
    EXPECT_EQ(sort(db, "title", {0}), 150);
    std::vector<std::string> got = order(db);
    EXPECT_EQ(got, sorted(got));
}

}  // namespace
