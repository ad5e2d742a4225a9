// Tagged-text records: the record class, the open-file cache and reading.
#include "records/stddoc.h"

#include <algorithm>
#include <cstring>
#include <list>

#include "qel/errorhandler.h"
#include "qel/filehelpers.h"
#include "qel/system_strings.h"
#include "qel/textfile.h"
#include "foundation/files/textfilepool.h"
#include "qel/vekerror.h"
#include "records/builtins.h"
#include "records/containers.h"
#include "records/encrypter.h"
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

namespace {

// Reads records kept as tagged lines in text files, where a line starting with a name between two
// dashes opens a field and a separator line ends the record. One process-wide cache holds an entry
// per database, with its field names and the pool its files are opened through. Startup must make
// the entry before a record opens, and shutdown refuses while records still count on it. A record
// keeps its own place (position, line, field, offset in the field) and seeks the file before
// reading, so moving the file elsewhere does no harm. Line marks gathered while reading shorten
// later seeks.
constexpr char kClassName[] = "QelStddoc";
constexpr char kAppName[] = "VK Standard Format";
constexpr long kLineSize = 256;  // lines of up to 255 bytes

struct FieldName {
    std::string name;
    long number;
};

}  // namespace

// What the cache knows of one database. Open records hold a pointer to their entry, and openCount
// counts them, so the entry must outlive them.
struct QelStddocDbEntry {
    long openCount = 0;
    void* db = nullptr;
    std::vector<FieldName> fields;
    QelTextFilePool* pool = nullptr;
    long privateSize = 0;  // non-zero: the entry owns its pool
};

