// Every stemmer over a recorded table of corpus words: the table holds, per
// line, a lower-case word and what the stemmers gave for it when it was
// recorded; the stemmers must still give exactly that. Columns: the word,
// porterStemUpper on its upper-case form, the lower-casing canonized English
// stemmer on the word, the plain English stemmer on the upper-case form, the
// German stemmer on the upper-case form and on the word, and the Italian
// stemmer with the built-in accent map on the word.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "language/germanstemmer.h"
#include "language/italianstemmer.h"
#include "language/porterenglish.h"
#include "qel/textbuffer.h"

namespace {

struct Row {
    std::string word, englishUpper, englishCanonized, englishPlain, germanUpper, germanLower, italian;
};

std::vector<Row> rows() {
    std::ifstream f(std::string(QEL_TEST_SOURCE_DIR) + "/tests/language/data/corpus_stems.txt");
    std::vector<Row> out;
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream in(line);
        Row r;
        if (in >> r.word >> r.englishUpper >> r.englishCanonized >> r.englishPlain >> r.germanUpper >> r.germanLower >>
            r.italian) {
            out.push_back(r);
        }
    }
    return out;
}

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Runs stem over a buffer holding w and returns the buffer's text.
template <class F>
std::string through(QelTextBuffer& b, const std::string& w, F stem) {
    EXPECT_EQ(b.copyFrom(reinterpret_cast<const unsigned char*>(w.data()), static_cast<long>(w.size())), nullptr);
    EXPECT_EQ(stem(b), nullptr);
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.length()));
}

TEST(StemCorpus, EveryStemmerGivesTheRecordedStems) {
    std::vector<Row> table = rows();
    ASSERT_GT(table.size(), 5000u);

    VekMsg* err = nullptr;
    QelPorterEnglish canonized(err);
    ASSERT_EQ(err, nullptr);
    ASSERT_EQ(canonized.initializeSuffixes([](QelTextBuffer& t) -> VekMsg* {
        for (long i = 0; i < t.length(); ++i) t[i] = static_cast<unsigned char>(std::tolower(t[i]));
        return nullptr;
    }), nullptr);
    QelPorterEnglish plain(err);
    QelStemPorterGerman german(err);
    ASSERT_EQ(err, nullptr);
    QelItalianStemmer italian;
    unsigned char map[256];
    QelItalianStemmer::accentFoldingMap(map);
    ASSERT_EQ(italian.setMap(map), nullptr);
    QelTextBuffer b;

    int mismatches = 0;
    for (const Row& r : table) {
        std::string up = upper(r.word);
        std::string e = up;
        long n = porterStemUpper(reinterpret_cast<unsigned char*>(e.data()), static_cast<long>(e.size()));
        if (n > 0) e.resize(static_cast<size_t>(n));
        const std::string got[] = {
            e,
            through(b, r.word, [&](QelTextBuffer& t) { return canonized.stem(t); }),
            through(b, up, [&](QelTextBuffer& t) { return plain.stem(t); }),
            through(b, up, [&](QelTextBuffer& t) { return german.stem(t); }),
            through(b, r.word, [&](QelTextBuffer& t) { return german.stem(t); }),
            through(b, r.word, [&](QelTextBuffer& t) { return italian.stem(t); }),
        };
        const std::string* want[] = {&r.englishUpper, &r.englishCanonized, &r.englishPlain,
                                     &r.germanUpper,  &r.germanLower,      &r.italian};
        static const char* names[] = {"porterStemUpper", "English canonized", "English plain",
                                      "German upper",    "German lower",      "Italian"};
        for (int i = 0; i < 6; ++i) {
            if (got[i] != *want[i] && ++mismatches <= 20) {
                ADD_FAILURE() << names[i] << "(" << r.word << ") = " << got[i] << ", recorded " << *want[i];
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
