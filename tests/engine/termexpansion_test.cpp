// Expanding one query term into many dictionary terms: wildcard patterns,
// stem variants and fuzzy matches, alone and over a real dictionary.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/fuzzy.h"
#include "engine/invertedfile.h"
#include "engine/stemsource.h"
#include "engine/termpattern.h"
#include "engine/termsource.h"
#include "evalcore_support.h"
#include "language/language_support.h"
#include "foundation/systemstrings.h"
#include "qel/schemasys.h"
#include "storage/tempstore.h"

namespace {

using namespace evalcore_test;

// Checks how one query term becomes many dictionary terms, first by matching single strings and
// then by scanning a small dictionary built for the test. A scan asks the source for a start key,
// then offers it the dictionary keys from there on until the source clears its continue flag or
// reports a failure. Many tests therefore check two things: the terms accepted, and the number of
// keys offered, which shows where the scan began and stopped. The dictionary has to be built
// before a scan or a fuzzy list is opened, and the language system that wrote the keys must also
// be the one that decodes them.
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

QelTextBuffer T(const std::string& s) {
    QelTextBuffer t(16);
    EXPECT_EQ(t.put(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size())), nullptr);
    // Writing leaves the position behind the text, so it goes back to 0 for readers that start
    // from the current position.
    t.atPos(0);
    return t;
}

// The shipped UTF-8 frame read with one to four bytes a character (UTF-8
// lead bytes start characters).
class Utf8Frame : public QelLanguageSystemFrame {
public:
    explicit Utf8Frame(VekMsg*& err) : QelLanguageSystemFrame(err) {}
    unsigned short minBytesPerCharacter() const override { return 1; }
    // Until built is set the frame claims one byte at most, so createFromDef runs on what looks
    // like a single-byte system. The test sets the flag once the definition has been loaded.
    unsigned short maxBytesPerCharacter() const override { return built ? 4 : 1; }
    bool built = false;
    // Lists the byte offset at which each character starts by skipping continuation bytes, those
    // of the form 10xxxxxx. For the bytes 61 C3 A9 63 it pushes 0, 1 and 3, so four bytes count as
    // three characters.
    VekMsg* charOffsets(const unsigned char* s, long n, QelCharOffsets& t) const override {
        t.count = 0;
        for (long i = 0; i < n; ++i)
            if ((s[i] & 0xC0) != 0x80)
                if (VekMsg* m = t.push(static_cast<int32_t>(i))) return m;
        return nullptr;
    }
};

// Forwards to a source and counts the keys it is asked about.
class CountingSource : public QelTermSource {
public:
    // Takes over the caller's reference to the inner source and gives it back in the destructor,
    // so the caller must not release inner as well.
    explicit CountingSource(QelTermSource* inner) : QelTermSource(inner->languageSystem()), inner_(inner) {}
    ~CountingSource() override { inner_->release(); }
    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override {
        // Counted before forwarding, so rejected keys and the key that ends the scan are included.
        ++asked;
        return inner_->accept(key, score, field, cont);
    }
    void startKey(QelBuffer& key) const override { inner_->startKey(key); }
    void describe(VekString& text) const override { inner_->describe(text); }
    int32_t kind() const override { return inner_->kind(); }
    VekMsg* failure() const override { return inner_->failure(); }
    int asked = 0;

private:
    QelTermSource* inner_;
};

// The installed schema, kept at namespace scope because the string source callbacks are lambdas
// without captures and cannot reach the fixture.
QelSchema_Sys* gInstalled = nullptr;

// One pattern item: from min to max characters may lie between the previous piece and the literal.
// An empty literal makes the item a tail that constrains just the length.
struct Gap {
    int32_t min, max;
    const char* literal;
};

