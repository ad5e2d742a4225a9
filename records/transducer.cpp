// Record text cut into numbered lines.
#include "records/transducer.h"

#include <algorithm>
#include <cstring>

#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "records/builtins.h"
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

namespace {
// Cuts the text of a record view into lines counted from 0. The source fills one buffer chunk by
// chunk, and readLine copies from it up to a line feed or the width limit, counts the line and now
// and then stores a checkpoint. Seeks go back to a checkpoint and read forward from there, so
// seeking and reading share the same state. sourceOffset_ belongs to the end of the buffered text,
// not to the next line, so whatever moves it must also empty the buffer, as reset and restore do.
constexpr long kChunk = 16384;
}  // namespace

QelTextLinesTransducer::QelTextLinesTransducer(QelErrorHandler* eh, QelViewableMixin* base) : QelObject(eh) {
    source_ = qelVekRecordOf(base);
    if (!source_) {
        created(0);
        if (eh) eh->internal(kQelMsgTransducerNoText);
        return;
    }
    QelRecordDatabase* db = qelRecordDatabase(base->dbhandle());
    // Only a character set with exactly two bytes for every character is read in units of two; one
    // with a varying length goes through readBytes.
    wide_ = db && db->minBytesPerCharacter() == db->maxBytesPerCharacter() && db->minBytesPerCharacter() == 2;
    // Text is pulled from the record in chunks of the buffer's capacity:
    // 16 KiB keeps a plain file to one read per 16 KiB instead of one per
    // line or two.
    long size = kChunk;
    // The buffer holds at least two full source lines: a width of 10000 raises the size from 16384
    // to 20000.
    if (source_->hardCr() && source_->width() > 0) {
        width_ = source_->width();
        if (2 * width_ > size) size = 2 * width_;
    }
    if (buffer_.resize(size) || buffer_.size() < size) {
        created(0);
        if (eh) {
            eh->internal(kQelMsgTransducerNoBuffers);
            eh->warning("%s", vkstring(245));
        }
        return;
    }
    // Set last, so that after a failed construction the destructor finds null here and does not
    // release the caller's reference.
    base_ = base;
}

QelTextLinesTransducer::~QelTextLinesTransducer() {
    if (base_) base_->unlink();
}

QelViewableMixin* QelTextLinesTransducer::asProtocol(const char* protocol, const char* policy) {
    return base_ ? base_->asProtocol(protocol, policy) : nullptr;
}

void* QelTextLinesTransducer::protocolInterface(const char* protocol) {
    // The address travels as void*, so it must first be cast to the mixin: with several base
    // classes the mixin part can lie at another address than the object.
    if (protocol && !std::strcmp(protocol, kQelTextLinesProtocol)) return static_cast<QelTextLinesMixin*>(this);
    return nullptr;
}

void* QelTextLinesTransducer::dbhandle() { return base_ ? base_->dbhandle() : nullptr; }
long QelTextLinesTransducer::docid() { return base_ ? base_->docid() : 0; }

int QelTextLinesTransducer::reset() {
    buffer_.clear();
    sourceOffset_ = line_ = field_ = extra_ = 0;
    return 1;
}

int QelTextLinesTransducer::refill() {
    buffer_.clear();
    // field_ and sourceOffset_ go in as the place to read from and are moved on by the record. An
    // end and a failure look alike to the callers: both give 0.
    long n = source_->readText(buffer_, field_, sourceOffset_);
    if (n < 1) {
        buffer_.clear();
        return 0;
    }
    return 1;
}

void QelTextLinesTransducer::restore(const QelLineCheckpoint& c) {
    buffer_.clear();
    line_ = c.line;
    field_ = c.field;
    sourceOffset_ = c.position;
    extra_ = c.extra;
}

long QelTextLinesTransducer::readBytes(QelTextBuffer& out) {
    const long limit = std::min(out.size() - 1, width_ - 1);
    unsigned char* o = out.data();
    long copied = 0;
    while (copied < limit) {
        if (buffer_.atPos() >= buffer_.length() && !refill()) {
            ended_ = 1;
            break;
        }
        const unsigned char* from = buffer_.data() + buffer_.atPos();
        // The search for the line feed covers only bytes that still fit. With width 256 and a
        // large enough out, 300 bytes plus a line feed come out as lines of 255 and 46 bytes.
        long n = std::min(buffer_.length() - buffer_.atPos(), limit - copied);
        const void* lf = std::memchr(from, '\n', static_cast<size_t>(n));
        if (lf) n = static_cast<const unsigned char*>(lf) - from + 1;
        std::memcpy(o + copied, from, static_cast<size_t>(n));
        copied += n;
        buffer_.atPos(buffer_.atPos() + n);
        if (lf) break;
    }
    o[copied] = 0;
    out.length(copied);
    return copied;
}

long QelTextLinesTransducer::readWide(QelTextBuffer& out) {
    // The limit counts bytes, not characters: width 256 gives 255, so at most 127 units (254
    // bytes) are copied, and two bytes stay free for the wide terminator.
    const long limit = std::min(out.size() - 2, width_ - 1);
    unsigned char* o = out.data();
    long copied = 0;
    while (copied + 2 <= limit) {
        if (buffer_.length() - buffer_.atPos() < 2) {
            if (!refill() || buffer_.length() < 2) {
                ended_ = 1;
                break;
            }
        }
        long at = buffer_.atPos();
        unsigned short unit;
        std::memcpy(&unit, buffer_.data() + at, 2);
        std::memcpy(o + copied, &unit, 2);
        copied += 2;
        buffer_.atPos(at + 2);
        if (unit == 10) break;
    }
    o[copied] = 0;
    o[copied + 1] = 0;
    out.length(copied);
    return copied;
}

