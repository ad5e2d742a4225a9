// The field table: building from a schema, lookups exact and abbreviated,
// adding fields, storing the fields back, copies and failures.
#include "schema/fieldtable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "schema/namechars.h"
#include "qel/schema.h"
#include "schema/schemadbdef.h"
#include "qel/schemasys.h"
#include "settings_support.h"

namespace {

// A database schema stand-in: a root schema with public construction.
class DbSchema : public QelSchema {
public:
    DbSchema() : QelSchema(nullptr) {}

protected:
    // With a protected destructor a schema can be neither a local variable nor deleted from a
    // test. It has to be made with new and given up through removeReference().
    ~DbSchema() override = default;
};

// The length comes from strlen, so this serves only text without zero bytes; two-byte names go
// through wide() instead.
QelTextBuffer buf(const char* s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s), static_cast<long>(std::strlen(s)),
                         QelTextBuffer::kOwnedMaxsize);
}
// Takes the length from the buffer, so zero bytes inside a name are kept.
std::string str(const QelTextBuffer& b) { return std::string(static_cast<const char*>(b), b.length()); }

// Property keys in the order of attribute sets 0 to 5 of the table: T, K, H, S, N, D.
constexpr long kPropT = 360812, kPropK = 360667, kPropH = 360651, kPropS = 360778, kPropN = 360709,
               kPropD = 360616;

// Tests first fill the schema with setFields() and setGroups() and then construct the table, which
// reads the schema in its constructor. Later changes to the schema are therefore tested with a new
// table.
class FieldTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        useLibraryMessages();
        schema = new DbSchema();
        // The fixture holds one reference for the whole test and gives it back in TearDown().
        schema->addReference();
    }
    void TearDown() override { schema->removeReference(); }

    // Field names with their attribute property keys.
    void setFields(const std::vector<std::pair<const char*, std::vector<long>>>& defs) {
        QelSchemaElt list = QelSchemaElt::Create(QelSchEltBracket);
        for (const auto& [name, props] : defs) {
            QelSchemaElt f{name};
            for (long p : props) ASSERT_EQ(f.putProp(schemaKeyElt(p), QelSchemaElt(int32_t{1})), nullptr);
            // Position 0 appends: entry numbers in the table follow the order of the definitions
            // given here.
            ASSERT_EQ(list.insert(f, 0), nullptr);
        }
        ASSERT_EQ(schema->putAssoc(schemaKeyElt(360601), list, 8), nullptr);
    }
    // Groups of member entry numbers.
    void setGroups(const std::vector<std::pair<const char*, std::vector<int32_t>>>& groups) {
        // Maps each group name to a list of entry numbers. Numbers start at 1 and run through the
        // fields first and then the groups, so with three fields the first group is 4.
        QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
        for (const auto& [name, members] : groups) {
            QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
            for (int32_t m : members) ASSERT_EQ(list.insert(QelSchemaElt(m), 0), nullptr);
            ASSERT_EQ(assoc.putAssoc(QelSchemaElt(name), list), nullptr);
        }
        ASSERT_EQ(schema->putAssoc(schemaKeyElt(360626), assoc, 12), nullptr);
    }
    // Returns the entry number, or 0 if no single entry fits. The start value -1 would show a
    // lookup that never set its result.
    long find(const QelSchemaFieldTable& t, const char* name, int abbreviation = 0, int fields = 1,
              int groups = 1) {
        long n = -1;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return nothing.
        EXPECT_EQ(t.findField(buf(name), n, abbreviation, fields, groups), nullptr);
        return n;
    }

    DbSchema* schema = nullptr;
};

