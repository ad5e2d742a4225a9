// Memory pools: which pool a request lands in (as the heap report shows it),
// configuration, blocks per page, zero-filled and resized blocks, buffers,
// shrinking, the heap commands and stopping while blocks are held.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/mempool_stats.h"
#include "foundation/mempool.h"
#include "qel/vekerror.h"
#include "support/console_capture.h"

namespace {

// The -1 defaults tell a missing row from a row of zeros: looking up an absent name in the map
// creates a Row with count -1, which fails a comparison with 0.
struct Row {
    long count = -1, inUse = -1, poolSize = -1;
};

// The heap report as the console shows it: rows by their first column
// ("32", "variable", "Total", ...), in order, and the buffer count.
struct Report {
    std::vector<std::string> order;
    std::map<std::string, Row> rows;
    long buffers = -1;
    std::string text;
};

// Runs the report command under a console capture and parses its text line by line. A row that
// starts "% 32 2 64" gives the name 32, count 2 and 64 bytes in use. The layer must be running,
// since a report before that prints nothing and leaves the result empty with buffers at -1.
Report takeReport() {
    Report r;
    ConsoleCapture console;
    sHeapCommand(nullptr, "report");
    r.text = console.err();
    std::istringstream in(r.text);
    std::string line;
    const std::string bufferLine = "% myallocBuffer's current number of allocations are: ";
    while (std::getline(in, line)) {
        if (line.rfind(bufferLine, 0) == 0) {
            r.buffers = std::stol(line.substr(bufferLine.size()));
            continue;
        }
        char name[64];
        Row row;
        // All four conversions must succeed: in the heading line alloc_count is no number, so that
        // line drops out without a special case. %63s leaves room for the terminator in name.
        if (std::sscanf(line.c_str(), "%% %63s %ld %ld %ld", name, &row.count, &row.inUse,
                        &row.poolSize) == 4) {
            r.order.push_back(name);
            r.rows[name] = row;
        }
    }
    return r;
}

// Blocks still held by earlier tests of this process would keep the layer
// running; every test frees what it takes.
void stopLayer() {
    // One call undoes one counted start, so several may be needed. The limit of 100 ends the loop
    // when held blocks keep the layer alive; SetUp then reports it.
    for (int i = 0; i < 100 && memPoolsRunning(); ++i) quitMemPools(nullptr, 1);
}

class MemPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        stopLayer();
        ASSERT_FALSE(memPoolsRunning()) << "blocks of an earlier test are still held";
    }
    void TearDown() override { stopLayer(); }
};

// Reads the process's stderr, where the "gc" command writes its byte count. As fn is a plain
// function pointer, a lambda passed here cannot capture anything.
std::string captureStderr(void (*fn)()) {
    ::testing::internal::CaptureStderr();
    fn();
    return ::testing::internal::GetCapturedStderr();
}

// A fixed pool serves requests strictly smaller than its block size: 31 goes to the 32-byte pool,
// 32 to the 64-byte one, and 256 is past the last fixed pool and goes to the variable one. The
// first allocation starts the layer by itself, as SetUp left it stopped.
TEST_F(MemPoolTest, ARequestComesFromTheFirstPoolLargerThanIt) {
    struct Case {
        std::size_t n;
        const char* pool;
    } cases[] = {{0, "32"},   {1, "32"},    {31, "32"},  {32, "64"},       {63, "64"},
                 {64, "128"}, {255, "256"}, {127, "128"}, {256, "variable"}, {5000, "variable"}};
    for (const Case& c : cases) {
        SCOPED_TRACE("request of " + std::to_string(c.n));
        unsigned char* p = static_cast<unsigned char*>(myalloc(c.n));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        std::memset(p, 0x5A, c.n);
        Report r = takeReport();
        for (const char* name : {"32", "64", "128", "256", "variable", "default"})
            EXPECT_EQ(r.rows[name].count, std::strcmp(name, c.pool) == 0 ? 1 : 0) << name;
        EXPECT_EQ(r.rows["Total"].count, 1);
        // The variable pool counts the bytes requested, a fixed pool its whole block: a request of
        // 1 shows 32 in use. The name of a fixed pool doubles as that number.
        if (std::strcmp(c.pool, "variable") == 0) {
            EXPECT_EQ(r.rows["variable"].inUse, static_cast<long>(c.n));
        } else {
            EXPECT_EQ(r.rows[c.pool].inUse, std::stol(c.pool));
        }
        EXPECT_EQ(myfree(p), 1);
        EXPECT_EQ(takeReport().rows["Total"].count, 0);
    }
}

