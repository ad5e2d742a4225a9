// QelPageManager: creating and opening a page file, the header and the
// current state block, reopen, hasChanged and the simple accessors.
#include <cstring>
#include <ctime>
#include <new>

#include "foundation/mempool.h"
#include "storage/pagemanager.h"

namespace {

constexpr uint32_t kHeaderSize = QelPageHeader::kStoredSize;
constexpr uint32_t kMaxClasses = 1024;

uint32_t roundUp(uint32_t v, uint32_t to) { return to ? (v + to - 1) / to * to : v; }

uint32_t nowSeconds() { return static_cast<uint32_t>(std::time(nullptr)); }

}  // namespace

// ---- construction ----------------------------------------------------------------------------

QelPageManager::QelPageManager(const char* name, const uint32_t* classes, int classCount,
                               int entriesPerPage, int initialSizeKB, int blockSize, int growthKB,
                               int exactSizes) {
    name_ = name ? name : "";
    VekMsg* m = createFile(classes, classCount, entriesPerPage, initialSizeKB, blockSize, growthKB,
                           exactSizes);
    if (!m) m = openFile(name, 1, growthKB);
    ctError(keep(m));
}

QelPageManager::QelPageManager(const char* name, int mode, int growthKB) {
    name_ = name ? name : "";
    ctError(keep(openFile(name, mode, growthKB)));
}

QelPageManager::~QelPageManager() {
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

VekMsg* QelPageManager::growIoBuffer(uint32_t size) {
    if (size < kHeaderSize) size = kHeaderSize;
    if (io_ && ioSize_ >= size) return nullptr;
    auto* p = static_cast<unsigned char*>(myrealloc(io_, size));
    if (!p) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(size)).c_str()});
    io_ = p;
    ioSize_ = size;
    if (!interop_) {
        interop_ = new (std::nothrow) QelInteropBuffer(io_, ioSize_);
        if (!interop_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(static_cast<unsigned long>(sizeof(QelInteropBuffer))).c_str()});
    }
    interop_->reset(io_, ioSize_);
    return nullptr;
}

VekMsg* QelPageManager::readFileLength() {
    VekFileOffset len;
    if (VekMsg* m = file_->getLength(len)) return m;
    fileLength_ = len;
    return nullptr;
}

