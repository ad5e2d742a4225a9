// Relevance ranking and the search context: the integer logarithm, weight
// tables of both pairs, row normalisation, the hit budget, the interrupt
// poll and the top-hits collector.
#include <gtest/gtest.h>

#include "engine/ranking.h"
#include "engine/searchcontext.h"
#include "evalcore_support.h"
#include "support/system_strings_override.h"

namespace {

using namespace evalcore_test;

// Results are hundredths of the base-2 logarithm, cut off: 255 gives 799, not 800. The 816 for 300
// is below the true 822; it fits dropping four low bits first, 300 / 16 = 18, then 416 + 400. 0
// has no logarithm and yields 0.
TEST(Ranking, IntLogAtItsPoints) {
    struct {
        uint32_t v;
        int16_t want;
    } cases[] = {{0, 0}, {1, 0}, {2, 100}, {255, 799}, {256, 800}, {300, 816}, {4096, 1200},
                 {0xFFFFFFFFu, 799 + 2400}};
    for (auto c : cases) EXPECT_EQ(intLog(c.v), c.want) << c.v;
}

// The cases sit on tier edges: the weight holds up to and including 8, 32 or 32768 and falls by 8
// from one tier to the next.
TEST(Ranking, TierWeightsAndTheTierTable) {
    struct {
        int32_t df, w;
    } tiers[] = {{1, 200}, {8, 200}, {9, 192}, {32, 192}, {33, 184}, {256, 176}, {257, 168},
                 {4096, 160}, {8192, 152}, {16384, 144}, {32768, 136}, {32769, 128}};
    for (auto t : tiers) EXPECT_EQ(rankWeightByDocFreq(t.df), t.w) << t.df;
    QelRankingParameters p;
    p[4] = 1;
    int32_t table[100] = {};
    // Under method 1 the first argument picks the tier, 8 giving 200, and later entries fit 200 +
    // 4 x log2(j): j = 4 gives 208. The return value is the last index filled, so the caller's
    // array needs one element more.
    EXPECT_EQ(rankWeightsByMethod(8, table, &p), 6);
    EXPECT_EQ(std::vector<int32_t>(table, table + 7), (std::vector<int32_t>{0, 200, 204, 206, 208, 209, 210}));
    EXPECT_EQ(rankWeightsByMethod(0, table, &p), 6);  // raised to 1
    EXPECT_EQ(table[1], 200);
}

TEST(Ranking, GrowthTableOfMethodTwo) {
    QelRankingParameters p;
    p[1] = 1000000;
    p[4] = 2;
    p[5] = 10;
    p[6] = 3;
    p[8] = 10;
    p[9] = 5;
    int32_t table[100] = {};
    // 1000000 / 1000 + 1 = 1001 is what goes into the logarithm; p[8] multiplies the result and
    // p[9] is added.
    EXPECT_EQ(rankWeightsByMethod(1000, table, &p), 3);
    EXPECT_EQ(table[1], 10 * intLog(1001) + 5);
    // Growth is in thousandths of table[1] and adds up with truncated quotients: 1000 + 50 / 2 =
    // 1025, then 50 / 3 = 16 more makes 1041.
    EXPECT_EQ(table[2], 1025 * table[1] / 1000);
    EXPECT_EQ(table[3], 1041 * table[1] / 1000);
    p[6] = 99;
    EXPECT_EQ(rankWeightsByMethod(1000, table, &p), 99);
    // At j = 50 the step is a single thousandth. It shows as a strict increase only because
    // table[1] is above 1000 here.
    EXPECT_GT(table[50], table[49]);  // 50 / j adds nothing from j = 51 on
    EXPECT_EQ(table[99], table[51]);
}

TEST(Ranking, NormaliseAndScaleRows) {
    QelRankingParameters p;
    p[3] = 1000;  // maximum score
    p[4] = 2;
    p[10] = 1000;
    p[11] = 3;
    // score, document, length
    int32_t rows[] = {8170, 1, 10, 8170, 2, 1, 0, 3, 0, 1, 4, 300};
    normaliseRowScores(rows, 4, &p);
    // The division comes first and truncates: 8170 / 491 = 16, and 16 x 817 = 13072. Multiplying
    // first would give 13594. The 817 is intLog(300) + 1.
    EXPECT_EQ(rows[0], 8170 / (intLog(30) + 1) * 817);  // a length of 10 counts as 30
    EXPECT_EQ(rows[3], 8170);                           // length 1: no normalisation
    EXPECT_EQ(rows[6], 1);                              // 0 counts as 1
    EXPECT_EQ(rows[9], 1);                              // divides to 0, floored to 1
    p[4] = 1;
    int32_t same[] = {5, 1, 900};
    // Method 1 leaves rows alone, so even a length of 900 does not change the score.
    normaliseRowScores(same, 1, &p);
    EXPECT_EQ(same[0], 5);

    // Two-column rows: every score over intLog(300) + 1.
    QelRankingParameters q;
    q[3] = 1000;
    q[4] = 3;
    q[10] = 1000;
    q[11] = 2;
    int32_t two[] = {8170, 1, 1634, 2};
    scaleRowScores(two, 2, &q);
    EXPECT_EQ(two[0], 10);
    EXPECT_EQ(two[2], 2);
    EXPECT_EQ(scaleScore(0, 0, 0, 2, 1000), 0);  // a maximum of 0 does not divide
}

// A ranking setting may be anything a system string's number can be, up to
// 2147483647 either way: weight tables, row procedures and the proximity
// bonus then saturate at the 32-bit bounds instead of wrapping.
TEST(Ranking, ExtremeSettingsSaturateInsteadOfWrapping) {
    const int32_t kMax = INT32_MAX;
    struct {
        int32_t multiplier, offset, growth, want;
    } tables[] = {{kMax, kMax, kMax, INT32_MAX}, {-kMax, -kMax, kMax, INT32_MIN}, {-kMax, 0, 0, INT32_MIN}};
    // The logarithm of 2^31 is 3100 here, so a multiplier of either extreme leaves the 32-bit
    // range at table[1]. Growth must then keep the bound and its sign, which is why one expected
    // value serves all 99 entries.
    for (auto c : tables) {
        QelRankingParameters p;
        p[1] = kMax;  // N / df + 1 = 2^31 for df 1
        p[4] = 2;
        p[5] = c.growth;
        p[6] = 99;
        p[8] = c.multiplier;
        p[9] = c.offset;
        int32_t table[100] = {};
        ASSERT_EQ(rankWeightsByMethod(1, table, &p), 99);
        for (int j = 1; j <= 99; ++j) ASSERT_EQ(table[j], c.want) << c.multiplier << " " << j;
    }
    // The top bit must count as magnitude, not as a sign: N / df + 1 reaches exactly this value
    // above.
    EXPECT_EQ(intLog(0x80000000u), 700 + 2400);

    // The row procedures: the largest score stays the largest.
    QelRankingParameters p;
    p[3] = kMax;
    p[4] = 2;
    p[10] = kMax;
    p[11] = 3;
    int32_t rows[] = {kMax, 1, 30, kMax, 2, 1};
    normaliseRowScores(rows, 2, &p);
    EXPECT_EQ(rows[0], INT32_MAX);  // (s / 491) x 817 is above 2^31
    EXPECT_EQ(rows[3], INT32_MAX);
    EXPECT_EQ(scaleScore(kMax, 1, 0, 2, kMax), INT32_MAX);  // D x s / M with M = 1

    // A negative distance is multiplied by the fourth argument of proximityRaised, so -1 with
    // -2147483647 becomes positive and -1 with 0 becomes 0. For scaledScore, the signs of all
    // three arguments decide which bound is reached.
    struct {
        int32_t got, want;
    } bounded[] = {
        {proximityRaised(kMax, kMax, 1, -kMax), INT32_MAX},
        {proximityRaised(kMax, kMax, -1, -kMax), INT32_MAX},  // reverse order: d = 2147483647
        {proximityRaised(kMax, -kMax, 1, 0), INT32_MIN},
        {proximityRaised(1000, 50, -1, 0), 1000},  // a factor of 0: no bonus
        {boostedMaximum(kMax, kMax), INT32_MAX},
        {boostedMaximum(21474835, kMax), INT32_MAX},
        {boostedMaximum(1000, 50), 1500},
        {scaledScore(INT64_MAX, 2, -1), INT32_MIN},
        {scaledScore(INT64_MAX, -2, -1), INT32_MAX},
        {addFrequency(kMax, kMax), INT32_MAX},
    };
    for (size_t i = 0; i < sizeof bounded / sizeof bounded[0]; ++i) EXPECT_EQ(bounded[i].got, bounded[i].want) << i;
}

// GoogleTest constructs a new fixture object for each test, so what one test sets on ctx_ does not
// reach the next.
class ContextTest : public EvalFixture {};

// The settings pair reads the system strings itself; numbers beyond 32 bits
// read as 2147483647.
TEST_F(ContextTest, SettingsPairAtTheLargestSettings) {
    overrideSystemString(80, "2");
    overrideSystemString(82, "2147483647");
    overrideSystemString(83, "250");
    overrideSystemString(112, "99999999999");
    overrideSystemString(113, "2147483647");
    int32_t table[100] = {};
    // Setting 83 is 250, yet the last index stays 99, the highest that a table of 100 entries can
    // hold.
    EXPECT_EQ(buildWeightTable(1, INT32_MAX, table), 99);
    // Restored before the assertions in the loop, since a failing ASSERT_EQ returns at once and
    // would leave the overrides in place for later tests.
    restoreSystemStrings();
    for (int j = 1; j <= 99; ++j) ASSERT_EQ(table[j], INT32_MAX) << j;
}

TEST_F(ContextTest, BudgetBlocks) {
    QelSearchContext& c = *ctx_;
    // A budget set to 0 gives the large fixed block, unlike one used up to 0, which gives the
    // minimum of 1024 at the end of this test.
    c.setHitBudget(0);
    EXPECT_EQ(c.blockSize(), 1000000);
    c.setHitBudget(5000);
    c.setStreamCount(10);
    // 5000 / 10 = 500 is raised to the minimum of 1024.
    EXPECT_EQ(c.blockSize(), 1024);
    c.setHitBudget(100000);
    c.setStreamCount(4);
    EXPECT_EQ(c.blockSize(), 25000);
    // One stream ends after 40000 hits; the remaining 60000 are shared by three streams, 20000
    // each.
    c.consumeBudget(1, 40000);
    EXPECT_EQ(c.streamCount(), 3);
    EXPECT_EQ(c.blockSize(), 20000);
    // Both amounts exceed what is left, and both counters stop at 0 instead of going negative. The
    // block size must then not divide by the stream count.
    c.consumeBudget(9, 2147483647);
    EXPECT_EQ(c.streamCount(), 0);
    EXPECT_EQ(c.remainingBudget(), 0);
    EXPECT_EQ(c.blockSize(), 1024);
    EXPECT_GE(c.defaultBlockSize(), 10);
}

// The test compares absolute counts, so this has to be 0 when it starts.
int calls = 0;
long answerOnce() { return ++calls == 1 ? 1 : 0; }

TEST_F(ContextTest, InterruptAnsweredOnceIsNotAskedAgain) {
    QelSearchDatabase db;
    db.interrupt = answerOnce;
    QelSearchContext c(db);
    EXPECT_EQ(c.checkInterrupt(), 1);
    // The remembered 1 answers here without a call; asking again would return 0 and lose the
    // interrupt. Only clearInterrupt lets the callback be asked anew.
    EXPECT_EQ(c.checkInterrupt(), 1);
    EXPECT_EQ(calls, 1);
    c.clearInterrupt();
    EXPECT_EQ(c.checkInterrupt(), 0);
    EXPECT_EQ(calls, 2);
    QelSearchContext none{QelSearchDatabase()};
    EXPECT_EQ(none.checkInterrupt(), 0);
}

TEST_F(ContextTest, MethodFlags) {
    struct {
        int32_t method;
        bool f1, f2, f3, f4;
    } cases[] = {{1, 0, 0, 0, 1}, {2, 1, 1, 1, 0}, {3, 1, 1, 0, 0}, {4, 0, 1, 0, 0}, {7, 0, 0, 0, 0}};
    for (auto c : cases) {
        // One context goes through all methods, so each call must also clear flags left by the
        // previous one. Method 7 sets none.
        ctx_->setRankingMethod(c.method);
        EXPECT_EQ(ctx_->methodFlag(1), c.f1);
        EXPECT_EQ(ctx_->methodFlag(2), c.f2);
        EXPECT_EQ(ctx_->methodFlag(3), c.f3);
        EXPECT_EQ(ctx_->methodFlag(4), c.f4);
    }
    EXPECT_LE(ctx_->rankingParameters()[6], 99);
    // Zero or below, so that a negative distance times this factor never turns out negative.
    EXPECT_LE(ctx_->reverseDistanceFactor(), 0);
}

TEST_F(ContextTest, TermSourcesAreHandedOverOnce) {
    FixedNode root(ctx_.get(), {});
    QelObjectHolder* first = root.takeTermSources();
    ASSERT_NE(first, nullptr);
    QelObjectHolder* second = root.takeTermSources();
    ASSERT_NE(second, nullptr);
    // Both holders are still alive here, so equal addresses could not come from reused memory. The
    // caller owns them and deletes them.
    EXPECT_NE(first->object(), second->object());  // a new group for the next run
    delete first;
    delete second;
}

TEST_F(ContextTest, TopHitsKeepTheEarlierOfEqualScores) {
    FixedNode n(ctx_.get(), {S(10, 5), S(9, 7), S(8, 7), S(7, 2), S(6, 9)});
    QelHit kept[3];
    int32_t room = 3, seen = 0;
    // Going in, room is the capacity. The hit scored 2 finds no place and the 9 pushes out
    // document 10, but seen still counts all five.
    ASSERT_EQ(n.collectTopHits(kept, &room, &seen), nullptr);
    EXPECT_EQ(room, 3);
    EXPECT_EQ(seen, 5);
    // Score and document are packed into one number, which is unambiguous while documents stay
    // below 100. Of the two 7s, document 9 arrived first and stays ahead.
    EXPECT_EQ(kept[0].score * 100 + kept[0].document, 906);
    EXPECT_EQ(kept[1].score * 100 + kept[1].document, 709);
    EXPECT_EQ(kept[2].score * 100 + kept[2].document, 708);
}

}  // namespace

