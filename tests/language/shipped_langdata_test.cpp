// The language data shipped in the library directory, read as an
// installation reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/onetomany.h"
#include "language/weightedcollator.h"
#include "language/wordcont.h"
#include "qel/deffile.h"
#include "support/installation.h"

namespace {

std::string libFile(const char* name) { return std::string(QEL_TEST_LIBDIR) + "/" + name; }

QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

class ShippedLangDataTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useInstalledSettings()); }
};

TEST_F(ShippedLangDataTest, ApostropheWords) {
    // The steps build on each other: the file is loaded as text, the text is parsed whole into a
    // schema value, and the tree is made from that value.
    QelDefinitionFile file(libFile("latin1/general/wordcont_apostrophe.txt"));
    ASSERT_EQ(file.open(), nullptr);
    QelTextBuffer text;
    ASSERT_EQ(file.load(text, '#', '\\'), nullptr);
    QelSchemaElt def;
    ASSERT_EQ(def.readFrom(text, QelSchemaElt::ParseWhole), nullptr);
    QelWordContTree tree;
    ASSERT_EQ(tree.createFromDef(def), nullptr);

    // An apostrophe belongs to a word only with letters on both sides, so "it' ok" gives "it" and
    // "'Tis" gives "Tis". The byte 0xD7, the Latin-1 multiplication sign, separates words, and
    // digits form none.
    struct Case {
        std::string text;
        std::vector<std::string> words;
    } cases[] = {
        {"it's ok", {"it's", "ok"}},
        {"it' ok", {"it", "ok"}},
        {"'Tis l'\xE9t\xE9, rock'n'roll!", {"Tis", "l'\xE9t\xE9", "rock'n'roll"}},
        {"x\xD7y 42", {"x", "y"}},
    };
    for (const Case& c : cases) {
        QelTextBuffer t = textOf(c.text);
        std::vector<QelWordSpan> spans;
        ASSERT_EQ(tree.findWords(t, spans, 1), nullptr);
        std::vector<std::string> got;
        // Spans are byte offsets with an exclusive end, so end minus start is the length.
        for (const QelWordSpan& w : spans) got.push_back(c.text.substr(w.start, w.end - w.start));
        EXPECT_EQ(got, c.words) << c.text;
    }
}

TEST_F(ShippedLangDataTest, SharpSAndLigatures) {
    VekMsg* r = nullptr;
    QelCanonizerOneByteToMany table(r);
    ASSERT_EQ(table.load(libFile("latin1/general/canon_sharp_s.txt")), nullptr);
    // Each of the three mapped bytes becomes two letters, so 15 bytes grow to 18.
    QelTextBuffer t = textOf("Stra\xDF" "e \xC6" "gir \xE6" "on");
    ASSERT_EQ(table.canonize(t), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length())),
              "Strasse AEgir aeon");
}

TEST_F(ShippedLangDataTest, Latin1Weights) {
    QelWeightedKeys keys;
    ASSERT_EQ(keys.loadWeightsFile(libFile("latin1/general/weights_latin1.txt")), nullptr);
    // Makes a sort key from each text and compares the keys, not the texts. Strength 1 stops at
    // the primary weights, while -1 takes in the accent and case differences too.
    auto cmp = [&keys](const std::string& a, const std::string& b, long strength) {
        QelBuffer ka, kb;
        EXPECT_EQ(keys.toSortable(textOf(a), ka, 0, 2), nullptr);
        EXPECT_EQ(keys.toSortable(textOf(b), kb, 0, 2), nullptr);
        const long c = QelWeightedKeys::compareKeys(nullptr, ka.data(), static_cast<long>(ka.dataSize()),
                                                    kb.data(), static_cast<long>(kb.dataSize()), strength);
        // Only the sign of the comparison counts; it is reduced to -1, 0 or 1 to match the table.
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    };
    struct Case {
        const char* a;
        const char* b;
        // The expected signs for strength 1 and strength -1. A pair with 0 and 1, such as "Cote"
        // and "cote", differs only below the primary level; sharp s against ss is equal even at
        // full strength.
        int primary, full;
    } cases[] = {
        {"cote", "c\xF4te", 0, -1},    // an accent is a secondary difference
        {"Cote", "cote", 0, 1},        // so is case, the small letter first
        {"c\xF4te", "coter", -1, -1},  // primary weights decide first
        {"Stra\xDF" "e", "Strasse", 0, 0},
        {"\xE6on", "aeon", 0, 0},
        {"z", "\xFE", -1, -1},
        {"9", "a", -1, -1},
        {"\xC9t\xE9", "ete", 0, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cmp(c.a, c.b, 1), c.primary) << c.a << " / " << c.b;
        EXPECT_EQ(cmp(c.a, c.b, -1), c.full) << c.a << " / " << c.b;
    }
    // Keys of plain words lead back to them without storing the text.
    QelBuffer k;
    ASSERT_EQ(keys.toSortable(textOf("B\xE9" "b\xE9"), k, 0, 2), nullptr);
    EXPECT_EQ(k[k.dataSize() - 3], 0);
    QelTextBuffer back;
    // fromSortable gets nothing but the key, so both the capital and the accents must be recovered
    // from it.
    ASSERT_EQ(keys.fromSortable(k, back), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.data()), static_cast<std::size_t>(back.length())),
              "B\xE9" "b\xE9");
}

}  // namespace
