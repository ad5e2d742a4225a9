// The C calls over databases: open, create, status, change, close and
// delete; transactions; the word-level calls. Every handle is checked
// against the live handles before use.
#include <cstring>
#include <new>
#include <set>
#include <string>

#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "language/subcomponents.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/schema.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel25m.h"

namespace {

// Holds the address of each started transaction: sStartTransDB adds it, freeTransaction takes it
// off, and qelLiveTransaction looks it up. Being a function-local static, the set is built on
// first use.
std::set<const sTRANSACTIONtag*>& liveTransactions() {
    static std::set<const sTRANSACTIONtag*> live;
    return live;
}

// Warns under the name of the call when the handle is refused, so callers only have to return
// their failure value.
bool liveDb(const iDB* db, const char* call) { return qelLiveDatabase(db, call); }

bool liveTrans(const sTRANSACTIONtag* t, const char* call) { return qelLiveTransaction(t, call); }

// Fills at most two arguments into system text n. The rest of the ten-entry array is null, so an
// argument left out reads as null rather than as stray memory.
VekString systemText(long n, const char* a1, const char* a2 = nullptr) {
    const char* args[10] = {a1, a2, nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

// A text of at most size bytes, up to its first NUL.
std::string bounded(const char* s, size_t size) { return s ? std::string(s, strnlen(s, size)) : std::string(); }

// Copies into a field of size bytes: cut to size - 1, always terminated.
void putField(char* field, size_t size, const char* text) {
    // The search for the end stops at size - 1 bytes, so a text that is not terminated within the
    // field is never read further. A null text counts as empty.
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(field, text, n);
    // Clears the whole tail and not just one byte, so nothing older stays in the field. A 5-byte
    // text in a 30-byte field leaves 25 zeros, and since n is at most size - 1, one zero is
    // certain.
    std::memset(field + n, 0, size - n);
}

// A flag of the settings: 1 when the value is neither 0 nor empty.
int32_t flagOf(const QelSchemaElt& settings, long key) {
    // A missing key gives 0. Any nonzero number is folded to 1, so 7 also answers 1, and a value
    // that is not a number is judged by isTrue().
    QelSchemaElt v = settings.getAssocValue(schemaKeyElt(key));
    if (v.isNil()) return 0;
    int32_t n = 0;
    if (v.numericValue(n)) return n != 0 ? 1 : 0;
    return v.isTrue() ? 1 : 0;
}

// Names are compared without regard to case and the first match wins; null means not listed. The
// callers make sure that name is not null.
iDB* findListed(QelEnvironment* env, const char* name) {
    for (iDB* db : env->databaseList()->members())
        if (vkStrICmp(reinterpret_cast<const unsigned char*>(db->name()),
                      reinterpret_cast<const unsigned char*>(name)) == 0)
            return db;
    return nullptr;
}

}  // namespace

// The pointer is only looked up, not followed, so a null or already destroyed handle can be passed
// in and gets a warning instead of a crash.
bool qelLiveDatabase(const iDB* db, const char* call) {
    if (iDB::isLive(db)) return true;
    VekReportWarning(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {call}));
    return false;
}

// The order of the tests matters: t->db may be read only once t is known to be listed. A listed
// transaction whose database has been destroyed is refused as well.
bool qelLiveTransaction(const sTRANSACTIONtag* t, const char* call) {
    if (t && liveTransactions().count(t) && iDB::isLive(t->db)) return true;
    VekReportWarning(VekErrorArgs(QEL_ERR_TRANS_NOT_LIVE, {call}));
    return false;
}

// Used by the database list's calls too.
int qelFillDbStatus(iDB* db, sDBSTATUStag* st) {
    st->db = db;
    st->errHandler = db->errHandler();
    putField(st->name, sizeof st->name, db->name());
    putField(st->path, sizeof st->path, db->path());
    st->reserved = 0;
    {
        // A closed database answers the count it saw last.
        QelDbRead read(db);
        st->numDocuments = static_cast<int32_t>(db->documentCount());
    }
    st->constant = 255;
    st->isOpen = db->isOpen();
    st->exactSize = db->exactSizes();
    QelSchemaElt settings;
    // On failure the fields set above keep their new values, while the flags and locales below
    // stay as the caller passed them.
    if (VekMsg* m = db->readSettings(settings)) {
        VekReportWarning(m);
        return 0;
    }
    st->stemIndex = flagOf(settings, kDbKeyStemIndex);
    st->autoStem = flagOf(settings, 0x58142);
    st->hideLabels = flagOf(settings, 0x580c1);
    st->accessList = db->accessListExists() ? 1 : 0;
    QelSchemaElt lang = settings.getAssocValue(schemaKeyElt(kDbKeyLanguage));
    char* fields[3] = {st->locale1, st->locale2, st->locale3};
    const long keys[3] = {0x580dd, 0x58165, 0x5807e};
    for (int i = 0; i < 3; ++i) {
        // The locales sit in a nested association under the language key. If that or a single
        // entry is missing, the text stays empty and the field is cleared. The order of keys must
        // match the order of fields, here and in sCreateDB.
        QelSchemaElt v = lang.isNil() ? QelSchemaElt() : lang.getAssocValue(schemaKeyElt(keys[i]));
        VekString text;
        if (!v.isNil()) text = v.string();
        putField(fields[i], 30, text.c_str());
    }
    return 1;
}

// Opens a database that is already listed in the environment; a name not on the list returns 0.
// The status is optional, and failing to read the settings into it does not turn a successful open
// into a failure.
extern "C" int sOpenDB(QelEnvironment* env, const char* name, const char* identity, long mode,
                       sDBSTATUStag* status) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!QelEnvironment::isLive(env)) return 0;
        if (!name) {
            if (identity) return 0;
            // Without a name the environment itself is handed back in place of a database handle.
            // Only this field is set, and sCloseDB recognises such a handle.
            if (status) status->db = reinterpret_cast<iDB*>(env);
            return 1;
        }
        iDB* db = findListed(env, name);
        if (!db) return 0;
        if (!db->open(mode, identity)) return 0;
        if (status) qelFillDbStatus(db, status);
        return 1;
    });
}

