// The list base, "or" and "stem_or".
#include "engine/listfilestream.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/ranking.h"
#include "engine/searchcontext.h"

namespace {

// Runs a list of child query nodes as one stream of hits. The base owns an array of children, each
// a cursor with its current hit, and passes tree operations down to them; rewriting pulls nested
// lists of the same kind up and removes children that match nothing or everything. The "or" stream
// merges the children's ordered hits, while "stem_or" in scored mode gives one weighted hit per
// document. Operands are added first, then the tree is prepared and rewritten, then nextHits is
// called until it returns null. Returned hits lie in output_, which the next call overwrites.
[[nodiscard]] VekMsg* noMemory() { return VekError(kQelNoMemory, nullptr); }

}  // namespace

// ---- the list base ----

QelListFileStream::QelListFileStream(QelSearchContext* context, int32_t growthStep, const char* name)
    : QelQueryNode(context), growth_(growthStep > 0 ? growthStep : 5), name_(name) {}

// Deletes the nodes by hand, because the array comes from realloc and free runs no destructors.
// Code that gives children away must lower count_ first, as flattenSameKind does.
QelListFileStream::~QelListFileStream() {
    for (int32_t i = 0; i < count_; ++i) delete children_[i].cursor.node;
    std::free(children_);
    std::free(output_);
}

void QelListFileStream::release() {
    for (int32_t i = 0; i < count_; ++i)
        if (children_[i].node()) children_[i].node()->release();
}

void QelListFileStream::attach(QelFieldSet* fields) {
    for (int32_t i = 0; i < count_; ++i) children_[i].node()->attach(fields);
}

// Makes room for n more children in steps of growth_: with capacity 5, step 5 and 11 needed, it
// goes to 15. The realloc moves entries as raw bytes, so a Child must not hold pointers into
// itself. On failure the old array stays in place.
VekMsg* QelListFileStream::growChildren(int32_t n) {
    if (count_ + n <= capacity_) return nullptr;
    int32_t cap = capacity_;
    while (cap < count_ + n) cap += growth_;
    auto* c = static_cast<Child*>(std::realloc(children_, sizeof(Child) * static_cast<size_t>(cap)));
    if (!c) return noMemory();
    children_ = c;
    capacity_ = cap;
    return nullptr;
}

// Takes ownership of child even when it fails. The weight argument is used only by positional
// lists, as the distance to the following child; a null child is ignored without an error.
VekMsg* QelListFileStream::addOperand(QelQueryNode* child, int32_t weight) {
    if (!child) return nullptr;
    if (anyOf_ == 2) anyOf_ = 0;
    if (VekMsg* m = growChildren(1)) {
        delete child;  // handed over: a refused operand is not leaked
        return m;
    }
    ++childrenChanged_;
    // The array is raw memory, so the entry is constructed in place before its fields are used.
    Child& e = *new (&children_[count_]) Child();
    e.cursor.reset(child);
    if (!isPositional()) {
        e.distance = 1;
        // A list that is already running will not go through startChildren again, so the new child
        // must get its first hit here and be counted in live_. Before a start, both are left to
        // advanceToTarget.
        if (!restart_) {
            VekMsg* m = nullptr;
            e.hit = e.cursor.seek(&m, nullptr);
            if (m) {
                // The child is counted even though its seek failed, so that the destructor deletes
                // it.
                ++count_;
                return m;
            }
            if (e.hit) ++live_;
        }
    } else {
        e.distance = weight;
        e.joinKind = count_ > 0 ? children_[0].joinKind : 0;
    }
    ++count_;
    return nullptr;
}

int32_t QelListFileStream::streamCount() const {
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) n += children_[i].node()->streamCount();
    return n;
}

// Hands the node to the caller and closes the gap. The change count tells
// QelOrListStream::nextHits that its remembered child index may now mean another child; live_ is
// not adjusted here.
QelQueryNode* QelListFileStream::detachChild(int32_t i) {
    QelQueryNode* n = children_[i].cursor.node;
    std::memmove(children_ + i, children_ + i + 1, sizeof(Child) * static_cast<size_t>(count_ - i - 1));
    --count_;
    ++childrenChanged_;
    return n;
}

void QelListFileStream::removeChild(int32_t i) { delete detachChild(i); }

