// QelBTreeFile: construction, the header record, transactions and the
// changing operations (insert, update, remove).
//
// Invariant: a change is refused, with nothing changed, whenever the index
// refuses its part (the first index change of every operation is the one
// that may be refused); a change that fails later marks the B-tree broken
// until abort.
#include <cstring>
#include <new>

#include "storage/btreefile.h"
#include "qel/interopbuffer.h"
#include "foundation/mempool.h"
#include "storage/btreeimage.h"

namespace {

using Page = QelMultiByteBTreePageIterated;
// Lower bound that readHeader sets for a stored page size.
constexpr uint32_t kMinPageSize = 8;

// The allocation size of the page store for a size, when it is larger, at
// most 64512.
[[nodiscard]] VekMsg* roundedSize(QelPageManager* pm, uint16_t size, uint32_t& out) {
    // With blocks of 8192, a size of 5000 becomes 8192. A block size that is not larger than the
    // request leaves the request as it is. A request of 65535 is cut to 64512.
    long c = 0;
    if (VekMsg* m = pm->blockSizeFor(size, c)) return m;
    uint32_t s = c > size ? static_cast<uint32_t>(c) : size;
    out = s >= QelBTreeFile::kMaxPageSize ? QelBTreeFile::kMaxPageSize : s;
    return nullptr;
}

}  // namespace

// ---- construction ----------------------------------------------------------------------------

QelBTreeFile::QelBTreeFile(const VekString& name, QelPageManager* pm, uint16_t maxKeyLength,
                           uint16_t maxDataLength, uint16_t dataPageSize, uint16_t indexNodeSize,
                           long cacheBytes, QelKeyCompare compare, void* context)
    : name_(name), pm_(pm), compare_(compare), context_(context), cacheBytes_(cacheBytes) {
    // Creates a new tree. Each step runs only while m is null, so the first failure is the one
    // kept, and the header is written only after the index exists. A failed construction leaves
    // usable_ false, which the public operations test before they work.
    VekMsg* m = nullptr;
    uint32_t pageSize = 0, nodeSize = 0;
    // The page's own limits apply, because update and remove copy entries into local arrays of
    // exactly these sizes.
    if (maxKeyLength > Page::kMaxKey)
        m = VekErrorArgs(kQelBtTooLong, {decimal(unsigned{maxKeyLength}).c_str(), "255", cname()});
    else if (maxDataLength > Page::kMaxData)
        m = VekErrorArgs(kQelBtTooLong, {decimal(unsigned{maxDataLength}).c_str(), "255", cname()});
    else if (!pm_)
        m = VekErrorArgs(kQelBtHeaderWrite, {cname()});
    if (!m) m = roundedSize(pm_, dataPageSize, pageSize);
    if (!m) m = roundedSize(pm_, indexNodeSize, nodeSize);
    if (!m) {
        header_.maxKey = maxKeyLength;
        header_.maxData = maxDataLength;
        header_.pageSize = pageSize;
        m = makePage();
    }
    if (!m) {
        // The working page is paid for out of the caller's cache budget: 100000 bytes with pages
        // of 8192 leave 91808 for the index. A budget of 0 is handed on as 0.
        long budget = cacheBytes != 0 ? cacheBytes - static_cast<long>(pageSize) : 0;
        // The index stores a page descriptor as the data of each key, so its data length is
        // kDescriptorSize whatever maxDataLength is.
        nodes_ = new QelBTreeNodes(name_ + QelBTreeNodes::kVersionSuffix, pm_, maxKeyLength,
                                                  kDescriptorSize, static_cast<uint16_t>(nodeSize), budget,
                                                  compare_, context_);
        if (!nodes_) m = VekErrorArgs(kVekErrOutOfMemory, {});
        else m = nodes_->ctError();
    }
    if (!m) {
        // writeHeader does nothing for a clean header, so a new one must be marked first.
        header_.dirty = 1;
        m = writeHeader();
    }
    openMode_ = 1;
    usable_ = m == nullptr;
    ctError(keep(m));
}

