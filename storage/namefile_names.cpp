// QelContnrListFile: finding, reading, adding, renaming and removing names,
// and copying a name file.
#include <cstring>

#include "storage/btreefile.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"
#include "qel/vekstring.h"
#include "storage/namefile_walk.h"
#include "storage/recordformat.h"

using namespace qelrecord;

namespace {

bool warned(VekMsg* m) {
    if (!m) return false;
    VekReportWarning(m);
    return true;
}

// The value-index data of record n: its number, big-endian.
void numberBytes(long n, unsigned char out[kValueSize]) {
    // Index data is big-endian whatever the file's own flag says, so record 258 is stored as 00 00
    // 01 02 even while the record values are still little-endian.
    putValue(out, static_cast<int32_t>(n), true);
}

}  // namespace

// Unlike writeBuffered, which leaves an unchanged record in place, this always ends with an empty
// buffer. It is needed before buffer_ serves as scratch space or the records change underneath it.
bool QelContnrListFile::settleBuffer() {
    if (!writeBuffered()) return false;
    clearBuffer();
    return true;
}

// With a value index the answer comes from the B-tree alone and the buffer stays untouched;
// without one the records are walked until a name matches.
long QelContnrListFile::findNumber(const void* name, long length) {
    if (length < 0 || length > keyLength_ || (!name && length > 0)) {
        internal(2442);
        return 0;
    }
    if (valueIndex_) {
        unsigned char data[kMaxRecord + 1];
        uint16_t got = kMaxRecord;
        VekMsg* m = valueIndex_->find(name, static_cast<uint16_t>(length), data, got);
        if (m) {
            // An absent name is an ordinary answer and is not reported; other failures give a
            // warning and the same 0.
            if (!qelrecord::absent(m)) warned(m);
            return 0;
        }
        if (got != kValueSize) return 0;
        long n = qelrecord::getValue(data, true);
        return n > 0 ? n : 0;
    }
    if (!isOpen() || count() == 0) return 0;
    // Lengths are compared first, so "ab" (record length 6, name length 2) does not match "abc". A
    // record of length 0 counts as an empty name.
    auto holds = [&]() {
        long stored = recordLength_ >= kValueSize ? recordLength_ - kValueSize : 0;
        return stored == length &&
               (length == 0 || std::memcmp(buffer_ + kValueSize, name, static_cast<std::size_t>(length)) == 0);
    };
    // The number is tested first because a cleared buffer would otherwise match an empty name.
    if (bufferedNumber_ && holds()) return bufferedNumber_;
    // Done before the walk so that a failed write gives -1; a failure inside the walk ends as 0.
    if (!writeBuffered()) return -1;
    long found = 0;
    int r = qelNameFileWalk(*dataFile_, [&](long n) {
        if (!bringIn(n)) return -1;
        if (!holds()) return 0;
        found = n;
        return 1;
    });
    return r > 0 ? found : 0;
}

int QelContnrListFile::getName(long n, void* buffer, long& length) {
    // The room is measured against the key length, not the stored name: with a key length of 32, a
    // 10-byte buffer is refused even for a 5-byte name.
    if (keyLength_ > length) {
        internal(2443, {decimal(length).c_str(), decimal(keyLength_).c_str()});
        return 0;
    }
    if (!bringIn(n)) return 0;
    long stored = recordLength_ >= kValueSize ? recordLength_ - kValueSize : 0;
    if (stored > 0) std::memcpy(buffer, buffer_ + kValueSize, static_cast<std::size_t>(stored));
    length = stored;
    return 1;
}

long QelContnrListFile::getValue(long n) {
    // A value set but not yet written is seen here, since bringIn keeps the record when it is
    // already buffered.
    if (!bringIn(n)) return -1;
    return value_;
}

int QelContnrListFile::setValue(long n, int32_t value) {
    if (!bringIn(n)) {
        internal(2444, {decimal(n).c_str()});
        return 0;
    }
    // Only value_ changes here; writeBuffered puts it into the first four bytes of the record
    // later.
    value_ = value;
    ++dirty_;
    return 1;
}

int QelContnrListFile::removeName(long n) {
    if (!dataFile_) return 0;
    if (valueIndex_) {
        // The index is keyed by name, so the record must be read first. A pending rename has
        // already changed the index, which makes the buffered name the right key.
        if (!bringIn(n)) return 0;
        long stored = recordLength_ >= kValueSize ? recordLength_ - kValueSize : 0;
        if (warned(valueIndex_->remove(buffer_ + kValueSize, static_cast<uint16_t>(stored))))
            return 0;
    }
    if (!dataFile_->remove(n)) return 0;
    // A pending change to the removed record is dropped, or the next writeBuffered would write to
    // its number. Another buffered record keeps its changes.
    if (n == bufferedNumber_) clearBuffer();
    return 1;
}

