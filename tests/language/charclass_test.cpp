// Character-class names and the byte-to-class map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/charclass.h"
#include "language/langdata_errors.h"
#include "qel/deffile.h"
#include "qel/interopbuffer.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace {

// Gives each test the installed settings and a scratch directory to hold its definition files.
// SetUp() asserts, so a test body does not run when the settings can't be used.
class CharClassTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useInstalledSettings()); }

    // Writes the text to a scratch file, opens it and hands back what load() returned, so that a
    // test can check an error as well as success. A failed open is recorded but does not stop the
    // load.
    VekMsg* loadNames(QelCharClassNames& names, const std::string& text) {
        QelDefinitionFile f(dir.put("names.txt", text));
        EXPECT_EQ(f.open(), nullptr);
        return names.load(f);
    }
    VekMsg* loadMap(QelCharClassMapper& m, const QelCharClassNames& names, const std::string& text) {
        QelDefinitionFile f(dir.put("map.txt", text));
        EXPECT_EQ(f.open(), nullptr);
        return m.load(f, names);
    }
    // The constructor reports failure through r, so r is checked here and the tests can start from
    // a table known to be built.
    QelCharClassNames fresh() {
        VekMsg* r = nullptr;
        QelCharClassNames n(r, 16);
        EXPECT_EQ(r, nullptr);
        return n;
    }

    ScratchDir dir;
};

TEST_F(CharClassTest, NewTableHoldsTheFourBuiltInClasses) {
    QelCharClassNames n = fresh();
    ASSERT_EQ(n.entries(), 4u);
    const long messages[4] = {0x5401F, 0x54020, 0x54021, 0x54022};
    // Codes and names must lead to each other: name(c) gives the text and code() of that text
    // gives c back.
    for (unsigned c = 0; c < 4; ++c) {
        EXPECT_EQ(n.name(c), VekResultString(messages[c]));
        EXPECT_FALSE(n.name(c).empty());
        EXPECT_EQ(n.code(n.name(c)), static_cast<long>(c));
    }
    EXPECT_EQ(n.code(VekResultString(0x54020)), 1);
    EXPECT_EQ(n.code("letter"), -1);
}

TEST_F(CharClassTest, ClassNameFileStopsAtTheEndClassAndRefusesRepeats) {
    QelCharClassNames n = fresh();
    // The name of class 1 in the file ends the list, so "third" after it is never loaded. The
    // comment line and the blank line add no class: the four built-in classes plus "letter" and
    // "upper case" make 6 entries.
    ASSERT_EQ(loadNames(n, "# classes\nletter\n\nupper case  # inner blanks stay\n" + std::string(n.name(1)) +
                               "\nthird\n"),
              nullptr);
    EXPECT_EQ(n.entries(), 6u);
    EXPECT_EQ(n.code("letter"), 4);
    EXPECT_EQ(n.code("upper case"), 5);
    EXPECT_FALSE(n.isContained("third"));

    QelCharClassNames m = fresh();
    // Names read before the repeat stay in the table at codes 4 and 5. Loading stops at the second
    // "letter", so "last" is not reached.
    VekMsg* r = loadNames(m, "letter\ndigit\nletter\nlast\n");
    ASSERT_EQ(resultChain(r), std::vector<long>{kLangErrDuplicateClassName});
    EXPECT_EQ(resultArg(r, 0), "QelCharClassNames");
    EXPECT_EQ(resultArg(r, 1), "letter");
    EXPECT_EQ(m.code("letter"), 4);
    EXPECT_EQ(m.code("digit"), 5);
    EXPECT_FALSE(m.isContained("last"));

    // A schema list appends after the highest code and refuses repeats too.
    QelCharClassNames s = fresh();
    // With code 9 taken, the next free code counts from the highest one and not from the gap at 4
    // to 8: "a" gets 10 and "b" 11.
    ASSERT_EQ(s.insert(9, "high"), nullptr);
    ASSERT_EQ(s.load(stringList({"a", "b"})), nullptr);
    EXPECT_EQ(s.code("a"), 10);
    EXPECT_EQ(s.code("b"), 11);
    EXPECT_EQ(resultChain(s.load(stringList({"c", "a"}))), std::vector<long>{kLangErrDuplicateClassName});
    // The refused list was loaded in part: "c" got 12 before the repeated "a" stopped it.
    EXPECT_EQ(s.code("c"), 12);
}

TEST_F(CharClassTest, InsertionFillsGapsAndRefusesTakenCodesAndNames) {
    QelCharClassNames n = fresh();
    // Inserting at 10 makes a table of four grow to 11 entries. Codes 4 to 9 exist but have empty
    // names.
    ASSERT_EQ(n.insert(10, "ten"), nullptr);
    EXPECT_EQ(n.entries(), 11u);
    for (unsigned c = 4; c < 10; ++c) EXPECT_TRUE(n.name(c).empty()) << c;
    EXPECT_EQ(n.code("ten"), 10);

    VekMsg* r = n.insert(10, "other");
    ASSERT_EQ(resultChain(r), std::vector<long>{kLangErrCodeTaken});
    EXPECT_EQ(resultArg(r, 1), "10");
    EXPECT_EQ(resultArg(r, 2), "other");
    EXPECT_EQ(resultArg(r, 3), "ten");

    // The name is already at 10, so 12 is refused although that code is free. The refusal leaves
    // the table at 11 entries; it does not grow to 13 first.
    r = n.insert(12, "ten");
    ASSERT_EQ(resultChain(r), std::vector<long>{kLangErrNameAtOtherCode});
    EXPECT_EQ(resultArg(r, 2), "12");
    EXPECT_EQ(resultArg(r, 3), "10");
    EXPECT_EQ(n.entries(), 11u);
    // An empty name is found at the first empty slot.
    EXPECT_EQ(n.code(""), 4);

    // The dictionaries follow code order.
    QelSchemaElt d = n.nameDictionary();
    // The six gaps count too: the code dictionary has one element for each of the codes 0 to 10.
    EXPECT_EQ(n.codeDictionary().elements(), 11);
    EXPECT_EQ(d.getAssocValue(QelSchemaElt("ten")).number(), 10);
    EXPECT_EQ(n.codeDictionary().getAssocValue(QelSchemaElt(int32_t{10})).string(), "ten");
}

