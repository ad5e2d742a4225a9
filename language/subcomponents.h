// The nine kinds of subcomponent a language-system frame is made of, their
// component bases, the collator and stop-word iterators, and QelLssBase, the
// base of subcomponents whose work is done by a client's callback table.
//
// Every subcomponent is a QelLangFrameSubcomponent: the identity of
// QelLangSysRTTI plus four storage operations. Its stored form begins with
// its own QelComponentSpec followed by whatever the kind stores, and
// storageSize counts both. The frame reads the component spec first to find
// the component again, then hands the whole block to restoreFrom, which
// reads the component spec again.
//
// Each kind has a component base (protocol set by its constructor) and a
// subcomponent base (constructor (VekMsg*& err): protocol set, err null).
//
//   kind               component base                subcomponent base  protocol text
//   word scanner       QelWordScannerComponent       QelWordScanner     348167
//   canonizer          QelCanonizerComponent         QelCanonizer       348168
//   stemmer            QelStemmerComponent           QelStemmer         348169
//   decompounder       QelDecompounderComponent      QelDecompounder    348170
//   cognate generator  QelCognateGeneratorComponent  QelCognateGenerator 348171
//   collator           QelCollatorComponent          QelCollator        348172
//   stop-word list     QelStopWordListComponent      QelStopWordList    348174
//   string operations  QelStringOpsComponent         QelStringOps       348175
//   paragraph scanner  QelParagraphScanComponent     QelParagraphScan   348176
#ifndef QEL_LANGUAGE_SUBCOMPONENTS_H
#define QEL_LANGUAGE_SUBCOMPONENTS_H

#include "qel25m.h"

#include "languagesystem.h"

// Schema keys of the canonizer's first option.
enum QelCanonizerOptionKey : long {
    kQelKeyPostCanonize = 360876,
    kQelKeyPreCanonize = 360877,
};

class QEL_EXPORT QelLangFrameSubcomponent : public QelLangSysRTTI {
public:
    // Builds from the definition entry (a pair: the protocol, then the list
    // of the subprotocol and the options), reading data files through path.
    // owner is the language system being built; a subcomponent that needs it
    // keeps a pointer, not a reference.
    [[nodiscard]] virtual VekMsg* createFromDef(const QelLanguageSystem& owner,
                                                const VekSearchPath& path,
                                                QelSchemaElt& entry) = 0;
    virtual long storageSize() const = 0;
    [[nodiscard]] virtual VekMsg* storeOn(QelInteropBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* restoreFrom(const QelLanguageSystem& owner,
                                              const VekSearchPath& path,
                                              QelInteropBuffer& in) = 0;

protected:
    QelLangFrameSubcomponent() = default;
};

// The shape shared by the nine subcomponent bases.
#define QEL_SUBCOMPONENT_BASE(Kind)                                                            \
public:                                                                                        \
    void* asProtocol(const VekString& protocol, const VekString& subProtocol) override = 0;    \
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override = 0;         \
                                                                                               \
protected:                                                                                     \
    explicit Kind(VekMsg*& err);

// And of the nine component bases.
#define QEL_COMPONENT_BASE(Kind)                                                               \
public:                                                                                        \
    int operator==(const QelComponentSpec& s) const override = 0;                              \
    int operator==(const QelComponent& c) const override = 0;                                  \
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override = 0;                             \
                                                                                               \
protected:                                                                                     \
    Kind();                                                                                    \
    explicit Kind(const QelComponentSpec& spec);

// ---- Word scanner -----------------------------------------------------------

class QEL_EXPORT QelWordScanner : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelWordScanner)
public:
    // From the text's cursor, appends one (start, end) pair per word, in
    // text order. With atEnd 0 a word touching the end of the buffer is held
    // back (more text may follow); the cursor ends after the last word, at
    // the end, or at the start of a held-back word.
    [[nodiscard]] virtual VekMsg* scanWords(QelTextBuffer& text, QelWordOffsetList& out,
                                            int atEnd) const = 0;
};

class QEL_EXPORT QelWordScannerComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelWordScannerComponent)
};

// ---- Canonizer --------------------------------------------------------------