class Expansion : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        ASSERT_TRUE(langtest::started());
        ls_ = langtest::shippedFrame("utf8");
        ASSERT_NE(ls_, nullptr);
    }
    // Takes things down in the reverse of their building order: the context points at the inverted
    // file and the keys, and the inverted file at the dictionary and the keys. The language
    // systems go last because the keys were built on one of them.
    void TearDown() override {
        ctx_.reset();
        inv_.reset();
        dict_.reset();
        keys_.reset();
        for (QelLanguageSystem* f : frames_) f->removeReference();
        if (ls_) ls_->removeReference();
        // The string source is global to the process, so a test that replaced it must put the
        // installed one back or later tests would read the altered string.
        if (overridden_)
            vkSetSystemStringSource([](long n) -> const char* { return gInstalled->string(n); },
                                    [] { return gInstalled->apiCallAuditing(); });
    }

    // A dictionary of the words (each with one hit), keyed by the language
    // system.
    void dictionary(const std::vector<std::string>& words, const QelLanguageSystem* ls = nullptr) {
        // A default argument cannot name a member, so null stands for the fixture's own language
        // system.
        if (!ls) ls = ls_;
        keys_ = std::make_unique<QelLanguageKeys>(ls);
        dict_ = std::make_unique<QelPageManager>(dir_.file("dict").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(dict_->start(1), 1);
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, store_.get(), dict_.get(),
                                                 keys_.get(), 4096, 4096, 0);
        ASSERT_EQ(inv_->ctError(), nullptr);
        ASSERT_EQ(inv_->start(1, 0), nullptr);
        // One encoded posting, a single hit in document 5, is shared by all the words. These tests
        // look at which terms are found, not at their hits.
        Bytes e = store({H(5, 1, 1, 0)}, 0);
        for (const std::string& w : words) {
            QelBuffer key(256);
            // Terms are stored in sortable form, so dictionary order is the language system's
            // collating order. The scan helper has to turn each key back into text before
            // comparing it.
            ASSERT_EQ(ls->toSortable(T(w), key, 255, -1), nullptr);
            ASSERT_EQ(inv_->putTermPostings(key.data(), static_cast<uint16_t>(key.dataSize()), e.data(),
                                            static_cast<uint16_t>(e.size())),
                      nullptr);
        }
        QelSearchDatabase db;
        db.invertedFile = inv_.get();
        db.languageSystem = keys_.get();
        ctx_ = std::make_unique<QelSearchContext>(db);
    }

    // The terms a term-set stream hands out for the source (which it takes
    // over); *failure gets a failure that ended the scan.
    std::vector<std::string> scan(QelTermSource* source, int* asked = nullptr,
                                  int32_t* failure = nullptr) {
        // The wrapper takes over source. The stream leaves the caller's reference alone, so the
        // count can still be read after the stream has gone, and the release at the end drops the
        // wrapper together with the source.
        auto* counting = new CountingSource(source);
        std::vector<std::string> out;
        {
            QelTermSetStream stream(ctx_.get(), counting);
            QelBuffer key(256);
            for (;;) {
                VekMsg* status = nullptr;
                QelQueryNode* leaf = stream.nextTerm(key, nullptr, &status);
                // With a failure pointer an error is recorded for the test to check; without one,
                // any error fails the test. The status is looked at before the leaf because a scan
                // that failed also returns no leaf.
                if (failure && status) *failure = status->errorCode();
                else EXPECT_EQ(refusal(status), "");
                if (!leaf) break;
                QelTextBuffer text;
                // Decodes with ls_, whatever system the dictionary was built with. A test that
                // passes another system to dictionary() must therefore make it ls_ before
                // scanning.
                EXPECT_EQ(ls_->fromSortable(key, text), nullptr);
                out.emplace_back(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(text.length()));
                delete leaf;
            }
        }
        if (asked) *asked = counting->asked;
        counting->release();
        return out;
    }

    // Builds a pattern from a prefix and its items in order. The fixture keeps ownership through
    // patterns_, so callers use the returned pointer but must not delete it.
    QelTermPattern* pattern(const std::string& prefix, const std::vector<Gap>& gaps,
                            const QelLanguageSystem* ls = nullptr) {
        VekMsg* m = nullptr;
        auto* p = new QelTermPattern(&m, ls ? ls : ls_, T(prefix));
        EXPECT_EQ(refusal(m), "");
        for (const Gap& g : gaps) EXPECT_EQ(refusal(p->addItem(g.min, g.max, T(g.literal))), "");
        patterns_.emplace_back(p);
        return p;
    }

    // System string 191 reads as 1 until the test ends; the others are
    // the installed ones.
    void widenShortStems() {
        // Saved before the override goes in, because the replacement callback forwards every
        // number except 191 to it.
        gInstalled = vkGlobalSchema();
        ASSERT_NE(gInstalled, nullptr);
        vkSetSystemStringSource([](long n) -> const char* { return n == 191 ? "1" : gInstalled->string(n); },
                                [] { return gInstalled->apiCallAuditing(); });
        overridden_ = true;
    }

    QelLanguageSystemFrame* porterFrame() {
        std::string def =
            "(languagesystem = (subprotocol = frame stringops = (std8bit) "
            "canonizebefore = (std8bit \"fold.map\") wordscanner = (std8bit) "
            "paragraphscanner = (std8bit) collator = (std8bit) stemmer = (porter)))";
        VekMsg* err = nullptr;
        QelLanguageSystemFrame* f = langtest::makeFrame(langtest::parse(def).nth(1),
                                                        langtest::shippedPath("utf8"), err);
        EXPECT_EQ(err, nullptr) << (err ? err->text() : "");
        // The fixture takes over the frame's reference and drops it in TearDown. A test that also
        // makes the frame ls_ must add a second reference, since TearDown drops one for each.
        if (f) frames_.push_back(f);
        return f;
    }

    QelLanguageSystemFrame* ls_ = nullptr;
    std::vector<QelLanguageSystemFrame*> frames_;
    std::vector<std::unique_ptr<QelTermPattern>> patterns_;
    std::unique_ptr<QelLanguageKeys> keys_;
    std::unique_ptr<QelPageManager> dict_;
    std::unique_ptr<QelInvertedFile> inv_;
    bool overridden_ = false;
};

