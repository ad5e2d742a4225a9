// QelArrayNode ("array", kind 42): hits computed earlier and kept in a hit
// table, handed out again as a query operand.
//
// Two forms, chosen by the table's layout:
// - plain, for a layout of exactly -1, -2, -5, -6, -7, 0 (document, score,
//   field, position, count, the low word of extra): each row is one hit, as
//   the term-set node materialises its batches;
// - stored result, for any other layout (a saved or earlier search result
//   named in a query): one document-level hit per row, document and score
//   from the row, field and position -1, count 1.
// Rows are expected in hit order (documents descending).
#ifndef QEL_ENGINE_ARRAYNODE_H
#define QEL_ENGINE_ARRAYNODE_H

#include <cstdint>

#include "engine/querynode.h"

class QelArrayNode : public QelQueryNode {
public:
    // Takes a reference of the table (none when it is null). count 0: the
    // context's array-node count; a given count is also the fixed score.
    QelArrayNode(QelSearchContext* context, QelHitTable* table, int32_t count);
    ~QelArrayNode() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    // Drops the table.
    void release() override;
    int32_t kind() const override { return kQelKindStoredResult; }
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // "(array[" rows "])"
    void describe(VekString& text) const override;
    int32_t maxScore() const override { return documents_; }
    void rewind() override { first_ = 1; }

    bool plainForm() const { return plain_ != 0; }
    int32_t rowCount() const;
    QelHitTable* table() const { return table_; }

    // Whether a layout is the plain six-column form.
    static bool isPlainLayout(const QelColumnSpec& spec);

private:
    QelHitTable* table_;
    int32_t first_ = 1;
    int32_t nextRow_ = 0;
    int32_t documents_;
    int32_t plain_ = 0;
    int32_t documentColumn_ = 0;
    int32_t scoreColumn_ = -1;
    QelHit* block_ = nullptr;
    int32_t capacity_ = 0;
    QelHit buffer_;
};

#endif
