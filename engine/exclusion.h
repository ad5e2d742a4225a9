// Exclusion operators and the all-documents term.
//
//   QelNotStream       "a not b" (kind 18): the documents of a in which b has
//                      no hit
//   QelNotSameStream   "a notsame b" (kind 20): the hits of a for which b has
//                      no hit in the same document, field and paragraph
//   QelUnaryNotStream  "(NOT x)" (kind 19): everything but x; it is never
//                      evaluated itself but turns into "* not x", or, inside
//                      an "and" or under a "not", into the operand it negates
//   QelTermStream      "*" (kind 21): every document of the database once,
//                      from the universal postings list when the database has
//                      one, else by walking its document locations
//
// The two-operand forms share QelBinaryOperatorStream: two owned operands,
// one output hit handed out as a block of one, and the comparison of the
// current left and right hits (negative: the left hit comes first; 0: the
// right hit excludes it; positive: the right stream is behind).
#ifndef QEL_ENGINE_EXCLUSION_H
#define QEL_ENGINE_EXCLUSION_H

#include <cstdint>

#include "engine/postingsnodes.h"
#include "engine/querynode.h"
#include "engine/ranking.h"
#include "qel/vekstring.h"

// The documents of a database in hit order (highest first), as its location
// file knows them. The database layer gives one through the search
// context's database record; without one the documents are taken as 1 to
// the database's document count.
class QelDocumentLocations {
public:
    virtual ~QelDocumentLocations() = default;
    // 0 when there are no documents.
    virtual int32_t highestDocument() const = 0;
    virtual int32_t lowestDocument() const = 0;
    // The next lower document, 0 when there is none.
    virtual int32_t previousDocument(int32_t document) const = 0;
};

class QelBinaryOperatorStream : public QelQueryNode {
public:
    explicit QelBinaryOperatorStream(QelSearchContext* context);
    ~QelBinaryOperatorStream() override;

    void release() override;
    void attach(QelFieldSet* fields) override;
    // The first free side takes the operand; with both set it is deleted.
    [[nodiscard]] VekMsg* addOperand(QelQueryNode* operand, int32_t weight) override;
    int32_t streamCount() const override;
    QelQueryNode* rewrite(VekMsg** status) override;
    // A prefix exclusion is a unary negation (of the operand still to come).
    QelQueryNode* asPrefixOperator() override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    void describe(VekString& text) const override;
    bool matchesNothing() const override { return left_ ? left_->matchesNothing() : true; }
    bool matchesEverything() const override { return left_ ? left_->matchesEverything() : true; }
    // "* not x" is the negation of x.
    bool isNegation() const override;
    void rewind() override;
    QelQueryNode* takeNegatedOperand() override;
    QelTermSource* nthTermSource(int32_t* n) override;
    QelTermProducer* nthTermProducer(int32_t* n) override;
    void restrictFields(QelFieldSet& set) const override;
    void collectFields(QelFieldSet& set) const override;

    virtual void operatorText(VekString& text) const = 0;

    QelQueryNode* left() const { return left_; }
    QelQueryNode* right() const { return right_; }
    int32_t mode() const { return mode_; }

protected:
    using Compare = int32_t (*)(const QelHit& a, const QelHit& b);
    // Gives the left operand up and deletes the node.
    QelQueryNode* leaveLeft();
    void startCursors(int32_t leftBlock, int32_t rightBlock);
    void advanceLeft(VekMsg** status) { leftHit_ = leftCursor_.next(status); }
    void advanceRight(VekMsg** status) { rightHit_ = rightCursor_.next(status); }
    void seekLeft(VekMsg** status, const QelHit* target) { leftHit_ = leftCursor_.seek(status, target); }
    void seekRight(VekMsg** status, const QelHit* target) { rightHit_ = rightCursor_.seek(status, target); }

    int32_t restart_ = 1;
    QelHit output_;
    const QelHit* leftHit_ = nullptr;
    const QelHit* rightHit_ = nullptr;
    QelHitCursor leftCursor_;
    QelHitCursor rightCursor_;
    QelQueryNode* left_ = nullptr;
    QelQueryNode* right_ = nullptr;
    int32_t mode_ = 0;
    Compare compare_;
    int32_t weights_[kQelWeightTableSize] = {};
    int32_t weightCount_ = 1;
};

class QelNotStream : public QelBinaryOperatorStream {
public:
    explicit QelNotStream(QelSearchContext* context);

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindNot; }
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // The left operand's.
    int32_t maxScore() const override;
    void operatorText(VekString& text) const override { text += " not "; }
};

class QelNotSameStream : public QelBinaryOperatorStream {
public:
    explicit QelNotSameStream(QelSearchContext* context);

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindNotSame; }
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // The weight of the most hits counted.
    int32_t maxScore() const override { return weights_[weightCount_]; }
    void operatorText(VekString& text) const override { text += " notsame "; }

private:
    // -1 when the right stream has run out.
    int32_t compareCurrent() const;
};

class QelUnaryNotStream : public QelQueryNode {
public:
    explicit QelUnaryNotStream(QelSearchContext* context) : QelQueryNode(context) {}
    ~QelUnaryNotStream() override { delete operand_; }

    int32_t kind() const override { return kQelKindUnaryNot; }
    void attach(QelFieldSet* fields) override {
        if (operand_) operand_->attach(fields);
    }
    // Replaces the operand.
    [[nodiscard]] VekMsg* addOperand(QelQueryNode* operand, int32_t weight) override;
    int32_t streamCount() const override { return operand_ ? operand_->streamCount() : 0; }
    QelQueryNode* rewrite(VekMsg** status) override;
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    void describe(VekString& text) const override;
    bool matchesNothing() const override { return operand_ ? operand_->matchesNothing() : true; }
    bool matchesEverything() const override { return operand_ ? operand_->matchesEverything() : true; }
    bool isNegation() const override { return true; }
    QelQueryNode* takeNegatedOperand() override {
        QelQueryNode* n = operand_;
        operand_ = nullptr;
        return n;
    }

    QelQueryNode* operand() const { return operand_; }

private:
    // "* not operand", the operand handed over; null (status set) when it
    // cannot be built.
    QelNotStream* allButOperand(VekMsg** status);

    QelQueryNode* operand_ = nullptr;
};

class QelTermStream : public QelQueryNode {
public:
    // Reads the universal postings list of the context's inverted file; a
    // failure to read it is left in *status (the term then walks the
    // document locations).
    explicit QelTermStream(QelSearchContext* context, VekMsg** status = nullptr);
    ~QelTermStream() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindAllDocuments; }
    // A buffered stream over a source that takes every word.
    QelQueryNode* expand(QelPlanState* plan, VekMsg** status) override;
    void describe(VekString& text) const override { text += "*"; }
    // Leaves are read once: a used universal list is read again.
    void rewind() override {
        restart_ = 1;
        lastDocument_ = 0;
        if (universal_ && used_) reload_ = 1;
    }

    bool hasUniversalList() const { return universal_ != nullptr; }

private:
    // The universal list's leaf, or null when there is none.
    QelPostingsNode* readUniversal(VekMsg** status) const;

    int32_t restart_ = 1;
    int32_t used_ = 0;
    int32_t reload_ = 0;
    int32_t lastDocument_ = 0;  // the location walk's
    QelHit output_;
    QelPostingsNode* universal_ = nullptr;
    QelHitCursor cursor_;
    const QelDocumentLocations* locations_ = nullptr;
    QelDocumentLocations* ownLocations_ = nullptr;
};

#endif
