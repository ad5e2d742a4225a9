// QelSchemaElt and QelSchemaEltIterator: the checks, the on-demand
// containers, the accessors, the walk and the path lookup.
//
// Invariant: the handle holds exactly one reference of its representation;
// the read-only test is made only on a handle that was not nil.
#include <new>

#include "qel/interopbuffer.h"
#include "qel/qelbuffer.h"
#include "qel/schemaelt.h"
#include "schema/schemaeltcontainers.h"
#include "qel/textbuffer.h"
#include "schema/schemaeltinternal.h"

// Implements the value handle through which schema data is shared, changed and walked. A handle is
// nil or points to a counted representation, which does the real work; the handle adds the nil
// answers, the argument checks and the counting. Calls that change a container follow one path: a
// nil argument is a successful no-op, a nil target may first become a list or an association, a
// read-only target is refused, and the rest is forwarded. Copies of a handle share one
// representation, so a change made inside it shows through all of them, while replacing it affects
// one handle only.
const QelSchemaElt QelSchemaEltNil;

// ---- Construction and assignment ------------------------------------------------

QelSchemaElt::QelSchemaElt(const QelSchemaElt& other) : rep_(other.rep_) {
    if (rep_) rep_->addReference();
}

QelSchemaElt::QelSchemaElt(const QelSchemaEltRep* rep) : rep_(const_cast<QelSchemaEltRep*>(rep)) {
    if (rep_) rep_->addReference();
}

QelSchemaElt::QelSchemaElt(int32_t value) : rep_(nullptr) { setRep(new QelSchemaEltIntRep(value)); }

QelSchemaElt::QelSchemaElt(const VekString& text) : rep_(nullptr) {
    // Running out of memory leaves the handle nil instead of throwing, so callers detect it with
    // isNil.
    try {
        setRep(new QelSchemaEltStringRep(text));
    } catch (const std::bad_alloc&) {
    }
}

QelSchemaElt::QelSchemaElt(const char* text) : QelSchemaElt(VekString(text)) {}

QelSchemaElt::QelSchemaElt(const unsigned char* text)
    : QelSchemaElt(VekString(reinterpret_cast<const char*>(text))) {}

QelSchemaElt::QelSchemaElt(const QelSchemaElt& key, const QelSchemaElt& value) : rep_(nullptr) {
    // A nil key gives a nil pair, so a key string that could not be allocated shows up as a nil
    // result. A nil value is allowed and reaches the pair as a null pointer.
    if (key.rep_) setRep(new QelSchemaEltPairRep(key.rep_, value.rep_));
}

QelSchemaElt::QelSchemaElt(const QelTextBuffer& text) : rep_(nullptr) {
    // A null data pointer becomes zero bytes, which gives an empty byte value and not nil. rep_
    // has to be null beforehand because the move assignment releases whatever it finds there.
    const char* d = text;
    *this = Bytes(d ? d : "", d ? static_cast<std::size_t>(text.length()) : 0);
}

QelSchemaElt::QelSchemaElt(const QelBuffer& bytes) : rep_(nullptr) {
    const char* d = bytes;
    *this = Bytes(d ? d : "", d ? static_cast<std::size_t>(bytes.dataSize()) : 0);
}

QelSchemaElt::~QelSchemaElt() {
    if (rep_) rep_->removeReference();
}

QelSchemaElt& QelSchemaElt::operator=(const QelSchemaElt& other) {
    if (rep_ != other.rep_) setRep(other.rep_);
    return *this;
}

QelSchemaElt& QelSchemaElt::operator=(QelSchemaElt&& other) noexcept {
    if (this != &other) {
        // The reference moves over without being counted again. The old representation is released
        // last, when both handles are already consistent, since its release may destroy further
        // values.
        QelSchemaEltRep* old = rep_;
        rep_ = other.rep_;
        other.rep_ = nullptr;
        if (old) old->removeReference();
    }
    return *this;
}

void QelSchemaElt::setRep(QelSchemaEltRep* r) {
    // Adding comes before releasing. With r equal to rep_ and one reference, the count goes 1, 2,
    // 1; the other order would reach 0 and destroy the value still in use. The same holds when r
    // is kept alive only by the old value.
    if (r) r->addReference();
    QelSchemaEltRep* old = rep_;
    rep_ = r;
    if (old) old->removeReference();
}

// The length is explicit, so zero bytes inside the data are kept. Running out of memory gives nil.
QelSchemaElt QelSchemaElt::Bytes(const void* data, std::size_t n) {
    QelSchemaElt e;
    try {
        e.setRep(new QelSchemaEltBytesRep(VekString(std::string(static_cast<const char*>(data), n))));
    } catch (const std::bad_alloc&) {
    }
    return e;
}

