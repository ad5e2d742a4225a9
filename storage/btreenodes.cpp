// QelBTreeNodes: the header record, reload and flush, and the structural
// operations of the two-level node file (insert with leaf splits, update,
// replace, remove) with its cursor.
//
// Invariant: every change that may grow the root first makes sure the root
// can take it (growing the root block up to 64512 bytes); an operation
// that cannot fit fails with 352292 before anything is changed.
#include <cstring>
#include <new>

#include "storage/btreenodes.h"
#include "qel/interopbuffer.h"
#include "foundation/mempool.h"
#include "storage/btreeimage.h"
#include "storage/btreesplit.h"

namespace {

// Bytes a root entry takes beside its key: the 9-byte extent and a 4-byte slot. A leaf whose
// highest key has 20 bytes therefore needs 33 bytes in the root.
constexpr long kRootEntryOverhead = QelBTreeNodes::kRootEntrySize + 4;  // data and slot
constexpr uint32_t kMinNodeSize = 8;

VekString dec(long v) { return decimal(v); }

}  // namespace

// ---- construction and the header record ------------------------------------------------------

QelBTreeNodes::QelBTreeNodes(const VekString& name, QelPageManager* pm, uint16_t maxKeyLength,
                             uint16_t maxDataLength, uint16_t nodeSize, long cacheBytes,
                             QelKeyCompare compare, void* context)
    : name_(name), pm_(pm), compare_(compare), context_(context) {
    VekMsg* m = nullptr;
    // Clipping to 64512 keeps the block size within the uint16_t that resize takes and within the
    // range readHeader accepts.
    uint32_t size = nodeSize > kMaxNodeSize ? kMaxNodeSize : nodeSize;
    if (maxKeyLength > QelMultiByteBTreePageIterated::kMaxKey)
        m = VekErrorArgs(kQelBtTooLong, {dec(maxKeyLength).c_str(), "255", cname()});
    else if (maxDataLength > QelMultiByteBTreePageIterated::kMaxData)
        m = VekErrorArgs(kQelBtTooLong, {dec(maxDataLength).c_str(), "255", cname()});
    else if (!pm_)
        m = VekErrorArgs(kQelNodesRoot, {cname()});
    if (!m) {
        header_.maxKey = maxKeyLength;
        header_.maxData = maxDataLength;
        header_.rootSize = size;
        header_.leafSize = size;
        VekMsg* r = nullptr;
        root_ = new (std::nothrow) QelBTreeNode(r, static_cast<int>(size), compare_, context_);
        if (!root_ || r || size < kMinNodeSize) m = VekErrorArgs(kQelNodesRoot, {cname()}, r);
    }
    if (!m) {
        // Both flags must be set before flush, which otherwise returns at once and writes no
        // header record for reload to read back. The limit is set first because it depends only on
        // the sizes just put in the header.
        setLimit(cacheBytes, true);
        writable_ = 1;
        headerDirty_ = 1;
        m = flush();
        if (!m) m = reload();
    }
    ctError(keep(m));
}

QelBTreeNodes::QelBTreeNodes(const VekString& name, QelPageManager* pm, long cacheBytes,
                             QelKeyCompare compare, void* context, int writable)
    : name_(name), pm_(pm), writable_(writable == 1 ? 1 : 0), compare_(compare), context_(context) {
    // The header is read here and again in reload, because setLimit needs the root and leaf sizes
    // before the leaves are set up.
    VekMsg* m = pm_ ? readHeader() : VekErrorArgs(kQelNodesHeaderRead, {cname()});
    if (!m) {
        setLimit(cacheBytes, false);
        m = reload();
    }
    ctError(keep(m));
}

QelBTreeNodes::~QelBTreeNodes() {
    // The leaf objects go before the array that points to them.
    dropLeaves();
    myfree(leaves_);
    myfree(io_);
    delete root_;
}

VekString QelBTreeNodes::recordKey() const {
    VekString k = name_;
    k += kVersionSuffix;
    k.push_back('\0');
    return k;
}

// Turns the byte budget into the number of leaves that may be loaded at once, after setting the
// root's block aside; 0 means no limit. With 4096-byte leaves, an 8192-byte root and a budget of
// 20480, an opened file may hold (20480 - 8192) / 4096 = 3 leaves.
void QelBTreeNodes::setLimit(long c, bool created) {
    if (c == 0) {
        loadLimit_ = kNoLimit;
        return;
    }
    const long leaf = header_.leafSize;
    const long base = created ? leaf : header_.rootSize;
    long q = (c - base) / leaf;
    // One leaf is allowed even when the budget is too small or negative, since the operations need
    // the leaf they work on in memory. For a new file with 4096-byte nodes and a budget of 4096, q
    // is 0, the limit becomes 1 and needed is 8192, so the warning is reported and work goes on.
    loadLimit_ = q < 2 ? 1 : q > kNoLimit ? kNoLimit : static_cast<int>(q);
    long needed = created ? (loadLimit_ + 1) * leaf : loadLimit_ * leaf + base;
    if (c < needed)
        VekReportTrouble(VekErrorArgs(kQelNodesSmallBudget, {dec(c).c_str(), dec(needed).c_str(), cname()}));
}

