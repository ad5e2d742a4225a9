// German stemming: plural and derivational endings under the weight
// condition, in upper case and after a lower-casing canonizer.
#include "language/germanstemmer.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "stemtext.h"

namespace {

struct Case {
    const char* word;
    const char* stem;
};

const Case kCases[] = {
    {"HUND", "HUND"},              // too short for any rule group
    {"HUNDES", "HUND"},            // plural rule 1: ES
    {"HAUSES", "HAUS"},
    {"AUTOS", "AUTOS"},            // w(AU) = 0 keeps the S
    {"KINDERN", "KINDER"},         // plural rule 2: the N after ER; ER stays in this call
    {"FRAGEN", "FRAGEN"},          // GEN without UNG or IG before it
    {"ZEITUNGEN", "ZEITUNG"},
    {"FREIHEITLICH", "FREIHEIT"},  // LICH with w(FREIHEIT) = 2
    {"NATIONS", "NATION"},         // IONS with w(NAT) >= 1
    {"FILMEN", "FILM"},            // EN
    {"LEHRERN", "LEHRER"},
    {"TAGEM", "TAGEM"},            // five bytes: plural rule 2 needs six
    {"MANNEM", "MANN"},            // EM
    {"KNOSPEN", "KNOSPE"},         // N after P
    {"BAUERN", "BAUERN"},          // ERN keeps its N: w(BAU) = 0
    {"MAUERN", "MAUERN"},
    {"WANDERN", "WANDER"},
    {"EIERN", "EIERN"},
    {"STAMPFER", "STAMPF"},        // ER
    {"SCHWEIZER", "SCHWEIZ"},
    {"TIERISCHE", "TIERISCH"},     // plural rule 3: ISCHE
    {"LUSTIGE", "LUST"},           // IGE, then IG
    {"KLEBRIG", "KLEBR"},          // useless ending IG
    {"ESSBAR", "ESSBAR"},          // w(ESS) = 1: BAR stays
    {"HEILBAR", "HEILBAR"},
    {"ABENDEN", "ABEND"},          // EN, then END needs w(AB) > 1
};

std::string stem(const QelStemPorterGerman& g, const std::string& word) {
    QelTextBuffer b = textOf(word);
    EXPECT_EQ(g.stem(b), nullptr);
    EXPECT_EQ(b.atPos(), b.length());
    return stringOf(b);
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

TEST(GermanStemmer, RuleTable) {
    VekMsg* err = reinterpret_cast<VekMsg*>(1);
    QelStemPorterGerman upper(err);
    ASSERT_EQ(err, nullptr);
    QelStemPorterGerman lowered(err);
    auto text = [](QelTextBuffer& b) -> VekMsg* {
        for (long i = 0; i < b.length(); ++i) b[i] = static_cast<unsigned char>(std::tolower(b[i]));
        return nullptr;
    };
    auto string = [](VekString& s) -> VekMsg* {
        s = lower(s);
        return nullptr;
    };
    ASSERT_EQ(lowered.initializeSuffixes(text, string), nullptr);
    EXPECT_EQ(lowered.vowels(), "eaiuoeaiou");
    for (const Case& c : kCases) {
        EXPECT_EQ(stem(upper, c.word), c.stem) << c.word;
        EXPECT_EQ(stem(lowered, lower(c.word)), lower(c.stem)) << c.word;
    }
}

TEST(GermanStemmer, WordWeightCountsVowelToConsonantChanges) {
    VekMsg* err = nullptr;
    QelStemPorterGerman g(err);
    EXPECT_EQ(g.wordWeight("FREIHEIT", 8), 2);
    EXPECT_EQ(g.wordWeight("AU", 2), 0);
    EXPECT_EQ(g.wordWeight("A-B", 3), 1);  // a byte that is no letter counts as a consonant
    EXPECT_EQ(g.wordWeight("KIND", 0), 0);
    EXPECT_EQ(g.wordWeight("KIND", 99), 1);
}

TEST(GermanStemmer, ShortWordsAndNulBytes) {
    VekMsg* err = nullptr;
    QelStemPorterGerman g(err);
    for (const char* w : {"", "A", "ES", "UNS"}) {
        QelTextBuffer b = textOf(w);
        b.atPos(b.length());
        EXPECT_EQ(g.stem(b), nullptr);
        EXPECT_EQ(stringOf(b), w);
    }
    // The word ends at its first NUL byte.
    QelTextBuffer b = textOf(std::string("HUNDES\0XYZ", 10));
    EXPECT_EQ(g.stem(b), nullptr);
    EXPECT_EQ(stringOf(b), "HUND");
}

// A word ends at its length when it holds no NUL, however much room its block
// has past it, and at its first NUL when it does: each prefix of a word is
// stemmed alone, with room after it, and followed by a NUL and more bytes.
TEST(GermanStemmer, WordEndsAtItsLengthOrItsFirstNul) {
    VekMsg* err = nullptr;
    QelStemPorterGerman g(err);
    const std::string word = "ZEITUNGENHUNDESKINDERNWEISE";
    for (size_t k = 4; k <= word.size(); ++k) {
        const std::string prefix = word.substr(0, k);
        VekString out;
        g.stem(VekString(prefix.c_str()), out);
        const std::string want(out.data(), out.size());

        QelTextBuffer alone = textOf(prefix);
        ASSERT_EQ(alone.resizeUp(64), nullptr);
        EXPECT_EQ(g.stem(alone), nullptr);
        EXPECT_EQ(stringOf(alone), want) << prefix;

        QelTextBuffer cut = textOf(prefix + std::string("\0EN", 3));
        EXPECT_EQ(g.stem(cut), nullptr);
        EXPECT_EQ(stringOf(cut), want) << prefix;
    }
}
