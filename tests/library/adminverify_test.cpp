// sVerifyDB over real databases: the ones these tests build verify clean;
// copies damaged on purpose (a postings entry whose hits go out of order, a
// dictionary key out of order across two pages, a field out of range, a
// list cut short, a dictionary page that cannot be read, bytes thrown at
// random) are reported through the error handler with their messages, and
// the verification never changes a byte of the files it reads.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "admin_support.h"
#include "engine/invertedfile.h"
#include "support/system_strings_override.h"

namespace {

using admintest::AdminTest;
using admintest::Sent;

constexpr long kEverything = 0x01 | 0x04 | 0x08 | 0x10 | 0x40;

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// n distinct words of letters: "qaaa", "qaab", ...
std::string distinctWords(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        const char w[] = {'q', static_cast<char>('a' + i / 676 % 26), static_cast<char>('a' + i / 26 % 26),
                          static_cast<char>('a' + i % 26), i % 10 == 9 ? '\n' : ' ', '\0'};
        s += w;
    }
    return s + "\n";
}

class VerifyTest : public AdminTest {
protected:
    // Verifies with every check: the result, after the counts were given.
    long verifyAll(iDB* db) {
        Sent::now().clear();
        const long r = sVerifyDB(db, kEverything, nullptr, 0, 1);
        EXPECT_FALSE(Sent::now().info.empty());
        if (!Sent::now().info.empty()) {
            const std::string& last = Sent::now().info.back();
            EXPECT_EQ(last.rfind("Verification found ", 0), 0u) << last;
        }
        return r;
    }
    std::string reported() const {
        std::string s;
        for (const auto* v : {&Sent::now().internal, &Sent::now().warn})
            for (const std::string& m : *v) s += m;
        return s;
    }
};

TEST_F(VerifyTest, EveryDatabaseTheseTestsBuildVerifiesClean) {
    iDB* empty = createTagged("empty");
    iDB* three = tagged("three", admintest::threeRecords());
    iDB* words = tagged("words", admintest::rec("many", distinctWords(1500)));
    sDBSTATUStag exact{};
    exact.exactSize = 1;
    exact.stemIndex = 1;
    iDB* stemmed = createTagged("stemmed", &exact);
    ASSERT_TRUE(empty && three && words && stemmed);
    ASSERT_EQ(addFile(stemmed, "stemmed.txt", admintest::threeRecords()), 1);
    overrideSystemString(299, "4096");
    iDB* paged = tagged("paged", admintest::rec("cat", admintest::manyWords(9000)));
    restoreSystemStrings();
    ASSERT_NE(paged, nullptr);
    for (iDB* db : {empty, three, words, stemmed, paged}) {
        SCOPED_TRACE(db->name());
        EXPECT_EQ(verifyAll(db), 0) << reported();
        EXPECT_EQ(Sent::now().info.back(), "Verification found 0 errors and 0 warnings\n");
    }
    // Documents removed, added and indexed again, in several transactions.
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(three, 1, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sDelRecordDB(t, 2), 1);
    ASSERT_GT(sReadyCommitTransDB(t), 0);
    ASSERT_GT(sCommitTransDB(t, nullptr), 0);
    ASSERT_EQ(addFile(three, "more.txt", admintest::rec("more cats", "and dogs") + admintest::threeRecords()), 1);
    t = sStartTransDB(three, 1, &code);
    ASSERT_NE(t, nullptr);
    sSTORAGEKEYtag keys;
    ASSERT_EQ(sGetDocKeysDB(three, 3, &keys), 1);
    EXPECT_GE(sUpdRecordDB(t, 3, &keys), 1);
    ASSERT_GT(sReadyCommitTransDB(t), 0);
    ASSERT_GT(sCommitTransDB(t, nullptr), 0);
    EXPECT_EQ(verifyAll(three), 0) << reported();
}

