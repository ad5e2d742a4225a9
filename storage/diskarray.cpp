// QelDiskArray: fixed-length records in place behind a text header.
#include "storage/diskarray.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qel/errorhandler.h"
#include "qel/fileoffset.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"

namespace {

// One header number: the decimal in a 10-byte field (blanks before it,
// blanks or line ends after it). False when the field holds none.
bool parseField(const char* field, long& value) {
    // The field is not terminated and the next number follows it directly, so it is copied out and
    // closed with a NUL. Otherwise the check for trailing characters would run on into the
    // following field.
    char text[11];
    std::memcpy(text, field, 10);
    text[10] = '\0';
    // strtol sets errno only on failure, so a value left over from an earlier call would look like
    // an overflow below.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    // Only blanks and line ends may follow the digits: "       80\n" gives 80, while "     80x \n"
    // is refused.
    for (const char* p = end; *p; ++p)
        if (*p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') return false;
    value = v;
    return true;
}

}  // namespace

// No page store: the records lie in the array's own file.
QelDiskArray::QelDiskArray(QelErrorHandler* handler, const char* name)
    : QelFixedWidthContainerFile(handler, nullptr, name) {
    reset();
    if (!created()) return;
    if (!name || !*name) {
        internal(149, {fileName()});
        created(0);
        return;
    }
    if (VekMsg* m = openFile(0)) {
        VekReportTrouble(m);
        internal(149, {fileName()});
        created(0);
        return;
    }
    // The file is opened here only to take the record length and count from its header. It is
    // closed again on success and failure alike; open() reads the header afresh.
    int ok = readHeader();
    closeFile();
    if (!ok) created(0);
}

QelDiskArray::~QelDiskArray() {
    // putRecord raises the record count in memory only, so an array still open for writing must
    // save its header here. After a successful close() the mode is 3 and nothing is written twice.
    if (created() && openMode_ == 1 && !writeHeader()) internal(150, {fileName()});
    closeFile();
    reset();
}

// Mode 3 stands for closed in openMode_ and for no transaction in transactionMode_.
void QelDiskArray::reset() {
    closeFile();
    openMode_ = 3;
    transactionMode_ = 3;
    recordCount_ = 0;
    dataOffset_ = kDefaultDataOffset;
}

// Mode 0 opens for reading, any other value for reading and writing. The old file_ is overwritten
// without being deleted, so it must be closed before the call; on failure it is left as it was.
VekMsg* QelDiskArray::openFile(int mode) {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = mode == 0 ? VekBinaryFileOpenRead(fileName(), f)
                          : VekBinaryFileOpenReadWrite(fileName(), f);
    if (m) return m;
    file_ = f;
    return nullptr;
}

// May be called repeatedly: deleting a null pointer does nothing.
void QelDiskArray::closeFile() {
    delete file_;
    file_ = nullptr;
}

// ---- Header ---------------------------------------------------------------------------------

int QelDiskArray::readHeader() {
    if (!file_) return 0;
    char banner[kBannerBlock];
    // Zeroed first, so that whatever a short read leaves unfilled cannot pass for the banner.
    std::memset(banner, 0, sizeof banner);
    long got = 0;
    VekMsg* m = file_->read(VekFileOffset(int32_t{0}), banner, kBannerBlock, got);
    if (m) VekReportTrouble(m);
    if (m || std::memcmp(banner, kBanner, kBannerLength) != 0) {
        VekString seen(banner, static_cast<unsigned>(strnlen(banner, sizeof banner)));
        internal(145, {seen.c_str(), fileName(), kBanner});
        return 0;
    }
    char numbers[kHeaderNumbers + 1];
    std::memset(numbers, 0, sizeof numbers);
    if ((m = file_->read(VekFileOffset(int32_t{kBannerBlock}), numbers, kHeaderNumbers, got))) {
        VekReportTrouble(m);
        internal(146, {fileName()});
        return 0;
    }
    long offset = 0;
    long length = 0;
    long count = 0;
    // The fields are parsed into locals and stored only once all have passed, so a bad header
    // leaves the members unchanged. A length above 65535 would be cut by the cast below; 65536
    // would become 0.
    if (!parseField(numbers, offset) || !parseField(numbers + 10, length) ||
        !parseField(numbers + 20, count) || offset < kDefaultDataOffset || length < 0 ||
        length > 65535 || count < 0) {
        internal(146, {fileName()});
        return 0;
    }
    dataOffset_ = offset;
    setRecordLength(static_cast<uint16_t>(length));
    recordCount_ = count;
    return 1;
}

int QelDiskArray::writeHeader() {
    if (!file_) return 0;
    char banner[kBannerBlock];
    std::memset(banner, 0, sizeof banner);
    std::memcpy(banner, kBanner, kBannerLength);
    long put = 0;
    if (VekMsg* m = file_->write(VekFileOffset(int32_t{0}), banner, kBannerBlock, put)) {
        VekReportTrouble(m);
        internal(147, {fileName()});
        return 0;
    }
    char numbers[64];
    // Nine columns and a line end make the 10-byte fields that readHeader picks out at 0, 10 and
    // 20. A longer number would widen its field and shift those after it; text longer than
    // readHeader reads back is refused below.
    int n = std::snprintf(numbers, sizeof numbers, "%9ld\n%9ld\n%9ld\n", dataOffset_,
                          static_cast<long>(recordLength()), recordCount_);
    if (n < 0 || n > kHeaderNumbers) {
        internal(3136, {fileName()});
        return 0;
    }
    if (VekMsg* m = file_->write(VekFileOffset(int32_t{kBannerBlock}), numbers,
                                 static_cast<unsigned long>(n), put)) {
        VekReportTrouble(m);
        internal(147, {fileName()});
        return 0;
    }
    if (VekMsg* m = file_->flush()) {
        VekReportTrouble(m);
        return 0;
    }
    return 1;
}

// ---- Container operations -------------------------------------------------------------------

int QelDiskArray::open(int mode) {
    if (!created() || openMode_ != 3) return 0;
    if (VekMsg* m = openFile(mode)) {
        VekReportTrouble(m);
        internal(149, {fileName()});
        return 0;
    }
    if (!readHeader()) {
        closeFile();
        return 0;
    }
    // Any non-zero mode is kept as 1, the value that close() and the destructor test before
    // writing the header.
    openMode_ = mode == 0 ? 0 : 1;
    return 1;
}

int QelDiskArray::isOpen() const { return created() && openMode_ != 3; }

int QelDiskArray::copyTo(QelRecordContainerFile& other) {
    (void)other;
    internal(3123);
    return 0;
}

int QelDiskArray::close() {
    // When the header cannot be written, the file stays open in mode 1, so close() can be called
    // again.
    if (openMode_ == 1 && !writeHeader()) {
        internal(150, {fileName()});
        return 0;
    }
    closeFile();
    openMode_ = 3;
    return 1;
}

int QelDiskArray::start(int mode, int reload) {
    transactionMode_ = mode;
    // A reload replaces the count and record length in memory with those in the file, which must
    // be open.
    if (reload && !readHeader()) return 0;
    return 2;
}

int QelDiskArray::abort() {
    transactionMode_ = 3;
    return 1;
}

int QelDiskArray::ready() {
    // On failure the transaction mode is kept, so the call can be repeated.
    if (transactionMode_ == 1 && !writeHeader()) return 0;
    transactionMode_ = 3;
    return 1;
}

int QelDiskArray::copyFileName(char* buffer, unsigned size) const {
    const char* name = fileName();
    const std::size_t length = std::strlen(name);
    // The terminator needs room too: a name of 5 characters takes a buffer of 6. A smaller buffer
    // is left untouched.
    if (!buffer || length + 1 > size) return 0;
    std::memcpy(buffer, name, length + 1);
    return 1;
}

bool QelDiskArray::numberOk(long n) const {
    if (n >= 1 && n <= kMaxRecordNumber) return true;
    VekString s = decimal(n);
    internal(148, {s.c_str(), fileName()});
    return false;
}

int QelDiskArray::read(long n, void* record, uint16_t& length) {
    // Below 1 the record would lie over the header (or before the file).
    if (n < 1) {
        // Called for its error report alone; the result is known to be false here.
        numberOk(n);
        return 0;
    }
    // Reading past the last record fails without a report.
    if (n > recordCount_) return 0;
    length = recordLength();
    VekString num = decimal(n);
    if (!file_) {
        internal(3125, {num.c_str(), fileName()});
        return 0;
    }
    // Records count from 1. With data at 512 and a length of 80, record 3 starts at 512 + 2 * 80 =
    // 672. The product is formed in 64 bits, as long may have only 32.
    const int64_t at = static_cast<int64_t>(dataOffset_) + (n - 1) * static_cast<int64_t>(recordLength());
    long got = 0;
    if (VekMsg* m = file_->read(VekFileOffset::fromInt64(at), record, recordLength(), got)) {
        VekReportTrouble(m);
        internal(3125, {num.c_str(), fileName()});
        return 0;
    }
    return 1;
}

int QelDiskArray::putRecord(long n, const void* record) {
    if (!numberOk(n)) return 0;
    VekString num = decimal(n);
    if (!file_) {
        internal(3126, {num.c_str(), fileName()});
        return 0;
    }
    const int64_t at = static_cast<int64_t>(dataOffset_) + (n - 1) * static_cast<int64_t>(recordLength());
    long put = 0;
    if (VekMsg* m = file_->write(VekFileOffset::fromInt64(at), record, recordLength(), put)) {
        VekReportTrouble(m);
        internal(3126, {num.c_str(), fileName()});
        return 0;
    }
    // A durable file: this syncs every record to the disk.
    if (VekMsg* m = file_->flush()) {
        VekReportTrouble(m);
        return 0;
    }
    // Raised only after the write and flush succeeded. A number beyond the end is accepted: with 5
    // records, putting number 9 makes the count 9, and read() then accepts 6 to 8 as well.
    if (n > recordCount_) recordCount_ = n;
    return 1;
}

int QelDiskArray::add(long n, const void* record, uint16_t length) {
    (void)length;
    // The length passed in is ignored: record must supply recordLength() bytes. An existing record
    // of that number is overwritten, just as in write().
    return putRecord(n, record);
}

int QelDiskArray::remove(long n) {
    (void)n;
    internal(3128);
    return 0;
}

int QelDiskArray::write(long n, const void* record, uint16_t length) {
    (void)length;
    return putRecord(n, record);
}
