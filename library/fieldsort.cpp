// Sorting hits by the texts of named fields: the current results of a
// database or of every open member of a virtual database
// (sSortHitsByFieldsDB), or a set of search-result handles
// (sSortSearchResultByFieldsDB).
//
// One sort record per hit goes to a spool file in the library's private
// temporary directory: for each field 220 key bytes, then three host-order
// 32-bit words: the index of the table the hit belongs to in the call, the
// document and the score. The key of a field is the sort keys of its lines
// (each line without the blanks around its text and its line end, canonized,
// then turned into a sort key by the language system of the first
// database), one after another, cut to 220 bytes and padded with zero
// bytes; descending fields have every byte b replaced by 0xFF - b, which
// reverses the order exactly. A document without the field has 220 bytes
// 0xFF there, so it comes after every document that has the field, in
// either direction. Records compare by their keys, then by table and
// document, so equal keys keep one order.
//
// The spool is sorted by the external merge sort and read back in order
// into new tables: each table's rows in turn, from its first, take the next
// record of their table with scores N, N - 1, ... (N the number of hits of
// the call), so the scores descend across all tables in key order. The new
// tables replace the old ones only when every step succeeded; they are
// sorted by pseudo-field -4 descending (the score column, as the table has
// no column of its own for it), so any later sort by score keeps the order.
// The spool file is removed on every way out.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "foundation/cboundary.h"
#include "foundation/mempool.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/environment.h"
#include "library/fieldlist.h"
#include "library/libraryglobal.h"
#include "library/searchresults.h"
#include "library/sortspool.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/filehelpers.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "qel25m.h"
#include "records/views.h"
#include "schema/fieldtable.h"

