// The platform-heap blocks behind QelTextBuffer and QelBuffer.
//
// Both buffers take their blocks from malloc and give them back with free, so
// that blocks can be handed to and adopted from callers (setBuffer,
// releaseBuffer). Going through these three calls lets the tests make the
// heap fail on demand and check that every growth failure is reported.
#ifndef QEL_FOUNDATION_BUFFERHEAP_H
#define QEL_FOUNDATION_BUFFERHEAP_H

#include <cstddef>

void* bufferBlockAlloc(std::size_t n);
// As realloc: on failure the old block is untouched.
void* bufferBlockRealloc(void* block, std::size_t n);
void bufferBlockFree(void* block);

// Test hook: the next n allocations (alloc or realloc) fail; -1 makes every
// allocation fail until the hook is called again with 0.
void TEST_failBufferAllocations(int n);

#endif
