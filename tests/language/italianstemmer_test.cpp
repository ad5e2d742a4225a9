// Italian stemming: the ending cascade over the built-in maps, the stored
// map record, and the C function.
#include "language/italianstemmer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel25m.h"
#include "library/libraryglobal.h"
#include "qel/vekerror.h"
#include "stemtext.h"

namespace {

struct Case {
    const char* word;
    const char* stem;
};

// With the built-in accent-folding map.
const Case kCases[] = {
    {"citt\x85", "CITT"},           // 133 folds to A, which then goes
    {"sport", "SPORT"},             // ends in a consonant: only mapped
    {"VELOCEMENTE", "VELOC"},       // MENTE goes; VELOCE is no adverb; the E goes
    {"NAZIONALE", "NAZION"},        // IONAL -> ION; ZION needs m(NA) > 0
    {"INFORMAZIONE", "INFORM"},     // AZION -> AR, then the AR goes
    {"INFORMARE", "INFORM"},
    {"gatto", "GATT"},
    {"ragazzi", "RAGAZZ"},          // IZZ? no: AZZ is no Z rule
    {"felicemente", "FELIC"},
    {"cantante", "CANT"},           // NT -> R, then AR goes
    {"bellissimo", "BELL"},         // ISSIM
    {"organizzazione", "ORGANIZZ"}, // IZZAZION -> IZZAR, then the AR goes (the Z rules follow only V or Z)
    {"attivo", "ATTIV"},            // IV needs n(T) >= 4
    {"progressivo", "PROGRESS"},
    {"A", "A"},
    {"IO", "IO"},                   // the stem would be one byte: mapped form kept
};

std::string stem(QelItalianStemmer& s, const std::string& word) {
    QelTextBuffer b = textOf(word);
    b.atPos(b.length());
    EXPECT_EQ(s.stem(b), nullptr);
    EXPECT_EQ(b.atPos(), 0);
    return stringOf(b);
}

QelItalianStemmer& accentStemmer() {
    static QelItalianStemmer s;
    unsigned char map[256];
    QelItalianStemmer::accentFoldingMap(map);
    EXPECT_EQ(s.setMap(map), nullptr);
    return s;
}

}  // namespace

TEST(ItalianStemmer, CascadeTable) {
    QelItalianStemmer& s = accentStemmer();
    for (const Case& c : kCases) EXPECT_EQ(stem(s, c.word), c.stem) << c.word;
}

TEST(ItalianStemmer, BuiltInMaps) {
    unsigned char accent[256];
    unsigned char plain[256];
    QelItalianStemmer::accentFoldingMap(accent);
    QelItalianStemmer::plainMap(plain);
    const std::pair<int, char> folded[] = {{160, 'A'}, {133, 'A'}, {130, 'E'}, {138, 'E'}, {161, 'I'},
                                           {141, 'I'}, {162, 'O'}, {149, 'O'}, {163, 'U'}, {151, 'U'}};
    for (auto [b, c] : folded) {
        EXPECT_EQ(accent[b], static_cast<unsigned char>(c)) << b;
        EXPECT_EQ(plain[b], b) << b;
    }
    for (int b = 'a'; b <= 'z'; ++b) {
        EXPECT_EQ(accent[b], b - 32);
        EXPECT_EQ(plain[b], b - 32);
    }
    EXPECT_EQ(plain['A'], 'A');
    EXPECT_EQ(plain['0'], '0');
    // A foreign lower-case letter of the exported tables becomes upper case.
    _lcforeign[0xE8] = 1;
    _fren_toupper[0xE8 - 128] = 0xC8;
    QelItalianStemmer::plainMap(plain);
    QelItalianStemmer::accentFoldingMap(accent);
    _lcforeign[0xE8] = 0;
    _fren_toupper[0xE8 - 128] = 0;
    EXPECT_EQ(plain[0xE8], 0xC8);
    EXPECT_EQ(accent[0xE8], 0xC8);
}

// The four NUL bytes after the word get room first, even when the word fills
// its block exactly (the sanitizer build would see a write past it).
TEST(ItalianStemmer, WordThatFillsItsBlock) {
    QelItalianStemmer& s = accentStemmer();
    QelTextBuffer b(16);
    ASSERT_EQ(b.put("abcdefghijklmnop"), nullptr);
    ASSERT_EQ(b.length(), b.size());
    EXPECT_EQ(s.stem(b), nullptr);
    EXPECT_EQ(stringOf(b), "ABCDEFGHIJKLMNOP");  // ends in a consonant: only mapped
    EXPECT_GE(b.size(), b.length() + 4);
    EXPECT_EQ(b[16], 0);
}

TEST(ItalianStemmer, StoredMapRecord) {
    QelItalianStemmer& s = accentStemmer();
    unsigned char bytes[QelItalianStemmer::kStoredSize + 8] = {};
    QelInteropBuffer out(bytes, sizeof bytes);
    ASSERT_EQ(s.storeOn(out), nullptr);
    ASSERT_TRUE(out.isOk());
    EXPECT_EQ(out.pos(), 260);
    EXPECT_EQ(s.storageSize(), 260);
    const unsigned char head[4] = {0, 0, 1, 0};
    EXPECT_EQ(0, std::memcmp(bytes, head, 4));
    EXPECT_EQ(0, std::memcmp(bytes + 4, s.map(), 256));

    QelItalianStemmer back;
    QelInteropBuffer in(bytes, 260);
    ASSERT_EQ(back.restoreFrom(in), nullptr);
    EXPECT_EQ(0, std::memcmp(back.map(), s.map(), 256));
    EXPECT_EQ(stem(back, "NAZIONALE"), "NAZION");

    // A record of another length, or cut short, is refused and restores
    // nothing.
    bytes[3] = 255;
    QelItalianStemmer refused;
    QelInteropBuffer bad(bytes, 260);
    VekMsg* m = refused.restoreFrom(bad);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344154);
    EXPECT_EQ(refused.map(), nullptr);
    bytes[3] = 0;
    QelInteropBuffer cut(bytes, 200);
    m = refused.restoreFrom(cut);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344154);
    EXPECT_EQ(refused.map(), nullptr);
}

TEST(ItalianStemmer, WithoutMapWordStaysAlone) {
    QelItalianStemmer s;
    QelTextBuffer b = textOf("nazionale");
    EXPECT_EQ(s.stem(b), nullptr);
    EXPECT_EQ(stringOf(b), "nazionale");
}

// The C function runs the Italian cascade (not the English rules) with the
// plain upper-case map.
TEST(ItalianStemmer, CFunction) {
    for (const char* w : {"nazionale", "NAZIONALE"}) {
        QelTextBuffer b = textOf(w);
        EXPECT_EQ(vkItalianStem(&b), nullptr);
        EXPECT_EQ(stringOf(b), "NAZION");
    }
    QelTextBuffer b = textOf("INFORMAZIONE");
    EXPECT_EQ(vkItalianStem(&b), nullptr);
    EXPECT_EQ(stringOf(b), "INFORM");  // the English rules would give INFORMAZION
    QelTextBuffer empty;
    EXPECT_EQ(vkItalianStem(&empty), nullptr);
    EXPECT_EQ(empty.length(), 0);
}
