// QelQueryHitState: a query planned for the hits inside one document. It
// owns the per-document plan's root node, the plan state that feeds the
// plan's term streams from a token iterator, and a cursor over the root's
// hit blocks. rewind hands the state a new document (its token iterator);
// nextHit then gives the document's hits one at a time as document hit
// records.
#ifndef QEL_ENGINE_QUERYHITSTATE_H
#define QEL_ENGINE_QUERYHITSTATE_H

#include <cstdint>

#include "engine/planstate.h"
#include "engine/postingsnodes.h"
#include "qel/vekerror.h"

// A document hit record: seven 32-bit words.
enum QelDocHitWord : int {
    kQelDocHitField = 0,
    kQelDocHitParagraph = 1,   // from 1, inside the field
    kQelDocHitWordNumber = 2,  // from 1, inside the field
    kQelDocHitFieldOffset = 3, // of the word from the start of its field's text
    kQelDocHitLineOffset = 4,  // of the word inside its line
    kQelDocHitLine = 5,        // line number, -1 when the field is not numbered
    kQelDocHitLength = 6,      // of the word in the text
    kQelDocHitWords = 7,
};

class QelQueryHitState {
public:
    // No root; a cursor over no node.
    QelQueryHitState();
    QelQueryHitState(const QelQueryHitState&) = delete;
    QelQueryHitState& operator=(const QelQueryHitState&) = delete;
    // Deletes the root, then the plan state (and its iterator).
    ~QelQueryHitState();

    // The plan state a per-document plan is built over.
    QelPlanState* planState() const { return plan_; }
    // Takes over the plan's root (null: the query gave no plan).
    void setRoot(QelQueryNode* root);
    QelQueryNode* root() const { return root_; }

    // A new document: the iterator goes to the plan state (which deletes
    // the previous one and empties every stream), the root is rewound and
    // the cursor points at it again.
    void rewind(QelHitTokenIterator* iterator);
    // 1 with the next hit's record, 0 at the end, without a root, or on a
    // failure (in *status, which may be null).
    int nextHit(int32_t record[kQelDocHitWords], VekMsg** status);

private:
    QelQueryNode* root_ = nullptr;
    QelPlanState* plan_ = nullptr;
    QelHitCursor cursor_;
};

#endif
