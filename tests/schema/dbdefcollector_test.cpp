// The definition collector: value parsers, field rules, the entry key table
// and the typed rules.
#include "schema/schemadbdef.h"

#include <gtest/gtest.h>

#include <string>

#include "library/libraryglobal.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "schema/schemaeltrep.h"
#include "settings_support.h"
#include "support/scratch_dir.h"

namespace {

std::string text(const QelSchemaElt& v) { return v.printOnText(1); }

// The printed text with every run of white space made one blank, none at
// the ends and none before a closing bracket.
std::string flat(const std::string& s) {
    std::string out;
    bool blank = false;
    for (char ch : s) {
        if (ch == ' ' || ch == '\n' || ch == '\t') {
            // White space is only remembered here and written when the next character arrives, so
            // a run at the end of the text disappears.
            blank = true;
            continue;
        }
        if (blank && !out.empty() && ch != ')' && ch != '>' && ch != ']') out += ' ';
        // A closing bracket also gets its blank, except straight after a '>': "( 1\n3\n)" becomes
        // "( 1 3 )", while "> >" becomes ">>". The printed texts in the tables below are written
        // in this form.
        if (blank && (ch == ')' || ch == ']' || ch == '>') && !out.empty() && out.back() != '>') out += ' ';
        blank = false;
        out += ch;
    }
    return out;
}

class CollectorTest : public ::testing::Test {
protected:
    void SetUp() override { useLibraryMessages(); }

    // The value the collector holds under schema key n.
    QelSchemaElt under(long n) const { return c.target().getAssocValue(schemaKeyElt(n)); }
    // The language parts sit one level deeper, in a list of their own under key 360670, and they
    // get there when finish is called.
    QelSchemaElt language(long n) const {
        return c.target().getAssocValue(schemaKeyElt(360670)).getAssocValue(schemaKeyElt(n));
    }
    // Runs one entry; its result, with isEntry and tolerant kept.
    VekMsg* entry(const char* rule) { return c.parseEntry(rule, 7, isEntry, tolerant); }

