// The binary form of schema values: sizes, the writer and the reader of
// every kind (the layout table is in schemaeltrep.h).
//
// Invariant: the reader never trusts a stored count. A count is refused
// (with the kind's reading error) when the bytes left in the buffer cannot
// hold that many of the smallest element, so a corrupt count never drives a
// large allocation; nesting deeper than kQelSchemaMaxDepth is refused the
// same way, so corrupt input never exhausts the stack. The writer refuses
// what the reader would refuse: a pair without value, a value nested too
// deeply.
#include <new>

#include "qel/interopbuffer.h"
#include "schema/schemaeltcontainers.h"
#include "schema/schemaeltinternal.h"

namespace {

// The smallest complete element other than nil: tag, one word, the
// properties word and the flags. A pair holds two of them.
constexpr int32_t kMinElementSize = 16;
constexpr int32_t kMinPairSize = 4 + 2 * kMinElementSize + 8;

int32_t remaining(const QelInteropBuffer& b) { return b.size() - b.pos(); }

// Reads a run of n >= 0 bytes into out; a count past the bytes left, or a
// failed read, is the kind's error `missing`.
[[nodiscard]] VekMsg* readRun(QelInteropBuffer& b, int32_t n, VekString& out, long missing) {
    if (n > remaining(b)) return schError(missing);
    try {
        out.resize(static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return schOutOfMemory();
    }
    Get(b, out.data(), static_cast<std::size_t>(n));
    if (!b.isOk()) return schError(missing);
    return nullptr;
}

void destroy(QelSchemaEltRep* r) {
    if (r) r->destroyIfNoReferences();
}

// Reads one element inside a container or pair: nil or an exhausted buffer
// is the caller's error `missing`.
[[nodiscard]] VekMsg* readInner(QelInteropBuffer& b, QelSchemaEltRep*& out, long missing) {
    out = nullptr;
    int32_t tag = 0;
    Get(b, tag);
    if (!b.isOk() || tag == QelSchEltNil || tag == QelSchEltNilTag) return schError(missing);
    if (tag < QelSchEltInteger || tag > QelSchEltAssoc) return schError(kSchErrBadTag);
    QelSchemaEltRep* r = QelSchemaEltRep::Create(static_cast<QelSchemaEltType>(tag), nullptr);
    if (!r) return schOutOfMemory();
    if (VekMsg* m = r->restoreFrom(b)) {
        destroy(r);
        return m;
    }
    out = r;
    return nullptr;
}

}  // namespace

// ---- Nil and the common tail ---------------------------------------------------

VekMsg* QelSchemaEltRep::NilStoreTo(QelInteropBuffer& b) {
    Put(b, int32_t{QelSchEltNilTag});
    return nullptr;
}

VekMsg* QelSchemaEltRep::RestoreFrom(QelInteropBuffer& b, QelSchemaEltRep*& out) {
    out = nullptr;
    int32_t tag = 0;
    Get(b, tag);
    if (!b.isOk()) return nullptr;  // an exhausted buffer reads as nil
    if (tag == QelSchEltNil || tag == QelSchEltNilTag) return nullptr;
    if (tag < QelSchEltInteger || tag > QelSchEltAssoc) return schError(kSchErrBadTag);
    QelSchemaEltRep* r = Create(static_cast<QelSchemaEltType>(tag), nullptr);
    if (!r) return schOutOfMemory();
    if (VekMsg* m = r->restoreFrom(b)) {
        destroy(r);
        return m;
    }
    out = r;
    return nullptr;
}

uint32_t QelSchemaEltRep::baseStorageSize() const { return (props_ ? props_->storageSize() : 4u) + 4u; }

VekMsg* QelSchemaEltRep::baseStoreTo(QelInteropBuffer& b) const {
    if (props_) {
        if (VekMsg* r = props_->storeTo(b)) return r;
    } else {
        Put(b, int32_t{0});
    }
    Put(b, flags_);
    return nullptr;
}

VekMsg* QelSchemaEltRep::baseRestoreFrom(QelInteropBuffer& b) {
    int32_t tag = 0;
    Get(b, tag);
    if (!b.isOk()) return schErrorKind(kSchErrPropsMissing, type());
    if (tag == QelSchEltPropList) {
        auto* list = new QelSchemaEltAngleSubRep();
        if (!list) return schOutOfMemory();
        list->addReference();
        if (props_) props_->removeReference();
        props_ = list;
        if (VekMsg* r = list->restoreEntries(b)) return r;
        if (list->elements() == 0) {
            props_ = nullptr;
            list->removeReference();
        }
    } else if (tag != QelSchEltNil && tag != QelSchEltNilTag) {
        return schErrorKind(kSchErrBadPropsTag, type());
    }
    int32_t f = 0;
    Get(b, f);
    if (!b.isOk()) return schErrorKind(kSchErrPropsMissing, type());
    flags_ = f;
    return nullptr;
}

// The base versions: only the properties part and the flags.
uint32_t QelSchemaEltRep::storageSize() const { return baseStorageSize(); }
VekMsg* QelSchemaEltRep::storeTo(QelInteropBuffer& b) const { return baseStoreTo(b); }
VekMsg* QelSchemaEltRep::restoreFrom(QelInteropBuffer& b) { return baseRestoreFrom(b); }

// ---- Atoms ----------------------------------------------------------------------------

uint32_t QelSchemaEltIntRep::storageSize() const { return 8u + baseStorageSize(); }

VekMsg* QelSchemaEltIntRep::storeTo(QelInteropBuffer& b) const {
    Put(b, int32_t{QelSchEltInteger});
    Put(b, value_);
    return baseStoreTo(b);
}

VekMsg* QelSchemaEltIntRep::restoreFrom(QelInteropBuffer& b) {
    int32_t v = 0;
    Get(b, v);
    if (!b.isOk()) return schError(kSchErrIntMissing);
    value_ = v;
    return baseRestoreFrom(b);
}

uint32_t QelSchemaEltStringRep::storageSize() const {
    return 8u + static_cast<uint32_t>(text_.size()) + baseStorageSize();
}

VekMsg* QelSchemaEltStringRep::storeTo(QelInteropBuffer& b) const {
    Put(b, int32_t{QelSchEltString});
    Put(b, text_);
    return baseStoreTo(b);
}

VekMsg* QelSchemaEltStringRep::restoreFrom(QelInteropBuffer& b) {
    int32_t n = 0;
    Get(b, n);
    if (!b.isOk()) return schError(kSchErrStringMissing);
    // A count below 1 is the empty string.
    if (n > 0)
        if (VekMsg* r = readRun(b, n, text_, kSchErrStringMissing)) return r;
    return baseRestoreFrom(b);
}

uint32_t QelSchemaEltBytesRep::storageSize() const {
    return 8u + static_cast<uint32_t>(bytes_.size()) + baseStorageSize();
}

VekMsg* QelSchemaEltBytesRep::storeTo(QelInteropBuffer& b) const {
    Put(b, int32_t{QelSchEltBytes});
    Put(b, static_cast<int32_t>(bytes_.size()));
    Put(b, bytes_.data(), bytes_.size());
    return baseStoreTo(b);
}

VekMsg* QelSchemaEltBytesRep::restoreFrom(QelInteropBuffer& b) {
    int32_t n = 0;
    Get(b, n);
    if (!b.isOk() || n < 0) return schError(kSchErrBytesMissing);
    if (VekMsg* r = readRun(b, n, bytes_, kSchErrBytesMissing)) return r;
    return baseRestoreFrom(b);
}

// ---- Containers -------------------------------------------------------------------------

uint32_t QelSchemaEltSequenceRep::storageSize() const {
    SchemaDepthGuard guard;
    uint32_t n = 8u;
    if (!guard.tooDeep())
        for (QelSchemaEltRep* e : elts_) n += e->storageSize();
    return n + baseStorageSize();
}

VekMsg* QelSchemaEltSequenceRep::storeTo(QelInteropBuffer& b) const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    Put(b, static_cast<int32_t>(type()));
    Put(b, static_cast<int32_t>(elts_.size()));
    for (QelSchemaEltRep* e : elts_)
        if (VekMsg* r = e->storeTo(b)) return r;
    return baseStoreTo(b);
}

