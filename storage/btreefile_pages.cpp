// QelBTreeFile, pages and the index: page descriptors, positioning the
// working page through the node file, writing pages to new extents, new
// pages and page splits.
//
// Invariant: a page's index entry is changed to name a new extent before
// the old extent is released, so the index never names a released extent.
#include <cstring>
#include <new>

#include "storage/btreefile.h"
#include "qel/interopbuffer.h"
#include "storage/btreeimage.h"
#include "storage/btreesplit.h"

namespace {

using Page = QelMultiByteBTreePageIterated;

// The highest key of a non-empty page, copied.
struct HighKey {
    unsigned char bytes[Page::kMaxKey];
    uint16_t length = 0;
    explicit HighKey(const Page& p) {
        const unsigned char* k = p.keyAt(p.count() - 1, length);
        std::memcpy(bytes, k, length);
    }
};

}  // namespace

void QelBTreeFile::encode(const Descriptor& d, unsigned char* out) {
    QelInteropBuffer b(out, kDescriptorSize);
    Put(b, d.extent.offset);
    Put(b, d.extent.size);
    Put(b, d.count);
    if (!b.isOk()) std::memset(out, 0, kDescriptorSize);
}

bool QelBTreeFile::decode(const unsigned char* in, uint16_t length, Descriptor& d) const {
    if (length != kDescriptorSize) return false;
    QelInteropBuffer b(const_cast<unsigned char*>(in), length);
    Descriptor t;
    Get(b, t.extent.offset);
    Get(b, t.extent.size);
    Get(b, t.count);
    if (!b.isOk() || t.extent.none() || t.extent.offset.sign() < 0 || t.extent.size < header_.pageSize ||
        t.count == 0)
        return false;
    t.valid = 1;
    d = t;
    return true;
}

// Pages read for a lookup stay disk images, searched as stored, unless
// every read is to be checked in full (builds with assertions).
#ifdef NDEBUG
constexpr bool kCheckEveryRead = false;
#else
constexpr bool kCheckEveryRead = true;
#endif

// Makes the page a descriptor names the working page, from the cache or
// read from the store (the held page is set aside, or written first when
// it is dirty and the cache has no room). indexThere tells that the node
// file's cursor stands on this page's entry. A page read for a lookup is
// kept as its disk image, its count checked against the descriptor; any
// other use decodes and checks it whole. On success the cursor is 0.
VekMsg* QelBTreeFile::loadPage(const Descriptor& d, bool indexThere, bool lookup) {
    if (desc_.valid && page_->hasStorage() && d.extent.offset == desc_.extent.offset) {
        if (!lookup) {
            if (VekMsg* m = decodeWorkingPage()) return m;
        }
        cursor_ = 0;
        pastEnd_ = 0;
        if (indexThere) indexAtWorking_ = 1;
        return nullptr;
    }
    VekMsg* m = nullptr;
    Frame* hit = takeCachedPage(d, m);
    bool wrote = false;
    if (!m) m = setAsideWorkingPage(wrote);
    if (m) {
        if (hit) linkFrame(hit);
        return m;
    }
    // A write moves the index's cursor.
    if (wrote) indexThere = false;
    if (hit) {
        useCachedPage(hit);
        if (!lookup) {
            if ((m = decodeWorkingPage())) return m;
        }
        cursor_ = 0;
        pastEnd_ = 0;
        indexAtWorking_ = indexThere ? 1 : 0;
        return nullptr;
    }
    // The read fills the whole block; the page's count is set by the
    // decoding, and a failure empties the page.
    desc_ = d;
    m = pm_->read(d.extent, 0, page_->data(), header_.pageSize);
    if (!m && lookup && !kCheckEveryRead) {
        if (qelImageCount(page_->data(), header_.pageSize) != long{d.count}) m = VekErrorArgs(kQelPageBadImage, {});
        else workingImage_ = 1;
        page_->setDirty(0);
    } else if (!m) {
        const bool trusted = !kCheckEveryRead && knownSound(d.extent);
        m = page_->fromDiskImage(trusted);
        if (!m && page_->count() != d.count) m = VekErrorArgs(kQelPageBadImage, {});
        if (!m && !trusted) markSound(d.extent);
    }
    if (m) {
        page_->clear();
        clearPosition();
        return m;
    }
    ++counters_.pageReads;
    fromStore_ = 1;
    cursor_ = 0;
    pastEnd_ = 0;
    indexAtWorking_ = indexThere ? 1 : 0;
    return nullptr;
}

