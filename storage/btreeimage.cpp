// Disk images of B-tree nodes and the extent records of the B-tree files.
#include "storage/btreeimage.h"

#include <cstring>

#include "storage/btreenodes.h"
#include "qel/interopbuffer.h"

// The copied block already holds the entries in place, so only the slots and the trailer are
// rewritten, and only in out. out must have room for the whole block and must not overlap the
// page's own.
void qelPageImage(const QelMultiByteBTreePageIterated& page, unsigned char* out) {
    const uint32_t b = page.blockSize();
    std::memcpy(out, page.data(), b);
    // Slot i starts at B-8-4i, so slots run downward from the trailer: with B 4096, slot 0 is at
    // 4088 and slot 1 at 4084. The first two slot bytes are single-byte lengths and need no
    // reordering.
    for (uint32_t i = 0; i < page.count(); ++i) {
        unsigned char* s = out + b - 8 - 4 * i;
        uint16_t o;
        std::memcpy(&o, s + 2, 2);
        s[2] = static_cast<unsigned char>(o >> 8);
        s[3] = static_cast<unsigned char>(o);
    }
    out[b - 4] = static_cast<unsigned char>(page.count() >> 8);
    out[b - 3] = static_cast<unsigned char>(page.count());
    out[b - 2] = 0;
    out[b - 1] = 0;
}

long qelImageCount(const unsigned char* block, uint32_t blockSize) {
    if (blockSize < 8) return -1;
    const uint32_t n = (uint32_t{block[blockSize - 4]} << 8) | block[blockSize - 3];
    // The trailer takes 4 bytes and each slot 4, so a 4096-byte block admits at most 1023 entries.
    return 4 + 4 * n <= blockSize ? static_cast<long>(n) : -1;
}

// count must already have passed qelImageCount, or the limit below wraps around. key points into
// block and lives no longer than it; on false the outputs are untouched.
bool qelImageEntry(const unsigned char* block, uint32_t blockSize, long count, long index,
                   const unsigned char*& key, uint16_t& keyLength, uint16_t& dataLength) {
    const unsigned char* s = block + blockSize - 8 - 4 * index;
    // With B 4096 and count 10 the limit is 4052: an entry at 4000 with a 20-byte key may carry 32
    // data bytes, but not 33.
    const uint32_t o = (uint32_t{s[2]} << 8) | s[3];
    // Entries end at or before the lowest slot.
    if (o + s[0] + s[1] > blockSize - 4 - 4 * static_cast<uint32_t>(count)) return false;
    key = block + o;
    keyLength = s[0];
    dataLength = s[1];
    return true;
}

int qelSearchImage(const unsigned char* block, uint32_t blockSize, long count, QelKeyCompare compare,
                   void* context, const void* key, long keyLength, long& position) {
    using Page = QelMultiByteBTreePageIterated;
    position = 0;
    if (count <= 0) return 0;
    bool sound = true;
    auto compareAt = [&](long i) {
        const unsigned char* k = nullptr;
        uint16_t kl = 0, dl = 0;
        if (!qelImageEntry(block, blockSize, count, i, k, kl, dl)) {
            sound = false;
            return 0;
        }
        return Page::compareKeys(compare, context, key, keyLength, k, kl);
    };
    // Trying the last entry first settles a key above all others in one comparison.
    int c = compareAt(count - 1);
    // compareAt also gives 0 for an unsound slot, so sound must be tested before c, or a bad slot
    // would pass as a match.
    if (!sound) return -1;
    if (c > 0) {
        position = count;
        return 0;
    }
    if (c == 0) {
        position = count - 1;
        return 1;
    }
    long low = 0, high = count - 1, mid = 0;
    while (high >= low) {
        mid = (low + high) / 2;
        c = compareAt(mid);
        if (!sound) return -1;
        if (c == 0) {
            position = mid;
            return 1;
        }
        if (c < 0) high = mid - 1;
        else low = mid + 1;
    }
    // The last probe decides the side. For 35 among 10, 20, 30, 40, 50 the loop probes 30, then
    // 40, and ends with c < 0 and mid 3, the place before 40.
    position = c > 0 ? mid + 1 : mid;
    if (position > count) position = count;
    return 0;
}

void qelPutExtent(unsigned char* out, const QelPageExtent& e) {
    QelInteropBuffer b(out, QelPageExtent::kStoredSize);
    Put(b, e);
    if (!b.isOk()) std::memset(out, 0, QelPageExtent::kStoredSize);
}

bool qelGetExtent(const unsigned char* in, uint16_t length, QelPageExtent& e) {
    if (length != QelPageExtent::kStoredSize) return false;
    QelInteropBuffer b(const_cast<unsigned char*>(in), length);
    // Decoding into a local leaves e unchanged on failure.
    QelPageExtent t;
    Get(b, t);
    if (!b.isOk() || t.offset.sign() < 0) return false;
    e = t;
    return true;
}

VekMsg* qelReadHeaderRecord(QelPageManager& pm, const VekString& key, unsigned char* b, uint16_t size,
                            long code, const char* name) {
    // The extra byte lets a record longer than size show up in len instead of passing as exact.
    uint16_t len = static_cast<uint16_t>(size + 1);
    if (VekMsg* m = pm.getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), b, len))
        return VekErrorArgs(code, {name}, m);
    if (len != size) return VekErrorArgs(code, {name});
    return nullptr;
}

VekMsg* qelWriteHeaderRecord(QelPageManager& pm, const VekString& key, const unsigned char* b, uint16_t size,
                             long code, const char* name) {
    if (VekMsg* m = pm.putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), b, size))
        return VekErrorArgs(code, {name}, m);
    return nullptr;
}

VekMsg* qelCopyOut(const unsigned char* src, uint16_t length, void* buffer, uint16_t& capacity) {
    const uint16_t room = capacity;
    // Set before any return, so the caller learns the needed length even on failure: 10 bytes into
    // room for 4 copies 4, sets capacity to 10 and returns the error.
    capacity = length;
    if (!buffer) return nullptr;
    const uint16_t n = length < room ? length : room;
    if (n) std::memcpy(buffer, src, n);
    if (length > room)
        return VekErrorArgs(kQelBtSmallBuffer, {decimal(unsigned{length}).c_str(), decimal(unsigned{room}).c_str()});
    return nullptr;
}

bool qelSameKey(QelKeyCompare compare, void* context, const void* a, long al, const void* b,
                long bl) {
    // Keys of different length differ even if the callback would rank them equal.
    if (al != bl) return false;
    if (compare) return compare(context, a, al, b, bl) == 0;
    return al == 0 || std::memcmp(a, b, static_cast<std::size_t>(al)) == 0;
}
