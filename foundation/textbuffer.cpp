// QelTextBuffer: growth, writing and reading at the position, scanning,
// editing and the hash.
#include "qel/textbuffer.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "foundation/bufferheap.h"
#include "qel/vekerror.h"
#include "foundation/vkstrings.h"

namespace {

// The largest request whose rounded size still fits the 32-bit size field.
constexpr int64_t kLargestRequest = 0x7FFFFFF0;

const char kDefaultDelims[] = " \t\n\v\r\f";

// Membership in a NUL-terminated delimiter set. The NUL byte is always a
// member: the set's own terminator is found by the search, so a NUL byte in
// the text ends tokens and is skipped as a delimiter.
class DelimSet {
public:
    explicit DelimSet(const char* set) {
        std::memset(member_, 0, sizeof member_);
        member_[0] = true;
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(set); *p; ++p)
            member_[*p] = true;
    }
    bool has(unsigned char c) const { return member_[c]; }

private:
    bool member_[256];
};

inline bool pointsInto(const unsigned char* p, const unsigned char* block, int32_t size) {
    // std::less orders pointers into unrelated blocks, which the plain operator does not
    // guarantee. The end of the block counts as outside.
    std::less<const unsigned char*> before;
    return block && !before(p, block) && before(p, block + size);
}

// The Pearson permutation of the buffer hash.
constexpr unsigned char kPearson[256] = {
    0x01, 0x57, 0x31, 0x0C, 0xB0, 0xB2, 0x66, 0xA6, 0x79, 0xC1, 0x06, 0x54, 0xF9, 0xE6, 0x2C, 0xA3,
    0x0E, 0xC5, 0xD5, 0xB5, 0xA1, 0x55, 0xDA, 0x50, 0x40, 0xEF, 0x18, 0xE2, 0xEC, 0x8E, 0x26, 0xC8,
    0x6E, 0xB1, 0x68, 0x67, 0x8D, 0xFD, 0xFF, 0x32, 0x4D, 0x65, 0x51, 0x12, 0x2D, 0x60, 0x1F, 0xDE,
    0x19, 0x6B, 0xBE, 0x46, 0x56, 0xED, 0xF0, 0x22, 0x48, 0xF2, 0x14, 0xD6, 0xF4, 0xE3, 0x95, 0xEB,
    0x61, 0xEA, 0x39, 0x16, 0x3C, 0xFA, 0x52, 0xAF, 0xD0, 0x05, 0x7F, 0xC7, 0x6F, 0x3E, 0x87, 0xF8,
    0xAE, 0xA9, 0xD3, 0x3A, 0x42, 0x9A, 0x6A, 0xC3, 0xF5, 0xAB, 0x11, 0xBB, 0xB6, 0xB3, 0x00, 0xF3,
    0x84, 0x38, 0x94, 0x4B, 0x80, 0x85, 0x9E, 0x64, 0x82, 0x7E, 0x5B, 0x0D, 0x99, 0xF6, 0xD8, 0xDB,
    0x77, 0x44, 0xDF, 0x4E, 0x53, 0x58, 0xC9, 0x63, 0x7A, 0x0B, 0x5C, 0x20, 0x88, 0x72, 0x34, 0x0A,
    0x8A, 0x1E, 0x30, 0xB7, 0x9C, 0x23, 0x3D, 0x1A, 0x8F, 0x4A, 0xFB, 0x5E, 0x81, 0xA2, 0x3F, 0x98,
    0xAA, 0x07, 0x73, 0xA7, 0xF1, 0xCE, 0x03, 0x96, 0x37, 0x3B, 0x97, 0xDC, 0x5A, 0x35, 0x17, 0x83,
    0x7D, 0xAD, 0x0F, 0xEE, 0x4F, 0x5F, 0x59, 0x10, 0x69, 0x89, 0xE1, 0xE0, 0xD9, 0xA0, 0x25, 0x7B,
    0x76, 0x49, 0x02, 0x9D, 0x2E, 0x74, 0x09, 0x91, 0x86, 0xE4, 0xCF, 0xD4, 0xCA, 0xD7, 0x45, 0xE5,
    0x1B, 0xBC, 0x43, 0x7C, 0xA8, 0xFC, 0x2A, 0x04, 0x1D, 0x6C, 0x15, 0xF7, 0x13, 0xCD, 0x27, 0xCB,
    0xE9, 0x28, 0xBA, 0x93, 0xC6, 0xC0, 0x9B, 0x21, 0xA4, 0xBF, 0x62, 0xCC, 0xA5, 0xB4, 0x75, 0x4C,
    0x8C, 0x24, 0xD2, 0xAC, 0x29, 0x36, 0x9F, 0x08, 0xB9, 0xE8, 0x71, 0xC4, 0xE7, 0x2F, 0x92, 0x78,
    0x33, 0x41, 0x1C, 0x90, 0xFE, 0xDD, 0x5D, 0xBD, 0xC2, 0x8B, 0x70, 0x2B, 0x47, 0x6D, 0xB8, 0xD1,
};

