// QelRecordContainerFile: the name, the page store and the lock marks that
// every record-container file shares.
#include "storage/recordcontainer.h"

#include <cstring>

#include "foundation/bitstrings.h"
#include "qel/errorhandler.h"
#include "foundation/mempool.h"

QelRecordContainerFile::QelRecordContainerFile(QelErrorHandler* handler, QelPageManager* pm,
                                               const char* name)
    : QelObject(handler) {
    if (!created()) return;
    pageManager_ = pm;
    const char* n = name ? name : "";
    std::size_t len = std::strlen(n);
    fileName_ = static_cast<char*>(myalloc(len + 1));
    if (!fileName_) {
        created(0);
        return;
    }
    std::memcpy(fileName_, n, len + 1);
}

QelRecordContainerFile::~QelRecordContainerFile() {
    myfree(fileName_);
    dropLockMarks();
}

QelVirtualBitStrings* QelRecordContainerFile::setLockMarks(QelVirtualBitStrings* marks) {
    return lockMarks_ = marks;
}

const char* QelRecordContainerFile::fileName() const { return fileName_ ? fileName_ : ""; }

void QelRecordContainerFile::dropLockMarks() {
    delete lockMarks_;
    lockMarks_ = nullptr;
}

void QelRecordContainerFile::internal(long n, std::initializer_list<const char*> args) const {
    if (QelErrorHandler* h = errHandler())
        h->internal(n, args);
    else
        vkMessage(6, n, args);
}

// Record n is bit n - 1; a number below 1 has no bit (the bit set covers no
// negative bit), so it is never marked.
int QelRecordContainerFile::isLocked(long n) {
    if (!lockMarks_ || n < 1) return 0;
    return lockMarks_->isSet(n - 1) ? 1 : 0;
}

int QelRecordContainerFile::lock(long n) {
    if (!lockMarks_) {
        internal(3148);
        return 0;
    }
    return lockMarks_->setBit(n - 1) ? 1 : 0;
}

int QelRecordContainerFile::unlock(long n) {
    if (!lockMarks_) {
        internal(3149);
        return 0;
    }
    lockMarks_->clearBit(n - 1);
    return 1;
}