TEST_F(MemPoolTest, TheReportHasItsFixedLayout) {
    ASSERT_EQ(initMemPools(), 1);
    void* a = myalloc(10);
    void* b = myalloc(10);
    void* v = myalloc(300);
    Report r = takeReport();
    char header[128];
    std::snprintf(header, sizeof header, "%% %-20s %-20s %-20s %-20s\n\n", "size", "alloc_count",
                  "inUse", "poolSize");
    EXPECT_EQ(r.text.substr(0, std::strlen(header)), header);
    EXPECT_EQ(r.order, (std::vector<std::string>{"32", "64", "128", "256", "variable", "default",
                                                 "Total"}));
    char line[128];
    // Two requests of 10 bytes occupy two 32-byte blocks, hence 64 in use. poolSize is taken from
    // the report itself, since the test knows just a lower bound for it.
    std::snprintf(line, sizeof line, "%% %-20ld %-20ld %-20ld %-20ld\n", 32L, 2L, 64L,
                  r.rows["32"].poolSize);
    EXPECT_NE(r.text.find(line), std::string::npos) << r.text;
    std::snprintf(line, sizeof line, "%% %-20s %-20ld %-20ld %-20ld\n", "variable", 1L, 300L,
                  r.rows["variable"].poolSize);
    EXPECT_NE(r.text.find(line), std::string::npos) << r.text;
    EXPECT_GE(r.rows["variable"].poolSize, 300);
    EXPECT_GE(r.rows["32"].poolSize, 400 * 32);

    long count = 0, inUse = 0, size = 0;
    for (const auto& name : r.order) {
        if (name == "Total") continue;
        count += r.rows[name].count;
        inUse += r.rows[name].inUse;
        size += r.rows[name].poolSize;
    }
    EXPECT_EQ(r.rows["Total"].count, count);
    EXPECT_EQ(r.rows["Total"].inUse, inUse);
    EXPECT_EQ(r.rows["Total"].poolSize, size);
    EXPECT_EQ(r.buffers, 0);
    EXPECT_NE(r.text.find("% myallocBuffer's current number of allocations are: 0\n"),
              std::string::npos);
    myfree(a);
    myfree(b);
    myfree(v);
    quitMemPools(nullptr, 1);
}

TEST_F(MemPoolTest, ConfiguringAddsNewSizesInOrder) {
    EXPECT_EQ(configureMemPools("48"), 0) << "no table before the layer runs";
    ASSERT_EQ(initMemPools(), 1);
    // Commas, blanks and tabs separate the sizes. Sizes already present are not added again, and
    // 48 and 1000 go to their numeric places, so that a request still meets the smallest fitting
    // pool first.
    EXPECT_EQ(configureMemPools("64, 48\t64 1000"), 1);
    EXPECT_EQ(takeReport().order, (std::vector<std::string>{"32", "48", "64", "128", "256",
                                                            "1000", "variable", "default",
                                                            "Total"}));
    // Words that are no block size are passed over; the others still count.
    EXPECT_EQ(configureMemPools("0,abc,-5,70000,,\r\n 40"), 1);
    EXPECT_EQ(takeReport().order, (std::vector<std::string>{"32", "40", "48", "64", "128", "256",
                                                            "1000", "variable", "default",
                                                            "Total"}));
    EXPECT_EQ(configureMemPools(nullptr), 1);

    void* p = myalloc(40);  // 40 is not below 40: the 48-byte pool
    EXPECT_EQ(takeReport().rows["48"].count, 1);
    myfree(p);
    quitMemPools(nullptr, 1);
}