// Clamps instead of cutting off the high bits: with a 64-bit long, 4294967296 becomes 2147483647
// and not 0.
int32_t field32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

}  // namespace

// ---- Construction and ownership --------------------------------------------

QelTextBuffer::QelTextBuffer(long size, long maxsize) : maxsize_(field32(maxsize)) {
    if (size != 0) (void)resize(size);
}

QelTextBuffer::QelTextBuffer(const unsigned char* bytes, long n, long maxsize)
    : maxsize_(field32(maxsize)) {
    if (n > 0 && resize(n) == nullptr) {
        std::memcpy(data_, bytes, static_cast<std::size_t>(n));
        length_ = static_cast<int32_t>(n);
    }
}

// A block the copy allocates is its own even when the source only borrows one: a maxsize below 1
// becomes kOwnedMaxsize. The source's position and spare room are not taken over.
QelTextBuffer::QelTextBuffer(const QelTextBuffer& o) {
    if (!o.data_)
        maxsize_ = o.maxsize_;
    else
        maxsize_ = o.maxsize_ < 1 ? kOwnedMaxsize : o.maxsize_;
    if (o.length_ > 0 && resize(o.length_) == nullptr) {
        std::memcpy(data_, o.data_, static_cast<std::size_t>(o.length_));
        length_ = o.length_;
    }
}

QelTextBuffer::QelTextBuffer(QelTextBuffer&& o) noexcept
    : data_(o.data_), size_(o.size_), length_(o.length_), position_(o.position_),
      maxsize_(o.maxsize_) {
    // The source gives up the block before its destructor runs; otherwise both objects would free
    // it.
    o.data_ = nullptr;
    o.size_ = o.length_ = o.position_ = 0;
    o.maxsize_ = kOwnedMaxsize;
}

QelTextBuffer::~QelTextBuffer() {
    // maxsize_ doubles as the ownership mark: above zero the block is this buffer's and goes back
    // to the buffer heap, at zero or below it belongs to someone else and is left alone.
    if (data_ && maxsize_ > 0) bufferBlockFree(data_);
}

// Leaves data_ pointing at the freed block, so a caller must set data_ afterwards, as killMemory,
// iterate and resize do.
void QelTextBuffer::ownFreeBlock() {
    if (data_ && maxsize_ > 0) bufferBlockFree(data_);
}

void QelTextBuffer::killMemory() {
    ownFreeBlock();
    data_ = nullptr;
    size_ = length_ = position_ = 0;
}

int QelTextBuffer::swapBuffers(QelTextBuffer& o) {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(length_, o.length_);
    std::swap(position_, o.position_);
    // Ownership travels with the block because maxsize_ is swapped too.
    std::swap(maxsize_, o.maxsize_);
    return 1;
}

void QelTextBuffer::iterate(unsigned char* data, long n) { iterate(data, n, n); }

// Lays the buffer over memory it does not own. An owned block is freed first, and the maxsize of
// -1 keeps the new one from being freed. A later growth copies the bytes into an owned block.
void QelTextBuffer::iterate(unsigned char* data, long length, long size) {
    ownFreeBlock();
    data_ = data;
    length_ = field32(length);
    size_ = field32(size);
    position_ = 0;
    maxsize_ = -1;
}

// Unlike iterate, this takes over ownership when n is positive, because n becomes the maxsize too.
// The block must then be one that the buffer heap can free.
void QelTextBuffer::setBuffer(unsigned char* data, long n) { setBuffer(data, 0, n, n, n); }

void QelTextBuffer::setBuffer(unsigned char* data, long position, long length, long size,
                              long maxsize) {
    // The block held before is not freed here, so an owned one must be released or passed on
    // before the call.
    data_ = data;
    position_ = field32(position);
    length_ = field32(length);
    size_ = field32(size);
    maxsize_ = field32(maxsize);
}

