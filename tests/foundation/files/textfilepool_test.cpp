// QelTextFilePool: sharing by name, the limit on idle files, forced
// releases, growth past 64 slots and clearing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/files/textfilepool.h"
#include "support/scratch_dir.h"

namespace {

class TextFilePoolTest : public ::testing::Test {
protected:
    void SetUp() override { VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }

    // Writes the file and returns its full path. Calling it again with the same name gives the
    // same path and contents, so tests can use it for a second open of one file.
    std::string file(const std::string& name) { return dir.put(name, name + " text\n"); }
    // Each call adds one user reference, which the test has to give back through pool.release.
    VekTextFile* open(QelTextFilePool& pool, const std::string& name) {
        VekTextFile* f = nullptr;
        EXPECT_EQ(pool.open(name.c_str(), f, 256, 64), nullptr);
        return f;
    }

    ScratchDir dir;
};

TEST_F(TextFilePoolTest, TheSameNameGivesTheSameFile) {
    // A value that is not null shows that the constructor itself clears the message on success.
    VekMsg* r = reinterpret_cast<VekMsg*>(1);
    QelTextFilePool pool(r, 2);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(pool.capacity(), 64);
    const std::string a = file("a.txt");
    VekTextFile* first = open(pool, a);
    VekTextFile* second = open(pool, a);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->references(), 3u);  // the pool and two users
    EXPECT_EQ(pool.count(), 1);
    EXPECT_EQ(pool.find(a.c_str()), first);
    // One name is a character too long and the next a character too short, so a lookup that
    // compares only a common prefix would wrongly find the file.
    EXPECT_EQ(pool.find((a + "x").c_str()), nullptr);
    EXPECT_EQ(pool.find(a.substr(0, a.size() - 1).c_str()), nullptr);
    EXPECT_EQ(pool.release(first, 0), nullptr);
    EXPECT_EQ(pool.release(second, 0), nullptr);
    // Both users are gone and only the pool's own reference is left. That is what makes a file
    // idle: it stays open and can be handed out again.
    EXPECT_EQ(first->references(), 1u);
    EXPECT_EQ(pool.idleCount(), 1);
}

TEST_F(TextFilePoolTest, IdleFilesStayUntilThereAreMoreThanTheLimit) {
    VekMsg* r = nullptr;
    QelTextFilePool pool(r, 2);
    std::vector<VekTextFile*> files;
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) files.push_back(open(pool, file(n)));
    EXPECT_EQ(pool.count(), 3);
    EXPECT_EQ(pool.release(files[0], 0), nullptr);
    EXPECT_EQ(pool.count(), 3);
    // Two idle files equal the limit, and the limit has to be exceeded before anything is closed.
    EXPECT_EQ(pool.release(files[1], 0), nullptr);
    EXPECT_EQ(pool.count(), 3);
    EXPECT_EQ(pool.idleCount(), 2);
    EXPECT_EQ(pool.release(files[2], 0), nullptr);  // a third idle file: every idle one goes
    EXPECT_EQ(pool.count(), 0);
}

TEST_F(TextFilePoolTest, FilesInUseAreNeverClosed) {
    VekMsg* r = nullptr;
    // With a limit of 0, a single idle file is already too many, so each release that leaves a
    // file idle closes it at once.
    QelTextFilePool pool(r, 0);
    VekTextFile* busy = open(pool, file("busy.txt"));
    VekTextFile* idle = open(pool, file("idle.txt"));
    VekTextFile* shared = open(pool, file("shared.txt"));
    VekTextFile* sharedAgain = open(pool, file("shared.txt"));
    EXPECT_EQ(pool.release(shared, 0), nullptr);  // still held by its second user: nothing else
    EXPECT_EQ(pool.count(), 3);
    EXPECT_EQ(pool.release(idle, 0), nullptr);  // over the limit of 0
    EXPECT_EQ(pool.count(), 2);
    EXPECT_EQ(pool.find(busy->name().c_str()), busy);
    EXPECT_EQ(pool.find(sharedAgain->name().c_str()), sharedAgain);
    // The users' files still read.
    char line[64];
    unsigned long count = 0;
    // Closing the idle file must not disturb the others, so this reads through a pointer obtained
    // before that release.
    ASSERT_EQ(busy->getLine(line, sizeof line, count), nullptr);
    EXPECT_STREQ(line, "busy.txt text\n");
    EXPECT_EQ(pool.release(sharedAgain, 0), nullptr);
    EXPECT_EQ(pool.release(busy, 0), nullptr);
    EXPECT_EQ(pool.count(), 0);
}

