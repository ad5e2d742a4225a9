// Byte-string helpers of the C interface, and string duplication.
//
// All bytes compare as unsigned values 0-255. Pointers are non-null unless a
// function says what a null pointer means. Comparisons return the difference
// of the first differing bytes, so only the sign and zero carry meaning for
// a caller that does not know the bytes.
#ifndef QEL_VKSTRINGS_H
#define QEL_VKSTRINGS_H

// The C functions of this part are declared by the C interface.
#include "qel25m.h"

// vkMemCmp without the global lock, for the library's own comparisons (keys
// and buffers compare often, under the lock already).
int vkCompareBytes(const void* a, const void* b, unsigned long n);

// Compares min(na, nb) bytes as the three-argument form does; when they are
// equal the result is na - nb, so a proper prefix sorts first. With
// min(na, nb) = 0 no byte is read, so empty ranges may have null pointers.
long vkMemCmp(const void* a, unsigned long na, const void* b, unsigned long nb);

// A copy of s with its NUL in a block from myalloc (free it with myfree).
// When no block can be had, 0x40020 is reported as a warning and the result
// is null. A null s gives null.
char* mystrdup(const char* s);

// A copy of s in a block from the platform heap (free it with free); null
// when no block can be had or s is null.
char* duplicateString(const char* s);

// Packs s with its NUL into pool at *used when *used + strlen(s) + 1 <=
// capacity: adds that size to *used and returns the copy's address. Else
// returns null and changes nothing.
char* appendToStringPool(char* pool, const char* s, unsigned long* used, long capacity);

#endif
