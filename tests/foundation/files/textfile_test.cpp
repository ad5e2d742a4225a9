// VekTextFile: lines (LF, CR LF, lone CR, NUL, cut lines), putLine and its
// count, positioning, lengths and write-back. Most cases run over an
// in-memory file; the opening functions run over real files in a temporary
// directory.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/textfile.h"
#include "support/scratch_dir.h"
#include "support/memfile.h"
#include "support/trouble_recorder.h"

namespace {

class TextFileTest : public ::testing::Test {
protected:
    void SetUp() override { VekErrorInit(); }
    // The file goes before VekErrorQuit, since its last release may write the window back and
    // report a failure through the error context.
    void TearDown() override {
        drop();
        VekErrorQuit();
    }

    // A text file over an in-memory file holding text.
    VekTextFile* over(const std::string& text, int write = 0, long size = 1024,
                      long readBehind = 512) {
        drop();
        auto* f = new MemFile("mem.txt", text);
        // The state is shared with the MemFile, so a test can still read the contents and the
        // destroyed flag after the text file has deleted the MemFile.
        state = f->state();
        VekMsg* r = nullptr;
        tf = new VekTextFile(r, f, size, readBehind, write);
        EXPECT_EQ(r, nullptr);
        return tf;
    }
    // Clearing the pointer makes a second call harmless. Tests drop the file themselves, over()
    // drops the previous one, and TearDown calls this once more.
    void drop() {
        if (tf) tf->removeReference();
        tf = nullptr;
    }
    int64_t position() const { return tf->tell().asInt64(); }

    VekTextFile* tf = nullptr;
    std::shared_ptr<MemFileState> state;
};

// The returned text and the bytes consumed differ where a line end is converted: "ab\r\n" comes
// back as the three characters "ab\n" but moves the position by 4. Comparing both catches a reader
// that returns the right text and loses its place.
struct Line {
    std::string text;
    int64_t advance;  // how far the position moved
    bool operator==(const Line& o) const { return text == o.text && advance == o.advance; }
};

// Lets a failed comparison print lines in readable form.
std::ostream& operator<<(std::ostream& os, const Line& l) {
    return os << "{\"" << l.text << "\", +" << l.advance << "}";
}

struct LineCase {
    const char* what;
    std::string file;
    unsigned long size;  // getLine's buffer size
    std::vector<Line> lines;
};

TEST_F(TextFileTest, GetLineReadsEveryLineEndAlikeAndCutsLongLines) {
    // The buffer size includes the closing NUL, so size 4 holds at most three characters. For
    // "ab\r\nz" with size 3, "ab" fills the buffer and moves 2; the next call returns "\n" and
    // moves 2 over CR and LF together. With size 4 the converted line end still fits, so one call
    // returns "ab\n" and moves 4.
    const LineCase cases[] = {
        {"CR LF is one line end; a last line without end", "ab\r\nc", 1024,
         {{"ab\n", 4}, {"c", 1}}},
        {"LF, lone CR, empty line", "a\rb\n\nc\r", 1024,
         {{"a\n", 2}, {"b\n", 2}, {"\n", 1}, {"c\n", 2}}},
        {"LF CR is two line ends", "a\n\rb", 1024, {{"a\n", 2}, {"\n", 1}, {"b", 1}}},
        {"a NUL reads as a blank", std::string("x\0y\n", 4), 1024, {{"x y\n", 4}}},
        {"a line longer than size - 1 comes in pieces", "abcdef", 4, {{"abc", 3}, {"def", 3}}},
        {"the line end alone when the text filled the buffer", "abc\n", 4,
         {{"abc", 3}, {"\n", 1}}},
        {"CR LF split by the cut", "ab\r\nz", 3, {{"ab", 2}, {"\n", 2}, {"z", 1}}},
        {"CR LF just inside the buffer", "ab\r\nz", 4, {{"ab\n", 4}, {"z", 1}}},
        {"a buffer of one byte holds only the NUL", "ab", 1, {{"", 0}}},
        {"an empty file has no line", "", 1024, {}},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.what);
        over(c.file);
        std::vector<Line> got;
        // The eight extra bytes are filled with '#', and the one at index c.size shows whether
        // getLine wrote beyond the size it was given.
        std::vector<char> buffer(c.size + 8, '#');
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            // 999 is no case's answer, so a count that getLine fails to set is noticed.
            unsigned long count = 999;
            int64_t before = position();
            ASSERT_EQ(tf->getLine(buffer.data(), c.size, count), nullptr);
            EXPECT_EQ(count, std::strlen(buffer.data()));
            got.push_back({std::string(buffer.data(), count), position() - before});
            EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer";
        }
        EXPECT_EQ(got, c.lines);
        // A one-byte buffer never advances, so that case is still at position 0 with "ab" unread
        // and has no end of file to check.
        if (c.size > 1) {
            unsigned long count = 999;
            VekMsg* r = tf->getLine(buffer.data(), c.size, count);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
            EXPECT_EQ(r->text(), "Unexpected end-of-file in file mem.txt");
            EXPECT_EQ(count, 0u);
        }
    }
}

