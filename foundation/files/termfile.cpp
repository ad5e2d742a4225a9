// Terminal files ("termio"): VekTermIO and the routines of the dispatch.
#include "foundation/files/termfile.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "foundation/files/filekinds.h"
#include "foundation/files/filemessages.h"

namespace {

bool named(const VekString& name, const char* word) {
    return strcasecmp(name.c_str(), word) == 0;
}

// The system error becomes the cause of the outer message. n is the count asked for, not the count
// moved before the failure.
[[nodiscard]] VekMsg* transferError(long code, const VekString& name, const VekFileOffset& at, unsigned long n,
                      int err) {
    VekMsg* cause = VekErrnoError(err, nullptr);
    VekString off = fileOffsetToDecimal(at);
    VekString cnt = decimal(n);
    return VekErrorArgs(code, {name.c_str(), off.c_str(), cnt.c_str()}, cause);
}

// Positions a standard descriptor when it can be (a file); a pipe or a
// terminal goes on where it is.
void position(int fd, const VekFileOffset& at) {
    // A negative offset is used by its magnitude: -5 seeks to 5.
    int64_t v = at.asInt64();
    (void)::lseek(fd, static_cast<off_t>(v < 0 ? -v : v), SEEK_SET);
}

}  // namespace

VekTermIO::VekTermIO(const char* rest) {
    // Null becomes the empty name, which matches neither stream word: reads are refused and writes
    // go to standard error.
    if (!rest) rest = "";
    if (std::strncmp(rest, "//", 2) == 0) rest += 2;
    name_ = rest;
}

VekMsg* VekTermIO::getLength(VekFileOffset& length) {
    // VekTextFile::getLine compares its position with this length before it reads, so a large
    // value lets it go on to the stream itself.
    length = VekFileOffset(static_cast<uint32_t>(0x7FFFFFFF));
    return nullptr;
}

VekMsg* VekTermIO::setLength(const VekFileOffset&) { return VekErrorArgs(kVekErrTerminalLength, {name_.c_str()}); }

VekMsg* VekTermIO::modificationTime(long&) { return VekError(kVekErrTerminalNoTime, nullptr); }

// Keeps reading until n bytes are in or the input ends. With 100 asked for and 40 delivered before
// the end, count is 40 and the result is kVekErrEndOfFile, so callers must look at count even when
// a message comes back.
VekMsg* VekTermIO::read(const VekFileOffset& at, void* buffer, unsigned long n, long& count) {
    count = 0;
    if (!named(name_, "stdin")) return VekErrorArgs(kVekErrTerminalUnreadable, {name_.c_str()});
    // Done once, before the loop: each read moves the descriptor on by itself, so a partial
    // transfer continues where it stopped.
    position(STDIN_FILENO, at);
    char* p = static_cast<char*>(buffer);
    unsigned long done = 0;
    while (done < n) {
        ssize_t got = ::read(STDIN_FILENO, p + done, n - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            // Bytes already taken from a pipe or terminal cannot be read again, so they are
            // reported along with the error.
            count = static_cast<long>(done);
            return transferError(0x40003, name_, at, n, errno);
        }
        if (got == 0) break;
        done += static_cast<unsigned long>(got);
    }
    count = static_cast<long>(done);
    if (done < n) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
    return nullptr;
}

VekMsg* VekTermIO::write(const VekFileOffset& at, const void* buffer, unsigned long n,
                         long& count) {
    count = 0;
    if (named(name_, "stdin")) return VekErrorArgs(kVekErrTerminalUnwritable, {name_.c_str()});
    // "stdin" was refused above, so whatever is not "stdout" falls to standard error, the empty
    // name included.
    const int fd = named(name_, "stdout") ? STDOUT_FILENO : STDERR_FILENO;
    position(fd, at);
    const char* p = static_cast<const char*>(buffer);
    unsigned long done = 0;
    while (done < n) {
        ssize_t put = ::write(fd, p + done, n - done);
        if (put < 0) {
            if (errno == EINTR) continue;
            count = static_cast<long>(done);
            return transferError(0x40004, name_, at, n, errno);
        }
        // A write that moves nothing ends the loop, which would otherwise spin; the short count is
        // then answered with kVekErrEndOfFile.
        if (put == 0) break;
        done += static_cast<unsigned long>(put);
    }
    count = static_cast<long>(done);
    if (done < n) return VekErrorArgs(kVekErrEndOfFile, {name_.c_str()});
    return nullptr;
}

// ---- The kind -----------------------------------------------------------------------------

namespace {

// Opening checks no name and touches no descriptor. An unsuitable stream shows only at the first
// read or write, through the message these return.
[[nodiscard]] VekMsg* termOpen(const char* rest, VekAbsBinaryFile*& file, int, const char*) {
    file = new (std::nothrow) VekTermIO(rest);
    return nullptr;  // no file: the dispatch answers 0x40007
}

// The standard streams come with the process, so there is nothing to create; the file argument is
// left untouched.
[[nodiscard]] VekMsg* termCreate(const char*, VekAbsBinaryFile*&, long) {
    return VekError(kVekErrNoTerminalFile, nullptr);
}
[[nodiscard]] VekMsg* termRemove(const char*) { return VekError(kVekErrCannotRemove, nullptr); }
// Null means the file exists, which is how VekTextFileCreate tests the answer; every name gets it.
[[nodiscard]] VekMsg* termExists(const char*) { return nullptr; }
[[nodiscard]] VekMsg* termRename(const char*, const char*) { return VekError(kVekErrCannotRename, nullptr); }

}  // namespace

// The entries are matched by position, so their order must follow the members of VekFileKind.
const VekFileKind vkTermFileKind = {
    termOpen, termCreate, termRemove, termExists, termRename,
};
