// Exclusion operators and the all-documents term.
#include "engine/exclusion.h"

#include <climits>
#include <new>

#include "engine/andnode.h"
#include "engine/invertedfile.h"
#include "engine/planstate.h"
#include "engine/searchcontext.h"
#include "engine/termsource.h"

namespace {

// Compares instead of subtracting, so extreme values cannot overflow. Callers swap the arguments
// for documents, because documents run from high to low while the other keys run upward.
int32_t threeWay(int32_t a, int32_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// b's document against a's: positive when b's is larger (b comes first).
int32_t compareForNot(const QelHit& a, const QelHit& b) { return threeWay(b.document, a.document); }

// Documents descend, then field and count ascend. With left (7, 2, 3) and right (9, 1, 1),
// threeWay(9, 7) gives 1: the right stream is behind and has to move on.
int32_t compareForNotSame(const QelHit& a, const QelHit& b) {
    if (int32_t c = threeWay(b.document, a.document)) return c;
    if (int32_t c = threeWay(a.field, b.field)) return c;
    return threeWay(a.count, b.count);
}

// Hits of an expanded tree: by their detail records.
int32_t compareDetails(const QelHit& a, const QelHit& b) {
    // The detail record is read as an array of integers: element 0 decides, then element 2. When
    // either hit has no record the result is 0, which the merge loops take as excluded.
    const auto* x = reinterpret_cast<const int32_t*>(a.extra);
    const auto* y = reinterpret_cast<const int32_t*>(b.extra);
    if (!x || !y) return 0;
    if (int32_t c = threeWay(x[0], y[0])) return c;
    return threeWay(x[2], y[2]);
}

// In an expanded tree one shared document is still enough to exclude, but between different
// documents the order comes from the detail records, not the document numbers.
int32_t compareExpandedForNot(const QelHit& a, const QelHit& b) {
    return a.document == b.document ? 0 : compareDetails(a, b);
}

// Exclusion needs the same document, field and count; otherwise the detail records give the order,
// as the expanded streams are merged by them.
int32_t compareExpandedForNotSame(const QelHit& a, const QelHit& b) {
    if (a.document == b.document && a.field == b.field && a.count == b.count) return 0;
    return compareDetails(a, b);
}

// The first hit of the document (or of any lower one).
QelHit documentTarget(int32_t document) {
    // The -1 values sort before any field or count from 0 up, so a seek to this target lands ahead
    // of the document's own hits.
    QelHit t;
    t.document = document;
    t.field = -1;
    t.position = -1;
    t.count = -1;
    return t;
}

// The setting is raised to at least 1, so a cursor is not told to request an empty block and the
// product in QelNotSameStream::nextHits stays positive.
int32_t blockEntry(const char* key) {
    int32_t n = systemNumber(85, key);
    return n < 1 ? 1 : n;
}

// Documents 1 to n.
class DenseLocations : public QelDocumentLocations {
public:
    // A negative count becomes 0, which makes highest and lowest both 0, the interface's sign for
    // no documents.
    explicit DenseLocations(int32_t n) : n_(n > 0 ? n : 0) {}
    int32_t highestDocument() const override { return n_; }
    int32_t lowestDocument() const override { return n_ ? 1 : 0; }
    int32_t previousDocument(int32_t d) const override { return d > 1 ? d - 1 : 0; }

private:
    int32_t n_;
};

// Takes every word: the per-document form of "*".
class EveryWordSource : public QelTermSource {
public:
    explicit EveryWordSource(QelTermKeys* keys) : QelTermSource(keys) {}
    // Either output pointer may be null. Score and continuation are both fixed at 1, so no word is
    // weighed above another.
    int32_t accept(const QelBuffer&, int32_t* score, int32_t, int32_t* cont) override {
        if (score) *score = 1;
        if (cont) *cont = 1;
        return 1;
    }
    void describe(VekString& text) const override { text += "*"; }
    int32_t kind() const override { return kQelSourcePattern; }
};

[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

}  // namespace

// ---- the two-operand base ----

QelBinaryOperatorStream::QelBinaryOperatorStream(QelSearchContext* context)
    : QelQueryNode(context), compare_(compareForNot) {}

// Both operands are owned. A method that passes one on must null its pointer before the node is
// deleted, or the operand dies with it.
QelBinaryOperatorStream::~QelBinaryOperatorStream() {
    delete left_;
    delete right_;
}

void QelBinaryOperatorStream::release() {
    if (left_) left_->release();
    if (right_) right_->release();
}

void QelBinaryOperatorStream::attach(QelFieldSet* fields) {
    if (left_) left_->attach(fields);
    if (right_) right_->attach(fields);
}

// Order matters: the first operand is the one kept, the second the one excluded. Ownership passes
// in each case, even for a surplus operand, so the caller must not delete it afterwards.
VekMsg* QelBinaryOperatorStream::addOperand(QelQueryNode* operand, int32_t) {
    if (!left_)
        left_ = operand;
    else if (!right_)
        right_ = operand;
    else
        delete operand;
    return nullptr;
}

int32_t QelBinaryOperatorStream::streamCount() const {
    return (left_ ? left_->streamCount() : 0) + (right_ ? right_->streamCount() : 0);
}

bool QelBinaryOperatorStream::isNegation() const {
    return left_ && left_->kind() == kQelKindAllDocuments;
}

// Nulling right_ hands x to the caller, who can then delete this node without destroying x.
QelQueryNode* QelBinaryOperatorStream::takeNegatedOperand() {
    QelQueryNode* n = right_;
    right_ = nullptr;
    return n;
}

// restart_ makes the next nextHits call go through startCursors, which also discards the hits
// still held from the earlier pass.
void QelBinaryOperatorStream::rewind() {
    if (left_) left_->rewind();
    if (right_) right_->rewind();
    restart_ = 1;
}

// The right side is asked, with the same n, only when the left side returned nothing.
QelTermSource* QelBinaryOperatorStream::nthTermSource(int32_t* n) {
    QelTermSource* s = left_ ? left_->nthTermSource(n) : nullptr;
    return s ? s : right_ ? right_->nthTermSource(n) : nullptr;
}

QelTermProducer* QelBinaryOperatorStream::nthTermProducer(int32_t* n) {
    QelTermProducer* p = left_ ? left_->nthTermProducer(n) : nullptr;
    return p ? p : right_ ? right_->nthTermProducer(n) : nullptr;
}

void QelBinaryOperatorStream::restrictFields(QelFieldSet& set) const {
    if (left_) left_->restrictFields(set);
    if (right_) right_->restrictFields(set);
}

void QelBinaryOperatorStream::collectFields(QelFieldSet& set) const {
    if (left_) left_->collectFields(set);
    if (right_) right_->collectFields(set);
}

void QelBinaryOperatorStream::describe(VekString& text) const {
    text += "(";
    if (left_) left_->describe(text);
    operatorText(text);
    if (right_) right_->describe(text);
    text += ")";
}

// Detaching left_ first keeps it alive while the destructor deletes the right operand. The node is
// gone afterwards, so callers return the result at once and touch no member. The result is null
// when there was no left operand.
QelQueryNode* QelBinaryOperatorStream::leaveLeft() {
    QelQueryNode* l = left_;
    left_ = nullptr;
    delete this;
    return l;
}

// The replacement is built before the deletion because it needs context_. Operands already held
// are deleted with this node, not carried over.
QelQueryNode* QelBinaryOperatorStream::asPrefixOperator() {
    QelQueryNode* n = new (std::nothrow) QelUnaryNotStream(context_);
    delete this;
    return n;
}

// The result replaces this node, which may have been deleted, so the caller must store the
// returned pointer. Both sides are rewritten first, since the tests below depend on their
// simplified form.
QelQueryNode* QelBinaryOperatorStream::rewrite(VekMsg** status) {
    if (mode_ == kQelPrepareScored && kind() == kQelKindNot && left_) left_->raiseLevel(level_);
    if (left_) left_ = left_->rewrite(status);
    if (right_) right_ = right_->rewrite(status);
    if (left_) {
        // With a real condition on the right, the left becomes "*", so the node turns into a form
        // that isNegation recognises and a parent can fold away.
        if (left_->matchesEverything() && right_ && !right_->matchesEverything() &&
            !right_->matchesNothing()) {
            // No condition on the left: every document.
            QelQueryNode* all = new (std::nothrow) QelTermStream(context_, status);
            if (!all) {
                // Deleting the node here also frees both operands, so the failed rewrite leaves
                // nothing for the caller to delete.
                if (status) *status = noMemory();
                delete this;
                return nullptr;
            }
            delete left_;
            left_ = all;
        }
        // Two non-trivial operands keep the exclusion as it is, unless the right side is itself a
        // negation. If either is trivial, control falls to the end and the left operand stands
        // alone.
        if (right_ && !left_->isTrivial() && !right_->isTrivial()) {
            if (!right_->isNegation()) return this;
            // x must be taken before right_ is deleted, because the negation node owns it until
            // then.
            QelQueryNode* x = right_->takeNegatedOperand();
            if (!x) return this;
            // a not (NOT x) is a and x.
            delete right_;
            right_ = nullptr;
            auto* a = new (std::nothrow) QelAndNode(context_);
            // addOperand takes left_ over even when it fails, so left_ is deleted here only if the
            // "and" node was never made. The pointer is then nulled so that deleting this node
            // does not free it again.
            VekMsg* m = a ? a->addOperand(left_, 1) : noMemory();
            if (!a) delete left_;
            left_ = nullptr;
            if (!m) m = a->addOperand(x, 1);
            else delete x;
            delete this;
            if (m) {
                if (status) *status = m;
                delete a;
                return nullptr;
            }
            // The new "and" has not been rewritten yet, and may simplify further with x now a
            // direct operand.
            return a->rewrite(status);
        }
    }
    // QelNotSameStream::prepare prepared the left operand unscored because the node did the
    // scoring. Now that the operand is to stand alone, it must be prepared again for scoring.
    if (left_ && kind() == kQelKindNotSame && mode_ == kQelPrepareScored) {
        int32_t n = 0;
        VekMsg* m = nullptr;
        left_ = left_->prepare(&n, kQelPrepareScored, &m);
    }
    return leaveLeft();
}

// The comparison has to change together with the operands, because expanded hits are ordered by
// detail records. QelNotStream::nextHits also tests compare_ to decide whether it may seek by
// document number.
QelQueryNode* QelBinaryOperatorStream::expand(QelPlanState* plan, VekMsg** status) {
    compare_ = kind() == kQelKindNotSame ? compareExpandedForNotSame : compareExpandedForNot;
    if (left_) left_ = left_->expand(plan, status);
    if (right_) right_ = right_->expand(plan, status);
    if (!left_ || !right_) return leaveLeft();
    return this;
}

// Both hits become null, which the merge loops read as an exhausted stream, so a seek on each side
// must follow before the hits are compared.
void QelBinaryOperatorStream::startCursors(int32_t leftBlock, int32_t rightBlock) {
    restart_ = 0;
    leftCursor_.reset(left_);
    leftCursor_.requested = leftBlock;
    rightCursor_.reset(right_);
    rightCursor_.requested = rightBlock;
    leftHit_ = rightHit_ = nullptr;
}

// ---- not ----

QelNotStream::QelNotStream(QelSearchContext* context) : QelBinaryOperatorStream(context) {}

// Although const, this changes the left operand: its own maximum is set as its score limit.
int32_t QelNotStream::maxScore() const {
    if (!left_) return 0;
    int32_t s = left_->maxScore();
    left_->setMaxScoreLimit(s);
    return s;
}

// The level goes to the left operand before that operand is prepared, as its hits carry the score.
// If either side vanishes in preparation, the left alone is the result, or null if it is the left
// that vanished.
QelQueryNode* QelNotStream::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    mode_ = mode;
    if (mode == kQelPrepareScored && left_) left_->raiseLevel(level_);
    if (left_) left_ = left_->prepare(documentCount, mode, status);
    if (right_) right_ = right_->prepare(documentCount, mode, status);
    if (left_ && right_) return this;
    return leaveLeft();
}

// Merges two streams that run from high documents to low. The returned hit is the member output_,
// which the next call overwrites. *status is not cleared on entry, so an error already there ends
// the call without a hit.
const QelHit* QelNotStream::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    if (count) *count = 1;
    if (!left_ || !right_) {
        if (count) *count = 0;
        return nullptr;
    }
    if (restart_) {
        // Left hits are requested singly, while the right side, which is only compared, is read in
        // blocks of the "min" setting.
        startCursors(1, blockEntry("min"));
        seekLeft(st, target);
        if (!*st) seekRight(st, nullptr);
    } else if (target && leftHit_ && hitPrecedes(*leftHit_, *target)) {
        // A target moves the stream only forward: one that is not beyond the current left hit is
        // ignored.
        seekLeft(st, target);
    }
    // Once the right stream has run out, rightHit_ is null and the remaining left hits pass
    // without a comparison.
    while (!*st && leftHit_) {
        if (rightHit_) {
            int32_t c = compare_(*leftHit_, *rightHit_);
            if (c == 0) {
                // Every left hit of the document is excluded.
                if (compare_ == compareForNot && leftHit_->document > INT32_MIN) {
                    // Seeking to the next lower number skips the rest of the document at once: if
                    // document 12 is excluded, the target is document 11 with field -1. The
                    // INT32_MIN test above keeps the subtraction from overflowing.
                    QelHit past = documentTarget(leftHit_->document - 1);
                    seekLeft(st, &past);
                } else {
                    // In an expanded tree document numbers do not give the order, so the stream
                    // has to go hit by hit.
                    advanceLeft(st);
                }
                continue;
            }
            if (c > 0) {
                // The right stream is behind: on to the left hit's document.
                if (compare_ == compareForNot) {
                    // With left at 7 and right at 20, the right stream jumps straight to 7 or the
                    // first document below it.
                    QelHit at = documentTarget(leftHit_->document);
                    seekRight(st, &at);
                } else {
                    advanceRight(st);
                }
                continue;
            }
        }
        // The hit is copied before the cursor advances, since leftHit_ is about to point to
        // another one.
        output_ = *leftHit_;
        const int32_t d = output_.document;
        advanceLeft(st);
        // Scored evaluation gives one hit per document: the document's other left hits are passed
        // over, and field and position no longer name a place. At level 0 the count becomes -1;
        // otherwise the first hit's count stays.
        if (mode_ == kQelPrepareScored) {
            while (!*st && leftHit_ && leftHit_->document == d) advanceLeft(st);
            output_.field = -1;
            output_.position = -1;
            if (level_ == 0) output_.count = -1;
        }
        // An error met while looking ahead drops the finished hit, so the caller gets null
        // together with the status.
        if (*st) break;
        return &output_;
    }
    if (count) *count = 0;
    return nullptr;
}

