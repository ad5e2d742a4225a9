// QelRelativeFile: construction, opening, closing, the transaction steps and
// the record operations over the B-tree.
#include "storage/relativefile.h"

#include <cstring>

#include "foundation/bitstrings.h"
#include "storage/btreefile.h"
#include "foundation/mempool.h"
#include "qel/vekstring.h"
#include "storage/recordformat.h"

using qelrecord::kKeyLength;
using qelrecord::kMaxRecord;

namespace {

// The scratch buffer holds any data part a B-tree entry can have, so a
// lookup never writes past it whatever the stored record's length.
constexpr std::size_t kScratch = kMaxRecord + 1;

}  // namespace

// ---- construction --------------------------------------------------------------------------

QelRelativeFile::QelRelativeFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                                 uint16_t recordLength, uint16_t dataPageSize,
                                 uint16_t indexNodeSize, long cacheBytes)
    : QelFixedWidthContainerFile(handler, pm, name, recordLength), cacheBytes_(cacheBytes) {
    if (!created()) return;
    openMode_ = 2;
    lowest_ = highest_ = highWater_ = 0;
    // A B-tree entry's data length is 8-bit: a longer record length would
    // let records through that no page can hold.
    bool fits = recordLength > 0 && recordLength <= kMaxRecord;
    if (fits && makeRecordBuffer()) {
        btree_ = new QelBTreeFile(VekString(fileName()), pm, kKeyLength, recordLength,
                                  dataPageSize, indexNodeSize, cacheBytes, nullptr, nullptr);
        if (btree_ && !trouble(btree_->ctError())) {
            uint16_t size = 0;
            vkIgnore(btree_->nodeSize(size));  // a field of the open tree: it cannot fail
            nodeSize_ = size;
            return;
        }
        delete btree_;
        btree_ = nullptr;
    }
    internal(2406, {decimal(recordLength).c_str(), fileName()});
    freeRecordBuffer();
    created(0);
}

QelRelativeFile::QelRelativeFile(QelErrorHandler* handler, QelPageManager* pm, const char* name,
                                 long cacheBytes)
    : QelFixedWidthContainerFile(handler, pm, name), cacheBytes_(cacheBytes) {}

// A close that cannot flush keeps the file open for another try; the
// destructor frees it all the same (the flush failure was reported).
QelRelativeFile::~QelRelativeFile() {
    if (!close()) release();
}

bool QelRelativeFile::makeRecordBuffer() {
    if (!recordBuffer_) recordBuffer_ = static_cast<unsigned char*>(myalloc(kScratch));
    return recordBuffer_ != nullptr;
}

void QelRelativeFile::freeRecordBuffer() {
    myfree(recordBuffer_);
    recordBuffer_ = nullptr;
}

bool QelRelativeFile::trouble(VekMsg* m) {
    if (!m) return false;
    VekReportTrouble(m);
    return true;
}

bool QelRelativeFile::keyOf(long n, unsigned char key[4], bool report) {
    if (qelrecord::encodeKey(n, key)) return true;
    if (report) internal(2407, {decimal(n).c_str(), fileName()});
    return false;
}

// ---- simple fields -------------------------------------------------------------------------

QelBTreeFile* QelRelativeFile::setBTree(QelBTreeFile* btree) {
    QelBTreeFile* old = btree_;
    btree_ = btree;
    return old;
}

uint16_t QelRelativeFile::setNodeSize(uint16_t size) {
    uint16_t old = nodeSize_;
    nodeSize_ = size;
    return old;
}

int QelRelativeFile::setOpenMode(int mode) {
    int old = openMode_;
    openMode_ = mode;
    return old;
}

int QelRelativeFile::setTransactionMode(int mode) {
    int old = transactionMode_;
    transactionMode_ = mode;
    return old;
}

int QelRelativeFile::copyFileName(char* buffer, unsigned size) const {
    std::size_t len = std::strlen(fileName());
    if (!buffer || len >= size) {
        internal(2404, {fileName()});
        return 0;
    }
    std::memcpy(buffer, fileName(), len + 1);
    return 1;
}

// ---- open and close ------------------------------------------------------------------------

int QelRelativeFile::open(int mode) {
    if (!created()) return 0;
    if (btree_ && !close()) return 0;
    btree_ = new QelBTreeFile(VekString(fileName()), pageManager(), cacheBytes_, mode, nullptr,
                              nullptr);
    uint16_t maxKey = 0, maxData = 0, size = 0;
    bool opened = btree_ && !trouble(btree_->ctError());
    if (opened) vkIgnore(btree_->maxKeyLength(maxKey));  // a field of the open tree: it cannot fail
    // Keys of record numbers are 4 bytes: a B-tree with shorter keys is not
    // a relative file.
    if (!opened || maxKey < kKeyLength) {
        delete btree_;
        btree_ = nullptr;
        internal(2401, {fileName()});
        return 0;
    }
    vkIgnore(btree_->maxDataLength(maxData));  // a field of the open tree: it cannot fail
    vkIgnore(btree_->nodeSize(size));  // a field of the open tree: it cannot fail
    if (maxData == 0 || maxData > kMaxRecord || !makeRecordBuffer()) {
        delete btree_;
        btree_ = nullptr;
        internal(2406, {decimal(maxData).c_str(), fileName()});
        return 0;
    }
    keyLength_ = maxKey;
    setRecordLength(maxData);
    openMode_ = mode;
    transactionMode_ = 3;
    nodeSize_ = size;
    lowest_ = highest_ = highWater_ = -1;
    return 1;
}