VekMsg* QelBTreeNodes::readHeader() {
    unsigned char b[kHeaderSize + 1];
    if (VekMsg* m = qelReadHeaderRecord(*pm_, recordKey(), b, kHeaderSize, kQelNodesHeaderRead, cname())) return m;
    QelInteropBuffer in(b, kHeaderSize);
    // The fields are decoded into a local header and copied to header_ only after every check, so
    // a failed read leaves the header in use unchanged.
    Header h;
    Get(in, h.major);
    Get(in, h.minor);
    Get(in, h.count);
    Get(in, h.maxKey);
    Get(in, h.maxData);
    Get(in, h.root);
    Get(in, h.rootSize);
    Get(in, h.leafSize);
    if (!in.isOk()) return VekErrorArgs(kQelNodesHeaderRead, {cname()});
    // The version is checked before the other fields, so a record of another version is reported
    // as such and not as an unreadable header.
    if (h.major != 3 || h.minor != 0)
        return VekErrorArgs(kQelNodesBadVersion, {decimal(h.major).c_str(), decimal(h.minor).c_str(), "3", "0"});
    // A block size must lie between 8 and 64512 and be a multiple of 4: 4096 passes, 4098 does
    // not.
    auto goodSize = [](uint32_t s) { return s >= kMinNodeSize && s <= kMaxNodeSize && s % 4 == 0; };
    // A root extent smaller than the root block is refused because reload reads rootSize bytes
    // from that extent.
    if (h.maxKey > QelMultiByteBTreePageIterated::kMaxKey ||
        h.maxData > QelMultiByteBTreePageIterated::kMaxData || !goodSize(h.rootSize) ||
        !goodSize(h.leafSize) || h.root.offset.sign() < 0 ||
        (!h.root.none() && h.root.size < h.rootSize))
        return VekErrorArgs(kQelNodesHeaderRead, {cname()});
    header_ = h;
    return nullptr;
}

VekMsg* QelBTreeNodes::writeHeaderRecord() {
    unsigned char b[kHeaderSize];
    QelInteropBuffer out(b, kHeaderSize);
    header_.major = 3;
    header_.minor = 0;
    // The order and widths of these fields must match the Get calls in readHeader; a change to one
    // side has to be made in the other.
    Put(out, header_.major);
    Put(out, header_.minor);
    Put(out, header_.count);
    Put(out, header_.maxKey);
    Put(out, header_.maxData);
    Put(out, header_.root);
    Put(out, header_.rootSize);
    Put(out, header_.leafSize);
    if (!out.isOk()) return VekErrorArgs(kQelNodesHeaderWrite, {cname()});
    if (VekMsg* m = qelWriteHeaderRecord(*pm_, recordKey(), b, kHeaderSize, kQelNodesHeaderWrite, cname()))
        return m;
    return nullptr;
}

// Leaves are set up from the root's entries as objects without a page; getLeaf loads a page when
// it is first needed. If the header cannot be read, the method returns before it touches the
// cursor, the leaves or the root.
VekMsg* QelBTreeNodes::reload() {
    if (VekMsg* m = readHeader()) return keep(m);
    curLeaf_ = 0;
    curPos_ = 0;
    headerDirty_ = 0;
    dropLeaves();
    // The root object is missing only when the file is being opened; later reloads use the
    // existing one again.
    if (!root_) {
        root_ = new (std::nothrow) QelBTreeNode(compare_, context_);
        if (!root_) return keep(VekErrorArgs(kQelNodesRoot, {cname()}));
    }
    // The block must have its size before the read below, which puts rootSize bytes straight into
    // the page.
    if (VekMsg* m = root_->setBlockSize(static_cast<int>(header_.rootSize)))
        return keep(VekErrorArgs(kQelNodesRoot, {cname()}, m));
    root_->extent = header_.root;
    if (header_.root.none()) return keep(nullptr);
    VekMsg* m = pm_->read(header_.root, 0, root_->data(), header_.rootSize);
    if (!m) m = root_->fromDiskImage();
    // Room for all leaves is reserved once, so the loop can store pointers without checking the
    // capacity.
    if (!m) m = reserveLeaves(root_->count());
    for (uint32_t i = 0; !m && i < root_->count(); ++i) {
        unsigned char d[QelMultiByteBTreePageIterated::kMaxData];
        uint16_t dl = 0;
        QelPageExtent e;
        // The index is within the page: it cannot fail.
        vkIgnore(root_->dataAt(i, d, dl));
        // A root entry must decode to a real extent that holds a full leaf block, because a leaf
        // that is not loaded can only be read from there.
        if (!qelGetExtent(d, dl, e) || e.none() || e.size < header_.leafSize) {
            m = VekErrorArgs(kQelNodesRoot, {cname()});
            break;
        }
        QelBTreeNode* leaf = newLeafObject(m, false);
        if (!leaf) break;
        leaf->extent = e;
        leaves_[leafCount_++] = leaf;
    }
    // A partly built leaf array would not match the root entry for entry, so both are emptied
    // before the failure is returned.
    if (m) {
        dropLeaves();
        root_->clear();
        return keep(VekErrorArgs(kQelNodesRoot, {cname()}, m));
    }
    return keep(nullptr);
}