// ---- patterns ----

TEST_F(Expansion, PatternsMatchTermsByTheirGapsAndLiterals) {
    struct Case {
        std::string prefix;
        std::vector<Gap> gaps;
        const char* term;
        int32_t match;
    };
    // Some cases traced: in "xyaay" the first y follows x with a gap of 0, below the minimum of 2,
    // but the last has a gap of 3 and fits. In "aabc" the b comes after two characters, so a
    // maximum of 1 fails and 9 succeeds. "0012" is compared from its "12", while "012x" has a
    // letter, is no digit term and keeps its leading zero.
    const Case cases[] = {
        // The first placement of b leaves c short of the end; the retry of b
        // at its second occurrence ends on the last c.
        {"a", {{0, 999, "b"}, {0, 0, "c"}}, "abcbc", 1},
        {"a", {{0, 999, "b"}, {0, 0, "c"}}, "abc", 1},
        {"a", {{0, 999, "b"}, {0, 0, "c"}}, "abcb", 0},
        {"a", {{0, 999, "b"}, {0, 0, "c"}}, "abxc", 0},
        // An unbounded empty tail: every term with the prefix.
        {"ab", {{0, 999, ""}}, "ab", 1},
        {"ab", {{0, 999, ""}}, "abzzz", 1},
        {"ab", {{0, 999, ""}}, "a", 0},
        {"ab", {{0, 999, ""}}, "ba", 0},
        // A gap of exactly one character.
        {"a", {{1, 1, "c"}}, "abc", 1},
        {"a", {{1, 1, "c"}}, "ac", 0},
        {"a", {{1, 1, "c"}}, "abbc", 0},
        // A minimum gap skips an occurrence that comes too soon.
        {"x", {{2, 5, "y"}, {0, 99, ""}}, "xyaay", 1},
        {"x", {{2, 5, "y"}, {0, 99, ""}}, "xyy", 0},
        // A maximum gap that an earlier item's retry cannot close.
        {"", {{0, 1, "b"}, {0, 0, "c"}}, "aabc", 0},
        {"", {{0, 9, "b"}, {0, 0, "c"}}, "aabc", 1},
        // Digit terms match from their first significant digit.
        {"12", {{0, 999, ""}}, "0012", 1},
        {"12", {{0, 999, ""}}, "00123", 1},
        {"12", {{0, 999, ""}}, "0001", 0},
        {"12", {{0, 999, ""}}, "012x", 0},
        // No items: the prefix is the whole term.
        {"cat", {}, "cat", 1},
        {"cat", {}, "cats", 0},
    };
    for (const Case& c : cases) {
        QelTermPattern* p = pattern(c.prefix, c.gaps);
        VekMsg* m = nullptr;
        VekString form;
        // The text form is used in the failure message, since a line number alone would not tell
        // which case in the table failed.
        p->describe(form);
        EXPECT_EQ(p->match(T(c.term), &m), c.match) << form.c_str() << " against " << c.term;
        EXPECT_EQ(refusal(m), "");
    }
}

