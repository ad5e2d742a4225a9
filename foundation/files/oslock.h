// Advisory locks on marker files (".lck", ".nlk", ".btl"): the operating
// system lock that excludes a second writer, or a reader, while an update
// transaction runs.
//
// The locks are open-file-description locks (fcntl F_OFD_*) on the whole
// file: each open of the marker is its own holder, so two opens exclude
// each other within one process too, a lock goes when its descriptor is
// closed (and with its process), and closing another descriptor of the same
// file does not drop it. A shared lock admits other shared locks; an
// exclusive one admits none.
//
// Descriptors are plain ints, -1 for none (0 is a valid descriptor).
#ifndef QEL_FOUNDATION_FILES_OSLOCK_H
#define QEL_FOUNDATION_FILES_OSLOCK_H

// Opens the marker: create non-zero opens it for reading and writing and
// makes it (empty, mode 0600, exclusively) when missing; 0 opens an
// existing one for reading only (such a descriptor takes shared locks
// only). A symbolic link under the name is never followed (ELOOP), and
// anything but a plain file is refused (EINVAL). The descriptor, or -1 with
// errno telling why.
int vkLockFileOpen(const char* path, int create);
// Closes a descriptor of 0 or more, dropping its lock: 1; 0 for a negative
// one.
int vkLockFileClose(int fd);
// Whether another open of the file holds a lock that would keep this one
// from taking the lock asked for (exclusive non-zero): 1 held, 0 free, -1 on
// error (errno set).
int vkLockFileTest(int fd, int exclusive);
// Takes the lock; with wait non-zero, waits until it is free. 1 taken, 0
// held by another (without wait), -1 on error (errno set). Taking a lock
// again changes its kind.
int vkLockFileAcquire(int fd, int exclusive, int wait);
// Gives the lock up: 1, or -1 on error.
int vkLockFileRelease(int fd);
// 1 when path still names the file the descriptor is open on (a marker
// removed, or removed and made again, after it was opened answers 0).
int vkLockFileIsCurrent(int fd, const char* path);

// fcntl with a lock record, done again when a signal interrupts it (except
// a wait for a lock, F_OFD_SETLKW, which a signal is to end): its answer.
struct flock;
int vkLockControl(int fd, int cmd, struct flock* fl);

#endif
