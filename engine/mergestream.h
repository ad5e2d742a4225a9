// Merging new hits into a term's stored postings list.
//
// QelMergeStream rewrites one term's list: the stored hits, combined with
// new hits and removals read in hit order from the caller's node, are
// written back as the term's dictionary entry (no entry, one list, or a
// page-form chain of sub-lists). It walks the stored list as a chain of
// sub-lists (QelPostingsChain) and writes new sub-lists with a
// QelPostingsWriter:
//
// - stored sub-lists that no new hit reaches stay byte for byte as they are;
// - new hits before a stored sub-list are written as their own sub-list, or
//   coalesced with small neighbouring sub-lists so the chain does not
//   fragment;
// - a stored sub-list that a new hit falls into is handed to the new-hit
//   node, which from then on yields its hits merged with the new ones
//   (a removal cancels the stored hit it ties with).
//
// The new-hit node. Per key the caller builds a QelOrListStream, adds the
// key's run nodes (owned mark 0, weighted off), calls limitOutputToOneHit(),
// constructs the stream, runs mergeTerm(), then calls chain().clear(), the
// or list's dropOwnedChildren() and restoreOutputEnd(). The node must yield
// one hit per call: the merge adds operands to it while it runs. Additions
// have a score above 0, removals below 0; a hit of score 0 (a removal that
// met its stored hit) is skipped. Every operand the merge adds is
// unweighted, so tied hits sum plainly: two tied additions of score 1 give
// one addition of score 2, never 1/2 + 1/2 = 0. New hits are given at the
// list's level: field level with position 0, document level with field 1
// and position 0, so that the or list ties them with the stored hits.
//
// Memory. The caller's work area gives the writer
// capacity + block size + 63 bytes and the chain kChainBytes; all of it is
// the caller's and is given back by resetting the area's used count.
#ifndef QEL_ENGINE_MERGESTREAM_H
#define QEL_ENGINE_MERGESTREAM_H

#include <cstdint>

#include "engine/postings.h"
#include "engine/postingsnodes.h"
#include "engine/postingswriter.h"
#include "qel/vekerror.h"

class QelInvertedFile;
class QelPageManager;
class QelSearchContext;

enum : int32_t {
    kQelChainStoreFailed = 364572,     // (the key's text)
    kQelChainDecodeFailed = 364573,
    kQelChainStepBackFailed = 364574,  // (sub-list index)
    kQelChainSummaryFailed = 364575,   // (sub-list index)
    kQelMergeTermFailed = 364577,      // (the key's text)
    kQelMergeSettleFailed = 364578,
    kQelMergeWorkAreaSmall = 0x5E200,  // (bytes free, bytes needed)
};

// A block of the caller's memory handed out front to back.
struct QelWorkArea {
    uint8_t* base = nullptr;
    int32_t size = 0;
    int32_t used = 0;

    // The next n bytes (8-byte aligned), or null when they do not fit.
    uint8_t* take(int32_t n);
    int32_t freeBytes() const { return size - used; }
};

// A term's list as a chain of complete sub-lists (inline or block form) in
// one buffer: from the data start the sub-lists already produced or kept,
// then the current stored sub-list at the read position (decoded by the
// current leaf), then the stored sub-lists not yet reached, up to the data
// end. In front of the data start lies room for the head of a page extent.
class QelPostingsChain {
public:
    static constexpr int32_t kChainBytes = 0x10000;
    static constexpr int32_t kChainCapacity = 65520;
    // Room in front of the data for the page-extent head.
    static constexpr int32_t kHeadRoom = 10;
    // Where a stored chain's extent is read to.
    static constexpr int32_t kExtentAt = 8;

    // postType: the postings type of the lists written (0-3).
    QelPostingsChain(QelSearchContext* context, QelPageManager* store, int32_t threshold,
                     int32_t postType);
    QelPostingsChain(const QelPostingsChain&) = delete;
    QelPostingsChain& operator=(const QelPostingsChain&) = delete;
    ~QelPostingsChain();

    // The buffer (capacity bytes) with dataLength bytes of subListCount
    // sub-lists from buffer + headerLength; nothing is current yet.
    void setup(uint8_t* buffer, int32_t capacity, int32_t headerLength, int32_t dataLength,
               int32_t subListCount);
    // Loads a term's stored list (entry bytes, or null for none) into the
    // buffer set up (loadTermPostings: a page-form list's extent is read
    // whole and released; any other list is copied), then opens the first
    // sub-list.
    [[nodiscard]] VekMsg* load(const uint8_t* entry, int32_t entryLength);