int QelRelativeFile::isOpen() const { return created() && openMode_ != 3; }

int QelRelativeFile::close() {
    if (!btree_) {
        openMode_ = transactionMode_ = 3;
        return 1;
    }
    if (openMode_ != 0 && !flush()) return 0;
    release();
    return 1;
}

void QelRelativeFile::release() {
    delete btree_;
    btree_ = nullptr;
    freeRecordBuffer();
    dropLockMarks();
    transactionMode_ = openMode_ = 3;
    keyLength_ = 0;
    nodeSize_ = 0;
    lowest_ = highest_ = highWater_ = 0;
}

long QelRelativeFile::count() {
    if (!btree_) return 0;
    unsigned long n = 0;
    vkIgnore(btree_->number(n));  // a field of the open tree: it cannot fail
    return static_cast<long>(n);
}

int QelRelativeFile::copyTo(QelRecordContainerFile& other) {
    auto* target = dynamic_cast<QelRelativeFile*>(&other);
    if (!btree_ || !target || !target->btree_) {
        internal(2402, {target ? target->fileName() : other.fileName()});
        return 0;
    }
    if (trouble(btree_->copyTo(*target->btree_))) return 0;
    // The entries went in below the target's record operations: its bounds
    // are taken from its B-tree again, and numbers it gave out stay given.
    long given = target->highWater_;
    if (!target->computeBounds()) return 0;
    if (given > target->highWater_) target->highWater_ = static_cast<int32_t>(given);
    return 1;
}

// ---- transactions --------------------------------------------------------------------------

int QelRelativeFile::start(int mode, int reload) {
    if (!btree_) {
        internal(2402, {fileName()});
        return 0;
    }
    transactionMode_ = mode;
    if (trouble(btree_->start(mode, reload))) return 0;
    if (mode == 1 && !lockMarks()) {
        auto* marks = new QelVirtualBitStrings(errHandler(), count(), nodeSize_);
        if (!marks || !marks->created()) {
            delete marks;
            internal(3118, {fileName()});
            return 0;
        }
        setLockMarks(marks);
    }
    if (reload || !boundsComputed()) computeBounds();
    return 2;
}

int QelRelativeFile::abort() {
    if (transactionMode_ == 1) dropLockMarks();
    transactionMode_ = 3;
    if (!btree_) return 1;
    if (trouble(btree_->abort())) return 0;
    computeBounds();
    return 1;
}

int QelRelativeFile::ready() {
    if (transactionMode_ == 1) {
        if (!flush()) return 0;
        if (openMode_ == 2) openMode_ = 1;
        dropLockMarks();
    }
    transactionMode_ = 3;
    if (!btree_) return 1;
    if (trouble(btree_->ready())) return 0;
    return 1;
}

int QelRelativeFile::flush() {
    if (transactionMode_ == 0 || !btree_) return 1;
    if (trouble(btree_->flush())) {
        internal(2413, {fileName()});
        return 0;
    }
    return 1;
}

int QelRelativeFile::refresh() {
    if (openMode_ == 2) return 1;
    if (!btree_) {
        internal(2402, {fileName()});
        return 0;
    }
    // The B-tree rereads its committed state when a transaction starts with
    // the reload flag; outside a transaction that is a read transaction
    // ended at once.
    bool outside = transactionMode_ == 3;
    VekMsg* m = btree_->start(outside ? 0 : transactionMode_, 1);
    if (!m && outside) m = btree_->ready();
    if (trouble(m)) {
        internal(4014, {fileName()});
        return 0;
    }
    uint16_t size = 0, maxKey = 0, maxData = 0;
    vkIgnore(btree_->nodeSize(size));  // a field of the open tree: it cannot fail
    vkIgnore(btree_->maxKeyLength(maxKey));  // a field of the open tree: it cannot fail
    vkIgnore(btree_->maxDataLength(maxData));  // a field of the open tree: it cannot fail
    nodeSize_ = size;
    keyLength_ = maxKey;
    setRecordLength(maxData);
    return computeBounds() ? 1 : 0;
}

VekMsg* QelRelativeFile::statistics(long (&counters)[15]) {
    if (!btree_) return VekErrorArgs(kQelBtNoEntry, {fileName()});
    return btree_->statistics(counters);
}

// ---- records -------------------------------------------------------------------------------

int QelRelativeFile::read(long n, void* record, uint16_t& length) {
    unsigned char key[kKeyLength];
    if (!btree_ || !recordBuffer_ || !keyOf(n, key, false)) return 0;
    uint16_t got = kScratch - 1;
    VekMsg* m = btree_->find(key, kKeyLength, recordBuffer_, got);
    if (m) {
        if (!qelrecord::absent(m)) VekReportTrouble(m);
        return 0;
    }
    if (got > recordLength()) {
        internal(2409, {decimal(n).c_str(), fileName()});
        return 0;
    }
    if (record && got) std::memcpy(record, recordBuffer_, got);
    length = got;
    return 1;
}

