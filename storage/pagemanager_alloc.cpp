// QelPageManager allocation: size classes, fragments of whole blocks, the
// two free lists of every class and file growth.
//
// Space the committed state may still reference is never handed out again
// before commit: a released extent below the committed used end waits on its
// class's freed-at-commit list, which joins the reusable list at ready.
// Free-list pages are written copy-on-write like everything else; the pages
// of the freed-at-commit lists are new in the transaction and may be written
// in place.
#include <cstring>
#include <new>
#include <vector>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"

namespace {

// The head takes nine bytes, four for the count and five for the next link, and each entry five
// more: with e = 100 that makes 509 bytes. Readers fetch just this much of a page.
uint32_t meaningfulBytes(uint32_t e) { return 5 * e + 9; }

// A free-list page: u32 count, 5-byte next page, count five-byte offsets.
bool encodePage(unsigned char* buf, uint32_t pageSize, uint32_t e, uint32_t count,
                const VekFileOffset& next, const VekFileOffset* offsets) {
    // The buffer is reused from page to page, so it is cleared over its full length first;
    // otherwise the tail behind the last entry would carry offsets of an earlier page into the
    // file.
    std::memset(buf, 0, pageSize);
    if (count > e) return false;
    QelInteropBuffer b(buf, pageSize);
    Put(b, count);
    Put(b, next);
    for (uint32_t i = 0; i < count; ++i) Put(b, offsets[i]);
    return b.isOk();
}

// Count and next are assigned only after everything has been read, so a page that is refused
// leaves the caller's values alone. The offsets array gives no such promise: it is filled as the
// entries are read, and needs room for e of them.
bool decodePage(const unsigned char* buf, uint32_t e, uint32_t& count, VekFileOffset& next,
                VekFileOffset* offsets) {
    QelInteropBuffer b(const_cast<unsigned char*>(buf), meaningfulBytes(e));
    uint32_t c = 0;
    VekFileOffset n;
    Get(b, c);
    Get(b, n);
    // The count is checked against e before the loop, because it comes from the file and decides
    // how far the offsets array is written.
    if (!b.isOk() || c > e || n.sign() < 0) return false;
    for (uint32_t i = 0; i < c; ++i) Get(b, offsets[i]);
    if (!b.isOk()) return false;
    count = c;
    next = n;
    return true;
}

}  // namespace

// ---- QelFreeList -----------------------------------------------------------------------------

QelFreeList::~QelFreeList() { myfree(offsets); }

// Prepares the list for a transaction. The offsets array is kept when the capacity is unchanged;
// its old contents do not matter, since a count of zero hides them. The page buffer is borrowed:
// loadFreeLists passes one buffer to all lists, so its contents do not survive a call that may
// reach another list.
bool QelFreeList::init(QelPageManager* owner, uint32_t lbl, uint32_t cap, uint32_t size,
                       unsigned char* buffer) {
    if (!offsets || capacity != cap) {
        myfree(offsets);
        // A capacity of zero still gets one element, so that a null pointer here means lack of
        // memory and nothing else.
        offsets = static_cast<VekFileOffset*>(mycalloc(cap ? cap : 1, sizeof(VekFileOffset)));
        if (!offsets) return false;
    }
    pm = owner;
    label = lbl;
    capacity = cap;
    pageSize = size;
    pageBuffer = buffer;
    changes = count = total = 0;
    nextPage = topPage = bottomPage = VekFileOffset();
    return true;
}

// Works in memory only. False means the top page is full and nothing was changed; release() then
// opens a new page with newPage() and tries again.
bool QelFreeList::push(const VekFileOffset& o) {
    if (count >= capacity) return false;
    offsets[count++] = o;
    // The total covers the whole chain while count covers the top page alone, so a list can have
    // count 0 and still hold blocks in older pages.
    ++total;
    ++changes;
    return true;
}

// Replaces the in-memory entries by those of topPage, without touching total or changes. With no
// top page the list simply becomes empty in memory.
VekMsg* QelFreeList::loadPage() {
    if (topPage == VekFileOffset()) {
        count = 0;
        nextPage = VekFileOffset();
        return nullptr;
    }
    std::memset(pageBuffer, 0, pageSize);
    QelPageExtent e{topPage, pageSize};
    if (VekMsg* m = pm->read(e, 0, pageBuffer, meaningfulBytes(capacity))) return m;
    if (!decodePage(pageBuffer, capacity, count, nextPage, offsets))
        return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(label)).c_str()});
    return nullptr;
}

// Writes the in-memory page, link included, to the given place without changing topPage. That lets
// save() and mergePageClass() put the contents at a new offset and move the list there only after
// the write succeeded.
VekMsg* QelFreeList::writePageAt(const VekFileOffset& at) {
    if (at == VekFileOffset()) return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(label)).c_str()});
    if (!encodePage(pageBuffer, pageSize, capacity, count, nextPage, offsets))
        return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(label)).c_str()});
    QelPageExtent e{at, pageSize};
    return pm->write(e, 0, pageBuffer, pageSize);
}

VekMsg* QelFreeList::storePage() { return writePageAt(topPage); }

