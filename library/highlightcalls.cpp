// The C calls of highlighting and of the hits inside a document.
//
// A highlighter handle keeps one query planned for the hits inside a
// document, and the one document or record it evaluates: asking again for
// the same one from a hit at or after the count already handed out goes
// on with the evaluation; any other request opens and evaluates it anew.
// Handles are followed only while they are registered (from
// sCreateHighlighterDB to sFreeHighlighter) and carry their magic word.
//
// When the database's current document (the one sSeekToDocDB opened) is
// the one asked for and system string 28 is "Y", its display view is read
// instead of a new one; the client's line position in it is put back
// before every call returns.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "engine/historyresult.h"
#include "engine/invertedfile.h"
#include "engine/query/querydriver.h"
#include "engine/query/queryparser.h"
#include "engine/querynode.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"
#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "language/token.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/dbschema.h"
#include "library/highlighter.h"
#include "library/singledatabase.h"
#include "qel/errorhandler.h"
#include "qel/qelbuffer.h"
#include "qel/schema.h"
#include "qel/vekerror.h"
#include "qel25m.h"
#include "records/recordkeys.h"
#include "records/views.h"

// Hands out the hits of a query inside one document or record in batches, and answers questions
// about the hits of the database's current result. Creating a handle plans the query; a request
// then continues the running evaluation or rewinds the query over a new highlighter, and one
// shared routine skips and copies hits. When the client's own view is read, its line is swapped
// before that routine runs and swapped back by it. Closing a database empties its handles but
// leaves them registered until freed. The other calls need no handle and use the database's hit
// rows or term matcher.
struct sHIGHLIGHTERtag {
    uint32_t magic = 0;
    // Owned by the handle: deleted when the handle is freed or its database is released. Null
    // marks a handle that has outlived its database.
    QelQueryHitState* query = nullptr;
    iDB* db = nullptr;
    int32_t document = 0;  // 0 after creation; -1 after a failure or the end of the hits
    sSTORAGEKEYtag keys;   // of the record sGetFileHighlights opened, else zero
    bool fileOpen = false; // the keys name the record under evaluation
    // Hits taken from the present evaluation, skipped ones included, so it is also the index of
    // the next hit. It only grows until a restart sets it back to 0.
    int32_t handedOut = 0;
    long stopWords = 0;
    QelViewableMixin* borrowed = nullptr;  // the database's current view, not owned
    long clientPosition = 0;
    long highlighterPosition = 0;
};