// Both buffers now name the same block, so one of them must let go of it, as
// releaseBuffer(QelTextBuffer&) does by clearing its own fields right after.
void QelTextBuffer::setBuffer(QelTextBuffer& o) {
    setBuffer(o.data_, o.position_, o.length_, o.size_, o.maxsize_);
}

void QelTextBuffer::releaseBuffer() {
    data_ = nullptr;
    size_ = length_ = position_ = maxsize_ = 0;
}

void QelTextBuffer::releaseBuffer(unsigned char*& data) {
    data = data_;
    releaseBuffer();
}

void QelTextBuffer::releaseBuffer(void*& data) {
    data = data_;
    releaseBuffer();
}

void QelTextBuffer::releaseBuffer(unsigned char*& data, long& position, long& length, long& size,
                                  long& maxsize) {
    data = data_;
    position = position_;
    length = length_;
    size = size_;
    maxsize = maxsize_;
    releaseBuffer();
}

void QelTextBuffer::releaseBuffer(QelTextBuffer& o) {
    if (&o == this) return;
    o.setBuffer(*this);
    releaseBuffer();
}

int QelTextBuffer::isConsistent() const {
    if (size_ < 0) return 0;
    if (!data_ && size_ != 0) return 0;
    if (maxsize_ > 0 && size_ > maxsize_) return 0;
    return 0 <= position_ && position_ <= length_ && length_ <= size_;
}

const char* QelTextBuffer::defaultDelims() { return kDefaultDelims; }

// ---- Growth -----------------------------------------------------------------

VekMsg* QelTextBuffer::resize(long n) {
    if (n < 0) n = 0;
    if (n > kLargestRequest) return outOfMemory();
    // Rounds up to a multiple of 16: 17 gives 32 and 16 stays 16. When the rounded size equals the
    // present one nothing is done, and a borrowed block stays borrowed.
    int32_t newSize = static_cast<int32_t>((n + 15) & ~15L);
    if (newSize == size_) return nullptr;

    unsigned char* block = nullptr;
    if (newSize > 0) {
        if (data_ && maxsize_ > 0) {
            // An owned block is grown in place where the heap allows it; a
            // failed realloc leaves it untouched.
            block = static_cast<unsigned char*>(bufferBlockRealloc(data_, newSize));
            if (!block) return outOfMemory();
        } else {
            block = static_cast<unsigned char*>(bufferBlockAlloc(newSize));
            if (!block) return outOfMemory();
            if (data_) std::memcpy(block, data_, static_cast<std::size_t>(std::min(size_, newSize)));
        }
    } else {
        ownFreeBlock();
    }
    // Whatever the buffer held before, it owns the block it allocated.
    data_ = block;
    size_ = newSize;
    // This must follow the steps above, which read maxsize_ to tell an owned block from a borrowed
    // one. A positive limit is kept.
    if (maxsize_ <= 0) maxsize_ = kOwnedMaxsize;
    // A shrinking request keeps the invariant position <= length <= size.
    clamp();
    return nullptr;
}

VekMsg* QelTextBuffer::resizeUp(long n) { return size_ < n ? resize(n) : nullptr; }

void QelTextBuffer::clamp() {
    // Only a block smaller than the length (or a position set past it) is
    // acted on; growth never moves the length or the position.
    if (length_ > size_) {
        length_ = size_;
        if (position_ > length_) position_ = length_;
    } else if (position_ > size_) {
        position_ = size_;
    }
}

VekMsg* QelTextBuffer::growFor(int64_t n, const unsigned char*& src) {
    if (n <= size_) return nullptr;
    if (n > kLargestRequest) return outOfMemory();
    // Whether src lies in this block must be settled before resize, which may move or free the
    // block. The saved offset then finds the same bytes in the new one, so callers may pass part
    // of this buffer as the source.
    bool inside = src && pointsInto(src, data_, size_);
    std::ptrdiff_t offset = inside ? src - data_ : 0;
    VekMsg* r = resize(static_cast<long>(n));
    if (r) return r;
    if (inside) src = data_ + offset;
    return nullptr;
}

// ---- Writing at the position ------------------------------------------------

VekMsg* QelTextBuffer::write(const unsigned char* src, long n) {
    if (n < 1) return nullptr;
    // The request is length + n; a position set past the length counts as
    // the length, so the bytes always land inside the block.
    if (VekMsg* r = growFor(static_cast<int64_t>(std::max(length_, position_)) + n, src)) return r;
    std::memmove(data_ + position_, src, static_cast<std::size_t>(n));
    position_ += static_cast<int32_t>(n);
    // Overwriting inside the contents keeps the length: with length 10 and position 4, three bytes
    // move the position to 7 and leave the length at 10.
    if (position_ > length_) length_ = position_;
    return nullptr;
}

