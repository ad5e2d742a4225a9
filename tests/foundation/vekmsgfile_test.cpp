// Message files: the ".vkx" reader (checks at open, lazy page loading) and
// the context's primary and extra files. Fixtures are hand-made bytes in a
// temporary directory.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "foundation/vekmsgfile.h"
#include "qel/vekerror.h"
#include "support/scratch_dir.h"

namespace {

constexpr uint32_t kPage = VekMessageFile::kPageSize;

void writeBytes(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

void putBig32(std::string* out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>(v >> shift));
}

struct IndexEntry {
    uint32_t number;
    uint32_t offset;
};

// A file with the given header words, index and text area; the area is
// placed at the first multiple of 4096 after the index (from the index's
// real size, whatever the header's N says).
std::string rawVkx(uint32_t magic, uint32_t n, uint32_t p, const std::vector<IndexEntry>& index,
                   const std::string& area) {
    std::string out;
    putBig32(&out, magic);
    putBig32(&out, 0);
    putBig32(&out, n);
    putBig32(&out, p);
    for (const IndexEntry& e : index) {
        putBig32(&out, e.number);
        putBig32(&out, e.offset);
    }
    out.resize((out.size() + kPage - 1) / kPage * kPage, '\0');
    return out + area;
}

struct Text {
    int32_t number;
    std::string text;
};

// A well-formed file: the texts one after the other from offset 0, each
// followed by its NUL, the first sentinel sharing offset 0, the area padded
// to whole pages.
std::string layoutVkx(const std::vector<Text>& texts, int32_t firstSentinel = INT32_MIN,
                      int32_t lastSentinel = INT32_MAX) {
    std::vector<IndexEntry> index{{static_cast<uint32_t>(firstSentinel), 0}};
    std::string area;
    for (const Text& t : texts) {
        index.push_back({static_cast<uint32_t>(t.number), static_cast<uint32_t>(area.size())});
        area += t.text;
        area += '\0';
    }
    index.push_back({static_cast<uint32_t>(lastSentinel), static_cast<uint32_t>(area.size())});
    const uint32_t pages = static_cast<uint32_t>((area.size() + kPage - 1) / kPage);
    area.resize(static_cast<std::size_t>(pages) * kPage, '\0');
    return rawVkx(VekMessageFile::kMagic, static_cast<uint32_t>(index.size()), pages, index, area);
}

std::string lookupText(VekMessageFile& f, long n) {
    uint32_t length = 12345;
    const char* t = f.lookup(n, &length);
    return std::string(t, length);
}

int openDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

// ---- The reader ----------------------------------------------------------------

TEST(MessageFile, SentinelsOnlyFileOpensAndKnowsNothing) {
    ScratchDir dir;
    const std::string path = dir.file("empty.vkx");
    writeBytes(path, rawVkx(VekMessageFile::kMagic, 2, 0, {{1, 0}, {2, 0}}, ""));
    VekErrorContext ctx;

    VekMessageFile plain(path.c_str(), false);
    ASSERT_EQ(plain.open(&ctx), nullptr);
    EXPECT_FALSE(plain.isClosed());
    for (long n : {1L, 2L, 0L, 0x40010L}) EXPECT_EQ(lookupText(plain, n), "") << n;
    EXPECT_EQ(plain.pageReads(), 0);

    VekMessageFile withBuiltins(path.c_str(), true);
    ASSERT_EQ(withBuiltins.open(&ctx), nullptr);
    EXPECT_EQ(lookupText(withBuiltins, 0x40010), "Unexpected end-of-file in file %1");
    EXPECT_EQ(lookupText(withBuiltins, 77), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9");
}

TEST(MessageFile, BinarySearchFindsEveryEntryAndNeverTheSentinels) {
    ScratchDir dir;
    const std::string path = dir.file("m.vkx");
    // Sentinels numbered 5 and 5000 among real numbers on both sides.
    std::vector<Text> texts;
    for (int32_t n : {-70000, -3, 0, 4, 6, 7, 100, 4999, 5001, 0x40010, INT32_MAX - 1})
        texts.push_back({n, "text " + std::to_string(n)});
    writeBytes(path, layoutVkx(texts, 5, 5000));
    VekErrorContext ctx;
    VekMessageFile f(path.c_str(), false);
    ASSERT_EQ(f.open(&ctx), nullptr);

    for (const Text& t : texts) EXPECT_EQ(lookupText(f, t.number), t.text) << t.number;
    for (long n : {5L, 5000L, -4L, 1L, 8L, 0x40011L, static_cast<long>(INT32_MAX),
                   static_cast<long>(INT32_MIN), 0x100000000L + 4})
        EXPECT_EQ(lookupText(f, n), "") << n;
}

// Texts laid out over five pages (0-based page numbers):
//   A page 0 | B page 0, ends on the last byte of the page, its NUL on page 1
//   G page 1 | C pages 1-2 | E pages 2-3 | D pages 3-4 | F page 4
class PagedFile : public ::testing::Test {
protected:
    void SetUp() override {
        texts = {
            {10, std::string(100, 'a')},  // 0 .. 99
            {20, std::string(3995, 'b')}, // 101 .. 4095
            {25, std::string(50, 'g')},   // 4097 .. 4146
            {30, std::string(7900, 'c')}, // 4148 .. 12047
            {40, std::string(4238, 'e')}, // 12049 .. 16286
            {50, std::string(200, 'd')},  // 16288 .. 16487
            {60, std::string(10, 'f')},   // 16489 .. 16498
        };
        texts[1].text.back() = 'B';  // the last byte of page 0
        path = dir.file("paged.vkx");
        writeBytes(path, layoutVkx(texts));
        ASSERT_EQ(file.open(&ctx), nullptr);
    }
    const std::string& textOf(int32_t n) const {
        for (const Text& t : texts)
            if (t.number == n) return t.text;
        return texts[0].text;
    }

    ScratchDir dir;
    std::string path;
    std::vector<Text> texts;
    VekErrorContext ctx;
    VekMessageFile file{(dir.file("paged.vkx")).c_str(), false};
};

TEST_F(PagedFile, EachTextReadsOnlyThePagesNotYetInMemory) {
    struct Step {
        int32_t number;
        int reads;       // reads so far
        uint64_t bytes;  // bytes read so far
    };
    const std::vector<std::vector<Step>> orders = {
        // D: pages 3 and 4 in one 8192-byte read; F on page 4 then needs
        // none; B one page; G page 1; C with page 1 in memory reads only
        // page 2; E then has both pages.
        {{50, 1, 8192}, {60, 1, 8192}, {20, 2, 12288}, {25, 3, 16384}, {30, 4, 20480},
         {40, 4, 20480}, {10, 4, 20480}},
        // E: pages 2 and 3 at once; C with only page 2 in memory reads page
        // 1; D with page 3 in memory reads page 4.
        {{40, 1, 8192}, {30, 2, 12288}, {50, 3, 16384}, {25, 3, 16384}, {60, 3, 16384},
         {10, 4, 20480}, {20, 4, 20480}},
    };
    for (const auto& order : orders) {
        VekMessageFile f(path.c_str(), false);
        ASSERT_EQ(f.open(&ctx), nullptr);
        for (const Step& s : order) {
            EXPECT_EQ(lookupText(f, s.number), textOf(s.number)) << s.number;
            EXPECT_EQ(f.pageReads(), s.reads) << "after " << s.number;
            EXPECT_EQ(f.pageBytesRead(), s.bytes) << "after " << s.number;
        }
        // Everything is in memory now.
        for (const Text& t : texts) EXPECT_EQ(lookupText(f, t.number), t.text);
        EXPECT_EQ(f.pageReads(), order.back().reads);
    }
}

TEST_F(PagedFile, TextEndingAtAPageBoundaryIsWholeAfterOnePage) {
    const std::string got = lookupText(file, 20);
    EXPECT_EQ(got.size(), 3995u);
    EXPECT_EQ(got, textOf(20));
    EXPECT_EQ(file.pageReads(), 1);
    EXPECT_EQ(file.pageBytesRead(), kPage);
    // The pointer handed out is still NUL-terminated although the page that
    // holds the NUL has not been read.
    uint32_t length = 0;
    EXPECT_EQ(std::strlen(file.lookup(20, &length)), 3995u);
}

TEST_F(PagedFile, TextsAreServedFromMemoryUntilTheFileIsReopened) {
    EXPECT_EQ(lookupText(file, 10), textOf(10));
    // Another text on the same page, changed on disk after the page was
    // read, still comes from memory.
    writeBytes(path, layoutVkx({{10, std::string(100, 'x')}, {20, std::string(3995, 'y')}}));
    EXPECT_EQ(lookupText(file, 20), textOf(20));
    EXPECT_EQ(file.pageReads(), 1);

    file.close();
    EXPECT_TRUE(file.isClosed());
    EXPECT_EQ(lookupText(file, 10), "");
    ASSERT_EQ(file.open(&ctx), nullptr);
    EXPECT_EQ(lookupText(file, 10), std::string(100, 'x'));
    EXPECT_EQ(file.pageReads(), 2);
}

TEST(MessageFile, TextWithoutItsNulIsNotServed) {
    ScratchDir dir;
    const std::string path = dir.file("nonul.vkx");
    // Entry 1 says "abc" with a NUL at offset 3, but an 'X' stands there.
    std::string area = "abcXdef";
    area += '\0';
    area.resize(kPage, '\0');
    writeBytes(path, rawVkx(VekMessageFile::kMagic, 4, 1, {{0, 0}, {1, 0}, {2, 4}, {3, 8}}, area));
    VekErrorContext ctx;
    VekMessageFile f(path.c_str(), true);
    ASSERT_EQ(f.open(&ctx), nullptr);
    EXPECT_EQ(lookupText(f, 1), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9");
    EXPECT_EQ(lookupText(f, 2), "def");
}

TEST(MessageFile, BadTablesAreRefusedAsInvalidFiles) {
    const uint32_t magic = VekMessageFile::kMagic;
    const std::string page(kPage, '\0');
    std::string twoTexts = std::string("one") + '\0' + "two" + '\0';
    twoTexts.resize(kPage, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"bad magic", rawVkx(0x584B56F0, 2, 0, {{0, 0}, {0, 0}}, "")},
        {"N = 0", rawVkx(magic, 0, 0, {}, "")},
        {"N = 1", rawVkx(magic, 1, 0, {{0, 0}}, "")},
        {"P = 101", rawVkx(magic, 2, 101, {{0, 0}, {0, 0}}, std::string(101 * kPage, '\0'))},
        {"N beyond the file", rawVkx(magic, 0x20000000, 0, {{0, 0}, {0, 0}}, "")},
        {"index cut short", rawVkx(magic, 3, 0, {{0, 0}, {0, 0}}, "").substr(0, 32)},
        {"text area shorter than P pages", rawVkx(magic, 2, 2, {{0, 0}, {0, 0}}, page)},
        {"last offset beyond the text area",
         rawVkx(magic, 3, 1, {{0, 0}, {1, 0}, {2, kPage + 1}}, page)},
        {"offsets not ascending",
         rawVkx(magic, 4, 1, {{0, 0}, {1, 4}, {2, 0}, {3, 8}}, twoTexts)},
        {"no room for a NUL", rawVkx(magic, 4, 1, {{0, 0}, {1, 4}, {2, 4}, {3, 8}}, twoTexts)},
        {"first sentinel after the first text",
         rawVkx(magic, 4, 1, {{0, 1}, {1, 0}, {2, 4}, {3, 8}}, twoTexts)},
        {"numbers not ascending",
         rawVkx(magic, 4, 1, {{0, 0}, {2, 0}, {1, 4}, {3, 8}}, twoTexts)},
        {"duplicate numbers", rawVkx(magic, 4, 1, {{0, 0}, {1, 0}, {1, 4}, {3, 8}}, twoTexts)},
        {"text over three pages",
         rawVkx(magic, 3, 3, {{0, 0}, {1, kPage - 1}, {2, 2 * kPage + 2}},
                std::string(3 * kPage, 'z'))},
    };
    ScratchDir dir;
    VekErrorContext ctx;
    for (const Case& c : cases) {
        const std::string path = dir.file("bad.vkx");
        writeBytes(path, c.bytes);
        VekMessageFile f(path.c_str(), true);
        VekMsg* r = f.open(&ctx);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(r->errorCode(), kVekErrInvalidFile) << c.what;
        EXPECT_EQ(r->text(), "Invalid file " + path) << c.what;
        EXPECT_EQ(r->previous(), nullptr) << c.what;
        EXPECT_TRUE(f.isClosed()) << c.what;
        EXPECT_EQ(lookupText(f, 1), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9") << c.what;
        EXPECT_EQ(f.pageReads(), 0) << c.what;
    }
}

TEST(MessageFile, MissingAndShortFilesGiveTheirReadResults) {
    ScratchDir dir;
    VekErrorContext ctx;
    const std::string missing = dir.file("missing.vkx");
    VekMessageFile absent(missing.c_str(), false);
    VekMsg* r = absent.open(&ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotOpenInput);
    EXPECT_EQ(VekResultMessage(r, "", "|", ""),
              "Cannot open file " + missing + " for input|" + std::strerror(ENOENT));

    const std::string shortFile = dir.file("short.vkx");
    writeBytes(shortFile, std::string("\x58\x4B\x56\xF1\0\0\0\0\0\0", 10));
    VekMessageFile truncated(shortFile.c_str(), false);
    r = truncated.open(&ctx);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotRead);
    EXPECT_EQ(r->text(), "Cannot read from file " + shortFile);
    EXPECT_EQ(r->previous(), nullptr);  // an early end has no system error
    EXPECT_TRUE(truncated.isClosed());
}

// ---- The context's files -------------------------------------------------------

class ContextFiles : public ::testing::Test {
protected:
    // dir/name.vkx holding the given texts.
    void writeVkx(const std::string& name, const std::vector<Text>& texts) {
        writeBytes(dir.file(name + ".vkx"), layoutVkx(texts));
    }
    ScratchDir dir;
    VekErrorContext ctx;
};

TEST_F(ContextFiles, ThePrimaryFileComesBeforeTheBuiltInTable) {
    writeVkx("qel", {{0x40010, "End of %1 reached"}, {0x50001, "From the file: %1"}});
    ASSERT_EQ(ctx.openVkx(dir.path().c_str(), "qel"), nullptr);
    EXPECT_EQ(ctx.rawMessage(0x50001), "From the file: %1");
    EXPECT_EQ(ctx.rawMessage(0x40010), "End of %1 reached");
    EXPECT_EQ(ctx.rawMessage(0x40011), "Cannot read from file %1");
    EXPECT_EQ(ctx.rawMessage(0x50002), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9");
    EXPECT_EQ(VekErrorArgs(0x50001, {"x"}, nullptr, &ctx)->text(), "From the file: x");
}

TEST_F(ContextFiles, OneFileIsPrimaryAndAtMostTenAreExtra) {
    writeVkx("qel", {{1, "one"}});
    const char* d = dir.path().c_str();
    ASSERT_EQ(ctx.openVkx(d, "qel"), nullptr);
    // The same directory and name again is the primary file already: it
    // takes no extra slot, so ten distinct extra names still fit.
    ASSERT_EQ(ctx.openVkx(d, "qel"), nullptr);
    for (int i = 0; i < VekErrorContext::kMaxExtraFiles; ++i)
        ASSERT_EQ(ctx.openVkx(d, ("extra" + std::to_string(i)).c_str()), nullptr) << i;
    VekMsg* r = ctx.openVkx(d, "eleventh");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 0);
    EXPECT_EQ(r->text(), "Too many open vkx files 10");
    EXPECT_EQ(ctx.rawMessage(1), "one");
}

TEST_F(ContextFiles, AFailedPrimaryOpenLeavesTheContextAsItWas) {
    const char* d = dir.path().c_str();
    VekMsg* r = ctx.openVkx(d, "missing");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text(), "Cannot open file " + dir.file("missing.vkx") + " for input");

    writeBytes(dir.file("bad.vkx"), std::string(64, 'x'));
    r = ctx.openVkx(d, "bad");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text(), "Invalid file " + dir.file("bad.vkx"));