    // Members are set up in the order of their declaration, so the messages are open before the
    // collector below is made. SetUp runs later than both.
    int messages = openLibraryMessages();
    QelSchemaDbDefCollector c;
    // -1 is neither of the answers expected from parseEntry, so a flag that it left unset would
    // show up in a test.
    int isEntry = -1;
    int tolerant = -1;
};

// A null result means success and gives 0. Just the outermost code is seen here; tests that care
// about the causes use resultChain.
int32_t code(VekMsg* r) { return r ? r->errorCode() : 0; }

// A boolean is exactly one letter, in either case, and blanks around it are not removed. A number
// can't fail: text that isn't wholly a number, such as "12x" or "+5", becomes 0. A rule that has
// to refuse such text needs a range check after the parser.
TEST_F(CollectorTest, BooleanAndNumberParsers) {
    struct {
        const char* text;
        int32_t value;
        int32_t error;
    } booleans[] = {{"Y", 1, 0}, {"y", 1, 0}, {"N", 0, 0}, {"n", 0, 0},
                    {"yes", 0, kDefErrNotYN}, {"", 0, kDefErrNotYN}, {" Y", 0, kDefErrNotYN}};
    for (const auto& b : booleans) {
        VekMsg* r = nullptr;
        QelSchemaElt v = parseRuleBoolean(b.text, r);
        EXPECT_EQ(code(r), b.error) << b.text;
        if (!b.error) {
            EXPECT_EQ(v.number(), b.value) << b.text;
        } else {
            // With an error the value is nil rather than 0, so a refused text can't be taken for
            // "N".
            EXPECT_TRUE(v.isNil()) << b.text;
        }
    }
    struct {
        const char* text;
        int32_t value;
    } numbers[] = {{"12", 12}, {"-5", -5}, {"0", 0}, {"12x", 0}, {"+5", 0}, {"abc", 0}, {"", 0}};
    for (const auto& n : numbers) {
        VekMsg* r = nullptr;
        QelSchemaElt v = parseRuleNumber(n.text, r);
        // Even the empty text gives no error, just an integer 0.
        ASSERT_EQ(r, nullptr) << n.text;
        EXPECT_EQ(v.type(), QelSchEltInteger) << n.text;
        EXPECT_EQ(v.number(), n.value) << n.text;
    }
}

TEST_F(CollectorTest, ListAssociationAndGroupParsers) {
    struct {
        // The three parsers cut their text differently. In a number list blanks, tabs, line ends
        // and commas all separate, and a word such as "x" counts as 0. In a field group the name
        // ends at the first blank, so "all: TITLE:BODY" has the name "all:" though the colon
        // separates the fields after it. An equals sign is dropped when it stands alone, but in
        // "all=TITLE BODY" it is part of the name.
        int kind;  // 0 number list, 1 association, 2 field group
        const char* text;
        const char* printed;
        int32_t error;
    } cases[] = {
        {0, "1, x, 3", "( 1 0 3 )", 0},
        {0, "  7\t8\r\n9,,", "( 7 8 9 )", 0},
        {0, "", "", kDefErrNoNumber},
        {0, " , ,", "", kDefErrNoNumber},
        {1, "main thes.txt", "\"main\" = \"thes.txt\"", 0},
        {1, "\"main\",\"a b.txt\"", "", kDefErrThird},
        {1, "\"main\" \"thes.txt\"", "\"main\" = \"thes.txt\"", 0},
        {1, "", "", kDefErrNoName},
        {1, "main", "", kDefErrNoSecond},
        {1, "a b c", "", kDefErrThird},
        {1, "\"\" b", "", kDefErrNoName},
        {2, "all = TITLE, BODY", "\"all\" = ( \"TITLE\" \"BODY\" )", 0},
        {2, "all: TITLE:BODY", "\"all:\" = ( \"TITLE\" \"BODY\" )", 0},
        {2, "all=TITLE BODY", "\"all=TITLE\" = ( \"BODY\" )", 0},
        {2, "all \"TITLE\"", "\"all\" = ( \"TITLE\" )", 0},
        {2, "all", "", kDefErrNoSecond},
        {2, "", "", kDefErrNoName},
    };
    for (const auto& t : cases) {
        VekMsg* r = nullptr;
        QelSchemaElt v = t.kind == 0   ? parseRuleNumList(t.text, r)
                         : t.kind == 1 ? parseRuleAssoc(t.text, r)
                                       : parseRuleFieldList(t.text, r);
        // Where an error is expected, the printed text in the table is left empty and isn't
        // compared.
        EXPECT_EQ(code(r), t.error) << t.text;
        if (!t.error) {
            EXPECT_EQ(flat(text(v)), t.printed) << t.text;
        }
    }
}

TEST_F(CollectorTest, FieldRules) {
    struct {
        const char* rule;
        // A rule can be no field and still no error: text with an equals sign, such as "TITLE =
        // [T]", is left for the entry parser. Attributes that are wrong do belong to a field rule,
        // so those cases answer 1 together with an error.
        int isField;
        int32_t error;
        const char* props;  // attribute letters expected, in D H K N S T order
    } cases[] = {
        {"TITLE [TK]", 1, 0, "KT"},
        {"BODY []", 1, 0, ""},
        {"NOTES (dh)", 1, 0, "DH"},
        {"A_B <s>", 1, 0, "S"},
        {"X {TDHKS}", 1, 0, "DHKST"},
        {"Y [SN]", 1, kDefErrSAndN, ""},
        {"Y [TSNK]", 1, kDefErrSAndN, ""},
        {"Z [TX]", 1, kDefErrAttribute, ""},
        {"key = value", 0, 0, ""},
        {"TITLE = [T]", 0, 0, ""},
        {"just words", 0, kDefErrNotRule, ""},
        {"TITLE", 0, kDefErrNotRule, ""},
    };
    // Letters and keys run in parallel: the attribute at place i in one list has its schema key at
    // place i in the other.
    const char letters[] = {'D', 'H', 'K', 'N', 'S', 'T'};
    const long keys[] = {360616, 360651, 360667, 360709, 360778, 360812};
    // The collector is shared by the whole table, so the list of fields grows with each good rule.
    // The rules in between that fail must not add to it.
    long fieldsMade = 0;
    for (const auto& t : cases) {
        int isField = -1;
        VekMsg* r = c.putField(t.rule, 3, isField);
        EXPECT_EQ(code(r), t.error) << t.rule;
        EXPECT_EQ(isField, t.isField) << t.rule;
        if (!t.isField || t.error) continue;
        ++fieldsMade;
        // The fields are held back until finish stores them. Calling it again after each rule is
        // allowed and stores the longer list.
        ASSERT_EQ(c.finish(), nullptr);
        QelSchemaElt fields = under(360601);
        ASSERT_EQ(fields.type(), QelSchEltBracket);
        ASSERT_EQ(fields.elements(), fieldsMade);
        // Elements are counted from 1 and new fields go to the end, so the count is also the place
        // of the newest field.
        QelSchemaElt field = fields.nth(static_cast<int32_t>(fieldsMade));
        std::string got;
        for (int i = 0; i < 6; ++i)
            if (!field.getProp(schemaKeyElt(keys[i])).isNil()) got += letters[i];
        EXPECT_EQ(got, t.props) << t.rule;
        // The T property is also read as a number: 1 when the letter was given. Without it the
        // property is nil, and the number of nil is 0.
        EXPECT_EQ(field.getProp(schemaKeyElt(360812)).number(), std::string(t.props).find('T') != std::string::npos)
            << t.rule;
    }
    // The letter is named in the message.
    int isField = 0;
    VekMsg* r = c.putField("Z [TX]", 9, isField);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(std::string(r->text()).find("X"), std::string::npos) << r->text();
    // The field list is stored with flags 8.
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360601)).flags(), 8);
}

