// Reading database-definition (".def") files: the field section, entries,
// comments and continued lines, tolerant and strict reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "qel/schema.h"
#include "schema/schemadbdef.h"
#include "schema/schemaeltrep.h"
#include "qel/schemasys.h"
#include "settings_support.h"
#include "support/scratch_dir.h"

namespace {

// Each test gets its own scratch directory and collector. A text goes through read() into the
// collector, and the other helpers look at what has arrived in its target, by number key.
class DefFileTest : public ::testing::Test {
protected:
    void SetUp() override { useLibraryMessages(); }

    // Reads the text as a ".def" file.
    VekMsg* read(const std::string& text, int acceptFields = 1, int strict = 0) {
        // Each call uses the same file name and the same collector, so a test that wants an
        // untouched target for a second reading makes a collector of its own.
        return readDefinitionFile(c, dir.put("db.def", text), acceptFields, strict);
    }
    // Gives a nil element when nothing is stored under the key; several tests use that to show
    // that an entry was not reached.
    QelSchemaElt under(long n) const { return c.target().getAssocValue(schemaKeyElt(n)); }
    QelSchemaElt fields() const { return under(360601); }
    std::string fieldName(int i) const { return fields().nth(i).string(); }
    // An attribute is a property on the field element. Only its presence is tested, not its value.
    bool hasAttribute(int i, long key) const { return !fields().nth(i).getProp(schemaKeyElt(key)).isNil(); }

    ScratchDir dir;
    // Members are initialised in the order they are declared, so the library messages are open
    // before the collector is constructed.
    int messages = openLibraryMessages();
    QelSchemaDbDefCollector c;
};

// Property keys that the attribute letters of a field rule leave on the field, so "[TD]" gives kT
// and kD.
constexpr long kT = 360812, kD = 360616, kS = 360778, kN = 360709, kK = 360667;

TEST_F(DefFileTest, FieldRulesThenEntries) {
    ReportRecorder reports;
    // The field rules mix square and round brackets and both letter cases: "[ds]" has to give the
    // same kind of attributes as "[TD]".
    VekMsg* r = read("TITLE [TD]\n"
                   "BODY  [ds]\n"
                   "YEAR  (N)\n"
                   "group = text TITLE BODY\n"
                   "header = title\n"
                   "postings = word\n");
    // A null result means success. The message text is built only if the assertion fails.
    ASSERT_EQ(r, nullptr) << VekResultMessage(r, "", " / ", "");
    EXPECT_TRUE(reports.codes.empty());
    ASSERT_EQ(fields().elements(), 3);
    EXPECT_EQ(fieldName(1), "TITLE");
    EXPECT_TRUE(hasAttribute(1, kT));
    EXPECT_TRUE(hasAttribute(1, kD));
    EXPECT_FALSE(hasAttribute(1, kS));
    EXPECT_TRUE(hasAttribute(2, kS));
    EXPECT_TRUE(hasAttribute(3, kN));
    // The same flag value with which FieldTableTest stores its field list.
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360601)).flags(), 8);
    EXPECT_EQ(under(360626).getAssocValue(QelSchemaElt("text")).elements(), 2);
    EXPECT_EQ(under(360646).nth(1).number(), 1);
    EXPECT_EQ(under(360663).number(), 1);
}

TEST_F(DefFileTest, FieldSectionErrorsStopTheReading) {
    struct {
        const char* text;
        // The expected chain has a single code: these errors come back as they are, with no outer
        // message around them.
        std::vector<int32_t> chain;
    } cases[] = {
        {"A [T]\nB [SN]\nheader = title\n", {kDefErrSAndN}},
        {"A [T]\nB [TQ]\n", {kDefErrAttribute}},
        {"A [T]\njust some words\nheader = title\n", {kDefErrNotRule}},
    };
    for (const auto& t : cases) {
        QelSchemaDbDefCollector fresh;
        // Strict is 0 here, so errors in the field section end even a tolerant reading.
        VekMsg* r = readDefinitionFile(fresh, dir.put("x.def", t.text), 1, 0);
        EXPECT_EQ(resultChain(r), t.chain) << t.text;
        // The header entry comes after the bad line, so finding nothing under its key shows that
        // reading ended before it.
        EXPECT_TRUE(fresh.target().getAssoc(schemaKeyElt(360646)).isNil()) << t.text;
    }
}

