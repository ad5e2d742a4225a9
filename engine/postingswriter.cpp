/*
 * Builds one encoded postings list in a caller's buffer and stores it. The first hit lies at
 * start_, the later entries begin at entries_, and lastEntry_ and write_ bound the newest one, so
 * the bytes from entries_ to lastEntry_ are the middle that capacity_ limits. Hits arrive singly
 * through addHit or as encoded runs through appendRun (behind) and insertRun (in front). flushList
 * turns the list into a dictionary entry, inline or with its middle in an extent, and empties the
 * writer. Until then nextHits can replay the list.
 */
#include "engine/postingswriter.h"

#include <algorithm>
#include <cstring>

#include "qel/vekstring.h"
#include "storage/pagemanager.h"

// The buffer needs room beyond capacity: blockSize bytes in front of start_, which flushList may
// write out as filler, then the first hit, and one more entry at the end, because capacity bounds
// the middle without the last entry.
QelPostingsWriter::QelPostingsWriter(QelSearchContext* context, int32_t threshold,
                                     int32_t inlineLimit, uint8_t* buffer, int32_t capacity,
                                     int32_t blockSize, int32_t postType, VekMsg** status)
    : QelQueryNode(context),
      threshold_(threshold),
      inlineLimit_(inlineLimit),
      start_(buffer + blockSize),
      capacity_(capacity),
      reserve_(blockSize),
      write_(buffer + blockSize),
      lastEntry_(buffer + blockSize),
      entries_(buffer + blockSize),
      postType_(postType),
      level_(decodeLevelFor(postType)) {
    if (status) *status = nullptr;
    if (postingsClassFor(postType) < 0 || level_ < kQelLevelFull || !buffer || capacity < 0 ||
        blockSize < 0) {
        // The object exists even after a refusal, so it gets a level the encoders know; the caller
        // learns of the failure from status alone.
        level_ = kQelLevelFull;
        if (status) *status = VekErrorArgs(kQelPostingsMalformed, {"1"});
    }
}

void QelPostingsWriter::reset() {
    count_ = 0;
    write_ = lastEntry_ = entries_ = start_;
    rewind();
}

// At full level equal hits still count as different and are both stored. At field level a second
// position in the same document and field is a repeat.
bool QelPostingsWriter::sameAtLevel(const QelHit& a, const QelHit& b) const {
    if (a.document != b.document) return false;
    if (level_ == kQelLevelDocument) return true;
    if (level_ == kQelLevelField) return a.field == b.field;
    return false;
}

// Answers 0 when the hit is stored or dropped as a repeat, and 1 when it does not fit or cannot be
// encoded. After a 1 the list is unchanged, so the same hit can be added again once the list is
// flushed.
int32_t QelPostingsWriter::addHit(const QelHit& hit) {
    if (count_ == 0) {
        write_ = start_ + encodeFirstHit(start_, level_, hit);
        entries_ = lastEntry_ = write_;
        first_ = last_ = hit;
        count_ = 1;
        return 0;
    }
    if (sameAtLevel(last_, hit)) return 0;
    // The entry before this one becomes a middle entry: it must fit.
    if (write_ - entries_ > capacity_) return 1;
    int32_t n = encodeEntry(write_, level_, last_, hit);
    if (n <= 0) return 1;
    lastEntry_ = write_;
    write_ += n;
    last_ = hit;
    count_++;
    return 0;
}

