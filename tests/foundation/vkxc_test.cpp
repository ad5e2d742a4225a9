// The library-directory compiler: the bytes it writes, what it refuses, the
// documentation table, and its ".vkx" files read back through the context.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/vekmsgfile.h"
#include "qel/vekerror.h"
#include "support/scratch_dir.h"

namespace {

// Binary mode keeps the bytes as given, with no newline translation. An earlier file of that name
// is replaced, and the stream closes on return, so a tool started next reads the whole text.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Exit code and standard error of one run. status is -1 when the tool did not exit normally, for
// instance when a signal ended it, so a crash cannot pass for the refusal codes 1 and 2.
struct ToolRun {
    int status;
    std::string err;
};

// Runs the tool with the arguments (paths in a ScratchDir need no quoting
// beyond single quotes) and collects its standard error.
ToolRun vkxc(const ScratchDir& dir, const std::string& args) {
    // Each run in the same directory overwrites this file, so err holds the messages of that run
    // alone.
    const std::string errFile = dir.file("stderr.txt");
    const std::string cmd = std::string("'") + QEL_VKXC_PATH + "' " + args + " 2>'" + errFile + "'";
    // std::system gives a wait status, not an exit code, so it has to be decoded before it can be
    // compared with 0, 1 or 2.
    int rc = std::system(cmd.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, ScratchDir::contents(errFile)};
}

// Compiles source into dir/out; the tool's run.
ToolRun compile(const ScratchDir& dir, const std::string& source) {
    // The name matters: the tool's messages start with "lib.src:" and a line number, and the tests
    // search for exactly that.
    writeText(dir.file("lib.src"), source);
    std::filesystem::create_directories(dir.file("out"));
    return vkxc(dir, "--out '" + dir.file("out") + "' '" + dir.file("lib.src") + "'");
}

// Takes ints so that values above 0x7F need no cast at the call. Characters are added one at a
// time, so a zero byte is kept where a C string would end.
std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s.push_back(static_cast<char>(b));
    return s;
}

// The source gives 0x10 before 7, but the index must be sorted by number. Numbers and offsets are
// big-endian. A text ends one byte before the next entry's offset: 7 starts at 1 and 0x10 at 4, so
// 7 has 4 - 1 - 1 = 2 characters, "ab".
TEST(Vkxc, WritesTheVkxLayoutByteForByte) {
    ScratchDir dir;
    ASSERT_EQ(compile(dir, "# two texts\n[qel.vkx]\n#: seven\n0x10 c\\td\n7 ab\n").status, 0);
    const std::string got = ScratchDir::contents(dir.file("out/qel.vkx"));

    // The third word, 4, equals the number of pairs that follow: two entries and two sentinels.
    // The sentinels carry the lowest and highest signed 32-bit numbers, so they stay at the ends
    // of the sorted index.
    std::string want = bytes({0x58, 0x4B, 0x56, 0xF1, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1,
                              // first sentinel: its empty text is the NUL at offset 0
                              0x80, 0, 0, 0, 0, 0, 0, 0,
                              0, 0, 0, 7, 0, 0, 0, 1,
                              0, 0, 0, 0x10, 0, 0, 0, 4,
                              // last sentinel: closes the last text
                              0x7F, 0xFF, 0xFF, 0xFF, 0, 0, 0, 8});
    // The tables take 16 + 4 * 8 = 48 bytes; the rest of the page is zero, and the texts begin on
    // the next one.
    want.resize(4096, '\0');
    want += bytes({0, 'a', 'b', 0, 'c', '\t', 'd', 0});
    want.resize(8192, '\0');
    EXPECT_EQ(got, want);
}

TEST(Vkxc, TheTextAreaStartsAtThePageAfterALargeIndex) {
    // 600 entries: 16 + 8 * 602 = 4832 bytes of tables, so the texts start
    // at 8192.
    std::string source = "[qel.vkx]\n";
    for (int i = 0; i < 600; ++i) source += std::to_string(i) + " t\n";
    ScratchDir dir;
    ASSERT_EQ(compile(dir, source).status, 0);
    const std::string got = ScratchDir::contents(dir.file("out/qel.vkx"));
    // The texts need 1 + 600 * 2 = 1201 bytes, which is one page after the two pages of index.
    ASSERT_EQ(got.size(), 8192u + 4096u);
    EXPECT_EQ(got.substr(8192, 5), bytes({0, 't', 0, 't', 0}));
    // The gap between the end of the tables and the texts, 3360 bytes, must be zeros.
    EXPECT_EQ(got.substr(4832, 8192 - 4832), std::string(8192 - 4832, '\0'));
}

