// QelBuffer: construction, growth, appends, comparison, editing and streams.
#include "qel/qelbuffer.h"

#include <climits>
#include <cstring>

#include "foundation/bufferheap.h"
#include "qel/vekerror.h"
#include "foundation/vkstrings.h"

namespace {

// Capacity and data size are stored in 32 bits, so larger requests must be refused before the
// narrowing casts.
constexpr uint64_t kLargestCapacity = UINT32_MAX;
constexpr unsigned long kByteGrowth = 16;
constexpr unsigned long kReadGrowth = 1024;
constexpr unsigned long kLineGrowth = 40;
constexpr unsigned long kEmptyCapacity = 32;

void reportOutOfMemory() { VekReportWarning(VekError(kVekErrOutOfMemory, nullptr)); }

// The C runtime's white-space class in the "C" locale.
const char kWhiteSpace[] = " \t\n\v\f\r";

}  // namespace

// ---- Construction -----------------------------------------------------------

void QelBuffer::create(unsigned long n) {
    if (n > kLargestCapacity) {
        reportOutOfMemory();
        return;
    }
    data_ = static_cast<unsigned char*>(bufferBlockAlloc(n));
    if (!data_) {
        reportOutOfMemory();
        return;
    }
    capacity_ = static_cast<uint32_t>(n);
}

QelBuffer::QelBuffer(unsigned long n) { create(n < kDefaultCapacity ? kDefaultCapacity : n); }

// The fill covers the n bytes asked for, not the rest of a block raised to kDefaultCapacity, and
// does not count as data: dataSize_ is not changed here.
QelBuffer::QelBuffer(unsigned long n, char fill) {
    create(n < kDefaultCapacity ? kDefaultCapacity : n);
    if (data_) std::memset(data_, fill, n);
}

// A null bytes still yields a block of n bytes, but with no data in it.
QelBuffer::QelBuffer(const char* bytes, unsigned long n) {
    create(n == 0 ? kEmptyCapacity : n);
    if (data_ && bytes && n > 0) {
        std::memcpy(data_, bytes, n);
        dataSize_ = static_cast<uint32_t>(n);
    }
}

QelBuffer::QelBuffer(const std::string& s) : QelBuffer(s.data(), s.size()) {}

QelBuffer::QelBuffer(const QelBuffer& o) {
    create(o.capacity_);
    if (data_ && o.dataSize_ > 0) {
        std::memcpy(data_, o.data_, o.dataSize_);
        dataSize_ = o.dataSize_;
    }
}

QelBuffer::~QelBuffer() { bufferBlockFree(data_); }

QelBuffer& QelBuffer::operator=(const QelBuffer& o) {
    if (&o == this) return *this;
    // Emptied first, so a failed growth leaves an empty buffer rather than the old contents. An
    // existing block that is large enough is reused and never shrunk.
    dataSize_ = 0;
    if (o.dataSize_ > 0 && ensure(o.dataSize_)) {
        std::memcpy(data_, o.data_, o.dataSize_);
        dataSize_ = o.dataSize_;
    }
    return *this;
}

// ---- Capacity and size ------------------------------------------------------

int QelBuffer::reallocate(unsigned long n) {
    if (data_ && n == capacity_) return 1;
    if (n > kLargestCapacity) {
        reportOutOfMemory();
        return 0;
    }
    unsigned char* block = static_cast<unsigned char*>(bufferBlockRealloc(data_, n));
    if (!block) {
        reportOutOfMemory();
        return 0;
    }
    // The members change only once the new block is in hand; the failure returns above leave
    // block, capacity and data size untouched.
    data_ = block;
    capacity_ = static_cast<uint32_t>(n);
    // Shrinking below the data cuts its tail, keeping dataSize_ <= capacity_.
    if (dataSize_ > capacity_) dataSize_ = capacity_;
    return 1;
}

// Grows to exactly n with no reserve, so callers that append in small steps add their own margin.
// The 64-bit parameter lets them pass sums that would wrap in 32 bits.
bool QelBuffer::ensure(uint64_t n) {
    if (n <= capacity_ && data_) return true;
    if (n > kLargestCapacity) {
        reportOutOfMemory();
        return false;
    }
    return reallocate(static_cast<unsigned long>(n)) != 0;
}

unsigned long QelBuffer::size(unsigned long n) {
    // A request below the current data size is ignored, so this call never loses data, though it
    // can trim spare capacity.
    if (dataSize_ <= n) reallocate(n);
    return capacity_;
}

unsigned long QelBuffer::dataSize(unsigned long n) {
    // On failure the old size is returned, so a caller detects it by comparing the result with n.
    // Bytes newly counted as data are not initialised here.
    if (n > capacity_ && !reallocate(n)) return dataSize_;
    dataSize_ = static_cast<uint32_t>(n);
    return dataSize_;
}

// ---- Appending --------------------------------------------------------------

int QelBuffer::append(const char* bytes, unsigned long n) {
    if (!bytes || n == 0) return 0;
    // The bytes may lie in this buffer's own block, which growth can move.
    bool inside = data_ && bytes >= reinterpret_cast<const char*>(data_) &&
                  bytes < reinterpret_cast<const char*>(data_) + capacity_;
    std::size_t offset = inside ? static_cast<std::size_t>(bytes - reinterpret_cast<const char*>(data_)) : 0;
    if (!ensure(static_cast<uint64_t>(dataSize_) + n)) return 0;
    // Growth may have moved the block, so the source is found again from its offset. This is what
    // lets a buffer be appended to itself.
    if (inside) bytes = reinterpret_cast<const char*>(data_) + offset;
    std::memmove(data_ + dataSize_, bytes, n);
    dataSize_ += static_cast<uint32_t>(n);
    return 1;
}

