// QelMultiByteBTreePageIterated: the slotted page of sorted entries.
#include "storage/btreepage.h"

#include <cstring>

#include "foundation/mempool.h"

namespace {

constexpr int32_t kOutOfMemory = 0x40020;

[[nodiscard]] VekMsg* notMultipleOfFour(long size) {
    return VekErrorText("blockSize %1 is multiple of %2", {decimal(size).c_str(), "4"});
}

}  // namespace

// A size of 0 or less is no failure: the page simply has no block until setBlockSize or
// attachBlock gives it one. When result is set the object exists without storage, and the caller
// has to delete it, as newLeafObject does.
QelMultiByteBTreePageIterated::QelMultiByteBTreePageIterated(VekMsg*& result, int blockSize,
                                                             QelKeyCompare compare, void* context)
    : compare_(compare), context_(context) {
    result = nullptr;
    if (blockSize <= 0) return;
    if (blockSize % 4 != 0) {
        result = notMultipleOfFour(blockSize);
        return;
    }
    if (blockSize > kMaxBlock) {
        result = VekErrorArgs(kQelPageNoBlock, {});
        return;
    }
    if (allocBlock(blockSize)) result = VekErrorArgs(kOutOfMemory, {});
}

QelMultiByteBTreePageIterated::QelMultiByteBTreePageIterated(QelKeyCompare compare, void* context)
    : compare_(compare), context_(context) {}

QelMultiByteBTreePageIterated::~QelMultiByteBTreePageIterated() { releaseBlock(); }

// Unlocks before freeing, and does nothing to the buffer when there is none. dirty_ is not looked
// at, so unwritten changes are lost here; freeBlock is the method that refuses a dirty page.
void QelMultiByteBTreePageIterated::releaseBlock() {
    if (handle_) {
        myunlockBuffer(handle_);
        myfreeBuffer(handle_);
    }
    handle_ = nullptr;
    data_ = nullptr;
    blockSize_ = 0;
    count_ = 0;
    used_ = 0;
}

// Allocates a zeroed block; the old one must be gone. Non-null on failure.
VekMsg* QelMultiByteBTreePageIterated::allocBlock(int size) {
    void* h = myallocBuffer(static_cast<std::size_t>(size), 0);
    unsigned char* p = h ? static_cast<unsigned char*>(mylockBuffer(h)) : nullptr;
    if (!p) {
        // The handle was obtained but could not be locked. It is not yet stored in handle_, so
        // releaseBlock would not free it.
        if (h) myfreeBuffer(h);
        return VekErrorArgs(kQelPageNoBlock, {});
    }
    std::memset(p, 0, static_cast<std::size_t>(size));
    handle_ = h;
    data_ = p;
    blockSize_ = static_cast<uint32_t>(size);
    count_ = 0;
    used_ = 0;
    dirty_ = 0;
    return nullptr;
}

// Leaves the page empty on success. A bad size is refused before anything changes, but once the
// old block is released a failed allocation leaves the page without storage.
VekMsg* QelMultiByteBTreePageIterated::setBlockSize(int size) {
    if (size <= 0 || size > kMaxBlock) return VekErrorArgs(kQelPageNoBlock, {});
    if (size % 4 != 0) return notMultipleOfFour(size);
    // A block of the right size is reused and wiped, which saves an allocation when a leaf is
    // loaded again. Changes not yet written are discarded.
    if (data_ && blockSize_ == static_cast<uint32_t>(size)) {
        clear();
        return nullptr;
    }
    releaseBlock();
    return allocBlock(size);
}

