// Stop-word lists: the words the token scanner marks as stop words.
//
// QelGenericStopWordList keeps its words, canonized, as the keys of one
// in-memory slotted B-tree page (storage/btreepage.h) without data: keys of
// 1 to 255 bytes in byte order, searched by bisection. The page starts at
// 4096 bytes and grows by 2048 when an insertion finds it full, to no more
// than 64512 bytes.
//
// A stop-word file holds one word per line; a CR LF line end reads as LF,
// empty lines are skipped, each word is canonized by the language system
// before it is inserted and cut to 255 bytes. A word that comes twice is
// kept once and the repeat reported as a warning (344284): one repeated
// line does not make the whole list, and with it the language system,
// unusable.
//
// Stored form (big-endian): the 32-bit count, then per word in page order a
// 32-bit length (1..255) and the bytes.
//
// QelStopWordMultiByte is the stop-word subcomponent over such a list
// (component QelStopWordMultiByteComponent, protocol "stop words"); it works
// for text of any character width, as it compares canonized bytes only.
// Its definition entry names the file: (multibyte "stopwords.txt"). Its
// stored form is its component spec, then the list's stored form.
#ifndef QEL_LANGUAGE_STOPWORDS_H
#define QEL_LANGUAGE_STOPWORDS_H

#include <memory>

#include "language/subcomponents.h"

class QelMultiByteBTreePageIterated;

enum QelStopWordMessage : long {
    kQelStopShortBuffer = 344278,     // the stored list runs past its buffer
    kQelStopRestoreFailed = 344279,   // wrapper: %1 words read of %2
    kQelStopNegativeCount = 344280,   // %1 the count
    kQelStopBadLength = 344281,       // %1 the word length
    kQelStopRepeatedWord = 344284,    // warning: %1 the word, %2 the file
    kQelStopShortRead = 344326,       // %1 read, %2 the size, %3 the file
};

// The words and the cursor shared by the list and its iterators.
struct QelStopWordTable {
    int32_t cursor = 0;
    std::unique_ptr<QelMultiByteBTreePageIterated> page;
};

class QelGenericStopWordList {
public:
    static constexpr long kMaxWord = 255;
    static constexpr int kFirstBlock = 4096;
    static constexpr int kBlockStep = 2048;
    static constexpr int kMaxBlock = 64512;

    explicit QelGenericStopWordList(VekMsg*& err);
    // A copy has a table of its own with the same words.
    QelGenericStopWordList(const QelGenericStopWordList& other);
    QelGenericStopWordList& operator=(const QelGenericStopWordList&) = delete;
    ~QelGenericStopWordList();

    const char* className() const { return "QelGenericStopWordList"; }
    long length() const;
    [[nodiscard]] VekMsg* num(long& n) const {
        n = length();
        return nullptr;
    }

    // Reads a stop-word file (see above). The first failure of canonizing
    // or inserting ends the reading; the words before it stay.
    [[nodiscard]] VekMsg* readList(const QelLanguageSystem& ls, const VekString& fileName);
    // Reads the words of a text already in memory, as readList does;
    // source names it in warnings.
    [[nodiscard]] VekMsg* readText(const QelLanguageSystem& ls, QelTextBuffer& text,
                                   const VekString& source);

    // 1 when the first min(n, 255) bytes are a word of the list.
    int isStopWord(const void* bytes, long n) const;
    int isStopWord(const QelTextBuffer& text) const { return isStopWord(text.data(), text.length()); }

    // The i-th word into out; the cursor becomes i. 352300 outside the list.
    [[nodiscard]] VekMsg* itemAt(long i, QelTextBuffer& out) const;
    // Inserts the bytes (at most 255) as they are; a word present gives the
    // page's 352293; no room even at 64512 bytes its 352294.
    [[nodiscard]] VekMsg* insert(const QelTextBuffer& word);
    [[nodiscard]] VekMsg* insert(const void* bytes, long n);

    QelStopWordListIterator* iterator(VekMsg*& err) const;

    long storageSize() const;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const;
    // Replaces the words by the stored ones; a failure leaves the words read
    // before it and is wrapped in 344279.
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& ls, QelInteropBuffer& in);

    QelStopWordTable& table() const { return *table_; }

private:
    const QelLanguageSystem* ls_ = nullptr;
    std::unique_ptr<QelStopWordTable> table_;
};

class QelStopWordMultiByte : public QelStopWordList {
public:
    explicit QelStopWordMultiByte(VekMsg*& err);

    void* asProtocol(const VekString& p, const VekString& s) override { return baseAsProtocol(p, s); }
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {
        return baseTestCompatibility(other);
    }
    const char* className() const override { return "QelStopWordMultiByte"; }
    [[nodiscard]] VekMsg* locale(VekString& a, VekString& b, VekString& c) const override {
        a.clear();
        b.clear();
        c.clear();
        return nullptr;
    }
    unsigned short minBytesPerCharacter() const override { return 0; }
    unsigned short maxBytesPerCharacter() const override { return 0; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    [[nodiscard]] VekMsg* forkInitialize() override { return nullptr; }

    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize() + list_.storageSize(); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;

    int isStopWord(const QelToken& word) const override { return list_.isStopWord(word.text()); }
    int isStopWord(const QelTextBuffer& word) const override { return list_.isStopWord(word); }
    int isStopWord(const void* bytes, long n) const override { return list_.isStopWord(bytes, n); }
    long length() const override { return list_.length(); }
    QelStopWordListIterator* iterator(VekMsg*& err) const override { return list_.iterator(err); }
    [[nodiscard]] VekMsg* num(long& n) const override { return list_.num(n); }
    [[nodiscard]] VekMsg* itemAt(long i, QelTextBuffer& out) const override {
        return list_.itemAt(i, out);
    }
    [[nodiscard]] VekMsg* insert(QelTextBuffer& word) override { return list_.insert(word); }

    const VekString& path() const { return path_; }
    QelGenericStopWordList& list() { return list_; }

private:
    const QelLanguageSystem* owner_ = nullptr;
    VekString path_;
    uint16_t flagA_ = 1, flagB_ = 1;
    QelGenericStopWordList list_;
};

class QelStopWordMultiByteComponent : public QelStopWordListComponent {
public:
    QelStopWordMultiByteComponent();
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    // The usual match, or the same protocol with the subprotocol equal or
    // the generic one (the standard 8-bit text).
    int matches(const QelComponentSpec& s) const override;
    int matches(const QelComponent& c) const override { return matches(c.componentSpec()); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<QelStopWordMultiByte>(err, true);
    }
};

#endif
