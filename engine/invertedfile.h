// QelInvertedFile: a database's term dictionary with its postings.
//
// It maps every term key to the term's stored postings list (postings.h)
// through a B-tree, keeps the universal and numeric postings lists of the
// fields in one keyed page (the per-field postings page), and keeps a small
// header record with the file's format, options and a running total. It
// lives in two page stores handed in by the database: the dictionary store
// holds the B-tree (named the file's name + " QelBTreeFile Ver 3.0", keys
// and data of at most 255 bytes); the postings store holds the header
// record, the per-field page and every out-of-line postings extent.
//
// Header record: a named record of the postings store whose key is the
// file's name with its terminating zero byte; big-endian; 33 bytes when
// per-field postings are kept, else 16:
//
//   offset size field
//   0      4    format, 2
//   4      4    per-field postings present: 1 when the flags are not 0
//   8      4    removals recorded (0, 1 or 2)
//   12     4    out-of-line threshold T (0 in files this library creates)
//   16     4    per-field flags: 1 universal list, 2 numeric lists,
//               4 number words not zero-padded
//   20     5    per-field page location (sign in bit 7 of byte 0, bits
//               32-38 of the magnitude in bits 0-6, then the low word)
//   25     4    per-field page extent size
//   29     4    total postings counter
//
// Per-field postings page: a slotted page (btreepage.h) keyed bytewise by
// field number (one byte, two big-endian bytes above 255): field 0 the
// universal list, field n the numeric list of field n. It is stored whole
// in one extent in the page's disk image (count at block size - 4, slots
// big-endian). A new page has 1024 bytes and doubles when an entry does not
// fit.
//
// Key order: a numeric key (postings.h) compares bytewise with any key;
// other keys by the collator's key comparison, bytewise without one.
//
// The dictionary cursor is shared: a walker that other calls may
// interrupt keeps its own last key or ordinal and seeks again.
#ifndef QEL_ENGINE_INVERTEDFILE_H
#define QEL_ENGINE_INVERTEDFILE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/termkeys.h"
#include "storage/btreefile.h"
#include "storage/btreepage.h"
#include "storage/pagemanager.h"
#include "qel/qelbuffer.h"
#include "qel/qelobject.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelSearchContext;
class QelPostingsReader;
class QelQueryNode;

enum : int32_t {
    kQelInvNoMemory = 262176,
    kQelInvNoDictionary = 364548,   // the dictionary B-tree cannot be made
    kQelInvNoHeaderBuffer = 364549, // (size)
    kQelInvCreateFailed = 364550,   // (name)
    kQelInvCreateHeader = 364551,   // (name)
    kQelInvOpenFailed = 364552,     // (name)
    kQelInvFlushFailed = 364555,    // (name)
    kQelInvCommitFailed = 364558,   // (name)
    kQelInvOpenHeader = 364559,     // (name)
    kQelInvHeaderWrite = 364560,    // (name)
    kQelInvHeaderRead = 364561,     // (name)
    kQelInvHeaderVersion = 364562,  // (format, present, "2", "0")
    kQelInvNoFieldPostings = 364581,
};

// Results of the dictionary B-tree the inverted file passes on.
enum : int32_t {
    kQelDictNotFound = 352295,
    kQelDictNoCurrent = 352265,
};

// The universal list as a table: for every document in it, the position of
// its first entry (the document's length). A search that checks its hits
// against the list looks each one up here instead of walking the list to
// it, so that its cost follows its hits, not the size of the database.
class QelUniversalTable {
public:
    // True and the length when the document has an entry.
    bool find(int32_t document, int32_t* length) const {
        if (document < 0 || static_cast<size_t>(document) >= lengths_.size()) return false;
        const size_t d = static_cast<size_t>(document);
        if (!((present_[d >> 6] >> (d & 63)) & 1)) return false;
        *length = lengths_[d];
        return true;
    }

private:
    friend class QelInvertedFile;
    std::vector<uint64_t> present_;
    std::vector<int32_t> lengths_;
    // What it was made from: the committed state of the postings store and
    // the list's entry.
    QelPageExtent state_;
    uint32_t sequence_ = 0;
    uint32_t time_ = 0;
    std::vector<uint8_t> entry_;
    bool usable_ = false;
};

// The header record's values.
struct QelInvertedFileHeader {
    int32_t removals = 0;
    int32_t threshold = 0;
    int32_t flags = 0;
    QelPageExtent fieldPage;
    int32_t total = 0;

    // Writes the record (33 bytes when flags is not 0, else 16) to out,
    // which holds 33; returns its length.
    int32_t encode(uint8_t* out) const;
    // Reads a record of length bytes. A record shorter than its fields, or
    // one that puts the per-field page at a negative offset, is 364561
    // (name); another format or per-field word 364562.
    [[nodiscard]] VekMsg* decode(const uint8_t* record, size_t length, const char* name);
};

