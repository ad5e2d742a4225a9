// QelContnrListFile: construction, the header, the buffered record and the
// transaction steps.
#include "storage/namefile.h"

#include <cstring>
#include <vector>

#include "storage/btreefile.h"
#include "foundation/mempool.h"
#include "storage/orderedlist.h"
#include "storage/pagemanager.h"
#include "qel/vekstring.h"
#include "storage/namefile_walk.h"
#include "storage/recordformat.h"

using namespace qelrecord;

namespace {

VekString indexName(const char* name) { return VekString(name) + kIndexSuffix; }

// The header's catalogue key: the name, the suffix and the NUL.
VekString headerKey(const char* name) {
    VekString k = VekString(name) + kHeaderSuffix;
    k.append(1, '\0');
    return k;
}

// Reports a failing value-index result as a warning; true when there was one.
bool warned(VekMsg* m) {
    if (!m) return false;
    VekReportWarning(m);
    return true;
}

}  // namespace

// ---- construction --------------------------------------------------------------------------

QelContnrListFile::QelContnrListFile(QelErrorHandler* handler, QelPageManager* pm,
                                     const char* name, long cacheBytes)
    : QelRecordContainerFile(handler, pm, name) {
    if (!created()) return;
    indexMode_ = 3;
    dataFile_ = new QelOrdrdListFile(handler, pm, fileName(), cacheBytes);
    if (!dataFile_ || !dataFile_->created()) {
        created(0);
        return;
    }
    if (!readHeader()) {
        created(0);
        return;
    }
    if (header_.flags & kHasValueIndex) {
        // Any index mode but 0 lets the index change (the B-tree takes 1 for
        // that).
        valueIndex_ = new QelBTreeFile(indexName(fileName()), pm, cacheBytes,
                                       indexMode_ != 0 ? 1 : 0, nullptr, nullptr);
        if (!valueIndex_ || warned(valueIndex_->ctError())) {
            delete valueIndex_;
            valueIndex_ = nullptr;
            created(0);
        }
    }
}

QelContnrListFile::QelContnrListFile(QelErrorHandler* handler, QelPageManager* pm,
                                     const char* name, long keyLength, uint16_t dataPageSize,
                                     uint16_t indexNodeSize, long cacheBytes, int withValueIndex)
    : QelRecordContainerFile(handler, pm, name) {
    if (!created()) return;
    indexMode_ = 1;
    // A record is the name + 4 bytes and a B-tree entry holds at most 255.
    if (keyLength < 0 || keyLength > kMaxRecord - kValueSize) {
        internal(2406, {decimal(keyLength + kValueSize).c_str(), fileName()});
        created(0);
        return;
    }
    dataFile_ = new QelOrdrdListFile(handler, pm, fileName(),
                                     static_cast<uint16_t>(keyLength + kValueSize), dataPageSize,
                                     indexNodeSize, cacheBytes);
    if (!dataFile_ || !dataFile_->created() || !makeBuffer(keyLength)) {
        created(0);
        return;
    }
    keyLength_ = keyLength;
    header_.flags = kBigEndianValues;
    header_.changed = 1;
    if (withValueIndex) {
        header_.flags |= kHasValueIndex;
        valueIndex_ = new QelBTreeFile(indexName(fileName()), pm,
                                       static_cast<uint16_t>(keyLength), kMaxRecord,
                                       dataPageSize, indexNodeSize, cacheBytes, nullptr, nullptr);
        if (!valueIndex_ || warned(valueIndex_->ctError())) {
            delete valueIndex_;
            valueIndex_ = nullptr;
            created(0);
            return;
        }
    }
    if (warned(writeHeader())) {
        created(0);
        return;
    }
    clearBuffer();
}

QelContnrListFile::~QelContnrListFile() {
    if (created() && isOpen()) {
        writeBuffered();
        if (valueIndex_) warned(valueIndex_->flush());
    }
    delete dataFile_;
    delete valueIndex_;
    myfree(buffer_);
}

// ---- header and buffer ---------------------------------------------------------------------

bool QelContnrListFile::readHeader() {
    QelPageManager* pm = pageManager();
    if (!pm) return true;
    VekString key = headerKey(fileName());
    if (key.size() > QelPageManager::kMaxNamedLength) return true;
    unsigned char data[QelPageManager::kMaxNamedLength];
    uint16_t length = sizeof data;
    if (VekMsg* m = pm->getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), data, length)) {
        // A file without a header record keeps the header it has. One that
        // cannot be read is another matter: taken as "no flags", it would
        // drop the value index and rewrite big-endian values as if they were
        // little-endian.
        if (carries(m, kQelPageKeyAbsent) || carries(m, kQelPsNoCatalogue)) return true;
        VekReportWarning(m);
        return false;
    }
    decodeHeader(data, length, header_.major, header_.minor, header_.flags);
    return true;
}

VekMsg* QelContnrListFile::writeHeader() {
    VekString key = headerKey(fileName());
    unsigned char data[kHeaderSize];
    encodeHeader(header_.major, header_.minor, header_.flags, data);
    // The page store refuses a key over its 255-byte limit.
    VekMsg* m = pageManager()->putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), data,
                                              kHeaderSize);
    if (!m) header_.changed = 0;
    return m;
}

bool QelContnrListFile::makeBuffer(long keyLength) {
    long size = keyLength + kValueSize;
    if (buffer_ && bufferSize_ >= size) return true;
    myfree(buffer_);
    buffer_ = static_cast<unsigned char*>(myalloc(static_cast<std::size_t>(size)));
    bufferSize_ = buffer_ ? size : 0;
    if (!buffer_) internal(2441, {decimal(size).c_str()});
    return buffer_ != nullptr;
}

