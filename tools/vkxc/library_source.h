// The readable source of the library directory (data/library.src): three
// sections of numbered texts, each entry with the meaning that documents it.
//
//   # a plain comment
//   [qel.vkx]
//   #: meaning of the next entry
//   0x40010 Unexpected end-of-file in file %1
//
// A last section, [files], names the files copied into the library
// directory as they are, one name a line, each with its meaning:
//
//   [files]
//   #: what the file is for
//   sample.def
//
// A number is decimal or 0x-hex; the text is the rest of the line after the
// white space that follows the number, with the escapes \n \r \t \\ \xHH
// and \s (a blank) decoded. Blanks at the end of a line are not part of the
// text; write \s for a blank that must stay.
#ifndef QEL_TOOLS_VKXC_LIBRARY_SOURCE_H
#define QEL_TOOLS_VKXC_LIBRARY_SOURCE_H

#include <cstdint>
#include <string>
#include <vector>

namespace vkxc {

enum Section { kVkx = 0, kErrMsgs = 1, kDefaults = 2, kSectionCount = 3 };

// The file each section becomes, which is also its header in the source.
const char* sectionFileName(Section s);

struct Entry {
    int64_t number = 0;
    std::string written;  // the number as the source writes it
    std::string text;     // decoded
    std::string meaning;  // the "#:" lines before it, joined by blanks
    int line = 0;         // line of the source
};

// A file of the [files] section.
struct FileEntry {
    std::string name;
    std::string meaning;
    int line = 0;
};

// Each section's entries, sorted by number; the files in source order.
struct LibrarySource {
    std::vector<Entry> sections[kSectionCount];
    std::vector<FileEntry> files;
};

struct SourceError {
    int line = 0;
    std::string message;
};

// Reads and checks the whole source: every entry must fit the file its
// section becomes. False with the first error found.
bool parseLibrarySource(const std::string& content, LibrarySource* out, SourceError* error);

// The table documents every entry: false, with the line of the first entry
// (in source order) that has no "#:" meaning line.
bool checkMeanings(const LibrarySource& source, SourceError* error);

// The text in the source's escaped form, as the documentation shows it.
std::string escapeText(const std::string& text);

}  // namespace vkxc

#endif
