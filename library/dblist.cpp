// The database list and its file.
#include "library/dblist.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "library/environment.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel25m.h"

namespace {
// Turns the text of the list file into registered databases and turns the members back into text.
// On reading, the whole file is loaded, cut into lines, and each parsed line is handed to
// addDatabaseToEnvironment, so a bad line costs only itself. On writing, every member is formatted
// into one buffer before the file is opened, so a member that cannot be written leaves the old
// file as it was. The list owns its members: the destructor deletes those still in it, and remove
// passes one back to the caller.
constexpr size_t kMaxLine = 255;

bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }
bool isFieldEnd(unsigned char c) { return isBlank(c) || c == '\r' || c == '\n'; }
bool isControl(unsigned char c) { return c < 32 || c == 127; }

// The lines of the file: LF, CR LF and a lone CR end a line; a line longer
// than 255 characters comes in pieces of 255.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    bool any = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(cur);
            cur.clear();
            any = false;
            continue;
        }
        cur += c;
        any = true;
        // A 256-character line gives a piece of 255 and a piece of 1, and the second is then
        // parsed as a line of its own. A line of exactly 255 leaves an empty piece at its line
        // end, which the parser skips as a comment.
        if (cur.size() == kMaxLine) {
            lines.push_back(cur);
            cur.clear();
            any = false;
        }
    }
    // Keeps a last line that has no line end.
    if (any) lines.push_back(cur);
    return lines;
}
}  // namespace

// Fields are taken left to right with i as the shared cursor. A result of 1 does not mean the line
// was well formed: check unbalanced too.
int parseDbListLine(const std::string& line, char quote, QelDbListLine& out) {
    out = QelDbListLine();
    size_t i = 0, n = line.size();
    while (i < n && static_cast<unsigned char>(line[i]) >= 1 && static_cast<unsigned char>(line[i]) <= 32) ++i;
    if (i == n || line[i] == '#') return 0;
    // The name.
    if (quote && line[i] == quote) {
        size_t close = line.find(quote, i + 1);
        if (close == std::string::npos) return -1;
        out.name = line.substr(i + 1, close - i - 1);
        i = close + 1;
    } else {
        size_t s = i;
        while (i < n && !isBlank(static_cast<unsigned char>(line[i]))) ++i;
        out.name = line.substr(s, i - s);
    }
    // The path and the definition file.
    bool quotedSeen = false;
    for (int field = 2; field <= 3; ++field) {
        while (i < n && isBlank(static_cast<unsigned char>(line[i]))) ++i;
        if (i >= n) break;
        std::string value;
        if (quote && line[i] == quote) {
            size_t quotes = 0;
            // The count runs to the end of the line, not of the field, so a later field can spoil
            // this one: in "a b" "c the path is closed, but three quotes remain and both fields
            // stay empty.
            for (size_t k = i; k < n; ++k)
                if (line[k] == quote) ++quotes;
            if (quotes % 2) {
                out.unbalanced = true;
                out.unbalancedRest = line.substr(i);
                break;  // this field and the later ones stay empty
            }
            quotedSeen = true;
            ++i;
            while (i < n) {
                if (line[i] == quote) {
                    if (i + 1 < n && line[i + 1] == quote) {
                        value += quote;
                        i += 2;
                        continue;
                    }
                    // Scanning resumes right after the closing quote, with no blank required: "a"b
                    // gives the path a and the definition file b.
                    ++i;
                    break;
                }
                value += line[i++];
            }
        } else {
            char prev = 0;
            while (i < n && !isFieldEnd(static_cast<unsigned char>(line[i]))) {
                char c = line[i++];
                // The first quote of a pair is kept and the second dropped. Resetting prev to 0
                // lets a third quote start a new pair, so three in a row give two.
                bool dropQuote = quote && c == quote && prev == quote;
                prev = dropQuote ? 0 : c;
                if (dropQuote) continue;
                // Once the path was quoted, control characters in an unquoted definition name are
                // kept.
                if (!quotedSeen && isControl(static_cast<unsigned char>(c))) continue;
                value += c;
            }
        }
        if (field == 2) {
            out.path = value;
            out.hasPath = true;
        } else {
            out.defFile = value;
            out.hasDefFile = true;
        }
    }
    // Also applies after unbalanced quotes in the path, so such a line still registers under its
    // name.
    if (out.path.empty()) out.path = out.name;
    return 1;
}

namespace {
// The bytes are read as unsigned because isspace and isprint are undefined for negative values.
bool needsQuotes(const char* t) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(t); *p; ++p)
        if (std::isspace(*p) || !std::isprint(*p)) return true;
    return false;
}
}  // namespace

