// QelPagedArray over both temporary stores: pages in and out, zero-filled
// fresh pages, truncation, the partial sort, the stack, and failing stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "qel/errorhandler.h"
#include "storage/pagedarray.h"
#include "qel/system_strings.h"
#include "storage/tempstore.h"
#include "support/console_capture.h"
#include "support/installation.h"

namespace {

// The page directory's node-block size comes from system string 119, the
// file store's list from 122: the installation's system strings are loaded
// for these tests (the unconfigured case has a test program of its own).
bool settingPositive(long n) {
    // The settings must be loaded before the lookup that follows.
    useInstalledSettings();
    const char* s = vkstring(n);
    // A missing string and text without a leading number both count as not positive, since atol
    // gives 0 for the latter.
    return s && std::atol(s) > 0;
}
// GTEST_SKIP returns from the function it stands in, so this must be used directly in a void
// function such as SetUp, not in a helper that returns a value. Skipping in SetUp keeps the test
// body from running, but TearDown still runs.
#define NEEDS_SETTING(n)                                                                  \
    do {                                                                                  \
        if (!settingPositive(n)) GTEST_SKIP() << "system string " #n " holds no positive number"; \
    } while (0)

// No message counts as code 0, so a missing error fails the comparison instead of dereferencing
// null.
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// Global because the handler's callback takes only the text, with no context to carry a fixture.
// Each test that looks at it clears it first.
std::vector<std::string> gTraces;
void onInternal(char* t) { gTraces.push_back(t); }
bool traced(long n) {
    char tag[16];
    // The number is padded to four digits and must open the trace: traced(1256) looks for "[ERR
    // 1256]" at position 0, so a number mentioned later in a text does not match.
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    for (const std::string& t : gTraces)
        if (t.rfind(tag, 0) == 0) return true;
    return false;
}

int compareInt64(void*, const void* a, const void* b) {
    // Copied out with memcpy, so the elements need no particular alignment. The result comes from
    // comparisons because a difference of two int64_t values could overflow or be cut to the wrong
    // sign in an int.
    int64_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A store that fails, or answers short, on command; counts the calls.
class FlakyStore : public QelTempStore {
public:
    VekMsg* put(const void* data, long length, QelTempHandle* handle) override {
        // Counted before the failure check, so a refused call shows up in the counter too.
        ++puts;
        if (failPut) return VekError(0x40004, nullptr);
        return inner.put(data, length, handle);
    }
    VekMsg* get(QelTempHandle handle, void* buffer, long wanted, long* got) override {
        ++gets;
        if (failGet) return VekError(0x40003, nullptr);
        // Asks the inner store for fewer bytes, so got reports a short answer without any error.
        // With shortBy 80, a request for 800 bytes fetches 720; a request no longer than shortBy
        // passes unchanged.
        return inner.get(handle, buffer, wanted > shortBy ? wanted - shortBy : wanted, got);
    }
    VekMsg* free(QelTempHandle handle) override {
        ++frees;
        return inner.free(handle);
    }
    VekMsg* update(QelTempHandle handle, const void* data, long length) override {
        ++updates;
        if (failUpdate) return VekError(0x40004, nullptr);
        return inner.update(handle, data, length);
    }
    VekMsg* reopen(const VekString&) override { return nullptr; }

    // Holds the real data. A failing call never reaches it, so what was stored earlier is there
    // again once the flag is cleared.
    QelMemTempStore inner;
    bool failPut = false, failGet = false, failUpdate = false;
    long shortBy = 0;
    int puts = 0, gets = 0, frees = 0, updates = 0;
};

class PagedArrayTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        gTraces.clear();
        // Skipping here leaves both array and store null, which TearDown has to cope with.
        NEEDS_SETTING(119);
        if (std::string(GetParam()) == "file") {
            NEEDS_SETTING(122);
            VekMsg* r = nullptr;
            store = QelTempStore::create(r, dir.file("pages.tmp"));
            ASSERT_EQ(r, nullptr);
        } else {
            store = new QelMemTempStore;
        }
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override {
        // The array goes before its store, because its last release frees the stored pages through
        // that store.
        if (array) array->release();
        delete store;
    }
    // Returns an array with one reference, which the caller owns. Tests put it in the member so
    // that TearDown releases it, and must release the previous one before making another.
    QelPagedArray* make(long size, long maximum, long perPage) {
        VekMsg* r = nullptr;
        QelPagedArray* a = new QelPagedArray(size, maximum, perPage, store, r);
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(r, nullptr);
        return a;
    }
    // Stores in ascending order, so pages fill one after another and earlier ones give way to the
    // store. A failed assertion ends only this helper, not the calling test.
    void fill(const std::vector<int64_t>& values) {
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_NE(array->put(&values[i], static_cast<long>(i)), nullptr) << i;
    }
    std::vector<int64_t> contents() {
        std::vector<int64_t> out;
        for (long i = 0; i < array->count(); ++i) {
            int64_t v = -1;
            EXPECT_EQ(array->get(&v, i), 1) << i;
            out.push_back(v);
        }
        return out;
    }
    // A fixed seed gives the same values on each run, so a failure can be repeated.
    static std::vector<int64_t> randomValues(size_t n, unsigned seed) {
        std::mt19937 gen(seed);
        std::uniform_int_distribution<int64_t> dist(-500, 500);  // duplicates on purpose
        std::vector<int64_t> v(n);
        for (auto& x : v) x = dist(gen);
        return v;
    }

    // Sends internal errors to gTraces. As a member it exists before SetUp makes the store and the
    // array.
    QelErrorHandler handler{nullptr, nullptr, onInternal};
    ScratchDir dir;
    QelTempStore* store = nullptr;
    QelPagedArray* array = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Stores, PagedArrayTest, ::testing::Values("mem", "file"));

}  // namespace

