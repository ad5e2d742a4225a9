// Word units defined by data: definition conversion, the greedy walk and
// the stored form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/charclass.h"
#include "language/charclasstree.h"
#include "language/langdata_errors.h"
#include "language/wordcont.h"
#include "qel/interopbuffer.h"
#include "qel/schema.h"
#include "support/installation.h"

namespace {

// The byte is given as the character itself or as a number, decimal or hexadecimal. "0" therefore
// names byte 0, not the digit character, and "0x27" names the apostrophe.
QelSchemaElt pair(const char* byte, const char* cls) { return stringList({byte, cls}); }

// Letters a-z (class L) and the apostrophe (class Q); rules: letters
// repeated, and letters apostrophe letters.
QelSchemaElt apostropheDefinition(QelSchemaElt extraPairs = QelSchemaElt()) {
    QelSchemaElt chars = QelSchemaElt::Create(QelSchEltList);
    for (char c = 'a'; c <= 'z'; ++c) {
        const char s[2] = {c, 0};
        (void)chars.insert(pair(s, "L"));
    }
    (void)chars.insert(pair("0x27", "Q"));
    (void)chars.insert(pair("0", charClassBuiltinName(3).c_str()));
    // Extra pairs go after the valid ones, which lets the error cases add a single bad pair to a
    // definition that is otherwise good.
    if (!extraPairs.isNil()) {
        QelSchemaEltIterator it(extraPairs);
        for (QelSchemaElt e = it.next(); !e.isNil(); e = it.next()) (void)chars.insert(e);
    }
    QelSchemaElt body = QelSchemaElt::Create(QelSchEltAssoc);
    (void)body.putAssoc(schemaKeyElt(kLangKeyClasses), stringList({"L", "Q"}));
    (void)body.putAssoc(schemaKeyElt(kLangKeyRules), listOf({stringList({"L", "*"}), stringList({"L", "Q", "L"})}));
    (void)body.putAssoc(schemaKeyElt(kLangKeyChars), chars);
    // The name comes first and the body second. nth counts from 1, so the tests reach the body
    // with nth(2).
    return listOf({QelSchemaElt("wordcont"), body});
}

// Runs the walk over s from cursor 0 and cuts the words out by their spans. A span holds byte
// offsets with the end excluded, so "it's" in "it's ok" is 0 to 4. If cursor is given, it receives
// the position the walk left behind.
std::vector<std::string> words(const QelWordContTree& t, const std::string& s, int atEnd, long* cursor = nullptr) {
    QelTextBuffer text(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                       QelTextBuffer::kOwnedMaxsize);
    std::vector<QelWordSpan> spans;
    EXPECT_EQ(t.findWords(text, spans, atEnd), nullptr);
    if (cursor) *cursor = text.atPos();
    std::vector<std::string> out;
    for (const QelWordSpan& w : spans) out.push_back(s.substr(w.start, w.end - w.start));
    return out;
}

class WordContTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useInstalledSettings()); }
};