TEST(Vkxc, WritesTheTextFilesInNumberOrder) {
    ScratchDir dir;
    // Covers a section opened twice, whose entries are merged, hexadecimal numbers written out in
    // decimal, and a tab as separator. Plain blanks at the end of a line are dropped, while a
    // final \s is kept as a blank.
    const char* source =
        "[err_msgs.qel]\n"
        "#: some text\n"
        "41 Some text %1\n"
        "0x5 \\\\path\\s\n"
        "[defaults.qel]\n"
        "3 three  \n"
        "1 25.00.524\n"
        "0\n"
        "[err_msgs.qel]\n"
        "9999\tlast\n";
    ASSERT_EQ(compile(dir, source).status, 0);
    EXPECT_EQ(ScratchDir::contents(dir.file("out/err_msgs.qel")), "5 \\path \n41 Some text %1\n9999 last\n");
    // Line k is string k; the number in front keeps a text that begins
    // with a digit whole (the reader skips a leading number).
    EXPECT_EQ(ScratchDir::contents(dir.file("out/defaults.qel")), "0\n1 25.00.524\n2 NULL\n3 three\n");
    // No qel.vkx section: a file that knows nothing.
    EXPECT_EQ(ScratchDir::contents(dir.file("out/qel.vkx")).size(), 8192u);
}