VekMsg* QelTextBuffer::put(const void* bytes, long n) {
    return write(static_cast<const unsigned char*>(bytes), n);
}

VekMsg* QelTextBuffer::putGrowing(unsigned char c) {
    const unsigned char* none = nullptr;
    if (VekMsg* r = growFor(static_cast<int64_t>(std::max(length_, position_)) + 1, none)) return r;
    data_[position_++] = c;
    if (position_ > length_) length_ = position_;
    return nullptr;
}

// The two bytes go in the machine's own order, which get and find for this type read back.
VekMsg* QelTextBuffer::put(unsigned short u) { return write(reinterpret_cast<const unsigned char*>(&u), 2); }

VekMsg* QelTextBuffer::put(const unsigned char* s) {
    // A null string writes nothing and counts as success. For other strings the terminating NUL is
    // not written.
    if (!s) return nullptr;
    return write(s, static_cast<long>(std::strlen(reinterpret_cast<const char*>(s))));
}

VekMsg* QelTextBuffer::put(const char* s) { return put(reinterpret_cast<const unsigned char*>(s)); }

VekMsg* QelTextBuffer::put(const VekString& s) {
    return write(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()));
}

// Writes all of o from its start, whatever o's position is. A buffer can be put into itself
// because growFor adjusts the source pointer.
VekMsg* QelTextBuffer::put(const QelTextBuffer& o) { return write(o.data_, o.length_); }

// ---- Reading at the position ------------------------------------------------

int QelTextBuffer::get(unsigned char& c) {
    if (length_ <= position_) return 0;
    c = data_[position_++];
    return 1;
}

int QelTextBuffer::get(char& c) {
    unsigned char u;
    if (!get(u)) return 0;
    c = static_cast<char>(u);
    return 1;
}

int QelTextBuffer::get(unsigned short& u) {
    // Takes both bytes or none: with one byte left the position does not move. The sum is made in
    // 64 bits so that it cannot overflow near the largest position.
    if (static_cast<int64_t>(position_) + 2 > length_) return 0;
    std::memcpy(&u, data_ + position_, 2);
    position_ += 2;
    return 1;
}

int QelTextBuffer::get(unsigned char* dst, long n, long& got) {
    if (length_ <= position_) return 0;
    long left = length_ - position_;
    // A short read is a success: with length 10, position 7 and n 5, got is 3. A negative n reads
    // 0 bytes, also with result 1. At the end of the data the result is 0 and got is not set.
    got = n < 0 ? 0 : (n < left ? n : left);
    if (got > 0) std::memcpy(dst, data_ + position_, static_cast<std::size_t>(got));
    position_ += static_cast<int32_t>(got);
    return 1;
}

int QelTextBuffer::get(char* dst, long n, long& got) {
    return get(reinterpret_cast<unsigned char*>(dst), n, got);
}

// The fixed-size operators test nothing and report nothing, so the caller must know that enough
// unread bytes are left, or use get.
QelTextBuffer& QelTextBuffer::operator>>(char& c) {
    c = static_cast<char>(data_[position_++]);
    return *this;
}

QelTextBuffer& QelTextBuffer::operator>>(unsigned char& c) {
    c = data_[position_++];
    return *this;
}

QelTextBuffer& QelTextBuffer::operator>>(unsigned short& u) {
    std::memcpy(&u, data_ + position_, 2);
    position_ += 2;
    return *this;
}

QelTextBuffer& QelTextBuffer::operator>>(VekString& s) {
    std::size_t unread = length_ > position_ ? static_cast<std::size_t>(length_ - position_) : 0;
    s.resize(unread, ' ');
    if (unread == 0) return *this;
    const unsigned char* from = data_ + position_;
    const void* nul = std::memchr(from, 0, unread);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - from) : unread;
    std::memcpy(s.data(), from, n);
    // If a NUL ended the copy, the position stops on it and the NUL stays unread.
    position_ += static_cast<int32_t>(n);
    return *this;
}

// The offset counts from the start of the block, and the position is neither used nor moved. The
// result is 1 without a range test, so both bytes must lie in the block. The offset may be odd,
// since memcpy needs no alignment.
int QelTextBuffer::fastGet(long offset, unsigned short& u) const {
    std::memcpy(&u, data_ + offset, 2);
    return 1;
}

