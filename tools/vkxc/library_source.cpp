// Reading and checking the library source. Every limit of the three target
// formats is checked here, against the line that breaks it, so that the
// writers only lay out what is known to fit.
#include "library_source.h"

#include <algorithm>
#include <cstdio>

namespace vkxc {

namespace {

// A ".vkx" text is at most one page, so wherever it starts it lies within
// two pages, as the reader requires.
constexpr std::size_t kMaxVkxText = 4096;
// The sentinels take the two extreme numbers.
constexpr int64_t kMaxVkxNumber = 0x7FFFFFFE;
// err_msgs.qel: at most four digits; a line with its line feed fits the
// reader's 255 characters.
constexpr int64_t kMaxErrNumber = 9999;
constexpr std::size_t kMaxErrLine = 254;
// defaults.qel: strings 0 to 300; a line of up to 253 characters is read
// whole.
constexpr int64_t kMaxDefaultsNumber = 300;
constexpr std::size_t kMaxDefaultsLine = 253;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// This is the wider set, used for defaults.qel texts, where an escape such as \t or \x0B can put
// white space other than a plain blank at either end.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Returns -1 for a character that is no hex digit. parseNumber uses it for decimal digits too and
// rejects values at or above its base itself.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Runs on text whose trailing blanks are already cut, so a blank written as \s at the end
// survives. On failure *out holds what was decoded so far and *message says why; the caller adds
// the line number.
bool decodeEscapes(const std::string& raw, std::string* out, std::string* message) {
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (i + 1 >= raw.size()) {
            *message = "a backslash ends the line; write \\\\ for a backslash";
            return false;
        }
        char e = raw[++i];
        switch (e) {
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 's': out->push_back(' '); break;
        case '\\': out->push_back('\\'); break;
        case 'x': {
            // The bounds tests turn a sequence cut off by the end of the line into -1, the same as
            // a bad digit. For \x41, hi is 4 and lo is 1, giving 65, the letter A.
            int hi = i + 1 < raw.size() ? hexValue(raw[i + 1]) : -1;
            int lo = i + 2 < raw.size() ? hexValue(raw[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                *message = "bad escape \\x: two hexadecimal digits must follow";
                return false;
            }
            out->push_back(static_cast<char>(hi * 16 + lo));
            // Skips the two digits; the loop's own increment then moves past the last of them.
            i += 2;
            break;
        }
        default:
            *message = std::string("bad escape \\") + e;
            return false;
        }
    }
    // Checked after decoding, so that \x00 is caught as well as a raw NUL. buildVkx ends each text
    // with a NUL, and main writes the other texts into line-based files.
    if (out->find('\0') != std::string::npos) {
        *message = "a text may not hold a NUL character";
        return false;
    }
    return true;
}

// Decimal or 0x-hex, at most 0xFFFFFFFF.
bool parseNumber(const std::string& word, int64_t* value) {
    std::size_t i = 0;
    int base = 10;
    // A bare "0x" is too short to count as hexadecimal; it is then read as decimal and fails at
    // the 'x'.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        base = 16;
        i = 2;
    }
    // Only an empty word stops here, since the prefix test guarantees at least one character after
    // "0x".
    if (i >= word.size()) return false;
    int64_t v = 0;
    for (; i < word.size(); ++i) {
        int d = hexValue(word[i]);
        if (d < 0 || d >= base) return false;
        v = v * base + d;
        // Testing after each digit keeps v small enough that the next multiplication cannot
        // overflow 64 bits, however long the word is. There is no sign handling, so a parsed
        // number is never negative.
        if (v > 0xFFFFFFFFll) return false;
    }
    *value = v;
    return true;
}

// A source line holds no line feed itself, but the escapes \n and \r can decode to line ends,
// which would split an entry in the line-based files.
bool hasLineEnd(const std::string& t) { return t.find_first_of("\r\n") != std::string::npos; }

// The limits of the file a section becomes; empty when the entry fits.
std::string checkEntry(Section s, const Entry& e) {
    switch (s) {
    case kVkx:
        // parseNumber accepts up to 0xFFFFFFFF, so the upper limit must be enforced here:
        // 0x7FFFFFFF is the last sentinel's number, and larger ones would turn negative as signed
        // 32-bit values.
        if (e.number > kMaxVkxNumber) return "number out of range for qel.vkx (0 to 0x7FFFFFFE)";
        if (e.text.empty()) return "empty text (an empty text counts as no text)";
        if (e.text.size() > kMaxVkxText)
            return "text of " + std::to_string(e.text.size()) + " bytes is longer than one page (" +
                   std::to_string(kMaxVkxText) + ")";
        return "";
    case kErrMsgs: {
        if (e.number > kMaxErrNumber) return "err_msgs.qel numbers have at most 4 digits";
        if (hasLineEnd(e.text)) return "an err_msgs.qel text may not hold CR or LF";
        if (!e.text.empty() && isBlank(e.text[0]))
            return "leading white space of an err_msgs.qel text would be lost";
        // Counts the blank even for an empty text, because buildErrMsgs always writes it. Number
        // 1234 with a text of 249 characters gives 4 + 1 + 249 = 254, which just fits.
        std::size_t line = std::to_string(e.number).size() + 1 + e.text.size();
        if (line > kMaxErrLine)
            return "err_msgs.qel line of " + std::to_string(line) + " characters is longer than " +
                   std::to_string(kMaxErrLine) + " (255 with its line feed)";
        return "";
    }
    case kDefaults: {
        if (e.number > kMaxDefaultsNumber) return "defaults.qel holds strings 0 to 300";
        if (hasLineEnd(e.text)) return "a defaults.qel text may not hold CR or LF";
        if (!e.text.empty() && (isSpace(e.text.front()) || isSpace(e.text.back())))
            return "leading or trailing white space of a defaults.qel text would be lost";
        // Mirrors buildDefaults, which leaves out the blank when the text is empty. Number 12 with
        // 250 characters gives 2 + 1 + 250 = 253, the longest line allowed. Keep the two in step.
        std::size_t line = std::to_string(e.number).size() + (e.text.empty() ? 0 : 1 + e.text.size());
        if (line > kMaxDefaultsLine)
            return "defaults.qel line of " + std::to_string(line) + " characters is longer than " +
                   std::to_string(kMaxDefaultsLine);
        return "";
    }
    default:
        return "";
    }
}

// Always returns false, so that a caller can report an error and leave in one statement.
bool failAt(SourceError* error, int line, std::string message) {
    error->line = line;
    error->message = std::move(message);
    return false;
}

}  // namespace

