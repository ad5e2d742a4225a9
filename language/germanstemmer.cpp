// German stemming rules.
#include "language/germanstemmer.h"

#include <cstdlib>
#include <cstring>

#include "qel/vekerror.h"

const char* const QelStemPorterGerman::kSuffixes[kSuffixCount] = {
    "ALE",  "ARE",  "BAR",  "EIER", "END",  "ENEN",  "ERE",  "EREN", "ERN",  "GEN",  "ICHE",
    "IG",   "IGE",  "IGEN", "INE",  "IONS", "ISCHE", "IVE",  "KEIT", "LE",   "LICH", "NDE",
    "NET",  "RTE",  "TE",   "TION", "TZ",   "UER",   "UNGEN", "UNGS", "WEISE",
};

namespace {

enum : int {
    ALE = 0, ARE, BAR, EIER, END, ENEN, ERE, EREN, ERN, GEN, ICHE,
    IG, IGE, IGEN, INE, IONS, ISCHE, IVE, KEIT, LE, LICH, NDE,
    NET, RTE, TE, TION, TZ, UER, UNGEN, UNGS, WEISE,
};

// The byte at i of s[0, n) is the letter (given in upper case) in either
// case.
inline bool is(const unsigned char* s, long n, long i, char upper) {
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
        err = VekError(0x40020, nullptr);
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
    return text ? text(suffixes) : nullptr;
}

VekMsg* QelStemPorterGerman::initializeSuffixes(const CanonizeText& text, const CanonizeString& string) {
    QelTextBuffer buffer(320);
    if (buffer.size() < 320) return VekError(0x40020, nullptr);
    for (const char* s : kSuffixes) {
        if (VekMsg* m = buffer.put(s)) return m;
        if (VekMsg* m = buffer.put(static_cast<unsigned char>(0))) return m;
    }
    // A canonizer works from the buffer's cursor.
    buffer.atPos(0);
    if (VekMsg* m = canonizeSuffixes(text, buffer)) return m;
    const unsigned char* p = buffer.data();
    long n = buffer.length();
    long offset[kSuffixCount];
    long at = 0;
    int count = 0;
    while (count < kSuffixCount && at < n) {
        const void* nul = std::memchr(p + at, 0, static_cast<size_t>(n - at));
        if (!nul) break;
        offset[count++] = at;
        at = static_cast<const unsigned char*>(nul) - p + 1;
    }
    if (count < kSuffixCount) {
        return VekErrorArgs(344271, {"QelStemPorterGerman", decimal(count).c_str(), decimal(kSuffixCount).c_str()});
    }
    VekString vowels = vowels_;
    if (string) {
        if (VekMsg* m = string(vowels)) return m;
    }
    unsigned char* block = nullptr;
    buffer.releaseBuffer(block);
    std::free(owned_);
    owned_ = block;
    for (int i = 0; i < kSuffixCount; ++i) suffix_[i] = reinterpret_cast<const char*>(owned_ + offset[i]);
    vowels_.swap(vowels);
    measureTables();
    return nullptr;
}

void QelStemPorterGerman::measureTables() {
    for (int i = 0; i < kSuffixCount; ++i) suffixLength_[i] = static_cast<long>(std::strlen(suffix_[i]));
    std::memset(vowel_, 0, sizeof vowel_);
    for (char c : vowels_) vowel_[static_cast<unsigned char>(c)] = true;
}

bool QelStemPorterGerman::endsIn(const unsigned char* s, long L, int index) const {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(suffix_[index]);
    long n = suffixLength_[index];
    if (L < n) return false;
    const unsigned char* a = s + L - n;
    for (long i = n; i-- > 0;) {
        if (a[i] != x[i]) return false;
    }
    return true;
}

long QelStemPorterGerman::weight(const unsigned char* s, long n) const {
    long weight = 0;
    bool vowel = false;
    for (long i = 0; i < n; ++i) {
        bool v = vowel_[s[i]];
        if (vowel && !v) ++weight;
        vowel = v;
    }
    return weight;
}

long QelStemPorterGerman::wordWeight(const VekString& s, unsigned long n) const {
    if (n > s.size()) n = s.size();
    return weight(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(n));
}

// The rule groups over s[0, L); each may shorten L.
void QelStemPorterGerman::plural1(const unsigned char* s, long& L) const {
    if (L < 5 || !is(s, L, L - 1, 'S')) return;
    if (is(s, L, L - 2, 'E')) {
        L -= 2;
        return;
    }
    if (weight(s, L - 3) < 1) return;
    if (is(s, L, L - 3, 'E')) {
        if (is(s, L, L - 2, 'N') || is(s, L, L - 2, 'R') || is(s, L, L - 2, 'M')) L -= 1;
        return;
    }
    if (is(s, L, L - 2, 'T')) {
        L -= 1;
        return;
    }
    if (weight(s, L - 4) >= 1 && (endsIn(s, L, IONS) || endsIn(s, L, UNGS))) L -= 1;
}

void QelStemPorterGerman::plural2(const unsigned char* s, long& L) const {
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

void QelStemPorterGerman::plural3(const unsigned char* s, long& L) const {
    if (L < 6 || !is(s, L, L - 1, 'E')) return;
    bool drop = endsIn(s, L, ISCHE) || endsIn(s, L, ALE) || endsIn(s, L, INE);
    if (!drop && weight(s, L - 3) > 0) {
        drop = ((is(s, L, L - 4, 'B') || is(s, L, L - 4, 'L') || is(s, L, L - 4, 'E')) && endsIn(s, L, ARE)) ||
               endsIn(s, L, ERE) || endsIn(s, L, LE) || endsIn(s, L, TE) || endsIn(s, L, ICHE) ||
               endsIn(s, L, NDE) || endsIn(s, L, RTE) || endsIn(s, L, IGE) || endsIn(s, L, IVE);
    }
    if (drop) L -= 1;
}

void QelStemPorterGerman::useless1(const unsigned char* s, long& L) const {
    if (L >= 5 && weight(s, L - 2) > 0 && (endsIn(s, L, IG) || endsIn(s, L, TZ))) L -= 2;
}

void QelStemPorterGerman::useless2(const unsigned char* s, long& L) const {
    if (L < 6 || weight(s, L - 4) <= 1) return;
    if (endsIn(s, L, TION) || endsIn(s, L, KEIT) || endsIn(s, L, LICH)) L -= 4;
    if (L >= 6 && endsIn(s, L, WEISE)) L -= 5;
}

void QelStemPorterGerman::useless3(const unsigned char* s, long& L) const {
    if (L >= 5 && weight(s, L - 3) > 1 && (endsIn(s, L, NET) || endsIn(s, L, BAR) || endsIn(s, L, END))) {
        L -= 3;
    }
}

long QelStemPorterGerman::stemBytes(const unsigned char* s, long L) const {
    plural1(s, L);
    plural2(s, L);
    plural3(s, L);
    useless1(s, L);
    useless2(s, L);
    useless3(s, L);
    return L;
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

// Every rule only shortens the word, so it is stemmed where it lies.
VekMsg* QelStemPorterGerman::stem(QelTextBuffer& word) const {
    long n = word.length();
    if (n < minStemmableLength()) return nullptr;
    const unsigned char* p = word.data();
    const void* nul = std::memchr(p, 0, static_cast<size_t>(n));
    long upTo = nul ? static_cast<const unsigned char*>(nul) - p : n;
    long L = stemBytes(p, upTo);
    word.length(L);
    word.atPos(L);
    return nullptr;
}
