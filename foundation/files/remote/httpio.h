// VekHTTPIO: a read-only file over an HTTP/1.0 resource, fetched whole by
// its constructor and shared through the URL cache.
//
// Names have the form //[user[:password]@]host[:port][/path] (the text
// after "http:"). User information goes to the server as Basic
// authorization, which plain HTTP carries unencrypted; it never appears in
// the file's name, in messages or in cache keys.
//
// Invariant: no text taken from the name reaches the request when it
// holds a CR, an LF or a NUL, raw or percent-encoded.
#ifndef QEL_FOUNDATION_FILES_REMOTE_HTTPIO_H
#define QEL_FOUNDATION_FILES_REMOTE_HTTPIO_H

#include "foundation/files/remote/remotefile.h"

// A request built from a name and the caller's extra header text.
struct VekHttpRequest {
    VekString text;        // the request, its empty last line included
    VekString host;
    VekString port;        // "80" when the name gives none
    VekString path;        // begins with "/", no fragment
    VekString userInfo;    // user or user:password, "" when none
    VekString shownUrl;    // the name without its user information
    VekString method = "GET";
    bool head = false;
    bool bodyOnly = false;
    bool keepStatusLine = false;
    bool noCache = false;
    bool ifModifiedSince = false;
    long timeout = 0;      // seconds; 0: the stream's default
};

// Splits url (beginning with "//") and builds the request: request line,
// Authorization, User-agent (VEK_NSAGENT_NAME, else "VEK Remote
// Access/V1.0"; left out when set empty or when the caller gives one),
// From (VEK_NSFROM_NAME when set and not empty, else the login identity
// when VEK_REMOTE_SEND_LOGIN asks for it; left out otherwise or when the
// caller gives one), the caller's kept lines, an empty line. The steering
// "Pragma: vek-..." lines are not sent.
[[nodiscard]] VekMsg* buildHttpRequest(const VekString& url, const char* extra, VekHttpRequest& out);

class VekHTTPIO : public VekRemoteFile {
public:
    // Opens url (the name after "http:") for reading; write must be 0.
    VekHTTPIO(VekMsg*& result, const char* url, int write, const char* extra);
    ~VekHTTPIO() override;

    // "http://" + host + ":" + port + path.
    VekString name() override;

private:
    [[nodiscard]] VekMsg* open(const char* url, int write, const char* extra);

    VekString host_;
    VekString port_ = "80";
    VekString path_ = "/";
};

[[nodiscard]] VekMsg* VekHTTPFileRemove(const char* name);
[[nodiscard]] VekMsg* VekHTTPFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);
[[nodiscard]] VekMsg* VekHTTPFileRename(const char* from, const char* to);
// Null when a HEAD request is answered with 200 to 203, or when a fresh
// cached copy exists.
[[nodiscard]] VekMsg* VekHTTPFileExists(const char* name);

#endif
