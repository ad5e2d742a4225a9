// sortArray and seekCursorIndex.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qel/errorhandler.h"
#include "foundation/sortarray.h"

namespace {

// Counts its calls when the context points to a long. The bytes are copied out, so the elements
// need no alignment, and they are compared instead of subtracted, because a difference such as
// INT32_MIN - 1 would overflow.
int byValue(void* ctx, const void* a, const void* b) {
    if (ctx) ++*static_cast<long*>(ctx);
    int32_t x, y;
    std::memcpy(&x, a, sizeof x);
    std::memcpy(&y, b, sizeof y);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// A limit of -1 asks for a full sort. Other limits name the last position that has to be right, so
// limit 9 settles ten elements.
long sortAll(std::vector<int32_t>& v, long limit = -1) {
    return sortArray(v.data(), static_cast<long>(v.size()), sizeof(int32_t), byValue, nullptr,
                     limit);
}

TEST(SortArray, SmallCases) {
    std::vector<int32_t> equal = {4, 4, 4};
    long calls = 0;
    EXPECT_GE(sortArray(equal.data(), 3, 4, byValue, &calls, -1), 0);
    EXPECT_EQ(equal, (std::vector<int32_t>{4, 4, 4}));
    // Three elements have two neighbouring pairs. Once those compare as equal, the sort must not
    // make a single further call.
    EXPECT_EQ(calls, 2);  // the pre-scan alone

    std::vector<int32_t> two = {9, 1};
    EXPECT_GE(sortAll(two), 0);
    EXPECT_EQ(two, (std::vector<int32_t>{1, 9}));

    std::vector<int32_t> one = {3};
    // Fewer than two elements leave nothing to do and give exactly 1. With a count of 0 even a
    // null array is accepted.
    EXPECT_EQ(sortAll(one), 1);
    EXPECT_EQ(sortArray(nullptr, 0, 4, byValue, nullptr, -1), 1);

    // One odd element among equal ones, smaller or larger.
    std::vector<int32_t> low = {5, 5, 1, 5};
    // A single element out of line is easy to miss when nearly everything compares as equal, so it
    // is tried on both sides of the common value.
    std::vector<int32_t> high = {5, 8, 5, 5};
    EXPECT_GE(sortAll(low), 0);
    EXPECT_GE(sortAll(high), 0);
    EXPECT_EQ(low, (std::vector<int32_t>{1, 5, 5, 5}));
    EXPECT_EQ(high, (std::vector<int32_t>{5, 5, 5, 8}));
}

TEST(SortArray, ReversedRandomAndDuplicateHeavyArraysComeOutAscending) {
    std::vector<int32_t> reversed(2000);
    for (int i = 0; i < 2000; ++i) reversed[i] = 2000 - i;
    // Fixed seeds make a failure repeatable.
    std::mt19937 rng(12345);
    std::vector<int32_t> random(2000);
    // The cast spreads the values over the whole signed range, negative ones included, which a
    // comparison by subtraction would get wrong.
    for (auto& x : random) x = static_cast<int32_t>(rng());
    std::vector<int32_t> duplicates(2000);
    for (auto& x : duplicates) x = static_cast<int32_t>(rng() % 7);
    std::vector<int32_t> sorted(2000);
    for (int i = 0; i < 2000; ++i) sorted[i] = i;

    for (auto* v : {&reversed, &random, &duplicates, &sorted}) {
        std::vector<int32_t> expected = *v;
        std::sort(expected.begin(), expected.end());
        EXPECT_GE(sortAll(*v), 0);
        EXPECT_EQ(*v, expected);
    }
}

// Arrays of 2 to 13 elements with values from 0 to 4 are short and full of duplicates, which makes
// boundary errors likely to show. The round and limit in the message identify a failing case.
TEST(SortArray, ManySmallRandomArraysAgreeWithStdSort) {
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<int32_t> v(rng() % 12 + 2);
        for (auto& x : v) x = static_cast<int32_t>(rng() % 5);
        std::vector<int32_t> expected = v;
        std::sort(expected.begin(), expected.end());
        // Copied before v is sorted, so the full and the limited sort start from the same order.
        std::vector<int32_t> partial = v;
        ASSERT_GE(sortAll(v), 0);
        ASSERT_EQ(v, expected) << "round " << round;
        long limit = static_cast<long>(rng() % v.size());
        ASSERT_GE(sortAll(partial, limit), 0);
        ASSERT_TRUE(std::equal(partial.begin(), partial.begin() + limit + 1, expected.begin()))
            << "round " << round << " limit " << limit;
        // Positions after the limit may be in any order. Sorting them and comparing again shows
        // that no element was lost or doubled.
        std::sort(partial.begin(), partial.end());
        ASSERT_EQ(partial, expected);
    }
}

TEST(SortArray, ALimitPutsTheSmallestFirstAndKeepsEveryElement) {
    std::mt19937 rng(99);
    std::vector<int32_t> v(1000);
    for (auto& x : v) x = static_cast<int32_t>(rng() % 100000);
    std::vector<int32_t> expected = v;
    std::sort(expected.begin(), expected.end());

    long partial = 0;
    EXPECT_GE(sortArray(v.data(), 1000, 4, byValue, &partial, 9), 0);
    EXPECT_TRUE(std::equal(v.begin(), v.begin() + 10, expected.begin()));
    std::vector<int32_t> all = v;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, expected);  // the rest is a permutation of the others

