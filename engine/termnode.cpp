// The query term node and the empty-term node.
#include "engine/termnode.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "engine/planstate.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"
#include "engine/termsource.h"

QelEmptyTermNode::QelEmptyTermNode(QelSearchContext* context, const VekString& text)
    : QelQueryNode(context), text_(text) {
    // Without a context weight_ keeps its initial 1.
    if (!context) return;
    int32_t table[kQelWeightTableSize] = {};
    int32_t k = context->weightProcedure()(1, table, &context->rankingParameters());
    // k indexes the table, so a result outside 0 to kQelMaxWeightIndex is moved to the nearer end
    // first.
    if (k < 0) k = 0;
    if (k > kQelMaxWeightIndex) k = kQelMaxWeightIndex;
    weight_ = table[k];
}

QelTermNode::QelTermNode(QelSearchContext* context, QelPostingsNode* postings,
                         const QelTextBuffer& term, int32_t registerTerm, int32_t allDocuments,
                         int32_t keepWhenEmpty)
    : QelQueryNode(context), postings_(postings), term_(16), register_(registerTerm),
      allDocuments_(allDocuments), keepWhenEmpty_(keepWhenEmpty) {
    term_.maxsize(2147483647);
    if (term.length() > 0) vkIgnore(term_.put(term.data(), term.length()));  // owned: grows
    if (context_ && context_->traceFlag() && postings_) postings_->setTermText(term_);
}

// Gives back the postings reference taken over at construction and the field set reference added
// by attach(). postings_ is null here once prepare() has handed the leaf on.
QelTermNode::~QelTermNode() {
    if (postings_) postings_->dropRef();
    if (fields_) fields_->release();
    std::free(output_);
}

void QelTermNode::release() {
    if (postings_) postings_->release();
}

void QelTermNode::attach(QelFieldSet* fields) {
    if (!fields_ && fields) {
        fields->addRef();
        fields_ = fields;
    }
    // Runs on every call and passes the kept set, so a second, different set never reaches the
    // postings.
    if (postings_) postings_->attach(fields_);
}

VekString QelTermNode::displayText() const {
    return VekString(std::string(reinterpret_cast<const char*>(term_.data()),
                                 static_cast<size_t>(term_.length())));
}

void QelTermNode::describe(VekString& text) const {
    text += displayText();
    if (postings_) {
        text += "[";
        text += decimal(static_cast<long>(postings_->hitCount()));
        text += "]";
    }
}

VekMsg* QelTermNode::registerTerm() {
    QelTermSourceGroup* group = context_ ? context_->termSourceGroup() : nullptr;
    // A missing context or source group is reported with the same code as exhausted memory.
    if (!group) return VekError(kQelNoMemory, nullptr);
    return group->addWord(term_, fields_);
}

// Deletes this node on every path, success or failure, so the caller may use only the returned
// pointer. The source is released here unless a stream was created to take it. A stream whose
// constructor sets m is still returned, together with the error in *status.
QelQueryNode* QelTermNode::expand(QelPlanState* plan, VekMsg** status) {
    auto* source = new (std::nothrow)
        QelWordListTermSource(context_ ? context_->languageSystem() : nullptr, fields_);
    VekMsg* m = source ? source->addWord(term_) : VekError(kQelNoMemory, nullptr);
    QelQueryNode* stream = nullptr;
    if (!m) {
        stream = new (std::nothrow) QelBufferedStream(context_, source, plan, &m);
        if (!stream) {
            source->release();
            m = VekError(kQelNoMemory, nullptr);
        }
    } else if (source) {
        source->release();
    }
    if (m && status) *status = m;
    delete this;
    return stream;
}

// The caller must replace its pointer with the result: this node, its bare leaf, an empty-term
// node or null. A failed registration is put in *status but does not change which node is
// returned.
QelQueryNode* QelTermNode::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    documents_ = 0;
    if (postings_) {
        (void)postings_->prepare(&documents_, mode, status);
        if (documentCount) *documentCount += documents_;
        if (mode == kQelPrepareUnscored) {
            if (register_) {
                // Cleared before the attempt, so a term is registered at most once even if that
                // attempt fails.
                register_ = 0;
                if (VekMsg* m = registerTerm()) {
                    if (status) *status = m;
                }
            }
            QelPostingsNode* leaf = postings_;
            // The reference moves to the caller; left set, the destructor would drop it.
            postings_ = nullptr;
            delete this;
            return leaf;
        }
        if (fixedScore_ == 0 && context_) {
            k_ = context_->weightProcedure()(documents_, weights_, &context_->rankingParameters());
            // k_ is used as an index into weights_ by maxScore() and nextHits(), hence the clamp.
            if (k_ < 0) k_ = 0;
            if (k_ > kQelMaxWeightIndex) k_ = kQelMaxWeightIndex;
        }
        mode_ = mode;
        if (register_) {
            register_ = 0;
            if (VekMsg* m = registerTerm()) {
                if (status) *status = m;
            }
        }
        return this;
    }
    if (keepWhenEmpty_) return this;
    QelQueryNode* empty = nullptr;
    if (!(status && *status) && mode == kQelPrepareScored) {
        empty = new (std::nothrow) QelEmptyTermNode(context_, displayText());
        if (!empty && status) *status = VekError(kQelNoMemory, nullptr);
    }
    delete this;
    return empty;
}

