// English suffix stripping: the rule table's cases, the stated differences
// from the published algorithm, and the entry points.
#include "language/porterenglish.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "qel25m.h"
#include "qel/vekerror.h"
#include "stemtext.h"

namespace {

struct Case {
    const char* word;
    const char* stem;
};

// Upper-case words and their stems under the rules, including the places
// where they differ from the published algorithm.
const Case kCases[] = {
    {"CARESSES", "CARESS"},
    {"PONIES", "PONY"},         // IES -> I, then the final I becomes Y
    {"CARESS", "CARESS"},       // SS stays
    {"CATS", "CAT"},
    {"AGREED", "AGREE"},        // EED -> EE with m(AGR) = 1
    {"FEED", "FEED"},           // m(F) = 0
    {"PLASTERED", "PLASTER"},
    {"HOPING", "HOPE"},         // consonant-vowel-consonant gets an E
    {"HOPPING", "HOP"},         // double consonant loses one
    {"FALLING", "FALL"},        // double L kept
    {"HISSING", "HISS"},        // double S kept
    {"FIZZED", "FIZZ"},         // double Z kept
    {"SEEING", "SE"},           // any two equal letters: EE loses an E
    {"CONFLATED", "CONFLATE"},  // AT gets an E
    {"TROUBLED", "TROUBLE"},    // BL gets an E
    {"SIZED", "SIZE"},
    {"FAILING", "FAIL"},
    {"HAPPY", "HAPPY"},         // Y -> I, then I -> Y
    {"HAPPINESS", "HAPPY"},
    {"SENSIBILITY", "SENSIBILE"},  // BILITI becomes BILE
    {"RELATIONAL", "RELATE"},
    {"CONDITIONAL", "CONDIT"},   // TIONAL -> TION, then ION goes after T
    {"VALENCI", "VALENCE"},
    {"DIGITIZER", "DIGIT"},      // IZER -> IZE, then IZE goes (m > 1)
    {"RATIONAL", "RATION"},     // ATIONAL and TIONAL fail their measure; step 4 takes AL
    {"FORMALITI", "FORMAL"},
    {"ELECTRICAL", "ELECTR"},   // ICAL -> IC (step 3), then IC goes (step 4, m > 1)
    {"HOPEFUL", "HOPE"},
    {"GOODNESS", "GOOD"},
    {"REVIVAL", "REVIV"},
    {"ADOPTION", "ADOPT"},      // ION after T
    {"OPINION", "OPINION"},     // ION matches with m > 1 after N: nothing goes, OU not tried
    {"HOMOLOGOU", "HOMOLOG"},
    {"CONTROLL", "CONTROL"},    // step 5b: LL with m > 1
    {"ROLL", "ROLL"},           // m = 1
    {"TAXI", "TAXY"},           // a final I always becomes Y
    {"GENERATE", "GENER"},
    {"RATE", "RATE"},           // a final E is never removed
    {"S", "S"},                 // one letter
    {"IS", "IS"},               // the stem would be one letter
};

}  // namespace

TEST(PorterUpper, RuleTable) {
    for (const Case& c : kCases) {
        std::string w = c.word;
        long len = porterStemUpper(reinterpret_cast<unsigned char*>(w.data()), static_cast<long>(w.size()));
        std::string got = len > 0 ? w.substr(0, static_cast<size_t>(len)) : std::string(c.word);
        EXPECT_EQ(got, c.stem) << c.word;
    }
}

