// The external merge sort and its spool file: the spool's blocks byte for
// byte, sorting against std::sort over record sizes and counts up to several
// merge passes, equal keys, interrupts in the run phase and in a merge, a
// second sort refused while one runs, progress, damaged and missing files,
// and a disk that fails or fills (the fault-injecting file kind).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "db_support.h"
#include "library/sortspool.h"
#include "qel/errorhandler.h"
#include "qel/vekerror.h"
#include "support/faultfile.h"
#include "support/installation.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"

namespace {

using Record = std::vector<unsigned char>;

using dbtest::handler;
dbtest::Sent& gSent = dbtest::Sent::now();

long gCompared = 0;
int compareWhole(void* argument, const void* a, const void* b) {
    ++gCompared;
    return std::memcmp(a, b, static_cast<size_t>(*static_cast<long*>(argument)));
}
// Only the first two bytes are the key.
int compareKey(void*, const void* a, const void* b) { return std::memcmp(a, b, 2); }

// count records of size bytes, none of them all zero.
std::vector<Record> randomRecords(long size, long count, uint32_t seed, int keyBytes = 0) {
    std::mt19937 rng(seed);
    std::vector<Record> out(static_cast<size_t>(count), Record(static_cast<size_t>(size)));
    for (Record& r : out) {
        for (unsigned char& b : r) b = static_cast<unsigned char>(rng());
        if (keyBytes > 0) r[0] = static_cast<unsigned char>('a' + rng() % 3), r[1] = 'k';
        r[static_cast<size_t>(size - 1)] |= 1;
    }
    return out;
}

// Equal record lists, or where they first differ.
::testing::AssertionResult same(const std::vector<Record>& got, const std::vector<Record>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " records, not " << want.size();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i]) return ::testing::AssertionFailure() << "record " << i << " differs";
    return ::testing::AssertionSuccess();
}

class SortSpoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        (void)handler();  // the process's first handler: sMessage goes to its callbacks
        gSent.clear();
    }

    // Writes the records into a new spool file of that name: 1, or 0.
    static int spoolOut(const std::string& name, long size, const std::vector<Record>& records, long k = 2,
                        int quiet = 1, QelSortInterruptFn interrupt = nullptr) {
        QelSortSpool spool(&handler(), interrupt, name.c_str(), size, k, quiet);
        if (!spool.created() || !spool.open(1)) return 0;
        for (const Record& r : records)
            if (!spool.writeRecord(r.data())) return 0;
        return spool.close();
    }
    // Every record of the spool file in its order; ok is false after a
    // failed read.
    static std::vector<Record> spoolIn(const std::string& name, long size, bool* ok = nullptr) {
        std::vector<Record> out;
        QelSortSpool spool(&handler(), nullptr, name.c_str(), size, 2, 1);
        if (ok) *ok = false;
        if (!spool.open(0)) return out;
        Record r(static_cast<size_t>(size));
        while (spool.readRecord(r.data())) out.push_back(r);
        if (ok) *ok = !spool.failed();
        (void)spool.close();
        return out;
    }
    ScratchDir dir;
};

TEST_F(SortSpoolTest, BlocksHoldRecordsZerosAndTheNextBlocksNumber) {
    // 232-byte records: 35 to a block, then 68 zero bytes, then the trailer.
    const std::string name = dir.file("spool");
    std::vector<Record> records = randomRecords(232, 36, 7);
    ASSERT_EQ(spoolOut(name, 232, records), 1);
    const std::string bytes = ScratchDir::contents(name);
    ASSERT_EQ(bytes.size(), 2u * 8192);
    for (size_t i = 0; i < 35; ++i)
        EXPECT_EQ(std::memcmp(bytes.data() + i * 232, records[i].data(), 232), 0) << i;
    EXPECT_EQ(bytes.substr(35 * 232, 68), std::string(68, '\0'));
    uint32_t trailer = 0;
    std::memcpy(&trailer, bytes.data() + 8188, 4);
    EXPECT_EQ(trailer, 2u);
    EXPECT_EQ(std::memcmp(bytes.data() + 8192, records[35].data(), 232), 0);
    EXPECT_EQ(bytes.substr(8192 + 232, 8188 - 232), std::string(8188 - 232, '\0'));
    std::memcpy(&trailer, bytes.data() + 8192 + 8188, 4);
    EXPECT_EQ(trailer, 0u);

    // Read back as written; a record that starts with a zero byte is data.
    records[3][0] = 0;
    ASSERT_EQ(spoolOut(name, 232, records), 1);
    bool ok = false;
    EXPECT_TRUE(same(spoolIn(name, 232, &ok), records));
    EXPECT_TRUE(ok);
}