// Lines are scanned in the window: a line longer than the window, a CR LF
// or a NUL on a window's edge read the same through any window size as
// through one window holding the whole file.
TEST_F(TextFileTest, LinesAreTheSameThroughEveryWindowSize) {
    // The middle part needs its explicit length, because a string built from a plain literal would
    // stop at the NUL inside it.
    const std::string text = std::string("short\nab\r\ncd\rlonger than any small window\r\n") +
                             std::string("nul\0inside\n\n\r\rx\r\n", 18) + "last";
    // Reads the whole text through one window setting and returns the lines with their advances.
    // The loop ends at the first message, and the position check after it proves that this was the
    // end of the text and not an earlier failure.
    auto linesOf = [&](long window, long readBehind, unsigned long size) {
        over(text, 0, window, readBehind);
        std::vector<Line> lines;
        std::vector<char> buffer(size + 1, '#');
        unsigned long count = 0;
        for (int64_t before = 0; tf->getLine(buffer.data(), size, count) == nullptr;
             before = position()) {
            EXPECT_EQ(buffer[size], '#') << "wrote past the buffer";
            lines.push_back({std::string(buffer.data(), count), position() - before});
        }
        EXPECT_EQ(position(), static_cast<int64_t>(text.size()));
        return lines;
    };
    // Size 2 leaves room for one character a call and so cuts almost every line, while 64 holds
    // each line whole. The sizes between them put the cuts at varying places relative to the
    // window edges.
    for (unsigned long size : {2ul, 4ul, 7ul, 64ul}) {
        // A 4096-byte window takes in the whole text, so no line crosses an edge. The result is
        // the reference for the small windows with the same buffer size.
        const std::vector<Line> whole = linesOf(4096, 0, size);
        // A window of 0 is accepted too and must give the same lines as the others.
        for (long window : {0L, 1L, 2L, 3L, 5L, 8L}) {
            for (long readBehind : {0L, 4L}) {
                SCOPED_TRACE("size " + std::to_string(size) + ", window " +
                             std::to_string(window) + ", read-behind " +
                             std::to_string(readBehind));
                EXPECT_EQ(linesOf(window, readBehind, size), whole);
            }
        }
    }
    // The comparisons above only set the reader against itself, so one line is pinned to fixed
    // values. The text has 28 characters; with CR LF it takes 30 bytes of the file, though only 29
    // characters are returned.
    EXPECT_EQ(linesOf(4096, 0, 64)[3], (Line{"longer than any small window\n", 30}));
}

TEST_F(TextFileTest, LinesOfASmallFileComeFromOneRead) {
    std::string text;
    // Ten lines of 7 bytes and thirty of 8 make 310 bytes, well inside the default window of 1024.
    for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + "\n";
    over(text);
    char buffer[1024];
    unsigned long count = 0;
    int lines = 0;
    while (tf->getLine(buffer, sizeof buffer, count) == nullptr) ++lines;
    EXPECT_EQ(lines, 40);
    // The count includes the last call, the one that failed: finding the end of the file must not
    // cost a second read.
    EXPECT_EQ(state->readCalls(), 1);
}

