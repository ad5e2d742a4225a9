// QelBTreeFile, the page cache: data pages kept in memory beside the
// working page, so that a page used again is neither read nor checked
// again.
//
// When the working page makes way for another page it is set aside here
// with its descriptor, clean or dirty, instead of being written; taking a
// page from here makes it the working page again. The pages set aside and
// the working page together with the index's nodes stay within the
// B-tree's cache budget: when a page is set aside and there is no room, the
// page set aside longest ago goes, written first when dirty (to a new
// extent, as every data page write). A budget of 0 keeps no pages aside.
//
// Invariants: a page set aside has a valid descriptor naming its current
// extent, at least one entry, and its index entry gives that extent and
// its count; no two pages set aside, nor one of them and the working page,
// share an extent. Dirty pages set aside are written by flush and dropped
// by abort and reload, with every other page set aside.
#include <cstring>
#include <new>

#include "foundation/mempool.h"
#include "storage/btreefile.h"

struct QelBTreeFile::Chunk {
    Chunk* next;
    unsigned char data[kChunkData];
};

namespace {

using Page = QelMultiByteBTreePageIterated;

uint32_t hashOf(const VekFileOffset& o) {
    return static_cast<uint32_t>((static_cast<uint64_t>(o.asInt64()) * 0x9E3779B97F4A7C15ull) >> 32);
}

// A page kept packed: its block without the free space, that is the bytes
// 0 .. used, then the count slots and the last four bytes of the block.
// Only a block whose free bytes are all zero is packed, so that unpacking
// gives back the very same block.
uint32_t packedSize(uint32_t used, uint32_t count) { return used + 4 * count + 4; }

// Zero bytes to compare free space with (memcmp runs wide).
const unsigned char kZeros[QelMultiByteBTreePageIterated::kMaxBlock + 1] = {};

bool freeBytesZero(const unsigned char* block, uint32_t blockSize, uint32_t used, uint32_t count) {
    if (4 + 4 * count > blockSize) return false;
    const uint32_t slots = blockSize - 4 - 4 * count;
    if (used > slots) return false;
    return std::memcmp(block + used, kZeros, slots - used) == 0;
}

// Copies bytes into a chain of chunks from the chunk and place given on.
void putBytes(QelBTreeFile::Chunk*& c, uint32_t& at, const unsigned char* from, uint32_t n) {
    while (n > 0) {
        if (at == QelBTreeFile::kChunkData) {
            c = c->next;
            at = 0;
        }
        const uint32_t k = n < QelBTreeFile::kChunkData - at ? n : QelBTreeFile::kChunkData - at;
        std::memcpy(c->data + at, from, k);
        at += k;
        from += k;
        n -= k;
    }
}

void getBytes(const QelBTreeFile::Chunk*& c, uint32_t& at, unsigned char* to, uint32_t n) {
    while (n > 0) {
        if (at == QelBTreeFile::kChunkData) {
            c = c->next;
            at = 0;
        }
        const uint32_t k = n < QelBTreeFile::kChunkData - at ? n : QelBTreeFile::kChunkData - at;
        std::memcpy(to, c->data + at, k);
        at += k;
        to += k;
        n -= k;
    }
}

// What a frame costs the budget besides its bytes.
constexpr long kFrameCost = 64;

}  // namespace

struct QelBTreeFile::Frame {
    Page* page = nullptr;             // the page, or null while it is kept packed
    Chunk* packed = nullptr;          // the packed block, in chunks
    uint32_t used = 0;                // of the packed block
    uint16_t count = 0;               // slots of the packed block
    int dirty = 0;                    // of the packed page
    long bytes = 0;                   // counted against the budget
    Descriptor desc;
    int fromStore = 0;
    int image = 0;  // the page holds its disk image (clean, not decoded)
    Frame* newer = nullptr;
    Frame* older = nullptr;
    Frame* chain = nullptr;  // the next frame of the same hash bucket

    int isDirty() const { return page ? page->dirty() : dirty; }
    long entries() const { return image ? long{desc.count} : page ? long{page->count()} : long{count}; }
};

