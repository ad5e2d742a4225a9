// The resource interface through its C functions: creation, kinds, the
// too-small-buffer answers, associations, containers, printing and scanning,
// iterators, and the refusal of handles that are not live.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qel/schemaelt.h"
#include "schema/schemares.h"
#include "language/texthandle.h"
#include "schema/schema_test_util.h"

namespace {

// Every test gives back what it took: the registry holds no reference after.
class ResTest : public ::testing::Test {
protected:
    // The count is taken before each test and compared afterwards, so a test answers only for its
    // own handles, whatever was live when it began. Handles that a call gives out count too, which
    // is why the tests delete what sResGetNth or sResFind returned as well as what they created.
    void SetUp() override { live_ = vkResLiveCount(); }
    void TearDown() override { EXPECT_EQ(vkResLiveCount(), live_) << "a handle was not deleted"; }
    void del(QelResHandle& h) { EXPECT_EQ(sResDelete(&h), nullptr); }

private:
    long live_ = 0;
};

TEST_F(ResTest, CreatesValuesOfEachKind) {
    // The bytes value needs its length passed in, because its second byte is a NUL: counted as C
    // text it would be 1 long instead of 4.
    QelResHandle n = sResNumCreate(-7), s = sResStrCreate("hello"), b = sResBinCreate("a\0bc", 4);
    EXPECT_EQ(sResType(n), QelSchEltInteger);
    EXPECT_EQ(sResType(s), QelSchEltString);
    EXPECT_EQ(sResType(b), QelSchEltBytes);
    EXPECT_EQ(sResSize(b), 4);
    EXPECT_EQ(sResSize(s), 5);
    // Handle 0 stands for nil: it has type 0 and size 0, unlike a handle that is not live, which
    // gives -1 for both.
    EXPECT_EQ(sResType(0), 0);
    EXPECT_EQ(sResSize(0), 0);
    QelResHandle l = sResContainerCreate(5), a = sResContainerCreate(8);
    EXPECT_EQ(sResType(l), QelSchEltList);
    EXPECT_EQ(sResType(a), QelSchEltAssoc);
    for (QelResHandle* h : {&n, &s, &b, &l, &a}) {
        del(*h);
        EXPECT_EQ(*h, 0);
    }
}

// A create function returns a handle and has no place for a message, so a refusal shows as handle
// 0 plus a warning that carries the refused kind as its text.
TEST_F(ResTest, ContainerCreateOfOtherKindsWarnsAndGivesNothing) {
    WarningRecorder warnings;
    EXPECT_EQ(sResContainerCreate(6), 0);
    EXPECT_EQ(sResContainerCreate(2), 0);
    ASSERT_EQ(warnings.seen.size(), 2u);
    EXPECT_EQ(warnings.seen[0], std::make_pair(int32_t{kResWarnNotContainer}, std::string("6")));
}

// The C interface takes longs; what is 32-bit inside is checked, never cut:
// 2^32 + 1 would otherwise become element 1.
TEST_F(ResTest, LongsBeyond32BitsAreRefusedNotCut) {
    const long beyond = (1L << 32) + 1;
    QelResHandle l = sResContainerCreate(5), x = sResNumCreate(-5);
    ASSERT_EQ(sResInsert(l, x, 0), nullptr);
    // Starting from 9 makes the check for 0 mean something: the refused call itself must have
    // cleared the result.
    QelResHandle out = 9;
    EXPECT_EQ(codeOf(sResGetNth(l, beyond, &out)), QEL_ERR_VALUE_RANGE);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(codeOf(sResInsert(l, x, beyond)), QEL_ERR_VALUE_RANGE);
    EXPECT_EQ(codeOf(sResRemove(l, beyond)), QEL_ERR_VALUE_RANGE);
    EXPECT_EQ(codeOf(sResReplace(l, -beyond, x)), QEL_ERR_VALUE_RANGE);
    // The list still holds its one element, so none of the refused calls changed it.
    EXPECT_EQ(sResSize(l), 1);
    {
        WarningRecorder warnings;
        EXPECT_EQ(sResNumCreate(beyond), 0);
        EXPECT_EQ(sResBinCreate("ab", beyond), 0);
        // The kind passed is 2^32 + 5. Cut to 32 bits it would be 5, the list kind, and a list
        // would be created without a warning.
        EXPECT_EQ(sResContainerCreate(beyond - 1 + 5), 0);
        ASSERT_EQ(warnings.seen.size(), 3u);
        for (const auto& w : warnings.seen) EXPECT_EQ(w.first, QEL_ERR_VALUE_RANGE);
    }
    // A negative number comes back whole through a long.
    long n = 1L << 40;
    // Since n holds 2^40 beforehand, a call that wrote only the low 32 bits would leave the upper
    // half wrong and fail the check for -5.
    ASSERT_EQ(sResNumGet(x, &n), nullptr);
    EXPECT_EQ(n, -5);
    QelResHandle least = sResNumCreate(INT32_MIN);
    ASSERT_EQ(sResNumGet(least, &n), nullptr);
    EXPECT_EQ(n, INT32_MIN);
    del(least);
    del(l);
    del(x);
}

TEST_F(ResTest, BinGetCopiesOrAnswersTheKindWhenTheBufferIsTooSmall) {
    QelResHandle b = sResBinCreate("a\0bc", 4);
    char buf[8];
    // The length works both ways: the room in the buffer on entry, the bytes copied on return. It
    // has to be set again before every call, since a refusal leaves 0 in it.
    long len = sizeof buf;
    ASSERT_EQ(sResBinGet(b, buf, &len), nullptr);
    EXPECT_EQ(len, 4);
    EXPECT_EQ(std::string(buf, 4), std::string("a\0bc", 4));
    char small[2];
    len = sizeof small;
    VekMsg* r = sResBinGet(b, small, &len);
    EXPECT_EQ(codeOf(r), kResErrKind);
    // This is the kind of the value, not the room needed. Both happen to be 4 here, and both are 3
    // for the string below; the list's "5" and the one-character string in ContainerCalls, which
    // also answers "3", tell them apart.
    EXPECT_EQ(argOf(r), "4");
    EXPECT_EQ(len, 0);

    QelResHandle s = sResStrCreate("abc");
    len = sizeof buf;
    // The buffer still holds a, NUL, b, c from the first call. Without a NUL written after the new
    // text, its fourth byte would still be 'c' and the text would not read as "abc".
    ASSERT_EQ(sResBinGet(s, buf, &len), nullptr);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::string(buf), "abc");
    // A string's characters: with room for its NUL, exactly its length
    // (no NUL), or too little.
    char exact[3];
    len = sizeof exact;
    ASSERT_EQ(sResBinGet(s, exact, &len), nullptr);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(std::string(exact, 3), "abc");
    len = 2;
    r = sResBinGet(s, exact, &len);
    EXPECT_EQ(codeOf(r), kResErrKind);
    EXPECT_EQ(argOf(r), "3");
    EXPECT_EQ(len, 0);
    QelResHandle l = sResContainerCreate(5);
    len = sizeof buf;
    // A container has no bytes to give, so it is refused however large the buffer is.
    EXPECT_EQ(argOf(sResBinGet(l, buf, &len)), "5");
    EXPECT_EQ(len, 0);
    del(b);
    del(s);
    del(l);
}

