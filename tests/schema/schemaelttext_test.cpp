// The text form: the printer's layout and decoration, the parser's states,
// its errors and excerpts, its limits, and print -> parse round trips.
#include <gtest/gtest.h>

#include <string>

#include "schema/schemaeltcontainers.h"
#include "qel/textbuffer.h"
#include "schema/schema_test_util.h"
#include "schema/schemaelttext.h"

namespace {

QelSchemaElt str(const char* s) { return QelSchemaElt(s); }
QelSchemaElt num(int32_t v) { return QelSchemaElt(v); }

// Flag words are looked up by key, so the expected texts below use whatever words the message
// lookup gives.
std::string kw(long key) { return VekResultString(key); }

TEST(QelSchemaEltPrintTest, AtomsAndContainerLayout) {
    EXPECT_EQ(num(5).printOnText(0), "5");
    EXPECT_EQ(num(-12).printOnText(0), "-12");
    // Quotes and backslashes inside a string each get a backslash in front; the parser takes it
    // off again.
    EXPECT_EQ(str("say \"hi\" \\ there").printOnText(0), "\"say \\\"hi\\\" \\\\ there\"");
    EXPECT_EQ(QelSchemaElt::Bytes("\x0A\xFF", 2).printOnText(0), "<0AFF>");
    EXPECT_EQ(QelSchemaElt().printOnText(2), "");

    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(list.insert(num(1)), nullptr);
    ASSERT_EQ(list.insert(num(2)), nullptr);
    // A container starts on a new line and its elements stand four blanks further in than its
    // brackets.
    EXPECT_EQ(list.printOnText(0), "\n(\n    1\n    2\n)");

    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(assoc.putAssoc(str("k"), list), nullptr);
    // A container as value moves to a line of its own, two levels deeper than its key: the key
    // stands at 4 blanks, the parenthesis at 12 and the elements at 16.
    EXPECT_EQ(assoc.printOnText(0), "\n<<\n    \"k\" = \n            (\n                1\n                2\n            )\n>>");

    QelSchemaElt bracket = QelSchemaElt::Create(QelSchEltBracket);
    ASSERT_EQ(bracket.insert(str("x")), nullptr);
    EXPECT_EQ(bracket.printOnText(0), "\n[\n    \"x\"\n]");
    // A pair printed by itself has no brackets and no leading line break.
    EXPECT_EQ(QelSchemaElt(str("a"), num(1)).printOnText(0), "\"a\" = 1");
}

TEST(QelSchemaEltPrintTest, DecorationShowsPropertiesAndFlagsByMode) {
    QelSchemaElt ro = num(5);
    ASSERT_EQ(ro.setFlags(kQelSchEltReadOnlyBit), nullptr);
    // Mode 2 shows properties and flags, mode 1 properties only, mode 0 neither. With no
    // properties their section stays empty between the two semicolons, so the flags are always in
    // the third section.
    EXPECT_EQ(ro.printOnText(2), "{ 5 ; ; " + kw(kSchKeyReadOnlyFlag) + " }");
    EXPECT_EQ(ro.printOnText(1), "5");
    EXPECT_EQ(ro.printOnText(0), "5");

    QelSchemaElt all = num(5);
    // The read-only word appears although only replace and immutable are set, so an immutable
    // value prints as read-only too.
    ASSERT_EQ(all.setFlags(kQelSchEltReplaceBit | kQelSchEltImmutableBit), nullptr);
    EXPECT_EQ(all.printOnText(2), "{ 5 ; ; " + kw(kSchKeyReplaceFlag) + " " + kw(kSchKeyReadOnlyFlag) + " " +
                                      kw(kSchKeyImmutableFlag) + " }");

    QelSchemaElt withProps = num(5);
    ASSERT_EQ(withProps.putProp(str("b"), num(1)), nullptr);
    EXPECT_EQ(withProps.printOnText(1), "{ 5 ; \n        \"b\" = 1 }");
    ASSERT_EQ(withProps.setFlags(kQelSchEltReadOnlyBit), nullptr);
    EXPECT_EQ(withProps.printOnText(2),
              "{ 5 ; \n        \"b\" = 1 ;\n         " + kw(kSchKeyReadOnlyFlag) + " }");
    // Mode 0 drops the braces altogether, even with both properties and flags present.
    EXPECT_EQ(withProps.printOnText(0), "5");

    // The persistent bit alone does not decorate.
    QelSchemaElt persistent = num(5);
    ASSERT_EQ(persistent.setFlags(kQelSchEltPersistentBit), nullptr);
    EXPECT_EQ(persistent.printOnText(2), "5");
}

TEST(QelSchemaEltPrintTest, IndentationBeyond31LevelsDoesNotWrap) {
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(list.insert(num(1)), nullptr);
    VekString out;
    // The last argument is the starting level: 40 levels of four blanks give 160, and the element
    // one level deeper gets 164.
    ASSERT_EQ(list.printOn(out, 0, 40), nullptr);
    EXPECT_EQ(out, "\n" + std::string(160, ' ') + "(\n" + std::string(164, ' ') + "1\n" + std::string(160, ' ') + ")");
}

TEST(QelSchemaEltPrintTest, PrintingIntoATextBufferAppendsAtTheCursor) {
    QelTextBuffer b;
    // The put leaves the cursor after the two characters, which is where the number is then
    // written.
    ASSERT_EQ(b.put("x="), nullptr);
    ASSERT_EQ(num(42).printOn(b), nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.length()), "x=42");
}

