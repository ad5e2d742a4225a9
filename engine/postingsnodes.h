// Postings leaves: the query nodes that hand out the hits of one stored
// postings list (postings.h), one class per form, made by decodeHitList;
// QelHitCursor, which walks the blocks of any node and seeks to a target;
// QelPostingsReader, a hit-by-hit reader over one leaf; QelSingleHitNode,
// which yields one given hit.
//
// Leaves keep one hit block for their life (allocated on the first call) and
// decode into it: no allocation per hit or per block. Block leaves read
// their extent in chunks bounded by the context's block size and charged to
// its budget; the first and last hit kept in the dictionary entry let a seek
// beyond a list's end finish without reading the extent.
//
// Leaves compare hits with a target by the list's level (full: document,
// field, position; field level: document, field; document level: document)
// and without the count rule of hitPrecedes.
#ifndef QEL_ENGINE_POSTINGSNODES_H
#define QEL_ENGINE_POSTINGSNODES_H

#include <cstdint>

#include "engine/postings.h"
#include "engine/querynode.h"
#include "qel/textbuffer.h"

class QelPageManager;
class QelFieldSet;
struct QelDictionaryStats;

enum : int32_t {
    kQelPostingsChunkOverflow = 364566,  // a chunk cannot hold one more entry
    kQelPostingsChainOverflow = 364568,  // a chain buffer cannot hold one more sub-list
    kQelPostingsNoMemory = 364548,       // no memory to read a page list's extent for a report
};

// A cursor over a node's blocks. It owns the node only through destroy().
struct QelHitCursor {
    QelQueryNode* node = nullptr;
    int32_t requested = 0;  // always 0: the node's default
    const QelHit* start = nullptr;
    const QelHit* last = nullptr;
    const QelHit* current = nullptr;
    bool active = false;

    QelHitCursor() = default;
    explicit QelHitCursor(QelQueryNode* n) { reset(n); }
    // Takes another node (the old one is not deleted).
    void reset(QelQueryNode* n) {
        node = n;
        active = n != nullptr;
        start = last = current = nullptr;
    }
    // Deletes the node and clears the block.
    void destroy();
    // The first hit not before the target (see the seek rules in the
    // source); without a target, or past the block, fetches a new block.
    const QelHit* seek(VekMsg** status, const QelHit* target);
    // One hit forward, fetching the next block past the end of this one
    // (inline: every hit of a query passes through here).
    const QelHit* next(VekMsg** status) {
        if (!active) return nullptr;
        if (current && current < last) return ++current;
        return seek(status, nullptr);
    }
    const QelHit* hit() const { return active && current && current <= last ? current : nullptr; }
};

// The common part of the leaves.
class QelPostingsNode : public QelQueryNode {
public:
    QelPostingsNode(QelSearchContext* context, int32_t count, const QelHit& first,
                    const QelHit& last, int32_t level);
    ~QelPostingsNode() override;

    // Reference count: 1 at construction; dropRef deletes at 0.
    void addRef() { ++references_; }
    void dropRef() {
        if (--references_ <= 0) delete this;
    }

    // Keeps the first field set given (one reference).
    void attach(QelFieldSet* fields) override;
    QelQueryNode* prepare(int32_t* documentCount, int32_t mode, VekMsg** status) override;
    // The term text and "[" hit count "]"; nothing without a term text.
    void describe(VekString& text) const override;

    // Bytes of the middle entries (hits 2 to count - 1).
    virtual int32_t middleLength() const = 0;
    // The middle entries themselves (inline: from the copy; block: the
    // extent is read whole, without budget, and stays with the leaf until
    // release); 0 and null for a page list. A read failure is the result.
    [[nodiscard]] virtual VekMsg* middleBytes(int32_t* length, const uint8_t** start);

