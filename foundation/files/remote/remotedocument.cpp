// Shared remote documents and the bounded download buffer.
#include "foundation/files/remote/remotedocument.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Collects a download of unknown length in a growing malloc'd block and hands it, without copying,
// to a reference-counted document. Bytes come in through append() or readFrom(), both of which
// call reserve() for room and check the limit afterwards; release() then moves the block out. The
// limit is read from the environment again at each check.
constexpr std::size_t kFirstCapacity = 8192;
constexpr std::size_t kDefaultLimit = std::size_t{64} << 20;
// Lengths are kept in 32 bits where files report them.
constexpr std::size_t kHardLimit = 0x7FFFFFF0;
}  // namespace

std::size_t vkRemoteDownloadLimit() {
    const char* text = std::getenv("VEK_REMOTE_MAX_SIZE");
    if (text && *text) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(text, &end, 10);
        // Text without digits or a value of 0 falls through to the default; "100k" counts as 100.
        if (end != text && v > 0) return v < kHardLimit ? static_cast<std::size_t>(v) : kHardLimit;
    }
    return kDefaultLimit;
}

VekRemoteDocument* VekRemoteDocument::adopt(char* bytes, std::size_t length) {
    VekRemoteDocument* doc = new (std::nothrow) VekRemoteDocument(bytes, static_cast<int32_t>(length));
    // The block is taken over even on failure, so the caller must not free it.
    if (!doc) std::free(bytes);
    return doc;
}

VekRemoteDocument::~VekRemoteDocument() { std::free(bytes_); }

VekDownload::~VekDownload() { std::free(bytes_); }

namespace {
[[nodiscard]] VekMsg* tooLarge(const char* name, std::size_t limit) {
    return VekErrorText("Remote document %1 is larger than the limit of %2 bytes",
                        {name, decimal(static_cast<unsigned long>(limit)).c_str()});
}
}  // namespace

VekMsg* VekDownload::reserve(const char* name) {
    std::size_t limit = vkRemoteDownloadLimit();
    if (length_ > limit) return tooLarge(name, limit);
    if (length_ < capacity_) return nullptr;
    // One byte beyond the limit is room enough to see that a document is
    // too large.
    std::size_t wanted = capacity_ ? capacity_ * 2 : kFirstCapacity;
    // With a limit of 10000 the block grows from 8192 to 10001 bytes, not to 16384.
    if (wanted > limit + 1) wanted = limit + 1;
    if (wanted <= length_) return tooLarge(name, limit);
    char* grown = static_cast<char*>(std::realloc(bytes_, wanted + 1));
    // A failed realloc leaves the old block in place for the destructor to free.
    if (!grown) return VekError(kVekErrOutOfMemory, nullptr);
    bytes_ = grown;
    capacity_ = wanted;
    bytes_[length_] = 0;
    return nullptr;
}

VekMsg* VekDownload::append(const char* p, std::size_t n, const char* name) {
    while (n > 0) {
        if (VekMsg* r = reserve(name)) return r;
        std::size_t k = n < room() ? n : room();
        std::memcpy(end(), p, k);
        grew(k);
        p += k;
        n -= k;
    }
    if (length_ > vkRemoteDownloadLimit()) return tooLarge(name, vkRemoteDownloadLimit());
    // Appending nothing to an empty download still makes a block, so bytes() is not null after
    // success.
    if (!bytes_) return reserve(name);
    return nullptr;
}

VekMsg* VekDownload::readFrom(VekSocket* stream, const char* name) {
    if (VekMsg* r = reserve(name)) return r;
    long got = 0;
    VekMsg* r = stream->read(end(), static_cast<long>(room()), got);
    // Bytes delivered along with an error or the end of data are counted before r is returned.
    if (got > 0) grew(static_cast<std::size_t>(got));
    if (length_ > vkRemoteDownloadLimit()) return tooLarge(name, vkRemoteDownloadLimit());
    return r;
}

void VekDownload::cutFront(std::size_t n) {
    if (n > length_) n = length_;
    std::memmove(bytes_, bytes_ + n, length_ - n);
    length_ -= n;
    if (bytes_) bytes_[length_] = 0;
}

void VekDownload::truncate(std::size_t n) {
    if (n < length_) {
        length_ = n;
        bytes_[length_] = 0;
    }
}

VekRemoteDocument* VekDownload::release() {
    if (!bytes_) {
        bytes_ = static_cast<char*>(std::malloc(1));
        if (!bytes_) return nullptr;
        bytes_[0] = 0;
    }
    VekRemoteDocument* doc = VekRemoteDocument::adopt(bytes_, length_);
    // adopt() has taken or freed the block by now; keeping the pointer would make the destructor
    // free it a second time.
    bytes_ = nullptr;
    length_ = capacity_ = 0;
    return doc;
}
