// The page store: one file of variable-sized objects, managed by one
// QelPageManager.
//
// A page file holds any number of objects, each in an extent handed out by
// the allocator, plus a small catalogue of named records (keys and data of at
// most 255 bytes each) through which the structures built on the file find
// their roots again. All metadata is written copy-on-write: a write
// transaction writes a new state block, a new catalogue and new free-list
// pages into fresh extents and only then switches one pointer in the fixed
// header, so a crash at any moment leaves either the last committed state or
// a complete new one.
//
// File layout (every integer big-endian, offsets in the five-byte form):
//
//   header, 315 bytes at offset 0, in a header area of 315 rounded up to the
//   block size (the rest zero):
//     0   u32   header-area size
//     4   60    banner "VEK Storage Manager V2.0", NUL-padded
//     64  u32   creation time (seconds since 1970)
//     68  u32   commit time of the current state
//     72  u32   exact-size flag
//     76  u32   entries per free-list page
//     80  u32   free-list page size
//     84  u32   block size (0 or a power of two)
//     88  5     initial file size
//     93  9     current state block extent
//     102 u32   state-block size, 321 + 4n
//     106 9     pending state block extent (offset 0 unless a write
//               transaction is open or was interrupted)
//     115 200   reserved, zero
//
//   state block, 321 + 4n bytes in its own extent:
//     0   256   reserved, zero
//     256 u32   commit time      260 u32  state code (1 consistent, 2 copy
//                                         made at the start of a transaction)
//     264 u32   free bytes       268 u32  catalogue entries
//     272 9     catalogue extent 281 u32  format word (1)
//     285 5     wasted bytes     290 5    used end
//     295 9     free-list table  304 9    reserved extent (zero)
//     313 u32   reserved (0)     317 u32  n, number of size classes
//     321 4n    the size classes, ascending
//
//   catalogue: u32 total length (itself included), then per entry in key
//   order u32 key length, u32 data length, key, data.
//   free-list table: 14 bytes per class: 5 top page, 5 bottom page, u32 count.
//   free-list page: u32 count c, 5 next (older) page, c x 5 offsets.
//
// On disk a file is consistent (no pending block), in transaction (the
// pending block is a copy with code 2: roll back) or ready (the pending block
// is the complete new state with code 1: roll forward).
//
// Writers exclude each other: a write transaction, and the recoveries, hold
// an exclusive lock on the file (VekAbsBinaryFile::lock) from start to commit
// or abort; a second writer is refused as busy.
//
// Readers and the writer (storage/readertable.h). A read transaction reads
// one committed state whole: it names the state's commit sequence in its
// slot of the reader table beside the file before it reads the header, and
// clears it when it ends; a caller may pin the state to read it again later
// (startAt). The writer never hands out again what a state still held may
// reach: what a transaction frees waits, as one deferred group tagged with
// the sequence of the state the transaction makes, and a later write
// transaction reuses a group only once every reader holds that state or a
// newer one. The deferred groups are chains of free-list pages per class,
// listed in a table that the state block names in its reserved extent
// (offset 304; the reserved word at 313 holds the number of groups):
//   deferred table: per group, u32 tag, then 14 bytes per class as in the
//   free-list table (5 top page, 5 bottom page, u32 count).
// A file without deferred groups has both fields zero, as before.
//
// Every field of the header, the state block and the catalogue is checked
// against the others and the file's geometry when it is read; a value out
// of range is refused (352341, naming the field) before anything is
// allocated by it.
//
// One page manager belongs to one thread at a time.
#ifndef QEL_PAGEMANAGER_H
#define QEL_PAGEMANAGER_H

#include <cstdint>
#include <vector>

#include "foundation/keptresult.h"
#include "storage/btreepage.h"
#include "qel/fileoffset.h"
#include "qel/interopbuffer.h"
#include "qel/qelobject.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"

class QelPageManager;

