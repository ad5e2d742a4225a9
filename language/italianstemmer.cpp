// The Italian ending cascade and its character maps.
#include "language/italianstemmer.h"

#include <cstdlib>
#include <cstring>

#include "language/stemletters.h"
#include "qel/vekerror.h"

namespace {

// ASCII letters; the upper half goes through the shared letter classes.
struct AsciiLetters {
    bool is[128] = {};
    constexpr AsciiLetters() {
        for (int c = 'A'; c <= 'Z'; ++c) is[c] = is[c + ('a' - 'A')] = true;
    }
};
constexpr AsciiLetters kAsciiLetters;

// The stem S = w[0, len) and the tests the cascade makes on it. Vowels are
// upper case only: the map is expected to produce upper case. The endings
// are string literals, so their lengths and bytes are constants.
//
// Bytes the rules overwrite are first saved in undo (room for cap bytes),
// so that the bytes past the result can be put back as they were.
class ItalianRules {
public:
    // w has room for cap bytes.
    ItalianRules(unsigned char* w, long len, long cap, unsigned char* undo)
        : w_(w), len_(len), cap_(cap), undo_(undo), saved_(cap) {}

    // Runs the cascade; false when it stops early and the word keeps its
    // mapped form.
    bool run() {
        bool adverb = false;
        // 1. Adverbs.
        if (ending("MENTE") && letters(t("MENTE")) > 3) {
            len_ = t("MENTE");
            adverb = len_ > 0 && consonant(len_ - 1);
        }
        // 2. Only words ending in a vowel (or adverbs) go on.
        if (len_ > 0 && vowel(len_ - 1)) dropVowels();
        else if (!adverb) return false;
        derivational();
        rClusters();
        lastByteEndings();
        dropVowels();
        dropH();
        finalGroups();
        dropVowels();
        dropH();
        return true;
    }

    long length() const { return len_; }

    // Puts back the overwritten bytes from position from on.
    void undo(long from) {
        if (from < saved_) from = saved_;
        if (undo_ && from < cap_) std::memcpy(w_ + from, undo_ + from, static_cast<size_t>(cap_ - from));
    }

    static bool isVowel(unsigned char b) { return b == 'A' || b == 'E' || b == 'I' || b == 'O' || b == 'U'; }

private:
    bool vowel(long i) const { return isVowel(w_[i]); }
    static bool isLetter(unsigned char b) { return b < 128 ? kAsciiLetters.is[b] : qelStemIsLetter(b); }
    bool letter(long i) const { return isLetter(w_[i]); }
    bool consonant(long i) const { return letter(i) && !vowel(i); }
    bool last(char c) const { return len_ > 0 && w_[len_ - 1] == static_cast<unsigned char>(c); }

    // m: consonants directly after a vowel in w[0, n); n: letters in it.
    long measure(long n) const {
        long m = 0;
        unsigned prevVowel = n > 0 && vowel(0);
        for (long i = 1; i < n; ++i) {
            unsigned char c = w_[i];
            unsigned v = isVowel(c);
            m += prevVowel & (v ^ 1u) & static_cast<unsigned>(isLetter(c));
            prevVowel = v;
        }
        return m;
    }
    long letters(long n) const {
        long k = 0;
        for (long i = 0; i < n; ++i) k += letter(i) ? 1 : 0;
        return k;
    }

    // Compared from the last byte backwards: most endings fail there.
    template <size_t N>
    [[gnu::always_inline]] bool endsWith(const char (&x)[N]) const {
        constexpr long n = static_cast<long>(N) - 1;
        if (len_ < n) return false;
        const unsigned char* a = w_ + len_ - n;
#pragma GCC unroll 10
        for (long i = n - 1; i >= 0; --i) {
            if (a[i] != static_cast<unsigned char>(x[i])) return false;
        }
        return true;
    }
    // The length of T, S without the ending x.
    template <size_t N>
    [[gnu::always_inline]] long t(const char (&)[N]) const { return len_ - static_cast<long>(N - 1); }
    // S ends in x and m(T) > 0: the test every ending rule makes.
    template <size_t N>
    [[gnu::always_inline]] bool ending(const char (&x)[N]) const { return endsWith(x) && measure(t(x)) > 0; }
    // S ends in x, m(T) > 0 and n(T) > more.
    template <size_t N>
    [[gnu::always_inline]] bool ending(const char (&x)[N], long more) const {
        return ending(x) && letters(t(x)) > more;
    }

