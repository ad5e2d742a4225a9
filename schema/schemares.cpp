// The resource interface (sRes*): thin shells over QelSchemaElt, with the
// registry that checks every incoming handle.
//
// Invariant: the registry counts, per representation, the references held
// by clients; each of them is a real reference on the representation. A
// handle is followed only while its count is above 0. Iterators are kept in
// a set of their own and each holds its value.
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "qel/schemaelt.h"
#include "schema/schemares.h"
#include "foundation/cboundary.h"
#include "foundation/texthandle.h"
#include "schema/schemaeltinternal.h"

namespace {

// The constructor builds the iterator from the same value it stores. Members are destroyed in
// reverse order of declaration, so the iterator goes before the value it walks; keep value
// declared first.
struct ResIterator {
    explicit ResIterator(const QelSchemaElt& v) : value(v), it(v) {}
    QelSchemaElt value;  // keeps the walked value alive
    QelSchemaEltIterator it;
};

struct ResRegistry {
    // Keyed by representation address, so two handles on one value share an entry. sResDelete
    // erases an entry whose count reaches 0, and lookups treat a missing entry and a zero count
    // alike.
    std::unordered_map<const QelSchemaEltRep*, uint32_t> values;
    std::unordered_set<const ResIterator*> iterators;
};

// Never destroyed: handles may be given back by exit-time code.
ResRegistry& registry() {
    static ResRegistry* r = new ResRegistry;
    return *r;
}

// Takes the handle as a plain integer and formats it without following it, so it can report dead
// value handles as well as text handle pointers cast to intptr_t.
[[nodiscard]] VekMsg* notLive(intptr_t h) {
    VekString hex = VekString::hex(reinterpret_cast<const void*>(h), 1);
    return VekErrorArgs(kResErrNotLive, {hex.c_str()});
}

[[nodiscard]] VekMsg* kindError(const QelSchemaElt& e) { return schErrorKind(kResErrKind, e.type()); }

// Nil answers false here, so callers that test this first refuse a nil handle with the kind error
// instead of passing it on.
bool isContainer(const QelSchemaElt& e) { return e && !e.isAtom(); }

// T is deduced from both arguments, which is why calls passing a literal 0 or an int32_t name the
// type explicitly. The shells call this with 0 before entering guarded, so an error return or a
// caught exception leaves the out argument cleared.
template <class T>
void setOut(T* out, T v) {
    if (out) *out = v;
}

// Runs a body that returns a result; anything thrown becomes a result.
template <class F>
[[nodiscard]] VekMsg* guarded(F&& body) noexcept {
    return vkCBoundary("sRes", body);
}

// Runs a body that returns a value; anything thrown gives fallback.
template <class T, class F>
T guardedValue(T fallback, F&& body) noexcept {
    return vkCBoundaryValue(fallback, body);
}

// A 32-bit argument from a long: false (and the range error in *error)
// when it does not fit.
bool narrow(long v, int32_t& out, VekMsg** error) {
    // On failure out keeps its old value and only *error is set. With a 64-bit long, 2147483648 is
    // refused while 2147483647 passes.
    if (!vkFits32(v)) {
        *error = vkRangeError(v);
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

ResIterator* liveIterator(QelResIterHandle h) {
    auto* it = reinterpret_cast<ResIterator*>(h);
    // The address is looked up in the set before anything is read through it, so an unknown or
    // already deleted handle is never dereferenced.
    if (!it || !registry().iterators.count(it)) return nullptr;
    return it;
}

// What sResFind and sResPosition need: a live container and a live,
// non-nil element.
[[nodiscard]] VekMsg* borrowContainerAndElement(QelResHandle h, QelResHandle element, QelSchemaElt& e, QelSchemaElt& x) {
    // The order decides which error wins when several apply: dead container handle, dead element
    // handle, wrong kind, then missing element. A 0 element handle passes the borrow as nil and is
    // caught by the last test.
    if (!vkResBorrow(h, e)) return notLive(h);
    if (!vkResBorrow(element, x)) return notLive(element);
    if (!isContainer(e)) return kindError(e);
    if (!x) return VekErrorArgs(kResErrNoElement, {});
    return nullptr;
}

}  // namespace

// Handing out the same representation twice gives the same handle number with a count of 2, and
// the client then owes two sResDelete calls.
QelResHandle vkResHandOut(const QelSchemaElt& e) {
    if (!e) return 0;
    try {
        // Counted before addRef because the map may throw when it allocates an entry. Failing at
        // this point leaves neither a count nor a stray reference, and the caller gets 0.
        ++registry().values[e.rep()];
    } catch (...) {
        return 0;
    }
    return reinterpret_cast<QelResHandle>(e.addRef());
}

bool vkResBorrow(QelResHandle h, QelSchemaElt& out) {
    // Cleared first so that a false return leaves out nil and not holding whatever the caller had
    // in it.
    out.becomeNil();
    // Nil is a valid argument, so this is true. Callers that cannot work on nil must test for it
    // themselves after borrowing.
    if (h == 0) return true;
    auto* rep = reinterpret_cast<const QelSchemaEltRep*>(h);
    auto& values = registry().values;
    auto it = values.find(rep);
    // This test must come before the representation is used: until the address is found with a
    // count above 0, it may point to freed memory.
    if (it == values.end() || it->second == 0) return false;
    out = QelSchemaElt(rep);
    return true;
}

long vkResLiveCount() {
    long n = 0;
    // Sums references, not entries: one value handed out three times adds 3. Live iterators are
    // not included.
    for (const auto& v : registry().values) n += v.second;
    return n;
}

extern "C" {

QelResHandle sResNumCreate(long n) {
    return guardedValue<QelResHandle>(0, [&]() -> QelResHandle {
        // Checked before the cast, which would otherwise silently turn a too large number into a
        // different one.
        if (!vkFits32(n)) {
            VekReportWarning(vkRangeError(n));
            return 0;
        }
        return vkResHandOut(QelSchemaElt(static_cast<int32_t>(n)));
    });
}

QelResHandle sResStrCreate(const char* s) {
    return guardedValue<QelResHandle>(0, [&] { return vkResHandOut(QelSchemaElt(s ? s : "")); });
}

QelResHandle sResBinCreate(const char* data, long length) {
    return guardedValue<QelResHandle>(0, [&]() -> QelResHandle {
        if (!vkFits32(length)) {
            VekReportWarning(vkRangeError(length));
            return 0;
        }
        // A null data pointer or a negative length gives a value of zero bytes, not an error. The
        // range check above comes first, so an oversized length is reported even when data is
        // null.
        std::size_t n = data && length > 0 ? static_cast<std::size_t>(length) : 0;
        return vkResHandOut(QelSchemaElt::Bytes(n ? data : "", n));
    });
}

QelResHandle sResContainerCreate(long kind) {
    return guardedValue<QelResHandle>(0, [&]() -> QelResHandle {
        if (kind != QelSchEltList && kind != QelSchEltAssoc) {
            // The kind warning carries the kind as a 32-bit number, so a kind that does not fit
            // gets the range warning instead.
            if (!vkFits32(kind))
                VekReportWarning(vkRangeError(kind));
            else
                VekReportWarning(schErrorKind(kResWarnNotContainer, static_cast<int32_t>(kind)));
            return 0;
        }
        return vkResHandOut(QelSchemaElt::CreateContainer(static_cast<QelSchemaEltType>(kind)));
    });
}

QelResHandle sResCopy(QelResHandle h) {
    return guardedValue<QelResHandle>(0, [&]() -> QelResHandle {
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return 0;
        // The new handle stands for a separate representation made by deepCopy, with its own
        // registry entry, unlike handing out e itself, which would add to the count of h.
        return vkResHandOut(e.deepCopy());
    });
}

VekMsg* sResDelete(QelResHandle* h) {
    return guarded([&]() -> VekMsg* {
        // A null pointer or a 0 handle counts as success, so deleting twice through the same
        // variable is harmless: the first call sets it to 0.
        if (!h || *h == 0) return nullptr;
        auto* rep = reinterpret_cast<QelSchemaEltRep*>(*h);
        auto& values = registry().values;
        auto it = values.find(rep);
        if (it == values.end() || it->second == 0) return notLive(*h);
        // The entry goes with the last client reference, so a later value that happens to get the
        // same address starts with a fresh count. From 2 the count drops to 1 and other copies of
        // the handle stay live.
        if (--it->second == 0) values.erase(it);
        *h = 0;
        // Done last, since this may release the representation. The registry has by then stopped
        // counting this reference, so the count never exceeds the references really held.
        rep->removeReference();
        return nullptr;
    });
}

long sResType(QelResHandle h) {
    return guardedValue<long>(-1, [&]() -> long {
        QelSchemaElt e;
        // -1 marks a handle that is not live. The nil handle is live and answers with the type of
        // nil, so the two cases can be told apart.
        if (!vkResBorrow(h, e)) return -1;
        return e.type();
    });
}

long sResSize(QelResHandle h) {
    return guardedValue<long>(-1, [&]() -> long {
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return -1;
        return e.size();
    });
}

long sResCompare(QelResHandle a, QelResHandle b) {
    return guardedValue<long>(2, [&]() -> long {
        QelSchemaElt x, y;
        // 2 lies outside the normal results -1, 0 and 1, so a caller can tell a dead handle, or a
        // caught exception, from an ordering. The line below reduces compareTo to its sign.
        if (!vkResBorrow(a, x) || !vkResBorrow(b, y)) return 2;
        int c = x.compareTo(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    });
}

VekMsg* sResGetProp(QelResHandle h, QelResHandle key, QelResHandle* out) {
    setOut<QelResHandle>(out, 0);
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e, k;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!vkResBorrow(key, k)) return notLive(key);
        // Nil has its own error here, unlike the functions that answer nil with the kind error. It
        // is tested after both borrows, so a dead key is reported first.
        if (!e) return VekErrorArgs(kResErrNilHandle, {});
        setOut(out, vkResHandOut(e.getProp(k)));
        return nullptr;
    });
}

VekMsg* sResPutProp(QelResHandle h, QelResHandle key, QelResHandle value) {
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e, k, v;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!vkResBorrow(key, k)) return notLive(key);
        if (!vkResBorrow(value, v)) return notLive(value);
        // There is no nil or kind test in this shell; putProp decides, and its result goes to the
        // client unchanged.
        return e.putProp(k, v);
    });
}

