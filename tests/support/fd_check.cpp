/*
 * Checks each test for descriptors it leaves open by comparing two listings of /proc/self/fd. The
 * listener stores the listing taken at test start and at test end looks for entries that are new
 * or changed, apart from the allowed names. A non-empty remainder becomes a failure of the test
 * that has just run.
 */
#include "support/fd_check.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Descriptors a test may leave open: the library keeps them for the whole
// process on purpose. Matched against the start of what they refer to.
// Matched against what they refer to, exactly.
struct Allowed {
    const char* name;
    const char* reason;
};
const Allowed kProcessWide[] = {
    {QEL_TEST_LIBDIR "/qel.vkx",
     "the installation's primary message file: opened once per test program "
     "(useInstalledSettings, openLibraryMessages) and kept, as an application "
     "keeps it, for the process's life"},
};

bool allowed(const std::string& target) {
    for (const Allowed& a : kProcessWide)
        if (target == a.name) return true;
    return false;
}

class OpenDescriptorCheck : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { before_ = openDescriptors(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::string leaked;
        for (const auto& [fd, target] : openDescriptors()) {
            auto was = before_.find(fd);
            // Number and target must both match: if 5 was a pipe before the test and is a socket
            // now, 5 is reported although the number was already in use.
            if (was != before_.end() && was->second == target) continue;
            if (allowed(target)) continue;
            leaked += " " + std::to_string(fd) + " (" + target + ")";
        }
        EXPECT_TRUE(leaked.empty()) << "file descriptors left open:" << leaked;
    }
    std::map<int, std::string> before_;
};

}  // namespace

std::map<int, std::string> openDescriptors() {
    std::map<int, std::string> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    // Reading the directory needs a descriptor, which appears in its own listing; it is closed
    // before returning, so it is left out.
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", which are not numbers.
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink writes no terminating zero, so the string is built from the returned length.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        out[static_cast<int>(fd)] = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    }
    ::closedir(dir);
    return out;
}

// GoogleTest's listener list takes ownership of the listener, so nothing here deletes it.
void installOpenDescriptorCheck() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    ::testing::UnitTest::GetInstance()->listeners().Append(new OpenDescriptorCheck);
}
