// Builds small ".cns" morphology images for the tests: letters 'a'..'z' (and
// 'A'..'Z') are codes 1..26, the output map's threshold is 27, so codes
// 1..26 come back as 'a'..'z'; set A holds the vowels a e i o u y.
#ifndef QEL_TESTS_LANGUAGE_CNSIMAGE_H
#define QEL_TESTS_LANGUAGE_CNSIMAGE_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

struct CnsRuleSpec {
    uint8_t flags;  // without the top bit, which is always set
    uint8_t group;
    uint8_t cls;
    std::string suffix;  // letters 'a'..'z'
};

class CnsImageBuilder {
public:
    explicit CnsImageBuilder(uint32_t language) : language_(language) {
        gWidth_ = language == 4 ? 18 : 54;
        tWidth_ = language == 4 ? 66 : 120;
        g_.assign((gWidth_ * gWidth_ + 7) / 8, 0);
        t_.assign((tWidth_ * tWidth_ + 7) / 8, 0);
        setA_ = "aeiouy";
        setB_ = "ltn";
    }

    static uint8_t code(char c) { return static_cast<uint8_t>(c >= 'a' ? c - 'a' + 1 : c - 'A' + 1); }

    // Rules are given in any order and sorted as the engine expects.
    CnsImageBuilder& rule(uint8_t flags, uint8_t group, uint8_t cls, const std::string& suffix) {
        rules_.push_back({flags, group, cls, suffix});
        return *this;
    }
    // A suffix of class outer may stand directly outside one of class inner.
    CnsImageBuilder& follow(int inner, int outer) { return setBit(t_, tWidth_ * inner + outer); }
    CnsImageBuilder& compatible(int g1, int g2) { return setBit(g_, gWidth_ * g1 + g2); }
    CnsImageBuilder& setA(const std::string& letters) { setA_ = letters; return *this; }
    CnsImageBuilder& setB(const std::string& letters) { setB_ = letters; return *this; }

    std::string build() const {
        std::string out;
        u32(out, 0xFFFFFFFEu);
        u32(out, language_);
        block(out, std::string(g_.begin(), g_.end()));
        block(out, std::string(t_.begin(), t_.end()));
        block(out, ruleTable());
        block(out, codes(setA_) + std::string(1, '\0'));
        block(out, codes(setB_) + std::string(1, '\0'));
        std::string input(256, '\0');
        for (int c = 'a'; c <= 'z'; ++c) {
            input[c] = static_cast<char>(code(static_cast<char>(c)));
            input[c - 32] = static_cast<char>(code(static_cast<char>(c)));
        }
        block(out, input);
        block(out, std::string(1, '\x1b'));  // threshold 27: codes 1..26 give 'a'..'z'
        return out;
    }

    // The rule table blob: records sorted by their suffixes read backwards,
    // then one closing byte.
    std::string ruleTable() const {
        std::vector<CnsRuleSpec> sorted = rules_;
        std::stable_sort(sorted.begin(), sorted.end(), [](const CnsRuleSpec& a, const CnsRuleSpec& b) {
            return std::string(a.suffix.rbegin(), a.suffix.rend()) < std::string(b.suffix.rbegin(), b.suffix.rend());
        });
        std::string t;
        for (const CnsRuleSpec& r : sorted) {
            t += static_cast<char>(0x80 | r.flags);
            t += static_cast<char>(r.group);
            t += static_cast<char>(r.cls);
            t += codes(r.suffix);
        }
        t += '\x80';
        return t;
    }

    static void u32(std::string& out, uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
    }
    static void block(std::string& out, const std::string& bytes) {
        u32(out, static_cast<uint32_t>(bytes.size()));
        out += bytes;
    }
    static std::string codes(const std::string& letters) {
        std::string c;
        for (char l : letters) c += static_cast<char>(code(l));
        return c;
    }

private:
    CnsImageBuilder& setBit(std::vector<uint8_t>& m, int k) {
        m[static_cast<size_t>(k / 8)] |= static_cast<uint8_t>(1u << (k % 8));
        return *this;
    }

    uint32_t language_;
    int gWidth_;
    int tWidth_;
    std::vector<uint8_t> g_;
    std::vector<uint8_t> t_;
    std::vector<CnsRuleSpec> rules_;
    std::string setA_;
    std::string setB_;
};

// The French test image: plural s (class 2; a second s of class 6), the
// feminine e (class 7), the agent suffix eur (class 5), the adverb ment
// (class 8), the verb ending er (class 3, a base-form class).
inline CnsImageBuilder frenchTestImage() {
    CnsImageBuilder b(4);
    b.rule(0x40, 1, 2, "s").rule(0x40, 5, 6, "s").rule(0x40, 2, 7, "e").rule(0x40, 4, 5, "eur");
    b.rule(0x40, 3, 8, "ment").rule(0x40, 6, 3, "er");
    b.follow(7, 2).follow(7, 6).follow(5, 2).follow(5, 6).follow(5, 7);
    b.compatible(4, 2);
    return b;
}

#endif