VekMsg* sResNumGet(QelResHandle h, long* out) {
    setOut<long>(out, 0);
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return notLive(h);
        int32_t v = 0;
        if (!e.numericValue(v)) return kindError(e);
        setOut<long>(out, v);
        return nullptr;
    });
}

VekMsg* sResBinGet(QelResHandle h, char* buffer, long* length) {
    // A buffer larger than the 32-bit lengths inside holds any value's bytes.
    long given = length && buffer && *length > 0 ? *length : 0;
    // The capacity must be read from *length before the next line zeroes it. For example, with a
    // 64-bit long, 3000000000 is cut to 2147483647, while a null buffer or a negative length gives
    // 0.
    int32_t room = given > INT32_MAX ? INT32_MAX : static_cast<int32_t>(given);
    setOut<long>(length, 0);
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return notLive(h);
        char none = 0;
        int32_t n = room;
        // n goes in as the room available and comes back as the length to report. The local byte
        // gives bytesValue a valid address when the client passed no buffer, with room 0.
        if (!e.bytesValue(buffer ? buffer : &none, n) || n < 0) return kindError(e);
        setOut<long>(length, n);
        return nullptr;
    });
}

VekMsg* sResPutAssoc(QelResHandle h, QelResHandle key, QelResHandle value) {
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e, k, v;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!vkResBorrow(key, k)) return notLive(key);
        if (!vkResBorrow(value, v)) return notLive(value);
        // The exact type is required here, so other containers are refused as well as atoms and
        // nil.
        if (e.type() != QelSchEltAssoc) return kindError(e);
        return e.putAssocU(k, v, 0, 0);
    });
}

