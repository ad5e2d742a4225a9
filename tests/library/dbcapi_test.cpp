// Databases through the C calls: creation, open and close, status records,
// transactions (two phases, refusals, two processes, a writer killed), and
// the word-level calls.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "library/database.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "support/killed_child.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> gWarn, gInternal;
void onWarn(char* t) { gWarn.push_back(t); }
void onInternal(char* t) { gInternal.push_back(t); }
void onInfo(char*) {}

bool fileExists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

bool warned(const std::string& text) {
    for (const std::string& s : gWarn)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

class DbCapiTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWarn.clear();
        gInternal.clear();
        env = startEnv();
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    QelEnvironment* startEnv() {
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = onInternal;
        r.warnMsg = onWarn;
        r.infoMsg = onInfo;
        return sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
    }
    sDBSTATUStag record(const char* name) {
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        return st;
    }
    std::string file(const char* name, const char* suffix) { return dir.path() + "/" + name + suffix; }
    // A full update transaction with nothing in it: 1 when committed.
    long emptyUpdate(iDB* db) {
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        if (!t) return 0;
        if (sReadyCommitTransDB(t) < 1) return sAbortTransDB(t) * 0;
        return sCommitTransDB(t, nullptr);
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
};

TEST(DbCapiLayout, RecordsKeepTheDocumentedOffsets) {
    EXPECT_EQ(offsetof(sDBSTATUStag, errHandler), 8u);
    EXPECT_EQ(offsetof(sDBSTATUStag, name), 16u);
    EXPECT_EQ(offsetof(sDBSTATUStag, path), 116u);
    EXPECT_EQ(offsetof(sDBSTATUStag, reserved), 356u);
    EXPECT_EQ(offsetof(sDBSTATUStag, numDocuments), 360u);
    EXPECT_EQ(offsetof(sDBSTATUStag, exactSize), 388u);
    EXPECT_EQ(offsetof(sDBSTATUStag, locale1), 392u);
    EXPECT_EQ(offsetof(sDBSTATUStag, locale3), 452u);
    EXPECT_EQ(sizeof(sDBSTATUStag), 488u);
    EXPECT_EQ(offsetof(sTRANSACTIONtag, code), 8u);
    EXPECT_EQ(offsetof(sTRANSACTIONtag, phase), 16u);
    EXPECT_EQ(sizeof(sTRANSACTIONtag), 24u);
    EXPECT_EQ(sizeof(sTRANSSTATtag), 24u);
}

TEST_F(DbCapiTest, CreateLeavesAnOpenEmptyDatabaseWithoutLockFile) {
    sDBSTATUStag st = record("t1");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
    ASSERT_NE(st.db, nullptr);
    EXPECT_TRUE(fileExists(file("t1", vkstring(25))));
    EXPECT_FALSE(fileExists(file("t1", ".lck")));
    EXPECT_EQ(st.isOpen, 1);
    EXPECT_EQ(st.numDocuments, 0);
    EXPECT_EQ(st.constant, 255);
    EXPECT_STREQ(st.name, "t1");

    // Another name that differs only in case is refused and makes nothing.
    sDBSTATUStag again = record("T1");
    EXPECT_EQ(sCreateDB(env, nullptr, &again), 0);
    EXPECT_TRUE(warned("already listed"));
    EXPECT_FALSE(fileExists(file("T1", vkstring(25))));
    EXPECT_EQ(sNumDBL(env), 1);

    // Closed, then opened again (found ignoring case) with the same state.
    EXPECT_EQ(sCloseDB(st.db), 1);
    sDBSTATUStag closed;
    ASSERT_EQ(sGetStatDB(st.db, &closed), 1);
    EXPECT_EQ(closed.isOpen, 0);
    sDBSTATUStag opened;
    ASSERT_EQ(sOpenDB(env, "T1", nullptr, 0, &opened), 1) << (gWarn.empty() ? "" : gWarn.back());
    EXPECT_EQ(opened.db, st.db);
    EXPECT_EQ(opened.isOpen, 1);
    EXPECT_EQ(opened.numDocuments, 0);
    // Opening an open database is refused and leaves it open.
    EXPECT_EQ(sOpenDB(env, "t1", nullptr, 0, &opened), 0);
    EXPECT_TRUE(warned("already open"));
    EXPECT_EQ(sCloseDB(st.db), 1);
    EXPECT_FALSE(fileExists(file("t1", ".lck")));
}

TEST_F(DbCapiTest, CreateFailureLeavesNothingBehind) {
    // An access list without an identity fails the creation after the
    // store and the lock file were made.
    {
        FILE* f = std::fopen(file("guarded", ".aut").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("someone\n", f);
        std::fclose(f);
    }
    sDBSTATUStag st = record("guarded");
    EXPECT_EQ(sCreateDB(env, nullptr, &st), 0);
    EXPECT_FALSE(fileExists(file("guarded", vkstring(25))));
    EXPECT_FALSE(fileExists(file("guarded", ".lck")));
    EXPECT_EQ(sNumDBL(env), 0);
    // Nothing is left that a later creation of the name trips over.
    std::remove(file("guarded", ".aut").c_str());
    EXPECT_EQ(sCreateDB(env, nullptr, &st), 1);
    EXPECT_EQ(sCloseDB(st.db), 1);
}

TEST_F(DbCapiTest, LocaleTextsAndNamesAreBoundedAndTerminated) {
    sDBSTATUStag st = record("loc");
    // Fields filled to the brim, without a terminating NUL.
    std::memset(st.locale1, 'x', sizeof st.locale1);
    std::memset(st.locale2, 0, sizeof st.locale2);
    std::memset(st.locale3, 0, sizeof st.locale3);
    EXPECT_EQ(sCreateDB(env, nullptr, &st), 0);  // no such locale: refused, nothing left
    EXPECT_FALSE(fileExists(file("loc", vkstring(25))));
    EXPECT_FALSE(fileExists(file("loc", ".lck")));
    EXPECT_EQ(sNumDBL(env), 0);
    std::memset(st.locale1, 0, sizeof st.locale1);
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    sDBSTATUStag out;
    std::memset(&out, 0x7f, sizeof out);
    ASSERT_EQ(sGetStatDB(st.db, &out), 1);
    EXPECT_NE(std::memchr(out.name, 0, sizeof out.name), nullptr);
    EXPECT_NE(std::memchr(out.path, 0, sizeof out.path), nullptr);
    for (const char* l : {out.locale1, out.locale2, out.locale3})
        EXPECT_NE(std::memchr(l, 0, 30), nullptr);
    EXPECT_EQ(sCloseDB(st.db), 1);
}

TEST_F(DbCapiTest, TransactionsRefuseWhatTheyMust) {
    sDBSTATUStag st = record("tx");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    iDB* db = st.db;
    long code = -1;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(code, 1);
    EXPECT_TRUE(fileExists(file("tx", ".lck")));
    // Transactions do not nest.
    code = -1;
    EXPECT_EQ(sStartTransDB(db, 1, &code), nullptr);
    EXPECT_EQ(code, 0);
    // Closing inside a transaction is refused and keeps the database open.
    EXPECT_EQ(sCloseDB(db), 0);
    sDBSTATUStag s2;
    ASSERT_EQ(sGetStatDB(db, &s2), 1);
    EXPECT_EQ(s2.isOpen, 1);
    // Commit before the ready phase changes nothing.
    EXPECT_EQ(sCommitTransDB(t, nullptr), 0);
    EXPECT_EQ(t->phase, 0);
    EXPECT_EQ(t->state, 0);
    sTRANSSTATtag stats;
    std::memset(&stats, 0x55, sizeof stats);
    EXPECT_EQ(sStatTransDB(t, &stats), 1);
    EXPECT_EQ(stats.code, 1000);
    EXPECT_EQ(stats.recordsAdded, 0);
    EXPECT_EQ(sStatTransDB(t, nullptr), 1);
    EXPECT_GT(sProcessTransDB(t), 0);
    EXPECT_EQ(sReadyCommitTransDB(t), 1);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);  // a null statistics record is fine
    EXPECT_FALSE(fileExists(file("tx", ".lck")));
    EXPECT_EQ(sCloseDB(db), 1);

    // Read-only: an update transaction is refused, a read transaction runs.
    ASSERT_EQ(sOpenDB(env, "tx", nullptr, 0, &st), 1);
    code = -1;
    EXPECT_EQ(sStartTransDB(db, 1, &code), nullptr);
    EXPECT_EQ(code, 0);
    t = sStartTransDB(db, 0, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(fileExists(file("tx", ".lck")));
    EXPECT_GT(sReadyCommitTransDB(t), 0);
    EXPECT_GT(sCommitTransDB(t, &stats), 0);
    EXPECT_EQ(stats.wordsAdded, 0);
    // An aborted transaction frees its handle; a freed handle is refused.
    t = sStartTransDB(db, 0, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(sStatTransDB(t, &stats), 0);
    EXPECT_EQ(sCloseDB(db), 1);
    // Garbage database handles are refused, never followed.
    int junk = 0;
    EXPECT_EQ(sStartTransDB(reinterpret_cast<iDB*>(&junk), 1, &code), nullptr);
    EXPECT_EQ(sCloseDB(reinterpret_cast<iDB*>(&junk)), 0);
    // The environment as the virtual database: open and close answer 1.
    sDBSTATUStag virt;
    EXPECT_EQ(sOpenDB(env, nullptr, nullptr, 0, &virt), 1);
    EXPECT_EQ(reinterpret_cast<void*>(virt.db), reinterpret_cast<void*>(env));
    EXPECT_EQ(sCloseDB(virt.db), 1);
    EXPECT_EQ(sOpenDB(env, nullptr, "someone", 0, &virt), 0);
}

TEST_F(DbCapiTest, TwoPhaseSettingOff) {
    sDBSTATUStag st = record("two");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    // System string 46 decides whether processing also readies the commit.
    char* setting = vkstring(46);
    ASSERT_TRUE(setting && *setting);
    const char saved = setting[0];
    setting[0] = 'N';
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sProcessTransDB(t), 1);
    EXPECT_EQ(t->phase, 1);
    EXPECT_EQ(sCommitTransDB(t, nullptr), 0);  // not ready: the handle stays usable
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(sReadyCommitTransDB(t), 1);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    setting[0] = saved;
    // With it on, processing readies at once.
    t = sStartTransDB(st.db, 1, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_GT(sProcessTransDB(t), 0);
    EXPECT_EQ(t->phase, 2);
    EXPECT_EQ(sReadyCommitTransDB(t), 1);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    EXPECT_EQ(sCloseDB(st.db), 1);
}

TEST_F(DbCapiTest, ReaderInAnotherProcessAndASecondWriter) {
    sDBSTATUStag st = record("shared");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
    ASSERT_NE(t, nullptr);
    // While this process writes, another opens read-only and reads, and a
    // second writer there is refused as busy.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        QelEnvironment* e = startEnv();
        if (!e) ::_exit(10);
        sDBSTATUStag s = record("shared");
        if (sAddDBL(e, "shared", s.path, nullptr) != 1) ::_exit(11);
        sDBSTATUStag r;
        if (sOpenDB(e, "shared", nullptr, 0, &r) != 1) ::_exit(12);
        if (r.numDocuments != 0) ::_exit(13);
        long c = 0;
        sTRANSACTIONtag* rt = sStartTransDB(r.db, 0, &c);
        if (!rt) ::_exit(14);
        if (sReadyCommitTransDB(rt) < 1 || sCommitTransDB(rt, nullptr) < 1) ::_exit(15);
        if (sCloseDB(r.db) != 1) ::_exit(16);
        if (sOpenDB(e, "shared", nullptr, 1, &r) != 1) ::_exit(17);
        c = -1;
        if (sStartTransDB(r.db, 1, &c) != nullptr || c != 2) ::_exit(18);
        sQuit(e);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(sReadyCommitTransDB(t), 0);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    EXPECT_EQ(sCloseDB(st.db), 1);
}

// A writer killed at every step of a commit over the stores: the next
// update start recovers the database or says what to call, and afterwards
// the database opens, commits and closes as before.
TEST_F(DbCapiTest, WriterKilledDuringCommitIsRecovered) {
    sDBSTATUStag st = record("k");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    ASSERT_EQ(sCloseDB(st.db), 1);
    const char* steps[] = {"start", "ready", "commit"};
    for (const char* stepName : steps) {
        SCOPED_TRACE(stepName);
        static std::string stopAt;
        stopAt = stepName;
        killed::Child child([&](killed::Stop& stop) {
            static killed::Stop* s = nullptr;
            s = &stop;
            QelEnvironment* e = startEnv();
            sDBSTATUStag r;
            if (!e || sAddDBL(e, "k", record("k").path, nullptr) != 1) ::_exit(20);
            if (sOpenDB(e, "k", nullptr, 1, &r) != 1) ::_exit(21);
            iDB::storeStepHook = [](const char* step, int) {
                if (stopAt == step) s->here();
            };
            long c = 0;
            sTRANSACTIONtag* t = sStartTransDB(r.db, 1, &c);
            if (!t) ::_exit(22);
            if (sReadyCommitTransDB(t) < 1) ::_exit(23);
            sCommitTransDB(t, nullptr);
            ::_exit(24);
        });
        EXPECT_EQ(child.end(), "");
        ASSERT_EQ(sOpenDB(env, "k", nullptr, 1, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) {
            ASSERT_EQ(code, 3);
            EXPECT_EQ(sRecoverAbortDB(st.db) + sRecoverCommitDB(st.db) > 0, true);
            t = sStartTransDB(st.db, 1, &code);
        }
        ASSERT_NE(t, nullptr) << code;
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, nullptr), 0);
        EXPECT_FALSE(fileExists(file("k", ".lck")));
        // The recovered index is sound.
        EXPECT_EQ(sVerifyDB(st.db, 0x58, nullptr, 0, 1), 0);
        EXPECT_EQ(sCloseDB(st.db), 1);
    }
}

// A creation killed while its first commit readies or commits the store:
// afterwards the database either opens and recovers, or its files are gone
// through sDelIndexDB; either way a new creation of the name succeeds.
TEST_F(DbCapiTest, CreationKilledLeavesNothingThatTripsLaterCalls) {
    for (const char* stepName : {"ready", "commit"}) {
        SCOPED_TRACE(stepName);
        static std::string stopAt;
        stopAt = stepName;
        killed::Child child([&](killed::Stop& stop) {
            static killed::Stop* s = nullptr;
            s = &stop;
            QelEnvironment* e = startEnv();
            if (!e) ::_exit(30);
            iDB::storeStepHook = [](const char* step, int) {
                if (stopAt == step) s->here();
            };
            sDBSTATUStag r = record("kc");
            sCreateDB(e, nullptr, &r);
            ::_exit(31);
        });
        EXPECT_EQ(child.end(), "");
        ASSERT_EQ(sAddDBL(env, "kc", record("kc").path, nullptr), 1);
        sDBSTATUStag st;
        if (sOpenDB(env, "kc", nullptr, 1, &st) == 1) {
            long code = -1;
            sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
            if (!t && code == 3) {
                EXPECT_GT(sRecoverCommitDB(st.db) + sRecoverAbortDB(st.db), 0);
                t = sStartTransDB(st.db, 1, &code);
            }
            if (t) {
                EXPECT_GT(sAbortTransDB(t), 0);
                EXPECT_EQ(sVerifyDB(st.db, 0x58, nullptr, 0, 1), 0);
            }
            EXPECT_EQ(sCloseDB(st.db), 1);
        }
        EXPECT_EQ(sDelIndexDB(env, "kc"), 1);
        ASSERT_EQ(sDelDBL(env, "kc"), 1);
        EXPECT_FALSE(fileExists(file("kc", vkstring(25))));
        EXPECT_FALSE(fileExists(file("kc", ".lck")));
        sDBSTATUStag fresh = record("kc");
        ASSERT_EQ(sCreateDB(env, nullptr, &fresh), 1);
        EXPECT_EQ(sCloseDB(fresh.db), 1);
        EXPECT_EQ(sDelIndexDB(env, "kc"), 1);
        ASSERT_EQ(sDelDBL(env, "kc"), 1);
    }
}

TEST_F(DbCapiTest, WordLevelCalls) {
    sDBSTATUStag st = record("words");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    iDB* db = st.db;
    const char* text = "The cat";
    const long n = 7;
    char out[64];
    long pos = 0, len = -1;
    ASSERT_EQ(sScanWordDB(db, text, n, &pos, out, sizeof out, &len), 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(out, 4), std::string("the\0", 4));
    EXPECT_EQ(pos, 3);
    ASSERT_EQ(sScanWordDB(db, text, n, &pos, out, sizeof out, &len), 1);
    EXPECT_EQ(std::string(out, 4), std::string("cat\0", 4));
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(sScanWordDB(db, text, n, &pos, out, sizeof out, &len), 0);
    EXPECT_EQ(len, 0);

    // Without a stop-word list nothing is a stop word.
    EXPECT_EQ(sStopWordDB(db, "the", 3), 0);
    // With the English one, the stop word is left out of the index terms.
    sDBSTATUStag en = record("english");
    std::snprintf(en.locale1, sizeof en.locale1, "general");
    std::snprintf(en.locale2, sizeof en.locale2, "english");
    std::snprintf(en.locale3, sizeof en.locale3, "utf8");
    ASSERT_EQ(sCreateDB(env, nullptr, &en), 1) << (gWarn.empty() ? "" : gWarn.back())
                                                << (gInternal.empty() ? "" : gInternal.back());
    sDBSTATUStag enStat;
    ASSERT_EQ(sGetStatDB(en.db, &enStat), 1);
    EXPECT_STREQ(enStat.locale2, "english");
    EXPECT_EQ(sStopWordDB(en.db, "the", 3), 1);
    EXPECT_EQ(sStopWordDB(en.db, "cat", 3), 0);
    pos = 0;
    ASSERT_EQ(sScanTermDB(en.db, text, n, &pos, out, sizeof out, &len), 1);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(out, 4), std::string("cat\0", 4));
    EXPECT_EQ(pos, 7);
    pos = 0;
    ASSERT_EQ(sScanWordDB(en.db, text, n, &pos, out, sizeof out, &len), 1);  // kept by the word scan
    EXPECT_EQ(std::string(out, 4), std::string("the\0", 4));
    EXPECT_EQ(sCloseDB(en.db), 1);
    // Separators only: success, nothing taken, position at the end.
    pos = 0;
    len = -1;
    EXPECT_EQ(sScanTermDB(db, "  , ", 4, &pos, out, sizeof out, &len), 1);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(pos, 4);

    // Too small an output: minus the size needed, position kept, and not a
    // byte written past the size given.
    char small[4] = {'#', '#', '#', '#'};
    pos = 0;
    EXPECT_EQ(sScanWordDB(db, "cat", 3, &pos, small, 2, &len), 0);
    EXPECT_EQ(len, -4);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(small[2], '#');

    char word[10] = "ABC";
    long wl = 3;
    EXPECT_EQ(sCanonizeWordDB(db, word, sizeof word, &wl), 0);
    EXPECT_EQ(wl, 3);
    EXPECT_EQ(std::string(word, 3), "abc");
    char tiny[3] = {'A', 'B', 'C'};
    wl = 3;
    EXPECT_EQ(sCanonizeWordDB(db, tiny, 2, &wl), 1);  // more bytes than the size given
    EXPECT_EQ(std::string(tiny, 3), "ABC");
    EXPECT_EQ(sCloseDB(db), 1);
}

// Every word a scan hands out is canonized, not only the one at the start
// of the text, whichever call reads it and wherever the reading starts.
TEST_F(DbCapiTest, WordScansCanonizeEveryWord) {
    sDBSTATUStag st = record("canon");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    const char* text = "Cat Dog BIRD";
    const long n = static_cast<long>(std::strlen(text));
    for (auto scan : {sScanWordDB, sScanTermDB}) {
        std::string words;
        char out[64];
        long pos = 0, len = -1;
        while (scan(st.db, text, n, &pos, out, sizeof out, &len) == 1 && len > 0) {
            words += std::string(out, static_cast<size_t>(len - 1)) + "|";
        }
        EXPECT_EQ(words, "cat|dog|bird|");
        EXPECT_EQ(pos, n);
    }
    // From a position inside the text: the words after it, canonized.
    char out[64];
    long pos = 4, len = -1;
    ASSERT_EQ(sScanWordDB(st.db, text, n, &pos, out, sizeof out, &len), 1);
    EXPECT_EQ(std::string(out, static_cast<size_t>(len)), std::string("dog\0", 4));
    EXPECT_EQ(pos, 7);
    EXPECT_EQ(sCloseDB(st.db), 1);
}

// Files that the settings name (extra stores, files to delete) resolve
// inside the database folder only, never along the library's search path.
TEST_F(DbCapiTest, SettingsFilesStayInsideTheDatabaseFolder) {
    ASSERT_EQ(sAddDBL(env, "f", record("f").path, nullptr), 1);
    sDBSTATUStag st;
    ASSERT_EQ(sFindDBL(env, "f", &st), 1);
    iDB* db = st.db;
    const struct {
        const char* name;
        std::string expect;
    } cases[] = {
        {"extra.qdb", dir.path() + "/extra.qdb"},
        {"sub/extra.qdb", dir.path() + "/sub/extra.qdb"},
        {"/etc/passwd", ""},
        {"../outside.qdb", ""},
        {"sub/../../outside.qdb", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(db->inFolder(VekString(c.name)).c_str()), c.expect) << c.name;
}

TEST_F(DbCapiTest, ListCallsFillTheStatusRecord) {
    sDBSTATUStag st = record("listed");
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    sDBSTATUStag got;
    ASSERT_EQ(sFindDBL(env, "LISTED", &got), 1);
    EXPECT_EQ(got.db, st.db);
    EXPECT_EQ(got.isOpen, 1);
    ASSERT_EQ(sSeekDBL(env, 0, 0), 1);
    ASSERT_EQ(sGetDBL(env, &got), 1);
    EXPECT_STREQ(got.name, "listed");
    EXPECT_EQ(sGetDBL(env, &got), 0);
    // Deleting the files needs a closed database.
    EXPECT_EQ(sDelIndexDB(env, "listed"), 0);
    EXPECT_EQ(sCloseDB(st.db), 1);
    EXPECT_EQ(sDelIndexDB(env, "listed"), 1);
    EXPECT_FALSE(fileExists(file("listed", vkstring(25))));
    EXPECT_FALSE(fileExists(file("listed", ".lck")));
}

}  // namespace
