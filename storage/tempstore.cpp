// QelTempStore::create and the memory variant of the temporary store.
#include "storage/tempstore.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "foundation/mempool.h"
#include "storage/tempstore_results.h"

// ---- QelTempStore ---------------------------------------------------------------------------

QelTempStore::~QelTempStore() = default;

// Being noexcept, a null from myalloc makes the new expression yield null without running the
// constructor, which is what lets create test the pointer.
void* QelTempStore::operator new(std::size_t size) noexcept { return myalloc(size); }

void QelTempStore::operator delete(void* p) noexcept { myfree(p); }

QelTempStore* QelTempStore::create(VekMsg*& result, const VekString& fileName) {
    // The file branch below reads result to learn whether the constructor failed, so it has to be
    // null on entry.
    if (result) return nullptr;
    if (fileName.empty()) {
        QelTempStore* store = new QelMemTempStore;
        if (!store) {
            result = VekError(kVekErrOutOfMemory, nullptr);
            return nullptr;
        }
        // The memory store's table is made on first use; nothing can fail here.
        return store;
    }
    QelFileTempStore* store = new QelFileTempStore(result, fileName);
    if (!store) {
        result = VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    }
    // The constructor has run by now, so its failure shows only in result; deleting the store runs
    // the destructor on whatever was set up.
    if (result) {
        delete store;
        return nullptr;
    }
    return store;
}

// ---- QelMemTempStore ------------------------------------------------------------------------

// The live blocks and their stored lengths. A handle is refused unless it is
// a key here, so a stale or foreign handle never reaches the pools.
struct QelMemTempStore::Blocks {
    std::unordered_map<QelTempHandle, long> lengths;
};

using qel_tempstore::badLength;
using qel_tempstore::noBlob;

QelMemTempStore::QelMemTempStore() : blocks_(nullptr) {}

QelMemTempStore::~QelMemTempStore() {
    if (!blocks_) return;
    // The keys are the block addresses themselves, so the blocks must be freed before the table
    // that lists them goes.
    for (auto& [handle, length] : blocks_->lengths) {
        (void)length;
        myfree(reinterpret_cast<void*>(handle));
    }
    delete blocks_;
}

long QelMemTempStore::blobCount() const {
    return blocks_ ? static_cast<long>(blocks_->lengths.size()) : 0;
}

VekMsg* QelMemTempStore::put(const void* data, long length, QelTempHandle* handle) {
    // No blob exists yet, so the handle and stored length are reported as 0.
    if (length < 1) return badLength(0, length, 0);
    if (!blocks_) {
        blocks_ = new (std::nothrow) Blocks;
        if (!blocks_) return VekError(kVekErrOutOfMemory, nullptr);
    }
    void* block = myalloc(static_cast<std::size_t>(length));
    if (!block) return VekError(kVekErrOutOfMemory, nullptr);
    QelTempHandle h = reinterpret_cast<QelTempHandle>(block);
    // Inserting may throw. The block is not in the table then, so it must be freed here or nothing
    // could find it again.
    try {
        blocks_->lengths.emplace(h, length);
    } catch (const std::bad_alloc&) {
        myfree(block);
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    std::memcpy(block, data, static_cast<std::size_t>(length));
    *handle = h;
    return nullptr;
}

VekMsg* QelMemTempStore::get(QelTempHandle handle, void* buffer, long wanted, long* got) {
    if (!blocks_) return noBlob(handle);
    auto it = blocks_->lengths.find(handle);
    if (it == blocks_->lengths.end()) return noBlob(handle);
    if (wanted < 0) return badLength(handle, wanted, it->second);
    // With 10 bytes stored, wanted 25 gives n = 10 and wanted 4 gives n = 4; wanted 0 succeeds
    // without touching buffer.
    long n = wanted < it->second ? wanted : it->second;
    if (n > 0) std::memcpy(buffer, reinterpret_cast<void*>(handle), static_cast<std::size_t>(n));
    *got = n;
    return nullptr;
}

VekMsg* QelMemTempStore::free(QelTempHandle handle) {
    if (!blocks_) return noBlob(handle);
    auto it = blocks_->lengths.find(handle);
    if (it == blocks_->lengths.end()) return noBlob(handle);
    // The entry must go along with the block: the pools may hand the same address out again, and
    // emplace in put would keep a leftover entry with its old length.
    blocks_->lengths.erase(it);
    myfree(reinterpret_cast<void*>(handle));
    return nullptr;
}

VekMsg* QelMemTempStore::update(QelTempHandle handle, const void* data, long length) {
    if (!blocks_) return noBlob(handle);
    auto it = blocks_->lengths.find(handle);
    if (it == blocks_->lengths.end()) return noBlob(handle);
    // The stored length never changes here: after a 4-byte update of a 10-byte blob, bytes 4 to 9
    // keep their old content and get still returns up to 10.
    if (length < 0 || length > it->second) return badLength(handle, length, it->second);
    if (length > 0) std::memcpy(reinterpret_cast<void*>(handle), data, static_cast<std::size_t>(length));
    return nullptr;
}

VekMsg* QelMemTempStore::reopen(const VekString& newName) {
    (void)newName;
    return nullptr;
}
