// Name-list files: the stored record and header forms, numbering, lookup
// with and without the value index, the buffered record, and the
// conversion of files that store their values little-endian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/recordformat.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The expected bytes are written out for both directions, so an error made alike in putValue and
// getValue cannot cancel itself out. 0x01020304 has four different bytes and shows any wrong
// arrangement. -1 reads the same in both orders, so -2 is there to show that a negative number is
// turned round too: FF FF FF FE against FE FF FF FF.
TEST(NameFileFormat, ValuesInBothOrders) {
    struct Case {
        int32_t value;
        Bytes big, little;
    } cases[] = {
        {1, {0, 0, 0, 1}, {1, 0, 0, 0}},
        {0x01020304, {1, 2, 3, 4}, {4, 3, 2, 1}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF}},
        {-2, {0xFF, 0xFF, 0xFF, 0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        unsigned char b[4], l[4];
        qelrecord::putValue(b, c.value, true);
        qelrecord::putValue(l, c.value, false);
        EXPECT_EQ(Bytes(b, b + 4), c.big) << c.value;
        EXPECT_EQ(Bytes(l, l + 4), c.little) << c.value;
        EXPECT_EQ(qelrecord::getValue(c.big.data(), true), c.value);
        EXPECT_EQ(qelrecord::getValue(c.little.data(), false), c.value);
    }
}

// The header is two four-byte numbers, highest byte first, and one byte of flags: 3, 1 and 3
// become 0 0 0 3, 0 0 0 1, 3.
TEST(NameFileFormat, TheHeaderIsNineBytesAndAShortOneKeepsWhatItLacks) {
    unsigned char out[9];
    qelrecord::encodeHeader(3, 1, 3, out);
    EXPECT_EQ(Bytes(out, out + 9), (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 3}));

    // The variables start at a value that none of the fields has, so a field that decodeHeader
    // leaves alone cannot pass for a decoded one.
    uint32_t major = 7, minor = 7, flags = 7;
    qelrecord::decodeHeader(out, 9, major, minor, flags);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(flags, 3u);

    // Six bytes hold the whole major number but just two of the four bytes of the minor one. A
    // field that is not complete keeps the caller's value, so minor stays 9 and flags stays 2.
    // Callers must therefore set their defaults before they decode.
    const unsigned char shortOne[6] = {0, 0, 0, 3, 0, 0};
    major = 9, minor = 9, flags = 2;
    qelrecord::decodeHeader(shortOne, 6, major, minor, flags);
    EXPECT_EQ(major, 3u);
    EXPECT_EQ(minor, 9u);
    EXPECT_EQ(flags, 2u);
}

}  // namespace

// ---- the name files --------------------------------------------------------------------------

#include <memory>

#include "containers_fixture.h"
#include "storage/btreefile.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"

namespace {

using containers::messages;
using containers::msg;
using workload::QuietConsole;

// Gives the name of record n, or "?" if getName fails, which keeps a missing record apart from a
// record whose name is empty. getName takes the size of the buffer in len and leaves the length of
// the name there; the string is built from that length, not from a terminating zero.
std::string str(const QelContnrListFile& f, long n) {
    char buf[256];
    long len = sizeof buf;
    return const_cast<QelContnrListFile&>(f).getName(n, buf, len) ? std::string(buf, len) : "?";
}

// Creates, reopens and looks into name files in the fixture's store. The stored forms are read
// past the name file, through the page manager and the data file, so a test can compare what the
// object answers with what has really been written.
class NameFileTest : public containers::ContainerFixture {
protected:
    static constexpr const char* kName = "Container Name File 2.0";

