// The standard 8-bit components: the pieces a language system of one byte
// per character is made of when its definition asks for nothing more
// specific. Each is a component (factory) and the subcomponent it makes:
//
//   class                 kind               stored after the component spec
//   QelCollatorStd8Bit    collator           nothing (the key is the text)
//   QelCanonizer_Std8Bit  canonizer          256 map bytes, 32-bit pre-canonize flag
//   QelCogGenStd8Bit      cognate generator  nothing
//   QelParaScanStd8Bit    paragraph scanner  nothing (breaks at two or more LF)
//   QelStringOpsStd8Bit   string operations  nothing (QelStringOps8)
//   QelWordScanStd8Bit    word scanner       256 word-byte table bytes
//
// Identity: name and info are message texts, subprotocol the standard 8-bit
// text, version 1.0 (the canonizer 1.1: a 1.0 canonizer stored no flag);
// locale "", "" and the 8-bit charset text (the word scanner: three empty
// texts); one byte per character.
//
// Options read from definition entries: the canonizer's first option may be
// the pre- or post-canonize keyword, and the next names its map file (a
// byte-map file, bytemap.h); the word scanner's first option names a
// word-byte file (one byte value per rule, 0-255, quotes and '\' allowed);
// an empty name keeps the default table: digits, A-Z, a-z, 160 and 192-255.
// Files are looked up on the definition search path.
#ifndef QEL_LANGUAGE_STD8BIT_H
#define QEL_LANGUAGE_STD8BIT_H

#include "language/cognates.h"
#include "language/stringops8.h"
#include "language/subcomponents.h"

// The identity and fixed answers shared by the six standard pieces.
template <class Kind>
class QelStd8Piece : public Kind {
public:
    void* asProtocol(const VekString& p, const VekString& s) override {
        return this->baseAsProtocol(p, s);
    }
    [[nodiscard]] VekMsg* testCompatibility(QelLangSysRTTI& other) const override {
        return this->baseTestCompatibility(other);
    }
    [[nodiscard]] VekMsg* locale(VekString& language, VekString& country,
                                 VekString& variant) const override;
    unsigned short minBytesPerCharacter() const override { return 1; }
    unsigned short maxBytesPerCharacter() const override { return 1; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer&, int) const override { return nullptr; }
    [[nodiscard]] VekMsg* forkInitialize() override { return nullptr; }
    long storageSize() const override { return this->spec_.storageSize(); }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override {
        return this->spec_.storeOn(out);
    }

protected:
    QelStd8Piece(VekMsg*& err, long name, long info, const char* major = "1",
                 const char* minor = "0", bool emptyLocale = false);
    // Reads the stored component spec into the identity; 344110 when the
    // buffer ran out.
    [[nodiscard]] VekMsg* restoreSpec(QelInteropBuffer& in);

    bool emptyLocale_;
};

class QelCollatorStd8Bit : public QelStd8Piece<QelCollator> {
public:
    explicit QelCollatorStd8Bit(VekMsg*& err);
    const char* className() const override { return "QelCollatorStd8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    long levels() const override { return 1; }
    [[nodiscard]] VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const override;
    [[nodiscard]] VekMsg* toSortable(const QelToken& word, QelBuffer& key, long maxLength,
                                     long level) const override;
    QelKeyCompareFn keyCompareFunction(void*& context) const override;
    QelStrengthCompareFn strengthCompareFunction(void*& context) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelToken& out) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const override;
    QelCollatorIterator* collatorIterator(VekMsg*& err) const override;

private:
    const QelLanguageSystem* owner_ = nullptr;
};