// Takes over a buffer handle from the caller: once attached, releaseBlock unlocks and frees it. If
// locking fails the handle is not stored and stays with the caller. The buffer's old contents are
// wiped, not read as a page.
VekMsg* QelMultiByteBTreePageIterated::attachBlock(void* handle, int size) {
    if (!handle) return setBlockSize(size);
    if (size <= 0 || size > kMaxBlock) return VekErrorArgs(kQelPageNoBlock, {});
    if (size % 4 != 0) return notMultipleOfFour(size);
    releaseBlock();
    unsigned char* p = static_cast<unsigned char*>(mylockBuffer(handle));
    if (!p) return nullptr;  // left without storage, as the callers expect
    handle_ = handle;
    data_ = p;
    blockSize_ = static_cast<uint32_t>(size);
    clear();
    return nullptr;
}

void QelMultiByteBTreePageIterated::clear() {
    if (data_) std::memset(data_, 0, blockSize_);
    count_ = 0;
    used_ = 0;
    dirty_ = 0;
}

// Protects unwritten changes. Callers get past the check by writing the page first, as evictLeaf
// does, or by clearing it, as loadLeaf does after a failed read.
VekMsg* QelMultiByteBTreePageIterated::freeBlock() {
    if (dirty_) return VekErrorArgs(kQelPageDirty, {});
    releaseBlock();
    return nullptr;
}

uint32_t QelMultiByteBTreePageIterated::freeSpace() const {
    // Entries grow up from offset 0, 4-byte slots grow down from just below the last 4 bytes, and
    // those hold the count in a disk image. A 512-byte block with 3 entries of 40 bytes in all has
    // 512 - 4 - 12 - 40 = 456 bytes free. A new entry also needs 4 of these for its slot. The
    // 64-bit signed sum gives -4, not a huge number, for a page without a block.
    int64_t f = int64_t{blockSize_} - 4 - 4 * int64_t{count_} - used_;
    return f > 0 ? static_cast<uint32_t>(f) : 0;
}

void QelMultiByteBTreePageIterated::setSlot(unsigned char* s, uint8_t k, uint8_t d,
                                            uint16_t offset) {
    // An entry without bytes sits at offset 0, so that no move of the
    // entry area can leave it inside another entry.
    if (k == 0 && d == 0) offset = 0;
    // A slot is key length, data length and a 2-byte offset in the machine's own byte order. Each
    // length has one byte, so a limit above 255 for keys or data would not fit this format.
    s[0] = k;
    s[1] = d;
    std::memcpy(s + 2, &offset, 2);
}

// Returns a pointer into the block, not a copy, so the next change to the page can invalidate it;
// putLeafExtent copies the key for that reason. The index is not checked here.
const unsigned char* QelMultiByteBTreePageIterated::keyAt(long index, uint16_t& keyLength) const {
    const unsigned char* s = slot(index);
    keyLength = s[0];
    return data_ + slotOffset(s);
}