// *entryLength must be set on entry, since the failure messages print it. After a failure the list
// stays in the buffer; after success the writer is empty.
VekMsg* QelPostingsWriter::flushList(QelPageManager* store, uint8_t* entryOut, long* entryLength) {
    if (count_ == 0) {
        *entryLength = 0;
        return nullptr;
    }
    int32_t m = middleLength();
    int32_t data = writtenLength();
    // A positive threshold decides by hit count, otherwise the middle's size decides. With
    // threshold 4, four hits stay inline and five go to an extent.
    bool inlineForm = threshold_ > 0 ? count_ <= threshold_ : m <= inlineLimit_;
    // An inline list holds at most 256 hit bytes; a longer one would be
    // refused by every reader, so it goes out of line whatever the limit.
    if (count_ < 2 || (inlineForm && data <= kQelMaxInlineHitBytes)) {
        int32_t n = writeInlineList(entryOut, count_, start_, data, threshold_, postType_);
        if (n <= 0) return VekErrorArgs(kQelPostingsWriteFailed, {decimal(*entryLength).c_str(),
                                                                  decimal(m).c_str()},
                                        VekErrorArgs(kQelPostingsMalformed, {"8"}));
        *entryLength = n;
        reset();
        return nullptr;
    }
    long want = m + (threshold_ != 0 ? 1 : 0);
    if (want < 1) want = 1;
    QelPageExtent extent;
    auto failed = [&](VekMsg* cause) {
        return VekErrorArgs(kQelPostingsWriteFailed, {decimal(*entryLength).c_str(), decimal(m).c_str()},
                            cause);
    };
    if (VekMsg* r = store->allocate(want, extent)) return failed(r);
    int32_t L = static_cast<int32_t>(extent.size);
    int32_t b = static_cast<int32_t>(store->blockSize());
    int32_t f = 0;
    // The middle ends exactly at the extent's end, and f bytes in front of it are written along to
    // fill up its first block. With b = 4096 and m = 5000, f is 4096 - 904 = 3192 and the write
    // takes 8192 bytes. The limits keep it from starting before the extent or reading before the
    // buffer.
    if (b > 0) f = std::min(b - m % b, L - m);
    f = std::min(f, reserve_ + static_cast<int32_t>(entries_ - start_));
    if (f < 0) f = 0;
    if (VekMsg* r = store->write(extent, L - m - f, entries_ - f, m + f)) {
        // Without this the extent would stay allocated with no entry naming it. The write failure
        // is the one reported.
        vkIgnore(store->release(extent));
        return failed(r);
    }
    int32_t n = writeBlockListEntry(entryOut, count_, first_, last_, m, extent, threshold_, postType_);
    if (n <= 0) {
        vkIgnore(store->release(extent));
        return failed(VekErrorArgs(kQelPostingsMalformed, {"3"}));
    }
    *entryLength = n;
    reset();
    return nullptr;
}

// A run comes without its last entry, which must be coded against the hit before it. That hit is
// found by decoding the middle: for count 4, two entries give hits 2 and 3, and the last is coded
// after hit 3. Answers 0 for one hit, and -1 when the middle does not hold exactly count - 2
// entries.
int32_t QelPostingsWriter::encodeRunLast(uint8_t* out, int32_t length, const uint8_t* middle,
                                         const QelHit& first, const QelHit& last,
                                         int32_t count) const {
    if (count < 2) return 0;
    QelHit before = first;
    if (count > 2) {
        const uint8_t* p = middle;
        size_t left = static_cast<size_t>(length);
        for (int32_t i = 0; i < count - 2; i++) {
            QelHit h;
            int32_t marker = 0;
            int32_t k = decodeEntry(p, left, level_, before, &h, &marker);
            if (k <= 0 || marker) return -1;
            p += k;
            left -= static_cast<size_t>(k);
            before = h;
        }
        if (left != 0) return -1;
    } else if (length != 0) {
        return -1;
    }
    int32_t n = encodeEntry(out, level_, before, last);
    return n > 0 ? n : -1;
}

// Makes the same size check as appendRun but does not decode the middle, so a malformed run can
// pass here and still be refused there.
bool QelPostingsWriter::fitsRun(int32_t length, const QelHit& first, const QelHit& last,
                                int32_t count) const {
    if (count_ == 0) return length <= capacity_;
    uint8_t link[kQelMaxEntryLength];
    int32_t a = encodeEntry(link, level_, last_, first);
    if (a <= 0) return false;
    (void)last;
    // The middle after the append: what is written now, the link entry and
    // the sub-list's middle bytes (its last entry becomes the new last).
    int64_t middle = (write_ - entries_) + (count > 1 ? a + int64_t{length} : 0);
    return middle <= capacity_;
}