// The bytes frames may take now: the budget less the working page and the
// nodes the index holds.
long QelBTreeFile::cacheRoom() const {
    if (cacheBytes_ <= 0 || !nodes_) return 0;
    const long page = static_cast<long>(header_.pageSize);
    const long index = static_cast<long>(nodes_->rootNodeSize()) +
                       static_cast<long>(nodes_->loadedLeaves()) * static_cast<long>(nodes_->leafNodeSize());
    const long room = cacheBytes_ - page - index;
    return room > 0 ? room : 0;
}

QelBTreeFile::Frame* QelBTreeFile::cachedPage(const VekFileOffset& offset) const {
    if (!buckets_) return nullptr;
    for (Frame* f = buckets_[hashOf(offset) & bucketMask_]; f; f = f->chain)
        if (f->desc.extent.offset == offset) return f;
    return nullptr;
}

void QelBTreeFile::linkFrame(Frame* f) {
    Frame** b = &buckets_[hashOf(f->desc.extent.offset) & bucketMask_];
    f->chain = *b;
    *b = f;
    f->older = newest_;
    f->newer = nullptr;
    (newest_ ? newest_->newer : oldest_) = f;
    newest_ = f;
    ++cachedPages_;
    cachedBytes_ += f->bytes;
}

void QelBTreeFile::unlinkFrame(Frame* f) {
    Frame** b = &buckets_[hashOf(f->desc.extent.offset) & bucketMask_];
    while (*b != f) b = &(*b)->chain;
    *b = f->chain;
    (f->newer ? f->newer->older : newest_) = f->older;
    (f->older ? f->older->newer : oldest_) = f->newer;
    f->chain = f->newer = f->older = nullptr;
    --cachedPages_;
    cachedBytes_ -= f->bytes;
}

// Frees a frame taken out of the cache; its page object is kept as the
// spare when there is none.
void QelBTreeFile::freeFrame(Frame* f) {
    if (f->page) {
        f->page->setDirty(0);
        if (!spare_) spare_ = f->page;
        else delete f->page;
    }
    giveChunks(f->packed);
    delete f;
}

void QelBTreeFile::dropCachedPages() {
    while (oldest_) {
        Frame* f = oldest_;
        unlinkFrame(f);
        freeFrame(f);
    }
    while (freeChunks_) {
        Chunk* next = freeChunks_->next;
        myfree(freeChunks_);
        freeChunks_ = next;
    }
    freeChunkCount_ = 0;
}

VekMsg* QelBTreeFile::makeBuckets() {
    if (buckets_) return nullptr;
    // Packed pages are smaller than the page size: room for four times as
    // many frames as whole pages before the chains grow.
    const long most = 4 * (cacheBytes_ / static_cast<long>(header_.pageSize) + 1);
    uint32_t n = 16;
    while (n < 2 * most && n < (1u << 24)) n *= 2;
    buckets_ = new (std::nothrow) Frame*[n]();
    if (!buckets_) return VekErrorArgs(kVekErrOutOfMemory, {});
    bucketMask_ = n - 1;
    return nullptr;
}

// Packs the block of a decoded page into the frame when its free bytes
// are zero; the frame then needs no page object. False leaves the frame as
// it was.
bool QelBTreeFile::packFrame(Frame* f, const Page& page, bool image) {
    // A disk image a find left stays whole: finding its end and packing it
    // costs a lookup more than reading the page again saves.
    if (image) return false;
    const uint32_t b = header_.pageSize;
    const uint32_t count = page.count(), used = page.used();
    if (!freeBytesZero(page.data(), b, used, count)) return false;
    const uint32_t size = packedSize(used, count);
    const uint32_t chunks = (size + kChunkData - 1) / kChunkData;
    // Packed only when that takes less than the whole page would.
    if (static_cast<long>(chunks) * static_cast<long>(sizeof(Chunk)) >= wholeFrameBytes()) return false;
    Chunk* packed = takeChunks(chunks);
    if (!packed) return false;
    Chunk* c = packed;
    uint32_t at = 0;
    putBytes(c, at, page.data(), used);
    putBytes(c, at, page.data() + b - 4 - 4 * count, 4 * count + 4);
    f->packed = packed;
    f->used = used;
    f->count = static_cast<uint16_t>(count);
    f->dirty = image ? 0 : page.dirty();
    f->bytes = static_cast<long>(chunks) * static_cast<long>(sizeof(Chunk)) + kFrameCost;
    return true;
}