// ---- notsame ----

QelNotSameStream::QelNotSameStream(QelSearchContext* context) : QelBinaryOperatorStream(context) {
    // Replaces the document-only comparison that the base constructor has just set.
    compare_ = compareForNotSame;
}

// The right side is prepared unscored and its document count discarded, as it can only remove
// hits. If it vanishes, the left operand is prepared in the caller's mode and replaces this node.
QelQueryNode* QelNotSameStream::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    mode_ = mode;
    int32_t ignored = 0;
    if (right_) right_ = right_->prepare(&ignored, kQelPrepareUnscored, status);
    if (!right_) {
        if (left_) {
            left_->raiseLevel(level_);
            left_ = left_->prepare(documentCount, mode, status);
        }
        return leaveLeft();
    }
    int32_t n = 0;
    // The left is unscored even in scored mode, because nextHits needs its separate hits to test
    // field and count, and to count the ones that survive.
    if (left_) left_ = left_->prepare(&n, kQelPrepareUnscored, status);
    if (!left_) {
        delete this;
        return nullptr;
    }
    if (context_) {
        // The procedure fills weights_ for a term of n documents and returns the highest index to
        // use, held between 1 and kQelMaxWeightIndex so that later look-ups stay inside the table.
        int32_t k = context_->weightProcedure()(n, weights_, &context_->rankingParameters());
        weightCount_ = k < 1 ? 1 : k > kQelMaxWeightIndex ? kQelMaxWeightIndex : k;
    }
    if (documentCount) *documentCount += n;
    return this;
}

