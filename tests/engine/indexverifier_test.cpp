// The verification walk over an inverted file whose entries are written
// here byte for byte, damage included: each kind of damage reported with
// its message and counted, the result codes, the flags that choose what is
// walked and sent, the error limit, the interrupt, start, step and maximum,
// and lists of every stored form walked clean.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/indexverifier.h"
#include "engine/invertedfile.h"
#include "engine/postings.h"
#include "engine/searchcontext.h"
#include "evalcore_support.h"
#include "support/system_strings_override.h"
#include "verify_support.h"

namespace {

using namespace evalcore_test;

using verify_test::handler;
using verify_test::Sent;

class VerifierTest : public EvalFixture {
protected:
    void SetUp() override {
        EvalFixture::SetUp();
        dict_ = std::make_unique<QelPageManager>(dir_.file("dict").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(dict_->result(), nullptr);
        ASSERT_EQ(dict_->start(1), 1);
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, store_.get(), dict_.get(), nullptr,
                                                 4096, 4096, 0);
        ASSERT_EQ(inv_->ctError(), nullptr);
        ASSERT_EQ(inv_->start(1, 0), nullptr);
        QelSearchDatabase sd;
        sd.invertedFile = inv_.get();
        sd.fieldCount = 3;
        ctx_ = std::make_unique<QelSearchContext>(sd);
        Sent::now().clear();
    }
    void TearDown() override {
        inv_.reset();
        dict_.reset();
    }
    void put(const std::string& term, const Bytes& entry) {
        ASSERT_EQ(refusal(inv_->putTermPostings(reinterpret_cast<const uint8_t*>(term.data()),
                                                static_cast<uint16_t>(term.size()), entry.data(),
                                                static_cast<uint16_t>(entry.size()))),
                  "");
    }
    // A run of hits stored as an inline list exactly as given (the
    // entries code each hit against the one before, whatever the order).
    void putHits(const std::string& term, const std::vector<QelHit>& hits) { put(term, store(hits, 0)); }

    long verify(long flags, long step = 1, long maximum = 0, const std::string& start = "") {
        QelVerifySettings s;
        s.flags = flags;
        QelTextBuffer term(reinterpret_cast<const unsigned char*>(start.data()), static_cast<long>(start.size()),
                           static_cast<long>(start.size()) + 1);
        s.start = &term;
        s.step = step;
        s.maximum = maximum;
        s.fieldCount = 3;
        s.highestDocument = 50;
        s.interrupt = interrupt_;
        s.documentOpens = opens_;
        return qelVerifyIndex(*inv_, ctx_.get(), handler(), s);
    }