TEST_F(ResTest, NumGetConvertsStringsAndRefusesContainers) {
    QelResHandle s = sResStrCreate("-12"), l = sResContainerCreate(5), n = sResNumCreate(99);
    long v = 1;
    ASSERT_EQ(sResNumGet(s, &v), nullptr);
    EXPECT_EQ(v, -12);
    ASSERT_EQ(sResNumGet(n, &v), nullptr);
    EXPECT_EQ(v, 99);
    // The refusal also overwrites v, which held 99, with 0, so a caller that ignores the message
    // does not go on with an older number.
    VekMsg* r = sResNumGet(l, &v);
    EXPECT_EQ(codeOf(r), kResErrKind);
    EXPECT_EQ(argOf(r), "5");
    EXPECT_EQ(v, 0);
    EXPECT_EQ(argOf(sResNumGet(0, &v)), "0");
    del(s);
    del(l);
    del(n);
}

TEST_F(ResTest, AssociationsGiveValuesAndRefuseOtherKinds) {
    QelResHandle a = sResContainerCreate(8), k = sResStrCreate("Key"), v = sResNumCreate(5);
    ASSERT_EQ(sResPutAssoc(a, k, v), nullptr);
    QelResHandle k2 = sResStrCreate("KEY"), out = 0;
    // The value was stored under "Key" and is found with "KEY": keys match without regard to
    // letter case.
    ASSERT_EQ(sResGetAssoc(a, k2, &out), nullptr);
    EXPECT_EQ(sResCompare(out, v), 0);
    del(out);
    ASSERT_EQ(sResGetNth(a, 1, &out), nullptr);
    EXPECT_EQ(sResType(out), QelSchEltInteger) << "the value, not the pair";
    del(out);
    // An association is filled by key through sResPutAssoc; inserting by position is refused with
    // its kind, 8, and a list refuses the key calls with 5 in the same way.
    EXPECT_EQ(argOf(sResInsert(a, v, 0)), "8");
    QelResHandle l = sResContainerCreate(5);
    EXPECT_EQ(argOf(sResPutAssoc(l, k, v)), "5");
    EXPECT_EQ(argOf(sResGetAssoc(l, k, &out)), "5");
    EXPECT_EQ(out, 0);
    for (QelResHandle* h : {&a, &k, &v, &k2, &l}) del(*h);
}

