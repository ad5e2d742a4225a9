// The database handle's side of document access: the current document and
// the seams the document calls read through.
#include <cstddef>
#include <cstdint>

#include "library/database.h"
#include "library/dbread.h"
#include "qel/ktnumber.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "records/views.h"
#include "storage/orderedlist.h"

void iDB::setCurrentDocument(QelViewableMixin* record, QelViewableMixin* view) {
    // Cleared before the release: destroying a view must never find itself
    // still current.
    QelViewableMixin* oldRecord = curRecord_;
    QelViewableMixin* oldView = curView_;
    curRecord_ = record;
    curView_ = view;
    documentState_.reset();
    if (oldView) oldView->unlink();
    if (oldRecord) oldRecord->unlink();
}

void iDB::setReferenceView(QelViewableMixin* view) {
    QelViewableMixin* old = refView_;
    refView_ = view;
    referenceState_.reset();
    if (old) old->unlink();
}

QelViewableMixin* iDB::createView(QelViewableMixin* base, const char* protocol, const char* policy) {
    return QelViewClass::CreateViewOn(errHandler(), protocol, policy, base);
}

int iDB::setRecordKeys(long document, const QelRecordKeys& keys) {
    if (recordAccess_) return recordAccess_->setRecordKeys(document, keys);
    // The location record holds the record key itself after the numbers of
    // the class, application and container names, which stay as they are.
    // Only inside an update transaction: 1, 0 when the document has no
    // location or the new key does not fit, -1 when the file was not written.
    if (!location_ || document < 1 || !inUpdateTransaction()) return 0;
    unsigned char stored[512];
    uint16_t length = 0;
    if (!location_->read(document, stored, length) || length < 6 || length > sizeof stored) return 0;
    uint8_t type = 0, subtype = 0;
    uint32_t value = 0;
    unsigned char oldKey[QelRecordKeys::kRecordSize];
    std::size_t oldLength = 0;
    if (!getKeyRecord(stored, length, &type, &subtype, &value, oldKey, sizeof oldKey, &oldLength)) return 0;
    if (keys.recordLength < 0) return 0;
    unsigned char record[512];
    const long room = location_->recordLength();
    std::size_t size = room > 0 && room < static_cast<long>(sizeof record) ? static_cast<std::size_t>(room) : sizeof record;
    if (!putKeyRecord(record, &size, type, subtype, value, keys.recordKey, static_cast<std::size_t>(keys.recordLength)))
        return 0;
    return location_->write(document, record, static_cast<uint16_t>(size)) ? 1 : -1;
}
