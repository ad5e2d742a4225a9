// The fuzzy matcher and the fuzzy word list.
#include "engine/fuzzy.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/invertedfile.h"
#include "engine/searchcontext.h"
#include "engine/termrecord.h"
#include "qel/system_strings.h"
#include "storage/pagedarray.h"

namespace {

// Replaces the target's content and sets its position back to 0, so that a reader starts at the
// first byte. A length of zero or less leaves it empty.
[[nodiscard]] VekMsg* copyText(QelTextBuffer& to, const void* bytes, long n) {
    to.clear();
    if (n > 0)
        if (VekMsg* m = to.put(bytes, n)) return m;
    to.atPos(0);
    return nullptr;
}

// Reads a setting from the system strings as a decimal number. A null or empty string, or one that
// does not begin with a number, gives the fallback; text after the digits is ignored, so "70x"
// reads as 70.
long systemNumber(long n, long fallback) {
    const char* s = vkstring(n);
    if (!s || !*s) return fallback;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    return end == s ? fallback : v;
}

}  // namespace

// ---- the matcher ----

int32_t QelFuzzyMatcher::charsOf(const QelCharView& view) const {
    // For widths 1 and 2 the character count follows from the byte length; other widths ask the
    // view. The cap keeps indexes inside the fixed array in score(), so a term of 300 characters
    // is scored on its first 255.
    long n;
    if (view.width() == 1)
        n = view.byteLength();
    else if (view.width() == 2)
        n = view.byteLength() / 2;
    else
        n = view.length();
    return static_cast<int32_t>(n > kMaxChars ? kMaxChars : n);
}

// ok_ turns true on the last line alone, so any early return leaves a matcher that accepts
// nothing. The text is copied first because the view is built on the member text_, which must live
// as long as the view.
QelFuzzyMatcher::QelFuzzyMatcher(const QelTextBuffer& pattern, int32_t percent,
                                 int32_t exactLeading, const QelLanguageSystem* ls)
    : QelTermSource(&adapter_),
      adapter_(ls),
      ls_(ls),
      percent_(percent),
      exact_(exactLeading > 0 ? exactLeading : 0),
      prefixKey_(1024) {
    if (!ls_ || copyText(text_, pattern.data(), pattern.length())) return;
    VekMsg* m = nullptr;
    view_.reset(new (std::nothrow) QelCharView(m, ls_, &text_));
    if (!view_ || m) return;
    length_ = charsOf(*view_);
    if (exact_ > length_) exact_ = length_;
    // The score of a pattern against itself: n single characters, n - 1 pairs and n - 2 triples,
    // together 3n - 3. Six characters give 6 + 5 + 4 = 15; a single character is set apart because
    // the formula would give 0.
    perfect_ = length_ == 1 ? 1 : 3 * length_ - 3;
    // Rounds up, so a score just under the percentage fails: 70 percent of 15 is 10.5, and (1050 +
    // 99) / 100 gives 11.
    threshold_ = (perfect_ * percent_ + 99) / 100;
    if (exact_ > 0 && view_->toSortable(prefixKey_, 0, exact_, 255, -1)) return;
    ok_ = true;
}