TEST_F(ResTest, ContainerCalls) {
    QelResHandle l = sResContainerCreate(5);
    QelResHandle x = sResStrCreate("x"), y = sResStrCreate("y"), z = sResNumCreate(3);
    ASSERT_EQ(sResInsert(l, x, 0), nullptr);
    // Positions count from 1, and 0 appends. Inserting y at 1 therefore puts it before x, which is
    // why x is found at position 2 below.
    ASSERT_EQ(sResInsert(l, y, 1), nullptr);
    EXPECT_EQ(codeOf(sResInsert(l, z, 5)), kSchErrPosition);
    long pos = 0;
    ASSERT_EQ(sResPosition(l, x, &pos), nullptr);
    EXPECT_EQ(pos, 2);
    QelResHandle found = 0, probe = sResStrCreate("X");
    ASSERT_EQ(sResFind(l, probe, &found), nullptr);
    EXPECT_EQ(found, x) << "the contained element itself";
    del(found);
    EXPECT_EQ(codeOf(sResFind(l, 0, &found)), kResErrNoElement);
    EXPECT_EQ(codeOf(sResPosition(l, 0, &pos)), kResErrNoElement);
    // The list goes from y, x to z, x, and the sResRemove at 1 further down leaves x alone at
    // position 1.
    ASSERT_EQ(sResReplace(l, 1, z), nullptr);
    QelResHandle first = 0;
    ASSERT_EQ(sResGetNth(l, 1, &first), nullptr);
    EXPECT_EQ(first, z);
    del(first);
    ASSERT_EQ(sResRemove(l, 1), nullptr);
    EXPECT_EQ(sResSize(l), 1);
    EXPECT_EQ(argOf(sResRemove(x, 1)), "3");
    EXPECT_EQ(argOf(sResGetNth(0, 1, &first)), "0");
    // A deleted handle's value lives on in the container that holds it.
    del(x);
    ASSERT_EQ(sResGetNth(l, 1, &first), nullptr);
    char buf[4];
    long len = sizeof buf;
    ASSERT_EQ(sResBinGet(first, buf, &len), nullptr);
    EXPECT_EQ(std::string(buf), "x");
    del(first);
    for (QelResHandle* h : {&l, &y, &z, &probe}) del(*h);
}

TEST_F(ResTest, PropertiesAndSharing) {
    QelResHandle v = sResNumCreate(1), k = sResStrCreate("p"), pv = sResStrCreate("q"), out = 7;
    // Nil has no properties to read or set, but the two calls refuse it with different codes.
    EXPECT_EQ(codeOf(sResGetProp(0, k, &out)), kResErrNilHandle);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(codeOf(sResPutProp(0, k, pv)), kSchErrNilValue);
    ASSERT_EQ(sResPutProp(v, k, pv), nullptr);
    ASSERT_EQ(sResGetProp(v, k, &out), nullptr);
    EXPECT_EQ(out, pv);
    del(out);
    // The copy is a value of its own with its own handle, so equality has to be tested with
    // sResCompare and not by comparing handles.
    QelResHandle copy = sResCopy(v);
    EXPECT_NE(copy, v);
    EXPECT_EQ(sResCompare(copy, v), 0);
    EXPECT_EQ(sResCopy(0), 0);
    for (QelResHandle* h : {&v, &k, &pv, &copy}) del(*h);
}

