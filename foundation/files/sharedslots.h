// VekSharedSlots: a small file of fixed-size slots that the processes
// opening it share through a memory mapping, each slot owned by whoever
// holds the lock on its bytes.
//
// Layout (a new file is all zeros; nothing in it is trusted):
//   kFileBytes bytes, kSlotCount slots of kSlotBytes each. Slot i lies at
//   i * kSlotBytes; its first eight bytes are one word that its owner
//   stores and others load atomically (host byte order: the file never
//   leaves the machine, and a word of a slot nobody holds means nothing).
//   Slot 0 is never owned: its bytes carry the shared locks of the opens
//   that could not take a slot of their own.
//
// Ownership is an open-file-description lock (F_OFD_SETLK) on the slot's
// bytes: each open is its own holder (two opens in one process exclude each
// other as two processes do), and the kernel drops the lock when the open
// goes, also when its process is killed. So a word counts only while its
// slot is locked: heldElsewhere() tells.
//
// The file is opened without following a symbolic link. One that cannot be
// opened for writing is opened for reading: such an open takes no slot but
// can still take the shared lock of slot 0 and look at the others.
#ifndef QEL_FOUNDATION_FILES_SHAREDSLOTS_H
#define QEL_FOUNDATION_FILES_SHAREDSLOTS_H

#include <cstdint>

class VekSharedSlots {
public:
    static constexpr int kSlotBytes = 16;
    static constexpr int kSlotCount = 256;
    static constexpr int kFileBytes = kSlotBytes * kSlotCount;

    // Opens the file, making it (with the permission bits given, masked by
    // the process's umask) when it is missing and it can, and maps it. Null
    // with errno set when it can be neither opened nor made.
    static VekSharedSlots* open(const char* path, unsigned permissions);
    // The read and write permission bits of an existing file (0600 when it
    // cannot be asked), for a file made beside it.
    static unsigned permissionsOf(const char* path);
    ~VekSharedSlots();
    VekSharedSlots(const VekSharedSlots&) = delete;
    VekSharedSlots& operator=(const VekSharedSlots&) = delete;

    // Whether this open may own slots (the file is open for writing and
    // mapped whole).
    bool writable() const { return writable_; }
    // Takes a slot nobody holds, 1 .. kSlotCount - 1, and clears its word:
    // its index, or 0 when every slot is held (or the open is read-only).
    int claim();
    // Gives an owned slot up (its word cleared first).
    void giveUp(int slot);
    // The word of a slot (0 for a slot beyond a short read-only file).
    uint64_t load(int slot) const;
    // Stores the word of an owned slot; visible to every later load in
    // any process.
    void store(int slot, uint64_t word);
    // 1 when another open holds a lock on the slot's bytes, 0 when none
    // does, -1 when the system could not tell.
    int heldElsewhere(int slot) const;
    // The shared lock on slot 0 taken (true) or given up: 1, 0 when it
    // could not be had.
    int shareSlotZero(bool take);

private:
    VekSharedSlots(int fd, void* map, bool writable);
    int fd_;
    void* map_;
    bool writable_;
};

#endif
