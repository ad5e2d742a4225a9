// Storage keys: the zero fill behind every key, the client record's fixed
// layout, and lengths from a client that do not fit.
#include "records/recordkeys.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace {

// Writes keys of various lengths and checks the bytes behind them as well as the keys themselves.
// A key is a length and a fixed field whose unused tail must be zero; zeroFrom tests that tail
// from an index up to, but not including, the field's size. Setters, and set for a whole client
// record, return 1 when they accept the input and 0 when they refuse it. The fields take 100, 100,
// 240 and 232 bytes for class, application, container and record.
bool zeroFrom(const char* field, long from, long size) {
    for (long i = from; i < size; ++i)
        if (field[i]) return false;
    return true;
}

TEST(RecordKeys, ClientRecordHasTheFixedLayout) {
    // The four fields add up to 672 bytes, and four lengths of 4 bytes each bring the total to
    // 688.
    EXPECT_EQ(sizeof(sSTORAGEKEYtag), 688u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, appKey), 100u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, containerKey), 200u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, recordKey), 440u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, classLength), 672u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, appLength), 676u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, containerLength), 680u);
    EXPECT_EQ(offsetof(sSTORAGEKEYtag, recordLength), 684u);
}

TEST(RecordKeys, SettersLeaveNoTraceOfALongerKey) {
    QelRecordKeys k(nullptr);
    EXPECT_EQ(k.classLength + k.appLength + k.containerLength + k.recordLength, 0);
    EXPECT_TRUE(zeroFrom(k.containerKey, 0, 240));
    ASSERT_EQ(k.setClass("A much longer class name", 24), 1);
    ASSERT_EQ(k.setClass("QelAsciiRecord", 14), 1);
    EXPECT_EQ(k.classLength, 14);
    EXPECT_STREQ(k.classKey, "QelAsciiRecord");
    // Bytes 14 to 99 must be zero, or the tail of the 24-byte name set before would still show.
    EXPECT_TRUE(zeroFrom(k.classKey, 14, 100));
    k.setRec("\1\2\3", 3);
    k.reset();
    EXPECT_EQ(k.recordLength, 0);
    EXPECT_TRUE(zeroFrom(k.recordKey, 0, 232));
}

TEST(RecordKeys, SettersRefuseLengthsOutsideTheirField) {
    QelRecordKeys k(nullptr);
    // One byte more than the largest field holds, so each refused length below can be read from a
    // real buffer.
    char big[241];
    std::memset(big, 'x', sizeof big);
    ASSERT_EQ(k.setCntnr("file", 4), 1);
    EXPECT_EQ(k.setCntnr(big, 241), 0);
    EXPECT_EQ(k.setCntnr(big, -1), 0);
    EXPECT_EQ(k.setClass(big, 101), 0);
    EXPECT_EQ(k.setRec(big, 233), 0);
    // A key may fill its field completely; 240 is the last length accepted.
    EXPECT_EQ(k.setCntnr(big, 240), 1);
    EXPECT_EQ(k.containerLength, 240);
    EXPECT_EQ(k.setApp(nullptr, 3), 0);
}

TEST(RecordKeys, SetCopiesOnlyTheGivenBytesAndGetTheWholeFields) {
    sSTORAGEKEYtag in;
    // Stands for a client that leaves rubbish behind its keys. With a class length of 0, none of
    // the 'z' bytes may reach the class key.
    std::memset(&in, 'z', sizeof in);
    std::memcpy(in.containerKey, "a.txt", 5);
    in.classLength = 0;
    in.appLength = 0;
    in.containerLength = 5;
    in.recordLength = 0;
    QelRecordKeys k(nullptr);
    ASSERT_EQ(k.set(in), 1);
    EXPECT_STREQ(k.containerKey, "a.txt");
    EXPECT_TRUE(zeroFrom(k.containerKey, 5, 240));
    EXPECT_TRUE(zeroFrom(k.classKey, 0, 100));

    sSTORAGEKEYtag out;
    // The 'q' fill would show through if get wrote only the five bytes in use.
    std::memset(&out, 'q', sizeof out);
    k.get(out);
    EXPECT_TRUE(zeroFrom(out.containerKey, 5, 240));  // the zero fill travels
    QelRecordKeys again(nullptr);
    ASSERT_EQ(again.set(out), 1);
    EXPECT_EQ(std::memcmp(again.containerKey, k.containerKey, 240), 0);
    EXPECT_EQ(again.containerLength, 5);
}

TEST(RecordKeys, SetRefusesAClientRecordWithImpossibleLengths) {
    struct Case {
        int32_t cls, app, cnt, rec;
    } cases[] = {{-1, 0, 0, 0}, {101, 0, 0, 0}, {0, 101, 0, 0}, {0, 0, 241, 0}, {0, 0, 0, 233}, {0, 0, -5, 0}};
    for (const Case& c : cases) {
        sSTORAGEKEYtag in{};
        in.classLength = c.cls;
        in.appLength = c.app;
        in.containerLength = c.cnt;
        in.recordLength = c.rec;
        QelRecordKeys k(nullptr);
        // In the row with record length 233 the container length of 0 is valid, so "kept" survives
        // only if set checks all the lengths before it copies anything.
        k.setCntnr("kept", 4);
        EXPECT_EQ(k.set(in), 0);
        EXPECT_STREQ(k.containerKey, "kept");  // unchanged
        EXPECT_EQ(k.containerLength, 4);
    }
}

TEST(RecordKeys, RecordRangeIsBigEndian) {
    char key[8];
    qelPutRecordRange(key, 0x01020304u, 1000);
    // 1000 is 0x3E8, hence the bytes 0, 0, 3, 0xE8.
    const unsigned char want[8] = {1, 2, 3, 4, 0, 0, 3, 0xE8};
    EXPECT_EQ(std::memcmp(key, want, 8), 0);
    // Starting at 9 shows that both outputs are written. The key still holds a range, but a key
    // length of 0 makes it count as absent.
    uint32_t s = 9, l = 9;
    qelGetRecordRange(key, 0, s, l);  // no key: 0 and 0
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(l, 0u);
}

}  // namespace
