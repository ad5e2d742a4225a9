// Splitting a full slotted page of a B-tree node or data page in two.
#ifndef QEL_STORAGE_BTREESPLIT_H
#define QEL_STORAGE_BTREESPLIT_H

#include "storage/btreepage.h"

// Distributes the entries of source and one new entry (belonging at
// position) over the empty pages left and right, as the page's own split
// does: the first half of the old entries to the left. When entries of
// very different sizes leave one half without room, the split point is
// moved to where the bytes of the two halves balance instead, so that an
// entry is refused (352294) only when no split can hold it. Both pages get
// at least one entry; the new entry is in the left page exactly when
// position < left.count().
[[nodiscard]] VekMsg* qelSplitPage(const QelMultiByteBTreePageIterated& source, QelMultiByteBTreePageIterated& left,
                     QelMultiByteBTreePageIterated& right, const void* key, long keyLength,
                     const void* data, long dataLength, long position);

#endif
