// Line reading over a stream, with the bytes after the line kept.
#include "foundation/files/remote/linereader.h"

// Searches the kept bytes for a line feed and reads up to 4096 more only when none is there, so a
// call may finish without touching the stream.
VekMsg* VekLineReader::readLine(std::string& line, std::size_t maxLength) {
    std::size_t scanned = 0;
    for (;;) {
        std::size_t lf = pending_.find('\n', scanned);
        if (lf != std::string::npos) {
            if (lf + 1 > maxLength) return VekError("Protocol line too long", nullptr);
            line.append(pending_, 0, lf + 1);
            pending_.erase(0, lf + 1);
            return nullptr;
        }
        if (pending_.size() > maxLength) return VekError("Protocol line too long", nullptr);
        scanned = pending_.size();
        if (!stream_) return VekError(kVekErrEndOfFile, nullptr);
        char piece[4096];
        long got = 0;
        VekMsg* r = stream_->read(piece, sizeof piece, got);
        // Bytes can arrive together with an error, so they are kept before the error is looked at;
        // an unfinished last line then includes them.
        if (got > 0) pending_.append(piece, static_cast<std::size_t>(got));
        if (r) {
            if (r->errorCode() == kVekErrEndOfFile) {
                line += pending_;
                pending_.clear();
            }
            return r;
        }
    }
}