// A copy of the three documents' database with the stored entry of one term
// changed; the messages the verification sends about it.
TEST_F(VerifyTest, DamagedEntriesAreReportedAndNoFileChanges) {
    iDB* db = tagged("three", admintest::threeRecords());
    ASSERT_NE(db, nullptr);
    struct Damage {
        const char* name;
        const char* term;
        // The stored list (type 0, count, first hit, then entries), checked
        // first: the damage is made in a known layout.
        const char* entry;
        size_t at;
        uint8_t to;
        std::vector<std::string> messages;  // parts of what is reported, in order
    } damages[] = {
        // Entry 2 of "cat" moves to document 3 (document delta 0), whose
        // field 2 came before: the field goes back.
        {"hits out of order",
         "cat",
         "00 04 03 01 01 00 A1 01 21 02 01 A1 03",
         9,
         0x00,
         {"[ERR 1299] Word <cat>: hit 2 of 4 (document 3, field 1, position 1) is out of order after document 3, "
          "field 2, position 1\n"}},
        // A document delta beyond the first document: below 1, and so
        // above the one before in the unsigned order the hits keep.
        {"a document out of range",
         "dog",
         "00 02 02 01 01 00 22 01 01",
         7,
         0x7F,
         {"[ERR 1299] Word <dog>: hit 1 of 2 (document -125, field 2, position 1)",
          "[ERR 1300] Hit 1 of word <dog> names a document out of range\n"}},
        {"a field out of range", "sat", "00 01 01 01 01 02", 3, 0x09,
         {"[ERR 1301] Field 9 of hit 0 of word <sat> is out of range\n"}},
        // One hit more than the list holds.
        {"a list cut short", "eel", "00 02 02 02 01 00 C1 02", 1, 0x03, {"Error on word <eel>\n"}},
    };
    const auto stored = [&](const char* term) { return entryOf(db, term); };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Damage& d : damages) entries.push_back(stored(d.term));
    ASSERT_EQ(sCloseDB(db), 1);
    int copies = 0;
    for (size_t i = 0; i < std::size(damages); ++i) {
        const Damage& d = damages[i];
        SCOPED_TRACE(d.name);
        const auto& [key, value] = entries[i];
        ASSERT_EQ(hex(value), d.entry);
        const std::string name = "copy" + std::to_string(++copies);
        copyDatabase("three", name);
        std::string damaged = value;
        damaged[d.at] = static_cast<char>(d.to);
        ASSERT_GE(admintest::patchFile(mainStore(name), key + value, key + damaged), 1);
        iDB* copy = openListed(name);
        ASSERT_NE(copy, nullptr);
        const auto before = admintest::filesOf(dir.path(), name);
        EXPECT_EQ(verifyAll(copy), 2);
        EXPECT_EQ(admintest::filesOf(dir.path(), name), before);
        const std::string all = reported();
        size_t at = 0;
        for (const std::string& m : d.messages) {
            at = all.find(m, at);
            EXPECT_NE(at, std::string::npos) << m << " in\n" << all;
            if (at == std::string::npos) break;
        }
        EXPECT_EQ(Sent::now().info.back(), "Verification found " +
                                               std::to_string(d.messages.size()) + " errors and 0 warnings\n");
        // Keys only: the damage lies in the postings, so nothing is found.
        Sent::now().clear();
        EXPECT_EQ(sVerifyDB(copy, 0x04, nullptr, 0, 1), 0);
        EXPECT_EQ(sCloseDB(copy), 1);
    }
}

// The last key of the dictionary's first data page made larger than the
// first key of the second page: each page is in order, the walk is not.
TEST_F(VerifyTest, AKeyOutOfOrderAcrossPagesIsReported) {
    iDB* db = tagged("words", admintest::rec("many", distinctWords(1500)));
    ASSERT_NE(db, nullptr);
    std::string last, lastData, next;
    {
        QelDbRead reading(db);
        QelInvertedFile* inv = db->invertedFile();
        auto* nodes = const_cast<QelBTreeNodes*>(inv->dictionary()->nodes());
        uint8_t descriptor[11];
        uint16_t length = sizeof descriptor;
        ASSERT_EQ(nodes->first(descriptor, length), nullptr);
        const int32_t firstPage = descriptor[9] << 8 | descriptor[10];
        ASSERT_GT(firstPage, 10);
        ASSERT_LT(firstPage, 1500);
        ASSERT_EQ(inv->moveTo(firstPage - 1, 0), nullptr);
        last.assign(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength());
        lastData.assign(reinterpret_cast<const char*>(inv->currentData()), inv->currentDataLength());
        ASSERT_EQ(inv->moveTo(firstPage, 0), nullptr);
        next.assign(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength());
    }
    ASSERT_EQ(last.size(), next.size());
    ASSERT_EQ(sCloseDB(db), 1);
    copyDatabase("words", "copy");
    std::string bigger = next;
    bigger.back() = static_cast<char>(bigger.back() + 1);
    ASSERT_GE(admintest::patchFile(mainStore("copy"), last + lastData, bigger + lastData), 1);
    iDB* copy = openListed("copy");
    ASSERT_NE(copy, nullptr);
    const auto before = admintest::filesOf(dir.path(), "copy");
    Sent::now().clear();
    EXPECT_EQ(sVerifyDB(copy, 0x04, nullptr, 0, 1), 2);
    EXPECT_EQ(admintest::filesOf(dir.path(), "copy"), before);
    ASSERT_EQ(Sent::now().internal.size(), 1u) << reported();
    const std::string& m = Sent::now().internal[0];
    EXPECT_EQ(m.rfind("[ERR 1295] Dictionary key out of order: <", 0), 0u) << m;
    EXPECT_NE(m.find("> after <"), std::string::npos) << m;
    // The hits of the entries are sound: the key is all that is reported.
    Sent::now().clear();
    EXPECT_EQ(sVerifyDB(copy, 0x08, nullptr, 0, 1), 2);
    EXPECT_EQ(Sent::now().internal.size(), 1u) << reported();
}

