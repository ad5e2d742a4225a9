// The library start and stop, the environment calls and the database list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "library/dblist.h"
#include "library/environment.h"
#include "library/libraryglobal.h"
#include "qel25m.h"
#include "support/scratch_dir.h"

namespace {
// Starts and stops the library through its C calls and checks what callers get back: results,
// messages, the filled-in record, the database list and files on disk. Most tests build a record
// whose callbacks append to the three shared vectors, start an environment on a scratch directory,
// and quit it before ending. That last step matters because the library object is counted for the
// whole process, so an environment left running would upset the later tests that expect one
// reference or none.
std::vector<std::string> gInternal, gWarn, gInfo;
// Storing the text as a std::string copies it, so a message can still be checked after the library
// has reused or released its buffer.
void onInternal(char* t) { gInternal.push_back(t); }
void onWarn(char* t) { gWarn.push_back(t); }
void onInfo(char* t) { gInfo.push_back(t); }

// Matches on a part of the message, so a test can look for just an error number or a database
// name. An empty vector gives false.
bool saw(const std::vector<std::string>& v, const std::string& part) {
    for (const std::string& s : v)
        if (s.find(part) != std::string::npos) return true;
    return false;
}

class LibStartTest : public ::testing::Test {
protected:
    // The vectors live outside the fixture and would otherwise carry messages from one test into
    // the next.
    void SetUp() override {
        gInternal.clear();
        gWarn.clear();
        gInfo.clear();
    }
    // Value-initialising leaves every word not set here zero or null. Tests rely on this when they
    // expect errHandler to be still null after a refused start.
    sENVtag record(int32_t version = 0x19000000) {
        sENVtag r{};
        r.version = version;
        r.internalMsg = onInternal;
        r.warnMsg = onWarn;
        r.infoMsg = onInfo;
        return r;
    }
    // An empty listFile is passed as a null pointer, meaning no list. The record is gone when this
    // returns, so tests that look at the words filled in by the start call sInit themselves.
    QelEnvironment* start(const std::string& listFile = "") {
        sENVtag r = record();
        return sInit(QEL_TEST_LIBDIR, listFile.empty() ? nullptr : listFile.c_str(), dir.path().c_str(), &r);
    }
    std::string pathOf(QelEnvironment* env, const char* name) {
        iDB* db = env->databaseList()->find(name);
        return db ? db->path() : "<none>";
    }
    ScratchDir dir;
};

TEST_F(LibStartTest, VersionCheckLooksAtTheTopTwoBytesOnly) {
    EXPECT_EQ(sValidateVersion(0x1900ABCD), 1);
    // The first value differs from 0x1900 in the second byte, the next in the top byte, the last
    // in both. 0x1900ABCD above passes because its low half is ignored.
    for (long refused : {0x19010000L, 0x18000000L, 0L}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(sValidateVersion(refused), 0);
        // Each pass expects exactly one message, so those of the pass before must go first.
        gInternal.clear();
        sENVtag r = record(static_cast<int32_t>(refused));
        EXPECT_EQ(sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r), nullptr);
        ASSERT_EQ(gInternal.size(), 1u);
        EXPECT_EQ(gInternal[0], "Versions don't match, QEL library out of date.\n");
        EXPECT_EQ(r.errHandler, nullptr);  // output words only on success
    }
    // Without a message callback the refusal has to stay silent and still return null. The same
    // holds for a null record, tried next.
    sENVtag silent = record(0x18000000);
    silent.internalMsg = nullptr;
    gInternal.clear();
    EXPECT_EQ(sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &silent), nullptr);
    EXPECT_TRUE(gInternal.empty());
    EXPECT_EQ(sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), nullptr), nullptr);
    // None of the refused starts may leave a library object behind.
    EXPECT_EQ(QelLibraryGlobal::instance(), nullptr);
}

