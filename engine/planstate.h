// Per-document evaluation: a query tree evaluated against the words of one
// document instead of the inverted file (highlighting, per-document hit
// calls). Every expanding term becomes a QelBufferedStream registered with
// the tree's QelPlanState; the plan state pulls the document's words from a
// token iterator, offers each word's key to every stream's term source and
// gives each accepting stream a copy of the word's hit, whose extra word
// points at a copy of the word's detail record.
//
// A stream's ring grows as long as memory allows: hits of a document are
// never dropped; running out of memory is reported.
#ifndef QEL_ENGINE_PLANSTATE_H
#define QEL_ENGINE_PLANSTATE_H

#include <cstdint>

#include "engine/querynode.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

class QelTermSource;
class QelBufferedStream;

// A detail record: four words the token iterator describes a word with
// (hits of an expanded tree are ordered by words 0 and 2).
struct QelHitDetail {
    int32_t word[4] = {};
};

// What the plan state reads a document's words from; the highlighter's
// token iterator implements it.
class QelHitTokenIterator {
public:
    virtual ~QelHitTokenIterator() = default;
    // The next word's text, its hit and its detail; *hit null at the end.
    [[nodiscard]] virtual VekMsg* next(QelTextBuffer& token, const QelHit** hit,
                                       const QelHitDetail** detail) = 0;
};

class QelPlanState {
public:
    QelPlanState() = default;
    QelPlanState(const QelPlanState&) = delete;
    QelPlanState& operator=(const QelPlanState&) = delete;
    ~QelPlanState();

    // Registers a stream (not owned); 0x40020 when the array cannot grow.
    [[nodiscard]] VekMsg* addStream(QelBufferedStream* stream);
    // A stream that goes away first unregisters.
    void removeStream(QelBufferedStream* stream);
    // The next word to the streams that accept it; false at the end of the
    // document or on a failure (in *status).
    bool pump(VekMsg** status);
    // A new document: the old iterator goes, every stream is emptied, the
    // details are freed.
    void rewind(QelHitTokenIterator* iterator);
    void holdDetail(const QelHitDetail*) {}
    int32_t streamCount() const { return count_; }
    int32_t detailCount() const { return details_; }

private:
    [[nodiscard]] VekMsg* copyDetail(const QelHitDetail* detail, const QelHitDetail** out);
    void freeDetails();

    QelHitTokenIterator* iterator_ = nullptr;
    QelBufferedStream** streams_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
    QelHitDetail** blocks_ = nullptr;
    int32_t blockCount_ = 0;
    int32_t blockCapacity_ = 0;
    int32_t details_ = 0;
    QelTextBuffer token_{64};
};

// A ring of hits, oldest first.
class QelPostingRing {
public:
    QelPostingRing() = default;
    QelPostingRing(const QelPostingRing&) = delete;
    QelPostingRing& operator=(const QelPostingRing&) = delete;
    ~QelPostingRing();
    // Room for n hits; false when memory runs out.
    bool reserve(int32_t n);
    // Grows to 2 x capacity + 10 when one free slot is left; 0x40020 when
    // that fails (the hit is not stored).
    [[nodiscard]] VekMsg* push(const QelHit& hit);
    // The oldest hit, or false when empty.
    bool pop(QelHit* out);
    void clear() { read_ = write_ = 0; }
    int32_t size() const { return write_ >= read_ ? write_ - read_ : capacity_ - read_ + write_; }
    int32_t capacity() const { return capacity_; }

private:
    QelHit* hits_ = nullptr;
    int32_t capacity_ = 0;
    int32_t read_ = 0;
    int32_t write_ = 0;
};

class QelBufferedStream : public QelQueryNode {
public:
    // Takes over the caller's reference of the source and registers with
    // the plan; a failure (0x40020) is left in *status.
    QelBufferedStream(QelSearchContext* context, QelTermSource* source, QelPlanState* plan,
                      VekMsg** status);
    ~QelBufferedStream() override;

    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    void rewind() override { ring_.clear(); }
    void restrictFields(QelFieldSet& set) const override;
    void collectFields(QelFieldSet& set) const override;

    QelTermSource* source() const { return source_; }
    [[nodiscard]] VekMsg* push(const QelHit& hit) { return ring_.push(hit); }
    int32_t buffered() const { return ring_.size(); }

private:
    QelTermSource* source_;
    QelPostingRing ring_;
    QelPlanState* plan_;
    QelHit current_;
};

#endif
