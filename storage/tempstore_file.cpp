// The file variant of the temporary store: blobs in one scratch file, placed
// first fit over a list of entries.
//
// Invariants between calls:
//   - the entries are sorted by offset and cover the file from 0 to its
//     length without gaps or overlaps;
//   - every entry is at least one byte long, so no two entries share an
//     offset and an offset names at most one entry;
//   - no two free entries are neighbours (a free merges with both sides);
//   - offset + length of the last entry is at most kMaxFileBytes.
#include <cstring>

#include "foundation/files/localfile.h"
#include "qel/filehelpers.h"
#include "qel/linkedlist.h"
#include "foundation/mempool.h"
#include "qel/system_strings.h"
#include "storage/tempstore.h"
#include "qel/vekfile.h"
#include "storage/tempstore_results.h"

using qel_tempstore::badLength;
using qel_tempstore::noBlob;

namespace {

using Entry = QelFileTempStore::Entry;

// Entries sort by offset.
long byOffset(void* a, void* b) {
    int32_t x = static_cast<Entry*>(a)->offset;
    int32_t y = static_cast<Entry*>(b)->offset;
    return x < y ? -1 : (x > y ? 1 : 0);
}

void freeEntry(void* e) { myfreeList(e); }

Entry* newEntry(int8_t isFree, int32_t offset, int32_t length) {
    Entry* e = static_cast<Entry*>(myallocList(sizeof(Entry), 0));
    if (e) {
        e->free = isFree;
        e->offset = offset;
        e->length = length;
    }
    return e;
}

}  // namespace

