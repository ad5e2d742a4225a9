// QelMultiByteBTreePageIterated: one fixed-size block holding a sorted set
// of entries, each a key of 0..255 bytes with a data part of 0..255 bytes.
//
// It is the node of every B-tree of the storage manager and, in memory, a
// small sorted table (the page store keeps its catalogue of named records in
// one). The page knows nothing of files; its callers move its bytes.
//
// Block layout for a block of B bytes (B a multiple of 4, at most 65535):
//
//   0 .. used-1          the entries, packed end to end in the order they
//                        were stored; each is its key bytes then its data
//   used ..              free space
//   B-8-4i .. B-5-4i     slot i (slot 0 is the last but one word), slots in
//                        ascending key order: byte 0 key length, byte 1 data
//                        length, bytes 2-3 the entry's offset (host order in
//                        memory, big-endian in a block on disk)
//   B-4 .. B-3           entry count, big-endian u16 (only in blocks that go
//                        to disk; in memory the count lives in the object)
//   B-2 .. B-1           unused, zero
//
// Free space is B - 4 - 4*count - used; an entry of k key bytes and d data
// bytes needs k + d + 4 of it.
//
// Key order: with a callback, compare(context, K, |K|, E, |E|) (negative: K
// first); without one, unsigned bytes over the shorter length. When that
// gives 0 and the lengths differ, the shorter key sorts first.
//
// Every failing operation leaves the page unchanged.
#ifndef QEL_BTREEPAGE_H
#define QEL_BTREEPAGE_H

#include <bit>
#include <cstdint>
#include <cstring>

#include "qel/vekerror.h"

// Key comparison callback: the sign of key against entryKey.
typedef int (*QelKeyCompare)(void* context, const void* key, long keyLength,
                             const void* entryKey, long entryLength);

// Results of the page.
enum : int32_t {
    kQelPageKeyExists = 352293,     // insert of a key that is present
    kQelPageNoRoom = 352294,        // the block would overflow
    kQelPageKeyAbsent = 352295,     // remove or find of an absent key
    kQelPageTooLong = 352296,       // key or data longer than 255 bytes (length, limit)
    kQelPageNoBlock = 352298,       // no block could be had
    kQelPageDirty = 352299,         // freeBlock on a dirty page
    kQelPageBadIndex = 352300,      // index outside 0..count-1 (count, index)
    kQelPageBadImage = 352297,      // a block read from disk whose slots do not fit it
};

class QelMultiByteBTreePageIterated {
public:
    static constexpr int kMaxKey = 255;
    static constexpr int kMaxData = 255;
    static constexpr int kMaxBlock = 65535;

    // Allocates and zeroes a block of blockSize bytes (0 or less: no
    // storage). The failure, if any, goes to result and the page is left
    // without storage.
    QelMultiByteBTreePageIterated(VekMsg*& result, int blockSize, QelKeyCompare compare = nullptr,
                                  void* context = nullptr);
    // A page without storage.
    explicit QelMultiByteBTreePageIterated(QelKeyCompare compare = nullptr, void* context = nullptr);
    QelMultiByteBTreePageIterated(const QelMultiByteBTreePageIterated&) = delete;
    QelMultiByteBTreePageIterated& operator=(const QelMultiByteBTreePageIterated&) = delete;
    virtual ~QelMultiByteBTreePageIterated();

    // A zeroed, empty block of the size (a block of another size is freed
    // first).
    [[nodiscard]] VekMsg* setBlockSize(int size);
    // Takes a caller's buffer handle (from myallocBuffer) of size bytes as
    // the block and empties it; a null handle behaves as setBlockSize.
    [[nodiscard]] VekMsg* attachBlock(void* handle, int size);
    // Zeroes the block; count, used and dirty become 0.
    void clear();
    // Frees the block; refused on a dirty page.
    [[nodiscard]] VekMsg* freeBlock();
    // Moves the entries into a new block of the size; the page becomes dirty.
    [[nodiscard]] VekMsg* resize(uint16_t size);

