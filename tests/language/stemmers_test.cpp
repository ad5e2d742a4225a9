// The stemmers as components of a language-system frame: found in the
// dictionary from a definition, stemming the frame's tokens, and stored and
// restored with the frame.
#include "language/stemmers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cnsimage.h"
#include "language_support.h"
#include "support/scratch_dir.h"

using namespace langtest;

namespace {

class StemmerComponents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(started()); }
    void TearDown() override {
        for (QelLanguageSystemFrame* f : frames_) f->removeReference();
    }

    // A frame of the standard pieces with the A-Z fold before scanning and
    // the given stemmer entry; data files are looked up in dir_ first.
    QelLanguageSystemFrame* frame(const std::string& stemmer, VekMsg** failure = nullptr) {
        std::string def =
            "(languagesystem = (subprotocol = frame stringops = (std8bit) "
            "canonizebefore = (std8bit \"fold.map\") wordscanner = (std8bit) "
            "paragraphscanner = (std8bit) stemmer = " + stemmer + "))";
        VekMsg* err = nullptr;
        QelLanguageSystemFrame* f = makeFrame(parse(def).nth(1), path(), err);
        if (failure) *failure = err;
        else EXPECT_EQ(err, nullptr) << stemmer << ": " << (err ? err->text() : "");
        if (f) frames_.push_back(f);
        return f;
    }
    VekSearchPath path() const {
        VekSearchPath p{VekString(dir_.path())};
        p += shippedPath("utf8");
        return p;
    }
    // The words of a text, stemmed.
    static std::string stems(QelLanguageSystem* ls, const std::string& s) {
        QelTextBuffer text = textOf(s);
        VekMsg* m = nullptr;
        QelTokenList out(m, 0);
        m = ls->scanTokens(text, out, kQelScanStem | kQelScanAtEnd);
        EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
        std::string words;
        for (long i = 0; i < out.length(); ++i) {
            words += (words.empty() ? "" : " ") + str(out[i]);
            // The frame passes only words of the stemmer's minimum length.
            if (out[i].sourceLength() >= 4) {
                EXPECT_TRUE(out[i].isStemmed()) << str(out[i]);
            }
        }
        return words;
    }
    // Stores the frame and restores it into a new one.
    QelLanguageSystemFrame* roundTrip(const QelLanguageSystemFrame* f, std::vector<unsigned char>* bytes = nullptr) {
        std::vector<unsigned char> stored(static_cast<size_t>(f->storageSize()));
        QelInteropBuffer out(stored.data(), static_cast<int64_t>(stored.size()));
        EXPECT_EQ(f->storeOn(out), nullptr);
        EXPECT_EQ(out.pos(), static_cast<int32_t>(stored.size()));
        if (bytes) *bytes = stored;
        VekMsg* err = nullptr;
        auto* back = new QelLanguageSystemFrame(err);
        back->addReference();
        frames_.push_back(back);
        QelInteropBuffer in(stored.data(), static_cast<int64_t>(stored.size()));
        VekMsg* m = back->restoreFrom(shippedPath("utf8"), in);
        EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
        return m ? nullptr : back;
    }

    ScratchDir dir_;
    std::vector<QelLanguageSystemFrame*> frames_;
};

}  // namespace

TEST_F(StemmerComponents, RegisteredInTableOrder) {
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> stemmers;
    for (long i = 0; i < d->entries(); ++i) {
        const QelComponent* c = d->entry(i).component;
        if (c->protocol() == "stemmer") stemmers.push_back(c->name() + "/" + c->subProtocol());
    }
    ASSERT_GE(stemmers.size(), 4u);
    EXPECT_EQ(stemmers[0], "QelStemPorter/porter");
    EXPECT_EQ(stemmers[1], "QelStemItalian/italian");
    EXPECT_EQ(stemmers[2], "QelStemCircleNoetics/morphology");
    EXPECT_EQ(stemmers[3], "QelGermanStemmer/german");
}

