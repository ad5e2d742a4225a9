// The local file kind: VekW32BinaryFile over a POSIX descriptor, the local
// routines of the dispatch and the scratch-file constructor.
#include "foundation/files/localfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <string>

#include "foundation/cboundary.h"
#include "foundation/files/filekinds.h"
#include "foundation/files/filemessages.h"
#include "foundation/files/oslock.h"

namespace {

uint64_t gSyncCount = 0;
int gOwnerOnly = 0;  // live VekOwnerOnlyFiles

// One system call moves at most this many bytes; the loops do the rest.
constexpr unsigned long kMaxTransfer = 1ul << 30;

// The position handed to the system: the offset's magnitude (its sign does
// not position).
off_t position(const VekFileOffset& at) {
    int64_t v = at.asInt64();
    return static_cast<off_t>(v < 0 ? -v : v);
}

[[nodiscard]] VekMsg* systemError(int err) { return VekWin32Error(static_cast<unsigned long>(err), nullptr); }

// A positioned failure: the number with the name, the offset and the count
// asked for, wrapping the cause.
[[nodiscard]] VekMsg* transferError(long code, const VekString& name, const VekFileOffset& at, unsigned long n,
                      VekMsg* cause) {
    VekString off = fileOffsetToDecimal(at);
    VekString cnt = decimal(n);
    return VekErrorArgs(code, {name.c_str(), off.c_str(), cnt.c_str()}, cause);
}

int openRetrying(const char* name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(name, flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all n bytes at the descriptor's current position: 0, or an errno.
int writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return EIO;
        p += put;
        n -= static_cast<std::size_t>(put);
    }
    return 0;
}

}  // namespace

// ---- VekW32BinaryFile ---------------------------------------------------------------------

VekW32BinaryFile::VekW32BinaryFile(int fd, const char* name, bool durable)
    : fd_(fd), name_(name), durable_(durable) {}

VekW32BinaryFile::~VekW32BinaryFile() {
    // Nothing is left to report here: durable data was pushed by flush().
    if (fd_ >= 0) ::close(fd_);
}

VekMsg* VekW32BinaryFile::getLength(VekFileOffset& length) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return VekError(systemError(errno), kVekErrCannotGetLength, nullptr);
    length = VekFileOffset::fromInt64(static_cast<int64_t>(st.st_size));
    return nullptr;
}

VekMsg* VekW32BinaryFile::setLength(const VekFileOffset& length) {
    int rc;
    do {
        rc = ::ftruncate(fd_, static_cast<off_t>(length.asInt64()));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        VekMsg* cause = systemError(errno);
        VekString off = fileOffsetToDecimal(length);
        return VekErrorArgs(kVekErrCannotSetLength, {name_.c_str(), off.c_str()}, cause);
    }
    return nullptr;
}

// The time of the last write as calendar seconds (st_mtime). The Win32 form
// read UTC fields as local time and so was shifted by the zone offset; that
// shift is not reproduced: values are true calendar times, and callers only
// compare them with each other.
VekMsg* VekW32BinaryFile::modificationTime(long& seconds) {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return VekErrorArgs(kVekErrCannotGetLength, {name_.c_str()}, systemError(errno));
    seconds = static_cast<long>(st.st_mtime);
    return nullptr;
}

// Open-file-description locks (oslock.h): they exclude other processes and
// other opens of the same file in this process, and go with the descriptor.
VekMsg* VekW32BinaryFile::lock(int mode) {
    if (mode != kVekLockShared && mode != kVekLockExclusive) {
        if (vkLockFileRelease(fd_) != 1) return VekErrorArgs(kVekErrLockRefused, {name_.c_str()}, systemError(errno));
        return nullptr;
    }
    int r = vkLockFileAcquire(fd_, mode == kVekLockExclusive ? 1 : 0, 0);
    if (r == 1) return nullptr;
    return VekErrorArgs(kVekErrLockRefused, {name_.c_str()}, r < 0 ? systemError(errno) : nullptr);
}

VekMsg* VekW32BinaryFile::flush() {
    if (!durable_) return nullptr;
    int rc;
    do {
        rc = ::fdatasync(fd_);
    } while (rc != 0 && errno == EINTR);
    // EINVAL: the descriptor (a pipe, a device) has nothing to sync.
    if (rc != 0 && errno != EINVAL)
        return VekErrorArgs(kVekErrCannotFlush, {name_.c_str()}, systemError(errno));
    ++gSyncCount;
    return nullptr;
}