// ---- Construction ---------------------------------------------------------------------------

TEST(PagedArrayConstruction, SizesOutsideTheWorkingAreaAreRefused) {
    // The largest element accepted is 256 bytes, so 257 is the first size refused. The last two
    // cases have a good size but no usable page length.
    struct Case {
        long size, perPage;
    } cases[] = {{0, 100}, {-1, 100}, {257, 100}, {100000, 10}, {8, 0}, {8, -3}};
    QelMemTempStore store;
    for (const Case& c : cases) {
        VekMsg* r = nullptr;
        QelPagedArray* a = new QelPagedArray(c.size, 1000, c.perPage, &store, r);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(code(r), kPagedErrSizes) << c.size << " " << c.perPage;
        // A refused array is still an object: it turns puts away and has to be released like any
        // other.
        EXPECT_EQ(a->put("x", 0), nullptr);
        a->release();
    }
    // The two-step form refuses the same sizes at init.
    VekMsg* r = nullptr;
    QelPagedArray* a = new QelPagedArray(10, &store, r);
    EXPECT_EQ(r, nullptr);
    // The two-argument constructor has no page length to check yet, so the refusal comes from
    // init's return value instead of r.
    EXPECT_EQ(code(a->init(257, 100)), kPagedErrSizes);
    a->release();
}

TEST(PagedArrayConstruction, AnErrorAlreadyHeldMakesNothing) {
    QelMemTempStore store;
    // r is read as well as written: an error already in it stops the construction and stays there
    // unchanged.
    VekMsg* r = VekError(0x40004, nullptr);
    QelPagedArray* a = new QelPagedArray(8, 1000, 100, &store, r);
    EXPECT_EQ(code(r), 0x40004);
    EXPECT_EQ(a->count(), 0);
    a->release();
}

// ---- Elements and pages ---------------------------------------------------------------------

