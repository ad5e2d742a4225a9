// English suffix stripping: the rule set shared by QelPorterEnglish and
// porterStemUpper.
#include "language/porterenglish.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "language/stemletters.h"
#include "qel/vekerror.h"

const char* const QelPorterEnglish::kSuffixes[kSuffixCount] = {
    "ABLE",  "ABLI",    "AL",    "ALISM", "ALITI",  "ALIZE", "ALLI",    "ANCE",   "ANCI",  "ANT",
    "AT",    "ATE",     "ATION", "ATIONAL", "ATIVE", "ATOR", "BILITI",  "BL",     "E",     "ED",
    "EED",   "ELI",     "EMENT", "ENCE",  "ENCI",   "ENT",   "ENTLI",   "ER",     "FUL",   "FULNESS",
    "I",     "IBLE",    "IC",    "ICAL",  "ICATE",  "ICITI", "IES",     "ING",    "ION",   "ISM",
    "ITI",   "IVE",     "IVENESS", "IVITI", "IZ",   "IZATION", "IZE",   "IZER",   "MENT",  "NESS",
    "OU",    "OUS",     "OUSLI", "OUSNESS", "SS",   "SSES",  "TION",    "TIONAL", "Y",
};

namespace {

// Table indexes of the suffixes the rules name.
enum : int {
    ABLE = 0, ABLI, AL, ALISM, ALITI, ALIZE, ALLI, ANCE, ANCI, ANT,
    AT, ATE, ATION, ATIONAL, ATIVE, ATOR, BILITI, BL, E, ED,
    EED, ELI, EMENT, ENCE, ENCI, ENT, ENTLI, ER, FUL, FULNESS,
    I, IBLE, IC, ICAL, ICATE, ICITI, IES, ING, ION, ISM,
    ITI, IVE, IVENESS, IVITI, IZ, IZATION, IZE, IZER, MENT, NESS,
    OU, OUS, OUSLI, OUSNESS, SS, SSES, TION, TIONAL, Y,
};

constexpr int kNone = -1;
constexpr int kLongestFixed = 7;

// The suffix table in one case, built at compile time, so that a rule
// naming a suffix compares the word with constant bytes of a known length.
struct FixedSuffixes {
    unsigned char text[QelPorterEnglish::kSuffixCount][kLongestFixed + 1] = {};
    long length[QelPorterEnglish::kSuffixCount] = {};

