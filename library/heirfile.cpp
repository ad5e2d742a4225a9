// The hierarchy file: build, open, read and navigate (see heirfile.h).
#include "library/heirfile.h"
#include "library/librarymessages.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "foundation/files/localfile.h"
#include "qel/errorhandler.h"
#include "qel/textfile.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"

namespace {

// Keeps a tree of nodes in one file: a text header of fixed size, then records of equal size
// numbered from 1, each holding 12 bytes of links (parent, first child, next sibling) and a
// fixed-width text. A build goes through create, one addNode per source line, and close, which
// writes the final counts into the header. Reading goes through open, which checks the header and
// sizes the tables, and then the seek and fetch methods. Navigation rests on current_ and links_,
// one slot per level; moving a level clears the levels below it, so a parent must be placed before
// its children.
void logMsg(long n, const std::string& a) { vkMessage(6, n, {a.c_str()}); }

// The strings are held in named variables because vkMessage is given pointers into them.
void logMsg(long n, long a, long b) {
    std::string s = std::to_string(a), t = std::to_string(b);
    vkMessage(6, n, {s.c_str(), t.c_str()});
}

// Stores the high byte first whatever the machine's byte order: 0x01020304 becomes 01 02 03 04.
// getU32 must mirror this.
void putU32(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 as a signed
// int would reach the sign bit.
uint32_t getU32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// The columns of a node's text.
enum FieldKind { kText, kNumber, kMarker };
struct Field {
    int id;
    // Counted from the start of the node's text, not of the record, whose first 12 bytes are
    // links.
    int at;
    int length;
    FieldKind kind;
};
// The columns adjoin: 132 + 7 = 139, 139 + 7 = 146, and the marker ends at 147, so a node's text
// must have at least that many bytes. fetch tells the two numbers apart by id.
constexpr Field kFields[] = {
    {0, 0, 132, kText},    // Text
    {1, 132, 7, kNumber},  // StartDocid
    {2, 139, 7, kNumber},  // EndDocid
    {3, 146, 1, kMarker},  // Cont
};
// Repeats the marker's column from kFields; the two must change together.
constexpr int kContAt = 146;

// Looks at one fixed column of a raw node text, so the buffer must hold the full text; no
// terminator is needed.
bool continues(const char* text) { return text[kContAt] == '-' || text[kContAt] == '+'; }

// One header field: a run of non-blanks; false at the end of the text.
bool nextField(const char*& p, std::string& out) {
    while (*p == ' ') ++p;
    // The caller's buffer must end in a zero; only blanks separate fields.
    if (!*p) return false;
    const char* s = p;
    while (*p && *p != ' ') ++p;
    out.assign(s, p);
    return true;
}

// Accepts a number only when the whole string is used and the value lies within lo and hi. "12x"
// fails because parsing stops at the x, and an empty string fails because nothing was parsed. On
// failure *v keeps its old value.
bool toLong(const std::string& s, long lo, long hi, long* v) {
    // strtol sets errno only on an error, so an older value would look like an overflow.
    errno = 0;
    char* end = nullptr;
    long x = std::strtol(s.c_str(), &end, 10);
    if (errno || end == s.c_str() || *end || x < lo || x > hi) return false;
    *v = x;
    return true;
}

}  // namespace

// Only records the settings; create and open attach the stream and make the tables before they
// hand out the object.
QelHeirFile::QelHeirFile(std::string name, int mode, int32_t textSize)
    : name_(std::move(name)), textSize_(textSize), mode_(mode) {}

// Node 1 follows the header directly and node 3 starts 2 * (textSize_ + 12) bytes after it. n must
// not be 0, as n - 1 is unsigned and would wrap; callers check the range first. The product is
// formed in long long so large files do not overflow it.
long long QelHeirFile::offsetOf(uint32_t n) const {
    return kHeaderSize + static_cast<long long>(n - 1) * (textSize_ + 12);
}

// Levels count from 1 while the tables are indexed by level - 1. In a tree without nodes depth_ is
// 0 and no level passes.
bool QelHeirFile::levelOk(int32_t level) const { return level >= 1 && level <= depth_; }

// Returns an object owned by the caller, to be given to close, or null after a logged failure.
QelHeirFile* QelHeirFile::create(const std::string& name, int32_t textSize) {
    if (textSize < kTextSize || textSize > kMaxTextSize) {
        logMsg(1195, name);
        return nullptr;
    }
    QelHeirFile* f = new (std::nothrow) QelHeirFile(name, kBuild, textSize);
    if (!f) {
        logMsg(1090, name);
        return nullptr;
    }
    // Made new, never through a name that is there already (a link
    // included): the build writes beside its target.
    f->stream_ = vkLocalCreateNewStream(name.c_str());
    if (!f->stream_) {
        logMsg(1196, name);
        delete f;
        return nullptr;
    }
    // This first header reserves the space before node 1; close writes it again with the real
    // counts. One table slot is made although the tree has no level yet, which addNode allows for.
    if (!f->writeHeader() || !f->makeTables(1)) {
        logMsg(1070, name);
        std::fclose(f->stream_);
        delete f;
        return nullptr;
    }
    return f;
}

QelHeirFile* QelHeirFile::open(const std::string& name, int mode) {
    QelHeirFile* f = new (std::nothrow) QelHeirFile(name, mode, kTextSize);
    if (!f) {
        logMsg(1071, name);
        return nullptr;
    }
    // Neither mode creates a missing file.
    f->stream_ = std::fopen(name.c_str(), mode == kBuild ? "r+b" : "rb");
    if (!f->stream_) {
        logMsg(1072, name);
        delete f;
        return nullptr;
    }
    if (!f->readHeader()) {
        logMsg(1073, name);
        std::fclose(f->stream_);
        delete f;
        return nullptr;
    }
    // An empty tree still gets one slot, so the tables have at least one entry.
    if (!f->makeTables(f->depth_ > 0 ? f->depth_ : 1)) {
        logMsg(1074, name);
        std::fclose(f->stream_);
        delete f;
        return nullptr;
    }
    return f;
}

// Frees f whatever the result, so the pointer is dead afterwards even when false comes back. Null
// gives false.
bool QelHeirFile::close(QelHeirFile* f) {
    if (!f) return false;
    bool ok = true;
    // Only now are the counts and the depth final, and they must reach the stream before it is
    // closed.
    if (f->mode_ == kBuild && !f->writeHeader()) {
        logMsg(1075, f->name_);
        ok = false;
    }
    // Buffered bytes may first be written here, so a failed fclose means the file may be
    // incomplete.
    if (f->stream_ && std::fclose(f->stream_) != 0) ok = false;
    delete f;
    return ok;
}

// The new stream is opened before the old one is closed, so a failure leaves the object usable as
// it was. Cached texts are dropped because they came from the old stream; the current nodes and
// their links are kept.
bool QelHeirFile::reopen() {
    std::FILE* s = std::fopen(name_.c_str(), mode_ == kBuild ? "r+b" : "rb");
    if (!s) return false;
    if (stream_) std::fclose(stream_);
    stream_ = s;
    for (Cache& c : cache_) c.node = 0;
    return true;
}

bool QelHeirFile::writeHeader() {
    char header[kHeaderSize + 1];
    std::memset(header, 0, sizeof header);
    // readHeader takes the seven fields in this order: mark, version, text size, node count, first
    // node, last node, depth. The rest of the header stays zero.
    std::snprintf(header, sizeof header, "%s %d %d %ld %ld %ld %d", "QEL_HEIR", 1,
                  static_cast<int>(textSize_), static_cast<long>(nodes_),
                  static_cast<long>(first_), static_cast<long>(last_),
                  static_cast<int>(depth_));
    if (fseeko(stream_, 0, SEEK_SET) != 0) {
        logMsg(1096, name_);
        return false;
    }
    // The flush makes a write error show here instead of at some later call.
    if (std::fwrite(header, 1, kHeaderSize, stream_) != static_cast<size_t>(kHeaderSize) ||
        std::fflush(stream_) != 0) {
        logMsg(1097, name_);
        return false;
    }
    return true;
}

// Members are set only after all checks have passed, so a refused header changes nothing in the
// object.
bool QelHeirFile::readHeader() {
    if (fseeko(stream_, 0, SEEK_SET) != 0) {
        logMsg(1091, name_);
        return false;
    }
    // One byte more than is read, so the text ends in a zero even if the header is full.
    char header[kHeaderSize + 1];
    std::memset(header, 0, sizeof header);
    if (std::fread(header, 1, kHeaderSize, stream_) != static_cast<size_t>(kHeaderSize)) {
        logMsg(1092, name_);
        return false;
    }
    std::string fields[7];
    const char* p = header;
    for (std::string& s : fields) {
        if (!nextField(p, s)) {
            logMsg(1093, name_);
            return false;
        }
    }
    if (fields[0] != "QEL_HEIR") {
        logMsg(1094, name_);
        return false;
    }
    long version = 0, text = 0, nodes = 0, first = 0, last = 0, depth = 0;
    if (!toLong(fields[1], INT_MIN, INT_MAX, &version) || version != 1) {
        logMsg(1095, name_);
        return false;
    }
    if (!toLong(fields[2], kTextSize, kMaxTextSize, &text) ||
        !toLong(fields[3], 0, INT32_MAX, &nodes) || !toLong(fields[4], 0, INT32_MAX, &first) ||
        !toLong(fields[5], 0, INT32_MAX, &last) || !toLong(fields[6], 0, INT32_MAX, &depth)) {
        logMsg(1093, name_);
        return false;
    }
    // The counts must fit the file: every node up to the last is there, and
    // a tree of last nodes is at most last levels deep.
    if (fseeko(stream_, 0, SEEK_END) != 0) {
        logMsg(1091, name_);
        return false;
    }
    off_t size = ftello(stream_);
    // Counts whole records; a partial one at the end is dropped by the division. With records of
    // 200 bytes and 650 bytes after the header there is room for 3, so a last node of 4 is
    // refused.
    long long room = size < kHeaderSize ? 0 : (static_cast<long long>(size) - kHeaderSize) / (text + 12);
    if (last > room || first > last || nodes > last || depth > last) {
        logMsg(1093, name_);
        return false;
    }
    textSize_ = static_cast<int32_t>(text);
    nodes_ = static_cast<int32_t>(nodes);
    first_ = static_cast<int32_t>(first);
    last_ = static_cast<int32_t>(last);
    depth_ = static_cast<int32_t>(depth);
    return true;
}

// Also resets the position, as each level starts without a current node.
bool QelHeirFile::makeTables(int32_t depth) {
    try {
        current_.assign(static_cast<size_t>(depth), 0);
        links_.assign(static_cast<size_t>(depth), QelHeirLinks{});
        cache_.clear();
        if (mode_ == kReadCached) {
            // The cache only saves reads. If memory runs out here it is emptied and the file is
            // read without it, while a failure of the tables outside this block makes the call
            // fail.
            try {
                cache_.resize(static_cast<size_t>(depth));
                for (Cache& c : cache_) c.text.assign(static_cast<size_t>(textSize_), 0);
            } catch (const std::bad_alloc&) {
                logMsg(1269, name_);
                cache_.clear();
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Adds one level to the tables and to depth_ together.
bool QelHeirFile::growTables() {
    try {
        current_.push_back(0);
    } catch (const std::bad_alloc&) {
        logMsg(1103, name_);
        return false;
    }
    try {
        links_.push_back(QelHeirLinks{});
    } catch (const std::bad_alloc&) {
        // current_ and links_ must keep the same length, so the first growth is undone when the
        // second fails.
        current_.pop_back();
        logMsg(1104, name_);
        return false;
    }
    // The cache has one slot per level and would now be one short; an empty cache means that texts
    // come from the file.
    if (!cache_.empty()) {
        logMsg(1270, name_);
        cache_.clear();
    }
    ++depth_;
    return true;
}

// Pass level 0 to read a node that is not on the current path: it then bypasses both links_ and
// the cache. links and text may each be null. The text is textSize_ raw bytes without a
// terminator.
bool QelHeirFile::readNode(int32_t level, uint32_t n, QelHeirLinks* links, char* text) {
    if (n < 1 || n > static_cast<uint32_t>(last_)) {
        logMsg(1105, static_cast<long>(n), last_);
        return false;
    }
    // The links of a current node are already held in links_, so no disk read is needed for them.
    bool current = levelOk(level) && current_[static_cast<size_t>(level - 1)] == n;
    if (links) {
        if (current) {
            *links = links_[static_cast<size_t>(level - 1)];
        } else {
            unsigned char b[12];
            if (fseeko(stream_, static_cast<off_t>(offsetOf(n)), SEEK_SET) != 0) {
                logMsg(1106, name_);
                return false;
            }
            if (std::fread(b, 1, 12, stream_) != 12) {
                logMsg(1107, name_);
                return false;
            }
            links->parent = getU32(b);
            links->firstChild = getU32(b + 4);
            links->nextSibling = getU32(b + 8);
        }
    }
    if (!text) return true;
    Cache* c = levelOk(level) && !cache_.empty() ? &cache_[static_cast<size_t>(level - 1)] : nullptr;
    if (c && c->node == n) {
        std::memcpy(text, c->text.data(), static_cast<size_t>(textSize_));
        return true;
    }
    // Seeks past the links, because they may have come from memory and left the stream elsewhere.
    if (fseeko(stream_, static_cast<off_t>(offsetOf(n) + 12), SEEK_SET) != 0 ||
        std::fread(text, 1, static_cast<size_t>(textSize_), stream_) !=
            static_cast<size_t>(textSize_)) {
        logMsg(1108, name_);
        return false;
    }
    // The slot takes over whichever node was last read at this level.
    if (c) {
        std::memcpy(c->text.data(), text, static_cast<size_t>(textSize_));
        c->node = n;
    }
    return true;
}

// Overwrites a record or appends one: n may be last_ + 1, the next free number, but no higher, so
// no gap can arise.
bool QelHeirFile::writeNode(uint32_t n, const QelHeirLinks& links, const char* text) {
    if (n < 1 || n > static_cast<uint32_t>(last_) + 1) {
        logMsg(1200, static_cast<long>(n), last_);
        return false;
    }
    if (fseeko(stream_, static_cast<off_t>(offsetOf(n)), SEEK_SET) != 0) {
        logMsg(1110, name_);
        return false;
    }
    unsigned char b[12];
    putU32(b, links.parent);
    putU32(b + 4, links.firstChild);
    putU32(b + 8, links.nextSibling);
    if (std::fwrite(b, 1, 12, stream_) != 12) {
        logMsg(1111, name_);
        return false;
    }
    // Without a text only the links change; the seek leaves the stored text as it is and puts the
    // stream at the next record.
    if (!text) {
        if (fseeko(stream_, textSize_, SEEK_CUR) != 0) {
            logMsg(1112, name_);
            return false;
        }
        return true;
    }
    if (std::fwrite(text, 1, static_cast<size_t>(textSize_), stream_) !=
        static_cast<size_t>(textSize_)) {
        logMsg(1113, name_);
        return false;
    }
    return true;
}

// A level beyond depth_ clears nothing, which lets setCurrentAt call this for the deepest level
// too.
void QelHeirFile::clearFrom(int32_t level) {
    for (int32_t l = level; l <= depth_; ++l) {
        current_[static_cast<size_t>(l - 1)] = 0;
        links_[static_cast<size_t>(l - 1)] = QelHeirLinks{};
    }
}

// The deeper levels held descendants of the node that was current before, so they must be cleared
// whenever a level moves.
void QelHeirFile::setCurrentAt(int32_t level, uint32_t n, const QelHeirLinks& links) {
    current_[static_cast<size_t>(level - 1)] = n;
    links_[static_cast<size_t>(level - 1)] = links;
    clearFrom(level + 1);
}

// Appends a node and links it to the tree through the current path, so nodes must arrive parent
// first. Levels 1, 2, 2, 1 give node 1 as the first root, node 2 as its first child, node 3 as
// next sibling of 2, and node 4 as next sibling of 1.
bool QelHeirFile::addNode(int32_t level, const char* text) {
    if (mode_ != kBuild) {
        logMsg(1076, name_);
        return false;
    }
    // A node may go one level deeper than the tree but not skip one: at depth 2, levels 1 to 3 are
    // accepted.
    if (level < 1 || level > depth_ + 1) {
        logMsg(1077, level, depth_ + 1);
        return false;
    }
    if (level == depth_ + 1 && depth_ >= static_cast<int32_t>(current_.size()) && !growTables()) {
        logMsg(1078, name_);
        return false;
    }
    // Uses a slot that exists already, as with the first node, where depth_ is 0 and the tables
    // have one entry. When growTables has just run it raised depth_ itself, so this test fails and
    // the level is not counted twice.
    if (level == depth_ + 1 && depth_ < static_cast<int32_t>(current_.size())) ++depth_;
    if (last_ == INT32_MAX) {
        logMsg(1079, name_);
        return false;
    }
    uint32_t n = static_cast<uint32_t>(last_) + 1;
    QelHeirLinks mine;
    mine.parent = level > 1 ? current_[static_cast<size_t>(level - 2)] : 0;
    // The record is written before any link to it, so a failure here leaves no link to a missing
    // node.
    if (!writeNode(n, mine, text)) {
        logMsg(1079, name_);
        return false;
    }
    if (level == 1 && first_ == 0) {
        first_ = static_cast<int32_t>(n);
    } else if (level > 1 && current_[static_cast<size_t>(level - 2)] == 0) {
        logMsg(1098, level - 1, depth_);
        logMsg(1080, name_);
        return false;
    } else if (level > 1 && links_[static_cast<size_t>(level - 2)].firstChild == 0) {
        // The parent has no child yet, so it must point to this node. The change goes to memory
        // and disk alike, because readNode trusts links_ for current nodes; a failed write
        // restores the old links in memory.
        QelHeirLinks& parent = links_[static_cast<size_t>(level - 2)];
        QelHeirLinks before = parent;
        parent.firstChild = n;
        if (!writeNode(current_[static_cast<size_t>(level - 2)], parent, nullptr)) {
            parent = before;
            logMsg(1081, name_);
            return false;
        }
    } else {
        if (current_[static_cast<size_t>(level - 1)] == 0) {
            logMsg(1098, level, depth_);
            logMsg(1082, name_);
            return false;
        }
        // The parent already has children, or this is a further root, so the node is chained
        // behind the level's current one.
        QelHeirLinks& sibling = links_[static_cast<size_t>(level - 1)];
        QelHeirLinks before = sibling;
        sibling.nextSibling = n;
        if (!writeNode(current_[static_cast<size_t>(level - 1)], sibling, nullptr)) {
            sibling = before;
            logMsg(1083, name_);
            return false;
        }
    }
    // Raised only once the links are written; until then a retry would use the same number.
    ++last_;
    ++nodes_;
    setCurrentAt(level, n, mine);
    return true;
}

// The seven columns are copied out because the next field follows without a terminator. Leading
// blanks are skipped, "0000042" gives 42, and a blank field gives 0.
long QelHeirFile::numberField(const char* text, int at) {
    char digits[8];
    std::memcpy(digits, text + at, 7);
    digits[7] = 0;
    return std::atol(digits);
}

// Reads the level's current node without moving. A level with no current node gives false without
// a message, since that is how a walk over siblings normally ends.
bool QelHeirFile::fetch(int32_t level, char* text, long* start, long* end) {
    if (!levelOk(level)) {
        logMsg(1098, level, depth_);
        return false;
    }
    uint32_t n = current_[static_cast<size_t>(level - 1)];
    if (n == 0) return false;
    // The full text goes into a buffer of its own, because the caller's holds only the first
    // column and its terminator.
    std::vector<char> node(static_cast<size_t>(textSize_));
    if (!readNode(level, n, nullptr, node.data())) {
        logMsg(1084, name_);
        return false;
    }
    for (const Field& f : kFields) {
        switch (f.kind) {
        case kText:
            if (text) {
                std::memcpy(text, node.data() + f.at, kTextBytes);
                text[kTextBytes] = 0;
            }
            break;
        case kNumber:
            if (f.id == 1 && start) *start = numberField(node.data(), f.at);
            if (f.id == 2 && end) *end = numberField(node.data(), f.at);
            break;
        case kMarker:
            break;
        }
    }
    return true;
}

// The caller must have checked the level. The next number comes from links_, so a level without a
// current node, whose links are zero, also ends here with false. Both the end of the chain and a
// failed read leave this level and those below it cleared.
bool QelHeirFile::nextSibling(int32_t level) {
    uint32_t next = links_[static_cast<size_t>(level - 1)].nextSibling;
    if (next == 0) {
        clearFrom(level);
        return false;
    }
    QelHeirLinks l;
    // Level 0, as next is not yet the level's current node and its links must come from the file.
    if (!readNode(0, next, &l, nullptr)) {
        logMsg(1085, name_);
        clearFrom(level);
        return false;
    }
    setCurrentAt(level, next, l);
    return true;
}

bool QelHeirFile::getSibling(int32_t level, char* text, long* start, long* end) {
    if (!fetch(level, text, start, end)) return false;
    // No next sibling leaves the level without a current node; the fetch
    // itself succeeded.
    (void)nextSibling(level);
    return true;
}

// A level below the first needs a current node on the level above it, since the start is that
// parent's first child.
bool QelHeirFile::seekSibling(int32_t level, int origin, long count) {
    if (!levelOk(level)) {
        logMsg(1098, level, depth_);
        return false;
    }
    if (origin == 1) {
        if (count != 1) {
            logMsg(1089, origin, count);
            return false;
        }
        if (current_[static_cast<size_t>(level - 1)] == 0) return false;
        return nextSibling(level);
    }
    if (origin != 0) {
        logMsg(1089, origin, count);
        return false;
    }
    uint32_t start;
    if (level == 1) {
        start = static_cast<uint32_t>(first_);
    } else {
        size_t up = static_cast<size_t>(level - 2);
        if (current_[up] == 0) {
            logMsg(1086, name_);
            return false;
        }
        // Children hang under the last part of a continued node: move the
        // parent level over its "-" / "+" parts (at most every node once).
        std::vector<char> text(static_cast<size_t>(textSize_));
        // Suppose the parent's parts are node 5 marked "-", node 6 marked "+" and node 7 unmarked:
        // the loop moves the parent level from 5 to 7 and takes 7's children. The parent level
        // stays on node 7 afterwards. The step limit ends a sibling chain that loops in a damaged
        // file.
        for (int32_t steps = 0;; ++steps) {
            if (steps > last_ || !readNode(level - 1, current_[up], nullptr, text.data())) {
                logMsg(1088, name_);
                return false;
            }
            if (!continues(text.data())) break;
            if (!nextSibling(level - 1)) {
                logMsg(1086, name_);
                return false;
            }
        }
        start = links_[up].firstChild;
    }
    if (start == 0) return false;
    QelHeirLinks l;
    if (!readNode(0, start, &l, nullptr)) {
        logMsg(1088, name_);
        return false;
    }
    setCurrentAt(level, start, l);
    // A count of 0 stays on the first node and 2 ends on the third. Running past the last sibling
    // clears the level and gives false. Comparing k with last_ bounds a looping chain.
    for (long k = 0; k < count; ++k) {
        if (k > last_ || !nextSibling(level)) {
            clearFrom(level);
            return false;
        }
    }
    return true;
}

uint32_t QelHeirFile::tellAbs(int32_t level) const {
    return levelOk(level) ? current_[static_cast<size_t>(level - 1)] : 0;
}

// Makes n and its ancestors the current path and returns n's level, or 0. Nothing moves until the
// whole path has been read, so a failure keeps the old position.
int32_t QelHeirFile::setCurrent(uint32_t n) {
    if (n < 1 || n > static_cast<uint32_t>(last_)) {
        logMsg(1197, static_cast<long>(n), last_);
        return 0;
    }
    // n and its ancestors, deepest first; a path longer than the tree is
    // deep is a loop in a damaged file.
    std::vector<std::pair<uint32_t, QelHeirLinks>> path;
    try {
        for (uint32_t m = n; m != 0;) {
            if (static_cast<int32_t>(path.size()) >= depth_) {
                logMsg(1198, name_);
                return 0;
            }
            QelHeirLinks l;
            if (!readNode(0, m, &l, nullptr)) {
                logMsg(1198, name_);
                return 0;
            }
            path.emplace_back(m, l);
            m = l.parent;
        }
    } catch (const std::bad_alloc&) {
        logMsg(1199, name_);
        return 0;
    }
    int32_t level = static_cast<int32_t>(path.size());
    // The path is stored deepest first, so it is read backwards: for nodes 9, 4, 1, level 1 gets
    // node 1 and level 3 gets node 9. Going top down matters, because setting a level clears those
    // below it.
    for (int32_t l = 1; l <= level; ++l) {
        const auto& e = path[static_cast<size_t>(level - l)];
        setCurrentAt(l, e.first, e.second);
    }
    return level;
}

// Starts from the current path, so a search near the last result needs few reads, and leaves the
// path where the search ended. A node whose range is exactly this one document ends it at once.
int32_t QelHeirFile::find(long d) {
    long s = 0, e = 0;
    int32_t level = 1;
    // Down the current path while it holds the document.
    while (levelOk(level) && current_[static_cast<size_t>(level - 1)] != 0 &&
           fetch(level, nullptr, &s, &e) && s <= d && d <= e) {
        if (s == d && d == e) return level;
        ++level;
    }
    bool fetched = false, holds = false;
    // The search goes on with the first child of the deepest current node that holds the document,
    // or with the first root if none does.
    if (levelOk(level) && seekSibling(level, 0, 0)) {
        // Every step moves to a node not seen at this level or one level
        // deeper, so the walk ends within the node count.
        for (long steps = 0; steps <= 2L * last_ + depth_; ++steps) {
            bool ok = fetch(level, nullptr, &s, &e);
            fetched = ok;
            holds = ok && s <= d && d <= e;
            if (ok && s == d && d == e) return level;
            if (ok && !holds) {
                // Ranges are taken to ascend among siblings, so once one starts after d the later
                // ones are not tried.
                if (d < s) break;
                if (seekSibling(level, 1, 1)) continue;
            }
            ++level;
            if (!levelOk(level) || !seekSibling(level, 0, 0)) break;
        }
    }
    if (level < 2) return 0;
    if (fetched && holds) return level;
    long ps = 0, pe = 0;
    // Covers a document in a gap between children. With a parent of 10 to 20 and children 10 to 12
    // and 15 to 20, document 13 passes the first child, stops at the second, and the parent's
    // level is returned.
    if (fetch(level - 1, nullptr, &ps, &pe) && ps <= d && d <= pe) return level - 1;
    return 0;
}

long qelBuildHierarchy(QelErrorHandler* handler, const std::string& source,
                       const std::string& target) {
    // Built beside the target and renamed over it once whole: a hierarchy
    // open elsewhere (another handle, another process) goes on reading the
    // file it opened, and a failed build leaves the old one as it was.
    const std::string temp = target + ".new" + std::to_string(static_cast<long>(::getpid()));
    // Clears a leftover of the same name, which would make create fail.
    std::remove(temp.c_str());
    QelHeirFile* file = QelHeirFile::create(temp);
    if (!file) {
        if (handler) handler->internal(kQelMsgHeirFileNotMade, {target.c_str()});
        return -1;
    }
    // Ends a failed build: the new file is closed and removed and the message reported. file is
    // freed by this, so it must not be used afterwards.
    auto fail = [&](long message, const std::string& name) {
        (void)QelHeirFile::close(file);  // already failing
        std::remove(temp.c_str());
        if (handler) handler->internal(message, {name.c_str()});
        return -1L;
    };
    VekMsg* m = nullptr;
    VekTextFile* text = new VekTextFile(m, VekString(source.c_str()), 8192, 0, nullptr, 0);
    // A failed open is reported through m, yet the reader object exists and its reference must
    // still be released.
    if (m) {
        text->removeReference();
        return fail(2866, source);
    }
    long count = 0;
    char line[200];
    for (;;) {
        // The line buffer is cleared before each line, so a short line
        // never keeps bytes of an earlier one.
        std::memset(line, 0, sizeof line);
        unsigned long got = 0;
        VekMsg* r = text->getLine(line, sizeof line, got);
        if (r) {
            // The end of the source arrives as an error message with this code; any other message
            // makes the build fail.
            if (r->errorCode() == 0x40010) break;  // the end of the source
            text->removeReference();
            return fail(2867, source);
        }
        // The first character is the level as one digit, and the node's text starts right after
        // it. Any other character, as on a blank line, gives level 0, which addNode refuses, so
        // the whole build fails.
        int32_t level = line[0] >= '0' && line[0] <= '9' ? line[0] - '0' : 0;
        // addNode writes the full text size from line + 1, so the buffer must be at least one byte
        // longer than a node's text.
        if (!file->addNode(level, line + 1)) {
            text->removeReference();
            return fail(2867, source);
        }
        ++count;
    }
    text->removeReference();
    // Must come before the rename, as it writes the final header and reports late write errors.
    const bool closed = QelHeirFile::close(file);
    // Tried only after a clean close; a null message means that the rename worked.
    VekMsg* renamed = closed ? VekFileRename(temp.c_str(), target.c_str()) : nullptr;
    if (!closed || renamed) {
        vkIgnore(renamed);  // reported as the message below
        std::remove(temp.c_str());
        if (handler) handler->internal(kQelMsgHeirFileNotMade, {target.c_str()});
        return -1;
    }
    return count;
}