QelSchemaElt QelSchemaElt::Create(QelSchemaEltType kind) {
    QelSchemaElt e;
    e.setRep(QelSchemaEltRep::Create(kind, nullptr));
    return e;
}

QelSchemaElt QelSchemaElt::CreateContainer(QelSchemaEltType kind) {
    QelSchemaElt e = Create(kind);
    // An atom kind is built first and then dropped, because the representation itself tells
    // whether it is a container.
    if (!e.rep_ || e.rep_->isAtom()) {
        e.becomeNil();
        VekReportWarning(schErrorKind(kSchWarnNotContainer, kind));
    }
    return e;
}

QelSchemaElt QelSchemaElt::newOfSpecies() const {
    QelSchemaElt e;
    if (rep_) e.setRep(QelSchemaEltRep::Create(rep_->type(), nullptr));
    return e;
}

void QelSchemaElt::becomeNil() { setRep(nullptr); }

// Counts a reference beyond the handle's own, which the caller must give back. removeRef leaves
// rep_ in place, so calling it without an earlier addRef would use up the handle's own reference.
QelSchemaEltRep* QelSchemaElt::addRef() const {
    if (rep_) rep_->addReference();
    return rep_;
}

void QelSchemaElt::removeRef() {
    if (rep_) rep_->removeReference();
}

QelSchemaElt QelSchemaElt::deepCopy() const {
    QelSchemaElt e;
    if (rep_) e.setRep(rep_->deepCopy());
    return e;
}

VekMsg* QelSchemaElt::becomeDeepCopy() {
    if (!rep_) return nullptr;
    // A sole holder can be converted in place. With other holders the copy goes into this handle
    // only, and they keep the old representation.
    if (rep_->references() == 1) return rep_->becomeDeepCopy();
    QelSchemaEltRep* copy = rep_->deepCopy();
    if (!copy) return schOutOfMemory();
    setRep(copy);
    return nullptr;
}

VekMsg* QelSchemaElt::become(QelSchemaEltType t) {
    if (t < QelSchEltInteger || t > QelSchEltPropList) return schErrorKind(kSchWarnNotContainer, t);
    // A value that already has the type succeeds here, even when it is read-only.
    if (type() == t) return nullptr;
    if (rep_ && rep_->isReadOnly()) return schError(kSchErrReadOnly);
    QelSchemaEltRep* r = rep_ ? rep_->asA(t) : nullptr;
    // Without a conversion the handle gets a new empty value of the type, so the old content is
    // dropped and the call still succeeds. This is how a text that is no number ends up as the
    // integer 0.
    if (!r) r = QelSchemaEltRep::Create(t, nullptr);
    if (!r) return schOutOfMemory();
    setRep(r);
    return nullptr;
}

VekMsg* QelSchemaElt::makeOnDemand(QelSchemaEltType kind) {
    QelSchemaEltRep* r = QelSchemaEltRep::Create(kind, nullptr);
    if (!r) return schOutOfMemory();
    setRep(r);
    return nullptr;
}

// ---- Queries ----------------------------------------------------------------------

QelSchemaEltType QelSchemaElt::type() const { return rep_ ? rep_->type() : QelSchEltNil; }
int QelSchemaElt::is(QelSchemaEltType t) const { return rep_ ? rep_->is(t) : t == QelSchEltNil; }
// Nil is neither an atom nor a container: isAtom gives 0 for it, although isEmpty gives 1.
int QelSchemaElt::isAtom() const { return rep_ ? rep_->isAtom() : 0; }
int QelSchemaElt::isEmpty() const { return rep_ ? rep_->isEmpty() : 1; }
int32_t QelSchemaElt::elements() const { return rep_ ? rep_->elements() : 0; }
int32_t QelSchemaElt::size() const { return rep_ ? rep_->size() : 0; }

int QelSchemaElt::compareTo(const QelSchemaElt& other) const {
    // Covers two nil handles as well as a shared representation. After it, nil sorts before every
    // other value.
    if (rep_ == other.rep_) return 0;
    if (!other.rep_) return 1;
    if (!rep_) return -1;
    return rep_->compareTo(other.rep_);
}

// ---- Values -------------------------------------------------------------------------

int QelSchemaElt::numericValue(int32_t& v) const {
    if (rep_ && rep_->numericValue(v)) return 1;
    // The output is reset on failure, so callers such as number() may use it without looking at
    // the result.
    v = 0;
    return 0;
}

int32_t QelSchemaElt::number() const {
    int32_t v = 0;
    numericValue(v);
    return v;
}

