// VekFileBuffer: where the window refills from (read-behind), when requests
// bypass it, write-back and its failures. The file is an in-memory double
// that records every read and write reaching it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel/filebuffer.h"
#include "support/memfile.h"
#include "support/trouble_recorder.h"

namespace {

using Call = MemFileState::Call;

// Byte i of the fixture file is 'a' + i % 26, so any slice shows where it
// came from.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    return s;
}

class FileBufferTest : public ::testing::Test {
protected:
    void SetUp() override { VekErrorInit(); }
    void TearDown() override { VekErrorQuit(); }

    // A file of n pattern bytes and a buffer of the given window over it.
    void make(std::size_t n, long size, long readBehind) {
        file = std::make_unique<MemFile>("mem.txt", pattern(n));
        state = file->state();
        VekMsg* r = nullptr;
        buffer = std::make_unique<VekFileBuffer>(r, file.get(), size, readBehind);
        ASSERT_EQ(r, nullptr);
    }
    std::string read(int64_t at, long n, VekMsg** result = nullptr) {
        std::string out(static_cast<std::size_t>(n), '\0');
        long count = -1;
        VekMsg* r = buffer->read(VekFileOffset::fromInt64(at), out.data(), n, count);
        if (result) *result = r;
        else EXPECT_EQ(r, nullptr) << "read " << n << " at " << at;
        out.resize(static_cast<std::size_t>(count));
        return out;
    }
    VekMsg* write(int64_t at, const std::string& bytes, long* count = nullptr) {
        long done = -1;
        VekMsg* r = buffer->write(VekFileOffset::fromInt64(at), bytes.data(),
                                  static_cast<long>(bytes.size()), done);
        if (count) *count = done;
        return r;
    }

    std::unique_ptr<MemFile> file;
    std::shared_ptr<MemFileState> state;
    std::unique_ptr<VekFileBuffer> buffer;  // declared last: destroyed before the file
};

// Two reads; the second one's file call (if any) shows where the window went.
struct ReadCase {
    const char* what;
    long size, readBehind;
    int64_t firstAt;
    long firstN;
    int64_t at;
    long n;
    std::optional<Call> call;  // the read reaching the file, none when served from the block
};

TEST_F(FileBufferTest, WindowRefillsFromReadBehindOrIsBypassed) {
    const ReadCase cases[] = {
        {"refill keeps 512 bytes before the request", 1024, 512, 0, 10, 5000, 10,
         Call{'r', 4488, 1024}},
        {"read-behind shrinks to the offset near the start", 1024, 512, 5000, 10, 3, 10,
         Call{'r', 0, 1024}},
        {"inside the window: served from the block", 1024, 512, 0, 10, 100, 50, std::nullopt},
        {"crossing the window's end refills", 1024, 512, 0, 10, 1020, 10, Call{'r', 508, 1024}},
        {"read-behind never pushes the request out of the block", 1024, 512, 0, 10, 5000, 800,
         Call{'r', 4776, 1024}},
        {"a request of the window's size goes straight to the file", 1024, 512, 0, 10, 2000,
         1024, Call{'r', 2000, 1024}},
        {"no read-behind", 1024, 0, 0, 10, 5000, 10, Call{'r', 5000, 1024}},
        {"a negative read-behind counts as none", 1024, -7, 0, 10, 5000, 10,
         Call{'r', 5000, 1024}},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.what);
        make(8000, c.size, c.readBehind);
        EXPECT_EQ(read(c.firstAt, c.firstN), pattern(8000).substr(c.firstAt, c.firstN));
        state->calls.clear();
        EXPECT_EQ(read(c.at, c.n), pattern(8000).substr(c.at, c.n));
        if (c.call) EXPECT_EQ(state->calls, std::vector<Call>{*c.call});
        else EXPECT_TRUE(state->calls.empty());
    }
}

TEST_F(FileBufferTest, StepsBackIntoTheReadBehindWithoutRereading) {
    make(8000, 1024, 512);
    read(0, 10);
    read(5000, 10);
    state->calls.clear();
    EXPECT_EQ(read(4600, 10), pattern(8000).substr(4600, 10));
    EXPECT_EQ(read(4488, 1), pattern(8000).substr(4488, 1));
    EXPECT_TRUE(state->calls.empty());
}

TEST_F(FileBufferTest, ABypassingReadLeavesTheWindowInPlace) {
    make(8000, 1024, 512);
    read(0, 10);
    read(3000, 2000);
    state->calls.clear();
    EXPECT_EQ(read(500, 10), pattern(8000).substr(500, 10));
    EXPECT_TRUE(state->calls.empty());
}