TEST_F(LibStartTest, TwoEnvironmentsShareOneLibraryObjectAndQuitTwiceIsHarmless) {
    sENVtag r1 = record(0x1900FFFF), r2 = record();
    QelEnvironment* a = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r1);
    ASSERT_NE(a, nullptr);
    QelEnvironment* b = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r2);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    QelLibraryGlobal* global = QelLibraryGlobal::instance();
    ASSERT_NE(global, nullptr);
    // The count goes from 2 to 1 at the first sQuit, stays 1 when the same handle is quit again,
    // and the object goes with the last environment.
    EXPECT_EQ(global->references, 2);
    EXPECT_EQ(r1.errHandler, a->errHandler());
    EXPECT_EQ(r2.numDatabases, 0);
    EXPECT_STREQ(getQELSystemDir(), QEL_TEST_LIBDIR);

    EXPECT_EQ(sQuit(a), 1);
    EXPECT_EQ(QelLibraryGlobal::instance(), global);
    EXPECT_EQ(global->references, 1);
    EXPECT_EQ(sQuit(a), 1);  // no longer live: refused, nothing changes
    EXPECT_EQ(global->references, 1);
    // The handle is stale by now, and asking it for its number of databases gives 0.
    EXPECT_EQ(sNumDBL(a), 0);
    EXPECT_EQ(sQuit(b), 1);
    EXPECT_EQ(QelLibraryGlobal::instance(), nullptr);
    EXPECT_EQ(getQELSystemDir(), nullptr);
    EXPECT_EQ(sQuit(nullptr), 1);

    // A fresh start after the last stop builds everything again.
    QelEnvironment* c = start();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(QelLibraryGlobal::instance()->references, 1);
    EXPECT_EQ(sQuit(c), 1);
}

// The generated library directory has no reader libraries (no prod/rca):
// the start says nothing about them, nor anything else.
TEST_F(LibStartTest, AStartSendsNoMessages) {
    QelEnvironment* env = start();
    ASSERT_NE(env, nullptr);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(gWarn.empty()) << gWarn.front();
    EXPECT_TRUE(gInternal.empty()) << gInternal.front();
    EXPECT_EQ(sQuit(env), 1);
}

TEST_F(LibStartTest, MissingDirectoriesGiveNull) {
    sENVtag r = record();
    EXPECT_EQ(sInit(nullptr, nullptr, dir.path().c_str(), &r), nullptr);
    EXPECT_EQ(sInit(QEL_TEST_LIBDIR, nullptr, nullptr, &r), nullptr);
    EXPECT_EQ(r.errHandler, nullptr);
    EXPECT_EQ(QelLibraryGlobal::instance(), nullptr);
}

TEST_F(LibStartTest, StartFillsTheCharacterMapsFromSystemStrings) {
    QelEnvironment* env = start();
    ASSERT_NE(env, nullptr);
    for (long s : {264L, 265L}) {
        // Read as unsigned, bytes of 128 and above compare as positive values.
        const unsigned char* t = reinterpret_cast<const unsigned char*>(vkstring(s, nullptr));
        ASSERT_NE(t[0], 0);
        for (int i = 0; i < 64 && t[i + 1]; ++i) {
            // String 264 describes characters 128 to 191 and string 265 those from 192 on. Entry i
            // sits at t[i + 1] because t[0] holds the placeholder: i = 0 of string 265 is
            // character 192, whose _fren_toupper index is 64.
            unsigned c = (s == 264 ? 128u : 192u) + static_cast<unsigned>(i);
            bool placeholder = t[i + 1] == t[0];
            EXPECT_EQ(_lcforeign[c], placeholder ? 0 : 1) << c;
            EXPECT_EQ(_fren_toupper[c - 128], placeholder ? 0 : t[i + 1]) << c;
        }
    }
    EXPECT_EQ(fillCharacterMaps(), 2);
    EXPECT_EQ(sQuit(env), 1);
}

