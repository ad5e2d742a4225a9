// QelRemapNode: the hits of one stored postings list of another database,
// rewritten for this one. The index merge reads every list of a source
// database through one of these and hands it to the postings merge stream
// of the target, which must see hits as the target's own writers make them.
//
// Each hit of the inner leaf is rewritten in turn:
// - with field remapping on, its field becomes the target's number for it
//   (the field map); a hit of a field the target does not have, or of
//   field 0, is dropped;
// - with a document set, a hit whose document is not in it is dropped (a
//   removed document whose words stayed in the source's index);
// - its document grows by the document offset;
// - it is brought to the target's postings type: postType 1 keeps count 1;
//   2 keeps document and field (position 0, count 1); 3 keeps the document
//   (field 1, position 0, count 1); equal hits that this leaves next to each
//   other are handed out once. postType -1 (numeric and universal lists)
//   changes nothing here.
// Every hit handed out is an addition: score 1. The node is unweighted and
// has the owned mark 0, as the merge stream's new-hit operands must be.
//
// The rewriting keeps hit order: the offset is the same for every hit, and
// the field map must rise with the source's field numbers (the merge checks
// this before any list is read).
#ifndef QEL_ENGINE_REMAPNODE_H
#define QEL_ENGINE_REMAPNODE_H

#include <cstdint>
#include <vector>

#include "engine/querynode.h"

class QelPostingsNode;
class QelVirtualBitStrings;

class QelRemapNode : public QelQueryNode {
public:
    explicit QelRemapNode(QelSearchContext* context);
    ~QelRemapNode() override;
    QelRemapNode(const QelRemapNode&) = delete;
    QelRemapNode& operator=(const QelRemapNode&) = delete;

    // The field map: map[f] is the target's field for the source's field f
    // (0: none), for f below count. Not owned; it must outlive the node.
    void setFieldMap(const int32_t* map, int32_t count) {
        fieldMap_ = map;
        fieldCount_ = count;
    }
    void setFieldRemapping(bool on) { remapFields_ = on; }
    // Not owned; null: every document is kept.
    void setDocumentSet(QelVirtualBitStrings* documents) { documents_ = documents; }
    void setDocumentOffset(int32_t offset) { offset_ = offset; }
    // 0-3, or -1 for no change.
    void setPostType(int32_t postType) { postType_ = postType; }

    // Takes over the caller's reference of the leaf (null: no hits); the
    // previous leaf is dropped.
    void setInner(QelPostingsNode* leaf);
    bool hasInner() const { return inner_ != nullptr; }

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    void release() override;
    void rewind() override;

private:
    // The hit rewritten into *out: false when it is dropped.
    bool rewrite(const QelHit& in, QelHit* out);

    QelPostingsNode* inner_ = nullptr;
    const int32_t* fieldMap_ = nullptr;
    int32_t fieldCount_ = 0;
    bool remapFields_ = true;
    QelVirtualBitStrings* documents_ = nullptr;
    int32_t offset_ = 0;
    int32_t postType_ = -1;
    std::vector<QelHit> block_;
    bool haveLast_ = false;
    QelHit last_;
    bool ended_ = false;
};

#endif
