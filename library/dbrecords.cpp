// The records of a database: the record indexing of an update transaction
// (with its indexer) and the way from a document number to its record, its
// keys and a view of it.
#include <cstring>
#include <new>
#include <string>

#include "engine/indexer.h"
#include "engine/recordindexing.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "records/encrypter.h"
#include "records/recordclass.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "records/views.h"
#include "schema/fieldtable.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"

namespace {

// Only the first letter of the setting counts, in either case; a setting that is absent means no.
bool yes(long n) {
    const char* s = vkstring(n);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

std::string num(long n) { return std::to_string(n); }

// Lengths are compared first, and two empty keys match without a call to memcmp, which must not be
// given a null pointer even for zero bytes.
bool sameKey(const char* a, long aLength, const char* b, long bLength) {
    return aLength == bLength && (aLength == 0 || std::memcmp(a, b, static_cast<size_t>(aLength)) == 0);
}

// The database's files that record indexing works on; the indexer's part is
// left for the caller.
QelRecordIndexFiles recordFiles(iDB* db) {
    // The pointers are borrowed from the database. Name file 0 holds the classes, 1 the
    // applications and 2 the containers, and the other methods here count on the same numbering.
    QelRecordIndexFiles f;
    f.handler = db->errHandler();
    f.locations = db->locationFile();
    f.classNames = db->nameFile(0);
    f.appNames = db->nameFile(1);
    f.containerNames = db->nameFile(2);
    f.termLists = db->termListFile();
    return f;
}

}  // namespace

// The old indexing goes first, so a return of 0 leaves none behind and a repeated call builds a
// new one from the present files and schema.
int iDB::makeRecordIndexing() {
    dropRecordIndexing();
    if (!inverted_ || !location_ || !names_[0] || !names_[1] || !names_[2] || !schema_) return 0;
    QelRecordIndexFiles f = recordFiles(this);
    // A reference into f: what is set through d has to be complete before f is handed to the
    // constructor.
    QelIndexerDatabase& d = f.indexerDatabase;
    d.invertedFile = inverted_;
    d.languageSystem = languageSystem_;
    const QelSchemaFieldTable* table = fieldTable();
    // The total is passed, so the group entries behind the defined fields are counted too.
    d.fieldCount = table ? static_cast<int32_t>(table->totalCount) : 0;
    d.stemIndex = schema_->stemIndex();
    d.decompound = hasDecompounder_;
    d.interrupt = env_ ? env_->interruptCallback() : nullptr;
    f.postType = schema_->postType();
    f.settings = QelIndexerSettings::fromSystemStrings();
    recordIndexing_ = new (std::nothrow) QelRecordIndexing(f);
    if (!recordIndexing_) return 0;
    // The object can exist without an indexer. It is dropped then, because getRecordKeys() and
    // indexer() take a non-null recordIndexing_ as ready for use.
    if (!recordIndexing_->indexer()) {
        dropRecordIndexing();
        return 0;
    }
    return 1;
}

void iDB::dropRecordIndexing() {
    delete recordIndexing_;
    // Null after the delete, so a second call does nothing and getRecordKeys() goes back to its
    // temporary reader.
    recordIndexing_ = nullptr;
}

QelBufferedIndexer* iDB::indexer() const { return recordIndexing_ ? recordIndexing_->indexer() : nullptr; }

int iDB::findRecordClass(QelRecordKeys& keys) {
    return QelRecordClass::FindRecordClass(errHandler(), this, keys) ? 1 : 0;
}

QelViewableMixin* iDB::makeRecordView(QelRecordKeys& keys, const char* protocol, const char* policy,
                                      long document) {
    QelErrorHandler* eh = errHandler();
    QelViewableMixin* record = QelRecordClass::MakeInstance(eh, keys, this, document, encrypter_);
    QelViewableMixin* view = record ? QelViewClass::CreateViewOn(eh, protocol, policy, record) : nullptr;
    // Runs whether or not a view was made, so this method gives up its hold on the record on both
    // paths. The record is not touched afterwards.
    if (record) record->unlink();
    // A missing record and a missing view end in the same message, since view is null in both
    // cases.
    if (!view) eh->internal(kQelMsgDbRecordNotMade, {num(document).c_str(), name()});
    return view;
}

int iDB::isDocumentLocked(long document) {
    // Numbers of 0 and below, and a database without a location file, count as not locked.
    return location_ && document > 0 ? location_->isLocked(document) : 0;
}

QelViewableMixin* iDB::openRecordView(long document, const char* protocol, const char* policy,
                                      long* containerId) {
    // Set before the first return, so the caller reads 0 on each path that finds no container, the
    // one through recordAccess_ included.
    if (containerId) *containerId = 0;
    if (recordAccess_) return recordAccess_->openRecordView(document, protocol, policy);
    if (!location_) return nullptr;
    QelErrorHandler* eh = errHandler();
    const std::string d = num(document);
    // Locks are respected only when setting 43 says yes; otherwise a locked document opens like
    // another.
    if (yes(43) && isDocumentLocked(document)) {
        eh->internal(kQelMsgDbDocumentLocked, {d.c_str(), name()});
        return nullptr;
    }
    // The bytes read are not used. The read shows that the document has a location record, which
    // keeps that message apart from the one for unreadable keys.
    unsigned char probe[512];
    uint16_t length = 0;
    if (document <= 0 || !location_->read(document, probe, length)) {
        eh->internal(kQelMsgDbNoLocationRecord, {d.c_str(), name()});
        return nullptr;
    }
    QelRecordKeys keys(eh);
    if (!getRecordKeys(document, keys)) {
        eh->internal(kQelMsgDbStorageKeysUnreadable, {d.c_str(), name()});
        return nullptr;
    }
    if (containerId && names_[2]) {
        // A result of 0 or less becomes 0, and the view is still made: an unknown container is no
        // failure.
        const long n = names_[2]->findNumber(keys.containerKey, keys.containerLength);
        *containerId = n > 0 ? n : 0;
    }
    return makeRecordView(keys, protocol, policy, document);
}

int iDB::getRecordKeys(long document, QelRecordKeys& keys) {
    // Three sources in order: the record access object if there is one, the indexing of the
    // running update, or a reader made for this one call.
    if (recordAccess_) return recordAccess_->getRecordKeys(document, keys);
    if (recordIndexing_) return recordIndexing_->getRecordKeys(document, keys);
    if (!location_ || !names_[0] || !names_[1] || !names_[2]) return 0;
    // Reading keys needs the files only: no indexer is made.
    QelRecordIndexing reader(recordFiles(this));
    return reader.getRecordKeys(document, keys);
}

// Walks the documents in ascending order and compares keys, so the cost grows with their number
// and the lowest matching number is returned.
long iDB::documentOfKeys(const QelRecordKeys& want) {
    if (!location_) return 0;
    const long first = location_->firstNumber();
    const long last = location_->lastNumber();
    if (first <= 0 || last < first) return 0;
    QelRecordKeys keys(errHandler());
    for (long n = first;;) {
        // Unreadable keys end the walk, so 0 means not found or not readable.
        if (!getRecordKeys(n, keys)) return 0;
        if (sameKey(keys.classKey, keys.classLength, want.classKey, want.classLength) &&
            sameKey(keys.appKey, keys.appLength, want.appKey, want.appLength) &&
            sameKey(keys.containerKey, keys.containerLength, want.containerKey, want.containerLength) &&
            sameKey(keys.recordKey, keys.recordLength, want.recordKey, want.recordLength))
            return n;
        if (n >= last) return 0;
        long next = 0;
        // stepFrom() skips unused numbers: with documents 3, 7 and 9 the walk goes 3, 7, 9. A step
        // that does not go up ends it, since it could otherwise run for ever.
        if (!location_->stepFrom(n, 1, next) || next <= n) return 0;
        n = next;
    }
}
