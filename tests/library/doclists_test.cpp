// The document list and the references of a document through the C calls,
// over new databases of tagged-text records added with sAddFileDB: walking
// the document numbers forwards and backwards, positioning the cursor, a
// cursor on a deleted number, the cursor after close and open; reading a
// document's references and their types within the caller's memory, the
// reference view's positions and its lifetime beside the current document.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "env_support.h"
#include "library/database.h"
#include "qel25m.h"
#include "records/views.h"
#include "support/scratch_dir.h"

namespace {

using envtest::Sent;

// A tagged-text record of (field, text) lines.
std::string rec(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string s;
    for (const auto& [field, text] : lines) s += "-" + field + "- " + text + "\n";
    return s + "-END-\n";
}

class DocListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        env = envtest::startEnvironment(dir.path());
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    // A new database with the fields, open for update, holding the records
    // (documents 1, 2, ... in their order); null on failure.
    iDB* create(const char* name, const char* fields, const std::string& records) {
        dir.put(std::string(name) + ".def", fields);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        if (records.empty()) return st.db;
        const std::string file = std::string(name) + ".txt";
        dir.put(file, records);
        sTRANSACTIONtag* t = start(st.db);
        if (!t) return nullptr;
        EXPECT_EQ(sAddFileDB(t, file.c_str()), 1);
        return commit(t) ? st.db : nullptr;
    }
    sTRANSACTIONtag* start(iDB* db) {
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr) << code;
        return t;
    }
    bool commit(sTRANSACTIONtag* t) {
        sTRANSSTATtag stats{};
        if (sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, &stats) < 1) {
            sAbortTransDB(t);
            return false;
        }
        return true;
    }
    void remove(iDB* db, long document) {
        sTRANSACTIONtag* t = start(db);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(sDelRecordDB(t, document), 1);
        EXPECT_TRUE(commit(t));
    }
    // Every number sGetDLDB hands out from the cursor where it stands.
    static std::vector<long> walk(iDB* db) {
        std::vector<long> out;
        long d = 0;
        while (out.size() < 100 && sGetDLDB(db, &d) == 1) out.push_back(d);
        return out;
    }
    // The number at the cursor: 0 past the end (sFetchDLDB answered 0).
    static long at(iDB* db) {
        long d = 0;
        return sFetchDLDB(db, &d) == 1 ? d : 0;
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
};

// ---- Document lists --------------------------------------------------------------------

class DocListTest : public DocListsTest {
protected:
    void SetUp() override {
        DocListsTest::SetUp();
        std::string records;
        for (int i = 1; i <= 6; ++i) records += rec({{"TITLE", "document " + std::to_string(i)}});
        db = create("list", "TITLE [TDS]\n", records);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(sNumDLDB(db), 6);
    }
    iDB* db = nullptr;
};

using Numbers = std::vector<long>;

TEST_F(DocListTest, GetFromAFreshCursorGivesEveryDocumentOnceThenStops) {
    EXPECT_EQ(walk(db), (Numbers{1, 2, 3, 4, 5, 6}));
    long d = 77;
    EXPECT_EQ(sGetDLDB(db, &d), 0);
    EXPECT_EQ(sFetchDLDB(db, &d), 0);
    EXPECT_EQ(sNextDLDB(db, &d), 0);
    EXPECT_EQ(d, 77) << "nothing written past the end";
    // Past the end, the step back is the last document.
    EXPECT_EQ(sPrevDLDB(db, &d), 1);
    EXPECT_EQ(d, 6);

    // Deleted numbers are not in the list.
    remove(db, 3);
    remove(db, 1);
    ASSERT_EQ(sSeekDLDB(db, 0, 0), 1);
    EXPECT_EQ(walk(db), (Numbers{2, 4, 5, 6}));
}

