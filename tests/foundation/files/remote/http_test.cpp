/*
 * Checks VekHTTPIO and the VekHTTPFile routines against a loopback server that records each
 * request and answers through a function chosen by the test. A test sets environment variables
 * first, opens a name with optional extra header lines, looks at r, and then compares the recorded
 * request, the content or the message chain. The connection count tells a cached answer from a new
 * transfer, and a count of 0 shows a refusal before connecting. Cache lifetime is tested by moving
 * RemoteTestEnv's clock, not by waiting.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/remote/httpio.h"
#include "foundation/files/remote/urlcache.h"
#include "support/loopback_server.h"
#include "support/remote_test_env.h"

namespace {

// An HTTP server that records each request and answers with respond().
class FakeHttpServer {
public:
    using Responder = std::function<std::string(const std::string& request)>;
    explicit FakeHttpServer(Responder respond)
        : respond_(std::move(respond)), server_([this](LoopbackConnection& c) {
              // Reads up to the blank line that ends the header, which is the whole of a GET or
              // HEAD request.
              std::string request = c.readUntil("\r\n\r\n");
              {
                  std::lock_guard<std::mutex> lock(mutex_);
                  // Recorded before the reply goes out, so a test can look at the request as soon
                  // as the open returns.
                  requests_.push_back(request);
              }
              c.send(respond_(request));
          }) {}

    std::string base() const { return "//127.0.0.1:" + server_.portText(); }
    int connections() const { return server_.connections(); }
    // Gives an empty string for a request that did not arrive, so a comparison fails instead of
    // reading past the list.
    std::string request(std::size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        return i < requests_.size() ? requests_[i] : std::string();
    }

private:
    Responder respond_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    // Must stay the last member: its handler uses respond_, mutex_ and requests_, which have to
    // exist before it starts and until it has stopped.
    LoopbackServer server_;
};

// A successful reply without a Content-Length, so the body runs to the end of the connection.
std::string ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body;
}

class HttpTest : public ::testing::Test {
protected:
    // Opens url; the file (null on failure) and the result.
    static std::unique_ptr<VekHTTPIO> open(const std::string& url, VekMsg*& r, const char* extra = nullptr) {
        return openRemote<VekHTTPIO>(url, r, 0, extra);
    }
    RemoteTestEnv env_;
};

TEST_F(HttpTest, RequestCarriesPathWithoutFragmentAndBasicAuthorization) {
    FakeHttpServer server([](const std::string&) { return ok("the body"); });
    VekMsg* r = nullptr;
    auto f = open("//u:p@" + server.base().substr(2) + "/x#f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // The user information moves from the name into the Authorization line, and the fragment "#f"
    // is not sent at all.
    EXPECT_EQ(server.request(0),
              "GET /x HTTP/1.0\r\n"
              "Authorization: Basic dTpw\r\n"
              "User-agent: VEK Remote Access/V1.0\r\n"
              "\r\n");
    EXPECT_EQ(wholeContent(*f), "the body");
    // The file's name shows neither the credentials nor the fragment.
    EXPECT_EQ(f->name(), "http:" + server.base() + "/x");
}

TEST_F(HttpTest, HostOnlyAsksForTheRoot) {
    FakeHttpServer server([](const std::string&) { return ok(""); });
    VekMsg* r = nullptr;
    auto f = open(server.base(), r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // The first 16 characters are exactly the request line with its line end; a name without a
    // path asks for "/".
    EXPECT_EQ(server.request(0).substr(0, 16), "GET / HTTP/1.0\r\n");
    EXPECT_EQ(wholeContent(*f), "");
}

// The login name goes nowhere unless asked for; the caller's own lines
// replace the defaults.
TEST_F(HttpTest, AgentAndFromLinesFollowTheSettings) {
    // present and absent are pieces of text that the request must and must not contain.
    struct Case {
        const char* agent;   // VEK_NSAGENT_NAME, null: unset
        const char* from;    // VEK_NSFROM_NAME
        const char* login;   // VEK_REMOTE_SEND_LOGIN
        const char* extra;
        std::vector<std::string> present, absent;
    };
    // An empty variable differs from an unset one: "" removes the User-agent line, and an empty
    // from name removes From even though the login setting is "Y". With "yes" alone only "From: "
    // is compared, as the login depends on the machine. In the last row the caller's lines replace
    // the defaults and end the header.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, {"User-agent: VEK Remote Access/V1.0\r\n"}, {"From:"}},
        {"Crawler/2", "me@example.org", nullptr, nullptr,
         {"User-agent: Crawler/2\r\n", "From: me@example.org\r\n"}, {}},
        {"", "", "Y", nullptr, {}, {"User-agent:", "From:"}},
        {nullptr, nullptr, "yes", nullptr, {"From: "}, {}},
        {nullptr, nullptr, nullptr, "User-agent: Mine/1\r\nFrom: a@b\r\n",
         {"User-agent: Mine/1\r\nFrom: a@b\r\n\r\n"}, {"VEK Remote Access"}},
    };
    for (const Case& c : cases) {
        RemoteTestEnv fresh;
        // Set after fresh is built and before the open; a null leaves the variable alone.
        if (c.agent) setenv("VEK_NSAGENT_NAME", c.agent, 1);
        if (c.from) setenv("VEK_NSFROM_NAME", c.from, 1);
        if (c.login) setenv("VEK_REMOTE_SEND_LOGIN", c.login, 1);
        FakeHttpServer server([](const std::string&) { return ok("x"); });
        VekMsg* r = nullptr;
        auto f = open(server.base() + "/a", r, c.extra);
        ASSERT_EQ(r, nullptr) << chainText(r);
        std::string req = server.request(0);
        for (const std::string& p : c.present) EXPECT_NE(req.find(p), std::string::npos) << req;
        for (const std::string& a : c.absent) EXPECT_EQ(req.find(a), std::string::npos) << req;
    }
}

TEST_F(HttpTest, PragmasSteerTheTransferAndOnlyNoCacheIsSent) {
    FakeHttpServer server([](const std::string&) { return ok("body"); });
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/p", r,
                  "\r\nPragma: no-cache\r\nPragma:  vek-body-only\r\nPragma: vek-other\r\nX-Extra: 1");
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.request(0),
              "GET /p HTTP/1.0\r\n"
              "User-agent: VEK Remote Access/V1.0\r\n"
              "Pragma: no-cache\r\n"
              "X-Extra: 1\r\n"
              "\r\n");
}

TEST_F(HttpTest, KeepStatusLineAndHeaderStripping) {
    const std::string response = "HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody";
    FakeHttpServer server([&](const std::string&) { return response; });
    VekMsg* r = nullptr;
    // Each open uses its own path, so no result here can come from a copy cached by another.
    auto whole = open(server.base() + "/1", r, "Pragma: vek-status-line\r\n");
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*whole), response);

    setenv("VEK_NO_STRIP_HTTP_HEADER", "1", 1);
    auto headers = open(server.base() + "/2", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*headers), "A: b\r\n\r\nbody");
    auto bodyOnly = open(server.base() + "/3", r, "Pragma: vek-body-only");
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*bodyOnly), "body");
}

TEST_F(HttpTest, RedirectFailsWithTheStatusAsNumberedCause) {
    FakeHttpServer server([](const std::string&) {
        return std::string("HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n");
    });
    VekMsg* r = nullptr;
    auto f = open("//bob:s3cret@" + server.base().substr(2) + "/x", r);
    ASSERT_NE(r, nullptr);
    // The redirect is not followed. The top message holds the masked name and the full response
    // header; the number 302 is found only in the previous message of the chain.
    EXPECT_EQ(r->text(), "Failed to open http:" + std::string("//***@") + server.base().substr(2) +
                             "/x because server returned following error:\n"
                             "HTTP/1.0 302 Found\r\nLocation: /elsewhere\r\n\r\n");
    ASSERT_NE(r->previous(), nullptr);
    EXPECT_EQ(r->previous()->errorCode(), 302);
    EXPECT_EQ(chainText(r).find("s3cret"), std::string::npos);
    // The user name is hidden as well as the password.
    EXPECT_EQ(chainText(r).find("bob"), std::string::npos);
}

TEST_F(HttpTest, SecondOpenWithinTheLifetimeComesFromTheCache) {
    FakeHttpServer server([](const std::string&) { return ok("cached body"); });
    const std::string url = server.base() + "/c";
    VekMsg* r = nullptr;
    auto first = open(url, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // 3599 seconds later the copy is still served, as the unchanged connection count shows.
    RemoteTestEnv::setNow(RemoteTestEnv::now() + 3599);
    auto second = open(url, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(wholeContent(*second), "cached body");
    EXPECT_EQ(first->document(), second->document());  // shared, not copied

    // Other credentials are another key: the copy is not served.
    auto other = open("//eve:x@" + url.substr(2), r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 2);

    first.reset();
    second.reset();
    // The clock is now 7199 seconds past the first open and 3600 past the second, so the copy is
    // too old counted from either. The count goes from 2 to 3.
    RemoteTestEnv::setNow(RemoteTestEnv::now() + 3600);
    auto stale = open(url, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 3);
}

TEST_F(HttpTest, HeadPragmaSendsHeadAndCachesNothing) {
    FakeHttpServer server([](const std::string&) { return ok(""); });
    VekMsg* r = nullptr;
    auto head = open(server.base(), r, "pragma: vek-http-request head");
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.request(0).substr(0, 17), "HEAD / HTTP/1.0\r\n");
    // The same address again, this time with GET: the empty HEAD result must not be served as the
    // document.
    auto get = open(server.base(), r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(server.request(1).substr(0, 16), "GET / HTTP/1.0\r\n");
}

TEST_F(HttpTest, ExistenceTestUsesHeadAndReportsTheStatus) {
    FakeHttpServer server([](const std::string& req) {
        // The blanks on both sides match the complete path in the request line, not just a part of
        // a longer one.
        if (req.find(" /there ") != std::string::npos) return ok("");
        return std::string("HTTP/1.0 404 Not Found\r\n\r\n");
    });
    EXPECT_EQ(VekHTTPFileExists((server.base() + "/there").c_str()), nullptr);
    EXPECT_EQ(server.request(0).substr(0, 22), "HEAD /there HTTP/1.0\r\n");
    VekMsg* r = VekHTTPFileExists((server.base() + "/missing").c_str());
    ASSERT_NE(r, nullptr);
    // As with a failed open, the status number sits in the previous message, so that must be
    // checked before it is used.
    ASSERT_NE(r->previous(), nullptr);
    EXPECT_EQ(r->previous()->errorCode(), 404);
}

TEST_F(HttpTest, RequestSplittingIsRefusedBeforeConnecting) {
    FakeHttpServer server([](const std::string&) { return ok("x"); });
    const std::string host = server.base().substr(2);
    // Encoded and plain forms are both covered: %0D%0A, %0a and %00 would turn into control
    // characters if decoded, and the last name has its line break in the user part.
    const std::string names[] = {
        "//" + host + "/a%0D%0AInjected: 1",
        "//" + host + "/a%0aX",
        "//" + host + "/a%00",
        "//" + host + "/a\r\nInjected: 1",
        "//" + host + "/a\nX",
        "//us\r\ner:pw@" + host + "/a",
    };
    for (const std::string& name : names) {
        VekMsg* r = nullptr;
        auto f = open(name, r);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_NE(chainText(r).find("Invalid character in the "), std::string::npos) << chainText(r);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST_F(HttpTest, ReadPastTheEndCopiesWhatThereIs) {
    FakeHttpServer server([](const std::string&) { return ok("0123456789"); });
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/r", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    char buf[10];
    long got = 0;
    // Ten bytes are asked for at offset 6 of a 10-byte body, so 4 are copied and got is 4. The
    // call still returns the end-of-file message: a non-null result does not mean that nothing was
    // read.
    r = f->read(VekFileOffset(6), buf, sizeof buf, got);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
    // An offset before the start fails and sets got to 0, replacing the 4 from the last call.
    r = f->read(VekFileOffset(-1), buf, 1, got);
    EXPECT_EQ(got, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(f->setLength(VekFileOffset(0))->errorCode(), 45);
    long t = 0;
    EXPECT_EQ(f->modificationTime(t)->errorCode(), 46);
    EXPECT_EQ(f->write(VekFileOffset(0), buf, 1, got)->errorCode(), 47);
}

TEST_F(HttpTest, OpenRefusals) {
    VekMsg* r = nullptr;
    // Built directly, as both objects here are meant to fail; the refusal comes back through r.
    VekHTTPIO writable(r, "//127.0.0.1:1/x", 1, nullptr);
    EXPECT_EQ(chainText(r), "VekHTTPIO::VekHTTPIO: no updates");
    VekHTTPIO badForm(r, "u:pw@host/x", 0, nullptr);
    // Even a name of the wrong form has its user information masked in the message.
    EXPECT_EQ(chainText(r), "VekHTTPIO::VekHTTPIO - Invalid url format http:***@host/x");
    EXPECT_EQ(VekHTTPFileRemove("//h/x")->text(), "VekHTTPFileRemove: not supported");
    // The address of r serves as a marker: the refused create must leave file as it was, where a
    // failed read-write open through the dispatch sets it to null.
    VekAbsBinaryFile* file = reinterpret_cast<VekAbsBinaryFile*>(&r);
    EXPECT_EQ(VekHTTPFileCreate("//h/x", file, 1)->text(), "VekHTTPFileCreate: not supported");
    EXPECT_EQ(file, reinterpret_cast<VekAbsBinaryFile*>(&r));
    EXPECT_EQ(VekHTTPFileRename("//h/x", "//h/y")->text(), "VekHTTPFileRename: not supported");
}

TEST_F(HttpTest, EmptyAnswerAndMissingStatus) {
    // An answer of no bytes counts as a failed connection, although the connection itself was
    // made. An answer without a status, as from oneWord below, is reported as a failed open with
    // the received text added.
    FakeHttpServer silent([](const std::string&) { return std::string(); });
    VekMsg* r = nullptr;
    auto f = open(silent.base() + "/e", r);
    EXPECT_EQ(chainText(r), "Failed to connect: http:" + silent.base() + "/e");
    FakeHttpServer oneWord([](const std::string&) { return std::string("garbage"); });
    f = open(oneWord.base() + "/g", r);
    EXPECT_EQ(chainText(r), "Failed to open:http:" + oneWord.base() + "/g\ngarbage");
}

TEST_F(HttpTest, TimeoutPragmaBoundsTheWait) {
    // This handler reads until the client closes and sends nothing, so only the client's own
    // timeout can end the wait.
    LoopbackServer silent([](LoopbackConnection& c) { c.readAll(); });
    VekMsg* r = nullptr;
    auto f = open("//127.0.0.1:" + silent.portText() + "/t", r, "Pragma: vek-timeout-sec 1");
    EXPECT_EQ(chainText(r), "Connection Timedout on read");
}

TEST_F(HttpTest, DownloadsAreCappedAndNothingIsCached) {
    setenv("VEK_REMOTE_MAX_SIZE", "10000", 1);
    FakeHttpServer server([](const std::string&) { return ok(std::string(50000, 'z')); });
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/big", r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(chainText(r), "Remote document http:" + server.base() +
                                "/big is larger than the limit of 10000 bytes");
    // A second connection shows that the oversized document was not kept.
    f = open(server.base() + "/big", r);
    EXPECT_EQ(server.connections(), 2);

    // A response of exactly the limit is kept.
    const std::string exact = ok(std::string(20000, 'y'));
    // The limit covers the whole response, not just the body: 45 bytes of status line and header
    // plus 20000 give 20045, which fits a limit of 20045 and fails at 20044.
    setenv("VEK_REMOTE_MAX_SIZE", std::to_string(exact.size()).c_str(), 1);
    FakeHttpServer fits([&exact](const std::string&) { return exact; });
    f = open(fits.base() + "/exact", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*f), std::string(20000, 'y'));
    setenv("VEK_REMOTE_MAX_SIZE", std::to_string(exact.size() - 1).c_str(), 1);
    // Uses a new path, since the copy of "/exact" could otherwise answer. The limit is read again
    // for each open, so the lowered value applies at once.
    f = open(fits.base() + "/over", r);
    EXPECT_NE(chainText(r).find("is larger than the limit"), std::string::npos);
}

TEST_F(HttpTest, NotModifiedAnswerTakesTheCachedCopy) {
    int calls = 0;
    FakeHttpServer server([&calls](const std::string&) {
        // The first request gets the document and later ones a bare 304 without a body.
        return ++calls == 1 ? ok("v1") : std::string("HTTP/1.0 304 Not Modified\r\n\r\n");
    });
    const std::string url = server.base() + "/m";
    VekMsg* r = nullptr;
    auto first = open(url, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // no-cache makes the client ask the server although its copy is still fresh. The 304 brings no
    // content, so "v1" can only come from the copy of the first open.
    auto again = open(url, r, "If-Modified-Since: Sat, 01 Jan 2000 00:00:00 GMT\r\nPragma: no-cache");
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_NE(server.request(1).find("If-Modified-Since: Sat"), std::string::npos);
    EXPECT_EQ(wholeContent(*again), "v1");
}

TEST_F(HttpTest, ConnectionFailureNamesHostAndPort) {
    uint16_t port = 0;
    // Listening briefly yields a port number, and closing the socket leaves nobody to accept on
    // it, so the connection is refused.
    int fd = listenOnLoopback(port);
    ASSERT_GE(fd, 0);
    close(fd);
    VekMsg* r = nullptr;
    auto f = open("//127.0.0.1:" + std::to_string(port) + "/x", r);
    ASSERT_NE(r, nullptr);
    // The outer text starts with a blank and holds only the target; the reason is in the previous
    // message.
    EXPECT_EQ(r->text(), " to 127.0.0.1 " + std::to_string(port));
    ASSERT_NE(r->previous(), nullptr);
    EXPECT_EQ(r->previous()->text(), "connect failed");
}

}  // namespace
