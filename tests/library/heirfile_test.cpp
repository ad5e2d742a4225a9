// The hierarchy file: built from a source of levelled lines, its bytes, and
// navigation over it (siblings, seeks, paths, finding a document's node).
#include "library/heirfile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

// One source line: the level digit, then the node's fixed columns.
std::string line(int level, const std::string& text, long start, long end, char cont = ' ') {
    // The blanks fix the line's shape: text from column 0, start in 132 to 138, end in 139 to 145,
    // the continuation mark in 146. Each number must fit 7 characters, since a longer one would be
    // inserted whole and push the later columns along.
    std::string cols(147, ' ');
    cols.replace(0, text.size(), text);
    char num[16];
    std::snprintf(num, sizeof num, "%7ld", start);
    cols.replace(132, 7, num);
    std::snprintf(num, sizeof num, "%7ld", end);
    cols.replace(139, 7, num);
    cols[146] = cont;
    return std::to_string(level) + cols + "\n";
}

// Reads to the end of the file in binary, so sizes and offsets can be checked exactly. A file that
// cannot be opened gives an empty vector.
std::vector<unsigned char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Binary mode keeps each newline a single byte on every platform. The stream closes on return, so
// the builder called next sees the whole text.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

void writeBytes(const std::string& path, const std::vector<unsigned char>& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Joins four bytes, highest first: 00 00 00 02 gives 2. There is no bounds check, so callers must
// know that at + 3 lies inside b.
uint32_t u32(const std::vector<unsigned char>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// GoogleTest makes a new fixture object for each test, so the scratch directory and the count are
// never shared between tests.
class HeirFileTest : public ::testing::Test {
protected:
    // Returns the path even when the build is refused; the outcome is only in count_. A second
    // call in the same test writes to the same two paths.
    std::string build(const std::string& source) {
        writeFile(dir_.path() + "/src.txt", source);
        std::string hir = dir_.path() + "/t.hir";
        count_ = qelBuildHierarchy(nullptr, dir_.path() + "/src.txt", hir);
        return hir;
    }
    // EXPECT is used because ASSERT macros need a function returning void. A failed build
    // therefore still reaches open, and callers check the pointer and close it themselves.
    QelHeirFile* openBuilt(const std::string& source, int mode = QelHeirFile::kReadCached) {
        std::string hir = build(source);
        EXPECT_GT(count_, 0);
        return QelHeirFile::open(hir, mode);
    }
    // Reads the level's current node without moving off it. Trailing blanks are cut; for an
    // all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, which leaves an empty
    // string.
    std::string text(QelHeirFile* f, int level) {
        char t[QelHeirFile::kTextBytes + 1];
        long s = 0, e = 0;
        if (!f->fetch(level, t, &s, &e)) return "<none>";
        std::string r(t);
        return r.substr(0, r.find_last_not_of(' ') + 1);
    }
    ScratchDir dir_;
    // The last build's answer: the number of nodes, or -1 for a refused source.
    long count_ = 0;
};

TEST_F(HeirFileTest, ThreeNodesByteForByte) {
    std::string hir = build(line(1, "Part one", 1, 10) + line(2, "Chapter", 1, 5) +
                            line(1, "Part two", 11, 20));
    ASSERT_EQ(count_, 3);
    std::vector<unsigned char> b = bytesOf(hir);
    // Each node takes 12 bytes of links and 147 of text, 159 together, so the file has 128 + 477 =
    // 605 bytes.
    ASSERT_EQ(b.size(), 128u + 3 * (147 + 12));
    std::string header(b.begin(), b.begin() + 128);
    // After the tag come the version, the text size, the node count, the first top node, the last
    // node and the depth.
    std::string expect = "QEL_HEIR 1 147 3 1 3 2";
    EXPECT_EQ(header.substr(0, expect.size()), expect);
    for (size_t i = expect.size(); i < 128; ++i) ASSERT_EQ(b[i], 0) << i;
    // Links: node 1 {0, 2, 3}, node 2 {1, 0, 0}, node 3 {0, 0, 0}.
    const size_t node = 159;
    // The three links are parent, first child and next sibling, as node numbers counted from 1,
    // with 0 for none.
    EXPECT_EQ(u32(b, 128), 0u);
    EXPECT_EQ(u32(b, 132), 2u);
    EXPECT_EQ(u32(b, 136), 3u);
    EXPECT_EQ(u32(b, 128 + node), 1u);
    EXPECT_EQ(u32(b, 132 + node), 0u);
    EXPECT_EQ(u32(b, 136 + node), 0u);
    EXPECT_EQ(u32(b, 128 + 2 * node), 0u);
    EXPECT_EQ(u32(b, 136 + 2 * node), 0u);
    // The node text is the 147 bytes after the level digit.
    std::string t2(b.begin() + 128 + node + 12, b.begin() + 128 + 2 * node);
    // substr drops the level digit in front and the newline behind.
    EXPECT_EQ(t2, line(2, "Chapter", 1, 5).substr(1, 147));

    QelHeirFile* f = QelHeirFile::open(hir, QelHeirFile::kReadUncached);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->nodeCount(), 3);
    EXPECT_EQ(f->firstTop(), 1);
    EXPECT_EQ(f->lastNode(), 3);
    EXPECT_EQ(f->depth(), 2);
    EXPECT_TRUE(QelHeirFile::close(f));
}

TEST_F(HeirFileTest, RefusedSources) {
    struct Case {
        const char* what;
        std::string source;
    } cases[] = {
        {"starts at level 2", line(2, "orphan", 1, 1)},
        {"skips a level", line(1, "a", 1, 9) + line(3, "deep", 1, 1)},
        {"no level digit", "xtext\n"},
    };
    for (const Case& c : cases) {
        build(c.source);
        EXPECT_EQ(count_, -1) << c.what;
    }
    EXPECT_EQ(qelBuildHierarchy(nullptr, dir_.path() + "/missing.txt", dir_.path() + "/m.hir"), -1);
}

TEST_F(HeirFileTest, AShortLineKeepsNoBytesOfTheLineBefore) {
    std::string hir = build(line(1, "a long first node text", 1, 9) + "1b\n");
    ASSERT_EQ(count_, 2);
    std::vector<unsigned char> b = bytesOf(hir);
    // Node 2's text begins at 299, past the header, all of node 1 and node 2's own links.
    size_t text2 = 128 + 159 + 12;
    EXPECT_EQ(b[text2], 'b');
    // The newline of a short line is stored as part of its text, and the rest is filled with
    // zeros, not blanks.
    EXPECT_EQ(b[text2 + 1], '\n');
    for (size_t i = text2 + 2; i < text2 + 147; ++i) ASSERT_EQ(b[i], 0) << i - text2;
}

TEST_F(HeirFileTest, SiblingsSeeksAndPaths) {
    // Nodes are numbered in source order: A 1, A1 2, A2 3, B 4, B1 5, B1x 6.
    QelHeirFile* f = openBuilt(line(1, "A", 1, 10) + line(2, "A1", 1, 5) + line(2, "A2", 6, 10) +
                               line(1, "B", 11, 20) + line(2, "B1", 11, 20) +
                               line(3, "B1x", 12, 12));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->tellAbs(1), 0u);
    EXPECT_EQ(text(f, 1), "<none>");
    ASSERT_TRUE(f->seekSibling(1, 0, 0));
    EXPECT_EQ(text(f, 1), "A");
    char t[QelHeirFile::kTextBytes + 1];
    long s = 0, e = 0;
    // Hands out the current node, A, and then steps the level to its next sibling.
    ASSERT_TRUE(f->getSibling(1, t, &s, &e));
    EXPECT_EQ(s, 1);
    EXPECT_EQ(e, 10);
    EXPECT_EQ(t[QelHeirFile::kTextBytes], 0);
    EXPECT_EQ(f->tellAbs(1), 4u);  // moved on to B
    // Level 2 is searched among the children of level 1's current node, which is now B, so B1 is
    // found and not A1.
    ASSERT_TRUE(f->seekSibling(2, 0, 0));
    EXPECT_EQ(text(f, 2), "B1");
    // A count beyond the last sibling: 0, and the level loses its node.
    EXPECT_FALSE(f->seekSibling(2, 0, 1));
    EXPECT_EQ(f->tellAbs(2), 0u);
    EXPECT_FALSE(f->seekSibling(2, 2, 0));
    EXPECT_FALSE(f->seekSibling(1, 1, 2));
    EXPECT_FALSE(f->seekSibling(3, 0, 0));  // level 2 has no current node
    EXPECT_EQ(f->tellAbs(9), 0u);
    // A node's path becomes current from the top down.
    EXPECT_EQ(f->setCurrent(6), 3);
    EXPECT_EQ(f->tellAbs(1), 4u);
    EXPECT_EQ(f->tellAbs(2), 5u);
    EXPECT_EQ(f->tellAbs(3), 6u);
    EXPECT_EQ(f->setCurrent(3), 2);
    EXPECT_EQ(f->tellAbs(1), 1u);
    EXPECT_EQ(f->tellAbs(3), 0u);  // deeper levels cleared
    // Node numbers run from 1 to 6 here, so 0 and 7 are both refused.
    EXPECT_EQ(f->setCurrent(0), 0);
    EXPECT_EQ(f->setCurrent(7), 0);
    EXPECT_TRUE(QelHeirFile::close(f));
}

