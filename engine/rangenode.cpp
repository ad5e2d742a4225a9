// Numeric range search: the range node and the numeric range term source.
#include "engine/rangenode.h"

#include <new>

#include "engine/postings.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"

namespace {

// Answers numeric ranges in two ways: by filtering a postings list on the value held in each hit's
// position, and by judging dictionary keys against two bounds. prepare chooses between them:
// unscored, the range node is replaced by its alternative; scored, it keeps the filter and offers
// the alternative's term source to the context's group. In the term source, startKey sets where a
// walk begins, then accept takes or refuses each key and tells whether to go on.
[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

// Dictionary keys are at most 255 bytes.
constexpr long kKeyLimit = 255;

VekString textOf(const QelBuffer& b) {
    VekString s;
    s.assign(reinterpret_cast<const char*>(b.data()), b.dataSize());
    return s;
}

const QelTermKeys& keysOr(const QelTermKeys* keys) {
    // One shared default object stands in for a missing language system; being static, the
    // returned reference stays valid.
    static const QelTermKeys bytewise;
    return keys ? *keys : bytewise;
}

// The key of a text as the language system makes it.
[[nodiscard]] VekMsg* keyOfText(const QelTermKeys* keys, const char* text, long n, QelBuffer& key) {
    QelTextBuffer t(reinterpret_cast<const unsigned char*>(text), n, n > 0 ? n : 1);
    return keysOr(keys).toSortable(t, key, kKeyLimit, 0);
}

}  // namespace

VekMsg* makeNumericKey(const QelTextBuffer& number, QelBuffer& key, const QelTermKeys* languageSystem) {
    const long n = number.length();
    // Zero fill makes key order follow numeric order: "9" would sort after "10", but "0000000009"
    // sorts before "0000000010". A number longer than ten characters is kept whole, without fill.
    const long width = n < kQelNumericKeyDigits ? kQelNumericKeyDigits : n;
    QelTextBuffer filled(width, width);
    if (!filled.data()) return noMemory();
    for (long i = 0; i < width - n; ++i)
        if (VekMsg* m = filled.put('0')) return m;
    if (n > 0)
        if (VekMsg* m = filled.put(number.data(), n)) return m;
    return keysOr(languageSystem).toSortable(filled, key, kKeyLimit, 0);
}

// ---- the range node ----

QelRangeNode::QelRangeNode(QelSearchContext* context, int32_t low, int32_t high,
                           QelQueryNode* numericPostings, QelQueryNode* alternative)
    : QelQueryNode(context), low_(low), high_(high), postings_(numericPostings),
      alternative_(alternative) {
    output_.score = 1;
    output_.field = -1;
    output_.position = -1;
    output_.count = -1;
    fixedScore_ = 1;
    weighted_ = 0;
}

QelRangeNode::~QelRangeNode() {
    delete postings_;
    delete alternative_;
}

void QelRangeNode::describe(VekString& text) const {
    text += decimal(static_cast<long>(low_));
    text += "--";
    text += decimal(static_cast<long>(high_));
}

QelQueryNode* QelRangeNode::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    if (mode == kQelPrepareUnscored) {
        // Only which documents match: the dictionary terms answer that.
        QelQueryNode* alt = alternative_;
        // Cleared first, since the destructor would otherwise delete the node about to be
        // returned. After the delete only locals and parameters may be used.
        alternative_ = nullptr;
        delete this;
        return alt ? alt->prepare(documentCount, mode, status) : nullptr;
    }
    if (alternative_) {
        // Asks for the first term source under the alternative; nthTermSource counts this number
        // down.
        int32_t n = 1;
        if (QelTermSource* source = alternative_->nthTermSource(&n)) {
            QelTermSourceGroup* group = context_ ? context_->termSourceGroup() : nullptr;
            if (!group || !group->add(source)) {
                // An earlier failure in *status is kept.
                if (status && !*status) *status = noMemory();
            }
        }
        delete alternative_;
        alternative_ = nullptr;
    }
    output_.count = 0;
    return this;
}

const QelHit* QelRangeNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    // Each call delivers at most one document, whatever number the caller asked for.
    if (count) *count = 1;
    auto none = [&]() -> const QelHit* {
        if (count) *count = 0;
        return nullptr;
    };
    if (!postings_) return none();
    // Positioning waits for the first call after construction or rewind, when the cursor is reset
    // and sought to the target.
    if (restart_) {
        restart_ = 0;
        cursor_.reset(postings_);
        int32_t n = systemNumber(85, "range");
        // A missing or non-positive setting still requests one hit at a time.
        cursor_.requested = n < 1 ? 1 : n;
        hit_ = cursor_.seek(st, target);
    } else if (target && hit_ && hitPrecedes(*hit_, *target)) {
        // Seeks only when the held hit lies before the target; a hit already at or past it is
        // still unanswered and must not be skipped.
        hit_ = cursor_.seek(st, target);
    }
    while (!*st && hit_ && (hit_->position < low_ || hit_->position > high_)) hit_ = cursor_.next(st);
    if (*st || !hit_) return none();
    // Saved before the cursor moves on. For 10--20 and a document with values 8, 12 and 15, 8 is
    // skipped, 12 answers, 15 is passed, and hit_ rests on the next document for the following
    // call.
    output_.document = hit_->document;
    // The document is answered: its other values are passed.
    while (!*st && hit_ && hit_->document == output_.document) hit_ = cursor_.next(st);
    // A failure while reading ahead also withholds the document just found.
    if (*st) return none();
    return &output_;
}

