// Sparse arrays: arrays indexed by signed 32-bit positions where most
// positions hold the default value (0, or no vector).
//
//   QelArray_VEK_U16                       a growable vector of 16-bit cells
//   QelSparseArray_VEK_U16                 runs of 16-bit cells
//   QelSparseArray_VEK_BOOL                bits laid over those cells
//   QelStoredSparseArrayQelArray_VEK_U16   runs of shared vectors
//
// Only the stretches that were written are kept, as runs of consecutive
// cells; every position outside the runs reads as the default value.
//
// Invariants: runs are ordered by start and never overlap; a run covers
// start .. start + size - 1, and every position of it fits in 32 bits.
// Runs and vectors are reference counted: a run shared between arrays (by
// assignment, or copy() of the stored array) lives until its last array
// lets it go, and a vector lives while any cell or holder refers to it.
//
// Writing below the first run's start (after optimize(), say, the first
// run need not start at 0) makes a new first run there, so no write ever
// lands outside a run's cells.
//
// Stored forms (through QelInteropBuffer, every integer big-endian):
//
//   QelArray_VEK_U16     u32 size, then size u16 cells
//   sparse U16 and BOOL  u32 run count; per run: u32 start (the signed
//                        position as its 32-bit two's complement), u32
//                        size, size u16 cells
//   stored sparse        u32 run count; per run: u32 start, u32 size, then
//                        per cell a u32 presence word (1: a vector follows
//                        in its own form, 0: no vector)
//
// A form that runs past the buffer is refused with 0x40010, one whose runs
// overlap, are out of order or leave the 32-bit positions (or whose
// presence word is neither 0 nor 1) with 0x40027; a buffer too small to
// store into gives 0x40012. The argument of each is the class name.
#ifndef QEL_SPARSEARRAY_H
#define QEL_SPARSEARRAY_H

#include "qel25m.h"

#include <cstdint>

#include "qel/interopbuffer.h"
#include "qel/vekerror.h"

// ---- QelArray_VEK_U16 ---------------------------------------------------------------------

class QEL_EXPORT QelArray_VEK_U16 {
public:
    QelArray_VEK_U16() = default;
    // n cells, all 0 (the outcome of resize(n) goes to result).
    QelArray_VEK_U16(VekMsg*& result, long n);
    ~QelArray_VEK_U16();
    QelArray_VEK_U16(const QelArray_VEK_U16&) = delete;
    QelArray_VEK_U16& operator=(const QelArray_VEK_U16&) = delete;

    // n below 1 frees the cells; otherwise a new block of n cells keeps the
    // first min(old, n) cells and zeroes the rest. Out of memory: 0x40020,
    // the old cells stay.
    [[nodiscard]] VekMsg* resize(long n);
    // Becomes other's cells [from, to) (to below 0: other's size); the
    // range is kept within other's cells.
    [[nodiscard]] VekMsg* copy(const QelArray_VEK_U16& other, long from = 0, long to = -1);

    // Plain cell access: callers stay within 0 .. size() - 1.
    void put(long i, uint16_t v) { cells_[i] = v; }
    uint16_t get(long i) const { return cells_[i]; }
    long size() const { return size_; }
    const uint16_t* cells() const { return cells_; }

    // The first position at or after start holding (not holding) v; -1
    // when there is none or start is outside the cells.
    long indexOf(uint16_t v, long start = 0) const;
    long indexOfNot(uint16_t v, long start = 0) const;
    // The first stretch at or after start holding (not holding) v: its
    // first position and the position after it (size() when it runs to the
    // end); 1 when there is one, else 0.
    int runOf(uint16_t v, long& first, long& end, long start = 0) const;
    int runOfNot(uint16_t v, long& first, long& end, long start = 0) const;
    // The length of that stretch; 0 when there is none or start < 0.
    long occurrencesOf(uint16_t v, long start = 0) const;
    long occurrencesOfNot(uint16_t v, long start = 0) const;

    // Cells in order as unsigned 16-bit numbers, then the sizes: negative,
    // 0 (equal cells, equal sizes) or positive.
    int compareTo(const QelArray_VEK_U16& other) const;
    // 1 when every cell is 0 (also when there are none).
    int isNull() const;
    // 1 when cells are present exactly when the size is above 0.
    int isConsistent() const { return (size_ > 0) == (cells_ != nullptr); }

    // Holders of a shared vector. removeReference deletes a vector made
    // with new when the count falls from 1 to 0 and then answers null.
    QelArray_VEK_U16* addReference() {
        ++references_;
        return this;
    }
    QelArray_VEK_U16* removeReference();
    uint32_t references() const { return references_; }

