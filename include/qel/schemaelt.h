// QelSchemaElt: the universal value handle of the library, and its iterator.
//
// Invariant: a handle is one pointer to a representation (schema/schemaeltrep.h)
// and owns one reference of it; a null pointer is the nil value.
//
// Copies of a handle share one representation, and every change acts on it,
// so a change made through one handle is seen through all of them. Nothing
// is copied before writing: a caller that needs a private value calls
// becomeDeepCopy (or takes deepCopy) first.
//
// The handle adds to the representation: the nil value, which answers 0,
// false, empty or nil to every query; the read-only check (360881) before
// every change of the value and the immutable check (360882) before every
// change of properties or flags; and the creation of an empty container when
// a container operation is applied to nil (insert and concat make a list;
// putAssoc, putAssocU and merge an association).
//
// Integers are signed 32-bit. Every operation that can fail returns a
// VekMsg* (null for success) made in the process error context.
#ifndef QEL_SCHEMAELT_H
#define QEL_SCHEMAELT_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

#include "qel/vekstring.h"

class QelBuffer;
class QelInteropBuffer;
class QelSchemaEltRep;
class QelSchemaEltRepIter;
class QelTextBuffer;
class VekMsg;

// Value kinds (stored as tags of the binary form: never renumber).
enum QelSchemaEltType : int32_t {
    QelSchEltNil = 0,        // no representation
    QelSchEltNilTag = 1,     // only the stored tag of nil
    QelSchEltInteger = 2,    // signed 32-bit
    QelSchEltString = 3,
    QelSchEltBytes = 4,
    QelSchEltList = 5,
    QelSchEltBracket = 6,
    QelSchEltPair = 7,
    QelSchEltAssoc = 8,
    QelSchEltPropList = 9,
};

// Flag numbers; the flag word holds bit 1 << n (stored: never renumber).
enum QelSchEltFlg : int32_t {
    QelSchEltFlgReadOnly = 0,    // bit value 1: the value cannot be changed
    QelSchEltFlgImmutable = 1,   // bit value 2: neither can its properties and flags
    QelSchEltFlgReplace = 2,     // bit value 4: may replace an entry when schemas merge
    QelSchEltFlgPersistent = 3,  // bit value 8: part of the stored schema
};

constexpr int32_t kQelSchEltReadOnlyBit = 1;
constexpr int32_t kQelSchEltImmutableBit = 2;
constexpr int32_t kQelSchEltReplaceBit = 4;
constexpr int32_t kQelSchEltPersistentBit = 8;

// Deepest nesting any walk, the text parser or the binary reader accepts.
constexpr int kQelSchemaMaxDepth = 256;

class QEL_EXPORT QelSchemaElt {
public:
    // ParseWhole also refuses text left after the value (360898).
    enum ParseMode { ParseValue = 0, ParseWhole = 1 };

    QelSchemaElt() : rep_(nullptr) {}
    QelSchemaElt(const QelSchemaElt& other);
    QelSchemaElt(QelSchemaElt&& other) noexcept : rep_(other.rep_) { other.rep_ = nullptr; }
    // Wraps a representation with a reference of its own (null gives nil).
    explicit QelSchemaElt(const QelSchemaEltRep* rep);
    explicit QelSchemaElt(int32_t value);
    explicit QelSchemaElt(const VekString& text);
    explicit QelSchemaElt(const char* text);
    explicit QelSchemaElt(const unsigned char* text);
    // A pair of the two values (shared); a nil key gives nil, a nil value a
    // pair that holds only the key.
    QelSchemaElt(const QelSchemaElt& key, const QelSchemaElt& value);
    // A bytes value (kind 4): the text buffer's first length bytes (the
    // cursor plays no part), or a copy of the byte buffer's data.
    explicit QelSchemaElt(const QelTextBuffer& text);
    explicit QelSchemaElt(const QelBuffer& bytes);
    ~QelSchemaElt();

    QelSchemaElt& operator=(const QelSchemaElt& other);
    QelSchemaElt& operator=(QelSchemaElt&& other) noexcept;

    // A bytes value (kind 4) holding a copy of n bytes.
    static QelSchemaElt Bytes(const void* data, std::size_t n);
    // A new empty value of the kind; nil for 0, 1 and unknown kinds.
    static QelSchemaElt Create(QelSchemaEltType kind);
    // As Create, for container kinds only: otherwise warning 360880 naming
    // the kind is reported and the result is nil.
    static QelSchemaElt CreateContainer(QelSchemaEltType kind);
    QelSchemaElt newOfSpecies() const;

    void becomeNil();
    // Adds a reference and returns the representation (null for nil).
    QelSchemaEltRep* addRef() const;
    // Drops one reference without clearing the handle, whose destructor
    // still drops its own: the way to give back a reference taken with
    // addRef. The caller must not use the handle afterwards.
    void removeRef();
    QelSchemaEltRep* rep() const { return rep_; }