// Answers 1 when the run is taken and 0 with the list unchanged: link and tail are encoded aside
// and checked before the list is touched. The middle must lie outside the writer's own buffer.
int32_t QelPostingsWriter::appendRun(int32_t length, const uint8_t* middle, const QelHit& first,
                                     const QelHit& last, int32_t count) {
    if (count < 1) return 0;
    if (count_ == 0) {
        // The sub-list becomes the list: its first hit, its middle, its last.
        uint8_t tail[kQelMaxEntryLength];
        int32_t t = encodeRunLast(tail, length, middle, first, last, count);
        if (t < 0 || length > capacity_) return 0;
        uint8_t* p = start_ + encodeFirstHit(start_, level_, first);
        entries_ = p;
        if (length > 0) std::memcpy(p, middle, static_cast<size_t>(length));
        p += length;
        lastEntry_ = count > 1 ? p : entries_;
        std::memcpy(p, tail, static_cast<size_t>(t));
        write_ = p + t;
        first_ = first;
        last_ = last;
        count_ = count;
        return 1;
    }
    uint8_t link[kQelMaxEntryLength];
    uint8_t tail[kQelMaxEntryLength];
    int32_t a = encodeEntry(link, level_, last_, first);
    int32_t t = encodeRunLast(tail, length, middle, first, last, count);
    if (a <= 0 || t < 0) return 0;
    int64_t newMiddle = (write_ - entries_) + (count > 1 ? a + int64_t{length} : 0);
    if (newMiddle > capacity_) return 0;
    uint8_t* p = write_;
    std::memcpy(p, link, static_cast<size_t>(a));
    // For a one-hit run the link is the new last entry; a longer run makes it a middle entry and
    // moves lastEntry_ on to the tail.
    lastEntry_ = p;
    p += a;
    if (count > 1) {
        if (length > 0) std::memcpy(p, middle, static_cast<size_t>(length));
        p += length;
        lastEntry_ = p;
        std::memcpy(p, tail, static_cast<size_t>(t));
        p += t;
    }
    write_ = p;
    last_ = last;
    count_ += count;
    return 1;
}

bool QelPostingsWriter::fitsFront(int32_t length, const QelHit& a, const QelHit& b,
                                  int32_t count) const {
    if (count_ == 0) return length <= capacity_;
    uint8_t tmp[kQelMaxEntryLength];
    // The last entry is measured here only for two hits, where a and b are its ends. insertRun
    // encodes it for longer runs too, so its own check decides.
    int32_t lastEntry = count == 2 ? encodeEntry(tmp, level_, a, b) : 1;
    int32_t link = encodeEntry(tmp, level_, b, first_);
    if (lastEntry <= 0 || link <= 0) return false;
    int64_t grown = int64_t{length} + (count > 1 ? lastEntry : 0) + link;
    return middleLength() + grown <= capacity_;
}

