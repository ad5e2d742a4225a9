// The ".vkx" reader: open checks the header and the index, lookups load the
// pages of a text on first use and keep them.
#include "foundation/vekmsgfile.h"

#include <climits>
#include <cstring>
#include <new>

#include "foundation/bigendian.h"
#include "qel/vekfile.h"

namespace {

constexpr uint64_t kHeaderSize = 16;

}  // namespace

VekMessageFile::VekMessageFile(const char* fullName, bool builtinFallback)
    : builtinFallback_(builtinFallback), name_(fullName) {}

VekMessageFile::~VekMessageFile() { close(); }

void VekMessageFile::close() {
    delete file_;
    file_ = nullptr;
    index_.reset();
    texts_.reset();
    pages_.reset();
    count_ = 0;
    pageCount_ = 0;
    textBase_ = 0;
    closed_ = true;
}

// Everything a lookup relies on is checked here, so that a lookup can trust
// the index: real texts in ascending order of offset and number, each with
// room for its NUL, none spread over more than two pages, and the last
// sentinel's offset within the P pages of the text area.
bool VekMessageFile::checkIndex(uint64_t fileSize) const {
    const uint64_t areaSize = static_cast<uint64_t>(pageCount_) * kPageSize;
    if (textBase_ + areaSize > fileSize) return false;
    if (offset(0) > offset(1)) return false;  // the first sentinel has no text
    for (uint32_t i = 1; i + 1 < count_; ++i) {
        if (i > 1 && static_cast<int32_t>(number(i)) <= static_cast<int32_t>(number(i - 1)))
            return false;
        const uint64_t start = offset(i);
        const uint64_t end = offset(i + 1);  // one past the NUL
        if (end <= start) return false;
        const uint64_t length = end - start - 1;
        if (length > 0 && (start + length - 1) / kPageSize - start / kPageSize > 1) return false;
    }
    return offset(count_ - 1) <= areaSize;
}

bool VekMessageFile::readAt(uint64_t at, void* buffer, std::size_t n, VekMsg** cause) {
    long count = 0;
    VekMsg* r = file_->read(VekFileOffset::fromInt64(static_cast<int64_t>(at)), buffer, n, count);
    if (cause) *cause = r;
    return r == nullptr;
}

VekMessageFile::OpenStatus VekMessageFile::openFile(VekMsg** cause) {
    close();
    *cause = nullptr;
    auto fail = [this](OpenStatus s) {
        close();
        return s;
    };

    if (VekMsg* r = VekBinaryFileOpenRead(name_.c_str(), file_)) {
        // The system's reason is what the caller wants to see.
        *cause = r->previous() ? r->previous() : r;
        file_ = nullptr;
        return OpenStatus::CannotOpen;
    }

    // The counts must fit the bytes the file has before anything is
    // allocated for them.
    VekFileOffset length;
    if (VekMsg* r = file_->getLength(length)) {
        *cause = r;
        return fail(OpenStatus::ShortRead);
    }
    const uint64_t fileSize = static_cast<uint64_t>(length.asInt64());
    if (fileSize < kHeaderSize) return fail(OpenStatus::ShortRead);  // no system error

    unsigned char header[kHeaderSize];
    if (!readAt(0, header, sizeof header, cause)) return fail(OpenStatus::ShortRead);
    if (qel_bytes::get32(header) != kMagic) return fail(OpenStatus::Invalid);
    count_ = qel_bytes::get32(header + 8);
    pageCount_ = qel_bytes::get32(header + 12);
    if (count_ < 2 || pageCount_ > kMaxPages) return fail(OpenStatus::Invalid);

    const uint64_t indexBytes = 8 * static_cast<uint64_t>(count_);
    if (kHeaderSize + indexBytes > fileSize) return fail(OpenStatus::Invalid);
    textBase_ = (kHeaderSize + indexBytes + kPageSize - 1) / kPageSize * kPageSize;

    index_.reset(new (std::nothrow) uint32_t[2 * static_cast<std::size_t>(count_)]);
    if (!index_) return fail(OpenStatus::NoMemory);
    unsigned char* raw = reinterpret_cast<unsigned char*>(index_.get());
    if (!readAt(kHeaderSize, raw, indexBytes, cause)) return fail(OpenStatus::ShortRead);
    for (std::size_t w = 0; w < 2 * static_cast<std::size_t>(count_); ++w) {
        unsigned char b[4];
        std::memcpy(b, raw + 4 * w, 4);
        index_[w] = qel_bytes::get32(b);
    }
    if (!checkIndex(fileSize)) return fail(OpenStatus::Invalid);

    // One byte more than the pages: a NUL that ends the buffer.
    pages_.reset(new (std::nothrow) char[static_cast<std::size_t>(pageCount_) * kPageSize + 1]());
    texts_.reset(new (std::nothrow) const char*[count_]());
    if (!pages_ || !texts_) return fail(OpenStatus::NoMemory);
    for (bool& mark : loaded_) mark = false;
    closed_ = false;
    return OpenStatus::Ok;
}