namespace {

TEST_F(ContextTest, SearchOptionsOverrideTheSettings) {
    // Words that are -1 keep the settings; the others override.
    int32_t keep[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    ASSERT_EQ(ctx_->applySearchOptions(keep, 3), nullptr);
    EXPECT_EQ(ctx_->defaultOperator(), 3);
    int32_t settingsRows = ctx_->maximumRows();
    EXPECT_GT(settingsRows, 0);
    // Word 1 is the default operator and beats the second argument, word 2 is the hit limit and
    // word 4 the maximum rows.
    int32_t given[8] = {-1, 7, 5000, 0, 25, -1, 1, -1};
    ASSERT_EQ(ctx_->applySearchOptions(given, 3), nullptr);
    EXPECT_EQ(ctx_->defaultOperator(), 7);
    EXPECT_EQ(ctx_->hitLimit(), 5000);
    EXPECT_EQ(ctx_->maximumRows(), 25);
    EXPECT_EQ(ctx_->minimumScore(), 0);
    EXPECT_TRUE(ctx_->universalListFlag());
    ASSERT_NE(ctx_->progress(), nullptr);
    EXPECT_EQ(ctx_->progress()->maximumRows, 25);
    EXPECT_FALSE(isHitListFull(ctx_->progress()));
    QelSearchProgress p;
    p.timeLimit = 2;
    p.elapsedSeconds = 2;
    // Reaching the time limit is enough, 2 of 2 seconds; a limit of 0 means no time limit.
    EXPECT_TRUE(isHitListFull(&p));
    p.timeLimit = 0;
    EXPECT_FALSE(isHitListFull(&p));
}

}  // namespace