// The length is not extended, so bytes put past it stay outside the contents.
void QelTextBuffer::fastPut(long offset, unsigned short u) { std::memcpy(data_ + offset, &u, 2); }

// ---- Whole-buffer copies ----------------------------------------------------

VekMsg* QelTextBuffer::copyFrom(const unsigned char* src, long from, long to) {
    long n = to - from;
    // An empty or reversed range is no error: the contents are dropped, but the block is kept for
    // reuse.
    if (n < 1) {
        length_ = position_ = 0;
        return nullptr;
    }
    // The start goes through growFor and then memmove, so the range may be part of this buffer. If
    // growth fails, the old contents remain.
    const unsigned char* start = src + from;
    if (VekMsg* r = growFor(n, start)) return r;
    std::memmove(data_, start, static_cast<std::size_t>(n));
    length_ = static_cast<int32_t>(n);
    position_ = 0;
    return nullptr;
}

VekMsg* QelTextBuffer::copyFrom(const unsigned char* src, long n) { return copyFrom(src, 0, n); }

VekMsg* QelTextBuffer::copyFrom(const QelTextBuffer& o) { return copyFrom(o.data_, 0, o.length_); }

VekMsg* QelTextBuffer::copyFrom(const QelTextBuffer& o, long start, long end) {
    if (start < 0) start = 0;
    if (end > o.length_) end = o.length_;
    return copyFrom(o.data_, start, end);
}

VekMsg* QelTextBuffer::operator=(const QelTextBuffer& o) { return copyFrom(o); }

VekMsg* QelTextBuffer::copyTo(QelTextBuffer& o) const { return o.copyFrom(*this); }

VekMsg* QelTextBuffer::copyTo(unsigned char* dst, long n) const {
    long count = n < length_ ? n : length_;
    if (count > 0) std::memcpy(dst, data_, static_cast<std::size_t>(count));
    return nullptr;
}

QelTextBuffer QelTextBuffer::substring(long start, long n) const {
    QelTextBuffer out;
    // A start out of range gives an empty result, as does a failed copy below. The next test uses
    // length_ - start because start + n could overflow for a large n.
    if (start < 0 || start >= length_ || n < 1) return out;
    if (n > length_ - start) n = length_ - start;
    (void)out.copyFrom(data_, start, start + n);
    return out;
}

bool QelTextBuffer::operator==(const QelTextBuffer& o) const {
    if (length_ != o.length_) return false;
    // Two empty buffers are equal without a comparison, so a null block is not passed on.
    // Positions play no part.
    return length_ == 0 || vkCompareBytes(data_, o.data_, static_cast<unsigned long>(length_)) == 0;
}

// ---- Scanning ---------------------------------------------------------------

long QelTextBuffer::skipWhiteSpace(char, char) {
    static const DelimSet white(kDefaultDelims);
    int32_t start = position_;
    while (position_ < length_ && white.has(data_[position_])) ++position_;
    return position_ - start;
}

long QelTextBuffer::skipSpace(const char* set, char quote, char escape) {
    int32_t start = position_;
    if (set) {
        DelimSet members(set);
        while (position_ < length_ && members.has(data_[position_])) ++position_;
    } else {
        unsigned char q = static_cast<unsigned char>(quote), e = static_cast<unsigned char>(escape);
        while (position_ < length_) {
            unsigned char b = data_[position_];
            if (b == e) {
                position_ = position_ + 2 < length_ ? position_ + 2 : length_;
                continue;
            }
            if (b == q) break;
            ++position_;
        }
    }
    return position_ - start;
}

int QelTextBuffer::match(char c) {
    // The white space stays skipped even when the match fails. A c that is itself white space or
    // NUL cannot match, since it has just been passed over.
    skipWhiteSpace();
    if (position_ < length_ && data_[position_] == static_cast<unsigned char>(c)) {
        ++position_;
        return 1;
    }
    return 0;
}

int QelTextBuffer::match(const VekString& s) {
    skipWhiteSpace();
    long n = static_cast<long>(s.size());
    // This test also keeps memcmp from reading past the length. An empty s matches without moving
    // further.
    if (length_ - position_ < n) return 0;
    if (n > 0 && std::memcmp(data_ + position_, s.data(), static_cast<std::size_t>(n)) != 0) return 0;
    position_ += static_cast<int32_t>(n);
    return 1;
}

