// Fuzz target: the disk image of a slotted page. The input is the block; a
// block the decoder takes must hold entries in strictly ascending key order
// that can be read, searched, changed and written back as a sound image.
// Before decoding, keys are searched in the image as stored (as a find
// does): any block is searched without leaving it, and in a block the
// decoder takes, the search as stored agrees with the decoded page's. The
// decoding on trust, with only the bounds checked, never leaves the block
// either.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "store_fuzz.h"
#include "storage/btreeimage.h"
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
    // Probes searched in the image as stored: a key of its own and the keys
    // of the first, middle and last slots, where they can be read.
    struct Probe {
        unsigned char key[Page::kMaxKey];
        uint16_t length = 0;
        int found = 0;
        long position = 0;
    };
    std::vector<Probe> probes(1);
    std::memcpy(probes[0].key, "a key of its own", 16);
    probes[0].length = 16;
    const uint32_t blockSize = static_cast<uint32_t>(size);
    const long count = qelImageCount(data, blockSize);
    for (long i : {0L, count / 2, count - 1}) {
        const unsigned char* k = nullptr;
        uint16_t kl = 0, dl = 0;
        if (i < 0 || i >= count || !qelImageEntry(data, blockSize, count, i, k, kl, dl)) continue;
        Probe p;
        std::memcpy(p.key, k, kl);
        p.length = kl;
        probes.push_back(p);
    }
    for (Probe& p : probes) {
        p.found = count < 0 ? -1 : qelSearchImage(data, blockSize, count, nullptr, nullptr, p.key, p.length, p.position);
        FUZZ_CHECK(p.found < 0 || (p.position >= 0 && p.position <= count));
    }
    // Read back on trust (as a page this program wrote itself), only the
    // bounds are checked: any block that passes can be read entry by entry
    // and searched without leaving it, and a block the full check takes
    // passes with the same count and end of entries.
    Page trusted(r, static_cast<int>(size));
    if (r != nullptr) return 0;
    std::memcpy(trusted.data(), data, size);
    const bool trustedTaken = trusted.fromDiskImage(true) == nullptr;
    if (trustedTaken) {
        unsigned char k[Page::kMaxKey], d[Page::kMaxData];
        for (long i = 0; i < trusted.count(); ++i) {
            uint16_t kl = 0, dl = 0;
            FUZZ_CHECK(trusted.entryAt(i, k, kl, d, dl) == nullptr);
            long pos = -1;
            (void)trusted.search(k, kl, pos);
            FUZZ_CHECK(pos >= 0 && pos <= trusted.count());
        }
        FUZZ_CHECK(trusted.usedBytes() <= trusted.blockSize());
    } else {
        FUZZ_CHECK(trusted.count() == 0);
    }
    if (page.fromDiskImage() != nullptr) {
        FUZZ_CHECK(page.count() == 0);
        return 0;
    }
    FUZZ_CHECK(trustedTaken && trusted.count() == page.count() && trusted.used() == page.used());
    for (const Probe& p : probes) {
        long at = -1;
        FUZZ_CHECK(p.found == page.search(p.key, p.length, at) && p.position == at);
    }
    checkPage(page);
    // A change, then the image written and read back.
    long at = 0;
    static const unsigned char key[] = "a key of its own";
    if (page.put(key, sizeof key - 1, "x", 1, at) == nullptr) checkPage(page);
    const long kept = page.count();
    page.toDiskImage();
    FUZZ_CHECK(page.fromDiskImage() == nullptr);
    FUZZ_CHECK(page.count() == kept);
    checkPage(page);
    return 0;
}
