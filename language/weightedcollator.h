// QelCollatorWeighted8Bit: orders 8-bit text by a collation weights table
// (charweights.h) on two levels, primary weights (the base letter) and
// secondary weights (accents, case).
//
// Sort key of a text, made from its first 83 bytes:
//   primary weights (P bytes), 0, secondary weights (S bytes, aligned with
//   the primary weights, 0 where an element has none; all 11 at level 1),
//   the (cut) text when the weights do not lead back to it (T bytes), then
//   the bytes T, S and P.
// The empty text has the empty key; any other key has at least 4 bytes.
// The 83-byte prefix is part of the stored format of every index built with
// this collator: two words that agree in their first 83 bytes have one key.
//
// Keys compare by their primary parts (bytewise, a shorter prefix first)
// and, at strength 2 or -1 (full), then by their secondary parts; keys
// shorter than 4 bytes by their lengths.
#ifndef QEL_LANGUAGE_WEIGHTEDCOLLATOR_H
#define QEL_LANGUAGE_WEIGHTEDCOLLATOR_H

#include <cstddef>

#include "language/charweights.h"
#include "qel/qelbuffer.h"
#include "qel/schemaelt.h"
#include "qel/textbuffer.h"

class QelInteropBuffer;
class VekMsg;
class VekString;

// (context, key a, length of a, key b, length of b): below 0, 0 or above 0.
using QelKeyCompareFunction = long (*)(void*, const void*, long, const void*, long);
// The same with a strength as sixth argument (1 primary only; 2 or -1 full).
using QelStrengthCompareFunction = long (*)(void*, const void*, long, const void*, long, long);

class QelWeightedKeys {
public:
    static constexpr long kKeyTextLimit = 83;
    static constexpr unsigned char kNeutralSecondary = 11;

    QelWeightedKeys();
    ~QelWeightedKeys();
    QelWeightedKeys(const QelWeightedKeys&) = delete;
    QelWeightedKeys& operator=(const QelWeightedKeys&) = delete;

    static const char* className() { return "QelCollatorWeighted8Bit"; }

    // Reads a weights file rule by rule ('#' comments, '\' continuations)
    // and compiles it; a read error comes as 0x54033 (rule, line, file,
    // rule text) around the cause.
    [[nodiscard]] VekMsg* loadWeightsFile(const VekString& fileName);
    // Compiles a definition text.
    [[nodiscard]] VekMsg* loadWeights(const QelTextBuffer& definition);
    // The options; the full-compare flag is set when their value under
    // schema key 0x581C4 is the keyword of 0x58078.
    void setOptions(const QelSchemaElt& options);
    const QelSchemaElt& options() const { return options_; }
    int fullCompare() const { return fullCompare_; }
    const QelCharWeightsTable* table() const { return table_; }

    // The key of a text (see the header). maxLength above 0 limits the key's
    // length; level 1 makes every secondary weight 11. 0x54059 when the
    // primary or secondary weights pass 255 bytes (the key then holds one
    // 0 byte).
    [[nodiscard]] VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const;
    // The text a key leads back to (the stored text, or the elements its
    // weights name, as far as they match); the cursor ends at 0.
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& text) const;

    // The full comparison when the options ask for it (context this), else
    // null (keys then compare byte by byte).
    QelKeyCompareFunction keyCompareFunction(void*& context) const;
    QelStrengthCompareFunction strengthCompareFunction(void*& context) const;
    static long compareKeys(void* context, const void* a, long na, const void* b, long nb, long strength);
    static long compareFull(void* context, const void* a, long na, const void* b, long nb);

    // Options in the binary schema form, then the weights table.
    std::size_t storageSize() const;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    // withOptions 0: a stored form without options (version 1.0).
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b, int withOptions);

private:
    QelCharWeightsTable* table_ = nullptr;
    QelSchemaElt options_;
    int fullCompare_ = 0;
    mutable QelTextBuffer primary_;
    mutable QelTextBuffer secondary_;
    mutable QelTextBuffer view_;
};

#endif