// Results of the page store (the slotted page's are in btreepage.h).
enum : int32_t {
    kQelPsNoCache = 352298,            // no block cache / fragment table
    kQelPsShortRead = 352301,          // cached transfer delivered less than asked
    kQelPsCacheIo = 352302,            // cache block could not be made, read or written
    kQelPsBadBlockSize = 352303,       // block size not a power of two (size)
    kQelPsReopen = 352304,             // reopen failed (name)
    kQelPsNoTransaction = 352305,      // allocate/release outside a write transaction (op, name)
    kQelPsRange = 352306,              // transfer outside its extent
    kQelPsNoCatalogue = 352307,        // the file has no named records (name)
    kQelPsBadCatalogue = 352308,       // stored catalogue does not fit its extent (name)
    kQelPsNoClasses = 352309,          // no size classes (name)
    kQelPsSizeTooLarge = 352310,       // size above the largest class (size, name)
    kQelPsBadClass = 352311,           // class incompatible with the block size (class, name, block)
    kQelPsCannotList = 352312,         // released extent cannot be listed (extent, class)
    kQelPsBadRelease = 352313,         // released extent is not of a class size (extent, name)
    kQelPsTruncateFailed = 352314,     // truncation at abort failed (used end, name)
    kQelPsFileExists = 352315,         // (name)
    kQelPsInitialWrite = 352316,       // (name)
    kQelPsNoListMemory = 352317,       // (class count)
    kQelPsUnreadable = 352318,         // header or state unreadable (name)
    kQelPsReadFailed = 352319,         // (length, done, extent, name)
    kQelPsWriteFailed = 352320,        // (length, done, extent, name)
    kQelPsBadBanner = 352321,          // (found, expected)
    kQelPsBeginFailed = 352322,        // start on disk or header switch failed (name)
    kQelPsNotReady = 352323,           // recoverByCommit on a file that is not ready (name)
    kQelPsBusy = 352324,               // another writer holds the file (name)
    kQelPsSetLength = 352325,          // (length, name)
    kQelPsTruncateInTxn = 352326,      // (name)
    kQelPsReadyFailed = 352327,        // (name)
    kQelPsAbortFailed = 352328,        // (name)
    kQelPsRecoverFailed = 352329,      // (name)
    kQelPsNoExtent = 352330,           // (size, name)
    kQelPsShortRecord = 352331,        // header or state block shorter than its fields (name)
    kQelPsGrowFailed = 352332,         // (name, new length)
    kQelPsNotCreated = 352333,         // (name)
    kQelPsHeaderRead = 352334,         // (name)
    kQelPsHeaderWrite = 352335,        // (name)
    kQelPsCommitNotReady = 352336,     // (state code, name)
    kQelPsInHeaderArea = 352337,       // (extent)
    kQelPsListEmpty = 352338,
    kQelPsListPage = 352339,           // free-list page overflow (class label)
    kQelPsOutOfMemory = 352340,        // (byte count)
    kQelPsFieldRange = 352341,         // a stored field out of range (name, field, value)
    kQelPsNotPinned = 352342,          // a read of a state no pin holds (sequence, name)
    kQelPsDeferred = 352343,           // deferred free lists damaged (name)
    kQelPsReadersBusy = 352344,        // the header changed under every read of it (name)
};

// An allocated piece of a page file. Stored as 9 bytes: the five-byte
// offset, then the size as u32. An extent at offset 0 is "none".
struct QelPageExtent {
    static constexpr int kStoredSize = 9;
    VekFileOffset offset;
    uint32_t size = 0;

    bool none() const { return offset == VekFileOffset(); }
    // "offset:size" in decimal.
    VekString text() const;
    bool operator==(const QelPageExtent& o) const { return offset == o.offset && size == o.size; }
};
QelInteropBuffer& Put(QelInteropBuffer& b, const QelPageExtent& e);
QelInteropBuffer& Get(QelInteropBuffer& b, QelPageExtent& e);

// One entry of the free-list table, and of each deferred group: 14 bytes,
// the five-byte top and bottom pages of a chain and its u32 count.
struct QelFreeListEntry {
    static constexpr int kStoredSize = 14;
    VekFileOffset top, bottom;
    uint32_t total = 0;
};
QelInteropBuffer& Put(QelInteropBuffer& b, const QelFreeListEntry& e);
QelInteropBuffer& Get(QelInteropBuffer& b, QelFreeListEntry& e);

