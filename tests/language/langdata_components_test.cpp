// The word-continuation scanner, the one-to-many canonizer and the weighted
// collator as components: found through the dictionary, built by a
// language-system frame from a definition, stored and restored with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/langdata_components.h"
#include "language/langdata_errors.h"
#include "language_support.h"

namespace {

using namespace langtest;

// The tests read their data from the latin1/general directory under QEL_TEST_LIBDIR, so an edit to
// those files can change the words and keys expected here.
std::string shipped(const char* name) { return std::string(QEL_TEST_LIBDIR) + "/latin1/general/" + name; }

// The schema text of the shipped word-continuation definition.
std::string wordContText() {
    // The loaded text is spliced in unchanged after "wordscanner = " in definition(), so the file
    // has to hold a value and not a whole "key = value" entry. Failures are reported with EXPECT
    // because the ASSERT macros return without a value and cannot be used in a function that
    // returns a string.
    QelDefinitionFile f(shipped("wordcont_apostrophe.txt"));
    EXPECT_EQ(f.open(), nullptr);
    QelTextBuffer all;
    EXPECT_EQ(f.load(all, '#', '\\'), nullptr);
    return std::string(reinterpret_cast<const char*>(all.data()), static_cast<std::size_t>(all.length()));
}

// Both arguments are whole "key = value" entries rather than bare values. A test can therefore
// turn canonizeafter into canonizebefore, or pass an empty string to leave the collator out.
std::string definition(const std::string& canonizer = "canonizeafter = (onetomany8bit \"canon_sharp_s.txt\")",
                       const std::string& collator = "collator = (weighted8bit \"weights_latin1.txt\" (compare = weighted))") {
    return "(languagesystem = (subprotocol = frame stringops = (std8bit) " + canonizer + " wordscanner = " +
           wordContText() + " " + collator + " paragraphscanner = (std8bit)))";
}

class LangDataComponents : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(started()); }
    void TearDown() override {
        // Each entry of frames_ stands for one reference, given up here. A test that makes a frame
        // with new must call addReference before it adds the frame to the list.
        for (QelLanguageSystemFrame* f : frames_) f->removeReference();
    }
    // Without a result pointer, an error message fails the test; with one, the message goes to the
    // caller unchecked, which is how DefinitionErrors expects failures. A null frame is not
    // recorded, so TearDown has only real frames to release.
    QelLanguageSystemFrame* build(const std::string& def, VekMsg** result = nullptr) {
        VekMsg* err = nullptr;
        QelLanguageSystemFrame* f = makeFrame(parse(def).nth(1), shippedPath("latin1"), err);
        if (result) *result = err;
        else EXPECT_EQ(err, nullptr) << (err ? VekResultMessage(err, nullptr, ": ", nullptr) : "");
        if (f) frames_.push_back(f);
        return f;
    }
    // The buffer has exactly storageSize() bytes and the final position must equal that size, so a
    // storeOn that writes fewer bytes than announced fails here.
    std::vector<unsigned char> store(const QelLanguageSystem* f) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(f->storageSize()));
        QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(f->storeOn(out), nullptr);
        EXPECT_EQ(out.pos(), static_cast<int32_t>(bytes.size()));
        return bytes;
    }
    static std::vector<std::string> words(QelLanguageSystem* ls, const std::string& s) {
        QelTextBuffer text = textOf(s);
        VekMsg* m = nullptr;
        QelTokenList out(m, 0);
        EXPECT_EQ(ls->scanTokens(text, out, kQelScanAtEnd), nullptr);
        std::vector<std::string> got;
        for (long i = 0; i < out.length(); ++i) got.push_back(str(out[i]));
        return got;
    }
    std::vector<QelLanguageSystemFrame*> frames_;
};

