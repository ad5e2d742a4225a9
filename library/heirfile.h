// QelHeirFile: a hierarchy file (".hir"), a tree of labelled nodes over the
// documents of a database, like a table of contents, kept in one plain file
// read and written with stdio streams. It is not a page-store file and takes
// no part in transactions.
//
// Layout (all numbers big-endian, offsets from the start of the file):
//   0                     128 bytes  header text, zero-padded:
//                                    "QEL_HEIR 1 <T> <nodes> <first> <last> <depth>"
//   128 + (n-1)*(T+12)     12 bytes  node n's links: parent, first child,
//                                    next sibling (u32 each, 0 for none)
//   ... + 12                T bytes  node n's text (T = 147 for every file
//                                    this library builds)
// Nodes are numbered in the order they were added: a depth-first pre-order
// walk of the tree. A node's text has fixed columns: Text 0-131, StartDocid
// 132-138, EndDocid 139-145 (decimal, read like atol), Cont 146 ("-" or "+"
// on every part of a continued node but the last, "=" on the last).
//
// Levels count from 1 (the top). The file keeps a current node per level,
// the navigation state; making a node current at level L clears every deeper
// level. Failures are written to the error log (level 6) with their numbers
// and answered false or 0, as the navigation calls of the C interface expect.
//
// A file read from disk is checked before it is trusted: the header's counts
// must fit the file's length, node numbers in links must lie within the
// file, and every walk along links is bounded by the node count, so a
// damaged file gives failures, never an endless walk.
#ifndef QEL_LIBRARY_HEIRFILE_H
#define QEL_LIBRARY_HEIRFILE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class QelErrorHandler;

struct QelHeirLinks {
    uint32_t parent = 0;
    uint32_t firstChild = 0;
    uint32_t nextSibling = 0;
};

class QelHeirFile {
public:
    static constexpr int32_t kTextSize = 147;   // the text size of every built file
    static constexpr int32_t kHeaderSize = 128;
    static constexpr int32_t kTextBytes = 131;  // the Text column handed out (then a NUL)
    static constexpr int32_t kMaxTextSize = 65536;

    // Modes: building or updating ("w+b" / "r+b"), reading with a per-level
    // text cache, reading without one ("rb").
    enum Mode { kReadCached = 0, kBuild = 1, kReadUncached = 2 };

    // Creates the file (which must not exist) in build mode and writes an
    // empty header.
    // Null on failure (logged 1090, 1195, 1196, 1070).
    static QelHeirFile* create(const std::string& name, int32_t textSize = kTextSize);
    // Opens an existing file; mode kBuild opens it for update. Null on
    // failure (logged 1071-1074, 1091-1095).
    static QelHeirFile* open(const std::string& name, int mode);
    // Closes the stream (build mode rewrites the header first) and frees the
    // file. True when everything was written.
    static bool close(QelHeirFile* file);

    QelHeirFile(const QelHeirFile&) = delete;
    QelHeirFile& operator=(const QelHeirFile&) = delete;

    const std::string& name() const { return name_; }
    int mode() const { return mode_; }
    int32_t textSize() const { return textSize_; }
    int32_t nodeCount() const { return nodes_; }
    int32_t firstTop() const { return first_; }
    int32_t lastNode() const { return last_; }
    int32_t depth() const { return depth_; }

    // Build mode: adds node (level, text of textSize() bytes) after the
    // last one and links it into the tree under the current node of level
    // level - 1. The level must lie within 1 .. depth + 1.
    bool addNode(int32_t level, const char* text);

    // The node's links and (when text is not null) its textSize() bytes.
    // level is the level the caller knows the node to be current at, or 0.
    bool readNode(int32_t level, uint32_t n, QelHeirLinks* links, char* text);

    // Navigation. fetch: the current node of the level: its Text (131 bytes
    // and a NUL into text, which holds kTextBytes + 1), its start and end
    // document. getSibling: fetch, then move the level to its next sibling.
    bool fetch(int32_t level, char* text, long* start, long* end);
    bool getSibling(int32_t level, char* text, long* start, long* end);
    // origin 0: the count-th sibling from the first child of level - 1's
    // current node (after moving level - 1 over its continued parts); origin
    // 1 with count 1: the next sibling.
    bool seekSibling(int32_t level, int origin, long count);
    // The current node of the level; 0 for none or a level outside 1..depth.
    uint32_t tellAbs(int32_t level) const;
    // The level where a search for the document ended (0 when no node holds
    // it); the containing nodes of its path are then current.
    int32_t find(long document);
    // Makes node n and its ancestors current; the node's level, 0 on failure.
    int32_t setCurrent(uint32_t n);

    // Reopens the stream in the same mode; the old one is closed only when
    // the new one is open.
    bool reopen();

private:
    struct Cache {
        uint32_t node = 0;
        std::vector<char> text;
    };

    QelHeirFile(std::string name, int mode, int32_t textSize);

    long long offsetOf(uint32_t n) const;
    bool writeHeader();
    bool readHeader();
    bool makeTables(int32_t depth);
    bool growTables();
    bool writeNode(uint32_t n, const QelHeirLinks& links, const char* text);
    void setCurrentAt(int32_t level, uint32_t n, const QelHeirLinks& links);
    void clearFrom(int32_t level);
    bool nextSibling(int32_t level);
    bool levelOk(int32_t level) const;
    static long numberField(const char* text, int at);

    std::string name_;
    std::FILE* stream_ = nullptr;
    int32_t textSize_;
    int mode_;
    int32_t nodes_ = 0;
    int32_t first_ = 0;
    int32_t last_ = 0;
    int32_t depth_ = 0;
    std::vector<uint32_t> current_;
    std::vector<QelHeirLinks> links_;
    std::vector<Cache> cache_;
};

// Builds a hierarchy file from a source text file: one node per line, the
// first character the level (one decimal digit, 1 for the top), the rest the
// node text in its fixed columns. Returns the number of nodes written, or
// -1 after reporting 2865 (the file cannot be made), 2866 (the source cannot
// be opened) or 2867 (a line was refused) through the handler when given.
long qelBuildHierarchy(QelErrorHandler* handler, const std::string& source,
                       const std::string& target);

#endif  // QEL_LIBRARY_HEIRFILE_H
