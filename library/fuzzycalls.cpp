// Fuzzy word lists: iDB::makeFuzzyWordList and the C calls that make, read
// and close the lists (engine/fuzzy.h).
//
// A list handle is the QelFuzzyWordList itself. Handles are followed only
// while they are registered (from iDB::makeFuzzyWordList, which
// sFindFuzzyWordsDB calls, to sCloseFuzzyListDB); a database's close
// abandons its lists, which then answer only sCloseFuzzyListDB. A list
// holds the committed state it was made in until it is closed (or its
// database closes), and every call that scans the dictionary for it reads
// that state (library/dbread.h).
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "engine/fuzzy.h"
#include "engine/invertedfile.h"
#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/environment.h"
#include "library/libraryglobal.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel25m.h"

static_assert(sizeof(sFUZZYWORDtag) == sizeof(QelFuzzyRecord) && offsetof(sFUZZYWORDtag, similarity) == 80,
              "the client's fuzzy record is the list's");

namespace {

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
// The live lists, each with the state it scans: the one it was made in,
// held until the list is closed, so that its steps read one dictionary.
std::unordered_map<const QelFuzzyWordList*, QelDbStatePtr>& registry() {
    static std::unordered_map<const QelFuzzyWordList*, QelDbStatePtr> live;
    return live;
}

QelDbStatePtr stateOf(const QelFuzzyWordList* list) {
    std::lock_guard<std::mutex> g(registryLock());
    auto it = registry().find(list);
    return it == registry().end() ? nullptr : it->second;
}

bool registered(const QelFuzzyWordList* list) {
    std::lock_guard<std::mutex> g(registryLock());
    return list && registry().count(list) != 0;
}

// The database of a registered list that is still open; otherwise null,
// told with the call's name.
iDB* usable(const QelFuzzyWordList* list, const char* call) {
    if (!registered(list)) {
        VekReportWarning(VekErrorArgs(QEL_ERR_FUZZY_NOT_LIVE, {call}));
        return nullptr;
    }
    auto* db = static_cast<iDB*>(list->database());
    if (db && iDB::isLive(db) && db->isOpen()) return db;
    VekReportWarning(VekErrorArgs(QEL_ERR_FUZZY_DB_CLOSED, {call}));
    return nullptr;
}

void trace(long n, const iDB* db) { vkMessage(7, n, {db ? db->name() : ""}); }

// The search text of a client's word: its first word, with the fuzzy
// marker and the word after it when the marker follows the first word
// (a second marker, a second word or a delimiter after a word ends it).
// False when the word has no word in it.
bool searchText(iDB* db, const char* word, QelTextBuffer& out) {
    QelLanguageSystem* ls = db->languageSystem();
    const long n = ls->stringLength(word, -1);
    if (n <= 0) return false;
    QelTextBuffer text(reinterpret_cast<const unsigned char*>(word), n, n);
    text.atPos(0);
    VekMsg* m = nullptr;
    QelTokenList tokens(m, 25);
    if (!m) m = ls->scanTokens(text, tokens, 0, 0, 1, 1, 1);
    if (m) {
        VekReportWarning(m);
        return false;
    }
    QelTextBuffer marker;
    if (const char* mark = vkstring(217); mark && *mark) {
        if (ls->fromCString(marker, reinterpret_cast<const unsigned char*>(mark),
                            static_cast<long>(std::strlen(mark))) < 0 ||
            (m = ls->canonize(marker))) {
            VekReportWarning(m ? m : VekError(kVekErrOutOfMemory, nullptr));
            return false;
        }
    }
    bool word0 = false, markerSeen = false, wordAfterMarker = false;
    for (long i = 0; i < tokens.length(); ++i) {
        const QelToken& t = tokens[i];
        if (marker.length() > 0 && ls->isStringEqual(t.data(), t.length(), marker.data(), marker.length())) {
            if (markerSeen) break;
            markerSeen = true;
            wordAfterMarker = false;
            if ((m = out.put(marker))) break;
            continue;
        }
        if (t.flags() & kQelTokenDelimiters) {
            if (word0) break;
            continue;
        }
        if (wordAfterMarker || (word0 && !markerSeen)) break;
        if ((m = out.put(t.data(), t.length()))) break;
        word0 = true;
        if (markerSeen) wordAfterMarker = true;
    }
    if (m) {
        VekReportWarning(m);
        return false;
    }
    out.atPos(0);
    return word0;
}

}  // namespace

