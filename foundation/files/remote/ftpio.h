// VekFTPIO: a file over the File Transfer Protocol (RFC 959), with passive
// data connections.
//
// Names have the form //[user:password@]host[:port][/path][;type=X] (the
// text after "ftp:"). Opened for reading, the file downloads the whole
// document (or a name listing) and serves reads from memory, sharing it
// through the FTP document cache. Opened for writing, it keeps the control
// and data connections: writes go straight into the data connection, and
// finishing the file (finish(), or destroying it) closes the data
// connection and reads the server's final transfer reply, so a failed
// upload is a failure, never a silent success.
//
// Without user information the login is "anonymous" with the password
// "anonymous@"; the local login name goes to the server only when
// VEK_REMOTE_SEND_LOGIN asks for it.
//
// Invariant: no user, password, path or type taken from a name reaches a
// command line when it holds a CR, an LF or a NUL; credentials never
// appear in the file's name, in messages or in cache keys.
#ifndef QEL_FOUNDATION_FILES_REMOTE_FTPIO_H
#define QEL_FOUNDATION_FILES_REMOTE_FTPIO_H

#include <cstdint>

#include "foundation/files/remote/linereader.h"
#include "foundation/files/remote/remotefile.h"

// The parts of an FTP name.
struct VekFtpUrl {
    VekString host;
    VekString port = "21";
    VekString path;      // ";type=" removed, "%2F" and "%3B" decoded
    VekString user;      // "anonymous" when the name gives none
    VekString password;
    VekString userInfo;  // the name's own user information ("" when none)
    VekString shownUrl;  // the name with its user information redacted
    char type = 'i';
};

// Splits url (beginning with "//"); refuses texts unsafe for command lines.
[[nodiscard]] VekMsg* parseFtpUrl(const VekString& url, VekFtpUrl& out);

// A control connection: the stream and the reader of its replies.
class VekFtpSession {
public:
    VekFtpSession() = default;
    ~VekFtpSession();
    VekFtpSession(const VekFtpSession&) = delete;
    VekFtpSession& operator=(const VekFtpSession&) = delete;

    // Connects, reads the greeting (220), logs in (USER 331, PASS 230) and
    // asks for passive mode (227): dataPort is the server's data port.
    [[nodiscard]] VekMsg* login(const VekFtpUrl& url);
    // Writes text and CR LF.
    [[nodiscard]] VekMsg* command(const VekString& text);
    // Reads one whole reply (every line of a multi-line one). Its code must
    // be one of the blank-separated codes; otherwise "Server returned:
    // %1\n" with the reply. With a marker, the first line holding it gives
    // "%1" with that line. The reply's text goes to text when given.
    [[nodiscard]] VekMsg* reply(const char* codes, const char* marker = nullptr, VekString* text = nullptr);
    // A data connection to the name's host at the passive port.
    [[nodiscard]] VekMsg* openData(const VekFtpUrl& url, VekSocket*& data);
    // "QUIT" without waiting for the answer.
    void quit();

    VekSocket* control() const { return control_; }
    uint16_t dataPort() const { return dataPort_; }

private:
    VekSocket* control_ = nullptr;
    VekLineReader reader_;
    uint16_t dataPort_ = 0;
};

class VekFTPIO : public VekRemoteFile {
public:
    VekFTPIO(VekMsg*& result, const char* url, int write);
    // Finishes an upload that is still open; a failure is reported as a
    // warning.
    ~VekFTPIO() override;

    // "ftp://" + host + ":" + port + "/" + path.
    VekString name() override;
    // With a control connection: "ALLO n", accepted with 200 or 202 (and
    // the 250 older servers give). Without one: 45.
    [[nodiscard]] VekMsg* setLength(const VekFileOffset& length) override;
    // Sends the bytes into the data connection (at is ignored); 47 without
    // one.
    [[nodiscard]] VekMsg* write(const VekFileOffset& at, const void* buffer, unsigned long n,
                  long& count) override;

    // Ends an upload: closes the data connection, reads the final transfer
    // reply (226 or 250), says QUIT and closes the control connection.
    // Null when the server took the upload; later writes give 47. Null at
    // once for a file open for reading or already finished.
    [[nodiscard]] VekMsg* finish();

private:
    [[nodiscard]] VekMsg* open(const char* url, int write);

    VekString host_;
    VekString port_ = "21";
    VekString path_;
    VekCacheKey key_;
    VekSocket* data_ = nullptr;
    VekFtpSession* session_ = nullptr;
};

[[nodiscard]] VekMsg* VekFTPFileRemove(const char* name);
// Logs in, asks for room with "ALLO" of sizeKB x 1024 (when sizeKB is not
// 0) and starts a STOR, to check the server takes the size and the name;
// then opens a new file for writing on it.
[[nodiscard]] VekMsg* VekFTPFileCreate(const char* name, VekAbsBinaryFile*& file, long sizeKB);
// Both names must be on the same server; RNTO gets the second name's path.
[[nodiscard]] VekMsg* VekFTPFileRename(const char* from, const char* to);
// "STAT path": null when the reply holds "211 ", "%1" with the reply when
// it holds "not found" or neither (reported as a warning too).
[[nodiscard]] VekMsg* VekFTPFileExists(const char* name);

#endif