TEST_F(SortSpoolTest, SortsAsStdSortDoesOverSizesAndCounts) {
    struct Case {
        long size;
        long count;
        long runs;        // with two buffers: one run per two blocks
        bool twoPasses;   // at least two merge passes
    };
    std::vector<Case> cases;
    for (long size : {8L, 220L, 1000L}) {
        const long perBlock = 8188 / size;
        cases.push_back({size, 0, 1, false});
        cases.push_back({size, 1, 1, false});
        cases.push_back({size, perBlock, 1, false});
        cases.push_back({size, perBlock + 1, 1, false});
        cases.push_back({size, 2 * perBlock + 1, 2, false});
        cases.push_back({size, 10 * perBlock + 3, 6, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " count " + std::to_string(c.count));
        const std::string name = dir.file("sort" + std::to_string(c.size) + "_" + std::to_string(c.count));
        std::vector<Record> records = randomRecords(c.size, c.count, static_cast<uint32_t>(c.size * 31 + c.count));
        ASSERT_EQ(spoolOut(name, c.size, records), 1);
        const size_t before = ScratchDir::contents(name).size();
        long size = c.size;
        QelMergeStatistics stats;
        gCompared = 0;
        ASSERT_EQ(Merger(name.c_str(), 2, c.size, 1, nullptr, &size, compareWhole, &stats), 1);
        if (c.count < 2) {
            EXPECT_EQ(gCompared, 0);
        }
        std::vector<Record> want = records;
        std::sort(want.begin(), want.end());
        bool ok = false;
        EXPECT_TRUE(same(spoolIn(name, c.size, &ok), want));
        EXPECT_TRUE(ok);
        EXPECT_EQ(ScratchDir::contents(name).size(), before);  // blocks freed by reading are reused
        EXPECT_EQ(stats.runs, c.runs);
        if (c.twoPasses)
            EXPECT_GE(stats.mergePasses, 2);
        else
            EXPECT_EQ(stats.mergePasses, c.runs > 1 ? 1 : 0);
    }
}

TEST_F(SortSpoolTest, EqualKeysAndFewBuffersLoseNoRecord) {
    // Three keys among many records; buffer counts below two sort with two.
    const long size = 220;
    std::vector<Record> records = randomRecords(size, 600, 99, 2);
    for (long k : {0L, 1L, 3L, 32L}) {
        SCOPED_TRACE(k);
        const std::string name = dir.file("equal" + std::to_string(k));
        ASSERT_EQ(spoolOut(name, size, records), 1);
        ASSERT_EQ(Merger(name.c_str(), k, size, 1, nullptr, nullptr, compareKey), 1);
        std::vector<Record> got = spoolIn(name, size);
        ASSERT_EQ(got.size(), records.size());
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end(), [](const Record& a, const Record& b) {
            return compareKey(nullptr, a.data(), b.data()) < 0;
        }));
        std::vector<Record> a = got, b = records;
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        EXPECT_TRUE(same(a, b));
    }
}

// Interrupts: the poll count at which the callback answers 1; the merge
// flag is raised by the statistics lines that end the run phase.
long gPolls = 0;
long gStopAt = 0;
bool gStopInMerge = false;
long pollInterrupt() { return ++gPolls == gStopAt ? 1 : 0; }
long mergeInterrupt() { return gStopInMerge && gSent.infoHas("After sort phase") ? 1 : 0; }

