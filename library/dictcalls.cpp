// Dictionary browsing (see dictionary.h): the workers over one database and
// over the open members of a virtual database, and the C calls, each of
// which reads every database it touches inside a read transaction.
#include "library/dictionary.h"

#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/termrecord.h"
#include "foundation/cboundary.h"
#include "foundation/sortarray.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/qelbuffer.h"
#include "qel/schema.h"

namespace {

constexpr long kKeyBytes = 256;
// A virtual seek reads forward once the approach is this near.
constexpr long kReadForward = 50;
// The approach gives up after this many passes and reads from the start.
constexpr int kMaxPasses = 32;
// The ends of the dictionary: normal outcomes. A cursor that a lookup put
// after the last entry has no entry under it (352265): that is the end too.
bool atAnEnd(const VekMsg* m) {
    return QelInvertedFile::isEndStatus(m) || (m && m->errorCode() == kQelDictNoCurrent);
}

void traceDb(long n, const char* name, const char* more = nullptr) {
    vkMessage(7, n, {name ? name : "", more ? more : ""});
}

const char* nameOf(const QelDatabaseArgument& arg) { return arg.db ? arg.db->name() : virtualDbName(); }

// The open databases of the argument: the one database, or the open
// members in list order.
std::vector<iDB*> openDatabases(const QelDatabaseArgument& arg) {
    std::vector<iDB*> out;
    qelEachDatabase(arg, true, [&](iDB* db) {
        if (db->invertedFile()) out.push_back(db);
        return true;
    });
    return out;
}

// ---- one database ----

long countOf(iDB* db) {
    int32_t n = 0;
    if (VekMsg* m = db->invertedFile()->entryCount(&n)) {
        VekReportTrouble(m);
        return 0;
    }
    return n;
}

// The cursor position, or count when the cursor is at the end (or the
// dictionary empty). A failure of another kind is reported and counts as
// the end.
long positionOf(iDB* db, long count) {
    int32_t p = 0;
    VekMsg* m = db->invertedFile()->position(&p);
    if (!m) return p < count ? p : count;
    if (!atAnEnd(m)) VekReportTrouble(m);
    return count;
}

long tellOne(iDB* db) {
    int32_t p = 0;
    VekMsg* m = db->invertedFile()->position(&p);
    if (m) {
        if (atAnEnd(m)) return -1;
        VekReportTrouble(m);
        return 0;
    }
    return p >= countOf(db) ? -1 : p;
}

int seekOne(iDB* db, long origin, long offset) {
    if (origin < 0 || origin > 2) {
        db->errHandler()->internal(kQelDictBadOrigin, {decimal(origin).c_str()});
        return 0;
    }
    // No dictionary has more than 2^31 entries: such an offset is beyond an
    // end, as is a negative one from the start or the end. The cursor stays.
    if (!vkFits32(offset) || (origin != 1 && offset < 0)) return 0;
    VekMsg* m = db->invertedFile()->moveTo(static_cast<int32_t>(offset), static_cast<int32_t>(origin));
    if (!m) return 1;
    if (!atAnEnd(m)) VekReportTrouble(m);
    return 0;
}

// Work buffers of the entry reads: no read calls another, so one set per
// thread serves every call without allocating.
struct ReadBuffers {
    QelBuffer key{kKeyBytes};
    QelBuffer best{kKeyBytes};
    QelTextBuffer text{kKeyBytes};
};
ReadBuffers& buffers() {
    static thread_local ReadBuffers b;
    return b;
}

// Steps the cursor one entry on; the end is no failure.
void stepOn(iDB* db) {
    VekMsg* m = db->invertedFile()->moveTo(1, 1);
    if (m && !atAnEnd(m)) VekReportTrouble(m);
}

// The entry's text and count into the record; a failure is reported.
void fillFromKey(sDICTENTRYtag* entry, const QelLanguageSystem* ls, const QelBuffer& key, int32_t hits) {
    QelTextBuffer& text = buffers().text;
    text.clear();
    VekMsg* m = ls ? ls->fromSortable(key, text) : VekError(kVekErrOutOfMemory, nullptr);
    if (!m) m = qelFillDictEntry(entry, ls, text, hits);
    if (m) VekReportTrouble(m);
}

iDB* getOne(iDB* db, sDICTENTRYtag* entry) {
    QelBuffer& key = buffers().key;
    int32_t hits = 0;
    if (VekMsg* m = db->invertedFile()->currentKey(key, &hits)) {
        if (!atAnEnd(m)) VekReportTrouble(m);
        return nullptr;
    }
    stepOn(db);
    fillFromKey(entry, db->languageSystem(), key, hits);
    return db;
}

// The word scanned as the index scans text, its first token looked up:
// the database and *count when found (the cursor then past the term), else
// null (the cursor on the entry that would follow it).
iDB* findOne(iDB* db, const char* word, int32_t* count) {
    QelLanguageSystem* ls = db->languageSystem();
    QelInvertedFile* inv = db->invertedFile();
    if (!ls) return nullptr;
    const long n = ls->stringLength(word, -1);
    if (n <= 0) return nullptr;
    QelTextBuffer text(reinterpret_cast<const unsigned char*>(word), n, n);
    text.atPos(0);
    VekMsg* m = nullptr;
    QelTokenList tokens(m, 1);
    if (m) {
        VekReportTrouble(m);
        return nullptr;
    }
    const int decompound = db->hasDecompounder() ? 1 : 0;
    const int stem = db->schema() && db->schema()->stemIndex() ? 1 : 0;
    if ((m = ls->scanTokens(text, tokens, decompound, stem, 0, 1, 1))) {
        VekReportTrouble(m);
        return nullptr;
    }
    if (tokens.length() == 0) return nullptr;
    const QelToken& token = tokens[0];
    const QelTextBuffer* term = &token.text();
    // Numbers as the index keeps them: right-justified to ten characters
    // with the language's '0', unless the index keeps them as they are.
    QelTextBuffer number;
    if (token.isNumber() && (inv->fieldFlags() & QelInvertedFile::kNumbersNotPadded) == 0) {
        QelTextBuffer zero;
        ls->fromCChar(zero, '0');
        m = number.put(token.data(), token.length());
        if (!m) m = number.justify(10, zero, QelJustifyRight, 0);
        if (m) {
            VekReportTrouble(m);
            return nullptr;
        }
        number.atPos(0);
        term = &number;
    }
    int32_t hits = 0;
    m = inv->findTerm(*term, &hits);
    if (m) {
        if (m->errorCode() != kQelDictNotFound && !atAnEnd(m)) VekReportTrouble(m);
        return nullptr;
    }
    if (count) *count = hits;
    stepOn(db);
    return db;
}

iDB* findSingle(iDB* db, const char* word, sDICTENTRYtag* entry) {
    int32_t count = 0;
    iDB* found = findOne(db, word, &count);
    if (found && entry) entry->count = count;
    return found;
}

// ---- the merged dictionary of a virtual database ----

// The sum of the members' entry counts; traced: each member traced with
// the running sum, as the C call does.
long mergedSize(const std::vector<iDB*>& members, bool traced = false) {
    long size = 0;
    for (iDB* m : members) {
        size += countOf(m);
        if (traced) traceDb(3056, m->name(), decimal(size).c_str());
    }
    return size;
}

long mergedPosition(const std::vector<iDB*>& members, bool traced = false) {
    long position = 0;
    for (iDB* m : members) {
        position += positionOf(m, countOf(m));
        if (traced) traceDb(3057, m->name(), decimal(position).c_str());
    }
    return position;
}

long tellMerged(const std::vector<iDB*>& members, bool traced = false) {
    const long position = mergedPosition(members, traced);
    return position >= mergedSize(members) ? -1 : position;
}

void moveAll(const std::vector<iDB*>& members, int32_t n, int32_t origin) {
    for (iDB* m : members) {
        VekMsg* r = m->invertedFile()->moveTo(n, origin);
        if (r && !atAnEnd(r)) VekReportTrouble(r);
    }
}

// Reads up to n entries forward, discarding them.
void readForward(const std::vector<iDB*>& members, long n);

iDB* getMerged(const std::vector<iDB*>& members, sDICTENTRYtag* entry) {
    QelBuffer& key = buffers().key;
    QelBuffer& best = buffers().best;
    iDB* winner = nullptr;
    int32_t bestHits = 0;
    for (iDB* m : members) {
        int32_t hits = 0;
        if (VekMsg* r = m->invertedFile()->currentKey(key, &hits)) {
            if (!atAnEnd(r)) VekReportTrouble(r);
            continue;
        }
        // Bytes over the shorter length, then the shorter first; only a
        // smaller key replaces the kept one, so equal keys go in member order.
        if (winner) {
            const size_t a = key.dataSize(), b = best.dataSize();
            const int c = std::memcmp(key.data(), best.data(), a < b ? a : b);
            if (c > 0 || (c == 0 && a >= b)) continue;
        }
        best = key;
        bestHits = hits;
        winner = m;
    }
    if (!winner) return nullptr;
    stepOn(winner);
    fillFromKey(entry, winner->languageSystem(), best, bestHits);
    return winner;
}

void readForward(const std::vector<iDB*>& members, long n) {
    sDICTENTRYtag discard;
    for (long i = 0; i < n; ++i)
        if (!getMerged(members, &discard)) break;
}

// One pass of the approach: every member moved by its share of the
// distance, then every member put on the smallest key under a cursor, so
// that the members' positions again form one cut of the merged list.
// False after a failure (reported).
bool approach(const std::vector<iDB*>& members, long size, long distance, bool* moved) {
    *moved = false;
    QelBuffer key(kKeyBytes), best(kKeyBytes);
    iDB* kept = nullptr;
    for (iDB* m : members) {
        const long count = countOf(m);
        if (count <= 0) continue;
        long share = (count * 100 / size) * distance / 100;
        if (share == 0 && distance < 0) share = -1;
        if (share != 0) {
            *moved = true;
            VekMsg* r = m->invertedFile()->moveTo(static_cast<int32_t>(share), 1);
            if (r) {
                if (!atAnEnd(r)) VekReportTrouble(r);
                continue;
            }
        }
        if (VekMsg* r = m->invertedFile()->currentKey(key, nullptr)) {
            // A member at its end has no key under its cursor.
            if (atAnEnd(r)) continue;
            VekReportTrouble(r);
            m->errHandler()->internal(kQelDictSeekNoKey, {m->name()});
            return false;
        }
        if (kept && kept->invertedFile()->compareKeys(key.data(), static_cast<int32_t>(key.dataSize()),
                                                      best.data(), static_cast<int32_t>(best.dataSize())) > 0)
            continue;
        best = key;
        kept = m;
    }
    if (!kept) return true;
    for (iDB* m : members) {
        if (m == kept) continue;
        VekMsg* r = m->invertedFile()->findKey(best, nullptr);
        if (r && r->errorCode() != kQelDictNotFound && !atAnEnd(r)) VekReportTrouble(r);
    }
    return true;
}

int seekMerged(const std::vector<iDB*>& members, long origin, long offset) {
    const long size = mergedSize(members);
    if (size <= 0) return 1;
    const long position = mergedPosition(members);
    long target = position;
    if (seekCursorIndex(size, &target, origin, offset) < 0) return 0;
    if (target == 0) {
        moveAll(members, 0, 0);
        return 1;
    }
    if (target >= size) {
        moveAll(members, 0, 2);
        return 1;
    }
    long distance = target - position;
    for (int pass = 0; distance < 0 || distance > kReadForward; ++pass) {
        bool moved = false;
        if (pass == kMaxPasses) {
            // The approach did not settle: from the start, entry by entry.
            moveAll(members, 0, 0);
            distance = target;
            break;
        }
        if (!approach(members, size, distance, &moved)) return 0;
        distance = target - mergedPosition(members);
        if (!moved) break;
    }
    if (distance < 0) {
        moveAll(members, 0, 0);
        distance = target;
    }
    readForward(members, distance);
    return 1;
}

iDB* findMerged(const std::vector<iDB*>& members, const char* word, sDICTENTRYtag* entry) {
    iDB* holder = nullptr;
    for (iDB* m : members) {
        int32_t count = 0;
        if (!findOne(m, word, &count)) continue;
        // An earlier member's copy is the one read: this one's stays to be read next.
        if (holder) {
            VekMsg* r = m->invertedFile()->moveTo(-1, 1);
            if (r && !atAnEnd(r)) VekReportTrouble(r);
        }
        if (entry) entry->count = count;
        holder = m;
    }
    return holder;
}

// The databases of a C call's argument that can be read, each in a read
// transaction for the call: the one database (db()), or the open members
// (databases).
struct Reading {
    explicit Reading(const QelDatabaseArgument& arg) : single(arg.db != nullptr) {
        if (single) {
            if (!arg.db->invertedFile()) return;
            one.emplace(arg.db);
            if (one->entered()) readable = arg.db;
            return;
        }
        for (iDB* db : openDatabases(arg)) {
            auto t = std::make_unique<QelDbRead>(db);
            if (t->entered()) databases.push_back(db);
            members.push_back(std::move(t));
        }
    }
    // A single database that cannot be read.
    bool failed() const { return single && !readable; }
    iDB* db() const { return readable; }
    bool single;
    iDB* readable = nullptr;
    std::optional<QelDbRead> one;
    std::vector<std::unique_ptr<QelDbRead>> members;
    std::vector<iDB*> databases;
};

}  // namespace

