// Stored forms shared by the relative file and the name files.
//
// Relative-file key: record n is the B-tree key of 4 bytes n >> 24, n >> 16,
// n >> 8, n, so that the B-tree's bytewise order is numeric order. Record
// numbers run from 1 to 2147483647: a larger number would not fit the key,
// and would silently name another record.
//
// Name-file record (n counted from 1):
//   0  4          the name's value, a 32-bit number: big-endian when the
//                 file's header flag bit 0 is set, else little-endian (the
//                 order of files written before that flag existed)
//   4  0..key     the name's bytes, not terminated
//
// Name-file header, a named record of the page store under the data file's
// name + " QelContnrListFile Ver 3.0" with its NUL, 9 bytes:
//   0  u32  3 (big-endian)
//   4  u32  1 (big-endian)
//   8  u8   flags: bit 0 values big-endian, bit 1 the file has a value index
//
// Value index entry: key = the name's bytes, data = the record number as a
// big-endian u32.
#ifndef QEL_STORAGE_RECORDFORMAT_H
#define QEL_STORAGE_RECORDFORMAT_H

#include <cstddef>
#include <cstdint>

#include "storage/btreefile.h"
#include "qel/vekerror.h"

namespace qelrecord {

// Whether the result or one of its causes carries the code.
inline bool carries(VekMsg* m, int32_t code) {
    for (int depth = 0; m && depth < 32; ++depth, m = m->previous()) {
        if (m->errorCode() == code) return true;
    }
    return false;
}

// B-tree answers that mean "no such entry" rather than a failure: an absent
// key, also on an empty tree through the index's or the tree's "empty",
// wrapped or not.
inline bool absent(VekMsg* m) {
    return carries(m, kQelPageKeyAbsent) || carries(m, kQelNodesEmpty) || carries(m, kQelBtEmpty);
}

constexpr int kKeyLength = 4;
constexpr long kHighestNumber = 0x7FFFFFFF;
// The longest record a B-tree entry holds (its length fields are 8-bit).
constexpr int kMaxRecord = 255;

// The key of record n; false (nothing written) when n is outside
// 1..kHighestNumber.
inline bool encodeKey(long n, unsigned char key[kKeyLength]) {
    if (n < 1 || n > kHighestNumber) return false;
    uint32_t v = static_cast<uint32_t>(n);
    key[0] = static_cast<unsigned char>(v >> 24);
    key[1] = static_cast<unsigned char>(v >> 16);
    key[2] = static_cast<unsigned char>(v >> 8);
    key[3] = static_cast<unsigned char>(v);
    return true;
}

// The record number of a stored key; -1 when the key is not 4 bytes or
// names no record number (0, or above kHighestNumber).
inline long decodeKey(const unsigned char* key, std::size_t length) {
    if (!key || length != kKeyLength) return -1;
    uint32_t v = (static_cast<uint32_t>(key[0]) << 24) | (static_cast<uint32_t>(key[1]) << 16) |
                 (static_cast<uint32_t>(key[2]) << 8) | key[3];
    if (v == 0 || v > static_cast<uint32_t>(kHighestNumber)) return -1;
    return static_cast<long>(v);
}

// ---- name files ----------------------------------------------------------------------------

constexpr uint32_t kFlagBigEndian = 1;
constexpr uint32_t kFlagValueIndex = 2;
constexpr int kHeaderSize = 9;
constexpr int kValueSize = 4;
constexpr const char* kHeaderSuffix = " QelContnrListFile Ver 3.0";
constexpr const char* kIndexSuffix = " Value AM 1.0";

inline void putValue(unsigned char* p, int32_t value, bool bigEndian) {
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<unsigned char>(v >> shift);
    }
}

inline int32_t getValue(const unsigned char* p, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        int shift = bigEndian ? 24 - 8 * i : 8 * i;
        v |= static_cast<uint32_t>(p[i]) << shift;
    }
    return static_cast<int32_t>(v);
}

// The 9 header bytes.
inline void encodeHeader(uint32_t major, uint32_t minor, uint32_t flags,
                         unsigned char out[kHeaderSize]) {
    putValue(out, static_cast<int32_t>(major), true);
    putValue(out + 4, static_cast<int32_t>(minor), true);
    out[8] = static_cast<unsigned char>(flags);
}

// Takes the fields the stored bytes hold whole: a record shorter than 9
// bytes leaves each field it does not reach as it was.
inline void decodeHeader(const unsigned char* data, std::size_t length, uint32_t& major,
                         uint32_t& minor, uint32_t& flags) {
    if (length >= 4) major = static_cast<uint32_t>(getValue(data, true));
    if (length >= 8) minor = static_cast<uint32_t>(getValue(data + 4, true));
    if (length >= 9) flags = data[8];
}

}  // namespace qelrecord

#endif