VekMsg* QelSchemaEltSequenceRep::restoreFrom(QelInteropBuffer& b) {
    SchemaDepthGuard guard;
    const long missing = missingElementError();
    if (guard.tooDeep()) return schError(missing);
    int32_t n = 0;
    Get(b, n);
    if (!b.isOk() || n < 0 || n > remaining(b) / kMinElementSize) return schError(missing);
    for (int32_t i = 0; i < n; ++i) {
        QelSchemaEltRep* e = nullptr;
        if (VekMsg* r = readInner(b, e, missing)) return r;
        if (VekMsg* r = append(e)) {
            destroy(e);
            return r;
        }
    }
    return baseRestoreFrom(b);
}

uint32_t QelSchemaEltPairRep::storageSize() const {
    SchemaDepthGuard guard;
    uint32_t n = 4u;
    if (!guard.tooDeep()) {
        n += key_ ? key_->storageSize() : 4u;
        n += value_ ? value_->storageSize() : 4u;
    }
    return n + baseStorageSize();
}

VekMsg* QelSchemaEltPairRep::storeTo(QelInteropBuffer& b) const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    // The form has no place for a missing key or value; the reader would
    // refuse what was written.
    if (!key_ || !value_) return schError(kSchErrPairElement);
    Put(b, int32_t{QelSchEltPair});
    if (VekMsg* r = key_->storeTo(b)) return r;
    if (VekMsg* r = value_->storeTo(b)) return r;
    return baseStoreTo(b);
}