QelFuzzyWordList* iDB::makeFuzzyWordList(const QelTextBuffer& text, int32_t step, int32_t maximum) {
    if (!inverted_ || !languageSystem_) return nullptr;
    VekMsg* m = nullptr;
    auto* list = new QelFuzzyWordList(&m, errHandler(), this, inverted_, languageSystem_, libraryTempStore(), text,
                                      step, maximum, env_ ? env_->interruptCallback() : nullptr);
    if (!list) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        return nullptr;
    }
    if (m) {
        VekReportWarning(m);
        delete list;
        return nullptr;
    }
    std::lock_guard<std::mutex> g(registryLock());
    registry().emplace(list, nullptr);
    return list;
}

void qelReleaseFuzzyLists(const iDB* db) {
    std::lock_guard<std::mutex> g(registryLock());
    for (auto& [list, state] : registry())
        if (list->database() == db) {
            const_cast<QelFuzzyWordList*>(list)->abandon();
            state.reset();
        }
}

extern "C" {

QelFuzzyWordList* sFindFuzzyWordsDB(iDB* handle, const char* word, long step, long maximum) {
    return vkCBoundaryValue<QelFuzzyWordList*>(nullptr, [&]() -> QelFuzzyWordList* {
        const QelDatabaseArgument arg = qelCheckedDatabaseArgument(handle, "sFindFuzzyWordsDB");
        iDB* db = arg.db;
        // A virtual database: its first open member's list.
        if (!db)
            qelEachDatabase(arg, true, [&](iDB* member) {
                db = member;
                return false;
            });
        if (!db || !db->isOpen() || !word) return nullptr;
        for (long v : {step, maximum})
            if (!vkFits32(v)) {
                VekReportWarning(vkRangeError(v));
                return nullptr;
            }
        QelDbRead reading(db);
        if (!reading.entered()) return nullptr;
        QelTextBuffer text;
        if (!searchText(db, word, text)) return nullptr;
        QelFuzzyWordList* list =
            db->makeFuzzyWordList(text, static_cast<int32_t>(step), static_cast<int32_t>(maximum));
        if (list) {
            QelDbStatePtr state = reading.hold();
            std::lock_guard<std::mutex> g(registryLock());
            registry()[list] = std::move(state);
        }
        return list;
    });
}

int sNumFuzzyListDB(QelFuzzyWordList* list, long* count) {
    return vkCBoundaryValue<int>(-1, [&]() -> int {
        if (count) *count = 0;
        iDB* db = usable(list, "sNumFuzzyListDB");
        trace(1027, db);
        if (!db) return -1;
        int32_t n = 0;
        const int complete = list->count(&n);
        if (count) *count = n;
        return complete;
    });
}

long sSeekFuzzyListDB(QelFuzzyWordList* list, long origin, long offset) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = usable(list, "sSeekFuzzyListDB");
        trace(1128, db);
        if (!db) return -1;
        QelDbRead reading(db, stateOf(list));
        if (!reading.entered()) return -1;
        VekMsg* m = nullptr;
        const long at = list->seek(origin, offset, &m);
        if (m) VekReportWarning(m);
        return at;
    });
}

int sGetFuzzyListDB(QelFuzzyWordList* list, sFUZZYWORDtag* record) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = usable(list, "sGetFuzzyListDB");
        trace(1136, db);
        if (!db || !record) return 0;
        QelDbRead reading(db, stateOf(list));
        if (!reading.entered()) return 0;
        QelFuzzyRecord r;
        if (!list->get(&r)) return 0;
        std::memcpy(record->term, r.text, sizeof record->term);
        record->similarity = r.similarity;
        return 1;
    });
}

int sCloseFuzzyListDB(QelFuzzyWordList* list) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!list) return 1;
        {
            std::lock_guard<std::mutex> g(registryLock());
            if (!registry().erase(list)) {
                VekReportWarning(VekErrorArgs(QEL_ERR_FUZZY_NOT_LIVE, {"sCloseFuzzyListDB"}));
                return 0;
            }
        }
        vkMessage(7, 1138);
        delete list;
        return 1;
    });
}

}  // extern "C"