// Returns 1 with the index of the matching entry, or 0 with the index at which the key would have
// to be inserted to keep the order.
int QelMultiByteBTreePageIterated::search(const void* key, long keyLength, long& position) const {
    if (!data_ || count_ == 0) {
        position = 0;
        return 0;
    }
    // The last entry is tried first, so keys that arrive in ascending order find their place with
    // one comparison.
    int c = compareAt(key, keyLength, count_ - 1);
    if (c > 0) {
        position = count_;
        return 0;
    }
    if (c == 0) {
        position = count_ - 1;
        return 1;
    }
    long low = 0, high = count_ - 1, mid = 0;
    while (high >= low) {
        mid = (low + high) / 2;
        c = compareAt(key, keyLength, mid);
        if (c == 0) {
            position = mid;
            return 1;
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    // c is still the result of the last probe, at mid. With keys B, D, F and a search for E, the
    // probes are D (greater, low becomes 2) and F (less, high becomes 1). The loop ends with mid 2
    // and c below 0, so the position is 2, between D and F.
    position = c > 0 ? mid + 1 : mid;
    if (position > count_) position = count_;
    return 0;
}

// Runs before the lengths are cast to the one-byte fields of a slot. A key of length 0 is
// accepted.
VekMsg* QelMultiByteBTreePageIterated::checkLengths(long keyLength, long dataLength) const {
    if (keyLength < 0 || keyLength > kMaxKey)
        return VekErrorArgs(kQelPageTooLong, {decimal(keyLength).c_str(), decimal(kMaxKey).c_str()});
    if (dataLength < 0 || dataLength > kMaxData)
        return VekErrorArgs(kQelPageTooLong,
                            {decimal(dataLength).c_str(), decimal(kMaxData).c_str()});
    if (!data_) return VekErrorArgs(kQelPageNoBlock, {});
    return nullptr;
}

VekMsg* QelMultiByteBTreePageIterated::insert(const void* key, long keyLength, const void* data,
                                              long dataLength, long& position) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return m;
    // When the key exists, position still tells the caller where it is.
    if (search(key, keyLength, position)) return VekErrorArgs(kQelPageKeyExists, {});
    return insertAt(position, key, keyLength, data, dataLength);
}

// Checks the range of position but not the order of keys: the caller must pass the place that
// search would give, or later searches go wrong.
VekMsg* QelMultiByteBTreePageIterated::insertAt(long position, const void* key, long keyLength,
                                                const void* data, long dataLength) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return m;
    if (position < 0 || position > count_)
        return VekErrorArgs(kQelPageBadIndex, {decimal(long{count_}).c_str(), decimal(position).c_str()});
    if (freeSpace() < static_cast<uint32_t>(keyLength + dataLength + 4))
        return VekErrorArgs(kQelPageNoRoom, {});
    // Slots from the position onward move down one place (to lower addresses).
    if (position < count_)
        std::memmove(slot(count_), slot(count_ - 1), 4 * static_cast<std::size_t>(count_ - position));
    // The bytes go to the end of the entry area whatever the position, so entries lie in order of
    // arrival and the slots alone are sorted.
    setSlot(slot(position), static_cast<uint8_t>(keyLength), static_cast<uint8_t>(dataLength),
            static_cast<uint16_t>(used_));
    if (keyLength) std::memcpy(data_ + used_, key, static_cast<std::size_t>(keyLength));
    if (dataLength)
        std::memcpy(data_ + used_ + keyLength, data, static_cast<std::size_t>(dataLength));
    used_ += static_cast<uint32_t>(keyLength + dataLength);
    ++count_;
    dirty_ = 1;
    return nullptr;
}

// Cuts the bytes of the entry at index out of the entry area; the slot
// stays where it is (its offset is left for the caller to set).
void QelMultiByteBTreePageIterated::cutEntry(long index) {
    unsigned char* s = slot(index);
    uint32_t off = slotOffset(s);
    uint32_t size = uint32_t{s[0]} + s[1];
    if (size == 0) return;
    // Closes the gap so that the entry area stays without holes. With used_ 30 and an entry of 5
    // bytes at offset 10, bytes 15 to 29 move to 10 to 24, bytes 25 to 29 are zeroed, and each
    // offset above 10 drops by 5.
    std::memmove(data_ + off, data_ + off + size, used_ - off - size);
    std::memset(data_ + used_ - size, 0, size);
    for (long i = 0; i < count_; ++i) {
        unsigned char* t = slot(i);
        uint16_t o = slotOffset(t);
        // Entries without bytes sit at offset 0, so they are never above off and keep their
        // offset.
        if (i != index && o > off) setSlot(t, t[0], t[1], static_cast<uint16_t>(o - size));
    }
    used_ -= size;
}