TEST_F(CollectorTest, ForeignLowerCaseLettersAreUpperCasedThroughTheTables) {
    _lcforeign[0xE4] = 1;
    // The second table begins at byte 128, so 0xE4 (228) is found at place 100.
    _fren_toupper[0xE4 - 128] = 'D';  // a table that maps this byte to D
    int isField = 0;
    VekMsg* r = c.putField("F [\xE4]", 1, isField);
    // Both tables are shared by the whole program, so they are set back before the first ASSERT,
    // which could leave the test early and hand the changes on to later tests.
    _lcforeign[0xE4] = 0;
    _fren_toupper[0xE4 - 128] = 0;
    ASSERT_EQ(r, nullptr);
    ASSERT_EQ(c.finish(), nullptr);
    // The byte was taken as D, so the property of that letter is set.
    EXPECT_FALSE(under(360601).nth(1).getProp(schemaKeyElt(360616)).isNil());
}

// Fields are a list and not keyed by name, so a repeated name is accepted here, unlike a repeated
// entry key.
TEST_F(CollectorTest, SameFieldNameTwiceGivesTwoFields) {
    int isField = 0;
    ASSERT_EQ(c.putField("A [T]", 1, isField), nullptr);
    ASSERT_EQ(c.putField("A [D]", 2, isField), nullptr);
    ASSERT_EQ(c.finish(), nullptr);
    EXPECT_EQ(under(360601).elements(), 2);
}

// The key table: what each key stores, under which key, and whether its
// failure is tolerated.
TEST_F(CollectorTest, EntryKeys) {
    // One collector takes all these rules in turn, which works because no key comes twice. Keys
    // are found in any letter case, and further words before the equals sign, as in "hidelabels
    // please", are ignored. "postmax = 12x" is stored as 0, as nothing checks its range.
    struct {
        const char* rule;
        // The entries with 0 add to a partition list or to the language list, which reach the
        // target when finish is called.
        long storedUnder;  // 0: checked below
        const char* printed;
        int tolerant;
    } cases[] = {
        {"group = text TITLE BODY", 360626, "<< \"text\" = ( \"TITLE\" \"BODY\" ) >>", 1},
        {"thesaurus = main thes.txt", 360807, "<< \"main\" = \"thes.txt\" >>", 1},
        {"header = title", 360646, "( 1 )", 1},
        {"STEMMING = y", 360655, "1", 0},
        {"hidelabels please = N", 360641, "0", 1},
        {"postings = Document", 360663, "3", 0},
        {"indexparam = 4096", 360658, "4096", 0},
        {"identity = Y", 360618, "1", 0},
        {"postmax = 12x", 360754, "0", 0},
        {"partition = extra.vks index", 0, "", 0},
        {"language = English", 0, "", 0},
        {"locale = en", 0, "", 0},
        {"charset = utf8", 0, "", 0},
        {"variant = us", 0, "", 0},
    };
    for (const auto& t : cases) {
        VekMsg* r = entry(t.rule);
        EXPECT_EQ(r, nullptr) << t.rule << ": " << VekResultMessage(r, "", " / ", "");
        EXPECT_EQ(isEntry, 1) << t.rule;
        EXPECT_EQ(tolerant, t.tolerant) << t.rule;
        if (t.storedUnder) {
            EXPECT_EQ(flat(text(under(t.storedUnder))), t.printed) << t.rule;
        }
    }
    // Needed before the checks below: partitions and language parts are not in the target until
    // now.
    ASSERT_EQ(c.finish(), nullptr);
    EXPECT_EQ(under(360748).nth(1).string(), "extra.vks");
    // Four separate entries fill one language list, each under its own key.
    EXPECT_EQ(language(360813).string(), "English");
    EXPECT_EQ(language(360669).string(), "en");
    EXPECT_EQ(language(360574).string(), "utf8");
    EXPECT_EQ(language(360805).string(), "us");
    // Flags: groups and thesaurus 4, the header 12, the postings level 8.
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360626)).flags(), 4);
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360807)).flags(), 4);
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360646)).flags(), 12);
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360663)).flags(), 8);
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360670)).flags(), 8);
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360748)).flags(), 8);
}

