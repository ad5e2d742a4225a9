/*
 * Keeps the text of a query in a companion file, remembering just its offset and length, beside a
 * hit count and an optional hit table. An entry is exported by fetching the text back with
 * getText() and writing it to a stream, and imported by reading such a record and passing its text
 * to setText(). The record holds the kind and text length as four bytes each, the text, four bytes
 * of hit count and the letters "NN". Most failures are reported on the spot and show in the return
 * value.
 */
#include "engine/historyresult.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/hittable.h"
#include "qel/errorhandler.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"

namespace {

// Stores the highest byte first by shifting, so the record reads the same on machines of either
// byte order: 0x01020304 becomes 01 02 03 04.
void putBig32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

uint32_t getBig32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

bool readBig32(FILE* in, uint32_t* v) {
    unsigned char b[4];
    if (std::fread(b, 1, 4, in) != 4) return false;
    *v = getBig32(b);
    return true;
}

void tell(QelErrorHandler* h, long n, std::initializer_list<const char*> args = {}) {
    if (h) h->internal(n, args);
}

// Texts are read in steps of this size, so that a damaged length cannot ask
// for more memory than the file holds.
constexpr uint32_t kReadStep = 1024;

}  // namespace

QelHistoryResult::QelHistoryResult(QelErrorHandler* handler, VekAbsBinaryFile* companion)
    : QelDbQueryList(handler, nullptr, 0), companion_(companion) {}

QelHistoryResult::~QelHistoryResult() {
    if (table_) table_->release();
    table_ = nullptr;
    flagWord_ = 0;
}

// Deletes the object when the last reference goes, so it must live on the heap and the caller must
// not use it afterwards.
int QelHistoryResult::release() {
    if (--references_ <= 0) delete this;
    return 1;
}

// Takes over the caller's reference, which dropHitTable() or the destructor later releases. A
// table already held is not released here, so it has to be dropped first. The row count is copied
// and outlives the table.
int QelHistoryResult::attachHitTable(QelHitTable* table) {
    table_ = table;
    hitCount_ = table ? table->rowCount() : 0;
    return 1;
}

int QelHistoryResult::dropHitTable() {
    if (table_) table_->release();
    table_ = nullptr;
    flagWord_ = 0;
    return 1;
}

int QelHistoryResult::releasePages() {
    if (table_) table_->flush();
    return 1;
}

int QelHistoryResult::sortUpTo(long row) {
    if (!table_) return 1;
    // Row numbers in the table are 32 bits wide; a larger request is cut to the highest one rather
    // than wrapping to a negative number.
    int32_t r = row > INT32_MAX ? INT32_MAX : static_cast<int32_t>(row);
    if (VekMsg* m = table_->sortHitTablePrefix(r)) {
        VekReportTrouble(m);
        return -1;
    }
    return 1;
}

// Appends the text at the end of the companion file; an earlier text stays in the file but is no
// longer referred to. Without a companion it succeeds and stores nothing.
int QelHistoryResult::setText(const QelTextBuffer& text) {
    if (!companion_) return 1;
    VekFileOffset length;
    if (VekMsg* m = companion_->getLength(length)) {
        VekReportTrouble(m);
        return 0;
    }
    int64_t at = length.asInt64();
    long n = text.length();
    if (n > 0) {
        long written = 0;
        if (VekMsg* m = companion_->write(VekFileOffset::fromInt64(at), text.data(),
                                          static_cast<unsigned long>(n), written)) {
            VekReportTrouble(m);
            tell(errHandler(), kQelMsgTextNotStored);
            return 0;
        }
        if (VekMsg* m = companion_->flush()) {
            VekReportTrouble(m);
            tell(errHandler(), kQelMsgTextNotStored);
            return 0;
        }
    }
    // Only a text that is really in the file is remembered.
    textLength_ = static_cast<int32_t>(n);
    textOffset_ = at;
    return 1;
}

