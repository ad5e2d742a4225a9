// The remote kinds reached through the URL dispatch.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "qel/vekfile.h"
#include "support/fake_ftp_server.h"
#include "support/loopback_server.h"
#include "support/remote_test_env.h"

namespace {

// Google Test builds a new fixture for each test, so env_ exists before the test body starts and
// goes away after the body's servers and files.
class RemoteDispatchTest : public ::testing::Test {
protected:
    RemoteTestEnv env_;
};

TEST_F(RemoteDispatchTest, HttpNamesOpenWithTheirExtraHeaders) {
    std::string lastRequest;
    // The handler fills lastRequest before it sends the reply, so once the open has delivered
    // "hello" the request is there to check. lastRequest is declared before the server because the
    // lambda holds a reference to it.
    LoopbackServer server([&lastRequest](LoopbackConnection& c) {
        lastRequest = c.readUntil("\r\n\r\n");
        c.send("HTTP/1.0 200 OK\r\n\r\nhello");
    });
    // The scheme is in capitals here, while the name checked below begins with lower-case "http:":
    // dispatch ignores case.
    const std::string url = "HTTP://127.0.0.1:" + server.portText() + "/x";
    VekAbsBinaryFile* f = nullptr;
    ASSERT_EQ(VekBinaryFileOpenRead(url.c_str(), f, "X-Test: 1\r\n"), nullptr);
    std::unique_ptr<VekAbsBinaryFile> owned(f);
    EXPECT_EQ(wholeContent(*f), "hello");
    EXPECT_NE(lastRequest.find("X-Test: 1\r\n"), std::string::npos);
    EXPECT_EQ(f->name(), "http://127.0.0.1:" + server.portText() + "/x");

    // Read-write opens of a read-only kind fail and leave no file.
    VekAbsBinaryFile* g = reinterpret_cast<VekAbsBinaryFile*>(&owned);
    // g holds a junk non-null address on entry, so the null check after the call proves that the
    // failed open cleared it.
    VekMsg* r = VekBinaryFileOpenReadWrite(url.c_str(), g);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(chainText(r), "VekHTTPIO::VekHTTPIO: no updates");
    EXPECT_EQ(VekFileRename(url.c_str(), "c.dat")->errorCode(), 52);
}

TEST_F(RemoteDispatchTest, FtpNamesUploadRenameAndRemove) {
    FakeFtpServer server;
    const std::string base = "ftp://127.0.0.1:" + server.portText();
    VekAbsBinaryFile* f = nullptr;
    ASSERT_EQ(VekBinaryFileCreate((base + "/a.txt").c_str(), f, 0), nullptr);
    long put = 0;
    ASSERT_EQ(f->write(VekFileOffset(0), "abc", 3, put), nullptr);
    delete f;  // finishes the upload
    EXPECT_EQ(server.file("a.txt"), "abc");

    EXPECT_EQ(VekFileExists((base + "/a.txt").c_str()), nullptr);
    ASSERT_EQ(VekFileRename((base + "/a.txt").c_str(), (base + "/b.txt").c_str()), nullptr);
    EXPECT_TRUE(server.received("RNTO b.txt"));
    // f was deleted above and is only a slot for the next open's result; owned then takes the new
    // file.
    ASSERT_EQ(VekBinaryFileOpenRead((base + "/b.txt").c_str(), f), nullptr);
    std::unique_ptr<VekAbsBinaryFile> owned(f);
    EXPECT_EQ(wholeContent(*f), "abc");
    ASSERT_EQ(VekFileRemove((base + "/b.txt").c_str()), nullptr);
    EXPECT_FALSE(server.hasFile("b.txt"));
}

TEST_F(RemoteDispatchTest, GopherAndNewsNames) {
    LoopbackServer gopher([](LoopbackConnection& c) {
        c.readLine();
        c.send("item\r\n.\r\n");
    });
    VekAbsBinaryFile* f = nullptr;
    ASSERT_EQ(VekBinaryFileOpenRead(("gopher://127.0.0.1:" + gopher.portText() + "/0x").c_str(), f), nullptr);
    std::unique_ptr<VekAbsBinaryFile> g(f);
    // The gopher content keeps its closing "." line, whereas the news content further down loses
    // both its "220" status line and its "." line.
    EXPECT_EQ(wholeContent(*f), "item\r\n.\r\n");
    // No server runs for host "h": remove answers with code 101, and the existence test reports
    // success without one.
    EXPECT_EQ(VekFileRemove("gopher://h/x")->errorCode(), 101);
    EXPECT_EQ(VekFileExists("gopher://h/x"), nullptr);

    LoopbackServer news([](LoopbackConnection& c) {
        c.send("200 ready\r\n");
        c.readLine();
        c.send("220 1 <a@b>\r\nSubject: s\r\n\r\nbody\r\n.\r\n");
        c.readLine();
    });
    // g already owns the gopher file, so f can be overwritten here without losing it.
    ASSERT_EQ(VekBinaryFileOpenRead(("news://127.0.0.1:" + news.portText() + "/a@b").c_str(), f), nullptr);
    std::unique_ptr<VekAbsBinaryFile> n(f);
    EXPECT_EQ(wholeContent(*f), "Subject: s\r\n\r\nbody\r\n");
    EXPECT_EQ(VekFileExists("news://h/g/1"), nullptr);
}

}  // namespace
