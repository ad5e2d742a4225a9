// QelLanguageSystem: the one interface through which the engine handles text.
//
// Every database, text handle, token, character view and dictionary key
// reaches the bytes of text only through a language system: encoding
// questions (bytes per character, character counts, numbers, C strings, line
// ends, the stored form of text), scanning into tokens, canonizing,
// stemming, decompounding, cognates, stop words, paragraph breaks, and sort
// keys and their comparison. The one implementation is the language-system
// frame (frame.h), which forwards most operations to its subcomponents
// (subcomponents.h).
//
// Sort keys: toSortable's limit cuts the key to that many bytes when
// positive (-1: no limit); the level goes to the collator only. Keys are
// compared only through the language system (compare, or the comparison
// functions it hands out).
#ifndef QEL_LANGUAGE_LANGUAGESYSTEM_H
#define QEL_LANGUAGE_LANGUAGESYSTEM_H

#include "qel25m.h"

#include <cstdint>

#include "component.h"
#include "token.h"
#include "qel/qelbuffer.h"
#include "qel/searchpath.h"

class QelCollatorIterator;
class QelStopWordListIterator;

// Comparison of two sort keys (the full strength, for B-tree keys) and of
// two keys at a level; negative, zero or positive.
using QelKeyCompareFn = long (*)(void* context, const void* a, long aLength, const void* b,
                                 long bLength);
using QelStrengthCompareFn = long (*)(void* context, const void* a, long aLength, const void* b,
                                      long bLength, long level);

// The byte offset of every character of a text, ascending; filled by the
// language system's charOffsets.
struct QEL_EXPORT QelCharOffsets {
    int32_t* offsets = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;

    QelCharOffsets() = default;
    QelCharOffsets(const QelCharOffsets&) = delete;
    QelCharOffsets& operator=(const QelCharOffsets&) = delete;
    ~QelCharOffsets() { delete[] offsets; }
    // Appends one offset, growing the array by `grow` entries when full;
    // 0x40020 when it cannot grow.
    [[nodiscard]] VekMsg* push(int32_t offset, int32_t grow = 32);
};

// Option bits of scanTokens as the C interface passes them.
enum QelScanOption : int {
    kQelScanDecompound = 1,
    kQelScanStem = 2,
    kQelScanDelimiters = 4,
    kQelScanKeepStopWords = 8,
    kQelScanAtEnd = 16,
};

class QEL_EXPORT QelLanguageSystem : public QelLangSysRTTI {
public:
    ~QelLanguageSystem() override;