TEST_F(HeirFileTest, FindingADocumentsNode) {
    QelHeirFile* f = openBuilt(line(1, "A", 1, 10) + line(1, "B", 11, 20) + line(2, "B1", 11, 15) +
                               line(3, "B1x", 12, 12) + line(2, "B2", 16, 20) +
                               line(1, "C", 30, 30));
    ASSERT_NE(f, nullptr);
    // Covered by a top node without children: the level below it.
    EXPECT_EQ(f->find(5), 2);
    EXPECT_EQ(text(f, 1), "A");
    // A node of its own at level 3.
    EXPECT_EQ(f->find(12), 3);
    EXPECT_EQ(text(f, 1), "B");
    EXPECT_EQ(text(f, 2), "B1");
    EXPECT_EQ(text(f, 3), "B1x");
    // Exactly a top node.
    EXPECT_EQ(f->find(30), 1);
    // In no node.
    EXPECT_EQ(f->find(25), 0);
    EXPECT_EQ(f->find(99), 0);
    EXPECT_TRUE(QelHeirFile::close(f));
}

TEST_F(HeirFileTest, ChildrenHangUnderTheLastPartOfAContinuedNode) {
    QelHeirFile* f = openBuilt(line(1, "A part 1", 1, 10, '-') + line(1, "A part 2", 1, 10, '=') +
                               line(2, "A1", 1, 10));
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(f->seekSibling(1, 0, 0));
    EXPECT_EQ(f->tellAbs(1), 1u);
    // Going down from part 1 also moves level 1 on to part 2, the node that has the child.
    ASSERT_TRUE(f->seekSibling(2, 0, 0));
    EXPECT_EQ(f->tellAbs(1), 2u);
    EXPECT_EQ(text(f, 2), "A1");
    EXPECT_TRUE(QelHeirFile::close(f));
}