namespace {

constexpr uint32_t kHighlighterMagic = 0x65340128;
constexpr long kMatchTokenSlots = 25;
constexpr long kKeyBytes = 1024;

std::mutex& registryLock() {
    static std::mutex m;
    return m;
}
std::unordered_set<sHIGHLIGHTERtag*>& registry() {
    static std::unordered_set<sHIGHLIGHTERtag*> live;
    return live;
}

bool liveHighlighter(const sHIGHLIGHTERtag* h) {
    std::lock_guard<std::mutex> g(registryLock());
    // The registry is asked before the magic word is read, because a freed or made-up pointer must
    // not be followed.
    return h && registry().count(const_cast<sHIGHLIGHTERtag*>(h)) && h->magic == kHighlighterMagic;
}

// A live handle whose database has not been closed since it was made; a
// closed one is told with the call's name.
bool usable(const sHIGHLIGHTERtag* h, const char* call) {
    // An unknown pointer is refused silently; the warning below is kept for a registered handle
    // that has lost its query or database.
    if (!liveHighlighter(h)) return false;
    if (h->query && h->db && iDB::isLive(h->db)) return true;
    VekReportWarning(VekErrorArgs(kQelHighlighterDbClosed, {call}));
    return false;
}

void trace(long n, const iDB* db, const char* more = nullptr) {
    vkMessage(7, n, {db ? db->name() : "", more ? more : ""});
}

void zeroKeys(sHIGHLIGHTERtag* h) {
    std::memset(&h->keys, 0, sizeof h->keys);
    h->fileOpen = false;
}

// Puts the client's line back in a borrowed view, keeping the handle's.
void restoreView(sHIGHLIGHTERtag* h) {
    if (!h->borrowed) return;
    if (QelTextLinesMixin* lines = qelTextLinesOf(h->borrowed)) {
        // The handle's line must be read before the seek overwrites it; the next borrowView goes
        // on from there.
        h->highlighterPosition = lines->tellLine();
        (void)lines->seekLine(0, h->clientPosition);
    }
}

// The view's line moved to the handle's, the client's saved; a view that is
// no longer the database's current one is the handle's alone from now on.
void borrowView(sHIGHLIGHTERtag* h) {
    if (!h->borrowed) return;
    if (QelTextLinesMixin* lines = qelTextLinesOf(h->borrowed)) {
        h->clientPosition = lines->tellLine();
        (void)lines->seekLine(0, h->highlighterPosition);
    }
    // Tested after the swap, since the evaluation still needs its own line in that view. Once the
    // pointer is cleared, restoreView no longer touches the view.
    if (h->db->currentView() != h->borrowed) h->borrowed = nullptr;
}

// The mode a handle call evaluates with.
long completeMode(const sHIGHLIGHTERtag* h, long mode) {
    // The two low bits choose the policy. With both clear the index policy is filled in, and the
    // next test then looks at that result, so the order of the two lines matters.
    if ((mode & 3) == 0) mode |= kQelHighlightIndexPolicy;
    if ((mode & 3) == 2) mode |= kQelHighlightDisplayPolicy;
    if (h->stopWords) mode |= kQelHighlightStopWords;
    return mode;
}

void putHighlight(sHIGHLIGHTtag* out, const int32_t* r) {
    out->field = static_cast<uint32_t>(r[kQelDocHitField]);
    out->line = r[kQelDocHitLine];
    out->offset = static_cast<uint32_t>(r[kQelDocHitFieldOffset]);
    // The line offset and the length are 16 bits wide in the client's structure, so only the low
    // 16 bits of the record's words are kept.
    out->lineOffset = static_cast<uint16_t>(r[kQelDocHitLineOffset]);
    out->length = static_cast<uint16_t>(r[kQelDocHitLength]);
}

// A null message means the hits simply ran out, and an interruption is not treated as trouble;
// neither is reported.
bool reportable(VekMsg* m) { return m && m->errorCode() != kQelInterrupted; }

// Steps 5 to 7 of both handle calls: skip to first, then copy up to max.
// report: whether failures of the evaluation are reported.
long handOut(sHIGHLIGHTERtag* h, sHIGHLIGHTtag* out, long first, long max, bool report, bool file) {
    int32_t record[kQelDocHitWords];
    VekMsg* m = nullptr;
    // Hits can only be passed by evaluating them. With 3 handed out and first at 5, two are read
    // and dropped; the copying then starts with index 5.
    while (h->handedOut < first) {
        if (!h->query->nextHit(record, &m)) {
            if (report && reportable(m)) VekReportTrouble(m);
            restoreView(h);
            return 0;
        }
        ++h->handedOut;
    }
    long written = 0;
    while (written < max) {
        if (!h->query->nextHit(record, &m)) {
            if (report && reportable(m)) VekReportTrouble(m);
            // The evaluation is used up, so the handle forgets what it was evaluating. Repeating
            // the request then opens it anew instead of continuing past the end.
            if (file)
                zeroKeys(h);
            else
                h->document = -1;
            restoreView(h);
            return written;
        }
        ++h->handedOut;
        putHighlight(out + written, record);
        ++written;
    }
    // A full batch leaves the evaluation standing: after 10 hits from first 0, a request with
    // first 10 continues, while one with first 5 starts again.
    restoreView(h);
    return written;
}

// The evaluation restarted over a new highlighter.
void restart(sHIGHLIGHTERtag* h, QelHighlighter* highlighter) {
    h->handedOut = 0;
    // The planned query is kept and only its source changes. The counter above has to be reset
    // with it, as it counts within one evaluation.
    h->query->rewind(highlighter);
}

}  // namespace

// Detaches the handles of a database that is going away. They stay in the registry, so the client
// can still free them and a later highlight call gets the closed-database warning instead of using
// a dead pointer.
void qelReleaseHighlighters(const iDB* db) {
    std::lock_guard<std::mutex> g(registryLock());
    for (sHIGHLIGHTERtag* h : registry()) {
        if (h->db != db) continue;
        delete h->query;
        h->query = nullptr;
        h->db = nullptr;
        h->borrowed = nullptr;
        h->document = -1;
        zeroKeys(h);
    }
}