VekMsg* sResGetAssoc(QelResHandle h, QelResHandle key, QelResHandle* out) {
    setOut<QelResHandle>(out, 0);
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e, k;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!vkResBorrow(key, k)) return notLive(key);
        if (e.type() != QelSchEltAssoc) return kindError(e);
        // Hands out member 2 of the entry getAssoc finds, which is the stored value, not the entry
        // itself.
        setOut(out, vkResHandOut(e.getAssoc(k).nth(2)));
        return nullptr;
    });
}

VekMsg* sResGetNth(QelResHandle h, long nth, QelResHandle* out) {
    setOut<QelResHandle>(out, 0);
    return guarded([&]() -> VekMsg* {
        VekMsg* error = nullptr;
        int32_t n = 0;
        // The position is checked before the handle, so an out-of-range nth gives the range error
        // even when h is dead. sResInsert, sResRemove and sResReplace keep the same order.
        if (!narrow(nth, n, &error)) return error;
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!isContainer(e)) return kindError(e);
        QelSchemaElt x = e.nth(n);
        // In these two kinds an element is an entry holding key and value, so one more step takes
        // out the value. For other containers the element is handed out as it is.
        if (e.type() == QelSchEltAssoc || e.type() == QelSchEltPropList) x = x.nth(2);
        setOut(out, vkResHandOut(x));
        return nullptr;
    });
}

VekMsg* sResFind(QelResHandle h, QelResHandle element, QelResHandle* out) {
    setOut<QelResHandle>(out, 0);
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e, x;
        if (VekMsg* r = borrowContainerAndElement(h, element, e, x)) return r;
        setOut(out, vkResHandOut(e.find(x)));
        return nullptr;
    });
}

VekMsg* sResPosition(QelResHandle h, QelResHandle element, long* out) {
    setOut<long>(out, 0);
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e, x;
        if (VekMsg* r = borrowContainerAndElement(h, element, e, x)) return r;
        setOut<long>(out, e.position(x));
        return nullptr;
    });
}

