// QelDictionaryStats: the counters of a walk over a dictionary's entries
// (or over the universal and numeric postings lists), filled partly by the
// walk and partly by each entry's postings list (addStatistics of the
// postings leaves). All counters start at zero.
#ifndef QEL_ENGINE_DICTIONARYSTATS_H
#define QEL_ENGINE_DICTIONARYSTATS_H

#include <cstdint>

struct QelDictionaryStats {
    static constexpr int kSizeSlots = 100;

    int32_t entriesByValueSize[256] = {};      // by the entry's postings bytes
    int32_t smallEntriesByValueSize[256] = {}; // the same for inline lists
    int32_t entriesByKeySize[256] = {};
    // Extent lengths met, in three parallel arrays: 0 marks an unused slot;
    // a new length takes the first unused slot, lengths beyond the last
    // slot are not tabled.
    int32_t pageSizes[kSizeSlots] = {};
    int32_t pageCounts[kSizeSlots] = {};
    int32_t pageWaste[kSizeSlots] = {};
    int32_t postingsCountBuckets[100] = {};
    int32_t largesByChildCount[100] = {};  // index 99: 99 or more
    int32_t smalls = 0;          // inline lists
    int32_t mediums = 0;         // block lists
    int32_t larges = 0;          // page lists
    int32_t largeChildren = 0;   // sub-lists of the page lists
    int64_t pageWasteTotal = 0;  // free room of the extents (48-bit sums)
    int64_t pageUsedTotal = 0;
    int64_t pageAllocTotal = 0;
    int32_t postings = 0;        // hits of the lists walked
    int32_t keys = 0;
    int32_t totalValueSize = 0;
    int32_t totalKeySize = 0;
    int32_t currentEntryIsSmall = 0;

    // Counts one extent of that length and free room in the size table.
    void tableExtent(int32_t length, int32_t waste) {
        if (length <= 0) return;  // 0 marks a free slot
        for (int i = 0; i < kSizeSlots; ++i) {
            if (pageSizes[i] == length || pageSizes[i] == 0) {
                pageSizes[i] = length;
                ++pageCounts[i];
                pageWaste[i] += waste;
                return;
            }
        }
    }
    // Free room, used bytes and length of one extent to the sums and the
    // size table.
    void addExtent(int32_t length, int32_t waste) {
        pageWasteTotal += waste;
        pageUsedTotal += length - waste;
        pageAllocTotal += length;
        tableExtent(length, waste);
    }
};

#endif
