/*
 * Checks a cursor-based buffer that stores values in a fixed big-endian form, whatever the byte
 * order of the machine. Put writes at the cursor and Get reads there; both move it past the value
 * and return the buffer, so calls can be nested. Failure shows only in the buffer's ok flag: a
 * value that does not fit changes neither memory, target nor cursor, and the flag then blocks
 * further calls until clearOk. The later tests cover the two composite forms, an offset in five
 * bytes and a string behind a four-byte length.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "qel/interopbuffer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Only the stated widths can be stored: a native long (8 bytes here), a bool,
// a char or a C text does not compile.
template <class T>
concept Puttable = requires(QelInteropBuffer& b, T v) { Put(b, v); };
// The concept asks only whether the call compiles, so a type accepted or refused by mistake stops
// the build before any test runs.
static_assert(Puttable<int32_t> && Puttable<uint32_t> && Puttable<int16_t> && Puttable<uint16_t>);
static_assert(Puttable<uint8_t> && Puttable<VekFileOffset> && Puttable<VekString>);
static_assert(!Puttable<long> && !Puttable<unsigned long> && !Puttable<long long>);
static_assert(!Puttable<bool> && !Puttable<char> && !Puttable<const char*>);

// Takes only the bytes before the cursor, as the memory behind it was never set.
Bytes written(const unsigned char* mem, const QelInteropBuffer& b) {
    return Bytes(mem, mem + b.pos());
}

TEST(InteropBufferTest, ValuesAreBigEndian) {
    unsigned char mem[32];
    QelInteropBuffer b(mem, sizeof mem);
    Put(b, uint32_t{0x01020304});
    Put(b, int32_t{-2});
    Put(b, uint16_t{0xA1B2});
    Put(b, int16_t{-3});
    Put(b, uint8_t{0x7E});
    Put(b, "xyz", 3);
    ASSERT_TRUE(b.isOk());
    EXPECT_EQ(written(mem, b), (Bytes{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0xFF, 0xFE, 0xA1, 0xB2,
                                      0xFF, 0xFD, 0x7E, 'x', 'y', 'z'}));

    // The reader gets exactly the 4 + 4 + 2 + 2 + 1 + 3 = 16 bytes written, so a cursor equal to
    // the size at the end proves that both sides use the same widths.
    QelInteropBuffer r(mem, b.pos());
    uint32_t u32 = 0;
    int32_t i32 = 0;
    uint16_t u16 = 0;
    int16_t i16 = 0;
    uint8_t u8 = 0;
    char raw[3];
    // The innermost call runs first, so the values are read in the order in which they were
    // written. Reading them in another order would split the bytes at the wrong places.
    Get(Get(Get(Get(Get(r, u32), i32), u16), i16), u8);
    Get(r, raw, 3);
    ASSERT_TRUE(r.isOk());
    EXPECT_EQ(u32, 0x01020304u);
    EXPECT_EQ(i32, -2);
    EXPECT_EQ(u16, 0xA1B2);
    EXPECT_EQ(i16, -3);
    EXPECT_EQ(u8, 0x7E);
    EXPECT_EQ(std::string(raw, 3), "xyz");
    EXPECT_EQ(r.pos(), r.size());
}

// A buffer of 6 bytes takes a 32-bit and a 16-bit value; the 8-bit value
// after them clears the flag, writes nothing and leaves the cursor, and the
// flag stays clear (even where a value would fit again) until clearOk.
TEST(InteropBufferTest, OverflowIsSticky) {
    // The array has one byte more than the buffer is told about. It keeps 0xAA unless a Put writes
    // past the end.
    unsigned char mem[7];
    std::memset(mem, 0xAA, sizeof mem);
    QelInteropBuffer b(mem, 6);
    Put(Put(b, uint32_t{0x11223344}), uint16_t{0x5566});
    EXPECT_TRUE(b.isOk());
    EXPECT_EQ(b.pos(), 6);
    Put(b, uint8_t{0x77});
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.pos(), 6);
    EXPECT_EQ(mem[6], 0xAA);

    // Moving the cursor back makes room again but does not restore the flag, so the following Put
    // and Get are both skipped.
    b.pos(0);
    Put(b, uint8_t{0x99});
    uint16_t got = 0xBEEF;
    Get(b, got);
    EXPECT_EQ(mem[0], 0x11) << "a cleared flag makes every later Put a no-op";
    EXPECT_EQ(got, 0xBEEF);
    EXPECT_EQ(b.pos(), 0);

    b.clearOk();
    Put(b, uint8_t{0x99});
    EXPECT_TRUE(b.isOk());
    EXPECT_EQ(mem[0], 0x99);
}

// Each width, put where it does not fit in a 6-byte buffer: nothing written,
// cursor kept, flag cleared.
TEST(InteropBufferTest, PutThatDoesNotFitLeavesTheCursor) {
    // Each position is chosen so that the value just fails to fit in 6 bytes: the offset needs 2 +
    // 5 = 7, and the string needs 4 + 3 = 7. The string's length word alone would fit, so this
    // case also shows that the whole size is checked before the first byte is written.
    struct Case {
        const char* what;
        int32_t at;
        void (*put)(QelInteropBuffer&);
    } cases[] = {
        {"32-bit after 4 bytes", 4, [](QelInteropBuffer& b) { Put(b, uint32_t{0xCAFEBABE}); }},
        {"16-bit after 5 bytes", 5, [](QelInteropBuffer& b) { Put(b, uint16_t{0xCAFE}); }},
        {"8-bit after 6 bytes", 6, [](QelInteropBuffer& b) { Put(b, uint8_t{0xCA}); }},
        {"raw bytes after 4 bytes", 4, [](QelInteropBuffer& b) { Put(b, "abc", 3); }},
        {"offset after 2 bytes", 2, [](QelInteropBuffer& b) { Put(b, VekFileOffset(-5)); }},
        {"string after 0 bytes", 0, [](QelInteropBuffer& b) { Put(b, VekString("abc")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned char mem[6];
        std::memset(mem, 0, sizeof mem);
        QelInteropBuffer b(mem, sizeof mem);
        b.pos(c.at);
        c.put(b);
        EXPECT_FALSE(b.isOk());
        EXPECT_EQ(b.pos(), c.at);
        EXPECT_EQ(Bytes(mem, mem + 6), Bytes(6, 0));
    }
}

TEST(InteropBufferTest, GetThatDoesNotFitLeavesTheTarget) {
    const unsigned char mem[3] = {1, 2, 3};
    // The constructor takes writable memory, hence the cast; the test only calls Get, which reads.
    QelInteropBuffer b(const_cast<unsigned char*>(mem), sizeof mem);
    uint32_t v = 42;
    Get(b, v);
    EXPECT_EQ(v, 42u);
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.pos(), 0);

    b.clearOk();
    // The offset needs five bytes and three are there. It keeps its 9, so callers must check the
    // flag and not the value.
    VekFileOffset o(9);
    Get(b, o);
    EXPECT_EQ(o, VekFileOffset(9));
    EXPECT_FALSE(b.isOk());
}

TEST(InteropBufferTest, CursorAndMemory) {
    unsigned char mem[8];
    QelInteropBuffer b(mem, sizeof mem);
    EXPECT_EQ(b.pos(5), 5);
    // A position beyond the end is cut to the size, and the call returns the position actually
    // set.
    EXPECT_EQ(b.pos(100), 8);
    EXPECT_EQ(b.pos(-3), 0) << "the cursor never moves before the memory";

    // No memory: nothing is written and the buffer is not ok.
    QelInteropBuffer none(nullptr, 16);
    Put(none, uint32_t{1});
    EXPECT_FALSE(none.isOk());
    EXPECT_EQ(none.pos(), 0);

    // A negative size is no room at all.
    QelInteropBuffer neg(mem, -1);
    EXPECT_EQ(neg.size(), 0);
    Put(neg, uint8_t{1});
    EXPECT_FALSE(neg.isOk());

    // reset gives new memory and cursor 0 but keeps a cleared flag.
    unsigned char other[4];
    b.reset(other, sizeof other);
    EXPECT_TRUE(b.isOk());
    // Four bytes fill the new memory exactly, so the next single byte clears the flag that the
    // following reset must not restore.
    Put(b, uint32_t{1});
    Put(b, uint8_t{1});
    EXPECT_FALSE(b.isOk());
    b.reset(mem, sizeof mem);
    EXPECT_EQ(b.pos(), 0);
    EXPECT_EQ(b.buffer(), mem);
    EXPECT_FALSE(b.isOk());
}

TEST(InteropBufferTest, SwapsStoreBigEndianImages) {
    unsigned char out[4];
    QelInteropBuffer::swapULong(out, 0x01020304u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 4}));
    QelInteropBuffer::swapLong(out, -2);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFE}));
    QelInteropBuffer::swapUShort(out, 0xA1B2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xA1, 0xB2}));
    QelInteropBuffer::swapShort(out, -3);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0xFF, 0xFD}));

    // Swapping a stored image back gives the value.
    uint32_t image;
    // Storing the value and then swapping the stored image gives the value on either byte order: a
    // little-endian machine reverses the bytes twice, a big-endian one not at all.
    QelInteropBuffer::swapULong(&image, 0xDEADBEEFu);
    uint32_t value;
    QelInteropBuffer::swapULong(&value, image);
    EXPECT_EQ(value, 0xDEADBEEFu);
}

TEST(InteropBufferTest, FiveByteOffsetForm) {
    // The top bit of the first byte is the sign and the other 39 bits are the magnitude, not two's
    // complement: -5 is 0x80 followed by 0, 0, 0, 5. The largest magnitude is 2^39 - 1, stored as
    // 7F FF FF FF FF, or with a first byte of FF when negative.
    struct Case {
        int64_t value;
        Bytes form;
    } cases[] = {
        {0, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {-5, {0x80, 0x00, 0x00, 0x00, 0x05}},
        {(int64_t{1} << 32) + 1, {0x01, 0x00, 0x00, 0x00, 0x01}},
        {(int64_t{1} << 39) - 1, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF}},
        {-((int64_t{1} << 39) - 1), {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0xFFFFFFFFll, {0x00, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char mem[5];
        QelInteropBuffer b(mem, sizeof mem);
        Put(b, VekFileOffset::fromInt64(c.value));
        ASSERT_TRUE(b.isOk());
        EXPECT_EQ(Bytes(mem, mem + 5), c.form);
        b.pos(0);
        VekFileOffset back;
        Get(b, back);
        EXPECT_TRUE(b.isOk());
        EXPECT_EQ(back.asInt64(), c.value);
    }
}

TEST(InteropBufferTest, FiveByteFormRefusesWhatItCannotHold) {
    // 2^39 needs an eighth high bit: storing it would give another offset.
    unsigned char mem[10] = {};
    QelInteropBuffer b(mem, sizeof mem);
    Put(b, VekFileOffset::fromInt64(int64_t{1} << 39));
    EXPECT_FALSE(b.isOk());
    EXPECT_EQ(b.pos(), 0);
    EXPECT_EQ(Bytes(mem, mem + 10), Bytes(10, 0));

    // A stored negative zero reads as zero with the sign clear.
    const unsigned char negZero[5] = {0x80, 0, 0, 0, 0};
    QelInteropBuffer r(const_cast<unsigned char*>(negZero), 5);
    // Starts at 7 so that the zero below can only come from Get.
    VekFileOffset o(7);
    Get(r, o);
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(o, VekFileOffset());
    EXPECT_EQ(o.sign(), 0);
}

TEST(StoredStringTest, Form) {
    unsigned char mem[16];
    QelInteropBuffer b(mem, sizeof mem);
    VekString abc("abc");
    // Four bytes of length and three characters; there is no closing NUL.
    EXPECT_EQ(StoredSizeOf(abc), 7u);
    // An empty string is stored as its zero length alone, which makes 7 + 4 = 11 bytes in all.
    Put(Put(b, abc), VekString());
    ASSERT_TRUE(b.isOk());
    EXPECT_EQ(written(mem, b), (Bytes{0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0}));

    // Bytes of every value, NUL included, pass unchanged.
    VekString binary(std::string("\0\xFF\n", 3));
    b.reset(mem, sizeof mem);
    Put(b, binary);
    // The reader is given just the bytes written, so the string has to end exactly where its
    // length says.
    QelInteropBuffer r(mem, b.pos());
    VekString back("old");
    Get(r, back);
    EXPECT_TRUE(r.isOk());
    EXPECT_EQ(back, binary);

    const unsigned char empty[4] = {0, 0, 0, 0};
    QelInteropBuffer e(const_cast<unsigned char*>(empty), 4);
    VekString s("not empty");
    Get(e, s);
    EXPECT_TRUE(e.isOk());
    EXPECT_EQ(s, "");
}

TEST(StoredStringTest, LengthBeyondTheBufferIsRefused) {
    // The large lengths guard the size check itself. In 32 bits, 2^32 - 1 plus the 4 bytes of the
    // length word wraps to 3 and would seem to fit, and 2^31 is negative when taken as signed.
    struct Case {
        const char* what;
        Bytes mem;
    } cases[] = {
        {"three bytes of a length word", {0, 0, 0}},
        {"length 4, three characters", {0, 0, 0, 4, 'a', 'b', 'c'}},
        {"length 2^32 - 1", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
        {"length 2^31", {0x80, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases are const and the buffer needs writable memory, so each run works on a copy.
        Bytes mem = c.mem;
        QelInteropBuffer b(mem.data(), static_cast<int64_t>(mem.size()));
        VekString s("kept");
        Get(b, s);
        EXPECT_FALSE(b.isOk());
        // The cursor is back before the length word, even where that word could be read, so a
        // refused string is not left half consumed.
        EXPECT_EQ(b.pos(), 0);
        EXPECT_EQ(s, "kept");
    }
}

}  // namespace
