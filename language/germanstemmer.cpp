// German stemming rules.
#include "language/germanstemmer.h"

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "qel/vekerror.h"

// Shortens German words by cutting plural endings and then derivational ones. The rules leave the
// word's bytes unchanged: they pass along a shrinking length L, and the callers cut the word to it
// at the end. Suffix texts and vowels are set up first, from this table or through canonizers.
// measureTables must run after a change to either, because the rules read the lengths, vowel flags
// and fixed_ it derives. fixed_ then selects between two instances of one rule template, comparing
// with compile-time constants or with the canonized texts.
const char* const QelStemPorterGerman::kSuffixes[kSuffixCount] = {
    "ALE",  "ARE",  "BAR",  "EIER", "END",  "ENEN",  "ERE",  "EREN", "ERN",  "GEN",  "ICHE",
    "IG",   "IGE",  "IGEN", "INE",  "IONS", "ISCHE", "IVE",  "KEIT", "LE",   "LICH", "NDE",
    "NET",  "RTE",  "TE",   "TION", "TZ",   "UER",   "UNGEN", "UNGS", "WEISE",
};

namespace {

// These values index kSuffixes, suffix_ and FixedSuffixes::text alike, so the order here must
// match both written lists. A new suffix has to go in at the same place in all three, with
// kSuffixCount raised.
enum : int {
    ALE = 0, ARE, BAR, EIER, END, ENEN, ERE, EREN, ERN, GEN, ICHE,
    IG, IGE, IGEN, INE, IONS, ISCHE, IVE, KEIT, LE, LICH, NDE,
    NET, RTE, TE, TION, TZ, UER, UNGEN, UNGS, WEISE,
};

// The byte at i of s[0, n) is the letter (given in upper case) in either
// case.
inline bool is(const unsigned char* s, long n, long i, char upper) {
    // A position outside the word counts as no match, so a rule can probe L - 4 without a bounds
    // test of its own.
    if (i < 0 || i >= n) return false;
    unsigned char b = s[i];
    return b == static_cast<unsigned char>(upper) || b == static_cast<unsigned char>(upper + ('a' - 'A'));
}

}  // namespace

QelStemPorterGerman::QelStemPorterGerman(VekMsg*& err) {
    err = nullptr;
    try {
        vowels_ = kVowels;
    } catch (...) {
        err = VekError(kVekErrOutOfMemory, nullptr);
    }
    initializeSuffixes();
}

QelStemPorterGerman::~QelStemPorterGerman() { std::free(owned_); }

void QelStemPorterGerman::initializeSuffixes() {
    std::free(owned_);
    owned_ = nullptr;
    for (int i = 0; i < kSuffixCount; ++i) suffix_[i] = kSuffixes[i];
    measureTables();
}

VekMsg* QelStemPorterGerman::canonizeSuffixes(const CanonizeText& text, QelTextBuffer& suffixes) {
    // An empty function means no canonizing: the texts stay as they are and that counts as
    // success.
    return text ? text(suffixes) : nullptr;
}

