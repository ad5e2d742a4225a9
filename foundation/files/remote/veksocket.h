// VekSocket: the client TCP stream the remote files (FTP, HTTP, news,
// gopher) talk to their servers through, over POSIX sockets.
//
// Invariant: no operation waits without a bound. Connecting, every wait
// for readability and every wait for writability is limited by the
// stream's time-out; a time-out of 0 (or less) stands for the default
// time-out (60 seconds unless vkSetTcpDefaultTimeout changed it), never
// for "wait for ever". Sends are complete (the whole buffer goes out, or
// the write fails) and never raise SIGPIPE.
#ifndef QEL_FOUNDATION_FILES_REMOTE_VEKSOCKET_H
#define QEL_FOUNDATION_FILES_REMOTE_VEKSOCKET_H

#include <netinet/in.h>

#include "qel/vekerror.h"

// The abstract stream the remote files hold; used by one caller at a time.
class VekSocket {
public:
    virtual ~VekSocket() = default;
    // The descriptor; -1 until the socket is made.
    virtual int socketHandle() = 0;
    // One receive of at most length bytes into buffer, waiting for data at
    // most the time-out. got is the count received. A time-out gives
    // "Connection Timedout on read"; the peer's orderly end of data and
    // every later read give 0x40010; both leave the stream not good.
    [[nodiscard]] virtual VekMsg* read(void* buffer, long length, long& got) = 0;
    // Sends the whole buffer (put = length on success). A send that cannot
    // make progress within the time-out gives "Connection Timedout on
    // write"; a broken connection gives 0x40010 (put = what went out).
    [[nodiscard]] virtual VekMsg* write(const void* buffer, long length, long& put) = 0;
    // 1 while the stream is usable, 0 after a failure.
    virtual int good() = 0;
    [[nodiscard]] virtual VekMsg* localHostName(char* buffer, int length) = 0;
    // The peer's name; "UNKNOWN_HOST" when the socket has no peer, the
    // buffer unchanged when the address has no name. Always null.
    [[nodiscard]] virtual VekMsg* peerHostName(char* buffer, int length) = 0;
    // The service port, 16 bits in network byte order, zero-extended.
    virtual unsigned long port() = 0;
    // The new read and write time-out in seconds (0 or less: the default);
    // returns the previous setting.
    virtual long setTimeout(long seconds) = 0;
    // The time-out as set (0 when the default is in force).
    virtual long timeout() = 0;
};

// A resolved, configured, unconnected socket.
class VekTcpSocket : public virtual VekSocket {
public:
    // Resolves host (null: this machine) and service (a service name or a
    // port number; null: port 0), makes and configures the socket. The
    // outcome goes to result.
    VekTcpSocket(VekMsg*& result, const char* host, const char* service, int nonBlocking);
    ~VekTcpSocket() override;
    VekTcpSocket(const VekTcpSocket&) = delete;
    VekTcpSocket& operator=(const VekTcpSocket&) = delete;

    int socketHandle() override { return handle_; }
    [[nodiscard]] VekMsg* read(void* buffer, long length, long& got) override;
    [[nodiscard]] VekMsg* write(const void* buffer, long length, long& put) override;
    int good() override { return good_; }
    [[nodiscard]] VekMsg* localHostName(char* buffer, int length) override;
    [[nodiscard]] VekMsg* peerHostName(char* buffer, int length) override;
    unsigned long port() override { return port_; }
    long setTimeout(long seconds) override;
    long timeout() override { return timeout_; }

protected:
    // The wait limit in milliseconds that the time-out stands for.
    int waitMillis() const;

    int good_ = 1;
    int handle_ = -1;
    unsigned long port_ = 0;  // network byte order, upper bits zero
    sockaddr_in peer_{};
    long timeout_ = 0;        // 0: the default time-out
    int nonBlocking_ = 0;
};

// A socket connected to its peer. Connecting is non-blocking and bounded
// by the default time-out; a failure gives "connect failed" over the
// system's error and is reported as a warning at once.
class VekTcpConnection : public VekTcpSocket {
public:
    VekTcpConnection(VekMsg*& result, const char* host, const char* service, int nonBlocking);
};

// Makes a connection and hands out its stream even when the result is an
// error (the caller deletes it); stream is null only when no object could
// be made (0x40020).
[[nodiscard]] VekMsg* openTcpConnection(const char* host, const char* service, VekSocket*& stream,
                          int nonBlocking);

// The time-out that a time-out of 0 stands for; 60 seconds at start.
// Values below 1 are taken as 1.
long vkTcpDefaultTimeout();
void vkSetTcpDefaultTimeout(long seconds);

// Host resolution: 1 and the first IPv4 address of host, or 0 when the
// host has no address. The default asks the system resolver and then
// reads the text as a dotted address; tests install their own (null
// restores the default).
using VekTcpResolver = int (*)(const char* host, in_addr* address);
void vkSetTcpResolver(VekTcpResolver resolver);

#endif