// Counts shared runs of one, two and three characters, less one point for each character the
// candidate has beyond the pattern. Pattern "abcd" against "abcde" gives -1 + 4 + 3 + 2 = 8 of a
// perfect 9. A shorter candidate gets no deduction, as it already loses the runs it lacks. The
// result can be negative when a long candidate shares little.
int32_t QelFuzzyMatcher::score(const QelTextBuffer& candidate) const {
    if (!ok_) return 0;
    QelTextBuffer text;
    if (copyText(text, candidate.data(), candidate.length())) return 0;
    VekMsg* m = nullptr;
    QelCharView cv(m, ls_, &text);
    if (m) return 0;
    const QelCharView& pv = *view_;
    if (exact_ > 0 && !cv.isEqual(exact_, 0, pv, 0)) return 0;
    const int32_t n = charsOf(cv);
    const int32_t pm = length_;
    const int32_t e = n < pm ? n : pm;
    if (e == 0) return 0;
    int32_t score = n > pm ? pm - n : 0;
    bool used[kMaxChars + 1];
    // Runs of `run` characters shared by pattern and candidate, each
    // candidate position used once.
    auto shared = [&](int32_t run) {
        // Cleared for each run length, so one position may count as a single, as the start of a
        // pair and as the start of a triple.
        std::memset(used, 0, sizeof used);
        for (int32_t i = 0; i + run <= pm; ++i)
            for (int32_t j = 0; j + run <= n; ++j) {
                if (used[j]) continue;
                int32_t k = 0;
                while (k < run && pv.sameChar(i + k, cv, j + k)) ++k;
                if (k == run) {
                    // Just the start of the run is marked, which lets runs overlap: "abc" holds
                    // both "ab" and "bc". Leaving the inner loop then keeps a pattern position
                    // from counting twice; pattern "aa" against "a" scores one single, not two.
                    used[j] = true;
                    ++score;
                    break;
                }
            }
    };
    shared(1);
    if (e > 1) shared(2);
    if (e > 2) shared(3);
    return score;
}

// Returns 1 for a term at or above the threshold. Through *cont it also steers the dictionary
// scan: 0 means that no later key can be accepted, 1 that the scan should go on even though this
// key may be refused. A key that cannot be converted is reported as a warning and passed over.
int32_t QelFuzzyMatcher::accept(const QelBuffer& key, int32_t* similarity, int32_t field,
                                int32_t* cont) {
    if (field != 0 && fields_ && !fields_->test(field)) {
        if (cont) *cont = 0;
        return 0;
    }
    if (!ok_) {
        if (cont) *cont = 0;
        return 0;
    }
    QelTextBuffer term;
    if (VekMsg* m = ls_->fromSortable(key, term)) {
        VekReportWarning(m);
        if (cont) *cont = 1;
        return 0;
    }
    // The prefix is tested here only for a caller that wants to know when to stop; without cont,
    // score() still refuses a term with other leading characters.
    if (cont) {
        *cont = 1;
        if (exact_ > 0) {
            VekMsg* m = nullptr;
            QelCharView cv(m, ls_, &term);
            QelBuffer head(1024);
            if (!m) m = cv.toSortable(head, 0, exact_, 255, -1);
            if (m) {
                VekReportWarning(m);
                return 0;
            }
            // Keys are compared in their sortable form, the order the dictionary is scanned in, so
            // the first key outside the prefix marks the end of its range.
            if (cv.length() < exact_ || ls_->compare(head, prefixKey_, 1) != 0) {
                *cont = 0;
                return 0;
            }
        }
    }
    int32_t s = score(term);
    if (s < threshold_) return 0;
    // Integer division cuts the fraction: 8 of 9 is reported as 88.
    if (similarity) *similarity = perfect_ ? s * 100 / perfect_ : 0;
    return 1;
}

void QelFuzzyMatcher::describe(VekString& text) const {
    VekString head, rest;
    if (ok_) {
        // The split is in bytes while exact_ counts characters. Pattern "abcdef" with 2 exact
        // characters and 70 percent reads "ab~70cdef"; a matcher that is not ok() gives just
        // "~70".
        long split = view_->byteOffset(exact_);
        if (split > 0) ls_->toCString(head, text_.data(), split);
        if (text_.length() > split) ls_->toCString(rest, text_.data() + split, text_.length() - split);
    }
    text += head;
    text += "~";
    text += std::to_string(percent_).c_str();
    text += rest;
}

QelObjectHolder* makeFuzzyTermSourceHolder(const QelTextBuffer& pattern, int32_t percent,
                                           int32_t exactLeading, const QelLanguageSystem* ls) {
    auto* matcher = new (std::nothrow) QelFuzzyMatcher(pattern, percent, exactLeading, ls);
    if (!matcher) return nullptr;
    auto* holder = new (std::nothrow) QelObjectHolder(matcher);
    // The holder has not taken the matcher over, so it is deleted here. A matcher that is not ok()
    // is still put in a holder.
    if (!holder) delete matcher;
    return holder;
}