// Everything that can fail works on local copies, and the members change only after the last
// check. An error return therefore leaves the old suffixes and vowels in use together.
VekMsg* QelStemPorterGerman::initializeSuffixes(const CanonizeText& text, const CanonizeString& string) {
    QelTextBuffer buffer(320);
    // The 31 texts hold 105 letters, so with one NUL each they take 136 bytes and leave 184 for
    // texts that grow.
    if (buffer.size() < 320) return VekError(kVekErrOutOfMemory, nullptr);
    for (const char* s : kSuffixes) {
        if (VekMsg* m = buffer.put(s)) return m;
        if (VekMsg* m = buffer.put(static_cast<unsigned char>(0))) return m;
    }
    // A canonizer works from the buffer's cursor.
    buffer.atPos(0);
    if (VekMsg* m = canonizeSuffixes(text, buffer)) return m;
    const unsigned char* p = buffer.data();
    long n = buffer.length();
    // Texts are recorded as offsets because they may have changed length in the canonizer:
    // unchanged, ALE starts at 0, ARE at 4 and BAR at 8. Pointers are formed once the block has
    // been taken over from the buffer.
    long offset[kSuffixCount];
    long at = 0;
    int count = 0;
    while (count < kSuffixCount && at < n) {
        const void* nul = std::memchr(p + at, 0, static_cast<size_t>(n - at));
        if (!nul) break;
        offset[count++] = at;
        at = static_cast<const unsigned char*>(nul) - p + 1;
    }
    // Fewer than 31 NUL-terminated texts means the canonizer lost a separator, and later indexes
    // would then name the wrong suffix.
    if (count < kSuffixCount) {
        return VekErrorArgs(344271, {"QelStemPorterGerman", decimal(count).c_str(), decimal(kSuffixCount).c_str()});
    }
    VekString vowels = vowels_;
    if (string) {
        if (VekMsg* m = string(vowels)) return m;
    }
    unsigned char* block = nullptr;
    buffer.releaseBuffer(block);
    // From here until the loop below ends, suffix_ may point into freed memory, so nothing may
    // read it in between.
    std::free(owned_);
    owned_ = block;
    for (int i = 0; i < kSuffixCount; ++i) suffix_[i] = reinterpret_cast<const char*>(owned_ + offset[i]);
    vowels_.swap(vowels);
    measureTables();
    return nullptr;
}


namespace {

// The suffix table as built in, upper case, at compile time: a rule naming
// a suffix then compares the word with constant bytes of a known length.
struct FixedSuffixes {
    // Six bytes hold the longest texts, such as WEISE, with their NUL. The object is built at
    // compile time, so a text that overran its row would stop the build.
    unsigned char text[QelStemPorterGerman::kSuffixCount][6] = {};
    long length[QelStemPorterGerman::kSuffixCount] = {};
    constexpr FixedSuffixes() {
        const char* const upper[QelStemPorterGerman::kSuffixCount] = {
            "ALE",  "ARE",  "BAR",  "EIER", "END",  "ENEN",  "ERE",  "EREN", "ERN",  "GEN",  "ICHE",
            "IG",   "IGE",  "IGEN", "INE",  "IONS", "ISCHE", "IVE",  "KEIT", "LE",   "LICH", "NDE",
            "NET",  "RTE",  "TE",   "TION", "TZ",   "UER",   "UNGEN", "UNGS", "WEISE",
        };
        for (int i = 0; i < QelStemPorterGerman::kSuffixCount; ++i) {
            long n = 0;
            for (; upper[i][n]; ++n) text[i][n] = static_cast<unsigned char>(upper[i][n]);
            length[i] = n;
        }
    }
    bool same(const char* const* t, const long* lengths) const {
        for (int i = 0; i < QelStemPorterGerman::kSuffixCount; ++i) {
            if (lengths[i] != length[i] || std::memcmp(t[i], text[i], static_cast<size_t>(length[i])) != 0) return false;
        }
        return true;
    }
};

constexpr FixedSuffixes kFixedSuffixes;

struct Fixed {
    long length(int i) const { return kFixedSuffixes.length[i]; }
    const unsigned char* text(int i) const { return kFixedSuffixes.text[i]; }
};

// Borrows the stemmer's arrays without owning them. It offers the same two calls as Fixed, which
// lets GermanRules be written once for both.
struct Canonized {
    const char* const* texts;
    const long* lengths;
    long length(int i) const { return lengths[i]; }
    const unsigned char* text(int i) const { return reinterpret_cast<const unsigned char*>(texts[i]); }
};

// The six rule groups over s[0, L), each of which may only shorten L. The
// suffix tests come before the weight where both must hold: they are pure
// and far cheaper.
template <class Suffixes>
class GermanRules {
public:
    GermanRules(Suffixes suffixes, const bool* vowel) : sfx_(suffixes), vowel_(vowel) {}