    // A key length is given here because the file is new. reopen passes 0 instead, and the file
    // then takes its key length and its index from what is stored.
    std::unique_ptr<QelContnrListFile> create(int withIndex, long keyLength = 40,
                                              const char* name = kName) {
        std::unique_ptr<QelContnrListFile> f(
            new QelContnrListFile(handler, pm, name, keyLength, 512, 512, 0, withIndex));
        EXPECT_EQ(f->created(), 1);
        return f;
    }
    // Opening alone does not begin work in a transaction: a test that changes the reopened file
    // calls start(1, 0) first and expects 2 from it.
    std::unique_ptr<QelContnrListFile> reopen(int mode = 1, const char* name = kName) {
        std::unique_ptr<QelContnrListFile> f(new QelContnrListFile(handler, pm, name, 0));
        EXPECT_EQ(f->created(), 1);
        EXPECT_EQ(f->open(mode), 1);
        return f;
    }
    // Gives the number of the new record, or 0 if the name was refused.
    static long add(QelContnrListFile& f, const std::string& name, int32_t value = 1) {
        return f.addName(name.data(), static_cast<long>(name.size()), value);
    }
    // Gives the record's number, or 0 if no record has exactly this name.
    static long find(QelContnrListFile& f, const std::string& name) {
        return f.findNumber(name.data(), static_cast<long>(name.size()));
    }
    // The stored header record.
    Bytes storedHeader(const char* name = kName) {
        // The header lies under the file's name with a fixed suffix. The zero byte at the end is
        // part of the key and counts in its length; without it the record is not found.
        std::string key = std::string(name) + " QelContnrListFile Ver 3.0";
        key.push_back('\0');
        unsigned char data[255];
        uint16_t len = sizeof data;
        // A message from getNamedRecord means failure. The empty result then differs from every
        // nine-byte header a test expects.
        if (pm->getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), data, len)) return {};
        return Bytes(data, data + len);
    }
    // Record n as stored in the data file.
    static Bytes stored(QelContnrListFile& f, long n) {
        // This read goes to the data file and does not see a value that still waits in the name
        // file's own record buffer. ValuesChangeInTheBufferUntilAnotherRecordIsRead depends on
        // that difference.
        unsigned char data[256];
        uint16_t len = 0;
        if (!f.dataFile()->read(n, data, len)) return {};
        return Bytes(data, data + len);
    }
};

// Numbers are handed out upwards from the high-water number and gaps are not filled, so a number
// kept elsewhere does not come to mean another name while the file stays open.
TEST_F(NameFileTest, NamesAreNumberedFromTheHighWaterOn) {
    auto f = create(0);
    EXPECT_STREQ(f->className(), "QelContnrListFile");
    EXPECT_EQ(f->isOpen(), 1);
    EXPECT_EQ(f->keyLength(), 40);
    for (long i = 1; i <= 5; ++i) EXPECT_EQ(add(*f, "name" + std::to_string(i)), i);
    EXPECT_EQ(f->removeName(3), 1);
    EXPECT_EQ(f->count(), 4);
    // Four records are left, but the next number is 6: it follows the highest number given, not
    // the count, and the gap at 3 stays.
    EXPECT_EQ(add(*f, "six"), 6);
    // -1 is the answer for a record that does not exist. A record whose stored value is -1 would
    // give the same answer, so getValue alone cannot prove that a record is missing.
    EXPECT_EQ(f->getValue(3), -1);
    EXPECT_EQ(str(*f, 6), "six");
    EXPECT_EQ(f->lastNumber(), 6);
    EXPECT_EQ(f->highWaterNumber(), 6);
    // Removing the highest record does not give its number again ...
    EXPECT_EQ(f->removeName(6), 1);
    EXPECT_EQ(add(*f, "seven"), 7);
    EXPECT_EQ(f->removeName(7), 1);
    ASSERT_EQ(f->ready(), 1);
    commit();
    f.reset();
    // ... until the file is opened again: the high-water number is not
    // stored, so it restarts at the highest record.
    auto g = reopen();
    ASSERT_EQ(g->start(1, 0), 2);
    // Records 6 and 7 were removed, so the highest one left is 5 and the next number is 6 once
    // more.
    EXPECT_EQ(add(*g, "again"), 6);
    EXPECT_TRUE(messages().empty());
}