QelBTreeFile::QelBTreeFile(const VekString& name, QelPageManager* pm, long cacheBytes, int mode,
                           QelKeyCompare compare, void* context)
    : name_(name), pm_(pm), openMode_(mode == 1 ? 1 : 0), compare_(compare), context_(context),
      cacheBytes_(cacheBytes) {
    // Opens an existing tree. The header comes first, since the working page and the cache budget
    // both depend on the page size stored in it.
    VekMsg* m = pm_ ? readHeader() : VekErrorArgs(kQelBtHeaderRead, {cname()});
    if (!m) m = makePage();
    if (!m) {
        long budget = cacheBytes != 0 ? cacheBytes - static_cast<long>(header_.pageSize) : 0;
        nodes_ = new QelBTreeNodes(name_ + QelBTreeNodes::kVersionSuffix, pm_, budget, compare_,
                                                  context_, openMode_);
        // The index must have room for a descriptor and for the longest key the header allows.
        // Otherwise entries this tree accepts could not be indexed, and the open fails.
        if (!nodes_) m = VekErrorArgs(kVekErrOutOfMemory, {});
        else if (nodes_->ctError()) m = VekErrorArgs(kQelBtReload, {cname()}, nodes_->ctError());
        else if (nodes_->maxDataLength() < kDescriptorSize || nodes_->maxKeyLength() < header_.maxKey)
            m = VekErrorArgs(kQelBtReload, {cname()});
    }
    usable_ = m == nullptr;
    ctError(keep(m));
}

QelBTreeFile::~QelBTreeFile() {
    // Unwritten changes are saved here, but not those of a broken tree, whose pages and index may
    // disagree. A destructor cannot return the failure, so it is reported. The cached pages are
    // dropped after this, since flush still writes them.
    if (openMode_ == 1 && usable_ && !broken_) {
        if (VekMsg* m = flush()) VekReportTrouble(m);
    }
    dropCachedPages();
    delete[] buckets_;
    delete spare_;
    delete nodes_;
    delete page_;
    myfree(io_);
}

VekMsg* QelBTreeFile::makePage() {
    // Makes whatever is still missing, so it can be called again after a failure or a reload. Both
    // pieces are sized by header_.pageSize when first made, which is why readHeader later refuses
    // another size.
    if (!io_) {
        io_ = static_cast<unsigned char*>(myalloc(header_.pageSize));
        if (!io_) return VekErrorArgs(kVekErrOutOfMemory, {});
    }
    if (page_) return nullptr;
    VekMsg* r = nullptr;
    page_ = new (std::nothrow) Page(r, static_cast<int>(header_.pageSize), compare_, context_);
    // The page reports a failed construction through r. Such a page is deleted, so page_ is either
    // ready for use or null.
    if (!page_ || r) {
        delete page_;
        page_ = nullptr;
        return VekErrorArgs(kVekErrOutOfMemory, {}, r);
    }
    return nullptr;
}

VekString QelBTreeFile::headerKey() const {
    // The NUL is pushed as a real character, so the header's key is one byte longer than the
    // tree's name and differs from it.
    VekString k = name_;
    k.push_back('\0');
    return k;
}

// Reads into a local header and takes it over only after all checks, so a refused record leaves
// header_ as it was.
VekMsg* QelBTreeFile::readHeader() {
    unsigned char b[kHeaderSize + 1];
    if (VekMsg* m = qelReadHeaderRecord(*pm_, headerKey(), b, kHeaderSize, kQelBtHeaderRead, cname())) return m;
    QelInteropBuffer in(b, kHeaderSize);
    Header h;
    // The fields must be read in the order in which writeHeader puts them. Reading past the buffer
    // is noticed once, by isOk after the last field.
    Get(in, h.major);
    Get(in, h.minor);
    Get(in, h.count);
    Get(in, h.maxKey);
    Get(in, h.maxData);
    Get(in, h.pageSize);
    if (!in.isOk()) return VekErrorArgs(kQelBtHeaderRead, {cname()});
    if (h.major != 3 || h.minor != 0)
        return VekErrorArgs(kQelBtBadVersion, {cname(), decimal(h.major).c_str(), "3", decimal(h.minor).c_str(), "0"});
    // The key and data limits protect the fixed entry buffers of update and remove. A page size
    // must also divide by 4: 4098 leaves 2 and is refused.
    if (h.maxKey > Page::kMaxKey || h.maxData > Page::kMaxData || h.pageSize < kMinPageSize ||
        h.pageSize > kMaxPageSize || h.pageSize % 4 != 0)
        return VekErrorArgs(kQelBtHeaderRead, {cname()});
    // A reopened page size must match the working page made for it.
    if (page_ && h.pageSize != header_.pageSize) return VekErrorArgs(kQelBtHeaderRead, {cname()});
    header_ = h;
    return nullptr;
}

