// The linked list core and QelLinkedList.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qel/errorhandler.h"
#include "qel/linkedlist.h"

namespace {

// Elements are small integers carried in the data pointers.
void* item(intptr_t v) { return reinterpret_cast<void*>(v); }
intptr_t value(void* p) { return reinterpret_cast<intptr_t>(p); }

long difference(void* a, void* b) { return static_cast<long>(value(a) - value(b)); }

// A fresh Opaque starts before the first element. The walk ends at the first null data pointer, so
// the tests here store no item(0), which would look like the end of the list.
std::vector<intptr_t> contents(VkList* list) {
    std::vector<intptr_t> out;
    Opaque cursor;
    while (void* d = vkListNext(list, cursor)) out.push_back(value(d));
    return out;
}

// Heap copies whose frees are counted.
int gLive = 0;
int gCopies = 0;
int gFailAt = 0;  // the copy call that fails (0: none)
// The call is counted before it can fail, so gFailAt = 3 lets two copies succeed. A failing call
// does not raise gLive, and gLive back at 0 later proves that the copies made were freed.
void* copyValue(void* p) {
    if (++gCopies == gFailAt) return nullptr;
    ++gLive;
    return new intptr_t(value(p));
}
void freeCopy(void* p) {
    --gLive;
    delete static_cast<intptr_t*>(p);
}
std::vector<intptr_t> gFreed;
// Items are integers posing as pointers, so nothing may be deleted here; the recorded values show
// which were handed over and in what order.
void recordFree(void* p) { gFreed.push_back(value(p)); }

class ListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The counters are globals because the callbacks carry no context, so the counts of an
        // earlier test must be cleared.
        gLive = gCopies = gFailAt = 0;
        gFreed.clear();
        list = vkListCreate(2);  // small blocks, so that lists span several
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override { vkListRelease(list); }
    void fill(std::initializer_list<intptr_t> values) {
        for (intptr_t v : values) ASSERT_EQ(vkListAppend(list, item(v)), 1);
    }
    VkList* list = nullptr;
};

// Positions count from 1. Five elements in blocks of two need at least three blocks, so the walk
// and the lookup both cross block limits.
TEST_F(ListTest, AppendAndPositionalAccess) {
    fill({1, 2, 3, 4, 5});
    EXPECT_EQ(vkListSize(list), 5);
    EXPECT_EQ(vkListBlockSize(list), 2);
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(value(vkListAt(list, 1)), 1);
    EXPECT_EQ(value(vkListAt(list, 5)), 5);
    EXPECT_EQ(vkListAt(list, 6), nullptr);
    EXPECT_EQ(vkListAt(list, 0), nullptr);
    EXPECT_EQ(vkListAt(list, -1), nullptr);
}

// Valid positions run from 1 to count + 1. With five elements 6 would still append, while 7, 0 and
// -3 are refused.
TEST_F(ListTest, InsertAtPositions) {
    EXPECT_EQ(vkListInsertAt(list, item(2), 1), 1);  // empty list: head and tail
    EXPECT_EQ(vkListInsertAt(list, item(1), 1), 1);  // new head
    EXPECT_EQ(vkListInsertAt(list, item(4), 3), 1);  // count + 1: the new tail
    EXPECT_EQ(vkListAppend(list, item(5)), 1);       // lands after it
    EXPECT_EQ(vkListInsertAt(list, item(3), 3), 1);  // in the middle
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 3, 4, 5}));
    // Positions that name no element change nothing.
    EXPECT_EQ(vkListInsertAt(list, item(9), 7), 0);
    EXPECT_EQ(vkListInsertAt(list, item(9), 0), 0);
    EXPECT_EQ(vkListInsertAt(list, item(9), -3), 0);
    EXPECT_EQ(vkListSize(list), 5);
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2, 3, 4, 5}));
}