namespace {

constexpr long kKeyBytes = 220;
constexpr long kTrailerBytes = 12;
// As many fields as let one record fit in a spool block.
constexpr long kMaxSortFields = (kQelSpoolDataSize - kTrailerBytes) / kKeyBytes;
constexpr unsigned char kMissing = 0xFF;

// Numbered messages (err_msgs.qel).
enum : long {
    kMsgNoDocumentView = 1709,  // (document)
    kMsgRecordNotWritten = 1710,
    kMsgRecordNotRead = 1712,
    kMsgRowNotWritten = 1713,
    kMsgNoRecordBuffer = 4309,  // (bytes)
    kMsgNoSpoolName = 4310,
    kMsgNoSpool = 4311,
    kMsgSpoolNotOpened = 4312,
    kMsgSpoolNotClosed = 4313,
    kMsgSortFailed = 4314,
    kMsgSpoolNotReopened = 4315,
    kMsgSpoolNotEnded = 4316,
    kMsgSortTrace = 3093,       // (database, list, count)
};

// Results of the calls' arguments.
enum : int32_t {
    kSortFieldCount = 0x5F900,   // (call, count): not 1 .. 37, or no directions
    kSortTooManyNames = 0x5F901, // (call, names, count)
    kSortSameResult = 0x5F902,   // (call)
    kSortResultClosed = 0x5F903, // (call, database)
};

// A table taking part: a database and one of its results.
using Part = QelResultTable;

// System string n, its "%1" replaced by the argument, as a warning.
void warnString(QelErrorHandler* eh, long n, const char* arg = nullptr) {
    if (!eh) return;
    const VekString text = vkSubstituteArguments(VekString(vkstring(n, nullptr)), std::array<const char*, 10>{arg}.data());
    eh->warning("%s", text.c_str());
}

void tell(QelErrorHandler* eh, long n, std::initializer_list<const char*> args = {}) {
    if (eh)
        eh->internal(n, args);
    else
        vkMessage(6, n, args);
}

int32_t wordAt(const unsigned char* p) {
    int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void putWord(unsigned char* p, int32_t v) { std::memcpy(p, &v, sizeof v); }

int compareSortKeys(void* argument, const void* a, const void* b) {
    const long length = *static_cast<const long*>(argument);
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    if (const int c = std::memcmp(x, y, static_cast<size_t>(length))) return c;
    for (long at = length; at < length + 8; at += 4) {
        const int32_t u = wordAt(x + at), v = wordAt(y + at);
        if (u != v) return u < v ? -1 : 1;
    }
    return 0;
}

// One call: its settings, the tables and the spool.
class FieldSort {
public:
    FieldSort(const char* call, QelErrorHandler* eh, std::vector<Part> parts)
        : call_(call), eh_(eh), parts_(std::move(parts)) {}
    ~FieldSort() { removeSpool(); }
    FieldSort(const FieldSort&) = delete;
    FieldSort& operator=(const FieldSort&) = delete;

    long run(const char* fields, const long* directions, long n);

private:
    long extract(long index, const char* fields, const long* directions, long n);
    bool fieldKey(QelTextLinesMixin* lines, long field, unsigned char* key, long& used);
    void trim();
    long rewrite();
    bool makeSpool();
    void removeSpool();

    const char* call_;
    QelErrorHandler* eh_;
    std::vector<Part> parts_;
    QelSortInterruptFn interrupt_ = nullptr;
    const QelLanguageSystem* ls_ = nullptr;
    long recordSize_ = 0;
    long keyLength_ = 0;
    long total_ = 0;
    std::vector<unsigned char> record_;
    char* spoolName_ = nullptr;
    QelSortSpool* spool_ = nullptr;
    QelTextBuffer line_{2048};
    QelBuffer key_;
    // Blank, tab, carriage return and line feed in the language system's
    // encoding.
    std::vector<std::string> spaces_;
};

// The line without the blanks around its text (a label's place,
// indentation) and without its line end.
void FieldSort::trim() {
    auto spaceAt = [&](long at, long end) -> long {
        for (const std::string& c : spaces_) {
            const long n = static_cast<long>(c.size());
            if (n > 0 && end - at >= n && std::memcmp(line_.data() + at, c.data(), c.size()) == 0) return n;
        }
        return 0;
    };
    auto spaceBefore = [&](long start, long end) -> long {
        for (const std::string& c : spaces_) {
            const long n = static_cast<long>(c.size());
            if (n > 0 && end - start >= n && std::memcmp(line_.data() + end - n, c.data(), c.size()) == 0) return n;
        }
        return 0;
    };
    long start = 0, end = line_.length();
    for (long n; (n = spaceAt(start, end)) > 0;) start += n;
    for (long n; (n = spaceBefore(start, end)) > 0;) end -= n;
    if (start > 0 && end > start) std::memmove(line_.data(), line_.data() + start, static_cast<size_t>(end - start));
    line_.length(end > start ? end - start : 0);
}

void FieldSort::removeSpool() {
    delete spool_;  // closes the file when it is still open
    spool_ = nullptr;
    if (spoolName_) {
        // A scratch file of our own; a removal that fails leaves it to the
        // sweep of the next start.
        vkIgnore(VekFileRemove(spoolName_));
        myfree(spoolName_);
        spoolName_ = nullptr;
    }
}

bool FieldSort::makeSpool() {
    const char* dir = tempFileDirectory();
    const std::string templ = std::to_string(static_cast<long>(getpid())) + vkstring(270, nullptr);
    spoolName_ = dir ? makeTempPath(dir, templ.c_str()) : nullptr;
    if (!spoolName_ || std::strlen(spoolName_) > static_cast<size_t>(kQelSpoolNameMax)) {
        removeSpool();
        tell(eh_, kMsgNoSpoolName);
        return false;
    }
    const long buffers = vkstringPositive(273);
    spool_ = new QelSortSpool(eh_, interrupt_, spoolName_, recordSize_, buffers > 0 ? buffers : 32, 1);
    if (!spool_ || !spool_->created()) {
        tell(eh_, kMsgNoSpool);
        return false;
    }
    if (!spool_->open(1)) {
        tell(eh_, kMsgSpoolNotOpened);
        return false;
    }
    return true;
}

// The key bytes of one field of the document at the view: false after a
// reported failure. used stays -1 when the document lacks the field.
bool FieldSort::fieldKey(QelTextLinesMixin* lines, long field, unsigned char* key, long& used) {
    used = -1;
    if (lines->seekField(field) < 1) return true;
    used = 0;
    std::memset(key, 0, static_cast<size_t>(kKeyBytes));
    for (;;) {
        line_.clear();
        if (lines->readLine(line_) != field) break;
        trim();
        if (ls_) {
            if (VekMsg* m = ls_->canonize(line_)) {
                VekReportWarning(m);
                return false;
            }
            if (VekMsg* m = ls_->toSortable(line_, key_, kKeyBytes - used, -1)) {
                VekReportWarning(m);
                return false;
            }
        } else {
            key_.clear();
            if (line_.length() > 0 && !key_.append(reinterpret_cast<const char*>(line_.data()),
                                                    static_cast<unsigned long>(line_.length()))) {
                VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
                return false;
            }
        }
        const long n = std::min<long>(static_cast<long>(key_.dataSize()), kKeyBytes - used);
        if (n > 0) std::memcpy(key + used, key_.data(), static_cast<size_t>(n));
        used += n;
        // Only the first 220 bytes count.
        if (used >= kKeyBytes) break;
    }
    return true;
}

// The sort records of one table into the spool: the number of its rows
// that had key data, or -1 after a failure (reported, but for an interrupt).
long FieldSort::extract(long index, const char* fields, const long* directions, long n) {
    const Part& part = parts_[static_cast<size_t>(index)];
    // The documents of the hits are read in the state the hits came from.
    QelDbRead read(part.db, qelResultState(part.result));
    if (!read.entered()) return -1;
    const QelSchemaFieldTable* table = part.db->fieldTable();
    std::vector<int32_t> numbers;
    if (table) {
        if (VekMsg* m = parseFieldNameList(*table, part.db->languageSystem(), fields, numbers, 1, 1)) {
            VekReportWarning(m);
            return -1;
        }
    }
    if (numbers.empty()) {
        warnString(eh_, 285);
        return -1;
    }
    if (static_cast<long>(numbers.size()) > n) {
        VekReportWarning(VekErrorArgs(kSortTooManyNames,
                                      {call_, decimal(static_cast<long>(numbers.size())).c_str(), decimal(n).c_str()}));
        return -1;
    }
    // The documents are read in document order, which is the order of
    // their records in their files (a table sorted by field texts would
    // otherwise make every document a seek); the sort orders the records.
    const int32_t docAt = part.table->columns().positionOf(kQelColDocument);
    const int32_t scoreAt = part.table->columns().positionOf(kQelColScore);
    const long rows = part.table->rowCount();
    std::vector<std::pair<int32_t, int32_t>> hits;
    hits.reserve(static_cast<size_t>(rows));
    for (long r = 0; r < rows; ++r) {
        const auto* row = static_cast<const int32_t*>(part.table->at(r));
        if (!row) {
            tell(eh_, kMsgRecordNotWritten);
            return -1;
        }
        hits.emplace_back(docAt >= 0 ? row[docAt] : 0, scoreAt >= 0 ? row[scoreAt] : 0);
    }
    std::sort(hits.begin(), hits.end());
    long withKey = 0;
    for (const auto& [document, score] : hits) {
        if (interrupt_ && interrupt_()) return -1;
        unsigned char* rec = record_.data();
        std::memset(rec, kMissing, static_cast<size_t>(keyLength_));
        putWord(rec + keyLength_, static_cast<int32_t>(index));
        putWord(rec + keyLength_ + 4, document);
        putWord(rec + keyLength_ + 8, score);

        QelViewableMixin* view = part.db->openRecordView(document, kQelTextLinesProtocol, kQelAsciiPolicy);
        QelTextLinesMixin* lines = qelTextLinesOf(view);
        if (!lines) {
            if (view) view->unlink();
            tell(eh_, kMsgNoDocumentView, {decimal(document).c_str()});
            return -1;
        }
        bool hasKey = false;
        for (size_t f = 0; f < numbers.size(); ++f) {
            unsigned char* key = rec + static_cast<long>(f) * kKeyBytes;
            long used = -1;
            if (!fieldKey(lines, numbers[f], key, used)) {
                view->unlink();
                return -1;
            }
            if (used > 0) hasKey = true;
            if (used >= 0 && directions[f] == 1)
                for (long i = 0; i < kKeyBytes; ++i) key[i] = static_cast<unsigned char>(0xFF - key[i]);
        }
        view->unlink();
        if (hasKey) ++withKey;
        if (!spool_->writeRecord(rec)) {
            tell(eh_, kMsgRecordNotWritten);
            return -1;
        }
    }
    return withKey;
}

// The sorted records into new tables, which replace the old ones when all
// is done: the number of rows, or -1 after a reported failure.
long FieldSort::rewrite() {
    const size_t count = parts_.size();
    std::vector<QelHitTable*> made(count, nullptr);
    auto dropMade = [&]() {
        for (QelHitTable* t : made)
            if (t) t->release();
    };
    long width = 1;
    for (size_t i = 0; i < count; ++i) {
        const QelHitTable* old = parts_[i].table;
        width = std::max<long>(width, old->rowSize());
        VekMsg* m = nullptr;
        made[i] = old->makeEmptyCopy(&m);
        if (m || !made[i]) {
            VekReportWarning(m ? m : VekError(kVekErrOutOfMemory, nullptr));
            made[i] = nullptr;
            dropMade();
            return -1;
        }
        made[i]->setHeaderInfo(old->creationStamp(), old->changeStamp(), old->queryText(), old->rewrittenText());
    }
    std::vector<int32_t> row(static_cast<size_t>(width));
    std::vector<long> cursor(count, 0);
    for (long i = 0; i < total_; ++i) {
        const int got = spool_->readRecord(record_.data());
        const long index = got ? wordAt(record_.data() + keyLength_) : -1;
        if (index < 0 || static_cast<size_t>(index) >= count ||
            cursor[static_cast<size_t>(index)] >= parts_[static_cast<size_t>(index)].table->rowCount()) {
            tell(eh_, kMsgRecordNotRead);
            dropMade();
            return -1;
        }
        const Part& part = parts_[static_cast<size_t>(index)];
        QelHitTable* target = made[static_cast<size_t>(index)];
        long& at = cursor[static_cast<size_t>(index)];
        const int32_t docAt = part.table->columns().positionOf(kQelColDocument);
        const int32_t scoreAt = part.table->columns().positionOf(kQelColScore);
        if (!part.table->get(row.data(), at)) {
            tell(eh_, kMsgRowNotWritten);
            dropMade();
            return -1;
        }
        if (scoreAt >= 0) row[static_cast<size_t>(scoreAt)] = static_cast<int32_t>(total_ - i);
        if (docAt >= 0) row[static_cast<size_t>(docAt)] = wordAt(record_.data() + keyLength_ + 4);
        if (!target->put(row.data(), at)) {
            tell(eh_, kMsgRowNotWritten);
            dropMade();
            return -1;
        }
        ++at;
    }
    if (!spool_->close()) {
        tell(eh_, kMsgSpoolNotEnded);
        dropMade();
        return -1;
    }
    // The order the rows now have: the score under the name -4, descending.
    int32_t keys[1] = {kQelColSortScore};
    int32_t directions[1] = {1};
    for (QelHitTable* t : made) {
        QelColumnSpec order;
        order.columnCount = t->columns().columnCount;
        order.unstoredCount = t->columns().unstoredCount;
        order.columns = t->columns().columns;
        order.sortKeyCount = 1;
        order.sortKeys = keys;
        order.directions = directions;
        VekMsg* m = t->setSortSpec(order);
        if (!m) m = t->setSortedAs(order, -1);
        if (m) {
            VekReportWarning(m);
            dropMade();
            return -1;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        QelHistoryResult* r = parts_[i].result;
        QelHitTable* old = r->hitTable();
        r->attachHitTable(made[i]);
        old->release();
        r->setHitCursor(0);
    }
    return total_;
}

long FieldSort::run(const char* fields, const long* directions, long n) {
    if (n < 1 || n > kMaxSortFields || !directions) {
        VekReportWarning(VekErrorArgs(kSortFieldCount, {call_, decimal(n).c_str()}));
        return -1;
    }
    for (const Part& p : parts_) total_ += p.table->rowCount();
    if (total_ == 0) {
        warnString(eh_, 268);
        return 0;
    }
    if (total_ > INT32_MAX) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        return -1;
    }
    const iDB* first = parts_.front().db;
    ls_ = first->languageSystem();
    interrupt_ = first->environment() ? first->environment()->interruptCallback() : nullptr;
    keyLength_ = kKeyBytes * n;
    recordSize_ = keyLength_ + kTrailerBytes;
    try {
        record_.assign(static_cast<size_t>(recordSize_), 0);
    } catch (const std::bad_alloc&) {
        tell(eh_, kMsgNoRecordBuffer, {decimal(recordSize_).c_str()});
        return -1;
    }
    for (char c : {' ', '\t', '\r', '\n'}) {
        QelTextBuffer b;
        if (!ls_)
            spaces_.emplace_back(1, c);
        else if (ls_->fromCChar(b, static_cast<unsigned char>(c)) > 0)
            spaces_.emplace_back(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.length()));
    }
    if (!makeSpool()) return -1;

    long withKey = 0;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const long k = extract(static_cast<long>(i), fields, directions, n);
        if (k < 0) return -1;
        withKey += k;
    }
    if (!spool_->close()) {
        tell(eh_, kMsgSpoolNotClosed);
        return -1;
    }
    // Nothing to order by: the hits stay as they are.
    if (withKey == 0) return 0;
    if (!spool_->sort(&keyLength_, compareSortKeys)) {
        tell(eh_, kMsgSortFailed);
        return -1;
    }
    if (!spool_->open(0)) {
        tell(eh_, kMsgSpoolNotReopened);
        return -1;
    }
    if (rewrite() < 0) return -1;
    return withKey;
}