TEST_F(DocListTest, NextMovesThenReadsAndStaysAtEitherEnd) {
    long d = 0;
    // From an unpositioned cursor both sNextDLDB and sFetchDLDB give the
    // first document; fetching does not move.
    EXPECT_EQ(at(db), 1);
    EXPECT_EQ(at(db), 1);
    ASSERT_EQ(sSetDLDB(db, 6), 1);
    EXPECT_EQ(sNextDLDB(db, &d), 0) << "no document after the last";
    EXPECT_EQ(at(db), 6) << "the cursor stays on the last document";
    EXPECT_EQ(sPrevDLDB(db, &d), 1);
    EXPECT_EQ(d, 5);
    Numbers back;
    while (sPrevDLDB(db, &d) == 1) back.push_back(d);
    EXPECT_EQ(back, (Numbers{4, 3, 2, 1}));
    EXPECT_EQ(at(db), 1) << "the cursor stays on the first document";
    Numbers forth;
    while (sNextDLDB(db, &d) == 1) forth.push_back(d);
    EXPECT_EQ(forth, (Numbers{2, 3, 4, 5, 6}));

    // An unpositioned cursor (as after an open) has nothing before it.
    ASSERT_EQ(sSeekDLDB(db, 2, 10), 0);
    EXPECT_EQ(sPrevDLDB(db, &d), 0);
    EXPECT_EQ(sNextDLDB(db, &d), 1);
    EXPECT_EQ(d, 1);
}

TEST_F(DocListTest, SeekPositionsFromTheFirstTheCursorOrTheLast) {
    struct Case {
        long start;  // the cursor before (set with sSetDLDB), 0 to leave it unpositioned
        long origin, offset;
        int answer;
        long cursor;  // the number at the cursor afterwards, 0 past the end
    };
    const Case cases[] = {
        {0, 0, 0, 1, 1},   {0, 0, 2, 1, 3},    {0, 0, 5, 1, 6},
        {4, 0, 6, 0, 0},   {4, 0, -1, 0, 0},   // past either end: the cursor is past the end
        {0, 2, 0, 1, 6},   {0, 2, 3, 1, 3},    {0, 2, -3, 1, 3}, // the fourth from the end either way
        {4, 2, 6, 0, 1},   // before the first: unpositioned, so the first is read next
        {3, 1, 2, 1, 5},   {3, 1, -2, 1, 1},   {3, 1, 0, 1, 3},
        {3, 1, 9, 0, 6},   {3, 1, -9, 0, 1},   // too far: the last or the first
        {3, 3, 1, 0, 3},   {3, -1, 1, 0, 3},   // no such origin: the cursor stays
    };
    Sent::now().clear();
    for (const Case& c : cases) {
        ASSERT_EQ(sSeekDLDB(db, 2, 10), 0);  // unpositioned
        if (c.start) {
            ASSERT_EQ(sSetDLDB(db, c.start), 1);
        }
        EXPECT_EQ(sSeekDLDB(db, c.origin, c.offset), c.answer)
            << "from " << c.start << " origin " << c.origin << " offset " << c.offset;
        EXPECT_EQ(at(db), c.cursor) << "from " << c.start << " origin " << c.origin << " offset " << c.offset;
    }
    // Leaving the list at either end is an answer, not a trouble.
    for (const std::string& m : Sent::now().internal) ADD_FAILURE() << m;
    for (const std::string& m : Sent::now().warn) ADD_FAILURE() << m;
}

