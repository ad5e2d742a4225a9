// Relative names: directory parts, joining, and names made absolute against
// a base file (POSIX forms of the library's cases).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel/filename.h"

namespace {

// The result tells the kind of name: 0 without a directory, 1 for a file path, 2 for a name with a
// scheme. Kind 2 doesn't promise a directory, as "termio:stdin" has none.
TEST(RelativeNamesTest, PathDirectory) {
    struct Case {
        const char* path;
        const char* dir;
        int kind;
    } cases[] = {
        {"/db/main.def", "/db", 1},
        {"db/main.def", "db", 1},
        {"/main.def", "/", 1},
        {"main.def", "", 0},
        {"", "", 0},
        {"a/b/c/", "a/b/c", 1},
        {"http://host/x/y.def", "http://host/x", 2},
        {"termio:stdin", "", 2},
        {"C:main.def", "", 0},  // no drive letters: a plain name
        {"dir\\x.def", "", 0},  // a backslash is a plain character
    };
    for (const Case& c : cases) {
        // The preset "#" shows that the output is written even when the directory is empty.
        char out[64] = "#";
        EXPECT_EQ(pathDirectory(c.path, out), c.kind) << c.path;
        EXPECT_STREQ(out, c.dir) << c.path;
        // The output may be null when only the kind is wanted.
        EXPECT_EQ(pathDirectory(c.path, nullptr), c.kind) << c.path;
    }
}

// joinPath appends to the directory's own buffer, which must have room for the separator and the
// name. An empty directory gets no separator, so the result stays relative. For "dir" and "//file"
// one slash of the name is skipped and one is added, which gives "dir//file".
TEST(RelativeNamesTest, JoinPath) {
    struct Case {
        const char* dir;
        const char* name;
        const char* joined;
    } cases[] = {
        {"dir", "/file", "dir/file"},
        {"dir", "file", "dir/file"},
        {"dir/", "file", "dir/file"},
        {"/", "file", "/file"},
        {"", "file", "file"},
        {"", "/file", "file"},
        {"dir", "//file", "dir//file"},  // only one '/' is skipped
        {"dir", "", "dir/"},
    };
    for (const Case& c : cases) {
        char buf[64];
        std::strcpy(buf, c.dir);
        EXPECT_EQ(joinPath(buf, c.name), 1);
        EXPECT_STREQ(buf, c.joined) << c.dir << " + " << c.name;
    }
}

// A name with its own root or scheme is kept as it is; others are joined to the base's directory.
// "/db/main.def" with "sub/z.lst" gives "/db" and then "/db/sub/z.lst". The result is only as
// absolute as the base: "main.def" has no directory, so "words.lst" comes back unchanged.
TEST(RelativeNamesTest, AbsoluteNames) {
    struct Case {
        const char* base;
        const char* name;
        const char* absolute;
    } cases[] = {
        {"/db/main.def", "words.lst", "/db/words.lst"},
        {"/db/main.def", "/x/y.lst", "/x/y.lst"},
        {"/db/main.def", "sub/z.lst", "/db/sub/z.lst"},
        {"db/main.def", "words.lst", "db/words.lst"},
        {"main.def", "words.lst", "words.lst"},
        {"/main.def", "words.lst", "/words.lst"},
        {"/db/main.def", "http://host/w.lst", "http://host/w.lst"},
        {"/db/main.def", "vkmem://1-2", "vkmem://1-2"},
        {"http://host/x/main.def", "words.lst", "http://host/x/words.lst"},
    };
    for (const Case& c : cases) {
        char out[128];
        EXPECT_EQ(vkAbsolFilNam(c.base, c.name, out), 1);
        EXPECT_STREQ(out, c.absolute) << c.base << " + " << c.name;
    }
}

}  // namespace
