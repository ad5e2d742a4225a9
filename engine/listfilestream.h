// QelListFileStream: the base of the operators with any number of operands
// ("or", "stem_or", "and", the proximity lists). It keeps one entry per
// child with the child's hit cursor, and does the operand management,
// preparation, expansion, description, scoring bookkeeping and rewrite
// helpers (flattening nested lists of the same kind, dropping trivial
// children) that the lists share. Derived lists supply nextHits.
//
// QelOrListStream ("or", kind 7) unites its children: a document's score is
// the sum of its matching children's, with a proximity bonus between
// weighted children whose hits lie close in one field. QelStemOrStream
// ("stem_or", kind 8) unites the variants of one term, unscored, and scores
// itself like a single term from their summed document frequency.
#ifndef QEL_ENGINE_LISTFILESTREAM_H
#define QEL_ENGINE_LISTFILESTREAM_H

#include <cstdint>

#include "engine/postingsnodes.h"
#include "engine/querynode.h"
#include "engine/ranking.h"
#include "qel/vekstring.h"

class QelListFileStream : public QelQueryNode {
public:
    struct Child {
        QelHitCursor cursor;
        const QelHit* hit = nullptr;  // the child's current hit, null when exhausted
        int32_t joinKind = 0;         // the operator joining it to the next child
        int32_t distance = 1;         // that operator's distance, or the weight
        int32_t tieIndex = 0;         // derived lists' words
        int32_t emitted = 0;
        int32_t documentCount = 0;    // from the last prepare
        int32_t linkFailed = 0;
        int32_t reserved = 0;
        int32_t boostMark = 0;        // counts as weighted

        QelQueryNode* node() const { return cursor.node; }
    };

    QelListFileStream(QelSearchContext* context, int32_t growthStep, const char* name);
    // Deletes every child.
    ~QelListFileStream() override;

    void release() override;
    void attach(QelFieldSet* fields) override;
    // Takes the child (null is ignored); 0x40020 when the array cannot grow
    // (the child is deleted then: it was handed over).
    [[nodiscard]] VekMsg* addOperand(QelQueryNode* child, int32_t weight) override;
    int32_t streamCount() const override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    void describe(VekString& text) const override;
    int32_t maxScore() const override;
    int32_t termCount() const override;
    int32_t minimumTermsPerMatch() const override;
    void rewind() override;
    QelTermSource* nthTermSource(int32_t* n) override;
    QelTermProducer* nthTermProducer(int32_t* n) override;
    void restrictFields(QelFieldSet& set) const override;
    void collectFields(QelFieldSet& set) const override;

    virtual bool isPositional() const { return false; }
    virtual void setDocumentFrequency(int32_t n) { (void)n; }
    virtual bool requiresAll() const { return true; }
    // The operator's name; a proximity list answers for the entry's joining
    // operator.
    virtual VekString name(int32_t entry) const {
        (void)entry;
        return name_;
    }

    // ---- helpers of the derived lists and the indexer's merge ----
    [[nodiscard]] VekMsg* flattenSameKind();
    // True when the list is gone and *result holds its replacement (null).
    bool rewriteChildren(QelQueryNode** result, VekMsg** status);
    // True when the list is gone: no children (and not everything), or one
    // child (not for "stem_or"), which *result then holds.
    bool collapseTrivial(QelQueryNode** result);
    // Deletes child i and closes the gap.
    void removeChild(int32_t i);
    // The output buffer for n hits (0: the default block size); nothing
    // when one exists.
    [[nodiscard]] VekMsg* allocateOutput(int32_t n);
    // Points every cursor at its child and marks the weighted children.
    void startChildren(int32_t blockLength);
    void markWeightedChildren() const;
    void clearChildren();
    void clearAnyOfState() {
        if (count_ == 0) anyOf_ = 0;
    }
    [[nodiscard]] VekMsg* growChildren(int32_t n);
    // Deletes the children whose owned mark is set, forgets the others.
    void dropOwnedChildren();