    // Bytes must match exactly, with no folding of case as in is(). The word and the suffix texts
    // must therefore already be in the same form.
    [[gnu::always_inline]] bool endsIn(const unsigned char* s, long L, int index) const {
        const unsigned char* x = sfx_.text(index);
        long n = sfx_.length(index);
        if (L < n) return false;
        const unsigned char* a = s + L - n;
#pragma GCC unroll 8
        for (long i = n - 1; i >= 0; --i) {
            if (a[i] != x[i]) return false;
        }
        return true;
    }

    // Adds one wherever a vowel is directly followed by a byte that is not a vowel, without
    // branching. ZEITUNG gives 2, at IT and UN; the G adds nothing because N precedes it. Digits
    // and other non-letters count as consonants unless they are in the vowel set.
    long weight(const unsigned char* s, long n) const {
        long weight = 0;
        unsigned vowel = 0;
        for (long i = 0; i < n; ++i) {
            unsigned v = vowel_[s[i]];
            weight += vowel & (v ^ 1u);
            vowel = v;
        }
        return weight;
    }

    // ES goes without a weight test, while the other endings lose just the S and need weight
    // before them. LEHRERS becomes LEHRER because LEHR weighs 1.
    [[gnu::always_inline]] void plural1(const unsigned char* s, long& L) const {
        if (L < 5 || !is(s, L, L - 1, 'S')) return;
        if (is(s, L, L - 2, 'E')) {
            L -= 2;
            return;
        }
        if (is(s, L, L - 3, 'E')) {
            if ((is(s, L, L - 2, 'N') || is(s, L, L - 2, 'R') || is(s, L, L - 2, 'M')) && weight(s, L - 3) >= 1) L -= 1;
            return;
        }
        if (is(s, L, L - 2, 'T')) {
            if (weight(s, L - 3) >= 1) L -= 1;
            return;
        }
        if ((endsIn(s, L, IONS) || endsIn(s, L, UNGS)) && weight(s, L - 4) >= 1 && weight(s, L - 3) >= 1) L -= 1;
    }

    // EM, EN and ER need weight before them. After P just the N goes, so TREPPEN gives TREPPE. GEN
    // is kept in MORGEN but cut in ZEITUNGEN, where UNGEN lifts the exception. UER and EIER keep
    // their ER. A final ERN loses its N, and the ER left is not tested again.
    [[gnu::always_inline]] void plural2(const unsigned char* s, long& L) const {
        if (L < 6) return;
        if (is(s, L, L - 2, 'E') && weight(s, L - 2) > 0) {
            if (is(s, L, L - 1, 'M')) {
                L -= 2;
            } else if (is(s, L, L - 1, 'N')) {
                if (is(s, L, L - 3, 'P')) L -= 1;
                else if (endsIn(s, L, GEN) && !endsIn(s, L, UNGEN) && !endsIn(s, L, IGEN)) return;
                else L -= 2;
            } else if (is(s, L, L - 1, 'R')) {
                if (!endsIn(s, L, UER) && !endsIn(s, L, EIER)) L -= 2;
            }
            return;
        }
        if (endsIn(s, L, ERN) && weight(s, L - 3) > 0) L -= 1;
    }

    [[gnu::always_inline]] void plural3(const unsigned char* s, long& L) const {
        if (L < 6 || !is(s, L, L - 1, 'E')) return;
        // These three lose their E whatever the weight. The others below need weight in the first
        // L - 3 bytes, whether the ending has two, three or four letters.
        bool drop = endsIn(s, L, ISCHE) || endsIn(s, L, ALE) || endsIn(s, L, INE);
        if (!drop) {
            drop = (((is(s, L, L - 4, 'B') || is(s, L, L - 4, 'L') || is(s, L, L - 4, 'E')) && endsIn(s, L, ARE)) ||
                    endsIn(s, L, ERE) || endsIn(s, L, LE) || endsIn(s, L, TE) || endsIn(s, L, ICHE) ||
                    endsIn(s, L, NDE) || endsIn(s, L, RTE) || endsIn(s, L, IGE) || endsIn(s, L, IVE)) &&
                   weight(s, L - 3) > 0;
        }
        if (drop) L -= 1;
    }