// The handler a virtual database reports to: its first open member's.
QelErrorHandler* handlerOf(const QelDatabaseArgument& arg) {
    QelErrorHandler* eh = nullptr;
    qelEachDatabase(arg, true, [&](iDB* m) {
        eh = m->errHandler();
        return false;
    });
    if (!eh && arg.env) eh = arg.env->errHandler();
    return eh;
}

}  // namespace

extern "C" long sSortHitsByFieldsDB(iDB* db, const char* fields, const long* directions, long n) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        QelDatabaseArgument arg = qelCheckedDatabaseArgument(db, "sSortHitsByFieldsDB");
        if (!arg.live()) return -1;
        vkMessage(7, kMsgSortTrace,
                  {arg.db ? arg.db->name() : virtualDbName(), fields ? fields : "", decimal(n).c_str()});
        std::vector<Part> parts = qelResultTables(arg);
        QelErrorHandler* eh = parts.empty() ? handlerOf(arg) : parts.front().db->errHandler();
        FieldSort sort("sSortHitsByFieldsDB", eh, std::move(parts));
        return sort.run(fields, directions, n);
    });
}

extern "C" long sSortSearchResultByFieldsDB(QelHistoryResult** results, long count, const char* fields,
                                            const long* directions, long n) {
    return vkCBoundaryValue(-1L, [&]() -> long {
        const char* call = "sSortSearchResultByFieldsDB";
        if (count < 0 || (count > 0 && !results)) {
            VekReportWarning(VekErrorArgs(kQelSearchBadHandle, {call}));
            return -1;
        }
        std::vector<Part> parts;
        QelErrorHandler* eh = nullptr;
        for (long i = 0; i < count; ++i) {
            QelHistoryResult* r = results[i];
            if (!r || !qelResultHandleLive(r)) {
                VekReportWarning(VekErrorArgs(kQelSearchBadHandle, {call}));
                return -1;
            }
            for (long j = 0; j < i; ++j)
                if (results[j] == r) {
                    VekReportWarning(VekErrorArgs(kSortSameResult, {call}));
                    return -1;
                }
            iDB* db = QelEnvironment::liveDatabase(r->database());
            if (!db || !db->isOpen()) {
                VekReportWarning(VekErrorArgs(kSortResultClosed, {call, db ? db->name() : ""}));
                return -1;
            }
            if (!eh) eh = db->errHandler();
            if (r->hitTable()) parts.push_back({db, r, r->hitTable()});
        }
        FieldSort sort(call, eh, std::move(parts));
        return sort.run(fields, directions, n);
    });
}
