/*
 * Opens NNTP URLs through VekNewsIO against scripted servers on the loopback interface and checks
 * what comes back. A test puts articles into the fake server's table, opens a URL through the
 * fixture's helper, then compares the bytes read with the stored ones and the server's log of
 * commands, greetings and connections with what the client should have caused. The session handler
 * and the test body share that table and log, so both go through one mutex. The last tests need no
 * article: they check refusals of bad URLs and of unsupported file operations.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/files/remote/newsio.h"
#include "support/loopback_server.h"
#include "support/remote_test_env.h"

namespace {

// An NNTP server: a greeting per connection, GROUP and ARTICLE answered
// from a table of articles (stored as they go on the wire, dot-stuffed).
// Articles are sent a few bytes at a time, so that the end marker arrives
// cut into pieces.
class FakeNewsServer {
public:
    FakeNewsServer()
        : server_([this](LoopbackConnection& c) { session(c); }) {}

    std::string base() const { return "//127.0.0.1:" + server_.portText(); }
    int connections() const { return server_.connections(); }
    int greetings() {
        std::lock_guard<std::mutex> lock(mutex_);
        return greetings_;
    }
    // Hands out a copy made under the lock, so a test can compare it while sessions go on
    // appending.
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // The key is "group/number", or the message identifier with its angle brackets. The text must
    // end in CR LF, because session() appends only ".\r\n" and the end marker has to stand on a
    // line of its own. A second put under the same key replaces the first.
    void put(const std::string& key, const std::string& wire) {
        std::lock_guard<std::mutex> lock(mutex_);
        articles_[key] = wire;
    }

private:
    void session(LoopbackConnection& c) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++greetings_;
        }
        c.send("200 fake news ready\r\n");
        std::string group;
        for (;;) {
            std::string line = c.readLine();
            // Tested before the line ending is stripped, so only a truly empty result ends the
            // session; a line of just CR LF goes on to the 500 answer.
            if (line.empty()) return;
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            // Without a space, find() gives npos and adding 1 wraps to 0, so the argument is then
            // the whole line.
            std::string arg = line.substr(line.find(' ') + 1);
            std::string article;
            bool found = false;
            {
                // The lock covers the log and the lookup only. The article is copied out, so the
                // slow sending below does not hold up put() or commands().
                std::lock_guard<std::mutex> lock(mutex_);
                commands_.push_back(line);
                if (line.rfind("ARTICLE ", 0) == 0) {
                    // After "GROUP comp.lang", "ARTICLE 1234" looks up "comp.lang/1234", while
                    // "ARTICLE <abc@example>" is looked up as it stands, whatever group is
                    // selected.
                    auto it = articles_.find(arg[0] == '<' ? arg : group + "/" + arg);
                    found = it != articles_.end();
                    if (found) article = it->second;
                }
            }
            if (line.rfind("GROUP ", 0) == 0) {
                if (arg == "no.such") {
                    c.send("411 no such group\r\n");
                } else {
                    // Set only on success, so a refused GROUP leaves the earlier selection in
                    // force.
                    group = arg;
                    c.send("211 3 1 3 " + arg + "\r\n");
                }
            } else if (line.rfind("ARTICLE ", 0) == 0) {
                if (!found) {
                    c.send("423 no such article\r\n");
                    continue;
                }
                std::string wire = "220 " + arg + " article follows\r\n" + article + ".\r\n";
                // The reply for <abc@example> is 58 bytes, so eight slices of 7 leave a ninth with
                // only the final CR LF; the dot of the end marker went out in the slice before.
                // The pause makes it likelier that slices are received separately.
                for (std::size_t i = 0; i < wire.size(); i += 7) {
                    c.send(wire.substr(i, 7));
                    usleep(200);
                }
            } else {
                c.send("500 what?\r\n");
            }
        }
    }

    std::mutex mutex_;
    int greetings_ = 0;
    std::vector<std::string> commands_;
    std::map<std::string, std::string> articles_;
    // Declared last because its handler uses the members above: they are constructed before the
    // server and destroyed after it.
    LoopbackServer server_;
};

// Holds a stuffed line of a single dot (".."), which a reader must not take for the end marker,
// and one with text after its dots.
const std::string kArticle =
    "From: someone@example.org\r\n"
    "Subject: dots\r\n"
    "\r\n"
    "..leading dot\r\n"
    "..\r\n"
    "last line\r\n";

class NewsTest : public ::testing::Test {
protected:
    static std::unique_ptr<VekNewsIO> open(const std::string& url, VekMsg*& r) {
        return openRemote<VekNewsIO>(url, r, 0);
    }
    RemoteTestEnv env_;
};

TEST_F(NewsTest, GroupThenArticleGivesTheArticleAsSent) {
    FakeNewsServer server;
    server.put("comp.lang/1234", kArticle);
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/comp.lang/1234", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"GROUP comp.lang", "ARTICLE 1234"}));
    // Header first, the status line gone, dot-stuffed lines kept, the end
    // marker dropped and the last line's CR LF kept.
    EXPECT_EQ(wholeContent(*f), kArticle);
    EXPECT_EQ(f->name(), "news:" + server.base() + "/comp.lang/1234");
}

TEST_F(NewsTest, MessageIdentifiersGetAngleBrackets) {
    FakeNewsServer server;
    server.put("<abc@example>", "Subject: x\r\n\r\nbody\r\n");
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/abc@example", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    auto g = open(server.base() + "/<abc@example>", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // Both spellings lead to the same command, so brackets are added only where they are missing.
    // No GROUP is logged, as neither URL names a group.
    EXPECT_EQ(server.commands(),
              (std::vector<std::string>{"ARTICLE <abc@example>", "ARTICLE <abc@example>"}));
    EXPECT_EQ(wholeContent(*g), "Subject: x\r\n\r\nbody\r\n");
}

TEST_F(NewsTest, OneConnectionAndOneGreetingPerServer) {
    FakeNewsServer server;
    server.put("g/1", "Subject: one\r\n\r\n1\r\n");
    server.put("g/2", "Subject: two\r\n\r\n2\r\n");
    VekMsg* r = nullptr;
    auto a = open(server.base() + "/g/1", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // The first article is still unread when the second is requested over the same connection, so
    // its text must survive that exchange.
    auto b = open(server.base() + "/g/2", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*a), "Subject: one\r\n\r\n1\r\n");
    EXPECT_EQ(wholeContent(*b), "Subject: two\r\n\r\n2\r\n");
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(server.greetings(), 1);

    // Same address but another port, so connections have to be told apart by port as well as by
    // host.
    FakeNewsServer other;
    other.put("g/1", "Subject: elsewhere\r\n\r\nx\r\n");
    auto c = open(other.base() + "/g/1", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(other.connections(), 1);
}

TEST_F(NewsTest, RefusedGroupOrArticleKeepsTheConnectionUsable) {
    FakeNewsServer server;
    server.put("g/1", "Subject: one\r\n\r\n1\r\n");
    VekMsg* r = nullptr;
    auto f = open(server.base() + "/no.such/1", r);
    // The expected text is the server's reply line followed by the name that was asked for.
    EXPECT_EQ(chainText(r), "411 no such group no.such");
    f = open(server.base() + "/g/99", r);
    EXPECT_EQ(chainText(r), "423 no such article 99");
    f = open(server.base() + "/g/1", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 1);
}

// An article cut off by the server's close is what arrived; the next open
// connects anew.
TEST_F(NewsTest, ArticleEndedByCloseAndReconnect) {
    // Serves one command per connection and returns without sending an end marker. A URL with a
    // bare message identifier suits it, since no GROUP comes before the ARTICLE.
    LoopbackServer server([](LoopbackConnection& c) {
        c.send("200 ready\r\n");
        c.readLine();
        c.send("220 1 <x@y>\r\nSubject: cut\r\n\r\npartial");
    });
    const std::string url = "//127.0.0.1:" + server.portText() + "/x@y";
    VekMsg* r = nullptr;
    auto f = open(url, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*f), "Subject: cut\r\n\r\npartial");
    auto g = open(url, r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(NewsTest, UnsafeTextsAndBadNamesAreRefused) {
    FakeNewsServer server;
    const std::string host = server.base().substr(2);
    struct Case {
        std::string url;
        std::string text;
    };
    // Control characters are raw in the URL but written as visible escapes in the message. The
    // syntax errors quote what follows the first "//", which is nothing at all for the URL "//".
    const Case cases[] = {
        {"//" + host + "/g\r\nQUIT/1", "Invalid character in the group of news://" + host + "/g\\r\\nQUIT/1"},
        {"//" + host + "/g/1\nQUIT", "Invalid character in the article of news://" + host + "/g/1\\nQUIT"},
        {"//", "VekNewsIO::VekNewsIO: Invalid URL syntax . Must specify [host[:port]]/message_id"},
        {"///x", "VekNewsIO::VekNewsIO: Invalid URL syntax /x. Must specify [host[:port]]/message_id"},
        {"//h:/x", "VekNewsIO::VekNewsIO: Invalid URL syntax h:/x. Must specify host:port/message_id"},
    };
    for (const Case& c : cases) {
        VekMsg* r = nullptr;
        auto f = open(c.url, r);
        EXPECT_EQ(chainText(r), c.text);
    }
    // The refusals come before any connection is made, so no part of an injected line can reach
    // the server.
    EXPECT_EQ(server.connections(), 0);
    VekMsg* r = nullptr;
    // Built directly because the fixture's open() passes 0 as the last argument; the 1 here asks
    // for writing.
    VekNewsIO writable(r, "//h/g/1", 1);
    EXPECT_EQ(chainText(r), "VekNewsIO::VekNewsIO: no write operation of this //h/g/1 file");
}

TEST_F(NewsTest, RoutinesOfTheDispatch) {
    EXPECT_EQ(chainText(VekNewsFileRemove("//h/g/1")), "VekNewsFileRemove is not supported for //h/g/1");
    VekAbsBinaryFile* file = nullptr;
    EXPECT_EQ(chainText(VekNewsFileCreate("//h/g/1", file, 0)), "VekNewsFileCreate is not supported for //h/g/1");
    EXPECT_EQ(chainText(VekNewsFileRename("//h/a", "//h/b")),
              "VekNewsFileRename is not supported for //h/a to //h/b");
    // Unlike the three routines above, this one returns no message.
    EXPECT_EQ(VekNewsFileExists("//h/g/1"), nullptr);
}

}  // namespace