VekMsg* VekW32BinaryFile::read(const VekFileOffset& at, void* buffer, unsigned long n,
                               long& count) {
    count = 0;
    const off_t pos = position(at);
    char* p = static_cast<char*>(buffer);
    unsigned long done = 0;
    while (done < n) {
        unsigned long want = n - done < kMaxTransfer ? n - done : kMaxTransfer;
        ssize_t got = ::pread(fd_, p + done, want, pos + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            count = static_cast<long>(done);
            return transferError(0x40003, name_, at, n, systemError(errno));
        }
        if (got == 0) break;  // the end of the file
        done += static_cast<unsigned long>(got);
    }
    count = static_cast<long>(done);
    if (done < n) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
    return nullptr;
}

VekMsg* VekW32BinaryFile::write(const VekFileOffset& at, const void* buffer, unsigned long n,
                                long& count) {
    count = 0;
    const off_t pos = position(at);
    const char* p = static_cast<const char*>(buffer);
    unsigned long done = 0;
    while (done < n) {
        unsigned long want = n - done < kMaxTransfer ? n - done : kMaxTransfer;
        ssize_t put = ::pwrite(fd_, p + done, want, pos + static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR) continue;
            count = static_cast<long>(done);
            return transferError(0x40004, name_, at, n, systemError(errno));
        }
        if (put == 0) {
            // The system took nothing and named no error: still a failed
            // write, never a silent loss of the rest.
            count = static_cast<long>(done);
            return transferError(0x40004, name_, at, n, nullptr);
        }
        done += static_cast<unsigned long>(put);
    }
    count = static_cast<long>(done);
    return nullptr;
}

uint64_t TEST_vkLocalSyncCount() { return gSyncCount; }

// ---- Local routines -----------------------------------------------------------------------

VekMsg* vkLocalOpen(const char* name, VekAbsBinaryFile*& file, int write) {
    file = nullptr;
    int fd = openRetrying(name, (write ? O_RDWR : O_RDONLY) | O_CLOEXEC, 0);
    if (fd < 0) return VekErrorArgs(kVekErrCannotOpen, {name}, systemError(errno));
    struct stat st;
    int err = ::fstat(fd, &st) != 0 ? errno : (S_ISDIR(st.st_mode) ? EISDIR : 0);
    if (err) {
        // Only files open; a directory is refused.
        ::close(fd);
        return VekErrorArgs(kVekErrCannotOpen, {name}, systemError(err));
    }
    VekW32BinaryFile* f = new (std::nothrow) VekW32BinaryFile(fd, name);
    if (!f) {
        ::close(fd);
        return VekErrorArgs(kVekErrCannotOpen, {name}, VekError(kVekErrOutOfMemory, nullptr));
    }
    file = f;
    return nullptr;
}

VekOwnerOnlyFiles::VekOwnerOnlyFiles() { ++gOwnerOnly; }
VekOwnerOnlyFiles::~VekOwnerOnlyFiles() { --gOwnerOnly; }
bool VekOwnerOnlyFiles::active() { return gOwnerOnly > 0; }

namespace {

std::FILE* createStream(const char* name, int flags) {
    int fd = openRetrying(name, O_RDWR | O_CREAT | O_CLOEXEC | flags, gOwnerOnly > 0 ? 0600 : 0666);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "w+b");
    if (!f) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return f;
}

}  // namespace

std::FILE* vkLocalCreateStream(const char* name) { return createStream(name, O_TRUNC); }

std::FILE* vkLocalCreateNewStream(const char* name) { return createStream(name, O_EXCL | O_NOFOLLOW); }

VekMsg* vkLocalCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB) {
    return vkLocalCreateMode(name, file, sizeKB, gOwnerOnly > 0 ? 0600 : 0666);
}

VekMsg* vkLocalCreateMode(const char* name, VekAbsBinaryFile*& file, long sizeKB, unsigned mode) {
    file = nullptr;
    // Exclusive, so a link planted under the name is never followed.
    int fd = openRetrying(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) return VekErrorArgs(kVekErrFileExists, {name}, systemError(errno));
    VekW32BinaryFile* f = new (std::nothrow) VekW32BinaryFile(fd, name);
    if (!f) {
        ::close(fd);
        ::unlink(name);
        return VekErrorArgs(kVekErrFileExists, {name}, VekError(kVekErrOutOfMemory, nullptr));
    }
    if (sizeKB > 0) {
        const int64_t bytes = sizeKB > VekFileOffset::kMaxMagnitude / 1024
                                  ? VekFileOffset::kMaxMagnitude
                                  : static_cast<int64_t>(sizeKB) * 1024;
        if (VekMsg* m = f->setLength(VekFileOffset::fromInt64(bytes))) {
            // The name was made by this create alone: take it back, so that
            // a failed create leaves nothing that blocks the next one.
            delete f;
            ::unlink(name);
            return m;
        }
    }
    file = f;
    return nullptr;
}

