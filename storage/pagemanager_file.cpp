// QelPageManager: creating and opening a page file, the header and the
// current state block, reopen, hasChanged and the simple accessors.
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"
#include "storage/readertable.h"

namespace {

constexpr uint32_t kHeaderSize = QelPageHeader::kStoredSize;
// Besides limiting what a file may claim, this bounds the class count that readHeaderAndState
// derives from the stored state size and then allocates for.
constexpr uint32_t kMaxClasses = 1024;
// Limits of the stored fields (none of the files this library makes comes
// near them): a value beyond one is damage, refused before anything is
// allocated by it.
constexpr uint32_t kMaxBlockSize = 1u << 20;
constexpr uint32_t kMaxListPage = 1u << 20;
// A free-list page takes 9 bytes before its entries and 5 for each entry. The largest count is
// (1048576 - 9) / 5 = 209713, which needs 1048574 bytes and so still fits the largest page.
constexpr uint32_t kMaxEntriesPerPage = (kMaxListPage - 9) / 5;
constexpr uint32_t kMaxCatalogueEntries = 8192;  // entries of at least 8 bytes in a page of 64 KiB
constexpr uint32_t kMaxCatalogueBytes = 1u << 20;
// Twice the 32 groups at which deferFreed starts joining groups, so a table written by this code
// stays well inside the limit.
constexpr uint32_t kMaxDeferredGroups = 64;
constexpr int64_t kMaxFileEnd = int64_t{1} << 46;

// Rounds up to a multiple of to, which need not be a power of two. A step of 0, the block size of
// a file without blocks, leaves the value as it is: 315 becomes 512 with a step of 256 and stays
// 315 with 0.
uint32_t roundUp(uint32_t v, uint32_t to) { return to ? (v + to - 1) / to * to : v; }

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

// ---- construction ----------------------------------------------------------------------------

QelPageManager::QelPageManager(const char* name, const uint32_t* classes, int classCount,
                               int entriesPerPage, int initialSizeKB, int blockSize, int growthKB,
                               int exactSizes) {
    // Creation and opening are two separate passes: createFile writes the file and drops its
    // header, state and file objects, then openFile loads them from disk with the same checks as
    // for an existing file. If creation fails, the open is skipped and that message becomes the
    // constructor's error.
    name_ = name ? name : "";
    VekMsg* m = createFile(classes, classCount, entriesPerPage, initialSizeKB, blockSize, growthKB,
                           exactSizes);
    if (!m) m = openFile(name, 1, growthKB);
    ctError(keep(m));
}

// Mode 1 opens for reading and writing, and every other value opens for reading only. A failure
// does not throw here but is left in ctError, which the caller has to look at before using the
// object.
QelPageManager::QelPageManager(const char* name, int mode, int growthKB) {
    name_ = name ? name : "";
    ctError(keep(openFile(name, mode, growthKB)));
}

// The order matters: the cache still writes through file_, so it goes before the file is closed,
// and interop_ works on the memory of io_, so it goes before that is freed. Members that a failed
// constructor never set up are still null and are passed over.
QelPageManager::~QelPageManager() {
    delete readers_;  // its slot goes with its open
    delete cache_;  // writes its dirty blocks through the still open file
    delete catalogue_;
    delete interop_;
    delete header_;
    delete state_;
    if (file_) {
        // The lock goes with the file's descriptor in any case.
        if (locked_) vkIgnore(file_->lock(VekAbsBinaryFile::kVekLockNone));
        delete file_;
    }
    myfree(io_);
    myfree(freeListPage_);
    freeLists();
    if (fragments_) {
        myfree(fragments_->entries);
        myfree(fragments_);
    }
}

// Makes io_ at least the given size and never smaller than a header, and never shrinks it. The
// contents are scratch: header and state transfers overwrite them, so nothing may be kept there
// across calls.
VekMsg* QelPageManager::growIoBuffer(uint32_t size) {
    if (size < kHeaderSize) size = kHeaderSize;
    if (io_ && ioSize_ >= size) return nullptr;
    auto* p = static_cast<unsigned char*>(myrealloc(io_, size));
    if (!p) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(size)).c_str()});
    // io_ is replaced only after the reallocation succeeded, so on failure the old buffer stays
    // owned and is freed by the destructor.
    io_ = p;
    ioSize_ = size;
    if (!interop_) {
        interop_ = new (std::nothrow) QelInteropBuffer(io_, ioSize_);
        if (!interop_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(sizeof(QelInteropBuffer))).c_str()});
    }
    // The block may have moved, so the interop buffer has to be pointed at the new address before
    // anyone encodes or decodes through it.
    interop_->reset(io_, ioSize_);
    return nullptr;
}

