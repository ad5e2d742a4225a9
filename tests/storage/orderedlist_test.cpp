// The ordered list file: stepping by position through the record numbers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "containers_fixture.h"
#include "storage/orderedlist.h"

namespace {

using containers::messages;
using containers::msg;

// Makes list files whose record numbers the test chooses. Unlike a name file, which numbers its
// records itself, add takes the number from the caller, so gaps can be laid out at will.
class OrderedListTest : public containers::ContainerFixture {
protected:
    // The file comes back inside a write transaction, because start has to come before the adds. A
    // test that wants the records stored must still call ready and commit.
    std::unique_ptr<QelOrdrdListFile> make(std::initializer_list<long> numbers) {
        std::unique_ptr<QelOrdrdListFile> f(
            new QelOrdrdListFile(handler, pm, "Location File 2.0", 232, 512, 512, 0));
        EXPECT_EQ(f->created(), 1);
        EXPECT_EQ(f->start(1, 0), 2);
        for (long n : numbers) EXPECT_EQ(f->add(n, "loc", 3), 1);
        return f;
    }
};

// stepFrom counts records and not numbers: from 2, two steps lead over 5 to 9, not to 4. A delta
// of 0 gives the record itself.
TEST_F(OrderedListTest, StepsCountRecordsNotNumbers) {
    auto f = make({2, 5, 9});
    EXPECT_STREQ(f->className(), "QelOrdrdListFile");
    EXPECT_EQ(f->firstNumber(), 2);
    EXPECT_EQ(f->lastNumber(), 9);
    EXPECT_EQ(f->highWaterNumber(), 9);
    struct Case {
        long from, delta, expect;
    } cases[] = {{2, 1, 5}, {2, 2, 9}, {9, -2, 2}, {5, 0, 5}, {5, -1, 2}, {9, -1, 5}};
    for (const Case& c : cases) {
        long r = -7;
        EXPECT_EQ(f->stepFrom(c.from, c.delta, r), 1) << c.from << " " << c.delta;
        EXPECT_EQ(r, c.expect) << c.from << " " << c.delta;
    }
    EXPECT_TRUE(messages().empty());
}

TEST_F(OrderedListTest, PastTheLastRecordTheStepEndsSilently) {
    auto f = make({2, 5, 9});
    ConsoleCapture console;
    long r = -7;
    EXPECT_EQ(f->stepFrom(9, 1, r), 0);
    // One step from 5 reaches 9, and there is no second. The step fails as a whole and r keeps its
    // old value; it does not stop at the last record.
    EXPECT_EQ(f->stepFrom(5, 2, r), 0);
    EXPECT_EQ(r, -7);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(console.err(), "");
}

// Unlike the end of the list, the step before the first record writes to the console. Neither case
// goes through the message handler, and r stays untouched in both.
TEST_F(OrderedListTest, BeforeTheFirstRecordTheStepIsReported) {
    auto f = make({2, 5, 9});
    ConsoleCapture console;
    long r = -7;
    EXPECT_EQ(f->stepFrom(2, -1, r), 0);
    EXPECT_EQ(r, -7);
    EXPECT_NE(console.err(), "");
    EXPECT_TRUE(messages().empty());
}

// The start must be an existing record. 3 lies between two records and 0 before the first; neither
// is moved to a neighbour.
TEST_F(OrderedListTest, AStepFromAMissingRecordIs2429) {
    auto f = make({2, 5, 9});
    long r = -7;
    EXPECT_EQ(f->stepFrom(3, 1, r), 0);
    EXPECT_EQ(f->stepFrom(0, 1, r), 0);
    EXPECT_EQ(r, -7);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2429, "3", "Location File 2.0"),
                                                    msg(2429, "0", "Location File 2.0")}));
}

TEST_F(OrderedListTest, WalkingFromTheFirstVisitsEveryRecordOnceInOrder) {
    auto f = make({});
    std::vector<long> want;
    // Enough records for several pages, added out of order, with gaps.
    for (long i = 0; i < 200; ++i) {
        // 37 and 200 have no common factor, so i * 37 % 200 takes each value from 0 to 199 once.
        // The numbers are 1, 4, 7 up to 598, added in the order 1, 112, 223 and so on.
        long n = (i * 37) % 200 * 3 + 1;
        ASSERT_EQ(f->add(n, "location", 8), 1);
    }
    for (long n = 1; n <= 598; n += 3) want.push_back(n);
    std::vector<long> seen;
    long n = f->firstNumber();
    for (;;) {
        seen.push_back(n);
        long next = 0;
        // In a write transaction the step flushes first; a change between
        // steps is seen.
        if (!f->stepFrom(n, 1, next)) break;
        // n moves on only after a successful step, so it still holds the last record when the loop
        // ends.
        n = next;
    }
    EXPECT_EQ(seen, want);
    EXPECT_EQ(n, f->lastNumber());
    // Back from the last to the first in one step.
    long r = 0;
    // 200 records are 199 steps apart from end to end.
    ASSERT_EQ(f->stepFrom(f->lastNumber(), -199, r), 1);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(f->ready(), 1);
    EXPECT_TRUE(messages().empty());
}

TEST_F(OrderedListTest, TheLocationFileReopensWithItsRecordLength) {
    {
        auto f = make({1, 2});
        ASSERT_EQ(f->ready(), 1);
        commit(false);
    }
    openStore(false);
    // The length 0 leaves the record length to the stored file, which must answer 232.
    QelOrdrdListFile f(handler, pm, "Location File 2.0", 0);
    ASSERT_EQ(f.open(0), 1);
    EXPECT_EQ(f.recordLength(), 232);
    EXPECT_EQ(f.start(0, 0), 2);
    long r = 0;
    EXPECT_EQ(f.stepFrom(1, 1, r), 1);
    EXPECT_EQ(r, 2);
    EXPECT_EQ(f.ready(), 1);
}

}  // namespace