VekMsg* qelFillDictEntry(sDICTENTRYtag* entry, const QelLanguageSystem* ls, const QelTextBuffer& text,
                         int32_t count) {
    if (!entry) return nullptr;
    entry->count = count;
    return qelPutTermText(entry->term, ls, text);
}

long qelDictSize(const QelDatabaseArgument& arg) {
    if (arg.db) return arg.db->invertedFile() ? countOf(arg.db) : 0;
    return mergedSize(openDatabases(arg));
}

long qelDictTell(const QelDatabaseArgument& arg) {
    if (arg.db) return arg.db->invertedFile() ? tellOne(arg.db) : -1;
    return tellMerged(openDatabases(arg));
}

int qelDictSeek(const QelDatabaseArgument& arg, long origin, long offset) {
    if (arg.db) return arg.db->invertedFile() ? seekOne(arg.db, origin, offset) : 0;
    return seekMerged(openDatabases(arg), origin, offset);
}

iDB* qelDictFind(const QelDatabaseArgument& arg, const char* word, sDICTENTRYtag* entry) {
    if (!word) return nullptr;
    if (arg.db) return arg.db->invertedFile() ? findSingle(arg.db, word, entry) : nullptr;
    return findMerged(openDatabases(arg), word, entry);
}

iDB* qelDictGet(const QelDatabaseArgument& arg, sDICTENTRYtag* entry) {
    if (!entry) return nullptr;
    if (arg.db) return arg.db->invertedFile() ? getOne(arg.db, entry) : nullptr;
    return getMerged(openDatabases(arg), entry);
}