TEST_F(LangDataComponents, FoundByProtocolAndSubprotocol) {
    VekMsg* err = nullptr;
    QelComponentDictionary* d = vkComponentDictionary(nullptr, err);
    ASSERT_NE(d, nullptr);
    struct Case {
        long protocol, subProtocol;
        const char* name;
        const char* major;
        const char* minor;
    } cases[] = {
        {kQelProtoWordScanner, kQelSubWordCont, "QelScanWordCont", "1", "0"},
        {kQelProtoCanonizer, kQelSubOneToMany, "QelCanonizer1ToMult8", "1", "0"},
        {kQelProtoCollator, kQelSubWeighted8Bit, "QelCollatorWeighted8Bit", "1", "1"},
    };
    // Protocol and subprotocol are looked up by the strings that VekResultString gives for their
    // numbers. The first component found must carry the expected name and version, and the
    // instance it makes must answer to the same protocol pair.
    for (const Case& c : cases) {
        QelComponentSpec spec;
        spec.protocol = VekResultString(c.protocol);
        spec.subProtocol = VekResultString(c.subProtocol);
        QelComponentIterator* it = nullptr;
        ASSERT_EQ(d->findComponents(spec, it), nullptr) << c.name;
        QelComponent* comp = nullptr;
        // The component is used after its iterator is deleted, so it must outlive the iterator.
        // The instance made from it belongs to the test, which deletes it at the end of the round.
        ASSERT_EQ(it->next(comp, err), 1);
        delete it;
        EXPECT_EQ(comp->name(), c.name);
        EXPECT_EQ(comp->majorVersion(), c.major);
        EXPECT_EQ(comp->minorVersion(), c.minor);
        QelLangSysRTTI* made = comp->makeInstance(err);
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->className(), c.name);
        EXPECT_EQ(made->name(), c.name);
        EXPECT_EQ(made->subProtocol(), spec.subProtocol);
        EXPECT_EQ(made->minBytesPerCharacter(), 1);
        EXPECT_NE(made->asProtocol(spec.protocol, spec.subProtocol), nullptr);
        VekString l1, l2, l3;
        ASSERT_EQ(made->locale(l1, l2, l3), nullptr);
        // The word scanner reports an empty third locale string; the canonizer and the collator
        // report the string of number 344119.
        EXPECT_EQ(l3, c.protocol == kQelProtoWordScanner ? VekString() : VekResultString(344119)) << c.name;
        delete made;
    }
}

TEST_F(LangDataComponents, AFrameScansCanonizesAndKeysWithThem) {
    QelLanguageSystemFrame* f = build(definition());
    ASSERT_NE(f, nullptr);
    // The apostrophe stays inside "it's" but is dropped at the end of "it'", and the canonizer
    // turns one byte into two: DF into ss, E6 into ae. The literal is split after \xDF because a
    // hex escape takes every hex digit that follows, and the e would become part of it.
    EXPECT_EQ(words(f, "it's Stra\xDF" "e, it' \xE6on"), (std::vector<std::string>{"it's", "Strasse", "it", "aeon"}));

    ASSERT_NE(f->collator(), nullptr);
    EXPECT_STREQ(f->collator()->className(), "QelCollatorWeighted8Bit");
    QelBuffer ab, Ab;
    ASSERT_EQ(f->toSortable(textOf("ab"), ab, 0, -1), nullptr);
    ASSERT_EQ(f->toSortable(textOf("Ab"), Ab, 0, -1), nullptr);
    // The last argument limits how much of the keys counts: with -1 the difference in case puts ab
    // before Ab, with 1 the two are equal.
    EXPECT_LT(f->compare(ab, Ab, -1), 0);
    EXPECT_EQ(f->compare(ab, Ab, 1), 0);

    // The collator's iterator walks the elements in weight order: digits
    // first, then a and its variants.
    VekMsg* m = nullptr;
    QelCollatorIterator* it = f->collatorIterator(m);
    ASSERT_NE(it, nullptr);
    QelTextBuffer el;
    ASSERT_EQ(it->get(el), nullptr);
    EXPECT_EQ(el[0], '0');
    EXPECT_EQ(it->find(textOf("A")), 1);
    ASSERT_EQ(it->fetch(el), nullptr);
    EXPECT_EQ(el[0], 'A');
    // Limiting the iterator to one level makes it work on whole primary weights. It still stands
    // on A, yet fetch now gives a, the first of that group, and a step of one passes the remaining
    // variants of a and lands on b.
    EXPECT_EQ(it->levels(1), 1);
    ASSERT_EQ(it->fetch(el), nullptr);
    EXPECT_EQ(el[0], 'a');  // the first element of its primary weight
    EXPECT_EQ(*it += 1, 1);
    ASSERT_EQ(it->fetch(el), nullptr);
    EXPECT_EQ(el[0], 'b');
    // A failed find returns 0 and leaves the iterator at its end, from where a further step moves
    // by 0.
    EXPECT_EQ(it->find(textOf("\x01")), 0);
    EXPECT_TRUE(it->atEnd());
    EXPECT_EQ(*it += 1, 0);
    delete it;
}

