// Dynamic libraries, directory listings and the I/O plug-in loader, with
// two tiny plug-ins built beside the tests.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files/ioplugins.h"
#include "foundation/files/dynlib.h"
#include "qel/vekerror.h"
#include "support/scratch_dir.h"
#include "support/console_capture.h"

namespace {

// A null message is success and reads as 0, so results can be compared as plain numbers.
int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }

// The count is passed through the environment, as the plug-in is a library of its own. An unset
// variable reads as 0. Nothing here resets it, so tests that expect 0 at their start need a
// process in which no plug-in has been started.
int initCalls() {
    const char* v = std::getenv("QEL_TEST_PLUGIN_CALLS");
    return v ? std::atoi(v) : 0;
}

// A plug-in directory of the test's own (mode 0700).
struct PluginDir {
    ScratchDir dir;
    // The mode is set after the copy, because copy_file carries over the permissions of the built
    // file. The default 0644 lets nobody but the owner write, which the loader's check demands.
    std::string add(const char* built, const std::string& as, mode_t mode = 0644) {
        std::string to = dir.file(as);
        std::filesystem::copy_file(built, to);
        ::chmod(to.c_str(), mode);
        return to;
    }
};

TEST(DynamicLibraryTest, LoadsOnlySharedObjects) {
    // Starts as a non-null value, so the test can see that a failed load sets it to null.
    void* module = reinterpret_cast<void*>(1);
    // Each of these fails to end in ".so" exactly: a version behind it, a directory called
    // "dir.so" or the suffix of another system does not count.
    for (const char* name : {"x.dl_", "x", "lib.so.1", "X.DLL", "dir.so/x"}) {
        VekMsg* m = loadLibraryFile(name, module);
        EXPECT_EQ(code(m), 0x40033) << name;
        EXPECT_EQ(module, nullptr);
    }
    ScratchDir dir;
    VekMsg* m = loadLibraryFile(dir.file("missing.so").c_str(), module);
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->text().find("missing.so"), std::string::npos) << m->text();
    EXPECT_EQ(module, nullptr);

    ASSERT_EQ(loadLibraryFile(QEL_TEST_PLUGIN_NOINIT, module), nullptr);
    ASSERT_NE(module, nullptr);
    // Preset like module above: the successful lookup must replace it, and the failed one below
    // must clear it.
    void* address = reinterpret_cast<void*>(1);
    ASSERT_EQ(findLibrarySymbol(module, "qelTestPluginOther", address), nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(address)(), 42);
    EXPECT_NE(findLibrarySymbol(module, "VekLibInit", address), nullptr);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(unloadLibrary(module), nullptr);
}

TEST(DirectoryListingTest, ListsEveryEntryAndRestarts) {
    ScratchDir dir;
    dir.put("b.txt", "");
    dir.put("a.so", "");
    ::mkdir(dir.file("sub").c_str(), 0700);
    DirectoryListing* listing = nullptr;
    ASSERT_EQ(openDirectoryList(dir.path().c_str(), listing), nullptr);
    // The second round asks for index 0 again on the same listing, which has to start over and
    // give every entry once more.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> seen;
        long i = 0;
        for (const char* e = nextDirectoryEntry(listing, i); e; e = nextDirectoryEntry(listing, ++i))
            seen.push_back(e);
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "a.so", "b.txt", "sub"}));
    }
    EXPECT_EQ(closeDirectoryList(listing), nullptr);

    // Opening a missing directory reports no error; it gives a listing without entries, which is
    // closed like any other.
    ASSERT_EQ(openDirectoryList(dir.file("missing").c_str(), listing), nullptr);
    EXPECT_EQ(nextDirectoryEntry(listing, 0), nullptr);
    EXPECT_EQ(nextDirectoryEntry(listing, 1), nullptr);
    EXPECT_EQ(closeDirectoryList(listing), nullptr);
    EXPECT_EQ(closeDirectoryList(nullptr), nullptr);

    // The empty directory text lists the current directory.
    std::string cwd = std::filesystem::current_path();
    // The working directory counts for the whole process, so it is put back before the number of
    // entries is checked.
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    ASSERT_EQ(openDirectoryList("", listing), nullptr);
    int entries = 0;
    for (long i = 0; nextDirectoryEntry(listing, i); ++i) ++entries;
    EXPECT_EQ(closeDirectoryList(listing), nullptr);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    // The three entries made above, and "." and "..".
    EXPECT_EQ(entries, 5);
}