// Takes the last entry of the top page and goes down the chain when that page is used up. Callers
// treat the list-empty error as a sign to look elsewhere for space, while other errors are passed
// on.
VekMsg* QelFreeList::pop(VekFileOffset& o) {
    if (total == 0) return VekErrorArgs(kQelPsListEmpty, {});
    if (count == 0) {
        if (topPage == VekFileOffset() || nextPage == VekFileOffset())
            return VekErrorArgs(kQelPsListEmpty, {});
        // The exhausted top page is given back and the next one loaded.
        VekFileOffset old = topPage;
        // loadPage() reads whatever topPage names, so the switch comes first and is undone if the
        // read fails. The old page is released only once its successor is in memory.
        topPage = nextPage;
        if (VekMsg* m = loadPage()) {
            topPage = old;
            count = 0;
            return m;
        }
        ++changes;
        QelPageExtent e{old, pageSize};
        if (VekMsg* m = pm->release(e)) return m;
        if (count == 0) return pop(o);  // an empty page in the chain
    }
    o = offsets[--count];
    offsets[count] = VekFileOffset();
    --total;
    ++changes;
    return nullptr;
}

// Puts the full top page into the file and starts an empty one above it. Total stays as it is,
// because the entries have only moved from memory to the chain.
VekMsg* QelFreeList::newPage() {
    QelPageExtent e;
    if (topPage == VekFileOffset()) {
        if (VekMsg* m = pm->allocate(pageSize, e)) return m;
        topPage = e.offset;
    }
    // The page must be written before nextPage changes below: it still has to carry the link to
    // its own successor, not one to itself.
    if (VekMsg* m = storePage()) return m;
    if (VekMsg* m = pm->allocate(pageSize, e)) return m;
    nextPage = topPage;
    // The first page that gets a successor above it is the end of the chain. relink() later uses
    // this offset to find the page whose link must be changed.
    if (bottomPage == VekFileOffset()) bottomPage = topPage;
    topPage = e.offset;
    count = 0;
    ++changes;
    return nullptr;
}

// Writes the top page to a fresh extent and releases the old one, so the committed copy stays
// readable until commit. Older pages are not rewritten. A list without changes costs no write at
// all.
VekMsg* QelFreeList::save() {
    if (changes == 0) {
        if (bottomPage == VekFileOffset()) bottomPage = topPage;
        return nullptr;
    }
    if (count > 0) {
        QelPageExtent e;
        // The extent is allocated before the page is encoded, because allocating may use the
        // shared page buffer for another list.
        if (VekMsg* m = pm->allocate(pageSize, e)) return m;
        if (VekMsg* m = writePageAt(e.offset)) return m;
        QelPageExtent old{topPage, pageSize};
        topPage = e.offset;
        if (bottomPage == old.offset) bottomPage = topPage;  // the only page moved
        if (old.offset != VekFileOffset())
            if (VekMsg* m = pm->release(old)) return m;
    } else if (topPage != VekFileOffset()) {
        QelPageExtent old{topPage, pageSize};
        // Nothing is left in the top page, so it is dropped from the chain instead of being stored
        // empty. Whether it was the last one must be noted now, as loadPage() overwrites nextPage.
        bool last = nextPage == VekFileOffset();
        topPage = nextPage;
        if (VekMsg* m = loadPage()) return m;
        if (last) bottomPage = VekFileOffset();
        if (VekMsg* m = pm->release(old)) return m;
    }
    if (bottomPage == VekFileOffset()) bottomPage = topPage;
    changes = 0;
    return nullptr;
}

// Gives the last page of this (freed-at-commit) chain the next page target.
VekMsg* QelFreeList::relink(const VekFileOffset& target) {
    // In this case nothing is written, so the caller has to store the top page afterwards for the
    // link to reach the file.
    if (nextPage == VekFileOffset()) {
        nextPage = target;  // one page: its in-memory link
        return nullptr;
    }
    if (target == VekFileOffset()) return nullptr;  // the bottom already ends the chain
    QelPageExtent e{bottomPage, pageSize};
    std::memset(pageBuffer, 0, pageSize);
    if (VekMsg* m = pm->read(e, 0, pageBuffer, meaningfulBytes(capacity))) return m;
    uint32_t c = 0;
    VekFileOffset n;
    // The bottom page is decoded into a separate array since offsets still holds the entries of
    // the top page, which the caller has yet to store. Only the link changes; the entries are
    // written back as read.
    VekFileOffset* tmp = static_cast<VekFileOffset*>(mycalloc(capacity ? capacity : 1, sizeof(VekFileOffset)));
    if (!tmp) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(capacity * sizeof(VekFileOffset))).c_str()});
    VekMsg* m = nullptr;
    if (!decodePage(pageBuffer, capacity, c, n, tmp) ||
        !encodePage(pageBuffer, pageSize, capacity, c, target, tmp))
        m = VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(label)).c_str()});
    myfree(tmp);
    if (!m) m = pm->write(e, 0, pageBuffer, pageSize);
    return m;
}

// Both ways leave d empty and without pages on success, its chain then belonging to this list. Any
// non-zero pageClass selects the variant for the class that supplies the list pages themselves.
VekMsg* QelFreeList::merge(QelFreeList& d, int pageClass) {
    return pageClass ? mergePageClass(d) : mergeBlocks(d);
}