TEST_F(LangDataComponents, SurviveTheFramesStoreAndRestore) {
    QelLanguageSystemFrame* f = build(definition());
    ASSERT_NE(f, nullptr);
    std::vector<unsigned char> bytes = store(f);

    VekMsg* err = nullptr;
    auto* r = new QelLanguageSystemFrame(err);
    r->addReference();
    frames_.push_back(r);
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    VekMsg* m = r->restoreFrom(shippedPath("latin1"), in);
    ASSERT_EQ(m, nullptr) << VekResultMessage(m, nullptr, ": ", nullptr);
    // Storing the restored frame must give the same bytes again, so a setting lost on either way
    // shows up even if no scan below depends on it.
    EXPECT_EQ(store(r), bytes);
    for (const char* s : {"it's Stra\xDF" "e", "rock'n'roll \xC6gir", "it' ok"})
        EXPECT_EQ(words(r, s), words(f, s)) << s;
    // The words differ in accent, case and ligature, so equal keys show that the weights came
    // through the restore and not just the order of plain letters.
    for (const char* s : {"c\xF4te", "cote", "Cote", "\xE6on", "123"}) {
        QelBuffer k1, k2;
        ASSERT_EQ(f->toSortable(textOf(s), k1, 0, -1), nullptr);
        ASSERT_EQ(r->toSortable(textOf(s), k2, 0, -1), nullptr);
        EXPECT_EQ(k1, k2) << s;
    }
    void* context = nullptr;
    EXPECT_NE(r->collator()->keyCompareFunction(context), nullptr) << "the compare option was kept";
}

TEST_F(LangDataComponents, DefinitionErrors) {
    struct Case {
        std::string canonizer, collator;
        long code;
    } cases[] = {
        // Only single words are canonized, never the text before scanning.
        {"canonizebefore = (onetomany8bit \"canon_sharp_s.txt\")", "", kLangErrNotPreCanonizer},
        {"canonizeafter = (onetomany8bit \"missing.txt\")", "", kLangErrFileNotFound},
        {"canonizeafter = (onetomany8bit)", "", kLangErrNoFileName},
        {"canonizeafter = (std8bit \"fold.map\")", "collator = (weighted8bit \"missing.txt\")", kLangErrFileNotFound},
        {"canonizeafter = (std8bit \"fold.map\")", "collator = (weighted8bit)", kLangErrNoFileName},
    };
    // The first three cases leave the collator out and the last two use the std8bit canonizer, so
    // each case has a single faulty entry. The code is looked for anywhere in the chain, since the
    // cause may lie below the message that build() hands back.
    for (const Case& c : cases) {
        VekMsg* err = nullptr;
        EXPECT_EQ(build(definition(c.canonizer, c.collator), &err), nullptr) << c.canonizer << c.collator;
        bool found = false;
        for (long code : resultChain(err)) found = found || code == c.code;
        EXPECT_TRUE(found) << c.canonizer << " " << c.collator << ": " << VekResultMessage(err, nullptr, ": ", nullptr);
    }
}

TEST_F(LangDataComponents, TokenCanonizingAndKeysBackToTokens) {
    VekMsg* err = nullptr;
    QelCanonizer1ToMult8 canon(err);
    ASSERT_EQ(err, nullptr);
    // The canonizer is set up here without being part of the frame; the frame is only passed to
    // createFromDef and supplies the empty tokens.
    QelSchemaElt entry = parse("(canonizeafter = (onetomany8bit \"canon_sharp_s.txt\"))").nth(1);
    QelLanguageSystemFrame* f = build(definition());
    ASSERT_EQ(canon.createFromDef(*f, shippedPath("latin1"), entry), nullptr);
    QelToken in = f->nullToken(), out = f->nullToken();
    ASSERT_EQ(in.copyFrom("Ma\xDF", 3), nullptr);
    // The input's position is moved to 2 so that the check for position 0 in the output means
    // something. The three input bytes become four, and the input token itself must stay as it
    // was.
    in.mutableText().atPos(2);
    ASSERT_EQ(canon.canonize(in, out), nullptr);
    EXPECT_EQ(str(out), "Mass");
    EXPECT_EQ(str(in), "Ma\xDF");
    EXPECT_EQ(out.text().atPos(), 0);
    QelTextBuffer dump;
    ASSERT_EQ(canon.debugDump(dump, 0), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dump.data()), static_cast<std::size_t>(dump.length())),
              "QelCanonizer1ToMult8: ");
    EXPECT_EQ(canon.storageSize(), canon.componentSpec().storageSize() + 1032);

    const QelCollator* c = f->collator();
    QelBuffer key;
    // The key is made from the token before canonizing, so DF has to come back from the key as
    // that one byte and not as ss.
    ASSERT_EQ(c->toSortable(in, key, 0, 2), nullptr);
    QelToken back = f->nullToken();
    ASSERT_EQ(c->fromSortable(key, back), nullptr);
    EXPECT_EQ(str(back), "Ma\xDF");
}

}  // namespace
