// Options through the C interface: the abbreviating keyword matcher,
// automatic stemming, the display, search and title attributes on every
// field or on a list of fields, the refusals, virtual databases, and the
// transaction that keeps or undoes the changes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "env_support.h"
#include "foundation/systemstrings.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/options.h"
#include "qel/schema.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "support/scratch_dir.h"
#include "support/system_strings_override.h"

namespace {

using envtest::Sent;

TEST(MatchKeywordAbbrev, AcceptsAbbreviationsUpToABlankOrTheEnd) {
    struct Case {
        const char* text;
        const char* keyword;
        int match;
    };
    const Case cases[] = {
        {"AUTOSTEM", "AUTOSTEM", 1},
        {"auto", "AUTOSTEM", 1},
        {"A", "AUTOSTEM", 1},
        {"AutoStem", "AUTOSTEM", 1},
        {"AUTO STEM", "AUTOSTEM", 1},   // a blank ends the abbreviation
        {"AUTO\tX", "AUTOSTEM", 1},
        {"AUTOSTEM x", "AUTOSTEM", 1},  // a blank after the whole word
        {"AUTOSTEMS", "AUTOSTEM", 0},   // the text goes on past the word
        {"AUTOSTEM:1", "AUTOSTEM", 0},  // a colon is no blank
        {"AUTOX", "AUTOSTEM", 0},
        {"UTO", "AUTOSTEM", 0},
        {"", "AUTOSTEM", 0},            // an empty text names nothing
        {" AUTO", "AUTOSTEM", 0},       // nor one that starts with a blank
        {"a", "ALL", 1},
        {"all", "ALL", 1},
        {"ALL body", "ALL", 1},
        {"ALLE", "ALL", 0},
        {"1ALL", "ALL", 0},             // a digit first never matches
        {"9", "9", 0},
        {"x9", "X9", 1},
        {"x", "x", 1},                  // a lower-case keyword letter matches itself only
        {"X", "x", 0},
        {"abc", "aBc", 1},
        {"Abc", "aBc", 0},
        {"_ab", "_AB", 1},
        {"-ab", "_AB", 0},
        {"ALL", "", 0},                 // an unset keyword names nothing
        {"\xe9t", "\xc9T", 0},          // a foreign byte not in the table
    };
    const unsigned char savedFlag = _lcforeign[0xE9];
    _lcforeign[0xE9] = 0;
    for (const Case& c : cases)
        EXPECT_EQ(matchKeywordAbbrev(c.text, c.keyword), c.match) << '"' << c.text << "\" / \"" << c.keyword << '"';
    _lcforeign[0xE9] = savedFlag;
    EXPECT_EQ(matchKeywordAbbrev(nullptr, "ALL"), 0);
    EXPECT_EQ(matchKeywordAbbrev("ALL", nullptr), 0);
}

TEST(MatchKeywordAbbrev, UpperCasesForeignLettersThroughTheTables) {
    const unsigned char savedFlag = _lcforeign[0xE9];
    const unsigned char savedUpper = _fren_toupper[0xE9 - 128];
    _lcforeign[0xE9] = 1;
    _fren_toupper[0xE9 - 128] = 0xC9;
    EXPECT_EQ(matchKeywordAbbrev("\xe9t", "\xc9TAT"), 1);
    EXPECT_EQ(matchKeywordAbbrev("\xc9t", "\xc9TAT"), 1);
    EXPECT_EQ(matchKeywordAbbrev("\xe9t", "ETAT"), 0);
    _lcforeign[0xE9] = savedFlag;
    _fren_toupper[0xE9 - 128] = savedUpper;
}

const char* kDefinitions =
    "TITLE [TDS]\nBODY [DS]\nYEAR [N]\nAUTHOR_NAME [K]\n"
    "group = text TITLE BODY\nlanguage = general utf8\n";

class Options : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        env = envtest::startEnvironment(dir.path());
        ASSERT_NE(env, nullptr);
        // The option words the texts below use are the installation's.
        ASSERT_STREQ(vkstring(14), "DISPLAY");
        ASSERT_STREQ(vkstring(13), "SFLAG");
        ASSERT_STREQ(vkstring(143), "TEXT");
        ASSERT_STREQ(vkstring(271), "NO");
        db = create("o1", kDefinitions);
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        restoreSystemStrings();
        if (env) sQuit(env);
    }
    iDB* create(const char* name, const char* definitions) {
        FILE* f = std::fopen((dir.path() + "/" + name + ".def").c_str(), "w");
        if (!f) return nullptr;
        std::fputs(definitions, f);
        std::fclose(f);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        return st.db;
    }
    bool update(iDB* d, bool commit) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(d, 1, &code);
        if (!t) return false;
        if (!commit) return sAbortTransDB(t) > 0;
        return sReadyCommitTransDB(t) > 0 && sCommitTransDB(t, nullptr) > 0;
    }
    // Closes and opens the database again without its definitions, which
    // would set D, S and T anew at the open.
    void reopen(iDB* d, const char* name, long mode) {
        std::remove((dir.path() + "/" + name + ".def").c_str());
        ASSERT_EQ(sCloseDB(d), 1);
        sDBSTATUStag st;
        ASSERT_EQ(sOpenDB(env, name, nullptr, mode, &st), 1);
    }
    // The fields as "name:DST" (attributes D, S and T as 0 or 1).
    static std::vector<std::string> fields(iDB* d) {
        std::vector<std::string> out;
        sFIELDtag f;
        if (sSeekFldDB(d, 0, 0) != 1) return out;
        while (sGetFldDB(d, &f) == 1)
            out.push_back(std::string(f.name) + ":" + (f.displayed ? "1" : "0") + (f.searchMarked ? "1" : "0") +
                          (f.title ? "1" : "0"));
        return out;
    }
    static int32_t autoStem(iDB* d) {
        return d->schema()->getAssocValue(schemaKeyElt(0x58142)).number();
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
};

