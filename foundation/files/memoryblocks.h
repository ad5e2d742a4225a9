// Memory blocks as files: a client registers a block of its own memory, and
// then any file name "vkmem://<address>-<length>[-<copy>]" whose bytes lie
// inside a registered block is a file over that memory (the address and the
// length in decimal; a non-zero copy flag reads a private copy instead).
// Creating such a name makes a block of the library's own of that length.
//
// Only registered memory is ever reached: a name whose bytes lie outside
// every registered block (an address that came from a definition file, a
// record, a guess) is refused with 0x40060, and the library frees no memory
// it did not allocate. A client keeps a block alive and registered while
// files over it are open; a file whose block was unregistered refuses to
// read or write it any more.
//
// Results of memory files:
//   0x40060 the name's bytes are not in a registered block (%1 the name)
//   0x40061 remove of a block that an open memory file of the library
//           holds: it is freed when that file is deleted (%1 the name)
//   0x40010 a read or write beyond the block (the count says how much)
//   0x40020 no memory for a copy or a created block
//   and the literal texts "Invalid format %1. Must be
//   vkmem://buffer_addr-length[-copy]", "Null pointer", "opened for
//   readonly", "can not change user buffer size", "Not supported" and
//   "rename on memoryio is not implemented".
#ifndef QEL_MEMORYFILE_H
#define QEL_MEMORYFILE_H

#include <cstddef>

// The C functions of this part are declared by the C interface.
#include "qel25m.h"

enum : int {
    kVekErrMemoryNotRegistered = 0x40060,
    kVekErrMemoryFileInUse = 0x40061,
};

#endif
