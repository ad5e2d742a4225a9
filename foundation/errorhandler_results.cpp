// The C calls through which a client reads and reports results.
#include <cstring>

#include "qel/errorhandler.h"
#include "foundation/cboundary.h"
#include "foundation/texthandle.h"

namespace {

[[nodiscard]] VekMsg* notLiveText(QelTextHandle* text) {
    VekString hex = VekString::hex(static_cast<const void*>(text), 1);
    return VekErrorArgs(QEL_ERR_NOT_LIVE, {hex.c_str()});
}

}  // namespace

extern "C" VekMsg* sResultString(VekMsg* result, QelTextHandle* text) {
    return vkCBoundary("sResultString", [&]() -> VekMsg* {
        QelTextBuffer* buffer = vkTextBuffer(text);
        if (buffer) buffer->clear();
        if (!result) return nullptr;
        if (!buffer) return notLiveText(text);
        VekString message = VekResultMessage(result, "% ", "\n- ", "\n");
        long n = static_cast<long>(message.size());
        // One byte more than the text, for a NUL after it that C callers may
        // lean on; the length does not count it.
        if (VekMsg* r = buffer->resizeUp(n + 1)) return r;
        std::memcpy(buffer->data(), message.data(), static_cast<std::size_t>(n));
        buffer->data()[n] = 0;
        buffer->length(n);
        buffer->atPos(0);
        return nullptr;
    });
}

extern "C" void sResultReportWarning(VekMsg* result) {
    vkCBoundaryVoid([&] { VekReportWarning(result); });
}

extern "C" void sResultReportUserDefined(const char* text) {
    vkCBoundaryVoid([&] {
        if (text) VekReportWarning(VekError(text, pVekErrContext));
    });
}

extern "C" long sResultCauseCode(VekMsg* result) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        if (!result) return 0;
        VekMsg* inner = result;
        for (VekMsg* cause = result->previous(); cause && cause != result; cause = cause->previous())
            inner = cause;
        return inner->errorCode();
    });
}