QelFileTempStore::QelFileTempStore(VekMsg*& result, const VekString& fileName) {
    if (result) return;
    // The node-block size of the entry list is system string 122; anything
    // but a positive number there leaves the list unmade.
    long blockSize = vkstringPositive(122);
    entries_ = blockSize > 0 ? vkListCreate(blockSize) : nullptr;
    if (!entries_) {
        result = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    // Exclusive: a name that exists already is someone else's file. Only
    // its owner may read a scratch file.
    VekAbsBinaryFile* f = nullptr;
    VekOwnerOnlyFiles ownerOnly;
    if (VekMsg* m = VekBinaryFileCreate(fileName.c_str(), f, 0)) {
        result = m;
        return;
    }
    f->setDurable(false);
    file_ = f;
    name_ = fileName;
}

QelFileTempStore::~QelFileTempStore() {
    if (entries_) vkListReleaseAndFree(entries_, freeEntry);
    if (file_) {
        delete file_;
        if (VekMsg* m = VekFileRemove(name_.c_str())) VekReportWarning(m);
    }
}

VekString QelFileTempStore::fileName() const { return file_ ? name_ : VekString(); }

long QelFileTempStore::entryCount() const { return vkListSize(entries_); }

bool QelFileTempStore::entryAt(long index, Entry& out) const {
    Entry* e = static_cast<Entry*>(vkListAt(entries_, index + 1));
    if (!e) return false;
    out = *e;
    return true;
}

// The entry in use at the handle's offset, with its neighbours; null when
// the handle names no live blob.
Entry* QelFileTempStore::find(QelTempHandle handle, Entry** previous, Entry** next) const {
    if (previous) *previous = nullptr;
    if (next) *next = nullptr;
    if (handle < 0 || handle > INT32_MAX) return nullptr;
    Opaque cursor;
    Entry* before = nullptr;
    while (Entry* e = static_cast<Entry*>(vkListNext(entries_, cursor))) {
        if (e->offset > handle) return nullptr;
        if (e->offset == handle) {
            if (e->free) return nullptr;
            if (previous) *previous = before;
            if (next) *next = static_cast<Entry*>(vkListNext(entries_, cursor));
            return e;
        }
        before = e;
    }
    return nullptr;
}

VekMsg* QelFileTempStore::put(const void* data, long length, QelTempHandle* handle) {
    if (length < 1) return badLength(0, length, 0);
    if (!file_ || !entries_) return VekError(kVekErrOutOfMemory, nullptr);
    if (length > kMaxFileBytes) {
        VekString n = decimal(length);
        return VekErrorArgs(kTempErrFileFull, {fileName().c_str(), n.c_str()});
    }
    const int32_t n = static_cast<int32_t>(length);

    // 1. First fit among the holes.
    Entry* taken = nullptr;
    Opaque cursor;
    while (Entry* e = static_cast<Entry*>(vkListNext(entries_, cursor))) {
        if (e->free && e->length >= n) {
            taken = e;
            break;
        }
    }
    if (taken) {
        taken->free = 0;
        if (taken->length > n) {
            Entry* rest = newEntry(1, taken->offset + n, taken->length - n);
            if (!rest || !vkListInsertBy(entries_, rest, byOffset)) {
                myfreeList(rest);
                taken->free = 1;
                return VekError(kVekErrOutOfMemory, nullptr);
            }
            taken->length = n;
        }
    } else {
        // 2. No hole fits: the blob goes at the end of the file.
        Entry* e = newEntry(0, 0, n);
        if (!e) return VekError(kVekErrOutOfMemory, nullptr);
        VekFileOffset end;
        if (VekMsg* m = file_->getLength(end)) {
            myfreeList(e);
            return m;
        }
        const int64_t oldLength = end.asInt64();
        if (oldLength < 0 || oldLength + n > kMaxFileBytes) {
            myfreeList(e);
            VekString asked = decimal(length);
            return VekErrorArgs(kTempErrFileFull, {fileName().c_str(), asked.c_str()});
        }
        if (VekMsg* m = file_->setLength(VekFileOffset::fromInt64(oldLength + n))) {
            myfreeList(e);
            return m;
        }
        e->offset = static_cast<int32_t>(oldLength);
        if (!vkListInsertBy(entries_, e, byOffset)) {
            myfreeList(e);
            // Give the bytes back, so that the entries still cover the file.
            if (VekMsg* m = file_->setLength(end)) VekReportWarning(m);
            return VekError(kVekErrOutOfMemory, nullptr);
        }
        taken = e;
    }

    // 3. The bytes. The file is not durable: the flush pushes no more than a
    // file kind with buffers of its own holds, and never syncs.
    long written = 0;
    VekMsg* m = file_->write(VekFileOffset(taken->offset), data, static_cast<unsigned long>(n), written);
    if (!m) m = file_->flush();
    if (m) {
        // Nobody will ever hold this handle: take the space back.
        Entry* before = nullptr;
        Entry* after = nullptr;
        // Undo after a failure: the first failure is the answer.
        if (find(taken->offset, &before, &after) == taken) vkIgnore(release(taken, before, after));
        return m;
    }
    *handle = taken->offset;
    return nullptr;
}

VekMsg* QelFileTempStore::get(QelTempHandle handle, void* buffer, long wanted, long* got) {
    Entry* e = find(handle, nullptr, nullptr);
    if (!e) return noBlob(handle);
    if (wanted < 0) return badLength(handle, wanted, e->length);
    long n = wanted < e->length ? wanted : e->length;
    long count = 0;
    if (n > 0) {
        if (VekMsg* m = file_->read(VekFileOffset(e->offset), buffer, static_cast<unsigned long>(n), count)) {
            *got = count;
            return m;
        }
    }
    *got = count;
    return nullptr;
}

VekMsg* QelFileTempStore::update(QelTempHandle handle, const void* data, long length) {
    Entry* e = find(handle, nullptr, nullptr);
    if (!e) return noBlob(handle);
    // A longer write would run into the next blob.
    if (length < 0 || length > e->length) return badLength(handle, length, e->length);
    if (length == 0) return nullptr;
    long written = 0;
    if (VekMsg* m = file_->write(VekFileOffset(e->offset), data, static_cast<unsigned long>(length), written))
        return m;
    return file_->flush();
}

// Marks the entry free and merges it with free neighbours on both sides.
VekMsg* QelFileTempStore::release(Entry* entry, Entry* previous, Entry* next) {
    if (previous && previous->free) {
        previous->length += entry->length;
        vkListDeleteBy(entries_, entry, nullptr, freeEntry);
        entry = previous;
    } else {
        entry->free = 1;
    }
    if (next && next->free) {
        entry->length += next->length;
        vkListDeleteBy(entries_, next, nullptr, freeEntry);
    }
    return nullptr;
}

VekMsg* QelFileTempStore::free(QelTempHandle handle) {
    Entry* previous = nullptr;
    Entry* next = nullptr;
    Entry* e = find(handle, &previous, &next);
    if (!e) return noBlob(handle);
    return release(e, previous, next);
}

VekMsg* QelFileTempStore::reopen(const VekString& newName) {
    if (newName.empty() || !file_) return nullptr;
    const VekString oldName = name_;
    // The blobs keep their offsets only in a file that starts empty.
    if (binaryFileSize(newName.c_str()) > 0)
        return VekErrorArgs(kTempErrReopen, {oldName.c_str(), newName.c_str()});
    if (!appendFile(oldName.c_str(), newName.c_str())) {
        (void)VekFileRemove(newName.c_str());
        return VekErrorArgs(kTempErrReopen, {oldName.c_str(), newName.c_str()});
    }
    VekAbsBinaryFile* f = nullptr;
    if (VekMsg* m = VekBinaryFileOpenReadWrite(newName.c_str(), f)) {
        (void)VekFileRemove(newName.c_str());
        return m;
    }
    f->setDurable(false);
    delete file_;
    file_ = f;
    name_ = newName;
    return nullptr;
}
