// Storage keys of a record.
#include "records/recordkeys.h"

#include <cstddef>
#include <cstring>

#include "foundation/bigendian.h"

// Holds a record's four keys in fixed fields and moves them to and from the client's C record. The
// setters share one helper that clears a field before it copies, which keeps the zero fill true
// when a shorter key replaces a longer one. Import runs through the same setters once the lengths
// have passed, while export and assignment copy whole fields. Two free functions pack a start and
// a length into a record key and read them back.
static_assert(sizeof(sSTORAGEKEYtag) == 688, "the client record has a fixed layout");
// The class's key fields take 100 + 100 + 240 + 232 = 672 bytes and four 32-bit lengths make 688.
// get() copies by those sizes, so both layouts must change together.
static_assert(offsetof(sSTORAGEKEYtag, classLength) == 672, "lengths follow the keys");

namespace {

int setKey(char* field, int32_t& length, long size, const char* bytes, long n) {
    // The check precedes the clearing, so a refused call changes nothing. A key with n equal to
    // size fills its field and has no zero after it.
    if (n < 0 || n > size || (n > 0 && !bytes)) return 0;
    std::memset(field, 0, static_cast<size_t>(size));
    if (n > 0) std::memcpy(field, bytes, static_cast<size_t>(n));
    length = static_cast<int32_t>(n);
    return 1;
}

}  // namespace

QelRecordKeys::QelRecordKeys(QelErrorHandler* eh) : QelObject(eh) { reset(); }

QelRecordKeys::QelRecordKeys(const QelRecordKeys& other) : QelObject(other) { *this = other; }

QelRecordKeys& QelRecordKeys::operator=(const QelRecordKeys& other) {
    if (this == &other) return *this;
    QelObject::operator=(other);
    std::memcpy(classKey, other.classKey, sizeof classKey);
    std::memcpy(appKey, other.appKey, sizeof appKey);
    std::memcpy(containerKey, other.containerKey, sizeof containerKey);
    std::memcpy(recordKey, other.recordKey, sizeof recordKey);
    classLength = other.classLength;
    appLength = other.appLength;
    containerLength = other.containerLength;
    recordLength = other.recordLength;
    return *this;
}

void QelRecordKeys::reset() {
    std::memset(classKey, 0, sizeof classKey);
    std::memset(appKey, 0, sizeof appKey);
    std::memset(containerKey, 0, sizeof containerKey);
    std::memset(recordKey, 0, sizeof recordKey);
    classLength = appLength = containerLength = recordLength = 0;
}

int QelRecordKeys::setClass(const char* b, long n) { return setKey(classKey, classLength, kClassSize, b, n); }
int QelRecordKeys::setApp(const char* b, long n) { return setKey(appKey, appLength, kAppSize, b, n); }
int QelRecordKeys::setCntnr(const char* b, long n) {
    return setKey(containerKey, containerLength, kContainerSize, b, n);
}
int QelRecordKeys::setRec(const char* b, long n) { return setKey(recordKey, recordLength, kRecordSize, b, n); }

int QelRecordKeys::set(const sSTORAGEKEYtag& k) {
    auto fits = [](int32_t n, long size) { return n >= 0 && n <= size; };
    if (!fits(k.classLength, kClassSize) || !fits(k.appLength, kAppSize) ||
        !fits(k.containerLength, kContainerSize) || !fits(k.recordLength, kRecordSize))
        return 0;
    reset();
    // The setters' results can be dropped: the lengths passed above and the sources are arrays, so
    // none can refuse.
    setClass(k.classKey, k.classLength);
    setApp(k.appKey, k.appLength);
    setCntnr(k.containerKey, k.containerLength);
    setRec(k.recordKey, k.recordLength);
    return 1;
}

sSTORAGEKEYtag& QelRecordKeys::get(sSTORAGEKEYtag& k) const {
    std::memcpy(k.classKey, classKey, sizeof classKey);
    std::memcpy(k.appKey, appKey, sizeof appKey);
    std::memcpy(k.containerKey, containerKey, sizeof containerKey);
    std::memcpy(k.recordKey, recordKey, sizeof recordKey);
    k.classLength = classLength;
    k.appLength = appLength;
    k.containerLength = containerLength;
    k.recordLength = recordLength;
    return k;
}

void qelPutRecordRange(char* key, uint32_t start, uint32_t length) {
    qel_bytes::put32(reinterpret_cast<unsigned char*>(key), start);
    qel_bytes::put32(reinterpret_cast<unsigned char*>(key) + 4, length);
}

void qelGetRecordRange(const char* key, long keyLength, uint32_t& start, uint32_t& length) {
    auto word = [&](long at) {
        uint32_t v = 0;
        // Bytes at or beyond keyLength count as zero and are not read. The five bytes 00 00 01 00
        // 02 give start 256 and length 0x02000000; an empty key gives 0 and 0.
        for (long i = 0; i < 4; ++i)
            v = (v << 8) | (at + i < keyLength ? static_cast<unsigned char>(key[at + i]) : 0u);
        return v;
    };
    start = word(0);
    length = word(4);
}
