// The kinds of file behind the URL dispatch: one table entry of routines per
// scheme code 0 to 6 (code 7 goes to the registered I/O handlers instead).
//
// Each routine receives the name with its "scheme:" prefix skipped (for the
// remote kinds the rest begins with "//"). The dispatch keeps its own
// promises around them: an open or create that returns an error has its file
// deleted and the caller gets null; an open that returns neither a file nor
// an error becomes 0x40007 with the whole name.
//
// Adding a kind (the remote kinds): write the five routines, define one
// VekFileKind with them, and either put its address in the slot of its code
// in filekinds.cpp (the built-in table, so the kind is always present,
// also in programs linked against the static library), or call
// vkRegisterFileKind at run time. A code whose slot is empty answers every
// operation with 0x40007 and the name.
#ifndef QEL_FOUNDATION_FILES_FILEKINDS_H
#define QEL_FOUNDATION_FILES_FILEKINDS_H

#include "qel/vekfile.h"

struct VekFileKind {
    // rest of the name, file out (null on entry), write flag (1: read and
    // write), extra text (the HTTP kind's request headers, else null).
    VekMsg* (*open)(const char* rest, VekAbsBinaryFile*& file, int write, const char* extra);
    // rest, file out (null on entry), size in KB to pre-size to (0: none).
    VekMsg* (*create)(const char* rest, VekAbsBinaryFile*& file, long sizeKB);
    VekMsg* (*remove)(const char* rest);
    // Null when the file exists.
    VekMsg* (*exists)(const char* rest);
    // Both names of this kind, each without its prefix.
    VekMsg* (*rename)(const char* from, const char* to);
};

// The kind serving a scheme code 0-6, or null when this build has none.
const VekFileKind* vkFileKind(int code);
// Puts a kind in the slot of a code 0-6 (null empties it) and returns the
// kind that was there; any other code changes nothing and returns null.
const VekFileKind* vkRegisterFileKind(int code, const VekFileKind* kind);

// The built-in kinds.
extern const VekFileKind vkLocalFileKind;
extern const VekFileKind vkTermFileKind;
extern const VekFileKind vkMemoryFileKind;

#endif
