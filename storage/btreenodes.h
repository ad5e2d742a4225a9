// QelBTreeNodes: the index half of a B-tree file, a sorted map of keys to
// short data parts kept in slotted pages of a page store.
//
// Exactly two levels. The root node is always in memory; each of its
// entries maps the highest key of one leaf to the leaf's extent. The leaves
// hold the entries and are loaded on demand into a node cache bounded by a
// byte budget. No node is ever rewritten in place on disk: every write goes
// to a newly allocated extent and the old one is released (the page store
// keeps released extents of the committed state until commit).
//
// Header record, stored in the page store's catalogue under the B-tree
// file's name followed by " QelBTreeNodes Ver 3.0" (the key counts the
// terminating NUL). 37 bytes, big-endian:
//
//   offset size field
//   0      4    major version, 3
//   4      4    minor version, 0
//   8      4    number of entries in all leaves
//   12     4    maximum key length
//   16     4    maximum data length
//   20     5    file offset of the root node's extent (five-byte form);
//               0 while no root was ever written
//   25     4    size of the root node's extent
//   29     4    root node size (block size of the root page)
//   33     4    leaf node size (block size of every leaf page)
//
// Node blocks on disk are slotted pages (btreepage.h) with the entry count
// and the slot offsets big-endian. A root entry's key is the highest key of
// its leaf; its data is 9 bytes, the leaf extent (five-byte offset, then the
// size as u32). Leaf i holds the keys above root key i-1 up to root key i.
//
// Invariants: the leaf array has one object per root entry, in root order;
// root key i equals the highest key of leaf i; no leaf is empty; a leaf
// whose page is not loaded has an extent on disk.
//
// Limits: keys and data parts are refused (352264) above the header's
// maxima, which are at most 255. The root grows by doubling up to 64512
// bytes; an operation that would need more fails with 352292 before it
// changes anything.
//
// Every operation that can fail returns a VekMsg* (null on success) and
// keeps it as the last result. A refused operation (a length, a present or
// absent key, the root's capacity, a caller's buffer) changes nothing; after
// an I/O or memory failure the transaction is to be aborted.
//
// Copies of data parts take the caller's capacity: the length argument is
// in/out, the capacity on entry and the stored length on return. A data
// part longer than the capacity has its first capacity bytes copied and
// gives 352274 (arguments: length needed, capacity). A null buffer copies
// nothing and only reports the length.
#ifndef QEL_BTREENODES_H
#define QEL_BTREENODES_H

#include <cstdint>

#include "foundation/keptresult.h"
#include "storage/btreepage.h"
#include "storage/pagemanager.h"
#include "qel/qelobject.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

// Results of the B-tree file and its node file.
enum : int32_t {
    kQelBtWalk = 352259,          // walking the index failed (wraps)
    kQelBtEmpty = 352260,         // seek, ordinal, current, next or previous on an empty B-tree
    kQelBtPastEnd = 352261,       // ordinal with the cursor past the end
    kQelBtReload = 352262,        // the node file cannot be reloaded (wraps; name)
    kQelBtBadSeek = 352263,       // negative absolute position or unknown mode (n, mode)
    kQelBtTooLong = 352264,       // key or data longer than the maximum (length, maximum, name)
    kQelBtNoEntry = 352265,       // no entry under the cursor (name)
    kQelBtNoExtent = 352266,      // no extent for a data page (wraps; page size)
    kQelBtRelease = 352267,       // old extent of a moved page cannot be released (wraps; offset:size)
    kQelBtLoad = 352268,          // a data page cannot be positioned or loaded (wraps; offset:size)
    kQelBtWrite = 352269,         // a data page or its index entry cannot be written (wraps; offset:size)
    kQelBtFlush = 352270,         // flush or ready failed (wraps; name)
    kQelBtHeaderRead = 352271,    // header record cannot be read (wraps; name)
    kQelBtHeaderWrite = 352272,   // header record cannot be written (wraps; name)
    kQelBtBadVersion = 352273,    // header version not 3.0 (name, major, "3", minor, "0")
    kQelBtSmallBuffer = 352274,   // the caller's buffer is shorter than the stored bytes (needed, capacity)
    kQelBtNoBuffer = 352275,      // no memory for a work buffer (wraps; size)
    kQelBtIndexInsert = 352276,   // a new data page cannot be entered in the index (wraps; name)
    kQelBtDrop = 352277,          // an emptied data page cannot be dropped (wraps; name)