// Writes from the bottom up: a written leaf gets a new extent that its root entry must carry, and
// a written root gets a new extent that the header record must carry. Another order would store
// references to released extents.
VekMsg* QelBTreeNodes::flush() {
    if (!headerDirty_ || !writable_) return keep(nullptr);
    if (!root_) return keep(VekErrorArgs(kQelNodesRoot, {cname()}));
    for (uint32_t i = 0; i < leafCount_; ++i) {
        // A leaf that is not loaded has no changes in memory, so it is skipped.
        if (leaves_[i]->loaded && leaves_[i]->dirty()) {
            if (VekMsg* m = writeLeaf(i)) return keep(m);
        }
    }
    if (root_->dirty()) {
        const uint32_t size = header_.rootSize;
        if (ioSize_ < size) {
            // The new pointer goes to a local first, so that a failed allocation does not
            // overwrite io_ with null.
            void* p = myrealloc(io_, size);
            if (!p) return keep(VekErrorArgs(kVekErrOutOfMemory, {}));
            io_ = static_cast<unsigned char*>(p);
            ioSize_ = size;
        }
        QelPageExtent fresh;
        if (VekMsg* m = pm_->allocate(size, fresh))
            return keep(VekErrorArgs(kQelNodesNoRootExtent, {cname()}, m));
        // The disk image is built in io_ and not in the page itself, which stays usable in memory
        // with its own byte order.
        qelPageImage(*root_, io_);
        if (VekMsg* m = pm_->write(fresh, 0, io_, size)) {
            vkIgnore(pm_->release(fresh));  // undo after a failure: the first failure is the answer
            return keep(VekErrorArgs(kQelNodesRootWrite, {cname()}, m));
        }
        root_->setDirty(0);
        // The old root is released only after the new one is written and entered in the header. If
        // the release fails, headerDirty_ is still set and a later flush writes the header record.
        QelPageExtent old = header_.root;
        header_.root = fresh;
        root_->extent = fresh;
        ++counters_.rootWrites;
        if (!old.none()) {
            if (VekMsg* m = pm_->release(old)) return keep(VekErrorArgs(kQelNodesHeaderWrite, {cname()}, m));
        }
    }
    if (VekMsg* m = writeHeaderRecord()) return keep(m);
    // Cleared only once the record is written, so a flush that failed earlier is not skipped when
    // it is called again.
    headerDirty_ = 0;
    return keep(nullptr);
}

// ---- transactions ----------------------------------------------------------------------------

VekMsg* QelBTreeNodes::start(int mode, int reloadFlag) {
    // Any mode other than 0 and 1 counts as 3, no transaction. The mode decides whether ready
    // flushes and whether abort has anything to discard.
    mode_ = mode == 1 ? 1 : mode == 0 ? 0 : 3;
    if (reloadFlag) return reload();
    return keep(nullptr);
}

VekMsg* QelBTreeNodes::abort() {
    // A read transaction has no changes to throw away, so the loaded leaves are kept.
    if (mode_ == 0) {
        mode_ = 3;
        return keep(nullptr);
    }
    // The nodes are emptied before reload because reload returns early when the header cannot be
    // read; without this, discarded changes would remain visible after such a failure.
    dropLeaves();
    if (root_) root_->clear();
    VekMsg* m = reload();
    // Cleared even when reload failed, so that a later flush cannot write the abandoned state. The
    // mode is reset only on success, which leaves a failed abort open to be called again.
    headerDirty_ = 0;
    if (!m) mode_ = 3;
    return keep(m);
}

VekMsg* QelBTreeNodes::ready() {
    if (mode_ == 1) {
        // When the flush fails the mode stays 1, so the caller can still abort the transaction.
        if (VekMsg* m = flush()) return keep(m);
    }
    mode_ = 3;
    return keep(nullptr);
}

// ---- the root --------------------------------------------------------------------------------

VekMsg* QelBTreeNodes::checkLengths(long keyLength, long dataLength) const {
    // The maxima are inclusive: with a maximum of 40, a key of 40 bytes passes and one of 41 is
    // refused.
    if (keyLength > static_cast<long>(header_.maxKey))
        return VekErrorArgs(kQelBtTooLong, {dec(keyLength).c_str(), decimal(header_.maxKey).c_str(), cname()});
    if (dataLength > static_cast<long>(header_.maxData))
        return VekErrorArgs(kQelBtTooLong, {dec(dataLength).c_str(), decimal(header_.maxData).c_str(), cname()});
    return nullptr;
}