// Runs the same names through a file that has to search its records and through one with a value
// index; both must give the same answers, before and after the commit.
TEST_F(NameFileTest, LookupMatchesWholeNamesWithAndWithoutTheIndex) {
    // Several names are prefixes of others and one is empty, so a comparison that stops at the
    // shorter length would find the wrong record. The order is not alphabetical, which keeps a
    // name's number apart from its place in the index.
    const std::vector<std::string> names = {"abc", "ab", "abcd", "", "b", "zz"};
    auto plain = create(0, 40, "plain");
    auto indexed = create(1, 40, "indexed");
    ASSERT_NE(indexed->valueIndex(), nullptr);
    EXPECT_EQ(plain->valueIndex(), nullptr);
    for (const std::string& n : names) {
        long a = add(*plain, n), b = add(*indexed, n);
        EXPECT_EQ(a, b);
    }
    for (auto* f : {plain.get(), indexed.get()}) {
        for (std::size_t i = 0; i < names.size(); ++i)
            EXPECT_EQ(find(*f, names[i]), static_cast<long>(i + 1)) << f->fileName() << " '" << names[i] << "'";
        // The absent names lie close to stored ones: "a" and "z" are prefixes, "abcde" and "zzz"
        // are longer than a stored name, and "c" falls between two. An index search that settles
        // for the nearest key would return a number here.
        for (const char* absent : {"a", "abcde", "c", "z", "zzz"})
            EXPECT_EQ(find(*f, absent), 0) << f->fileName() << " '" << absent << "'";
    }
    // The same after commit, from the stored records and index.
    ASSERT_EQ(plain->ready(), 1);
    ASSERT_EQ(indexed->ready(), 1);
    commit();
    plain.reset();
    indexed.reset();
    auto p = reopen(1, "plain");
    auto x = reopen(1, "indexed");
    // The index was not asked for on reopening; its presence comes from the stored flags.
    ASSERT_NE(x->valueIndex(), nullptr);
    ASSERT_EQ(p->start(1, 0), 2);
    ASSERT_EQ(x->start(1, 0), 2);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(find(*p, names[i]), static_cast<long>(i + 1));
        EXPECT_EQ(find(*x, names[i]), static_cast<long>(i + 1));
    }
    EXPECT_EQ(find(*p, "abcde"), 0);
    EXPECT_EQ(find(*x, "abcde"), 0);
    EXPECT_TRUE(messages().empty());
}

// Flag bit 0 says that the values are stored big-endian, bit 1 that there is a value index: 1 for
// the plain file, 1 + 2 = 3 for the indexed one. The headers are read back before any ready, so
// creating a file already stores its header.
TEST_F(NameFileTest, TheHeaderRecordIsNineBytesWithTheFlags) {
    auto plain = create(0, 100, "Class Name File 2.0");
    auto indexed = create(1, 240, "Container Name File 2.0");
    EXPECT_EQ(storedHeader("Class Name File 2.0"), (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 1}));
    EXPECT_EQ(storedHeader("Container Name File 2.0"), (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 3}));
    EXPECT_EQ(indexed->header().flags, 3u);
    EXPECT_EQ(indexed->header().changed, 0u);
    // The records' file and the index are B-trees of their own names.
    EXPECT_EQ(plain->dataFile()->recordLength(), 104);
    EXPECT_EQ(indexed->dataFile()->recordLength(), 244);
    EXPECT_STREQ(indexed->dataFile()->fileName(), "Container Name File 2.0");
    ASSERT_EQ(add(*indexed, "c:/docs"), 1);
    ASSERT_EQ(indexed->ready(), 1);
    commit();
    // The index is opened here as a B-tree in its own right, without the name file, to see its
    // entries as they are stored.
    QelBTreeFile index(VekString("Container Name File 2.0 Value AM 1.0"), pm, 0, 1, nullptr,
                       nullptr);
    ASSERT_EQ(index.ctError(), nullptr);
    unsigned char data[255];
    uint16_t len = 255;
    // The key is the bare name, seven bytes without a terminating zero, and the data is the
    // record's number as four bytes, highest first.
    ASSERT_EQ(index.find("c:/docs", 7, data, len), nullptr);
    EXPECT_EQ(Bytes(data, data + len), (Bytes{0, 0, 0, 1}));
}

