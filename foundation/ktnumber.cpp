// Kt number codes, key records and the postings number reader.
#include "qel/ktnumber.h"

#include <cstring>

#include "foundation/bigendian.h"

namespace {

using qel_bytes::get32;
using qel_bytes::put32;

// The length of the code that starts with b0 (and, after 0xFF, b1).
inline int32_t codeLength(unsigned char b0, unsigned char b1) {
    // The number of leading one bits in the first byte gives the length: none means 1 byte, one
    // means 2, and so on up to 0xFE with 8.
    if (b0 < 0x80) return 1;
    if (b0 < 0xC0) return 2;
    if (b0 < 0xE0) return 3;
    if (b0 < 0xF0) return 4;
    if (b0 < 0xF8) return 5;
    if (b0 < 0xFC) return 6;
    if (b0 < 0xFE) return 7;
    if (b0 == 0xFE) return 8;
    // After 0xFF a second byte of 0x80 is a marker for the 10-byte form. In the 9-byte form that
    // byte is the top of a high word below 0x80000000, so it cannot be 0x80.
    return b1 == 0x80 ? 10 : 9;
}

}  // namespace

// Writes the shortest code, high byte first, and returns its length; out needs room for up to 5
// bytes. 300 is 0x12C, so it becomes 81 2C. Since longer codes have larger first bytes, comparing
// two shortest codes byte by byte orders them as their numbers.
int32_t QelKtNumber::putKtLoLong(unsigned char* out, uint32_t v) {
    if (v < (1u << 7)) {
        out[0] = static_cast<unsigned char>(v);
        return 1;
    }
    if (v < (1u << 14)) {
        out[0] = static_cast<unsigned char>(0x80 | (v >> 8));
        out[1] = static_cast<unsigned char>(v);
        return 2;
    }
    if (v < (1u << 21)) {
        out[0] = static_cast<unsigned char>(0xC0 | (v >> 16));
        out[1] = static_cast<unsigned char>(v >> 8);
        out[2] = static_cast<unsigned char>(v);
        return 3;
    }
    if (v < (1u << 28)) {
        out[0] = static_cast<unsigned char>(0xE0 | (v >> 24));
        out[1] = static_cast<unsigned char>(v >> 16);
        out[2] = static_cast<unsigned char>(v >> 8);
        out[3] = static_cast<unsigned char>(v);
        return 4;
    }
    // 0xF0 is the five-byte prefix with its three high-word bits zero, so the decoder reads this
    // as a high word of 0.
    out[0] = 0xF0;
    put32(out + 1, v);
    return 5;
}

// Writes only the prefix and the high word; the code is complete once the caller adds the four
// bytes of the low word. The prefix byte has room for 3, 2 or 1 bits of the high word, which gives
// the limits 8, 1024 and 0x20000.
int32_t QelKtNumber::putKtHiLong(unsigned char* out, uint32_t high) {
    if (high < 8) {
        out[0] = static_cast<unsigned char>(0xF0 | high);
        return 1;
    }
    if (high < 1024) {
        out[0] = static_cast<unsigned char>(0xF8 | (high >> 8));
        out[1] = static_cast<unsigned char>(high);
        return 2;
    }
    if (high < 0x20000) {
        out[0] = static_cast<unsigned char>(0xFC | (high >> 16));
        out[1] = static_cast<unsigned char>(high >> 8);
        out[2] = static_cast<unsigned char>(high);
        return 3;
    }
    if (high < 0x1000000) {
        out[0] = 0xFE;
        out[1] = static_cast<unsigned char>(high >> 16);
        out[2] = static_cast<unsigned char>(high >> 8);
        out[3] = static_cast<unsigned char>(high);
        return 4;
    }
    out[0] = 0xFF;
    if (high < 0x80000000u) {
        // The first byte of the high word is 01-7F here, never the marker.
        put32(out + 1, high);
        return 5;
    }
    // The marker comes before all four bytes of the high word, so 0x80000000 gives FF 80 80 00 00
    // 00.
    out[1] = 0x80;
    put32(out + 2, high);
    return 6;
}

// Picks the short forms when the high word is 0. High 1 and low 2 give F1 00 00 00 02; the longest
// code is 6 + 4 = 10 bytes.
int32_t QelKtNumber::putKtVeryLong(unsigned char* out, uint32_t high, uint32_t low) {
    if (high == 0) return putKtLoLong(out, low);
    int32_t n = putKtHiLong(out, high);
    put32(out + n, low);
    return n + 4;
}