VekMsg* QelPageManager::readFileLength() {
    VekFileOffset len;
    if (VekMsg* m = file_->getLength(len)) return m;
    fileLength_ = len;
    return nullptr;
}

// Needs header_, state_, mode_ and file_ to be set already. A second call does nothing, so a cache
// that exists keeps the limits it was made with.
VekMsg* QelPageManager::makeCache() {
    if (cache_) return nullptr;
    uint32_t maxBlocks = 0;
    if (!header_->exactSizes) {
        // The base is two blocks, plus one for each class smaller than a block when writing. With
        // a block size of 4096 and classes 512, 1024, 4096 and 8192 that makes 4. In exact-size
        // mode the limit passed on is 0.
        maxBlocks = 2;
        if (mode_ == 1 && state_->classes)
            for (uint32_t i = 0; i < state_->classCount; ++i)
                if (state_->classes[i] < header_->blockSize) ++maxBlocks;
    }
    VekMsg* r = nullptr;
    cache_ = new (std::nothrow) QelPageCache(r, file_, maxBlocks, header_->blockSize);
    if (!cache_) return VekErrorArgs(kQelPsNoCache, {});
    if (r) {
        delete cache_;
        cache_ = nullptr;
        return VekErrorArgs(kQelPsNoCache, {}, r);
    }
    return nullptr;
}

// ---- creation --------------------------------------------------------------------------------

// The first state and header of a new file, written and flushed; the file
// reaches at least the used end (the state block's extent may be longer
// than the block written into it).
VekMsg* QelPageManager::writeInitialFile() {
    // One clock reading serves all three fields, so a new file has equal creation and commit times
    // in the header and the same commit time in its state.
    uint32_t now = nowSeconds();
    header_->creationTime = header_->commitTime = state_->commitTime = now;
    state_->format = 1;
    state_->usedEnd = usedEnd_;
    std::strncpy(header_->banner, QelPageHeader::kBanner, sizeof header_->banner);
    VekMsg* w = nullptr;
    {
        // Clearing the buffer first makes every byte the encoder leaves out zero on disk. The
        // whole buffer is cleared, as it may be larger than the block written.
        std::memset(io_, 0, ioSize_);
        interop_->reset(io_, ioSize_);
        state_->encode(*interop_);
        long done = 0;
        w = file_->write(header_->current.offset, io_, header_->stateSize, done);
        // A write can come back without a message and still be short, so the byte count is checked
        // too. A message from the file is wrapped as the cause of the header error.
        if (!w && done != static_cast<long>(header_->stateSize)) w = VekErrorArgs(kQelPsHeaderWrite, {cname()});
        else if (w) w = VekErrorArgs(kQelPsHeaderWrite, {cname()}, w);
    }
    if (!w) {
        std::memset(io_, 0, ioSize_);
        interop_->reset(io_, ioSize_);
        header_->encode(*interop_);
        long done = 0;
        // The whole header area goes out here, zero padding included, while writeHeader later
        // replaces just the stored header at its start.
        w = file_->write(VekFileOffset(), io_, header_->headerAreaSize, done);
        if (!w && done != static_cast<long>(header_->headerAreaSize)) w = VekErrorArgs(kQelPsHeaderWrite, {cname()});
        else if (w) w = VekErrorArgs(kQelPsHeaderWrite, {cname()}, w);
    }
    if (!w) {
        VekFileOffset len;
        w = file_->getLength(len);
        // With a header area of 512 and a state extent of 512 the used end is 1024, but the file
        // may end where the shorter state block ended. It is only lengthened, so a larger initial
        // size is kept.
        if (!w && len < usedEnd_) w = file_->setLength(usedEnd_);
    }
    if (!w) w = file_->flush();
    if (w) return VekErrorArgs(kQelPsInitialWrite, {cname()}, w);
    return nullptr;
}