    QelSchemaElt deepCopy() const;
    // Makes the value private: a shared value is replaced by a deep copy, a
    // value held only here has its shared elements copied in place.
    [[nodiscard]] VekMsg* becomeDeepCopy();
    // Converts the value to kind t (2-9), or makes an empty one.
    [[nodiscard]] VekMsg* become(QelSchemaEltType t);

    // ---- Queries ----
    QelSchemaEltType type() const;
    // Nil is of kind 0 only.
    int isa(QelSchemaEltType t) const { return type() == t; }
    int is(QelSchemaEltType t) const;
    int isNil() const { return rep_ == nullptr; }
    bool operator!() const { return rep_ == nullptr; }
    explicit operator bool() const { return rep_ != nullptr; }
    // A non-zero identity of the representation; 0 exactly for nil.
    explicit operator long() const { return static_cast<long>(reinterpret_cast<intptr_t>(rep_)); }
    int isAtom() const;
    int isAggregate() const { return rep_ ? !isAtom() : 0; }
    int isEmpty() const;
    int isFalse() const { return isEmpty(); }
    int isData() const { return !isEmpty(); }
    int isTrue() const { return !isEmpty(); }
    int32_t elements() const;
    int32_t size() const;
    // 0 for the same representation (and nil against nil); nil sorts first;
    // else the representations' order.
    int compareTo(const QelSchemaElt& other) const;
    bool operator==(const QelSchemaElt& other) const { return compareTo(other) == 0; }

    // ---- Values ----
    // On failure (and for nil) the output is 0 or empty.
    int numericValue(int32_t& v) const;
    int32_t number() const;
    int stringValue(VekString& s) const;
    VekString string() const;
    // The buffer is emptied first (length and cursor 0); on success it
    // holds the value's text with the cursor at 0.
    int textValue(QelTextBuffer& b) const;
    QelTextBuffer text() const;
    // The buffer is emptied first; then a string's or integer's text with
    // its NUL, or a bytes value's bytes.
    int bytesValue(QelBuffer& b) const;
    QelBuffer bytes() const;
    // Into caller memory: n is the room on entry; see QelSchemaEltRep.
    int bytesValue(char* dst, int32_t& n) const;
    // The value's bytes (a string's or integer's text with its NUL, a bytes
    // value's bytes); empty for nil and containers.
    VekString byteString() const;

    // ---- Containers ----
    QelSchemaElt nth(int32_t n) const;
    QelSchemaElt key() const { return nth(1); }
    QelSchemaElt value() const { return nth(2); }
    QelSchemaElt tail() const;
    QelSchemaElt find(const QelSchemaElt& e) const;
    int32_t position(const QelSchemaElt& e) const;
    // pos 0 appends; pos n makes e element n; outside 0..elements(): 360879.
    [[nodiscard]] VekMsg* insert(const QelSchemaElt& e, int32_t pos = 0);
    [[nodiscard]] VekMsg* replaceNth(int32_t n, const QelSchemaElt& e);
    [[nodiscard]] VekMsg* removeNth(int32_t n);
    [[nodiscard]] VekMsg* replace(const QelSchemaElt& oldElt, const QelSchemaElt& newElt);
    [[nodiscard]] VekMsg* remove(const QelSchemaElt& e);
    [[nodiscard]] VekMsg* concat(const QelSchemaElt& e);
    // e must be an association (kind 8), else 360894.
    [[nodiscard]] VekMsg* merge(const QelSchemaElt& e, int32_t mode = 0);

    // ---- Associations ----
    // The pair stored under k (not its value).
    QelSchemaElt getAssoc(const QelSchemaElt& k) const;
    QelSchemaElt getAssocValue(const QelSchemaElt& k) const { return getAssoc(k).nth(2); }
    // mode 1 makes an existing key an error (360887). A nil value removes
    // the entry under k.
    [[nodiscard]] VekMsg* putAssocU(const QelSchemaElt& k, const QelSchemaElt& v, int32_t flags, int mode);
    [[nodiscard]] VekMsg* putAssocU(const QelSchemaElt& pair, int mode);
    [[nodiscard]] VekMsg* putAssoc(const QelSchemaElt& k, const QelSchemaElt& v, int32_t flags = 0) {
        return putAssocU(k, v, flags, 0);
    }
    [[nodiscard]] VekMsg* putAssoc(const QelSchemaElt& pair) { return putAssocU(pair, 0); }
    // Walks nested associations along a container of keys; the pair stored
    // under the last key.
    QelSchemaElt getAssocPath(const QelSchemaElt& path) const;
    QelSchemaElt getAssocPathValue(const QelSchemaElt& path) const { return getAssocPath(path).nth(2); }

