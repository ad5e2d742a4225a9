// QelSchemaEltRep and the atom kinds: creation, properties and flags,
// conversions, order and hash.
//
// Invariant: a representation holds exactly one reference of its property
// list (or none), and atoms never change their value once made.
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "foundation/mempool.h"
#include "schema/schemaeltcontainers.h"
#include "qel/textbuffer.h"
#include "foundation/vkstrings.h"
#include "schema/schemaeltinternal.h"

// One counter per thread, so walks running in different threads do not use up each other's depth.
thread_local int SchemaDepthGuard::depth_ = 0;

VekMsg* schTooDeep() {
    VekString limit = decimal(static_cast<long>(kQelSchemaMaxDepth));
    return VekErrorArgs(kSchErrTooDeep, {limit.c_str()});
}

// ---- Allocation and creation ------------------------------------------------

void* QelSchemaEltRep::operator new(std::size_t size) noexcept { return myalloc(size); }
void QelSchemaEltRep::operator delete(void* p) noexcept {
    if (p) myfree(p);
}
void* QelSchemaEltRepIter::operator new(std::size_t size) noexcept { return myalloc(size); }
void QelSchemaEltRepIter::operator delete(void* p) noexcept {
    if (p) myfree(p);
}

namespace {
// Relaxed order is enough: the number is only a count, and no other data is published through it.
std::atomic<long> gLiveReps{0};
}

long QelSchemaEltRep::LiveCount() { return gLiveReps.load(std::memory_order_relaxed); }

// The property list is shared with the model, not copied, so the new value must take its own
// reference; the destructor drops it.
QelSchemaEltRep::QelSchemaEltRep(const QelSchemaEltRep* model) {
    gLiveReps.fetch_add(1, std::memory_order_relaxed);
    if (model) {
        flags_ = model->flags_;
        props_ = model->props_;
        if (props_) props_->addReference();
    }
}

QelSchemaEltRep::~QelSchemaEltRep() {
    gLiveReps.fetch_sub(1, std::memory_order_relaxed);
    if (props_) schemaReleasePart(props_);
}

namespace {
// The number of releases nested on this thread. It decides when a deletion is put off and which
// call empties the queue.
thread_local int tReleaseDepth = 0;
// Parts whose deletion waits for the outermost release; each still holds
// the reference being dropped. Made on first need and never destroyed, so
// that values released at process exit can still use it.
thread_local std::vector<QelSchemaEltRep*>* tDeferred = nullptr;
}  // namespace

// Drops one reference without letting a long chain of values exhaust the stack. Deleting a part
// runs its destructor, which releases its own parts through this function again. From
// kQelSchemaReleaseDepth nested calls on, parts are queued instead, and the outermost call deletes
// them once its own release has unwound.
void schemaReleasePart(QelSchemaEltRep* part) {
    if (!part) return;
    if (part->references() != 1) {
        part->removeReference();  // others hold it: nothing is deleted
        return;
    }
    // Only a part whose last reference is being dropped gets here, so the queue becomes the owner
    // of that reference.
    if (tReleaseDepth >= kQelSchemaReleaseDepth) {
        try {
            if (!tDeferred) tDeferred = new std::vector<QelSchemaEltRep*>;
            tDeferred->push_back(part);
            return;
        } catch (const std::bad_alloc&) {
            // No room to wait: delete it here, one level deeper.
        }
    }
    ++tReleaseDepth;
    part->removeReference();
    // Only the outermost call drains the queue. The depth stays at 1 while it does so, which gives
    // each queued part nearly the full nesting allowance again and keeps nested calls from
    // draining too.
    if (tReleaseDepth == 1 && tDeferred) {
        while (!tDeferred->empty()) {
            QelSchemaEltRep* q = tDeferred->back();
            // The entry is taken off before its reference is dropped, because the deletion may
            // push further parts onto the same vector. The loop goes on until those are gone as
            // well.
            tDeferred->pop_back();
            q->removeReference();
        }
    }
    --tReleaseDepth;
}

