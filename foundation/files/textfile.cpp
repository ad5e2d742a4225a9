// VekTextFile: buffered text files over the file dispatch.
#include "qel/textfile.h"

#include <algorithm>
#include <cstring>
#include "foundation/cboundary.h"
#include <new>

namespace {

// Result numbers of the text files.
constexpr long kCannotCreate = 0x40001;    // %1 = name
constexpr long kNotWritable = 0x40005;     // setLength refused: %1 = name
constexpr long kCannotOpenText = 0x40007;  // %1 = name

const char* nameArg(const char* name) { return name ? name : ""; }

[[nodiscard]] VekMsg* openTextFile(const char* name, VekTextFile*& file, const char* extra, long bufferSize,
                     long readBehind, int write) {
    file = nullptr;
    VekMsg* r = nullptr;
    VekTextFile* tf =
        new (std::nothrow) VekTextFile(r, VekString(name), bufferSize, readBehind, extra, write);
    if (tf == nullptr) return VekErrorArgs(kCannotOpenText, {nameArg(name)});
    if (r != nullptr) {
        tf->removeReference();
        return VekErrorArgs(kCannotOpenText, {nameArg(name)}, r);
    }
    file = tf;
    return nullptr;
}

}  // namespace

VekTextFile::VekTextFile(VekMsg*& result, VekString name, long bufferSize, long readBehind,
                         const char* extra, int write)
    : write_(write ? 1 : 0) {
    addReference();
    result = nullptr;
    VekAbsBinaryFile* f = nullptr;
    VekMsg* r = write_ ? VekBinaryFileOpenReadWrite(name.c_str(), f, extra)
                       : VekBinaryFileOpenRead(name.c_str(), f, extra);
    if (r != nullptr) {
        delete f;  // the dispatch leaves none on failure; be sure
        result = r;
        return;
    }
    file_ = f;
    makeBuffer(result, bufferSize, readBehind);
}

VekTextFile::VekTextFile(VekMsg*& result, VekAbsBinaryFile* file, long bufferSize,
                         long readBehind, int write)
    : write_(write ? 1 : 0), file_(file) {
    addReference();
    result = nullptr;
    if (file_ == nullptr) {
        result = VekErrorArgs(kCannotOpenText, {""});
        return;
    }
    makeBuffer(result, bufferSize, readBehind);
}

void VekTextFile::makeBuffer(VekMsg*& result, long bufferSize, long readBehind) {
    VekMsg* r = nullptr;
    buffer_ = new (std::nothrow) VekFileBuffer(r, file_, bufferSize, readBehind);
    if (buffer_ == nullptr) r = VekError(kVekErrOutOfMemory, nullptr);
    VekFileOffset length;
    if (file_->getLength(length) == nullptr) length_ = length;
    result = r;
}

VekTextFile::~VekTextFile() {
    delete buffer_;  // writes a dirty window back, reporting a failure
    delete file_;
}

VekString VekTextFile::name() { return file_ ? file_->name() : VekString(); }

VekMsg* VekTextFile::notWritable(long code) {
    VekString n = name();
    return VekErrorArgs(code, {n.c_str()});
}

VekMsg* VekTextFile::seek(long origin, VekFileOffset offset) {
    VekFileOffset length;
    switch (origin) {
        case 0:
            position_ = offset;
            break;
        case 1:
            position_ += offset;
            break;
        case 2:
            (void)getLength(length);  // on failure the known length stands
            position_ = length_ + offset;
            break;
        default:
            break;
    }
    if (!write_ && position_ >= length_) {
        (void)getLength(length);
        if (position_ > length_) position_ = length_;
    }
    if (position_.sign() < 0) position_ = VekFileOffset();
    return nullptr;
}

VekMsg* VekTextFile::seekSet(VekFileOffset offset) {
    if (position_ == offset) return nullptr;
    return seek(0, offset);
}

VekMsg* VekTextFile::read(void* bytes, long n, long& count) {
    VekMsg* r = buffer_->read(position_, bytes, n, count);
    position_ += VekFileOffset::fromInt64(count);
    return r;
}