extern "C" {

sHIGHLIGHTERtag* sCreateHighlighterDB(iDB* database, const char* query, long stopWords) {
    return vkCBoundaryValue<sHIGHLIGHTERtag*>(nullptr, [&]() -> sHIGHLIGHTERtag* {
        iDB* db = qelSingleDatabase(database);
        if (!db) return nullptr;
        QelDbRead read(db);
        if (!read.entered()) return nullptr;
        QelSearchContext* ctx = db->searchContext();
        if (!ctx) {
            VekReportWarning(VekError(kQelNoMemory, nullptr));
            return nullptr;
        }
        // A failure here is only a warning, and planning goes on.
        if (VekMsg* m = ctx->applySearchOptions(nullptr, db->schema() ? static_cast<int32_t>(db->schema()->defaultOp()) : 0))
            VekReportWarning(m);
        // Counting stops one byte past the limit, which is enough to tell that a query is too long
        // without running through the whole string. A null query counts as 0.
        if (VekMsg* m = qelCheckQueryLength(query ? strnlen(query, qelQueryLengthLimit() + 1) : 0)) {
            VekReportWarning(m);
            return nullptr;
        }
        std::string text;
        if (query && db->languageSystem()) {
            const long n = db->languageSystem()->stringLength(query, -1);
            if (n > 0) text.assign(query, static_cast<size_t>(n));
        }
        VekMsg* m = nullptr;
        QelQueryHitState* state = qelPlanDocumentHits(db, text, stopWords != 0, &m, nullptr);
        if (!state) {
            VekReportWarning(m);
            return nullptr;
        }
        auto* h = new (std::nothrow) sHIGHLIGHTERtag;
        // The plan has no owner until the handle exists, so it must be deleted here.
        if (!h) {
            delete state;
            VekReportWarning(VekError(kQelNoMemory, nullptr));
            return nullptr;
        }
        h->magic = kHighlighterMagic;
        h->query = state;
        h->db = db;
        zeroKeys(h);
        h->stopWords = stopWords;
        // Registered last, when all fields are set, because any call may accept the handle from
        // this moment.
        std::lock_guard<std::mutex> g(registryLock());
        registry().insert(h);
        return h;
    });
}

long sGetDocHighlights(sHIGHLIGHTERtag* h, long document, long mode, sHIGHLIGHTtag* out, long first, long max) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        if (!usable(h, "sGetDocHighlights")) return -1;
        iDB* db = h->db;
        mode = completeMode(h, mode);
        // A null array is accepted when max is 0 or less, since nothing is copied then.
        if (max > 0 && !out) return -1;
        QelDbRead read(db);
        if (!read.entered()) return -1;
        // Continuing needs a positive number, so the markers 0 and -1 never match, and the next
        // hit must not lie beyond first. The mode is not compared: a continued evaluation keeps
        // the mode it was opened with.
        if (!(document > 0 && h->document == document && !h->fileOpen && h->handedOut <= first)) {
            QelHighlighter* highlighter = nullptr;
            VekMsg* m = nullptr;
            QelViewableMixin* current = db->currentView();
            h->borrowed = nullptr;
            if (current && current->docid() == document && systemYes(28)) {
                QelTextLinesMixin* lines = qelTextLinesOf(current);
                if (lines) {
                    // The view is linked before the highlighter is built over it. The link is
                    // undone here only when no highlighter came into being; a highlighter that was
                    // built but failed is just deleted.
                    current->link();
                    highlighter = new (std::nothrow) QelHighlighter(db, lines, mode, m);
                    if (!highlighter) {
                        current->unlink();
                        m = VekError(kQelNoMemory, nullptr);
                    } else if (m) {
                        delete highlighter;
                        highlighter = nullptr;
                    } else {
                        h->borrowed = current;
                        h->highlighterPosition = 0;
                    }
                }
            }
            // A view of its own is opened when the current one could not be used, but not after an
            // attempt to borrow failed with a message.
            if (!highlighter && !m) highlighter = openHighlighter(db, document, mode, &m);
            if (!highlighter) {
                VekReportTrouble(m);
                h->document = -1;
                h->borrowed = nullptr;
                return -1;
            }
            // Clearing the keys also clears fileOpen, so a later file request cannot mistake this
            // document's evaluation for its own.
            zeroKeys(h);
            h->document = static_cast<int32_t>(document);
            restart(h, highlighter);
        }
        // Needed for continued requests too, because the client may have moved its line since the
        // last call. Each return of handOut puts that line back.
        borrowView(h);
        return handOut(h, out, first, max, true, false);
    });
}