// ---- the term source ----

QelNumericRangeTermSource::QelNumericRangeTermSource(const QelBuffer& low, const QelBuffer& high,
                                                     int32_t lowInclusive, int32_t highInclusive,
                                                     QelTermKeys* languageSystem)
    : QelTermSource(languageSystem), lowText_(low), highText_(high), low_(low), high_(high),
      lowInclusive_(lowInclusive), highInclusive_(highInclusive), end_(1024),
      hasLow_(low.dataSize() > 0 ? 1 : 0), hasHigh_(high.dataSize() > 0 ? 1 : 0) {
    const QelTermKeys& keys = keysOr(languageSystem);
    auto toKey = [&](const QelBuffer& text, QelBuffer& key) {
        long value = 0;
        if (!keys.isNumber(value, text.data(), static_cast<long>(text.dataSize()))) {
            // One bound that is not a number switches the whole source to plain keys.
            valid_ = 0;
            return;
        }
        QelTextBuffer t(text.data(), static_cast<long>(text.dataSize()),
                        static_cast<long>(text.dataSize()) + 1);
        if (makeNumericKey(t, key, languageSystem)) valid_ = 0;
    };
    if (hasLow_) toKey(lowText_, low_);
    if (hasHigh_) toKey(highText_, high_);
    if (!valid_) {
        // Plain keys: the bounds as given.
        low_ = lowText_;
        high_ = highText_;
    }
    if (hasHigh_)
        end_ = high_;
    else if (keyOfText(languageSystem, "9", 1, end_))
        end_.clear();
}

bool QelNumericRangeTermSource::readsAsNumber(const QelBuffer& key) const {
    if (isNumericKey(key.data(), key.dataSize())) return false;  // a numeric postings list
    const QelTermKeys& keys = keysOr(keys_);
    QelTextBuffer text(64);
    // A key that cannot be turned back into text counts as not a number.
    if (keys.fromSortable(key, text)) return false;
    long value = 0;
    return keys.isNumber(value, text.data(), text.length()) != 0;
}

void QelNumericRangeTermSource::startKey(QelBuffer& key) const {
    if (!valid_) {
        key = low_;
        return;
    }
    if (!hasLow_) {
        // With a numeric low bound key is left as passed in. Without one, success sets hasLow_, so
        // a later call leaves key alone too.
        if (!keyOfText(keys_, "0", 1, key)) hasLow_ = 1;
    }
}

int32_t QelNumericRangeTermSource::accept(const QelBuffer& key, int32_t* score, int32_t field,
                                          int32_t* cont) {
    int32_t goOn = 1;
    int32_t taken = 0;
    // Field 0 is not checked against the restriction; a field outside it ends the walk with
    // nothing taken.
    if (field != 0 && fields_ && !fields_->test(field)) {
        goOn = 0;
    } else {
        if (score) *score = 1;
        if (valid_ && !readsAsNumber(key)) {
            // Not a number: the walk goes on while numbers may still follow.
            goOn = end_.dataSize() > 0 && compare(key, end_) <= 0 ? 1 : 0;
        } else {
            // A missing bound compares as if the key lay strictly inside it.
            const int32_t lo = low_.dataSize() > 0 ? compare(key, low_) : 1;
            const int32_t hi = high_.dataSize() > 0 ? compare(key, high_) : -1;
            // Stopping above the range relies on ascending keys. For 10 exclusive to 20 inclusive,
            // 10 is passed over, 15 and 20 are taken, and 21 ends the walk.
            if (lo < 0 || (lo == 0 && !lowInclusive_)) {
                goOn = 1;  // below the range
            } else if (hi > 0 || (hi == 0 && !highInclusive_)) {
                goOn = 0;  // at or above its end
            } else {
                taken = 1;
                goOn = 1;
            }
        }
    }
    if (cont) *cont = goOn;
    return taken;
}

void QelNumericRangeTermSource::describe(VekString& text) const {
    // The text is tested as well because startKey may set hasLow_ without a low bound. An
    // exclusive 5 and inclusive 9 print as "5<--9".
    if (hasLow_ && lowText_.dataSize() > 0) {
        text += textOf(lowText_);
        if (!lowInclusive_) text += "<";
    }
    text += "--";
    if (hasHigh_) {
        if (!highInclusive_) text += "<";
        text += textOf(highText_);
    }
}
