// The platform-heap blocks behind the text and byte buffers.
#include "foundation/bufferheap.h"

#include <cstdlib>

namespace {
// Allocations still to fail; -1 means all. The library runs in one thread.
int failuresPending = 0;

bool shouldFail() {
    if (failuresPending == 0) return false;
    if (failuresPending > 0) --failuresPending;
    return true;
}
}  // namespace

void* bufferBlockAlloc(std::size_t n) {
    if (shouldFail()) return nullptr;
    return std::malloc(n ? n : 1);
}

void* bufferBlockRealloc(void* block, std::size_t n) {
    if (shouldFail()) return nullptr;
    return std::realloc(block, n ? n : 1);
}

void bufferBlockFree(void* block) { std::free(block); }

void TEST_failBufferAllocations(int n) { failuresPending = n; }
