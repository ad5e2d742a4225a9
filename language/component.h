// Identity of language objects and the components that make them.
//
// Every piece of a language system (the language system itself and each of
// its subcomponents) knows who it is through seven identity strings: name,
// info, vendor, protocol (the kind of piece), subprotocol (which
// implementation of that kind), major and minor version. A component is the
// small factory that carries the same seven strings, is registered in the
// process-wide component dictionary (dictionary.h) and makes instances.
// Components are chosen by protocol and subprotocol only.
//
// The texts are message texts of the library directory (VekResultString):
// the numbers below name them. They are stored inside databases, so a text
// once shipped is a file format.
//
// Stored form of a QelComponentSpec: the seven strings in field order, each
// a 32-bit big-endian length and that many bytes, no terminator (an
// all-empty component spec takes 28 bytes). Every stored language object
// begins with its component spec.
#ifndef QEL_LANGUAGE_COMPONENT_H
#define QEL_LANGUAGE_COMPONENT_H

#include "qel25m.h"

#include <new>

#include "qel/interopbuffer.h"
#include "qel/schemaelt.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekreference.h"
#include "qel/vekstring.h"

// Message texts of the language system's identities.
enum QelLanguageText : long {
    kQelIdentityProtocol = 348166,  // the protocol every language object answers
    kQelProtoWordScanner = 348167,
    kQelProtoCanonizer = 348168,
    kQelProtoStemmer = 348169,
    kQelProtoDecompounder = 348170,
    kQelProtoCognates = 348171,
    kQelProtoCollator = 348172,
    kQelProtoLanguageSystem = 348173,
    kQelProtoStopWords = 348174,
    kQelProtoStringOps = 348175,
    kQelProtoParagraphs = 348176,
    kQelSubFrame = 348178,        // subprotocol of the language-system frame
    kQelSubNamedLanguage = 348179,
    kQelSubStd8Bit = 348180,      // the standard 8-bit pieces
    kQelSubWeighted8Bit = 348181,
    kQelSubMorphology = 348183,
    kQelSubPorter = 348184,
    kQelSubItalian = 348185,
    kQelSubGerman = 348186,
    kQelSubOneToMany = 348191,
    kQelDefaultVendor = 348192,
    kQelSubStopWords = 348236,
    kQelSubWordCont = 348237,
};

// Schema keys of a component spec written as schema text.
enum QelComponentSpecKey : long {
    kQelSpecKeyName = 360705,
    kQelSpecKeyInfo = 360871,
    kQelSpecKeyVendor = 360874,
    kQelSpecKeyProtocol = 360764,
    kQelSpecKeySubProtocol = 360797,
    kQelSpecKeyMajor = 360872,
    kQelSpecKeyMinor = 360873,
};

// Equality of two identity texts, ignoring the case of a-z.
QEL_EXPORT int qelSameText(const VekString& a, const VekString& b);

struct QEL_EXPORT QelComponentSpec {
    VekString name;
    VekString info;
    VekString vendorName;
    VekString protocol;
    VekString subProtocol;
    VekString majorVersion;
    VekString minorVersion;

    // All seven empty.
    QelComponentSpec() = default;

    long storageSize() const;
    // Running past the buffer is recorded in its ok flag; both return null.
    [[nodiscard]] VekMsg* storeOn(QelInteropBuffer& b) const;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);
};

// Reads a component spec from schema text (one value, an association of the
// component spec keys above) or from such a value. A missing key leaves the
// field empty; the parser's error is returned.
[[nodiscard]] QEL_EXPORT VekMsg* readComponentSpec(QelComponentSpec& spec, QelTextBuffer& text);
[[nodiscard]] QEL_EXPORT VekMsg* readComponentSpec(QelComponentSpec& spec, const QelSchemaElt& def);

// The base of every language object. A new object has no holder (reference
// count 0); whoever keeps it adds a reference and the last removal deletes it.
class QEL_EXPORT QelLangSysRTTI : public VekReference {
public:
    ~QelLangSysRTTI() override;