// A child may return a replacement for itself, or null once it has consumed itself; in that case
// its slot is dropped without a delete. Walking from the end keeps the indexes still to be visited
// valid when a slot closes.
QelQueryNode* QelListFileStream::expand(QelPlanState* plan, VekMsg** status) {
    for (int32_t i = count_ - 1; i >= 0; --i) {
        QelQueryNode* n = children_[i].node()->expand(plan, status);
        if (!n) {
            (void)detachChild(i);  // expand consumed it
            continue;
        }
        children_[i].cursor.reset(n);
    }
    return this;
}

// May delete this list, so the caller must go on with the returned pointer only. That happens on
// an error, when no child is left, or when a list that needs all its children loses one.
QelQueryNode* QelListFileStream::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    mode_ = mode;
    // Positional lists ask their children for unscored hits, whatever mode they were given
    // themselves.
    const int32_t childMode = isPositional() ? kQelPrepareUnscored : mode;
    if (level_ != 0 && mode == kQelPrepareScored)
        for (int32_t i = 0; i < count_; ++i)
            children_[i].node()->raiseLevel(kind() == kQelKindAnd ? level_ : 1);
    for (int32_t i = count_ - 1; i >= 0; --i) {
        Child& e = children_[i];
        e.documentCount = 0;
        QelQueryNode* n = e.node()->prepare(&e.documentCount, childMode, status);
        if (documentCount) *documentCount = addFrequency(*documentCount, e.documentCount);
        if (!n) {
            (void)detachChild(i);  // prepare consumed it
            if (requiresAll() || (status && *status)) {
                delete this;
                return nullptr;
            }
            continue;
        }
        e.cursor.reset(n);
        if (status && *status) {
            delete this;
            return nullptr;
        }
    }
    if (count_ == 0) {
        delete this;
        return nullptr;
    }
    return this;
}

// Writes the list as "(a name b)". A positional list puts the distance straight after the name, so
// a name x and distance 3 give "(a x3 b)". The last child's distance is not printed, since it has
// no follower.
void QelListFileStream::describe(VekString& text) const {
    bool parens = !(kind() == kQelKindStemOr && count_ == 1);
    if (parens) text += "(";
    if (count_ == 0) text += name(0);
    for (int32_t i = 0; i < count_; ++i) {
        children_[i].node()->describe(text);
        if (i + 1 < count_) {
            text += " ";
            text += name(i);
            if (isPositional()) text += decimal(static_cast<long>(children_[i].distance));
            text += " ";
        }
    }
    if (parens) text += ")";
}

// Marks the children whose scores may be raised by a close neighbour. The bonus needs two marked
// children, so a lone mark is taken back. It changes the object through a const_cast because
// maxScore, which is const, depends on fresh marks.
void QelListFileStream::markWeightedChildren() const {
    auto* self = const_cast<QelListFileStream*>(this);
    int32_t marked = 0, last = -1;
    bool weighting = context_ && context_->proximityWeighting();
    for (int32_t i = 0; i < count_; ++i) {
        Child& e = self->children_[i];
        e.boostMark = weighting && e.node()->weighted() ? 1 : 0;
        if (e.boostMark) {
            ++marked;
            last = i;
        }
    }
    if (marked == 1) self->children_[last].boostMark = 0;
    if (marked == 0) self->weighted_ = 0;
}

// Besides adding up the children's maxima, it tells each child its own maximum as a limit. A fixed
// score returns early and leaves those limits unset. The sum is 64 bits wide so that many large
// maxima cannot overflow before the clamp.
int32_t QelListFileStream::maxScore() const {
    markWeightedChildren();
    if (fixedScore_ != 0) return fixedScore_;
    int64_t sum = 0;
    int32_t boost = context_ ? context_->boostPercent() : 0;
    for (int32_t i = 0; i < count_; ++i) {
        QelQueryNode* n = children_[i].node();
        int32_t v = n->maxScore();
        n->setMaxScoreLimit(v);
        sum += children_[i].boostMark ? boostedMaximum(v, boost) : v;
    }
    return clampScore(sum);
}

int32_t QelListFileStream::termCount() const {
    int32_t n = 0;
    for (int32_t i = 0; i < count_; ++i) n += children_[i].node()->termCount();
    return n;
}

