// Fuzz target: the loader of saved hit tables ("VEKQ"). Any file must be
// loaded or refused with a result; a table loaded reads its rows or refuses
// them, never more rows than its header counts; a table read back saves and
// loads again to the same rows.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/hittable.h"
#include "hittable_fuzz.h"
#include "fuzz_checks.h"

namespace {

std::vector<std::vector<int32_t>> rowsOf(QelHitTable* t) {
    std::vector<std::vector<int32_t>> out;
    for (long i = 0; i < t->count(); ++i) {
        auto* r = static_cast<const int32_t*>(t->at(i));
        out.emplace_back(r, r + t->rowSize());
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    QelTempStore* store = fuzzHitTableStore();
    std::vector<uint8_t> bytes(data, data + size);
    VekMsg* m = nullptr;
    auto* t = new QelHitTable(16, store, new BytesFile(&bytes), &m);
    if (m || t->savedRowCount() > 50000) {
        t->release();
        return 0;
    }
    m = t->readRows();
    FUZZ_CHECK(t->rowCount() <= t->savedRowCount());
    if (m) {
        t->release();
        return 0;
    }
    FUZZ_CHECK(t->rowCount() == t->savedRowCount());
    std::vector<std::vector<int32_t>> rows = rowsOf(t);
    std::vector<uint8_t> again;
    m = t->saveHitTable(new BytesFile(&again), nullptr);
    t->release();
    if (m) return 0;
    auto* u = new QelHitTable(16, store, new BytesFile(&again), &m);
    FUZZ_CHECK(m == nullptr);
    FUZZ_CHECK(u->readRows() == nullptr);
    FUZZ_CHECK(rowsOf(u) == rows);
    u->release();
    return 0;
}
