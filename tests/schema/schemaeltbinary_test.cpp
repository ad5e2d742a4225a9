// The binary form: golden bytes, round trips of every kind, truncations,
// corrupt tags and counts, and the nesting limit.
#include <gtest/gtest.h>

#include <string>

#include "schema/schemaeltcontainers.h"
#include "schema/schema_test_util.h"

namespace {

// Compares the binary form with bytes assembled by hand and checks that reading reverses writing.
// A value is stored as a tag word, its contents, a properties part (0, or tag 9 with a count and
// pairs) and a flags word; nil is a lone word 1. Words are big-endian and text is not padded. The
// Words builder supplies expected and corrupt input independently of the writer, while stored()
// and restored() run the real code.
QelSchemaElt str(const char* s) { return QelSchemaElt(s); }
QelSchemaElt num(int32_t v) { return QelSchemaElt(v); }

TEST(QelSchemaEltBinaryTest, GoldenBytes) {
    QelSchemaElt five = num(5);
    ASSERT_EQ(five.setFlags(8), nullptr);
    // Read word by word: tag 2, the value 5, no properties, flags 8.
    EXPECT_EQ(hexOf(stored(five)), "00000002" "00000005" "00000000" "00000008");

    // The pair's tag is followed by two complete integers of 16 bytes, each with its own
    // properties and flags words, and then by the pair's own two.
    EXPECT_EQ(hexOf(stored(QelSchemaElt(num(1), num(2)))),
              "00000007" "00000002000000010000000000000000" "00000002000000020000000000000000"
              "00000000" "00000000");

    QelSchemaElt a = str("a");
    ASSERT_EQ(a.putProp(str("b"), num(1)), nullptr);
    // The size adds up as 9 bytes for the string's tag, count and text, 8 for the property list's
    // tag and count, 4 + 17 + 16 + 8 for the pair, and 4 for the closing flags: 66. str() refers
    // into the temporary builder, so the result must be copied, as it is here.
    std::string golden = Words()
                             .w(3).w(1).raw("a")
                             .w(9).w(1)
                             .w(7).w(3).w(1).raw("b").w(0).w(0).w(2).w(1).w(0).w(0).w(0).w(0)
                             .w(0)
                             .str();
    EXPECT_EQ(golden.size(), 66u);
    EXPECT_EQ(hexOf(stored(a)), hexOf(golden));
    EXPECT_EQ(a.storageSize(), 66u);

    EXPECT_EQ(hexOf(stored(QelSchemaElt::Create(QelSchEltList))), "00000005" "00000000" "00000000" "00000000");
    EXPECT_EQ(hexOf(stored(str("abc"))), "00000003" "00000003" "616263" "00000000" "00000000");
    EXPECT_EQ(hexOf(stored(QelSchemaElt())), "00000001");
    EXPECT_EQ(QelSchemaElt().storageSize(), 4u);
}

// The stored form of each kind, word by word, with the size it announces.
TEST(QelSchemaEltBinaryTest, GoldenBytesOfEveryKind) {
    // Both helpers append a complete atom, including its zero properties and flags words. Zeros
    // chained after a call therefore belong to the enclosing container.
    auto intElt = [](Words& w, uint32_t v) -> Words& { return w.w(2).w(v).w(0).w(0); };
    auto strElt = [](Words& w, const std::string& t) -> Words& {
        return w.w(3).w(static_cast<uint32_t>(t.size())).raw(t).w(0).w(0);
    };

    // The length is passed because the data begins with a zero byte, which would end a plain C
    // string.
    QelSchemaElt bytes = QelSchemaElt::Bytes("\0\xFF\x41", 3);
    ASSERT_EQ(bytes.setFlags(kQelSchEltReplaceBit), nullptr);
    Words wb;
    wb.w(4).w(3).raw(std::string("\0\xFF\x41", 3)).w(0).w(4);

    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(list.insert(num(1)), nullptr);
    ASSERT_EQ(list.insert(str("a")), nullptr);
    Words wl;
    wl.w(5).w(2);
    intElt(wl, 1);
    strElt(wl, "a").w(0).w(0);

    QelSchemaElt bracket = QelSchemaElt::Create(QelSchEltBracket);
    ASSERT_EQ(bracket.insert(str("x")), nullptr);
    ASSERT_EQ(bracket.insert(num(-1)), nullptr);
    Words wk;
    wk.w(6).w(2);
    strElt(wk, "x");
    // -1 is stored as its two's complement word; the two zeros that follow close the bracket
    // collection.
    intElt(wk, 0xFFFFFFFF).w(0).w(0);

    // Entries in insertion order; the read-only pair keeps its flag word.
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(assoc.putAssoc(str("k"), num(1)), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("j"), QelSchemaElt::Bytes("", 0), kQelSchEltReadOnlyBit), nullptr);
    Words wa;
    wa.w(8).w(2).w(7);
    strElt(wa, "k");
    intElt(wa, 1).w(0).w(0).w(7);
    // After the key come the empty byte value (4, 0, 0, 0), the pair's properties and flags (0, 1)
    // and the association's own (0, 0). The flag given to putAssoc thus lands on the pair, not on
    // the value.
    strElt(wa, "j").w(4).w(0).w(0).w(0).w(0).w(1).w(0).w(0);