// Needs a current left hit. An exhausted right stream gives -1, so whatever is left is kept.
int32_t QelNotSameStream::compareCurrent() const {
    if (!rightHit_) return -1;
    return compare_(*leftHit_, *rightHit_);
}

const QelHit* QelNotSameStream::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    *st = nullptr;
    // The wanted number is read before *count is cleared. It only sizes the blocks read from the
    // operands; at most one hit is returned.
    const int32_t want = count && *count > 0 ? *count : 1;
    if (count) *count = 0;
    if (restart_) {
        if (!left_ || !right_) return nullptr;
        const int32_t term = blockEntry("term");
        // The product is formed in 64 bits and capped: 100000 wanted hits times 30000 would be
        // 3000000000, above the largest 32-bit value 2147483647.
        const int64_t lb = static_cast<int64_t>(want) * term;
        startCursors(lb > INT32_MAX ? INT32_MAX : static_cast<int32_t>(lb), term);
        seekLeft(st, target);
        if (*st || !leftHit_) return nullptr;
        seekRight(st, nullptr);
    } else if (target && leftHit_ && hitPrecedes(*leftHit_, *target)) {
        seekLeft(st, target);
    }
    while (!*st && leftHit_) {
        int32_t c = compareCurrent();
        if (c > 0) {
            // Single steps rather than a seek by document, since the right hit may lie in the same
            // document at a lower field or count.
            advanceRight(st);
            continue;
        }
        if (c == 0) {
            // Only this hit is excluded. A right hit (5, 2, 3) removes the left hit (5, 2, 3), but
            // (5, 2, 4) can still be returned for document 5.
            advanceLeft(st);
            continue;
        }
        output_ = *leftHit_;
        advanceLeft(st);
        if (*st) break;
        if (mode_ != kQelPrepareScored) {
            if (count) *count = 1;
            return &output_;
        }
        // Scored: one hit for the document, counting its kept hits.
        int32_t n = 1;
        // n starts at 1 for the hit already copied to output_. For each further left hit of the
        // document the right stream is brought level first; the hit is then counted only if it
        // comes before the right one.
        const int32_t d = output_.document;
        while (!*st && leftHit_ && leftHit_->document == d) {
            while (!*st && compareCurrent() > 0) advanceRight(st);
            if (*st) break;
            if (compareCurrent() < 0) ++n;
            advanceLeft(st);
        }
        if (*st) break;
        // level_ is the least number of kept hits a document needs; 0 asks for none. With n = 3,
        // level 2 gives count -4, while level 4 drops the document and the outer loop goes on to
        // the next.
        if (level_ == 0)
            output_.count = -1;
        else if (level_ <= n)
            output_.count = -1 - n;
        else
            continue;
        // More hits than the table covers share its last weight: with weightCount_ 8, twelve hits
        // score weights_[8], which is also what maxScore reports.
        output_.score = weights_[n < weightCount_ ? n : weightCount_];
        output_.field = -1;
        output_.position = -1;
        if (count) *count = 1;
        return &output_;
    }
    return nullptr;
}

