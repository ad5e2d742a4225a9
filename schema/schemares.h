// The resource interface: the C face of schema values (sRes*).
//
// Invariant: every handle the interface accepts is one it handed out and the
// client has not yet given back; anything else is refused with a result and
// never followed.
//
// Conventions, for every function below:
//  - A value handle (QelResHandle, pointer-width) is the address of a value's
//    representation on which the client holds one reference; 0 is nil. Every
//    function that returns a handle, by result or through an out argument,
//    gives the client a new reference, which the client gives back with
//    sResDelete. Handles passed in are only borrowed.
//  - The interface keeps a registry of the references it handed out. A
//    handle that is not in it (never handed out, or deleted as often as it
//    was handed out) is refused with 356357 and not followed; functions that
//    return no result answer as documented for that case.
//  - An iterator handle (QelResIterHandle, pointer-width) comes from
//    sResIterCreate and is freed with sResIterDelete (a call added for the
//    purpose: without it an iterator could never be freed). An iterator
//    keeps the value it walks alive, so the client may delete its value
//    handle first. Unknown iterator handles are refused with 356356.
//  - Text handles are those of the text interface (texthandle.h).
//  - Integer values, kinds, lengths and positions are 32-bit.
//  - Results are VekMsg* in the process error context: null for success,
//    never freed by the caller. An out argument is set to 0 whenever an
//    error is returned; null out pointers are not written.
//  - A kind error is 356354 with %1 = the value's kind in decimal (0 for
//    nil). Running out of memory while making a value gives a 0 handle (or
//    0x40020 where a result is returned). No function throws.
//
// Results:
//   356352 (0x57000)  warning (reported, not returned): sResContainerCreate
//                     with a kind other than 5 or 8; %1 = the kind
//   356353 (0x57001)  sResGetProp on the nil handle
//   356354 (0x57002)  the value is not of a kind the function needs; %1 = kind
//   356355 (0x57003)  sResFind or sResPosition without an element
//   356356 (0x57004)  an iterator function without a live iterator
//   356357 (0x57005)  a value or text handle that is not live; %1 = the
//                     handle in hexadecimal
//   and the results of the value operations, passed through (360878 nil,
//   360879 position, 360881 read-only, 360882 immutable, parse errors).
#ifndef QEL_SCHEMARES_H
#define QEL_SCHEMARES_H

#include <cstdint>

class QelSchemaElt;
struct QelTextHandle;
class VekMsg;

typedef intptr_t QelResHandle;
typedef intptr_t QelResIterHandle;

enum : int32_t {
    kResWarnNotContainer = 0x57000,
    kResErrNilHandle = 0x57001,
    kResErrKind = 0x57002,
    kResErrNoElement = 0x57003,
    kResErrNoIterator = 0x57004,
    kResErrNotLive = 0x57005,
};

extern "C" {

// New values: an integer; a string holding a copy of s up to its NUL (a null
// s gives the empty string); a bytes value holding a copy of length bytes
// (a negative length counts as 0).
QelResHandle sResNumCreate(int32_t n);
QelResHandle sResStrCreate(const char* s);
QelResHandle sResBinCreate(const char* data, int32_t length);
// Kinds 5 and 8: a new empty list or association; any other kind: warning
// 0x57000 naming it, and 0.
QelResHandle sResContainerCreate(int32_t kind);
// A deep copy; 0 for 0 and for a handle that is not live.
QelResHandle sResCopy(QelResHandle h);
// Gives the client's reference back and sets *h to 0. A handle that is not
// live gives 356357 and *h is left as it was; 0 and a null h are accepted.
VekMsg* sResDelete(QelResHandle* h);

// The kind (0 for 0) and QelSchemaElt::size (0 for 0); -1 for a handle that
// is not live.
int32_t sResType(QelResHandle h);
int32_t sResSize(QelResHandle h);
// -1, 0 or 1 as a orders against b (nil first); 2 when either handle is not
// live.
int32_t sResCompare(QelResHandle a, QelResHandle b);

// Properties. sResGetProp on 0 gives 356353; *out is the property stored
// under key (0 when none). sResPutProp stores (a 0 value removes) with the
// handle's rules: 360878 for nil, 360882 for an immutable value.
VekMsg* sResGetProp(QelResHandle h, QelResHandle key, QelResHandle* out);
VekMsg* sResPutProp(QelResHandle h, QelResHandle key, QelResHandle value);

// The value as a number (strings holding one convert); none: *out 0 and a
// kind error.
VekMsg* sResNumGet(QelResHandle h, int32_t* out);
// *length is the buffer's size on entry. Copies the value's bytes (a
// string's characters) and sets *length to their number; a value without
// bytes, or bytes longer than the buffer: *length 0 and a kind error.
VekMsg* sResBinGet(QelResHandle h, char* buffer, int32_t* length);

// Associations (kind 8 only, else a kind error): store the value under the
// key (a 0 value removes the entry); *out = the value stored under the key,
// 0 when absent.
VekMsg* sResPutAssoc(QelResHandle h, QelResHandle key, QelResHandle value);
VekMsg* sResGetAssoc(QelResHandle h, QelResHandle key, QelResHandle* out);

// Containers (not nil, not an atom, else a kind error). sResGetNth gives an
// association's n-th value (not its pair), otherwise the n-th element (0
// when absent). sResFind and sResPosition need an element (356355): the
// contained element equal to it, or its position (0 when absent).
VekMsg* sResGetNth(QelResHandle h, int32_t n, QelResHandle* out);
VekMsg* sResFind(QelResHandle h, QelResHandle element, QelResHandle* out);
VekMsg* sResPosition(QelResHandle h, QelResHandle element, int32_t* out);
// Not for associations: position 0 appends, n makes the element element n;
// 360879 outside 0..elements.
VekMsg* sResInsert(QelResHandle h, QelResHandle element, int32_t position);
VekMsg* sResRemove(QelResHandle h, int32_t n);
VekMsg* sResReplace(QelResHandle h, int32_t n, QelResHandle element);

// Text form: appends the value's text at the text's cursor; parses one
// value at the text's cursor, leaving the cursor after it (*out 0 and the
// parse error on failure).
VekMsg* sResPrint(QelResHandle h, QelTextHandle* text);
VekMsg* sResScan(QelResHandle* out, QelTextHandle* text);

// Iterators: a new iterator over a container (0 for 0, an atom, a handle
// that is not live, or no memory); the next element (an association gives
// its pairs; 0 at the end); back to the first element; and the iterator
// freed (*it set to 0; 0 and a null it are accepted).
QelResIterHandle sResIterCreate(QelResHandle h);
VekMsg* sResIterGetNext(QelResIterHandle it, QelResHandle* out);
VekMsg* sResIterReset(QelResIterHandle it);
VekMsg* sResIterDelete(QelResIterHandle* it);

}  // extern "C"

// For the library's other C functions that hand schema values to clients:
// a new handle on e's representation (0 for nil), entered in the registry,
// and the borrowing of a handle for one call (0 gives nil; false for a
// handle that is not live).
QelResHandle vkResHandOut(const QelSchemaElt& e);
bool vkResBorrow(QelResHandle h, QelSchemaElt& out);
// The number of references the registry holds for clients (tests and leak
// reports).
long vkResLiveCount();

#endif