    [[gnu::always_inline]] void useless1(const unsigned char* s, long& L) const {
        if (L >= 5 && (endsIn(s, L, IG) || endsIn(s, L, TZ)) && weight(s, L - 2) > 0) L -= 2;
    }

    [[gnu::always_inline]] void useless2(const unsigned char* s, long& L) const {
        if (L < 6) return;
        // Both removals stand on the weight of the word as it came.
        const long before = L;
        // -1 means not yet computed. The weight is worked out at most once, and just for words
        // that have one of the endings.
        int heavy = -1;
        auto isHeavy = [&] {
            if (heavy < 0) heavy = weight(s, before - 4) > 1;
            return heavy == 1;
        };
        if ((endsIn(s, L, TION) || endsIn(s, L, KEIT) || endsIn(s, L, LICH)) && isHeavy()) L -= 4;
        if (L >= 6 && endsIn(s, L, WEISE) && isHeavy()) L -= 5;
    }

    // Needs a weight above 1: WUNDERBAR becomes WUNDER, as WUNDER weighs 2, but ABEND stays whole
    // because AB weighs 1.
    [[gnu::always_inline]] void useless3(const unsigned char* s, long& L) const {
        if (L >= 5 && (endsIn(s, L, NET) || endsIn(s, L, BAR) || endsIn(s, L, END)) && weight(s, L - 3) > 1) {
            L -= 3;
        }
    }

    // The order matters, since a cut can expose the ending a later group looks for. FARBIGE loses
    // its E in plural3, and useless1 then takes IG, leaving FARB.
    long all(const unsigned char* s, long L) const {
        plural1(s, L);
        plural2(s, L);
        plural3(s, L);
        useless1(s, L);
        useless2(s, L);
        useless3(s, L);
        return L;
    }

private:
    Suffixes sfx_;
    const bool* vowel_;
};

}  // namespace

// Lengths come first because same() reads them. Its result depends on the bytes and not on where
// they lie, so canonized texts equal to the built-in ones also take the faster path.
void QelStemPorterGerman::measureTables() {
    for (int i = 0; i < kSuffixCount; ++i) suffixLength_[i] = static_cast<long>(std::strlen(suffix_[i]));
    std::memset(vowel_, 0, sizeof vowel_);
    for (char c : vowels_) vowel_[static_cast<unsigned char>(c)] = true;
    fixed_ = kFixedSuffixes.same(suffix_, suffixLength_);
}

bool QelStemPorterGerman::endsIn(const unsigned char* s, long L, int index) const {
    return GermanRules<Canonized>(Canonized{suffix_, suffixLength_}, vowel_).endsIn(s, L, index);
}

long QelStemPorterGerman::weight(const unsigned char* s, long n) const {
    return GermanRules<Canonized>(Canonized{suffix_, suffixLength_}, vowel_).weight(s, n);
}

long QelStemPorterGerman::wordWeight(const VekString& s, unsigned long n) const {
    // Clamping keeps the count from reading past the string's end.
    if (n > s.size()) n = s.size();
    return weight(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(n));
}

// Runs one rule group with the suffix texts in use.
#define QEL_GERMAN_RULE(name)                                                                         \
    void QelStemPorterGerman::name(const unsigned char* s, long& L) const {                           \
        if (fixed_) GermanRules<Fixed>(Fixed{}, vowel_).name(s, L);                                   \
        else GermanRules<Canonized>(Canonized{suffix_, suffixLength_}, vowel_).name(s, L);            \
    }