class QEL_EXPORT QelCanonizer : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelCanonizer)
public:
    // Nonzero when it may only run on single words after scanning.
    virtual int isPostCanonize() const = 0;
    // Nonzero when set to canonize the whole text before scanning.
    virtual int isPreCanonize() const = 0;
    // Canonizes the text in place from its cursor (it may change the length).
    [[nodiscard]] virtual VekMsg* canonize(QelTextBuffer& text) const = 0;
    // out = in, made private, cursor 0, then canonize on out's text.
    [[nodiscard]] virtual VekMsg* canonize(const QelToken& in, QelToken& out) const = 0;

    // The first option is the pre-canonize (or post-canonize) keyword.
    static int extractPreCanonize(const QelSchemaElt& entry);
    static int extractPostCanonize(const QelSchemaElt& entry);
    // The options without that keyword, or all of them.
    static QelSchemaElt extractStemmerSpecific(const QelSchemaElt& entry);
};

class QEL_EXPORT QelCanonizerComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelCanonizerComponent)
};

// ---- Stemmer ----------------------------------------------------------------

class QEL_EXPORT QelStemmer : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelStemmer)
public:
    // Words shorter than this (in bytes) are not stemmed.
    virtual long minStemmableLength() const = 0;
    // out becomes the stemmed form of in, flagged stemmed.
    [[nodiscard]] virtual VekMsg* stem(const QelToken& in, QelToken& out) const = 0;
};

class QEL_EXPORT QelStemmerComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelStemmerComponent)
};

// ---- Decompounder -----------------------------------------------------------

class QEL_EXPORT QelDecompounder : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelDecompounder)
public:
    // Empties the list, then puts the word's parts into it; a word that is no
    // compound gives fewer than two parts.
    [[nodiscard]] virtual VekMsg* decompound(const QelToken& word, QelTokenList& list) const = 0;
};

class QEL_EXPORT QelDecompounderComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelDecompounderComponent)
};

// ---- Cognate generator ------------------------------------------------------

class QEL_EXPORT QelCognateGenerator : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelCognateGenerator)
public:
    [[nodiscard]] virtual VekMsg* cognates(const QelToken& word, int stemmed,
                                           QelWordOccurrenceIterator& words,
                                           QelTokenGeneratorIterator*& out) const = 0;
};

class QEL_EXPORT QelCognateGeneratorComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelCognateGeneratorComponent)
};

// ---- Collator ---------------------------------------------------------------

// Walks the character codes of a language system in collation order, one
// element at a time (the default one: defaultcollator.h).
class QEL_EXPORT QelCollatorIterator {
public:
    virtual ~QelCollatorIterator();
    virtual long levels(long n) = 0;
    virtual long levels() const = 0;
    virtual int find(const QelTextBuffer& text) = 0;
    [[nodiscard]] virtual VekMsg* get(QelTextBuffer& out) = 0;
    [[nodiscard]] virtual VekMsg* fetch(QelTextBuffer& out) const = 0;
    virtual long length() const = 0;
    virtual int atPos(long p) = 0;
    virtual long atPos() const = 0;
    virtual int atFirst() const = 0;
    virtual int atEnd() const = 0;
    virtual void toFirst() = 0;
    virtual void toEnd() = 0;
    virtual int operator+=(long n) = 0;
    virtual int operator-=(long n) = 0;
    int operator++() { return *this += 1; }
    int operator--() { return *this -= 1; }

protected:
    explicit QelCollatorIterator(VekMsg*&) {}
};

class QEL_EXPORT QelCollator : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelCollator)
public:
    virtual long levels() const = 0;
    // The sort key of the text into key (emptied first); a positive
    // maxLength cuts it to that many bytes.
    [[nodiscard]] virtual VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key,
                                             long maxLength, long level) const = 0;
    [[nodiscard]] virtual VekMsg* toSortable(const QelToken& word, QelBuffer& key, long maxLength,
                                             long level) const = 0;
    // Null for plain byte order.
    virtual QelKeyCompareFn keyCompareFunction(void*& context) const = 0;
    virtual QelStrengthCompareFn strengthCompareFunction(void*& context) const = 0;
    [[nodiscard]] virtual VekMsg* fromSortable(const QelBuffer& key, QelToken& out) const = 0;
    [[nodiscard]] virtual VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const = 0;
    virtual QelCollatorIterator* collatorIterator(VekMsg*& err) const = 0;
};

class QEL_EXPORT QelCollatorComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelCollatorComponent)
};

// ---- Stop-word list ---------------------------------------------------------