    // Neither became the primary file (nor an extra one).
    writeVkx("qel", {{0x40011, "File text"}});
    ASSERT_EQ(ctx.openVkx(d, "qel"), nullptr);
    EXPECT_EQ(ctx.rawMessage(0x40011), "File text");
}

TEST_F(ContextFiles, CloseVkxClosesOnlyThePrimaryFileOfThatName) {
    writeVkx("qel", {{7, "first directory"}});
    writeVkx("other", {{7, "second file"}});
    const char* d = dir.path().c_str();
    ASSERT_EQ(ctx.openVkx(d, "qel"), nullptr);
    EXPECT_EQ(ctx.closeVkx(d, "other"), nullptr);
    EXPECT_EQ(ctx.closeVkx("/elsewhere", "qel"), nullptr);
    EXPECT_EQ(ctx.rawMessage(7), "first directory");

    EXPECT_EQ(ctx.closeVkx(d, "qel"), nullptr);
    EXPECT_EQ(ctx.rawMessage(7), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9");
    ASSERT_EQ(ctx.openVkx(d, "other"), nullptr);  // primary again
    EXPECT_EQ(ctx.rawMessage(7), "second file");
}

TEST_F(ContextFiles, ExtraFilesAreOpenedAndClosedOnEachLookupThatReachesThem) {
    writeVkx("qel", {{1, "primary one"}});
    writeVkx("x1", {{1, "extra one"}, {2, "extra two, first version"}});
    writeVkx("x2", {{2, "second extra two"}, {3, "second extra three"}});
    const char* d = dir.path().c_str();
    ASSERT_EQ(ctx.openVkx(d, "qel"), nullptr);
    ASSERT_EQ(ctx.openVkx(d, "absent"), nullptr);  // kept unopened; skipped
    ASSERT_EQ(ctx.openVkx(d, "x1"), nullptr);
    ASSERT_EQ(ctx.openVkx(d, "x2"), nullptr);

    const int fds = openDescriptors();
    EXPECT_EQ(ctx.rawMessage(1), "primary one");
    EXPECT_EQ(ctx.rawMessage(2), "extra two, first version");
    EXPECT_EQ(ctx.rawMessage(3), "second extra three");
    EXPECT_EQ(ctx.rawMessage(4), "VEK Error: %1 %2 %3 %4 %5 %6 %7 %8 %9");
    EXPECT_EQ(openDescriptors(), fds);  // no extra file is held open

    // Each lookup opens the file afresh, so a changed file is seen at once.
    writeVkx("x1", {{2, "extra two, second version"}});
    EXPECT_EQ(ctx.rawMessage(2), "extra two, second version");
}

TEST_F(ContextFiles, LookupsMakeNoResults) {
    // A lookup that reaches an extra file which cannot be opened must not
    // recycle ring blocks: the result asking for its text may be among them.
    const char* d = dir.path().c_str();
    writeVkx("qel", {});
    ASSERT_EQ(ctx.openVkx(d, "qel"), nullptr);
    ASSERT_EQ(ctx.openVkx(d, "absent"), nullptr);
    VekMsg* oldest = VekErrorArgs(0x40011, {"kept"}, nullptr, &ctx);
    for (int i = 0; i < VekErrorContext::kRingSize - 1; ++i) vkIgnore(VekError(0x40010, &ctx));  // fills the ring
    VekMsg* last = ctx.lastResult();
    EXPECT_EQ(oldest->text(), "Cannot read from file kept");
    EXPECT_EQ(ctx.lastResult(), last);
}

TEST(GeneratedLibrary, TheBuildsMessageFileAnswersTheFoundationTexts) {
    VekErrorContext ctx;
    ASSERT_EQ(ctx.openVkx(QEL_TEST_LIBDIR, "qel"), nullptr);
    EXPECT_EQ(VekErrorArgs(kVekMsgProgress, {"50"}, nullptr, &ctx)->text(), "50% done");
    EXPECT_EQ(ctx.rawMessage(kVekErrOutOfMemory), "Insufficent memory");
    EXPECT_EQ(VekErrorArgs(kVekErrInvalidFile, {"f"}, nullptr, &ctx)->text(), "Invalid file f");
    for (long n : {0x40021L, 0x40022L, 0x40024L, 0x40025L})
        EXPECT_NE(ctx.rawMessage(n).substr(0, 10), "VEK Error:") << n;
}

}  // namespace
