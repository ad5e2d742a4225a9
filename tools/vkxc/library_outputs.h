// The files made from the library source: the binary message file, the two
// text files of the library directory and the documentation table.
#ifndef QEL_TOOLS_VKXC_LIBRARY_OUTPUTS_H
#define QEL_TOOLS_VKXC_LIBRARY_OUTPUTS_H

#include <string>

#include "library_source.h"

namespace vkxc {

// The bytes of qel.vkx. False (with the line of the first text that does
// not fit) when the texts need more than the 100 pages a reader holds.
bool buildVkx(const std::vector<Entry>& entries, std::string* out, SourceError* error);

// err_msgs.qel: "<number> <text>" lines in number order.
std::string buildErrMsgs(const std::vector<Entry>& entries);

// defaults.qel: line k is "k <text>" for k = 0 .. the highest number, with
// "NULL" for a number the source does not give (the number keeps a text
// that starts with a digit whole, since the reader skips a leading number).
std::string buildDefaults(const std::vector<Entry>& entries);

// The Markdown table of every section: number, meaning, text. sourceName
// is the name the heading gives for the source.
std::string buildTable(const LibrarySource& source, const std::string& sourceName);

}  // namespace vkxc

#endif