// What a frame holding a whole page object takes of the budget.
long QelBTreeFile::wholeFrameBytes() const {
    return static_cast<long>(header_.pageSize) + static_cast<long>(sizeof(Page)) + kFrameCost;
}

// Fills a page object with a packed frame's block.
void QelBTreeFile::unpackFrame(const Frame* f, Page& page) const {
    const uint32_t b = header_.pageSize;
    const uint32_t slots = b - 4 - 4 * uint32_t{f->count};
    const Chunk* c = f->packed;
    uint32_t at = 0;
    getBytes(c, at, page.data(), f->used);
    std::memset(page.data() + f->used, 0, slots - f->used);
    getBytes(c, at, page.data() + slots, 4 * uint32_t{f->count} + 4);
    page.setContents(f->count, f->used, f->dirty);
}

// A chain of n chunks, from the free ones first; null without memory.
QelBTreeFile::Chunk* QelBTreeFile::takeChunks(uint32_t n) {
    Chunk* chain = nullptr;
    for (uint32_t i = 0; i < n; ++i) {
        Chunk* c = freeChunks_;
        if (c) {
            freeChunks_ = c->next;
            --freeChunkCount_;
        } else {
            c = static_cast<Chunk*>(myalloc(sizeof(Chunk)));
            if (!c) {
                giveChunks(chain);
                return nullptr;
            }
        }
        c->next = chain;
        chain = c;
    }
    return chain;
}

// Returns a chain to the free chunks; beyond two pages' worth they go
// back to the heap.
void QelBTreeFile::giveChunks(Chunk* chain) {
    const long kKeepFree = 2 * (static_cast<long>(header_.pageSize / kChunkData) + 1);
    while (chain) {
        Chunk* next = chain->next;
        if (freeChunkCount_ < kKeepFree) {
            chain->next = freeChunks_;
            freeChunks_ = chain;
            ++freeChunkCount_;
        } else {
            myfree(chain);
        }
        chain = next;
    }
}

// A page object to write a packed page from.
VekMsg* QelBTreeFile::scratchPage(Page*& page) {
    if (!scratch_) {
        VekMsg* r = nullptr;
        scratch_ = new (std::nothrow) Page(r, static_cast<int>(header_.pageSize), compare_, context_);
        if (scratch_ && r) {
            delete scratch_;
            scratch_ = nullptr;
        }
        if (!scratch_) return VekErrorArgs(kVekErrOutOfMemory, {});
    }
    page = scratch_;
    return nullptr;
}

// Writes a dirty frame's page (to a new extent, as every data page write).
// The frame must be out of the table: the write files it under a new
// extent. A packed page is written from the scratch page and stays packed.
VekMsg* QelBTreeFile::writeFrame(Frame* f, bool lastUse) {
    if (f->page) return writePage(*f->page, f->desc, f->fromStore, lastUse);
    Page* page = nullptr;
    if (VekMsg* m = scratchPage(page)) return m;
    unpackFrame(f, *page);
    VekMsg* m = writePage(*page, f->desc, f->fromStore, true);
    page->clear();
    if (!m) f->dirty = 0;
    return m;
}

// Makes room for bytes more in the cache: the oldest pages go until the
// frames take at most room less bytes. wrote tells that a dirty one was
// written (which moves the index's cursor).
VekMsg* QelBTreeFile::makeRoom(long room, long bytes, bool& wrote) {
    while (oldest_ && cachedBytes_ + bytes > room) {
        Frame* f = oldest_;
        // Out of the table first: the write files the page under a new extent.
        unlinkFrame(f);
        if (f->isDirty()) {
            wrote = true;
            if (VekMsg* m = writeFrame(f, true)) {
                // Kept, still dirty, for the next flush to try again.
                linkFrame(f);
                return m;
            }
        }
        freeFrame(f);
        ++counters_.pagesPushed;
    }
    return nullptr;
}