// ---- unary not ----

VekMsg* QelUnaryNotStream::addOperand(QelQueryNode* operand, int32_t) {
    // Setting the same operand again must not delete it, hence the comparison. Null simply clears
    // the operand.
    if (operand != operand_) delete operand_;
    operand_ = operand;
    return nullptr;
}

void QelUnaryNotStream::describe(VekString& text) const {
    text += "(NOT ";
    if (operand_) operand_->describe(text);
    text += ")";
}

QelQueryNode* QelUnaryNotStream::rewrite(VekMsg** status) {
    if (operand_) operand_ = operand_->rewrite(status);
    if (operand_ && operand_->isNegation()) {
        // Taking y out first lets the deletion below remove both negation nodes without freeing y.
        // If there is nothing to take, the later tests decide.
        if (QelQueryNode* y = operand_->takeNegatedOperand()) {
            // A negation of a negation.
            delete this;
            return y->rewrite(status);
        }
    }
    // Negating all documents leaves none, expressed as a null node without an error.
    if (operand_ && (operand_->matchesEverything() || operand_->kind() == kQelKindAllDocuments)) {
        delete this;
        return nullptr;
    }
    // Nothing to exclude means every document, so the node becomes a plain "*". context_ is read
    // before the node is deleted.
    if (!operand_ || operand_->matchesNothing()) {
        QelQueryNode* all = new (std::nothrow) QelTermStream(context_, status);
        if (!all && status) *status = noMemory();
        delete this;
        return all;
    }
    return this;
}