// The status is both input and output here: name, path, sizes, flags and locales are read from it,
// and after success it is refilled from the new database.
extern "C" int sCreateDB(QelEnvironment* env, const char* identity, sDBSTATUStag* status) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!QelEnvironment::isLive(env) || !status) return 0;
        // The caller's fields may be filled to the last byte without a terminator, so they are
        // copied by their size instead of being read as C strings.
        const std::string name = bounded(status->name, sizeof status->name);
        const std::string path = bounded(status->path, sizeof status->path);
        // The duplicate test ignores case: with "docs" listed, creating "Docs" is refused before
        // anything has been added.
        if (name.empty() || findListed(env, name.c_str())) {
            env->errHandler()->warning("%s", systemText(73, path.c_str(), name.c_str()).c_str());
            return 0;
        }
        // An empty path makes the name serve as the path. From here on the database is in the
        // environment's list, so every later failure has to go through discard().
        iDB* db = addDatabaseToEnvironment(env, name.c_str(), path.empty() ? name.c_str() : path.c_str(), "", 1);
        if (!db) {
            env->errHandler()->severe("%s", vkstring(245));
            return 0;
        }
        db->setExactSizes(status->exactSize);
        QelSchemaElt settings = QelSchemaElt::Create(QelSchEltAssoc);
        VekMsg* m = settings.putAssoc(schemaKeyElt(kDbKeyStemIndex), QelSchemaElt(status->stemIndex), 8);
        // Each step runs only while m is null, so the first error is kept and the remaining steps
        // are skipped until it is reported below.
        if (!m) m = settings.putAssoc(schemaKeyElt(kDbKeyLabelsHidden), QelSchemaElt(status->hideLabels), 12);
        QelSchemaElt locales = QelSchemaElt::Create(QelSchEltAssoc);
        const char* fields[3] = {status->locale1, status->locale2, status->locale3};
        const long keys[3] = {0x580dd, 0x58165, 0x5807e};
        bool anyLocale = false;
        for (int i = 0; !m && i < 3; ++i) {
            // Empty locales are left out. With only locale2 filled in, the association holds the
            // single key 0x58165; with none, the language key is not written at all.
            const std::string text = bounded(fields[i], 29);
            if (text.empty()) continue;
            anyLocale = true;
            m = locales.putAssoc(schemaKeyElt(keys[i]), QelSchemaElt(text.c_str()), 0);
        }
        if (!m && anyLocale) m = settings.putAssoc(schemaKeyElt(kDbKeyLanguage), locales, 8);
        // The list entry is removed first because that needs db->name(), which is gone after the
        // delete.
        auto discard = [&]() {
            env->databaseList()->remove(db->name());
            delete db;
        };
        if (m) {
            VekReportWarning(m);
            discard();
            return 0;
        }
        if (!db->create(settings, identity)) {
            env->errHandler()->internal(kQelMsgDbNotCreated, {name.c_str()});
            discard();
            return 0;
        }
        // The commit is tried only when the preparation succeeded, and a commit result below 1
        // counts as failure.
        if (!db->prepareCommit() || db->commitTransaction() < 1) {
            env->errHandler()->internal(kQelMsgDbNewNotCommitted, {name.c_str()});
            // Undone in this order: the transaction is aborted, the index files are deleted, and
            // only then is the handle that both calls need destroyed.
            db->abortTransaction();
            db->deleteIndexFiles();
            discard();
            return 0;
        }
        status->db = db;
        qelFillDbStatus(db, status);
        return 1;
    });
}