VekMsg* VekTextFile::write(const char* bytes, long n, long& count) {
    count = 0;
    if (!write_) return notWritable(kVekErrCannotWrite);
    VekMsg* r = buffer_->write(position_, bytes, n, count);
    position_ += VekFileOffset::fromInt64(count);
    if (position_ > length_) length_ = position_;
    return r;
}

VekMsg* VekTextFile::getLine(char* buffer, unsigned long size, unsigned long& count) {
    count = 0;
    if (size == 0) return nullptr;  // not even room for the NUL
    VekFileOffset length;
    if (position_ >= length_) {
        VekMsg* r = getLength(length);
        if (r != nullptr) return r;
        if (position_ >= length_) {
            VekString n = name();
            return VekErrorArgs(kVekErrEndOfFile, {n.c_str()});
        }
    }
    // Read no further than the file's end, so that the last lines of a file
    // are served from the window instead of refilling it for every line; the
    // length is asked again first, as the end of a file being read may move.
    int64_t avail = length_.asInt64() - position_.asInt64();
    if (avail < static_cast<int64_t>(size)) {
        (void)getLength(length);
        avail = length_.asInt64() - position_.asInt64();
        if (avail <= 0) {
            VekString n = name();
            return VekErrorArgs(kVekErrEndOfFile, {n.c_str()});
        }
    }
    // The line is scanned in the buffer's window and only its bytes are
    // copied: at most size - 1 of them, and none past the known length.
    const unsigned long limit =
        static_cast<unsigned long>(std::min<int64_t>(avail, static_cast<int64_t>(size) - 1));
    const int64_t at = position_.asInt64();
    unsigned long n = 0;         // bytes of the line in the caller's buffer
    unsigned long consumed = 0;  // bytes of the file the line takes up
    bool ended = false;
    while (n < limit) {
        const unsigned char* window = nullptr;
        long have = 0;
        VekMsg* r = buffer_->peek(VekFileOffset::fromInt64(at + static_cast<int64_t>(n)), window,
                                  have);
        if (have <= 0) {
            if (n == 0) {
                if (r != nullptr) return r;
                VekString name = this->name();
                return VekErrorArgs(kVekErrEndOfFile, {name.c_str()});
            }
            // The bytes read so far are the line; the failure comes again
            // with the next line.
            vkIgnore(r);
            break;
        }
        const unsigned long take = std::min(static_cast<unsigned long>(have), limit - n);
        unsigned long i = 0;
        bool sawNul = false;
        for (; i < take; ++i) {
            const unsigned char c = window[i];
            if (c > '\r') continue;
            if (c == '\n' || c == '\r') break;
            if (c == '\0') sawNul = true;
        }
        std::memcpy(buffer + n, window, i);
        if (sawNul) std::replace(buffer + n, buffer + n + i, '\0', ' ');
        n += i;
        if (i == take) continue;
        ended = true;
        consumed = n + 1;
        if (window[i] == '\r' && static_cast<int64_t>(n) + 1 < avail) {
            // CR LF is one line end, also when the LF starts the next window.
            bool lineFeed = false;
            if (i + 1 < static_cast<unsigned long>(have)) {
                lineFeed = window[i + 1] == '\n';
            } else {
                const unsigned char* next = nullptr;
                long more = 0;
                VekMsg* rn = buffer_->peek(
                    VekFileOffset::fromInt64(at + static_cast<int64_t>(n) + 1), next, more);
                // Without the next byte the CR ends the line alone.
                vkIgnore(rn);
                lineFeed = more > 0 && next[0] == '\n';
            }
            if (lineFeed) consumed = n + 2;
        }
        buffer[n++] = '\n';
        break;
    }
    if (!ended) consumed = n;
    count = n;
    buffer[count] = '\0';
    position_ += VekFileOffset::fromInt64(static_cast<int64_t>(consumed));
    return nullptr;
}

