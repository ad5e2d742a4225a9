// Search results: the reference-counted holder of a query's hit table, as a
// database's current result, a search history entry and a client's handle
// share it. Besides the hits it remembers its query text, which is not kept
// in memory but appended to a companion file owned by the search history;
// the result keeps the text's offset and length there.
//
// History file entry (written by writeHistoryRecord, read back by
// readHistoryRecord; integers unsigned 32-bit big-endian):
//   kind, text length n, n text bytes, hit count, "N", "N".
// A restored entry has no hit table; its hit count is the stored one.
//
// The result is a query list of kind 1 (engine/dbquerylist.h): its cursor
// word is the hit cursor, its flag word the keep flag.
//
// Holders: each one owns a reference (addRef / release); a result made with
// count 0 is deleted by its first release. The result owns one reference of
// the attached hit table and never owns the companion file.
#ifndef QEL_ENGINE_HISTORYRESULT_H
#define QEL_ENGINE_HISTORYRESULT_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "engine/dbquerylist.h"
#include "qel/textbuffer.h"

class QelHitTable;
class VekAbsBinaryFile;

// Numbered messages of the search result and its history entry.
enum : long {
    kQelMsgTextNotStored = 1159,
    kQelMsgTextNotRead = 1163,        // (offset)
    kQelMsgEntryShortRead = 1187,
    kQelMsgEntryTextRefused = 1188,
    kQelMsgEntryTextUnreadable = 1190,
    kQelMsgEntryShortWrite = 1191,
};

// Result numbers of damaged history entries.
enum : int32_t {
    kQelHistoryBadMarker = 0x5EB00,   // the "NN" marker after an entry is missing
};

class QelHistoryResult : public QelDbQueryList {
public:
    static constexpr int32_t kSearchKind = kSearchResult;

    QelHistoryResult(QelErrorHandler* handler, VekAbsBinaryFile* companion);
    QelHistoryResult(const QelHistoryResult&) = delete;
    QelHistoryResult& operator=(const QelHistoryResult&) = delete;

    const char* className() const override { return "QelHistoryResult"; }

    int addRef() {
        ++references_;
        return 1;
    }
    // The last release (or the first of a result never referenced) deletes
    // the result.
    int release();
    long references() const { return references_; }

    // Takes over the caller's reference of the table and records its row
    // count as the hit count. An earlier table is not released.
    int attachHitTable(QelHitTable* table);
    QelHitTable* hitTable() const { return table_; }
    // Releases the table and clears the keep flag; the hit count stays.
    int dropHitTable();
    int clear() override { return dropHitTable(); }
    // Writes back and drops the table's resident page.
    int releasePages() override;
    // 1, or -1 when the table could not be sorted that far.
    int sortUpTo(long row);

    // Appends the text to the companion file: 1, or 0 on failure. Without a
    // companion file nothing is kept and the answer is 1.
    int setText(const QelTextBuffer& text) override;
    // The stored text in out (no terminating zero): its length, 0 when there
    // is none, -1 on failure.
    int getText(QelTextBuffer& out) override;

    [[nodiscard]] int writeHistoryRecord(FILE* out);
    // Reads one entry; the text is appended to the companion file. The text
    // length is not trusted: memory grows only with the bytes actually read,
    // and an entry cut short or without its "NN" marker is refused.
    [[nodiscard]] int readHistoryRecord(FILE* in);

    int32_t hitCursor() const { return cursorWord_; }
    void setHitCursor(int32_t c) { cursorWord_ = c; }
    int32_t keepFlag() const { return flagWord_; }
    void setKeepFlag(int32_t k) { flagWord_ = k; }
    int32_t hitCount() const { return hitCount_; }
    int32_t textLength() const { return textLength_; }
    int64_t textOffset() const { return textOffset_; }
    VekAbsBinaryFile* companionFile() const { return companion_; }
    // The committed state the hits were read from, held (against reuse of
    // what it reaches) while the result may still be read through: the
    // database layer's object, opaque here; null for none.
    const std::shared_ptr<void>& heldState() const { return state_; }
    void holdState(std::shared_ptr<void> state) { state_ = std::move(state); }
    // The history moved its texts to a new file at the same offsets.
    void setCompanionFile(VekAbsBinaryFile* file) { companion_ = file; }

protected:
    ~QelHistoryResult() override;

private:
    long references_ = 0;
    VekAbsBinaryFile* companion_;
    int32_t textLength_ = 0;
    int64_t textOffset_ = 0;
    QelHitTable* table_ = nullptr;
    int32_t hitCount_ = 0;
    std::shared_ptr<void> state_;
};

#endif