TEST_F(WordContTest, ConvertsTheDefinitionIntoAMapAndAStoredForm) {
    const QelSchemaElt def = apostropheDefinition();
    const VekString before = def.printOnText(1);
    QelWordContTree t;
    ASSERT_EQ(t.createFromDef(def), nullptr);
    EXPECT_EQ(def.printOnText(1), before);  // the caller's element is unchanged
    ASSERT_NE(t.charMap(), nullptr);
    // The definition's own classes are numbered from 4 in the order of the class list, so L is 4
    // and Q is 5. The numbers 2 and 3 belong to built-in classes: 'A' falls into 2 because no pair
    // names it, and byte 0 is in 3 through its own pair.
    EXPECT_EQ(t.charMap()['a'], 4);
    EXPECT_EQ(t.charMap()['z'], 4);
    EXPECT_EQ(t.charMap()['\''], 5);
    EXPECT_EQ(t.charMap()[' '], 2);
    EXPECT_EQ(t.charMap()['A'], 2);
    EXPECT_EQ(t.charMap()[0], 3);
    EXPECT_EQ(t.charMap()[1], 2);  // bytes no pair names are class 2

    // The stored form is the converted definition: dictionary with the
    // built-in classes, 256 class names, the converted mark.
    std::string bytes(t.storageSize(), '\0');
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(t.storeOn(out), nullptr);
    ASSERT_TRUE(out.isOk());
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The bytes are read back as a plain schema element and not into a scanner, so that the parts
    // of the stored form can be looked at one by one.
    QelSchemaElt stored;
    ASSERT_EQ(stored.restoreFrom(in), nullptr);
    const QelSchemaElt body = stored.nth(2);
    EXPECT_FALSE(body.getProp(schemaKeyElt(kLangKeyConverted)).isNil());
    EXPECT_EQ(body.getAssocValue(schemaKeyElt(kLangKeyHead)).string(), "wordcont");
    const QelSchemaElt dict = body.getAssocValue(schemaKeyElt(kLangKeyClasses));
    EXPECT_EQ(dict.getAssocValue(QelSchemaElt(charClassBuiltinName(2))).number(), 2);
    EXPECT_EQ(dict.getAssocValue(QelSchemaElt("Q")).number(), 5);
    const QelSchemaElt chars = body.getAssocValue(schemaKeyElt(kLangKeyChars));
    ASSERT_EQ(chars.elements(), 256);
    // The list holds one class name for each byte value, and nth counts from 1, so byte b is found
    // at b + 1.
    EXPECT_EQ(chars.nth('a' + 1).string(), "L");
    EXPECT_EQ(chars.nth(' ' + 1).string(), charClassBuiltinName(2));
}

TEST_F(WordContTest, FindsTheLongestUnitAndFallsBackToTheLastCompleteRule) {
    QelWordContTree t;
    // The walk follows the rules as far as the classes allow and remembers the last place where a
    // rule was complete. In "it' ok" the apostrophe needs a letter after it; the blank ends the
    // attempt, and the unit falls back to "it". The next search starts behind that and skips the
    // apostrophe.
    ASSERT_EQ(t.createFromDef(apostropheDefinition()), nullptr);
    using W = std::vector<std::string>;
    struct Case {
        std::string text;
        // With 1 the text is finished and a unit may end at its last byte. With 0 such a unit
        // could still grow in the next chunk, so it is not given: "it's" alone yields nothing,
        // while the blank in "ab \0cd" closes "ab" and lets it through.
        int atEnd;
        W words;
    } cases[] = {
        {"it's ok", 1, {"it's", "ok"}},
        {"it' ok", 1, {"it", "ok"}},
        // The rule's last letter continues into the letter loop.
        {"rock'n'roll", 1, {"rock'n'roll"}},
        {"'quoted' words", 1, {"quoted", "words"}},  // a class no rule starts is skipped
        {"aBc d", 1, {"a", "c", "d"}},                 // class 2 splits
        {"x", 1, {"x"}},
        {"''' ", 1, {}},
        {"", 1, {}},
        {std::string("ab\0cd", 5), 1, {"ab"}},  // byte 0 ends the text
        {std::string("ab'\0cd", 6), 1, {"ab"}},
        // More text may follow: a unit touching the end is kept back.
        {"it's ok", 0, {"it's"}},
        {"it's", 0, {}},
        // The end of the text inside a unit while more may follow.
        {std::string("ab\0cd", 5), 0, {}},
        {std::string("ab \0cd", 6), 0, {"ab"}},
    };
    for (const Case& c : cases) EXPECT_EQ(words(t, c.text, c.atEnd), c.words) << c.text << " atEnd " << c.atEnd;

    long cursor = -1;
    // "ok" touches the end and is kept back, and the cursor stays before it, so a later call can
    // find it again once more text has come.
    EXPECT_EQ(words(t, "it's ok", 0, &cursor), W{"it's"});
    EXPECT_EQ(cursor, 4);  // the end of the last word given
    EXPECT_EQ(words(t, "   ", 1, &cursor), W{});
    EXPECT_EQ(cursor, 0);  // unchanged when none

    // The single-word form moves the cursor to the word's end.
    QelTextBuffer text(reinterpret_cast<const unsigned char*>("  it's ok"), 9, QelTextBuffer::kOwnedMaxsize);
    long s = -1, e = -1;
    // The two blanks are skipped, so the word spans 2 to 6.
    ASSERT_EQ(t.findWord(text, s, e, 1), nullptr);
    EXPECT_EQ(s, 2);
    EXPECT_EQ(e, 6);
    EXPECT_EQ(text.atPos(), 6);
}