const char* sectionFileName(Section s) {
    switch (s) {
    case kVkx: return "qel.vkx";
    case kErrMsgs: return "err_msgs.qel";
    case kDefaults: return "defaults.qel";
    default: return "";
    }
}

// Works in two passes: the first reads line by line, attaching pending "#:" text to the next entry
// and checking each entry alone; the second sorts each section and looks for duplicate numbers.
// When it returns false, *out may be partly filled.
bool parseLibrarySource(const std::string& content, LibrarySource* out, SourceError* error) {
    *out = LibrarySource();
    int section = -1;
    std::string meaning;
    int meaningLine = 0;
    int lineNo = 0;

    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t eol = content.find('\n', pos);
        if (eol == std::string::npos) eol = content.size();
        std::string line = content.substr(pos, eol - pos);
        // For a last line without a line feed this lands beyond the end of the content, which ends
        // the loop.
        pos = eol + 1;
        ++lineNo;
        // The CR of a CRLF ending goes first; otherwise it would hide the blanks before it from
        // the trimming that follows.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        while (!line.empty() && isBlank(line.back())) line.pop_back();
        std::size_t b = 0;
        while (b < line.size() && isBlank(line[b])) ++b;
        // An empty line does not drop a pending meaning, so it may stand between a "#:" line and
        // its entry.
        if (b == line.size()) continue;

        // Must come before the plain comment test, which would swallow these lines because they
        // also start with '#'.
        if (line.compare(b, 2, "#:") == 0) {
            std::size_t m = b + 2;
            while (m < line.size() && isBlank(line[m])) ++m;
            if (!meaning.empty()) meaning += ' ';
            meaning += line.substr(m);
            // Remembers the first line of a meaning that spans several, so that an error about a
            // stray meaning points at its start.
            if (!meaningLine) meaningLine = lineNo;
            continue;
        }
        if (line[b] == '#') continue;

        if (line[b] == '[') {
            if (!meaning.empty()) return failAt(error, meaningLine, "a meaning line without an entry");
            if (line.back() != ']') return failAt(error, lineNo, "a section header ends with ]");
            // Drops both brackets: for "[files]" at column 0 the length is 7 - 0 - 2 = 5, leaving
            // "files".
            std::string name = line.substr(b + 1, line.size() - b - 2);
            section = -1;
            for (int s = 0; s < kSectionCount; ++s)
                if (name == sectionFileName(static_cast<Section>(s))) section = s;
            // kSectionCount stands for the files section. It is one past the last index of
            // out->sections, so the files branch below has to finish before that array is indexed.
            if (name == "files") section = kSectionCount;
            if (section < 0) return failAt(error, lineNo, "unknown section [" + name + "]");
            continue;
        }

        if (section < 0) return failAt(error, lineNo, "an entry before the first section");
        if (section == kSectionCount) {
            FileEntry file;
            file.name = line.substr(b);
            file.line = lineNo;
            // Any ".." in the name is refused, even inside a word as in "a..b"; a relative name
            // with a slash, such as "sub/a.def", is accepted.
            bool up = file.name[0] == '/' || file.name.find("..") != std::string::npos;
            for (char c : file.name) up = up || isBlank(c);
            if (up) return failAt(error, lineNo, "a file name is one word inside the library directory");
            // Files keep their source order and are not sorted, so duplicates are sought by
            // comparing with every earlier name.
            for (const FileEntry& f : out->files)
                if (f.name == file.name)
                    return failAt(error, lineNo, "file " + file.name + " already given on line " +
                                                     std::to_string(f.line));
            file.meaning = meaning;
            meaning.clear();
            meaningLine = 0;
            out->files.push_back(std::move(file));
            continue;
        }
        std::size_t e = b;
        while (e < line.size() && !isBlank(line[e])) ++e;
        Entry entry;
        entry.written = line.substr(b, e - b);
        entry.line = lineNo;
        if (!parseNumber(entry.written, &entry.number))
            return failAt(error, lineNo, "bad number \"" + entry.written + "\"");
        while (e < line.size() && isBlank(line[e])) ++e;
        std::string message;
        // With nothing after the number, e equals the line's length and the text is empty.
        // checkEntry accepts that except for qel.vkx.
        if (!decodeEscapes(line.substr(e), &entry.text, &message)) return failAt(error, lineNo, message);
        // The limits apply to the decoded text, since that is what the writers put out: \x41
        // counts as one byte, not four.
        message = checkEntry(static_cast<Section>(section), entry);
        if (!message.empty()) return failAt(error, lineNo, message);
        entry.meaning = meaning;
        meaning.clear();
        meaningLine = 0;
        out->sections[section].push_back(std::move(entry));
    }
    // Catches a meaning left over at the end of the source, which no later entry or header could
    // report.
    if (!meaning.empty()) return failAt(error, meaningLine, "a meaning line without an entry");

    // Sorting puts equal numbers side by side, so comparing neighbours finds every duplicate,
    // including one written in two ways, such as 16 and 0x10. The writers need the result:
    // buildDefaults fills gaps by counting upwards and relies on strictly rising numbers.
    for (auto& entries : out->sections) {
        std::stable_sort(entries.begin(), entries.end(),
                         [](const Entry& a, const Entry& b) { return a.number < b.number; });
        for (std::size_t i = 1; i < entries.size(); ++i)
            if (entries[i].number == entries[i - 1].number) {
                // The error goes to the entry further down in the source and names the line of the
                // earlier one.
                const Entry& later = entries[i].line > entries[i - 1].line ? entries[i] : entries[i - 1];
                const Entry& earlier = entries[i].line > entries[i - 1].line ? entries[i - 1] : entries[i];
                return failAt(error, later.line,
                              "number " + later.written + " already given on line " +
                                  std::to_string(earlier.line));
            }
    }
    return true;
}