TEST_F(ResTest, CompareOrdersNilFirstAndKeepsKindsApart) {
    QelResHandle one = sResNumCreate(1), text = sResStrCreate("1"), two = sResNumCreate(2);
    // Only inequality is checked, so the order between an integer and a string is left open.
    EXPECT_NE(sResCompare(one, text), 0);
    EXPECT_EQ(sResCompare(one, two), -1);
    EXPECT_EQ(sResCompare(two, one), 1);
    EXPECT_EQ(sResCompare(0, one), -1);
    EXPECT_EQ(sResCompare(0, 0), 0);
    for (QelResHandle* h : {&one, &text, &two}) del(*h);
}

TEST_F(ResTest, PrintAndScanThroughATextHandle) {
    QelTextHandle* t = sTextNew(nullptr, 0);
    ASSERT_NE(t, nullptr);
    QelResHandle l = sResContainerCreate(5), n = sResNumCreate(4);
    ASSERT_EQ(sResInsert(l, n, 0), nullptr);
    ASSERT_EQ(sResPrint(l, t), nullptr);
    QelTextBuffer* b = vkTextBuffer(t);
    // The printed list is 10 characters: a newline, "(", a newline, four blanks and "4", a newline
    // and ")". With the 5 of " tail" the text ends at 15; these are the two cursor positions
    // checked below.
    EXPECT_EQ(std::string(static_cast<const char*>(*b), b->length()), "\n(\n    4\n)");
    ASSERT_EQ(b->put(" tail"), nullptr);
    b->atPos(0);
    QelResHandle back = 0;
    ASSERT_EQ(sResScan(&back, t), nullptr);
    EXPECT_EQ(sResType(back), QelSchEltList);
    EXPECT_EQ(sResSize(back), 1);
    EXPECT_EQ(b->atPos(), 10) << "the cursor stands after the value";
    del(back);
    ASSERT_EQ(sResScan(&back, t), nullptr);
    EXPECT_EQ(sResType(back), QelSchEltString);
    del(back);
    back = 9;
    // At the end of the text the scan fails, clears the result and leaves the cursor where it was.
    EXPECT_EQ(codeOf(sResScan(&back, t)), kSchErrTextEnd);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(b->atPos(), 15);
    EXPECT_EQ(codeOf(sResPrint(l, nullptr)), kResErrNotLive);
    del(l);
    del(n);
    sTextDelete(t);
}

TEST_F(ResTest, IteratorsWalkResetAndAreFreed) {
    QelResHandle l = sResContainerCreate(5), a = sResStrCreate("a"), b = sResStrCreate("b");
    ASSERT_EQ(sResInsert(l, a, 0), nullptr);
    ASSERT_EQ(sResInsert(l, b, 0), nullptr);
    QelResIterHandle it = sResIterCreate(l);
    ASSERT_NE(it, 0);
    del(l);  // the iterator keeps the list alive
    QelResHandle e = 0;
    ASSERT_EQ(sResIterGetNext(it, &e), nullptr);
    EXPECT_EQ(e, a);
    del(e);
    ASSERT_EQ(sResIterGetNext(it, &e), nullptr);
    EXPECT_EQ(e, b);
    del(e);
    // Running off the end is not an error: the call succeeds and gives handle 0, so a loop has to
    // test the handle and not the message.
    ASSERT_EQ(sResIterGetNext(it, &e), nullptr);
    EXPECT_EQ(e, 0);
    ASSERT_EQ(sResIterReset(it), nullptr);
    ASSERT_EQ(sResIterGetNext(it, &e), nullptr);
    EXPECT_EQ(e, a);
    del(e);
    // Iterators have their own delete call, which sets the handle to 0 as sResDelete does.
    ASSERT_EQ(sResIterDelete(&it), nullptr);
    EXPECT_EQ(it, 0);
    EXPECT_EQ(sResIterCreate(a), 0) << "an atom has no iterator";
    EXPECT_EQ(sResIterCreate(0), 0);
    EXPECT_EQ(codeOf(sResIterGetNext(0, &e)), kResErrNoIterator);
    EXPECT_EQ(codeOf(sResIterReset(0)), kResErrNoIterator);
    del(a);
    del(b);
}

static_assert(sizeof(QelResHandle) == sizeof(void*) && sizeof(QelResIterHandle) == sizeof(void*),
              "handles are addresses at full width");

