// Fuzz target: the catalogue of named records. The input replaces the
// stored catalogue of a sound page file (the B-tree, node-file and name-file
// headers live there), which is then opened and read.
#include <cstddef>
#include <cstdint>

#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QelPageExtent catalogue = [] {
        QelPageState s(storefuzz::kClasses, 15);
        storefuzz::stateOf(storefuzz::baseImage(), s);
        return s.catalogue;
    }();
    storefuzz::readImage(
        storefuzz::overlaid(data, size, catalogue.offset.asInt64(), catalogue.size));
    return 0;
}