// Clears the way for another page to become the working page: the held
// page is set aside when the budget allows, else written as before. After
// success the working page holds nothing of value and its descriptor is
// invalid. wrote tells that a page was written. A page whose free bytes
// are zero is set aside packed, in fewer bytes than a whole page.
VekMsg* QelBTreeFile::setAsideWorkingPage(bool& wrote) {
    wrote = false;
    const long room = desc_.valid && page_->hasStorage() && workingCount() > 0 ? cacheRoom() : 0;
    Frame* f = nullptr;
    Page* next = nullptr;
    if (room > 0 && !makeBuckets()) f = new (std::nothrow) Frame;
    if (f) {
        f->desc = desc_;
        if (!packFrame(f, *page_, workingImage_ != 0)) {
            next = spare_;
            spare_ = nullptr;
            if (!next) {
                VekMsg* r = nullptr;
                next = new (std::nothrow) Page(r, static_cast<int>(header_.pageSize), compare_, context_);
                if (next && r) {
                    delete next;
                    next = nullptr;
                }
            }
            f->bytes = wholeFrameBytes();
            if (!next) {
                delete f;
                f = nullptr;
            }
        }
        if (f && f->bytes > room) {
            giveChunks(f->packed);
            delete f;
            f = nullptr;
        }
    }
    if (!f) {
        // No room or no memory: written, as with no cache.
        if (next) {
            if (!spare_) spare_ = next;
            else delete next;
        }
        wrote = page_->dirty() && desc_.valid;
        workingImage_ = 0;
        return writeWorkingPage();
    }
    if (VekMsg* m = makeRoom(room, f->bytes, wrote)) {
        if (next) {
            if (!spare_) spare_ = next;
            else delete next;
        }
        giveChunks(f->packed);
        delete f;
        return m;
    }
    f->fromStore = fromStore_;
    f->image = workingImage_;
    if (f->packed) {
        // The working page object stays, holding nothing of value.
        page_->setDirty(0);
    } else {
        f->page = page_;
        page_ = next;
    }
    linkFrame(f);
    desc_ = Descriptor();
    fromStore_ = 0;
    workingImage_ = 0;
    return nullptr;
}

// Takes the page set aside under the descriptor out of the cache, before
// the working page makes way (which may push pages out, and must not push
// out this one). Null when it is not set aside, or set aside with another
// count than the index gives: a clean one is then forgotten and read
// again, a dirty one gives kQelPageBadImage in m.
QelBTreeFile::Frame* QelBTreeFile::takeCachedPage(const Descriptor& d, VekMsg*& m) {
    m = nullptr;
    Frame* f = cachedPage(d.extent.offset);
    if (!f) return nullptr;
    unlinkFrame(f);
    if (f->entries() != d.count || !(f->desc.extent == d.extent)) {
        if (f->isDirty()) m = VekErrorArgs(kQelPageBadImage, {});
        freeFrame(f);
        return nullptr;
    }
    return f;
}

// Makes a page taken from the cache the working page (whose page object,
// holding nothing of value, goes to the spare, or takes a packed page).
void QelBTreeFile::useCachedPage(Frame* f) {
    if (f->page) {
        Page* held = page_;
        page_ = f->page;
        f->page = held;
    } else {
        unpackFrame(f, *page_);
    }
    desc_ = f->desc;
    fromStore_ = f->fromStore;
    workingImage_ = f->image;
    freeFrame(f);
    ++counters_.pageHits;
}