// A class of blocks: d's pages go on top of this list's, its spare page
// taken for the top one (or given back when nothing was freed).
VekMsg* QelFreeList::mergeBlocks(QelFreeList& d) {
    // A total of zero alone is not enough: a chain with older pages has to be joined, or those
    // pages would be lost.
    if (d.total == 0 && d.nextPage == VekFileOffset()) {
        // Nothing was freed: the spare page goes back, this list is saved.
        QelPageExtent spare{d.topPage, pageSize};
        d.topPage = VekFileOffset();
        if (spare.offset != VekFileOffset())
            if (VekMsg* m = pm->release(spare)) return m;
        return save();
    }
    // This list's top page must be in the file before anything links to it, and save() may move
    // it, so target and oldBottom are read only afterwards.
    if (VekMsg* m = save()) return m;
    VekFileOffset target = topPage;
    VekFileOffset oldBottom = bottomPage;
    if (d.topPage == VekFileOffset()) {
        QelPageExtent e;
        if (VekMsg* m = pm->allocate(pageSize, e)) return m;
        d.topPage = e.offset;
    }
    bool dHasOlder = d.nextPage != VekFileOffset();
    // The link is set before the store because a d of one page gets it in memory only. With pages
    // D1, D2 in d and T1, T2 here the chain becomes D1, D2, T1, T2.
    if (VekMsg* m = d.relink(target)) return m;
    if (VekMsg* m = d.storePage()) return m;
    // The bottom is this list's old one if it had pages, T2 in the example. Otherwise it is d's
    // bottom, or d's top page when that is its only page, since its bottomPage may then be unset.
    bottomPage = target != VekFileOffset() ? oldBottom : (dHasOlder ? d.bottomPage : d.topPage);
    topPage = d.topPage;
    count = d.count;
    // The top page in memory must match topPage, which is now d's. This list's former entries are
    // already in the file through save().
    std::memcpy(offsets, d.offsets, sizeof(VekFileOffset) * d.count);
    nextPage = d.nextPage;
    total += d.total;
    changes = 0;
    d.topPage = VekFileOffset();
    d.count = d.total = 0;
    return nullptr;
}

// The class of the free-list pages, merged last and without allocating
// through the lists: every free block of the two top pages, and the old
// top page of this list itself, go into the spare page of d (and, when
// they do not fit one page, into one block more), above d's older pages
// and then this list's older pages. Blocks of this list's top page were
// free in the committed state, so one of them may hold a page now.
VekMsg* QelFreeList::mergePageClass(QelFreeList& d) {
    uint32_t e = capacity;
    // Two full pages give 2 * e entries and the old top page one more, so 2 * e + 2 always
    // suffices.
    VekFileOffset* all = static_cast<VekFileOffset*>(mycalloc(2 * e + 2, sizeof(VekFileOffset)));
    if (!all) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>((2 * e + 2) * sizeof(VekFileOffset))).c_str()});
    uint32_t n = 0;
    VekFileOffset oldTop = topPage;
    if (oldTop != VekFileOffset()) all[n++] = oldTop;
    for (uint32_t i = 0; i < d.count; ++i) all[n++] = d.offsets[i];
    // The entries before this index, the old top page and what d collected, may still be in use by
    // the committed state. They may be listed but not written to.
    uint32_t safeFrom = n;  // from here on: blocks free in the committed state
    for (uint32_t i = 0; i < count; ++i) all[n++] = offsets[i];
    VekFileOffset below = nextPage;  // this list's older pages
    VekFileOffset first = d.topPage;
    VekMsg* m = nullptr;
    if (first == VekFileOffset()) {
        QelPageExtent x;
        // Growing the file avoids allocate(), which could pop from the very list being rebuilt
        // here.
        m = pm->allocateAtEnd(pageSize, x);
        first = x.offset;
    }
    VekFileOffset second;
    bool secondFromList = false;
    // With e = 100, 60 own entries, 50 in d and an old top page, n is 111 and safeFrom 51. The
    // last own block becomes the second page, n falls to 110, and the pages take 100 and 10
    // entries.
    if (!m && n > e) {
        // Without own entries there is no block that may be overwritten. A full d plus the old top
        // page gives n = 101 for e = 100, so the second page comes from the file end and holds one
        // entry.
        if (n > safeFrom) {
            second = all[--n];
            secondFromList = true;
        } else {
            QelPageExtent x;
            m = pm->allocateAtEnd(pageSize, x);
            second = x.offset;
        }
    }
    bool dHasOlder = d.nextPage != VekFileOffset();
    // Finished, the chain reads first, second if there is one, d's older pages, then this list's
    // older pages.
    VekFileOffset afterTop = dHasOlder ? d.nextPage : below;
    // d's last page continues with this list's older pages.
    if (!m && dHasOlder) m = d.relink(below);
    uint32_t inSecond = 0;
    if (!m && second != VekFileOffset()) {
        // This can be zero: with n = e + 1, taking one entry for the page itself leaves just
        // enough for the first page. The second is then written empty, which pop() copes with by
        // moving on to the next page.
        inSecond = n - e;
        count = inSecond;
        std::memcpy(offsets, all + e, sizeof(VekFileOffset) * inSecond);
        nextPage = afterTop;
        m = writePageAt(second);
    }
    if (!m) {
        // The second page used the same members as scratch space, so the first one has to come
        // last: its count, offsets and link are what must remain in memory as the top page.
        count = n - inSecond;
        std::memcpy(offsets, all, sizeof(VekFileOffset) * count);
        nextPage = second != VekFileOffset() ? second : afterTop;
        m = writePageAt(first);
    }
    myfree(all);
    if (m) return m;
    VekFileOffset newBottom = below != VekFileOffset()    ? bottomPage
                              : dHasOlder                 ? d.bottomPage
                              : second != VekFileOffset() ? second
                                                          : first;
    // Every block counted once: this list's, d's and the old top page, less
    // the block that became the second page.
    total = total + d.total + (oldTop != VekFileOffset() ? 1 : 0) - (secondFromList ? 1 : 0);
    topPage = first;
    // The new bottom was worked out before topPage and bottomPage are replaced, since it may
    // depend on the old bottomPage.
    bottomPage = newBottom;
    changes = 0;
    d.topPage = VekFileOffset();
    d.count = d.total = 0;
    return nullptr;
}