TEST_F(LibStartTest, ModEnvChecksItsWordsAndStatEnvReportsThem) {
    QelEnvironment* env = start();
    ASSERT_NE(env, nullptr);
    sENVtag before{};
    ASSERT_EQ(sGetStatEnv(env, &before), 1);
    EXPECT_EQ(before.version, 0x19000000);
    EXPECT_EQ(before.errHandler, env->errHandler());

    struct Case {
        int32_t op, stem;
        int result;
        const char* message;
    };
    // Each case spoils one word only. The last keeps the valid operator 0, so its message can come
    // only from the stemming value 2.
    for (const Case& c : {Case{5, 0, 0, "[ERR 1332] The default operator 5 is not"},
                          Case{-1, 0, 0, "[ERR 1332] The default operator -1 is not"},
                          Case{0, 2, 0, "[ERR 1333] Automatic stemming 2 is not"}}) {
        SCOPED_TRACE(c.message);
        sENVtag r = record();
        r.defaultOp = c.op;
        r.autoStem = c.stem;
        gInternal.clear();
        EXPECT_EQ(sModEnv(env, &r), c.result);
        EXPECT_TRUE(saw(gInternal, c.message));
        sENVtag now{};
        ASSERT_EQ(sGetStatEnv(env, &now), 1);
        // A refused call changes neither word, not even the one that was valid.
        EXPECT_EQ(now.defaultOp, before.defaultOp);
        EXPECT_EQ(now.autoStem, before.autoStem);
    }
    // Operators 0 to 4 are the accepted range, just inside the refused -1 and 5. Stemming
    // alternates between 0 and 1, so op 3 goes with 1.
    for (int32_t op = 0; op <= 4; ++op) {
        sENVtag r = record();
        r.defaultOp = op;
        r.autoStem = op % 2;
        r.interrupt = [] { return 0L; };
        ASSERT_EQ(sModEnv(env, &r), 1);
        sENVtag now{};
        ASSERT_EQ(sGetStatEnv(env, &now), 1);
        EXPECT_EQ(now.defaultOp, op);
        EXPECT_EQ(now.autoStem, op % 2);
        EXPECT_EQ(now.interrupt, r.interrupt);
        EXPECT_EQ(now.internalMsg, &onInternal);
    }
    // A pointer to a record passed off as an environment must be refused with 0.
    EXPECT_EQ(sGetStatEnv(reinterpret_cast<QelEnvironment*>(&before), &before), 0);
    EXPECT_EQ(sQuit(env), 1);
}

TEST_F(LibStartTest, ListFileWithCommentsQuotesAndACaseDuplicate) {
    // Covers the line endings too: CR LF, a lone CR after db2, and LF. Of the five lines naming a
    // database, "db1 x" repeats DB1 in another case and is dropped, which leaves four members and
    // DB1 with its first path.
    std::string list = dir.put("dbs.lst",
                               "# comment\n"
                               "  # indented comment\n"
                               "\n"
                               "DB1 \"p\"\"q\"\r\n"
                               "db2\r"
                               "db1 x\n"
                               "db3 \"a\"\" x y\n"
                               "\"db 4\" \"/a b\" \"d\tf\"\n");
    QelEnvironment* env = start(list);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(sNumDBL(env), 4);
    EXPECT_EQ(pathOf(env, "DB1"), "p\"q");
    EXPECT_EQ(pathOf(env, "db2"), "db2");
    EXPECT_EQ(pathOf(env, "db3"), "db3");  // odd quotes: the path is the name
    EXPECT_EQ(pathOf(env, "db 4"), "/a b");
    EXPECT_STREQ(env->databaseList()->find("db 4")->defFile(), "d\tf");
    EXPECT_TRUE(saw(gInternal, "[ERR 2812]"));
    EXPECT_TRUE(saw(gInternal, "[ERR 1417]"));
    EXPECT_TRUE(saw(gWarn, "db1"));  // system string 132 names the duplicate

    // Finding db1 leaves the list placed so that the next sGetNameDBL gives db2. The failed search
    // below returns 0, and the position then reads 2.
    EXPECT_EQ(sFindDBL(env, "db1", nullptr), 1);
    EXPECT_EQ(sTellDBL(env), 1);
    char name[100], path[240];
    // Starts at 7 so that the 0 expected below proves the call wrote it.
    long open = 7;
    ASSERT_EQ(sGetNameDBL(env, name, path, &open), 1);
    EXPECT_STREQ(name, "db2");
    EXPECT_EQ(open, 0);
    EXPECT_EQ(sFindDBL(env, "nothing", nullptr), 0);
    EXPECT_EQ(sTellDBL(env), 2);
    // Offset 0 from origin 2 lands on position 3, the last of four. One step on from there is past
    // the end, so the seek gives 0 and so does the read after it. An unknown origin, 9, is
    // refused.
    EXPECT_EQ(sSeekDBL(env, 0, 2), 1);
    EXPECT_EQ(sTellDBL(env), 3);
    EXPECT_EQ(sSeekDBL(env, 1, 1), 0);  // the end
    EXPECT_EQ(sGetNameDBL(env, name, path, &open), 0);
    EXPECT_EQ(sSeekDBL(env, 0, 9), 0);
    EXPECT_EQ(sQuit(env), 1);
}