TEST_F(Expansion, PatternTextFormAndCopy) {
    QelTermPattern* p = pattern("a", {{0, 999, "b"}, {0, 0, "c"}});
    VekString form;
    p->describe(form);
    EXPECT_STREQ(form.c_str(), "a<0,999>b<0,0>c");
    QelTextBuffer text;
    ASSERT_EQ(p->toText(text), nullptr);
    // Fifteen visible characters and the closing zero byte, which toText counts in the length.
    // Hence memcmp over 16 bytes instead of a string compare.
    ASSERT_EQ(text.length(), 16);
    EXPECT_EQ(std::memcmp(text.data(), "a<0,999>b<0,0>c\0", 16), 0);

    VekMsg* m = nullptr;
    QelTermPattern copy(&m, *p);
    ASSERT_EQ(m, nullptr);
    VekString copied;
    copy.describe(copied);
    EXPECT_STREQ(copied.c_str(), "a<0,999>b<0,0>c");
    // These lengths are worked out by the pattern, not passed to addItem, so the copy has to carry
    // them too: 1 for b, which the one-byte c must follow at once, and 0 for the last item.
    EXPECT_EQ(copy.item(0)->exactLength, 1);
    EXPECT_EQ(copy.item(1)->exactLength, 0);
    EXPECT_EQ(copy.match(T("abcbc"), &m), 1);

    // A gap whose minimum exceeds its maximum is refused, and so is a negative minimum.
    EXPECT_EQ(code(p->addItem(3, 2, T("x"))), kQelPatternBadGap);
    EXPECT_EQ(code(p->addItem(-1, 2, T("x"))), kQelPatternBadGap);
}

TEST_F(Expansion, PatternsCountCharactersNotBytes) {
    VekMsg* err = nullptr;
    auto* wide = new Utf8Frame(err);
    // TearDown drops one reference for each entry in frames_, so a frame created here with new
    // needs one added first.
    wide->addReference();
    frames_.push_back(wide);
    QelSchemaElt def =
        langtest::readDefinitionFile(std::string(QEL_TEST_LIBDIR) + "/utf8/general/langsys.def");
    ASSERT_EQ(wide->createFromDef(langtest::shippedPath("utf8"), def), nullptr);
    wide->built = true;
    QelTermPattern* p = pattern("a", {{1, 1, "c"}}, wide);
    VekMsg* m = nullptr;
    // The string is split before the c because c is a hex digit and would otherwise be read as
    // part of the \xA9 escape. The gap is two bytes but one character, so a byte count would
    // wrongly fail the limit of exactly one.
    EXPECT_EQ(p->match(T("a\xC3\xA9" "c"), &m), 1);  // one two-byte character
    EXPECT_EQ(p->match(T("a\xC3\xA9\xC3\xA9" "c"), &m), 0);
    QelTermPattern* q = pattern("\xC3\xA9", {{0, 2, "\xE2\x82\xAC"}}, wide);
    EXPECT_EQ(q->match(T("\xC3\xA9xy\xE2\x82\xAC"), &m), 1);
    // Three characters lie between the two literals, one more than the maximum of 2.
    EXPECT_EQ(q->match(T("\xC3\xA9xyz\xE2\x82\xAC"), &m), 0);
    EXPECT_EQ(refusal(m), "");
}