TEST_F(TextFilePoolTest, AForcedReleaseClosesEveryIdleFile) {
    VekMsg* r = nullptr;
    // Three files can never exceed a limit of 10, so whatever is closed here is closed by the
    // force argument.
    QelTextFilePool pool(r, 10);
    VekTextFile* a = open(pool, file("a.txt"));
    VekTextFile* b = open(pool, file("b.txt"));
    VekTextFile* c = open(pool, file("c.txt"));
    EXPECT_EQ(pool.release(a, 0), nullptr);
    EXPECT_EQ(pool.release(b, 0), nullptr);
    EXPECT_EQ(pool.count(), 3);
    // Forcing with a file still in use elsewhere does nothing more.
    VekTextFile* c2 = open(pool, file("c.txt"));
    EXPECT_EQ(pool.release(c, 1), nullptr);
    EXPECT_EQ(pool.count(), 3);
    // This release takes the last user of c.txt, so it is idle too and goes together with a.txt
    // and b.txt.
    EXPECT_EQ(pool.release(c2, 1), nullptr);
    EXPECT_EQ(pool.count(), 0);
}

TEST_F(TextFilePoolTest, ASecondReleaseDoesNotCloseAFileUnderThePool) {
    VekMsg* r = nullptr;
    QelTextFilePool pool(r, 5);
    VekTextFile* a = open(pool, file("a.txt"));
    EXPECT_EQ(pool.release(a, 0), nullptr);
    EXPECT_EQ(pool.release(a, 0), nullptr);  // the caller no longer holds it: ignored
    EXPECT_EQ(pool.count(), 1);
    // The one reference left is the pool's. Had the extra release taken it, the file would have
    // been deleted while still listed in the pool.
    EXPECT_EQ(a->references(), 1u);
}

TEST_F(TextFilePoolTest, GrowsBy64Slots) {
    VekMsg* r = nullptr;
    // The high limit keeps all 70 files open after their release, so only growth is tested.
    QelTextFilePool pool(r, 1000);
    std::vector<VekTextFile*> files;
    for (int i = 0; i < 70; ++i) files.push_back(open(pool, file("f" + std::to_string(i))));
    EXPECT_EQ(pool.count(), 70);
    // The first 64 slots are full when file 65 is opened, and one step of 64 makes 128.
    EXPECT_EQ(pool.capacity(), 128);
    // Every file must still be found under its name after the growth, those added before it
    // included.
    for (int i = 0; i < 70; ++i) EXPECT_EQ(pool.find(files[i]->name().c_str()), files[i]);
    for (VekTextFile* f : files) EXPECT_EQ(pool.release(f, 0), nullptr);
    EXPECT_EQ(pool.idleCount(), 70);
}

TEST_F(TextFilePoolTest, ClearLeavesFilesInUseToTheirUsers) {
    VekMsg* r = nullptr;
    QelTextFilePool pool(r, 5);
    VekTextFile* used = open(pool, file("used.txt"));
    VekTextFile* idle = open(pool, file("idle.txt"));
    EXPECT_EQ(pool.release(idle, 0), nullptr);
    // Clearing gives up the pool's own references. The idle file had no other, while the used one
    // lives on with its user's.
    pool.clear();
    EXPECT_EQ(pool.count(), 0);
    EXPECT_EQ(used->references(), 1u);  // the user's own reference
    EXPECT_EQ(pool.find(used->name().c_str()), nullptr);
    // Released after the clear: the user's reference goes, and the file with it.
    EXPECT_EQ(pool.release(used, 0), nullptr);
    // The pool works again after a clear.
    VekTextFile* again = open(pool, file("used.txt"));
    ASSERT_NE(again, nullptr);
    // One open after the clear gives the capacity of a new pool.
    EXPECT_EQ(pool.capacity(), 64);
    EXPECT_EQ(pool.release(again, 0), nullptr);
}

TEST_F(TextFilePoolTest, AFailedOpenAddsNothing) {
    VekMsg* r = nullptr;
    QelTextFilePool pool(r, 5);
    // Starts as a non-null address that is never read through, to show that a failed open sets the
    // caller's pointer to null.
    VekTextFile* f = reinterpret_cast<VekTextFile*>(&r);
    r = pool.open(dir.file("missing.txt").c_str(), f, 256, 64);
    ASSERT_NE(r, nullptr);
    // The same code that opening a missing text file directly gives, so the pool does not replace
    // it with one of its own.
    EXPECT_EQ(r->errorCode(), 0x40007);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(pool.count(), 0);
}

}  // namespace
