// Dynamic libraries and directory listings, for the plug-ins the library
// loads from its directories at start-up.
//
// Libraries are ".so" files loaded with dlopen (every symbol resolved at
// load, kept local to the library). Loading code from a directory is safe
// only when nobody but its owner can put files there: vkCheckPluginPath
// tells, for the directory and for each file, and the loaders refuse what it
// refuses.
//
// Results:
//   0x40033 the name does not end in ".so" (%1 the name)
//   0x40062 a plug-in directory or file that others could change (%1 the
//           path): not owned by the user or root, or writable by its group
//           or by everyone
//   the loader's own text (dlerror) as a literal result for a failed load
//   or a missing entry.
#ifndef QEL_DYNLIB_H
#define QEL_DYNLIB_H

#include "qel/vekerror.h"

// Loads the library file; module is null unless the result is null.
[[nodiscard]] VekMsg* loadLibraryFile(const char* name, void*& module);
// The address of an exported entry, or null with the result.
[[nodiscard]] VekMsg* findLibrarySymbol(void* module, const char* entry, void*& address);
// Leaves the library loaded (null): what it registered at its start may
// still be in use, and stays valid until the process ends.
[[nodiscard]] VekMsg* unloadLibrary(void* module);

// Null when the path (following links) is owned by the user or root and is
// not writable by its group or by others; else 0x40062, or the system's
// error when it cannot be looked at.
[[nodiscard]] VekMsg* vkCheckPluginPath(const char* path);

// A listing of one directory's entries, "." and ".." included, in the
// order the system gives them.
struct DirectoryListing;

// An empty directory text lists the current directory. Nothing is opened
// until the first nextDirectoryEntry.
[[nodiscard]] VekMsg* openDirectoryList(const char* directory, DirectoryListing*& listing);
// index 0 (re)starts the listing, any other index continues it. The entry's
// name, valid until the next call or the close, or null when there is no
// (further) entry or the directory cannot be read.
const char* nextDirectoryEntry(DirectoryListing* listing, long index);
// Why the last start of the listing (index 0) could not open the directory:
// its errno, or 0 when it opened.
int directoryListingError(const DirectoryListing* listing);
// Ends the listing and frees it (null is a no-op); returns null.
[[nodiscard]] VekMsg* closeDirectoryList(DirectoryListing* listing);

#endif
