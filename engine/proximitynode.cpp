// The proximity operators.
#include "engine/proximitynode.h"

#include <climits>
#include <cstdlib>

#include "engine/ranking.h"
#include "engine/searchcontext.h"

namespace {

// Only document and field count here; how far apart two hits in one field may lie is decided by
// linkHolds.
bool sameSpan(const QelHit& a, const QelHit& b) { return a.document == b.document && a.field == b.field; }

// Steps of the matching loops between two polls of the interrupt callback:
// operands of many positions (wildcards) can keep them busy for long.
constexpr int32_t kPollSteps = 4096;

}  // namespace

QelProximityNode::QelProximityNode(QelSearchContext* context, int32_t kind)
    : QelListFileStream(context, 5, "w/"), kind_(kind) {
    (void)growChildren(2);
    // With position and count at -1 the reference marks the start of a field rather than a hit in
    // it, so test() only has to move its document and field.
    reference_.position = -1;
    reference_.count = -1;
}

VekMsg* QelProximityNode::addOperand(QelQueryNode* child, int32_t distance) {
    VekMsg* m = QelListFileStream::addOperand(child, distance);
    if (m) return m;
    // The link to the new operand is kept with the one before it.
    if (count_ == 1) children_[0].joinKind = kind_;
    // The distance belongs to the link that ends at the new operand. For a w/3 b, adding b makes
    // count_ 2, so the 3 goes to child 0; the distance given with the first operand sets no link
    // here.
    if (count_ >= 2) children_[count_ - 2].distance = distance;
    return nullptr;
}

VekString QelProximityNode::name(int32_t entry) const {
    // An entry outside the operands falls back to the operator the node was made with.
    int32_t k = entry >= 0 && entry < count_ ? children_[entry].joinKind : kind_;
    return VekString(k == kWithin ? "w/" : k == kNear ? "near/" : "same/");
}

// Both hits must lie in the same field of the same document. With distance 3 and p at position 10,
// kWithin takes q at 11 to 13, kNear also 7 to 9, and neither takes 10 itself. Other kinds compare
// word counts, where a difference of 0 is fine as long as the positions differ. Differences are
// taken in 64 bits so that they cannot overflow.
bool QelProximityNode::linkHolds(int32_t kind, int32_t distance, const QelHit& p, const QelHit& q) {
    if (!sameSpan(p, q)) return false;
    int64_t d = static_cast<int64_t>(q.position) - p.position;
    if (kind == kWithin) return d >= 1 && d <= distance;
    if (kind == kNear) return (d < 0 ? -d : d) >= 1 && (d < 0 ? -d : d) <= distance;
    int64_t c = static_cast<int64_t>(q.count) - p.count;
    return (c < 0 ? -c : c) <= distance && d != 0;
}

bool QelProximityNode::hasLooseLink() const {
    for (int32_t i = 0; i + 1 < count_; ++i)
        if (children_[i].joinKind == kNear || children_[i].joinKind == kSame) return true;
    // The last operand's joinKind is not looked at above, as no operand follows it; with fewer
    // than two operands there is no link yet and the node's own operator decides.
    return count_ < 2 && (kind_ == kNear || kind_ == kSame);
}

bool QelProximityNode::sameKind(const QelQueryNode& other) const {
    auto* p = dynamic_cast<const QelProximityNode*>(&other);
    return p && p->hasLooseLink() == hasLooseLink();
}

QelQueryNode* QelProximityNode::rewrite(VekMsg** status) {
    QelQueryNode* result = nullptr;
    // Either helper, when it returns true, has put the node to use instead into result; the second
    // runs only if the first left this node in place.
    if (rewriteChildren(&result, status)) return result;
    if (collapseTrivial(&result)) return result;
    return this;
}

QelQueryNode* QelProximityNode::expand(QelPlanState* plan, VekMsg** status) {
    // The mode switches nextHits to its positional branch. expanded_ makes an enclosing proximity
    // take this node's hits in groups of childCount(), and lets before() use plan details.
    mode_ = kQelPrepareUnscored;
    QelQueryNode* n = QelListFileStream::expand(plan, status);
    expanded_ = 1;
    return n;
}

