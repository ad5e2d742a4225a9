// Fuzz target: the binary reader of schema values. Any input must be read
// or refused with a result, never followed into a large allocation or a deep
// recursion; a value read must survive the checks of fuzz_checks.h.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_checks.h"

namespace {

void readOne(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    QelSchemaElt v = QelSchemaElt("before");
    VekMsg* r = v.restoreFrom(in);
    if (r) {
        FUZZ_CHECK(v.string() == "before");
        return;
    }
    FUZZ_CHECK(in.pos() <= static_cast<int32_t>(size));
    if (!v.isNil()) checkValue(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    long live = QelSchemaEltRep::LiveCount();
    readOne(data, size);
    // Every value made from the input is gone again: no count was left high.
    FUZZ_CHECK(QelSchemaEltRep::LiveCount() == live);
    return 0;
}