// The terminating zero is stored too: appending "ab" and then "c" to an empty buffer gives 5
// bytes, a b 0 c 0.
int QelBuffer::append(const std::string& s) { return append(s.c_str(), s.size() + 1); }

int QelBuffer::append(const QelBuffer& o) {
    // Appending nothing succeeds here, while the pointer overload answers 0 for a zero length.
    if (o.dataSize_ == 0) return 1;
    return append(reinterpret_cast<const char*>(o.data_), o.dataSize_);
}

int QelBuffer::append(unsigned char c) {
    if (dataSize_ >= capacity_ || !data_) {
        // A full 32-byte buffer grows to 48, so the next 15 single bytes need no reallocation.
        if (!ensure(static_cast<uint64_t>(dataSize_) + kByteGrowth)) return 0;
    }
    data_[dataSize_++] = c;
    return 1;
}

// ---- Copying and comparison -------------------------------------------------

unsigned long QelBuffer::copyTo(std::string& s) const {
    s.assign(reinterpret_cast<const char*>(data_), dataSize_);
    return s.size();
}

// Copies at most n bytes and adds no terminator; the result is the count copied.
unsigned long QelBuffer::copyTo(char* dst, unsigned long n) const {
    if (!dst || n == 0 || dataSize_ == 0) return 0;
    unsigned long count = n < dataSize_ ? n : dataSize_;
    std::memcpy(dst, data_, count);
    return count;
}

long QelBuffer::compareTo(const QelBuffer& o) const {
    return vkMemCmp(data_, dataSize_, o.data_, o.dataSize_);
}

// ---- Editing ----------------------------------------------------------------

long QelBuffer::shiftData(long d) {
    if (d > 0) {
        if (!ensure(static_cast<uint64_t>(dataSize_) + static_cast<uint64_t>(d))) return 0;
        std::memmove(data_ + d, data_, dataSize_);
        dataSize_ += static_cast<uint32_t>(d);
        return d;
    }
    if (d < 0) {
        // LONG_MIN has no positive counterpart in a long, so its magnitude is built unsigned.
        uint64_t want = d == LONG_MIN ? static_cast<uint64_t>(LONG_MAX) + 1 : static_cast<uint64_t>(-d);
        uint32_t k = want < dataSize_ ? static_cast<uint32_t>(want) : dataSize_;
        std::memmove(data_, data_ + k, dataSize_ - k);
        dataSize_ -= k;
        return k;
    }
    return 0;
}

long QelBuffer::strip(QelBufferStripType type, const char* set) {
    if (!set) set = kWhiteSpace;
    // strchr also matches the set's terminator, so zero bytes are excluded explicitly. A zero at
    // the end, such as the string append leaves, therefore stops trailing stripping.
    auto member = [set](unsigned char c) { return c != 0 && std::strchr(set, c) != nullptr; };
    long removed = 0;
    // Trailing bytes go first, which leaves fewer to move when the front is stripped.
    if (type == trailing || type == both) {
        while (dataSize_ > 0 && member(data_[dataSize_ - 1])) {
            --dataSize_;
            ++removed;
        }
    }
    if (type == leading || type == both) {
        uint32_t count = 0;
        while (count < dataSize_ && member(data_[count])) ++count;
        if (count > 0) removed += shiftData(-static_cast<long>(count));
    }
    return removed;
}

// ---- Streams ----------------------------------------------------------------

long QelBuffer::read(FILE* f, long n) {
    dataSize_ = 0;
    if (!f) return 0;
    // A negative n means as much as the present capacity holds, without growing.
    uint64_t want = n < 0 ? capacity_ : static_cast<uint64_t>(n);
    while (dataSize_ < want) {
        // Growing in steps ties memory to what the stream delivers, not to n. With capacity 32 and
        // n 2000, the reads are 32, 1024 and 944 bytes, and capacity ends at 2080.
        if (dataSize_ >= capacity_ &&
            !ensure(static_cast<uint64_t>(capacity_) + kReadGrowth))
            break;
        uint64_t room = capacity_ - dataSize_;
        uint64_t chunk = want - dataSize_ < room ? want - dataSize_ : room;
        std::size_t got = std::fread(data_ + dataSize_, 1, chunk, f);
        dataSize_ += static_cast<uint32_t>(got);
        if (got < chunk) break;  // end of the stream or a read error
    }
    return dataSize_;
}

// The newline is kept as the last byte, and a final line without one is still returned, so 0 means
// that nothing was read.
long QelBuffer::readLine(FILE* f) {
    dataSize_ = 0;
    if (!f) return 0;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (dataSize_ >= capacity_ &&
            !ensure(static_cast<uint64_t>(capacity_) + kLineGrowth)) {
            // The byte read cannot be kept; give it back to the stream.
            std::ungetc(c, f);
            break;
        }
        data_[dataSize_++] = static_cast<unsigned char>(c);
        if (c == '\n') break;
    }
    return dataSize_;
}

long QelBuffer::write(FILE* f) const {
    if (!f) return 0;
    // The count is what fwrite accepted; the result of the flush does not affect it.
    std::size_t written = dataSize_ ? std::fwrite(data_, 1, dataSize_, f) : 0;
    std::fflush(f);
    return static_cast<long>(written);
}