// The index must be valid; callers check it or get it from search. Removing the last remaining
// entry wipes the whole block instead of moving anything.
void QelMultiByteBTreePageIterated::removeIndex(long index) {
    if (count_ == 1) {
        std::memset(data_, 0, blockSize_);
        count_ = 0;
        used_ = 0;
        dirty_ = 1;
        return;
    }
    cutEntry(index);
    // The slots after the removed one move up one place.
    if (index < count_ - 1)
        std::memmove(slot(count_ - 2), slot(count_ - 1), 4 * static_cast<std::size_t>(count_ - 1 - index));
    // After the move the lowest slot is a stale duplicate, or it is the removed one itself;
    // zeroing it keeps the unused area zero.
    std::memset(slot(count_ - 1), 0, 4);
    --count_;
    dirty_ = 1;
}

VekMsg* QelMultiByteBTreePageIterated::remove(const void* key, long keyLength, long& position) {
    // A key of impossible length cannot be on the page, so it is reported as absent, not as too
    // long.
    if (keyLength < 0 || keyLength > kMaxKey || !search(key, keyLength, position))
        return VekErrorArgs(kQelPageKeyAbsent, {});
    removeIndex(position);
    return nullptr;
}

// Replaces the data of an existing key or inserts a new entry. The key keeps its place in the
// order, so no slot has to move on a replacement.
VekMsg* QelMultiByteBTreePageIterated::put(const void* key, long keyLength, const void* data,
                                           long dataLength, long& position) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return m;
    if (!search(key, keyLength, position)) return insert(key, keyLength, data, dataLength, position);
    unsigned char* s = slot(position);
    uint32_t off = slotOffset(s);
    uint32_t k = s[0], d = s[1];
    if (static_cast<uint32_t>(dataLength) == d) {
        if (d) std::memcpy(data_ + off + k, data, d);
        dirty_ = 1;
        return nullptr;
    }
    // The slot and key are already there, so only the growth of the data needs room: going from 10
    // to 14 bytes takes 4. The test comes before any change, so a refusal leaves the page as it
    // was.
    if (dataLength > static_cast<long>(d) && freeSpace() < dataLength - d)
        return VekErrorArgs(kQelPageNoRoom, {});
    if (off + k + d == used_) {
        // The highest entry: rewritten in place with its new length.
        if (dataLength) std::memcpy(data_ + off + k, data, static_cast<std::size_t>(dataLength));
        if (static_cast<uint32_t>(dataLength) < d)
            std::memset(data_ + off + k + dataLength, 0, d - dataLength);
        used_ = off + k + static_cast<uint32_t>(dataLength);
        setSlot(s, static_cast<uint8_t>(k), static_cast<uint8_t>(dataLength), static_cast<uint16_t>(off));
    } else {
        // Keep the key; cut the entry out and write it anew at the end.
        unsigned char keyCopy[kMaxKey];
        // cutEntry overwrites the key's bytes, so they are saved first. data is not saved, so it
        // must not point into this block.
        std::memcpy(keyCopy, data_ + off, k);
        cutEntry(position);
        // used_ is already lowered by cutEntry. With used_ 30, a 3-byte key and 2 data bytes at
        // offset 10, and 6 new data bytes, the cut leaves used_ at 25; the key goes to 25, the
        // data to 28, and used_ ends at 34.
        std::memcpy(data_ + used_, keyCopy, k);
        if (dataLength) std::memcpy(data_ + used_ + k, data, static_cast<std::size_t>(dataLength));
        setSlot(s, static_cast<uint8_t>(k), static_cast<uint8_t>(dataLength), static_cast<uint16_t>(used_));
        used_ += k + static_cast<uint32_t>(dataLength);
    }
    dirty_ = 1;
    return nullptr;
}