// An empty result means the line was refused; a successful one holds at least the tab after the
// name.
std::string formatDbListLine(const char* name, const char* path, const char* defFile, char quote) {
    auto put = [&](std::string& line, const char* text, bool isName) -> bool {
        // Without the test for a zero quote, strchr would find the terminating zero and every text
        // would seem to hold a quote.
        bool hasQuote = quote && std::strchr(text, quote);
        if (std::strpbrk(text, "\r\n")) return false;  // would end the line
        if (isName) {
            // A quoted name ends at the next quote: a name that needs quotes
            // or starts with one must not hold any.
            bool quoted = needsQuotes(text) || (quote && text[0] == quote);
            if (quoted && hasQuote) return false;
            if (quoted) line += '"';
            line += text;
            if (quoted) line += '"';
            return true;
        }
        bool quoted = needsQuotes(text) || hasQuote;
        if (!quoted) {
            line += text;
            return true;
        }
        line += '"';
        for (const char* p = text; *p; ++p) {
            line += *p;
            // With " as the quote character, a "b" is written as "a ""b""".
            if (*p == quote) line += *p;
        }
        line += '"';
        return true;
    };
    std::string line;
    if (!put(line, name, true)) return std::string();
    line += '\t';
    if (!put(line, path, false)) return std::string();
    if (defFile && *defFile) {
        line += '\t';
        if (!put(line, defFile, false)) return std::string();
    }
    return line;
}

QelDatabaseList::QelDatabaseList(QelErrorHandler* handler, QelEnvironment* env, const char* listFile)
    : QelObject(handler), env_(env), listFile_(listFile ? listFile : "") {
    // Keeps at most 239 characters of the file name.
    if (listFile_.size() >= 240) listFile_.resize(239);
}

// A failed close stops closeAll early, but every member is deleted all the same.
QelDatabaseList::~QelDatabaseList() {
    closeAll();
    for (iDB* db : members_) delete db;
}

int QelDatabaseList::closeAll() {
    for (iDB* db : members_)
        if (db->isOpen() && !db->close()) return 0;
    return 1;
}

long QelDatabaseList::readListFile() {
    if (listFile_.empty()) return 1;
    // Binary mode leaves CR and LF untouched for splitLines.
    FILE* f = std::fopen(listFile_.c_str(), "rb");
    if (!f) return 1;
    std::string text;
    char buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, got);
    std::fclose(f);
    char quote = vkstring(78, nullptr)[0];
    for (const std::string& line : splitLines(text)) {
        QelDbListLine parsed;
        if (parseDbListLine(line, quote, parsed) != 1) continue;
        if (parsed.unbalanced && errHandler())
            errHandler()->internal(kQelMsgDbListUnbalancedQuotes, {parsed.unbalancedRest.c_str()});
        if (!addDatabaseToEnvironment(env_, parsed.name.c_str(), parsed.path.c_str(), parsed.defFile.c_str(), 1)) {
            // The line from its third field on; the name for a line of a name alone.
            std::string rest = parsed.hasDefFile ? parsed.defFile : parsed.hasPath ? std::string() : parsed.name;
            if (errHandler()) errHandler()->internal(kQelMsgDbListNotRegistered, {rest.c_str(), parsed.path.c_str()});
        }
    }
    // Counts the whole list, including members present before the call.
    return count();
}

int QelDatabaseList::writeListFile() {
    if (listFile_.empty()) return 0;
    char quote = vkstring(78, nullptr)[0];
    std::string out;
    for (iDB* db : members_) {
        std::string line = formatDbListLine(db->name(), db->path(), db->defFile(), quote);
        // The LF counts towards the limit: 254 characters of text fit, 255 do not.
        if (line.empty() || line.size() + 1 > kMaxLine) {
            VekReportWarning(VekErrorArgs(kDbListLineNotWritten, {db->name()}));
            return 0;
        }
        out += line;
        out += '\n';
    }
    // Opening empties the file, so a failure from here on loses the old list.
    FILE* f = std::fopen(listFile_.c_str(), "w+");
    if (!f) {
        if (errHandler()) errHandler()->severe("%s", VekResultMessage(VekErrorText(vkstring(274, nullptr), {listFile_.c_str()}), "", "\n- ", "").c_str());
        return 0;
    }
    bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // Buffered data may reach the disk only at fclose, so its result decides success too.
    if (std::fclose(f) != 0) ok = false;
    return ok ? 1 : 0;
}

// The list owns db only after a result of 1; on 0 it is unchanged and the caller keeps the object.
// A null must not be added, since the other methods dereference each member.
int QelDatabaseList::add(iDB* db) {
    try {
        members_.push_back(db);
    } catch (...) {
        if (errHandler()) errHandler()->internal(kQelMsgDbListNotAppended);
        return 0;
    }
    return 1;
}

iDB* QelDatabaseList::remove(const char* name) {
    if (!name) return nullptr;
    for (size_t i = 0; i < members_.size(); ++i)
        if (std::strcmp(members_[i]->name(), name) == 0) {
            iDB* db = members_[i];
            // The later members move down one place, so list order holds but their indexes for
            // at() change.
            members_.erase(members_.begin() + static_cast<long>(i));
            return db;
        }
    return nullptr;
}

// The first match in list order wins when names differ only in case; remove with the same text may
// pick another member or none.
iDB* QelDatabaseList::find(const char* name) const {
    if (!name) return nullptr;
    for (iDB* db : members_)
        if (vkStrICmp(reinterpret_cast<const unsigned char*>(db->name()),
                      reinterpret_cast<const unsigned char*>(name)) == 0)
            return db;
    return nullptr;
}