VekMsg* QelPageManager::makeCache() {
    if (cache_) return nullptr;
    uint32_t maxBlocks = 0;
    if (!header_->exactSizes) {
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

VekMsg* QelPageManager::createFile(const uint32_t* classes, int classCount, int entriesPerPage,
                                   int initialSizeKB, int blockSize, int growthKB,
                                   int exactSizes) {
    if (classCount < 0 || classCount > static_cast<int>(kMaxClasses) || (classCount && !classes))
        return VekErrorArgs(kQelPsNoClasses, {cname()});
    if (entriesPerPage < 0 || initialSizeKB < 0 || blockSize < 0 || growthKB < 0)
        return VekErrorArgs(kQelPsNotCreated, {cname()});
    header_ = new QelPageHeader();
    state_ = new QelPageState(classes, classCount);
    if (!header_ || !state_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelPageState)).c_str()});
    if (state_->ctError()) return state_->ctError();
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
    growthStep_ = static_cast<uint32_t>(growthKB) * 1024;
    mode_ = 1;
    if (VekMsg* m = checkSizeClasses()) return m;
    if (!header_->exactSizes && state_->classCount == 0) return VekErrorArgs(kQelPsNoClasses, {cname()});
    // Free lists need room for at least one offset per page.
    if (!header_->exactSizes && entriesPerPage < 1) return VekErrorArgs(kQelPsNotCreated, {cname()});

    if (!VekFileExists(cname())) return VekErrorArgs(kQelPsFileExists, {cname()});
    if (VekMsg* m = VekBinaryFileCreate(cname(), file_, initialSizeKB))
        return VekErrorArgs(kQelPsNotCreated, {cname()}, m);

    header_->headerAreaSize = roundUp(kHeaderSize, header_->blockSize);
    header_->stateSize = state_->storedSize();
    state_->code = 1;
    uint32_t stateExtent = header_->stateSize;
    if (!header_->exactSizes) {
        long s = 0;
        if (VekMsg* m = blockSizeFor(5L * entriesPerPage + 9, s)) return m;
        header_->freeListPageSize = static_cast<uint32_t>(s);
        if (VekMsg* m = blockSizeFor(header_->stateSize, s)) return m;
        stateExtent = static_cast<uint32_t>(s);
    }
    stateExtent = roundUp(stateExtent, header_->blockSize);
    if (!header_->exactSizes && header_->freeListPageSize < header_->blockSize) {
        header_->freeListPageSize = header_->blockSize;
        // Free-list pages are listed in their own class: the raised size
        // must be one.
        long s = 0;
        if (VekMsg* m = blockSizeFor(header_->freeListPageSize, s)) return m;
        header_->freeListPageSize = static_cast<uint32_t>(s);
    }
    header_->current.offset = VekFileOffset(header_->headerAreaSize);
    header_->current.size = stateExtent;
    usedEnd_ = VekFileOffset(header_->headerAreaSize + stateExtent);
    if (initialSizeKB > 0) fileLength_ = header_->initialSize;

    uint32_t ioNeed = header_->headerAreaSize > header_->stateSize ? header_->headerAreaSize
                                                                   : header_->stateSize;
    if (VekMsg* m = growIoBuffer(ioNeed)) return m;
    if (VekMsg* m = makeCache()) return m;

    // The initial state and header.
    uint32_t now = nowSeconds();
    header_->creationTime = header_->commitTime = state_->commitTime = now;
    state_->format = 1;
    state_->usedEnd = usedEnd_;
    std::strncpy(header_->banner, QelPageHeader::kBanner, sizeof header_->banner);
    VekMsg* w = nullptr;
    {
        std::memset(io_, 0, ioSize_);
        interop_->reset(io_, ioSize_);
        state_->encode(*interop_);
        long done = 0;
        w = file_->write(header_->current.offset, io_, header_->stateSize, done);
        if (!w && done != static_cast<long>(header_->stateSize)) w = VekErrorArgs(kQelPsHeaderWrite, {cname()});
        else if (w) w = VekErrorArgs(kQelPsHeaderWrite, {cname()}, w);
    }
    if (!w) {
        std::memset(io_, 0, ioSize_);
        interop_->reset(io_, ioSize_);
        header_->encode(*interop_);
        long done = 0;
        w = file_->write(VekFileOffset(), io_, header_->headerAreaSize, done);
        if (!w && done != static_cast<long>(header_->headerAreaSize)) w = VekErrorArgs(kQelPsHeaderWrite, {cname()});
        else if (w) w = VekErrorArgs(kQelPsHeaderWrite, {cname()}, w);
    }
    // The file reaches at least the used end (the state block's extent may
    // be longer than the block written into it).
    if (!w) {
        VekFileOffset len;
        w = file_->getLength(len);
        if (!w && len < usedEnd_) w = file_->setLength(usedEnd_);
    }
    if (!w) w = file_->flush();
    if (w) return VekErrorArgs(kQelPsInitialWrite, {cname()}, w);
    if (VekMsg* m = readFileLength()) return m;

    // Start again as an open of the new file.
    delete cache_;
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
        file_ = nullptr;
        return m;
    }
    if (VekMsg* g = growIoBuffer(kHeaderSize)) return g;
    mode_ = mode == 1 ? 1 : 0;
    if (VekMsg* r = readHeaderAndState()) return VekErrorArgs(kQelPsUnreadable, {cname()}, r);
    if (VekMsg* c = makeCache()) return c;
    usedEnd_ = state_->usedEnd;
    committedUsedEnd_ = state_->usedEnd;
    return readFileLength();
}

