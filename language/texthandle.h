// Making and freeing the text handles of the C interface (sTextNew,
// sTextDelete, declared in qel25m.h). The record and the registry of live
// texts are the foundation's (foundation/texthandle.h).
//
// Only the making and freeing of texts stand here so far; the text calls of
// the language interface (sTextPutZString, sTextCanonize, ...) join them.
#ifndef QEL_LANGUAGE_TEXTHANDLE_H
#define QEL_LANGUAGE_TEXTHANDLE_H

#include "foundation/texthandle.h"
#include "qel25m.h"

#endif
