// The interop buffer's cursor rules and the big-endian value forms.
#include "qel/interopbuffer.h"

#include <bit>
#include <cstring>
#include <limits>

#include "foundation/bigendian.h"

namespace {

// Brings a 64-bit size into the range of the 32-bit cursor: -5 becomes 0 and 3000000000 becomes
// 2147483647.
int32_t clampSize(int64_t size) {
    if (size < 0) return 0;
    if (size > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(size);
}

// Gives a value whose bytes in memory run from high to low: on a little-endian machine 0x1234 is
// swapped so that it is stored as 12 34. Only sizes of 2 and 4 bytes are swapped; another size
// would come back unchanged.
template <class T>
T toBigEndian(T v) {
    if constexpr (std::endian::native == std::endian::little) {
        if constexpr (sizeof(T) == 2) return static_cast<T>(__builtin_bswap16(static_cast<uint16_t>(v)));
        if constexpr (sizeof(T) == 4) return static_cast<T>(__builtin_bswap32(static_cast<uint32_t>(v)));
    }
    return v;
}

using qel_bytes::get16;
using qel_bytes::get32;
using qel_bytes::put16;
using qel_bytes::put32;

// The five-byte form holds magnitudes below 2^39: 7 bits of the high word.
constexpr uint16_t kFiveByteHighBits = 0x7F;

}  // namespace

QelInteropBuffer::QelInteropBuffer(void* buffer, int64_t size)
    : buffer_(static_cast<unsigned char*>(buffer)), size_(clampSize(size)) {}

// The cursor must return to 0 because the old one could lie beyond the new size, and claim()
// relies on the cursor never passing the size. The failure flag is not touched here.
QelInteropBuffer& QelInteropBuffer::reset(void* buffer, int64_t size) {
    buffer_ = static_cast<unsigned char*>(buffer);
    size_ = clampSize(size);
    cursor_ = 0;
    return *this;
}

// Moves the cursor, held within 0 and the size, and returns where it landed. With 10 bytes,
// pos(-3) gives 0 and pos(25) gives 10, the end, where nothing but an empty claim fits.
int32_t QelInteropBuffer::pos(int64_t p) {
    if (p < 0) p = 0;
    cursor_ = p < size_ ? static_cast<int32_t>(p) : size_;
    return cursor_;
}

// Every Put and Get takes its bytes here. A request larger than the rest clears the flag, and from
// then on each claim returns null, so a chain of calls can be checked once at its end. With size
// 10 and cursor 8, claim(4) fails and leaves the cursor at 8; a later claim(1) fails too.
unsigned char* QelInteropBuffer::claim(std::size_t n) {
    // Comparing with the remaining bytes, instead of adding n to the cursor, cannot overflow for a
    // huge n.
    if (n > static_cast<std::size_t>(size_ - cursor_)) ok_ = 0;
    if (!ok_ || !buffer_) return nullptr;
    unsigned char* p = buffer_ + cursor_;
    cursor_ += static_cast<int32_t>(n);
    return p;
}

// The four swap functions write through memcpy, so dest needs no alignment. They use neither the
// cursor nor the flag.
void QelInteropBuffer::swapUShort(void* dest, uint16_t src) {
    src = toBigEndian(src);
    std::memcpy(dest, &src, sizeof src);
}

void QelInteropBuffer::swapShort(void* dest, int16_t src) {
    src = toBigEndian(src);
    std::memcpy(dest, &src, sizeof src);
}

void QelInteropBuffer::swapULong(void* dest, uint32_t src) {
    src = toBigEndian(src);
    std::memcpy(dest, &src, sizeof src);
}

void QelInteropBuffer::swapLong(void* dest, int32_t src) {
    src = toBigEndian(src);
    std::memcpy(dest, &src, sizeof src);
}

// The signed forms share the unsigned ones, since the conversion keeps the bit pattern: -2 is
// stored as FF FF FF FE.
QelInteropBuffer& Put(QelInteropBuffer& b, int32_t v) {
    return Put(b, static_cast<uint32_t>(v));
}

QelInteropBuffer& Put(QelInteropBuffer& b, uint32_t v) {
    if (unsigned char* p = b.claim(4)) put32(p, v);
    return b;
}

QelInteropBuffer& Put(QelInteropBuffer& b, int16_t v) {
    return Put(b, static_cast<uint16_t>(v));
}

QelInteropBuffer& Put(QelInteropBuffer& b, uint16_t v) {
    if (unsigned char* p = b.claim(2)) put16(p, v);
    return b;
}

QelInteropBuffer& Put(QelInteropBuffer& b, uint8_t v) {
    if (unsigned char* p = b.claim(1)) *p = v;
    return b;
}

QelInteropBuffer& Put(QelInteropBuffer& b, const void* bytes, std::size_t n) {
    // A null source with bytes to copy is ignored: neither the cursor nor the flag changes.
    if (n > 0 && !bytes) return b;
    if (unsigned char* p = b.claim(n)) {
        if (n > 0) std::memcpy(p, bytes, n);
    }
    return b;
}

QelInteropBuffer& Put(QelInteropBuffer& b, const VekFileOffset& o) {
    if (o.highWord() > kFiveByteHighBits) {
        // Its high bits would be lost: refuse it rather than store another
        // offset.
        b.markFailed();
        return b;
    }
    if (unsigned char* p = b.claim(5)) {
        // The sign takes the top bit of the first byte and the magnitude the other 39. A negative
        // offset with high word 1 and low word 2 becomes 81 00 00 00 02.
        p[0] = static_cast<unsigned char>(o.highWord() | (o.sign() < 0 ? 0x80 : 0));
        put32(p + 1, o.lowWord());
    }
    return b;
}

QelInteropBuffer& Put(QelInteropBuffer& b, const VekString& s) {
    const std::size_t n = s.size();
    if (n > std::numeric_limits<uint32_t>::max()) {
        b.markFailed();
        return b;
    }
    // Length and characters are claimed as one piece, so a string that does not fit leaves no lone
    // length word behind. "abc" takes 7 bytes: 00 00 00 03 61 62 63.
    if (unsigned char* p = b.claim(4 + n)) {
        put32(p, static_cast<uint32_t>(n));
        if (n > 0) std::memcpy(p + 4, s.data(), n);
    }
    return b;
}

// As in the other Get functions, the output keeps its old value when the claim fails, so the
// caller must check the buffer's flag before relying on it.
QelInteropBuffer& Get(QelInteropBuffer& b, int32_t& v) {
    if (const unsigned char* p = b.claim(4)) v = static_cast<int32_t>(get32(p));
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, uint32_t& v) {
    if (const unsigned char* p = b.claim(4)) v = get32(p);
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, int16_t& v) {
    if (const unsigned char* p = b.claim(2)) v = static_cast<int16_t>(get16(p));
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, uint16_t& v) {
    if (const unsigned char* p = b.claim(2)) v = get16(p);
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, uint8_t& v) {
    if (const unsigned char* p = b.claim(1)) v = *p;
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, void* out, std::size_t n) {
    if (n > 0 && !out) return b;
    if (const unsigned char* p = b.claim(n)) {
        if (n > 0) std::memcpy(out, p, n);
    }
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, VekFileOffset& o) {
    if (const unsigned char* p = b.claim(5)) {
        // Reverses the five-byte Put: 81 00 00 00 02 gives the magnitude 4294967298 and, with the
        // top bit set, the offset -4294967298. The 64-bit type is needed before the shift by 32.
        const int64_t magnitude = (int64_t{p[0] & kFiveByteHighBits} << 32) | get32(p + 1);
        o = VekFileOffset::fromInt64((p[0] & 0x80) ? -magnitude : magnitude);
    }
    return b;
}

QelInteropBuffer& Get(QelInteropBuffer& b, VekString& s) {
    if (!b.fits(4)) {
        b.claim(4);  // clears the flag when the word does not fit
        return b;
    }
    // The length is read without moving the cursor. If it says 100 and only 20 bytes remain, the
    // cursor still stands on the length word after the failure and s is unchanged.
    const unsigned char* word = static_cast<const unsigned char*>(b.buffer()) + b.pos();
    const uint32_t n = get32(word);
    // Length word and characters are taken together, so a length that runs
    // past the buffer moves nothing and allocates nothing.
    if (const unsigned char* p = b.claim(std::size_t{4} + n)) s.assign(reinterpret_cast<const char*>(p + 4), n);
    return b;
}

// Must agree with what Put claims for a string, length word included.
std::size_t StoredSizeOf(const VekString& s) {
    return 4 + s.size();
}
