// Dynamic libraries (dlopen) and directory listings (opendir).
#include "foundation/files/dynlib.h"
#include "foundation/files/filemessages.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace {

// Wraps the system's loader and directory calls so that failures come back as results and outputs
// are null unless the call succeeds. A library is loaded first, and its handle then serves the
// symbol lookups. A listing is created without touching the directory, opened by asking for index
// 0, read entry by entry and finally closed, which also frees it.
[[nodiscard]] VekMsg* loaderError(const char* fallback) {
    const char* text = ::dlerror();
    return VekErrorText("%1", {text ? text : fallback});
}

}  // namespace

VekMsg* loadLibraryFile(const char* name, void*& module) {
    module = nullptr;
    if (!name) name = "";
    // The extension as a path splits it: after the last '.' of the last
    // part.
    const char* base = std::strrchr(name, '/');
    base = base ? base + 1 : name;
    // Only the last dot of the last part counts: "libx.so.1" gives ".1" and "lib.so/x" has no
    // extension, so both are refused before the loader runs.
    const char* dot = std::strrchr(base, '.');
    if (!dot || std::strcmp(dot, ".so") != 0)
        return VekErrorArgs(kVekErrNotSharedLibrary, {name}, VekErrnoError(ENOEXEC, nullptr));
    ::dlerror();
    // The dlerror() call before this drops any older message, so that loaderError() reports this
    // failure.
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return loaderError(name);
    module = handle;
    return nullptr;
}

VekMsg* findLibrarySymbol(void* module, const char* entry, void*& address) {
    address = nullptr;
    if (!module || !entry) return VekErrorText("%1", {"no library or entry name"});
    ::dlerror();
    void* p = ::dlsym(module, entry);
    // A symbol whose address is null is treated as missing too. dlerror() may then have no text,
    // and the entry name stands in for it.
    if (!p) return loaderError(entry);
    address = p;
    return nullptr;
}

VekMsg* unloadLibrary(void* module) {
    (void)module;
    return nullptr;
}

VekMsg* vkCheckPluginPath(const char* path) {
    if (!path) return VekWin32Error(ENOENT, nullptr);
    struct stat st;
    if (::stat(path, &st) != 0) return VekWin32Error(static_cast<unsigned long>(errno), nullptr);
    const bool ownerOk = st.st_uid == ::geteuid() || st.st_uid == 0;
    // Either write bit is enough to refuse: mode 0775 fails through the group bit, 0755 passes.
    const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    if (!ownerOk || othersWrite) return VekErrorArgs(kVekErrPluginWritableByOthers, {path});
    return nullptr;
}

// ---- Directory listings -------------------------------------------------------------------

struct DirectoryListing {
    std::string directory;
    DIR* dir = nullptr;
    std::string current;
    int error = 0;  // errno of the last start that could not open the directory
};

VekMsg* openDirectoryList(const char* directory, DirectoryListing*& listing) {
    listing = new (std::nothrow) DirectoryListing;
    if (!listing) return VekError(kVekErrOutOfMemory, nullptr);
    listing->directory = directory && *directory ? directory : ".";
    return nullptr;
}

const char* nextDirectoryEntry(DirectoryListing* listing, long index) {
    if (!listing) return nullptr;
    // Only 0 has a meaning as an index; any other value just gives the next entry. If opendir
    // fails, dir is null, so later calls return null until a new start, and the close has nothing
    // to close.
    if (index == 0) {
        if (listing->dir) ::closedir(listing->dir);
        listing->dir = ::opendir(listing->directory.c_str());
        listing->error = listing->dir ? 0 : errno;
    }
    if (!listing->dir) return nullptr;
    errno = 0;
    struct dirent* e = ::readdir(listing->dir);
    if (!e) return nullptr;
    // Copied because the next readdir or closedir may overwrite or free the entry's own storage.
    listing->current = e->d_name;
    return listing->current.c_str();
}

int directoryListingError(const DirectoryListing* listing) { return listing ? listing->error : 0; }

VekMsg* closeDirectoryList(DirectoryListing* listing) {
    if (listing) {
        if (listing->dir) ::closedir(listing->dir);
        delete listing;
    }
    return nullptr;
}