TEST_F(SortSpoolTest, AnInterruptStopsTheRunPhaseOrAMerge) {
    const long size = 100;
    std::vector<Record> records = randomRecords(size, 500, 5);
    const std::string name = dir.file("interrupted");
    long length = size;

    ASSERT_EQ(spoolOut(name, size, records), 1);
    gPolls = 0;
    gStopAt = 1;
    QelMergeStatistics stats;
    EXPECT_EQ(Merger(name.c_str(), 2, size, 1, pollInterrupt, &length, compareWhole, &stats), 0);
    EXPECT_EQ(stats.runs, 0);
    EXPECT_EQ(stats.recordsWritten, 0);

    gStopInMerge = true;
    gSent.clear();
    EXPECT_EQ(Merger(name.c_str(), 2, size, 2, mergeInterrupt, &length, compareWhole, &stats), 0);
    gStopInMerge = false;
    EXPECT_TRUE(gSent.infoHas("After sort phase, numfiles 4"));
    EXPECT_GT(stats.runs, 1);
    EXPECT_EQ(stats.recordsWritten, 500);  // the runs, and no record of a merge

    // The file is left as runs; a spool written again sorts to the end.
    ASSERT_EQ(spoolOut(name, size, records), 1);
    ASSERT_EQ(Merger(name.c_str(), 2, size, 1, nullptr, &length, compareWhole), 1);
    std::vector<Record> want = records;
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(same(spoolIn(name, size), want));
}

// Starts a sort of another file from inside the running one's callback.
std::string gInnerFile;
int gInnerAnswer = -1;
long innerSort() {
    if (gInnerAnswer == -1) {
        long size = 8;
        gInnerAnswer = Merger(gInnerFile.c_str(), 2, 8, 1, nullptr, &size, compareWhole);
    }
    return 0;
}

TEST_F(SortSpoolTest, ASecondSortWhileOneRunsIsRefused) {
    const std::string outer = dir.file("outer"), inner = dir.file("inner");
    std::vector<Record> records = randomRecords(8, 3000, 11);
    ASSERT_EQ(spoolOut(outer, 8, records), 1);
    ASSERT_EQ(spoolOut(inner, 8, records), 1);
    gInnerFile = inner;
    gInnerAnswer = -1;
    TroubleRecorder rec(VekGetErrorContext());
    rec.activate(VekGetErrorContext());
    long size = 8;
    EXPECT_EQ(Merger(outer.c_str(), 2, 8, 1, innerSort, &size, compareWhole), 1);
    rec.deactivate();
    EXPECT_EQ(gInnerAnswer, 0);
    EXPECT_TRUE(gSent.hasInternal(4333));
    EXPECT_EQ(std::count(rec.codes.begin(), rec.codes.end(), kQelSortBusyWarning), 1);
    std::vector<Record> want = records;
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(same(spoolIn(outer, 8), want));
    EXPECT_TRUE(same(spoolIn(inner, 8), records));  // untouched
    // Once the first has ended, sorts run again.
    EXPECT_EQ(Merger(inner.c_str(), 2, 8, 1, nullptr, &size, compareWhole), 1);
}

TEST_F(SortSpoolTest, ProgressOnlyWhenNotQuiet) {
    const std::string name = dir.file("progress");
    std::vector<Record> records = randomRecords(50, 2000, 3);
    long size = 50;
    for (int quiet : {0, 1}) {
        SCOPED_TRACE(quiet);
        ASSERT_EQ(spoolOut(name, 50, records), 1);
        gSent.clear();
        TroubleRecorder rec(VekGetErrorContext());
        rec.activate(VekGetErrorContext());
        ASSERT_EQ(Merger(name.c_str(), 2, 50, quiet, nullptr, &size, compareWhole), 1);
        rec.deactivate();
        if (quiet == 0) {
            // 13 blocks: runs, then merges of 7 runs by twos, estimated 4 passes.
            EXPECT_EQ(rec.codes, std::vector<int32_t>{kQelSortPassesInfo});
            ASSERT_FALSE(gSent.info.empty());
            EXPECT_EQ(gSent.info.front(), "Sorting hits: 0 percent written");
            EXPECT_EQ(gSent.info.back(), "Sorting hits: 100 percent written");
            EXPECT_GT(gSent.info.size(), 8u);
        } else {
            EXPECT_TRUE(rec.codes.empty());
            EXPECT_TRUE(gSent.info.empty());
        }
    }
}

