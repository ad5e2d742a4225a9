// Fuzz target: the fixed header of a page file. The input replaces the
// first bytes of a sound page file, which is then opened and read.
#include <cstddef>
#include <cstdint>

#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    storefuzz::readImage(storefuzz::overlaid(data, size, 0, QelPageHeader::kStoredSize));
    return 0;
}