TEST_F(DefFileTest, UnknownKeysWarnAndReadingGoesOn) {
    ReportRecorder reports;
    // Reading is strict here, and still the unknown key is only reported: the null result and the
    // header on the next line show that reading went on.
    ASSERT_EQ(read("A [T]\ncolour = blue\nheader = title\n", 1, 1), nullptr);
    EXPECT_EQ(reports.count(kDefErrUnknownKey), 1);
    EXPECT_EQ(under(360646).nth(1).number(), 1);
}

TEST_F(DefFileTest, ARepeatedBooleanStopsStrictReadingAndWarnsOtherwise) {
    const std::string text = "A [T]\nstemming = Y\nstemming = N\npostings = field\n";
    {
        ReportRecorder reports;
        // In strict reading the duplicate comes back as the result and is not reported as well.
        // The postings line after it is never reached, so its key stays nil.
        EXPECT_EQ(resultChain(read(text, 1, 1)), (std::vector<int32_t>{kSchErrDuplicateKey}));
        EXPECT_TRUE(under(360663).isNil());
        EXPECT_TRUE(reports.codes.empty());
    }
    // A new collector, because c has already taken part in the strict reading and would bring its
    // own stemming value along.
    QelSchemaDbDefCollector second;
    ReportRecorder reports;
    ASSERT_EQ(readDefinitionFile(second, dir.put("y.def", text), 1, 0), nullptr);
    EXPECT_EQ(reports.count(kSchErrDuplicateKey), 1);
    // The first line wins: Y has stored 1, and the later N is reported and dropped.
    EXPECT_EQ(second.target().getAssocValue(schemaKeyElt(360655)).number(), 1);
    EXPECT_EQ(second.target().getAssocValue(schemaKeyElt(360663)).number(), 2);
}

TEST_F(DefFileTest, NumberBelowItsMinimumStopsStrictReading) {
    VekMsg* r = read("A [T]\nindexparam = 12x\n", 1, 1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kDefErrMinimum);
    // %1 key, %2 minimum, %3 line, %4 value.
    const std::string text = r->text();
    EXPECT_NE(text.find("Line 2"), std::string::npos) << text;
    EXPECT_NE(text.find("12x"), std::string::npos) << text;
    EXPECT_NE(text.find(schemaKey(360658)), std::string::npos) << text;
}

TEST_F(DefFileTest, RulesThatAreNoEntriesAfterTheFieldSection) {
    ReportRecorder reports;
    ASSERT_EQ(read("A [T]\nheader = title\nB [D]\nno equals here\n= x\npostings = full\n"), nullptr);
    EXPECT_EQ(reports.count(kDefWarnNotEntry), 3);
    EXPECT_EQ(fields().elements(), 1);  // a field rule after the section is no field
    EXPECT_EQ(under(360663).number(), 0);
    ASSERT_FALSE(reports.texts.empty());
    EXPECT_NE(reports.texts[0].find("Line 3"), std::string::npos) << reports.texts[0];
}

// The first entry that succeeds ends the field section; one that fails does
// not.
TEST_F(DefFileTest, AFailingEntryKeepsTheFieldSectionOpen) {
    ReportRecorder reports;
    ASSERT_EQ(read("A [T]\ncolour = blue\nB [D]\nheader = title\nC [D]\n"), nullptr);
    EXPECT_EQ(fields().elements(), 2);
    EXPECT_EQ(reports.count(kDefErrUnknownKey), 1);
    EXPECT_EQ(reports.count(kDefWarnNotEntry), 1);
}

TEST_F(DefFileTest, CommentsAndContinuedLines) {
    // In the text, a backslash right before the line end joins the next line with nothing in
    // between: "TITLE," and "BODY" become "TITLE,BODY", and "th" and "es" become "thes".
    ASSERT_EQ(read("# the fields\n"
                   "TITLE [T]   # a comment after a rule\n"
                   "\n"
                   "   # an indented comment\n"
                   "group = all TITLE,\\\n"
                   "BODY\n"
                   "thesaurus = th\\\n"
                   "es th.txt\n"
                   "header = file \"head#ers.txt\"\n"),
              nullptr);
    EXPECT_EQ(fields().elements(), 1);
    QelSchemaElt all = under(360626).getAssocValue(QelSchemaElt("all"));
    ASSERT_EQ(all.elements(), 2);  // split after the comma: the separator stays
    EXPECT_EQ(all.nth(2).string(), "BODY");
    EXPECT_EQ(under(360807).getAssocValue(QelSchemaElt("thes")).string(), "th.txt");  // joined inside a word
    // '#' between quotes starts a comment too: the name is cut there.
    EXPECT_EQ(under(360646).nth(2).string(), "\"head");
}

