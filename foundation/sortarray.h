// Sorting an array of fixed-size elements in memory, and the seek rule of
// the cursor-style calls.
#ifndef QEL_SORTARRAY_H
#define QEL_SORTARRAY_H

// Compares the elements at a and b: negative, 0 or positive as a is
// smaller than, equal to or greater than b.
typedef int (*QelSortCompare)(void* ctx, const void* a, const void* b);

// The largest element sortArray exchanges.
constexpr long kSortArrayMaxElement = 256;

// Sorts n elements of size bytes at base with a quicksort that keeps its
// segments in allocated stacks (no recursion). When it returns, positions 0
// to limit (every position when limit is negative or at least n - 1) hold
// the elements a full sort would put there, in order; later positions hold
// the others in some order. Runs of equal elements, and segments where a
// single element differs, are finished without partitioning.
//
// The result: 1 when n is below 2 (nothing done); a non-negative value for
// a completed sort; negative when the working stacks cannot be had
// (warning 0x40020) or grown (trace 1646 with the capacity asked for; the
// order is then not guaranteed), or when size is not 1 to 256 or base or cmp
// is null (nothing done).
long sortArray(void* base, long n, long size, QelSortCompare cmp, void* ctx, long limit);

// Moves a cursor over count items: whence 0 puts *index at delta, 1 moves it
// by delta (the current index must lie in 0..count), 2 puts it at
// count - delta - 1. A new index below 0 becomes 0, one at or beyond count
// becomes count. Returns 1 when the new index lies in 0..count - 1, 0 when
// it was clamped or count is below 1 (*index is then 0), and -1 for a
// refused move (trace 1720 for a relative move from outside 0..count, 1721
// for another whence), *index unchanged.
long seekCursorIndex(long count, long* index, long whence, long delta);

#endif
