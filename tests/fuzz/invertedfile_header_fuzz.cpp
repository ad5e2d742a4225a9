// Fuzz target: the reader of the inverted file's header record. Any record
// must be read or refused with a result; a record read must write back to
// the bytes it was read from (its 16 or 33 of them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/invertedfile.h"
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 255) return 0;
    std::vector<uint8_t> record(data, data + size);
    QelInvertedFileHeader h;
    h.total = 77;
    if (h.decode(record.data(), record.size(), "fuzz")) {
        FUZZ_CHECK(h.total == 77);
        return 0;
    }
    uint8_t out[QelInvertedFile::kLongHeader];
    int32_t n = h.encode(out);
    FUZZ_CHECK(n == QelInvertedFile::kShortHeader || n == QelInvertedFile::kLongHeader);
    FUZZ_CHECK(static_cast<size_t>(n) <= size);
    // The same bytes come back, except that a record whose per-field flags
    // are 0 is written in the short form (its per-field word 0).
    std::vector<uint8_t> expect(record.begin(), record.begin() + n);
    if (h.flags == 0) expect[7] = 0;
    FUZZ_CHECK(std::memcmp(out, expect.data(), static_cast<size_t>(n)) == 0);
    QelInvertedFileHeader again;
    FUZZ_CHECK(again.decode(out, static_cast<size_t>(n), "fuzz") == nullptr);
    FUZZ_CHECK(again.removals == h.removals && again.threshold == h.threshold &&
               again.flags == h.flags);
    return 0;
}
