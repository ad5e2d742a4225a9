// The container kinds of schema values: list (5), bracket collection (6),
// pair (7), association (8) and property list (9), with their iterators.
//
// Invariant: containers hold references, never copies, and never hold a
// null element; an association holds each key once (keys compared by hash
// and isEqual: strings without regard to case) and every stored pair has a
// value.
//
// Order: lists and brackets keep the order the operations give them. An
// association keeps its entries in insertion order (storing under a key
// that is present keeps the entry's place), and nth, tail, find, position,
// the iterators, the printer and the binary writer all follow that order, so
// printouts and stored forms are reproducible.
//
// Iterator objects hold a reference to their container, so the container
// outlives them; changing a container while an iterator walks it gives an
// unspecified (but safe) walk.
#ifndef QEL_SCHEMAELTCONTAINERS_H
#define QEL_SCHEMAELTCONTAINERS_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "schema/schemaeltrep.h"

class QelSchemaEltPairRep;

// Generic container algorithms shared by the sequences and associations.
class QelSchemaEltContainerRep : public QelSchemaEltRep {
public:
    int isAtom() const override { return 0; }
    int isEmpty() const override { return elements() == 0; }
    int32_t size() const override { return elements(); }
    // Every element of other, in its order, stored with insert(e, 0).
    [[nodiscard]] VekMsg* concat(const QelSchemaEltRep* other) override;

protected:
    using QelSchemaEltRep::QelSchemaEltRep;
    // The elements of a value in iteration order, each held for the caller.
    [[nodiscard]] static VekMsg* snapshot(const QelSchemaEltRep* v, std::vector<QelSchemaEltRep*>& out);
    static void releaseAll(std::vector<QelSchemaEltRep*>& v);
};

// List and bracket: an array of elements.
class QelSchemaEltSequenceRep : public QelSchemaEltContainerRep {
public:
    int is(QelSchemaEltType t) const override { return t == QelSchEltList || t == QelSchEltBracket; }
    int32_t elements() const override { return static_cast<int32_t>(elts_.size()); }
    QelSchemaEltRep* shallowCopy() const override;
    QelSchemaEltRep* deepCopy() const override;
    [[nodiscard]] VekMsg* becomeDeepCopy() override;
    QelSchemaEltRep* asA(QelSchemaEltType t) const override;

    QelSchemaEltRep* nth(int32_t n) const override;
    QelSchemaEltRep* tail() const override;
    QelSchemaEltRep* find(const QelSchemaEltRep* x) const override;
    int32_t position(const QelSchemaEltRep* x) const override;
    // pos 0 appends; pos n >= 1 makes x element n (the handle checks the
    // range; a position past the end appends).
    [[nodiscard]] VekMsg* insert(QelSchemaEltRep* x, int32_t pos) override;
    [[nodiscard]] VekMsg* replaceNth(int32_t n, QelSchemaEltRep* x) override;
    [[nodiscard]] VekMsg* replace(QelSchemaEltRep* oldElt, QelSchemaEltRep* newElt) override;
    // Elements taken as key/value holders (their nth(1) and nth(2)).
    QelSchemaEltRep* getAssoc(const QelSchemaEltRep* key) const override;
    [[nodiscard]] VekMsg* putAssoc(QelSchemaEltRep* pair, int mode) override;
    [[nodiscard]] VekMsg* putAssoc(QelSchemaEltRep* key, QelSchemaEltRep* value, int32_t flags, int mode) override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;

    const std::vector<QelSchemaEltRep*>& elementArray() const { return elts_; }

protected:
    using QelSchemaEltContainerRep::QelSchemaEltContainerRep;
    ~QelSchemaEltSequenceRep() override;
    // Appends x with a reference of its own; 0x40020 when the array cannot grow.
    [[nodiscard]] VekMsg* append(QelSchemaEltRep* x);
    virtual int32_t missingElementError() const = 0;
    virtual char openChar() const = 0;
    virtual char closeChar() const = 0;

    std::vector<QelSchemaEltRep*> elts_;  // one reference each
};

class QelSchemaEltListRep : public QelSchemaEltSequenceRep {
public:
    explicit QelSchemaEltListRep(const QelSchemaEltRep* model = nullptr)
        : QelSchemaEltSequenceRep(model) {}
    QelSchemaEltType type() const override { return QelSchEltList; }
    QelSchemaEltRepIter* iterator() const override;

protected:
    int32_t missingElementError() const override { return kSchErrListElement; }
    char openChar() const override { return '('; }
    char closeChar() const override { return ')'; }
};

