// The text form's parser, as the handle and the resource interface use it.
//
// Invariant: on success the cursor stands just after the value; on an error
// it stands where the value began and no value is handed out.
#ifndef QEL_SCHEMA_SCHEMAELTTEXT_H
#define QEL_SCHEMA_SCHEMAELTTEXT_H

#include <cstdint>

#include "qel/schemaelt.h"

// The foreign-letter table (exported data of the library-wide object,
// library/libraryglobal.cpp): non-zero for the bytes 128-255 that are
// lower-case letters of the installation's language, all zero until the
// environment set-up fills it. The parser counts a flagged byte as an atom
// character.
extern "C" unsigned char _lcforeign[256];

struct SchemaTextCursor {
    const unsigned char* data;
    int32_t length;
    int32_t pos;
};

// Parses one value at the cursor into out (left nil on error).
[[nodiscard]] VekMsg* parseSchemaElt(SchemaTextCursor& text, QelSchemaElt& out);

// The excerpt quoted by parse errors: at most 20 characters before end
// (shortened to 10 + " ... " + 10), " ***? ", and at most 10 characters
// after it (followed by " ..." when more follow); 45 characters at most.
VekString parseErrorExcerpt(const SchemaTextCursor& text, int32_t start, int32_t end);

// Advances over blanks, tabs, line ends, vertical tabs, form feeds and NUL
// bytes, as the text buffer's skipWhiteSpace does.
void skipSchemaWhiteSpace(SchemaTextCursor& text);

#endif