int QelSchemaElt::stringValue(VekString& s) const {
    if (rep_ && rep_->stringValue(s)) return 1;
    s.clear();
    return 0;
}

VekString QelSchemaElt::string() const {
    VekString s;
    stringValue(s);
    return s;
}

int QelSchemaElt::textValue(QelTextBuffer& b) const {
    // The buffer is emptied before the nil test, so old text does not survive a failure. On
    // success the position goes back to 0 for the caller to read from the start.
    b.length(0);
    b.atPos(0);
    if (!rep_ || !rep_->textValue(b)) return 0;
    b.atPos(0);
    return 1;
}

QelTextBuffer QelSchemaElt::text() const {
    QelTextBuffer b;
    textValue(b);
    return b;
}

int QelSchemaElt::bytesValue(QelBuffer& b) const {
    b.clear();
    if (!rep_) return 0;
    VekString s;
    if (!rep_->bytesValue(s)) return 0;
    // An empty byte value is a success with an empty buffer; 0 means nil, no byte form, or a
    // failed append.
    if (!s.empty() && !b.append(s.data(), s.size())) return 0;
    return 1;
}

QelBuffer QelSchemaElt::bytes() const {
    QelBuffer b(1024);
    bytesValue(b);
    return b;
}

int QelSchemaElt::bytesValue(char* dst, int32_t& n) const {
    if (!rep_) {
        n = 0;
        return 0;
    }
    return rep_->bytesValue(dst, n);
}

VekString QelSchemaElt::byteString() const {
    VekString s;
    if (rep_ && !rep_->bytesValue(s)) s.clear();
    return s;
}

// ---- Containers ------------------------------------------------------------------------

QelSchemaElt QelSchemaElt::nth(int32_t n) const { return QelSchemaElt(rep_ ? rep_->nth(n) : nullptr); }

QelSchemaElt QelSchemaElt::tail() const {
    QelSchemaElt e;
    if (rep_) e.setRep(rep_->tail());
    return e;
}

QelSchemaElt QelSchemaElt::find(const QelSchemaElt& e) const {
    if (!rep_ || !e.rep_) return QelSchemaElt();
    return QelSchemaElt(rep_->find(e.rep_));
}

int32_t QelSchemaElt::position(const QelSchemaElt& e) const {
    if (!rep_ || !e.rep_) return 0;
    return rep_->position(e.rep_);
}

VekMsg* QelSchemaElt::insert(const QelSchemaElt& e, int32_t pos) {
    if (!e.rep_) return nullptr;
    if (!rep_) {
        if (VekMsg* r = makeOnDemand(QelSchEltList)) return r;
    } else if (rep_->isReadOnly()) {
        return schError(kSchErrReadOnly);
    }
    // Position elements() is still allowed: with three elements 0 to 3 pass, while -1 and 4 are
    // refused. A list just made on demand accepts only 0, and it stays in the handle even if the
    // position is refused.
    if (pos < 0 || pos > rep_->elements()) {
        VekString p = decimal(static_cast<long>(pos));
        return schError(kSchErrPosition, p.c_str());
    }
    return rep_->insert(e.rep_, pos);
}

VekMsg* QelSchemaElt::replaceNth(int32_t n, const QelSchemaElt& e) {
    if (!rep_) return nullptr;
    if (rep_->isReadOnly()) return schError(kSchErrReadOnly);
    // A nil e is passed on as a null pointer, which is how removeNth asks for a removal; remove
    // does the same through replace.
    return rep_->replaceNth(n, e.rep_);
}

VekMsg* QelSchemaElt::removeNth(int32_t n) { return replaceNth(n, QelSchemaEltNil); }

VekMsg* QelSchemaElt::replace(const QelSchemaElt& oldElt, const QelSchemaElt& newElt) {
    if (!rep_ || !oldElt.rep_) return nullptr;
    if (rep_->isReadOnly()) return schError(kSchErrReadOnly);
    return rep_->replace(oldElt.rep_, newElt.rep_);
}

VekMsg* QelSchemaElt::remove(const QelSchemaElt& e) { return replace(e, QelSchemaEltNil); }

VekMsg* QelSchemaElt::concat(const QelSchemaElt& e) {
    if (!e.rep_) return nullptr;
    if (!rep_) {
        if (VekMsg* r = makeOnDemand(QelSchEltList)) return r;
    } else if (rep_->isReadOnly()) {
        return schError(kSchErrReadOnly);
    }
    return rep_->concat(e.rep_);
}