TEST_F(TextFileTest, AReaderAtTheEndSeesLinesAddedToTheFile) {
    over("one\n");
    char buffer[64];
    unsigned long count = 0;
    ASSERT_EQ(tf->getLine(buffer, sizeof buffer, count), nullptr);
    // The end has been reached and the next call fails. Neither may be remembered as final, since
    // after the file grows reading has to continue at position 4 with "two".
    EXPECT_TRUE(tf->atEOF());
    ASSERT_NE(tf->getLine(buffer, sizeof buffer, count), nullptr);
    state->setText("one\ntwo\n");
    ASSERT_EQ(tf->getLine(buffer, sizeof buffer, count), nullptr);
    EXPECT_STREQ(buffer, "two\n");
}

TEST_F(TextFileTest, PutLineAddsALineEndAndCountsTheWholeLine) {
    // The maximum covers the line end as well: "abcdef" with 4 keeps three characters and adds the
    // line feed. A maximum of 0 still writes the line feed, so count is 1 and exceeds the maximum.
    struct Case {
        const char* line;
        unsigned long maximum;
        std::string written;
    } cases[] = {
        {"abc", 100, "abc\n"},
        {"abc\n", 100, "abc\n"},
        {"a\nb", 100, "a\nb"},  // a line feed anywhere: no line end added
        {"abcdef", 4, "abc\n"},
        {"", 100, "\n"},
        {"abc", 0, "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        over("", 1);
        unsigned long count = 0;
        ASSERT_EQ(tf->putLine(c.line, c.maximum, count), nullptr);
        // Count and position both include the added line end, so a caller can add up counts to
        // know where it is in the file.
        EXPECT_EQ(count, c.written.size());
        EXPECT_EQ(position(), static_cast<int64_t>(c.written.size()));
        ASSERT_EQ(tf->flush(), nullptr);
        EXPECT_EQ(state->text(), c.written);
    }
}

TEST_F(TextFileTest, WrittenLinesReadBackBeforeAndAfterTheWriteBack) {
    over("", 1);
    unsigned long count = 0;
    ASSERT_EQ(tf->putLine("first", 100, count), nullptr);
    ASSERT_EQ(tf->putLine("second", 100, count), nullptr);
    EXPECT_EQ(state->text(), "");  // still in the window
    VekFileOffset length;
    ASSERT_EQ(tf->getLength(length), nullptr);
    // "first\n" is 6 bytes and "second\n" is 7, although the binary file is still empty.
    EXPECT_EQ(length.asInt64(), 13);  // the window's bytes count
    ASSERT_EQ(tf->seek(0, VekFileOffset()), nullptr);
    char buffer[64];
    ASSERT_EQ(tf->getLine(buffer, sizeof buffer, count), nullptr);
    EXPECT_STREQ(buffer, "first\n");
    ASSERT_EQ(tf->getLine(buffer, sizeof buffer, count), nullptr);
    EXPECT_STREQ(buffer, "second\n");
    ASSERT_EQ(tf->flush(), nullptr);
    EXPECT_EQ(state->text(), "first\nsecond\n");
    // The seek and the reads in between did not flush the binary file; the one flush is the
    // explicit call.
    EXPECT_EQ(state->flushes, 1);
}

TEST_F(TextFileTest, SeekOrigins) {
    // Origin 0 counts from the start, 1 from the current position and 2 from the end of the
    // ten-byte file. Starting at 3, a relative 4 gives 7 and a relative -4 gives -1, which becomes
    // 0; -4 from the end gives 6. Only a file open for writing may be positioned past its end,
    // where a later write can extend it.
    struct Case {
        const char* what;
        int write;
        int64_t start;
        long origin;
        int64_t offset;
        int64_t expected;
    } cases[] = {
        {"from the start", 0, 3, 0, 5, 5},
        {"negative becomes 0", 0, 3, 0, -5, 0},
        {"relative", 0, 3, 1, 4, 7},
        {"relative before the start", 0, 3, 1, -4, 0},
        {"from the end", 0, 3, 2, 0, 10},
        {"back from the end", 0, 3, 2, -4, 6},
        {"past the end of a file being read: cut to its length", 0, 3, 0, 50, 10},
        {"past the end of a file being written: kept", 1, 3, 0, 50, 50},
        {"an unknown origin keeps the position", 0, 3, 7, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        over("0123456789", c.write);
        // Every case first moves to its start, which gives the relative cases a base and shows
        // that the unknown origin leaves the position alone.
        ASSERT_EQ(tf->seek(0, VekFileOffset::fromInt64(c.start)), nullptr);
        ASSERT_EQ(tf->seek(c.origin, VekFileOffset::fromInt64(c.offset)), nullptr);
        EXPECT_EQ(position(), c.expected);
    }
}

TEST_F(TextFileTest, SeekingToTheEndCountsBytesNotYetWrittenBack) {
    over("", 1);
    long count = 0;
    ASSERT_EQ(tf->write("hello", 5, count), nullptr);
    // Without this step the position would already be 5 after the write, and the seek to the end
    // would prove nothing.
    ASSERT_EQ(tf->seek(0, VekFileOffset()), nullptr);
    ASSERT_EQ(tf->seek(2, VekFileOffset()), nullptr);
    EXPECT_EQ(position(), 5);
    ASSERT_EQ(tf->write(" world", 6, count), nullptr);
    ASSERT_EQ(tf->flush(), nullptr);
    EXPECT_EQ(state->text(), "hello world");
}

TEST_F(TextFileTest, SeekSetComparesTheWholeOffset) {
    over("", 1);
    // This is 4294967301, whose low 32 bits are 5. A comparison of the low half alone would take
    // it for the current position and skip the move.
    const int64_t far = (int64_t{1} << 32) + 5;
    ASSERT_EQ(tf->seekSet(VekFileOffset(5)), nullptr);
    ASSERT_EQ(tf->seekSet(VekFileOffset::fromInt64(far)), nullptr);
    EXPECT_EQ(position(), far);
}

TEST_F(TextFileTest, AFileOpenedForReadingRefusesWrites) {
    over("text\n");
    // The 9 here and in lineCount shows that a refused write sets the count to 0 and does not
    // leave the caller's old value.
    long count = 9;
    VekMsg* r = tf->write("x", 1, count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotWrite);
    EXPECT_EQ(r->text(), "Cannot write to file mem.txt");
    EXPECT_EQ(count, 0);
    unsigned long lineCount = 9;
    r = tf->putLine("x", 10, lineCount);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotWrite);
    EXPECT_EQ(lineCount, 0u);
    r = tf->setLength(VekFileOffset(2));
    ASSERT_NE(r, nullptr);
    // Changing the length is refused with a code of its own, unlike write and putLine, which share
    // one.
    EXPECT_EQ(r->errorCode(), 0x40005);
    EXPECT_EQ(state->text(), "text\n");
}

TEST_F(TextFileTest, SetLengthIsNotUndoneByAWindowWrittenBackLater) {
    over("0123456789", 1);
    long count = 0;
    ASSERT_EQ(tf->seek(0, VekFileOffset(6)), nullptr);
    ASSERT_EQ(tf->write("xy", 2, count), nullptr);  // dirty window at [6, 8)
    // The dirty bytes at 6 and 7 lie beyond the new length of 4. Left pending, they would lengthen
    // the file again at the next write-back.
    ASSERT_EQ(tf->setLength(VekFileOffset(4)), nullptr);
    EXPECT_EQ(state->text(), "0123");
    VekFileOffset length;
    ASSERT_EQ(tf->getLength(length), nullptr);
    EXPECT_EQ(length.asInt64(), 4);
    // The last release writes back what is still pending, so this is where a stale window would
    // show. The contents are read from the shared state, as the file is gone by then.
    drop();
    EXPECT_EQ(state->text(), "0123");
}

TEST_F(TextFileTest, FlushReturnsAWriteBackFailureAndTheLastReleaseReportsIt) {
    // Records the messages that reach the error context, which tells a returned failure apart from
    // a reported one.
    TroubleRecorder trouble(VekGetErrorContext());
    over("", 1);
    unsigned long count = 0;
    ASSERT_EQ(tf->putLine("pending", 100, count), nullptr);
    // Set only after putLine, which succeeds because it just fills the window. The failure
    // therefore belongs to the write-back.
    state->failWrite = true;
    VekMsg* r = tf->flush();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotWrite);
    // flush hands its message to the caller and does not report it as well, so one failure is not
    // announced twice.
    EXPECT_TRUE(trouble.codes.empty());
    // The line is still pending after the failed flush, so the release tries again. It has no
    // message to return, so this failure goes to the error context, and the binary file is deleted
    // all the same.
    drop();
    ASSERT_EQ(trouble.codes.size(), 1u);
    EXPECT_EQ(trouble.codes[0], kVekErrCannotWrite);
    EXPECT_EQ(trouble.destinations[0], VekMsg::DestTrouble);
    EXPECT_TRUE(state->destroyed);
}

