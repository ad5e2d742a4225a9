// Runs a writer in a child process and kills it with SIGKILL at a chosen
// point, for the recovery tests of the objects that own page files.
#ifndef QEL_TESTS_STORAGE_KILLEDWRITER_H
#define QEL_TESTS_STORAGE_KILLEDWRITER_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace killed {

// The child side: tells the parent the point is reached and waits there to
// be killed.
class Stop {
public:
    explicit Stop(int fd) : fd_(fd) {}
    [[noreturn]] void here() {
        char c = 1;
        (void)!::write(fd_, &c, 1);
        for (;;) ::pause();
    }

private:
    int fd_;
};

// A child that runs body (which ends by calling stop.here()) and is killed
// there; returns with the child reaped. The child's exit code 3 means that
// body returned without reaching the point.
inline void killAt(const std::function<void(Stop&)>& body) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(fds[0]);
        Stop stop(fds[1]);
        body(stop);
        ::_exit(3);
    }
    ::close(fds[1]);
    char c = 0;
    ssize_t got = ::read(fds[0], &c, 1);
    ::close(fds[0]);
    if (got == 1) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(got, 1) << "the child did not reach its point (status " << status << ")";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

// A child that takes something (a lock) in body, reports, and holds it
// until the returned guard is destroyed, which kills it.
class Holder {
public:
    explicit Holder(const std::function<bool()>& body) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        ::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            char c = body() ? 'y' : 'n';
            (void)!::write(fds[1], &c, 1);
            for (;;) ::pause();
        }
        ::close(fds[1]);
        char c = 0;
        ok_ = pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c == 'y';
        ::close(fds[0]);
    }
    ~Holder() { end(); }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    bool ok() const { return ok_; }
    // Kills the child and reaps it.
    void end() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace killed

#endif