// On success operand_ belongs to the new node. If one of the allocations fails it stays here, and
// the destructor frees it.
QelNotStream* QelUnaryNotStream::allButOperand(VekMsg** status) {
    auto* n = new (std::nothrow) QelNotStream(context_);
    QelQueryNode* all = n ? new (std::nothrow) QelTermStream(context_, status) : nullptr;
    if (!n || !all) {
        delete n;
        if (status) *status = noMemory();
        return nullptr;
    }
    // "*" must be added first to become the left side; in the other order the result would be "x
    // not *".
    VekMsg* m = n->addOperand(all, 1);
    if (!m) m = n->addOperand(operand_, 1);
    else delete operand_;
    operand_ = nullptr;
    if (m) {
        if (status) *status = m;
        delete n;
        return nullptr;
    }
    // Level and weighting were set on the negation and would be lost with it, so they are copied
    // to its replacement.
    n->raiseLevel(level_);
    n->setWeighted(weighted());
    return n;
}

// The replacement is complete before this node is deleted, and is then prepared in its place.
// Without an operand the result is null.
QelQueryNode* QelUnaryNotStream::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    QelQueryNode* result = operand_ ? allButOperand(status) : nullptr;
    delete this;
    return result ? result->prepare(documentCount, mode, status) : nullptr;
}

