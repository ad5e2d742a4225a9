// The dumps of an index (sDumpDB at every level, sDumpIndexDB of one term)
// against golden texts and hits worked out from the fixture's text; where
// the reports' lines go (the information callback, one line a call, and
// nowhere without it); and what the reports leave behind: the dictionary
// cursor where their walk ended and no transaction.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin_support.h"
#include "support/system_strings_override.h"

namespace {

using admintest::AdminTest;
using admintest::Sent;

TEST_F(AdminTest, DumpsOfEveryLevelMatchTheGoldenTexts) {
    iDB* db = tagged("three", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    for (long level : {0L, 1L, 2L, 3L}) {
        SCOPED_TRACE(level);
        std::vector<std::string> out = lines([&] { EXPECT_EQ(sDumpDB(db, level), 1); });
        // One call a line.
        for (const std::string& l : out) EXPECT_EQ(l.find('\n'), l.size() - 1) << l;
        expectGolden("dump_level" + std::to_string(level) + ".txt", joined(out));
    }
    // Another level prints what level 0 does; level 4 only the chains of
    // lists kept in pages, and this index has none.
    EXPECT_EQ(lines([&] { sDumpDB(db, 7); }), lines([&] { sDumpDB(db, 0); }));
    EXPECT_EQ(lines([&] { sDumpDB(db, -1); }), lines([&] { sDumpDB(db, 0); }));
    EXPECT_EQ(lines([&] { EXPECT_EQ(sDumpDB(db, 4), 1); }), std::vector<std::string>{});
}

// A list longer than the block limit is kept as a chain of sub-lists in
// pages: level 4 prints its head and each sub-list.
TEST_F(AdminTest, LevelFourPrintsTheChainsOfListsKeptInPages) {
    overrideSystemString(299, "4096");
    iDB* db = tagged("paged", admintest::rec("cat", "word cat word\n" + admintest::manyWords(9000)));
    restoreSystemStrings();
    ASSERT_NE(db, nullptr);
    expectGolden("dump_level4.txt", joined(lines([&] { EXPECT_EQ(sDumpDB(db, 4), 1); })));
    // The chain's hits are the list's.
    std::vector<std::string> hits = lines([&] { EXPECT_EQ(sDumpIndexDB(db, "-word word"), 1); });
    ASSERT_EQ(hits.size(), 9003u);
    EXPECT_EQ(hits.front(), "word\t(9002)\n");
    EXPECT_EQ(hits[1], "\t1\t2\t1\t0\n");
    EXPECT_EQ(hits[3], "\t1\t2\t1\t3\n");
    EXPECT_EQ(hits.back(), "\t1\t2\t1\t9002\n");
    EXPECT_EQ(sVerifyDB(db, 0x48, nullptr, 0, 1), 0);
}

TEST_F(AdminTest, DumpOfATermListsExactlyItsHits) {
    iDB* db = tagged("three", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    // "cat": document 3's title word 0 and body word 1, document 1's title
    // word 1 and body word 3; every one in paragraph 1.
    EXPECT_EQ(lines([&] { EXPECT_EQ(sDumpIndexDB(db, "-word cat"), 1); }),
              (std::vector<std::string>{"cat\t(4)\n", "\t3\t1\t1\t0\n", "\t3\t2\t1\t1\n", "\t1\t1\t1\t1\n",
                                        "\t1\t2\t1\t3\n"}));
    // The body's second paragraph.
    EXPECT_EQ(lines([&] { EXPECT_EQ(sDumpIndexDB(db, "-word eel"), 1); }),
              (std::vector<std::string>{"eel\t(2)\n", "\t2\t2\t1\t0\n", "\t2\t2\t2\t2\n"}));
    // Numbers are looked up as the index keeps them.
    EXPECT_EQ(lines([&] { EXPECT_EQ(sDumpIndexDB(db, "-word 0000000042"), 1); }),
              (std::vector<std::string>{"0000000042\t(1)\n", "\t2\t1\t1\t1\n"}));
    // The term is looked up as written: not canonized, not found.
    const struct {
        const char* spec;
        bool warned;
    } refused[] = {{"-word Cat", true}, {"-word zebra", true}, {"-word ", true},
                   {"-upl", false},     {"word cat", false},   {"-wordcat", false}};
    for (const auto& r : refused) {
        SCOPED_TRACE(r.spec);
        Sent::now().clear();
        EXPECT_EQ(sDumpIndexDB(db, r.spec), 0);
        EXPECT_EQ(Sent::now().info, std::vector<std::string>{});
        EXPECT_EQ(Sent::now().warn.empty(), !r.warned);
    }
    EXPECT_EQ(sDumpIndexDB(db, nullptr), 0);
}

// What a descriptor-level capture of standard output and error saw.
class TerminalCapture {
public:
    TerminalCapture() {
        std::fflush(nullptr);
        for (int i = 0; i < 2; ++i) {
            saved_[i] = ::dup(1 + i);
            std::snprintf(names_[i], sizeof names_[i], "/tmp/qeladmincapXXXXXX");
            const int fd = ::mkstemp(names_[i]);
            ::dup2(fd, 1 + i);
            ::close(fd);
        }
    }
    std::string end() {
        std::fflush(nullptr);
        std::string all;
        for (int i = 0; i < 2; ++i) {
            ::dup2(saved_[i], 1 + i);
            ::close(saved_[i]);
            all += ScratchDir::contents(names_[i]);
            std::remove(names_[i]);
        }
        return all;
    }

private:
    int saved_[2];
    char names_[2][32];
};

TEST_F(AdminTest, WithoutAnInformationCallbackNothingIsPrinted) {
    iDB* db = tagged("three", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sCloseDB(db), 1);
    sQuit(env);
    // A client with only an internal callback.
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = searchtest::onInternal;
    env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
    ASSERT_NE(env, nullptr);
    ASSERT_EQ(sAddDBL(env, "three", path("three").c_str(), nullptr), 1);
    db = openListed("three");
    ASSERT_NE(db, nullptr);
    TerminalCapture capture;
    const int dumped = sDumpDB(db, 3);
    const int stuffed = sStuffDB(db);
    const int compared = sCompareIndexDB(db, db, 0);
    const int term = sDumpIndexDB(db, "-word cat");
    const long verified = sVerifyDB(db, 0x1D, nullptr, 0, 1);
    const std::string printed = capture.end();
    EXPECT_EQ(printed, "");
    EXPECT_EQ(dumped, 1);
    EXPECT_EQ(stuffed, 1);
    EXPECT_EQ(compared, 0);
    EXPECT_EQ(term, 1);
    EXPECT_EQ(verified, 0);
}

TEST_F(AdminTest, TheReportsLeaveTheCursorWhereTheirWalkEndedAndNoTransaction) {
    iDB* db = tagged("three", admintest::threeRecords());
    iDB* other = tagged("other", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    ASSERT_NE(other, nullptr);
    const std::string lock = path("three") + ".lck";
    // sDumpIndexDB leaves the cursor on the term ("dog" is entry 5).
    const struct {
        const char* name;
        std::function<void()> call;
        long tell;
    } cases[] = {
        {"dump", [&] { sDumpDB(db, 2); }, -1},
        {"stuff", [&] { sStuffDB(db); }, -1},
        {"term", [&] { sDumpIndexDB(db, "-word dog"); }, 5},
        {"verify all", [&] { sVerifyDB(db, 0x08, nullptr, 0, 1); }, -1},
        {"verify one", [&] { sVerifyDB(db, 0x08, "dog", 1, 1); }, 5},
        {"verify keys", [&] { sVerifyDB(db, 0x04, nullptr, 3, 2); }, 4},
        {"compare", [&] { sCompareIndexDB(db, other, 0); }, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(sSeekDictDB(db, 0, 2), 1);
        c.call();
        EXPECT_EQ(db->inTransaction(), 0);
        EXPECT_FALSE(ScratchDir::present(lock));
        EXPECT_EQ(sTellDictDB(db), c.tell);
    }
    EXPECT_EQ(sTellDictDB(other), -1);
    // Inside the caller's update transaction the reports read it and leave
    // it open.
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sVerifyDB(db, 0x18, nullptr, 0, 1), 0);
    EXPECT_EQ(sDumpDB(db, 0), 1);
    EXPECT_EQ(db->inUpdateTransaction(), 1);
    EXPECT_GT(sAbortTransDB(t), 0);
}

TEST_F(AdminTest, HandlesThatAreNoSingleOpenDatabaseAreRefused) {
    iDB* db = tagged("three", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    iDB* all = virtualDb();
    int junk = 0;
    iDB* garbage = reinterpret_cast<iDB*>(&junk);
    for (iDB* h : {all, garbage, static_cast<iDB*>(nullptr)}) {
        Sent::now().clear();
        EXPECT_EQ(sStuffDB(h), 0);
        EXPECT_EQ(sDumpDB(h, 1), 0);
        EXPECT_EQ(sDumpIndexDB(h, "-word cat"), 0);
        EXPECT_EQ(sVerifyDB(h, 0x08, nullptr, 0, 1), 2);
        EXPECT_EQ(sCompareIndexDB(db, h, 0), 1);
        EXPECT_EQ(sCompareIndexDB(h, db, 0), 1);
        EXPECT_TRUE(Sent::now().info.empty());
        EXPECT_TRUE(Sent::now().internalHas(2739));
    }
    // A closed database cannot be read.
    ASSERT_EQ(sCloseDB(db), 1);
    EXPECT_EQ(sStuffDB(db), 0);
    EXPECT_EQ(sDumpDB(db, 1), 0);
    EXPECT_EQ(sVerifyDB(db, 0x08, nullptr, 0, 1), 2);
}

}  // namespace
