// A database's thesaurus: opened from the settings at open and creation
// (as a warning when it cannot be), reopened at re-initialisation, closed
// with the database; the client's calls; the lookup, and the query
// language substituting through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/query/operatortable.h"
#include "engine/query/queryparser.h"
#include "foundation/systemstrings.h"
#include "library/database.h"
#include "library/dbquerydatabase.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "support/scratch_dir.h"
#include "support/system_strings_override.h"

int compareThesaurusLine(void* context, const char* key, const char* lineKey);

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

// Sorted by key; a line starting with a tab continues the entry above it.
const char* kThesaurus =
    "dog\tcanine\n"
    "kitty\tcat or puss\n"
    "\t or kitten\n"
    "moggy\tcat\n"
    "moggy\t or tabby\n"
    "zebra\tstripes\n";

class Thesaurus : public ::testing::Test {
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
        gWarn.clear();  // what the start says of the installation
        put("thes.txt", kThesaurus);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    void put(const std::string& name, const std::string& text) {
        FILE* f = std::fopen((dir.path() + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // A database whose definitions carry the extra settings lines.
    iDB* create(const char* name, const std::string& settings) {
        put(std::string(name) + ".def", "BODY [D]\nlanguage = general utf8\n" + settings);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        return st.db;
    }
    iDB* reopen(iDB* db) {
        std::string name = db->name();
        if (sCloseDB(db) != 1) return nullptr;
        sDBSTATUStag st;
        if (sOpenDB(env, name.c_str(), nullptr, 0, &st) != 1) return nullptr;
        return st.db;
    }
    std::string lookup(iDB* db, const std::string& word) {
        std::string out;
        return db->thesaurusLookup(word, out) ? out : "-";
    }
    // The query text once the parser has read all of it.
    std::string parsed(iDB* db, const std::string& query) {
        QelDbQueryDatabase qdb(db);
        QelQueryOperatorTable table(qdb, qdb.languageSystem());
        table.fill();
        QelQueryParser p(qdb, query, table, nullptr);
        int well = 1;
        while (p.nextToken(&well)) {
        }
        return p.text();
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
};

TEST_F(Thesaurus, OpenedFromTheSettingsAndLookedUpByKey) {
    iDB* db = create("t1", "thesaurus = main thes.txt\n");
    ASSERT_NE(db, nullptr);
    // Creation opens it already.
    EXPECT_NE(db->thesaurus(), nullptr);
    db = reopen(db);
    ASSERT_NE(db, nullptr);
    ASSERT_NE(db->thesaurus(), nullptr);
    EXPECT_TRUE(gWarn.empty()) << gWarn[0];

    struct Case {
        const char* word;
        const char* substitution;
    };
    const std::vector<Case> cases = {
        {"kitty", "cat or puss or kitten"},  // with its continuation line
        {"moggy", "cat or tabby"},           // two lines of the same key
        {"dog", "canine"},
        {"zebra", "stripes"},
        {"cow", "-"},
        {"kit", "-"},
        {"", "-"},
    };
    for (const Case& c : cases) EXPECT_EQ(lookup(db, c.word), c.substitution) << c.word;

    char names[340];
    std::memset(names, 0x7f, sizeof names);
    ASSERT_EQ(sGetThesNameDB(db, names), 1);
    EXPECT_STREQ(names, "main");
    EXPECT_STREQ(names + 100, "thes.txt");

    // Closing the database closes the thesaurus.
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(db->thesaurus(), nullptr);
    EXPECT_EQ(lookup(db, "dog"), "-");
    std::memset(names, 0x7f, sizeof names);
    EXPECT_EQ(sGetThesNameDB(db, names), 0);
    EXPECT_EQ(names[0], 0x7f);
}

TEST_F(Thesaurus, WithoutASettingThereIsNoneAndNoMessage) {
    iDB* db = create("t2", "");
    ASSERT_NE(db, nullptr);
    db = reopen(db);
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->thesaurus(), nullptr);
    EXPECT_TRUE(gWarn.empty()) << gWarn[0];
    char names[340];
    EXPECT_EQ(sGetThesNameDB(db, names), 0);
    EXPECT_EQ(lookup(db, "dog"), "-");
}

TEST_F(Thesaurus, AMissingFileIsAWarningAndTheOpenGoesOn) {
    iDB* db = create("t3", "thesaurus = main absent.txt\n");
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(warned("thesaurus file absent.txt cannot be found"));
    gWarn.clear();
    db = reopen(db);
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(warned("thesaurus file absent.txt cannot be found"));
    EXPECT_EQ(db->thesaurus(), nullptr);
    EXPECT_TRUE(db->isOpen());
}

TEST_F(Thesaurus, ClientOpensAndClosesIt) {
    iDB* db = create("t4", "");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(sOpenThesaurusDB(nullptr, "thes.txt"), 1);
    EXPECT_EQ(sCloseThesaurusDB(nullptr), 1);

    // A plain name is a file of the database's folder.
    ASSERT_EQ(sOpenThesaurusDB(db, "thes.txt"), 1);
    EXPECT_EQ(lookup(db, "dog"), "canine");
    // A second file replaces the first.
    put("other.txt", "dog\thound\n");
    ASSERT_EQ(sOpenThesaurusDB(db, (dir.path() + "/other.txt").c_str()), 1);
    EXPECT_EQ(lookup(db, "dog"), "hound");
    // A file that cannot be opened: a warning, and no thesaurus at all.
    gWarn.clear();
    EXPECT_EQ(sOpenThesaurusDB(db, "missing.txt"), 0);
    EXPECT_TRUE(warned("thesaurus missing.txt cannot be opened"));
    EXPECT_EQ(db->thesaurus(), nullptr);
    EXPECT_EQ(sOpenThesaurusDB(db, nullptr), 0);

    ASSERT_EQ(sOpenThesaurusDB(db, "thes.txt"), 1);
    EXPECT_EQ(sCloseThesaurusDB(db), 1);
    EXPECT_EQ(lookup(db, "dog"), "-");
    EXPECT_EQ(sCloseThesaurusDB(db), 1);
}

TEST_F(Thesaurus, ReinitialisationReopensTheFile) {
    iDB* db = create("t5", "thesaurus = main thes.txt\n");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->reinitialize(), 1);
    EXPECT_EQ(lookup(db, "kitty"), "cat or puss or kitten");
    // Gone from the folder: the reopening fails.
    ASSERT_EQ(std::remove((dir.path() + "/thes.txt").c_str()), 0);
    gWarn.clear();
    EXPECT_EQ(db->reinitialize(), 0);
    EXPECT_TRUE(warned("cannot be opened"));
}

TEST_F(Thesaurus, NumbersCompareRightJustified) {
    iDB* db = create("t6", "");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(compareThesaurusLine(db, "0000000042", "42"), 0);
    EXPECT_LT(compareThesaurusLine(db, "0000000042", "43"), 0);
    EXPECT_GT(compareThesaurusLine(db, "0000000042", "0000000041"), 0);
    // Keys of lines are canonized before the comparison.
    EXPECT_EQ(compareThesaurusLine(db, "kitty", "Kitty"), 0);
    EXPECT_LT(compareThesaurusLine(db, "dog", "kitty"), 0);
}

TEST_F(Thesaurus, TheQueryLanguageSubstitutesThroughTheDatabase) {
    iDB* db = create("t7", "thesaurus = main thes.txt\n");
    ASSERT_NE(db, nullptr);
    const std::string before = vkstring(227);

    // Automatic substitution: every word with an entry, but not a word
    // marked exact, and never the substituted words again.
    overrideSystemString(227, "Y");
    EXPECT_EQ(parsed(db, "kitty and bird"), "cat or puss or kitten and bird");
    EXPECT_EQ(parsed(db, "dog or moggy"), "canine or cat or tabby");
    const std::string ex = vkstring(243);
    EXPECT_EQ(parsed(db, "kitty" + ex + " dog"), "kitty" + ex + " canine");

    // Without it only a word followed by the marker is replaced.
    overrideSystemString(227, "N");
    EXPECT_EQ(parsed(db, "kitty and dog"), "kitty and dog");
    const std::string marked = std::string("dog") + vkstring(260) + " kitty";
    EXPECT_EQ(parsed(db, marked), "canine kitty");
    overrideSystemString(227, before);
}

}  // namespace