// Each bad source must end with status 1, name the line at fault and leave the output directory
// empty, even where earlier entries were good.
TEST(Vkxc, RefusesWhatTheTargetFilesCannotHold) {
    struct Case {
        std::string source;
        int line;
        const char* says;
    };
    const std::string page(4096, 'p');
    // The limits of the two text files count the number in front: "41 " with 252 characters makes
    // 255, over 254, and "2 " with 252 makes 254, over 253.
    const std::vector<Case> cases = {
        {"[qel.vkx]\n1 a\n# c\n1 b\n", 4, "already given on line 2"},
        {"[qel.vkx]\n1 a\\q\n", 2, "bad escape \\q"},
        {"[qel.vkx]\n1 a\\x4\n", 2, "bad escape \\x"},
        {"[qel.vkx]\n1 a\\\n", 2, "backslash ends the line"},
        {"[qel.vkx]\n1 a\\x00b\n", 2, "NUL"},
        {"[qel.vkx]\n1 " + page + "\n2 " + page + "x\n", 3, "longer than one page"},
        {"[qel.vkx]\n0x7FFFFFFF top\n", 2, "out of range"},
        {"[qel.vkx]\n12\n", 2, "empty text"},
        {"[qel.vkx]\n12x text\n", 2, "bad number"},
        {"[qel.vkx]\n0x100000000 text\n", 2, "bad number"},
        {"1 before any section\n", 1, "before the first section"},
        {"[other.qel]\n", 1, "unknown section"},
        {"[qel.vkx]\n#: a meaning\n[defaults.qel]\n", 2, "meaning line without an entry"},
        {"[err_msgs.qel]\n10000 five digits\n", 2, "at most 4 digits"},
        {"[err_msgs.qel]\n41 two\\nlines\n", 2, "CR or LF"},
        {"[err_msgs.qel]\n41 " + std::string(252, 'e') + "\n", 2, "longer than 254"},
        {"[err_msgs.qel]\n41 \\sblank first\n", 2, "leading white space"},
        {"[defaults.qel]\n2 a\\rb\n", 2, "CR or LF"},
        {"[defaults.qel]\n2 " + std::string(252, 'd') + "\n", 2, "longer than 253"},
        {"[defaults.qel]\n2 trailing\\s\n", 2, "white space"},
        {"[defaults.qel]\n301 beyond\n", 2, "strings 0 to 300"},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so the emptiness check sees this run alone. lib.src and
        // stderr.txt lie beside "out", not in it.
        ScratchDir dir;
        const ToolRun run = compile(dir, c.source);
        EXPECT_EQ(run.status, 1) << c.source.substr(0, 60);
        EXPECT_NE(run.err.find("lib.src:" + std::to_string(c.line) + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_TRUE(std::filesystem::is_empty(dir.file("out"))) << c.source.substr(0, 60);
    }

    // Lines at the limits are accepted.
    ScratchDir dir;
    // One character less than the refused cases: 3 + 251 = 254 for err_msgs.qel and 2 + 251 = 253
    // for defaults.qel.
    EXPECT_EQ(compile(dir, "[qel.vkx]\n1 " + page + "\n[err_msgs.qel]\n41 " + std::string(251, 'e') +
                               "\n[defaults.qel]\n2 " + std::string(251, 'd') + "\n")
                  .status,
              0);
}

TEST(Vkxc, RefusesTextsThatNeedMoreThanAHundredPages) {
    std::string source = "[qel.vkx]\n";
    // Each text with its NUL takes 4001 bytes; the 103rd (on line 104)
    // passes 409600.
    for (int i = 1; i <= 110; ++i) source += std::to_string(i) + " " + std::string(4000, 'x') + "\n";
    ScratchDir dir;
    const ToolRun run = compile(dir, source);
    EXPECT_EQ(run.status, 1);
    // 102 texts and the leading NUL take 102 * 4001 + 1 = 408103 bytes and still fit. The error
    // must name the first text that does not, not the last line of the source.
    EXPECT_NE(run.err.find("lib.src:104: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("100 pages"), std::string::npos) << run.err;
}

// Files in [files] are listed by name with a meaning and no text. A '|' in a meaning must come out
// escaped, or it would end the table cell.
TEST(Vkxc, TheTableListsTheCopiedFilesWithTheirMeanings) {
    ScratchDir dir;
    const std::string source =
        "[qel.vkx]\n"
        "#: five\n"
        "5 five\n"
        "[files]\n"
        "#: rules of | words\n"
        "words.txt\n"
        "#: a map\n"
        "map.txt\n"
        "#: in a directory\n"
        "latin1/general/w.txt\n";
    writeText(dir.file("lib.src"), source);
    const std::string md = dir.file("lib.md");
    ASSERT_EQ(vkxc(dir, "--table '" + md + "' '" + dir.file("lib.src") + "'").status, 0);
    EXPECT_NE(ScratchDir::contents(md).find("## Other files\n\nCopied into the library directory as they are.\n\n"
                                            "| file | meaning |\n|---|---|\n| `words.txt` | rules of \\| words |\n"
                                            "| `map.txt` | a map |\n"),
              std::string::npos)
        << ScratchDir::contents(md);

    struct Bad {
        std::string tail;
        const char* message;
    } bad[] = {
        {"other.txt\n", "lib.src:11: file other.txt has no meaning line"},
        {"#: again\nmap.txt\n", "lib.src:12: file map.txt already given on line 8"},
        {"#: two\n../up.txt\n", "lib.src:12: a file name is one word inside the library directory"},
        {"#: two\n/etc/x\n", "lib.src:12: a file name is one word inside the library directory"},
    };
    for (const Bad& b : bad) {
        writeText(dir.file("lib.src"), source + b.tail);
        const ToolRun run = vkxc(dir, "--table '" + md + "' '" + dir.file("lib.src") + "'");
        EXPECT_EQ(run.status, 1) << b.tail;
        EXPECT_NE(run.err.find(b.message), std::string::npos) << run.err;
    }
}

TEST(Vkxc, TheTableDocumentsEveryEntryAndTellsWhenItIsOutOfDate) {
    ScratchDir dir;
    const std::string source =
        "[qel.vkx]\n"
        "#: pipe | and\n"
        "#: two lines\n"
        "0x40010 \\sa|b `q`\\sx\\t\n"
        "#: the fifth\n"
        "5 five\n"
        "[defaults.qel]\n"
        "#: version\n"
        "2 25.00.524\n";
    writeText(dir.file("lib.src"), source);
    const std::string md = dir.file("lib.md");
    ASSERT_EQ(vkxc(dir, "--table '" + md + "' '" + dir.file("lib.src") + "'").status, 0);
    const std::string table = ScratchDir::contents(md);
    EXPECT_NE(table.find("Generated from `lib.src`"), std::string::npos);
    EXPECT_NE(table.find("## qel.vkx\n"), std::string::npos);
    // Entries are sorted by number, and two meaning lines are joined by a blank. The text holds a
    // backtick, so it is fenced with two. Its first blank stays visible as \s, while the one
    // inside is printed plainly.
    EXPECT_NE(table.find("| 5 | the fifth | `five` |\n| 0x40010 | pipe \\| and two lines | `` \\sa\\|b `q` x\\t `` |\n"),
              std::string::npos)
        << table;
    // The heading is there although the source has no such section.
    EXPECT_NE(table.find("## err_msgs.qel\n"), std::string::npos);
    EXPECT_NE(table.find("| string | meaning | text |\n|---|---|---|\n| 2 | version | `25.00.524` |\n"),
              std::string::npos)
        << table;

    const std::string check = "--check-table '" + md + "' '" + dir.file("lib.src") + "'";
    EXPECT_EQ(vkxc(dir, check).status, 0);
    // The source gains an entry and the table is not made again, so the check has to fail.
    writeText(dir.file("lib.src"), source + "#: three\n3 three\n");
    const ToolRun stale = vkxc(dir, check);
    EXPECT_EQ(stale.status, 1);
    EXPECT_NE(stale.err.find("out of date"), std::string::npos) << stale.err;
    // A table file that does not exist fails the check with 1; status 2 is for a command line that
    // asks for no output.
    EXPECT_EQ(vkxc(dir, "--check-table '" + dir.file("none.md") + "' '" + dir.file("lib.src") + "'").status, 1);
    EXPECT_EQ(vkxc(dir, "'" + dir.file("lib.src") + "'").status, 2);  // nothing asked

    // An entry without a meaning cannot be documented: the table refuses
    // it, naming its line, and checking the table fails on it as well; the
    // library directory itself is still made.
    writeText(dir.file("lib.src"), source + "[err_msgs.qel]\n#: one\n1 one\n2 two\n");
    for (const std::string& args : {"--table '" + md + "' '" + dir.file("lib.src") + "'", check}) {
        const ToolRun undocumented = vkxc(dir, args);
        EXPECT_EQ(undocumented.status, 1) << args;
        EXPECT_NE(undocumented.err.find("lib.src:13: entry 2 has no meaning line"), std::string::npos)
            << undocumented.err;
    }
    // A refused --table run must not truncate or rewrite the table that was there.
    EXPECT_EQ(ScratchDir::contents(md), table);  // left as it was
    std::filesystem::create_directories(dir.file("out"));
    EXPECT_EQ(vkxc(dir, "--out '" + dir.file("out") + "' '" + dir.file("lib.src") + "'").status, 0);
}

TEST(Vkxc, WhatItWritesReadsBackThroughTheContext) {
    // Texts of many lengths up to a full page, so that they fall across
    // page boundaries everywhere, and a few with escapes.
    struct Want {
        long number;
        std::string text;
    };
    std::vector<Want> wants;
    std::string source = "[qel.vkx]\n";
    for (int i = 0; i < 150; ++i) {
        std::string text;
        // 379 is odd and so shares no factor with 4096, which makes the 150 lengths all different:
        // 1, 380, 759 and so on, wrapping at i = 11 to 74.
        const int length = 1 + (i * 379) % 4096;
        // The first letter moves on with i, so a text read from a neighbour's offset would not
        // compare equal.
        for (int k = 0; k < length; ++k) text.push_back(static_cast<char>('a' + (i + k) % 26));
        // Steps of 7 leave unused numbers between the entries; 1001 is looked up below as one of
        // them.
        wants.push_back({1000 + 7 * i, text});
        source += std::to_string(1000 + 7 * i) + " " + text + "\n";
    }
    // With its NUL this text takes 4097 bytes, so it crosses a page boundary wherever it starts.
    wants.push_back({0x50000, std::string(4096, 'P')});
    source += "0x50000 " + std::string(4096, 'P') + "\n";
    wants.push_back({0x50001, " two\nlines\tand \\ %1 "});
    source += "0x50001 \\stwo\\nlines\\tand \\\\ %1\\s\n";
    // The first accented letter reaches the tool as an escape, the second as two raw bytes; both
    // must come back unchanged.
    wants.push_back({0x50002, "Latin-1 \xE9 and UTF-8 \xC3\xA9"});
    source += "0x50002 Latin-1 \\xE9 and UTF-8 \xC3\xA9\n";

    ScratchDir dir;
    ASSERT_EQ(compile(dir, source).status, 0);
    VekErrorContext ctx;
    ASSERT_EQ(ctx.openVkx(dir.file("out").c_str(), "qel"), nullptr);
    for (const Want& w : wants) EXPECT_EQ(ctx.rawMessage(w.number), w.text) << w.number;
    // A number between two entries gives the general template, not a neighbour's text.
    EXPECT_EQ(ctx.rawMessage(1001), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9");
    // rawMessage leaves %1 as it stands; text() puts the argument in its place.
    EXPECT_EQ(VekErrorArgs(0x50001, {"x"}, nullptr, &ctx)->text(), " two\nlines\tand \\ x ");

    // No text costs more than one read, and no page is read twice.
    VekMessageFile f(dir.file("out/qel.vkx").c_str(), false);
    ASSERT_EQ(f.open(&ctx), nullptr);
    for (const Want& w : wants) {
        const int before = f.pageReads();
        uint32_t length = 0;
        f.lookup(w.number, &length);
        // Zero reads is fine too, when the text is already in memory. The count is taken around
        // each lookup, so reads made by open do not matter here.
        EXPECT_LE(f.pageReads() - before, 1) << w.number;
    }
    const uint64_t fileSize = std::filesystem::file_size(dir.file("out/qel.vkx"));
    // 153 entries need 16 + 8 * 155 = 1256 bytes of index, which is one page. The bound is the
    // size of the text pages, so the whole pass over the entries may not read more than they hold.
    EXPECT_LE(f.pageBytesRead(), fileSize - 4096);  // the pages after one page of index
}

}  // namespace