// Value and name have to fit one record of at most 255 bytes. A key length of 252 needs 252 + 4 =
// 256 and is refused with that sum in the message; 251 needs exactly 255 and works with a name of
// full length.
TEST_F(NameFileTest, KeyLengthsBeyondOneRecordAreRefused) {
    std::unique_ptr<QelContnrListFile> f(
        new QelContnrListFile(handler, pm, "wide", 252, 512, 512, 0, 0));
    EXPECT_EQ(f->created(), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2406, "256", "wide")}));
    auto ok = create(0, 251, "widest");
    EXPECT_EQ(add(*ok, std::string(251, 'w')), 1);
    EXPECT_EQ(str(*ok, 1), std::string(251, 'w'));
}

// setValue changes just the buffered record. The change reaches the data file when another record
// is brought in or when ready is called, so code that reads the data file directly must call ready
// first.
TEST_F(NameFileTest, ValuesChangeInTheBufferUntilAnotherRecordIsRead) {
    auto f = create(0);
    ASSERT_EQ(add(*f, "one", 1), 1);
    ASSERT_EQ(add(*f, "two", 1), 2);
    ASSERT_EQ(f->setValue(1, 41), 1);
    EXPECT_EQ(f->getValue(1), 41);
    // getValue already answers 41 from the buffer while the data file still holds the 1 given to
    // addName.
    EXPECT_EQ(stored(*f, 1), (Bytes{0, 0, 0, 1, 'o', 'n', 'e'}));
    EXPECT_EQ(f->getValue(2), 1);  // brings record 2 in, writing record 1
    EXPECT_EQ(stored(*f, 1), (Bytes{0, 0, 0, 41, 'o', 'n', 'e'}));
    ASSERT_EQ(f->setValue(2, -2), 1);
    ASSERT_EQ(f->ready(), 1);  // ready writes the buffered record
    EXPECT_EQ(stored(*f, 2), (Bytes{0xFF, 0xFF, 0xFF, 0xFE, 't', 'w', 'o'}));
    // Reading the value of a missing record gives -1 without a message, while setting it fails
    // with 2444. The single message expected below proves both.
    EXPECT_EQ(f->getValue(9), -1);
    EXPECT_EQ(f->setValue(9, 1), 0);
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2444, "9")}));
}

// The key length is an inclusive limit: eight bytes fit and nine are refused by addName,
// findNumber and rename, each with a message of its own.
TEST_F(NameFileTest, NameLengthsAreCheckedAgainstTheKeyLength) {
    auto f = create(1, 8);
    ASSERT_EQ(add(*f, "12345678"), 1);
    EXPECT_EQ(add(*f, "123456789"), 0);
    EXPECT_EQ(find(*f, "123456789"), 0);
    EXPECT_EQ(f->rename(1, "123456789", 9), 0);
    char buf[8];
    // A buffer that is too small makes getName fail; the name is not cut to fit. With len = 8 the
    // name fills buf completely and no zero follows it, so the string must be built from len.
    long len = 7;
    EXPECT_EQ(f->getName(1, buf, len), 0);
    len = 8;
    EXPECT_EQ(f->getName(1, buf, len), 1);
    EXPECT_EQ(std::string(buf, len), "12345678");
    EXPECT_EQ(messages(), (std::vector<std::string>{msg(2446, "8"), msg(2442), msg(2445, "8"),
                                                    msg(2443, "7", "8")}));
}

// The record and its index entry must change together. If the old entry stayed, "alpha" would
// still be found at 1; if the new one were lacking, "gamma" would be in the record but not be
// found.
TEST_F(NameFileTest, RenameMovesTheIndexEntryAndRefusesATakenName) {
    auto f = create(1);
    ASSERT_EQ(add(*f, "alpha"), 1);
    ASSERT_EQ(add(*f, "beta"), 2);
    ASSERT_EQ(f->rename(1, "gamma", 5), 1);
    EXPECT_EQ(find(*f, "gamma"), 1);
    EXPECT_EQ(find(*f, "alpha"), 0);
    EXPECT_EQ(str(*f, 1), "gamma");
    // The index already holds "gamma", but it is this record's own entry, so the rename succeeds
    // and is not taken for a duplicate.
    EXPECT_EQ(f->rename(1, "gamma", 5), 1);  // the same name again
    {
        QuietConsole quiet;
        // "gamma" belongs to record 1. After the refusal record 2 must still have its old name in
        // both places, in the record and in the index, which the three checks below confirm.
        EXPECT_EQ(f->rename(2, "gamma", 5), 0);
    }
    EXPECT_EQ(find(*f, "beta"), 2);
    EXPECT_EQ(find(*f, "gamma"), 1);
    EXPECT_EQ(str(*f, 2), "beta");
    EXPECT_EQ(f->removeName(1), 1);
    EXPECT_EQ(find(*f, "gamma"), 0);
    // The record is gone, so removing it a second time gives 0.
    EXPECT_EQ(f->removeName(1), 0);
    ASSERT_EQ(f->ready(), 1);
    EXPECT_EQ(f->count(), 1);
}

