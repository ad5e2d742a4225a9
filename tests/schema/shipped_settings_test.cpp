// The shipped library directory as an installation uses it: the system
// strings of "defaults.qel" converted with the schema-key keywords of
// qel.vkx. The two are written separately, so these tests hold each string
// the system schema converts to the value its documentation promises.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "schema/schemadbdef.h"
#include "qel/schemasys.h"
#include "foundation/vkstrings.h"
#include "schema/patternmatch.h"
#include "settings_support.h"
#include "support/installation.h"

namespace {

class ShippedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        sys = vkGlobalSchema();
        ASSERT_NE(sys, nullptr);
    }
    QelSchemaElt value(long key) const { return sys->getAssocValue(schemaKeyElt(key)); }
    QelSchemaElt pair(long key) const { return sys->schema().getAssoc(schemaKeyElt(key)); }

    QelSchema_Sys* sys = nullptr;
};

// The printed form of a value on one line, runs of white space made one
// blank.
std::string printed(const QelSchemaElt& v) {
    std::string out;
    for (char c : std::string(v.printOnText(1))) {
        const bool blank = c == ' ' || c == '\n' || c == '\t';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Every string the system schema converts, with the value it must give
// (its printed form) or none where the shipped string is "NULL".
TEST_F(ShippedSettingsTest, EveryConvertedStringGivesTheDocumentedValue) {
    const std::string sizes =
        "( 16 32 64 128 256 512 1024 2048 4096 8192 16384 32768 65536 131072 262144 524288 "
        "1048576 2097152 4194304 8388608 16777216 33554432 )";
    struct Row {
        long string;
        long key;
        std::string value;  // empty: no entry
        int32_t flags;
    } rows[] = {
        {89, 360802, "\"qhisXXXXXX\"", 0},
        {131, 360801, "\"qtmpXXXXXX\"", 0},
        {130, 360555, "0", 0},      // N: no API-call traces
        {3, 360606, "0", 4},        // "and" resolved to its code
        {185, 360641, "", 0},       // no default: each database keeps its own
        {287, 360770, "", 0},       // automatic stemming off unless asked for
        {272, 360754, "10000", 0},
        {8, 360599, "8388608", 0},
        {224, 360587, "( 4096 4096 )", 0},
        {225, 360676, "( 16384 16384 )", 0},
        {290, 360752, sizes, 0},
        {175, 360745, sizes, 0},
        {176, 360744, sizes, 0},
        {190, 360552, "", 0},
        {76, 360658, "8192", 8},
        {104, 360655, "0", 8},      // N: the index holds the words themselves
        {167, 360663, "0", 8},      // FULL: postings level 0
        {179, 360646, "( 1 )", 12}, // TITLE: header kind 1
        {182, 360807, "", 0},
        {183, 360748, "", 0},
        {184, 360626, "", 0},
        {177, 360610, "( 8192 )", 0},
        {180, 360618, "", 0},
        {81, 360789, "", 0},
        {300, 360833, "", 0},
        {198, 360692, "30", 0},
        {209, 360688, "20", 0},
        // 220 (-1, no hit limit) is below the rule's minimum of 0: its key,
        // which nothing reads, gets no entry; the query engine reads the
        // string itself.
        {220, 360768, "", 0},
        {199, 360701, "2", 0},
        {200, 360691, "10", 0},
        {202, 360687, "", 0},
        {204, 360700, "", 0},
        {207, 360699, "", 0},
        {270, 360803, "\"qsrtXXXXXX\"", 0},
        {273, 360784, "32", 0},
    };
    for (const Row& r : rows) {
        if (r.value.empty()) {
            EXPECT_TRUE(pair(r.key).isNil()) << "string " << r.string << ": " << vkstring(r.string);
            continue;
        }
        if (pair(r.key).isNil()) {
            ADD_FAILURE() << "string " << r.string << " (" << vkstring(r.string) << ") gives no entry";
            continue;
        }
        EXPECT_EQ(printed(value(r.key)), r.value) << "string " << r.string;
        EXPECT_EQ(pair(r.key).flags(), r.flags) << "string " << r.string;
    }
    EXPECT_STREQ(vkstring(220), "-1");
    for (long n : {185L, 287L, 190L, 182L, 183L, 184L, 180L, 81L, 300L, 202L, 204L, 207L})
        EXPECT_STREQ(vkstring(n), "NULL") << n;

    // The typed accessors answer what the strings say.
    EXPECT_EQ(sys->defaultOp(), 0);
    EXPECT_EQ(sys->postMax(), 10000u);
    EXPECT_EQ(sys->postType(), 0);
    EXPECT_EQ(sys->stemIndex(), 0);
    EXPECT_EQ(sys->hideLabels(), 0);
    EXPECT_EQ(sys->autoStem(), 0);
    EXPECT_EQ(sys->apiCallAuditing(), 0);
    EXPECT_EQ(vkApiCallAuditing(), 0);
}

// String 181, the field of a database that defines none: TEXT, displayed and
// giving titles, in the field list with flags 8.
TEST_F(ShippedSettingsTest, TheDefaultFieldMatchesTheFieldRule) {
    EXPECT_STREQ(vkstring(181), "TEXT [DT]");
    EXPECT_EQ(QelPattern(schemaKey(360491)).search(vkstring(181)), 1);
    ASSERT_EQ(pair(360601).flags(), 8);
    const QelSchemaElt fields = value(360601);
    ASSERT_EQ(fields.type(), QelSchEltBracket);
    ASSERT_EQ(fields.elements(), 1);
    const QelSchemaElt field = fields.nth(1);
    EXPECT_EQ(field.string(), "TEXT");
    const struct {
        long key;
        bool set;
    } attributes[] = {{360616, true},  {360651, false}, {360667, false},
                      {360709, false}, {360778, false}, {360812, true}};
    for (const auto& a : attributes) EXPECT_EQ(!field.getProp(schemaKeyElt(a.key)).isNil(), a.set) << a.key;
    // The persistent part a new database takes holds it.
    EXPECT_FALSE(sys->persistentSchema().getAssoc(schemaKeyElt(360601)).isNil());
}

// String 33 gives locale strings, not a language name: "general" is no
// capitalised name, so the language-name pattern does not match and the two
// words become the first and the third locale string.
TEST_F(ShippedSettingsTest, TheDefaultLanguageGivesLocaleStrings) {
    EXPECT_STREQ(vkstring(33), "general utf8");
    const QelPattern name(schemaKey(360839));
    ASSERT_TRUE(name.isValid());
    EXPECT_EQ(name.search(vkstring(33)), 0);
    EXPECT_EQ(name.search("English latin1"), 1);
    ASSERT_EQ(pair(360670).flags(), 8);
    const QelSchemaElt language = value(360670);
    EXPECT_EQ(language.getAssocValue(schemaKeyElt(360669)).string(), "general");
    EXPECT_EQ(language.getAssocValue(schemaKeyElt(360574)).string(), "utf8");
    EXPECT_TRUE(language.getAssoc(schemaKeyElt(360813)).isNil());
    EXPECT_TRUE(language.getAssoc(schemaKeyElt(360805)).isNil());
    EXPECT_EQ(language.getAssoc(schemaKeyElt(360669)).flags(), 8);
}

// The default operator names one of the five operator names, and those are
// different words, so each of them resolves to its own code.
TEST_F(ShippedSettingsTest, TheOperatorNamesAreDistinctAndTheDefaultIsOneOfThem) {
    const long operators[] = {53, 56, 54, 234, 236};
    for (long a : operators) {
        EXPECT_NE(*vkstring(a), 0) << a;
        EXPECT_EQ(std::string(vkstring(a)).find_first_of(" \t"), std::string::npos) << a;
        for (long b : operators) {
            if (a == b) continue;
            EXPECT_NE(vkStrICmp(reinterpret_cast<const unsigned char*>(vkstring(a)),
                                reinterpret_cast<const unsigned char*>(vkstring(b))),
                      0)
                << a << " and " << b;
        }
    }
    EXPECT_EQ(vkStrICmp(reinterpret_cast<const unsigned char*>(vkstring(3)),
                        reinterpret_cast<const unsigned char*>(vkstring(54))),
              0);
}

// Strings read as flags hold exactly Y or N: a rule's boolean refuses
// anything else, and the readers that test the first letter would take a
// "Yes" or a "no" in ways nobody reads off the text.
TEST_F(ShippedSettingsTest, FlagStringsAreExactlyYOrN) {
    for (long n : {11L, 24L, 28L, 31L, 37L, 38L, 42L, 43L, 45L, 46L, 65L, 84L, 86L, 104L, 105L, 126L,
                   130L, 227L, 294L}) {
        const std::string s = vkstring(n);
        EXPECT_TRUE(s == "Y" || s == "N") << "string " << n << " is " << s;
    }
    for (long n : {185L, 287L, 180L}) {
        const std::string s = vkstring(n);
        EXPECT_TRUE(s == "Y" || s == "N" || s == "NULL") << "string " << n << " is " << s;
    }
}

// The item strings give each reader the number it looks for.
TEST_F(ShippedSettingsTest, ItemStringsGiveTheirNumbers) {
    const struct {
        long string;
        const char* key;
        long value;
    } items[] = {
        {7, "default", 0},          {85, "default", 1000},     {85, "min", 100},
        {85, "term", 1},            {85, "range", 1},          {269, "MIN", 256},
        {269, "MAX", 8192},         {288, "avgRecSize", 10000}, {288, "newRecFactor", 100},
        {288, "avgTermSize", 8},    {288, "avgTermFreq", 40},
    };
    for (const auto& i : items) {
        const char* v = vkstring(i.string, i.key);
        ASSERT_NE(*v, 0) << i.string << " " << i.key;
        EXPECT_EQ(std::strtol(v, nullptr, 10), i.value) << i.string << " " << i.key;
    }
    EXPECT_EQ(vkstring(288, "atomicUpdate")[0], 'Y');
    EXPECT_STREQ(vkstring(85, "max"), "");
    EXPECT_STREQ(vkstring(269, "min"), "");  // keys are case-sensitive
    EXPECT_STREQ(vkstring(301), "");
    EXPECT_STREQ(vkstring(-1, "default"), "");
}

// The access-list modes are compared ignoring case, so they must differ
// ignoring case.
TEST_F(ShippedSettingsTest, AccessModesAreDistinct) {
    std::vector<std::string> seen;
    for (long n = 251; n <= 256; ++n) {
        std::string s = vkstring(n);
        ASSERT_FALSE(s.empty()) << n;
        for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& t : seen) EXPECT_NE(s, t) << n;
        seen.push_back(s);
    }
}

// The three patterns compile, and the keywords one rule compares a word
// with are different words: the first equal keyword decides, so a keyword
// repeated would hide the rows after it.
TEST_F(ShippedSettingsTest, PatternsCompileAndEachRulesKeywordsDiffer) {
    for (long key : {360491L, 360506L, 360839L}) EXPECT_TRUE(QelPattern(schemaKey(key)).isValid()) << key;
    const std::vector<std::vector<long>> groups = {
        // the entry keys of a definition file, in the order they are tried
        {360626, 360748, 360807, 360646, 360788, 360640, 360813, 360662, 360669, 360574, 360805, 360657,
         360618, 360754, 360857},
        {360629, 360593, 360642, 360631},  // header kinds
        {360638, 360786, 360630, 360811},  // postings levels
        {360614, 360793},                  // partition kinds
        {360616, 360651, 360667, 360709, 360778, 360812},  // attribute properties
    };
    for (const auto& keys : groups) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const VekString a = schemaKey(keys[i]);
            EXPECT_FALSE(a.empty()) << keys[i];
            EXPECT_EQ(a.find_first_of(" \t,="), std::string::npos) << keys[i] << " " << a;
            for (std::size_t j = i + 1; j < keys.size(); ++j) {
                EXPECT_NE(vkStrICmp(reinterpret_cast<const unsigned char*>(a.c_str()),
                                    reinterpret_cast<const unsigned char*>(schemaKey(keys[j]).c_str())),
                          0)
                    << keys[i] << " and " << keys[j] << ": " << a;
            }
        }
    }
}

// The sample definition reads cleanly with the installation's keywords
// and strings, also in strict reading.
TEST_F(ShippedSettingsTest, TheSampleDefinitionReadsStrictly) {
    ReportRecorder reports;
    QelSchemaDbDefCollector c;
    VekMsg* r = readDefinitionFile(c, std::string(QEL_TEST_LIBDIR) + "/sample.def", 1, 1);
    ASSERT_EQ(r, nullptr) << VekResultMessage(r, "", " / ", "");
    EXPECT_TRUE(reports.codes.empty());
    const QelSchemaElt fields = c.target().getAssocValue(schemaKeyElt(360601));
    ASSERT_EQ(fields.elements(), 3);
    EXPECT_EQ(c.target().getAssocValue(schemaKeyElt(360663)).number(), 1);  // word
}

}  // namespace
