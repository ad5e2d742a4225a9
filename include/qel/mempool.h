// Memory pools: fixed-size pools of small blocks and one variable pool,
// with the counters the heap reports print.
#ifndef QEL_MEMPOOL_H
#define QEL_MEMPOOL_H

#include <cstddef>

int initMemPools();
int configureMemPools(const char* sizeList);
void quitMemPools(void* unused, int release);

void* myalloc(std::size_t n);
void* mycalloc(std::size_t a, std::size_t b);
void* myrealloc(void* p, std::size_t n);
int myfree(void* p);
void* myallocList(std::size_t n, long unused);
int myfreeList(void* p);
void* myallocIndexer(std::size_t n);
int myfreeIndexer(void* p);

// Buffer handles: the handle is the block's address.
void* myallocBuffer(std::size_t n, long unused);
void* mylockBuffer(void* h);
void myunlockBuffer(void* h);
int myfreeBuffer(void* h);

void reportPoolStats();
long shrinkMemPools();

extern "C" {
void sHeapCommand(void* unused, const char* command);
void sHeapReport();
void sHeapCheck();
}

#endif
