// QelLanguageSystemFrame: the language system assembled from one
// subcomponent of each kind.
//
// Built from a definition (createFromDef) or from its stored form
// (restoreFrom), always on a frame fresh from its component. Each piece is
// found in the component dictionary by protocol and subprotocol (the first
// match wins) and made by that component.
//
// Definition: a pair whose value is an association: locale strings under
// schema keys 360669, 360805, 360574; one entry per piece keyed by its
// protocol text (string operations, word scanner and paragraph scanner
// required; stemmer, decompounder, cognate generator, collator and stop
// words optional); the canonizer under "canonize before scanning" (360759),
// "after scanning" (360753) or "it decides" (360448). Each entry's value is a
// list: the subprotocol, then the implementation's options.
//
// Stored form (big-endian): the frame's QelComponentSpec; the three locale
// strings (32-bit length and bytes each); nine blocks, each a 32-bit length n
// and the n bytes of the piece's own stored form (0 for an absent piece), in
// the order string operations, canonizer, word scanner, stemmer,
// decompounder, cognate generator, collator, stop words, paragraph scanner.
// A frame of version 1.0 wrote one more canonizer block after the word
// scanner's; it is read.
//
// scanTokens is the scanning pipeline:
//   pass 1: the output list is emptied (its tokens kept for reuse); a frame
//     that canonizes before scanning canonizes the whole text in place when
//     its cursor is at the start (a change of length is 0x54055, a cursor
//     left beyond the start 0x54057); the word scanner finds (start, end)
//     pairs from the cursor; with delimiters a token (flags 8) is made for
//     the bytes between words, and each word becomes a token (flags 1),
//     unless, when stop words are dropped and the text was canonized
//     before, the stop-word list knows it (no token is made for it). With
//     atEnd a word may touch the end of the text, and delimiter text after
//     the last word is returned.
//   pass 2: tokens are canonized one by one unless the text was canonized
//     before; empty tokens and stop words get the stop-word flag (4) instead
//     of the word flag and are dropped unless kept; with decompound the
//     decompounder's parts replace a compound (stop words among them handled
//     the same way); words get the number flag (16) when they are numbers,
//     and with stem the stemmer stems every stemmable word in place.
// The first failure ends the scan; tokens made before it stay in the list.
// The frame's work lists make the scan non-reentrant on one frame.
#ifndef QEL_LANGUAGE_FRAME_H
#define QEL_LANGUAGE_FRAME_H

#include "language/subcomponents.h"

// Schema keys the frame reads from a definition.
enum QelFrameDefinitionKey : long {
    kQelKeyLocale1 = 360669,
    kQelKeyLocale2 = 360805,
    kQelKeyLocale3 = 360574,
    kQelKeyCanonizeBefore = 360759,
    kQelKeyCanonizeAfter = 360753,
    kQelKeyCanonizeEither = 360448,
};

class QelLanguageSystemFrame : public QelLanguageSystem {
public:
    explicit QelLanguageSystemFrame(VekMsg*& err);
    ~QelLanguageSystemFrame() override;

    // ---- Identity ----
    void* asProtocol(const VekString& protocol, const VekString& subProtocol) override;
    const char* className() const override { return "QelLanguageSystemFrame"; }
    [[nodiscard]] VekMsg* locale(VekString& a, VekString& b, VekString& c) const override;
    unsigned short minBytesPerCharacter() const override { return minWidth_; }
    unsigned short maxBytesPerCharacter() const override { return maxWidth_; }
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {
        return baseTestCompatibility(other);
    }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    [[nodiscard]] VekMsg* forkInitialize() override { return nullptr; }

