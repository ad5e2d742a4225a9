// Fuzz target: ".vkx" message files. The input is the whole file; it is
// opened and texts are looked up for the numbers its first bytes hold (as an
// index names them) and for a few of the library's own. A file the reader
// takes must answer every lookup with bytes it holds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/vekmsgfile.h"
#include "store_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const std::string path = storefuzz::dir() + "/input.vkx";
    storefuzz::writeFile(path, std::vector<unsigned char>(data, data + size));
    VekMessageFile file(path.c_str(), false);
    if (file.open() != nullptr) {
        FUZZ_CHECK(file.isClosed());
        return 0;
    }
    std::vector<long> numbers = {0, 1, 100, 0x40010, 0x40020, 352318, -1};
    for (size_t i = 0; i + 4 <= size && i < 1024; i += 4)
        numbers.push_back(static_cast<long>(uint32_t{data[i]} << 24 | uint32_t{data[i + 1]} << 16 |
                                            uint32_t{data[i + 2]} << 8 | data[i + 3]));
    unsigned sum = 0;
    for (long n : numbers) {
        uint32_t length = 0;
        const char* text = file.lookup(n, &length);
        FUZZ_CHECK(text != nullptr);
        for (uint32_t j = 0; j < length; ++j) sum += static_cast<unsigned char>(text[j]);
    }
    volatile unsigned keep = sum;
    (void)keep;
    return 0;
}