TEST_F(TextFileTest, AFailingBinaryFlushIsReturned) {
    over("", 1);
    // Nothing is waiting in the window, so the message can only come from the flush of the binary
    // file itself.
    state->failFlush = true;
    VekMsg* r = tf->flush();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotWrite);
}

TEST_F(TextFileTest, TheLastReferenceDeletesTheFile) {
    over("x");
    EXPECT_EQ(tf->references(), 1u);
    tf->addReference();
    // The return value is the number of references left, so 1 means that the file is still alive.
    EXPECT_EQ(tf->removeReference(), 1u);
    EXPECT_FALSE(state->destroyed);
    tf->removeReference();
    // The release above deleted the object. Without this, TearDown would release it a second time.
    tf = nullptr;
    EXPECT_TRUE(state->destroyed);
}

TEST_F(TextFileTest, ReadAdvancesAndBufferSizeCanChange) {
    over("0123456789");
    char bytes[4] = {};
    long count = 0;
    ASSERT_EQ(tf->read(bytes, 4, count), nullptr);
    EXPECT_EQ(std::string(bytes, 4), "0123");
    EXPECT_EQ(position(), 4);
    // Changing the window must not move the position or lose data: the next read continues with
    // "4567".
    ASSERT_EQ(tf->bufferSize(16, 4), nullptr);
    EXPECT_EQ(tf->bufferSize(), 16);
    VekMsg* r = tf->read(bytes, 4, count);
    EXPECT_EQ(r, nullptr);
    EXPECT_EQ(std::string(bytes, 4), "4567");
    // Two of the four bytes are left. The read delivers them, counts 2 and advances to 10, but
    // still returns a message, so callers must look at count even on failure.
    r = tf->read(bytes, 4, count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(position(), 10);
}

// ---- Opening by name, over real files -------------------------------------

class TextFileOpenTest : public ::testing::Test {
protected:
    void SetUp() override { VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }
    ScratchDir dir;
};

TEST_F(TextFileOpenTest, OpenReadReadsLinesOfALocalFile) {
    const std::string path = dir.put("a.txt", "alpha\r\nbeta\n");
    VekTextFile* tf = nullptr;
    ASSERT_EQ(VekTextFileOpenRead(path.c_str(), tf, 1024, 512), nullptr);
    ASSERT_NE(tf, nullptr);
    EXPECT_EQ(tf->references(), 1u);
    EXPECT_EQ(std::string(tf->name()), path);
    char buffer[64];
    unsigned long count = 0;
    ASSERT_EQ(tf->getLine(buffer, sizeof buffer, count), nullptr);
    EXPECT_STREQ(buffer, "alpha\n");
    ASSERT_EQ(tf->getLine(buffer, sizeof buffer, count), nullptr);
    EXPECT_STREQ(buffer, "beta\n");
    VekMsg* r = tf->getLine(buffer, sizeof buffer, count);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
    tf->removeReference();
}

TEST_F(TextFileOpenTest, OpeningAMissingFileGivesNoFileAndWrapsTheCause) {
    const std::string path = dir.file("missing.txt");
    // The first round opens for reading and the second for reading and writing. Both must fail
    // alike, which also shows that opening for writing does not create a missing file.
    for (int write = 0; write < 2; ++write) {
        VekTextFile* tf = reinterpret_cast<VekTextFile*>(&write);  // must become null
        VekMsg* r = write ? VekTextFileOpenReadWrite(path.c_str(), tf, 1024, 512)
                          : VekTextFileOpenRead(path.c_str(), tf, 1024, 512);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->errorCode(), 0x40007);
        // The outer code says that the text file could not be opened; the message behind it keeps
        // the reason from the layer below.
        EXPECT_NE(r->previous(), nullptr);
        EXPECT_EQ(tf, nullptr);
    }
}

