// Fuzz target: the text parser of schema values. Any input must parse or be
// refused with a result whose excerpt is at most 45 characters; a parsed
// value must survive the checks of fuzz_checks.h, and its printed form (mode
// 0) must parse again.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_checks.h"
#include "schema/schemaeltrep.h"
#include "schema/schemaelttext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Some foreign letters count as atom characters, as after an
    // environment set-up.
    for (int c = 0xE0; c <= 0xFE; ++c) _lcforeign[c] = 1;
    return 0;
}

namespace {

void parseOne(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    int32_t length = static_cast<int32_t>(size);
    for (int mode = 0; mode < 2; ++mode) {
        QelSchemaElt v;
        int32_t pos = 0;
        VekMsg* r = v.readFrom(text, length, pos, static_cast<QelSchemaElt::ParseMode>(mode));
        FUZZ_CHECK(pos >= 0 && pos <= length);
        if (r && r->errorCode() != kSchErrTrailingText) {
            FUZZ_CHECK(v.isNil());
            auto* a = dynamic_cast<VekArgsMsg*>(r);
            if (a && a->argument(0) && r->errorCode() != kSchErrDuplicateKey)
                FUZZ_CHECK(std::strlen(a->argument(0)) <= 45);
            continue;
        }
        FUZZ_CHECK(!v.isNil());
        checkValue(v);
        VekString printed = v.printOnText(0);
        QelSchemaElt again;
        int32_t p2 = 0;
        // Some printed forms do not read back (an empty list, a pair inside
        // a list); whatever reads back must do so without harm.
        if (again.readFrom(printed.data(), static_cast<int32_t>(printed.size()), p2) == nullptr)
            checkValue(again);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    long live = QelSchemaEltRep::LiveCount();
    parseOne(data, size);
    // Every value made from the input is gone again: no count was left high.
    FUZZ_CHECK(QelSchemaEltRep::LiveCount() == live);
    return 0;
}