// For a positional list each child counts as one term, whatever its own minimum. Other lists take
// the smallest child value: children needing 1 and 3 give 1.
int32_t QelListFileStream::minimumTermsPerMatch() const {
    if (kind() == kQelKindStemOr || count_ == 0) return 1;
    if (isPositional()) return count_;
    int32_t m = 999999;
    for (int32_t i = 0; i < count_; ++i) {
        int32_t v = children_[i].node()->minimumTermsPerMatch();
        if (v < m) m = v;
    }
    return m;
}

void QelListFileStream::rewind() {
    for (int32_t i = 0; i < count_; ++i) children_[i].node()->rewind();
    restart_ = 1;
}

QelTermSource* QelListFileStream::nthTermSource(int32_t* n) {
    for (int32_t i = 0; i < count_; ++i)
        if (QelTermSource* s = children_[i].node()->nthTermSource(n)) return s;
    return nullptr;
}

QelTermProducer* QelListFileStream::nthTermProducer(int32_t* n) {
    for (int32_t i = 0; i < count_; ++i)
        if (QelTermProducer* p = children_[i].node()->nthTermProducer(n)) return p;
    return nullptr;
}

void QelListFileStream::restrictFields(QelFieldSet& set) const {
    for (int32_t i = 0; i < count_; ++i) children_[i].node()->restrictFields(set);
}

void QelListFileStream::collectFields(QelFieldSet& set) const {
    for (int32_t i = 0; i < count_; ++i) children_[i].node()->collectFields(set);
}

// Replaces each child list of the same kind by that list's own children. The scan starts again at
// 0 after each merge, so lists nested more deeply are found too.
VekMsg* QelListFileStream::flattenSameKind() {
    for (int32_t i = 0; i < count_; ++i) {
        auto* l = dynamic_cast<QelListFileStream*>(children_[i].node());
        // One nested list of more than 34 children stops the whole flattening before anything is
        // changed; this is not an error.
        if (l && sameKind(*l) && l->count_ > 34) return nullptr;
    }
    for (int32_t i = 0; i < count_;) {
        auto* l = dynamic_cast<QelListFileStream*>(children_[i].node());
        if (!l || !sameKind(*l)) {
            ++i;
            continue;
        }
        if (l->count_ == 0) {
            removeChild(i);
            i = 0;
            continue;
        }
        if (VekMsg* m = growChildren(l->count_ - 1)) return m;
        Child replaced = children_[i];
        int32_t n = l->count_;
        // Opens a gap for the nested children. With A, L(x, y), B and i = 1, B moves from slot 2
        // to slot 3, x and y fill slots 1 and 2, and count_ goes from 3 to 4.
        std::memmove(children_ + i + n, children_ + i + 1,
                     sizeof(Child) * static_cast<size_t>(count_ - i - 1));
        for (int32_t j = 0; j < n; ++j) {
            children_[i + j] = l->children_[j];
            children_[i + j].hit = nullptr;
        }
        // Join kind and distance describe the link to the following child, so the link that L had
        // to its follower passes to the last child put in its place.
        children_[i + n - 1].joinKind = replaced.joinKind;
        children_[i + n - 1].distance = replaced.distance;
        count_ += n - 1;
        ++childrenChanged_;
        l->count_ = 0;  // its children are ours now
        delete l;
        i = 0;
    }
    return nullptr;
}

