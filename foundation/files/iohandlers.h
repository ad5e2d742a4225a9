// The I/O handler table: 20 entries that the URL dispatch consults for
// scheme words and file-name extensions (scheme code 7).
//
// The library's own start registers nothing; these calls let tests (and
// later whoever adds registration) put a handler in. Lookup takes the first
// matching entry in table order; an entry counts only with kind 1 and a
// handler. The table does not own the handlers: a handler must stay alive
// until it is unregistered.
#ifndef QEL_FOUNDATION_FILES_IOHANDLERS_H
#define QEL_FOUNDATION_FILES_IOHANDLERS_H

#include <cstdint>

#include "qel/vekfile.h"

struct VekIoHandlerEntry {
    int32_t kind;  // 1: an I/O handler; any other value: unused
    VekIoHandler* handler;
};

constexpr int kIoHandlerTableSize = 20;

// Puts the handler in the first unused entry: 1, or 0 when the table is
// full or the handler is null.
int vkRegisterIoHandler(VekIoHandler* handler);
// Empties every entry holding the handler: 1 when one was found, else 0.
int vkUnregisterIoHandler(VekIoHandler* handler);

#endif