TEST_F(DocListTest, ACursorOnADeletedNumberStepsToTheNearestDocument) {
    remove(db, 3);
    remove(db, 4);
    long d = 0;
    // Set accepts any number in range; fetching gives it back as it is.
    ASSERT_EQ(sSetDLDB(db, 3), 1);
    EXPECT_EQ(at(db), 3);
    EXPECT_EQ(sNextDLDB(db, &d), 1);
    EXPECT_EQ(d, 5);
    ASSERT_EQ(sSetDLDB(db, 4), 1);
    EXPECT_EQ(sPrevDLDB(db, &d), 1);
    EXPECT_EQ(d, 2);
    ASSERT_EQ(sSetDLDB(db, 3), 1);
    EXPECT_EQ(walk(db), (Numbers{3, 5, 6}));
    ASSERT_EQ(sSetDLDB(db, 4), 1);
    EXPECT_EQ(sSeekDLDB(db, 1, 2), 1);
    EXPECT_EQ(at(db), 6);
    ASSERT_EQ(sSetDLDB(db, 3), 1);
    EXPECT_EQ(sSeekDLDB(db, 1, -1), 1);
    EXPECT_EQ(at(db), 2);

    // Deleting the document under the cursor leaves the cursor there.
    ASSERT_EQ(sSetDLDB(db, 5), 1);
    remove(db, 5);
    EXPECT_EQ(at(db), 5);
    EXPECT_EQ(sNextDLDB(db, &d), 1);
    EXPECT_EQ(d, 6);
    // The last document deleted under the cursor: nothing after it, the
    // one before it back.
    remove(db, 6);
    EXPECT_EQ(sNextDLDB(db, &d), 0);
    EXPECT_EQ(sPrevDLDB(db, &d), 1);
    EXPECT_EQ(d, 2);
    EXPECT_TRUE(Sent::now().internal.empty()) << Sent::now().internal.front();
}

TEST_F(DocListTest, SetAcceptsTheRangeOfTheFirstToTheLastDocumentOnly) {
    remove(db, 1);
    struct Case {
        long number;
        int answer;
    };
    const Case cases[] = {{2, 1}, {6, 1}, {1, 0}, {7, 0}, {0, 0}, {-1, 0}, {1L << 40, 0}};
    for (const Case& c : cases) {
        ASSERT_EQ(sSetDLDB(db, 4), 1);
        EXPECT_EQ(sSetDLDB(db, c.number), c.answer) << c.number;
        EXPECT_EQ(at(db), c.answer ? c.number : 4) << "a refused number leaves the cursor: " << c.number;
    }
}

TEST_F(DocListTest, TheCursorStartsAgainAfterCloseAndOpen) {
    ASSERT_EQ(sSetDLDB(db, 5), 1);
    ASSERT_EQ(sCloseDB(db), 1);
    long d = 0;
    EXPECT_EQ(sFetchDLDB(db, &d), 0) << "a closed database has no documents to list";
    sDBSTATUStag st{};
    ASSERT_EQ(sOpenDB(env, "list", nullptr, 0, &st), 1);
    ASSERT_EQ(st.db, db);
    EXPECT_EQ(walk(db), (Numbers{1, 2, 3, 4, 5, 6}));
}

TEST_F(DocListsTest, AnEmptyDatabaseOrNoDatabaseListsNothing) {
    iDB* db = create("empty", "TITLE [TDS]\n", "");
    ASSERT_NE(db, nullptr);
    long d = 55;
    EXPECT_EQ(sNumDLDB(db), 0);
    EXPECT_EQ(sSeekDLDB(db, 0, 0), 0);
    EXPECT_EQ(sSeekDLDB(db, 2, 0), 0);
    EXPECT_EQ(sFetchDLDB(db, &d), 0);
    EXPECT_EQ(sGetDLDB(db, &d), 0);
    EXPECT_EQ(sNextDLDB(db, &d), 0);
    EXPECT_EQ(sPrevDLDB(db, &d), 0);
    EXPECT_EQ(sSetDLDB(db, 1), 0);
    EXPECT_EQ(d, 55);

    // Null, the environment and a pointer that is no handle: refused.
    iDB* env_ = reinterpret_cast<iDB*>(env);
    iDB* garbage = reinterpret_cast<iDB*>(&d);
    for (iDB* h : {static_cast<iDB*>(nullptr), env_, garbage}) {
        EXPECT_EQ(sSeekDLDB(h, 0, 0), 0);
        EXPECT_EQ(sFetchDLDB(h, &d), 0);
        EXPECT_EQ(sGetDLDB(h, &d), 0);
        EXPECT_EQ(sSetDLDB(h, 1), 0);
        EXPECT_EQ(sPrevDLDB(h, &d), 0);
        EXPECT_EQ(sNextDLDB(h, &d), 0);
    }
    EXPECT_EQ(d, 55);
}

