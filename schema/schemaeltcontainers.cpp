// The container kinds: list, bracket, pair, association and property list,
// and their iterator objects.
//
// Invariant: every element slot holds one reference; an association's index
// maps each live entry's key hash to its slot, and removed entries leave a
// null slot until the slots are compacted.
#include <new>

#include "schema/schemaeltcontainers.h"
#include "schema/schemaeltinternal.h"

namespace {

// Frees an object that nobody holds a reference to, and leaves it alone otherwise. Call sites rely
// on this after offering a fresh object to a container: if it was stored it survives, if it was
// refused it is freed. Null is accepted.
void destroy(QelSchemaEltRep* r) {
    if (r) r->destroyIfNoReferences();
}

// The new pair takes its own references to k and v but has none on itself, so the caller must
// either store it or pass it to destroy().
QelSchemaEltPairRep* newPair(QelSchemaEltRep* k, QelSchemaEltRep* v, const QelSchemaEltRep* model) {
    return new QelSchemaEltPairRep(k, v, model);
}

// A null on either side compares unequal, even to another null, so a search for null finds
// nothing.
bool equalElt(const QelSchemaEltRep* e, const QelSchemaEltRep* x) { return e && x && e->isEqual(x); }

}  // namespace

// ---- Container base -----------------------------------------------------------

VekMsg* QelSchemaEltContainerRep::snapshot(const QelSchemaEltRep* v, std::vector<QelSchemaEltRep*>& out) {
    // Copies the element pointers of any container kind into out and takes one reference on each,
    // which the caller gives back with releaseAll(). A value that is not a container leaves out as
    // it was and still succeeds.
    try {
        if (auto* s = dynamic_cast<const QelSchemaEltSequenceRep*>(v)) {
            out.reserve(s->elementArray().size());
            for (QelSchemaEltRep* e : s->elementArray()) out.push_back(e);
        } else if (auto* a = dynamic_cast<const QelSchemaEltAngleRep*>(v)) {
            out.reserve(static_cast<std::size_t>(a->elements()));
            for (QelSchemaEltPairRep* p : a->slotArray())
                if (p) out.push_back(p);
        } else if (auto* p = dynamic_cast<const QelSchemaEltPairRep*>(v)) {
            if (p->key()) out.push_back(p->key());
            if (p->value()) out.push_back(p->value());
        }
    } catch (const std::bad_alloc&) {
        // No reference has been taken yet at this point, so clearing the pointers is the whole
        // cleanup.
        out.clear();
        return schOutOfMemory();
    }
    // References are taken only after the vector is complete, which keeps the failure path above
    // free of releases.
    for (QelSchemaEltRep* e : out) e->addReference();
    return nullptr;
}

void QelSchemaEltContainerRep::releaseAll(std::vector<QelSchemaEltRep*>& v) {
    for (QelSchemaEltRep* e : v) e->removeReference();
    v.clear();
}

// Inserts the elements of other at the end, one by one, through the insert() of the receiving
// kind; an association therefore treats each of them as an entry to put.
VekMsg* QelSchemaEltContainerRep::concat(const QelSchemaEltRep* other) {
    if (!other) return nullptr;
    std::vector<QelSchemaEltRep*> elts;
    // Working from a snapshot lets a container be joined to itself: the list (a b) becomes (a b a
    // b), whereas walking the live array would be upset by its own growth.
    if (VekMsg* r = snapshot(other, elts)) return r;
    VekMsg* r = nullptr;
    for (QelSchemaEltRep* e : elts)
        if ((r = insert(e, 0)) != nullptr) break;
    // Runs on failure too. Elements inserted before the failure stay in the container.
    releaseAll(elts);
    return r;
}

// ---- List and bracket -----------------------------------------------------------

QelSchemaEltSequenceRep::~QelSchemaEltSequenceRep() {
    for (QelSchemaEltRep* e : elts_) schemaReleasePart(e);
}

QelSchemaEltBracketRep::~QelSchemaEltBracketRep() {
    // A bracket releases from its last element back.
    while (!elts_.empty()) {
        // The element leaves the array before it is released. The loop ends with an empty array,
        // so the base destructor that runs next has nothing left to release a second time.
        QelSchemaEltRep* e = elts_.back();
        elts_.pop_back();
        schemaReleasePart(e);
    }
}

// Adds x, which must not be null, at the end and takes a reference to it.
VekMsg* QelSchemaEltSequenceRep::append(QelSchemaEltRep* x) {
    try {
        elts_.push_back(x);
    } catch (const std::bad_alloc&) {
        return schOutOfMemory();
    }
    // The reference comes after push_back has succeeded, so on failure x is unchanged and still
    // the caller's to destroy.
    x->addReference();
    return nullptr;
}