// An add touches both the data file and the index. When the index refuses the name, the record
// must not stay behind, or count would give 2 and a record would exist that its name does not lead
// to.
TEST_F(NameFileTest, AnAddTheIndexRefusesLeavesNoRecord) {
    auto f = create(1);
    ASSERT_EQ(add(*f, "same"), 1);
    QuietConsole quiet;
    // addName does not look first; the index refuses the second "same".
    EXPECT_EQ(add(*f, "same"), 0);
    EXPECT_EQ(f->count(), 1);
    EXPECT_EQ(find(*f, "same"), 1);
}

// Turns the committed file into one of the old kind: little-endian values
// and a header without flag bit 0.
class LegacyNameFileTest : public NameFileTest {
protected:
    // Builds the file with the current code and then overwrites its stored form. The names go into
    // an empty file, so names[n - 1] is record n.
    void makeLegacy(const std::vector<std::pair<std::string, int32_t>>& names, int withIndex) {
        auto f = create(withIndex);
        for (const auto& [name, value] : names) ASSERT_GT(add(*f, name, value), 0);
        // ready comes before the records are overwritten, because a buffered record written out
        // later would put its big-endian value back.
        ASSERT_EQ(f->ready(), 1);
        for (long n = 1; n <= static_cast<long>(names.size()); ++n) {
            Bytes r = stored(*f, n);
            // Just the first four bytes are replaced; the name behind them and the length of the
            // record stay as they are.
            qelrecord::putValue(r.data(), names[n - 1].second, false);
            ASSERT_EQ(f->dataFile()->write(n, r.data(), static_cast<uint16_t>(r.size())), 1);
        }
        // These writes came after ready and went past the name file, so the data file has to be
        // flushed on its own.
        ASSERT_EQ(f->dataFile()->flush(), 1);
        std::string key = std::string(kName) + " QelContnrListFile Ver 3.0";
        key.push_back('\0');
        // The flags byte keeps bit 1 if there is an index and leaves bit 0 clear, which marks the
        // values as little-endian.
        const unsigned char header[9] = {0, 0, 0, 3, 0, 0, 0, 1,
                                         static_cast<unsigned char>(withIndex ? 2 : 0)};
        ASSERT_EQ(pm->putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), header, 9),
                  nullptr);
        // The object goes before the commit and the store is opened again, so the tests see just
        // what was stored.
        f.reset();
        commit(false);
        openStore(false);
    }
    // The second value shows the order of its bytes, the third is negative, and the last record
    // has an empty name and so consists of nothing but its four value bytes.
    const std::vector<std::pair<std::string, int32_t>> names_ = {
        {"one", 1}, {"two", 0x01020304}, {"minus", -5}, {"", 7}};
};