class QelCanonizer_Std8Bit : public QelStd8Piece<QelCanonizer> {
public:
    explicit QelCanonizer_Std8Bit(VekMsg*& err);
    const char* className() const override { return "QelCanonizer_Std8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize() + 260; }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    int isPostCanonize() const override { return 0; }
    int isPreCanonize() const override { return preCanonize_; }
    [[nodiscard]] VekMsg* canonize(QelTextBuffer& text) const override;
    [[nodiscard]] VekMsg* canonize(const QelToken& in, QelToken& out) const override;
    const unsigned char* map() const { return map_; }

private:
    unsigned char map_[256];
    int32_t preCanonize_ = 1;
};

class QelCogGenStd8Bit : public QelStd8Piece<QelCognateGenerator> {
public:
    explicit QelCogGenStd8Bit(VekMsg*& err);
    const char* className() const override { return "QelCogGenStd8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem&, const VekSearchPath&,
                                        QelSchemaElt&) override {
        return nullptr;
    }
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* cognates(const QelToken& word, int stemmed,
                                   QelWordOccurrenceIterator& words,
                                   QelTokenGeneratorIterator*& out) const override {
        return generator_.cognates(word, stemmed, words, out);
    }

private:
    QelCognateGenerator8 generator_;
};

// Counts the paragraph breaks (runs of two or more LF) of a byte range.
class QelParagraphScanner8 {
public:
    static constexpr const char* kClassName = "QelParagraphScanner8";
    static long paragraphBreaks(const QelTextBuffer& text, long start, long end, long& resumeAt,
                                int& pending);
    // out becomes two line feeds, the cursor after them.
    [[nodiscard]] static VekMsg* paragraphBreak(QelTextBuffer& out);
};

class QelParaScanStd8Bit : public QelStd8Piece<QelParagraphScan> {
public:
    explicit QelParaScanStd8Bit(VekMsg*& err);
    const char* className() const override { return "QelParaScanStd8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem&, const VekSearchPath&,
                                        QelSchemaElt&) override {
        return nullptr;
    }
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    long paragraphBreaks(const QelTextBuffer& text, long start, long end, long& resumeAt,
                         int& pending) const override {
        return QelParagraphScanner8::paragraphBreaks(text, start, end, resumeAt, pending);
    }
    [[nodiscard]] VekMsg* paragraphBreak(QelTextBuffer& out) const override {
        return QelParagraphScanner8::paragraphBreak(out);
    }
};

class QelStringOpsStd8Bit : public QelStd8Piece<QelStringOps> {
public:
    explicit QelStringOpsStd8Bit(VekMsg*& err);
    const char* className() const override { return "QelStringOpsStd8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem&, const VekSearchPath&,
                                        QelSchemaElt&) override {
        return nullptr;
    }
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;