TEST_F(DocListsTest, NullOutPointersAreRefusedAndTheCursorStays) {
    iDB* db = create("few", "TITLE [TDS]\n", rec({{"TITLE", "one"}}) + rec({{"TITLE", "two"}}));
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sFetchDLDB(db, nullptr), 0);
    EXPECT_EQ(sGetDLDB(db, nullptr), 0);
    EXPECT_EQ(sNextDLDB(db, nullptr), 0);
    EXPECT_EQ(at(db), 1);
    EXPECT_EQ(sPrevDLDB(db, nullptr), 0);
    EXPECT_EQ(sGetDLDB(db, nullptr), 0);
    EXPECT_EQ(at(db), 1);
}

TEST_F(DocListsTest, TheCountOfTheEnvironmentIsTheSumOverItsDatabases) {
    std::string three, two;
    for (int i = 0; i < 3; ++i) three += rec({{"TITLE", "a"}});
    for (int i = 0; i < 2; ++i) two += rec({{"TITLE", "b"}});
    iDB* a = create("a", "TITLE [TDS]\n", three);
    iDB* b = create("b", "TITLE [TDS]\n", two);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(sNumDLDB(a), 3);
    EXPECT_EQ(sNumDLDB(b), 2);
    EXPECT_EQ(sNumDLDB(reinterpret_cast<iDB*>(env)), 5);
}

// ---- References ------------------------------------------------------------------------

// Fields 2 (SEE) and 4 (CITE) hold references; the title and the body do not.
constexpr char kRefFields[] = "TITLE [TDS]\nSEE [DH]\nBODY [DS]\nCITE [DH]\n";
constexpr long kSee = 2, kCite = 4;

class ReferencesTest : public DocListsTest {
protected:
    void SetUp() override {
        DocListsTest::SetUp();
        const std::string records =
            // Document 1: SEE, CITE, then SEE again; a blank reference line.
            rec({{"TITLE", "with references"},
                 {"SEE", "alpha.html"},
                 {"SEE", "beta.html"},
                 {"BODY", "some words of the body"},
                 {"CITE", "Gamma 1999"},
                 {"SEE", " "},
                 {"SEE", "delta.html"}}) +
            // Document 2: none.
            rec({{"TITLE", "without references"}, {"BODY", "only a body"}});
        db = create("refs", kRefFields, records);
        ASSERT_NE(db, nullptr);
        ASSERT_EQ(sNumDLDB(db), 2);
    }
    struct Ref {
        long type;
        std::string text;
        bool operator==(const Ref&) const = default;
    };
    // The references from the view's position to the end.
    std::vector<Ref> readAll() {
        std::vector<Ref> out;
        char buf[512];
        for (long t; out.size() < 100 && (t = sGetRawRefDB(db, 0, buf, sizeof buf)) != -1;) {
            std::string s(buf);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            out.push_back({t, s});
        }
        return out;
    }
    iDB* db = nullptr;
};

using Refs = std::vector<std::pair<long, std::string>>;
Refs plain(const auto& refs) {
    Refs out;
    for (const auto& r : refs) out.emplace_back(r.type, r.text);
    return out;
}

TEST_F(ReferencesTest, TheReferencesOfADocumentComeInOrderWithTheirTypes) {
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    EXPECT_EQ(plain(readAll()),
              (Refs{{kSee, "alpha.html"}, {kSee, "beta.html"}, {kCite, "Gamma 1999"}, {kSee, "delta.html"}}));
    char buf[64];
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1) << "still at the end";

    // A document without references opens and has none.
    ASSERT_EQ(sSeekDocRefLstDB(db, 2, 0, 0), 1);
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1);
    long types[4] = {-7, -7, -7, -7};
    EXPECT_EQ(sGetDocRefTypesDB(db, 0, types, 4), 0);
    EXPECT_EQ(types[0], -7);
}

