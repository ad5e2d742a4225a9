// What the library does with names, URLs and texts that come from outside,
// through the C interface: remote names refused without a connection while
// remote files are off, names that are no files refused before they are
// read, passwords in URLs never shown to the client, and overlong queries
// refused before they are parsed.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "library/database.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "support/loopback_server.h"
#include "support/remote_test_env.h"
#include "search_support.h"
#include "support/scratch_dir.h"
#include "support/system_strings_override.h"

namespace {

using searchtest::Sent;

// Every text the three callbacks were sent.
std::vector<std::string> sentTexts() {
    std::vector<std::string> all;
    for (const auto* list : {&Sent::now().internal, &Sent::now().warn, &Sent::now().info})
        all.insert(all.end(), list->begin(), list->end());
    return all;
}

bool sentContains(const std::string& part) {
    for (const std::string& s : sentTexts())
        if (s.find(part) != std::string::npos) return true;
    return false;
}

std::string allSent() {
    std::string all;
    for (const std::string& s : sentTexts()) all += s + "|";
    return all;
}

// The search tests' environment and databases, and a transaction's steps.
class SecurityTest : public searchtest::SearchTest {
protected:
    void TearDown() override {
        restoreSystemStrings();
        SearchTest::TearDown();
    }
    sTRANSACTIONtag* start(iDB* db) {
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr) << code;
        return t;
    }
    // Processes, readies and commits: the records added, -1 on failure.
    long commit(sTRANSACTIONtag* t) {
        sTRANSSTATtag stats{};
        if (sProcessTransDB(t) < 1 || sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, &stats) < 1) {
            sAbortTransDB(t);
            return -1;
        }
        return stats.recordsAdded;
    }

    RemoteTestEnv remote;
};

// A server that answers "not found" at once (an FTP or news client takes
// that for a greeting it cannot use) and takes whatever is sent.
LoopbackServer::Handler notFound() {
    return [](LoopbackConnection& c) {
        c.send("HTTP/1.0 404 Not Found\r\n\r\n");
        c.readUntil("\r\n\r\n");
    };
}

