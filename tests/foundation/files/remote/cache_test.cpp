/*
 * Checks two caches of remote documents: one with several entries that age and grow, and one that
 * keeps a single document and accepts a limited number of stores. Each use of a document is
 * counted twice, as a holder in the cache entry and as a reference on the document. A successful
 * store or lookup adds a holder, and the tests pair it with a release on the cache and a
 * removeReference on the document. Entries age by the test environment's clock, which the tests
 * move by hand.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/remote/documentcache.h"
#include "foundation/files/remote/urlcache.h"
#include "support/remote_test_env.h"

namespace {

// A document with text, held once by the test (as an open file holds it).
VekRemoteDocument* held(const std::string& text) {
    // The extra byte copies the terminator, so data() can be compared as a C string, while the
    // size passed on leaves it out.
    char* bytes = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(bytes, text.c_str(), text.size() + 1);
    VekRemoteDocument* doc = VekRemoteDocument::adopt(bytes, text.size());
    doc->addReference();
    return doc;
}

VekCacheKey key(const std::string& url) { return VekCacheKey{url, ""}; }

class UrlCacheTest : public ::testing::Test {
protected:
    RemoteTestEnv env_;
};

TEST_F(UrlCacheTest, SizeZeroGrowsToTenOnTheFirstStore) {
    // Set before process() is called, so that the cache it returns has size 0.
    setenv("VEK_URL_CACHE_SIZE", "0", 1);
    VekUrlCache* cache = VekUrlCache::process();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->capacity(), 0);
    VekRemoteDocument* doc = held("a");
    EXPECT_EQ(cache->store(key("//h/a"), doc), 1);
    EXPECT_EQ(cache->capacity(), 10);
    EXPECT_EQ(cache->document(0), doc);
    // Two separate holds end here: the cache's holder first, then the reference the test took in
    // held().
    cache->release(doc);
    doc->removeReference();
}

TEST_F(UrlCacheTest, EntriesGoStaleAtTheLifetime) {
    VekUrlCache cache(5);
    VekRemoteDocument* doc = held("a");
    ASSERT_EQ(cache.store(key("//h/a"), doc), 1);
    cache.release(doc);
    doc->removeReference();

    VekRemoteDocument* got = nullptr;
    // At an age of 3599 seconds the entry is still good; at 3600, counted from the renewed stamp,
    // it is stale.
    RemoteTestEnv::setNow(RemoteTestEnv::now() + 3599);
    ASSERT_EQ(cache.lookup(key("//h/a"), got), 1);  // the hit renews the stamp
    cache.release(got);
    got->removeReference();
    RemoteTestEnv::setNow(RemoteTestEnv::now() + 3600);
    EXPECT_EQ(cache.lookup(key("//h/a"), got), 0);
    // The hit and its release left 0 holders, and the stale lookup lowers that to -1, which takes
    // the entry out of later lookups.
    EXPECT_EQ(cache.holders(0), -1);
    RemoteTestEnv::setNow(RemoteTestEnv::now() + 1);
    EXPECT_EQ(cache.lookup(key("//h/a"), got), 0);  // skipped from now on
    EXPECT_EQ(cache.lookup(key("//h/A"), got), 0);  // case matters
}

TEST_F(UrlCacheTest, AllEntriesHeldGrowsByTen) {
    VekUrlCache cache(5);
    std::vector<VekRemoteDocument*> docs;
    // Nothing is released inside the loop, so the sixth store finds all 5 entries held. The
    // capacity goes from 5 to 15 and the document lands at index 5.
    for (int i = 0; i < 6; ++i) {
        docs.push_back(held(std::to_string(i)));
        ASSERT_EQ(cache.store(key("//h/" + std::to_string(i)), docs.back()), 1);
    }
    EXPECT_EQ(cache.capacity(), 15);
    EXPECT_EQ(cache.document(5), docs[5]);
    for (VekRemoteDocument* d : docs) {
        cache.release(d);
        d->removeReference();
    }
}

TEST_F(UrlCacheTest, StoringAgainReplacesTheIdleCopyInPlace) {
    VekUrlCache cache(5);
    VekRemoteDocument* first = held("one");
    ASSERT_EQ(cache.store(key("//h/a"), first), 1);
    // With no holder left the entry is idle, so the next store under the same key reuses entry 0
    // and entry 1 stays empty.
    cache.release(first);
    first->removeReference();
    VekRemoteDocument* second = held("two");
    ASSERT_EQ(cache.store(key("//h/a"), second), 1);
    EXPECT_EQ(cache.document(0), second);
    EXPECT_EQ(cache.document(1), nullptr);
    cache.release(second);
    second->removeReference();
}

// An open file's bytes survive every way the cache can drop its entry: a
// stale lookup that lowers the holders, then a store that reuses the entry.
TEST_F(UrlCacheTest, ReplacingAHeldEntryNeverFreesTheOpenFilesBytes) {
    // With a single entry, the second store has to reuse the one whose document is still being
    // read.
    VekUrlCache cache(1);
    VekRemoteDocument* reading = held("still being read");
    ASSERT_EQ(cache.store(key("//h/a"), reading), 1);
    RemoteTestEnv::setNow(RemoteTestEnv::now() + 4000);
    VekRemoteDocument* got = nullptr;
    // The age of 4000 is past the lifetime, so this miss lowers the holders from 1 to 0. The entry
    // then looks idle although the test still reads its document.
    EXPECT_EQ(cache.lookup(key("//h/a"), got), 0);
    VekRemoteDocument* newer = held("newer copy");
    ASSERT_EQ(cache.store(key("//h/a"), newer), 1);
    ASSERT_EQ(cache.document(0), newer);
    // The old document is the file's alone now, and intact.
    EXPECT_EQ(reading->references(), 1u);
    EXPECT_STREQ(reading->data(), "still being read");
    cache.release(reading);  // the file closes: no entry holds it any more
    // The late release names the old document, which no entry holds now, so the newer document's
    // count must stay at 1.
    EXPECT_EQ(cache.holders(0), 1);
    reading->removeReference();
    cache.release(newer);
    newer->removeReference();
}

class DocumentCacheTest : public ::testing::Test {
protected:
    RemoteTestEnv env_;
};

TEST_F(DocumentCacheTest, OpenFilesShareOneBuffer) {
    VekDocumentCache cache(5);
    VekRemoteDocument* doc = held("doc");
    ASSERT_EQ(cache.store(key("//h/d"), doc), 1);
    VekRemoteDocument* second = nullptr;
    ASSERT_EQ(cache.lookup(key("//h/d"), second), 1);
    EXPECT_EQ(second, doc);
    // The store counts as the first holder and the lookup as the second. This cache releases by
    // key, once for each.
    EXPECT_EQ(cache.holders(0), 2);
    cache.release(key("//h/d"));
    cache.release(key("//h/d"));
    EXPECT_EQ(cache.holders(0), 0);
    second->removeReference();
    doc->removeReference();
}

TEST_F(DocumentCacheTest, OnlyTheFirstFiveStoresAreKept) {
    VekDocumentCache cache(5);
    for (int i = 1; i <= 6; ++i) {
        VekRemoteDocument* doc = held("doc" + std::to_string(i));
        // The sixth store returns 0 and takes no hold, so only the test's own reference is dropped
        // for it.
        int stored = cache.store(key("//h/" + std::to_string(i)), doc);
        EXPECT_EQ(stored, i <= 5 ? 1 : 0) << i;
        if (stored) {
            EXPECT_EQ(cache.document(0), doc);  // each replaces the previous one
            cache.release(key("//h/" + std::to_string(i)));
        }
        doc->removeReference();
    }
    VekRemoteDocument* got = nullptr;
    // The refused sixth store left the fifth document in place, and the first is gone because
    // later stores replaced it.
    ASSERT_EQ(cache.lookup(key("//h/5"), got), 1);
    EXPECT_STREQ(got->data(), "doc5");
    cache.release(key("//h/5"));
    got->removeReference();
    EXPECT_EQ(cache.lookup(key("//h/6"), got), 0);
    EXPECT_EQ(cache.lookup(key("//h/1"), got), 0);
}

}  // namespace
