// VekUrlCache: the process's memory of downloaded HTTP resources, so that
// opening the same URL again within an hour takes the stored copy.
//
// Invariant: an entry holds one reference on its document and every open
// file that got the document from the cache holds another, so replacing
// or reusing an entry never frees bytes a file still reads. The holders
// count of an entry only steers which entries may be reused.
#ifndef QEL_FOUNDATION_FILES_REMOTE_URLCACHE_H
#define QEL_FOUNDATION_FILES_REMOTE_URLCACHE_H

#include <cstdint>
#include <vector>

#include "foundation/files/remote/remotedocument.h"

class VekUrlCache {
public:
    // Seconds after the last store, hit or release at which an entry is
    // stale.
    static constexpr long kLifetime = 3600;

    explicit VekUrlCache(int32_t capacity);
    ~VekUrlCache();
    VekUrlCache(const VekUrlCache&) = delete;
    VekUrlCache& operator=(const VekUrlCache&) = delete;

    // 1 on a hit: doc is the cached document with a reference added for the
    // caller, who later calls release(doc) and removes that reference.
    // 0 on a miss (a stale entry is released once and skipped from then on).
    int lookup(const VekCacheKey& key, VekRemoteDocument*& doc);
    // 1 when the cache keeps doc (adding its own reference); the caller's
    // reference then counts as the entry's first holder. 0 when not kept.
    int store(const VekCacheKey& key, VekRemoteDocument* doc);
    // The counterpart of a hit or a store, by the document handed out;
    // nothing happens when no entry holds that document any more.
    void release(const VekRemoteDocument* doc);

    int32_t capacity() const { return capacity_; }
    int32_t count() const { return count_; }
    // Inspection: an entry's holders and document (null when empty).
    int32_t holders(int32_t i) const { return entries_[static_cast<std::size_t>(i)].holders; }
    const VekRemoteDocument* document(int32_t i) const {
        return entries_[static_cast<std::size_t>(i)].doc;
    }

    // The clock behind the stamps (calendar seconds); null restores time().
    using Clock = long (*)();
    static void setClock(Clock clock);

    // The process's cache, made by the first call with the capacity read
    // from VEK_URL_CACHE_SIZE (5 when unset); null without memory.
    static VekUrlCache* process();
    // The process's cache when it has been made, else null.
    static VekUrlCache* current();
    // Drops the process's cache (its entries' references); the next
    // process() makes a new one. For tests.
    static void TEST_reset();

private:
    struct Entry {
        VekCacheKey key;
        VekRemoteDocument* doc = nullptr;
        int32_t holders = 0;
        long stamp = 0;
    };
    static long now();
    void replace(Entry& e, const VekCacheKey& key, VekRemoteDocument* doc, long stamp);

    std::vector<Entry> entries_;
    int32_t capacity_;
    int32_t count_ = 0;
};

#endif