    // In-place prepend of new hits in front of a stored block (block leaves
    // only; the other forms answer 0 and change nothing).
    //
    // prependAll: the new bytes are a complete encoded list (first hit and
    // entries, at this leaf's level) of newCount hits ending in lastNew, all
    // before the leaf's first hit. When the new entries and the entry that
    // links lastNew to the leaf's first hit are shorter than the free room
    // B, they are written into the extent ending at B, the term's new
    // dictionary entry goes to entryOut (kQelMaxListHeaderLength bytes) and
    // *entryLength, and the answer is 1. 0: no room, nothing changed (or a
    // failure, in *status).
    virtual int32_t prependAll(int32_t newLength, const uint8_t* newBytes, const QelHit& lastNew,
                               int32_t newCount, uint8_t* entryOut, int32_t* entryLength,
                               int32_t threshold, VekMsg** status);
    // prependPart: takes the longest run of entries from the end of the new
    // list that fits in front of B together with the linking entry (the hit
    // that starts the run becomes the list's first hit) and writes the new
    // entry as prependAll does. The new list (bytes, *length, *count,
    // *lastHit) is then cut to what did not fit, and *lastEntryLength gets
    // the length of its last entry (0 when one hit is left: its first hit
    // is then its last entry). When nothing fits (B of 1 or less, or not
    // even one entry), nothing changes and *entryLength is 0.
    [[nodiscard]] virtual VekMsg* prependPart(int32_t* length, const uint8_t* bytes, QelHit* lastHit,
                                              int32_t* count, uint8_t* entryOut,
                                              int32_t* entryLength, int32_t* lastEntryLength,
                                              int32_t threshold);
    // Adds this list to the dictionary statistics.
    [[nodiscard]] virtual VekMsg* addStatistics(QelDictionaryStats& stats) = 0;
    // Prints the chain of a page list (level-1 messages), headed by text;
    // the other forms print nothing.
    [[nodiscard]] virtual VekMsg* dumpChain(const char* text);

    void setTermText(const QelTextBuffer& term);
    int32_t hitCount() const { return count_; }
    const QelHit& firstHit() const { return first_; }
    const QelHit& lastHit() const { return last_; }
    int32_t listLevel() const { return listLevel_; }
    QelFieldSet* fieldSet() const { return fields_; }
    void setReleaseExtent(bool on) { releaseExtent_ = on ? 1 : 0; }

protected:
    // The hit block of n hits (kept for the leaf's life); null when memory
    // runs out (status 0x40020).
    QelHit* block(int32_t n, VekMsg** status);
    bool fieldAllowed(const QelHit& h) const;
    bool precedes(const QelHit& h, const QelHit& t) const;
    // The postings type whose writers code this leaf's level.
    int32_t postType() const;

    int32_t count_;
    int32_t references_ = 1;
    QelHit first_;
    QelHit last_;
    int32_t releaseExtent_ = 0;
    QelFieldSet* fields_ = nullptr;
    QelTextBuffer term_;
    int32_t listLevel_;
    QelHit* hits_ = nullptr;
    int32_t capacity_ = 0;
};

// A list whose hits lie in the dictionary entry: decoded whole, once.
class QelInlinePostingsNode : public QelPostingsNode {
public:
    // header and the list's bytes (header.consumed of them, at most 300).
    QelInlinePostingsNode(QelSearchContext* context, const QelListHeader& header,
                          const uint8_t* bytes);
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    int32_t streamCount() const override { return 0; }
    int32_t middleLength() const override;
    [[nodiscard]] VekMsg* middleBytes(int32_t* length, const uint8_t** start) override;
    [[nodiscard]] VekMsg* addStatistics(QelDictionaryStats& stats) override;

private:
    QelListHeader header_;
    uint8_t copy_[kQelMaxInlineHitBytes + kQelMaxListHeaderLength] = {};
    int32_t copyLength_ = 0;
    bool firstCall_ = true;
};

