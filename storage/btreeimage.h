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

// Looking a key up in a node's disk image as stored, without decoding it:
// the entry count at B-4 and every slot offset big-endian. Each slot the
// search looks at is checked against the block, so an unsound image is
// reported, never followed outside the block; the rest of the image is not
// checked (fromDiskImage checks all of it).
//
// The entry count of an image; -1 when the slots would not fit the block.
long qelImageCount(const unsigned char* block, uint32_t blockSize);
// The binary search of QelMultiByteBTreePageIterated::search over an image
// of count entries: 1 found, 0 absent (position where it is or would go),
// -1 an unsound slot was met.
int qelSearchImage(const unsigned char* block, uint32_t blockSize, long count, QelKeyCompare compare,
                   void* context, const void* key, long keyLength, long& position);
// Key and data of the entry at index (below count) of an image; false when
// its slot does not fit the block.
bool qelImageEntry(const unsigned char* block, uint32_t blockSize, long count, long index,
                   const unsigned char*& key, uint16_t& keyLength, uint16_t& dataLength);

// The 9-byte extent record: five-byte offset, then the size as u32.
void qelPutExtent(unsigned char* out, const QelPageExtent& e);
// Reads a 9-byte extent record; false when the length is not 9.
bool qelGetExtent(const unsigned char* in, uint16_t length, QelPageExtent& e);

// Copies a stored part of length bytes into a caller's buffer of capacity
// bytes (length in/out: capacity on entry, stored length on return). Copies
// at most the capacity; a longer part gives 352274 (needed, capacity). A
// null buffer copies nothing and only reports the length.
[[nodiscard]] VekMsg* qelCopyOut(const unsigned char* src, uint16_t length, void* buffer, uint16_t& capacity);

// The header record a B-tree keeps in the page store under its key, read
// into b, which has room for size + 1 bytes: null when the record is
// exactly size bytes; otherwise code (name), wrapping the page store's
// failure when there is one. The caller decodes and checks the fields.
[[nodiscard]] VekMsg* qelReadHeaderRecord(QelPageManager& pm, const VekString& key, unsigned char* b,
                                          uint16_t size, long code, const char* name);
// Writes size bytes of b as the header record under key: null, or code
// (name) wrapping the page store's failure.
[[nodiscard]] VekMsg* qelWriteHeaderRecord(QelPageManager& pm, const VekString& key, const unsigned char* b,
                                           uint16_t size, long code, const char* name);

// Whether two keys are the same key in the page order of the callback.
bool qelSameKey(QelKeyCompare compare, void* context, const void* a, long al, const void* b,
                long bl);

#endif