VekMsg* QelPageManager::createFile(const uint32_t* classes, int classCount, int entriesPerPage,
                                   int initialSizeKB, int blockSize, int growthKB,
                                   int exactSizes) {
    // No classes at all pass this test, because exact-size mode works without them. A positive
    // count without an array does not.
    if (classCount < 0 || classCount > static_cast<int>(kMaxClasses) || (classCount && !classes))
        return VekErrorArgs(kQelPsNoClasses, {cname()});
    if (entriesPerPage < 0 || initialSizeKB < 0 || blockSize < 0 || growthKB < 0 ||
        blockSize > static_cast<int>(kMaxBlockSize) || entriesPerPage > static_cast<int>(kMaxEntriesPerPage))
        return VekErrorArgs(kQelPsNotCreated, {cname()});
    header_ = new QelPageHeader();
    state_ = new QelPageState(classes, classCount);
    if (!header_ || !state_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelPageState)).c_str()});
    if (state_->ctError()) return state_->ctError();
    // Only neighbours are compared, so this finds equal sizes standing next to each other.
    for (uint32_t i = 1; i < state_->classCount; ++i)
        if (state_->classes[i] == state_->classes[i - 1] || state_->classes[i - 1] == 0)
            return VekErrorArgs(kQelPsBadClass, {decimal(static_cast<unsigned long>(state_->classes[i])).c_str(), cname(),
                                                 decimal(blockSize).c_str()});
    if (state_->classCount && state_->classes[0] == 0)
        return VekErrorArgs(kQelPsBadClass, {"0", cname(), decimal(blockSize).c_str()});

    header_->entriesPerPage = static_cast<uint32_t>(entriesPerPage);
    header_->blockSize = static_cast<uint32_t>(blockSize);
    header_->exactSizes = exactSizes ? 1 : 0;
    header_->initialSize = VekFileOffset::fromInt64(int64_t{initialSizeKB} * 1024);
    // growthStep_ is kept in bytes, while the parameter is in KB. The mode is set by hand as well,
    // because makeCache below reads it before openFile has run.
    growthStep_ = static_cast<uint32_t>(growthKB) * 1024;
    mode_ = 1;
    if (VekMsg* m = checkSizeClasses()) return m;
    if (!header_->exactSizes && state_->classCount == 0) return VekErrorArgs(kQelPsNoClasses, {cname()});
    // Free lists need room for at least one offset per page.
    if (!header_->exactSizes && entriesPerPage < 1) return VekErrorArgs(kQelPsNotCreated, {cname()});

    // A zero result from VekFileExists is taken to mean that the file is there, so the test looks
    // reversed. It stops with kQelPsFileExists before the create call is reached.
    if (!VekFileExists(cname())) return VekErrorArgs(kQelPsFileExists, {cname()});
    if (VekMsg* m = VekBinaryFileCreate(cname(), file_, initialSizeKB))
        return VekErrorArgs(kQelPsNotCreated, {cname()}, m);

    // checkHeader works this size out again on every open and accepts no other value, so both
    // places must use the same rounding.
    header_->headerAreaSize = roundUp(kHeaderSize, header_->blockSize);
    header_->stateSize = state_->storedSize();
    state_->code = 1;
    uint32_t stateExtent = header_->stateSize;
    if (!header_->exactSizes) {
        long s = 0;
        // A page of 100 entries needs 5 * 100 + 9 = 509 bytes, so with a class of 512 the
        // free-list page becomes 512 bytes. Exact-size mode has no free-list pages and leaves the
        // size 0, as checkHeader demands.
        if (VekMsg* m = blockSizeFor(5L * entriesPerPage + 9, s)) return m;
        header_->freeListPageSize = static_cast<uint32_t>(s);
        if (VekMsg* m = blockSizeFor(header_->stateSize, s)) return m;
        stateExtent = static_cast<uint32_t>(s);
    }
    stateExtent = roundUp(stateExtent, header_->blockSize);
    // Continuing the example of 100 entries, a block size of 4096 raises the page from 512 to 4096
    // and then to the smallest class that holds 4096. checkState repeats this calculation, so a
    // change here must be made there too.
    if (!header_->exactSizes && header_->freeListPageSize < header_->blockSize) {
        header_->freeListPageSize = header_->blockSize;
        // Free-list pages are listed in their own class: the raised size
        // must be one.
        long s = 0;
        if (VekMsg* m = blockSizeFor(header_->freeListPageSize, s)) return m;
        header_->freeListPageSize = static_cast<uint32_t>(s);
    }
    // The first state block sits directly behind the header area, and the used end starts right
    // after its extent.
    header_->current.offset = VekFileOffset(header_->headerAreaSize);
    header_->current.size = stateExtent;
    usedEnd_ = VekFileOffset(header_->headerAreaSize + stateExtent);
    if (initialSizeKB > 0) fileLength_ = header_->initialSize;

    // Header area and state block are both written from io_, one after the other, so the buffer
    // must hold the larger of the two.
    uint32_t ioNeed = header_->headerAreaSize > header_->stateSize ? header_->headerAreaSize
                                                                   : header_->stateSize;
    if (VekMsg* m = growIoBuffer(ioNeed)) return m;
    if (VekMsg* m = makeCache()) return m;

    if (VekMsg* m = writeInitialFile()) return m;
    if (VekMsg* m = readFileLength()) return m;

    // Start again as an open of the new file.
    delete cache_;
    // The cache goes before the file it writes to, and each pointer is nulled because openFile and
    // its helpers create only what is missing. A state_ left here would be kept instead of being
    // made from the stored header.
    cache_ = nullptr;
    delete file_;
    file_ = nullptr;
    delete header_;
    header_ = nullptr;
    delete state_;
    state_ = nullptr;
    return nullptr;
}