TEST_F(MemPoolTest, ATwentyFirstSizeIsIgnored) {
    ASSERT_EQ(initMemPools(), 1);
    // 16 sizes beyond the four defaults, then one more.
    std::string list;
    // Adds 1001 to 1017 to the four defaults. The table holds 20 sizes, so 1016 takes the last
    // place and 1017 is dropped, though the call still returns 1.
    for (int i = 1; i <= 17; ++i) list += std::to_string(1000 + i) + " ";
    EXPECT_EQ(configureMemPools(list.c_str()), 1);
    Report r = takeReport();
    EXPECT_EQ(r.order.size(), 20u + 3u);
    EXPECT_EQ(r.rows.count("1016"), 1u);
    EXPECT_EQ(r.rows.count("1017"), 0u);
    // A smaller size does not squeeze in either once 20 exist.
    EXPECT_EQ(configureMemPools("16"), 1);
    EXPECT_EQ(takeReport().rows.count("16"), 0u);
    quitMemPools(nullptr, 1);
}

// A pool's size grows by one page when the blocks of the first are used up.
TEST_F(MemPoolTest, BlocksPerPageFollowTheBlockSize) {
    ASSERT_EQ(initMemPools(), 1);
    ASSERT_EQ(configureMemPools("48 65 257 1000 1024 1025 2000"), 1);
    // Neighbouring sizes mark the steps: 400 blocks a page up to 64, 200 up to 256, 20 up to 1024
    // and 10 beyond that.
    struct Case {
        long size;
        int perPage;
    } cases[] = {{32, 400},  {48, 400},  {64, 400},  {65, 200},   {128, 200}, {256, 200},
                 {257, 20},  {1000, 20}, {1024, 20}, {1025, 10}, {2000, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("pool of " + std::to_string(c.size));
        std::string name = std::to_string(c.size);
        std::vector<void*> blocks;
        for (int i = 0; i < c.perPage; ++i) {
            // One less than the block size is the largest request this pool takes, and it is never
            // below the size of the next smaller pool, so it cannot land there: 64 bytes go to the
            // 65-byte pool, not to the 64-byte one.
            blocks.push_back(myalloc(static_cast<std::size_t>(c.size - 1)));
            ASSERT_NE(blocks.back(), nullptr);
        }
        Report full = takeReport();
        EXPECT_EQ(full.rows[name].count, c.perPage);
        long onePage = full.rows[name].poolSize;
        EXPECT_GE(onePage, c.perPage * c.size);
        blocks.push_back(myalloc(static_cast<std::size_t>(c.size - 1)));
        EXPECT_EQ(takeReport().rows[name].poolSize, 2 * onePage);
        for (void* b : blocks) EXPECT_EQ(myfree(b), 1);
    }
    quitMemPools(nullptr, 1);
}

TEST_F(MemPoolTest, CallocZeroesTheRequestAndRefusesAnOverflowingProduct) {
    // Dirty a 32-byte block so that a reused one would show old bytes.
    void* dirty = myalloc(31);
    std::memset(dirty, 0xAB, 31);
    myfree(dirty);
    // Both argument orders give 30 bytes, which fit a 32-byte block. The memset at the end of the
    // first round leaves 0xAB behind, so a reused block would again show old bytes if it were not
    // zeroed.
    for (auto [a, b] : {std::pair<std::size_t, std::size_t>{10, 3}, {3, 10}}) {
        unsigned char* p = static_cast<unsigned char*>(mycalloc(a, b));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 30; ++i) EXPECT_EQ(p[i], 0) << i;
        EXPECT_EQ(takeReport().rows["32"].count, 1);
        std::memset(p, 0xAB, 30);
        myfree(p);
    }
    unsigned char* big = static_cast<unsigned char*>(mycalloc(100, 10));
    ASSERT_NE(big, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(big[i], 0);
    EXPECT_EQ(takeReport().rows["variable"].count, 1);
    myfree(big);

    // The product passes SIZE_MAX. Computed without a check it would wrap round to a smaller
    // number, and the caller could get a block shorter than it asked for.
    EXPECT_EQ(mycalloc(SIZE_MAX / 2, 3), nullptr);
    EXPECT_EQ(mycalloc(3, SIZE_MAX / 2), nullptr);
    EXPECT_EQ(takeReport().rows["Total"].count, 0);
}

TEST_F(MemPoolTest, ReallocKeepsTheContentsAcrossPools) {
    auto fill = [](void* p, std::size_t n) {
        // Since 7 is odd, the pattern repeats only after 256 bytes, so shifted contents are
        // noticed: byte 0 holds 1, byte 1 holds 8, byte 37 holds 260 & 0xFF = 4.
        for (std::size_t i = 0; i < n; ++i) static_cast<unsigned char*>(p)[i] = (i * 7 + 1) & 0xFF;
    };
    auto same = [](void* p, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            if (static_cast<unsigned char*>(p)[i] != ((i * 7 + 1) & 0xFF)) return false;
        return true;
    };
    // One block in the named pool and one in total also proves that the old block was freed when
    // the contents moved.
    auto only = [](const char* pool) {
        Report r = takeReport();
        return r.rows[pool].count == 1 && r.rows["Total"].count == 1;
    };

    void* p = myrealloc(nullptr, 20);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(only("32"));
    fill(p, 20);
    void* same32 = myrealloc(p, 30);  // still fits its block
    EXPECT_EQ(same32, p);
    EXPECT_TRUE(same(p, 20));
    fill(p, 30);

    // Once in the variable pool a block stays there when it shrinks: the last step asks for 10
    // bytes, yet no fixed pool is used.
    struct Step {
        std::size_t n;
        const char* pool;
    } steps[] = {{100, "128"}, {1000, "variable"}, {70000, "variable"}, {10, "variable"}};
    std::size_t had = 30;
    for (const Step& s : steps) {
        SCOPED_TRACE("to " + std::to_string(s.n));
        void* q = myrealloc(p, s.n);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(q) % 16, 0u);
        EXPECT_TRUE(same(q, had < s.n ? had : s.n));
        EXPECT_TRUE(only(s.pool));
        fill(q, s.n);
        had = s.n;
        p = q;
    }
    EXPECT_EQ(takeReport().rows["variable"].inUse, 10);
    EXPECT_EQ(myfree(p), 1);
    EXPECT_EQ(takeReport().rows["Total"].count, 0);
}

