// The C calls of document access: open a document as the database's
// current document, read it line by line, move and report the position,
// find a line holding a text, jump to the next hit, copy the raw document
// to a stream; the names of containers and the storage keys of documents.
//
// A document is read through two views: its record (record protocol,
// ASCII policy), and over it the display view (text lines, ASCII and
// display policy), which keeps the reading position. Both are held by the
// database handle until the next open, sCloseDocDB or the close.
//
// Only handles found live are followed; every call that writes client
// memory writes within the size the client gives.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/singledatabase.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel25m.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "storage/namefile.h"

namespace {

constexpr long kFindPatternMax = 255;  // the shift table holds byte values
constexpr long kFindLineBytes = 256;
constexpr long kLineCapacityMin = 4;   // what a text-lines view needs to write into
constexpr long kContainerBytes = 240;

void trace(long n, const iDB* db) { vkMessage(7, n, {db ? db->name() : ""}); }

// The current display view, or null after the warning naming the call.
QelTextLinesMixin* currentLines(iDB* db, const char* call) {
    QelTextLinesMixin* lines = db ? qelTextLinesOf(db->currentView()) : nullptr;
    if (!lines && db) VekReportWarning(VekErrorArgs(QEL_ERR_NO_CURRENT_DOC, {call, db->name()}));
    return lines;
}

void copyKeys(const QelRecordKeys& keys, char* classKey, char* appKey, char* containerKey, char* recordKey) {
    std::memset(classKey, 0, QelRecordKeys::kClassSize);
    std::memset(appKey, 0, QelRecordKeys::kAppSize);
    std::memset(containerKey, 0, QelRecordKeys::kContainerSize);
    std::memset(recordKey, 0, QelRecordKeys::kRecordSize);
    std::memcpy(classKey, keys.classKey, static_cast<size_t>(keys.classLength));
    std::memcpy(appKey, keys.appKey, static_cast<size_t>(keys.appLength));
    std::memcpy(containerKey, keys.containerKey, static_cast<size_t>(keys.containerLength));
    std::memcpy(recordKey, keys.recordKey, static_cast<size_t>(keys.recordLength));
}

// The number of the container key in the container name file, 0 when it
// is not there.
long containerIdOf(iDB* db, const char* key, long length) {
    QelContnrListFile* names = db->nameFile(2);
    if (!names || length < 1) return 0;
    const long id = names->findNumber(key, length);
    return id > 0 ? id : 0;
}

// The display view over an opened record made current, and the record
// filled: 1, or 0 with the record released and nothing current.
int makeCurrent(iDB* db, QelViewableMixin* record, long document, long containerId, sDOCtag* rec) {
    QelErrorHandler* eh = db->errHandler();
    const VekString number = decimal(document);
    QelViewableMixin* view = db->createView(record, kQelTextLinesProtocol, "QEL_ASCII_POL/QEL_DISP_POL");
    QelTextLinesMixin* lines = qelTextLinesOf(view);
    if (!lines) {
        if (view) view->unlink();
        record->unlink();
        eh->internal(2511, {number.c_str()});
        return 0;
    }
    if (QelSchema_Db* schema = db->schema(); schema && schema->hideLabels() == 0) lines->showLabels(1);
    db->setCurrentDocument(record, view);
    if (!rec) return 1;
    rec->db = db;
    rec->docid = static_cast<int32_t>(document);
    const long length = lines->textLength();
    rec->textLength = vkFits32(length) ? static_cast<int32_t>(length) : -1;
    rec->reserved = 0;
    rec->containerId = vkFits32(containerId) ? static_cast<int32_t>(containerId) : 0;
    QelRecordKeys keys(eh);
    QelRecordMixin* r = qelRecordOf(record);
    if (!r || !r->storageKeys(keys)) {
        // The document stays current: it can be read though its keys are
        // not known.
        eh->internal(4278, {number.c_str()});
        return 1;
    }
    copyKeys(keys, rec->classKey, rec->appKey, rec->containerKey, rec->recordKey);
    return 1;
}

// The number of lines of the document. A view knows it only once it has
// read to the end (before that it gives an estimate from the text's
// length), so the end is read once and the position restored: -1 when the
// view cannot move.
long lineCount(QelTextLinesMixin* lines) {
    const long at = lines->seekLine(1, 0);
    if (at < 0) return -1;
    const long count = lines->seekLine(0, INT32_MAX);
    if (lines->seekLine(0, at) < 0) return -1;
    return count;
}

// Moves a view to a line: origin 0 from the first line, 1 from the current
// one, 2 back from the true end (not from an estimate). 1 when it moved.
int seekLines(QelTextLinesMixin* lines, long origin, long offset) {
    if (origin < 0 || origin > 2) return 0;
    if (origin == 2) {
        const long count = lineCount(lines);
        if (count < 0) return 0;
        const long target = offset < 0 || offset > count ? (offset < 0 ? count : 0) : count - offset;
        return lines->seekLine(0, target) >= 0 ? 1 : 0;
    }
    return lines->seekLine(origin, offset) >= 0 ? 1 : 0;
}

// Boyer-Moore-Horspool over one canonized line.
bool holds(const unsigned char* line, long n, const unsigned char* pattern, long m, const long shift[256]) {
    long i = m - 1;
    while (i < n) {
        const unsigned char c = line[i];
        if (c == pattern[m - 1] && std::memcmp(line + i - m + 1, pattern, static_cast<size_t>(m - 1)) == 0)
            return true;
        i += shift[c];
    }
    return false;
}

}  // namespace

