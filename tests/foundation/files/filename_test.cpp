// VekFilename and VekSearchPath, in the POSIX forms of the library's cases:
// '/' separators, case kept, no drives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "qel/filename.h"
#include "qel/searchpath.h"
#include "qel/vekfile.h"
#include "support/scratch_dir.h"

namespace {

// A text and the parts expected of it. The path keeps its closing slash and the extension its dot,
// so path, name and extension put together give the text again.
struct Parts {
    const char* text;
    const char* path;
    const char* name;
    const char* extension;
};

TEST(VekFilenameTest, SplitsIntoParts) {
    // The extension starts at the last dot of the name part, but dots at the front of the name
    // belong to the name. So ".profile" and ".." have no extension, while "..x.y" splits into
    // "..x" and ".y". Dots in the directory part play no role.
    const Parts cases[] = {
        {"/data/Words.lst", "/data/", "Words", ".lst"},
        {"Words.lst", "", "Words", ".lst"},
        {"a/b.c.d", "a/", "b.c", ".d"},
        {"dir/", "dir/", "", ""},
        {".profile", "", ".profile", ""},
        {"dir/.x.txt", "dir/", ".x", ".txt"},
        {"..", "", "..", ""},
        {"..x.y", "", "..x", ".y"},
        {"C:/x", "C:/", "x", ""},          // no drive letters
        {"C:\\dir\\x.dat", "", "C:\\dir\\x", ".dat"},  // nor backslashes
        {"", "", "", ""},
    };
    for (const Parts& c : cases) {
        VekFilename f(c.text);
        EXPECT_EQ(f.drive(), "") << c.text;
        EXPECT_EQ(f.path(), c.path) << c.text;
        EXPECT_EQ(f.name(), c.name) << c.text;
        EXPECT_EQ(f.extension(), c.extension) << c.text;
        EXPECT_EQ(f.fullname(), c.text);
    }
    // Without a text, or with a null one, the object is the pattern for everything. The empty text
    // is different: it gives empty parts, as the table above shows.
    EXPECT_EQ(VekFilename().fullname(), "*.*");
    EXPECT_EQ(VekFilename(nullptr).name(), "*");
    EXPECT_EQ(VekFilename(nullptr).extension(), ".*");
}

TEST(VekFilenameTest, EditsPartByPart) {
    VekFilename f("/data/Words.lst");
    f.setPath("/Data");
    EXPECT_EQ(f.path(), "/Data/");  // case kept, '/' added
    // Setting a drive is accepted and has no effect.
    f.setDrive("C:");
    EXPECT_EQ(f.drive(), "");
    f.setName("Other");
    f.setExtension(".TXT");
    EXPECT_EQ(f.fullname(), "/Data/Other.TXT");
    // An empty path stays empty. Adding the slash here as well would turn a relative name into one
    // at the root.
    f.setPath("");
    EXPECT_EQ(f.path(), "");

    VekFilename g("sub/x.def");
    // The new directory goes in front of the old path with one slash between: "lib" and "sub/"
    // give "lib/sub/". A closing slash already there is not doubled, and an empty text changes
    // nothing.
    g.prependPath("lib");
    EXPECT_EQ(g.path(), "lib/sub/");
    g.prependPath("/root/");
    EXPECT_EQ(g.path(), "/root/lib/sub/");
    g.prependPath("");
    EXPECT_EQ(g.path(), "/root/lib/sub/");

    // A path is relative unless it begins with a slash, so the empty path and "./x/" are relative
    // too.
    struct {
        const char* path;
        int relative;
    } rel[] = {{"sub/", 1}, {"/x/", 0}, {"", 1}, {"./x/", 1}};
    for (auto& r : rel) EXPECT_EQ(VekFilename((std::string(r.path) + "n").c_str()).isPathRelative(),
                                  r.relative) << r.path;

    VekFilename d("x");
    // Only the parts that are missing are filled in: "x" takes the path and the extension from the
    // default but keeps its own name.
    d.applyDefault("/base/def.ext");
    EXPECT_EQ(d.fullname(), "/base/x.ext");
    VekFilename h("name.e");
    // Without an argument the missing path comes from the current directory.
    h.applyDefault();
    EXPECT_EQ(h.path(), VekFilename::getDefault());
    EXPECT_EQ(VekFilename::normalize("/Mixed/Case.TXT"), "/Mixed/Case.TXT");
}

TEST(VekFilenameTest, CopiesAndCompares) {
    VekFilename a("/p/n.e");
    VekFilename b(a);
    EXPECT_TRUE(a == b);
    b.setName("N");
    EXPECT_FALSE(a == b);  // case matters
    b = a;
    EXPECT_TRUE(a == b);
    // Assigning an object to itself must not lose its parts, as it would if they were cleared
    // before being copied.
    VekFilename& self = b;
    b = self;
    EXPECT_EQ(b.fullname(), "/p/n.e");
}

TEST(VekFilenameTest, CurrentDirectoryOfAnyLength) {
    ScratchDir dir;
    std::string deep = dir.path();
    while (deep.size() < 600) deep += "/a-rather-long-directory-name";
    std::filesystem::create_directories(deep);
    // The current directory belongs to the whole process, so it is saved here and put back before
    // the results are compared. A failed comparison then cannot leave the later tests in another
    // directory.
    std::string cwd = VekFilename::getDefault();
    ASSERT_EQ(VekFilename::setDefault(deep.c_str()), 1);
    std::string got = VekFilename::getDefault();
    ASSERT_EQ(VekFilename::setDefault(cwd.c_str()), 1);
    // The system reports the directory with symbolic links resolved, so the expected text is
    // resolved as well. getDefault adds the closing slash.
    EXPECT_EQ(got, std::filesystem::canonical(deep).string() + "/");
    // A failed change answers 0 and leaves the current directory as it was.
    EXPECT_EQ(VekFilename::setDefault(dir.file("missing").c_str()), 0);
    EXPECT_EQ(VekFilename::getDefault(), cwd);
}

TEST(VekFilenameTest, FileSize) {
    ScratchDir dir;
    std::string name = dir.put("sized", std::string(1234, 'x'));
    EXPECT_EQ(VekFilename::fileSize(name.c_str()), 1234);
    EXPECT_EQ(VekFilename::fileSize(dir.file("missing").c_str()), 0);
    // A directory and a missing file both answer 0.
    EXPECT_EQ(VekFilename::fileSize(dir.path().c_str()), 0);
    EXPECT_EQ(VekFilename::fileSize(dir.file("s*").c_str()), 0);  // not a pattern
    // 5 * 2^30 = 5368709120 bytes is more than 32 bits hold. The answer is then -1 and not the
    // remainder 1073741824, which would look like a valid size.
    std::filesystem::resize_file(name, (uint64_t{5} << 30));
    EXPECT_EQ(VekFilename::fileSize(name.c_str()), -1);
}

// Collects what next delivers until it answers 0. A directory has no fixed order, so the names are
// sorted before the tests compare them. The walk changes f, which is why it is taken by reference.
std::vector<std::string> enumerate(VekFilename& f) {
    std::vector<std::string> found;
    VekString text;
    while (f.next(text)) found.push_back(text);
    std::sort(found.begin(), found.end());
    return found;
}

TEST(VekFilenameTest, EnumeratesMatchingEntries) {
    ScratchDir dir;
    for (const char* n : {"a.txt", "b.txt", "c.dat", ".hidden.txt", "Upper.TXT"}) dir.put(n, "");
    ::mkdir(dir.file("sub").c_str(), 0700);
    const std::string d = dir.path() + "/";

    VekFilename txt((d + "*.txt").c_str());
    // "Upper.TXT" is left out because case counts, and ".hidden.txt" because a star does not match
    // a leading dot.
    EXPECT_EQ(enumerate(txt), (std::vector<std::string>{d + "a.txt", d + "b.txt"}));
    VekString text;
    EXPECT_EQ(txt.next(text), 0);  // finished, and stays so
    // Each entry found became the name; a new pattern and reset start over.
    EXPECT_EQ(txt.extension(), ".txt");
    EXPECT_NE(txt.name(), "*");
    // The name still holds the last entry found, so without setting the star again the new walk
    // would look for that one file only.
    txt.setName("*");
    txt.reset();
    EXPECT_EQ(enumerate(txt).size(), 2u);

    VekFilename all((d + "*.*").c_str());
    // "*.*" also matches names without a dot, so "sub" is listed; hidden entries are not. Capitals
    // sort before small letters here.
    EXPECT_EQ(enumerate(all), (std::vector<std::string>{d + "Upper.TXT", d + "a.txt", d + "b.txt",
                                                        d + "c.dat", d + "sub"}));
    // A pattern that begins with a dot does reach the hidden entries, "." and ".." among them.
    VekFilename hidden((d + ".*").c_str());
    EXPECT_EQ(enumerate(hidden), (std::vector<std::string>{d + ".", d + "..", d + ".hidden.txt"}));
    // A name without wildcards yields itself once, if it exists.
    VekFilename one((d + "c.dat").c_str());
    EXPECT_EQ(enumerate(one), (std::vector<std::string>{d + "c.dat"}));
    EXPECT_EQ(one.name(), "c");
    // A directory that is missing ends the walk at once, just like one without a match.
    VekFilename missing((d + "nothing/*").c_str());
    EXPECT_EQ(missing.next(text), 0);
}

TEST(VekSearchPathTest, ResolvesInTheFirstDirectoryThatHoldsTheName) {
    ScratchDir a, b;
    b.put("x.def", "b");
    VekSearchPath sp;
    // Entries may be given with or without the closing slash.
    sp += VekString(a.path());
    sp += VekString(b.path() + "/");
    EXPECT_EQ(sp.resolve(VekString("x.def")), b.file("x.def"));
    // Now both directories hold the name and the earlier entry wins. The file was added after the
    // first call, so the directories are looked at anew for each resolve.
    a.put("x.def", "a");
    EXPECT_EQ(sp.resolve(VekString("x.def")), a.file("x.def"));
    // A name that is found nowhere resolves to the empty string.
    EXPECT_EQ(sp.resolve(VekString("y.def")), "");
    EXPECT_EQ(sp.resolve(VekString("")), "");
    EXPECT_EQ(sp.resolve(VekString("X.DEF")), "");  // case matters

    // An absolute name is tested as it stands, as is one without a name part.
    EXPECT_EQ(sp.resolve(VekString(b.file("x.def"))), b.file("x.def"));
    EXPECT_EQ(sp.resolve(VekString(b.file("none.def"))), "");
    EXPECT_EQ(sp.resolve(VekString(b.path() + "/")), b.path() + "/");

    // A directory that is not there is passed over.
    VekSearchPath gaps(VekString(a.file("missing")));
    gaps += VekString(b.path());
    EXPECT_EQ(gaps.resolve(VekFilename("x.def")), b.file("x.def"));
    ::mkdir(b.file("sub").c_str(), 0700);
    // A relative name that has a directory part of its own is joined behind each entry, part and
    // all.
    b.put("sub/y.lst", "");
    EXPECT_EQ(gaps.resolve(VekString("sub/y.lst")), b.file("sub/y.lst"));
}

TEST(VekSearchPathTest, AssignsAppendsAndJoins) {
    VekSearchPath sp(VekString("/a"));
    sp += VekString("/b");
    EXPECT_EQ(sp.path(';'), "/a;/b");
    EXPECT_EQ(sp.path(VekString(", ")), "/a, /b");
    EXPECT_EQ(VekSearchPath().path(';'), "");

    VekSearchPath& self = sp;
    sp = self;  // self-assignment keeps the entries
    EXPECT_EQ(sp.path(';'), "/a;/b");
    // Appending a path to itself doubles it. The loop must not run up to a count that grows as it
    // appends, or it would never end.
    sp += self;
    EXPECT_EQ(sp.path(';'), "/a;/b;/a;/b");

    VekSearchPath copy(sp);
    // Assigning a single directory replaces all entries. The copy made before has its own and
    // keeps four.
    sp = VekString("/only");
    EXPECT_EQ(sp.path(':'), "/only");
    EXPECT_EQ(copy.entries(), 4u);
    EXPECT_EQ(copy[1].fullname(), "/b");
    // Indexes run from 0 to entries() - 1, so 4 is the first one out of range.
    EXPECT_THROW(copy[4], std::out_of_range);
    // The number is no entry in itself: after 100 appends there are exactly 100, far more than the
    // 1 given here.
    VekSearchPath many(1u);
    for (int i = 0; i < 100; ++i) many += VekString("/d" + std::to_string(i));
    EXPECT_EQ(many.entries(), 100u);
    EXPECT_EQ(many[99].fullname(), "/d99");
}

}  // namespace
