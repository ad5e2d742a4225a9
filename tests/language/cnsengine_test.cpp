// The .cns morphology engine over small images built by the test: loading
// and refusing images, stripping suffix chains, generation and the result
// list.
#include "language/cnsengine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cnsimage.h"

namespace {

CnsImage* load(const std::string& bytes, long& status) {
    status = kCnsStatusOk;
    return cnsLoadImage(static_cast<long>(bytes.size()), bytes.data(), &status);
}

// The texts of a result list (null: none).
std::vector<std::string> texts(unsigned char* list) {
    std::vector<std::string> out;
    if (!list) return out;
    for (const unsigned char* s = list; *s; s += std::strlen(reinterpret_cast<const char*>(s)) + 1) {
        out.emplace_back(reinterpret_cast<const char*>(s));
    }
    cnsMemoryCallback(2, list, 0);
    return out;
}

class CnsEngine : public ::testing::Test {
protected:
    void SetUp() override { live_ = cnsLiveBlocks(); }
    void TearDown() override {
        cnsFreeContext(ctx_);
        cnsFreeImage(image_);
        cnsTestFailAfter(-1);
        EXPECT_EQ(cnsLiveBlocks(), live_);
    }
    void use(const std::string& bytes) {
        long status = kCnsStatusOk;
        image_ = load(bytes, status);
        ASSERT_NE(image_, nullptr);
        ASSERT_EQ(status, kCnsStatusOk);
        ctx_ = cnsCreateContext(cnsImageLanguage(image_), &status);
        ASSERT_NE(ctx_, nullptr);
    }
    std::vector<std::string> analyze(const std::string& word, int mode) {
        ctx_->mode = static_cast<int16_t>(mode);
        ctx_->start = reinterpret_cast<const unsigned char*>(word.data());
        ctx_->end = ctx_->start + word.size() - 1;
        return texts(cnsAnalyze(ctx_, image_));
    }
    std::vector<std::string> stem(const std::string& word) { return analyze(word, kCnsModeStem); }

    long live_ = 0;
    CnsImage* image_ = nullptr;
    CnsContext* ctx_ = nullptr;
};

using V = std::vector<std::string>;

}  // namespace

TEST_F(CnsEngine, StripsTheLongestAllowedChain) {
    use(frenchTestImage().build());
    struct Case {
        const char* word;
        const char* stem;
    };
    const Case cases[] = {
        {"chanteurs", "chant"},  // s, then eur (eur may stand inside s)
        {"chantes", "chant"},    // s, then e
        {"chanteuse", "chanteus"},
        {"chante", "chant"},
        {"CHAT", "chat"},        // no rule: the word's own codes through the output map
        {"bs", "bs"},            // the stem b has no vowel: the s comes back
        {"eur", "eur"},          // a suffix that is the whole word comes back too
        {"lentement", "lente"},  // ment; e may not stand inside ment
    };
    for (const Case& c : cases) EXPECT_EQ(stem(c.word), V{c.stem}) << c.word;
}

TEST_F(CnsEngine, TransitionMatrixDecidesTheChain) {
    CnsImageBuilder b(4);
    b.rule(0x40, 1, 2, "s").rule(0x40, 2, 7, "e");  // no follow bit: e may not stand inside s
    use(b.build());
    EXPECT_EQ(stem("chantes"), V{"chante"});
    // An inner suffix needs no 0x40; the outermost one does.
    cnsFreeContext(ctx_);
    cnsFreeImage(image_);
    CnsImageBuilder c(4);
    c.rule(0x00, 1, 2, "s").rule(0x00, 2, 7, "e").follow(7, 2);
    use(c.build());
    EXPECT_EQ(stem("chantes"), V{"chantes"});
}

TEST_F(CnsEngine, WordLengthLimitAndUnknownBytes) {
    use(frenchTestImage().build());
    EXPECT_EQ(stem(std::string(120, 'b') + "a"), V{});  // 121 bytes: refused
    EXPECT_EQ(ctx_->status, kCnsStatusBadData);
    std::string w120 = std::string(116, 'b') + "ates";
    EXPECT_EQ(stem(w120), V{std::string(116, 'b') + "at"});
    EXPECT_EQ(stem("caf\xe9"), V{});  // a byte without a letter code
    EXPECT_EQ(stem("chat-s"), V{});
}

TEST_F(CnsEngine, GenerationListIsSortedAndFreeOfDuplicates) {
    use(frenchTestImage().build());
    // Both s rules may follow eur, so chanteurs is made twice: listed once.
    V forms = analyze("chanteurs", kCnsModeGenerate);
    EXPECT_EQ(forms, (V{"chante", "chantes", "chanteur", "chanteure", "chanteures", "chanteurs"}));
    for (size_t i = 1; i < forms.size(); ++i) EXPECT_LT(forms[i - 1], forms[i]);
}

TEST_F(CnsEngine, FrenchCompletion) {
    use(frenchTestImage().build());
    // No suffix: the word and its plural.
    EXPECT_EQ(analyze("chat", kCnsModeGenerate), (V{"chat", "chats"}));
    // A stem of a base-form class ending in a doubled letter of set B: the
    // stem loses one, and (the doubled letter's place now holding the s) the
    // forms after a consonant are built on that form.
    EXPECT_EQ(analyze("appeller", kCnsModeGenerate), (V{"appel", "appeller", "appels", "appelss"}));
}

TEST_F(CnsEngine, SpanishCompletion) {
    CnsImageBuilder b(1);
    b.rule(0x40, 1, 2, "s");
    use(b.build());
    EXPECT_EQ(analyze("rubi", kCnsModeGenerate), (V{"rubi", "rubis"}));
    // A final z becomes c before the plural ending es.
    EXPECT_EQ(analyze("luz", kCnsModeGenerate), (V{"luces", "luz"}));
    // A stem ending in a vowel of set A gets nothing from the completion.
    EXPECT_EQ(analyze("casa", kCnsModeGenerate), V{});
}