extern "C" {

// ---- Opening and closing ---------------------------------------------------------------

int sSeekToDocDB(iDB* database, long document, sDOCtag* rec) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(3027, db);
        if (!db) return 0;
        db->closeDocument();
        QelErrorHandler* eh = db->errHandler();
        const VekString number = decimal(document);
        if (!vkFits32(document) || document < 1) {
            eh->internal(2510, {number.c_str()});
            return 0;
        }
        QelDbRead read(db);
        if (!read.entered()) return 0;
        long containerId = 0;
        QelViewableMixin* record = db->openRecordView(document, kQelRecordProtocol, kQelAsciiPolicy, &containerId);
        if (!record || !qelRecordOf(record)) {
            if (record) record->unlink();
            eh->internal(2510, {number.c_str()});
            return 0;
        }
        if (!makeCurrent(db, record, document, containerId, rec)) return 0;
        db->setDocumentState(read.hold());
        return 1;
    });
}

int sSeekToWithStorageKeysDocDB(iDB* database, sSTORAGEKEYtag* given, sDOCtag* rec) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(3027, db);
        if (!db) return 0;
        db->closeDocument();
        QelErrorHandler* eh = db->errHandler();
        QelRecordKeys keys(eh);
        if (!given || !keys.set(*given)) {
            eh->internal(2510, {"0"});
            return 0;
        }
        // The client's key texts end at their lengths, so that the client
        // can read them as strings.
        if (given->containerLength < kContainerBytes) given->containerKey[given->containerLength] = 0;
        if (given->appLength < QelRecordKeys::kAppSize) given->appKey[given->appLength] = 0;
        QelDbRead read(db);
        if (!read.entered()) return 0;
        if (!db->findRecordClass(keys)) {
            const char* args[10] = {keys.containerKey, nullptr};
            const VekString text = vkSubstituteArguments(VekString(vkstring(142)), args);
            eh->warning("%s", text.c_str());
            return 0;
        }
        QelViewableMixin* record = db->makeRecordView(keys, kQelRecordProtocol, kQelAsciiPolicy, 0);
        if (!record || !qelRecordOf(record)) {
            if (record) record->unlink();
            eh->internal(2510, {"0"});
            return 0;
        }
        if (!makeCurrent(db, record, 0, containerIdOf(db, keys.containerKey, keys.containerLength), rec)) return 0;
        db->setDocumentState(read.hold());
        return 1;
    });
}

int sCloseDocDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(4420, db);
        if (!db) return 0;
        db->closeDocument();
        return 1;
    });
}

long sTellCurDocid(iDB* database) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        if (!db || !db->currentView()) return 0;
        trace(3029, db);
        return db->currentView()->docid();
    });
}

// ---- Lines -----------------------------------------------------------------------------