VekMsg* QelSchemaEltPairRep::restoreFrom(QelInteropBuffer& b) {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schError(kSchErrPairElement);
    QelSchemaEltRep* k = nullptr;
    if (VekMsg* r = readInner(b, k, kSchErrPairElement)) return r;
    setKey(k);
    QelSchemaEltRep* v = nullptr;
    if (VekMsg* r = readInner(b, v, kSchErrPairElement)) return r;
    setValue(v);
    return baseRestoreFrom(b);
}

uint32_t QelSchemaEltAngleRep::storageSize() const {
    SchemaDepthGuard guard;
    uint32_t n = 8u;
    if (!guard.tooDeep())
        for (QelSchemaEltPairRep* p : slots_)
            if (p) n += p->storageSize();
    return n + baseStorageSize();
}

VekMsg* QelSchemaEltAngleRep::storeTo(QelInteropBuffer& b) const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schTooDeep();
    Put(b, static_cast<int32_t>(type()));
    Put(b, live_);
    for (QelSchemaEltPairRep* p : slots_)
        if (p)
            if (VekMsg* r = p->storeTo(b)) return r;
    return type() == QelSchEltPropList ? nullptr : baseStoreTo(b);
}

VekMsg* QelSchemaEltAngleRep::restoreEntries(QelInteropBuffer& b) {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return schError(kSchErrListElement);
    int32_t n = 0;
    Get(b, n);
    if (!b.isOk() || n < 0 || n > remaining(b) / kMinPairSize) return schError(kSchErrAssocCount);
    for (int32_t i = 0; i < n; ++i) {
        QelSchemaEltRep* e = nullptr;
        if (VekMsg* r = readInner(b, e, kSchErrListElement)) return r;
        if (e->type() != QelSchEltPair || !static_cast<QelSchemaEltPairRep*>(e)->value()) {
            destroy(e);
            return schError(kSchErrListElement);
        }
        VekMsg* r = putAssocPair(static_cast<QelSchemaEltPairRep*>(e), 1);
        destroy(e);  // unless it was stored
        if (r) return r;
    }
    return nullptr;
}

VekMsg* QelSchemaEltAngleRep::restoreFrom(QelInteropBuffer& b) {
    if (VekMsg* r = restoreEntries(b)) return r;
    return baseRestoreFrom(b);
}

uint32_t QelSchemaEltAngleSubRep::storageSize() const {
    SchemaDepthGuard guard;
    uint32_t n = 8u;
    if (!guard.tooDeep())
        for (QelSchemaEltPairRep* p : slotArray())
            if (p) n += p->storageSize();
    return n;
}

VekMsg* QelSchemaEltAngleSubRep::storeTo(QelInteropBuffer& b) const { return QelSchemaEltAngleRep::storeTo(b); }

VekMsg* QelSchemaEltAngleSubRep::restoreFrom(QelInteropBuffer& b) { return restoreEntries(b); }
