// VekGopherIO: a read-only file over a gopher item (RFC 1436), fetched
// whole by its constructor and kept in the gopher document cache.
//
// Names have the form //host[:port][/selector] (the text after the scheme
// word and its colon). The content is the server's answer unchanged: no
// line-end conversion, no removal of dot-stuffing, the final "." line of a
// text item included.
//
// Invariant: no selector holding a CR, an LF or a NUL is sent. A tab is
// let through: it separates a search item's selector from its query.
#ifndef QEL_FOUNDATION_FILES_REMOTE_GOPHERIO_H
#define QEL_FOUNDATION_FILES_REMOTE_GOPHERIO_H

#include "foundation/files/remote/remotefile.h"

class VekGopherIO : public VekRemoteFile {
public:
    VekGopherIO(VekMsg*& result, const char* url, int write);
    ~VekGopherIO() override;

    // "Gopher://" + host + ":" + port + "/" + selector.
    VekString name() override;

private:
    [[nodiscard]] VekMsg* open(const char* url, int write);

    VekString host_;
    VekString port_ = "70";
    VekString selector_;
    VekCacheKey key_;
};

[[nodiscard]] VekMsg* VekGopherFileRemove(const char* name);                              // 101
[[nodiscard]] VekMsg* VekGopherFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);  // 102
[[nodiscard]] VekMsg* VekGopherFileRename(const char* from, const char* to);              // 103
[[nodiscard]] VekMsg* VekGopherFileExists(const char* name);                              // always null

#endif
