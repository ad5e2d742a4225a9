// The query node base: its defaults and the top-hits collector.
#include "engine/querynode.h"

// Gives evaluation nodes neutral defaults: no hits, one stream, one term, and rewriting steps that
// return the node itself, so the caller's pointer stays good. The one real algorithm is
// collectTopHits, which pulls blocks through the virtual nextHits until it answers null and
// insertion-sorts the best hits into the caller's array. It does not call rewind, so the walk
// starts where the node stands.
QelQueryNode::QelQueryNode(QelSearchContext* context) : context_(context) {}

QelQueryNode::~QelQueryNode() = default;

const QelHit* QelQueryNode::nextHits(VekMsg**, int32_t* count, const QelHit*) {
    if (count) *count = 0;
    return nullptr;
}

void QelQueryNode::release() {}

int32_t QelQueryNode::kind() const { return kQelKindTerm; }

void QelQueryNode::attach(QelFieldSet*) {}

void QelQueryNode::raiseLevel(int32_t n) {
    if (n > level_) level_ = n;
}

VekMsg* QelQueryNode::addOperand(QelQueryNode* operand, int32_t) {
    // The operand was handed over; a node without operands must not leak it.
    delete operand;
    return nullptr;
}

int32_t QelQueryNode::streamCount() const { return 1; }

QelQueryNode* QelQueryNode::rewrite(VekMsg**) { return this; }

QelQueryNode* QelQueryNode::asPrefixOperator() { return this; }

QelQueryNode* QelQueryNode::expand(QelPlanState*, VekMsg**) { return this; }

QelQueryNode* QelQueryNode::prepare(int32_t*, int32_t, VekMsg**) { return this; }

bool QelQueryNode::sameKind(const QelQueryNode& other) const { return kind() == other.kind(); }

void QelQueryNode::describe(VekString&) const {}

int32_t QelQueryNode::maxScore() const { return fixedScore_ != 0 ? fixedScore_ : 1; }

int32_t QelQueryNode::termCount() const { return 1; }

int32_t QelQueryNode::minimumTermsPerMatch() const { return 1; }

bool QelQueryNode::matchesNothing() const { return false; }

bool QelQueryNode::isNegation() const { return false; }

void QelQueryNode::rewind() {}

QelQueryNode* QelQueryNode::takeNegatedOperand() { return nullptr; }

bool QelQueryNode::isTrivial() const { return matchesNothing() || matchesEverything(); }

bool QelQueryNode::matchesEverything() const { return false; }

QelObjectHolder* QelQueryNode::takeTermSources() { return takeContextTermSources(context_); }

QelTermSource* QelQueryNode::nthTermSource(int32_t*) { return nullptr; }

QelTermProducer* QelQueryNode::nthTermProducer(int32_t*) { return nullptr; }

void QelQueryNode::restrictFields(QelFieldSet&) const {}

void QelQueryNode::collectFields(QelFieldSet&) const {}

VekMsg* QelQueryNode::collectTopHits(QelHit* hits, int32_t* n, int32_t* seen) {
    // With no array or no positive *n the room is 0: hits are still walked and counted, but none
    // is stored.
    const int32_t room = (n && *n > 0 && hits) ? *n : 0;
    int32_t kept = 0;
    int32_t walked = 0;
    VekMsg* status = nullptr;
    for (;;) {
        int32_t count = 0;
        const QelHit* block = nextHits(&status, &count, nullptr);
        // Only a null block ends the walk; a block of length 0 merely asks again.
        if (!block) break;
        for (int32_t i = 0; i < count; ++i) {
            const QelHit& h = block[i];
            ++walked;
            // Finds the insertion place behind equal scores: with 9, 7, 7 kept, a new 7 goes to
            // index 3 and an 8 to index 1.
            int32_t at = 0;
            while (at < kept && hits[at].score >= h.score) ++at;
            if (at >= room) continue;
            // When the array is full, the shift starts at the last slot and the lowest hit drops
            // out.
            int32_t last = kept < room ? kept : room - 1;
            for (int32_t j = last; j > at; --j) hits[j] = hits[j - 1];
            // Copied, because the block is only valid until the next nextHits.
            hits[at] = h;
            if (kept < room) ++kept;
        }
    }
    if (n) *n = kept;
    if (seen) *seen = walked;
    return status;
}

QelObjectHolder* QelObjectHolder::takeTermSources() {
    // A holder of a term source or producer has no node and yields null.
    QelQueryNode* root = node();
    return root ? root->takeTermSources() : nullptr;
}

void destroyObject(QelHeldObject* object) { delete object; }
