/*
 * Keeps a growing array of scratch files that is filled once by appending and then drained once
 * from the front. Writes go to the last entry, and a new file is begun when the next piece would
 * pass the limit. The first read ends writing for good, then walks the entries in order and
 * removes each file as it is used up. One offset serves both phases, so it returns to 0 at every
 * change of file and at the switch from writing to reading. Causes of failure are wrapped in the
 * code of the operation that met them.
 */
#include "engine/runfiles.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/files/scratchdir.h"
#include "foundation/mempool.h"
#include "qel/fileoffset.h"
#include "qel/filehelpers.h"
#include "qel/vekfile.h"
#include "qel/vekstring.h"

namespace {

std::string& defaultDirectory() {
    static std::string dir;
    return dir;
}

char* copyText(const char* s) {
    size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(myalloc(n));
    if (p) std::memcpy(p, s, n);
    return p;
}

}  // namespace

// Null or an empty string clears the setting, and qelTempFileDirectory() then answers with the
// scratch directory again.
void qelSetTempFileDirectory(const char* directory) {
    defaultDirectory() = directory ? directory : "";
}

const char* qelTempFileDirectory() {
    if (!defaultDirectory().empty()) return defaultDirectory().c_str();
    return vkScratchDirectory();
}

QelTempRunList::QelTempRunList(int32_t maxFileBytes, const char* directory)
    : maximum_(maxFileBytes) {
    entries_ = static_cast<Entry*>(myalloc(sizeof(Entry)));
    if (directory) directory_ = copyText(directory);
    if (!entries_ || (directory && !directory_)) {
        noMemory_ = true;
        return;
    }
    capacity_ = 1;
}

// Entries below readIndex_ were removed while reading, so only the rest still have files on disk.
QelTempRunList::~QelTempRunList() {
    for (int32_t i = readIndex_; i < count_; i++) removeFile(i);
    myfree(entries_);
    myfree(directory_);
}

VekMsg* QelTempRunList::status() const {
    return noMemory_ ? VekErrorArgs(kVekErrOutOfMemory, {}) : nullptr;
}

const char* QelTempRunList::fileName(int32_t i) const {
    return i >= 0 && i < count_ ? entries_[i].name : nullptr;
}

void QelTempRunList::closeFile(int32_t i) {
    if (i < 0 || i >= count_ || !entries_[i].file) return;
    delete entries_[i].file;
    entries_[i].file = nullptr;
}

// The entry itself stays in the array with both pointers null, so the indexes of the other files
// do not shift.
void QelTempRunList::removeFile(int32_t i) {
    closeFile(i);
    if (!entries_[i].name) return;
    if (VekMsg* m = VekFileRemove(entries_[i].name))
        VekReportTrouble(VekErrorArgs(kQelRunRemoveFailed, {decimal(i).c_str()}, m));
    myfree(entries_[i].name);
    entries_[i].name = nullptr;
}

VekMsg* QelTempRunList::newWriteFile() {
    if (noMemory_) return status();
    if (count_ + 1 > capacity_) {
        int32_t grown = capacity_ * 2;
        // The result goes to a separate pointer first: when myrealloc fails, entries_ must still
        // lead to the names the destructor removes.
        void* p = myrealloc(entries_, sizeof(Entry) * static_cast<size_t>(grown));
        if (!p) return VekErrorArgs(kQelRunNoMemory, {decimal(grown).c_str()});
        entries_ = static_cast<Entry*>(p);
        capacity_ = grown;
    }
    // Only the newest file is kept open for writing. The finished one keeps its name, by which
    // reading opens it again.
    if (count_ > 0) closeFile(count_ - 1);
    char templ[64];
    std::snprintf(templ, sizeof templ, "%ldidXXXXXX", static_cast<long>(getpid()));
    const char* directory = directory_ ? directory_ : qelTempFileDirectory();
    char* name = directory ? makeTempPath(directory, templ) : nullptr;
    if (!name) return VekErrorArgs(kQelRunNoName, {decimal(count_).c_str()});
    // makeTempPath left an empty file of our own under the name.
    VekAbsBinaryFile* file = nullptr;
    if (VekMsg* m = VekBinaryFileOpenReadWrite(name, file)) {
        VekMsg* r = VekErrorArgs(kQelRunCreateFailed, {name}, m);
        vkIgnore(VekFileRemove(name));
        myfree(name);
        return r;
    }
    file->setDurable(false);
    entries_[count_].file = file;
    entries_[count_].name = name;
    // Counted only after both pointers are stored, so a failure above leaves the list as long as
    // it was.
    count_++;
    offset_ = 0;
    return nullptr;
}