// A list whose middle entries fill [B, L) of an extent.
class QelBlockPostingsNode : public QelPostingsNode {
public:
    QelBlockPostingsNode(QelSearchContext* context, const QelListHeader& header,
                         QelPageManager* store);
    ~QelBlockPostingsNode() override;
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    // Frees the chunk buffer; the list then counts as read.
    void release() override;
    int32_t streamCount() const override { return 1; }
    int32_t middleLength() const override { return header_.blockLength - header_.blockStart; }
    [[nodiscard]] VekMsg* middleBytes(int32_t* length, const uint8_t** start) override;
    int32_t prependAll(int32_t newLength, const uint8_t* newBytes, const QelHit& lastNew,
                       int32_t newCount, uint8_t* entryOut, int32_t* entryLength, int32_t threshold,
                       VekMsg** status) override;
    [[nodiscard]] VekMsg* prependPart(int32_t* length, const uint8_t* bytes, QelHit* lastHit,
                                      int32_t* count, uint8_t* entryOut, int32_t* entryLength,
                                      int32_t* lastEntryLength, int32_t threshold) override;
    [[nodiscard]] VekMsg* addStatistics(QelDictionaryStats& stats) override;
    // Where the middle entries begin in the extent (B) and its length (L).
    int32_t blockStart() const { return header_.blockStart; }
    int32_t blockLength() const { return header_.blockLength; }

private:
    [[nodiscard]] VekMsg* loadChunk();
    void emit(const QelHit& h, int32_t* kept);
    // Writes the run (entries, then the entry linking run to the old first
    // hit) into the extent ending at B and the new dictionary entry; the
    // leaf then stands for the extended list.
    [[nodiscard]] VekMsg* prependRun(const uint8_t* run, int32_t runLength, const uint8_t* link,
                                     int32_t linkLength, const QelHit& newFirst, int32_t added,
                                     uint8_t* entryOut, int32_t* entryLength, int32_t threshold);
    void freeChunk();

    QelListHeader header_;
    QelPageManager* store_;
    int32_t consumed_ = 0;  // entries handed out or passed, the first one included
    uint8_t* chunk_ = nullptr;
    int32_t chunkCapacity_ = 0;
    int32_t chunkFill_ = 0;  // valid bytes in the chunk
    int32_t readAt_ = 0;     // next entry in the chunk
    int64_t fileAt_ = 0;     // extent offset of the byte after the chunk's data
    bool firstCall_ = true;
    bool charged_ = false;
    QelHit prev_;
    uint8_t* whole_ = nullptr;  // the extent read whole by middleBytes
};

// A list chained as sub-lists in an extent.
class QelPagePostingsNode : public QelPostingsNode {
public:
    QelPagePostingsNode(QelSearchContext* context, const QelListHeader& header,
                        QelPageManager* store, int32_t threshold);
    ~QelPagePostingsNode() override;
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    // Frees the chain and the current sub-list; every sub-list then counts
    // as consumed.
    void release() override;
    int32_t streamCount() const override { return 2; }
    int32_t middleLength() const override { return 0; }
    [[nodiscard]] VekMsg* addStatistics(QelDictionaryStats& stats) override;
    [[nodiscard]] VekMsg* dumpChain(const char* text) override;

    // Room kept after the read position of the chain buffer: the longest
    // sub-list entry (an inline list of 256 hit bytes with its header).
    static constexpr int32_t kSubListRoom = kQelMaxListHeaderLength + kQelMaxInlineHitBytes;

private:
    [[nodiscard]] VekMsg* openChain();
    // Moves the unread tail to the front and reads more of the extent.
    [[nodiscard]] VekMsg* readMore();
    [[nodiscard]] VekMsg* nextSubList(bool* done);
    // The whole extent, for the reports (freed by the caller).
    [[nodiscard]] VekMsg* readWhole(uint8_t** out);
    void setGuard();

    QelListHeader header_;
    QelPageManager* store_;
    int32_t threshold_;
    uint8_t* buffer_ = nullptr;  // a window of the extent
    int32_t chainCapacity_ = 0;
    int32_t windowAt_ = 0;       // extent offset of buffer_[0]
    int32_t fill_ = 0;           // valid bytes in the buffer
    int32_t guard_ = 0;          // extent offset past which the buffer is refilled
    QelSubListWalker walker_;
    QelPostingsNode* sub_ = nullptr;
    bool finished_ = false;
};

