// QelBTreeFile, the cursor: positioning by entry number (walking the index
// by the pages' entry counts), ordinal, current, next and previous, copyTo
// and statistics.
//
// Invariant: a cursor exists when the working page has a valid descriptor
// and cursor >= 0; past-end means the cursor stands after the last entry of
// the last page (cursor == count).
#include <cstring>

#include "storage/btreefile.h"
#include "storage/btreeimage.h"

namespace {

using Page = QelMultiByteBTreePageIterated;

}  // namespace

// The cursor's page decoded before the cursor moves in it or copies from it
// (a page a find left as its disk image).
VekMsg* QelBTreeFile::decodeForCursor() {
    if (!workingImage_) return nullptr;
    const VekString where = desc_.extent.text();
    if (VekMsg* m = decodeWorkingPage()) return VekErrorArgs(kQelBtLoad, {where.c_str()}, m);
    return nullptr;
}

VekMsg* QelBTreeFile::copyEntry(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength) {
    if (!desc_.valid || pastEnd_ || cursor_ < 0 || cursor_ >= page_->count())
        return VekErrorArgs(kQelBtNoEntry, {cname()});
    uint16_t kl = 0, dl = 0;
    const unsigned char* k = page_->keyAt(cursor_, kl);
    // The index is within the page: it cannot fail.
    vkIgnore(page_->dataAt(cursor_, nullptr, dl));
    VekMsg* mk = qelCopyOut(k, kl, key, keyLength);
    VekMsg* md = qelCopyOut(k + kl, dl, data, dataLength);
    return mk ? mk : md;
}

// Off the end: the cursor past the last entry of the last page; the
// node file's end result is handed back.
VekMsg* QelBTreeFile::offTheEnd(VekMsg* atEnd) {
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    indexAtWorking_ = 0;
    if (atEnd->errorCode() != kQelNodesAtEnd) return VekErrorArgs(kQelBtWalk, {}, atEnd);
    if (VekMsg* m = nodes_->last(d, dl)) return VekErrorArgs(kQelBtWalk, {}, m);
    if (VekMsg* m = loadBytes(d, dl, true)) return VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m);
    cursor_ = page_->count();
    pastEnd_ = 1;
    return atEnd;
}

// Off the front: the cursor on the first entry; the node file's result
// is handed back.
VekMsg* QelBTreeFile::offTheFront(VekMsg* atFront) {
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    indexAtWorking_ = 0;
    if (atFront->errorCode() != kQelNodesAtFront) return VekErrorArgs(kQelBtWalk, {}, atFront);
    if (VekMsg* m = nodes_->first(d, dl)) return VekErrorArgs(kQelBtWalk, {}, m);
    if (VekMsg* m = loadBytes(d, dl, true)) return VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m);
    cursor_ = 0;
    pastEnd_ = 0;
    return atFront;
}

// The node file's cursor stands on the entry of a page with descriptor d:
// walks forward by the pages' counts to entry n of that page or of a
// following one, and loads only the page reached.
VekMsg* QelBTreeFile::walkFrom(unsigned char* d, uint16_t dl, long n) {
    for (;;) {
        Descriptor desc;
        if (!decode(d, dl, desc)) return VekErrorArgs(kQelBtWalk, {}, VekErrorArgs(kQelPageBadImage, {}));
        if (n < desc.count) {
            if (VekMsg* m = loadPage(desc, true)) return VekErrorArgs(kQelBtLoad, {desc.extent.text().c_str()}, m);
            cursor_ = n;
            pastEnd_ = 0;
            return nullptr;
        }
        n -= desc.count;
        dl = kDescriptorSize;
        indexAtWorking_ = 0;
        if (VekMsg* m = nodes_->next(d, dl)) return offTheEnd(m);
    }
}