TEST_F(WordContTest, StoredAndRestoredScannerGivesTheSameMapGraphAndWords) {
    QelWordContTree t;
    ASSERT_EQ(t.createFromDef(apostropheDefinition()), nullptr);
    std::string bytes(t.storageSize(), '\0');
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(t.storeOn(out), nullptr);

    // This scanner gets nothing but the stored bytes, so its map and graph have to be rebuilt from
    // the converted definition.
    QelWordContTree back;
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(back.restoreFrom(in), nullptr);
    // The map is compared as 256 raw bytes with an explicit length, because it is a table and not
    // a text that ends in a NUL.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.charMap()), 256),
              std::string(reinterpret_cast<const char*>(t.charMap()), 256));
    // Only the sizes of the two graphs are compared here; the word lists below check that they
    // behave alike. The casts drop the const of classTree() so that vagueSize can be called.
    EXPECT_EQ(const_cast<QelCharClassTree*>(back.classTree())->vagueSize(),
              const_cast<QelCharClassTree*>(t.classTree())->vagueSize());
    EXPECT_EQ(back.storageSize(), t.storageSize());
    for (const char* s : {"it's ok", "it' ok", "don't stop"}) EXPECT_EQ(words(back, s, 1), words(t, s, 1)) << s;

    // A scanner copied from a built one finds words without a conversion of its own.
    QelWordContTree copy(t);
    EXPECT_EQ(words(copy, "it's ok", 1), (std::vector<std::string>{"it's", "ok"}));
}

