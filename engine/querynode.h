// QelQueryNode: the base of every evaluation node, and QelObjectHolder, the
// one-word owner through which plans, term sources and term producers are
// handed around.
//
// A query is evaluated by a tree of nodes that all speak one protocol: the
// caller asks a node for the next block of hits (nextHits), optionally naming
// a target before which nothing is wanted, and gets a block in hit order
// (hit.h). Around it the base defines the life of a tree: building
// (addOperand), rewriting and expanding, preparation (prepare: the node
// learns how many documents it matches, builds its weights and may replace
// itself), evaluation, rewinding and description as query text.
//
// Ownership: a parent owns its operands and deletes them with itself. An
// operation that returns a node (rewrite, asPrefixOperator, expand, prepare)
// consumes the node it was called on, deleting it when it is not the node
// returned; the caller replaces its pointer with the result. A null result
// means the subtree matches nothing.
//
// Failures go to the VekMsg** status of the run; allocation failures are
// 0x40020. The virtual operations are declared in their protocol order; list
// operators add theirs after these, leaves after the lists'.
#ifndef QEL_ENGINE_QUERYNODE_H
#define QEL_ENGINE_QUERYNODE_H

#include <cstdint>

#include "engine/hit.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelSearchContext;
class QelFieldSet;
class QelPlanState;
class QelTermSource;
class QelTermProducer;
class QelPostingsReader;
class QelHitTable;
struct QelColumnSpec;
class QelTextBuffer;
class QelBuffer;
class QelObjectHolder;

// Kind codes (QelQueryNode::kind).
enum : int32_t {
    kQelKindAnd = 6,
    kQelKindOr = 7,
    kQelKindStemOr = 8,
    kQelKindProximity = 10,
    kQelKindTerm = 16,  // the default: term nodes, postings leaves, streams
    kQelKindNot = 18,
    kQelKindUnaryNot = 19,
    kQelKindNotSame = 20,
    kQelKindAllDocuments = 21,
    kQelKindTermSet = 40,
    kQelKindStoredResult = 42,
    kQelKindAtLeast = 43,
    kQelKindRange = 91,
};

// Preparation modes (the second argument of prepare).
enum : int32_t {
    kQelPrepareScored = 472,    // the hits' scores are used
    kQelPrepareUnscored = 473,  // only which documents or positions match
};

// Anything a QelObjectHolder may own: deleted through this destructor.
class QelHeldObject {
public:
    virtual ~QelHeldObject() = default;
};

class QelQueryNode : public QelHeldObject {
public:
    // weighted 1, level 0, owned mark 0, maximum score -1, fixed score 0.
    explicit QelQueryNode(QelSearchContext* context);
    QelQueryNode(const QelQueryNode&) = delete;
    QelQueryNode& operator=(const QelQueryNode&) = delete;
    ~QelQueryNode() override;