    // A pair with two properties: a property list of two pairs, in order,
    // with neither properties part nor flags of its own.
    QelSchemaElt pair(num(1), num(2));
    ASSERT_EQ(pair.putProp(str("p"), num(7)), nullptr);
    ASSERT_EQ(pair.putProp(str("q"), str("")), nullptr);
    ASSERT_EQ(pair.setFlags(kQelSchEltPersistentBit), nullptr);
    Words wp;
    wp.w(7);
    intElt(wp, 1);
    // After the second integer, 9 and 2 open the property list with its count, and 7 is already
    // the tag of the first property pair.
    intElt(wp, 2).w(9).w(2).w(7);
    strElt(wp, "p");
    intElt(wp, 7).w(0).w(0).w(7);
    strElt(wp, "q");
    // The two zeros end the second property pair. The property list has no trailer, so the 8
    // directly after them is the outer pair's flags word.
    strElt(wp, "").w(0).w(0).w(8);

    struct Case {
        const char* what;
        QelSchemaElt value;
        std::string golden;
    } cases[] = {
        {"bytes with flags 4", bytes, wb.str()},
        {"list of an integer and a string", list, wl.str()},
        {"bracket collection", bracket, wk.str()},
        {"empty bracket collection", QelSchemaElt::Create(QelSchEltBracket), Words().w(6).w(0).w(0).w(0).str()},
        {"association", assoc, wa.str()},
        {"empty association", QelSchemaElt::Create(QelSchEltAssoc), Words().w(8).w(0).w(0).w(0).str()},
        {"pair with properties", pair, wp.str()},
        {"negative integer", num(-2), Words().w(2).w(0xFFFFFFFE).w(0).w(0).str()},
        {"empty string", str(""), Words().w(3).w(0).w(0).w(0).str()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hexOf(stored(c.value)), hexOf(c.golden)) << c.what;
        EXPECT_EQ(c.value.storageSize(), c.golden.size()) << c.what;
        QelSchemaElt back;
        // Reading starts from the hand-made bytes, not from the writer's output, so a mistake
        // shared by reader and writer would still show.
        ASSERT_EQ(restored(c.golden, back), nullptr) << c.what;
        EXPECT_EQ(hexOf(stored(back)), hexOf(c.golden)) << c.what;
    }
}

// A value of every kind, nested, with properties and flags here and there.
QelSchemaElt sampleOfEveryKind() {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    // The smallest 32-bit integer is written as a difference because 2147483648 on its own does
    // not fit an int.
    EXPECT_EQ(assoc.putAssoc(str("Int"), num(-2147483647 - 1)), nullptr);
    EXPECT_EQ(assoc.putAssoc(str("bytes"), QelSchemaElt::Bytes("\0\xFF\x7F", 3), kQelSchEltPersistentBit), nullptr);
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
    QelSchemaElt bracket = QelSchemaElt::Create(QelSchEltBracket);
    EXPECT_EQ(bracket.insert(str(""), 0), nullptr);
    EXPECT_EQ(bracket.insert(QelSchemaElt(str("k"), num(0)), 0), nullptr);
    EXPECT_EQ(list.insert(bracket, 0), nullptr);
    EXPECT_EQ(list.insert(str("quote\" and \\"), 0), nullptr);
    EXPECT_EQ(list.putProp(str("P"), QelSchemaElt::Create(QelSchEltAssoc)), nullptr);
    // The flags come after the inserts and the property: once the list is immutable, those calls
    // would be refused.
    EXPECT_EQ(list.setFlags(kQelSchEltReplaceBit | kQelSchEltImmutableBit), nullptr);
    EXPECT_EQ(assoc.putAssoc(num(7), list), nullptr);
    return assoc;
}

TEST(QelSchemaEltBinaryTest, EveryKindRoundTrips) {
    QelSchemaElt original = sampleOfEveryKind();
    std::string bytes = stored(original);
    QelSchemaElt back;
    ASSERT_EQ(restored(bytes, back), nullptr);
    EXPECT_EQ(hexOf(stored(back)), hexOf(bytes));
    EXPECT_EQ(back.printOnText(2), original.printOnText(2));
    // The extra 1 is the read-only bit that came with the immutable one, so the flags are 4 + 2 +
    // 1 = 7.
    EXPECT_EQ(back.getAssocValue(num(7)).flags(), kQelSchEltReplaceBit | kQelSchEltImmutableBit | 1);
    // The key was stored as "bytes"; the restored association still ignores case when looking it
    // up.
    EXPECT_EQ(back.getAssocValue(str("BYTES")).byteString(), std::string("\0\xFF\x7F", 3));
    EXPECT_EQ(back.getAssoc(str("bytes")).flags(), kQelSchEltPersistentBit);
}

