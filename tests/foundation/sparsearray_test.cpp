/*
 * Checks sparse arrays that store their cells in runs, contiguous stretches with a start and a
 * size, for 16-bit cells, single bits and reference-counted vectors, and the dense 16-bit array
 * that serves as such a vector. Writes create or grow runs, optimize() rebuilds them around the
 * non-default cells, and positions outside the runs read as the default. The helpers turn an array
 * into plain run shapes or stored bytes, so a test can compare whole layouts. Operations that can
 * fail return null on success and a message otherwise, which is why so many calls are compared
 * with nullptr.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "qel/sparsearray.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Covers the positions from start up to, but not including, start + size. The equality operator is
// what lets whole vectors of shapes be compared.
struct RunShape {
    long start;
    long size;
    bool operator==(const RunShape& o) const { return start == o.start && size == o.size; }
};

// Lists the runs in index order with their place only; cell values have to be checked separately.
std::vector<RunShape> shape(const QelSparseArray_VEK_U16& a) {
    std::vector<RunShape> out;
    for (long k = 0; k < a.runs(); ++k) out.push_back({a.run(k)->start(), a.run(k)->size()});
    return out;
}

// Gives storeOn() a buffer of exactly storageSize() bytes and demands that it ends at the last
// one, so the two methods are checked against each other. EXPECT is used because the ASSERT macros
// return without a value and cannot stand in a function that returns one.
Bytes stored(const QelSparseArray_VEK_U16& a) {
    Bytes mem(static_cast<std::size_t>(a.storageSize()));
    QelInteropBuffer b(mem.data(), static_cast<int64_t>(mem.size()));
    EXPECT_EQ(a.storeOn(b), nullptr);
    EXPECT_EQ(b.pos(), static_cast<int32_t>(mem.size()));
    return mem;
}

// The vector starts without references. The caller either owns it through a unique_ptr or takes a
// reference, but must not mix the two, or it would be deleted twice.
QelArray_VEK_U16* vector(std::initializer_list<uint16_t> cells) {
    VekMsg* r = nullptr;
    auto* v = new QelArray_VEK_U16(r, static_cast<long>(cells.size()));
    long i = 0;
    for (uint16_t c : cells) v->put(i++, c);
    return v;
}

// ---- QelArray_VEK_U16 -----------------------------------------------------------------

TEST(QelArrayTest, SearchesAndStretches) {
    // The occurrence counts cover one stretch, the first at or after the given position, not every
    // match. Searching 4 from position 0 gives 1 although three cells hold 4, and searching for
    // other values from 0 gives 1 for the lone zero at position 1. A negative position gives 0.
    std::unique_ptr<QelArray_VEK_U16> a(vector({4, 0, 4, 4, 0}));
    EXPECT_EQ(a->occurrencesOf(4, 2), 2);
    EXPECT_EQ(a->occurrencesOf(4, 0), 1);
    EXPECT_EQ(a->occurrencesOf(4, -1), 0);
    EXPECT_EQ(a->occurrencesOfNot(4, 0), 1);
    EXPECT_EQ(a->indexOf(0, 2), 4);
    EXPECT_EQ(a->indexOfNot(4, 2), 4);
    EXPECT_EQ(a->indexOf(4, 5), -1);
    long first = 0, end = 0;
    // The end is exclusive: the stretch covers positions 2 and 3.
    ASSERT_EQ(a->runOf(4, first, end, 1), 1);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(a->runOf(7, first, end, 0), 0);
    EXPECT_EQ(a->isNull(), 0);
    EXPECT_EQ(QelArray_VEK_U16().isNull(), 1);
}

TEST(QelArrayTest, ResizeKeepsTheFirstCells) {
    std::unique_ptr<QelArray_VEK_U16> a(vector({1, 2, 3}));
    // New cells are zero, and shrinking keeps the front. A size of 0 leaves no cell storage at
    // all, and the array still counts as consistent.
    ASSERT_EQ(a->resize(5), nullptr);
    EXPECT_EQ(a->size(), 5);
    EXPECT_EQ(a->get(2), 3);
    EXPECT_EQ(a->get(4), 0);
    ASSERT_EQ(a->resize(2), nullptr);
    EXPECT_EQ(a->get(1), 2);
    ASSERT_EQ(a->resize(0), nullptr);
    EXPECT_EQ(a->cells(), nullptr);
    EXPECT_EQ(a->isConsistent(), 1);
}

// Cells compare as 16-bit numbers, whatever the host's byte order, then
// the sizes decide.
TEST(QelArrayTest, CompareToOrdersCellsThenSizes) {
    // On a little-endian host 0x0100 lies in memory as 00 01 and 0x0001 as 01 00, so a plain byte
    // comparison would put them in the wrong order.
    std::unique_ptr<QelArray_VEK_U16> big(vector({0x0100}));
    std::unique_ptr<QelArray_VEK_U16> small(vector({0x0001}));
    EXPECT_GT(big->compareTo(*small), 0);
    EXPECT_LT(small->compareTo(*big), 0);
    std::unique_ptr<QelArray_VEK_U16> a(vector({1, 2}));
    std::unique_ptr<QelArray_VEK_U16> b(vector({1, 2, 3}));
    std::unique_ptr<QelArray_VEK_U16> c(vector({1, 2}));
    EXPECT_LT(a->compareTo(*b), 0);
    EXPECT_GT(b->compareTo(*a), 0);
    EXPECT_EQ(a->compareTo(*c), 0);
    EXPECT_EQ(a->compareTo(*a), 0);
}

TEST(QelArrayTest, StoredFormAndRefusals) {
    std::unique_ptr<QelArray_VEK_U16> a(vector({0x1234, 0xABCD}));
    Bytes mem(static_cast<std::size_t>(a->storageSize()));
    QelInteropBuffer b(mem.data(), static_cast<int64_t>(mem.size()));
    ASSERT_EQ(a->storeOn(b), nullptr);
    // Four bytes of cell count come first, then two bytes per cell, the high byte first in both.
    EXPECT_EQ(mem, (Bytes{0, 0, 0, 2, 0x12, 0x34, 0xAB, 0xCD}));
    // Every shorter length is tried, so the data ends once at each byte of the count and of the
    // cells.
    for (std::size_t n = 0; n < mem.size(); ++n) {
        QelInteropBuffer r(mem.data(), static_cast<int64_t>(n));
        QelArray_VEK_U16 back;
        VekMsg* e = back.restoreFrom(r);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->errorCode(), kVekErrEndOfFile);
    }
    QelInteropBuffer r(mem.data(), static_cast<int64_t>(mem.size()));
    QelArray_VEK_U16 back;
    ASSERT_EQ(back.restoreFrom(r), nullptr);
    EXPECT_EQ(back.compareTo(*a), 0);
    // Three bytes cannot even take the cell count.
    unsigned char tiny[3];
    QelInteropBuffer full(tiny, sizeof tiny);
    VekMsg* e = a->storeOn(full);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->errorCode(), kVekErrCannotWrite);
}

// ---- QelSparseArray_VEK_U16 --------------------------------------------------------------

TEST(SparseArrayTest, PutMakesAndGrowsTheFirstRun) {
    QelSparseArray_VEK_U16 a;
    // The first write makes a run of 255 cells from position 0, not one that starts at the written
    // position. The write at 300 then extends it just far enough: 301 cells.
    ASSERT_EQ(a.put(10, 7), nullptr);
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{0, 255}}));
    EXPECT_EQ(a.get(10), 7);
    EXPECT_EQ(a.get(300), 0);
    ASSERT_EQ(a.put(300, 1), nullptr);
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{0, 301}}));
    EXPECT_EQ(a.get(300), 1);
    EXPECT_EQ(a.get(10), 7);
}

TEST(SparseArrayTest, ConstructorPlacesRunsAtTheDistance) {
    VekMsg* r = nullptr;
    // The arguments are run size, distance and number of runs, so run k starts at k * (100 + 50).
    // Zeros select the defaults: runs of 255 cells with 1020 positions between them, which puts
    // the second at 1275.
    QelSparseArray_VEK_U16 a(r, 100, 50, 3);
    ASSERT_EQ(r, nullptr);
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{0, 100}, {150, 100}, {300, 100}}));
    QelSparseArray_VEK_U16 defaults(r, 0, 0, 2);
    EXPECT_EQ(shape(defaults), (std::vector<RunShape>{{0, 255}, {1275, 255}}));
    // A write between runs grows the run before it.
    ASSERT_EQ(a.put(120, 5), nullptr);
    // The run grows only to the written position, and 121 to 149 stay uncovered.
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{0, 121}, {150, 100}, {300, 100}}));
}

TEST(SparseArrayTest, OptimizeTurnsZeroStretchesIntoGaps) {
    struct Case {
        std::vector<std::pair<long, long>> nonZero;  // [from, to) filled with 3
        long maxRun;
        long minGap;
        std::vector<RunShape> runs;
    };
    // The second case has a gap of 2 positions, below the minimum of 10, so one run spans 5 to 14.
    // In the third, maxRun is 5 but the first stretch has 10 non-zero cells: a run is not cut
    // inside such a stretch. Having passed the limit, it closes at the zero at 10, even though
    // that gap is a single position.
    const Case cases[] = {
        {{{5, 10}, {2000, 2004}}, 1000, 10, {{5, 5}, {2000, 4}}},
        // A gap shorter than minGap stays inside the run.
        {{{5, 10}, {12, 15}}, 1000, 10, {{5, 10}}},
        // A segment that reached maxRun closes at its next zero.
        {{{0, 10}, {11, 21}}, 5, 10, {{0, 10}, {11, 10}}},
        {{}, 1000, 10, {}},
    };
    for (const Case& c : cases) {
        QelSparseArray_VEK_U16 a;
        for (auto [from, to] : c.nonZero) {
            for (long i = from; i < to; ++i) ASSERT_EQ(a.put(i, 3), nullptr);
        }
        ASSERT_EQ(a.optimize(c.maxRun, c.minGap), nullptr);
        EXPECT_EQ(shape(a), c.runs);
        // Moving cells into new runs must not change what a position reads.
        for (auto [from, to] : c.nonZero) {
            for (long i = from; i < to; ++i) EXPECT_EQ(a.get(i), 3) << i;
        }
    }
    QelSparseArray_VEK_U16 a;
    for (long i = 5; i < 10; ++i) ASSERT_EQ(a.put(i, 1), nullptr);
    for (long i = 2000; i < 2004; ++i) ASSERT_EQ(a.put(i, 1), nullptr);
    ASSERT_EQ(a.optimize(1000, 10), nullptr);
    // The logical size is the last covered position plus one, 2003 + 1, while the cells really
    // held are 5 + 4.
    EXPECT_EQ(a.logicalSize(), 2004);
    EXPECT_EQ(a.physicalCells(), 9);
}

// Over several source runs the positions between them are zeros: a short
// enough gap is kept inside one new run (reading 0 there), a long one splits.
TEST(SparseArrayTest, OptimizeCountsThePositionsBetweenRunsAsZeros) {
    struct Case {
        long minGap;
        std::vector<RunShape> runs;
    };
    const Case cases[] = {
        {10, {{8, 4}, {32, 3}}},  // the 20 positions from 12 to 31 are a gap
        {30, {{8, 27}}},          // ... or lie inside the one run
    };
    for (const Case& c : cases) {
        VekMsg* r = nullptr;
        QelSparseArray_VEK_U16 a(r, 10, 20, 2);  // runs [0,10) and [30,40)
        ASSERT_EQ(r, nullptr);
        // Each cell holds its own position, so a cell moved to the wrong place shows up as a wrong
        // number.
        for (long i : {8L, 9L, 32L, 33L, 34L}) ASSERT_EQ(a.put(i, static_cast<unsigned short>(i)), nullptr);
        // The writes at 10 and 11 lie just behind the first run and extend it. The non-zero cells
        // then reach from 8 to 11, which is the stretch of four that the first case expects.
        ASSERT_EQ(a.put(10, 5), nullptr);  // the first run grows to [0,11)
        ASSERT_EQ(a.put(11, 6), nullptr);
        ASSERT_EQ(a.optimize(1000, c.minGap), nullptr);
        EXPECT_EQ(shape(a), c.runs) << "minGap " << c.minGap;
        for (long i : {8L, 9L, 32L, 33L, 34L}) EXPECT_EQ(a.get(i), i);
        EXPECT_EQ(a.get(10), 5);
        EXPECT_EQ(a.get(11), 6);
        for (long i = 12; i < 32; ++i) EXPECT_EQ(a.get(i), 0) << i;
    }
}

TEST(SparseArrayTest, SearchesBetweenRuns) {
    VekMsg* r = nullptr;
    QelSparseArray_VEK_U16 a(r, 10, 20, 2);  // runs [0,10) and [30,40)
    ASSERT_EQ(a.put(35, 7), nullptr);
    ASSERT_EQ(a.put(3, 2), nullptr);
    // Position 15 lies between the runs and reads as 0, so the search for 0 succeeds on the spot.
    EXPECT_EQ(a.indexOf(0, 15), 15);
    EXPECT_EQ(a.indexOf(7, 15), -1);  // only the covering run is searched
    EXPECT_EQ(a.indexOf(7, 30), 35);
    EXPECT_EQ(a.indexOf(0, 3), 4);
    // Unlike indexOf(), this search goes on into the next run, so from the same position 15 it
    // finds the 7 at 35 that indexOf() does not.
    EXPECT_EQ(a.indexOfNot(0, 15), 35);  // the next run's first non-zero cell
    EXPECT_EQ(a.indexOfNot(0, 0), 3);
    EXPECT_EQ(a.indexOfNot(2, 3), 4);
    long first = 0, end = 0;
    ASSERT_EQ(a.runOf(7, first, end, 30), 1);
    EXPECT_EQ(first, 35);
    EXPECT_EQ(end, 36);
    // Only the zeros ahead of the first non-zero cell of each run are counted: 0 to 2 in the first
    // run and 30 to 34 in the second. The zeros behind them are left out.
    EXPECT_EQ(a.physicalCellsNull(), 3 + 5);
}

// Writes below the first run's start make a new first run there; the run
// after it keeps its cells.
TEST(SparseArrayTest, WritesBelowTheFirstRunMakeANewFirstRun) {
    QelSparseArray_VEK_U16 a;
    for (long i = 5; i < 8; ++i) ASSERT_EQ(a.put(i, 9), nullptr);
    // Trims the 255-cell run to [5,8), which leaves room below the first run's start for the
    // writes that follow.
    ASSERT_EQ(a.optimize(1000, 10), nullptr);
    ASSERT_EQ(shape(a), (std::vector<RunShape>{{5, 3}}));
    ASSERT_EQ(a.put(2, 4), nullptr);
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{2, 1}, {5, 3}}));
    ASSERT_EQ(a.put(3, 6), nullptr);  // grows the new run
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{2, 2}, {5, 3}}));
    EXPECT_EQ(a.get(2), 4);
    EXPECT_EQ(a.get(3), 6);
    EXPECT_EQ(a.get(5), 9);

    QelSparseArray_VEK_U16 fresh;
    // Even for a negative first position the usual run at 0 is made, and the write then gets a run
    // of its own below it.
    ASSERT_EQ(fresh.put(-3, 1), nullptr);
    EXPECT_EQ(shape(fresh), (std::vector<RunShape>{{-3, 1}, {0, 255}}));
    EXPECT_EQ(fresh.get(-3), 1);

    // Both ends are included. Only the coverage is checked, as the way the range is divided into
    // runs is not what matters here.
    ASSERT_EQ(a.allocateRange(-10, 20), nullptr);
    for (long i = -10; i <= 20; ++i) {
        bool covered = false;
        for (long k = 0; k < a.runs(); ++k) {
            covered |= i >= a.run(k)->start() && i < a.run(k)->start() + a.run(k)->size();
        }
        EXPECT_TRUE(covered) << i;
    }
    EXPECT_EQ(a.get(5), 9);
    // Positions have to fit 32 signed bits. These two are the first ones beyond either end, and
    // both are refused with a message.
    EXPECT_NE(a.put(long{1} << 31, 1), nullptr);
    EXPECT_NE(a.put(-(long{1} << 31) - 1, 1), nullptr);
}

TEST(SparseArrayTest, AllocateRangeCoversTheRange) {
    QelSparseArray_VEK_U16 a;
    ASSERT_EQ(a.allocateRange(10, 20), nullptr);
    // On an empty array the run starts at 0, not at 10, and includes position 20, hence 21 cells.
    EXPECT_EQ(shape(a), (std::vector<RunShape>{{0, 21}}));
    VekMsg* r = nullptr;
    QelSparseArray_VEK_U16 b(r, 10, 20, 2);  // [0,10) and [30,40)
    ASSERT_EQ(b.allocateRange(5, 45), nullptr);
    // The first run grows until it meets the second at 30, and the second grows to include 45.
    // Runs that touch are not merged.
    EXPECT_EQ(shape(b), (std::vector<RunShape>{{0, 30}, {30, 16}}));
}

TEST(SparseArrayTest, StoredFormIsBigEndianAndRoundTrips) {
    QelSparseArray_VEK_U16 a;
    ASSERT_EQ(a.put(5, 1), nullptr);
    ASSERT_EQ(a.put(6, 2), nullptr);
    ASSERT_EQ(a.optimize(1000, 10), nullptr);
    ASSERT_EQ(shape(a), (std::vector<RunShape>{{5, 2}}));
    // The run count takes 4 bytes, the start and the size 4 each, and the two cells 2 each.
    EXPECT_EQ(a.storageSize(), 16);
    Bytes mem = stored(a);
    EXPECT_EQ(mem, (Bytes{0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 1, 0, 2}));

    QelInteropBuffer r(mem.data(), static_cast<int64_t>(mem.size()));
    QelSparseArray_VEK_U16 back;
    ASSERT_EQ(back.put(100, 3), nullptr);  // cleared by the restore
    ASSERT_EQ(back.restoreFrom(r), nullptr);
    EXPECT_EQ(shape(back), shape(a));
    EXPECT_EQ(back.compareTo(a), 0);
    EXPECT_EQ(back.get(6), 2);

    // A negative start is stored as its two's complement.
    QelSparseArray_VEK_U16 negative;
    ASSERT_EQ(negative.put(-2, 7), nullptr);
    Bytes n = stored(negative);
    // Bytes 4 to 11 are the first run's start and size, right behind the run count.
    EXPECT_EQ(Bytes(n.begin() + 4, n.begin() + 12), (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 0, 0, 0, 1}));
}

TEST(SparseArrayTest, RestoreRefusesWhatDoesNotFit) {
    QelSparseArray_VEK_U16 a;
    ASSERT_EQ(a.put(5, 1), nullptr);
    ASSERT_EQ(a.optimize(1000, 10), nullptr);
    Bytes mem = stored(a);
    // The cut falls once at every byte of the stored form. Each failure must leave the array
    // without runs, so that no half-read data can be mistaken for a result.
    for (std::size_t n = 0; n < mem.size(); ++n) {
        QelInteropBuffer r(mem.data(), static_cast<int64_t>(n));
        QelSparseArray_VEK_U16 back;
        VekMsg* e = back.restoreFrom(r);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(e->errorCode(), kVekErrEndOfFile) << n;
        EXPECT_EQ(back.runs(), 0);
    }
    // Each form is a run count followed by a start, a size and the cells for every run. Data that
    // ends too early gives the end-of-file code, while complete data that contradicts itself, such
    // as position 1 in two runs, gives the invalid-file code. The last form announces 0x10000000
    // cells and has bytes for one.
    const struct {
        Bytes form;
        int32_t code;
    } bad[] = {
        // A count far beyond the bytes: refused before anything is made.
        {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, kVekErrEndOfFile},
        // Overlapping runs [0,2) and [1,2).
        {{0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1}, kVekErrInvalidFile},
        // Runs out of order.
        {{0, 0, 0, 2, 0, 0, 0, 9, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1}, kVekErrInvalidFile},
        // A run past the last 32-bit position.
        {{0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 1, 0, 1}, kVekErrInvalidFile},
        // A size that the bytes cannot hold.
        {{0, 0, 0, 1, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 1}, kVekErrEndOfFile},
    };
    for (const auto& c : bad) {
        Bytes form = c.form;
        QelInteropBuffer r(form.data(), static_cast<int64_t>(form.size()));
        QelSparseArray_VEK_U16 back;
        VekMsg* e = back.restoreFrom(r);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->errorCode(), c.code);
        EXPECT_EQ(back.runs(), 0);
    }
}

TEST(SparseArrayTest, CopiesAndComparisons) {
    QelSparseArray_VEK_U16 a;
    ASSERT_EQ(a.put(3, 0x0100), nullptr);
    QelSparseArray_VEK_U16 deep;
    // For this class copy() duplicates the cells, while assignment and copy construction share the
    // runs.
    ASSERT_EQ(deep.copy(a), nullptr);
    EXPECT_EQ(deep.compareTo(a), 0);
    ASSERT_EQ(deep.put(3, 0x0001), nullptr);
    EXPECT_EQ(a.get(3), 0x0100);  // a copy of its own
    EXPECT_GT(a.compareTo(deep), 0);

    {
        // Assignment shares the runs; both arrays let them go safely.
        QelSparseArray_VEK_U16 shared;
        shared = a;
        // Position 4 lies inside the shared run, so nothing has to grow and the new value is
        // visible through both arrays.
        ASSERT_EQ(shared.put(4, 9), nullptr);
        EXPECT_EQ(a.get(4), 9);
        QelSparseArray_VEK_U16 again(shared);
        // Assigning an array to itself must not let its runs go before taking them again.
        again = again;
        EXPECT_EQ(again.compareTo(a), 0);
    }
    // The two sharing arrays have been destroyed by now, and the runs they shared with a must
    // still be there.
    EXPECT_EQ(a.get(3), 0x0100);
    ASSERT_EQ(a.clear(), nullptr);
    EXPECT_EQ(a.runs(), 0);
    EXPECT_EQ(a.logicalSize(), 0);
    EXPECT_EQ(a.isConsistent(), 1);
    EXPECT_LT(a.compareTo(deep), 0);
}

// ---- QelSparseArray_VEK_BOOL --------------------------------------------------------------

TEST(SparseBitsTest, SetAndClearBits) {
    QelSparseArray_VEK_BOOL bits;
    ASSERT_EQ(bits.setBit(17), nullptr);
    ASSERT_EQ(bits.setBit(18), nullptr);
    ASSERT_EQ(bits.clearBit(17), nullptr);
    EXPECT_NE(bits.testBit(18), 0);
    EXPECT_EQ(bits.testBit(17), 0);
    // Bit 18 is bit 2 of cell 1, because a cell holds 16 bits and 18 = 16 + 2. The base class has
    // to be named, since get() on the bit array takes a bit number instead of a cell number.
    EXPECT_EQ(bits.QelSparseArray_VEK_U16::get(1), 0x0004);
    EXPECT_EQ(bits.get(100000), 0);
    ASSERT_EQ(bits.put(5, 1), nullptr);
    EXPECT_NE(bits.get(5), 0);
    ASSERT_EQ(bits.put(5, 0), nullptr);
    EXPECT_EQ(bits.get(5), 0);
    // Clearing a bit in no run makes no run.
    QelSparseArray_VEK_BOOL empty;
    ASSERT_EQ(empty.clearBit(40), nullptr);
    EXPECT_EQ(empty.runs(), 0);
    ASSERT_EQ(empty.allocateRange(0, 100), nullptr);
    // The last bit, 100, lies in cell 100 / 16 = 6, so cells 0 to 6 are needed.
    EXPECT_GE(empty.physicalCells(), 7);
}

// ---- QelStoredSparseArrayQelArray_VEK_U16 --------------------------------------------------

class StoredSparseTest : public ::testing::Test {
protected:
    // Keeps one reference for the fixture. Without it a vector would be deleted as soon as an
    // array released its cell, and the test could no longer read its count.
    QelArray_VEK_U16* held(std::initializer_list<uint16_t> cells) {
        QelArray_VEK_U16* v = vector(cells);
        v->addReference();
        mine_.push_back(v);
        return v;
    }
    // Runs after the arrays of the test body are destroyed, even when an ASSERT ended the test
    // early, so these removals give up the last references.
    void TearDown() override {
        for (QelArray_VEK_U16* v : mine_) v->removeReference();
    }
    std::vector<QelArray_VEK_U16*> mine_;
};

TEST_F(StoredSparseTest, PresenceWordsAndVectorForms) {
    QelStoredSparseArrayQelArray_VEK_U16 a;
    ASSERT_EQ(a.put(0, held({7})), nullptr);
    ASSERT_EQ(a.put(2, held({1, 2})), nullptr);
    // The single null position between the two vectors is shorter than the minimum gap of 10, so
    // it stays inside the run and the stored form gets an absent cell.
    ASSERT_EQ(a.optimize(1000, 10), nullptr);  // one run [0,3), the middle cell null
    ASSERT_EQ(a.runs(), 1);
    ASSERT_EQ(a.run(0)->size(), 3);
    Bytes mem(static_cast<std::size_t>(a.storageSize()));
    QelInteropBuffer b(mem.data(), static_cast<int64_t>(mem.size()));
    ASSERT_EQ(a.storeOn(b), nullptr);
    EXPECT_EQ(mem, (Bytes{0, 0, 0, 1,                          // one run
                          0, 0, 0, 0, 0, 0, 0, 3,              // start 0, 3 cells
                          0, 0, 0, 1, 0, 0, 0, 1, 0, 7,        // present: {7}
                          0, 0, 0, 0,                          // absent
                          0, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 2}));  // present: {1, 2}

    QelInteropBuffer r(mem.data(), static_cast<int64_t>(mem.size()));
    QelStoredSparseArrayQelArray_VEK_U16 back;
    ASSERT_EQ(back.restoreFrom(r), nullptr);
    EXPECT_EQ(back.compareTo(a), 0);
    EXPECT_EQ(back.get(1), nullptr);
    ASSERT_NE(back.get(2), nullptr);
    // The restore made this vector, and the array's cell is its only holder.
    EXPECT_EQ(back.get(2)->references(), 1u);

    // The first presence word lies behind the run count, start and size, in bytes 12 to 15, so
    // this changes its lowest byte from 1 to 2.
    mem[15] = 2;  // a presence word that is neither 0 nor 1
    QelInteropBuffer badWord(mem.data(), static_cast<int64_t>(mem.size()));
    VekMsg* e = back.restoreFrom(badWord);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->errorCode(), kVekErrInvalidFile);
}

TEST_F(StoredSparseTest, CellsHoldReferences) {
    QelArray_VEK_U16* v = held({1});
    QelArray_VEK_U16* w = held({2});
    {
        QelStoredSparseArrayQelArray_VEK_U16 a;
        ASSERT_EQ(a.put(4, v), nullptr);
        // One reference belongs to the fixture and one to the cell. Replacing v by w further down
        // gives back the cell's reference to v and takes one to w.
        EXPECT_EQ(v->references(), 2u);
        ASSERT_EQ(a.put(4, v), nullptr);  // the same vector: no change
        EXPECT_EQ(v->references(), 2u);
        ASSERT_EQ(a.put(4, w), nullptr);
        EXPECT_EQ(v->references(), 1u);
        EXPECT_EQ(w->references(), 2u);

        QelStoredSparseArrayQelArray_VEK_U16 shared;
        ASSERT_EQ(shared.copy(a), nullptr);  // the runs themselves
        EXPECT_EQ(shared.get(4), w);
        // Sharing counts the runs, not their cells, so the reference count of w stays at 2. Here
        // copy() shares and deepCopy() makes new vectors, unlike copy() of the 16-bit array.
        EXPECT_EQ(w->references(), 2u);
        QelStoredSparseArrayQelArray_VEK_U16 deep;
        ASSERT_EQ(deep.deepCopy(a), nullptr);
        EXPECT_NE(deep.get(4), w);
        EXPECT_EQ(deep.get(4)->compareTo(*w), 0);
        EXPECT_EQ(deep.compareTo(a), 0);
    }
    EXPECT_EQ(w->references(), 1u);  // every run and its cells let go
}

TEST_F(StoredSparseTest, SearchesCompareVectorsByContent) {
    QelStoredSparseArrayQelArray_VEK_U16 a;
    ASSERT_EQ(a.put(0, held({0, 0})), nullptr);  // all zero: the default
    ASSERT_EQ(a.put(1, held({3})), nullptr);
    ASSERT_EQ(a.put(2, held({3})), nullptr);
    // A third vector with the same content as cells 1 and 2, so a search that compared pointers
    // would find nothing.
    QelArray_VEK_U16* probe = held({3});
    EXPECT_EQ(a.indexOf(probe, 0), 1);
    EXPECT_EQ(a.indexOfNot(probe, 1), 3);  // a null cell is not equal
    // A null probe stands for the default, which a vector of zeros matches too, so position 0 is
    // found and the first other cell is at 1.
    EXPECT_EQ(a.indexOf(nullptr, 0), 0);
    EXPECT_EQ(a.indexOfNot(nullptr, 0), 1);
    long first = 0, end = 0;
    ASSERT_EQ(a.runOf(probe, first, end, 0), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(end, 3);
    // Counts the default cell ahead of the first {3}; the null cells after position 2 are not
    // included.
    EXPECT_EQ(a.physicalCellsNull(), 1);

    QelStoredSparseArrayQelArray_VEK_U16 b;
    ASSERT_EQ(b.put(0, nullptr), nullptr);
    ASSERT_EQ(b.put(1, held({3})), nullptr);
    // Searches treat the zero vector at position 0 like a null cell, but the order does not: a
    // holds a vector there and b holds none.
    EXPECT_GT(a.compareTo(b), 0);  // a null cell orders before a vector
}

TEST_F(StoredSparseTest, ConstructorKeepsAnEarlierFailure) {
    // The result parameter is read as well as written. With a failure already in it the
    // constructor builds no runs and leaves the message in place, so a chain of constructions
    // reports its first failure.
    VekMsg* earlier = VekErrorText("earlier", {});
    VekMsg* r = earlier;
    QelStoredSparseArrayQelArray_VEK_U16 a(r, 10, 10, 3);
    EXPECT_EQ(r, earlier);
    EXPECT_EQ(a.runs(), 0);
    r = nullptr;
    QelStoredSparseArrayQelArray_VEK_U16 b(r, 10, 10, 3);
    ASSERT_EQ(r, nullptr);
    EXPECT_EQ(b.runs(), 3);
    // Runs of 10 cells at a distance of 10 start at 0, 20 and 40.
    EXPECT_EQ(b.run(2)->start(), 40);
}

}  // namespace
