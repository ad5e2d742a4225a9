// The process's private directory for scratch files (run files, record-length
// sets, spools, the temporary store, the history's companion file and their
// markers): "qel-<pid>-XXXXXX" made by mkdtemp, mode 0700, under a base
// directory. Only this process's user can enter it, so the guessable names
// made in it (makeTempPath) are nobody else's to take, replace or link.
//
// Invariant: a directory once made is used until dropped; a drop removes it
// only when it is empty (scratch files still open stay where they are, and
// the directory goes with them at exit, when it is empty by then).
#ifndef QEL_FOUNDATION_FILES_SCRATCHDIR_H
#define QEL_FOUNDATION_FILES_SCRATCHDIR_H

// The directory under which the private directory is made: the library's
// start sets its temporary directory; null or "" means $TMPDIR, else /tmp.
// A private directory made under the old base is dropped.
void vkSetScratchBase(const char* base);
// The base in use (never null).
const char* vkScratchBase();

// The private directory, made on first use; null (errno set) when it cannot
// be made.
const char* vkScratchDirectory();
// Removes the private directory when it is empty, and forgets it: the next
// use makes a new one.
void vkDropScratchDirectory();

// Removes what processes that are gone left under base (null or "": $TMPDIR,
// else /tmp): in each directory
// "qel-<pid>-*" owned by this user whose process <pid> no longer runs,
// every file and symbolic link of this user (a link is removed, never
// followed), then the directory when it is empty.
// Directories of live processes (this one's too) are never touched. The
// number of files removed.
long vkSweepScratchDirectories(const char* base);

#endif
