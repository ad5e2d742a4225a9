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
//  - Text handles are those of the text interface (foundation/texthandle.h).
//  - Integer values, kinds, lengths and positions are 32-bit inside; a long
//    outside that range is refused with 0x40063 (the create functions
//    report it as a warning and answer 0).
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
//   0x40063           an integer argument outside the 32-bit range
//   and the results of the value operations, passed through (360878 nil,
//   360879 position, 360881 read-only, 360882 immutable, parse errors).
#ifndef QEL_SCHEMARES_H
#define QEL_SCHEMARES_H

#include <cstdint>

class QelSchemaElt;
struct QelTextHandle;
class VekMsg;

typedef long QelResHandle;
typedef long QelResIterHandle;

enum : int32_t {
    kResWarnNotContainer = 0x57000,
    kResErrNilHandle = 0x57001,
    kResErrKind = 0x57002,
    kResErrNoElement = 0x57003,
    kResErrNoIterator = 0x57004,
    kResErrNotLive = 0x57005,
};

// The sRes* functions are declared by the C interface.
#include "qel25m.h"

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