    long storageSize() const { return 4 + 2 * static_cast<long>(size_); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    // Resizes to the stored size, then reads the cells.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

protected:
    // Lowers the count; true when it fell from 1 to 0.
    bool dropReference() { return references_ > 0 && --references_ == 0; }

    uint32_t references_ = 0;
    int32_t size_ = 0;
    uint16_t* cells_ = nullptr;
};

// A run of a QelSparseArray_VEK_U16: a vector and the position of its cell
// 0. Made and released by the arrays that hold it.
class QelSparseRun_VEK_U16 : public QelArray_VEK_U16 {
public:
    explicit QelSparseRun_VEK_U16(int32_t start) : start_(start) {}
    int32_t start() const { return start_; }
    // Deletes the run when its last holder lets it go.
    void release() {
        if (dropReference()) delete this;
    }

private:
    QelArray_VEK_U16* removeReference() = delete;  // runs go through release()
    int32_t start_;
};

// ---- QelSparseArray_VEK_U16 ------------------------------------------------------------------

class QEL_EXPORT QelSparseArray_VEK_U16 {
public:
    // Cells per run and the distance between runs used when runs are made
    // with a run size or distance of 0.
    static constexpr long kDefaultRunSize = 255;
    static constexpr long kDefaultDistance = 1020;

    QelSparseArray_VEK_U16() = default;
    // With a run count above 0, that many runs of runSize zero cells, the
    // first at 0, each next one distance positions after the end of the
    // one before.
    QelSparseArray_VEK_U16(VekMsg*& result, long runSize, long distance, long runCount);
    ~QelSparseArray_VEK_U16();
    // The copy shares the runs (each gains a holder); a cell written
    // through one array is seen through the other.
    QelSparseArray_VEK_U16(const QelSparseArray_VEK_U16& other);
    QelSparseArray_VEK_U16& operator=(const QelSparseArray_VEK_U16& other);

    // The cell at i; 0 outside every run.
    uint16_t get(long i) const;
    // Stores v at i: an array without runs first gets one run of 255 cells
    // at 0; a position after the end of the run it follows grows that run
    // (never into the next one); a position below the first run makes a
    // new first run. A position outside 32 bits is refused.
    [[nodiscard]] VekMsg* put(long i, uint16_t v);
    // Afterwards every position of [from, to] lies in a run.
    [[nodiscard]] VekMsg* allocateRange(long from, long to);
    [[nodiscard]] VekMsg* clear();
    // Becomes a copy of other with runs of its own.
    [[nodiscard]] VekMsg* copy(const QelSparseArray_VEK_U16& other);
    // Rebuilds the runs so that zero stretches of at least minGap positions
    // become gaps and no run grows past maxRun positions at a zero cell;
    // on failure the old runs stay.
    [[nodiscard]] VekMsg* optimize(long maxRun, long minGap);

    // Searches as documented in the .cpp: for v = 0 a position outside
    // every run counts as holding 0; for v != 0 only the run covering
    // start is searched.
    long indexOf(uint16_t v, long start = 0) const;
    long indexOfNot(uint16_t v, long start = 0) const;
    int runOf(uint16_t v, long& first, long& end, long start = 0) const;
    int runOfNot(uint16_t v, long& first, long& end, long start = 0) const;

    long runs() const { return runCount_; }
    const QelSparseRun_VEK_U16* run(long k) const { return runs_[k]; }
    // The last run's start + size (0 without runs).
    long logicalSize() const;
    long physicalCells() const;
    // The sum over runs of the length of each run's first stretch of zeros.
    long physicalCellsNull() const;
    int isConsistent() const { return (runCount_ > 0) == (runs_ != nullptr); }

    // Run by run over the smaller run count: the starts, then the cells;
    // then the run counts. Negative, 0 or positive.
    int compareTo(const QelSparseArray_VEK_U16& other) const;

    long storageSize() const;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    // Clears the array, then makes each stored run.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

private:
    [[nodiscard]] VekMsg* resizeRuns(long runCount, long runSize, long distance);

    int32_t runCount_ = 0;
    QelSparseRun_VEK_U16** runs_ = nullptr;
};

// ---- QelSparseArray_VEK_BOOL ---------------------------------------------------------------

// Bit b lives in cell b >> 4, at bit position b & 15 of that cell.
class QEL_EXPORT QelSparseArray_VEK_BOOL : public QelSparseArray_VEK_U16 {
public:
    using QelSparseArray_VEK_U16::QelSparseArray_VEK_U16;

