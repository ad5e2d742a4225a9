// The record-container base (lock marks), the record-number keys and the
// relative file over its B-tree.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qel/bitstrings.h"
#include "qel/errorhandler.h"
#include "qel/recordcontainer.h"
#include "storage/recordformat.h"

namespace {

std::vector<std::string> gInternal;
void onInternal(char* t) { gInternal.push_back(t); }

// The smallest concrete container: only the lock marks of the base matter.
class MarksOnly : public QelRecordContainerFile {
public:
    MarksOnly(QelErrorHandler* h) : QelRecordContainerFile(h, nullptr, "marks") {}
    const char* className() const override { return "MarksOnly"; }
    int open(int) override { return 1; }
    int isOpen() const override { return 1; }
    int copyTo(QelRecordContainerFile&) override { return 0; }
    int close() override { return 1; }
    long count() override { return 0; }
    int start(int, int) override { return 2; }
    int abort() override { return 1; }
    int ready() override { return 1; }
    int inTransaction() const override { return 0; }
};

class ContainerTest : public ::testing::Test {
protected:
    void SetUp() override { gInternal.clear(); }
    QelErrorHandler handler{nullptr, nullptr, onInternal};
};

TEST_F(ContainerTest, WithoutMarksNothingIsLockedAndLockingIsRefused) {
    MarksOnly f(&handler);
    ASSERT_EQ(f.created(), 1);
    EXPECT_STREQ(f.fileName(), "marks");
    EXPECT_EQ(f.isLocked(7), 0);
    EXPECT_EQ(f.lock(7), 0);
    EXPECT_EQ(f.unlock(7), 0);
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3148] \n", "[ERR 3149] \n"}));
}

TEST_F(ContainerTest, RecordNIsBitNMinusOneAndALockHoldsOnce) {
    MarksOnly f(&handler);
    auto* marks = new QelVirtualBitStrings(&handler, 100, 64);
    EXPECT_EQ(f.setLockMarks(marks), marks);
    EXPECT_EQ(f.lock(7), 1);
    EXPECT_EQ(marks->isSet(6), 1);
    EXPECT_EQ(f.isLocked(7), 1);
    EXPECT_EQ(f.isLocked(6), 0);
    EXPECT_EQ(f.isLocked(8), 0);
    EXPECT_EQ(f.lock(7), 0);  // already marked: the bit set's 3142
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 3142] \n"}));
    EXPECT_EQ(f.unlock(7), 1);
    EXPECT_EQ(f.isLocked(7), 0);
    EXPECT_EQ(f.lock(7), 1);
    // Numbers below 1 have no bit.
    EXPECT_EQ(f.isLocked(0), 0);
    EXPECT_EQ(f.lock(0), 0);
}

TEST(RecordKeys, NumbersAreFourBytesMostSignificantFirst) {
    struct Case {
        long n;
        std::vector<unsigned char> key;
    } cases[] = {
        {1, {0, 0, 0, 1}},
        {2, {0, 0, 0, 2}},
        {256, {0, 0, 1, 0}},
        {0x01020304, {1, 2, 3, 4}},
        {0x7FFFFFFF, {0x7F, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char key[4] = {};
        ASSERT_TRUE(qelrecord::encodeKey(c.n, key)) << c.n;
        EXPECT_EQ(std::vector<unsigned char>(key, key + 4), c.key) << c.n;
        EXPECT_EQ(qelrecord::decodeKey(key, 4), c.n);
    }
    // Bytewise order is numeric order.
    unsigned char a[4], b[4];
    qelrecord::encodeKey(255, a);
    qelrecord::encodeKey(256, b);
    EXPECT_LT(std::memcmp(a, b, 4), 0);
}

TEST(RecordKeys, NumbersThatDoNotFitAndKeysOfOtherLengthsAreRefused) {
    unsigned char key[4] = {9, 9, 9, 9};
    for (long n : {0L, -1L, 0x80000000L, 0x100000001L}) {
        EXPECT_FALSE(qelrecord::encodeKey(n, key)) << n;
        EXPECT_EQ(key[0], 9);
    }
    const unsigned char five[5] = {0, 0, 0, 0, 1};
    EXPECT_EQ(qelrecord::decodeKey(five, 5), -1);
    EXPECT_EQ(qelrecord::decodeKey(five, 3), -1);
    const unsigned char zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(qelrecord::decodeKey(zero, 4), -1);
    const unsigned char high[4] = {0x80, 0, 0, 0};
    EXPECT_EQ(qelrecord::decodeKey(high, 4), -1);
}

}  // namespace
