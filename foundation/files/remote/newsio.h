// VekNewsIO: a read-only file over a news article, fetched with NNTP
// (RFC 977).
//
// Names are //host[:port]/[group/]article or [group/]article (the text
// after "news:"); the article is a number within the group or, without a
// group, a message identifier. Names without "//" go to the server the
// environment variable NNTPSERVER names, else to the host "news", port
// 119. The process keeps one NNTP connection between opens and reuses it
// while the same server is asked for and the connection is good.
//
// The content is the article as the server sent it: header, empty line,
// body, CR LF line ends; dot-stuffed lines keep their extra dot, and the
// final "." line is not part of it.
//
// Invariant: no group or article text holding a CR, an LF or a NUL
// reaches a command line.
#ifndef QEL_FOUNDATION_FILES_REMOTE_NEWSIO_H
#define QEL_FOUNDATION_FILES_REMOTE_NEWSIO_H

#include "foundation/files/remote/remotefile.h"

class VekNewsIO : public VekRemoteFile {
public:
    VekNewsIO(VekMsg*& result, const char* url, int write);

    // "news://" + host + ":" + port + "/" + [group + "/"] + article.
    VekString name() override;

private:
    [[nodiscard]] VekMsg* open(const char* url, int write);
    [[nodiscard]] VekMsg* parseUrl(const VekString& url, const VekString& shownUrl);

    VekString host_;
    VekString port_ = "119";
    VekString group_;
    VekString article_;
};

[[nodiscard]] VekMsg* VekNewsFileRemove(const char* name);
[[nodiscard]] VekMsg* VekNewsFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);
[[nodiscard]] VekMsg* VekNewsFileRename(const char* from, const char* to);
// Always null: articles are not looked for.
[[nodiscard]] VekMsg* VekNewsFileExists(const char* name);

// Closes the process's news server connection (the next open connects
// anew); for the library's stop and for tests.
void vkCloseNewsConnection();

#endif