TEST_F(MemPoolTest, ABlockFreedTwiceIsReportedAndNotHandedOutTwice) {
    void* p = myalloc(16);
    ASSERT_EQ(myfree(p), 1);
    {
        ConsoleCapture console;
        // The second free is refused with 0 and a console message carrying code 4, while a pointer
        // that names no block of the layer gives code 3 below.
        EXPECT_EQ(myfree(p), 0);
        std::string err = console.err();
        EXPECT_EQ(err.rfind("% Smartheap returned <4> errorCode in <", 0), 0u) << err;
        EXPECT_NE(err.find("> Pool.\n"), std::string::npos) << err;
    }
    void* a = myalloc(16);
    void* b = myalloc(16);
    // Had the second free put the block on the free list again, both allocations could receive the
    // same address.
    EXPECT_NE(a, b);
    EXPECT_EQ(takeReport().rows["32"].count, 2);
    {
        ConsoleCapture console;
        alignas(16) char notOurs[64] = {};
        // This pointer is aligned like a real block, so alignment alone cannot give it away. The
        // next line tries an address inside a live block.
        EXPECT_EQ(myfree(notOurs + 16), 0);
        EXPECT_EQ(myfree(static_cast<char*>(a) + 1), 0);
        EXPECT_NE(console.err().find("Smartheap returned <3> errorCode"), std::string::npos);
    }
    EXPECT_EQ(myfree(nullptr), 1);
    myfree(a);
    myfree(b);
}

TEST_F(MemPoolTest, BuffersAreCountedWhileTheLayerRuns) {
    // Before the layer runs a buffer comes from the default pool and starts nothing.
    void* early = myallocBuffer(100, 0);
    ASSERT_NE(early, nullptr);
    EXPECT_FALSE(memPoolsRunning());
    EXPECT_EQ(mylockBuffer(early), early);
    myunlockBuffer(early);

    ASSERT_EQ(initMemPools(), 1);
    void* h = myallocBuffer(100, 0);
    ASSERT_NE(h, nullptr);
    Report r = takeReport();
    // Just h counts as a buffer. early shows in the row of the default pool instead, with its 100
    // bytes.
    EXPECT_EQ(r.buffers, 1);
    EXPECT_EQ(r.rows["128"].count, 1);
    EXPECT_EQ(r.rows["default"].count, 1);
    EXPECT_EQ(r.rows["default"].inUse, 100);

    EXPECT_EQ(myfreeBuffer(h), 1);
    EXPECT_EQ(myfreeBuffer(early), 1);  // made before the start: not counted out
    EXPECT_EQ(myfreeBuffer(nullptr), 1);
    r = takeReport();
    EXPECT_EQ(r.buffers, 0);
    EXPECT_EQ(r.rows["Total"].count, 0);
    quitMemPools(nullptr, 1);
}

