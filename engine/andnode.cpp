// The "and" node.
#include "engine/andnode.h"

#include <climits>
#include <cstdlib>
#include <new>

#include "engine/exclusion.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"

namespace {

// Merges the hits of documents in which all operands have one, working through document numbers
// from high to low. nextHits runs start when restart_ is set, then lets align seek the operands to
// a shared document and merges their hits there into output_. aligned_ links the two: align sets
// it to the operand count, each operand leaving the document lowers it, and zero sends the loop
// back to align. Seek targets name a document alone, with the other fields at -1.
QelHit documentTarget(int32_t document) {
    QelHit t;
    t.document = document;
    t.field = -1;
    t.position = -1;
    t.count = -1;
    return t;
}

}  // namespace

QelAndNode::QelAndNode(QelSearchContext* context) : QelListFileStream(context, 5, "and") {}

QelAndNode::~QelAndNode() { std::free(tieList_); }

void QelAndNode::rewind() {
    QelListFileStream::rewind();
    exhausted_ = 0;
    aligned_ = 0;
}

QelQueryNode* QelAndNode::expand(QelPlanState* plan, VekMsg** status) {
    expanded_ = 1;
    return QelListFileStream::expand(plan, status);
}

// The caller must go on with the returned node, which can be a new "not" that took this one as its
// operand.
QelQueryNode* QelAndNode::rewrite(VekMsg** status) {
    QelQueryNode* result = nullptr;
    if (rewriteChildren(&result, status)) return result;
    // A negated operand leaves the list: a and not b and c is evaluated as
    // (a and c) not b; the rewrite of that "not" moves any further negated
    // operand out in turn.
    for (int32_t i = 0; i < count_; ++i) {
        QelQueryNode* c = children_[i].node();
        if (!c->isNegation()) continue;
        QelQueryNode* negated = c->takeNegatedOperand();
        if (!negated) continue;
        delete detachChild(i);
        auto* n = new (std::nothrow) QelNotStream(context_);
        if (!n) {
            delete negated;
            delete this;
            if (status) *status = VekError(kQelNoMemory, nullptr);
            return nullptr;
        }
        VekMsg* m = n->addOperand(this, 1);
        if (!m) m = n->addOperand(negated, 1);
        else delete negated;
        if (m) {
            delete n;
            if (status) *status = m;
            return nullptr;
        }
        return n->rewrite(status);
    }
    if (collapseTrivial(&result)) return result;
    return this;
}

// False means either no match or an error; nextHits tells them apart by *status, so status must
// not be null.
bool QelAndNode::start(VekMsg** status, const QelHit* target) {
    restart_ = 0;
    exhausted_ = 0;
    aligned_ = 0;
    if (count_ == 0) return false;
    int32_t n = systemNumber(85, "min");
    startChildren(n < 1 ? 1 : n);
    if (VekMsg* m = allocateOutput(0)) {
        *status = m;
        return false;
    }
    // A failed realloc leaves the old block valid, so tieList_ keeps it for the destructor.
    auto* t = static_cast<int32_t*>(std::realloc(tieList_, sizeof(int32_t) * static_cast<size_t>(count_)));
    if (!t) {
        *status = VekError(kQelNoMemory, nullptr);
        return false;
    }
    tieList_ = t;
    // Operands seek by document alone: one whose only hit in document 40 precedes the target must
    // still count there, or the later hits of the others would be lost. nextHits drops the early
    // hits itself.
    QelHit d = documentTarget(target ? target->document : 0);
    for (int32_t i = 0; i < count_; ++i) {
        Child& e = children_[i];
        e.hit = e.cursor.seek(status, target ? &d : nullptr);
        if (*status || !e.hit) return false;
    }
    return true;
}

// Each round seeks the operands above the smallest document down to it. From 90, 70 and 85 the
// first and third seek to 70; if one lands on 60 instead, the next round aims at 60.
bool QelAndNode::align(VekMsg** status) {
    for (;;) {
        int32_t d = children_[0].hit ? children_[0].hit->document : 0;
        bool same = true;
        for (int32_t i = 0; i < count_; ++i) {
            const QelHit* h = children_[i].hit;
            if (!h) return false;
            if (h->document != d) same = false;
            if (h->document < d) d = h->document;
        }
        document_ = d;
        if (same) {
            aligned_ = count_;
            return true;
        }
        QelHit t = documentTarget(d);
        for (int32_t i = 0; i < count_; ++i) {
            Child& e = children_[i];
            if (e.hit->document == d) continue;
            e.hit = e.cursor.seek(status, &t);
            if (*status || !e.hit) return false;
        }
    }
}