TEST_F(Expansion, APathologicalPatternStopsWithItsNumber) {
    // Ten unbounded gaps before a..j, then a "z" that must follow the "j" at
    // once but never does: every choice of a rising series of "abcdefghij"
    // repeats would be tried, C(23, 10) of them.
    std::vector<Gap> gaps;
    static const char* letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"};
    for (const char* l : letters) gaps.push_back({0, 999, l});
    gaps.push_back({0, 0, "z"});
    QelTermPattern* p = pattern("", gaps);
    std::string hard;
    // Each of the ten letters may come from any of the 14 repeats as long as the repeat number
    // never falls, which gives C(14 + 10 - 1, 10) = 1,144,066 placements.
    for (int i = 0; i < 14; ++i) hard += "abcdefghij";
    // The term does hold a z, but a y stands before it, so the last item fails after every
    // placement of the j.
    hard += "yz";
    VekMsg* m = nullptr;
    EXPECT_EQ(p->match(T(hard), &m), 0);
    EXPECT_EQ(code(m), kQelPatternTooComplex);
    // The step that goes over the limit is itself counted, hence the one extra.
    EXPECT_LE(p->lastSteps(), kQelPatternStepLimit + 1);
    // The same pattern on a term it can settle quickly is no failure.
    EXPECT_EQ(p->match(T("abcdefghijz"), &m), 1);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(p->match(T("abcdefghijyz"), &m), 0);
    EXPECT_EQ(m, nullptr);

    // Over a dictionary the scan ends and the stream reports the failure.
    dictionary({"a", hard, "b"});
    VekMsg* s = nullptr;
    auto* source = new QelPatternTermSource(&s, *p);
    ASSERT_EQ(s, nullptr);
    int32_t failure = 0;
    int asked = 0;
    EXPECT_TRUE(scan(source, &asked, &failure).empty());
    EXPECT_EQ(failure, kQelPatternTooComplex);
    EXPECT_EQ(asked, 2);  // "a", then the long term
}

// ---- the pattern source over a dictionary ----

TEST_F(Expansion, APrefixScansOnlyItsRangeALeadingWildcardEverything) {
    const std::vector<std::string> words = {"apple", "band", "bandana", "banner", "bar", "cab", "cabin", "zebra"};
    dictionary(words);
    VekMsg* m = nullptr;
    int asked = 0;

    auto* prefixed = new QelPatternTermSource(&m, *pattern("ban", {{0, 999, ""}}));
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(prefixed->kind(), kQelSourcePattern);
    EXPECT_EQ(scan(prefixed, &asked), (std::vector<std::string>{"band", "bandana", "banner"}));
    EXPECT_EQ(asked, 4);  // the three and "bar", which ends the scan

    auto* leading = new QelPatternTermSource(&m, *pattern("", {{0, 999, "ab"}, {0, 999, ""}}));
    ASSERT_EQ(m, nullptr);
    // With no fixed prefix there is no lower bound, so the start key is empty and all eight words
    // are offered, although just two contain "ab".
    QelBuffer start(16);
    leading->startKey(start);
    EXPECT_EQ(start.dataSize(), 0u);
    EXPECT_EQ(scan(leading, &asked), (std::vector<std::string>{"cab", "cabin"}));
    EXPECT_EQ(asked, static_cast<int>(words.size()));

    auto* absent = new QelPatternTermSource(&m, *pattern("bx", {{0, 999, ""}}));
    EXPECT_TRUE(scan(absent, &asked).empty());
    // The first key at or after "bx" is "cab". It lacks the prefix, so one question is enough to
    // end the scan.
    EXPECT_EQ(asked, 1);
}

// Leading zeros scatter the matches: "0012" and "012" sort well before "12". A numeric prefix
// therefore cannot use its own text as the range and has to cover all keys that begin with a
// digit, with "13" and "9" offered and turned down.
TEST_F(Expansion, ANumericPrefixScansTheTermsBeginningWithADigit) {
    dictionary({"0012", "012", "12", "125", "13", "9", "apple"});
    VekMsg* m = nullptr;
    auto* source = new QelPatternTermSource(&m, *pattern("12", {{0, 999, ""}}));
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(source->numeric(), 1);
    int asked = 0;
    EXPECT_EQ(scan(source, &asked), (std::vector<std::string>{"0012", "012", "12", "125"}));
    EXPECT_EQ(asked, 7);  // every digit term, then "apple" ends the scan
}

// ---- stems ----

