// The C calls of hierarchies, search domains and document headers. Each
// follows only handles it finds live: a database handle of a live
// environment, a hierarchy handle in the registry. These calls take a
// single database; the environment handle (a virtual database) is refused.
// File names a client gives are files of the database's folder.
#include <cstring>
#include <optional>
#include <string>

#include "foundation/cboundary.h"
#include "foundation/files/localfile.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/docheader.h"
#include "library/heirfile.h"
#include "library/heirhandle.h"
#include "library/searchdomain.h"
#include "library/singledatabase.h"
#include "qel/errorhandler.h"
#include "qel25m.h"

namespace {

// These C entry points check their handles and arguments, then pass the work to the hierarchy
// file, the search domain or the header provider. Each runs its body inside vkCBoundaryValue,
// whose first argument is the call's failure value. A database pointer goes through
// qelSingleDatabase and a hierarchy handle through liveHeir, and the result is tested before use.
// The hierarchy calls share the current node per level kept in h->file, so a fetch or a domain add
// depends on the seek, find or set-current calls made before it on the same handle.
QelHeirHandle* liveHeir(QelHeirHandle* h) { return qelHeirHandleLive(h) ? h : nullptr; }

// A null text becomes an empty string here, so callers may pass a client's name unchecked.
void trace(long n, const char* a = "") { vkMessage(7, n, {a ? a : ""}); }

// Callers test the range before they narrow level to 32 bits; with a 64-bit long, 4294967297 would
// otherwise wrap to level 1. Zero and negative levels pass here and are refused by the file's own
// level check.
bool level16(long level) { return level >= INT16_MIN && level <= INT16_MAX; }

// Copies the whole name array, so h->name must be at least as large as the record's. The node
// count is a snapshot taken at this moment.
void fillRecord(sHEIRtag* rec, QelHeirHandle* h) {
    rec->handle = h;
    std::memcpy(rec->name, h->name, sizeof rec->name);
    rec->nodeCount = h->file->nodeCount();
}

// The array is zeroed first and at most its size less one is copied, so a long name is cut but
// still ends in a zero. A null name leaves it empty.
void fillStat(sHEIRSTATtag* stat, const char* name) {
    std::memset(stat->name, 0, sizeof stat->name);
    if (name) std::memcpy(stat->name, name, strnlen(name, sizeof stat->name - 1));
    stat->levelCount = QelHeirHandle::kLevelCount;
    stat->fieldCount = QelHeirHandle::kFieldCount;
    stat->textSize = QelHeirHandle::kTextSize;
}

// A null on either side counts as no match.
bool sameNameIgnoringCase(const char* a, const char* b) {
    return a && b && vkStrICmp(reinterpret_cast<const unsigned char*>(a), reinterpret_cast<const unsigned char*>(b)) == 0;
}

// Shared by the fetch and get calls; move decides whether the level steps to its next sibling
// after the read. A client's text buffer must hold kTextBytes + 1 bytes, because the terminator
// goes after the full column. Any of the three outputs may be null, and none is written when the
// call fails.
int fetchOrGet(QelHeirHandle* handle, long level, char* text, long* start, long* end, bool move) {
    QelHeirHandle* h = liveHeir(handle);
    if (!h || !level16(level)) return 0;
    char local[QelHeirFile::kTextBytes + 1];
    long s = 0, e = 0;
    const int32_t l = static_cast<int32_t>(level);
    const bool ok = move ? h->file->getSibling(l, text ? text : local, &s, &e)
                         : h->file->fetch(l, text ? text : local, &s, &e);
    if (!ok) return 0;
    if (start) *start = s;
    if (end) *end = e;
    return 1;
}

}  // namespace

extern "C" {

// ---- Hierarchies ---------------------------------------------------------------------------

long sCreateHeirDB(iDB* database, const char* source, const char* heirName) {
    // Returns the number of nodes built, so an empty source gives 0, which differs from the
    // failure value -1.
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        if (!db) return -1;
        VekString src, dst;
        if (!db->folderFileName(source, src) || !db->folderFileName(heirName, dst)) return -1;
        // Declared outside the if so that it lives until the lambda returns and spans the whole
        // build.
        std::optional<VekOwnerOnlyFiles> ownerOnly;
        if (db->accessListExists()) ownerOnly.emplace();
        return qelBuildHierarchy(db->errHandler(), src.c_str(), dst.c_str());
    });
}