TEST_F(LibStartTest, WrittenListReadsBackWithQuotesAndRefusesLongLines) {
    // Only a path: no such file exists yet. The start accepts that and gives an empty list, whose
    // position is -1.
    std::string list = dir.file("dbs.lst");
    QelEnvironment* env = start(list);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(sTellDBL(env), -1);
    EXPECT_EQ(sNumDBL(env), 0);
    struct Entry {
        const char* name;
        const char* path;
        const char* def;
    };
    // Quotes, spaces and a tab sit in different fields, and the last path is a single quote
    // character. Each must come back unchanged after being written and read.
    const Entry entries[] = {{"plain", "/data/plain", ""},
                             {"a\"b", "/x/\"quoted\" dir", "d\"\"ef"},
                             {"with space", "p\tq", "def file"},
                             {"n", "\"", ""}};
    for (const Entry& e : entries) ASSERT_EQ(sAddDBL(env, e.name, e.path, e.def), 1) << e.name;
    EXPECT_EQ(sAddDBL(env, "PLAIN", nullptr, nullptr), 0);
    ASSERT_EQ(sWriteDBL(env), 1);
    std::string written = ScratchDir::contents(list);

    // A member whose line would pass 255 characters: refused, file untouched.
    std::string longPath(260, 'p');
    // The path alone has 260 characters. The list in memory takes the member, and only writing
    // refuses it, for the whole list at once.
    ASSERT_EQ(sAddDBL(env, "long", longPath.c_str(), nullptr), 1);
    EXPECT_EQ(sWriteDBL(env), 0);
    EXPECT_EQ(ScratchDir::contents(list), written);
    EXPECT_EQ(sQuit(env), 1);

    // A new environment has to read the file, so the long member, which was only in memory, is
    // gone and four remain.
    env = start(list);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(sNumDBL(env), 4);
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.name);
        iDB* db = env->databaseList()->find(e.name);
        ASSERT_NE(db, nullptr);
        EXPECT_STREQ(db->name(), e.name);
        EXPECT_STREQ(db->path(), e.path);
        EXPECT_STREQ(db->defFile(), e.def);
    }
    EXPECT_TRUE(gInternal.empty() || !saw(gInternal, "[ERR 1417]"));
    EXPECT_EQ(sQuit(env), 1);
}

