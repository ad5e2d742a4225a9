// Relative names: the directory part of a path, joining a name to a
// directory, and making a name absolute against a base file.
#include <cstring>

#include "qel/filename.h"
#include "foundation/cboundary.h"
#include "qel/vekfile.h"

namespace {

// Splits a path at its last slash, joins a name to a directory, and builds absolute names from
// both steps. vkAbsolFilNam keeps a URL or a name with a leading slash as it is. Other names get
// the base file's directory in front, or nothing when that directory is empty.
bool inUrlForm(const char* name) {
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    vkUrlScheme(name, &prefix, &handler);
    return prefix > 0;
}

}  // namespace

int pathDirectory(const char* path, char* out) {
    if (!path) path = "";
    const char* slash = std::strrchr(path, '/');
    if (out) {
        std::size_t n = 0;
        // "/a" gives "/", "x/y/z" gives "x/y", and a path without a slash gives an empty text.
        if (slash) n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
        std::memcpy(out, path, n);
        out[n] = '\0';
    }
    if (inUrlForm(path)) return 2;
    return slash ? 1 : 0;
}

int joinPath(char* dir, const char* name) {
    if (!name) name = "";
    std::size_t len = std::strlen(dir);
    if (len > 0 && dir[len - 1] != '/') dir[len++] = '/';
    if (name[0] == '/') ++name;
    std::strcpy(dir + len, name);
    return 1;
}

int vkAbsolFilNam(const char* base, const char* name, char* out) {
    VekGlobalLockHold hold;
    if (!base) base = "";
    if (!name) name = "";
    int kind = pathDirectory(name, nullptr);
    if (kind == 2 || name[0] == '/') {
        std::strcpy(out, name);
        return 1;
    }
    pathDirectory(base, out);
    if (out[0] == '\0') {
        std::strcpy(out, name);
        return 1;
    }
    joinPath(out, name);
    return 1;
}