// A null name asks for the database's own hierarchy. Other names are compared with that one twice,
// as given and as resolved in the folder, before a separate handle is opened.
int sOpenHeirDB(iDB* database, const char* name, sHEIRtag* record) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        QelHeirHandle* own = db ? db->hierarchy() : nullptr;
        trace(3098, name ? name : own ? own->name : "");
        if (!db || !record) return 0;
        if (!name) {
            if (!own) return 0;
            fillRecord(record, own);
            return 1;
        }
        // The database's own hierarchy, by the name it was opened with or
        // by a name of the folder that comes to it (ignoring case).
        if (own && sameNameIgnoringCase(name, own->name)) {
            fillRecord(record, own);
            return 1;
        }
        VekString file;
        if (!db->folderFileName(name, file)) return 0;
        if (own && sameNameIgnoringCase(file.c_str(), own->name)) {
            fillRecord(record, own);
            return 1;
        }
        // Takes both the resolved file name and the name as the client wrote it.
        QelHeirHandle* h = qelOpenHeirHandle(db, file.c_str(), name);
        if (!h) return 0;
        fillRecord(record, h);
        return 1;
    });
}

int sCloseHeirDB(QelHeirHandle* handle) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3099);
        QelHeirHandle* h = liveHeir(handle);
        if (!h) return 0;
        // sOpenHeirDB hands out this same handle for the database's own hierarchy, so a client's
        // close is answered with success and changes nothing.
        if (h->db && h->db->hierarchy() == h) return 1;  // the database's own stays open
        // Read before the close, because h is not to be followed afterwards and the error report
        // still needs the database.
        iDB* db = h->db;
        if (!qelCloseHeirHandle(h)) {
            if (db && db->errHandler()) db->errHandler()->internal(1148);
            return 0;
        }
        return 1;
    });
}

// Leaves the current node in place, so a repeated call reads the same node again.
int sFetchSibHeirDB(QelHeirHandle* handle, long level, char* text, long* start, long* end) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3101);
        return fetchOrGet(handle, level, text, start, end, false);
    });
}

// Reads the current node, then steps on. From the first of three siblings, three calls return 1
// and the fourth returns 0, as the level then has no current node.
int sGetSibHeirDB(QelHeirHandle* handle, long level, char* text, long* start, long* end) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3100);
        return fetchOrGet(handle, level, text, start, end, true);
    });
}

// Origin 0 starts at the first node under the current parent and steps count siblings on; origin 1
// steps from the current node and takes a count of 1 only.
int sSeekSibHeirDB(QelHeirHandle* handle, long level, long origin, long count) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3102);
        QelHeirHandle* h = liveHeir(handle);
        if (!h || !level16(level) || !vkFits32(origin)) return 0;
        return h->file->seekSibling(static_cast<int32_t>(level), static_cast<int>(origin), count) ? 1 : 0;
    });
}

// Node numbers start at 1, so 0 can stand for a refused handle or level as well as for a level
// without a current node.
long sTellAbsHeirDB(QelHeirHandle* handle, long level) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        trace(3103);
        QelHeirHandle* h = liveHeir(handle);
        if (!h || !level16(level)) return 0;
        return static_cast<long>(h->file->tellAbs(static_cast<int32_t>(level)));
    });
}

// The search also moves the handle's current nodes. The result is a level, not a node number;
// sTellAbsHeirDB turns a level into a node.
long sFindHeirDB(QelHeirHandle* handle, long document) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        trace(3104);
        QelHeirHandle* h = liveHeir(handle);
        if (!h) return 0;
        return h->file->find(document);
    });
}

long sSetCurrentHeirDB(QelHeirHandle* handle, long node) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        trace(3105);
        QelHeirHandle* h = liveHeir(handle);
        // Checked before narrowing, since 4294967297 would become node 1. The file then compares
        // the number with its last node.
        if (!h || node < 1 || node > UINT32_MAX) return 0;
        return h->file->setCurrent(static_cast<uint32_t>(node));
    });
}

// The name is only copied into the answer; no hierarchy is looked up or opened for it.
int sFindHeirListMDB(iDB* database, const char* name, sHEIRSTATtag* stat) {
    (void)database;  // the descriptor is the format's, whatever the database
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3106, name);
        if (!stat) return 0;
        fillStat(stat, name);
        return 1;
    });
}

