// QelSortedTextFile: bisection and scan over sorted entry lines, marker
// lines, the compare callback, line synchronisation, long lines, reopen.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/sortedtextfile.h"
#include "support/scratch_dir.h"

namespace {

// Counts its calls, so that a test can tell a bisection from a scan.
struct Counter {
    int calls = 0;
    std::vector<std::string> lineKeys;
};

int byteCompare(void* context, const char* key, const char* lineKey) {
    auto* c = static_cast<Counter*>(context);
    ++c->calls;
    c->lineKeys.push_back(lineKey);
    return std::strcmp(key, lineKey);
}

int caseFoldCompare(void* context, const char* key, const char* lineKey) {
    ++static_cast<Counter*>(context)->calls;
    for (;; ++key, ++lineKey) {
        int a = std::tolower(static_cast<unsigned char>(*key));
        int b = std::tolower(static_cast<unsigned char>(*lineKey));
        if (a != b || a == 0) return a - b;
    }
}

std::string key(int i) {
    char k[16];
    std::snprintf(k, sizeof k, "k%04d", i);
    return k;
}

std::string entry(int i) { return key(i) + "\tentry " + std::to_string(i) + "\n"; }

// n sorted entries keyed k0000.., every third followed by two marker lines
// (the marker is a tab, as in a thesaurus).
std::string sortedFile(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += entry(i);
        if (i % 3 == 0) s += "\tmore for " + key(i) + "\n\tand " + key(i) + "\n";
    }
    return s;
}

class SortedTextFileTest : public ::testing::Test {
protected:
    void SetUp() override { VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }

    std::unique_ptr<QelSortedTextFile> open(const std::string& text, char marker = '\t',
                                            long maxLine = 256,
                                            QelSortedTextCompare compare = byteCompare) {
        path = dir.put("sorted.txt", text);
        VekMsg* r = nullptr;
        auto f = std::make_unique<QelSortedTextFile>(path.c_str(), marker, maxLine, compare,
                                                     &counter, r);
        EXPECT_EQ(r, nullptr);
        return f;
    }

    ScratchDir dir;
    std::string path;
    Counter counter;
    char line[512];
};

TEST_F(SortedTextFileTest, BisectionFindsEveryKeyOfALargeFile) {
    auto f = open(sortedFile(600));
    for (int i = 0; i < 600; ++i) {
        counter.calls = 0;
        ASSERT_EQ(f->find(key(i).c_str(), line, sizeof line), 1) << key(i);
        EXPECT_EQ(line, entry(i));
        // A bisection, then a scan of less than 2049 bytes: far fewer
        // comparisons than the 600 entries.
        EXPECT_LT(counter.calls, 150) << key(i);
    }
}

TEST_F(SortedTextFileTest, KeysThatAreNotEntriesAreNotFound) {
    auto f = open(sortedFile(600));
    for (const std::string& k : {std::string("a"), key(0) + "a", key(301) + "a", std::string("k03"),
                                 key(599) + "a", std::string("z"), std::string("")}) {
        EXPECT_EQ(f->find(k.c_str(), line, sizeof line), 0) << k;
    }
}

TEST_F(SortedTextFileTest, ASmallFileIsScannedLineByLine) {
    auto f = open("apple\tx\nbanana\ty\n\tnote\ncherry\tz\n");
    ASSERT_EQ(f->find("cherry", line, sizeof line), 1);
    EXPECT_STREQ(line, "cherry\tz\n");
    EXPECT_EQ(counter.lineKeys, (std::vector<std::string>{"apple", "banana", "cherry"}));

    counter = Counter();
    ASSERT_EQ(f->find("apple", line, sizeof line), 1);  // the first entry, from offset 0
    EXPECT_EQ(counter.calls, 1);

    counter = Counter();
    EXPECT_EQ(f->find("aardvark", line, sizeof line), 0);  // before every entry
    EXPECT_EQ(counter.lineKeys, (std::vector<std::string>{"apple"}));

    counter = Counter();
    EXPECT_EQ(f->find("zebra", line, sizeof line), 0);  // after every entry: the end
    EXPECT_EQ(counter.calls, 3);
}

TEST_F(SortedTextFileTest, MarkerLinesNeverMatch) {
    auto f = open("apple\n*cherry\nplum\n", '*');
    EXPECT_EQ(f->find("cherry", line, sizeof line), 0);
    EXPECT_EQ(f->find("*cherry", line, sizeof line), 0);
    ASSERT_EQ(f->find("plum", line, sizeof line), 1);
    EXPECT_STREQ(line, "plum\n");
    // In a large file the bisection lands on marker lines too.
    auto big = open(sortedFile(600));
    EXPECT_EQ(big->find("more for k0300", line, sizeof line), 0);
}

TEST_F(SortedTextFileTest, TheCallbackDecidesTheOrder) {
    std::string text;
    for (int i = 0; i < 400; ++i) {
        std::string k = key(i);
        if (i % 2) k[0] = 'K';  // sorted by the case-folded key
        text += k + "\t" + std::to_string(i) + "\n";
    }
    auto f = open(text, '\t', 256, caseFoldCompare);
    ASSERT_EQ(f->find("K0123", line, sizeof line), 1);
    EXPECT_STREQ(line, "K0123\t123\n");
    ASSERT_EQ(f->find("k0124", line, sizeof line), 1);
    EXPECT_STREQ(line, "k0124\t124\n");
    EXPECT_GT(counter.calls, 0);  // the context reached the callback
}