    // And it stops early: fewer comparisons than a full sort.
    long full = 0;
    // The comparison counts of the two sorts are for the same 1000 values, though in different
    // orders, because v has already been rearranged.
    std::vector<int32_t> again = all;
    std::shuffle(again.begin(), again.end(), rng);
    EXPECT_GE(sortArray(again.data(), 1000, 4, byValue, &full, -1), 0);
    EXPECT_LT(partial, full);
}

// Every limit from the first position to the last, over orders that stress
// the pre-scan and the partition differently: the leading positions always
// hold the smallest elements in order, and nothing is lost or duplicated.
TEST(SortArray, EveryLimitGivesTheSmallestEntriesFirst) {
    std::mt19937 rng(7);
    const long sizes[] = {2, 3, 17, 300};
    for (long n : sizes) {
        std::vector<std::vector<int32_t>> inputs(5, std::vector<int32_t>(static_cast<std::size_t>(n)));
        for (long i = 0; i < n; ++i) {
            inputs[0][i] = static_cast<int32_t>(rng() % 100000);  // few equal values
            inputs[1][i] = static_cast<int32_t>(rng() % 3);       // long equal runs
            inputs[2][i] = static_cast<int32_t>(i);               // ascending
            inputs[3][i] = static_cast<int32_t>(n - i);           // descending
            inputs[4][i] = i == n / 2 ? -1 : 4;                   // one odd element
        }
        for (long limit : {0L, 1L, n / 2, n - 2, n - 1}) {
            // A negative limit would mean a full sort and doesn't belong here. The smallest size,
            // 2, gives n - 2 = 0, so the sizes above never reach this skip; a size of 1 would.
            if (limit < 0) continue;
            for (std::size_t k = 0; k < inputs.size(); ++k) {
                std::vector<int32_t> v = inputs[k];
                std::vector<int32_t> sorted = v;
                std::sort(sorted.begin(), sorted.end());
                ASSERT_GE(sortAll(v, limit), 0);
                SCOPED_TRACE(::testing::Message() << "n " << n << " limit " << limit << " input " << k);
                EXPECT_TRUE(std::equal(v.begin(), v.begin() + limit + 1, sorted.begin()));
                std::sort(v.begin(), v.end());
                EXPECT_EQ(v, sorted);
            }
        }
    }
}

// Exactly 256 bytes, the largest element that the sort accepts. The payload repeats the key, so an
// exchange that moved only part of an element would leave the two in disagreement.
struct Wide {
    char key;
    char payload[255];
};

