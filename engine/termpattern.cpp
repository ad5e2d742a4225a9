// Wildcard patterns and the pattern term source.
#include "engine/termpattern.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/searchcontext.h"

namespace {

// Matches dictionary terms against wildcard patterns and drives a dictionary scan with them. A
// pattern holds a prefix and a list of gap-and-literal items, and match() places the items from
// left to right, backtracking through state stored in the items themselves. One pattern object can
// therefore run only one match at a time. The term source works on its own copy of the pattern:
// its constructor derives the key range from the prefix, startKey() gives the scan its beginning,
// and accept() checks each key against that range before calling match().
[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

void deleteItem(QelTermPatternItem* item) { delete item; }

// A copy of the first `bytes` bytes of text.
[[nodiscard]] VekMsg* copyBytes(QelTextBuffer& to, const QelTextBuffer& from, long bytes) {
    to.clear();
    if (bytes > 0) {
        if (VekMsg* m = to.put(from.data(), bytes)) return m;
    }
    to.atPos(0);
    return nullptr;
}

}  // namespace

// ---- the pattern ----

VekMsg* QelTermPattern::makeView(const QelTextBuffer& from, long characters) {
    // Measure the source text by characters to copy whole ones.
    QelTextBuffer scratch;
    // The length is measured on a scratch copy, so text_ is not touched until the source has
    // proved readable.
    VekMsg* m = copyBytes(scratch, from, from.length());
    if (m) return m;
    QelCharView probe(m, ls_, &scratch);
    if (m) return m;
    long n = probe.length();
    // For a text of five characters, -1 and 9 both become 5, while 3 stays 3.
    if (characters < 0 || characters > n) characters = n;
    if ((m = copyBytes(text_, from, from.length()))) return m;
    // The view refers to text_, so text_ must be filled before it and outlive it.
    view_.reset(new (std::nothrow) QelCharView(m, ls_, &text_));
    if (!view_) return noMemory();
    if (m) return m;
    prefix_ = static_cast<int32_t>(characters);
    return nullptr;
}

QelTermPattern::QelTermPattern(VekMsg** status, const QelLanguageSystem* ls,
                               const QelTextBuffer& text, long prefixChars)
    : ls_(ls) {
    VekMsg* m = makeView(text, prefixChars);
    if (status) *status = m;
}

// Rebuilds the items through addItem(), then copies the fields that addItem() sets by itself or
// leaves at their defaults. The first failure ends the loop and is wrapped in a kQelNoMemory
// error.
QelTermPattern::QelTermPattern(VekMsg** status, const QelTermPattern& source) : ls_(source.ls_) {
    VekMsg* m = makeView(source.text_, source.prefix_);
    for (int32_t i = 0; !m && i < source.count_; ++i) {
        const QelTermPatternItem* s = source.items_[i];
        m = addItem(s->minimumGap, s->maximumGap, s->literal);
        if (!m) {
            QelTermPatternItem* d = items_[count_ - 1];
            d->exactLength = s->exactLength;
            d->nextOccurrence = s->nextOccurrence;
            d->savedStart = s->savedStart;
        }
    }
    if (m) m = VekError(m, kQelNoMemory, nullptr);
    if (status) *status = m;
}

QelTermPattern::~QelTermPattern() {
    clearItems();
    std::free(items_);
}

// Keeps the pointer array and its capacity for reuse; the destructor frees the array.
void QelTermPattern::clearItems() {
    for (int32_t i = 0; i < count_; ++i) deleteItem(items_[i]);
    count_ = 0;
}

VekMsg* QelTermPattern::growItems() {
    auto* grown = static_cast<QelTermPatternItem**>(
        std::realloc(items_, sizeof(QelTermPatternItem*) * static_cast<size_t>(capacity_ + 3)));
    // A failed realloc leaves the old block valid, so items_ and capacity_ change only after
    // success.
    if (!grown) return noMemory();
    items_ = grown;
    capacity_ += 3;
    return nullptr;
}

VekMsg* QelTermPattern::addItem(int32_t minimumGap, int32_t maximumGap,
                                const QelTextBuffer& literal) {
    // Equal bounds are allowed and mean a gap of fixed length; 3 and 2 are refused.
    if (minimumGap < 0 || maximumGap < minimumGap) {
        std::string a = std::to_string(minimumGap), b = std::to_string(maximumGap);
        return VekErrorArgs(kQelPatternBadGap, {a.c_str(), b.c_str()});
    }
    if (count_ == capacity_)
        if (VekMsg* m = growItems()) return m;
    auto* item = new (std::nothrow) QelTermPatternItem;
    if (!item) return noMemory();
    VekMsg* m = copyBytes(item->literal, literal, literal.length());
    if (!m) {
        item->reader.reset(new (std::nothrow) QelCharView(m, ls_, &item->literal));
        if (!item->reader && !m) m = noMemory();
    }
    // The item joins the list only once complete, so a failure leaves the pattern as it was, apart
    // from spare capacity.
    if (m) {
        delete item;
        return m;
    }
    item->literalLength = static_cast<int32_t>(item->reader->length());
    // The first item repeats the prefix length, which QelPatternTermSource reads from it.
    item->exactLength = count_ == 0 ? prefix_ : 0;
    item->minimumGap = minimumGap;
    item->maximumGap = maximumGap;
    items_[count_++] = item;
    return nullptr;
}

// Without a language system only the gaps are written, such as "<1,3>". A prefix that cannot be
// read is left out silently.
void QelTermPattern::describe(VekString& text) const {
    VekString s;
    if (ls_ && prefix_ > 0) {
        QelTextBuffer prefix;
        if (!view_->getCharacters(0, prefix, prefix_) && prefix.length() > 0)
            ls_->toCString(s, prefix.data(), prefix.length());
    }
    text += s;
    for (int32_t i = 0; i < count_; ++i) {
        const QelTermPatternItem* item = items_[i];
        text += "<";
        text += std::to_string(item->minimumGap).c_str();
        text += ",";
        text += std::to_string(item->maximumGap).c_str();
        text += ">";
        if (ls_ && item->literal.length() > 0) {
            VekString lit;
            ls_->toCString(lit, item->literal.data(), item->literal.length());
            text += lit;
        }
    }
}

VekMsg* QelTermPattern::toText(QelTextBuffer& out) const {
    out.clear();
    // No language system gives an empty text and no error.
    if (!ls_) return nullptr;
    VekString s;
    describe(s);
    if (ls_->fromCString(out, reinterpret_cast<const unsigned char*>(s.c_str()),
                         static_cast<long>(s.size())) < 0)
        return noMemory();
    out.toEnd();
    return ls_->nullTerminate(out);
}

long QelTermPattern::findLiteral(QelTermPatternItem& item, QelCharView& term, long from, long n) {
    // Tested before the range check: at the term's end an empty literal still gives n, a gap of 0,
    // where the next line would give -1. Since it lands on n, an empty literal lets its gap take
    // the whole rest of the term.
    if (item.literalLength == 0) return n;
    if (from >= n) return -1;
    VekMsg* m = nullptr;
    term.position(from);
    long at = term.find(m, item.literal);
    return m ? -1 : at;
}

int32_t QelTermPattern::match(const QelTextBuffer& termText, VekMsg** status) {
    if (status) *status = nullptr;
    steps_ = 0;
    QelTextBuffer term;
    VekMsg* m = copyBytes(term, termText, termText.length());
    if (m) {
        if (status) *status = m;
        return 0;
    }
    QelCharView tv(m, ls_, &term);
    if (m) {
        if (status) *status = m;
        return 0;
    }
    const long n = tv.length();
    // A term of ASCII digits is matched from its first significant digit.
    long s = 0;
    long first = 0;
    if (tv.isDigitString(m, 1, first) && !m) s = first;
    if (m) {
        if (status) *status = m;
        return 0;
    }
    // Skipped leading digits do not count towards the prefix.
    if (n - s < prefix_) return 0;
    if (prefix_ > 0 && !tv.isEqual(prefix_, s, *view_, 0)) return 0;
    long pos = s + prefix_;
    // A pattern without items matches only a term that ends with the prefix.
    if (count_ == 0) return pos == n ? 1 : 0;

    for (int32_t i = 0; i < count_; ++i) items_[i]->nextOccurrence = -1;
    int32_t i = 0;
    bool retry = false;
    // Each round places item i. With prefix "a", items <0,999>"b" and <0,0>"c" and the term
    // "abbc", "b" goes to 1 and leaves 2 as its next occurrence. "c" at 3 is then one character
    // too far from 2, so "b" is retried at 2, "c" fits at 3 and the term ends there: a match in
    // four steps.
    for (;;) {
        // The placement that reaches the limit is still made; the one after it gives up. Without
        // status the caller sees a plain 0.
        if (++steps_ > kQelPatternStepLimit) {
            if (status) {
                VekString p, t;
                describe(p);
                if (ls_) ls_->toCString(t, term.data(), term.length());
                *status = VekErrorArgs(kQelPatternTooComplex, {p.c_str(), t.c_str()});
            }
            return 0;
        }
        QelTermPatternItem& item = *items_[i];
        long found;
        if (retry) {
            found = item.nextOccurrence;
            // The gap of a retried item is measured from where its first placement began, not from
            // the end of the failed one.
            pos = item.savedStart;
            retry = false;
        } else {
            item.savedStart = static_cast<int32_t>(pos);
            found = findLiteral(item, tv, pos, n);
        }
        // No backtracking here: moving an earlier item to the right only shortens the part left to
        // search, so the literal would be missing there too.
        if (found < 0) return 0;
        // A gap below the minimum: a later occurrence of the literal.
        while (found - pos < item.minimumGap) {
            if (found + 1 >= n) return 0;
            found = findLiteral(item, tv, found + 1, n);
            if (found < 0) return 0;
        }
        // Searching from found + 1 admits overlapping occurrences: "aa" in "aaa" is found at 0 and
        // then at 1.
        item.nextOccurrence = static_cast<int32_t>(
            item.literalLength == 0 ? -1 : findLiteral(item, tv, found + 1, n));
        // A later occurrence of this item only widens a gap that is already
        // too wide: retry an earlier item then.
        int32_t back = i;
        if (found - pos > item.maximumGap) {
            back = i - 1;
        } else {
            pos = found + item.literalLength;
            if (i + 1 < count_) {
                ++i;
                continue;
            }
            // The last literal must end the term. For "a<0,999>b" and "abcb", the "b" at 1 stops
            // short, so back stays at this item and the "b" at 3 is tried.
            if (pos == n) return 1;
        }
        while (back >= 0 && items_[back]->nextOccurrence < 0) --back;
        if (back < 0) return 0;
        i = back;
        retry = true;
    }
}

// ---- the source ----

QelPatternTermSource::QelPatternTermSource(VekMsg** status, const QelTermPattern& pattern)
    : QelTermSource(&adapter_),
      adapter_(pattern.languageSystem()),
      pattern_(status, pattern),
      prefix_(pattern.itemCount() > 0 ? pattern.item(0)->exactLength : pattern.prefixLength()),
      start_(1024),
      end_(1024) {
    if (status && *status) return;
    const QelLanguageSystem* ls = pattern_.languageSystem();
    // start_ stays empty without a prefix, and accept() then applies no range check.
    if (prefix_ <= 0 || !ls) return;
    VekMsg* m = nullptr;
    long value = 0;
    QelTextBuffer prefix;
    m = pattern_.view()->getCharacters(0, prefix, prefix_);
    // A numeric prefix needs the whole digit range, because match() skips leading zeros: "0012"
    // can match the prefix "12" although its key begins with "0".
    if (!m && ls->isNumber(value, prefix.data(), prefix.length())) {
        numeric_ = 1;
        QelTextBuffer digit;
        if (ls->fromCChar(digit, '0') < 0) m = noMemory();
        if (!m) m = ls->toSortable(digit, start_, 255, -1);
        if (!m && ls->fromCChar(digit, '9') < 0) m = noMemory();
        if (!m) m = ls->toSortable(digit, end_, 255, -1);
    } else if (!m) {
        m = pattern_.view()->toSortable(start_, 0, prefix_, 255, -1);
    }
    if (status) *status = m;
}

void QelPatternTermSource::startKey(QelBuffer& key) const { key = start_; }

// Returns 1 for a matching term. *cont tells the scan whether to go on; 0 ends it, while a term
// that merely fails to match leaves it at 1.
int32_t QelPatternTermSource::accept(const QelBuffer& key, int32_t* score, int32_t field,
                                     int32_t* cont) {
    if (field != 0 && fields_ && !fields_->test(field)) {
        if (cont) *cont = 0;
        return 0;
    }
    const QelLanguageSystem* ls = pattern_.languageSystem();
    if (!ls) {
        if (cont) *cont = 0;
        return 0;
    }
    QelTextBuffer term;
    // One unreadable key costs a warning and is skipped; the scan goes on.
    if (VekMsg* m = ls->fromSortable(key, term)) {
        VekReportWarning(m);
        if (cont) *cont = 1;
        return 0;
    }
    if (cont) {
        if (numeric_ || prefix_ > 0) {
            VekMsg* m = nullptr;
            QelCharView tv(m, ls, &term);
            QelBuffer head(1024);
            if (!m) m = tv.toSortable(head, 0, numeric_ ? 1 : prefix_, 255, -1);
            if (m) {
                VekReportWarning(m);
                *cont = 1;
                return 0;
            }
            // For a numeric prefix the scan ends at a first character sorting above "9". Otherwise
            // it ends at the first term that no longer begins with the prefix: after start key
            // "ab", "abc" passes and "ac" stops it.
            bool past = numeric_ ? (term.length() == 0 || ls->compare(head, end_, 1) > 0)
                                 : ls->compare(head, start_, 1) != 0 ||
                                       tv.length() < prefix_;
            if (past) {
                *cont = 0;
                return 0;
            }
        }
        *cont = 1;
    }
    VekMsg* m = nullptr;
    int32_t hit = pattern_.match(term, &m);
    if (m) {
        // Other match failures are only warned about and leave *cont at 1.
        if (m->errorCode() == kQelPatternTooComplex) {
            // The next term may need as much work: the scan ends here.
            failure_ = m;
            if (cont) *cont = 0;
        } else {
            VekReportWarning(m);
        }
        return 0;
    }
    // Every match scores the same 1, however its gaps were filled.
    if (hit && score) *score = 1;
    return hit;
}
