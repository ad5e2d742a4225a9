// The remote kinds of the URL dispatch: the table entries of the "news",
// "http", "gopher" and "ftp" schemes (codes 2 to 5).
#ifndef QEL_FOUNDATION_FILES_REMOTE_REMOTEKINDS_H
#define QEL_FOUNDATION_FILES_REMOTE_REMOTEKINDS_H

#include "foundation/files/filekinds.h"

extern const VekFileKind vkNewsFileKind;
extern const VekFileKind vkHttpFileKind;
extern const VekFileKind vkGopherFileKind;
extern const VekFileKind vkFtpFileKind;

#endif
