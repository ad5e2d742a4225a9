// Byte-string helpers of the C interface, and string duplication.
//
// All bytes compare as unsigned values 0-255. Pointers are non-null unless a
// function says what a null pointer means. Comparisons return the difference
// of the first differing bytes, so only the sign and zero carry meaning for
// a caller that does not know the bytes.
#ifndef QEL_VKSTRINGS_H
#define QEL_VKSTRINGS_H

extern "C" {

// Copies src with its NUL, at most n bytes; when n runs out first no
// terminator is written. Returns dst.
unsigned char* vkCopyStr(unsigned char* dst, const unsigned char* src, long n);

// Appends src after the characters of dst, where n is the size of dst:
// writes at most n - strlen(dst) bytes including the NUL (when the room runs
// out the terminator is not written); nothing when no room is left, including
// when dst holds no NUL within its n bytes. Returns dst.
unsigned char* vkCatStr(unsigned char* dst, const unsigned char* src, long n);

// Compares n bytes. A null pointer sorts first: both null give 0, a null a
// gives -1, a null b gives 1, whatever n is; otherwise n = 0 gives 0.
int vkMemCmp(const void* a, const void* b, unsigned long n);

// Compare up to and including the first NUL (the N forms at most n bytes;
// n = 0 gives 0). The I forms fold the ASCII letters a-z to A-Z first and
// no other byte.
int vkStrCmp(const unsigned char* a, const unsigned char* b);
int vkStrNCmp(const unsigned char* a, const unsigned char* b, unsigned long n);
int vkStrICmp(const unsigned char* a, const unsigned char* b);
int vkStrNICmp(const unsigned char* a, const unsigned char* b, unsigned long n);

// Cuts the token that starts at text + *offset (no delimiters are skipped
// before it): null when that byte is NUL; else the token runs to the first
// byte of the delimiter set, every delimiter after it up to the next
// non-delimiter is overwritten with NUL, *offset moves past them all, and the
// token's address is returned. So "a,,b" with "," gives "a" (offset 3), then
// "b" (offset 4), then null; a text that begins with a delimiter gives an
// empty first token.
char* vkStrtok(char* text, const char* delimiters, long* offset);

}  // extern "C"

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