TEST_F(TextFileOpenTest, OpenReadWriteWritesInPlace) {
    const std::string path = dir.put("rw.txt", "0123456789");
    VekTextFile* tf = nullptr;
    ASSERT_EQ(VekTextFileOpenReadWrite(path.c_str(), tf, 1024, 512), nullptr);
    ASSERT_EQ(tf->seek(0, VekFileOffset(2)), nullptr);
    long count = 0;
    ASSERT_EQ(tf->write("ab", 2, count), nullptr);
    ASSERT_EQ(tf->flush(), nullptr);
    tf->removeReference();
    // Two bytes at offset 2 are replaced and the other eight stay, so opening for writing does not
    // empty the file.
    EXPECT_EQ(ScratchDir::contents(path), "01ab456789");
}

TEST_F(TextFileOpenTest, CreateMakesANewFileOrEmptiesAnExistingOne) {
    const std::string fresh = dir.file("new.txt");
    const std::string old = dir.put("old.txt", "previous contents\n");
    // Both paths go through the same checks. Had the old contents survived, the length would not
    // be 0 and text would follow "fresh\n" at the end.
    for (const std::string& path : {fresh, old}) {
        SCOPED_TRACE(path);
        VekTextFile* tf = nullptr;
        ASSERT_EQ(VekTextFileCreate(path.c_str(), tf, 1024, 512, 0), nullptr);
        ASSERT_NE(tf, nullptr);
        EXPECT_TRUE(tf->isWritable());
        VekFileOffset length;
        ASSERT_EQ(tf->getLength(length), nullptr);
        EXPECT_EQ(length.asInt64(), 0);
        unsigned long count = 0;
        ASSERT_EQ(tf->putLine("fresh", 100, count), nullptr);
        ASSERT_EQ(tf->flush(), nullptr);
        tf->removeReference();
        EXPECT_EQ(ScratchDir::contents(path), "fresh\n");
    }
}

