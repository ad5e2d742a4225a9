// Shared by the fuzz targets of saved hit tables: a file over a byte vector
// (reads past the end answer end of file, writes grow the vector) and the
// process's set-up, the system strings the tables read and a temporary
// store for their pages.
#ifndef QEL_TESTS_FUZZ_HITTABLE_FUZZ_H
#define QEL_TESTS_FUZZ_HITTABLE_FUZZ_H

#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/systemstrings.h"
#include "qel/vekfile.h"
#include "storage/tempstore.h"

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

// The set-up, made on the first call: the temporary store.
inline QelTempStore* fuzzHitTableStore() {
    static QelTempStore* store = [] {
        vkSetSystemStringSource([](long n) -> const char* { return n == 119 ? "100" : nullptr; }, nullptr);
        VekMsg* m = nullptr;
        return QelTempStore::create(m, "");
    }();
    return store;
}

#endif