QelQueryNode* QelUnaryNotStream::expand(QelPlanState* plan, VekMsg** status) {
    QelQueryNode* result = operand_ ? allButOperand(status) : nullptr;
    delete this;
    return result ? result->expand(plan, status) : nullptr;
}

// ---- "*" ----

QelTermStream::QelTermStream(QelSearchContext* context, VekMsg** status) : QelQueryNode(context) {
    // These fields are the same for each document: a hit from "*" names no field or position.
    // nextHits fills in the document, and the count when a level is set.
    output_.score = 1;
    output_.field = -1;
    output_.position = -1;
    output_.count = -1;
    VekMsg* m = nullptr;
    universal_ = readUniversal(&m);
    if (m && status && !*status) *status = m;
    // The fallback walk prefers the database's own locations and otherwise numbers documents from
    // 1 to documentCount. Without a context there is neither, and nextHits finds nothing.
    if (!universal_ && context) {
        locations_ = context->database().locations;
        if (!locations_) {
            ownLocations_ = new (std::nothrow) DenseLocations(context->database().documentCount);
            locations_ = ownLocations_;
        }
    }
}

QelPostingsNode* QelTermStream::readUniversal(VekMsg** status) const {
    QelInvertedFile* inv = context_ ? context_->invertedFile() : nullptr;
    if (!inv) return nullptr;
    // Null with a clear status means that there is no such list, which is not an error. The length
    // is asked for straight after the find, as it describes the entry just found.
    const uint8_t* list = inv->findFieldPostings(0, status);
    if (!list || *status) return nullptr;
    return readTermPostings(context_, list, inv->currentDataLength(), nullptr, status);
}