int QelContnrListFile::rename(long n, const void* name, long length) {
    if (length < 0 || length > keyLength_ || (!name && length > 0)) {
        internal(2445, {decimal(keyLength_).c_str()});
        return 0;
    }
    if (!bringIn(n)) {
        internal(2444, {decimal(n).c_str()});
        return 0;
    }
    long stored = recordLength_ >= kValueSize ? recordLength_ - kValueSize : 0;
    // This points into buffer_, so the index entry must be removed before the new name overwrites
    // it.
    const unsigned char* old = buffer_ + kValueSize;
    bool same = stored == length &&
                (length == 0 || std::memcmp(old, name, static_cast<std::size_t>(length)) == 0);
    if (valueIndex_ && !same) {
        // The new entry goes in first: when it cannot (a name that another
        // record holds, a full store), the index still finds the old name.
        unsigned char number[kValueSize];
        numberBytes(n, number);
        if (warned(valueIndex_->insert(name, static_cast<uint16_t>(length), number, kValueSize)))
            return 0;
        if (warned(valueIndex_->remove(old, static_cast<uint16_t>(stored)))) {
            // Undo after a failure: the first failure is the answer.
            vkIgnore(valueIndex_->remove(name, static_cast<uint16_t>(length)));
            return 0;
        }
    }
    // Clears the whole name area so that a shorter name leaves no bytes of the old one behind. The
    // value is kept in value_ and is not affected.
    std::memset(buffer_ + kValueSize, 0, static_cast<std::size_t>(bufferSize_ - kValueSize));
    if (length > 0) std::memcpy(buffer_ + kValueSize, name, static_cast<std::size_t>(length));
    recordLength_ = static_cast<uint16_t>(length + kValueSize);
    ++dirty_;
    return 1;
}

long QelContnrListFile::addName(const void* name, long length, int32_t value) {
    if (length < 0 || length > keyLength_ || (!name && length > 0)) {
        internal(2446, {decimal(keyLength_).c_str()});
        return 0;
    }
    if (!dataFile_ || !buffer_) return 0;
    // The buffer is about to be reused for the new record, so a pending change must reach the data
    // file first.
    if (!writeBuffered()) return 0;
    long high = dataFile_->highWaterNumber();
    if (high < 0) return 0;
    long number = high + 1;
    clearBuffer();
    // The record goes straight to the data file, not through writeBuffered, so its value is
    // encoded here.
    putValue(buffer_, value, bigEndian());
    if (length > 0) std::memcpy(buffer_ + kValueSize, name, static_cast<std::size_t>(length));
    uint16_t recordLength = static_cast<uint16_t>(length + kValueSize);
    if (!dataFile_->add(number, buffer_, recordLength)) {
        clearBuffer();
        return 0;
    }
    if (valueIndex_) {
        unsigned char bytes[kValueSize];
        numberBytes(number, bytes);
        if (warned(valueIndex_->insert(name, static_cast<uint16_t>(length), bytes, kValueSize))) {
            // A record the index does not know would be added again by the
            // next caller that looks for the name: take it back.
            dataFile_->remove(number);
            clearBuffer();
            return 0;
        }
    }
    // The buffer now matches the stored record and dirty_ is still 0, so a following getValue or
    // setValue needs no read.
    bufferedNumber_ = number;
    recordLength_ = recordLength;
    value_ = value;
    return number;
}

// ---- copying -------------------------------------------------------------------------------

int QelContnrListFile::copyTo(QelRecordContainerFile& o) {
    auto* other = dynamic_cast<QelContnrListFile*>(&o);
    if (!other || !dataFile_ || !other->dataFile_) {
        internal(2402, {o.fileName()});
        return 0;
    }
    // The target's buffer is emptied as well, because its records are about to change underneath
    // it.
    if (!writeBuffered() || !other->settleBuffer()) return 0;
    if (valueIndex_) {
        if (!other->valueIndex_) return 0;
        if (warned(valueIndex_->copyTo(*other->valueIndex_))) return 0;
    } else if (other->valueIndex_) {
        // The source has no index to copy, so the target's entries are built from the names.
        // Record numbers stay valid because the copy keeps them.
        int r = qelNameFileWalk(*dataFile_, [&](long n) {
            // A record that cannot be read ends the walk, not the copy.
            if (!bringIn(n)) return 1;
            long stored = recordLength_ >= kValueSize ? recordLength_ - kValueSize : 0;
            unsigned char bytes[kValueSize];
            numberBytes(n, bytes);
            if (warned(other->valueIndex_->insert(buffer_ + kValueSize,
                                                  static_cast<uint16_t>(stored), bytes,
                                                  kValueSize)))
                return -1;
            return 0;
        });
        if (r < 0) return 0;
    }
    return copyRecords(*other);
}

// The records go over as they are when both files store values in the same
// order; otherwise each value is read in this file's order and written in
// the other's, so that a copy of an old file reads right in a new one.
int QelContnrListFile::copyRecords(QelContnrListFile& other) {
    if (bigEndian() == other.bigEndian()) return dataFile_->copyTo(*other.dataFile_);
    // The walk below reads into buffer_ directly, so bufferedNumber_ must not go on claiming a
    // record there.
    if (!settleBuffer()) return 0;
    int r = qelNameFileWalk(*dataFile_, [&](long n) {
        uint16_t length = 0;
        if (!dataFile_->read(n, buffer_, length)) return -1;
        if (length > 0 && length < kValueSize) {
            internal(2431, {decimal(n).c_str(), fileName()});
            return -1;
        }
        // Only the four value bytes change: 1 stored as 01 00 00 00 becomes 00 00 00 01 in a
        // big-endian target. An empty record has no value to convert.
        if (length) putValue(buffer_, qelrecord::getValue(buffer_, bigEndian()), other.bigEndian());
        return other.dataFile_->add(n, buffer_, length) ? 0 : -1;
    });
    clearBuffer();
    return r < 0 ? 0 : 1;
}