class QelInvertedFile : public QelRoot {
public:
    static constexpr const char* kDefaultName = "Inverted File 2.0";
    static constexpr const char* kDictionarySuffix = " QelBTreeFile Ver 3.0";
    static constexpr int32_t kFormat = 2;
    static constexpr int32_t kShortHeader = 16;
    static constexpr int32_t kLongHeader = 33;
    static constexpr int32_t kMaxKey = 255;
    static constexpr int32_t kNewFieldPage = 1024;
    // Per-field flags.
    static constexpr int32_t kUniversalList = 1;
    static constexpr int32_t kNumericLists = 2;
    static constexpr int32_t kNumbersNotPadded = 4;

    // Creates the file: per-field flags from system string 291 ("0" -> 1,
    // "2" -> 7, "3" -> 5, anything else -> 3), the dictionary B-tree, the
    // header. keys may be null (bytewise order, keys are the text's bytes).
    // The outcome is in ctError(); the cursor status is then 352265.
    QelInvertedFile(const VekString& name, QelPageManager* postingsStore,
                    QelPageManager* dictionaryStore, QelTermKeys* keys, uint16_t nodeSize1,
                    uint16_t nodeSize2, long cacheBytes);
    // Opens the file: reads the header, opens the B-tree (mode 1 allows
    // changes) and reads entry 0 into the current buffers.
    QelInvertedFile(const VekString& name, QelPageManager* postingsStore,
                    QelPageManager* dictionaryStore, QelTermKeys* keys, long cacheBytes, int mode);
    QelInvertedFile(const QelInvertedFile&) = delete;
    QelInvertedFile& operator=(const QelInvertedFile&) = delete;
    // Deletes the B-tree (which writes what is pending when it is
    // writable); what a transaction left uncommitted is not written.
    ~QelInvertedFile() override;

    // ---- the dictionary cursor ----
    //
    // Each leaves its result in the cursor status. End results: 352260,
    // 352261, 352282, 352283, 352284 (isEndStatus); 352295 not found.

    // Positions the cursor (origin 0: the n-th entry from 0; 1: n entries
    // from the current one; 2: n back from the end, 1 the last) and reads
    // the entry. A 352284 of the positioning or the read is read once more;
    // the first result is returned, the cursor status is the second read's.
    [[nodiscard]] VekMsg* moveTo(int32_t n, int32_t origin);
    // Steps to the next entry and reads it; copies its key.
    [[nodiscard]] VekMsg* nextTerm(QelBuffer& key, int32_t* hitCount);
    // nextTerm, then the key as term text.
    [[nodiscard]] VekMsg* nextTermText(QelTextBuffer& text, int32_t* hitCount);
    // The key under the cursor (read again first when the status is
    // 352265; any other failed status is returned as it is).
    [[nodiscard]] VekMsg* currentKey(QelBuffer& key, int32_t* hitCount);
    [[nodiscard]] VekMsg* currentTermText(QelTextBuffer& text, int32_t* hitCount);
    // Looks a key up; on success its entry becomes current. When absent,
    // the entry after it becomes current and 352295 is returned (the
    // cursor status is then null: the buffers hold that entry). The hit
    // count is stored only for a key found. Looking up the current key
    // again reads nothing.
    [[nodiscard]] VekMsg* findKey(const uint8_t* key, uint16_t length, int32_t* hitCount);
    [[nodiscard]] VekMsg* findKey(const QelBuffer& key, int32_t* hitCount);
    // The key of the term (at most 255 bytes), then findKey.
    [[nodiscard]] VekMsg* findTerm(const QelTextBuffer& term, int32_t* hitCount);
    // The ordinal of the entry under the cursor.
    [[nodiscard]] VekMsg* position(int32_t* n);
    // The number of terms.
    [[nodiscard]] VekMsg* entryCount(int32_t* n);
    [[nodiscard]] VekMsg* treeStatistics(long (&counters)[15]);

    // The dictionary order of two keys.
    int32_t compareKeys(const uint8_t* a, int32_t lengthA, const uint8_t* b, int32_t lengthB) const;
    static bool isEndStatus(const VekMsg* m);
    // "(UPL)" for the universal key, "(NPL:" field ")" for a numeric key,
    // else the key's term text as a C string.
    VekString keyToText(const uint8_t* key, uint16_t length);

    // The current buffers.
    const uint8_t* currentKeyBytes() const { return key_; }
    uint16_t currentKeyLength() const { return keyLength_; }
    const uint8_t* currentData() const { return data_; }
    uint16_t currentDataLength() const { return dataLength_; }
    [[nodiscard]] VekMsg* cursorStatus() const { return cursorStatus_; }

    // ---- postings ----

