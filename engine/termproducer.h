// Term producers: what hands out the terms of an expanded query term one at
// a time, each with its postings node. The term-set node (termsetnode.h)
// drains a producer when the query is prepared.
//
//   QelTermProducer   the interface
//   QelTermSetStream  a producer that walks the dictionary under one term
//                     source and hands out the postings leaf of every
//                     accepted key; pattern, stem, fuzzy and numeric-range
//                     sources are planned through it
#ifndef QEL_ENGINE_TERMPRODUCER_H
#define QEL_ENGINE_TERMPRODUCER_H

#include <cstdint>

#include "engine/querynode.h"
#include "qel/qelbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelFieldSet;
class QelSearchContext;
class QelTermSource;

// Producer kinds besides a term-set stream's (which answers its source's).
enum : int32_t {
    kQelProducerPercentFilter = 44,
    kQelProducerExpander = 45,
};

// The base of everything that hands out terms one at a time, each as the
// postings node of the term.
class QelTermProducer : public QelHeldObject {
public:
    explicit QelTermProducer(QelSearchContext* owner) : owner_(owner) {}
    ~QelTermProducer() override = default;

    // The next term's key in key and its postings node (the caller owns
    // it); null at the end or on a failure (in *status).
    virtual QelQueryNode* nextTerm(QelBuffer& key, int32_t* info, VekMsg** status) = 0;
    virtual void describe(VekString& text) const { (void)text; }
    virtual int32_t kind() const = 0;
    // Starts the producer on an object. Base: nothing.
    [[nodiscard]] virtual VekMsg* addOperand(QelQueryNode* operand, int32_t flag);
    // Hands a field set on; returns the one given.
    virtual QelFieldSet* attach(QelFieldSet* fields) { return fields; }
    // The producer's term source; null by default.
    virtual QelTermSource* termSource() const { return nullptr; }

    QelSearchContext* owner() const { return owner_; }

protected:
    QelSearchContext* owner_;
};

// Lets go of a node a producer handed out: postings leaves are shared by
// reference, any other node is deleted. Null is accepted.
void qelDropProducedNode(QelQueryNode* node);

// Walks the dictionary of the context's inverted file from the source's
// start key; a scan the source ends with a failure reports it. The
// dictionary cursor is shared by every caller, so the stream keeps the key
// it returned last and seeks back to it before stepping on.
class QelTermSetStream : public QelTermProducer {
public:
    // Takes a reference on the source.
    QelTermSetStream(QelSearchContext* owner, QelTermSource* source);
    ~QelTermSetStream() override;

    QelQueryNode* nextTerm(QelBuffer& key, int32_t* info, VekMsg** status) override;
    void describe(VekString& text) const override;
    int32_t kind() const override;
    // To the source, when it has none yet.
    QelFieldSet* attach(QelFieldSet* fields) override;
    QelTermSource* termSource() const override { return source_; }

private:
    QelTermSource* source_;
    int32_t first_ = 1;
    int32_t steps_ = 0;
    QelBuffer start_;
    QelBuffer last_;  // the key handed out last
    bool done_ = false;
};

#endif
