#include <gtest/gtest.h>

#include <vector>

#include "language/component.h"
#include "qel/schemasys.h"
#include "support/installation.h"

namespace {

class Identity : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useInstalledSettings()); }
};

// A language object of fixed widths for the identity rules.
class Piece : public QelLangSysRTTI {
public:
    // Only three fields of the specification are filled; vendor and version stay empty, so the
    // tests can see the defaults that are reported for them.
    Piece(const char* protocol, const char* sub, unsigned short lo, unsigned short hi,
          const char* name = "piece")
        : lo_(lo), hi_(hi) {
        spec_.protocol = protocol;
        spec_.subProtocol = sub;
        spec_.name = name;
    }
    // Forwarding to the base version puts the shared rule under test; testCompatibility below does
    // the same.
    void* asProtocol(const VekString& p, const VekString& s) override { return baseAsProtocol(p, s); }
    const char* className() const override { return "Piece"; }
    VekMsg* locale(VekString&, VekString&, VekString&) const override { return nullptr; }
    unsigned short minBytesPerCharacter() const override { return lo_; }
    unsigned short maxBytesPerCharacter() const override { return hi_; }
    VekMsg* testCompatibility(QelLangSysRTTI& o) const override { return baseTestCompatibility(o); }
    VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    VekMsg* forkInitialize() override { return nullptr; }

private:
    unsigned short lo_, hi_;
};

// Answers no protocol at all.
class Stranger : public Piece {
public:
    Stranger() : Piece("x", "y", 1, 1, "stranger") {}
    void* asProtocol(const VekString&, const VekString&) override { return nullptr; }
};

class Factory : public QelComponent {
public:
    explicit Factory(const QelComponentSpec& s) : QelComponent(s) {}
    // The tests only compare factories, so no instance is needed.
    QelLangSysRTTI* makeInstance(VekMsg*&) const override { return nullptr; }
};

QelComponentSpec spec(const char* protocol, const char* sub, const char* name = "") {
    QelComponentSpec s;
    s.protocol = protocol;
    s.subProtocol = sub;
    s.name = name;
    return s;
}

TEST_F(Identity, StoredSpecificationIsSevenLengthPrefixedStrings) {
    QelComponentSpec empty;
    // Seven empty strings take only their four-byte lengths: 7 * 4 = 28.
    EXPECT_EQ(empty.storageSize(), 28);
    unsigned char bytes[64] = {};
    QelInteropBuffer b(bytes, sizeof bytes);
    ASSERT_EQ(empty.storeOn(b), nullptr);
    EXPECT_EQ(b.pos(), 28);
    for (int i = 0; i < 28; ++i) EXPECT_EQ(bytes[i], 0) << i;

    QelComponentSpec s = spec("ab", "c", "n");
    s.majorVersion = "1";
    // The five extra bytes are the characters of "n", "ab", "c" and "1".
    ASSERT_EQ(s.storageSize(), 28 + 5);
    QelInteropBuffer w(bytes, sizeof bytes);
    ASSERT_EQ(s.storeOn(w), nullptr);
    // The order is fixed by the format and differs from the argument order of spec(): the name
    // comes first, then two empty strings, the protocol, the subprotocol, the major version and a
    // last empty string. Lengths have their high byte first.
    const unsigned char expect[] = {0, 0, 0, 1, 'n', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'a', 'b',
                                    0, 0, 0, 1, 'c', 0, 0, 0, 1, '1', 0, 0, 0, 0};
    ASSERT_EQ(w.pos(), static_cast<int32_t>(sizeof expect));
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof expect),
              std::vector<unsigned char>(expect, expect + sizeof expect));

    QelComponentSpec back;
    QelInteropBuffer r(bytes, w.pos());
    ASSERT_EQ(back.restoreFrom(r), nullptr);
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(back.protocol, "ab");
    EXPECT_EQ(back.subProtocol, "c");
    EXPECT_EQ(back.majorVersion, "1");
    // Cut short: the buffer's flag tells.
    QelInteropBuffer shortRead(bytes, w.pos() - 1);
    // restoreFrom returns no error even though the last length word lacks a byte, so a caller has
    // to ask isOk() afterwards.
    ASSERT_EQ(back.restoreFrom(shortRead), nullptr);
    EXPECT_FALSE(shortRead.isOk());
}

TEST_F(Identity, AsProtocolIgnoresCaseAndAnswersTheIdentityProtocol) {
    Piece p("WordScanner", "Std8Bit", 1, 1);
    EXPECT_EQ(p.asProtocol("wordscanner", "STD8BIT"), &p);
    // An empty subprotocol is no wildcard here, unlike in the comparison of components below.
    EXPECT_EQ(p.asProtocol("wordscanner", ""), nullptr);
    EXPECT_EQ(p.asProtocol("collator", "std8bit"), nullptr);
    // An object answers the identity protocol whatever its own protocol is.
    VekString id = VekResultString(kQelIdentityProtocol);
    EXPECT_EQ(p.asProtocol(id, id), &p);
    EXPECT_EQ(p.vendorName(), VekResultString(kQelDefaultVendor));
    EXPECT_EQ(p.majorVersion(), "0");
}