// Turns a working page held as its disk image into its decoded form,
// checking all of it (kQelPageBadImage, the page then emptied and the
// cursor gone, when it is unsound).
VekMsg* QelBTreeFile::decodeWorkingPage() {
    if (!workingImage_) return nullptr;
    workingImage_ = 0;
    const bool trusted = !kCheckEveryRead && knownSound(desc_.extent);
    VekMsg* m = page_->fromDiskImage(trusted);
    if (!m && page_->count() != desc_.count) m = VekErrorArgs(kQelPageBadImage, {});
    if (!m && !trusted) markSound(desc_.extent);
    if (m) {
        page_->clear();
        clearPosition();
    }
    return m;
}

VekMsg* QelBTreeFile::loadBytes(const unsigned char* in, uint16_t length, bool indexThere, bool lookup) {
    Descriptor d;
    if (!decode(in, length, d)) {
        clearPosition();
        return VekErrorArgs(kQelPageBadImage, {});
    }
    return loadPage(d, indexThere, lookup);
}

VekMsg* QelBTreeFile::seekPage(const void* key, uint16_t keyLength, bool lookup) {
    if (!page_) {
        if (VekMsg* m = reloadState(true)) return m;
    }
    if (!lookup) {
        if (VekMsg* m = decodeWorkingPage()) return m;
    }
    if (desc_.valid && !pastEnd_ && cursor_ >= 0 && cursor_ < workingCount()) {
        uint16_t kl = 0, dl = 0;
        const unsigned char* k = nullptr;
        if (workingImage_) {
            if (!qelImageEntry(page_->data(), header_.pageSize, desc_.count, cursor_, k, kl, dl)) k = nullptr;
        } else {
            k = page_->keyAt(cursor_, kl);
        }
        if (k && qelSameKey(compare_, context_, key, keyLength, k, kl)) return nullptr;
    }
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    if (VekMsg* m = nodes_->find(key, keyLength, d, dl)) return m;
    return loadBytes(d, dl, true, lookup);
}

// Puts the node file's cursor on the working page's entry, found under key
// (the page's index key).
VekMsg* QelBTreeFile::positionIndex() {
    if (indexAtWorking_) return nullptr;
    if (!desc_.valid || page_->count() == 0) return VekErrorArgs(kQelBtNoEntry, {cname()});
    HighKey high(*page_);
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    if (VekMsg* m = nodes_->find(high.bytes, high.length, d, dl)) return VekErrorArgs(kQelBtWalk, {}, m);
    Descriptor found;
    if (!decode(d, dl, found) || !(found.extent == desc_.extent))
        return VekErrorArgs(kQelBtWalk, {}, VekErrorArgs(kQelPageBadImage, {}));
    indexAtWorking_ = 1;
    return nullptr;
}

// Stores the working page's descriptor in the index after a change of its
// count; lastChanged tells that its highest key changed, and the node
// file's cursor must then stand on the page's entry.
VekMsg* QelBTreeFile::indexWorkingPage(bool lastChanged) {
    desc_.count = page_->count();
    unsigned char d[kDescriptorSize];
    encode(desc_, d);
    HighKey high(*page_);
    VekMsg* m = lastChanged ? nodes_->replaceCurrent(high.bytes, high.length, d, kDescriptorSize)
                            : nodes_->update(high.bytes, high.length, d, kDescriptorSize);
    indexAtWorking_ = m ? 0 : 1;
    return m;
}