namespace {

// The cache works in one of two ways: one shared pool for all databases, or a private pool of
// privateSize files for each entry. complete turns 0 when the shared pool could not be made, and
// records are then refused.
struct StddocCache {
    QelTextFilePool* shared = nullptr;
    // A list, because adding or removing one database must not move the entries that records of
    // another point to.
    std::list<QelStddocDbEntry> entries;
    long privateSize = 0;
    long sharedSize = 0;
    int complete = 1;
};

// Hands out the pointer by reference so that makeCache can fill it and stddocShutdown can clear
// it.
StddocCache*& theCache() {
    static StddocCache* cache = nullptr;
    return cache;
}

long leadingNumber(const char* s) {
    // The bound stops after at most nine digits, so the result is no more than 999999999 and fits
    // a 32-bit long. Text that does not begin with a digit gives 0.
    long v = 0;
    while (*s >= '0' && *s <= '9' && v < 100000000) v = v * 10 + (*s++ - '0');
    return v;
}

StddocCache* makeCache(QelErrorHandler* eh) {
    StddocCache*& c = theCache();
    if (c) return c;
    c = new StddocCache();
    const char* s = vkstring(6);
    // A comma selects private pools, and only the number after it is used: "7,20" would give each
    // database a pool of 20. Without a comma the leading number sizes the shared pool, and 0
    // leaves the cache with no pool at all.
    if (const char* comma = std::strchr(s, ',')) {
        c->privateSize = leadingNumber(comma + 1);
    } else {
        c->sharedSize = leadingNumber(s);
        if (c->sharedSize > 0) {
            VekMsg* r = nullptr;
            c->shared = new QelTextFilePool(r, c->sharedSize);
            if (r) {
                VekReportTrouble(r);
                delete c->shared;
                c->shared = nullptr;
                // The cache itself stays, so later calls return this incomplete one without trying
                // the pool again until the last shutdown deletes it.
                c->complete = 0;
                if (eh) eh->internal(kQelMsgTaggedPoolNotMade, {decimal(c->sharedSize).c_str()});
            }
        }
    }
    return c;
}

const char* dbName(void* db) {
    QelRecordDatabase* d = qelRecordDatabase(db);
    return d && d->recordDbName() ? d->recordDbName() : "";
}

QelStddocDbEntry* findEntry(void* db) {
    StddocCache* c = theCache();
    if (!c) return nullptr;
    for (QelStddocDbEntry& e : c->entries)
        if (e.db == db) return &e;
    return nullptr;
}

// Returns the database's entry, making it on first use. The cache must exist already, so callers
// run makeCache first.
QelStddocDbEntry* makeEntry(QelErrorHandler*, void* db) {
    StddocCache* c = theCache();
    if (QelStddocDbEntry* e = findEntry(db)) return e;
    c->entries.emplace_back();
    QelStddocDbEntry& e = c->entries.back();
    e.db = db;
    // The names come from the field table itself: no field cursor moves.
    for (long f = 1, n = qelRecordFieldCount(db); f <= n; ++f) {
        long length = 0;
        const char* name = qelRecordFieldName(db, f, length);
        // Field numbers count from 1. A name that is empty or longer than 31 bytes is left out, so
        // its tag is later read as plain text.
        if (name && length > 0 && length <= 31) e.fields.push_back({std::string(name, length), f});
    }
    if (c->shared) {
        e.pool = c->shared;
    } else if (c->privateSize > 0) {
        VekMsg* r = nullptr;
        e.pool = new QelTextFilePool(r, c->privateSize);
        e.privateSize = c->privateSize;
        if (r) {
            VekReportWarning(r);
            delete e.pool;
            // The entry stays without a pool: startup still succeeds, but openThroughPool then
            // returns null for every file of this database.
            e.pool = nullptr;
            e.privateSize = 0;
        }
    }
    return &e;
}

void fileSizes(long& bufferSize, long& readBehind) {
    const char* s = vkstring(10);
    bufferSize = leadingNumber(s);
    while (*s >= '0' && *s <= '9') ++s;
    while (*s && !(*s >= '0' && *s <= '9')) ++s;
    readBehind = leadingNumber(s);
}

// Folds only the ASCII letters a to z, whatever the locale; other bytes must match exactly.
bool equalsFolded(const char* a, const char* b, long n) {
    for (long i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
        if (x != y) return false;
    }
    return true;
}

// Opens the resolved container through the pool: the file with a reference
// of the caller's, or null (the failure reported as trouble when report).
VekTextFile* openThroughPool(QelStddocDbEntry* e, const std::string& name, bool report) {
    if (!e->pool) return nullptr;
    if (VekMsg* refused = qelCheckContainer(name.c_str())) {
        if (report) VekReportTrouble(refused);
        return nullptr;
    }
    long bufferSize = 0, readBehind = 0;
    fileSizes(bufferSize, readBehind);
    VekTextFile* file = nullptr;
    if (VekMsg* m = e->pool->open(name.c_str(), file, bufferSize, readBehind)) {
        if (report) VekReportTrouble(m);
        return nullptr;
    }
    return file;
}

}  // namespace

int qelStddocCacheExists() { return theCache() != nullptr; }
long qelStddocCacheEntries() { return theCache() ? static_cast<long>(theCache()->entries.size()) : 0; }

// ---- The record -----------------------------------------------------------

QelStddoc::QelStddoc(QelErrorHandler* eh, const QelRecordKeys& keys, void* db, long docid, QelEncrypter* enc)
    : QelObject(eh), db_(db), docid_(docid), enc_(enc) {
    if (lineBuffer_.resize(kLineSize) || lineBuffer_.size() < kLineSize) created(0);
    const char* sep = vkstring(29);
    separatorLength_ = static_cast<long>(std::min<size_t>(std::strlen(sep), 19));
    std::memcpy(separator_, sep, static_cast<size_t>(separatorLength_));
    separator_[separatorLength_] = 0;
    std::memcpy(container_, keys.containerKey, QelRecordKeys::kContainerSize);
    // A container key may fill all 240 bytes with no zero of its own, so one is added behind it.
    container_[QelRecordKeys::kContainerSize] = 0;
    if (keys.recordLength > 0) {
        uint32_t start = 0, length = 0;
        qelGetRecordRange(keys.recordKey, keys.recordLength, start, length);
        start_ = static_cast<long>(start);
        length_ = static_cast<long>(length);
    } else {
        start_ = 0;
        // Without a record key the record begins at the start of the file and its length is
        // unknown; reading to the end fills it in.
        length_ = -1;
    }
    field_ = 0;
    if (created() && !openRecordFile()) created(0);
}