TEST_P(PagedArrayTest, ElementsComeBackFromEveryPage) {
    array = make(sizeof(int64_t), 500, 100);
    std::vector<int64_t> v(500);
    // Values differ for each index, so an element from the wrong page or slot cannot pass for the
    // right one.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<int64_t>(i) * 7 - 1000;
    fill(v);
    EXPECT_EQ(array->count(), 500);
    EXPECT_EQ(array->pageCount(), 5);
    EXPECT_EQ(contents(), v);
    // Jumping between pages reads every page back from the store.
    for (long i : {499L, 3L, 250L, 0L, 399L, 101L}) {
        int64_t x = 0;
        ASSERT_EQ(array->get(&x, i), 1);
        EXPECT_EQ(x, v[static_cast<size_t>(i)]);
        // Gives an address instead of a copy, so it is used at once, before the next jump brings
        // in another page.
        auto* p = static_cast<int64_t*>(array->at(i));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(*p, v[static_cast<size_t>(i)]);
    }
    int64_t x;
    // Valid indexes run from 0 to 499; the count itself is already outside for get, though put may
    // go past it.
    EXPECT_EQ(array->get(&x, 500), 0);
    EXPECT_EQ(array->get(&x, -1), 0);
    EXPECT_EQ(array->at(-1), nullptr);
    EXPECT_EQ(array->put(&x, -1), nullptr);
    // Overwriting in place.
    int64_t y = 42;
    ASSERT_NE(array->put(&y, 150), nullptr);
    // Flush also leaves no page resident, so the next get has to take 42 from the store, not from
    // the buffer.
    ASSERT_EQ(array->flush(), 1);
    EXPECT_EQ(array->residentPage(), -1);
    ASSERT_EQ(array->get(&x, 150), 1);
    EXPECT_EQ(x, 42);
}

TEST_P(PagedArrayTest, FreshSlotsAreZero) {
    array = make(sizeof(int64_t), 1000, 100);
    const int64_t ones = -1;  // all bits set
    // Fills the page buffer with set bits, so a fresh page that was not cleared would read as -1.
    for (long i = 0; i < 100; ++i) ASSERT_NE(array->put(&ones, i), nullptr);
    // Page 3 is fresh; its buffer is the one page 0 used.
    const int64_t v = 77;
    // Index 310 is slot 10 of page 3. Pages 1 and 2 are skipped and never written, yet they are
    // below the new count and must read as zero.
    ASSERT_NE(array->put(&v, 310), nullptr);
    EXPECT_EQ(array->count(), 311);
    for (long i = 100; i < 311; ++i) {
        int64_t x = 1;
        ASSERT_EQ(array->get(&x, i), 1) << i;
        EXPECT_EQ(x, i == 310 ? 77 : 0) << i;
    }
    // Past the count by five: the count covers them, the gap reads as zero.
    ASSERT_NE(array->put(&v, array->count() + 5), nullptr);
    // The put went to index 311 + 5 = 316, so the count becomes 317.
    EXPECT_EQ(array->count(), 317);
    int64_t x = 1;
    ASSERT_EQ(array->get(&x, 313), 1);
    EXPECT_EQ(x, 0);
}

TEST_P(PagedArrayTest, ASmallHintGrowsToAFullPage) {
    array = make(sizeof(int64_t), 30, 100);
    for (int64_t i = 0; i < 30; ++i) ASSERT_NE(array->put(&i, static_cast<long>(i)), nullptr);
    int64_t v = 75;
    // Still page 0, but past the 30 elements announced. The page must grow without losing elements
    // 0 to 29, and the gap up to 74 must be zero.
    ASSERT_NE(array->put(&v, 75), nullptr);
    EXPECT_EQ(array->maximum(), 76);
    // Makes the loop below read from the store, which shows that the stored copy covers the grown
    // page.
    ASSERT_EQ(array->flush(), 1);
    for (long i = 0; i < 76; ++i) {
        int64_t x = -1;
        ASSERT_EQ(array->get(&x, i), 1);
        EXPECT_EQ(x, i < 30 ? i : (i == 75 ? 75 : 0)) << i;
    }
}