// True means that this list has deleted itself and *result is null, so the caller must return at
// once without touching a member. False means that the list lives on, perhaps with fewer children.
bool QelListFileStream::rewriteChildren(QelQueryNode** result, VekMsg** status) {
    auto gone = [&]() {
        *result = nullptr;
        delete this;
        return true;
    };
    if (VekMsg* m = flattenSameKind()) {
        if (status) *status = m;
        return gone();
    }
    for (int32_t i = count_ - 1; i >= 0 && !(status && *status); --i) {
        if (level_ != 0 && mode_ == kQelPrepareScored)
            children_[i].node()->raiseLevel(kind() == kQelKindAnd ? level_ : 1);
        QelQueryNode* n = children_[i].node()->rewrite(status);
        if (!n) {
            (void)detachChild(i);  // rewrite consumed it
            if (requiresAll()) return gone();
            continue;
        }
        children_[i].cursor.reset(n);
    }
    // A child's rewrite may have returned a list of this same kind, which the first flattening
    // could not see.
    if (VekMsg* m = flattenSameKind()) {
        if (status) *status = m;
        return gone();
    }
    for (int32_t i = 0; i < count_ && !(status && *status);) {
        QelQueryNode* n = children_[i].node();
        if (n->matchesNothing()) {
            allOf_ = 0;
            if (requiresAll()) return gone();
            removeChild(i);
            continue;
        }
        if (n->matchesEverything()) {
            anyOf_ = 1;
            // Taking out a middle child leaves two links, before and after it, which must become
            // one on the previous child. At either end there is no pair to join.
            if (isPositional() && i > 0 && i + 1 < count_) {
                Child& p = children_[i - 1];
                const Child& r = children_[i];
                int32_t k1 = p.joinKind, k2 = r.joinKind, d1 = p.distance, d2 = r.distance;
                if (k1 == k2) {
                    d1 = d1 + d2;
                    // Two links of one kind add up, less 1 for the removed child: 3 and 4 give 6.
                    // Kind 14 keeps the full sum, 7.
                    if (k1 != 14 && d1 > 0) d1 -= 1;
                } else if (k1 == 10) {
                    k1 = k2;
                    // When the kinds differ, one kind wins and the other distance is divided by 20
                    // with the fraction dropped: 40 before a link of 3 gives 3 + 2 = 5. Kinds 10
                    // and 12 together are instead added like equal kinds and become 12.
                    d1 = k2 == 12 ? d1 + d2 - 1 : d2 + d1 / 20;
                } else if (k2 == 10) {
                    d1 = k1 == 12 ? d1 + d2 - 1 : d1 + d2 / 20;
                } else if (k1 == 14) {
                    d1 = d1 + d2 / 20;
                } else {
                    k1 = k2;
                    d1 = d2 + d1 / 20;
                }
                p.joinKind = k1;
                p.distance = d1;
            }
            removeChild(i);
            continue;
        }
        ++i;
    }
    if (count_ > 1) {
        for (int32_t i = 0; i < count_;) {
            if (children_[i].node()->kind() == kQelKindAllDocuments) {
                anyOf_ = 1;
                // The previous link absorbs the removed child's link, less the place of the child
                // itself: distances 3 and 4 become 6.
                if (isPositional() && i > 0) children_[i - 1].distance += children_[i].distance - 1;
                removeChild(i);
                continue;
            }
            ++i;
        }
    }
    if (status && *status) return gone();
    return false;
}

// Has the same contract as rewriteChildren: true means that this list is gone and *result replaces
// it. A single child is detached before the delete so that it survives, and it inherits the list's
// level. A stem_or keeps its single child because it weights the hits itself.
bool QelListFileStream::collapseTrivial(QelQueryNode** result) {
    if (count_ == 0 && !matchesEverything()) {
        *result = nullptr;
        delete this;
        return true;
    }
    if (count_ == 1 && kind() != kQelKindStemOr) {
        QelQueryNode* c = detachChild(0);
        c->raiseLevel(level_);
        *result = c;
        delete this;
        return true;
    }
    return false;
}

// The first call fixes the size of the buffer; later calls return at once even for a larger n. The
// merge loops are therefore bounded by the stored limit and not by the count a caller asks for.
VekMsg* QelListFileStream::allocateOutput(int32_t n) {
    if (output_) return nullptr;
    if (n <= 0) n = context_ ? context_->defaultBlockSize() : 10;
    output_ = static_cast<QelHit*>(std::malloc(sizeof(QelHit) * static_cast<size_t>(n)));
    if (!output_) return noMemory();
    outputCapacity_ = outputLimit_ = n;
    return nullptr;
}

void QelListFileStream::startChildren(int32_t blockLength) {
    for (int32_t i = 0; i < count_; ++i) {
        children_[i].cursor.reset(children_[i].node());
        children_[i].cursor.requested = blockLength;
        children_[i].hit = nullptr;
    }
    markWeightedChildren();
}

void QelListFileStream::clearChildren() {
    for (int32_t i = 0; i < count_; ++i) delete children_[i].cursor.node;
    count_ = 0;
    restart_ = 1;
    live_ = 0;
}

