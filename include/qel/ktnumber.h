// Variable-length number codes and key records.
//
// A Kt number is a prefix-coded, big-endian form of an unsigned integer; the
// first byte (and, after 0xFF, the second) tells how many bytes follow:
//
//   first byte              bytes  high word                low word
//   0xxxxxxx  00-7F           1    0                        7 bits
//   10xxxxxx  80-BF           2    0                        6 bits + byte 1
//   110xxxxx  C0-DF           3    0                        5 bits + bytes 1-2
//   1110xxxx  E0-EF           4    0                        4 bits + bytes 1-3
//   11110xxx  F0-F7           5    3 bits                   bytes 1-4
//   111110xx  F8-FB           6    2 bits + byte 1          bytes 2-5
//   1111110x  FC-FD           7    1 bit + bytes 1-2        bytes 3-6
//   FE                        8    bytes 1-3                bytes 4-7
//   FF, byte 1 != 80          9    bytes 1-4 (< 0x80000000) bytes 5-8
//   FF 80                    10    bytes 2-5 (>= 0x80000000) bytes 6-9
//
// A 32-bit value takes 1 to 5 bytes, a 64-bit value given as a high and a low
// 32-bit word 1 to 10. The writers always choose the shortest form, so
// 0xF0 + four bytes is both a 32-bit value of 2^28 and more and a 64-bit
// value whose high word is 0.
//
// Writers need room for the longest form they may produce (kMaxKtLength
// bytes will always do). Every reader is given the number of bytes it may
// look at and never reads past them: a code that runs past them is refused
// (length 0) and nothing is stored.
//
// A key record is a type byte, a subtype byte, a 32-bit big-endian value and
// then the data bytes; it takes 6 + the data length bytes.
#ifndef QEL_KTNUMBER_H
#define QEL_KTNUMBER_H

#include "qel25m.h"

#include <cstddef>
#include <cstdint>

class QEL_EXPORT QelKtNumber {
public:
    // The longest code of a 64-bit value, and of a 32-bit one.
    static constexpr int32_t kMaxKtLength = 10;
    static constexpr int32_t kMaxKtLoLength = 5;

    // Writes the 32-bit form of v; returns its length (1 to 5).
    static int32_t putKtLoLong(unsigned char* out, uint32_t v);
    // Writes the prefix that carries a non-zero high word: the first byte,
    // then the bytes of the high word that do not fit in it (and the 0x80
    // marker of the ten-byte form); returns its length (1 to 6).
    // putKtVeryLong appends the four bytes of the low word.
    static int32_t putKtHiLong(unsigned char* out, uint32_t high);
    // With high 0 the same as putKtLoLong(out, low); otherwise the prefix of
    // high followed by the four bytes of low. Returns the length (1 to 10).
    static int32_t putKtVeryLong(unsigned char* out, uint32_t high, uint32_t low);

    // Decodes one number of any form from the avail bytes at in. Stores the
    // high word (0 for the four short forms) and the low word and returns
    // the number of bytes read (1 to 10); returns 0 and stores nothing when
    // the code does not lie wholly within avail bytes.
    static int32_t getKtVeryLong(const unsigned char* in, std::size_t avail,
                                 uint32_t* high, uint32_t* low);

    // The length putKtLoLong would write (1 to 5).
    static int32_t lenKtLong(uint32_t v);
    // The length putKtVeryLong would write (1 to 10).
    static int32_t lenKtVeryLong(uint32_t high, uint32_t low);
    // The length of the stored number at in, from its first byte (and, after
    // 0xFF, its second); 0 when the code does not lie wholly within avail
    // bytes.
    static int32_t lenKtGet(const unsigned char* in, std::size_t avail);

    // The same codes for a 64-bit value given as one number (high word = bits
    // 32-63).
    static int32_t putKt64(unsigned char* out, uint64_t v);
    static int32_t getKt64(const unsigned char* in, std::size_t avail, uint64_t* v);
    static int32_t lenKt64(uint64_t v);
};

// Writes a key record to out. *size holds the room in out on entry; when
// 6 + length exceeds it, returns 0 and leaves out and *size alone. A null out
// writes nothing, sets *size to 0 and returns 0. Otherwise writes the record,
// sets *size to 6 + length and returns 1.
int putKeyRecord(unsigned char* out, std::size_t* size, uint8_t type, uint8_t subtype,
                 uint32_t value, const void* data, std::size_t length);

// Reads a key record of length bytes at in. The type is 0 when length is
// below 1, the subtype 0 when it is below 2, the value 0 when it is below 6;
// *dataLength becomes length minus the header bytes read. When the whole
// header was read and the *dataLength data bytes fit in the capacity bytes
// at data, copies them and returns 1; otherwise copies nothing and returns 0
// (so a caller whose buffer was too small learns the size it needs).
int getKeyRecord(const unsigned char* in, std::size_t length, uint8_t* type, uint8_t* subtype,
                 uint32_t* value, void* data, std::size_t capacity, std::size_t* dataLength);

// Reads one compact number of a postings or large-object record: a first byte
// below 128 is the value itself (1 byte); any other is a Kt number whose low
// word is stored in *value. Returns the number of bytes read, or 0 (and
// stores nothing) when the code does not lie wholly within avail bytes.
int decodePostingNumber(const unsigned char* bytes, std::size_t avail, uint32_t* value);

#endif