long sGetDocLineDB(iDB* database, long clientValue, char* buffer, long capacity) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3028, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = currentLines(db, "sGetDocLineDB");
        if (!lines) return -1;
        if (!buffer || capacity < kLineCapacityMin || !vkFits32(capacity)) {
            VekReportWarning(VekErrorArgs(QEL_ERR_DOC_BUFFER, {"sGetDocLineDB", decimal(capacity).c_str()}));
            if (buffer && capacity > 0) buffer[0] = 0;
            return -1;
        }
        // The client's memory, not owned: the view writes into it.
        QelTextBuffer text;
        text.setBuffer(reinterpret_cast<unsigned char*>(buffer), 0, 0, capacity, -1);
        const long field = lines->readLine(text);
        if (text.data() != reinterpret_cast<unsigned char*>(buffer)) {
            // A view that took a block of its own: its line is not the
            // client's, and the block goes with the buffer.
            buffer[0] = 0;
            return -1;
        }
        long n = text.length();
        if (n > capacity - 1) n = capacity - 1;
        buffer[n] = 0;
        text.length(n);
        QelLanguageSystem* ls = db->languageSystem();
        if (ls && ls->maxBytesPerCharacter() < capacity - n) {
            if (VekMsg* m = ls->nullTerminate(text)) VekReportWarning(m);
        }
        // The client's memory is not the buffer's to free; a block the
        // buffer took for itself is freed with it.
        if (text.data() == reinterpret_cast<unsigned char*>(buffer)) text.releaseBuffer();
        return field < 1 ? -1 : field;
    });
}

long sTellDocFieldDB(iDB* database, long clientValue) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3030, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = currentLines(db, "sTellDocFieldDB");
        if (!lines) return -1;
        const long field = lines->tellField();
        return field < 1 ? -1 : field;
    });
}

long sTellDocLineDB(iDB* database, long clientValue) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3031, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = currentLines(db, "sTellDocLineDB");
        return lines ? lines->tellLine() : -1;
    });
}

long sTellDocByteDB(iDB* database, long clientValue) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3032, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = currentLines(db, "sTellDocByteDB");
        return lines ? lines->tellByte() : -1;
    });
}

int sSeekToDocLineDB(iDB* database, long clientValue, long origin, long offset) {
    (void)clientValue;
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(3033, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return 0;
        QelTextLinesMixin* lines = currentLines(db, "sSeekToDocLineDB");
        return lines ? seekLines(lines, origin, offset) : 0;
    });
}

int sSeekToDocFieldDB(iDB* database, long clientValue, long field) {
    (void)clientValue;
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(3034, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return 0;
        QelTextLinesMixin* lines = currentLines(db, "sSeekToDocFieldDB");
        if (!lines) return 0;
        const long at = lines->seekLine(1, 0);
        if (lines->seekField(field) >= 1) return 1;
        if (at >= 0) (void)lines->seekLine(0, at);
        return 0;
    });
}

long sNumDocLineDB(iDB* database, long clientValue) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(51, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = currentLines(db, "sNumDocLineDB");
        return lines ? lineCount(lines) : -1;
    });
}

long sFindDocLineDB(iDB* database, long clientValue, const char* pattern) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3037, db);
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->documentState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = currentLines(db, "sFindDocLineDB");
        if (!lines) return -1;
        QelErrorHandler* eh = db->errHandler();
        QelLanguageSystem* ls = db->languageSystem();
        // Looked at no further than one byte past the longest pattern.
        const long given = pattern ? static_cast<long>(strnlen(pattern, kFindPatternMax + 1)) : 0;
        if (given < 1 || given > kFindPatternMax || !ls) {
            VekReportWarning(VekErrorArgs(QEL_ERR_FIND_PATTERN, {decimal(given).c_str()}));
            return -1;
        }
        const long at = lines->seekLine(1, 0);
        if (at < 0) {
            eh->internal(1305, {"sFindDocLineDB"});
            return -1;
        }
        const long bytes = ls->stringLength(pattern, given);
        QelTextBuffer canon(reinterpret_cast<const unsigned char*>(pattern), bytes, QelTextBuffer::kOwnedMaxsize);
        if (canon.length() != bytes) {
            VekReportWarning(VekErrorArgs(0x40020, {""}));
            return -1;
        }
        if (VekMsg* m = ls->canonize(canon)) {
            VekReportWarning(m);
            return -1;
        }
        // Canonizing may lengthen a text (one letter to several).
        const long m = canon.length();
        if (m < 1 || m > kFindPatternMax) {
            VekReportWarning(VekErrorArgs(QEL_ERR_FIND_PATTERN, {decimal(m).c_str()}));
            return -1;
        }
        const unsigned char* p = canon.data();
        long shift[256];
        for (long& s : shift) s = m;
        for (long i = 0; i + 1 < m; ++i) shift[p[i]] = m - 1 - i;
        QelTextBuffer line(kFindLineBytes);
        if (line.size() < kFindLineBytes) {
            VekReportWarning(VekErrorArgs(0x40020, {""}));
            return -1;
        }
        for (;;) {
            const long field = lines->readLine(line);
            if (field < 1) {
                if (lines->seekLine(0, at) < 0) eh->internal(1317);
                return -1;
            }
            if (VekMsg* r = ls->canonize(line)) {
                VekReportWarning(r);
                (void)lines->seekLine(0, at);
                return -1;
            }
            if (holds(line.data(), line.length(), p, m, shift)) {
                (void)lines->seekLine(1, -1);
                return field;
            }
        }
    });
}

