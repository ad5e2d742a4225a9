// The run-file store: files split at the size limit, reads spanning files,
// each file removed once read, removal of unread files, failures on a full
// disk and an unusable directory.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/runfiles.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().string());
    return out;
}

std::string bytes(size_t n, char seed) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(seed + i * 7);
    return s;
}

TEST(RunFiles, FilesSplitAtTheLimitAndNamesAreTheProcessId) {
    ScratchDir dir;
    // (limit, writes) -> files made
    struct Case { int32_t limit; std::vector<size_t> writes; int32_t files; };
    const Case cases[] = {
        {100, {60, 60}, 2},       // the sum exceeds the limit: two files
        {100, {50, 50}, 1},       // exactly the limit: one file
        {100, {250}, 1},          // one write above the limit is not split
        {100, {250, 1}, 2},       // and the next write starts a new file
        {100, {10, 95, 95, 5}, 3},
    };
    for (const Case& c : cases) {
        QelTempRunList runs(c.limit, dir.path().c_str());
        ASSERT_EQ(runs.status(), nullptr);
        std::string all;
        char seed = 'a';
        for (size_t n : c.writes) {
            std::string b = bytes(n, seed++);
            ASSERT_EQ(runs.write(b.data(), static_cast<int32_t>(n)), nullptr);
            all += b;
        }
        runs.endWriting();
        EXPECT_EQ(runs.fileCount(), c.files);
        EXPECT_EQ(filesIn(dir.path()).size(), static_cast<size_t>(c.files));
        std::string name = std::filesystem::path(runs.fileName(0)).filename().string();
        EXPECT_EQ(name.rfind(std::to_string(getpid()) + "id", 0), 0u) << name;
        EXPECT_EQ(name.size(), std::to_string(getpid()).size() + 8);
        // Sizes: no file past the limit unless it holds one write.
        std::string back(all.size() + 10, '\0');
        long got = -1;
        ASSERT_EQ(runs.read(back.data(), static_cast<int32_t>(back.size()), &got), nullptr);
        EXPECT_EQ(got, static_cast<long>(all.size()));
        EXPECT_EQ(back.substr(0, all.size()), all);
        EXPECT_TRUE(filesIn(dir.path()).empty());
    }
}

TEST(RunFiles, ReadsSpanFilesAndRemoveEachOnceRead) {
    ScratchDir dir;
    QelTempRunList runs(64, dir.path().c_str());
    std::string all;
    for (int i = 0; i < 10; i++) {  // ten files of 40 bytes
        std::string b = bytes(40, static_cast<char>('A' + i));
        ASSERT_EQ(runs.write(b.data(), 40), nullptr);
        all += b;
    }
    ASSERT_EQ(runs.fileCount(), 10);
    // The first read ends writing by itself.
    std::string part(50, '\0');
    long got = 0;
    ASSERT_EQ(runs.read(part.data(), 50, &got), nullptr);
    ASSERT_EQ(got, 50);
    EXPECT_EQ(part, all.substr(0, 50));
    EXPECT_FALSE(ScratchDir::present(runs.fileName(0) ? runs.fileName(0) : ""));
    EXPECT_EQ(filesIn(dir.path()).size(), 9u);
    // Odd-sized reads through the rest, in order.
    std::string back = part;
    for (;;) {
        char buf[23];
        ASSERT_EQ(runs.read(buf, sizeof buf, &got), nullptr);
        back.append(buf, static_cast<size_t>(got));
        if (got < static_cast<long>(sizeof buf)) break;
    }
    EXPECT_EQ(back, all);
    EXPECT_TRUE(filesIn(dir.path()).empty());
    // Past the end: nothing, and no error, again and again.
    char buf[8];
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(runs.read(buf, 8, &got), nullptr);
        EXPECT_EQ(got, 0);
    }
    EXPECT_NE(runs.write("x", 1), nullptr);  // no writing after reading
}

TEST(RunFiles, DestroyingRemovesUnreadFiles) {
    ScratchDir dir;
    {
        QelTempRunList runs(10, dir.path().c_str());
        for (int i = 0; i < 5; i++) ASSERT_EQ(runs.write("0123456789", 10), nullptr);
        EXPECT_EQ(filesIn(dir.path()).size(), 5u);
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
    {
        QelTempRunList runs(10, dir.path().c_str());
        for (int i = 0; i < 5; i++) ASSERT_EQ(runs.write("0123456789", 10), nullptr);
        char buf[15];
        long got = 0;
        ASSERT_EQ(runs.read(buf, 15, &got), nullptr);  // the first file read, half the second
        EXPECT_EQ(filesIn(dir.path()).size(), 4u);
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(RunFiles, DefaultDirectoryIsTheLibrarySetting) {
    ScratchDir dir;
    qelSetTempFileDirectory(dir.path().c_str());
    {
        QelTempRunList runs(100, nullptr);
        ASSERT_EQ(runs.write("abc", 3), nullptr);
        EXPECT_EQ(filesIn(dir.path()).size(), 1u);
    }
    qelSetTempFileDirectory(nullptr);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(RunFiles, FullDiskIsANumberedErrorAndLeavesNothing) {
    ScratchDir dir;
    // A file-size limit makes the disk "full" for this process: writes past
    // it fail with EFBIG (the signal it would raise is ignored).
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    int32_t code = 0, cause = 0;
    {
        QelTempRunList runs(1 << 20, dir.path().c_str());
        std::string b = bytes(3000, 'q');
        EXPECT_EQ(runs.write(b.data(), 3000), nullptr);
        VekMsg* m = runs.write(b.data(), 3000);
        ASSERT_NE(m, nullptr);
        code = m->errorCode();
        cause = m->previous() ? m->previous()->errorCode() : 0;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, kQelRunWriteFailed);
    EXPECT_NE(cause, 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST(RunFiles, NoUsableDirectoryIsANumberedError) {
    ScratchDir dir;
    std::string missing = dir.file("gone");
    QelTempRunList runs(100, missing.c_str());
    VekMsg* m = runs.write("abc", 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelRunWriteFailed);
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(m->previous()->errorCode(), kQelRunNoName);
    EXPECT_EQ(runs.fileCount(), 0);
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

}  // namespace
