// QelBTreeNodes, the node cache: the leaf array, loading leaves on demand
// within the loaded-leaf limit, writing them to new extents and evicting
// them.
//
// Invariant: a leaf is written only to a newly allocated extent; its root
// entry is changed to name the new extent before the old one is released,
// so the root never names a released extent.
#include <cstring>
#include <new>

#include "storage/btreenodes.h"
#include "foundation/mempool.h"
#include "storage/btreeimage.h"

namespace {

constexpr uint32_t kLeafStep = 64;

}  // namespace

QelBTreeNode* QelBTreeNodes::newLeafObject(VekMsg*& m, bool withBlock) {
    m = nullptr;
    QelBTreeNode* leaf = nullptr;
    if (withBlock) {
        VekMsg* r = nullptr;
        leaf = new (std::nothrow) QelBTreeNode(r, static_cast<int>(header_.leafSize), compare_, context_);
        if (leaf && r) {
            delete leaf;
            leaf = nullptr;
        }
    } else {
        leaf = new (std::nothrow) QelBTreeNode(compare_, context_);
    }
    if (!leaf) m = VekErrorArgs(kQelPageNoBlock, {});
    return leaf;
}

VekMsg* QelBTreeNodes::reserveLeaves(uint32_t n) {
    if (n <= leafCapacity_) return nullptr;
    uint32_t c = leafCapacity_;
    while (c < n) c += kLeafStep;
    void* p = myrealloc(leaves_, sizeof(QelBTreeNode*) * c);
    if (!p) return VekErrorArgs(kVekErrOutOfMemory, {});
    leaves_ = static_cast<QelBTreeNode**>(p);
    leafCapacity_ = c;
    return nullptr;
}

VekMsg* QelBTreeNodes::insertLeafObject(uint32_t at, QelBTreeNode* leaf) {
    if (VekMsg* m = reserveLeaves(leafCount_ + 1)) return m;
    std::memmove(leaves_ + at + 1, leaves_ + at, sizeof(QelBTreeNode*) * (leafCount_ - at));
    leaves_[at] = leaf;
    ++leafCount_;
    return nullptr;
}

void QelBTreeNodes::removeLeafObject(uint32_t at) {
    QelBTreeNode* leaf = leaves_[at];
    if (leaf->loaded) --loadedCount_;
    delete leaf;
    std::memmove(leaves_ + at, leaves_ + at + 1, sizeof(QelBTreeNode*) * (leafCount_ - at - 1));
    --leafCount_;
}

void QelBTreeNodes::dropLeaves() {
    for (uint32_t i = 0; i < leafCount_; ++i) delete leaves_[i];
    leafCount_ = 0;
    loadedCount_ = 0;
}

VekMsg* QelBTreeNodes::loadLeaf(QelBTreeNode* leaf) {
    if (VekMsg* m = leaf->setBlockSize(static_cast<int>(header_.leafSize)))
        return VekErrorArgs(kQelPageNoBlock, {}, m);
    VekMsg* m = pm_->read(leaf->extent, 0, leaf->data(), header_.leafSize);
    if (!m) m = leaf->fromDiskImage();
    if (m) {
        leaf->clear();
        vkIgnore(leaf->freeBlock());  // clean-up after a failure: the first failure is the answer
        return VekErrorArgs(kQelNodesLeafRead, {cname()}, m);
    }
    leaf->loaded = 1;
    ++loadedCount_;
    ++counters_.leafReads;
    return nullptr;
}

VekMsg* QelBTreeNodes::getLeaf(uint32_t i) {
    if (i >= leafCount_) return VekErrorArgs(kQelNodesEmpty, {});
    QelBTreeNode* leaf = leaves_[i];
    if (!leaf->loaded) {
        while (loadedCount_ >= loadLimit_) {
            int before = loadedCount_;
            if (VekMsg* m = evictLeaf(i)) return m;
            if (loadedCount_ == before) break;
        }
        if (leaf->extent.none()) return VekErrorArgs(kQelNodesLeafRead, {cname()});
        if (VekMsg* m = loadLeaf(leaf)) return m;
    }
    curLeaf_ = i;
    return nullptr;
}