TEST_F(FieldTableTest, BuildsFieldsAndGroupsFromTheSchema) {
    setFields({{"TITLE", {kPropT, kPropD}}, {"TITLE_2", {kPropS}}, {"AUTHOR", {kPropK, kPropH, kPropN}}});
    // With three fields, "names" becomes entry 4 and "all" entry 5, so the 4 in the second list
    // refers to the first group.
    setGroups({{"names", {1, 3}}, {"all", {1, 2, 3, 4}}});
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema);
    ASSERT_EQ(r, nullptr) << VekResultMessage(r, "", " / ", "");
    // definedCount covers the fields only, totalCount fields and groups together: 3 and 3 + 2.
    EXPECT_EQ(t.definedCount, 3);
    EXPECT_EQ(t.totalCount, 5);
    EXPECT_EQ(str(t.entry(1).name), "TITLE");
    EXPECT_EQ(str(t.entry(5).name), "all");
    EXPECT_EQ(t.entry(4).number, 4);
    EXPECT_EQ(t.slashText, nullptr);  // a one-byte language needs no texts

    // Attribute bits: set i holds bit n - 1 for entry n.
    const int expect[6][5] = {
        {1, 0, 0, 0, 0},  // T
        {0, 0, 1, 0, 0},  // K
        {0, 0, 1, 0, 0},  // H
        {0, 1, 0, 0, 0},  // S
        {0, 0, 1, 0, 0},  // N
        {1, 0, 0, 0, 0},  // D
    };
    for (int a = 0; a < 6; ++a) {
        EXPECT_EQ(t.attribute(a).count, 5) << a;
        for (int e = 0; e < 5; ++e) EXPECT_EQ(t.attribute(a).testBit(e), expect[a][e]) << a << " " << e;
    }
    // The last three sets get nothing from the schema but have the same length, one bit for each
    // entry.
    for (int a = 6; a < 9; ++a) EXPECT_EQ(t.attribute(a).count, 5);
    ASSERT_NE(t.entry(4).members, nullptr);
    EXPECT_EQ(t.entry(4).members->testBit(0), 1);
    EXPECT_EQ(t.entry(4).members->testBit(1), 0);
    EXPECT_EQ(t.entry(4).members->testBit(2), 1);
    EXPECT_EQ(t.entry(5).members->testBit(3), 1);  // a group may hold a group
    // Only groups carry a member vector; for a field the pointer is null.
    EXPECT_EQ(t.entry(1).members, nullptr);
}

TEST_F(FieldTableTest, ExactAndAbbreviatedLookups) {
    setFields({{"TITLE", {}}, {"TITLE_2", {}}, {"AUTHOR", {}}, {"DATE/YEAR", {}}});
    // The four fields are entries 1 to 4, so this group is entry 5 and its only member is AUTHOR.
    setGroups({{"AUTHORS", {3}}});
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema);
    ASSERT_EQ(r, nullptr);
    // The flags say whether abbreviations are allowed and whether fields and groups are searched.
    // An abbreviation is compared with '_' and '/' left out on both sides, so "A_U" finds AUTHOR
    // and "DATEYEAR" finds DATE/YEAR. It must fit exactly one of the entries searched: "AU" gives
    // 3 among fields, 5 among groups and 0 among both. An empty name finds nothing, although it
    // begins every name.
    struct {
        const char* name;
        int abbreviation, fields, groups;
        long number;
    } cases[] = {
        {"TITLE", 0, 1, 1, 1},      {"title", 0, 1, 1, 0},   // letter case counts
        {"TITLE_2", 0, 1, 1, 2},    {"TITLE2", 0, 1, 1, 0},
        {"AU", 1, 1, 0, 3},         {"AU", 1, 1, 1, 0},      // AUTHOR and AUTHORS
        {"AU", 1, 0, 1, 5},         {"TI", 1, 1, 1, 0},      // TITLE and TITLE_2
        {"TITLE2", 1, 1, 1, 2},     {"A_U", 1, 1, 0, 3},
        {"AUTHOR", 1, 1, 0, 3},     {"AUTHORX", 1, 1, 0, 0},
        {"DATEYEAR", 1, 1, 1, 4},   {"DATE/Y", 1, 1, 1, 4},
        {"", 1, 1, 1, 0},           {"", 0, 1, 1, 0},
        {"AUTHORS", 0, 1, 0, 0},    {"AUTHORS", 0, 0, 1, 5},
        {"TITLE", 0, 0, 0, 0},      {"TI", 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find(t, c.name, c.abbreviation, c.fields, c.groups), c.number)
            << c.name << " abbreviation " << c.abbreviation << " fields " << c.fields << " groups "
            << c.groups;
    }
}