QelQueryNode* QelProximityNode::prepare(int32_t* documentCount, int32_t mode, VekMsg** status) {
    QelQueryNode* n = QelListFileStream::prepare(documentCount, mode, status);
    if (n == this) tableFor_ = -1;  // the operands' document counts are new
    return n;
}

// Builds one weight table per operand, indexed by number of matches. tableFor_ holds the operand
// count the tables were built for, so repeated calls are cheap; whatever changes the document
// counts must set it to -1, as prepare() does.
void QelProximityNode::prepareWeights() const {
    if (tableFor_ == count_) return;
    weights_.assign(static_cast<size_t>(count_), Weights());
    for (int32_t i = 0; i < count_; ++i) {
        Weights& w = weights_[static_cast<size_t>(i)];
        if (context_) {
            // A document count of zero or less is passed on as 1, and the returned index is held
            // within the table, since scoreDocument and maxScore index with filled unchecked.
            int32_t df = children_[i].documentCount > 0 ? children_[i].documentCount : 1;
            int32_t k = context_->weightProcedure()(df, w.weight, &context_->rankingParameters());
            w.filled = k < 0 ? 0 : k > kQelMaxWeightIndex ? kQelMaxWeightIndex : k;
        }
        int32_t fixed = children_[i].node()->fixedScore();
        // A fixed score replaces the weights from one match upwards; entry 0 keeps its value.
        if (fixed != 0)
            for (int32_t j = 1; j <= w.filled; ++j) w.weight[j] = fixed;
        w.matches = children_[i].hit ? 1 : 0;
    }
    tableFor_ = count_;
}

int32_t QelProximityNode::maxScore() const {
    markWeightedChildren();
    prepareWeights();
    const bool weighting = context_ && context_->proximityWeighting();
    const int32_t boost = context_ ? context_->boostPercent() : 0;
    int64_t sum = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const Weights& w = weights_[static_cast<size_t>(i)];
        // The bound takes the last filled entry of each table, the one scoreDocument also uses for
        // any number of matches beyond it. The sum is 64-bit and clamped only at the end.
        int32_t v = w.weight[w.filled];
        sum += weighting && children_[i].boostMark ? boostedMaximum(v, boost) : v;
    }
    return clampScore(sum);
}

void QelProximityNode::rewind() {
    QelListFileStream::rewind();
    emitting_ = exhausted_ = firstEmit_ = 0;
    // The tables themselves stay valid over a rewind; only the match counters start again. Both
    // bounds are needed because weights_ may have been sized for another number of operands.
    for (size_t i = 0; i < weights_.size() && i < static_cast<size_t>(count_); ++i)
        weights_[i].matches = children_[i].hit ? 1 : 0;
}

// Needs a hit in every operand. Leaves reference_ at the field furthest along, which is where
// advance() brings the others. Link flags are refreshed only when all operands share a field; a
// single operand has no links and matches at once.
QelProximityNode::Test QelProximityNode::test() {
    reference_.document = children_[0].hit->document;
    reference_.field = children_[0].hit->field;
    bool aligned = true;
    for (int32_t i = 1; i < count_; ++i) {
        const QelHit& h = *children_[i].hit;
        if (!sameSpan(h, reference_)) aligned = false;
        // Documents run from high numbers to low, fields from low to high. With operands in
        // documents 9, 7 and 8 the reference ends at 7.
        if (h.document < reference_.document ||
            (h.document == reference_.document && h.field > reference_.field)) {
            reference_.document = h.document;
            reference_.field = h.field;
        }
    }
    if (!aligned) return kMisaligned;
    bool all = true;
    for (int32_t i = 0; i + 1 < count_; ++i) {
        Child& e = children_[i];
        e.linkFailed = linkHolds(e.joinKind, e.distance, *e.hit, *children_[i + 1].hit) ? 0 : 1;
        if (e.linkFailed) all = false;
    }
    return all ? kMatch : kLinksFailed;
}

