// German stemming: plural endings, then derivational ("useless") endings,
// each removed under a weight condition. The suffix texts and the vowel set
// are passed through the owning language system's canonizer first, so that
// they are in the same form as the canonized words they are compared with;
// a named letter is accepted in either case.
#ifndef QEL_LANGUAGE_GERMANSTEMMER_H
#define QEL_LANGUAGE_GERMANSTEMMER_H

#include <functional>

#include "qel/textbuffer.h"
#include "qel/vekstring.h"

class VekMsg;

class QelStemPorterGerman {
public:
    static constexpr int kSuffixCount = 31;
    // The suffix texts in table order (upper case, NUL-terminated).
    static const char* const kSuffixes[kSuffixCount];
    static constexpr const char* kVowels = "EAIUOeaiou";

    // Canonizers of a whole text buffer and of a string (the language
    // system's two canonize forms).
    using CanonizeText = std::function<VekMsg*(QelTextBuffer&)>;
    using CanonizeString = std::function<VekMsg*(VekString&)>;

    // The vowel set "EAIUOeaiou" and the static suffix table; err = null.
    explicit QelStemPorterGerman(VekMsg*& err);
    QelStemPorterGerman(const QelStemPorterGerman&) = delete;
    QelStemPorterGerman& operator=(const QelStemPorterGerman&) = delete;
    virtual ~QelStemPorterGerman();

    // Points the suffixes at the static table.
    void initializeSuffixes();
    // Canonizes the suffix texts (through canonizeSuffixes) into an owned
    // block and the vowel set in place. Failures are returned; the suffixes
    // then stay as they were.
    [[nodiscard]] VekMsg* initializeSuffixes(const CanonizeText& text, const CanonizeString& string);
    int isInitialized() const { return suffix_[0] != nullptr && suffix_[kSuffixCount - 1] != nullptr; }
    const VekString& vowels() const { return vowels_; }

    static constexpr long minStemmableLength() { return 4; }
    // A word shorter than 4 bytes is left alone; otherwise its bytes up to
    // the first NUL are stemmed and replace it, the cursor at the end.
    [[nodiscard]] VekMsg* stem(QelTextBuffer& word) const;
    // out = in with the six rule groups applied; no length check here.
    void stem(const VekString& in, VekString& out) const;
    // The number of vowel-to-consonant changes in the first n bytes.
    long wordWeight(const VekString& s, unsigned long n) const;

    void checkPluralRules1(VekString& s) const;
    void checkPluralRules2(VekString& s) const;
    void checkPluralRules3(VekString& s) const;
    void checkUselessEndings1(VekString& s) const;
    void checkUselessEndings2(VekString& s) const;
    void checkUselessEndings3(VekString& s) const;

protected:
    [[nodiscard]] virtual VekMsg* canonizeSuffixes(const CanonizeText& text, QelTextBuffer& suffixes);

    // The rule groups over the bytes s[0, L); each may only shorten L.
    void plural1(const unsigned char* s, long& L) const;
    void plural2(const unsigned char* s, long& L) const;
    void plural3(const unsigned char* s, long& L) const;
    void useless1(const unsigned char* s, long& L) const;
    void useless2(const unsigned char* s, long& L) const;
    void useless3(const unsigned char* s, long& L) const;

private:
    // Measures the suffix texts and builds the vowel table from vowels_.
    void measureTables();
    bool endsIn(const unsigned char* s, long L, int index) const;
    long weight(const unsigned char* s, long n) const;
    // The six rule groups over s[0, L); the new length.
    long stemBytes(const unsigned char* s, long L) const;

    VekString vowels_;
    unsigned char* owned_ = nullptr;
    const char* suffix_[kSuffixCount] = {};
    long suffixLength_[kSuffixCount] = {};
    bool vowel_[256] = {};
    // The suffixes are the built-in texts (the rules then compare with
    // constants).
    bool fixed_ = false;
};

#endif
