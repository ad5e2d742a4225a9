// QelSchemaEltRep: the reference-counted representation under every schema
// value, and the three atom kinds (integer, string, bytes).
//
// Invariant: a representation is deleted by the release that takes its
// count to 0; atoms never change their value after creation (only their
// flags and property list change), so their cached hashes stay valid.
//
// A representation performs no read-only or immutable check itself: the
// handle (QelSchemaElt, schemaelt.h) makes those checks and creates
// containers on demand. Code that holds a representation directly calls the
// operations as they stand.
//
// Ownership rules of the operations:
//  - Operations that return a new representation (shallowCopy, deepCopy,
//    asA, tail, selectByFlags, Create, newOfSpecies) return it with count 0;
//    the caller adds a reference to keep it, or deletes it.
//  - nth, find and getAssoc return an element owned by the container; the
//    caller adds a reference to keep it beyond the next change.
//  - Operations that store an element (insert, putAssoc, replaceNth, ...)
//    add their own reference when they keep it. A new element the caller
//    made and the container did not keep is the caller's to delete.
//  - VekMsg* results are null for success, else a numbered result made in
//    the process error context.
//
// Nesting: every walk that recurses (printing, storing, restoring, deep
// copies, QelSchemaElt::apply) counts the containers, pairs and property
// lists it is inside and stops at kQelSchemaMaxDepth levels with a result
// instead of running off the stack. The binary reader refuses deeper input
// the same way, and the text parser refuses text nested deeper than
// kQelSchemaMaxDepth / 2 containers (which, with the pairs of associations,
// stays within the limit).
//
// Equality, order and hash (the collectable side): integers compare by
// value, strings without regard to case (each byte lowered by the C
// library's tolower), bytes by content; every other combination, and every
// container, by identity. The left-hand value's kind selects the rule, so an
// integer never equals a string. The string and bytes hash reads the text as
// 4-byte words in the machine's byte order: it is a lookup aid only and is
// never stored or compared across hosts.
#ifndef QEL_SCHEMA_SCHEMAELTREP_H
#define QEL_SCHEMA_SCHEMAELTREP_H

#include <cstddef>
#include <cstdint>

#include "qel/schemaelt.h"
#include "qel/vekreference.h"
#include "qel/vekstring.h"

class QelInteropBuffer;
class QelSchemaEltAngleSubRep;
class QelTextBuffer;
class QelSchemaEltRepIter;
class VekMsg;

// Results of the schema values.
enum : int32_t {
    // Binary form (reading).
    kSchErrBadTag = 360494,          // element tag other than 0-8
    kSchErrPropsMissing = 360495,    // properties tag or flags missing; %1 = kind
    kSchErrBadPropsTag = 360496,     // properties tag not 0, 1 or 9; %1 = kind
    kSchErrIntMissing = 360497,
    kSchErrStringMissing = 360498,
    kSchErrBytesMissing = 360499,
    kSchErrListElement = 360500,     // also an association entry that is not a full pair
    kSchErrBracketElement = 360501,
    kSchErrPairElement = 360502,     // pair key or value missing (read or written)
    kSchErrAssocCount = 360503,
    // Text form (parsing); all but 360507 carry the excerpt as %1.
    kSchErrTextEnd = 360507,
    kSchErrSign = 360510,
    kSchErrNumberToken = 360511,     // number outside 32 bits or longer than 79 characters
    kSchErrQuote = 360512,
    kSchErrTextDepth = 360513,       // text nested deeper than kQelSchemaMaxDepth / 2
    kSchErrBytesLiteral = 360516,
    kSchErrAssocEntry = 360520,
    kSchErrAngleInParen = 360524,
    kSchErrParenInAngle = 360528,
    kSchErrSingleAngle = 360529,
    // Handle and container operations.
    kSchErrNilValue = 360878,        // property or flag change on nil
    kSchErrPosition = 360879,        // %1 = the position
    kSchWarnNotContainer = 360880,   // %1 = the kind
    kSchErrReadOnly = 360881,
    kSchErrImmutable = 360882,
    kSchErrNotPairEntry = 360884,
    kSchErrEntryKey = 360885,
    kSchErrNoKey = 360886,
    kSchErrDuplicateKey = 360887,    // %1 = the key's text (associations)
    kSchErrPairNoKey = 360889,
    kSchErrPropListOwn = 360891,
    kSchErrNoSuchOperation = 360894,
    kSchErrTrailingText = 360898,    // %1 = the text
    kSchErrTooDeep = 360899,         // value nested deeper than %1 levels
};