using Fields = std::vector<std::string>;

TEST_F(Options, AutostemStoresTheValuesLeadingNumber) {
    struct Case {
        const char* option;
        int32_t stored;
    };
    const Case cases[] = {
        {"AUTOSTEM:1", 1},       {"auto:0", 0},         {"autostem:1", 1},   {"AUTOSTEM:7", 7},
        {"AUTOSTEM:", 0},        {"  A:12abc", 12},     {"AUTOSTEM: 3", 0},  {"AUTOSTEM :-2", -2},
        {"AUTOSTEM:2147483647", 2147483647},
    };
    for (const Case& c : cases) {
        Sent::now().clear();
        EXPECT_EQ(sSetOptDB(db, c.option), 1) << c.option;
        EXPECT_EQ(autoStem(db), c.stored) << c.option;
        EXPECT_TRUE(Sent::now().warn.empty()) << c.option;
    }
    sDBSTATUStag st;
    ASSERT_EQ(sSetOptDB(db, "AUTOSTEM:1"), 1);
    ASSERT_EQ(sGetStatDB(db, &st), 1);
    EXPECT_EQ(st.autoStem, 1);

    // A number beyond 32 bits is refused, not cut.
    for (const char* option : {"AUTOSTEM:2147483648", "AUTOSTEM:-99999999999999999999"}) {
        Sent::now().clear();
        EXPECT_EQ(sSetOptDB(db, option), 0) << option;
        EXPECT_TRUE(Sent::now().warned("out of range")) << option;
        EXPECT_EQ(autoStem(db), 1) << option;
    }
}

TEST_F(Options, AttributesChangeOnEveryField) {
    ASSERT_EQ(fields(db), (Fields{"title:111", "body:110", "year:000", "author_name:000"}));
    // Each step and the fields after it; S changes on indexed fields only.
    struct Step {
        const char* option;
        Fields after;
    };
    const Step steps[] = {
        {"NODISPLAY:ALL", {"title:011", "body:010", "year:000", "author_name:000"}},
        {"display:a", {"title:111", "body:110", "year:100", "author_name:100"}},
        {"noSFLAG:al", {"title:101", "body:100", "year:100", "author_name:100"}},
        {"SF:ALL", {"title:111", "body:110", "year:100", "author_name:110"}},
        {" \tTEXT:all", {"title:111", "body:111", "year:101", "author_name:111"}},
        {"NoT:ALL", {"title:110", "body:110", "year:100", "author_name:110"}},
        {"nOd :ALL", {"title:010", "body:010", "year:000", "author_name:010"}},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(sSetOptDB(db, s.option), 1) << s.option;
        EXPECT_EQ(fields(db), s.after) << s.option;
    }
}

