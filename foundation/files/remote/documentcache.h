// VekDocumentCache: the process's memory of downloaded FTP or gopher
// documents (one cache per kind), without expiry.
//
// The cache takes at most as many stores as its capacity over the life of
// the process; each goes to the first entry no open file holds, and what
// it holds after the last of them stays for good.
//
// Invariant: as in the URL cache, an entry and each file that got its
// document hold their own references, so a replaced entry never frees
// bytes a file still reads.
#ifndef QEL_FOUNDATION_FILES_REMOTE_DOCUMENTCACHE_H
#define QEL_FOUNDATION_FILES_REMOTE_DOCUMENTCACHE_H

#include <cstdint>
#include <vector>

#include "foundation/files/remote/remotedocument.h"

class VekDocumentCache {
public:
    explicit VekDocumentCache(int32_t capacity);
    ~VekDocumentCache();
    VekDocumentCache(const VekDocumentCache&) = delete;
    VekDocumentCache& operator=(const VekDocumentCache&) = delete;

    // 1 when an entry has this key: every such entry gains a holder and doc
    // is the last one's document, with a reference added for the caller.
    int lookup(const VekCacheKey& key, VekRemoteDocument*& doc);
    // 1 when the cache keeps doc (adding its own reference; the caller
    // counts as the first holder), 0 once the stores are used up or every
    // entry is held.
    int store(const VekCacheKey& key, VekRemoteDocument* doc);
    // A holder of the entries with this key is gone.
    void release(const VekCacheKey& key);

    int32_t count() const { return count_; }
    int32_t capacity() const { return capacity_; }
    int32_t holders(int32_t i) const { return entries_[static_cast<std::size_t>(i)].holders; }
    const VekRemoteDocument* document(int32_t i) const {
        return entries_[static_cast<std::size_t>(i)].doc;
    }

    // The caches of the FTP and the gopher files, made (capacity 5) by
    // their first use (make = false: null when not made yet); null without
    // memory.
    static VekDocumentCache* ftp(bool make = true);
    static VekDocumentCache* gopher(bool make = true);
    // Drops both; for tests.
    static void TEST_reset();

private:
    struct Entry {
        VekCacheKey key;
        VekRemoteDocument* doc = nullptr;
        int32_t holders = 0;
    };
    std::vector<Entry> entries_;
    int32_t count_ = 0;
    int32_t capacity_;
};

#endif