int32_t QelKtNumber::getKtVeryLong(const unsigned char* in, std::size_t avail, uint32_t* high,
                                   uint32_t* low) {
    // The length is checked against avail first, so every read in the switch stays inside the
    // input. On 0 both outputs keep their values.
    int32_t n = lenKtGet(in, avail);
    if (n == 0) return 0;
    const uint32_t b0 = in[0];
    uint32_t h = 0, l = 0;
    switch (n) {
    case 1: l = b0; break;
    // The mask removes the prefix bits: 81 2C gives (1 << 8) | 0x2C = 300. Padded codes are
    // accepted as well, so 80 05 reads as 5.
    case 2: l = ((b0 & 0x3F) << 8) | in[1]; break;
    case 3: l = ((b0 & 0x1F) << 16) | (uint32_t{in[1]} << 8) | in[2]; break;
    case 4: l = ((b0 & 0x0F) << 24) | (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3]; break;
    case 5: h = b0 & 0x07; l = get32(in + 1); break;
    case 6: h = ((b0 & 0x03) << 8) | in[1]; l = get32(in + 2); break;
    case 7: h = ((b0 & 0x01) << 16) | (uint32_t{in[1]} << 8) | in[2]; l = get32(in + 3); break;
    case 8: h = (uint32_t{in[1]} << 16) | (uint32_t{in[2]} << 8) | in[3]; l = get32(in + 4); break;
    case 9: h = get32(in + 1); l = get32(in + 5); break;
    default: h = get32(in + 2); l = get32(in + 6); break;
    }
    if (high) *high = h;
    if (low) *low = l;
    return n;
}

int32_t QelKtNumber::lenKtLong(uint32_t v) {
    if (v < (1u << 7)) return 1;
    if (v < (1u << 14)) return 2;
    if (v < (1u << 21)) return 3;
    if (v < (1u << 28)) return 4;
    return 5;
}

// The limits here and in lenKtLong must match those of the put functions, or a caller would
// reserve the wrong space.
int32_t QelKtNumber::lenKtVeryLong(uint32_t high, uint32_t low) {
    if (high == 0) return lenKtLong(low);
    if (high < 8) return 5;
    if (high < 1024) return 6;
    if (high < 0x20000) return 7;
    if (high < 0x1000000) return 8;
    if (high < 0x80000000u) return 9;
    return 10;
}

int32_t QelKtNumber::lenKtGet(const unsigned char* in, std::size_t avail) {
    if (!in || avail == 0) return 0;
    // A lone 0xFF does not tell 9 bytes from 10, so it counts as incomplete. A code cut short by
    // avail also gives 0.
    if (in[0] == 0xFF && avail < 2) return 0;
    int32_t n = codeLength(in[0], in[0] == 0xFF ? in[1] : 0);
    return static_cast<std::size_t>(n) <= avail ? n : 0;
}

int32_t QelKtNumber::putKt64(unsigned char* out, uint64_t v) {
    return putKtVeryLong(out, static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

int32_t QelKtNumber::getKt64(const unsigned char* in, std::size_t avail, uint64_t* v) {
    uint32_t high, low;
    int32_t n = getKtVeryLong(in, avail, &high, &low);
    // high and low are set only when a code was read, so they may not be used when n is 0.
    if (n && v) *v = (uint64_t{high} << 32) | low;
    return n;
}

int32_t QelKtNumber::lenKt64(uint64_t v) {
    return lenKtVeryLong(static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v));
}

// On entry size holds the room in out, and on success the bytes written: type, subtype, four bytes
// of value, then the data. A null out sets it to 0; the other failures leave it alone.
int putKeyRecord(unsigned char* out, std::size_t* size, uint8_t type, uint8_t subtype,
                 uint32_t value, const void* data, std::size_t length) {
    if (!size) return 0;
    if (!out) {
        *size = 0;
        return 0;
    }
    // Testing length first keeps the subtraction from wrapping. With room for 10, 4 data bytes fit
    // exactly and 5 are refused.
    if (length > *size || *size - length < 6) return 0;
    if (length > 0 && !data) return 0;
    out[0] = type;
    out[1] = subtype;
    put32(out + 2, value);
    if (length > 0) std::memcpy(out + 6, data, length);
    *size = 6 + length;
    return 1;
}

int getKeyRecord(const unsigned char* in, std::size_t length, uint8_t* type, uint8_t* subtype,
                 uint32_t* value, void* data, std::size_t capacity, std::size_t* dataLength) {
    if (!in) length = 0;
    std::size_t header = 0;
    uint8_t t = 0, s = 0;
    uint32_t v = 0;
    // A short record still yields the fields it holds. Four bytes give type and subtype, a value
    // of 0 and a data length of 2, but the result is 0.
    if (length >= 1) { t = in[0]; header = 1; }
    if (length >= 2) { s = in[1]; header = 2; }
    if (length >= 6) { v = get32(in + 2); header = 6; }
    if (type) *type = t;
    if (subtype) *subtype = s;
    if (value) *value = v;
    const std::size_t n = length - header;
    // Set before the capacity test, so a caller whose buffer is too small learns the size it
    // needs.
    if (dataLength) *dataLength = n;
    if (header < 6) return 0;
    if (n > capacity || (n > 0 && !data)) return 0;
    if (n > 0) std::memcpy(data, in + 6, n);
    return 1;
}

int decodePostingNumber(const unsigned char* bytes, std::size_t avail, uint32_t* value) {
    if (!bytes || avail == 0) return 0;
    // One-byte numbers skip the general decoder.
    if (bytes[0] < 0x80) {
        if (value) *value = bytes[0];
        return 1;
    }
    uint32_t low;
    // Only the low 32 bits are handed out, while the returned length covers the whole code, so the
    // reader still steps to the next number.
    int32_t n = QelKtNumber::getKtVeryLong(bytes, avail, nullptr, &low);
    if (n && value) *value = low;
    return n;
}