// ---- size classes ----------------------------------------------------------------------------

VekMsg* QelPageManager::sizeClassIndex(long size, long& index) {
    if (!state_ || state_->classCount == 0) return VekErrorArgs(kQelPsNoClasses, {cname()});
    long lo = 0, hi = static_cast<long>(state_->classCount) - 1;
    // Lower bound by halving: the smallest class not below the size.
    while (lo < hi) {
        long mid = (lo + hi) / 2;
        if (static_cast<long>(state_->classes[mid]) == size) {
            lo = hi = mid;
            break;
        }
        if (static_cast<long>(state_->classes[mid]) < size) lo = mid + 1;
        else hi = mid;
    }
    // The search ends on the last class even when that one is too small, so the result has to be
    // checked once more.
    if (static_cast<long>(state_->classes[lo]) < size)
        return VekErrorArgs(kQelPsSizeTooLarge, {decimal(size).c_str(), cname()});
    index = lo;
    return nullptr;
}

// With exact sizes the request is used as it stands and no class is consulted; otherwise it is
// rounded up to its class.
VekMsg* QelPageManager::blockSizeFor(long size, long& out) {
    if (header_ && header_->exactSizes) {
        out = size;
        return nullptr;
    }
    long i = 0;
    if (VekMsg* m = sizeClassIndex(size, i)) return m;
    out = static_cast<long>(state_->classes[i]);
    return nullptr;
}

// Each class must divide the block size or be a multiple of it: for 8192 both 2048 and 16384 pass
// and 3000 fails. allocateAtEnd() counts on this when it cuts a block into equal pieces.
VekMsg* QelPageManager::checkSizeClasses() {
    uint32_t b = header_ ? header_->blockSize : 0;
    if (b == 0 || !state_) return nullptr;
    for (uint32_t i = 0; i < state_->classCount; ++i) {
        uint32_t c = state_->classes[i];
        if (b % c != 0 && c % b != 0)
            return VekErrorArgs(kQelPsBadClass, {decimal(static_cast<unsigned long>(c)).c_str(), cname(),
                                                 decimal(static_cast<unsigned long>(b)).c_str()});
    }
    return nullptr;
}

// The class list pages are taken from: the smallest one that holds a page, or the largest class if
// none does. Saving merges this class last.
uint32_t QelPageManager::pageClassIndex() const {
    for (uint32_t i = 0; i < state_->classCount; ++i)
        if (state_->classes[i] >= header_->freeListPageSize) return i;
    return state_->classCount - 1;
}

// ---- allocation ------------------------------------------------------------------------------

VekMsg* QelPageManager::growTo(const VekFileOffset& end) {
    if (end <= fileLength_) {
        usedEnd_ = end;
        return nullptr;
    }
    VekFileOffset len = fileLength_ + VekFileOffset(growthStep_);
    if (len < end) len = end;
    if (VekMsg* m = file_->setLength(len))
        return VekErrorArgs(kQelPsGrowFailed, {cname(), fileOffsetToDecimal(len).c_str()}, m);
    usedEnd_ = end;
    fileLength_ = len;
    return nullptr;
}

// Takes space behind the used end without popping from a list. A size below the block size claims
// a whole block: for 2048 in 8192 the first piece is returned and the other 6144 bytes become a
// fragment.
VekMsg* QelPageManager::allocateAtEnd(uint32_t s, QelPageExtent& out) {
    uint32_t b = header_->blockSize;
    uint32_t k = 1;
    if (!header_->exactSizes && b && s < b) k = b / s;
    uint64_t totalBytes = uint64_t{k} * s;
    VekFileOffset at = usedEnd_;
    VekFileOffset end = at + VekFileOffset::fromInt64(static_cast<int64_t>(totalBytes));
    if (VekMsg* m = growTo(end)) return m;
    out.offset = at;
    out.size = s;
    if (k >= 2) {
        QelFragmentTable* t = fragments_;
        QelFragmentTable::Entry* slot = nullptr;
        for (uint16_t i = 0; t && i < t->capacity && !slot; ++i)
            if (t->entries[i].bytes == 0) slot = &t->entries[i];
        if (slot) {
            slot->offset = at + VekFileOffset(s);
            slot->bytes = static_cast<uint16_t>(totalBytes - s);
            ++t->used;
            // The rest counts as free at once, because allocate() subtracts whatever it later
            // takes from the fragment.
            state_->freeBytes += static_cast<uint32_t>(totalBytes - s);
        } else {
            // With no free fragment slot the remaining pieces are released one by one, in the
            // example those at 2048, 4096 and 6144 behind the start.
            for (uint32_t j = 1; j < k; ++j) {
                QelPageExtent piece{at + VekFileOffset(j * s), s};
                if (VekMsg* m = release(piece)) return m;
            }
        }
    }
    return nullptr;
}

