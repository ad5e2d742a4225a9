/*
 * Runs QelCharView over texts of one byte a character, two bytes a character, and one to four
 * bytes a character. The CharView fixture builds a language frame for each of the three widths,
 * and a test wraps a text buffer in a view made with the matching frame. Positions and results are
 * counted in characters, while bytes() shows the buffer below, which strip, replace, remove and
 * resize change in place. Searches begin at the view's position and move it, so the tests set the
 * position again between searches where the start matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "language/charview.h"
#include "language_support.h"

namespace {

using namespace langtest;

// The shipped UTF-8 frame seen, once built, with other character widths:
// two bytes a character (host-order units, C strings widened), or one to
// four (UTF-8 lead bytes start characters).
class WideFrame : public QelLanguageSystemFrame {
public:
    // The frame is not usable after construction alone; build() also has to run createFromDef()
    // and then set the flag below.
    explicit WideFrame(VekMsg*& err) : QelLanguageSystemFrame(err) {}
    unsigned short minBytesPerCharacter() const override { return built ? 2 : 1; }
    unsigned short maxBytesPerCharacter() const override { return built ? 2 : 1; }
    // False while createFromDef() runs, so the shipped one-byte definition is read as one byte a
    // character. build() sets it afterwards, and from then on the widths are those under test.
    bool built = false;
    // A negative n means the source ends at its zero byte. The return value counts bytes written,
    // so three source characters give 6; a failed put() gives -1.
    long fromCString(QelTextBuffer& out, const unsigned char* src, long n) const override {
        if (n < 0) n = static_cast<long>(std::strlen(reinterpret_cast<const char*>(src)));
        out.clear();
        for (long i = 0; i < n; ++i)
            if (out.put(static_cast<unsigned short>(src[i]))) return -1;
        // Goes back to the start, so that a reader of the buffer begins at the first character.
        out.atPos(0);
        return 2 * n;
    }
};

class Utf8Frame : public QelLanguageSystemFrame {
public:
    explicit Utf8Frame(VekMsg*& err) : QelLanguageSystemFrame(err) {}
    unsigned short minBytesPerCharacter() const override { return 1; }
    unsigned short maxBytesPerCharacter() const override { return built ? 4 : 1; }
    bool built = false;
    // Records the offset of each byte that is not a UTF-8 continuation byte (binary 10xxxxxx). For
    // "aé東x", with characters of 1, 2, 3 and 1 bytes, the offsets are 0, 1, 3 and 6. A failed
    // push() ends the scan and its message is returned.
    VekMsg* charOffsets(const unsigned char* s, long n, QelCharOffsets& t) const override {
        // Drops offsets from an earlier text, since the same table may be filled again.
        t.count = 0;
        for (long i = 0; i < n; ++i)
            if ((s[i] & 0xC0) != 0x80)
                if (VekMsg* m = t.push(static_cast<int32_t>(i))) return m;
        return nullptr;
    }
};

// Returns a frame holding one reference, which TearDown() gives back. The flag must be set last,
// because createFromDef() has to see the one-byte widths.
template <class F>
F* build() {
    VekMsg* err = nullptr;
    F* f = new F(err);
    f->addReference();
    QelSchemaElt def = readDefinitionFile(std::string(QEL_TEST_LIBDIR) + "/utf8/general/langsys.def");
    EXPECT_EQ(f->createFromDef(shippedPath("utf8"), def), nullptr);
    f->built = true;
    return f;
}

// Makes text for the two-byte frame by turning each byte into one unit. That suits ASCII only: a
// UTF-8 character of several bytes would become several units.
QelTextBuffer wide(const std::string& s) {
    QelTextBuffer b;
    for (unsigned char c : s) (void)b.put(static_cast<unsigned short>(c));
    b.atPos(0);
    return b;
}

// Takes the length from the buffer, so the zero bytes inside two-byte text are kept in the
// comparison.
std::string bytes(const QelTextBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<std::size_t>(b.length()));
}

class CharView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        one_ = shippedFrame("utf8");
        two_ = build<WideFrame>();
        var_ = build<Utf8Frame>();
    }
    // SetUp() can stop at its first assertion, before any frame is made, so the pointers may still
    // be null here.
    void TearDown() override {
        for (QelLanguageSystem* f : {static_cast<QelLanguageSystem*>(one_), static_cast<QelLanguageSystem*>(two_),
                                     static_cast<QelLanguageSystem*>(var_)})
            if (f) f->removeReference();
    }
    QelLanguageSystemFrame* one_ = nullptr;
    WideFrame* two_ = nullptr;
    Utf8Frame* var_ = nullptr;
};

TEST_F(CharView, AddressingsAndCharacters) {
    VekMsg* m = nullptr;
    QelTextBuffer a = textOf("abc");
    QelCharView v1(m, one_, &a);
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(v1.width(), 1);
    EXPECT_EQ(v1.length(), 3);
    QelTextBuffer out;
    ASSERT_EQ(v1.getCharacters(0, out, 1), nullptr);
    EXPECT_EQ(bytes(out), "a");

    QelTextBuffer w = wide("abcd");
    QelCharView v2(m, two_, &w);
    EXPECT_EQ(v2.width(), 2);
    EXPECT_EQ(v2.length(), 4);
    // With a fixed width the offset is a product: character 3 at two bytes each starts at byte 6.
    EXPECT_EQ(v2.byteOffset(3), 6);
    QelTextBuffer out2;
    ASSERT_EQ(v2.getCharacters(1, out2, 2), nullptr);
    EXPECT_EQ(out2.length(), 4);

    QelTextBuffer u = textOf("aé東x");
    QelCharView v3(m, var_, &u);
    ASSERT_EQ(m, nullptr);
    // Width 0 marks a text whose characters differ in size. Offsets then have to be looked up and
    // can't be multiplied.
    EXPECT_EQ(v3.width(), 0);
    EXPECT_EQ(v3.length(), 4);
    EXPECT_EQ(v3.byteOffset(2), 3);
    // Byte 4 lies inside the character that fills bytes 3 to 5. The index is rounded up to the
    // next character, 3.
    EXPECT_EQ(v3.charIndex(4), 3);
    long off = 0, n = 0;
    v3.charBytes(2, off, n);
    EXPECT_EQ(off, 3);
    EXPECT_EQ(n, 3);
    QelTextBuffer out3;
    ASSERT_EQ(v3.getCharacters(1, out3, 2), nullptr);
    EXPECT_EQ(bytes(out3), "é東");
    QelTextBuffer again = textOf("東");
    QelCharView other(m, var_, &again);
    EXPECT_EQ(v3.sameChar(2, other, 0), 1);
    // One character is compared, starting at index 2 here and at 0 in the other view.
    EXPECT_EQ(v3.isEqual(1, 2, other, 0), 1);
    EXPECT_EQ(v3.isEqual(2, 2, other, 0), 0);  // other has one character only
}

TEST_F(CharView, Searches) {
    VekMsg* m = nullptr;
    QelTextBuffer w = wide("abcb");
    QelCharView v2(m, two_, &w);
    QelTextBuffer a2 = wide("a");
    // A hit moves the position to the match, here 0, so the next search starts from there.
    EXPECT_EQ(v2.find(m, a2), 0);
    EXPECT_EQ(v2.position(), 0);
    QelTextBuffer cb = wide("cb");
    EXPECT_EQ(v2.find(m, cb), 2);
    QelTextBuffer b2 = wide("b");
    // Starting at 2 passes over the "b" at 1, so the one at 3 is found.
    v2.position(2);
    EXPECT_EQ(v2.findChar(m, b2), 3);

    QelTextBuffer t = textOf("hello");
    QelCharView v1(m, one_, &t);
    QelTextBuffer z = textOf("z");
    // A failed findChar() moves the position to the end, while a failed findFirstOf() below leaves
    // it where it was.
    EXPECT_EQ(v1.findChar(m, z), -1);
    EXPECT_EQ(v1.position(), 5);  // at the length
    v1.position(1);
    QelTextBuffer set = textOf("xyz");
    EXPECT_EQ(v1.findFirstOf(m, set), -1);
    EXPECT_EQ(v1.position(), 1);  // unchanged
    QelTextBuffer lo = textOf("lo");
    // From position 1 the "e" is not in the set; the first "l", at 2, is.
    EXPECT_EQ(v1.findFirstOf(m, lo), 2);
    QelTextBuffer he = textOf("hel");
    v1.position(0);
    EXPECT_EQ(v1.findFirstNotOf(m, he), 4);
    QelTextBuffer empty;
    v1.position(1);
    // Nothing belongs to an empty set, so the character at the start position already qualifies.
    EXPECT_EQ(v1.findFirstNotOf(m, empty), 1);

    QelTextBuffer u = textOf("aé東é");
    QelCharView v3(m, var_, &u);
    QelTextBuffer e = textOf("é");
    v3.position(2);
    // The result is the character index 3, though the match begins at byte 6.
    EXPECT_EQ(v3.findChar(m, e), 3);
    v3.position(0);
    EXPECT_EQ(v3.find(m, e), 1);
    QelTextBuffer han = textOf("東");
    v3.position(0);
    EXPECT_EQ(v3.findFirstOf(m, han), 2);
}

TEST_F(CharView, StripReplaceAndResize) {
    VekMsg* m = nullptr;
    struct Case { std::string text; int mode; std::string left; };
    // Mode 1 strips leading blanks, 2 trailing ones and 3 both. A text of blanks alone becomes
    // empty.
    const Case wideCases[] = {{"ab  ", 2, "ab"}, {"   ", 2, ""}, {"  ab ", 1, "ab "}, {" ab ", 3, "ab"},
                              {"ab  ", 5, "ab  "}};
    for (const Case& c : wideCases) {
        QelTextBuffer w = wide(c.text);
        QelCharView v(m, two_, &w);
        ASSERT_EQ(v.strip(c.mode, nullptr), nullptr);
        EXPECT_EQ(bytes(w), bytes(wide(c.left))) << c.text << " mode " << c.mode;
    }
    // Mode 5 differs by width: here it strips trailing blanks, while the two-byte view above
    // leaves the text as it was.
    const Case oneCases[] = {{"ab  ", 2, "ab"}, {"  ab", 1, "ab"}, {"ab  ", 5, "ab"}, {" a ", 3, "a"}};
    for (const Case& c : oneCases) {
        QelTextBuffer t = textOf(c.text);
        QelCharView v(m, one_, &t);
        ASSERT_EQ(v.strip(c.mode, nullptr), nullptr);
        EXPECT_EQ(bytes(t), c.left) << c.text << " mode " << c.mode;
    }
    QelTextBuffer u = textOf(" é東 ");
    QelCharView v3(m, var_, &u);
    ASSERT_EQ(v3.strip(3, nullptr), nullptr);
    EXPECT_EQ(bytes(u), "é東");
    // The view must count its characters anew after the text changed: four before the strip, two
    // after.
    EXPECT_EQ(v3.length(), 2);

    QelTextBuffer r = textOf("aé東x");
    QelCharView vr(m, var_, &r);
    QelTextBuffer with = textOf("BC");
    // Two characters from index 1 are replaced. They fill five bytes and the new text two, so the
    // bytes behind them move.
    ASSERT_EQ(vr.replace(with, 1, 2), nullptr);
    EXPECT_EQ(bytes(r), "aBCx");
    EXPECT_EQ(vr.length(), 4);
    ASSERT_EQ(vr.remove(0, 1), nullptr);
    EXPECT_EQ(bytes(r), "BCx");

    QelTextBuffer t = textOf("abcdef");
    QelCharView v1(m, one_, &t);
    // The position lies beyond the new length, so resize() has to pull it back from 5 to 3.
    v1.position(5);
    ASSERT_EQ(v1.resize(3), nullptr);
    EXPECT_EQ(bytes(t), "abc");
    EXPECT_EQ(v1.position(), 3);
}

TEST_F(CharView, DigitsKeysAndConversions) {
    VekMsg* m = nullptr;
    struct Case { const char* text; int skip; int result; long first; };
    // With skip set, first is the index of the first digit after the leading zeros, but the last
    // digit is never skipped: "000" gives 2. A text with another character, or an empty one, is no
    // digit string and gives -1.
    const Case cases[] = {{"0042", 1, 1, 2}, {"000", 1, 1, 2}, {"4a", 1, 0, -1}, {"0042", 0, 1, 0}, {"", 1, 0, -1}};
    for (const Case& c : cases) {
        QelTextBuffer t = textOf(c.text);
        QelCharView v(m, one_, &t);
        // 99 is no expected result, so a call that leaves first unset would show.
        long first = 99;
        EXPECT_EQ(v.isDigitString(m, c.skip, first), c.result) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
        QelTextBuffer w = wide(c.text);
        QelCharView v2(m, two_, &w);
        EXPECT_EQ(v2.isDigitString(m, c.skip, first), c.result) << c.text;
        QelTextBuffer u = textOf(c.text);
        QelCharView v3(m, var_, &u);
        EXPECT_EQ(v3.isDigitString(m, c.skip, first), c.result) << c.text;
        EXPECT_EQ(first, c.first) << c.text;
    }
    QelTextBuffer t = textOf("xyz");
    QelCharView v(m, one_, &t);
    QelBuffer key(16);
    ASSERT_EQ(v.toSortable(key, 1, 0, -1, -1), nullptr);
    EXPECT_EQ(std::string(key, key.dataSize()), "y");
    // Views without a text are allowed and compare as equal.
    QelCharView none1(m, one_, nullptr), none2(m, one_, nullptr);
    EXPECT_EQ(none1.compare(m, 1, 0, none2, 0), 0);
    QelTextBuffer t2 = textOf("xya");
    QelCharView w2(m, one_, &t2);
    EXPECT_GT(v.compare(m, 1, 2, w2, 2), 0);  // "z" after "a"
    // The third characters differ, but only two are compared, so the result is 0.
    EXPECT_EQ(v.compare(m, 2, 0, w2, 0), 0);
    VekString s;
    ASSERT_EQ(v.toCString(s, 1, -1), nullptr);
    EXPECT_EQ(s, "yz");
    QelTextBuffer upper = textOf("AbC");
    QelCharView vu(m, one_, &upper);
    QelTextBuffer canon;
    // The lower-case form goes to a buffer of its own; the source text must stay unchanged.
    ASSERT_EQ(vu.canonize(canon), nullptr);
    EXPECT_EQ(bytes(canon), "abc");
    EXPECT_EQ(bytes(upper), "AbC");
    long value = 0;
    QelTextBuffer num = textOf("123");
    QelCharView vn(m, one_, &num);
    EXPECT_EQ(vn.isNumber(value), 1);
    EXPECT_EQ(value, 123);
}

}  // namespace
