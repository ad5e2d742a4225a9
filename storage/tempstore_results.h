// The results that both variants of the temporary store give for a handle
// or a length they refuse.
#ifndef QEL_STORAGE_TEMPSTORE_RESULTS_H
#define QEL_STORAGE_TEMPSTORE_RESULTS_H

#include "storage/tempstore.h"
#include "qel/vekstring.h"

namespace qel_tempstore {

// 0x60014: the handle names no live blob.
[[nodiscard]] inline VekMsg* noBlob(QelTempHandle handle) {
    VekString h = decimal(static_cast<long>(handle));
    return VekErrorArgs(kTempErrNoBlob, {h.c_str()});
}

// 0x60017: a length the blob cannot take (asked against stored).
[[nodiscard]] inline VekMsg* badLength(QelTempHandle handle, long asked, long stored) {
    VekString h = decimal(static_cast<long>(handle));
    VekString a = decimal(asked);
    VekString s = decimal(stored);
    return VekErrorArgs(kTempErrLength, {h.c_str(), a.c_str(), s.c_str()});
}

}  // namespace qel_tempstore

#endif