int QelRelativeFile::add(long n, const void* record, uint16_t length) {
    unsigned char key[kKeyLength];
    if (!btree_ || !recordBuffer_) {
        internal(2402, {fileName()});
        return 0;
    }
    if (!keyOf(n, key, true)) return 0;
    if (length > recordLength()) {
        internal(2408, {decimal(length).c_str(), decimal(recordLength()).c_str(), fileName()});
        return 0;
    }
    uint16_t got = kScratch - 1;
    if (!btree_->find(key, kKeyLength, recordBuffer_, got)) {
        internal(2405, {decimal(n).c_str(), fileName()});
        return 0;
    }
    if (trouble(btree_->insert(key, kKeyLength, record, length))) return 0;
    if (n < lowest_ || lowest_ == 0) lowest_ = static_cast<int32_t>(n);
    if (n > highest_) highest_ = static_cast<int32_t>(n);
    if (n > highWater_) highWater_ = static_cast<int32_t>(n);
    return 1;
}

int QelRelativeFile::remove(long n) {
    unsigned char key[kKeyLength];
    if (!btree_) {
        internal(2402, {fileName()});
        return 0;
    }
    if (!keyOf(n, key, false) || trouble(btree_->remove(key, kKeyLength))) {
        internal(2415, {decimal(n).c_str(), fileName()});
        return 0;
    }
    if (n == lowest_) lowest_ = static_cast<int32_t>(boundFromTree(false));
    if (n == highest_) highest_ = static_cast<int32_t>(boundFromTree(true));
    return 1;
}

int QelRelativeFile::write(long n, const void* record, uint16_t length) {
    unsigned char key[kKeyLength];
    if (!btree_) {
        internal(2402, {fileName()});
        return 0;
    }
    if (!keyOf(n, key, true)) return 0;
    if (length > recordLength()) {
        internal(2408, {decimal(length).c_str(), decimal(recordLength()).c_str(), fileName()});
        return 0;
    }
    if (trouble(btree_->update(key, kKeyLength, record, length))) {
        internal(2411, {decimal(n).c_str(), fileName()});
        return 0;
    }
    return 1;
}

int QelRelativeFile::removeFrom(long n) {
    unsigned char key[kKeyLength];
    if (!btree_ || !recordBuffer_) {
        internal(2402, {fileName()});
        return 0;
    }
    if (!flush()) {
        internal(2412, {fileName()});
        return 0;
    }
    uint16_t got = kScratch - 1;
    if (!keyOf(n, key, false) || trouble(btree_->find(key, kKeyLength, recordBuffer_, got))) {
        internal(2412, {fileName()});
        return 0;
    }
    // From the top down: the last entry is always at hand (seek from the
    // end), whatever the removal does to the cursor.
    for (;;) {
        if (count() == 0) break;
        long top = boundFromTree(true, false);
        if (top < 0) return 0;
        if (top < n) break;
        unsigned char k[kKeyLength];
        qelrecord::encodeKey(top, k);
        if (trouble(btree_->remove(k, kKeyLength))) return 0;
    }
    lowest_ = static_cast<int32_t>(boundFromTree(false));
    highest_ = static_cast<int32_t>(boundFromTree(true));
    return 1;
}

// ---- bounds --------------------------------------------------------------------------------

long QelRelativeFile::boundFromTree(bool fromEnd, bool keepCursor) {
    if (!btree_) return -1;
    if (count() == 0) return 0;
    long saved = 0;
    bool placed = keepCursor && btree_->ordinal(saved) == nullptr;
    if (trouble(fromEnd ? btree_->seek(1, 2) : btree_->seek(0, 0))) return -1;
    unsigned char key[kScratch];
    unsigned char data[kScratch];
    uint16_t keyLength = kScratch - 1, dataLength = kScratch - 1;
    VekMsg* m = btree_->current(key, keyLength, data, dataLength);
    // Puts the cursor back where it was; the walk itself succeeded.
    if (keepCursor) vkIgnore(btree_->seek(placed ? saved : 0, 0));
    if (trouble(m)) return -1;
    long n = qelrecord::decodeKey(key, keyLength);
    if (n < 0) internal(2409, {"0", fileName()});
    return n;
}

bool QelRelativeFile::computeBounds() {
    long lo = boundFromTree(false);
    long hi = lo < 0 ? -1 : boundFromTree(true);
    if (lo < 0 || hi < 0) lo = hi = -1;
    lowest_ = static_cast<int32_t>(lo);
    highest_ = static_cast<int32_t>(hi);
    highWater_ = highest_;
    return lo >= 0;
}

long QelRelativeFile::lowest() {
    if (!boundsComputed()) computeBounds();
    return lowest_;
}

long QelRelativeFile::highest() {
    if (!boundsComputed()) computeBounds();
    return highest_;
}

long QelRelativeFile::highWater() {
    if (!boundsComputed()) computeBounds();
    return highWater_;
}