TEST_F(MemPoolTest, HeapCommandsBeforeAnyAllocation) {
    {
        ConsoleCapture console;
        sHeapCommand(nullptr, "report");
        sHeapReport();
        sHeapCheck();
        sHeapCommand(nullptr, "walk");
        sHeapCommand(nullptr, "check");
        sHeapCommand(nullptr, "nonsense");
        sHeapCommand(nullptr, nullptr);
        EXPECT_EQ(console.err(), "");
        EXPECT_EQ(console.out(), "");
    }
    EXPECT_FALSE(memPoolsRunning());
    EXPECT_EQ(captureStderr([] { sHeapCommand(nullptr, "gc"); }), "Returned 0 bytes to OS\n");
}

TEST_F(MemPoolTest, GcGivesBackTheEmptyPages) {
    std::vector<void*> blocks;
    for (int i = 0; i < 401; ++i) blocks.push_back(myalloc(8));  // two pages of 32
    void* kept = myalloc(100);
    long twoPages = takeReport().rows["32"].poolSize;
    long held128 = takeReport().rows["128"].poolSize;
    for (void* b : blocks) myfree(b);

    std::string out = captureStderr([] { sHeapCommand(nullptr, "gc"); });
    // With 400 blocks a page, 401 blocks made two pages. Both are empty now, so their whole size
    // must be returned, while kept holds the page of the 128-byte pool.
    EXPECT_EQ(out, "Returned " + std::to_string(twoPages) + " bytes to OS\n");
    Report r = takeReport();
    EXPECT_EQ(r.rows["32"].poolSize, 0);
    EXPECT_EQ(r.rows["128"].poolSize, held128) << "a page with a block in use stays";
    EXPECT_EQ(shrinkMemPools(), 0);

    // A page given back is made again on demand.
    void* again = myalloc(8);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(takeReport().rows["32"].poolSize, twoPages / 2);
    myfree(again);
    myfree(kept);
}

TEST_F(MemPoolTest, GcKeepsTheFreeBlocksOfPagesInUse) {
    // One page of 32-byte blocks with one block held, one page entirely free.
    std::vector<void*> blocks;
    for (int i = 0; i < 800; ++i) blocks.push_back(myalloc(8));
    void* held = blocks[0];
    // blocks[0] pins its page with 399 free neighbours, and the other 400 blocks form a page that
    // can go. Shrinking must also take the blocks of that page off the free list, or a later
    // request could be given memory no longer owned.
    for (std::size_t i = 1; i < blocks.size(); ++i) myfree(blocks[i]);
    long before = takeReport().rows["32"].poolSize;
    EXPECT_EQ(shrinkMemPools(), before / 2);
    // The 399 free blocks of the remaining page are still usable, and no
    // block of the page given back is handed out.
    std::vector<void*> again;
    for (int i = 0; i < 399; ++i) {
        again.push_back(myalloc(8));
        std::memset(again.back(), 0xCD, 8);
    }
    EXPECT_EQ(takeReport().rows["32"].poolSize, before / 2);
    for (void* b : again) myfree(b);
    myfree(held);
}

TEST_F(MemPoolTest, StartsAndStopsAreCounted) {
    ASSERT_EQ(initMemPools(), 1);
    ASSERT_EQ(initMemPools(), 1);
    quitMemPools(nullptr, 1);
    EXPECT_TRUE(memPoolsRunning());
    // A stop without release still uses up a start: the next init and releasing stop end the
    // layer, which would not happen if this start were still counted.
    quitMemPools(nullptr, 0);
    EXPECT_TRUE(memPoolsRunning()) << "a stop without release keeps the pools";
    ASSERT_EQ(initMemPools(), 1);
    quitMemPools(nullptr, 1);
    EXPECT_FALSE(memPoolsRunning());

    // A lazy start is not counted: the first releasing stop ends it.
    void* p = myalloc(1);
    EXPECT_TRUE(memPoolsRunning());
    myfree(p);
    quitMemPools(nullptr, 1);
    EXPECT_FALSE(memPoolsRunning());
    quitMemPools(nullptr, 1);  // nothing running: nothing to do
    EXPECT_FALSE(memPoolsRunning());
}