    void remove(long k) { len_ -= k; }
    // Replaces the ending x by r when the result fits the buffer.
    template <size_t N, size_t R>
    [[gnu::always_inline]] void replace(const char (&x)[N], const char (&r)[R]) {
        constexpr long n = static_cast<long>(R) - 1;
        long base = t(x);
        if (base + n > cap_) return;
        if (undo_ && base < saved_) {
            std::memcpy(undo_ + base, w_ + base, static_cast<size_t>(saved_ - base));
            saved_ = base;
        }
        std::memcpy(w_ + base, r, static_cast<size_t>(n));
        len_ = base + n;
    }
    // The ending rule x -> r.
    template <size_t N, size_t R>
    [[gnu::always_inline]] void rule(const char (&x)[N], const char (&r)[R]) {
        if (ending(x)) replace(x, r);
    }

    void dropVowels() {
        while (len_ > 0 && vowel(len_ - 1)) --len_;
    }
    void dropH() {
        if (ending("H")) remove(1);
    }

    void derivational() {
        if (ending("H")) remove(1);
        if (ending("MENT", 4)) remove(3);
        if (ending("ICIT", 4)) remove(2);
        rule("IZZAZION", "IZZAR");
        rule("IZZANT", "IZZAR");
        rule("IZZAN", "IZZAR");
        rule("IZZAT", "IZZAR");
        rule("AZION", "AR");
        rule("IZION", "IR");
        rule("BILIT", "BIL");
        rule("IONAL", "ION");
        rule("ISCON", "ISC");
        rule("ABIL", "AR");
        rule("ATOR", "AR");
        rule("CRAZ", "CRATIC");
        rule("IBIL", "IR");
        rule("TRIC", "TOR");
        rule("ZION", "ZIONAR");
        rule("ISM", "IST");
        rule("NT", "R");
        rule("NZ", "R");
    }

    void rClusters() {
        if (len_ < 2 || w_[len_ - 2] != 'R') return;
        switch (w_[len_ - 1]) {
        case 'T': case 'S': case 'M': case 'L': case 'C': break;
        default: return;
        }
        // S ends in R and one of T S M L C: the ending "R?" of two bytes.
        if (measure(len_ - 2) <= 0) return;
        long tl = len_ - 2;
        if (letters(tl) >= 4 && tl > 0 && (w_[tl - 1] == 'A' || w_[tl - 1] == 'E' || w_[tl - 1] == 'I')) remove(1);
    }

    void lastByteEndings() {
        if (last('C')) {
            if (ending("ARCHIC")) remove(3);
            if (ending("CRATIC")) remove(3);
            if (ending("GRAFIC")) remove(2);
            if (ending("FOBIC")) remove(2);
            if (ending("PATIC")) remove(2);
        } else if (last('M')) {
            if (ending("ISSIM", 2)) remove(5);
        } else if (last('N')) {
            if (ending("ANN", 2)) remove(3);
        }
    }

    // The Z rules of step 7 (also run after the V rules).
    void zRules() {
        if (ending("EZZ")) remove(3);
        else if (ending("IZZ")) remove(1);
        else if (ending("EZ") || ending("IZ")) remove(2);
    }

    void finalGroups() {
        if (len_ < 1) return;
        switch (w_[len_ - 1]) {
        case 'C':
            if (ending("IC", 3)) remove(2);
            else if (ending("ISC", 2)) remove(3);
            break;
        case 'D':
            if (ending("ND", 2)) remove(2);
            break;
        case 'L':
            if (ending("AIOL", 2)) remove(4);
            else if (ending("AGL", 3)) remove(3);
            else if (ending("IAL", 3)) remove(3);
            else if (ending("AL", 3)) remove(2);
            break;
        case 'M':
            if (ending("AM", 3)) remove(2);
            break;
        case 'N':
            if (ending("AGGIN", 3)) remove(5);
            break;
        case 'R':
            if (ending("TIZZAR") || ending("HIZZAR")) remove(6);
            else if (ending("IAR") || ending("IER")) remove(3);
            else if (ending("TOR", 3) || ending("TUR", 3)) remove(3);
            else if (len_ >= 2 && vowel(len_ - 2) && letters(len_ - 1) >= 3) remove(2);
            break;
        case 'S':
            if (ending("OS")) remove(2);
            break;
        case 'T':
            if (ending("ZAT", 3)) remove(3);
            else if (ending("IST", 4)) remove(3);
            else if (ending("OTT")) remove(3);
            else if (len_ >= 2 && vowel(len_ - 2) && letters(len_ - 1) >= 4) remove(2);
            break;
        case 'V':
            if (ending("HIV", 3)) remove(3);
            else if (ending("IV", 3)) remove(2);  // n(T) >= 4
            zRules();
            break;
        case 'Z':
            zRules();
            break;
        default:
            break;
        }
    }