TEST_F(SortedTextFileTest, CrLfLinesAndKeysEndingAtTheLineEnd) {
    std::string text;
    for (int i = 0; i < 400; ++i) text += key(i) + "\r\n";
    auto f = open(text);
    ASSERT_EQ(f->find(key(250).c_str(), line, sizeof line), 1);
    EXPECT_EQ(line, key(250) + "\n");
    ASSERT_EQ(f->find(key(0).c_str(), line, sizeof line), 1);
    ASSERT_EQ(f->find(key(399).c_str(), line, sizeof line), 1);
}

TEST_F(SortedTextFileTest, AnEntryWithALongTailOfMarkerLinesIsStillFound) {
    // The last entries carry more than half the file in marker lines, so
    // the bisection meets offsets after which no entry starts.
    std::string text;
    for (int i = 0; i < 100; ++i) text += entry(i);
    for (int j = 0; j < 400; ++j) text += "\tcontinuation line " + std::to_string(j) + "\n";
    auto f = open(text);
    for (int i : {0, 1, 50, 98, 99}) {
        ASSERT_EQ(f->find(key(i).c_str(), line, sizeof line), 1) << key(i);
        EXPECT_EQ(line, entry(i));
    }
    EXPECT_EQ(f->find("k0100", line, sizeof line), 0);
}

TEST_F(SortedTextFileTest, LongLinesAreLookedAtByTheirStart) {
    // Lines longer than the maximum line length: the rest of each is passed
    // over, so it is never taken for a line of its own.
    std::string text;
    for (int i = 0; i < 200; ++i) text += key(i) + "\t" + std::string(300, 'a' + i % 26) + "\n";
    auto f = open(text, '\t', 64);
    char small[80];
    std::memset(small, '#', sizeof small);
    for (int i : {0, 7, 100, 150, 199}) {
        ASSERT_EQ(f->find(key(i).c_str(), small, 70), 1) << key(i);
        EXPECT_EQ(std::strlen(small), 63u);
        EXPECT_EQ(std::string(small, 6), key(i) + "\t");
        EXPECT_EQ(small[70], '#');
    }
    // A buffer smaller than the maximum line length bounds the reads.
    std::memset(small, '#', sizeof small);
    ASSERT_EQ(f->find(key(42).c_str(), small, 10), 1);
    EXPECT_EQ(std::string(small), key(42) + "\t" + std::string(3, 'a' + 42 % 26));
    EXPECT_EQ(small[10], '#');
}

TEST_F(SortedTextFileTest, ReadLineWalksTheLinesAfterAHit) {
    auto f = open(sortedFile(600));
    ASSERT_EQ(f->find(key(300).c_str(), line, sizeof line), 1);
    ASSERT_EQ(f->readLine(line, sizeof line), 1);
    EXPECT_EQ(line, "\tmore for " + key(300) + "\n");
    ASSERT_EQ(f->readLine(line, sizeof line), 1);
    ASSERT_EQ(f->readLine(line, sizeof line), 1);
    EXPECT_EQ(line, entry(301));
    ASSERT_EQ(f->find(key(599).c_str(), line, sizeof line), 1);
    EXPECT_EQ(f->readLine(line, sizeof line), 0);  // the end
}

TEST_F(SortedTextFileTest, SyncToLineFindsTheNextEntryLineStart) {
    //               0   3   6   9
    auto f = open("aa\nbb\n*m\ncc\nd", '*');
    struct Case {
        int64_t offset;
        int found;
        const char* line;
    } cases[] = {
        {0, 1, "aa\n"},  {1, 1, "bb\n"}, {3, 1, "bb\n"}, {4, 1, "cc\n"}, {6, 1, "cc\n"},
        {9, 1, "cc\n"},  {10, 1, "d"},   {12, 1, "d"},   {13, 0, ""},    {50, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(f->syncToLine(VekFileOffset::fromInt64(c.offset), line, sizeof line), c.found);
        EXPECT_STREQ(line, c.line);
    }
    // At offset 0 the first line is taken whatever it begins with.
    auto g = open("*m\naa\n", '*');
    ASSERT_EQ(g->syncToLine(VekFileOffset(), line, sizeof line), 1);
    EXPECT_STREQ(line, "*m\n");
}

TEST_F(SortedTextFileTest, ReopenReadsTheFileAnewAndKeepsTheOldOnFailure) {
    auto f = open("apple\n");
    EXPECT_EQ(f->find("pear", line, sizeof line), 0);
    dir.put("sorted.txt", "apple\npear\n");
    ASSERT_EQ(f->reopen(), nullptr);
    EXPECT_EQ(f->find("pear", line, sizeof line), 1);
    ASSERT_EQ(std::remove(path.c_str()), 0);
    VekMsg* r = f->reopen();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 0x40007);
    EXPECT_EQ(f->find("pear", line, sizeof line), 1);  // the old file still reads
}

TEST_F(SortedTextFileTest, AFileThatCannotBeOpenedFindsNothing) {
    VekMsg* r = nullptr;
    QelSortedTextFile f(dir.file("missing.txt").c_str(), '\t', 256, byteCompare, &counter, r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 0x40007);
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(f.find("x", line, sizeof line), 0);
    EXPECT_EQ(f.readLine(line, sizeof line), 0);
    EXPECT_EQ(counter.calls, 0);
}

}  // namespace