TEST_F(HeirFileTest, DamagedFilesAreRefusedOrWalkedWithinBounds) {
    std::string hir = build(line(1, "A", 1, 10) + line(2, "A1", 1, 5) + line(1, "B", 11, 20));
    ASSERT_EQ(count_, 3);
    const std::vector<unsigned char> good = bytesOf(hir);
    std::string bad = dir_.path() + "/bad.hir";
    // Swaps only the 128 header bytes and leaves the nodes intact, so a refusal comes from the
    // header alone. Zeroing first keeps old characters from showing behind a shorter header.
    auto header = [&](const std::string& h) {
        std::vector<unsigned char> b = good;
        std::fill(b.begin(), b.begin() + 128, 0);
        std::copy(h.begin(), h.end(), b.begin());
        return b;
    };
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
    } refused[] = {
        {"tag", header("QEL_HEIX 1 147 3 1 3 2")},
        {"version", header("QEL_HEIR 2 147 3 1 3 2")},
        {"missing field", header("QEL_HEIR 1 147 3 1 3")},
        {"more nodes than the file holds", header("QEL_HEIR 1 147 4 1 4 2")},
        {"text size", header("QEL_HEIR 1 10 3 1 3 2")},
        {"depth beyond the nodes", header("QEL_HEIR 1 147 3 1 3 2000000000")},
        {"short", std::vector<unsigned char>(good.begin(), good.begin() + 60)},
    };
    for (const Case& c : refused) {
        writeBytes(bad, c.bytes);
        QelHeirFile* f = QelHeirFile::open(bad, QelHeirFile::kReadCached);
        // EXPECT lets the remaining cases run after a failure, and a file opened against
        // expectation is still closed.
        EXPECT_EQ(f, nullptr) << c.what;
        if (f) (void)QelHeirFile::close(f);
    }
    // Links that loop: node 2's parent is itself, node 3 is its own sibling.
    std::vector<unsigned char> loop = good;
    // Byte 3 of a node is the low byte of its parent link, and byte 11 that of its next sibling.
    loop[128 + 159 + 3] = 2;
    loop[128 + 2 * 159 + 11] = 3;
    writeBytes(bad, loop);
    QelHeirFile* f = QelHeirFile::open(bad, QelHeirFile::kReadCached);
    ASSERT_NE(f, nullptr);
    // Climbing from node 2 never reaches a top node, so no path can be set and the answer is 0.
    EXPECT_EQ(f->setCurrent(2), 0);
    EXPECT_EQ(f->find(15), 2);  // B holds it; the walk ends
    // No node holds 50, so the search follows node 3's link to itself and must still come to an
    // end.
    EXPECT_EQ(f->find(50), 0);
    // A link past the last node is refused when followed.
    std::vector<unsigned char> far = good;
    // The header is untouched, so the file opens; the bad link shows only when level 2 is sought,
    // as there are just 3 nodes.
    far[128 + 7] = 9;  // node 1's first child 9
    writeBytes(bad, far);
    QelHeirFile* g = QelHeirFile::open(bad, QelHeirFile::kReadUncached);
    ASSERT_NE(g, nullptr);
    ASSERT_TRUE(g->seekSibling(1, 0, 0));
    EXPECT_FALSE(g->seekSibling(2, 0, 0));
    EXPECT_TRUE(QelHeirFile::close(f));
    EXPECT_TRUE(QelHeirFile::close(g));
}

}  // namespace