VekMsg* QelSchemaElt::merge(const QelSchemaElt& e, int32_t mode) {
    if (!e.rep_) return nullptr;
    // The operand is tested before the target is made, so a wrong operand leaves a nil target nil.
    if (e.rep_->type() != QelSchEltAssoc) return schError(kSchErrNoSuchOperation);
    if (!rep_) {
        if (VekMsg* r = makeOnDemand(QelSchEltAssoc)) return r;
    } else if (rep_->isReadOnly()) {
        return schError(kSchErrReadOnly);
    }
    return rep_->merge(e.rep_, mode);
}

// ---- Associations ---------------------------------------------------------------------

QelSchemaElt QelSchemaElt::getAssoc(const QelSchemaElt& k) const {
    if (!rep_ || !k.rep_) return QelSchemaElt();
    // The result is the whole pair; callers take the value with nth(2).
    return QelSchemaElt(rep_->getAssoc(k.rep_));
}

VekMsg* QelSchemaElt::putAssocU(const QelSchemaElt& k, const QelSchemaElt& v, int32_t flags, int mode) {
    if (!k.rep_) return nullptr;
    if (!rep_) {
        if (VekMsg* r = makeOnDemand(QelSchEltAssoc)) return r;
    } else if (rep_->isReadOnly()) {
        return schError(kSchErrReadOnly);
    }
    return rep_->putAssoc(k.rep_, v.rep_, flags, mode);
}

VekMsg* QelSchemaElt::putAssocU(const QelSchemaElt& pair, int mode) {
    if (!pair.rep_) return nullptr;
    if (!rep_) {
        if (VekMsg* r = makeOnDemand(QelSchEltAssoc)) return r;
    } else if (rep_->isReadOnly()) {
        return schError(kSchErrReadOnly);
    }
    return rep_->putAssoc(pair.rep_, mode);
}

QelSchemaElt QelSchemaElt::getAssocPath(const QelSchemaElt& path) const {
    int32_t n = path.elements();
    if (n < 1) return QelSchemaElt();
    QelSchemaEltIterator keys(path);
    QelSchemaElt current = *this;
    // All keys but the last step into the value found. For the path (a b c) the loop looks up a,
    // then b inside a's value; the lookup after it finds c and returns its pair, not its value. A
    // missing key makes current nil, and the lookups that follow stay nil.
    for (; n > 1; --n) {
        QelSchemaElt k = keys.next();
        if (!k) return QelSchemaElt();
        current = current.getAssoc(k).nth(2);
    }
    QelSchemaElt last = keys.next();
    return last ? current.getAssoc(last) : QelSchemaElt();
}

// ---- Properties and flags ----------------------------------------------------------------

QelSchemaElt QelSchemaElt::getProp(const QelSchemaElt& k) const {
    if (!rep_ || !k.rep_) return QelSchemaElt();
    return QelSchemaElt(rep_->getProp(k.rep_));
}

VekMsg* QelSchemaElt::putProp(const QelSchemaElt& k, const QelSchemaElt& v) {
    if (!k.rep_) return nullptr;
    if (!rep_) return schError(kSchErrNilValue);
    // Only immutability blocks a property; a value that is merely read-only still takes one. A nil
    // target is an error here, as there is no kind of value to make on demand.
    if (rep_->isImmutable()) return schError(kSchErrImmutable);
    return rep_->putProp(k.rep_, v.rep_);
}

VekMsg* QelSchemaElt::copyProps(const QelSchemaElt& other) {
    if (!rep_ || !other.rep_) return nullptr;
    return rep_->copyProps(other.rep_, 0);
}

int32_t QelSchemaElt::flags() const { return rep_ ? rep_->flags() : 0; }

int32_t QelSchemaElt::testFlag(QelSchEltFlg f) const {
    // f is a bit number, not a mask, and the result is the bit itself: for f = 3 it is 8 or 0, not
    // 1 or 0.
    return rep_ ? rep_->flags() & (int32_t{1} << (f & 31)) : 0;
}

VekMsg* QelSchemaElt::setFlags(int32_t f) {
    if (!rep_) return schError(kSchErrNilValue);
    if (rep_->isImmutable()) return schError(kSchErrImmutable);
    // The calls that change content test only isReadOnly, so an immutable value must carry the
    // read-only bit too, or they would let changes through.
    if (f & kQelSchEltImmutableBit) f |= kQelSchEltReadOnlyBit;
    return rep_->setFlags(f);
}

VekMsg* QelSchemaElt::clearFlags(int32_t f) {
    if (!rep_) return schError(kSchErrNilValue);
    // This also makes immutability permanent through the handle, since the immutable flag itself
    // can no longer be cleared.
    if (rep_->isImmutable()) return schError(kSchErrImmutable);
    return rep_->clearFlags(f);
}

