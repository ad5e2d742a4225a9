// Advisory locks on marker files, over open-file-description locks.
#include "foundation/files/oslock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

struct flock wholeFile(short type) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end, however long the file grows
    fl.l_pid = 0;  // required by F_OFD_*
    return fl;
}

}  // namespace

int vkLockControl(int fd, int cmd, struct flock* fl) {
    int rc;
    do {
        rc = ::fcntl(fd, cmd, fl);
    } while (rc != 0 && errno == EINTR && cmd != F_OFD_SETLKW);
    return rc;
}

int vkLockFileOpen(const char* path, int create) {
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    // A link is never followed, so a marker name planted as a link to
    // somewhere else creates and opens nothing there; a new marker is made
    // exclusively. The left-over marker of a writer that died is opened as
    // it is. Only a plain file is a marker: a device or pipe under the name
    // is refused (opened without blocking, so a pipe cannot hold us).
    // A marker its writer removes between our two opens is made again.
    int fd = -1;
    for (int tries = 0; tries < 16; ++tries) {
        if (create) {
            fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) break;
            if (errno == EINTR) continue;
            if (errno != EEXIST) return -1;
        }
        fd = ::open(path, (create ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 || !(errno == EINTR || (create && errno == ENOENT))) break;
    }
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

int vkLockFileClose(int fd) {
    if (fd < 0) return 0;
    ::close(fd);
    return 1;
}

int vkLockFileTest(int fd, int exclusive) {
    struct flock fl = wholeFile(exclusive ? F_WRLCK : F_RDLCK);
    if (vkLockControl(fd, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : 1;
}

int vkLockFileAcquire(int fd, int exclusive, int wait) {
    struct flock fl = wholeFile(exclusive ? F_WRLCK : F_RDLCK);
    for (;;) {
        if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 1;
        if (errno == EINTR) continue;  // a signal while waiting: wait on
        if (!wait && (errno == EAGAIN || errno == EACCES)) return 0;
        return -1;
    }
}

int vkLockFileRelease(int fd) {
    struct flock fl = wholeFile(F_UNLCK);
    return vkLockControl(fd, F_OFD_SETLK, &fl) == 0 ? 1 : -1;
}

int vkLockFileIsCurrent(int fd, const char* path) {
    if (fd < 0 || !path) return 0;
    struct stat open, named;
    if (::fstat(fd, &open) != 0 || ::stat(path, &named) != 0) return 0;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino ? 1 : 0;
}
