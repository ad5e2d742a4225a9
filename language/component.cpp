// Identity strings, component specs and components of the language system.
#include "language/component.h"

#include "foundation/cboundary.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "foundation/vkstrings.h"

// Only A to Z are folded, by adding 32, so the result does not depend on the C locale; any other
// byte, accented letters included, must be identical. The length check comes first because the
// loop indexes both texts by the size of the first.
int qelSameText(const VekString& a, const VekString& b) {
    VekGlobalLockHold hold;
    if (a.size() != b.size()) return 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return 0;
    }
    return 1;
}

// ---- QelComponentSpec -------------------------------------------------------

long QelComponentSpec::storageSize() const {
    // The 28 is seven length prefixes of four bytes each; with just the versions "1" and "0"
    // filled in, the size is 30. A new field has to be added here, in storeOn and in restoreFrom
    // alike.
    return 28 + static_cast<long>(name.size() + info.size() + vendorName.size() +
                                  protocol.size() + subProtocol.size() +
                                  majorVersion.size() + minorVersion.size());
}

VekMsg* QelComponentSpec::storeOn(QelInteropBuffer& b) const {
    Put(b, name);
    Put(b, info);
    Put(b, vendorName);
    Put(b, protocol);
    Put(b, subProtocol);
    Put(b, majorVersion);
    Put(b, minorVersion);
    return nullptr;
}

// Reads straight into this object, so fields read before the buffer runs out stay overwritten. A
// caller that must keep its old spec restores into a temporary and checks isOk first.
VekMsg* QelComponentSpec::restoreFrom(QelInteropBuffer& b) {
    Get(b, name);
    Get(b, info);
    Get(b, vendorName);
    Get(b, protocol);
    Get(b, subProtocol);
    Get(b, majorVersion);
    Get(b, minorVersion);
    return nullptr;
}

// A parser error returns before the spec is touched. The lock is held here and taken again by the
// overload called at the end, so it has to allow nesting.
VekMsg* readComponentSpec(QelComponentSpec& spec, QelTextBuffer& text) {
    VekGlobalLockHold hold;
    QelSchemaElt def;
    if (VekMsg* m = def.readFrom(text)) return m;
    return readComponentSpec(spec, def);
}

VekMsg* readComponentSpec(QelComponentSpec& spec, const QelSchemaElt& def) {
    VekGlobalLockHold hold;
    // Clearing first keeps a value from an earlier use out of a field whose key is missing.
    // Elements count from 1, so nth(2) is the value of the key's pair.
    auto field = [&](long key, VekString& out) {
        out.clear();
        def.getAssoc(schemaKeyElt(key)).nth(2).stringValue(out);
    };
    field(kQelSpecKeyName, spec.name);
    field(kQelSpecKeyInfo, spec.info);
    field(kQelSpecKeyVendor, spec.vendorName);
    field(kQelSpecKeyProtocol, spec.protocol);
    field(kQelSpecKeySubProtocol, spec.subProtocol);
    field(kQelSpecKeyMajor, spec.majorVersion);
    field(kQelSpecKeyMinor, spec.minorVersion);
    return nullptr;
}

QelComponentSpec qelSpecFromTexts(long name, long info, long protocol, long subProtocol,
                                  const char* major, const char* minor, long vendor) {
    VekGlobalLockHold hold;
    QelComponentSpec s;
    if (name) s.name = VekResultString(name);
    if (info) s.info = VekResultString(info);
    s.vendorName = VekResultString(vendor ? vendor : kQelDefaultVendor);
    if (protocol) s.protocol = VekResultString(protocol);
    if (subProtocol) s.subProtocol = VekResultString(subProtocol);
    // A null version becomes "0", as in the constructors below, and not empty, which operator==
    // would accept against any version.
    s.majorVersion = major ? major : "0";
    s.minorVersion = minor ? minor : "0";
    return s;
}

// ---- QelLangSysRTTI ---------------------------------------------------------

