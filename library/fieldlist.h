// Field-name lists: a text naming fields of a database, turned into their
// field numbers (the options and sorting by fields read such lists).
//
// The text is converted into the database's encoding and canonized, then
// split at blanks, commas, tabs, line feeds, carriage returns and vertical
// tabs (empty pieces are skipped). Each piece is looked up among the
// defined fields, exactly, and with fuzzy set, when no field has that name,
// as an abbreviation ("_" and "/" ignored) that only one field matches. A piece of more than 30
// characters is 0x5001f (the piece, "30") and is cut to its first 30; a
// piece that names no field is 0x50020 (the piece). With warn set these are
// reported as warnings and the scan goes on; without it the first one ends
// the scan and is the result. The numbers found are appended to out.
#ifndef QEL_LIBRARY_FIELDLIST_H
#define QEL_LIBRARY_FIELDLIST_H

#include <cstdint>
#include <vector>

class QelLanguageSystem;
class QelSchemaFieldTable;
class VekMsg;

enum : int32_t {
    kFieldListNameTooLong = 0x5001f,  // %1 the name, %2 "30"
    kFieldListUnknownName = 0x50020,  // %1 the name
};

// The longest name a list may hold, in characters.
constexpr long kFieldListMaxChars = 30;

// ls: the database's language system (null: the text's bytes as they are).
[[nodiscard]] VekMsg* parseFieldNameList(const QelSchemaFieldTable& table, const QelLanguageSystem* ls,
                                         const char* text, std::vector<int32_t>& out, long fuzzy, long warn);

#endif
