// VekLineReader: complete protocol lines from a stream, however the peer's
// bytes are cut into pieces.
//
// Invariant: bytes received beyond the line handed out stay in the reader
// for the next line, so a reply that arrives together with the next one
// (an FTP "150" and "226" in one piece, say) is never lost or mixed up.
#ifndef QEL_FOUNDATION_FILES_REMOTE_LINEREADER_H
#define QEL_FOUNDATION_FILES_REMOTE_LINEREADER_H

#include <cstddef>
#include <string>

#include "foundation/files/remote/veksocket.h"

class VekLineReader {
public:
    // The reader does not own the stream.
    explicit VekLineReader(VekSocket* stream = nullptr) : stream_(stream) {}

    void attach(VekSocket* stream) {
        stream_ = stream;
        pending_.clear();
    }
    VekSocket* stream() const { return stream_; }

    // The next line with its line feed (and the carriage return before it)
    // appended to line. At the end of the peer's data the bytes of an
    // unfinished line are appended and 0x40010 is returned; a read failure
    // is returned as it is. A line longer than maxLength bytes is refused
    // with "Protocol line too long".
    [[nodiscard]] VekMsg* readLine(std::string& line, std::size_t maxLength);

    // Bytes received but not handed out yet.
    const std::string& pending() const { return pending_; }

private:
    VekSocket* stream_;
    std::string pending_;
};

#endif
