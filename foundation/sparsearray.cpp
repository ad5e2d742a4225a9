// Sparse arrays: the vector of 16-bit cells, and the run logic shared by
// the sparse arrays of 16-bit cells and of vectors.
//
// The run logic is written once (Core<Traits>) over two cell kinds: plain
// 16-bit values, whose default is 0, and vector pointers, whose default is
// a null or all-zero vector. Positions are computed in 64 bits, so no
// start + size sum can wrap; every stored position fits in 32 bits.
#include "qel/sparsearray.h"

#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "foundation/mempool.h"

namespace {

// The range of positions an int32_t start can hold. The maximum also caps cell and run counts,
// since those are kept in int32_t fields too.
constexpr int64_t kMinPosition = std::numeric_limits<int32_t>::min();
constexpr int64_t kMaxPosition = std::numeric_limits<int32_t>::max();
// Marks "no such position" in the optimize helpers. -1 could not serve there because it is a valid
// position, while this value lies far above kMaxPosition.
constexpr int64_t kNone = std::numeric_limits<int64_t>::max();

[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }
[[nodiscard]] VekMsg* truncated(const char* name) { return VekErrorArgs(kVekErrEndOfFile, {name}); }
[[nodiscard]] VekMsg* invalidForm(const char* name) { return VekErrorArgs(kVekErrInvalidFile, {name}); }
[[nodiscard]] VekMsg* noRoom(const char* name) { return VekErrorArgs(kVekErrCannotWrite, {name}); }

// Takes a 64-bit value, so a caller can test a position before narrowing it to the 32-bit start of
// a run.
bool inRange(int64_t i) { return i >= kMinPosition && i <= kMaxPosition; }

[[nodiscard]] VekMsg* outsidePositions(int64_t i) {
    return VekErrorText("Position %1 is outside the 32-bit positions of a sparse array",
                        {decimal(static_cast<long long>(i)).c_str()});
}

// Callers widen to 64 bits before subtracting, so the difference of two 32-bit sizes cannot
// overflow before its sign is taken.
int sign(int64_t d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

// ---- Cell kinds -------------------------------------------------------------------------

// What both kinds of run do alike: a run is made at its start with n
// cells, held and released by reference, and grown in place.
template <class R>
struct RunBasics {
    using Run = R;
    // Returns a run that already carries one reference, owned by the caller, who must put it in a
    // table or release it. On failure the result is null and r holds the error; with n at 0 and a
    // successful allocation r is left untouched. The start is narrowed to 32 bits here without a
    // check, so callers must have checked its range.
    static Run* make(int64_t start, long n, VekMsg*& r) {
        Run* run = new (std::nothrow) Run(static_cast<int32_t>(start));
        if (!run) {
            r = outOfMemory();
            return nullptr;
        }
        if (n > 0 && (r = run->resize(n))) {
            // No reference has been taken yet, so the run is deleted directly instead of released.
            delete run;
            return nullptr;
        }
        run->addReference();
        return run;
    }
    static void release(Run* r) { r->release(); }
    static void hold(Run* r) { r->addReference(); }
    static long size(const Run* r) { return r->size(); }
    static int64_t start(const Run* r) { return r->start(); }
    [[nodiscard]] static VekMsg* grow(Run* r, long n) { return r->resize(n); }
};

// Value is what a cell holds and Key is what a search is given; for plain cells both are the
// number itself.
struct U16Cells : RunBasics<QelSparseRun_VEK_U16> {
    using Value = uint16_t;
    using Key = uint16_t;
    static constexpr const char* kName = "QelSparseArray_VEK_U16";

    static Value cell(const Run* r, long k) { return r->get(k); }
    static void set(Run* r, long k, Value v) { r->put(k, v); }
    static bool isDefault(Key v) { return v == 0; }
    static bool matches(Value c, Key v) { return c == v; }

    static long storedCellsSize(const Run* r) { return 2 * r->size(); }
    static void storeCells(QelInteropBuffer& b, const Run* r) {
        for (long k = 0; k < r->size(); ++k) Put(b, r->get(k));
    }
    [[nodiscard]] static VekMsg* restoreCells(QelInteropBuffer& b, Run* r, long n) {
        // The bytes needed are compared with the bytes left before the loop starts. Eight cells
        // need 16 bytes, so with 10 left the form is refused without reading a cell.
        if (static_cast<uint64_t>(n) * 2 > static_cast<uint64_t>(b.size() - b.pos())) return truncated(kName);
        for (long k = 0; k < n; ++k) {
            uint16_t v = 0;
            Get(b, v);
            r->put(k, v);
        }
        return b.isOk() ? nullptr : truncated(kName);
    }
};

// Cells are counted pointers: set() on the run takes a reference to the new vector and drops the
// one on the old. Key is const because a search only reads the vector it is given.
struct VectorCells : RunBasics<QelStoredSparseRun_VEK_U16> {
    using Value = QelArray_VEK_U16*;
    using Key = const QelArray_VEK_U16*;
    static constexpr const char* kName = "QelStoredSparseArrayQelArray_VEK_U16";

    static Value cell(const Run* r, long k) { return r->get(k); }
    static void set(Run* r, long k, Value v) { r->set(k, v); }
    static bool isDefault(Key v) { return !v || v->isNull(); }
    // A default key matches null cells and all-zero vectors alike, so storing a null or a vector
    // of zeros makes no difference to a search. Other keys match by content, not by pointer: two
    // separate vectors holding 1, 2 match, while 1, 2 and 1, 2, 0 do not, because compareTo also
    // weighs the length.
    static bool matches(Key c, Key v) {
        if (isDefault(v)) return isDefault(c);
        return !isDefault(c) && c->compareTo(*v) == 0;
    }

    static long storedCellsSize(const Run* r) {
        long n = 0;
        // Each cell costs a 4-byte presence word, and a non-null vector adds its own stored form.
        // This must stay in step with storeCells, since Core::storeOn checks for room with this
        // figure.
        for (long k = 0; k < r->size(); ++k) n += 4 + (r->get(k) ? r->get(k)->storageSize() : 0);
        return n;
    }
    static void storeCells(QelInteropBuffer& b, const Run* r) {
        for (long k = 0; k < r->size(); ++k) {
            const QelArray_VEK_U16* v = r->get(k);
            Put(b, uint32_t{v ? 1u : 0u});
            // The result can be dropped because Core::storeOn checked room for the whole form,
            // vectors included, before the first word, and it tests the buffer again after the
            // last run.
            if (v) (void)v->storeOn(b);
        }
    }
    [[nodiscard]] static VekMsg* restoreCells(QelInteropBuffer& b, Run* r, long n) {
        // Four bytes is the least a cell can take, its presence word alone, so this is a lower
        // bound. The vectors check their own lengths as they are read.
        if (static_cast<uint64_t>(n) * 4 > static_cast<uint64_t>(b.size() - b.pos())) return truncated(kName);
        for (long k = 0; k < n; ++k) {
            uint32_t present = 2;
            Get(b, present);
            if (!b.isOk()) return truncated(kName);
            if (present > 1) return invalidForm(kName);
            // A 0 presence word leaves the cell null, as the freshly grown run has it. An all-zero
            // vector is written with presence 1 and so comes back as a vector, not as null.
            if (!present) continue;
            QelArray_VEK_U16* v = new (std::nothrow) QelArray_VEK_U16();
            if (!v) return outOfMemory();
            if (VekMsg* e = v->restoreFrom(b)) {
                // Nothing holds this vector yet, so it is deleted here. After set() the run holds
                // it, and a later failure frees it when Core::restoreFrom releases the run.
                delete v;
                return e;
            }
            r->set(k, v);
        }
        return nullptr;
    }
};

// ---- The run logic ---------------------------------------------------------------------------

template <class T>
struct Core {
    using Run = typename T::Run;
    using Value = typename T::Value;
    using Key = typename T::Key;

    // The end is exclusive and computed in 64 bits: a one-cell run at 2147483647 ends at
    // 2147483648, which no int32_t could hold.
    static int64_t endOf(const Run* r) { return T::start(r) + T::size(r); }

    // The last run whose start is not above i; run 0 when every start is
    // above i; -1 without runs.
    static long insertion(int32_t n, Run* const* runs, int64_t i) {
        // Binary search, which needs the runs in ascending order of start. With starts 0, 15 and
        // 30 and i = 20, the middle run (15) becomes best, then 30 is too high, and 1 is returned.
        // The result says nothing about whether that run reaches i; find() adds that test.
        if (n <= 0) return -1;
        long lo = 0, hi = n - 1, best = 0;
        while (lo <= hi) {
            long mid = lo + (hi - lo) / 2;
            if (T::start(runs[mid]) <= i) {
                best = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        return best;
    }

    // The run covering i, or -1.
    static long find(int32_t n, Run* const* runs, int64_t i) {
        // insertion() may give a run that ends before i, or run 0 when i lies below it, so both
        // bounds are tested. With runs [0, 10) and [15, 25), position 12 gives -1.
        long k = insertion(n, runs, i);
        if (k < 0) return -1;
        return (i >= T::start(runs[k]) && i < endOf(runs[k])) ? k : -1;
    }

    static Run** newTable(long n) { return static_cast<Run**>(mycalloc(static_cast<std::size_t>(n), sizeof(Run*))); }

    // Drops this array's reference to each run and frees the table. A run that another array
    // shares lives on there. Leaves a null table with count 0, the state the other methods treat
    // as empty.
    static void releaseAll(int32_t& n, Run**& runs) {
        for (int32_t k = 0; k < n; ++k) {
            if (runs[k]) T::release(runs[k]);
        }
        if (runs) myfree(runs);
        runs = nullptr;
        n = 0;
    }

    // The runs of other, shared: each gains a holder.
    [[nodiscard]] static VekMsg* share(int32_t& n, Run**& runs, int32_t on, Run* const* oruns) {
        // The new table is allocated before the old runs are let go, so a failed allocation leaves
        // the array as it was.
        Run** table = on > 0 ? newTable(on) : nullptr;
        if (on > 0 && !table) return outOfMemory();
        for (int32_t k = 0; k < on; ++k) {
            // Only the pointers are copied. A later put that lands in a shared run, or grows it,
            // changes the run for both arrays, while inserting a run or replacing the table
            // affects one array alone.
            T::hold(oruns[k]);
            table[k] = oruns[k];
        }
        releaseAll(n, runs);
        n = on;
        runs = table;
        return nullptr;
    }

    // Takes over the caller's reference to run on success without adding one. On failure the table
    // is unchanged and the caller still owns the run and must release it. The position at must lie
    // in 0..n and keep the starts ascending.
    [[nodiscard]] static VekMsg* insertRun(int32_t& n, Run**& runs, long at, Run* run) {
        Run** table = newTable(n + 1);
        if (!table) return outOfMemory();
        for (long k = 0; k < at; ++k) table[k] = runs[k];
        table[at] = run;
        for (long k = at; k < n; ++k) table[k + 1] = runs[k];
        if (runs) myfree(runs);
        runs = table;
        ++n;
        return nullptr;
    }

    // Keeps the first min(n, count) runs as they are and adds or drops runs at the tail. A count
    // below 1 empties the array. The size and distance affect new runs only, and values below 1
    // select the defaults.
    [[nodiscard]] static VekMsg* resizeRuns(int32_t& n, Run**& runs, long count, long runSize, long distance) {
        if (count < 1) {
            releaseAll(n, runs);
            return nullptr;
        }
        if (count > kMaxPosition) return outOfMemory();
        if (runSize < 1) runSize = QelSparseArray_VEK_U16::kDefaultRunSize;
        if (distance < 1) distance = QelSparseArray_VEK_U16::kDefaultDistance;
        Run** table = newTable(count);
        if (!table) return outOfMemory();
        long keep = n < count ? n : count;
        for (long k = 0; k < keep; ++k) table[k] = runs[k];
        // The first added run begins right where the last kept one ends; the distance applies
        // between added runs. From empty, with size 10 and distance 5, the runs start at 0, 15 and
        // 30. After a kept run [0, 10), the next ones start at 10 and 25.
        int64_t next = keep > 0 ? endOf(runs[keep - 1]) : 0;
        for (long k = keep; k < count; ++k) {
            VekMsg* r = nullptr;
            // Tests the last cell the new run would hold, since an end one past the highest
            // position is still allowed.
            if (next + runSize - 1 > kMaxPosition) r = outsidePositions(next + runSize - 1);
            Run* run = r ? nullptr : T::make(next, runSize, r);
            if (!run) {
                // Only the runs made here are released. Entries below keep are borrowed from the
                // old table, which still owns their references and stays in use after the failure.
                for (long j = keep; j < k; ++j) T::release(table[j]);
                myfree(table);
                return r;
            }
            table[k] = run;
            next = T::start(run) + runSize + distance;
        }
        // Surplus runs are dropped only once nothing can fail any more. The kept runs move to the
        // new table together with their references, so their counts do not change.
        for (long k = keep; k < n; ++k) T::release(runs[k]);
        if (runs) myfree(runs);
        runs = table;
        n = static_cast<int32_t>(count);
        return nullptr;
    }

    static Value get(int32_t n, Run* const* runs, int64_t i) {
        // A position in a gap, below the first run or past the last one reads as the default, 0 or
        // a null pointer. Reading makes no run.
        long k = find(n, runs, i);
        return k < 0 ? Value{} : T::cell(runs[k], static_cast<long>(i - T::start(runs[k])));
    }

    // The run and the offset in it that hold position i, the run made or
    // grown as a write there needs.
    [[nodiscard]] static VekMsg* reach(int32_t& n, Run**& runs, int64_t i, Run*& run, long& offset) {
        if (!inRange(i)) return outsidePositions(i);
        // Guarantees at least one run, because insertion() gives -1 on an empty table and would
        // index in front of it. The run made here starts at 0, whatever i is; the steps below then
        // adapt to i.
        if (n == 0) {
            if (VekMsg* r = resizeRuns(n, runs, 1, QelSparseArray_VEK_U16::kDefaultRunSize, 0)) return r;
        }
        run = runs[insertion(n, runs, i)];
        if (i < T::start(run)) {
            // Below the first run: a new first run, so nothing is written
            // outside a run's cells.
            VekMsg* r = nullptr;
            // The new run has a single cell at i and the old first run is not extended downwards.
            // Writing -1, -2 and -3 in turn therefore makes three one-cell runs.
            Run* first = T::make(i, 1, r);
            if (!first) return r;
            if ((r = insertRun(n, runs, 0, first))) {
                T::release(first);
                return r;
            }
            run = first;
        }
        int64_t off = i - T::start(run);
        // The run found is the last one starting at or below i, so growing it up to i cannot reach
        // the next run's start. For a run [0, 10) and i = 14, it grows to 15 cells and 10..13 read
        // as the default.
        if (off >= T::size(run)) {
            // A run can begin at a negative position, so the offset can exceed 32 bits even though
            // i does not: from -10 to 2147483640 is 2147483650.
            if (off + 1 > kMaxPosition) return outOfMemory();
            if (VekMsg* r = T::grow(run, static_cast<long>(off + 1))) return r;
        }
        offset = static_cast<long>(off);
        return nullptr;
    }

    [[nodiscard]] static VekMsg* put(int32_t& n, Run**& runs, int64_t i, Value v) {
        Run* run = nullptr;
        long offset = 0;
        if (VekMsg* r = reach(n, runs, i, run, offset)) return r;
        T::set(run, offset, v);
        return nullptr;
    }

    // Makes cells for all positions from..to, both ends included, by growing existing runs and
    // adding at most one below the first. An empty range succeeds and does nothing. If a later
    // step fails, the runs already grown keep their new size; stored values are not affected.
    [[nodiscard]] static VekMsg* allocateRange(int32_t& n, Run**& runs, int64_t from, int64_t to) {
        if (to < from) return nullptr;
        if (!inRange(from)) return outsidePositions(from);
        if (!inRange(to)) return outsidePositions(to);
        // As in reach(), the first run starts at 0 and not at from. The loop below then grows it
        // as needed: for 100..109 a run of 10 cells is made and then grown to 110 cells.
        if (n == 0) {
            if (to - from + 1 > kMaxPosition) return outOfMemory();
            if (VekMsg* r = resizeRuns(n, runs, 1, static_cast<long>(to - from + 1), 0)) return r;
        }
        int64_t pos = to;
        // Works downwards from to, closing each gap by growing the run below it. With runs [0, 10)
        // and [15, 25) and the range 5..30, the second run grows to 16 cells to reach 30, pos
        // drops to 14, the first run grows to 15 cells, and pos = -1 ends the loop.
        while (pos >= from) {
            Run* run = runs[insertion(n, runs, pos)];
            if (pos < T::start(run)) {
                // What lies below the first run becomes a new first run.
                VekMsg* r = nullptr;
                Run* first = T::make(from, static_cast<long>(pos - from + 1), r);
                if (!first) return r;
                if ((r = insertRun(n, runs, 0, first))) {
                    T::release(first);
                    return r;
                }
                break;
            }
            int64_t off = pos - T::start(run);
            if (off >= T::size(run)) {
                if (off + 1 > kMaxPosition) return outOfMemory();
                if (VekMsg* r = T::grow(run, static_cast<long>(off + 1))) return r;
            }
            // Everything from this run's start up to the old pos now has a cell, so the search
            // goes on just below it. This makes pos fall on each pass, which ends the loop.
            pos = T::start(run) - 1;
        }
        return nullptr;
    }

    // ---- Searches ----
    // For a non-default v only the run covering start is searched. For the
    // default, a position outside every run holds the default.

    static long indexOf(int32_t n, Run* const* runs, Key v, int64_t start) {
        if (!T::isDefault(v)) {
            long k = find(n, runs, start);
            if (k < 0) return -1;
            Run* r = runs[k];
            for (int64_t p = start; p < endOf(r); ++p) {
                if (T::matches(T::cell(r, static_cast<long>(p - T::start(r))), v)) return static_cast<long>(p);
            }
            return -1;
        }
        // Without runs every position holds the default, so the start is itself the answer.
        if (n <= 0) return static_cast<long>(start);
        Run* r = runs[insertion(n, runs, start)];
        if (start < T::start(r) || start >= endOf(r)) return static_cast<long>(start);
        for (int64_t p = start; p < endOf(r); ++p) {
            if (T::isDefault(T::cell(r, static_cast<long>(p - T::start(r))))) return static_cast<long>(p);
        }
        return static_cast<long>(endOf(r));
    }

    static long indexOfNot(int32_t n, Run* const* runs, Key v, int64_t start) {
        if (!T::isDefault(v)) {
            long k = find(n, runs, start);
            if (k < 0) return -1;
            Run* r = runs[k];
            for (int64_t p = start; p < endOf(r); ++p) {
                if (!T::matches(T::cell(r, static_cast<long>(p - T::start(r))), v)) return static_cast<long>(p);
            }
            return -1;
        }
        if (n <= 0) return -1;
        long k = insertion(n, runs, start);
        int64_t p = start;
        // Moves start to the next stored cell, since positions outside the runs cannot hold a
        // value. With runs [0, 10) and [15, 25), a start of 12 becomes 15; a start below the first
        // run becomes that run's start.
        if (p >= endOf(runs[k])) {
            if (++k >= n) return -1;
            p = T::start(runs[k]);
        } else if (p < T::start(runs[k])) {
            p = T::start(runs[k]);
        }
        Run* r = runs[k];
        for (; p < endOf(r); ++p) {
            if (!T::isDefault(T::cell(r, static_cast<long>(p - T::start(r))))) return static_cast<long>(p);
        }
        return -1;
    }

    // The stretch found is [first, end), from two searches: one for the value and one for the
    // first position after it that differs. Both outputs are written as soon as a beginning is
    // found, so with a result of 0 end can be -1; when no beginning is found they are left
    // untouched.
    static int runOf(int32_t n, Run* const* runs, Key v, long& first, long& end, int64_t start) {
        long f = indexOf(n, runs, v, start);
        if (f == -1) return 0;
        long e = indexOfNot(n, runs, v, int64_t{f} + 1);
        first = f;
        end = e;
        return e != -1;
    }

    static int runOfNot(int32_t n, Run* const* runs, Key v, long& first, long& end, int64_t start) {
        long f = indexOfNot(n, runs, v, start);
        if (f == -1) return 0;
        long e = indexOf(n, runs, v, int64_t{f} + 1);
        first = f;
        end = e;
        return e != -1;
    }

    // ---- Sizes ----

    static long logicalSize(int32_t n, Run* const* runs) {
        // The end of the last run, counted from position 0, and not a number of cells: runs [0,
        // 10) and [15, 25) give 25 here and 20 in physicalCells.
        return n > 0 ? static_cast<long>(endOf(runs[n - 1])) : 0;
    }

    static long physicalCells(int32_t n, Run* const* runs) {
        long total = 0;
        for (int32_t k = 0; k < n; ++k) total += T::size(runs[k]);
        return total;
    }

    // Counts, in each run, the first stretch of default cells after any leading values. Cells 7,
    // 0, 0, 5, 0 add 2 to the total.
    static long physicalCellsNull(int32_t n, Run* const* runs) {
        long total = 0;
        for (int32_t k = 0; k < n; ++k) {
            const Run* r = runs[k];
            long p = 0;
            while (p < T::size(r) && !T::isDefault(T::cell(r, p))) ++p;
            while (p < T::size(r) && T::isDefault(T::cell(r, p))) {
                ++p;
                ++total;
            }
        }
        return total;
    }

    // ---- optimize ----

    // The first position at or after p holding a non-default value.
    static int64_t nextValue(int32_t n, Run* const* runs, int64_t p) {
        // Starts at the run insertion() picks and goes on through the later ones, so gaps and
        // all-default runs are skipped. Cells of the first run that lie before p are passed over
        // by the inner loop's starting point.
        for (long k = n > 0 ? insertion(n, runs, p) : n; k < n; ++k) {
            const Run* r = runs[k];
            for (int64_t q = p > T::start(r) ? p : T::start(r); q < endOf(r); ++q) {
                if (!T::isDefault(T::cell(r, static_cast<long>(q - T::start(r))))) return q;
            }
        }
        return kNone;
    }

    // The first position at or after p holding the default value.
    static int64_t nextDefault(int32_t n, Run* const* runs, int64_t p) {
        for (;;) {
            long k = find(n, runs, p);
            // A position no run covers holds the default, so a gap ends the search. When runs
            // touch, the outer loop finds the next run at the old one's end and continues. Each
            // pass moves p forward because find() only returns a run that reaches beyond p.
            if (k < 0) return p;
            const Run* r = runs[k];
            for (; p < endOf(r); ++p) {
                if (T::isDefault(T::cell(r, static_cast<long>(p - T::start(r))))) return p;
            }
        }
    }

    // A new run of positions [from, to) with the cells the runs hold there.
    static Run* appendRun(int32_t n, Run* const* runs, int64_t from, int64_t to, VekMsg*& r) {
        Run* run = T::make(from, static_cast<long>(to - from), r);
        if (!run) return nullptr;
        // Visits the runs that may overlap [from, to) and copies only the overlap. Positions that
        // fall in a gap between them keep the default of the new run, so two runs merged into one
        // read the same as before. For vector cells set() adds a reference; the vectors are
        // shared, not duplicated.
        for (long k = insertion(n, runs, from); k >= 0 && k < n && T::start(runs[k]) < to; ++k) {
            const Run* s = runs[k];
            int64_t a = from > T::start(s) ? from : T::start(s);
            int64_t b = to < endOf(s) ? to : endOf(s);
            for (int64_t p = a; p < b; ++p) {
                T::set(run, static_cast<long>(p - from), T::cell(s, static_cast<long>(p - T::start(s))));
            }
        }
        return run;
    }

    // Rebuilds the runs around the stored values, dropping defaults at the edges and splitting at
    // gaps. The segments are collected first, then new runs are filled from the old ones, which
    // must therefore stay alive until the end. A failure leaves the array unchanged, and other
    // arrays sharing the old runs do not notice.
    [[nodiscard]] static VekMsg* optimize(int32_t& n, Run**& runs, long maxRun, long minGap) {
        std::vector<std::pair<int64_t, int64_t>> segments;
        int64_t s = n > 0 ? nextValue(n, runs, T::start(runs[0])) : kNone;
        int64_t segmentStart = s;
        while (s != kNone) {
            // s..e is a stretch of values and z is the next value after it, so e..z holds
            // defaults. A missing z means e closes the last segment.
            int64_t e = nextDefault(n, runs, s);
            int64_t z = nextValue(n, runs, e);
            if (z == kNone) {
                segments.emplace_back(segmentStart, e);
                break;
            }
            // With values at 0..2, 5..6 and 20..21, minGap 8 and maxRun 100, the gap 3..4 is kept
            // inside the segment, the gap 7..19 splits, and the result is [0, 7) and [20, 22). The
            // length is tested only at a gap, so an unbroken stretch longer than maxRun stays one
            // run.
            if (z - e >= minGap || e - segmentStart >= maxRun) {
                segments.emplace_back(segmentStart, e);
                segmentStart = z;
            }
            s = z;
        }
        Run** table = segments.empty() ? nullptr : newTable(static_cast<long>(segments.size()));
        if (!segments.empty() && !table) return outOfMemory();
        for (std::size_t k = 0; k < segments.size(); ++k) {
            VekMsg* r = nullptr;
            table[k] = appendRun(n, runs, segments[k].first, segments[k].second, r);
            if (!table[k]) {
                for (std::size_t j = 0; j < k; ++j) T::release(table[j]);
                myfree(table);
                return r;
            }
        }
        // An array holding nothing but defaults gives no segments and ends up here with a null
        // table and no runs.
        releaseAll(n, runs);
        runs = table;
        n = static_cast<int32_t>(segments.size());
        return nullptr;
    }

    // ---- Stored form ----

    static long storageSize(int32_t n, Run* const* runs) {
        long total = 4;
        for (int32_t k = 0; k < n; ++k) total += 8 + T::storedCellsSize(runs[k]);
        return total;
    }

    [[nodiscard]] static VekMsg* storeOn(int32_t n, Run* const* runs, QelInteropBuffer& b) {
        // Checking the whole size first means a form that does not fit is refused before any of it
        // is written.
        if (!b.fits(static_cast<std::size_t>(storageSize(n, runs)))) return noRoom(T::kName);
        Put(b, static_cast<uint32_t>(n));
        for (int32_t k = 0; k < n; ++k) {
            // A negative start goes out as its 32-bit two's complement, -5 as 4294967291, and
            // restoreFrom turns it back with the opposite cast.
            Put(b, static_cast<uint32_t>(static_cast<int32_t>(T::start(runs[k]))));
            Put(b, static_cast<uint32_t>(T::size(runs[k])));
            T::storeCells(b, runs[k]);
        }
        return b.isOk() ? nullptr : noRoom(T::kName);
    }

    [[nodiscard]] static VekMsg* restoreFrom(int32_t& n, Run**& runs, QelInteropBuffer& b) {
        // The old contents go first, so after any failure below the array is empty, not as it was
        // before the call.
        releaseAll(n, runs);
        uint32_t count = 0;
        Get(b, count);
        if (!b.isOk()) return truncated(T::kName);
        // A run takes at least its 8-byte header, which bounds the count by the bytes left before
        // a table of that length is allocated.
        if (count > static_cast<uint32_t>(b.size() - b.pos()) / 8) return truncated(T::kName);
        if (count == 0) return nullptr;
        Run** table = newTable(static_cast<long>(count));
        if (!table) return outOfMemory();
        int32_t made = 0;
        VekMsg* failure = nullptr;
        int64_t previousEnd = kMinPosition;
        for (uint32_t k = 0; k < count && !failure; ++k) {
            uint32_t startWord = 0, size = 0;
            Get(Get(b, startWord), size);
            if (!b.isOk()) {
                failure = truncated(T::kName);
                break;
            }
            int64_t start = static_cast<int32_t>(startWord);
            // Keeps the order that insertion() relies on: each run must begin at or after the end
            // of the one before. After a run [0, 10) a start of 10 is accepted and 8 is refused.
            // The last cell must also be a valid position.
            if (size > static_cast<uint32_t>(kMaxPosition) || start < previousEnd ||
                start + size - 1 > kMaxPosition) {
                failure = invalidForm(T::kName);
                break;
            }
            Run* run = T::make(start, 0, failure);
            if (!run) break;
            // The run enters the table before its cells are read, so that the clean-up below
            // releases it if growing or reading fails.
            table[made++] = run;
            if (size > 0) {
                // A cell takes more than one byte in either form, so this coarse test limits how
                // much memory grow() is asked for. The exact test follows in restoreCells.
                if (static_cast<uint64_t>(size) > static_cast<uint64_t>(b.size() - b.pos())) {
                    failure = truncated(T::kName);
                    break;
                }
                if ((failure = T::grow(run, static_cast<long>(size)))) break;
                failure = T::restoreCells(b, run, static_cast<long>(size));
            }
            previousEnd = start + size;
        }
        if (failure) {
            for (int32_t j = 0; j < made; ++j) T::release(table[j]);
            myfree(table);
            return failure;
        }
        runs = table;
        n = static_cast<int32_t>(count);
        return nullptr;
    }
};

using U16Core = Core<U16Cells>;
using VectorCore = Core<VectorCells>;

}  // namespace

// ---- QelArray_VEK_U16 ------------------------------------------------------------------------

QelArray_VEK_U16::QelArray_VEK_U16(VekMsg*& result, long n) { result = resize(n); }

QelArray_VEK_U16::~QelArray_VEK_U16() {
    if (cells_) myfree(cells_);
}

// Always moves to a new block when n is positive, even for the same size, so pointers to the old
// cells become invalid. The first min(n, old size) cells are kept. If the allocation fails, the
// old cells and size remain.
VekMsg* QelArray_VEK_U16::resize(long n) {
    if (n < 1) {
        if (cells_) myfree(cells_);
        cells_ = nullptr;
        size_ = 0;
        return nullptr;
    }
    if (n > kMaxPosition) return outOfMemory();
    auto* cells = static_cast<uint16_t*>(mycalloc(static_cast<std::size_t>(n), sizeof(uint16_t)));
    if (!cells) return outOfMemory();
    long keep = n < size_ ? n : size_;
    if (keep > 0) std::memcpy(cells, cells_, static_cast<std::size_t>(keep) * sizeof(uint16_t));
    if (cells_) myfree(cells_);
    cells_ = cells;
    size_ = static_cast<int32_t>(n);
    return nullptr;
}

// Takes the cells [from, to) of other. A negative or too large to means the end of other, and a
// from beyond to gives an empty vector: from a vector of 5 cells, 3 to 99 copies the last two.
VekMsg* QelArray_VEK_U16::copy(const QelArray_VEK_U16& other, long from, long to) {
    if (&other == this) {
        if (from <= 0 && (to < 0 || to >= size_)) return nullptr;
    }
    if (to < 0 || to > other.size_) to = other.size_;
    if (from < 0) from = 0;
    if (from > to) from = to;
    long n = to - from;
    if (n < 1) return resize(0);
    auto* cells = static_cast<uint16_t*>(mycalloc(static_cast<std::size_t>(n), sizeof(uint16_t)));
    if (!cells) return outOfMemory();
    // Filled before the old block is freed, which is what lets a vector copy a part of itself.
    std::memcpy(cells, other.cells_ + from, static_cast<std::size_t>(n) * sizeof(uint16_t));
    if (cells_) myfree(cells_);
    cells_ = cells;
    size_ = static_cast<int32_t>(n);
    return nullptr;
}

long QelArray_VEK_U16::indexOf(uint16_t v, long start) const {
    if (start < 0) return -1;
    for (long i = start; i < size_; ++i) {
        if (cells_[i] == v) return i;
    }
    return -1;
}

long QelArray_VEK_U16::indexOfNot(uint16_t v, long start) const {
    if (start < 0) return -1;
    for (long i = start; i < size_; ++i) {
        if (cells_[i] != v) return i;
    }
    return -1;
}

// Unlike the sparse version, a stretch that reaches the end of the vector counts as complete: in
// 4, 7, 7 the value 7 gives first = 1, end = 3 and the result 1.
int QelArray_VEK_U16::runOf(uint16_t v, long& first, long& end, long start) const {
    long f = indexOf(v, start);
    if (f < 0) return 0;
    long e = indexOfNot(v, f + 1);
    first = f;
    end = e < 0 ? size_ : e;
    return 1;
}

int QelArray_VEK_U16::runOfNot(uint16_t v, long& first, long& end, long start) const {
    long f = indexOfNot(v, start);
    if (f < 0) return 0;
    long e = indexOf(v, f + 1);
    first = f;
    end = e < 0 ? size_ : e;
    return 1;
}

// Counts the first stretch at or after start, not all occurrences: in 7, 7, 0, 7 the value 7 gives
// 2.
long QelArray_VEK_U16::occurrencesOf(uint16_t v, long start) const {
    long first = 0, end = 0;
    return runOf(v, first, end, start) ? end - first : 0;
}

long QelArray_VEK_U16::occurrencesOfNot(uint16_t v, long start) const {
    long first = 0, end = 0;
    return runOfNot(v, first, end, start) ? end - first : 0;
}

// Orders by the first differing cell as unsigned numbers, and if one vector is the beginning of
// the other, the shorter is smaller. The first test spares the loop when a vector is compared with
// itself and also covers two empty vectors.
int QelArray_VEK_U16::compareTo(const QelArray_VEK_U16& other) const {
    if (cells_ == other.cells_ && size_ == other.size_) return 0;
    long n = size_ < other.size_ ? size_ : other.size_;
    for (long i = 0; i < n; ++i) {
        if (cells_[i] != other.cells_[i]) return cells_[i] < other.cells_[i] ? -1 : 1;
    }
    return sign(int64_t{size_} - other.size_);
}

// An empty vector counts as null too, which makes it a default value in the sparse array of
// vectors.
int QelArray_VEK_U16::isNull() const {
    for (long i = 0; i < size_; ++i) {
        if (cells_[i]) return 0;
    }
    return 1;
}

// Returns null when the last reference went and the vector was deleted, so a caller must go on
// with the returned pointer, not the old one. Deleting itself also means the vector must have come
// from new.
QelArray_VEK_U16* QelArray_VEK_U16::removeReference() {
    if (dropReference()) {
        delete this;
        return nullptr;
    }
    return this;
}

VekMsg* QelArray_VEK_U16::storeOn(QelInteropBuffer& b) const {
    if (!b.fits(static_cast<std::size_t>(storageSize()))) return noRoom("QelArray_VEK_U16");
    Put(b, static_cast<uint32_t>(size_));
    for (long i = 0; i < size_; ++i) Put(b, cells_[i]);
    return b.isOk() ? nullptr : noRoom("QelArray_VEK_U16");
}

VekMsg* QelArray_VEK_U16::restoreFrom(QelInteropBuffer& b) {
    uint32_t n = 0;
    Get(b, n);
    if (!b.isOk()) return truncated("QelArray_VEK_U16");
    // The product is formed in 64 bits because a length of 2147483648 doubled in 32 bits would
    // wrap to 0 and pass. Being done before resize(), a refusal here leaves the old cells in
    // place.
    if (static_cast<uint64_t>(n) * 2 > static_cast<uint64_t>(b.size() - b.pos())) {
        return truncated("QelArray_VEK_U16");
    }
    if (VekMsg* r = resize(static_cast<long>(n))) return r;
    for (long i = 0; i < size_; ++i) Get(b, cells_[i]);
    return b.isOk() ? nullptr : truncated("QelArray_VEK_U16");
}

// ---- QelSparseArray_VEK_U16 ---------------------------------------------------------------------

QelSparseArray_VEK_U16::QelSparseArray_VEK_U16(VekMsg*& result, long runSize, long distance,
                                               long runCount) {
    // A count below 1 leaves the array without runs; the first put then makes one.
    result = runCount > 0 ? resizeRuns(runCount, runSize, distance) : nullptr;
}

QelSparseArray_VEK_U16::~QelSparseArray_VEK_U16() { U16Core::releaseAll(runCount_, runs_); }

// Shares the runs of other by reference, so writes into them show in both arrays. copy() is the
// way to get independent runs.
QelSparseArray_VEK_U16::QelSparseArray_VEK_U16(const QelSparseArray_VEK_U16& other) {
    (void)U16Core::share(runCount_, runs_, other.runCount_, other.runs_);
}

QelSparseArray_VEK_U16& QelSparseArray_VEK_U16::operator=(const QelSparseArray_VEK_U16& other) {
    if (this != &other) (void)U16Core::share(runCount_, runs_, other.runCount_, other.runs_);
    return *this;
}

VekMsg* QelSparseArray_VEK_U16::resizeRuns(long runCount, long runSize, long distance) {
    return U16Core::resizeRuns(runCount_, runs_, runCount, runSize, distance);
}

uint16_t QelSparseArray_VEK_U16::get(long i) const { return U16Core::get(runCount_, runs_, i); }

VekMsg* QelSparseArray_VEK_U16::put(long i, uint16_t v) { return U16Core::put(runCount_, runs_, i, v); }

VekMsg* QelSparseArray_VEK_U16::allocateRange(long from, long to) {
    return U16Core::allocateRange(runCount_, runs_, from, to);
}

VekMsg* QelSparseArray_VEK_U16::clear() {
    U16Core::releaseAll(runCount_, runs_);
    return nullptr;
}

// Duplicates the runs, unlike the copy constructor and assignment. The new table is complete
// before the old runs are released, so a failure leaves the target unchanged.
VekMsg* QelSparseArray_VEK_U16::copy(const QelSparseArray_VEK_U16& other) {
    if (this == &other) return nullptr;
    int32_t n = other.runCount_;
    QelSparseRun_VEK_U16** table = n > 0 ? U16Core::newTable(n) : nullptr;
    if (n > 0 && !table) return outOfMemory();
    for (int32_t k = 0; k < n; ++k) {
        const QelSparseRun_VEK_U16* s = other.runs_[k];
        VekMsg* r = nullptr;
        table[k] = U16Cells::make(s->start(), 0, r);
        if (table[k] && (r = table[k]->copy(*s))) {
            table[k]->release();
            // Clearing the entry brings a failed cell copy to the same exit as a failed make; r
            // already holds the error in both cases.
            table[k] = nullptr;
        }
        if (!table[k]) {
            for (int32_t j = 0; j < k; ++j) table[j]->release();
            myfree(table);
            return r;
        }
    }
    U16Core::releaseAll(runCount_, runs_);
    runCount_ = n;
    runs_ = table;
    return nullptr;
}

VekMsg* QelSparseArray_VEK_U16::optimize(long maxRun, long minGap) {
    return U16Core::optimize(runCount_, runs_, maxRun, minGap);
}

long QelSparseArray_VEK_U16::indexOf(uint16_t v, long start) const {
    return U16Core::indexOf(runCount_, runs_, v, start);
}

long QelSparseArray_VEK_U16::indexOfNot(uint16_t v, long start) const {
    return U16Core::indexOfNot(runCount_, runs_, v, start);
}

int QelSparseArray_VEK_U16::runOf(uint16_t v, long& first, long& end, long start) const {
    return U16Core::runOf(runCount_, runs_, v, first, end, start);
}

int QelSparseArray_VEK_U16::runOfNot(uint16_t v, long& first, long& end, long start) const {
    return U16Core::runOfNot(runCount_, runs_, v, first, end, start);
}

long QelSparseArray_VEK_U16::logicalSize() const { return U16Core::logicalSize(runCount_, runs_); }

long QelSparseArray_VEK_U16::physicalCells() const { return U16Core::physicalCells(runCount_, runs_); }

long QelSparseArray_VEK_U16::physicalCellsNull() const {
    return U16Core::physicalCellsNull(runCount_, runs_);
}

// Compares the layout of the runs, not the values read at each position. An array with one
// all-zero run is greater than an array without runs, although both read 0 everywhere. Equal
// results can therefore need the same run boundaries, which optimize() may change.
int QelSparseArray_VEK_U16::compareTo(const QelSparseArray_VEK_U16& other) const {
    int32_t n = runCount_ < other.runCount_ ? runCount_ : other.runCount_;
    for (int32_t k = 0; k < n; ++k) {
        const QelSparseRun_VEK_U16* a = runs_[k];
        const QelSparseRun_VEK_U16* b = other.runs_[k];
        if (a->start() != b->start()) return a->start() < b->start() ? -1 : 1;
        if (int c = a->compareTo(*b)) return c;
    }
    return sign(int64_t{runCount_} - other.runCount_);
}

long QelSparseArray_VEK_U16::storageSize() const { return U16Core::storageSize(runCount_, runs_); }

VekMsg* QelSparseArray_VEK_U16::storeOn(QelInteropBuffer& b) const {
    return U16Core::storeOn(runCount_, runs_, b);
}

VekMsg* QelSparseArray_VEK_U16::restoreFrom(QelInteropBuffer& b) {
    return U16Core::restoreFrom(runCount_, runs_, b);
}

// ---- QelSparseArray_VEK_BOOL --------------------------------------------------------------------

VekMsg* QelSparseArray_VEK_BOOL::clearBit(long b) {
    uint16_t cell = getCellValue(b);
    // Leaving early for an empty cell keeps the call from making or growing a run just to store a
    // 0.
    if (cell == 0) return nullptr;
    // The complement is computed as int, hence the cast back to 16 bits.
    return QelSparseArray_VEK_U16::put(getCellIndex(b), static_cast<uint16_t>(cell & ~mask(b)));
}

// ---- QelStoredSparseRun_VEK_U16 --------------------------------------------------------------------

QelStoredSparseRun_VEK_U16::~QelStoredSparseRun_VEK_U16() {
    // Each non-null cell owns one reference to its vector, and this is where they are given back.
    for (long k = 0; k < size_; ++k) {
        if (cells_[k]) cells_[k]->removeReference();
    }
    if (cells_) myfree(cells_);
}

// The index must lie in 0..size_ - 1; it is not checked. The caller's own reference, if it has
// one, is not taken over. Setting the same pointer again returns early and leaves the count as it
// is.
void QelStoredSparseRun_VEK_U16::set(long k, QelArray_VEK_U16* v) {
    QelArray_VEK_U16* old = cells_[k];
    if (old == v) return;
    if (v) v->addReference();
    cells_[k] = v;
    if (old) old->removeReference();
}

VekMsg* QelStoredSparseRun_VEK_U16::resize(long n) {
    if (n < 0) n = 0;
    if (n > kMaxPosition) return outOfMemory();
    QelArray_VEK_U16** cells = nullptr;
    if (n > 0) {
        // Cells beyond the kept ones are not written here, so the run counts on mycalloc giving
        // zeroed memory: set() and the destructor would otherwise release stray pointers.
        cells = static_cast<QelArray_VEK_U16**>(mycalloc(static_cast<std::size_t>(n), sizeof(QelArray_VEK_U16*)));
        if (!cells) return outOfMemory();
    }
    long keep = n < size_ ? n : size_;
    // The kept pointers move with their references, so no count changes. Only vectors in the cells
    // cut off are released.
    for (long k = 0; k < keep; ++k) cells[k] = cells_[k];
    for (long k = keep; k < size_; ++k) {
        if (cells_[k]) cells_[k]->removeReference();
    }
    if (cells_) myfree(cells_);
    cells_ = cells;
    size_ = static_cast<int32_t>(n);
    return nullptr;
}

// ---- QelStoredSparseArrayQelArray_VEK_U16 ----------------------------------------------------------

QelStoredSparseArrayQelArray_VEK_U16::QelStoredSparseArrayQelArray_VEK_U16(VekMsg*& result, long runSize,
                                                                           long distance, long runCount) {
    // Reads result before setting it, so the caller must pass in a null pointer or an earlier
    // error. With an earlier error the array stays empty and the error is kept.
    if (result) return;
    result = runCount > 0 ? resizeRuns(runCount, runSize, distance) : nullptr;
}

QelStoredSparseArrayQelArray_VEK_U16::~QelStoredSparseArrayQelArray_VEK_U16() { killVector(); }

QelStoredSparseArrayQelArray_VEK_U16::QelStoredSparseArrayQelArray_VEK_U16(
    const QelStoredSparseArrayQelArray_VEK_U16& other) {
    (void)copy(other);
}

// Needs no test for self-assignment because copy() makes it.
QelStoredSparseArrayQelArray_VEK_U16& QelStoredSparseArrayQelArray_VEK_U16::operator=(
    const QelStoredSparseArrayQelArray_VEK_U16& other) {
    (void)copy(other);
    return *this;
}

void QelStoredSparseArrayQelArray_VEK_U16::killVector() { VectorCore::releaseAll(runCount_, runs_); }

VekMsg* QelStoredSparseArrayQelArray_VEK_U16::resizeRuns(long runCount, long runSize, long distance) {
    return VectorCore::resizeRuns(runCount_, runs_, runCount, runSize, distance);
}

// The pointer is lent, without a reference added for the caller. Overwriting the position or
// clearing the array may delete the vector, so a caller that keeps it longer must take its own
// reference.
QelArray_VEK_U16* QelStoredSparseArrayQelArray_VEK_U16::get(long i) const {
    return VectorCore::get(runCount_, runs_, i);
}

// The run takes its own reference to v. A null v empties the position, but still makes or grows a
// run if none covers i.
VekMsg* QelStoredSparseArrayQelArray_VEK_U16::put(long i, QelArray_VEK_U16* v) {
    return VectorCore::put(runCount_, runs_, i, v);
}

VekMsg* QelStoredSparseArrayQelArray_VEK_U16::allocateRange(long from, long to) {
    return VectorCore::allocateRange(runCount_, runs_, from, to);
}

VekMsg* QelStoredSparseArrayQelArray_VEK_U16::clear() {
    killVector();
    return nullptr;
}

// Shares runs, and with them the cells: a later put into a shared run shows in both arrays. Use
// deepCopy() for independent contents.
VekMsg* QelStoredSparseArrayQelArray_VEK_U16::copy(const QelStoredSparseArrayQelArray_VEK_U16& other) {
    if (this == &other) return nullptr;
    return VectorCore::share(runCount_, runs_, other.runCount_, other.runs_);
}

// Duplicates the runs and each vector in them. Null cells stay null, and all-zero vectors are
// copied as vectors. Nothing of the target is touched until the whole copy has succeeded.
VekMsg* QelStoredSparseArrayQelArray_VEK_U16::deepCopy(const QelStoredSparseArrayQelArray_VEK_U16& other) {
    if (this == &other) return nullptr;
    int32_t n = other.runCount_;
    QelStoredSparseRun_VEK_U16** table = n > 0 ? VectorCore::newTable(n) : nullptr;
    if (n > 0 && !table) return outOfMemory();
    VekMsg* failure = nullptr;
    int32_t made = 0;
    for (int32_t k = 0; k < n && !failure; ++k) {
        const QelStoredSparseRun_VEK_U16* s = other.runs_[k];
        QelStoredSparseRun_VEK_U16* run = VectorCells::make(s->start(), s->size(), failure);
        if (!run) break;
        table[made++] = run;
        for (long c = 0; c < s->size() && !failure; ++c) {
            const QelArray_VEK_U16* v = s->get(c);
            if (!v) continue;
            QelArray_VEK_U16* copied = new (std::nothrow) QelArray_VEK_U16();
            if (!copied) {
                failure = outOfMemory();
            } else if ((failure = copied->copy(*v))) {
                // The copy has not been handed to the run yet, so it must be deleted here; once
                // set, it goes with the run when the table is released.
                delete copied;
            } else {
                run->set(c, copied);
            }
        }
    }
    if (failure) {
        for (int32_t j = 0; j < made; ++j) table[j]->release();
        if (table) myfree(table);
        return failure;
    }
    killVector();
    runCount_ = n;
    runs_ = table;
    return nullptr;
}

// Vectors that are not default keep their address, since the new runs take references before the
// old ones are released. All-zero vectors outside the new runs are dropped, and their positions
// then read as null.
VekMsg* QelStoredSparseArrayQelArray_VEK_U16::optimize(long maxRun, long minGap) {
    return VectorCore::optimize(runCount_, runs_, maxRun, minGap);
}

long QelStoredSparseArrayQelArray_VEK_U16::indexOf(const QelArray_VEK_U16* v, long start) const {
    return VectorCore::indexOf(runCount_, runs_, v, start);
}

long QelStoredSparseArrayQelArray_VEK_U16::indexOfNot(const QelArray_VEK_U16* v, long start) const {
    return VectorCore::indexOfNot(runCount_, runs_, v, start);
}

int QelStoredSparseArrayQelArray_VEK_U16::runOf(const QelArray_VEK_U16* v, long& first, long& end,
                                                long start) const {
    return VectorCore::runOf(runCount_, runs_, v, first, end, start);
}

int QelStoredSparseArrayQelArray_VEK_U16::runOfNot(const QelArray_VEK_U16* v, long& first, long& end,
                                                   long start) const {
    return VectorCore::runOfNot(runCount_, runs_, v, first, end, start);
}

long QelStoredSparseArrayQelArray_VEK_U16::logicalSize() const {
    return VectorCore::logicalSize(runCount_, runs_);
}

long QelStoredSparseArrayQelArray_VEK_U16::physicalCells() const {
    return VectorCore::physicalCells(runCount_, runs_);
}

long QelStoredSparseArrayQelArray_VEK_U16::physicalCellsNull() const {
    return VectorCore::physicalCellsNull(runCount_, runs_);
}

// Like the plain array, this compares run by run, so differently divided arrays differ even if
// they read alike. Within a run the common cells come first, then the shorter run is the smaller.
int QelStoredSparseArrayQelArray_VEK_U16::compareTo(const QelStoredSparseArrayQelArray_VEK_U16& other) const {
    int32_t n = runCount_ < other.runCount_ ? runCount_ : other.runCount_;
    for (int32_t k = 0; k < n; ++k) {
        const QelStoredSparseRun_VEK_U16* a = runs_[k];
        const QelStoredSparseRun_VEK_U16* b = other.runs_[k];
        if (a->start() != b->start()) return a->start() < b->start() ? -1 : 1;
        long cells = a->size() < b->size() ? a->size() : b->size();
        for (long c = 0; c < cells; ++c) {
            const QelArray_VEK_U16* x = a->get(c);
            const QelArray_VEK_U16* y = b->get(c);
            // Null sorts before a vector, even an all-zero one. This is stricter than the
            // searches, which treat both as the default.
            if (!x || !y) {
                if (x != y) return x ? 1 : -1;
                continue;
            }
            if (int d = x->compareTo(*y)) return d;
        }
        if (a->size() != b->size()) return a->size() < b->size() ? -1 : 1;
    }
    return sign(int64_t{runCount_} - other.runCount_);
}

long QelStoredSparseArrayQelArray_VEK_U16::storageSize() const {
    return VectorCore::storageSize(runCount_, runs_);
}

VekMsg* QelStoredSparseArrayQelArray_VEK_U16::storeOn(QelInteropBuffer& b) const {
    return VectorCore::storeOn(runCount_, runs_, b);
}

VekMsg* QelStoredSparseArrayQelArray_VEK_U16::restoreFrom(QelInteropBuffer& b) {
    return VectorCore::restoreFrom(runCount_, runs_, b);
}
