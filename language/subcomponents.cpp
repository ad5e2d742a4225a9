// Constructors and the forwarding bodies of the subcomponent kinds.
#include "language/subcomponents.h"

#include "qel/schemasys.h"

// Gives every subcomponent kind its protocol and its default bodies. A kind comes as a pair: the
// subcomponent class and the component class both write the same protocol name into their spec_ on
// construction. Protocol lookup and compatibility tests go on to the shared base functions and
// comparison goes to QelComponent, while makeInstance yields no object here and is left for
// derived components to override, as QelStopWordMultiByteComponent does. The canonizer also has
// helpers that read the leading option of its definition entry.
QelCollatorIterator::~QelCollatorIterator() = default;
QelStopWordListIterator::~QelStopWordListIterator() = default;

namespace {

// The component-specific part is taken out first, so the position counts among the options and not
// within the whole entry.
QelSchemaElt firstOption(const QelSchemaElt& entry) {
    return QelLangSysRTTI::extractComponentSpecific(entry).nth(1);
}

int firstOptionIs(const QelSchemaElt& entry, long key) {
    QelSchemaElt first = firstOption(entry);
    VekString s;
    // The nil test must come first: the || stops there, so stringValue is asked only of an element
    // that exists. A missing option and one that is no string both count as no match, not as an
    // error.
    if (first.isNil() || !first.stringValue(s)) return 0;
    return qelSameText(s, schemaKey(key));
}

}  // namespace

// Tests the leading option only; the same key further back is not noticed. extractPostCanonize
// looks at the same position, so the two keys compete for one place.
int QelCanonizer::extractPreCanonize(const QelSchemaElt& entry) {
    return firstOptionIs(entry, kQelKeyPreCanonize);
}

// A 0 does not mean that the entry asks for the opposite: an entry without options and one that
// starts with some other option give 0 as well.
int QelCanonizer::extractPostCanonize(const QelSchemaElt& entry) {
    return firstOptionIs(entry, kQelKeyPostCanonize);
}

QelSchemaElt QelCanonizer::extractStemmerSpecific(const QelSchemaElt& entry) {
    QelSchemaElt options = QelLangSysRTTI::extractComponentSpecific(entry);
    // Only a recognized key is dropped, since any other leading option belongs to the stemmer.
    // Options (key a b) give (a b), while (a b) come back whole.
    if (extractPreCanonize(entry) || extractPostCanonize(entry)) return options.tail();
    return options;
}

// A constructor cannot return a message, so err carries the outcome. It is set to null here so
// that a value left from an earlier call is not taken for a failure of this one.
QelWordScanner::QelWordScanner(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoWordScanner);
    err = nullptr;
}
// The kinds below forward in the same way, each with its own body, so a change of behaviour for
// all of them belongs in baseAsProtocol.
void* QelWordScanner::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelWordScanner::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelWordScannerComponent::QelWordScannerComponent() { spec_.protocol = VekResultString(kQelProtoWordScanner); }
// The base takes the given spec first and the protocol is overwritten afterwards. Whatever
// protocol the caller's spec names, the result is a word scanner component.
QelWordScannerComponent::QelWordScannerComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoWordScanner);
}
// The QelComponent:: qualifier is needed here and in the overload below: without it the call would
// come back to this same function and never end.
int QelWordScannerComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelWordScannerComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
// Returns null without touching err, so a caller must test the pointer; a null err does not prove
// that an instance was made.
QelLangSysRTTI* QelWordScannerComponent::makeInstance(VekMsg*&) const { return nullptr; }

// Sets nothing but the protocol. The choice read by extractPreCanonize and extractPostCanonize is
// not stored here, so a class that needs it has to ask for it from its entry.
QelCanonizer::QelCanonizer(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoCanonizer);
    err = nullptr;
}
void* QelCanonizer::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelCanonizer::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelCanonizerComponent::QelCanonizerComponent() { spec_.protocol = VekResultString(kQelProtoCanonizer); }
// The base constructor has to run before the body, or the spec passed in would replace the
// canonizer protocol again.
QelCanonizerComponent::QelCanonizerComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoCanonizer);
}
int QelCanonizerComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelCanonizerComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelCanonizerComponent::makeInstance(VekMsg*&) const { return nullptr; }

// Uses the same constant as both QelStemmerComponent constructors; change them together, or the
// component and its instances would name different protocols.
QelStemmer::QelStemmer(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoStemmer);
    err = nullptr;
}
void* QelStemmer::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelStemmer::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelStemmerComponent::QelStemmerComponent() { spec_.protocol = VekResultString(kQelProtoStemmer); }
QelStemmerComponent::QelStemmerComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoStemmer);
}
int QelStemmerComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelStemmerComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelStemmerComponent::makeInstance(VekMsg*&) const { return nullptr; }

