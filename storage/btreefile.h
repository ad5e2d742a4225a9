// QelBTreeFile: the ordered key-to-data map of the storage manager, a named
// B-tree of entries (keys and data parts of at most 255 bytes) kept in one
// page store beside other named objects.
//
// Three levels of fixed shape. The entries live in data pages, slotted
// pages (btreepage.h) of the data page size, each in its own extent. A node
// file (btreenodes.h) indexes the data pages: per page an entry whose key is
// the page's highest key and whose data is the page descriptor below. The
// B-tree works on one data page, the working page, with a cursor in it;
// every operation positions the working page through the index first.
// Within the cache budget, pages the working page moved away from stay in
// memory, clean or dirty, least recently used first out; they reach the
// page store at flush (or when they are pushed out).
//
// Header record, stored in the catalogue under the B-tree's name (the key
// counts the terminating NUL). 24 bytes, big-endian:
//
//   offset size field
//   0      4    major version, 3
//   4      4    minor version, 0
//   8      4    number of entries
//   12     4    maximum key length
//   16     4    maximum data length
//   20     4    data page size
//
// Page descriptor, the data of every node-file entry. 11 bytes, big-endian:
//
//   offset size field
//   0      5    file offset of the page's extent (five-byte form)
//   5      4    size of the extent
//   9      2    number of entries in the page
//
// The node file is named with the B-tree's name followed by
// " QelBTreeNodes Ver 3.0"; its maximum key length is the B-tree's and its
// maximum data length 11. A page holds the keys above the previous page's
// index key up to its own.
//
// Invariants: every data page in the index holds at least one entry and its
// index key is its highest key; the descriptor's count equals the page's;
// a page read from the store is never overwritten in place: each write goes
// to a new extent and the old extent is released. Ascending inserts fill
// pages completely and never split a page.
//
// Transactions: changes are made inside a write transaction of the page
// store, between start(1, ...) and ready() of the B-tree; they reach the
// page store at ready (and through page and leaf writes before it). Abort
// the B-tree after aborting the page store: it reloads the committed state.
//
// Every operation that can fail returns a VekMsg* (null on success) and
// keeps it as the last result. A refused operation (352264 length over the
// maximum, 352293 present key, 352295 absent key, 352292 index root full,
// 352294 no room, 352274 short buffer, 352305 not writable) changes
// nothing. After an I/O or memory failure in the middle of a change the
// transaction is to be aborted; until then flush and ready refuse (352270).
//
// Copies to the caller take its capacity: each length argument of find,
// current, next and previous is in/out, the buffer's capacity on entry and
// the stored length on return. A stored part longer than the capacity has
// its first capacity bytes copied and gives 352274 (arguments: needed,
// capacity); the cursor has moved all the same. A null buffer copies
// nothing and only reports the length.
//
// The page store must outlive the B-tree; the B-tree owns its node file.
#ifndef QEL_BTREEFILE_H
#define QEL_BTREEFILE_H

#include <cstdint>

#include "foundation/keptresult.h"
#include "storage/btreenodes.h"
#include "storage/btreepage.h"
#include "storage/pagemanager.h"
#include "qel/qelobject.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