VekMsg* QelBTreeFile::writeHeader() {
    if (!header_.dirty) return nullptr;
    header_.major = 3;
    header_.minor = 0;
    unsigned char b[kHeaderSize];
    QelInteropBuffer out(b, kHeaderSize);
    Put(out, header_.major);
    Put(out, header_.minor);
    Put(out, header_.count);
    Put(out, header_.maxKey);
    Put(out, header_.maxData);
    Put(out, header_.pageSize);
    if (VekMsg* m = qelWriteHeaderRecord(*pm_, headerKey(), b, kHeaderSize, kQelBtHeaderWrite, cname()))
        return m;
    // Cleared only once written: a failed write is tried again at the next
    // flush instead of leaving a stale count behind.
    header_.dirty = 0;
    return nullptr;
}

// Forgets where the tree stands, not what the page holds, so callers clear page_ as well. Entries
// count from 0, so a cursor of -1 stands on none.
void QelBTreeFile::clearPosition() {
    workingImage_ = 0;
    desc_ = Descriptor();
    cursor_ = -1;
    pastEnd_ = 0;
    fromStore_ = 0;
    indexAtWorking_ = 0;
}

// Re-reads the header and (withNodes) the node file, forgets the working
// page and loads the first page.
VekMsg* QelBTreeFile::reloadState(bool withNodes) {
    // The header is checked before anything is thrown away. After that the working and cached
    // pages are dropped without being written, so callers must have no changes left that they want
    // to keep.
    if (VekMsg* m = readHeader()) return m;
    if (VekMsg* m = makePage()) return m;
    page_->clear();
    clearPosition();
    dropCachedPages();
    sound_.clear();
    if (withNodes) {
        if (VekMsg* m = nodes_->reload()) return VekErrorArgs(kQelBtReload, {cname()}, m);
    }
    unsigned long pages = 0;
    nodes_->count(pages);
    // An empty tree is a valid state: there is no page to load, and the cursor stays at -1.
    if (pages == 0) return nullptr;
    unsigned char d[kDescriptorSize];
    uint16_t dl = sizeof d;
    VekMsg* m = nodes_->first(d, dl);
    if (!m) m = loadBytes(d, dl, true);
    if (m) return VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m);
    return nullptr;
}

// ---- transactions ----------------------------------------------------------------------------

VekMsg* QelBTreeFile::start(int mode, int reloadFlag) {
    // The index is started before the tree's own state changes. mode_ is set last, so a failed
    // start leaves the earlier mode in force.
    if (!usable_) return keep(VekErrorArgs(kQelBtReload, {cname()}));
    if (VekMsg* m = makePage()) return keep(m);
    if (VekMsg* m = nodes_->start(mode, reloadFlag)) return keep(m);
    if (reloadFlag) {
        if (VekMsg* m = reloadState(false)) return keep(m);
    }
    mode_ = mode == 1 ? 1 : 0;
    sound_.clear();
    return keep(nullptr);
}

// Writes the working page, the cached pages, the header and then the index, stopping at the first
// failure. A broken tree is refused, so a half-made change is not written out.
VekMsg* QelBTreeFile::flush() {
    if (broken_ || !usable_) return keep(VekErrorArgs(kQelBtFlush, {cname()}));
    VekMsg* m = writeWorkingPage();
    if (!m) m = writeCachedPages();
    if (!m) m = writeHeader();
    if (!m) m = nodes_->flush();
    if (m) return keep(VekErrorArgs(kQelBtFlush, {cname()}, m));
    return keep(nullptr);
}

// Outside a transaction a writable tree flushes too, so that changes made
// without start are not dropped in silence.
VekMsg* QelBTreeFile::ready() {
    if (!usable_) return keep(VekErrorArgs(kQelBtFlush, {cname()}));
    // Mode 1 is a started writing transaction, 3 means none was started, and 0 is reading, which
    // has nothing to flush. When the flush fails mode_ stays as it was, so ready can be called
    // again.
    if (mode_ == 1 || (mode_ == 3 && openMode_ == 1)) {
        if (VekMsg* m = flush()) return m;
    }
    mode_ = 3;
    sound_.clear();
    return keep(nodes_->ready());
}

// The one operation here that clears broken_. The index goes back first, which is why reloadState
// is told not to reload it. mode_ returns to 3 only when all of this has worked.
VekMsg* QelBTreeFile::abort() {
    if (!usable_) return keep(VekErrorArgs(kQelBtReload, {cname()}));
    VekMsg* m = nodes_->abort();
    broken_ = 0;
    // The count in memory includes the changes now given up, so it must not be written before
    // readHeader has fetched the stored one.
    header_.dirty = 0;
    if (page_) page_->clear();
    clearPosition();
    dropCachedPages();
    sound_.clear();
    if (!m) m = reloadState(false);
    if (!m) mode_ = 3;
    return keep(m);
}