TEST_P(PagedArrayTest, TruncateFreesThePagesAboveTheCut) {
    array = make(sizeof(int64_t), 500, 100);
    std::vector<int64_t> v = randomValues(500, 1);
    fill(v);
    // The last page is still only in memory after the fill; flushing it gives all five a stored
    // copy to free.
    ASSERT_EQ(array->flush(), 1);
    for (long p = 0; p < 5; ++p) EXPECT_TRUE(array->pageStored(p)) << p;

    EXPECT_EQ(array->truncate(150), 0);
    EXPECT_EQ(array->count(), 150);
    // 150 elements need page 0 and half of page 1, so only pages 2 to 4 go.
    EXPECT_EQ(array->pageCount(), 2);
    for (long p = 2; p < 5; ++p) EXPECT_FALSE(array->pageStored(p)) << p;
    // The test runs on both stores, and each shows its freed space in its own way.
    if (auto* mem = dynamic_cast<QelMemTempStore*>(store)) {
        EXPECT_EQ(mem->blobCount(), 2);
    }
    if (auto* file = dynamic_cast<QelFileTempStore*>(store)) {
        QelFileTempStore::Entry e;
        ASSERT_TRUE(file->entryAt(file->entryCount() - 1, e));
        EXPECT_EQ(e.free, 1);  // pages 2 to 4 became one hole
    }
    EXPECT_EQ(contents(), std::vector<int64_t>(v.begin(), v.begin() + 150));
    int64_t x;
    EXPECT_EQ(array->get(&x, 150), 0);
    // Not shorter: nothing happens.
    EXPECT_EQ(array->truncate(150), 0);
    EXPECT_EQ(array->truncate(9999), 0);
    EXPECT_EQ(array->count(), 150);
    // The array grows again over fresh pages.
    ASSERT_NE(array->put(&x, 420), nullptr);
    EXPECT_EQ(array->count(), 421);
    int64_t y = 1;
    // Index 300 starts page 3, whose old copy was freed by the truncation. Zero shows that the old
    // values do not come back.
    ASSERT_EQ(array->get(&y, 300), 1);
    EXPECT_EQ(y, 0);
}

TEST_P(PagedArrayTest, ReleaseFreesEveryStoredPage) {
    array = make(sizeof(int64_t), 500, 100);
    fill(randomValues(500, 2));
    ASSERT_EQ(array->flush(), 1);
    // Returns the new number of holders. Of the two releases that follow, only the last may free
    // the pages.
    EXPECT_EQ(array->reference(), 2);
    array->release();  // one holder left
    EXPECT_EQ(array->count(), 500);
    array->release();
    // Cleared so that TearDown does not release the array a third time.
    array = nullptr;
    if (auto* mem = dynamic_cast<QelMemTempStore*>(store)) {
        EXPECT_EQ(mem->blobCount(), 0);
    }
    if (auto* file = dynamic_cast<QelFileTempStore*>(store)) {
        QelFileTempStore::Entry e;
        // The freed pages have merged into a single hole.
        ASSERT_EQ(file->entryCount(), 1);
        ASSERT_TRUE(file->entryAt(0, e));
        EXPECT_EQ(e.free, 1);
    }
}

// ---- The partial sort -----------------------------------------------------------------------

