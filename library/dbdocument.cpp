// The database handle's side of document access: the current document and
// the seams the document calls read through.
#include "library/database.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "records/views.h"

void iDB::setCurrentDocument(QelViewableMixin* record, QelViewableMixin* view) {
    // Cleared before the release: destroying a view must never find itself
    // still current.
    QelViewableMixin* oldRecord = curRecord_;
    QelViewableMixin* oldView = curView_;
    curRecord_ = record;
    curView_ = view;
    if (oldView) oldView->unlink();
    if (oldRecord) oldRecord->unlink();
}

QelViewableMixin* iDB::createView(QelViewableMixin* base, const char* protocol, const char* policy) {
    return QelViewClass::CreateViewOn(errHandler(), protocol, policy, base);
}

int iDB::setRecordKeys(long document, const QelRecordKeys& keys) {
    return recordAccess_ ? recordAccess_->setRecordKeys(document, keys) : 0;
}
