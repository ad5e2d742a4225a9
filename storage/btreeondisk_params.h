// The page-file parameters of the objects that own a page file of their
// own (QelBTreeOnDisk, QelPersistantList).
#ifndef QEL_STORAGE_BTREEONDISK_PARAMS_H
#define QEL_STORAGE_BTREEONDISK_PARAMS_H

#include <cstdint>

namespace qel_ownfile {

constexpr uint32_t kClasses[] = {16,   32,   64,    128,   256,    512,     1024,   2048,
                                 4096, 8192, 16384, 32768, 524288, 1048576, 8388608};
constexpr int kClassCount = sizeof kClasses / sizeof kClasses[0];
constexpr int kEntriesPerPage = 20;
constexpr int kInitialKB = 0;
constexpr int kBlockSize = 512;
constexpr int kGrowthKB = 5;
constexpr int kExactSizes = 0;
// Keys and data parts of their B-trees.
constexpr uint16_t kMaxLength = 255;

}  // namespace qel_ownfile

#endif