// Follows one old file through a read transaction, the write transaction that converts it and a
// later reopening; the values seen through getValue stay the same all the way.
TEST_F(LegacyNameFileTest, ValuesAreReadLittleEndianUntilTheFirstWriteStart) {
    makeLegacy(names_, 0);
    auto f = reopen(1);
    EXPECT_EQ(f->header().flags, 0u);
    ASSERT_EQ(f->start(0, 0), 2);  // a read transaction converts nothing
    for (long n = 1; n <= 4; ++n) EXPECT_EQ(f->getValue(n), names_[n - 1].second) << n;
    EXPECT_EQ(stored(*f, 2), (Bytes{4, 3, 2, 1, 't', 'w', 'o'}));
    ASSERT_EQ(f->ready(), 1);
    commit();

    ASSERT_EQ(f->start(1, 0), 2);
    EXPECT_EQ(f->header().flags & 1, 1u);
    EXPECT_EQ(stored(*f, 2), (Bytes{1, 2, 3, 4, 't', 'w', 'o'}));
    // -5 is FF FF FF FB when the highest byte comes first. The name behind it must come through
    // the conversion unchanged.
    EXPECT_EQ(stored(*f, 3), (Bytes{0xFF, 0xFF, 0xFF, 0xFB, 'm', 'i', 'n', 'u', 's'}));
    for (long n = 1; n <= 4; ++n) EXPECT_EQ(f->getValue(n), names_[n - 1].second) << n;
    // The records are converted and the flag is set in memory, but the stored header still says
    // little-endian until ready. Both reach the disk with the same commit, so neither is there
    // without the other.
    EXPECT_EQ(storedHeader()[8], 0);  // reaches the store at ready
    ASSERT_EQ(f->ready(), 1);
    EXPECT_EQ(storedHeader(), (Bytes{0, 0, 0, 3, 0, 0, 0, 1, 1}));
    commit(false);
    f.reset();

    openStore(false);
    auto g = reopen(1);
    EXPECT_EQ(g->header().flags, 1u);
    // Another write start must leave converted records alone. A second conversion would turn the
    // bytes of 0x01020304 round again, and getValue would give 0x04030201.
    ASSERT_EQ(g->start(1, 0), 2);
    for (long n = 1; n <= 4; ++n) EXPECT_EQ(g->getValue(n), names_[n - 1].second) << n;
    EXPECT_EQ(find(*g, "minus"), 3);
    EXPECT_TRUE(messages().empty());
}

// The conversion belongs to the transaction that began it. After an abort both the records and the
// flags held in memory must be the old ones.
TEST_F(LegacyNameFileTest, AnAbortedConversionLeavesTheOldFile) {
    makeLegacy(names_, 1);
    auto f = reopen(1);
    ASSERT_EQ(f->start(1, 0), 2);
    EXPECT_EQ(f->header().flags, 3u);
    ASSERT_EQ(pm->abort(), nullptr);
    // The page manager takes back the stored pages, and the file's own abort then takes back its
    // copy of the flags, from 3 to 2. If the flags stayed at 3, record 1 with its bytes 1 0 0 0
    // would be read as 16777216.
    ASSERT_EQ(f->abort(), 1);
    EXPECT_EQ(f->header().flags, 2u);
    ASSERT_EQ(pm->start(0), 1);
    ASSERT_EQ(f->start(0, 1), 2);
    EXPECT_EQ(stored(*f, 2), (Bytes{4, 3, 2, 1, 't', 'w', 'o'}));
    for (long n = 1; n <= 4; ++n) EXPECT_EQ(f->getValue(n), names_[n - 1].second) << n;
    EXPECT_EQ(find(*f, "two"), 2);
}

// The old file is opened for reading and is not converted, so source and target hold their values
// in different orders. copyTo has to carry the value over and not the raw bytes.
TEST_F(LegacyNameFileTest, ACopyIntoANewFileStoresTheValuesInItsOrder) {
    makeLegacy(names_, 0);
    auto old = reopen(0);
    ASSERT_EQ(old->start(0, 0), 2);
    auto fresh = create(1, 40, "fresh");
    ASSERT_EQ(old->copyTo(*fresh), 1);
    EXPECT_EQ(stored(*fresh, 2), (Bytes{1, 2, 3, 4, 't', 'w', 'o'}));
    for (long n = 1; n <= 4; ++n) {
        EXPECT_EQ(fresh->getValue(n), names_[n - 1].second) << n;
        // The source has no index, so these entries can only have been made during the copy.
        EXPECT_EQ(find(*fresh, names_[n - 1].first), n);
    }
    EXPECT_EQ(add(*fresh, "five"), 5);
}