long sJmpDocDB(iDB* database, long document) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3045, db);
        QelTextLinesMixin* lines = currentLines(db, "sJmpDocDB");
        if (!lines) return -1;
        const long current = lines->tellLine();
        if (current < 0) {
            db->errHandler()->internal(2515);
            return -1;
        }
        QelDbRead read(db);
        if (!read.entered()) return -1;
        long rows = 0;
        const int32_t* hits = db->documentHits(document, rows);
        for (long i = 0; hits && i < rows; ++i) {
            const int32_t* row = hits + 7 * i;
            if (row[5] > current) {
                if (lines->seekLine(0, row[5]) < 0) return -1;
                return row[0];
            }
        }
        return 0;
    });
}

// ---- The raw document ------------------------------------------------------------------

int sWriteDoc(iDB* database, long document, FILE* stream) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(3036, db);
        if (!db) return 0;
        QelErrorHandler* eh = db->errHandler();
        const VekString number = decimal(document);
        QelDbRead read(db);
        if (!read.entered()) return 0;
        QelViewableMixin* view =
            vkFits32(document) ? db->openRecordView(document, kQelBlobProtocol, kQelRawDataPolicy) : nullptr;
        QelBlobMixin* blob = qelBlobOf(view);
        if (!blob || !stream) {
            if (view) view->unlink();
            eh->internal(2513, {number.c_str()});
            return 0;
        }
        QelTextBuffer buffer(512);
        if (buffer.size() < 512) {
            view->unlink();
            VekReportWarning(VekErrorArgs(0x40020, {""}));
            return 0;
        }
        long offset = 0;
        for (;;) {
            buffer.clear();
            const long n = blob->readRaw(buffer, offset);
            if (n <= 0) break;
            const long have = n < buffer.size() ? n : buffer.size();
            if (static_cast<long>(std::fwrite(buffer.data(), 1, static_cast<size_t>(have), stream)) < have) {
                view->unlink();
                eh->internal(2514, {number.c_str(), decimal(have).c_str()});
                return 0;
            }
            offset += have;
        }
        view->unlink();
        return 1;
    });
}

// ---- Containers ------------------------------------------------------------------------

int sFindCntnrNameDB(iDB* database, const char* name, long length, sCNTNRtag* rec) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        if (!db || !name || !rec) return 0;
        if (length < 1 || length > kContainerBytes) {
            VekReportWarning(VekErrorArgs(QEL_ERR_CNTNR_NAME, {"sFindCntnrNameDB", decimal(length).c_str()}));
            return 0;
        }
        QelDbRead read(db);
        if (!read.entered()) return 0;
        QelContnrListFile* names = db->nameFile(2);
        if (!names) return 0;
        const long id = names->findNumber(name, length);
        if (id < 1) return 0;
        rec->id = static_cast<int32_t>(id);
        const long count = names->getValue(id);
        rec->refCount = vkFits32(count) ? static_cast<int32_t>(count) : -1;
        std::memcpy(rec->name, name, static_cast<size_t>(length));
        return 1;
    });
}

int sFindCntnrDB(iDB* database, long id, sCNTNRtag* rec) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(3038, db);
        if (!db || !rec || !vkFits32(id)) return 0;
        QelDbRead read(db);
        if (!read.entered()) return 0;
        QelContnrListFile* names = db->nameFile(2);
        if (!names) return 0;
        rec->id = static_cast<int32_t>(id);
        const long count = id > 0 ? names->getValue(id) : -1;
        rec->refCount = vkFits32(count) ? static_cast<int32_t>(count) : -1;
        if (id < 1) return 0;
        // The file's names are at most its key length; read into a block of
        // that size and hand the client at most its 240 bytes.
        const long keyLength = names->keyLength() > kContainerBytes ? names->keyLength() : kContainerBytes;
        std::string name(static_cast<size_t>(keyLength) + 1, '\0');
        long n = keyLength;
        if (!names->getName(id, name.data(), n) || n < 1) return 0;
        if (n > kContainerBytes) n = kContainerBytes;
        std::memcpy(rec->name, name.data(), static_cast<size_t>(n));
        if (n < kContainerBytes) rec->name[n] = 0;
        return 1;
    });
}

