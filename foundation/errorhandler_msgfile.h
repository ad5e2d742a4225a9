// The numbered texts of "err_msgs.qel", kept in memory.
//
// A line of the file is a leading decimal number, blanks and the text up to
// and including its line end (lines of up to 255 characters, CR LF and a
// lone CR read as one line feed). A line without a leading digit holds no
// message; when a number appears twice, the first line counts.
//
// The lines are read once and kept with the file's name, modification time
// and length; a lookup checks those through the file layer and reads the
// file again only when one of them changed, so a message costs no scan.
#ifndef QEL_FOUNDATION_ERRORHANDLER_MSGFILE_H
#define QEL_FOUNDATION_ERRORHANDLER_MSGFILE_H

#include "qel/vekstring.h"

namespace qel_sink {

// The text of message n of the named file (its line end included); false
// when the file cannot be read or lacks the number.
bool lookupMessage(const VekString& fileName, long n, VekString* text);

// Forgets the kept lines.
void forgetMessageFile();

}  // namespace qel_sink

#endif