    // The key order of every page: negative when a sorts before b, 0 when
    // they are the same key, positive after. Without a callback, unsigned
    // bytes over the shorter length; then the shorter key first.
    static int compareKeys(QelKeyCompare compare, void* context, const void* a, long aLength,
                           const void* b, long bLength) {
        int c;
        if (compare) {
            c = compare(context, a, aLength, b, bLength);
        } else {
            long n = aLength < bLength ? aLength : bLength;
            c = n > 0 ? compareBytes(static_cast<const unsigned char*>(a), static_cast<const unsigned char*>(b),
                                     static_cast<std::size_t>(n))
                      : 0;
        }
        if (c == 0 && aLength != bLength) c = aLength < bLength ? -1 : 1;
        return c;
    }
    // Unsigned bytes in order, as memcmp, eight at a time: keys are short,
    // and a call to the library's memcmp costs more than comparing them.
    static int compareBytes(const unsigned char* a, const unsigned char* b, std::size_t n) {
        for (; n >= 8; a += 8, b += 8, n -= 8) {
            uint64_t x, y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y) {
                if constexpr (std::endian::native == std::endian::little) {
                    x = __builtin_bswap64(x);
                    y = __builtin_bswap64(y);
                }
                return x < y ? -1 : 1;
            }
        }
        for (; n > 0; ++a, ++b, --n)
            if (*a != *b) return *a < *b ? -1 : 1;
        return 0;
    }

    // 1 when the key is present; position is where it is or would go.
    int search(const void* key, long keyLength, long& position) const;
    [[nodiscard]] VekMsg* insert(const void* key, long keyLength, const void* data, long dataLength,
                   long& position);
    // Inserts at a position a search gave for the key (the caller has made
    // sure the key is absent and belongs there; nothing checks the order).
    [[nodiscard]] VekMsg* insertAt(long position, const void* key, long keyLength, const void* data,
                                   long dataLength);
    [[nodiscard]] VekMsg* remove(const void* key, long keyLength, long& position);
    // Replaces the data of the key, or inserts the key.
    [[nodiscard]] VekMsg* put(const void* key, long keyLength, const void* data, long dataLength,
                long& position);
    [[nodiscard]] VekMsg* replaceAt(long index, const void* key, long keyLength, const void* data,
                      long dataLength, long& position);
    // Copies the data of the key (data must hold 255 bytes, or the stored
    // length).
    [[nodiscard]] VekMsg* find(const void* key, long keyLength, void* data, uint16_t& dataLength,
                 long& position) const;
    [[nodiscard]] VekMsg* dataAt(long index, void* data, uint16_t& dataLength) const;
    [[nodiscard]] VekMsg* entryAt(long index, void* key, uint16_t& keyLength, void* data,
                    uint16_t& dataLength) const;
    // The end of the highest entry; 0 for an empty page.
    uint32_t usedBytes() const;
    // Distributes this page's entries and one new entry (belonging at
    // insertPosition) over two empty pages; this page is unchanged.
    [[nodiscard]] VekMsg* split(QelMultiByteBTreePageIterated& left, QelMultiByteBTreePageIterated& right,
                  const void* key, long keyLength, const void* data, long dataLength,
                  long insertPosition) const;
    // Adds block size, free bytes, entry count, data bytes and key bytes.
    void statistics(long& blockSize, long& freeBytes, long& entries, long& dataBytes,
                    long& keyBytes) const;

    // Disk image. toDiskImage writes the count at B-4 and turns the slot
    // offsets big-endian in place (the page must not be used until
    // fromDiskImage or clear); fromDiskImage reads a block so written back
    // into memory order, checks every slot against the block and recomputes
    // used (kQelPageBadImage when a slot does not fit; the page is then
    // emptied). A trusted image, one this program wrote itself and nobody
    // else could have changed since, has only its bounds checked: every
    // slot still lies within the block, but overlaps and key order are
    // taken on trust.
    void toDiskImage();
    [[nodiscard]] VekMsg* fromDiskImage(bool trusted = false);

    // Direct views, as the B-tree callers use them.
    uint16_t count() const { return count_; }
    uint32_t used() const { return used_; }
    uint32_t blockSize() const { return blockSize_; }
    int dirty() const { return dirty_; }
    void setDirty(int d) { dirty_ = d; }
    unsigned char* data() const { return data_; }
    uint32_t freeSpace() const;
    int hasStorage() const { return data_ != nullptr; }
    // Key and data of the entry at an index, without copying (index must be
    // valid).
    const unsigned char* keyAt(long index, uint16_t& keyLength) const;

private:
    unsigned char* slot(long i) const { return data_ + blockSize_ - 8 - 4 * i; }
    static uint16_t slotOffset(const unsigned char* s) {
        uint16_t o;
        std::memcpy(&o, s + 2, 2);
        return o;
    }
    static void setSlot(unsigned char* s, uint8_t k, uint8_t d, uint16_t offset);
    int compareAt(const void* key, long keyLength, long index) const {
        const unsigned char* s = slot(index);
        return compareKeys(compare_, context_, key, keyLength, data_ + slotOffset(s), s[0]);
    }
    [[nodiscard]] VekMsg* checkLengths(long keyLength, long dataLength) const;
    void cutEntry(long index);  // removes the entry bytes, slot kept
    void removeIndex(long index);
    void releaseBlock();
    [[nodiscard]] VekMsg* allocBlock(int size);

    void* handle_ = nullptr;
    unsigned char* data_ = nullptr;
    uint32_t blockSize_ = 0;
    uint16_t count_ = 0;
    uint32_t used_ = 0;
    int32_t dirty_ = 0;
    QelKeyCompare compare_ = nullptr;
    void* context_ = nullptr;
};

#endif
