/*
 * Runs a TCP server whose accept thread hands each connection to a worker thread, where the
 * handler reads and writes through a buffered wrapper. The accept thread polls with a short
 * time-out so that it notices the stop flag. The mutex guards the list of open descriptors, which
 * stopping uses to wake blocked handlers before joining them.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

int listenOnLoopback(uint16_t& port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads back which one it chose.
    addr.sin_port = 0;
    socklen_t n = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &n) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(addr.sin_port);
    return fd;
}

int acceptWithin(int listener, int millis) {
    pollfd p{listener, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, millis);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// ---- LoopbackConnection ------------------------------------------------------

bool LoopbackConnection::fill() {
    char piece[4096];
    ssize_t n;
    do {
        n = recv(fd_, piece, sizeof piece, 0);
    } while (n < 0 && errno == EINTR);
    // End of data (0) and a receive error both end reading; callers see no difference.
    if (n <= 0) return false;
    buffer_.append(piece, static_cast<std::size_t>(n));
    return true;
}

std::string LoopbackConnection::readLine() { return readUntil("\n"); }

// Bytes received beyond the terminator stay in buffer_ for the next call: with "a\nb" buffered,
// readLine returns "a\n" and keeps "b".
std::string LoopbackConnection::readUntil(std::string_view terminator) {
    std::size_t at;
    while ((at = buffer_.find(terminator)) == std::string::npos) {
        if (!fill()) {
            std::string rest;
            rest.swap(buffer_);
            return rest;
        }
    }
    std::string out = buffer_.substr(0, at + terminator.size());
    buffer_.erase(0, at + terminator.size());
    return out;
}

std::string LoopbackConnection::readAll() {
    while (fill()) {
    }
    std::string rest;
    rest.swap(buffer_);
    return rest;
}

bool LoopbackConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // could end the test program. A partial send continues with the remaining bytes.
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void LoopbackConnection::shutdownWrite() { shutdown(fd_, SHUT_WR); }

// ---- LoopbackServer -------------------------------------------------------------

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = listenOnLoopback(port_);
    if (listener_ >= 0) acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::acceptLoop() {
    while (!stopping_.load()) {
        // The 50 ms limit bounds how long stop() waits for this thread when no connection arrives.
        int fd = acceptWithin(listener_, 50);
        if (fd < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection accepted while stop() was beginning is closed without running the handler.
        if (stopping_.load()) {
            close(fd);
            break;
        }
        ++connections_;
        open_.push_back(fd);
        workers_.emplace_back([this, fd] {
            LoopbackConnection c(fd);
            handler_(c);
            // Removing and closing under one lock keeps stop() from shutting down a number that
            // the system has already given to another descriptor.
            std::lock_guard<std::mutex> inner(mutex_);
            open_.erase(std::remove(open_.begin(), open_.end(), fd), open_.end());
            close(fd);
        });
    }
}

void LoopbackServer::stop() {
    if (stopping_.exchange(true)) return;
    // The accept thread is joined first, so workers_ and open_ can gain no entries afterwards.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) shutdown(fd, SHUT_RDWR);
    }
    // The mutex is released before joining because each worker needs it to finish.
    for (std::thread& t : workers_) t.join();
    if (listener_ >= 0) close(listener_);
}
