// The process's private directory for scratch files, and the sweep of the
// ones that processes which are gone left behind.
#include "foundation/files/scratchdir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct ScratchState {
    std::string base;      // "" for $TMPDIR or /tmp
    std::string current;   // the private directory in use, "" before the first use
    std::vector<std::string> made;  // every directory made, for the removal at exit
    bool atExitSet = false;
};

ScratchState& state() {
    // Never destroyed: the exit handler below still reads it.
    static ScratchState* s = new ScratchState;
    return *s;
}

std::string systemTemporaryDirectory() {
    const char* env = std::getenv("TMPDIR");
    return env && *env ? env : "/tmp";
}

std::string effectiveBase() {
    const ScratchState& s = state();
    return s.base.empty() ? systemTemporaryDirectory() : s.base;
}

// Directories still empty at exit go (open scratch files have been closed
// and removed by their owners by then).
void removeEmptyAtExit() {
    for (const std::string& d : state().made) ::rmdir(d.c_str());
}

// The process id of a name "qel-<pid>-...", or 0.
long privateDirOwner(const char* name) {
    if (std::strncmp(name, "qel-", 4) != 0) return 0;
    char* end = nullptr;
    long pid = std::strtol(name + 4, &end, 10);
    if (pid <= 0 || end == name + 4 || *end != '-') return 0;
    return pid;
}

bool processGone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

void vkSetScratchBase(const char* base) {
    std::string b = base ? base : "";
    if (b == state().base) return;
    vkDropScratchDirectory();
    state().base = b;
}

const char* vkScratchBase() {
    static std::string shown;
    shown = effectiveBase();
    return shown.c_str();
}

const char* vkScratchDirectory() {
    ScratchState& s = state();
    if (!s.current.empty()) return s.current.c_str();
    std::string templ = effectiveBase();
    if (templ.empty() || templ.back() != '/') templ += '/';
    templ += "qel-" + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
    // mkdtemp makes the directory exclusively, mode 0700.
    if (!::mkdtemp(templ.data())) return nullptr;
    s.current = templ;
    s.made.push_back(templ);
    if (!s.atExitSet) {
        s.atExitSet = true;
        std::atexit(removeEmptyAtExit);
    }
    return s.current.c_str();
}

void vkDropScratchDirectory() {
    ScratchState& s = state();
    if (s.current.empty()) return;
    if (::rmdir(s.current.c_str()) == 0) {
        for (size_t i = 0; i < s.made.size(); ++i)
            if (s.made[i] == s.current) s.made.erase(s.made.begin() + static_cast<long>(i));
    }
    s.current.clear();
}

long vkSweepScratchDirectories(const char* base) {
    std::string prefix = base && *base ? base : systemTemporaryDirectory();
    DIR* d = ::opendir(prefix.c_str());
    if (!d) return 0;
    long removed = 0;
    if (prefix.back() != '/') prefix += '/';
    const uid_t me = ::getuid();
    while (dirent* e = ::readdir(d)) {
        long pid = privateDirOwner(e->d_name);
        if (!pid || pid == static_cast<long>(::getpid()) || !processGone(pid)) continue;
        std::string sub = prefix + e->d_name;
        struct stat st;
        if (::lstat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me) continue;
        DIR* inner = ::opendir(sub.c_str());
        if (!inner) continue;
        while (dirent* f = ::readdir(inner)) {
            if (std::strcmp(f->d_name, ".") == 0 || std::strcmp(f->d_name, "..") == 0) continue;
            std::string file = sub + "/" + f->d_name;
            // Links are removed as links; nothing they point at is touched.
            if (::lstat(file.c_str(), &st) != 0 || st.st_uid != me) continue;
            if ((S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) && ::unlink(file.c_str()) == 0) ++removed;
        }
        ::closedir(inner);
        ::rmdir(sub.c_str());  // only when nothing else is left
    }
    ::closedir(d);
    return removed;
}