int byKey(void*, const void* a, const void* b) {
    // Both chars are widened to int before the subtraction, so it cannot overflow.
    return static_cast<const Wide*>(a)->key - static_cast<const Wide*>(b)->key;
}

TEST(SortArray, ElementsOfUpTo256BytesAreExchangedWholeAndLargerOnesRefused) {
    std::vector<Wide> v(5);
    const char keys[] = "dbeac";
    for (int i = 0; i < 5; ++i) {
        v[i].key = keys[i];
        std::memset(v[i].payload, keys[i], sizeof v[i].payload);
    }
    static_assert(sizeof(Wide) == 256);
    EXPECT_GE(sortArray(v.data(), 5, sizeof(Wide), byKey, nullptr, -1), 0);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(v[i].key, 'a' + i);
        EXPECT_EQ(v[i].payload[254], 'a' + i);
    }
    // The keys 2 and 1 are out of order, so a sort that ran in spite of the refusal would change
    // the first byte.
    char big[2][300] = {{2}, {1}};
    EXPECT_LT(sortArray(big, 2, 300, byKey, nullptr, -1), 0);
    EXPECT_EQ(big[0][0], 2);  // untouched
    EXPECT_LT(sortArray(big, 2, 0, byKey, nullptr, -1), 0);
}

// ---- seekCursorIndex -----------------------------------------------------------------------

std::vector<std::string> gInternal;
// The handler takes a plain function pointer, which can't carry state, so the texts are collected
// in a global that the test clears first.
void onInternal(char* t) { gInternal.push_back(t); }

struct SeekCase {
    long count, start, whence, delta;
    long result, index;
};

TEST(SeekCursorIndex, WhenceCases) {
    gInternal.clear();
    QelErrorHandler handler(nullptr, nullptr, onInternal);
    // Whence 0 counts from the start, 1 from the current index and 2 backwards from the last
    // entry: with 10 entries and delta 9 the target is 10 - 1 - 9 = 0. The result is 1 for a
    // target in range, 0 for one that was clamped and -1 for a refusal. Clamping above stops at
    // count, one past the last entry, and a relative seek may start from there.
    const std::vector<SeekCase> cases = {
        {10, 0, 0, 3, 1, 3},          // from the start
        {10, 5, 2, 0, 1, 9},          // from the end
        {10, 5, 2, 9, 1, 0},
        {10, 5, 2, 10, 0, 0},         // before the start: clamped
        {10, 5, 2, -3, 0, 10},        // past the end: clamped
        {10, 8, 1, 5, 0, 10},         // relative, past the end
        {10, 8, 1, -2, 1, 6},
        {10, 10, 1, -1, 1, 9},        // relative from the end position
        {10, 0, 0, -4, 0, 0},
        {10, 4, 3, 0, -1, 4},         // unknown whence: refused, index kept
        {10, 11, 1, 0, -1, 11},       // relative from outside 0..count
        {10, -1, 1, 5, -1, -1},
        {0, 7, 0, 3, 0, 0},           // nothing to seek over
        {10, 5, 1, LONG_MAX, 0, 10},  // no overflow
        {10, 5, 2, LONG_MIN, 0, 10},
    };
    for (const SeekCase& c : cases) {
        long index = c.start;
        EXPECT_EQ(seekCursorIndex(c.count, &index, c.whence, c.delta), c.result)
            << c.count << " " << c.start << " " << c.whence << " " << c.delta;
        EXPECT_EQ(index, c.index) << c.count << " " << c.start << " " << c.whence << " " << c.delta;
    }
    // One text for each refused case, in the order of the table: the unknown whence, then the two
    // starts outside the range. Clamped seeks report nothing.
    EXPECT_EQ(gInternal, (std::vector<std::string>{"[ERR 1721] \n", "[ERR 1720] \n", "[ERR 1720] \n"}));
}

}  // namespace