VekMsg* vkLocalRemove(const char* name) {
    if (::unlink(name) != 0) return VekErrorArgs(kVekErrCannotRemoveLocal, {name}, systemError(errno));
    return nullptr;
}

VekMsg* vkLocalRename(const char* from, const char* to) {
    if (::rename(from, to) == 0) return nullptr;
    int err = errno;
    VekMsg* cause = err == EXDEV ? vkMoveAcrossDevices(from, to) : systemError(err);
    if (!cause) return nullptr;
    return VekErrorArgs(kVekErrCannotRenameLocal, {from, to}, cause);
}

VekMsg* vkLocalExists(const char* name) {
    struct stat st;
    if (::stat(name, &st) == 0) return nullptr;
    if (errno == ENOENT || errno == ENOTDIR) return VekErrorArgs(kVekErrFileMissing, {name});
    return systemError(errno);
}

bool vkLocalIsPlainFile(const char* name) {
    struct stat st;
    return ::stat(name, &st) == 0 && S_ISREG(st.st_mode);
}

bool vkLocalReadablePlainFileSize(const char* name, int64_t& size) {
    struct stat st;
    if (::stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (::faccessat(AT_FDCWD, name, R_OK, AT_EACCESS) != 0) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

VekMsg* vkMoveAcrossDevices(const char* from, const char* to) {
    int in = openRetrying(from, O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return systemError(errno);
    struct stat st;
    int bad = ::fstat(in, &st) != 0 ? errno : (S_ISREG(st.st_mode) ? 0 : EXDEV);
    if (bad) {
        // Only files are copied; a directory stays where it is.
        ::close(in);
        return systemError(bad);
    }
    std::string copy = std::string(to) + ".XXXXXX";
    int out = ::mkostemp(copy.data(), O_CLOEXEC);
    if (out < 0) {
        int err = errno;
        ::close(in);
        return systemError(err);
    }
    int err = 0;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (got == 0) break;
        if ((err = writeAll(out, buffer, static_cast<std::size_t>(got))) != 0) break;
    }
    if (!err && ::fchmod(out, st.st_mode & 07777) != 0) err = errno;
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (!err && ::rename(copy.c_str(), to) != 0) err = errno;
    if (err) {
        ::unlink(copy.c_str());
        return systemError(err);
    }
    // The target holds the data now; a source that cannot be removed is
    // reported, and stays.
    if (::unlink(from) != 0) return systemError(errno);
    return nullptr;
}

// ---- Scratch files ------------------------------------------------------------------------

VekMsg* VekBinaryFileCreateTemp(const char* prefix, VekAbsBinaryFile*& file) {
    VekGlobalLockHold hold;
    file = nullptr;
    if (!prefix) prefix = "";
    const char* dir = std::getenv("TMPDIR");
    if (!dir || !*dir) dir = "/tmp";
    std::string path = dir;
    if (path.back() != '/') path += '/';
    path += prefix;
    path += "XXXXXX";
    int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return VekErrorArgs(kVekErrNoTemporaryFile, {prefix}, systemError(errno));
    // No name stays on disk: the file goes with its last descriptor.
    if (::unlink(path.c_str()) != 0) {
        VekMsg* cause = systemError(errno);
        ::close(fd);
        return VekErrorArgs(kVekErrNoTemporaryFile, {path.c_str()}, cause);
    }
    VekW32BinaryFile* f = new (std::nothrow) VekW32BinaryFile(fd, path.c_str(), false);
    if (!f) {
        ::close(fd);
        return VekErrorArgs(kVekErrNoTemporaryFile, {path.c_str()}, VekError(kVekErrOutOfMemory, nullptr));
    }
    file = f;
    return nullptr;
}

// ---- The kind -----------------------------------------------------------------------------

namespace {

[[nodiscard]] VekMsg* localOpen(const char* rest, VekAbsBinaryFile*& file, int write, const char*) {
    return vkLocalOpen(rest, file, write);
}

}  // namespace

const VekFileKind vkLocalFileKind = {
    localOpen, vkLocalCreate, vkLocalRemove, vkLocalExists, vkLocalRename,
};
