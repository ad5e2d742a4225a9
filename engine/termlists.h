// Document term lists: for every indexed document, what removing it from the
// index needs, so that a delete or an update never reads the document's
// source again (the source may have changed or gone since it was indexed).
//
// A removal reads the document's hits from the postings of the terms its
// list names and removes exactly those hits; so the list holds the terms
// (dictionary keys) and the fields with numeric postings, not the hits
// themselves. A list may name more than the index holds for the document
// (words removed later with the field-content calls): a term without hits of
// the document removes nothing. Besides, the list keeps the document's word
// count, the value of its universal posting.
//
// Stored form of one list, every number a Kt number (ktnumber.h):
//
//   format (1)
//   word count
//   n, then n numeric field numbers, ascending
//   t, then the heads of t terms in ascending byte order, each term
//     front-coded against the one before it (the first against the empty
//     key): a shared prefix of p bytes, then s >= 1 bytes of its own
//     (p + s <= 255). A head is one byte, flag << 7 | p << 4 | s, for
//     p <= 7 and s <= 15; otherwise the byte flag << 7 followed by p and s.
//     The flag is 1 when every byte of the suffix is a letter 'a' to 'z'.
//   the letters of the flagged suffixes, in term order, five bits each
//     ('a' 0 to 'z' 25), from the high bit of the first byte on; the last
//     byte's unused bits are 0
//   the bytes of the other suffixes, in term order.
//
// The lists live in one B-tree of the database's main page store, named
// "Term List File 1.0" (keys of 6 bytes, data of at most 255): a list is cut
// into parts of 255 bytes, part i under the key of the document number (4
// bytes big-endian) and i (2 bytes big-endian). A database made before the
// lists were kept has no such B-tree until its first update makes one.
#ifndef QEL_ENGINE_TERMLISTS_H
#define QEL_ENGINE_TERMLISTS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel/vekerror.h"

class QelBTreeFile;
class QelPageManager;

enum : int32_t {
    kQelTermListDamaged = 0x5E301,   // (document) a stored term list that does not decode
    kQelTermListNoLegacy = 0x5E302,  // (document) a document without a term list, removed from its record
    kQelTermListStore = 0x5E303,     // (document) a term list that cannot be read or written
};

// What a document's removal needs.
struct QelDocumentTerms {
    uint32_t wordCount = 0;
    std::vector<uint16_t> numericFields;
    std::vector<std::string> terms;

    // Sorts and removes repeats (terms bytewise, fields ascending).
    void normalize();
    // Adds the other list's terms and fields (both normalized); the word
    // count stays.
    void add(const QelDocumentTerms& other);
    void clear();
    bool empty() const { return terms.empty() && numericFields.empty(); }
};

// The stored form of a normalized list (terms of 1 to 255 bytes).
void encodeTermList(const QelDocumentTerms& terms, std::string& out);
// The same from its parts: the fields ascending, the terms ascending and
// without repeats.
void encodeTermList(uint32_t wordCount, const std::vector<uint16_t>& numericFields,
                    const std::vector<std::string_view>& terms, std::string& out);
// Reads a stored list of length bytes: null, or 0x5E301 with the document
// when the bytes are not a list (a code past the bytes, a term out of order
// or too long, bytes left over).
[[nodiscard]] VekMsg* decodeTermList(const uint8_t* bytes, size_t length, uint32_t document,
                                     QelDocumentTerms& out);

class QelTermListFile {
public:
    static constexpr const char* kName = "Term List File 1.0";
    static constexpr uint16_t kKeyLength = 6;
    static constexpr uint16_t kPartBytes = 255;

    // Whether the page store holds the B-tree.
    static bool existsIn(QelPageManager* pm);
    // A new, empty B-tree in the store (inside its write transaction).
    static QelTermListFile* create(QelPageManager* pm, uint16_t pageSize, uint16_t nodeSize, long cacheBytes,
                                   VekMsg** status);
    // The store's B-tree; mode 1 allows changes.
    static QelTermListFile* open(QelPageManager* pm, long cacheBytes, int mode, VekMsg** status);
    ~QelTermListFile();
    QelTermListFile(const QelTermListFile&) = delete;
    QelTermListFile& operator=(const QelTermListFile&) = delete;

    // The list of a document; *found false (out cleared) when it has none.
    [[nodiscard]] VekMsg* read(uint32_t document, QelDocumentTerms& out, bool* found);
    // Stores the list as the document's, replacing the one it had; with
    // replace false the caller knows it had none (none is looked for).
    [[nodiscard]] VekMsg* write(uint32_t document, const QelDocumentTerms& terms, bool replace = true);
    // The same with the list in its stored form.
    [[nodiscard]] VekMsg* writeStored(uint32_t document, const std::string& bytes, bool replace = true);
    // Removes the document's list; *found false when it had none.
    [[nodiscard]] VekMsg* remove(uint32_t document, bool* found);
    // The first document above after with a list (0: from the first), its
    // list into out; *document 0 past the last.
    [[nodiscard]] VekMsg* next(uint32_t after, uint32_t* document, QelDocumentTerms& out);

    [[nodiscard]] VekMsg* start(int mode, int reload);
    // Writes what is pending and readies the B-tree.
    [[nodiscard]] VekMsg* ready();
    [[nodiscard]] VekMsg* abort();

    QelBTreeFile* tree() const { return tree_; }

private:
    explicit QelTermListFile(QelBTreeFile* tree) : tree_(tree) {}
    // The file over a B-tree just made or opened (deleted when it failed).
    static QelTermListFile* wrap(QelBTreeFile* tree, VekMsg** status);
    // The stored bytes of the document's list (empty when none).
    [[nodiscard]] VekMsg* readBytes(uint32_t document, std::string& bytes);
    [[nodiscard]] VekMsg* removeParts(uint32_t document, bool* found);

    QelBTreeFile* tree_;
};

#endif