TEST_F(CollectorTest, EntryFailures) {
    struct {
        const char* rule;
        int isEntry;
        int32_t error;
        // An error can be tolerated or not, and that depends on the key: a bad header or group is
        // tolerated, a bad stemming or postings value is not. Text that is no entry at all answers
        // 0 without an error.
        int tolerant;
    } cases[] = {
        {"no equals sign", 0, 0, 0},
        {"= value", 0, 0, 0},
        {"unknown = 1", 1, kDefErrUnknownKey, 1},
        {"stemming = maybe", 1, kDefErrBoolean, 0},
        {"indexparam = 12x", 1, kDefErrMinimum, 0},
        {"indexparam = 0", 1, kDefErrMinimum, 0},
        {"postings = lots", 1, kDefErrPostings, 0},
        {"header = bogus", 1, kDefErrHitKind, 1},
        {"group = lonely", 1, kDefErrValue, 1},
        {"thesaurus = a b c", 1, kDefErrValue, 1},
        {"locale =", 1, kDefErrEmptyString, 0},
        {"set mine = value", 1, kDefErrUnknownKey, 1},  // string 11 is not Y here
    };
    for (const auto& t : cases) {
        // "indexparam = 12x" shows how a parser that can't fail is guarded: the text becomes 0 and
        // then falls below the minimum.
        VekMsg* r = entry(t.rule);
        EXPECT_EQ(isEntry, t.isEntry) << t.rule;
        EXPECT_EQ(code(r), t.error) << t.rule;
        EXPECT_EQ(tolerant, t.tolerant) << t.rule;
    }
    // A number list without a number (the key of string 224).
    EXPECT_EQ(resultChain(c.putNumList(schemaKey(360587), " , ", 0, 5)),
              (std::vector<int32_t>{kDefErrNumber, kDefErrNoNumber}));
    EXPECT_TRUE(under(360587).isNil());
    // The wrappers keep the parser's result as their cause.
    EXPECT_EQ(resultChain(entry("stemming = maybe")), (std::vector<int32_t>{kDefErrBoolean, kDefErrNotYN}));
    EXPECT_EQ(resultChain(entry("group = lonely")), (std::vector<int32_t>{kDefErrValue, kDefErrNoSecond}));
    // A failing rule stores nothing.
    EXPECT_TRUE(c.target().getAssoc(schemaKeyElt(360655)).isNil());
    EXPECT_TRUE(c.target().getAssoc(schemaKeyElt(360658)).isNil());
}

TEST_F(CollectorTest, AKeyGivenTwiceIsRefused) {
    // The key is the same in any letter case, so both rules aim at the same place. The second is
    // refused and the first value stays.
    ASSERT_EQ(entry("stemming = Y"), nullptr);
    VekMsg* r = entry("Stemming = N");
    EXPECT_EQ(code(r), kSchErrDuplicateKey);
    EXPECT_EQ(tolerant, 0);
    EXPECT_EQ(under(360655).number(), 1);
    // Two groups of the same name too.
    ASSERT_EQ(entry("group = g A"), nullptr);
    // All groups share one key, and within it the name must be unique. The fields don't matter: "g
    // B" is refused for its name, while "h B" is accepted beside "g A".
    EXPECT_EQ(code(entry("group = g B")), kSchErrDuplicateKey);
    ASSERT_EQ(entry("group = h B"), nullptr);
    EXPECT_EQ(under(360626).elements(), 2);
}

