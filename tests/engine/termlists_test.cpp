// Document term lists: the stored form byte for byte, round trips of the
// forms a term takes, every damaged or cut list refused, and the B-tree of
// lists in a page store (lists of many parts, replacing, removing, the walk
// in document order, a commit and a reopen).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/termlists.h"
#include "postings_support.h"
#include "storage/btreefile.h"
#include "storage/pagemanager.h"
#include "support/scratch_dir.h"

namespace {

using postings_test::hex;

QelDocumentTerms listOf(uint32_t words, std::vector<uint16_t> fields, std::vector<std::string> terms) {
    QelDocumentTerms t;
    t.wordCount = words;
    t.numericFields = std::move(fields);
    t.terms = std::move(terms);
    t.normalize();
    return t;
}

bool same(const QelDocumentTerms& a, const QelDocumentTerms& b) {
    return a.wordCount == b.wordCount && a.numericFields == b.numericFields && a.terms == b.terms;
}

VekMsg* decode(const std::string& bytes, QelDocumentTerms& out) {
    return decodeTermList(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 9, out);
}

std::string hexOf(const std::string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

TEST(TermListForm, BytesAsDocumented) {
    std::string out;
    encodeTermList(listOf(300, {300, 2}, {"banana", "apply", "apple"}), out);
    // format 1; word count 300 (81 2c); two fields, 2 and 300; three terms,
    // letters only: heads "apple" (prefix 0, 5 of its own: 85), "apply"
    // (4 shared, 1: c1), "banana" (0, 6: 86); then the twelve letters
    // a p p l e y b a n a n a, five bits each, in eight bytes.
    EXPECT_EQ(hexOf(out), "01 81 2C 02 02 81 2C 03 85 C1 86 03 DE B2 60 20 68 1A 00");
    // A prefix above 7 or a suffix above 15 takes a head of its own (80
    // and the two numbers).
    encodeTermList(listOf(1, {}, {"abcdefghijklmnopq", "abcdefghijklmnopqr"}), out);
    EXPECT_EQ(hexOf(out), "01 01 00 02 80 00 11 80 11 01 00 44 32 14 C7 42 54 B6 35 CF 84 40");
    // Suffixes with other bytes come as they are, after the letters.
    encodeTermList(listOf(3, {}, {"0000000042", "0000000420", "x9"}), out);
    EXPECT_EQ(hexOf(out), "01 03 00 03 0A 73 02 30 30 30 30 30 30 30 30 34 32 34 32 30 78 39");
    encodeTermList(listOf(2, {}, {"ab", "ab1"}), out);
    EXPECT_EQ(hexOf(out), "01 02 00 02 82 21 00 40 31");
    encodeTermList(QelDocumentTerms(), out);
    EXPECT_EQ(hexOf(out), "01 00 00 00");
}

TEST(TermListForm, EveryFormRoundTrips) {
    const std::string longest(255, 'z');
    const QelDocumentTerms cases[] = {
        listOf(0, {}, {}),
        listOf(1, {}, {"a"}),
        listOf(0xFFFFFFFFu, {1, 255, 256, 0xFFFF}, {"x"}),
        listOf(7, {}, {"0000000001", "0000000042", "0000001000", "a", "ab", "abc", "b"}),
        listOf(3, {}, {std::string(14, 'q'), std::string(15, 'q'), std::string(16, 'q') + "r"}),
        listOf(2, {}, {longest.substr(0, 254), longest}),
        listOf(2, {}, {std::string("\0\x01", 2), std::string("\xff\xfe", 2)}),
        listOf(4, {}, {"a", "a0", "a0b", "az", "b", "bz9", "c"}),
    };
    for (const QelDocumentTerms& c : cases) {
        std::string bytes;
        encodeTermList(c, bytes);
        QelDocumentTerms back;
        ASSERT_EQ(decode(bytes, back), nullptr) << hexOf(bytes);
        EXPECT_TRUE(same(back, c)) << hexOf(bytes);
        // Every list cut short is refused, and nothing is left of it.
        for (size_t n = 0; n < bytes.size(); ++n) {
            VekMsg* m = decode(bytes.substr(0, n), back);
            ASSERT_NE(m, nullptr) << n << " of " << hexOf(bytes);
            EXPECT_EQ(m->errorCode(), kQelTermListDamaged);
            EXPECT_TRUE(back.terms.empty());
        }
    }
}

TEST(TermListForm, DamagedListsAreRefused) {
    const int a = 'a', b = 'b';
    const struct {
        const char* what;
        std::vector<int> bytes;
    } cases[] = {
        {"another format", {2, 1, 0, 0}},
        {"bytes left over", {1, 1, 0, 0, 0}},
        {"fields out of order", {1, 1, 2, 5, 3, 0}},
        {"a field above 16 bits", {1, 1, 1, 0xf0, 0, 1, 0, 0, 0}},
        {"a letter past z", {1, 1, 0, 1, 0x81, 0xd0}},
        {"bits after the last letter", {1, 1, 0, 1, 0x81, 0x01}},
        {"an empty suffix", {1, 1, 0, 2, 1, 0x10, a}},
        {"a prefix longer than the term before", {1, 1, 0, 2, 1, 0x21, a, b}},
        {"terms out of order", {1, 1, 0, 2, 1, 1, b, a}},
        {"a term repeated", {1, 1, 0, 2, 1, 1, a, a}},
        {"a term over 255 bytes", {1, 1, 0, 1, 0, 0, 0x81, 0}},
        {"more terms than bytes", {1, 1, 0, 0x7f, 1, a}},
    };
    for (const auto& c : cases) {
        const std::string bytes(c.bytes.begin(), c.bytes.end());
        QelDocumentTerms out;
        VekMsg* m = decode(bytes, out);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ(m->errorCode(), kQelTermListDamaged) << c.what;
    }
}

class TermListFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        static const uint32_t classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
        pm_ = new QelPageManager(dir_.file("store").c_str(), classes, 8, 64, 0, 512, 5, 0);
        ASSERT_EQ(pm_->ctError(), nullptr);
        ASSERT_EQ(pm_->start(1), 1);
        EXPECT_FALSE(QelTermListFile::existsIn(pm_));
        VekMsg* m = nullptr;
        file_ = QelTermListFile::create(pm_, 4096, 1024, 0, &m);
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(file_->start(1, 0), nullptr);
        EXPECT_TRUE(QelTermListFile::existsIn(pm_));
    }
    void TearDown() override {
        delete file_;
        delete pm_;
    }
    void commitAndReopen() {
        ASSERT_EQ(file_->ready(), nullptr);
        ASSERT_EQ(pm_->ready(), nullptr);
        ASSERT_EQ(pm_->commit(), nullptr);
        delete file_;
        delete pm_;
        pm_ = new QelPageManager(dir_.file("store").c_str(), 1, 5);
        ASSERT_EQ(pm_->start(1), 1);
        VekMsg* m = nullptr;
        file_ = QelTermListFile::open(pm_, 0, 1, &m);
        ASSERT_NE(file_, nullptr);
        ASSERT_EQ(file_->start(1, 0), nullptr);
    }
    QelDocumentTerms read(uint32_t d, bool* found) {
        QelDocumentTerms out;
        EXPECT_EQ(file_->read(d, out, found), nullptr);
        return out;
    }
    std::vector<uint32_t> walk() {
        std::vector<uint32_t> out;
        QelDocumentTerms l;
        for (uint32_t d = 0;;) {
            EXPECT_EQ(file_->next(d, &d, l), nullptr);
            if (d == 0) break;
            out.push_back(d);
        }
        return out;
    }