    int32_t childCount() const { return count_; }
    Child& child(int32_t i) { return children_[i]; }
    const Child& child(int32_t i) const { return children_[i]; }
    int32_t allOfState() const { return allOf_; }
    int32_t anyOfState() const { return anyOf_; }

protected:
    // Gives the child up without deleting it.
    QelQueryNode* detachChild(int32_t i);
    // A message: the children drop their resources and the call answers
    // null.
    const QelHit* fail(VekMsg** status, VekMsg* m);

    int32_t count_ = 0;
    Child* children_ = nullptr;
    int32_t growth_;
    int32_t capacity_ = 0;
    int32_t restart_ = 1;
    int32_t childrenChanged_ = 0;  // counts every change of the children
    int32_t live_ = 0;
    QelHit* output_ = nullptr;
    int32_t outputCapacity_ = 0;
    int32_t outputLimit_ = 0;  // hits a block may hold
    int32_t allOf_ = 1;
    int32_t anyOf_ = 2;
    int32_t mode_ = kQelPrepareScored;
    VekString name_;
};

class QelOrListStream : public QelListFileStream {
public:
    explicit QelOrListStream(QelSearchContext* context, const char* name = "or");

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindOr; }
    QelQueryNode* rewrite(VekMsg** status) override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    bool sameKind(const QelQueryNode& other) const override;
    bool matchesNothing() const override { return count_ == 0 && anyOf_ == 0; }
    bool matchesEverything() const override { return count_ == 0 && anyOf_ != 0; }
    bool requiresAll() const override { return false; }

    // The indexer's merge takes one hit at a time.
    [[nodiscard]] VekMsg* limitOutputToOneHit();
    void restoreOutputEnd();

protected:
    // Starts the children or seeks them to the target; false at the end.
    bool advanceToTarget(VekMsg** status, int32_t blockLength, const QelHit* target);
    bool before(const QelHit& a, const QelHit& b) const {
        return expanded_ ? detailPrecedes(a, b) : hitPrecedes(a, b);
    }
    // Indexes of the children tied on the first hit, in child order. With
    // next given, *next is the first of the other children's hits, or null
    // when there is none or when the hits are not all positional (then the
    // hit order is not a total order and no "first" is certain).
    int32_t collectTies(int32_t* ties, const QelHit** next = nullptr);
    void stepChild(int32_t i, VekMsg** status);

    int32_t expanded_ = 0;
    int32_t savedLimit_ = 0;
    int32_t* ties_ = nullptr;
    int32_t tiesCapacity_ = 0;
    // Between calls: the child alone on the last hit handed out (-1: none)
    // and, when it was ahead of all the others, the others' first hit
    // (leaderAlone_: there were no others). Children move only through this
    // stream, so the others' first hit stays where it was until a target or
    // a restart or a change of the children.
    int32_t single_ = -1;
    int32_t leader_ = -1;
    const QelHit* leaderNext_ = nullptr;
    bool leaderAlone_ = false;
    int32_t leaderChildren_ = 0;  // childrenChanged_ when the two above were set

public:
    ~QelOrListStream() override;
};

class QelStemOrStream : public QelOrListStream {
public:
    explicit QelStemOrStream(QelSearchContext* context);

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindStemOr; }
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    int32_t maxScore() const override { return weights_[k_]; }
    int32_t termCount() const override { return 1; }
    void setDocumentFrequency(int32_t n) override;

    int32_t weightCount() const { return k_; }
    int32_t weight(int32_t i) const { return i >= 0 && i < kQelWeightTableSize ? weights_[i] : 0; }
    int32_t summedFrequency() const { return sum_; }

private:
    int32_t weights_[kQelWeightTableSize] = {};
    int32_t k_ = 0;
    int32_t sum_ = 0;
    int32_t stemMode_ = kQelPrepareScored;
    QelHit skip_;
};

#endif