VekMsg* QelBTreeNodes::putLeafExtent(uint32_t i) {
    unsigned char ext[kRootEntrySize];
    qelPutExtent(ext, leaves_[i]->extent);
    uint16_t kl = 0;
    const unsigned char* k = root_->keyAt(i, kl);
    unsigned char key[QelMultiByteBTreePageIterated::kMaxKey];
    std::memcpy(key, k, kl);
    long pos = 0;
    return root_->replaceAt(i, key, kl, ext, kRootEntrySize, pos);
}

VekMsg* QelBTreeNodes::writeLeaf(uint32_t i) {
    QelBTreeNode* leaf = leaves_[i];
    if (!leaf->dirty() || !leaf->hasStorage()) return nullptr;
    if (ioSize_ < header_.leafSize) {
        void* p = myrealloc(io_, header_.leafSize);
        if (!p) return VekErrorArgs(kVekErrOutOfMemory, {});
        io_ = static_cast<unsigned char*>(p);
        ioSize_ = header_.leafSize;
    }
    QelPageExtent fresh;
    if (VekMsg* m = pm_->allocate(header_.leafSize, fresh))
        return VekErrorArgs(kQelNodesNoLeafExtent, {cname()}, m);
    qelPageImage(*leaf, io_);
    if (VekMsg* m = pm_->write(fresh, 0, io_, header_.leafSize)) {
        vkIgnore(pm_->release(fresh));  // undo after a failure: the first failure is the answer
        return VekErrorArgs(kQelNodesLeafWrite, {cname()}, m);
    }
    QelPageExtent old = leaf->extent;
    leaf->extent = fresh;
    leaf->setDirty(0);
    ++counters_.leafWrites;
    if (VekMsg* m = putLeafExtent(i)) return VekErrorArgs(kQelNodesLeafWrite, {cname()}, m);
    if (!old.none()) {
        if (VekMsg* m = pm_->release(old)) return VekErrorArgs(kQelNodesLeafWrite, {cname()}, m);
    }
    return nullptr;
}

// The victim is the loaded leaf with the lowest index other than keep.
VekMsg* QelBTreeNodes::evictLeaf(uint32_t keep) {
    for (uint32_t i = 0; i < leafCount_; ++i) {
        QelBTreeNode* leaf = leaves_[i];
        if (!leaf->loaded || i == keep) continue;
        if (VekMsg* m = writeLeaf(i)) return m;
        vkIgnore(leaf->freeBlock());  // clean-up after a failure: the first failure is the answer
        leaf->loaded = 0;
        --loadedCount_;
        ++counters_.evictions;
        return nullptr;
    }
    return nullptr;
}

// After an operation that left more leaves loaded than the limit allows.
// A failed write keeps its leaf loaded and dirty: the next flush writes it
// again and reports what still fails.
void QelBTreeNodes::trimCache() {
    while (loadedCount_ > loadLimit_) {
        int before = loadedCount_;
        if (evictLeaf(curLeaf_) || loadedCount_ == before) break;
    }
}

VekMsg* QelBTreeNodes::statistics(long (&c)[10]) {
    for (long& v : c) v = 0;
    if (root_) {
        root_->statistics(c[0], c[1], c[2], c[3], c[4]);
        // A root never written takes no room in the store.
        if (header_.root.none()) c[0] = c[1] = 0;
    }
    uint32_t saveLeaf = curLeaf_;
    long savePos = curPos_;
    for (uint32_t i = 0; i < leafCount_; ++i) {
        if (VekMsg* m = getLeaf(i)) {
            curLeaf_ = saveLeaf;
            curPos_ = savePos;
            return keep(m);
        }
        leaves_[i]->statistics(c[5], c[6], c[7], c[8], c[9]);
    }
    curLeaf_ = saveLeaf;
    curPos_ = savePos;
    return keep(nullptr);
}