TEST_F(Expansion, StemVariantsShareTheWordsStem) {
    QelLanguageSystemFrame* porter = porterFrame();
    ASSERT_NE(porter, nullptr);
    dictionary({"conne", "connect", "connected", "connecticut", "connecting", "connection", "connects",
                "connive", "context"},
               porter);
    VekMsg* m = nullptr;
    auto* source = new QelStemTermSource(porter, T("connecting"), &m);
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(source->stem().data()),
                          static_cast<size_t>(source->stem().length())),
              "connect");
    // One less than the seven letters of the stem. Porter can rewrite a final letter, as "happy"
    // becomes "happi", so scanning by the full stem could miss words that share it. "connecticut"
    // lies in this range but has another stem and is rejected.
    EXPECT_EQ(source->prefixLength(), 6);
    VekString form;
    source->describe(form);
    EXPECT_STREQ(form.c_str(), "connect+");
    EXPECT_EQ(source->kind(), kQelSourceStem);
    int asked = 0;
    // The keys were written with the porter frame, so it must replace ls_ before scan decodes
    // them. The added reference balances the two that TearDown drops, one through ls_ and one
    // through frames_.
    ls_->removeReference();
    ls_ = porter;
    porter->addReference();
    EXPECT_EQ(scan(source, &asked),
              (std::vector<std::string>{"connect", "connected", "connecting", "connection", "connects"}));
    EXPECT_EQ(asked, 7);  // from "connect" to "connive", which ends the scan
}

TEST_F(Expansion, AWordThatIsNotStemmedAcceptsOnlyItself) {
    QelLanguageSystemFrame* porter = porterFrame();
    ASSERT_NE(porter, nullptr);
    dictionary({"ab1", "ab12", "ab1s"}, porter);
    VekMsg* m = nullptr;
    auto* source = new QelStemTermSource(porter, T("ab1"), &m);  // a digit: not stemmable
    ASSERT_EQ(m, nullptr);
    // An unstemmed word uses all its characters as the prefix, three here. "ab12" and "ab1s" fall
    // in that range but are not the word itself.
    EXPECT_EQ(source->prefixLength(), 3);
    ls_->removeReference();
    ls_ = porter;
    porter->addReference();
    EXPECT_EQ(scan(source), (std::vector<std::string>{"ab1"}));
}

TEST_F(Expansion, AShortStemWidensItsPrefixWhenString191IsSet) {
    QelLanguageSystemFrame* porter = porterFrame();
    ASSERT_NE(porter, nullptr);
    VekMsg* m = nullptr;
    // "ties" stems to "ti": one leading character, or two with string 191.
    QelStemTermSource narrow(porter, T("ties"), &m);
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(narrow.prefixLength(), 1);
    // Switched on between the two constructions. The first source still gives the shorter start
    // key afterwards, so the prefix length is settled when the source is built.
    widenShortStems();
    QelStemTermSource wide(porter, T("ties"), &m);
    ASSERT_EQ(m, nullptr);
    EXPECT_EQ(wide.prefixLength(), 2);
    QelBuffer a(16), b(16);
    narrow.startKey(a);
    wide.startKey(b);
    EXPECT_LT(a.dataSize(), b.dataSize());
}

// ---- fuzzy ----

TEST_F(Expansion, FuzzyScoresAndThresholds) {
    QelFuzzyMatcher cat(T("cat"), 70, 0, ls_);
    // The figures fit a count of shared runs: "cat" has three single letters, two pairs and one
    // triple, 6 in all. "cart" shares c, a, t and "ca", which is 4, less 1 for being one character
    // longer, so 3. "cats" shares all 6 and loses 1.
    EXPECT_EQ(cat.perfectScore(), 6);
    EXPECT_EQ(cat.score(T("cat")), 6);
    EXPECT_EQ(cat.score(T("cart")), 3);
    EXPECT_EQ(cat.score(T("dog")), 0);
    EXPECT_EQ(cat.score(T("")), 0);
    // A longer candidate starts below zero: "tac" shares its letters only.
    EXPECT_EQ(cat.score(T("tac")), 3);
    EXPECT_EQ(cat.score(T("cats")), 5);
    EXPECT_EQ(QelFuzzyMatcher(T("c"), 70, 0, ls_).perfectScore(), 1);
    EXPECT_EQ(QelFuzzyMatcher(T("ca"), 70, 0, ls_).perfectScore(), 3);

    QelBuffer cart(16), same(16);
    ASSERT_EQ(ls_->toSortable(T("cart"), cart, 255, -1), nullptr);
    ASSERT_EQ(ls_->toSortable(T("cat"), same, 255, -1), nullptr);
    int32_t similarity = 0, cont = 0;
    // 70 percent of 6 is 4.2, rounded up to 5, so "cart" with 3 fails. At 50 percent the threshold
    // is exactly 3 and "cart" passes with similarity 3 * 100 / 6 = 50.
    EXPECT_EQ(cat.threshold(), 5);
    EXPECT_EQ(cat.accept(cart, &similarity, 0, &cont), 0);
    EXPECT_EQ(cont, 1);  // no exact leading characters: the scan goes on
    EXPECT_EQ(cat.accept(same, &similarity, 0, &cont), 1);
    EXPECT_EQ(similarity, 100);
    QelFuzzyMatcher loose(T("cat"), 50, 0, ls_);
    EXPECT_EQ(loose.threshold(), 3);
    // The continue flag is optional; null is passed when the caller has no scan to steer.
    EXPECT_EQ(loose.accept(cart, &similarity, 0, nullptr), 1);
    EXPECT_EQ(similarity, 50);
    VekString form;
    loose.describe(form);
    EXPECT_STREQ(form.c_str(), "~50cat");
}