TEST_F(FileBufferTest, ReadsAtTheEndGiveTheBytesThereAndTheEndOfFile) {
    make(100, 1024, 512);
    VekMsg* r = nullptr;
    // First read on an empty window, running past the end.
    EXPECT_EQ(read(80, 50, &r), pattern(100).substr(80));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
    EXPECT_EQ(r->text(), "Unexpected end-of-file in file mem.txt");
    // Wholly past the end, with a window in place.
    EXPECT_EQ(read(200, 10, &r), "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
    // The window still serves what the file has.
    EXPECT_EQ(read(90, 10), pattern(100).substr(90));
}

TEST_F(FileBufferTest, AFailingFileReadIsNotTakenForTheEnd) {
    make(8000, 1024, 512);
    read(0, 10);
    state->failRead = true;
    VekMsg* r = nullptr;
    read(5000, 10, &r);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotRead);
}

// peek hands out the window's bytes in place: from the block while the
// window holds the offset, from a refill (with read-behind, at most half the
// block) when not, bytes not yet written back included; nothing at the end
// or when the file fails.
TEST_F(FileBufferTest, PeekShowsTheWindowInPlace) {
    make(3000, 1024, 800);
    auto peek = [&](int64_t at, VekMsg** result = nullptr) {
        const unsigned char* bytes = nullptr;
        long count = -1;
        VekMsg* r = buffer->peek(VekFileOffset::fromInt64(at), bytes, count);
        if (result) *result = r;
        else EXPECT_EQ(r, nullptr) << "peek at " << at;
        return count > 0 ? std::string(reinterpret_cast<const char*>(bytes), count) : "";
    };
    EXPECT_EQ(peek(0), pattern(1024));
    EXPECT_EQ(peek(1000), pattern(1024).substr(1000));
    EXPECT_EQ(state->readCalls(), 1);
    // A refill at 2000 keeps 512 bytes before it, half the block.
    EXPECT_EQ(peek(2000), pattern(3000).substr(2000, 512));
    EXPECT_EQ(buffer->windowStart().asInt64(), 1488);
    EXPECT_EQ(peek(1500), pattern(3000).substr(1500, 1012));
    EXPECT_EQ(state->readCalls(), 2);

    ASSERT_EQ(write(1600, "XYZ"), nullptr);
    EXPECT_EQ(peek(1600).substr(0, 4), "XYZ" + pattern(3000).substr(1603, 1));

    VekMsg* r = nullptr;
    EXPECT_EQ(peek(3000, &r), "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrEndOfFile);
    EXPECT_EQ(state->text().substr(1600, 3), "XYZ") << "the dirty window went back first";

    state->failRead = true;
    EXPECT_EQ(peek(100, &r), "");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotRead);
}

TEST_F(FileBufferTest, WritesGatherInTheWindowUntilFlushed) {
    make(0, 1024, 512);
    long count = 0;
    ASSERT_EQ(write(0, std::string(100, 'x'), &count), nullptr);
    EXPECT_EQ(count, 100);
    ASSERT_EQ(write(100, std::string(100, 'y')), nullptr);  // appended in the block
    ASSERT_EQ(write(50, "zz"), nullptr);                     // overwrites inside it
    EXPECT_TRUE(state->calls.empty());
    EXPECT_TRUE(buffer->isDirty());
    EXPECT_EQ(buffer->dirtyEnd().asInt64(), 200);
    // Read back before it reached the file.
    EXPECT_EQ(read(48, 4), "xxzz");
    ASSERT_EQ(buffer->flush(), nullptr);
    EXPECT_EQ(state->calls, (std::vector<Call>{{'w', 0, 200}}));
    EXPECT_EQ(state->text(), std::string(50, 'x') + "zz" + std::string(48, 'x') +
                                 std::string(100, 'y'));
    EXPECT_FALSE(buffer->isDirty());
    ASSERT_EQ(buffer->flush(), nullptr);  // clean: nothing more written
    EXPECT_EQ(state->writeCalls(), 1);
}