// Null has two sources: operator new returns null without throwing when the pool is exhausted, and
// bad_alloc from a constructor or its arguments is caught here. A property list ignores the model,
// so it starts without flags or properties.
QelSchemaEltRep* QelSchemaEltRep::Create(QelSchemaEltType kind, const QelSchemaEltRep* model) {
    try {
        switch (kind) {
        case QelSchEltInteger: return new QelSchemaEltIntRep(0, model);
        case QelSchEltString: return new QelSchemaEltStringRep(VekString(), model);
        case QelSchEltBytes: return new QelSchemaEltBytesRep(VekString(), model);
        case QelSchEltList: return new QelSchemaEltListRep(model);
        case QelSchEltBracket: return new QelSchemaEltBracketRep(model);
        case QelSchEltPair: return new QelSchemaEltPairRep(nullptr, nullptr, model);
        case QelSchEltAssoc: return new QelSchemaEltAngleRep(model);
        case QelSchEltPropList: return new QelSchemaEltAngleSubRep();
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// type() is virtual, so the new value has the kind of the actual object, while its contents are
// empty.
QelSchemaEltRep* QelSchemaEltRep::newOfSpecies(int withModel) const {
    return Create(type(), withModel ? this : nullptr);
}

// ---- Properties and flags ---------------------------------------------------

QelSchemaEltRep* QelSchemaEltRep::getProp(const QelSchemaEltRep* key) const {
    if (!props_ || !key) return nullptr;
    QelSchemaEltRep* pair = props_->getAssoc(key);
    return pair ? pair->nth(2) : nullptr;
}

// A null key is quietly accepted and changes nothing. A null value removes the entry, and removing
// from a value without properties succeeds as well.
VekMsg* QelSchemaEltRep::putProp(QelSchemaEltRep* key, QelSchemaEltRep* value) {
    if (!key) return nullptr;
    if (!value) {
        if (!props_) return nullptr;
        VekMsg* r = props_->putAssoc(key, nullptr, 0, 0);
        // An emptied list is dropped so that props_ is null whenever the last property has been
        // removed here; isDecorated takes a non-null props_ to mean there is something to show.
        if (!r && props_->elements() == 0) {
            props_->removeReference();
            props_ = nullptr;
        }
        return r;
    }
    bool made = false;
    if (!props_) {
        QelSchemaEltAngleSubRep* list = nullptr;
        try {
            list = new QelSchemaEltAngleSubRep();
        } catch (const std::bad_alloc&) {
            list = nullptr;
        }
        // The class's operator new reports exhaustion by a null result, so the catch alone would
        // miss it.
        if (!list) return schOutOfMemory();
        list->addReference();
        props_ = list;
        made = true;
    }
    VekMsg* r = props_->putAssoc(key, value, 0, 0);
    // A list made just for this call is taken back when the entry is refused, so a failed call
    // does not leave an empty property list behind. A list that was there before stays.
    if (r && made) {
        props_->removeReference();
        props_ = nullptr;
    }
    return r;
}

// Replaces both flags and properties; if the other value has no list, this one loses its own. The
// flags are taken first, so they have already changed when the deep copy fails.
VekMsg* QelSchemaEltRep::copyProps(const QelSchemaEltRep* other, int deep) {
    if (!other) return nullptr;
    flags_ = other->flags_;
    QelSchemaEltAngleSubRep* next = nullptr;
    if (deep) {
        if (other->props_) {
            next = static_cast<QelSchemaEltAngleSubRep*>(other->props_->deepCopy());
            if (!next) return schOutOfMemory();
        }
    } else {
        if (props_ == other->props_) return nullptr;
        next = other->props_;
    }
    // The new list is referenced before the old one is released, so nothing reachable only through
    // the old list can vanish before it is held.
    if (next) next->addReference();
    if (props_) props_->removeReference();
    props_ = next;
    return nullptr;
}

// ---- Defaults of the slot table ---------------------------------------------

VekMsg* QelSchemaEltRep::validate() const { return nullptr; }
int QelSchemaEltRep::isAtom() const { return 0; }
int QelSchemaEltRep::is(QelSchemaEltType) const { return 0; }
int32_t QelSchemaEltRep::elements() const { return 0; }
// For a kind that does not override this, a shallow copy is enough: an atom has no elements to
// duplicate. The property list is still shared with the original.
QelSchemaEltRep* QelSchemaEltRep::deepCopy() const { return shallowCopy(); }
VekMsg* QelSchemaEltRep::becomeDeepCopy() { return nullptr; }

// Text to number: an optional '-' and decimal digits only. An empty text and
// a lone '-' are 0. A number outside the signed 32-bit range is not a number
// (it would otherwise wrap to an unrelated value).
int QelSchemaEltRep::numericValue(int32_t& v) const {
    VekString s;
    if (!stringValue(s)) return 0;
    // i is where the digits start. For a lone "-" it is 1, the size of the text, so the test after
    // the loop yields 0 just as for an empty text.
    std::size_t i = (!s.empty() && s[0] == '-') ? 1 : 0;
    for (std::size_t j = i; j < s.size(); ++j)
        if (!std::isdigit(static_cast<unsigned char>(s[j]))) return 0;
    if (i == s.size()) {
        v = 0;
        return 1;
    }
    // strtoll sets errno only on failure, so an old ERANGE has to be cleared first. "2147483648"
    // parses as a long long but is one above INT32_MAX and is refused, leaving v untouched.
    errno = 0;
    long long n = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE || n < INT32_MIN || n > INT32_MAX) return 0;
    v = static_cast<int32_t>(n);
    return 1;
}

int QelSchemaEltRep::stringValue(VekString&) const { return 0; }

int QelSchemaEltRep::textValue(QelTextBuffer& b) const {
    VekString s;
    if (!stringValue(s)) return 0;
    return b.put(s) == nullptr;
}

// Three outcomes, shown with the text "hello": room 6 or more copies it with a NUL and sets n to
// 5; room 5 copies it without a NUL, also with n 5; room 3 copies "hel", sets n to -5, the whole
// length negated, and returns 0. A negative room counts as 0, and a value without text sets n to
// 0.
int QelSchemaEltRep::bytesValue(char* dst, int32_t& n) const {
    VekString s;
    if (!stringValue(s)) {
        n = 0;
        return 0;
    }
    int32_t room = n < 0 ? 0 : n;
    int32_t len = static_cast<int32_t>(s.size());
    if (room > len) {
        std::memcpy(dst, s.data(), static_cast<std::size_t>(len));
        dst[len] = '\0';
        n = len;
        return 1;
    }
    if (room == len) {
        if (len > 0) std::memcpy(dst, s.data(), static_cast<std::size_t>(len));
        n = len;
        return 1;
    }
    if (room > 0) std::memcpy(dst, s.data(), static_cast<std::size_t>(room));
    n = -len;
    return 0;
}

// Appends to out rather than replacing it, and the closing NUL counts as part of the bytes.
int QelSchemaEltRep::bytesValue(VekString& out) const {
    VekString s;
    if (!stringValue(s)) return 0;
    out.append(s);
    out.push_back('\0');
    return 1;
}

QelSchemaEltRep* QelSchemaEltRep::nth(int32_t) const { return nullptr; }
QelSchemaEltRep* QelSchemaEltRep::tail() const { return nullptr; }
QelSchemaEltRep* QelSchemaEltRep::find(const QelSchemaEltRep*) const { return nullptr; }
int32_t QelSchemaEltRep::position(const QelSchemaEltRep*) const { return 0; }
VekMsg* QelSchemaEltRep::insert(QelSchemaEltRep*, int32_t) { return schError(kSchErrNoSuchOperation); }
// Goes through the virtual replaceNth, so a kind that overrides only that one gets removal with
// it, a null replacement meaning remove.
VekMsg* QelSchemaEltRep::removeNth(int32_t n) { return replaceNth(n, nullptr); }
VekMsg* QelSchemaEltRep::replaceNth(int32_t, QelSchemaEltRep*) {
    return schError(kSchErrNoSuchOperation);
}
VekMsg* QelSchemaEltRep::replace(QelSchemaEltRep*, QelSchemaEltRep*) {
    return schError(kSchErrNoSuchOperation);
}
VekMsg* QelSchemaEltRep::concat(const QelSchemaEltRep*) { return schError(kSchErrNoSuchOperation); }
VekMsg* QelSchemaEltRep::merge(const QelSchemaEltRep*, int32_t) {
    return schError(kSchErrNoSuchOperation);
}
QelSchemaEltRep* QelSchemaEltRep::getAssoc(const QelSchemaEltRep*) const { return nullptr; }
VekMsg* QelSchemaEltRep::putAssoc(QelSchemaEltRep*, int) { return schError(kSchErrNoSuchOperation); }
VekMsg* QelSchemaEltRep::putAssoc(QelSchemaEltRep*, QelSchemaEltRep*, int32_t, int) {
    return schError(kSchErrNoSuchOperation);
}
QelSchemaEltRep* QelSchemaEltRep::selectByFlags(int32_t, int) const { return nullptr; }
QelSchemaEltRepIter* QelSchemaEltRep::iterator() const { return nullptr; }

// ---- Order and hash -----------------------------------------------------------

int QelSchemaEltRep::identityCompare(const QelSchemaEltRep* other) const {
    if (this == other) return 0;
    return std::less<const QelSchemaEltRep*>()(this, other) ? -1 : 1;
}

int QelSchemaEltRep::compareTo(const QelSchemaEltRep* other) const { return identityCompare(other); }

uint32_t QelSchemaEltRep::hash() const {
    uintptr_t a = reinterpret_cast<uintptr_t>(this);
    // Folds the upper half of a 64-bit address into the result. Widening to 64 bits first keeps
    // the shift by 32 defined where pointers have 32 bits.
    return static_cast<uint32_t>(a ^ (static_cast<uint64_t>(a) >> 32));
}

namespace {

// h = L; for each whole 4-byte word w (machine order): h = rol5(h) ^ (w | mask).
uint32_t wordHash(const VekString& t, uint32_t mask) {
    uint32_t h = static_cast<uint32_t>(t.size());
    // Only whole words are mixed in; the last one to three bytes count through the length alone.
    // So "abc" and "xyz" both hash to 3, and compareTo has to tell them apart.
    for (std::size_t i = 0; i + 4 <= t.size(); i += 4) {
        uint32_t w;
        // memcpy reads the word without requiring the text to be aligned.
        std::memcpy(&w, t.data() + i, 4);
        h = ((h << 5) | (h >> 27)) ^ (w | mask);
    }
    // 0 means "not computed yet" in the cached hash_, so a computed 0 is turned into 1.
    return h == 0 ? 1 : h;
}

}  // namespace

// ---- Integer --------------------------------------------------------------------

// The atoms' constructors live here, with their virtual tables, so a
// client's inline code never needs either.
QelSchemaEltIntRep::QelSchemaEltIntRep(int32_t v, const QelSchemaEltRep* model)
    : QelSchemaEltRep(model), value_(v) {}

QelSchemaEltStringRep::QelSchemaEltStringRep(VekString text, const QelSchemaEltRep* model)
    : QelSchemaEltRep(model), text_(std::move(text)) {}

QelSchemaEltBytesRep::QelSchemaEltBytesRep(VekString bytes, const QelSchemaEltRep* model)
    : QelSchemaEltRep(model), bytes_(std::move(bytes)) {}

int QelSchemaEltIntRep::is(QelSchemaEltType t) const {
    return t == QelSchEltInteger || t == QelSchEltString;
}

// No try is needed: operator new reports failure as null, and this constructor allocates nothing
// that could throw.
QelSchemaEltRep* QelSchemaEltIntRep::shallowCopy() const { return new QelSchemaEltIntRep(value_, this); }

QelSchemaEltRep* QelSchemaEltIntRep::asA(QelSchemaEltType t) const {
    try {
        if (t == QelSchEltInteger) return shallowCopy();
        // The conversion passes this value as the model, so flags and properties carry over to the
        // new kind. Building the decimal text may throw, hence the try.
        if (t == QelSchEltString) return new QelSchemaEltStringRep(decimal(static_cast<long>(value_)), this);
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

int QelSchemaEltIntRep::numericValue(int32_t& v) const {
    v = value_;
    return 1;
}

int QelSchemaEltIntRep::stringValue(VekString& s) const {
    s = decimal(static_cast<long>(value_));
    return 1;
}

int QelSchemaEltIntRep::bytesValue(VekString& out) const {
    out.append(decimal(static_cast<long>(value_)));
    out.push_back('\0');
    return 1;
}

int QelSchemaEltIntRep::compareTo(const QelSchemaEltRep* other) const {
    // Integers are compared by value only with each other; another kind, or null, falls back to
    // identity, so 5 is never equal to the string "5".
    if (!other || other->type() != QelSchEltInteger) return identityCompare(other);
    int32_t o = static_cast<const QelSchemaEltIntRep*>(other)->value_;
    return value_ < o ? -1 : (value_ > o ? 1 : 0);
}

// ---- String -----------------------------------------------------------------------

int QelSchemaEltStringRep::is(QelSchemaEltType t) const {
    if (t == QelSchEltString || t == QelSchEltBytes) return 1;
    int32_t v;
    return t == QelSchEltInteger && numericValue(v);
}

QelSchemaEltRep* QelSchemaEltStringRep::shallowCopy() const {
    QelSchemaEltStringRep* c = nullptr;
    try {
        c = new QelSchemaEltStringRep(text_, this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The copy has the same text, so a hash already computed stays valid and is handed on. c is
    // null when the pool had no room.
    if (c) c->hash_ = hash_;
    return c;
}

QelSchemaEltRep* QelSchemaEltStringRep::asA(QelSchemaEltType t) const {
    try {
        int32_t v;
        switch (t) {
        case QelSchEltInteger: return numericValue(v) ? new QelSchemaEltIntRep(v, this) : nullptr;
        case QelSchEltString: return shallowCopy();
        case QelSchEltBytes: return new QelSchemaEltBytesRep(text_, this);
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int QelSchemaEltStringRep::stringValue(VekString& s) const {
    s = text_;
    return 1;
}

int QelSchemaEltStringRep::bytesValue(VekString& out) const {
    // An empty string adds nothing, not even the NUL that follows other texts.
    if (text_.empty()) return 1;
    out.append(text_);
    out.push_back('\0');
    return 1;
}

int QelSchemaEltStringRep::compareTo(const QelSchemaEltRep* other) const {
    if (!other || other->type() != QelSchEltString) return identityCompare(other);
    const VekString& a = text_;
    const VekString& b = static_cast<const QelSchemaEltStringRep*>(other)->text_;
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        // tolower needs an unsigned argument, but the results are compared as signed chars. If it
        // leaves byte 0xE9 unchanged, that byte becomes -23 and sorts before 'a', which is 97.
        int ca = static_cast<signed char>(std::tolower(static_cast<unsigned char>(a[i])));
        int cb = static_cast<signed char>(std::tolower(static_cast<unsigned char>(b[i])));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // With an equal common part the shorter text comes first, so "ab" precedes "abc".
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

uint32_t QelSchemaEltStringRep::hash() const {
    if (hash_ != 0 || text_.empty()) return hash_;
    // The mask sets bit 0x20 in each byte, which makes 'A' (0x41) and 'a' (0x61) the same. Strings
    // that compareTo finds equal despite their case must hash alike: on a little-endian machine
    // "ABCD" and "abcd" both give 0x646362E1.
    hash_ = wordHash(text_, 0x20202020u);
    return hash_;
}

// ---- Bytes ------------------------------------------------------------------------

int QelSchemaEltBytesRep::is(QelSchemaEltType t) const {
    if (t == QelSchEltBytes || t == QelSchEltString) return 1;
    int32_t v;
    return t == QelSchEltInteger && numericValue(v);
}

QelSchemaEltRep* QelSchemaEltBytesRep::shallowCopy() const {
    QelSchemaEltBytesRep* c = nullptr;
    try {
        c = new QelSchemaEltBytesRep(bytes_, this);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    if (c) c->hash_ = hash_;
    return c;
}

QelSchemaEltRep* QelSchemaEltBytesRep::asA(QelSchemaEltType t) const {
    try {
        int32_t v;
        switch (t) {
        // Uses the inherited numericValue, which reads the bytes as text through stringValue; the
        // bytes "42" become the integer 42.
        case QelSchEltInteger: return numericValue(v) ? new QelSchemaEltIntRep(v, this) : nullptr;
        case QelSchEltString: return new QelSchemaEltStringRep(bytes_, this);
        case QelSchEltBytes: return shallowCopy();
        default: return nullptr;
        }
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int QelSchemaEltBytesRep::stringValue(VekString& s) const {
    // Empty bytes leave s as it was, so callers pass a fresh string, as numericValue does.
    if (!bytes_.empty()) s = bytes_;
    return 1;
}

int QelSchemaEltBytesRep::textValue(QelTextBuffer& b) const {
    if (bytes_.empty()) return 1;
    return b.copyFrom(reinterpret_cast<const unsigned char*>(bytes_.data()),
                      static_cast<long>(bytes_.size())) == nullptr;
}

// Unlike the base version this one never writes a NUL, since the value may contain NULs itself; n
// is the only sign of where the data ends. With too little room it copies what fits and sets n to
// minus the full length.
int QelSchemaEltBytesRep::bytesValue(char* dst, int32_t& n) const {
    int32_t room = n < 0 ? 0 : n;
    int32_t len = static_cast<int32_t>(bytes_.size());
    if (room >= len) {
        if (len > 0) std::memcpy(dst, bytes_.data(), static_cast<std::size_t>(len));
        n = len;
        return 1;
    }
    if (room > 0) std::memcpy(dst, bytes_.data(), static_cast<std::size_t>(room));
    n = -len;
    return 0;
}

int QelSchemaEltBytesRep::bytesValue(VekString& out) const {
    // Replaces the contents of out, whereas the string and integer versions append and add a NUL.
    out = bytes_;
    return 1;
}

int QelSchemaEltBytesRep::compareTo(const QelSchemaEltRep* other) const {
    if (!other || other->type() != QelSchEltBytes) return identityCompare(other);
    const VekString& b = static_cast<const QelSchemaEltBytesRep*>(other)->bytes_;
    long d = vkMemCmp(bytes_.data(), bytes_.size(), b.data(), b.size());
    // Reduces the result to -1, 0 or 1, because narrowing a long difference to int could lose its
    // sign.
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

uint32_t QelSchemaEltBytesRep::hash() const {
    if (hash_ != 0 || bytes_.empty()) return hash_;
    // Mask 0 keeps all bits: bytes compare by exact content, so the case must count in the hash
    // too. Empty bytes keep hash 0 and skip the computation each time.
    hash_ = wordHash(bytes_, 0);
    return hash_;
}
