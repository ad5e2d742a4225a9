// File helpers on C streams and names: seeks, sizes, unique scratch names,
// appending files and reading lines with any line end.
#include "qel/filehelpers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/cboundary.h"
#include "qel/errorhandler.h"
#include "qel/filename.h"
#include "foundation/files/filemessages.h"
#include "foundation/mempool.h"
#include "qel/vekfile.h"

namespace {

// Supplies small file services on top of C streams and the library's binary files. Scratch names
// are made by filling in a template and creating each candidate until one is new, so a returned
// name already exists as an empty file. Appending copies piece by piece to the end of the target
// and cuts the target back when the copy fails. The line reader turns LF, CRLF and a lone CR into
// one "\n".
constexpr int kUniqueLength = 6;
constexpr std::size_t kMaxTempDirectory = 240;
constexpr unsigned long kAppendPiece = 512;

// Takes the name by creating it; 1 when made, 0 when it exists, -1 when no
// file can be made there.
int claimName(const char* name) {
    int fd;
    do {
        // O_EXCL makes the test for an existing name and the creation one step, so two processes
        // cannot both claim the same name. Mode 0600 keeps the file to its owner.
        fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
        ::close(fd);
        return 1;
    }
    return errno == EEXIST ? 0 : -1;
}

}  // namespace

int seekFile(FILE* stream, long offset, int origin) {
    // A seek that would not move is skipped and reported as success; the stream's end-of-file flag
    // then stays as it was, which fseek would have cleared.
    if (origin == SEEK_CUR && offset == 0) return 0;
    if (origin == SEEK_SET && std::ftell(stream) == offset) return 0;
    return std::fseek(stream, offset, origin);
}

int flushStream(FILE* stream) { return std::fflush(stream); }

long binaryFileSize(const char* name) {
    VekAbsBinaryFile* file = nullptr;
    // A file that cannot be opened or measured gives 0, the same as an empty one.
    if (VekBinaryFileOpenRead(name, file)) return 0;
    VekFileOffset length;
    VekMsg* m = file->getLength(length);
    delete file;
    if (m) return 0;
    // The whole length: files beyond 4 GiB keep their size.
    return static_cast<long>(length.asInt64());
}

// Fills in the template in place and returns it, or null. It must end in exactly six X. After a
// failure past that check the buffer holds the last candidate, not the template.
char* makeTempName(char* templ) {
    if (!templ) return nullptr;
    const std::size_t len = std::strlen(templ);
    if (len < kUniqueLength) return nullptr;
    char* p = templ + len - kUniqueLength;
    for (int i = 0; i < kUniqueLength; ++i)
        if (p[i] != 'X') return nullptr;
    if (len > kUniqueLength && p[-1] == 'X') return nullptr;

    p[0] = 'a';
    // The last five digits of the process id go in lowest first, so that processes start from
    // different names: with id 12345, "logXXXXXX" becomes "loga54321".
    unsigned long pid = static_cast<unsigned long>(::getpid());
    for (int i = 1; i < kUniqueLength; ++i) {
        p[i] = static_cast<char>('0' + pid % 10);
        pid /= 10;
    }
    int counter = 0;
    for (;;) {
        int claimed = claimName(templ);
        if (claimed > 0) return templ;
        if (claimed < 0) return nullptr;
        // The next candidate.
        if (p[counter] < 'z') {
            // The first letter runs from a to z. After "logz54321" the counter moves on and the
            // next names are "logaa4321", "logab4321" and so on; after "logaz4321" the letter
            // before is raised, giving "logba4321". The search ends with null once the counter
            // passes the sixth place.
            ++p[counter];
        } else {
            p[counter] = 'a';
            if (counter > 0 && p[counter - 1] < 'z') {
                ++p[counter - 1];
            } else {
                if (++counter >= kUniqueLength) return nullptr;
                p[counter] = 'a';
            }
        }
    }
}