// A line longer than one read of the file is still one rule.
TEST_F(DefFileTest, LongLinesStayOneRule) {
    std::string group = "group = many";
    for (int i = 0; i < 300; ++i) group += " FIELD" + std::to_string(i);
    // Guards the point of the test: the loop makes a line of about 2600 characters, and a shorter
    // one might fit into a single read.
    ASSERT_GT(group.size(), 2000u);
    ReportRecorder reports;
    ASSERT_EQ(read("A [T]\n" + group + "\nheader = title\n"), nullptr);
    EXPECT_TRUE(reports.codes.empty());
    // Only A is a defined field, yet all 300 names are kept and none is reported: reading does not
    // check group members against the fields.
    EXPECT_EQ(under(360626).getAssocValue(QelSchemaElt("many")).elements(), 300);
    EXPECT_EQ(under(360646).nth(1).number(), 1);
}

TEST_F(DefFileTest, MissingAndEmptyFilesGiveNoDefinitions) {
    ReportRecorder reports;
    // A missing file counts as no definitions, even in strict reading.
    EXPECT_EQ(readDefinitionFile(c, dir.file("none.def"), 1, 1), nullptr);
    EXPECT_TRUE(c.target().isNil());
    EXPECT_EQ(read(""), nullptr);
    EXPECT_EQ(read("# only a comment\n\n"), nullptr);
    // All three readings went into the same collector, so anything one of them had left behind
    // would show here.
    EXPECT_TRUE(c.target().isNil());
    EXPECT_TRUE(reports.codes.empty());
}

// A definition file that exists but cannot be opened stops the reading.
TEST_F(DefFileTest, AnUnopenableFileFailsWith360533) {
    // A directory stands where the file should be. Unlike a file without read permission, it also
    // fails when the tests run as root.
    ASSERT_EQ(::mkdir(dir.file("db.def").c_str(), 0755), 0);
    VekMsg* r = readDefinitionFile(c, dir.file("db.def"), 1, 0);
    const std::vector<int32_t> chain = resultChain(r);
    // The open error comes first with at least one more message behind it; which one is left open.
    ASSERT_GE(chain.size(), 2u);
    EXPECT_EQ(chain[0], kDefErrOpen);
    EXPECT_NE(std::string(r->text()).find(dir.file("db.def")), std::string::npos) << r->text();
    EXPECT_TRUE(c.target().isNil());
}

TEST_F(DefFileTest, WithoutFieldRulesOnlyEntriesCount) {
    {
        ReportRecorder reports;
        ASSERT_EQ(read("A [T]\ncolour = blue\nheader = title\n", 0, 0), nullptr);
        EXPECT_TRUE(fields().isNil());
        // With acceptFields 0 the line "A [T]" gives neither a field nor a report, so the unknown
        // key is the only code.
        EXPECT_EQ(reports.codes, (std::vector<int32_t>{kDefErrUnknownKey}));  // rules skipped silently
    }
    // A failure that is not tolerated stops even without strict reading.
    QelSchemaDbDefCollector other;
    // Unlike an unknown key or a repeated boolean, a bad postings value ends the reading with
    // strict 0 as well.
    EXPECT_EQ(resultChain(readDefinitionFile(other, dir.put("z.def", "postings = lots\nheader = title\n"), 0, 0)),
              (std::vector<int32_t>{kDefErrPostings}));
}

TEST_F(DefFileTest, TheSampleDefinitionReadsCleanly) {
    ReportRecorder reports;
    // Strict reading and the empty report list together mean that the sample may contain nothing
    // that even warns.
    ASSERT_EQ(readDefinitionFile(c, std::string(QEL_TEST_LIBDIR) + "/sample.def", 1, 1), nullptr);
    EXPECT_TRUE(reports.codes.empty());
    ASSERT_EQ(fields().elements(), 3);
    EXPECT_EQ(fieldName(1), "TITLE");
    EXPECT_EQ(fieldName(2), "BODY");
    EXPECT_EQ(fieldName(3), "YEAR");
    EXPECT_TRUE(hasAttribute(1, kT));
    EXPECT_FALSE(hasAttribute(3, kK));
    EXPECT_FALSE(under(360626).isNil());
}

}  // namespace