// Free bytes the root would have at its largest block size, after 4 fixed bytes and a 4-byte slot
// for each entry. With 100 entries and 2900 bytes used this is 64512 - 4 - 400 - 2900 = 61208.
uint32_t QelBTreeNodes::rootMaxFree() const {
    long f = static_cast<long>(kMaxNodeSize) - 4 - 4 * long{root_->count()} - static_cast<long>(root_->used());
    return f > 0 ? static_cast<uint32_t>(f) : 0;
}

// Answers without changing anything, so callers can refuse an operation before their first change.
// Zero or negative bytes, as when a key gets shorter, fit in any case.
bool QelBTreeNodes::rootFits(long bytes) const {
    return bytes <= 0 || bytes <= static_cast<long>(root_->freeSpace()) ||
           bytes <= static_cast<long>(rootMaxFree());
}

VekMsg* QelBTreeNodes::rootFull() const {
    return VekErrorArgs(kQelNodesRootFull, {cname(), decimal(header_.rootSize).c_str(),
                                            decimal(header_.leafSize).c_str()});
}

// Makes the root block large enough for bytes more, doubling its size (a
// size of 65535 or more becomes 64512).
VekMsg* QelBTreeNodes::growRootFor(long bytes) {
    // The comparison has to be signed: replacing a key by a shorter one passes a negative number
    // here, which needs no growth.
    if (bytes <= static_cast<long>(root_->freeSpace())) return nullptr;
    if (bytes > static_cast<long>(rootMaxFree())) return rootFull();
    const long fixed = 4 + 4 * long{root_->count()} + static_cast<long>(root_->used());
    uint32_t size = root_->blockSize();
    // With a 4096-byte root, 4004 bytes taken and 120 wanted, 92 bytes are too few and the size
    // becomes 8192. The loop ends because the check above made sure that 64512 bytes are enough.
    while (static_cast<long>(size) - fixed < bytes) {
        uint32_t twice = size * 2;
        size = twice >= 65535 || twice > kMaxNodeSize ? kMaxNodeSize : twice;
    }
    if (VekMsg* m = root_->resize(static_cast<uint16_t>(size))) return m;
    // The header must follow the block at once, because flush allocates and writes
    // header_.rootSize bytes for the root.
    header_.rootSize = size;
    headerDirty_ = 1;
    return nullptr;
}

long QelBTreeNodes::rootKeyLength(uint32_t i) const {
    uint16_t kl = 0;
    root_->keyAt(i, kl);
    return kl;
}

VekMsg* QelBTreeNodes::setLeafKey(uint32_t i, const void* key, uint16_t keyLength) {
    // Only the difference in key length counts, since the slot and the extent are already there:
    // going from a 12-byte to a 20-byte key needs 8 bytes.
    if (VekMsg* m = growRootFor(long{keyLength} - rootKeyLength(i))) return m;
    unsigned char ext[kRootEntrySize];
    // The extent is taken from the object now at leaves_[i], so a caller that exchanges a leaf
    // must store the new object first.
    qelPutExtent(ext, leaves_[i]->extent);
    long pos = 0;
    if (VekMsg* m = root_->replaceAt(i, key, keyLength, ext, kRootEntrySize, pos))
        return VekErrorArgs(kVekErrOutOfMemory, {}, m);
    return nullptr;
}

// Adds only the root entry. The caller must put the leaf object into the leaf array at the index
// returned in at, or the array and the root no longer match.
VekMsg* QelBTreeNodes::addLeaf(const void* key, uint16_t keyLength, QelBTreeNode* leaf, uint32_t& at) {
    if (VekMsg* m = growRootFor(long{keyLength} + kRootEntryOverhead)) return m;
    unsigned char ext[kRootEntrySize];
    qelPutExtent(ext, leaf->extent);
    long pos = 0;
    if (VekMsg* m = root_->insert(key, keyLength, ext, kRootEntrySize, pos)) return m;
    at = static_cast<uint32_t>(pos);
    return nullptr;
}

// ---- structural changes ----------------------------------------------------------------------

VekMsg* QelBTreeNodes::newLeaf(const void* key, uint16_t keyLength, const void* data,
                               uint16_t dataLength) {
    // The capacity check, the array space and the root's growth all come before the leaf is made,
    // so a full root is refused with nothing changed.
    if (!rootFits(long{keyLength} + kRootEntryOverhead)) return rootFull();
    if (VekMsg* m = reserveLeaves(leafCount_ + 1)) return m;
    if (VekMsg* m = growRootFor(long{keyLength} + kRootEntryOverhead)) return m;
    if (loadedCount_ >= loadLimit_) {
        // leafCount_ is no existing index, so no leaf is exempt from eviction here.
        if (VekMsg* m = evictLeaf(leafCount_)) return m;
    }
    VekMsg* m = nullptr;
    QelBTreeNode* leaf = newLeafObject(m, true);
    if (!leaf) return m;
    long pos = 0;
    // The leaf gets its entry while nothing refers to it yet, so a failure is undone by deleting
    // the object.
    if ((m = leaf->insert(key, keyLength, data, dataLength, pos))) {
        delete leaf;
        return m;
    }
    uint32_t at = 0;
    if ((m = addLeaf(key, keyLength, leaf, at))) {
        delete leaf;
        return m;
    }
    leaf->loaded = 1;
    vkIgnore(insertLeafObject(at, leaf));  // room reserved above: it cannot fail
    ++loadedCount_;
    curLeaf_ = at;
    curPos_ = 0;
    // The new entry is counted here, so insert returns directly after this method and must not
    // count it again.
    ++header_.count;
    headerDirty_ = 1;
    return nullptr;
}

