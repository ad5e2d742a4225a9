// Disk images of B-tree nodes and the small extent records the B-tree file
// and its node file store.
//
// A node goes to disk as its slotted page with the entry count at B-4 and
// every slot offset big-endian; the in-memory page keeps host order, so the
// image is built in a separate buffer and the page itself is never changed
// by a write.
#ifndef QEL_STORAGE_BTREEIMAGE_H
#define QEL_STORAGE_BTREEIMAGE_H

#include <cstdint>

#include "storage/btreepage.h"
#include "storage/pagemanager.h"

// Writes the disk image of the page (its block size in bytes) to out.
void qelPageImage(const QelMultiByteBTreePageIterated& page, unsigned char* out);

// The 9-byte extent record: five-byte offset, then the size as u32.
void qelPutExtent(unsigned char* out, const QelPageExtent& e);
// Reads a 9-byte extent record; false when the length is not 9.
bool qelGetExtent(const unsigned char* in, uint16_t length, QelPageExtent& e);

// Copies a stored part of length bytes into a caller's buffer of capacity
// bytes (length in/out: capacity on entry, stored length on return). Copies
// at most the capacity; a longer part gives 352274 (needed, capacity). A
// null buffer copies nothing and only reports the length.
[[nodiscard]] VekMsg* qelCopyOut(const unsigned char* src, uint16_t length, void* buffer, uint16_t& capacity);

// Whether two keys are the same key in the page order of the callback.
bool qelSameKey(QelKeyCompare compare, void* context, const void* a, long al, const void* b,
                long bl);

#endif
