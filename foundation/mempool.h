// Memory pools: fixed-size pools of small blocks and one variable pool,
// with the counters the heap reports print.
//
// Up to 20 fixed-size pools, kept sorted by block size (by default 32, 64,
// 128 and 256 bytes), serve small requests: a request of n bytes comes from
// the first pool whose block size is strictly greater than n, so 32 bytes
// come from the 64-byte pool and 256 bytes from the variable pool. Larger
// requests come from the variable pool. A "default" pool outside the table
// serves buffers made before the layer runs.
//
// Every block, of any pool, is 16-byte aligned and may be given to myfree,
// myrealloc and myfreeBuffer. A block freed twice, or a pointer whose header
// shows that no pool handed it out, is refused with a warning ("Smartheap
// returned <code> errorCode in <pool> Pool.") and the answer 0.
//
// The layer starts on the first allocation (a lazy start, not counted) or
// with initMemPools. A releasing quitMemPools that brings the start count to
// 0 gives every pool back to the system only when no block of the fixed and
// variable pools is held any more; otherwise the pools stay (their empty
// pages are given back) so that the holders' blocks remain valid.
//
// Single-threaded, like the rest of the library: no call takes a lock.
#ifndef QEL_MEMPOOL_H
#define QEL_MEMPOOL_H

#include <cstddef>

// 1 once started (or already running), 0 when the layer cannot start.
int initMemPools();
// Adds fixed-size pools for the block sizes of a list separated by blanks,
// tabs, line ends or commas, and makes the variable pool. 1 when at least one
// fixed-size pool and the variable pool exist; 0 when the layer is not running.
int configureMemPools(const char* sizeList);
// Ends one start; see above for what a release gives back.
void quitMemPools(void* unused, int release);
// 1 while the layer runs (after a start and until it is released).
int memPoolsRunning();

// Blocks; null when no memory is left. mycalloc also answers null when
// a * b does not fit in a size_t.
void* myalloc(std::size_t n);
void* mycalloc(std::size_t a, std::size_t b);
// A null p allocates; otherwise the block is grown or shrunk, moving to
// another pool when it no longer fits its own, with the contents up to the
// smaller size kept. Null on failure, and p is then left as it was.
void* myrealloc(void* p, std::size_t n);
// 1 when the block was freed (a null p is ignored and answers 1), 0 when p
// is not a live block of the pools.
int myfree(void* p);
void* myallocList(std::size_t n, long unused);
int myfreeList(void* p);
void* myallocIndexer(std::size_t n);
int myfreeIndexer(void* p);

// Buffer handles: the handle is the block's address. Without a running layer
// the block comes from the default pool and no start is made; otherwise the
// live buffer count of the report goes up by one.
void* myallocBuffer(std::size_t n, long unused);
void* mylockBuffer(void* h);
void myunlockBuffer(void* h);
int myfreeBuffer(void* h);

// The statistics report, one info report per line; nothing when the layer
// is not running.
void reportPoolStats();
// Gives the unused pages of every pool back to the system; the bytes given.
long shrinkMemPools();

// The C functions of this part are declared by the C interface.
#include "qel25m.h"

#endif