// ---- the word list ----

QelFuzzyWordList::QelFuzzyWordList(VekMsg** status, QelErrorHandler* handler, void* database,
                                   QelInvertedFile* invertedFile, const QelLanguageSystem* ls,
                                   QelTempStore* store, const QelTextBuffer& word, int32_t step,
                                   int32_t maximum, long (*interrupt)())
    : QelDbQueryList(handler, database, kFuzzyWordList),
      key_(1024),
      maximum_(maximum > 0 ? maximum : 0),
      step_(step > 0 ? step : 0),
      interrupt_(interrupt),
      inv_(invertedFile),
      ls_(ls),
      store_(store) {
    // The order matters: the fetch needs both the matcher from prepare() and the array from
    // makeResults(), so each step runs only if the one before succeeded.
    VekMsg* m = prepare(word);
    if (!m) m = makeResults();
    if (!m) {
        // The first fetch: a step's worth, else up to the maximum.
        long first = step_ ? step_ : maximum_;
        // With neither a step nor a maximum nothing is fetched yet; the first get() or seek() does
        // it.
        if (first > 0) (void)fetch(first, &m);
    }
    if (status) *status = m;
}

QelFuzzyWordList::~QelFuzzyWordList() {
    if (results_) results_->release();
}

// With these pointers cleared, fetch(), get() and seek() fail on their first checks instead of
// reaching the closed dictionary.
void QelFuzzyWordList::abandon() {
    if (results_) results_->release();
    results_ = nullptr;
    matcher_.reset();
    inv_ = nullptr;
    ls_ = nullptr;
    setDatabase(nullptr);
}

// Turns the word into a matcher and sets entry_ to where its scan begins. With "~" as the marker,
// "ab~cdef" is scored as "abcdef" with 2 exact characters; a word without the marker has none, and
// its scan starts at the first entry.
VekMsg* QelFuzzyWordList::prepare(const QelTextBuffer& word) {
    if (!ls_ || !inv_) return VekError(kQelNoMemory, nullptr);
    if (VekMsg* m = copyText(word_, word.data(), word.length())) return m;
    // The marker, in the language system's text and canonized as words are.
    QelTextBuffer marker;
    const char* mark = vkstring(217);
    if (mark && *mark) {
        if (ls_->fromCString(marker, reinterpret_cast<const unsigned char*>(mark),
                             static_cast<long>(std::strlen(mark))) < 0)
            return VekError(kQelNoMemory, nullptr);
        if (VekMsg* m = ls_->canonize(marker)) return m;
    }
    QelTextBuffer text;
    if (VekMsg* m = copyText(text, word.data(), word.length())) return m;
    int32_t exact = 0;
    if (marker.length() > 0) {
        VekMsg* m = nullptr;
        QelCharView view(m, ls_, &text);
        if (m) return m;
        view.position(0);
        long at = view.find(m, marker);
        if (m) return m;
        if (at >= 0) {
            long markerChars = ls_->charCount(marker.data(), marker.length());
            if ((m = view.remove(at, markerChars > 0 ? markerChars : 1))) return m;
            // The marker's index equals the number of characters before it, which are the ones
            // that must match exactly.
            exact = static_cast<int32_t>(at);
        }
    }
    auto percent = static_cast<int32_t>(systemNumber(138, 70));
    matcher_.reset(new (std::nothrow) QelFuzzyMatcher(text, percent, exact, ls_));
    if (!matcher_ || !matcher_->ok()) {
        matcher_.reset();
        VekString w;
        ls_->toCString(w, word.data(), word.length());
        return VekErrorArgs(kQelFuzzyNoMatcher, {w.c_str()});
    }
    matcher_->startKey(key_);
    // Place the scan: the entry of the start key, or the one after it; a
    // start key after every term leaves the cursor at the end (which its
    // position then answers with an end result, or with no entry under it).
    VekMsg* m = key_.dataSize() == 0 ? inv_->moveTo(0, 0) : inv_->findKey(key_, nullptr);
    if (!m || m->errorCode() == kQelDictNotFound) m = inv_->position(&entry_);
    if (m && (QelInvertedFile::isEndStatus(m) || m->errorCode() == kQelDictNoCurrent)) {
        int32_t count = 0;
        if (VekMsg* c = inv_->entryCount(&count)) return c;
        // An entry number past the last one makes the next fetch meet the end at once: a word
        // beyond every term gives an empty list, not an error.
        entry_ = count;
        return nullptr;
    }
    return m;
}

