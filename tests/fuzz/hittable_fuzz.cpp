// Fuzz target: the loader of saved hit tables ("VEKQ"). Any file must be
// loaded or refused with a result; a table loaded reads its rows or refuses
// them, never more rows than its header counts; a table read back saves and
// loads again to the same rows.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/hittable.h"
#include "foundation/systemstrings.h"
#include "fuzz_checks.h"
#include "qel/vekfile.h"

namespace {

// A file over a byte vector.
class BytesFile : public VekAbsBinaryFile {
public:
    explicit BytesFile(std::vector<uint8_t>* bytes) : bytes_(bytes) {}
    VekMsg* getLength(VekFileOffset& length) override {
        length = VekFileOffset::fromInt64(static_cast<int64_t>(bytes_->size()));
        return nullptr;
    }
    VekMsg* setLength(const VekFileOffset& length) override {
        bytes_->resize(static_cast<size_t>(length.asInt64()));
        return nullptr;
    }
    VekMsg* modificationTime(long& seconds) override {
        seconds = 0;
        return nullptr;
    }
    VekString name() override { return "fuzz.vkq"; }
    VekMsg* flush() override { return nullptr; }
    VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override {
        int64_t from = at.asInt64();
        count = 0;
        if (from < 0 || static_cast<size_t>(from) >= bytes_->size())
            return VekErrorArgs(0x40010, {"fuzz.vkq"});
        size_t k = bytes_->size() - static_cast<size_t>(from);
        if (k > n) k = n;
        std::memcpy(buffer, bytes_->data() + from, k);
        count = static_cast<long>(k);
        return k < n ? VekErrorArgs(0x40010, {"fuzz.vkq"})
                     : nullptr;
    }
    VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n, long& count) override {
        size_t from = static_cast<size_t>(at.asInt64());
        if (bytes_->size() < from + n) bytes_->resize(from + n);
        std::memcpy(bytes_->data() + from, buffer, n);
        count = static_cast<long>(n);
        return nullptr;
    }

private:
    std::vector<uint8_t>* bytes_;
};

const char* strings(long n) { return n == 119 ? "100" : nullptr; }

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
    static bool once = [] {
        vkSetSystemStringSource(strings, nullptr);
        return true;
    }();
    (void)once;
    if (size > 20000) return 0;
    static QelTempStore* store = [] {
        VekMsg* m = nullptr;
        return QelTempStore::create(m, "");
    }();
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