// ---- checks ----------------------------------------------------------------------------------

VekMsg* QelBTreeFile::checkWritable(const char* op) const {
    if (!usable_) return VekErrorArgs(kQelBtReload, {cname()});
    // Three things must agree: the tree was opened for writing, the page store is inside a writing
    // transaction, and the tree itself was not started for reading. Mode 3 passes, so a change
    // without start is allowed while the store is writing.
    const bool writing = pm_->nestingCount() > 0 && pm_->transactionKind() == 1 && pm_->stateCode() != 4;
    if (openMode_ != 1 || !writing || mode_ == 0)
        return VekErrorArgs(kQelPsNoTransaction, {op, pm_->fileName().c_str()});
    return nullptr;
}

VekMsg* QelBTreeFile::checkLengths(long keyLength, long dataLength) const {
    // The limits are those the tree was created with, which may be lower than what a page could
    // hold.
    if (keyLength > static_cast<long>(header_.maxKey))
        return VekErrorArgs(kQelBtTooLong, {decimal(keyLength).c_str(), decimal(header_.maxKey).c_str(), cname()});
    if (dataLength > static_cast<long>(header_.maxData))
        return VekErrorArgs(kQelBtTooLong, {decimal(dataLength).c_str(), decimal(header_.maxData).c_str(), cname()});
    return nullptr;
}

// ---- find and the changes --------------------------------------------------------------------

VekMsg* QelBTreeFile::find(const void* key, uint16_t keyLength, void* data, uint16_t& dataLength) {
    // Looks the key up in two steps: the index leads to the one page that could hold it, then that
    // page is searched. A miss is answered with kQelPageKeyAbsent, also when the tree is empty.
    if (keyLength > header_.maxKey)
        return keep(VekErrorArgs(kQelBtTooLong, {decimal(unsigned{keyLength}).c_str(),
                                                 decimal(header_.maxKey).c_str(), cname()}));
    if (!usable_) return keep(VekErrorArgs(kQelBtReload, {cname()}));
    unsigned long pages = 0;
    nodes_->count(pages);
    if (pages == 0) return keep(VekErrorArgs(kQelPageKeyAbsent, {}));
    if (VekMsg* m = seekPage(key, keyLength, true))
        return keep(VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m));
    long pos = 0;
    int found = 0;
    const unsigned char* k = nullptr;
    uint16_t kl = 0, dl = 0;
    if (workingImage_) {
        // Searched as stored; a slot that does not fit the block ends it.
        found = qelSearchImage(page_->data(), header_.pageSize, desc_.count, compare_, context_, key, keyLength, pos);
        if (found == 1 && !qelImageEntry(page_->data(), header_.pageSize, desc_.count, pos, k, kl, dl)) found = -1;
        if (found < 0) {
            // The text is taken before clearPosition wipes the descriptor. The bad page is
            // forgotten so that a later call does not go on working with it.
            VekString where = desc_.extent.text();
            page_->clear();
            clearPosition();
            return keep(VekErrorArgs(kQelBtLoad, {where.c_str()}, VekErrorArgs(kQelPageBadImage, {})));
        }
    } else {
        found = page_->search(key, keyLength, pos);
        if (found) {
            k = page_->keyAt(pos, kl);
            // The index is within the page: it cannot fail.
            vkIgnore(page_->dataAt(pos, nullptr, dl));
        }
    }
    // The cursor is set on a miss too, to the place the key would take. In a page of A, C, E,
    // looking for D gives 2, and looking for F gives 3 with pastEnd_ set.
    cursor_ = pos;
    if (!found) {
        pastEnd_ = pos >= workingCount() ? 1 : 0;
        return keep(VekErrorArgs(kQelPageKeyAbsent, {}));
    }
    pastEnd_ = 0;
    // The data lies directly behind the key, in a stored image as well as in a worked page, so k +
    // kl is its start.
    return keep(qelCopyOut(k + kl, dl, data, dataLength));
}

