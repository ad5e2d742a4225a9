// The system schema: loading "defaults.qel", the version check, the typed
// settings, the item lookups of vkstring and the process registration.
#include "qel/schemasys.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "schema/schemadbdef.h"
#include "qel/system_strings.h"
#include "settings_support.h"
#include "support/scratch_dir.h"

namespace {

// A system schema held for one test.
struct SysSchema {
    QelSchema_Sys* s;
    SysSchema(const std::string& dir, const std::string& name) : s(new QelSchema_Sys(dir, name)) {
        s->addReference();
    }
    ~SysSchema() { s->removeReference(); }
    QelSchema_Sys* operator->() const { return s; }
};

class SchemaSysTest : public ::testing::Test {
protected:
    void SetUp() override { useLibraryMessages(); }

    // Writes a defaults file and loads it; the load's result.
    VekMsg* load(const std::string& text) {
        dir.put("defaults.qel", text);
        sys = std::make_unique<SysSchema>(dir.path(), "defaults.qel");
        return (*sys)->load();
    }
    QelSchemaElt value(long key) const { return (*sys)->getAssocValue(schemaKeyElt(key)); }

    ScratchDir dir;
    std::unique_ptr<SysSchema> sys;
};

TEST_F(SchemaSysTest, ShippedDefaultsLoadAndFeedEveryRule) {
    ReportRecorder reports;
    SysSchema shipped(QEL_TEST_LIBDIR, "defaults.qel");
    ASSERT_EQ(shipped->load(), nullptr);
    EXPECT_TRUE(reports.codes.empty()) << reports.texts.front();
    EXPECT_EQ(shipped->count(), 301);
    EXPECT_STREQ(shipped->string(2), "25.00.524");
    EXPECT_EQ(vkGlobalSchema(), shipped.s);

    // Each string that holds a value gives its entry: the keywords of the
    // rules and the texts of the defaults agree.
    for (long key : {360802L, 360801L, 360555L, 360606L, 360754L, 360599L, 360587L, 360676L, 360752L,
                     360745L, 360744L, 360658L, 360655L, 360663L, 360646L, 360601L, 360610L, 360670L,
                     360692L, 360688L, 360701L, 360691L, 360803L, 360784L}) {
        EXPECT_FALSE(shipped->getAssocValue(schemaKeyElt(key)).isNil()) << key;
    }
    // The resolved operator, the clamped maximum, the default field, the
    // header kind and the language parts.
    EXPECT_EQ(shipped->defaultOp(), 0);  // "and"
    EXPECT_GE(shipped->postMax(), 1000u);
    EXPECT_LE(shipped->postMax(), 1000000u);
    QelSchemaElt fields = shipped->getAssocValue(schemaKeyElt(360601));
    ASSERT_EQ(fields.elements(), 1);
    EXPECT_FALSE(fields.nth(1).getProp(schemaKeyElt(360812)).isNil());  // T
    EXPECT_EQ(shipped->getAssocValue(schemaKeyElt(360646)).nth(1).number(), 1);
    QelSchemaElt language = shipped->getAssocValue(schemaKeyElt(360670));
    EXPECT_FALSE(language.getAssocValue(schemaKeyElt(360669)).isNil());
    EXPECT_FALSE(language.getAssocValue(schemaKeyElt(360574)).isNil());
}

// The shipped file with line n (counted from 0) replaced, or cut after its
// first count lines.
std::string shippedDefaults() { return ScratchDir::contents(std::string(QEL_TEST_LIBDIR) + "/defaults.qel"); }
std::string withLine(const std::string& text, int n, const std::string& line) {
    std::size_t begin = 0;
    for (int k = 0; k < n; ++k) begin = text.find('\n', begin) + 1;
    const std::size_t end = text.find('\n', begin);
    return text.substr(0, begin) + line + text.substr(end);
}
std::string firstLines(const std::string& text, int count) {
    std::size_t end = 0;
    for (int k = 0; k < count; ++k) end = text.find('\n', end) + 1;
    return text.substr(0, end);
}

TEST_F(SchemaSysTest, ShippedDefaultsCutShortOrOfAnotherVersion) {
    const std::string shipped = shippedDefaults();
    ASSERT_EQ(std::count(shipped.begin(), shipped.end(), '\n'), 301);
    {
        ReportRecorder reports;
        EXPECT_EQ(resultChain(load(firstLines(shipped, 300))),
                  (std::vector<int32_t>{360821, kVekErrEndOfFile}));
        EXPECT_TRUE(reports.codes.empty());
    }
    {
        // An older build of the release loads, with one warning.
        ReportRecorder reports;
        ASSERT_EQ(load(withLine(shipped, 2, "2 25.00.523")), nullptr);
        EXPECT_EQ(reports.codes, (std::vector<int32_t>{kSysErrVersion}));
        EXPECT_EQ((*sys)->defaultOp(), 0);
    }
    for (const char* version : {"2 25.01.524", "2 25.00.525", "2 26.00.524"}) {
        ReportRecorder reports;
        EXPECT_EQ(resultChain(load(withLine(shipped, 2, version))),
                  (std::vector<int32_t>{360821, kSysErrVersion}))
            << version;
        EXPECT_TRUE(reports.codes.empty()) << version;
    }
}

// Each of the shipped operator names, written in another letter case as the
// default operator, resolves to its own code without a warning.
TEST_F(SchemaSysTest, ShippedOperatorNamesResolveInAnyCase) {
    const std::string shipped = shippedDefaults();
    ASSERT_EQ(load(shipped), nullptr);
    const struct {
        long string;
        long code;
    } operators[] = {{53, 1}, {56, 2}, {54, 0}, {234, 3}, {236, 4}};
    std::vector<std::string> names;
    for (const auto& op : operators) names.push_back((*sys)->string(op.string));
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (const bool upper : {true, false}) {
            std::string name = names[i];
            for (std::size_t k = 0; k < name.size(); ++k) {
                const bool up = upper || k % 2 == 0;
                name[k] = static_cast<char>(up ? std::toupper(static_cast<unsigned char>(name[k]))
                                               : std::tolower(static_cast<unsigned char>(name[k])));
            }
            ReportRecorder reports;
            ASSERT_EQ(load(withLine(shipped, 3, "3 " + name)), nullptr) << name;
            EXPECT_EQ((*sys)->defaultOp(), operators[i].code) << name;
            EXPECT_TRUE(reports.codes.empty()) << name;
        }
    }
    // A name that is none of them warns and falls back to code 1.
    ReportRecorder reports;
    ASSERT_EQ(load(withLine(shipped, 3, "3 andor")), nullptr);
    EXPECT_EQ((*sys)->defaultOp(), 1);
    EXPECT_EQ(reports.codes, (std::vector<int32_t>{kSysWarnOperator}));
}

