// The temporary store: blobs of bytes kept by handle, in memory or in a
// scratch file, for data that lives no longer than the process (the pages of
// paged arrays, and so the hit tables and the other large lists built on
// them).
//
// Two variants share one interface:
//   - QelMemTempStore: each blob is a block of the memory pools and its
//     handle is the block's address (pointer width). The store keeps the
//     length of every live block, so that it can refuse a handle it did not
//     give out, a handle already freed and an update longer than the blob.
//   - QelFileTempStore: blobs lie in one scratch file and a handle is the
//     blob's byte offset in it, a signed 32-bit number: the file never grows
//     beyond 2^31 - 1 bytes (a put that would pass that is refused). Space
//     is placed first fit over a list of entries sorted by offset that covers
//     the file without gaps; a freed blob becomes a hole, merged with free
//     neighbours, and the file never shrinks. The scratch file is created
//     exclusively (an existing name is refused), is not durable (flushing it
//     never syncs) and is removed when the store is deleted.
//
// Every operation returns null on success or a result of the error context.
// Rules common to both variants:
//   - put stores at least one byte;
//   - get copies at most the blob's stored length: asking for more reports
//     the stored length as got;
//   - update writes at most the blob's stored length: a longer update is
//     refused and changes nothing;
//   - get, update and free of a handle that names no live blob (never given
//     out, or freed already) are refused.
//
// Results:
//   0x40020 (262176) no memory for the store, an entry, the list or a blob
//   0x60014 (393236) the handle names no live blob (%1 = the handle)
//   0x60015 (393237) reopen could not carry the scratch file to the new one
//                    (%1 = old name, %2 = new name)
//   0x60017 (393239) a length the blob cannot take: a put of fewer than one
//                    byte, a negative get, an update longer than the blob
//                    (%1 = handle, %2 = length asked, %3 = stored length)
//   0x60018 (393240) the scratch file would pass 2^31 - 1 bytes
//                    (%1 = file name, %2 = bytes asked)
//   and the file layer's results for the scratch file.
//
// One thread at a time, like the rest of the library.
#ifndef QEL_TEMPSTORE_H
#define QEL_TEMPSTORE_H

#include <cstddef>
#include <cstdint>

#include "qel/vekerror.h"
#include "qel/vekstring.h"

class VekAbsBinaryFile;
struct VkList;

// A blob's handle: a block address in memory, a byte offset in a file.
typedef intptr_t QelTempHandle;

enum : int32_t {
    kTempErrNoBlob = 0x60014,
    kTempErrReopen = 0x60015,
    kTempErrLength = 0x60017,
    kTempErrFileFull = 0x60018,
};

class QelTempStore {
public:
    // A new store: a file store on the named scratch file, which must not
    // exist yet, or a memory store for an empty name. Null, with the reason
    // in result, when the store cannot be made; null at once when result
    // already holds an error.
    static QelTempStore* create(VekMsg*& result, const VekString& fileName);

    QelTempStore(const QelTempStore&) = delete;
    QelTempStore& operator=(const QelTempStore&) = delete;
    virtual ~QelTempStore();

    // Stores a copy of length bytes; *handle names it from then on.
    [[nodiscard]] virtual VekMsg* put(const void* data, long length, QelTempHandle* handle) = 0;
    // Copies min(wanted, stored length) bytes into buffer; *got is that count.
    [[nodiscard]] virtual VekMsg* get(QelTempHandle handle, void* buffer, long wanted, long* got) = 0;
    // Gives the blob up; the handle may be handed out again later.
    [[nodiscard]] virtual VekMsg* free(QelTempHandle handle) = 0;
    // Overwrites the first length bytes of the blob.
    [[nodiscard]] virtual VekMsg* update(QelTempHandle handle, const void* data, long length) = 0;
    // Moves a file store to a new scratch file, with every blob and handle
    // kept; a memory store has nothing to move.
    [[nodiscard]] virtual VekMsg* reopen(const VekString& newName) = 0;

    // Objects come from the memory pools; null when no memory is left.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;

protected:
    QelTempStore() = default;
};

class QelMemTempStore : public QelTempStore {
public:
    QelMemTempStore();
    // Frees the blocks that their users did not free.
    ~QelMemTempStore() override;

    [[nodiscard]] VekMsg* put(const void* data, long length, QelTempHandle* handle) override;
    [[nodiscard]] VekMsg* get(QelTempHandle handle, void* buffer, long wanted, long* got) override;
    [[nodiscard]] VekMsg* free(QelTempHandle handle) override;
    [[nodiscard]] VekMsg* update(QelTempHandle handle, const void* data, long length) override;
    // Nothing to move: success.
    [[nodiscard]] VekMsg* reopen(const VekString& newName) override;

    // The number of live blobs.
    long blobCount() const;

private:
    struct Blocks;
    Blocks* blocks_;  // live block address -> stored length
};

class QelFileTempStore : public QelTempStore {
public:
    // One entry of the file: a blob in use or a free hole.
    struct Entry {
        int8_t free;     // 1 free, 0 in use
        int32_t offset;  // byte position in the file; a used entry's handle
        int32_t length;
    };

    // Makes the entry list (its node-block size is system string 122) and
    // creates the scratch file exclusively; a failure is left in result
    // (which must hold no error on entry) and the object must be deleted.
    QelFileTempStore(VekMsg*& result, const VekString& fileName);
    // Frees the entries and removes the scratch file.
    ~QelFileTempStore() override;

    [[nodiscard]] VekMsg* put(const void* data, long length, QelTempHandle* handle) override;
    [[nodiscard]] VekMsg* get(QelTempHandle handle, void* buffer, long wanted, long* got) override;
    [[nodiscard]] VekMsg* free(QelTempHandle handle) override;
    [[nodiscard]] VekMsg* update(QelTempHandle handle, const void* data, long length) override;
    // Copies the whole scratch file to newName (an empty file, or none yet)
    // and goes on in that file; the old file stays on disk for whoever else
    // may use it (a forked parent). An empty newName changes nothing. A
    // newName that already holds bytes is refused (0x60015), as the blobs'
    // offsets would not hold there.
    [[nodiscard]] VekMsg* reopen(const VekString& newName) override;

    // The scratch file's name as given to create or reopen ("" when there is
    // no file).
    VekString fileName() const;
    // The entries in offset order (for tests and reports).
    long entryCount() const;
    bool entryAt(long index, Entry& out) const;

    // The largest size of a scratch file.
    static constexpr int64_t kMaxFileBytes = INT32_MAX;

private:
    Entry* find(QelTempHandle handle, Entry** previous, Entry** next) const;
    [[nodiscard]] VekMsg* release(Entry* entry, Entry* previous, Entry* next);

    VekAbsBinaryFile* file_ = nullptr;
    VekString name_;  // the name the file was made or opened under
    VkList* entries_ = nullptr;
};

#endif