// Yields one hit once.
class QelSingleHitNode : public QelQueryNode {
public:
    QelSingleHitNode(QelSearchContext* context, const QelHit& hit)
        : QelQueryNode(context), hit_(hit) {}
    const QelHit* nextHits(VekMsg** status, int32_t* count, const QelHit* target) override;
    void rewind() override { pending_ = true; }

private:
    bool pending_ = true;
    QelHit hit_;
};

// What decodeHitList fills.
struct QelPostingsHeader {
    QelListHeader list;
    int32_t subListCount = 1;
    bool makeNode = false;
    QelPostingsNode* leaf = nullptr;
};

// Decodes the header of the list at bytes (avail of them) and, with
// makeNode, makes its leaf. Null bytes: no list, no leaf, no error (the
// sub-list count 0). Malformed lists: 364565; no memory: 0x40020.
[[nodiscard]] VekMsg* decodeHitList(QelSearchContext* context, const uint8_t* bytes, size_t avail,
                                    int32_t threshold, QelPageManager* store,
                                    QelPostingsHeader& out);
// The leaf of a dictionary entry's list, with the page store and threshold
// of the context's inverted file; *length gets the list's bytes.
QelPostingsNode* readTermPostings(QelSearchContext* context, const uint8_t* entry, size_t avail,
                                  int32_t* length, VekMsg** status);
// Prepares a term's stored list for a merge: a page list's extent is read
// whole into the buffer from offset 8 and released in the page store; the
// first sub-list then begins at *headerLength, the sub-lists take
// *dataLength bytes and number *subListCount. Any other list is copied to
// offset 10 (header length 10, its length, one sub-list); null entry bytes
// give no sub-list. capacity is the buffer's size: an extent that does not
// fit is 364568. Malformed lists: 364565 and the chain checks; page-store
// failures as they come. Makes no leaf.
[[nodiscard]] VekMsg* loadTermPostings(QelSearchContext* context, const uint8_t* entry, size_t avail,
                                       int32_t threshold, QelPageManager* store, uint8_t* buffer,
                                       int32_t capacity, int32_t* headerLength, int32_t* dataLength,
                                       int32_t* subListCount);

// A hit-by-hit reader over one leaf.
class QelPostingsReader {
public:
    QelPostingsReader() = default;
    QelPostingsReader(const QelPostingsReader&) = delete;
    QelPostingsReader& operator=(const QelPostingsReader&) = delete;
    ~QelPostingsReader();

    // Drops the old leaf's reference and takes over the caller's one of the
    // new leaf.
    void attach(QelPostingsNode* leaf);
    // Decodes list bytes with the context's inverted file and attaches the
    // leaf.
    [[nodiscard]] VekMsg* setList(QelSearchContext* context, const uint8_t* bytes, size_t avail,
                                  int32_t* length);
    int32_t hitCount() const { return leaf_ ? leaf_->hitCount() : 0; }
    // 0 with a hit, 1 at the end, -1 on a failure (in *status).
    int32_t nextHit(int32_t* document, int32_t* field, int32_t* position, int32_t* count,
                    VekMsg** status);
    // The same walk, the hit itself (valid until the next call): null at
    // the end or after a failure (in *status).
    const QelHit* next(VekMsg** status) {
        if (!leaf_) return nullptr;
        if (started_) return cursor_.next(status);
        started_ = true;
        cursor_.reset(leaf_);
        return cursor_.seek(status, nullptr);
    }
    QelPostingsNode* leaf() const { return leaf_; }
    // The leaf's chain dump headed by text; nothing without a leaf.
    [[nodiscard]] VekMsg* dump(const char* text) { return leaf_ ? leaf_->dumpChain(text) : nullptr; }

private:
    QelPostingsNode* leaf_ = nullptr;
    QelHitCursor cursor_;
    bool started_ = false;
};

// The larger extra word first: b's extra minus a's, as a three-way answer.
int32_t compareByExtraWord(const QelHit& a, const QelHit& b);

#endif