TEST(QelSchemaEltParseTest, AtomsAndNumbers) {
    // end shows how much the parser takes: leading blanks and the token, but not the character
    // that ends it. Digits become an integer if white space follows, so 5 before a parenthesis is
    // a string. In the last case the brace is skipped and the 5 ends at 3, with the rest left
    // unread.
    struct Case {
        const char* text;
        QelSchemaEltType kind;
        const char* value;  // the string value
        int32_t end;        // cursor after the parse
    } cases[] = {
        {"-5", QelSchEltInteger, "-5", 2},
        {"5 ", QelSchEltInteger, "5", 1},
        {"  42\n", QelSchEltInteger, "42", 4},
        {"+7 ", QelSchEltInteger, "7", 2},
        {"-2147483648 ", QelSchEltInteger, "-2147483648", 11},
        {"12ab", QelSchEltString, "12ab", 4},
        {"5)", QelSchEltString, "5", 1},
        {"word.with/atom\\chars:$@_* rest", QelSchEltString, "word.with/atom\\chars:$@_*", 25},
        {"\"a \\\"quoted\\\" \\\\ one\" x", QelSchEltString, "a \"quoted\" \\ one", 21},
        {"\"\"", QelSchEltString, "", 2},
        {"<0AFF>", QelSchEltBytes, "\x0A\xFF", 6},
        {"< 0a\tff >", QelSchEltBytes, "\x0A\xFF", 9},
        {"<>", QelSchEltBytes, "", 2},
        {"{ 5 ; ; readonly }", QelSchEltInteger, "5", 3},
    };
    for (const auto& c : cases) {
        QelSchemaElt e;
        int32_t pos = 0;
        ASSERT_EQ(parseText(c.text, e, &pos), nullptr) << c.text;
        EXPECT_EQ(e.type(), c.kind) << c.text;
        // Bytes are compared by their raw content, all other kinds by their string value.
        EXPECT_EQ(e.type() == QelSchEltBytes ? e.byteString() : e.string(), c.value) << c.text;
        EXPECT_EQ(pos, c.end) << c.text;
    }
}