TEST_F(Options, AttributesChangeOnTheListedFields) {
    struct Step {
        const char* option;
        Fields after;
    };
    const Step steps[] = {
        {"NODISPLAY:title, body", {"title:011", "body:010", "year:000", "author_name:000"}},
        {"TEXT:,year,,  author_name\t", {"title:011", "body:010", "year:001", "author_name:001"}},
        {"SFLAG:auth", {"title:011", "body:010", "year:001", "author_name:011"}},  // one field abbreviated
        {"DISPLAY:", {"title:011", "body:010", "year:001", "author_name:011"}},    // no field named
    };
    for (const Step& s : steps) {
        EXPECT_EQ(sSetOptDB(db, s.option), 1) << s.option;
        EXPECT_EQ(fields(db), s.after) << s.option;
    }

    // A name that is no field is warned of and passed over.
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "DISPLAY:nosuch body"), 1);
    EXPECT_TRUE(Sent::now().warned("nosuch"));
    EXPECT_EQ(fields(db), (Fields{"title:011", "body:110", "year:001", "author_name:011"}));
    // The value starts right after the colon: " ALL" is a list naming "all".
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "TEXT: ALL"), 1);
    EXPECT_TRUE(Sent::now().warned("all"));
    EXPECT_EQ(fields(db), (Fields{"title:011", "body:110", "year:001", "author_name:011"}));
}

// A list names a field by its own name even where that name abbreviates a
// longer one; an abbreviation of several names names none.
TEST_F(Options, AFieldsOwnNameNamesItBesideLongerNames) {
    iDB* notes = create("o2", "NOTE [D]\nNOTES [D]\nlanguage = general utf8\n");
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(sSetOptDB(notes, "NODISPLAY:note"), 1);
    EXPECT_EQ(fields(notes), (Fields{"note:000", "notes:100"}));
    EXPECT_EQ(sSetOptDB(notes, "TEXT:notes"), 1);
    EXPECT_EQ(fields(notes), (Fields{"note:000", "notes:101"}));
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(notes, "NODISPLAY:no"), 1);
    EXPECT_TRUE(Sent::now().warned("no"));
    EXPECT_EQ(fields(notes), (Fields{"note:000", "notes:101"}));
}

TEST_F(Options, RefusesWhatNamesNoOption) {
    const Fields before = fields(db);
    // No colon: the warning of system string 48, with the text.
    for (const char* option : {"AUTOSTEM", "", "  ", "DISPLAY ALL"}) {
        Sent::now().clear();
        EXPECT_EQ(sSetOptDB(db, option), 0) << option;
        EXPECT_TRUE(Sent::now().warned(std::string("Option ") + option + " has no value")) << option;
    }
    for (const char* option : {"COLOR:ALL", ":ALL", "NO:ALL", "DISPLAYED:ALL", "NODISPLAYX:ALL", "1DISPLAY:ALL",
                               "AUTOSTEMX:1", "NO DISPLAY:ALL"}) {
        Sent::now().clear();
        EXPECT_EQ(sSetOptDB(db, option), 0) << option;
        EXPECT_TRUE(Sent::now().internalHas(1724)) << option;
    }
    EXPECT_EQ(fields(db), before);
    EXPECT_EQ(sSetOptDB(nullptr, "DISPLAY:ALL"), 0);
    int junk[16] = {};
    EXPECT_EQ(sSetOptDB(reinterpret_cast<iDB*>(junk), "DISPLAY:ALL"), 0);
}

TEST_F(Options, TheTextIsReadWithinItsLimit) {
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, nullptr), 0);
    EXPECT_TRUE(Sent::now().warned("no option text"));

    // 256 bytes without a terminator: refused, and nothing past them read
    // (the sanitizer build sees a read beyond the array).
    char unterminated[256];
    std::memset(unterminated, ' ', sizeof unterminated);
    std::memcpy(unterminated, "NODISPLAY:ALL", 13);
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, unterminated), 0);
    EXPECT_TRUE(Sent::now().warned("longer than 255"));
    EXPECT_EQ(fields(db)[0], "title:111");

    // 255 characters are taken.
    std::string longest = "NODISPLAY:title";
    longest.resize(255, ' ');
    EXPECT_EQ(sSetOptDB(db, longest.c_str()), 1);
    EXPECT_EQ(fields(db)[0], "title:011");
}

// A closed database has no field table: no field cursor (1725, field 0),
// no settings to change.
TEST_F(Options, AClosedDatabaseTakesNoOption) {
    ASSERT_TRUE(update(db, true));
    ASSERT_EQ(sCloseDB(db), 1);
    for (const char* option : {"DISPLAY:ALL", "DISPLAY:title"}) {
        Sent::now().clear();
        EXPECT_EQ(sSetOptDB(db, option), 0) << option;
        EXPECT_TRUE(Sent::now().internalHas(1725)) << option;
    }
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "AUTOSTEM:1"), 0);
    EXPECT_FALSE(Sent::now().warn.empty());
}

