// The inverted file: its header record byte for byte, the dictionary order,
// the cursor, lookups, the per-field postings page on disk, the saturating
// total and its transactions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/postings.h"
#include "postings_support.h"
#include "qel/interopbuffer.h"
#include "qel/schemasys.h"
#include "support/scratch_dir.h"

namespace {

using namespace postings_test;

// The sizes rise strictly, doubling from 16 to 131072 and then jumping fourfold to 524288. The
// constructor calls in create pass the count 15 by hand, so a change to this table has to change
// them too.
const uint32_t kClasses[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                               4096, 8192, 16384, 32768, 65536, 131072, 524288};

// The length is explicit because numeric keys hold zero bytes, which would end a C string early.
std::string s(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A collator that ignores case, so "a" < "B" < "c".
long foldedCompare(void* context, const void* a, long al, const void* b, long bl) {
    // The context points at the counter in FoldedKeys, so a test can tell that this collator was
    // really consulted.
    ++*static_cast<int*>(context);
    long n = al < bl ? al : bl;
    for (long i = 0; i < n; ++i) {
        // The bytes are read as unsigned because tolower is undefined for negative values other
        // than EOF, which a signed char from 0x80 up would give.
        int x = std::tolower(static_cast<const unsigned char*>(a)[i]);
        int y = std::tolower(static_cast<const unsigned char*>(b)[i]);
        if (x != y) return x - y;
    }
    // When the common part is equal the shorter key sorts first: "a" against "ab" gives 1 - 2 =
    // -1.
    return al - bl;
}

// Supplies foldedCompare together with the address of its own counter, so the object has to stay
// alive as long as comparisons can run.
class FoldedKeys : public QelTermKeys {
public:
    QelKeyCompareFn keyCompareFunction(void*& context) const override {
        context = &calls;
        return foldedCompare;
    }
    // Mutable because the const override hands out a writable pointer to it.
    mutable int calls = 0;
};

class InvertedFileTest : public ::testing::Test {
protected:
    // Setting "1" gives new files field flags 3, so per-field postings are on unless a test
    // settles otherwise.
    void SetUp() override { settle("1"); }
    void TearDown() override {
        closeAll();
        if (sys_) sys_->removeReference();
    }
    // The inverted file goes first because it was given raw pointers to both page managers.
    // Nulling the pointers afterwards makes a second call harmless, as when TearDown follows
    // fresh.
    void closeAll() {
        inv_.reset();
        delete postings_;
        delete dictionary_;
        postings_ = dictionary_ = nullptr;
    }
    // Closes everything and starts over in a new directory.
    void fresh() {
        // The files are closed before their directory is replaced, since the assignment destroys
        // the old ScratchDir.
        closeAll();
        dir_ = std::make_unique<ScratchDir>();
    }

    // The system defaults with system string 291 set to the text.
    void settle(const std::string& flags) {
        // Copies the installed defaults line by line into a private directory, so the installed
        // file stays as it is and everything but string 291 keeps its default.
        std::ifstream in(std::string(QEL_TEST_LIBDIR) + "/defaults.qel");
        std::string line, text;
        while (std::getline(in, line)) {
            // The length and space test keeps a longer number that starts with 291, such as 2910,
            // from being replaced. Empty text leaves the bare number on the line.
            if (line.rfind("291", 0) == 0 && (line.size() == 3 || line[3] == ' '))
                line = flags.empty() ? "291" : "291 " + flags;
            text += line + "\n";
        }
        libdir_ = std::make_unique<ScratchDir>();
        libdir_->put("defaults.qel", text);
        // The system object is reference counted: the old one is let go through removeReference,
        // never deleted, and the new one is held by one reference until the next settle or
        // TearDown.
        if (sys_) sys_->removeReference();
        sys_ = new QelSchema_Sys(libdir_->path(), "defaults.qel");
        sys_->addReference();
        ASSERT_EQ(sys_->load(), nullptr);
    }

    // Null keys mean bytewise key order. Both page managers need an open transaction before the
    // inverted file is constructed, because construction works on their records; the inverted
    // file's own start comes last.
    void create(QelTermKeys* keys = nullptr) {
        postings_ = new QelPageManager(dir_->file("post").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        dictionary_ = new QelPageManager(dir_->file("dict").c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(postings_->result(), nullptr);
        ASSERT_EQ(dictionary_->result(), nullptr);
        begin();
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, postings_, dictionary_,
                                                 keys, 4096, 4096, 0);
        // A constructor cannot return a message, so its failure is picked up here before the
        // object is used.
        ASSERT_EQ(inv_->ctError(), nullptr) << refusal(inv_->ctError());
        ASSERT_EQ(inv_->start(1, 0), nullptr);
    }
    // Starts the page managers alone. After a commit or abort, a test that goes on with the same
    // inverted file must also call its start.
    void begin() {
        ASSERT_EQ(postings_->start(1), 1);
        ASSERT_EQ(dictionary_->start(1), 1);
    }
    void commit() {
        // The inverted file commits first, while the managers' transactions are still open,
        // because what it writes goes through them.
        ASSERT_EQ(refusal(inv_->commit()), "");
        // Each manager must pass ready before its commit. Afterwards no transaction is open, so
        // begin is needed before further work.
        for (QelPageManager* pm : {dictionary_, postings_}) {
            ASSERT_EQ(pm->ready(), nullptr);
            ASSERT_EQ(pm->commit(), nullptr);
        }
    }
    // Commits, closes and opens everything again, in a new write transaction.
    void reopen(QelTermKeys* keys = nullptr, bool commitFile = true) {
        // Passing false skips the inverted file's own commit, so a header record put by hand
        // reaches the disk without the object's own header being written over it.
        if (commitFile) {
            commit();
        } else {
            for (QelPageManager* pm : {dictionary_, postings_}) {
                ASSERT_EQ(pm->ready(), nullptr);
                ASSERT_EQ(pm->commit(), nullptr);
            }
        }
        inv_.reset();
        delete postings_;
        delete dictionary_;
        // This constructor opens an existing file, so no size classes are given.
        postings_ = new QelPageManager(dir_->file("post").c_str(), 1, 5);
        dictionary_ = new QelPageManager(dir_->file("dict").c_str(), 1, 5);
        begin();
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, postings_, dictionary_,
                                                 keys, 0, 1);
        ASSERT_EQ(inv_->ctError(), nullptr) << chain(inv_->ctError());
        ASSERT_EQ(inv_->start(1, 0), nullptr);
    }
    // Walks from the outermost message to its cause, giving the codes in that order; null gives an
    // empty string.
    static std::string chain(VekMsg* m) {
        std::string t;
        for (; m; m = m->previous()) t += std::to_string(m->errorCode()) + " ";
        return t;
    }
    std::string header() {
        uint8_t b[255];
        // Goes in as the room in b and comes back as the length of the record.
        uint16_t n = sizeof b;
        // The record's name includes its terminating zero, hence size() + 1 below. A failed read
        // returns the code in angle brackets, which no hex text can match.
        std::string key = std::string(QelInvertedFile::kDefaultName);
        VekMsg* m = postings_->getNamedRecord(key.c_str(), static_cast<uint16_t>(key.size() + 1), b, n);
        return m ? "<" + std::to_string(m->errorCode()) + ">" : hex(b, n);
    }
    VekMsg* put(const std::string& key, const Bytes& list) {
        return inv_->putTermPostings(reinterpret_cast<const uint8_t*>(key.data()),
                                     static_cast<uint16_t>(key.size()), list.data(),
                                     static_cast<uint16_t>(list.size()));
    }
    VekMsg* find(const std::string& key, int32_t* count = nullptr) {
        return inv_->findKey(reinterpret_cast<const uint8_t*>(key.data()),
                             static_cast<uint16_t>(key.size()), count);
    }
    std::string currentKey() const { return s(inv_->currentKeyBytes(), inv_->currentKeyLength()); }
    // Every key in cursor order: entry 0, then nextTerm to the end.
    std::vector<std::string> walk() {
        std::vector<std::string> keys;
        // A failed move to entry 0, as in an empty dictionary, gives an empty result.
        if (inv_->moveTo(0, 0)) return keys;
        // Entry 0 is taken separately because nextTerm steps before it reads; without this line
        // the first key would be missing.
        keys.push_back(currentKey());
        QelBuffer key(256);
        while (!inv_->nextTerm(key, nullptr)) keys.push_back(s(key.data(), key.dataSize()));
        // The loop stops on any message, so this tells reaching the end from a failed read.
        EXPECT_TRUE(QelInvertedFile::isEndStatus(inv_->cursorStatus()));
        return keys;
    }
    // An inline list of n hits in document 9.
    static Bytes list(int n) {
        std::vector<QelHit> hits;
        // The position runs from 0 to n - 1, which keeps the hits distinct, so a lookup reports a
        // count of n.
        for (int i = 0; i < n; ++i) hits.push_back(H(9, 1, 1, i));
        Extents none;
        return ListBuilder(none, 0, 1).inlineList(hits);
    }

    // Made with the fixture and destroyed after TearDown, so the page files are closed before
    // their directory goes.
    std::unique_ptr<ScratchDir> dir_ = std::make_unique<ScratchDir>();
    std::unique_ptr<ScratchDir> libdir_;
    QelSchema_Sys* sys_ = nullptr;
    // Owned through raw pointers and released by closeAll, after inv_.
    QelPageManager* postings_ = nullptr;
    QelPageManager* dictionary_ = nullptr;
    std::unique_ptr<QelInvertedFile> inv_;
};

// Each setting maps to a sum of bits. Bit 1 is set in every case, "1" adds 2, "3" adds 4 and "2"
// adds both: 1 + 2 + 4 = 7. The unlisted value "9" acts like "1", while an empty one acts like
// "0".
TEST_F(InvertedFileTest, ANewHeaderIsTheStoredLayout) {
    struct Case {
        const char* setting;
        int32_t flags;
    } cases[] = {{"2", 7}, {"3", 5}, {"0", 1}, {"", 1}, {"1", 3}, {"9", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        fresh();
        // The setting has to be in place before create, because the flags are fixed when the file
        // is made.
        settle(c.setting);
        create();
        EXPECT_EQ(inv_->fieldFlags(), c.flags);
        EXPECT_EQ(code(inv_->cursorStatus()), 352265);
        //         format    present   removals  threshold flags     location    size      total
        std::string want = "00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 0" +
                           std::to_string(c.flags) + " 00 00 00 00 00 00 00 00 00 00 00 00 00";
        // The record has 33 bytes: five 4-byte numbers, a 5-byte location, a 4-byte size and a
        // 4-byte total. Location and size are zero as long as no field list is stored.
        EXPECT_EQ(header(), want);
    }
}

TEST_F(InvertedFileTest, AFileWithoutPerFieldPostingsHasTheShortHeader) {
    create();
    commit();
    begin();
    // A file written with flags 0: a 16-byte header.
    uint8_t h[16] = {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    std::string key = QelInvertedFile::kDefaultName;
    // Overwrites the header create made, under the same name. Its four numbers are format 2,
    // present 0, removals 1 and threshold 0.
    ASSERT_EQ(postings_->putNamedRecord(key.c_str(), static_cast<uint16_t>(key.size() + 1), h, 16), nullptr);
    reopen(nullptr, false);
    EXPECT_EQ(inv_->fieldFlags(), 0);
    EXPECT_EQ(inv_->removalsRecorded(), 1);
    VekMsg* status = nullptr;
    // A null list with a null status means that nothing is stored, which is different from a
    // failed read. Writing a field list to such a file is refused below.
    EXPECT_EQ(inv_->findFieldPostings(0, &status), nullptr);
    EXPECT_EQ(status, nullptr);
    Bytes l = list(1);
    EXPECT_EQ(code(inv_->putFieldPostings(0, l.data(), static_cast<uint16_t>(l.size()))), 364581);
    // A changed number must be written back in the 16-byte form; the commit may not lengthen the
    // header to 33 bytes.
    inv_->setRemovalsRecorded(2);
    commit();
    EXPECT_EQ(header(), "00 00 00 02 00 00 00 00 00 00 00 02 00 00 00 00");
}

// The first two records have a full length but an unknown format 3 or present value 2, giving
// cause 364562. The others give 364561: 11 bytes end inside the third number, 20 bytes lack the
// page fields that present 1 calls for, and the last has all 33 bytes but a location with its top
// bit set.
TEST_F(InvertedFileTest, HeadersOfAnotherFormatOrCutShortAreRefused) {
    create();
    commit();
    std::string key = QelInvertedFile::kDefaultName;
    struct Case {
        Bytes record;
        std::vector<int32_t> chain;
    } cases[] = {
        {unhex("00 00 00 03 00 00 00 00 00 00 00 00 00 00 00 00"), {364559, 364562}},
        {unhex("00 00 00 02 00 00 00 02 00 00 00 00 00 00 00 00"), {364559, 364562}},
        {unhex("00 00 00 02 00 00 00 00 00 00 00"), {364559, 364561}},
        {unhex("00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 03"), {364559, 364561}},
        {unhex("00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 03 80 00 00 04 00 00 00 04 00 "
               "00 00 00 00"),
         {364559, 364561}},
    };
    for (const Case& c : cases) {
        inv_.reset();
        begin();
        ASSERT_EQ(postings_->putNamedRecord(key.c_str(), static_cast<uint16_t>(key.size() + 1),
                                            c.record.data(), static_cast<uint16_t>(c.record.size())),
                  nullptr);
        QelInvertedFile f(key, postings_, dictionary_, nullptr, 0, 1);
        std::vector<int32_t> chain;
        for (VekMsg* m = f.ctError(); m; m = m->previous()) chain.push_back(m->errorCode());
        EXPECT_EQ(chain, c.chain);
        // Aborting drops the bad record, so each case starts again from the committed header.
        ASSERT_EQ(postings_->abort(), nullptr);
        ASSERT_EQ(dictionary_->abort(), nullptr);
    }
    inv_.reset();
    begin();
    // With every bad record rolled back, the same managers must open the file normally.
    inv_ = std::make_unique<QelInvertedFile>(key, postings_, dictionary_, nullptr, 0, 1);
    EXPECT_EQ(inv_->ctError(), nullptr);
    ASSERT_EQ(inv_->start(1, 0), nullptr);
}

TEST_F(InvertedFileTest, KeysAreInCollatorOrderAndNumericKeysBytewise) {
    FoldedKeys keys;
    create(&keys);
    const std::string upl(5, '\0');
    // The field number follows four zero bytes, in one byte if it fits and otherwise in two, high
    // byte first: 0x01 0x2C is 256 + 44 = 300.
    const std::string npl5 = std::string(4, '\0') + "\x05";
    const std::string npl300 = std::string(4, '\0') + "\x01\x2c";
    for (const std::string& k : {std::string("c"), std::string("B"), std::string("a"), npl300, upl, npl5})
        ASSERT_EQ(put(k, list(1)), nullptr);
    // Numeric keys compare byte by byte, so 300 comes before 5: their fifth bytes are 1 and 5. The
    // letters follow the collator; bytewise "B" would precede "a".
    std::vector<std::string> want = {upl, npl300, npl5, "a", "B", "c"};
    EXPECT_EQ(walk(), want);
    EXPECT_GT(keys.calls, 0);
    EXPECT_LT(inv_->compareKeys(reinterpret_cast<const uint8_t*>("a"), 1,
                                reinterpret_cast<const uint8_t*>("B"), 1),
              0);
    // The order holds in a reopened file given the same collator.
    reopen(&keys);
    EXPECT_EQ(walk(), want);
    // A dictionary opened with another order is refused, not misread.
    commit();
    inv_.reset();
    begin();
    // Null keys ask for bytewise order, while the file was built with the folded one. Searching it
    // in the wrong order could miss stored keys.
    QelInvertedFile other(QelInvertedFile::kDefaultName, postings_, dictionary_, nullptr, 0, 1);
    EXPECT_EQ(code(other.ctError()), 364552);
}

TEST_F(InvertedFileTest, FindKeyOfAnAbsentKeyLeavesTheNextEntryCurrent) {
    create();
    ASSERT_EQ(put("apple", list(2)), nullptr);
    ASSERT_EQ(put("cherry", list(3)), nullptr);
    int32_t count = -1;
    EXPECT_EQ(code(find("banana", &count)), 352295);
    EXPECT_EQ(count, -1);  // stored only for a key found
    // The lookup's own result says "not found", while the cursor status is clean because "cherry"
    // was read successfully.
    EXPECT_EQ(inv_->cursorStatus(), nullptr);
    EXPECT_EQ(currentKey(), "cherry");
    EXPECT_EQ(hex(inv_->currentData(), inv_->currentDataLength()), hex(list(3)));
    // The entry now current is found without reading.
    EXPECT_EQ(find("cherry", &count), nullptr);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(find("apple", &count), nullptr);
    EXPECT_EQ(count, 2);
    // Past the last key there is no entry to make current.
    EXPECT_EQ(code(find("zebra", &count)), 352295);
    EXPECT_NE(inv_->cursorStatus(), nullptr);
    QelBuffer none(16);
    EXPECT_NE(inv_->currentKey(none, &count), nullptr);
    QelTextBuffer term(16);
    ASSERT_EQ(term.put("apple"), nullptr);
    // A successful lookup makes the cursor usable again after it ran past the end.
    EXPECT_EQ(inv_->findTerm(term, &count), nullptr);
    EXPECT_EQ(currentKey(), "apple");
}

TEST_F(InvertedFileTest, AChangedListIsReadAgainAfterItIsWritten) {
    create();
    ASSERT_EQ(put("apple", list(2)), nullptr);
    ASSERT_EQ(find("apple"), nullptr);
    // The cursor still holds the two-hit entry from the lookup above. Since a lookup of the
    // current key can skip reading, the write has to invalidate that copy, or the next find would
    // report 2 instead of 4.
    ASSERT_EQ(put("apple", list(4)), nullptr);
    int32_t count = 0;
    ASSERT_EQ(find("apple", &count), nullptr);
    EXPECT_EQ(count, 4);
    ASSERT_EQ(inv_->removeTerm(reinterpret_cast<const uint8_t*>("apple"), 5), nullptr);
    EXPECT_EQ(code(find("apple")), 352295);
    // Removing an absent term is no error.
    EXPECT_EQ(inv_->removeTerm(reinterpret_cast<const uint8_t*>("apple"), 5), nullptr);
}

TEST_F(InvertedFileTest, TheCursorStepsThenReads) {
    create();
    // Right after create nothing is current.
    QelBuffer key(256);
    int32_t count = 0, n = 0;
    EXPECT_NE(inv_->currentKey(key, &count), nullptr);
    for (const char* k : {"a", "b", "c", "d"}) ASSERT_EQ(put(k, list(1)), nullptr);
    ASSERT_EQ(inv_->entryCount(&n), nullptr);
    EXPECT_EQ(n, 4);

    // The second argument is the origin: 0 counts from the front, 1 from the current entry and 2
    // back from the end. With a, b, c, d at 0 to 3, moveTo(1, 1) from "c" gives "d", and moveTo(2,
    // 2) gives 4 - 2 = 2, "c".
    ASSERT_EQ(inv_->moveTo(0, 0), nullptr);
    EXPECT_EQ(currentKey(), "a");
    ASSERT_EQ(inv_->nextTerm(key, &count), nullptr);  // steps first
    EXPECT_EQ(s(key.data(), key.dataSize()), "b");
    EXPECT_EQ(count, 1);
    ASSERT_EQ(inv_->position(&n), nullptr);
    EXPECT_EQ(n, 1);
    QelTextBuffer text(16);
    ASSERT_EQ(inv_->nextTermText(text, nullptr), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(text.length())), "c");
    ASSERT_EQ(inv_->moveTo(1, 1), nullptr);
    EXPECT_EQ(currentKey(), "d");
    EXPECT_TRUE(QelInvertedFile::isEndStatus(inv_->nextTerm(key, nullptr)));
    ASSERT_EQ(inv_->moveTo(2, 2), nullptr);  // counting back from the end
    EXPECT_EQ(currentKey(), "c");
    // Reading the current key does not step, so "c" is returned again.
    ASSERT_EQ(inv_->currentKey(key, &count), nullptr);
    EXPECT_EQ(s(key.data(), key.dataSize()), "c");

    // Off the front: 352284, read once more; the entry there stays current.
    ASSERT_EQ(inv_->moveTo(0, 0), nullptr);
    // One step back from entry 0. The error is reported once, then the status clears.
    VekMsg* m = inv_->moveTo(-1, 1);
    EXPECT_EQ(code(m), 352284);
    EXPECT_EQ(inv_->cursorStatus(), nullptr);
    EXPECT_EQ(currentKey(), "a");
}

// A field's list read into the cursor's buffers, found or not, leaves the
// dictionary entry under the cursor to be read again: the next read gives
// that entry, not the emptied buffers.
TEST_F(InvertedFileTest, AFieldListLookupLeavesTheCursorsEntryToReadAgain) {
    create();
    // The lists have 1, 2 and 3 hits, so the count alone shows which entry was read; the field
    // list has 5.
    for (const char* k : {"a", "b", "c"}) ASSERT_EQ(put(k, list(static_cast<int>(k[0] - 'a' + 1))), nullptr);
    const Bytes field = list(5);
    ASSERT_EQ(inv_->putFieldPostings(1, field.data(), static_cast<uint16_t>(field.size())), nullptr);
    // Field 1 is stored and field 9 is not, which covers both outcomes of the lookup.
    for (uint16_t f : {1, 9}) {
        SCOPED_TRACE(f);
        ASSERT_EQ(inv_->moveTo(1, 0), nullptr);
        VekMsg* status = nullptr;
        EXPECT_EQ(inv_->findFieldPostings(f, &status) != nullptr, f == 1);
        EXPECT_EQ(status, nullptr);
        QelBuffer key(256);
        int32_t count = 0;
        ASSERT_EQ(inv_->currentKey(key, &count), nullptr);
        EXPECT_EQ(s(key.data(), key.dataSize()), "b");
        EXPECT_EQ(count, 2);
        // The position survives as well: the step goes from "b" to "c" and neither repeats nor
        // skips an entry.
        ASSERT_EQ(inv_->nextTerm(key, &count), nullptr);
        EXPECT_EQ(s(key.data(), key.dataSize()), "c");
        EXPECT_EQ(count, 3);
    }
}

TEST_F(InvertedFileTest, KeyToTextPrintsNumericKeysByTheirField) {
    create();
    const uint8_t upl[] = {0, 0, 0, 0, 0};
    const uint8_t npl300[] = {0, 0, 0, 0, 1, 44};
    const uint8_t npl7[] = {0, 0, 0, 0, 7};
    const uint8_t word[] = {'w', 'o', 'r', 'd'};
    // The fourth byte is 1, so this is no numeric key and comes back as raw bytes. The expected
    // string gives its length because it contains zeros.
    const uint8_t notNumeric[] = {0, 0, 0, 1, 7};
    EXPECT_EQ(inv_->keyToText(upl, 5), "(UPL)");
    EXPECT_EQ(inv_->keyToText(npl300, 6), "(NPL:300)");
    EXPECT_EQ(inv_->keyToText(npl7, 5), "(NPL:7)");
    EXPECT_EQ(inv_->keyToText(word, 4), "word");
    EXPECT_EQ(inv_->keyToText(notNumeric, 5), std::string("\0\0\0\1\7", 5));
    // Without a collator keys are bytewise: "B" before "a".
    EXPECT_LT(inv_->compareKeys(reinterpret_cast<const uint8_t*>("B"), 1,
                                reinterpret_cast<const uint8_t*>("a"), 1),
              0);
}

TEST_F(InvertedFileTest, ThePerFieldPageGrowsAndReadsBackAfterReopening) {
    create();
    EXPECT_EQ(inv_->fieldPageBlockSize(), 1024);
    // Lists of 60 bytes or so: the 1024-byte page takes about fifteen.
    std::vector<Bytes> lists;
    for (uint16_t field = 0; field < 24; ++field) {
        // List lengths cycle through 40 to 44 hits, so neighbouring fields differ and a mixed-up
        // slot would show.
        lists.push_back(list(40 + field % 5));
        const Bytes& l = lists.back();
        // The last list goes to field 300, which needs a two-byte key. All 24 lists come to
        // roughly 1440 bytes, too many for 1024, so the page must double.
        ASSERT_EQ(inv_->putFieldPostings(field == 23 ? 300 : field, l.data(), static_cast<uint16_t>(l.size())),
                  nullptr)
            << field;
    }
    EXPECT_EQ(inv_->fieldPageBlockSize(), 2048);
    // Removing an absent field is no error.
    EXPECT_EQ(inv_->putFieldPostings(77, nullptr, 0), nullptr);
    reopen();
    EXPECT_EQ(inv_->fieldPageBlockSize(), 2048);
    for (uint16_t field = 0; field < 24; ++field) {
        VekMsg* status = nullptr;
        const uint8_t* p = inv_->findFieldPostings(field == 23 ? 300 : field, &status);
        ASSERT_NE(p, nullptr) << field;
        EXPECT_EQ(hex(p, inv_->currentDataLength()), hex(lists[field]));
        // A field lookup leaves no dictionary key in the cursor's buffers.
        EXPECT_EQ(inv_->currentKeyLength(), 0);
    }
    VekMsg* status = nullptr;
    EXPECT_EQ(inv_->findFieldPostings(99, &status), nullptr);
    EXPECT_EQ(status, nullptr);

    // On disk: the location in the header, the count at block size - 4 and
    // the slots big-endian from block size - 8 down.
    Bytes h = unhex(header());
    ASSERT_EQ(h.size(), 33u);
    // The page's location starts at byte 20, after five 4-byte numbers, and takes 5 + 4 = 9 bytes
    // with its size.
    QelInteropBuffer b(h.data() + 20, 9);
    QelPageExtent e;
    Get(b, e.offset);
    Get(b, e.size);
    ASSERT_EQ(e.size, 2048u);
    Bytes page(2048);
    ASSERT_EQ(postings_->read(e, 0, page.data(), 2048), nullptr);
    EXPECT_EQ(page[2044] * 256 + page[2045], 24);
    // Slot 0 holds the smallest key, field 0: one key byte.
    EXPECT_EQ(page[2040], 1);
    EXPECT_EQ(page[2041], lists[0].size());
    uint16_t at = static_cast<uint16_t>(page[2042] * 256 + page[2043]);
    ASSERT_LT(at, 2048);
    // The key bytes stand at the slot's offset, directly followed by the list.
    EXPECT_EQ(page[at], 0);
    EXPECT_EQ(hex(page.data() + at + 1, lists[0].size()), hex(lists[0]));
    // The field removed reads back removed.
    ASSERT_EQ(inv_->putFieldPostings(3, nullptr, 0), nullptr);
    reopen();
    EXPECT_EQ(inv_->findFieldPostings(3, &status), nullptr);
    // Its neighbour must survive the removal of field 3.
    EXPECT_NE(inv_->findFieldPostings(4, &status), nullptr);
}

TEST_F(InvertedFileTest, TheTotalSaturatesAndAnAbortForgetsTheHeader) {
    create();
    inv_->addToTotal(3);
    // 3 - 5 stops at 0 instead of becoming -2.
    inv_->addToTotal(-5);
    EXPECT_EQ(inv_->totalPostings(), 0);
    inv_->addToTotal(7);
    inv_->addToTotal(0x7FFFFFFF);
    EXPECT_EQ(inv_->totalPostings(), 0x7FFFFFFF);
    // The upper limit swallowed the extra 7 added before, so taking away the maximum gives 0, not
    // 7.
    inv_->addToTotal(-0x7FFFFFFF);
    EXPECT_EQ(inv_->totalPostings(), 0);
    inv_->addToTotal(12);
    commit();
    begin();
    ASSERT_EQ(inv_->start(1, 0), nullptr);
    // Each byte prints as three characters, so 87 skips 29 bytes and leaves the 4-byte total, 12 =
    // 0x0C.
    EXPECT_EQ(header().substr(87), "00 00 00 0C");

    // Total, removals and page location all live in the header, so the abort must undo each of
    // them.
    inv_->addToTotal(100);
    inv_->setRemovalsRecorded(1);
    Bytes l = list(2);
    ASSERT_EQ(inv_->putFieldPostings(0, l.data(), static_cast<uint16_t>(l.size())), nullptr);
    ASSERT_EQ(inv_->abort(), nullptr);
    ASSERT_EQ(postings_->abort(), nullptr);
    ASSERT_EQ(dictionary_->abort(), nullptr);
    begin();
    ASSERT_EQ(inv_->start(1, 0), nullptr);
    // Had the object kept its total of 112 in memory, a later commit could have stored it.
    EXPECT_EQ(inv_->totalPostings(), 12);
    EXPECT_EQ(inv_->removalsRecorded(), 0);
    VekMsg* status = nullptr;
    EXPECT_EQ(inv_->findFieldPostings(0, &status), nullptr);
}

}  // namespace
