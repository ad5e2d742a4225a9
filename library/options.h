// Options: short "name:value" texts a client uses to change a database's
// automatic stemming or the display, search and title attributes of its
// fields (sSetOptDB), and the keyword matcher that lets the option words be
// abbreviated.
#ifndef QEL_LIBRARY_OPTIONS_H
#define QEL_LIBRARY_OPTIONS_H

// The longest option text sSetOptDB takes, in bytes.
constexpr long kQelMaxOptionText = 255;

// 1 when text names keyword, else 0. The text may abbreviate the keyword:
// it names it when, after at least one character, it ends or has a blank
// (space or tab) where the two first differ; a text that runs past the
// whole keyword names it only when it ends or has a blank right there. A
// character of the text that differs from the keyword's is brought to upper
// case (ASCII a-z, and the foreign lower-case letters of _lcforeign through
// _fren_toupper) and compared again, so keyword letters are upper case: a
// lower-case letter of the keyword matches only itself. A text that starts
// with a decimal digit, an empty text, an empty keyword and a null pointer
// never match.
int matchKeywordAbbrev(const char* text, const char* keyword);

#endif