bool QelProximityNode::step(int32_t i, VekMsg** status) {
    Child& e = children_[i];
    const int32_t n = strides_[static_cast<size_t>(i)];
    // A nested positional proximity moves by all the hits of one match, so that the cursor comes
    // to rest on the first hit of its next one.
    for (int32_t k = 0; k < n && e.hit; ++k) e.hit = e.cursor.next(status);
    if (*status || !e.hit) {
        exhausted_ = 1;
        return false;
    }
    return true;
}

// Moves the operands on after a failed test(), using the reference or the link flags that test
// left. The caller must test again, unless exhausted_ or the status is set.
void QelProximityNode::advance(Test t, VekMsg** status) {
    if (t == kMisaligned) {
        // A seek may land past the reference, which then moves on and leaves operands already
        // handled behind it. The rounds repeat until no operand had to move; all then stand in the
        // same field.
        for (bool moved = true; moved;) {
            moved = false;
            for (int32_t i = 0; i < count_; ++i) {
                Child& e = children_[i];
                QelHit r = reference_;
                r.position = -1;
                r.count = -1;
                if (!hitPrecedes(*e.hit, r)) continue;
                e.hit = e.cursor.seek(status, &r);
                if (*status || !e.hit) {
                    exhausted_ = 1;
                    return;
                }
                moved = true;
                const QelHit& h = *e.hit;
                if (h.document < reference_.document ||
                    (h.document == reference_.document && h.field > reference_.field)) {
                    reference_.document = h.document;
                    reference_.field = h.field;
                }
            }
        }
        return;
    }
    int32_t pick = -1;
    for (int32_t i = 0; i < count_; ++i) {
        // Only operands on a failed link are candidates, and the earliest hit among them moves.
        // With a w/3 b, a at 10 and b at 20, a moves; with b at 5 it is b. The flag of the last
        // operand is never set by test(), hence the bound.
        bool touches = (i + 1 < count_ && children_[i].linkFailed) || (i > 0 && children_[i - 1].linkFailed);
        if (touches && (pick < 0 || before(*children_[i].hit, *children_[pick].hit))) pick = i;
    }
    if (pick < 0)
        for (int32_t i = 0; i < count_; ++i)
            if (pick < 0 || before(*children_[i].hit, *children_[pick].hit)) pick = i;
    (void)step(pick, status);
}

// Begins a run: output buffer, strides, first hits and weights. False means no hits or an error in
// *status; nextHits then sets exhausted_, which keeps later calls away from operands without a
// hit.
bool QelProximityNode::start(VekMsg** status, int32_t want, const QelHit* target) {
    restart_ = 0;
    emitting_ = exhausted_ = firstEmit_ = 0;
    if (count_ == 0) return false;
    int32_t n = systemNumber(85, "min");
    startChildren(n < 1 ? 1 : n);
    int32_t room = context_ ? context_->defaultBlockSize() : 10;
    // The hits one match of each operand takes: a nested positional
    // proximity yields one per operand of its own. Worked out here, once
    // per run, rather than at every step of the hot loops.
    strides_.assign(static_cast<size_t>(count_), 1);
    for (int32_t i = 0; i < count_; ++i)
        if (auto* p = dynamic_cast<QelProximityNode*>(children_[i].node()); p && p->expanded_)
            strides_[static_cast<size_t>(i)] = p->childCount();
    if (expanded_) {
        // Positional output needs room for at least one whole match: (a w/3 b) w/5 c takes 2 + 1 =
        // 3 hits. The caller's wish enlarges the buffer only in this mode.
        int32_t whole = 0;
        for (int32_t i = 0; i < count_; ++i) {
            auto* p = dynamic_cast<QelProximityNode*>(children_[i].node());
            whole += p ? p->childCount() : 1;
        }
        if (whole > room) room = whole;
        if (want > room) room = want;
    }
    if (VekMsg* m = allocateOutput(room)) {
        *status = m;
        return false;
    }
    for (int32_t i = 0; i < count_; ++i) {
        Child& e = children_[i];
        e.hit = e.cursor.seek(status, target);
        // Every operand must take part in a match, so one without hits ends the run.
        if (*status || !e.hit) return false;
    }
    tableFor_ = tableFor_ == count_ ? tableFor_ : -1;
    prepareWeights();
    for (int32_t i = 0; i < count_; ++i) weights_[static_cast<size_t>(i)].matches = 1;
    return true;
}