extern "C" int sGetStatDB(iDB* db, sDBSTATUStag* status) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!liveDb(db, "sGetStatDB") || !status) return 0;
        return qelFillDbStatus(db, status);
    });
}

// Takes over only autoStem and hideLabels; other fields of the status are not looked at, so
// changing them has no effect.
extern "C" int sModDB(iDB* db, sDBSTATUStag* status) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!liveDb(db, "sModDB") || !status) return 0;
        // Checked before the change is built, so a value such as 2 is reported and leaves the
        // settings untouched.
        if (status->autoStem != 0 && status->autoStem != 1) {
            const std::string v = std::to_string(status->autoStem);
            db->errHandler()->internal(kQelMsgDbBadAutoStem, {v.c_str()});
            return 0;
        }
        QelSchemaElt change = QelSchemaElt::Create(QelSchEltAssoc);
        VekMsg* m = change.putAssoc(schemaKeyElt(kDbKeyAutoStem), QelSchemaElt(status->autoStem), 4);
        if (!m) m = change.putAssoc(schemaKeyElt(kDbKeyLabelsHidden), QelSchemaElt(status->hideLabels), 4);
        // The two keys are merged into the existing settings rather than replacing them.
        // modifySettings refuses when the database has no schema loaded or is open read-only.
        if (!m) m = db->modifySettings(change);
        if (m) {
            VekReportWarning(m);
            return 0;
        }
        return 1;
    });
}

extern "C" int sCloseDB(iDB* db) {
    return vkCBoundaryValue(0, [&]() -> int {
        // sOpenDB without a name hands out the environment as a handle. It has to be recognised
        // before liveDb, which would refuse it with a warning; there is nothing to close, so the
        // answer is 1.
        if (QelEnvironment::isLive(reinterpret_cast<QelEnvironment*>(db))) return 1;
        if (!liveDb(db, "sCloseDB")) return 0;
        return db->close();
    });
}

extern "C" int sDelIndexDB(QelEnvironment* env, const char* name) {
    return vkCBoundaryValue(0, [&]() -> int {
        if (!QelEnvironment::isLive(env) || !name) return 0;
        iDB* db = findListed(env, name);
        if (!db) return 0;
        // Index files are not deleted under an open database; the caller has to close it first.
        // The database stays in the environment's list either way.
        if (db->isOpen()) {
            VekReportWarning(VekErrorArgs(QEL_WARN_DBL_OPEN, {db->name()}));
            return 0;
        }
        return db->deleteIndexFiles();
    });
}