TEST_F(SchemaSysTest, ExactlyThe301LinesAreRead) {
    // A 302nd line is never read (it would be reported as too long).
    std::string text = defaultsText({}) + std::string(400, 'x') + "\n";
    ReportRecorder reports;
    ASSERT_EQ(load(text), nullptr);
    EXPECT_EQ((*sys)->count(), 301);
    EXPECT_TRUE(reports.codes.empty());

    VekMsg* r = load(defaultsText({}, 300));
    EXPECT_EQ(resultChain(r), (std::vector<int32_t>{360821, kVekErrEndOfFile}));
    EXPECT_EQ((*sys)->count(), 300);  // the strings read stay
}

TEST_F(SchemaSysTest, LineSyntax) {
    std::string text = defaultsText({{10, "   x y   "}, {12, ""}});
    text.replace(text.find("\n11\n") + 1, 3, "   z\n");     // no number, leading blanks
    text.replace(text.find("\n13\n") + 1, 3, "13abc\n");   // a number followed by letters
    text.replace(text.find("\n14\n") + 1, 3, "14 a\r\n");  // CR LF
    text.back() = 'q';  // the last line "300q" has no line end
    ASSERT_EQ(load(text), nullptr);
    EXPECT_STREQ((*sys)->string(10), "x y");
    EXPECT_STREQ((*sys)->string(11), "z");
    EXPECT_STREQ((*sys)->string(12), "");
    EXPECT_STREQ((*sys)->string(13), "abc");
    EXPECT_STREQ((*sys)->string(14), "a");
    EXPECT_STREQ((*sys)->string(300), "q");
    EXPECT_STREQ((*sys)->string(301), "");
    EXPECT_STREQ((*sys)->string(-1), "");
}

