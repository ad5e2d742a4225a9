// Fuzz target: every decoder of the postings codec. The input is a stored
// list and the bytes of the extent it points at; the same bytes are also read
// as bare entries of each level and as an indexer run. Any input must be
// refused with a result or read within its bytes (the sanitizers see a read
// past them), and what is read must be as many hits as the list says.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/postings.h"
#include "fuzz_checks.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Reads a whole list; every extent it or its sub-lists name is `extent`.
VekMsg* readList(const uint8_t* entry, size_t size, int32_t threshold, const Bytes& extent,
                 int depth, int32_t* hits) {
    QelListHeader h;
    if (VekMsg* m = decodeListHeader(entry, size, threshold, &h)) return m;
    FUZZ_CHECK(h.consumed >= 1 && static_cast<size_t>(h.consumed) <= size);
    FUZZ_CHECK(h.count >= 1);
    FUZZ_CHECK(postingsHitCount(entry, size, threshold) == h.count);
    if (h.form == kQelFormInline) {
        std::vector<QelHit> out(static_cast<size_t>(h.count));
        if (VekMsg* m = decodeInlineHits(h, entry, size, out.data())) return m;
        *hits += h.count;
        return nullptr;
    }
    FUZZ_CHECK(h.blockStart >= 0 && h.blockStart <= h.blockLength);
    if (h.form == kQelFormBlock) {
        // The extent the header claims may be larger than the bytes there
        // are: that is refused before anything is written.
        if (static_cast<size_t>(h.blockLength) > extent.size()) {
            FUZZ_CHECK(decodeBlockMiddle(h, extent.data(), extent.size(), nullptr) != nullptr);
            return nullptr;
        }
        // Middle hits take a byte each at least, so this stays small.
        std::vector<QelHit> out(static_cast<size_t>(h.count - 2));
        if (VekMsg* m = decodeBlockMiddle(h, extent.data(), extent.size(), out.data())) return m;
        *hits += h.count;
        return nullptr;
    }
    if (depth > 0) return VekErrorText("page in page", {});
    QelSubListWalker w;
    if (VekMsg* m = w.start(h, extent.data(), extent.size(), threshold)) return m;
    int32_t before = *hits;
    for (;;) {
        QelListHeader sub;
        int32_t at = 0;
        bool done = false;
        if (VekMsg* m = w.next(&sub, &at, &done)) return m;
        if (done) break;
        // The walker reads through a window of the extent (here all the
        // bytes there are); a head that claims more sub-list bytes than
        // the window holds is only ever read within the window.
        size_t end = static_cast<size_t>(w.subListsStart() + w.subListBytes());
        if (end > extent.size()) end = extent.size();
        FUZZ_CHECK(at >= 0 && static_cast<size_t>(at) < end);
        // A sub-list is read from an exact copy of its bytes.
        Bytes part(extent.begin() + at, extent.begin() + static_cast<long>(end));
        if (VekMsg* m = readList(part.data(), part.size(), threshold, extent, depth + 1, hits)) return m;
    }
    FUZZ_CHECK(*hits - before == h.count);
    return nullptr;
}

void readEntries(const Bytes& b) {
    for (int32_t level = kQelLevelFull; level <= kQelLevelDocument; ++level) {
        QelHit prev, h;
        int32_t marker = 0;
        size_t at = 0;
        int32_t n = decodeFirstHit(b.data(), b.size(), level, &prev, &marker);
        at = static_cast<size_t>(n);
        while (n && at < b.size()) {
            n = decodeEntry(b.data() + at, b.size() - at, level, prev, &h, &marker);
            FUZZ_CHECK(static_cast<size_t>(n) <= b.size() - at);
            at += static_cast<size_t>(n);
            if (!marker) prev = h;
        }
    }
}

void readRun(const Bytes& b, int32_t postType) {
    QelRunTermReader r;
    size_t at = 0;
    for (int records = 0; records < 1000 && at < b.size(); ++records) {
        int32_t used = 0;
        bool runEnd = false, done = false;
        if (r.begin(b.data() + at, b.size() - at, postType, &used, &runEnd) || !used) return;
        at += static_cast<size_t>(used);
        if (runEnd) return;
        while (!done) {
            QelHit h;
            if (r.next(b.data() + at, b.size() - at, &h, &used, &done) || !used) return;
            FUZZ_CHECK(static_cast<size_t>(used) <= b.size() - at);
            at += static_cast<size_t>(used);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 1 << 16) return 0;
    // Byte 0: the threshold (0 most of the time); byte 1: the entry's length.
    const int32_t threshold = data[0] < 0xC0 ? 0 : data[0] & 0x0F;
    const size_t entryLength = data[1] < size - 2 ? data[1] : size - 2;
    Bytes entry(data + 2, data + 2 + entryLength);
    Bytes extent(data + 2 + entryLength, data + size);
    int32_t hits = 0;
    (void)readList(entry.data(), entry.size(), threshold, extent, 0, &hits);
    Bytes all(data + 2, data + size);
    readEntries(all);
    readRun(all, data[0] & 3);
    return 0;
}