bool checkMeanings(const LibrarySource& source, SourceError* error) {
    // The sections are sorted by number, not by line, so every entry is compared to find the one
    // that comes first in the source. Files are still in source order, so their first match is
    // enough.
    const Entry* first = nullptr;
    for (const auto& entries : source.sections)
        for (const Entry& e : entries)
            if (e.meaning.empty() && (!first || e.line < first->line)) first = &e;
    const FileEntry* file = nullptr;
    for (const FileEntry& f : source.files)
        if (f.meaning.empty() && !file) file = &f;
    // Whichever of the two comes earlier in the source is reported.
    if (file && (!first || file->line < first->line))
        return failAt(error, file->line,
                      "file " + file->name + " has no meaning line (#:); the table documents every file");
    if (!first) return true;
    return failAt(error, first->line,
                  "entry " + first->written + " has no meaning line (#:); the table documents every entry");
}

// The inverse of decodeEscapes: decoding the result gives the original text back, provided it
// holds no NUL.
std::string escapeText(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Unsigned, so that bytes from 0x80 up compare as large values and print as two hex digits
        // instead of being sign-extended.
        unsigned char c = static_cast<unsigned char>(text[i]);
        // Only a blank at either end is escaped, where trimming would lose it: " a b " becomes
        // "\sa b\s".
        if (c == ' ' && (i == 0 || i + 1 == text.size())) {
            out += "\\s";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

}  // namespace vkxc