TEST_F(WordContTest, DefinitionErrors) {
    // Converts a definition in a fresh scanner and returns the message. It also checks that a
    // failure leaves the scanner unbuilt with a storage size of 0. On success the size is compared
    // with itself, so that line tests the failing case only.
    auto build = [](const QelSchemaElt& def) {
        QelWordContTree t;
        VekMsg* r = t.createFromDef(def);
        EXPECT_FALSE(r != nullptr && t.isBuilt());
        EXPECT_EQ(t.storageSize(), r ? 0u : t.storageSize());
        return r;
    };
    // Missing parts: each later one wraps the earlier.
    QelSchemaElt empty = listOf({QelSchemaElt("w"), QelSchemaElt::Create(QelSchEltAssoc)});
    // The chain lists the outermost message first, so the missing byte list, found last, comes
    // before the rules and the classes.
    EXPECT_EQ(resultChain(build(empty)),
              (std::vector<long>{kLangErrNoCharList, kLangErrNoRuleList, kLangErrNoClassList}));
    EXPECT_EQ(resultChain(build(stringList({"w"}))), std::vector<long>{kLangErrNoDefinitionBody});
    // A nil definition is reported with the out of memory code, unlike a list that has a name but
    // no body.
    EXPECT_EQ(resultChain(build(QelSchemaElt())), std::vector<long>{kVekErrOutOfMemory});

    // A byte value that is not a byte is refused, whatever its form.
    for (const char* value : {"256", "0x100", "-1"}) {
        // "256" and "0x100" are the same value, the first above a byte, and "-1" lies below the
        // range.
        VekMsg* r = build(apostropheDefinition(listOf({pair(value, "L")})));
        EXPECT_EQ(resultChain(r), std::vector<long>{kLangErrMapValueTooBig}) << value;
        EXPECT_EQ(resultArg(r, 0), "QelWordContTree");
    }
    // A mapping to a class the list does not hold.
    EXPECT_EQ(resultChain(build(apostropheDefinition(listOf({pair("1", "digit")})))),
              std::vector<long>{kLangErrCharListUnknownClass});
    // A class repeated in the class list.
    QelSchemaElt twice = apostropheDefinition();
    (void)twice.nth(2).putAssoc(schemaKeyElt(kLangKeyClasses), stringList({"L", "Q", "L"}));
    EXPECT_EQ(resultChain(build(twice)), std::vector<long>{kLangErrDuplicateClassName});
    // A rule naming an unknown class.
    QelSchemaElt badRule = apostropheDefinition();
    (void)badRule.nth(2).putAssoc(schemaKeyElt(kLangKeyRules), listOf({stringList({"L", "digit"})}));
    EXPECT_EQ(resultChain(build(badRule)), std::vector<long>{kLangErrUnknownClass});

    // Converted definitions with a damaged byte list.
    auto converted = [](QelSchemaElt chars) {
        // Builds a definition that already carries the converted mark: its classes are a
        // dictionary from name to number and its byte list holds bare class names. BIG has the
        // number 300, which does not fit into the byte-sized entries of the map. The rule list is
        // left empty.
        QelSchemaElt dict = QelSchemaElt::Create(QelSchEltAssoc);
        (void)dict.putAssoc(QelSchemaElt("NONE"), QelSchemaElt(int32_t{2}));
        (void)dict.putAssoc(QelSchemaElt("BIG"), QelSchemaElt(int32_t{300}));
        QelSchemaElt body = QelSchemaElt::Create(QelSchEltAssoc);
        (void)body.putAssoc(schemaKeyElt(kLangKeyClasses), dict);
        (void)body.putAssoc(schemaKeyElt(kLangKeyRules), QelSchemaElt::Create(QelSchEltList));
        // A nil argument leaves the key out altogether, for the case of a missing byte list.
        if (!chars.isNil()) (void)body.putAssoc(schemaKeyElt(kLangKeyChars), chars);
        (void)body.putProp(schemaKeyElt(kLangKeyConverted), QelSchemaElt(int32_t{1}));
        return listOf({QelSchemaElt("w"), body});
    };
    // Gives n entries of NONE, with the last one replaced if a name is passed. With 256 entries
    // only the class of byte 255 differs, so an error there shows that the list is checked to its
    // end.
    auto names = [](int n, const char* last) {
        QelSchemaElt l = QelSchemaElt::Create(QelSchEltList);
        for (int i = 0; i < n; ++i) (void)l.insert(QelSchemaElt(i + 1 == n && last ? last : "NONE"));
        return l;
    };
    // Exactly 256 known names pass, even though there are no rules.
    EXPECT_EQ(resultChain(build(converted(names(256, "NONE")))), std::vector<long>{});
    EXPECT_EQ(resultChain(build(converted(names(256, "vowel")))), std::vector<long>{kLangErrCharListUnknownClass});
    EXPECT_EQ(resultChain(build(converted(names(256, "BIG")))), std::vector<long>{kLangErrCharListCode});
    VekMsg* r = build(converted(names(255, nullptr)));
    EXPECT_EQ(resultChain(r), std::vector<long>{kLangErrCharListCount});
    // The message carries the number of entries found, not the number wanted.
    EXPECT_EQ(resultArg(r, 0), "255");
    // A missing list counts as a wrong count, and that message wraps the one for the missing key.
    // An element that is there but is not a list gets its own code instead.
    EXPECT_EQ(resultChain(build(converted(QelSchemaElt()))),
              (std::vector<long>{kLangErrCharListCount, kLangErrNoCharList}));
    EXPECT_EQ(resultChain(build(converted(QelSchemaElt("x")))), std::vector<long>{kLangErrCharListNotList});
}

}  // namespace
