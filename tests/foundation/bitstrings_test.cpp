// Bit chunks and the sparse bit sets.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/bitstrings.h"
#include "qel/errorhandler.h"

namespace {

// Exercises bit storage at two levels: a single chunk that covers a fixed run of bits, and a
// sparse set that makes chunks where bits are set and drops them once they are empty. The tests
// judge both by return values, set counts and the set's current chunk. Errors come through a
// handler whose callback is a plain function, so messages collect in a global list that the
// fixture empties before each test.
std::vector<std::string> gInternal;
void onInternal(char* t) { gInternal.push_back(t); }

class BitTest : public ::testing::Test {
protected:
    void SetUp() override { gInternal.clear(); }
    // Messages are numbered only: no message file is read here, so each
    // arrives as its tag.
    QelErrorHandler handler{nullptr, nullptr, onInternal};
};

TEST_F(BitTest, AChunkSetsBitsLsbFirstAndCountsOnlyChanges) {
    QelBitString chunk(&handler, 2, 16);
    ASSERT_EQ(chunk.created(), 1);
    EXPECT_STREQ(chunk.className(), "QelBitString");
    EXPECT_EQ(chunk.bitCount(), 16);
    EXPECT_EQ(chunk.setBit(16), 1);
    // The chunk starts at bit 16, so bit 25 has offset 9: byte 1, bit 1, which reads back as 0x02.
    EXPECT_EQ(chunk.setBit(16 + 9), 1);
    EXPECT_EQ(chunk.bits()[0], 0x01);
    EXPECT_EQ(chunk.bits()[1], 0x02);
    EXPECT_EQ(chunk.setBit(16), 1);  // already set: the count stays
    EXPECT_EQ(chunk.setCount(), 2);
    EXPECT_EQ(chunk.clearBit(17), 1);  // clear already: the count stays
    EXPECT_EQ(chunk.setCount(), 2);
    // Bits 15 and 32 lie just outside the range 16 to 31 on either side, so both ends are checked.
    EXPECT_EQ(chunk.setBit(15), 0);  // outside the chunk
    EXPECT_EQ(chunk.setBit(32), 0);
    EXPECT_EQ(chunk.isSet(25), 1);
    EXPECT_EQ(chunk.clearBit(25), 1);
    EXPECT_EQ(chunk.isSet(25), 0);
    EXPECT_EQ(chunk.setCount(), 1);

    QelBitString none(&handler, 0, 0);
    EXPECT_EQ(none.created(), 0);
}

TEST_F(BitTest, DistantBitsMakeOneChunkEachAndClearingRemovesThem) {
    QelVirtualBitStrings set(&handler, 1000, 64);
    ASSERT_EQ(set.created(), 1);
    EXPECT_EQ(set.setBit(700), 1);
    EXPECT_EQ(set.setBit(0), 1);
    EXPECT_EQ(set.chunks(), 2);
    ASSERT_EQ(set.findChunk(0), 1);
    EXPECT_EQ(set.current()->firstBit(), 0);
    ASSERT_EQ(set.findChunk(700), 1);
    // A chunk of 64 bytes covers 512 bits, so bit 700 falls in the second span, 512 to 1023.
    EXPECT_EQ(set.current()->firstBit(), 512);
    EXPECT_EQ(set.isSet(700), 1);
    EXPECT_EQ(set.isSet(701), 0);
    EXPECT_EQ(set.isSet(100000), 0);

    EXPECT_EQ(set.clearBit(0), 1);
    EXPECT_EQ(set.current(), nullptr);
    EXPECT_EQ(set.chunks(), 1);
    EXPECT_EQ(set.clearBit(700), 1);
    EXPECT_EQ(set.chunks(), 0);
    EXPECT_TRUE(gInternal.empty());
}

TEST_F(BitTest, SettingABitTwiceIsRefusedWith3142) {
    QelVirtualBitStrings set(&handler, 100, 8);
    EXPECT_EQ(set.setBit(5), 1);
    // The set refuses a repeated bit with 0, where a chunk on its own answers 1 and keeps its
    // count.
    EXPECT_EQ(set.setBit(5), 0);
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3142] \n"}));
    ASSERT_EQ(set.findChunk(5), 1);
    EXPECT_EQ(set.current()->setCount(), 1);
}

TEST_F(BitTest, ClearingLeavesTheNeighboursSet) {
    QelVirtualBitStrings set(&handler, 100, 8);
    for (long b : {4, 5, 6}) ASSERT_EQ(set.setBit(b), 1);
    EXPECT_EQ(set.clearBit(5), 1);
    EXPECT_EQ(set.isSet(4), 1);
    EXPECT_EQ(set.isSet(5), 0);
    EXPECT_EQ(set.isSet(6), 1);
}

TEST_F(BitTest, ClearingABitThatIsNotSetChangesNothing) {
    QelVirtualBitStrings set(&handler, 100, 8);
    // The result is still 1; the message is what shows that nothing was cleared.
    EXPECT_EQ(set.clearBit(300), 1);  // in no chunk
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3143] \n"}));

    // A clear bit of a chunk that holds one set bit: the chunk, and the set
    // bit, must stay.
    ASSERT_EQ(set.setBit(10), 1);
    // Each of these two calls adds a message, which with the one for bit 300 makes the three
    // counted below. If they lowered the chunk's count, it would reach 0 and the chunk would go,
    // taking bit 10 with it.
    EXPECT_EQ(set.clearBit(11), 1);
    EXPECT_EQ(set.clearBit(11), 1);
    EXPECT_EQ(set.chunks(), 1);
    EXPECT_EQ(set.isSet(10), 1);
    ASSERT_EQ(set.findChunk(10), 1);
    EXPECT_EQ(set.current()->setCount(), 1);
    EXPECT_EQ(gInternal.size(), 3u);
}

TEST_F(BitTest, ChunksStayInOrderWhateverTheOrderOfSetting) {
    QelVirtualBitStrings set(&handler, 0, 1);  // 8-bit chunks, block size 5
    // Each bit needs a chunk of its own (3 / 8 = 0, 45 / 8 = 5, 90 / 8 = 11), so seven chunks
    // arrive out of order and outgrow one block of 5.
    for (long b : {90, 3, 45, 200, 17, 8, 64}) ASSERT_EQ(set.setBit(b), 1);
    EXPECT_EQ(set.chunks(), 7);
    for (long b : {3, 8, 17, 45, 64, 90, 200}) EXPECT_EQ(set.isSet(b), 1) << b;
    EXPECT_EQ(set.isSet(4), 0);
}

TEST_F(BitTest, NegativeBitsAreCoveredByNoChunk) {
    QelVirtualBitStrings set(&handler, 100, 8);
    EXPECT_EQ(set.findChunk(-1), 0);
    EXPECT_EQ(set.setBit(-1), 0);
    EXPECT_EQ(set.isSet(-1), 0);
    // Three calls leave a single message between them.
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3140] \n"}));
}

TEST_F(BitTest, AListThatCannotBeMadeIsReportedWith3139) {
    // With 0 bytes to a chunk no bit could be stored, so the set is not created and setting a bit
    // fails.
    QelVirtualBitStrings set(&handler, 100, 0);
    EXPECT_EQ(set.created(), 0);
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3139] \n"}));
    EXPECT_EQ(set.setBit(1), 0);
}

}  // namespace