// Schema keys whose keywords decorate printed flags.
enum : int32_t {
    kSchKeyReplaceFlag = 360761,     // flag bit 4
    kSchKeyReadOnlyFlag = 360772,    // flag bit 1
    kSchKeyImmutableFlag = 360653,   // flag bit 2
};

class QelSchemaEltRep : public VekReference {
public:
    // A new empty value of the kind, or null for 0, 1, codes outside 2-9 and
    // when memory is exhausted. With a model the new value takes the model's
    // flags and shares its property list.
    static QelSchemaEltRep* Create(QelSchemaEltType kind, const QelSchemaEltRep* model = nullptr);
    // Create with this value's kind (and this value as model when asked).
    QelSchemaEltRep* newOfSpecies(int withModel) const;

    // Representations come from the memory pools; a failed allocation gives
    // a null new-expression (no constructor runs).
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
    // The number of representations alive in the process, for leak checks
    // (the pools keep their pages reachable, so a leaked value is not seen
    // by a heap checker).
    static long LiveCount();

    // Inline queries.
    int isa(QelSchemaEltType t) const { return type() == t; }
    int32_t flags() const { return flags_; }
    int32_t testFlag(QelSchEltFlg f) const { return flags_ & (int32_t{1} << f); }
    int32_t isReadOnly() const { return flags_ & kQelSchEltReadOnlyBit; }
    int32_t isImmutable() const { return flags_ & kQelSchEltImmutableBit; }
    QelSchemaEltAngleSubRep* props() const { return props_; }

    // Properties and flags.
    QelSchemaEltRep* getProp(const QelSchemaEltRep* key) const;
    // A null value removes the property; the list goes when it is empty.
    [[nodiscard]] VekMsg* putProp(QelSchemaEltRep* key, QelSchemaEltRep* value);
    // Takes the other's flags, and its property list (shared, or a deep copy).
    [[nodiscard]] VekMsg* copyProps(const QelSchemaEltRep* other, int deep);
    [[nodiscard]] VekMsg* setFlags(int32_t f) { flags_ |= f; return nullptr; }
    [[nodiscard]] VekMsg* clearFlags(int32_t f) { flags_ &= ~f; return nullptr; }

    [[nodiscard]] static VekMsg* Validate(const QelSchemaEltRep*) { return nullptr; }

    // ---- The kind's operations ----
    [[nodiscard]] virtual VekMsg* validate() const;
    virtual QelSchemaEltType type() const = 0;
    virtual int isAtom() const;
    virtual int is(QelSchemaEltType t) const;
    virtual int isEmpty() const = 0;
    virtual int32_t elements() const;
    virtual int32_t size() const = 0;
    virtual QelSchemaEltRep* shallowCopy() const = 0;
    virtual QelSchemaEltRep* deepCopy() const;
    [[nodiscard]] virtual VekMsg* becomeDeepCopy();
    // The conversion to a kind, or null when this value cannot give it.
    virtual QelSchemaEltRep* asA(QelSchemaEltType t) const = 0;

    virtual int numericValue(int32_t& v) const;
    virtual int stringValue(VekString& s) const;
    // Appends the value's text at the buffer's cursor (the bytes kind
    // replaces the contents instead, leaving the cursor at 0); 0 when the
    // buffer cannot grow or there is no text.
    virtual int textValue(QelTextBuffer& b) const;
    // Copies into caller memory: n is the room on entry and the count (or
    // minus the count that did not fit) on return.
    virtual int bytesValue(char* dst, int32_t& n) const;
    // The value's bytes as the handle's bytes() gives them: a string's text
    // or an integer's decimal text with its NUL, a bytes value's bytes.
    virtual int bytesValue(VekString& out) const;

