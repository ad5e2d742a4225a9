// Numeric range search: a field compared with two bounds.
//
// QelRangeNode (kind 91) filters the field's numeric postings list (its hits
// carry the field's value in the position word) by value, handing out each
// document with a value in [low, high] once. The same comparison as
// dictionary terms (numbers are indexed as ten-digit keys) is its
// alternative: prepared unscored the node gives way to it; prepared scored
// it keeps its own filter and hands the alternative's term source to the
// query's term-source group, so highlighting finds the numbers.
//
// QelNumericRangeTermSource (kind 91) takes the dictionary keys of the
// numbers between two bounds; bounds that are not numbers are compared as
// plain keys.
#ifndef QEL_ENGINE_RANGENODE_H
#define QEL_ENGINE_RANGENODE_H

#include <cstdint>

#include "engine/postingsnodes.h"
#include "engine/querynode.h"
#include "engine/termsource.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"

// Width of a number in its dictionary key.
constexpr int32_t kQelNumericKeyDigits = 10;

// The dictionary key of a number's text: its digits right-justified in ten
// characters with "0" as fill, made a key by the language system (null:
// bytewise). 0x40020 when memory runs out.
[[nodiscard]] VekMsg* makeNumericKey(const QelTextBuffer& number, QelBuffer& key,
                                     const QelTermKeys* languageSystem);

class QelRangeNode : public QelQueryNode {
public:
    // Takes both nodes (either may be null); low and high are inclusive.
    QelRangeNode(QelSearchContext* context, int32_t low, int32_t high, QelQueryNode* numericPostings,
                 QelQueryNode* alternative);
    ~QelRangeNode() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t kind() const override { return kQelKindRange; }
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // low "--" high
    void describe(VekString& text) const override;
    int32_t maxScore() const override { return 1; }
    void rewind() override { restart_ = 1; }

private:
    int32_t low_;
    int32_t high_;
    QelQueryNode* postings_;
    QelHitCursor cursor_;
    const QelHit* hit_ = nullptr;
    QelHit output_;
    int32_t restart_ = 1;
    QelQueryNode* alternative_;
};

class QelNumericRangeTermSource : public QelTermSource {
public:
    // An empty bound is no bound. A bound that reads as a number becomes its
    // numeric key; one that does not makes the source compare plain keys.
    QelNumericRangeTermSource(const QelBuffer& low, const QelBuffer& high, int32_t lowInclusive,
                              int32_t highInclusive, QelTermKeys* languageSystem);

    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override;
    // Plain keys: the low bound. Numbers: the dictionary start, or the
    // lowest number key ("0") without a low bound.
    void startKey(QelBuffer& key) const override;
    // low ["<"] "--" ["<"] high, each side only when given.
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelSourceRange; }

    bool valid() const { return valid_ != 0; }
    const QelBuffer& lowKey() const { return low_; }
    const QelBuffer& highKey() const { return high_; }

private:
    bool readsAsNumber(const QelBuffer& key) const;

    QelBuffer lowText_;
    QelBuffer highText_;
    QelBuffer low_;
    QelBuffer high_;
    int32_t lowInclusive_;
    int32_t highInclusive_;
    int32_t valid_ = 1;
    // The last key that may still be a number: the high bound, or the
    // prefix key of "9" without one.
    mutable QelBuffer end_;
    mutable int32_t hasLow_;
    int32_t hasHigh_;
};

#endif