    kQelNodesSmallBudget = 352278,   // warning: budget below two nodes (budget, needed, name)
    kQelNodesBadVersion = 352279,    // header version not 3.0 (major, minor, "3", "0")
    kQelNodesHeaderRead = 352280,    // header record cannot be read (wraps; name)
    kQelNodesHeaderWrite = 352281,   // old root extent or header record failed (wraps; name)
    kQelNodesEmpty = 352282,         // operation on an empty node file
    kQelNodesAtEnd = 352283,         // next after the last entry
    kQelNodesAtFront = 352284,       // previous before the first entry
    kQelNodesRoot = 352285,          // the root cannot be made or read (name)
    kQelNodesLeafRead = 352286,      // a leaf cannot be read or decoded (name)
    kQelNodesRootWrite = 352287,     // writing the root failed (name)
    kQelNodesLeafWrite = 352288,     // writing a leaf failed (name)
    kQelNodesNoRootExtent = 352289,  // no extent for the root (name)
    kQelNodesNoLeafExtent = 352290,  // no extent for a leaf (name)
    kQelNodesUpdateAbsent = 352291,  // update of an absent key (name)
    kQelNodesRootFull = 352292,      // the root cannot take the change (name, root size, leaf size)
};

// One node: a slotted page and the extent it was last written to (offset 0
// while it has no block on disk). A leaf whose page is not loaded has no
// block.
class QelBTreeNode : public QelMultiByteBTreePageIterated {
public:
    QelBTreeNode(QelKeyCompare compare, void* context)
        : QelMultiByteBTreePageIterated(compare, context) {}
    QelBTreeNode(VekMsg*& result, int blockSize, QelKeyCompare compare, void* context)
        : QelMultiByteBTreePageIterated(result, blockSize, compare, context) {}
    ~QelBTreeNode() override = default;

    QelPageExtent extent;
    uint8_t loaded = 0;
};

class QelBTreeNodes : public QelRoot {
public:
    static constexpr const char* kVersionSuffix = " QelBTreeNodes Ver 3.0";
    static constexpr int kHeaderSize = 37;
    static constexpr int kRootEntrySize = 9;
    static constexpr uint32_t kMaxNodeSize = 64512;
    static constexpr int kNoLimit = 32767;

    // A new, empty node file: header {3, 0, 0, maxKey, maxData, no root,
    // nodeSize, nodeSize}; the header record is written. The outcome is in
    // ctError().
    QelBTreeNodes(const VekString& name, QelPageManager* pm, uint16_t maxKeyLength,
                  uint16_t maxDataLength, uint16_t nodeSize, long cacheBytes, QelKeyCompare compare,
                  void* context);
    // Opens a node file from its header record; writable 1 allows flush to
    // write. The outcome is in ctError().
    QelBTreeNodes(const VekString& name, QelPageManager* pm, long cacheBytes, QelKeyCompare compare,
                  void* context, int writable);
    QelBTreeNodes(const QelBTreeNodes&) = delete;
    QelBTreeNodes& operator=(const QelBTreeNodes&) = delete;
    // Frees everything; writes nothing (callers flush first).
    ~QelBTreeNodes() override;

    [[nodiscard]] VekMsg* result() const { return result_; }

    // Re-reads the header record and the root and rebuilds the leaf array;
    // unwritten changes are discarded.
    [[nodiscard]] VekMsg* reload();
    // Writes every dirty leaf, the root and the header record (only when
    // the header is dirty and the file writable).
    [[nodiscard]] VekMsg* flush();

    [[nodiscard]] VekMsg* insert(const void* key, uint16_t keyLength, const void* data, uint16_t dataLength);
    // Copies the data of the key; for an absent key the data of the entry
    // with the smallest key above it, or of the last entry when the key lies
    // above all (and still succeeds). The cursor is left on that entry.
    [[nodiscard]] VekMsg* find(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength);
    // Replaces the data of a present key (352291 when absent).
    [[nodiscard]] VekMsg* update(const void* key, uint16_t keyLength, const void* data, uint16_t dataLength);
    // Replaces the entry under the cursor; the new key must keep the order.
    [[nodiscard]] VekMsg* replaceCurrent(const void* key, uint16_t keyLength, const void* data,
                           uint16_t dataLength);
    // Deletes an entry; the cursor is left on the entry that followed it,
    // or on the last entry when it was the last.
    [[nodiscard]] VekMsg* remove(const void* key, uint16_t keyLength);
    [[nodiscard]] VekMsg* currentData(void* data, uint16_t& dataLength);
    // The key under the cursor (keyLength in/out as the data lengths).
    [[nodiscard]] VekMsg* currentKey(void* key, uint16_t& keyLength);
    [[nodiscard]] VekMsg* first(void* data, uint16_t& dataLength);
    [[nodiscard]] VekMsg* last(void* data, uint16_t& dataLength);
    [[nodiscard]] VekMsg* next(void* data, uint16_t& dataLength);
    [[nodiscard]] VekMsg* previous(void* data, uint16_t& dataLength);
    void count(unsigned long& n) const { n = header_.count; }

    // Transaction steps: mode 1 write, 0 read, 3 none.
    [[nodiscard]] VekMsg* start(int mode, int reloadFlag);
    [[nodiscard]] VekMsg* abort();
    [[nodiscard]] VekMsg* ready();
    int transactionMode() const { return mode_; }