// Distributes the entries of source (the entries of leaf i, or of leaf i
// with one entry taken out) and one new entry at position over two new
// leaves that replace leaf i.
VekMsg* QelBTreeNodes::splitLeaf(uint32_t i, const QelMultiByteBTreePageIterated& source,
                                 const void* key, uint16_t keyLength, const void* data,
                                 uint16_t dataLength, long position) {
    // The array space is reserved before the root is touched, so that entering the right leaf at
    // the end cannot fail.
    if (VekMsg* m = reserveLeaves(leafCount_ + 1)) return m;
    VekMsg* m = nullptr;
    QelBTreeNode* left = newLeafObject(m, true);
    QelBTreeNode* right = left ? newLeafObject(m, true) : nullptr;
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
    // Both halves need an entry, because their highest keys are read next and become root keys.
    if (left->count() == 0 || right->count() == 0) return fail(VekErrorArgs(kQelPageNoRoom, {}));
    uint16_t kll = 0, krl = 0;
    const unsigned char* kl = left->keyAt(left->count() - 1, kll);
    const unsigned char* kr = right->keyAt(right->count() - 1, krl);
    // Root space is worked out for both changes together. If root key i has 10 bytes, the left
    // leaf's highest key 8 and the right leaf's 10, growth is -2 and total is -2 + 10 + 13 = 21.
    const long growth = long{kll} - rootKeyLength(i);
    const long total = growth + long{krl} + kRootEntryOverhead;
    if (!rootFits(total > growth ? total : growth)) return fail(rootFull());
    if ((m = growRootFor(total > growth ? total : growth))) return fail(m);

    // The position counts through both leaves in order. With 5 entries on the left, position 3
    // stays left, and position 7 becomes entry 2 of the right leaf.
    const bool newInLeft = position < left->count();
    QelBTreeNode* old = leaves_[i];
    // A copy is needed because setLeafKey overwrites this key in the root and the undo step below
    // has to restore it.
    unsigned char oldKey[QelMultiByteBTreePageIterated::kMaxKey];
    uint16_t oldLen = 0;
    const unsigned char* src = root_->keyAt(i, oldLen);
    std::memcpy(oldKey, src, oldLen);
    (newInLeft ? left : right)->extent = old->extent;
    // Stored before setLeafKey, which reads the extent from leaves_[i]. One half takes over the
    // old extent and the other has none until it is first written.
    leaves_[i] = left;
    if ((m = setLeafKey(i, kl, kll))) {
        leaves_[i] = old;
        return fail(m);
    }
    uint32_t at = 0;
    // Root key i is lowered first because the right leaf often ends with the old leaf's highest
    // key, and the root would otherwise hold that key twice.
    if ((m = addLeaf(kr, krl, right, at))) {
        // The old leaf goes back into the array before its key is restored, so that the root entry
        // gets its extent back as well.
        leaves_[i] = old;
        // Undo after a failure: the first failure is the answer.
        vkIgnore(setLeafKey(i, oldKey, oldLen));
        return fail(m);
    }
    left->loaded = 1;
    right->loaded = 1;
    vkIgnore(insertLeafObject(at, right));  // room reserved above: it cannot fail
    ++loadedCount_;               // the old leaf was loaded; two replace it
    // The old leaf is freed only here because insert passes it as the source, and because the
    // failure paths above put it back.
    delete old;
    ++counters_.leafSplits;
    if (newInLeft) {
        curLeaf_ = i;
        curPos_ = position;
    } else {
        curLeaf_ = at;
        curPos_ = position - left->count();
    }
    return nullptr;
}

