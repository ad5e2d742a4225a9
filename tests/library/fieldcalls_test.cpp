// The field calls through the C interface: the cursor, lookup, changes and
// additions (kept by a commit, undone by an abort, refused when read-only),
// virtual databases, and field-name lists.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/database.h"
#include "library/dbquerydatabase.h"
#include "library/fieldlist.h"
#include "qel/vekerror.h"
#include "qel25m.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> gWarn;
void onWarn(char* t) { gWarn.push_back(t); }
void onInternal(char* t) { gWarn.push_back(t); }
void onInfo(char*) {}

bool warned(const std::string& text) {
    for (const std::string& s : gWarn)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

const char* kDefinitions =
    "TITLE [TDS]\nBODY [DS]\nYEAR [N]\nAUTHOR_NAME [K]\n"
    "group = text TITLE BODY\nlanguage = general utf8\n";

class FieldCalls : public ::testing::Test {
protected:
    void SetUp() override {
        gWarn.clear();
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = onInternal;
        r.warnMsg = onWarn;
        r.infoMsg = onInfo;
        env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
        ASSERT_NE(env, nullptr);
        db = create("f1", kDefinitions);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    iDB* create(const char* name, const char* definitions) {
        if (definitions) {
            FILE* f = std::fopen((dir.path() + "/" + name + ".def").c_str(), "w");
            if (!f) return nullptr;
            std::fputs(definitions, f);
            std::fclose(f);
        }
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        return st.db;
    }
    // An update transaction over what the calls changed: committed or aborted.
    bool update(bool commit) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        if (!t) return false;
        if (!commit) return sAbortTransDB(t) > 0;
        return sReadyCommitTransDB(t) > 0 && sCommitTransDB(t, nullptr) > 0;
    }
    // The definitions set D, T and S at every open: without them the
    // stored fields stand as they are.
    void dropDefinitions() { ASSERT_EQ(std::remove((dir.path() + "/f1.def").c_str()), 0); }
    void reopen(long mode) {
        ASSERT_EQ(sCloseDB(db), 1);
        sDBSTATUStag st;
        ASSERT_EQ(sOpenDB(env, "f1", nullptr, mode, &st), 1);
    }
    static sFIELDtag named(const char* name, int32_t indexed = 1) {
        sFIELDtag f;
        std::memset(&f, 0, sizeof f);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        f.indexed = indexed;
        return f;
    }
    // The names sGetFldDB hands out from the cursor on.
    std::vector<std::string> rest() {
        std::vector<std::string> out;
        sFIELDtag f;
        while (sGetFldDB(db, &f) == 1) out.push_back(f.name);
        return out;
    }
    // "name:DSTIHK" of field n.
    std::string describe(long n) {
        sFIELDtag f;
        std::memset(&f, 0x5a, sizeof f);
        if (sSeekFldDB(db, 0, n - 1) != 1 || sGetFldDB(db, &f) != 1) return "-";
        EXPECT_EQ(f.number, n);
        EXPECT_EQ(f.end, 0);
        std::string s = std::string(f.name) + ":";
        for (int32_t w : {f.displayed, f.searchMarked, f.title, f.indexed, f.hypertext, f.key}) s += w ? '1' : '0';
        return s;
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
};

TEST(FieldRecord, KeepsTheDocumentedLayout) {
    EXPECT_EQ(offsetof(sFIELDtag, number), 0u);
    EXPECT_EQ(offsetof(sFIELDtag, name), 4u);
    EXPECT_EQ(offsetof(sFIELDtag, displayed), 36u);
    EXPECT_EQ(offsetof(sFIELDtag, searchMarked), 40u);
    EXPECT_EQ(offsetof(sFIELDtag, title), 44u);
    EXPECT_EQ(offsetof(sFIELDtag, indexed), 48u);
    EXPECT_EQ(offsetof(sFIELDtag, hypertext), 52u);
    EXPECT_EQ(offsetof(sFIELDtag, key), 56u);
    EXPECT_EQ(offsetof(sFIELDtag, end), 60u);
    EXPECT_EQ(sizeof(sFIELDtag), 64u);
}

TEST_F(FieldCalls, CursorHandsOutTheFieldsWithTheirAttributes) {
    EXPECT_EQ(sNumFldDB(db), 4);
    EXPECT_EQ(rest(), (std::vector<std::string>{"title", "body", "year", "author_name"}));
    EXPECT_EQ(describe(1), "title:111100");
    EXPECT_EQ(describe(3), "year:000000");
    EXPECT_EQ(describe(4), "author_name:000101");

    // Each seek: its answer and the fields handed out after it.
    struct Case {
        long origin, n;
        int result;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {0, 0, 1, {"title", "body", "year", "author_name"}},
        {2, 0, 1, {"author_name"}},          // the last field
        {2, 3, 1, {"title", "body", "year", "author_name"}},
        {0, 4, 0, {}},                       // at the count: past the end
        {0, 9, 0, {}},
        {0, -1, 0, {"title", "body", "year", "author_name"}},  // before the start
        {2, 4, 0, {"title", "body", "year", "author_name"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sSeekFldDB(db, c.origin, c.n), c.result) << c.origin << "," << c.n;
        EXPECT_EQ(rest(), c.after) << c.origin << "," << c.n;
    }
    // Relative moves start at the cursor.
    ASSERT_EQ(sSeekFldDB(db, 0, 1), 1);
    EXPECT_EQ(sSeekFldDB(db, 1, 1), 1);
    EXPECT_EQ(rest(), (std::vector<std::string>{"year", "author_name"}));

    // An origin that is none of the three fails with a warning and leaves
    // the cursor where it was.
    ASSERT_EQ(sSeekFldDB(db, 0, 2), 1);
    gWarn.clear();
    EXPECT_EQ(sSeekFldDB(db, 7, 0), 0);
    EXPECT_TRUE(warned("origin 7")) << (gWarn.empty() ? "" : gWarn[0]);
    EXPECT_EQ(rest(), (std::vector<std::string>{"year", "author_name"}));
}

TEST_F(FieldCalls, FindCanonizesTheNameAndPutsTheCursorOnTheField) {
    sFIELDtag f;
    ASSERT_EQ(sFindFldDB(db, "Body", &f), 1);
    EXPECT_EQ(f.number, 2);
    EXPECT_STREQ(f.name, "body");
    // The next sGetFldDB hands the found field out again.
    EXPECT_EQ(rest(), (std::vector<std::string>{"body", "year", "author_name"}));
    // Groups are not fields; an unknown name is not found.
    EXPECT_EQ(sFindFldDB(db, "text", &f), 0);
    EXPECT_EQ(sFindFldDB(db, "nothing", &f), 0);
    EXPECT_EQ(sFindFldDB(db, nullptr, &f), 0);
}

TEST_F(FieldCalls, NoDatabaseAnswersZero) {
    sFIELDtag f = named("x");
    EXPECT_EQ(sNumFldDB(nullptr), 0);
    EXPECT_EQ(sSeekFldDB(nullptr, 0, 0), 0);
    EXPECT_EQ(sGetFldDB(nullptr, &f), 0);
    EXPECT_EQ(sFindFldDB(nullptr, "title", &f), 0);
    EXPECT_EQ(sModFldDB(nullptr, &f), 0);
    EXPECT_EQ(sAddFldDB(nullptr, &f), 0);
    // A handle that is no database is not followed.
    int junk[32] = {};
    EXPECT_EQ(sNumFldDB(reinterpret_cast<iDB*>(junk)), 0);
    EXPECT_EQ(sAddFldDB(reinterpret_cast<iDB*>(junk), &f), 0);
    // The environment is no database to add a field to.
    EXPECT_EQ(sAddFldDB(reinterpret_cast<iDB*>(env), &f), 0);
}

TEST_F(FieldCalls, ModChangesDisplaySearchAndTitleAndTheCommitKeepsThem) {
    sFIELDtag f;
    ASSERT_EQ(sFindFldDB(db, "title", &f), 1);
    f.displayed = 0;
    f.title = 0;
    f.searchMarked = 0;
    f.key = 1;        // K and H are not changed by sModFldDB
    f.hypertext = 1;
    f.indexed = 0;    // nor is N
    ASSERT_EQ(sModFldDB(db, &f), 1);
    EXPECT_EQ(describe(1), "title:000100");
    // S changes only on an indexed field.
    ASSERT_EQ(sFindFldDB(db, "year", &f), 1);
    f.searchMarked = 1;
    f.displayed = 7;
    ASSERT_EQ(sModFldDB(db, &f), 1);
    EXPECT_EQ(describe(3), "year:100000");

    // Numbers outside the fields are refused with a warning.
    for (int32_t n : {0, 5, -1}) {
        gWarn.clear();
        f.number = n;
        EXPECT_EQ(sModFldDB(db, &f), 0) << n;
        EXPECT_TRUE(warned("field number " + std::to_string(n))) << n;
    }

    ASSERT_TRUE(update(true));
    dropDefinitions();
    reopen(1);
    EXPECT_EQ(describe(1), "title:000100");
    EXPECT_EQ(describe(3), "year:100000");
}

TEST_F(FieldCalls, AnAbortUndoesChangesAndAdditions) {
    sFIELDtag f;
    ASSERT_EQ(sFindFldDB(db, "body", &f), 1);
    f.displayed = 0;
    ASSERT_EQ(sModFldDB(db, &f), 1);
    sFIELDtag added = named("extra");
    ASSERT_EQ(sAddFldDB(db, &added), 1);
    EXPECT_EQ(sNumFldDB(db), 5);
    ASSERT_TRUE(update(false));
    EXPECT_EQ(sNumFldDB(db), 4);
    EXPECT_EQ(describe(2), "body:110100");
    reopen(1);
    EXPECT_EQ(sNumFldDB(db), 4);
    EXPECT_EQ(describe(2), "body:110100");
}

TEST_F(FieldCalls, AddTakesValidNewNamesOnly) {
    sFIELDtag f = named("new_f/x");
    f.title = 1;
    f.key = 1;
    f.hypertext = 1;
    f.displayed = 1;
    f.searchMarked = 1;
    ASSERT_EQ(sAddFldDB(db, &f), 1) << (gWarn.empty() ? "" : gWarn.back());
    EXPECT_EQ(f.number, 5);
    EXPECT_STREQ(f.name, "new_f/x");
    EXPECT_EQ(sNumFldDB(db), 5);
    EXPECT_EQ(describe(5), "new_f/x:111111");
    // Known names are canonized before they are compared; the group's name
    // is taken too.
    sFIELDtag upper = named("NEW_F/X");
    EXPECT_EQ(sAddFldDB(db, &upper), 0);
    EXPECT_TRUE(warned("NEW_F/X already exists"));

    const std::vector<std::string> refused = {"1bad", "bad-name", "_x", "x y", "", "a.b"};
    for (const std::string& name : refused) {
        gWarn.clear();
        sFIELDtag r = named(name.c_str());
        EXPECT_EQ(sAddFldDB(db, &r), 0) << name;
        EXPECT_TRUE(warned("is not a valid fieldname")) << name;
    }
    for (const char* name : {"title", "TEXT"}) {
        gWarn.clear();
        sFIELDtag r = named(name);
        EXPECT_EQ(sAddFldDB(db, &r), 0) << name;
        EXPECT_TRUE(warned("already exists")) << name;
    }
    // Longer than a field name can be: refused; a full name field without a
    // terminator is read within its 32 bytes.
    sFIELDtag full;
    std::memset(&full, 'a', sizeof full);
    full.indexed = 1;
    gWarn.clear();
    EXPECT_EQ(sAddFldDB(db, &full), 0);
    EXPECT_TRUE(warned("not added to schema"));

    // A field that is not indexed is never marked for searching.
    sFIELDtag quiet = named("quiet", 0);
    quiet.searchMarked = 1;
    ASSERT_EQ(sAddFldDB(db, &quiet), 1);
    EXPECT_EQ(describe(6), "quiet:000000");
    EXPECT_EQ(sNumFldDB(db), 6);

    // Kept by the commit.
    ASSERT_TRUE(update(true));
    dropDefinitions();
    reopen(1);
    EXPECT_EQ(sNumFldDB(db), 6);
    EXPECT_EQ(describe(5), "new_f/x:111111");
    EXPECT_EQ(describe(6), "quiet:000000");
}

TEST_F(FieldCalls, ChangesMadeBeforeAReadTransactionReachTheNextUpdate) {
    sFIELDtag f = named("later");
    ASSERT_EQ(sAddFldDB(db, &f), 1);
    long code = 0;
    sTRANSACTIONtag* read = sStartTransDB(db, 0, &code);
    ASSERT_NE(read, nullptr);
    ASSERT_GT(sReadyCommitTransDB(read), 0);
    ASSERT_GT(sCommitTransDB(read, nullptr), 0);
    read = sStartTransDB(db, 0, &code);
    ASSERT_NE(read, nullptr);
    ASSERT_GT(sAbortTransDB(read), 0);
    EXPECT_EQ(sNumFldDB(db), 5);
    ASSERT_TRUE(update(true));
    dropDefinitions();
    reopen(0);
    EXPECT_EQ(sNumFldDB(db), 5);
    EXPECT_EQ(describe(5), "later:000100");
}

TEST_F(FieldCalls, ReadOnlyDatabasesRefuseChanges) {
    reopen(0);
    sFIELDtag f;
    ASSERT_EQ(sFindFldDB(db, "title", &f), 1);
    f.displayed = 0;
    gWarn.clear();
    EXPECT_EQ(sModFldDB(db, &f), 0);
    EXPECT_TRUE(warned("open for reading"));
    sFIELDtag added = named("extra");
    EXPECT_EQ(sAddFldDB(db, &added), 0);
    EXPECT_EQ(sNumFldDB(db), 4);
    EXPECT_EQ(describe(1), "title:111100");
}

TEST_F(FieldCalls, VirtualDatabaseUsesTheOpenMemberWithTheMostFields) {
    iDB* small = create("f2", "ONE [D]\nlanguage = general utf8\n");
    ASSERT_NE(small, nullptr);
    iDB* all = reinterpret_cast<iDB*>(env);
    EXPECT_EQ(sNumFldDB(all), 4);
    sFIELDtag f;
    ASSERT_EQ(sFindFldDB(all, "author_name", &f), 1);
    EXPECT_EQ(f.number, 4);
    ASSERT_EQ(sSeekFldDB(all, 2, 0), 1);
    ASSERT_EQ(sGetFldDB(all, &f), 1);
    EXPECT_STREQ(f.name, "author_name");

    // A change goes to every open member that has the field.
    sFIELDtag first;
    ASSERT_EQ(sFindFldDB(db, "title", &first), 1);
    first.displayed = 0;
    EXPECT_EQ(sModFldDB(all, &first), 1);
    EXPECT_EQ(describe(1), "title:011100");
    sFIELDtag one;
    ASSERT_EQ(sFindFldDB(small, "one", &one), 1);
    EXPECT_EQ(one.displayed, 0);

    // With the bigger one closed the small one answers; with none open, 0.
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(sNumFldDB(all), 1);
    ASSERT_EQ(sCloseDB(small), 1);
    EXPECT_EQ(sNumFldDB(all), 0);
    EXPECT_EQ(sGetFldDB(all, &f), 0);
    EXPECT_EQ(sModFldDB(all, &first), 0);
}

TEST_F(FieldCalls, FieldNameListsBecomeFieldNumbers) {
    const QelSchemaFieldTable* table = db->fieldTable();
    ASSERT_NE(table, nullptr);
    struct Case {
        const char* text;
        long fuzzy;
        std::vector<int32_t> numbers;
    };
    const std::vector<Case> cases = {
        {",,title   body", 0, {1, 2}},
        {"YEAR,\ttitle\r\n\vbody ,", 0, {3, 1, 2}},
        {"", 0, {}},
        {" , ", 0, {}},
        {"tit", 1, {1}},
        {"authorname", 1, {4}},        // "_" ignored by the fuzzy match
        {"author_name title", 1, {4, 1}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> out;
        VekMsg* m = parseFieldNameList(*table, db->languageSystem(), c.text, out, c.fuzzy, 0);
        EXPECT_EQ(m, nullptr) << c.text;
        vkIgnore(m);
        EXPECT_EQ(out, c.numbers) << c.text;
    }

    // An unknown name ends the scan, or is skipped with a warning.
    std::vector<int32_t> out;
    VekMsg* m = parseFieldNameList(*table, db->languageSystem(), "title nope body", out, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kFieldListUnknownName);
    vkIgnore(m);
    EXPECT_EQ(out, std::vector<int32_t>{1});
    out.clear();
    gWarn.clear();
    EXPECT_EQ(parseFieldNameList(*table, db->languageSystem(), "title nope body", out, 0, 1), nullptr);
    EXPECT_EQ(out, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(warned("no field nope"));
    // "tit" is not a field without the fuzzy match.
    out.clear();
    m = parseFieldNameList(*table, db->languageSystem(), "tit", out, 0, 0);
    EXPECT_NE(m, nullptr);
    vkIgnore(m);
    m = parseFieldNameList(*table, db->languageSystem(), "zz", out, 1, 0);
    EXPECT_NE(m, nullptr);
    vkIgnore(m);
    EXPECT_TRUE(out.empty());

    // A name of 31 characters is cut to 30 and looked up by those.
    const std::string longName = "abcdefghijklmnopqrstuvwxyz01234";
    out.clear();
    m = parseFieldNameList(*table, db->languageSystem(), longName.c_str(), out, 0, 0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kFieldListNameTooLong);
    vkIgnore(m);
    gWarn.clear();
    EXPECT_EQ(parseFieldNameList(*table, db->languageSystem(), (longName + " year").c_str(), out, 0, 1), nullptr);
    EXPECT_EQ(out, std::vector<int32_t>{3});
    EXPECT_TRUE(warned("longer than 30"));
    EXPECT_TRUE(warned("no field " + longName.substr(0, 30)));
    EXPECT_FALSE(warned("no field " + longName));
}

TEST_F(FieldCalls, TheQueryLanguageSeesTheFieldsAndGroups) {
    QelDbQueryDatabase q(db);
    EXPECT_EQ(q.fieldCount(), 4);
    EXPECT_EQ(q.fieldName(1), "title");
    EXPECT_EQ(q.fieldName(4), "author_name");
    EXPECT_EQ(q.fieldName(5), "");
    ASSERT_EQ(q.groupCount(), 1);
    EXPECT_EQ(q.groupName(0), "text");
    EXPECT_EQ(q.groupFields(0), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(q.languageSystem(), db->languageSystem());
    EXPECT_EQ(q.directory(), dir.path());
    // A field added later is seen at once.
    sFIELDtag f = named("later");
    ASSERT_EQ(sAddFldDB(db, &f), 1);
    EXPECT_EQ(q.fieldCount(), 5);
    EXPECT_EQ(q.fieldName(5), "later");
    EXPECT_EQ(q.groupFields(0), (std::vector<int32_t>{1, 2}));
}

}  // namespace