// ---- the C calls ----

extern "C" {

long sNumDictDB(iDB* handle) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        const QelDatabaseArgument arg = qelCheckedDatabaseArgument(handle, "sNumDictDB");
        if (!arg.live()) return 0;
        traceDb(3056, nameOf(arg));
        Reading r(arg);
        if (r.failed()) return 0;
        return r.single ? countOf(r.db()) : mergedSize(r.databases, true);
    });
}

long sTellDictDB(iDB* handle) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        const QelDatabaseArgument arg = qelCheckedDatabaseArgument(handle, "sTellDictDB");
        if (!arg.live()) return -1;
        traceDb(3057, nameOf(arg));
        Reading r(arg);
        if (r.failed()) return -1;
        return r.single ? tellOne(r.db()) : tellMerged(r.databases, true);
    });
}

int sSeekDictDB(iDB* handle, long origin, long offset) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        const QelDatabaseArgument arg = qelCheckedDatabaseArgument(handle, "sSeekDictDB");
        if (!arg.live()) return 0;
        traceDb(3058, nameOf(arg), decimal(origin).c_str());
        Reading r(arg);
        if (r.failed()) return 0;
        return r.single ? seekOne(r.db(), origin, offset) : seekMerged(r.databases, origin, offset);
    });
}

iDB* sFindDictDB(iDB* handle, const char* word, sDICTENTRYtag* entry) {
    return vkCBoundaryValue<iDB*>(nullptr, [&]() -> iDB* {
        const QelDatabaseArgument arg = qelCheckedDatabaseArgument(handle, "sFindDictDB");
        if (!arg.live()) return nullptr;
        traceDb(3059, nameOf(arg), word);
        if (!word) return nullptr;
        Reading r(arg);
        if (r.failed()) return nullptr;
        return r.single ? findSingle(r.db(), word, entry) : findMerged(r.databases, word, entry);
    });
}

iDB* sGetDictDB(iDB* handle, sDICTENTRYtag* entry) {
    return vkCBoundaryValue<iDB*>(nullptr, [&]() -> iDB* {
        const QelDatabaseArgument arg = qelCheckedDatabaseArgument(handle, "sGetDictDB");
        if (!arg.live()) return nullptr;
        traceDb(3061, nameOf(arg));
        if (!entry) return nullptr;
        Reading r(arg);
        if (r.failed()) return nullptr;
        iDB* from = r.single ? getOne(r.db(), entry) : getMerged(r.databases, entry);
        if (from) traceDb(3060, from->name(), entry->term);
        return from;
    });
}

}  // extern "C"