// Adding a field to two fields and one group: the new field is entry 3, the
// group becomes entry 4 with its attribute and member bits moved with it.
TEST_F(FieldTableTest, AddFieldMovesTheGroupsUp) {
    setFields({{"A", {kPropT}}, {"B", {kPropD}}});
    setGroups({{"G", {2}}});
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema);
    ASSERT_EQ(r, nullptr);
    // Bit 2 belongs to entry 3, which is the group until the field is added. One bit goes into a
    // set that the schema fills and one into a set that it does not, so both kinds are seen to
    // move.
    EXPECT_EQ(t.attribute(6).setBit(2), nullptr);  // a user's bit on the group
    EXPECT_EQ(t.attribute(0).setBit(2), nullptr);

    ASSERT_EQ(t.addField(buf("C")), nullptr);
    EXPECT_EQ(t.definedCount, 3);
    EXPECT_EQ(t.totalCount, 4);
    EXPECT_EQ(str(t.entry(3).name), "C");
    EXPECT_EQ(t.entry(3).number, 3);
    EXPECT_EQ(str(t.entry(4).name), "G");
    // Lookups have to follow the new numbering at once, for the new field and for the group that
    // moved.
    EXPECT_EQ(find(t, "C"), 3);
    EXPECT_EQ(find(t, "G"), 4);
    // All nine sets grow with the table; a set left at 3 would have no bit for the group's new
    // place.
    for (int a = 0; a < 9; ++a) EXPECT_EQ(t.attribute(a).count, 4) << a;
    EXPECT_EQ(t.attribute(0).testBit(0), 1);
    EXPECT_EQ(t.attribute(0).testBit(2), 0);  // the new field
    EXPECT_EQ(t.attribute(0).testBit(3), 1);  // the group's bit moved
    EXPECT_EQ(t.attribute(5).testBit(1), 1);
    EXPECT_EQ(t.attribute(6).testBit(2), 0);
    EXPECT_EQ(t.attribute(6).testBit(3), 1);
    ASSERT_NE(t.entry(4).members, nullptr);
    // B is entry 2, below the place where C went in, so its member bit stays where it was.
    EXPECT_EQ(t.entry(4).members->testBit(1), 1);
}

// Member bits that name groups move with the groups.
TEST_F(FieldTableTest, AddFieldKeepsGroupsOfGroupsRight) {
    setFields({{"A", {}}, {"B", {}}});
    setGroups({{"G1", {1}}, {"G2", {2, 3}}});  // G2 holds B and G1 (entry 3)
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema);
    ASSERT_EQ(r, nullptr);
    ASSERT_EQ(t.addField(buf("C")), nullptr);
    // Looked up after the field was added, when G2 has moved from entry 4 to 5. Its member bits
    // were 1 and 2; opening a gap at bit 2 for C makes them 1 and 3.
    const QelBitVector* g2 = t.entry(5).members;
    ASSERT_NE(g2, nullptr);
    EXPECT_EQ(str(t.entry(4).name), "G1");
    EXPECT_EQ(g2->testBit(1), 1);  // B, entry 2
    EXPECT_EQ(g2->testBit(2), 0);  // not the new field C
    EXPECT_EQ(g2->testBit(3), 1);  // G1, now entry 4
    EXPECT_EQ(t.entry(4).members->testBit(0), 1);
}

TEST_F(FieldTableTest, StoreInSchemaRoundTrip) {
    setFields({{"TITLE", {kPropT, kPropD}}, {"BODY", {kPropS, kPropD}}, {"KEY", {kPropK, kPropH, kPropN}}});
    setGroups({{"text", {1, 2}}});
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema);
    ASSERT_EQ(r, nullptr);
    EXPECT_EQ(t.attribute(7).setBit(0), nullptr);  // sets 6 to 8 are not stored

    // The result is a pair of key and field list. The test puts it into another schema itself to
    // read it back.
    QelSchemaElt pair = t.storeInSchema(r);
    ASSERT_EQ(r, nullptr);
    EXPECT_EQ(pair.nth(1).string(), schemaKey(360601));
    QelSchemaElt fields = pair.nth(2);
    ASSERT_EQ(fields.type(), QelSchEltBracket);
    ASSERT_EQ(fields.elements(), 3);  // no groups
    EXPECT_EQ(fields.nth(1).type(), QelSchEltBytes);

    // A second schema that has never held the group, so the table built from it shows exactly what
    // the pair carries.
    DbSchema* again = new DbSchema();
    again->addReference();
    ASSERT_EQ(again->putAssoc(pair), nullptr);
    QelSchemaFieldTable u(r, again);
    ASSERT_EQ(r, nullptr);
    ASSERT_EQ(u.definedCount, 3);
    // No entries beyond the fields: the group "text" was not stored.
    EXPECT_EQ(u.totalCount, 3);
    for (long e = 1; e <= 3; ++e) {
        EXPECT_EQ(str(u.entry(e).name), str(t.entry(e).name));
        for (int a = 0; a < 6; ++a) EXPECT_EQ(u.attribute(a).testBit(e - 1), t.attribute(a).testBit(e - 1));
    }
    // The bit set above in set 7 of the first table has not come through.
    EXPECT_EQ(u.attribute(7).testBit(0), 0);
    again->removeReference();
}

