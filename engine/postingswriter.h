// The postings list writer: builds one term's list in a caller's buffer, hit
// by hit or by whole encoded sub-lists, and writes it out as a dictionary
// entry (postings.h): inline when short, else as a block list whose middle
// entries go to a newly allocated page-store extent.
//
// Buffer. The caller gives capacity + block size + 63 bytes; the list's
// bytes (the first hit, then the entries) begin one block size in, so that
// the extent write may take up to one block of filler from in front of the
// entries (whole blocks written at once) and an entry may run past the
// capacity. The middle entries (hits 2 to count - 1) never exceed the
// capacity.
//
// As a query node it replays the hits written so far, one per call.
#ifndef QEL_ENGINE_POSTINGSWRITER_H
#define QEL_ENGINE_POSTINGSWRITER_H

#include <cstdint>

#include "engine/postings.h"
#include "engine/querynode.h"

class QelPageManager;

enum : int32_t {
    kQelPostingsWriteFailed = 364571,  // (entry length word, middle bytes)
};

class QelPostingsWriter : public QelQueryNode {
public:
    // postType 0-3 (numeric and universal lists: 1); threshold is the
    // inverted file's out-of-line threshold, inlineLimit the longest middle
    // that stays inline with threshold 0. An unsupported postings type or a
    // buffer too small is reported in *status.
    QelPostingsWriter(QelSearchContext* context, int32_t threshold, int32_t inlineLimit,
                      uint8_t* buffer, int32_t capacity, int32_t blockSize, int32_t postType,
                      VekMsg** status);

    // Bytes the caller's buffer needs.
    static int32_t bufferBytes(int32_t capacity, int32_t blockSize) {
        return capacity + blockSize + 63;
    }
    // Room entryOut of flushList needs.
    static constexpr int32_t kMaxEntryBytes = kQelMaxListHeaderLength + kQelMaxInlineHitBytes;

    void reset();
    // 0 added, 1 no room (nothing changed). Hits come in hit order; at the
    // field and document levels a hit equal at the level to the last one is
    // already in the list and is absorbed (0).
    int32_t addHit(const QelHit& hit);
    // Writes the entry into entryOut (kMaxEntryBytes) and its length into
    // *entryLength, then empties the writer. Failures: 364571 wrapping the
    // page store's result; the writer is kept.
    [[nodiscard]] VekMsg* flushList(QelPageManager* store, uint8_t* entryOut, long* entryLength);

    // Whole sub-lists: middle bytes (length of them, hits 2 to count - 1
    // encoded at this writer's level), first and last hit, hit count.
    bool fitsRun(int32_t length, const QelHit& first, const QelHit& last, int32_t count) const;
    // Appends a sub-list whose hits all follow the writer's: 1, or 0 when it
    // does not fit (or its middle bytes are malformed).
    int32_t appendRun(int32_t length, const uint8_t* middle, const QelHit& first,
                      const QelHit& last, int32_t count);
    // A quick estimate for insertRun (a and b: the sub-list's first and last).
    bool fitsFront(int32_t length, const QelHit& a, const QelHit& b, int32_t count) const;
    // Puts a sub-list whose hits all precede the writer's in front of them:
    // 1, or 0 when it does not fit.
    int32_t insertRun(int32_t length, const uint8_t* middle, const QelHit& first,
                      const QelHit& last, int32_t count);
    // After another party wrote an encoded list (first hit and entries) of
    // length bytes at bufferStart().
    void restart(int32_t length, int32_t count, const QelHit& last, int32_t lastEntryLength);

    uint8_t* bufferStart() const { return start_; }
    int32_t hitCount() const { return count_; }
    const QelHit& firstHit() const { return first_; }
    const QelHit& lastHit() const { return last_; }
    int32_t middleLength() const { return count_ < 2 ? 0 : static_cast<int32_t>(lastEntry_ - entries_); }
    // The list's bytes so far (first hit and entries).
    int32_t writtenLength() const { return static_cast<int32_t>(write_ - start_); }
    int32_t level() const { return level_; }

    // One hit per call: the first, the middle entries, the last, then null.
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    void rewind() override;
    bool isTrivial() const override { return count_ == 0; }

private:
    // Encodes the last hit of a sub-list against its hit before; -1 when the
    // middle bytes cannot be decoded.
    int32_t encodeRunLast(uint8_t* out, int32_t length, const uint8_t* middle,
                          const QelHit& first, const QelHit& last, int32_t count) const;
    bool sameAtLevel(const QelHit& a, const QelHit& b) const;

    int32_t threshold_;
    int32_t inlineLimit_;
    int32_t count_ = 0;
    uint8_t* start_;
    int32_t capacity_;
    int32_t reserve_;
    QelHit first_;
    QelHit last_;
    uint8_t* write_;
    uint8_t* lastEntry_;
    uint8_t* entries_;
    QelHit replay_;
    int32_t replayIndex_ = 0;
    uint8_t* replayAt_ = nullptr;
    int32_t postType_;
    int32_t level_;
};

#endif
