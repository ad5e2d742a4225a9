// What the pool layer tells the heap report, and the variable pool's limit.
#ifndef QEL_FOUNDATION_MEMPOOL_STATS_H
#define QEL_FOUNDATION_MEMPOOL_STATS_H

#include <cstddef>

// One line of the statistics report.
struct MemPoolLine {
    long size = 0;      // block size (fixed-size pools only)
    long count = 0;     // blocks in use
    long inUse = 0;     // bytes in use: block size x count, or the bytes asked for
    long poolSize = 0;  // bytes the pool holds from the system
};

struct MemPoolSnapshot {
    int fixedCount = 0;
    MemPoolLine fixed[20];  // ascending block sizes
    MemPoolLine variable;
    MemPoolLine defaultPool;
    long liveBuffers = 0;   // buffers from myallocBuffer not yet freed
};

// Fills *out; 0 (and nothing filled) when the layer is not running.
int memPoolSnapshot(MemPoolSnapshot* out);

// Caps the bytes the variable pool may hold (0: no cap); a request that
// would pass the cap fails. Configuration sets it from the "default" item
// of system string 7, in KB. 0 when the layer is not running.
int memPoolSetVariableLimit(std::size_t bytes);

#endif