// The option words are the deployment's: other system strings, other words.
TEST_F(Options, TheOptionWordsComeFromTheSystemStrings) {
    overrideSystemString(14, "ANZEIGE");
    overrideSystemString(271, "KEIN");
    EXPECT_EQ(sSetOptDB(db, "keinanz:ALL"), 1);
    EXPECT_EQ(fields(db), (Fields{"title:011", "body:010", "year:000", "author_name:000"}));
    EXPECT_EQ(sSetOptDB(db, "anz:title"), 1);
    EXPECT_EQ(fields(db)[0], "title:111");
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "NODISPLAY:ALL"), 0);
    EXPECT_TRUE(Sent::now().internalHas(1724));
    // Unset words name no option.
    overrideSystemString(14, "");
    overrideSystemString(271, "");
    EXPECT_EQ(sSetOptDB(db, "SFLAG:ALL"), 1);
    EXPECT_EQ(sSetOptDB(db, "D:ALL"), 0);
    EXPECT_EQ(sSetOptDB(db, ":ALL"), 0);
    restoreSystemStrings();
    EXPECT_EQ(sSetOptDB(db, "NODISPLAY:body"), 1);
    EXPECT_EQ(fields(db)[1], "body:010");
}

TEST_F(Options, ADatabaseOpenForReadingRefusesChanges) {
    ASSERT_TRUE(update(db, true));
    reopen(db, "o1", 0);
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "NODISPLAY:ALL"), 0);
    EXPECT_TRUE(Sent::now().internalHas(1726));
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "NODISPLAY:body"), 0);
    EXPECT_TRUE(Sent::now().internalHas(1726));
    Sent::now().clear();
    EXPECT_EQ(sSetOptDB(db, "AUTOSTEM:1"), 0);
    EXPECT_TRUE(Sent::now().warned("open for reading"));
    EXPECT_EQ(fields(db), (Fields{"title:111", "body:110", "year:000", "author_name:000"}));
}

TEST_F(Options, AnAbortUndoesTheChangesAndACommitKeepsThem) {
    ASSERT_EQ(sSetOptDB(db, "NODISPLAY:ALL"), 1);
    ASSERT_EQ(sSetOptDB(db, "TEXT:year"), 1);
    ASSERT_EQ(sSetOptDB(db, "AUTOSTEM:1"), 1);
    ASSERT_TRUE(update(db, false));
    EXPECT_EQ(fields(db), (Fields{"title:111", "body:110", "year:000", "author_name:000"}));
    EXPECT_EQ(autoStem(db), 0);

    ASSERT_EQ(sSetOptDB(db, "NODISPLAY:ALL"), 1);
    ASSERT_EQ(sSetOptDB(db, "TEXT:year"), 1);
    ASSERT_EQ(sSetOptDB(db, "AUTOSTEM:3"), 1);
    ASSERT_TRUE(update(db, true));
    EXPECT_EQ(autoStem(db), 3);
    reopen(db, "o1", 1);
    EXPECT_EQ(fields(db), (Fields{"title:011", "body:010", "year:001", "author_name:000"}));
}

TEST_F(Options, AVirtualDatabaseGivesTheOptionToEveryOpenMember) {
    iDB* other = create("o2", "ONE [D]\nlanguage = general utf8\n");
    ASSERT_NE(other, nullptr);
    iDB* all = reinterpret_cast<iDB*>(env);
    EXPECT_EQ(sSetOptDB(all, "NODISPLAY:ALL"), 1);
    EXPECT_EQ(fields(db), (Fields{"title:011", "body:010", "year:000", "author_name:000"}));
    EXPECT_EQ(fields(other), (Fields{"one:000"}));
    // One member takes the list; the other names no such field.
    EXPECT_EQ(sSetOptDB(all, "DISPLAY:one"), 1);
    EXPECT_EQ(fields(other), (Fields{"one:100"}));
    EXPECT_EQ(fields(db)[0], "title:011");
    EXPECT_EQ(sSetOptDB(all, "AUTOSTEM:1"), 1);
    EXPECT_EQ(autoStem(db), 1);
    EXPECT_EQ(autoStem(other), 1);
    // No member takes what names no option.
    EXPECT_EQ(sSetOptDB(all, "COLOR:ALL"), 0);
    EXPECT_EQ(sSetOptDB(all, "COLOR"), 0);

    // A closed member is passed over; with none open the answer is 0.
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(sSetOptDB(all, "TEXT:ALL"), 1);
    EXPECT_EQ(fields(other), (Fields{"one:101"}));
    ASSERT_EQ(sCloseDB(other), 1);
    EXPECT_EQ(sSetOptDB(all, "TEXT:ALL"), 0);
}

}  // namespace