// Deletes only the nodes that carry the owned mark and merely forgets the others, unlike
// clearChildren, which deletes them all.
void QelListFileStream::dropOwnedChildren() {
    for (int32_t i = 0; i < count_; ++i)
        if (children_[i].node() && children_[i].node()->ownedMark()) delete children_[i].cursor.node;
    count_ = 0;
    restart_ = 1;
    live_ = 0;
}

// With m null, *status already holds the error and is kept. The children are released either way,
// and the null result lets callers return the call directly.
const QelHit* QelListFileStream::fail(VekMsg** status, VekMsg* m) {
    if (status && m) *status = m;
    release();
    return nullptr;
}

// ---- or ----

QelOrListStream::QelOrListStream(QelSearchContext* context, const char* name)
    : QelListFileStream(context, 25, name) {}

QelOrListStream::~QelOrListStream() { std::free(ties_); }

QelQueryNode* QelOrListStream::rewrite(VekMsg** status) {
    QelQueryNode* result = nullptr;
    if (rewriteChildren(&result, status)) return result;
    if (collapseTrivial(&result)) return result;
    return this;
}

// The mark makes collectTies skip its single pass and compare hits with before() in the general
// passes.
QelQueryNode* QelOrListStream::expand(QelPlanState* plan, VekMsg** status) {
    expanded_ = 1;
    return QelListFileStream::expand(plan, status);
}

// The fixed scores must agree because a merged list writes one fixed score on all its hits; a
// nested list with another score would lose it.
bool QelOrListStream::sameKind(const QelQueryNode& other) const {
    return kind() == other.kind() && fixedScore() == other.fixedScore();
}

// The buffer must exist before the limit is saved, since allocateOutput sets outputLimit_ itself
// when it allocates.
VekMsg* QelOrListStream::limitOutputToOneHit() {
    if (VekMsg* m = allocateOutput(0)) return m;
    savedLimit_ = outputLimit_;
    outputLimit_ = 1;
    return nullptr;
}

void QelOrListStream::restoreOutputEnd() {
    if (savedLimit_ > 0) outputLimit_ = savedLimit_;
}

// Gives the children current hits at or after target. A restart seeks every child, with a null
// target meaning its first hit; later calls move only children that lie before the target. False
// with *status still null means that there are no children.
bool QelOrListStream::advanceToTarget(VekMsg** status, int32_t blockLength, const QelHit* target) {
    if (restart_) {
        if (count_ == 0) return false;
        restart_ = 0;
        startChildren(blockLength);
        if (VekMsg* m = allocateOutput(blockLength)) {
            *status = m;
            return false;
        }
        if (ties_ == nullptr || tiesCapacity_ < count_) {
            auto* t = static_cast<int32_t*>(std::realloc(ties_, sizeof(int32_t) * static_cast<size_t>(count_)));
            if (!t) {
                *status = noMemory();
                return false;
            }
            ties_ = t;
            tiesCapacity_ = count_;
        }
        live_ = 0;
        for (int32_t i = 0; i < count_; ++i) {
            Child& e = children_[i];
            e.hit = e.cursor.seek(status, target);
            if (*status) return false;
            if (e.hit) ++live_;
        }
        return true;
    }
    // addOperand may have added children since the start, and ties_ needs one slot for each.
    if (tiesCapacity_ < count_) {
        auto* t = static_cast<int32_t*>(std::realloc(ties_, sizeof(int32_t) * static_cast<size_t>(count_)));
        if (!t) {
            *status = noMemory();
            return false;
        }
        ties_ = t;
        tiesCapacity_ = count_;
    }
    if (target) {
        for (int32_t i = 0; i < count_; ++i) {
            Child& e = children_[i];
            if (e.hit && hitPrecedes(*e.hit, *target)) {
                e.hit = e.cursor.seek(status, target);
                if (*status) return false;
                if (!e.hit) --live_;
            }
        }
    }
    return true;
}