// The fixed header in memory.
class QelPageHeader : public QelRoot {
public:
    static constexpr int kStoredSize = 315;
    static constexpr const char* kBanner = "VEK Storage Manager V2.0";

    QelPageHeader();
    ~QelPageHeader() override = default;
    // Exactly kStoredSize bytes; the buffer's ok flag tells whether it fit.
    void encode(QelInteropBuffer& b) const;
    void decode(QelInteropBuffer& b);
    VekString bannerText() const;

    uint32_t headerAreaSize = 315;
    char banner[60] = {};
    uint32_t creationTime = 0;
    uint32_t commitTime = 0;
    uint32_t exactSizes = 0;
    uint32_t entriesPerPage = 0;
    uint32_t freeListPageSize = 0;
    uint32_t blockSize = 0;
    VekFileOffset initialSize;
    QelPageExtent current;
    uint32_t stateSize = 0;
    QelPageExtent pending;
    unsigned char reserved[200] = {};

    // A count of the commits, kept big-endian in the first four reserved
    // bytes (0 in a file no commit has counted yet). Commit times have whole
    // seconds and state blocks are reused, so a reader tells one committed
    // state from the next by this count.
    uint32_t commitSequence() const {
        return (uint32_t{reserved[0]} << 24) | (uint32_t{reserved[1]} << 16) | (uint32_t{reserved[2]} << 8) |
               uint32_t{reserved[3]};
    }
    void setCommitSequence(uint32_t n) {
        reserved[0] = static_cast<unsigned char>(n >> 24);
        reserved[1] = static_cast<unsigned char>(n >> 16);
        reserved[2] = static_cast<unsigned char>(n >> 8);
        reserved[3] = static_cast<unsigned char>(n);
    }
};

// A state block in memory.
class QelPageState : public QelRoot {
public:
    static constexpr int kFixedSize = 321;

    // Copies and sorts the classes; code 3, everything else zero. Out of
    // memory leaves 352340 in ctError().
    QelPageState(const uint32_t* classes, int count);
    QelPageState(const QelPageState&) = delete;
    QelPageState& operator=(const QelPageState&) = delete;
    ~QelPageState() override;
    // Exactly 321 + 4n bytes.
    void encode(QelInteropBuffer& b) const;
    // Refuses (ok flag cleared) a stored class count other than this
    // state's, and classes that are zero or not strictly ascending.
    void decode(QelInteropBuffer& b);
    void copyFrom(const QelPageState& o);
    uint32_t storedSize() const { return kFixedSize + 4 * classCount; }

    unsigned char reserved[256] = {};
    uint32_t commitTime = 0;
    uint32_t code = 3;
    uint32_t freeBytes = 0;
    uint32_t catalogueCount = 0;
    QelPageExtent catalogue;
    uint32_t format = 0;
    VekFileOffset wasted;
    VekFileOffset usedEnd;
    QelPageExtent freeListTable;
    QelPageExtent deferredTable;   // stored in the reserved extent: the deferred groups
    uint32_t deferredGroups = 0;   // stored in the reserved word: how many
    uint32_t classCount = 0;
    uint32_t* classes = nullptr;
};

// One chain of free-list pages of one size class.
class QelFreeList {
public:
    QelFreeList() = default;
    QelFreeList(const QelFreeList&) = delete;
    QelFreeList& operator=(const QelFreeList&) = delete;
    ~QelFreeList();