QelStddoc::~QelStddoc() {
    if (file_ && entry_ && entry_->pool) {
        if (VekMsg* m = entry_->pool->release(file_, 0)) VekReportTrouble(m);
        file_ = nullptr;
    } else if (file_) {
        file_->removeReference();
    }
    // counted_ is set only once opening has got as far as raising the count, so a record that
    // failed earlier does not lower it.
    if (counted_ && entry_) --entry_->openCount;
}

// Restores only the record's own idea of its place; the file is not moved, so callers pair this
// with seekFile.
void QelStddoc::setState(const State& s) {
    position_ = s.position;
    lineCounter_ = s.lineCounter;
    field_ = s.field;
    fieldOffset_ = s.fieldOffset;
    ended_ = s.ended;
}

int QelStddoc::seekFile(long at) {
    return file_ && !file_->seekSet(VekFileOffset::fromInt64(at));
}

// Reads and, if needed, decrypts the line at a file position, without touching the record's place.
// The result is the byte count, -1 at the end of the file, -2 when the file cannot be positioned
// or read, or -3 when decryption fails. next is where the following line starts.
long QelStddoc::fileLine(long at, char* dst, long size, long& next) {
    if (!seekFile(at)) return -2;
    unsigned long count = 0;
    VekMsg* m = file_->getLine(dst, static_cast<unsigned long>(size), count);
    if (m) {
        // A message that comes with bytes already read is passed over and the bytes count as a
        // line; only an empty read ends or fails.
        if (m->errorCode() == 0x40010 && count == 0) return -1;
        if (count == 0) {
            VekReportTrouble(m);
            return -2;
        }
    }
    next = static_cast<long>(file_->tell().asInt64());
    if (enc_ && count > 0) {
        if (!enc_->decrypt(reinterpret_cast<unsigned char*>(dst), static_cast<long>(count))) {
            if (errHandler()) errHandler()->internal(kQelMsgProtectedLine);
            return -3;
        }
    }
    return static_cast<long>(count);
}

// Returns the field's number for a known tag, -1 for the separator and -3 for plain text. For
// "-TITLE-abc" the second dash is at 6, so the name has 5 bytes and tagLength becomes 7, the bytes
// to blank. tagLength is set only for a field.
long QelStddoc::classify(const char* line, long n, long& tagLength) const {
    if (n < 2 || line[0] != '-') return -3;
    const void* second = std::memchr(line + 1, '-', static_cast<size_t>(n - 1));
    if (!second) return -3;
    long j = static_cast<const char*>(second) - line;
    long nameLength = j - 1;
    if (nameLength <= 0) return -3;
    // The separator is tested before the field names, so a field of the same name can never be
    // recognised.
    if (nameLength == separatorLength_ && equalsFolded(line + 1, separator_, nameLength)) return -1;
    if (entry_) {
        for (const FieldName& f : entry_->fields) {
            if (static_cast<long>(f.name.size()) == nameLength && equalsFolded(line + 1, f.name.data(), nameLength)) {
                tagLength = j + 1;
                return f.number;
            }
        }
    }
    return -3;
}

int QelStddoc::openRecordFile() {
    QelErrorHandler* eh = errHandler();
    StddocCache* c = makeCache(eh);
    if (!c || !c->complete || start_ == -1) {
        if (eh) eh->internal(kQelMsgTaggedCacheNotReady, {dbName(db_)});
        return 0;
    }
    // The entry is only looked up, not made: stddocStartup or the probing in stddocCanInstantiate
    // must have run for this database.
    entry_ = findEntry(db_);
    if (!entry_) return 0;
    std::string name;
    if (!qelResolveContainer(db_, container_, name)) return 0;
    file_ = openThroughPool(entry_, name, true);
    if (!file_) {
        if (eh) eh->internal(kQelMsgTaggedFileNotOpened, {name.c_str()});
        return 0;
    }
    // The first line tells the record's first field.
    char line[kLineSize];
    long next = 0;
    long n = fileLine(start_, line, kLineSize, next);
    if (n == -2 || n == -3) return 0;
    // Text before the first tag belongs to field 1, so an untagged or empty start still has a
    // valid field number.
    long firstField = 1;
    if (n > 0 && line[0] == '-') {
        long tag = 0;
        long r = classify(line, n, tag);
        if (r > 0) firstField = r;
    }
    first_ = QelStddocLineMark{firstField, 1, start_, 0};
    marks_.clear();
    position_ = start_;
    lineCounter_ = 1;
    field_ = firstField;
    fieldOffset_ = 0;
    ended_ = 0;
    saved_ = state();
    ++entry_->openCount;
    // The count is taken before the last seek; if that seek fails, the destructor gives it back
    // through counted_.
    counted_ = 1;
    return seekFile(position_);
}