VekMsg* QelSchemaElt::setFlag(QelSchEltFlg f, int on) {
    int32_t bit = static_cast<int32_t>(uint32_t{1} << (f & 31));
    if (!rep_) return schError(kSchErrNilValue);
    if (rep_->isImmutable()) return schError(kSchErrImmutable);
    if (on) return rep_->setFlags(f == QelSchEltFlgImmutable ? bit | kQelSchEltReadOnlyBit : bit);
    return rep_->clearFlags(bit);
}

namespace {

[[nodiscard]] VekMsg* setFlagOnOne(QelSchemaElt* e, intptr_t f, intptr_t on) {
    return e->setFlag(static_cast<QelSchEltFlg>(f), static_cast<int>(on));
}

}  // namespace

// Sets the value itself first, then its elements. An immutable value met on the way stops the walk
// with an error, and the flags set before it stay set.
VekMsg* QelSchemaElt::deepSetFlag(QelSchEltFlg f, int on) { return apply(setFlagOnOne, f, on); }

QelSchemaElt QelSchemaElt::selectByFlags(int32_t f, int mode) const {
    QelSchemaElt e;
    if (rep_) e.setRep(rep_->selectByFlags(f, mode));
    return e;
}

// ---- Walk and forms --------------------------------------------------------------------

VekMsg* QelSchemaElt::apply(ApplyFn fn, intptr_t a, intptr_t b) {
    // fn sees a container before its elements, and rep_ is read only afterwards because fn may
    // have replaced it. The first failure ends the whole walk.
    if (VekMsg* r = fn(this, a, b)) return r;
    if (!rep_ || rep_->isAtom()) return nullptr;
    SchemaDepthGuard guard;  // containers and pairs count, as in every walk
    if (guard.tooDeep()) return schTooDeep();
    QelSchemaElt self = *this;  // the walk keeps the value alive whatever fn did
    QelSchemaEltIterator it(self);
    // e is a temporary handle on the element. What fn changes inside the shared representation
    // lasts, but a representation it swaps into e does not reach the container.
    for (QelSchemaElt e = it.next(); e; e = it.next()) {
        if (VekMsg* r = e.apply(fn, a, b)) return r;
    }
    return nullptr;
}

uint32_t QelSchemaElt::storageSize() const {
    return rep_ ? rep_->storageSize() : QelSchemaEltRep::NilStorageSize();
}

VekMsg* QelSchemaElt::storeTo(QelInteropBuffer& b) const {
    return rep_ ? rep_->storeTo(b) : QelSchemaEltRep::NilStoreTo(b);
}

VekMsg* QelSchemaElt::restoreFrom(QelInteropBuffer& b) {
    QelSchemaEltRep* r = nullptr;
    // The value is read into a local pointer first, so a failed restore leaves the handle as it
    // was.
    if (VekMsg* m = QelSchemaEltRep::RestoreFrom(b, r)) return m;
    setRep(r);
    return nullptr;
}

VekMsg* QelSchemaElt::printOn(VekString& out, int mode, int level) const {
    return rep_ ? rep_->printOn(out, mode, level) : QelSchemaEltRep::NilPrintOn(out, mode);
}

VekMsg* QelSchemaElt::printOn(QelTextBuffer& out, int mode, int level) const {
    VekString s;
    VekMsg* r = printOn(s, mode, level);
    // What was printed before a nested failure stays, as with the string form.
    if (VekMsg* g = out.put(s)) return g;
    return r;
}

VekString QelSchemaElt::printOnText(int mode) const {
    // The result is dropped, so after a failure the caller gets the text printed up to that point.
    VekString s;
    (void)printOn(s, mode, 0);
    return s;
}

// ---- Iterator ------------------------------------------------------------------------------

QelSchemaEltIterator::QelSchemaEltIterator(const QelSchemaElt& v)
    : it_(v.rep() ? v.rep()->iterator() : nullptr) {}

// The iterator object belongs to this wrapper; for a nil value there is none, and next gives nil
// at once.
QelSchemaEltIterator::~QelSchemaEltIterator() { delete it_; }

QelSchemaElt QelSchemaEltIterator::next() { return QelSchemaElt(it_ ? it_->next() : nullptr); }
QelSchemaElt QelSchemaEltIterator::key() const { return QelSchemaElt(it_ ? it_->key() : nullptr); }
QelSchemaElt QelSchemaEltIterator::value() const { return QelSchemaElt(it_ ? it_->value() : nullptr); }
void QelSchemaEltIterator::reset() {
    if (it_) it_->reset();
}
