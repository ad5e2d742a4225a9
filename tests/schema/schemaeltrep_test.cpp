// The representation base and the atom kinds: conversions, numbers, order,
// hash, byte copies, properties and flags.
#include <gtest/gtest.h>

#include <cstring>

#include "qel/qelbuffer.h"
#include "schema/schemaeltcontainers.h"
#include "qel/textbuffer.h"
#include "schema/schema_test_util.h"

namespace {

QelSchemaElt str(const char* s) { return QelSchemaElt(s); }
QelSchemaElt num(int32_t v) { return QelSchemaElt(v); }
// The size is passed along, so NUL bytes inside the string are kept.
QelSchemaElt bin(const std::string& s) { return QelSchemaElt::Bytes(s.data(), s.size()); }

TEST(QelSchemaEltAtomTest, NumericValueOfTextsAcceptsOnlyAnOptionalMinusAndDigits) {
    // For a refused text, value is what the call leaves in the caller's variable, which is 0. An
    // empty text and a lone minus are accepted as 0.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"", true, 0},           {"-", true, 0},         {"-12", true, -12},
        {"0042", true, 42},      {"+5", false, 0},       {" 5", false, 0},
        {"12a", false, 0},       {"5 ", false, 0},       {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        // Outside 32 bits a text is not a number (it would wrap).
        {"2147483648", false, 0}, {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // The odd starting value shows that the call writes its result even on failure: 777 must
        // turn into 0.
        int32_t v = 777;
        EXPECT_EQ(str(c.text).numericValue(v), c.ok ? 1 : 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
        // Bytes follow the same rules as strings, so every case runs through both kinds.
        EXPECT_EQ(bin(c.text).numericValue(v), c.ok ? 1 : 0) << c.text;
    }
    int32_t v = 1;
    // The size of bytes counts the NUL, which is no digit, so the text 1 followed by NUL is
    // refused.
    EXPECT_EQ(bin(std::string("1\0", 2)).numericValue(v), 0);
}

TEST(QelSchemaEltAtomTest, KindQueriesFollowTheConversions) {
    // is() asks whether the value can be read as that kind, not which kind it has. The string 12
    // therefore counts as an integer, a string and bytes at once.
    EXPECT_TRUE(str("12").is(QelSchEltInteger));
    EXPECT_TRUE(str("12").is(QelSchEltString));
    EXPECT_TRUE(str("12").is(QelSchEltBytes));
    EXPECT_FALSE(str("x").is(QelSchEltInteger));
    EXPECT_TRUE(num(12).is(QelSchEltInteger));
    EXPECT_TRUE(num(12).is(QelSchEltString));
    // An integer converts to a string but not straight to bytes, although a string does convert to
    // bytes.
    EXPECT_FALSE(num(12).is(QelSchEltBytes));
    EXPECT_FALSE(num(12).is(QelSchEltList));
    // A conversion that is not possible gives a null pointer, in agreement with the answers of
    // is().
    EXPECT_EQ(num(12).rep()->asA(QelSchEltBytes), nullptr);
    EXPECT_EQ(str("x").rep()->asA(QelSchEltInteger), nullptr);
}

TEST(QelSchemaEltAtomTest, ConversionsCarryFlagsAndShareProperties) {
    QelSchemaElt s = str("42");
    ASSERT_EQ(s.putProp(str("p"), num(1)), nullptr);
    ASSERT_EQ(s.setFlags(kQelSchEltPersistentBit), nullptr);
    // The value's own kind is in the list too, so asking for a string from a string must keep
    // flags and properties as well.
    for (QelSchemaEltType t : {QelSchEltInteger, QelSchEltString, QelSchEltBytes}) {
        QelSchemaElt c(s.rep()->asA(t));
        ASSERT_TRUE(c) << t;
        EXPECT_EQ(c.type(), t);
        EXPECT_EQ(c.flags(), kQelSchEltPersistentBit);
        // The pointers are equal: the converted value refers to the same property list and does
        // not get a copy.
        EXPECT_EQ(c.rep()->props(), s.rep()->props());
        EXPECT_EQ(c.string(), "42");
    }
    QelSchemaElt d = s.deepCopy();
    EXPECT_NE(d.rep(), s.rep());
    EXPECT_EQ(d.rep()->props(), s.rep()->props()) << "an atom's deep copy shares its properties";
}

TEST(QelSchemaEltAtomTest, SizesAndEmptiness) {
    EXPECT_EQ(num(0).size(), 4);
    // For an integer, empty means the value 0, although its size is still 4.
    EXPECT_TRUE(num(0).isEmpty());
    EXPECT_FALSE(num(-1).isEmpty());
    EXPECT_EQ(str("abc").size(), 3);
    EXPECT_TRUE(str("").isEmpty());
    // The size comes from the stored length, so the NUL in the middle counts.
    EXPECT_EQ(bin(std::string("a\0b", 3)).size(), 3);
    EXPECT_EQ(num(5).elements(), 0);
    EXPECT_TRUE(num(5).isAtom());
}

TEST(QelSchemaEltAtomTest, StringsCompareWithoutCaseAndIntegersNeverEqualStrings) {
    EXPECT_EQ(str("key").compareTo(str("KEY")), 0);
    EXPECT_TRUE(str("key") == str("Key"));
    // A text that is the start of a longer one sorts before it.
    EXPECT_LT(str("ab").compareTo(str("abc")), 0);
    EXPECT_LT(str("abc").compareTo(str("ABD")), 0);
    EXPECT_GT(str("b").compareTo(str("A")), 0);
    // Lowered bytes compare as signed 8-bit values: high bytes sort first.
    EXPECT_LT(str("\xE9").compareTo(str("a")), 0);
    EXPECT_NE(num(1).compareTo(str("1")), 0);
    // Both directions are tried because each kind brings its own comparison, and neither may call
    // the other equal.
    EXPECT_NE(str("1").compareTo(num(1)), 0);
    EXPECT_EQ(num(-5).compareTo(num(-5)), 0);
    // Subtracting the two numbers would wrap: INT32_MIN - INT32_MAX comes to 1 in 32 bits and
    // gives the wrong sign.
    EXPECT_LT(num(INT32_MIN).compareTo(num(INT32_MAX)), 0);
    EXPECT_LT(bin("ab").compareTo(bin("abc")), 0);
    // Bytes compare as unsigned values, 255 against 1, unlike the signed order of strings.
    EXPECT_GT(bin("\xFF").compareTo(bin("\x01")), 0);
    EXPECT_NE(bin("a").compareTo(str("a")), 0);
    EXPECT_NE(bin("A").compareTo(bin("a")), 0) << "bytes compare by content";
    // Different kinds and containers order by identity: consistent both ways.
    QelSchemaElt l1 = QelSchemaElt::Create(QelSchEltList), l2 = QelSchemaElt::Create(QelSchEltList);
    EXPECT_NE(l1.compareTo(l2), 0);
    // Opposite signs both ways are what sorting needs; which list comes first is left open.
    EXPECT_EQ(l1.compareTo(l2), -l2.compareTo(l1));
    EXPECT_EQ(l1.compareTo(l1), 0);
}

TEST(QelSchemaEltAtomTest, HashAgreesWithEqualityAndIsNeverZeroForText) {
    // Keys that compare equal must hash alike, or a lookup in another case would miss its entry.
    EXPECT_EQ(str("key").rep()->hash(), str("KEY").rep()->hash());
    EXPECT_EQ(str("NameOfAField").rep()->hash(), str("nameofafield").rep()->hash());
    // An integer's hash is its own 32 bits, so a negative number gives a large unsigned one.
    EXPECT_EQ(num(-7).rep()->hash(), static_cast<uint32_t>(-7));
    // Up to three bytes no word takes part: the hash is the length.
    EXPECT_EQ(str("a").rep()->hash(), 1u);
    EXPECT_EQ(str("abc").rep()->hash(), 3u);
    EXPECT_EQ(bin("xy").rep()->hash(), 2u);
    EXPECT_EQ(str("").rep()->hash(), 0u);
    EXPECT_EQ(bin("").rep()->hash(), 0u);
    // One word: rol5(L) ^ (w | 0x20202020), w read in the machine's order.
    uint32_t w;
    // Copying the four bytes reads them in machine order, as the hash does, so the expected value
    // holds for either byte order.
    std::memcpy(&w, "ABCD", 4);
    // The rotation of the length 4 by five bits is a plain shift here, 4 << 5 = 128. The mask sets
    // bit 0x20 in each byte, which turns ABCD into abcd and makes the hash ignore case.
    EXPECT_EQ(str("ABCD").rep()->hash(), (4u << 5) ^ (w | 0x20202020u));
    // Bytes compare with case, so their word goes in without the mask.
    EXPECT_EQ(bin("ABCD").rep()->hash(), (4u << 5) ^ w);
    // A value whose mixing gives 0 answers 1: L = 4 and w | mask = 128.
    EXPECT_EQ(bin(std::string("\x80\0\0\0", 4)).rep()->hash(), 1u);
}

TEST(QelSchemaEltAtomTest, BytesValueIntoCallerMemory) {
    // n is the room on the way in and the length on the way out, without a closing NUL. If the
    // value does not fit, n is the full length made negative and the first bytes are still copied:
    // abc with room 2 copies ab and gives -3. A string or number gets its NUL only if there is
    // room; bytes get none.
    struct Case {
        QelSchemaElt v;
        int32_t room;
        int ok;
        int32_t n;
        std::string copied;  // bytes written, the NUL included when one is
    } cases[] = {
        {str("abc"), 10, 1, 3, std::string("abc\0", 4)},
        {str("abc"), 3, 1, 3, "abc"},
        {str("abc"), 2, 0, -3, "ab"},
        {num(-42), 8, 1, 3, std::string("-42\0", 4)},
        {bin(std::string("a\0b", 3)), 8, 1, 3, std::string("a\0b", 3)},
        {bin("abcd"), 3, 0, -4, "abc"},
        {QelSchemaElt::Create(QelSchEltList), 8, 0, 0, ""},
    };
    for (auto& c : cases) {
        char buf[16];
        // The filler makes stray writes visible. The largest room is 10, so the 16 bytes leave
        // space to look past the end.
        std::memset(buf, '#', sizeof buf);
        int32_t n = c.room;
        EXPECT_EQ(c.v.bytesValue(buf, n), c.ok) << c.copied;
        EXPECT_EQ(n, c.n) << c.copied;
        EXPECT_EQ(std::string(buf, c.copied.size()), c.copied);
        EXPECT_EQ(buf[c.copied.size()], '#') << "nothing beyond " << c.copied.size() << " bytes";
    }
}

TEST(QelSchemaEltAtomTest, TextValueAppendsForTextAndReplacesForBytes) {
    QelTextBuffer b;
    ASSERT_EQ(b.put("xyz"), nullptr);
    // The cursor now stands after x, so AB goes over yz and the cursor ends at 3.
    b.atPos(1);
    ASSERT_TRUE(str("AB").rep()->textValue(b));
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.length()), "xAB");
    EXPECT_EQ(b.atPos(), 3);
    // Bytes replace the whole content and set the cursor to 0, whatever was there before.
    ASSERT_TRUE(bin("01").rep()->textValue(b));
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.length()), "01");
    EXPECT_EQ(b.atPos(), 0);
    // The handle's form empties the buffer first.
    ASSERT_TRUE(num(17).textValue(b));
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.length()), "17");
    EXPECT_EQ(b.atPos(), 0);
    QelTextBuffer t = str("hello").text();
    EXPECT_EQ(std::string(static_cast<const char*>(t), t.length()), "hello");
}

