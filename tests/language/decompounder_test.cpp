/*
 * Tests the splitting of German compounds against a dictionary built anew for each test. The
 * fixture writes a word list, runs the dictionary tool on it, and creates decompounders from
 * definition text that names the resulting file. Words then go in as tokens and come back as lists
 * of parts. Further tests cover the level limit, definition errors, read-only use, the stored
 * form, splitting during a frame's scan, and the input the tool refuses.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "language/decompounder.h"
#include "language_support.h"
#include "support/scratch_dir.h"

namespace {

using namespace langtest;

// The fixture word list: plain words, stored decompositions ("kaufhaus" is
// made of a word the list does not hold), and a known compound whose parts
// are left to the search.
const char* kWords =
    "# fixture\n"
    "haus\nhof\nbau\narbeit\nvertrag\nschule\nbahn\ntuer\n"
    "kaufhaus = kauf haus\n"
    "bahnhof = bahn hof\n"
    "vertragsschule =\n";

std::vector<std::string> texts(const QelTokenList& list) {
    std::vector<std::string> out;
    for (long i = 0; i < list.length(); ++i) out.push_back(str(*list[i]));
    return out;
}

class Decompounder : public ::testing::Test {
protected:
    // The order matters: the frame is needed by every decompounder, and the word list must be on
    // disk before the tool reads it. A tool that exits with an error ends the test here, because
    // GoogleTest skips the test body after a fatal failure in SetUp.
    void SetUp() override {
        ASSERT_TRUE(started());
        ls_ = shippedFrame("utf8");
        ASSERT_NE(ls_, nullptr);
        dir_.put("words.txt", kWords);
        dictionary_ = dir_.file("german.dic");
        std::string command = std::string(QEL_TEST_GERMANDICT) + " " + dictionary_ + " " + dir_.file("words.txt");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override { ls_->removeReference(); }

    // Builds a decompounder from the given options. A test that expects failure passes result and
    // checks the message itself; without it, an error fails the test. The fixture holds one
    // reference to each object and drops it in the destructor, so tests do not release what they
    // get from here.
    QelGermanDecompounder* make(const std::string& options, VekMsg** result = nullptr) {
        VekMsg* err = nullptr;
        auto* d = new QelGermanDecompounder(err);
        d->addReference();
        made_.push_back(d);
        EXPECT_EQ(err, nullptr);
        QelSchemaElt entry = parse("(decompounder = (german (" + options + ")))").nth(1);
        VekMsg* m = d->createFromDef(*ls_, VekSearchPath(VekString(dir_.path())), entry);
        if (result) *result = m;
        else EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
        return d;
    }
    // Splits one word and also checks what is the same for all parts: each keeps the source
    // position and length of the whole compound, not its own. The start of 10 is arbitrary but not
    // 0, so a position that was not carried over would be noticed.
    std::vector<std::string> parts(const QelGermanDecompounder* d, const std::string& word) {
        QelToken t;
        EXPECT_EQ(t.set(ls_, reinterpret_cast<const unsigned char*>(word.data()), static_cast<long>(word.size()),
                        10, static_cast<long>(word.size()), kQelTokenWord),
                  nullptr);
        VekMsg* m = nullptr;
        QelTokenList out(m, 0);
        EXPECT_EQ(d->decompound(t, out), nullptr);
        for (long i = 0; i < out.length(); ++i) {
            EXPECT_EQ(out[i].sourceStart(), 10);
            EXPECT_EQ(out[i].sourceLength(), static_cast<long>(word.size()));
            EXPECT_EQ(out[i].flags(), kQelTokenWord);
        }
        return texts(out);
    }
    // GoogleTest runs this after TearDown. The body finishes before the members are destroyed, so
    // the decompounders are released while the scratch directory still exists.
    ~Decompounder() override {
        for (auto* d : made_) d->removeReference();
    }

    QelLanguageSystemFrame* ls_ = nullptr;
    ScratchDir dir_;
    std::string dictionary_;
    std::vector<QelGermanDecompounder*> made_;
};

using V = std::vector<std::string>;

TEST_F(Decompounder, SplitsOnTheFixtureDictionary) {
    QelGermanDecompounder* d = make("dictionary = \"german.dic\"");
    // An empty list and a list holding only the word mean different things: "hofbau" is too short
    // to be tried, while "hausxyzxyz" was tried and its rest after "haus" is no word.
    // "arbeitsvertragsschule" is split twice, each time dropping a linking s.
    struct Case {
        const char* word;
        V parts;
    } cases[] = {
        {"hofbau", {}},                               // six bytes: never split
        {"haushof", {"haus", "hof"}},                 // two dictionary words
        {"kaufhaus", {"kauf", "haus"}},               // the stored decomposition as it is
        {"bahnhof", {"bahn", "hof"}},
        {"arbeitsvertrag", {"arbeit", "vertrag"}},    // the linking s is dropped
        {"hausschule", {"haus", "schule"}},
        {"xylophonzz", {"xylophonzz"}},               // no prefix matches: the word itself
        {"hausxyzxyz", {"hausxyzxyz"}},               // a rest that is no word
        {"arbeitsvertragsschule", {"arbeit", "vertrag", "schule"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parts(d, c.word), c.parts) << c.word;
}

TEST_F(Decompounder, TheLevelLimitBoundsTheSearch) {
    // Each level allows one more split of the rest. Level 1 turns "arbeitsvertragsschule" into
    // arbeit and vertragsschule, which is accepted because the list holds it as a word; level 2
    // splits that again. A stored decomposition is not counted, so "kaufhaus" is divided even at
    // level 0.
    struct Case {
        const char* levels;
        V compound, stored;
    } cases[] = {
        {"none", {"arbeitsvertragsschule"}, {"kauf", "haus"}},
        {"0", {"arbeitsvertragsschule"}, {"kauf", "haus"}},
        {"1", {"arbeit", "vertragsschule"}, {"kauf", "haus"}},
        {"2", {"arbeit", "vertrag", "schule"}, {"kauf", "haus"}},
        {"unlimited", {"arbeit", "vertrag", "schule"}, {"kauf", "haus"}},
    };
    for (const Case& c : cases) {
        QelGermanDecompounder* d = make(std::string("dictionary = \"german.dic\" levels = ") + c.levels);
        EXPECT_EQ(parts(d, "arbeitsvertragsschule"), c.compound) << c.levels;
        EXPECT_EQ(parts(d, "kaufhaus"), c.stored) << c.levels;
    }
    VekMsg* m = nullptr;
    make("dictionary = \"german.dic\" levels = some", &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344287);
}

// Each way of failing has its own code: no dictionary named, a file not found on the path, and a
// file that is not a dictionary.
TEST_F(Decompounder, DefinitionsWithoutADictionaryFail) {
    VekMsg* m = nullptr;
    make("levels = 2", &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344111);
    make("dictionary = \"nosuch.dic\"", &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344107);
    dir_.put("notastore.dic", "plain text");
    make("dictionary = \"notastore.dic\"", &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344250);
    // The last failure carries the underlying error as its previous message, so both codes can be
    // checked.
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(m->previous()->errorCode(), 344242);
}

// The dictionary is only read: using it changes no byte of it and leaves no
// file beside it, and a second decompounder reads it at the same time.
TEST_F(Decompounder, TheDictionaryIsReadWithoutWriting) {
    std::string before = ScratchDir::contents(dictionary_);
    // The names are sorted because directory iteration has no fixed order.
    auto listing = [&] {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(dir_.path())) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    // Taken after SetUp has built the dictionary and before any decompounder opens it, so a file
    // added while reading would show as a difference.
    std::vector<std::string> files = listing();
    QelGermanDecompounder* a = make("dictionary = \"german.dic\"");
    QelGermanDecompounder* b = make("dictionary = \"german.dic\"");
    EXPECT_EQ(parts(a, "haushof"), (V{"haus", "hof"}));
    EXPECT_EQ(parts(b, "bahnhof"), (V{"bahn", "hof"}));
    // The decompounder must still work after this call, which is made here without an actual fork.
    EXPECT_EQ(a->forkInitialize(), nullptr);
    EXPECT_EQ(parts(a, "haushof"), (V{"haus", "hof"}));
    EXPECT_EQ(listing(), files);
    EXPECT_EQ(ScratchDir::contents(dictionary_), before);
}

TEST_F(Decompounder, StoresItsFileNameAndLimitAndRestoresThem) {
    QelGermanDecompounder* d = make("dictionary = \"german.dic\" levels = 1");
    std::vector<unsigned char> bytes(static_cast<std::size_t>(d->storageSize()));
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(d->storeOn(out), nullptr);
    ASSERT_EQ(out.pos(), static_cast<int32_t>(bytes.size()));
    // The tail is a four-byte length of 10, the ten letters of "german.dic" and the four-byte
    // limit 1: 4 + 10 + 4 = 18 bytes. Only the name from the definition is stored, without a
    // directory, so restoring needs a search path that leads to the file.
    std::vector<unsigned char> tail(bytes.end() - 18, bytes.end());
    EXPECT_EQ(tail, (std::vector<unsigned char>{0, 0, 0, 10, 'g', 'e', 'r', 'm', 'a', 'n', '.', 'd', 'i', 'c', 0, 0,
                                                 0, 1}));
    VekMsg* err = nullptr;
    auto* back = new QelGermanDecompounder(err);
    back->addReference();
    made_.push_back(back);
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(back->restoreFrom(*ls_, VekSearchPath(VekString(dir_.path())), in), nullptr);
    EXPECT_EQ(back->levelLimit(), 1);
    EXPECT_EQ(parts(back, "arbeitsvertragsschule"), (V{"arbeit", "vertragsschule"}));
    // Restored where the file cannot be found: the definition's error.
    QelInteropBuffer again(bytes.data(), static_cast<int64_t>(bytes.size()));
    VekMsg* m = back->restoreFrom(*ls_, VekSearchPath(VekString("/nonexistent")), again);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344107);
}

TEST_F(Decompounder, TheFrameSplitsCompoundsWhileScanning) {
    // The frame below searches only the scratch directory, so the folding map has to be there
    // beside the dictionary.
    std::filesystem::copy_file(std::string(QEL_TEST_LIBDIR) + "/utf8/general/fold.map", dir_.file("fold.map"));
    VekMsg* err = nullptr;
    QelLanguageSystemFrame* f = makeFrame(
        parse("(languagesystem = (subprotocol = frame stringops = (std8bit) canonizebefore = (std8bit "
              "\"fold.map\") wordscanner = (std8bit) paragraphscanner = (std8bit) decompounder = (german "
              "(dictionary = \"german.dic\"))))")
            .nth(1),
        VekSearchPath(VekString(dir_.path())), err);
    ASSERT_NE(f, nullptr) << (err ? err->text() : "");
    QelTextBuffer text = textOf("Der Bahnhof am Arbeitsvertrag");
    QelTokenList out(err, 0);
    ASSERT_EQ(f->scanTokens(text, out, kQelScanDecompound | kQelScanAtEnd), nullptr);
    // "Bahnhof" is found although the list has it in small letters, because the definition folds
    // the text before words are looked up. "der" and "am" are too short to be split and stay in
    // the result.
    EXPECT_EQ(texts(out), (V{"der", "bahn", "hof", "am", "arbeit", "vertrag"}));
    // out[2] is "hof", yet it points at the whole of "Bahnhof": byte 4, seven bytes long.
    EXPECT_EQ(out[2].sourceStart(), 4);
    EXPECT_EQ(out[2].sourceLength(), 7);
    f->removeReference();
}

TEST_F(Decompounder, TheToolRefusesBadListsAndExistingFiles) {
    // The refused lists each get an output name of their own, so an existing file cannot be the
    // reason for the refusal. They hold a word given twice, a sign that is not allowed, and a word
    // of 300 bytes.
    EXPECT_NE(qelBuildGermanDictionary(dir_.file("twice.dic"), "haus\nhaus\n"), nullptr);
    EXPECT_NE(qelBuildGermanDictionary(dir_.file("sign.dic"), "a ! b\n"), nullptr);
    EXPECT_NE(qelBuildGermanDictionary(dir_.file("long.dic"), std::string(300, 'x') + "\n"), nullptr);
    // The list is valid here; the call fails because SetUp has already created the dictionary. The
    // tool run below must report the same through its exit status.
    EXPECT_NE(qelBuildGermanDictionary(dictionary_, "haus\n"), nullptr);
    std::string command = std::string(QEL_TEST_GERMANDICT) + " " + dictionary_ + " " + dir_.file("words.txt") +
                          " 2>/dev/null";
    EXPECT_NE(std::system(command.c_str()), 0);
}

}  // namespace
