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

namespace {

using Page = QelMultiByteBTreePageIterated;

uint32_t hashOf(const VekFileOffset& o) {
    return static_cast<uint32_t>((static_cast<uint64_t>(o.asInt64()) * 0x9E3779B97F4A7C15ull) >> 32);
}

}  // namespace

struct QelBTreeFile::Frame {
    Page* page = nullptr;
    Descriptor desc;
    int fromStore = 0;
    int image = 0;  // the page holds its disk image (clean, not decoded)
    Frame* newer = nullptr;
    Frame* older = nullptr;
    Frame* chain = nullptr;  // the next frame of the same hash bucket
};

// Pages that may be set aside now: the budget less the working page and
// the nodes the index holds.
long QelBTreeFile::cacheRoom() const {
    if (cacheBytes_ <= 0 || !nodes_) return 0;
    const long page = static_cast<long>(header_.pageSize);
    const long index = static_cast<long>(nodes_->rootNodeSize()) +
                       static_cast<long>(nodes_->loadedLeaves()) * static_cast<long>(nodes_->leafNodeSize());
    const long room = (cacheBytes_ - page - index) / page;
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
}

void QelBTreeFile::unlinkFrame(Frame* f) {
    Frame** b = &buckets_[hashOf(f->desc.extent.offset) & bucketMask_];
    while (*b != f) b = &(*b)->chain;
    *b = f->chain;
    (f->newer ? f->newer->older : newest_) = f->older;
    (f->older ? f->older->newer : oldest_) = f->newer;
    f->chain = f->newer = f->older = nullptr;
    --cachedPages_;
}

// Frees a frame taken out of the cache; its page object is kept as the
// spare when there is none.
void QelBTreeFile::freeFrame(Frame* f) {
    if (f->page) {
        f->page->setDirty(0);
        if (!spare_) spare_ = f->page;
        else delete f->page;
    }
    delete f;
}

void QelBTreeFile::dropCachedPages() {
    while (oldest_) {
        Frame* f = oldest_;
        unlinkFrame(f);
        freeFrame(f);
    }
}

VekMsg* QelBTreeFile::makeBuckets() {
    if (buckets_) return nullptr;
    const long most = cacheBytes_ / static_cast<long>(header_.pageSize) + 1;
    uint32_t n = 16;
    while (n < 2 * most && n < (1u << 24)) n *= 2;
    buckets_ = new (std::nothrow) Frame*[n]();
    if (!buckets_) return VekErrorArgs(kVekErrOutOfMemory, {});
    bucketMask_ = n - 1;
    return nullptr;
}

// Makes room for one more page aside: the oldest pages go until there is
// room. wrote tells that a dirty one was written (which moves the index's
// cursor).
VekMsg* QelBTreeFile::makeRoom(long room, bool& wrote) {
    while (oldest_ && cachedPages_ >= room) {
        Frame* f = oldest_;
        // Out of the table first: the write files the page under a new extent.
        unlinkFrame(f);
        if (f->page->dirty()) {
            wrote = true;
            if (VekMsg* m = writePage(*f->page, f->desc, f->fromStore, true)) {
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
// invalid. wrote tells that a page was written.
VekMsg* QelBTreeFile::setAsideWorkingPage(bool& wrote) {
    wrote = false;
    const long room = desc_.valid && page_->hasStorage() && page_->count() > 0 ? cacheRoom() : 0;
    Frame* f = nullptr;
    Page* next = nullptr;
    if (room > 0 && !makeBuckets()) {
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
        f = next ? new (std::nothrow) Frame : nullptr;
    }
    if (!f) {
        // No room or no memory: written, as with no cache.
        if (next) spare_ = next;
        wrote = page_->dirty() && desc_.valid;
        workingImage_ = 0;
        return writeWorkingPage();
    }
    if (VekMsg* m = makeRoom(room, wrote)) {
        if (!spare_) spare_ = next;
        else delete next;
        delete f;
        return m;
    }
    f->page = page_;
    f->desc = desc_;
    f->fromStore = fromStore_;
    f->image = workingImage_;
    linkFrame(f);
    page_ = next;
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
    const long count = f->image ? long{f->desc.count} : long{f->page->count()};
    if (count != d.count || !(f->desc.extent == d.extent)) {
        if (f->page->dirty()) m = VekErrorArgs(kQelPageBadImage, {});
        freeFrame(f);
        return nullptr;
    }
    return f;
}

// Makes a page taken from the cache the working page (whose page object,
// holding nothing of value, goes to the spare).
void QelBTreeFile::useCachedPage(Frame* f) {
    Page* held = page_;
    page_ = f->page;
    desc_ = f->desc;
    fromStore_ = f->fromStore;
    workingImage_ = f->image;
    f->page = held;
    freeFrame(f);
    ++counters_.pageHits;
}

// Keeps a page just written (clean, read-from-store) aside, when there is
// room without writing another; else it is freed.
void QelBTreeFile::keepWrittenPage(Page* page, const Descriptor& d) {
    const long room = cacheRoom();
    Frame* f = room > cachedPages_ && !makeBuckets() ? new (std::nothrow) Frame : nullptr;
    if (!f || cachedPage(d.extent.offset)) {
        delete f;
        delete page;
        return;
    }
    f->page = page;
    f->desc = d;
    f->fromStore = 1;
    f->image = 0;
    linkFrame(f);
}

// Writes every dirty page set aside (flush). Each goes to a new extent, so
// its frame is filed again under the new offset.
VekMsg* QelBTreeFile::writeCachedPages() {
    for (Frame* f = oldest_; f;) {
        Frame* newer = f->newer;
        if (f->page->dirty()) {
            unlinkFrame(f);
            VekMsg* m = writePage(*f->page, f->desc, f->fromStore);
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