// Returns the node's own buffer, which the next call overwrites. *count is the wanted block size
// on entry and the number of hits on return, 0 on failure. The buffer is sized on the first call,
// and later calls fill up to that capacity whatever they ask for.
const QelHit* QelTermNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    int32_t want = count ? *count : 0;
    if (count) *count = 0;
    if (firstCall_) {
        if (!postings_) return nullptr;
        firstCall_ = 0;
        if (want <= 0) want = context_ ? context_->defaultBlockSize() : 10;
        // At most one output hit per stored hit: a short list needs no more
        // room than its hit count.
        const int32_t room = want < postings_->hitCount() || postings_->hitCount() < 1
                                 ? want
                                 : postings_->hitCount();
        output_ = static_cast<QelHit*>(std::malloc(sizeof(QelHit) * static_cast<size_t>(room)));
        if (!output_) {
            *st = VekError(kQelNoMemory, nullptr);
            return nullptr;
        }
        outputCapacity_ = room;
        int32_t factor = systemNumber(85, "term");
        cursor_.reset(postings_);
        // Multiplied in 64 bits and then capped, since want times factor can exceed 32 bits.
        int64_t block = static_cast<int64_t>(want) * (factor < 1 ? 1 : factor);
        cursor_.requested = block > INT32_MAX ? INT32_MAX : static_cast<int32_t>(block);
        (void)cursor_.seek(st, target);
    } else if (target && cursor_.hit() && hitPrecedes(*cursor_.hit(), *target)) {
        (void)cursor_.seek(st, target);
    }
    if (*st) return nullptr;
    // Counting stops where more occurrences cannot change the result: at once for a fixed score,
    // at k_ when only the weight matters. A level needs the full count.
    const int32_t limit = fixedScore_ != 0 ? 1 : level_ != 0 ? INT32_MAX : (k_ > 0 ? k_ : 1);
    int32_t out = 0;
    while (out < outputCapacity_) {
        const QelHit* h = cursor_.hit();
        if (!h) break;
        QelHit o = *h;
        if (mode_ == kQelPrepareScored) {
            int32_t c = 1;
            const int32_t doc = o.document;
            h = cursor_.next(st);
            while (h && h->document == doc && !*st) {
                // With k_ = 3 and seven hits in a document, the fourth hit ends the count at 3 and
                // the seek passes over the rest.
                if (c >= limit) {
                    skip_ = QelHit();
                    skip_.document = doc - 1;
                    h = cursor_.seek(st, &skip_);
                    break;
                }
                ++c;
                h = cursor_.next(st);
            }
            if (*st) return nullptr;
            if (level_ == 0) {
                o.count = 0;
            } else if (level_ <= c) {
                // Carries the occurrence count in negative form: 3 occurrences give -4.
                o.count = -1 - c;
            } else {
                continue;  // fewer occurrences than the level: dropped
            }
            // Counts beyond k_ share the last weight: with k_ = 3, two occurrences read
            // weights_[2] and five read weights_[3].
            o.score = fixedScore_ != 0 ? fixedScore_ : weights_[c < k_ ? c : k_];
        } else {
            o.score = 1;
            (void)cursor_.next(st);
            if (*st) return nullptr;
        }
        output_[out++] = o;
    }
    if (*st) return nullptr;
    if (count) *count = out;
    return out ? output_ : nullptr;
}

void QelTermNode::restrictFields(QelFieldSet& set) const {
    if (!fields_ || fields_ == &set) return;
    // A set with fewer bits is widened before the two are combined; if that fails it is left
    // unchanged.
    if (set.bitCount() < fields_->bitCount() && !set.widen(fields_->bitCount())) return;
    set.intersect(*fields_);
}

void QelTermNode::collectFields(QelFieldSet& set) const {
    if (!fields_ || fields_ == &set) return;
    if (set.bitCount() < fields_->bitCount() && !set.widen(fields_->bitCount())) return;
    set.unite(*fields_);
}
