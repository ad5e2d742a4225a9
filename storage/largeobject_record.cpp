// The stored record of one large-object value.
#include "storage/largeobject_record.h"

#include <cstring>

#include "qel/ktnumber.h"

namespace qel_largeobject {

// The caller must keep length within kMaxInline, as it is stored in a single byte. A value of 3
// bytes becomes 0, 3 and the bytes, 5 in all.
std::size_t encodeInline(unsigned char* out, const void* value, uint32_t length) {
    out[0] = 0;
    out[1] = static_cast<unsigned char>(length);  // below 128: the value itself
    if (length) std::memcpy(out + 2, value, length);
    return 2 + length;
}

std::size_t encodeExtent(unsigned char* out, uint32_t length, const QelPageExtent& e) {
    std::size_t n = 0;
    out[n++] = 1;
    n += static_cast<std::size_t>(QelKtNumber::putKtLoLong(out + n, length));
    n += static_cast<std::size_t>(e.offset.get(out + n));
    n += static_cast<std::size_t>(QelKtNumber::putKtLoLong(out + n, e.size));
    return n;
}

// Works on a local record and assigns out only at the end, so a refusal leaves out unchanged. For
// kind 0, bytes points into in and is valid only as long as that buffer.
bool decode(const unsigned char* in, std::size_t n, ValueRecord& out) {
    if (n < 2 || in[0] > 1) return false;
    ValueRecord r;
    r.kind = in[0];
    std::size_t at = 1;
    int used = decodePostingNumber(in + at, n - at, &r.length);
    if (used == 0) return false;
    at += static_cast<std::size_t>(used);
    if (r.kind == 0) {
        if (r.length > kMaxInline || r.length > n - at) return false;
        r.bytes = in + at;
    } else {
        if (r.length <= kMaxInline || r.length > kMaxValue) return false;
        // Here put parses the stored bytes into the offset, the reverse of get in encodeExtent,
        // and answers how many it used.
        int32_t o = r.extent.offset.put(in + at, n - at);
        if (o == 0 || r.extent.offset.sign() < 0) return false;
        at += static_cast<std::size_t>(o);
        used = decodePostingNumber(in + at, n - at, &r.extent.size);
        if (used == 0 || r.extent.size < r.length) return false;
    }
    out = r;
    return true;
}

}  // namespace qel_largeobject
