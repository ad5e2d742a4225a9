// Fuzzy matching of dictionary terms.
//
//   QelFuzzyMatcher    the term source (kind 89) that scores a term against
//                      a pattern by the single characters, pairs and
//                      triples they share, and accepts it at or above a
//                      threshold in percent of the perfect score
//   QelFuzzyWordList   the matching terms of a dictionary, fetched in steps
//                      into a paged array of 84-byte records that a client
//                      reads one by one
//
// A pattern may keep its first characters exact ("ab~cdef": the terms
// beginning with "ab", scored on "abcdef"); the dictionary scan then covers
// only the range of that prefix.
#ifndef QEL_ENGINE_FUZZY_H
#define QEL_ENGINE_FUZZY_H

#include <cstdint>
#include <memory>

#include "engine/dbquerylist.h"
#include "engine/termkeys.h"
#include "engine/termrecord.h"
#include "engine/termsource.h"
#include "language/charview.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"

class QelInvertedFile;
class QelPagedArray;
class QelTempStore;

enum : int32_t {
    kQelFuzzyIndexOutOfRange = 1123,  // a seek outside the entries found
    kQelFuzzyNoResults = 1134,        // a list without results; %1 = the database
    kQelFuzzyCannotStore = 1135,      // a record could not be stored; %1 = the term
    kQelFuzzyNoMatcher = 1156,        // a new word's matcher could not be made; %1 = the word
};

class QelFuzzyMatcher : public QelTermSource {
public:
    static constexpr int32_t kMaxChars = 255;

    // The pattern's first exactLeading characters must begin every term
    // accepted. A failure of the character view leaves a matcher that
    // accepts nothing (ok() false).
    QelFuzzyMatcher(const QelTextBuffer& pattern, int32_t percent, int32_t exactLeading,
                    const QelLanguageSystem* ls);

    // *score (when given) gets the similarity in percent.
    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override;
    // The key of the exact leading characters; empty without them.
    void startKey(QelBuffer& key) const override { key = prefixKey_; }
    // The exact leading characters, "~", the percent, the rest.
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelSourceFuzzy; }

    // The score of a term's text (0 when the exact leading characters
    // differ).
    int32_t score(const QelTextBuffer& candidate) const;

    bool ok() const { return ok_; }
    int32_t patternLength() const { return length_; }
    int32_t threshold() const { return threshold_; }
    int32_t perfectScore() const { return perfect_; }
    int32_t percent() const { return percent_; }
    int32_t exactLeading() const { return exact_; }

private:
    int32_t charsOf(const QelCharView& view) const;

    QelLanguageKeys adapter_;
    const QelLanguageSystem* ls_;
    QelTextBuffer text_;
    std::unique_ptr<QelCharView> view_;
    int32_t length_ = 0;
    int32_t threshold_ = 0;
    int32_t perfect_ = 0;
    int32_t percent_;
    int32_t exact_;
    QelBuffer prefixKey_;
    bool ok_ = false;
};

// A holder of a new fuzzy matcher; null when memory runs out.
QelObjectHolder* makeFuzzyTermSourceHolder(const QelTextBuffer& pattern, int32_t percent,
                                           int32_t exactLeading, const QelLanguageSystem* ls);

// One found term as the client reads it (engine/termrecord.h): the text,
// cut to leave room for its terminator, then the similarity in percent.
struct QelFuzzyRecord {
    char text[kQelTermTextBytes];
    int32_t similarity;
};
static_assert(sizeof(QelFuzzyRecord) == 84, "the client's record is 84 bytes");

// A query list of kind 3 (engine/dbquerylist.h). Its database is the
// handle of the database whose dictionary it scans; abandon() cuts it loose
// when that database closes, and the list then holds nothing and finds
// nothing.
class QelFuzzyWordList : public QelDbQueryList {
public:
    // The word may hold the fuzzy marker (system string 217) after the
    // characters that must match exactly; the threshold is system string
    // 138. step 0: no step; maximum 0: no maximum. interrupt may be null.
    // The first fetch runs here; a failure is left in *status and the list
    // is then to be deleted.
    QelFuzzyWordList(VekMsg** status, QelErrorHandler* handler, void* database, QelInvertedFile* invertedFile,
                     const QelLanguageSystem* ls, QelTempStore* store, const QelTextBuffer& word, int32_t step,
                     int32_t maximum, long (*interrupt)());
    ~QelFuzzyWordList() override;

    const char* className() const override { return "QelFuzzyWordList"; }

    // The entries found so far in *count; the complete flag.
    int32_t count(int32_t* count) const;
    // Origin 0 from the start, 1 from the position, 2 from the end: the new
    // position, or -1 with 1123 (outside the entries) or 1134 (no results)
    // in *status.
    long seek(long origin, long offset, VekMsg** status);
    // The record at the position, which then moves on: 1; 0 at the end.
    int32_t get(QelFuzzyRecord* out);
    // The word as given; 1 when it is not empty.
    int getText(QelTextBuffer& out) override;
    // A new word: results dropped, a new matcher, the scan placed again
    // (1156 with the word when no matcher can be made).
    [[nodiscard]] VekMsg* replaceWord(const QelTextBuffer& word);
    // replaceWord: 1, or 0 after reporting its failure as a warning.
    int setText(const QelTextBuffer& word) override;
    // Writes the results' resident page back: 1.
    int releasePages() override;
    // Drops the results and the complete flag: 1.
    int clear() override;
    // The database closed: the matcher and the results go, and the list no
    // longer reads its dictionary.
    void abandon();

    const QelFuzzyMatcher* matcher() const { return matcher_.get(); }
    long position() const { return position_; }
    int32_t complete() const { return complete_; }

private:
    [[nodiscard]] VekMsg* prepare(const QelTextBuffer& word);
    [[nodiscard]] VekMsg* makeResults();
    // Fetches until n entries are there; false on a failure.
    bool fetch(long n, VekMsg** status);
    [[nodiscard]] VekMsg* store(const QelBuffer& key, int32_t similarity);

    long position_ = 0;
    std::unique_ptr<QelFuzzyMatcher> matcher_;
    QelPagedArray* results_ = nullptr;
    QelTextBuffer word_;
    QelBuffer key_;
    int32_t maximum_;
    int32_t step_;
    int32_t complete_ = 0;
    int32_t entry_ = 0;  // the dictionary entry the next fetch resumes at
    long (*interrupt_)();
    QelInvertedFile* inv_;
    const QelLanguageSystem* ls_;
    QelTempStore* store_;
};

#endif