TEST_F(CharClassTest, StoredFormIsExactAndRestoresAfterClear) {
    QelCharClassNames n = fresh();
    ASSERT_EQ(n.insert(4, "ab"), nullptr);
    // The stored form is a four-byte count, high byte first, then for each code a four-byte length
    // and the name without a terminator. The length 4 is passed because a plain literal would end
    // at its first zero byte.
    std::string expect = std::string("\0\0\0\5", 4);
    for (unsigned c = 0; c < 5; ++c) {
        const std::string name = n.name(c);
        const char len[4] = {0, 0, 0, static_cast<char>(name.size())};
        expect += std::string(len, 4) + name;
    }
    ASSERT_EQ(n.storageSize(), expect.size());
    // Filled with 0x55 and not with zero, so that a length byte storeOn() failed to write would
    // show in the comparison.
    std::string bytes(n.storageSize(), '\x55');
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(n.storeOn(out), nullptr);
    ASSERT_TRUE(out.isOk());
    EXPECT_EQ(bytes, expect);

    QelCharClassNames back = fresh();
    // The fresh table already has the built-in names, and restoring over them is refused. clear()
    // has to come first.
    QelInteropBuffer in1(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(resultChain(back.restoreFrom(in1)), std::vector<long>{kLangErrNameAtOtherCode});
    back.clear();
    QelInteropBuffer in2(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(back.restoreFrom(in2), nullptr);
    ASSERT_EQ(back.entries(), 5u);
    for (unsigned c = 0; c < 5; ++c) EXPECT_EQ(back.name(c), n.name(c));

    // The cuts fall inside the count, right after the count with no entry following, and one byte
    // before the end of the last name.
    for (std::size_t cut : {std::size_t{2}, std::size_t{4}, bytes.size() - 1}) {
        back.clear();
        QelInteropBuffer shortIn(bytes.data(), static_cast<int64_t>(cut));
        EXPECT_EQ(resultChain(back.restoreFrom(shortIn)), std::vector<long>{kLangErrStoredFormShort}) << cut;
    }
}

TEST_F(CharClassTest, MapperRulesInEveryNumberFormSetTheSameEntry) {
    QelCharClassNames n = fresh();
    ASSERT_EQ(n.insert(4, "letter"), nullptr);
    // The values all mean byte 65: 0x41 is 4*16+1, O101 is octal for 64+1, and "A" is the
    // character itself.
    for (const char* value : {"65", "0x41", "0X41", "O101", "o101", "A"}) {
        VekMsg* r = nullptr;
        QelCharClassMapper m(r);
        ASSERT_EQ(r, nullptr);
        ASSERT_EQ(loadMap(m, n, std::string(value) + "\tletter  # comment\n"), nullptr) << value;
        // One rule changes one entry. The others keep what a new map has: class 3 for byte 0 and
        // class 2 for the rest.
        for (int b = 0; b < 256; ++b)
            EXPECT_EQ(m.map()[b], b == 65 ? 4 : b == 0 ? 3 : 2) << value << " byte " << b;
    }
}

TEST_F(CharClassTest, MapperRulesRefuseBadValuesAndStopAtANegativeOne) {
    QelCharClassNames n = fresh();
    ASSERT_EQ(n.insert(4, "letter"), nullptr);
    struct Case {
        const char* rules;
        long code;
    } cases[] = {
        {"300 letter\n", kLangErrMapValueTooBig},
        {"0x100 letter\n", kLangErrMapValueTooBig},
        {"66\n", kLangErrMapRuleNoClass},
        {"66 vowel\n", kLangErrUnknownClass},
    };
    // The bad rule stands between two good ones, which shows both that earlier rules stay in force
    // and that later ones are not read.
    for (const Case& c : cases) {
        VekMsg* r = nullptr;
        QelCharClassMapper m(r);
        EXPECT_EQ(resultChain(loadMap(m, n, std::string("97 letter\n") + c.rules + "98 letter\n")),
                  std::vector<long>{c.code})
            << c.rules;
        EXPECT_EQ(m.map()[97], 4);  // loaded before the error
        EXPECT_EQ(m.map()[98], 2);  // not reached
    }
    VekMsg* r = nullptr;
    QelCharClassMapper m(r);
    r = loadMap(m, n, "300 letter\n");
    EXPECT_EQ(resultArg(r, 1), "300");
    // 256 is the bound the error reports: the map has entries for bytes 0 to 255.
    EXPECT_EQ(resultArg(r, 3), "256");
    EXPECT_EQ(resultArg(r, 4), "100");

    QelCharClassMapper e(r);
    // A rule for byte 0 replaces its default class 3. The line with -1 ends the rules before its
    // class is looked up, so the unknown words after it are no error, and byte 98 keeps class 2.
    ASSERT_EQ(loadMap(e, n, "0 letter\n-1 anything at all\n98 letter\n"), nullptr);
    EXPECT_EQ(e.map()[0], 4);
    EXPECT_EQ(e.map()[98], 2);

    // releaseMap() hands the table to the caller, who must free it with delete[]. The mapper then
    // has no map, so map() is null.
    const unsigned char* table = e.releaseMap();
    EXPECT_EQ(e.map(), nullptr);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 4);
    delete[] table;
}

}  // namespace