class QelSchemaEltBracketRep : public QelSchemaEltSequenceRep {
public:
    explicit QelSchemaEltBracketRep(const QelSchemaEltRep* model = nullptr)
        : QelSchemaEltSequenceRep(model) {
        elts_.reserve(64);
    }
    QelSchemaEltType type() const override { return QelSchEltBracket; }
    QelSchemaEltRepIter* iterator() const override;

protected:
    ~QelSchemaEltBracketRep() override;
    int32_t missingElementError() const override { return kSchErrBracketElement; }
    char openChar() const override { return '['; }
    char closeChar() const override { return ']'; }
};

// A key (always present, except in a pair the binary reader is filling) and
// an optional value.
class QelSchemaEltPairRep : public QelSchemaEltRep {
public:
    // Shares key and value (either may be null).
    QelSchemaEltPairRep(QelSchemaEltRep* key, QelSchemaEltRep* value,
                        const QelSchemaEltRep* model = nullptr);
    QelSchemaEltRep* key() const { return key_; }
    QelSchemaEltRep* value() const { return value_; }
    // Shares v (null clears the value) and releases the old value.
    void setValue(QelSchemaEltRep* v);
    void setKey(QelSchemaEltRep* k);

    QelSchemaEltType type() const override { return QelSchEltPair; }
    int is(QelSchemaEltType t) const override {
        return t == QelSchEltPair || t == QelSchEltList || t == QelSchEltBracket;
    }
    int isEmpty() const override { return 0; }
    int32_t elements() const override { return value_ ? 2 : 1; }
    int32_t size() const override { return elements(); }
    QelSchemaEltRep* shallowCopy() const override;
    QelSchemaEltRep* deepCopy() const override;
    [[nodiscard]] VekMsg* becomeDeepCopy() override;
    QelSchemaEltRep* asA(QelSchemaEltType t) const override;

    QelSchemaEltRep* nth(int32_t n) const override;
    QelSchemaEltRep* find(const QelSchemaEltRep* x) const override;
    int32_t position(const QelSchemaEltRep* x) const override;
    [[nodiscard]] VekMsg* replaceNth(int32_t n, QelSchemaEltRep* x) override;
    QelSchemaEltRepIter* iterator() const override;
    [[nodiscard]] VekMsg* validate() const override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;

protected:
    ~QelSchemaEltPairRep() override;

private:
    QelSchemaEltRep* key_;    // one reference
    QelSchemaEltRep* value_;  // one reference, or null
};

// Association: pairs looked up by key through the key's hash, kept in
// insertion order.
class QelSchemaEltAngleRep : public QelSchemaEltContainerRep {
public:
    explicit QelSchemaEltAngleRep(const QelSchemaEltRep* model = nullptr)
        : QelSchemaEltContainerRep(model) {
        slots_.reserve(64);
    }

    QelSchemaEltType type() const override { return QelSchEltAssoc; }
    int is(QelSchemaEltType t) const override {
        return t == QelSchEltList || t == QelSchEltBracket || t == QelSchEltAssoc;
    }
    int32_t elements() const override { return live_; }
    QelSchemaEltRep* shallowCopy() const override;
    QelSchemaEltRep* deepCopy() const override;
    [[nodiscard]] VekMsg* becomeDeepCopy() override;
    QelSchemaEltRep* asA(QelSchemaEltType t) const override;

    // The n-th pair in order.
    QelSchemaEltRep* nth(int32_t n) const override;
    QelSchemaEltRep* tail() const override;
    // The first pair whose value equals x.
    QelSchemaEltRep* find(const QelSchemaEltRep* x) const override;
    // 1 when some pair's value equals x (not a place), else 0.
    int32_t position(const QelSchemaEltRep* x) const override;
    [[nodiscard]] VekMsg* insert(QelSchemaEltRep* x, int32_t pos) override;
    [[nodiscard]] VekMsg* replaceNth(int32_t n, QelSchemaEltRep* x) override;
    [[nodiscard]] VekMsg* replace(QelSchemaEltRep* oldElt, QelSchemaEltRep* newElt) override;
    // Adds the missing keys of other; with a mode of flag bits also
    // overwrites entries whose pairs in other carry all those bits. Read-only
    // entries are never overwritten.
    [[nodiscard]] VekMsg* merge(const QelSchemaEltRep* other, int32_t mode) override;
    // The pair stored under key.
    QelSchemaEltRep* getAssoc(const QelSchemaEltRep* key) const override;
    [[nodiscard]] VekMsg* putAssoc(QelSchemaEltRep* pair, int mode) override;
    [[nodiscard]] VekMsg* putAssoc(QelSchemaEltRep* key, QelSchemaEltRep* value, int32_t flags, int mode) override;
    // Stores a ready pair that has a value; mode 1 makes an existing key an
    // error (360887 naming it).
    [[nodiscard]] VekMsg* putAssocPair(QelSchemaEltPairRep* p, int mode);
    QelSchemaEltRep* selectByFlags(int32_t f, int mode) const override;
    QelSchemaEltRepIter* iterator() const override;
    [[nodiscard]] VekMsg* validate() const override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;