TEST(QelSchemaEltAtomTest, BytesOfValuesAndValuesOfBuffers) {
    QelBuffer b = str("ab").bytes();
    // For strings and numbers the buffer includes the closing NUL, so ab takes 3 bytes. Bytes get
    // no NUL, and an empty string gives no data at all.
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.dataSize()), std::string("ab\0", 3));
    b = num(7).bytes();
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.dataSize()), std::string("7\0", 2));
    b = bin(std::string("\0\1", 2)).bytes();
    EXPECT_EQ(std::string(static_cast<const char*>(b), b.dataSize()), std::string("\0\1", 2));
    EXPECT_EQ(str("").bytes().dataSize(), 0u);

    QelTextBuffer t;
    // The length is given because a NUL stands in the middle; all 8 bytes must reach the value.
    ASSERT_EQ(t.put("hi\0there", 8), nullptr);
    QelSchemaElt fromText(t);
    EXPECT_EQ(fromText.type(), QelSchEltBytes);
    EXPECT_EQ(fromText.size(), 8);
    QelBuffer raw("xyz", 3);
    EXPECT_EQ(QelSchemaElt(raw).byteString(), "xyz");

    // An empty bytes value leaves the string it is given as it was.
    QelBuffer empty;
    VekString s = "kept";
    // The call reports success without assigning, so a caller has to clear the string beforehand
    // if it needs an empty result.
    EXPECT_TRUE(QelSchemaElt(empty).rep()->stringValue(s));
    EXPECT_EQ(s, "kept");
}

