// QelTextBuffer: growth, ownership, writing and reading, scanning, editing,
// justification and the hash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "foundation/bufferheap.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

namespace {

// Goes by the length and not by a NUL, so embedded NUL bytes show up in comparisons. The length
// test also keeps the null block pointer of an empty buffer away from std::string.
std::string text(const QelTextBuffer& b) {
    return b.length() > 0 ? std::string(static_cast<const char*>(b), static_cast<std::size_t>(b.length()))
                          : std::string();
}

// The buffer gets its own copy of the bytes, so a temporary string may be passed. The position
// starts at 0 and the block size is rounded up to a multiple of 16, which many size checks below
// rely on.
QelTextBuffer make(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

// Success is a null VekMsg, so the pointer is tested first; a call that succeeds unexpectedly then
// fails the expectation instead of crashing the test.
bool isOutOfMemory(VekMsg* r) { return r && r->errorCode() == kVekErrOutOfMemory; }

// Makes the next n buffer allocations fail, and lets the heap work again
// when the test ends.
class HeapFailure {
public:
    // With -1 the failures go on for the whole scope, as needed where several growing calls follow
    // each other.
    explicit HeapFailure(int n) { TEST_failBufferAllocations(n); }
    // Runs when an ASSERT leaves the test early as well, so the failure setting does not leak into
    // later tests.
    ~HeapFailure() { TEST_failBufferAllocations(0); }
};

// ---- Growth -----------------------------------------------------------------

TEST(TextBufferGrowthTest, ResizeRoundsUpToSixteen) {
    QelTextBuffer b;
    EXPECT_EQ(b.size(), 0);
    ASSERT_EQ(b.resize(1), nullptr);
    EXPECT_EQ(b.size(), 16);
    // Fills all sixteen places, so the growth to 32 further down can be checked for carrying over
    // the whole block.
    for (int i = 0; i < 16; ++i) b.fastPut(i, static_cast<unsigned char>('a' + i));
    const unsigned char* before = b;
    ASSERT_EQ(b.resize(16), nullptr);
    EXPECT_EQ(static_cast<const unsigned char*>(b), before);  // equal size: nothing happens
    ASSERT_EQ(b.resize(17), nullptr);
    EXPECT_EQ(b.size(), 32);
    EXPECT_EQ(std::string(static_cast<const char*>(b), 16), "abcdefghijklmnop");

    struct Case { long request; long size; };
    // Each request goes up to the next multiple of 16: 33 needs three units and gives 48, 1000
    // needs 63 and gives 1008. Zero stays zero and asks for no block.
    const Case cases[] = {{0, 0}, {15, 16}, {16, 16}, {31, 32}, {33, 48}, {1000, 1008}};
    for (const Case& c : cases) {
        QelTextBuffer t;
        ASSERT_EQ(t.resize(c.request), nullptr);
        EXPECT_EQ(t.size(), c.size) << c.request;
    }
}

TEST(TextBufferGrowthTest, WritersRequestOnlyWhatTheyNeed) {
    QelTextBuffer b;
    for (int i = 1; i <= 40; ++i) {
        ASSERT_EQ(b.put('x'), nullptr);
        // The integer division rounds up: i = 16 gives 31 / 16 * 16 = 16 and i = 17 gives 32 / 16
        // * 16 = 32. Growth by doubling would fail at i = 33, where 48 is expected.
        EXPECT_EQ(b.size(), (i + 15) / 16 * 16) << i;
    }
    QelTextBuffer c(reinterpret_cast<const unsigned char*>("abc"), 3, QelTextBuffer::kOwnedMaxsize);
    EXPECT_EQ(c.size(), 16);
    // Ten bytes already fit into the 16, so the block stays as it is; the request for 100 below
    // becomes 7 * 16 = 112.
    ASSERT_EQ(c.resizeUp(10), nullptr);
    EXPECT_EQ(c.size(), 16);
    ASSERT_EQ(c.resizeUp(100), nullptr);
    EXPECT_EQ(c.size(), 112);
}

TEST(TextBufferGrowthTest, ShrinkingBelowTheLengthCutsLengthAndPosition) {
    // Forty bytes sit in a block of 48. The request for 20 is rounded up to 32 first, and length
    // and position are cut to that rounded size, not to 20.
    QelTextBuffer b = make(std::string(40, 'z'));
    b.toEnd();
    ASSERT_EQ(b.resize(20), nullptr);
    EXPECT_EQ(b.size(), 32);
    EXPECT_EQ(b.length(), 32);
    EXPECT_EQ(b.atPos(), 32);
    EXPECT_EQ(b.isConsistent(), 1);

    QelTextBuffer c = make("0123456789");
    c.atPos(3);
    ASSERT_EQ(c.resize(4), nullptr);  // still 16: nothing to cut
    EXPECT_EQ(c.length(), 10);
    // Zero gives the block up altogether, so the pointer becomes null. The buffer stays usable:
    // the put below obtains a new block.
    ASSERT_EQ(c.resize(0), nullptr);
    EXPECT_EQ(c.size(), 0);
    EXPECT_EQ(c.length(), 0);
    EXPECT_EQ(c.atPos(), 0);
    EXPECT_EQ(static_cast<const unsigned char*>(c), nullptr);
    EXPECT_EQ(c.isConsistent(), 1);
    ASSERT_EQ(c.put("again"), nullptr);
    EXPECT_EQ(text(c), "again");
}

TEST(TextBufferGrowthTest, FailedGrowthChangesNothing) {
    QelTextBuffer b = make("abc");
    b.atPos(1);
    const unsigned char* block = b;
    {
        HeapFailure fail(1);
        // Twenty bytes at position 1 need 21, more than the 16 in the block, so the put has to
        // allocate and meets the failure. The old block must be kept until the new one is there,
        // which the pointer check after the scope confirms.
        EXPECT_TRUE(isOutOfMemory(b.put(std::string(20, 'q').c_str())));
    }
    EXPECT_EQ(text(b), "abc");
    EXPECT_EQ(b.atPos(), 1);
    EXPECT_EQ(b.size(), 16);
    EXPECT_EQ(static_cast<const unsigned char*>(b), block);

    QelTextBuffer longer = make(std::string(30, 'r'));
    {
        // Every call on b in this scope needs more than its 16 bytes, for example 3 + 20 = 23 for
        // the fill at the end and 2 + 30 = 32 for the replacement, so none can succeed without the
        // heap.
        HeapFailure fail(-1);
        b.toEnd();
        EXPECT_TRUE(isOutOfMemory(b.resize(100)));
        EXPECT_TRUE(isOutOfMemory(b.fillCharacters(20, static_cast<unsigned char>('x'))));
        EXPECT_TRUE(isOutOfMemory(b.replace(0, 1, longer)));
        // shiftData reports failure through its result: the distance moved on success, 0 when the
        // block could not grow.
        EXPECT_EQ(b.shiftData(0, 20), 0);
        // A streamed write hands back no error, so its failure shows only in the unchanged
        // contents checked after the scope.
        b << "this does not fit into sixteen bytes";
        QelTextBuffer copy(b);  // a copy that cannot get a block stays empty
        EXPECT_EQ(copy.length(), 0);
        EXPECT_EQ(copy.isConsistent(), 1);
    }
    EXPECT_EQ(text(b), "abc");
    // The position is 3 because of the toEnd call above; the failed writes did not move it.
    EXPECT_EQ(b.atPos(), 3);
    // A request beyond the 32-bit size field fails without asking the heap.
    EXPECT_TRUE(isOutOfMemory(b.resize(0x7FFFFFFF)));
    // The count has to be refused before a source byte is read, because the source is only the
    // buffer's own 16-byte block. Added to position 3, 0x7FFFFFFE also goes beyond a signed 32-bit
    // size.
    EXPECT_TRUE(isOutOfMemory(b.put(b.data(), 0x7FFFFFFE)));
    EXPECT_EQ(text(b), "abc");
}

// ---- Ownership --------------------------------------------------------------

TEST(TextBufferOwnershipTest, IterateNeverFreesCallerMemory) {
    unsigned char callers[10];
    std::memcpy(callers, "0123456789", 10);
    {
        QelTextBuffer b(16);
        b.iterate(callers, 10);  // frees its own block first
        // A maxsize of -1 marks borrowed memory, and isMemoryOwner answers 0 for it; this is what
        // keeps the destructor from freeing the caller's array.
        EXPECT_EQ(b.maxsize(), -1);
        EXPECT_EQ(b.length(), 10);
        EXPECT_EQ(b.size(), 10);
        EXPECT_EQ(b.atPos(), 0);
        EXPECT_EQ(b.isMemoryOwner(), 0);
    }  // a free of the stack array would be caught by the sanitizer build
    {
        QelTextBuffer b;
        b.iterate(callers, 10);
        // A borrowed array cannot be reallocated, so growth copies its ten bytes into a new block.
        // The maxsize changes from -1 to the owned value at the same time, or the new block would
        // leak.
        ASSERT_EQ(b.resize(20), nullptr);
        EXPECT_NE(static_cast<const unsigned char*>(b), callers);
        EXPECT_EQ(b.size(), 32);
        EXPECT_EQ(b.maxsize(), QelTextBuffer::kOwnedMaxsize);
        EXPECT_EQ(text(b), "0123456789");
        // Written after the move to the new block, so the caller's array must still begin with '0'
        // when it is checked below.
        b.fastPut(0, static_cast<unsigned char>('X'));
    }  // the new block is freed here (a leak would be caught)
    EXPECT_EQ(std::string(reinterpret_cast<char*>(callers), 10), "0123456789");

    QelTextBuffer c;
    // This form takes length and size apart: four bytes of content in an array with room for ten.
    c.iterate(callers, 4, 10);
    EXPECT_EQ(c.length(), 4);
    EXPECT_EQ(c.size(), 10);
}

TEST(TextBufferOwnershipTest, SetBufferAdoptsAndReleaseHandsOut) {
    // Adopted memory has to come from malloc, the partner of the std::free that this test applies
    // to a released block.
    auto* block = static_cast<unsigned char*>(std::malloc(8));
    std::memcpy(block, "abcdefgh", 8);
    {
        QelTextBuffer b;
        b.setBuffer(block, 8);
        EXPECT_EQ(b.maxsize(), 8);
        EXPECT_EQ(b.isMemoryOwner(), 1);
        EXPECT_EQ(text(b), "abcdefgh");
    }  // frees the adopted block

    auto* other = static_cast<unsigned char*>(std::malloc(32));
    QelTextBuffer b;
    b.setBuffer(other, 2, 5, 32, 0);  // data, position, length, size, maxsize
    EXPECT_EQ(b.atPos(), 2);
    EXPECT_EQ(b.length(), 5);
    EXPECT_EQ(b.size(), 32);
    EXPECT_EQ(b.maxsize(), 0);

    unsigned char* data = nullptr;
    long pos = -1, len = -1, size = -1, max = -1;
    // Hands the block and its four numbers to the caller and leaves the buffer empty, so from here
    // on the caller has to free the block.
    b.releaseBuffer(data, pos, len, size, max);
    EXPECT_EQ(data, other);
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(len, 5);
    EXPECT_EQ(size, 32);
    EXPECT_EQ(max, 0);
    EXPECT_EQ(static_cast<const unsigned char*>(b), nullptr);
    EXPECT_EQ(b.size() + b.length() + b.atPos() + b.maxsize(), 0);
    std::free(data);

    QelTextBuffer c = make("xyz");
    void* raw = nullptr;
    c.releaseBuffer(raw);
    EXPECT_EQ(std::memcmp(raw, "xyz", 3), 0);
    std::free(raw);
}

TEST(TextBufferOwnershipTest, SharingSwappingAndMoving) {
    QelTextBuffer a = make("first");
    QelTextBuffer shared;
    shared.setBuffer(a);  // both see one block now
    EXPECT_EQ(static_cast<const unsigned char*>(shared), static_cast<const unsigned char*>(a));
    shared.releaseBuffer();  // detach before either is destroyed
    EXPECT_EQ(text(a), "first");

    QelTextBuffer b = make("second!");
    b.atPos(2);
    // The exchange covers the bookkeeping as well as the bytes: a receives position 2 along with
    // "second!".
    EXPECT_EQ(a.swapBuffers(b), 1);
    EXPECT_EQ(text(a), "second!");
    EXPECT_EQ(a.atPos(), 2);
    EXPECT_EQ(text(b), "first");

    QelTextBuffer target = make("old");
    // Kept because the release below overwrites target's pointer without freeing the block behind
    // it; without this copy the block could no longer be freed.
    unsigned char* oldBlock = target.data();
    a.releaseBuffer(target);  // target's old block is not freed by this
    EXPECT_EQ(text(target), "second!");
    EXPECT_EQ(a.length(), 0);
    std::free(oldBlock);
    a.releaseBuffer(a);  // onto itself: nothing happens
    target.releaseBuffer(target);
    EXPECT_EQ(text(target), "second!");

    QelTextBuffer moved(std::move(target));
    EXPECT_EQ(text(moved), "second!");
    // Looks at the moved-from buffer on purpose: it must be left empty with a null pointer, or
    // both destructors would free the same block.
    EXPECT_EQ(target.length(), 0);
    EXPECT_EQ(static_cast<const unsigned char*>(target), nullptr);
}

TEST(TextBufferOwnershipTest, CopiesAlwaysOwnTheirBlock) {
    unsigned char callers[4] = {'w', 'x', 'y', 'z'};
    QelTextBuffer borrowed;
    borrowed.iterate(callers, 4);
    borrowed.atPos(2);
    QelTextBuffer copy(borrowed);
    // The borrowed marker -1 must not be copied, since the copy allocates its own block and has to
    // free it. The position is not copied either and starts at 0.
    EXPECT_EQ(copy.maxsize(), QelTextBuffer::kOwnedMaxsize);
    EXPECT_EQ(text(copy), "wxyz");
    EXPECT_EQ(copy.atPos(), 0);
    EXPECT_NE(static_cast<const unsigned char*>(copy), callers);

    QelTextBuffer none(0, 5);  // no block: the maxsize is taken over
    QelTextBuffer copy2(none);
    EXPECT_EQ(copy2.maxsize(), 5);

    QelTextBuffer owned(0, 1000);
    ASSERT_EQ(owned.put("ab"), nullptr);
    QelTextBuffer copy3(owned);
    // A limit set on an owning buffer does carry over, unlike the borrowed marker above.
    EXPECT_EQ(copy3.maxsize(), 1000);
}

TEST(TextBufferOwnershipTest, KillMemoryLeavesNothingToFreeTwice) {
    QelTextBuffer b = make("embedded");
    b.killMemory();
    EXPECT_EQ(static_cast<const unsigned char*>(b), nullptr);
    EXPECT_EQ(b.isConsistent(), 1);
    b.killMemory();
}  // the destructor frees nothing again

TEST(TextBufferOwnershipTest, ConsistencyChecks) {
    QelTextBuffer b;
    EXPECT_EQ(b.isConsistent(), 1);
    EXPECT_EQ(b.isMemoryOwner(), 1);
    ASSERT_EQ(b.put("abc"), nullptr);
    b.atPos(4);
    EXPECT_EQ(b.isConsistent(), 0);  // position past the length
    b.atPos(3);
    // Hands b its own pointer back with other numbers, so just the bookkeeping changes, here to a
    // size of 2 below the length of 3. The block has to survive the call, because the next
    // setBuffer restores its true size of 16.
    b.setBuffer(b.data(), 3, 3, 2, QelTextBuffer::kOwnedMaxsize);
    EXPECT_EQ(b.isConsistent(), 0);  // length past the size
    b.setBuffer(b.data(), 3, 3, 16, QelTextBuffer::kOwnedMaxsize);
    b.maxsize(8);
    EXPECT_EQ(b.isConsistent(), 0);  // size 16 above maxsize 8
    b.maxsize(QelTextBuffer::kOwnedMaxsize);
    EXPECT_EQ(b.isConsistent(), 1);
}

TEST(TextBufferOwnershipTest, LengthAndPositionSettersStayInsideTheBlock) {
    QelTextBuffer b = make("abc");  // size 16
    // The setters return the value they stored after clamping it to 0 up to the block size. The
    // position is bounded by the size and not by the length, so 99 gives 16 here although the
    // length is 3.
    EXPECT_EQ(b.length(1000), 16);
    EXPECT_EQ(b.length(-5), 0);
    EXPECT_EQ(b.length(3), 3);
    EXPECT_EQ(b.atPos(-1), 0);
    EXPECT_EQ(b.atPos(99), 16);
    // A position set past the length, then writes: the bytes land inside a
    // grown block and the length follows the position.
    ASSERT_EQ(b.put('x'), nullptr);
    // Position 16 is the end of the block, so one more byte needs 17 and the size goes up to 32.
    // The length follows to 17 and now includes the places between 3 and 16.
    EXPECT_EQ(b.atPos(), 17);
    EXPECT_EQ(b.length(), 17);
    EXPECT_EQ(b.size(), 32);
    EXPECT_EQ(b.atPos(32), 32);
    // Two bytes written at 32, again the end of the block, bring the length to 34.
    ASSERT_EQ(b.put("yz"), nullptr);
    EXPECT_EQ(b.length(), 34);
    EXPECT_EQ(b.isConsistent(), 1);
    // Setting the position before the length, as a filler of the block does.
    QelTextBuffer f(64);
    std::memset(f.data(), 'q', 10);
    // Accepted while the length is still 0, because the limit is the 64-byte block. A clamp to the
    // length would put the position back to 0.
    EXPECT_EQ(f.atPos(10), 10);
    EXPECT_EQ(f.length(10), 10);
    EXPECT_EQ(text(f), std::string(10, 'q'));
}

// ---- Writing and reading ----------------------------------------------------

TEST(TextBufferWriteTest, PutOverwritesInsideAndAppendsAtTheEnd) {
    QelTextBuffer b;
    ASSERT_EQ(b.put("abc", 3L), nullptr);
    EXPECT_EQ(b.length(), 3);
    EXPECT_EQ(b.atPos(), 3);
    EXPECT_EQ(b.size(), 16);
    b.atPos(1);
    ASSERT_EQ(b.put('X'), nullptr);
    EXPECT_EQ(text(b), "aXc");
    EXPECT_EQ(b.length(), 3);
    EXPECT_EQ(b.atPos(), 2);
    // Starts at position 2, so 'Y' replaces the 'c' and the other two bytes extend the length from
    // 3 to 5.
    ASSERT_EQ(b.put("YZW"), nullptr);  // runs past the end
    EXPECT_EQ(text(b), "aXYZW");
    // A zero or negative count is a success that writes nothing, not an error.
    ASSERT_EQ(b.put("", 0L), nullptr);
    ASSERT_EQ(b.put("q", -4L), nullptr);
    EXPECT_EQ(b.length(), 5);
}

TEST(TextBufferWriteTest, EveryWriterForm) {
    QelTextBuffer other = make("<buf>");
    QelTextBuffer b;
    b << 'c' << static_cast<unsigned char>('u') << "str" << reinterpret_cast<const unsigned char*>("U")
      << VekString("vs") << other;
    // A null string also succeeds without writing; the cast picks the character pointer overload.
    ASSERT_EQ(b.put(static_cast<const char*>(nullptr)), nullptr);
    ASSERT_EQ(b.put(""), nullptr);
    EXPECT_EQ(text(b), "custrUvs<buf>");
    unsigned short unit = 0x4142;
    ASSERT_EQ(b.put(unit), nullptr);
    unsigned short back = 0;
    // The unit starts at 13, after the eight bytes "custrUvs" and the five of "<buf>". Copying it
    // back avoids an expectation about the order of its two bytes.
    std::memcpy(&back, static_cast<const unsigned char*>(b) + 13, 2);  // host order
    EXPECT_EQ(back, 0x4142);
    EXPECT_EQ(b.length(), 15);
}

TEST(TextBufferWriteTest, SourcesInsideTheOwnBlockSurviveGrowth) {
    QelTextBuffer b = make("0123456789ABCDEF");  // exactly full
    b.toEnd();
    // The source is the very block that growth may move or free, so a pointer taken before the
    // growth would be stale. The block is full, so 16 + 16 = 32 forces that growth.
    ASSERT_EQ(b.put(b), nullptr);  // appending itself doubles it
    EXPECT_EQ(text(b), "0123456789ABCDEF0123456789ABCDEF");
    // Needs 32 + 4 = 36 bytes, so the block grows to 48 while the source points into the old one.
    ASSERT_EQ(b.put(b.data() + 4, 4), nullptr);  // a piece of itself, growing again
    EXPECT_EQ(text(b), "0123456789ABCDEF0123456789ABCDEF4567");
    // The arguments are a start and an end offset, so bytes 2 to 5 remain. They move down to 0 to
    // 3 in the same block; the two ranges overlap, so the copy must allow for that.
    ASSERT_EQ(b.copyFrom(b.data(), 2, 6), nullptr);  // cut out a piece of itself
    EXPECT_EQ(text(b), "2345");
    ASSERT_EQ(b.copyFrom(b), nullptr);
    EXPECT_EQ(text(b), "2345");
}

TEST(TextBufferReadTest, GetStopsAtTheLength) {
    QelTextBuffer b = make("abc");
    unsigned char c = 0;
    char sc = 0;
    ASSERT_EQ(b.get(c), 1);
    EXPECT_EQ(c, 'a');
    ASSERT_EQ(b.get(sc), 1);
    EXPECT_EQ(sc, 'b');
    // A two-byte read is all or nothing: with only 'c' left it returns 0, keeps u at 7 and leaves
    // the position, so the next one-byte read still gets the 'c'.
    unsigned short u = 7;
    EXPECT_EQ(b.get(u), 0);  // one byte left
    EXPECT_EQ(u, 7);
    ASSERT_EQ(b.get(c), 1);
    EXPECT_EQ(b.get(c), 0);
    EXPECT_EQ(b.atEnd(), 1);

    QelTextBuffer d = make("hello");
    d.atPos(1);
    unsigned char out[8] = {};
    long got = -1;
    ASSERT_EQ(d.get(out, 3, got), 1);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "ell");
    // Only the 'o' is left: a short read still returns 1, and the count tells how much of the
    // request was met.
    ASSERT_EQ(d.get(out, 8, got), 1);
    EXPECT_EQ(got, 1);
    got = 99;
    EXPECT_EQ(d.get(out, 8, got), 0);
    EXPECT_EQ(got, 99);  // left untouched at the end
}

TEST(TextBufferReadTest, StreamingIntoAString) {
    // Built with an explicit length so that the NUL is part of the contents and the unread count
    // is 5, not 2.
    QelTextBuffer b = make(std::string("ab\0cd", 5));
    VekString longer("xyz12345");
    b >> longer;  // takes the unread count (5), copies up to the NUL
    // The string is first cut to five characters, "xyz12", and then "ab" overwrites its start. The
    // position stops on the NUL at 2 and not at the end.
    EXPECT_EQ(longer, "abz12");
    EXPECT_EQ(b.atPos(), 2);

    b.atPos(0);
    VekString empty;
    b >> empty;  // padded with blanks where it was shorter
    // An empty string is first brought to five blanks, of which "ab" replaces two.
    EXPECT_EQ(empty, "ab   ");

    // Starts behind the NUL, so the two unread bytes contain none and the read reaches the end.
    b.atPos(3);
    VekString rest("q");
    b >> rest;
    EXPECT_EQ(rest, "cd");
    EXPECT_EQ(b.atEnd(), 1);

    QelTextBuffer u = make("AB");
    unsigned short unit;
    u >> unit;
    unsigned short want;
    std::memcpy(&want, "AB", 2);
    EXPECT_EQ(unit, want);
    EXPECT_EQ(u.atPos(), 2);
}

TEST(TextBufferReadTest, FastAccessIgnoresThePosition) {
    QelTextBuffer b = make("abcd");
    b.atPos(3);
    unsigned char c;
    EXPECT_EQ(b.fastGet(1, c), 1);
    EXPECT_EQ(c, 'b');
    // Both bytes of the unit are equal, so the expected text is the same for either byte order.
    b.fastPut(0, static_cast<unsigned short>(0x5A5A));
    b[2] = 'Q';
    EXPECT_EQ(text(b), "ZZQd");
    const QelTextBuffer& cb = b;
    EXPECT_EQ(cb[3], 'd');
    unsigned short u;
    EXPECT_EQ(b.fastGet(0, u), 1);
    EXPECT_EQ(u, 0x5A5A);
    EXPECT_EQ(b.atPos(), 3);
}

// ---- Whole-buffer copies ----------------------------------------------------

TEST(TextBufferCopyTest, CopiesReplaceTheContents) {
    QelTextBuffer b(0, 777);
    // Start and end offsets, the end excluded: 1 to 4 gives "bcd".
    ASSERT_EQ(b.copyFrom(reinterpret_cast<const unsigned char*>("abcdef"), 1, 4), nullptr);
    EXPECT_EQ(text(b), "bcd");
    EXPECT_EQ(b.atPos(), 0);
    // The limit belongs to the destination: replacing the contents, here and in the assignment
    // below, keeps the 777.
    EXPECT_EQ(b.maxsize(), 777);

    QelTextBuffer other = make("other");
    other.atPos(3);
    b.atPos(2);
    EXPECT_EQ(b = other, nullptr);  // the assignment is a copyFrom
    EXPECT_EQ(text(b), "other");
    EXPECT_EQ(b.atPos(), 0);
    EXPECT_EQ(b.maxsize(), 777);

    long size = b.size();
    QelTextBuffer empty;
    ASSERT_EQ(b.copyFrom(empty), nullptr);  // empties, keeping the block
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(b.size(), size);

    // The end is cut from 99 to the length 5, which leaves bytes 1 to 4.
    ASSERT_EQ(b.copyFrom(other, 1, 99), nullptr);  // clamped to the other's length
    EXPECT_EQ(text(b), "ther");
    QelTextBuffer into;
    ASSERT_EQ(other.copyTo(into), nullptr);
    EXPECT_EQ(text(into), "other");

    char out[8] = "#######";
    // Copies from the start although the position of other is 3. It adds no terminator, so the '#'
    // after "oth" must survive.
    EXPECT_EQ(other.copyTo(reinterpret_cast<unsigned char*>(out), 3), nullptr);
    EXPECT_STREQ(out, "oth####");
    EXPECT_EQ(other.atPos(), 3);
}

TEST(TextBufferCopyTest, SubstringsAndEquality) {
    QelTextBuffer b = make("hello world");
    // Takes an offset and a count, unlike copyFrom, whose second number is an end offset.
    QelTextBuffer sub = b.substring(6, 5);
    EXPECT_EQ(text(sub), "world");
    EXPECT_EQ(sub.atPos(), 0);
    EXPECT_EQ(sub.maxsize(), QelTextBuffer::kOwnedMaxsize);
    EXPECT_EQ(b.substring(3, 0).length(), 0);
    EXPECT_EQ(b.substring(3, -1).length(), 0);
    EXPECT_EQ(text(b.substring(6, 50)), "world");  // clamped to the length

    struct Case { std::string a, b; bool equal; };
    const Case cases[] = {
        {"", "", true}, {"abc", "abc", true}, {"abc", "abd", false},
        {"ab", "abc", false}, {std::string("a\0b", 3), std::string("a\0c", 3), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(make(c.a) == make(c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(make(c.a) != make(c.b), !c.equal) << c.a << " / " << c.b;
    }
    // Equality looks at the contents and not at the block, so sizes 0 and 64 do not matter.
    EXPECT_TRUE(QelTextBuffer() == QelTextBuffer(64));  // two empty buffers
}

// ---- Scanning ---------------------------------------------------------------

TEST(TextBufferTokenTest, QuotedAndPlainTokens) {
    QelTextBuffer b = make("  \"a b\" c");
    VekString token("junk");
    // The result is the token's length without its quotes. The two leading blanks are skipped, the
    // quotes stand at 2 and 6, and the blank between them does not end the token.
    EXPECT_EQ(b.getToken(token, nullptr, '"', '\\'), 3);
    EXPECT_EQ(token, "a b");
    EXPECT_EQ(b.atPos(), 7);  // after the closing quote
    EXPECT_EQ(b.getToken(token, nullptr, '"', '\\'), 1);
    EXPECT_EQ(token, "c");
    // At the end the token is emptied and does not keep the "c" of the call before.
    EXPECT_EQ(b.getToken(token, nullptr, '"', '\\'), 0);
    EXPECT_EQ(token, "");
}

TEST(TextBufferTokenTest, TokenCases) {
    struct Case { std::string input; const char* set; std::string first; long firstLength;
                  long posAfter; };
    // A length of 0 alone does not say whether a token was found: an unclosed quote runs to the
    // end of the input at 4, while the empty quoted token stops at 2, just after its closing
    // quote.
    const Case cases[] = {
        {"\"abc", nullptr, "", 0, 4},                 // no closing quote: no token
        {"a\\ b c", nullptr, "a\\ b", 4, 4},          // the escape stays in the token
        {"\"a\\\"b\" x", nullptr, "a\\\"b", 4, 6},   // an escaped quote inside quotes
        {std::string("ab\0cd", 5), nullptr, "ab", 2, 2},  // NUL is a delimiter
        {",,x,y", ",", "x", 1, 3},
        {"\v\f\r\ttab", nullptr, "tab", 3, 7},        // the whole default set
        {"   ", nullptr, "", 0, 3},
        {"ab\\", nullptr, "ab\\", 3, 3},              // a trailing escape ends at the end
        {"\"\" z", nullptr, "", 0, 2},                // an empty quoted token
    };
    for (const Case& c : cases) {
        QelTextBuffer b = make(c.input);
        VekString token("junk");
        EXPECT_EQ(b.getToken(token, c.set, '"', '\\'), c.firstLength) << c.input;
        EXPECT_EQ(token, c.first) << c.input;
        EXPECT_EQ(b.atPos(), c.posAfter) << c.input;
    }
    QelTextBuffer nul = make(std::string("ab\0cd", 5));
    VekString t;
    nul.getToken(t, nullptr, '"', '\\');
    // The first call stopped on the NUL at 2; this one skips it as a leading delimiter and reads
    // to the end.
    EXPECT_EQ(nul.getToken(t, nullptr, '"', '\\'), 2);
    EXPECT_EQ(t, "cd");
}

TEST(TextBufferScanTest, SkippingAndMatching) {
    QelTextBuffer b = make(" \t\n key = \"v\\\"x\" ;");
    EXPECT_EQ(b.skipWhiteSpace(), 4);
    EXPECT_EQ(b.match('k'), 1);
    // A failed match leaves the position where it was, which the match of "ey" right after depends
    // on.
    EXPECT_EQ(b.match('x'), 0);
    EXPECT_EQ(b.match(VekString("ey")), 1);
    // The position is 7, on the blank before the '=' at 8, so the string form skips white space
    // before it compares. That is how the position comes to 9.
    EXPECT_EQ(b.match(VekString("=")), 1);
    EXPECT_EQ(b.atPos(), 9);
    EXPECT_EQ(b.skipSpace(" "), 1);
    // With no set: to the next quote, stepping over escaped bytes.
    ASSERT_EQ(b.match('"'), 1);
    // Goes from 11 to the closing quote at 15; the quote at 13 follows a backslash and is passed
    // over together with it.
    EXPECT_EQ(b.skipSpace(nullptr, '"', '\\'), 4);
    EXPECT_EQ(b[b.atPos()], '"');
    EXPECT_EQ(b.match(VekString("\" ;x")), 0);  // not enough left
    EXPECT_EQ(b.match(VekString("\" ;")), 1);
    EXPECT_EQ(b.match(';'), 0);
    EXPECT_EQ(b.atEnd(), 1);
}

TEST(TextBufferScanTest, FindingBytes) {
    QelTextBuffer b = make("a\\,b,c");
    // The result is an offset from the start of the buffer, not a distance from the position. The
    // comma at 2 follows the escape byte, so the one at 4 is found.
    EXPECT_EQ(b.findChar(',', '\\'), 4);  // the escaped comma is stepped over
    EXPECT_EQ(b.atPos(), 4);
    b.atPos(5);
    EXPECT_EQ(b.findChar(',', '\\'), -1);
    EXPECT_EQ(b.atPos(), 6);
    EXPECT_EQ(b.findChar(',', '\\'), -1);  // already at the end: left there
    EXPECT_EQ(b.atPos(), 6);

    QelTextBuffer f = make("abcabc");
    f.atPos(1);
    // The search begins at the position, so the 'a' at 0 is not considered.
    EXPECT_EQ(f.find(static_cast<unsigned char>('a')), 3);
    EXPECT_EQ(f.atPos(), 3);
    f.atPos(4);
    EXPECT_EQ(f.find('a'), -1);
    EXPECT_EQ(f.atPos(), 6);  // a failed byte search ends at the length
}

TEST(TextBufferScanTest, FindingSixteenBitUnits) {
    unsigned short ab, bc, cx;
    // The units are built from bytes in host order, so the searches expect the same offsets on any
    // machine.
    std::memcpy(&ab, "ab", 2);
    std::memcpy(&bc, "bc", 2);
    std::memcpy(&cx, "cX", 2);
    QelTextBuffer b = make("abcdabcX");
    b.atPos(3);  // rounded down to 2
    EXPECT_EQ(b.find(ab), 4);
    EXPECT_EQ(b.atPos(), 4);
    b.atPos(1);
    // "bc" does occur, at 1 and at 5, but both offsets are odd.
    EXPECT_EQ(b.find(bc), -1);  // only even offsets are units
    EXPECT_EQ(b.atPos(), 1);    // a failed unit search leaves the position
    EXPECT_EQ(b.find(cx), 6);

    QelTextBuffer odd = make("abc");
    unsigned short c0;
    std::memcpy(&c0, "c\0", 2);
    // A zero just past the length could complete the unit if the search read there, so it has to
    // stop at whole units within the length.
    EXPECT_EQ(odd.find(c0), -1);  // the odd last byte is not looked at
}

TEST(TextBufferScanTest, FindingPatterns) {
    QelTextBuffer b = make("xxabcxabd");
    EXPECT_EQ(b.find(reinterpret_cast<const unsigned char*>("abd"), 3), 6);
    EXPECT_EQ(b.atPos(), 6);
    b.atPos(0);
    EXPECT_EQ(b.find(reinterpret_cast<const unsigned char*>("abz"), 3), -1);
    // Offset 6 is the last place where three of the nine bytes remain, so the failed search stops
    // at 7. A byte search would have gone on to 9.
    EXPECT_EQ(b.atPos(), 7);  // the first offset with fewer than 3 bytes left
    b.atPos(8);
    EXPECT_EQ(b.find(reinterpret_cast<const unsigned char*>("ab"), 2), -1);
    EXPECT_EQ(b.atPos(), 8);  // fewer than n bytes from the start: not moved
    EXPECT_EQ(b.find(reinterpret_cast<const unsigned char*>("d"), 0), -1);

    QelTextBuffer pattern = make("--abc");
    pattern.atPos(2);  // only the unread part counts
    b.atPos(0);
    EXPECT_EQ(b.find(pattern), 2);
    b.atPos(0);
    // The count limits the pattern to its first unread bytes, here "ab". From position 3 the same
    // two bytes are next found at 6.
    EXPECT_EQ(b.find(pattern, 2), 2);
    b.atPos(3);
    EXPECT_EQ(b.find(pattern, 2), 6);
    b.atPos(0);
    EXPECT_EQ(b.find(pattern, 1), 2);  // one byte: the byte search
    b.atPos(7);
    EXPECT_EQ(b.find(pattern, 1), -1);
    // A pattern of one byte follows the rules of the byte search, so failing moves the position to
    // the length; the three-byte search below leaves it at 7.
    EXPECT_EQ(b.atPos(), 9);
    b.atPos(7);
    EXPECT_EQ(b.find(pattern), -1);  // fewer bytes left than the pattern
    EXPECT_EQ(b.atPos(), 7);
    pattern.toEnd();
    b.atPos(0);
    EXPECT_EQ(b.find(pattern), -1);  // empty pattern
    EXPECT_EQ(b.atPos(), 0);
}

// ---- Editing ----------------------------------------------------------------

TEST(TextBufferEditTest, Strip) {
    struct Case { std::string input; QelTextBufferStripType type; const char* set;
                  std::string left; long removed; };
    const Case cases[] = {
        {" \tab \n", QelStripBoth, nullptr, "ab", 4},
        {" \tab \n", QelStripLeading, nullptr, "ab \n", 2},
        {" \tab \n", QelStripTrailing, nullptr, " \tab", 2},
        {"\v\fx\r", QelStripBoth, nullptr, "x", 3},
        {"--a-b--", QelStripBoth, "-", "a-b", 4},
        {"    ", QelStripBoth, nullptr, "", 4},
        {std::string("ab\0\0", 4), QelStripTrailing, "-", "ab", 2},  // NUL is in every set
        {" ab ", static_cast<QelTextBufferStripType>(0), nullptr, " ab ", 0},
    };
    for (const Case& c : cases) {
        QelTextBuffer b = make(c.input);
        // Starting at the end leaves the position too far right after any cut, so the check below
        // sees it brought back to the new length.
        b.toEnd();
        EXPECT_EQ(b.strip(c.type, c.set), c.removed) << c.input;
        EXPECT_EQ(text(b), c.left) << c.input;
        EXPECT_EQ(b.atPos(), b.length()) << c.input;  // clamped
    }
}

TEST(TextBufferEditTest, ShiftData) {
    QelTextBuffer b = make("abcdef");
    b.atPos(1);
    // A positive distance moves the bytes from the offset upwards and adds to the length, 6 + 3 =
    // 9. The checks look on both sides of the gap and say nothing of the bytes inside it.
    EXPECT_EQ(b.shiftData(2, 3), 3);  // a gap of 3 at offset 2
    EXPECT_EQ(b.length(), 9);
    EXPECT_EQ(b.atPos(), 1);
    EXPECT_EQ(std::string(static_cast<const char*>(b) + 5, 4), "cdef");
    EXPECT_EQ(std::string(static_cast<const char*>(b), 2), "ab");

    QelTextBuffer c = make("abcdef");
    c.toEnd();
    // A negative distance moves the bytes before the offset down, not those after it: bytes 2 to 5
    // go to 0 and the first two are lost.
    EXPECT_EQ(c.shiftData(6, -2), 2);  // at the length: the length drops
    EXPECT_EQ(text(c), "cdef");
    EXPECT_EQ(c.atPos(), 4);

    QelTextBuffer d = make("abcdef");
    // The length stays at 6 because the offset lies below it. "bcd" lands on 0 to 2 and the old
    // 'd' at 3 remains, hence the doubled letter.
    EXPECT_EQ(d.shiftData(4, -1), 1);  // below the length: [1, 4) moves down
    EXPECT_EQ(text(d), "bcddef");

    QelTextBuffer e = make("abc");
    e.toEnd();
    // The result is the distance asked for, 5, although only three bytes were there to drop.
    EXPECT_EQ(e.shiftData(3, -5), 5);  // more than the length: empties
    EXPECT_EQ(e.length(), 0);
    EXPECT_EQ(e.atPos(), 0);
    EXPECT_EQ(e.shiftData(0, 0), 0);
}

TEST(TextBufferEditTest, ReplaceAndRemove) {
    struct Case { long pos, n; std::string with, want; };
    const Case cases[] = {
        {1, 2, "XY", "aXYdef"},         // same length
        {1, 2, "X", "aXdef"},           // shorter: the tail moves down
        {1, 2, "WXYZ", "aWXYZdef"},     // longer: the tail moves up
        {6, 0, "gh", "abcdefgh"},       // at the end
        {0, 6, "", ""},
        {4, 50, "!", "abcd!"},          // a count past the end is cut
    };
    for (const Case& c : cases) {
        QelTextBuffer b = make("abcdef");
        // Puts the position at the old end, so a replacement that shortens the text must pull it
        // back.
        b.toEnd();
        ASSERT_EQ(b.replace(c.pos, c.n, make(c.with)), nullptr);
        EXPECT_EQ(text(b), c.want) << c.pos << "," << c.n << "," << c.with;
        EXPECT_LE(b.atPos(), b.length());
    }
    QelTextBuffer self = make("ab");
    // The replacement is the buffer being changed. Its bytes "ab" must be used as they were before
    // the edit: 'a' followed by the old "ab" gives "aab".
    ASSERT_EQ(self.replace(1, 1, self), nullptr);
    EXPECT_EQ(text(self), "aab");

    QelTextBuffer r = make("abcdef");
    r.toEnd();
    // The position drops from 6 to 4 with the length, as it may not stay behind the end.
    ASSERT_EQ(r.remove(1, 2), nullptr);
    EXPECT_EQ(text(r), "adef");
    EXPECT_EQ(r.atPos(), 4);
    ASSERT_EQ(r.remove(2, 2), nullptr);  // the tail itself
    EXPECT_EQ(text(r), "ad");
    ASSERT_EQ(r.remove(0, 0), nullptr);
    EXPECT_EQ(text(r), "ad");
}

TEST(TextBufferEditTest, FillCharacters) {
    QelTextBuffer b = make("abcdef");
    // Filling starts at the position and does not move it. Inside the contents it overwrites
    // without changing the length.
    ASSERT_EQ(b.fillCharacters(3, static_cast<unsigned char>('x')), nullptr);
    EXPECT_EQ(text(b), "xxxdef");
    EXPECT_EQ(b.length(), 6);
    EXPECT_EQ(b.atPos(), 0);
    b.atPos(4);
    // Starts at 4 and reaches 24, so this time the length follows the filled range.
    ASSERT_EQ(b.fillCharacters(20, static_cast<unsigned char>('y')), nullptr);
    EXPECT_EQ(b.length(), 24);
    EXPECT_EQ(b.atPos(), 4);
    unsigned short unit;
    std::memcpy(&unit, "pq", 2);
    b.atPos(1);
    // The count is in units, so two of them cover four bytes, 1 to 4. They start at the odd
    // position itself, with no rounding down as in the search for a unit.
    ASSERT_EQ(b.fillCharacters(2, unit), nullptr);
    EXPECT_EQ(text(b).substr(0, 7), "xpqpqyy");
    EXPECT_EQ(b.length(), 24);
}

// ---- Justification ----------------------------------------------------------

TEST(TextBufferJustifyTest, RightJustification) {
    struct Case { std::string input; long width; std::string pad; int trim;
                  std::string want; long pos; };
    // Padding leaves the position after the last whole copy of the pad: three copies of "0" give
    // 3, but "ab" fits once and a half into three places and gives 2. Trimming removes leading pad
    // copies within the excess width, so "0a0a9" at width 1 loses two copies, while the zeros at
    // the end of "4200" stay.
    const Case cases[] = {
        {"42", 5, "0", 0, "00042", 3},
        {"0042", 2, "0", 1, "42", 2},
        {"0042", 2, "0", 0, "0042", 4},    // no trim: nothing changes
        {"000042", 5, "0", 1, "00042", 5}, // cuts no more than the excess
        {"4200", 2, "0", 1, "4200", 4},    // no leading pad copies
        {"42", 2, "0", 1, "42", 2},
        {"7", 4, "ab", 0, "aba7", 2},      // a partial pad copy fills the rest
        {"0a0a9", 1, "0a", 1, "9", 1},
    };
    for (const Case& c : cases) {
        QelTextBuffer b = make(c.input);
        b.toEnd();
        ASSERT_EQ(b.justify(c.width, make(c.pad), QelJustifyRight, c.trim), nullptr) << c.input;
        EXPECT_EQ(text(b), c.want) << c.input;
        EXPECT_EQ(b.atPos(), c.pos) << c.input;
    }
    QelTextBuffer self = make("9");
    // The pad is the buffer itself, so its single '9' must still be available as the pad while the
    // contents change.
    ASSERT_EQ(self.justify(3, self, QelJustifyRight, 0), nullptr);
    EXPECT_EQ(text(self), "999");
}

TEST(TextBufferJustifyTest, RefusesOtherTypesAndEmptyPads) {
    // Right justification is the one type accepted. The other named types and values outside the
    // enumeration give an error and leave the text alone.
    const int refused[] = {QelJustifyLeft, QelJustifyCenter, QelJustifyFull, 7, -1};
    for (int type : refused) {
        QelTextBuffer b = make("42");
        VekMsg* r = b.justify(5, make("0"), static_cast<QelTextBufferJustifyType>(type), 0);
        ASSERT_NE(r, nullptr) << type;
        EXPECT_EQ(r->errorCode(), kVekErrBadJustify);
        EXPECT_EQ(text(b), "42");
    }
    QelTextBuffer b = make("42");
    // Three places are missing and an empty pad cannot fill them, so this is refused before
    // anything changes.
    VekMsg* r = b.justify(5, QelTextBuffer(), QelJustifyRight, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), kVekErrBadJustify);
    EXPECT_EQ(text(b), "42");
    // The text is already longer than the width, so an empty pad is no error here. Trimming is
    // requested too and must finish without a pad to remove.
    EXPECT_EQ(b.justify(1, QelTextBuffer(), QelJustifyRight, 1), nullptr);  // nothing to pad
    EXPECT_EQ(text(b), "42");
}

// ---- Hash -------------------------------------------------------------------

TEST(TextBufferHashTest, GoldenValues) {
    struct Case { std::string bytes; long hash; };
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    // Exact results, so any change to the table or to the mixing shows up. A single NUL byte is
    // not the same as no input: 0x5701 against 0.
    const Case cases[] = {
        {"", 0},
        {std::string(1, '\0'), 0x5701},
        {"a", 0x9438},
        {"ab", 0x5D11},
        {"hello", 0x9A8F},
        {"\xff", 0x01D1},
        {"The quick brown fox jumps over the lazy dog", 0x26A5},
        {all, 0x642C},
    };
    for (const Case& c : cases) EXPECT_EQ(make(c.bytes).hash(), c.hash) << c.bytes;
}

TEST(TextBufferHashTest, EveryPermutationEntryIsInPlace) {
    // Single bytes hash to T[(b + 1) mod 256] * 256 + T[b]: the low bytes
    // over all b are a permutation, and the weighted sum pins every entry to
    // its index.
    std::set<long> lows;
    // Both sums also fit a 32-bit unsigned long: the weights add up to 32896, and 32896 * 65535 =
    // 2155839360 is below 2^32 for hashes of at most 16 bits.
    unsigned long weighted = 0, weightedPairs = 0;
    for (int b = 0; b < 256; ++b) {
        unsigned char one = static_cast<unsigned char>(b);
        long h = QelTextBuffer(&one, 1, QelTextBuffer::kOwnedMaxsize).hash();
        // The low byte is the table entry for b itself, so 256 different values mean that no entry
        // occurs twice.
        lows.insert(h & 0xFF);
        // A plain sum over a permutation is the same in any order, so each hash is weighted by its
        // index. The weight starts at 1 so that byte 0 counts as well.
        weighted += static_cast<unsigned long>(b + 1) * static_cast<unsigned long>(h);
        // The fixed second byte takes the state left by the first through another round, which the
        // single-byte hashes do not reach.
        unsigned char two[2] = {one, 0x5A};
        weightedPairs += static_cast<unsigned long>(b + 1) * static_cast<unsigned long>(QelTextBuffer(two, 2, QelTextBuffer::kOwnedMaxsize).hash());
    }
    EXPECT_EQ(lows.size(), 256u);
    EXPECT_EQ(weighted, 1070501634UL);
    EXPECT_EQ(weightedPairs, 1054118070UL);
}

}  // namespace