// For two spaces and then "a b" in double quotes, the opening quote is at 2, the text runs from 3
// up to 6, the position ends at 7 and the result is 3. Escape characters stay in the token. A
// result of 0 means no token or an empty quoted one.
long QelTextBuffer::getToken(VekString& token, const char* set, char quote, char escape) {
    DelimSet members(set ? set : kDefaultDelims);
    unsigned char q = static_cast<unsigned char>(quote), e = static_cast<unsigned char>(escape);
    while (position_ < length_ && members.has(data_[position_])) ++position_;
    token.clear();
    if (position_ >= length_) return 0;

    bool quoted = data_[position_] == q;
    if (quoted) ++position_;
    int32_t start = position_, p = position_;
    while (p < length_) {
        unsigned char b = data_[p];
        if (b == e) {
            p = p + 2 < length_ ? p + 2 : length_;
            continue;
        }
        // A quoted token ends only at the quote, so delimiters inside belong to it. An unquoted
        // one ends at a delimiter and takes a later quote as plain text.
        if (quoted ? b == q : members.has(b)) break;
        ++p;
    }
    if (quoted) {
        if (p >= length_) {
            // No closing quote: no token.
            position_ = length_;
            return 0;
        }
        position_ = p + 1;
    } else {
        position_ = p;
    }
    token.assign(reinterpret_cast<const char*>(data_ + start), static_cast<std::size_t>(p - start));
    return p - start;
}

// The result is an offset from the start of the buffer. The position stays on the hit, so a caller
// must step past it before looking for the next one. An escape and the byte after it are not taken
// as hits.
long QelTextBuffer::findChar(unsigned char c, unsigned char escape) {
    if (position_ >= length_) return -1;
    int32_t p = position_;
    while (p < length_) {
        unsigned char b = data_[p];
        if (b == escape) {
            p = p + 2 < length_ ? p + 2 : length_;
            continue;
        }
        if (b == c) {
            position_ = p;
            return p;
        }
        ++p;
    }
    position_ = length_;
    return -1;
}

long QelTextBuffer::find(unsigned char c) {
    if (position_ < length_) {
        const void* hit = std::memchr(data_ + position_, c, static_cast<std::size_t>(length_ - position_));
        if (hit) {
            position_ = static_cast<int32_t>(static_cast<const unsigned char*>(hit) - data_);
            return position_;
        }
    }
    position_ = length_;
    return -1;
}

long QelTextBuffer::find(unsigned short u) {
    // Units lie at even offsets, so position 5 starts the search at 4. A single last byte is not
    // examined, and a miss leaves the position alone, unlike the byte search.
    for (int32_t p = position_ & ~1; p + 2 <= length_; p += 2) {
        unsigned short v;
        std::memcpy(&v, data_ + p, 2);
        if (v == u) {
            position_ = p;
            return p;
        }
    }
    return -1;
}

long QelTextBuffer::find(const unsigned char* pattern, long n) {
    if (n < 1) return -1;
    if (length_ - position_ < n) return -1;
    const void* hit = memmem(data_ + position_, static_cast<std::size_t>(length_ - position_),
                             pattern, static_cast<std::size_t>(n));
    if (hit) {
        position_ = static_cast<int32_t>(static_cast<const unsigned char*>(hit) - data_);
        return position_;
    }
    // The scan stops at the first offset with fewer than n bytes left.
    position_ = static_cast<int32_t>(length_ - n + 1);
    // With length 10 and n 3, a miss leaves the position at 8: the last two bytes are too few for
    // a match now but could begin one if more data followed.
    return -1;
}

long QelTextBuffer::find(const QelTextBuffer& pattern, long n) {
    long avail = pattern.length_ - pattern.position_;
    if (avail < 0) avail = 0;
    // A negative or too large n takes all the unread bytes of the pattern, whose own position does
    // not move.
    if (n < 0 || n > avail) n = avail;
    if (n == 0 || length_ - position_ < n) return -1;
    const unsigned char* p = pattern.data_ + pattern.position_;
    if (n == 1) return find(p[0]);
    return find(p, n);
}

// ---- Editing ----------------------------------------------------------------

long QelTextBuffer::strip(QelTextBufferStripType type, const char* set) {
    if (type != QelStripLeading && type != QelStripTrailing && type != QelStripBoth) return 0;
    DelimSet members(set ? set : kDefaultDelims);
    long removed = 0;
    // The trailing end goes first so that fewer bytes have to be moved for the leading one. A
    // buffer of delimiters only is already empty after this step.
    if (type == QelStripTrailing || type == QelStripBoth) {
        while (length_ > 0 && members.has(data_[length_ - 1])) {
            --length_;
            ++removed;
        }
    }
    if (type == QelStripLeading || type == QelStripBoth) {
        int32_t count = 0;
        while (count < length_ && members.has(data_[count])) ++count;
        if (count > 0) {
            // Passing length_ as the offset makes shiftData shorten the contents as well as move
            // them.
            shiftData(length_, -count);
            removed += count;
        }
    }
    if (position_ > length_) position_ = length_;
    return removed;
}