QelViewableMixin* QelStddoc::asProtocol(const char* protocol, const char* policy) {
    if (!protocol || !policy) return nullptr;
    if ((!std::strcmp(protocol, kQelRecordProtocol) || !std::strcmp(protocol, kQelVekRecordProtocol)) &&
        !std::strcmp(policy, kQelAsciiPolicy)) {
        link();
        return this;
    }
    if (!std::strcmp(protocol, kQelBlobProtocol) && !std::strcmp(policy, kQelRawDataPolicy)) {
        link();
        return this;
    }
    // The variant is remembered although null is returned: readText later uses readChunk for 3 and
    // 4 and readFieldText for the rest.
    if (!std::strcmp(policy, "QEL_ASCII_POL/QEL_DISP_POL")) variant_ = 1;
    else if (!std::strcmp(policy, "QEL_ASCII_POL/QEL_TITLE_POL")) variant_ = 2;
    else if (!std::strcmp(policy, "QEL_ASCII_POL/QEL_INDEX_POL")) variant_ = 3;
    else if (!std::strcmp(policy, "QEL_ASCII_POL/QEL_EXPAND_POL")) variant_ = 4;
    else variant_ = 0;
    return nullptr;
}

void* QelStddoc::protocolInterface(const char* protocol) {
    if (!protocol) return nullptr;
    // Each cast yields the address of that base within the object. The caller gets a void pointer,
    // which cannot be adjusted afterwards, so the cast has to happen here.
    if (!std::strcmp(protocol, kQelRecordProtocol)) return static_cast<QelRecordMixin*>(this);
    if (!std::strcmp(protocol, kQelVekRecordProtocol)) return static_cast<QelVekRecordMixin*>(this);
    if (!std::strcmp(protocol, kQelTextLinesProtocol)) return static_cast<QelTextLinesMixin*>(this);
    if (!std::strcmp(protocol, kQelBlobProtocol)) return static_cast<QelBlobMixin*>(this);
    return nullptr;
}

int QelStddoc::storageKeys(QelRecordKeys& keys) {
    keys.reset();
    keys.setClass(kClassName, sizeof kClassName);  // the NUL counted
    keys.setApp(kAppName, sizeof kAppName);
    long n = static_cast<long>(std::strlen(container_));
    // The terminating zero is counted where it fits; a container name of 240 bytes is stored with
    // length 240 and none.
    keys.setCntnr(container_, std::min(n + 1, QelRecordKeys::kContainerSize));
    char range[8];
    qelPutRecordRange(range, static_cast<uint32_t>(start_), static_cast<uint32_t>(length_));
    keys.setRec(range, 8);
    return 1;
}

int QelStddoc::remove() {
    if (!entry_) return 0;
    // A record whose file is already gone counts as removed, so a second call succeeds.
    if (!file_) return 1;
    if (!entry_->pool) return 0;
    if (VekMsg* m = entry_->pool->release(file_, 1)) {
        VekReportTrouble(m);
        return 0;
    }
    file_ = nullptr;
    return 1;
}

long QelStddoc::rawSize() {
    if (length_ <= 0) (void)numLines();  // reading to the end learns the length
    return length_;
}

