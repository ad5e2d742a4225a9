// Fuzz target: the header record of a name file. The input is stored as
// that record in a sound page file, which is then opened and read.
#include <cstddef>
#include <cstdint>

#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    storefuzz::readWithRecord(storefuzz::namesKey(), data, size);
    return 0;
}
