// QelSortedTextFile: bisection over byte offsets, then a line scan.
#include "foundation/files/sortedtextfile.h"

#include <algorithm>
#include <cstring>

#include "qel/errorhandler.h"

namespace {

// The bisection runs while the range left holds at least this many bytes.
constexpr int64_t kScanRange = 2049;
// Message of the sink: no line start could be found while bisecting.
constexpr long kMsgSyncFailed = 1584;

// A piece handed out by getLine that ended its line: a line end came with
// it, or it is shorter than a full buffer (the last line, without end).
bool endsLine(const char* line, unsigned long count, unsigned long size) {
    return (count > 0 && line[count - 1] == '\n') || count < size - 1;
}

}  // namespace

QelSortedTextFile::QelSortedTextFile(const char* name, char marker, long maximumLineLength,
                                     QelSortedTextCompare compare, void* context,
                                     VekMsg*& result)
    : marker_(marker),
      maximumLineLength_(maximumLineLength),
      compare_(compare),
      context_(context),
      name_(name) {
    result = VekTextFileOpenRead(name_.c_str(), file_, 1024, 512);
}

QelSortedTextFile::~QelSortedTextFile() {
    if (file_ != nullptr) file_->removeReference();
}

VekMsg* QelSortedTextFile::reopen() {
    VekString name = file_ ? file_->name() : name_;
    VekTextFile* fresh = nullptr;
    if (VekMsg* r = VekTextFileOpenRead(name.c_str(), fresh, 1024, 512)) return r;
    if (file_ != nullptr) file_->removeReference();
    file_ = fresh;
    return nullptr;
}

unsigned long QelSortedTextFile::lineSize(unsigned long capacity) const {
    if (maximumLineLength_ > 0)
        return std::min(capacity, static_cast<unsigned long>(maximumLineLength_));
    return capacity;
}

int QelSortedTextFile::skipRestOfLine() {
    char rest[256];
    for (;;) {
        unsigned long count = 0;
        VekMsg* r = file_->getLine(rest, sizeof rest, count);
        if (r != nullptr) return r->errorCode() == kVekErrEndOfFile ? 0 : -1;
        if (endsLine(rest, count, sizeof rest)) return 1;
    }
}

int QelSortedTextFile::readLineStart(char* line, unsigned long size) {
    unsigned long count = 0;
    VekMsg* r = file_->getLine(line, size, count);
    if (r != nullptr) return r->errorCode() == kVekErrEndOfFile ? 0 : -1;
    if (!endsLine(line, count, size) && skipRestOfLine() < 0) return -1;
    return 1;
}

int QelSortedTextFile::compareKey(const char* key, char* line) const {
    // The key ends at the first marker, CR or LF; the line is restored.
    char* end = line;
    while (*end != '\0' && *end != marker_ && *end != '\r' && *end != '\n') ++end;
    const char saved = *end;
    *end = '\0';
    const int c = compare_(context_, key, line);
    *end = saved;
    return c;
}

QelSortedTextFile::Sync QelSortedTextFile::sync(int64_t offset, char* line, unsigned long size) {
    line[0] = '\0';
    bool lineStart = offset <= 0;
    if (offset < 0) offset = 0;
    if (!lineStart) {
        // The byte before the offset: a line end there makes the offset a
        // line start (the line reader hands a CR out as a line end too).
        char before[2];
        unsigned long count = 0;
        (void)file_->seek(0, VekFileOffset::fromInt64(offset - 1));
        VekMsg* r = file_->getLine(before, sizeof before, count);
        if (r != nullptr) {
            if (r->errorCode() == kVekErrEndOfFile) return kNoLine;
            VekReportTrouble(r);
            return kFailed;
        }
        lineStart = count == 1 && before[0] == '\n';
    }
    (void)file_->seek(0, VekFileOffset::fromInt64(offset));
    if (!lineStart) {
        int s = skipRestOfLine();
        if (s <= 0) return s == 0 ? kNoLine : kFailed;
    }
    for (bool first = true;; first = false) {
        int s = readLineStart(line, size);
        if (s <= 0) return s == 0 ? kNoLine : kFailed;
        if (first && offset == 0) return kSynced;
        if (line[0] != marker_) return kSynced;
    }
}

int QelSortedTextFile::syncToLine(const VekFileOffset& offset, char* line,
                                  unsigned long capacity) {
    if (file_ == nullptr || line == nullptr || capacity == 0) return 0;
    const unsigned long size = lineSize(capacity);
    if (size < 2) {
        line[0] = '\0';
        return 0;
    }
    return sync(offset.asInt64(), line, size) == kSynced ? 1 : 0;
}

int QelSortedTextFile::readLine(char* line, unsigned long capacity) {
    if (file_ == nullptr || line == nullptr || capacity == 0) return 0;
    unsigned long count = 0;
    return file_->getLine(line, lineSize(capacity), count) == nullptr ? 1 : 0;
}

int QelSortedTextFile::find(const char* key, char* line, unsigned long capacity) {
    if (file_ == nullptr || key == nullptr || line == nullptr || capacity == 0) return 0;
    const unsigned long size = lineSize(capacity);
    line[0] = '\0';
    if (size < 2) return 0;

    VekFileOffset length;
    int64_t lo = 0;
    int64_t hi = file_->getLength(length) == nullptr ? length.asInt64() : 0;
    int64_t last = 0;
    while (hi - lo >= kScanRange) {
        const int64_t mid = lo + (hi - lo) / 2;
        const Sync s = sync(mid, line, size);
        if (s == kFailed) {
            vkMessage(6, kMsgSyncFailed);
            return 0;
        }
        if (s == kNoLine) {
            // No entry starts at or after mid: the key, if there, lies before.
            hi = mid;
            continue;
        }
        const int64_t p = file_->tell().asInt64();
        if (p == last) break;
        last = p;
        const int c = compareKey(key, line);
        if (c == 0) return 1;
        if (c > 0) lo = p;
        else hi = p;
        if (p == 0) break;
    }

    (void)file_->seek(0, VekFileOffset::fromInt64(lo));
    for (;;) {
        if (readLineStart(line, size) <= 0) return 0;
        if (line[0] == marker_) continue;
        const int c = compareKey(key, line);
        if (c == 0) return 1;
        if (c < 0) return 0;
    }
}