long QelTextLinesTransducer::readLine(QelTextBuffer& out) {
    out.clear();
    // Four bytes are the least that hold one wide unit and its two-byte terminator.
    if (out.size() < 4 && out.resize(256)) return -1;
    // The state is taken before reading, because a checkpoint must describe the start of this
    // line. With sourceOffset_ at 16384, 16384 bytes buffered and 100 of them used, the line
    // starts at 100.
    const long line = line_, field = field_, extra = extra_;
    const long position = sourceOffset_ - (buffer_.length() - buffer_.atPos());
    ended_ = 0;
    long copied = wide_ ? readWide(out) : readBytes(out);
    // A last line without a line feed meets the end while copying and must still be counted; after
    // a final line feed the end shows up in a read that copies nothing, and line_ is already the
    // total.
    if (ended_ && total_ == -1) total_ = line_ + (copied > 0 ? 1 : 0);
    // Only lines beyond the newest checkpoint add one, so rereading after a backward seek makes no
    // duplicates and the list stays ascending. Running out of memory here just makes later seeks
    // longer.
    if (checkpoints_.empty() || checkpoints_.back().line + kQelCheckpointSpacing < line) {
        try {
            checkpoints_.push_back(QelLineCheckpoint{line, field, position, extra});
        } catch (const std::bad_alloc&) {
        }
    }
    if (copied == 0) return 0;
    ++line_;
    return field_;
}

long QelTextLinesTransducer::seekLine(long origin, long offset) {
    // Origin 2 counts back from numLines, which is an estimate until the end has been read once;
    // origin 1 is relative, others absolute.
    long target = origin == 2 ? numLines() - offset : origin == 1 ? line_ + offset : offset;
    if (target < 0) target = 0;
    if (target < line_ || target > line_ + kQelCheckpointSpacing) {
        for (auto it = checkpoints_.rbegin(); it != checkpoints_.rend(); ++it) {
            if (it->line <= target) {
                restore(*it);
                break;
            }
        }
    }
    if (line_ > target && !reset()) return -1;
    if (target > line_) {
        // The scratch buffer is at least width_ bytes, so that skipped lines are cut by the width
        // and not by the buffer.
        QelTextBuffer scratch(std::max(width_, 256L) * (wide_ ? 2 : 1));
        if (scratch.size() < 4) {
            VekReportWarning(VekErrorArgs(kVekErrOutOfMemory, {""}));
            return -1;
        }
        while (line_ < target)
            if (readLine(scratch) <= 0) break;
    }
    // This can be less than the target when the text ends first, so callers must look at the line
    // they got.
    return line_;
}

int QelTextLinesTransducer::seekField(long f) {
    if (seekLine(0, 0) < 0) return 0;
    QelTextBuffer scratch(256);
    if (scratch.size() < 256) {
        VekReportWarning(VekErrorArgs(kVekErrOutOfMemory, {""}));
        return 0;
    }
    long r;
    do {
        r = readLine(scratch);
    } while (r != f && r > 0);
    if (r != f) {
        if (!checkpoints_.empty() && checkpoints_.front().line == 0)
            restore(checkpoints_.front());
        else
            reset();
        return 0;
    }
    if (seekLine(1, -1) < 0) {
        if (errHandler()) errHandler()->internal(kQelMsgFieldFirstLine);
        return 0;
    }
    return 1;
}

long QelTextLinesTransducer::nextField() {
    if (errHandler()) errHandler()->internal(kQelMsgTransducerNextField);
    return -1;
}

long QelTextLinesTransducer::numLines() {
    if (total_ >= 0) return total_;
    long average = 0;
    const char* s = vkstring(63);
    while (*s >= '0' && *s <= '9' && average < 100000000) average = average * 10 + (*s++ - '0');
    // Before the end is known the count is estimated from the leading digits of the string: 79 and
    // a length of 8000 give 8000 / 80 = 100. Adding 1 also avoids dividing by zero when there are
    // no digits.
    long length = source_->textLength();
    return length < 0 ? 0 : length / (average + 1);
}

int QelTextLinesTransducer::setWidth(long n) {
    if (source_->hardCr()) return 0;
    // readBytes keeps one byte of the width back, so a width of 1 would never yield a byte.
    if (n < 2) return 0;
    if (buffer_.size() < n) {
        if (VekMsg* m = buffer_.resize(2 * n)) {
            VekReportWarning(m);
            return 0;
        }
    }
    width_ = n;
    reset();
    return 1;
}

// ---- Factory functions ----------------------------------------------------

const char* vekRecordProtocolOn() { return kQelVekRecordProtocol; }
const char* textLinesProtocolOn() { return kQelTextLinesProtocol; }
const char* transducerPairs() { return QelTextLinesTransducer::kPairs; }

QelViewableMixin* transducerCreate(QelErrorHandler* eh, const char*, const char*, QelViewableMixin* on) {
    QelTextLinesTransducer* t = new QelTextLinesTransducer(eh, on);
    if (t && t->created()) return t;
    delete t;
    if (eh) eh->internal(kQelMsgTransducerNotMade);
    return nullptr;
}
