// Child processes killed with SIGKILL at a point of their own choosing: a
// writer interrupted at a chosen step of its transaction, or the holder of
// a lock that dies with its process.
//
// The child runs a body that ends by calling stop.here(), where it tells the
// parent and waits to be killed; a body that fails on its way there ends
// the child with _exit (never returning into the test's own code). The
// parent goes on once the point is reached.
#ifndef QEL_TESTS_SUPPORT_KILLED_CHILD_H
#define QEL_TESTS_SUPPORT_KILLED_CHILD_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

namespace killed {

// The child's side: tells the parent the point is reached and waits there.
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

// A child that runs body. The constructor returns once the child has
// reached its point or has ended without reaching it (a body that returns
// ends the child with exit code 3).
class Child {
public:
    explicit Child(const std::function<void(Stop&)>& body) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        std::fflush(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            Stop stop(fds[1]);
            body(stop);
            ::_exit(3);
        }
        ::close(fds[1]);
        char c = 0;
        reached_ = pid_ > 0 && ::read(fds[0], &c, 1) == 1;
        ::close(fds[0]);
    }
    ~Child() { end(); }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Whether the child waits at its point.
    bool reached() const { return reached_; }

    // Kills the child and reaps it: "" when it died of SIGKILL at its
    // point, else what happened to it.
    std::string end() {
        if (pid_ <= 0) return pid_ == 0 ? "" : "no child was made";
        // A child that ended by itself is a zombie until reaped: killing it
        // changes nothing, and one that hangs somewhere is not waited for.
        ::kill(pid_, SIGKILL);
        int status = 0;
        pid_t got = ::waitpid(pid_, &status, 0);
        pid_ = 0;
        if (got <= 0) return "the child could not be reaped";
        if (!reached_)
            return "the child did not reach its point (" +
                   (WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status))) +
                   ")";
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) return "the child was not killed";
        return "";
    }

private:
    pid_t pid_ = -1;
    bool reached_ = false;
};

// Runs body in a child and kills the child at its point.
inline void killAt(const std::function<void(Stop&)>& body) {
    Child child(body);
    ASSERT_EQ(child.end(), "");
}

}  // namespace killed

#endif