// Walks a stop-word list; the movers return null and do not check the
// bounds (item reports an index outside the list). The caller deletes it.
class QEL_EXPORT QelStopWordListIterator {
public:
    [[nodiscard]] virtual VekMsg* num(long& n) const = 0;
    virtual long position() const = 0;
    virtual int atEnd() const = 0;
    virtual int atStart() const = 0;
    virtual int item(QelTextBuffer& out, VekMsg*& err) const = 0;
    virtual int contains(const QelTextBuffer& word, VekMsg*& err) const = 0;
    [[nodiscard]] virtual VekMsg* forward(long n) = 0;
    [[nodiscard]] virtual VekMsg* next() = 0;
    [[nodiscard]] virtual VekMsg* increment() = 0;
    [[nodiscard]] virtual VekMsg* back(long n) = 0;
    [[nodiscard]] virtual VekMsg* previous() = 0;
    [[nodiscard]] virtual VekMsg* toFirst() = 0;
    [[nodiscard]] virtual VekMsg* toEnd() = 0;
    [[nodiscard]] virtual VekMsg* reset() = 0;
    virtual ~QelStopWordListIterator();
};

class QEL_EXPORT QelStopWordList : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelStopWordList)
public:
    virtual int isStopWord(const QelToken& word) const = 0;
    virtual int isStopWord(const QelTextBuffer& word) const = 0;
    virtual int isStopWord(const void* bytes, long n) const = 0;
    virtual long length() const = 0;
    virtual QelStopWordListIterator* iterator(VekMsg*& err) const = 0;
    [[nodiscard]] virtual VekMsg* num(long& n) const = 0;
    [[nodiscard]] virtual VekMsg* itemAt(long i, QelTextBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* insert(QelTextBuffer& word) = 0;
};

class QEL_EXPORT QelStopWordListComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelStopWordListComponent)
};

// ---- String operations ------------------------------------------------------

// The meanings are those of QelStringOps8 (stringops8.h) for one byte per
// character.
class QEL_EXPORT QelStringOps : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelStringOps)
public:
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
    virtual int containsDigits(const void* s, long n) const = 0;
    virtual long charCount(const void* s, long n) const = 0;
    virtual long charByteLength(const void* s, long n) const = 0;
    // The character to find is given as a text; its first byte is looked for.
    virtual int findChar(QelTextBuffer& text, const QelTextBuffer& ch, int forward) const = 0;
    [[nodiscard]] virtual VekMsg* nullTerminate(QelTextBuffer& text) const = 0;
    [[nodiscard]] virtual VekMsg* readLine(QelTextBuffer& src, int atEnd, QelTextBuffer& line,
                                           int& complete) const = 0;
    [[nodiscard]] virtual VekMsg* writeLine(QelTextBuffer& out, QelTextBuffer& text) const = 0;
    virtual long textStorageSize(const QelTextBuffer& text, long n) const = 0;
    [[nodiscard]] virtual VekMsg* textStoreOn(QelInteropBuffer& out, const QelTextBuffer& text,
                                              long n) const = 0;
    [[nodiscard]] virtual VekMsg* textRestoreFrom(QelInteropBuffer& in, long n,
                                                  QelTextBuffer& text) const = 0;
    virtual long characterSize(const unsigned char* s, long i, long n) const = 0;
    virtual int isCharNull(const unsigned char* s, long i, long n, long& size) const = 0;
    virtual int isCharNewLine(const unsigned char* s, long i, long n, long& size) const = 0;
    [[nodiscard]] virtual VekMsg* charOffsets(const unsigned char* s, long n,
                                              QelCharOffsets& table) const = 0;
    [[nodiscard]] virtual VekMsg* nullTerminator(QelTextBuffer& out) const = 0;
    [[nodiscard]] virtual VekMsg* newLine(QelTextBuffer& out) const = 0;
};

class QEL_EXPORT QelStringOpsComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelStringOpsComponent)
};

// ---- Paragraph scanner ------------------------------------------------------

class QEL_EXPORT QelParagraphScan : public QelLangFrameSubcomponent {
    QEL_SUBCOMPONENT_BASE(QelParagraphScan)
public:
    virtual long paragraphBreaks(const QelTextBuffer& text, long start, long end, long& resumeAt,
                                 int& pending) const = 0;
    // Appends a paragraph break to the text.
    [[nodiscard]] virtual VekMsg* paragraphBreak(QelTextBuffer& out) const = 0;
};

class QEL_EXPORT QelParagraphScanComponent : public QelComponent {
    QEL_COMPONENT_BASE(QelParagraphScanComponent)
};

#undef QEL_SUBCOMPONENT_BASE
#undef QEL_COMPONENT_BASE

#endif