namespace {

VekMsg* lowerAscii(QelTextBuffer& b) {
    for (long i = 0; i < b.length(); ++i) b[i] = static_cast<unsigned char>(std::tolower(b[i]));
    return nullptr;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string stemWith(const QelPorterEnglish& p, const std::string& word) {
    QelTextBuffer b = textOf(word);
    EXPECT_EQ(p.stem(b), nullptr);
    return stringOf(b);
}

}  // namespace

// The canonizing form runs the same rules: over upper-case text with the
// static table, and over lower-case text once its suffixes are canonized.
TEST(PorterEnglish, SameRulesInEitherCase) {
    VekMsg* err = reinterpret_cast<VekMsg*>(1);
    QelPorterEnglish upper(err);
    EXPECT_EQ(err, nullptr);
    EXPECT_TRUE(upper.isInitialized());
    QelPorterEnglish lowerStemmer(err);
    ASSERT_EQ(lowerStemmer.initializeSuffixes(lowerAscii), nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(lowerStemmer.suffix(13)), "ational");
    for (const Case& c : kCases) {
        EXPECT_EQ(stemWith(upper, c.word), c.stem) << c.word;
        EXPECT_EQ(stemWith(lowerStemmer, lower(c.word)), lower(c.stem)) << c.word;
    }
    // Named letters are tested in both cases, suffixes byte for byte: the
    // lower-case suffix is found after an upper-case stem.
    EXPECT_EQ(stemWith(lowerStemmer, "HOPPing"), "HOP");
    EXPECT_EQ(stemWith(lowerStemmer, "HOPPING"), "HOPPING");
}

TEST(PorterEnglish, LongWordsAreStemmedByTheClassOnly) {
    std::string word;
    for (int i = 0; i < 124; ++i) word += "BA";
    word += "TIONALS";                // 255 bytes
    std::string longer = "R" + word;  // 256 bytes
    std::string upper = word;
    long len = porterStemUpper(reinterpret_cast<unsigned char*>(upper.data()), 255);
    ASSERT_GT(len, 1);
    upper.resize(static_cast<size_t>(len));
    VekMsg* err = nullptr;
    QelPorterEnglish p(err);
    EXPECT_EQ(stemWith(p, longer), "R" + upper);

    QelTextBuffer b = textOf(longer);
    b.atPos(5);
    EXPECT_EQ(vkEnglStem(&b), nullptr);
    EXPECT_EQ(stringOf(b), longer);
    EXPECT_EQ(b.atPos(), 5);
    QelTextBuffer fits = textOf(word);
    EXPECT_EQ(vkEnglStem(&fits), nullptr);
    EXPECT_EQ(stringOf(fits), upper);
    EXPECT_EQ(fits.atPos(), 0);
}

// A long run of Ys alternates between vowel and consonant; the classes are
// found without recursion, so a very long word is no danger.
TEST(PorterEnglish, LongRunOfYs) {
    VekMsg* err = nullptr;
    QelPorterEnglish p(err);
    std::string ys(200000, 'Y');
    QelTextBuffer b = textOf(ys + "ING");
    EXPECT_EQ(p.stem(b), nullptr);
    EXPECT_GT(b.length(), 1);
}

TEST(PorterEnglish, UpperRoutineLeavesLowerCaseAndEmptyAlone) {
    for (const char* w : {"hopping", "caresses", "happiness"}) {
        QelTextBuffer b = textOf(w);
        EXPECT_EQ(vkEnglStem(&b), nullptr);
        EXPECT_EQ(stringOf(b), w);
    }
    QelTextBuffer empty;
    EXPECT_EQ(vkEnglStem(&empty), nullptr);
    EXPECT_EQ(empty.length(), 0);
    EXPECT_EQ(vkEnglStem(nullptr), nullptr);
    VekMsg* err = nullptr;
    QelPorterEnglish p(err);
    EXPECT_EQ(p.stem(empty), nullptr);
    EXPECT_EQ(vkOverridableStem(&empty), nullptr);
    EXPECT_EQ(empty.length(), 0);
}

// A canonizer that drops the NUL separators leaves the suffixes as they were.
TEST(PorterEnglish, CanonizerThatLosesSeparatorsIsRefused) {
    VekMsg* err = nullptr;
    QelPorterEnglish p(err);
    auto squeeze = [](QelTextBuffer& b) -> VekMsg* {
        long k = 0;
        for (long i = 0; i < b.length(); ++i) {
            if (b[i] != 0) b[k++] = b[i];
        }
        b.length(k);
        return nullptr;
    };
    VekMsg* m = p.initializeSuffixes(squeeze);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344271);
    EXPECT_STREQ(reinterpret_cast<const char*>(p.suffix(0)), "ABLE");
    // A canonizer's own failure is passed on, the suffixes kept.
    VekMsg* own = VekError(0x40020, nullptr);
    EXPECT_EQ(p.initializeSuffixes([own](QelTextBuffer&) { return own; }), own);
    EXPECT_EQ(stemWith(p, "HOPPING"), "HOP");
}

// The library's hook returns its argument: the text ends at its first NUL.
TEST(OverridableStem, TextEndsAtFirstNul) {
    QelTextBuffer b = textOf(std::string("HOPP\0ING", 8));
    b.atPos(6);
    EXPECT_EQ(vkOverridableStem(&b), nullptr);
    EXPECT_EQ(stringOf(b), "HOPP");
    EXPECT_EQ(b.atPos(), 0);
    // A text that fills its block exactly gets room for the NUL.
    QelTextBuffer full(16);
    ASSERT_EQ(full.put("0123456789ABCDEF"), nullptr);
    ASSERT_EQ(full.length(), full.size());
    EXPECT_EQ(vkOverridableStem(&full), nullptr);
    EXPECT_EQ(stringOf(full), "0123456789ABCDEF");
}