long sNumCntnrDB(iDB* database) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        const QelDatabaseArgument arg = qelDatabaseArgument(database);
        vkMessage(7, 3039, {arg.db ? arg.db->name() : virtualDbName()});
        if (arg.db) {
            QelDbRead read(arg.db);
            if (!read.entered()) return 0;
            QelContnrListFile* names = arg.db->nameFile(2);
            return names ? names->count() : 0;
        }
        if (!arg.members) return 0;
        long sum = 0;
        qelEachDatabase(arg, true, [&](iDB* member) {
            QelDbRead read(member);
            if (!read.entered()) return true;
            if (QelContnrListFile* names = member->nameFile(2)) sum += names->count();
            const VekString running = decimal(sum);
            vkMessage(7, 3056, {member->name(), running.c_str()});
            return true;
        });
        return sum;
    });
}

int sUpdCntnrDB(sTRANSACTIONtag* trans, long id, sCNTNRNAMEtag newName) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!qelLiveTransaction(trans, "sUpdCntnrDB")) return 0;
        iDB* db = trans->db;
        // A failed transaction stays failed: only abort and status remain.
        if (trans->state != 0) return 0;
        const long length = static_cast<long>(strnlen(newName.name, sizeof newName.name));
        QelContnrListFile* names = db->nameFile(2);
        long result = 0;
        if (length < kContainerBytes && length > 0 && vkFits32(id) && id > 0 && names &&
            db->inUpdateTransaction())
            // Stored as the record calls store names (without a NUL), so
            // that a look-up and a later record of that container find it.
            result = names->rename(id, newName.name, length);
        if (result > 0) return 1;
        db->errHandler()->internal(199, {decimal(id).c_str(), db->name()});
        trans->code = 1001;
        trans->state = 0;
        return 0;
    });
}

// ---- Storage keys ----------------------------------------------------------------------

int sGetDocKeysDB(iDB* database, long document, sSTORAGEKEYtag* out) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(141, db);
        if (!db || !out || !vkFits32(document)) return 0;
        QelDbRead read(db);
        if (!read.entered()) return 0;
        QelRecordKeys keys(db->errHandler());
        if (!db->getRecordKeys(document, keys)) return 0;
        copyKeys(keys, out->classKey, out->appKey, out->containerKey, out->recordKey);
        out->classLength = keys.classLength;
        out->appLength = keys.appLength;
        out->containerLength = keys.containerLength;
        out->recordLength = keys.recordLength;
        return 1;
    });
}

long sUpdDocKeysDB(sTRANSACTIONtag* trans, long document, sSTORAGEKEYtag given) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        if (!qelLiveTransaction(trans, "sUpdDocKeysDB")) return 0;
        iDB* db = trans->db;
        trace(3039, db);
        if (trans->state != 0) return 0;
        QelRecordKeys keys(db->errHandler());
        if (!vkFits32(document) || !db->getRecordKeys(document, keys)) {
            trans->code = 1002;
            trans->state = 0;
            return 0;
        }
        if (given.recordLength < 0 || given.recordLength > QelRecordKeys::kRecordSize ||
            !keys.setRec(given.recordKey, given.recordLength)) {
            trans->code = 1002;
            trans->state = 0;
            return 0;
        }
        const long result = db->setRecordKeys(document, keys);
        if (result < 1) {
            trans->code = 1001;
            trans->state = result < 0 ? 2 : 0;
            return 0;
        }
        return result;
    });
}

// ---- References ------------------------------------------------------------------------
//
// The reference view: the document's text lines under the hypertext
// policy, kept by the handle apart from the current document.