// Changes key and data of the entry at index. Where the entry is rewritten in place, the new key
// is not compared with its neighbours, so the caller must pass one that belongs at that index.
VekMsg* QelMultiByteBTreePageIterated::replaceAt(long index, const void* key, long keyLength,
                                                 const void* data, long dataLength,
                                                 long& position) {
    if (!data) dataLength = 0;
    if (!data_ || index < 0 || index >= count_)
        return VekErrorArgs(kQelPageBadIndex, {decimal(long{count_}).c_str(), decimal(index).c_str()});
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return m;
    unsigned char* s = slot(index);
    uint32_t off = slotOffset(s);
    uint32_t k = s[0], d = s[1];
    position = index;
    if (static_cast<uint32_t>(keyLength) == k && static_cast<uint32_t>(dataLength) == d) {
        // memmove, because key or data may point into this very entry. putLeafExtent comes this
        // way when it writes a new extent of the same size under an unchanged key.
        if (k) std::memmove(data_ + off, key, k);
        if (d) std::memmove(data_ + off + k, data, d);
        dirty_ = 1;
        return nullptr;
    }
    long growth = keyLength + dataLength - static_cast<long>(k + d);
    // Nothing has been changed yet, so a refusal leaves the old entry whole.
    if (growth > 0 && freeSpace() < static_cast<uint32_t>(growth))
        return VekErrorArgs(kQelPageNoRoom, {});
    if (off + k + d == used_) {
        // Key and data are gathered outside the block first, since either may lie in the bytes
        // about to be overwritten. checkLengths has bounded both, so they fit.
        unsigned char tmp[kMaxKey + kMaxData];
        if (keyLength) std::memcpy(tmp, key, static_cast<std::size_t>(keyLength));
        if (dataLength) std::memcpy(tmp + keyLength, data, static_cast<std::size_t>(dataLength));
        uint32_t n = static_cast<uint32_t>(keyLength + dataLength);
        std::memcpy(data_ + off, tmp, n);
        if (n < k + d) std::memset(data_ + off + n, 0, k + d - n);
        used_ = off + n;
        setSlot(s, static_cast<uint8_t>(keyLength), static_cast<uint8_t>(dataLength),
                static_cast<uint16_t>(off));
        dirty_ = 1;
        return nullptr;
    }
    // Removed by index and inserted by key; a key held by another entry is
    // refused before anything changes.
    long other;
    if (search(key, keyLength, other) && other != index) return VekErrorArgs(kQelPageKeyExists, {});
    // removeIndex shifts the entry area, which would spoil arguments that point into it, so they
    // are copied before it runs.
    unsigned char tmp[kMaxKey + kMaxData];
    if (keyLength) std::memcpy(tmp, key, static_cast<std::size_t>(keyLength));
    if (dataLength) std::memcpy(tmp + keyLength, data, static_cast<std::size_t>(dataLength));
    removeIndex(index);
    // The insert finds room because the removal gave back the old bytes and a slot. Replacing 3 +
    // 2 bytes by 5 + 6 needs 6 free bytes beforehand; the removal adds 9, which makes the 15 that
    // insert asks for. position may now differ from index.
    return insert(tmp, keyLength, tmp + keyLength, dataLength, position);
}

VekMsg* QelMultiByteBTreePageIterated::find(const void* key, long keyLength, void* data,
                                            uint16_t& dataLength, long& position) const {
    if (keyLength < 0 || keyLength > kMaxKey || !search(key, keyLength, position))
        return VekErrorArgs(kQelPageKeyAbsent, {});
    return dataAt(position, data, dataLength);
}

// dataLength is set, not read, so the buffer must hold the longest data part the page allows. A
// null data asks for the length alone.
VekMsg* QelMultiByteBTreePageIterated::dataAt(long index, void* data, uint16_t& dataLength) const {
    if (!data_ || index < 0 || index >= count_)
        return VekErrorArgs(kQelPageBadIndex, {decimal(long{count_}).c_str(), decimal(index).c_str()});
    const unsigned char* s = slot(index);
    dataLength = s[1];
    if (data && s[1]) std::memcpy(data, data_ + slotOffset(s) + s[0], s[1]);
    return nullptr;
}