VekMsg* QelFuzzyWordList::makeResults() {
    if (results_) return nullptr;
    // By default 16800 / 84 gives 200 records to a page, lowered to the maximum when that is
    // smaller, and never below one.
    long perPage = systemNumber(137, 16800) / static_cast<long>(sizeof(QelFuzzyRecord));
    if (perPage < 1) perPage = 1;
    if (maximum_ > 0 && perPage > maximum_) perPage = maximum_;
    long hint = maximum_ ? maximum_ : step_ ? step_ : perPage;
    VekMsg* m = nullptr;
    results_ = new QelPagedArray(static_cast<long>(sizeof(QelFuzzyRecord)), hint, perPage, store_, m);
    if (!results_) return VekError(kQelNoMemory, nullptr);
    if (m) {
        results_->release();
        results_ = nullptr;
    }
    return m;
}

VekMsg* QelFuzzyWordList::store(const QelBuffer& key, int32_t similarity) {
    QelFuzzyRecord record;
    // Zeroes the whole record first, so that bytes after a short text hold nothing left over from
    // the stack.
    std::memset(&record, 0, sizeof record);
    record.similarity = similarity;
    QelTextBuffer text;
    VekMsg* m = ls_->fromSortable(key, text);
    if (!m) m = qelPutTermText(record.text, ls_, text);
    if (m || !results_->put(&record, results_->count())) {
        VekString t;
        ls_->toCString(t, text.data(), text.length());
        return VekErrorArgs(kQelFuzzyCannotStore, {t.c_str()}, m);
    }
    return nullptr;
}

// Extends the results until n entries are there, the maximum is reached or the scan ends. True
// with fewer than n entries means the list is complete or at its maximum; on a failure the records
// already stored stay, and complete_ remains 0.
bool QelFuzzyWordList::fetch(long n, VekMsg** status) {
    if (status) *status = nullptr;
    if (!matcher_ || !results_) return false;
    long have = results_->count();
    if (have >= n || (maximum_ && have >= maximum_) || complete_) return true;
    if (step_) {
        // Raises a small request to the next multiple of the step: with 10 entries, step 10 and n
        // = 11 the target becomes 20. A request beyond that multiple is kept as it is.
        long next = (have / step_ + 1) * static_cast<long>(step_);
        if (next > n) n = next;
    }
    if (maximum_ && n > maximum_) n = maximum_;
    auto fail = [&](VekMsg* m) {
        if (status) *status = m;
        return false;
    };
    // The cursor is placed anew from entry_ on each call, so a fetch does not depend on where the
    // dictionary cursor was left.
    VekMsg* m = inv_->moveTo(entry_, 0);
    int32_t examined = 0;
    bool ended = false;
    while (results_->count() < n) {
        if (m && m->errorCode() != kQelDictNotFound) {
            if (QelInvertedFile::isEndStatus(m)) {
                ended = true;
                break;
            }
            VekReportWarning(m);
            return fail(m);
        }
        int32_t hits = 0;
        m = inv_->currentKey(key_, &hits);
        if (m) {
            if (QelInvertedFile::isEndStatus(m)) {
                ended = true;
                break;
            }
            VekReportWarning(m);
            return fail(m);
        }
        if (key_.dataSize() == 0) {
            ended = true;
            break;
        }
        // Advanced before the term is judged, so a later fetch resumes behind it whether it was
        // accepted, refused or could not be stored.
        ++entry_;
        int32_t similarity = 0, prefixOk = 1;
        if (matcher_->accept(key_, &similarity, 0, &prefixOk)) {
            if (VekMsg* s = store(key_, similarity)) return fail(s);
        }
        if (!prefixOk) {
            // The dictionary is ordered: no later key has the prefix.
            ended = true;
            break;
        }
        // The interrupt callback is asked on the 1001st term examined, and again after as many
        // more. An interrupted list can go on later from entry_.
        if (++examined > 1000) {
            examined = 0;
            if (interrupt_ && interrupt_()) return fail(VekError(kQelInterrupted, nullptr));
        }
        if (results_->count() >= n) break;
        m = inv_->nextTerm(key_, &hits);
    }
    if (ended || results_->count() < n || (maximum_ && results_->count() >= maximum_))
        complete_ = 1;
    return true;
}