    // Label, capacity and page size; no pages. False when memory fails.
    bool init(QelPageManager* pm, uint32_t label, uint32_t capacity, uint32_t pageSize,
              unsigned char* pageBuffer);
    // Adds an offset to the in-memory top page when it has room.
    bool push(const VekFileOffset& o);
    // Takes the newest offset (352338 when the list is empty).
    [[nodiscard]] VekMsg* pop(VekFileOffset& o);
    [[nodiscard]] VekMsg* newPage();
    [[nodiscard]] VekMsg* save();
    // Merges the freed-at-commit list d into this reusable list; with
    // pageClass set this is the class of the free-list pages themselves,
    // merged without allocating.
    [[nodiscard]] VekMsg* merge(QelFreeList& d, int pageClass);
    // The two forms of merge: a class of blocks, and that of the free-list pages.
    [[nodiscard]] VekMsg* mergeBlocks(QelFreeList& d);
    [[nodiscard]] VekMsg* mergePageClass(QelFreeList& d);
    [[nodiscard]] VekMsg* loadPage();
    [[nodiscard]] VekMsg* storePage();
    // Gives the last page of this chain the next page target (pages new in
    // the transaction only).
    [[nodiscard]] VekMsg* relink(const VekFileOffset& target);
    // Exchanges everything with o (two lists of one class).
    void swapWith(QelFreeList& o);

    uint32_t label = 0;
    uint32_t capacity = 0;
    uint32_t changes = 0;
    uint32_t count = 0;
    VekFileOffset nextPage;
    VekFileOffset* offsets = nullptr;
    VekFileOffset topPage;
    VekFileOffset bottomPage;
    QelPageManager* pm = nullptr;
    unsigned char* pageBuffer = nullptr;
    uint32_t pageSize = 0;
    uint32_t total = 0;

private:
    [[nodiscard]] VekMsg* writePageAt(const VekFileOffset& at);
};

// Remainders of whole blocks carved for small classes in this transaction.
struct QelFragmentTable {
    struct Entry {
        VekFileOffset offset;
        uint16_t bytes = 0;
    };
    uint16_t capacity = 0;
    uint16_t used = 0;
    Entry* entries = nullptr;
};

// One cached disk block.
struct QelCacheBlock {
    unsigned char* data = nullptr;
    uint16_t length = 0;
    VekFileOffset offset;  // 0: free
    uint8_t dirty = 0;
    uint32_t uses = 0;
};

// The block cache for extents smaller than one block.
class QelPageCache {
public:
    // With a nonzero maximum, a block size that is not a power of two gives
    // 352303 in result.
    QelPageCache(VekMsg*& result, VekAbsBinaryFile* file, uint32_t maxBlocks, uint32_t blockSize);
    QelPageCache(const QelPageCache&) = delete;
    QelPageCache& operator=(const QelPageCache&) = delete;
    // Writes dirty blocks as flush does, then frees everything.
    ~QelPageCache();

    [[nodiscard]] VekMsg* read(const QelPageExtent& e, long start, void* buffer, long length, long& done);
    [[nodiscard]] VekMsg* write(const QelPageExtent& e, long start, const void* buffer, long length, long& done);
    // Forgets every block without writing it.
    void drop();
    // Writes dirty blocks in array order and forgets them; stops at the
    // first failed write.
    [[nodiscard]] VekMsg* flush();
    void setFile(VekAbsBinaryFile* f) { file_ = f; }

    uint32_t smallReads = 0, smallWrites = 0, largeReads = 0, largeWrites = 0, hits = 0;
    uint32_t blockCount() const { return count_; }
    const QelCacheBlock* blockAt(uint32_t i) const { return i < count_ ? blocks_[i] : nullptr; }

private:
    [[nodiscard]] VekMsg* lookup(const VekFileOffset& aligned, QelCacheBlock*& block);
    [[nodiscard]] VekMsg* writeBlock(QelCacheBlock* b);
    [[nodiscard]] VekMsg* transfer(const QelPageExtent& e, long start, void* data, long length, long& done, bool writing);

    uint32_t blockSize_;
    uint32_t maxBlocks_;
    int shift_ = 0;
    VekAbsBinaryFile* file_;
    QelCacheBlock** blocks_ = nullptr;
    uint32_t count_ = 0;
    uint32_t capacity_ = 0;
};

// A committed state: its commit sequence and its state block. Two marks
// are equal only for the same state.
struct QelStateMark {
    uint32_t sequence = 0;
    QelPageExtent block;
    bool known() const { return !block.none(); }
    bool operator==(const QelStateMark&) const = default;
};

