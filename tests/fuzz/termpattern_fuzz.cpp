// Fuzz target: wildcard patterns and fuzzy scores over arbitrary words.
//
// Input: a first line holding a pattern in its text form
// ("prefix<min,max>literal<min,max>literal..."), then one word a line. Every
// match must end within the step limit, and a match that is not abandoned
// must agree with a plain memoised search over the same items. The fuzzy
// score of a word against itself is the perfect score, and no word scores
// above it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/fuzzy.h"
#include "engine/termpattern.h"
#include "language_fuzz.h"

namespace {

// One step of the pattern: a gap of min to max bytes, then the literal. An empty literal makes the
// gap swallow the rest of the word.
struct Item {
    long min, max;
    std::string literal;
};

QelTextBuffer text(const std::string& s) {
    // One byte more than the string, so that an empty string still asks for a non-zero size.
    QelTextBuffer t(static_cast<long>(s.size()) + 1);
    if (!s.empty()) FUZZ_CHECK(t.put(s.data(), static_cast<long>(s.size())) == nullptr);
    t.atPos(0);
    return t;
}

// Reads "<min,max>" at s[at]; false when it is not one.
bool readGap(const std::string& s, size_t& at, long& min, long& max) {
    size_t close = s.find('>', at);
    size_t comma = s.find(',', at);
    if (close == std::string::npos || comma == std::string::npos || comma > close) return false;
    // The remainder keeps bounds within -999 to 999, and text without digits counts as 0. Reversed
    // or negative bounds are passed on deliberately: "<3,1002>" becomes 3 and 2, which addItem
    // must refuse.
    min = std::strtol(s.substr(at + 1, comma - at - 1).c_str(), nullptr, 10) % 1000;
    max = std::strtol(s.substr(comma + 1, close - comma - 1).c_str(), nullptr, 10) % 1000;
    at = close + 1;
    return true;
}

// Whether items[i..] match word[pos..] to its end, every (i, pos) settled
// once.
bool reference(const std::vector<Item>& items, const std::string& word, size_t i, size_t pos,
               std::vector<signed char>& memo) {
    const size_t n = word.size();
    // -1 is unsettled, 0 no, 1 yes. Rows are n + 1 wide because pos may equal n: with a 4-byte
    // word, item 1 at pos 2 is cell 7. The reference stays valid through the recursion because
    // memo is never resized.
    signed char& known = memo[i * (n + 1) + pos];
    if (known >= 0) return known != 0;
    bool ok = false;
    const Item& it = items[i];
    bool last = i + 1 == items.size();
    if (it.literal.empty()) {
        // The gap must cover all that is left. Items after it start at the word's end, so they can
        // match only if they accept nothing.
        long gap = static_cast<long>(n - pos);
        ok = gap >= it.min && gap <= it.max && last;
        if (!last && gap >= it.min && gap <= it.max) ok = reference(items, word, i + 1, n, memo);
    } else {
        // Every occurrence is tried, overlapping ones too, since the first may fail where a later
        // one fits. For "<0,5>ab" on "abab", the hit at 0 ends at 2, short of the end; the hit at
        // 2 ends at 4 and matches. Gaps only grow, so one above max ends the search.
        for (size_t q = word.find(it.literal, pos); q != std::string::npos && !ok;
             q = word.find(it.literal, q + 1)) {
            long gap = static_cast<long>(q - pos);
            if (gap < it.min) continue;
            if (gap > it.max) break;
            size_t end = q + it.literal.size();
            ok = last ? end == n : reference(items, word, i + 1, end, memo);
        }
    }
    known = ok ? 1 : 0;
    return ok;
}

// A word of digits only is compared without its leading zeros, keeping at least one digit: "007"
// is matched as "7" and "000" as "0".
bool referenceMatch(const std::string& prefix, const std::vector<Item>& items,
                    const std::string& word) {
    size_t s = 0;
    bool digits = !word.empty() && word.find_first_not_of("0123456789") == std::string::npos;
    if (digits) s = word.find_first_not_of('0') == std::string::npos ? word.size() - 1
                                                                   : word.find_first_not_of('0');
    if (word.size() - s < prefix.size() || word.compare(s, prefix.size(), prefix) != 0) return false;
    size_t pos = s + prefix.size();
    // Besides requiring an exact match, this keeps reference() from reading items[0] of an empty
    // list.
    if (items.empty()) return pos == word.size();
    std::vector<signed char> memo(items.size() * (word.size() + 1), -1);
    return reference(items, word, 0, pos, memo);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096) return 0;
    QelLanguageSystemFrame* ls = fuzzLanguageSystem();
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t eol = all.find('\n');
    std::string form = all.substr(0, eol);
    std::vector<std::string> words;
    // at stands on the newline before each word, so a trailing newline yields one empty word.
    // Without any newline the whole input is the pattern and there are no words.
    for (size_t at = eol; at != std::string::npos && at < all.size();) {
        size_t next = all.find('\n', at + 1);
        std::string w = all.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1);
        if (w.size() > 255) w.resize(255);
        words.push_back(w);
        at = next;
    }

    size_t lt = form.find('<');
    std::string prefix = form.substr(0, lt);
    std::vector<Item> items;
    VekMsg* m = nullptr;
    QelTermPattern pattern(&m, ls, text(prefix));
    FUZZ_CHECK(m == nullptr);
    // at stands on a '<' each round. Items past the sixteenth are dropped from both pattern and
    // items, so the two stay comparable.
    for (size_t at = lt; at != std::string::npos && at < form.size() && items.size() < 16;) {
        long min = 0, max = 0;
        if (!readGap(form, at, min, max)) return 0;
        size_t next = form.find('<', at);
        std::string literal = form.substr(at, next == std::string::npos ? std::string::npos : next - at);
        VekMsg* r = pattern.addItem(static_cast<int32_t>(min), static_cast<int32_t>(max), text(literal));
        // A refused gap is left out of items along with its literal; the count check below shows
        // that the pattern did not keep it either.
        if (min < 0 || max < min) {
            FUZZ_CHECK(r && r->errorCode() == kQelPatternBadGap);
        } else {
            FUZZ_CHECK(r == nullptr);
            items.push_back({min, max, literal});
        }
        at = next;
    }
    FUZZ_CHECK(pattern.itemCount() == static_cast<int32_t>(items.size()));
    VekMsg* c = nullptr;
    // Matching runs on the copy, so a copy that lost or changed an item would disagree with the
    // reference.
    QelTermPattern copy(&c, pattern);
    FUZZ_CHECK(c == nullptr);

    for (const std::string& w : words) {
        VekMsg* r = nullptr;
        int32_t got = copy.match(text(w), &r);
        FUZZ_CHECK(copy.lastSteps() <= kQelPatternStepLimit + 1);
        // An abandoned match gives no verdict, so it is not compared with the reference.
        if (r) {
            FUZZ_CHECK(r->errorCode() == kQelPatternTooComplex && got == 0);
            continue;
        }
        FUZZ_CHECK((got == 1) == referenceMatch(prefix, items, w));
    }

    if (!words.empty() && !words[0].empty()) {
        // The third argument varies with the input between 0 and 2; a first word of 7 bytes gives
        // 1.
        QelFuzzyMatcher matcher(text(words[0]), 70, static_cast<int32_t>(words[0].size() % 3), ls);
        FUZZ_CHECK(matcher.ok());
        FUZZ_CHECK(matcher.score(text(words[0])) == matcher.perfectScore());
        for (const std::string& w : words) FUZZ_CHECK(matcher.score(text(w)) <= matcher.perfectScore());
    }
    return 0;
}
