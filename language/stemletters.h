// Letter classes shared by the stemmers. They come from fixed tables, never
// from the process locale: a byte is a letter when it is 'a'..'z' or
// 'A'..'Z', when the exported foreign lower-case flag (_lcforeign) is set
// for it, or when it is the upper-case form (_fren_toupper) of such a
// foreign lower-case letter. The two tables are filled at environment
// set-up from the system strings; before that the upper half has no letters.
#ifndef QEL_LANGUAGE_STEMLETTERS_H
#define QEL_LANGUAGE_STEMLETTERS_H

#include "qel25m.h"

// Upper case: 'A'..'Z', or the upper-case form of a foreign lower-case letter
// (that differs from it).
inline bool qelStemIsUpper(unsigned char b) {
    if (b >= 'A' && b <= 'Z') return true;
    if (b < 128) return false;
    for (int c = 128; c < 256; ++c) {
        if (_lcforeign[c] && c != b && _fren_toupper[c - 128] == b) return true;
    }
    return false;
}

inline bool qelStemIsLetter(unsigned char b) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) return true;
    if (b < 128) return false;
    return _lcforeign[b] != 0 || qelStemIsUpper(b);
}

// The upper-case form: 'a'..'z' less 32, a foreign lower-case letter through
// _fren_toupper, every other byte itself.
inline unsigned char qelStemToUpper(unsigned char b) {
    if (b >= 'a' && b <= 'z') return static_cast<unsigned char>(b - 32);
    if (b >= 128 && _lcforeign[b]) return _fren_toupper[b - 128];
    return b;
}

#endif