// Replaces the entry at position of leaf i (loaded) by key and data, the
// key keeping its place in the order.
VekMsg* QelBTreeNodes::replaceEntry(uint32_t i, long position, const void* key, uint16_t keyLength,
                                    const void* data, uint16_t dataLength) {
    QelBTreeNode* leaf = leaves_[i];
    uint16_t ok = 0, od = 0;
    // Null buffers ask for the lengths only. The call also refuses a position outside the leaf
    // before anything is changed.
    if (VekMsg* m = leaf->entryAt(position, nullptr, ok, nullptr, od)) return m;
    // The slot is reused and does not count: with the same key and data going from 4 to 20 bytes,
    // growth is 16.
    const long growth = long{keyLength} + dataLength - ok - od;
    const bool isLast = position == leaf->count() - 1;
    if (growth <= static_cast<long>(leaf->freeSpace())) {
        if (isLast) {
            // The root is grown before the leaf changes, so a full root is refused while the leaf
            // still holds the old entry.
            if (VekMsg* m = growRootFor(long{keyLength} - rootKeyLength(i))) return m;
        }
        long pos = 0;
        if (VekMsg* m = leaf->replaceAt(position, key, keyLength, data, dataLength, pos)) return m;
        if (isLast) {
            if (VekMsg* m = setLeafKey(i, key, keyLength)) return m;
        }
        curLeaf_ = i;
        curPos_ = pos;
        return nullptr;
    }
    // With one entry there is nothing to share out over two leaves.
    if (leaf->count() == 1) return VekErrorArgs(kQelPageNoRoom, {});
    // The leaf without the entry, then split with the new one in its place.
    VekMsg* m = nullptr;
    QelMultiByteBTreePageIterated rest(m, static_cast<int>(header_.leafSize), compare_, context_);
    if (m) return m;
    for (long j = 0; j < leaf->count(); ++j) {
        if (j == position) continue;
        unsigned char k[QelMultiByteBTreePageIterated::kMaxKey], d[QelMultiByteBTreePageIterated::kMaxData];
        uint16_t kl = 0, dl = 0;
        // The index is within the page: it cannot fail.
        vkIgnore(leaf->entryAt(j, k, kl, d, dl));
        long pos = 0;
        if ((m = rest.insert(k, kl, d, dl, pos))) return m;
    }
    // The position is still right without the old entry: of entries 0 to 3 with position 2 taken
    // out, the former entry 3 is now at 2, and the new entry goes in before it.
    return splitLeaf(i, rest, key, keyLength, data, dataLength, position);
}

VekMsg* QelBTreeNodes::locate(const void* key, uint16_t keyLength, uint32_t& leaf, long& position,
                              int& found) {
    if (leafCount_ == 0) return VekErrorArgs(kQelNodesEmpty, {});
    long rp = 0;
    // The result is not needed, because a hit and the next higher root key both name the leaf to
    // look in. With root keys 10, 20 and 30, key 15 leads to leaf 1, and key 35 gives position 3,
    // which is cut back to leaf 2.
    root_->search(key, keyLength, rp);
    if (rp >= static_cast<long>(leafCount_)) rp = leafCount_ - 1;
    if (VekMsg* m = getLeaf(static_cast<uint32_t>(rp))) return m;
    leaf = static_cast<uint32_t>(rp);
    found = leaves_[leaf]->search(key, keyLength, position);
    return nullptr;
}

VekMsg* QelBTreeNodes::insert(const void* key, uint16_t keyLength, const void* data,
                              uint16_t dataLength) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return keep(m);
    if (!root_) return keep(VekErrorArgs(kQelNodesRoot, {cname()}));
    // Without leaves there is nothing to locate; newLeaf makes the first leaf and its root entry.
    if (leafCount_ == 0) return keep(newLeaf(key, keyLength, data, dataLength));
    uint32_t i = 0;
    long pos = 0;
    int found = 0;
    if (VekMsg* m = locate(key, keyLength, i, pos, found)) return keep(m);
    if (found) return keep(VekErrorArgs(kQelPageKeyExists, {}));
    QelBTreeNode* leaf = leaves_[i];
    // The 4 bytes are the slot the new entry needs beside its key and data.
    if (static_cast<long>(leaf->freeSpace()) >= long{keyLength} + dataLength + 4) {
        // A root key is its leaf's highest key, so this position comes up only in the last leaf,
        // for a key above all others. The root key must then rise with it.
        const bool isLast = pos == leaf->count();
        if (isLast) {
            if (VekMsg* m = growRootFor(long{keyLength} - rootKeyLength(i))) return keep(m);
        }
        long at = 0;
        if (VekMsg* m = leaf->insert(key, keyLength, data, dataLength, at)) return keep(m);
        if (isLast) {
            if (VekMsg* m = setLeafKey(i, key, keyLength)) {
                // Undo after a failure: the first failure is the answer.
                vkIgnore(leaf->remove(key, keyLength, at));
                return keep(m);
            }
        }
        curLeaf_ = i;
        curPos_ = at;
    } else if (pos == leaf->count()) {
        // Past the leaf's last entry: a new leaf, so that ascending inserts
        // fill leaves completely and never split.
        return keep(newLeaf(key, keyLength, data, dataLength));
    } else {
        if (VekMsg* m = splitLeaf(i, *leaf, key, keyLength, data, dataLength, pos)) return keep(m);
    }
    ++header_.count;
    headerDirty_ = 1;
    // A split leaves one more leaf loaded than before, which may exceed the limit. Trimming waits
    // until the change is complete.
    trimCache();
    return keep(nullptr);
}