    // Non-zero (the bit's mask) when bit b is set; 0 otherwise.
    int testBit(long b) const { return getCellValue(b) & mask(b); }
    int get(long b) const { return testBit(b); }
    [[nodiscard]] VekMsg* setBit(long b) { return QelSparseArray_VEK_U16::put(getCellIndex(b), static_cast<uint16_t>(getCellValue(b) | mask(b))); }
    // Puts the cell back with bit b clear when it is not 0; else nothing.
    [[nodiscard]] VekMsg* clearBit(long b);
    [[nodiscard]] VekMsg* put(long b, int value) { return value ? setBit(b) : clearBit(b); }
    // The cells of bits from .. to.
    [[nodiscard]] VekMsg* allocateRange(long from, long to) {
        return QelSparseArray_VEK_U16::allocateRange(getCellIndex(from), getCellIndex(to));
    }

private:
    static long getCellIndex(long b) { return b >> 4; }
    static int mask(long b) { return 1 << (b & 15); }
    uint16_t getCellValue(long b) const { return QelSparseArray_VEK_U16::get(getCellIndex(b)); }
};

// ---- QelStoredSparseArrayQelArray_VEK_U16 ---------------------------------------------------

// A run of vector cells: each cell holds a reference on its vector or is
// null. Made and released by the arrays that hold it; exported with them,
// since their inline members reach it.
class QEL_EXPORT QelStoredSparseRun_VEK_U16 {
public:
    explicit QelStoredSparseRun_VEK_U16(int32_t start) : start_(start) {}
    ~QelStoredSparseRun_VEK_U16();
    QelStoredSparseRun_VEK_U16(const QelStoredSparseRun_VEK_U16&) = delete;
    QelStoredSparseRun_VEK_U16& operator=(const QelStoredSparseRun_VEK_U16&) = delete;

    int32_t start() const { return start_; }
    long size() const { return size_; }
    QelArray_VEK_U16* get(long k) const { return cells_[k]; }
    // Stores v in cell k: the old vector loses its reference, v gains one.
    void set(long k, QelArray_VEK_U16* v);
    // Grows or shrinks to n cells (new cells null); 0x40020 without memory.
    [[nodiscard]] VekMsg* resize(long n);

    void addReference() { ++references_; }
    uint32_t references() const { return references_; }
    void release() {
        if (references_ > 0 && --references_ == 0) delete this;
    }

private:
    uint32_t references_ = 0;
    int32_t size_ = 0;
    QelArray_VEK_U16** cells_ = nullptr;
    int32_t start_;
};

class QEL_EXPORT QelStoredSparseArrayQelArray_VEK_U16 {
public:
    QelStoredSparseArrayQelArray_VEK_U16() = default;
    // Does nothing when result is already set on entry; else as the sparse
    // array's constructor.
    QelStoredSparseArrayQelArray_VEK_U16(VekMsg*& result, long runSize, long distance, long runCount);
    ~QelStoredSparseArrayQelArray_VEK_U16();
    // Copies share the runs, as copy() does.
    QelStoredSparseArrayQelArray_VEK_U16(const QelStoredSparseArrayQelArray_VEK_U16& other);
    QelStoredSparseArrayQelArray_VEK_U16& operator=(const QelStoredSparseArrayQelArray_VEK_U16& other);

    // The vector at i; null outside every run.
    QelArray_VEK_U16* get(long i) const;
    // Stores v at i (the runs grow as for the sparse array); the vector
    // held before loses a reference, v gains one.
    [[nodiscard]] VekMsg* put(long i, QelArray_VEK_U16* v);
    [[nodiscard]] VekMsg* allocateRange(long from, long to);
    [[nodiscard]] VekMsg* clear();
    // Takes the other's runs themselves, each gaining a holder.
    [[nodiscard]] VekMsg* copy(const QelStoredSparseArrayQelArray_VEK_U16& other);
    // New runs with new vectors copied cell by cell, at the same starts.
    [[nodiscard]] VekMsg* deepCopy(const QelStoredSparseArrayQelArray_VEK_U16& other);
    [[nodiscard]] VekMsg* optimize(long maxRun, long minGap);

    // A null cell and a cell whose vector is all zero both hold the
    // default value. For a default v the searches are the sparse array's
    // searches for 0; otherwise they look only in the run covering start,
    // for a vector equal to v (compareTo 0) or for one that is not.
    long indexOf(const QelArray_VEK_U16* v, long start = 0) const;
    long indexOfNot(const QelArray_VEK_U16* v, long start = 0) const;
    int runOf(const QelArray_VEK_U16* v, long& first, long& end, long start = 0) const;
    int runOfNot(const QelArray_VEK_U16* v, long& first, long& end, long start = 0) const;

    long runs() const { return runCount_; }
    const QelStoredSparseRun_VEK_U16* run(long k) const { return runs_[k]; }
    long logicalSize() const;
    long physicalCells() const;
    long physicalCellsNull() const;
    int isConsistent() const { return (runCount_ > 0) == (runs_ != nullptr); }

    // Run by run: the starts, then cell by cell over the smaller cell count
    // (a null cell before a vector, vectors by compareTo), then the cell
    // counts; finally the run counts.
    int compareTo(const QelStoredSparseArrayQelArray_VEK_U16& other) const;

    long storageSize() const;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

private:
    [[nodiscard]] VekMsg* resizeRuns(long runCount, long runSize, long distance);
    // Releases every run (and with each run's last holder, its vectors).
    void killVector();

    int32_t runCount_ = 0;
    QelStoredSparseRun_VEK_U16** runs_ = nullptr;
};

#endif
