// Fuzz target: the database's reader of its stored language system (the bytes of the
// extent a database's catalogue record locates). Any input must be restored
// or refused with a result; a language system restored from it must store
// again to bytes that restore to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "language/langsysio.h"
#include "language_fuzz.h"

namespace {

std::vector<unsigned char> stored(QelLanguageSystem* ls) {
    long n = ls->storageSize();
    FUZZ_CHECK(n > 0 && n < (1L << 24));
    std::vector<unsigned char> bytes(static_cast<std::size_t>(n));
    QelInteropBuffer out(bytes.data(), n);
    FUZZ_CHECK(ls->storeOn(out) == nullptr && out.isOk() && out.pos() == n);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 18) return 0;
    (void)fuzzLanguageSystem();
    VekSearchPath path;
    VekMsg* err = nullptr;
    QelLanguageSystem* ls = qelRestoreLanguageSystem(data, static_cast<long>(size), path, err);
    if (!ls) {
        FUZZ_CHECK(err != nullptr);
        return 0;
    }
    std::vector<unsigned char> once = stored(ls);
    ls->removeReference();
    QelLanguageSystem* again = qelRestoreLanguageSystem(once.data(), static_cast<long>(once.size()), path, err);
    FUZZ_CHECK(again != nullptr);
    FUZZ_CHECK(stored(again) == once);
    again->removeReference();
    return 0;
}