    constexpr explicit FixedSuffixes(bool lower) {
        const char* const upper[QelPorterEnglish::kSuffixCount] = {
            "ABLE",  "ABLI",    "AL",    "ALISM", "ALITI",  "ALIZE", "ALLI",    "ANCE",   "ANCI",  "ANT",
            "AT",    "ATE",     "ATION", "ATIONAL", "ATIVE", "ATOR", "BILITI",  "BL",     "E",     "ED",
            "EED",   "ELI",     "EMENT", "ENCE",  "ENCI",   "ENT",   "ENTLI",   "ER",     "FUL",   "FULNESS",
            "I",     "IBLE",    "IC",    "ICAL",  "ICATE",  "ICITI", "IES",     "ING",    "ION",   "ISM",
            "ITI",   "IVE",     "IVENESS", "IVITI", "IZ",   "IZATION", "IZE",   "IZER",   "MENT",  "NESS",
            "OU",    "OUS",     "OUSLI", "OUSNESS", "SS",   "SSES",  "TION",    "TIONAL", "Y",
        };
        for (int s = 0; s < QelPorterEnglish::kSuffixCount; ++s) {
            long n = 0;
            for (; upper[s][n]; ++n) {
                char c = upper[s][n];
                text[s][n] = static_cast<unsigned char>(lower ? c + ('a' - 'A') : c);
            }
            length[s] = n;
        }
    }
    // Whether the n texts t (with their lengths) are this table.
    bool same(const unsigned char* const* t, const long* lengths) const {
        for (int s = 0; s < QelPorterEnglish::kSuffixCount; ++s) {
            if (lengths[s] != length[s] || std::memcmp(t[s], text[s], static_cast<size_t>(length[s])) != 0) {
                return false;
            }
        }
        return true;
    }
};

constexpr FixedSuffixes kUpperSuffixes(false);
constexpr FixedSuffixes kLowerSuffixes(true);

// Suffix sources for the rules: one of the fixed tables, or texts a
// canonizer made (any bytes, any lengths).
template <const FixedSuffixes& T>
struct Fixed {
    static constexpr bool kGrows = false;  // no replacement is longer than what it replaces
    long length(int s) const { return T.length[s]; }
    const unsigned char* text(int s) const { return T.text[s]; }
};

struct Canonized {
    static constexpr bool kGrows = true;
    const unsigned char* const* texts;
    const long* lengths;
    long length(int s) const { return lengths[s]; }
    const unsigned char* text(int s) const { return texts[s]; }
};

// Per byte: bit 0 an ASCII letter, bit 1 a plain vowel (A E I O U), bit 2 a
// Y, and in bits 8.. the upper-case letter the byte names (0: none). The
// letters are named in upper case; the canonizing form accepts their lower
// case too.
constexpr uint16_t kLetterBit = 1;
constexpr uint16_t kVowelBit = 2;
constexpr uint16_t kYBit = 4;

struct NamedLetters {
    uint16_t bits[256] = {};
    constexpr explicit NamedLetters(bool both) {
        for (int c = 'A'; c <= 'Z'; ++c) {
            uint16_t named = static_cast<uint16_t>(c << 8);
            if (c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U') named |= kVowelBit;
            if (c == 'Y') named |= kYBit;
            bits[c] = static_cast<uint16_t>(kLetterBit | named);
            bits[c + ('a' - 'A')] = static_cast<uint16_t>(kLetterBit | (both ? named : 0));
        }
    }
};

constexpr NamedLetters kNamedUpper(false);
constexpr NamedLetters kNamedBoth(true);

// The steps that may change a word, by its last two named letters (the
// index of each is 1 + its place in the alphabet, 0 for none).
enum : unsigned {
    kStep1a = 1, kStep1b = 2, kStep1c = 4, kStep2 = 8, kStep3 = 16, kStep4 = 32, kStep5 = 64,
};

constexpr int letterIndex(unsigned char named) { return named ? named - '@' : 0; }

struct StepsByEnding {
    uint8_t steps[27 * 27] = {};
    constexpr void add(const char* pair, unsigned step) {
        steps[letterIndex(static_cast<unsigned char>(pair[0])) * 27 + letterIndex(static_cast<unsigned char>(pair[1]))] |=
            static_cast<uint8_t>(step);
    }
    constexpr void addLast(char last, unsigned step) {
        for (int before = 0; before < 27; ++before) {
            steps[before * 27 + letterIndex(static_cast<unsigned char>(last))] |= static_cast<uint8_t>(step);
        }
    }
    constexpr StepsByEnding() {
        addLast('S', kStep1a);
        for (const char* p : {"ED", "NG"}) add(p, kStep1b);
        addLast('Y', kStep1c);
        for (const char* p : {"AL", "CI", "ER", "LI", "ON", "OR", "SM", "SS", "TI"}) add(p, kStep2);
        for (const char* p : {"TE", "VE", "ZE", "TI", "AL", "UL", "SS"}) add(p, kStep3);
        for (const char* p : {"AL", "CE", "ER", "IC", "LE", "NT", "SM", "TE", "TI", "US", "VE", "ZE", "ON", "OU"}) {
            add(p, kStep4);
        }
        addLast('I', kStep5);
        add("LL", kStep5);
    }
};

constexpr StepsByEnding kStepsByEnding;

// Per byte, the letterIndex of the letter it names.
struct LetterIndex {
    uint8_t index[256] = {};
    constexpr explicit LetterIndex(bool both) {
        for (int c = 'A'; c <= 'Z'; ++c) {
            index[c] = static_cast<uint8_t>(letterIndex(static_cast<unsigned char>(c)));
            if (both) index[c + ('a' - 'A')] = index[c];
        }
    }
};

constexpr LetterIndex kIndexUpper(false);
constexpr LetterIndex kIndexBoth(true);

// One rule: the suffix, and what replaces it (kNone: removed).
struct Rule {
    int suffix;
    int replacement;
};

// The rule set over one word held in w[0, len). Suffixes gives the texts
// the word is compared with; Both says whether named letters are tested in
// both cases (the canonizing form) or in upper case only.
//
// Bytes the rules overwrite inside the word are first saved in undo (room
// for the whole word), so that a result that is dropped can be undone.
template <class Suffixes, bool Both>
class PorterRules {
public:
    // w has room for cap bytes; undo, when given, for len bytes.
    PorterRules(unsigned char* w, long len, long cap, Suffixes suffixes, unsigned char* undo)
        : w_(w), len_(len), cap_(cap), sfx_(suffixes), undo_(undo), saved_(len), original_(len) {}

