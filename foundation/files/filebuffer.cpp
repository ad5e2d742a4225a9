// VekFileBuffer: the write-back window with read-behind.
#include "qel/filebuffer.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "foundation/mempool.h"

namespace {

// A block of n bytes from the pools; null when n does not fit the 32-bit
// size field or no memory is left.
unsigned char* newBlock(long n) {
    if (n < 0 || n > std::numeric_limits<int32_t>::max()) return nullptr;
    return static_cast<unsigned char*>(myalloc(static_cast<std::size_t>(std::max(n, 1L))));
}

int32_t clampReadBehind(long readBehind) {
    if (readBehind < 0) return 0;
    return static_cast<int32_t>(std::min<long>(readBehind, std::numeric_limits<int32_t>::max()));
}

}  // namespace

VekFileBuffer::VekFileBuffer(VekMsg*& result, VekAbsBinaryFile* file, long size, long readBehind)
    : size_(0), readBehind_(clampReadBehind(readBehind)), file_(file) {
    result = nullptr;
    block_ = newBlock(size);
    if (block_ == nullptr) {
        // Without a block every request goes straight to the file.
        result = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    size_ = static_cast<int32_t>(size);
}

VekFileBuffer::~VekFileBuffer() {
    if (dirty_) {
        // The last chance to write the window back; nobody is left to take
        // the result, so it goes to the trouble report instead of being lost.
        if (VekMsg* r = flush()) VekReportTrouble(r);
    }
    myfree(block_);
}

void VekFileBuffer::emptyWindow() {
    start_ = VekFileOffset();
    end_ = VekFileOffset();
    dirty_ = 0;
}

VekMsg* VekFileBuffer::endOfFile() {
    VekString name = file_->name();
    return VekErrorArgs(kVekErrEndOfFile, {name.c_str()});
}

VekMsg* VekFileBuffer::read(const VekFileOffset& at, void* bytes, long n, long& count) {
    count = 0;
    if (n <= 0) return nullptr;
    const int64_t o = at.asInt64();
    const int64_t start = start_.asInt64();
    const int64_t end = end_.asInt64();
    unsigned char* out = static_cast<unsigned char*>(bytes);
    long got = 0;

    if (o >= 0 && empty() && n <= size_) {
        // First use: the window starts at the request.
        VekMsg* r = file_->read(at, block_, static_cast<unsigned long>(size_), got);
        got = std::max(got, 0L);
        start_ = at;
        end_ = VekFileOffset::fromInt64(o + got);
        count = std::min(n, got);
        std::memcpy(out, block_, static_cast<std::size_t>(count));
        if (count == n) return nullptr;
        return r ? r : endOfFile();
    }
    if (!empty() && o >= start && o + n <= end) {
        std::memcpy(out, block_ + (o - start), static_cast<std::size_t>(n));
        count = n;
        return nullptr;
    }

    if (VekMsg* r = flush()) return r;
    if (n >= size_ || o < 0) {
        VekMsg* r = file_->read(at, out, static_cast<unsigned long>(n), got);
        count = std::max(got, 0L);
        if (count == n) return nullptr;
        return r ? r : endOfFile();
    }

    // Refill, keeping up to read-behind bytes before the request while the
    // request still fits in the block.
    int64_t behind = std::min<int64_t>(std::max<int64_t>(size_ - n, 0), readBehind_);
    behind = std::min(behind, o);
    const int64_t from = o - behind;
    VekMsg* r = file_->read(VekFileOffset::fromInt64(from), block_,
                            static_cast<unsigned long>(size_), got);
    got = std::max(got, 0L);
    // Whatever came back is the window now: the block no longer holds the
    // old one.
    start_ = VekFileOffset::fromInt64(from);
    end_ = VekFileOffset::fromInt64(from + got);
    if (got <= behind) {
        // Nothing at or after the request: the end of the file, unless the
        // file reported a failure of its own.
        if (r && r->errorCode() != kVekErrEndOfFile) return r;
        return endOfFile();
    }
    count = static_cast<long>(std::min<int64_t>(got - behind, n));
    std::memcpy(out, block_ + behind, static_cast<std::size_t>(count));
    if (count == n) return nullptr;
    return r ? r : endOfFile();
}

VekMsg* VekFileBuffer::peek(const VekFileOffset& at, const unsigned char*& bytes, long& count) {
    bytes = nullptr;
    count = 0;
    const int64_t o = at.asInt64();
    if (o < 0 || block_ == nullptr) return endOfFile();
    if (!empty() && o >= start_.asInt64() && o < end_.asInt64()) {
        bytes = block_ + (o - start_.asInt64());
        count = static_cast<long>(end_.asInt64() - o);
        return nullptr;
    }
    if (VekMsg* r = flush()) return r;
    // The block holds at least one byte (newBlock), even for a size of 0.
    const int64_t capacity = std::max<int32_t>(size_, 1);
    const int64_t behind = std::min<int64_t>({readBehind_, capacity / 2, o});
    const int64_t from = o - behind;
    long got = 0;
    VekMsg* r = file_->read(VekFileOffset::fromInt64(from), block_,
                            static_cast<unsigned long>(capacity), got);
    got = std::max(got, 0L);
    start_ = VekFileOffset::fromInt64(from);
    end_ = VekFileOffset::fromInt64(from + got);
    if (got <= behind) {
        if (r && r->errorCode() != kVekErrEndOfFile) return r;
        return endOfFile();
    }
    // A short read still hands out what came; asked again at the end of
    // these bytes, the file answers its failure then.
    vkIgnore(r);
    bytes = block_ + behind;
    count = static_cast<long>(got - behind);
    return nullptr;
}

VekMsg* VekFileBuffer::write(const VekFileOffset& at, const void* bytes, long n, long& count) {
    count = 0;
    if (n <= 0) return nullptr;
    const int64_t o = at.asInt64();
    const int64_t start = start_.asInt64();
    const int64_t end = end_.asInt64();
    const unsigned char* in = static_cast<const unsigned char*>(bytes);

    if (o >= 0 && empty() && n <= size_) {
        std::memcpy(block_, in, static_cast<std::size_t>(n));
        start_ = at;
        end_ = VekFileOffset::fromInt64(o + n);
        dirty_ = 1;
        count = n;
        return nullptr;
    }
    if (!empty() && o >= start && o + n <= end) {
        std::memcpy(block_ + (o - start), in, static_cast<std::size_t>(n));
        dirty_ = 1;
        count = n;
        return nullptr;
    }
    if (!empty() && o == end && o + n <= start + size_) {
        std::memcpy(block_ + (o - start), in, static_cast<std::size_t>(n));
        end_ = VekFileOffset::fromInt64(o + n);
        dirty_ = 1;
        count = n;
        return nullptr;
    }

    if (VekMsg* r = flush()) return r;
    if (n > size_ || o < 0) {
        long done = 0;
        VekMsg* r = file_->write(at, in, static_cast<unsigned long>(n), done);
        count = std::max(done, 0L);
        // The (clean) window may hold bytes this write replaced in the file.
        if (!empty() && o < end_.asInt64() && o + n > start_.asInt64()) emptyWindow();
        if (r == nullptr && count != n) {
            VekString name = file_->name();
            return VekErrorArgs(kVekErrCannotWrite, {name.c_str()});
        }
        return r;
    }
    std::memcpy(block_, in, static_cast<std::size_t>(n));
    start_ = at;
    end_ = VekFileOffset::fromInt64(o + n);
    dirty_ = 1;
    count = n;
    return nullptr;
}

VekMsg* VekFileBuffer::flush() {
    if (!dirty_) return nullptr;
    const int64_t n = end_.asInt64() - start_.asInt64();
    long done = 0;
    VekMsg* r = file_->write(start_, block_, static_cast<unsigned long>(n), done);
    if (r == nullptr && done != n) {
        VekString name = file_->name();
        r = VekErrorArgs(kVekErrCannotWrite, {name.c_str()});
    }
    if (r == nullptr) dirty_ = 0;
    return r;
}

VekMsg* VekFileBuffer::size(long size, long readBehind) {
    if (VekMsg* r = flush()) return r;
    readBehind_ = clampReadBehind(readBehind);
    if (size == size_ && block_ != nullptr) return nullptr;
    unsigned char* block = newBlock(size);
    if (block == nullptr) return VekError(kVekErrOutOfMemory, nullptr);
    myfree(block_);
    block_ = block;
    size_ = static_cast<int32_t>(size);
    emptyWindow();
    return nullptr;
}

int VekFileBuffer::discard() {
    if (dirty_) return 0;
    emptyWindow();
    return 1;
}