// The two extra arguments are ignored here, as in the matching release().
VekMsg* QelPageManager::allocate(long size, QelPageExtent& out, const char*, int) {
    return allocate(size, out);
}

VekMsg* QelPageManager::release(QelPageExtent& extent, const char*, int) { return release(extent); }

// Looks for space in fragments, then in reusable groups, then in the class's reusable list, and
// grows the file last. Needs an open transaction of kind 1.
VekMsg* QelPageManager::allocate(long size, QelPageExtent& out) {
    // After ready the lists are written: a change now would not be recorded.
    if (nesting_ == 0 || kind_ != 1 || state_->code == 4)
        return keep(VekErrorArgs(kQelPsNoTransaction, {"allocate", cname()}));
    if (size < 0 || size > 0xFFFFFFFFL)
        return keep(VekErrorArgs(kQelPsSizeTooLarge, {decimal(size).c_str(), cname()}));
    long sl = 0;
    if (VekMsg* m = blockSizeFor(size, sl)) return keep(m);
    uint32_t s = static_cast<uint32_t>(sl);
    // Popping a page can release the used-up list page, which may need a new page and so come back
    // here. The guard counts this nesting, and a nested request is served from the file end so the
    // list in use is not changed underneath.
    bool guarded = !header_->exactSizes && s == header_->freeListPageSize;
    if (guarded) ++allocGuard_;
    // The destructor lowers the counter on all the early returns below.
    struct Guard {
        int* g;
        ~Guard() { if (g) --*g; }
    } guard{guarded ? &allocGuard_ : nullptr};

    VekMsg* m = nullptr;
    if (header_->exactSizes || allocGuard_ > 1) {
        m = allocateAtEnd(s, out);
        return keep(m);
    }
    bool found = false;
    if (s < header_->blockSize && fragments_) {
        for (uint16_t i = 0; i < fragments_->capacity && !found; ++i) {
            QelFragmentTable::Entry& f = fragments_->entries[i];
            // The first fragment that is large enough is cut from its front: 2048 out of 6144
            // leaves 4096 starting 2048 further on. At zero bytes the slot can be used again.
            if (f.bytes >= s) {
                out.offset = f.offset;
                out.size = s;
                f.offset += VekFileOffset(s);
                f.bytes = static_cast<uint16_t>(f.bytes - s);
                if (f.bytes == 0) --fragments_->used;
                found = true;
            }
        }
    }
    if (!found && !guarded && readyNow_) {
        // Blocks of deferred groups no reader reaches any more come first.
        // (Not for free-list pages: those are made while a list of this
        // kind takes blocks in.)
        long ci = 0;
        if ((m = sizeClassIndex(s, ci))) return keep(m);
        QelFreeList& x = readyNow_[ci];
        if (x.total > 0) {
            VekFileOffset o;
            m = x.pop(o);
            if (m && m->errorCode() != kQelPsListEmpty) return keep(m);
            if (!m) {
                out.offset = o;
                out.size = s;
                found = true;
            }
        }
    }
    if (!found) {
        long ci = 0;
        if ((m = sizeClassIndex(s, ci))) return keep(m);
        QelFreeList& r = reusable_[ci];
        if (r.total == 0) return keep(allocateAtEnd(s, out));
        VekFileOffset o;
        if ((m = r.pop(o))) {
            if (m->errorCode() == kQelPsListEmpty) return keep(allocateAtEnd(s, out));
            return keep(m);
        }
        out.offset = o;
        out.size = s;
    }
    // Only space that was counted free gets here; extents from the file end have returned earlier.
    // The counter is capped when the lists are saved, so the subtraction stops at zero instead of
    // wrapping.
    state_->freeBytes = state_->freeBytes >= s ? state_->freeBytes - s : 0;
    ++allocations_;
    // A fragment or list entry pointing into the header area means damaged data, and handing it
    // out would let the caller overwrite the header.
    if (out.offset < VekFileOffset(header_->headerAreaSize))
        return keep(VekErrorArgs(kQelPsInHeaderArea, {out.text().c_str()}));
    return keep(nullptr);
}

// Sorts a returned extent onto one of two lists, or counts it as wasted when it cannot be listed.
// The extent must have exactly a class size, as allocate() returns it.
VekMsg* QelPageManager::release(QelPageExtent& extent) {
    if (extent.offset < VekFileOffset(header_ ? header_->headerAreaSize : QelPageHeader::kStoredSize))
        return keep(VekErrorArgs(kQelPsInHeaderArea, {extent.text().c_str()}));
    if (nesting_ == 0 || kind_ != 1 || state_->code == 4)
        return keep(VekErrorArgs(kQelPsNoTransaction, {"release", cname()}));
    if (header_->exactSizes) {
        state_->wasted += VekFileOffset(extent.size);
        return keep(nullptr);
    }
    long ci = 0;
    if (VekMsg* m = sizeClassIndex(extent.size, ci)) return keep(m);
    // Only extents of a class size can be listed: a listed block is handed
    // out again at its class size.
    if (state_->classes[ci] != extent.size)
        return keep(VekErrorArgs(kQelPsBadRelease, {extent.text().c_str(), cname()}));
    bool guarded = extent.size == header_->freeListPageSize;
    // Releasing a list page may fill a page, allocate another and thereby release one more. The
    // inner release gives its extent up as wasted, which ends the recursion.
    if (guarded && releaseGuard_ > 0) {
        state_->wasted += VekFileOffset(extent.size);
        return keep(nullptr);
    }
    if (guarded) ++releaseGuard_;
    struct Guard {
        int* g;
        ~Guard() { if (g) --*g; }
    } guard{guarded ? &releaseGuard_ : nullptr};

    // Space at or beyond the committed used end was added by this transaction, so it may be reused
    // at once: with a committed end of 100000, offset 120000 qualifies and 80000 waits. If the
    // reusable top page is full, the block goes to the other list, which can grow.
    if (extent.offset >= committedUsedEnd_ && reusable_[ci].push(extent.offset)) {
        state_->freeBytes += extent.size;
        return keep(nullptr);
    }
    QelFreeList& d = freedAtCommit_[ci];
    VekMsg* m = nullptr;
    if (!d.push(extent.offset)) {
        m = d.newPage();
        if (!m && !d.push(extent.offset)) m = VekErrorArgs(kQelPsListPage, {decimal(ci).c_str()});
    }
    if (m) return keep(VekErrorArgs(kQelPsCannotList, {extent.text().c_str(), decimal(ci).c_str()}, m));
    // Free bytes are not raised for waiting blocks; saveFreeLists() computes that figure anew from
    // the merged lists.
    ++releasedAtCommit_;
    return keep(nullptr);
}