// A set of file offsets (none negative), open addressing with linear
// probing: the B-tree file asks it once or twice for every page it moves.
// An insert without memory is dropped (the set only saves work).
class QelOffsetSet {
public:
    QelOffsetSet() = default;
    QelOffsetSet(const QelOffsetSet&) = delete;
    QelOffsetSet& operator=(const QelOffsetSet&) = delete;
    ~QelOffsetSet();
    bool contains(int64_t k) const;
    void insert(int64_t k);
    void erase(int64_t k);
    void clear();
    uint32_t size() const { return size_; }

private:
    uint32_t home(int64_t k) const {
        return static_cast<uint32_t>((static_cast<uint64_t>(k) * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    bool grow();
    int64_t* slots_ = nullptr;  // -1: empty
    uint32_t mask_ = 0;
    uint32_t size_ = 0;
};

class QelBTreeFile : public QelRoot {
public:
    static constexpr int kHeaderSize = 24;
    static constexpr int kDescriptorSize = 11;
    static constexpr uint32_t kMaxPageSize = 64512;

    // A new, empty B-tree; the header record is written and the node file
    // made. Each size is raised to the page store's allocation size for it
    // (a result of 64512 or more becomes 64512). A nonzero cacheBytes is
    // the memory budget of the data pages and the index together (0: no
    // limit for the index, and no data page kept beside the working one).
    // The outcome is in ctError().
    QelBTreeFile(const VekString& name, QelPageManager* pm, uint16_t maxKeyLength,
                 uint16_t maxDataLength, uint16_t dataPageSize, uint16_t indexNodeSize,
                 long cacheBytes, QelKeyCompare compare = nullptr, void* context = nullptr);
    // Opens the B-tree of that name; mode 1 allows changes. The outcome is
    // in ctError().
    QelBTreeFile(const VekString& name, QelPageManager* pm, long cacheBytes, int mode,
                 QelKeyCompare compare = nullptr, void* context = nullptr);
    QelBTreeFile(const QelBTreeFile&) = delete;
    QelBTreeFile& operator=(const QelBTreeFile&) = delete;
    // Writes what is pending (flush) when the B-tree is writable; a failure
    // is reported as trouble, not returned.
    ~QelBTreeFile() override;

    [[nodiscard]] VekMsg* result() const { return result_; }

    // Positions the cursor on the key and copies its data. An absent key
    // gives 352295 with the cursor where the key would go (past the end
    // when that is after the last entry).
    [[nodiscard]] VekMsg* find(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength);
    // Positions the cursor by entry number (0-based, key order): mode 0
    // absolute, 1 relative to the cursor, 2 counting back from the end
    // (1 is the last entry, 0 past it). Running off the end leaves the
    // cursor past the last entry (352283); off the front on entry 0 (352284).
    [[nodiscard]] VekMsg* seek(long n, int mode);
    // The 0-based entry number of the cursor.
    [[nodiscard]] VekMsg* ordinal(long& n);
    [[nodiscard]] VekMsg* current(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);
    // Moves the cursor one entry on and copies the entry there (352283
    // after the last, the cursor then past the end).
    [[nodiscard]] VekMsg* next(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);
    // Moves the cursor one entry back and copies the entry there (352284
    // before the first, the cursor staying on it). After a find, found or
    // not, this is the greatest key below the one sought.
    [[nodiscard]] VekMsg* previous(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);

    [[nodiscard]] VekMsg* insert(const void* key, uint16_t keyLength, const void* data, uint16_t dataLength);
    // Replaces the data of a present key, or inserts the key.
    [[nodiscard]] VekMsg* update(const void* key, uint16_t keyLength, const void* data, uint16_t dataLength);
    [[nodiscard]] VekMsg* remove(const void* key, uint16_t keyLength);

    // Writes the working page, the header record and the node file.
    [[nodiscard]] VekMsg* flush();
    // Inserts every entry, in key order, into the target.
    [[nodiscard]] VekMsg* copyTo(QelBTreeFile& target);

    // Transaction steps: mode 1 write, 0 read. With reloadFlag set, start
    // re-reads the committed state (changes made by other processes).
    [[nodiscard]] VekMsg* start(int mode, int reloadFlag);
    [[nodiscard]] VekMsg* abort();
    [[nodiscard]] VekMsg* ready();
    int inTransaction() const { return mode_ != 3 ? 1 : 0; }

    [[nodiscard]] VekMsg* number(unsigned long& n) const { n = header_.count; return nullptr; }
    [[nodiscard]] VekMsg* maxKeyLength(uint16_t& n) const { n = static_cast<uint16_t>(header_.maxKey); return nullptr; }
    [[nodiscard]] VekMsg* maxDataLength(uint16_t& n) const { n = static_cast<uint16_t>(header_.maxData); return nullptr; }
    [[nodiscard]] VekMsg* nodeSize(uint16_t& n) const { n = static_cast<uint16_t>(header_.pageSize); return nullptr; }

    // Counters 0-9 from the node file (root, then the sum over the leaves:
    // block size, free bytes, entries, data bytes, key bytes), 10-14 the
    // same five summed over all data pages, each loaded in turn. The cursor
    // is restored afterwards.
    [[nodiscard]] VekMsg* statistics(long (&counters)[15]);

    // Work done since construction, for tests and benchmarks.
    struct Counters {
        unsigned long pageSplits = 0;
        unsigned long newPages = 0;
        unsigned long pageReads = 0;
        unsigned long pageWrites = 0;
        unsigned long pageDrops = 0;
        unsigned long pageHits = 0;     // pages taken from the cache instead of read
        unsigned long pagesPushed = 0;  // pages pushed out of the cache (written first when dirty)
    };
    const Counters& counters() const { return counters_; }
    const QelBTreeNodes* nodes() const { return nodes_; }
    const VekString& name() const { return name_; }

private:
    struct Header {
        uint32_t major = 3;
        uint32_t minor = 0;
        uint32_t count = 0;
        uint32_t maxKey = 0;
        uint32_t maxData = 0;
        uint32_t pageSize = 0;
        int dirty = 0;
    };
    struct Descriptor {
        QelPageExtent extent;
        uint16_t count = 0;
        int valid = 0;
    };

    [[nodiscard]] VekMsg* keep(VekMsg* m) { return result_ = m; }
    const char* cname() const { return name_.c_str(); }
    VekString headerKey() const;
    [[nodiscard]] VekMsg* readHeader();
    [[nodiscard]] VekMsg* writeHeader();
    [[nodiscard]] VekMsg* makePage();
    [[nodiscard]] VekMsg* reloadState(bool withNodes);
    [[nodiscard]] VekMsg* checkWritable(const char* op) const;
    [[nodiscard]] VekMsg* checkLengths(long keyLength, long dataLength) const;
    void clearPosition();

    // Pages and the index (btreefile_pages.cpp).
    static void encode(const Descriptor& d, unsigned char* out);
    bool decode(const unsigned char* in, uint16_t length, Descriptor& d) const;
    // lookup: the page is only looked in (find), and may stay a disk image.
    [[nodiscard]] VekMsg* seekPage(const void* key, uint16_t keyLength, bool lookup = false);
    [[nodiscard]] VekMsg* loadPage(const Descriptor& d, bool indexThere, bool lookup = false);
    [[nodiscard]] VekMsg* loadBytes(const unsigned char* in, uint16_t length, bool indexThere, bool lookup = false);
    [[nodiscard]] VekMsg* decodeWorkingPage();
    [[nodiscard]] VekMsg* decodeForCursor();
    long workingCount() const { return workingImage_ ? long{desc_.count} : long{page_->count()}; }
    [[nodiscard]] VekMsg* writePage(QelMultiByteBTreePageIterated& page, Descriptor& d, int& fromStore, bool lastUse = false);
    [[nodiscard]] VekMsg* writeWorkingPage() { return writePage(*page_, desc_, fromStore_); }
    [[nodiscard]] VekMsg* positionIndex();
    [[nodiscard]] VekMsg* indexWorkingPage(bool lastChanged);
    [[nodiscard]] VekMsg* insertIntoNewPage(const void* key, uint16_t keyLength, const void* data,
                              uint16_t dataLength);
    [[nodiscard]] VekMsg* splitInsert(const QelMultiByteBTreePageIterated& source, const void* key,
                        uint16_t keyLength, const void* data, uint16_t dataLength, long position);

    // Pages kept in memory beside the working page (btreefile_cache.cpp).
    struct Frame;
    long cacheRoom() const;
    Frame* cachedPage(const VekFileOffset& offset) const;
    void linkFrame(Frame* f);
    void unlinkFrame(Frame* f);
    void freeFrame(Frame* f);
    void dropCachedPages();
    [[nodiscard]] VekMsg* makeBuckets();
    [[nodiscard]] VekMsg* makeRoom(long room, bool& wrote);
    [[nodiscard]] VekMsg* setAsideWorkingPage(bool& wrote);
    Frame* takeCachedPage(const Descriptor& d, VekMsg*& m);
    void useCachedPage(Frame* f);
    void keepWrittenPage(QelMultiByteBTreePageIterated* page, const Descriptor& d);
    [[nodiscard]] VekMsg* writeCachedPages();
    // Extents whose pages this B-tree wrote, or read and checked in full,
    // in the current write transaction: read back, only their bounds are
    // checked (nobody else writes the file meanwhile).
    bool knownSound(const QelPageExtent& e) const;
    void markSound(const QelPageExtent& e);
    void forgetSound(const QelPageExtent& e) { sound_.erase(e.offset.asInt64()); }

    // The cursor (btreefile_cursor.cpp).
    [[nodiscard]] VekMsg* offTheEnd(VekMsg* atEnd);
    [[nodiscard]] VekMsg* offTheFront(VekMsg* atFront);
    [[nodiscard]] VekMsg* walkFrom(unsigned char* d, uint16_t dl, long n);
    [[nodiscard]] VekMsg* walkBackFrom(unsigned char* d, uint16_t dl, long n);
    [[nodiscard]] VekMsg* walkForward(long n);
    [[nodiscard]] VekMsg* walkBackward(long n);
    [[nodiscard]] VekMsg* copyEntry(void* key, uint16_t& keyLength, void* data, uint16_t& dataLength);

    VekString name_;
    Header header_;
    QelPageManager* pm_;
    QelBTreeNodes* nodes_ = nullptr;
    QelMultiByteBTreePageIterated* page_ = nullptr;
    int openMode_ = 1;
    int mode_ = 3;
    long cursor_ = -1;
    int pastEnd_ = 0;
    Descriptor desc_;
    int fromStore_ = 0;
    int indexAtWorking_ = 0;  // the node file's cursor is on the working page's entry
    int workingImage_ = 0;    // the working page holds its disk image, not decoded yet
    int broken_ = 0;          // a change failed half-way: abort before ready
    bool usable_ = false;     // construction succeeded
    VekKeptResult result_;
    QelKeyCompare compare_;
    void* context_;
    unsigned char* io_ = nullptr;
    Counters counters_;
    long cacheBytes_ = 0;
    Frame** buckets_ = nullptr;
    uint32_t bucketMask_ = 0;
    Frame* newest_ = nullptr;
    Frame* oldest_ = nullptr;
    long cachedPages_ = 0;
    QelMultiByteBTreePageIterated* spare_ = nullptr;  // a page object for the next page set aside
    QelOffsetSet sound_;
};

#endif