// Stores the indexes of the children that share the first hit, in child order, and returns how
// many there are. *next receives the first hit after those, but null can also mean that the order
// was not certain, so callers must check live_ before reading it as "no other hit".
int32_t QelOrListStream::collectTies(int32_t* ties, const QelHit** next) {
    // While every hit is positional (and not in an expanded tree) the hit
    // order is a strict weak order, so one pass finds the first hit, its
    // ties and the next other hit. A hit of another kind sends the search to
    // the general two passes below.
    if (!expanded_) {
        int32_t n = 0;
        const QelHit* b = nullptr;
        const QelHit* second = nullptr;
        bool positional = true;
        for (int32_t i = 0; i < count_ && positional; ++i) {
            const QelHit* h = children_[i].hit;
            if (!h) continue;
            if (!isPositionalHit(*h)) {
                positional = false;
            } else if (!b) {
                b = h;
                ties[n++] = i;
            } else if (hitPrecedes(*h, *b)) {
                // The old first hit precedes all others seen so far, so it becomes the second.
                // Hits ordering as 5, 9, 5, 3 end with the last child as the only tie and 5 as the
                // next hit.
                second = b;
                b = h;
                n = 0;
                ties[n++] = i;
            } else if (hitPrecedes(*b, *h)) {
                if (!second || hitPrecedes(*h, *second)) second = h;
            } else {
                ties[n++] = i;
            }
        }
        if (positional) {
            if (next) *next = second;
            return n;
        }
    }
    int32_t best = -1;
    for (int32_t i = 0; i < count_; ++i) {
        const QelHit* h = children_[i].hit;
        if (h && (best < 0 || before(*h, *children_[best].hit))) best = i;
    }
    if (next) *next = nullptr;
    if (best < 0) return 0;
    const QelHit& b = *children_[best].hit;
    int32_t n = 0;
    bool positional = !expanded_ && isPositionalHit(b);
    const QelHit* second = nullptr;
    for (int32_t i = 0; i < count_; ++i) {
        const QelHit* h = children_[i].hit;
        if (!h) continue;
        if (!before(*h, b) && !before(b, *h)) {
            ties[n++] = i;
        } else if (next) {
            if (!isPositionalHit(*h)) positional = false;
            if (!second || before(*h, *second)) second = h;
        }
    }
    // Is filled only when all the hits looked at are positional; otherwise *next stays null.
    if (next && positional) *next = second;
    return n;
}

// Must be called only for a child that has a hit, or live_ would be lowered twice for the same
// child.
void QelOrListStream::stepChild(int32_t i, VekMsg** status) {
    Child& e = children_[i];
    e.hit = e.cursor.next(status);
    if (!e.hit) --live_;
}

