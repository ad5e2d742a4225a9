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

// The byte at i is the letter (given in upper case) in either case.
bool is(const VekString& s, long i, char upper) {
    if (i < 0 || i >= static_cast<long>(s.size())) return false;
    unsigned char b = static_cast<unsigned char>(s[static_cast<size_t>(i)]);
    return b == static_cast<unsigned char>(upper) || b == static_cast<unsigned char>(upper + ('a' - 'A'));
}

long len(const VekString& s) { return static_cast<long>(s.size()); }

void removeLast(VekString& s, long k) { s.resize(static_cast<size_t>(len(s) - k)); }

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
    return nullptr;
}

bool QelStemPorterGerman::endsIn(const VekString& s, int index) const {
    const char* x = suffix_[index];
    size_t n = std::strlen(x);
    if (s.size() < n) return false;
    const char* a = s.data() + s.size() - n;
    for (size_t i = n; i-- > 0;) {
        if (a[i] != x[i]) return false;
    }
    return true;
}

long QelStemPorterGerman::wordWeight(const VekString& s, unsigned long n) const {
    if (n > s.size()) n = s.size();
    long weight = 0;
    bool vowel = false;
    for (unsigned long i = 0; i < n; ++i) {
        bool v = vowels_.find(s[i]) != VekString::npos;
        if (vowel && !v) ++weight;
        vowel = v;
    }
    return weight;
}

void QelStemPorterGerman::checkPluralRules1(VekString& s) const {
    long L = len(s);
    if (L < 5 || !is(s, L - 1, 'S')) return;
    if (is(s, L - 2, 'E')) {
        removeLast(s, 2);
        return;
    }
    if (wordWeight(s, L - 3) < 1) return;
    if (is(s, L - 3, 'E')) {
        if (is(s, L - 2, 'N') || is(s, L - 2, 'R') || is(s, L - 2, 'M')) removeLast(s, 1);
        return;
    }
    if (is(s, L - 2, 'T')) {
        removeLast(s, 1);
        return;
    }
    if (wordWeight(s, L - 4) >= 1 && (endsIn(s, IONS) || endsIn(s, UNGS))) removeLast(s, 1);
}

void QelStemPorterGerman::checkPluralRules2(VekString& s) const {
    long L = len(s);
    if (L < 6) return;
    if (is(s, L - 2, 'E') && wordWeight(s, L - 2) > 0) {
        if (is(s, L - 1, 'M')) {
            removeLast(s, 2);
        } else if (is(s, L - 1, 'N')) {
            if (is(s, L - 3, 'P')) removeLast(s, 1);
            else if (endsIn(s, GEN) && !endsIn(s, UNGEN) && !endsIn(s, IGEN)) return;
            else removeLast(s, 2);
        } else if (is(s, L - 1, 'R')) {
            if (!endsIn(s, UER) && !endsIn(s, EIER)) removeLast(s, 2);
        }
        return;
    }
    if (endsIn(s, ERN) && wordWeight(s, L - 3) > 0) removeLast(s, 1);
}

void QelStemPorterGerman::checkPluralRules3(VekString& s) const {
    long L = len(s);
    if (L < 6 || !is(s, L - 1, 'E')) return;
    bool drop = endsIn(s, ISCHE) || endsIn(s, ALE) || endsIn(s, INE);
    if (!drop && wordWeight(s, L - 3) > 0) {
        drop = ((is(s, L - 4, 'B') || is(s, L - 4, 'L') || is(s, L - 4, 'E')) && endsIn(s, ARE)) ||
               endsIn(s, ERE) || endsIn(s, LE) || endsIn(s, TE) || endsIn(s, ICHE) || endsIn(s, NDE) ||
               endsIn(s, RTE) || endsIn(s, IGE) || endsIn(s, IVE);
    }
    if (drop) removeLast(s, 1);
}

void QelStemPorterGerman::checkUselessEndings1(VekString& s) const {
    long L = len(s);
    if (L >= 5 && wordWeight(s, L - 2) > 0 && (endsIn(s, IG) || endsIn(s, TZ))) removeLast(s, 2);
}

void QelStemPorterGerman::checkUselessEndings2(VekString& s) const {
    long L = len(s);
    if (L < 6 || wordWeight(s, L - 4) <= 1) return;
    if (endsIn(s, TION) || endsIn(s, KEIT) || endsIn(s, LICH)) removeLast(s, 4);
    if (len(s) >= 6 && endsIn(s, WEISE)) removeLast(s, 5);
}

void QelStemPorterGerman::checkUselessEndings3(VekString& s) const {
    long L = len(s);
    if (L >= 5 && wordWeight(s, L - 3) > 1 && (endsIn(s, NET) || endsIn(s, BAR) || endsIn(s, END))) {
        removeLast(s, 3);
    }
}

void QelStemPorterGerman::stem(const VekString& in, VekString& out) const {
    out = in;
    checkPluralRules1(out);
    checkPluralRules2(out);
    checkPluralRules3(out);
    checkUselessEndings1(out);
    checkUselessEndings2(out);
    checkUselessEndings3(out);
}

VekMsg* QelStemPorterGerman::stem(QelTextBuffer& word) const {
    long n = word.length();
    if (n < minStemmableLength()) return nullptr;
    const unsigned char* p = word.data();
    const void* nul = std::memchr(p, 0, static_cast<size_t>(n));
    long upTo = nul ? static_cast<const unsigned char*>(nul) - p : n;
    VekString in(std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(upTo)));
    VekString out;
    stem(in, out);
    word.length(0);
    word.atPos(0);
    return word.put(out.data(), static_cast<long>(out.size()));
}
