// Fuzz target: the state block of a page file. The input replaces the
// current state block of a sound page file, which is then opened and read.
#include <cstddef>
#include <cstdint>

#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QelPageHeader header = storefuzz::headerOf(storefuzz::baseImage());
    storefuzz::readImage(
        storefuzz::overlaid(data, size, header.current.offset.asInt64(), header.stateSize));
    return 0;
}
