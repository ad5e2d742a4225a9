// The German decompounder: splits compounds into the words they are made
// of, with the help of a dictionary of known words kept in a page-store
// file.
//
// Decomposition record (the data of every dictionary entry, and the answer
// of a search): a flags byte (1 the decomposition is settled: its parts, or
// without parts the word itself; 2 no part recorded; 4 stored), the number
// of parts (0-255), then the parts in word order, each a length byte and
// that many bytes. A fresh record is the two bytes 2, 0.
//
// Dictionary: a page-store file holding the B-tree "QelGermanDictionary",
// key = a word as the language system hands it over (canonized), data = its
// record. The decompounder opens it read-only and reads it in read
// transactions: it never writes, takes no write lock and leaves no marker,
// so one dictionary file can serve every database and process at once.
// tools/qelgermandict builds such a file from a word list.
//
// Search for a word w with a level budget n (the level limit, -1 for none):
// a settled record of w in the dictionary is the answer as it stands;
// otherwise, with n >= 1, w is split: words shorter than 6 bytes are kept;
// the key just before w (when w is a key) may give the first parts, whose
// rest must be a dictionary word (searched with n - 1; a rest of more than
// 6 bytes that is none may lose its first byte, a linking letter); failing
// that the keys before w's place that are prefixes of w are tried, longest
// first, each with its rest; a word still unsplit that is in the dictionary
// is a plain word. decompound keeps words shorter than 7 bytes whole.
//
// Definition entry: (german (dictionary = "file" levels = n)), levels a
// number, "none" (0: only stored decompositions of whole words) or
// "unlimited" (-1, the default). Stored form after the component spec: the
// file name as given (a stored string) and the level limit (32-bit).
#ifndef QEL_LANGUAGE_DECOMPOUNDER_H
#define QEL_LANGUAGE_DECOMPOUNDER_H

#include <memory>
#include <string>
#include <vector>

#include "language/subcomponents.h"

class QelPageManager;
class QelBTreeFile;

class QelDecompoundResult {
public:
    enum Flag : uint8_t { kSettled = 1, kNoPart = 2, kStored = 4 };

    QelDecompoundResult() { reset(); }
    void reset() { bytes_.assign({kNoPart, 0}); }
    // The bytes of a record; false (and a fresh record) for bytes that are
    // no record: too short, or parts that do not fit them exactly.
    bool assign(const unsigned char* bytes, long n);
    [[nodiscard]] VekMsg* addPart(const unsigned char* bytes, long n);
    [[nodiscard]] VekMsg* appendParts(const QelDecompoundResult& other);
    void settleAsWord() { bytes_.assign({static_cast<unsigned char>(kSettled | kNoPart), 0}); }

    int flags() const { return bytes_[0]; }
    bool settled() const { return (bytes_[0] & kSettled) != 0; }
    long parts() const { return bytes_[1]; }
    // Part i (0-based).
    std::string part(long i) const;
    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
};

class QelGermanDictionary {
public:
    static constexpr const char* kTreeName = "QelGermanDictionary";

    explicit QelGermanDictionary(const VekString& path);
    QelGermanDictionary(const QelGermanDictionary&) = delete;
    QelGermanDictionary& operator=(const QelGermanDictionary&) = delete;
    // Closes an open dictionary; a failure is reported (344253), not returned.
    ~QelGermanDictionary();

    // Opens the file read-only: 344242 when the page store cannot be
    // opened, the state's message wrapped in 344152 when the file is not
    // clean, 344243 without the word tree; every failure wrapped in 344250.
    [[nodiscard]] VekMsg* open();
    [[nodiscard]] VekMsg* close();
    int isOpen() const { return tree_ != nullptr; }

    // The record of the word into rec (a fresh record when absent, which is
    // no failure); found tells whether it is present. Failures 344254.
    [[nodiscard]] VekMsg* find(const std::string& word, QelDecompoundResult& rec, bool& found);
    // When the word is present: the key before it and its record (found
    // false when the word is absent or the first key). Failures 344257.
    [[nodiscard]] VekMsg* keyBefore(const std::string& word, std::string& key, QelDecompoundResult& rec,
                                    bool& found);
    // The key before the cursor (where the last find left it) and its
    // record; found false before the first key.
    [[nodiscard]] VekMsg* previous(std::string& key, QelDecompoundResult& rec, bool& found);
    int contains(const std::string& word);

    const VekString& path() const { return path_; }

private:
    VekString path_;
    std::unique_ptr<QelPageManager> pages_;
    std::unique_ptr<QelBTreeFile> tree_;
};

// Builds a dictionary file (which must not exist) from a word list: one
// entry a line, "word" for a plain word or "word = part part ..." for a
// stored decomposition, "word =" for a known word whose parts are not
// recorded (they are searched); '#' starts a comment; words are taken as they are
// (as the language system canonizes them: the shipped definitions fold
// A-Z to lower case, so the list is written in lower case). 0 on success,
// else a result; a word twice, a word or part longer than 255 bytes or a
// decomposition of more than 255 parts is refused with the line's number.
[[nodiscard]] VekMsg* qelBuildGermanDictionary(const VekString& path, const std::string& wordList);

class QelGermanDecompounder : public QelDecompounder {
public:
    explicit QelGermanDecompounder(VekMsg*& err);
    ~QelGermanDecompounder() override;

    void* asProtocol(const VekString& p, const VekString& s) override { return baseAsProtocol(p, s); }
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {
        return baseTestCompatibility(other);
    }
    const char* className() const override { return "QelGermanDecompounder"; }
    [[nodiscard]] VekMsg* locale(VekString& a, VekString& b, VekString& c) const override;
    unsigned short minBytesPerCharacter() const override { return 1; }
    unsigned short maxBytesPerCharacter() const override { return 1; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    // Closes the dictionary and opens it again.
    [[nodiscard]] VekMsg* forkInitialize() override;
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* decompound(const QelToken& word, QelTokenList& list) const override;

    int32_t levelLimit() const { return levels_; }
    const VekString& fileName() const { return fileName_; }
    const VekString& resolvedPath() const { return resolved_; }
    // The search of a word with a budget (tests read it directly).
    [[nodiscard]] VekMsg* search(const std::string& w, long n, QelDecompoundResult& out) const;

private:
    [[nodiscard]] VekMsg* openDictionary(const VekSearchPath& path);
    [[nodiscard]] VekMsg* split(const std::string& w, long n, QelDecompoundResult& out) const;
    [[nodiscard]] VekMsg* rest(const std::string& r, long n, bool& accepted, std::string& taken,
                               QelDecompoundResult& out) const;
    [[nodiscard]] VekMsg* backtrack(const std::string& w, long n, QelDecompoundResult& out) const;

    std::unique_ptr<QelGermanDictionary> dictionary_;
    int32_t levels_ = -1;
    VekString fileName_;
    VekString resolved_;
};

class QelGermanDecompoundComponent : public QelDecompounderComponent {
public:
    QelGermanDecompoundComponent();
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<QelGermanDecompounder>(err, true);
    }
};

#endif