    long run() {
        if constexpr (!Suffixes::kGrows) return runFiltered();
        step1a();
        step1b();
        step1c();
        step2();
        step3();
        step4();
        step5();
        return len_;
    }

    // Puts back the bytes the rules overwrote from position from on: the
    // whole word when the result is dropped, else what lies past the result
    // (the word's bytes there stay as they were, as when the word is stemmed
    // in a copy).
    void undo(long from) {
        if (from < saved_) from = saved_;
        if (undo_ && from < original_) {
            std::memcpy(w_ + from, undo_ + from, static_cast<size_t>(original_ - from));
        }
    }

private:
    // With a fixed table a step can only change a word whose last two
    // letters end one of its suffixes (or, for the first steps, whose last
    // letter is one the step names); the steps that cannot are skipped,
    // which is most of them for most words. A word of one byte or less is
    // dropped whatever the steps do to it.
    long runFiltered() {
        unsigned m = possibleSteps();
        if (m & kStep1a) {
            step1a();
            m = possibleSteps();
        }
        if (m & kStep1b) {
            step1b();
            m = possibleSteps();
        }
        if (m & kStep1c) {
            step1c();
            m = possibleSteps();
        }
        if (m & kStep2) {
            step2();
            m = possibleSteps();
        }
        if (m & kStep3) {
            step3();
            m = possibleSteps();
        }
        if (m & kStep4) {
            step4();
            m = possibleSteps();
        }
        if (m & kStep5) step5();
        return len_;
    }
    unsigned possibleSteps() const {
        if (len_ < 2) return 0;
        const uint8_t* index = Both ? kIndexBoth.index : kIndexUpper.index;
        return kStepsByEnding.steps[index[w_[len_ - 2]] * 27 + index[w_[len_ - 1]]];
    }

    static constexpr const uint16_t* kNamed = Both ? kNamedBoth.bits : kNamedUpper.bits;

    [[gnu::always_inline]] uint16_t bits(long i) const { return kNamed[w_[i]]; }
    // The upper-case letter byte i names, 0 for none.
    [[gnu::always_inline]] unsigned char named(long i) const { return static_cast<unsigned char>(bits(i) >> 8); }
    [[gnu::always_inline]] bool is(long i, char upper) const { return named(i) == static_cast<unsigned char>(upper); }
    bool plainVowel(long i) const { return (bits(i) & kVowelBit) != 0; }
    bool isY(long i) const { return (bits(i) & kYBit) != 0; }
    bool letter(long i) const {
        unsigned char b = w_[i];
        return b < 128 ? (kNamed[b] & kLetterBit) != 0 : qelStemIsLetter(b);
    }
    // Y is a vowel after a letter that is not a vowel. The class of a Y
    // depends on the byte before it, so a run of Ys alternates from the
    // first byte before the run; walked without recursion.
    bool vowel(long i) const {
        if (plainVowel(i)) return true;
        if (!isY(i)) return false;
        long j = i;
        while (j >= 0 && isY(j)) --j;
        // The Y at j + 1 is a vowel only after a consonant.
        bool first = j >= 0 && letter(j) && !plainVowel(j);
        return ((i - (j + 1)) % 2 == 0) ? first : !first;
    }
    bool consonant(long i) const { return letter(i) && !vowel(i); }

    // The number of consonants directly after a vowel in w[0, n).
    long measure(long n) const {
        long m = 0;
        unsigned prevVowel = 0;
        unsigned prevLetter = 0;
        for (long i = 0; i < n; ++i) {
            unsigned char c = w_[i];
            unsigned b = kNamed[c];
            unsigned l = c < 128 ? (b & kLetterBit) : (qelStemIsLetter(c) ? 1u : 0u);
            unsigned v = ((b & kVowelBit) >> 1) | (((b & kYBit) >> 2) & prevLetter & (prevVowel ^ 1u));
            m += l & (v ^ 1u) & prevVowel;
            prevVowel = v;
            prevLetter = l;
        }
        return m;
    }
    // Whether w[0, n) holds a vowel (the same classes as measure).
    bool hasVowel(long n) const {
        bool prevVowel = false;
        bool prevLetter = false;
        for (long i = 0; i < n; ++i) {
            uint16_t b = bits(i);
            if (b & kVowelBit) return true;
            bool l = w_[i] < 128 ? (b & kLetterBit) != 0 : qelStemIsLetter(w_[i]);
            if ((b & kYBit) && prevLetter && !prevVowel) return true;
            prevVowel = false;
            prevLetter = l;
        }
        return false;
    }