// A positive distance opens a gap at offset, which the caller must fill. A negative one moves the
// bytes before offset to the left, over the first ones. A result of 0 means no shift, either
// because the distance was 0 or because growth failed.
long QelTextBuffer::shiftData(long offset, long distance) {
    if (distance > 0) {
        if (offset < 0) offset = 0;
        const unsigned char* none = nullptr;
        if (growFor(static_cast<int64_t>(length_) + distance, none)) return 0;
        if (offset < length_)
            std::memmove(data_ + offset + distance, data_ + offset, static_cast<std::size_t>(length_ - offset));
        length_ += static_cast<int32_t>(distance);
        return distance;
    }
    if (distance < 0) {
        long d = distance < -kLargestRequest ? kLargestRequest : -distance;
        // Only a shift of the whole contents changes the length. With length 10, offset 10 and
        // distance -3, bytes 3 to 9 move to the start and the length becomes 7; with offset 8 only
        // bytes 3 to 7 move and the length stays 10.
        bool atLength = offset == length_;
        if (offset > size_) offset = size_;
        if (atLength && length_ - d < 0) {
            length_ = 0;
        } else {
            if (offset > d) std::memmove(data_, data_ + d, static_cast<std::size_t>(offset - d));
            if (atLength) length_ -= static_cast<int32_t>(d);
        }
        if (position_ > length_) position_ = length_;
        return d;
    }
    return 0;
}

VekMsg* QelTextBuffer::replace(long pos, long n, const QelTextBuffer& with) {
    if (pos < 0) pos = 0;
    if (pos > length_) pos = length_;
    if (n < 0) n = 0;
    if (n > length_ - pos) n = length_ - pos;
    // A replacement taken from this buffer is copied first: the tail move
    // below would shift it.
    QelTextBuffer own;
    const QelTextBuffer* src = &with;
    if (&with == this) {
        if (VekMsg* r = own.copyFrom(with)) return r;
        src = &own;
    }
    long w = src->length_;
    // Replacing 2 bytes at 1 in abcdef with XYZ gives a length of 7: def moves from 3 to 4 and the
    // result is aXYZdef. Growing comes before the first change, so a failure leaves the contents
    // whole.
    int64_t newLength = static_cast<int64_t>(length_) - n + w;
    const unsigned char* none = nullptr;
    if (VekMsg* r = growFor(newLength, none)) return r;
    if (pos + n < length_ && n != w)
        std::memmove(data_ + pos + w, data_ + pos + n, static_cast<std::size_t>(length_ - pos - n));
    // This must follow the tail move, since a longer replacement would overwrite the start of the
    // tail.
    if (w > 0) std::memcpy(data_ + pos, src->data_, static_cast<std::size_t>(w));
    length_ = static_cast<int32_t>(newLength);
    if (position_ > length_) position_ = length_;
    return nullptr;
}

VekMsg* QelTextBuffer::remove(long pos, long n) {
    if (pos < 0) pos = 0;
    if (n < 1 || pos >= length_) return nullptr;
    if (n > length_ - pos) n = length_ - pos;
    if (pos + n < length_)
        std::memmove(data_ + pos, data_ + pos + n, static_cast<std::size_t>(length_ - pos - n));
    length_ -= static_cast<int32_t>(n);
    // The position is only cut to the new length. One that stood after the removed bytes does not
    // move along with its byte.
    if (position_ > length_) position_ = length_;
    return nullptr;
}

// Fills from the position but does not move it, unlike write, so the next read or write starts at
// the filled bytes.
VekMsg* QelTextBuffer::fillCharacters(long n, unsigned char c) {
    if (n < 1) return nullptr;
    int64_t end = static_cast<int64_t>(position_) + n;
    const unsigned char* none = nullptr;
    if (VekMsg* r = growFor(end, none)) return r;
    std::memset(data_ + position_, c, static_cast<std::size_t>(n));
    if (end > length_) length_ = static_cast<int32_t>(end);
    return nullptr;
}