TEST_F(FileBufferTest, MovingAwayWritesTheWindowBackFirst) {
    make(4000, 1024, 512);
    ASSERT_EQ(write(0, "HELLO"), nullptr);
    state->calls.clear();
    EXPECT_EQ(read(3000, 4), pattern(4000).substr(3000, 4));
    ASSERT_EQ(state->calls.size(), 2u);
    EXPECT_EQ(state->calls[0], (Call{'w', 0, 5}));
    EXPECT_EQ(state->calls[1].kind, 'r');
    EXPECT_EQ(state->text().substr(0, 6), "HELLOf");
    // A write that does not fit the block restarts the window there.
    state->calls.clear();
    ASSERT_EQ(write(3000, "ab"), nullptr);  // inside the read window: kept there
    ASSERT_EQ(write(100, "cd"), nullptr);   // elsewhere: the window goes back first
    EXPECT_EQ(state->calls.size(), 1u);
    EXPECT_EQ(state->calls[0].kind, 'w');
    EXPECT_EQ(state->text().substr(3000, 2), "ab");
}

TEST_F(FileBufferTest, AWriteLargerThanTheWindowGoesStraightToTheFile) {
    make(4000, 1024, 512);
    EXPECT_EQ(read(0, 10), pattern(4000).substr(0, 10));  // window [0, 1024)
    long count = 0;
    ASSERT_EQ(write(0, std::string(2000, 'Q'), &count), nullptr);
    EXPECT_EQ(count, 2000);
    EXPECT_EQ(state->calls.back(), (Call{'w', 0, 2000}));
    // The window's old bytes were replaced in the file: they are not served.
    EXPECT_EQ(read(0, 10), std::string(10, 'Q'));
}

TEST_F(FileBufferTest, AFailedWriteBackIsReturnedAndTheWindowStaysDirty) {
    make(0, 1024, 512);
    ASSERT_EQ(write(0, "data"), nullptr);
    state->failWrite = true;
    VekMsg* r = buffer->flush();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrCannotWrite);
    EXPECT_TRUE(buffer->isDirty());
    // Moving the window fails the same way and loses nothing.
    r = write(5000, "more");
    ASSERT_NE(r, nullptr);
    state->failWrite = false;
    ASSERT_EQ(buffer->flush(), nullptr);
    EXPECT_EQ(state->text(), "data");
}

TEST_F(FileBufferTest, AShortWriteBackIsAnError) {
    make(0, 1024, 512);
    ASSERT_EQ(write(0, std::string(300, 'w')), nullptr);
    state->capacity = 100;  // the medium takes only 100 bytes
    VekMsg* r = buffer->flush();
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(buffer->isDirty());
    state->capacity = 0;
    ASSERT_EQ(buffer->flush(), nullptr);
    EXPECT_EQ(state->text(), std::string(300, 'w'));
}

TEST_F(FileBufferTest, TheDestructorReportsAWriteBackItCannotDo) {
    TroubleRecorder trouble(VekGetErrorContext());
    make(0, 1024, 512);
    ASSERT_EQ(write(0, "lost?"), nullptr);
    state->failWrite = true;
    buffer.reset();
    ASSERT_EQ(trouble.codes.size(), 1u);
    EXPECT_EQ(trouble.codes[0], kVekErrCannotWrite);
    EXPECT_EQ(trouble.destinations[0], VekMsg::DestTrouble);
}

TEST_F(FileBufferTest, TheDestructorWritesBackADirtyWindow) {
    TroubleRecorder trouble(VekGetErrorContext());
    make(0, 1024, 512);
    ASSERT_EQ(write(0, "kept"), nullptr);
    buffer.reset();
    EXPECT_EQ(state->text(), "kept");
    EXPECT_TRUE(trouble.codes.empty());
}

TEST_F(FileBufferTest, ResizingFlushesAndEmptiesTheWindow) {
    make(8000, 1024, 512);
    ASSERT_EQ(write(0, "abc"), nullptr);
    ASSERT_EQ(buffer->size(256, 64), nullptr);
    EXPECT_EQ(buffer->size(), 256);
    EXPECT_EQ(buffer->readBehind(), 64);
    EXPECT_EQ(state->text().substr(0, 3), "abc");
    EXPECT_FALSE(buffer->isDirty());
    state->calls.clear();
    EXPECT_EQ(read(5000, 10), pattern(8000).substr(5000, 10));  // empty window: no read-behind
    EXPECT_EQ(state->calls, (std::vector<Call>{{'r', 5000, 256}}));
    state->calls.clear();
    EXPECT_EQ(read(6000, 10), pattern(8000).substr(6000, 10));
    EXPECT_EQ(state->calls, (std::vector<Call>{{'r', 5936, 256}}));

    // A failing write-back is returned and nothing changes.
    ASSERT_EQ(write(6000, "zz"), nullptr);
    state->failWrite = true;
    VekMsg* r = buffer->size(512, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(buffer->size(), 256);
    EXPECT_EQ(buffer->readBehind(), 64);
    state->failWrite = false;
}

}  // namespace