VekMsg* VekTextFile::putLine(const char* line, unsigned long maximum, unsigned long& count) {
    count = 0;
    if (!write_) return notWritable(kVekErrCannotWrite);
    const std::size_t n = (line && maximum > 0) ? strnlen(line, maximum - 1) : 0;
    const bool hasLineFeed = n > 0 && std::memchr(line, '\n', n) != nullptr;
    long done = 0;
    if (n > 0) {
        VekMsg* r = write(line, static_cast<long>(n), done);
        count += static_cast<unsigned long>(done);
        if (r != nullptr) return r;
    }
    if (!hasLineFeed) {
        VekMsg* r = write("\n", 1, done);
        count += static_cast<unsigned long>(done);
        if (r != nullptr) return r;
    }
    return nullptr;
}

VekMsg* VekTextFile::getLength(VekFileOffset& length) {
    VekFileOffset fileLength;
    if (VekMsg* r = file_->getLength(fileLength)) return r;
    // Bytes still in the window count: the file has them once written back.
    VekFileOffset pending = buffer_ ? buffer_->dirtyEnd() : VekFileOffset();
    length_ = std::max(fileLength, pending);
    length = length_;
    return nullptr;
}

VekMsg* VekTextFile::setLength(const VekFileOffset& length) {
    if (!write_) return notWritable(kNotWritable);
    // The window goes first: written back later it would undo a truncation,
    // and a clean one may hold bytes the file no longer has.
    if (VekMsg* r = buffer_->flush()) return r;
    if (VekMsg* r = file_->setLength(length)) return r;
    buffer_->discard();
    length_ = length;
    return nullptr;
}

VekMsg* VekTextFile::flush() {
    if (VekMsg* r = buffer_->flush()) return r;
    return file_->flush();
}

VekMsg* VekTextFile::bufferSize(long size, long readBehind) {
    return buffer_->size(size, readBehind);
}

// ---- Opening ------------------------------------------------------------

VekMsg* VekTextFileOpenRead(const char* name, VekTextFile*& file, long bufferSize,
                            long readBehind) {
    VekGlobalLockHold hold;
    return openTextFile(name, file, nullptr, bufferSize, readBehind, 0);
}

VekMsg* VekTextFileOpenRead(const char* name, VekTextFile*& file, const char* extra,
                            long bufferSize, long readBehind) {
    VekGlobalLockHold hold;
    return openTextFile(name, file, extra, bufferSize, readBehind, 0);
}

VekMsg* VekTextFileOpenReadWrite(const char* name, VekTextFile*& file, long bufferSize,
                                 long readBehind) {
    VekGlobalLockHold hold;
    return openTextFile(name, file, nullptr, bufferSize, readBehind, 1);
}

VekMsg* VekTextFileOpenReadWrite(const char* name, VekTextFile*& file, const char* extra,
                                 long bufferSize, long readBehind) {
    VekGlobalLockHold hold;
    return openTextFile(name, file, extra, bufferSize, readBehind, 1);
}

VekMsg* VekTextFileCreate(const char* name, VekTextFile*& file, long bufferSize,
                          long readBehind, long sizeKB) {
    VekGlobalLockHold hold;
    file = nullptr;
    name = nameArg(name);
    // As fopen "w": an existing file is emptied in place (it keeps its
    // permissions and links), a missing one is made. Only the file layer
    // touches the file.
    VekAbsBinaryFile* binary = nullptr;
    VekMsg* r = nullptr;
    if (VekFileExists(name) == nullptr) {
        r = VekBinaryFileOpenReadWrite(name, binary);
        if (r == nullptr) {
            r = binary->setLength(VekFileOffset());
            if (r != nullptr) {
                delete binary;
                binary = nullptr;
            }
        }
    } else {
        r = VekBinaryFileCreate(name, binary, 0);
    }
    if (r != nullptr) return VekErrorArgs(kCannotCreate, {name}, r);

    VekTextFile* tf = new (std::nothrow) VekTextFile(r, binary, bufferSize, readBehind, 1);
    if (tf == nullptr) {
        delete binary;
        return VekErrorArgs(kCannotOpenText, {name});
    }
    if (r == nullptr && sizeKB != 0)
        r = tf->setLength(VekFileOffset::fromInt64(static_cast<int64_t>(sizeKB) * 1024));
    if (r != nullptr) {
        tf->removeReference();
        return VekErrorArgs(kCannotOpenText, {name}, r);
    }
    file = tf;
    return nullptr;
}