// ---- opening ---------------------------------------------------------------------------------

VekMsg* QelPageManager::openFile(const char* name, int mode, int growthKB) {
    if (!name) return VekErrorArgs(kQelPsUnreadable, {""});
    name_ = name;
    growthStep_ = growthKB > 0 ? static_cast<uint32_t>(growthKB) * 1024 : 0;
    VekMsg* m = mode == 1 ? VekBinaryFileOpenReadWrite(name, file_) : VekBinaryFileOpenRead(name, file_);
    if (m) {
        // The pointer is nulled so that the destructor does not close a file that never opened.
        file_ = nullptr;
        return m;
    }
    // readHeaderInto uses io_ and interop_ without checking them, so they must exist before the
    // first header read.
    if (VekMsg* g = growIoBuffer(kHeaderSize)) return g;
    mode_ = mode == 1 ? 1 : 0;
    if (!readers_) {
        readers_ = new (std::nothrow) QelReaderTable(name);
        if (!readers_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelReaderTable)).c_str()});
    }
    // The cache is sized from the header and state, so it can be made only after both are loaded.
    if (VekMsg* r = readHeaderAndState()) return VekErrorArgs(kQelPsUnreadable, {cname()}, r);
    if (VekMsg* c = makeCache()) return c;
    usedEnd_ = state_->usedEnd;
    // Both ends start equal. The committed one is the limit that loadDeferred and reuseDeferred
    // hold stored offsets against.
    committedUsedEnd_ = state_->usedEnd;
    return readFileLength();
}