TEST_F(ListTest, InsertByKeepsAscendingOrderAndGoesBeforeEqualElements) {
    static intptr_t a = 5, b = 5;
    // Compares the pointed-to numbers, so a and b are equal here though their addresses differ,
    // and the order of the two can be told apart below.
    auto byPointee = [](void* x, void* y) -> long { return *static_cast<intptr_t*>(x) - *static_cast<intptr_t*>(y); };
    static intptr_t one = 1, nine = 9;
    EXPECT_EQ(vkListInsertBy(list, &a, byPointee), 1);
    EXPECT_EQ(vkListInsertBy(list, &nine, byPointee), 1);
    EXPECT_EQ(vkListInsertBy(list, &one, byPointee), 1);
    EXPECT_EQ(vkListInsertBy(list, &b, byPointee), 1);  // equal to a: before it
    std::vector<void*> order;
    Opaque c;
    while (void* d = vkListNext(list, c)) order.push_back(d);
    EXPECT_EQ(order, (std::vector<void*>{&one, &b, &a, &nine}));
    // The tail is right: an append lands after 9.
    static intptr_t last = 10;
    vkListAppend(list, &last);
    EXPECT_EQ(vkListAt(list, 5), &last);
}

TEST_F(ListTest, FindAndDelete) {
    fill({10, 20, 30, 40});
    EXPECT_EQ(value(vkListFindBy(list, item(30), nullptr)), 30);
    EXPECT_EQ(vkListFindBy(list, item(31), nullptr), nullptr);
    EXPECT_EQ(value(vkListFindBy(list, item(20), difference)), 20);

    EXPECT_EQ(vkListDeleteAt(list, 4, recordFree), 1);  // the tail
    EXPECT_EQ(vkListAppend(list, item(50)), 1);         // after the new tail
    EXPECT_EQ(vkListDeleteBy(list, item(10), difference, recordFree), 1);  // the head
    EXPECT_EQ(vkListDeleteBy(list, item(99), difference, recordFree), 0);
    EXPECT_EQ(vkListDeleteAt(list, 9, recordFree), 0);
    EXPECT_EQ(vkListDeleteAt(list, 0, recordFree), 0);
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{20, 30, 50}));
    // The two refused positions and the value 99 freed nothing, so just 40 and 10 were handed
    // over, in the order of deletion.
    EXPECT_EQ(gFreed, (std::vector<intptr_t>{40, 10}));
    EXPECT_EQ(vkListDeleteAt(list, 2, nullptr), 1);  // no free function
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{20, 50}));
}

TEST_F(ListTest, DeletingTheOnlyElementEmptiesHeadAndTail) {
    fill({7});
    EXPECT_EQ(vkListDeleteAt(list, 1, nullptr), 1);
    EXPECT_EQ(vkListSize(list), 0);
    EXPECT_TRUE(contents(list).empty());
    // When the last element goes, the tail has to be reset along with the head, or this append
    // would be hung on a removed node.
    fill({8});
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{8}));
    EXPECT_EQ(vkListInsertAt(list, item(9), 2), 1);
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{8, 9}));
}

TEST_F(ListTest, NextKeepsReturningNullAtTheEnd) {
    fill({1, 2});
    Opaque c;
    EXPECT_EQ(value(vkListNext(list, c)), 1);
    EXPECT_EQ(value(vkListNext(list, c)), 2);
    EXPECT_EQ(vkListNext(list, c), nullptr);
    EXPECT_EQ(vkListNext(list, c), nullptr);
    // An element appended later is found from the kept cursor.
    fill({3});
    // Reaching the end must leave the cursor on the last element, not reset it: a reset cursor
    // would start again at 1.
    EXPECT_EQ(value(vkListNext(list, c)), 3);
    Opaque empty;
    VkList* none = vkListCreate(4);
    EXPECT_EQ(vkListNext(none, empty), nullptr);
    vkListRelease(none);
}

