/*
 * Exercises a language system frame put together from a text definition: scanning into tokens,
 * stop words, decompounding, stemming, canonizing, sort keys and the stored binary form. A test
 * typically builds a frame through the fixture, scans a string, and compares the tokens by text,
 * flags and source position or as one printed line. The storing tests take the bytes a frame
 * writes, edit them at block offsets and restore them into a new frame. Frames put into frames_
 * give up one reference in TearDown; a test that releases a frame itself keeps it out of that
 * list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/std8bit.h"
#include "language_support.h"
#include "test_components.h"

namespace {

using namespace langtest;

class Frame : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        registerTestComponents();
    }
    // frames_ stands for one reference to each frame in it. A frame that is pushed must not also
    // be released by the test, or its count drops once too often.
    void TearDown() override {
        for (QelLanguageSystemFrame* f : frames_) f->removeReference();
    }
    // A frame of the standard pieces (a plain A-Z fold, applied before
    // scanning unless said) with extra definition entries.
    QelLanguageSystemFrame* frame(const std::string& extra = "",
                                  const std::string& canonizer = "canonizebefore = (std8bit \"fold.map\")") {
        std::string def = "(languagesystem = (subprotocol = frame stringops = (std8bit) " +
                          canonizer + " wordscanner = (std8bit) paragraphscanner = (std8bit) " +
                          extra + "))";
        VekMsg* err = nullptr;
        QelLanguageSystemFrame* f = makeFrame(parse(def).nth(1), shippedPath("utf8"), err);
        // The ASSERT macros return without a value, so they do not fit a function that returns a
        // pointer. A failed build is reported here and may still hand back null.
        EXPECT_EQ(err, nullptr) << (err ? err->text() : "");
        if (f) frames_.push_back(f);
        return f;
    }
    VekMsg* frameError(const std::string& def) {
        VekMsg* err = nullptr;
        QelLanguageSystemFrame* f = makeFrame(parse(def).nth(1), shippedPath("utf8"), err);
        // A frame may exist even when an error is expected, and it is kept so that TearDown
        // releases it.
        if (f) frames_.push_back(f);
        return err;
    }
    struct Tok {
        std::string text;
        // The bits add up: 1 word, 4 stop word, 8 delimiters, 16 number, 64 stemmed. So 17 is a
        // word that is a number, and 65 is a stemmed word.
        int flags;
        // Position and length in the scanned text, not in the token list. In "a, b" the delimiter
        // token starts at 1 and has length 2.
        long start, length;
        bool operator==(const Tok& o) const {
            return text == o.text && flags == o.flags && start == o.start && length == o.length;
        }
    };
    static std::vector<Tok> scan(QelLanguageSystem* ls, const std::string& s, int options,
                                 long* cursor = nullptr, VekMsg** result = nullptr) {
        QelTextBuffer text = textOf(s);
        VekMsg* m = nullptr;
        QelTokenList out(m, 0);
        m = ls->scanTokens(text, out, options);
        // A caller that passes result expects a failure and checks it; for the others an error
        // fails the test here.
        if (result) *result = m;
        else EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
        if (cursor) *cursor = text.atPos();
        std::vector<Tok> toks;
        for (long i = 0; i < out.length(); ++i)
            toks.push_back({str(out[i]), out[i].flags(), out[i].sourceStart(), out[i].sourceLength()});
        return toks;
    }
    static std::string words(const std::vector<Tok>& toks) {
        std::string s;
        // Tokens are printed as text, slash and flags, with a space between them. A delimiter
        // token that is one space therefore shows as two spaces before /8.
        for (const Tok& t : toks) s += (s.empty() ? "" : " ") + t.text + "/" + std::to_string(t.flags);
        return s;
    }
    std::vector<QelLanguageSystemFrame*> frames_;
};

TEST_F(Frame, DictionaryListsTheBuiltInsInOrderAndFindsTheStandardCanonizerFirst) {
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    ASSERT_NE(d, nullptr);
    // The frame, the stop-word list, then the standard set in its table order.
    const char* expected[] = {"QelLanguageSystemFrame", "QelStopWordMultiByte",
                              "QelCanonizer_Std8Bit",   "QelCanonizer1ToMult8",
                              "QelWordScanStd8Bit",     "QelScanWordCont",
                              "QelStemPorter",          "QelStemItalian",
                              "QelStemCircleNoetics",   "QelGermanStemmer",
                              "QelGermanDecompounder",  "QelCogGenStd8Bit",
                              "QelCollatorStd8Bit",     "QelCollatorWeighted8Bit",
                              "QelParaScanStd8Bit",     "QelStringOpsStd8Bit"};
    const long n = sizeof expected / sizeof expected[0];
    // More components may follow the built-ins, so the count is a lower bound and the order is
    // checked for the first n entries.
    ASSERT_GE(d->entries(), n);
    for (long i = 0; i < n; ++i) EXPECT_EQ(d->entry(i).component->name(), expected[i]) << i;
    EXPECT_EQ(d->entry(0).component->protocol(), "languagesystem");
    EXPECT_EQ(d->entry(2).component->minorVersion(), "1");

    QelComponentSpec canon;
    canon.protocol = VekResultString(kQelProtoCanonizer);
    QelComponentIterator* it = nullptr;
    ASSERT_EQ(d->findComponents(canon, it), nullptr);
    QelComponent* first = nullptr;
    ASSERT_EQ(it->next(first, err), 1);
    EXPECT_EQ(first->name(), "QelCanonizer_Std8Bit");
    delete it;

    QelComponentSpec none;
    none.protocol = "nosuchprotocol";
    // Cleared because the iterator was just deleted, and so that the last check can tell that a
    // failed search hands out none.
    it = nullptr;
    VekMsg* m = d->findComponents(none, it);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x55023);
    EXPECT_EQ(it, nullptr);
}

TEST_F(Frame, RegisteringTwiceGivesTwoEntriesAndRemovalOfAnUnknownOneIsRefused) {
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    long before = d->entries();
    using C = TestComponent<QelStemmerComponent, TestStemmer>;
    ASSERT_EQ(d->registerComponent(new C("twice")), nullptr);
    ASSERT_EQ(d->registerComponent(new C("twice")), nullptr);
    QelComponentSpec s;
    s.protocol = VekResultString(kQelProtoStemmer);
    s.subProtocol = "twice";
    QelComponentIterator* it = nullptr;
    ASSERT_EQ(d->findComponents(s, it), nullptr);
    QelComponent* a = nullptr;
    QelComponent* b = nullptr;
    QelComponent* c = nullptr;
    EXPECT_EQ(it->next(a, err), 1);
    EXPECT_EQ(it->next(b, err), 1);
    EXPECT_EQ(it->next(c, err), 0);
    // New entries go at the end, so entry(before) is the first of the two. The iterator follows
    // registration order, which decides what is found first when several components match.
    EXPECT_EQ(a, &*d->entry(before).component);  // the older first
    delete it;

    QelComponent* stranger = new C("never registered");
    QelComponent* keep = stranger;
    // No entry has this subprotocol, so the call refuses it and leaves the pointer unchanged. The
    // test still owns the object and has to delete it.
    VekMsg* m = d->removeComponent(stranger);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x55023);
    EXPECT_EQ(stranger, keep);  // left alone
    delete stranger;
    // This object was not registered itself, yet its removal succeeds, so entries are matched by
    // what the component says it is and not by address. One call takes away one entry: before + 2,
    // then before + 1, then before. The pointer comes back null, which leaves the test nothing to
    // delete.
    QelComponent* probe = new C("twice");
    ASSERT_EQ(d->removeComponent(probe), nullptr);
    EXPECT_EQ(probe, nullptr);
    probe = new C("twice");
    ASSERT_EQ(d->removeComponent(probe), nullptr);
    EXPECT_EQ(d->entries(), before);
}

TEST_F(Frame, DelimitersAndAtEndFollowTheOptionBits) {
    QelLanguageSystemFrame* f = frame();
    ASSERT_NE(f, nullptr);
    using V = std::vector<Tok>;
    EXPECT_EQ(scan(f, "a, b", kQelScanDelimiters | kQelScanAtEnd),
              (V{{"a", 1, 0, 1}, {", ", 8, 1, 2}, {"b", 1, 3, 1}}));
    // Without kQelScanAtEnd the final b might be the start of a longer word, so it is held back
    // together with the delimiter text in front of it. Delimiters go out when the word after them
    // is finished.
    EXPECT_EQ(scan(f, "a, b", kQelScanDelimiters), (V{{"a", 1, 0, 1}}));
    EXPECT_EQ(scan(f, "a, b", kQelScanAtEnd), (V{{"a", 1, 0, 1}, {"b", 1, 3, 1}}));
    long cursor = -1;
    EXPECT_EQ(scan(f, "hello wor", 0, &cursor), (V{{"hello", 1, 0, 5}}));
    EXPECT_EQ(cursor, 6);  // on the 'w' of the word that may go on
    EXPECT_EQ(words(scan(f, "hello wor", kQelScanAtEnd)), "hello/1 wor/1");
    // Delimiter text after the last word only at the end of the text.
    EXPECT_EQ(words(scan(f, "a b. ", kQelScanDelimiters | kQelScanAtEnd)), "a/1  /8 b/1 . /8");
    EXPECT_EQ(words(scan(f, "a b. ", kQelScanDelimiters)), "a/1  /8 b/1");
    EXPECT_TRUE(scan(f, "", kQelScanAtEnd | kQelScanDelimiters).empty());
    // Canonized before scanning, numbers flagged and never stemmed.
    EXPECT_EQ(words(scan(f, "ABC 0042 x1", kQelScanAtEnd)), "abc/1 0042/17 x1/1");
}

TEST_F(Frame, StopWordsDecompoundingAndStemming) {
    QelLanguageSystemFrame* f =
        frame("stopwords = (teststop) decompounder = (testsplit) stemmer = (teststem)");
    ASSERT_NE(f, nullptr);
    const int end = kQelScanAtEnd;
    // Canonized before scanning: stop words leave no token and no gap.
    auto t = scan(f, "The cats of 42", end);
    EXPECT_EQ(words(t), "cats/1 42/17");
    // Dropped stop words still count in the position: "The cats of " is 12 bytes, so 42 starts at
    // 12.
    EXPECT_EQ(t[1].start, 12);
    EXPECT_EQ(words(scan(f, "The cats of 42", end | kQelScanStem)), "cat/65 42/17");
    // Kept stop words carry 4, never 1, and are neither stemmed nor numbers.
    EXPECT_EQ(words(scan(f, "the cats of", end | kQelScanStem | kQelScanKeepStopWords)),
              "the/4 cat/65 of/4");
    // '+' is not a word byte: splitting needs a word that holds one.
    QelToken w = f->nullToken();
    // The word is built by hand and has 4 + 1 + 3 + 1 + 4 = 13 bytes. A null token starts with the
    // delimiter flag, so the word flag must be set as well.
    ASSERT_EQ(w.copyFrom("dogs+the+cats", 13), nullptr);
    ASSERT_EQ(w.setFlags(kQelTokenWord), nullptr);
    VekMsg* m = nullptr;
    QelTokenList parts(m, 0);
    ASSERT_EQ(f->decompound(w, parts), nullptr);
    // The stop word comes back as a part too. Dropping it is the work of scanTokens, as the next
    // test shows.
    EXPECT_EQ(parts.length(), 3);
}

TEST_F(Frame, DecompoundedStopWordsAreDroppedOrKept) {
    // A word scanner of the test's own: '+' belongs to words.
    std::string dir = std::string(QEL_TEST_BINARY_DIR) + "/frame_test_words";
    std::string cmd = "mkdir -p " + dir;
    ASSERT_EQ(system(cmd.c_str()), 0);
    FILE* fp = fopen((dir + "/plus.txt").c_str(), "w");
    ASSERT_NE(fp, nullptr);
    // The table lists one byte value in decimal on each line, with # starting a comment. Only '+'
    // and a to z are word bytes here, so the samples are lower case: with canonizeafter, folding
    // comes too late to help the scanner.
    fputs("43  # the plus sign\n", fp);
    for (int c = 'a'; c <= 'z'; ++c) fprintf(fp, "%d\n", c);
    // Closed before makeFrame reads the file, or buffered lines could be missing from it.
    fclose(fp);
    std::string def =
        "(languagesystem = (stringops = (std8bit) canonizeafter = (std8bit \"fold.map\") "
        "wordscanner = (std8bit \"plus.txt\") paragraphscanner = (std8bit) "
        "stopwords = (teststop) decompounder = (testsplit) stemmer = (teststem)))";
    VekSearchPath path{VekString(dir)};
    // plus.txt comes from the test's own directory, fold.map from this second one.
    path += VekString(std::string(QEL_TEST_LIBDIR) + "/utf8/general");
    VekMsg* err = nullptr;
    QelLanguageSystemFrame* f = makeFrame(parse(def).nth(1), path, err);
    // The streamed message is evaluated just when the assertion fails, so a null err is not
    // dereferenced.
    ASSERT_EQ(err, nullptr) << err->text();
    frames_.push_back(f);
    EXPECT_EQ(f->preCanonize(), 0);
    const int opts = kQelScanAtEnd | kQelScanDecompound;
    // The compound is split first and each part is then checked as a stop word: "the" goes, dogs
    // and cats stay. When stop words are kept, it stays in its place with flag 4.
    EXPECT_EQ(words(scan(f, "dogs+the+cats x", opts)), "dogs/1 cats/1 x/1");
    EXPECT_EQ(words(scan(f, "dogs+the+cats", opts | kQelScanKeepStopWords)), "dogs/1 the/4 cats/1");
    // A compound made of nothing but stop words leaves no token, and scanning goes on with the
    // next word.
    EXPECT_EQ(words(scan(f, "the+of y", opts)), "y/1");
    EXPECT_EQ(words(scan(f, "dogs+cats", opts | kQelScanStem)), "dog/65 cat/65");
    // Without decompounding the compound stays one word.
    EXPECT_EQ(words(scan(f, "dogs+cats", kQelScanAtEnd)), "dogs+cats/1");
}

TEST_F(Frame, CanonizingBeforeScanningMustKeepTheLength) {
    QelLanguageSystemFrame* f = frame("", "canonizebefore = (testdouble)");
    ASSERT_NE(f, nullptr);
    VekMsg* m = nullptr;
    // testdouble turns the two bytes of "ab" into four. Passing &m makes scan hand the error back
    // instead of failing the test.
    scan(f, "ab", kQelScanAtEnd, nullptr, &m);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x54055);
    EXPECT_NE(m->text().find("from 2 to 4"), std::string::npos) << m->text();
}

TEST_F(Frame, DefinitionErrors) {
    // Leaves two parentheses open, which the "))" added after each case closes. No canonizer is
    // given here, as the cases supply it.
    const std::string base =
        "(languagesystem = (stringops = (std8bit) wordscanner = (std8bit) paragraphscanner = (std8bit) ";
    struct Case { std::string extra; long code; };
    // Two canonizers and no canonizer are separate errors: the first case names both canonizeafter
    // and canonize, the second neither. A component name without a match gives the same 0x55023 as
    // a dictionary search.
    const Case cases[] = {
        {"canonizeafter = (std8bit \"fold.map\") canonize = (std8bit \"fold.map\")", 344351},
        {"", 344352},
        {"canonize = (std8bit)", 0x54050},  // no map file
        {"canonize = (std8bit \"absent.map\")", 0x54050},
        {"canonize = (std8bit \"fold.map\") stemmer = (nosuchstemmer)", 0x55023},
    };
    for (const Case& c : cases) {
        VekMsg* m = frameError(base + c.extra + "))");
        ASSERT_NE(m, nullptr) << c.extra;
        EXPECT_EQ(m->errorCode(), c.code) << c.extra << ": " << m->text();
    }
    // Has a canonizer and both scanners but no stringops, which is reported with a code of its
    // own.
    VekMsg* m = frameError("(languagesystem = (canonize = (std8bit \"fold.map\") wordscanner = (std8bit) "
                           "paragraphscanner = (std8bit)))");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x54048);
    m = frameError(base + "canonize = (std8bit \"absent.map\")))");
    ASSERT_NE(m, nullptr);
    // Errors are chained: the outer one is the 0x54050 of the table above, and previous() holds
    // what led to it.
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(m->previous()->errorCode(), 344107);
}

TEST_F(Frame, PiecesLocalesAndDefaults) {
    QelLanguageSystemFrame* f = frame();
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->hasStemmer(), 0);
    EXPECT_EQ(f->hasDecompounder(), 0);
    EXPECT_EQ(f->hasParagraphScanner(), 1);
    EXPECT_EQ(f->collationLevels(), 1);
    EXPECT_EQ(f->minBytesPerCharacter(), 1);
    VekString a, b, c;
    ASSERT_EQ(f->locale(a, b, c), nullptr);
    EXPECT_EQ(a, VekResultString(344121));
    EXPECT_EQ(b, VekResultString(344122));
    EXPECT_EQ(c, VekResultString(344119));  // from the first piece
    QelToken nt = f->nullToken();
    EXPECT_EQ(nt.owner(), f);
    EXPECT_EQ(nt.flags(), kQelTokenDelimiters);
    EXPECT_EQ(nt.length(), 0);
    EXPECT_EQ(f->isStemmable(textOf("walking")), 0);  // no stemmer
    EXPECT_EQ(f->asProtocol("LanguageSystem", ""), f);
    // The case of the protocol name does not matter, as the two spellings show, while a different
    // subprotocol gives null.
    EXPECT_EQ(f->asProtocol("languagesystem", "frame"), f);
    EXPECT_EQ(f->asProtocol("languagesystem", "other"), nullptr);
    QelLanguageSystemFrame* s = frame("stemmer = (teststem)");
    EXPECT_EQ(s->isStemmable(textOf("walks")), 1);
    EXPECT_EQ(s->isStemmable(textOf("ab")), 0);
    EXPECT_EQ(s->isStemmable(textOf("walk5")), 0);
    // A token's isStemmable refuses tokens already stemmed.
    QelToken t = s->nullToken();
    ASSERT_EQ(t.copyFrom("walks", 5), nullptr);
    ASSERT_EQ(t.setFlags(kQelTokenWord), nullptr);
    EXPECT_EQ(t.isStemmable(), 1);
    // With an argument, isStemmed sets the state. The same text that was stemmable a moment ago is
    // then refused.
    ASSERT_EQ(t.isStemmed(1), nullptr);
    EXPECT_EQ(t.isStemmable(), 0);
    QelTextBuffer para;
    ASSERT_EQ(f->paragraphBreak(para), nullptr);
    EXPECT_EQ(para.length(), 2);
}

TEST_F(Frame, SortKeysCompareAndTokenForwarding) {
    QelLanguageSystemFrame* f = frame("collator = (std8bit)");
    QelBuffer empty(16), three("abc", 3), key(16);
    EXPECT_EQ(f->compare(three, three, -1), 0);
    // Against an empty buffer the result is the difference in length and not just a sign: 0 - 3 =
    // -3, and 3 - 0 = 3 the other way round. The 16 given to empty is room, not data.
    EXPECT_EQ(f->compare(empty, three, -1), -3);
    EXPECT_EQ(f->compare(three, empty, -1), 3);
    EXPECT_EQ(f->compare("abc", 3, "abc", 3, -1), 0);
    const char* same = "xyz";
    // One address on both sides gives 0 although the lengths 3 and 2 differ, so this call cannot
    // tell a string from its own prefix at the same address.
    EXPECT_EQ(f->compare(same, 3, same, 2, -1), 0);  // the same address
    // The third argument limits the key in bytes: 2 cuts "abc" to two, while 0 means no limit and
    // gives three.
    ASSERT_EQ(f->toSortable(textOf("abc"), key, 2, -1), nullptr);
    EXPECT_EQ(key.dataSize(), 2u);
    ASSERT_EQ(f->toSortable(textOf("abc"), key, 0, -1), nullptr);
    EXPECT_EQ(key.dataSize(), 3u);
    long r = 0;
    ASSERT_EQ(f->compareText(textOf("ab"), textOf("abc"), r, -1), nullptr);
    EXPECT_LT(r, 0);

    QelToken t = f->nullToken();
    ASSERT_EQ(t.copyFrom("42", 2), nullptr);
    // Pads with zeros on the left to five characters. The value stays 42, while the character
    // count becomes 5.
    ASSERT_EQ(t.zeroFillNumber(5), nullptr);
    EXPECT_EQ(str(t), "00042");
    EXPECT_EQ(t.numericValue(), 42);
    EXPECT_EQ(t.charCount(), 5);
    VekMsg* m = nullptr;
    EXPECT_EQ(t.compareTo(m, textOf("00042"), -1), 0);
    QelToken back = f->nullToken();
    // back starts out as a delimiter token; the call replaces both its text and its flags.
    ASSERT_EQ(f->fromSortable(QelBuffer("117", 3), 1, back), nullptr);
    EXPECT_EQ(str(back), "117");
    EXPECT_EQ(back.flags(), kQelTokenWord | kQelTokenStemmed | kQelTokenNumber);
    QelToken canon = f->nullToken();
    QelToken upper = f->nullToken();
    ASSERT_EQ(upper.copyFrom("MiX", 3), nullptr);
    // The result goes into canon and the source token keeps its text, so both are checked.
    ASSERT_EQ(upper.canonize(canon), nullptr);
    EXPECT_EQ(str(canon), "mix");
    EXPECT_EQ(str(upper), "MiX");

    QelCollatorIterator* it = f->collatorIterator(m);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->length(), 256);
    QelTextBuffer code;
    for (int i = 0; i < 256; ++i) {
        // get also moves the iterator on by one, so the loop needs no step of its own and ends
        // past code 255.
        ASSERT_EQ(it->get(code), nullptr);
        ASSERT_EQ(code[0], i);
    }
    EXPECT_TRUE(it->atEnd());
    // A move returns 1 when it was made and 0 when it would leave the range. From the end, going
    // back 256 reaches the first code, and one step further is refused.
    EXPECT_EQ(*it += 1, 0);
    EXPECT_EQ(*it -= 256, 1);
    EXPECT_TRUE(it->atFirst());
    EXPECT_EQ(*it -= 1, 0);
    delete it;
}

// The stored form: the frame's component spec, three locale strings and nine
// length-prefixed blocks.
struct Stored {
    std::vector<unsigned char> bytes;
    static uint32_t be32(const unsigned char* p) {
        // High byte first, whatever the byte order of the host. The bytes are widened before
        // shifting because a plain int could overflow at 24 bits.
        return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
    }
    // Offsets of the nine block length words.
    std::vector<std::size_t> blocks() const {
        std::size_t at = 0;
        // A string is a four-byte length and then its bytes, so one of 5 bytes moves at by 9. Ten
        // strings precede the blocks, and this count must follow if the stored header changes.
        for (int i = 0; i < 10; ++i) at += 4 + be32(&bytes[at]);  // spec (7) + locales (3)
        std::vector<std::size_t> out;
        // An offset points at the length word, so the contents start four bytes later. An absent
        // piece is just four zero bytes and still gets its offset.
        while (at + 4 <= bytes.size()) {
            out.push_back(at);
            at += 4 + be32(&bytes[at]);
        }
        return out;
    }
};

Stored store(const QelLanguageSystem* f) {
    Stored s;
    // storageSize has to be exact: the buffer is made that large, and the position after writing
    // must equal it.
    s.bytes.resize(static_cast<std::size_t>(f->storageSize()));
    QelInteropBuffer out(s.bytes.data(), static_cast<int64_t>(s.bytes.size()));
    EXPECT_EQ(f->storeOn(out), nullptr);
    EXPECT_EQ(out.pos(), static_cast<int32_t>(s.bytes.size()));
    return s;
}

VekMsg* restore(std::vector<unsigned char>& bytes, QelLanguageSystemFrame*& out) {
    VekMsg* err = nullptr;
    out = new QelLanguageSystemFrame(err);
    // out is set even when restoring fails, so the caller must push or release the frame in either
    // case.
    out->addReference();
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    return out->restoreFrom(shippedPath("utf8"), in);
}

TEST_F(Frame, StoresAndRestoresToTheSameIdentityAndTokens) {
    QelLanguageSystemFrame* f = shippedFrame("utf8");
    ASSERT_NE(f, nullptr);
    frames_.push_back(f);
    Stored s = store(f);
    // Layout: the component spec first.
    QelComponentSpec spec;
    QelInteropBuffer head(s.bytes.data(), static_cast<int64_t>(s.bytes.size()));
    ASSERT_EQ(spec.restoreFrom(head), nullptr);
    EXPECT_EQ(spec.protocol, "languagesystem");
    EXPECT_EQ(spec.subProtocol, "frame");
    EXPECT_EQ(spec.majorVersion, "1");
    EXPECT_EQ(spec.minorVersion, "1");
    VekString l1, l2, l3;
    Get(head, l1);
    Get(head, l2);
    Get(head, l3);
    EXPECT_EQ(l1, "general");
    EXPECT_EQ(l3, "utf8");
    // Block order as used below: 1 canonizer, 2 word scanner, 3 stemmer, 4 decompounder, 5 cognate
    // generator, 7 stop words, 8 paragraph scanner.
    std::vector<std::size_t> b = s.blocks();
    ASSERT_EQ(b.size(), 9u);
    // Absent pieces (stemmer, decompounder, stop words) are zero lengths.
    EXPECT_EQ(Stored::be32(&s.bytes[b[3]]), 0u);
    EXPECT_EQ(Stored::be32(&s.bytes[b[4]]), 0u);
    EXPECT_EQ(Stored::be32(&s.bytes[b[7]]), 0u);
    // The canonizer block: its component spec, 256 map bytes, the flag 1.
    std::size_t canon = b[1];
    // n counts the bytes after the length word, so the block ends at canon + 4 + n. The flag takes
    // the last four bytes, from canon + n, and the map begins 256 bytes before it.
    uint32_t n = Stored::be32(&s.bytes[canon]);
    EXPECT_EQ(Stored::be32(&s.bytes[canon + n]), 1u);
    EXPECT_EQ(s.bytes[canon + n - 256 + 'A'], 'a');
    // The word-scanner block ends with its 256 table bytes.
    std::size_t ws = b[2];
    // With no flag after it, the table starts at ws + 4 + wn - 256. A 1 marks a word byte, here
    // 0xE4, and a 0 marks one that splits, here the space.
    uint32_t wn = Stored::be32(&s.bytes[ws]);
    EXPECT_EQ(s.bytes[ws + 4 + wn - 256 + 0xE4], 1);
    EXPECT_EQ(s.bytes[ws + 4 + wn - 256 + ' '], 0);

    QelLanguageSystemFrame* r = nullptr;
    VekMsg* m = restore(s.bytes, r);
    // Pushed before the check, since a failed ASSERT leaves the test at once and the frame would
    // stay unreleased.
    frames_.push_back(r);
    ASSERT_EQ(m, nullptr) << m->text();
    EXPECT_EQ(r->name(), f->name());
    EXPECT_EQ(r->minorVersion(), "1");
    EXPECT_EQ(r->preCanonize(), 1);
    EXPECT_EQ(store(r).bytes, s.bytes);
    const std::string sample = "Hello, WORLD: 2 naïve Straße. ";
    const int opts = kQelScanAtEnd | kQelScanDelimiters;
    EXPECT_EQ(words(scan(r, sample, opts)), words(scan(f, sample, opts)));
}

TEST_F(Frame, RefusesDamagedStoredForms) {
    QelLanguageSystemFrame* f = shippedFrame("utf8");
    frames_.push_back(f);
    Stored s = store(f);
    std::vector<std::size_t> b = s.blocks();
    auto setBe32 = [](std::vector<unsigned char>& v, std::size_t at, uint32_t x) {
        v[at] = x >> 24, v[at + 1] = x >> 16, v[at + 2] = x >> 8, v[at + 3] = x;
    };
    // An inner code of 0 skips the check of the previous error. A failed ASSERT leaves just this
    // lambda, so the release of r after the call still happens.
    auto outerAndInner = [](VekMsg* m, long outer, long inner) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->errorCode(), outer) << m->text();
        if (inner) {
            ASSERT_NE(m->previous(), nullptr);
            EXPECT_EQ(m->previous()->errorCode(), inner) << m->previous()->text();
        }
    };
    QelLanguageSystemFrame* r = nullptr;
    {   // The paragraph scanner is required.
        // Keeps the length word of the last block and drops its contents. With the length set to 0
        // the form is complete but lacks the piece, so the error is not one of truncation.
        std::vector<unsigned char> v(s.bytes.begin(), s.bytes.begin() + static_cast<long>(b[8]) + 4);
        setBe32(v, b[8], 0);
        outerAndInner(restore(v, r), 0x5404c, 0x54051);
        r->removeReference();
    }
    {   // A block three bytes longer than its piece reads.
        std::vector<unsigned char> v = s.bytes;
        // The three added bytes are really there, so the piece itself can be read and the mismatch
        // shows as bytes left over in its block.
        setBe32(v, b[8], Stored::be32(&v[b[8]]) + 3);
        v.insert(v.end(), 3, 0);
        outerAndInner(restore(v, r), 0x5404c, 0x54054);
        r->removeReference();
    }
    {   // Cut short anywhere inside the blocks.
        // The cuts fall inside the first length word, inside the canonizer's contents and one byte
        // before the end.
        for (std::size_t cut : {b[0] + 2, b[1] + 100, s.bytes.size() - 1}) {
            std::vector<unsigned char> v(s.bytes.begin(), s.bytes.begin() + static_cast<long>(cut));
            VekMsg* m = restore(v, r);
            ASSERT_NE(m, nullptr) << cut;
            r->removeReference();
        }
    }
    {   // A piece of another kind in a place: the cognate generator's
        // block where the stemmer's belongs.
        std::vector<unsigned char> v(s.bytes.begin(), s.bytes.begin() + static_cast<long>(b[3]));
        // The copy replaces the empty stemmer block, and the blocks from the decompounder on
        // follow unchanged. Nothing else is out of place, so the error comes from the kind of
        // piece.
        v.insert(v.end(), s.bytes.begin() + static_cast<long>(b[5]), s.bytes.begin() + static_cast<long>(b[6]));
        v.insert(v.end(), s.bytes.begin() + static_cast<long>(b[4]), s.bytes.end());
        outerAndInner(restore(v, r), 0x5404c, 0x5404d);
        r->removeReference();
    }
    {   // A negative block length.
        std::vector<unsigned char> v = s.bytes;
        // Read as a signed 32-bit number, this is -16.
        setBe32(v, b[3], 0xFFFFFFF0u);
        outerAndInner(restore(v, r), 0x5404c, 0x54052);
        r->removeReference();
    }
    {   // A version that is no number.
        std::vector<unsigned char> v = s.bytes;
        std::size_t at = 0;
        // Skips five strings to reach the length word of the sixth, the major version; its text
        // starts four bytes later.
        for (int i = 0; i < 5; ++i) at += 4 + Stored::be32(&v[at]);
        v[at + 4] = 'x';  // the major version "1"
        outerAndInner(restore(v, r), 344374, 0);
        r->removeReference();
    }
}

TEST_F(Frame, ReadsTheFormOfVersionOneZero) {
    QelLanguageSystemFrame* f = shippedFrame("utf8");
    frames_.push_back(f);
    Stored s = store(f);
    std::vector<std::size_t> b = s.blocks();
    // The frame's minor version "1" becomes "0", and an extra canonizer
    // block follows the word scanner's: first empty, then holding the
    // canonizer moved out of its usual place.
    std::size_t at = 0;
    // Six strings are skipped here, one more than for the major version. Changing one character
    // keeps the lengths, so the offsets in b hold for v too.
    for (int i = 0; i < 6; ++i) at += 4 + Stored::be32(&s.bytes[at]);
    std::vector<unsigned char> v = s.bytes;
    v[at + 4] = '0';
    std::vector<unsigned char> canonBlock(v.begin() + static_cast<long>(b[1]), v.begin() + static_cast<long>(b[2]));
    std::vector<unsigned char> old;
    // Everything up to the end of the word-scanner block, then a zero length as the empty extra
    // block, then the rest from the stemmer on.
    old.insert(old.end(), v.begin(), v.begin() + static_cast<long>(b[3]));
    old.insert(old.end(), {0, 0, 0, 0});
    old.insert(old.end(), v.begin() + static_cast<long>(b[3]), v.end());
    QelLanguageSystemFrame* r = nullptr;
    VekMsg* m = restore(old, r);
    frames_.push_back(r);
    ASSERT_EQ(m, nullptr) << m->text();
    EXPECT_EQ(r->minorVersion(), "0");
    ASSERT_NE(r->canonizer(), nullptr);

    std::vector<unsigned char> moved;
    // Here the usual canonizer place gets the zero length and the extra block holds the canonizer,
    // so a reader that looked in one place alone would end up without it.
    moved.insert(moved.end(), v.begin(), v.begin() + static_cast<long>(b[1]));
    moved.insert(moved.end(), {0, 0, 0, 0});
    moved.insert(moved.end(), v.begin() + static_cast<long>(b[2]), v.begin() + static_cast<long>(b[3]));
    moved.insert(moved.end(), canonBlock.begin(), canonBlock.end());
    moved.insert(moved.end(), v.begin() + static_cast<long>(b[3]), v.end());
    r = nullptr;
    m = restore(moved, r);
    frames_.push_back(r);
    ASSERT_EQ(m, nullptr) << m->text();
    ASSERT_NE(r->canonizer(), nullptr);
    EXPECT_EQ(words(scan(r, "ABC", kQelScanAtEnd)), "abc/1");
}

TEST_F(Frame, ShippedDefinitionsKeepUtf8WholeAndFoldLatin1) {
    QelLanguageSystemFrame* u = shippedFrame("utf8");
    QelLanguageSystemFrame* l = shippedFrame("latin1");
    ASSERT_NE(u, nullptr);
    ASSERT_NE(l, nullptr);
    frames_.push_back(u);
    frames_.push_back(l);
    // In UTF-8 a character outside ASCII consists of bytes from 128 up, so these must be word
    // bytes and the fold must leave them alone, or characters would be split or damaged.
    EXPECT_EQ(words(scan(u, "naïve café Straße 東京 ABC", kQelScanAtEnd)),
              "naïve/1 café/1 straße/1 東京/1 abc/1");
    // Every byte of the multi-byte characters is kept.
    EXPECT_EQ(words(scan(u, "ÀÉÎ", kQelScanAtEnd)), "ÀÉÎ/1");
    // Latin-1 bytes: letters 192-255 are word bytes and fold; 128-191 split.
    EXPECT_EQ(words(scan(l, "na\xEFve CAF\xC9 a-b \xC0\xD7x", kQelScanAtEnd)),
              "na\xEFve/1 caf\xE9/1 a/1 b/1 \xE0\xD7x/1");
    // 0xAB is 171, inside the range that splits in Latin-1. In UTF-8 the same value can be part of
    // a letter, so the two definitions need different word tables.
    EXPECT_EQ(words(scan(l, "x\xABy", kQelScanAtEnd)), "x/1 y/1");
}

}  // namespace
