// QelCNSMorphology: loading the image of a language from the search path,
// stemming and paradigms through it, its stored form, and the French C
// function.
#include "language/cnsmorphology.h"

#include <gtest/gtest.h>

#include <string>

#include "cnsimage.h"
#include "qel25m.h"
#include "library/libraryglobal.h"
#include "qel/vekerror.h"
#include "stemtext.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace {

class CnsMorphology : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useInstalledSettings()); }

    // A morphology loaded from french.cns in the scratch directory.
    void loadFrench(QelCNSMorphology& m) {
        // The name must be the one defaultFileName gives for "french", because the null third
        // argument below selects the default file.
        dir_.put("french.cns", frenchTestImage().build());
        ASSERT_EQ(m.createFromDef(VekSearchPath(VekString(dir_.path())), "french", nullptr), nullptr);
        ASSERT_TRUE(m.isLoaded());
    }
    // EXPECT is used because ASSERT macros return without a value and so compile only in void
    // functions.
    static std::string stem(const QelCNSMorphology& m, const std::string& word) {
        QelTextBuffer in = textOf(word);
        QelTextBuffer out;
        EXPECT_EQ(m.stem(in, out), nullptr);
        return stringOf(out);
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(CnsMorphology, KnownLanguagesAndDefaultNames) {
    QelCNSMorphology m;
    QelSchemaElt names = m.knownLanguages();
    ASSERT_EQ(names.elements(), 2);
    // Elements are numbered from 1.
    EXPECT_EQ(names.nth(1).string(), "french");
    EXPECT_EQ(names.nth(2).string(), "spanish");
    EXPECT_EQ(m.defaultFileName("french"), "french.cns");
    EXPECT_EQ(m.defaultFileName("spanish"), "spanish.cns");
    // An unknown language gives an empty name instead of an error.
    EXPECT_EQ(m.defaultFileName("german"), "");
    EXPECT_EQ(m.className(), "QelCNSMorphology");
}

TEST_F(CnsMorphology, LoadAndStem) {
    QelCNSMorphology m;
    loadFrench(m);
    EXPECT_EQ(m.languageId(), 4);
    // Two suffixes come off, from the outside in: "chanteurs" loses s, then "chanteur" loses eur.
    // The image allows this through follow(5, 2) and follow(5, 6), which let either s stand
    // outside eur.
    EXPECT_EQ(stem(m, "chanteurs"), "chant");
    // The input map gives 'C' and 'c' the same code and codes 1..26 come back as small letters, so
    // the case changes although no suffix is removed.
    EXPECT_EQ(stem(m, "CHAT"), "chat");
    // Refused words come back as they are.
    EXPECT_EQ(stem(m, std::string(121, 'a')), std::string(121, 'a'));
    // Byte 0xE9 has code 0 in the input map. The whole word is refused, so even its final s stays.
    EXPECT_EQ(stem(m, "caf\xe9s"), "caf\xe9s");
    // In place, and an empty word.
    QelTextBuffer w = textOf("chantes");
    EXPECT_EQ(m.stem(w, w), nullptr);
    EXPECT_EQ(stringOf(w), "chant");
    EXPECT_EQ(w.atPos(), 0);
    QelTextBuffer empty;
    // The output is filled beforehand to show that an empty word leaves it as it was; cognates, by
    // contrast, clears it.
    QelTextBuffer out = textOf("x");
    EXPECT_EQ(m.stem(empty, out), nullptr);
    EXPECT_EQ(stringOf(out), "x");
}

TEST_F(CnsMorphology, Cognates) {
    QelCNSMorphology m;
    loadFrench(m);
    QelTextBuffer in = textOf("chanteurs");
    QelTextBuffer out;
    long count = 0;
    ASSERT_EQ(m.cognates(in, out, count), nullptr);
    // The forms are chant plus e, e+s, eur, eur+e, eur+e+s and eur+s. Words in e join those in eur
    // because compatible(4, 2) links their groups; ment and er have no such link. Both s rules
    // give the same spelling, yet each form is counted once.
    EXPECT_EQ(count, 6);
    static const char kForms[] = "chante\0chantes\0chanteur\0chanteure\0chanteures\0chanteurs";
    // Each form ends in a zero byte. sizeof also counts the literal's own closing zero, which
    // serves as the terminator of the last form.
    EXPECT_EQ(stringOf(out), std::string(kForms, sizeof kForms));
    EXPECT_EQ(out.atPos(), 0);
    // No form: the word itself, counted once.
    QelTextBuffer casa = textOf("caf\xe9");
    ASSERT_EQ(m.cognates(casa, out, count), nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stringOf(out), std::string("caf\xe9\0", 5));
    QelTextBuffer empty;
    ASSERT_EQ(m.cognates(empty, out, count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(out.length(), 0);
}

TEST_F(CnsMorphology, LoadFailures) {
    QelCNSMorphology m;
    VekSearchPath path{VekString(dir_.path())};
    // An unknown language has its own error code, different from that of a known language whose
    // file is missing.
    VekMsg* r = m.createFromDef(path, "german", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 344231);
    EXPECT_NE(r->text().find("german"), std::string::npos);
    // Known in any case, but its file is on no directory of the path.
    r = m.createFromDef(path, "FRENCH", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 344107);
    EXPECT_NE(r->text().find("french.cns"), std::string::npos);
    // Known, but its file is on no directory of the path.
    r = m.createFromDef(path, "spanish", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 344107);
    EXPECT_NE(r->text().find("spanish.cns"), std::string::npos);
    EXPECT_NE(r->text().find(dir_.path()), std::string::npos);
    // A file the engine refuses.
    dir_.put("french.cns", std::string("\xFE\xFF\xFF\xFF\0\0\0\4", 8));
    // The builder writes the leading word as FF FF FF FE. Here those bytes stand in reverse and
    // nothing follows the language number 4.
    r = m.createFromDef(path, "french", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 262173);
    EXPECT_FALSE(m.isLoaded());
    // A named file is used instead of the default.
    dir_.put("test.cns", frenchTestImage().build());
    // french.cns still holds the refused bytes at this point, so success shows that test.cns was
    // read.
    ASSERT_EQ(m.createFromDef(path, "french", reinterpret_cast<const unsigned char*>("test.cns")), nullptr);
    EXPECT_TRUE(m.isLoaded());
    // A failure afterwards leaves the loaded image in place.
    r = m.createFromDef(path, "french", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(m.isLoaded());
    EXPECT_EQ(stem(m, "chanteurs"), "chant");
}

TEST_F(CnsMorphology, StemWithoutImageIsRefused) {
    QelCNSMorphology m;
    QelTextBuffer in = textOf("chats");
    QelTextBuffer out;
    VekMsg* r = m.stem(in, out);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 344270);
}

TEST_F(CnsMorphology, StoredFormNeedsNoFile) {
    std::string image = frenchTestImage().build();
    std::string stored;
    {
        QelCNSMorphology m;
        loadFrench(m);
        // The stored form is the image behind a four-byte length, the same layout that
        // CnsImageBuilder::block writes.
        ASSERT_EQ(m.storageSize(), static_cast<long>(image.size()) + 4);
        stored.assign(static_cast<size_t>(m.storageSize()), '\0');
        QelInteropBuffer out(stored.data(), static_cast<int64_t>(stored.size()));
        ASSERT_EQ(m.storeOn(out), nullptr);
        ASSERT_TRUE(out.isOk());
        ASSERT_EQ(out.pos(), static_cast<int32_t>(stored.size()));
    }
    std::string expected;
    CnsImageBuilder::block(expected, image);
    EXPECT_EQ(stored, expected);
    // With the file gone, the image used below can only come from the stored bytes.
    std::remove(dir_.file("french.cns").c_str());

    QelCNSMorphology back;
    QelInteropBuffer in(stored.data(), static_cast<int64_t>(stored.size()));
    ASSERT_EQ(back.restoreFrom(in), nullptr);
    EXPECT_EQ(stem(back, "chanteurs"), "chant");
    QelCNSMorphology copy(back);
    EXPECT_EQ(stem(copy, "chantes"), "chant");

    // Cut short, or with content the engine refuses.
    for (size_t n : {size_t{2}, size_t{4}, stored.size() - 1}) {
        // The three lengths end inside the length word, right after it with no image bytes, and
        // one byte before the end of the image.
        QelCNSMorphology cut;
        QelInteropBuffer short_(stored.data(), static_cast<int64_t>(n));
        VekMsg* r = cut.restoreFrom(short_);
        ASSERT_NE(r, nullptr) << n;
        EXPECT_EQ(r->errorCode(), 344260) << n;
        EXPECT_FALSE(cut.isLoaded());
    }
    std::string bad = stored;
    // Index 4 is the first image byte, just behind the length word. Changing it from 0xFF to 0
    // leaves the length right but spoils the image's leading word, and the error code is the same
    // as for a short buffer.
    bad[4] = 0;
    QelCNSMorphology refused;
    QelInteropBuffer badIn(bad.data(), static_cast<int64_t>(bad.size()));
    VekMsg* r = refused.restoreFrom(badIn);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 344260);
}

// French stemming through the C function uses the image of the library
// directory, and says clearly when there is none.
TEST_F(CnsMorphology, FrenchCFunction) {
    QelTextBuffer w = textOf("chanteurs");
    {
        // No library object has been set up in this test yet, so there is no directory to take the
        // image from. The word must survive the failure, since the function works in place and the
        // same buffer is stemmed again below.
        VekMsg* r = vkFrenchStem(&w);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->errorCode(), 344270);
        EXPECT_EQ(stringOf(w), "chanteurs");
    }
    dir_.put("french.cns", frenchTestImage().build());
    {
        QelLibraryGlobal global(dir_.path().c_str(), "");
        // Constructing the object makes it the current instance, which is how the C function,
        // having no directory argument, finds the image.
        ASSERT_EQ(QelLibraryGlobal::instance(), &global);
        ASSERT_EQ(vkFrenchStem(&w), nullptr);
        EXPECT_EQ(stringOf(w), "chant");
        QelTextBuffer empty;
        EXPECT_EQ(vkFrenchStem(&empty), nullptr);
    }
    // This directory has no french.cns. The error below shows that the image loaded under the
    // previous library object is not used for the new one.
    ScratchDir other;
    QelLibraryGlobal global(other.path().c_str(), "");
    QelTextBuffer again = textOf("chanteurs");
    VekMsg* r = vkFrenchStem(&again);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 344270);
}
