// File helpers: unique scratch names, appending, line reading with any line
// end, seeks and sizes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "foundation/files/iohandlers.h"
#include "qel/errorhandler.h"
#include "qel/filehelpers.h"
#include "foundation/mempool.h"
#include "qel/vekfile.h"
#include "support/scratch_dir.h"

namespace {

// "a" and the last five digits of the process id, least significant first.
std::string pidPart() {
    unsigned long pid = static_cast<unsigned long>(::getpid());
    std::string s = "a";
    // The id is divided down digit by digit, so an id shorter than five digits is filled up with
    // zeros: 42 gives "a24000", while 1234567 loses its two leading digits and gives "a76543".
    for (int i = 0; i < 5; ++i, pid /= 10) s += static_cast<char>('0' + pid % 10);
    return s;
}

// makeTempName takes a writable char buffer, so the template is copied with its terminating NUL,
// and the result is copied out before the buffer goes away. A null result becomes the text
// "(null)", which lets the cases compare plain strings.
std::string tempName(const std::string& templ) {
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    char* r = makeTempName(buf.data());
    return r ? std::string(r) : std::string("(null)");
}

TEST(MakeTempNameTest, FirstCandidateIsTheReversedProcessId) {
    ScratchDir dir;
    std::string base = dir.file("tmp");
    std::string made = tempName(base + "XXXXXX");
    // Only the six X are replaced, by one letter and five digits, so the name keeps the length of
    // its template.
    EXPECT_EQ(made, base + pidPart());
    // The name is taken: an empty file of the caller's own now stands there.
    EXPECT_EQ(ScratchDir::contents(made), "");
    // A null message means success here, so this says that the file is there.
    EXPECT_EQ(VekFileExists(made.c_str()), nullptr);
    // The template must end in exactly six X. Five, seven and a text shorter than six are refused
    // alike, and so is a template whose directory is missing, where no file can be made.
    EXPECT_EQ(tempName(base + "XXXXX"), "(null)");
    EXPECT_EQ(tempName(base + "XXXXXXX"), "(null)");
    EXPECT_EQ(tempName("XXXX"), "(null)");
    EXPECT_EQ(tempName(dir.file("no/such/dir/tmpXXXXXX")), "(null)");
}

TEST(MakeTempNameTest, CandidatesAdvanceAndNeverRepeat) {
    ScratchDir dir;
    std::string base = dir.file("t");
    const std::string p = pidPart();
    std::vector<std::string> names;
    std::set<std::string> distinct;
    // Each call leaves its file in the directory, so the next call with the same template finds
    // that name taken and has to move on to the next candidate.
    for (int i = 0; i < 60; ++i) {
        names.push_back(tempName(base + "XXXXXX"));
        distinct.insert(names.back());
    }
    EXPECT_EQ(distinct.size(), names.size());
    EXPECT_EQ(names[0], base + p);
    // The letters count upwards in front of the digits. Calls 0 to 25 use one letter, a to z,
    // before all five digits. From call 26 on, two letters stand there and the first digit is
    // dropped, so the length stays six: 26 is "aa", 27 is "ab", and 52 = 26 + 26 is "ba". As p
    // begins with its own "a", substr(1) leaves five digits and substr(2) leaves four.
    EXPECT_EQ(names[1], base + "b" + p.substr(1));
    EXPECT_EQ(names[25], base + "z" + p.substr(1));
    EXPECT_EQ(names[26], base + "aa" + p.substr(2));
    EXPECT_EQ(names[27], base + "ab" + p.substr(2));
    EXPECT_EQ(names[52], base + "ba" + p.substr(2));

    // A name someone else holds, even a dangling link, is passed over and
    // never written through.
    ScratchDir other;
    std::string victim = other.file("victim");
    // The link occupies the first candidate but points to a file that does not exist. A plain
    // existence test that follows links would take the name for free, and opening it would then
    // create victim.
    ASSERT_EQ(::symlink(victim.c_str(), other.file("t" + p).c_str()), 0);
    EXPECT_EQ(tempName(other.file("tXXXXXX")), other.file("tb" + p.substr(1)));
    EXPECT_FALSE(ScratchDir::present(victim));
}

TEST(MakeTempNameTest, MakeTempPathJoinsTheDirectory) {
    ScratchDir dir;
    // The directory is given with and without its closing slash, and both must lead to the same
    // joined path.
    for (std::string d : {dir.path(), dir.path() + "/"}) {
        char* made = makeTempPath(d.c_str(), "qelogXXXXXX");
        ASSERT_NE(made, nullptr);
        // rfind with start 0 can match at the front only, so this tests that the path begins with
        // the directory and "qelog".
        EXPECT_EQ(std::string(made).rfind(dir.file("qelog"), 0), 0u) << made;
        EXPECT_TRUE(ScratchDir::present(made));
        // The path belongs to the caller and goes back through myfree, not through free or delete.
        myfree(made);
    }
    EXPECT_EQ(makeTempPath(dir.path().c_str(), "qelogXXXXX"), nullptr);
    EXPECT_EQ(makeTempPath(dir.file("missing").c_str(), "qelogXXXXXX"), nullptr);
}

TEST(AppendFileTest, CreatesOrExtendsTheTarget) {
    ScratchDir dir;
    std::string source;
    // The pattern repeats after 23 bytes, which does not divide the copy's piece of 512 bytes, so
    // a piece lost, doubled or swapped changes the text. 1300 bytes make two whole pieces and a
    // rest of 276.
    for (int i = 0; i < 1300; ++i) source += static_cast<char>('a' + i % 23);
    std::string src = dir.put("src", source);
    std::string target = dir.file("target");
    EXPECT_EQ(appendFile(src.c_str(), target.c_str()), 1);
    EXPECT_EQ(ScratchDir::contents(target), source);
    EXPECT_EQ(appendFile(src.c_str(), target.c_str()), 1);
    EXPECT_EQ(ScratchDir::contents(target), source + source);

    // Whole pieces, and an empty source.
    std::string exact = dir.put("exact", std::string(1024, 'e'));
    // The 1024 bytes of the file before are exactly two pieces, so no short piece with data marks
    // the end of that copy. An empty source counts as a success that adds nothing.
    std::string empty = dir.put("empty", "");
    std::string t2 = dir.put("t2", "head");
    EXPECT_EQ(appendFile(exact.c_str(), t2.c_str()), 1);
    EXPECT_EQ(appendFile(empty.c_str(), t2.c_str()), 1);
    EXPECT_EQ(ScratchDir::contents(t2), "head" + std::string(1024, 'e'));
}

TEST(AppendFileTest, FailuresAnswerZero) {
    ScratchDir dir;
    std::string target = dir.put("target", "keep");
    // Reports go to the console; keep them out of the test's output.
    FILE* sink = std::tmpfile();
    vkSetConsoleStreams(nullptr, sink, sink);
    EXPECT_EQ(appendFile(dir.file("missing").c_str(), target.c_str()), 0);
    // Here the source opens and the target cannot be made, as its directory is missing.
    EXPECT_EQ(appendFile(target.c_str(), dir.file("no/dir/target").c_str()), 0);
    // A source that is a directory opens as nothing.
    EXPECT_EQ(appendFile(dir.path().c_str(), target.c_str()), 0);
    // The streams are taken back before sink is closed, or a later report would go to a closed
    // FILE.
    vkSetConsoleStreams(nullptr, nullptr, nullptr);
    std::fclose(sink);
    // None of the three failures may have changed a byte of the target.
    EXPECT_EQ(ScratchDir::contents(target), "keep");
}

// Files of the extension "flaky": their bytes live in memory, and each file
// fails the operations it is told to.
struct FlakyFile : VekAbsBinaryFile {
    // Not owned: it points into the handler, so the bytes outlive this object and the test can
    // look at them after the copy has finished with the file.
    std::string* bytes;
    bool failRead, failWrite, failCut;
    FlakyFile(std::string* b, bool r, bool w, bool c) : bytes(b), failRead(r), failWrite(w), failCut(c) {}
    VekMsg* getLength(VekFileOffset& l) override {
        l = VekFileOffset::fromInt64(static_cast<int64_t>(bytes->size()));
        return nullptr;
    }
    // Cuts or extends the string. With failCut set it changes nothing, which stands for a target
    // that cannot be restored after a failed copy.
    VekMsg* setLength(const VekFileOffset& l) override {
        if (failCut) return VekError(0x40005, nullptr);
        bytes->resize(static_cast<std::size_t>(l.asInt64()));
        return nullptr;
    }
    VekMsg* modificationTime(long&) override { return nullptr; }
    VekString name() override { return "flaky"; }
    VekMsg* flush() override { return nullptr; }
    // A read that gets fewer than n bytes reports end of file along with the count. For a source
    // of 2000 bytes, a read of 512 at 1536 gives 464 bytes and kVekErrEndOfFile. A caller must
    // therefore use the count even when a message comes back, and tell this code from a true read
    // error.
    VekMsg* read(const VekFileOffset& at, void* buf, unsigned long n, long& count) override {
        auto pos = static_cast<std::size_t>(at.asInt64());
        count = 0;
        // The read at position 0 succeeds, so the target has already grown when the error comes
        // and there is something to cut back.
        if (failRead && pos > 0) return VekError(0x40003, nullptr);  // after one piece
        if (pos < bytes->size()) count = static_cast<long>(std::min<std::size_t>(n, bytes->size() - pos));
        std::memcpy(buf, bytes->data() + pos, static_cast<std::size_t>(count));
        return static_cast<unsigned long>(count) < n ? VekError(kVekErrEndOfFile, nullptr) : nullptr;
    }
    VekMsg* write(const VekFileOffset& at, const void* buf, unsigned long n, long& count) override {
        auto pos = static_cast<std::size_t>(at.asInt64());
        count = 0;
        // Behind the four bytes of "head", the pieces start at 4, 516 and 1028. The first two pass
        // and the third is refused.
        if (failWrite && pos >= 1000) return VekError(0x40004, nullptr);  // after some pieces
        // Only a write that ends behind the last byte makes the string longer; one inside it
        // overwrites in place.
        if (bytes->size() < pos + n) bytes->resize(pos + n);
        std::memcpy(bytes->data() + pos, buf, n);
        count = static_cast<long>(n);
        return nullptr;
    }
};

// Holds the bytes of both files and the failures to inject. Each open makes a new FlakyFile that
// copies the flags, so they must be set before appendFile is called.
struct FlakyHandler : VekIoHandler {
    std::string source, target;
    bool failRead = false, failWrite = false, failCut = false;
    VekString scheme() override { return ""; }
    VekString extension() override { return "flaky"; }
    // Any name but "src.flaky" means the target.
    std::string* bytesOf(const char* n) { return std::string(n) == "src.flaky" ? &source : &target; }
    // Creating is refused, so a copy to this kind of file can succeed only by opening the target
    // that is there.
    VekMsg* create(const char*, VekAbsBinaryFile*&, long) override { return VekError(1, nullptr); }
    VekMsg* open(const char* n, VekAbsBinaryFile*& f, int) override {
        f = new FlakyFile(bytesOf(n), failRead, failWrite, failCut);
        return nullptr;
    }
    VekMsg* rename(const char*, const char*) override { return nullptr; }
    VekMsg* remove(const char*) override { return nullptr; }
    VekMsg* exists(const char*) override { return nullptr; }
};

std::string gInternal;
// Appends instead of assigning, so two messages of one run end up in one text. The test clears
// gInternal before each run.
void captureInternal(char* text) { gInternal += text; }

TEST(AppendFileTest, AFailedCopyCutsTheTargetBackAndSaysWhy) {
    FlakyHandler h;
    // h is a local object whose address the registry now has, so it must be unregistered before
    // the test returns.
    ASSERT_EQ(vkRegisterIoHandler(&h), 1);
    QelErrorHandler sink(nullptr, nullptr, captureInternal);
    FILE* console = std::tmpfile();
    vkSetConsoleStreams(nullptr, console, console);
    // The field messages is the start of the expected report; an empty one also marks the run that
    // must answer 1.
    struct Case {
        const char* what;
        bool failRead, failWrite, failCut;
        const char* messages;
        // Counts the four bytes of "head". After a successful cut just these 4 are left; when the
        // cut fails too, the two pieces already written stay, 4 + 2 * 512 = 1028.
        std::size_t targetLength;
    } cases[] = {
        {"a read error is not the end", true, false, false, "[ERR 4104]", 4},
        {"a write error", false, true, false, "[ERR 4104]", 4},
        {"and the cut fails too", false, true, true, "[ERR 4104] \n[ERR 4105]", 4 + 2 * 512},
        {"all is well", false, false, false, "", 4 + 2000},
    };
    for (const Case& c : cases) {
        // Both texts are set anew for each case, since the run before may have lengthened the
        // target.
        h.source = std::string(2000, 's');
        h.target = "head";
        h.failRead = c.failRead;
        h.failWrite = c.failWrite;
        h.failCut = c.failCut;
        gInternal.clear();
        EXPECT_EQ(appendFile("src.flaky", "dst.flaky"), c.messages[0] ? 0 : 1) << c.what;
        // Only the leading part is compared, because the text that follows the last code is left
        // open.
        EXPECT_EQ(gInternal.substr(0, std::strlen(c.messages)), c.messages) << c.what;
        EXPECT_EQ(h.target.size(), c.targetLength) << c.what;
        EXPECT_EQ(h.target.substr(0, 4), "head") << c.what;
    }
    // The messages of a target or source that cannot be opened.
    ScratchDir dir;
    gInternal.clear();
    // The source opens and the target does not. The whole text is compared, so no message about
    // cutting back may follow.
    EXPECT_EQ(appendFile("src.flaky", dir.file("no/dir/t").c_str()), 0);
    EXPECT_EQ(gInternal, "[ERR 4102] \n");
    gInternal.clear();
    // Now the target opens and the source is missing, which has its own message number.
    EXPECT_EQ(appendFile(dir.file("missing").c_str(), "dst.flaky"), 0);
    EXPECT_EQ(gInternal, "[ERR 4103] \n");
    vkSetConsoleStreams(nullptr, nullptr, nullptr);
    std::fclose(console);
    // Done while h still exists; otherwise the registry would keep a pointer to a dead object.
    vkUnregisterIoHandler(&h);
}

struct LineCase {
    const char* what;
    std::string input;
    // The size of the buffer with its NUL, so a call returns at most n - 1 characters: with 5,
    // "abcdefghij\n" comes as "abcd", "efgh" and "ij\n".
    int n;
    std::vector<std::string> lines;  // what each call returns, up to the null
    int next;                        // the stream's next character then (EOF: -1)
};

TEST(ReadTextLineCRLFTest, EveryLineEndReadsAsLF) {
    // After a CR the reader must look at one more character: an LF belongs to the same line end
    // and is swallowed, anything else has to stay in the stream. This holds when the buffer is
    // full as well: in "abc\r\nx" with n = 5 the CR becomes the fourth and last character, yet the
    // LF must go, or the next call would return an empty line. "\r\n\r\r\n" is CR LF, CR, CR LF,
    // hence three lines.
    const LineCase cases[] = {
        {"CR LF", "ab\r\ncd", 10, {"ab\n", "cd"}, -1},
        {"lone CR", "ab\rc", 10, {"ab\n"}, 'c'},
        {"LF", "ab\ncd\n", 10, {"ab\n", "cd\n"}, -1},
        {"CR at the end", "ab\r", 10, {"ab\n"}, -1},
        {"NUL is a blank", std::string("a\0b\n", 4), 10, {"a b\n"}, -1},
        {"long line in pieces", "abcdefghij\n", 5, {"abcd", "efgh", "ij\n"}, -1},
        {"CR LF at the buffer's end", "abc\r\nx", 5, {"abc\n", "x"}, -1},
        {"lone CR at the buffer's end", "abc\rx", 5, {"abc\n"}, 'x'},
        {"empty lines", "\r\n\r\r\n", 10, {"\n", "\n", "\n"}, -1},
        {"empty stream", "", 10, {}, -1},
    };
    for (const LineCase& c : cases) {
        // The stream reads straight from this copy, so data has to live until fclose.
        std::string data = c.input;
        // fmemopen needs one byte at least; the first is read away then.
        FILE* f = fmemopen(data.data(), data.empty() ? 1 : data.size(), "r");
        ASSERT_NE(f, nullptr);
        if (data.empty()) std::fgetc(f);
        // Filled with '#' so that a missing terminator shows up in the comparison.
        std::vector<char> buf(static_cast<std::size_t>(c.n), '#');
        for (const std::string& want : c.lines) {
            ASSERT_EQ(readTextLineCRLF(buf.data(), c.n, f), buf.data()) << c.what;
            EXPECT_EQ(std::string(buf.data()), want) << c.what;
        }
        // At the end of the stream the call answers null and also empties the buffer, so no text
        // of the line before is left in it.
        if (c.next == -1) {
            EXPECT_EQ(readTextLineCRLF(buf.data(), c.n, f), nullptr) << c.what;
            EXPECT_EQ(buf[0], '\0') << c.what;
        } else {
            // The character after a lone CR was only looked at, so an ordinary fgetc must still
            // get it.
            EXPECT_EQ(std::fgetc(f), c.next) << c.what;
        }
        std::fclose(f);
    }
}

TEST(ReadTextLineCRLFTest, TinyBuffers) {
    char data[] = "abc";
    // The size 3 leaves the array's NUL out of the stream.
    FILE* f = fmemopen(data, 3, "r");
    char buf[2] = {'#', '#'};
    // A buffer of one byte has room for the terminator alone. The call answers null without taking
    // a character, since the next call still returns "a".
    EXPECT_EQ(readTextLineCRLF(buf, 1, f), nullptr);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(readTextLineCRLF(buf, 2, f), buf);
    EXPECT_STREQ(buf, "a");
    std::fclose(f);
}

TEST(FileHelpersTest, SeekSizeAndLineEnds) {
    ScratchDir dir;
    std::string name = dir.put("sized", std::string(1234, 's'));
    EXPECT_EQ(binaryFileSize(name.c_str()), 1234);
    // A missing file has the size 0 and gives no error of its own.
    EXPECT_EQ(binaryFileSize(dir.file("missing").c_str()), 0);

    FILE* f = std::fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // The results follow fseek: 0 is success, and the position is asked for separately.
    EXPECT_EQ(seekFile(f, 100, SEEK_SET), 0);
    EXPECT_EQ(std::ftell(f), 100);
    EXPECT_EQ(seekFile(f, 0, SEEK_CUR), 0);
    EXPECT_EQ(seekFile(f, 100, SEEK_SET), 0);
    // Four bytes before the end: 1234 - 4 = 1230.
    EXPECT_EQ(seekFile(f, -4, SEEK_END), 0);
    EXPECT_EQ(std::ftell(f), 1230);
    EXPECT_EQ(flushStream(f), 0);
    std::fclose(f);

    EXPECT_EQ(vkIsStreamLF(name), nullptr);
}

}  // namespace
