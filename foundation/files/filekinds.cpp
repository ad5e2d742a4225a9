// The table of file kinds by scheme code. The remote kinds fill their slots
// here when they are part of the build.
#include "foundation/files/filekinds.h"

#include "foundation/files/remote/remotekinds.h"

namespace {

const VekFileKind* gKinds[kSchemeHandler] = {
    &vkLocalFileKind,   // 0 "file"
    &vkTermFileKind,    // 1 "termio"
    &vkNewsFileKind,    // 2 "news"
    &vkHttpFileKind,    // 3 "http"
    &vkGopherFileKind,  // 4 "gopher"
    &vkFtpFileKind,     // 5 "ftp"
    &vkMemoryFileKind,  // 6 "vkmem"
};

}  // namespace

const VekFileKind* vkFileKind(int code) {
    return (code >= 0 && code < kSchemeHandler) ? gKinds[code] : nullptr;
}

const VekFileKind* vkRegisterFileKind(int code, const VekFileKind* kind) {
    if (code < 0 || code >= kSchemeHandler) return nullptr;
    const VekFileKind* old = gKinds[code];
    gKinds[code] = kind;
    return old;
}
