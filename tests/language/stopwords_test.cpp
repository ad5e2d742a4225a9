/*
 * Drives the stop-word list through its whole life: read from a text file, looked up, walked,
 * stored as bytes, restored, and used by a language frame while scanning. The fixture holds one
 * UTF-8 frame whose rules canonize the words, and a scratch directory for the list files. Most
 * tests build a list from literal text and compare its words, its stored bytes or the error codes
 * of the messages it returns. The later tests go through shipped definitions and the component
 * interface instead, so they cover how a list is found and created from a definition.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "language/stopwords.h"
#include "storage/btreepage.h"
#include "language_support.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"

namespace {

using namespace langtest;

class StopWords : public ::testing::Test {
protected:
    // The frame is shared by the helpers, which pass it to readList and restoreFrom. gtest calls
    // TearDown even when an assertion here ends SetUp early, hence the null check there.
    void SetUp() override {
        ASSERT_TRUE(started());
        ls_ = shippedFrame("utf8");
        ASSERT_NE(ls_, nullptr);
    }
    void TearDown() override {
        if (ls_) ls_->removeReference();
    }
    // The words of a list read from a file of these bytes.
    std::vector<std::string> read(const std::string& bytes, VekMsg** result = nullptr,
                                  QelGenericStopWordList** keep = nullptr) {
        // A caller that passes result gets the message to judge for itself; otherwise a message
        // fails the test. With keep, ownership of the list passes to the caller, which must delete
        // it; without it the list dies here, so its words are copied out first.
        VekMsg* err = nullptr;
        auto* list = new QelGenericStopWordList(err);
        EXPECT_EQ(err, nullptr);
        VekMsg* m = list->readList(*ls_, dir_.put("stop.txt", bytes).c_str());
        if (result) *result = m;
        else EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
        std::vector<std::string> words = wordsOf(*list);
        if (keep) *keep = list;
        else delete list;
        return words;
    }
    // Walks by index with itemAt, which also moves the cursor shared by the list's iterators, so
    // an iterator does not keep its place across this call.
    static std::vector<std::string> wordsOf(const QelGenericStopWordList& list) {
        std::vector<std::string> words;
        QelTextBuffer w;
        for (long i = 0; i < list.length(); ++i) {
            EXPECT_EQ(list.itemAt(i, w), nullptr);
            words.emplace_back(reinterpret_cast<const char*>(w.data()), static_cast<std::size_t>(w.length()));
        }
        return words;
    }
    // The buffer is exactly storageSize() bytes, so the final position check proves that the
    // announced size and the bytes written agree.
    static std::vector<unsigned char> stored(const QelGenericStopWordList& list) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(list.storageSize()));
        QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(list.storeOn(out), nullptr);
        EXPECT_TRUE(out.isOk());
        EXPECT_EQ(out.pos(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }
    // Takes the bytes by value because the interop buffer needs writable memory; the caller's copy
    // stays as it was for later comparison.
    VekMsg* restore(QelGenericStopWordList& list, std::vector<unsigned char> bytes) {
        QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
        return list.restoreFrom(*ls_, in);
    }

    QelLanguageSystemFrame* ls_ = nullptr;
    ScratchDir dir_;
};

TEST_F(StopWords, LinesAreCanonizedSortedAndTheLastLineKeepsItsLastByte) {
    using V = std::vector<std::string>;
    // There is no newline after "of", so a reader that dropped the last byte of every line would
    // give "o".
    EXPECT_EQ(read("The\nAND\nof"), (V{"and", "of", "the"}));
    // CR LF reads as LF; empty lines (of either kind) are skipped.
    EXPECT_EQ(read("The\r\n\r\nAND\r\n\nof\r\n"), read("The\nAND\nof\n"));
    EXPECT_EQ(read("\n\n\r\n"), V{});
    EXPECT_EQ(read(""), V{});
}

TEST_F(StopWords, ARepeatedWordIsKeptOnceWithAWarning) {
    // Has to exist before the read: the repeated word is reported to the error context while
    // readList itself still returns null.
    TroubleRecorder trouble(VekGetErrorContext());
    VekMsg* m = nullptr;
    // "The" and "the" are one word once canonized.
    EXPECT_EQ(read("the\nof\nThe\nand\n", &m), (std::vector<std::string>{"and", "of", "the"}));
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(trouble.codes.size(), 1u);
    EXPECT_EQ(trouble.codes[0], kQelStopRepeatedWord);
}

TEST_F(StopWords, ALongWordIsCutTo255BytesAndMatchedOnThem) {
    std::string longWord(300, 'x');
    QelGenericStopWordList* list = nullptr;
    std::vector<std::string> words = read(longWord + "\n", nullptr, &list);
    std::unique_ptr<QelGenericStopWordList> owned(list);
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words[0], std::string(255, 'x'));
    // The lookup cuts its argument to 255 bytes as well, so 300 and 256 bytes both match the
    // stored word, while 254 bytes stay a different, shorter word.
    EXPECT_EQ(list->isStopWord(longWord.data(), 300), 1);
    EXPECT_EQ(list->isStopWord(longWord.data(), 256), 1);
    EXPECT_EQ(list->isStopWord(longWord.data(), 254), 0);
    std::vector<unsigned char> bytes = stored(*list);
    // Four bytes of word count, four of word length, then the 255 bytes kept: 263 in all. Both
    // numbers are stored high byte first.
    ASSERT_EQ(bytes.size(), 4u + 4 + 255);
    EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 8),
              (std::vector<unsigned char>{0, 0, 0, 1, 0, 0, 0, 255}));
}

TEST_F(StopWords, TheStoredFormRoundTripsByteForByte) {
    QelGenericStopWordList* list = nullptr;
    read("of\nan\n", nullptr, &list);
    std::unique_ptr<QelGenericStopWordList> owned(list);
    std::vector<unsigned char> bytes = stored(*list);
    // Words are stored in sorted order, not file order: "an" comes before "of" although the file
    // lists it second.
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0, 0, 0, 2, 0, 0, 0, 2, 'a', 'n', 0, 0, 0, 2, 'o', 'f'}));
    VekMsg* err = nullptr;
    QelGenericStopWordList back(err);
    ASSERT_EQ(restore(back, bytes), nullptr);
    EXPECT_EQ(wordsOf(back), (std::vector<std::string>{"an", "of"}));
    EXPECT_EQ(stored(back), bytes);
    // Restoring replaces what the list held, so a stored count of zero empties the two-word list.
    EXPECT_EQ(restore(back, {0, 0, 0, 0}), nullptr);
    EXPECT_EQ(back.length(), 0);
}

TEST_F(StopWords, BadStoredListsAreRefusedWithTheirNumbers) {
    // The count is signed, so four 0xFF bytes read as -1. Lengths 0 and 256 fall just outside the
    // accepted 1 to 255. The short-buffer cases end inside the count, inside a word, and before
    // the second word's length.
    struct Case {
        std::vector<unsigned char> bytes;
        int32_t code;
    } cases[] = {
        {{0xFF, 0xFF, 0xFF, 0xFF}, kQelStopNegativeCount},
        {{0, 0}, kQelStopShortBuffer},
        {{0, 0, 0, 1, 0, 0, 0, 0}, kQelStopBadLength},
        {{0, 0, 0, 1, 0, 0, 1, 0}, kQelStopBadLength},
        {{0, 0, 0, 1, 0, 0, 0, 5, 'a'}, kQelStopShortBuffer},
        {{0, 0, 0, 2, 0, 0, 0, 1, 'a'}, kQelStopShortBuffer},
        {{0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 1, 'a'}, 352293},  // a word twice
    };
    for (const Case& c : cases) {
        VekMsg* err = nullptr;
        QelGenericStopWordList list(err);
        VekMsg* m = restore(list, c.bytes);
        ASSERT_NE(m, nullptr);
        // The outer message says that the restore failed; the specific cause is the one chained
        // behind it.
        EXPECT_EQ(m->errorCode(), kQelStopRestoreFailed);
        ASSERT_NE(m->previous(), nullptr);
        EXPECT_EQ(m->previous()->errorCode(), c.code);
    }
}

TEST_F(StopWords, ThePageGrowsUpToItsLimitAndThenRefuses) {
    VekMsg* err = nullptr;
    QelGenericStopWordList list(err);
    VekMsg* m = nullptr;
    long n = 0;
    // 200-byte words: 4096 bytes hold about 19 of them, 64512 about 315.
    for (; n < 1000 && !m; ++n) {
        // Six digits and 194 letters make 200 bytes. The changing number keeps the words distinct,
        // so the loop ends on the size limit and not on a repeated word.
        std::string w = std::to_string(100000 + n) + std::string(194, 'w');
        m = list.insert(w.data(), static_cast<long>(w.size()));
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 352294);
    EXPECT_GT(list.length(), 300);
    EXPECT_LE(list.table().page->blockSize(), 64512u);
    // The first word inserted must still be found after the page has grown and an insert has been
    // refused.
    EXPECT_EQ(list.isStopWord((std::to_string(100000) + std::string(194, 'w')).c_str(), 200), 1);
}

TEST_F(StopWords, IteratorsAndItemAtShareOneCursor) {
    QelGenericStopWordList* list = nullptr;
    read("a\nb\nc\nd\ne\nf\ng\n", nullptr, &list);
    std::unique_ptr<QelGenericStopWordList> owned(list);
    VekMsg* err = nullptr;
    std::unique_ptr<QelStopWordListIterator> it(list->iterator(err)), other(list->iterator(err));
    ASSERT_TRUE(it && other);
    QelTextBuffer w;
    // From here every move is made through one object and observed through another: itemAt(5) puts
    // both iterators on "f", and next() on the first brings the second to "g".
    ASSERT_EQ(list->itemAt(5, w), nullptr);
    EXPECT_EQ(it->position(), 5);
    EXPECT_EQ(other->position(), 5);
    EXPECT_EQ(it->next(), nullptr);
    EXPECT_EQ(other->item(w, err), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.data()), w.length()), "g");
    EXPECT_EQ(it->next(), nullptr);
    EXPECT_EQ(other->atEnd(), 1);
    // Past the last word item() returns 0 and sets a message instead of giving a word.
    EXPECT_EQ(other->item(w, err), 0);
    EXPECT_NE(err, nullptr);
    EXPECT_EQ(it->toFirst(), nullptr);
    EXPECT_EQ(other->atStart(), 1);
    EXPECT_EQ(it->contains(textOf("c"), err), 1);
    EXPECT_EQ(it->contains(textOf("cc"), err), 0);
}

// The shipped definitions of the five languages build frames whose stop
// words are marked and dropped while scanning.
TEST_F(StopWords, ShippedLanguagesDropTheirStopWords) {
    struct Case {
        const char* variant;
        const char* text;
        const char* kept;
    } cases[] = {
        {"english", "The cat and the hat", "cat hat"},
        {"german", "Der Hund und die Katze", "hund katze"},
        {"french", "Le chat et la souris", "chat souris"},
        {"italian", "Il gatto e il cane", "gatto cane"},
        {"spanish", "El gato y el perro", "gato perro"},
    };
    for (const Case& c : cases) {
        std::string dir = std::string(QEL_TEST_LIBDIR) + "/utf8/general/" + c.variant;
        // The language's own directory is searched before the general one, which supplies the
        // files the languages share.
        VekSearchPath path{VekString(dir)};
        path += VekString(std::string(QEL_TEST_LIBDIR) + "/utf8/general");
        VekMsg* err = nullptr;
        QelLanguageSystemFrame* f = makeFrame(readDefinitionFile(dir + "/langsys.def"), path, err);
        ASSERT_EQ(err, nullptr) << c.variant << ": " << (err ? err->text() : "");
        QelTextBuffer text = textOf(c.text);
        QelTokenList out(err, 0);
        // Scanned without the stem flag, so the surviving words come out canonized but whole.
        ASSERT_EQ(f->scanTokens(text, out, kQelScanAtEnd), nullptr);
        std::string kept;
        for (long i = 0; i < out.length(); ++i) kept += (i ? " " : "") + str(out[i]);
        EXPECT_EQ(kept, c.kept) << c.variant;
        // Stored and restored, the list is the same.
        std::vector<unsigned char> bytes(static_cast<std::size_t>(f->storageSize()));
        QelInteropBuffer b(bytes.data(), static_cast<int64_t>(bytes.size()));
        ASSERT_EQ(f->storeOn(b), nullptr);
        QelLanguageSystemFrame* g = new QelLanguageSystemFrame(err);
        g->addReference();
        // The same buffer is used for writing and reading, so it must be rewound before the
        // restore.
        b.pos(0);
        ASSERT_EQ(g->restoreFrom(path, b), nullptr);
        VekMsg* e2 = nullptr;
        std::unique_ptr<QelStopWordListIterator> a(f->stopWordIterator(e2)), z(g->stopWordIterator(e2));
        long na = 0, nz = 0;
        ASSERT_TRUE(a && z);
        EXPECT_EQ(a->num(na), nullptr);
        EXPECT_EQ(z->num(nz), nullptr);
        // The lower bound keeps the comparison below from passing on two empty lists.
        EXPECT_GT(na, 50);
        EXPECT_EQ(na, nz);
        g->removeReference();
        f->removeReference();
    }
}

TEST_F(StopWords, TheComponentMatchesItsOwnAndTheGenericSubprotocol) {
    // Matching ignores letter case and accepts two subprotocols, the component's own and the
    // generic one. The protocol must agree as well: the last spec, with another protocol and an
    // empty subprotocol, is refused.
    QelStopWordMultiByteComponent c;
    QelComponentSpec spec;
    spec.protocol = "STOPWORDS";
    spec.subProtocol = VekResultString(kQelSubStd8Bit);
    EXPECT_TRUE(c.matches(spec));
    spec.subProtocol = "MultiByte";
    EXPECT_TRUE(c.matches(spec));
    spec.subProtocol = "other";
    EXPECT_FALSE(c.matches(spec));
    spec.protocol = "collator";
    spec.subProtocol = "";
    EXPECT_FALSE(c.matches(spec));
}

TEST_F(StopWords, ADefinitionWithoutAFileOrWithAMissingFileFails) {
    VekMsg* err = nullptr;
    QelStopWordMultiByte sw(err);
    ASSERT_EQ(err, nullptr);
    QelSchemaElt none = parse("(stopwords = (multibyte))").nth(1);
    VekMsg* m = sw.createFromDef(*ls_, shippedPath("utf8"), none);
    ASSERT_NE(m, nullptr);
    // Here the code is on the returned message itself, not on one chained behind it: 344111 when
    // the definition names no file, 344107 when the named file is not on the search path.
    EXPECT_EQ(m->errorCode(), 344111);
    QelSchemaElt missing = parse("(stopwords = (multibyte \"nosuch.txt\"))").nth(1);
    m = sw.createFromDef(*ls_, shippedPath("utf8"), missing);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344107);
}

}  // namespace
