/*
 * Exercises VekSocket and VekTcpSocket against loopback servers whose handlers decide how the peer
 * behaves: silent, closing at once, or reading everything. A call reports failure by returning a
 * VekMsg and success by returning null, with byte counts passed back through a reference. Several
 * tests look at the socket again after a failure, since a time-out or a close by the peer leaves
 * it unusable. The rest cover name lookup, refused connections, port parsing and the peer's name.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

#include "foundation/files/remote/veksocket.h"
#include "support/console_capture.h"
#include "support/loopback_server.h"
#include "support/remote_test_env.h"

namespace {

class TcpTest : public ::testing::Test {
protected:
    RemoteTestEnv env_;
};

// Takes ownership of the raw pointer whether or not the connection succeeded, because
// openTcpConnection can hand out a socket together with an error.
std::unique_ptr<VekSocket> connectTo(const LoopbackServer& server, VekMsg*& result) {
    VekSocket* s = nullptr;
    result = openTcpConnection("127.0.0.1", server.portText().c_str(), s, 0);
    return std::unique_ptr<VekSocket>(s);
}

// Uses the steady clock, so a change of the system time cannot distort the measured wait.
double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(TcpTest, ReadOnASilentServerTimesOutAfterTheConfiguredTime) {
    // Waiting in readAll keeps the connection open without sending; a handler that returned at
    // once would give end of file instead of a time-out.
    LoopbackServer server([](LoopbackConnection& c) { c.readAll(); });
    VekMsg* r = nullptr;
    auto s = connectTo(server, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(s->port(), static_cast<unsigned long>(htons(server.port())));
    s->setTimeout(1);
    char buf[16];
    // Starts at -1 so that the 0 expected later proves read() set it.
    long got = -1;
    auto start = std::chrono::steady_clock::now();
    r = s->read(buf, sizeof buf, got);
    double waited = secondsSince(start);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(chainText(r), "Connection Timedout on read");
    EXPECT_EQ(got, 0);
    // The configured second, not the 60-second default.
    EXPECT_GE(waited, 0.9);
    // Wide enough for a slow machine, yet still well below the default.
    EXPECT_LT(waited, 30.0);
    EXPECT_EQ(s->good(), 0);
    // After a time-out the socket counts as ended, so a second read reports end of file rather
    // than another time-out.
    r = s->read(buf, sizeof buf, got);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
}

// A time-out of 0 is the default time-out, never an unbounded wait.
TEST_F(TcpTest, ZeroTimeOutMeansTheDefaultNotForever) {
    // Shortens the default to one second, so that falling back to it can be seen quickly.
    vkSetTcpDefaultTimeout(1);
    LoopbackServer server([](LoopbackConnection& c) { c.readAll(); });
    VekMsg* r = nullptr;
    auto s = connectTo(server, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    s->setTimeout(0);
    // The stored value stays 0; the default takes its place only when a wait is made.
    EXPECT_EQ(s->timeout(), 0);
    char buf[16];
    long got = 0;
    r = s->read(buf, sizeof buf, got);
    EXPECT_EQ(chainText(r), "Connection Timedout on read");
}

TEST_F(TcpTest, PeerCloseIsEndOfFileAndSticks) {
    LoopbackServer server([](LoopbackConnection& c) { c.send("hi"); });
    VekMsg* r = nullptr;
    auto s = connectTo(server, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    char buf[16];
    long got = 0;
    // TCP may deliver "hi" in one piece or two, so the text is gathered until read() returns a
    // message.
    std::string text;
    while (!(r = s->read(buf, sizeof buf, got))) text.append(buf, static_cast<std::size_t>(got));
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
    EXPECT_EQ(s->good(), 0);
    r = s->read(buf, sizeof buf, got);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
}

TEST_F(TcpTest, SendToAClosedPeerFailsWithoutSigpipe) {
    struct sigaction old {};
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &dfl, &old);  // a SIGPIPE would end this process
    LoopbackServer server([](LoopbackConnection&) {});
    VekMsg* r = nullptr;
    auto s = connectTo(server, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    std::string block(65536, 'x');
    VekMsg* failure = nullptr;
    // Early writes can succeed after the peer has closed, because the kernel accepts data until
    // the peer's reset arrives. The pauses add up to at most 200 times 5 ms, one second.
    for (int i = 0; i < 200 && !failure; ++i) {
        long put = 0;
        failure = s->write(block.data(), static_cast<long>(block.size()), put);
        if (!failure) {
            EXPECT_EQ(put, static_cast<long>(block.size()));
            usleep(5000);
        }
    }
    // Restored before the assertions, because a failing ASSERT leaves the test at once.
    sigaction(SIGPIPE, &old, nullptr);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->errorCode(), kVekErrEndOfFile);
    EXPECT_EQ(s->good(), 0);
}

// A write is complete: a block far larger than the socket buffers arrives
// whole.
TEST_F(TcpTest, WriteSendsTheWholeBuffer) {
    std::string received;
    LoopbackServer server([&received](LoopbackConnection& c) {
        received = c.readAll();
        c.send("done");
    });
    VekMsg* r = nullptr;
    auto s = connectTo(server, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    std::string block(8 << 20, '\0');
    // The pattern runs through all 256 byte values, zero included, before it repeats, so data
    // treated as text or shifted by a few bytes would show.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7);
    long put = 0;
    r = s->write(block.data(), static_cast<long>(block.size()), put);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(put, static_cast<long>(block.size()));
    // Closes the sending direction only. The handler's readAll needs that end of stream to return,
    // and "done" can still come back; without it both sides would wait for each other.
    shutdown(s->socketHandle(), SHUT_WR);
    char buf[8];
    long got = 0;
    ASSERT_EQ(s->read(buf, sizeof buf, got), nullptr);
    // The handler fills the string on the server's side, so the server is stopped before the
    // string is compared.
    server.stop();
    EXPECT_EQ(received, block);
}

TEST_F(TcpTest, UnresolvableHostFailsBeforeAnySocket) {
    // Returning 0 reports a failed lookup, which keeps the test independent of any real DNS.
    vkSetTcpResolver([](const char*, in_addr*) { return 0; });
    VekSocket* s = nullptr;
    VekMsg* r = openTcpConnection("no-such-host.invalid", "80", s, 0);
    std::unique_ptr<VekSocket> owned(s);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(s, nullptr);  // handed out with the error
    EXPECT_EQ(s->socketHandle(), -1);
    EXPECT_EQ(r->text(), " host: no-such-host.invalid has no DNS entry");
    // The outer message names the host; the errno behind it is in the message chained before it.
    auto* cause = dynamic_cast<VekErrnoMsg*>(r->previous());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->errnoValue(), 22);
}

TEST_F(TcpTest, RefusedConnectIsReportedAsConnectFailed) {
    // Filled in by listenOnLoopback, which yields a port number that was usable a moment ago.
    uint16_t port = 0;
    int fd = listenOnLoopback(port);
    ASSERT_GE(fd, 0);
    close(fd);  // nothing listens there now
    // Set up before the attempt, because the failure is also printed to the error stream.
    ConsoleCapture console;
    VekSocket* s = nullptr;
    VekMsg* r = openTcpConnection("127.0.0.1", std::to_string(port).c_str(), s, 0);
    std::unique_ptr<VekSocket> owned(s);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text(), "connect failed");
    EXPECT_NE(console.err().find("connect failed"), std::string::npos);
}

TEST_F(TcpTest, ServiceWithoutEntryOrNumberIsPortZero) {
    VekMsg* r = nullptr;
    // Construction alone does not connect, so no server is needed. An unknown service name is not
    // an error here: the result stays null and only the port of 0 tells.
    VekTcpSocket named(r, "127.0.0.1", "no-such-service-qel", 0);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(named.port(), 0u);
    VekTcpSocket numbered(r, "127.0.0.1", "8080", 0);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // The port is kept in network byte order: 8080 is 0x1F90, which a little-endian host sees as
    // 0x901F, or 36895.
    EXPECT_EQ(numbered.port(), static_cast<unsigned long>(htons(8080)));
}

TEST_F(TcpTest, PeerNameOfAnUnconnectedSocketIsUnknown) {
    VekMsg* r = nullptr;
    VekTcpSocket s(r, "127.0.0.1", "1", 0);
    ASSERT_EQ(r, nullptr) << chainText(r);
    char name[32] = "unchanged";
    // An unknown peer is not a failure: null comes back and the placeholder name overwrites the
    // buffer.
    EXPECT_EQ(s.peerHostName(name, sizeof name), nullptr);
    EXPECT_STREQ(name, "UNKNOWN_HOST");
    char tiny[4];
    EXPECT_EQ(s.peerHostName(tiny, sizeof tiny), nullptr);
    // The size includes the terminator, so four bytes hold three characters and the null.
    EXPECT_STREQ(tiny, "UNK");
}

}  // namespace