TEST_F(Expansion, FuzzyExactLeadingCharactersBoundTheScan) {
    dictionary({"aacdef", "abcdef", "abcdeg", "abzzzz", "acdef", "bcdef"});
    auto* matcher = new QelFuzzyMatcher(T("abcdef"), 50, 2, ls_);
    VekString form;
    matcher->describe(form);
    EXPECT_STREQ(form.c_str(), "ab~50cdef");
    EXPECT_EQ(matcher->kind(), kQelSourceFuzzy);
    int asked = 0;
    // "abzzzz" has the exact "ab" and so is offered, but it shares too little of the rest to reach
    // 50 percent. "aacdef" sorts before "ab" and is never offered.
    EXPECT_EQ(scan(matcher, &asked), (std::vector<std::string>{"abcdef", "abcdeg"}));
    EXPECT_EQ(asked, 4);  // from "abcdef" to "acdef"
    // The exact part comes first: "acdef" shares "cdef", but its second character is not b, so the
    // score is 0 and not merely low.
    EXPECT_EQ(QelFuzzyMatcher(T("abcdef"), 50, 2, ls_).score(T("acdef")), 0);
}

class FuzzyList : public Expansion {
protected:
    void SetUp() override {
        Expansion::SetUp();
        VekMsg* m = nullptr;
        temp_ = QelTempStore::create(m, "");
        ASSERT_NE(temp_, nullptr);
    }
    void TearDown() override {
        // The list works on the temporary store and the inverted file, so it must go before either
        // of them.
        list_.reset();
        delete temp_;
        Expansion::TearDown();
    }
    // Opens a list for the word, fetching step entries at a time and stopping at maximum; 0 turns
    // either one off. The new list replaces the one in list_, so a pointer from an earlier call is
    // no longer valid.
    QelFuzzyWordList* open(const std::string& word, int32_t step, int32_t maximum,
                           long (*interrupt)() = nullptr, int32_t* failure = nullptr) {
        VekMsg* m = nullptr;
        list_ = std::make_unique<QelFuzzyWordList>(&m, nullptr, nullptr, inv_.get(), ls_, temp_, T(word), step,
                                                   maximum, interrupt);
        if (failure) *failure = code(m);
        else EXPECT_EQ(refusal(m), "");
        return list_.get();
    }
    // Reads from the current position to the end, with further steps fetched as get needs them.
    // The length is bounded by the field size, so a text without a terminator would not be read
    // past its end.
    std::vector<std::pair<std::string, int32_t>> all(QelFuzzyWordList* list) {
        std::vector<std::pair<std::string, int32_t>> out;
        QelFuzzyRecord r;
        while (list->get(&r)) out.emplace_back(std::string(r.text, strnlen(r.text, sizeof r.text)), r.similarity);
        return out;
    }
    QelTempStore* temp_ = nullptr;
    std::unique_ptr<QelFuzzyWordList> list_;
};