// Each stemmer named by a definition stems the frame's tokens (canonized to
// lower case first) and keeps doing so after the frame is stored and
// restored.
TEST_F(StemmerComponents, DefinitionNamesAStemmer) {
    dir_.put("french.cns", frenchTestImage().build());
    struct Case {
        const char* entry;
        const char* text;
        const char* stems;
    };
    const Case cases[] = {
        {"(porter)", "Caresses ponies HOPPING happiness is", "caress pony hop happy is"},
        {"(german)", "Hundes Zeitungen Fragen Kindern Haus", "hund zeitung fragen kinder haus"},
        {"(italian accents)", "Nazionale informazione velocemente un", "nazion inform veloc un"},
        {"(italian)", "Nazionale informazione", "nazion inform"},
        {"(morphology FRENCH)", "Chanteurs chantes le", "chant chant le"},
    };
    for (const Case& c : cases) {
        QelLanguageSystemFrame* f = frame(c.entry);
        ASSERT_NE(f, nullptr) << c.entry;
        EXPECT_TRUE(f->hasStemmer());
        EXPECT_EQ(stems(f, c.text), c.stems) << c.entry;
        QelLanguageSystemFrame* back = roundTrip(f);
        ASSERT_NE(back, nullptr) << c.entry;
        EXPECT_EQ(stems(back, c.text), c.stems) << c.entry;
    }
}

// The suffix texts are canonized: the English rules run on the lower-case
// tokens of the frame, and a two-byte token is flagged stemmed unchanged.
TEST_F(StemmerComponents, EnglishTokens) {
    QelLanguageSystemFrame* f = frame("(porter)");
    ASSERT_NE(f, nullptr);
    QelToken in;
    ASSERT_EQ(in.copyFrom("ss", 2), nullptr);
    QelToken out;
    VekMsg* err = nullptr;
    QelStemPorter direct(err);
    ASSERT_EQ(err, nullptr);
    QelSchemaElt entry;
    ASSERT_EQ(direct.createFromDef(*f, path(), entry), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(direct.rules().suffix(55)), "sses");
    ASSERT_EQ(direct.stem(in, out), nullptr);
    EXPECT_TRUE(out.isStemmed());
    EXPECT_EQ(str(out), "ss");
    EXPECT_FALSE(in.isStemmed());  // the input's shared text was not touched
    // A token already stemmed is left alone.
    QelToken done;
    ASSERT_EQ(done.copyFrom("hopping", 7), nullptr);
    ASSERT_EQ(done.isStemmed(1), nullptr);
    ASSERT_EQ(direct.stem(done, out), nullptr);
    EXPECT_EQ(str(out), "hopping");
}

TEST_F(StemmerComponents, ItalianShortTokenIsCanonized) {
    QelLanguageSystemFrame* f = frame("(italian)");
    ASSERT_NE(f, nullptr);
    VekMsg* err = nullptr;
    QelStemItalian s(err);
    QelSchemaElt entry = parse("(stemmer = (italian))").nth(1);
    ASSERT_EQ(s.createFromDef(*f, path(), entry), nullptr);
    QelToken in;
    ASSERT_EQ(in.copyFrom("Io", 2), nullptr);
    QelToken out;
    ASSERT_EQ(s.stem(in, out), nullptr);
    EXPECT_TRUE(out.isStemmed());
    EXPECT_EQ(str(out), "io");
    QelToken word;
    ASSERT_EQ(word.copyFrom("Nazionale", 9), nullptr);
    ASSERT_EQ(s.stem(word, word), nullptr);  // in place, as the frame calls it
    EXPECT_EQ(str(word), "nazion");
}

TEST_F(StemmerComponents, ItalianMapFile) {
    // A map that upper-cases the letters and folds x to E: "NAZIONALx"
    // ends in a vowel once mapped.
    std::string rules;
    for (char c = 'a'; c <= 'z'; ++c) rules += std::to_string(c) + " " + std::to_string(c - 32) + "\n";
    rules += "x E\n";
    dir_.put("it.map", rules);
    QelLanguageSystemFrame* f = frame("(italian \"it.map\")");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(stems(f, "NAZIONALx"), "nazion");

    VekMsg* m = nullptr;
    EXPECT_EQ(frame("(italian \"missing.map\")", &m), nullptr);
    ASSERT_NE(m, nullptr);
    bool found = false;
    for (VekMsg* r = m; r && !found; r = r->previous()) found = r->errorCode() == 344107;
    EXPECT_TRUE(found) << m->text();
}