// On entry *count is the block size, used only at a restart; on return it is the number of hits in
// output_. Null means the end, or an error in *status.
const QelHit* QelOrListStream::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    int32_t want = count ? *count : 0;
    if (count) *count = 0;
    // The remembered leader rests on a child index and on a pointer to another child's hit. A
    // restart, a seek or a changed child list can make both stale.
    if (restart_ || target || childrenChanged_ != leaderChildren_) {
        single_ = leader_ = -1;
        leaderChildren_ = childrenChanged_;
    }
    if (!advanceToTarget(st, want, target)) return *st ? fail(st, nullptr) : nullptr;
    const int32_t boost = context_ ? context_->boostPercent() : 0;
    const int32_t reverse = context_ ? context_->reverseDistanceFactor() : 0;
    int32_t out = 0;
    const int32_t room = outputLimit_ > 0 ? outputLimit_ : outputCapacity_;
    // A run of one child's hits that goes on from the last call (the
    // merge takes one hit at a time).
    while (leader_ >= 0 && out < room) {
        const QelHit* x = children_[leader_].hit;
        if (!x || !isPositionalHit(*x) || !(leaderAlone_ || hitPrecedes(*x, *leaderNext_))) {
            leader_ = -1;
            break;
        }
        // Copied before the step, because stepping moves the child's cursor on from this hit.
        QelHit o = *x;
        stepChild(leader_, st);
        if (*st) return fail(st, nullptr);
        if (level_ != 0) {
            if (32767 < level_) continue;
            // A positional hit counts as 32767 occurrences. Counts are stored as -1 - n, which
            // keeps them below zero: 3 occurrences are stored as -4.
            o.count = -1 - 32767;
        }
        if (fixedScore_ != 0) o.score = fixedScore_;
        output_[out++] = o;
    }
    if (out >= room) {
        if (count) *count = out;
        return out ? output_ : nullptr;
    }
    while (live_ > 0 && out < room) {
        const QelHit* next = nullptr;
        // The others' first hit is worked out once a child was alone on a
        // hit before: hits of several children that alternate gain nothing.
        int32_t n = collectTies(ties_, single_ >= 0 ? &next : nullptr);
        if (n == 0) break;
        const bool again = n == 1 && single_ == ties_[0];
        single_ = n == 1 ? ties_[0] : -1;
        QelHit h = *children_[ties_[0]].hit;
        // One child ahead of all the others: its hits go out one by one,
        // each weighted alone, as long as each is a positional hit before
        // the others' first (which stays where it is meanwhile).
        if (again && count_ > 1 && isPositionalHit(h) && (next || live_ == 1)) {
            const int32_t only = ties_[0];
            const bool alone = next == nullptr;
            const QelHit* x = children_[only].hit;
            while (x && isPositionalHit(*x) && (alone || hitPrecedes(*x, *next)) && out < room) {
                QelHit o = *x;
                stepChild(only, st);
                if (*st) return fail(st, nullptr);
                if (level_ != 0) {
                    if (32767 < level_) {
                        x = children_[only].hit;
                        continue;
                    }
                    o.count = -1 - 32767;
                }
                if (fixedScore_ != 0) o.score = fixedScore_;
                output_[out++] = o;
                x = children_[only].hit;
            }
            if (out >= room && x) {
                // The next call goes on with this child.
                leader_ = only;
                leaderNext_ = next;
                leaderAlone_ = alone;
            }
            continue;
        }
        // The raised value of s against a neighbour: the bonus of a close
        // hit in the same field.
        auto raised = [&](int32_t s, const QelHit& self, const QelHit* other, bool otherIsLater) {
            if (!other || other->field != self.field) return s;
            int64_t d = otherIsLater ? static_cast<int64_t>(other->position) - self.position
                                     : static_cast<int64_t>(self.position) - other->position;
            return proximityRaised(s, boost, d, reverse);
        };
        int64_t sum = 0;
        int32_t occurrences = 0;
        for (int32_t t = 0; t < n; ++t) {
            const Child& e = children_[ties_[t]];
            const QelHit& x = *e.hit;
            int32_t s = x.score;
            if (level_ != 0) {
                int32_t occ = isPositionalHit(x) ? 32767 : -1 - x.count;
                if (occ > occurrences) occurrences = occ;
            }
            // A single hit, or one from an unmarked child, adds its plain score with no bonus.
            if (n == 1 || !e.boostMark) {
                sum += s;
                continue;
            }
            const QelHit* prev = nullptr;
            for (int32_t p = t - 1; p >= 0 && !prev; --p)
                if (children_[ties_[p]].boostMark) prev = children_[ties_[p]].hit;
            const QelHit* next = nullptr;
            for (int32_t q = t + 1; q < n && !next; ++q)
                if (children_[ties_[q]].boostMark) next = children_[ties_[q]].hit;
            int32_t s1 = raised(s, x, prev, false);
            int32_t s2 = raised(s, x, next, true);
            // Each neighbour governs half of the score: 80 raised to 100 by only one of them gives
            // 50 + 40 = 90.
            sum += s1 / 2 + s2 / 2;
        }
        // The ties are stepped only after scoring, which reads their hits through pointers. This
        // comes before the level test so that a rejected hit is consumed too.
        for (int32_t t = 0; t < n; ++t) {
            stepChild(ties_[t], st);
            if (*st) return fail(st, nullptr);
        }
        if (level_ != 0) {
            if (occurrences < level_) continue;
            h.count = -1 - occurrences;
        }
        h.score = fixedScore_ != 0 ? fixedScore_ : clampScore(sum);
        output_[out++] = h;
    }
    if (count) *count = out;
    return out ? output_ : nullptr;
}

// ---- stem_or ----

QelStemOrStream::QelStemOrStream(QelSearchContext* context) : QelOrListStream(context, "stem_or") {}

// Fills weights_ for a term found in n documents, so that weights_[i] is the score for i
// occurrences, and limits the last index k_ to the table. A fixed score replaces entries 1 to k_.
void QelStemOrStream::setDocumentFrequency(int32_t n) {
    if (!context_) return;
    k_ = context_->weightProcedure()(n, weights_, &context_->rankingParameters());
    if (k_ < 0) k_ = 0;
    if (k_ > kQelMaxWeightIndex) k_ = kQelMaxWeightIndex;
    if (fixedScore_ != 0)
        for (int32_t i = 1; i <= k_; ++i) weights_[i] = fixedScore_;
}