TEST_F(SecurityTest, RefusedNamesReachNoKindAndTheTransactionGoesOn) {
    LoopbackServer server(notFound());
    const std::string host = "127.0.0.1:" + server.portText();
    iDB* db = create("s");
    ASSERT_NE(db, nullptr);
    dir.put("good.txt", "the good document\n");
    dir.put("target.txt", "a target\n");
    const std::string pipe = dir.file("pipe.txt");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "good.txt"), 1) << allSent();

    // With remote files off (system string 266 "N"), URLs of every remote
    // kind; the terminal; a device and a pipe, which exist but hold no
    // file. Each call answers 0, leaves state 0 and reads nothing.
    const std::string names[] = {"http://bob:hunter2@" + host + "/doc.txt",
                                 "ftp://carol:pw2@" + host + "/doc.txt",
                                 "news://" + host + "/some.group",
                                 "gopher://" + host + "/0/doc",
                                 "termio:stdin",
                                 "termio:x",
                                 "/dev/null",
                                 pipe};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        struct Call {
            const char* what;
            long result;
        } calls[] = {
            {"add", sAddFileDB(t, name.c_str())},
            {"add at", sAddFileAtDB(t, name.c_str(), 50)},
            {"add into, as source", sAddIntoFileDB(t, "target.txt", name.c_str())},
            {"add into, as target", sAddIntoFileDB(t, name.c_str(), "good.txt")},
            {"update from", sUpdRecordFromDB(t, 1, name.c_str(), 0)},
            {"by key", sAddFileByKeyDB(t, name.c_str())},
            {"into by key", sAddFileIntoByKeyDB(t, "target.txt", name.c_str())},
        };
        for (const Call& c : calls) {
            EXPECT_EQ(c.result, 0) << c.what;
        }
        EXPECT_EQ(t->state, 0);
        EXPECT_EQ(t->code, 1001);
        t->code = 1000;
    }
    // A missing file is refused as such, and leaves the transaction usable too.
    EXPECT_EQ(sAddFileDB(t, "missing.txt"), 0);
    EXPECT_EQ(t->code, 1003);
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(server.connections(), 0);
    EXPECT_FALSE(sentContains("hunter2")) << allSent();
    EXPECT_FALSE(sentContains("pw2")) << allSent();
    // The document added before the refusals is committed.
    EXPECT_EQ(commit(t), 1);
    EXPECT_EQ(sSearchDB(db, "good", 0), 1);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(SecurityTest, PasswordsInNamesNeverReachTheCallbacks) {
    LoopbackServer server(notFound());
    const std::string host = "127.0.0.1:" + server.portText();
    iDB* db = create("p");
    ASSERT_NE(db, nullptr);
    const std::string http = "http://bob:hunter2@" + host + "/doc.txt";
    const std::string ftp = "ftp://carol:pw2@" + host + "/doc.txt";
    const std::string news = "news://dave:pw3@" + host + "/a.group";  // news takes "dave" for its host
    sTRANSACTIONtag* t = start(db);

    // The record classes refuse remote containers; the refusal names them.
    for (const std::string& name : {http, ftp}) {
        sSTORAGEKEYtag keys{};
        std::snprintf(keys.containerKey, sizeof keys.containerKey, "%s", name.c_str());
        keys.containerLength = static_cast<int32_t>(name.size() + 1);
        EXPECT_EQ(sAddRecordDB(t, &keys), 0);
        t->code = 1000;
        t->state = 0;
    }
    // With remote files on, the file calls ask the remote kinds, whose
    // failures (no such file, a server that does not speak FTP or NNTP)
    // carry the names.
    overrideSystemString(266, "Y");
    for (const std::string& name : {http, ftp, news}) {
        EXPECT_EQ(sAddFileDB(t, name.c_str()), 0) << name;
        EXPECT_EQ(sAddIntoFileDB(t, name.c_str(), name.c_str()), 0) << name;
        t->code = 1000;
        t->state = 0;
    }
    EXPECT_GT(server.connections(), 0);
    ASSERT_FALSE(sentTexts().empty());
    EXPECT_TRUE(sentContains("***@" + host)) << allSent();
    for (const char* secret : {"hunter2", "bob:", "pw2", "carol", "pw3"})
        EXPECT_FALSE(sentContains(secret)) << secret << ": " << allSent();
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(SecurityTest, OverlongQueriesAreRefusedBeforeTheyAreParsedOrCopied) {
    iDB* db = create("q");
    ASSERT_NE(db, nullptr);
    dir.put("one.txt", "alpha beta\n");
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "one.txt"), 1);
    ASSERT_EQ(commit(t), 1);
    // At the limit (system string 280) a query runs; one byte more is
    // refused with 0x5e706.
    const std::size_t limit = 65536;
    ASSERT_EQ(std::string(vkstring(280)), std::to_string(limit));
    std::string query(limit, ' ');
    query.replace(0, 5, "alpha");
    EXPECT_EQ(sSearchDB(db, query.c_str(), 0), 1);
    Sent::now().clear();
    query += "x";
    EXPECT_EQ(sSearchDB(db, query.c_str(), 0), -1);
    EXPECT_TRUE(sentContains("The query is longer than 65536 bytes")) << allSent();
    EXPECT_EQ(sCreateHighlighterDB(db, query.c_str(), 0), nullptr);

    // A 10 MB query is refused with less than 1 MB of memory: measured in
    // a child, whose peak resident size starts where the query's own pages
    // already are, after the refusal of a short overlong query has made
    // whatever a refusal makes once.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string huge(10u << 20, 'a');
        for (std::size_t i = 5; i < huge.size(); i += 6) huge[i] = ' ';
        if (sSearchDB(db, query.c_str(), 0) != -1) _exit(2);
        struct rusage before {}, after {};
        getrusage(RUSAGE_SELF, &before);
        const long r = sSearchDB(db, huge.c_str(), 0);
        getrusage(RUSAGE_SELF, &after);
        _exit(r == -1 && after.ru_maxrss - before.ru_maxrss < 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(SecurityTest, FilesOfADatabaseWithAnAccessListAreTheOwnersAlone) {
    // The files a creation makes, the results saved and the hierarchies
    // built: owner-only when the database has an access list, else as the
    // umask leaves them.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const std::string folders[] = {"open", "locked"};
    for (const std::string& name : folders) {
        SCOPED_TRACE(name);
        const bool locked = name == "locked";
        ScratchDir folder;
        if (locked) folder.put(name + ".aut", "alice DATABASE * UPDATE\n");
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name.c_str());
        std::snprintf(st.path, sizeof st.path, "%s/%s", folder.path().c_str(), name.c_str());
        ASSERT_EQ(sCreateDB(env, locked ? "alice" : nullptr, &st), 1) << allSent();
        iDB* db = st.db;
        folder.put("doc.txt", "alpha beta\n");
        folder.put("src.txt", std::string("1Part") + std::string(127, ' ') + "      1      1 \n");
        sTRANSACTIONtag* t = start(db);
        ASSERT_EQ(sAddFileDB(t, "doc.txt"), 1) << allSent();
        ASSERT_EQ(commit(t), 1);
        ASSERT_EQ(sSearchDB(db, "alpha", 0), 1);
        ASSERT_EQ(sSaveSearchDB(db, "result.sav"), 1) << allSent();
        ASSERT_GT(sCreateHeirDB(db, "src.txt", "tree.hir"), 0) << allSent();
        const mode_t expected = locked ? 0600 : (0666 & ~mask);
        int made = 0;
        for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
            const std::string f = e.path().filename().string();
            if (f == "doc.txt" || f == "src.txt") continue;  // the client's
            struct stat fs;
            ASSERT_EQ(::stat(e.path().c_str(), &fs), 0) << f;
            EXPECT_EQ(fs.st_mode & 0777, f == name + ".aut" ? 0600u : expected) << f;
            ++made;
        }
        EXPECT_GE(made, 3);  // the main store, the saved result, the hierarchy
        EXPECT_EQ(sCloseDB(db), 1);
        EXPECT_EQ(sDelDBL(env, name.c_str()), 1);
    }
}

}  // namespace