TEST_F(StemmerComponents, MorphologyDefinitionFailures) {
    struct Case {
        const char* entry;
        long code;
    };
    const Case cases[] = {
        {"(morphology)", 344245},          // no language
        {"(morphology klingon)", 344231},  // unknown language
        {"(morphology spanish)", 344107},  // known, but no spanish.cns on the path
    };
    for (const Case& c : cases) {
        VekMsg* m = nullptr;
        EXPECT_EQ(frame(c.entry, &m), nullptr) << c.entry;
        ASSERT_NE(m, nullptr) << c.entry;
        bool found = false;
        for (VekMsg* r = m; r && !found; r = r->previous()) found = r->errorCode() == c.code;
        EXPECT_TRUE(found) << c.entry << ": " << m->text();
    }
}

// The morphology stemmer's stored block carries the image, so a restored
// frame needs no file; a word the engine refuses is still canonized.
TEST_F(StemmerComponents, MorphologyRestoredWithoutFile) {
    std::string image = frenchTestImage().build();
    dir_.put("french.cns", image);
    QelLanguageSystemFrame* f = frame("(morphology french)");
    ASSERT_NE(f, nullptr);
    std::remove(dir_.file("french.cns").c_str());
    std::vector<unsigned char> bytes;
    QelLanguageSystemFrame* back = roundTrip(f, &bytes);
    ASSERT_NE(back, nullptr);
    std::string stored(bytes.begin(), bytes.end());
    std::string block;
    CnsImageBuilder::block(block, image);
    EXPECT_NE(stored.find(block), std::string::npos);
    EXPECT_EQ(stems(back, "CHANTEURS Caf\xE9S"), "chant caf\xE9s");  // no code for 0xE9
}

TEST_F(StemmerComponents, IdentityAndLocale) {
    VekMsg* err = nullptr;
    QelStemCircleNoetics cns(err);
    EXPECT_EQ(cns.className(), std::string("QelStemCircleNoetics"));
    EXPECT_EQ(cns.protocol(), "stemmer");
    EXPECT_EQ(cns.subProtocol(), "morphology");
    EXPECT_EQ(cns.majorVersion(), "1");
    EXPECT_EQ(cns.minorVersion(), "0");
    EXPECT_NE(cns.vendorName().find("\n\n"), std::string::npos);
    QelGermanStemmer german(err);
    EXPECT_EQ(german.minStemmableLength(), 4);
    VekString a, b, c;
    ASSERT_EQ(german.locale(a, b, c), nullptr);
    EXPECT_EQ(a, "german");
    EXPECT_EQ(b, "");
    EXPECT_EQ(c, "iso8859-1");
}

// The shipped Latin-1 map folds the accented vowels: with the Latin-1
// definition's canonizer (capitals to small letters) and the map, accented
// words lose their final vowels as plain ones do.
TEST_F(StemmerComponents, ShippedLatin1ItalianMap) {
    std::string def =
        "(languagesystem = (subprotocol = frame stringops = (std8bit) "
        "canonizebefore = (std8bit \"fold.map\") wordscanner = (std8bit \"wordbytes.txt\") "
        "paragraphscanner = (std8bit) stemmer = (italian \"italian.map\")))";
    VekMsg* err = nullptr;
    QelLanguageSystemFrame* f = makeFrame(parse(def).nth(1), shippedPath("latin1"), err);
    ASSERT_EQ(err, nullptr) << (err ? err->text() : "");
    frames_.push_back(f);
    EXPECT_EQ(stems(f, "Citt\xE0 CITT\xC0 nazionale perch\xE9 sport"), "citt citt nazion perc sport");  // PERCH loses its H
}