// As walkFrom, backward: to the entry n places before the end of that page
// (n = 0: past its last entry) or of a page before it.
VekMsg* QelBTreeFile::walkBackFrom(unsigned char* d, uint16_t dl, long n) {
    for (;;) {
        Descriptor desc;
        if (!decode(d, dl, desc)) return VekErrorArgs(kQelBtWalk, {}, VekErrorArgs(kQelPageBadImage, {}));
        if (n <= desc.count) {
            if (VekMsg* m = loadPage(desc, true)) return VekErrorArgs(kQelBtLoad, {desc.extent.text().c_str()}, m);
            cursor_ = desc.count - n;
            pastEnd_ = n == 0 ? 1 : 0;
            return nullptr;
        }
        n -= desc.count;
        dl = kDescriptorSize;
        indexAtWorking_ = 0;
        if (VekMsg* m = nodes_->previous(d, dl)) return offTheFront(m);
    }
}

// To the entry n places after the working page's last entry (n >= 0).
VekMsg* QelBTreeFile::walkForward(long n) {
    if (VekMsg* m = positionIndex()) return m;
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    indexAtWorking_ = 0;
    if (VekMsg* m = nodes_->next(d, dl)) return offTheEnd(m);
    return walkFrom(d, dl, n);
}

// To the entry n places before the working page's first entry (n >= 1).
VekMsg* QelBTreeFile::walkBackward(long n) {
    if (VekMsg* m = positionIndex()) return m;
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    indexAtWorking_ = 0;
    if (VekMsg* m = nodes_->previous(d, dl)) return offTheFront(m);
    return walkBackFrom(d, dl, n);
}

VekMsg* QelBTreeFile::seek(long n, int mode) {
    if (header_.count < 1 || !usable_) return keep(VekErrorArgs(kQelBtEmpty, {}));
    if (VekMsg* m = decodeForCursor()) return keep(m);
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    if (mode == 0) {
        if (n < 0) return keep(VekErrorArgs(kQelBtBadSeek, {decimal(n).c_str(), decimal(mode).c_str()}));
        indexAtWorking_ = 0;
        if (VekMsg* m = nodes_->first(d, dl)) return keep(VekErrorArgs(kQelBtWalk, {}, m));
        return keep(walkFrom(d, dl, n));
    }
    if (mode == 1) {
        if (!desc_.valid || cursor_ < 0) return keep(VekErrorArgs(kQelBtNoEntry, {cname()}));
        if (n >= 0) {
            long remaining = page_->count() - cursor_;
            if (n < remaining) {
                cursor_ += n;
                pastEnd_ = 0;
                return keep(nullptr);
            }
            return keep(walkForward(n - remaining));
        }
        if (cursor_ >= -n) {
            cursor_ += n;
            pastEnd_ = 0;
            return keep(nullptr);
        }
        return keep(walkBackward(-n - cursor_));
    }
    if (mode == 2) {
        if (n < 0) return keep(VekErrorArgs(kQelBtBadSeek, {decimal(n).c_str(), decimal(mode).c_str()}));
        indexAtWorking_ = 0;
        if (VekMsg* m = nodes_->last(d, dl)) return keep(VekErrorArgs(kQelBtWalk, {}, m));
        return keep(walkBackFrom(d, dl, n));
    }
    return keep(VekErrorArgs(kQelBtBadSeek, {decimal(n).c_str(), decimal(mode).c_str()}));
}

VekMsg* QelBTreeFile::ordinal(long& n) {
    if (header_.count < 1 || !usable_) return keep(VekErrorArgs(kQelBtEmpty, {}));
    if (!desc_.valid || cursor_ < 0) return keep(VekErrorArgs(kQelBtNoEntry, {cname()}));
    if (pastEnd_) return keep(VekErrorArgs(kQelBtPastEnd, {}));
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    indexAtWorking_ = 0;
    VekMsg* m = nodes_->first(d, dl);
    long before = 0;
    while (!m) {
        Descriptor desc;
        if (!decode(d, dl, desc)) return keep(VekErrorArgs(kQelBtWalk, {}, VekErrorArgs(kQelPageBadImage, {})));
        if (desc.extent.offset == desc_.extent.offset) {
            indexAtWorking_ = 1;
            n = before + cursor_;
            return keep(nullptr);
        }
        before += desc.count;
        dl = sizeof d;
        m = nodes_->next(d, dl);
    }
    return keep(VekErrorArgs(kQelBtWalk, {}, m));
}