long sGetFileHighlights(sHIGHLIGHTERtag* h, sSTORAGEKEYtag* keys, long mode, sHIGHLIGHTtag* out, long first,
                        long max) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        if (!usable(h, "sGetFileHighlights") || !keys) return -1;
        if (max > 0 && !out) return -1;
        mode = completeMode(h, mode) | kQelHighlightNumberLines;
        // The same record means equal bytes throughout the key structure. As with documents, a
        // different mode alone does not restart the evaluation.
        if (!(h->fileOpen && std::memcmp(&h->keys, keys, sizeof h->keys) == 0 && h->handedOut <= first)) {
            QelRecordKeys k(h->db->errHandler());
            if (!k.set(*keys)) return -1;
            QelDbRead read(h->db);
            if (!read.entered()) return -1;
            VekMsg* m = nullptr;
            QelHighlighter* highlighter = openFileHighlighter(h->db, k, mode, &m);
            if (!highlighter) return -1;
            h->borrowed = nullptr;
            std::memcpy(&h->keys, keys, sizeof h->keys);
            h->fileOpen = true;
            // No document request matches 0, so sGetDocHighlights cannot continue over this
            // record.
            h->document = 0;
            restart(h, highlighter);
        }
        // Trouble during a file evaluation is not reported, and the end of the hits clears the
        // keys instead of the document number.
        return handOut(h, out, first, max, false, true);
    });
}

int sFreeHighlighter(sHIGHLIGHTERtag* h) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        {
            std::lock_guard<std::mutex> g(registryLock());
            // Test and removal happen under one lock, so of two calls freeing the same handle only
            // one gets past this point.
            if (!h || !registry().count(h) || h->magic != kHighlighterMagic) return 0;
            registry().erase(h);
        }
        // The query is already null when the database was released first, and deleting null does
        // nothing.
        delete h->query;
        h->magic = 0;
        delete h;
        return 1;
    });
}

// Steps through a document's hits of one field inside a text window. The caller passes the same
// three variables again on each call; 2 means a hit was found, 1 that the window is used up or the
// call could not be carried out.
int sLocateDocHitsDB(iDB* database, long document, long field, long ignored, long window, uint32_t* position,
                     uint32_t* length, uint32_t* consumed) {
    (void)ignored;
    return vkCBoundaryValue<int>(1, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        if (!db || !position || !length || !consumed) return 1;
        // A length left by the previous call is that hit's, and it is stepped over first so the
        // same hit is not found again.
        if (*length != 0) {
            *consumed += *length;
            *position += *length;
            *length = 0;
        }
        QelDbRead read(db);
        if (!read.entered()) return 1;
        long rows = 0;
        const int32_t* hits = db->documentHits(document, rows);
        if (!hits) return 1;
        // The end stays fixed while the position advances. With window 80 and position 100, end is
        // 179; a hit at 120 of length 5 gives consumed 20. The next call moves to 125 with
        // consumed 25, so rest is 55 and end is again 179. With no further hit, position becomes
        // 180 and consumed 80.
        const uint32_t rest = static_cast<uint32_t>(window) - *consumed;
        const uint32_t end = *position + rest - 1;
        for (long i = 0; i < rows; ++i) {
            const int32_t* r = hits + kQelDocHitWords * i;
            const uint32_t at = static_cast<uint32_t>(r[kQelDocHitFieldOffset]);
            // Only the start of a hit is tested, so one that begins at the last offset of the
            // window counts even if it runs past it. The first match in row order is taken.
            if (r[kQelDocHitField] == field && at >= *position && at <= end) {
                *consumed += at - *position;
                *position = at;
                *length = static_cast<uint32_t>(r[kQelDocHitLength]);
                return 2;
            }
        }
        *position += rest;
        *consumed = static_cast<uint32_t>(window);
        *length = 0;
        return 1;
    });
}