long QelStddoc::readRaw(QelTextBuffer& buf, long offset) {
    buf.clear();
    // Must come before the seek, since learning the length may read through the whole record and
    // move the file.
    long length = rawSize();
    if (!seekFile(start_ + offset)) {
        if (errHandler())
            errHandler()->internal(kQelMsgRawBytesSeek, {decimal(offset).c_str(), decimal(docid_).c_str()});
        return -1;
    }
    // With a length of 1000, an offset of 900 and a 256-byte buffer, 100 bytes are read. An offset
    // at or past the end gives 0.
    long want = std::min(buf.size(), length - offset);
    if (want <= 0) return 0;
    long got = 0;
    if (VekMsg* m = file_->read(buf.data(), want, got)) {
        if (got <= 0) {
            VekReportIgnore(m);
            return 0;
        }
    }
    buf.length(got);
    return got;
}

// Keeps the marks sorted by line with one mark per line, which the searches in seekLine and
// seekField depend on.
void QelStddoc::addMark(const QelStddocLineMark& m) {
    auto at = std::lower_bound(marks_.begin(), marks_.end(), m.line,
                               [](const QelStddocLineMark& a, long line) { return a.line < line; });
    if (at != marks_.end() && at->line == m.line) return;
    try {
        marks_.insert(at, m);
    } catch (const std::bad_alloc&) {
        // Marks are only shortcuts. Without them a seek starts from first_ and reads more lines.
        marks_.clear();
    }
}

long QelStddoc::readLine(QelTextBuffer& out) {
    out.clear();
    if (ended_) return 0;
    if (!file_ || !seekFile(position_)) {
        if (errHandler()) errHandler()->internal(kQelMsgLineSeek, {decimal(position_).c_str(), container_});
        return -1;
    }
    if (out.size() < 2 && out.resize(kLineSize)) return -1;
    // The place before this line is kept so that stepping back one line, or rereading a line only
    // partly handed out, needs no search.
    saved_ = state();
    long next = position_;
    long n = fileLine(position_, reinterpret_cast<char*>(out.data()), out.size(), next);
    if (n == -1) {
        if (length_ <= 0) length_ = static_cast<long>(file_->tell().asInt64()) - start_;
        ended_ = 1;
        // lineCounter_ is the number of the line to be read next, so after ten lines it is 11 and
        // the total is 10.
        if (total_ == -1) total_ = lineCounter_ - 1;
        return 0;
    }
    if (n == -3) return -1;
    if (n < 0) return 0;
    const long lineStart = position_;
    out.length(n);
    position_ = next;
    fieldOffset_ += n;
    long result = field_;
    char* text = reinterpret_cast<char*>(out.data());
    if (n > 0 && text[0] == '-') {
        long tag = 0;
        long r = classify(text, n, tag);
        if (r > 0) {
            // A new field restarts the offset, which then counts this line alone. A repeated tag
            // of the current field carries on counting.
            if (r != field_) fieldOffset_ = n;
            field_ = r;
            // The tag becomes blanks instead of being cut out, so offsets in the field still match
            // the bytes in the file.
            if (!showLabels_) std::memset(text, ' ', static_cast<size_t>(tag));
            result = r;
        } else if (r == -1) {
            if (length_ <= 0) length_ = position_ - start_;
            ended_ = 1;
            result = 0;
        }
    }
    if (lineCounter_ == 1 || fieldOffset_ - n == 0 || lineCounter_ % 128 == 127)
        addMark(QelStddocLineMark{field_, lineCounter_, lineStart, fieldOffset_ - n});
    ++lineCounter_;
    return result;
}

long QelStddoc::seekLine(long origin, long offset) {
    if (!seekFile(position_)) {
        if (errHandler()) errHandler()->internal(kQelMsgTaggedLineSeek, {decimal(position_).c_str()});
        return -1;
    }
    long target;
    switch (origin) {
    case 0: target = offset + 1; break;
    case 1: target = lineCounter_ + offset; break;
    case 2: target = numLines() - offset; break;
    default:
        if (errHandler()) errHandler()->internal(kQelMsgTaggedLineOrigin, {decimal(origin).c_str()});
        return -1;
    }
    if (target < 1) target = 1;
    if (target == saved_.lineCounter && seekFile(saved_.position)) {
        setState(saved_);
    } else {
        const QelStddocLineMark* mark = &first_;
        if (target != 1) {
            for (const QelStddocLineMark& m : marks_) {
                if (m.line > target) break;
                mark = &m;
            }
        }
        if (target < lineCounter_ || mark->line > lineCounter_) {
            lineCounter_ = mark->line;
            field_ = mark->field;
            fieldOffset_ = mark->offset;
            position_ = mark->position;
            ended_ = 0;
        }
        if (!seekFile(position_)) {
            if (errHandler()) errHandler()->internal(kQelMsgTaggedLineSeek, {decimal(position_).c_str()});
            return -1;
        }
    }
    long r = 1;
    while (lineCounter_ < target) {
        r = readLine(lineBuffer_);
        if (r <= 0) break;
    }
    // The record ended before the target line was reached.
    if (lineCounter_ < target && r == 0) return -1;
    if (r < 0) return r;
    return tellLine();
}