TEST(QelSchemaEltParseTest, ListsAssociationsAndBrackets) {
    // The equals sign makes this an association although it is written in round brackets.
    QelSchemaElt paren = parsed("(a = 1 b = 2)");
    QelSchemaElt angle = parsed("<< a = 1 B = 2 >>");
    ASSERT_EQ(paren.type(), QelSchEltAssoc);
    ASSERT_EQ(angle.type(), QelSchEltAssoc);
    // Both spellings must give the same result, including order and lookup without regard to case.
    for (const QelSchemaElt& a : {paren, angle}) {
        ASSERT_EQ(a.elements(), 2);
        EXPECT_EQ(a.nth(1).key().string(), "a");
        EXPECT_EQ(a.getAssocValue(str("A")).number(), 1);
        EXPECT_EQ(a.getAssocValue(str("b")).number(), 2);
    }
    // Angle brackets with nothing between them, or only white space, are a valid empty
    // association.
    EXPECT_EQ(parsed("<<>>").type(), QelSchEltAssoc);
    EXPECT_EQ(parsed("<< \n >>").elements(), 0);
    QelSchemaElt list = parsed("(1 two \"three\" <04> [x y ] )");
    ASSERT_EQ(list.type(), QelSchEltList);
    ASSERT_EQ(list.elements(), 5);
    EXPECT_EQ(list.nth(1).type(), QelSchEltInteger);
    EXPECT_EQ(list.nth(5).type(), QelSchEltBracket);
    EXPECT_EQ(list.nth(5).elements(), 2);
    EXPECT_EQ(parsed("[]").type(), QelSchEltBracket);
    // "( )" is no empty list: the ')' is skipped as a stray character.
    QelSchemaElt e;
    EXPECT_EQ(codeOf(parseText("( )", e)), kSchErrTextEnd);
    // The first closing parenthesis is skipped, 7 becomes the only element and the last one closes
    // the list.
    QelSchemaElt wrapped = parsed("( ) 7 )");
    EXPECT_EQ(wrapped.type(), QelSchEltList);
    EXPECT_EQ(wrapped.nth(1).number(), 7);
}

TEST(QelSchemaEltParseTest, ErrorsCarryTheirNumbersAndLeaveTheCursorAtTheValue) {
    struct Case {
        const char* text;
        int32_t code;
    } cases[] = {
        {"5", kSchErrTextEnd},
        {"(1 2", kSchErrTextEnd},
        {"-", kSchErrTextEnd},
        {"-x", kSchErrSign},
        {"\"open", kSchErrQuote},
        {"<0G>", kSchErrBytesLiteral},
        {"<0A0", kSchErrBytesLiteral},
        {"<0A", kSchErrBytesLiteral},
        {"<< a 1 >>", kSchErrAssocEntry},
        {"<< a = >>", kSchErrAssocEntry},
        {"(a = 1 >", kSchErrAngleInParen},
        {"<< a = 1 )", kSchErrParenInAngle},
        {"<< a = 1 > x", kSchErrSingleAngle},
        {"<< a = 1 A = 2 >>", kSchErrDuplicateKey},
        {"99999999999 ", kSchErrNumberToken},
        {"2147483648 ", kSchErrNumberToken},
        {"-2147483649 ", kSchErrNumberToken},
    };
    for (const auto& c : cases) {
        // Three blanks in front put the value at position 3. The cursor must end there, neither at
        // 0 nor at the point of failure.
        std::string text = std::string("   ") + c.text;
        // The old value shows that a failed parse leaves the caller's element alone.
        QelSchemaElt e = str("old");
        int32_t pos = 0;
        VekMsg* r = parseText(text, e, &pos);
        EXPECT_EQ(codeOf(r), c.code) << c.text;
        EXPECT_EQ(pos, 3) << c.text;
        EXPECT_EQ(e.string(), "old") << c.text;
        // These two errors are left out because they carry no excerpt; the duplicate key error
        // names the key instead.
        if (c.code != kSchErrTextEnd && c.code != kSchErrDuplicateKey) {
            EXPECT_NE(argOf(r).find(" ***? "), std::string::npos) << c.text;
            EXPECT_LE(argOf(r).size(), 45u) << c.text;
        }
    }
    QelSchemaElt e;
    VekMsg* r = parseText("<< a = 1 A = 2 >>", e);
    EXPECT_EQ(argOf(r), "A");
    // The association reports a bad entry and keeps the sign error behind it, reachable through
    // previous().
    r = parseText("<< k = -x >>", e);
    EXPECT_EQ(codeOf(r), kSchErrAssocEntry);
    EXPECT_EQ(codeOf(r->previous()), kSchErrSign) << "the value's error is the cause";
}