    // Containers (the atoms answer none, 0 or 360894).
    virtual QelSchemaEltRep* nth(int32_t n) const;
    virtual QelSchemaEltRep* tail() const;
    virtual QelSchemaEltRep* find(const QelSchemaEltRep* x) const;
    virtual int32_t position(const QelSchemaEltRep* x) const;
    [[nodiscard]] virtual VekMsg* insert(QelSchemaEltRep* x, int32_t pos);
    [[nodiscard]] virtual VekMsg* removeNth(int32_t n);
    [[nodiscard]] virtual VekMsg* replaceNth(int32_t n, QelSchemaEltRep* x);
    [[nodiscard]] virtual VekMsg* replace(QelSchemaEltRep* oldElt, QelSchemaEltRep* newElt);
    [[nodiscard]] virtual VekMsg* concat(const QelSchemaEltRep* other);
    [[nodiscard]] virtual VekMsg* merge(const QelSchemaEltRep* other, int32_t mode);
    virtual QelSchemaEltRep* getAssoc(const QelSchemaEltRep* key) const;
    [[nodiscard]] virtual VekMsg* putAssoc(QelSchemaEltRep* pair, int mode);
    [[nodiscard]] virtual VekMsg* putAssoc(QelSchemaEltRep* key, QelSchemaEltRep* value, int32_t flags, int mode);
    virtual QelSchemaEltRep* selectByFlags(int32_t f, int mode) const;
    // A new iterator object owned by the caller, or null (atoms, empty
    // containers).
    virtual QelSchemaEltRepIter* iterator() const;

    // Binary form (schemaeltbinary.cpp). The base versions handle the
    // properties part and the flags that close every element but a
    // property list; each kind writes or reads its tag and payload first.
    //
    //   element      after the tag (every word big-endian 32-bit)
    //   1 nil        nothing (0 is read as nil too, never written)
    //   2 integer    value; properties; flags
    //   3 string     count L; L bytes; properties; flags
    //   4 bytes      count L; L bytes; properties; flags
    //   5 list       count n; n elements; properties; flags
    //   6 bracket    as the list
    //   7 pair       key element; value element; properties; flags
    //   8 assoc      count n; n pair elements; properties; flags
    //   9 prop list  count n; n pair elements (only as a properties part)
    //
    // properties: the word 0 (none) or a complete tag-9 element.
    virtual uint32_t storageSize() const;
    [[nodiscard]] virtual VekMsg* storeTo(QelInteropBuffer& b) const;
    // Reads the rest of this value's element (the tag is already read).
    [[nodiscard]] virtual VekMsg* restoreFrom(QelInteropBuffer& b);
    static uint32_t NilStorageSize() { return 4; }
    [[nodiscard]] static VekMsg* NilStoreTo(QelInteropBuffer& b);
    // Reads one complete element: out is the new value (count 0) or null for
    // nil. An exhausted buffer reads as nil without error.
    [[nodiscard]] static VekMsg* RestoreFrom(QelInteropBuffer& b, QelSchemaEltRep*& out);

    // Text form (schemaeltprint.cpp): the value with its decoration,
    // appended to out. mode 0: the value only; 1: with properties; 2 or
    // more: with properties and flags. level is the nesting depth.
    [[nodiscard]] virtual VekMsg* printOn(VekString& out, int mode, int level) const = 0;
    [[nodiscard]] static VekMsg* NilPrintOn(VekString&, int) { return nullptr; }

    // Collectable side.
    virtual int compareTo(const QelSchemaEltRep* other) const;
    virtual uint32_t hash() const;
    int isEqual(const QelSchemaEltRep* other) const { return compareTo(other) == 0; }

protected:
    explicit QelSchemaEltRep(const QelSchemaEltRep* model);
    QelSchemaEltRep(const QelSchemaEltRep&) = delete;
    QelSchemaEltRep& operator=(const QelSchemaEltRep&) = delete;
    ~QelSchemaEltRep() override;

    // Text form helpers: "{ " when the value is decorated in this mode, and
    // the common suffix (properties, flags, "}").
    int isDecorated(int mode) const;
    [[nodiscard]] VekMsg* printOnPrefix(VekString& out, int mode) const;
    [[nodiscard]] VekMsg* printOnSuffix(VekString& out, int mode, int level) const;

    // Identity order of two representations.
    int identityCompare(const QelSchemaEltRep* other) const;

