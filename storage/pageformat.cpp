// Stored forms of the page store: extents, the header and state blocks.
#include <algorithm>
#include <cstring>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"

// Converts extents, free-list entries, the header and the state block to and from their stored
// bytes. Each Put or encode writes its fields in the order in which the matching Get or decode
// reads them, so the two sides must change together. Failure travels in the buffer's ok flag,
// which callers test after a call or a run of calls. The header is read with its values unjudged,
// while a state block checks its size classes against the object it is read into.
VekString QelPageExtent::text() const {
    VekString t = fileOffsetToDecimal(offset);
    t += ":";
    t += decimal(static_cast<unsigned long>(size));
    return t;
}

QelInteropBuffer& Put(QelInteropBuffer& b, const QelPageExtent& e) {
    if (!b.fits(QelPageExtent::kStoredSize)) {
        b.claim(QelPageExtent::kStoredSize);  // clears the ok flag
        return b;
    }
    Put(b, e.offset);
    return Put(b, e.size);
}

// Reads into a temporary and assigns only while the flag is ok, so a short buffer leaves e as it
// was.
QelInteropBuffer& Get(QelInteropBuffer& b, QelPageExtent& e) {
    if (!b.fits(QelPageExtent::kStoredSize)) {
        b.claim(QelPageExtent::kStoredSize);
        return b;
    }
    QelPageExtent t;
    Get(b, t.offset);
    Get(b, t.size);
    if (b.isOk()) e = t;
    return b;
}

QelInteropBuffer& Put(QelInteropBuffer& b, const QelFreeListEntry& e) {
    Put(b, e.top);
    Put(b, e.bottom);
    return Put(b, e.total);
}

// Reads straight into e, so its fields count only if the buffer is still ok afterwards.
QelInteropBuffer& Get(QelInteropBuffer& b, QelFreeListEntry& e) {
    Get(b, e.top);
    Get(b, e.bottom);
    return Get(b, e.total);
}

// ---- header ----------------------------------------------------------------------------------

QelPageHeader::QelPageHeader() = default;

// The order fixes the offsets: the fields up to pending take 115 bytes, and the 200 reserved
// bytes, whose first four carry the commit sequence, bring the total to 315.
void QelPageHeader::encode(QelInteropBuffer& b) const {
    Put(b, headerAreaSize);
    Put(b, banner, sizeof banner);
    Put(b, creationTime);
    Put(b, commitTime);
    Put(b, exactSizes);
    Put(b, entriesPerPage);
    Put(b, freeListPageSize);
    Put(b, blockSize);
    Put(b, initialSize);
    Put(b, current);
    Put(b, stateSize);
    Put(b, pending);
    Put(b, reserved, sizeof reserved);
}

void QelPageHeader::decode(QelInteropBuffer& b) {
    Get(b, headerAreaSize);
    Get(b, banner, sizeof banner);
    Get(b, creationTime);
    Get(b, commitTime);
    Get(b, exactSizes);
    Get(b, entriesPerPage);
    Get(b, freeListPageSize);
    Get(b, blockSize);
    Get(b, initialSize);
    Get(b, current);
    Get(b, stateSize);
    Get(b, pending);
    Get(b, reserved, sizeof reserved);
}

// The bound covers a banner that fills all 60 bytes without a NUL.
VekString QelPageHeader::bannerText() const {
    std::size_t n = 0;
    while (n < sizeof banner && banner[n]) ++n;
    return VekString(std::string(banner, n));
}

// ---- state block -----------------------------------------------------------------------------

QelPageState::QelPageState(const uint32_t* list, int count) {
    if (count <= 0) return;
    classes = static_cast<uint32_t*>(myalloc(sizeof(uint32_t) * static_cast<std::size_t>(count)));
    if (!classes) {
        ctError(VekErrorArgs(kQelPsOutOfMemory, {decimal(4L * count).c_str()}));
        return;
    }
    // Set only once the array exists, so after a failed allocation the count stays 0 and encode
    // never follows a null pointer.
    classCount = static_cast<uint32_t>(count);
    if (list) std::memcpy(classes, list, sizeof(uint32_t) * classCount);
    else std::memset(classes, 0, sizeof(uint32_t) * classCount);
    std::sort(classes, classes + classCount);
}

QelPageState::~QelPageState() {
    if (classes) myfree(classes);
}

void QelPageState::copyFrom(const QelPageState& o) {
    std::memcpy(reserved, o.reserved, sizeof reserved);
    commitTime = o.commitTime;
    code = o.code;
    freeBytes = o.freeBytes;
    catalogueCount = o.catalogueCount;
    catalogue = o.catalogue;
    format = o.format;
    wasted = o.wasted;
    usedEnd = o.usedEnd;
    freeListTable = o.freeListTable;
    deferredTable = o.deferredTable;
    deferredGroups = o.deferredGroups;
    // The class count itself is not copied, since it describes this object's own array: copying 6
    // classes into a state of 4 takes the first 4, 16 bytes.
    uint32_t n = std::min(classCount, o.classCount);
    if (classes && o.classes) std::memcpy(classes, o.classes, 4 * n);
}

void QelPageState::encode(QelInteropBuffer& b) const {
    Put(b, reserved, sizeof reserved);
    Put(b, commitTime);
    Put(b, code);
    Put(b, freeBytes);
    Put(b, catalogueCount);
    Put(b, catalogue);
    Put(b, format);
    Put(b, wasted);
    Put(b, usedEnd);
    Put(b, freeListTable);
    Put(b, deferredTable);
    Put(b, deferredGroups);
    Put(b, classCount);
    for (uint32_t i = 0; i < classCount; ++i) Put(b, classes[i]);
}

// Fields are overwritten as they are read, so a state whose decode failed must not be used.
void QelPageState::decode(QelInteropBuffer& b) {
    Get(b, reserved, sizeof reserved);
    Get(b, commitTime);
    Get(b, code);
    Get(b, freeBytes);
    Get(b, catalogueCount);
    Get(b, catalogue);
    Get(b, format);
    Get(b, wasted);
    Get(b, usedEnd);
    Get(b, freeListTable);
    Get(b, deferredTable);
    Get(b, deferredGroups);
    uint32_t n = 0;
    Get(b, n);
    if (!b.isOk()) return;
    // A file's class count never changes: the stored count must be this
    // state's, and the classes must be positive and strictly ascending.
    if (n != classCount || (n > 0 && !classes)) {
        b.markFailed();
        return;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t c = 0;
        Get(b, c);
        // Compares with the class stored in the previous round: 64, 128, 128 fails at the third,
        // with the first two already replaced.
        if (!b.isOk() || c == 0 || (i > 0 && c <= classes[i - 1])) {
            b.markFailed();
            return;
        }
        classes[i] = c;
    }
}