    // Compared from the last byte backwards: most suffixes fail there.
    [[gnu::always_inline]] bool ends(int s) const {
        long n = sfx_.length(s);
        if (len_ < n || n == 0) return n == 0;
        const unsigned char* a = w_ + len_ - n;
        const unsigned char* b = sfx_.text(s);
#pragma GCC unroll 8
        for (long i = n - 1; i >= 0; --i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    // Whether the word's last byte is that of suffix s (true for an empty
    // suffix): a cheap test that ends(s) implies.
    [[gnu::always_inline]] bool lastIs(int s) const {
        long n = sfx_.length(s);
        return n == 0 || (len_ > 0 && w_[len_ - 1] == sfx_.text(s)[n - 1]);
    }
    [[gnu::always_inline]] long stemLen(int s) const { return len_ - sfx_.length(s); }

    // Saves the bytes from position at to the end of the word before they
    // are overwritten.
    [[gnu::always_inline]] void keep(long at) {
        if (!undo_ || at >= saved_) return;
        std::memcpy(undo_ + at, w_ + at, static_cast<size_t>(saved_ - at));
        saved_ = at;
    }
    // Replaces the matched suffix s by the text r (kNone: nothing). Every
    // replacement of the fixed tables is no longer than what it replaces;
    // the room check only matters for a canonizer that changed their
    // lengths.
    [[gnu::always_inline]] void replace(int s, int r) {
        len_ -= sfx_.length(s);
        if (r != kNone) append(r);
    }
    [[gnu::always_inline]] void append(int r) {
        long n = sfx_.length(r);
        if (Suffixes::kGrows && len_ + n > cap_) return;
        keep(len_);
        std::memcpy(w_ + len_, sfx_.text(r), static_cast<size_t>(n));
        len_ += n;
    }

    // The first rule of the group whose suffix matches and whose stem has a
    // measure above minMeasure is applied; a rule that matches but fails the
    // measure lets the next one be tried. The rules are template arguments
    // so that each suffix is a constant where the table is fixed.
    template <Rule... Rules>
    [[gnu::always_inline]] bool group(long minMeasure) {
        return (apply<Rules>(minMeasure) || ...);
    }
    template <Rule R>
    [[gnu::always_inline]] bool apply(long minMeasure) {
        if (!ends(R.suffix) || measure(stemLen(R.suffix)) <= minMeasure) return false;
        replace(R.suffix, R.replacement);
        return true;
    }

    void step1a() {
        if (len_ < 1 || !is(len_ - 1, 'S')) return;
        if (ends(SSES)) replace(SSES, SS);
        else if (ends(IES)) replace(IES, I);
        else if (ends(SS)) return;
        else --len_;
    }

    void step1b() {
        if (!lastIs(ED) && !lastIs(EED) && !lastIs(ING)) return;
        if (ends(EED)) {
            if (measure(stemLen(EED)) > 0) --len_;  // EED -> EE
            return;
        }
        if (ends(ED) && hasVowel(stemLen(ED))) {
            len_ = stemLen(ED);
        } else if (ends(ING) && hasVowel(stemLen(ING))) {
            len_ = stemLen(ING);
        } else {
            return;
        }
        if (ends(AT) || ends(BL) || ends(IZ)) {
            append(E);
        } else if (len_ >= 2 && w_[len_ - 1] == w_[len_ - 2] && letter(len_ - 1) &&
                   !is(len_ - 1, 'L') && !is(len_ - 1, 'S') && !is(len_ - 1, 'Z')) {
            --len_;
        } else if (len_ >= 3 && measure(len_) == 1 && consonant(len_ - 1) && !is(len_ - 1, 'W') &&
                   !is(len_ - 1, 'X') && !is(len_ - 1, 'Y') && consonant(len_ - 3)) {
            append(E);
        }
    }

    void step1c() {
        if (len_ >= 1 && is(len_ - 1, 'Y') && hasVowel(len_ - 1)) replace(Y, I);
    }

    void step2() {
        if (len_ < 2) return;
        switch (named(len_ - 2)) {
        case 'A': group<Rule{ATIONAL, ATE}, Rule{TIONAL, TION}>(0); break;
        case 'C': group<Rule{ENCI, ENCE}, Rule{ANCI, ANCE}>(0); break;
        case 'E': group<Rule{IZER, IZE}>(0); break;
        case 'L': group<Rule{ABLI, ABLE}, Rule{ALLI, AL}, Rule{ENTLI, ENT}, Rule{ELI, E}, Rule{OUSLI, OUS}>(0); break;
        case 'O': group<Rule{IZATION, IZE}, Rule{ATION, ATE}, Rule{ATOR, ATE}>(0); break;
        case 'S': group<Rule{ALISM, AL}, Rule{IVENESS, IVE}, Rule{FULNESS, FUL}, Rule{OUSNESS, OUS}>(0); break;
        case 'T':
            if (group<Rule{ALITI, AL}, Rule{IVITI, IVE}>(0)) return;
            // BILITI -> BILE: the final TI goes and the I before it becomes E.
            if (ends(BILITI) && measure(stemLen(BILITI)) > 0) {
                len_ -= 2;
                keep(len_ - 1);
                w_[len_ - 1] = sfx_.text(E)[0];
            }
            break;
        default: break;
        }
    }

    void step3() {
        if (lastIs(ICATE) || lastIs(ATIVE) || lastIs(ALIZE) || lastIs(ICITI) || lastIs(ICAL) || lastIs(FUL) ||
            lastIs(NESS)) {
            group<Rule{ICATE, IC}, Rule{ATIVE, kNone}, Rule{ALIZE, AL}, Rule{ICITI, IC}, Rule{ICAL, IC},
                  Rule{FUL, kNone}, Rule{NESS, kNone}>(0);
        }
    }

    void step4() {
        if (len_ < 2) return;
        switch (named(len_ - 2)) {
        case 'A': group<Rule{AL, kNone}>(1); break;
        case 'C': group<Rule{ANCE, kNone}, Rule{ENCE, kNone}>(1); break;
        case 'E': group<Rule{ER, kNone}>(1); break;
        case 'I': group<Rule{IC, kNone}>(1); break;
        case 'L': group<Rule{ABLE, kNone}, Rule{IBLE, kNone}>(1); break;
        case 'N': group<Rule{ANT, kNone}, Rule{EMENT, kNone}, Rule{MENT, kNone}, Rule{ENT, kNone}>(1); break;
        case 'S': group<Rule{ISM, kNone}>(1); break;
        case 'T': group<Rule{ATE, kNone}, Rule{ITI, kNone}>(1); break;
        case 'U': group<Rule{OUS, kNone}>(1); break;
        case 'V': group<Rule{IVE, kNone}>(1); break;
        case 'Z': group<Rule{IZE, kNone}>(1); break;
        case 'O':
            // ION goes only after S or T; when it matches with the measure
            // but follows another letter, nothing is removed.
            if (ends(ION) && measure(stemLen(ION)) > 1) {
                long before = stemLen(ION) - 1;
                if (before >= 0 && (is(before, 'S') || is(before, 'T'))) len_ = stemLen(ION);
                return;
            }
            group<Rule{OU, kNone}>(1);
            break;
        default: break;
        }
    }

    void step5() {
        if (len_ >= 1 && is(len_ - 1, 'I')) replace(I, Y);
        if (len_ >= 2 && is(len_ - 1, 'L') && is(len_ - 2, 'L') && measure(len_) > 1) --len_;
    }

    unsigned char* w_;
    long len_;
    long cap_;
    Suffixes sfx_;
    unsigned char* undo_;
    long saved_;     // bytes [saved_, original_) are kept in undo_
    long original_;
};

// Longest word stemmed where it lies (the undo room is on the stack).
constexpr long kInPlace = 255;

// Stems w[0, n) where it lies with a fixed suffix table; the new length,
// or 0 (and the word as it was) when the result is one byte or less.
template <const FixedSuffixes& T, bool Both>
long stemInPlace(unsigned char* w, long n) {
    unsigned char undo[kInPlace];
    PorterRules<Fixed<T>, Both> rules(w, n, n, Fixed<T>{}, undo);
    long len = rules.run();
    rules.undo(len > 1 ? len : 0);
    return len > 1 ? len : 0;
}

}  // namespace

long porterStemUpper(unsigned char* word, long n) {
    if (!word || n < 1 || n > kInPlace) return 0;
    return stemInPlace<kUpperSuffixes, false>(word, n);
}

QelPorterEnglish::QelPorterEnglish(VekMsg*& err) {
    initializeSuffixes();
    err = nullptr;
}

QelPorterEnglish::~QelPorterEnglish() { std::free(owned_); }

void QelPorterEnglish::initializeSuffixes() {
    std::free(owned_);
    owned_ = nullptr;
    for (int i = 0; i < kSuffixCount; ++i) suffix_[i] = reinterpret_cast<const unsigned char*>(kSuffixes[i]);
    measureSuffixes();
}

void QelPorterEnglish::measureSuffixes() {
    longest_ = 0;
    for (int i = 0; i < kSuffixCount; ++i) {
        length_[i] = static_cast<long>(std::strlen(reinterpret_cast<const char*>(suffix_[i])));
        if (length_[i] > longest_) longest_ = length_[i];
    }
    fixed_ = kUpperSuffixes.same(suffix_, length_)   ? FixedTable::upper
             : kLowerSuffixes.same(suffix_, length_) ? FixedTable::lower
                                                     : FixedTable::none;
}

VekMsg* QelPorterEnglish::canonizeSuffixes(const Canonize& canonize, QelTextBuffer& suffixes) {
    return canonize ? canonize(suffixes) : nullptr;
}

VekMsg* QelPorterEnglish::initializeSuffixes(const Canonize& canonize) {
    QelTextBuffer buffer(600);
    if (buffer.size() < 600) return VekError(kVekErrOutOfMemory, nullptr);
    for (const char* s : kSuffixes) {
        if (VekMsg* m = buffer.put(s)) return m;
        if (VekMsg* m = buffer.put(static_cast<unsigned char>(0))) return m;
    }
    // A canonizer works from the buffer's cursor.
    buffer.atPos(0);
    if (VekMsg* m = canonizeSuffixes(canonize, buffer)) return m;
    // The texts must still be 59 NUL-terminated ones.
    const unsigned char* p = buffer.data();
    long n = buffer.length();
    const unsigned char* found[kSuffixCount];
    long at = 0;
    int count = 0;
    while (count < kSuffixCount && at < n) {
        const void* nul = std::memchr(p + at, 0, static_cast<size_t>(n - at));
        if (!nul) break;
        found[count++] = p + at;
        at = static_cast<const unsigned char*>(nul) - p + 1;
    }
    if (count < kSuffixCount) {
        return VekErrorArgs(344271, {"QelPorterEnglish", decimal(count).c_str(), decimal(kSuffixCount).c_str()});
    }
    unsigned char* block = nullptr;
    buffer.releaseBuffer(block);
    std::free(owned_);
    owned_ = block;
    for (int i = 0; i < kSuffixCount; ++i) suffix_[i] = owned_ + (found[i] - p);
    measureSuffixes();
    return nullptr;
}

VekMsg* QelPorterEnglish::stem(QelTextBuffer& word) const {
    long n = word.length();
    if (n < 1) return nullptr;
    long len;
    if (fixed_ != FixedTable::none && n <= kInPlace) {
        len = fixed_ == FixedTable::upper ? stemInPlace<kUpperSuffixes, true>(word.data(), n)
                                          : stemInPlace<kLowerSuffixes, true>(word.data(), n);
        if (len == 0) return nullptr;
    } else {
        // Texts a canonizer made may be longer than what they replace, so
        // the word is stemmed in the work buffer.
        if (VekMsg* m = work_.resizeUp(n + longest_ + 1)) return m;
        unsigned char* w = work_.data();
        std::memcpy(w, word.data(), static_cast<size_t>(n));
        w[n] = 0;
        len = PorterRules<Canonized, true>(w, n, n + longest_, Canonized{suffix_, length_}, nullptr).run();
        if (len <= 1) return nullptr;
        std::memcpy(word.data(), w, static_cast<size_t>(len));
    }
    word.length(len);
    word.atPos(0);
    return nullptr;
}
