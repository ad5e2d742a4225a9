// QelDefinitionFile: rules from a text file.
#include "qel/deffile.h"

#include <algorithm>
#include <string>

namespace {

// Each read of the text file takes at most this many bytes of a line.
constexpr unsigned long kLineRead = 1024;

// White space of the string form: the C runtime's class in the "C" locale
// (bytes above 0x7F are not white space).
bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// One physical line of the file, joined from as many reads as it takes.
// ended: it ended with a line end (stored as "\n"). At the end of the file,
// with nothing read, the result is 0x40010.
[[nodiscard]] VekMsg* readWholeLine(VekTextFile* file, std::string& line, bool& ended) {
    line.clear();
    ended = false;
    char piece[kLineRead];
    for (;;) {
        unsigned long count = 0;
        VekMsg* r = file->getLine(piece, sizeof piece, count);
        if (r != nullptr) {
            // The end of the file after a piece ends the line, not the read.
            if (r->errorCode() == kVekErrEndOfFile && !line.empty()) return nullptr;
            return r;
        }
        line.append(piece, count);
        if (count > 0 && piece[count - 1] == '\n') {
            ended = true;
            return nullptr;
        }
        if (count < sizeof piece - 1) return nullptr;  // the last line, without end
    }
}

}  // namespace

QelDefinitionFile::QelDefinitionFile(const VekString& name) : name_(name) {}

QelDefinitionFile::~QelDefinitionFile() { vkIgnore(close()); }  // close cannot fail

VekMsg* QelDefinitionFile::open() {
    vkIgnore(close());  // close cannot fail
    return VekTextFileOpenRead(name_.c_str(), file_, 1024, 512);
}

VekMsg* QelDefinitionFile::close() {
    if (file_ != nullptr) file_->removeReference();
    file_ = nullptr;
    return nullptr;
}

long QelDefinitionFile::size() {
    if (file_ == nullptr) return 0;
    VekFileOffset length;
    if (file_->getLength(length) != nullptr) return 0;
    return static_cast<long>(length.asInt64());
}

VekMsg* QelDefinitionFile::getRule(QelTextBuffer& rule, long& lines, unsigned char comment,
                                   unsigned char continuation, int append) {
    lines = 0;
    if (file_ == nullptr) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
    if (!append) rule.clear();
    const long start = rule.length();
    bool leadingStripped = false;
    std::string line;
    for (;;) {
        bool ended = false;
        VekMsg* r = readWholeLine(file_, line, ended);
        if (r != nullptr) {
            if (r->errorCode() == kVekErrEndOfFile) break;  // the rule is what it holds
            return r;
        }
        if (ended) ++lines;

        const long lineStart = rule.length();
        rule.atPos(lineStart);
        if (VekMsg* g = rule.put(line.data(), static_cast<long>(line.size()))) return g;

        if (comment != 0) {
            unsigned char* p = rule.data();
            for (long i = lineStart; i < rule.length(); ++i) {
                if (p[i] == '\\') {
                    ++i;  // the next character is an ordinary one
                } else if (p[i] == comment) {
                    rule.length(i);
                    break;
                }
            }
        }
        rule.strip(QelStripTrailing);

        if (rule.length() > 0) {
            if (!append && !leadingStripped) {
                rule.strip(QelStripLeading);
                leadingStripped = true;
            }
            if (continuation != 0 && rule[rule.length() - 1] == continuation) {
                rule.length(rule.length() - 1);
                continue;
            }
            break;
        }
        // Still empty: a blank or comment line makes no rule.
    }
    rule.atPos(std::min(start, rule.length()));
    return nullptr;
}

VekMsg* QelDefinitionFile::getRule(VekString& rule, long& lines) {
    rule.clear();
    lines = 0;
    if (file_ == nullptr) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
    std::string line;
    for (;;) {
        bool ended = false;
        VekMsg* r = readWholeLine(file_, line, ended);
        if (r != nullptr) {
            if (r->errorCode() == kVekErrEndOfFile) return nullptr;
            return r;
        }
        if (ended) ++lines;

        std::size_t end = line.find('#');
        if (end == std::string::npos) end = line.size();
        while (end > 0 && isCSpace(line[end - 1])) --end;
        std::size_t begin = 0;
        if (rule.empty())
            while (begin < end && isCSpace(line[begin])) ++begin;
        if (end > begin && line[end - 1] == '\\') {
            rule.append(line, begin, end - 1 - begin);
            continue;
        }
        rule.append(line, begin, end - begin);
        return nullptr;
    }
}

VekMsg* QelDefinitionFile::load(QelTextBuffer& rules, unsigned char comment,
                                unsigned char continuation) {
    rules.clear();
    while (!atEnd()) {
        long lines = 0;
        if (VekMsg* r = getRule(rules, lines, comment, continuation, 1)) return r;
    }
    rules.atPos(0);
    return nullptr;
}