TEST_P(PagedArrayTest, SortPrefixOrdersAllOrTheSmallest) {
    const std::vector<int64_t> v = randomValues(250, 3);
    std::vector<int64_t> all = v;
    std::sort(all.begin(), all.end());

    array = make(sizeof(int64_t), 250, 100);
    fill(v);
    // Target goes both ways: 0 asks for everything, and on return it holds how many leading
    // elements are in order.
    long target = 0;
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 0, &target), nullptr);
    EXPECT_EQ(target, 250);
    EXPECT_EQ(contents(), all);
    array->release();

    array = make(sizeof(int64_t), 250, 100);
    fill(v);
    target = 10;
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 0, &target), nullptr);
    EXPECT_EQ(target, 10);
    // Only the first 10 are promised to be in order. The rest may be moved about, so they are
    // compared as a set by sorting the copy.
    std::vector<int64_t> got = contents();
    EXPECT_EQ(std::vector<int64_t>(got.begin(), got.begin() + 10),
              std::vector<int64_t>(all.begin(), all.begin() + 10));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, all);  // nothing lost or doubled

    // Going on from 10 to 160 crosses into the second page.
    target = 160;
    // The 10 says that the first ten elements are already in their final places, so sorting
    // resumes after them.
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 10, &target), nullptr);
    EXPECT_EQ(target, 160);
    got = contents();
    EXPECT_EQ(std::vector<int64_t>(got.begin(), got.begin() + 160),
              std::vector<int64_t>(all.begin(), all.begin() + 160));
}

TEST_P(PagedArrayTest, SortPrefixEdges) {
    // A count that is a whole number of pages sorts its last page fully.
    std::vector<int64_t> v = randomValues(300, 4);
    array = make(sizeof(int64_t), 300, 100);
    fill(v);
    // 300 is exactly three pages, and 300 % 100 = 0 must not be taken for an empty last page.
    long target = 0;
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 0, &target), nullptr);
    std::sort(v.begin(), v.end());
    EXPECT_EQ(contents(), v);

    // Already sorted further than asked: untouched, and told how far.
    std::vector<int64_t> w = randomValues(300, 5);
    array->release();
    array = make(sizeof(int64_t), 300, 100);
    fill(w);
    // The values are in fact unsorted, while the call claims that 300 are done and asks for 100.
    // Unchanged contents therefore prove that nothing was sorted.
    target = 100;
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 300, &target), nullptr);
    EXPECT_EQ(target, 300);
    EXPECT_EQ(contents(), w);

    // More than the count: all of them.
    target = 1000;
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 0, &target), nullptr);
    EXPECT_EQ(target, 300);
    std::sort(w.begin(), w.end());
    EXPECT_EQ(contents(), w);

    // Fewer than two elements.
    array->release();
    array = make(sizeof(int64_t), 10, 100);
    // A target above the count comes back as the count, here 0 for the empty array and 1 after one
    // put.
    target = 5;
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 0, &target), nullptr);
    EXPECT_EQ(target, 0);
    int64_t one = 9;
    ASSERT_NE(array->put(&one, 0), nullptr);
    ASSERT_EQ(array->sortPrefix(compareInt64, nullptr, 0, &target), nullptr);
    EXPECT_EQ(target, 1);
}

namespace {
// 256-byte records ordered by their first four bytes.
struct Wide {
    int32_t key;
    // Brings the record to 4 + 252 = 256 bytes, the largest element an array accepts.
    unsigned char fill[252];
};
int compareWide(void*, const void* a, const void* b) {
    int32_t x = static_cast<const Wide*>(a)->key;
    int32_t y = static_cast<const Wide*>(b)->key;
    return x < y ? -1 : (x > y ? 1 : 0);
}
}  // namespace

TEST_P(PagedArrayTest, TheLargestElementsSortWhole) {
    static_assert(sizeof(Wide) == 256);
    // Seven records to a page spread the 60 over nine pages, the last holding four.
    array = make(sizeof(Wide), 60, 7);
    std::vector<int32_t> keys;
    for (int i = 0; i < 60; ++i) {
        Wide w;
        // 61 is prime, so the keys are distinct and come out of order: 0, 37, 13, 50 and so on up
        // to i = 59.
        w.key = (i * 37) % 61;
        // The filler repeats the key, so a record moved only in part would show bytes of another
        // one.
        std::memset(w.fill, static_cast<unsigned char>(w.key), sizeof w.fill);
        keys.push_back(w.key);
        ASSERT_NE(array->put(&w, i), nullptr);
    }
    long target = 20;
    ASSERT_EQ(array->sortPrefix(compareWide, nullptr, 0, &target), nullptr);
    std::sort(keys.begin(), keys.end());
    for (long i = 0; i < 20; ++i) {
        Wide w;
        ASSERT_EQ(array->get(&w, i), 1);
        EXPECT_EQ(w.key, keys[static_cast<size_t>(i)]);
        // Each record travelled whole.
        EXPECT_EQ(w.fill[0], static_cast<unsigned char>(w.key));
        EXPECT_EQ(w.fill[251], static_cast<unsigned char>(w.key));
    }
}