    // Counters 0-4: the root's page counters (block size, free bytes,
    // entries, data bytes, key bytes; block size and free bytes 0 while the
    // root has never been written); 5-9: their sums over all leaves, each
    // loaded through the cache.
    [[nodiscard]] VekMsg* statistics(long (&counters)[10]);

    // Header fields and cache state, for the B-tree file and for tests.
    uint16_t maxKeyLength() const { return static_cast<uint16_t>(header_.maxKey); }
    uint16_t maxDataLength() const { return static_cast<uint16_t>(header_.maxData); }
    uint32_t rootNodeSize() const { return header_.rootSize; }
    uint32_t leafNodeSize() const { return header_.leafSize; }
    const QelPageExtent& rootExtent() const { return header_.root; }
    uint32_t leafCount() const { return leafCount_; }
    int loadedLeaves() const { return loadedCount_; }
    int loadedLeafLimit() const { return loadLimit_; }
    int headerDirty() const { return headerDirty_; }
    const VekString& name() const { return name_; }

    // Work done since construction.
    struct Counters {
        unsigned long leafSplits = 0;
        unsigned long leafReads = 0;
        unsigned long leafWrites = 0;
        unsigned long rootWrites = 0;
        unsigned long evictions = 0;
    };
    const Counters& counters() const { return counters_; }

private:
    struct Header {
        uint32_t major = 3;
        uint32_t minor = 0;
        uint32_t count = 0;
        uint32_t maxKey = 0;
        uint32_t maxData = 0;
        QelPageExtent root;
        uint32_t rootSize = 0;
        uint32_t leafSize = 0;
    };

    [[nodiscard]] VekMsg* keep(VekMsg* m) { return result_ = m; }
    const char* cname() const { return name_.c_str(); }
    VekString recordKey() const;
    void setLimit(long cacheBytes, bool created);
    [[nodiscard]] VekMsg* readHeader();
    [[nodiscard]] VekMsg* writeHeaderRecord();
    [[nodiscard]] VekMsg* checkLengths(long keyLength, long dataLength) const;

    // Leaves (btreenodes_cache.cpp).
    [[nodiscard]] VekMsg* getLeaf(uint32_t i);
    [[nodiscard]] VekMsg* loadLeaf(QelBTreeNode* leaf);
    [[nodiscard]] VekMsg* writeLeaf(uint32_t i);
    [[nodiscard]] VekMsg* evictLeaf(uint32_t keep);
    void trimCache();
    [[nodiscard]] VekMsg* putLeafExtent(uint32_t i);
    [[nodiscard]] VekMsg* reserveLeaves(uint32_t n);
    [[nodiscard]] VekMsg* insertLeafObject(uint32_t at, QelBTreeNode* leaf);
    void removeLeafObject(uint32_t at);
    void dropLeaves();

    // Structure (btreenodes.cpp).
    uint32_t rootMaxFree() const;
    bool rootFits(long bytes) const;
    [[nodiscard]] VekMsg* rootFull() const;
    [[nodiscard]] VekMsg* growRootFor(long bytes);
    long rootKeyLength(uint32_t i) const;
    [[nodiscard]] VekMsg* setLeafKey(uint32_t i, const void* key, uint16_t keyLength);
    [[nodiscard]] VekMsg* addLeaf(const void* key, uint16_t keyLength, QelBTreeNode* leaf, uint32_t& at);
    [[nodiscard]] VekMsg* newLeaf(const void* key, uint16_t keyLength, const void* data, uint16_t dataLength);
    [[nodiscard]] VekMsg* splitLeaf(uint32_t i, const QelMultiByteBTreePageIterated& source, const void* key,
                      uint16_t keyLength, const void* data, uint16_t dataLength, long position);
    [[nodiscard]] VekMsg* replaceEntry(uint32_t i, long position, const void* key, uint16_t keyLength,
                         const void* data, uint16_t dataLength);
    [[nodiscard]] VekMsg* locate(const void* key, uint16_t keyLength, uint32_t& leaf, long& position, int& found);
    [[nodiscard]] VekMsg* copyCurrent(void* data, uint16_t& dataLength);
    QelBTreeNode* newLeafObject(VekMsg*& m, bool withBlock);

    VekString name_;
    Header header_;
    QelPageManager* pm_;
    QelBTreeNode* root_ = nullptr;
    QelBTreeNode** leaves_ = nullptr;
    uint32_t leafCapacity_ = 0;
    uint32_t leafCount_ = 0;
    int headerDirty_ = 0;
    int writable_ = 0;
    uint32_t curLeaf_ = 0;
    long curPos_ = 0;
    VekKeptResult result_;
    int mode_ = 3;
    int loadedCount_ = 0;
    int loadLimit_ = kNoLimit;
    QelKeyCompare compare_;
    void* context_;
    unsigned char* io_ = nullptr;  // disk image of a node being written
    uint32_t ioSize_ = 0;
    Counters counters_;
};

#endif
