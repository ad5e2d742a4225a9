// Fuzz target: the deferred table of a page file (the groups of freed
// blocks that wait for readers, and the chains of free-list pages they
// name). The input replaces the stored table of a sound page file, which is
// then read and started for writing, where the groups are read back.
#include <cstddef>
#include <cstdint>

#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QelPageExtent table = [] {
        QelPageState s(storefuzz::kClasses, 15);
        storefuzz::stateOf(storefuzz::baseImage(), s);
        return s.deferredTable;
    }();
    storefuzz::readImage(storefuzz::overlaid(data, size, table.offset.asInt64(), table.size));
    return 0;
}
