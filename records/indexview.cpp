// A record's indexed fields handed to the indexer piece by piece.
#include "records/indexview.h"

#include <cstring>

#include "records/indexermixin.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

// Feeds a record's text to the indexer, keeping the fields apart and joining words that were cut
// between two pieces. Construction looks up the text source and the database's field flags, and
// takes over the base only on success. indexContents then reads into one buffer and hands over
// from the other, whose cursor tells what the indexer has left. The flags are the database's own
// table, fetched again through refreshIndexedFlags.
QelIndexFieldsView::QelIndexFieldsView(QelErrorHandler* eh, QelViewableMixin* base) : QelObject(eh) {
    bool sized = !read_.resize(kPieceBytes) && read_.size() >= kPieceBytes;
    sized = !carry_.resize(kPieceBytes) && carry_.size() >= kPieceBytes && sized;
    source_ = qelVekRecordOf(base);
    if (!source_) {
        created(0);
        if (eh) eh->internal(kQelMsgIndexViewNoText);
        return;
    }
    QelRecordDatabase* db = qelRecordDatabase(base->dbhandle());
    if (!db) {
        created(0);
        if (eh) eh->internal(kQelMsgIndexRecordNoDatabase);
        return;
    }
    flags_ = db->indexedFieldFlags();
    fieldCount_ = qelRecordFieldCount(db);
    if (!sized) {
        created(0);
        return;
    }
    // Set last, because the destructor unlinks base_: a view that failed leaves the reference with
    // its caller.
    base_ = base;
}

QelIndexFieldsView::~QelIndexFieldsView() {
    if (base_) base_->unlink();
}

int QelIndexFieldsView::refreshIndexedFlags() {
    QelRecordDatabase* db = base_ ? qelRecordDatabase(base_->dbhandle()) : nullptr;
    if (!db) {
        if (errHandler()) errHandler()->internal(kQelMsgIndexRecordNoDatabase);
        return 0;
    }
    flags_ = db->indexedFieldFlags();
    fieldCount_ = qelRecordFieldCount(db);
    return 1;
}

int QelIndexFieldsView::isIndexedField(long field) const {
    if (!flags_ || field < 1 || field > fieldCount_) return 0;
    return flags_[field - 1] != 0 ? 1 : 0;
}

QelViewableMixin* QelIndexFieldsView::asProtocol(const char* protocol, const char* policy) {
    return base_ ? base_->asProtocol(protocol, policy) : nullptr;
}

void* QelIndexFieldsView::protocolInterface(const char* protocol) {
    // The cast comes before the change to void*, as the caller casts back to the mixin, whose part
    // of this object may lie at another address.
    if (protocol && !std::strcmp(protocol, kQelIndexProtocol)) return static_cast<QelIndexContentsMixin*>(this);
    return nullptr;
}

void* QelIndexFieldsView::dbhandle() { return base_ ? base_->dbhandle() : nullptr; }
long QelIndexFieldsView::docid() { return base_ ? base_->docid() : 0; }

int QelIndexFieldsView::indexContents(long document, void* indexerHandle, long mode) {
    auto* indexer = static_cast<QelIndexerMixin*>(indexerHandle);
    if (!source_ || !indexer) return -1;
    const auto doc = static_cast<uint32_t>(document);
    const int remove = static_cast<int>(mode);
    long field = 0, offset = 0, previous = 0;
    int result = 1;
    long n = 0;
    read_.clear();
    carry_.clear();
    auto untaken = [this]() { return carry_.atPos() < carry_.length(); };
    for (;;) {
        n = source_->readText(read_, field, offset);
        if (n <= 0) break;
        // The previous field is complete, so its last word goes out under its own field number
        // before the buffer is cleared. A previous of 0 means that no piece has been read yet.
        if (previous != 0 && previous != field) {
            if (isIndexedField(previous) && untaken() &&
                indexer->addText(doc, static_cast<uint16_t>(previous), remove, 1, carry_) < 0)
                return -1;
            carry_.clear();
        }
        if (untaken()) {
            // The unfinished word of the previous piece goes in front.
            long keep = carry_.length() - carry_.atPos();
            // For example, with "alpha bet" and the cursor at 6, keep is 3: "bet" moves to the
            // front and a piece starting with "a" is put after it, giving "beta".
            if (carry_.atPos() > 0) std::memmove(carry_.data(), carry_.data() + carry_.atPos(), keep);
            carry_.length(keep);
            carry_.atPos(keep);
            if (VekMsg* m = carry_.put(read_.data(), read_.length())) {
                VekReportWarning(m);
                return -1;
            }
        } else {
            carry_.swapBuffers(read_);
        }
        carry_.atPos(0);
        if (isIndexedField(field)) {
            if (indexer->addText(doc, static_cast<uint16_t>(field), remove, 0, carry_) < 0) return -1;
        } else {
            // Text of a field that is not indexed must not count as untaken, or it would be
            // carried into the next piece.
            carry_.clear();
        }
        read_.clear();
        previous = field;
    }
    if (n < 0) result = -1;
    // No change of field follows the last one, so its final word is handed over here.
    if (result == 1 && previous != 0 && untaken() && isIndexedField(previous) &&
        indexer->addText(doc, static_cast<uint16_t>(previous), remove, 1, carry_) < 0)
        result = -1;
    return result;
}

const char* indexFieldsPairs() { return QelIndexFieldsView::kPairs; }

QelViewableMixin* indexFieldsCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    auto* v = new QelIndexFieldsView(eh, on);
    if (v->created()) return v;
    delete v;
    return nullptr;
}