// ---- Transactions --------------------------------------------------------------------------

namespace {

// Takes the transaction off the list before freeing it, so a later call with the old pointer is
// refused by liveTrans instead of reading freed memory.
void freeTransaction(sTRANSACTIONtag* t) {
    liveTransactions().erase(t);
    delete t;
}

// State 2 blocks processing, preparing and committing. The transaction stays listed and allocated,
// so its status can still be asked for, until sAbortTransDB frees it.
void failTransaction(sTRANSACTIONtag* t) {
    t->code = 1001;
    t->state = 2;
}

// Only the first letter of the setting counts, in either case, so "yes" and "Y" both switch it on.
// A missing or empty text means off.
bool twoPhaseInOneStep() {
    const char* s = vkstring(46);
    return s && (s[0] == 'Y' || s[0] == 'y');
}

}  // namespace

// Returns a transaction only when the database answers exactly 1. Any other answer gives null, and
// the code goes to startCode so that the caller can tell why.
extern "C" sTRANSACTIONtag* sStartTransDB(iDB* db, long mode, long* startCode) {
    return vkCBoundaryValue<sTRANSACTIONtag*>(nullptr, [&]() -> sTRANSACTIONtag* {
        if (!liveDb(db, "sStartTransDB")) {
            if (startCode) *startCode = 0;
            return nullptr;
        }
        // Allocated before the database is asked to start, so running out of memory cannot leave a
        // started transaction that has no handle to end it.
        auto* t = new (std::nothrow) sTRANSACTIONtag{db, 1000, 0, 0};
        if (!t) return nullptr;
        if (startCode) *startCode = 0;
        const int code = db->startTransaction(mode);
        if (startCode) *startCode = code;
        if (code != 1) {
            delete t;
            return nullptr;
        }
        liveTransactions().insert(t);
        return t;
    });
}

// First step towards a commit: flushes the indexer and moves the phase from 0 to 1, or straight to
// 2 when the setting asks for both steps at once. A repeated call does no work and returns 1.
extern "C" long sProcessTransDB(sTRANSACTIONtag* t) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveTrans(t, "sProcessTransDB") || t->state == 2) return 0;
        if (t->phase != 0) return 1;
        long result = t->db->flushIndexer();
        t->phase = 1;
        if (result > 0 && twoPhaseInOneStep()) {
            // Both results must hold: a flush result of 1 with a preparation result of 0 gives 0
            // and leads to the failure path below.
            result &= t->db->prepareCommit();
            // Set whatever the preparation answered. After a failure it is state 2, not the phase,
            // that keeps sCommitTransDB from going ahead.
            t->phase = 2;
        }
        if (result > 0) return result;
        failTransaction(t);
        return 0;
    });
}

extern "C" long sReadyCommitTransDB(sTRANSACTIONtag* t) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveTrans(t, "sReadyCommitTransDB") || t->state == 2) return 0;
        // Already prepared, possibly by sProcessTransDB in one step, so the database is not asked
        // a second time.
        if (t->phase == 2) return 1;
        const long result = t->db->prepareCommit();
        if (result > 0) {
            t->phase = 2;
            return result;
        }
        failTransaction(t);
        return 0;
    });
}

extern "C" long sCommitTransDB(sTRANSACTIONtag* t, sTRANSSTATtag* stats) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveTrans(t, "sCommitTransDB")) return 0;
        // A commit needs a completed preparation. Called too early or after a failure, it returns
        // 0 and leaves the transaction as it is.
        if (t->phase != 2 || t->state == 2) return 0;
        int32_t counters[4];
        // Read before the commit, so the caller gets the counts even if the commit then fails.
        // Only the four counts are filled here; sStatTransDB also gives code and state.
        t->db->transactionCounters(counters);
        if (stats) {
            stats->wordsAdded = counters[0];
            stats->wordsRemoved = counters[1];
            stats->recordsAdded = counters[2];
            stats->recordsRemoved = counters[3];
        }
        const long result = t->db->commitTransaction();
        if (result < 1) {
            failTransaction(t);
            return 0;
        }
        // After success the handle is gone and must not be used again. After a failure it remains,
        // and the caller has to end it with sAbortTransDB.
        freeTransaction(t);
        return result;
    });
}