QelLangSysRTTI::QelLangSysRTTI() {
    // The name, info, protocol and subprotocol stay empty until a derived class fills them, as
    // QelGermanDecompounder does by assigning a whole spec.
    spec_.vendorName = VekResultString(kQelDefaultVendor);
    spec_.majorVersion = "0";
    spec_.minorVersion = "0";
}

QelLangSysRTTI::~QelLangSysRTTI() = default;

void* QelLangSysRTTI::baseAsProtocol(const VekString& protocol, const VekString& subProtocol) {
    if (qelSameText(spec_.protocol, protocol) && qelSameText(spec_.subProtocol, subProtocol))
        return this;
    // Unlike the comparison with the object's own texts, this one is by exact bytes, and both
    // arguments must be the identity text.
    VekString identity = VekResultString(kQelIdentityProtocol);
    if (protocol == identity && subProtocol == identity) return this;
    return nullptr;
}

VekMsg* QelLangSysRTTI::baseTestCompatibility(QelLangSysRTTI& other) const {
    VekString identity = VekResultString(kQelIdentityProtocol);
    if (!other.asProtocol(identity, identity))
        return VekErrorArgs(0x54065, {other.name().c_str()});
    // Widths 1 and 0 agree, 1 and 1 agree, 1 and 2 do not.
    auto agree = [](unsigned short a, unsigned short b) { return a == 0 || b == 0 || a == b; };
    if (agree(minBytesPerCharacter(), other.minBytesPerCharacter()) &&
        agree(maxBytesPerCharacter(), other.maxBytesPerCharacter()))
        return nullptr;
    return VekErrorArgs(0x54064, {name().c_str(), other.name().c_str()});
}

VekString QelLangSysRTTI::extractProtocol(const QelSchemaElt& def) { return def.nth(1).string(); }

VekString QelLangSysRTTI::extractSubProtocol(const QelSchemaElt& def) {
    return def.nth(2).nth(1).string();
}

// For an entry (protocol, (sub, first, second)) this gives (first, second), the list after the
// subprotocol.
QelSchemaElt QelLangSysRTTI::extractComponentSpecific(const QelSchemaElt& def) {
    return def.nth(2).tail();
}

// ---- QelComponent -----------------------------------------------------------

QelComponent::QelComponent() {
    spec_.vendorName = VekResultString(kQelDefaultVendor);
    spec_.majorVersion = "0";
    spec_.minorVersion = "0";
}

QelComponent::~QelComponent() = default;

// Because an empty field agrees with anything, this equality is not transitive: names "A" and "B"
// both equal an empty name but not each other. It cannot serve as a key comparison in a set or
// map.
int QelComponent::operator==(const QelComponentSpec& s) const {
    if (!qelSameText(protocol(), s.protocol)) return 0;
    auto agree = [](const VekString& a, const VekString& b) {
        return a.empty() || b.empty() || qelSameText(a, b);
    };
    return agree(name(), s.name) && agree(info(), s.info) && agree(vendorName(), s.vendorName) &&
           agree(subProtocol(), s.subProtocol) && agree(majorVersion(), s.majorVersion) &&
           agree(minorVersion(), s.minorVersion);
}

// The spec is gathered through the virtual accessors, so a component that overrides one is
// compared by what it reports, not by its spec_.
int QelComponent::operator==(const QelComponent& c) const {
    QelComponentSpec s;
    s.name = c.name();
    s.info = c.info();
    s.vendorName = c.vendorName();
    s.protocol = c.protocol();
    s.subProtocol = c.subProtocol();
    s.majorVersion = c.majorVersion();
    s.minorVersion = c.minorVersion();
    return *this == s;
}

// Name, info, vendor and versions play no part, so two versions of one implementation both match.
int QelComponent::matches(const QelComponentSpec& s) const {
    if (!qelSameText(protocol(), s.protocol)) return 0;
    VekString sub = subProtocol();
    return sub.empty() || s.subProtocol.empty() || qelSameText(sub, s.subProtocol);
}
