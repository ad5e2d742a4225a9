// The hits of a query inside one document.
#include "engine/queryhitstate.h"

#include <new>

// Turns the hits of a planned query inside one document into flat records. Build the plan over
// planState(), pass it to setRoot, then call rewind for each document and nextHit until it returns
// 0.
QelQueryHitState::QelQueryHitState() : plan_(new QelPlanState) {}

QelQueryHitState::~QelQueryHitState() {
    // The root's streams unregister from the plan state: the root goes first.
    delete root_;
    delete plan_;
}

void QelQueryHitState::setRoot(QelQueryNode* root) {
    delete root_;
    root_ = root;
    // The cursor would otherwise still point into the deleted tree.
    cursor_.reset(root_);
}

void QelQueryHitState::rewind(QelHitTokenIterator* iterator) {
    plan_->rewind(iterator);
    if (root_) root_->rewind();
    cursor_.reset(root_);
}

int QelQueryHitState::nextHit(int32_t record[kQelDocHitWords], VekMsg** status) {
    if (!root_) return 0;
    VekMsg* local = nullptr;
    const QelHit* h = cursor_.next(status ? status : &local);
    if (!h) return 0;
    // A hit without detail gets line -1 and zero offsets and length.
    const auto* d = reinterpret_cast<const QelHitDetail*>(h->extra);
    record[kQelDocHitField] = h->field;
    record[kQelDocHitParagraph] = h->count;
    record[kQelDocHitWordNumber] = h->position;
    record[kQelDocHitFieldOffset] = d ? d->word[1] : 0;
    record[kQelDocHitLineOffset] = d ? d->word[2] : 0;
    record[kQelDocHitLine] = d ? d->word[0] : -1;
    record[kQelDocHitLength] = d ? d->word[3] : 0;
    return 1;
}