void QelContnrListFile::clearBuffer() {
    bufferedNumber_ = 0;
    dirty_ = 0;
    recordLength_ = 0;
    value_ = 0;
    if (buffer_) std::memset(buffer_, 0, static_cast<std::size_t>(bufferSize_));
}

bool QelContnrListFile::writeBuffered() {
    if (!dirty_) return true;
    putValue(buffer_, value_, bigEndian());
    if (!dataFile_ || !dataFile_->write(bufferedNumber_, buffer_, recordLength_)) {
        internal(0);
        return false;
    }
    clearBuffer();
    return true;
}

bool QelContnrListFile::bringIn(long n) {
    if (n != 0 && n == bufferedNumber_) return true;
    if (!writeBuffered()) return false;
    clearBuffer();
    if (!buffer_ || !dataFile_) return false;
    uint16_t length = 0;
    // The data file refuses records above its record length, which is the
    // buffer's size.
    if (!dataFile_->read(n, buffer_, length)) return false;
    if (length > 0 && length < kValueSize) {
        internal(2431, {decimal(n).c_str(), fileName()});
        clearBuffer();
        return false;
    }
    value_ = length ? qelrecord::getValue(buffer_, bigEndian()) : 0;
    recordLength_ = length;
    bufferedNumber_ = n;
    return true;
}

// ---- open and close ------------------------------------------------------------------------

int QelContnrListFile::open(int mode) {
    if (!created() || !dataFile_) {
        internal(2402, {fileName()});
        return 0;
    }
    if (!dataFile_->open(mode)) return 0;
    long key = static_cast<long>(dataFile_->recordLength()) - kValueSize;
    if (key < 0 || !makeBuffer(key)) return 0;
    keyLength_ = key;
    if (!readHeader()) return 0;
    clearBuffer();
    return 1;
}

int QelContnrListFile::isOpen() const { return created() && dataFile_ && dataFile_->isOpen(); }

int QelContnrListFile::close() {
    if (!writeBuffered()) {
        // The value index is not flushed either: it would no longer match.
    } else if (valueIndex_) {
        warned(valueIndex_->flush());
    }
    delete dataFile_;
    dataFile_ = nullptr;
    delete valueIndex_;
    valueIndex_ = nullptr;
    myfree(buffer_);
    buffer_ = nullptr;
    bufferSize_ = 0;
    bufferedNumber_ = 0;
    dirty_ = 0;
    return 1;
}

long QelContnrListFile::count() { return dataFile_ ? dataFile_->count() : 0; }

long QelContnrListFile::lastNumber() { return dataFile_ ? dataFile_->lastNumber() : -1; }

long QelContnrListFile::highWaterNumber() { return dataFile_ ? dataFile_->highWaterNumber() : -1; }

int QelContnrListFile::inTransaction() const { return dataFile_ ? dataFile_->inTransaction() : 0; }

VekMsg* QelContnrListFile::statistics(long (&counters)[15]) {
    if (!dataFile_) return VekErrorArgs(kQelBtNoEntry, {fileName()});
    return dataFile_->statistics(counters);
}

// ---- transactions --------------------------------------------------------------------------

int QelContnrListFile::start(int mode, int reload) {
    if (!dataFile_) {
        internal(2402, {fileName()});
        return 0;
    }
    clearBuffer();
    if (!readHeader()) return 0;
    if (valueIndex_ && warned(valueIndex_->start(mode, reload))) return 0;
    int r = dataFile_->start(mode, reload);
    if (mode == 1 && r == 2 && !bigEndian() && !convertToBigEndian()) return 0;
    return r;
}

bool QelContnrListFile::convertToBigEndian() {
    // First the numbers, then the writes: a walk steps with the cursor,
    // which the writes would move, and writing each page while walking
    // would cost a fresh extent per record.
    std::vector<long> numbers;
    int walked = qelNameFileWalk(*dataFile_, [&](long n) {
        numbers.push_back(n);
        return 0;
    });
    if (walked < 0) return false;
    for (long n : numbers) {
        uint16_t length = 0;
        if (!dataFile_->read(n, buffer_, length)) return false;
        if (length == 0) continue;
        if (length < kValueSize) {
            internal(2431, {decimal(n).c_str(), fileName()});
            return false;
        }
        putValue(buffer_, qelrecord::getValue(buffer_, false), true);
        if (!dataFile_->write(n, buffer_, length)) return false;
    }
    clearBuffer();
    header_.flags |= kBigEndianValues;
    header_.changed = 1;
    return true;
}

int QelContnrListFile::abort() {
    clearBuffer();
    header_.flags = 0;
    header_.changed = 0;
    if (!readHeader()) return 0;
    if (valueIndex_ && warned(valueIndex_->abort())) return 0;
    return dataFile_ ? dataFile_->abort() : 1;
}

int QelContnrListFile::ready() {
    if (!writeBuffered()) return 0;
    if (valueIndex_ && warned(valueIndex_->flush())) return 0;
    // Without the header the converted values would be read in the old
    // order after commit: a header that cannot be written fails ready.
    if (header_.changed && warned(writeHeader())) return 0;
    if (valueIndex_ && warned(valueIndex_->ready())) return 0;
    return dataFile_ ? dataFile_->ready() : 0;
}
