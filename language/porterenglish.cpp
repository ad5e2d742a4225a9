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

// Per byte, a bit for each letter the rules name ('A' + k is bit k) that
// the byte is, one for the plain vowels among them and one for an ASCII
// letter. The letters are named in upper case; the canonizing form accepts
// their lower case too.
constexpr uint32_t namedBit(char upper) { return uint32_t{1} << (upper - 'A'); }
constexpr uint32_t kPlainVowels = namedBit('A') | namedBit('E') | namedBit('I') | namedBit('O') | namedBit('U');
constexpr uint32_t kAsciiLetter = uint32_t{1} << 26;

struct NamedLetters {
    uint32_t bits[256] = {};
    constexpr explicit NamedLetters(bool both) {
        for (int c = 'A'; c <= 'Z'; ++c) {
            bits[c] |= kAsciiLetter | namedBit(static_cast<char>(c));
            bits[c + ('a' - 'A')] |= kAsciiLetter;
            if (both) bits[c + ('a' - 'A')] |= namedBit(static_cast<char>(c));
        }
    }
};

constexpr NamedLetters kNamedUpper(false);
constexpr NamedLetters kNamedBoth(true);

// One rule: the suffix, and what replaces it (kNone: removed).
struct Rule {
    int suffix;
    int replacement;
};

// The rule set over one word held in w[0, len). suffixes are the texts the
// word is compared with; both says whether named letters are tested in
// both cases (the canonizing form) or in upper case only.
class PorterRules {
public:
    // w has room for cap bytes.
    PorterRules(unsigned char* w, long len, long cap, const unsigned char* const* suffixes,
                const long* lengths, bool both)
        : w_(w), len_(len), cap_(cap), sfx_(suffixes), sfxLen_(lengths),
          named_(both ? kNamedBoth.bits : kNamedUpper.bits) {}

    long run() {
        step1a();
        step1b();
        step1c();
        step2();
        step3();
        step4();
        step5();
        return len_;
    }

private:
    bool is(long i, char upper) const { return (named_[w_[i]] & namedBit(upper)) != 0; }
    bool plainVowel(long i) const { return (named_[w_[i]] & kPlainVowels) != 0; }
    bool letter(long i) const {
        unsigned char b = w_[i];
        return b < 128 ? (named_[b] & kAsciiLetter) != 0 : qelStemIsLetter(b);
    }
    // Y is a vowel after a letter that is not a vowel. The class of a Y
    // depends on the byte before it, so a run of Ys alternates from the
    // first byte before the run; walked without recursion.
    bool vowel(long i) const {
        if (plainVowel(i)) return true;
        if (!is(i, 'Y')) return false;
        long j = i;
        while (j >= 0 && is(j, 'Y')) --j;
        // The Y at j + 1 is a vowel only after a consonant.
        bool first = j >= 0 && letter(j) && !plainVowel(j);
        return ((i - (j + 1)) % 2 == 0) ? first : !first;
    }
    bool consonant(long i) const { return letter(i) && !vowel(i); }

    // The number of consonants directly after a vowel in w[0, n).
    long measure(long n) const {
        long m = 0;
        bool prevVowel = false;
        bool prevLetter = false;
        for (long i = 0; i < n; ++i) {
            bool l = letter(i);
            bool v;
            if (plainVowel(i)) v = true;
            else if (is(i, 'Y')) v = i > 0 && prevLetter && !prevVowel;
            else v = false;
            if (l && !v && prevVowel) ++m;
            prevVowel = v;
            prevLetter = l;
        }
        return m;
    }
    bool hasVowel(long n) const {
        for (long i = 0; i < n; ++i) {
            if (vowel(i)) return true;
        }
        return false;
    }