int sStatHeirMDB(QelHeirHandle* handle, sHEIRSTATtag* stat) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3107);
        QelHeirHandle* h = liveHeir(handle);
        if (!h || !stat) return 0;
        trace(3106, h->name);
        fillStat(stat, h->name);
        return 1;
    });
}

// ---- Search domains ------------------------------------------------------------------------

int sSetDomainNullDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3108);
        iDB* db = qelSingleDatabase(database);
        if (!db || !db->searchDomain()) return 0;
        return db->searchDomain()->setNull() ? 1 : 0;
    });
}

int sSetDomainAllDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3109);
        iDB* db = qelSingleDatabase(database);
        if (!db || !db->searchDomain()) return 0;
        db->searchDomain()->clear();
        return 1;
    });
}

// Returns the node number, the same key that sDelFromDomainDB takes to remove the entry.
long sAddCurToDomainDB(iDB* database, QelHeirHandle* handle, long level) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        trace(3110);
        iDB* db = qelSingleDatabase(database);
        QelHeirHandle* h = liveHeir(handle);
        if (!db || !db->searchDomain() || !h || !level16(level)) return -1;
        char text[QelHeirFile::kTextBytes + 1];
        long start = 0, end = 0;
        const int32_t l = static_cast<int32_t>(level);
        if (!h->file->fetch(l, text, &start, &end)) return -1;
        // The fetch did not move the level, so this number belongs to the node whose range was
        // just read.
        const uint32_t node = h->file->tellAbs(l);
        if (node == 0 || !vkFits32(start) || !vkFits32(end)) return -1;
        if (!db->searchDomain()->add(static_cast<int32_t>(node), static_cast<int32_t>(start),
                                     static_cast<int32_t>(end)))
            return -1;
        return static_cast<long>(node);
    });
}

// The result says that the removal was asked for, not whether the node was in the domain.
int sDelFromDomainDB(iDB* database, long clientValue, long node) {
    (void)clientValue;
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3111);
        iDB* db = qelSingleDatabase(database);
        if (!db || !db->searchDomain() || !vkFits32(node)) return 0;
        db->searchDomain()->remove(static_cast<int32_t>(node));
        return 1;
    });
}

int sSaveDomainDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3112);
        iDB* db = qelSingleDatabase(database);
        if (!db || !db->searchDomain()) return 0;
        return db->searchDomain()->save() ? 1 : 0;
    });
}

int sRestoreDomainDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        trace(3113);
        iDB* db = qelSingleDatabase(database);
        if (!db || !db->searchDomain()) return 0;
        return db->searchDomain()->restore() ? 1 : 0;
    });
}

// ---- Document headers ----------------------------------------------------------------------

int sSeekToDocHdrDB(iDB* database, long document) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        // Traced before the null test, so a refused handle still leaves a trace, with an empty
        // name.
        trace(3040, db ? db->name() : "");
        if (!db) return 0;
        if (!db->headerProvider()) {
            vkMessage(2, 139, {db->name()});
            return 0;
        }
        if (!vkFits32(document)) return 0;
        // Must stay in scope until the provider has answered, and entered() must be tested before
        // the provider is used.
        QelDbRead read(db);
        if (!read.entered()) return 0;
        return db->headerProvider()->seek(document);
    });
}

// A refused database or one without a header provider gives 0; a bad buffer or a read that could
// not be entered gives -1.
long sGetDocHdrLineDB(iDB* database, long clientValue, char* buffer, long capacity) {
    (void)clientValue;
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        trace(3041, db ? db->name() : "");
        if (!db) return 0;
        if (!db->headerProvider()) {
            vkMessage(2, 140, {db->name()});
            return 0;
        }
        if (!buffer || capacity < 1) return -1;
        QelDbRead read(db);
        if (!read.entered()) return -1;
        return db->headerProvider()->getLine(buffer, capacity);
    });
}

// Closing is a seek to document 0 whose result is dropped, so the answer is 1 once a provider
// exists.
int sCloseDocHdrDB(iDB* database) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        trace(4410, db ? db->name() : "");
        if (!db) return 0;
        if (!db->headerProvider()) {
            vkMessage(2, 140, {db->name()});
            return 0;
        }
        (void)db->headerProvider()->seek(0);
        return 1;
    });
}

}  // extern "C"