// Reads and checks 315 header bytes at offset 0 into h.
VekMsg* QelPageManager::readHeaderInto(QelPageHeader& h) {
    std::memset(io_, 0, kHeaderSize);
    long done = 0;
    VekMsg* m = file_->read(VekFileOffset(), io_, kHeaderSize, done);
    if (m || done != static_cast<long>(kHeaderSize)) return VekErrorArgs(kQelPsHeaderRead, {cname()}, m);
    interop_->reset(io_, kHeaderSize);
    interop_->clearOk();
    h.decode(*interop_);
    if (!interop_->isOk()) return VekErrorArgs(kQelPsShortRecord, {cname()});
    if (h.bannerText() != QelPageHeader::kBanner)
        return VekErrorArgs(kQelPsBadBanner, {h.bannerText().c_str(), QelPageHeader::kBanner});
    // Fields the rest of the store relies on.
    uint32_t n = (h.stateSize - QelPageState::kFixedSize) / 4;
    bool sane = h.stateSize >= QelPageState::kFixedSize &&
                (h.stateSize - QelPageState::kFixedSize) % 4 == 0 && n <= kMaxClasses &&
                (h.blockSize & (h.blockSize - 1)) == 0 && h.headerAreaSize >= kHeaderSize &&
                h.current.offset >= VekFileOffset(h.headerAreaSize) &&
                h.current.size >= h.stateSize &&
                (h.pending.none() || (h.pending.offset >= VekFileOffset(h.headerAreaSize) &&
                                      h.pending.size >= h.stateSize)) &&
                (h.exactSizes || (h.entriesPerPage >= 1 && h.entriesPerPage <= 0x10000000 &&
                                  h.freeListPageSize >= 5 * h.entriesPerPage + 9));
    if (!sane) return VekErrorArgs(kQelPsShortRecord, {cname()});
    return nullptr;
}

VekMsg* QelPageManager::readHeaderAndState() {
    if (!header_) {
        header_ = new QelPageHeader();
        if (!header_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelPageHeader)).c_str()});
    }
    QelPageHeader h;
    if (VekMsg* m = readHeaderInto(h)) return m;
    if (state_ && state_->storedSize() != h.stateSize) return VekErrorArgs(kQelPsShortRecord, {cname()});
    *header_ = h;
    if (!state_) {
        state_ = new QelPageState(nullptr, static_cast<int>((h.stateSize - QelPageState::kFixedSize) / 4));
        if (!state_) return VekErrorArgs(kQelPsOutOfMemory, {decimal(sizeof(QelPageState)).c_str()});
        if (state_->ctError()) return state_->ctError();
    }
    uint32_t need = header_->headerAreaSize > header_->stateSize ? header_->headerAreaSize : header_->stateSize;
    if (VekMsg* m = growIoBuffer(need)) return m;
    std::memset(io_, 0, header_->stateSize);
    long done = 0;
    VekMsg* m = file_->read(header_->current.offset, io_, header_->stateSize, done);
    if (m || done != static_cast<long>(header_->stateSize)) return VekErrorArgs(kQelPsHeaderRead, {cname()}, m);
    interop_->reset(io_, header_->stateSize);
    interop_->clearOk();
    state_->decode(*interop_);
    if (!interop_->isOk()) return VekErrorArgs(kQelPsShortRecord, {cname()});
    return nullptr;
}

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

VekMsg* QelPageManager::reopen() {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = mode_ == 1 ? VekBinaryFileOpenReadWrite(cname(), f) : VekBinaryFileOpenRead(cname(), f);
    if (m) return keep(VekErrorArgs(kQelPsReopen, {cname()}, m));
    // A write transaction keeps its lock across the new open.
    if (locked_ && file_) {
        // The old descriptor and its lock go below in any case.
        vkIgnore(file_->lock(VekAbsBinaryFile::kVekLockNone));
        if (f->lock(VekAbsBinaryFile::kVekLockExclusive)) locked_ = false;
    }
    delete file_;
    file_ = f;
    if (cache_) cache_->setFile(f);
    return keep(nullptr);
}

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

QelCommitMark QelPageManager::committedMark() {
    QelCommitMark mark;
    if (!header_ || !file_) return mark;
    QelPageHeader h;
    if (VekMsg* m = readHeaderInto(h)) {
        noteResult(m);
        return mark;
    }
    mark.stateAt = h.current.offset.asInt64();
    mark.sequence = h.commitSequence();
    return mark;
}

uint32_t QelPageManager::creationTime() const { return header_ ? header_->creationTime : 0; }

long QelPageManager::usedSize(VekFileOffset& out) const {
    out = usedEnd_;
    return 0;
}

VekMsg* QelPageManager::usedSize(VekFileOffset* out) const {
    if (out) *out = usedEnd_;
    return nullptr;
}

uint32_t QelPageManager::blockSize() const { return header_ ? header_->blockSize : 0; }

int QelPageManager::exactSizes() const { return header_ && header_->exactSizes ? 1 : 0; }

long QelPageManager::sizeClassCount(long& out) const {
    out = state_ ? static_cast<long>(state_->classCount) : 0;
    return 0;
}