TEST_F(ListTest, ApplyStopsAtTheFirstZero) {
    fill({1, 2, 3});
    // Static, so that a lambda without captures can use it and still convert to a plain function
    // pointer. The clear keeps a repeated run independent.
    static std::vector<intptr_t> seen;
    seen.clear();
    auto upToTwo = [](void* d) -> int {
        seen.push_back(value(d));
        return value(d) < 2;
    };
    // 1 returns nonzero and the walk goes on, 2 returns 0 and stops it, so 3 is never visited and
    // the result is 0.
    EXPECT_EQ(vkListApply(list, upToTwo), 0);
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2}));
    EXPECT_EQ(vkListApply(list, [](void*) -> int { return 1; }), 1);
}

TEST_F(ListTest, EmptyingKeepsTheHeaderUsable) {
    fill({1, 2, 3});
    EXPECT_EQ(vkListClearAndFree(list, recordFree), 1);
    EXPECT_EQ(gFreed, (std::vector<intptr_t>{1, 2, 3}));
    EXPECT_EQ(vkListSize(list), 0);
    fill({4, 5, 6});
    // This call takes no free function: the nodes go and the data stays with the caller, whereas
    // the call above passes the data to recordFree in list order.
    EXPECT_EQ(vkListFreeNodes(list), 1);
    EXPECT_EQ(vkListSize(list), 0);
    fill({7});
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{7}));
}

TEST_F(ListTest, ReleaseAndFreeWithTwoReferencesOnlyDropsOne) {
    fill({1, 2});
    EXPECT_EQ(vkListAddRef(list), 2);
    // With a count of 2 this just lowers it and frees no data. It returns 1 here as well as for
    // the last reference below, so the result does not tell whether the data is gone.
    EXPECT_EQ(vkListReleaseAndFree(list, recordFree), 1);
    EXPECT_TRUE(gFreed.empty());
    EXPECT_EQ(contents(list), (std::vector<intptr_t>{1, 2}));
    VkList* other = vkListCreate(3);
    vkListAppend(other, item(4));
    vkListAppend(other, item(5));
    EXPECT_EQ(vkListReleaseAndFree(other, recordFree), 1);  // the last reference
    EXPECT_EQ(gFreed, (std::vector<intptr_t>{4, 5}));
}

TEST_F(ListTest, DeepCopyCopiesInOrderAndUndoesAFailedCopy) {
    fill({1, 2, 3, 4});
    VkList* copy = vkListDeepCopy(list, copyValue, freeCopy);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(vkListBlockSize(copy), 2);
    std::vector<intptr_t> got;
    Opaque c;
    while (void* d = vkListNext(copy, c)) got.push_back(*static_cast<intptr_t*>(d));
    EXPECT_EQ(got, (std::vector<intptr_t>{1, 2, 3, 4}));
    vkListReleaseAndFree(copy, freeCopy);
    EXPECT_EQ(gLive, 0);

    // The full copy above used four calls, so without this reset the count would already be past 3
    // and the failure would never fire.
    gCopies = 0;
    gFailAt = 3;  // the third copy fails: the two made are freed
    EXPECT_EQ(vkListDeepCopy(list, copyValue, freeCopy), nullptr);
    EXPECT_EQ(gCopies, 3);
    EXPECT_EQ(gLive, 0);
}

TEST(ListCore, CreateRefusesBlockSizeZeroAndCallsTakeANullList) {
    EXPECT_EQ(vkListCreate(0), nullptr);
    EXPECT_EQ(vkListCreate(-2), nullptr);
    EXPECT_EQ(vkListAppend(nullptr, nullptr), 0);
    EXPECT_EQ(vkListSize(nullptr), 0);
    EXPECT_EQ(vkListRelease(nullptr), 0);
}

// ---- Lock traces ---------------------------------------------------------------------------

std::vector<std::string> gInternal;
void onInternal(char* t) { gInternal.push_back(t); }