class QelReaderTable;

// Per class, what freeListStatistics reports.
struct QelFreeListStatistic {
    uint32_t classSize;
    uint32_t freeBlocks;
    uint32_t pageBytes;
};

class QelPageManager : public QelRoot {
public:
    static constexpr int kMaxNamedLength = 255;

    // Creates a new page file and opens it read/write; the outcome is in
    // result() (and ctError()).
    QelPageManager(const char* name, const uint32_t* classes, int classCount, int entriesPerPage,
                   int initialSizeKB, int blockSize, int growthKB, int exactSizes);
    // Opens an existing page file: mode 1 read/write, anything else
    // read-only.
    QelPageManager(const char* name, int mode, int growthKB);
    QelPageManager(const QelPageManager&) = delete;
    QelPageManager& operator=(const QelPageManager&) = delete;
    // Destroys the cache (writing its dirty blocks) and closes the file; it
    // neither commits nor aborts (an open write transaction stays on disk
    // for recovery).
    ~QelPageManager() override;

    [[nodiscard]] VekMsg* result() const { return lastResult_; }

    // ---- format and life ----
    [[nodiscard]] VekMsg* reopen();
    // 1 (and the stamp updated) when the commit time on disk differs.
    int hasChanged(uint32_t& stamp);
    int hasChanged(uint32_t* stamp) { return stamp ? hasChanged(*stamp) : 0; }
    // The state loaded now (read by the last transaction start, or made by
    // the last commit); an unknown mark before any.
    QelStateMark loadedMark() const;
    // Whether a commit is under way on the disk: 1 when the header names a
    // pending state block that is ready (complete, to be made current), 0
    // when not, -1 when the header cannot be read; sequence := the
    // header's committed sequence.
    int commitUnderWay(uint32_t& sequence);
    uint32_t creationTime() const;
    long usedSize(VekFileOffset& out) const;
    [[nodiscard]] VekMsg* usedSize(VekFileOffset* out) const;
    uint32_t blockSize() const;
    int exactSizes() const;
    long sizeClassCount(long& out) const;

    // ---- allocation ----
    [[nodiscard]] VekMsg* allocate(long size, QelPageExtent& out);
    [[nodiscard]] VekMsg* allocate(long size, QelPageExtent& out, const char* tag, int line);
    [[nodiscard]] VekMsg* release(QelPageExtent& extent);
    [[nodiscard]] VekMsg* release(QelPageExtent& extent, const char* tag, int line);
    [[nodiscard]] VekMsg* blockSizeFor(long size, long& out);
    [[nodiscard]] VekMsg* blockSizeFor(long size, long* out) { return out ? blockSizeFor(size, *out) : nullptr; }
    [[nodiscard]] VekMsg* sizeClassIndex(long size, long& index);
    [[nodiscard]] VekMsg* checkSizeClasses();
    [[nodiscard]] VekMsg* loadFreeLists();
    [[nodiscard]] VekMsg* saveFreeLists();
    // count records, filled in class order; returns the number filled (0
    // for a file of exact sizes, which keeps no free lists, and after a
    // failure).
    int freeListStatistics(int count, QelFreeListStatistic* records);
    // The same, telling a failure of the free-list walk from a file without
    // free lists: *filled records are filled.
    [[nodiscard]] VekMsg* freeListStatistics(int count, QelFreeListStatistic* records, int* filled);
    // Diagnostic: visits every free block (kind 0) and every free-list page
    // (kind 1) of the table of the loaded state, with the index of the
    // class whose chain holds it; checks the chains' counts and ends. For
    // statistics and integrity checks.
    [[nodiscard]] VekMsg* walkFreeLists(void (*visit)(void* context, int kind, int classIndex,
                                        const QelPageExtent& e),
                          void* context);

    // ---- extent I/O ----
    [[nodiscard]] VekMsg* read(const QelPageExtent& extent, long start, void* buffer, long length);
    [[nodiscard]] VekMsg* write(const QelPageExtent& extent, long start, const void* buffer, long length);