VekMsg* QelBTreeFile::insert(const void* key, uint16_t keyLength, const void* data,
                             uint16_t dataLength) {
    // Null data means an entry with empty data, whatever length was given.
    if (!data) dataLength = 0;
    if (VekMsg* m = checkWritable("insert")) return keep(m);
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return keep(m);
    if (!key && keyLength) return keep(VekErrorArgs(kQelBtTooLong, {decimal(unsigned{keyLength}).c_str(), "0", cname()}));
    unsigned long pages = 0;
    nodes_->count(pages);
    // This return passes by the counting at the end, so insertIntoNewPage has to count the entry
    // itself. The same holds for the call further down.
    if (pages == 0) return keep(insertIntoNewPage(key, keyLength, data, dataLength));
    if (VekMsg* m = seekPage(key, keyLength))
        return keep(VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m));
    long pos = 0;
    if (page_->search(key, keyLength, pos)) return keep(VekErrorArgs(kQelPageKeyExists, {}));
    // An entry needs 4 bytes beyond its key and data: a key of 10 with data of 20 fits when 34 are
    // free.
    if (static_cast<long>(page_->freeSpace()) >= long{keyLength} + dataLength + 4) {
        // The index knows a page by its highest key, so an entry added at the end changes the
        // index key. The index is positioned before the page is touched, so a failure there leaves
        // nothing to undo.
        const bool last = pos == page_->count();
        if (last) {
            if (VekMsg* m = positionIndex()) return keep(m);
        }
        // The search above gave the place: the page need not search again.
        long at = pos;
        if (VekMsg* m = page_->insertAt(at, key, keyLength, data, dataLength)) return keep(m);
        // When the index refuses, the entry is taken out again and the descriptor gets its old
        // count back, so page and index still agree.
        if (VekMsg* m = indexWorkingPage(last)) {
            // Undo after a failure: the first failure is the answer.
            vkIgnore(page_->remove(key, keyLength, at));
            desc_.count = page_->count();
            return keep(m);
        }
        cursor_ = at;
        pastEnd_ = 0;
    } else if (pos == page_->count()) {
        // A key behind the last one of a full page starts a new page instead of splitting. Keys
        // that arrive in rising order thus leave full pages behind them.
        return keep(insertIntoNewPage(key, keyLength, data, dataLength));
    } else {
        // A place inside a full page needs a split. splitInsert does not count the entry: it is
        // counted below, and update uses it for an entry that is already counted.
        if (VekMsg* m = splitInsert(*page_, key, keyLength, data, dataLength, pos)) return keep(m);
    }
    ++header_.count;
    header_.dirty = 1;
    return keep(nullptr);
}

VekMsg* QelBTreeFile::update(const void* key, uint16_t keyLength, const void* data,
                             uint16_t dataLength) {
    if (!data) dataLength = 0;
    if (VekMsg* m = checkWritable("update")) return keep(m);
    if (VekMsg* m = checkLengths(keyLength, dataLength)) return keep(m);
    unsigned long pages = 0;
    nodes_->count(pages);
    if (pages == 0) return insert(key, keyLength, data, dataLength);
    // A failed seek is not answered here: insert seeks again and gives its own answer.
    if (seekPage(key, keyLength)) return insert(key, keyLength, data, dataLength);
    long pos = 0;
    if (!page_->search(key, keyLength, pos)) {
        cursor_ = pos;
        pastEnd_ = pos >= page_->count() ? 1 : 0;
        return insert(key, keyLength, data, dataLength);
    }
    // Replacing data changes neither the key nor the number of entries, so the index and the
    // header's count stay as they are.
    VekMsg* m = page_->put(key, keyLength, data, dataLength, pos);
    if (!m) {
        cursor_ = pos;
        pastEnd_ = 0;
        return keep(nullptr);
    }
    // Only a lack of room can be helped by a split. With a single entry on the page there would be
    // nothing left to put on the other side.
    if (m->errorCode() != kQelPageNoRoom || page_->count() == 1) return keep(m);
    // No room for the longer data: the page without the entry is split
    // with the entry and its new data in its place.
    Page rest(m, static_cast<int>(header_.pageSize), compare_, context_);
    if (m) return keep(m);
    // Entries A, B, C with B to be updated give a rest of A, C. pos is still 1, now the place
    // where B goes back in. page_ is not changed while copying, so a failure here loses nothing.
    for (long j = 0; j < page_->count(); ++j) {
        if (j == pos) continue;
        unsigned char k[Page::kMaxKey], d[Page::kMaxData];
        uint16_t kl = 0, dl = 0;
        // The index is within the page: it cannot fail.
        vkIgnore(page_->entryAt(j, k, kl, d, dl));
        long at = 0;
        if ((m = rest.insert(k, kl, d, dl, at))) return keep(m);
    }
    return keep(splitInsert(rest, key, keyLength, data, dataLength, pos));
}