VekMsg* QelMultiByteBTreePageIterated::entryAt(long index, void* key, uint16_t& keyLength,
                                               void* data, uint16_t& dataLength) const {
    if (!data_ || index < 0 || index >= count_)
        return VekErrorArgs(kQelPageBadIndex, {decimal(long{count_}).c_str(), decimal(index).c_str()});
    const unsigned char* s = slot(index);
    const unsigned char* e = data_ + slotOffset(s);
    keyLength = s[0];
    dataLength = s[1];
    if (key && s[0]) std::memcpy(key, e, s[0]);
    if (data && s[1]) std::memcpy(data, e + s[0], s[1]);
    return nullptr;
}

// Finds the end of the entry area from the slots, without relying on used_.
uint32_t QelMultiByteBTreePageIterated::usedBytes() const {
    uint32_t end = 0;
    for (long i = 0; i < count_; ++i) {
        const unsigned char* s = slot(i);
        uint32_t e = slotOffset(s) + uint32_t{s[0]} + s[1];
        if (e > end) end = e;
    }
    return end;
}

// Moves the entries to a new block of the given size, packed in key order. On any failure the page
// keeps its old block unchanged.
VekMsg* QelMultiByteBTreePageIterated::resize(uint16_t size) {
    if (size % 4 != 0) return notMultipleOfFour(size);
    if (size == 0) return VekErrorArgs(kQelPageNoRoom, {});
    uint32_t packed = 0;
    for (long i = 0; i < count_; ++i) packed += uint32_t{slot(i)[0]} + slot(i)[1];
    // Bytes, one slot per entry and the last 4 bytes must fit: 3 entries of 40 bytes in all need
    // 40 + 12 + 4 = 56.
    if (packed + 4u * count_ + 4 > size) {
        return VekErrorArgs(kQelPageNoRoom, {});
    }
    void* h = myallocBuffer(size, 0);
    unsigned char* p = h ? static_cast<unsigned char*>(mylockBuffer(h)) : nullptr;
    if (!p) {
        if (h) myfreeBuffer(h);
        return VekErrorArgs(kOutOfMemory, {});
    }
    std::memset(p, 0, size);
    uint32_t at = 0;
    for (long i = 0; i < count_; ++i) {
        const unsigned char* s = slot(i);
        uint32_t n = uint32_t{s[0]} + s[1];
        std::memcpy(p + at, data_ + slotOffset(s), n);
        // The address of slot i in the new block, which slot() cannot give while data_ is still
        // the old one. In 512 bytes slot 0 is at 504 and slot 1 at 500.
        setSlot(p + size - 8 - 4 * i, s[0], s[1], static_cast<uint16_t>(at));
        at += n;
    }
    // releaseBlock sets count_ to 0, so it is kept aside for the new block.
    uint16_t keep = count_;
    releaseBlock();
    handle_ = h;
    data_ = p;
    blockSize_ = size;
    count_ = keep;
    used_ = at;
    dirty_ = 1;
    return nullptr;
}