// ---- preparing and consolidating the lists ---------------------------------------------------

void QelPageManager::freeLists() {
    delete[] reusable_;
    delete[] freedAtCommit_;
    delete[] readyNow_;
    // Clearing the pointers makes loadFreeLists() build all three arrays again; it tests only
    // reusable_, so they must exist or be absent together.
    reusable_ = freedAtCommit_ = readyNow_ = nullptr;
}

// Sets the lists up for a transaction: empty fragments and lists first, then the stored chains,
// then the spare pages. The order matters, since allocating a spare page already draws on the
// loaded lists.
VekMsg* QelPageManager::loadFreeLists() {
    if (header_->exactSizes) return nullptr;
    uint32_t n = state_->classCount;
    uint32_t small = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (state_->classes[i] < header_->blockSize) ++small;
    if (!fragments_) {
        fragments_ = static_cast<QelFragmentTable*>(mycalloc(1, sizeof(QelFragmentTable)));
        if (fragments_) {
            // One slot for each class smaller than a block, plus one. When all are taken,
            // allocateAtEnd() lists the pieces instead.
            fragments_->capacity = static_cast<uint16_t>(1 + small);
            fragments_->entries = static_cast<QelFragmentTable::Entry*>(
                mycalloc(fragments_->capacity, sizeof(QelFragmentTable::Entry)));
        }
        if (!fragments_ || !fragments_->entries) {
            if (fragments_) myfree(fragments_);
            fragments_ = nullptr;
            return VekErrorArgs(kQelPsNoCache, {});
        }
    }
    for (uint16_t i = 0; i < fragments_->capacity; ++i) fragments_->entries[i] = QelFragmentTable::Entry();
    fragments_->used = 0;

    uint32_t ps = header_->freeListPageSize;
    if (!freeListPage_) {
        freeListPage_ = static_cast<unsigned char*>(mycalloc(ps, 1));
        if (!freeListPage_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(ps)).c_str()});
    }
    if (!reusable_) {
        reusable_ = new (std::nothrow) QelFreeList[n];
        freedAtCommit_ = new (std::nothrow) QelFreeList[n];
        readyNow_ = new (std::nothrow) QelFreeList[n];
        if (!reusable_ || !freedAtCommit_ || !readyNow_) {
            freeLists();
            return VekErrorArgs(kQelPsNoListMemory, {decimal(static_cast<unsigned long>(n)).c_str()});
        }
    }
    for (uint32_t i = 0; i < n; ++i)
        if (!reusable_[i].init(this, i, header_->entriesPerPage, ps, freeListPage_) ||
            !freedAtCommit_[i].init(this, i, header_->entriesPerPage, ps, freeListPage_) ||
            !readyNow_[i].init(this, i, header_->entriesPerPage, ps, freeListPage_))
            return VekErrorArgs(kQelPsNoListMemory, {decimal(static_cast<unsigned long>(n)).c_str()});

    if (!state_->freeListTable.none()) {
        // A table entry has 14 bytes, two five-byte offsets and a four-byte total, so ten classes
        // need 140 bytes.
        uint32_t bytes = 14 * n;
        unsigned char* t = static_cast<unsigned char*>(mycalloc(bytes, 1));
        if (!t) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(bytes)).c_str()});
        VekMsg* m = state_->freeListTable.size < bytes
                        ? VekErrorArgs(kQelPsListPage, {"100"})
                        : read(state_->freeListTable, 0, t, bytes);
        QelInteropBuffer b(t, bytes);
        for (uint32_t i = 0; !m && i < n; ++i) {
            QelFreeList& r = reusable_[i];
            QelFreeListEntry entry;
            Get(b, entry);
            r.topPage = entry.top;
            r.bottomPage = entry.bottom;
            r.total = entry.total;
            // A total without a top page contradicts itself and would make later pops fail, so the
            // table is refused here.
            if (!b.isOk() || (r.topPage == VekFileOffset() && r.total != 0))
                m = VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(i)).c_str()});
            if (!m) m = r.loadPage();
            r.changes = 0;
        }
        myfree(t);
        if (m) return m;
    }
    // Every freed-at-commit list gets a page in advance. Merging the page class can then write its
    // result there without asking the lists for space.
    for (uint32_t i = 0; i < n; ++i) {
        QelPageExtent e;
        if (VekMsg* m = allocate(ps, e))
            return VekErrorArgs(kQelPsNoExtent, {decimal(static_cast<unsigned long>(ps)).c_str(), cname()}, m);
        freedAtCommit_[i].topPage = e.offset;
    }
    if (VekMsg* m = loadDeferred()) return m;
    if (VekMsg* m = reuseDeferred()) return m;
    // The spare pages went through allocate() and were counted; the counters should show only what
    // the transaction does from here on.
    allocations_ = releasedAtCommit_ = 0;
    return nullptr;
}