TEST_F(MemPoolTest, AReleasingStopKeepsThePoolsOfHeldBlocks) {
    ASSERT_EQ(initMemPools(), 1);
    char* small = static_cast<char*>(myalloc(20));
    char* large = static_cast<char*>(myalloc(1000));
    std::vector<void*> spare;
    for (int i = 0; i < 250; ++i) spare.push_back(myalloc(100));  // two pages of 128
    for (void* s : spare) myfree(s);
    std::strcpy(small, "still here");
    std::memset(large, 'x', 1000);

    // The start count reaches zero here, but small and large are held, so their pools survive with
    // the contents intact. The spare blocks, spread over two pages of 200, are free and their
    // pages go.
    quitMemPools(nullptr, 1);
    EXPECT_TRUE(memPoolsRunning());
    EXPECT_STREQ(small, "still here");
    EXPECT_EQ(large[999], 'x');
    Report r = takeReport();
    EXPECT_EQ(r.rows["32"].count, 1);
    EXPECT_EQ(r.rows["128"].poolSize, 0) << "empty pages were given back";

    // The holders free their blocks later; the next releasing stop ends the layer.
    EXPECT_EQ(myfree(small), 1);
    EXPECT_EQ(myfree(large), 1);
    // This stop has no start of its own; with nothing held any more it completes the earlier one.
    quitMemPools(nullptr, 1);
    EXPECT_FALSE(memPoolsRunning());
    // And the layer starts again on demand, with the default sizes only.
    void* p = myalloc(40);
    r = takeReport();
    EXPECT_EQ(r.rows["64"].count, 1);
    EXPECT_EQ(r.order.size(), 4u + 3u);
    myfree(p);
}

TEST_F(MemPoolTest, TheVariablePoolLimitRefusesWhatWouldPassIt) {
    ASSERT_EQ(initMemPools(), 1);
    // The system strings give no limit yet; the configured limit is in bytes here.
    ASSERT_EQ(memPoolSetVariableLimit(4096), 1);
    void* a = myalloc(3000);
    ASSERT_NE(a, nullptr);
    // 3000 + 3000 is past 4096, so the request gets null. Growing a to 5000 below would pass the
    // limit by itself and is refused too, with a still valid.
    EXPECT_EQ(myalloc(3000), nullptr);
    void* grown = myrealloc(a, 5000);
    EXPECT_EQ(grown, nullptr);
    EXPECT_EQ(takeReport().rows["variable"].inUse, 3000) << "a failed realloc leaves the block";
    void* small = myalloc(10);  // fixed pools are not capped
    EXPECT_NE(small, nullptr);
    EXPECT_EQ(myfree(a), 1);
    void* b = myalloc(3000);
    EXPECT_NE(b, nullptr);
    myfree(b);
    myfree(small);
    memPoolSetVariableLimit(0);
    quitMemPools(nullptr, 1);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {
// In a sanitizer build the pools poison what no caller may touch.
TEST(MemPoolSanitizerDeathTest, UsesAfterFreeAndOverrunsInsideAPageAreCaught) {
    // The threadsafe style runs the test binary afresh for each death test instead of going on in
    // a forked copy of this process, so the pools start empty there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            volatile char* p = static_cast<char*>(myalloc(20));
            myfree(const_cast<char*>(p));
            p[0] = 1;
        },
        "use-after-poison");
    // Byte 20 lies past the request but inside the 32-byte block, where the sanitizer's own heap
    // checks see nothing wrong; the pool has to poison the rest of the block.
    EXPECT_DEATH(
        {
            volatile char* p = static_cast<char*>(myalloc(20));
            p[20] = 1;
        },
        "use-after-poison");
    // Bytes 10 to 99 were valid before the shrink, so realloc has to poison them even if the block
    // stays where it is.
    EXPECT_DEATH(
        {
            volatile char* p = static_cast<char*>(myalloc(100));
            p = static_cast<char*>(myrealloc(const_cast<char*>(p), 10));
            p[12] = 1;
        },
        "use-after-poison");
}
}  // namespace
#endif