// Adds up the operands' weights for their match counts. reps holds the hits of the document's
// first window, so the distances that raise a score come from that window alone.
int32_t QelProximityNode::scoreDocument(const std::vector<QelHit>& reps) const {
    const bool weighting = context_ && context_->proximityWeighting();
    const int32_t boost = context_ ? context_->boostPercent() : 0;
    const int32_t reverse = context_ ? context_->reverseDistanceFactor() : 0;
    auto raised = [&](int32_t s, const QelHit& earlier, const QelHit& later) {
        return proximityRaised(s, boost, static_cast<int64_t>(later.position) - earlier.position, reverse);
    };
    int64_t sum = 0;
    for (int32_t i = 0; i < count_; ++i) {
        const Weights& w = weights_[static_cast<size_t>(i)];
        int32_t m = w.matches < w.filled ? w.matches : w.filled;
        int32_t s = w.weight[m < 0 ? 0 : m];
        if (!weighting) {
            sum += s;
        } else if (count_ == 1) {
            // A lone operand has no neighbour to be near to; with weighting on, its own hit's
            // score is used instead of the table.
            sum += reps[0].score;
        } else if (!children_[i].boostMark) {
            sum += s;
        } else {
            // Looks for the nearest marked operand on each side, passing over unmarked ones. A
            // side without one contributes the plain weight.
            int32_t prev = -1, next = -1;
            for (int32_t p = i - 1; p >= 0 && prev < 0; --p)
                if (children_[p].boostMark) prev = p;
            for (int32_t q = i + 1; q < count_ && next < 0; ++q)
                if (children_[q].boostMark) next = q;
            int32_t s1 = prev >= 0 ? raised(s, reps[static_cast<size_t>(prev)], reps[static_cast<size_t>(i)]) : s;
            int32_t s2 = next >= 0 ? raised(s, reps[static_cast<size_t>(i)], reps[static_cast<size_t>(next)]) : s;
            // Each half is rounded down by itself: 7 and 4 give 3 + 2 = 5, and 5 and 5 give 4.
            sum += s1 / 2 + s2 / 2;
        }
    }
    return clampScore(sum);
}