VekMsg* QelTextBuffer::fillCharacters(long n, unsigned short u) {
    if (n < 1) return nullptr;
    // Here n counts two-byte units: position 4 and n 3 end at 10.
    int64_t end = static_cast<int64_t>(position_) + 2 * static_cast<int64_t>(n);
    const unsigned char* none = nullptr;
    if (VekMsg* r = growFor(end, none)) return r;
    for (long i = 0; i < n; ++i) std::memcpy(data_ + position_ + 2 * i, &u, 2);
    if (end > length_) length_ = static_cast<int32_t>(end);
    return nullptr;
}

VekMsg* QelTextBuffer::justify(long width, const QelTextBuffer& pad, QelTextBufferJustifyType type,
                               int trim) {
    switch (type) {
    case QelJustifyRight: return rightJustify(width, pad, trim);
    case QelJustifyLeft: return leftJustify(width, pad, trim);
    case QelJustifyCenter: return centerJustify(width, pad, trim);
    case QelJustifyFull: return fullJustify(width, pad, trim);
    }
    return VekError(kVekErrBadJustify, nullptr);
}

VekMsg* QelTextBuffer::rightJustify(long width, const QelTextBuffer& padIn, int trim) {
    if (length_ < width) {
        // A pad taken from this buffer is copied before the shift moves it.
        QelTextBuffer own;
        const QelTextBuffer* pad = &padIn;
        if (&padIn == this) {
            if (VekMsg* r = own.copyFrom(padIn)) return r;
            pad = &own;
        }
        long padLength = pad->length_;
        // An empty pad cannot fill the gap and would make the division below divide by zero.
        if (padLength < 1) return VekError(kVekErrBadJustify, nullptr);
        long missing = width - length_;
        const unsigned char* none = nullptr;
        // shiftData reports a failed growth only as 0, so the room is made here, where the message
        // can be returned.
        if (VekMsg* r = growFor(width, none)) return r;
        shiftData(0, missing);
        // For abc with width 8 and pad xy, missing is 5, copies is 2 and rest is 1, which gives
        // xyxyxabc.
        long copies = missing / padLength;
        for (long i = 0; i < copies; ++i)
            std::memcpy(data_ + i * padLength, pad->data_, static_cast<std::size_t>(padLength));
        // The rest of the gap takes the pad's first bytes rather than
        // whatever the block held there.
        long rest = missing - copies * padLength;
        if (rest > 0) std::memcpy(data_ + copies * padLength, pad->data_, static_cast<std::size_t>(rest));
        position_ = static_cast<int32_t>(copies * padLength);
        return nullptr;
    }
    if (length_ > width && trim) {
        long padLength = padIn.length_;
        long count = 0;
        if (padLength > 0) {
            while (count < length_ && count + padLength <= length_ &&
                   std::memcmp(data_ + count, padIn.data_, static_cast<std::size_t>(padLength)) == 0)
                count += padLength;
        }
        long excess = length_ - (width < 0 ? 0 : width);
        // Only leading pad bytes are cut, and no more than the excess: 000042 with pad 0 and width
        // 3 has 4 pad bytes and an excess of 3, leaving 042. With fewer pad bytes than excess, the
        // result stays wider than width and no other text is lost.
        long cut = excess < count ? excess : count;
        if (cut > 0) (void)remove(0, cut);
    }
    return nullptr;
}

VekMsg* QelTextBuffer::leftJustify(long, const QelTextBuffer&, int) {
    return VekError(kVekErrBadJustify, nullptr);
}

VekMsg* QelTextBuffer::centerJustify(long, const QelTextBuffer&, int) {
    return VekError(kVekErrBadJustify, nullptr);
}

VekMsg* QelTextBuffer::fullJustify(long, const QelTextBuffer&, int) {
    return VekError(kVekErrBadJustify, nullptr);
}

// ---- Hash -------------------------------------------------------------------

long QelTextBuffer::hash() const {
    if (length_ < 1) return 0;
    unsigned h1 = 0;
    // The first byte enters h2 here, raised by one to set the chains apart, which is why the loop
    // starts at 1. The mask wraps 255 + 1 to entry 0.
    unsigned h2 = kPearson[(data_[0] + 1) & 0xFF];
    h1 = kPearson[h1 ^ data_[0]];
    for (int32_t i = 1; i < length_; ++i) {
        unsigned char b = data_[i];
        h1 = kPearson[h1 ^ b];
        h2 = kPearson[h2 ^ b];
    }
    return static_cast<long>(h2 * 256 + h1);
}
