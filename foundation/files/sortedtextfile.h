// QelSortedTextFile: looks a key up in a text file whose lines are sorted by
// a leading key, without an index.
//
// Invariant: the entry lines (those not beginning with the marker) are in
// the order of the compare callback by their keys; a line's key is its text
// up to the first marker, carriage return or line feed.
//
// find() bisects byte offsets of the file, re-synchronising on line starts,
// while the range left is at least 2049 bytes, then scans lines from the low
// end. Marker lines carry additional data of the entry before them and are
// never candidates. The caller's compare callback decides the order, so that
// it can follow a language's collation.
//
// Line buffers: every call takes the caller's buffer and its capacity; lines
// are read with at most min(capacity, maximum line length) - 1 bytes. A line
// longer than that is looked at by its first part (its key) and the rest of
// it is passed over, so the searches always stay on line starts.
#ifndef QEL_SORTEDTEXTFILE_H
#define QEL_SORTEDTEXTFILE_H

#include "qel/textfile.h"
#include "qel/vekstring.h"

// Negative, zero or positive as key sorts before, equal to or after lineKey.
typedef int (*QelSortedTextCompare)(void* context, const char* key, const char* lineKey);

class QelSortedTextFile {
public:
    // Opens the file for reading (window 1024, read-behind 512); the open's
    // result goes to result (the object then has no file and finds nothing).
    QelSortedTextFile(const char* name, char marker, long maximumLineLength,
                      QelSortedTextCompare compare, void* context, VekMsg*& result);
    ~QelSortedTextFile();
    QelSortedTextFile(const QelSortedTextFile&) = delete;
    QelSortedTextFile& operator=(const QelSortedTextFile&) = delete;

    // Opens the same name again; on success the new file replaces the old
    // one, on failure the old one stays. The open's result.
    [[nodiscard]] VekMsg* reopen();

    // 1 when an entry line whose key equals the key (by the callback) was
    // found, the buffer then holding that line; else 0. The position is then
    // after that line, so readLine() walks the lines that follow it. A
    // failure to find a line start while bisecting issues message 1584.
    int find(const char* key, char* line, unsigned long capacity);
    // The next line (getLine); 1 on success, 0 at the end or on an error.
    int readLine(char* line, unsigned long capacity);
    // Positions at the first line that starts at or after the offset and does
    // not begin with the marker (at offset 0 the first line, whatever it
    // begins with), and reads it into the buffer. 1 on success; 0 at the end
    // of the file or on an error (a failing look-back read is reported as
    // trouble).
    int syncToLine(const VekFileOffset& offset, char* line, unsigned long capacity);

    int isOpen() const { return file_ != nullptr; }
    char marker() const { return marker_; }
    long maximumLineLength() const { return maximumLineLength_; }
    VekTextFile* textFile() const { return file_; }

private:
    enum Sync { kSynced, kNoLine, kFailed };
    unsigned long lineSize(unsigned long capacity) const;
    Sync sync(int64_t offset, char* line, unsigned long size);
    // Reads a line; a cut one keeps its first part and the rest is passed
    // over. 1 read, 0 end of file, -1 failure.
    int readLineStart(char* line, unsigned long size);
    // Passes over the rest of the current line. 1, 0 end of file, -1 failure.
    int skipRestOfLine();
    int compareKey(const char* key, char* line) const;

    char marker_;
    long maximumLineLength_;
    VekTextFile* file_ = nullptr;
    QelSortedTextCompare compare_;
    void* context_;
    VekString name_;
};

#endif
