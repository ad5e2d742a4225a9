// The word-continuation scanner, the one-to-many canonizer and the weighted
// collator as language components.
#include "language/langdata_components.h"

#include <new>

#include "language/charweights.h"
#include "language/component.h"
#include "language/langdata_errors.h"
#include "qel/interopbuffer.h"

namespace {

// Three language pieces, each wrapped around one data object: a rule tree, a byte-to-many table or
// a set of weighted keys. A piece is filled either from a definition entry by createFromDef or
// from stored bytes by restoreFrom, and only then does scanning, canonizing or key making have
// data to work with. In stored form the component spec comes first and the data after it, so
// storageSize, storeOn and restoreFrom have to change together. Errors come back as a VekMsg
// pointer, with null for success.
[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// A data file named by a definition: 344111 for no name, 344107 when the
// search path does not hold it.
[[nodiscard]] VekMsg* resolveDataFile(const VekSearchPath& path, const QelSchemaElt& nameElt, VekString& full) {
    VekString name;
    // A nil element leaves the name empty, and the result of stringValue is not looked at: the
    // emptiness test that follows decides.
    if (!nameElt.isNil()) (void)nameElt.stringValue(name);
    if (name.empty()) return VekError(kLangErrNoFileName, nullptr);
    return qelResolveLanguageFile(path, name, full);
}

}  // namespace

// ---- Word-continuation scanner ----------------------------------------------

QelScanWordCont::QelScanWordCont(VekMsg*& err) : QelStd8Piece(err, 344290, 344291, "1", "0", true) {
    spec_.subProtocol = VekResultString(kQelSubWordCont);
}

QelScanWordCont::~QelScanWordCont() { delete tree_; }

VekMsg* QelScanWordCont::createFromDef(const QelLanguageSystem&, const VekSearchPath&, QelSchemaElt& entry) {
    // Dropping the earlier tree lets the same object be defined again. If the allocation then
    // fails, tree_ is null, which the destructor, storageSize, storeOn and scanWords all accept.
    delete tree_;
    tree_ = new (std::nothrow) QelWordContTree();
    if (tree_ == nullptr) return outOfMemory();
    // The definition is the entry's value: the subprotocol, then the
    // association of classes, rules and pairs.
    return tree_->createFromDef(entry.nth(2));
}

long QelScanWordCont::storageSize() const {
    // Without a tree only the spec counts, which matches storeOn: it then writes nothing after the
    // spec.
    return spec_.storageSize() + (tree_ ? static_cast<long>(tree_->storageSize()) : 0);
}

VekMsg* QelScanWordCont::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    return tree_ ? tree_->storeOn(out) : nullptr;
}

VekMsg* QelScanWordCont::restoreFrom(const QelLanguageSystem&, const VekSearchPath&, QelInteropBuffer& in) {
    // The spec lies in front of the tree's bytes, so it has to be consumed first. When it fails,
    // the earlier tree is still in place.
    if (VekMsg* m = restoreSpec(in)) return m;
    delete tree_;
    tree_ = new (std::nothrow) QelWordContTree();
    if (tree_ == nullptr) return outOfMemory();
    return tree_->restoreFrom(in);
}

VekMsg* QelScanWordCont::scanWords(QelTextBuffer& text, QelWordOffsetList& out, int atEnd) const {
    if (tree_ == nullptr) return nullptr;
    std::vector<QelWordSpan> spans;
    // Kept for the case where the offset list refuses a span: the text then goes back to this
    // position, though spans already pushed stay in out. After success the cursor stays where
    // findWords left it.
    const long cursor = text.atPos();
    VekMsg* m = tree_->findWords(text, spans, atEnd);
    if (m) return m;
    for (const QelWordSpan& w : spans) {
        if (VekMsg* p = out.push(w.start, w.end)) {
            text.atPos(cursor);
            return p;
        }
    }
    return nullptr;
}

// ---- One-to-many canonizer ---------------------------------------------------

QelCanonizer1ToMult8::QelCanonizer1ToMult8(VekMsg*& err) : QelStd8Piece(err, 344180, 344181) {
    spec_.subProtocol = VekResultString(kQelSubOneToMany);
    // A failure in the base constructor leaves table_ null, which the destructor accepts. The
    // caller has to look at err before using the object, since canonize and storeOn use table_
    // unchecked.
    if (err) return;
    table_ = new (std::nothrow) QelCanonizerOneByteToMany(err);
    if (table_ == nullptr) err = outOfMemory();
}

QelCanonizer1ToMult8::~QelCanonizer1ToMult8() { delete table_; }

VekMsg* QelCanonizer1ToMult8::debugDump(QelTextBuffer& out, int) const {
    if (VekMsg* m = out.put(className())) return m;
    return out.put(": ");
}

VekMsg* QelCanonizer1ToMult8::createFromDef(const QelLanguageSystem&, const VekSearchPath& path,
                                            QelSchemaElt& entry) {
    // This class canonizes after stemming only (isPreCanonize gives 0), so an entry asking for the
    // other order is refused before any file is looked up.
    if (extractPreCanonize(entry))
        return VekErrorArgs(kLangErrNotPreCanonizer,
                            {extractProtocol(entry).c_str(), extractSubProtocol(entry).c_str()});
    VekString full;
    if (VekMsg* m = resolveDataFile(path, extractStemmerSpecific(entry).nth(1), full)) return m;
    return table_->load(full);
}

