// The file calls: a file of many records indexed as the records that follow
// one another in it (added, appended to another file and added, removed,
// made the new content of one document, or matched by a key field so that
// a record whose key already has a document replaces that document).
//
// A record of a file is named by the file name exactly as the client gave
// it (with its terminating zero) as the container key and an 8-byte record
// key: its start offset and length, big-endian 32-bit each (length 0: the
// record class finds the end). The name is made absolute against the
// database directory only to test existence, measure and copy bytes.
//
// Failures set the transaction's code (1001 failed, 1002 no memory, 1003 a
// file is missing) and state: 2 once part of a call's work may be in the
// indexer (the transaction must then be aborted), else 0.
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/recordindexing.h"
#include "foundation/cboundary.h"
#include "foundation/files/localfile.h"
#include "library/database.h"
#include "library/filekeys.h"
#include "qel/errorhandler.h"
#include "qel/filename.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekfile.h"
#include "qel25m.h"
#include "records/containers.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "records/views.h"
#include "schema/fieldtable.h"
#include "storage/orderedlist.h"

namespace {

constexpr long kAppendChunk = 2048;
constexpr long kKeyTextSize = 256;
constexpr const char kTaggedClass[] = "QelStddoc";

std::string num(long long n) { return std::to_string(n); }

VekString systemText(long n, const char* a1 = "", const char* a2 = "") {
    const char* args[10] = {a1, a2, nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

// One call on a transaction: its database and handler, and the result.
struct FileCall {
    sTRANSACTIONtag* t = nullptr;
    iDB* db = nullptr;
    QelErrorHandler* eh = nullptr;

    void report(long n, std::initializer_list<const char*> args = {}) const {
        if (eh) eh->internal(n, args);
    }
    void warn(long n, const char* a1 = "", const char* a2 = "") const {
        if (eh) eh->warning("%s\n", systemText(n, a1, a2).c_str());
    }
    void inform(long n, const char* a1 = "", const char* a2 = "") const {
        if (eh) eh->information("%s\n", systemText(n, a1, a2).c_str());
    }
    long fail(int32_t code, int32_t state) const {
        t->code = code;
        t->state = state;
        return 0;
    }
};

// The common start: a live transaction whose state is 0, of a database
// open for update with its record indexing.
bool begin(sTRANSACTIONtag* t, const char* call, FileCall& c) {
    if (!qelLiveTransaction(t, call)) return false;
    c.t = t;
    c.db = t->db;
    c.eh = t->db->errHandler();
    if (t->state != 0) {
        c.report(161);
        return false;
    }
    return true;
}

// A document number from a client: 0 or a positive 32-bit number.
bool documentArgument(long d) { return d >= 0 && vkFits32(d); }

// The file name as a container key: the name and its zero must fit.
bool containerName(const FileCall& c, const char* name) {
    if (!name || !*name) {
        VekReportWarning(VekErrorArgs(QEL_ERR_FILE_NAME, {""}));
        return false;
    }
    if (std::strlen(name) + 1 > static_cast<size_t>(QelRecordKeys::kContainerSize)) {
        VekReportWarning(VekErrorArgs(QEL_ERR_FILE_NAME, {name}));
        return false;
    }
    (void)c;
    return true;
}

// The name made absolute against the database directory.
std::string absoluteName(iDB* db, const char* name) {
    std::vector<char> out(std::strlen(db->path()) + std::strlen(name) + 2);
    vkAbsolFilNam(db->path(), name, out.data());
    return out.data();
}

// Checks a file: it must exist (else the call's "missing" message with the
// absolute name, code 1003) and be measurable. Record keys hold 32-bit
// offsets, so a file of 4 GiB or more is refused.
bool checkFile(const FileCall& c, const char* name, long missing, std::string& absolute, int64_t& size) {
    if (!containerName(c, name)) {
        c.fail(1001, 0);
        return false;
    }
    absolute = absoluteName(c.db, name);
    // The kind of the name is judged before anything is asked of it: with
    // remote files off (system string 266) a URL is refused before any
    // connection, and the terminal is no file to index.
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    const int scheme = vkUrlScheme(absolute.c_str(), &prefix, &handler);
    VekMsg* refused = qelCheckContainer(absolute.c_str());
    if (!refused && scheme == kSchemeTermio) refused = VekErrorArgs(QEL_ERR_FILE_KIND, {absolute.c_str()});
    if (refused) {
        VekReportWarning(refused);
        c.fail(1001, 0);
        return false;
    }
    // A readable local file is measured by one status call; anything else
    // goes the long way below, which finds the reason it cannot be indexed.
    if (scheme == kSchemeFile && vkLocalReadablePlainFileSize(absolute.c_str() + prefix, size)) {
        if (size <= static_cast<int64_t>(UINT32_MAX)) return true;
        VekReportWarning(VekErrorArgs(QEL_ERR_FILE_TOO_LARGE, {absolute.c_str()}));
        c.fail(1001, 0);
        return false;
    }
    if (VekMsg* m = VekFileExists(absolute.c_str())) {
        vkIgnore(m);  // answered by the call's own message
        c.report(missing, {absolute.c_str()});
        c.fail(1003, 0);
        return false;
    }
    // Devices and pipes have no length to index: /dev/stdin would read the
    // process's input, a pipe would wait for a writer.
    if (scheme == kSchemeFile && !vkLocalIsPlainFile(absolute.c_str() + prefix)) {
        VekReportWarning(VekErrorArgs(QEL_ERR_FILE_KIND, {absolute.c_str()}));
        c.fail(1001, 0);
        return false;
    }
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = VekBinaryFileOpenRead(absolute.c_str(), f);
    VekFileOffset length;
    if (!m) m = f->getLength(length);
    delete f;
    if (m) {
        VekReportWarning(m);
        c.fail(1001, 0);
        return false;
    }
    size = length.asInt64();
    if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) {
        VekReportWarning(VekErrorArgs(QEL_ERR_FILE_TOO_LARGE, {absolute.c_str()}));
        c.fail(1001, 0);
        return false;
    }
    return true;
}

void setRange(QelRecordKeys& keys, uint32_t start, uint32_t length) {
    char range[8];
    qelPutRecordRange(range, start, length);
    keys.setRec(range, 8);
}

// Sets the length of a file (cutting an append back): 1 or 0.
int setFileLength(const std::string& absolute, int64_t length) {
    VekAbsBinaryFile* f = nullptr;
    VekMsg* m = VekBinaryFileOpenReadWrite(absolute.c_str(), f);
    if (!m) m = f->setLength(VekFileOffset::fromInt64(length));
    if (!m) m = f->flush();
    delete f;
    if (m) {
        VekReportTrouble(m);
        return 0;
    }
    return 1;
}

// Copies the whole source to the end of the target in chunks; on a failure
// the target gets its old length back. 1, or 0 after a warning.
int appendFile(const std::string& source, const std::string& target) {
    VekAbsBinaryFile* to = nullptr;
    VekAbsBinaryFile* from = nullptr;
    VekMsg* m = VekBinaryFileOpenReadWrite(target.c_str(), to);
    if (!m) m = VekBinaryFileOpenRead(source.c_str(), from);
    if (m) {
        VekReportWarning(m);
        delete to;
        delete from;
        return 0;
    }
    VekFileOffset oldLength, sourceLength;
    m = to->getLength(oldLength);
    if (!m) m = from->getLength(sourceLength);
    const int64_t base = oldLength.asInt64();
    const int64_t total = sourceLength.asInt64();
    char buffer[kAppendChunk];
    for (int64_t done = 0; !m && done < total;) {
        const long n = static_cast<long>(std::min<int64_t>(kAppendChunk, total - done));
        long got = 0;
        m = from->read(VekFileOffset::fromInt64(done), buffer, static_cast<unsigned long>(n), got);
        if (!m) m = to->write(VekFileOffset::fromInt64(base + done), buffer, static_cast<unsigned long>(n), got);
        done += n;
    }
    if (!m) m = to->flush();
    if (m) {
        VekReportWarning(m);
        if (VekMsg* back = to->setLength(oldLength)) VekReportTrouble(back);
    }
    delete from;
    delete to;
    return m ? 0 : 1;
}

// The loop failure rule: state 0 only when the first record of the call
// failed and its indexing, if it ran, put nothing into the indexer.
long loopFailure(const FileCall& c, bool firstRecord, bool indexingNegative) {
    return c.fail(1001, firstRecord && !indexingNegative ? 0 : 2);
}

// Whether the bytes of the file from offset to end are white space only
// (blank lines after a file's last record), and few enough to be read here.
bool onlyBlanksLeft(iDB* db, const char* name, int64_t offset, int64_t end) {
    constexpr int64_t kMost = 4096;
    if (end - offset > kMost || end <= offset) return false;
    VekAbsBinaryFile* f = nullptr;
    char bytes[kMost];
    long got = 0;
    VekMsg* m = VekBinaryFileOpenRead(absoluteName(db, name).c_str(), f);
    if (!m) m = f->read(VekFileOffset::fromInt64(offset), bytes, static_cast<unsigned long>(end - offset), got);
    delete f;
    if (m) {
        vkIgnore(m);  // unreadable: the record loop reports it
        return false;
    }
    for (long i = 0; i < got; ++i)
        if (!std::strchr(" \t\r\n\f\v", bytes[i]) || bytes[i] == 0) return false;
    return got == end - offset;
}

// The record view of the keys (the record protocol), or null.
QelViewableMixin* makeRecord(const FileCall& c, QelRecordKeys& keys, long document) {
    QelViewableMixin* v = c.db->makeRecordView(keys, kQelRecordProtocol, kQelAsciiPolicy, document);
    if (v && !qelRecordOf(v)) {
        v->unlink();
        v = nullptr;
    }
    return v;
}

// The record key's range after the record: false when the loop ends (a
// length of 0, or a range that does not move on).
bool nextRecord(QelViewableMixin* record, QelRecordKeys& keys, int64_t& offset) {
    QelRecordMixin* r = qelRecordOf(record);
    if (!r || !r->storageKeys(keys)) return false;
    uint32_t start = 0, length = 0;
    qelGetRecordRange(keys.recordKey, keys.recordLength, start, length);
    if (length == 0) return false;
    const int64_t next = static_cast<int64_t>(start) + length;
    if (next <= offset) return false;
    offset = next;
    setRange(keys, static_cast<uint32_t>(std::min<int64_t>(next, UINT32_MAX)), 0);
    return true;
}

// The record indexing of the update (null in a read transaction).
QelRecordIndexing* indexingOf(const FileCall& c) { return c.db->recordIndexing(); }

// Indexes the records of the file from start to start + length: the first
// under number `first` and the next ones after it, or every one under a
// new number when first is 0. 1, or 0.
long recordLoop(const FileCall& c, const char* name, long first, int64_t start, int64_t length) {
    QelRecordIndexing* ri = indexingOf(c);
    if (!ri) return c.fail(1001, 0);
    QelRecordKeys keys(c.eh);
    keys.setCntnr(name, static_cast<long>(std::strlen(name)) + 1);
    setRange(keys, static_cast<uint32_t>(start), 0);
    const int64_t end = start + length;
    if (!c.db->findRecordClass(keys)) {
        c.warn(142, name);
        c.report(4093, {name, num(start).c_str()});
        return c.fail(1001, 0);
    }
    c.inform(141, keys.appKey, name);
    long n = first;
    for (int64_t offset = start; offset < end;) {
        // Blank lines after the last record are no record.
        if (offset > start && onlyBlanksLeft(c.db, name, offset, end)) break;
        QelViewableMixin* record = makeRecord(c, keys, n);
        if (!record) {
            c.report(4093, {name, num(offset).c_str()});
            return loopFailure(c, offset == start, false);
        }
        const long r = ri->indexRecord(record, n);
        // A record without words is passed over with warning 115; it takes
        // no number.
        const bool skipped = r == 0 && ri->skippedWordless();
        if (r <= 0 && !skipped) {
            record->unlink();
            c.report(4094, {name, num(offset).c_str()});
            return loopFailure(c, offset == start, r < 0);
        }
        if (first != 0 && !skipped) n = r + 1;
        const bool more = nextRecord(record, keys, offset);
        record->unlink();
        if (!more) break;
    }
    return 1;
}

// ---- Keys of keyed files ----------------------------------------------------------------------

// The last field with the key attribute, and its name; 0 when none.
long keyField(iDB* db, std::string& name) {
    const QelSchemaFieldTable* t = db->fieldTable();
    if (!t) return 0;
    long found = 0;
    for (long f = 1; f <= t->definedCount; ++f)
        if (t->attribute(1).testBit(f - 1)) found = f;
    if (found) {
        const QelFieldEntry& e = t->entry(found);
        name.assign(reinterpret_cast<const char*>(e.name.data()), static_cast<size_t>(e.name.length()));
    }
    return found;
}

// The key field's text of a record, white space at both ends dropped; ""
// when it has none.
std::string keyText(QelVekRecordMixin* vek, long field) {
    QelTextBuffer buffer(kKeyTextSize);
    long f = field, offset = 0;
    const long n = vek->readText(buffer, f, offset);
    if (n <= 0) return {};
    std::string s(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(std::min(n, buffer.size())));
    const char* blanks = " \t\r\n\f\v";
    const size_t a = s.find_first_not_of(blanks);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}


}  // namespace

// Key texts already given a document in the database's current update
// transaction (the inverted file does not see them until it is written).
struct QelFileKeyMemory {
    const sTRANSACTIONtag* transaction = nullptr;
    uint64_t generation = 0;
    std::map<std::string, long> documents;
};

namespace {

QelFileKeyMemory& keyMemoryOf(const FileCall& c) {
    std::shared_ptr<QelFileKeyMemory>& k = c.db->fileKeyMemory();
    if (!k) k = std::make_shared<QelFileKeyMemory>();
    const uint64_t generation = c.db->updateGeneration();
    if (k->transaction != c.t || k->generation != generation) {
        k->transaction = c.t;
        k->generation = generation;
        k->documents.clear();
    }
    return *k;
}

std::string joinTerms(const std::vector<std::string>& terms) {
    std::string s;
    for (const std::string& t : terms) {
        s += t;
        s.push_back('\0');
    }
    return s;
}

// The documents whose key field holds the key: those this transaction gave
// the key, else those of the inverted file.
VekMsg* documentsWithKey(const FileCall& c, long field, const std::vector<std::string>& terms,
                         std::vector<long>& documents) {
    documents.clear();
    if (terms.empty()) return nullptr;
    QelFileKeyMemory& memory = keyMemoryOf(c);
    auto it = memory.documents.find(joinTerms(terms));
    if (it != memory.documents.end()) {
        QelRecordKeys keys(nullptr);
        if (c.db->getRecordKeys(it->second, keys)) {
            documents.push_back(it->second);
            return nullptr;
        }
        memory.documents.erase(it);
    }
    return qelDocumentsWithFieldTerms(c.db, field, terms, 2, documents);
}

// Indexes a tagged-text file's records from start: a record whose key text
// has no document is added under a new number, one whose key has one
// document replaces it (same number). 1, or 0.
long keyLoop(const FileCall& c, const char* name, int64_t start, int64_t end) {
    QelRecordIndexing* ri = indexingOf(c);
    if (!ri) return c.fail(1001, 0);
    std::string fieldName;
    const long field = keyField(c.db, fieldName);
    if (!field) {
        c.report(193, {"0"});
        return c.fail(1001, 0);
    }
    QelRecordKeys keys(c.eh);
    keys.setCntnr(name, static_cast<long>(std::strlen(name)) + 1);
    setRange(keys, static_cast<uint32_t>(start), 0);
    if (!c.db->findRecordClass(keys)) {
        c.warn(142, name);
        c.report(183, {name, num(start).c_str()});
        return c.fail(1001, 0);
    }
    if (std::strcmp(keys.classKey, kTaggedClass) != 0) {
        c.warn(142, name);
        c.report(194, {kTaggedClass});
        return c.fail(1001, 0);
    }
    c.inform(141, keys.appKey, name);
    for (int64_t offset = start; offset < end;) {
        const bool firstRecord = offset == start;
        if (!firstRecord && onlyBlanksLeft(c.db, name, offset, end)) break;
        const std::string at = num(offset);
        // The key is read through a record of its own: reading one field
        // moves a record's text position, and indexing reads from there.
        QelViewableMixin* record = makeRecord(c, keys, 0);
        QelViewableMixin* keyRecord = record ? makeRecord(c, keys, 0) : nullptr;
        QelViewableMixin* vekView =
            keyRecord ? QelViewClass::CreateViewOn(c.eh, kQelVekRecordProtocol, kQelAsciiPolicy, keyRecord) : nullptr;
        QelVekRecordMixin* vek = qelVekRecordOf(vekView);
        if (!vek) {
            if (vekView) vekView->unlink();
            if (keyRecord) keyRecord->unlink();
            if (record) record->unlink();
            c.report(183, {name, at.c_str()});
            return loopFailure(c, firstRecord, false);
        }
        const std::string text = keyText(vek, field);
        vekView->unlink();
        keyRecord->unlink();
        if (text.empty()) {
            record->unlink();
            c.report(191, {fieldName.c_str(), name, at.c_str()});
            return loopFailure(c, firstRecord, false);
        }
        std::vector<std::string> terms;
        std::vector<long> found;
        VekMsg* m = qelFieldTextTerms(c.db, text, terms);
        if (!m) m = documentsWithKey(c, field, terms, found);
        if (m) {
            VekReportTrouble(m);
            record->unlink();
            c.report(183, {name, at.c_str()});
            return loopFailure(c, firstRecord, false);
        }
        long document = 0;
        if (found.empty()) {
            const long r = ri->indexRecord(record, 0);
            if (r <= 0) {
                record->unlink();
                c.report(184, {name, at.c_str()});
                return loopFailure(c, firstRecord, r < 0);
            }
            document = r;
        } else if (found.size() == 1) {
            document = found[0];
            QelViewableMixin* stored = c.db->openRecordView(document, kQelRecordProtocol, kQelAsciiPolicy);
            if (stored && !qelRecordOf(stored)) {
                stored->unlink();
                stored = nullptr;
            }
            // A document with a term list needs no stored record.
            if (!stored && !ri->hasTermList(document)) {
                record->unlink();
                QelRecordKeys old(nullptr);
                const bool known = c.db->getRecordKeys(document, old);
                c.report(185, {known ? old.containerKey : num(document).c_str()});
                return loopFailure(c, firstRecord, false);
            }
            const long r = ri->reindexRecord(stored, record, document);
            if (stored) stored->unlink();
            if (r <= 0) {
                record->unlink();
                c.report(186, {name, at.c_str()});
                return loopFailure(c, firstRecord, r < 0);
            }
        } else {
            record->unlink();
            c.report(187, {text.c_str(), fieldName.c_str()});
            return loopFailure(c, firstRecord, false);
        }
        if (!terms.empty()) keyMemoryOf(c).documents[joinTerms(terms)] = document;
        const bool more = nextRecord(record, keys, offset);
        record->unlink();
        if (!more) break;
    }
    return 1;
}

// Appends source to target for a call and runs the loop over the appended
// bytes; a loop that fails cuts the target back.
template <class Loop>
long appendAndIndex(const FileCall& c, const char* target, const char* source, long missingTarget,
                    long missingSource, long appendFailed, Loop&& loop) {
    std::string targetName, sourceName;
    int64_t oldSize = 0, sourceSize = 0;
    if (!checkFile(c, target, missingTarget, targetName, oldSize)) return 0;
    if (!checkFile(c, source, missingSource, sourceName, sourceSize)) return 0;
    if (oldSize + sourceSize > static_cast<int64_t>(UINT32_MAX)) {
        VekReportWarning(VekErrorArgs(QEL_ERR_FILE_TOO_LARGE, {targetName.c_str()}));
        return c.fail(1001, 0);
    }
    if (!appendFile(sourceName, targetName)) {
        c.report(appendFailed, {source, target});
        return c.fail(1001, 0);
    }
    const long r = loop(oldSize, sourceSize);
    if (r > 0) return r;
    if (!setFileLength(targetName, oldSize)) c.warn(145);
    return r;
}

}  // namespace

// ---- The C calls --------------------------------------------------------------------------------

extern "C" long sAddFileAtDB(sTRANSACTIONtag* t, const char* file, long document) {
    return vkCBoundaryValue(0L, [&]() -> long {
        FileCall c;
        if (!begin(t, "sAddFileAtDB", c)) return 0;
        if (!documentArgument(document)) {
            VekReportWarning(VekErrorArgs(0x40063, {num(document).c_str()}));
            return c.fail(1001, 0);
        }
        std::string absolute;
        int64_t size = 0;
        if (!checkFile(c, file, 4303, absolute, size)) return 0;
        // The record classes know the file is there and readable while its
        // records are indexed.
        struct Measured {
            explicit Measured(const std::string& name) { qelSetMeasuredContainer(name); }
            ~Measured() { qelSetMeasuredContainer(std::string()); }
        } measured(absolute);
        return recordLoop(c, file, document, 0, size);
    });
}

extern "C" long sAddFileDB(sTRANSACTIONtag* t, const char* file) { return sAddFileAtDB(t, file, 0); }

extern "C" long sAddIntoFileAtDB(sTRANSACTIONtag* t, const char* target, const char* source, long document) {
    return vkCBoundaryValue(0L, [&]() -> long {
        FileCall c;
        if (!begin(t, "sAddIntoFileAtDB", c)) return 0;
        if (!documentArgument(document)) {
            VekReportWarning(VekErrorArgs(0x40063, {num(document).c_str()}));
            return c.fail(1001, 0);
        }
        return appendAndIndex(c, target, source, 4304, 4305, 4096, [&](int64_t oldSize, int64_t added) {
            return recordLoop(c, target, document, oldSize, added);
        });
    });
}

extern "C" long sAddIntoFileDB(sTRANSACTIONtag* t, const char* target, const char* source) {
    return sAddIntoFileAtDB(t, target, source, 0);
}

extern "C" long sDelFileDB(sTRANSACTIONtag* t, const char* file) {
    return vkCBoundaryValue(0L, [&]() -> long {
        FileCall c;
        if (!begin(t, "sDelFileDB", c)) return 0;
        if (!file) return c.fail(1001, 0);
        QelRecordIndexing* ri = indexingOf(c);
        QelOrdrdListFile* locations = c.db->locationFile();
        if (!ri || !locations) return c.fail(1001, 0);
        const long first = locations->firstNumber();
        const long last = locations->lastNumber();
        QelRecordKeys keys(c.eh);
        bool found = false, removed = false;
        for (long n = first; n > 0;) {
            if (!c.db->getRecordKeys(n, keys)) break;
            long next = 0;
            if (last > n && !locations->stepFrom(n, 1, next)) next = 0;
            // The container key holds the name as it was given, and its zero.
            std::string container(keys.containerKey, static_cast<size_t>(keys.containerLength));
            if (std::strcmp(container.c_str(), file) == 0) {
                found = true;
                QelViewableMixin* record = c.db->openRecordView(n, kQelRecordProtocol, kQelAsciiPolicy);
                if (record && !qelRecordOf(record)) {
                    record->unlink();
                    record = nullptr;
                }
                if (!record) c.report(84, {num(n).c_str()});
                const long r = ri->unindexRecord(record, n);
                if (record) record->unlink();
                if (r <= 0) {
                    c.report(85, {num(n).c_str()});
                    return c.fail(1001, r < 0 || removed ? 2 : 0);
                }
                removed = true;
            }
            if (n >= last || next <= n) break;
            n = next;
        }
        if (found) return 1;
        VekReportTrouble(VekErrorArgs(QEL_ERR_FILE_NOT_INDEXED, {file}));
        return 0;
    });
}

extern "C" long sUpdRecordFromDB(sTRANSACTIONtag* t, long document, const char* file, long append) {
    return vkCBoundaryValue(0L, [&]() -> long {
        FileCall c;
        if (!begin(t, "sUpdRecordFromDB", c)) return 0;
        const std::string d = num(document);
        QelRecordIndexing* ri = indexingOf(c);
        if (!ri) return c.fail(1001, 0);
        QelViewableMixin* stored = document > 0 && vkFits32(document)
                                       ? c.db->openRecordView(document, kQelRecordProtocol, kQelAsciiPolicy)
                                       : nullptr;
        if (stored && !qelRecordOf(stored)) {
            stored->unlink();
            stored = nullptr;
        }
        // A document with a term list is updated without its stored record
        // (its file may be gone); its keys come from its location record.
        const bool listed = !stored && document > 0 && vkFits32(document) && ri->hasTermList(document);
        if (!stored && !listed) {
            c.report(4098, {d.c_str()});
            return c.fail(1001, 0);
        }
        auto fail = [&](long n, const char* arg) -> long {
            if (stored) stored->unlink();
            if (n) c.report(n, {arg});
            return c.fail(1001, 0);
        };
        QelRecordKeys keys(c.eh);
        std::string name;
        int64_t start = 0, length = 0;
        if (append) {
            const bool known = stored ? qelRecordOf(stored)->storageKeys(keys) : c.db->getRecordKeys(document, keys) != 0;
            if (!known) return fail(4099, d.c_str());
            name.assign(keys.containerKey, strnlen(keys.containerKey, static_cast<size_t>(keys.containerLength)));
            std::string own, given;
            int64_t ownSize = 0, givenSize = 0;
            if (!checkFile(c, name.c_str(), 4306, own, ownSize)) return fail(0, "");
            if (!checkFile(c, file, 4307, given, givenSize)) return fail(0, "");
            if (ownSize + givenSize > static_cast<int64_t>(UINT32_MAX)) {
                VekReportWarning(VekErrorArgs(QEL_ERR_FILE_TOO_LARGE, {own.c_str()}));
                return fail(0, "");
            }
            if (!appendFile(given, own)) return fail(4100, given.c_str());
            start = ownSize;
            length = givenSize;
        } else {
            std::string absolute;
            if (!checkFile(c, file, 4308, absolute, length)) return fail(0, "");
            name = file;
            keys.reset();
            keys.setCntnr(name.c_str(), static_cast<long>(name.size()) + 1);
        }
        setRange(keys, static_cast<uint32_t>(start), static_cast<uint32_t>(length));
        if (!c.db->findRecordClass(keys)) {
            c.warn(142, name.c_str());
            return fail(4093, absoluteName(c.db, name.c_str()).c_str());
        }
        c.inform(141, keys.appKey, name.c_str());
        QelViewableMixin* fresh = makeRecord(c, keys, document);
        if (!fresh) {
            if (stored) stored->unlink();
            c.report(4101, {name.c_str(), num(start).c_str()});
            return c.fail(1001, 0);
        }
        const long r = ri->reindexRecord(stored, fresh, document);
        fresh->unlink();
        if (stored) stored->unlink();
        if (r < 1) return c.fail(1001, r < 0 ? 2 : 0);
        return r;
    });
}

extern "C" long sAddFileByKeyDB(sTRANSACTIONtag* t, const char* file) {
    return vkCBoundaryValue(0L, [&]() -> long {
        FileCall c;
        if (!begin(t, "sAddFileByKeyDB", c)) return 0;
        std::string absolute;
        int64_t size = 0;
        if (!checkFile(c, file, 180, absolute, size)) return 0;
        return keyLoop(c, file, 0, size);
    });
}

extern "C" long sAddFileIntoByKeyDB(sTRANSACTIONtag* t, const char* target, const char* source) {
    return vkCBoundaryValue(0L, [&]() -> long {
        FileCall c;
        if (!begin(t, "sAddFileIntoByKeyDB", c)) return 0;
        return appendAndIndex(c, target, source, 189, 189, 188, [&](int64_t oldSize, int64_t added) {
            return keyLoop(c, target, oldSize, oldSize + added);
        });
    });
}