VekMsg* QelBTreeFile::current(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength) {
    if (header_.count < 1) return keep(VekErrorArgs(kQelBtEmpty, {}));
    if (VekMsg* m = decodeForCursor()) return keep(m);
    return keep(copyEntry(key, keyLength, data, dataLength));
}

VekMsg* QelBTreeFile::next(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength) {
    if (header_.count < 1 || !usable_) return keep(VekErrorArgs(kQelBtEmpty, {}));
    if (VekMsg* m = decodeForCursor()) return keep(m);
    if (!desc_.valid || cursor_ < 0) return keep(VekErrorArgs(kQelBtNoEntry, {cname()}));
    if (cursor_ + 1 < page_->count()) {
        ++cursor_;
    } else {
        if (VekMsg* m = walkForward(0)) return keep(m);
    }
    return keep(copyEntry(key, keyLength, data, dataLength));
}

VekMsg* QelBTreeFile::previous(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength) {
    if (header_.count < 1 || !usable_) return keep(VekErrorArgs(kQelBtEmpty, {}));
    if (VekMsg* m = decodeForCursor()) return keep(m);
    if (!desc_.valid || cursor_ < 0) return keep(VekErrorArgs(kQelBtNoEntry, {cname()}));
    if (cursor_ > page_->count()) cursor_ = page_->count();
    if (cursor_ > 0) {
        --cursor_;
        pastEnd_ = 0;
    } else {
        if (VekMsg* m = walkBackward(1)) return keep(m);
    }
    return keep(copyEntry(key, keyLength, data, dataLength));
}

VekMsg* QelBTreeFile::copyTo(QelBTreeFile& target) {
    if (header_.count < 1) return keep(nullptr);
    if (&target == this) return keep(nullptr);
    unsigned char k[Page::kMaxKey], d[Page::kMaxData];
    if (VekMsg* m = seek(0, 0)) return keep(m);
    uint16_t kl = sizeof k, dl = sizeof d;
    VekMsg* m = current(k, kl, d, dl);
    while (!m) {
        if (VekMsg* t = target.insert(k, kl, d, dl)) return keep(t);
        kl = sizeof k;
        dl = sizeof d;
        m = next(k, kl, d, dl);
    }
    if (m->errorCode() == kQelNodesAtEnd) return keep(nullptr);
    return keep(m);
}

VekMsg* QelBTreeFile::statistics(long (&c)[15]) {
    for (long& v : c) v = 0;
    if (!usable_) return keep(VekErrorArgs(kQelBtReload, {cname()}));
    if (VekMsg* m = decodeForCursor()) return keep(m);
    long nodeCounters[10];
    if (VekMsg* m = nodes_->statistics(nodeCounters)) return keep(m);
    for (int i = 0; i < 10; ++i) c[i] = nodeCounters[i];
    indexAtWorking_ = 0;
    long saved = -1;
    const bool wasPastEnd = desc_.valid && pastEnd_;
    if (desc_.valid && cursor_ >= 0 && !pastEnd_ && header_.count > 0 && ordinal(saved)) saved = -1;
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    unsigned long pages = 0;
    nodes_->count(pages);
    VekMsg* m = pages ? nodes_->first(d, dl) : nullptr;
    while (pages && !m) {
        if ((m = loadBytes(d, dl, true))) return keep(VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m));
        page_->statistics(c[10], c[11], c[12], c[13], c[14]);
        dl = sizeof d;
        m = nodes_->next(d, dl);
    }
    if (m && m->errorCode() != kQelNodesAtEnd) return keep(VekErrorArgs(kQelBtWalk, {}, m));
    indexAtWorking_ = 0;
    if (saved >= 0) return keep(seek(saved, 0));
    // Puts the cursor back where it was; the walk itself succeeded.
    if (wasPastEnd) vkIgnore(seek(0, 2));
    return keep(nullptr);
}