TEST(DynamicLibraryTest, PluginPathsOthersCanChangeAreRefused) {
    ScratchDir dir;
    std::string file = dir.put("p.so", "");
    // A path is refused when the group or others may write to it: 0770 and 0664 have the group's
    // bit, 0707 and 0646 that of others. The sticky bit of 01777 does not make up for it, and
    // permission to read, as in 0755, does no harm.
    struct Case {
        std::string path;
        mode_t mode;
        int32_t expected;
    } cases[] = {
        {dir.path(), 0700, 0},        {dir.path(), 0755, 0},   {dir.path(), 0770, 0x40062},
        {dir.path(), 0707, 0x40062},  {dir.path(), 01777, 0x40062},
        {file, 0644, 0},              {file, 0664, 0x40062},   {file, 0646, 0x40062},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
        EXPECT_EQ(code(vkCheckPluginPath(c.path.c_str())), c.expected)
            << c.path << " " << std::oct << c.mode;
    }
    ::chmod(dir.path().c_str(), 0700);
    // A path that cannot be examined is an error as well, and so is a null one.
    EXPECT_NE(vkCheckPluginPath(dir.file("missing").c_str()), nullptr);
    EXPECT_NE(vkCheckPluginPath(nullptr), nullptr);
}

TEST(IoPluginsTest, LoadsEachPluginAndCallsItsStartEntry) {
    PluginDir p;
    p.add(QEL_TEST_PLUGIN, "io.so");
    p.add(QEL_TEST_PLUGIN, ".hidden.so");  // passed over
    ASSERT_EQ(initCalls(), 0);
    EXPECT_EQ(loadIoPlugins(p.dir.path().c_str()), 1);
    EXPECT_EQ(initCalls(), 1);
    EXPECT_STREQ(std::getenv("QEL_TEST_PLUGIN_ARG"), "null");

    // A library without the entry is a warning, and not a failure.
    p.add(QEL_TEST_PLUGIN_NOINIT, "z.so");
    {
        ConsoleCapture console;
        // The closing slash must not be doubled in the warning, which names the file by its plain
        // joined path. The plug-in "io.so" is started again although it was loaded before, so the
        // count goes to 2.
        EXPECT_EQ(loadIoPlugins((p.dir.path() + "/").c_str()), 1);
        EXPECT_NE(console.err().find("VekLibInit " + p.dir.file("z.so")), std::string::npos)
            << console.err();
    }
    EXPECT_EQ(initCalls(), 2);

    // Another file, tried last, makes the answer a failure; the plug-in
    // before it is loaded all the same.
    p.dir.put("zz-readme.txt", "not code");
    EXPECT_EQ(loadIoPlugins(p.dir.path().c_str()), 0);
    EXPECT_EQ(initCalls(), 3);
}

TEST(IoPluginsTest, RefusesWhatOthersCouldHaveChanged) {
    PluginDir p;
    std::string plugin = p.add(QEL_TEST_PLUGIN, "io.so");
    // The file itself keeps its good mode here; a directory that others can write to is enough to
    // refuse everything in it.
    ASSERT_EQ(::chmod(p.dir.path().c_str(), 0777), 0);
    {
        ConsoleCapture console;
        EXPECT_EQ(loadIoPlugins(p.dir.path().c_str()), 0);
        EXPECT_NE(console.err().find(p.dir.path()), std::string::npos) << console.err();
    }
    ASSERT_EQ(::chmod(p.dir.path().c_str(), 0700), 0);
    // Now the directory is in order and the file is not, so the message must name the file.
    ASSERT_EQ(::chmod(plugin.c_str(), 0666), 0);
    {
        ConsoleCapture console;
        EXPECT_EQ(loadIoPlugins(p.dir.path().c_str()), 0);
        EXPECT_NE(console.err().find(plugin), std::string::npos) << console.err();
    }
    // Neither attempt may have run the plug-in's code.
    EXPECT_EQ(initCalls(), 0);
}

TEST(IoPluginsTest, NoDirectoryLoadsNothing) {
    ScratchDir dir;
    ConsoleCapture console;
    // No directory, an empty text and a missing one all answer 0, and none of them writes a
    // message.
    EXPECT_EQ(loadIoPlugins(nullptr), 0);
    EXPECT_EQ(loadIoPlugins(""), 0);
    EXPECT_EQ(loadIoPlugins(dir.file("missing").c_str()), 0);
    EXPECT_EQ(loadIoPlugins(dir.path().c_str()), 1);  // empty: nothing to load
    EXPECT_EQ(console.err(), "");
    EXPECT_EQ(initCalls(), 0);
}

TEST(IoPluginsTest, LibraryStartLoadsTheIodirArgument) {
    PluginDir p;
    p.add(QEL_TEST_PLUGIN, "io.so");
    std::string arg = "IODIR=" + p.dir.path();
    // The start function takes its arguments as writable char pointers, so arg must outlive the
    // call.
    char* args[] = {arg.data()};
    EXPECT_EQ(errorLibraryStart(args, 1), 1);
    EXPECT_EQ(initCalls(), 1);
    // Undoes the successful start above, so that the library is not left running.
    errorLibraryStop();
}

}  // namespace