    // The pairs in order (null slots are removed entries).
    const std::vector<QelSchemaEltPairRep*>& slotArray() const { return slots_; }

protected:
    ~QelSchemaEltAngleRep() override;
    // Index of the slot holding key, or -1.
    int32_t lookup(const QelSchemaEltRep* key) const;
    // Enters p (which has a key) at the end and shares it.
    [[nodiscard]] VekMsg* enter(QelSchemaEltPairRep* p);
    // Puts p in slot i, whose pair has an equal key, and releases the old pair.
    void replaceSlot(int32_t i, QelSchemaEltPairRep* p);
    // Compacts the slots when removed entries outnumber live ones.
    void maybeCompact();
    // Removes slot i from the table and releases its pair.
    void erase(int32_t i);
    // Removal of the entry under key (360881 for a read-only pair).
    [[nodiscard]] VekMsg* removeKey(const QelSchemaEltRep* key);
    [[nodiscard]] VekMsg* restoreEntries(QelInteropBuffer& b);
    [[nodiscard]] VekMsg* printEntries(VekString& out, int mode, int level, int indent) const;

private:
    std::vector<QelSchemaEltPairRep*> slots_;            // insertion order; null = removed
    std::unordered_multimap<uint32_t, int32_t> index_;  // key hash -> slot
    int32_t live_ = 0;

    friend class QelSchemaEltAngleSubRep;
    friend class QelSchemaEltRep;
};

// The property list: the association form in which a value keeps its
// properties. It never has properties or flags of its own.
class QelSchemaEltAngleSubRep : public QelSchemaEltAngleRep {
public:
    QelSchemaEltAngleSubRep() : QelSchemaEltAngleRep(nullptr) {}
    QelSchemaEltType type() const override { return QelSchEltPropList; }
    int is(QelSchemaEltType t) const override { return t == QelSchEltAssoc || t == QelSchEltPropList; }
    [[nodiscard]] VekMsg* validate() const override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;
};

// Iterator objects.
class QelSchemaEltIndexIter : public QelSchemaEltRepIter {  // pair
public:
    explicit QelSchemaEltIndexIter(const QelSchemaEltRep* c);
    ~QelSchemaEltIndexIter() override;
    QelSchemaEltRep* next() override;
    void reset() override { pos_ = 0; }
    QelSchemaEltRep* key() const override;

private:
    QelSchemaEltRep* container_;  // one reference
    int32_t pos_ = 0;             // number of the element last given
};

class QelSchemaEltListIter : public QelSchemaEltRepIter {  // list and bracket
public:
    explicit QelSchemaEltListIter(const QelSchemaEltSequenceRep* c);
    ~QelSchemaEltListIter() override;
    QelSchemaEltRep* next() override;
    void reset() override { pos_ = -1; }
    QelSchemaEltRep* key() const override;

private:
    QelSchemaEltSequenceRep* container_;  // one reference
    int32_t pos_ = -1;                    // index of the current element
};

class QelSchemaEltBracketIter : public QelSchemaEltListIter {
public:
    using QelSchemaEltListIter::QelSchemaEltListIter;
};

class QelSchemaEltAngleIter : public QelSchemaEltRepIter {  // association, property list
public:
    explicit QelSchemaEltAngleIter(const QelSchemaEltAngleRep* c);
    ~QelSchemaEltAngleIter() override;
    // The next pair.
    QelSchemaEltRep* next() override;
    // Starts the walk again from the first pair.
    void reset() override { pos_ = -1; }
    // The current pair's key.
    QelSchemaEltRep* key() const override;
    // The current pair.
    QelSchemaEltRep* value() const override;

private:
    QelSchemaEltAngleRep* container_;  // one reference
    int32_t pos_ = -1;                 // slot of the current pair
};

#endif
