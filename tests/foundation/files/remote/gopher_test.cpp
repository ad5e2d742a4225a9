/*
 * Checks VekGopherIO and the VekGopherFile routines against a small scripted server. The server
 * stores the selector line it receives and then plays back prepared pieces; a test opens a name
 * built from its port and compares the content or the message text. Two ways of ending an answer
 * matter: a line with a single dot, after which the client must stop by itself, and the server
 * closing the connection.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/remote/gopherio.h"
#include "support/loopback_server.h"
#include "support/remote_test_env.h"

namespace {

// A gopher server: records the selector line, sends the pieces of the
// answer (with a pause between them), then keeps the connection open until
// the client closes it, unless told to close.
class FakeGopherServer {
public:
    FakeGopherServer(std::vector<std::string> pieces, bool closeAfter = false)
        : pieces_(std::move(pieces)), closeAfter_(closeAfter), server_([this](LoopbackConnection& c) {
              std::string line = c.readLine();
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  lines_.push_back(line);
              }
              for (const std::string& p : pieces_) {
                  c.send(p);
                  // 50 ms between pieces makes it likely that the client receives them in separate
                  // reads, so the end marker is tested on partial answers.
                  usleep(50000);
              }
              // readAll returns when the client closes. A client that waited for the server to
              // close would therefore hang here.
              if (!closeAfter_) c.readAll();
          }) {}

    std::string base() const { return "//127.0.0.1:" + server_.portText(); }
    int connections() const { return server_.connections(); }
    // Returns a copy made under the lock, or an empty string if no such line was recorded.
    std::string line(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < lines_.size() ? lines_[i] : std::string();
    }

private:
    std::vector<std::string> pieces_;
    bool closeAfter_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    // Declared last, so it is built after the members its handler uses and destroyed before them.
    // Moving it up would let a connection touch a mutex or list that does not exist.
    LoopbackServer server_;
};

class GopherTest : public ::testing::Test {
protected:
    static std::unique_ptr<VekGopherIO> open(const std::string& url, VekMsg*& r) {
        return openRemote<VekGopherIO>(url, r, 0);
    }
    RemoteTestEnv env_;
};

// The answer ends at its "." line without the server closing; a line that
// merely ends with a dot, arriving as a piece of its own, does not end it.
TEST_F(GopherTest, SelectorLineAndEndMarker) {
    FakeGopherServer server({"First sentence.\r\n", "second line\r\n..stuffed\r\n.\r\n"});
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/0/docs/a.txt", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // Only the slash after the port is dropped: the selector goes out with its leading "0",
    // followed by the line end.
    EXPECT_EQ(server.line(0), "0/docs/a.txt\r\n");
    // The content is kept as received, including the doubled dot of "..stuffed" and the final "."
    // line.
    EXPECT_EQ(wholeContent(*f), "First sentence.\r\nsecond line\r\n..stuffed\r\n.\r\n");
    EXPECT_EQ(f->name(), "Gopher://127.0.0.1:" + server.base().substr(12) + "/0/docs/a.txt");
}

TEST_F(GopherTest, NoSelectorSendsAnEmptyLineAndCloseEndsTheAnswer) {
    // This answer has no "." line, so the server is told to close.
    FakeGopherServer server({"iwelcome\t\terror.host\t1\r\n"}, true);
    VekMsg* r = nullptr;
    auto f = open(server.base(), r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.line(0), "\r\n");
    EXPECT_EQ(wholeContent(*f), "iwelcome\t\terror.host\t1\r\n");
}

TEST_F(GopherTest, ErrorAnswersFail) {
    // Two kinds of error answer: an item of type 3, and a line with "ERROR:" in its text. Both
    // return the full answer in the message.
    const std::string answers[] = {"3 '/x' does not exist\terror.host\t1\r\n.\r\n",
                                   "0server ERROR: busy\r\n.\r\n"};
    for (const std::string& answer : answers) {
        RemoteTestEnv fresh;
        FakeGopherServer server({answer});
        VekMsg* r = nullptr;
        auto f = open(server.base() + "/x", r);
        EXPECT_EQ(chainText(r), "Server returned " + answer + "\n");
    }
}

TEST_F(GopherTest, SecondOpenTakesTheCachedCopy) {
    FakeGopherServer server({"text\r\n.\r\n"});
    VekMsg* r = nullptr;
    auto a = open(server.base() + "/1", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    auto b = open(server.base() + "/1", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(a->document(), b->document());
}

TEST_F(GopherTest, RefusalsAndRoutines) {
    FakeGopherServer server({"x\r\n.\r\n"});
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/sel\r\nother", r);
    // The line break is shown as the visible characters \r\n, so a refused name cannot break the
    // message into lines.
    EXPECT_EQ(chainText(r), "Invalid character in the selector of gopher:" + server.base() + "/sel\\r\\nother");
    EXPECT_EQ(server.connections(), 0);
    // The constructor reports through r. Opening for writing gives 96, and the name without
    // slashes below gives 97.
    VekGopherIO writable(r, "//h/x", 1);
    EXPECT_EQ(r->errorCode(), 96);
    f = open("h/x", r);
    EXPECT_EQ(r->errorCode(), 97);
    EXPECT_EQ(VekGopherFileRemove("//h/x")->errorCode(), 101);
    VekAbsBinaryFile* file = nullptr;
    EXPECT_EQ(VekGopherFileCreate("//h/x", file, 1)->errorCode(), 102);
    EXPECT_EQ(VekGopherFileRename("//h/x", "//h/y")->errorCode(), 103);
    // Existence always succeeds for a well-formed name like this one, though nothing answers for
    // host "h".
    EXPECT_EQ(VekGopherFileExists("//h/x"), nullptr);
}

}  // namespace