long QelStddoc::numLines() {
    if (total_ >= 0) return total_;
    const State keep = state();
    if (seekLine(0, 0) < 0) {
        if (errHandler()) errHandler()->internal(kQelMsgTaggedRewind);
        return -1;
    }
    long count = 0;
    while (readLine(lineBuffer_) > 0) ++count;
    total_ = count;
    if (!seekFile(keep.position)) {
        if (errHandler()) errHandler()->internal(kQelMsgTaggedReturn);
        return -1;
    }
    setState(keep);
    return total_;
}

int QelStddoc::seekField(long f) {
    const State keep = state();
    const QelStddocLineMark* start = nullptr;
    for (const QelStddocLineMark& m : marks_) {
        if (m.field == f && m.offset == 0 && m.line > 0) {
            start = &m;
            break;
        }
    }
    // With no mark at the start of f, the search reads forward from the last mark, or from the
    // first line when there are none.
    if (!start) start = marks_.empty() ? &first_ : &marks_.back();
    lineCounter_ = start->line;
    field_ = start->field;
    fieldOffset_ = start->offset;
    position_ = start->position;
    ended_ = 0;
    if (!seekFile(position_)) {
        if (errHandler()) errHandler()->internal(kQelMsgTaggedFieldSeek);
        return 0;
    }
    while (field_ != f)
        if (readLine(lineBuffer_) <= 0) break;
    if (field_ != f) {
        seekFile(keep.position);
        setState(keep);
        return 0;
    }
    // The loop has already read the first line of f, so one step back makes it the next line.
    // field_ is then still the preceding field, which readFieldText allows for.
    if (fieldOffset_ > 0 && seekLine(1, -1) < 0) {
        if (errHandler()) errHandler()->internal(kQelMsgFieldFirstLine);
        seekFile(keep.position);
        setState(keep);
        return 0;
    }
    return 1;
}

long QelStddoc::readText(QelTextBuffer& buf, long& field, long& offset) {
    return variant_ == 3 || variant_ == 4 ? readChunk(buf, field, offset) : readFieldText(buf, field, offset);
}

long QelStddoc::readChunk(QelTextBuffer& buf, long& field, long& offset) {
    // The previous call returned the text up to the separator; this one reports the end once with
    // 0 and clears the flag.
    if (ended_) {
        ended_ = 0;
        length_ = position_ - start_;
        buf.clear();
        return 0;
    }
    if (buf.size() < 2 * kLineSize) {
        if (VekMsg* m = buf.resize(2 * kLineSize)) {
            VekReportWarning(m);
            return -1;
        }
    }
    // One line's space is held back. The loop runs only while written is below size - 256, so a
    // full 256-byte line always fits behind the text.
    long room = buf.size() - kLineSize;
    char* out = reinterpret_cast<char*>(buf.data());
    long written = 0;
    field = field_;
    bool first = true;
    while (room > 0) {
        char* line = out + written;
        long n;
        long pendingField = 0, tag = 0;
        // This line opened a new field and ended the previous chunk. position_ is already past it,
        // so it must come from pending_ or be lost.
        if (!pending_.empty()) {
            n = static_cast<long>(pending_.size());
            std::memcpy(line, pending_.data(), static_cast<size_t>(n));
            pendingField = pendingField_;
            tag = pendingTag_;
            pending_.clear();
        } else {
            long next = position_;
            n = fileLine(position_, line, kLineSize, next);
            if (n < 0) {
                if (n == -1 && length_ <= 0 && file_) length_ = static_cast<long>(file_->tell().asInt64()) - start_;
                break;
            }
            position_ = next;
        }
        bool stop = false;
        if (n > 0 && line[0] == '-') {
            long r = pendingField;
            if (!r) {
                tag = n;
                r = classify(line, n, tag);
            }
            if (r == -1) {
                // The separator is blanked but still counted, so written keeps step with the bytes
                // taken from the file.
                std::memset(line, ' ', static_cast<size_t>(n));
                ended_ = 1;
                stop = true;
            } else if (r > 0 && (r == field_ || first)) {
                field = r;
                std::memset(line, ' ', static_cast<size_t>(tag));
                field_ = r;
            } else if (r > 0) {
                field_ = r;
                // Kept with its tag unblanked, along with the tag's length and field, so the next
                // call can treat it as a freshly read line without classifying it again.
                pending_.assign(line, static_cast<size_t>(n));
                pendingTag_ = tag;
                pendingField_ = r;
                break;
            }
        }
        written += n;
        room -= n;
        first = false;
        if (stop) break;
    }
    buf.length(written);
    buf.atPos(0);
    offset += written;
    return written;
}