    // The binary form's common tail: properties part and flags.
    uint32_t baseStorageSize() const;
    [[nodiscard]] VekMsg* baseStoreTo(QelInteropBuffer& b) const;
    [[nodiscard]] VekMsg* baseRestoreFrom(QelInteropBuffer& b);

    friend class QelSchemaEltAngleRep;

private:
    QelSchemaEltAngleSubRep* props_ = nullptr;  // one reference held
    int32_t flags_ = 0;
};

class QelSchemaEltIntRep : public QelSchemaEltRep {
public:
    explicit QelSchemaEltIntRep(int32_t v, const QelSchemaEltRep* model = nullptr);
    int32_t value() const { return value_; }

    QelSchemaEltType type() const override { return QelSchEltInteger; }
    int isAtom() const override { return 1; }
    int is(QelSchemaEltType t) const override;
    int isEmpty() const override { return value_ == 0; }
    int32_t size() const override { return 4; }
    QelSchemaEltRep* shallowCopy() const override;
    QelSchemaEltRep* asA(QelSchemaEltType t) const override;
    int numericValue(int32_t& v) const override;
    int stringValue(VekString& s) const override;
    int bytesValue(VekString& out) const override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;
    int compareTo(const QelSchemaEltRep* other) const override;
    uint32_t hash() const override { return static_cast<uint32_t>(value_); }

private:
    int32_t value_;
};

class QelSchemaEltStringRep : public QelSchemaEltRep {
public:
    explicit QelSchemaEltStringRep(VekString text, const QelSchemaEltRep* model = nullptr);
    const VekString& text() const { return text_; }

    QelSchemaEltType type() const override { return QelSchEltString; }
    int isAtom() const override { return 1; }
    int is(QelSchemaEltType t) const override;
    int isEmpty() const override { return text_.empty(); }
    int32_t size() const override { return static_cast<int32_t>(text_.size()); }
    QelSchemaEltRep* shallowCopy() const override;
    QelSchemaEltRep* asA(QelSchemaEltType t) const override;
    int stringValue(VekString& s) const override;
    int bytesValue(VekString& out) const override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;
    int compareTo(const QelSchemaEltRep* other) const override;
    uint32_t hash() const override;

private:
    VekString text_;
    mutable uint32_t hash_ = 0;  // 0: not computed yet
};

class QelSchemaEltBytesRep : public QelSchemaEltRep {
public:
    explicit QelSchemaEltBytesRep(VekString bytes, const QelSchemaEltRep* model = nullptr);
    const VekString& bytes() const { return bytes_; }

    QelSchemaEltType type() const override { return QelSchEltBytes; }
    int isAtom() const override { return 1; }
    int is(QelSchemaEltType t) const override;
    int isEmpty() const override { return bytes_.empty(); }
    int32_t size() const override { return static_cast<int32_t>(bytes_.size()); }
    QelSchemaEltRep* shallowCopy() const override;
    QelSchemaEltRep* asA(QelSchemaEltType t) const override;
    int stringValue(VekString& s) const override;
    int textValue(QelTextBuffer& b) const override;
    int bytesValue(char* dst, int32_t& n) const override;
    int bytesValue(VekString& out) const override;

    uint32_t storageSize() const override;
    [[nodiscard]] VekMsg* storeTo(QelInteropBuffer& b) const override;
    [[nodiscard]] VekMsg* restoreFrom(QelInteropBuffer& b) override;
    [[nodiscard]] VekMsg* printOn(VekString& out, int mode, int level) const override;
    int compareTo(const QelSchemaEltRep* other) const override;
    uint32_t hash() const override;

private:
    VekString bytes_;            // any bytes, NUL included
    mutable uint32_t hash_ = 0;  // 0: not computed yet
};

// The iterator objects' base. next gives the next element (none at the
// end); key and value the current entry; reset starts again.
class QelSchemaEltRepIter {
public:
    virtual ~QelSchemaEltRepIter() = default;
    virtual QelSchemaEltRep* next() = 0;
    virtual void reset() = 0;
    virtual QelSchemaEltRep* key() const = 0;
    virtual QelSchemaEltRep* value() const { return key(); }

    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* p) noexcept;
};

#endif
