// VekW32BinaryFile: the local file kind, a VekAbsBinaryFile over a POSIX
// file descriptor (the name is the library's own: it stands where a Win32
// handle once did).
//
// Invariant: the descriptor is open from construction until destruction;
// every read and write is positioned (pread/pwrite) and complete, retried
// on EINTR and on partial transfers. flush() of a durable file is
// fdatasync(2), which also puts a changed length on the disk.
#ifndef QEL_FOUNDATION_FILES_LOCALFILE_H
#define QEL_FOUNDATION_FILES_LOCALFILE_H

#include <cstdint>
#include <cstdio>

#include "qel/vekfile.h"

class VekW32BinaryFile : public VekAbsBinaryFile {
public:
    // Takes over an open descriptor; name is the name given by the caller.
    VekW32BinaryFile(int fd, const char* name, bool durable = true);
    ~VekW32BinaryFile() override;
    VekW32BinaryFile(const VekW32BinaryFile&) = delete;
    VekW32BinaryFile& operator=(const VekW32BinaryFile&) = delete;

    [[nodiscard]] VekMsg* getLength(VekFileOffset& length) override;
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length) override;
    [[nodiscard]] VekMsg* modificationTime(long& seconds) override;
    VekString name() override { return name_; }
    [[nodiscard]] VekMsg* flush() override;
    [[nodiscard]] VekMsg* read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) override;
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override;
    void setDurable(bool durable) override { durable_ = durable; }
    // An open-file-description lock (fcntl F_OFD_SETLK) on the whole file.
    [[nodiscard]] VekMsg* lock(int mode) override;

    bool durable() const { return durable_; }
    int descriptor() const { return fd_; }

private:
    int fd_;
    VekString name_;
    bool durable_;
};

// While one of these lives, the local files the file layer creates (through
// VekBinaryFileCreate and vkLocalCreate) are readable and writable by their
// owner alone (mode 0600) rather than 0666 less the umask: scratch files,
// and the files of a database that has an access list. They nest.
class VekOwnerOnlyFiles {
public:
    VekOwnerOnlyFiles();
    ~VekOwnerOnlyFiles();
    VekOwnerOnlyFiles(const VekOwnerOnlyFiles&) = delete;
    VekOwnerOnlyFiles& operator=(const VekOwnerOnlyFiles&) = delete;
    // Whether one lives.
    static bool active();
};

// fopen(name, "w+b") with the creation mode of the file layer (0600 while a
// VekOwnerOnlyFiles lives): a new or emptied file for reading and writing,
// or null (errno set).
std::FILE* vkLocalCreateStream(const char* name);
// The same for a file made new: refused (null, errno EEXIST) when the name
// is there already, a symbolic link included.
std::FILE* vkLocalCreateNewStream(const char* name);

// The local routines of the dispatch (names without a "file:" prefix).
[[nodiscard]] VekMsg* vkLocalOpen(const char* name, VekAbsBinaryFile*& file, int write);
[[nodiscard]] VekMsg* vkLocalCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);
// The same with the permission bits given (before the umask), for files
// only their owner may read.
[[nodiscard]] VekMsg* vkLocalCreateMode(const char* name, VekAbsBinaryFile*& file, long sizeKB,
                                        unsigned mode);
[[nodiscard]] VekMsg* vkLocalRemove(const char* name);
[[nodiscard]] VekMsg* vkLocalRename(const char* from, const char* to);
[[nodiscard]] VekMsg* vkLocalExists(const char* name);
// Whether the name (a link followed) is a plain file: not a directory, a
// device, a pipe or a socket, which have no bytes to index.
bool vkLocalIsPlainFile(const char* name);
// The size of a plain file (a link followed) that its process may read, by
// one status and one access check (the file is not opened: a device stays
// untouched). False when it is missing, no plain file or not readable; the
// caller then asks through the file layer for the reason.
bool vkLocalReadablePlainFileSize(const char* name, int64_t& size);

// The part of a rename that crosses file systems: the source is copied to a
// new file beside the target, synced, renamed over the target, and then
// removed. On failure the target is as it was and the copy is gone; the
// result is the system's error alone (the caller wraps it).
[[nodiscard]] VekMsg* vkMoveAcrossDevices(const char* from, const char* to);

// The number of syncs the local files have made in this process (tests
// check that a durable flush syncs and a scratch file's does not).
uint64_t TEST_vkLocalSyncCount();

#endif