TEST(QelSchemaEltPropertiesTest, PutGetAndRemoveProperties) {
    QelSchemaElt v = num(1);
    ASSERT_EQ(v.putProp(str("Color"), str("red")), nullptr);
    EXPECT_EQ(v.getProp(str("COLOR")).string(), "red");
    ASSERT_EQ(v.putProp(str("color"), str("blue")), nullptr);
    // The second store under another spelling replaced the first, so there is still one property.
    EXPECT_EQ(v.rep()->props()->elements(), 1);
    EXPECT_EQ(v.getProp(str("Color")).string(), "blue");
    ASSERT_EQ(v.clearProp(str("color")), nullptr);
    EXPECT_EQ(v.rep()->props(), nullptr) << "the emptied list is dropped";
    // A property set without a value gets the number 1.
    ASSERT_EQ(v.setProp(str("flag")), nullptr);
    EXPECT_EQ(v.getProp(str("flag")).number(), 1);
    EXPECT_TRUE(v.getProp(QelSchemaElt()).isNil());
}

TEST(QelSchemaEltPropertiesTest, CopyPropsSharesOrCopiesAndAlwaysTakesTheFlags) {
    QelSchemaElt a = num(1), b = num(2);
    ASSERT_EQ(a.putProp(str("k"), str("v")), nullptr);
    ASSERT_EQ(a.setFlags(kQelSchEltPersistentBit), nullptr);
    // The handle's form shares the property list, while the rep's form called with 1 further down
    // makes a copy of it.
    ASSERT_EQ(b.copyProps(a), nullptr);
    EXPECT_EQ(b.rep()->props(), a.rep()->props());
    EXPECT_EQ(b.flags(), kQelSchEltPersistentBit);

    QelSchemaElt c = num(3);
    ASSERT_EQ(c.rep()->copyProps(a.rep(), 1), nullptr);
    ASSERT_NE(c.rep()->props(), nullptr);
    EXPECT_NE(c.rep()->props(), a.rep()->props());
    EXPECT_EQ(c.getProp(str("k")).string(), "v");

    QelSchemaElt bare = num(4), d = num(5);
    ASSERT_EQ(d.putProp(str("old"), num(1)), nullptr);
    ASSERT_EQ(bare.setFlags(kQelSchEltReplaceBit), nullptr);
    // The source has flags but no properties. The old list of d must go, because the result takes
    // the state of the source and is no mix of both.
    ASSERT_EQ(d.rep()->copyProps(bare.rep(), 1), nullptr);
    EXPECT_EQ(d.rep()->props(), nullptr);
    EXPECT_EQ(d.flags(), kQelSchEltReplaceBit);
}