VekMsg* QelBTreeNodes::update(const void* key, uint16_t keyLength, const void* data,
                              uint16_t dataLength) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return keep(m);
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesUpdateAbsent, {cname()}));
    uint32_t i = curLeaf_;
    long pos = curPos_;
    bool atCursor = false;
    // When the cursor already stands on the key, the search through root and leaf is saved. The
    // leaf must be loaded and the position in range before keyAt may read the page, since the
    // cursor can be out of date.
    if (i < leafCount_ && leaves_[i]->loaded && pos >= 0 && pos < leaves_[i]->count()) {
        uint16_t kl = 0;
        const unsigned char* k = leaves_[i]->keyAt(pos, kl);
        atCursor = qelSameKey(compare_, context_, key, keyLength, k, kl);
    }
    if (!atCursor) {
        int found = 0;
        if (VekMsg* m = locate(key, keyLength, i, pos, found)) return keep(m);
        if (!found) return keep(VekErrorArgs(kQelNodesUpdateAbsent, {cname()}));
    }
    if (VekMsg* m = replaceEntry(i, pos, key, keyLength, data, dataLength)) return keep(m);
    headerDirty_ = 1;
    trimCache();
    return keep(nullptr);
}

VekMsg* QelBTreeNodes::replaceCurrent(const void* key, uint16_t keyLength, const void* data,
                                      uint16_t dataLength) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return keep(m);
    if (curLeaf_ >= leafCount_) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    // The leaf under the cursor may have been evicted since the cursor was set, so it is loaded
    // again before its entry count is used.
    if (VekMsg* m = getLeaf(curLeaf_)) return keep(m);
    if (curPos_ < 0 || curPos_ >= leaves_[curLeaf_]->count()) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    if (VekMsg* m = replaceEntry(curLeaf_, curPos_, key, keyLength, data, dataLength)) return keep(m);
    headerDirty_ = 1;
    trimCache();
    return keep(nullptr);
}

VekMsg* QelBTreeNodes::remove(const void* key, uint16_t keyLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    // A key longer than the maximum cannot have been stored, so it is reported as absent and not
    // as too long.
    if (keyLength > header_.maxKey) return keep(VekErrorArgs(kQelPageKeyAbsent, {}));
    uint32_t i = 0;
    long pos = 0;
    int found = 0;
    if (VekMsg* m = locate(key, keyLength, i, pos, found)) return keep(m);
    if (!found) return keep(VekErrorArgs(kQelPageKeyAbsent, {}));
    QelBTreeNode* leaf = leaves_[i];
    // Taking out the only entry would leave an empty leaf, which the root cannot describe because
    // it has no highest key.
    if (leaf->count() == 1) {
        // The leaf goes, with its root entry and its extent.
        if (!leaf->extent.none()) {
            QelPageExtent e = leaf->extent;
            // The release comes first because it can fail; until it succeeds, the entry, the leaf
            // and the root entry are all still in place.
            if (VekMsg* m = pm_->release(e)) return keep(m);
        }
        unsigned char rk[QelMultiByteBTreePageIterated::kMaxKey];
        uint16_t rl = 0;
        const unsigned char* src = root_->keyAt(i, rl);
        // The key is copied out because root_->remove changes the very page that src points into.
        std::memcpy(rk, src, rl);
        long rp = 0;
        // The key was just read from the root: it cannot fail.
        vkIgnore(root_->remove(rk, rl, rp));
        removeLeafObject(i);
        // The following leaf has moved down to index i, so its first entry is the one after the
        // removed entry.
        if (i < leafCount_) {
            curLeaf_ = i;
            curPos_ = 0;
        } else if (leafCount_ > 0) {
            curLeaf_ = leafCount_ - 1;
            curPos_ = getLeaf(curLeaf_) ? 0 : leaves_[curLeaf_]->count() - 1;
        } else {
            curLeaf_ = 0;
            curPos_ = 0;
        }
    } else {
        const bool isLast = pos == leaf->count() - 1;
        unsigned char nk[QelMultiByteBTreePageIterated::kMaxKey];
        uint16_t nl = 0;
        if (isLast) {
            // The entry before becomes the leaf's highest key. It exists because the leaf has at
            // least two entries, and it is copied because the removal below rearranges the page.
            const unsigned char* src = leaf->keyAt(pos - 1, nl);
            std::memcpy(nk, src, nl);
            // Removing an entry can make the root larger: if "abc" comes before the removed "b",
            // the root key grows from 1 to 3 bytes. The space is secured while a refusal still
            // changes nothing.
            if (VekMsg* m = growRootFor(long{nl} - rootKeyLength(i))) return keep(m);
        }
        long at = 0;
        if (VekMsg* m = leaf->remove(key, keyLength, at)) return keep(m);
        if (isLast) {
            if (VekMsg* m = setLeafKey(i, nk, nl)) return keep(m);
        }
        curLeaf_ = i;
        // The entries behind the removed one move down by one, so the same position now names its
        // successor. Only a removed last entry needs the correction below.
        curPos_ = pos;
        if (isLast) {
            if (i + 1 < leafCount_) {
                curLeaf_ = i + 1;
                curPos_ = 0;
            } else {
                curPos_ = leaf->count() - 1;
            }
        }
    }
    --header_.count;
    headerDirty_ = 1;
    return keep(nullptr);
}