// Accepts a transaction in any phase, including a failed one, and frees the handle even if the
// abort itself fails, so it can be called only once.
extern "C" long sAbortTransDB(sTRANSACTIONtag* t) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveTrans(t, "sAbortTransDB")) return 0;
        const long result = t->db->abortTransaction();
        freeTransaction(t);
        return result < 1 ? 0 : result;
    });
}

extern "C" long sStatTransDB(sTRANSACTIONtag* t, sTRANSSTATtag* stats) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveTrans(t, "sStatTransDB")) return 0;
        // Without stats the call is just a test that the transaction is live.
        if (!stats) return 1;
        int32_t counters[4];
        t->db->transactionCounters(counters);
        *stats = sTRANSSTATtag{t->code, t->state, counters[0], counters[1], counters[2], counters[3]};
        return 1;
    });
}

extern "C" long sRecoverAbortDB(iDB* db) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveDb(db, "sRecoverAbortDB")) return 0;
        return db->recoverStoresByAbort();
    });
}

extern "C" long sRecoverCommitDB(iDB* db) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!liveDb(db, "sRecoverCommitDB")) return 0;
        return db->recoverStoresByCommit();
    });
}

// ---- Words ---------------------------------------------------------------------------------

namespace {

// Null has two causes: a dead handle, which was warned about, or a database without a language
// system, which is silent.
QelLanguageSystem* languageOf(iDB* db, const char* call) {
    if (!liveDb(db, call)) return nullptr;
    return db->languageSystem();
}

int scanWords(iDB* db, const char* call, bool term, const char* text, long textLength, long* position,
              char* out, long outSize, long* outLength) {
    if (!term && outLength) *outLength = 0;
    // A null buffer is allowed only with size 0, which lets a caller ask for the needed size
    // first.
    if (!position || !outLength || !text || textLength < 0 || outSize < 0 || (!out && outSize > 0)) return 0;
    // A position at the end of the text returns 0, which ends a caller's loop over the words.
    if (*position >= textLength || *position < 0) return 0;
    QelLanguageSystem* ls = languageOf(db, call);
    if (!ls) return 0;
    VekMsg* m = nullptr;
    QelTokenList list(m, 25);
    if (m) {
        VekReportWarning(m);
        return 0;
    }
    // The rest of the text from the position, scanned from its start: the
    // language system canonizes a text before scanning only from offset 0,
    // so a copy whose cursor stood at the position would keep every word
    // after the first as it was written.
    const long from = *position;
    QelTextBuffer temp(reinterpret_cast<const unsigned char*>(text) + from, textLength - from, textLength - from);
    temp.atPos(0);
    const int decompound = term && ls->hasDecompounder() ? 1 : 0;
    int stem = 0;
    if (term) {
        QelSchemaElt settings;
        // Unreadable settings are reported but do not stop the scan; the term is then scanned
        // without stemming.
        if (VekMsg* r = db->readSettings(settings)) VekReportWarning(r);
        else stem = flagOf(settings, kDbKeyStemIndex);
    }
    // Plain words keep stop words, terms drop them.
    const int keepStop = term ? 0 : 1;
    if ((m = ls->scanTokens(temp, list, decompound, stem, 0, keepStop, 1))) {
        VekReportWarning(m);
        return 0;
    }
    QelTextBuffer separator;
    if ((m = ls->nullTerminator(separator))) {
        VekReportWarning(m);
        return 0;
    }
    const long maxWords = decompound ? 1024 : 1;
    // end stays -1 when no token is written, for example when a term held only stop words. The
    // position then moves to textLength and the next call returns 0.
    long words = 0, total = 0, end = -1, lastStart = -1;
    for (long i = 0; i < list.length(); ++i) {
        const QelToken* tok = static_cast<const QelTokenList&>(list)[i];
        if (!tok) continue;
        if ((tok->flags() & kQelTokenStopWord) && !keepStop) continue;
        // Tokens with the same source start count as one word. With a limit of 1 and starts 0, 0
        // and 5, the first two are written and the third ends the loop.
        if (tok->sourceStart() != lastStart) {
            if (words >= maxWords) break;
            ++words;
            lastStart = tok->sourceStart();
        }
        const long n = tok->length(), s = separator.length();
        const long at = total;
        total += n + s;
        // The negative length tells the size needed up to and including this token: a 5-byte token
        // and 1-byte separator with room for 4 give -6. The position is not moved, so the call can
        // be repeated with a larger buffer.
        if (total > outSize) {
            *outLength = -total;
            return 0;
        }
        if (n) std::memcpy(out + at, tok->text().data(), static_cast<size_t>(n));
        if (s) std::memcpy(out + at + n, separator.data(), static_cast<size_t>(s));
        // Token offsets count from the scanned part, so from is added: from 10, start 3 and length
        // 4 give 17, where the next call goes on.
        end = from + tok->sourceStart() + tok->sourceLength();
    }
    *outLength = total;
    *position = end >= 0 ? end : textLength;
    return 1;
}

}  // namespace

