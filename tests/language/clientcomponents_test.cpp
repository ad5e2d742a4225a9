/*
 * Checks how client-supplied language components, described by a block of callbacks, are
 * registered, found, instantiated, run and removed. A block's callback makes a callback table,
 * which makeTable fills from file-level globals because the callbacks are plain function pointers
 * and can carry no state of their own. A test therefore sets those globals before an instance is
 * made, then runs the scanner, canonizer or stemmer and compares texts, error code chains and
 * release counters. Most tests go through the fixture's instance(), which removes the component
 * again at once; the others register and unregister by hand because the component has to stay
 * findable.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "language/clientcomponents.h"
#include "language/texthandle.h"
#include "language_support.h"

namespace {

using namespace langtest;

// Follows previous() from the head of the chain, so the first code is the outermost message and
// back() is the one at its end. A null message gives an empty vector, which is how success would
// show.
std::vector<int32_t> codes(VekMsg* m) {
    std::vector<int32_t> out;
    for (; m; m = m->previous()) out.push_back(m->errorCode());
    return out;
}

// Counters bumped by the callbacks below. SetUp clears these three but not storeSize, so a test
// that changes storeSize has to put it back to 3.
int tablesReleased = 0;
int blocksReleased = 0;
int storeCalls = 0;
long storeSize = 3;

uint16_t one(QelClientTable*) { return 1; }
uint16_t two(QelClientTable*) { return 2; }
void required(void) {}
// The table comes from new in makeTable and is deleted here, so tablesReleased also tells whether
// an instance gave its table back exactly once.
void releaseTable(QelClientTable* t) {
    ++tablesReleased;
    delete t;
}
void releaseBlock(sCOMPONENTtag*) { ++blocksReleased; }
void releaseStatus(QelClientTable*, int32_t) {}

// Upper-cases the text in place through the text calls.
int32_t upper(QelClientTable*, QelTextHandle* text) {
    char* p = static_cast<char*>(sTextGetMemPtr(text));
    for (long i = 0; i < sTextLength(text); ++i) p[i] = static_cast<char>(std::toupper(p[i]));
    return 0;
}
int32_t afterScanning(QelClientTable*) { return 1; }

// Reports the words it was told to (a table of pairs in word 0).
int32_t scanPairs(QelClientTable* t, QelTextHandle*, QelWordOffsetHandle* words, int) {
    auto* pairs = static_cast<std::vector<std::pair<long, long>>*>(t->unused0);
    for (auto& p : *pairs)
        if (sScanWordOffsetsPush(words, p.first, p.second)) return 9;
    return 0;
}
// Reports every run of letters.
int32_t scanLetters(QelClientTable*, QelTextHandle* text, QelWordOffsetHandle* words, int) {
    const char* p = static_cast<const char*>(sTextGetMemPtr(text));
    long n = sTextLength(text);
    for (long i = sTextTell(text); i < n;) {
        while (i < n && !std::isalpha(static_cast<unsigned char>(p[i]))) ++i;
        long s = i;
        while (i < n && std::isalpha(static_cast<unsigned char>(p[i]))) ++i;
        // When only non-letters remain, the skipping loop stops at n and s equals i, so no empty
        // word is pushed.
        if (i > s && sScanWordOffsetsPush(words, s, i)) return 9;
    }
    return 0;
}
// Drops a final 's'.
int32_t stemS(QelClientTable*, QelTextHandle* text) {
    long n = sTextLength(text);
    const char* p = static_cast<const char*>(sTextGetMemPtr(text));
    // The text is cut by shortening its length: "cats" goes from 4 to 3. The n > 1 test keeps a
    // lone "s" from becoming an empty word.
    if (n > 1 && p[n - 1] == 's') (void)sTextNewLength(text, n - 1);
    return 0;
}
// Reads storeSize at the time of the call, so a test can change the answer after the instance
// exists.
long sizeAnswer(QelClientTable*) { return storeSize; }
// Fills the whole room it is given with 'z', so a test can see in the buffer how far the callback
// wrote.
int32_t storeBytes(QelClientTable*, void* at, long n) {
    ++storeCalls;
    std::memset(at, 'z', static_cast<std::size_t>(n));
    return 0;
}
int32_t restoreBytes(QelClientTable*, QelLssHolder*, const char*, long, const void*, long) { return 0; }

// Inputs of makeTable and scanPairs. They are read when a callback runs, not when a block is
// built, so they must be set before the table is made or the scan is started.
std::vector<std::pair<long, long>> pairsToPush;
const char* tableSpec = nullptr;
void (*kindSetup)(QelClientTable*) = nullptr;

QelClientTable* makeTable() {
    // The braces zero the table, so a callback that is not set below or by kindSetup stays null.
    // The tests of missing callbacks rely on this.
    auto* t = new QelClientTable{};
    t->specText = tableSpec;
    t->release = releaseTable;
    t->minBytesPerCharacter = one;
    t->maxBytesPerCharacter = one;
    t->required14 = required;
    t->releaseStatus = releaseStatus;
    t->unused0 = &pairsToPush;
    // Runs last so that a setup can override the defaults above, as the case with a minimum width
    // of 2 does.
    if (kindSetup) kindSetup(t);
    return t;
}

class ClientComponents : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        tablesReleased = blocksReleased = storeCalls = 0;
        kindSetup = nullptr;
        pairsToPush.clear();
    }
    sCOMPONENTtag block(const char* spec) { return sCOMPONENTtag{spec, makeTable, releaseBlock}; }
    // An instance made by the component of the block (registered for the
    // call and removed again).
    QelLangSysRTTI* instance(sCOMPONENTtag& b, const char* table, void (*setup)(QelClientTable*),
                             VekMsg*& err) {
        // makeTable reads both globals, so they have to be in place before the component is asked
        // for an instance.
        tableSpec = table;
        kindSetup = setup;
        err = sRegisterNewComponent(&b);
        if (err) return nullptr;
        QelComponentDictionary* d = vkExistingComponentDictionary();
        // Relies on a new registration being the last entry of the dictionary.
        QelComponent* c = d->entry(d->entries() - 1).component;
        QelLangSysRTTI* made = c->makeInstance(err);
        // The reference is taken before the component is removed, and callers go on using the
        // instance after that.
        if (made) made->addReference();
        EXPECT_EQ(sUnRegisterComponent(&b), nullptr);
        return made;
    }
};

// Expected codes are listed from the head of the chain. A missing text or callback gives a single
// code, while a spec that was read and refused gives 356368 with the reason behind it. The last
// three cases share 356368, 356372 and 356371 and differ just in the final code.
TEST_F(ClientComponents, RegistrationRefusesBadBlocksWithTheirNumbers) {
    struct Case {
        sCOMPONENTtag block;
        std::vector<int32_t> codes;
    } cases[] = {
        {{nullptr, makeTable, releaseBlock}, {356364}},
        {{"", makeTable, releaseBlock}, {356365}},
        {{"(protocol = canonizer subprotocol = c)", nullptr, releaseBlock}, {356369}},
        {{"(protocol = canonizer subprotocol = c)", makeTable, nullptr}, {356370}},
        {{"(protocol = collator subprotocol = c)", makeTable, releaseBlock}, {356368, 356362}},
        {{"(protocol = STOPWORDS subprotocol = c)", makeTable, releaseBlock}, {356368, 356362}},
        {{"(protocol = nosuchkind subprotocol = c)", makeTable, releaseBlock}, {356368, 356366}},
        {{"plainword", makeTable, releaseBlock}, {356368, 356372, 356371, 356373}},
        {{"(subprotocol = c)", makeTable, releaseBlock}, {356368, 356372, 356371, 356374}},
        {{"(protocol = stemmer)", makeTable, releaseBlock}, {356368, 356372, 356371, 356375}},
    };
    // The count is compared afterwards to show that a refused block leaves no entry behind.
    long before = vkExistingComponentDictionary()->entries();
    for (Case& c : cases) EXPECT_EQ(codes(sRegisterNewComponent(&c.block)), c.codes) << c.block.specText;
    EXPECT_EQ(codes(sRegisterNewComponent(nullptr)), std::vector<int32_t>{356363});
    EXPECT_EQ(vkExistingComponentDictionary()->entries(), before);
    EXPECT_EQ(blocksReleased, 0);  // a refused block stays the client's
    // A well-formed spec that was never registered fails in the lookup instead, with 0x55023 at
    // the end of the chain.
    sCOMPONENTtag none = block("(protocol = stemmer subprotocol = nothingregistered)");
    EXPECT_EQ(codes(sUnRegisterComponent(&none)), (std::vector<int32_t>{356368, 0x55023}));
}

TEST_F(ClientComponents, RegisteredComponentsAreFoundAndReleasedWhenRemoved) {
    sCOMPONENTtag b = block("(protocol = Canonizer subprotocol = clientupper componentname = Upper)");
    // Set by hand instead of through instance(), which would remove the component before it could
    // be searched for.
    tableSpec = "(protocol = canonizer subprotocol = clientupper componentname = UpperTable)";
    kindSetup = [](QelClientTable* t) { t->kind17.canonize = upper; };
    ASSERT_EQ(sRegisterNewComponent(&b), nullptr);
    QelComponentSpec spec;
    // The letter case differs from the registered spec in both fields ("Canonizer",
    // "clientupper"), so the match must ignore case.
    spec.protocol = "canonizer";
    spec.subProtocol = "CLIENTUPPER";
    QelComponentIterator* it = nullptr;
    ASSERT_EQ(vkExistingComponentDictionary()->findComponents(spec, it), nullptr);
    QelComponent* c = nullptr;
    VekMsg* err = nullptr;
    ASSERT_EQ(it->next(c, err), 1);
    delete it;
    // The component takes its name from the block's spec, while the instance below takes its own
    // from the table's spec.
    EXPECT_EQ(c->name(), "Upper");
    QelLangSysRTTI* made = c->makeInstance(err);
    ASSERT_NE(made, nullptr) << (err ? err->text() : "");
    EXPECT_STREQ(made->className(), "QelUserCanonizer");
    EXPECT_EQ(made->name(), "UpperTable");  // the table's own component spec
    made->addReference();
    // Drops the only reference, which must end the instance and release its table while the block
    // stays registered.
    made->removeReference();
    EXPECT_EQ(tablesReleased, 1);
    ASSERT_EQ(sUnRegisterComponent(&b), nullptr);
    EXPECT_EQ(blocksReleased, 1);
    // The first removal took the entry away, so a second one fails like a block that was never
    // registered.
    EXPECT_EQ(codes(sUnRegisterComponent(&b)), (std::vector<int32_t>{356368, 0x55023}));
}

// The first two cases set no callback at all. The third answers a minimum length but has no stem
// callback, and the fourth can stem but claims at least 2 bytes per character with a maximum of 1.
TEST_F(ClientComponents, TablesLackingTheirKindsCallbackOrWithBadWidthsMakeNoInstance) {
    struct Case {
        const char* spec;
        void (*setup)(QelClientTable*);
        int32_t code;
    } cases[] = {
        {"(protocol = canonizer subprotocol = k1)", nullptr, 344364},
        {"(protocol = wordscanner subprotocol = k2)", nullptr, 344365},
        {"(protocol = stemmer subprotocol = k3)", [](QelClientTable* t) { t->kind17.minStemmableLength = sizeAnswer; },
         344362},
        {"(protocol = stemmer subprotocol = k4)",
         [](QelClientTable* t) {
             t->kind18.stem = stemS;
             t->minBytesPerCharacter = two;
         },
         344357},
    };
    for (const Case& c : cases) {
        sCOMPONENTtag b = block(c.spec);
        VekMsg* err = nullptr;
        // Reset for each case so that the check below counts this case's table alone.
        tablesReleased = 0;
        EXPECT_EQ(instance(b, c.spec, c.setup, err), nullptr) << c.spec;
        ASSERT_NE(err, nullptr) << c.spec;
        EXPECT_EQ(err->errorCode(), c.code) << c.spec;
        EXPECT_EQ(tablesReleased, 1) << c.spec;  // the table went with the instance
    }
}

TEST_F(ClientComponents, AScannerLeavesTheCursorAtTheEndOfItsLastWord) {
    sCOMPONENTtag b = block("(protocol = wordscanner subprotocol = pairs)");
    VekMsg* err = nullptr;
    auto* s = dynamic_cast<QelUserScanner*>(
        instance(b, "(protocol = wordscanner subprotocol = pairs)", [](QelClientTable* t) { t->kind17.scan = scanPairs; },
                 err));
    // The cast gives null both for a failed instance and for one of another class, so this one
    // check covers the two.
    ASSERT_NE(s, nullptr) << (err ? err->text() : "");
    QelTextBuffer text = textOf("hello you");
    QelWordOffsetList words;
    // End offsets are exclusive: "hello" is 0 to 5 and "you" 6 to 9, so the cursor must stop at 9.
    pairsToPush = {{0, 5}, {6, 9}};
    ASSERT_EQ(s->scanWords(text, words, 1), nullptr);
    EXPECT_EQ(words.length(), 2);
    EXPECT_EQ(text.atPos(), 9);
    EXPECT_EQ(text.length(), 9);
    pairsToPush.clear();
    words.clear();
    // With no pairs to report there is no last word, and the cursor must stay where it was put, at
    // 3.
    text.atPos(3);
    ASSERT_EQ(s->scanWords(text, words, 1), nullptr);
    EXPECT_EQ(text.atPos(), 3);
    // A push the handle refuses fails the scan with the client's status.
    pairsToPush = {{0, -1}};
    // The end -1 lies before the start, so the push is refused, scanPairs returns 9 and the scan
    // fails with 356376 at the end of the chain.
    VekMsg* m = s->scanWords(text, words, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(codes(m).back(), 356376);
    EXPECT_EQ(words.length(), 0);
    s->removeReference();
}

TEST_F(ClientComponents, ACanonizerWithoutAnAfterScanningAnswerCanonizesBefore) {
    sCOMPONENTtag b = block("(protocol = canonizer subprotocol = up)");
    VekMsg* err = nullptr;
    auto* c = dynamic_cast<QelUserCanonizer*>(
        instance(b, "(protocol = canonizer subprotocol = up)", [](QelClientTable* t) { t->kind17.canonize = upper; }, err));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->isPreCanonize(), 1);
    EXPECT_EQ(c->isPostCanonize(), 0);
    QelTextBuffer text = textOf("abc");
    ASSERT_EQ(c->canonize(text), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), text.length()), "ABC");
    // The token form writes its result to a second token: the input keeps "xy", and the output
    // keeps the source start 4.
    QelToken in, out;
    ASSERT_EQ(in.set(nullptr, reinterpret_cast<const unsigned char*>("xy"), 2, 4, 2, kQelTokenWord), nullptr);
    ASSERT_EQ(c->canonize(in, out), nullptr);
    EXPECT_EQ(str(out), "XY");
    EXPECT_EQ(str(in), "xy");
    EXPECT_EQ(out.sourceStart(), 4);
    c->removeReference();

    // The same canonizer with a callback that answers 1 must no longer run before scanning.
    sCOMPONENTtag after = block("(protocol = canonizer subprotocol = upafter)");
    auto* c2 = dynamic_cast<QelUserCanonizer*>(instance(after, "(protocol = canonizer subprotocol = upafter)",
                                                        [](QelClientTable* t) {
                                                            t->kind17.canonize = upper;
                                                            t->kind18.canonizeAfterScanning = afterScanning;
                                                        },
                                                        err));
    ASSERT_NE(c2, nullptr);
    EXPECT_EQ(c2->isPreCanonize(), 0);
    c2->removeReference();
}

TEST_F(ClientComponents, AStemmerLeavesStemmedTokensAlone) {
    sCOMPONENTtag b = block("(protocol = stemmer subprotocol = s)");
    VekMsg* err = nullptr;
    auto* st = dynamic_cast<QelUserStemmer*>(
        instance(b, "(protocol = stemmer subprotocol = s)", [](QelClientTable* t) { t->kind18.stem = stemS; }, err));
    ASSERT_NE(st, nullptr);
    // The table has no minStemmableLength callback, and the answer is then 0.
    EXPECT_EQ(st->minStemmableLength(), 0);
    QelToken in, out;
    ASSERT_EQ(in.set(nullptr, reinterpret_cast<const unsigned char*>("cats"), 4, 0, 4, kQelTokenWord), nullptr);
    ASSERT_EQ(st->stem(in, out), nullptr);
    EXPECT_EQ(str(out), "cat");
    // The same text with the stemmed flag has to come through whole; without the flag it lost its
    // final 's'.
    ASSERT_EQ(in.set(nullptr, reinterpret_cast<const unsigned char*>("cats"), 4, 0, 4,
                     kQelTokenWord | kQelTokenStemmed),
              nullptr);
    ASSERT_EQ(st->stem(in, out), nullptr);
    EXPECT_EQ(str(out), "cats");
    // Input and output are the same token here, still flagged as stemmed, and its text must
    // survive.
    ASSERT_EQ(st->stem(in, in), nullptr);
    EXPECT_EQ(str(in), "cats");
    st->removeReference();
}

// The client's store callback is called only with the room its size asks
// for: when the size grows after the buffer was made, it is not called.
TEST_F(ClientComponents, TheStoreCallbackNeverGetsLessRoomThanItMayWrite) {
    sCOMPONENTtag b = block("(protocol = stemmer subprotocol = st)");
    VekMsg* err = nullptr;
    storeSize = 3;
    auto* st = dynamic_cast<QelUserStemmer*>(instance(b, "(protocol = stemmer subprotocol = st)",
                                                      [](QelClientTable* t) {
                                                          t->kind18.stem = stemS;
                                                          t->storageSize = sizeAnswer;
                                                          t->store = storeBytes;
                                                          t->restore = restoreBytes;
                                                      },
                                                      err));
    ASSERT_NE(st, nullptr) << (err ? err->text() : "");
    // Eight bytes more than the stored size, all 0xEE, so a write past the room shows up as a
    // changed byte.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st->storageSize()) + 8, 0xEE);
    QelInteropBuffer out(bytes.data(), st->storageSize());
    ASSERT_EQ(st->storeOn(out), nullptr);
    EXPECT_TRUE(out.isOk());
    EXPECT_EQ(storeCalls, 1);
    // The client's bytes end the stored form: the last byte of the room is 'z' and the one after
    // it is untouched.
    EXPECT_EQ(bytes[static_cast<std::size_t>(st->storageSize()) - 1], 'z');
    EXPECT_EQ(bytes[static_cast<std::size_t>(st->storageSize())], 0xEE);

    // Kept from the time when the client asked for 3 bytes, since the size is about to change.
    long room = st->storageSize();
    storeSize = 50;  // the client now wants to write more than the buffer holds
    QelInteropBuffer small(bytes.data(), room);
    // The lack of room is reported by the buffer's isOk(), not by a message, so both have to be
    // checked.
    ASSERT_EQ(st->storeOn(small), nullptr);
    EXPECT_FALSE(small.isOk());
    EXPECT_EQ(storeCalls, 1);
    EXPECT_EQ(bytes[static_cast<std::size_t>(room)], 0xEE);
    storeSize = 3;
    st->removeReference();
}

// A language system whose scanner, canonizer and stemmer are the client's.
TEST_F(ClientComponents, AFrameScansThroughClientComponents) {
    // Just the word scanner of the frame spec names this component; string operations, canonizing
    // and paragraph scanning use std8bit. It stays registered through the restore below, which
    // looks it up again.
    sCOMPONENTtag scan = block("(protocol = wordscanner subprotocol = letters)");
    kindSetup = [](QelClientTable* t) {
        t->kind17.scan = scanLetters;
        t->kind18.stem = stemS;
    };
    tableSpec = "(protocol = wordscanner subprotocol = letters)";
    ASSERT_EQ(sRegisterNewComponent(&scan), nullptr);
    VekMsg* err = nullptr;
    QelLanguageSystemFrame* f = makeFrame(
        parse("(languagesystem = (subprotocol = frame stringops = (std8bit) canonizeafter = (std8bit "
              "\"fold.map\") wordscanner = (letters) paragraphscanner = (std8bit)))")
            .nth(1),
        shippedPath("utf8"), err);
    ASSERT_NE(f, nullptr) << (err ? err->text() : "");
    QelTextBuffer text = textOf("Hello, you 42 there");
    QelTokenList out(err, 0);
    ASSERT_EQ(f->scanTokens(text, out, kQelScanAtEnd), nullptr);
    std::vector<std::string> words;
    for (long i = 0; i < out.length(); ++i) words.push_back(str(out[i]));
    // scanLetters skips "42", and "Hello" comes out in lower case although the scanner leaves
    // letters as they are.
    EXPECT_EQ(words, (std::vector<std::string>{"hello", "you", "there"}));
    // Stored and restored, the frame finds the client's component again.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(f->storageSize()));
    QelInteropBuffer o(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(f->storeOn(o), nullptr);
    auto* g = new QelLanguageSystemFrame(err);
    g->addReference();
    // Back to the start, so the restore reads what storeOn just wrote.
    o.pos(0);
    ASSERT_EQ(g->restoreFrom(shippedPath("utf8"), o), nullptr);
    QelTextBuffer again = textOf("Hello, you 42 there");
    ASSERT_EQ(g->scanTokens(again, out, kQelScanAtEnd), nullptr);
    // The list already held three tokens from the first scan, so a length of 3 shows that a scan
    // replaces them instead of adding to them.
    EXPECT_EQ(out.length(), 3);
    g->removeReference();
    f->removeReference();
    // One table for the frame that was built and one for the frame that was restored.
    EXPECT_EQ(tablesReleased, 2);
    ASSERT_EQ(sUnRegisterComponent(&scan), nullptr);
    EXPECT_EQ(blocksReleased, 1);
}

}  // namespace
