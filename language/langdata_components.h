// The language components built on the language data: the word-continuation
// scanner, the one-to-many canonizer and the weighted collator, with their
// components (registered with the built-ins, language/builtins.cpp).
//
//   class                    kind          subprotocol (text)   stored after the component spec
//   QelScanWordCont          word scanner  348237               the converted definition (wordcont.h)
//   QelCanonizer1ToMult8     canonizer     348191               the 1032-byte table (onetomany.h)
//   QelCollatorWeighted8Bit  collator      348181               options (binary schema form), weights table
//
// Definition entries (language definition files):
//   wordscanner = (wordcontinuation (classes = (...) rules = (...) chars = (...)))
//   canonizer   = (onetomany8bit "map file")            (post-canonizing only)
//   collator    = (weighted8bit "weights file" (compare = weighted))
// Files are looked up on the definition's search path.
#ifndef QEL_LANGUAGE_LANGDATA_COMPONENTS_H
#define QEL_LANGUAGE_LANGDATA_COMPONENTS_H

#include "language/onetomany.h"
#include "language/std8bit.h"
#include "language/weightedcollator.h"
#include "language/wordcont.h"

class QelScanWordCont : public QelStd8Piece<QelWordScanner> {
public:
    explicit QelScanWordCont(VekMsg*& err);
    ~QelScanWordCont() override;
    const char* className() const override { return "QelScanWordCont"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    [[nodiscard]] VekMsg* scanWords(QelTextBuffer& text, QelWordOffsetList& out, int atEnd) const override;
    const QelWordContTree* tree() const { return tree_; }

private:
    QelWordContTree* tree_ = nullptr;
};

class QelCanonizer1ToMult8 : public QelStd8Piece<QelCanonizer> {
public:
    explicit QelCanonizer1ToMult8(VekMsg*& err);
    ~QelCanonizer1ToMult8() override;
    const char* className() const override { return "QelCanonizer1ToMult8"; }
    [[nodiscard]] VekMsg* debugDump(QelTextBuffer& out, int level) const override;
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    int isPostCanonize() const override { return 1; }
    int isPreCanonize() const override { return 0; }
    [[nodiscard]] VekMsg* canonize(QelTextBuffer& text) const override;
    [[nodiscard]] VekMsg* canonize(const QelToken& in, QelToken& out) const override;
    const QelCanonizerOneByteToMany* table() const { return table_; }

private:
    QelCanonizerOneByteToMany* table_ = nullptr;
};

class QelCollatorWeighted8Bit : public QelStd8Piece<QelCollator> {
public:
    explicit QelCollatorWeighted8Bit(VekMsg*& err);
    const char* className() const override { return "QelCollatorWeighted8Bit"; }
    [[nodiscard]] VekMsg* createFromDef(const QelLanguageSystem& owner, const VekSearchPath& path,
                                        QelSchemaElt& entry) override;
    long storageSize() const override;
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& out) const override;
    [[nodiscard]] VekMsg* restoreFrom(const QelLanguageSystem& owner, const VekSearchPath& path,
                                      QelInteropBuffer& in) override;
    long levels() const override { return 2; }
    [[nodiscard]] VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength,
                                     long level) const override {
        return keys_.toSortable(text, key, maxLength, level);
    }
    [[nodiscard]] VekMsg* toSortable(const QelToken& word, QelBuffer& key, long maxLength,
                                     long level) const override {
        return keys_.toSortable(word.text(), key, maxLength, level);
    }
    QelKeyCompareFn keyCompareFunction(void*& context) const override;
    QelStrengthCompareFn strengthCompareFunction(void*& context) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelToken& out) const override;
    [[nodiscard]] VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const override {
        return keys_.fromSortable(key, out);
    }
    QelCollatorIterator* collatorIterator(VekMsg*& err) const override;
    const QelWeightedKeys& keys() const { return keys_; }

private:
    QelWeightedKeys keys_;
    int version10_ = 0;
};

// The component of each piece: its identity from message texts.
template <class ComponentBase, class Instance>
class QelLangDataComponent : public ComponentBase {
public:
    QelLangDataComponent(long name, long info, long subProtocol, const char* major, const char* minor)
        : ComponentBase(qelSpecFromTexts(name, info, 0, subProtocol, major, minor)) {}
    int operator==(const QelComponentSpec& s) const override { return QelComponent::operator==(s); }
    int operator==(const QelComponent& c) const override { return QelComponent::operator==(c); }
    QelLangSysRTTI* makeInstance(VekMsg*& err) const override {
        return qelMakeInstance<Instance>(err, true);
    }
};

using QelScanWordContComponent = QelLangDataComponent<QelWordScannerComponent, QelScanWordCont>;
using QelCanonizer1ToMult8Component = QelLangDataComponent<QelCanonizerComponent, QelCanonizer1ToMult8>;
using QelCollatorWeighted8BitComponent = QelLangDataComponent<QelCollatorComponent, QelCollatorWeighted8Bit>;

// The three components in their registration order, made new (null where
// memory ran out).
void qelMakeLangDataComponents(QelComponent* out[3]);

#endif