TEST_F(CnsEngine, MemoryFailureDuringAnalysis) {
    use(frenchTestImage().build());
    cnsTestFailAfter(0);
    EXPECT_EQ(stem("chanteurs"), V{});
    EXPECT_EQ(ctx_->status, kCnsStatusNoMemory);
    cnsTestFailAfter(1);  // the list is had, its growth is not
    V some = analyze("chanteurs", kCnsModeGenerate);
    EXPECT_EQ(ctx_->status, kCnsStatusBadData);  // everything fitted in the first block
    cnsTestFailAfter(-1);
    EXPECT_EQ(stem("chanteurs"), V{"chant"});
}

// Generation is bounded whatever the image says: every suffix may follow
// every other, so the paradigm would never end.
TEST_F(CnsEngine, GenerationIsBounded) {
    CnsImageBuilder b(4);
    for (char c = 'a'; c <= 'z'; ++c) b.rule(0x60, 1, 2, std::string(1, c));
    b.follow(2, 2).compatible(1, 1);
    use(b.build());
    V forms = analyze("abcdefgh", kCnsModeGenerate);
    EXPECT_FALSE(forms.empty());
    for (size_t i = 1; i < forms.size(); ++i) ASSERT_LT(forms[i - 1], forms[i]);
}

TEST(CnsLoader, RefusesBadImagesWithNothingLeft) {
    long live = cnsLiveBlocks();
    std::string good = frenchTestImage().build();
    long status = kCnsStatusOk;
    CnsImage* image = load(good, status);
    ASSERT_NE(image, nullptr);
    cnsFreeImage(image);

    // The byte-order mark of the other order.
    std::string swapped = good;
    swapped.replace(0, 4, "\xFE\xFF\xFF\xFF", 4);
    EXPECT_EQ(load(swapped, status), nullptr);
    EXPECT_EQ(status, kCnsStatusBadData);
    // Every prefix ends inside a length or a block.
    for (size_t n = 0; n < good.size(); ++n) {
        EXPECT_EQ(load(good.substr(0, n), status), nullptr) << n;
        EXPECT_EQ(status, kCnsStatusBadData) << n;
    }
    // A language other than 1 and 4.
    std::string other = good;
    other[7] = 2;
    EXPECT_EQ(load(other, status), nullptr);
    EXPECT_EQ(status, kCnsStatusBadData);
    EXPECT_EQ(cnsLiveBlocks(), live);
}

TEST(CnsLoader, RefusesRuleTablesItCannotWalk) {
    long live = cnsLiveBlocks();
    struct Case {
        const char* what;
        std::string table;
    };
    const Case cases[] = {
        {"empty suffix", std::string("\xC0\x01\x02\xC0\x01\x02\x13\x80", 8)},
        {"record cut short", std::string("\xC0\x01\x80", 3)},
        {"no flags byte first", std::string("\x13\xC0\x01\x02\x13\x80", 6)},
        {"NUL inside", std::string("\xC0\x01\x02\x13\x00\x13\x80", 7)},
        {"no closing byte", std::string()},
    };
    for (const Case& c : cases) {
        CnsImageBuilder b(4);
        std::string img;
        CnsImageBuilder::u32(img, 0xFFFFFFFEu);
        CnsImageBuilder::u32(img, 4);
        CnsImageBuilder::block(img, std::string(41, '\0'));
        CnsImageBuilder::block(img, std::string(545, '\0'));
        CnsImageBuilder::block(img, c.table);
        CnsImageBuilder::block(img, std::string("\x01", 2));
        CnsImageBuilder::block(img, std::string("\x0c", 2));
        CnsImageBuilder::block(img, std::string(256, '\x01'));
        CnsImageBuilder::block(img, std::string(1, '\x1b'));
        long status = kCnsStatusOk;
        EXPECT_EQ(load(img, status), nullptr) << c.what;
        EXPECT_EQ(status, kCnsStatusBadData) << c.what;
    }
    EXPECT_EQ(cnsLiveBlocks(), live);
}

TEST(CnsLoader, AllocationFailureAtEveryStep) {
    long live = cnsLiveBlocks();
    std::string good = frenchTestImage().build();
    bool loaded = false;
    for (long k = 0; k < 20 && !loaded; ++k) {
        cnsTestFailAfter(k);
        long status = kCnsStatusOk;
        CnsImage* image = load(good, status);
        cnsTestFailAfter(-1);
        if (image) {
            loaded = true;
            cnsFreeImage(image);
        } else {
            EXPECT_EQ(status, kCnsStatusNoMemory) << k;
        }
        EXPECT_EQ(cnsLiveBlocks(), live) << k;
    }
    EXPECT_TRUE(loaded);
}

TEST(CnsLoader, ContextsAndDefaultNames) {
    long status = kCnsStatusOk;
    EXPECT_EQ(cnsCreateContext(2, &status), nullptr);
    EXPECT_EQ(status, kCnsStatusBadData);
    CnsContext* c = cnsCreateContext(kCnsSpanish, &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, kCnsStatusOk);
    EXPECT_EQ(c->languageId, 1);
    EXPECT_EQ(c->start, nullptr);
    cnsFreeContext(c);
    EXPECT_STREQ(cnsDefaultFileName(1), "spanish.cns");
    EXPECT_STREQ(cnsDefaultFileName(4), "french.cns");
    EXPECT_EQ(cnsDefaultFileName(3), nullptr);
}
