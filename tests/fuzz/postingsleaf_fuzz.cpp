// Fuzz target: the postings leaves over a real page store. The input is a
// stored list and the bytes of the extent it points at; an out-of-line list
// is re-pointed at one extent of the store that holds those bytes, and read
// through its leaf in small chunks (a page list's chain in pieces of 1024
// bytes), seeking and walking, then counted for the statistics and dumped.
// Any input must end in a result or in exactly the hits the list claims,
// never in a read outside the bytes a leaf has.
//
// Input, as for the codec's target: byte 0 the threshold (0 below 0xC0,
// else its low four bits), byte 1 the entry's length n, n entry bytes, then
// the extent's bytes (at most 64 KB).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionarystats.h"
#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "storage/pagemanager.h"
#include "store_fuzz.h"

namespace {

constexpr uint32_t kExtentSize = 65536;

struct Store {
    std::unique_ptr<QelPageManager> pm;
    QelPageExtent extent;
    Store() {
        const std::string path = storefuzz::dir() + "/leaf.pf";
        pm = std::make_unique<QelPageManager>(path.c_str(), storefuzz::kClasses, 15, 20, 0, 512, 5, 0);
        FUZZ_CHECK(pm->ctError() == nullptr && pm->start(1) == 1);
        FUZZ_CHECK(pm->allocate(kExtentSize, extent) == nullptr);
    }
};

Store& store() {
    static Store s;
    return s;
}

int32_t postTypeOf(int32_t level) { return level == kQelLevelField ? 2 : level == kQelLevelDocument ? 3 : 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int32_t threshold = data[0] < 0xC0 ? 0 : data[0] & 0x0F;
    const size_t n = data[1];
    if (size < 2 + n || n == 0) return 0;
    const uint8_t* entry = data + 2;
    const uint8_t* extent = entry + n;
    size_t extentLength = size - 2 - n;
    if (extentLength > kExtentSize) extentLength = kExtentSize;

    QelListHeader h;
    if (VekMsg* m = decodeListHeader(entry, n, threshold, &h)) {
        vkIgnore(m);
        return 0;
    }
    Store& s = store();
    std::vector<uint8_t> rewritten(entry, entry + n);
    if (h.form != kQelFormInline) {
        // The list's extent becomes the store's one, cut to the bytes given.
        std::vector<uint8_t> x(extent, extent + extentLength);
        x.resize(kExtentSize, 0);
        FUZZ_CHECK(s.pm->write(s.extent, 0, x.data(), kExtentSize) == nullptr);
        QelPageExtent at = s.extent;
        at.size = static_cast<uint32_t>(h.blockLength) < kExtentSize ? static_cast<uint32_t>(h.blockLength)
                                                                     : kExtentSize;
        rewritten.assign(kQelMaxListHeaderLength, 0);
        int32_t w = h.form == kQelFormBlock
                        ? writeBlockListEntry(rewritten.data(), h.count, h.first, h.last,
                                              h.blockLength - h.blockStart, at, threshold, postTypeOf(h.level))
                        : writePageListEntry(rewritten.data(), h.count, h.first, h.last, at, threshold,
                                             postTypeOf(h.level));
        if (w <= 0) return 0;
        rewritten.resize(static_cast<size_t>(w));
    }

    QelSearchContext ctx{QelSearchDatabase()};
    ctx.setHitBudget(1);
    ctx.setStreamCount(1);  // chunks of 1024 bytes
    ctx.setDefaultBlockSize(7);
    for (int pass = 0; pass < 2; ++pass) {
        QelPostingsHeader ph;
        ph.makeNode = true;
        VekMsg* m = decodeHitList(&ctx, rewritten.data(), rewritten.size(), threshold, s.pm.get(), ph);
        if (m || !ph.leaf) {
            vkIgnore(m);
            return 0;
        }
        QelPostingsNode* leaf = ph.leaf;
        VekMsg* status = nullptr;
        QelHitCursor cursor(leaf);
        int64_t hits = 0;
        QelHit target = h.first;
        target.document -= 1;  // the second pass seeks past the first document
        for (const QelHit* hit = cursor.seek(&status, pass ? &target : nullptr); hit && !status;
             hit = cursor.next(&status)) {
            FUZZ_CHECK(++hits <= h.count);
        }
        if (status) {
            vkIgnore(status);
        } else if (pass == 0) {
            FUZZ_CHECK(hits == h.count);
        }
        if (pass == 1) {
            QelDictionaryStats stats;
            vkIgnore(leaf->addStatistics(stats));
            vkIgnore(leaf->dumpChain("fuzz"));
        }
        leaf->dropRef();
    }
    return 0;
}
