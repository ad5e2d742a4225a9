// Disk images of B-tree nodes and the extent records of the B-tree files.
#include "storage/btreeimage.h"

#include <cstring>

#include "storage/btreenodes.h"
#include "qel/interopbuffer.h"

void qelPageImage(const QelMultiByteBTreePageIterated& page, unsigned char* out) {
    const uint32_t b = page.blockSize();
    std::memcpy(out, page.data(), b);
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

void qelPutExtent(unsigned char* out, const QelPageExtent& e) {
    QelInteropBuffer b(out, QelPageExtent::kStoredSize);
    Put(b, e);
    if (!b.isOk()) std::memset(out, 0, QelPageExtent::kStoredSize);
}

bool qelGetExtent(const unsigned char* in, uint16_t length, QelPageExtent& e) {
    if (length != QelPageExtent::kStoredSize) return false;
    QelInteropBuffer b(const_cast<unsigned char*>(in), length);
    QelPageExtent t;
    Get(b, t);
    if (!b.isOk() || t.offset.sign() < 0) return false;
    e = t;
    return true;
}

VekMsg* qelCopyOut(const unsigned char* src, uint16_t length, void* buffer, uint16_t& capacity) {
    const uint16_t room = capacity;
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
    if (al != bl) return false;
    if (compare) return compare(context, a, al, b, bl) == 0;
    return al == 0 || std::memcmp(a, b, static_cast<std::size_t>(al)) == 0;
}