    long stringLength(const void* s, long n) const override { return Ops::stringLength(s, n); }
    int isStringEqual(const void* a, long an, const void* b, long bn) const override {
        return Ops::isStringEqual(a, an, b, bn);
    }
    long stringCopy(QelTextBuffer& out, const void* src, long n) const override {
        return Ops::stringCopy(out, src, n);
    }
    long stringCopy(void* dst, long dstSize, const void* src, long n) const override {
        return Ops::stringCopy(dst, dstSize, src, n);
    }
    long toCString(QelTextBuffer& out, const void* src, long n) const override {
        return Ops::toCString(out, src, n);
    }
    long toCString(VekString& out, const void* src, long n) const override {
        return Ops::toCString(out, src, n);
    }
    long toCString(unsigned char* dst, long dstSize, const void* src, long n) const override {
        return Ops::toCString(dst, dstSize, src, n);
    }
    long fromCString(void* dst, long dstSize, const VekString& s) const override {
        return Ops::fromCString(dst, dstSize, s);
    }
    long fromCString(void* dst, long dstSize, const unsigned char* src, long n) const override {
        return Ops::fromCString(dst, dstSize, src, n);
    }
    long fromCString(QelTextBuffer& out, const unsigned char* src, long n) const override {
        return Ops::fromCString(out, src, n);
    }
    long fromCChar(QelTextBuffer& out, unsigned char c) const override {
        return Ops::fromCChar(out, c);
    }
    int isNumber(long& value, const void* s, long n) const override {
        return Ops::isNumber(value, s, n);
    }
    int containsDigits(const void* s, long n) const override { return Ops::containsDigits(s, n); }
    long charCount(const void* s, long n) const override { return Ops::charCount(s, n); }
    long charByteLength(const void* s, long n) const override { return Ops::charByteLength(s, n); }
    int findChar(QelTextBuffer& text, const QelTextBuffer& ch, int forward) const override {
        return ch.length() > 0 ? Ops::findChar(text, ch[0], forward) : 0;
    }
    [[nodiscard]] VekMsg* nullTerminate(QelTextBuffer& text) const override { return Ops::nullTerminate(text); }
    [[nodiscard]] VekMsg* readLine(QelTextBuffer& src, int atEnd, QelTextBuffer& line,
                     int& complete) const override {
        return Ops::readLine(src, atEnd, line, complete);
    }
    [[nodiscard]] VekMsg* writeLine(QelTextBuffer& out, QelTextBuffer& text) const override {
        return Ops::writeLine(out, text);
    }
    long textStorageSize(const QelTextBuffer& text, long n) const override {
        return Ops::textStorageSize(text, n);
    }
    [[nodiscard]] VekMsg* textStoreOn(QelInteropBuffer& out, const QelTextBuffer& text, long n) const override {
        return Ops::textStoreOn(out, text, n);
    }
    [[nodiscard]] VekMsg* textRestoreFrom(QelInteropBuffer& in, long n, QelTextBuffer& text) const override {
        return Ops::textRestoreFrom(in, n, text);
    }
    long characterSize(const unsigned char* s, long i, long n) const override {
        return Ops::characterSize(s, i, n);
    }
    int isCharNull(const unsigned char* s, long i, long n, long& size) const override {
        return Ops::isCharNull(s, i, n, size);
    }
    int isCharNewLine(const unsigned char* s, long i, long n, long& size) const override {
        return Ops::isCharNewLine(s, i, n, size);
    }
    [[nodiscard]] VekMsg* charOffsets(const unsigned char* s, long n, QelCharOffsets& table) const override {
        return Ops::charOffsets(s, n, table);
    }
    [[nodiscard]] VekMsg* nullTerminator(QelTextBuffer& out) const override { return Ops::nullTerminator(out); }
    [[nodiscard]] VekMsg* newLine(QelTextBuffer& out) const override { return Ops::newLine(out); }

private:
    using Ops = QelStringOps8;
};

class QelWordScanStd8Bit : public QelStd8Piece<QelWordScanner> {
public:
    explicit QelWordScanStd8Bit(VekMsg*& err);
    const char* className() const override { return "QelWordScanStd8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override { return spec_.storageSize() + 256; }
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* scanWords(QelTextBuffer& text, QelWordOffsetList& out,
                                    int atEnd) const override;
    const unsigned char* table() const { return table_; }
    // The default table: digits, A-Z, a-z, 160 and 192-255.
    static void defaultTable(unsigned char table[256]);

private:
    unsigned char table_[256];
    uint16_t tableSize_ = 256;
};

// The component of each standard piece.
template <class ComponentBase, class Instance>
class QelStd8Component : public ComponentBase {
public:
    QelStd8Component(long name, long info, const char* major = "1", const char* minor = "0")
        : ComponentBase(qelSpecFromTexts(name, info, 0, kQelSubStd8Bit, major, minor)) {}
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<Instance>(err, true);
    }
};

using QelCollatorStd8BitComponent = QelStd8Component<QelCollatorComponent, QelCollatorStd8Bit>;
using QelCanonizerStd8BitComponent = QelStd8Component<QelCanonizerComponent, QelCanonizer_Std8Bit>;
using QelCogGenStd8BitComponent = QelStd8Component<QelCognateGeneratorComponent, QelCogGenStd8Bit>;
using QelParaScanStd8BitComponent = QelStd8Component<QelParagraphScanComponent, QelParaScanStd8Bit>;
using QelStringOpsStd8BitComponent = QelStd8Component<QelStringOpsComponent, QelStringOpsStd8Bit>;
using QelWordScanStd8BitComponent = QelStd8Component<QelWordScannerComponent, QelWordScanStd8Bit>;

// Finds a definition file named by an option on the search path: the full
// name, or 344107 (the name, the directories one a line) when not found.
[[nodiscard]] VekMsg* qelResolveLanguageFile(const VekSearchPath& path, const VekString& name,
                                             VekString& full);

#endif
