// Small helpers on C streams and file names that other subsystems share:
// positioned seeks, file sizes, unique scratch names, appending one file to
// another, and a line reader that accepts every line end.
#ifndef QEL_FILEHELPERS_H
#define QEL_FILEHELPERS_H

#include "qel25m.h"

#include <cstdio>

#include "qel/vekerror.h"
#include "qel/vekstring.h"

// fseek, skipped (answering 0) when it would not move: origin SEEK_CUR with
// offset 0, or SEEK_SET to the stream's current position.
int seekFile(FILE* stream, long offset, int origin);
// fflush.
int flushStream(FILE* stream);
// The length of the named file of any kind; 0 when it cannot be opened.
long binaryFileSize(const char* name);

// Makes a unique name from a template ending in exactly six 'X' (a seventh
// 'X' before them, or fewer than six, answers null). The six become 'a' and
// the last five decimal digits of the process id, least significant first;
// while the name is taken the candidate advances a..z in the first place,
// then aa..zz in the first two, then zaa and so on.
//
// The name is taken by creating the file: each candidate is created
// exclusively (O_CREAT|O_EXCL, mode 0600), so no other process can come
// between the test and the use. The caller receives the name of a new empty
// file of its own and opens it (VekBinaryFileOpenReadWrite, fopen "w"),
// or removes it; VekBinaryFileCreate on it fails, as the name exists.
// Returns the template, changed in place, or null when no name could be
// made (every candidate taken, or the directory cannot hold a new file).
char* makeTempName(char* templ);
// makeTempName on the directory (its first 240 bytes, null for none) joined
// with the template (joinPath); the name in a block of the library's
// allocator (free it with myfree), or null.
char* makeTempPath(const char* directory, const char* templ);

// Appends the source file to the target (made when missing), in pieces of
// 512 bytes: 1 on success. On failure 0, after a trouble report and an
// internal message (level 6): 4102 (the target cannot be made or opened:
// target), 4103 (the source cannot be opened: source), 4104 (a piece could
// not be read or written: source, target; the target is cut back to its
// old length), 4105 (that cut failed: target, the old length's low and high
// words).
int appendFile(const char* source, const char* target);

// Whether the named file's lines end in a bare LF: always yes (null).
[[nodiscard]] QEL_EXPORT VekMsg* vkIsStreamLF(const VekString& name);

// Reads one line like fgets, with every line end read as LF: LF, CR LF and a
// lone CR each end the line and are stored as one LF (the character after a
// lone CR stays in the stream). A NUL is stored as a blank. At most n - 1
// characters are stored and the buffer is always NUL-terminated; a longer
// line comes in pieces without a line feed, and the last line of a stream
// without a line end comes without one. Returns the buffer, or null when
// nothing was read (end of the stream, or n below 2).
char* readTextLineCRLF(char* buffer, int n, FILE* stream);

#endif