// On entry *count is the number of hits wanted, on return the number delivered. The result points
// into output_, which the next call fills again. Emission state lives in members, so a match cut
// off by a full buffer continues in the next call.
const QelHit* QelProximityNode::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    VekMsg* local = nullptr;
    VekMsg** st = status ? status : &local;
    int32_t want = count ? *count : 0;
    if (count) *count = 0;
    if (restart_) {
        if (!start(st, want, target)) {
            exhausted_ = 1;
            return *st ? fail(st, nullptr) : nullptr;
        }
    } else if (target && !exhausted_ && !emitting_) {
        // A target is ignored while a match is being emitted, since moving the operands then would
        // lose its remaining hits.
        for (int32_t i = 0; i < count_; ++i) {
            Child& e = children_[i];
            if (!hitPrecedes(*e.hit, *target)) continue;
            e.hit = e.cursor.seek(st, target);
            if (*st) return fail(st, nullptr);
            if (!e.hit) {
                exhausted_ = 1;
                break;
            }
        }
    }
    int32_t out = 0;
    const int32_t room = outputLimit_ > 0 ? outputLimit_ : outputCapacity_;
    // True when the client asked to stop (the status says so).
    auto interrupted = [&]() {
        // The counter survives between calls, so many short calls also reach the poll.
        if (++sincePoll_ < kPollSteps) return false;
        sincePoll_ = 0;
        if (!context_ || !context_->checkInterrupt()) return false;
        *st = VekError(kQelInterrupted, nullptr);
        return true;
    };
    if (mode_ == kQelPrepareUnscored) {
        while (out < room && !exhausted_ && !*st) {
            if (interrupted()) break;
            if (emitting_ && firstEmit_) {
                int32_t j = 0;
                // On a tie the later operand is taken.
                for (int32_t i = 1; i < count_; ++i)
                    if (!before(*children_[j].hit, *children_[i].hit)) j = i;
                output_[out++] = *children_[j].hit;
                Child& e = children_[j];
                e.hit = e.cursor.next(st);
                if (*st) break;
                // While the match still holds after the move, the next earliest hit belongs to it
                // too. For a w/3 b with a at 1, 2, 9 and b at 4, this step puts out 1 and 2; at 9
                // the link fails, a is marked done and the step below puts out 4.
                if (!e.hit || test() != kMatch) {
                    firstEmit_ = 0;
                    e.emitted = 1;
                    if (!e.hit) e.hit = nullptr;
                }
                continue;
            }
            if (emitting_) {
                int32_t j = -1;
                for (int32_t i = 0; i < count_; ++i) {
                    const Child& e = children_[i];
                    if (e.emitted || !e.hit) continue;
                    if (j < 0 || before(*e.hit, *children_[j].hit)) j = i;
                }
                if (j >= 0) {
                    Child& e = children_[j];
                    e.emitted = 1;
                    const int32_t n = strides_[static_cast<size_t>(j)];
                    // Bounded by the buffer and not by the smaller output limit, so that the limit
                    // does not split a nested match.
                    for (int32_t k = 0; k < n && e.hit && out < outputCapacity_; ++k) {
                        output_[out++] = *e.hit;
                        e.hit = e.cursor.next(st);
                    }
                    if (*st) break;
                    continue;
                }
                emitting_ = 0;
                // Running out is noted only now, after the operands' remaining hits of this match
                // have been put out.
                for (int32_t i = 0; i < count_; ++i)
                    if (!children_[i].hit) exhausted_ = 1;
                continue;
            }
            Test t = test();
            if (t == kMatch) {
                for (int32_t i = 0; i < count_; ++i) children_[i].emitted = 0;
                emitting_ = firstEmit_ = 1;
            } else {
                advance(t, st);
            }
        }
    } else {
        std::vector<QelHit> reps;
        while (out < room && !exhausted_ && !*st) {
            if (interrupted()) break;
            Test t = test();
            if (t != kMatch) {
                advance(t, st);
                continue;
            }
            // The hits are copied because the cursors move on while the document's further windows
            // are counted.
            reps.clear();
            for (int32_t i = 0; i < count_; ++i) {
                reps.push_back(*children_[i].hit);
                weights_[static_cast<size_t>(i)].matches = 1;
            }
            QelHit h = reps[0];
            h.score = 0;
            h.count = 0;
            const int32_t document = h.document;
            int32_t windows = 0;
            for (;;) {
                ++windows;
                QelHit span = reference_;
                bool left = false;
                // After each window all operands move on together. A hit still in the window's
                // field raises that operand's match count; leaving the document ends the counting
                // once the round is complete.
                for (int32_t i = 0; i < count_ && !exhausted_; ++i) {
                    if (!step(i, st)) break;
                    if (sameSpan(*children_[i].hit, span))
                        ++weights_[static_cast<size_t>(i)].matches;
                    else if (children_[i].hit->document != document)
                        left = true;
                }
                if (exhausted_ || *st || left) break;
                Test u = test();
                while (u != kMatch && !exhausted_ && !*st) {
                    if (interrupted()) break;
                    advance(u, st);
                    if (exhausted_ || *st) break;
                    bool off = false;
                    for (int32_t i = 0; i < count_; ++i)
                        if (children_[i].hit->document != document) off = true;
                    if (off) break;
                    u = test();
                }
                if (u != kMatch || exhausted_ || *st) break;
            }
            if (*st) break;
            // An exhausted operand still lets the document counted so far through; an error does
            // not. level_ acts as the least number of windows.
            if (windows > 0 && windows >= level_) {
                h.score = scoreDocument(reps);
                // The number of windows travels as a negative count: 3 windows give -4.
                if (level_ != 0) h.count = -1 - windows;
                output_[out++] = h;
            }
        }
    }
    // On an error the hits gathered in this call are dropped, and *count stays 0.
    if (*st) return fail(st, nullptr);
    if (count) *count = out;
    return out ? output_ : nullptr;
}