    // Compared from the last byte backwards: most suffixes fail there.
    bool ends(int s) const {
        long n = sfxLen_[s];
        if (len_ < n || n == 0) return n == 0;
        const unsigned char* a = w_ + len_ - n;
        const unsigned char* b = sfx_[s];
        if (a[n - 1] != b[n - 1]) return false;
        for (long i = n - 2; i >= 0; --i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }
    // Whether the word's last byte is that of suffix s (true for an empty
    // suffix): a cheap test that ends(s) implies.
    bool lastIs(int s) const {
        long n = sfxLen_[s];
        return n == 0 || (len_ > 0 && w_[len_ - 1] == sfx_[s][n - 1]);
    }
    long stemLen(int s) const { return len_ - sfxLen_[s]; }
    // Replaces the matched suffix s by the text r (kNone: nothing). Every
    // replacement of the table is no longer than what it replaces; the room
    // check only matters for a canonizer that changed their lengths.
    void replace(int s, int r) {
        len_ -= sfxLen_[s];
        if (r != kNone) append(r);
    }
    void append(int r) {
        if (len_ + sfxLen_[r] > cap_) return;
        std::memcpy(w_ + len_, sfx_[r], static_cast<size_t>(sfxLen_[r]));
        len_ += sfxLen_[r];
    }

    // The first rule of the group whose suffix matches and whose stem has a
    // measure above minMeasure is applied; a rule that matches but fails the
    // measure lets the next one be tried.
    template <size_t N>
    bool group(const Rule (&rules)[N], long minMeasure) {
        for (const Rule& r : rules) {
            if (ends(r.suffix) && measure(stemLen(r.suffix)) > minMeasure) {
                replace(r.suffix, r.replacement);
                return true;
            }
        }
        return false;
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
        static const Rule a[] = {{ATIONAL, ATE}, {TIONAL, TION}};
        static const Rule c[] = {{ENCI, ENCE}, {ANCI, ANCE}};
        static const Rule e[] = {{IZER, IZE}};
        static const Rule l[] = {{ABLI, ABLE}, {ALLI, AL}, {ENTLI, ENT}, {ELI, E}, {OUSLI, OUS}};
        static const Rule o[] = {{IZATION, IZE}, {ATION, ATE}, {ATOR, ATE}};
        static const Rule s[] = {{ALISM, AL}, {IVENESS, IVE}, {FULNESS, FUL}, {OUSNESS, OUS}};
        static const Rule t[] = {{ALITI, AL}, {IVITI, IVE}};
        long p = len_ - 2;
        if (is(p, 'A')) group(a, 0);
        else if (is(p, 'C')) group(c, 0);
        else if (is(p, 'E')) group(e, 0);
        else if (is(p, 'L')) group(l, 0);
        else if (is(p, 'O')) group(o, 0);
        else if (is(p, 'S')) group(s, 0);
        else if (is(p, 'T')) {
            if (group(t, 0)) return;
            // BILITI -> BILE: the final TI goes and the I before it becomes E.
            if (ends(BILITI) && measure(stemLen(BILITI)) > 0) {
                len_ -= 2;
                w_[len_ - 1] = sfx_[E][0];
            }
        }
    }

    void step3() {
        static const Rule all[] = {{ICATE, IC}, {ATIVE, kNone}, {ALIZE, AL}, {ICITI, IC},
                                   {ICAL, IC},  {FUL, kNone},   {NESS, kNone}};
        if (lastIs(ICATE) || lastIs(ATIVE) || lastIs(ALIZE) || lastIs(ICITI) || lastIs(ICAL) || lastIs(FUL) ||
            lastIs(NESS)) {
            group(all, 0);
        }
    }

    void step4() {
        if (len_ < 2) return;
        static const Rule a[] = {{AL, kNone}};
        static const Rule c[] = {{ANCE, kNone}, {ENCE, kNone}};
        static const Rule e[] = {{ER, kNone}};
        static const Rule i[] = {{IC, kNone}};
        static const Rule l[] = {{ABLE, kNone}, {IBLE, kNone}};
        static const Rule n[] = {{ANT, kNone}, {EMENT, kNone}, {MENT, kNone}, {ENT, kNone}};
        static const Rule s[] = {{ISM, kNone}};
        static const Rule t[] = {{ATE, kNone}, {ITI, kNone}};
        static const Rule u[] = {{OUS, kNone}};
        static const Rule v[] = {{IVE, kNone}};
        static const Rule z[] = {{IZE, kNone}};
        static const Rule ou[] = {{OU, kNone}};
        long p = len_ - 2;
        if (is(p, 'A')) group(a, 1);
        else if (is(p, 'C')) group(c, 1);
        else if (is(p, 'E')) group(e, 1);
        else if (is(p, 'I')) group(i, 1);
        else if (is(p, 'L')) group(l, 1);
        else if (is(p, 'N')) group(n, 1);
        else if (is(p, 'S')) group(s, 1);
        else if (is(p, 'T')) group(t, 1);
        else if (is(p, 'U')) group(u, 1);
        else if (is(p, 'V')) group(v, 1);
        else if (is(p, 'Z')) group(z, 1);
        else if (is(p, 'O')) {
            // ION goes only after S or T; when it matches with the measure
            // but follows another letter, nothing is removed.
            if (ends(ION) && measure(stemLen(ION)) > 1) {
                long before = stemLen(ION) - 1;
                if (before >= 0 && (is(before, 'S') || is(before, 'T'))) len_ = stemLen(ION);
                return;
            }
            group(ou, 1);
        }
    }

    void step5() {
        if (len_ >= 1 && is(len_ - 1, 'I')) replace(I, Y);
        if (len_ >= 2 && is(len_ - 1, 'L') && is(len_ - 2, 'L') && measure(len_) > 1) --len_;
    }

    unsigned char* w_;
    long len_;
    long cap_;
    const unsigned char* const* sfx_;
    const long* sfxLen_;
    const uint32_t* named_;
};

struct UpperTable {
    const unsigned char* text[QelPorterEnglish::kSuffixCount];
    long length[QelPorterEnglish::kSuffixCount];
    UpperTable() {
        for (int i = 0; i < QelPorterEnglish::kSuffixCount; ++i) {
            text[i] = reinterpret_cast<const unsigned char*>(QelPorterEnglish::kSuffixes[i]);
            length[i] = static_cast<long>(std::strlen(QelPorterEnglish::kSuffixes[i]));
        }
    }
};

const UpperTable& upperTable() {
    static const UpperTable table;
    return table;
}

}  // namespace