    // The next block of hits in hit order, its length in *count; on entry
    // *count is the most wanted (0: the context's default block size). No
    // hit of the block precedes target when one is given. Null at the end,
    // or on a failure reported through *status. The block stays valid until
    // the next call. Base: null.
    virtual const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target);
    // Drops evaluation resources; operators forward. Base: nothing.
    virtual void release();
    // The kind code. Base: 16.
    virtual int32_t kind() const;
    // Hands a shared field restriction to the node. Base: nothing.
    virtual void attach(QelFieldSet* fields);
    // level = max(level, n).
    virtual void raiseLevel(int32_t n);
    // Operators take the operand. The base takes no operands: it deletes
    // the one given (it was handed over) and answers null.
    [[nodiscard]] virtual VekMsg* addOperand(QelQueryNode* operand, int32_t weight);
    // Postings streams under the node. Base: 1.
    virtual int32_t streamCount() const;
    // Simplification after parsing. Base: the node itself.
    virtual QelQueryNode* rewrite(VekMsg** status);
    // An operator token without a left operand. Base: the node itself.
    virtual QelQueryNode* asPrefixOperator();
    // The per-document form (evaluation against one document's words).
    // Base: the node itself.
    virtual QelQueryNode* expand(QelPlanState* plan, VekMsg** status);
    // Adds the estimated matching documents to *documentCount, builds the
    // weights when mode is 472 and returns the node to evaluate. Base: the
    // node itself.
    virtual QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status);
    // Base: the kind codes are equal.
    virtual bool sameKind(const QelQueryNode& other) const;
    // Appends the node in query syntax. Base: nothing.
    virtual void describe(VekString& text) const;
    // The highest score a hit can carry. Base: the fixed score when not 0,
    // else 1.
    virtual int32_t maxScore() const;
    // Base: 1.
    virtual int32_t termCount() const;
    // Base: 1.
    virtual int32_t minimumTermsPerMatch() const;
    // Base: false.
    virtual bool matchesNothing() const;
    // Base: false.
    virtual bool isNegation() const;
    // Restarts evaluation from the first hit. Base: nothing.
    virtual void rewind();
    // Gives up the negated operand. Base: null.
    virtual QelQueryNode* takeNegatedOperand();
    // Base: matchesNothing() or matchesEverything().
    virtual bool isTrivial() const;
    // Base: false.
    virtual bool matchesEverything() const;
    // The query's term matcher: a new holder of the context's term-source
    // group, which the context gives up (making it first when it has none).
    virtual QelObjectHolder* takeTermSources();
    // Term-set nodes count *n down and answer the source of the n-th one
    // that has one. Base: null.
    virtual QelTermSource* nthTermSource(int32_t* n);
    // The same over every term-set node's producer. Base: null.
    virtual QelTermProducer* nthTermProducer(int32_t* n);
    // Clears in set the fields a restricted term lacks. Base: nothing.
    virtual void restrictFields(QelFieldSet& set) const;
    // Adds a restricted term's fields to set. Base: nothing.
    virtual void collectFields(QelFieldSet& set) const;

    // Evaluates the node from its first hit with the default block size and
    // keeps the *n highest-scoring hits in hits, highest first; a hit goes
    // before the first kept hit of a strictly lower score, so equal scores
    // keep the earlier hit first. On return *n is the number kept and *seen
    // the hits walked; the result is the status of the last nextHits.
    [[nodiscard]] VekMsg* collectTopHits(QelHit* hits, int32_t* n, int32_t* seen);

    bool weighted() const { return weighted_ != 0; }
    void setWeighted(bool w) { weighted_ = w ? 1 : 0; }
    QelSearchContext* context() const { return context_; }
    int32_t level() const { return level_; }
    int32_t ownedMark() const { return ownedMark_; }
    void setOwnedMark(int32_t m) { ownedMark_ = m; }
    // Set on the root by the driver and by lists on their children; -1
    // until then.
    int32_t maxScoreLimit() const { return maxScore_; }
    void setMaxScoreLimit(int32_t s) { maxScore_ = s; }
    // Not 0: the score of every hit of a scored leaf.
    int32_t fixedScore() const { return fixedScore_; }
    void setFixedScore(int32_t s) { fixedScore_ = s; }

protected:
    int32_t weighted_ = 1;
    QelSearchContext* context_;
    int32_t level_ = 0;
    int32_t ownedMark_ = 0;
    int32_t maxScore_ = -1;
    int32_t fixedScore_ = 0;
};

// The search context's term-source group as a new holder, the context
// giving it up (made first when it has none). Defined with the search
// context.
QelObjectHolder* takeContextTermSources(QelSearchContext* context);

// Owns one object (a query node, a term source or a term producer) and
// deletes it with itself.
class QelObjectHolder {
public:
    explicit QelObjectHolder(QelHeldObject* object) : object_(object) {}
    QelObjectHolder(const QelObjectHolder&) = delete;
    QelObjectHolder& operator=(const QelObjectHolder&) = delete;
    ~QelObjectHolder() { delete object_; }

    QelHeldObject* object() const { return object_; }
    // The held object when it is a query node, else null.
    QelQueryNode* node() const { return dynamic_cast<QelQueryNode*>(object_); }
    // Gives the object up without deleting it.
    QelHeldObject* release() {
        QelHeldObject* o = object_;
        object_ = nullptr;
        return o;
    }

    // The held node's term sources (its takeTermSources); null when the
    // holder holds no node.
    QelObjectHolder* takeTermSources();

    // Defined with the parts that own what they forward to: the query
    // driver (runQueryToResult), term sources (nextTerm is the source's
    // accept; reset) and term producers (nextTermReader).
    QelHitTable* runQueryToResult(const QelColumnSpec& columns, VekMsg** status);
    int32_t nextTerm(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont);
    void reset(int32_t n);
    [[nodiscard]] VekMsg* nextTermReader(QelBuffer& key, int32_t* info, QelPostingsReader& reader);

private:
    QelHeldObject* object_;
};

// Deletes the object through its virtual destructor; null is accepted.
void destroyObject(QelHeldObject* object);

#endif