    void* asProtocol(const VekString& protocol, const VekString& subProtocol) override = 0;
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override = 0;
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer& out, int level) const override = 0;

    // ---- Building and the stored form ----
    [[nodiscard]] virtual VekMsg* createFromDef(const VekSearchPath& path,
                                                QelSchemaElt& definition) = 0;
    virtual long storageSize() const = 0;
    [[nodiscard]] virtual VekMsg* storeOn(QelInteropBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* restoreFrom(const VekSearchPath& path, QelInteropBuffer& in) = 0;

    // A new empty token owned by this language system, flagged delimiters.
    QelToken nullToken() const;

    virtual int hasStemmer() const = 0;
    virtual int hasDecompounder() const = 0;
    virtual int hasCognateGenerator() const = 0;
    virtual int hasParagraphScanner() const = 0;

    // Text into tokens (frame.h describes the pipeline).
    [[nodiscard]] virtual VekMsg* scanTokens(QelTextBuffer& text, QelTokenList& out, int decompound,
                                             int stem, int delimiters, int keepStopWords,
                                             int atEnd) = 0;
    // The same with the option bits of QelScanOption.
    [[nodiscard]] VekMsg* scanTokens(QelTextBuffer& text, QelTokenList& out, int options) {
        return scanTokens(text, out, options & kQelScanDecompound, options & kQelScanStem,
                          options & kQelScanDelimiters, options & kQelScanKeepStopWords,
                          options & kQelScanAtEnd);
    }

    virtual long paragraphBreaks(const QelTextBuffer& text, long start, long end, long& resumeAt,
                                 int& pending) const = 0;
    [[nodiscard]] virtual VekMsg* paragraphBreak(QelTextBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* fromSortable(const QelBuffer& key, int stemmed,
                                               QelToken& out) const = 0;
    [[nodiscard]] virtual VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const = 0;
    virtual QelStopWordListIterator* stopWordIterator(VekMsg*& err) const = 0;

    // ---- String operations ----
    virtual long stringLength(const void* s, long n) const = 0;
    virtual int isStringEqual(const void* a, long an, const void* b, long bn) const = 0;
    virtual long stringCopy(QelTextBuffer& out, const void* src, long n) const = 0;
    virtual long stringCopy(void* dst, long dstSize, const void* src, long n) const = 0;
    virtual long toCString(QelTextBuffer& out, const void* src, long n) const = 0;
    virtual long toCString(VekString& out, const void* src, long n) const = 0;
    virtual long toCString(unsigned char* dst, long dstSize, const void* src, long n) const = 0;
    virtual long fromCString(void* dst, long dstSize, const VekString& s) const = 0;
    virtual long fromCString(void* dst, long dstSize, const unsigned char* src, long n) const = 0;
    virtual long fromCString(QelTextBuffer& out, const unsigned char* src, long n) const = 0;
    virtual long fromCChar(QelTextBuffer& out, unsigned char c) const = 0;
    virtual int isNumber(long& value, const void* s, long n) const = 0;
    virtual long charCount(const void* s, long n) const = 0;
    virtual long charByteLength(const void* s, long n) const = 0;
    [[nodiscard]] virtual VekMsg* newLine(QelTextBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* nullTerminate(QelTextBuffer& text) const = 0;
    [[nodiscard]] virtual VekMsg* nullTerminator(QelTextBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* charOffsets(const unsigned char* s, long n,
                                              QelCharOffsets& table) const = 0;
    [[nodiscard]] virtual VekMsg* readLine(QelTextBuffer& src, int atEnd, QelTextBuffer& line,
                                           int& complete) const = 0;
    [[nodiscard]] virtual VekMsg* writeLine(QelTextBuffer& out, QelTextBuffer& text) const = 0;
    virtual long textStorageSize(const QelTextBuffer& text, long n) const = 0;
    [[nodiscard]] virtual VekMsg* textStoreOn(QelInteropBuffer& out, const QelTextBuffer& text,
                                              long n) const = 0;
    [[nodiscard]] virtual VekMsg* textRestoreFrom(QelInteropBuffer& in, long n,
                                                  QelTextBuffer& text) const = 0;

    // ---- Canonizing and sort keys ----
    [[nodiscard]] virtual VekMsg* canonize(VekString& s) const = 0;
    [[nodiscard]] virtual VekMsg* canonize(QelBuffer& b) const = 0;
    [[nodiscard]] virtual VekMsg* canonize(QelTextBuffer& text) const = 0;
    virtual long collationLevels() const = 0;
    [[nodiscard]] virtual VekMsg* toSortable(const VekString& text, QelBuffer& key, long maxLength,
                                             long level) const = 0;
    [[nodiscard]] virtual VekMsg* toSortable(const QelBuffer& text, QelBuffer& key, long maxLength,
                                             long level) const = 0;
    [[nodiscard]] virtual VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key,
                                             long maxLength, long level) const = 0;
    virtual QelKeyCompareFn keyCompareFunction(void*& context) const = 0;
    virtual QelStrengthCompareFn strengthCompareFunction(void*& context) const = 0;
    virtual QelCollatorIterator* collatorIterator(VekMsg*& err) const = 0;
    // 1 only with a stemmer, a text at least its minimum stemmable length
    // long, and no digit in it.
    virtual int isStemmable(const QelTextBuffer& text) const = 0;
    virtual void setOptionByte(unsigned char b) = 0;
    virtual unsigned char optionByte() const = 0;
    [[nodiscard]] virtual VekMsg* decompound(const QelToken& word, QelTokenList& parts) const = 0;
    [[nodiscard]] virtual VekMsg* stem(const QelToken& in, QelToken& out) const = 0;
    [[nodiscard]] virtual VekMsg* cognates(const QelToken& word, int stemmed,
                                           QelWordOccurrenceIterator& words,
                                           QelTokenGeneratorIterator*& out) const = 0;

    // ---- Comparisons (not virtual) ----
    long compare(const QelBuffer& a, const QelBuffer& b, long level) const;
    long compare(const void* a, long aLength, const void* b, long bLength, long level) const;
    [[nodiscard]] VekMsg* compareText(const QelTextBuffer& a, const QelTextBuffer& b, long& result,
                                      long level) const;
    int isStemmable(const QelToken& t) const { return isStemmable(t.text()); }

protected:
    // Protocol the language-system text; err set to null.
    explicit QelLanguageSystem(VekMsg*& err);

    void* baseLanguageAsProtocol(const VekString& p, const VekString& s) {
        return baseAsProtocol(p, s);
    }
};

// The component base of language systems.
class QEL_EXPORT QelLanguageSystemComponent : public QelComponent {
public:
    int operator==(const QelComponentSpec& s) const override = 0;
    int operator==(const QelComponent& c) const override = 0;
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override = 0;

protected:
    QelLanguageSystemComponent();
    explicit QelLanguageSystemComponent(const QelComponentSpec& spec);
};

#endif