// Keeps a page just written (clean, read-from-store) aside, when there is
// room without writing another; else it is freed.
void QelBTreeFile::keepWrittenPage(Page* page, const Descriptor& d) {
    const long room = cacheRoom();
    Frame* f = room > 0 && !makeBuckets() ? new (std::nothrow) Frame : nullptr;
    if (f) {
        f->desc = d;
        if (packFrame(f, *page, false)) {
            delete page;
            page = nullptr;
        } else {
            f->page = page;
            f->bytes = wholeFrameBytes();
        }
    }
    if (!f || cachedBytes_ + f->bytes > room || cachedPage(d.extent.offset)) {
        if (f) {
            giveChunks(f->packed);
            delete f;
        }
        delete page;
        return;
    }
    f->fromStore = 1;
    f->image = 0;
    linkFrame(f);
}

// Writes every dirty page set aside (flush). Each goes to a new extent, so
// its frame is filed again under the new offset.
VekMsg* QelBTreeFile::writeCachedPages() {
    for (Frame* f = oldest_; f;) {
        Frame* newer = f->newer;
        if (f->isDirty()) {
            unlinkFrame(f);
            VekMsg* m = writeFrame(f, false);
            linkFrame(f);
            if (m) return m;
        }
        f = newer;
    }
    return nullptr;
}

bool QelBTreeFile::knownSound(const QelPageExtent& e) const {
    return mode_ == 1 && sound_.contains(e.offset.asInt64());
}

// Only inside a write transaction: outside one, or in a read transaction,
// another process may change the file between two reads.
void QelBTreeFile::markSound(const QelPageExtent& e) {
    if (mode_ != 1) return;
    sound_.insert(e.offset.asInt64());
}

// ---- the set of offsets ----------------------------------------------------------------------

QelOffsetSet::~QelOffsetSet() { myfree(slots_); }

bool QelOffsetSet::contains(int64_t k) const {
    if (!slots_ || k < 0) return false;
    for (uint32_t i = home(k);; i = (i + 1) & mask_) {
        if (slots_[i] == k) return true;
        if (slots_[i] < 0) return false;
    }
}

// Doubles the table (at most half full afterwards); false without memory.
bool QelOffsetSet::grow() {
    const uint32_t n = slots_ ? 2 * (mask_ + 1) : 64;
    if (n == 0 || n > (1u << 30)) return false;
    auto* fresh = static_cast<int64_t*>(myalloc(sizeof(int64_t) * n));
    if (!fresh) return false;
    std::memset(fresh, 0xFF, sizeof(int64_t) * n);
    int64_t* old = slots_;
    const uint32_t oldSize = slots_ ? mask_ + 1 : 0;
    slots_ = fresh;
    mask_ = n - 1;
    for (uint32_t j = 0; j < oldSize; ++j) {
        if (old[j] < 0) continue;
        uint32_t i = home(old[j]);
        while (slots_[i] >= 0) i = (i + 1) & mask_;
        slots_[i] = old[j];
    }
    myfree(old);
    return true;
}

void QelOffsetSet::insert(int64_t k) {
    if (k < 0) return;
    if ((!slots_ || 2 * (size_ + 1) > mask_ + 1) && !grow()) return;
    uint32_t i = home(k);
    for (; slots_[i] >= 0; i = (i + 1) & mask_)
        if (slots_[i] == k) return;
    slots_[i] = k;
    ++size_;
}

// Removes a key, moving later keys of its run back so that no search
// stops early at the hole.
void QelOffsetSet::erase(int64_t k) {
    if (!slots_ || k < 0) return;
    uint32_t i = home(k);
    while (slots_[i] != k) {
        if (slots_[i] < 0) return;
        i = (i + 1) & mask_;
    }
    for (uint32_t j = (i + 1) & mask_; slots_[j] >= 0; j = (j + 1) & mask_) {
        const uint32_t h = home(slots_[j]);
        // The key at j may fill the hole at i when its home is not in (i, j].
        if (((j - h) & mask_) >= ((j - i) & mask_)) {
            slots_[i] = slots_[j];
            i = j;
        }
    }
    slots_[i] = -1;
    --size_;
}

void QelOffsetSet::clear() {
    if (!slots_ || size_ == 0) return;
    std::memset(slots_, 0xFF, sizeof(int64_t) * (mask_ + 1));
    size_ = 0;
}