int32_t QelPostingsWriter::insertRun(int32_t length, const uint8_t* middle, const QelHit& first,
                                     const QelHit& last, int32_t count) {
    if (count < 1) return 0;
    if (count_ == 0) return appendRun(length, middle, first, last, count);
    uint8_t head[kQelMaxFirstHitLength];
    uint8_t tail[kQelMaxEntryLength];
    uint8_t link[kQelMaxEntryLength];
    int32_t h = encodeFirstHit(head, level_, first);
    int32_t t = encodeRunLast(tail, length, middle, first, last, count);
    // The old first hit was stored in full; now it follows the run's last hit and is coded as an
    // entry against it.
    int32_t k = encodeEntry(link, level_, last, first_);
    if (h <= 0 || t < 0 || k <= 0) return 0;
    int32_t front = (count > 1 ? length + t : 0) + k;  // entries in front of the old ones
    // The old first hit survives only as the link entry.
    int32_t oldFirst = static_cast<int32_t>(entries_ - start_);
    // With one old hit the link becomes the last entry and is not part of the middle. For length
    // 20, t 3 and k 2, front is 25: the new middle is 23 after one old hit, or 65 with an old
    // middle of 40.
    int64_t newMiddle = count_ == 1 ? front - k : int64_t{front} + middleLength();
    if (newMiddle > capacity_) return 0;
    int32_t oldEntries = static_cast<int32_t>(write_ - entries_);
    int32_t oldLastOffset = static_cast<int32_t>(lastEntry_ - entries_);
    uint8_t* newEntries = start_ + h;
    // The ranges can overlap, and the move must come first: the new head and run are written over
    // the place of the old entries.
    std::memmove(newEntries + front, entries_, static_cast<size_t>(oldEntries));
    (void)oldFirst;
    std::memcpy(start_, head, static_cast<size_t>(h));
    uint8_t* p = newEntries;
    if (count > 1) {
        if (length > 0) std::memcpy(p, middle, static_cast<size_t>(length));
        p += length;
        std::memcpy(p, tail, static_cast<size_t>(t));
        p += t;
    }
    std::memcpy(p, link, static_cast<size_t>(k));
    entries_ = newEntries;
    lastEntry_ = count_ == 1 ? p : newEntries + front + oldLastOffset;
    write_ = newEntries + front + oldEntries;
    first_ = first;
    count_ += count;
    return 1;
}

// Takes over a list already encoded at start_, such as the rest prependPart leaves; length
// includes the first hit. With length 40 and lastEntryLength 3 the last entry begins at offset 37.
void QelPostingsWriter::restart(int32_t length, int32_t count, const QelHit& last,
                                int32_t lastEntryLength) {
    write_ = start_ + length;
    lastEntry_ = write_ - lastEntryLength;
    last_ = last;
    count_ = count;
    if (count > 0) {
        int32_t marker = 0;
        int32_t n = decodeFirstHit(start_, static_cast<size_t>(length), level_, &first_, &marker);
        entries_ = start_ + (n > 0 ? n : 0);
        if (count == 1) lastEntry_ = entries_;
    } else {
        entries_ = lastEntry_ = start_;
    }
    rewind();
}

// insertRun moves the entries without calling this, so a replay begun before it must be rewound.
void QelPostingsWriter::rewind() {
    replayIndex_ = 0;
    replayAt_ = nullptr;
}

// Hands out one hit a call and ignores the target, so skipping is left to the caller. The hit is
// overwritten by the next call. Null with a clear status is the end; after a failure the position
// stays, and the next call fails again.
const QelHit* QelPostingsWriter::nextHits(VekMsg** status, int32_t* count, const QelHit* target) {
    (void)target;
    if (status) *status = nullptr;
    if (count) *count = 0;
    if (replayIndex_ >= count_) return nullptr;
    if (replayIndex_ == 0) {
        replay_ = first_;
        replayAt_ = entries_;
    } else if (replayIndex_ == count_ - 1) {
        // The last hit is kept whole, so decoding covers just the middle: for four hits, the
        // second and third. replay_ is also the base for the next entry.
        replay_ = last_;
    } else {
        QelHit h;
        int32_t marker = 0;
        int32_t n = decodeEntry(replayAt_, static_cast<size_t>(lastEntry_ - replayAt_), level_,
                                replay_, &h, &marker);
        if (n <= 0 || marker) {
            if (status) *status = VekErrorArgs(kQelPostingsMalformed, {"7"});
            return nullptr;
        }
        replayAt_ += n;
        replay_ = h;
    }
    replay_.score = 1;
    replay_.extra = 0;
    replayIndex_++;
    if (count) *count = 1;
    return &replay_;
}