long QelCanonizer1ToMult8::storageSize() const {
    return spec_.storageSize() + static_cast<long>(QelCanonizerOneByteToMany::kStoredSize);
}

VekMsg* QelCanonizer1ToMult8::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    return table_->storeOn(out);
}

VekMsg* QelCanonizer1ToMult8::restoreFrom(const QelLanguageSystem&, const VekSearchPath&, QelInteropBuffer& in) {
    if (VekMsg* m = restoreSpec(in)) return m;
    return table_->restoreFrom(in);
}

VekMsg* QelCanonizer1ToMult8::canonize(QelTextBuffer& text) const { return table_->canonize(text); }

VekMsg* QelCanonizer1ToMult8::canonize(const QelToken& in, QelToken& out) const {
    out = in;
    // makePrivate comes before mutableText so that the edit works on out's own text and not on
    // text it might share with in.
    if (VekMsg* m = out.makePrivate()) return m;
    QelTextBuffer& t = out.mutableText();
    t.atPos(0);
    VekMsg* m = canonize(t);
    // The cursor is reset on failure as well, so out is handed back at position 0 either way.
    t.atPos(0);
    return m;
}

// ---- Weighted collator -------------------------------------------------------

QelCollatorWeighted8Bit::QelCollatorWeighted8Bit(VekMsg*& err) : QelStd8Piece(err, 344205, 344206, "1", "1") {
    spec_.subProtocol = VekResultString(kQelSubWeighted8Bit);
}

VekMsg* QelCollatorWeighted8Bit::createFromDef(const QelLanguageSystem&, const VekSearchPath& path,
                                               QelSchemaElt& entry) {
    const QelSchemaElt value = entry.nth(2);
    VekString full;
    // Elements count from 1: in (weighted8bit "weights file" (compare = weighted)) the file name
    // is element 2 and the options are element 3. The options are set first, so they stay set even
    // when the file is not found.
    keys_.setOptions(value.nth(3));
    if (VekMsg* m = resolveDataFile(path, value.nth(2), full)) return m;
    return keys_.loadWeightsFile(full);
}

long QelCollatorWeighted8Bit::storageSize() const {
    return spec_.storageSize() + static_cast<long>(keys_.storageSize());
}

VekMsg* QelCollatorWeighted8Bit::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    return keys_.storeOn(out);
}

VekMsg* QelCollatorWeighted8Bit::restoreFrom(const QelLanguageSystem&, const VekSearchPath&, QelInteropBuffer& in) {
    if (VekMsg* m = restoreSpec(in)) return m;
    // The constructor sets version 1.1, but stored objects may be 1.0; those pass 0 to
    // keys_.restoreFrom and every other version passes 1. The test reads spec_, so it must follow
    // restoreSpec.
    version10_ = spec_.majorVersion == "1" && spec_.minorVersion == "0";
    return keys_.restoreFrom(in, version10_ ? 0 : 1);
}

QelKeyCompareFn QelCollatorWeighted8Bit::keyCompareFunction(void*& context) const {
    QelKeyCompareFn f = keys_.keyCompareFunction(context);
    if (f) context = const_cast<QelCollatorWeighted8Bit*>(this);
    return f;
}

QelStrengthCompareFn QelCollatorWeighted8Bit::strengthCompareFunction(void*& context) const {
    QelStrengthCompareFn f = keys_.strengthCompareFunction(context);
    context = const_cast<QelCollatorWeighted8Bit*>(this);
    return f;
}

VekMsg* QelCollatorWeighted8Bit::fromSortable(const QelBuffer& key, QelToken& out) const {
    if (VekMsg* m = out.clearWord()) return m;
    // A key shorter than 4 bytes gives an empty word and no error. The overload for a text buffer
    // passes such a key on without this test.
    if (key.dataSize() < 4) return nullptr;
    return keys_.fromSortable(key, out.mutableText());
}

QelCollatorIterator* QelCollatorWeighted8Bit::collatorIterator(VekMsg*& err) const {
    err = nullptr;
    // Null with err also null means that no weights are loaded; callers need err to tell this from
    // a failure.
    if (keys_.table() == nullptr) return nullptr;
    QelCharWeightsIterator* it = new (std::nothrow) QelCharWeightsIterator(err, *keys_.table());
    if (it == nullptr) err = outOfMemory();
    return it;
}

// ---- Registration ------------------------------------------------------------

void qelMakeLangDataComponents(QelComponent* out[3]) {
    // The text numbers and subprotocols repeat those in the constructors of the three classes, so
    // a change has to be made in both places.
    out[0] = new (std::nothrow) QelCanonizer1ToMult8Component(344180, 344181, kQelSubOneToMany, "1", "0");
    out[1] = new (std::nothrow) QelScanWordContComponent(344290, 344291, kQelSubWordCont, "1", "0");
    out[2] = new (std::nothrow) QelCollatorWeighted8BitComponent(344205, 344206, kQelSubWeighted8Bit, "1", "1");
}