TEST_F(ResTest, HandlesThatAreNotLiveAreRefusedNotFollowed) {
    // A handle that differs from a live one only above its low 32 bits is
    // not that value.
    QelResHandle live = sResNumCreate(2);
    // Flipping bit 40 leaves the low 32 bits equal, so a lookup that cut the handle to 32 bits
    // would take it for the live value.
    QelResHandle high = live ^ (intptr_t{1} << 40);
    long n = 0;
    EXPECT_EQ(codeOf(sResNumGet(high, &n)), kResErrNotLive);
    ASSERT_EQ(sResNumGet(live, &n), nullptr);
    EXPECT_EQ(n, 2);
    del(live);

    QelResHandle v = sResNumCreate(1);
    // The delete sets v to 0, so the old address has to be saved first.
    QelResHandle stale = v;
    del(v);
    long out = 5;
    QelResHandle bogus = 0x1234;
    // No new value is created before this loop has run: handles are addresses, and a new value
    // might be given the one in stale and make it live again.
    for (QelResHandle h : {stale, bogus}) {
        EXPECT_EQ(codeOf(sResNumGet(h, &out)), kResErrNotLive);
        EXPECT_EQ(out, 0);
        EXPECT_EQ(sResType(h), -1);
        EXPECT_EQ(sResSize(h), -1);
        // The answer 2 lies outside the -1, 0 and 1 of a real comparison, so it can't be mistaken
        // for an order.
        EXPECT_EQ(sResCompare(h, 0), 2);
        EXPECT_EQ(sResCopy(h), 0);
        EXPECT_EQ(sResIterCreate(h), 0);
        QelResHandle copy = h;
        EXPECT_EQ(codeOf(sResDelete(&copy)), kResErrNotLive);
        // A refused delete leaves the variable alone; only a successful one sets it to 0.
        EXPECT_EQ(copy, h);
    }
    QelResHandle l = sResContainerCreate(5);
    EXPECT_EQ(codeOf(sResInsert(l, bogus, 0)), kResErrNotLive);
    EXPECT_EQ(sResSize(l), 0);
    del(l);
    QelResIterHandle it = 0x5678;
    EXPECT_EQ(codeOf(sResIterGetNext(it, &l)), kResErrNoIterator);
    EXPECT_EQ(codeOf(sResIterDelete(&it)), kResErrNoIterator);
    QelResHandle zero = 0;
    // Deleting nil, or passing no variable at all, succeeds and does nothing.
    EXPECT_EQ(sResDelete(&zero), nullptr);
    EXPECT_EQ(sResDelete(nullptr), nullptr);
}

TEST_F(ResTest, AHandleGivenOutTwiceNeedsTwoDeletes) {
    QelResHandle l = sResContainerCreate(5), x = sResNumCreate(8);
    ASSERT_EQ(sResInsert(l, x, 0), nullptr);
    QelResHandle e1 = 0, e2 = 0;
    ASSERT_EQ(sResGetNth(l, 1, &e1), nullptr);
    ASSERT_EQ(sResGetNth(l, 1, &e2), nullptr);
    // Equal handles do not mean a single reference. Each sResGetNth adds one, so deletes are
    // counted by calls and not by distinct handle values.
    EXPECT_EQ(e1, e2);
    del(e1);
    EXPECT_EQ(sResType(e2), QelSchEltInteger) << "one reference is still the client's";
    del(e2);
    del(x);
    del(l);
}

TEST_F(ResTest, ImmutableValuesRefuseChangesThroughTheInterface) {
    QelResHandle l = sResContainerCreate(5), x = sResNumCreate(1), k = sResStrCreate("k");
    QelSchemaElt e;
    // The flag is set on the element behind the handle, and the calls through l then meet it. A
    // change to the contents and a change to the properties are refused with different codes.
    ASSERT_TRUE(vkResBorrow(l, e));
    ASSERT_EQ(e.setFlag(QelSchEltFlgImmutable, 1), nullptr);
    EXPECT_EQ(codeOf(sResInsert(l, x, 0)), kSchErrReadOnly);
    EXPECT_EQ(codeOf(sResPutProp(l, k, x)), kSchErrImmutable);
    // The borrowed element is emptied before its handle is deleted, so it does not outlast the
    // handle it came from.
    e.becomeNil();
    for (QelResHandle* h : {&l, &x, &k}) del(*h);
}

}  // namespace
