// QelCharWeightsTable: the collation weights of an 8-bit language. Every
// collation element (a byte, a contraction of several bytes, or an
// expansion defined through other elements) has a string of primary weights
// (the base letter) and one of secondary weights (accents, case).
//
// Definition text, one rule per line:
//   a A 0xE0          a weight line: its tokens share the next primary
//                     weight (11 for the first line, then 12 ... up to 254,
//                     so at most 244 lines) and take secondary weights 11,
//                     12, 13 ... in the order written
//   ae = a e          an expansion: the sequence before "=" gets the
//                     weights of the elements after it, in order
// A token is one byte when written 0x.. (hex), O.. (octal) or with decimal
// digits; a token of three or more bytes in single or double quotes is the
// bytes between them; any other token is its own bytes (two letters make a
// contraction). A value outside 0-255 is refused (0x5402C). Weights 0-10
// are never assigned: the collator uses 0 as filler and separator and 11
// as the neutral secondary weight.
//
// Index A (by first key byte, in definition order) owns the elements and is
// the stored form; index B (by first primary weight, sorted by primary then
// secondary weights) and each element's reversible flag (whether its
// weights lead back to it) are rebuilt after loading or restoring.
//
// Stored form (big-endian): bucket count 256 (32-bit); then per bucket the
// entry count N (32-bit) and N entries: key length K (32-bit), the key; when
// K > 0 the primary length P (32-bit) and the primary weights; when K > 0
// and P > 0 the secondary length S (32-bit) and the secondary weights.
#ifndef QEL_LANGUAGE_CHARWEIGHTS_H
#define QEL_LANGUAGE_CHARWEIGHTS_H

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "language/subcomponents.h"
#include "qel/textbuffer.h"

class QelInteropBuffer;
class VekMsg;

struct QelCharWeightsEntry {
    int reversible = 1;
    std::string key;
    std::string primary;
    std::string secondary;  // empty: none
};

class QelCharWeightsTable {
public:
    static constexpr unsigned kFirstWeight = 11;
    static constexpr unsigned kMaxWeightLines = 244;

    explicit QelCharWeightsTable(VekMsg*& result);
    ~QelCharWeightsTable();
    QelCharWeightsTable(const QelCharWeightsTable&) = delete;
    QelCharWeightsTable& operator=(const QelCharWeightsTable&) = delete;

    static const char* className() { return "QelCharWeightsTable"; }

    // Compiles a definition text. Errors come as 0x5406B wrapping the cause:
    // 0x5406C (a bad weight line) around 0x5402C, 0x5406D (more than 244
    // weight lines), 0x5406E / 0x5406F (a malformed expansion), 0x54070 (an
    // expansion naming an undefined element). Elements made before an error
    // stay.
    [[nodiscard]] VekMsg* load(const QelTextBuffer& definition);

    std::size_t storageSize() const;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    // 0x5402E when the stored form ends early or is malformed.
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

    // The element whose whole key matches the text at its cursor, the
    // longest such, the earlier one on a tie; the cursor moves past it.
    // With prefixes set, a key longer than the text left also matches on
    // the bytes there are (the iterator's find of a beginning).
    const QelCharWeightsEntry* elementForText(QelTextBuffer& text, int prefixes = 0) const;
    // The element of index B whose weights match at the two cursors (the
    // shortest primary weights, the earlier one on a tie); the cursors move
    // past its weights.
    const QelCharWeightsEntry* elementForWeights(QelTextBuffer& primary, QelTextBuffer& secondary) const;
    // Appends the weights of the element at the text's cursor (bytes no
    // element covers are skipped and clear reversible).
    [[nodiscard]] VekMsg* appendWeights(QelTextBuffer& text, QelTextBuffer& primary,
                                        QelTextBuffer& secondary, int& reversible) const;

    // Index B in its order (the collation elements in weight order).
    std::vector<const QelCharWeightsEntry*> weightOrder() const;
    // Index A bucket b, in definition order.
    const std::vector<QelCharWeightsEntry*>& textBucket(unsigned char b) const { return byText_[b]; }
    std::size_t entryCount() const { return entries_.size(); }

private:
    [[nodiscard]] VekMsg* compile(const QelTextBuffer& definition);
    QelCharWeightsEntry* addEntry(std::string key, std::string primary, std::string secondary);
    void rebuildWeightIndex();
    void clear();

    std::vector<std::unique_ptr<QelCharWeightsEntry>> entries_;
    std::vector<QelCharWeightsEntry*> byText_[256];
    std::vector<QelCharWeightsEntry*> byWeights_[256];
};

// Walks the collation elements of a table in weight order: at level 2 one
// element after another, at level 1 one primary weight (the elements of one
// first weight byte) after another. Positions count elements, 0 to
// length(); at level 1 a position is that of its group's first element.
class QelCharWeightsIterator : public QelCollatorIterator {
public:
    QelCharWeightsIterator(VekMsg*& err, const QelCharWeightsTable& table);

    long levels(long n) override;
    long levels() const override { return levels_; }
    // An empty text goes to the first element; the element the text begins
    // with (its whole key, or the beginning of a longer one) is gone to
    // (level 1: its group); a text no element covers whole goes to the end.
    // 1 when an element was found.
    int find(const QelTextBuffer& text) override;
    [[nodiscard]] VekMsg* get(QelTextBuffer& out) override;
    [[nodiscard]] VekMsg* fetch(QelTextBuffer& out) const override;
    long length() const override { return static_cast<long>(order_.size()); }
    int atPos(long p) override;
    long atPos() const override { return position_; }
    int atFirst() const override { return position_ == 0; }
    int atEnd() const override { return position_ == length(); }
    void toFirst() override { position_ = 0; }
    void toEnd() override { position_ = length(); }
    int operator+=(long n) override;
    int operator-=(long n) override;

private:
    long groupStart(long p) const;
    long moveGroups(long from, long n) const;  // -1 when it leaves the range

    const QelCharWeightsTable& table_;
    std::vector<const QelCharWeightsEntry*> order_;
    long levels_ = 2;
    long position_ = 0;
};

#endif