bool VekMessageFile::openQuietly() {
    VekMsg* cause = nullptr;
    return openFile(&cause) == OpenStatus::Ok;
}

VekMsg* VekMessageFile::open(VekErrorContext* ctx) {
    VekMsg* cause = nullptr;
    switch (openFile(&cause)) {
    case OpenStatus::Ok:
        return nullptr;
    case OpenStatus::CannotOpen:
        return VekErrorArgs(kVekErrCannotOpenInput, {name_.c_str()}, cause, ctx);
    case OpenStatus::ShortRead:
        // A file that simply ends early has no system error to wrap.
        return VekErrorArgs(kVekErrCannotRead, {name_.c_str()}, cause, ctx);
    case OpenStatus::Invalid:
        return VekErrorArgs(kVekErrInvalidFile, {name_.c_str()}, nullptr, ctx);
    case OpenStatus::NoMemory:
        break;
    }
    return VekError(kVekErrOutOfMemory, ctx);
}

bool VekMessageFile::readPages(uint32_t first, uint32_t count) {
    const std::size_t bytes = static_cast<std::size_t>(count) * kPageSize;
    ++pageReads_;
    pageBytesRead_ += bytes;
    const uint64_t at = textBase_ + static_cast<uint64_t>(first) * kPageSize;
    return readAt(at, pages_.get() + static_cast<std::size_t>(first) * kPageSize, bytes, nullptr);
}

const char* VekMessageFile::notFound(long n, uint32_t* length) const {
    const char* t = builtinFallback_ ? vkBuiltinMessage(n) : "";
    if (length) *length = static_cast<uint32_t>(std::strlen(t));
    return t;
}

const char* VekMessageFile::lookup(long n, uint32_t* length) {
    if (closed_ || n < INT32_MIN || n > INT32_MAX) return notFound(n, length);
    const int32_t wanted = static_cast<int32_t>(n);

    // Entries 1..N-2; the sentinels never match.
    int64_t low = 1, high = static_cast<int64_t>(count_) - 2, middle = 0;
    bool found = false;
    while (low <= high) {
        middle = (low + high) / 2;
        const int32_t at = static_cast<int32_t>(number(static_cast<uint32_t>(middle)));
        if (wanted == at) {
            found = true;
            break;
        }
        if (wanted < at)
            high = middle - 1;
        else
            low = middle + 1;
    }
    if (!found) return notFound(n, length);

    const uint32_t i = static_cast<uint32_t>(middle);
    const uint32_t start = offset(i);
    const uint32_t textLength = offset(i + 1) - start - 1;
    if (textLength == 0) {
        if (length) *length = 0;
        return "";
    }
    if (!texts_[i]) {
        const uint32_t first = start / kPageSize;
        const uint32_t last = (start + textLength - 1) / kPageSize;
        bool ok = true;
        if (loaded_[first] && loaded_[last]) {
            // both in memory
        } else if (loaded_[first]) {
            ok = readPages(last, 1);
        } else if (last != first && !loaded_[last]) {
            ok = readPages(first, 2);
        } else {
            ok = readPages(first, 1);
        }
        if (!ok) return notFound(n, length);
        loaded_[first] = true;
        loaded_[last] = true;

        // The NUL after the text, when its page is in memory, tells whether
        // the index and the pages agree; a text without it is not served.
        const uint32_t end = start + textLength;
        if (loaded_[end / kPageSize] && pages_[end] != '\0') return notFound(n, length);
        texts_[i] = pages_.get() + start;
    }
    if (length) *length = textLength;
    return texts_[i];
}