    // A field's per-field list (the current data, valid until the next
    // lookup; the current key length becomes 0), or null: at once when no
    // per-field postings are kept; when the field has none (*status null);
    // on a failure (in *status).
    const uint8_t* findFieldPostings(uint16_t field, VekMsg** status);
    // Defined with the postings leaves: the current entry's or a field's
    // list handed to a reader. printFieldPostings answers 1 when the field
    // has a list, else 0: none kept, or a failure (in *status when given).
    [[nodiscard]] VekMsg* printCurrentPostings(QelSearchContext* ctx, QelPostingsReader& reader);
    int32_t printFieldPostings(QelSearchContext* ctx, uint16_t field, QelPostingsReader& reader,
                               VekMsg** status = nullptr);
    QelQueryNode* currentPostings(QelSearchContext* ctx, VekMsg** status);
    // The universal list whose entry (as findFieldPostings gave it) is
    // given, as a table: made on the first call and kept while the
    // committed state of the postings store stays the one it was read from.
    // Null where no table serves and the caller walks the list: outside a
    // read transaction (a write transaction changes lists in place), for a
    // list whose documents are sparse or number 2^23 or more (the table
    // takes memory by document number), for one holding an entry that a lookup would not answer as a
    // walk does (a field below 1 or a negative position), and for one that
    // cannot be read (the walk reports the fault where it reaches it).
    const QelUniversalTable* universalTable(QelSearchContext* ctx, const uint8_t* entry, uint16_t length);

    // ---- writing ----

    // Inserts or replaces a term's list.
    [[nodiscard]] VekMsg* putTermPostings(const uint8_t* key, uint16_t length, const uint8_t* data,
                                          uint16_t dataLength);
    // Removes a term; an absent term is no error.
    [[nodiscard]] VekMsg* removeTerm(const uint8_t* key, uint16_t length);
    // Stores a field's list (doubling the page once when it has no room),
    // or removes it when data is null or dataLength 0 (absent: no error).
    // Without per-field postings: 364581.
    [[nodiscard]] VekMsg* putFieldPostings(uint16_t field, const uint8_t* data, uint16_t dataLength);
    // Adds delta to the total; a sum below 0 becomes 0 when delta is below
    // 1, else 0x7FFFFFFF.
    void addToTotal(int32_t delta);
    void setRemovalsRecorded(int32_t r) { removals_ = r; }

    // ---- transactions ----

    // Records the mode (1 write, 0 read); after an abort or with reload set
    // forgets the buffers and reads the header again; starts the B-tree.
    [[nodiscard]] VekMsg* start(int mode, int reload);
    // Forgets the per-field page unwritten and aborts the B-tree.
    [[nodiscard]] VekMsg* abort();
    // Flushes the B-tree, writes a changed per-field page (mode 1) and the
    // header, and readies the B-tree.
    [[nodiscard]] VekMsg* commit();

    // ---- what other parts read ----
    QelPageManager* pageStore() const { return postings_; }
    QelPageManager* dictionaryStore() const { return dictionaryStore_; }
    QelBTreeFile* dictionary() const { return dictionary_; }
    int32_t outOfLineThreshold() const { return threshold_; }
    int32_t fieldFlags() const { return flags_; }
    // The per-field page's block size (1024 for a page not yet made).
    int32_t fieldPageBlockSize() const;
    // Where the per-field page is stored (none while it has not been).
    const QelPageExtent& fieldPageExtent() const { return fieldPageExtent_; }
    int32_t totalPostings() const { return total_; }
    int32_t removalsRecorded() const { return removals_; }
    QelTermKeys* languageSystem() const { return keys_; }
    const VekString& name() const { return name_; }
    int transactionMode() const { return txnMode_; }
    [[nodiscard]] VekMsg* result() const { return result_; }

private:
    static int dictionaryCompare(void* context, const void* a, long aLength, const void* b,
                                 long bLength);
    void setUpComparison();
    [[nodiscard]] VekMsg* keep(VekMsg* m) { return result_ = m; }
    [[nodiscard]] VekMsg* readCurrent();
    void clearBuffers();
    int32_t hitCountOf() const;
    [[nodiscard]] VekMsg* keyText(const uint8_t* key, uint16_t length, QelTextBuffer& text);
    [[nodiscard]] VekMsg* writeHeader();
    [[nodiscard]] VekMsg* readHeader();
    [[nodiscard]] VekMsg* loadFieldPage();
    [[nodiscard]] VekMsg* writeFieldPage();
    void dropFieldPage();
    VekString headerKey() const;

    VekString name_;
    uint16_t keyLength_ = 0;
    uint8_t key_[256] = {};
    QelBTreeFile* dictionary_ = nullptr;
    QelPageManager* postings_;
    QelPageManager* dictionaryStore_;
    int openMode_ = 1;
    int txnMode_ = 3;
    int32_t removals_ = 0;
    int aborted_ = 0;
    uint16_t dataLength_ = 0;
    uint8_t data_[256] = {};
    int32_t threshold_ = 0;
    VekMsg* result_ = nullptr;
    VekMsg* cursorStatus_ = nullptr;
    QelMultiByteBTreePageIterated fieldPage_;
    QelPageExtent fieldPageExtent_;
    int32_t flags_ = 0;
    int32_t total_ = 0;
    QelTermKeys* keys_;
    QelBuffer conversion_;
    QelKeyCompareFn collator_ = nullptr;
    void* collatorContext_ = nullptr;
    // The last table made; one found unsuited is kept empty, so that the
    // list is not read again for nothing until its state changes.
    std::unique_ptr<QelUniversalTable> universal_;
};

#endif
