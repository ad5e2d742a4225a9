// Wildcard query terms.
//
//   QelTermPattern         a literal prefix and a list of items, each a gap
//                          of a bounded number of characters followed by
//                          literal text; matched against a term character
//                          by character through the language system
//   QelPatternTermSource   the term source (kind 90) that scans the
//                          dictionary for the terms matching a pattern:
//                          only the prefix's range when there is a prefix
//
// Text form: the prefix, then per item "<" minimum "," maximum ">" and the
// literal; "ab<0,999>c" is "ab", any run of up to 999 characters, then "c"
// at the term's end.
//
// Matching places each item's literal at its first occurrence whose gap
// fits and backtracks to the next occurrence of an earlier item when a
// later one cannot be placed. The work is bounded: a match that needs more
// than kQelPatternStepLimit placements is abandoned with 0x5E500, since a
// pattern of many unbounded gaps over a long term has a number of placements
// that grows exponentially.
#ifndef QEL_ENGINE_TERMPATTERN_H
#define QEL_ENGINE_TERMPATTERN_H

#include <cstdint>
#include <memory>

#include "engine/termkeys.h"
#include "engine/termsource.h"
#include "language/charview.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

enum : int32_t {
    // A pattern needed too much work to match a term; %1 = the pattern,
    // %2 = the term.
    kQelPatternTooComplex = 0x5E500,
    // A gap whose minimum is below 0 or above its maximum; %1 = minimum,
    // %2 = maximum.
    kQelPatternBadGap = 0x5E501,
};

// Placements one match may make before it is abandoned.
constexpr long kQelPatternStepLimit = 200000;

struct QelTermPatternItem {
    int32_t exactLength = 0;     // first item: the prefix length; later ones 0
    int32_t minimumGap = 0;
    int32_t maximumGap = 0;
    int32_t nextOccurrence = -1; // match state: the literal's next occurrence
    int32_t savedStart = 0;      // match state: where the placement started
    QelTextBuffer literal;
    std::unique_ptr<QelCharView> reader;  // over the literal
    int32_t literalLength = 0;            // in characters
};

class QelTermPattern {
public:
    // The prefix is the first prefixChars characters of text (all of them
    // when prefixChars is negative or beyond the text).
    QelTermPattern(VekMsg** status, const QelLanguageSystem* ls, const QelTextBuffer& text,
                   long prefixChars = -1);
    // A copy with its own text, views and items; 0x40020 in *status when
    // memory runs out.
    QelTermPattern(VekMsg** status, const QelTermPattern& source);
    QelTermPattern(const QelTermPattern&) = delete;
    QelTermPattern& operator=(const QelTermPattern&) = delete;
    ~QelTermPattern();

    // Appends an item: a gap of minimum to maximum characters, then the
    // literal (may be empty). 0x40020 when memory runs out; a minimum below
    // 0 or above the maximum is refused with 0x5E501.
    [[nodiscard]] VekMsg* addItem(int32_t minimumGap, int32_t maximumGap,
                                  const QelTextBuffer& literal);
    void clearItems();

    // 1 when the term (its text) matches; 0 when not. A match abandoned for
    // its work, or a term the character view cannot read, gives 0 and the
    // failure in *status.
    int32_t match(const QelTextBuffer& term, VekMsg** status);

    // Appends the text form.
    void describe(VekString& text) const;
    // The text form as the language system's text, ended by a NUL byte.
    [[nodiscard]] VekMsg* toText(QelTextBuffer& out) const;

    const QelLanguageSystem* languageSystem() const { return ls_; }
    int32_t prefixLength() const { return prefix_; }
    int32_t itemCount() const { return count_; }
    const QelTermPatternItem* item(int32_t i) const {
        return i >= 0 && i < count_ ? items_[i] : nullptr;
    }
    const QelTextBuffer& text() const { return text_; }
    const QelCharView* view() const { return view_.get(); }
    // Placements made by the last match (for tests and tuning).
    long lastSteps() const { return steps_; }

private:
    [[nodiscard]] VekMsg* growItems();
    [[nodiscard]] VekMsg* makeView(const QelTextBuffer& from, long characters);
    // The first occurrence of the item's literal at or after character
    // `from` of the term, n for an empty literal, -1 when none.
    static long findLiteral(QelTermPatternItem& item, QelCharView& term, long from, long n);

    const QelLanguageSystem* ls_;
    QelTextBuffer text_;
    std::unique_ptr<QelCharView> view_;
    int32_t prefix_ = 0;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    QelTermPatternItem** items_ = nullptr;
    long steps_ = 0;
};

class QelPatternTermSource : public QelTermSource {
public:
    // Copies the pattern; 0x40020 in *status when memory runs out.
    QelPatternTermSource(VekMsg** status, const QelTermPattern& pattern);

    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override;
    // The key of the prefix; for a numeric prefix the key of "0" (the scan
    // then covers the terms beginning with a digit); empty without a prefix.
    void startKey(QelBuffer& key) const override;
    void describe(VekString& text) const override { pattern_.describe(text); }
    int32_t kind() const override { return kQelSourcePattern; }

    // A failure that ended the scan (a match abandoned for its work); the
    // term-set stream reports it.
    [[nodiscard]] VekMsg* failure() const override { return failure_; }
    int32_t numeric() const { return numeric_; }
    const QelTermPattern& pattern() const { return pattern_; }

private:
    QelLanguageKeys adapter_;
    QelTermPattern pattern_;
    int32_t prefix_;
    QelBuffer start_;
    int32_t numeric_ = 0;
    QelBuffer end_;
    VekMsg* failure_ = nullptr;
};

#endif