TEST_F(Identity, CompatibilityOnCharacterWidths) {
    struct Case { unsigned short alo, ahi, blo, bhi; bool ok; };
    // Minimum and maximum are compared separately, and 0 agrees with the other side's width. So
    // {0, 2} fits {1, 2}: the 0 accepts 1 and the maxima are equal. {1, 1} against {1, 3} fails on
    // the maximum alone.
    const Case cases[] = {
        {1, 1, 1, 1, true}, {1, 1, 0, 0, true}, {0, 2, 1, 2, true},
        {1, 1, 2, 2, false}, {1, 1, 1, 3, false},
    };
    for (const Case& c : cases) {
        Piece a("p", "s", c.alo, c.ahi, "a"), b("p", "s", c.blo, c.bhi, "b");
        VekMsg* m = a.testCompatibility(b);
        if (c.ok) {
            EXPECT_EQ(m, nullptr) << c.alo << c.ahi << c.blo << c.bhi;
        } else {
            ASSERT_NE(m, nullptr);
            EXPECT_EQ(m->errorCode(), 0x54064);
            // The message names both objects, in the order of the call.
            EXPECT_NE(m->text().find("a and b"), std::string::npos) << m->text();
        }
    }
    Stranger s;
    Piece a("p", "s", 1, 1);
    // The widths are equal here, so the different error code comes from the stranger answering no
    // protocol.
    VekMsg* m = a.testCompatibility(s);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x54065);
}

TEST_F(Identity, ComponentEqualityAndMatching) {
    // The empty name in f is what lets it equal a specification with any name.
    Factory f(spec("Canonizer", "std8bit", ""));
    // Equality: empty fields agree with anything, except the protocol.
    EXPECT_TRUE(f == spec("canonizer", "STD8BIT", "any name"));
    EXPECT_TRUE(f == spec("canonizer", "", ""));
    EXPECT_FALSE(f == spec("", "std8bit", ""));
    EXPECT_FALSE(f == spec("canonizer", "other", ""));
    Factory a(spec("A", "", "x"));
    // The protocol has to agree even when every other field on the other side is empty.
    EXPECT_FALSE(a == spec("", "", ""));
    // Matching: protocol and subprotocol only.
    EXPECT_TRUE(f.matches(spec("canonizer", "", "other name")));
    // The names "x" and "y" differ, but matching does not look at them. The empty subprotocol of a
    // accepts "whatever".
    EXPECT_TRUE(a.matches(spec("a", "whatever", "y")));
    EXPECT_FALSE(f.matches(spec("canonizer", "onetomany", "")));
    EXPECT_FALSE(f.matches(spec("collator", "std8bit", "")));
    Factory g(spec("canonizer", "std8bit", "n"));
    EXPECT_TRUE(f == g);
    EXPECT_TRUE(f.matches(g));
}

TEST_F(Identity, SpecificationFromSchemaTextAndDefinitionEntries) {
    VekString text = "(" + schemaKey(kQelSpecKeyProtocol) + " = stemmer " +
                     schemaKey(kQelSpecKeySubProtocol) + " = porter " +
                     schemaKey(kQelSpecKeyMajor) + " = 1)";
    QelTextBuffer t(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<long>(text.size()), QelTextBuffer::kOwnedMaxsize);
    QelComponentSpec s;
    // The old name is set so that the check below can tell a cleared field from one that was left
    // alone.
    s.name = "old";
    ASSERT_EQ(readComponentSpec(s, t), nullptr);
    EXPECT_EQ(s.protocol, "stemmer");
    EXPECT_EQ(s.subProtocol, "porter");
    EXPECT_EQ(s.majorVersion, "1");
    EXPECT_EQ(s.name, "");  // missing keys give empty strings

    QelSchemaElt entry;
    VekString def = "(stemmer = (porter \"a.txt\" 3))";
    int32_t pos = 0;
    ASSERT_EQ(entry.readFrom(def.c_str(), static_cast<int32_t>(def.size()), pos), nullptr);
    // The parsed text is a list around the entry, so its first element is the entry itself. The
    // key is the protocol, the first value the subprotocol, and the remaining two values are the
    // component's options.
    entry = entry.nth(1);
    EXPECT_EQ(QelLangSysRTTI::extractProtocol(entry), "stemmer");
    EXPECT_EQ(QelLangSysRTTI::extractSubProtocol(entry), "porter");
    QelSchemaElt options = QelLangSysRTTI::extractComponentSpecific(entry);
    EXPECT_EQ(options.elements(), 2);
    EXPECT_EQ(options.nth(1).string(), "a.txt");
}

}  // namespace
