// The stored record of one large-object value: the B-tree data of its key.
//
//   kind   1 byte     0: the value follows inline; 1: it lies in an extent
//   length compact    the value's length (a first byte below 128 is the
//                     value; otherwise a Kt number, ktnumber.h)
//   kind 0: the value's bytes (length 0 to 100)
//   kind 1: the extent's offset as a Kt number of (high word, low word),
//           then the extent's size as a compact number (length 101 to
//           65535; the value fills the extent from its start)
//
// A record takes at most kMaxRecord bytes.
#ifndef QEL_STORAGE_LARGEOBJECT_RECORD_H
#define QEL_STORAGE_LARGEOBJECT_RECORD_H

#include <cstddef>
#include <cstdint>

#include "storage/pagemanager.h"

namespace qel_largeobject {

constexpr uint32_t kMaxInline = 100;
constexpr uint32_t kMaxValue = 65535;
// kind + length (3 bytes for 65535) + 101 inline bytes of room: the
// inline form is the longer one.
constexpr std::size_t kMaxRecord = 1 + 1 + kMaxInline;
// Room for a record read back from the B-tree: its largest data part, so
// that a foreign or damaged record cannot overrun it.
constexpr std::size_t kReadBack = 255;

struct ValueRecord {
    int kind = 0;                          // 0 inline, 1 extent
    uint32_t length = 0;                   // the value's length
    const unsigned char* bytes = nullptr;  // kind 0: the value in the record
    QelPageExtent extent;                  // kind 1
};

// The inline record of a value of at most kMaxInline bytes; its length.
std::size_t encodeInline(unsigned char* out, const void* value, uint32_t length);
// The record of a value of kMaxInline + 1 to kMaxValue bytes in extent e;
// its length.
std::size_t encodeExtent(unsigned char* out, uint32_t length, const QelPageExtent& e);
// Reads a stored record of n bytes. False when it is damaged: a kind other
// than 0 and 1, a number or value that runs past the record, a length that
// does not belong to its kind, or an extent smaller than the value.
bool decode(const unsigned char* in, std::size_t n, ValueRecord& out);

}  // namespace qel_largeobject

#endif