    // ---- transactions ----
    // 1 started, 2 a transaction is open, 0 failed; a write start on a file
    // that needs recovery answers its recovery state. A read transaction
    // reads the latest committed state, named in the reader table.
    int start(int write);
    // A read transaction of a state this page manager pins: 1, 2 as start,
    // 0 (352342) for a state no pin holds. Reads nothing when the state is
    // the one loaded.
    int startAt(const QelStateMark& state);
    // Pins the state of the running read transaction (or the one loaded,
    // outside one) until unpin: its mark. A pinned state is read again
    // with startAt, and no writer reuses what it reaches while it is held.
    QelStateMark pin();
    void pin(const QelStateMark& state);
    void unpin(const QelStateMark& state);
    QelReaderTable* readerTable() const { return readers_; }
    // The deferred groups of the loaded state: their number, and per group
    // its tag and the blocks it holds.
    uint32_t deferredGroupCount() const { return state_ ? state_->deferredGroups : 0; }
    [[nodiscard]] VekMsg* ready();
    [[nodiscard]] VekMsg* commit();
    // A write transaction is rolled back to the header read when it
    // started, whatever a failed commit may have left of its header write.
    [[nodiscard]] VekMsg* abort();
    int recoveryState();
    [[nodiscard]] VekMsg* recoverByAbort();
    [[nodiscard]] VekMsg* recoverByCommit();
    [[nodiscard]] VekMsg* truncate(VekFileOffset& length);

    // ---- catalogue ----
    [[nodiscard]] VekMsg* putNamedRecord(const void* key, uint16_t keyLength, const void* data,
                           uint16_t dataLength);
    // dataLength is in/out: on entry the capacity of data (at least the
    // record's length, at most 255 is always enough), on return the
    // record's length. A record longer than the capacity copies nothing and
    // gives 352294 with dataLength set to the length needed.
    [[nodiscard]] VekMsg* getNamedRecord(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength);
    [[nodiscard]] VekMsg* loadCatalogue();
    // Reads the catalogue again after the committed state changed; a file
    // without names leaves it empty.
    [[nodiscard]] VekMsg* reloadCatalogue();
    [[nodiscard]] VekMsg* saveCatalogue();

    // ---- fields the structures built on the store read ----
    int nestingCount() const { return nesting_; }
    int transactionKind() const { return kind_; }
    int stateCode() const { return state_ ? static_cast<int>(state_->code) : 3; }
    const QelPageHeader* header() const { return header_; }
    const QelPageState* state() const { return state_; }
    const VekString& fileName() const { return name_; }
    VekFileOffset fileLength() const { return fileLength_; }
    QelPageCache* cache() const { return cache_; }
    const QelMultiByteBTreePageIterated* cataloguePage() const { return catalogue_; }

private:
    friend class QelFreeList;

    // format and life (pagemanager_file.cpp)
    [[nodiscard]] VekMsg* openFile(const char* name, int mode, int growthKB);
    [[nodiscard]] VekMsg* createFile(const uint32_t* classes, int classCount, int entriesPerPage,
                       int initialSizeKB, int blockSize, int growthKB, int exactSizes);
    [[nodiscard]] VekMsg* writeInitialFile();
    [[nodiscard]] VekMsg* readHeaderAndState();
    [[nodiscard]] VekMsg* readHeaderInto(QelPageHeader& h);
    // The stored fields of a decoded header, and of a state block under it.
    [[nodiscard]] VekMsg* checkHeader(const QelPageHeader& h);
    [[nodiscard]] VekMsg* checkState(const QelPageHeader& h, const QelPageState& s, const QelPageExtent* block);
    [[nodiscard]] VekMsg* outOfRange(const char* field, const VekString& value);
    // Loads the state block at the extent as the state read, with what
    // depends on it (block cache, catalogue) when it is another one.
    [[nodiscard]] VekMsg* loadState(const QelPageHeader& h);
    [[nodiscard]] VekMsg* writeHeader();
    [[nodiscard]] VekMsg* growIoBuffer(uint32_t size);
    [[nodiscard]] VekMsg* makeCache();
    // Notes the last result (result()) and hands it back.
    [[nodiscard]] VekMsg* keep(VekMsg* m) { lastResult_ = m; return m; }
    // Notes the last result of an operation that answers otherwise.
    void noteResult(VekMsg* m) { lastResult_ = m; }
    [[nodiscard]] VekMsg* readFileLength();
    const char* cname() const { return name_.c_str(); }

