// LoopbackServer: a small TCP server on 127.0.0.1 at an ephemeral port
// for the remote-file tests. Each accepted connection runs the test's
// handler on a thread of its own; the server counts connections.
//
// Invariant: the server only ever listens on the loopback address, and
// stop() (or the destructor) wakes every handler blocked in a read (its
// connection is shut down) and joins all threads.
#ifndef QEL_TESTS_SUPPORT_LOOPBACK_SERVER_H
#define QEL_TESTS_SUPPORT_LOOPBACK_SERVER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// One accepted connection, with buffered reads.
class LoopbackConnection {
public:
    explicit LoopbackConnection(int fd) : fd_(fd) {}
    int fd() const { return fd_; }
    // A line with its line feed; what is left at the end of the data ("" at
    // once when nothing is).
    std::string readLine();
    // Everything up to and including terminator (or to the end of data).
    std::string readUntil(std::string_view terminator);
    // Everything until the peer closes.
    std::string readAll();
    bool send(std::string_view bytes);
    // Ends the connection's sending side (the peer sees the end of data).
    void shutdownWrite();

private:
    bool fill();
    int fd_;
    std::string buffer_;
};

class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    std::string portText() const { return std::to_string(port_); }
    // Connections accepted so far.
    int connections() const { return connections_.load(); }
    void stop();

private:
    void acceptLoop();

    Handler handler_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
};

// A listening socket on 127.0.0.1 at an ephemeral port: the descriptor,
// and the port in port. -1 on failure.
int listenOnLoopback(uint16_t& port);
// Accepts one connection on listener within millis; -1 on time-out.
int acceptWithin(int listener, int millis);

#endif