// Strings can need more room than the file's bytes: each piece of a long
// line ends with a NUL of its own, and so does a last line without its line
// end. Here 299 lines give 301 strings and take 1 byte more than the file.
TEST_F(SchemaSysTest, StringsThatNeedMoreRoomThanTheFileStillFit) {
    std::string text;
    for (int k = 0; k < 299; ++k) {
        if (k == 2) {
            text += "2 25.00.524\n";  // the version needs its number
        } else if (k == 10 || k == 20) {
            text += std::string(300, 'x') + "\n";
        } else {
            text += "x\n";
        }
    }
    text.pop_back();
    ReportRecorder reports;
    VekMsg* r = load(text);
    ASSERT_EQ(r, nullptr) << VekResultMessage(r, "", " / ", "");
    EXPECT_EQ((*sys)->count(), 301);
    EXPECT_STREQ((*sys)->string(300), "x");
    EXPECT_EQ(reports.count(kSysWarnLongLine), 2);
}

// A line of more than 253 characters takes a string number per piece of 254
// and moves the later strings up; it is loaded and reported.
TEST_F(SchemaSysTest, LongLinesShiftTheLaterStringsAndAreReported) {
    const std::string longText = std::string(297, 'a');  // "10 " + 297 = 300 characters
    ReportRecorder reports;
    ASSERT_EQ(load(defaultsText({{10, longText}, {11, "eleven"}})), nullptr);
    EXPECT_EQ(std::string((*sys)->string(10)), std::string(251, 'a'));
    EXPECT_EQ(std::string((*sys)->string(11)), std::string(46, 'a'));
    EXPECT_STREQ((*sys)->string(12), "eleven");
    ASSERT_EQ(reports.count(kSysWarnLongLine), 1);

    // Exactly 254 characters: the text and an empty string.
    reports.codes.clear();
    ASSERT_EQ(load(defaultsText({{20, std::string(251, 'b')}, {21, "next"}})), nullptr);
    EXPECT_EQ(std::string((*sys)->string(20)).size(), 251u);
    EXPECT_STREQ((*sys)->string(21), "");
    EXPECT_STREQ((*sys)->string(22), "next");
    EXPECT_EQ(reports.count(kSysWarnLongLine), 1);
}

TEST_F(SchemaSysTest, VersionCheck) {
    struct {
        const char* version;
        bool loads;
        int warnings;
    } cases[] = {
        {"25.00.524", true, 0},  {"25.0.524", true, 0},   {"25.00.524abc", true, 0},
        {"25.00.523", true, 1},  {"25.00.525", false, 0}, {"25.01.524", false, 0},
        {"24.00.524", false, 0}, {"25", false, 0},        {"", false, 0},
    };
    for (const auto& c : cases) {
        ReportRecorder reports;
        VekMsg* r = load(defaultsText({{2, c.version}}));
        if (c.loads) {
            EXPECT_EQ(r, nullptr) << c.version;
        } else {
            EXPECT_EQ(resultChain(r), (std::vector<int32_t>{360821, kSysErrVersion})) << c.version;
        }
        EXPECT_EQ(reports.count(kSysErrVersion), c.warnings) << c.version;
    }
    // The text names the file, the directory, the version found and the one
    // expected.
    VekMsg* r = load(defaultsText({{2, "25.01.524"}}));
    ASSERT_NE(r, nullptr);
    const std::string text = r->previous()->text();
    EXPECT_NE(text.find("25.01.524"), std::string::npos) << text;
    EXPECT_NE(text.find("25.00.524"), std::string::npos) << text;
    EXPECT_NE(text.find(dir.path()), std::string::npos) << text;
}

TEST_F(SchemaSysTest, MissingOrUnreadableFileFailsInside360821) {
    SysSchema none(dir.path(), "defaults.qel");
    EXPECT_EQ(resultChain(none->load()), (std::vector<int32_t>{360821, kSysErrNotFound}));
    // A name that is found but cannot be opened as a text file.
    ASSERT_EQ(::mkdir(dir.file("defaults.qel").c_str(), 0755), 0);
    SysSchema directory(dir.path(), "defaults.qel");
    VekMsg* r = directory->load();
    const std::vector<int32_t> chain = resultChain(r);
    ASSERT_GE(chain.size(), 3u);
    EXPECT_EQ(chain[0], 360821);
    EXPECT_EQ(chain[1], kSysErrOpen);
    EXPECT_NE(std::string(r->previous()->text()).find(dir.file("defaults.qel")), std::string::npos);
    EXPECT_EQ(directory->count(), 0);
}