extern "C" int sScanWordDB(iDB* db, const char* text, long textLength, long* position, char* out, long outSize,
                           long* outLength) {
    return vkCBoundaryValue(0, [&]() -> int {
        return scanWords(db, "sScanWordDB", false, text, textLength, position, out, outSize, outLength);
    });
}

extern "C" int sScanTermDB(iDB* db, const char* text, long textLength, long* position, char* out, long outSize,
                           long* outLength) {
    return vkCBoundaryValue(0, [&]() -> int {
        return scanWords(db, "sScanTermDB", true, text, textLength, position, out, outSize, outLength);
    });
}

// Returns 1 only for a stop word; 0 can mean an ordinary word, bad arguments or an error that was
// reported.
extern "C" int sStopWordDB(iDB* db, const char* word, long length) {
    return vkCBoundaryValue(0, [&]() -> int {
        QelLanguageSystem* ls = languageOf(db, "sStopWordDB");
        if (!ls || !word || length < 0) return 0;
        VekMsg* err = nullptr;
        QelStopWordListIterator* it = ls->stopWordIterator(err);
        if (err) VekReportWarning(err);
        if (!it) return 0;
        // The word as a text over the caller's bytes, for the test only.
        QelTextBuffer w(reinterpret_cast<const unsigned char*>(word), length, length);
        const int stop = it->contains(w, err) ? 1 : 0;
        // The iterator belongs to this call and is freed before the error test, so both ways out
        // release it.
        delete it;
        if (err) {
            VekReportWarning(err);
            return 0;
        }
        return stop;
    });
}

// Unlike the neighbouring calls, 0 means success and 1 failure. The word is rewritten in place:
// length gives its size on entry and the canonized size on return.
extern "C" int sCanonizeWordDB(iDB* db, char* word, long size, long* length) {
    return vkCBoundaryValue(1, [&]() -> int {
        QelLanguageSystem* ls = languageOf(db, "sCanonizeWordDB");
        if (!ls || !word || !length || *length < 0 || size < 0 || *length > size) return 1;
        QelTextBuffer temp(reinterpret_cast<const unsigned char*>(word), *length, *length);
        // A buffer shorter than requested means that its memory could not be had.
        if (temp.length() != *length) {
            VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
            return 1;
        }
        temp.atPos(0);
        if (VekMsg* m = ls->canonize(temp)) {
            *length = 0;
            VekReportWarning(m);
            return 1;
        }
        const long n = temp.length();
        // The canonized form can outgrow the buffer. With size 8 and 11 bytes needed, length
        // becomes -11 and the word is left unchanged.
        if (n > size) {
            *length = -n;
            return 1;
        }
        if (n) std::memcpy(word, temp.data(), static_cast<size_t>(n));
        *length = n;
        return 0;
    });
}
