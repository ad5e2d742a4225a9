// Laying out the library directory's files from checked entries.
#include "library_outputs.h"

#include <cstdint>

namespace vkxc {

namespace {

constexpr uint32_t kMagic = 0x584B56F1;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxPages = 100;
constexpr int32_t kFirstSentinel = INT32_MIN;
constexpr int32_t kLastSentinel = INT32_MAX;

void putBig32(std::string* out, uint32_t v) {
    out->push_back(static_cast<char>(v >> 24));
    out->push_back(static_cast<char>(v >> 16));
    out->push_back(static_cast<char>(v >> 8));
    out->push_back(static_cast<char>(v));
}

uint32_t roundToPage(uint64_t n) {
    return static_cast<uint32_t>((n + kPageSize - 1) / kPageSize * kPageSize);
}

// A table cell: '|' would end the cell.
std::string cell(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// A code span around the escaped text, with a longer fence when the text
// holds a backquote; an empty text leaves the cell empty.
std::string codeCell(const std::string& text) {
    if (text.empty()) return "";
    std::string shown = cell(escapeText(text));
    if (shown.find('`') == std::string::npos) return "`" + shown + "`";
    return "`` " + shown + " ``";
}

}  // namespace

// Index entry 0 is a sentinel with an empty text (a single NUL at offset 0);
// every real text follows the previous one's NUL, and the last sentinel's
// offset closes the last text. A text of at most one page never spans more
// than two pages wherever it starts, so no padding is needed (padding would
// become part of the text before it, whose length is the distance between
// two offsets).
bool buildVkx(const std::vector<Entry>& entries, std::string* out, SourceError* error) {
    const uint32_t n = static_cast<uint32_t>(entries.size()) + 2;
    std::string area(1, '\0');
    std::string index;
    putBig32(&index, static_cast<uint32_t>(kFirstSentinel));
    putBig32(&index, 0);
    for (const Entry& e : entries) {
        putBig32(&index, static_cast<uint32_t>(e.number));
        putBig32(&index, static_cast<uint32_t>(area.size()));
        area += e.text;
        area += '\0';
        if (area.size() > static_cast<std::size_t>(kMaxPages) * kPageSize) {
            error->line = e.line;
            error->message = "the texts of qel.vkx need more than 100 pages of 4096 bytes";
            return false;
        }
    }
    putBig32(&index, static_cast<uint32_t>(kLastSentinel));
    putBig32(&index, static_cast<uint32_t>(area.size()));

    const uint32_t pages = roundToPage(area.size()) / kPageSize;
    const uint32_t textBase = roundToPage(16 + 8ull * n);
    out->clear();
    putBig32(out, kMagic);
    putBig32(out, 0);
    putBig32(out, n);
    putBig32(out, pages);
    *out += index;
    out->resize(textBase, '\0');
    *out += area;
    out->resize(textBase + static_cast<std::size_t>(pages) * kPageSize, '\0');
    return true;
}

std::string buildErrMsgs(const std::vector<Entry>& entries) {
    std::string out;
    for (const Entry& e : entries) out += std::to_string(e.number) + " " + e.text + "\n";
    return out;
}

std::string buildDefaults(const std::vector<Entry>& entries) {
    std::string out;
    int64_t k = 0;
    for (const Entry& e : entries) {
        for (; k < e.number; ++k) out += std::to_string(k) + " NULL\n";
        out += std::to_string(e.number);
        if (!e.text.empty()) out += " " + e.text;
        out += "\n";
        k = e.number + 1;
    }
    return out;
}

std::string buildTable(const LibrarySource& source, const std::string& sourceName) {
    static const char* const kIntro[kSectionCount] = {
        "Texts of numbered results, read through the context's message files; "
        "\"%1\"..\"%9\" take the result's arguments.",
        "Numbered texts of the message sink (levels 6 and 7), one `<number> <text>` line each.",
        "System strings: line k of the file is string k. Lines the source does not give are "
        "written as \"NULL\".",
    };
    static const char* const kNumberColumn[kSectionCount] = {"number", "number", "string"};

    std::string out;
    out += "# The library directory\n\n";
    out += "Generated from `" + sourceName + "` by `vkxc --table`; edit the source, not this file.\n";
    out += "Texts are shown as the source writes them: `\\n`, `\\r`, `\\t`, `\\\\`, `\\xHH` and "
           "`\\s` (a blank) stand for the characters they name.\n";
    for (int s = 0; s < kSectionCount; ++s) {
        out += "\n## ";
        out += sectionFileName(static_cast<Section>(s));
        out += "\n\n";
        out += kIntro[s];
        out += "\n\n| ";
        out += kNumberColumn[s];
        out += " | meaning | text |\n|---|---|---|\n";
        for (const Entry& e : source.sections[s])
            out += "| " + cell(e.written) + " | " + cell(e.meaning) + " | " + codeCell(e.text) + " |\n";
    }
    if (!source.files.empty()) {
        out += "\n## Other files\n\nCopied into the library directory as they are.\n\n"
               "| file | meaning |\n|---|---|\n";
        for (const FileEntry& f : source.files) out += "| " + codeCell(f.name) + " | " + cell(f.meaning) + " |\n";
    }
    return out;
}

}  // namespace vkxc