// Reads and checks 315 header bytes at offset 0 into h.
VekMsg* QelPageManager::readHeaderInto(QelPageHeader& h) {
    std::memset(io_, 0, kHeaderSize);
    long done = 0;
    VekMsg* m = file_->read(VekFileOffset(), io_, kHeaderSize, done);
    // A file shorter than a header gives a short read, possibly without a message, and is refused
    // here just like a failed one.
    if (m || done != static_cast<long>(kHeaderSize)) return VekErrorArgs(kQelPsHeaderRead, {cname()}, m);
    interop_->reset(io_, kHeaderSize);
    // A failed decode earlier would otherwise leave its mark, and the isOk test below must speak
    // for this header alone.
    interop_->clearOk();
    h.decode(*interop_);
    if (!interop_->isOk()) return VekErrorArgs(kQelPsShortRecord, {cname()});
    // The banner is compared before the range checks, so a file of another kind is reported as
    // such and not as a damaged field.
    if (h.bannerText() != QelPageHeader::kBanner)
        return VekErrorArgs(kQelPsBadBanner, {h.bannerText().c_str(), QelPageHeader::kBanner});
    return checkHeader(h);
}

VekMsg* QelPageManager::outOfRange(const char* field, const VekString& value) {
    return VekErrorArgs(kQelPsFieldRange, {cname(), field, value.c_str()});
}

namespace {

VekString dec(uint64_t v) { return decimal(static_cast<unsigned long long>(v)); }
VekString dec(const VekFileOffset& o) { return fileOffsetToDecimal(o); }

// Zero passes as well, since 0 has no bit set. checkHeader relies on this to accept a file without
// a block size.
bool isPowerOfTwo(uint32_t v) { return (v & (v - 1)) == 0; }

// An extent that may be absent, else lies after the header area and ends
// by the end given.
bool placed(const QelPageExtent& e, uint32_t headerArea, int64_t end) {
    if (e.none()) return true;
    const int64_t at = e.offset.asInt64();
    // The sum is made in 64 bits and the end itself is allowed: an extent of 512 bytes at 512 fits
    // an end of 1024 but not 1023.
    return at >= headerArea && at + e.size <= end;
}

// The smallest class not below the size, 0 when none is.
uint32_t classOf(const QelPageState& s, uint64_t size) {
    // The first class that is large enough wins, so the answer is the smallest one only while the
    // classes stand in ascending order.
    for (uint32_t i = 0; i < s.classCount; ++i)
        if (s.classes[i] >= size) return s.classes[i];
    return 0;
}

}  // namespace