TEST_F(ReferencesTest, TypesAreListedInOrderAndTheReadingPositionIsKept) {
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    char buf[64];
    ASSERT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), kSee);
    struct Case {
        long n;
        std::vector<long> types;
    };
    const Case cases[] = {{10, {kSee, kCite, kSee}}, {3, {kSee, kCite, kSee}}, {2, {kSee, kCite}}, {1, {kSee}}};
    for (const Case& c : cases) {
        std::vector<long> types(12, -7);
        const long got = sGetDocRefTypesDB(db, 0, types.data(), c.n);
        ASSERT_EQ(got, static_cast<long>(c.types.size())) << c.n;
        EXPECT_EQ(std::vector<long>(types.begin(), types.begin() + got), c.types) << c.n;
        for (size_t i = static_cast<size_t>(got); i < types.size(); ++i)
            EXPECT_EQ(types[i], -7) << "written past the count: entry " << i << " of " << c.n;
    }
    // The second reference is still the next one.
    EXPECT_EQ(plain(readAll()), (Refs{{kSee, "beta.html"}, {kCite, "Gamma 1999"}, {kSee, "delta.html"}}));
    // And from the end the position stays at the end.
    long types[4] = {0};
    EXPECT_EQ(sGetDocRefTypesDB(db, 0, types, 4), 3);
    EXPECT_TRUE(readAll().empty());

    // Nowhere to write: nothing written, nothing counted.
    EXPECT_EQ(sGetDocRefTypesDB(db, 0, nullptr, 4), 0);
    types[0] = -7;
    EXPECT_EQ(sGetDocRefTypesDB(db, 0, types, 0), 0);
    EXPECT_EQ(sGetDocRefTypesDB(db, 0, types, -1), 0);
    EXPECT_EQ(types[0], -7);
}

TEST_F(ReferencesTest, ListingTypesAgainAndAgainKeepsFindingEveryReference) {
    // Each listing goes back to the first reference; the view's limit on
    // the lines it looks at counts from there, not over every listing.
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    for (int round = 0; round < 40; ++round) {
        long types[4] = {0, 0, 0, 0};
        ASSERT_EQ(sGetDocRefTypesDB(db, 0, types, 4), 3) << "round " << round;
        EXPECT_EQ(types[2], kSee) << "round " << round;
    }
    EXPECT_EQ(readAll().size(), 4u);
    for (int round = 0; round < 40; ++round) ASSERT_EQ(sSeekDocRefLstDB(db, 1, 2, 1), 1);
    EXPECT_EQ(plain(readAll()), (Refs{{kSee, "delta.html"}}));
}

TEST_F(ReferencesTest, ADatabaseWhoseEveryFieldHoldsReferences) {
    // No field to leave out: the view still skips blank lines, counts
    // references and moves from type to type.
    iDB* all = create("all", "SEE [DH]\nCITE [DH]\n",
                      rec({{"SEE", "a.html"}, {"SEE", " "}, {"CITE", "B 2001"}, {"SEE", "c.html"}}));
    ASSERT_NE(all, nullptr);
    ASSERT_EQ(sSeekDocRefLstDB(all, 1, 0, 0), 1);
    long types[4] = {0, 0, 0, 0};
    EXPECT_EQ(sGetDocRefTypesDB(all, 0, types, 4), 3);
    EXPECT_EQ(std::vector<long>(types, types + 3), (std::vector<long>{1, 2, 1}));
    ASSERT_EQ(sSeekDocRefLstDB(all, 1, 2, 1), 1);
    char buf[64];
    EXPECT_EQ(sGetRawRefDB(all, 0, buf, sizeof buf), 1);
    EXPECT_STREQ(buf, "c.html\n");
    ASSERT_EQ(sSeekDocRefLstDB(all, 1, 0, 1), 1);
    EXPECT_EQ(sGetRawRefDB(all, 0, buf, sizeof buf), 2);
    EXPECT_STREQ(buf, "B 2001\n");
}