VekMsg* QelPageManager::fragmentsToFreeBlocks() {
    for (uint16_t i = 0; fragments_ && i < fragments_->capacity; ++i) {
        QelFragmentTable::Entry f = fragments_->entries[i];
        // The slot is emptied before its space is released. A release may allocate a list page,
        // and that request could otherwise be served from this same fragment.
        fragments_->entries[i] = QelFragmentTable::Entry();
        if (f.bytes == 0) continue;
        // The fragment's bytes were counted free when the block was carved.
        state_->freeBytes = state_->freeBytes >= f.bytes ? state_->freeBytes - f.bytes : 0;
        long ci = 0;
        VekMsg* m = sizeClassIndex(f.bytes, ci);
        if (m) return m;
        if (state_->classes[ci] == f.bytes) {
            QelPageExtent e{f.offset, f.bytes};
            if ((m = release(e))) return m;
            continue;
        }
        uint32_t left = f.bytes;
        VekFileOffset at = f.offset;
        // Class ci is the smallest one above the fragment, so the split starts just below it and
        // takes at most one block per class. With classes 512 to 8192, each double the last, 6144
        // becomes 4096 and 2048.
        for (long c = ci - 1; c >= 0 && left > 0; --c) {
            uint32_t cs = state_->classes[c];
            if (cs > left) continue;
            QelPageExtent e{at, cs};
            if ((m = release(e))) return m;
            at += VekFileOffset(cs);
            left -= cs;
        }
        if (left) state_->wasted += VekFileOffset(left);
    }
    if (fragments_) fragments_->used = 0;
    return nullptr;
}

// Writes all lists and the new table. Whatever still allocates or releases must happen before the
// list it touches is merged, because a merged list is already in the file and later changes to it
// would be missed.
VekMsg* QelPageManager::saveFreeLists() {
    if (header_->exactSizes) return nullptr;
    uint32_t n = state_->classCount;
    uint32_t bytes = 14 * n;
    // First what this transaction freed is set aside for the readers that
    // may still reach it; what is freed from here on is the lists' own.
    QelPageExtent deferredTable;
    if (VekMsg* m = deferFreed(deferredTable)) return m;
    QelPageExtent table;
    // The table's extent is taken and the old one released up front, though the contents are
    // written only at the end when the page offsets and totals are final.
    if (VekMsg* m = allocate(bytes, table))
        return VekErrorArgs(kQelPsNoExtent, {decimal(static_cast<unsigned long>(bytes)).c_str(), cname()}, m);
    if (!state_->freeListTable.none()) {
        QelPageExtent old = state_->freeListTable;
        if (VekMsg* m = release(old))
            return VekErrorArgs(kQelPsNoExtent, {decimal(static_cast<unsigned long>(bytes)).c_str(), cname()}, m);
    }
    state_->freeListTable = table;
    if (VekMsg* m = fragmentsToFreeBlocks()) return m;
    uint32_t pc = pageClassIndex();
    // Merging these classes allocates and releases list pages, which changes the lists of the page
    // class. That is why it is left out here and follows on its own.
    for (uint32_t i = 0; i < n; ++i)
        if (i != pc)
            if (VekMsg* m = reusable_[i].merge(freedAtCommit_[i], 0)) return m;
    if (VekMsg* m = reusable_[pc].merge(freedAtCommit_[pc], 1)) return m;
    unsigned char* t = static_cast<unsigned char*>(mycalloc(bytes, 1));
    if (!t) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(bytes)).c_str()});
    QelInteropBuffer b(t, bytes);
    // The sum replaces the running figure and is built in 64 bits, since the stored counter holds
    // 32 and is capped rather than allowed to wrap.
    uint64_t freeBytes = 0;
    for (uint32_t i = 0; i < n; ++i) {
        QelFreeList& r = reusable_[i];
        Put(b, QelFreeListEntry{r.topPage, r.bottomPage, r.total});
        freeBytes += uint64_t{r.total} * state_->classes[i];
    }
    // Blocks waiting in deferred groups are free too (reused later).
    for (const DeferredGroup& g : deferred_)
        for (uint32_t i = 0; i < n && i < g.chains.size(); ++i) freeBytes += uint64_t{g.chains[i].total} * state_->classes[i];
    state_->freeBytes = freeBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(freeBytes);
    VekMsg* m = b.isOk() ? write(table, 0, t, bytes) : VekErrorArgs(kQelPsListPage, {"100"});
    myfree(t);
    if (!m) m = writeDeferred(deferredTable);
    allocations_ = releasedAtCommit_ = 0;
    return m;
}

// ---- statistics and integrity walk -----------------------------------------------------------

