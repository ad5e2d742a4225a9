// The kept lines of "err_msgs.qel".
#include "foundation/errorhandler_msgfile.h"

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <vector>

#include "qel/filehelpers.h"
#include "qel/vekfile.h"

namespace qel_sink {
namespace {

// Lines are read into buffers of this size (255 characters and the NUL).
constexpr int kLineBuffer = 256;
// A message file is small (at most 10000 lines of 255 characters); a larger
// one is not read.
constexpr int64_t kMaxFileBytes = 16 << 20;

struct KeptFile {
    bool valid = false;
    VekString name;
    long modified = 0;
    int64_t length = 0;
    std::unordered_map<long, VekString> texts;
};

KeptFile& kept() {
    static KeptFile file;
    return file;
}

// The number of a line and where its text starts; false for a line without
// a leading digit.
bool parseLine(const char* line, long* number, const char** text) {
    const char* p = line;
    if (*p < '0' || *p > '9') return false;
    long n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // A number too large for any message still ends at its last digit.
        if (n <= 99999999) n = n * 10 + (*p - '0');
    }
    while (*p == ' ' || *p == '\t') ++p;
    *number = n;
    *text = p;
    return true;
}

bool readLines(const std::vector<unsigned char>& bytes, KeptFile* into) {
    if (bytes.empty()) return true;
    FILE* stream = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    if (!stream) return false;
    char line[kLineBuffer];
    while (readTextLineCRLF(line, kLineBuffer, stream)) {
        long n;
        const char* text;
        if (parseLine(line, &n, &text)) into->texts.emplace(n, VekString(text));
    }
    std::fclose(stream);
    return true;
}

// Brings the kept lines up to date with the file; false when it cannot be
// read (nothing is kept then).
bool refresh(const VekString& fileName) {
    KeptFile& k = kept();
    VekAbsBinaryFile* file = nullptr;
    if (VekBinaryFileOpenRead(fileName.c_str(), file) || !file) {
        k = KeptFile();
        return false;
    }
    std::unique_ptr<VekAbsBinaryFile> owner(file);
    long modified = 0;
    VekFileOffset length;
    if (file->modificationTime(modified) || file->getLength(length)) {
        k = KeptFile();
        return false;
    }
    int64_t bytes = length.asInt64();
    if (k.valid && k.name == fileName && k.modified == modified && k.length == bytes) return true;
    k = KeptFile();
    if (bytes < 0 || bytes > kMaxFileBytes) return false;
    std::vector<unsigned char> data(static_cast<std::size_t>(bytes));
    long count = 0;
    if (bytes > 0 && file->read(VekFileOffset(), data.data(), data.size(), count)) return false;
    KeptFile fresh;
    fresh.name = fileName;
    fresh.modified = modified;
    fresh.length = bytes;
    if (!readLines(data, &fresh)) return false;
    fresh.valid = true;
    k = std::move(fresh);
    return true;
}

}  // namespace

bool lookupMessage(const VekString& fileName, long n, VekString* text) {
    if (!refresh(fileName)) return false;
    auto it = kept().texts.find(n);
    if (it == kept().texts.end()) return false;
    *text = it->second;
    return true;
}

void forgetMessageFile() { kept() = KeptFile(); }

}  // namespace qel_sink