QelTermStream::~QelTermStream() {
    // The postings leaf is reference counted, so it is dropped, not deleted. Locations that came
    // from the context are not owned and stay untouched.
    if (universal_) universal_->dropRef();
    delete ownLocations_;
}

const QelHit* QelTermStream::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    if (count) *count = 1;
    auto none = [&]() -> const QelHit* {
        if (count) *count = 0;
        return nullptr;
    };
    if (universal_) {
        const QelHit* h;
        if (restart_) {
            restart_ = 0;
            if (reload_) {
                reload_ = 0;
                // A list that was already read cannot simply start over, so rewind marks it and
                // the leaf is fetched again here, before the cursor is set on it.
                universal_->dropRef();
                universal_ = readUniversal(st);
                if (!universal_) return none();
            }
            used_ = 1;
            cursor_.reset(universal_);
            cursor_.requested = blockEntry("min");
            if (level_ != 0) output_.count = -32768;
            h = cursor_.seek(st, target);
        } else if (target && cursor_.hit() && hitPrecedes(*cursor_.hit(), *target)) {
            h = cursor_.seek(st, target);
        } else {
            h = cursor_.next(st);
        }
        if (*st || !h) return none();
        // Only the document is taken from the list; score, field and position keep their
        // constructor values.
        output_.document = h->document;
        return &output_;
    }
    if (!locations_) return none();
    // The walk goes downward. With documents 1 to 5 and target document 3, the first call passes 5
    // and 4 and returns 3; the next, without a target, returns 2.
    int32_t d;
    if (restart_) {
        restart_ = 0;
        d = locations_->highestDocument();
    } else {
        // 0 marks a finished walk, so further calls keep returning nothing until rewind. Having
        // returned the lowest document ends it too.
        if (lastDocument_ == 0 || lastDocument_ == locations_->lowestDocument()) return none();
        d = locations_->previousDocument(lastDocument_);
    }
    while (d > 0 && target && d > target->document) d = locations_->previousDocument(d);
    lastDocument_ = d;
    if (d <= 0) {
        lastDocument_ = 0;
        return none();
    }
    if (level_ != 0) output_.count = -32768;
    output_.document = d;
    return &output_;
}

QelQueryNode* QelTermStream::expand(QelPlanState* plan, VekMsg** status) {
    auto* source = new (std::nothrow) EveryWordSource(context_ ? context_->languageSystem() : nullptr);
    QelQueryNode* stream = nullptr;
    VekMsg* m = nullptr;
    if (source) {
        // The stream takes the source over; if it could not be allocated, the source is released
        // here instead.
        stream = new (std::nothrow) QelBufferedStream(context_, source, plan, &m);
        if (!stream) {
            source->release();
            m = noMemory();
        }
    } else {
        m = noMemory();
    }
    // An earlier error in *status is kept, not overwritten. This node is deleted in every case, so
    // the caller must use the returned stream, which is null when memory ran out.
    if (m && status && !*status) *status = m;
    delete this;
    return stream;
}
