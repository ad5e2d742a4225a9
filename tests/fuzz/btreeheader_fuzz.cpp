// Fuzz target: the header records of a B-tree and of its node file. The
// first byte picks the record (even: the B-tree's, odd: the node file's);
// the rest is stored as that record in a sound page file, which is then
// opened and read.
#include <cstddef>
#include <cstdint>

#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string key = data[0] % 2 ? storefuzz::nodesKey() : storefuzz::treeKey();
    storefuzz::readWithRecord(key, data + 1, size - 1);
    return 0;
}