// Copies text of one field from the given offset and advances field and offset for the next call.
// Field 0 means the start of the record, and the first line then decides the field.
long QelStddoc::readFieldText(QelTextBuffer& buf, long& field, long& offset) {
    buf.clear();
    long want = field;
    if (field == 0) {
        if (seekLine(0, 0) < 0) return -1;
        if (offset > 0) return -1;
    } else if (field_ == field && fieldOffset_ <= offset) {
        // reading goes on from here
    } else if (saved_.field == field && saved_.fieldOffset <= offset && seekFile(saved_.position)) {
        setState(saved_);
    } else if (!seekField(field)) {
        return -1;
    }
    // After seekField the current field may still be the preceding one, whose offset means nothing
    // here. Wanting offset 40 while it stands at 300 must skip 40, not -260.
    long skip = field_ == field ? offset - fieldOffset_ : offset;
    long r = 0;
    while (skip > 0) {
        r = readLine(lineBuffer_);
        if (r <= 0 || (want && r != want)) return -1;
        skip -= lineBuffer_.length();
    }
    const long capacity = buf.size();
    unsigned char* out = buf.data();
    long copied = 0;
    // A negative skip is the unread tail of the last line: skipping 50 into an 80-byte line leaves
    // -30, so its last 30 bytes are copied first.
    if (skip < 0) {
        long n = std::min(-skip, capacity);
        std::memcpy(out, lineBuffer_.data() + lineBuffer_.length() + skip, static_cast<size_t>(n));
        copied = n;
    }
    long textField = want;
    while (copied < capacity) {
        r = readLine(lineBuffer_);
        if (r <= 0) break;
        if (textField == 0) textField = r;
        if (r != textField) {
            // Text of two fields is never mixed in one call. The next call finds nothing left of
            // this field, moves on to the following one and restarts the offset at 0.
            if (copied > 0) break;
            textField = r;  // the text of the next field starts
            offset = 0;
        }
        long n = lineBuffer_.length();
        long fit = std::min(n, capacity - copied);
        std::memcpy(out + copied, lineBuffer_.data(), static_cast<size_t>(fit));
        copied += fit;
        if (fit < n) break;
    }
    buf.length(copied);
    buf.atPos(0);
    field = textField ? textField : field_;
    offset += copied;
    return copied;
}

// ---- Factory functions ----------------------------------------------------

int stddocStartup(QelErrorHandler* eh, void* db) {
    if (!makeCache(eh)) return 0;
    return makeEntry(eh, db) != nullptr;
}

int stddocShutdown(QelErrorHandler* eh, void* db) {
    StddocCache* c = theCache();
    if (!c) return 0;
    QelStddocDbEntry* e = findEntry(db);
    if (!e) return 1;
    // Open records still point to the entry and use its pool, so neither may go yet.
    if (e->openCount > 0) {
        if (eh) eh->internal(kQelMsgRecordReadersStillOpen, {dbName(db)});
        return 0;
    }
    // The pool goes first, since e is no longer valid once the entry is removed. A shared pool is
    // left for the other databases.
    if (e->privateSize) delete e->pool;
    c->entries.remove_if([e](const QelStddocDbEntry& x) { return &x == e; });
    // The last database takes the cache with it, so the next startup reads the pool settings
    // afresh.
    if (c->entries.empty()) {
        delete c->shared;
        delete c;
        theCache() = nullptr;
    }
    return 1;
}

