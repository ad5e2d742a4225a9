// Lock-file primitives: markers held with the file layer's per-open
// advisory locks.
#include "storage/lockfile.h"

#include <cerrno>

#include "foundation/files/oslock.h"

int openLockFile(const char* path, int create) {
    int fd = vkLockFileOpen(path, create);
    return fd >= 0 ? fd : kQelNoLockFile;
}

int closeLockFile(int handle) { return vkLockFileClose(handle) == 1 ? 1 : 0; }

int testFileLock(int handle, int exclusive) {
    if (handle < 0) return 1;
    // An error (a handle that cannot be tested) counts as held: recovery
    // must never run over a transaction that might still be live.
    return vkLockFileTest(handle, exclusive) == 0 ? 0 : 1;
}

int acquireFileLock(int handle, int exclusive) {
    if (handle < 0) {
        errno = EBADF;
        return 0;
    }
    int r = vkLockFileAcquire(handle, exclusive, 0);
    if (r == 1) return 1;
    if (r == 0) errno = EAGAIN;  // another holder has it
    return 0;
}

int releaseFileLock(int handle, int) {
    if (handle < 0) {
        errno = EBADF;
        return -1;
    }
    return vkLockFileRelease(handle) == 1 ? 0 : -1;
}

int lockFileIsCurrent(int handle, const char* path) { return vkLockFileIsCurrent(handle, path); }