VekMsg* QelPageManager::walkFreeLists(void (*visit)(void*, int, int, const QelPageExtent&), void* ctx) {
    if (!header_ || header_->exactSizes || state_->freeListTable.none()) return nullptr;
    uint32_t n = state_->classCount;
    uint32_t bytes = 14 * n;
    uint32_t e = header_->entriesPerPage;
    uint32_t ps = header_->freeListPageSize;
    const uint32_t pc = pageClassIndex();
    std::vector<unsigned char> page;
    std::vector<VekFileOffset> offs;
    std::vector<unsigned char> t;
    try {
        page.resize(ps);
        offs.resize(e ? e : 1);
        t.resize(bytes);
    } catch (const std::bad_alloc&) {
        return VekErrorArgs(kVekErrOutOfMemory, {});
    }
    // A chain longer than the file has pages is a loop.
    const int64_t limit = usedEnd_.asInt64() / (ps ? ps : 1) + 1;
    // Visits one chain: its pages as kind 1 (in the class of free-list
    // pages for a deferred chain, whose pages are free once it is reused),
    // its blocks as kind 0; its count and end must agree.
    auto chain = [&](uint32_t i, const QelFreeListEntry& entry, bool deferred) -> VekMsg* {
        VekFileOffset top = entry.top;
        const VekFileOffset bottom = entry.bottom;
        const uint32_t total = entry.total;
        uint64_t seen = 0;
        for (int64_t pages = 0; top != VekFileOffset(); ++pages) {
            if (pages > limit) return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(i)).c_str()});
            QelPageExtent pe{top, ps};
            visit(ctx, 1, static_cast<int>(deferred ? pc : i), pe);
            uint32_t c = 0;
            VekFileOffset next;
            if (VekMsg* m = read(pe, 0, page.data(), 5 * e + 9)) return m;
            if (!decodePage(page.data(), e, c, next, offs.data()))
                return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(i)).c_str()});
            for (uint32_t j = 0; j < c; ++j) visit(ctx, 0, static_cast<int>(i), QelPageExtent{offs[j], state_->classes[i]});
            seen += c;
            // The recorded bottom must be the page where the chain really ends: merging links
            // further pages behind it, and a wrong one would cut off or misplace pages.
            if (next == VekFileOffset() && top != bottom)
                return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(i)).c_str()});
            top = next;
        }
        if (seen != total) return VekErrorArgs(kQelPsListPage, {decimal(static_cast<unsigned long>(i)).c_str()});
        return nullptr;
    };
    VekMsg* m = state_->freeListTable.size < bytes ? VekErrorArgs(kQelPsListPage, {"100"})
                                                   : read(state_->freeListTable, 0, t.data(), bytes);
    QelInteropBuffer b(t.data(), bytes);
    for (uint32_t i = 0; !m && i < n; ++i) {
        QelFreeListEntry entry;
        Get(b, entry);
        m = chain(i, entry, false);
    }
    // The buffer t is resized below for the groups. The reader b points into its old storage and
    // must not be used after this.
    if (m || state_->deferredGroups == 0) return m;
    // The deferred groups: free blocks that wait for the readers.
    const uint64_t groupBytes = 4 + uint64_t{bytes};
    try {
        t.resize(static_cast<size_t>(groupBytes * state_->deferredGroups));
    } catch (const std::bad_alloc&) {
        return VekErrorArgs(kVekErrOutOfMemory, {});
    }
    if ((m = read(state_->deferredTable, 0, t.data(), static_cast<long>(t.size())))) return m;
    QelInteropBuffer d(t.data(), static_cast<int64_t>(t.size()));
    for (uint32_t g = 0; !m && g < state_->deferredGroups; ++g) {
        uint32_t tag = 0;
        Get(d, tag);
        for (uint32_t i = 0; !m && i < n; ++i) {
            QelFreeListEntry entry;
            Get(d, entry);
            m = d.isOk() ? chain(i, entry, true) : VekErrorArgs(kQelPsDeferred, {cname()});
        }
    }
    return m;
}

// Returns the number of records filled. Zero can also mean an error, which is passed to
// noteResult() instead of the caller.
int QelPageManager::freeListStatistics(int count, QelFreeListStatistic* records) {
    int n = 0;
    if (VekMsg* m = freeListStatistics(count, records, &n)) {
        noteResult(m);
        return 0;
    }
    return n;
}

VekMsg* QelPageManager::freeListStatistics(int count, QelFreeListStatistic* records, int* filled) {
    *filled = 0;
    if (!header_ || header_->exactSizes || state_->freeListTable.none() || !records) return nullptr;
    int n = static_cast<int>(state_->classCount);
    // A caller with room for fewer classes gets just the first ones; a larger array keeps its
    // remaining records untouched.
    if (count < n) n = count;
    for (int i = 0; i < n; ++i) records[i] = QelFreeListStatistic{state_->classes[i], 0, 0};
    struct Ctx {
        QelFreeListStatistic* r;
        int n;
    } c{records, n};
    VekMsg* m = walkFreeLists(
        [](void* p, int kind, int cls, const QelPageExtent& e) {
            Ctx* c = static_cast<Ctx*>(p);
            // The walk reports all classes, so those beyond the caller's array are skipped here to
            // keep the writes within it.
            if (cls >= c->n) return;
            if (kind == 0) ++c->r[cls].freeBlocks;
            else c->r[cls].pageBytes += e.size;
        },
        &c);
    // Some records may already hold partial counts at this point, but the filled count is still
    // zero and tells the caller not to use them.
    if (m) return m;
    *filled = n;
    return nullptr;
}
