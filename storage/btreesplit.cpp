// Splitting a full slotted page in two, by entry count or, when that leaves
// a half without room, by bytes.
#include "storage/btreesplit.h"

#include <vector>

VekMsg* qelSplitPage(const QelMultiByteBTreePageIterated& source, QelMultiByteBTreePageIterated& left,
                     QelMultiByteBTreePageIterated& right, const void* key, long keyLength,
                     const void* data, long dataLength, long position) {
    if (!data) dataLength = 0;
    VekMsg* m = source.split(left, right, key, keyLength, data, dataLength, position);
    if (!m && left.count() > 0 && right.count() > 0) return nullptr;
    if (m && m->errorCode() != kQelPageNoRoom) return m;
    left.clear();
    right.clear();
    const long n = long{source.count()} + 1;
    if (position < 0) position = 0;
    if (position > source.count()) position = source.count();
    // Bytes each entry takes (with its slot), in key order with the new one
    // at its position.
    std::vector<long> size(static_cast<std::size_t>(n));
    long total = 0;
    for (long j = 0, old = 0; j < n; ++j) {
        if (j == position) {
            size[j] = keyLength + dataLength + 4;
        } else {
            uint16_t kl = 0, dl = 0;
            // The index is within the page: it cannot fail.
            vkIgnore(source.entryAt(old++, nullptr, kl, nullptr, dl));
            size[j] = long{kl} + dl + 4;
        }
        total += size[j];
    }
    const long room = static_cast<long>(left.blockSize()) - 4;
    long best = -1, bestGap = 0, prefix = 0;
    for (long s = 1; s < n; ++s) {
        prefix += size[s - 1];
        if (prefix > room || total - prefix > room) continue;
        long gap = 2 * prefix - total;
        if (gap < 0) gap = -gap;
        if (best < 0 || gap < bestGap) {
            best = s;
            bestGap = gap;
        }
    }
    if (best < 0) return VekErrorArgs(kQelPageNoRoom, {});
    for (long j = 0, old = 0; j < n; ++j) {
        QelMultiByteBTreePageIterated& target = j < best ? left : right;
        long at = 0;
        if (j == position) {
            m = target.insert(key, keyLength, data, dataLength, at);
        } else {
            unsigned char k[QelMultiByteBTreePageIterated::kMaxKey], d[QelMultiByteBTreePageIterated::kMaxData];
            uint16_t kl = 0, dl = 0;
            // The index is within the page: it cannot fail.
            vkIgnore(source.entryAt(old++, k, kl, d, dl));
            m = target.insert(k, kl, d, dl, at);
        }
        if (m) {
            left.clear();
            right.clear();
            return m;
        }
    }
    return nullptr;
}