    // allocation (pagemanager_alloc.cpp)
    [[nodiscard]] VekMsg* allocateAtEnd(uint32_t s, QelPageExtent& out);
    [[nodiscard]] VekMsg* growTo(const VekFileOffset& end);
    [[nodiscard]] VekMsg* fragmentsToFreeBlocks();
    void freeLists();
    // Deferred groups (pagemanager_deferred.cpp).
    [[nodiscard]] VekMsg* loadDeferred();
    [[nodiscard]] VekMsg* reuseDeferred();
    [[nodiscard]] VekMsg* pushReusable(uint32_t classIndex, const VekFileOffset& o);
    [[nodiscard]] VekMsg* deferFreed(QelPageExtent& table);
    [[nodiscard]] VekMsg* writeDeferred(const QelPageExtent& table);
    uint32_t pageClassIndex() const;

    // extent I/O (pagemanager_io.cpp)
    [[nodiscard]] VekMsg* checkTransfer(const QelPageExtent& extent, long start, long length, bool& proceed);

    // transactions (pagemanager_txn.cpp)
    [[nodiscard]] VekMsg* beginOnDisk();
    [[nodiscard]] VekMsg* readStateAt(const QelPageExtent& at, QelPageState& s);
    [[nodiscard]] VekMsg* switchHeader();
    // Writes the header with no pending block, synced: committed when
    // given (the header a write transaction started from), else the header
    // as it stands on the disk.
    [[nodiscard]] VekMsg* clearPending(const QelPageHeader* committed = nullptr);
    [[nodiscard]] VekMsg* truncateToCommitted(bool report);
    [[nodiscard]] VekMsg* lockForWrite();
    void unlockWrite();
    [[nodiscard]] VekMsg* flushFile();
    void endTransaction();
    int startRead();

    VekString name_;
    VekAbsBinaryFile* file_ = nullptr;
    int mode_ = 3;
    QelPageHeader* header_ = nullptr;
    QelPageState* state_ = nullptr;
    int nesting_ = 0;
    int kind_ = 3;
    uint32_t releasedAtCommit_ = 0;
    uint32_t allocations_ = 0;
    uint32_t growthStep_ = 0;
    VekFileOffset usedEnd_;
    VekFileOffset fileLength_;
    VekFileOffset committedUsedEnd_;
    QelFreeList* reusable_ = nullptr;
    QelFreeList* freedAtCommit_ = nullptr;
    // Blocks of deferred groups no reader can reach any more, handed out
    // before the reusable lists in this transaction (pages made lazily).
    QelFreeList* readyNow_ = nullptr;
    struct DeferredGroup {
        uint32_t tag = 0;  // reused once every reader holds this sequence or a later one
        std::vector<QelFreeListEntry> chains;  // one class's blocks each, in class order
    };
    std::vector<DeferredGroup> deferred_;  // the loaded state's, oldest first
    QelReaderTable* readers_ = nullptr;
    uint32_t seenSequence_ = 0;  // the latest commit sequence read from the header
    unsigned char* freeListPage_ = nullptr;
    unsigned char* io_ = nullptr;
    uint32_t ioSize_ = 0;
    QelInteropBuffer* interop_ = nullptr;
    VekKeptResult lastResult_;
    QelFragmentTable* fragments_ = nullptr;
    QelPageCache* cache_ = nullptr;
    int allocGuard_ = 0;
    int releaseGuard_ = 0;
    QelMultiByteBTreePageIterated* catalogue_ = nullptr;
    bool locked_ = false;
    QelPageHeader committedHeader_;  // the header a write transaction started from
};

#endif