namespace {

constexpr char kReferencePolicy[] = "QEL_ASCII_POL/QEL_HYPER_POL";
constexpr long kReferenceLineBytes = 256;

QelTextLinesMixin* referenceLines(iDB* db, const char* call) {
    QelTextLinesMixin* lines = db ? qelTextLinesOf(db->referenceView()) : nullptr;
    if (!lines && db) VekReportWarning(VekErrorArgs(QEL_ERR_NO_REF_VIEW, {call, db->name()}));
    return lines;
}

// The next line of the view, of which at most capacity - 1 bytes go to the
// client's buffer, and a zero: its field number (0 or less at the end).
// Lines are read whole into a buffer of ours when the client's is small:
// a view needs room for the field's label to know the line's field.
long readReference(QelTextLinesMixin* lines, char* buffer, long capacity) {
    if (capacity >= kReferenceLineBytes) {
        QelTextBuffer text;
        text.setBuffer(reinterpret_cast<unsigned char*>(buffer), 0, 0, capacity, -1);
        const long field = lines->readLine(text);
        long n = 0;
        if (text.data() == reinterpret_cast<unsigned char*>(buffer)) {
            n = text.length() < capacity - 1 ? text.length() : capacity - 1;
            // The client's memory is not the buffer's to free.
            text.releaseBuffer();
        } else if (text.data()) {
            // A view that took a block of its own: the line is copied, as
            // much as fits.
            n = text.length() < capacity - 1 ? text.length() : capacity - 1;
            if (n > 0) std::memcpy(buffer, text.data(), static_cast<size_t>(n));
        }
        buffer[n < 0 ? 0 : n] = 0;
        return field;
    }
    QelTextBuffer line(kReferenceLineBytes);
    if (line.size() < kReferenceLineBytes) {
        VekReportWarning(VekErrorArgs(0x40020, {""}));
        return -1;
    }
    const long field = lines->readLine(line);
    long n = line.length() < capacity - 1 ? line.length() : capacity - 1;
    if (n < 0) n = 0;
    if (n > 0) std::memcpy(buffer, line.data(), static_cast<size_t>(n));
    buffer[n] = 0;
    return field;
}

}  // namespace

int sSeekDocRefLstDB(iDB* database, long document, long origin, long offset) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        vkMessage(7, 3042, {db ? db->name() : "", decimal(document).c_str(), decimal(origin).c_str(),
                            decimal(offset).c_str()});
        if (!db) return 0;
        db->closeReferences();
        QelDbRead read(db);
        if (!read.entered()) return 0;
        QelViewableMixin* view = vkFits32(document) && document > 0
                                     ? db->openRecordView(document, kQelTextLinesProtocol, kReferencePolicy)
                                     : nullptr;
        QelTextLinesMixin* lines = qelTextLinesOf(view);
        if (!lines) {
            if (view) view->unlink();
            db->errHandler()->internal(2501, {decimal(document).c_str()});
            return 0;
        }
        db->setReferenceView(view);
        db->setReferenceState(read.hold());
        return seekLines(lines, origin, offset);
    });
}

long sGetRawRefDB(iDB* database, long clientValue, char* buffer, long capacity) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        vkMessage(7, 3043, {db ? db->name() : "", decimal(clientValue).c_str()});
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->referenceState() : QelDbStatePtr());
        if (!read.entered()) return -1;
        QelTextLinesMixin* lines = referenceLines(db, "sGetRawRefDB");
        if (!lines) return -1;
        if (!buffer || capacity < 1) {
            VekReportWarning(VekErrorArgs(QEL_ERR_REF_BUFFER, {"sGetRawRefDB", decimal(capacity).c_str()}));
            return -1;
        }
        // A text buffer's size is a 32-bit number: a larger buffer is used
        // as far as that goes.
        const long field = readReference(lines, buffer, capacity > INT32_MAX ? INT32_MAX : capacity);
        return field < 1 ? -1 : field;
    });
}

long sGetDocRefTypesDB(iDB* database, long clientValue, long* types, long n) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        vkMessage(7, 3044, {db ? db->name() : "", decimal(clientValue).c_str()});
        // The open document's state, where it came from.
        QelDbRead read(db, db ? db->referenceState() : QelDbStatePtr());
        if (!read.entered()) return 0;
        QelTextLinesMixin* lines = referenceLines(db, "sGetDocRefTypesDB");
        if (!lines || !types || n < 1) return 0;
        const long at = lines->seekLine(1, 0);
        if (at < 0 || lines->seekLine(0, 0) < 0) return 0;
        QelTextBuffer line(kReferenceLineBytes);
        if (line.size() < kReferenceLineBytes) {
            VekReportWarning(VekErrorArgs(0x40020, {""}));
            (void)lines->seekLine(0, at);
            return 0;
        }
        long count = 0;
        if (lines->readLine(line) >= 1) {
            long recorded = 0;
            for (;;) {
                const long t = lines->tellField();
                if (count == 0 || t != recorded) {
                    types[count++] = t;
                    recorded = t;
                }
                if (count >= n || lines->nextField() <= 0) break;
            }
        }
        (void)lines->seekLine(0, at);
        return count;
    });
}

int sCloseDocRefDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        vkMessage(7, 4417, {db ? db->name() : ""});
        if (!db) return 0;
        db->closeReferences();
        return 1;
    });
}

}  // extern "C"