TEST(QelSchemaEltAtomTest, ContainerOperationsOnAtomsAreRefusedOrEmpty) {
    // The raw pointer holds a reference of its own, since the temporary handle ends with this
    // statement. The removeReference at the end gives it back.
    QelSchemaEltRep* r = num(1).addRef();
    EXPECT_EQ(codeOf(r->insert(num(2).rep(), 0)), kSchErrNoSuchOperation);
    EXPECT_EQ(codeOf(r->removeNth(1)), kSchErrNoSuchOperation);
    // An atom refuses the operation whatever the argument, even null.
    EXPECT_EQ(codeOf(r->concat(nullptr)), kSchErrNoSuchOperation);
    EXPECT_EQ(codeOf(r->putAssoc(num(2).rep(), 0)), kSchErrNoSuchOperation);
    // Questions get an empty answer, null or 0, while attempts to change the atom get an error.
    EXPECT_EQ(r->nth(1), nullptr);
    EXPECT_EQ(r->iterator(), nullptr);
    EXPECT_EQ(r->position(r), 0);
    r->removeReference();
}

TEST(QelSchemaEltAtomTest, CreateMakesEmptyValuesOfEveryKind) {
    // These numbers cover every kind Create accepts, and the last loop tries the values on both
    // sides of the range.
    for (int k = 2; k <= 9; ++k) {
        QelSchemaElt e = QelSchemaElt::Create(static_cast<QelSchemaEltType>(k));
        ASSERT_TRUE(e) << k;
        EXPECT_EQ(e.type(), k);
        // A pair is left out because the test makes no claim about the elements of one without a
        // key.
        if (k != QelSchEltPair) {
            EXPECT_EQ(e.elements(), 0);
        }
    }
    for (int k : {0, 1, 10, -1}) EXPECT_TRUE(QelSchemaElt::Create(static_cast<QelSchemaEltType>(k)).isNil());
}

}  // namespace
