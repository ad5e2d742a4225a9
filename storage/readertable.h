// QelReaderTable: which committed states of one page file the readers of
// every process still read, kept in a small file of reader slots beside it.
//
// The file is the page file's name followed by kSuffix (never the lock
// file, whose presence drives recovery). Each page manager that reads takes
// one slot of it (VekSharedSlots: an open-file-description lock on the
// slot's bytes, dropped by the kernel when the page manager or its process
// goes) and keeps in it one word: its process id (high 32 bits) and the
// oldest commit sequence it still reads (low 32 bits); 0 while it reads
// nothing. A page manager that could not take a slot (a read-only file, or
// every slot held) holds the shared lock of slot 0 instead while it reads:
// the writer then reuses nothing at all, since it cannot tell which state
// such a reader holds.
//
// The protocol (commit sequences grow by one at every commit; compared as
// serial numbers):
//   reader  beginRead(bound): publishes bound, a sequence no later than the
//           one it is about to read (the last one it saw); then reads the
//           header; reading(s) publishes the sequence s found there. A
//           header older than the bound is read again after publishing it,
//           until two reads agree.
//   writer  at the start of a write transaction, oldestHeld(committed):
//           the oldest sequence a live slot names (the dead ones' locks are
//           gone), its own page manager's pins, and the committed one. What
//           the commits after that sequence freed may still be read and
//           waits; what earlier commits freed is reused.
// A reader publishes before it reads the header and the writer reads the
// slots after its commit wrote the header, so a reader the writer does not
// see reads a state at least as new as the writer's committed one.
//
// Pins: a caller that keeps a state to read it again later (a search result
// and the documents of its hits) pins its sequence; the slot names the
// oldest pin for as long as any pin is held.
//
// Files other than local ones (memory and test file kinds) have no slot
// file: their pins count for the page manager's own writes only.
#ifndef QEL_STORAGE_READERTABLE_H
#define QEL_STORAGE_READERTABLE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class VekSharedSlots;

// Commit sequences as serial numbers: a before b.
inline bool qelSequenceBefore(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }

class QelReaderTable {
public:
    static constexpr const char* kSuffix = ".rdr";

    // The table of the page file of that name (the slot file is opened
    // when first needed).
    explicit QelReaderTable(const char* pageFileName);
    ~QelReaderTable();
    QelReaderTable(const QelReaderTable&) = delete;
    QelReaderTable& operator=(const QelReaderTable&) = delete;

    // ---- readers ----
    void beginRead(uint32_t bound);
    void reading(uint32_t sequence);
    void endRead();
    void pin(uint32_t sequence);
    // Takes back one pin of the sequence: false when none was held.
    bool unpin(uint32_t sequence);
    bool pinned(uint32_t sequence) const;
    // The oldest pinned sequence; false when nothing is pinned.
    bool oldestPin(uint32_t& sequence) const;

    // ---- the writer ----
    // The oldest sequence any reader holds, no later than committed; false
    // when some reader holds a state that cannot be told (nothing may be
    // reused then).
    bool oldestHeld(uint32_t committed, uint32_t& oldest);

    // Removes the slot file beside a page file that is removed itself (no
    // answer: a file never made is no failure).
    static void removeBeside(const char* pageFileName);

    // After fork: the slot file opened anew (the parent keeps its slot),
    // what this page manager holds published there.
    void reopen();

    // For tests and diagnostics: whether the slot file is open, and the
    // slot taken (0: none, the shared lock of slot 0 serves).
    bool hasFile() const { return slots_ != nullptr; }
    int slot() const { return slot_; }
    const std::string& path() const { return path_; }

private:
    bool open();
    void close();
    void publish();

    std::string path_;  // empty: the page file is not local
    unsigned permissions_ = 0600;
    VekSharedSlots* slots_ = nullptr;
    int slot_ = 0;
    uint32_t pid_ = 0;
    bool sharing_ = false;  // the shared lock of slot 0 is held
    bool reading_ = false;
    uint32_t readingSequence_ = 0;
    std::vector<std::pair<uint32_t, int>> pins_;  // sequence, count
};

#endif