TEST(QelSchemaEltParseTest, ExcerptOfALongValue) {
    // The value is one bracket and 98 hex digits, long enough that the excerpt has to be
    // shortened.
    std::string value = "<";
    for (int i = 0; i < 49; ++i) value += "0A";
    std::string text = value + "Z then more text here";
    QelSchemaElt e;
    VekMsg* r = parseText(text, e);
    EXPECT_EQ(codeOf(r), kSchErrBytesLiteral);
    // The excerpt holds the first 10 characters of the value, the last 10 before the failure and
    // 10 after it. With the separators that is 10 + 5 + 10 + 6 + 10 + 4 = 45, the limit checked in
    // the test above.
    EXPECT_EQ(argOf(r), "<0A0A0A0A0 ... 0A0A0A0A0A ***? Z then mor ...");
    EXPECT_EQ(argOf(r).size(), 45u);

    r = parseText("-x", e);
    // A short value is shown whole, and nothing follows the mark because the text ends there.
    EXPECT_EQ(argOf(r), "-x ***? ");

    // An error close to the start of its value shows the 20 characters
    // before the failing point, from the text around the value.
    int32_t pos = 0;
    r = parseText("(aaaa bbbb cccc dddd -x) tail", e, &pos);
    EXPECT_EQ(codeOf(r), kSchErrSign);
    // 23 characters come before the failing point, so the first three are cut off and 20 remain.
    EXPECT_EQ(argOf(r), "aa bbbb cccc dddd -x ***? ) tail");
    EXPECT_EQ(pos, 0) << "the cursor goes back to the outermost value";
}

TEST(QelSchemaEltParseTest, OverlongNumberTokensAndDeepNestingFailCleanly) {
    QelSchemaElt e;
    EXPECT_EQ(codeOf(parseText(std::string(79, '1') + " ", e)), kSchErrNumberToken) << "79 digits, not 32-bit";
    // The number would be only -1, yet the token is refused for its length. The 72 digits below
    // are accepted, so leading zeros are fine up to a limit.
    EXPECT_EQ(codeOf(parseText("-" + std::string(200000, '0') + "1 ", e)), kSchErrNumberToken);
    ASSERT_EQ(parseText(std::string(70, '0') + "12 ", e), nullptr);
    EXPECT_EQ(e.number(), 12);

    // A million open brackets must end in a depth error and not use up the stack.
    std::string deep(1000000, '(');
    VekMsg* r = parseText(deep, e);
    EXPECT_EQ(codeOf(r), kSchErrTextDepth);
    std::string nested;
    // Every level here is an association entry, so an error deep inside passes through many
    // entries on its way out.
    for (int i = 0; i < 100000; ++i) nested += "<<a=";
    r = parseText(nested, e);
    ASSERT_EQ(codeOf(r), kSchErrAssocEntry);
    EXPECT_EQ(codeOf(r->previous()), kSchErrTextDepth);
    EXPECT_EQ(r->previous()->previous(), nullptr) << "wrapped once, not once per level";

    // Text nests up to half the walks' limit, so that a parsed value, pairs
    // included, can always be printed and stored.
    const int most = kQelSchemaMaxDepth / 2;
    std::string ok = std::string(most, '(') + "1 " + std::string(most, ')');
    ASSERT_EQ(parseText(ok, e), nullptr);
    EXPECT_EQ(e.type(), QelSchEltList);
    std::string assocs;
    // Each round opens one association and one pair, the most costly nesting per level of text.
    for (int i = 0; i < most; ++i) assocs += "<<k=";
    assocs += "1 ";
    for (int i = 0; i < most; ++i) assocs += ">>";
    ASSERT_EQ(parseText(assocs, e), nullptr);
    VekString printed;
    EXPECT_EQ(e.printOn(printed, 0, 0), nullptr);
    // stored() gives this marker text if the value cannot be written.
    EXPECT_NE(stored(e), "<store failed>");
    EXPECT_FALSE(e.deepCopy().isNil());
    // One more bracket around a text at the limit is refused, which fixes the boundary exactly.
    EXPECT_EQ(codeOf(parseText("(" + ok + ")", e)), kSchErrTextDepth);
}