TEST_F(LibStartTest, ListLinesParse) {
    struct Case {
        const char* line;
        int result;
        const char* name;
        const char* path;
        const char* def;
        bool unbalanced;
    };
    // Results are 1 for a member, 0 for nothing to read and -1 for a name that cannot be read. A
    // missing path takes the name, and a fourth word is ignored. In the odd-quote case the line
    // still gives a member, but path falls back to "n", defFile stays empty and unbalanced is set.
    const Case cases[] = {
        {"  # x", 0, "", "", "", false},
        {"", 0, "", "", "", false},
        {"\x01\x02 name", 1, "name", "name", "", false},
        {"name path def extra", 1, "name", "path", "def", false},
        {"\"a b\" c", 1, "a b", "c", "", false},
        {"\"open name", -1, "", "", "", false},
        {"n p\x07q", 1, "n", "pq", "", false},          // control character dropped
        {"n \"p\x07q\" d\x07", 1, "n", "p\x07q", "d\x07", false},  // kept after a quoted field
        {"n a\"\"b", 1, "n", "a\"b", "", false},          // doubled quote, unquoted field
        {"n \"p\" \"d", 1, "n", "n", "", true},           // odd quotes from the path on
        {"n\tp\td", 1, "n", "p", "d", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QelDbListLine out;
        ASSERT_EQ(parseDbListLine(c.line, '"', out), c.result);
        // The fields are compared only for lines that give a member; the other rows hold empty
        // fillers.
        if (c.result != 1) continue;
        EXPECT_EQ(out.name, c.name);
        EXPECT_EQ(out.path, c.path);
        EXPECT_EQ(out.defFile, c.def);
        EXPECT_EQ(out.unbalanced, c.unbalanced);
    }
    // What cannot be written so that it reads back is refused.
    EXPECT_EQ(formatDbListLine("\"n", "p", "", '"'), "");
    // A closing quote character is refused in a name with a space, although a"b, with its quote
    // inside, is written and read back in the test above.
    EXPECT_EQ(formatDbListLine("a b\"", "p", "", '"'), "");
    // A line feed in a field would split the member over two lines when read.
    EXPECT_EQ(formatDbListLine("n", "p\nq", "", '"'), "");
    EXPECT_EQ(formatDbListLine("n", "p", "", '"'), "n\tp");
}

TEST_F(LibStartTest, DetachedHandlesStayValidUntilQuit) {
    QelEnvironment* env = start();
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(sAddDBL(env, "Alpha", "/a", nullptr), 1);
    ASSERT_EQ(sAddDBL(env, "beta", nullptr, nullptr), 1);
    // Lookup ignores case, so "alpha" finds the member added as "Alpha".
    iDB* alpha = env->databaseList()->find("alpha");
    iDB* beta = env->databaseList()->find("beta");
    ASSERT_NE(alpha, nullptr);
    // Deleting by name only takes the member off the list. The handle stays usable and can be
    // listed again, but not after sQuit.
    EXPECT_EQ(sDelDBL(env, "ALPHA"), 1);
    EXPECT_EQ(sDelDBL(env, "alpha"), 0);
    EXPECT_EQ(sNumDBL(env), 1);
    EXPECT_STREQ(alpha->path(), "/a");  // still a live object
    EXPECT_EQ(sAddDBHandleDBL(env, alpha), 1);
    EXPECT_EQ(sAddDBHandleDBL(env, alpha), 0);  // already listed
    EXPECT_EQ(sNumDBL(env), 2);
    EXPECT_EQ(sDelDBHandleDBL(env, beta), 1);
    EXPECT_EQ(sDelDBHandleDBL(env, beta), 0);
    EXPECT_STREQ(beta->name(), "beta");
    EXPECT_EQ(sAddDBHandleDBL(env, reinterpret_cast<iDB*>(&env)), 0);  // not followed
    EXPECT_EQ(sQuit(env), 1);  // deletes the detached handle too
}

TEST_F(LibStartTest, PrivateTemporaryDirectoryAndSweepOfDeadProcesses) {
    pid_t child = fork();
    // _exit skips the exit handlers and the flushing of buffers that the child copied from the
    // test process.
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting also reaps the child. Until then it would remain as a zombie, and its process number
    // could still count as in use.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::string dead = dir.file("qel-" + std::to_string(child) + "-abcdef");
    ASSERT_EQ(mkdir(dead.c_str(), 0700), 0);
    // Whatever the dead process left in its private directory goes (run and
    // spool files, record-length sets "ida..." and their markers), links
    // as links: what they point at stays.
    std::string run = dead + "/" + std::to_string(child) + "id123456";
    std::string spool = dead + "/" + std::to_string(child) + "qsrt123456";
    std::string lengths = dead + "/ida54321";
    std::string marker = dead + "/ida54321.nlk";
    for (const std::string& f : {run, spool, lengths, marker}) std::ofstream(f) << "x";
    // Lies beside the dead directory, not in it. A sweep that followed the link would destroy this
    // file.
    std::string outside = dir.put("outside.txt", "kept");
    ASSERT_EQ(symlink(outside.c_str(), (dead + "/link").c_str()), 0);
    // The parent of the test process is still running, so a directory carrying its number must
    // survive the sweep with its contents.
    std::string live = dir.file("qel-" + std::to_string(getppid()) + "-abcdef");
    ASSERT_EQ(mkdir(live.c_str(), 0700), 0);
    std::string liveRun = live + "/" + std::to_string(getppid()) + "id123456";
    std::ofstream(liveRun) << "x";

    QelEnvironment* env = start();
    ASSERT_NE(env, nullptr);
    for (const std::string& f : {run, spool, lengths, marker, dead + "/link", dead})
        EXPECT_FALSE(ScratchDir::present(f)) << f;
    EXPECT_EQ(ScratchDir::contents(outside), "kept");
    EXPECT_TRUE(ScratchDir::present(liveRun));

    const char* priv = tempFileDirectory();
    ASSERT_NE(priv, nullptr);
    // rfind with start 0 can match only at the beginning, which makes this a prefix test. The name
    // carries this process's own number, the part by which a later sweep can tell its owner.
    EXPECT_EQ(std::string(priv).rfind(dir.path() + "/qel-" + std::to_string(getpid()) + "-", 0), 0u);
    struct stat st;
    ASSERT_EQ(stat(priv, &st), 0);
    // The mask removes the file type bits and leaves the permissions: access for the owner only.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The pointer belongs to the library, which the sQuit below tears down, so the text is copied
    // while it is still valid.
    std::string privCopy = priv;
    EXPECT_EQ(sQuit(env), 1);
    EXPECT_FALSE(ScratchDir::present(privCopy));  // removed with the library object
}

TEST_F(LibStartTest, BannerAndResources) {
    char banner[QEL_VERSION_BANNER_MAX];
    ASSERT_EQ(sGetVersion(nullptr, banner), 1);
    EXPECT_LT(std::strlen(banner), sizeof banner);
    EXPECT_NE(std::strstr(banner, "25"), nullptr);
    char small[5];
    // The result is the full banner length even when the text is cut. Five bytes hold four
    // characters and the terminating zero, and a size of 0 gives 0.
    EXPECT_EQ(sGetVersionN(nullptr, small, sizeof small), static_cast<long>(std::strlen(banner)));
    EXPECT_EQ(std::string(small), std::string(banner, 4));
    EXPECT_EQ(sGetVersionN(nullptr, small, 0), 0);

    // Resources work here with no environment started. Tag 1 is refused and reads as 0, the same
    // value a deleted resource gives.
    EXPECT_EQ(addResource(sResourceClient, 42), 1);
    EXPECT_EQ(getResource(sResourceClient), 42);
    EXPECT_EQ(addResource(static_cast<__sResourcesTag>(1), 7), 0);
    EXPECT_EQ(getResource(static_cast<__sResourcesTag>(1)), 0);
    EXPECT_EQ(delResource(sResourceClient), 1);
    EXPECT_EQ(getResource(sResourceClient), 0);
}

}  // namespace

namespace {
// Handles go to the record layer as void*: they must read as its interfaces.
TEST_F(LibStartTest, HandlesReadAsTheRecordInterfaces) {
    QelEnvironment* env = start();
    ASSERT_NE(env, nullptr);
    // Going through void* loses the type, so the cast back to the interface cannot adjust the
    // address. It works only while QelRecordEnvironment sits at the very start of QelEnvironment,
    // which the comparison checks against a properly converted pointer.
    void* asVoid = env;
    EXPECT_EQ(static_cast<QelRecordEnvironment*>(asVoid), static_cast<QelRecordEnvironment*>(env));
    EXPECT_STREQ(static_cast<QelRecordEnvironment*>(asVoid)->recordLibraryDir(), QEL_TEST_LIBDIR);
    ASSERT_EQ(sAddDBL(env, "d", "/p/d", nullptr), 1);
    iDB* db = env->databaseList()->find("d");
    void* dbVoid = db;
    // A database handle is turned back by qelRecordDatabase, not by a plain cast. Reading "/p/d"
    // through the result shows that it reached the right object.
    EXPECT_STREQ(qelRecordDatabase(dbVoid)->recordDbPath(), "/p/d");
    EXPECT_EQ(sQuit(env), 1);
}
}  // namespace
