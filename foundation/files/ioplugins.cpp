// Loading the I/O plug-ins of a directory.
#include "foundation/files/ioplugins.h"

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/files/dynlib.h"

namespace {

using InitEntry = int (*)(void*);

bool endsWithSo(const std::string& name) {
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// Loads one entry: null when it was loaded (or lacks only its entry).
[[nodiscard]] VekMsg* loadOne(const std::string& full) {
    if (endsWithSo(full)) {
        if (VekMsg* unsafe = vkCheckPluginPath(full.c_str())) {
            VekReportWarning(unsafe);
            return unsafe;
        }
    }
    void* module = nullptr;
    if (VekMsg* m = loadLibraryFile(full.c_str(), module))
        return VekErrorText("%1", {full.c_str()}, m);
    void* address = nullptr;
    if (VekMsg* m = findLibrarySymbol(module, "VekLibInit", address)) {
        vkIgnore(unloadLibrary(module));  // clean-up: nothing is left to do when it fails
        VekReportWarning(VekErrorText("%1 %2", {"VekLibInit", full.c_str()}, m));
        return nullptr;
    }
    reinterpret_cast<InitEntry>(address)(nullptr);
    return nullptr;
}

}  // namespace

int loadIoPlugins(const char* dir) {
    if (!dir || !*dir) return 0;
    DirectoryListing* listing = nullptr;
    if (openDirectoryList(dir, listing)) return 0;
    std::vector<std::string> names;
    for (const char* e = nextDirectoryEntry(listing, 0); e;
         e = nextDirectoryEntry(listing, static_cast<long>(names.size()) + 1)) {
        names.push_back(e);
    }
    vkIgnore(closeDirectoryList(listing));  // clean-up: nothing is left to do when it fails
    if (names.empty()) return 0;  // not even "." and "..": no directory there

    if (VekMsg* unsafe = vkCheckPluginPath(dir)) {
        VekReportWarning(unsafe);
        return 0;
    }
    std::sort(names.begin(), names.end());
    std::string base = dir;
    if (base.back() != '/') base += '/';
    VekMsg* result = nullptr;
    for (const std::string& name : names) {
        if (name[0] == '.') continue;
        result = loadOne(base + name);
    }
    return result ? 0 : 1;
}
