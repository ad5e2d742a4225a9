// English suffix stripping after Porter (1980), in two forms that share one
// rule set and one rule order:
//   - QelPorterEnglish stems text in whatever case the owning language
//     system's canonizer produces: its 59 suffix texts are first passed
//     through that canonizer, and every named letter is tested in both cases;
//   - porterStemUpper works on upper-case text only, with the fixed
//     upper-case suffixes, on words of up to 255 bytes (longer words are
//     left as they are), and allocates nothing.
// Where the suffixes are the built-in texts (in either case) the word is
// stemmed where it lies; the bytes past the result, and the whole word
// when the result is dropped, are as they were.
//
// The rules differ from the published algorithm in these ways: the
// double-letter test after removing ED/ING accepts any two equal letters
// (vowels too: SEEING gives SE); its consonant-vowel-consonant test does not
// look at the middle letter; BILITI becomes BILE; a rule whose measure
// condition fails lets the next rule of its group be tried; the final-E
// removal is replaced by final I -> Y; and a result of one byte or less is
// dropped (the word is left as it was).
#ifndef QEL_LANGUAGE_PORTERENGLISH_H
#define QEL_LANGUAGE_PORTERENGLISH_H

#include <functional>

#include "qel/textbuffer.h"

class VekMsg;

class QelPorterEnglish {
public:
    static constexpr int kSuffixCount = 59;
    // The suffix texts in table order (upper case, NUL-terminated).
    static const char* const kSuffixes[kSuffixCount];

    // A canonizer of a whole text buffer (the language system's canonize).
    using Canonize = std::function<VekMsg*(QelTextBuffer&)>;

    // Empty work buffer, suffixes pointing at the static table; err = null.
    explicit QelPorterEnglish(VekMsg*& err);
    QelPorterEnglish(const QelPorterEnglish&) = delete;
    QelPorterEnglish& operator=(const QelPorterEnglish&) = delete;
    virtual ~QelPorterEnglish();

    // Points the suffixes at the static table; frees a canonized block.
    void initializeSuffixes();
    // Puts the suffix texts, each followed by a NUL byte, into one buffer,
    // hands it to canonizeSuffixes and takes the result over as the owned
    // block. A failure of the buffer or of the canonizer is returned and the
    // suffixes stay as they were; so does a canonizer that loses the NUL
    // separators (344271).
    [[nodiscard]] VekMsg* initializeSuffixes(const Canonize& canonize);
    int isInitialized() const { return suffix_[0] != nullptr && suffix_[kSuffixCount - 1] != nullptr; }
    // The suffix text of the table index as the stemmer compares it.
    const unsigned char* suffix(int index) const { return suffix_[index]; }

    // Stems the word in place; the cursor ends at 0 when the word changed.
    // An empty word is left alone. The only failure is growing the work
    // buffer, which only canonized suffixes other than the built-in texts
    // or a word over 255 bytes use (the word is then unchanged).
    [[nodiscard]] VekMsg* stem(QelTextBuffer& word) const;

protected:
    // The canonizing step of initializeSuffixes; the default hands the
    // whole buffer to the canonizer.
    [[nodiscard]] virtual VekMsg* canonizeSuffixes(const Canonize& canonize, QelTextBuffer& suffixes);

private:
    void measureSuffixes();

    mutable QelTextBuffer work_;
    unsigned char* owned_ = nullptr;
    const unsigned char* suffix_[kSuffixCount] = {};
    long length_[kSuffixCount] = {};
    long longest_ = 0;
    // The suffixes are the built-in texts in upper or in lower case (the
    // rules then compare with constants and stem the word where it lies),
    // or other texts.
    enum class FixedTable { none, upper, lower };
    FixedTable fixed_ = FixedTable::none;
};

// Stems n upper-case bytes in place and returns the new length, or 0 when
// the word is left as it was (empty, more than 255 bytes, or a result of one
// byte or less).
long porterStemUpper(unsigned char* word, long n);

#endif