    ScratchDir dir_;
    QelPageManager* pm_ = nullptr;
    QelTermListFile* file_ = nullptr;
};

// A list of more than 255 bytes is cut into parts that follow one another;
// a shorter list written over it leaves no part behind, and the documents
// around it keep theirs.
TEST_F(TermListFileTest, ListsOfManyPartsAreWrittenReplacedAndRemoved) {
    std::vector<std::string> many;
    for (int i = 0; i < 400; ++i) many.push_back("term" + std::to_string(i * 7919));
    const QelDocumentTerms big = listOf(400, {3}, many);
    const QelDocumentTerms small = listOf(2, {}, {"one", "two"});
    ASSERT_EQ(file_->write(4, small), nullptr);
    ASSERT_EQ(file_->write(5, big), nullptr);
    ASSERT_EQ(file_->write(6, small), nullptr);
    bool found = false;
    EXPECT_TRUE(same(read(5, &found), big));
    EXPECT_TRUE(found);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 5, 6}));
    commitAndReopen();
    EXPECT_TRUE(same(read(5, &found), big));
    ASSERT_EQ(file_->write(5, small), nullptr);
    EXPECT_TRUE(same(read(5, &found), small));
    unsigned long entries = 0;
    ASSERT_EQ(file_->tree()->number(entries), nullptr);
    EXPECT_EQ(entries, 3u);
    ASSERT_EQ(file_->remove(5, &found), nullptr);
    EXPECT_TRUE(found);
    ASSERT_EQ(file_->remove(5, &found), nullptr);
    EXPECT_FALSE(found);
    read(5, &found);
    EXPECT_FALSE(found);
    EXPECT_TRUE(same(read(6, &found), small));
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 6}));
    // The highest number a document can have.
    ASSERT_EQ(file_->write(0xFFFFFFFFu, small), nullptr);
    EXPECT_EQ(walk(), (std::vector<uint32_t>{4, 6, 0xFFFFFFFFu}));
    EXPECT_TRUE(same(read(0xFFFFFFFFu, &found), small));
}

}  // namespace