TEST_F(SchemaSysTest, DefaultOperatorInAnyCaseAndUnknownNames) {
    struct {
        const char* name;
        long code;
        int warned;
    } cases[] = {{"and", 0, 0}, {"OR", 1, 0}, {"Adj", 2, 0}, {"NEAR", 3, 0},
                 {"same", 4, 0}, {"xyz", 1, 1}, {"NULL", 1, 1}};
    for (const auto& c : cases) {
        ReportRecorder reports;
        ASSERT_EQ(load(defaultsText({{3, c.name}})), nullptr) << c.name;
        EXPECT_EQ((*sys)->defaultOp(), c.code) << c.name;
        EXPECT_EQ(value(360606).type(), QelSchEltInteger) << c.name;
        EXPECT_EQ(reports.count(kSysWarnOperator), c.warned) << c.name;
    }
}

TEST_F(SchemaSysTest, PostMaxIsClampedAndNumberRulesReadNonNumbersAsZero) {
    struct {
        const char* text;
        unsigned postMax;
    } cases[] = {{"500", 1000},          {"5000", 5000},     {"1000000", 1000000},
                 {"2000000", 1000000},   {"NULL", 1000},     {"abc", 1000}};
    for (const auto& c : cases) {
        ASSERT_EQ(load(defaultsText({{272, c.text}})), nullptr) << c.text;
        EXPECT_EQ((*sys)->postMax(), c.postMax) << c.text;
    }
    ASSERT_EQ(load(defaultsText({{8, "12k"}})), nullptr);
    ASSERT_FALSE(value(360599).isNil());
    EXPECT_EQ(value(360599).number(), 0);
}

TEST_F(SchemaSysTest, NullAndEmptyStringsAddNoEntry) {
    for (const char* text : {"NULL", "null", ""}) {
        ASSERT_EQ(load(defaultsText({{130, text}, {89, text}})), nullptr) << text;
        EXPECT_TRUE(value(360555).isNil()) << text;
        EXPECT_TRUE(value(360802).isNil()) << text;
        EXPECT_STREQ(vkstring(130), text);
    }
}

TEST_F(SchemaSysTest, RulesStoreTypedValuesWithTheirFlags) {
    ReportRecorder reports;
    ASSERT_EQ(load(defaultsText({{130, "Y"},
                                 {185, "n"},
                                 {224, "4096, 8192"},
                                 {181, "'BODY [DS]'"},
                                 {184, "text BODY"},
                                 {182, "main thes.txt"},
                                 {183, "extra.vks index"},
                                 {167, "document"},
                                 {179, "hierarchy tree.hir"},
                                 {33, "English latin1"},
                                 {76, "x"},
                                 {104, "maybe"}})),
              nullptr);
    EXPECT_EQ(value(360555).number(), 1);
    EXPECT_EQ(vkApiCallAuditing(), 1);
    EXPECT_EQ((*sys)->apiCallAuditing(), 1);
    EXPECT_EQ(value(360641).number(), 0);
    EXPECT_EQ(value(360587).type(), QelSchEltList);
    EXPECT_EQ(value(360587).nth(1).number(), 4096);
    EXPECT_EQ(value(360587).nth(2).number(), 8192);
    EXPECT_EQ(value(360601).nth(1).string(), "BODY");
    EXPECT_EQ(value(360626).getAssocValue(QelSchemaElt("text")).nth(1).string(), "BODY");
    EXPECT_EQ(value(360807).getAssocValue(QelSchemaElt("main")).string(), "thes.txt");
    EXPECT_EQ(value(360748).nth(1).string(), "extra.vks");
    EXPECT_EQ((*sys)->postType(), 3);
    EXPECT_EQ(value(360646).nth(2).string(), "tree.hir");
    QelSchemaElt language = value(360670);
    EXPECT_EQ(language.getAssocValue(schemaKeyElt(360813)).string(), "English");
    EXPECT_EQ(language.getAssocValue(schemaKeyElt(360574)).string(), "latin1");
    EXPECT_EQ(value(360658).number(), 0);   // "x" is no number: 0
    EXPECT_TRUE(value(360655).isNil());     // "maybe" is rejected, loading goes on

    // Flags: 12 for the hidden labels, 8 for the field list, 0 for a plain
    // number.
    EXPECT_EQ((*sys)->schema().getAssoc(schemaKeyElt(360641)).flags(), 12);
    EXPECT_EQ((*sys)->schema().getAssoc(schemaKeyElt(360601)).flags(), 8);
    EXPECT_EQ((*sys)->schema().getAssoc(schemaKeyElt(360587)).flags(), 0);
    QelSchemaElt persistent = (*sys)->persistentSchema();
    EXPECT_FALSE(persistent.getAssoc(schemaKeyElt(360601)).isNil());
    EXPECT_TRUE(persistent.getAssoc(schemaKeyElt(360587)).isNil());
    EXPECT_TRUE(reports.codes.empty());
}