int stddocKeySizes(QelErrorHandler*, void*, QelRecordKeys& keys) {
    // The lengths carry key sizes here and the key bytes are not touched: 9 and 18 are the two
    // names without their NUL, and 8 is the start and length pair.
    keys.classLength = 9;
    keys.appLength = 18;
    keys.containerLength = 240;
    keys.recordLength = 8;
    return 1;
}

// Scores how well this class fits the keys: 3 when the class or application key names it, 2 when
// only the file's content does, 0 for no. Levels 2 and 3 accept only both names together. The keys
// are changed only on success, to fill in a missing name.
long stddocCanInstantiate(QelErrorHandler* eh, void* db, QelRecordKeys& keys, long level) {
    if (level > 3) return 0;
    long score = 0;
    if (keys.classLength > 0) {
        // The zero fill lets this match whether or not the stored length counts the NUL.
        if (std::strcmp(keys.classKey, kClassName)) return 0;
        score = 3;
    }
    if (keys.appLength > 0) {
        if (std::strcmp(keys.appKey, kAppName)) return 0;
        if (score == 3) return 3;
        score = 3;
    }
    if (level == 2 || level == 3) return 0;
    if (score != 3) {
        if (keys.containerLength <= 0) return 0;
        char name[QelRecordKeys::kContainerSize + 1];
        std::memcpy(name, keys.containerKey, QelRecordKeys::kContainerSize);
        name[QelRecordKeys::kContainerSize] = 0;
        std::string resolved;
        if (!qelResolveContainer(db, name, resolved)) return 0;
        if (vkIsStreamLF(VekString(resolved.c_str()))) return 0;
        // Probing may come before startup, so the entry is made here if needed.
        StddocCache* c = makeCache(eh);
        QelStddocDbEntry* e = c && c->complete ? makeEntry(eh, db) : nullptr;
        if (!e) {
            if (eh) eh->internal(kQelMsgTaggedCacheNotReady, {dbName(db)});
            return 0;
        }
        VekTextFile* file = openThroughPool(e, resolved, false);
        if (!file) return 0;
        uint32_t start = 0, length = 0;
        qelGetRecordRange(keys.recordKey, keys.recordLength, start, length);
        const char* sep = vkstring(29);
        const size_t sepLength = std::strlen(sep);
        bool found = false;
        if (!file->seekSet(VekFileOffset::fromInt64(start))) {
            char line[kLineSize];
            unsigned long count = 0;
            // Looks for a separator line from the record's start to the end of the file. The count
            // test also keeps the second dash within the bytes read: a separator of 3 needs at
            // least 5.
            while (!file->getLine(line, kLineSize, count)) {
                if (count >= sepLength + 2 && line[0] == '-' && equalsFolded(line + 1, sep, static_cast<long>(sepLength)) &&
                    line[sepLength + 1] == '-') {
                    found = true;
                    break;
                }
            }
        }
        (void)e->pool->release(file, 0);
        if (!found) return 0;
        score = 2;
    }
    if (!keys.classLength) keys.setClass(kClassName, sizeof kClassName - 1);
    if (!keys.appLength) keys.setApp(kAppName, sizeof kAppName - 1);
    return score;
}

QelViewableMixin* stddocMakeInstance(QelErrorHandler* eh, const QelRecordKeys& keys, void* db, long docid,
                                     QelEncrypter* enc) {
    QelStddoc* r = new QelStddoc(eh, keys, db, docid, enc);
    if (r && r->created()) return r;
    if (eh) eh->internal(kQelMsgTaggedRecordNotMade);
    // The failed record is given up through its reference count, as for any linked object, and its
    // destructor undoes whatever opening had achieved.
    if (r) r->unlink();
    return nullptr;
}
