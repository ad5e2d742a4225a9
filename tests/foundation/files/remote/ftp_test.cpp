/*
 * Runs VekFTPIO and the VekFTPFile routines against a FakeFtpServer on the loopback address and
 * checks the content, the result messages and the commands the server recorded. A test first sets
 * up the server's replies and files, then builds a name from its port, opens it and looks at r,
 * where null means success. A download is complete when the open returns; an upload is confirmed
 * only by finish() or, failing that, by destroying the file. The session count shows whether an
 * open reached the server, was answered from a cached copy or was refused beforehand. UrlSplitting
 * calls parseFtpUrl alone and needs no server.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "foundation/files/remote/ftpio.h"
#include "support/console_capture.h"
#include "support/fake_ftp_server.h"
#include "support/remote_test_env.h"

namespace {

class FtpTest : public ::testing::Test {
protected:
    // The names given to the class start at the two slashes; the "ftp:" in front is added by the
    // code under test, as the checks on name() show.
    static std::string base(const FakeFtpServer& s) { return "//127.0.0.1:" + s.portText(); }
    // A write of 0 opens for download and 1 for upload. The outcome comes back in r, which each
    // test must check before it uses the file.
    static std::unique_ptr<VekFTPIO> open(const std::string& url, VekMsg*& r, int write = 0) {
        return openRemote<VekFTPIO>(url, r, write);
    }
    // The commands after the login (USER, PASS, PASV).
    static std::vector<std::string> afterLogin(FakeFtpServer& s) {
        std::vector<std::string> all = s.commands();
        std::vector<std::string> rest;
        for (const std::string& c : all) {
            // rfind with position 0 is a prefix test, so USER and PASS are dropped whatever their
            // argument, and PASV only as a whole command. The filter works anywhere in the list:
            // USER, PASS, PASV, TYPE i, RETR f, QUIT becomes TYPE i, RETR f, QUIT.
            if (c.rfind("USER ", 0) != 0 && c.rfind("PASS ", 0) != 0 && c != "PASV") rest.push_back(c);
        }
        return rest;
    }
    RemoteTestEnv env_;
};

TEST_F(FtpTest, AnonymousDownloadOverPassiveData) {
    FakeFtpServer server;
    server.putFile("pub/f.txt", "file contents\r\n");
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/pub/f.txt", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*f), "file contents\r\n");
    // The comparison is exact, so it fixes the order too: PASV comes before TYPE, and QUIT is
    // recorded with the blank that follows it.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"USER anonymous", "PASS anonymous@", "PASV",
                                                           "TYPE i", "RETR pub/f.txt", "QUIT "}));
    EXPECT_EQ(f->name(), "ftp://127.0.0.1:" + server.portText() + "/pub/f.txt");
}

TEST_F(FtpTest, TypeSuffixAndEncodedSlashes) {
    struct Case {
        std::string path;
        std::vector<std::string> commands;
    };
    // The type suffix is split off before the escapes are decoded: in "x%3bv;TYPE=i" the encoded
    // semicolon stays in the name, giving "x;v" with type i. A suffix of type=d and a trailing
    // slash both turn the request into a listing, sent without a TYPE command, and an empty path
    // lists with no argument at all.
    const Case cases[] = {
        {"/pub%2ff.txt;type=a", {"TYPE a", "RETR pub/f.txt", "QUIT "}},
        {"/pub%2Fx%3bv;TYPE=i", {"TYPE i", "RETR pub/x;v", "QUIT "}},
        {"/pub;type=d", {"NLST pub", "QUIT "}},
        {"/pub/", {"NLST pub", "QUIT "}},
        {"", {"NLST", "QUIT "}},
    };
    for (const Case& c : cases) {
        RemoteTestEnv fresh;
        FakeFtpServer server;
        server.putFile("pub/f.txt", "a");
        server.putFile("pub/x;v", "b");
        VekMsg* r = nullptr;
        auto f = open(base(server) + c.path, r);
        ASSERT_EQ(r, nullptr) << c.path << ": " << chainText(r);
        // Nothing has been read from f at this point, yet RETR and QUIT are already recorded: the
        // open itself runs the whole transfer.
        EXPECT_EQ(afterLogin(server), c.commands) << c.path;
    }
}

TEST_F(FtpTest, ListingOfADirectory) {
    FakeFtpServer server;
    server.putFile("pub/a", "1");
    server.putFile("pub/b", "2");
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/pub/", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // The content is the server's name list as received, with its line ends.
    EXPECT_EQ(wholeContent(*f), "pub/a\r\npub/b\r\n");
}

// The data connection always goes to the name's host: the address in the
// 227 reply is ignored, its port is used.
TEST_F(FtpTest, PassiveAddressIsIgnored) {
    FakeFtpServer::Settings s;
    s.pasvAddress = "10,0,0,99";
    FakeFtpServer server(s);
    server.putFile("f", "data");
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*f), "data");
}

TEST_F(FtpTest, MultiLineGreetingAndRepliesArrivingTogether) {
    FakeFtpServer::Settings s;
    // "220-" marks a line with more to follow and "220 " the last one. A client that stopped after
    // the first line would take the second as the answer to its next command.
    s.greeting = "220-Welcome\r\n220-to the fake\r\n220 ready\r\n";
    s.finalWith150 = true;  // "150" and "226" in one piece
    FakeFtpServer server(s);
    server.putFile("f", "data");
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(wholeContent(*f), "data");
}

TEST_F(FtpTest, SecondOpenTakesTheCachedCopy) {
    FakeFtpServer server;
    server.putFile("f", "data");
    VekMsg* r = nullptr;
    auto first = open(base(server) + "/f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    auto second = open(base(server) + "/f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.sessions(), 1);
    // Both files hold the same document object, not two equal copies.
    EXPECT_EQ(first->document(), second->document());
}

// A transfer the server reports as aborted is a failure, and nothing is
// cached.
TEST_F(FtpTest, AbortedDownloadFails) {
    FakeFtpServer::Settings s;
    // This reply comes at the end of the transfer, so the bytes of "partial" alone must not count
    // as success.
    s.retrFinal = "426 Connection closed; transfer aborted\r\n";
    FakeFtpServer server(s);
    server.putFile("f", "partial");
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/f", r);
    ASSERT_NE(r, nullptr);
    // The server's reply is kept with its own line end, and the message adds one more newline
    // after it.
    EXPECT_EQ(chainText(r), "Server returned: 426 Connection closed; transfer aborted\r\n\n");
    f = open(base(server) + "/f", r);
    // A cached partial copy would have answered the second open and left the count at 1.
    EXPECT_EQ(server.sessions(), 2);
}

TEST_F(FtpTest, MissingFileFailsWithTheReply) {
    FakeFtpServer server;
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/nope", r);
    EXPECT_EQ(chainText(r), "Server returned: 550 nope: not found\r\n\n");
}

TEST_F(FtpTest, UploadIsConfirmedByTheFinalReply) {
    FakeFtpServer server;
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/up.txt", r, 1);
    ASSERT_EQ(r, nullptr) << chainText(r);
    long put = 0;
    // The two writes are consecutive: bytes 0 to 5, then 6 to 10.
    ASSERT_EQ(f->write(VekFileOffset(0), "hello ", 6, put), nullptr);
    ASSERT_EQ(f->write(VekFileOffset(6), "world", 5, put), nullptr);
    // put holds the count of the latest call alone, 5 here and not the total of 11.
    EXPECT_EQ(put, 5);
    // finish() ends the data and waits for the server's verdict, so the stored file and the QUIT
    // can be checked right after it.
    EXPECT_EQ(f->finish(), nullptr);
    EXPECT_EQ(server.file("up.txt"), "hello world");
    EXPECT_EQ(afterLogin(server), (std::vector<std::string>{"TYPE i", "STOR up.txt", "QUIT "}));
    // Once finished, the file takes no more writes and answers with code 47, while a repeated
    // finish() does nothing and reports success.
    EXPECT_EQ(f->write(VekFileOffset(0), "x", 1, put)->errorCode(), 47);
    EXPECT_EQ(f->finish(), nullptr);
}

TEST_F(FtpTest, FailedUploadIsAFailure) {
    FakeFtpServer::Settings s;
    s.storFinal = "451 Requested action aborted: local error\r\n";
    FakeFtpServer server(s);
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/up.txt", r, 1);
    ASSERT_EQ(r, nullptr) << chainText(r);
    long put = 0;
    // The write succeeds because the server's refusal comes only after the data, so a caller that
    // checks writes alone would miss the failure.
    ASSERT_EQ(f->write(VekFileOffset(0), "data", 4, put), nullptr);
    r = f->finish();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(chainText(r), "Server returned: 451 Requested action aborted: local error\r\n\n");

    // Destroying an unfinished upload reports the failure.
    auto g = open(base(server) + "/other.txt", r, 1);
    ASSERT_EQ(r, nullptr) << chainText(r);
    // A destructor cannot return a message, so the failure goes to the error output. The capture
    // has to be in place before g is reset.
    ConsoleCapture console;
    g.reset();
    EXPECT_NE(console.err().find("451 Requested action aborted"), std::string::npos) << console.err();
}

TEST_F(FtpTest, SetLengthSendsAlloAndAcceptsTheRfcReplies) {
    // Replies 200 and 202 both count as success for ALLO; 504 makes setLength return a message.
    const struct {
        const char* reply;
        bool ok;
    } cases[] = {{"200 ok\r\n", true}, {"202 superfluous\r\n", true}, {"504 no\r\n", false}};
    for (const auto& c : cases) {
        RemoteTestEnv fresh;
        FakeFtpServer::Settings s;
        s.alloReply = c.reply;
        FakeFtpServer server(s);
        VekMsg* r = nullptr;
        auto f = open(base(server) + "/up.bin", r, 1);
        ASSERT_EQ(r, nullptr) << chainText(r);
        r = f->setLength(VekFileOffset(int32_t{4096}));
        EXPECT_EQ(r == nullptr, c.ok) << c.reply << chainText(r);
        EXPECT_TRUE(server.received("ALLO 4096"));
        // Even after the refused 504 case the upload can still be finished normally: a failed
        // setLength does not spoil the file.
        EXPECT_EQ(f->finish(), nullptr);
    }
    // A file opened for reading refuses all three calls below, each with its own code: 45 for
    // setLength, 46 for modificationTime and 47 for write.
    FakeFtpServer server;
    server.putFile("f", "x");
    VekMsg* r = nullptr;
    auto reading = open(base(server) + "/f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(reading->setLength(VekFileOffset(1))->errorCode(), 45);
    long t = 0;
    EXPECT_EQ(reading->modificationTime(t)->errorCode(), 46);
    long put = 0;
    EXPECT_EQ(reading->write(VekFileOffset(0), "x", 1, put)->errorCode(), 47);
}

TEST_F(FtpTest, CreateAsksForRoomThenOpensForWriting) {
    FakeFtpServer server;
    VekAbsBinaryFile* file = nullptr;
    // The last argument counts units of 1024 bytes: 2 becomes "ALLO 2048" in the check below.
    VekMsg* r = VekFTPFileCreate((base(server) + "/new.dat").c_str(), file, 2);
    ASSERT_EQ(r, nullptr) << chainText(r);
    ASSERT_NE(file, nullptr);
    long put = 0;
    ASSERT_EQ(file->write(VekFileOffset(0), "abc", 3, put), nullptr);
    // finish() is reached through the concrete type. Calling it before the delete gives a result
    // to check, where the destructor could only print one.
    EXPECT_EQ(static_cast<VekFTPIO*>(file)->finish(), nullptr);
    delete file;
    EXPECT_EQ(server.file("new.dat"), "abc");
    std::vector<std::string> c = afterLogin(server);
    // Guards the two index accesses below, which would be undefined on a shorter list.
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[0], "ALLO 2048");
    EXPECT_EQ(c[1], "STOR new.dat");
}

TEST_F(FtpTest, RemoveRenameAndExistence) {
    FakeFtpServer server;
    server.putFile("dir/a", "1");
    const std::string b = base(server);
    // A null result means that the file exists; the question is put to the server as STAT.
    EXPECT_EQ(VekFTPFileExists((b + "/dir/a").c_str()), nullptr);
    EXPECT_TRUE(server.received("STAT dir/a"));

    // RNTO gets the second name's path, not its whole text.
    ASSERT_EQ(VekFTPFileRename((b + "/dir/a").c_str(), (b + "/dir/b").c_str()), nullptr);
    EXPECT_TRUE(server.received("RNFR dir/a"));
    EXPECT_TRUE(server.received("RNTO dir/b"));
    EXPECT_EQ(server.file("dir/b"), "1");

    ASSERT_EQ(VekFTPFileRemove((b + "/dir/b").c_str()), nullptr);
    EXPECT_TRUE(server.received("DELE dir/b"));
    EXPECT_FALSE(server.hasFile("dir/b"));

    // A failed existence test both returns a message and prints to the error output, so the
    // capture must start before the call.
    ConsoleCapture console;
    VekMsg* r = VekFTPFileExists((b + "/dir/b").c_str());
    ASSERT_NE(r, nullptr);
    // The existence test returns the bare reply, whereas the remove below wraps the same reply in
    // "Server returned: " and an extra newline.
    EXPECT_EQ(chainText(r), "550 dir/b: not found\r\n");
    EXPECT_NE(console.err().find("not found"), std::string::npos);
    r = VekFTPFileRemove((b + "/dir/b").c_str());
    EXPECT_EQ(chainText(r), "Server returned: 550 dir/b: not found\r\n\n");
    // Every routine logs in afresh and never says QUIT.
    EXPECT_FALSE(server.received("QUIT "));
}

TEST_F(FtpTest, RenameAcrossServersIsRefused) {
    FakeFtpServer server;
    VekMsg* r = VekFTPFileRename((base(server) + "/a").c_str(), "//u:pw@other.example:21/b");
    ASSERT_NE(r, nullptr);
    // The message quotes both names, with the user information of the second replaced by "***".
    // The names are compared before any connection, hence the session count of 0.
    EXPECT_EQ(chainText(r), "VekFTPFileRename: ftp:" + base(server) +
                                "/a and ftp://***@other.example:21/b are not on the same server");
    EXPECT_EQ(server.sessions(), 0);
}

TEST_F(FtpTest, CredentialsGoToTheServerOnly) {
    FakeFtpServer server;
    server.putFile("x", "secret data");
    const std::string host = base(server).substr(2);
    VekMsg* r = nullptr;
    auto f = open("//bob:s3cret@" + host + "/x", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_TRUE(server.received("USER bob"));
    EXPECT_TRUE(server.received("PASS s3cret"));
    // The name shown to callers must not carry the password, although the server did receive it.
    EXPECT_EQ(f->name().find("s3cret"), std::string::npos);
    // Another user's open of the same document is not served from the copy.
    auto g = open("//eve:other@" + host + "/x", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    EXPECT_EQ(server.sessions(), 2);
}

TEST_F(FtpTest, CommandInjectionIsRefusedBeforeConnecting) {
    FakeFtpServer server;
    const std::string host = base(server).substr(2);
    // The line breaks sit in the path, in the user, in the password and again in the path. The
    // last name also carries a valid password, which lets the loop check that the error text does
    // not reveal it.
    const std::string names[] = {
        "//" + host + "/a\r\nDELE b",
        "//bo\nb:pw@" + host + "/a",
        "//bob:p\rw@" + host + "/a",
        "//bob:s3cret@" + host + "/a\nb",
    };
    for (const std::string& name : names) {
        VekMsg* r = nullptr;
        auto f = open(name, r);
        ASSERT_NE(r, nullptr);
        EXPECT_NE(chainText(r).find("Invalid character in the "), std::string::npos) << chainText(r);
        EXPECT_EQ(chainText(r).find("s3cret"), std::string::npos);
        // The remove routine has to refuse the same names, not only the open.
        EXPECT_EQ(VekFTPFileRemove(name.c_str()) != nullptr, true);
    }
    // Checked after the loop, so it covers every open and every remove: a single connection would
    // show here.
    EXPECT_EQ(server.sessions(), 0);
}

TEST_F(FtpTest, LoginNameIsSentOnlyWhenAskedFor) {
    // The setting must be in the environment before the open, which composes the PASS command.
    setenv("VEK_REMOTE_SEND_LOGIN", "Y", 1);
    FakeFtpServer server;
    server.putFile("f", "x");
    VekMsg* r = nullptr;
    auto f = open(base(server) + "/f", r);
    ASSERT_EQ(r, nullptr) << chainText(r);
    std::vector<std::string> c = server.commands();
    ASSERT_GE(c.size(), 2u);
    // c[1] is the PASS command. The login name differs between machines, so the test only requires
    // that the default is gone and that an '@' is present.
    EXPECT_NE(c[1], "PASS anonymous@");
    EXPECT_NE(c[1].find('@'), std::string::npos);
}

TEST_F(FtpTest, NameWithoutSlashesIsRefused) {
    VekMsg* r = nullptr;
    auto f = open("host/x", r);
    ASSERT_NE(r, nullptr);
    // The two leading slashes are required; without them the name fails with code 97 and no server
    // is needed.
    EXPECT_EQ(r->errorCode(), 97);
}

TEST_F(FtpTest, UrlSplitting) {
    // One name and the parts it must split into; shown is the form for messages, with user
    // information masked.
    struct Case {
        const char* url;
        const char* host;
        const char* port;
        const char* path;
        const char* user;
        const char* password;
        const char* shown;
    };
    // Missing parts get defaults: port 21, user "anonymous", password "anonymous@". An empty
    // password, as in "//u:@h/x", also gets the default while the user stays "u". "//h:2121" and
    // "//h:2121/" give the same empty path, but the shown form keeps the slash.
    const Case cases[] = {
        {"//h", "h", "21", "", "anonymous", "anonymous@", "//h"},
        {"//h:2121", "h", "2121", "", "anonymous", "anonymous@", "//h:2121"},
        {"//h:2121/", "h", "2121", "", "anonymous", "anonymous@", "//h:2121/"},
        {"//h/a/b", "h", "21", "a/b", "anonymous", "anonymous@", "//h/a/b"},
        {"//u:p@h:99/x", "h", "99", "x", "u", "p", "//***@h:99/x"},
        {"//u:@h/x", "h", "21", "x", "u", "anonymous@", "//***@h/x"},
        // User information without a password part is not user information.
        {"//u@h/x", "u@h", "21", "x", "anonymous", "anonymous@", "//u@h/x"},
    };
    for (const Case& c : cases) {
        // A new object for each case, so a default that is seen cannot be left over from the case
        // before.
        VekFtpUrl u;
        ASSERT_EQ(parseFtpUrl(c.url, u), nullptr) << c.url;
        EXPECT_EQ(u.host, c.host) << c.url;
        EXPECT_EQ(u.port, c.port) << c.url;
        EXPECT_EQ(u.path, c.path) << c.url;
        EXPECT_EQ(u.user, c.user) << c.url;
        EXPECT_EQ(u.password, c.password) << c.url;
        EXPECT_EQ(u.shownUrl, c.shown) << c.url;
    }
}

}  // namespace
