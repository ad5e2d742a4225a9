// VekRemoteFile: the part common to the remote kinds that serve reads from
// a downloaded document held in memory (HTTP, FTP read mode, news, gopher).
//
// Invariant: the file holds one reference on its document from the open
// until it is destroyed; bytes it reads are never freed under it.
#ifndef QEL_FOUNDATION_FILES_REMOTE_REMOTEFILE_H
#define QEL_FOUNDATION_FILES_REMOTE_REMOTEFILE_H

#include "foundation/files/remote/remotedocument.h"
#include "foundation/files/remote/remoteutil.h"
#include "qel/vekfile.h"

class VekRemoteFile : public VekAbsBinaryFile {
public:
    ~VekRemoteFile() override;

    [[nodiscard]] VekMsg* getLength(VekFileOffset& length) override;
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length) override;
    [[nodiscard]] VekMsg* modificationTime(long& seconds) override;
    [[nodiscard]] VekMsg* flush() override { return nullptr; }
    // Copies min(length - at, n) bytes (none when at is negative or at or
    // past the end); fewer than n is 0x40010 with the name.
    [[nodiscard]] VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override;
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override;

    // The downloaded bytes (null before a successful open).
    const VekRemoteDocument* document() const { return doc_; }

protected:
    VekRemoteFile() = default;
    // Takes over the caller's reference on doc.
    void hold(VekRemoteDocument* doc);

    VekRemoteDocument* doc_ = nullptr;
    // The document came from, or went to, a cache: the derived destructor
    // gives the cache its share back before the reference goes.
    bool cacheShare_ = false;
};

#endif
