// sortArray and seekCursorIndex.
#include "foundation/sortarray.h"

#include <cstring>

#include "qel/errorhandler.h"
#include "foundation/mempool.h"

namespace {

constexpr long kStackStart = 250;
constexpr long kStackGrowth = 50;

struct Segments {
    long* lo = nullptr;
    long* hi = nullptr;
    long capacity = 0;
    long top = -1;  // index of the top segment

    ~Segments() {
        myfree(lo);
        myfree(hi);
    }

    bool start() {
        lo = static_cast<long*>(myalloc(sizeof(long) * kStackStart));
        hi = static_cast<long*>(myalloc(sizeof(long) * kStackStart));
        capacity = kStackStart;
        return lo && hi;
    }

    // Room for one more segment; false (after trace 1646) when the stacks
    // cannot grow.
    bool reserve() {
        if (top + 1 < capacity) return true;
        long wanted = capacity + kStackGrowth;
        auto* newLo = static_cast<long*>(myrealloc(lo, sizeof(long) * static_cast<std::size_t>(wanted)));
        if (newLo) lo = newLo;
        auto* newHi = newLo ? static_cast<long*>(myrealloc(hi, sizeof(long) * static_cast<std::size_t>(wanted)))
                            : nullptr;
        if (newHi) hi = newHi;
        if (!newLo || !newHi) {
            vkMessage(6, 1646, {decimal(wanted).c_str()});
            return false;
        }
        capacity = wanted;
        return true;
    }

    bool push(long l, long h) {
        if (!reserve()) return false;
        ++top;
        lo[top] = l;
        hi[top] = h;
        return true;
    }
};

class Elements {
public:
    Elements(void* base, long size, QelSortCompare cmp, void* ctx)
        : base_(static_cast<unsigned char*>(base)), size_(size), cmp_(cmp), ctx_(ctx) {}

    unsigned char* at(long i) const { return base_ + i * size_; }
    int compare(long a, long b) const { return cmp_(ctx_, at(a), at(b)); }
    void exchange(long a, long b) {
        if (a == b) return;
        std::memcpy(work_, at(a), static_cast<std::size_t>(size_));
        std::memcpy(at(a), at(b), static_cast<std::size_t>(size_));
        std::memcpy(at(b), work_, static_cast<std::size_t>(size_));
    }

private:
    unsigned char* base_;
    long size_;
    QelSortCompare cmp_;
    void* ctx_;
    unsigned char work_[kSortArrayMaxElement];
};

// Finishes a segment without partitioning when all its elements equal the
// first, or all but one do; false when it must be partitioned.
bool finishedByScan(Elements& e, long lo, long hi) {
    long odd = -1;
    for (long k = lo + 1; k <= hi; ++k) {
        if (e.compare(k, lo) == 0) continue;
        if (odd >= 0) return false;
        odd = k;
    }
    if (odd >= 0) {
        if (e.compare(odd, lo) < 0)
            e.exchange(odd, lo);
        else
            e.exchange(odd, hi);
    }
    return true;
}

}  // namespace

long sortArray(void* base, long n, long size, QelSortCompare cmp, void* ctx, long limit) {
    if (n < 2) return 1;
    if (!base || !cmp || size < 1 || size > kSortArrayMaxElement) return -2;
    Segments stack;
    if (!stack.start()) {
        VekReportWarning(VekErrorArgs(kVekErrOutOfMemory, {}));
        return -1;
    }
    Elements e(base, size, cmp, ctx);
    stack.push(0, n - 1);
    while (stack.top >= 0) {
        long lo = stack.lo[stack.top];
        long hi = stack.hi[stack.top];
        // Left parts are taken first, so every segment left lies further
        // right: once this one starts beyond the limit, the leading
        // positions are final. (A negative limit compares as the largest.)
        if (static_cast<unsigned long>(lo) > static_cast<unsigned long>(limit)) break;
        --stack.top;
        if (finishedByScan(e, lo, hi)) continue;

        // Partition around the element at lo, which stays there while
        // scanning: lo+1..i-1 hold elements not above it, j+1..hi elements
        // not below it.
        long i = lo + 1;
        long j = hi;
        while (j > i) {
            while (i < j && e.compare(i, lo) <= 0) ++i;
            while (j >= i && e.compare(lo, j) <= 0) --j;
            if (j > i) {
                e.exchange(i, j);
                ++i;
                --j;
            }
        }
        if (e.compare(lo, j) > 0) e.exchange(lo, j);
        if (j > lo) --j;
        if (i < hi && !stack.push(i, hi)) return -3;
        if (lo < j && !stack.push(lo, j)) return -3;
    }
    return 1;
}

long seekCursorIndex(long count, long* index, long whence, long delta) {
    if (count < 1) {
        *index = 0;
        return 0;
    }
    long target = 0;
    bool overflow = false;
    switch (whence) {
    case 0:
        target = delta;
        break;
    case 1:
        if (*index < 0 || *index > count) {
            vkMessage(6, 1720, {decimal(*index).c_str(), decimal(count).c_str()});
            return -1;
        }
        overflow = __builtin_add_overflow(*index, delta, &target);
        if (overflow) target = delta < 0 ? -1 : count;
        break;
    case 2:
        overflow = __builtin_sub_overflow(count - 1, delta, &target);
        if (overflow) target = delta < 0 ? count : -1;
        break;
    default:
        vkMessage(6, 1721, {decimal(whence).c_str()});
        return -1;
    }
    if (target < 0) {
        *index = 0;
        return 0;
    }
    if (target >= count) {
        *index = count;
        return 0;
    }
    *index = target;
    return 1;
}