VekMsg* QelTempRunList::write(const void* data, int32_t length) {
    if (noMemory_) return VekErrorArgs(kQelRunWriteFailed, {}, status());
    if (!writing_ || length < 0) return VekErrorArgs(kQelRunWriteFailed, {});
    if (length == 0) return nullptr;
    bool fresh = count_ == 0 || !entries_[count_ - 1].file;
    // With a limit of 100 and 60 bytes written, 40 more still fit, while 41 start a new file. The
    // sum is taken in 64 bits because two 32-bit values could overflow.
    if (fresh || (offset_ > 0 && int64_t{offset_} + length > maximum_)) {
        if (VekMsg* m = newWriteFile()) return VekErrorArgs(kQelRunWriteFailed, {}, m);
    }
    long wrote = 0;
    if (VekMsg* m = entries_[count_ - 1].file->write(VekFileOffset(offset_), data,
                                                     static_cast<unsigned long>(length), wrote))
        return VekErrorArgs(kQelRunWriteFailed, {}, m);
    offset_ += length;
    return nullptr;
}

void QelTempRunList::endWriting() {
    if (count_ > 0) closeFile(count_ - 1);
    offset_ = 0;
    writing_ = 0;
}

VekMsg* QelTempRunList::nextReadFile() {
    if (readIndex_ < count_) removeFile(readIndex_);
    readIndex_++;
    offset_ = 0;
    if (readIndex_ >= count_) return nullptr;
    if (VekMsg* m = VekBinaryFileOpenRead(entries_[readIndex_].name, entries_[readIndex_].file))
        return m;
    return nullptr;
}

VekMsg* QelTempRunList::read(void* buffer, int32_t length, long* got) {
    *got = 0;
    if (noMemory_) return VekErrorArgs(kQelRunReadFailed, {}, status());
    if (writing_) endWriting();
    auto* out = static_cast<uint8_t*>(buffer);
    while (*got < length && readIndex_ < count_) {
        Entry& e = entries_[readIndex_];
        if (!e.file) {
            // This opens the first file; nextReadFile opens the later ones itself.
            if (VekMsg* m = VekBinaryFileOpenRead(e.name, e.file))
                return VekErrorArgs(kQelRunReadFailed, {}, m);
        }
        long n = 0;
        unsigned long want = static_cast<unsigned long>(length - *got);
        VekMsg* m = e.file->read(VekFileOffset(offset_), out + *got, want, n);
        // End of file is no failure here: the bytes that came with it are counted below, and the
        // next file follows.
        if (m && m->errorCode() != kVekErrEndOfFile) return VekErrorArgs(kQelRunReadFailed, {}, m);
        if (n < 0) n = 0;
        *got += n;
        offset_ += static_cast<int32_t>(n);
        // Reading 120 bytes from files of 100 and 50 takes 100, moves on, then takes 20 at offset
        // 0 of the second. A read that is filled exactly stays on its file, even at its end; the
        // next call then gets 0 bytes and moves on.
        if (m || static_cast<unsigned long>(n) < want) {
            if (VekMsg* r = nextReadFile()) return VekErrorArgs(kQelRunReadFailed, {}, r);
        }
    }
    return nullptr;
}
