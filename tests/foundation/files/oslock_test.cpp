// Advisory locks on marker files: opens exclude each other, in one process
// and across processes; a lock goes with its descriptor.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "foundation/files/oslock.h"
#include "support/scratch_dir.h"

namespace {

TEST(LockFileTest, OpensAndCreates) {
    ScratchDir dir;
    std::string marker = dir.file("db.lck");
    EXPECT_EQ(vkLockFileOpen(marker.c_str(), 0), -1);
    EXPECT_EQ(errno, ENOENT);
    int fd = vkLockFileOpen(marker.c_str(), 1);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::stat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int reader = vkLockFileOpen(marker.c_str(), 0);
    EXPECT_GE(reader, 0);
    EXPECT_EQ(vkLockFileClose(reader), 1);
    EXPECT_EQ(vkLockFileClose(fd), 1);
    EXPECT_EQ(vkLockFileClose(-1), 0);
}

TEST(LockFileTest, PlantedLinksAndPipesAreRefused) {
    // A marker name planted as a link into another folder, dangling or to a
    // file there: neither opening nor creating the marker follows it, and
    // nothing is made or changed in that folder.
    ScratchDir dir, elsewhere;
    std::string victim = elsewhere.put("victim", "data");
    struct Case {
        const char* name;
        std::string target;
    } cases[] = {{"dangling.nlk", elsewhere.file("made-there")}, {"existing.nlk", victim}};
    for (const Case& c : cases) {
        std::string marker = dir.file(c.name);
        ASSERT_EQ(::symlink(c.target.c_str(), marker.c_str()), 0);
        for (int create : {1, 0}) {
            errno = 0;
            EXPECT_EQ(vkLockFileOpen(marker.c_str(), create), -1) << c.name << " " << create;
            EXPECT_EQ(errno, ELOOP) << c.name << " " << create;
        }
    }
    EXPECT_FALSE(ScratchDir::present(elsewhere.file("made-there")));
    EXPECT_EQ(ScratchDir::contents(victim), "data");
    // A pipe under a marker's name is no marker, and opening it does not
    // wait for a writer.
    std::string pipe = dir.file("pipe.lck");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (int create : {1, 0}) {
        errno = 0;
        EXPECT_EQ(vkLockFileOpen(pipe.c_str(), create), -1) << create;
        EXPECT_EQ(errno, EINVAL) << create;
    }
    // The marker a writer that died left is opened again, for writing too.
    std::string left = dir.put("left.lck", "");
    int fd = vkLockFileOpen(left.c_str(), 1);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(vkLockFileClose(fd), 1);
}

TEST(LockFileTest, OpensExcludeEachOther) {
    ScratchDir dir;
    std::string marker = dir.file("db.lck");
    int writer = vkLockFileOpen(marker.c_str(), 1);
    int other = vkLockFileOpen(marker.c_str(), 1);
    int reader = vkLockFileOpen(marker.c_str(), 0);
    ASSERT_GE(writer, 0);
    ASSERT_GE(other, 0);
    ASSERT_GE(reader, 0);

    EXPECT_EQ(vkLockFileTest(other, 1), 0);
    EXPECT_EQ(vkLockFileAcquire(writer, 1, 0), 1);
    EXPECT_EQ(vkLockFileTest(other, 1), 1);
    EXPECT_EQ(vkLockFileTest(reader, 0), 1);
    EXPECT_EQ(vkLockFileAcquire(other, 1, 0), 0);
    EXPECT_EQ(vkLockFileAcquire(reader, 0, 0), 0);
    EXPECT_EQ(vkLockFileTest(writer, 1), 0);  // its own lock does not count

    EXPECT_EQ(vkLockFileRelease(writer), 1);
    EXPECT_EQ(vkLockFileAcquire(reader, 0, 0), 1);
    EXPECT_EQ(vkLockFileAcquire(other, 0, 0), 1);  // shared locks mix
    EXPECT_EQ(vkLockFileAcquire(writer, 1, 0), 0);
    EXPECT_EQ(vkLockFileTest(writer, 0), 0);
    EXPECT_EQ(vkLockFileTest(writer, 1), 1);

    // Closing a descriptor drops its lock only.
    vkLockFileClose(reader);
    EXPECT_EQ(vkLockFileAcquire(writer, 1, 0), 0);
    vkLockFileClose(other);
    EXPECT_EQ(vkLockFileAcquire(writer, 1, 0), 1);
    // A read-only descriptor cannot hold the writer's lock.
    int ro = vkLockFileOpen(marker.c_str(), 0);
    vkLockFileRelease(writer);
    EXPECT_EQ(vkLockFileAcquire(ro, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    vkLockFileClose(ro);
    vkLockFileClose(writer);
}

TEST(LockFileTest, ALiveProcessHoldsItsLockUntilItEnds) {
    ScratchDir dir;
    std::string marker = dir.file("db.lck");
    int ready[2], go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = vkLockFileOpen(marker.c_str(), 1);
        int ok = vkLockFileAcquire(fd, 1, 0) == 1;
        char c = ok ? 'y' : 'n';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(go[0], &c, 1);  // hold until told
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    int fd = vkLockFileOpen(marker.c_str(), 1);
    EXPECT_EQ(vkLockFileTest(fd, 0), 1);
    EXPECT_EQ(vkLockFileAcquire(fd, 1, 0), 0);
    (void)!::write(go[1], "x", 1);
    ::waitpid(pid, nullptr, 0);
    // The holder has ended: the lock is free, and waiting takes it at once.
    EXPECT_EQ(vkLockFileTest(fd, 1), 0);
    EXPECT_EQ(vkLockFileAcquire(fd, 1, 1), 1);
    vkLockFileClose(fd);
    for (int p : {ready[0], ready[1], go[0], go[1]}) ::close(p);
}

}  // namespace