// The one pair refused is a source with an index and a target without. A target with an index can
// be filled from either kind of source.
TEST_F(NameFileTest, CopiesCarryTheIndexWhereTheTargetHasOne) {
    struct Case {
        int from, to;
        int result;
    } cases[] = {{1, 1, 1}, {0, 1, 1}, {0, 0, 1}, {1, 0, 0}};
    int k = 0;
    for (const Case& c : cases) {
        // The files of all four cases lie in one store, so each case needs names of its own. k
        // goes up after dst has been formed, so both names of a pair carry the same number.
        std::string src = "src" + std::to_string(k), dst = "dst" + std::to_string(k++);
        auto a = create(c.from, 40, src.c_str());
        auto b = create(c.to, 40, dst.c_str());
        for (const char* n : {"x", "y", "z"}) ASSERT_GT(add(*a, n, 3), 0);
        // The gap at 2 shows that a copy keeps the numbers: "z" stays 3 and does not move up, and
        // the next name added to the target gets 4.
        ASSERT_EQ(a->removeName(2), 1);
        EXPECT_EQ(a->copyTo(*b), c.result) << c.from << c.to;
        if (!c.result) {
            // A refused copy must leave nothing in the target.
            EXPECT_EQ(b->count(), 0);
            continue;
        }
        EXPECT_EQ(b->count(), 2);
        EXPECT_EQ(find(*b, "z"), 3);
        EXPECT_EQ(find(*b, "y"), 0);
        EXPECT_EQ(b->getValue(3), 3);
        EXPECT_EQ(add(*b, "w"), 4);
    }
}

}  // namespace

// ---- failure atomicity -----------------------------------------------------------------------

#include "containers_faults.h"

namespace {

constexpr const char* kFaultName = "Container Name File 2.0";

// Commits 25 names as the state before the fault. It gives an empty string on success, otherwise a
// word for the step that failed.
std::string nameSetup(QelPageManager* pm, bool legacy) {
    if (pm->start(1) != 1) return "start";
    auto* f = new QelContnrListFile(nullptr, pm, kFaultName, 60, 512, 512, 0, 1);
    bool ok = f->created();
    for (long i = 1; ok && i <= 25; ++i) {
        std::string name = "container/" + std::to_string(i);
        // The value is made from the number, for example 7007 for record 7, so a value that ends
        // up at the wrong record stands out in the snapshot.
        ok = f->addName(name.data(), static_cast<long>(name.size()), static_cast<int32_t>(i * 1000 + i)) == i;
    }
    ok = ok && f->ready();
    if (ok && legacy) {
        // Values little-endian and a header without flag bit 0.
        for (long n = 1; ok && n <= 25; ++n) {
            // The key length is 60, so the longest record has 60 + 4 = 64 bytes and fits.
            unsigned char r[64];
            uint16_t len = 0;
            ok = f->dataFile()->read(n, r, len);
            qelrecord::putValue(r, qelrecord::getValue(r, true), false);
            ok = ok && f->dataFile()->write(n, r, len);
        }
        ok = ok && f->dataFile()->flush();
        std::string key = std::string(kFaultName) + " QelContnrListFile Ver 3.0";
        key.push_back('\0');
        // Flags 2 keeps the value index and leaves out the bit for big-endian values, so the next
        // write start converts all 25 records.
        const unsigned char header[9] = {0, 0, 0, 3, 0, 0, 0, 1, 2};
        ok = ok && !pm->putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), header, 9);
    }
    delete f;
    return ok ? containers::commitStore(pm) : "setup";
}

// One transaction with every kind of change: adds, new values, a rename and a removal. Once a step
// has failed, step.fine() keeps the later ones from running on a file that is already in trouble.
std::string nameChange(QelPageManager* pm) {
    if (pm->start(1) != 1) return "start";
    auto* f = new QelContnrListFile(nullptr, pm, kFaultName, 0);
    containers::Steps step;
    if (step(f->created(), "construct") && step(f->open(1), "open") &&
        step(f->start(1, 0) == 2, "file start")) {
        for (long i = 26; i <= 200 && step.fine(); ++i) {
            std::string name = "added/" + std::to_string(i);
            step(f->addName(name.data(), static_cast<long>(name.size()), 1) == i, "addName");
        }
        // Records 2, 5, 8, 11, 14, 17 and 20 get their negative number as value. Record 11 is
        // removed afterwards, so a record with a changed value is deleted as well.
        for (long n = 2; n <= 20 && step.fine(); n += 3) step(f->setValue(n, -static_cast<int32_t>(n)), "setValue");
        if (step.fine()) step(f->rename(7, "renamed", 7), "rename");
        if (step.fine()) step(f->removeName(11), "removeName");
        if (step.fine()) step(f->ready(), "ready");
    }
    delete f;
    return step.end(pm);
}