// The definition collector's fields feed the table directly.
TEST_F(FieldTableTest, BuildsFromCollectedDefinitions) {
    QelSchemaDbDefCollector c;
    int isField = 0;
    ASSERT_EQ(c.putField("TITLE [TD]", 1, isField), nullptr);
    ASSERT_EQ(c.putField("BODY [S]", 2, isField), nullptr);
    ASSERT_EQ(c.finish(), nullptr);
    // The collected fields must be merged into the schema before the table is constructed, since
    // the constructor is what reads them.
    ASSERT_EQ(schema->merge(c.target()), nullptr);
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema);
    ASSERT_EQ(r, nullptr);
    EXPECT_EQ(t.definedCount, 2);
    EXPECT_EQ(t.attribute(QelSchemaFieldTable::kAttrT).testBit(0), 1);
    EXPECT_EQ(t.attribute(QelSchemaFieldTable::kAttrD).testBit(0), 1);
    EXPECT_EQ(t.attribute(QelSchemaFieldTable::kAttrS).testBit(1), 1);
}

TEST_F(FieldTableTest, ACopyAnswersTheSame) {
    setFields({{"TITLE", {kPropT}}, {"AUTHOR", {kPropD}}});
    setGroups({{"both", {1, 2}}});
    VekMsg* r = nullptr;
    // Made with new so that it can be deleted before the copy is looked at. A name or bit vector
    // shared between the two would then be gone.
    QelSchemaFieldTable* t = new QelSchemaFieldTable(r, schema);
    ASSERT_EQ(r, nullptr);
    QelSchemaFieldTable copy(r, *t);
    ASSERT_EQ(r, nullptr);
    delete t;  // the copy owns everything it holds
    EXPECT_EQ(copy.totalCount, 3);
    EXPECT_EQ(copy.definedCount, 2);
    EXPECT_EQ(find(copy, "AU", 1), 2);
    EXPECT_EQ(find(copy, "both"), 3);
    ASSERT_NE(copy.entry(3).members, nullptr);
    EXPECT_EQ(copy.entry(3).members->testBit(0), 1);
    EXPECT_EQ(copy.entry(3).members->testBit(1), 1);
    EXPECT_EQ(copy.attribute(0).testBit(0), 1);
}

TEST_F(FieldTableTest, Failures) {
    VekMsg* r = nullptr;
    {
        QelSchemaFieldTable t(r, schema);
        // Nothing is stored in the schema yet, so the missing field list is the cause. The chain
        // runs from the outer error to its cause.
        EXPECT_EQ(resultChain(r), (std::vector<int32_t>{kFieldErrFields, kFieldErrNoFields}));
    }
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltBracket);
    ASSERT_EQ(list.insert(QelSchemaElt("A"), 0), nullptr);
    // The second field has an empty name, which gives the number looked for in the message below.
    ASSERT_EQ(list.insert(QelSchemaElt(""), 0), nullptr);
    ASSERT_EQ(schema->putAssoc(schemaKeyElt(360601), list, 8), nullptr);
    {
        QelSchemaFieldTable t(r, schema);
        EXPECT_EQ(resultChain(r), (std::vector<int32_t>{kFieldErrFields, kFieldErrNoName}));
        // previous() leads from the outer error to its cause, whose text has to name the field by
        // its number, 2.
        EXPECT_NE(std::string(r->previous()->text()).find('2'), std::string::npos);
        EXPECT_EQ(t.definedCount, 1);  // the field before it stays, and is freed
    }
    // Puts two valid fields in place of the list with the empty name, so that what fails from here
    // on is the groups.
    setFields({{"A", {}}, {"B", {}}});
    // A and B are entries 1 and 2 and G is entry 3. So 3 would make the group its own member, 0
    // and -1 lie below the first entry, and 4 is past the last. In the final list the valid 1
    // comes first, which shows that later members are checked too.
    for (const std::vector<int32_t>& members :
         {std::vector<int32_t>{3}, std::vector<int32_t>{0}, std::vector<int32_t>{4}, std::vector<int32_t>{1, -1}}) {
        setGroups({{"G", members}});
        QelSchemaFieldTable t(r, schema);
        EXPECT_EQ(resultChain(r), (std::vector<int32_t>{kFieldErrGroups, kFieldErrMember}))
            << members.back();
    }
}

