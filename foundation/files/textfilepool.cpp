// QelTextFilePool: shared text files by name.
#include "foundation/files/textfilepool.h"

#include <algorithm>
#include <cstring>
#include <new>

// Serves shared open text files from a vector that is searched by name and grows in steps. An open
// first tries find() and only on a miss opens the file, storing it with one reference for the pool
// and adding a second for the caller. A release drops the caller's reference and, once only the
// pool's is left, may sweep out the unused files. Reference counts carry all the state of use, so
// each successful open needs its own release.
QelTextFilePool::QelTextFilePool(VekMsg*& result, long limit) : limit_(limit) {
    result = nullptr;
    files_.reserve(static_cast<std::size_t>(capacity_));
}

QelTextFilePool::~QelTextFilePool() { clear(); }

VekTextFile* QelTextFilePool::find(const char* name) const {
    if (name == nullptr) return nullptr;
    const std::size_t n = std::strlen(name);
    for (VekTextFile* f : files_) {
        VekString fileName = f->name();
        if (fileName.size() == n && std::memcmp(fileName.data(), name, n) == 0) return f;
    }
    return nullptr;
}

VekMsg* QelTextFilePool::open(const char* name, VekTextFile*& file, long bufferSize,
                              long readBehind) {
    // A miss leaves file null, and it stays null on each failing path below.
    file = find(name);
    if (file != nullptr) {
        file->addReference();
        return nullptr;
    }
    VekTextFile* opened = nullptr;
    if (VekMsg* r = VekTextFileOpenRead(name, opened, bufferSize, readBehind)) return r;
    try {
        if (static_cast<long>(files_.size()) == capacity_) {
            // Reserving before capacity_ changes keeps the two in step if memory runs out, and
            // push_back then has a slot ready. After clear(), 0 == 0 brings the first 64 slots
            // back.
            files_.reserve(static_cast<std::size_t>(capacity_ + kSlotStep));
            capacity_ += kSlotStep;
        }
        files_.push_back(opened);  // the pool keeps the opening reference
    } catch (const std::bad_alloc&) {
        opened->removeReference();
        return VekError(kVekErrOutOfMemory, nullptr);
    }
    opened->addReference();  // the caller's
    file = opened;
    return nullptr;
}

long QelTextFilePool::idleCount() const {
    return static_cast<long>(std::count_if(files_.begin(), files_.end(),
                                           [](VekTextFile* f) { return f->references() == 1; }));
}

void QelTextFilePool::closeIdle() {
    std::vector<VekTextFile*> idle;
    // The partition is stable so that the remaining files keep their opening order, which find()
    // follows.
    auto keep = std::stable_partition(files_.begin(), files_.end(),
                                      [](VekTextFile* f) { return f->references() != 1; });
    idle.assign(keep, files_.end());
    files_.erase(keep, files_.end());
    for (VekTextFile* f : idle) f->removeReference();
}

VekMsg* QelTextFilePool::release(VekTextFile* file, int force) {
    if (file == nullptr) return nullptr;
    const bool pooled = std::find(files_.begin(), files_.end(), file) != files_.end();
    if (!pooled) {
        file->removeReference();
        return nullptr;
    }
    if (file->references() <= 1) return nullptr;  // the caller holds no reference
    file->removeReference();
    if (file->references() != 1) return nullptr;  // still in use elsewhere
    // With a limit of 2, the third idle file closes all three, not just one.
    if (!force && idleCount() <= limit_) return nullptr;
    closeIdle();
    return nullptr;
}

void QelTextFilePool::clear() {
    std::vector<VekTextFile*> files;
    // The vector is emptied before any reference is dropped, so the pool no longer lists a file
    // that is being closed.
    files.swap(files_);
    for (VekTextFile* f : files) f->removeReference();
    capacity_ = 0;  // slots come back with the next open
}
