// The remote kinds' entries for the URL dispatch: each open makes a file
// object of its kind with (result, rest of the name, write flag[, extra]);
// the dispatch deletes the object when the result is an error.
#include "foundation/files/remote/remotekinds.h"

#include <new>

#include "foundation/files/remote/ftpio.h"
#include "foundation/files/remote/gopherio.h"
#include "foundation/files/remote/httpio.h"
#include "foundation/files/remote/newsio.h"

namespace {

template <class Kind>
[[nodiscard]] VekMsg* openKind(const char* rest, VekAbsBinaryFile*& file, int write, const char*) {
    VekMsg* result = nullptr;
    file = new (std::nothrow) Kind(result, rest, write);
    return result;
}

[[nodiscard]] VekMsg* openHttp(const char* rest, VekAbsBinaryFile*& file, int write, const char* extra) {
    VekMsg* result = nullptr;
    file = new (std::nothrow) VekHTTPIO(result, rest, write, extra);
    return result;
}

}  // namespace

const VekFileKind vkNewsFileKind = {&openKind<VekNewsIO>, &VekNewsFileCreate, &VekNewsFileRemove,
                                    &VekNewsFileExists, &VekNewsFileRename};
const VekFileKind vkHttpFileKind = {&openHttp, &VekHTTPFileCreate, &VekHTTPFileRemove,
                                    &VekHTTPFileExists, &VekHTTPFileRename};
const VekFileKind vkGopherFileKind = {&openKind<VekGopherIO>, &VekGopherFileCreate,
                                      &VekGopherFileRemove, &VekGopherFileExists,
                                      &VekGopherFileRename};
const VekFileKind vkFtpFileKind = {&openKind<VekFTPIO>, &VekFTPFileCreate, &VekFTPFileRemove,
                                   &VekFTPFileExists, &VekFTPFileRename};