// Writes a page to disk. A page read from the store goes to a new extent;
// a page made in memory to the extent allocated for it. Either way it then
// counts as read from the store and stays in memory with its descriptor.
// lastUse: the page goes once written, so its block is turned into the
// image in place instead of being copied (and turned back should the write
// fail).
VekMsg* QelBTreeFile::writePage(Page& page, Descriptor& d, int& fromStore, bool lastUse) {
    if (!page.hasStorage() || !d.valid || !page.dirty()) return nullptr;
    if (page.count() == 0) {
        // Not indexed: a page without entries has no place in the index.
        // The page is answered as unindexed either way; its extent is only space.
        if (!d.extent.none()) {
            forgetSound(d.extent);
            vkIgnore(pm_->release(d.extent));
        }
        d = Descriptor();
        page.setDirty(0);
        return VekErrorArgs(kQelPageBadIndex, {"0", "-1"});
    }
    QelPageExtent target = d.extent;
    const bool moved = fromStore != 0;
    if (moved) {
        if (VekMsg* m = pm_->allocate(header_.pageSize, target))
            return VekErrorArgs(kQelBtNoExtent, {decimal(header_.pageSize).c_str()}, m);
    }
    HighKey high(page);
    const unsigned char* image = io_;
    if (lastUse) {
        page.toDiskImage();
        page.data()[header_.pageSize - 2] = 0;
        page.data()[header_.pageSize - 1] = 0;
        image = page.data();
    } else {
        qelPageImage(page, io_);
    }
    // Undo after a failure: the first failure is the answer. A page turned
    // into its image is turned back (the image is its own, so sound).
    auto failed = [&](VekMsg* m) {
        if (moved) vkIgnore(pm_->release(target));
        if (lastUse && !page.fromDiskImage()) page.setDirty(1);
        return VekErrorArgs(kQelBtWrite, {target.text().c_str()}, m);
    };
    if (VekMsg* m = pm_->write(target, 0, image, header_.pageSize)) return failed(m);
    Descriptor nd;
    nd.extent = target;
    nd.count = page.count();
    nd.valid = 1;
    unsigned char bytes[kDescriptorSize];
    encode(nd, bytes);
    indexAtWorking_ = 0;
    if (VekMsg* m = nodes_->update(high.bytes, high.length, bytes, kDescriptorSize)) return failed(m);
    if (&page == page_) indexAtWorking_ = 1;
    page.setDirty(0);
    ++counters_.pageWrites;
    QelPageExtent old = d.extent;
    d = nd;
    fromStore = 1;
    markSound(target);
    if (moved) {
        forgetSound(old);
        if (VekMsg* m = pm_->release(old)) return VekErrorArgs(kQelBtRelease, {old.text().c_str()}, m);
    }
    return nullptr;
}

// A new page holding only this entry (the entry follows every key of the
// page before it, so ascending inserts never split).
VekMsg* QelBTreeFile::insertIntoNewPage(const void* key, uint16_t keyLength, const void* data,
                                        uint16_t dataLength) {
    bool wrote = false;
    if (VekMsg* m = setAsideWorkingPage(wrote)) return m;
    page_->clear();
    clearPosition();
    long pos = 0;
    if (VekMsg* m = page_->insert(key, keyLength, data, dataLength, pos)) {
        page_->clear();
        return m;
    }
    QelPageExtent e;
    if (VekMsg* m = pm_->allocate(header_.pageSize, e)) {
        page_->clear();
        return VekErrorArgs(kQelBtNoExtent, {decimal(header_.pageSize).c_str()}, m);
    }
    Descriptor d;
    d.extent = e;
    d.count = 1;
    d.valid = 1;
    unsigned char bytes[kDescriptorSize];
    encode(d, bytes);
    if (VekMsg* m = nodes_->insert(key, keyLength, bytes, kDescriptorSize)) {
        vkIgnore(pm_->release(e));  // undo after a failure: the first failure is the answer
        page_->clear();
        return VekErrorArgs(kQelBtIndexInsert, {cname()}, m);
    }
    desc_ = d;
    fromStore_ = 0;
    cursor_ = 0;
    pastEnd_ = 0;
    indexAtWorking_ = 1;
    ++header_.count;
    header_.dirty = 1;
    ++counters_.newPages;
    return nullptr;
}