// Spreads this page's entries and one new entry over two empty pages and leaves this page as it
// is. insertPosition must be the new key's place in the order; it is clamped to the valid range
// but not compared with the keys.
VekMsg* QelMultiByteBTreePageIterated::split(QelMultiByteBTreePageIterated& left,
                                             QelMultiByteBTreePageIterated& right, const void* key,
                                             long keyLength, const void* data, long dataLength,
                                             long insertPosition) const {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return m;
    if (!left.data_ || !right.data_ || left.count_ || right.count_)
        return VekErrorArgs(kQelPageNoRoom, {});
    if (insertPosition < 0) insertPosition = 0;
    if (insertPosition > count_) insertPosition = count_;
    long half = count_ / 2;
    // The halves go by number of entries, not by bytes. With 5 entries half is 2: a new entry at
    // position 1 gives left 3 and right 3, while one at position 2 goes to the right, giving 2 and
    // 4.
    long leftTotal = half + (insertPosition < half ? 1 : 0);
    // Entries in order, with the new one at its position.
    auto append = [](QelMultiByteBTreePageIterated& p, const unsigned char* k, uint32_t kl,
                     const unsigned char* d, uint32_t dl) -> bool {
        if (p.freeSpace() < kl + dl + 4) return false;
        p.setSlot(p.slot(p.count_), static_cast<uint8_t>(kl), static_cast<uint8_t>(dl),
                  static_cast<uint16_t>(p.used_));
        if (kl) std::memcpy(p.data_ + p.used_, k, kl);
        if (dl) std::memcpy(p.data_ + p.used_ + kl, d, dl);
        p.used_ += kl + dl;
        ++p.count_;
        return true;
    };
    long total = count_ + 1;
    // j counts the entries put out and old those taken from this page; old stands still on the
    // turn that places the new entry.
    for (long j = 0, old = 0; j < total; ++j) {
        QelMultiByteBTreePageIterated& target = j < leftTotal ? left : right;
        bool ok;
        if (j == insertPosition) {
            ok = append(target, static_cast<const unsigned char*>(key), static_cast<uint32_t>(keyLength),
                        static_cast<const unsigned char*>(data), static_cast<uint32_t>(dataLength));
        } else {
            const unsigned char* s = slot(old);
            const unsigned char* e = data_ + slotOffset(s);
            ok = append(target, e, s[0], e + s[0], s[1]);
            ++old;
        }
        if (!ok) {
            // With entries of uneven size one half can run out of room. Both targets are emptied
            // so that neither is left partly filled.
            left.clear();
            right.clear();
            return VekErrorArgs(kQelPageNoRoom, {});
        }
    }
    left.dirty_ = 1;
    right.dirty_ = 1;
    return nullptr;
}

void QelMultiByteBTreePageIterated::statistics(long& blockSize, long& freeBytes, long& entries,
                                               long& dataBytes, long& keyBytes) const {
    // Adds to the caller's totals, so that QelBTreeNodes::statistics can sum over its leaves; the
    // caller has to zero them first.
    blockSize += blockSize_;
    freeBytes += freeSpace();
    entries += count_;
    for (long i = 0; i < count_; ++i) {
        keyBytes += slot(i)[0];
        dataBytes += slot(i)[1];
    }
}

// Converts the block in place: offsets become high byte first and the count goes into the last 4
// bytes, so offset 300 is stored as 1, 44. On a little-endian machine the entries cannot be read
// by the other methods until fromDiskImage has turned the block back.
void QelMultiByteBTreePageIterated::toDiskImage() {
    if (!data_) return;
    for (long i = 0; i < count_; ++i) {
        unsigned char* s = slot(i);
        uint16_t o = slotOffset(s);
        s[2] = static_cast<unsigned char>(o >> 8);
        s[3] = static_cast<unsigned char>(o);
    }
    data_[blockSize_ - 4] = static_cast<unsigned char>(count_ >> 8);
    data_[blockSize_ - 3] = static_cast<unsigned char>(count_);
}