const QelHit* QelAndNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    if (count) *count = 0;
    if (restart_) {
        if (!start(st, target)) {
            exhausted_ = 1;
            return *st ? fail(st, nullptr) : nullptr;
        }
    } else if (exhausted_) {
        return nullptr;
    } else if (target && children_[0].hit && children_[0].hit->document > target->document) {
        // Only the first operand seeks here; clearing aligned_ makes align bring the others level.
        QelHit t = documentTarget(target->document);
        children_[0].hit = children_[0].cursor.seek(st, &t);
        aligned_ = 0;
        if (*st) return fail(st, nullptr);
        if (!children_[0].hit) {
            exhausted_ = 1;
            return nullptr;
        }
    }
    // The first operand may have left the document already: with document_ 50, target 40 and the
    // first operand on 38, the branch above is skipped, and this abandons the hits left in 50.
    if (target && aligned_ > 0 && document_ > target->document) aligned_ = 0;

    const int32_t boost = context_ ? context_->boostPercent() : 0;
    const int32_t reverse = context_ ? context_->reverseDistanceFactor() : 0;
    // s raised by the distance to a neighbouring weighted hit of the same
    // field; d runs from the earlier tie to the later one.
    auto raised = [&](int32_t s, const QelHit& earlier, const QelHit& later) {
        if (earlier.field != later.field || earlier.position == later.position) return s;
        return proximityRaised(s, boost, static_cast<int64_t>(later.position) - earlier.position, reverse);
    };

    int32_t out = 0;
    const int32_t room = outputLimit_ > 0 ? outputLimit_ : outputCapacity_;
    while (out < room) {
        if (aligned_ == 0 && !align(st)) {
            exhausted_ = 1;
            break;
        }
        // The next hit of the document and the operands tied with it.
        int32_t best = -1;
        for (int32_t i = 0; i < count_; ++i) {
            const QelHit* h = children_[i].hit;
            if (h && h->document == document_ && (best < 0 || before(*h, *children_[best].hit))) best = i;
        }
        if (best < 0) {
            aligned_ = 0;
            continue;
        }
        const QelHit b = *children_[best].hit;
        ties_ = 0;
        for (int32_t i = 0; i < count_; ++i) {
            const QelHit* h = children_[i].hit;
            if (h && h->document == document_ && !before(*h, b) && !before(b, *h)) tieList_[ties_++] = i;
        }
        // A copy, because the cursors advance before it is stored; the first tied operand supplies
        // all but the score and the count.
        QelHit h = *children_[tieList_[0]].hit;
        int64_t sum = 0;
        int32_t smallest = level_;
        for (int32_t t = 0; t < ties_; ++t) {
            const Child& e = children_[tieList_[t]];
            const QelHit& x = *e.hit;
            // count holds k as -1 - k, so -4 means 3. With level_ 5 and ties of 3 and 4, smallest
            // ends at 3 and the merged count is -4; a k of 0 or less is ignored.
            int32_t k = -1 - x.count;
            if (level_ != 0 && k > 0 && k < smallest) smallest = k;
            if (ties_ < 2 || !e.boostMark) {
                sum += x.score;
                continue;
            }
            const QelHit* prev = nullptr;
            for (int32_t p = t - 1; p >= 0 && !prev; --p)
                if (children_[tieList_[p]].boostMark) prev = children_[tieList_[p]].hit;
            const QelHit* next = nullptr;
            for (int32_t q = t + 1; q < ties_ && !next; ++q)
                if (children_[tieList_[q]].boostMark) next = children_[tieList_[q]].hit;
            int32_t s1 = prev ? raised(x.score, *prev, x) : x.score;
            int32_t s2 = next ? raised(x.score, x, *next) : x.score;
            // Averages the scores raised towards each neighbour. Halving before adding keeps the
            // sum within 32 bits but drops odd units: 101 and 101 give 100.
            sum += s1 / 2 + s2 / 2;
        }
        h.score = clampScore(sum);
        if (level_ != 0) h.count = -1 - smallest;
        // All tied operands advance together, so the merged hit is handed on once.
        for (int32_t t = 0; t < ties_; ++t) {
            Child& e = children_[tieList_[t]];
            e.hit = e.cursor.next(st);
            if (*st) return fail(st, nullptr);
            if (!e.hit || e.hit->document != document_) --aligned_;
        }
        // Tested only after the cursors have moved; skipping earlier would meet the same hit again
        // without end.
        if (target && hitPrecedes(h, *target)) continue;
        output_[out++] = h;
    }
    if (count) *count = out;
    return out ? output_ : nullptr;
}
