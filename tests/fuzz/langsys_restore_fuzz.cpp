// Fuzz target: restoring a stored language system (the frame and its
// pieces) from bytes, as a database's stored language system is read. Any
// input must be restored or refused with a result; a frame restored must
// store again within its own storage size.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/schemasys.h"

namespace {

bool ready() {
    static bool ok = [] {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        if (ctx->openVkx(QEL_FUZZ_LIBDIR, "qel") != nullptr) return false;
        auto* sys = new QelSchema_Sys(QEL_FUZZ_LIBDIR, "defaults.qel");
        sys->addReference();
        if (sys->load()) return false;
        startLanguageComponents(nullptr);
        return true;
    }();
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 16 || !ready()) return 0;
    std::vector<unsigned char> bytes(data, data + size);
    VekMsg* err = nullptr;
    auto* f = new QelLanguageSystemFrame(err);
    f->addReference();
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    VekSearchPath path{VekString(std::string(QEL_FUZZ_LIBDIR) + "/utf8/general")};
    if (!f->restoreFrom(path, in)) {
        FUZZ_CHECK(in.pos() <= static_cast<int32_t>(size));
        std::vector<unsigned char> again(static_cast<std::size_t>(f->storageSize()));
        QelInteropBuffer out(again.data(), static_cast<int64_t>(again.size()));
        FUZZ_CHECK(f->storeOn(out) == nullptr);
        if (f->wordScanner() && f->stringOps()) {
            QelTextBuffer text(reinterpret_cast<const unsigned char*>("Some text, 42 WORDS."), 20,
                               QelTextBuffer::kOwnedMaxsize);
            VekMsg* m = nullptr;
            QelTokenList tokens(m, 0);
            (void)f->scanTokens(text, tokens, kQelScanAtEnd | kQelScanDelimiters);
        }
    }
    f->removeReference();
    return 0;
}
