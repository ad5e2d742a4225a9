// VekSharedSlots over a mapped file and open-file-description locks.
#include "foundation/files/sharedslots.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "foundation/files/oslock.h"

namespace {

// Slot i covers bytes i * 16 to i * 16 + 15, so slot 3 locks bytes 48 to 63. Ranges of different
// slots never overlap, which lets each be locked on its own.
struct flock slotRange(short type, int slot) {
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(slot) * VekSharedSlots::kSlotBytes;
    fl.l_len = VekSharedSlots::kSlotBytes;
    fl.l_pid = 0;  // required by F_OFD_*
    return fl;
}

// O_CLOEXEC matters for the locks too: a descriptor inherited through exec would keep this open
// file description, and so its locks, alive after the owner closed it.
int openNoFollow(const char* path, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(path, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

VekSharedSlots::VekSharedSlots(int fd, void* map, bool writable) : fd_(fd), map_(map), writable_(writable) {}

VekSharedSlots::~VekSharedSlots() {
    if (map_) ::munmap(map_, kFileBytes);
    if (fd_ >= 0) ::close(fd_);  // every lock of this open goes with it
}

VekSharedSlots* VekSharedSlots::open(const char* path, unsigned permissions) {
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    bool writable = true;
    int fd = openNoFollow(path, O_RDWR | O_CREAT, static_cast<mode_t>(permissions & 0666));
    // Only a refusal that may concern writing is tried again for reading. Other errors, such as
    // ELOOP for a symbolic link, go back to the caller in errno.
    if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        writable = false;
        fd = openNoFollow(path, O_RDONLY, 0);
    }
    if (fd < 0) return nullptr;
    struct stat st;
    const bool stated = ::fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        // Saved first because close may change errno. A successful fstat sets none, so a file of
        // the wrong kind gets EINVAL.
        const int err = stated ? EINVAL : errno;
        ::close(fd);
        errno = err;
        return nullptr;
    }
    void* map = nullptr;
    if (writable && st.st_size < kFileBytes) {
        // Only ever grown, before it is mapped: a mapping never reaches past
        // the end of the file.
        int rc;
        do {
            rc = ::ftruncate(fd, kFileBytes);
        } while (rc != 0 && errno == EINTR);
        // A file that could not be grown keeps its short st_size, so it is not mapped below.
        // load() then answers 0, while the lock calls still work, as they need only the
        // descriptor.
        if (rc != 0) writable = false;
        else st.st_size = kFileBytes;
    }
    if (st.st_size >= kFileBytes) {
        map = ::mmap(nullptr, kFileBytes, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            map = nullptr;
            writable = false;
        }
    } else {
        writable = false;
    }
    // From here the object owns the descriptor and the mapping; without an object both are
    // released by hand.
    auto* slots = new (std::nothrow) VekSharedSlots(fd, map, writable);
    if (!slots) {
        if (map) ::munmap(map, kFileBytes);
        ::close(fd);
        errno = ENOMEM;
    }
    return slots;
}

unsigned VekSharedSlots::permissionsOf(const char* path) {
    struct stat st;
    if (!path || ::stat(path, &st) != 0) return 0600;
    // Execute and set-id bits are dropped: 0755 gives 0644.
    return static_cast<unsigned>(st.st_mode) & 0666;
}

// Tries the slots in ascending order without waiting. Locks of one open do not conflict with each
// other, so a caller must give its slot up before claiming again, or it gets the same one with its
// word cleared.
int VekSharedSlots::claim() {
    if (!writable_) return 0;
    for (int i = 1; i < kSlotCount; ++i) {
        struct flock fl = slotRange(F_WRLCK, i);
        if (vkLockControl(fd_, F_OFD_SETLK, &fl) == 0) {
            // A word left by an owner that died means nothing now.
            store(i, 0);
            return i;
        }
        // EAGAIN and EACCES mean another holder, so the next slot is tried; other errors end the
        // search.
        if (errno != EAGAIN && errno != EACCES) return 0;
    }
    return 0;
}

void VekSharedSlots::giveUp(int slot) {
    if (!writable_ || slot < 1 || slot >= kSlotCount) return;
    // Cleared while the lock is still held: once unlocked, the slot may have a new owner whose
    // word a late store would wipe out.
    store(slot, 0);
    struct flock fl = slotRange(F_UNLCK, slot);
    // Failing only for a descriptor that is gone, and its lock with it.
    (void)vkLockControl(fd_, F_OFD_SETLK, &fl);
}

uint64_t VekSharedSlots::load(int slot) const {
    if (!map_ || slot < 0 || slot >= kSlotCount) return 0;
    auto* word = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(map_) + slot * kSlotBytes);
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

void VekSharedSlots::store(int slot, uint64_t value) {
    if (!writable_ || slot < 1 || slot >= kSlotCount) return;
    auto* word = reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(map_) + slot * kSlotBytes);
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

int VekSharedSlots::heldElsewhere(int slot) const {
    // A write lock conflicts with shared and exclusive locks alike, so probing with one finds
    // either kind. The kernel sets l_type to F_UNLCK when nothing stands in the way; this open's
    // own locks do not count.
    struct flock fl = slotRange(F_WRLCK, slot);
    if (vkLockControl(fd_, F_OFD_GETLK, &fl) != 0) return -1;
    return fl.l_type == F_UNLCK ? 0 : 1;
}

int VekSharedSlots::shareSlotZero(bool take) {
    // A read lock needs only a descriptor open for reading, and many opens can hold it at once.
    struct flock fl = slotRange(take ? F_RDLCK : F_UNLCK, 0);
    return vkLockControl(fd_, F_OFD_SETLK, &fl) == 0 ? 1 : 0;
}