// ---- the cursor ------------------------------------------------------------------------------

VekMsg* QelBTreeNodes::copyCurrent(void* data, uint16_t& dataLength) {
    if (VekMsg* m = getLeaf(curLeaf_)) return m;
    QelBTreeNode* leaf = leaves_[curLeaf_];
    if (curPos_ < 0 || curPos_ >= leaf->count()) return VekErrorArgs(kQelNodesEmpty, {});
    uint16_t kl = 0;
    // The data follows its key directly in the page, so it is copied from k + kl and dataAt
    // supplies only its length.
    const unsigned char* k = leaf->keyAt(curPos_, kl);
    uint16_t dl = 0;
    // The index is within the page: it cannot fail.
    vkIgnore(leaf->dataAt(curPos_, nullptr, dl));
    return qelCopyOut(k + kl, dl, data, dataLength);
}

VekMsg* QelBTreeNodes::find(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength) {
    // Only the page limit of 255 applies here, not the header's smaller maximum, because a longer
    // key can still be used to find the next higher entry.
    if (keyLength > QelMultiByteBTreePageIterated::kMaxKey)
        return keep(VekErrorArgs(kQelBtTooLong, {dec(keyLength).c_str(), "255", cname()}));
    uint32_t i = 0;
    long pos = 0;
    int found = 0;
    if (VekMsg* m = locate(key, keyLength, i, pos, found)) return keep(m);
    // The search gives a position behind the last entry when the key lies above all entries of the
    // last leaf; the cursor then steps back to that last entry.
    if (pos >= leaves_[i]->count()) pos = leaves_[i]->count() - 1;
    curLeaf_ = i;
    curPos_ = pos;
    return keep(copyCurrent(data, dataLength));
}

VekMsg* QelBTreeNodes::currentData(void* data, uint16_t& dataLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    return keep(copyCurrent(data, dataLength));
}

VekMsg* QelBTreeNodes::currentKey(void* key, uint16_t& keyLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    if (VekMsg* m = getLeaf(curLeaf_)) return keep(m);
    QelBTreeNode* leaf = leaves_[curLeaf_];
    if (curPos_ < 0 || curPos_ >= leaf->count()) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    uint16_t kl = 0;
    const unsigned char* k = leaf->keyAt(curPos_, kl);
    return keep(qelCopyOut(k, kl, key, keyLength));
}

VekMsg* QelBTreeNodes::first(void* data, uint16_t& dataLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    if (VekMsg* m = getLeaf(0)) return keep(m);
    // The position is set only after the leaf is there, so a failed load does not move it.
    curPos_ = 0;
    return keep(copyCurrent(data, dataLength));
}

VekMsg* QelBTreeNodes::last(void* data, uint16_t& dataLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    if (VekMsg* m = getLeaf(leafCount_ - 1)) return keep(m);
    // Relies on getLeaf having made the last leaf the current one; the position must be taken from
    // that leaf's entry count.
    curPos_ = leaves_[curLeaf_]->count() - 1;
    return keep(copyCurrent(data, dataLength));
}

VekMsg* QelBTreeNodes::next(void* data, uint16_t& dataLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    if (curLeaf_ >= leafCount_) curLeaf_ = leafCount_ - 1;
    if (VekMsg* m = getLeaf(curLeaf_)) return keep(m);
    if (curPos_ + 1 < leaves_[curLeaf_]->count()) {
        ++curPos_;
    } else if (curLeaf_ + 1 < leafCount_) {
        // At the end of a leaf the walk goes on with the first entry of the next one, which exists
        // because no leaf is empty. After the very last entry the cursor stays where it is.
        if (VekMsg* m = getLeaf(curLeaf_ + 1)) return keep(m);
        curPos_ = 0;
    } else {
        return keep(VekErrorArgs(kQelNodesAtEnd, {}));
    }
    return keep(copyCurrent(data, dataLength));
}

VekMsg* QelBTreeNodes::previous(void* data, uint16_t& dataLength) {
    if (leafCount_ == 0) return keep(VekErrorArgs(kQelNodesEmpty, {}));
    if (curLeaf_ >= leafCount_) curLeaf_ = leafCount_ - 1;
    if (VekMsg* m = getLeaf(curLeaf_)) return keep(m);
    // A position behind the leaf's end is cut back to the entry count, so that the step below
    // lands on the last entry.
    if (curPos_ > leaves_[curLeaf_]->count()) curPos_ = leaves_[curLeaf_]->count();
    if (curPos_ > 0) {
        --curPos_;
    } else if (curLeaf_ > 0) {
        if (VekMsg* m = getLeaf(curLeaf_ - 1)) return keep(m);
        // Stepping back into the leaf before must start at its last entry to keep descending key
        // order.
        curPos_ = leaves_[curLeaf_]->count() - 1;
    } else {
        return keep(VekErrorArgs(kQelNodesAtFront, {}));
    }
    return keep(copyCurrent(data, dataLength));
}