// ---- The stack ------------------------------------------------------------------------------

TEST_P(PagedArrayTest, StackPushesAndPopsAcrossPages) {
    QelPagedStack* s = pagedStackCreate(sizeof(int64_t), 100, 16, store);
    ASSERT_NE(s, nullptr);
    int64_t x = 0;
    EXPECT_EQ(pagedStackPop(s, &x), 0);
    // 250 pushes go well past both numbers given at creation, so the stack has to grow and change
    // pages.
    for (int64_t i = 1; i <= 250; ++i) ASSERT_EQ(pagedStackPush(s, &i), 1);
    EXPECT_EQ(s->depth, 250);
    for (int64_t i = 250; i >= 1; --i) {
        ASSERT_EQ(pagedStackPop(s, &x), 1);
        EXPECT_EQ(x, i);
    }
    EXPECT_EQ(pagedStackPop(s, &x), 0);
    // Pushing again overwrites.
    int64_t y = 5;
    // The stack has been emptied, so this push takes the bottom slot, where an old value still
    // lay.
    ASSERT_EQ(pagedStackPush(s, &y), 1);
    ASSERT_EQ(pagedStackPop(s, &x), 1);
    EXPECT_EQ(x, 5);
    // Must come before TearDown deletes the store; the stack is not held in the array member, so
    // nothing else would destroy it.
    EXPECT_EQ(pagedStackDestroy(s), 1);
}

TEST(PagedStack, AnArrayThatCannotBeMadeGivesNoStack) {
    gTraces.clear();
    QelErrorHandler handler(nullptr, nullptr, onInternal);
    QelMemTempStore store;
    ConsoleCapture quiet;
    // 300 bytes is over the 256-byte element limit, so the array is refused and the caller gets
    // null, with the reason left in the trace.
    EXPECT_EQ(pagedStackCreate(300, 100, 16, &store), nullptr);
    EXPECT_TRUE(traced(1288));
}

// ---- Failing stores -------------------------------------------------------------------------

class PagedArrayFlakyStore : public ::testing::Test {
protected:
    void SetUp() override {
        gTraces.clear();
        NEEDS_SETTING(119);
        VekMsg* r = nullptr;
        array = new QelPagedArray(sizeof(int64_t), 300, 100, &store, r);
        ASSERT_EQ(r, nullptr);
    }
    void TearDown() override {
        // Array is null if SetUp skipped. The store is a member and outlives this release, which
        // still needs it.
        if (array) array->release();
    }
    QelErrorHandler handler{nullptr, nullptr, onInternal};
    ConsoleCapture quiet;  // the store's troubles are reported on the console
    FlakyStore store;
    QelPagedArray* array = nullptr;
};

TEST_F(PagedArrayFlakyStore, AFailedWriteBackKeepsThePage) {
    // Fills page 0 exactly. It has never been stored, so its first write-back goes through put.
    for (int64_t i = 0; i < 100; ++i) ASSERT_NE(array->put(&i, static_cast<long>(i)), nullptr);
    store.failPut = true;
    int64_t v = 1000;
    // Index 150 needs page 1, and page 0 must be written out to make room. That fails, so the put
    // is refused and the count stays 100 instead of becoming 151.
    EXPECT_EQ(array->put(&v, 150), nullptr);
    EXPECT_TRUE(traced(1256));
    EXPECT_TRUE(traced(1244));
    EXPECT_EQ(array->count(), 100);
    EXPECT_EQ(array->flush(), 0);
    EXPECT_TRUE(traced(1253));
    // Page 0 is still resident and intact.
    EXPECT_EQ(array->residentPage(), 0);
    int64_t x = -1;
    ASSERT_EQ(array->get(&x, 99), 1);
    EXPECT_EQ(x, 99);
    store.failPut = false;
    // The same put now succeeds. Page 0 has been written out, so the get of 42 reads it back from
    // the store.
    ASSERT_NE(array->put(&v, 150), nullptr);
    ASSERT_EQ(array->get(&x, 42), 1);
    EXPECT_EQ(x, 42);
}

