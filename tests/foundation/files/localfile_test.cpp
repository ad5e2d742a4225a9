// The local file kind through the dispatch: exclusive create, positioned
// complete reads and writes, lengths, durability, existence, remove, rename
// and scratch files.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "foundation/files/localfile.h"
#include "qel/vekfile.h"
#include "support/scratch_dir.h"

namespace {

using FilePtr = std::unique_ptr<VekAbsBinaryFile>;

int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// The system error a result wraps, or 0.
unsigned long wrappedErrno(VekMsg* m) {
    // The outer message tells which operation failed, and previous() holds its cause. The cast
    // gives null for a cause of another type, which then reads as 0.
    auto* sys = m ? dynamic_cast<VekWin32Msg*>(m->previous()) : nullptr;
    return sys ? sys->systemCode() : 0;
}

std::string firstArgument(VekMsg* m) {
    // The cast of a null message is null, so a success gives the empty string just as a message
    // without arguments does.
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    return a && a->argument(0) ? a->argument(0) : "";
}

// kb is the size to start with, in units of 1024 bytes. The new file belongs to the caller, and
// the smart pointer closes it at the end of the test; after a failure the pointer is empty and the
// caller has to check it.
FilePtr create(const std::string& name, long kb = 0) {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = VekBinaryFileCreate(name.c_str(), f, kb);
    EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
    return FilePtr(f);
}

FilePtr openRW(const std::string& name) {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = VekBinaryFileOpenReadWrite(name.c_str(), f);
    EXPECT_EQ(m, nullptr) << (m ? m->text() : "");
    return FilePtr(f);
}

// Goes through int64_t so that lengths beyond 4 GB come out whole.
int64_t length(VekAbsBinaryFile* f) {
    VekFileOffset len;
    EXPECT_EQ(f->getLength(len), nullptr);
    return len.asInt64();
}

TEST(LocalFileTest, CreateIsExclusiveAndPresizes) {
    ScratchDir dir;
    std::string name = dir.file("a.dat");
    FilePtr f = create(name, 3);
    ASSERT_TRUE(f);
    EXPECT_EQ(length(f.get()), 3 * 1024);
    EXPECT_EQ(f->name(), name);

    VekAbsBinaryFile* again = reinterpret_cast<VekAbsBinaryFile*>(&dir);
    VekMsg* m = VekBinaryFileCreate(name.c_str(), again, 0);
    EXPECT_EQ(code(m), 0x40001);
    EXPECT_EQ(wrappedErrno(m), static_cast<unsigned long>(EEXIST));
    EXPECT_EQ(firstArgument(m), name);
    EXPECT_EQ(again, nullptr);
    // The existing file is untouched.
    EXPECT_EQ(length(f.get()), 3 * 1024);
}

// A stream made new refuses a name that is there, a symbolic link
// included, and leaves what is there as it was; made under
// VekOwnerOnlyFiles it is owner-only.
TEST(LocalFileTest, ANewStreamIsMadeOnlyWhereNothingIs) {
    ScratchDir dir;
    dir.put("there.txt", "kept");
    dir.put("target.txt", "kept");
    // The link leads to an existing file, so following it would overwrite target.txt.
    ASSERT_EQ(::symlink(dir.file("target.txt").c_str(), dir.file("link.txt").c_str()), 0);
    for (const char* name : {"there.txt", "link.txt"}) {
        // Cleared first, so an EEXIST left over from the round before cannot pass for this one.
        errno = 0;
        EXPECT_EQ(vkLocalCreateNewStream(dir.file(name).c_str()), nullptr) << name;
        EXPECT_EQ(errno, EEXIST) << name;
    }
    EXPECT_EQ(ScratchDir::contents(dir.file("there.txt")), "kept");
    EXPECT_EQ(ScratchDir::contents(dir.file("target.txt")), "kept");
    for (bool ownerOnly : {false, true}) {
        const std::string name = dir.file(ownerOnly ? "private.txt" : "plain.txt");
        // The object works through its lifetime: files made while it exists are owner-only. In the
        // plain round the pointer is null and nothing is switched on.
        std::unique_ptr<VekOwnerOnlyFiles> only(ownerOnly ? new VekOwnerOnlyFiles : nullptr);
        std::FILE* f = vkLocalCreateNewStream(name.c_str());
        ASSERT_NE(f, nullptr) << name;
        EXPECT_GE(std::fputs("new", f), 0);
        std::fclose(f);
        struct stat st;
        ASSERT_EQ(::stat(name.c_str(), &st), 0);
        if (ownerOnly) {
            // 077 picks the bits of the group and of others. The mode of the plain file depends on
            // the umask and is therefore not checked.
            EXPECT_EQ(st.st_mode & 077, 0u);
        }
    }
}

TEST(LocalFileTest, FailedOpensAndCreatesLeaveNoFile) {
    ScratchDir dir;
    // The field write chooses between opening for reading and for both. The system lets a
    // directory be opened for reading, so the EISDIR of that row has to come from a check of the
    // library's own.
    struct Case {
        const char* what;
        std::string name;
        int write;
        unsigned long err;
    } cases[] = {
        {"missing", dir.file("missing"), 0, ENOENT},
        {"missing rw", dir.file("missing"), 1, ENOENT},
        {"directory", dir.path(), 0, EISDIR},
        {"directory rw", dir.path(), 1, EISDIR},
    };
    for (const Case& c : cases) {
        VekAbsBinaryFile* f = reinterpret_cast<VekAbsBinaryFile*>(&dir);
        VekMsg* m = vkBinaryFileOpen(c.name.c_str(), f, c.write, nullptr);
        EXPECT_EQ(code(m), 0x40000) << c.what;
        EXPECT_EQ(wrappedErrno(m), c.err) << c.what;
        EXPECT_EQ(f, nullptr) << c.what;
    }
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = VekBinaryFileCreate(dir.file("no/such/dir").c_str(), f, 0);
    // Create and open have different codes, 0x40001 and 0x40000, even for the same system error.
    EXPECT_EQ(code(m), 0x40001);
    EXPECT_EQ(wrappedErrno(m), static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(f, nullptr);
}

TEST(LocalFileTest, ReadPastTheEndReturnsTheBytesThereAndEndOfFile) {
    ScratchDir dir;
    std::string bytes;
    for (int i = 0; i < 50; ++i) bytes += static_cast<char>('A' + i % 26);
    std::string name = dir.put("fifty", bytes);
    VekAbsBinaryFile* raw = nullptr;
    ASSERT_EQ(VekBinaryFileOpenRead(name.c_str(), raw), nullptr);
    FilePtr f(raw);

    char buffer[100];
    long count = -1;
    // From offset 10 of 50 bytes only 40 are left. They are delivered in full although the result
    // is an end-of-file message, so the count is valid in that case too.
    VekMsg* m = f->read(VekFileOffset(10), buffer, 100, count);
    EXPECT_EQ(code(m), kVekErrEndOfFile);
    EXPECT_EQ(firstArgument(m), name);
    EXPECT_EQ(count, 40);
    EXPECT_EQ(std::string(buffer, 40), bytes.substr(10));

    // A whole read is a success; a read at the end gives no byte.
    EXPECT_EQ(f->read(VekFileOffset(0), buffer, 50, count), nullptr);
    EXPECT_EQ(count, 50);
    EXPECT_EQ(code(f->read(VekFileOffset(50), buffer, 1, count)), kVekErrEndOfFile);
    EXPECT_EQ(count, 0);

    // Opened for reading only: a write is refused by the system.
    m = f->write(VekFileOffset(0), "x", 1, count);
    // The descriptor was opened without write access, for which the system answers EBADF.
    EXPECT_EQ(code(m), 0x40004);
    EXPECT_EQ(wrappedErrno(m), static_cast<unsigned long>(EBADF));
}

TEST(LocalFileTest, WritesReadBackAndLengthsChange) {
    ScratchDir dir;
    FilePtr f = create(dir.file("rw"));
    long count = 0;
    EXPECT_EQ(f->write(VekFileOffset(0), "hello world", 11, count), nullptr);
    EXPECT_EQ(count, 11);
    // Bytes 6 to 10 are overwritten in place, so the length stays 11.
    EXPECT_EQ(f->write(VekFileOffset(6), "WORLD", 5, count), nullptr);
    EXPECT_EQ(length(f.get()), 11);
    // Read through a second, independent open and without a flush before it, so the writes must
    // have reached the system already.
    EXPECT_EQ(ScratchDir::contents(dir.file("rw")), "hello WORLD");

    EXPECT_EQ(f->setLength(VekFileOffset(5)), nullptr);
    EXPECT_EQ(length(f.get()), 5);
    // Growing adds zero bytes. The part cut off a moment ago must not come back: behind "hello"
    // stand 15 zeros and not " WORLD".
    EXPECT_EQ(f->setLength(VekFileOffset(20)), nullptr);
    EXPECT_EQ(length(f.get()), 20);
    char buffer[20];
    EXPECT_EQ(f->read(VekFileOffset(0), buffer, 20, count), nullptr);
    EXPECT_EQ(std::string(buffer, 20), std::string("hello") + std::string(15, '\0'));

    // Reopened for reading and writing, the bytes are there.
    f.reset();
    FilePtr g = openRW(dir.file("rw"));
    EXPECT_EQ(length(g.get()), 20);
}

TEST(LocalFileTest, OffsetsBeyondFourGigabytes) {
    ScratchDir dir;
    FilePtr f = create(dir.file("big"));
    // 5 * 2^30 + 7 = 5368709127. An offset cut to 32 bits would come out as 1073741831 and the
    // length below would be wrong.
    const int64_t at = (int64_t{5} << 30) + 7;  // past 2^32
    long count = 0;
    // The space before the tail is a hole, so on file systems that support holes this takes hardly
    // any room.
    VekMsg* m = f->write(VekFileOffset::fromInt64(at), "tail", 4, count);
    if (m && wrappedErrno(m) == EFBIG) GTEST_SKIP() << "the file system holds no such file";
    ASSERT_EQ(m, nullptr) << m->text();
    EXPECT_EQ(length(f.get()), at + 4);
    char buffer[4];
    EXPECT_EQ(f->read(VekFileOffset::fromInt64(at), buffer, 4, count), nullptr);
    EXPECT_EQ(std::string(buffer, 4), "tail");
    EXPECT_EQ(f->setLength(VekFileOffset::fromInt64(at)), nullptr);
    EXPECT_EQ(length(f.get()), at);
}

// A write that the system can only partly make: the process's file-size
// limit stops it in the middle. The result is an error with the count of
// the bytes written, never a success. Runs in a child, which owns the limit.
TEST(LocalFileTest, ShortWriteIsAnError) {
    ScratchDir dir;
    std::string name = dir.file("limited");
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit everywhere, so none of the destructors and exit handlers it
    // copied from the parent run a second time. The exit codes 10 to 15 tell which step failed.
    if (pid == 0) {
        // By default this signal ends the process. Ignored, it lets the write return EFBIG
        // instead.
        std::signal(SIGXFSZ, SIG_IGN);
        // With 1000 bytes allowed, a write of 1500 gets 1000 through, and the attempt to write the
        // other 500 fails.
        struct rlimit lim = {1000, 1000};
        ::setrlimit(RLIMIT_FSIZE, &lim);
        VekAbsBinaryFile* f = nullptr;
        if (VekBinaryFileCreate(name.c_str(), f, 0)) ::_exit(10);
        std::string bytes(1500, 'x');
        long count = 0;
        VekMsg* m = f->write(VekFileOffset(0), bytes.data(), bytes.size(), count);
        if (code(m) != 0x40004) ::_exit(11);
        if (wrappedErrno(m) != EFBIG) ::_exit(12);
        if (count != 1000) ::_exit(13);
        delete f;
        // A create whose pre-sizing fails leaves no file behind.
        std::string presized = name + ".pre";
        // 4 means 4096 bytes, more than the limit, so the file is made but cannot be given its
        // size. The result has the code of setLength, 0x40005, and not that of create.
        m = VekBinaryFileCreate(presized.c_str(), f, 4);
        if (code(m) != 0x40005 || f) ::_exit(14);
        if (ScratchDir::present(presized)) ::_exit(15);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(LocalFileTest, FlushOfADurableFileSyncs) {
    ScratchDir dir;
    FilePtr f = create(dir.file("durable"));
    long count = 0;
    ASSERT_EQ(f->write(VekFileOffset(0), "abc", 3, count), nullptr);
    // The counter runs on through the whole process, so only differences to this value mean
    // anything.
    uint64_t before = TEST_vkLocalSyncCount();
    EXPECT_EQ(f->flush(), nullptr);
    EXPECT_EQ(TEST_vkLocalSyncCount(), before + 1);

    // Without durability a flush still succeeds but does not sync. The switch works on the open
    // file and in both directions.
    f->setDurable(false);
    EXPECT_EQ(f->flush(), nullptr);
    EXPECT_EQ(TEST_vkLocalSyncCount(), before + 1);
    f->setDurable(true);
    EXPECT_EQ(f->flush(), nullptr);
    EXPECT_EQ(TEST_vkLocalSyncCount(), before + 2);
}

TEST(LocalFileTest, ModificationTimeIsTheFilesMtime) {
    ScratchDir dir;
    std::string name = dir.put("timed", "x");
    // The first entry is the access time and the second the modification time. They differ, so
    // mixing them up would show.
    struct timespec times[2] = {{1000000000, 0}, {1234567890, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    VekAbsBinaryFile* raw = nullptr;
    ASSERT_EQ(VekBinaryFileOpenRead(name.c_str(), raw), nullptr);
    FilePtr f(raw);
    long seconds = 0;
    EXPECT_EQ(f->modificationTime(seconds), nullptr);
    EXPECT_EQ(seconds, 1234567890);
}

TEST(LocalFileTest, ExistenceIsAPlainStat) {
    ScratchDir dir;
    dir.put("abc", "1");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    // A closing slash demands a directory: "sub/" exists and "abc/" does not. The prefix "file:"
    // is taken off before the name is looked up.
    struct Case {
        std::string name;
        int32_t expected;
    } cases[] = {
        {dir.file("abc"), 0},
        {dir.file("missing"), 0x40008},
        {dir.file("a*"), 0x40008},  // not a pattern
        {dir.file("a?c"), 0x40008},
        {dir.file("sub"), 0},  // a directory exists
        {dir.file("sub/"), 0},
        {dir.file("abc/"), 0x40008},  // a file is not a directory
        {dir.file("abc/x"), 0x40008},
        {"", 0x40008},
        {"file:" + dir.file("abc"), 0},
    };
    for (const Case& c : cases) {
        VekMsg* m = VekFileExists(c.name.c_str());
        EXPECT_EQ(code(m), c.expected) << c.name;
        // That a file is missing is an answer and not a fault of the system, so no system error is
        // attached, unlike with open, remove and rename.
        if (m && m->errorCode() == 0x40008) {
            EXPECT_EQ(m->previous(), nullptr) << c.name;
        }
    }
    // A name with a star is just a name.
    dir.put("a*", "star");
    EXPECT_EQ(VekFileExists(dir.file("a*").c_str()), nullptr);
}

TEST(LocalFileTest, RemoveTakesFilesOnly) {
    ScratchDir dir;
    std::string name = dir.put("gone", "x");
    EXPECT_EQ(VekFileRemove(name.c_str()), nullptr);
    EXPECT_EQ(code(VekFileExists(name.c_str())), 0x40008);
    VekMsg* m = VekFileRemove(name.c_str());
    EXPECT_EQ(code(m), 0x40009);
    EXPECT_EQ(wrappedErrno(m), static_cast<unsigned long>(ENOENT));
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    // A directory is refused even when it is empty, and it stays.
    EXPECT_EQ(code(VekFileRemove(dir.file("sub").c_str())), 0x40009);
    EXPECT_TRUE(ScratchDir::present(dir.file("sub")));
}

TEST(LocalFileTest, RenameReplacesTheTarget) {
    ScratchDir dir;
    std::string from = dir.put("from", "new");
    std::string to = dir.put("to", "old contents");
    EXPECT_EQ(VekFileRename(from.c_str(), to.c_str()), nullptr);
    EXPECT_FALSE(ScratchDir::present(from));
    EXPECT_EQ(ScratchDir::contents(to), "new");

    // The source is gone after the first rename. The second one must fail before it touches the
    // target.
    VekMsg* m = VekFileRename(from.c_str(), to.c_str());
    EXPECT_EQ(code(m), 0x4000A);
    EXPECT_EQ(wrappedErrno(m), static_cast<unsigned long>(ENOENT));
    EXPECT_EQ(ScratchDir::contents(to), "new");
}

TEST(LocalFileTest, MoveAcrossDevicesCopiesSyncsAndRemoves) {
    ScratchDir dir;
    std::string from = dir.put("from", std::string(100000, 'q'));
    // An unusual mode, to see below that the copy takes over the permissions of the source and not
    // those of the file it replaces.
    ASSERT_EQ(::chmod(from.c_str(), 0640), 0);
    std::string to = dir.put("to", "old");
    // Called directly, so the copying way is tested even though both names are on one file system,
    // where a rename would never need it.
    EXPECT_EQ(vkMoveAcrossDevices(from.c_str(), to.c_str()), nullptr);
    EXPECT_FALSE(ScratchDir::present(from));
    EXPECT_EQ(ScratchDir::contents(to), std::string(100000, 'q'));
    struct stat st;
    ASSERT_EQ(::stat(to.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A failed move leaves the target as it was and no copy beside it.
    EXPECT_NE(vkMoveAcrossDevices(dir.file("missing").c_str(), to.c_str()), nullptr);
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    // The source exists here but is a directory, so this move fails at another point than the one
    // with a missing source.
    EXPECT_NE(vkMoveAcrossDevices(dir.file("sub").c_str(), to.c_str()), nullptr);
    EXPECT_EQ(ScratchDir::contents(to), std::string(100000, 'q'));
    // A temporary copy left behind by a failed move would show up as a third entry.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) (void)e, ++entries;
    EXPECT_EQ(entries, 2);  // "to" and "sub"
}

TEST(LocalFileTest, RenameAcrossFileSystems) {
    ScratchDir dir;
    struct stat a, b;
    // The test needs two different devices, as only then does the system refuse a plain rename,
    // and it needs write access to the second one.
    if (::stat(dir.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 ||
        a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at hand";
    // The process id keeps test runs at the same time from using the same name. The file lies
    // outside the scratch directory and is therefore removed by hand.
    std::string other = "/dev/shm/qelfiles." + std::to_string(::getpid());
    std::string from = dir.put("from", "moved");
    ASSERT_EQ(VekFileRename(from.c_str(), other.c_str()), nullptr);
    EXPECT_FALSE(ScratchDir::present(from));
    EXPECT_EQ(ScratchDir::contents(other), "moved");
    ::unlink(other.c_str());
}

TEST(LocalFileTest, ScratchFileLeavesNoName) {
    ScratchDir dir;
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because setenv may change or free the text that getenv pointed to.
    std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.path().c_str(), 1);
    VekAbsBinaryFile* raw = nullptr;
    VekMsg* m = VekBinaryFileCreateTemp("scr", raw);
    // Put back before the result is checked, since a failing ASSERT leaves the test and would keep
    // the changed TMPDIR for the tests after it.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    ASSERT_EQ(m, nullptr);
    FilePtr f(raw);
    // The file still tells the name it was made under, although the directory is already empty
    // while it is open.
    EXPECT_EQ(f->name().rfind(dir.file("scr"), 0), 0u) << f->name();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    long count = 0;
    EXPECT_EQ(f->write(VekFileOffset(0), "scratch", 7, count), nullptr);
    char buffer[7];
    EXPECT_EQ(f->read(VekFileOffset(0), buffer, 7, count), nullptr);
    EXPECT_EQ(std::string(buffer, 7), "scratch");
    // Scratch files are not durable: flush does not sync.
    uint64_t before = TEST_vkLocalSyncCount();
    EXPECT_EQ(f->flush(), nullptr);
    // The flush has succeeded without a sync, as for a file with durability switched off.
    EXPECT_EQ(TEST_vkLocalSyncCount(), before);

    ::setenv("TMPDIR", dir.file("missing").c_str(), 1);
    // raw still points to the file that f owns, so the check for null below shows that the failed
    // call has reset it.
    m = VekBinaryFileCreateTemp("scr", raw);
    if (old) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
    EXPECT_EQ(code(m), 0x40002);
    // The message carries the prefix that the caller passed, not a path made from it.
    EXPECT_EQ(firstArgument(m), "scr");
    EXPECT_EQ(raw, nullptr);
}

}  // namespace