QEL_GERMAN_RULE(plural1)
QEL_GERMAN_RULE(plural2)
QEL_GERMAN_RULE(plural3)
QEL_GERMAN_RULE(useless1)
QEL_GERMAN_RULE(useless2)
QEL_GERMAN_RULE(useless3)
#undef QEL_GERMAN_RULE

long QelStemPorterGerman::stemBytes(const unsigned char* s, long L) const {
    if (fixed_) return GermanRules<Fixed>(Fixed{}, vowel_).all(s, L);
    return GermanRules<Canonized>(Canonized{suffix_, suffixLength_}, vowel_).all(s, L);
}

namespace {

using Rule = void (QelStemPorterGerman::*)(const unsigned char*, long&) const;

void onString(const QelStemPorterGerman& g, Rule rule, VekString& s) {
    long L = static_cast<long>(s.size());
    (g.*rule)(reinterpret_cast<const unsigned char*>(s.data()), L);
    s.resize(static_cast<size_t>(L));
}

}  // namespace

void QelStemPorterGerman::checkPluralRules1(VekString& s) const { onString(*this, &QelStemPorterGerman::plural1, s); }
void QelStemPorterGerman::checkPluralRules2(VekString& s) const { onString(*this, &QelStemPorterGerman::plural2, s); }
void QelStemPorterGerman::checkPluralRules3(VekString& s) const { onString(*this, &QelStemPorterGerman::plural3, s); }
void QelStemPorterGerman::checkUselessEndings1(VekString& s) const { onString(*this, &QelStemPorterGerman::useless1, s); }
void QelStemPorterGerman::checkUselessEndings2(VekString& s) const { onString(*this, &QelStemPorterGerman::useless2, s); }
void QelStemPorterGerman::checkUselessEndings3(VekString& s) const { onString(*this, &QelStemPorterGerman::useless3, s); }

void QelStemPorterGerman::stem(const VekString& in, VekString& out) const {
    out = in;
    out.resize(static_cast<size_t>(
        stemBytes(reinterpret_cast<const unsigned char*>(out.data()), static_cast<long>(out.size()))));
}

namespace {

// The number of bytes of p[0, n) before the first NUL (n when there is
// none). Eight bytes are tested at a time where the block (room bytes)
// holds them; bytes past n are taken as not NUL.
long bytesBeforeNul(const unsigned char* p, long n, long room) {
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kLow = 0x0101010101010101u;
        constexpr uint64_t kHigh = 0x8080808080808080u;
        long i = 0;
        for (; i < n && i + 8 <= room; i += 8) {
            uint64_t v;
            std::memcpy(&v, p + i, 8);
            // With n - i = 5, bytes 5 to 7 become 0xFF and cannot pass for NUL. The shift lies
            // between 8 and 56, so it stays below the width of the type.
            if (n - i < 8) v |= ~uint64_t{0} << (8 * (n - i));
            // Sets the top bit of a zero byte. Borrows can cause false marks only above the first
            // zero byte, so the lowest mark is exact; little-endian order makes that the earliest
            // byte in memory.
            uint64_t zero = (v - kLow) & ~v & kHigh;
            if (zero) return i + std::countr_zero(zero) / 8;
        }
        // A last partial block steps past the end: n = 5 leaves i at 8.
        if (i > n) return n;
        while (i < n && p[i] != 0) ++i;
        return i;
    } else {
        long i = 0;
        while (i < n && p[i] != 0) ++i;
        return i;
    }
}

}  // namespace

// Every rule only shortens the word, so it is stemmed where it lies.
VekMsg* QelStemPorterGerman::stem(QelTextBuffer& word) const {
    long n = word.length();
    // This tests the full length, before the cut at a NUL. The rules themselves need at least five
    // bytes, so a word of exactly four can change here only by losing what follows a NUL.
    if (n < minStemmableLength()) return nullptr;
    const unsigned char* p = word.data();
    long upTo = bytesBeforeNul(p, n, word.size());
    long L = stemBytes(p, upTo);
    word.length(L);
    word.atPos(L);
    return nullptr;
}