// Returns the text's length, 0 when none is stored and -1 when reading fails, so callers must test
// for a negative result before using it as a size.
int QelHistoryResult::getText(QelTextBuffer& out) {
    out.clear();
    if (!companion_ || textLength_ == 0) return 0;
    if (VekMsg* m = out.resizeUp(textLength_)) {
        VekReportWarning(m);
        return -1;
    }
    long count = 0;
    if (VekMsg* m = companion_->read(VekFileOffset::fromInt64(textOffset_), out.data(),
                                     static_cast<unsigned long>(textLength_), count)) {
        VekReportTrouble(m);
        std::string at = std::to_string(textOffset_);
        tell(errHandler(), kQelMsgTextNotRead, {at.c_str()});
        return -1;
    }
    out.length(textLength_);
    return textLength_;
}

int QelHistoryResult::writeHistoryRecord(FILE* out) {
    if (!companion_) {
        if (errHandler()) errHandler()->warning("%s", "No Text Saved for this query. You have disable this feature.");
        return 0;
    }
    QelTextBuffer text;
    int n = getText(text);
    if (n < 0) {
        tell(errHandler(), kQelMsgEntryTextUnreadable);
        return 0;
    }
    unsigned char head[8];
    putBig32(head, static_cast<uint32_t>(kind()));
    putBig32(head + 4, static_cast<uint32_t>(n));
    unsigned char tail[6];
    putBig32(tail, static_cast<uint32_t>(hitCount_));
    tail[4] = 'N';
    tail[5] = 'N';
    // An empty text skips its write and gives a record of 14 bytes; three characters give 8 + 3 +
    // 6 = 17.
    if (std::fwrite(head, 1, 8, out) != 8 || (n > 0 && std::fwrite(text.data(), 1, n, out) != static_cast<size_t>(n)) ||
        std::fwrite(tail, 1, 6, out) != 6) {
        tell(errHandler(), kQelMsgEntryShortWrite);
        return 0;
    }
    // Buffered bytes may fail only when they reach the file, so success is not reported before the
    // flush.
    if (std::fflush(out) != 0) {
        tell(errHandler(), kQelMsgEntryShortWrite);
        return 0;
    }
    return 1;
}

int QelHistoryResult::readHistoryRecord(FILE* in) {
    uint32_t kind = 0, length = 0;
    if (!readBig32(in, &kind) || !readBig32(in, &length)) {
        tell(errHandler(), kQelMsgEntryShortRead);
        return 0;
    }
    // A length beyond what a stored text can be is damage, not a text.
    if (length > static_cast<uint32_t>(INT32_MAX)) {
        tell(errHandler(), kQelMsgEntryShortRead);
        return 0;
    }
    std::vector<unsigned char> bytes;
    while (bytes.size() < length) {
        // A text of 2500 bytes is read in steps of 1024, 1024 and 452, memory growing just ahead
        // of each read.
        size_t step = std::min<size_t>(kReadStep, length - bytes.size());
        size_t had = bytes.size();
        try {
            bytes.resize(had + step);
        } catch (const std::bad_alloc&) {
            VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
            return 0;
        }
        if (std::fread(bytes.data() + had, 1, step, in) != step) {
            tell(errHandler(), kQelMsgEntryShortRead);
            return 0;
        }
    }
    uint32_t hits = 0;
    unsigned char marker[2];
    if (!readBig32(in, &hits) || std::fread(marker, 1, 2, in) != 2) {
        tell(errHandler(), kQelMsgEntryShortRead);
        return 0;
    }
    if (marker[0] != 'N' || marker[1] != 'N') {
        VekReportTrouble(VekError(kQelHistoryBadMarker, nullptr));
        return 0;
    }
    QelTextBuffer text;
    if (length > 0) {
        if (VekMsg* m = text.put(bytes.data(), static_cast<long>(length))) {
            VekReportWarning(m);
            return 0;
        }
    }
    // The text goes into this object's own companion file. Kind and hit count are set after it is
    // accepted, so a record that fails leaves both as they were.
    if (!setText(text)) {
        tell(errHandler(), kQelMsgEntryTextRefused);
        return 0;
    }
    setKind(static_cast<int32_t>(kind));
    hitCount_ = static_cast<int32_t>(hits);
    return 1;
}
