// The FTP and gopher document caches.
#include "foundation/files/remote/documentcache.h"

#include <new>

namespace {
// Shares downloaded documents between files through two process-wide caches, each made on first
// use. A file looks its key up first and stores its download after a miss; either way it becomes a
// holder and calls release() when it closes. Holders decide which entries may be replaced, while
// document references keep the bytes alive.
VekDocumentCache* gFtpCache = nullptr;
VekDocumentCache* gGopherCache = nullptr;
}  // namespace

VekDocumentCache* VekDocumentCache::ftp(bool make) {
    if (!gFtpCache && make) gFtpCache = new (std::nothrow) VekDocumentCache(5);
    return gFtpCache;
}

VekDocumentCache* VekDocumentCache::gopher(bool make) {
    if (!gGopherCache && make) gGopherCache = new (std::nothrow) VekDocumentCache(5);
    return gGopherCache;
}

void VekDocumentCache::TEST_reset() {
    delete gFtpCache;
    delete gGopherCache;
    gFtpCache = gGopherCache = nullptr;
}

VekDocumentCache::VekDocumentCache(int32_t capacity)
    : entries_(static_cast<std::size_t>(capacity > 0 ? capacity : 0)), capacity_(capacity) {}

VekDocumentCache::~VekDocumentCache() {
    for (Entry& e : entries_) {
        if (e.doc) e.doc->removeReference();
    }
}

int VekDocumentCache::lookup(const VekCacheKey& key, VekRemoteDocument*& doc) {
    VekRemoteDocument* found = nullptr;
    for (Entry& e : entries_) {
        if (e.doc && e.key == key) {
            // Every match gains a holder because release() takes one from every match.
            ++e.holders;
            found = e.doc;
        }
    }
    if (!found) return 0;
    found->addReference();
    doc = found;
    return 1;
}

int VekDocumentCache::store(const VekCacheKey& key, VekRemoteDocument* doc) {
    if (!doc || count_ >= capacity_) return 0;
    for (Entry& e : entries_) {
        if (e.holders != 0) continue;
        // Added before the old reference goes, so storing the document an entry already has cannot
        // free it.
        doc->addReference();
        if (e.doc) e.doc->removeReference();
        e.key = key;
        e.doc = doc;
        e.holders = 1;
        ++count_;
        return 1;
    }
    return 0;
}

void VekDocumentCache::release(const VekCacheKey& key) {
    for (Entry& e : entries_) {
        if (e.doc && e.key == key && e.holders > 0) --e.holders;
    }
}
