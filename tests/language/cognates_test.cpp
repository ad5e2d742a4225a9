/*
 * Checks that a word's cognates are found by walking a sorted word list and keeping the entries
 * whose stems agree. A small in-memory word source stands in for an index; the occurrence iterator
 * reads it, and the token's cognates call returns a generator over the matching range. The frame
 * must exist first, because it supplies the stemmer and the tokens. One test covers a plain word,
 * which is stemmed first, and a word already marked as stemmed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "language/cognates.h"
#include "language_support.h"
#include "test_components.h"

namespace {

using namespace langtest;

// A sorted word list whose sort keys are the words' bytes.
class Words : public QelWordSource {
public:
    // seek uses a binary search, so the list has to be sorted before the first call.
    explicit Words(std::vector<std::string> w) : words_(std::move(w)) {
        std::sort(words_.begin(), words_.end());
    }
    // Gives the first position whose word is not less than the key. Past the last word the
    // position is still set, to count(), and an error is returned: "zz" would give 9 in the list
    // below.
    VekMsg* seek(const QelBuffer& key, long& position) override {
        std::string k(key, key.dataSize());
        position = std::lower_bound(words_.begin(), words_.end(), k) - words_.begin();
        return position == count() ? VekError(0x56027, nullptr) : nullptr;
    }
    // The buffer is cleared first because append would otherwise add to the previous key.
    VekMsg* key(long position, QelBuffer& out) override {
        out.clear();
        const std::string& w = words_.at(static_cast<std::size_t>(position));
        out.append(w.data(), w.size());
        return nullptr;
    }
    long count() const override { return static_cast<long>(words_.size()); }

private:
    std::vector<std::string> words_;
};

TEST(Cognates, WalksTheEntriesThatShareTheWordsStem) {
    ASSERT_TRUE(started());
    // The schema below names teststem, so the test components are registered before the frame is
    // built.
    registerTestComponents();
    VekMsg* err = nullptr;
    QelLanguageSystemFrame* f = makeFrame(
        parse("(languagesystem = (stringops = (std8bit) canonize = (std8bit \"fold.map\") "
              "wordscanner = (std8bit) paragraphscanner = (std8bit) stemmer = (teststem) "
              "cognategenerator = (std8bit)))").nth(1),
        shippedPath("utf8"), err);
    ASSERT_EQ(err, nullptr) << err->text();
    auto* source = new Words({"talk", "wal", "walb", "walk", "walked", "walker", "walks", "walrus", "zoo"});
    QelWordOccurrenceIterator words(source);
    QelToken word = f->nullToken();
    ASSERT_EQ(word.copyFrom("walks", 5), nullptr);
    ASSERT_EQ(word.setFlags(kQelTokenWord), nullptr);

    QelTokenGeneratorIterator* it = nullptr;
    ASSERT_EQ(word.cognates(words, 0, it), nullptr);
    ASSERT_NE(it, nullptr);
    std::vector<std::string> found;
    QelToken t;
    ASSERT_EQ(it->toFirst(), nullptr);
    EXPECT_EQ(it->position(), 0);
    do {
        ASSERT_EQ(it->token(t), nullptr);
        found.push_back(str(t));
    } while (it->move(1) == nullptr);
    // "walb" lies inside the range but its stem differs: passed over.
    EXPECT_EQ(found, (std::vector<std::string>{"wal", "walk", "walked", "walker", "walks"}));
    // Moving past the end again keeps failing, but the iterator stays usable: toLast goes back to
    // "walks".
    VekMsg* m = it->move(1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 348233);
    ASSERT_EQ(it->toLast(), nullptr);
    ASSERT_EQ(it->token(t), nullptr);
    EXPECT_EQ(str(t), "walks");
    // Positions number the tokens delivered, from 0, so "walb" takes no number and the fifth match
    // is at 4. count() below covers the whole range and includes it.
    EXPECT_EQ(it->position(), 4);
    ASSERT_EQ(it->move(-2), nullptr);
    ASSERT_EQ(it->token(t), nullptr);
    EXPECT_EQ(str(t), "walked");
    EXPECT_EQ(it->count(), 6);  // the range from "wal" up to "walrus"
    delete it;

    // A word already flagged stemmed is used as it is: "walks" as a stem
    // agrees with "walks" and, over the shorter key, with "walk".
    QelToken stemmed = f->nullToken();
    ASSERT_EQ(stemmed.copyFrom("walks", 5), nullptr);
    ASSERT_EQ(stemmed.setFlags(kQelTokenWord | kQelTokenStemmed), nullptr);
    ASSERT_EQ(stemmed.cognates(words, 0, it), nullptr);
    found.clear();
    // There is no toFirst here: a new iterator already stands on its first match. The check keeps
    // an empty result from entering the loop, so it would show up as a list mismatch.
    if (it->token(t) == nullptr) do {
        ASSERT_EQ(it->token(t), nullptr);
        found.push_back(str(t));
    } while (it->move(1) == nullptr);
    EXPECT_EQ(found, (std::vector<std::string>{"walk", "walks"}));
    delete it;
    f->removeReference();
}

}  // namespace