    // ---- Building and the stored form ----
    [[nodiscard]] VekMsg* createFromDef(const VekSearchPath& path, QelSchemaElt& definition) override;
    long storageSize() const override;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const VekSearchPath& path, QelInteropBuffer& in) override;

    int hasStemmer() const override { return stemmer_ != nullptr; }
    int hasDecompounder() const override { return decompounder_ != nullptr; }
    int hasCognateGenerator() const override { return cognates_ != nullptr; }
    int hasParagraphScanner() const override { return paragraphs_ != nullptr; }

    using QelLanguageSystem::scanTokens;
    [[nodiscard]] VekMsg* scanTokens(QelTextBuffer& text, QelTokenList& out, int decompound,
                                     int stem, int delimiters, int keepStopWords,
                                     int atEnd) override;

    long paragraphBreaks(const QelTextBuffer& text, long start, long end, long& resumeAt,
                         int& pending) const override;
    [[nodiscard]] VekMsg* paragraphBreak(QelTextBuffer& out) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, int stemmed,
                                       QelToken& out) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const override;
    QelStopWordListIterator* stopWordIterator(VekMsg*& err) const override;

    // ---- String operations (forwarded) ----
    long stringLength(const void* s, long n) const override { return ops_->stringLength(s, n); }
    int isStringEqual(const void* a, long an, const void* b, long bn) const override {
        return ops_->isStringEqual(a, an, b, bn);
    }
    long stringCopy(QelTextBuffer& out, const void* src, long n) const override {
        return ops_->stringCopy(out, src, n);
    }
    long stringCopy(void* dst, long dstSize, const void* src, long n) const override {
        return ops_->stringCopy(dst, dstSize, src, n);
    }
    long toCString(QelTextBuffer& out, const void* src, long n) const override {
        return ops_->toCString(out, src, n);
    }
    long toCString(VekString& out, const void* src, long n) const override {
        return ops_->toCString(out, src, n);
    }
    long toCString(unsigned char* dst, long dstSize, const void* src, long n) const override {
        return ops_->toCString(dst, dstSize, src, n);
    }
    long fromCString(void* dst, long dstSize, const VekString& s) const override {
        return ops_->fromCString(dst, dstSize, s);
    }
    long fromCString(void* dst, long dstSize, const unsigned char* src, long n) const override {
        return ops_->fromCString(dst, dstSize, src, n);
    }
    long fromCString(QelTextBuffer& out, const unsigned char* src, long n) const override {
        return ops_->fromCString(out, src, n);
    }
    long fromCChar(QelTextBuffer& out, unsigned char c) const override {
        return ops_->fromCChar(out, c);
    }
    int isNumber(long& value, const void* s, long n) const override {
        return ops_->isNumber(value, s, n);
    }
    long charCount(const void* s, long n) const override { return ops_->charCount(s, n); }
    long charByteLength(const void* s, long n) const override { return ops_->charByteLength(s, n); }
    [[nodiscard]] VekMsg* newLine(QelTextBuffer& out) const override { return ops_->newLine(out); }
    [[nodiscard]] VekMsg* nullTerminate(QelTextBuffer& text) const override { return ops_->nullTerminate(text); }
    [[nodiscard]] VekMsg* nullTerminator(QelTextBuffer& out) const override { return ops_->nullTerminator(out); }
    [[nodiscard]] VekMsg* charOffsets(const unsigned char* s, long n, QelCharOffsets& t) const override {
        return ops_->charOffsets(s, n, t);
    }
    [[nodiscard]] VekMsg* readLine(QelTextBuffer& src, int atEnd, QelTextBuffer& line,
                     int& complete) const override {
        return ops_->readLine(src, atEnd, line, complete);
    }
    [[nodiscard]] VekMsg* writeLine(QelTextBuffer& out, QelTextBuffer& text) const override {
        return ops_->writeLine(out, text);
    }
    long textStorageSize(const QelTextBuffer& text, long n) const override {
        return ops_->textStorageSize(text, n);
    }
    [[nodiscard]] VekMsg* textStoreOn(QelInteropBuffer& out, const QelTextBuffer& text, long n) const override {
        return ops_->textStoreOn(out, text, n);
    }
    [[nodiscard]] VekMsg* textRestoreFrom(QelInteropBuffer& in, long n, QelTextBuffer& text) const override {
        return ops_->textRestoreFrom(in, n, text);
    }

    // ---- Canonizing and sort keys ----
    [[nodiscard]] VekMsg* canonize(VekString& s) const override;
    [[nodiscard]] VekMsg* canonize(QelBuffer& b) const override;
    [[nodiscard]] VekMsg* canonize(QelTextBuffer& text) const override;
    long collationLevels() const override { return collator_ ? collator_->levels() : 1; }
    [[nodiscard]] VekMsg* toSortable(const VekString& text, QelBuffer& key, long maxLength,
                                     long level) const override;
    [[nodiscard]] VekMsg* toSortable(const QelBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const override;
    [[nodiscard]] VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const override;
    QelKeyCompareFn keyCompareFunction(void*& context) const override;
    QelStrengthCompareFn strengthCompareFunction(void*& context) const override;
    QelCollatorIterator* collatorIterator(VekMsg*& err) const override;
    using QelLanguageSystem::isStemmable;
    int isStemmable(const QelTextBuffer& text) const override;
    void setOptionByte(unsigned char b) override { optionByte_ = b; }
    unsigned char optionByte() const override { return optionByte_; }
    [[nodiscard]] VekMsg* decompound(const QelToken& word, QelTokenList& parts) const override;
    [[nodiscard]] VekMsg* stem(const QelToken& in, QelToken& out) const override;
    [[nodiscard]] VekMsg* cognates(const QelToken& word, int stemmed,
                                   QelWordOccurrenceIterator& words,
                                   QelTokenGeneratorIterator*& out) const override;

    // ---- The pieces ----
    const QelCanonizer* canonizer() const { return canonizer_; }
    int preCanonize() const { return preCanonize_; }
    const QelWordScanner* wordScanner() const { return scanner_; }
    const QelStemmer* stemmer() const { return stemmer_; }
    const QelDecompounder* decompounder() const { return decompounder_; }
    const QelCognateGenerator* cognateGenerator() const { return cognates_; }
    const QelCollator* collator() const { return collator_; }
    const QelStringOps* stringOps() const { return ops_; }
    const QelParagraphScan* paragraphScanner() const { return paragraphs_; }
    const QelStopWordList* stopWords() const { return stopWords_; }

private:
    QelLangFrameSubcomponent* makeSubcomponent(VekMsg*& err, const VekSearchPath& path,
                                               const QelSchemaElt& definition,
                                               const QelSchemaElt& key, long protocol,
                                               bool required);
    QelLangFrameSubcomponent* findAndMakeSubcomponent(VekMsg*& err, const QelComponentSpec& spec);
    QelLangFrameSubcomponent* restoreSubcomponent(VekMsg*& err, const VekSearchPath& path,
                                                  QelInteropBuffer& in, bool required);
    // Takes the canonizer found under one key; a second one is 344351.
    [[nodiscard]] VekMsg* adoptCanonizer(QelLangFrameSubcomponent* piece, int pre, bool decides);
    [[nodiscard]] VekMsg* markStopWords(QelTokenList& out, long first, int keep);
    [[nodiscard]] VekMsg* splitCompounds(QelTokenList& out, long first, int keep);

    VekString locale1_, locale2_, locale3_;
    QelCanonizer* canonizer_ = nullptr;
    int preCanonize_ = 0;
    QelWordScanner* scanner_ = nullptr;
    QelStemmer* stemmer_ = nullptr;
    QelDecompounder* decompounder_ = nullptr;
    QelCognateGenerator* cognates_ = nullptr;
    QelCollator* collator_ = nullptr;
    QelStringOps* ops_ = nullptr;
    QelParagraphScan* paragraphs_ = nullptr;
    QelStopWordList* stopWords_ = nullptr;
    unsigned char optionByte_ = 0;
    unsigned short minWidth_ = 0, maxWidth_ = 0;
    QelTokenList* work_ = nullptr;
    QelWordOffsetList* words_ = nullptr;
};

class QelLanguageSystemFrameComponent : public QelLanguageSystemComponent {
public:
    QelLanguageSystemFrameComponent();
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<QelLanguageSystemFrame>(err, false);
    }
};

#endif