int sHighLightDB(iDB* database, const char* text, long* start, long* end) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelSingleDatabase(database);
        if (!db) return 0;
        trace(3050, db, text);
        QelDbRead read(db);
        if (!read.entered()) return 0;
        // The matcher holds the terms of the current result's query, so without a result there is
        // nothing to compare with and the answer is 0.
        QelQueryDriver* driver = db->currentResult() ? db->queryDriver() : nullptr;
        QelObjectHolder* matcher = driver ? driver->termMatcher() : nullptr;
        QelLanguageSystem* ls = db->languageSystem();
        if (!matcher || !ls || !text) return 0;
        const long n = ls->stringLength(text, -1);
        if (n <= 0) return 0;
        QelTextBuffer buffer;
        if (VekMsg* m = buffer.put(text, n)) {
            VekReportWarning(m);
            return 0;
        }
        buffer.atPos(0);
        VekMsg* m = nullptr;
        QelTokenList tokens(m, kMatchTokenSlots);
        if (m) {
            VekReportWarning(m);
            return 0;
        }
        const int decompound = db->hasDecompounder() ? 1 : 0;
        const int stem = db->schema() && db->schema()->stemIndex() ? 1 : 0;
        QelBuffer key(kKeyBytes);
        // Numbers are compared as the index keeps them: right-justified
        // with the language's '0' unless the index keeps them as they are.
        QelTextBuffer zero, number;
        QelInvertedFile* inv = db->invertedFile();
        if (!inv || (inv->fieldFlags() & QelInvertedFile::kNumbersNotPadded) == 0) ls->fromCChar(zero, '0');
        long matchStart = 0, matchEnd = 0;
        bool found = false;
        // Each round scans from where the buffer's position was left, and the first matching word
        // ends the search.
        while (!found && buffer.atPos() < buffer.length()) {
            const long before = buffer.atPos();
            if ((m = ls->scanTokens(buffer, tokens, decompound, stem, 0, 0, 1))) {
                VekReportWarning(m);
                break;
            }
            for (long i = 0; i < tokens.length() && !found; ++i) {
                QelToken& t = tokens[i];
                const QelTextBuffer* word = &t.text();
                if (t.isNumber() && zero.length() > 0) {
                    number.clear();
                    // For example, 42 becomes 0000000042. If the padding fails, the word is
                    // compared as it was written.
                    if (number.put(t.data(), t.length()) == nullptr &&
                        number.justify(10, zero, QelJustifyRight, 0) == nullptr) {
                        number.atPos(0);
                        word = &number;
                    }
                }
                key.clear();
                // The matcher compares sortable keys, not plain text. A word that cannot be
                // converted is skipped with a warning, and the search goes on with the next one.
                if ((m = ls->toSortable(*word, key, kKeyBytes - 1, -1))) {
                    VekReportWarning(m);
                    m = nullptr;
                    continue;
                }
                if (matcher->nextTerm(key, nullptr, 0, nullptr)) {
                    found = true;
                    // The token's place in the source text is given, not that of the padded number
                    // or the key; the end lies one past its last unit.
                    matchStart = t.sourceStart();
                    matchEnd = t.sourceStart() + t.sourceLength();
                }
            }
            // A scan that gives no tokens or does not move the position would repeat for ever, so
            // it ends the search.
            if (tokens.length() == 0 || buffer.atPos() == before) break;
        }
        // No match and a failed scan both give 0 for start and end; the earlier returns leave the
        // caller's values as they were.
        if (start) *start = found ? matchStart : 0;
        if (end) *end = found ? matchEnd : 0;
        return found ? 1 : 0;
    });
}

long sNumDocHitsDB(iDB* database, long document) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        if (!db) return -1;
        trace(1115, db);
        // Hits belong to a result, so a missing one is answered with -1, apart from the 0 of a
        // document without hits.
        if (!db->currentResult()) {
            db->errHandler()->internal(1046);
            return -1;
        }
        QelDbRead read(db);
        if (!read.entered()) return -1;
        long rows = 0;
        (void)db->documentHits(document, rows);
        return rows;
    });
}

long sGetDocHitsDB(iDB* database, long document, sDOCHITtag* items, long first, long count) {
    return vkCBoundaryValue<long>(-1, [&]() -> long {
        iDB* db = qelSingleDatabase(database);
        if (!db) return -1;
        trace(1117, db);
        if (!db->currentResult()) {
            db->errHandler()->internal(1047);
            return -1;
        }
        QelDbRead read(db);
        if (!read.entered()) return -1;
        long rows = 0;
        const int32_t* hits = db->documentHits(document, rows);
        // A start at or past the last row, like a document without hits, gives 0 and not an error.
        if (!hits || first < 0 || count < 1 || first >= rows || !items) return 0;
        // Comparing with the rows left avoids adding a huge count to first, which could overflow.
        // With 10 rows, first 8 and count 5, only 2 are left, so last is 10 and 2 is returned.
        const long last = count > rows - first ? rows : first + count;
        for (long i = first; i < last; ++i) {
            const int32_t* r = hits + kQelDocHitWords * i;
            sDOCHITtag& d = items[i - first];
            d.field = r[kQelDocHitField];
            d.word = static_cast<uint16_t>(r[kQelDocHitWordNumber]);
        }
        return last - first;
    });
}

}  // extern "C"