TEST_F(TextFileOpenTest, CreateEmptiesAnExistingFileInPlace) {
    // As fopen "w": the file itself is kept, so another link to it sees the
    // new contents.
    const std::string path = dir.put("linked.txt", "old old old\n");
    const std::string link = dir.file("link.txt");
    ASSERT_EQ(::link(path.c_str(), link.c_str()), 0);
    VekTextFile* tf = nullptr;
    ASSERT_EQ(VekTextFileCreate(path.c_str(), tf, 1024, 512, 0), nullptr);
    unsigned long count = 0;
    ASSERT_EQ(tf->putLine("new", 100, count), nullptr);
    tf->removeReference();  // the last release writes the window back
    EXPECT_EQ(ScratchDir::contents(link), "new\n");
}

TEST_F(TextFileOpenTest, CreatePreSizesTheFile) {
    const std::string path = dir.file("sized.txt");
    VekTextFile* tf = nullptr;
    // The last argument counts units of 1024 bytes, so 2 gives a file of 2048 bytes; the 0 in the
    // other tests means no size in advance.
    ASSERT_EQ(VekTextFileCreate(path.c_str(), tf, 1024, 512, 2), nullptr);
    VekFileOffset length;
    ASSERT_EQ(tf->getLength(length), nullptr);
    EXPECT_EQ(length.asInt64(), 2048);
    tf->removeReference();
    // The size is checked on disk after the release as well, so the space is really in the file
    // and not just counted by the open object.
    EXPECT_EQ(std::filesystem::file_size(path), 2048u);
}

TEST_F(TextFileOpenTest, CreateInAMissingDirectoryFails) {
    const std::string path = dir.file("no/such/dir/x.txt");
    VekTextFile* tf = nullptr;
    VekMsg* r = VekTextFileCreate(path.c_str(), tf, 1024, 512, 0);
    ASSERT_NE(r, nullptr);
    // A failed creation has a different code from a failed open, which gives 0x40007, and it wraps
    // its cause in the same way.
    EXPECT_EQ(r->errorCode(), 0x40001);
    EXPECT_NE(r->previous(), nullptr);
    EXPECT_EQ(tf, nullptr);
}

}  // namespace
