// The text field of the 84-byte term records that the dictionary, the fuzzy
// word lists and the expansion lists hand to a client.
//
// Record layout (the client's memory, native byte order):
//
//   offset size field
//   0      80   the term's text in the database's character set, then the
//               language system's terminator, then zero bytes
//   80     4    a 32-bit number: the term's hit count, a similarity in
//               percent or an expansion weight (the list says which)
//
// Invariant: the text field always holds the terminator. A term too long
// for the field is cut at a character boundary, so a C client can read the
// field as a string and never meets half a character.
#ifndef QEL_ENGINE_TERMRECORD_H
#define QEL_ENGINE_TERMRECORD_H

#include "qel/textbuffer.h"
#include "qel/vekerror.h"

class QelLanguageSystem;

constexpr long kQelTermTextBytes = 80;

// Writes the term's text into a record's text field: as much of it as
// leaves room for the terminator, cut at a character boundary, then the
// terminator and zero bytes to the end of the field. A failure of the
// language system leaves the field zero-filled.
[[nodiscard]] VekMsg* qelPutTermText(char (&field)[kQelTermTextBytes], const QelLanguageSystem* ls,
                                     const QelTextBuffer& text);

#endif