    std::unique_ptr<QelPageManager> dict_;
    std::unique_ptr<QelInvertedFile> inv_;
    long (*interrupt_)() = nullptr;
    std::function<bool(int32_t)> opens_;
};

constexpr long kHits = 0x08, kKeys = 0x04, kQuiet = 0x80, kVerbose = 0x01, kNoLimit = 0x40, kDocs = 0x10;

TEST_F(VerifierTest, ListsOfEveryFormWalkCleanWithTheCountsAtTheEnd) {
    std::vector<QelHit> many;
    for (int32_t d = 50; d >= 1; --d)
        for (int32_t p = 0; p < 6; ++p) many.push_back(H(d, 1 + p / 2, 1 + p / 4, 10 * p));
    put("block", store(many, 1));
    put("inline", store({H(9, 1, 1, 2), H(9, 2, 1, 0), H(3, 3, 2, 7)}, 0));
    put("page", store(many, 2, 1, 40));
    put("single", store({H(1, 1, 1, 0)}, 0));
    EXPECT_EQ(verify(kVerbose | kHits | kNoLimit), 0);
    EXPECT_EQ(Sent::now().internal, std::vector<std::string>{});
    EXPECT_EQ(Sent::now().warn, std::vector<std::string>{});
    EXPECT_EQ(Sent::now().info,
              (std::vector<std::string>{"Checking 4 dictionary entries\n", "Verification found 0 errors and 0 warnings\n"}));
    // The walk ends at the end of the dictionary.
    EXPECT_TRUE(QelInvertedFile::isEndStatus(inv_->cursorStatus()));
}

// Each damage of a list, alone among sound lists: what is sent and the
// result.
TEST_F(VerifierTest, EachDamageIsReportedWithItsMessage) {
    struct Case {
        const char* name;
        std::vector<QelHit> hits;
        long flags;
        std::vector<long> messages;
        long result;
    } cases[] = {
        {"a repeated hit", {H(9, 1, 1, 4), H(9, 1, 1, 4)}, kHits, {1298}, 1},
        {"a repeated hit, not sent", {H(9, 1, 1, 4), H(9, 1, 1, 4)}, kHits | kQuiet, {}, 1},
        {"documents ascending", {H(3, 1, 1, 0), H(7, 1, 1, 0)}, kHits, {1299}, 2},
        {"a field going back", {H(7, 2, 1, 0), H(7, 1, 1, 5)}, kHits, {1299}, 2},
        {"a position going back", {H(7, 2, 1, 9), H(7, 2, 1, 5)}, kHits, {1299}, 2},
        {"a paragraph going back", {H(7, 2, 3, 9), H(7, 2, 2, 12)}, kHits, {1299}, 2},
        {"field 0", {H(7, 0, 1, 0)}, kHits, {1301}, 2},
        {"a field above the count", {H(7, 4, 1, 0)}, kHits, {1301}, 2},
        {"document 0", {H(0, 1, 1, 0)}, kHits, {1300}, 2},
        {"a document above the highest", {H(51, 1, 1, 0)}, kHits, {1300}, 2},
        // The range of the document is checked first, and one failure is
        // reported per hit.
        {"both out of range", {H(51, 0, 1, 0)}, kHits, {1300}, 2},
        // Keys only: the hits are not read.
        {"a repeated hit, keys only", {H(9, 1, 1, 4), H(9, 1, 1, 4)}, kKeys, {}, 0},
    };
    putHits("alpha", {H(5, 1, 1, 0), H(4, 1, 1, 0)});
    putHits("gamma", {H(8, 3, 1, 2)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sent::now().clear();
        putHits("beta", c.hits);
        EXPECT_EQ(verify(c.flags), c.result);
        EXPECT_EQ(Sent::now().numbers(), c.messages);
        for (const std::string& s : Sent::now().internal) EXPECT_NE(s.find("beta"), std::string::npos) << s;
    }
}

TEST_F(VerifierTest, MessagesNameTheTermTheHitAndThePreviousHit) {
    putHits("beta", {H(9, 2, 1, 4), H(9, 2, 1, 4), H(9, 1, 1, 6)});
    EXPECT_EQ(verify(kHits), 2);
    ASSERT_EQ(Sent::now().internal.size(), 2u);
    EXPECT_EQ(Sent::now().internal[0],
              "[ERR 1298] Word <beta>: hit 1 of 3 (document 9, field 2, position 4) repeats the hit before it\n");
    EXPECT_EQ(Sent::now().internal[1],
              "[ERR 1299] Word <beta>: hit 2 of 3 (document 9, field 1, position 6) is out of order after "
              "document 9, field 2, position 4\n");
}

TEST_F(VerifierTest, PostingsThatCannotBeReadAreAnErrorAndTheWalkGoesOn) {
    putHits("alpha", {H(5, 1, 1, 0)});
    // A list that claims one hit more than it holds, and one whose first
    // hit is no number.
    Bytes cut = store({H(9, 1, 1, 4), H(8, 1, 1, 4)}, 0);
    cut[1] = 3;
    put("beta", cut);
    put("delta", Bytes{0x00, 0x02, 0xF5});  // a number no list holds
    putHits("gamma", {H(8, 1, 1, 2), H(8, 1, 1, 2)});
    EXPECT_EQ(verify(kHits), 2);
    EXPECT_EQ(Sent::now().warn, (std::vector<std::string>{"Error on word <beta>\n", "Error on word <delta>\n"}));
    EXPECT_EQ(Sent::now().numbers(), std::vector<long>{1298});
}

TEST_F(VerifierTest, AnEntryWithoutHitsIsAWarning) {
    putHits("alpha", {H(5, 1, 1, 0)});
    put("beta", Bytes{});
    EXPECT_EQ(verify(kHits), 1);
    EXPECT_EQ(Sent::now().numbers(), std::vector<long>{1296});
    Sent::now().clear();
    EXPECT_EQ(verify(kKeys | kQuiet), 1);
    EXPECT_EQ(Sent::now().internal, std::vector<std::string>{});
}

TEST_F(VerifierTest, DocumentsThatDoNotOpenAreOpenedOncePerRunOfHits) {
    std::vector<int32_t> asked;
    opens_ = [&](int32_t d) {
        asked.push_back(d);
        return d != 8;
    };
    putHits("beta", {H(9, 1, 1, 0), H(9, 2, 1, 0), H(8, 1, 1, 3), H(8, 1, 1, 4), H(2, 1, 1, 0)});
    EXPECT_EQ(verify(kHits), 0);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(verify(kDocs), 2);
    EXPECT_EQ(asked, (std::vector<int32_t>{9, 8, 2}));
    EXPECT_EQ(Sent::now().numbers(), (std::vector<long>{1302, 1302}));
    // The hit index counts only the hits that passed: both are hit 2.
    EXPECT_NE(Sent::now().internal[0].find("Document 8 of hit 2 of word <beta>"), std::string::npos);
    EXPECT_NE(Sent::now().internal[1].find("Document 8 of hit 2 of word <beta>"), std::string::npos);
}

TEST_F(VerifierTest, ThirtyErrorsStopTheWalkUnlessThereIsNoLimit) {
    // Forty hits, each of a document above the highest.
    std::vector<QelHit> bad;
    for (int32_t i = 0; i < 40; ++i) bad.push_back(H(200 - i, 1, 1, 0));
    putHits("beta", bad);
    EXPECT_EQ(verify(kVerbose | kHits), 2);
    EXPECT_EQ(Sent::now().numbers().size(), 30u);
    EXPECT_EQ(Sent::now().warn, std::vector<std::string>{"Verification stopped after 30 errors\n"});
    // No counts at the end.
    EXPECT_EQ(Sent::now().info, std::vector<std::string>{"Checking 1 dictionary entries\n"});
    Sent::now().clear();
    EXPECT_EQ(verify(kVerbose | kHits | kNoLimit), 2);
    EXPECT_EQ(Sent::now().numbers().size(), 40u);
    EXPECT_EQ(Sent::now().info.back(), "Verification found 40 errors and 0 warnings\n");
}

long gPolls = 0;
long gStopAt = 0;
long countingInterrupt() { return ++gPolls == gStopAt ? 1 : 0; }

// Keys only: one poll per entry, so the polls count the entries looked at
// (a start beyond the last term polls once and finds the end).
TEST_F(VerifierTest, StartStepAndMaximumChooseTheEntries) {
    for (const char* t : {"a", "b", "c", "d", "e", "f", "g"}) putHits(t, {H(5, 1, 1, 0)});
    interrupt_ = countingInterrupt;
    gStopAt = 0;
    const struct {
        long step, maximum;
        const char* start;
        long polls;
        long toCheck;
    } cases[] = {
        {1, 0, "", 7, 7}, {2, 0, "", 4, 3}, {3, 0, "", 3, 2}, {1, 1, "", 1, 7},  {2, 2, "", 2, 3},
        {1, 0, "e", 3, 3}, {2, 0, "cc", 2, 2}, {1, 1, "zz", 1, 0}, {0, -5, "", 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + " " + std::to_string(c.maximum) + " " + c.start);
        Sent::now().clear();
        gPolls = 0;
        EXPECT_EQ(verify(kVerbose | kKeys, c.step, c.maximum, c.start), 0);
        EXPECT_EQ(gPolls, c.polls);
        ASSERT_FALSE(Sent::now().info.empty());
        const bool missing = std::string(c.start) == "cc" || std::string(c.start) == "zz";
        if (missing) {
            EXPECT_EQ(Sent::now().info[0],
                      "Start term " + std::string(c.start) + " is not in the dictionary; checking from the next term\n");
        }
        EXPECT_EQ(Sent::now().info[missing ? 1 : 0], "Checking " + std::to_string(c.toCheck) + " dictionary entries\n");
    }
    // Verbose alone: only the counts.
    Sent::now().clear();
    gPolls = 0;
    EXPECT_EQ(verify(kVerbose), 0);
    EXPECT_EQ(gPolls, 0);
    EXPECT_EQ(Sent::now().info, std::vector<std::string>{"Verification found 0 errors and 0 warnings\n"});
}

TEST_F(VerifierTest, AnInterruptEndsTheWalkWithTheCounts) {
    putHits("alpha", {H(5, 1, 1, 0), H(6, 1, 1, 0)});
    putHits("beta", {H(5, 1, 1, 0)});
    interrupt_ = countingInterrupt;
    // The second poll is the first hit of alpha.
    for (long at : {1L, 2L, 4L}) {
        SCOPED_TRACE(at);
        Sent::now().clear();
        gPolls = 0;
        gStopAt = at;
        EXPECT_EQ(verify(kVerbose | kHits), -2);
        EXPECT_EQ(gPolls, at);
        const long errors = at > 2 ? 1 : 0;  // the out-of-order hit of alpha was read
        EXPECT_EQ(Sent::now().info.back(),
                  "Verification found " + std::to_string(errors) + " errors and 0 warnings\n");
    }
    gStopAt = 0;
}

TEST_F(VerifierTest, ProgressEveryHundredEntriesWhenSystemString294AllowsIt) {
    for (int i = 0; i < 250; ++i) {
        char t[8];
        std::snprintf(t, sizeof t, "t%03d", i);
        putHits(t, {H(5, 1, 1, 0)});
    }
    auto progress = [] {
        std::vector<std::string> out;
        for (const std::string& s : Sent::now().info)
            if (s.find("entries checked") != std::string::npos) out.push_back(s);
        return out;
    };
    EXPECT_EQ(verify(kVerbose | kKeys), 0);
    EXPECT_TRUE(progress().empty());
    overrideSystemString(294, "N");
    Sent::now().clear();
    EXPECT_EQ(verify(kVerbose | kKeys, 2), 0);
    EXPECT_EQ(progress(), (std::vector<std::string>{"0 entries checked (0 percent)\n", "100 entries checked (80 percent)\n"}));
    // More entries than the step leaves to check: no division by 0.
    Sent::now().clear();
    EXPECT_EQ(verify(kVerbose | kKeys, 1000), 0);
    EXPECT_EQ(progress(), std::vector<std::string>{"0 entries checked (0 percent)\n"});
    restoreSystemStrings();
}

}  // namespace