VekMsg* QelBTreeFile::remove(const void* key, uint16_t keyLength) {
    if (VekMsg* m = checkWritable("remove")) return keep(m);
    unsigned long pages = 0;
    nodes_->count(pages);
    // A key longer than the tree allows cannot be stored in it, so it is simply absent here,
    // whereas find answers it with a length error.
    if (keyLength > header_.maxKey || pages == 0) return keep(VekErrorArgs(kQelPageKeyAbsent, {}));
    if (VekMsg* m = seekPage(key, keyLength))
        return keep(VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m));
    long pos = 0;
    if (!page_->search(key, keyLength, pos)) return keep(VekErrorArgs(kQelPageKeyAbsent, {}));
    // The entry, for putting it back when the index refuses.
    unsigned char k[Page::kMaxKey], d[Page::kMaxData];
    uint16_t kl = 0, dl = 0;
    // The index is within the page: it cannot fail.
    vkIgnore(page_->entryAt(pos, k, kl, d, dl));
    // Removing the highest key changes or ends the page's index entry. As in insert, the index is
    // positioned before the page changes, so a failure can still be returned with nothing done.
    const bool last = pos == page_->count() - 1;
    if (last || page_->count() == 1) {
        if (VekMsg* m = positionIndex()) return keep(m);
    }
    long at = 0;
    // The key was found on the page above: it cannot fail.
    vkIgnore(page_->remove(key, keyLength, at));
    // Takes the removal back after the index has refused: the entry, the descriptor's count and
    // the cursor, which then stands on the restored entry.
    auto putBack = [&] {
        long p = 0;
        // Undo after a failure: the first failure is the answer.
        vkIgnore(page_->insert(k, kl, d, dl, p));
        desc_.count = page_->count();
        cursor_ = p;
        pastEnd_ = 0;
    };
    if (page_->count() == 0) {
        // The page goes, with its index entry and its extent.
        if (VekMsg* m = nodes_->remove(k, kl)) {
            putBack();
            indexAtWorking_ = 0;
            return keep(VekErrorArgs(kQelBtDrop, {cname()}, m));
        }
        // Copied because clearPosition resets desc_, and the extent is still needed for its
        // release.
        QelPageExtent e = desc_.extent;
        page_->clear();
        clearPosition();
        --header_.count;
        header_.dirty = 1;
        ++counters_.pageDrops;
        forgetSound(e);
        if (VekMsg* m = pm_->release(e)) {
            // The index entry is already gone, so a failed release can no longer be refused
            // cleanly. The tree is marked broken and flush refuses it until abort.
            broken_ = 1;
            return keep(VekErrorArgs(kQelBtDrop, {cname()}, m));
        }
        // pages was counted before the removal, so 1 means that the tree is now empty.
        if (pages == 1) return keep(nullptr);
        // The cursor goes to the entry that followed the removed one: the
        // first of the next page, or past the end.
        unsigned char nd[kDescriptorSize];
        uint16_t ndl = sizeof nd;
        VekMsg* m = nodes_->currentData(nd, ndl);
        if (!m) m = loadBytes(nd, ndl, true);
        if (m) return keep(VekErrorArgs(kQelBtLoad, {desc_.extent.text().c_str()}, m));
        uint16_t hl = 0;
        const unsigned char* h = page_->keyAt(page_->count() - 1, hl);
        // Tells whether a following page exists. With pages ending at 10, 20 and 30, removing 20
        // loads the one ending at 30 and the cursor stays at its start. After removing 30 the
        // loaded page ends at 20, below the removed key, so the cursor goes past its end.
        if (Page::compareKeys(compare_, context_, h, hl, k, kl) < 0) {
            cursor_ = page_->count();
            pastEnd_ = 1;
        }
        return keep(nullptr);
    }
    if (VekMsg* m = indexWorkingPage(last)) {
        putBack();
        return keep(VekErrorArgs(kQelBtWrite, {desc_.extent.text().c_str()}, m));
    }
    // The following entry has moved into the freed place, so the cursor keeps its number. Of three
    // entries, removing number 1 leaves the cursor at 1, while removing number 2 moves it back to
    // 1, the new last one.
    cursor_ = last ? pos - 1 : pos;
    pastEnd_ = 0;
    --header_.count;
    header_.dirty = 1;
    return keep(nullptr);
}
