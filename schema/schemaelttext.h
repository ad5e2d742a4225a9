// The text form's parser, as the handle and the resource interface use it.
//
// Invariant: on success the cursor stands just after the value; on an error
// it stands where the value began and no value is handed out.
#ifndef QEL_SCHEMA_SCHEMAELTTEXT_H
#define QEL_SCHEMA_SCHEMAELTTEXT_H

#include <cstdint>

#include "qel/schemaelt.h"

// The parser counts a byte flagged in the foreign-letter table _lcforeign
// (exported data, qel25m.h) as an atom character.
#include "qel25m.h"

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
