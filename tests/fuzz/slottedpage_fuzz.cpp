// Fuzz target: the disk image of a slotted page. The input is the block; a
// block the decoder takes must hold entries in strictly ascending key order
// that can be read, searched, changed and written back as a sound image.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store_fuzz.h"
#include "storage/btreepage.h"

namespace {

using Page = QelMultiByteBTreePageIterated;

void checkPage(Page& page) {
    unsigned char k[Page::kMaxKey], d[Page::kMaxData], pk[Page::kMaxKey];
    uint16_t pkl = 0;
    for (long i = 0; i < page.count(); ++i) {
        uint16_t kl = 0, dl = 0;
        FUZZ_CHECK(page.entryAt(i, k, kl, d, dl) == nullptr);
        FUZZ_CHECK(kl <= Page::kMaxKey && dl <= Page::kMaxData);
        if (i > 0) FUZZ_CHECK(Page::compareKeys(nullptr, nullptr, pk, pkl, k, kl) < 0);
        long at = -1;
        FUZZ_CHECK(page.search(k, kl, at) == 1 && at == i);
        std::memcpy(pk, k, kl);
        pkl = kl;
    }
    FUZZ_CHECK(page.usedBytes() <= page.blockSize());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || size > Page::kMaxBlock) return 0;
    VekMsg* r = nullptr;
    Page page(r, static_cast<int>(size));
    if (r != nullptr) return 0;  // not a block size of a page
    std::memcpy(page.data(), data, size);
    if (page.fromDiskImage() != nullptr) {
        FUZZ_CHECK(page.count() == 0);
        return 0;
    }
    checkPage(page);
    // A change, then the image written and read back.
    long at = 0;
    static const unsigned char key[] = "a key of its own";
    if (page.put(key, sizeof key - 1, "x", 1, at) == nullptr) checkPage(page);
    const long count = page.count();
    page.toDiskImage();
    FUZZ_CHECK(page.fromDiskImage() == nullptr);
    FUZZ_CHECK(page.count() == count);
    checkPage(page);
    return 0;
}