TEST_F(CollectorTest, HeaderKinds) {
    struct {
        const char* value;
        // The stored list holds the number of the kind (hierarchy 0, title 1, keys 2, file 3) and
        // then the name of the file, if the kind takes one. Hierarchy and file need a name, and a
        // quoted empty one counts as missing. Title refuses anything more.
        const char* list;
        int32_t error;
    } cases[] = {
        {"title", "1", 0},
        {"KEYS", "2", 0},
        {"hierarchy topics.hir", "0 topics.hir", 0},
        {"hierarchy,topics.hir", "0 topics.hir", 0},
        {"file \"headers.txt\"", "3 headers.txt", 0},
        {"", "", kDefErrHitNoKind},
        {"bogus", "", kDefErrHitKind},
        {"hierarchy", "", kDefErrHitNoName},
        {"file \"\"", "", kDefErrHitNoName},
        {"title extra", "", kDefErrHitExtra},
        {"file a.txt b.txt", "", kDefErrHitExtra},
    };
    for (const auto& t : cases) {
        // A header can be stored once per collector, so each case gets a fresh one.
        QelSchemaDbDefCollector one;
        VekMsg* r = one.putHitList(t.value, 4);
        EXPECT_EQ(code(r), t.error) << t.value;
        QelSchemaElt v = one.target().getAssocValue(schemaKeyElt(360646));
        if (t.error) {
            EXPECT_TRUE(v.isNil()) << t.value;
            continue;
        }
        std::string got = decimal(v.nth(1).number());
        // Kinds without a file name store a list of one element, so the second may be read only
        // after this test.
        if (v.elements() > 1) got += " " + v.nth(2).string();
        EXPECT_EQ(got, t.list) << t.value;
    }
}

TEST_F(CollectorTest, Partitions) {
    ASSERT_EQ(c.putPartition("a.vks index", 1), nullptr);
    // The words after the name can be in any letter case and are separated by blanks or commas.
    ASSERT_EQ(c.putPartition("\"b.vks\" LOCATIONS, index", 2), nullptr);
    // A partition must name at least one kind.
    EXPECT_EQ(code(c.putPartition("c.vks", 3)), kDefErrValue);
    EXPECT_EQ(code(c.putPartition("d.vks bogus", 4)), kDefErrPartitionKind);
    EXPECT_EQ(code(c.putPartition("", 5)), kDefErrPartitionName);
    ASSERT_EQ(c.finish(), nullptr);
    QelSchemaElt list = under(360748);
    ASSERT_EQ(list.type(), QelSchEltList);
    // Five calls were made and three of them failed, which leaves the two good partitions in the
    // order they were given.
    ASSERT_EQ(list.elements(), 2);
    EXPECT_EQ(list.nth(1).string(), "a.vks");
    // The kinds are properties of the name element itself: key 1 for index and key 2 for
    // locations. A kind that wasn't named is nil.
    EXPECT_EQ(list.nth(1).getProp(QelSchemaElt(int32_t{1})).number(), 1);
    EXPECT_TRUE(list.nth(1).getProp(QelSchemaElt(int32_t{2})).isNil());
    EXPECT_EQ(list.nth(2).string(), "b.vks");
    EXPECT_EQ(list.nth(2).getProp(QelSchemaElt(int32_t{1})).number(), 1);
    EXPECT_EQ(list.nth(2).getProp(QelSchemaElt(int32_t{2})).number(), 1);
}

TEST_F(CollectorTest, PostingsLevels) {
    // The place of a word in this list is the level it must be stored as, from 0 for "full" to 3
    // for "document". The mixed cases show that case is ignored.
    const char* words[] = {"full", "Word", "FIELD", "document"};
    for (int32_t level = 0; level < 4; ++level) {
        // The level is a key of its own that can't be given twice, hence a new collector for each
        // word.
        QelSchemaDbDefCollector one;
        ASSERT_EQ(one.putIndexSize(words[level], 1), nullptr);
        EXPECT_EQ(one.target().getAssocValue(schemaKeyElt(360663)).number(), level);
    }
    EXPECT_EQ(code(c.putIndexSize("positions", 1)), kDefErrPostings);
}