    // This object when protocol and subprotocol equal its own (ignoring
    // case), or when both are the identity protocol; else null.
    virtual void* asProtocol(const VekString& protocol, const VekString& subProtocol) = 0;
    virtual VekString name() const { return spec_.name; }
    virtual VekString info() const { return spec_.info; }
    virtual VekString vendorName() const { return spec_.vendorName; }
    virtual VekString protocol() const { return spec_.protocol; }
    virtual VekString subProtocol() const { return spec_.subProtocol; }
    virtual VekString majorVersion() const { return spec_.majorVersion; }
    virtual VekString minorVersion() const { return spec_.minorVersion; }
    virtual const char* className() const = 0;
    [[nodiscard]] virtual VekMsg* locale(VekString& language, VekString& country,
                                         VekString& variant) const = 0;
    virtual unsigned short minBytesPerCharacter() const = 0;
    virtual unsigned short maxBytesPerCharacter() const = 0;
    // Null when the other answers the identity protocol (else 0x54065) and
    // the two agree on both character widths, 0 agreeing with anything
    // (else 0x54064).
    [[nodiscard]] virtual VekMsg* testCompatibility(QelLangSysRTTI& other) const = 0;
    [[nodiscard]] virtual VekMsg* debugDump(QelTextBuffer& out, int level) const = 0;
    [[nodiscard]] virtual VekMsg* forkInitialize() = 0;

    // The seven identity strings as one component spec.
    const QelComponentSpec& componentSpec() const { return spec_; }
    QelComponentSpec& componentSpec() { return spec_; }

    // Reading a definition entry: a pair whose key is the protocol and whose
    // value is a list: the subprotocol, then the implementation's options.
    static VekString extractProtocol(const QelSchemaElt& def);
    static VekString extractSubProtocol(const QelSchemaElt& def);
    static QelSchemaElt extractComponentSpecific(const QelSchemaElt& def);

protected:
    // Vendor the default vendor text, versions "0".
    QelLangSysRTTI();
    QelLangSysRTTI(const QelLangSysRTTI&) = delete;
    QelLangSysRTTI& operator=(const QelLangSysRTTI&) = delete;

    // The base rules, for the pure operations' bodies.
    void* baseAsProtocol(const VekString& protocol, const VekString& subProtocol);
    [[nodiscard]] VekMsg* baseTestCompatibility(QelLangSysRTTI& other) const;

    QelComponentSpec spec_;
};

// The base of every component (factory).
class QEL_EXPORT QelComponent {
public:
    virtual ~QelComponent();

    virtual VekString name() const { return spec_.name; }
    virtual VekString info() const { return spec_.info; }
    virtual VekString vendorName() const { return spec_.vendorName; }
    virtual VekString protocol() const { return spec_.protocol; }
    virtual VekString subProtocol() const { return spec_.subProtocol; }
    virtual VekString majorVersion() const { return spec_.majorVersion; }
    virtual VekString minorVersion() const { return spec_.minorVersion; }
    // Protocols equal ignoring case (no exception for empty ones); each other
    // field equal ignoring case or empty on either side.
    virtual int operator==(const QelComponentSpec& s) const;
    virtual int operator==(const QelComponent& c) const;
    // Protocols equal ignoring case; subprotocols equal or empty on either
    // side.
    virtual int matches(const QelComponentSpec& s) const;
    virtual int matches(const QelComponent& c) const { return matches(c.componentSpec()); }
    // A new instance (reference count 0), or null: at once when err already
    // holds a result; when allocation fails; when the instance's construction
    // reported a failure (left in err; the half-made object is deleted).
    virtual QelLangSysRTTI* makeInstance(VekMsg*& err) const = 0;

    const QelComponentSpec& componentSpec() const { return spec_; }

protected:
    QelComponent();
    explicit QelComponent(const QelComponentSpec& spec) : spec_(spec) {}
    QelComponent(const QelComponent&) = default;
    QelComponent& operator=(const QelComponent&) = default;

    QelComponentSpec spec_;
};

// Builds a component spec from message-text numbers (0 leaves a field empty;
// vendor 0 gives the default vendor).
QEL_EXPORT QelComponentSpec qelSpecFromTexts(long name, long info, long protocol, long subProtocol,
                                  const char* major, const char* minor, long vendor = 0);

// The usual makeInstance of a component whose instance class T has a
// constructor T(VekMsg*&). reportMemory: an allocation failure sets err to
// 0x40020 (the standard pieces do; the frame's component does not).
template <class T>
QelLangSysRTTI* qelMakeInstance(VekMsg*& err, bool reportMemory) {
    if (err) return nullptr;
    T* made = new (std::nothrow) T(err);
    if (!made) {
        if (reportMemory) err = VekError(kVekErrOutOfMemory, nullptr);
        return nullptr;
    }
    if (err) {
        delete made;
        return nullptr;
    }
    return made;
}

#endif
