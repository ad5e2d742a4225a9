// Reads from a downloaded document; the operations remote files refuse.
#include "foundation/files/remote/remotefile.h"

#include <cstring>

// Serves reads by copying from a document in memory and refuses changes. A derived class passes a
// counted document to hold(), and the reference is given back here; until a document is held the
// length is 0 and a read of one or more bytes ends in the end-of-file error.
VekRemoteFile::~VekRemoteFile() {
    // A derived destructor has already given back its cache share.
    if (doc_) doc_->removeReference();
}

void VekRemoteFile::hold(VekRemoteDocument* doc) {
    if (doc_) doc_->removeReference();
    doc_ = doc;
}

VekMsg* VekRemoteFile::getLength(VekFileOffset& length) {
    length = VekFileOffset(static_cast<int32_t>(doc_ ? doc_->length() : 0));
    return nullptr;
}

VekMsg* VekRemoteFile::setLength(const VekFileOffset&) {
    return VekError(kVekErrRemoteNoSetLength, nullptr);
}

VekMsg* VekRemoteFile::modificationTime(long&) { return VekError(kVekErrRemoteNoModTime, nullptr); }

VekMsg* VekRemoteFile::read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) {
    count = 0;
    int64_t length = doc_ ? doc_->length() : 0;
    int64_t offset = at.asInt64();
    // For a length of 100, a read of 20 at 90 copies 10 and reports the end of file; n of 0
    // succeeds at any offset.
    if (offset >= 0 && offset < length) {
        int64_t k = length - offset;
        if (static_cast<uint64_t>(k) > n) k = static_cast<int64_t>(n);
        std::memcpy(buffer, doc_->data() + offset, static_cast<std::size_t>(k));
        count = static_cast<long>(k);
    }
    if (static_cast<unsigned long>(count) < n) {
        return VekErrorArgs(kVekErrEndOfFile, {name().c_str()});
    }
    return nullptr;
}

VekMsg* VekRemoteFile::write(const VekFileOffset&, const void*, unsigned long, long& count) {
    count = 0;
    return VekError(kVekErrRemoteNoWrite, nullptr);
}
