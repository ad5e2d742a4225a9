// The HTTP URL cache: linear scans over a small table of entries.
#include "foundation/files/remote/urlcache.h"

#include <cstdlib>
#include <ctime>
#include <new>

namespace {
VekUrlCache::Clock gClock = nullptr;
VekUrlCache* gProcessCache = nullptr;
}  // namespace

long VekUrlCache::now() { return gClock ? gClock() : static_cast<long>(std::time(nullptr)); }

void VekUrlCache::setClock(Clock clock) { gClock = clock; }

VekUrlCache* VekUrlCache::process() {
    // The variable is read when the cache is made, so a later change has no effect until
    // TEST_reset() has dropped the cache. Text without a number counts as 0, and the value is
    // brought into range: -5 gives 0 and 250000 gives 100000.
    if (!gProcessCache) {
        int32_t capacity = 5;
        if (const char* text = std::getenv("VEK_URL_CACHE_SIZE")) {
            long v = std::atol(text);
            capacity = v < 0 ? 0 : (v > 100000 ? 100000 : static_cast<int32_t>(v));
        }
        gProcessCache = new (std::nothrow) VekUrlCache(capacity);
    }
    return gProcessCache;
}

VekUrlCache* VekUrlCache::current() { return gProcessCache; }

void VekUrlCache::TEST_reset() {
    delete gProcessCache;
    gProcessCache = nullptr;
}

VekUrlCache::VekUrlCache(int32_t capacity) : entries_(static_cast<std::size_t>(capacity)), capacity_(capacity) {}

VekUrlCache::~VekUrlCache() {
    for (Entry& e : entries_) {
        if (e.doc) e.doc->removeReference();
    }
}

void VekUrlCache::replace(Entry& e, const VekCacheKey& key, VekRemoteDocument* doc, long stamp) {
    // The new reference is taken first: if doc is already this entry's document, dropping the old
    // reference first could free it.
    doc->addReference();
    if (e.doc) e.doc->removeReference();  // a file still reading it keeps its own
    e.key = key;
    e.doc = doc;
    e.holders = 1;
    e.stamp = stamp;
}

int VekUrlCache::lookup(const VekCacheKey& key, VekRemoteDocument*& doc) {
    long t = now();
    for (Entry& e : entries_) {
        if (!e.doc || e.holders < 0 || !(e.key == key)) continue;
        if (t - e.stamp < kLifetime) {
            // A hit renews the stamp, so the hour runs from the last use and not from the
            // download.
            e.stamp = t;
            ++e.holders;
            doc = e.doc;
            doc->addReference();
            return 1;
        }
        // Stale: released once, and skipped by later lookups once its
        // holders fall below 0.
        e.stamp = t;
        --e.holders;
        return 0;
    }
    return 0;
}

int VekUrlCache::store(const VekCacheKey& key, VekRemoteDocument* doc) {
    if (!doc) return 0;
    long t = now();
    if (capacity_ <= count_) {
        bool freed = false;
        for (Entry& e : entries_) {
            // These passes only lower count_; the old documents stay in place until the scan
            // further down picks an entry to overwrite. Expired entries are counted out first,
            // fresh unheld ones just when none has expired.
            if (e.holders <= 0 && t - e.stamp >= kLifetime) {
                --count_;
                freed = true;
            }
        }
        if (!freed) {
            for (Entry& e : entries_) {
                if (e.holders <= 0) {
                    --count_;
                    freed = true;
                }
            }
        }
        if (!freed) {
            // Every entry is held: ten more entries behind the old ones.
            entries_.resize(entries_.size() + 10);
            // Must grow in step with entries_. With a capacity of 0 the first store comes through
            // here and makes ten entries.
            capacity_ += 10;
        }
        if (count_ < 0) count_ = 0;
    }
    for (Entry& e : entries_) {
        if (e.holders <= 0 || (e.doc && e.key == key)) {
            replace(e, key, doc, t);
            ++count_;
            return 1;
        }
    }
    // Reached when hits have taken up entries that were already counted out. With capacity 2, A
    // and B unheld, storing C lowers count_ to 0 and then raises it to 1; a hit on B then leaves
    // both entries held, and storing D finds no place.
    return 0;
}

void VekUrlCache::release(const VekRemoteDocument* doc) {
    if (!doc) return;
    for (Entry& e : entries_) {
        if (e.doc == doc) {
            e.stamp = now();
            --e.holders;
            return;
        }
    }
}