TEST_F(SchemaSysTest, AFieldStringThatIsNoFieldRuleAddsNoField) {
    ASSERT_EQ(load(defaultsText({{181, "just words"}})), nullptr);
    EXPECT_TRUE(value(360601).isNil());
}

TEST_F(SchemaSysTest, ItemLookupsOfVkstring) {
    ASSERT_EQ(load(defaultsText({{40, "range=3 min=5"},
                                 {41, "xmin=5"},
                                 {42, "min =5"},
                                 {43, "min=5 max=9"},
                                 {44, "a=1\tmin=7"},
                                 {45, "minmin=1 min=2"}})),
              nullptr);
    struct {
        long n;
        const char* key;
        const char* want;
    } cases[] = {
        {40, "min", "5"},   {41, "min", ""},  {42, "min", ""},       {43, "min", "5 max=9"},
        {44, "min", "7"},   {45, "min", "2"}, {40, "range", "3 min=5"}, {40, "max", ""},
        {40, nullptr, "range=3 min=5"},       {301, nullptr, ""},    {-1, "min", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(vkstring(c.n, c.key), c.want) << c.n << " " << (c.key ? c.key : "(none)");
    }
}

TEST_F(SchemaSysTest, PositiveNumbersOfSystemStrings) {
    EXPECT_EQ(vkstringPositive(40), 0);  // nothing registered
    ASSERT_EQ(load(defaultsText({{40, "64"},
                                 {41, "64 nodes"},
                                 {42, "0"},
                                 {43, "-5"},
                                 {44, "nodes"},
                                 {45, "99999999999999999999"},
                                 {46, "+7"}})),
              nullptr);
    struct {
        long n;
        long want;
    } cases[] = {{40, 64}, {41, 64}, {42, 0}, {43, 0}, {44, 0}, {45, 0}, {46, 7}, {47, 0}, {301, 0}};
    for (const auto& c : cases) EXPECT_EQ(vkstringPositive(c.n), c.want) << c.n;
}

TEST_F(SchemaSysTest, RegistrationAndGlobalLookups) {
    EXPECT_EQ(vkGlobalSchema(), nullptr);
    EXPECT_STREQ(vkstring(2), "");
    EXPECT_EQ(vkApiCallAuditing(), 0);
    EXPECT_TRUE(vkGlobalValue(360754).isNil());

    ASSERT_EQ(load(defaultsText({{272, "5000"}})), nullptr);
    EXPECT_EQ(vkGlobalSchema(), sys->s);
    EXPECT_EQ(vkGlobalValue(360754).number(), 5000);
    EXPECT_EQ(vkGlobalValue(schemaKey(360754)).number(), 5000);
    EXPECT_EQ(vkGlobalValue(VekString("POSTMAX")).number(), 5000);
    EXPECT_STREQ(vkstring(272), "5000");

    // A copy keeps the strings but does not register itself; deleting it
    // leaves the registered schema as it was.
    QelSchema_Sys* copy = new QelSchema_Sys(*sys->s);
    copy->addReference();
    EXPECT_EQ(copy->count(), 301);
    EXPECT_STREQ(copy->string(272), "5000");
    EXPECT_EQ(copy->postMax(), 5000u);
    EXPECT_EQ(vkGlobalSchema(), sys->s);
    copy->removeReference();
    EXPECT_EQ(vkGlobalSchema(), sys->s);
    EXPECT_STREQ(vkstring(272), "5000");

    // A newer system schema replaces the registration; deleting the older
    // one leaves the newer one registered.
    QelSchema_Sys* newer = new QelSchema_Sys(dir.path(), "defaults.qel");
    newer->addReference();
    ASSERT_EQ(newer->load(), nullptr);
    sys.reset();
    EXPECT_EQ(vkGlobalSchema(), newer);
    EXPECT_STREQ(vkstring(272), "5000");
    newer->removeReference();
    EXPECT_EQ(vkGlobalSchema(), nullptr);
    EXPECT_STREQ(vkstring(272), "");
}

// Before loading, the registered schema answers "" for every string.
TEST_F(SchemaSysTest, ConstructedSchemaHasNoStrings) {
    SysSchema fresh(dir.path(), "defaults.qel");
    EXPECT_EQ(vkGlobalSchema(), fresh.s);
    EXPECT_EQ(fresh->count(), 0);
    EXPECT_STREQ(vkstring(0), "");
    EXPECT_STREQ(vkstring(2, "x"), "");
}

}  // namespace