long porterStemUpper(unsigned char* word, long n) {
    if (!word || n < 1 || n > 255) return 0;
    unsigned char local[256];
    std::memcpy(local, word, static_cast<size_t>(n));
    local[n] = 0;
    const UpperTable& t = upperTable();
    long len = PorterRules(local, n, 255, t.text, t.length, false).run();
    if (len <= 1) return 0;
    std::memcpy(word, local, static_cast<size_t>(len));
    return len;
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
}

VekMsg* QelPorterEnglish::canonizeSuffixes(const Canonize& canonize, QelTextBuffer& suffixes) {
    return canonize ? canonize(suffixes) : nullptr;
}

VekMsg* QelPorterEnglish::initializeSuffixes(const Canonize& canonize) {
    QelTextBuffer buffer(600);
    if (buffer.size() < 600) return VekError(0x40020, nullptr);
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
    if (VekMsg* m = work_.resizeUp(n + longest_ + 1)) return m;
    unsigned char* w = work_.data();
    std::memcpy(w, word.data(), static_cast<size_t>(n));
    w[n] = 0;
    long len = PorterRules(w, n, n + longest_, suffix_, length_, true).run();
    if (len <= 1) return nullptr;
    std::memcpy(word.data(), w, static_cast<size_t>(len));
    word.length(len);
    word.atPos(0);
    return nullptr;
}