int32_t QelFuzzyWordList::count(int32_t* n) const {
    if (n) *n = results_ ? static_cast<int32_t>(results_->count()) : 0;
    return complete_;
}

long QelFuzzyWordList::seek(long origin, long offset, VekMsg** status) {
    if (status) *status = nullptr;
    if (!results_) {
        if (status) *status = VekError(kQelFuzzyNoResults, nullptr);
        return -1;
    }
    long target = -1;
    if (origin == 0)
        target = offset;
    else if (origin == 1 && offset >= 0)
        target = position_ + offset;
    // An entry at index 20 needs 21 entries, hence target + 1.
    if (target >= results_->count() && !complete_) {
        VekMsg* m = nullptr;
        if (!fetch(target + 1, &m) && status) *status = m;
    }
    if (origin == 2 && !complete_) {
        // From the end: every entry must be there first.
        VekMsg* m = nullptr;
        while (!complete_ && fetch(results_->count() + (step_ ? step_ : 0xffffff), &m)) {
        }
        if (m && status) *status = m;
    }
    long count = results_->count();
    long index = position_;
    long whence = origin, delta = offset;
    // From the end, offset -1 is passed on as 0 and -3 as 2; zero and positive offsets become -1.
    if (origin == 2) delta = offset < 0 ? -offset - 1 : -1;
    if (seekCursorIndex(count, &index, whence, delta) != 1) {
        // An error left by the fetch above is kept, as it tells more than the range error would.
        if (status && !*status) *status = VekError(kQelFuzzyIndexOutOfRange, nullptr);
        return -1;
    }
    position_ = index;
    return position_;
}

int32_t QelFuzzyWordList::get(QelFuzzyRecord* out) {
    if (!results_ || !out) return 0;
    if (position_ >= results_->count()) {
        if (complete_) return 0;
        long room = maximum_ ? maximum_ - results_->count() : 0xffffff;
        // Without a step the rest of the list is fetched.
        long k = step_ && step_ < room ? step_ : room;
        VekMsg* m = nullptr;
        // A failed fetch answers 0 just as the end does; complete() is still 0 after the failure.
        if (!fetch(position_ + k, &m)) return 0;
        if (position_ >= results_->count()) return 0;
    }
    if (!results_->get(out, position_)) return 0;
    ++position_;
    return 1;
}

int QelFuzzyWordList::getText(QelTextBuffer& out) {
    if (copyText(out, word_.data(), word_.length())) return 0;
    return word_.length() > 0 ? 1 : 0;
}

// clear() leaves the position and entry_ alone, so the position is reset here and prepare() places
// the scan. Nothing is fetched yet, and the existing results array is used again.
VekMsg* QelFuzzyWordList::replaceWord(const QelTextBuffer& word) {
    (void)clear();
    position_ = 0;
    return prepare(word);
}

int QelFuzzyWordList::setText(const QelTextBuffer& word) {
    if (VekMsg* m = replaceWord(word)) {
        VekReportWarning(m);
        return 0;
    }
    return 1;
}

int QelFuzzyWordList::releasePages() {
    if (results_) (void)results_->flush();
    return 1;
}

int QelFuzzyWordList::clear() {
    if (results_) (void)results_->truncate(0);
    complete_ = 0;
    return 1;
}