TEST_F(PagedArrayFlakyStore, AShortStoredCopyLosesOnlyItsTail) {
    for (int64_t i = 0; i < 200; ++i) ASSERT_NE(array->put(&i, static_cast<long>(i)), nullptr);
    ASSERT_EQ(array->flush(), 1);
    // Ten elements short: 800 - 80 = 720 bytes, so a page comes back with elements 0 to 89 only.
    store.shortBy = 10 * static_cast<long>(sizeof(int64_t));
    int64_t x = -1;
    // A short page is traced but still loaded, so element 5 can be used while 95 is refused.
    ASSERT_EQ(array->get(&x, 5), 1);
    EXPECT_TRUE(traced(1258));
    EXPECT_EQ(x, 5);
    EXPECT_EQ(array->get(&x, 95), 0);  // beyond what came back: refused, not read
    EXPECT_EQ(array->at(95), nullptr);
}

TEST_F(PagedArrayFlakyStore, AFailedReadLoadsNothing) {
    for (int64_t i = 0; i < 200; ++i) ASSERT_NE(array->put(&i, static_cast<long>(i)), nullptr);
    // Leaves no page resident, so the get below cannot be answered from memory.
    ASSERT_EQ(array->flush(), 1);
    store.failGet = true;
    int64_t x = -1;
    EXPECT_EQ(array->get(&x, 5), 0);
    EXPECT_TRUE(traced(1242));
    long target = 0;
    // The sort hands its failure back as a message, where get only returns 0 and leaves a trace.
    EXPECT_EQ(code(array->sortPrefix(compareInt64, nullptr, 0, &target)), kPagedErrSortPage);
    store.failGet = false;
    // The failed load left nothing behind: once the store answers, the same element reads
    // normally.
    ASSERT_EQ(array->get(&x, 5), 1);
    EXPECT_EQ(x, 5);
}

TEST_F(PagedArrayFlakyStore, TruncateDropsAChangedPageAboveTheCutUnwritten) {
    for (int64_t i = 0; i < 300; ++i) ASSERT_NE(array->put(&i, static_cast<long>(i)), nullptr);
    // Gives all three pages a stored copy, so a later write of page 2 would go through update, the
    // call made to fail below.
    ASSERT_EQ(array->flush(), 1);
    int64_t v = -5;
    ASSERT_NE(array->put(&v, 250), nullptr);  // page 2 resident and changed
    store.failUpdate = true;
    const int updates = store.updates;
    EXPECT_EQ(array->truncate(150), 0);
    // The store counts refused calls as well, so an equal count means that no write was even
    // tried.
    EXPECT_EQ(store.updates, updates);  // nothing written for a page that goes
    EXPECT_EQ(array->count(), 150);
    EXPECT_EQ(array->residentPage(), -1);
    // The array goes on working: page 1 loads, page 2 starts afresh.
    store.failUpdate = false;
    int64_t x = -1;
    ASSERT_EQ(array->get(&x, 120), 1);
    EXPECT_EQ(x, 120);
    ASSERT_NE(array->put(&v, 260), nullptr);
    ASSERT_EQ(array->get(&x, 255), 1);
    // The page held 255 in this slot before the cut; zero shows that neither the buffer nor the
    // old stored copy was reused.
    EXPECT_EQ(x, 0);
}