    // Keeps the current sub-list where it is, moves past it and opens the
    // next (364573 wrapping a decoding failure).
    [[nodiscard]] VekMsg* advance();
    // The current leaf, removed from the chain (its bytes closed up), with
    // the next sub-list opened. The caller owns the leaf.
    QelPostingsNode* takeCurrent(VekMsg** status);
    // A sub-list inserted at the read position, which moves past it.
    [[nodiscard]] VekMsg* insertSubList(const uint8_t* bytes, int32_t length);
    // The current sub-list's bytes replaced and decoded again.
    [[nodiscard]] VekMsg* replaceCurrent(const uint8_t* bytes, int32_t length);
    // Re-opens the sub-list that ends at the read position; *found is false
    // (and nothing changes) when the read position is the data start.
    [[nodiscard]] VekMsg* stepBack(bool* found);
    // Total count, the first hit of the first sub-list and the last of the
    // last (364575 with the index).
    [[nodiscard]] VekMsg* summary(int32_t* count, QelHit* first, QelHit* last);
    // Stores the chain as the key's entry (or the field's postings for a
    // numeric key), then empties it: no sub-list removes the entry; one
    // (of at most 255 bytes) is the entry; more become a page-form list
    // whose extent must fit the chain's buffer when it is loaded again
    // (else 364568). Failures: 364572 with the key's text.
    [[nodiscard]] VekMsg* store(QelInvertedFile* inv, const uint8_t* key, uint16_t keyLength);
    // Deletes the current leaf and empties the chain.
    void clear();

    // The current sub-list: its leaf (null past the end), bytes and length.
    QelPostingsNode* current() const { return leaf_; }
    const uint8_t* currentBytes() const { return buffer_ + read_; }
    int32_t currentLength() const { return currentLength_; }
    const QelListHeader& currentHeader() const { return header_; }
    int32_t subListCount() const { return subLists_; }
    int32_t threshold() const { return threshold_; }
    QelPageManager* pageStore() const { return store_; }
    // The sub-lists' bytes from the data start.
    const uint8_t* data() const { return buffer_ + dataStart_; }
    int32_t dataLength() const { return dataEnd_ - dataStart_; }

private:
    [[nodiscard]] VekMsg* open();

    QelSearchContext* context_;
    QelPageManager* store_;
    QelPostingsNode* leaf_ = nullptr;
    QelListHeader header_;
    uint8_t* buffer_ = nullptr;
    int32_t bufferEnd_ = 0;
    int32_t dataStart_ = 0;
    int32_t dataEnd_ = 0;
    int32_t read_ = 0;
    int32_t currentLength_ = 0;
    int32_t subLists_ = 0;
    int32_t threshold_;
    int32_t postType_;
    bool active_ = false;
};

class QelMergeStream {
public:
    // key: the term's dictionary key (a numeric key names a field's list);
    // newHits: the caller's node of new hits (not owned); capacity: the
    // writer's capacity (the page store's blockSizeFor(str 299) - 1);
    // oldEntry: the term's stored entry (oldLength bytes, copied here) or
    // null; postType: 0-3, 1 for numeric and universal keys. Failures are
    // 364577 with the key's text in *status.
    QelMergeStream(QelSearchContext* context, const uint8_t* key, uint16_t keyLength,
                   QelQueryNode* newHits, QelInvertedFile* inv, QelWorkArea* area,
                   int32_t capacity, const uint8_t* oldEntry, int32_t oldLength,
                   int32_t inlineLimit, int32_t postType, VekMsg** status);
    QelMergeStream(const QelMergeStream&) = delete;
    QelMergeStream& operator=(const QelMergeStream&) = delete;
    ~QelMergeStream();

    // Bytes of work area a stream takes.
    static int32_t workAreaBytes(int32_t capacity, int32_t blockSize) {
        return QelPostingsWriter::bufferBytes(capacity, blockSize) + 8 +
               QelPostingsChain::kChainBytes + 8;
    }

    // Runs the merge to its end and stores the result: 364577 with the
    // key's text wrapping the cause.
    [[nodiscard]] VekMsg* mergeTerm();

    QelPostingsChain& chain() { return *chain_; }

private:
    // Puts the writer's hits into the chain; pending: a new hit not yet
    // placed (null: none), *consumed set when the writer took it. bound:
    // the next new hit; stored sub-lists reaching it are not absorbed.
    [[nodiscard]] VekMsg* settle(const QelHit* pending, bool* consumed, const QelHit* bound);
    [[nodiscard]] VekMsg* absorbFollowing(const QelHit* bound);
    [[nodiscard]] VekMsg* absorbPreceding();
    [[nodiscard]] VekMsg* flushWriter();
    // The middle entries of the chain's current sub-list.
    [[nodiscard]] VekMsg* currentMiddle(int32_t* length, const uint8_t** middle);
    // Releases the extent of a block sub-list taken out of the chain.
    [[nodiscard]] VekMsg* releaseBlock(const QelListHeader& h);
    [[nodiscard]] VekMsg* fail(VekMsg* cause);
    bool precedes(const QelHit& a, const QelHit& b) const;
    // Whether every hit of L comes before the next new hit (null: none).
    bool clearOf(const QelPostingsNode* L, const QelHit* next) const;
    // prependPart of the writer's last hits into the current block.
    [[nodiscard]] VekMsg* prependSome();

    QelSearchContext* context_;
    uint8_t key_[256] = {};
    uint16_t keyLength_ = 0;
    QelQueryNode* newHits_;
    QelHitCursor cursor_;
    QelInvertedFile* inv_;
    int32_t capacity_;
    QelPostingsWriter* writer_ = nullptr;
    QelPostingsChain* chain_ = nullptr;
    int32_t postType_;
    int32_t level_;
};

#endif