VekMsg* sResInsert(QelResHandle h, QelResHandle element, long where) {
    return guarded([&]() -> VekMsg* {
        VekMsg* error = nullptr;
        int32_t position = 0;
        if (!narrow(where, position, &error)) return error;
        QelSchemaElt e, x;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!vkResBorrow(element, x)) return notLive(element);
        // Association and property lists are refused here although sResRemove and sResReplace
        // accept them. A nil element is not stopped in this shell but passed to insert.
        if (!isContainer(e) || e.type() == QelSchEltAssoc || e.type() == QelSchEltPropList)
            return kindError(e);
        return e.insert(x, position);
    });
}

VekMsg* sResRemove(QelResHandle h, long nth) {
    return guarded([&]() -> VekMsg* {
        VekMsg* error = nullptr;
        int32_t n = 0;
        if (!narrow(nth, n, &error)) return error;
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!isContainer(e)) return kindError(e);
        return e.removeNth(n);
    });
}

VekMsg* sResReplace(QelResHandle h, long nth, QelResHandle element) {
    return guarded([&]() -> VekMsg* {
        VekMsg* error = nullptr;
        int32_t n = 0;
        if (!narrow(nth, n, &error)) return error;
        QelSchemaElt e, x;
        if (!vkResBorrow(h, e)) return notLive(h);
        if (!vkResBorrow(element, x)) return notLive(element);
        if (!isContainer(e)) return kindError(e);
        return e.replaceNth(n, x);
    });
}

VekMsg* sResPrint(QelResHandle h, QelTextHandle* text) {
    return guarded([&]() -> VekMsg* {
        QelSchemaElt e;
        if (!vkResBorrow(h, e)) return notLive(h);
        // The text handle is looked up after the value handle, so when both are dead the error
        // names the value handle.
        QelTextBuffer* b = vkTextBuffer(text);
        if (!b) return notLive(reinterpret_cast<intptr_t>(text));
        return e.printOn(*b, 0, 0);
    });
}

VekMsg* sResScan(QelResHandle* out, QelTextHandle* text) {
    setOut<QelResHandle>(out, 0);
    return guarded([&]() -> VekMsg* {
        QelTextBuffer* b = vkTextBuffer(text);
        if (!b) return notLive(reinterpret_cast<intptr_t>(text));
        QelSchemaElt e;
        // A parse error returns before anything is handed out, so out keeps the 0 set at the start
        // and no reference is counted.
        if (VekMsg* r = e.readFrom(*b, QelSchemaElt::ParseValue)) return r;
        setOut(out, vkResHandOut(e));
        return nullptr;
    });
}

QelResIterHandle sResIterCreate(QelResHandle h) {
    return guardedValue<QelResIterHandle>(0, [&]() -> QelResIterHandle {
        QelSchemaElt e;
        if (!vkResBorrow(h, e) || !isContainer(e)) return 0;
        // The nothrow form covers only the allocation; an exception from copying the value or
        // building the iterator is caught by guardedValue, which also answers 0.
        auto* it = new (std::nothrow) ResIterator(e);
        if (!it) return 0;
        try {
            registry().iterators.insert(it);
        } catch (...) {
            // An iterator missing from the set could never be freed, since sResIterDelete refuses
            // handles it does not find there.
            delete it;
            return 0;
        }
        return reinterpret_cast<QelResIterHandle>(it);
    });
}

VekMsg* sResIterGetNext(QelResIterHandle h, QelResHandle* out) {
    setOut<QelResHandle>(out, 0);
    return guarded([&]() -> VekMsg* {
        ResIterator* it = liveIterator(h);
        if (!it) return VekErrorArgs(kResErrNoIterator, {});
        // Each step gives the client a new reference to delete. When next() returns nil, out is 0
        // and the result is still success; the error is kept for a dead iterator.
        setOut(out, vkResHandOut(it->it.next()));
        return nullptr;
    });
}

VekMsg* sResIterReset(QelResIterHandle h) {
    return guarded([&]() -> VekMsg* {
        ResIterator* it = liveIterator(h);
        if (!it) return VekErrorArgs(kResErrNoIterator, {});
        it->it.reset();
        return nullptr;
    });
}

VekMsg* sResIterDelete(QelResIterHandle* h) {
    return guarded([&]() -> VekMsg* {
        if (!h || *h == 0) return nullptr;
        ResIterator* it = liveIterator(*h);
        if (!it) return VekErrorArgs(kResErrNoIterator, {});
        // Taken out of the set before it is freed, so the set never holds a dangling address.
        // Deleting the iterator also drops the value it kept alive.
        registry().iterators.erase(it);
        delete it;
        *h = 0;
        return nullptr;
    });
}

}  // extern "C"