TEST(QelSchemaEltBinaryTest, NilAndExhaustedBuffersReadAsNil) {
    // Tag 0, tag 1, an empty buffer and one too short for a tag word all count as nil, not as
    // errors, and replace the 3 held before.
    for (const std::string& in : {Words().w(0).str(), Words().w(1).str(), std::string(), std::string("\0\0", 2)}) {
        QelSchemaElt e = num(3);
        EXPECT_EQ(restored(in, e), nullptr) << hexOf(in);
        EXPECT_TRUE(e.isNil()) << hexOf(in);
    }
}

TEST(QelSchemaEltBinaryTest, EveryTruncatedPrefixIsRefusedAndKeepsTheOldValue) {
    std::string bytes = stored(sampleOfEveryKind());
    // The prefixes start at 4 bytes because anything shorter reads as nil and would succeed.
    for (std::size_t n = 4; n < bytes.size(); ++n) {
        QelSchemaElt e = str("old");
        VekMsg* r = restored(bytes.substr(0, n), e);
        ASSERT_NE(r, nullptr) << "prefix " << n;
        int32_t c = codeOf(r);
        // Which error appears depends on the field the cut falls in, so the check accepts the
        // range of reading errors.
        EXPECT_TRUE(c >= kSchErrBadTag && c <= kSchErrAssocCount) << "prefix " << n << ": " << c;
        // A caller can keep using its handle after a failed read, since the target changes only on
        // success.
        EXPECT_EQ(e.string(), "old");
    }
}

TEST(QelSchemaEltBinaryTest, CorruptInputGivesTheReadingErrors) {
    // Where an argument is expected, it is the tag of the value being read: an integer with 7 in
    // its properties word reports 2, and a string that ends before its flags reports 3. Tag 9 is
    // legal only in the properties place, so it is refused both at the top level and as an
    // element.
    struct Case {
        const char* what;
        std::string bytes;
        int32_t code;
        const char* arg;
    } cases[] = {
        {"top-level tag 9", Words().w(9).w(0).str(), kSchErrBadTag, ""},
        {"tag 10", Words().w(10).str(), kSchErrBadTag, ""},
        {"negative tag", Words().w(0xFFFFFFFF).str(), kSchErrBadTag, ""},
        {"property tag 7", Words().w(2).w(5).w(7).w(0).str(), kSchErrBadPropsTag, "2"},
        {"flags missing", Words().w(3).w(0).w(0).str(), kSchErrPropsMissing, "3"},
        {"integer missing", Words().w(2).str(), kSchErrIntMissing, ""},
        {"bytes count -1", Words().w(4).w(0xFFFFFFFF).w(0).w(0).str(), kSchErrBytesMissing, ""},
        {"bytes count past the end", Words().w(4).w(0x7FFFFFFF).w(0).w(0).str(), kSchErrBytesMissing, ""},
        {"string count past the end", Words().w(3).w(0x7FFFFFF0).w(0).w(0).str(), kSchErrStringMissing, ""},
        {"list element tag 1", Words().w(5).w(1).w(1).w(0).w(0).w(0).w(0).str(), kSchErrListElement, ""},
        {"list count past the end", Words().w(5).w(0x40000000).w(0).w(0).str(), kSchErrListElement, ""},
        {"bracket count -1", Words().w(6).w(0xFFFFFFFF).w(0).w(0).str(), kSchErrBracketElement, ""},
        {"list element tag 9", Words().w(5).w(1).w(9).w(0).w(0).w(0).w(0).str(), kSchErrBadTag, ""},
        {"pair without value", Words().w(7).w(2).w(1).w(0).w(0).w(1).w(0).w(0).str(), kSchErrPairElement, ""},
        {"association entry not a pair",
         Words().w(8).w(1).w(2).w(1).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).w(0).str(), kSchErrListElement,
         ""},
        {"association count past the end", Words().w(8).w(0x01000000).w(0).w(0).str(), kSchErrAssocCount, ""},
    };
    for (const auto& c : cases) {
        QelSchemaElt e;
        VekMsg* r = restored(c.bytes, e);
        EXPECT_EQ(codeOf(r), c.code) << c.what;
        EXPECT_EQ(argOf(r), c.arg) << c.what;
        // The handle started as nil and must still be nil: no partly read value may escape.
        EXPECT_TRUE(e.isNil()) << c.what;
    }
}