    // ---- Properties and flags ----
    QelSchemaElt getProp(const QelSchemaElt& k) const;
    // A nil value removes the property. Nil: 360878; immutable: 360882.
    [[nodiscard]] VekMsg* putProp(const QelSchemaElt& k, const QelSchemaElt& v);
    [[nodiscard]] VekMsg* setProp(const QelSchemaElt& k) { return putProp(k, QelSchemaElt(int32_t{1})); }
    [[nodiscard]] VekMsg* clearProp(const QelSchemaElt& k) { return putProp(k, QelSchemaElt()); }
    [[nodiscard]] VekMsg* copyProps(const QelSchemaElt& other);
    int32_t flags() const;
    int32_t testFlag(QelSchEltFlg f) const;
    int32_t isReadOnly() const { return flags() & kQelSchEltReadOnlyBit; }
    int32_t isImmutable() const { return flags() & kQelSchEltImmutableBit; }
    // Setting immutable (bit 2) sets read-only (bit 1) as well.
    [[nodiscard]] VekMsg* setFlags(int32_t f);
    [[nodiscard]] VekMsg* clearFlags(int32_t f);
    [[nodiscard]] VekMsg* setFlag(QelSchEltFlg f, int on);
    [[nodiscard]] VekMsg* isReadOnly(int on) { return setFlag(QelSchEltFlgReadOnly, on); }
    [[nodiscard]] VekMsg* isImmutable(int on) { return setFlag(QelSchEltFlgImmutable, on); }
    // setFlag on the value and on everything it holds, the value first.
    [[nodiscard]] VekMsg* deepSetFlag(QelSchEltFlg f, int on);
    // A new association of the entries carrying all bits f (mode 0) or none.
    QelSchemaElt selectByFlags(int32_t f, int mode) const;

    // ---- Walk, forms and checks ----
    using ApplyFn = VekMsg* (*)(QelSchemaElt*, intptr_t, intptr_t);
    // Pre-order walk: fn on this value, then apply on each element. The
    // first result ends the walk; nesting deeper than kQelSchemaMaxDepth
    // gives 360899.
    [[nodiscard]] VekMsg* apply(ApplyFn fn, intptr_t a, intptr_t b);

    // Binary form (see QelSchemaEltRep): the byte count, the writer and the
    // reader. On a failed read the handle keeps its value.
    uint32_t storageSize() const;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b);

    // Text form: appends the value (nothing for nil). mode 0: the value
    // only; 1: with properties; 2: with properties and flags.
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode = 0, int level = 0) const;
    // Appends at the buffer's cursor.
    [[nodiscard]] VekMsg* printOn(QelTextBuffer& out, int mode = 0, int level = 0) const;
    VekString printOnText(int mode = 0) const;
    // Parses one value of text starting at pos; on success the handle holds
    // it and pos stands after it (ParseWhole: after the white space that
    // follows; remaining text gives 360898, with the value kept). On a
    // parse error the handle is unchanged and pos stands where the value
    // began.
    [[nodiscard]] VekMsg* readFrom(const char* text, int32_t length, int32_t& pos, ParseMode mode = ParseValue);
    // The same over a text buffer's bytes [0, length) from its cursor.
    [[nodiscard]] VekMsg* readFrom(QelTextBuffer& text, ParseMode mode = ParseValue);

    [[nodiscard]] VekMsg* validate() const { return nullptr; }

private:
    // Stores r with a new reference and drops the old one.
    void setRep(QelSchemaEltRep* r);
    // Nil becomes an empty value of the kind; 0x40020 when it cannot.
    [[nodiscard]] VekMsg* makeOnDemand(QelSchemaEltType kind);

    QelSchemaEltRep* rep_;
};

// The nil value: the default argument and "nothing" result of many
// operations. It is const, so no caller can store a value in it.
QEL_EXPORT extern const QelSchemaElt QelSchemaEltNil;

// Walks the elements of a value. Each iterator owns its iterator object,
// which keeps the container alive; iterators are neither copied nor
// assigned.
class QEL_EXPORT QelSchemaEltIterator {
public:
    // Nil, atoms and empty containers give an iterator that yields nothing.
    explicit QelSchemaEltIterator(const QelSchemaElt& v);
    ~QelSchemaEltIterator();
    QelSchemaEltIterator(const QelSchemaEltIterator&) = delete;
    QelSchemaEltIterator& operator=(const QelSchemaEltIterator&) = delete;

    // The next element (for an association: the next pair); nil at the end.
    QelSchemaElt next();
    QelSchemaElt operator()() { return next(); }
    // The current entry: an association's key and pair; otherwise the
    // current element, twice.
    QelSchemaElt key() const;
    QelSchemaElt value() const;
    // Starts again from the first element.
    void reset();
    [[nodiscard]] VekMsg* validate() const { return nullptr; }

private:
    QelSchemaEltRepIter* it_;
};

#endif