TEST_F(SortSpoolTest, FilesThatCannotBeSortedAreRefused) {
    long size = 16;
    const std::string good = dir.file("good");
    ASSERT_EQ(spoolOut(good, 16, randomRecords(16, 2000, 1)), 1);
    std::string damaged = ScratchDir::contents(good);
    const uint32_t far = 99;
    std::memcpy(&damaged[8188], &far, 4);  // block 1 continues in a block the file lacks
    std::string looped = ScratchDir::contents(good);
    const uint32_t one = 1;
    std::memcpy(&looped[8192 + 8188], &one, 4);  // block 2 goes back to block 1
    struct Case {
        const char* what;
        std::string file;
        long message;
    };
    const Case cases[] = {
        {"missing", dir.file("missing"), 1638},
        {"empty", dir.put("empty", ""), 1637},
        {"shorter than a block", dir.put("short", std::string(100, 'x')), 1637},
        {"trailer beyond the file", dir.put("damaged", damaged), 4334},
        {"trailer back to the start", dir.put("looped", looped), 4334},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gSent.clear();
        EXPECT_EQ(Merger(c.file.c_str(), 2, 16, 1, nullptr, &size, compareWhole), 0);
        EXPECT_TRUE(gSent.hasInternal(c.message));
    }
    // The reader refuses a chain that leaves the file.
    gSent.clear();
    bool ok = true;
    (void)spoolIn(dir.file("damaged"), 16, &ok);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(gSent.hasInternal(4334));

    TroubleRecorder rec(VekGetErrorContext());
    rec.activate(VekGetErrorContext());
    EXPECT_EQ(Merger(good.c_str(), 2, 0, 1, nullptr, &size, compareWhole), 0);
    EXPECT_EQ(Merger(good.c_str(), 2, 8189, 1, nullptr, &size, compareWhole), 0);
    rec.deactivate();
    EXPECT_EQ(rec.codes, (std::vector<int32_t>{kQelSortRecordSize, kQelSortRecordSize}));
    EXPECT_FALSE(QelSortSpool(&handler(), nullptr, good.c_str(), 8189, 2, 1).created());
    EXPECT_FALSE(QelSortSpool(&handler(), nullptr, std::string(240, 'n').c_str(), 8, 2, 1).created());
}

TEST_F(SortSpoolTest, AFailingOrFullDiskFailsCleanly) {
    // The spool written and sorted on the fault-injecting disk, its N-th
    // read or write failing and every operation after it (a disk that is
    // full or gone), for every N until a run goes through untouched.
    FaultFs& fs = FaultFs::instance();
    const long size = 100;
    const std::vector<Record> records = randomRecords(size, 500, 21);
    std::vector<Record> want = records;
    std::sort(want.begin(), want.end());
    for (FaultFs::Kind kind : {FaultFs::kWrite, FaultFs::kRead}) {
        int failed = 0;
        for (long n = 1;; ++n) {
            SCOPED_TRACE(std::string(kind == FaultFs::kWrite ? "write " : "read ") + std::to_string(n));
            fs.reset();
            fs.failAt(kind, n, true);
            gSent.clear();
            const std::string name = "faultfs:/spool";
            long length = size;
            TroubleRecorder rec(VekGetErrorContext());
            rec.activate(VekGetErrorContext());
            const int written = spoolOut(name, size, records);
            const int sorted = written && Merger(name.c_str(), 2, size, 1, nullptr, &length, compareWhole);
            rec.deactivate();
            if (!fs.fired()) {
                EXPECT_TRUE(written && sorted);
                fs.failAt(kind, 0);
                EXPECT_TRUE(same(spoolIn(name, size), want));
                break;
            }
            ++failed;
            EXPECT_FALSE(written && sorted);
            // Either the spool reported its file, or the sort its block.
            const bool spoolSaid = gSent.hasInternal(4323) || gSent.hasInternal(4320) || gSent.hasInternal(4319);
            const bool sortSaid = gSent.hasInternal(1638) || gSent.hasInternal(1637) || !gSent.warn.empty();
            EXPECT_TRUE(written ? sortSaid : spoolSaid);
            ASSERT_LT(n, 1000);
        }
        EXPECT_GT(failed, 10);
    }
    fs.reset();
}

TEST(MergeBuffers, TheBudgetHoldsBlocksAndReferences) {
    // 8 MiB of 32-byte records: each buffer costs a block and 255 references.
    const long k = qelMergeBuffersForBudget(8L << 20, 32);
    EXPECT_LE(k * (8192 + 255 * 8) + 8192 + 8, 8L << 20);
    EXPECT_GT((k + 1) * (8192 + 255 * 8) + 8192 + 8, 8L << 20);
    EXPECT_EQ(qelMergeBuffersForBudget(0, 32), 2);
}

}  // namespace
