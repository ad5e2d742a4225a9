// Results for failures stopped at the C boundary.
#include "foundation/cboundary.h"

#include <exception>
#include <new>

VekMsg* vkBoundaryFailure(const char* call) noexcept {
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            return VekErrorArgs(kVekErrOutOfMemory, {});
        } catch (const std::exception& e) {
            return VekErrorArgs(kVekErrBoundary, {call ? call : "", e.what()});
        } catch (...) {
            return VekErrorArgs(kVekErrBoundary, {call ? call : "", "unknown exception"});
        }
    } catch (...) {
        // Making the result failed too: the plain out-of-memory result
        // needs no copies.
        return VekError(kVekErrOutOfMemory, nullptr);
    }
}

VekMsg* vkRangeError(long v) noexcept {
    try {
        return VekErrorArgs(kVekErrValueRange, {decimal(v).c_str()});
    } catch (...) {
        return VekError(kVekErrOutOfMemory, nullptr);
    }
}