TEST(QelSchemaEltBinaryTest, KeysThatDifferOnlyInCaseAreRefused) {
    // The lambda returns the string by value, which matters because the builder it comes from dies
    // with the statement.
    auto pair = [](const char* k, int32_t v) {
        return Words().w(7).w(3).w(1).raw(k).w(0).w(0).w(2).w(static_cast<uint32_t>(v)).w(0).w(0).w(0).w(0).str();
    };
    std::string bytes = Words().w(8).w(2).str() + pair("K", 1) + pair("k", 2) + Words().w(0).w(0).str();
    QelSchemaElt e;
    VekMsg* r = restored(bytes, e);
    EXPECT_EQ(codeOf(r), kSchErrDuplicateKey);
    // The argument names the later key, the one that collided, in its stored spelling.
    EXPECT_EQ(argOf(r), "k");
    // The same layout with distinct keys is accepted, so the refusal above comes from the keys and
    // not from the bytes around them.
    std::string ok = Words().w(8).w(2).str() + pair("K", 1) + pair("j", 2) + Words().w(0).w(0).str();
    ASSERT_EQ(restored(ok, e), nullptr);
    EXPECT_EQ(e.getAssocValue(str("J")).number(), 2);
}

TEST(QelSchemaEltBinaryTest, AnEmptyPropertyListIsDropped) {
    // An integer 4 whose property list has a count of 0, followed by flags 8. The reader has to
    // consume the list's two words, or it would take one of them for the flags.
    std::string bytes = Words().w(2).w(4).w(9).w(0).w(8).str();
    QelSchemaElt e;
    ASSERT_EQ(restored(bytes, e), nullptr);
    EXPECT_EQ(e.number(), 4);
    EXPECT_EQ(e.rep()->props(), nullptr);
    EXPECT_EQ(e.flags(), 8);
}

TEST(QelSchemaEltBinaryTest, NestingDeeperThanTheLimitIsRefusedWithoutRecursingOn) {
    // A million nested one-element lists: each level is 8 bytes of header.
    const int depth = 1000000;
    std::string bytes;
    // Each level costs 16 bytes, 8 in front and 8 behind, and the spare 32 cover the innermost
    // integer's 16.
    bytes.reserve(static_cast<std::size_t>(depth) * 16 + 32);
    for (int i = 0; i < depth; ++i) bytes += Words().w(5).w(1).str();
    bytes += Words().w(2).w(0).w(0).w(0).str();
    // The closing words make the input complete, so depth is the only reason left to refuse it.
    for (int i = 0; i < depth; ++i) bytes += Words().w(0).w(0).str();
    QelSchemaElt e;
    // The reader reports excessive depth as a bad list element, whereas the writer below has a
    // separate code for it.
    EXPECT_EQ(codeOf(restored(bytes, e)), kSchErrListElement);
    EXPECT_TRUE(e.isNil());

    // Nesting up to the limit reads back.
    QelSchemaElt v = num(1);
    // This wraps the integer in exactly kQelSchemaMaxDepth lists, the deepest nesting that both
    // directions accept.
    for (int i = 0; i < kQelSchemaMaxDepth; ++i) {
        QelSchemaElt l = QelSchemaElt::Create(QelSchEltList);
        ASSERT_EQ(l.insert(v, 0), nullptr);
        v = l;
    }
    std::string ok = stored(v);
    ASSERT_NE(ok, "<store failed>");
    QelSchemaElt back;
    ASSERT_EQ(restored(ok, back), nullptr);
    // One level more is refused by the writer as by the reader.
    QelSchemaElt deeper = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(deeper.insert(v, 0), nullptr);
    // The buffer is larger than the announced size, so lack of room cannot be what stops the
    // writer.
    std::string room(deeper.storageSize() + 64, '\0');
    QelInteropBuffer b(room.data(), static_cast<int64_t>(room.size()));
    EXPECT_EQ(codeOf(deeper.storeTo(b)), kSchErrTooDeep);
}

TEST(QelSchemaEltBinaryTest, WriterRefusesAPairWithoutValue) {
    // A pair with a nil value can exist in memory but has no stored form. The writer gives the
    // same error as the reader does for such a pair.
    QelSchemaElt keyOnly(str("k"), QelSchemaElt());
    char room[64];
    QelInteropBuffer b(room, sizeof room);
    EXPECT_EQ(codeOf(keyOnly.storeTo(b)), kSchErrPairElement);
}

TEST(QelSchemaEltBinaryTest, OverflowIsSeenInTheBuffersOkFlag) {
    char room[10];
    // The string needs 4 + 4 + 6 + 8 = 22 bytes and gets 10. storeTo still returns null, so a
    // caller must also ask isOk(), as stored() does.
    QelInteropBuffer b(room, sizeof room);
    EXPECT_EQ(str("abcdef").storeTo(b), nullptr);
    EXPECT_FALSE(b.isOk());
}

}  // namespace
