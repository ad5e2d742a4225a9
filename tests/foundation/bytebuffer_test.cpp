// QelBuffer: capacities and growth, appends, copies, order, editing,
// streams, and the reporting of heap failures.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/bufferheap.h"
#include "qel/qelbuffer.h"
#include "qel/vekerror.h"
#include "support/console_capture.h"

namespace {

// Pins down how a growable byte buffer manages its capacity apart from its data size, and what its
// calls return when they succeed, do nothing or run out of memory. Most tests build a buffer from
// a string, change it, and compare its contents as a string with an explicit length, so that
// embedded zero bytes count. The stream tests read and write temporary files, and the failure
// tests make allocations fail for the length of a scope while the console output is captured.
std::string bytes(const QelBuffer& b) {
    return std::string(static_cast<const char*>(b), b.dataSize());
}

QelBuffer make(const std::string& s) { return QelBuffer(s.data(), s.size()); }

// A stream holding the given bytes, positioned at its start.
FILE* streamOf(const std::string& s) {
    // The temporary file is opened in binary mode and disappears when closed. The rewind is also
    // what permits reading after the write on the same stream.
    FILE* f = std::tmpfile();
    std::fwrite(s.data(), 1, s.size(), f);
    std::rewind(f);
    return f;
}

// Scope guard around the allocation failure switch. The switch is global, so the destructor must
// reset it to 0, even when an assertion leaves the test early; otherwise later tests would fail to
// allocate too.
class HeapFailure {
public:
    explicit HeapFailure(int n) { TEST_failBufferAllocations(n); }
    ~HeapFailure() { TEST_failBufferAllocations(0); }
};

TEST(ByteBufferTest, ConstructionCapacities) {
    struct Case { QelBuffer buffer; unsigned long capacity, dataSize; };
    // Without initial data the capacity is at least 1024: 10 gives 1024, 5000 stays 5000. With
    // data it is exactly the length, except that empty data gets 32.
    Case cases[] = {
        {QelBuffer(), 1024, 0},
        {QelBuffer(10), 1024, 0},
        {QelBuffer(5000), 5000, 0},
        {QelBuffer("abc", 3), 3, 3},
        {QelBuffer("", 0), 32, 0},
        {QelBuffer(std::string()), 32, 0},
        {QelBuffer(std::string("xyz")), 3, 3},
        {QelBuffer(8, 'z'), 1024, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.buffer.size(), c.capacity);
        EXPECT_EQ(c.buffer.dataSize(), c.dataSize);
        EXPECT_EQ(c.buffer.isCreated(), 1);
    }
    // The fill byte sets the contents of the block but not its data size, so the check reads
    // through the pointer and all 1024 bytes still count as free.
    QelBuffer filled(8, 'z');
    EXPECT_EQ(std::string(static_cast<const char*>(filled), 8), "zzzzzzzz");
    EXPECT_EQ(filled.freeSpace(), 1024u);

    QelBuffer copy(make("hello"));
    EXPECT_EQ(copy.size(), 5u);
    EXPECT_EQ(bytes(copy), "hello");
}

TEST(ByteBufferTest, GrowthRules) {
    QelBuffer b;
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(b.append('x'), 1);
    EXPECT_EQ(b.size(), 1024u);
    EXPECT_EQ(b.freeSpace(), 0u);
    ASSERT_EQ(b.append(static_cast<unsigned char>('y')), 1);  // a full block grows by 16
    EXPECT_EQ(b.size(), 1040u);

    // The data stands at 1025 bytes with 15 free. Adding 20 gives 1045, and the capacity becomes
    // just that, not a multiple of 16.
    ASSERT_EQ(b.append("0123456789abcdefghij", 20), 1);  // a piece grows exactly
    EXPECT_EQ(b.size(), 1045u);
    EXPECT_EQ(b.append(nullptr, 4), 0);
    EXPECT_EQ(b.append("abc", 0), 0);
    EXPECT_EQ(b.dataSize(), 1045u);

    QelBuffer s = make(std::string(20, 'a'));
    // The call returns the capacity that results, not the one asked for, so a refused request
    // shows as the old value.
    EXPECT_EQ(s.size(10), 20u);  // would cut the data: unchanged
    EXPECT_EQ(s.size(100), 100u);
    EXPECT_EQ(s.size(20), 20u);  // shrinking down to the data size
    EXPECT_EQ(bytes(s), std::string(20, 'a'));

    // Lowering the data size drops bytes from the end but keeps the block at 20.
    EXPECT_EQ(s.dataSize(5), 5u);
    EXPECT_EQ(s.size(), 20u);
    EXPECT_EQ(s.dataSize(50), 50u);  // grows exactly to the new data size
    EXPECT_EQ(s.size(), 50u);

    ASSERT_EQ(s.reallocate(10), 1);  // cuts the data to the new capacity
    EXPECT_EQ(s.size(), 10u);
    EXPECT_EQ(s.dataSize(), 10u);
    // A buffer of capacity 0 still counts as created, unlike one whose allocation failed.
    ASSERT_EQ(s.reallocate(0), 1);
    EXPECT_EQ(s.freeSpace(), 0u);
    EXPECT_EQ(s.isCreated(), 1);
}

TEST(ByteBufferTest, AppendsOfStringsAndBuffers) {
    QelBuffer b("k", 1);
    // Appending a std::string adds its zero byte as well: 1 + 2 + 1 = 4 bytes. Appending a buffer,
    // as below, adds just its data.
    ASSERT_EQ(b.append(std::string("ey")), 1);  // with its terminator
    EXPECT_EQ(bytes(b), std::string("key\0", 4));
    QelBuffer other = make("++");
    b += other;
    EXPECT_EQ(bytes(b), std::string("key\0++", 6));
    // An empty buffer is a successful append, whereas a piece of length 0 returns 0.
    EXPECT_EQ(b.append(QelBuffer("", 0)), 1);
    EXPECT_EQ(b.dataSize(), 6u);
    ASSERT_EQ(b.append(b), 1);  // itself, although the block moves
    EXPECT_EQ(bytes(b), std::string("key\0++key\0++", 12));
    // The source points into the buffer's own block, which growth may move, so the append must not
    // read through the old address after releasing it.
    ASSERT_EQ(b.append(static_cast<const char*>(b) + 1, 2), 1);
    EXPECT_EQ(bytes(b).substr(12), "ey");
}

TEST(ByteBufferTest, AssignmentAndCopies) {
    QelBuffer a = make("abcdef");
    QelBuffer b;
    b = a;
    EXPECT_EQ(bytes(b), "abcdef");
    EXPECT_EQ(b.size(), 1024u);  // the capacity never shrinks
    QelBuffer small("x", 1);
    small = a;
    EXPECT_EQ(small.size(), 6u);  // grows exactly to the data size
    EXPECT_EQ(bytes(small), "abcdef");

    QelBuffer& alias = a;
    a = alias;  // self-assignment keeps the data
    EXPECT_EQ(bytes(a), "abcdef");

    std::string s("old contents");
    EXPECT_EQ(a.copyTo(s), 6u);
    EXPECT_EQ(s, "abcdef");
    EXPECT_EQ(QelBuffer().copyTo(s), 0u);
    EXPECT_EQ(s, "");

    char out[8] = "#######";
    // Copying to an array adds no terminator: the # after "abcd" survives, and the string ends at
    // the array's own zero byte.
    EXPECT_EQ(a.copyTo(out, 4), 4u);
    EXPECT_EQ(std::string(out), "abcd###");
    EXPECT_EQ(a.copyTo(out, 100), 6u);
    EXPECT_EQ(a.copyTo(nullptr, 4), 0u);
    EXPECT_EQ(a.copyTo(out, 0), 0u);
    EXPECT_EQ(QelBuffer().copyTo(out, 4), 0u);
}

TEST(ByteBufferTest, BytewiseOrderWithThePrefixFirst) {
    struct Case { std::string a, b; int sign; };
    // The pair 0x80 and 0x7f would come out reversed if bytes were compared as signed char, and
    // "a" with a trailing zero byte would equal "a" if the comparison stopped at zero.
    const Case cases[] = {
        {"ab", "abc", -1}, {"abc", "ab", 1}, {"abc", "abd", -1}, {"abc", "abc", 0},
        {"", "", 0}, {"", "a", -1}, {"\x80", "\x7f", 1}, {std::string("a\0", 2), "a", 1},
    };
    for (const Case& c : cases) {
        QelBuffer a = make(c.a), b = make(c.b);
        long r = a.compareTo(b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
        EXPECT_EQ(a == b, c.sign == 0);
        EXPECT_EQ(a != b, c.sign != 0);
        EXPECT_EQ(a < b, c.sign < 0);
        EXPECT_EQ(a <= b, c.sign <= 0);
        EXPECT_EQ(a > b, c.sign > 0);
        EXPECT_EQ(a >= b, c.sign >= 0);
    }
    // The loop looks at the sign alone; here the exact value matters.
    EXPECT_EQ(make("abc").compareTo(make("abd")), -1);
}

TEST(ByteBufferTest, ShiftAndStrip) {
    QelBuffer b = make("abc");
    // A negative shift removes bytes from the front and returns how many went, here 3 because
    // there were no more.
    EXPECT_EQ(b.shiftData(-5), 3);
    EXPECT_EQ(b.dataSize(), 0u);

    // A positive shift opens a gap in front of the data. The gap's contents are not checked, as
    // the comparison starts after it.
    QelBuffer g = make("abc");  // capacity 3: the gap needs growth
    EXPECT_EQ(g.shiftData(2), 2);
    EXPECT_EQ(g.dataSize(), 5u);
    EXPECT_EQ(g.size(), 5u);
    EXPECT_EQ(bytes(g).substr(2), "abc");
    EXPECT_EQ(g.shiftData(-2), 2);
    EXPECT_EQ(bytes(g), "abc");
    EXPECT_EQ(g.shiftData(0), 0);

    struct Case { std::string input; QelBuffer::QelBufferStripType type; const char* set;
                  std::string left; long removed; };
    // A null set means whitespace, which includes tab, vertical tab, form feed, carriage return
    // and line feed. The leading case removes \v, \f and the space, hence 3.
    const Case cases[] = {
        {"\tx ", QelBuffer::both, nullptr, "x", 2},
        {"\v\f x\r\n", QelBuffer::leading, nullptr, "x\r\n", 3},
        {"\v\f x\r\n", QelBuffer::trailing, nullptr, "\v\f x", 2},
        {"..a..", QelBuffer::both, ".", "a", 4},
        {"   ", QelBuffer::both, nullptr, "", 3},
        {"", QelBuffer::both, nullptr, "", 0},
    };
    for (const Case& c : cases) {
        QelBuffer s = make(c.input);
        EXPECT_EQ(s.strip(c.type, c.set), c.removed) << c.input;
        EXPECT_EQ(bytes(s), c.left) << c.input;
    }
}

TEST(ByteBufferStreamTest, ReadLineKeepsTheLineFeed) {
    FILE* f = streamOf("ab\nc");
    QelBuffer b;
    // Each call replaces the previous contents. A last line without a line feed is still returned,
    // and 0 then marks the end.
    EXPECT_EQ(b.readLine(f), 3);
    EXPECT_EQ(bytes(b), "ab\n");
    EXPECT_EQ(b.readLine(f), 1);
    EXPECT_EQ(bytes(b), "c");
    EXPECT_EQ(b.readLine(f), 0);
    EXPECT_EQ(b.readLine(nullptr), 0);
    std::fclose(f);

    // A full block grows by 40 bytes.
    FILE* g = streamOf(std::string(50, 'q') + "\n");
    QelBuffer small("0123456789", 10);
    // The line takes 51 bytes, so the capacity goes from 10 to 50 and then to 90.
    EXPECT_EQ(small.readLine(g), 51);
    EXPECT_EQ(small.size(), 90u);
    std::fclose(g);
}

TEST(ByteBufferStreamTest, ReadGrowsByKilobytes) {
    std::string data;
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>('a' + i % 26));
    FILE* f = streamOf(data);
    QelBuffer b;
    EXPECT_EQ(b.read(f, 100), 100);
    EXPECT_EQ(bytes(b), data.substr(0, 100));
    EXPECT_EQ(b.read(f), 1024);  // n < 0: the capacity
    EXPECT_EQ(bytes(b), data.substr(100, 1024));
    // After 100 + 1024 bytes, 3000 - 1124 = 1876 remain. The capacity grows just to the 2048 that
    // these need, not to the 5000 requested.
    EXPECT_EQ(b.read(f, 5000), 1876);  // the end of the stream comes first
    EXPECT_EQ(b.size(), 2048u);
    EXPECT_EQ(bytes(b), data.substr(1124));
    EXPECT_EQ(b.read(f, 10), 0);
    EXPECT_EQ(b.read(nullptr, 10), 0);
    std::fclose(f);
}

TEST(ByteBufferStreamTest, WriteAndFlush) {
    FILE* f = std::tmpfile();
    // The explicit length keeps the zero byte in the middle, so the round trip shows that writing
    // does not stop there.
    QelBuffer b = make(std::string("bytes\0and more", 14));
    EXPECT_EQ(b.write(f), 14);
    EXPECT_EQ(b.write(nullptr), 0);
    EXPECT_EQ(QelBuffer().write(f), 0);
    std::rewind(f);
    QelBuffer back;
    EXPECT_EQ(back.read(f, 100), 14);
    EXPECT_EQ(back, b);
    std::fclose(f);
}

TEST(ByteBufferFailureTest, HeapFailuresAreReportedNotDereferenced) {
    ConsoleCapture console;
    QelBuffer b = make("0123456789");
    QelBuffer big = make(std::string(20, 'b'));
    {
        HeapFailure fail(-1);
        EXPECT_EQ(b.append("more", 4), 0);
        EXPECT_EQ(b.append('c'), 0);
        EXPECT_EQ(b.size(64), 10u);  // callers see the unchanged capacity
        EXPECT_EQ(b.dataSize(40), 10u);
        EXPECT_EQ(b.shiftData(3), 0);
        // A buffer without a block must stay usable: its sizes read as 0, it compares equal to an
        // empty buffer, and an append fails with 0.
        QelBuffer other(std::string(30, 'o'));  // cannot be made
        EXPECT_EQ(other.isCreated(), 0);
        EXPECT_EQ(other.size(), 0u);
        EXPECT_EQ(other.dataSize(), 0u);
        EXPECT_EQ(other.freeSpace(), 0u);
        EXPECT_EQ(other.compareTo(QelBuffer("", 0)), 0);
        EXPECT_EQ(other.append('x'), 0);
        // The 20 bytes do not fit in a capacity of 10. The old contents are given up rather than
        // left in place as if they were the copy.
        b = big;  // the copy cannot grow: empty, reported
        EXPECT_EQ(b.dataSize(), 0u);
    }
    EXPECT_NE(console.err().find("Insufficent memory"), std::string::npos) << console.err();
    // The guard's scope has ended, so allocations work again and the same buffer can be assigned
    // anew.
    b = make("0123456789");
    EXPECT_EQ(bytes(b), "0123456789");
    // A capacity beyond the 32-bit field fails without asking the heap.
    EXPECT_EQ(b.reallocate(0x100000000UL), 0);
    EXPECT_EQ(b.size(), 10u);
    QelBuffer recovered(std::string(30, 'o'));
    EXPECT_EQ(recovered.append('x'), 1);
}

TEST(ByteBufferFailureTest, AFailedBlockCanStillGrowLater) {
    ConsoleCapture console;
    // The guard is destroyed after the return value has been built, so the failure hits the
    // constructor and is off again before the first append.
    QelBuffer b = [] {
        HeapFailure fail(1);
        return QelBuffer();
    }();
    EXPECT_EQ(b.isCreated(), 0);
    EXPECT_EQ(b.append('a'), 1);
    EXPECT_EQ(b.isCreated(), 1);
    // Growth starts from capacity 0 and adds 16 as for any full block; the usual initial 1024 is
    // not made up for.
    EXPECT_EQ(b.size(), 16u);
    EXPECT_EQ(bytes(b), "a");
}

}  // namespace