TEST(QelSchemaEltParseTest, ParseWholeRefusesTrailingText) {
    QelSchemaElt e;
    int32_t pos = 0;
    // The value is read first and the rest checked afterwards, so e already holds 5 when the error
    // is returned.
    VekMsg* r = parseText("5 x", e, &pos, QelSchemaElt::ParseWhole);
    EXPECT_EQ(codeOf(r), kSchErrTrailingText);
    EXPECT_EQ(argOf(r), "x");
    EXPECT_EQ(e.number(), 5) << "the value stays";
    EXPECT_EQ(pos, 3);
    pos = 0;
    // White space after the value is no trailing text; it is taken in and the cursor ends at 5,
    // the end of the text.
    EXPECT_EQ(parseText("5 \n\t ", e, &pos, QelSchemaElt::ParseWhole), nullptr);
    EXPECT_EQ(pos, 5);

    QelTextBuffer b;
    ASSERT_EQ(b.put("(1 2\n) rest"), nullptr);
    // The put left the cursor at the end, and readFrom starts at the cursor, so it is set back
    // first.
    b.atPos(0);
    ASSERT_EQ(e.readFrom(b), nullptr);
    EXPECT_EQ(e.elements(), 2);
    // The cursor stops right after the closing parenthesis, so a further read could go on from
    // there.
    EXPECT_EQ(b.atPos(), 6);
}

TEST(QelSchemaEltParseTest, ForeignLettersAreAtomCharactersOnlyWhenFlagged) {
    QelSchemaElt e;
    int32_t pos = 0;
    // Without the flag the byte 0xE9 ends the atom after ab, just as a blank would.
    ASSERT_EQ(parseText("ab\xE9z ", e, &pos), nullptr);
    EXPECT_EQ(e.string(), "ab");
    // The parser looks at this table while it reads, so the same text now gives one atom of four
    // characters.
    _lcforeign[0xE9] = 1;
    pos = 0;
    ASSERT_EQ(parseText("ab\xE9z ", e, &pos), nullptr);
    _lcforeign[0xE9] = 0;
    EXPECT_EQ(e.string(), "ab\xE9z");
}

TEST(QelSchemaEltTextTest, PrintThenParseRoundTrips) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    QelSchemaElt inner = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(inner.insert(num(-3)), nullptr);
    ASSERT_EQ(inner.insert(str("with \"quotes\" and \\")), nullptr);
    // The size is given because the last byte is NUL; it must come back as part of the bytes.
    ASSERT_EQ(inner.insert(QelSchemaElt::Bytes("\x0A\xFF\x00", 3)), nullptr);
    QelSchemaElt bracket = QelSchemaElt::Create(QelSchEltBracket);
    // The inner values are edge cases: an empty string and an empty association in a bracket, and
    // further down empty bytes under an integer key.
    ASSERT_EQ(bracket.insert(str("")), nullptr);
    ASSERT_EQ(bracket.insert(QelSchemaElt::Create(QelSchEltAssoc)), nullptr);
    ASSERT_EQ(inner.insert(bracket), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("list"), inner), nullptr);
    ASSERT_EQ(assoc.putAssoc(num(12), QelSchemaElt::Bytes("", 0)), nullptr);
    QelSchemaElt sub = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(sub.putAssoc(str("deep"), str("value")), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("sub"), sub), nullptr);

    // No part of the value has properties or flags, so no mode adds braces and each printed text
    // can be read back in full.
    for (int mode : {0, 1, 2}) {
        std::string text = assoc.printOnText(mode);
        QelSchemaElt back;
        ASSERT_EQ(parseText(text, back), nullptr) << text;
        // The texts are compared because two containers are equal only if they are the same
        // object.
        EXPECT_EQ(back.printOnText(mode), text);
    }
}

}  // namespace