// Names with values, and whether the index finds every name at its number.
std::string nameSnapshot(QelPageManager* pm) {
    // The state is turned into text so that two states can be compared as strings. The flags are
    // in the first line: without the fault the text begins "count 199 flags 3" (25 + 175 - 1),
    // while an old file before the change has "count 25 flags 2".
    QelContnrListFile f(nullptr, pm, kFaultName, 0);
    if (!f.created() || !f.open(0)) return "cannot open";
    std::string out = "count " + std::to_string(f.count()) + " flags " +
                      std::to_string(f.header().flags) + "\n";
    // The last number given is 200; looking up to 210 would also show a record left beyond it.
    for (long n = 1; n <= 210; ++n) {
        char buf[64];
        long len = sizeof buf;
        if (!f.getName(n, buf, len)) continue;
        long value = f.getValue(n);
        // Looking the name up again checks the index against the records. An index that disagrees
        // adds text to the line, so the snapshot matches neither the old state nor the new one.
        long found = f.findNumber(buf, len);
        out += std::to_string(n) + ":" + std::string(buf, len) + "=" + std::to_string(value) +
               (found == n ? "" : " (index says " + std::to_string(found) + ")") + "\n";
    }
    return out;
}

class NameFileFaults : public ::testing::TestWithParam<containers::FaultPlan> {};

TEST_P(NameFileFaults, ATransactionIsWhollyThereOrNotAtAll) {
    auto setup = [](QelPageManager* pm) { return nameSetup(pm, false); };
    EXPECT_GT(containers::runFaultPlan(GetParam(), setup, nameChange, nameSnapshot), 0);
}

// Uses the same change as the test above. On an old file its start(1, 0) also converts the values,
// so the conversion and the changes must stand or fall together.
TEST_P(NameFileFaults, TheByteOrderConversionIsWhollyThereOrNotAtAll) {
    auto setup = [](QelPageManager* pm) { return nameSetup(pm, true); };
    EXPECT_GT(containers::runFaultPlan(GetParam(), setup, nameChange, nameSnapshot), 0);
}

INSTANTIATE_TEST_SUITE_P(Plans, NameFileFaults, ::testing::ValuesIn(containers::kFaultPlans),
                         containers::faultPlanName);

// Taken for "no header", a header that cannot be read would drop the value
// index (which then misses every name added) and rewrite the big-endian
// values as if they were little-endian.
TEST(NameFileHeader, AHeaderThatCannotBeReadIsNotTakenForNone) {
    QuietConsole quiet;
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    const std::string name = "faultfs:header";
    QelPageManager* pm = workload::createStore(name);
    ASSERT_EQ(nameSetup(pm, false), "");
    delete pm;
    // A new page manager is opened on the store before the fault is set, so the read that fails
    // belongs to the name file and not to opening the store.
    pm = new QelPageManager(name.c_str(), 1, 5);
    ASSERT_EQ(pm->ctError(), nullptr);
    fs.failAt(FaultFs::kRead, 1);
    {
        QelContnrListFile f(nullptr, pm, kFaultName, 0);
        // The constructor must fail here. Going on without a header would mean going on without
        // flags.
        EXPECT_EQ(f.created(), 0);
    }
    // Shows that the fault really happened; otherwise the failure above could have another cause.
    EXPECT_TRUE(fs.fired());
    fs.failAt(FaultFs::kRead, 0);
    {
        QelContnrListFile f(nullptr, pm, kFaultName, 0);
        EXPECT_EQ(f.created(), 1);
        // With reading restored the same file opens with both flags and its index, so the failed
        // attempt changed nothing.
        EXPECT_EQ(f.header().flags, 3u);
        EXPECT_NE(f.valueIndex(), nullptr);
    }
    delete pm;
}

}  // namespace