char* makeTempPath(const char* directory, const char* templ) {
    if (!templ) return nullptr;
    std::size_t dirLength = directory ? strnlen(directory, kMaxTempDirectory) : 0;
    // Two bytes more than both texts, for a separator and the terminator. The zero fill also ends
    // the directory text, which memcpy copies without its terminator.
    std::vector<char> name(dirLength + std::strlen(templ) + 2, '\0');
    if (directory) {
        std::memcpy(name.data(), directory, dirLength);
        joinPath(name.data(), templ);
    } else {
        std::strcpy(name.data(), templ);
    }
    if (!makeTempName(name.data()) || name[0] == '\0') return nullptr;
    std::size_t n = std::strlen(name.data()) + 1;
    // The result comes from the pools, so it belongs to the caller and goes back with myfree.
    char* copy = static_cast<char*>(myalloc(n));
    if (copy) std::memcpy(copy, name.data(), n);
    return copy;
}

int appendFile(const char* source, const char* target) {
    VekAbsBinaryFile* out = nullptr;
    // A null result means that the target exists; anything else leads to creating it.
    VekMsg* m = VekFileExists(target) ? VekBinaryFileCreate(target, out, 0)
                                      : VekBinaryFileOpenReadWrite(target, out);
    if (m) {
        VekReportTrouble(m);
        vkMessage(6, kVekMsgAppendNoTarget, {target});
        return 0;
    }
    VekAbsBinaryFile* in = nullptr;
    if ((m = VekBinaryFileOpenRead(source, in)) != nullptr) {
        VekReportTrouble(m);
        vkMessage(6, kVekMsgAppendNoSource, {source});
        delete out;
        return 0;
    }
    VekFileOffset start;
    // The old length is both where writing starts and the length to return to if the copy fails.
    m = out->getLength(start);
    VekFileOffset readAt;
    VekFileOffset writeAt = start;
    char piece[kAppendPiece];
    while (!m) {
        long got = 0;
        m = in->read(readAt, piece, kAppendPiece, got);
        // The end of the source is a short read; any other read error is a
        // failed copy, not a finished one.
        if (m && m->errorCode() == kVekErrEndOfFile) m = nullptr;
        // A short last read still has its bytes written, and the next read, with nothing left,
        // ends the loop: 1200 bytes go over as 512, 512 and 176.
        if (m || got <= 0) break;
        long put = 0;
        m = out->write(writeAt, piece, static_cast<unsigned long>(got), put);
        readAt += VekFileOffset::fromInt64(got);
        writeAt += VekFileOffset::fromInt64(put);
    }
    if (m) {
        VekReportTrouble(m);
        vkMessage(6, kVekMsgAppendCopy, {source, target});
        // Removes the partly copied bytes. If that fails as well, the message gives the old length
        // as its low and high words.
        if (VekMsg* cut = out->setLength(start)) {
            VekReportTrouble(cut);
            VekString low = decimal(static_cast<unsigned long>(start.lowWord()));
            VekString high = decimal(static_cast<unsigned long>(start.highWord()));
            vkMessage(6, kVekMsgAppendCut, {target, low.c_str(), high.c_str()});
        }
    }
    delete in;
    delete out;
    return m ? 0 : 1;
}

VekMsg* vkIsStreamLF(const VekString& name) {
    VekGlobalLockHold hold;
    (void)name;
    return nullptr;
}

// Reads one line of at most n - 1 characters; a longer one continues in the next call, so with n =
// 5 "abcdefg" comes as "abcd" and "efg". An empty line gives "\n", while null means that nothing
// was left to read or that n is below 2.
char* readTextLineCRLF(char* buffer, int n, FILE* stream) {
    if (n < 1) return nullptr;
    buffer[0] = '\0';
    if (n < 2) return nullptr;
    int stored = 0;
    bool readAny = false;
    while (stored < n - 1) {
        int c = std::getc(stream);
        if (c == EOF) break;
        readAny = true;
        // A zero byte would end the C string early and hide the rest of the line, so it becomes a
        // space.
        if (c == '\0') c = ' ';
        if (c == '\n') {
            buffer[stored++] = '\n';
            break;
        }
        if (c == '\r') {
            buffer[stored++] = '\n';
            int next = std::getc(stream);
            // Looks one character past the CR: an LF belongs to the same line end and is dropped,
            // anything else starts the next line and is put back.
            if (next != '\n' && next != EOF) std::ungetc(next, stream);
            break;
        }
        buffer[stored++] = static_cast<char>(c);
    }
    buffer[stored] = '\0';
    return readAny ? buffer : nullptr;
}