TEST_F(ReferencesTest, AReferenceIsCutToTheCapacityAndZeroTerminated) {
    // A reference longer than the view's lines comes in pieces; small
    // buffers get each piece cut to their capacity.
    const std::string longRef(400, 'x');
    iDB* big = create("big", kRefFields, rec({{"TITLE", "t"}, {"SEE", longRef}, {"SEE", "next.html"}}));
    ASSERT_NE(big, nullptr);
    for (long capacity : {1L, 2L, 5L, 255L, 256L, 300L, 402L, 1000L}) {
        ASSERT_EQ(sSeekDocRefLstDB(big, 1, 0, 0), 1);
        std::vector<std::string> pieces;
        for (;;) {
            std::vector<char> buf(static_cast<size_t>(capacity) + 16, '#');
            const long t = sGetRawRefDB(big, 0, buf.data(), capacity);
            for (size_t i = static_cast<size_t>(capacity); i < buf.size(); ++i)
                ASSERT_EQ(buf[i], '#') << "written past capacity " << capacity << " at " << i;
            if (t == -1) break;
            EXPECT_EQ(t, kSee) << capacity;
            ASSERT_LT(std::strlen(buf.data()), static_cast<size_t>(capacity)) << "no zero within " << capacity;
            pieces.emplace_back(buf.data());
            ASSERT_LT(pieces.size(), 10u);
        }
        ASSERT_GE(pieces.size(), 2u) << capacity;
        std::string joined;
        for (size_t i = 0; i + 1 < pieces.size(); ++i) joined += pieces[i];
        if (capacity > 256) {
            EXPECT_EQ(joined, longRef + "\n") << "the pieces make the reference: " << capacity;
        } else {
            if (!joined.empty() && joined.back() == '\n') joined.pop_back();
            EXPECT_EQ(joined, std::string(joined.size(), 'x')) << capacity;
            EXPECT_EQ(pieces.front().size(), static_cast<size_t>(std::min(capacity - 1, 249L))) << capacity;
        }
        EXPECT_EQ(pieces.back(), std::string("next.html\n").substr(0, static_cast<size_t>(capacity - 1)))
            << capacity;
    }
    // A buffer that holds the whole reference gets it in one read.
    ASSERT_EQ(sSeekDocRefLstDB(big, 1, 0, 0), 1);
    std::vector<char> whole(1000);
    ASSERT_EQ(sGetRawRefDB(big, 0, whole.data(), 1000), kSee);
    EXPECT_EQ(std::string(whole.data()), longRef + "\n");

    // No buffer or no room: refused with nothing written and nothing read.
    ASSERT_EQ(sSeekDocRefLstDB(big, 1, 0, 0), 1);
    Sent::now().clear();
    char one[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(sGetRawRefDB(big, 0, one, 0), -1);
    EXPECT_EQ(sGetRawRefDB(big, 0, one, -5), -1);
    EXPECT_EQ(sGetRawRefDB(big, 0, nullptr, 64), -1);
    EXPECT_EQ(std::string(one, 4), "####");
    EXPECT_TRUE(Sent::now().warned("a reference buffer of 0 bytes is not possible"));
    char buf[600];
    EXPECT_EQ(sGetRawRefDB(big, 0, buf, sizeof buf), kSee);
    EXPECT_EQ(std::string(buf), longRef + "\n");
}

TEST_F(ReferencesTest, TheViewIsPositionedFromTheFirstTheCurrentOrTheLastReference) {
    struct Case {
        long origin, offset;
        int answer;
        std::vector<std::string> rest;  // the references read after the seek
    };
    const Case cases[] = {
        {0, 0, 1, {"alpha.html", "beta.html", "Gamma 1999", "delta.html"}},
        {0, 2, 1, {"Gamma 1999", "delta.html"}},
        {0, 9, 1, {}},
        {1, 1, 1, {"beta.html", "Gamma 1999", "delta.html"}},
        {2, 1, 1, {"delta.html"}},
        {2, 0, 1, {}},
        {2, 4, 1, {"alpha.html", "beta.html", "Gamma 1999", "delta.html"}},
        {3, 0, 0, {"alpha.html", "beta.html", "Gamma 1999", "delta.html"}},  // open, not moved
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sSeekDocRefLstDB(db, 1, c.origin, c.offset), c.answer) << c.origin << " " << c.offset;
        std::vector<std::string> rest;
        for (const Ref& r : readAll()) rest.push_back(r.text);
        EXPECT_EQ(rest, c.rest) << c.origin << " " << c.offset;
    }
}

