/*
 * Exercises the handle-based calls on texts, tokens, token lists and word offsets. The fixture
 * takes a language system frame and makes texts that are either bare or bound to that frame; the
 * tests write and seek through the calls and read the result back with contents. Success and
 * refusal come in several forms, a message pointer, a number, a null handle or -1, and the tests
 * check the form that belongs to each call. Position matters throughout, because writing a text
 * leaves its cursor at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "language/texthandle.h"
#include "language_support.h"

namespace {

using namespace langtest;

// Turns a null message into 0, so that success and failure can be compared as numbers.
long code(VekMsg* m) { return m ? m->errorCode() : 0; }

// The length comes from the handle, so a NUL inside the text stays in the result; the null
// termination test relies on this.
std::string contents(QelTextHandle* t) {
    return std::string(static_cast<const char*>(sTextGetMemPtr(t)), static_cast<std::size_t>(sTextLength(t)));
}

// Keeps the frame and the texts a test makes. The test framework runs TearDown before the
// destructor, so the reference to the frame is given back first and the texts are deleted after
// it.
class TextCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        ls_ = shippedFrame("utf8");
        ASSERT_NE(ls_, nullptr);
        // The two outer slots must point to the holder itself and the middle one holds the frame.
        // sTextNewLangSys gives null for a holder whose outer slots are null.
        holder_[0] = holder_;
        holder_[1] = ls_;
        holder_[2] = holder_;
    }
    void TearDown() override { ls_->removeReference(); }
    // The cursor is left behind the last byte of s, so a test that works from the beginning must
    // seek to 0 first. The handle is remembered for deletion; tests must not delete it themselves.
    QelTextHandle* text(const std::string& s, bool bound = false) {
        QelTextHandle* t = bound ? sTextNewLangSys(holder_, 0) : sTextNew(nullptr, 0);
        EXPECT_NE(t, nullptr);
        EXPECT_EQ(sTextPutBuffer(t, s.data(), static_cast<long>(s.size())), nullptr);
        texts_.push_back(t);
        return t;
    }
    ~TextCalls() override {
        for (QelTextHandle* t : texts_) sTextDelete(t);
    }

    QelLanguageSystemFrame* ls_ = nullptr;
    void* holder_[3];
    std::vector<QelTextHandle*> texts_;
};

TEST_F(TextCalls, WritesGoAtTheCursorAndGrowTheBufferAsFarAsTheyReach) {
    QelTextHandle* t = text("abcdef");
    // Origin 0 counts from the start. Writing two bytes there replaces "ab" and leaves the length
    // at 6.
    sTextSeek(t, 0, 0);
    ASSERT_EQ(sTextPutZString(t, "xy"), nullptr);
    EXPECT_EQ(contents(t), "xycdef");
    EXPECT_EQ(sTextTell(t), 2);
    sTextClear(t);
    ASSERT_EQ(sTextPutZString(t, "xy"), nullptr);
    EXPECT_EQ(contents(t), "xy");
    // A write at the end of a full buffer grows it by what it writes.
    std::string big(100, 'z');
    ASSERT_EQ(sTextPutBuffer(t, big.data(), -1), nullptr);  // measured up to the NUL
    EXPECT_EQ(sTextLength(t), 102);
    EXPECT_GE(sTextSize(t), 102);
}

// The cursor moves as asked but never leaves the text, so a write after a
// seek cannot land outside the buffer.
TEST_F(TextCalls, SeekingKeepsTheCursorWithinTheText) {
    // Each case seeks to start in a text of ten bytes, then applies origin and offset. Origin 1
    // goes forward from the cursor and 2 goes back from the end, both ignoring the sign of the
    // offset: origin 2 with 3 gives 10 - 3 = 7, with -4 it gives 6. Origin 0 keeps the sign, so -3
    // stops at 0. Results past either end stop there, and the unknown origin 7 gives 0.
    struct Case {
        int origin;
        long offset, start, cursor;
    } cases[] = {
        {1, -5, 0, 5},  {1, 5, 0, 5},     {2, 3, 0, 7},   {7, 4, 6, 0},    {0, 4, 0, 4},
        {0, -3, 5, 0},  {0, 1000, 0, 10}, {2, 20, 5, 0},  {1, 1000, 2, 10}, {2, -4, 0, 6},
    };
    for (const Case& c : cases) {
        QelTextHandle* t = text("0123456789");
        sTextSeek(t, 0, c.start);
        sTextSeek(t, c.origin, c.offset);
        EXPECT_EQ(sTextTell(t), c.cursor) << c.origin << " " << c.offset;
    }
    QelTextHandle* t = text("abc");
    // Going back 100 from the end of three bytes stops at 0, so the four bytes written replace the
    // text and lengthen it by one.
    sTextSeek(t, 2, 100);
    ASSERT_EQ(sTextPutZString(t, "XYZW"), nullptr);
    EXPECT_EQ(contents(t), "XYZW");
}

TEST_F(TextCalls, ContentsAsAStringAlwaysEndInANulAndTellTheRoomNeeded) {
    // Here size is the room offered, with the NUL included: 4 takes "abc" and a NUL. The length
    // reported is 7 in each case, the room for the whole text.
    struct Case {
        long size;
        std::string copied;
    } cases[] = {{4, std::string("abc\0", 4)}, {7, std::string("abcdef\0", 7)},
                 {10, std::string("abcdef\0", 7)}, {1, std::string("\0", 1)}};
    for (const Case& c : cases) {
        QelTextHandle* t = text("abcdef");
        std::vector<char> dst(16, '#');
        long length = 0;
        ASSERT_EQ(sTextContentsAsZString(t, dst.data(), c.size, &length), nullptr);
        EXPECT_EQ(length, 7);
        EXPECT_EQ(std::string(dst.data(), c.copied.size()), c.copied) << c.size;
        EXPECT_EQ(dst[c.copied.size()], '#');  // nothing written beyond
        EXPECT_EQ(sTextLength(t), 6);
    }
    long length = 0;
    // A null destination with no room only asks for the size: two bytes and the NUL make 3.
    EXPECT_EQ(sTextContentsAsZString(text("ab"), nullptr, 0, &length), nullptr);
    EXPECT_EQ(length, 3);
}

TEST_F(TextCalls, LengthsOutsideTheBufferAreRefused) {
    QelTextHandle* t = text("abc");
    long size = sTextSize(t);
    // The limit is the capacity, not the present length, and the capacity itself is still
    // accepted. Success returns the handle, refusal null with the length unchanged.
    EXPECT_EQ(sTextNewLength(t, size + 1), nullptr);
    EXPECT_EQ(sTextNewLength(t, -1), nullptr);
    EXPECT_EQ(sTextLength(t), 3);
    EXPECT_EQ(sTextNewLength(t, size), t);
    EXPECT_EQ(sTextLength(t), size);
    EXPECT_EQ(sTextNewLength(t, 2), t);
    EXPECT_EQ(contents(t), "ab");
}

TEST_F(TextCalls, DeletingTheBeginningLeavesTheRestWithTheCursorAtItsEnd) {
    QelTextHandle* t = text("abcdef");
    // The bytes before the cursor are the ones deleted, here "ab".
    sTextSeek(t, 0, 2);
    EXPECT_EQ(sTextDelBeginOfBuff(t), 0);
    EXPECT_EQ(contents(t), "cdef");
    EXPECT_EQ(sTextTell(t), 4);
}

TEST_F(TextCalls, CanonizingAndScanningNeedALanguageSystem) {
    // This holder has the right outer slots but no language system, so the text is created and
    // only canonizing it fails.
    void* noSystem[3];
    noSystem[0] = noSystem;
    noSystem[1] = nullptr;
    noSystem[2] = noSystem;
    QelTextHandle* bare = sTextNewLangSys(noSystem, 0);
    ASSERT_NE(bare, nullptr);
    // This text was not made by text(), so it is added by hand for the destructor to delete.
    texts_.push_back(bare);
    EXPECT_EQ(code(sTextCanonize(bare)), 0x5701a);
    void* wrong[3] = {nullptr, ls_, nullptr};
    EXPECT_EQ(sTextNewLangSys(wrong, 0), nullptr);

    QelTextHandle* t = text("The Cat, 42", true);
    sTextSeek(t, 0, 0);
    ASSERT_EQ(sTextCanonize(t), nullptr);
    EXPECT_EQ(contents(t), "the cat, 42");
    QelTokenListHandle* list = sTokenListNew(0);
    ASSERT_NE(list, nullptr);
    EXPECT_GE(vkTokenListOf(list)->size(), 100);
    sTextSeek(t, 0, 0);
    ASSERT_EQ(sTextScanTokens(t, list, 16 | 4), nullptr);
    // Words and the delimiters between them are both tokens: token 1 is the blank and token 4 is
    // "42", at byte 9 of the source.
    ASSERT_EQ(sTokenListLength(list), 5);
    QelTokenHandle* token = sTokenNew();
    QelTextHandle* out = text("");
    ASSERT_EQ(sTokenListGetToken(list, 4, token), nullptr);
    // The place for the value may be null when only the answer is wanted.
    EXPECT_EQ(sTokenIsNumber(token, nullptr), 1);
    long value = 0;
    EXPECT_EQ(sTokenIsNumber(token, &value), 1);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(sTokenIsIndexTerm(token), 1);
    EXPECT_EQ(sTokenSourcePosition(token), 9);
    EXPECT_EQ(sTokenSourceLength(token), 2);
    ASSERT_EQ(sTokenListGetText(list, 1, out), nullptr);
    EXPECT_EQ(contents(out), " ");
    EXPECT_EQ(sTextTell(out), 0);
    ASSERT_EQ(sTokenGetText(token, out), nullptr);
    EXPECT_EQ(contents(out), "42");
    EXPECT_EQ(sTokenStem(token), nullptr);  // no stemmer: nothing done
    // Indexes are checked against the length.
    EXPECT_EQ(code(sTokenListGetToken(list, 5, token)), 0x5701b);
    EXPECT_EQ(code(sTokenListGetText(list, -1, out)), 0x5701b);
    // Slot 99 exists, as the list has at least 100, but lies beyond the five tokens scanned, so it
    // is refused too.
    EXPECT_EQ(code(sTokenListGetToken(list, 99, token)), 0x5701b);
    EXPECT_EQ(sTokenDelete(token), 0);
    EXPECT_EQ(sTokenListDelete(list), 0);
    // The second deletion is refused with a number, while null counts as nothing to delete.
    EXPECT_EQ(sTokenListDelete(list), QEL_ERR_NOT_LIVE);
    EXPECT_EQ(sTokenListDelete(nullptr), 0);
}

TEST_F(TextCalls, ConversionsGiveResultsNotBareNumbers) {
    QelTextHandle* a = text("caf\xC3\xA9", true);
    QelTextHandle* b = text("", true);
    EXPECT_EQ(sTextToSchemaString(a, b), nullptr);
    EXPECT_EQ(contents(b), "caf\xC3\xA9");
    EXPECT_EQ(sTextFromSchemaZString(b, "zz"), nullptr);
    EXPECT_EQ(contents(b), "zz");
    EXPECT_EQ(sTextFromSchemaString(b, a), nullptr);
    EXPECT_EQ(contents(b), contents(a));
    // Handles that are not texts are refused, never followed.
    int junk[8] = {};
    EXPECT_EQ(code(sTextToSchemaString(a, reinterpret_cast<QelTextHandle*>(junk))), QEL_ERR_NOT_LIVE);
    EXPECT_EQ(code(sTextPutZString(reinterpret_cast<QelTextHandle*>(junk), "x")), QEL_ERR_NOT_LIVE);
    EXPECT_EQ(sTextLength(reinterpret_cast<QelTextHandle*>(junk)), -1);
    // Without a language system nothing is converted.
    QelTextHandle* plain = text("abc");
    // The call reports success but b keeps its earlier text, not "abc".
    EXPECT_EQ(sTextToSchemaString(plain, b), nullptr);
    EXPECT_EQ(contents(b), contents(a));
}

TEST_F(TextCalls, NullTerminationCountsTheNulAndKeepsTheCursor) {
    QelTextHandle* t = text("ab", true);
    // With the cursor inside the text, the NUL must still go to the end.
    sTextSeek(t, 0, 1);
    ASSERT_EQ(sTextNullTerminate(t), nullptr);
    EXPECT_EQ(contents(t), std::string("ab\0", 3));
    EXPECT_EQ(sTextTell(t), 1);
}

TEST_F(TextCalls, WordOffsetsArePushedOnlyThroughARealHandle) {
    QelWordOffsetList words;
    QelWordOffsetHandle h{nullptr, &words, nullptr};
    // A handle is accepted when both self fields point to itself. The one called bad points
    // elsewhere and is refused.
    h.self = h.self2 = &h;
    EXPECT_EQ(sScanWordOffsetsPush(&h, 0, 5), nullptr);
    EXPECT_EQ(code(sScanWordOffsetsPush(&h, 6, -1)), 344380);
    QelWordOffsetHandle bad{&h, &words, nullptr};
    EXPECT_EQ(code(sScanWordOffsetsPush(&bad, 6, 9)), 344379);
    EXPECT_EQ(code(sScanWordOffsetsPush(nullptr, 6, 9)), 344379);
    EXPECT_EQ(code(sScanWordOffsetsPush(&h, 6, 1L << 40)), QEL_ERR_VALUE_RANGE);
    // The four refused pushes added nothing.
    ASSERT_EQ(words.length(), 1);
    long s = 0, e = 0;
    words.get(0, s, e);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(e, 5);
    // The list grows past its first room.
    for (int i = 0; i < 120; ++i) ASSERT_EQ(sScanWordOffsetsPush(&h, i, i + 1), nullptr);
    EXPECT_EQ(words.length(), 121);
}

}  // namespace
