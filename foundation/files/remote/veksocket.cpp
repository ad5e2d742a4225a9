// The TCP client stream over POSIX sockets.
//
// Every wait goes through waitFor(), which polls the one descriptor with a
// deadline and resumes after signals, so no call blocks for longer than
// the stream's time-out. Sends use MSG_NOSIGNAL: a peer that went away
// gives EPIPE (a failed write), never a SIGPIPE that would end the
// caller's process.
#include "foundation/files/remote/veksocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Looked up at each wait by streams whose own time-out is 0, so a change also reaches streams that
// are already open.
long gDefaultTimeout = 60;
VekTcpResolver gResolver = nullptr;

int systemResolve(const char* host, in_addr* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The AF_INET hint limits the answers to IPv4, which is what makes the cast to sockaddr_in
    // valid. The first answer is taken.
    if (getaddrinfo(host, nullptr, &hints, &found) == 0 && found) {
        *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
        return 1;
    }
    if (found) freeaddrinfo(found);
    in_addr_t dotted = inet_addr(host);
    if (dotted == INADDR_NONE) return 0;
    address->s_addr = dotted;
    return 1;
}

// Waits until fd is ready for events or the wait limit passes: 1 ready,
// 0 timed out, -1 failed (errno set).
int waitFor(int fd, short events, int millis) {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, before the loop, so signals cannot stretch the wait: with 60000
    // ms and a signal after 20000, the next poll gets about 40000.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(millis);
    for (;;) {
        pollfd p{fd, events, 0};
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                        .count();
        if (left < 0) left = 0;
        int n = poll(&p, 1, static_cast<int>(left));
        // An error or hang-up on the descriptor also counts as ready. The caller's next recv, send
        // or SO_ERROR query then tells what happened.
        if (n > 0) return 1;
        if (n == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

bool setNonBlocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

long vkTcpDefaultTimeout() { return gDefaultTimeout; }

void vkSetTcpDefaultTimeout(long seconds) { gDefaultTimeout = seconds < 1 ? 1 : seconds; }

void vkSetTcpResolver(VekTcpResolver resolver) { gResolver = resolver; }

// ---- VekTcpSocket ---------------------------------------------------------------

VekTcpSocket::VekTcpSocket(VekMsg*& result, const char* host, const char* service,
                           int nonBlocking)
    : nonBlocking_(nonBlocking) {
    result = nullptr;

    // Host: a null host is this machine.
    char localName[512];
    if (!host) {
        if (gethostname(localName, sizeof localName) != 0) localName[0] = 0;
        // gethostname need not end a cut-off name with a NUL, so the last byte is set in any case.
        localName[sizeof localName - 1] = 0;
        host = localName;
    }
    in_addr address{};
    // An empty host skips the resolver and leaves the address at 0.0.0.0.
    if (*host) {
        VekTcpResolver resolve = gResolver ? gResolver : systemResolve;
        if (!resolve(host, &address)) {
            result = VekErrorText(" host: %1 has no DNS entry", {host}, VekErrnoError(EINVAL, nullptr));
            return;
        }
    }

    // Service: a services-database entry, else the decimal port number.
    const char* protocol = "tcp";
    uint16_t port = 0;
    if (service) {
        // The services entry holds its port in network byte order already, while the number from
        // atoi needs htons. Port 80 is therefore stored as 0x5000 on a little-endian machine, and
        // port() returns it in that form.
        if (servent* s = getservbyname(service, "tcp")) {
            port = static_cast<uint16_t>(s->s_port);
            if (s->s_proto) protocol = s->s_proto;
        } else {
            port = htons(static_cast<uint16_t>(std::atoi(service)));
        }
    }
    int protocolNumber = -1;
    if (protoent* p = getprotobyname(protocol)) {
        protocolNumber = p->p_proto;
    } else if (std::strcmp(protocol, "tcp") == 0) {
        protocolNumber = IPPROTO_TCP;  // systems without a protocols database
    }
    if (protocolNumber < 0) {
        result = VekErrorText(" service %1 with %2 protocol has no entry",
                              {service ? service : "", protocol}, VekErrnoError(EINVAL, nullptr));
        return;
    }

    // SOCK_CLOEXEC keeps the descriptor out of programs this process starts, with no gap between
    // making the socket and setting the flag.
    handle_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, protocolNumber);
    if (handle_ < 0) {
        result = VekErrnoError(errno, nullptr);
        return;
    }
    peer_.sin_family = AF_INET;
    peer_.sin_addr = address;
    peer_.sin_port = port;
    port_ = port;

    // With this option close() may wait up to 10 seconds for unsent data to go out, which the
    // destructor can therefore do too.
    linger lingerOption{1, 10};
    setsockopt(handle_, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
    int reuse = 1;
    setsockopt(handle_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);

    if (nonBlocking_ && !setNonBlocking(handle_, true)) result = VekErrnoError(errno, nullptr);
}

VekTcpSocket::~VekTcpSocket() {
    if (handle_ >= 0) close(handle_);
}

int VekTcpSocket::waitMillis() const {
    long seconds = timeout_ > 0 ? timeout_ : gDefaultTimeout;
    // The cap of one day keeps the product within an int: 86400 seconds give 86400000 ms, whereas
    // 3000000 seconds would give 3000000000 and overflow 32 bits.
    if (seconds > 24L * 3600) seconds = 24L * 3600;
    return static_cast<int>(seconds * 1000);
}

long VekTcpSocket::setTimeout(long seconds) {
    long old = timeout_;
    // Negative values are stored as 0, the mark for the default. The old setting is returned as
    // stored, so a caller can pass it back to restore it.
    timeout_ = seconds > 0 ? seconds : 0;
    return old;
}

VekMsg* VekTcpSocket::read(void* buffer, long length, long& got) {
    // Once good_ is 0 the descriptor is not touched again, and got keeps the value the caller gave
    // it.
    if (!good_) return VekError(kVekErrEndOfFile, nullptr);
    got = 0;
    // A non-blocking stream polls once with a limit of 0, so having no data at that moment is
    // handled as a time-out and ends the stream.
    int ready = waitFor(handle_, POLLIN, nonBlocking_ ? 0 : waitMillis());
    if (ready == 0) {
        good_ = 0;
        return VekError("Connection Timedout on read", nullptr);
    }
    if (ready < 0) {
        good_ = 0;
        return VekErrnoError(errno, nullptr);
    }
    good_ = 1;
    ssize_t n;
    do {
        n = recv(handle_, buffer, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
        got = n;
        return nullptr;
    }
    // Readiness can vanish between poll and recv. The stream stays good and the result is null
    // with got at 0, so callers of a non-blocking stream must check got as well.
    if (n < 0 && nonBlocking_ && (errno == EAGAIN || errno == EWOULDBLOCK)) return nullptr;
    // An orderly end (n is 0) and a receive error give the same result. A length of 0 would land
    // here too, as recv then returns 0, so length must be positive.
    good_ = 0;
    return VekError(kVekErrEndOfFile, nullptr);
}

VekMsg* VekTcpSocket::write(const void* buffer, long length, long& put) {
    put = 0;
    if (!good_) return VekError(kVekErrEndOfFile, nullptr);
    const char* p = static_cast<const char*>(buffer);
    while (put < length) {
        // The limit starts afresh in each round, so it bounds a stall and not the whole transfer.
        // If 4000 of 10000 bytes go out, the next round waits again and sends the other 6000 from
        // p + 4000.
        int ready = waitFor(handle_, POLLOUT, waitMillis());
        if (ready == 0) {
            good_ = 0;
            return VekError("Connection Timedout on write", nullptr);
        }
        if (ready < 0) {
            good_ = 0;
            return VekErrnoError(errno, nullptr);
        }
        // MSG_DONTWAIT matters on a blocking socket: poll reports some room, but send could
        // otherwise block until the whole rest fits, past the time-out. When there is no room
        // after all, EAGAIN leads back to the wait.
        ssize_t n = send(handle_, p + put, static_cast<std::size_t>(length - put),
                         MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            put += n;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        good_ = 0;
        return VekError(kVekErrEndOfFile, nullptr);
    }
    return nullptr;
}

VekMsg* VekTcpSocket::localHostName(char* buffer, int length) {
    if (length <= 0) return nullptr;
    if (gethostname(buffer, static_cast<std::size_t>(length)) != 0) return VekErrnoError(errno, nullptr);
    buffer[length - 1] = 0;
    return nullptr;
}

VekMsg* VekTcpSocket::peerHostName(char* buffer, int length) {
    if (length <= 0) return nullptr;
    sockaddr_in addr{};
    socklen_t addrLength = sizeof addr;
    const char* text = nullptr;
    char name[NI_MAXHOST];
    if (getpeername(handle_, reinterpret_cast<sockaddr*>(&addr), &addrLength) != 0) {
        // NI_NAMEREQD makes the lookup fail for an address without a name instead of giving its
        // digits, and text then stays null.
        text = "UNKNOWN_HOST";
    } else if (getnameinfo(reinterpret_cast<sockaddr*>(&addr), addrLength, name, sizeof name,
                           nullptr, 0, NI_NAMEREQD) == 0) {
        text = name;
    }
    if (text) {
        std::size_t n = std::strlen(text);
        // One byte is kept for the NUL: with length 8, "UNKNOWN_HOST" is cut to "UNKNOWN".
        if (n >= static_cast<std::size_t>(length)) n = static_cast<std::size_t>(length) - 1;
        std::memcpy(buffer, text, n);
        buffer[n] = 0;
    }
    return nullptr;
}

// ---- VekTcpConnection -------------------------------------------------------------

VekTcpConnection::VekTcpConnection(VekMsg*& result, const char* host, const char* service,
                                   int nonBlocking)
    : VekTcpSocket(result, host, service, nonBlocking) {
    // Without a resolved and configured socket there is nothing to connect; the error of the base
    // constructor stands.
    if (result) return;
    // Connect without blocking, so that an unreachable peer costs at most
    // the time-out; then give the socket back the mode it was asked for.
    int error = 0;
    if (!setNonBlocking(handle_, true)) {
        error = errno;
    } else if (connect(handle_, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_) != 0) {
        // An interrupted connect goes on in the background just like one in progress. Calling
        // connect again would not restart it, so both cases wait for the outcome.
        if (errno == EINPROGRESS || errno == EINTR) {
            int ready = waitFor(handle_, POLLOUT, waitMillis());
            if (ready == 0) {
                error = ETIMEDOUT;
            } else if (ready < 0) {
                error = errno;
            } else {
                // Writability tells that the attempt has ended, not that it succeeded. SO_ERROR
                // puts the outcome straight into error: 0 when connected, or a code such as
                // ECONNREFUSED.
                socklen_t n = sizeof error;
                if (getsockopt(handle_, SOL_SOCKET, SO_ERROR, &error, &n) != 0) error = errno;
            }
        } else {
            error = errno;
        }
    }
    // Skipped after a failure, so that the first error is the one reported.
    if (!error && !nonBlocking_ && !setNonBlocking(handle_, false)) error = errno;
    if (error) {
        good_ = 0;
        result = VekErrorText("connect failed", {}, VekErrnoError(error, nullptr));
        VekReportWarning(result);
    }
}

VekMsg* openTcpConnection(const char* host, const char* service, VekSocket*& stream,
                          int nonBlocking) {
    VekMsg* result = nullptr;
    // The constructor fills result through its reference. When the allocation fails it does not
    // run, so the null stream has to be checked before result is returned.
    stream = new (std::nothrow) VekTcpConnection(result, host, service, nonBlocking);
    if (!stream) return VekError(kVekErrOutOfMemory, nullptr);
    return result;
}