// A dictionary page that cannot be read (its entry count more than its block
// holds): the walk ends there, and the failure is reported and counted as an
// error, so a dictionary cut short never verifies clean.
TEST_F(VerifyTest, ADictionaryPageThatCannotBeReadIsAnError) {
    iDB* db = tagged("words", admintest::rec("many", distinctWords(1500)));
    ASSERT_NE(db, nullptr);
    std::string first, firstData, before;
    uint16_t pageSize = 0;
    {
        QelDbRead reading(db);
        QelInvertedFile* inv = db->invertedFile();
        auto* nodes = const_cast<QelBTreeNodes*>(inv->dictionary()->nodes());
        uint8_t descriptor[11];
        uint16_t length = sizeof descriptor;
        ASSERT_EQ(nodes->first(descriptor, length), nullptr);
        // The first entry of the second leaf, and the entry before it.
        const int32_t firstPage = descriptor[9] << 8 | descriptor[10];
        ASSERT_GT(firstPage, 10);
        ASSERT_EQ(inv->moveTo(firstPage - 1, 0), nullptr);
        before = inv->keyToText(inv->currentKeyBytes(), inv->currentKeyLength()).c_str();
        ASSERT_EQ(inv->moveTo(firstPage, 0), nullptr);
        first.assign(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength());
        firstData.assign(reinterpret_cast<const char*>(inv->currentData()), inv->currentDataLength());
        ASSERT_EQ(inv->dictionary()->nodeSize(pageSize), nullptr);
    }
    ASSERT_EQ(sCloseDB(db), 1);
    copyDatabase("words", "copy");
    std::string bytes = ScratchDir::contents(mainStore("copy"));
    const size_t block = bytes.find(first + firstData);
    ASSERT_NE(block, std::string::npos);
    ASSERT_EQ(bytes.find(first + firstData, block + 1), std::string::npos);
    // The leaf was written in key order: its first entry opens the block,
    // and slot 0 (the block's last but one word) names it at offset 0.
    ASSERT_LE(block + pageSize, bytes.size());
    const auto at = [&](size_t back) { return static_cast<uint8_t>(bytes[block + pageSize - back]); };
    ASSERT_EQ(at(8), first.size());
    ASSERT_EQ(at(7), firstData.size());
    ASSERT_EQ(at(6), 0);
    ASSERT_EQ(at(5), 0);
    bytes[block + pageSize - 4] = static_cast<char>(0xFF);
    bytes[block + pageSize - 3] = static_cast<char>(0xFF);
    dir.put("copy" + std::string(vkstring(25)), bytes);
    iDB* copy = openListed("copy");
    ASSERT_NE(copy, nullptr);
    const auto files = admintest::filesOf(dir.path(), "copy");
    for (long flags : {0x04L, 0x48L | 0x01L}) {
        SCOPED_TRACE(flags);
        Sent::now().clear();
        EXPECT_EQ(sVerifyDB(copy, flags, nullptr, 0, 1), 2);
        EXPECT_EQ(admintest::filesOf(dir.path(), "copy"), files);
        ASSERT_EQ(Sent::now().internal.size(), 1u) << reported();
        const std::string& m = Sent::now().internal[0];
        EXPECT_EQ(m.rfind("[ERR 1303] The dictionary cannot be read after word <" + before + ">: ", 0), 0u) << m;
    }
    EXPECT_EQ(Sent::now().info.back(), "Verification found 1 errors and 0 warnings\n");
    EXPECT_EQ(sCloseDB(copy), 1);
}

// Bytes thrown at random into copies of a database: whatever the
// verification finds, it ends, reports through the handler and leaves every
// file as it was.
TEST_F(VerifyTest, RandomDamageNeverCrashesAndChangesNothing) {
    overrideSystemString(299, "4096");
    iDB* db = tagged("base", admintest::threeRecords() + admintest::rec("words", distinctWords(300)) +
                                 admintest::rec("many", admintest::manyWords(6000)));
    restoreSystemStrings();
    ASSERT_NE(db, nullptr);
    ASSERT_EQ(sCloseDB(db), 1);
    const std::string original = ScratchDir::contents(mainStore("base"));
    std::mt19937 rng(7);
    int opened = 0, damaged = 0;
    for (int trial = 0; trial < 30; ++trial) {
        SCOPED_TRACE(trial);
        const std::string name = "r" + std::to_string(trial);
        copyDatabase("base", name);
        std::string bytes = original;
        // Past the header area, which an open would refuse.
        for (int k = 0; k < 24; ++k) bytes[4096 + rng() % (bytes.size() - 4096)] = static_cast<char>(rng());
        dir.put(name + vkstring(25), bytes);
        iDB* copy = openListed(name);
        if (!copy) continue;
        ++opened;
        const auto before = admintest::filesOf(dir.path(), name);
        Sent::now().clear();
        const long r = sVerifyDB(copy, kEverything, nullptr, 0, 1);
        EXPECT_TRUE(r == 0 || r == 1 || r == 2) << r;
        damaged += r != 0;
        EXPECT_EQ(admintest::filesOf(dir.path(), name), before);
        if (r != 0) {
            EXPECT_FALSE(reported().empty());
        }
        sCloseDB(copy);
        sDelDBL(env, name.c_str());
        for (const auto& [file, content] : before) std::remove(path(file).c_str());
    }
    EXPECT_GT(opened, 10);
    EXPECT_GT(damaged, 0);
}

}  // namespace