    unsigned char* w_;
    long len_;
    long cap_;
    unsigned char* undo_;
    long saved_;  // bytes [saved_, cap_) are kept in undo_
};

void upperCaseEntries(unsigned char map[256]) {
    for (int b = 0; b < 256; ++b) map[b] = qelStemToUpper(map[b]);
}

}  // namespace

QelItalianStemmer::~QelItalianStemmer() { std::free(map_); }

void QelItalianStemmer::accentFoldingMap(unsigned char map[kMapSize]) {
    for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
    map[160] = map[133] = 'a';
    map[130] = map[138] = 'e';
    map[161] = map[141] = 'i';
    map[162] = map[149] = 'o';
    map[163] = map[151] = 'u';
    upperCaseEntries(map);
}

void QelItalianStemmer::plainMap(unsigned char map[kMapSize]) {
    for (int b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
    upperCaseEntries(map);
}

VekMsg* QelItalianStemmer::setMap(const unsigned char* map) {
    if (!map_) {
        map_ = static_cast<unsigned char*>(std::malloc(kMapSize));
        if (!map_) return VekError(kVekErrOutOfMemory, nullptr);
    }
    std::memmove(map_, map, kMapSize);
    nulInMap_ = false;
    for (long b = 1; b < kMapSize; ++b) nulInMap_ = nulInMap_ || map_[b] == 0;
    return nullptr;
}

VekMsg* QelItalianStemmer::storeOn(QelInteropBuffer& out) const {
    unsigned char identity[kMapSize];
    const unsigned char* m = map_;
    if (!m) {
        for (int b = 0; b < 256; ++b) identity[b] = static_cast<unsigned char>(b);
        m = identity;
    }
    Put(out, static_cast<uint32_t>(kMapSize));
    Put(out, m, static_cast<size_t>(kMapSize));
    return nullptr;
}

VekMsg* QelItalianStemmer::restoreFrom(QelInteropBuffer& in) {
    uint32_t n = 0;
    Get(in, n);
    unsigned char bytes[kMapSize];
    if (in.isOk() && n == kMapSize) Get(in, bytes, static_cast<size_t>(kMapSize));
    if (!in.isOk() || n != kMapSize) {
        return VekErrorArgs(344154, {"QelItalianStemmer", decimal(static_cast<unsigned long>(n)).c_str(),
                                     decimal(kMapSize).c_str()});
    }
    return setMap(bytes);
}

// Longest word stemmed where it lies (the undo room is on the stack).
constexpr long kInPlace = 255;

VekMsg* QelItalianStemmer::stem(QelTextBuffer& word) {
    if (!map_) return nullptr;
    long n = word.length();
    // Four NUL bytes after the word: room for them first.
    if (VekMsg* m = word.resizeUp(n + 4)) return m;
    if (n > kInPlace) {
        // The work buffer takes the word, 4 bytes of ending growth and 4 of room.
        if (VekMsg* m = work_.resizeUp(n + 8)) return m;
    }
    unsigned char* p = word.data();
    if (!p) return nullptr;
    std::memset(p + n, 0, 4);
    const unsigned char* map = map_;
    long upTo = 0;
    for (; upTo < n; ++upTo) {
        unsigned char c = p[upTo];
        if (c == 0) break;
        p[upTo] = map[c];
    }
    // A map may send a byte to NUL: the word ends there.
    long len = nulInMap_ ? static_cast<long>(strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(upTo)))
                         : upTo;
    if (len < 1 || !ItalianRules::isVowel(p[len - 1])) {
        // Only a word that ends in a vowel is stemmed (the adverb ending
        // ends in one too): it keeps its mapped form.
    } else if (n <= kInPlace) {
        // The endings grow the stem by at most two bytes, so it fits the
        // four after the word; the bytes past the result are put back.
        unsigned char undo[kInPlace + 4];
        ItalianRules rules(p, len, n + 4, undo);
        bool stemmed = rules.run() && rules.length() > 1;
        rules.undo(stemmed ? rules.length() : 0);
        if (stemmed) word.length(rules.length());
    } else {
        unsigned char* w = work_.data();
        std::memcpy(w, p, static_cast<size_t>(len));
        ItalianRules rules(w, len, n + 8, nullptr);
        if (rules.run() && rules.length() > 1) {
            std::memcpy(p, w, static_cast<size_t>(rules.length()));
            word.length(rules.length());
        }
    }
    word.atPos(0);
    return nullptr;
}