// Checks the header by itself, before the state is read. Later tests lean on earlier ones, so
// their order counts. What depends on the size classes is left to checkState.
VekMsg* QelPageManager::checkHeader(const QelPageHeader& h) {
    if (h.blockSize > kMaxBlockSize || !isPowerOfTwo(h.blockSize)) return outOfRange("block size", dec(h.blockSize));
    if (h.headerAreaSize != roundUp(kHeaderSize, h.blockSize))
        return outOfRange("header-area size", dec(h.headerAreaSize));
    if (h.exactSizes > 1) return outOfRange("exact-size flag", dec(h.exactSizes));
    // The size must be the fixed part plus 4 bytes per class. The lower limit is tested first,
    // because the unsigned subtraction would wrap around below it.
    if (h.stateSize < QelPageState::kFixedSize || (h.stateSize - QelPageState::kFixedSize) % 4 != 0 ||
        (h.stateSize - QelPageState::kFixedSize) / 4 > kMaxClasses)
        return outOfRange("state-block size", dec(h.stateSize));
    if (h.entriesPerPage > kMaxEntriesPerPage || (!h.exactSizes && h.entriesPerPage < 1))
        return outOfRange("entries per free-list page", dec(h.entriesPerPage));
    // The entry count was limited just above, so 5 * entries + 9 cannot overflow here.
    if (h.exactSizes ? h.freeListPageSize != 0
                     : h.freeListPageSize < 5 * h.entriesPerPage + 9 || h.freeListPageSize < h.blockSize ||
                           h.freeListPageSize > kMaxListPage)
        return outOfRange("free-list page size", dec(h.freeListPageSize));
    if (h.initialSize.sign() < 0 || h.initialSize.asInt64() > kMaxFileEnd)
        return outOfRange("initial size", dec(h.initialSize));
    // A state block's extent is its size's class, or that rounded up to the
    // block size (the checks against the classes follow the state's read).
    const uint64_t largestState = roundUp(h.stateSize > h.blockSize ? h.stateSize : h.blockSize, h.blockSize);
    // This is a loose upper bound, as the classes are not known yet. A state size of 400 with
    // blocks of 512 gives 2 * 512 + 8192 = 9216 bytes at most.
    auto stateExtent = [&](const QelPageExtent& e) {
        return e.offset.sign() >= 0 && e.offset.asInt64() >= h.headerAreaSize && e.offset.asInt64() < kMaxFileEnd &&
               e.size >= h.stateSize && e.size <= 2 * largestState + 8192;
    };
    if (!stateExtent(h.current)) return outOfRange("current state block", h.current.text());
    if (!h.pending.none() && !stateExtent(h.pending)) return outOfRange("pending state block", h.pending.text());
    // The first 4 reserved bytes are left out of the test. The message carries the index of the
    // first later byte that is not zero.
    for (size_t i = 4; i < sizeof h.reserved; ++i)
        if (h.reserved[i] != 0) return outOfRange("reserved", dec(i));
    return nullptr;
}

// Checks a decoded state against its header, which must have passed checkHeader. Passing null for
// block leaves out the test of the state's own extent.
VekMsg* QelPageManager::checkState(const QelPageHeader& h, const QelPageState& s, const QelPageExtent* block) {
    // Codes 3 and 4, which other methods test for on the loaded state, are not accepted from a
    // stored block.
    if (s.code != 1 && s.code != 2) return outOfRange("state code", dec(s.code));
    if (s.format != 1) return outOfRange("format word", dec(s.format));
    const int64_t end = s.usedEnd.asInt64();
    if (s.usedEnd.sign() < 0 || end > kMaxFileEnd || end < int64_t{h.headerAreaSize})
        return outOfRange("used end", dec(s.usedEnd));
    // The state block read: its size's class (or the size itself in
    // exact-size mode), or that rounded up to the block size, inside the
    // used end. (A pending copy made at a transaction's start may lie past
    // the used end of the state it copies: its caller leaves it out.)
    const uint32_t base = h.exactSizes ? h.stateSize : classOf(s, h.stateSize);
    if (block && !(base && (block->size == base || block->size == roundUp(base, h.blockSize)) &&
                   placed(*block, h.headerAreaSize, end)))
        return outOfRange("state block", block->text());
    if (s.wasted.sign() < 0 || s.wasted.asInt64() > end) return outOfRange("wasted bytes", dec(s.wasted));
    if (int64_t{s.freeBytes} > end) return outOfRange("free bytes", dec(s.freeBytes));
    // Entries without an extent are refused, but an extent with no entries passes: saveCatalogue
    // writes one when the last name is gone.
    if (s.catalogueCount > kMaxCatalogueEntries || (s.catalogueCount && s.catalogue.none()))
        return outOfRange("catalogue entries", dec(s.catalogueCount));
    // Four bytes is the least, because loadCatalogue first reads a total length of that size.
    if (!placed(s.catalogue, h.headerAreaSize, end) ||
        (!s.catalogue.none() && (s.catalogue.size < 4 || s.catalogue.size > kMaxCatalogueBytes)))
        return outOfRange("catalogue", s.catalogue.text());
    // A free-list entry is stored in 14 bytes, one per class. Six classes need 84 bytes, and each
    // deferred group 88 with its 4-byte tag.
    const uint64_t tableBytes = 14ull * s.classCount;
    if (!placed(s.freeListTable, h.headerAreaSize, end) ||
        (!s.freeListTable.none() && (h.exactSizes || s.freeListTable.size < tableBytes)))
        return outOfRange("free-list table", s.freeListTable.text());
    // The group count and the table must be present or absent together, as loadDeferred reads the
    // table whenever the count is not 0.
    if (s.deferredGroups > kMaxDeferredGroups || (h.exactSizes && s.deferredGroups) ||
        (s.deferredGroups == 0) != s.deferredTable.none())
        return outOfRange("deferred groups", dec(s.deferredGroups));
    if (!placed(s.deferredTable, h.headerAreaSize, end) ||
        (!s.deferredTable.none() && s.deferredTable.size < s.deferredGroups * (4 + tableBytes)))
        return outOfRange("deferred table", s.deferredTable.text());
    if (!h.exactSizes) {
        if (s.classCount == 0) return outOfRange("size classes", "0");
        for (uint32_t i = 0; i < s.classCount; ++i) {
            const uint32_t c = s.classes[i];
            // Each class must divide the block size or be a multiple of it: with blocks of 4096,
            // classes of 512 and 12288 pass and 3000 does not.
            if (h.blockSize && h.blockSize % c != 0 && c % h.blockSize != 0) return outOfRange("size class", dec(c));
        }
        uint64_t page = 5ull * h.entriesPerPage + 9;
        uint32_t want = classOf(s, page);
        if (want && want < h.blockSize) want = classOf(s, h.blockSize);
        if (!want || h.freeListPageSize != want) return outOfRange("free-list page size", dec(h.freeListPageSize));
    }
    return nullptr;
}

