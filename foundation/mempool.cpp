// Placeholder allocator until the pool layer lands: plain malloc.
#include "qel/mempool.h"

#include <cstdlib>
#include <cstring>

int initMemPools() { return 1; }
int configureMemPools(const char*) { return 1; }
void quitMemPools(void*, int) {}
void* myalloc(std::size_t n) { return std::malloc(n ? n : 1); }
void* mycalloc(std::size_t a, std::size_t b) { return std::calloc(a ? a : 1, b ? b : 1); }
void* myrealloc(void* p, std::size_t n) { return std::realloc(p, n ? n : 1); }
int myfree(void* p) { std::free(p); return 1; }
void* myallocList(std::size_t n, long) { return myalloc(n); }
int myfreeList(void* p) { return myfree(p); }
void* myallocIndexer(std::size_t n) { return myalloc(n); }
int myfreeIndexer(void* p) { return myfree(p); }
void* myallocBuffer(std::size_t n, long) { return myalloc(n); }
void* mylockBuffer(void* h) { return h; }
void myunlockBuffer(void*) {}
int myfreeBuffer(void* h) { if (h) myfree(h); return 1; }
void reportPoolStats() {}
long shrinkMemPools() { return 0; }
extern "C" void sHeapCommand(void*, const char*) {}
extern "C" void sHeapReport() {}
extern "C" void sHeapCheck() {}