TEST_F(ReferencesTest, TheViewLastsUntilTheNextOpenItsCloseOrTheDatabasesClose) {
    char buf[64];
    long types[4];
    // Without a view: the failure values after a warning.
    Sent::now().clear();
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1);
    EXPECT_EQ(sGetDocRefTypesDB(db, 0, types, 4), 0);
    EXPECT_TRUE(Sent::now().warned("sGetRawRefDB: database refs has no document references open"));
    EXPECT_TRUE(Sent::now().warned("sGetDocRefTypesDB: database refs has no document references open"));

    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    QelViewableMixin* first = db->referenceView();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->refCount(), 1) << "the handle holds the only reference";
    // The next open replaces it: document 2's references are read.
    ASSERT_EQ(sSeekDocRefLstDB(db, 2, 0, 0), 1);
    EXPECT_EQ(db->referenceView()->docid(), 2);
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1);
    EXPECT_EQ(sCloseDocRefDB(db), 1);
    EXPECT_EQ(db->referenceView(), nullptr);
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1);
    EXPECT_EQ(sCloseDocRefDB(db), 1) << "closing again is harmless";

    // A document that cannot be read: 2501, and the view open before is gone.
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    Sent::now().clear();
    for (long bad : {3L, 0L, -1L, 1L << 40}) {
        EXPECT_EQ(sSeekDocRefLstDB(db, bad, 0, 0), 0) << bad;
        EXPECT_EQ(db->referenceView(), nullptr) << bad;
    }
    EXPECT_TRUE(Sent::now().internalHas(2501));
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1);

    // The database's close releases it.
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(db->referenceView(), nullptr);
    EXPECT_EQ(sGetRawRefDB(db, 0, buf, sizeof buf), -1);
}

TEST_F(ReferencesTest, ReferencesAndTheCurrentDocumentAreReadSideBySide) {
    sDOCtag doc{};
    ASSERT_EQ(sSeekToDocDB(db, 1, &doc), 1);
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    char line[256], ref[256];
    std::vector<std::string> refs;
    long lines = 0;
    // One line of the document, one reference, in turn.
    for (;;) {
        const long f = sGetDocLineDB(db, 0, line, sizeof line);
        const long t = sGetRawRefDB(db, 0, ref, sizeof ref);
        if (f == -1 && t == -1) break;
        if (f != -1) ++lines;
        if (t != -1) refs.push_back(ref);
        ASSERT_LT(lines, 100);
    }
    EXPECT_EQ(lines, 7) << "every line of the document";
    EXPECT_EQ(refs.size(), 4u);
    EXPECT_EQ(refs.front().substr(0, 10), "alpha.html");
    // Closing one leaves the other.
    EXPECT_EQ(sCloseDocRefDB(db), 1);
    EXPECT_NE(db->currentView(), nullptr);
    ASSERT_EQ(sSeekDocRefLstDB(db, 1, 0, 0), 1);
    EXPECT_EQ(sCloseDocDB(db), 1);
    EXPECT_EQ(sGetRawRefDB(db, 0, ref, sizeof ref), kSee);
}

TEST_F(ReferencesTest, HandlesThatAreNoDatabaseAreRefused) {
    char buf[16] = "untouched";
    long types[2] = {-7, -7};
    iDB* env_ = reinterpret_cast<iDB*>(env);
    iDB* garbage = reinterpret_cast<iDB*>(buf);
    for (iDB* h : {static_cast<iDB*>(nullptr), env_, garbage}) {
        EXPECT_EQ(sSeekDocRefLstDB(h, 1, 0, 0), 0);
        EXPECT_EQ(sGetRawRefDB(h, 0, buf, sizeof buf), -1);
        EXPECT_EQ(sGetDocRefTypesDB(h, 0, types, 2), 0);
        EXPECT_EQ(sCloseDocRefDB(h), 0);
    }
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(types[0], -7);
}

}  // namespace