// Splits the working page: the entries of source (the working page's, or
// the working page's without the entry being replaced) and the new entry
// at position go to two pages. The left one keeps the working page's
// extent, the right one gets a new extent; the half without the new entry
// is written at once and the other becomes the working page. The index
// takes the left page under its highest key first, so that a full index
// root refuses the split before anything has changed.
VekMsg* QelBTreeFile::splitInsert(const Page& source, const void* key, uint16_t keyLength,
                                  const void* data, uint16_t dataLength, long position) {
    VekMsg* m = nullptr;
    Page* left = new (std::nothrow) Page(m, static_cast<int>(header_.pageSize), compare_, context_);
    if (left && m) {
        delete left;
        left = nullptr;
    }
    Page* right = left ? new (std::nothrow) Page(m, static_cast<int>(header_.pageSize), compare_, context_) : nullptr;
    if (right && m) {
        delete right;
        right = nullptr;
    }
    if (!right) {
        delete left;
        return VekErrorArgs(kVekErrOutOfMemory, {}, m);
    }
    auto fail = [&](VekMsg* r) {
        delete left;
        delete right;
        return r;
    };
    if ((m = qelSplitPage(source, *left, *right, key, keyLength, data, dataLength, position))) return fail(m);
    if (left->count() == 0 || right->count() == 0) return fail(VekErrorArgs(kQelPageNoRoom, {}));
    Descriptor dl, dr;
    dl.extent = desc_.extent;
    dl.count = left->count();
    dl.valid = 1;
    dr.count = right->count();
    dr.valid = 1;
    if ((m = pm_->allocate(header_.pageSize, dr.extent)))
        return fail(VekErrorArgs(kQelBtNoExtent, {decimal(header_.pageSize).c_str()}, m));
    unsigned char bytes[kDescriptorSize];
    HighKey kl(*left), kr(*right);
    encode(dl, bytes);
    indexAtWorking_ = 0;
    if ((m = nodes_->insert(kl.bytes, kl.length, bytes, kDescriptorSize))) {
        vkIgnore(pm_->release(dr.extent));  // undo after a failure: the first failure is the answer
        return fail(VekErrorArgs(kQelBtIndexInsert, {cname()}, m));
    }
    // From here on a failure leaves index and pages apart: abort mends it.
    encode(dr, bytes);
    if ((m = nodes_->update(kr.bytes, kr.length, bytes, kDescriptorSize))) {
        broken_ = 1;
        vkIgnore(pm_->release(dr.extent));  // undo after a failure: the first failure is the answer
        clearPosition();
        return fail(VekErrorArgs(kQelBtWrite, {dr.extent.text().c_str()}, m));
    }
    const bool newInLeft = position < left->count();
    int leftFromStore = fromStore_, rightFromStore = 0;
    m = newInLeft ? writePage(*right, dr, rightFromStore) : writePage(*left, dl, leftFromStore);
    if (m) {
        broken_ = 1;
        clearPosition();
        return fail(m);
    }
    delete page_;
    if (newInLeft) {
        page_ = left;
        keepWrittenPage(right, dr);
        desc_ = dl;
        fromStore_ = leftFromStore;
        cursor_ = position;
    } else {
        page_ = right;
        keepWrittenPage(left, dl);
        desc_ = dr;
        fromStore_ = 0;
        cursor_ = position - dl.count;
    }
    pastEnd_ = 0;
    indexAtWorking_ = 0;
    ++counters_.pageSplits;
    return nullptr;
}