TEST_F(FuzzyList, FetchesInStepsUpToTheMaximum) {
    dictionary({"cart", "cat", "cats", "coat", "cut", "dog", "scat"});
    // System string 138 is 70: cat 100, cats 83, scat 83; coat 3 of 6.
    QelFuzzyWordList* list = open("cat", 2, 0);
    int32_t n = 0;
    // The return value tells whether the list is complete, and n how many entries have been
    // fetched so far. After one step of two that is 0 and 2; once everything has been read it is 1
    // and 3.
    EXPECT_EQ(list->count(&n), 0);
    EXPECT_EQ(n, 2);
    using R = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(all(list), (R{{"cat", 100}, {"cats", 83}, {"scat", 83}}));
    EXPECT_EQ(list->count(&n), 1);
    EXPECT_EQ(n, 3);

    // A maximum stops the list there and makes it complete.
    list = open("cat", 0, 2);
    EXPECT_EQ(list->count(&n), 1);
    EXPECT_EQ(all(list), (R{{"cat", 100}, {"cats", 83}}));

    // Neither a step nor a maximum: the whole list on the first read.
    list = open("cat", 0, 0);
    EXPECT_EQ(all(list).size(), 3u);

    // The marker keeps the leading characters exact.
    list = open("sc~at", 5, 0);
    // The marker sits after two characters, so "sc" must match exactly. That leaves out "cat" and
    // "cats", which the same letters would otherwise bring in.
    EXPECT_EQ(list->matcher()->exactLeading(), 2);
    EXPECT_EQ(all(list), (R{{"scat", 100}}));
}

TEST_F(FuzzyList, SeeksWithinTheEntriesFound) {
    dictionary({"cat", "cats", "scat"});
    QelFuzzyWordList* list = open("cat", 1, 0);
    VekMsg* m = nullptr;
    EXPECT_EQ(list->seek(0, 2, &m), 2);  // fetches up to the third first
    EXPECT_EQ(m, nullptr);
    QelFuzzyRecord r;
    ASSERT_EQ(list->get(&r), 1);
    EXPECT_STREQ(r.text, "scat");
    // The first argument picks the origin: 0 the start, 1 the current position, 2 the end. From
    // the end of three entries, -3 gives 0, and one step on from there gives 1. The refused seek
    // to 7 leaves the position at 1.
    EXPECT_EQ(list->seek(2, -3, &m), 0);
    EXPECT_EQ(list->seek(1, 1, &m), 1);
    EXPECT_EQ(list->seek(0, 7, &m), -1);
    EXPECT_EQ(code(m), kQelFuzzyIndexOutOfRange);
    EXPECT_EQ(list->position(), 1);
    QelTextBuffer word;
    EXPECT_EQ(list->getText(word), 1);
    // Replacing the word searches again and starts from the first entry. "scat" has 4 letters, 3
    // pairs and 2 triples, 9 in all; "cats" shares 4, 2 and 1, and 7 * 100 / 9 is 77. Entries stay
    // in dictionary order, not by similarity.
    ASSERT_EQ(list->replaceWord(T("scat")), nullptr);
    using R = std::vector<std::pair<std::string, int32_t>>;
    EXPECT_EQ(all(list), (R{{"cats", 77}, {"scat", 100}}));
}

TEST_F(FuzzyList, LongTermsAreCutAndTerminated) {
    const std::string longWord(120, 'q');
    // Lengths on both sides of the limit: 79 characters just fit before the terminator in the last
    // byte, 80 lose one, and 120 are cut well short.
    dictionary({longWord, std::string(79, 'q'), std::string(80, 'q')});
    QelFuzzyWordList* list = open(std::string(100, 'q'), 0, 0);
    QelFuzzyRecord r;
    int seen = 0;
    while (list->get(&r)) {
        ++seen;
        ASSERT_LE(strnlen(r.text, sizeof r.text), 79u);
        EXPECT_EQ(r.text[79], '\0');
    }
    EXPECT_EQ(seen, 3);
}

// A nonzero answer asks the fetch to stop.
long (*gInterruptAnswer)() = [] { return 1L; };

TEST_F(FuzzyList, AnInterruptEndsALongFetch) {
    std::vector<std::string> words;
    // Numbers from 10000 on keep all the words the same length. None resembles "zzzz", so the step
    // of five is never filled and the fetch runs on through the dictionary until it asks for an
    // interrupt.
    for (int i = 0; i < 1100; ++i) words.push_back("w" + std::to_string(10000 + i));
    dictionary(words);
    int32_t failure = 0;
    open("zzzz", 5, 0, gInterruptAnswer, &failure);
    EXPECT_EQ(failure, kQelInterrupted);
}

}  // namespace