TEST(ListCore, LockAndUnlockOnlyTrace) {
    gInternal.clear();
    QelErrorHandler h(nullptr, nullptr, onInternal);
    VkList* l = vkListCreate(5);
    EXPECT_EQ(vkListLock(l), 1);
    EXPECT_EQ(vkListUnlock(l), 1);
    vkListRelease(l);
    // Creating and releasing the list leave no trace, so the two entries are those of lock and
    // unlock.
    ASSERT_EQ(gInternal.size(), 2u);
    EXPECT_EQ(gInternal[0].substr(0, 11), "[ERR 1937] ");
    EXPECT_EQ(gInternal[1].substr(0, 11), "[ERR 1938] ");
}

// ---- QelLinkedList -------------------------------------------------------------------------

TEST(LinkedList, CopiesShareOneCore) {
    QelLinkedList a(nullptr, 4);
    ASSERT_EQ(a.created(), 1);
    a.append(item(1));
    {
        QelLinkedList b(a);
        EXPECT_EQ(b.core(), a.core());
        b.append(item(2));
        QelLinkedList c(nullptr, 8);
        c.append(item(9));
        c = b;
        EXPECT_EQ(c.core(), a.core());
        EXPECT_EQ(c.blockSize(), 4);
        c = c;  // self-assignment keeps the core
        EXPECT_EQ(c.size(), 2);
    }
    // b and c are gone, but their destructors gave up just their own references, so a keeps the
    // core with the element b added.
    EXPECT_EQ(a.size(), 2);
    Opaque cur;
    EXPECT_EQ(value(a.first(cur)), 1);
    EXPECT_EQ(value(a.next(cur)), 2);
    EXPECT_EQ(a.next(cur), nullptr);
    EXPECT_EQ(value(a.first(cur)), 1);  // first starts over

    QelLinkedList wrapped(a.core());
    EXPECT_EQ(wrapped.blockSize(), 4);
    EXPECT_EQ(wrapped.size(), 2);

    // A refused block size leaves an object that can still be called: created and append both
    // answer 0.
    QelLinkedList none(nullptr, 0);
    EXPECT_EQ(none.created(), 0);
    EXPECT_EQ(none.append(item(1)), 0);
}

TEST(LinkedList, DeepCopyAndConcat) {
    gLive = gCopies = gFailAt = 0;
    QelLinkedList a(nullptr, 3);
    a.append(item(1));
    a.append(item(2));
    QelLinkedList* copy = a.deepCopy(copyValue, freeCopy);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->core(), a.core());
    EXPECT_EQ(copy->blockSize(), 3);
    EXPECT_EQ(copy->size(), 2);
    // The copied elements are freed first, while the list that names them exists; the wrapper
    // itself belongs to the caller and is deleted after.
    vkListClearAndFree(copy->core(), freeCopy);
    delete copy;
    EXPECT_EQ(gLive, 0);

    auto same = [](void* d) -> void* { return d; };
    QelLinkedList b(nullptr, 2);
    b.append(item(7));
    EXPECT_EQ(b.concat(&a, same), 1);
    EXPECT_EQ(contents(b.core()), (std::vector<intptr_t>{7, 1, 2}));
    // With itself: the elements present are appended once.
    EXPECT_EQ(b.concat(&b, same), 1);
    // The end must be fixed before copying starts, or the elements being appended would be copied
    // in turn without end.
    EXPECT_EQ(contents(b.core()), (std::vector<intptr_t>{7, 1, 2, 7, 1, 2}));
    // A null copy ends it; the elements appended so far stay.
    static int calls = 0;
    calls = 0;
    // Fails on the second call, so 1 has been appended when concat gives up and 2 has not.
    auto second = [](void* d) -> void* { return ++calls == 2 ? nullptr : d; };
    QelLinkedList c(nullptr, 2);
    EXPECT_EQ(c.concat(&a, second), 0);
    EXPECT_EQ(contents(c.core()), (std::vector<intptr_t>{1}));
}

}  // namespace
