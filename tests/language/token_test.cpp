/*
 * Checks tokens, token lists and word offset lists. A token's text and attributes sit in a counted
 * representation that copies share until one of them is changed, so the tests compare share
 * counts, storage addresses and contents around each change. Lists grow by fixed steps and keep
 * their slots and token handles when they are cleared or shortened, which means that size and
 * length must be told apart. The small helpers build tokens and lists from literals and turn them
 * back into strings.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "language/token.h"

namespace {

std::string textOf(const QelToken& t) {
    return std::string(static_cast<const char*>(t), static_cast<std::size_t>(t.length()));
}

QelToken tokenOf(const char* s) {
    QelToken t;
    // An ASSERT cannot be used here, since it returns without a value and this function has to
    // return a token.
    EXPECT_EQ(t.copyFrom(s, static_cast<long>(std::strlen(s))), nullptr);
    return t;
}

TEST(Token, FlagConsistencyRule) {
    struct Case { int flags; bool ok; };
    // Word, stop word and delimiters exclude one another. Number and stemmed each need the word
    // flag and exclude each other, while canonized may stand beside delimiters.
    const Case cases[] = {
        {0, true}, {kQelTokenWord, true}, {kQelTokenWord | kQelTokenNumber, true},
        {kQelTokenWord | kQelTokenStemmed, true}, {kQelTokenStopWord, true},
        {kQelTokenDelimiters | kQelTokenCanonized, true},
        {kQelTokenWord | kQelTokenStopWord, false}, {kQelTokenWord | kQelTokenDelimiters, false},
        {kQelTokenStemmed, false}, {kQelTokenNumber, false},
        {kQelTokenWord | kQelTokenNumber | kQelTokenStemmed, false},
        {kQelTokenStopWord | kQelTokenDelimiters, false},
    };
    for (const Case& c : cases) {
        QelToken t;
        // setFlags stores inconsistent flags without complaint; only isAttributesConsistent judges
        // them.
        ASSERT_EQ(t.setFlags(c.flags), nullptr);
        EXPECT_EQ(t.isAttributesConsistent(), c.ok ? 1 : 0) << c.flags;
    }
    // A new token has no owner, so it is not valid whatever its flags.
    QelToken fresh;
    EXPECT_EQ(fresh.isValid(), 0);
    EXPECT_TRUE(!fresh);
}

TEST(Token, CopyOnWriteKeepsSharersApart) {
    QelToken a = tokenOf("walk");
    ASSERT_EQ(a.sourceStart(7), nullptr);
    QelToken b(a);
    EXPECT_EQ(a.shareCount(), 2);
    // Setting the mark first gives b a representation of its own, so both counts fall to 1. The
    // text and the source start go along into the new one.
    ASSERT_EQ(b.isStemmed(1), nullptr);
    EXPECT_EQ(a.shareCount(), 1);
    EXPECT_EQ(b.shareCount(), 1);
    EXPECT_EQ(a.isStemmed(), 0);
    EXPECT_EQ(b.isStemmed(), 1);
    EXPECT_EQ(textOf(b), "walk");
    EXPECT_EQ(b.sourceStart(), 7);
    VekMsg* m = nullptr;
    ASSERT_EQ(b.toEnd(m), 1);  // appendChar writes at the cursor
    ASSERT_EQ(b.appendChar('s'), nullptr);
    EXPECT_EQ(textOf(a), "walk");
    EXPECT_EQ(textOf(b), "walks");
}

TEST(Token, AssignmentKeepsPrivateStorageAndRepointsSharedOnes) {
    QelToken big(64);
    // The address is kept to show that the assignment reuses this storage and does not replace it.
    const unsigned char* storage = big;
    QelToken src = tokenOf("abc");
    big = src;  // private: the bytes are copied into its own storage
    EXPECT_EQ(static_cast<const unsigned char*>(big), storage);
    EXPECT_EQ(textOf(big), "abc");
    EXPECT_EQ(src.shareCount(), 1);

    QelToken shared = tokenOf("xyz");
    // This second owner is what makes the next assignment repoint: copying bytes into the shared
    // storage would change other as well.
    QelToken other(shared);
    shared = src;  // shared: it now shares src's representation
    EXPECT_EQ(src.shareCount(), 2);
    EXPECT_EQ(textOf(other), "xyz");
    EXPECT_EQ(static_cast<const unsigned char*>(shared), static_cast<const unsigned char*>(src));
}

TEST(Token, ClearKeepsStorageAndCopyFromRanges) {
    QelTextBuffer b(reinterpret_cast<const unsigned char*>("hello world"), 11,
                    QelTextBuffer::kOwnedMaxsize);
    QelToken t;
    // A last argument of -1 takes everything from byte 6 to the end of the buffer.
    ASSERT_EQ(t.copyFrom(b, 6, -1), nullptr);
    EXPECT_EQ(textOf(t), "world");
    ASSERT_EQ(t.copyFrom(b, 0, 5), nullptr);
    EXPECT_EQ(textOf(t), "hello");
    long cap = t.size();
    ASSERT_EQ(t.setFlags(kQelTokenWord), nullptr);
    // Clearing drops the text and the flags but not the room, so the token can be filled again.
    ASSERT_EQ(t.clear(), nullptr);
    EXPECT_EQ(t.length(), 0);
    EXPECT_EQ(t.flags(), 0);
    EXPECT_EQ(t.size(), cap);
    QelTextBuffer out;
    ASSERT_EQ(tokenOf("ab").string(out), nullptr);
    EXPECT_EQ(out.length(), 2);
    unsigned char dst[4] = {};
    EXPECT_EQ(tokenOf("abcdef").copyTo(dst, 3), 3);
    EXPECT_EQ(tokenOf("a") == tokenOf("a"), 1);
    EXPECT_EQ(tokenOf("a") != tokenOf("ab"), 1);
}

// The list starts without slots, so the first append has to make room. An empty set of words gives
// an empty list.
QelTokenList listOf(std::initializer_list<const char*> words) {
    VekMsg* m = nullptr;
    QelTokenList l(m, 0);
    EXPECT_EQ(m, nullptr);
    for (const char* w : words) EXPECT_EQ(l.append(tokenOf(w)), nullptr);
    return l;
}

std::string join(const QelTokenList& l) {
    std::string s;
    // Indexing a const list gives a pointer to the token, hence the dereference; a list that is
    // not const gives the token itself.
    for (long i = 0; i < l.length(); ++i) s += (i ? " " : "") + textOf(*l[i]);
    return s;
}

TEST(TokenList, AppendGrowsByTwentyFiveAndAListOfNoSlotsTakesItsFirstToken) {
    VekMsg* m = nullptr;
    QelTokenList l(m, 0);
    EXPECT_EQ(l.size(), 0);
    ASSERT_EQ(l.append(tokenOf("a")), nullptr);
    EXPECT_EQ(l.size(), 25);
    // These 24 fill the first 25 slots exactly, so the list grows again only for the 26th token,
    // to 50.
    for (int i = 0; i < 24; ++i) ASSERT_EQ(l.append(tokenOf("b")), nullptr);
    EXPECT_EQ(l.size(), 25);
    ASSERT_EQ(l.append(tokenOf("c")), nullptr);
    EXPECT_EQ(l.size(), 50);
    EXPECT_EQ(l.length(), 26);
}

TEST(TokenList, ReplaceInsertRemoveAndIndex) {
    QelTokenList l = listOf({"t0", "t1", "t2", "t3", "t4"});
    // One token gives way to the whole of the other list, which may be longer: t2 becomes p q r.
    ASSERT_EQ(l.replace(2, listOf({"p", "q", "r"})), nullptr);
    EXPECT_EQ(join(l), "t0 t1 p q r t3 t4");
    ASSERT_EQ(l.replace(0, listOf({"z"})), nullptr);
    // Replacing with an empty list changes nothing; t1 is not removed.
    ASSERT_EQ(l.replace(1, listOf({})), nullptr);
    EXPECT_EQ(join(l), "z t1 p q r t3 t4");
    ASSERT_EQ(l.insert(1, listOf({"i", "j"})), nullptr);
    EXPECT_EQ(join(l), "z i j t1 p q r t3 t4");
    // An index equal to the length is allowed and appends.
    ASSERT_EQ(l.insert(l.length(), listOf({"end"})), nullptr);
    EXPECT_EQ(join(l), "z i j t1 p q r t3 t4 end");
    ASSERT_EQ(l.remove(0), nullptr);
    EXPECT_EQ(join(l), "i j t1 p q r t3 t4 end");

    QelTokenList one = listOf({"only"});
    const QelTokenList& view = one;
    const QelToken* handle = view[0L];
    // Removing lowers the length but leaves the token object in its slot, so the same pointer is
    // found there afterwards.
    ASSERT_EQ(one.remove(0), nullptr);
    EXPECT_EQ(one.length(), 0);
    EXPECT_EQ(view[0L], handle);  // kept for reuse

    QelTokenList twice = listOf({"a", "b", "a"});
    // Tokens are compared by content and the first match counts; -1 means none.
    EXPECT_EQ(twice.index(tokenOf("a")), 0);
    EXPECT_EQ(twice.index(tokenOf("c")), -1);
}

TEST(TokenList, CopiesShareTokensAndClearKeepsHandles) {
    QelTokenList l = listOf({"x", "y"});
    QelTokenList copy(l);
    EXPECT_EQ(join(copy), "x y");
    VekMsg* m = nullptr;
    ASSERT_EQ(copy[0L].toEnd(m), 1);
    // The copied list has token handles of its own, and changing one detaches it from the
    // representation it shared with l.
    ASSERT_EQ(copy[0L].appendChar('!'), nullptr);
    EXPECT_EQ(join(l), "x y");
    EXPECT_EQ(join(copy), "x! y");
    l.clear();
    EXPECT_EQ(l.length(), 0);
    // Slot 1 lies beyond the length now but can still be read, because clear keeps the slots.
    EXPECT_NE(l[1L].length(), -1);  // handle still there
    QelToken* t = l.appendSlot(m, 5);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(l.length(), 1);
}

TEST(WordOffsets, PushGrowsByFiftyAndRefusesNegativeEnds) {
    QelWordOffsetList w;
    EXPECT_EQ(w.size(), 0);
    ASSERT_EQ(w.push(0, 3), nullptr);
    EXPECT_EQ(w.size(), 50);
    // The first push made 50 slots and these 49 fill the rest, so the 51st pair brings the size to
    // 100.
    for (int i = 1; i < 50; ++i) ASSERT_EQ(w.push(i, i + 1), nullptr);
    EXPECT_EQ(w.size(), 50);
    ASSERT_EQ(w.push(50, 51), nullptr);
    EXPECT_EQ(w.size(), 100);
    EXPECT_EQ(w.length(), 51);
    VekMsg* m = w.push(1, -2);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344380);
    EXPECT_EQ(w.length(), 51);
    long s = 0, e = 0;
    w.get(50, s, e);
    // Pair 50 is the last one pushed. Index 100 equals the size, the first index without a slot,
    // and throws.
    EXPECT_EQ(s, 50);
    EXPECT_EQ(e, 51);
    EXPECT_THROW(w.get(100, s, e), std::out_of_range);
    QelWordOffsetList copy(w);
    EXPECT_EQ(copy.length(), 51);
    w.clear();
    EXPECT_EQ(w.length(), 0);
    EXPECT_EQ(w.size(), 100);
}

}  // namespace
