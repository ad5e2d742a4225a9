// qscanargs: a command-line parser driven by a format string, for the
// command-line tools built on the library.
//
//     int qscanargs(int argc, char** argv, const char* format, ...);
//
// The format names the program, then lists items separated by blanks, tabs
// or newlines. It returns 1 when every argument from argv[1] on was used,
// else 0 after printing the failure and a usage line on standard error:
//
//      <failure text>
//     usage : prog [-v] [-o file] infile
//
// Program word: a name, or "%" for the base name of argv[0] (the part after
// its last '/'), or nothing when the format starts with a blank ("??" in the
// usage line).
//
// An item is a name (shown in the usage line only), then '!' (required) or
// '%' (optional), then what it takes. The pointers follow the format, one
// group per item in format order:
//
//   type   takes                                           pointer arguments
//   d D    a decimal number                                long*
//   o O    an octal number                                 long*
//   x X    a hexadecimal number                            long*
//   n N    "0x"/"0X" hexadecimal, leading "0" octal,       long*
//          else decimal
//   s      a word (argv's own text, not copied)            char**
//   *T     every fitting word from here on (T is one       int* count, then
//          of the types above)                             long** or char***
//   ,T     one word holding a list separated by blanks,    int* count, then
//          tabs or commas (split in place in argv)         long** or char***
//   -      a flag (below)                                  int*
//   $      the count of arguments used so far              int*
//
// Numbers are 32-bit values stored sign-extended into a long; a leading '-'
// negates. A decimal number must lie within the signed 32-bit range; an
// octal or hexadecimal one may use all 32 bits, read as two's complement
// (so 0xFFFFFFFF gives -1). Anything else is "Bad numeric argument".
//
// List arrays: for numeric types an array of `long`, for "s" an array of
// `char*`, each of `count` elements, allocated with malloc; the array
// belongs to the caller, who frees it with free(). The element sizes are
// the real sizes of long and char* on this platform.
//
// A flag item is its letters, then "%-" or "!-", optionally followed without
// a blank by items that belong to the flag ("o%-file!s": an optional "-o"
// taking a file name after it). The letters are alternatives: at most one
// may be given. The letter found sets its bit in the flag word (bit 0 for
// the letter just before the '%' or '!', bit 1 for the one before it, ...;
// at most 32 letters); the bit is OR-ed in, so the caller initialises the
// word. A flag's items are searched only right after the flag's argument.
//
// Values are stored only for items that found their argument. A format
// character that is not allowed prints "error in call to scanargs" and
// returns 0 without a usage line and without storing anything.
#ifndef QEL_QSCANARGS_H
#define QEL_QSCANARGS_H

// qscanargs is declared by the C interface.
#include "qel25m.h"

#endif
