// The search history of an environment: a list of search results (each
// holding one reference), numbered from 1, whose query texts live in one
// companion file that the history creates empty and removes at its end.
//
// History file ("QEL_HIST", version 4; integers unsigned 32-bit big-endian):
//   64 bytes  "QEL_HIST 4\n", zero-filled
//   4 bytes   number of entries
//   entries   each as QelHistoryResult::writeHistoryRecord writes it
// The hits are never written. A restore is all or nothing: a file cut short,
// or an entry in it that cannot be read, is reported and adds no entry.
#ifndef QEL_LIBRARY_SEARCHHISTORY_H
#define QEL_LIBRARY_SEARCHHISTORY_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "engine/historyresult.h"
#include "qel/fileoffset.h"
#include "qel/linkedlist.h"
#include "qel/qelobject.h"

class VekAbsBinaryFile;

enum : long {
    kQelMsgHistorySeek = 1167,
    kQelMsgHistoryTextUnreadable = 1169,  // (number)
    kQelMsgHistoryUpdateText = 1179,      // (number)
    kQelMsgHistorySaveClose = 1180,       // (file)
    kQelMsgHistoryRestoreClose = 1181,    // (file)
    kQelMsgHistoryHeaderWrite = 1189,
    kQelMsgHistoryFileNotMade = 1572,     // (text)
    kQelMsgHistoryRestoreAppend = 1791,
    kQelMsgHistoryNoEntry = 1792,         // (number)
    kQelMsgHistoryListFull = 1793,
    kQelMsgHistoryAddResult = 1797,
    kQelMsgHistoryUpdateEntry = 1798,
    kQelMsgHistoryBlockSize = 1935,
    kQelMsgHistoryAddText = 1946,         // (number)
    kQelMsgHistoryRestoreResult = 1958,
    kQelMsgHistoryCountWrite = 2862,
    kQelMsgHistoryCountRead = 2863,
    kQelMsgHistoryMoveCopy = 4528,        // (old, new)
    kQelMsgHistoryMoveOpen = 4529,        // (new)
};

// Results of the history.
enum : int32_t {
    kQelHistoryNoFile = 0x50042,        // the history keeps no query texts
    kQelHistoryTruncated = 0x5EB01,     // (entries read, entries announced)
};

constexpr int32_t kQelHistoryVersion = 4;
constexpr size_t kQelHistoryHeaderSize = 64;
constexpr size_t kQelHistoryNameSize = 240;
// The text field of a client's history record.
constexpr size_t kQelHistoryTextSize = 2048;

class QelSearchHistory : public QelObject {
public:
    // With a name the companion file is created (it must not exist); without
    // one the history keeps no texts and refuses to add, save or restore.
    QelSearchHistory(QelErrorHandler* handler, const char* companionName);
    ~QelSearchHistory() override;
    QelSearchHistory(const QelSearchHistory&) = delete;
    QelSearchHistory& operator=(const QelSearchHistory&) = delete;

    const char* className() const override { return "QelSearchHistory"; }

    VekAbsBinaryFile* companionFile() const { return companion_; }
    const char* companionName() const { return name_; }

    // Entry n counted from 1; message 1792 and null when there is none.
    QelHistoryResult* entry(long n);
    // Appends with the reference the caller already counted: the result, or
    // null (no companion file, or the list cannot grow).
    QelHistoryResult* append(QelHistoryResult* result);
    long count();
    // Releases every entry and cuts the companion file to length 0.
    int clear();

    [[nodiscard]] int save(FILE* out);
    [[nodiscard]] int restore(FILE* in);
    // Open, save or restore, close (each failure reported): 1 or 0.
    [[nodiscard]] int saveToFile(const char* fileName);
    [[nodiscard]] int restoreFromFile(const char* fileName);

    // Copies the companion file's texts to a new file and continues there.
    // The old file is removed when this process made it; after a fork it is
    // the parent's and stays.
    [[nodiscard]] int moveFile(const char* newName);

    // Entry n's query text into out (size bytes), cut to fit and always
    // NUL-terminated within size: the number of text bytes copied, or -1
    // when there is no such entry or its text cannot be read.
    long copyText(long n, char* out, size_t size);

private:
    static void releaseEntry(void* data);
    int failWithoutFile();
    // Drops the entries after the first keep ones and cuts the companion
    // file back to length.
    void rollBack(long keep, const VekFileOffset& length);

    char name_[kQelHistoryNameSize] = {};
    VekAbsBinaryFile* companion_ = nullptr;
    long owner_ = 0;  // the process that made the companion file
    QelLinkedList* list_ = nullptr;
};

#endif