TEST_F(CollectorTest, LanguageValues) {
    struct {
        // With several words the first one decides how the rest is read. After a language such as
        // "English" one charset may follow, so a third word is an error. Otherwise the words are
        // locale, charset and variant in that order, as in "en utf8 us", and a fourth is an error.
        const char* value;
        const char* language;
        const char* locale;
        const char* charset;
        const char* variant;
        int32_t error;
    } cases[] = {
        {"English", "English", "", "", "", 0},
        {"English latin1", "English", "", "latin1", "", 0},
        {"english", "english", "", "", "", 0},  // one word always names a language
        {"general utf8", "", "general", "utf8", "", 0},
        {"en utf8 us", "", "en", "utf8", "us", 0},
        {"English latin1 x", "", "", "", "", kDefErrLanguage},
        {"a b c d", "", "", "", "", kDefErrLanguage},
        {"", "", "", "", "", 0},
    };
    for (const auto& t : cases) {
        QelSchemaDbDefCollector one;
        EXPECT_EQ(code(one.putLanguage(t.value, 2)), t.error) << t.value;
        // finish is called after the failed cases as well, to show that no part of a refused value
        // was kept for it to store.
        ASSERT_EQ(one.finish(), nullptr);
        QelSchemaElt part = one.target().getAssocValue(schemaKeyElt(360670));
        // When nothing was stored, the list is nil and its parts read as empty strings, so the
        // same four checks serve the failed cases and the empty value.
        EXPECT_EQ(part.getAssocValue(schemaKeyElt(360813)).string(), t.language) << t.value;
        EXPECT_EQ(part.getAssocValue(schemaKeyElt(360669)).string(), t.locale) << t.value;
        EXPECT_EQ(part.getAssocValue(schemaKeyElt(360574)).string(), t.charset) << t.value;
        EXPECT_EQ(part.getAssocValue(schemaKeyElt(360805)).string(), t.variant) << t.value;
        if (!part.isNil()) {
            for (long key : {360813L, 360669L, 360574L, 360805L}) {
                QelSchemaElt pair = part.getAssoc(schemaKeyElt(key));
                // Parts that weren't given have no pair, so there are no flags to compare.
                if (!pair.isNil()) {
                    EXPECT_EQ(pair.flags(), 8) << t.value << " " << key;
                }
            }
        }
    }
}

TEST_F(CollectorTest, FinishStoresOnlyWhatWasCollected) {
    ASSERT_EQ(c.finish(), nullptr);
    // With nothing collected, finish must not create empty lists: the target stays nil.
    EXPECT_TRUE(c.target().isNil());
    ASSERT_EQ(c.putString(schemaKey(360802), "hist", 0, 1), nullptr);
    EXPECT_EQ(code(c.putString(schemaKey(360801), "", 0, 2)), kDefErrEmptyString);
    ASSERT_EQ(c.finish(), nullptr);
    // The refused empty string leaves no pair behind, so the count is 1 after two calls.
    EXPECT_EQ(c.target().elements(), 1);
    EXPECT_EQ(c.putOperator("x", "y", 1), nullptr);
}

TEST_F(CollectorTest, FieldGroupsOfTheSystemStringsAreWrapped) {
    // One level more than for a group given as an entry: the outer result says that the text came
    // from the system strings, and the causes below it are the same.
    EXPECT_EQ(resultChain(c.putFieldList("lonely", 184)),
              (std::vector<int32_t>{kDefErrFieldGroups, kDefErrValue, kDefErrNoSecond}));
    ASSERT_EQ(c.putFieldList("all A B", 184), nullptr);
    // A group stored by way of entry() gets flags 4 under this same key, so the flags keep the two
    // sources apart.
    EXPECT_EQ(c.target().getAssoc(schemaKeyElt(360626)).flags(), 12);
}

// An entry naming its own key, allowed by system string 11.
TEST_F(CollectorTest, NamedKeysWhenTheSystemStringsAllowThem) {
    ScratchDir dir;
    dir.put("defaults.qel", defaultsText({{11, "Y"}}));
    // The collector was made with the fixture, before these strings were loaded. The permission
    // must therefore be looked up when the entry is parsed.
    QelSchema_Sys* sys = new QelSchema_Sys(dir.path(), "defaults.qel");
    sys->addReference();
    ASSERT_EQ(sys->load(), nullptr);
    VekMsg* r = entry("set mine = some value");
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(tolerant, 1);
    // The key is the name itself as a string, not a numbered schema key, and the blank inside the
    // value is kept.
    EXPECT_EQ(c.target().getAssocValue(QelSchemaElt("mine")).string(), "some value");
    EXPECT_EQ(c.target().getAssoc(QelSchemaElt("mine")).flags(), 4);
    // The permission doesn't make the name optional: without one there is nothing to store the
    // value under.
    EXPECT_EQ(code(entry("set =")), kDefErrValue);
    // Gives back the reference taken above. EntryFailures relies on string 11 not being Y, so
    // these strings must not stay in force after this test.
    sys->removeReference();
}

}  // namespace