// A language of two bytes a character: names are compared a character at a
// time, with '/' and '_' made in the language's encoding.
class TwoByteCharacters : public QelNameCharacters {
public:
    uint16_t minBytesPerCharacter() const override { return 2; }
    uint16_t maxBytesPerCharacter() const override { return 2; }
    long fromCChar(QelTextBuffer& out, unsigned char c) override {
        // Gives 1 only if both bytes were stored, as put() returns null on success. The order,
        // zero byte first, must match wide(), or '/' and '_' would never be recognised in the
        // names.
        return out.put(static_cast<unsigned char>(0)) == nullptr && out.put(c) == nullptr;
    }
    // Leaves the vector as it came: at two bytes each, character i starts at byte 2 * i.
    VekMsg* characterOffsets(const QelTextBuffer&, std::vector<long>&) override { return nullptr; }
    int sameCharacter(const unsigned char* a, long na, const unsigned char* b, long nb) override {
        // The lengths are compared first, so memcmp never reads past the shorter character.
        return na == nb && std::memcmp(a, b, static_cast<std::size_t>(na)) == 0;
    }
};

// Two bytes a character: a zero byte, then the letter.
QelTextBuffer wide(const char* s) {
    std::string w;
    // "AU" becomes the four bytes 0, 'A', 0, 'U'.
    for (const char* p = s; *p; ++p) {
        w += '\0';
        w += *p;
    }
    // The length is passed explicitly because strlen would stop at the leading zero byte. The
    // string w ends with this function, so the buffer has to hold bytes of its own.
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(w.data()), static_cast<long>(w.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

TEST_F(FieldTableTest, MultiByteLanguagesCompareCharacters) {
    // Built by hand because setFields() takes C strings, which would end at the first zero byte.
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltBracket);
    for (const char* name : {"TITLE", "TITLE_2", "AUTHOR"}) {
        QelTextBuffer w = wide(name);
        ASSERT_EQ(list.insert(QelSchemaElt(w), 0), nullptr);
    }
    ASSERT_EQ(schema->putAssoc(schemaKeyElt(360601), list, 8), nullptr);
    // Declared before the table that gets its address, so it is destroyed after the table.
    TwoByteCharacters two;
    VekMsg* r = nullptr;
    QelSchemaFieldTable t(r, schema, &two);
    ASSERT_EQ(r, nullptr);
    ASSERT_NE(t.slashText, nullptr);
    // The slash in this language's encoding: a zero byte and '/'.
    EXPECT_EQ(t.slashText->length(), 2);
    long n = -1;
    ASSERT_EQ(t.findField(wide("AU"), n, 1, 1, 1), nullptr);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(t.findField(wide("TI"), n, 1, 1, 1), nullptr);
    // TITLE and TITLE_2 both begin with "TI", so the result is 0 as with one-byte names.
    EXPECT_EQ(n, 0);
    // Fits TITLE_2 only if '_' is skipped as a whole two-byte character.
    ASSERT_EQ(t.findField(wide("TITLE2"), n, 1, 1, 1), nullptr);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(t.findField(wide("A_U"), n, 1, 1, 1), nullptr);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(t.findField(wide("TITLE"), n, 0, 1, 1), nullptr);
    EXPECT_EQ(n, 1);
}

TEST(BitVectorTest, ResizeKeepsBitsAndClearsTheTail) {
    QelBitVector v;
    ASSERT_EQ(v.resize(10), nullptr);
    EXPECT_EQ(v.count, 10);
    // Room is made in whole bytes: 10 bits take two bytes, capacity 16, and 30 bits take four,
    // capacity 32.
    EXPECT_EQ(v.capacity, 16);
    EXPECT_EQ(v.setBit(0), nullptr);
    EXPECT_EQ(v.setBit(9), nullptr);
    ASSERT_EQ(v.resize(30), nullptr);
    EXPECT_EQ(v.capacity, 32);
    EXPECT_EQ(v.testBit(0), 1);
    EXPECT_EQ(v.testBit(9), 1);
    // The bits gained by growing start out clear, both in the old second byte and in the new ones.
    for (long i = 10; i < 30; ++i) EXPECT_EQ(v.testBit(i), 0) << i;
    // Shrinking inside a byte leaves no stale bit beyond the count.
    ASSERT_EQ(v.resize(9), nullptr);
    ASSERT_EQ(v.resize(12), nullptr);
    // Bit 9 was set before. Nine bits still need the second byte, where bit 9 lies, so the value
    // would come back at size 12 if shrinking only lowered the count.
    EXPECT_EQ(v.testBit(9), 0);
    EXPECT_EQ(v.testBit(0), 1);
    ASSERT_EQ(v.resize(0), nullptr);
    // Size 0 gives the storage up altogether and does not keep an empty block.
    EXPECT_EQ(v.bytes, nullptr);
    EXPECT_EQ(v.capacity, 0);
}

}  // namespace