// Serves the first open and later reloads. Everything is read into local copies and taken over
// only after all checks, so a failed reload leaves the loaded header and state untouched.
VekMsg* QelPageManager::readHeaderAndState() {
    if (!header_) {
        header_ = new QelPageHeader();
        if (!header_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelPageHeader)).c_str()});
    }
    QelPageHeader h;
    if (VekMsg* m = readHeaderInto(h)) return m;
    // The class count is fixed for the life of an open file: state_ keeps its arrays, and copyFrom
    // below needs a state of the same shape.
    if (state_ && state_->storedSize() != h.stateSize) return outOfRange("state-block size", decimal(h.stateSize));
    if (!state_) {
        // checkHeader made sure that this division leaves no remainder and gives no more than
        // kMaxClasses.
        state_ = new QelPageState(nullptr, static_cast<int>((h.stateSize - QelPageState::kFixedSize) / 4));
        if (!state_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelPageState)).c_str()});
        if (state_->ctError()) return state_->ctError();
    }
    QelPageState s(nullptr, static_cast<int>(state_->classCount));
    VekMsg* m = readStateAt(h.current, s);
    if (!m) m = checkState(h, s, &h.current);
    if (m) return m;
    *header_ = h;
    state_->copyFrom(s);
    // The highest sequence seen moves forward only, by the ordering of qelSequenceBefore. A value
    // of 0 stands for nothing seen yet and is replaced in any case.
    if (qelSequenceBefore(seenSequence_, h.commitSequence()) || seenSequence_ == 0) seenSequence_ = h.commitSequence();
    return nullptr;
}

QelStateMark QelPageManager::loadedMark() const {
    QelStateMark mark;
    // With code 3, or before anything is loaded, the caller gets an empty mark instead of one
    // naming a state it cannot rely on.
    if (!header_ || !state_ || state_->code == 3) return mark;
    mark.sequence = header_->commitSequence();
    mark.block = header_->current;
    return mark;
}