// The children are prepared unscored because the weights come from their summed frequencies, in
// which a document matched by two children counts twice. Unlike the base, it returns itself even
// when no child is left.
QelQueryNode* QelStemOrStream::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    sum_ = 0;
    stemMode_ = mode;
    mode_ = mode;
    for (int32_t i = count_ - 1; i >= 0; --i) {
        Child& e = children_[i];
        if (level_ != 0 && mode == kQelPrepareScored) e.node()->raiseLevel(1);
        e.documentCount = 0;
        QelQueryNode* n = e.node()->prepare(&e.documentCount, kQelPrepareUnscored, status);
        sum_ = addFrequency(sum_, e.documentCount);
        if (!n) {
            (void)detachChild(i);
            continue;
        }
        e.cursor.reset(n);
    }
    if (documentCount) *documentCount = addFrequency(*documentCount, sum_);
    setDocumentFrequency(sum_);
    return this;
}

const QelHit* QelStemOrStream::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    if (stemMode_ != kQelPrepareScored) {
        // Unscored: the plain merge, each output keeping its first hit's
        // score.
        VekMsg* local = nullptr;
        VekMsg** st = status ? status : &local;
        int32_t want = count ? *count : 0;
        if (count) *count = 0;
        if (!advanceToTarget(st, want, target)) return *st ? fail(st, nullptr) : nullptr;
        int32_t out = 0;
        const int32_t room = outputLimit_ > 0 ? outputLimit_ : outputCapacity_;
        while (live_ > 0 && out < room) {
            int32_t n = collectTies(ties_);
            if (n == 0) break;
            output_[out++] = *children_[ties_[0]].hit;
            for (int32_t t = 0; t < n; ++t) {
                stepChild(ties_[t], st);
                if (*st) return fail(st, nullptr);
            }
        }
        if (count) *count = out;
        return out ? output_ : nullptr;
    }
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    int32_t want = count ? *count : 0;
    if (count) *count = 0;
    if (!advanceToTarget(st, want, target)) return *st ? fail(st, nullptr) : nullptr;
    int32_t out = 0;
    const int32_t room = outputLimit_ > 0 ? outputLimit_ : outputCapacity_;
    while (live_ > 0 && out < room) {
        // Documents are taken from the highest number down, so the children must deliver them in
        // that order; the skip target is accordingly d - 1.
        int32_t d = INT32_MIN;
        for (int32_t i = 0; i < count_; ++i)
            if (children_[i].hit && children_[i].hit->document > d) d = children_[i].hit->document;
        if (d == INT32_MIN) break;
        skip_ = QelHit();
        skip_.document = d - 1;
        // Hits beyond k_ cannot change the weight, so the rest of the document is skipped. With a
        // level set, every hit must be read because the occurrences are added up.
        const int32_t limit = level_ != 0 ? INT32_MAX : k_;
        int32_t c = 0, occurrences = 0;
        bool first = true;
        QelHit h;
        for (int32_t i = 0; i < count_; ++i) {
            Child& e = children_[i];
            while (e.hit && e.hit->document == d) {
                ++c;
                if (first) {
                    h = *e.hit;
                    h.count = 0;
                    first = false;
                }
                // A count of -4 adds 3 occurrences; a count of 0 or more holds no such number and
                // adds 1.
                if (level_ != 0) occurrences += -1 - e.hit->count >= 0 ? -1 - e.hit->count : 1;
                if (c >= limit) {
                    e.hit = e.cursor.seek(st, &skip_);
                    if (*st) return fail(st, nullptr);
                    if (!e.hit) --live_;
                    break;
                }
                stepChild(i, st);
                if (*st) return fail(st, nullptr);
            }
        }
        if (level_ != 0) {
            if (occurrences < level_) continue;
            h.count = -1 - occurrences;
        }
        // With k_ = 4, two hits take weights_[2] and seven take weights_[4]. The test is needed
        // because c can pass k_ when several children share the document.
        h.score = weights_[c < k_ ? c : k_];
        output_[out++] = h;
    }
    if (count) *count = out;
    return out ? output_ : nullptr;
}