// The copy shares its elements with this sequence: each gets one more reference and none is
// duplicated.
QelSchemaEltRep* QelSchemaEltSequenceRep::shallowCopy() const {
    auto* c = static_cast<QelSchemaEltSequenceRep*>(Create(type(), this));
    if (!c) return nullptr;
    for (QelSchemaEltRep* e : elts_) {
        // A non-null result from append() is an error; destroying the partial copy also gives back
        // the references it took.
        if (c->append(e)) {
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

// Copies every element recursively. Null means that memory ran out or that the nesting is deeper
// than the guard allows.
QelSchemaEltRep* QelSchemaEltSequenceRep::deepCopy() const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return nullptr;
    auto* c = static_cast<QelSchemaEltSequenceRep*>(Create(type(), nullptr));
    if (!c) return nullptr;
    if (c->copyProps(this, 1)) {
        destroy(c);
        return nullptr;
    }
    for (QelSchemaEltRep* e : elts_) {
        QelSchemaEltRep* d = e->deepCopy();
        if (!d || c->append(d)) {
            // A copy that append() refused has no owner yet, so it is destroyed separately from
            // the container; destroy() also accepts the null of a failed copy.
            destroy(d);
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

// Makes shared elements private in place. An element with a single reference is held by this
// sequence alone and is kept as it is.
VekMsg* QelSchemaEltSequenceRep::becomeDeepCopy() {
    for (std::size_t i = 0; i < elts_.size(); ++i) {
        if (elts_[i]->references() == 1) continue;
        QelSchemaEltRep* d = elts_[i]->deepCopy();
        if (!d) return schOutOfMemory();
        if (VekMsg* r = replaceNth(static_cast<int32_t>(i + 1), d)) {
            destroy(d);
            return r;
        }
    }
    return nullptr;
}

QelSchemaEltRep* QelSchemaEltSequenceRep::asA(QelSchemaEltType t) const {
    if (t == type()) return shallowCopy();
    // A pair takes the first element as key and the second as value: (a 1 2) gives the pair a, 1,
    // and (a) gives a pair without value.
    if (t == QelSchEltPair) {
        if (elts_.empty()) return nullptr;
        return newPair(elts_[0], elts_.size() > 1 ? elts_[1] : nullptr, this);
    }
    if (t == QelSchEltList || t == QelSchEltBracket) {
        QelSchemaEltRep* c = Create(t, this);
        if (!c) return nullptr;
        if (c->concat(this)) {
            destroy(c);
            return nullptr;
        }
        return c;
    }
    if (t == QelSchEltAssoc) {
        QelSchemaEltRep* a = Create(QelSchEltAssoc, this);
        if (!a) return nullptr;
        // Elements lacking a key or a value are skipped. Because mode 0 lets later entries win,
        // ((a 1) (a 2)) becomes an association with a = 2.
        for (QelSchemaEltRep* e : elts_) {
            QelSchemaEltRep* k = e->nth(1);
            QelSchemaEltRep* v = e->nth(2);
            if (!k || !v) continue;
            QelSchemaEltPairRep* q = newPair(k, v, e);
            VekMsg* r = q ? a->putAssoc(q, 0) : schOutOfMemory();
            // If the key was already present, putAssoc() may have taken just the value out of q,
            // and q is then freed here.
            destroy(q);
            if (r) {
                destroy(a);
                return nullptr;
            }
        }
        return a;
    }
    return nullptr;
}

// Positions count from 1, and anything outside 1 to the size gives null. The result is borrowed:
// no reference is added for the caller.
QelSchemaEltRep* QelSchemaEltSequenceRep::nth(int32_t n) const {
    if (n < 1 || static_cast<std::size_t>(n) > elts_.size()) return nullptr;
    return elts_[static_cast<std::size_t>(n - 1)];
}

// An empty sequence has no tail and gives null, while a sequence of one element gives an empty
// container.
QelSchemaEltRep* QelSchemaEltSequenceRep::tail() const {
    if (elts_.empty()) return nullptr;
    auto* c = static_cast<QelSchemaEltSequenceRep*>(Create(type(), this));
    if (!c) return nullptr;
    for (std::size_t i = 1; i < elts_.size(); ++i) {
        if (c->append(elts_[i])) {
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

QelSchemaEltRep* QelSchemaEltSequenceRep::find(const QelSchemaEltRep* x) const {
    for (QelSchemaEltRep* e : elts_)
        if (equalElt(e, x)) return e;
    return nullptr;
}

// Returns the position counted from 1 of the first equal element, or 0 if there is none.
int32_t QelSchemaEltSequenceRep::position(const QelSchemaEltRep* x) const {
    for (std::size_t i = 0; i < elts_.size(); ++i)
        if (equalElt(elts_[i], x)) return static_cast<int32_t>(i + 1);
    return 0;
}

// Puts x before the element at pos, counted from 1; 0, a negative or a too large position appends.
// In (a b c), position 2 gives (a x b c), and position 4 exceeds the size of 3, so x goes last.
VekMsg* QelSchemaEltSequenceRep::insert(QelSchemaEltRep* x, int32_t pos) {
    if (!x) return nullptr;
    if (pos <= 0 || static_cast<std::size_t>(pos) > elts_.size()) return append(x);
    try {
        elts_.insert(elts_.begin() + (pos - 1), x);
    } catch (const std::bad_alloc&) {
        return schOutOfMemory();
    }
    x->addReference();
    return nullptr;
}

// A null x removes the element and closes the gap, so (a b c) with n = 2 becomes (a c). A position
// out of range changes nothing and is not an error.
VekMsg* QelSchemaEltSequenceRep::replaceNth(int32_t n, QelSchemaEltRep* x) {
    if (n < 1 || static_cast<std::size_t>(n) > elts_.size()) return nullptr;
    std::size_t i = static_cast<std::size_t>(n - 1);
    QelSchemaEltRep* old = elts_[i];
    if (x) {
        // The new reference is taken before the old one is dropped, because x and the old element
        // may be the same object.
        x->addReference();
        elts_[i] = x;
    } else {
        elts_.erase(elts_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    old->removeReference();
    return nullptr;
}

// Affects just the first element equal to oldElt; a null newElt removes it.
VekMsg* QelSchemaEltSequenceRep::replace(QelSchemaEltRep* oldElt, QelSchemaEltRep* newElt) {
    int32_t i = position(oldElt);
    if (i == 0) return nullptr;
    return replaceNth(i, newElt);
}

// Treats each element as an entry whose first part is the key, and returns the whole entry, not
// its value.
QelSchemaEltRep* QelSchemaEltSequenceRep::getAssoc(const QelSchemaEltRep* key) const {
    for (QelSchemaEltRep* e : elts_)
        if (equalElt(e->nth(1), key)) return e;
    return nullptr;
}

// Removes every entry with the same key and then appends p, so ((a 1) (b 2) (a 3)) with (a 9) put
// in mode 0 becomes ((b 2) (a 9)). An entry without value only removes. With another mode, an
// equal key is refused instead.
VekMsg* QelSchemaEltSequenceRep::putAssoc(QelSchemaEltRep* p, int mode) {
    if (!p) return schError(kSchErrNoKey);
    QelSchemaEltRep* k = p->nth(1);
    QelSchemaEltRep* v = p->nth(2);
    if (!k || p->elements() > 2) return schError(kSchErrNoKey);
    SchemaRepHold hold(p);  // p may be one of the entries removed below
    for (std::size_t i = 0; i < elts_.size();) {
        QelSchemaEltRep* e = elts_[i];
        if (!equalElt(e->nth(1), k)) {
            ++i;
            continue;
        }
        if (mode != 0) return schError(kSchErrDuplicateKey);
        if (e->isReadOnly()) return schError(kSchErrReadOnly);
        // The index stays put after an erase, because the next element has moved into this
        // position.
        elts_.erase(elts_.begin() + static_cast<std::ptrdiff_t>(i));
        e->removeReference();
    }
    return v ? append(p) : nullptr;
}

VekMsg* QelSchemaEltSequenceRep::putAssoc(QelSchemaEltRep* key, QelSchemaEltRep* value, int32_t flags,
                                          int mode) {
    if (!key) return schError(kSchErrNoKey);
    QelSchemaEltPairRep* q = newPair(key, value, nullptr);
    if (!q) return schOutOfMemory();
    VekMsg* r = q->setFlags(flags);
    if (!r) r = putAssoc(q, mode);
    destroy(q);
    return r;
}

// An empty container yields no iterator object, so callers must be ready for null.
QelSchemaEltRepIter* QelSchemaEltListRep::iterator() const {
    return elts_.empty() ? nullptr : new QelSchemaEltListIter(this);
}

QelSchemaEltRepIter* QelSchemaEltBracketRep::iterator() const {
    return elts_.empty() ? nullptr : new QelSchemaEltBracketIter(this);
}

// ---- Pair -----------------------------------------------------------------------------

QelSchemaEltPairRep::QelSchemaEltPairRep(QelSchemaEltRep* key, QelSchemaEltRep* value,
                                         const QelSchemaEltRep* model)
    : QelSchemaEltRep(model), key_(key), value_(value) {
    if (key_) key_->addReference();
    if (value_) value_->addReference();
}

QelSchemaEltPairRep::~QelSchemaEltPairRep() {
    schemaReleasePart(key_);
    schemaReleasePart(value_);
}

// Taking the new reference first keeps v alive when it is the current value, or is held only
// through it.
void QelSchemaEltPairRep::setValue(QelSchemaEltRep* v) {
    if (v) v->addReference();
    QelSchemaEltRep* old = value_;
    value_ = v;
    if (old) old->removeReference();
}

// Not for a pair that sits in an association: the index there is filed under the hash of the old
// key and would no longer find the entry.
void QelSchemaEltPairRep::setKey(QelSchemaEltRep* k) {
    if (k) k->addReference();
    QelSchemaEltRep* old = key_;
    key_ = k;
    if (old) old->removeReference();
}

QelSchemaEltRep* QelSchemaEltPairRep::shallowCopy() const { return newPair(key_, value_, this); }

QelSchemaEltRep* QelSchemaEltPairRep::deepCopy() const {
    SchemaDepthGuard guard;
    if (guard.tooDeep() || !key_) return nullptr;
    QelSchemaEltRep* k = key_->deepCopy();
    if (!k) return nullptr;
    QelSchemaEltRep* v = nullptr;
    if (value_) {
        v = value_->deepCopy();
        if (!v) {
            destroy(k);
            return nullptr;
        }
    }
    // From here on the pair holds k and v, so later failures destroy just c, and both copies go
    // with it.
    QelSchemaEltPairRep* c = newPair(k, v, nullptr);
    if (!c) {
        destroy(k);
        destroy(v);
        return nullptr;
    }
    if (c->copyProps(this, 1)) {
        destroy(c);
        return nullptr;
    }
    return c;
}

// Copies the key and the value only where someone else also holds them; the setters drop the
// shared originals.
VekMsg* QelSchemaEltPairRep::becomeDeepCopy() {
    if (key_ && key_->references() > 1) {
        QelSchemaEltRep* d = key_->deepCopy();
        if (!d) return schOutOfMemory();
        setKey(d);
    }
    if (value_ && value_->references() > 1) {
        QelSchemaEltRep* d = value_->deepCopy();
        if (!d) return schOutOfMemory();
        setValue(d);
    }
    return nullptr;
}

QelSchemaEltRep* QelSchemaEltPairRep::asA(QelSchemaEltType t) const {
    if (t == QelSchEltPair) return shallowCopy();
    if (t != QelSchEltList && t != QelSchEltBracket) return nullptr;
    QelSchemaEltRep* c = Create(t, this);
    if (!c) return nullptr;
    if ((key_ && c->insert(key_, 0)) || (value_ && c->insert(value_, 0))) {
        destroy(c);
        return nullptr;
    }
    return c;
}

QelSchemaEltRep* QelSchemaEltPairRep::nth(int32_t n) const {
    if (n == 1) return key_;
    if (n == 2) return value_;
    return nullptr;
}

QelSchemaEltRep* QelSchemaEltPairRep::find(const QelSchemaEltRep* x) const {
    if (equalElt(key_, x)) return key_;
    if (equalElt(value_, x)) return value_;
    return nullptr;
}

int32_t QelSchemaEltPairRep::position(const QelSchemaEltRep* x) const {
    if (equalElt(key_, x)) return 1;
    if (equalElt(value_, x)) return 2;
    return 0;
}

// Only the value can be replaced by position; n = 1 is ignored, which keeps the key fixed for any
// association that has indexed this pair.
VekMsg* QelSchemaEltPairRep::replaceNth(int32_t n, QelSchemaEltRep* x) {
    if (n == 2) setValue(x);
    return nullptr;
}

QelSchemaEltRepIter* QelSchemaEltPairRep::iterator() const { return new QelSchemaEltIndexIter(this); }

VekMsg* QelSchemaEltPairRep::validate() const { return key_ ? nullptr : schError(kSchErrPairNoKey); }

// ---- Association --------------------------------------------------------------------

QelSchemaEltAngleRep::~QelSchemaEltAngleRep() {
    // The index goes first and each slot is emptied before its pair is released, so the table
    // never points to a pair that is already gone.
    index_.clear();
    for (QelSchemaEltPairRep*& p : slots_) {
        QelSchemaEltPairRep* q = p;
        p = nullptr;
        schemaReleasePart(q);
    }
}

// Returns the slot number of the entry with an equal key, or -1. A slot number is valid only until
// the table is next compacted or emptied.
int32_t QelSchemaEltAngleRep::lookup(const QelSchemaEltRep* key) const {
    if (!key || live_ == 0) return -1;
    auto range = index_.equal_range(key->hash());
    // Different keys may share a hash, so each candidate is confirmed by comparing the keys
    // themselves.
    for (auto it = range.first; it != range.second; ++it) {
        QelSchemaEltPairRep* p = slots_[static_cast<std::size_t>(it->second)];
        if (p && p->key()->isEqual(key)) return it->second;
    }
    return -1;
}

// Adds p in a new last slot without looking for an equal key: the caller must know that the key is
// absent. p needs a key, since its hash is filed in the index.
VekMsg* QelSchemaEltAngleRep::enter(QelSchemaEltPairRep* p) {
    int32_t i = static_cast<int32_t>(slots_.size());
    try {
        slots_.push_back(p);
        try {
            index_.emplace(p->key()->hash(), i);
        } catch (...) {
            // Slot and index entry must exist together, so a failed index insertion takes the slot
            // back. The reference and the live count follow once both are in place.
            slots_.pop_back();
            throw;
        }
    } catch (const std::bad_alloc&) {
        return schOutOfMemory();
    }
    p->addReference();
    ++live_;
    return nullptr;
}

// Swaps the pair in slot i for one that must have an equal key.
void QelSchemaEltAngleRep::replaceSlot(int32_t i, QelSchemaEltPairRep* p) {
    // Equal keys hash alike, so the index entry of slot i stays right.
    QelSchemaEltPairRep* old = slots_[static_cast<std::size_t>(i)];
    p->addReference();
    slots_[static_cast<std::size_t>(i)] = p;
    old->removeReference();
}

// Empties slot i without moving the others, so the slot numbers in the index stay right. The index
// entry is removed first, while the pair and its key are still alive to supply the hash.
void QelSchemaEltAngleRep::erase(int32_t i) {
    QelSchemaEltPairRep* p = slots_[static_cast<std::size_t>(i)];
    auto range = index_.equal_range(p->key()->hash());
    for (auto it = range.first; it != range.second; ++it) {
        // Other entries can have the same hash; only the one that names this slot may go.
        if (it->second == i) {
            index_.erase(it);
            break;
        }
    }
    slots_[static_cast<std::size_t>(i)] = nullptr;
    --live_;
    // With no entry left the null slots serve no purpose, and the table starts again at slot 0.
    if (live_ == 0) {
        slots_.clear();
        index_.clear();
    }
    // Released last, because the caller's key may belong to this very pair.
    p->removeReference();
}

// Closes the gaps once at least 16 slots are empty and they are no fewer than the live ones. With
// 40 slots and 20 live, 20 are empty and the table shrinks to 20 slots; with 60 slots and 40 live,
// 20 are empty, which is fewer than 40, and nothing happens.
void QelSchemaEltAngleRep::maybeCompact() {
    std::size_t removed = slots_.size() - static_cast<std::size_t>(live_);
    if (removed < 16 || removed < static_cast<std::size_t>(live_)) return;
    try {
        // The new table is built aside and swapped in when complete. Pairs keep their order and
        // their references; only slot numbers change.
        std::vector<QelSchemaEltPairRep*> slots;
        std::unordered_multimap<uint32_t, int32_t> index;
        slots.reserve(static_cast<std::size_t>(live_));
        for (QelSchemaEltPairRep* p : slots_) {
            if (!p) continue;
            index.emplace(p->key()->hash(), static_cast<int32_t>(slots.size()));
            slots.push_back(p);
        }
        slots_.swap(slots);
        index_.swap(index);
    } catch (const std::bad_alloc&) {
        // The sparse table stays as it was; it is still correct.
    }
}

// Removing a key that is not there succeeds; a read-only entry is refused.
VekMsg* QelSchemaEltAngleRep::removeKey(const QelSchemaEltRep* key) {
    int32_t i = lookup(key);
    if (i < 0) return nullptr;
    if (slots_[static_cast<std::size_t>(i)]->isReadOnly()) return schError(kSchErrReadOnly);
    erase(i);
    return nullptr;
}

// The central way to put an entry: a new key stores p itself, and a pair without value removes the
// key. For a known key, a mode other than 0 is an error, while mode 0 replaces the value. The
// caller destroys p afterwards if it was not stored.
VekMsg* QelSchemaEltAngleRep::putAssocPair(QelSchemaEltPairRep* p, int mode) {
    if (!p || !p->key()) return schError(kSchErrNoKey);
    if (!p->value()) return removeKey(p->key());
    // Must come before lookup(), because compacting renumbers the slots and would make i point to
    // the wrong entry.
    maybeCompact();
    int32_t i = lookup(p->key());
    if (i < 0) return enter(p);
    QelSchemaEltPairRep* e = slots_[static_cast<std::size_t>(i)];
    if (mode != 0) {
        VekString k;
        p->key()->stringValue(k);
        return schError(kSchErrDuplicateKey, k.c_str());
    }
    if (e == p) return nullptr;
    if (e->isReadOnly()) return schError(kSchErrReadOnly);
    // A pair that others also hold, such as a shallow copy of this association, must not change
    // under them, so this table gets p in its place.
    if (e->references() != 1) {
        replaceSlot(i, p);
    } else {
        // e keeps its key object, flags and properties; only the value moves.
        e->setValue(p->value());
    }
    return nullptr;
}

// A real pair goes in as the same object. Any other kind is read as key and value from its first
// two elements, so the list (a 1 2) puts a = 1.
VekMsg* QelSchemaEltAngleRep::putAssoc(QelSchemaEltRep* p, int mode) {
    if (!p) return schError(kSchErrNoKey);
    if (p->type() == QelSchEltPair) return putAssocPair(static_cast<QelSchemaEltPairRep*>(p), mode);
    QelSchemaEltRep* k = p->nth(1);
    if (!k) return schError(kSchErrNoKey);
    QelSchemaEltRep* v = p->nth(2);
    if (!v) return removeKey(k);
    QelSchemaEltPairRep* q = newPair(k, v, nullptr);
    if (!q) return schOutOfMemory();
    VekMsg* r = putAssocPair(q, mode);
    destroy(q);
    return r;
}

// The flags belong to the new pair, so they take effect only when that pair itself is stored, not
// when its value moves into an existing entry.
VekMsg* QelSchemaEltAngleRep::putAssoc(QelSchemaEltRep* key, QelSchemaEltRep* value, int32_t flags,
                                       int mode) {
    if (!key) return schError(kSchErrNoKey);
    if (!value) return removeKey(key);
    QelSchemaEltPairRep* q = newPair(key, value, nullptr);
    if (!q) return schOutOfMemory();
    VekMsg* r = q->setFlags(flags);
    if (!r) r = putAssocPair(q, mode);
    destroy(q);
    return r;
}

// Both associations then hold the same pair objects, whose reference count above 1 makes a later
// putAssocPair() on either side replace the pair and not alter it. Null slots are not carried
// over.
QelSchemaEltRep* QelSchemaEltAngleRep::shallowCopy() const {
    auto* c = new QelSchemaEltAngleRep(this);
    if (!c) return nullptr;
    for (QelSchemaEltPairRep* p : slots_) {
        if (p && c->enter(p)) {
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

QelSchemaEltRep* QelSchemaEltAngleRep::deepCopy() const {
    SchemaDepthGuard guard;
    if (guard.tooDeep()) return nullptr;
    auto* c = static_cast<QelSchemaEltAngleRep*>(Create(type(), nullptr));
    if (!c) return nullptr;
    if (c->copyProps(this, 1)) {
        destroy(c);
        return nullptr;
    }
    for (QelSchemaEltPairRep* p : slots_) {
        if (!p) continue;
        auto* d = static_cast<QelSchemaEltPairRep*>(p->deepCopy());
        if (!d || c->enter(d)) {
            destroy(d);
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

VekMsg* QelSchemaEltAngleRep::becomeDeepCopy() {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        QelSchemaEltPairRep* p = slots_[i];
        // A pair is already private when this table alone holds it and the pair alone holds its
        // key.
        if (!p || (p->references() == 1 && p->key()->references() == 1)) continue;
        if (p->isReadOnly()) return schError(kSchErrReadOnly);
        auto* d = static_cast<QelSchemaEltPairRep*>(p->deepCopy());
        if (!d) return schOutOfMemory();
        // The copied key equals the original one, which is what replaceSlot() requires.
        replaceSlot(static_cast<int32_t>(i), d);
    }
    return nullptr;
}

QelSchemaEltRep* QelSchemaEltAngleRep::asA(QelSchemaEltType t) const {
    if (t == QelSchEltAssoc) return shallowCopy();
    if (t != QelSchEltList && t != QelSchEltBracket) return nullptr;
    QelSchemaEltRep* c = Create(t, this);
    if (!c) return nullptr;
    // Each entry becomes a list of its own: a = 1 and b = 2 give ((a 1) (b 2)).
    for (QelSchemaEltPairRep* p : slots_) {
        if (!p) continue;
        QelSchemaEltRep* l = p->asA(QelSchEltList);
        VekMsg* r = l ? c->insert(l, 0) : schOutOfMemory();
        destroy(l);
        if (r) {
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

QelSchemaEltRep* QelSchemaEltAngleRep::nth(int32_t n) const {
    if (n < 1 || n > live_) return nullptr;
    // Without gaps the position leads straight to the slot. Otherwise live entries are counted:
    // with slots A, null, B, position 2 gives B.
    if (slots_.size() == static_cast<std::size_t>(live_)) return slots_[static_cast<std::size_t>(n - 1)];
    int32_t seen = 0;
    for (QelSchemaEltPairRep* p : slots_)
        if (p && ++seen == n) return p;
    return nullptr;
}

// Drops the first live entry, not merely the first slot, which may be empty. Keys are already
// distinct here, so enter() needs no lookup.
QelSchemaEltRep* QelSchemaEltAngleRep::tail() const {
    if (live_ == 0) return nullptr;
    auto* c = static_cast<QelSchemaEltAngleRep*>(Create(type(), this));
    if (!c) return nullptr;
    bool first = true;
    for (QelSchemaEltPairRep* p : slots_) {
        if (!p) continue;
        if (first) {
            first = false;
            continue;
        }
        if (c->enter(p)) {
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

// Compares values, not keys, and returns the pair that holds the match; getAssoc() is the search
// by key.
QelSchemaEltRep* QelSchemaEltAngleRep::find(const QelSchemaEltRep* x) const {
    for (QelSchemaEltPairRep* p : slots_)
        if (p && equalElt(p->value(), x)) return p;
    return nullptr;
}

int32_t QelSchemaEltAngleRep::position(const QelSchemaEltRep* x) const { return find(x) ? 1 : 0; }

// The position is ignored: a new key goes into the last slot and a known key keeps its slot.
VekMsg* QelSchemaEltAngleRep::insert(QelSchemaEltRep* x, int32_t) { return putAssoc(x, 0); }

VekMsg* QelSchemaEltAngleRep::replaceNth(int32_t n, QelSchemaEltRep* x) {
    auto* p = static_cast<QelSchemaEltPairRep*>(nth(n));
    if (!p) return nullptr;
    if (!x) return removeKey(p->key());
    // A pair held by this table alone can change in place. A shared one is replaced by a new pair
    // with the same key, which putAssocPair() then puts into the slot.
    if (p->references() == 1) {
        p->setValue(x);
        return nullptr;
    }
    QelSchemaEltPairRep* q = newPair(p->key(), x, p);
    if (!q) return schOutOfMemory();
    VekMsg* r = putAssocPair(q, 0);
    destroy(q);
    return r;
}

VekMsg* QelSchemaEltAngleRep::replace(QelSchemaEltRep* oldElt, QelSchemaEltRep* newElt) {
    auto* p = static_cast<QelSchemaEltPairRep*>(find(oldElt));
    if (!p) return nullptr;
    if (newElt) {
        p->setValue(newElt);
        return nullptr;
    }
    return removeKey(p->key());
}

// Adds the entries whose keys are missing here, sharing the pair objects with other. For keys
// present in both, the entry from other wins only if mode is not 0 and its flags include every bit
// of mode: with mode 6, flags 7 win and flags 2 do not. Read-only entries here are kept.
VekMsg* QelSchemaEltAngleRep::merge(const QelSchemaEltRep* other, int32_t mode) {
    auto* o = dynamic_cast<const QelSchemaEltAngleRep*>(other);
    if (!other) return nullptr;
    // Null is nothing to merge and succeeds; a value that is not an association is an error.
    if (!o) return schError(kSchErrNoSuchOperation);
    if (o == this || o->live_ == 0) return nullptr;
    maybeCompact();
    for (std::size_t j = 0; j < o->slots_.size(); ++j) {
        QelSchemaEltPairRep* q = o->slots_[j];
        if (!q) continue;
        // Looked up afresh for each entry, since putAssocPair() below may compact this table.
        int32_t i = lookup(q->key());
        if (i < 0) {
            if (VekMsg* r = enter(q)) return r;
            continue;
        }
        QelSchemaEltPairRep* e = slots_[static_cast<std::size_t>(i)];
        if (e == q || e->isReadOnly() || e->value() == q->value()) continue;
        if (mode != 0 && (q->flags() & mode) == mode) {
            if (VekMsg* r = putAssocPair(q, 0)) return r;
        }
    }
    return nullptr;
}

QelSchemaEltRep* QelSchemaEltAngleRep::getAssoc(const QelSchemaEltRep* key) const {
    int32_t i = lookup(key);
    return i < 0 ? nullptr : slots_[static_cast<std::size_t>(i)];
}

QelSchemaEltRep* QelSchemaEltAngleRep::selectByFlags(int32_t f, int mode) const {
    auto* c = new QelSchemaEltAngleRep(this);
    if (!c) return nullptr;
    for (QelSchemaEltPairRep* p : slots_) {
        if (!p) continue;
        // Mode 0 takes entries that have all bits of f, other modes those that have none. With f =
        // 5, flags 7 pass in mode 0, flags 2 pass in the other modes, and flags 4 pass in neither.
        bool take = mode == 0 ? (p->flags() & f) == f : (p->flags() & f) == 0;
        if (take && c->enter(p)) {
            destroy(c);
            return nullptr;
        }
    }
    return c;
}

QelSchemaEltRepIter* QelSchemaEltAngleRep::iterator() const {
    return live_ == 0 ? nullptr : new QelSchemaEltAngleIter(this);
}

// Checks the values recursively; null slots are gaps and not entries.
VekMsg* QelSchemaEltAngleRep::validate() const {
    for (QelSchemaEltPairRep* p : slots_) {
        if (!p) continue;
        if (p->type() != QelSchEltPair || !p->value()) return schError(kSchErrNotPairEntry);
        if (VekMsg* r = Validate(p->value())) return r;
    }
    return nullptr;
}

VekMsg* QelSchemaEltAngleSubRep::validate() const {
    if (VekMsg* r = QelSchemaEltAngleRep::validate()) return r;
    // The stored form of a property list ends after its entries, so properties or flags of its own
    // would have no place there.
    if (props() || flags() != 0) return schError(kSchErrPropListOwn);
    return nullptr;
}

// ---- Iterator objects ----------------------------------------------------------------

QelSchemaEltIndexIter::QelSchemaEltIndexIter(const QelSchemaEltRep* c)
    : container_(const_cast<QelSchemaEltRep*>(c)) {
    // The iterator keeps its container alive; the const is cast away because counting references
    // modifies the object.
    container_->addReference();
}
QelSchemaEltIndexIter::~QelSchemaEltIndexIter() { container_->removeReference(); }

// Here pos_ is the position, counted from 1, of the element last returned. It does not move at the
// end, so further calls give null again unless the container has grown.
QelSchemaEltRep* QelSchemaEltIndexIter::next() {
    QelSchemaEltRep* e = container_->nth(pos_ + 1);
    if (e) ++pos_;
    return e;
}

QelSchemaEltRep* QelSchemaEltIndexIter::key() const { return pos_ >= 1 ? container_->nth(pos_) : nullptr; }

QelSchemaEltListIter::QelSchemaEltListIter(const QelSchemaEltSequenceRep* c)
    : container_(const_cast<QelSchemaEltSequenceRep*>(c)) {
    container_->addReference();
}
QelSchemaEltListIter::~QelSchemaEltListIter() { container_->removeReference(); }

// The size is read anew on each call, so elements appended during the walk are still reached. At
// the end pos_ is set to the size, which makes key() return null.
QelSchemaEltRep* QelSchemaEltListIter::next() {
    const auto& elts = container_->elementArray();
    int32_t n = static_cast<int32_t>(elts.size());
    if (pos_ + 1 < n) return elts[static_cast<std::size_t>(++pos_)];
    pos_ = n;
    return nullptr;
}

QelSchemaEltRep* QelSchemaEltListIter::key() const {
    const auto& elts = container_->elementArray();
    if (pos_ < 0 || static_cast<std::size_t>(pos_) >= elts.size()) return nullptr;
    return elts[static_cast<std::size_t>(pos_)];
}

QelSchemaEltAngleIter::QelSchemaEltAngleIter(const QelSchemaEltAngleRep* c)
    : container_(const_cast<QelSchemaEltAngleRep*>(c)) {
    container_->addReference();
}
QelSchemaEltAngleIter::~QelSchemaEltAngleIter() { container_->removeReference(); }

// Skips the null slots of removed entries. pos_ is a slot number, so it keeps its meaning until
// the table is compacted or emptied.
QelSchemaEltRep* QelSchemaEltAngleIter::next() {
    const auto& slots = container_->slotArray();
    int32_t n = static_cast<int32_t>(slots.size());
    while (pos_ + 1 < n) {
        QelSchemaEltPairRep* p = slots[static_cast<std::size_t>(++pos_)];
        if (p) return p;
    }
    pos_ = n;
    return nullptr;
}

// Returns the current pair, not the value inside it; key() takes the key from that pair. Before
// the first next() and after the last entry both give null.
QelSchemaEltRep* QelSchemaEltAngleIter::value() const {
    const auto& slots = container_->slotArray();
    if (pos_ < 0 || static_cast<std::size_t>(pos_) >= slots.size()) return nullptr;
    return slots[static_cast<std::size_t>(pos_)];
}

QelSchemaEltRep* QelSchemaEltAngleIter::key() const {
    QelSchemaEltRep* p = value();
    return p ? static_cast<QelSchemaEltPairRep*>(p)->key() : nullptr;
}