// Looks at the file as it is now and leaves header_ and state_ alone. It returns 1 when the
// pending block holds a state of code 1, 0 when there is none or it has another code, and -1 when
// this cannot be told.
int QelPageManager::commitUnderWay(uint32_t& sequence) {
    if (!header_ || !file_ || !state_) return -1;
    QelPageHeader h;
    if (VekMsg* m = readHeaderInto(h)) {
        noteResult(m);
        return -1;
    }
    // Set as soon as the header is read, so the caller has the sequence even if reading the
    // pending state then fails.
    sequence = h.commitSequence();
    if (h.pending.none()) return 0;
    QelPageState s(nullptr, static_cast<int>(state_->classCount));
    VekMsg* m = readStateAt(h.pending, s);
    if (m) {
        noteResult(m);
        return -1;
    }
    return s.code == 1 ? 1 : 0;
}

// Writes header_ as it stands at offset 0, past the cache and without a flush. A caller that needs
// it on disk before its next step has to flush.
VekMsg* QelPageManager::writeHeader() {
    std::memset(io_, 0, kHeaderSize);
    interop_->reset(io_, kHeaderSize);
    interop_->clearOk();
    header_->encode(*interop_);
    long done = 0;
    VekMsg* m = file_->write(VekFileOffset(), io_, kHeaderSize, done);
    if (m || done != static_cast<long>(kHeaderSize)) return VekErrorArgs(kQelPsHeaderWrite, {cname()}, m);
    return nullptr;
}

// The new file is opened before the old one is closed, so a failed open leaves the manager working
// on the file it had.
VekMsg* QelPageManager::reopen() {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = mode_ == 1 ? VekBinaryFileOpenReadWrite(cname(), f) : VekBinaryFileOpenRead(cname(), f);
    if (m) return keep(VekErrorArgs(kQelPsReopen, {cname()}, m));
    // A write transaction keeps its lock across the new open.
    if (locked_ && file_) {
        // The old descriptor and its lock go below in any case.
        vkIgnore(file_->lock(VekAbsBinaryFile::kVekLockNone));
        // A message means that the new descriptor holds no lock. locked_ then says so, and the
        // destructor will not try to release one.
        if (f->lock(VekAbsBinaryFile::kVekLockExclusive)) locked_ = false;
    }
    delete file_;
    file_ = f;
    // The cache holds a pointer to the file just deleted, so it must get the new one before its
    // next read or write.
    if (cache_) cache_->setFile(f);
    if (readers_) readers_->reopen();
    return keep(nullptr);
}

// Tells a caller whether the commit time on disk differs from its stamp, and updates the stamp if
// so. Another call with that stamp gives 0 until the time differs again. A header that cannot be
// read also gives 0, with the message left to noteResult.
int QelPageManager::hasChanged(uint32_t& stamp) {
    if (!header_ || !file_ || header_->exactSizes) return 0;
    QelPageHeader h;
    VekMsg* m = readHeaderInto(h);
    if (m) {
        noteResult(m);
        return 0;
    }
    if (h.commitTime != stamp) {
        stamp = h.commitTime;
        return 1;
    }
    return 0;
}

uint32_t QelPageManager::creationTime() const { return header_ ? header_->creationTime : 0; }

// Gives the manager's working end, which is held apart from the committed one. The return value is
// always 0 and carries no error.
long QelPageManager::usedSize(VekFileOffset& out) const {
    out = usedEnd_;
    return 0;
}

// A null pointer is allowed here and simply gets nothing stored.
VekMsg* QelPageManager::usedSize(VekFileOffset* out) const {
    if (out) *out = usedEnd_;
    return nullptr;
}

// Zero can mean that no header is loaded or that the file has no block size.
uint32_t QelPageManager::blockSize() const { return header_ ? header_->blockSize : 0; }

int QelPageManager::exactSizes() const { return header_ && header_->exactSizes ? 1 : 0; }

long QelPageManager::sizeClassCount(long& out) const {
    // Before a state is loaded the count is given as 0, not as an error.
    out = state_ ? static_cast<long>(state_->classCount) : 0;
    return 0;
}
