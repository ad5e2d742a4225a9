/*
 * Puts records into the index, takes them out and swaps one for another, keeping word postings,
 * name counts and location records in step. Each of these operations marks the document as locked,
 * opens an index view on the record, lets the view feed words to the buffered indexer and then
 * changes the registration. addRecordWords and removeRecordWords do that last step and take no
 * lock themselves. One indexer, made at the first need, serves all calls on an object, so word
 * counts are differences of its running totals. A step that fails half way leaves the earlier ones
 * in place, and the return value tells the caller.
 */
#include "engine/recordindexing.h"

#include <cstring>
#include <string>

#include "engine/invertedfile.h"
#include "qel/errorhandler.h"
#include "qel/ktnumber.h"
#include "qel/system_strings.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "records/views.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"

namespace {

constexpr const char kIndexPolicy[] = "QEL_ASCII_POL/QEL_INDEX_POL";
// The largest location record read back.
constexpr long kLocationBytes = 128;

// Callers pass num(n).c_str() inside a call; the temporary string lives until that whole call
// ends, so the pointer must not be kept longer.
std::string num(long n) { return std::to_string(n); }

// Without a handler the message is dropped, but the caller still returns its failure value.
void report(QelErrorHandler* eh, long n, std::initializer_list<const char*> args = {}) {
    if (eh) eh->internal(n, args);
}

// System string n with %1 and %2 replaced by the arguments.
std::string textOf(long n, const std::string& a1 = "", const std::string& a2 = "") {
    const char* text = vkstring(n);
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        // Only %1 and %2 are markers: with a1 = "12", "%1 words" becomes "12 words". Any other
        // percent sign is copied as it stands, and a missing system string gives an empty text.
        if (p[0] == '%' && (p[1] == '1' || p[1] == '2')) {
            out += p[1] == '1' ? a1 : a2;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

void warnText(QelErrorHandler* eh, long n, const std::string& a1 = "") {
    // The text goes through "%s" so that a percent sign left in it is not taken as a format.
    if (eh) eh->warning("%s\n", textOf(n, a1).c_str());
}

// Only the first letter counts, so "Yes" and "y" both pass; a missing string means no.
bool yes(long n) {
    const char* s = vkstring(n);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

}  // namespace

// With per-document locks a document is changed once per transaction: its
// lock mark in the location file is set at the first change.
bool QelRecordIndexing::lockDocument(long document, long lockFailure) {
    if (!files_.settings.perDocumentLocks) return true;
    QelErrorHandler* eh = files_.handler;
    // A mark that is already there means the document was changed earlier in the transaction, so a
    // second change is refused. For the same reason an operation may call this only once per
    // document, as reindexRecord does for its removal and addition together.
    if (files_.locations->isLocked(document)) {
        report(eh, 2876, {num(document).c_str()});
        warnText(eh, 136, num(document));
        return false;
    }
    if (!files_.locations->lock(document)) {
        report(eh, lockFailure, {num(document).c_str()});
        return false;
    }
    return true;
}

void QelRecordIndexing::progress() {
    // Tests indexer_ itself and does not call indexer(), so that reporting progress does not
    // create an indexer.
    if (yes(294) || !files_.handler || !indexer_) return;
    std::string line = textOf(120, num(indexer_->wordsAdded() + indexer_->wordsRemoved()),
                              num(indexer_->recordsProcessed()));
    files_.handler->information("%s\n", line.c_str());
}

// The struct is copied, but the files and the handler behind its pointers are not owned and must
// outlive this object.
QelRecordIndexing::QelRecordIndexing(const QelRecordIndexFiles& files) : files_(files) {}

QelRecordIndexing::~QelRecordIndexing() = default;

QelBufferedIndexer* QelRecordIndexing::indexer() {
    if (!indexer_) {
        VekMsg* m = nullptr;
        indexer_.reset(makeBufferedIndexer(files_.indexerDatabase, files_.postType, files_.settings, &m));
        // An indexer that came with a failure message is thrown away. As indexer_ is then null
        // again, the next call makes a new attempt.
        if (m) {
            VekReportTrouble(m);
            indexer_.reset();
        }
    }
    return indexer_.get();
}

// The caller must unlink the view when done with it, also when the view turns out to lack the
// index protocol.
QelViewableMixin* QelRecordIndexing::indexView(QelViewableMixin* record) {
    if (!record) return nullptr;
    return QelViewClass::CreateViewOn(files_.handler, kQelIndexProtocol, kIndexPolicy, record);
}

long QelRecordIndexing::indexRecord(QelViewableMixin* record, long document) {
    QelErrorHandler* eh = files_.handler;
    skippedWordless_ = false;
    long last = files_.locations->lastNumber();
    if (document == 0) {
        if (last < 0) {
            report(eh, 1911);
            return 0;
        }
        // With 41 as the highest number, the new document becomes 42.
        document = last + 1;
    } else {
        // Every given number is checked, the highest one too: indexing
        // over an existing document would buffer its words and only then
        // fail at the location record.
        unsigned char probe[kLocationBytes * 2];
        uint16_t length = 0;
        // The range is tested before the read. The upper bound is there because addRecordWords
        // hands the number to the indexer as 32 bits.
        if (document < 0 || document > static_cast<long>(UINT32_MAX) ||
            files_.locations->read(document, probe, length)) {
            report(eh, 1910, {num(document).c_str()});
            return 0;
        }
    }
    // Fetched before the view is made, so this return has nothing to unlink.
    QelBufferedIndexer* ix = indexer();
    if (!ix) return -1;
    QelViewableMixin* view = indexView(record);
    auto* contents = view ? static_cast<QelIndexContentsMixin*>(view->protocolInterface(kQelIndexProtocol))
                          : nullptr;
    if (!contents) {
        if (view) view->unlink();
        report(eh, 65, {num(document).c_str()});
        return 0;
    }
    // The lock comes after the view, so a record that cannot be viewed leaves no lock mark on its
    // number.
    if (!lockDocument(document, 2877)) {
        view->unlink();
        return 0;
    }
    // The indexer's counters run on over all records, so this record's share is a difference: 500
    // before and 620 after give 120 words. The posting and flush counts are kept to see later
    // whether the record left anything behind.
    long before = ix->wordsAdded();
    const long postingsBefore = ix->postingCount();
    const long flushesBefore = ix->flushes();
    // The last argument selects the direction: 0 adds the words, 1 removes them.
    int got = contents->indexContents(document, static_cast<QelIndexerMixin*>(ix), 0);
    // Unlinked before the result is looked at, so none of the returns below has to do it.
    view->unlink();
    long words = ix->wordsAdded() - before;
    if (got < 0) {
        report(eh, 1912, {num(document).c_str()});
        return -1;
    }
    // A record that gives no words is not registered. When it left nothing
    // in the indexer either, the index is as it was before it, and the
    // caller may pass over it.
    if (got == 0 || words == 0) {
        warnText(eh, 115);
        // The leftovers are checked before the lock is given back. If the indexer failed, holds a
        // different number of postings or has flushed since, the index is no longer as it was, and
        // -1 tells the caller that the record cannot simply be passed over.
        if (ix->failed() || ix->postingCount() != postingsBefore || ix->flushes() != flushesBefore) return -1;
        // The number was not used, so its mark is taken off again; otherwise the next record given
        // this number in the transaction would be refused by lockDocument.
        if (files_.settings.perDocumentLocks && !files_.locations->unlock(document)) return -1;
        skippedWordless_ = true;
        return 0;
    }
    // Registration follows the indexing because it needs the word count, which is known only now.
    if (!addRecordWords(record, words, document)) {
        report(eh, 1913, {num(document).c_str()});
        return -1;
    }
    progress();
    return document;
}

// Gives 0 when nothing was touched in the index, such as for a document without a location record,
// and -1 when a later step failed and the buffered changes may be incomplete.
long QelRecordIndexing::unindexRecord(QelViewableMixin* record, long document) {
    QelErrorHandler* eh = files_.handler;
    unsigned char probe[kLocationBytes * 2];
    uint16_t length = 0;
    if (document <= 0 || !files_.locations->read(document, probe, length)) return 0;
    if (!lockDocument(document, 2878)) return 0;
    QelViewableMixin* view = indexView(record);
    auto* contents = view ? static_cast<QelIndexContentsMixin*>(view->protocolInterface(kQelIndexProtocol))
                          : nullptr;
    // A null record also ends up here, since indexView gives null for it; that is a normal call,
    // so message 66 is sent only when a record was given. This path removes the registration alone
    // and returns 1 for success, which is not a word count.
    if (!contents) {
        if (view) view->unlink();
        if (record) report(eh, 66, {num(document).c_str()});
        // The document's word postings stay; the inverted file is told that
        // its lists may hold removed documents.
        int ok = removeRecordWords(document);
        if (QelInvertedFile* inv = files_.indexerDatabase.invertedFile) inv->setRemovalsRecorded(1);
        return ok ? 1 : 0;
    }
    QelBufferedIndexer* ix = indexer();
    if (!ix) {
        view->unlink();
        return -1;
    }
    long before = ix->wordsRemoved();
    int got = contents->indexContents(document, static_cast<QelIndexerMixin*>(ix), 1);
    view->unlink();
    // The registration is touched only if the view removed its words: with got below 1 the second
    // test is not run and the location record stays.
    if (got < 1 || !removeRecordWords(document)) {
        report(eh, 1914, {num(document).c_str()});
        return -1;
    }
    // The record itself goes last, after its words have been read through the view and the index
    // has let go of it.
    QelRecordMixin* source = qelRecordOf(record);
    if (source && !source->remove()) {
        report(eh, 68, {num(document).c_str()});
        return -1;
    }
    progress();
    return ix->wordsRemoved() - before;
}

// Both views are made before the indexer is touched, so a record that cannot be viewed gives 0
// with nothing buffered. From beginRecord on, a failure gives -1.
long QelRecordIndexing::reindexRecord(QelViewableMixin* oldRecord, QelViewableMixin* newRecord, long document) {
    QelErrorHandler* eh = files_.handler;
    std::string d = num(document);
    if (!lockDocument(document, 2879)) return 0;
    QelVekRecordMixin* oldText = qelVekRecordOf(oldRecord);
    if (!oldText) {
        report(eh, 70, {d.c_str()});
        return 0;
    }
    long length = oldText->textLength();
    QelViewableMixin* oldView = indexView(oldRecord);
    auto* oldContents =
        oldView ? static_cast<QelIndexContentsMixin*>(oldView->protocolInterface(kQelIndexProtocol)) : nullptr;
    if (!oldContents) {
        if (oldView) oldView->unlink();
        report(eh, 69, {d.c_str()});
        return 0;
    }
    QelViewableMixin* newView = indexView(newRecord);
    auto* newContents =
        newView ? static_cast<QelIndexContentsMixin*>(newView->protocolInterface(kQelIndexProtocol)) : nullptr;
    if (!newContents) {
        if (newView) newView->unlink();
        oldView->unlink();
        report(eh, 70, {d.c_str()});
        return 0;
    }
    QelBufferedIndexer* ix = indexer();
    long words = 0;
    bool ok = ix != nullptr;
    if (ok) {
        // The old record's text length is handed over here. endRecord closes the pair, after the
        // words and the registration have both been replaced.
        if (VekMsg* m = ix->beginRecord(length)) {
            VekReportTrouble(m);
            ok = false;
        }
    }
    // Old words go out before new ones come in, under the same document number. Each step runs
    // only if the one before succeeded, and a result of 0 counts as failure, so a new record that
    // gives 0 is not passed over as in indexRecord.
    if (ok && oldContents->indexContents(document, static_cast<QelIndexerMixin*>(ix), 1) <= 0) ok = false;
    if (ok) {
        long before = ix->wordsAdded();
        ok = newContents->indexContents(document, static_cast<QelIndexerMixin*>(ix), 0) > 0;
        words = ix->wordsAdded() - before;
    }
    oldView->unlink();
    newView->unlink();
    if (!ok) {
        report(eh, 1916, {d.c_str()});
        return -1;
    }
    // The location record is made from the new record's keys: the old
    // ones may name text that is gone, and a later removal reads the
    // document's words through the keys.
    if (!removeRecordWords(document) || !addRecordWords(newRecord, words, document)) {
        report(eh, 1917, {d.c_str()});
        return -1;
    }
    if (VekMsg* m = ix->endRecord()) {
        VekReportTrouble(m);
        report(eh, 1916, {d.c_str()});
        return -1;
    }
    progress();
    // The index already points to the new record, so the result of removing the old one does not
    // change the return value.
    if (QelRecordMixin* source = qelRecordOf(oldRecord)) (void)source->remove();
    return 1;
}

// Works in the order indexer, name files, location record. The location record comes last because
// it stores the three name numbers found on the way.
int QelRecordIndexing::addRecordWords(QelViewableMixin* record, long wordCount, long document) {
    QelErrorHandler* eh = files_.handler;
    QelBufferedIndexer* ix = indexer();
    if (!ix) return 0;
    if (VekMsg* m = ix->recordAdded(wordCount, static_cast<uint32_t>(document))) {
        VekReportTrouble(m);
        return 0;
    }
    QelRecordKeys keys(eh);
    QelRecordMixin* source = qelRecordOf(record);
    if (!source || !source->storageKeys(keys)) {
        report(eh, 72, {num(document).c_str()});
        return 0;
    }
    // The order class, application, container is shared by these arrays and by numbers in
    // decodeLocation, removeRecordWords and getRecordKeys; change it in all of them together.
    QelContnrListFile* files[3] = {files_.classNames, files_.appNames, files_.containerNames};
    const char* names[3] = {keys.classKey, keys.appKey, keys.containerKey};
    long lengths[3] = {keys.classLength, keys.appLength, keys.containerLength};
    long numbers[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        // Above 0 is the number of a known name, 0 means the name is not there yet, and below 0 is
        // a failure.
        long n = files[i]->findNumber(names[i], lengths[i]);
        if (n > 0) {
            long count = files[i]->getValue(n);
            // The value of a name is its document count: 3 becomes 4 here, while a new name below
            // starts at 1 for this document.
            if (count < 0 || !files[i]->setValue(n, static_cast<int32_t>(count + 1))) {
                report(eh, 1922, {num(n).c_str()});
                report(eh, 1920);
                return 0;
            }
        } else if (n == 0) {
            n = files[i]->addName(names[i], lengths[i], 1);
            if (n <= 0) {
                report(eh, 1923, {"0"});
                report(eh, 1920);
                return 0;
            }
        } else {
            report(eh, 1920);
            return 0;
        }
        numbers[i] = n;
    }
    unsigned char record8[kLocationBytes * 2];
    long room = files_.locations->recordLength();
    // size goes in as the room for the record, capped at the buffer, and comes out as the bytes to
    // store.
    std::size_t size = static_cast<std::size_t>(room < static_cast<long>(sizeof record8) ? room : sizeof record8);
    // The class and application numbers have one byte each.
    bool encoded = numbers[0] <= 255 && numbers[1] <= 255 &&
                   putKeyRecord(record8, &size, static_cast<uint8_t>(numbers[0]), static_cast<uint8_t>(numbers[1]),
                                static_cast<uint32_t>(numbers[2]), keys.recordKey,
                                static_cast<std::size_t>(keys.recordLength));
    if (!encoded || !files_.locations->add(document, record8, static_cast<uint16_t>(size))) {
        report(eh, 1921, {num(document).c_str()});
        return 0;
    }
    return 1;
}

// key must have room for QelRecordKeys::kRecordSize bytes. False covers a missing record as well
// as a malformed one, and no message is sent from here.
bool QelRecordIndexing::decodeLocation(long document, long numbers[3], unsigned char* key, long* keyLength) {
    unsigned char stored[kLocationBytes * 2];
    uint16_t length = 0;
    if (document <= 0 || !files_.locations->read(document, stored, length)) return false;
    if (length > kLocationBytes) return false;
    uint8_t type = 0, subtype = 0;
    uint32_t value = 0;
    std::size_t got = 0;
    // Six bytes are the fixed head, 1 + 1 + 4; a shorter record cannot hold the three name
    // numbers.
    if (length < 6 || !getKeyRecord(stored, length, &type, &subtype, &value, key,
                                    QelRecordKeys::kRecordSize, &got))
        return false;
    numbers[0] = type;
    numbers[1] = subtype;
    numbers[2] = value;
    *keyLength = static_cast<long>(got);
    return true;
}

int QelRecordIndexing::removeRecordWords(long document) {
    QelErrorHandler* eh = files_.handler;
    QelBufferedIndexer* ix = indexer();
    if (!ix) return 0;
    long numbers[3];
    unsigned char key[QelRecordKeys::kRecordSize];
    long keyLength = 0;
    // Read before anything is changed, since the location record is what tells which three names
    // to count down.
    if (!decodeLocation(document, numbers, key, &keyLength)) {
        report(eh, 1924, {num(document).c_str()});
        return 0;
    }
    if (VekMsg* m = ix->recordRemoved(static_cast<uint32_t>(document))) {
        VekReportTrouble(m);
        return 0;
    }
    QelContnrListFile* files[3] = {files_.classNames, files_.appNames, files_.containerNames};
    for (int i = 0; i < 3; ++i) {
        long count = files[i]->getValue(numbers[i]);
        bool ok;
        // A count of 3 becomes 2, and a count of 1 removes the name with its last document. Below
        // 1 the counts disagree with the location record, and the removal stops there.
        if (count < 1) {
            report(eh, 1927, {num(numbers[i]).c_str()});
            ok = false;
        } else if (count == 1) {
            ok = files[i]->removeName(numbers[i]);
        } else {
            ok = files[i]->setValue(numbers[i], static_cast<int32_t>(count - 1));
        }
        if (!ok) {
            report(eh, 1925, {num(document).c_str()});
            return 0;
        }
    }
    // Removed last, once the numbers it holds have been used.
    if (!files_.locations->remove(document)) {
        report(eh, 1925, {num(document).c_str()});
        return 0;
    }
    return 1;
}

int QelRecordIndexing::getRecordKeys(long document, QelRecordKeys& out) {
    long numbers[3];
    unsigned char key[QelRecordKeys::kRecordSize];
    long keyLength = 0;
    if (!decodeLocation(document, numbers, key, &keyLength)) return 0;
    QelContnrListFile* files[3] = {files_.classNames, files_.appNames, files_.containerNames};
    const long sizes[3] = {QelRecordKeys::kClassSize, QelRecordKeys::kAppSize, QelRecordKeys::kContainerSize};
    char names[3][QelRecordKeys::kContainerSize + 16];
    long lengths[3];
    for (int i = 0; i < 3; ++i) {
        // Goes in as the room in the buffer and comes back as the name's length, which must also
        // fit the key field it is meant for.
        long length = static_cast<long>(sizeof names[i]);
        if (!files[i]->getName(numbers[i], names[i], length) || length < 0 || length > sizes[i]) return 0;
        lengths[i] = length;
    }
    // A container name of the field's whole size ends at its first 0 byte.
    if (lengths[2] == QelRecordKeys::kContainerSize) {
        const void* zero = std::memchr(names[2], 0, static_cast<size_t>(lengths[2]));
        if (zero) lengths[2] = static_cast<const char*>(zero) - names[2];
    }
    // Built in a local and copied at the end, so out is unchanged whenever 0 is returned.
    QelRecordKeys keys(nullptr);
    if (!keys.setClass(names[0], lengths[0]) || !keys.setApp(names[1], lengths[1]) ||
        !keys.setCntnr(names[2], lengths[2]) ||
        !keys.setRec(reinterpret_cast<const char*>(key), keyLength))
        return 0;
    out = keys;
    return 1;
}
