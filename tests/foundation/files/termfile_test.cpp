// Terminal files over descriptors 0, 1 and 2, pointed at scratch files (or a
// pipe) for each test.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <memory>
#include <string>

#include "qel/vekfile.h"
#include "support/scratch_dir.h"

namespace {

using FilePtr = std::unique_ptr<VekAbsBinaryFile>;

// A null message stands for success and gives 0, so a call that unexpectedly succeeds fails the
// comparison with its error code instead of crashing on a null pointer.
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// Points a standard descriptor elsewhere until destroyed.
class Redirect {
public:
    // The old target must be duplicated before dup2 runs, because dup2 closes whatever fd referred
    // to. The destructor copies it back and then closes the duplicate.
    Redirect(int fd, int to) : fd_(fd), saved_(::dup(fd)) { ::dup2(to, fd); }
    ~Redirect() {
        ::dup2(saved_, fd_);
        ::close(saved_);
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;

private:
    int fd_;
    int saved_;
};

// Callers own the result through FilePtr, which deletes it at the end of the test.
FilePtr open(const char* name, int write = 0) {
    VekAbsBinaryFile* f = nullptr;
    EXPECT_EQ(vkBinaryFileOpen(name, f, write, nullptr), nullptr) << name;
    return FilePtr(f);
}

TEST(TermFileTest, StdinReadsAndRefusesWrites) {
    ScratchDir dir;
    std::string input = dir.put("input", "hello");
    int fd = ::open(input.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FilePtr f = open("termio:stdin");
    VekFileOffset len;
    EXPECT_EQ(f->getLength(len), nullptr);
    EXPECT_EQ(len.asInt64(), 0x7FFFFFFF);
    EXPECT_EQ(f->name(), "stdin");
    char buf[10];
    long count = 0;
    VekMsg *whole, *past;
    {
        Redirect r(STDIN_FILENO, fd);
        // Both reads name their own offset. The first leaves the descriptor at the end of the
        // input, so the second gets data only if offset 1 is honoured on a seekable stdin.
        whole = f->read(VekFileOffset(0), buf, 5, count);
        past = f->read(VekFileOffset(1), buf + 5, 10, count);
    }
    ::close(fd);
    EXPECT_EQ(whole, nullptr);
    EXPECT_EQ(std::string(buf, 5), "hello");
    EXPECT_EQ(code(past), kVekErrEndOfFile);
    // From offset 1 the 5-byte input has 5 - 1 = 4 bytes left. A short read reports end of file
    // and still delivers and counts what it got.
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buf + 5, 4), "ello");

    EXPECT_EQ(code(f->write(VekFileOffset(0), "x", 1, count)), 0x40048);
    EXPECT_EQ(code(f->setLength(VekFileOffset(0))), 0x40046);
    long seconds;
    EXPECT_EQ(code(f->modificationTime(seconds)), 0x40018);
    EXPECT_EQ(f->flush(), nullptr);
    // The upper-case name is refused a write with the same code as the lower-case one, so stdin is
    // recognised whatever its case.
    FilePtr upper = open("termio:STDIN");
    EXPECT_EQ(code(upper->write(VekFileOffset(0), "x", 1, count)), 0x40048);
}

TEST(TermFileTest, StdinFromAPipeReadsEverythingAsked) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(p[0]);
        (void)!::write(p[1], "ab", 2);
        ::usleep(50000);
        (void)!::write(p[1], "cd", 2);
        ::_exit(0);
    }
    ::close(p[1]);
    FilePtr f = open("termio://stdin");
    char buf[8];
    long count = 0;
    VekMsg *four, *more;
    {
        Redirect r(STDIN_FILENO, p[0]);
        // The child writes two bytes, waits 50 ms and writes two more. One read from the pipe can
        // return just "ab", so reading has to go on until all four bytes are there.
        four = f->read(VekFileOffset(0), buf, 4, count);
        // A pipe reports its end only when every write end is closed. The parent closed its copy
        // above and the child's goes when it exits; with either left open this read would block.
        more = f->read(VekFileOffset(4), buf, 1, count);
    }
    ::close(p[0]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(four, nullptr);
    EXPECT_EQ(std::string(buf, 4), "abcd");
    EXPECT_EQ(code(more), kVekErrEndOfFile);
}

TEST(TermFileTest, StdoutAndOtherNamesWrite) {
    ScratchDir dir;
    int out = ::open(dir.file("out").c_str(), O_RDWR | O_CREAT, 0600);
    int err = ::open(dir.file("err").c_str(), O_RDWR | O_CREAT, 0600);
    FilePtr toOut = open("termio://stdout", 1);
    // A name that is neither stdin nor stdout writes to descriptor 2, as the contents of the err
    // file show below.
    FilePtr toErr = open("termio:err", 1);
    EXPECT_EQ(toOut->name(), "stdout");
    EXPECT_EQ(toErr->name(), "err");
    long c1 = 0, c2 = 0, c3 = 0;
    VekMsg *m1, *m2, *m3;
    {
        Redirect r1(STDOUT_FILENO, out);
        Redirect r2(STDERR_FILENO, err);
        // Results are only stored here and checked after the block. A failing check inside it
        // would print its report into the redirected scratch files.
        m1 = toOut->write(VekFileOffset(0), "to stdout\n", 10, c1);
        m2 = toErr->write(VekFileOffset(0), "to stderr\n", 10, c2);
        // The refusal comes even for a null buffer and a length of 0, so the direction is what
        // decides.
        m3 = toOut->read(VekFileOffset(0), nullptr, 0, c3);
    }
    ::close(out);
    ::close(err);
    EXPECT_EQ(m1, nullptr);
    EXPECT_EQ(c1, 10);
    EXPECT_EQ(m2, nullptr);
    EXPECT_EQ(c2, 10);
    EXPECT_EQ(code(m3), 0x40047);
    EXPECT_EQ(ScratchDir::contents(dir.file("out")), "to stdout\n");
    EXPECT_EQ(ScratchDir::contents(dir.file("err")), "to stderr\n");
}

TEST(TermFileTest, WriteFailureWrapsErrno) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ::close(p[0]);  // nobody reads: EPIPE (SIGPIPE ignored for the test)
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    FilePtr f = open("termio:log", 1);
    long count = 0;
    VekMsg* m;
    {
        Redirect r(STDERR_FILENO, p[1]);
        m = f->write(VekFileOffset(0), "lost", 4, count);
    }
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(p[1]);
    EXPECT_EQ(code(m), 0x40004);
    // The outer message says that the write failed and the one behind it holds errno. dynamic_cast
    // gives null for a null or different message, and the assertion then stops the test before the
    // pointer is used.
    auto* cause = m ? dynamic_cast<VekErrnoMsg*>(m->previous()) : nullptr;
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->errnoValue(), EPIPE);
}

TEST(TermFileTest, NamesCannotBeMadeRemovedOrRenamed) {
    VekAbsBinaryFile* f = nullptr;
    EXPECT_EQ(code(VekBinaryFileCreate("termio:stdout", f, 0)), 0x40044);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(code(VekFileRemove("termio:stdout")), 0x40013);
    EXPECT_EQ(code(VekFileRename("termio:a", "termio:b")), 0x40014);
    // No such name was ever opened, yet the null result reports it as existing: existence is not
    // looked up for this prefix.
    EXPECT_EQ(VekFileExists("termio:anything"), nullptr);
}

}  // namespace