// The entries of a sound image tile the bytes from 0 to their end without
// gaps or overlaps. That is checked in two linear passes over the slots
// with a bitmap of entry starts, not by sorting the offsets: no two entries
// start at the same byte, one starts at 0, each ends where another starts
// or at the end of all, and their sizes add up to that end. The entry at 0
// and its successors then cover every byte up to the end exactly once, and
// the sizes leave nothing over for an entry outside that chain.
VekMsg* QelMultiByteBTreePageIterated::fromDiskImage(bool trusted) {
    if (!data_) return VekErrorArgs(kQelPageNoBlock, {});
    const uint32_t n = (uint32_t{data_[blockSize_ - 4]} << 8) | data_[blockSize_ - 3];
    // Makes sure that the slots lie inside the block before any is read: 512 bytes allow at most
    // 127 entries, since 4 + 4 * 127 = 512.
    bool ok = 4 + 4 * n <= blockSize_;
    // Entries end at or before the lowest slot.
    const uint32_t limit = ok ? blockSize_ - 4 - 4 * n : 0;
    // One bit per byte offset 0 .. limit: set where an entry starts.
    uint64_t starts[(kMaxBlock + 64) / 64];
    // Clears just the words that this block can use. The extra word covers the bit for limit
    // itself, which an entry's end may reach.
    if (!trusted) std::memset(starts, 0, (limit / 64 + 1) * sizeof starts[0]);
    auto isStart = [&starts](uint32_t o) { return (starts[o >> 6] >> (o & 63)) & 1; };
    uint32_t end = 0, total = 0, filled = 0;
    unsigned char* const slot0 = slot(0);
    for (uint32_t i = 0; ok && i < n; ++i) {
        unsigned char* s = slot0 - 4 * i;
        uint16_t o = static_cast<uint16_t>((uint32_t{s[2]} << 8) | s[3]);
        const uint32_t size = uint32_t{s[0]} + s[1];
        // Tested before the entry's bytes are used, so that both passes stay below the slots.
        if (o + size > limit) {
            ok = false;
            break;
        }
        // An entry without bytes reads none and is kept at offset 0.
        if (size == 0) o = 0;
        // The offset is put into the machine's byte order at once, and the second pass reads it in
        // that form. If the image is refused later, clear wipes the half-converted block.
        std::memcpy(s + 2, &o, 2);
        if (size == 0) continue;
        if (o + size > end) end = o + size;
        if (trusted) continue;
        if (isStart(o)) {
            ok = false;
            break;
        }
        // Offset 70 sets bit 6 of word 1. The test above has refused a second entry with the same
        // start.
        starts[o >> 6] |= uint64_t{1} << (o & 63);
        total += size;
        ++filled;
    }
    // This way skips the tiling and the key order, so the caller answers for both.
    if (trusted) {
        // Only the bounds were checked: the image is this program's own.
        if (!ok) {
            clear();
            return VekErrorArgs(kQelPageBadImage, {});
        }
        count_ = static_cast<uint16_t>(n);
        // The count lives in count_ while the page is in memory; its bytes in the block are kept
        // zero until toDiskImage fills them.
        data_[blockSize_ - 4] = 0;
        data_[blockSize_ - 3] = 0;
        used_ = end;
        dirty_ = 0;
        return nullptr;
    }
    // Entries of 5 bytes at 0 and 7 bytes at 5 give total 12 and end 12. If the second started at
    // 6, end would be 13 and the gap would show. With no bytes in any entry there is nothing to
    // tile.
    if (ok && filled) ok = isStart(0) && total == end;
    // Each entry ends where another starts or at the end; keys are in
    // strictly ascending order.
    const unsigned char* prev = nullptr;
    uint32_t prevLength = 0;
    for (uint32_t i = 0; ok && i < n; ++i) {
        const unsigned char* s = slot0 - 4 * i;
        const uint32_t o = slotOffset(s);
        const uint32_t size = uint32_t{s[0]} + s[1];
        if (size && o + size != end && !isStart(o + size)) ok = false;
        // Equal keys are refused along with descending ones, because search relies on strict
        // order. The first pass has already bounded the offsets and lengths used here.
        if (i > 0 && compareKeys(compare_, context_, prev, prevLength, data_ + o, s[0]) >= 0) ok = false;
        prev = data_ + o;
        prevLength = s[0];
    }
    if (!ok) {
        // Leaves an empty, clean page that still has its block, so the caller can free it without
        // meeting the dirty check.
        clear();
        return VekErrorArgs(kQelPageBadImage, {});
    }
    count_ = static_cast<uint16_t>(n);
    data_[blockSize_ - 4] = 0;
    data_[blockSize_ - 3] = 0;
    // New entries are appended from here; the tiling check has shown that no entry lies beyond it.
    used_ = end;
    dirty_ = 0;
    return nullptr;
}
