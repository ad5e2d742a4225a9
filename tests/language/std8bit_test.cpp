/*
 * Checks the word scanner, canonizer, collator and paragraph scanner for single-byte text, and the
 * two byte tables QelByteMap and QelBufferMapper. Rule files are written to a scratch directory;
 * entry() makes a definition that names such a file, and path() lets createFromDef find it there.
 * The fixture's frame is the owner passed to createFromDef and restoreFrom. Stored forms are
 * measured from the size of the component spec, which comes first in them, and failures are
 * followed through their chain of messages.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "language/bytemap.h"
#include "language/std8bit.h"
#include "language_support.h"
#include "support/scratch_dir.h"

namespace {

using namespace langtest;

class Std8 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        frame_ = shippedFrame("utf8");
        ASSERT_NE(frame_, nullptr);
    }
    // This runs even after SetUp has stopped at a failed assertion, when there may be no frame;
    // otherwise it gives back the reference that makeFrame took.
    void TearDown() override {
        if (frame_) frame_->removeReference();
    }
    const QelLanguageSystem& owner() const { return *frame_; }
    std::string write(const std::string& name, const std::string& text) {
        std::string full = dir_.path() + "/" + name;
        // The temporary stream is closed at the end of this statement, so the text is in the file
        // before a caller loads it. An existing file of that name is replaced.
        std::ofstream(full) << text;
        return full;
    }
    VekSearchPath path() const { return VekSearchPath(VekString(dir_.path())); }
    // Wraps the text as the value of a pair inside a list and takes the first element, the same
    // step as in readDefinitionFile; k is just a keyword to make the pair complete.
    QelSchemaElt entry(const std::string& text) { return parse("(k = " + text + ")").nth(1); }
    ScratchDir dir_;
    QelLanguageSystemFrame* frame_ = nullptr;
};

// Scans the text and joins the words found with "|", so that one string comparison checks their
// number, order and limits. The cursor returned is the position at which scanning left the text.
std::string words(QelWordScanStd8Bit& s, const std::string& text, int atEnd, long* cursor = nullptr) {
    QelTextBuffer t = textOf(text);
    QelWordOffsetList w;
    EXPECT_EQ(s.scanWords(t, w, atEnd), nullptr);
    if (cursor) *cursor = t.atPos();
    std::string out;
    for (long i = 0; i < w.length(); ++i) {
        long a = 0, b = 0;
        w.get(i, a, b);
        out += (out.empty() ? "" : "|") + text.substr(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a));
    }
    return out;
}

TEST_F(Std8, DefaultWordScanner) {
    VekMsg* err = nullptr;
    QelWordScanStd8Bit s(err);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(words(s, "na\xEFve caf\xE9", 1), "na\xEFve|caf\xE9");
    EXPECT_EQ(words(s, "a-b", 1), "a|b");
    // The no-break space 0xA0 counts as a word byte, so it joins x and y, while 0xA1 separates.
    EXPECT_EQ(words(s, "x\xA0y \xA1z", 1), "x\xA0y|z");
    long cursor = 0;
    // Without atEnd the last word might go on in text still to come, so "wor" is held back and the
    // cursor rests on its start, 6. With atEnd it is reported and the cursor moves to the end, 9.
    EXPECT_EQ(words(s, "hello wor", 0, &cursor), "hello");
    EXPECT_EQ(cursor, 6);
    EXPECT_EQ(words(s, "hello wor", 1, &cursor), "hello|wor");
    EXPECT_EQ(cursor, 9);
    EXPECT_EQ(words(s, "hi, ", 0, &cursor), "hi");
    EXPECT_EQ(cursor, 4);  // only separators remain
    VekString a, b, c;
    ASSERT_EQ(s.locale(a, b, c), nullptr);
    EXPECT_EQ(a + b + c, "");
    // The scanner stores 256 bytes after its component spec, one for each byte value.
    EXPECT_EQ(s.storageSize(), s.componentSpec().storageSize() + 256);
}

TEST_F(Std8, WordByteFiles) {
    write("w.txt", "# letters a and b\n97\n\"b\"\n0x30  # zero\n");
    write("bad.txt", "97\n256\n");
    write("two.txt", "97 98\n");
    VekMsg* err = nullptr;
    QelWordScanStd8Bit s(err);
    QelSchemaElt e = entry("(std8bit \"w.txt\")");
    ASSERT_EQ(s.createFromDef(owner(), path(), e), nullptr);
    // The file's set replaces the default one: c is no longer a word byte and splits the text,
    // while 0 is one through the rule 0x30.
    EXPECT_EQ(words(s, "abc0ba", 1), "ab|0ba");
    // outer and inner are the codes of the message and of its cause, with inner 0 where no cause
    // is checked. The value 256 stands in the second rule of its file, hence "Rule 2".
    struct Case { const char* def; long outer; long inner; const char* text; };
    const Case cases[] = {
        {"(std8bit \"bad.txt\")", 344115, 344112, "Rule 2"},
        {"(std8bit \"two.txt\")", 344115, 344114, "Rule 1"},
        {"(std8bit \"none.txt\")", 344107, 0, "none.txt"},
    };
    for (const Case& c : cases) {
        QelWordScanStd8Bit t(err);
        QelSchemaElt d = entry(c.def);
        VekMsg* m = t.createFromDef(owner(), path(), d);
        ASSERT_NE(m, nullptr) << c.def;
        EXPECT_EQ(m->errorCode(), c.outer);
        if (c.inner) {
            ASSERT_NE(m->previous(), nullptr);
            EXPECT_EQ(m->previous()->errorCode(), c.inner);
        }
        EXPECT_NE(m->text().find(c.text), std::string::npos) << m->text();
    }
}

TEST_F(Std8, CanonizerOptionsStoredFormAndVersionOneZero) {
    write("up.map", "65 97 # A\n\"B\" 0x62\n");
    VekMsg* err = nullptr;
    // Without an option the canonizer works as with precanonize. The option is recognized in
    // either case, as the capital form shows.
    struct Case { const char* def; int pre; };
    const Case cases[] = {
        {"(std8bit \"up.map\")", 1},
        {"(std8bit precanonize \"up.map\")", 1},
        {"(std8bit POSTCANONIZE \"up.map\")", 0},
    };
    for (const Case& c : cases) {
        QelCanonizer_Std8Bit k(err);
        QelSchemaElt e = entry(c.def);
        ASSERT_EQ(k.createFromDef(owner(), path(), e), nullptr) << c.def;
        EXPECT_EQ(k.isPreCanonize(), c.pre) << c.def;
        EXPECT_EQ(k.map()['A'], 'a');
        EXPECT_EQ(k.map()['B'], 'b');
        EXPECT_EQ(k.map()['C'], 'C');
    }
    // A definition that names no map file is refused.
    QelCanonizer_Std8Bit none(err);
    QelSchemaElt e = entry("(std8bit)");
    VekMsg* m = none.createFromDef(owner(), path(), e);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344111);

    // Stored: component spec, 256 map bytes, the flag.
    QelCanonizer_Std8Bit k(err);
    e = entry("(std8bit postcanonize \"up.map\")");
    ASSERT_EQ(k.createFromDef(owner(), path(), e), nullptr);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(k.storageSize()));
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(k.storeOn(out), nullptr);
    ASSERT_TRUE(out.isOk());
    std::size_t spec = static_cast<std::size_t>(k.componentSpec().storageSize());
    EXPECT_EQ(bytes[spec + 'A'], 'a');
    // The flag takes the last 4 bytes and is 0 for postcanonize.
    EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 4, bytes.end()),
              (std::vector<unsigned char>{0, 0, 0, 0}));
    QelCanonizer_Std8Bit back(err);
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(back.restoreFrom(owner(), path(), in), nullptr);
    EXPECT_EQ(back.isPreCanonize(), 0);
    EXPECT_EQ(in.pos(), static_cast<int32_t>(bytes.size()));

    // A 1.0 canonizer stored no flag: it restores with the flag 1 and
    // consumes exactly the component spec and 256 bytes.
    QelComponentSpec old = k.componentSpec();
    old.minorVersion = "0";
    // The 8 spare bytes of 0xEE stand where a newer form has its flag. If restoring read them, the
    // flag would not be 1 and the position would be too far on.
    std::vector<unsigned char> v(static_cast<std::size_t>(old.storageSize()) + 256 + 8, 0xEE);
    QelInteropBuffer w(v.data(), static_cast<int64_t>(v.size()));
    ASSERT_EQ(old.storeOn(w), nullptr);
    Put(w, k.map(), 256);
    QelCanonizer_Std8Bit oldBack(err);
    QelInteropBuffer r(v.data(), static_cast<int64_t>(v.size()));
    ASSERT_EQ(oldBack.restoreFrom(owner(), path(), r), nullptr);
    EXPECT_EQ(oldBack.isPreCanonize(), 1);
    EXPECT_EQ(r.pos(), old.storageSize() + 256);
    // Fewer than 256 map bytes.
    QelCanonizer_Std8Bit cut(err);
    // The same bytes are offered again, but the buffer ends after 100 of the 256 map bytes.
    QelInteropBuffer shortIn(v.data(), old.storageSize() + 100);
    m = cut.restoreFrom(owner(), path(), shortIn);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344110);
}

TEST_F(Std8, CollatorKeysAndParagraphBreaks) {
    VekMsg* err = nullptr;
    QelCollatorStd8Bit c(err);
    QelBuffer key(16);
    struct Case { long limit; const char* key; };
    // Only a positive limit shorter than the text cuts the key: 2 gives "ab", while 0, -1 and 5
    // give all of "abc". The key buffer is reused, so each call must also replace the former
    // contents.
    for (Case k : {Case{2, "ab"}, Case{0, "abc"}, Case{-1, "abc"}, Case{5, "abc"}}) {
        ASSERT_EQ(c.toSortable(textOf("abc"), key, k.limit, -1), nullptr);
        EXPECT_EQ(std::string(key, key.dataSize()), k.key) << k.limit;
    }
    QelTextBuffer out = textOf("old");
    ASSERT_EQ(c.fromSortable(QelBuffer("xy", 2), out), nullptr);
    EXPECT_EQ(std::string(out, static_cast<std::size_t>(out.length())), "xy");
    EXPECT_EQ(out.atPos(), 2);
    // ctx starts out non-null so that the check below shows that the call itself clears it.
    void* ctx = &key;
    EXPECT_EQ(c.keyCompareFunction(ctx), nullptr);
    EXPECT_EQ(ctx, nullptr);

    // resume is the offset just after the last newline that has other text behind it, or -1;
    // pending is 1 when the text ends in a newline. In "a\n\n\n\nb\n\nc" the run of four newlines
    // counts as one break and the pair as another, and resume is 8, the offset of c. A carriage
    // return between newlines prevents a break, so "a\r\n\r\nb" has none.
    struct P { const char* text; long start, end, breaks, resume; int pending; };
    const P cases[] = {
        {"a\n\nb", 0, 4, 1, 3, 0}, {"a\n", 0, 2, 0, -1, 1}, {"", 0, 0, 0, -1, 0},
        {"a\n\n\n\nb\n\nc", 0, 9, 2, 8, 0}, {"a\r\n\r\nb", 0, 6, 0, 5, 0}, {"x\n\n", 0, 3, 1, -1, 1},
    };
    for (const P& p : cases) {
        QelTextBuffer t = textOf(p.text);
        long resume = -1;
        // No case expects -1 here, so a match shows that the call has set pending.
        int pending = -1;
        EXPECT_EQ(QelParagraphScanner8::paragraphBreaks(t, p.start, p.end, resume, pending), p.breaks)
            << p.text;
        EXPECT_EQ(resume, p.resume) << p.text;
        EXPECT_EQ(pending, p.pending) << p.text;
    }
}

TEST_F(Std8, ByteMapRules) {
    // Each rule maps its first byte to its second, in mixed notations: O102 is octal for 66, the
    // letter B, and 34 is the double quote.
    std::string ok = write("m.map", "0x41 0x61\nO102 98\n\"C\" \"c\"\n# comment only\n\"'\" 34\n68 100");
    VekMsg* err = nullptr;
    QelByteMap map(err);
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(map.load(ok), nullptr);
    EXPECT_EQ(map.map()['A'], 'a');
    EXPECT_EQ(map.map()['B'], 'b');
    EXPECT_EQ(map.map()['C'], 'c');
    EXPECT_EQ(map.map()['\''], '"');
    EXPECT_EQ(map.map()['D'], 'd');  // the last rule, without a newline
    EXPECT_EQ(map.map()['E'], 'E');
    struct Case { const char* text; long inner; };
    // The inner codes tell a third value, a missing second value and a value outside 0 to 255
    // apart; the outer code is the same for all.
    const Case cases[] = {{"65 97\n66 98 99\n", 0x54032}, {"65\n", 0x54031}, {"300 1\n", 0x54030},
                          {"65 -1\n", 0x54030}};
    for (const Case& c : cases) {
        QelByteMap m2(err);
        VekMsg* m = m2.load(write("bad.map", c.text));
        ASSERT_NE(m, nullptr) << c.text;
        EXPECT_EQ(m->errorCode(), 0x54033) << c.text;
        ASSERT_NE(m->previous(), nullptr);
        EXPECT_EQ(m->previous()->errorCode(), c.inner) << c.text;
    }
    QelByteMap missing(err);
    EXPECT_NE(missing.load(dir_.path() + "/absent.map"), nullptr);
    // Ownership of the table passes to the caller, who must free it with delete[]; the map has no
    // table afterwards.
    unsigned char* table = map.releaseMap();
    EXPECT_EQ(map.map(), nullptr);
    delete[] table;
}

TEST_F(Std8, BufferMapperDecompilesAndReloads) {
    // Writes the mapper's table to out.map and returns the file's text. fclose comes before the
    // reading because output may still sit in the stream's buffer. The file stays, and the reload
    // below depends on it.
    auto decompiled = [&](const QelBufferMapper& m) {
        std::string name = dir_.path() + "/out.map";
        FILE* f = std::fopen(name.c_str(), "w");
        m.decompileTo(f);
        std::fclose(f);
        std::ifstream in(name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    QelBufferMapper fresh;
    EXPECT_EQ(decompiled(fresh), "-1\t-1\t# End of table.\n");
    QelBuffer table(256, 0);
    table.dataSize(256);
    for (int b = 0; b < 256; ++b) table[static_cast<unsigned long>(b)] = static_cast<unsigned char>(b);
    // Two entries now differ from the identity, and only these are written out. The target 1 is
    // not printable and shows as '?' in the comment.
    table[65] = 97;
    table[200] = 1;
    QelBufferMapper m;
    m.map(table);
    std::string text = decompiled(m);
    EXPECT_EQ(text, "65\t97\t# Mapped to VEK_S8: 'a'\n200\t1\t# Mapped to VEK_S8: '?'\n"
                    "-1\t-1\t# End of table.\n");
    QelBufferMapper back;
    QelDefinitionFile f(VekString(dir_.path() + "/out.map"));
    ASSERT_EQ(f.open(), nullptr);
    ASSERT_EQ(back.load(f), nullptr);
    (void)f.close();
    EXPECT_EQ(back.map(), m.map());

    char bytes[] = "ABA";
    // Translation happens in place and returns the number of bytes handled; a null pointer or a
    // length of 0 gives 0 and changes nothing.
    EXPECT_EQ(back.translate(bytes, 3), 3);
    EXPECT_STREQ(bytes, "aBa");
    EXPECT_EQ(back.translate(nullptr, 3), 0);
    EXPECT_EQ(back.translate(bytes, 0), 0);
    EXPECT_STREQ(bytes, "aBa");

    struct Case { const char* rule; long code; const char* what; };
    // Both columns have the range 0 to 255, and the message names the one at fault: 300 fails as
    // the code to map, 256 as its target. A lone 65 lacks the target altogether.
    const Case cases[] = {{"65\n", 0x5400D, "Decimal map-to value"},
                          {"300 1\n", 0x5400C, "character code"},
                          {"65 256\n", 0x5400C, "map-to code"}};
    for (const Case& c : cases) {
        write("r.map", c.rule);
        QelDefinitionFile rf(VekString(dir_.path() + "/r.map"));
        ASSERT_EQ(rf.open(), nullptr);
        QelBufferMapper bm;
        VekMsg* m2 = bm.load(rf);
        (void)rf.close();
        ASSERT_NE(m2, nullptr) << c.rule;
        EXPECT_EQ(m2->errorCode(), c.code);
        EXPECT_NE(m2->text().find(c.what), std::string::npos) << m2->text();
    }
}

}  // namespace