// A derived class has the protocol in place before its own constructor body runs, and need not set
// it again.
QelDecompounder::QelDecompounder(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoDecompounder);
    err = nullptr;
}
void* QelDecompounder::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelDecompounder::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
// Only the protocol is filled in; the other spec fields stay as the base constructor left them.
QelDecompounderComponent::QelDecompounderComponent() { spec_.protocol = VekResultString(kQelProtoDecompounder); }
QelDecompounderComponent::QelDecompounderComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoDecompounder);
}
int QelDecompounderComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelDecompounderComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelDecompounderComponent::makeInstance(VekMsg*&) const { return nullptr; }

// The protocol constant is kQelProtoCognates, not named after the class; the component
// constructors below use it too.
QelCognateGenerator::QelCognateGenerator(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoCognates);
    err = nullptr;
}
void* QelCognateGenerator::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelCognateGenerator::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelCognateGeneratorComponent::QelCognateGeneratorComponent() { spec_.protocol = VekResultString(kQelProtoCognates); }
QelCognateGeneratorComponent::QelCognateGeneratorComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoCognates);
}
int QelCognateGeneratorComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelCognateGeneratorComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelCognateGeneratorComponent::makeInstance(VekMsg*&) const { return nullptr; }

// err is cleared only for this base step. A derived constructor that can fail must set it
// afterwards, as this assignment would wipe out an earlier message.
QelCollator::QelCollator(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoCollator);
    err = nullptr;
}
void* QelCollator::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelCollator::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelCollatorComponent::QelCollatorComponent() { spec_.protocol = VekResultString(kQelProtoCollator); }
QelCollatorComponent::QelCollatorComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoCollator);
}
int QelCollatorComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelCollatorComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelCollatorComponent::makeInstance(VekMsg*&) const { return nullptr; }

// QelStopWordMultiByte derives from this class, while its words live in a QelGenericStopWordList
// member; this constructor knows nothing of the words.
QelStopWordList::QelStopWordList(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoStopWords);
    err = nullptr;
}
// QelStopWordMultiByte overrides this and testCompatibility with forwarding bodies of its own, so
// a change made only here does not reach it.
void* QelStopWordList::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelStopWordList::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelStopWordListComponent::QelStopWordListComponent() { spec_.protocol = VekResultString(kQelProtoStopWords); }
QelStopWordListComponent::QelStopWordListComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoStopWords);
}
// Equality is the strict comparison. The looser choice of a component for a spec is made in
// matches, which QelStopWordMultiByteComponent overrides separately.
int QelStopWordListComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelStopWordListComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
// QelStopWordMultiByteComponent overrides this with qelMakeInstance, so the null comes only from a
// component that has no override.
QelLangSysRTTI* QelStopWordListComponent::makeInstance(VekMsg*&) const { return nullptr; }

// QelStringOps8 does not derive from this class: it has static functions and no spec_, so it gets
// no protocol from here.
QelStringOps::QelStringOps(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoStringOps);
    err = nullptr;
}
void* QelStringOps::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelStringOps::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelStringOpsComponent::QelStringOpsComponent() { spec_.protocol = VekResultString(kQelProtoStringOps); }
QelStringOpsComponent::QelStringOpsComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoStringOps);
}
int QelStringOpsComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelStringOpsComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelStringOpsComponent::makeInstance(VekMsg*&) const { return nullptr; }

QelParagraphScan::QelParagraphScan(VekMsg*& err) {
    spec_.protocol = VekResultString(kQelProtoParagraphs);
    err = nullptr;
}
void* QelParagraphScan::asProtocol(const VekString& p, const VekString& s) { return baseAsProtocol(p, s); }
VekMsg* QelParagraphScan::testCompatibility(QelLangSysRTTI& other) const {
    return baseTestCompatibility(other);
}
QelParagraphScanComponent::QelParagraphScanComponent() { spec_.protocol = VekResultString(kQelProtoParagraphs); }
// As with the other kinds, the spec's remaining fields go to the base as passed in; only the
// protocol is forced.
QelParagraphScanComponent::QelParagraphScanComponent(const QelComponentSpec& spec) : QelComponent(spec) {
    spec_.protocol = VekResultString(kQelProtoParagraphs);
}
int QelParagraphScanComponent::operator==(const QelComponentSpec& s) const { return QelComponent::operator==(s); }
int QelParagraphScanComponent::operator==(const QelComponent& c) const { return QelComponent::operator==(c); }
QelLangSysRTTI* QelParagraphScanComponent::makeInstance(VekMsg*&) const { return nullptr; }
