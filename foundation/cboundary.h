// The C boundary. Every extern "C" function of the library runs its body
// through one of these, so that nothing thrown inside (std::bad_alloc from a
// container, an exception of a helper) reaches a C client: it becomes a
// result, or the function's documented failure value. Each also holds the
// library's global lock for the whole body, so calls from several threads
// run one after the other (qel/vekthread.h).
//
// Invariant: the lock is the first thing an exported function takes. The
// wrappers are always inlined, so the call that takes it is the first call
// of the exported function itself; the test CInterface.EveryEntryTakesTheLock
// (tests/library/capi.sh) checks that in the built library.
#ifndef QEL_FOUNDATION_CBOUNDARY_H
#define QEL_FOUNDATION_CBOUNDARY_H

#include <cstdint>

#include "qel/vekerror.h"

// The global lock (foundation/vekthread.cpp): a recursive mutex. Acquire and
// release pair up; held answers whether the calling thread holds it.
void vkGlobalLockAcquire() noexcept;
void vkGlobalLockRelease() noexcept;
bool vkGlobalLockHeld() noexcept;

// Holds the global lock for its scope. Exported free functions of the
// classes start with one; the C wrappers below hold one.
class VekGlobalLockHold {
public:
    [[gnu::always_inline]] VekGlobalLockHold() noexcept { vkGlobalLockAcquire(); }
    [[gnu::always_inline]] ~VekGlobalLockHold() { vkGlobalLockRelease(); }
    VekGlobalLockHold(const VekGlobalLockHold&) = delete;
    VekGlobalLockHold& operator=(const VekGlobalLockHold&) = delete;
};

// Result numbers of the boundary (qel25m.h).
enum : int32_t {
    kVekErrValueRange = 0x40063,   // a long argument outside 32 bits; %1 the value
    kVekErrBoundary = 0x40064,     // an unexpected failure inside; %1 the call, %2 what
};

// The result for the exception being handled (call only inside a catch):
// 0x40020 for std::bad_alloc, else 0x40064 naming the call and what
// happened. Never throws.
[[nodiscard]] VekMsg* vkBoundaryFailure(const char* call) noexcept;

// Whether a long fits the 32-bit value the library keeps inside, and the
// result that refuses one that does not.
inline bool vkFits32(long v) { return v >= INT32_MIN && v <= INT32_MAX; }
[[nodiscard]] VekMsg* vkRangeError(long v) noexcept;

// A body returning a result.
template <class F>
[[nodiscard, gnu::always_inline]] inline VekMsg* vkCBoundary(const char* call, F&& body) noexcept {
    VekGlobalLockHold hold;
    try {
        return body();
    } catch (...) {
        return vkBoundaryFailure(call);
    }
}

// A body returning a value: fallback when it throws.
template <class T, class F>
[[gnu::always_inline]] inline T vkCBoundaryValue(T fallback, F&& body) noexcept {
    VekGlobalLockHold hold;
    try {
        return body();
    } catch (...) {
        return fallback;
    }
}

// A body returning nothing: what it throws is dropped.
template <class F>
[[gnu::always_inline]] inline void vkCBoundaryVoid(F&& body) noexcept {
    VekGlobalLockHold hold;
    try {
        body();
    } catch (...) {
    }
}

#endif
