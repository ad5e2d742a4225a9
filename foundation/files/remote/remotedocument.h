// VekRemoteDocument: the downloaded bytes of a remote file, shared by the
// open files that read them and the cache that keeps them.
//
// Invariant: a document lives while anyone holds a reference; a cache that
// drops or replaces an entry only removes its own reference, so an open
// file's bytes can never be freed under it.
#ifndef QEL_FOUNDATION_FILES_REMOTE_REMOTEDOCUMENT_H
#define QEL_FOUNDATION_FILES_REMOTE_REMOTEDOCUMENT_H

#include <cstddef>
#include <cstdint>

#include "foundation/files/remote/veksocket.h"
#include "qel/vekreference.h"
#include "qel/vekstring.h"

class VekRemoteDocument : public VekReference {
public:
    // Takes over a malloc'd block of length bytes (one more byte, a NUL,
    // follows them); the new document has no holder yet. Null when the
    // object cannot be made (the block is then freed).
    static VekRemoteDocument* adopt(char* bytes, std::size_t length);

    const char* data() const { return bytes_; }
    int32_t length() const { return length_; }

protected:
    ~VekRemoteDocument() override;

private:
    VekRemoteDocument(char* bytes, int32_t length) : bytes_(bytes), length_(length) {}
    char* bytes_;
    int32_t length_;
};

// The key of a cached document: the name as shown (without credentials)
// and, apart, the user information it was fetched with, which must match
// too, so that a copy fetched with one user's credentials is never served
// to a name with other credentials or none. Only shown() ever appears in
// a message.
struct VekCacheKey {
    VekString shown;
    VekString credentials;
    bool operator==(const VekCacheKey& o) const {
        return shown == o.shown && credentials == o.credentials;
    }
};

// A download held in memory: a block that starts at 8192 bytes and doubles
// as it fills, always with one spare byte for a terminating NUL, never
// beyond the download limit.
class VekDownload {
public:
    VekDownload() = default;
    ~VekDownload();
    VekDownload(const VekDownload&) = delete;
    VekDownload& operator=(const VekDownload&) = delete;

    // Makes room for at least one more byte: 0x40020 without memory, the
    // limit text (with name, already free of credentials) past the limit.
    [[nodiscard]] VekMsg* reserve(const char* name);
    // Free bytes at the end (after reserve()).
    char* end() { return bytes_ + length_; }
    std::size_t room() const { return capacity_ - length_; }
    void grew(std::size_t n) { length_ += n; bytes_[length_] = 0; }
    [[nodiscard]] VekMsg* append(const char* p, std::size_t n, const char* name);

    // One read of the stream into the free space.
    [[nodiscard]] VekMsg* readFrom(VekSocket* stream, const char* name);

    char* bytes() { return bytes_; }
    std::size_t length() const { return length_; }
    // Drops the first n bytes.
    void cutFront(std::size_t n);
    void truncate(std::size_t n);
    // Hands the block to a new document (with no holder yet); the download
    // is empty afterwards. Null without memory.
    VekRemoteDocument* release();

private:
    char* bytes_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;  // usable bytes; the block has one more
};

// The largest download a remote file keeps in memory: the environment
// variable VEK_REMOTE_MAX_SIZE (a decimal byte count above 0) read at each
// open, else 64 MiB.
std::size_t vkRemoteDownloadLimit();

#endif
