// The C calls that change a database one record at a time inside an update
// transaction: add a record (under a new or a given number), re-index it,
// delete it, add or remove the words of a text under one field, the lock
// test, and the document of a set of storage keys.
//
// A call on a transaction whose state is not 0 is refused (161). A failure
// sets the transaction's result code (1001 failed, 1002 no keys) and its
// state: 2 when the index may be inconsistent, else 0.
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "engine/indexer.h"
#include "engine/recordindexing.h"
#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/indexmerge.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "qel25m.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "schema/fieldtable.h"

namespace {

constexpr const char kAsciiPolicy[] = "QEL_ASCII_POL";

std::string num(long n) { return std::to_string(n); }

// A key of a client's record as text for messages: its bytes up to its
// length (cut at a zero byte).
std::string keyText(const char* key, long length, long size) {
    if (length < 0) length = 0;
    if (length > size) length = size;
    return std::string(key, strnlen(key, static_cast<size_t>(length)));
}

void trace(long n, std::initializer_list<const char*> args) { vkMessage(7, n, args); }

void warnText(QelErrorHandler* eh, long n, const char* a1 = nullptr) {
    const char* args[10] = {a1, nullptr};
    eh->warning("%s", vkSubstituteArguments(VekString(vkstring(n)), args).c_str());
}

void failWith(sTRANSACTIONtag* t, int32_t code, bool damaged) {
    t->code = code;
    t->state = damaged ? 2 : 0;
}

// The common start: the handle is live and usable.
iDB* usable(sTRANSACTIONtag* t, const char* call) {
    if (!qelLiveTransaction(t, call)) return nullptr;
    if (t->state != 0) {
        t->db->errHandler()->internal(kMergeWrongPhase);
        return nullptr;
    }
    return t->db;
}

// A key length outside its field refuses the whole record (0x5EC00).
bool keyLengthsFit(const sSTORAGEKEYtag& k) {
    struct {
        const char* key;
        int32_t length;
        long size;
    } const keys[4] = {{"class", k.classLength, QelRecordKeys::kClassSize},
                       {"application", k.appLength, QelRecordKeys::kAppSize},
                       {"container", k.containerLength, QelRecordKeys::kContainerSize},
                       {"record", k.recordLength, QelRecordKeys::kRecordSize}};
    for (const auto& e : keys) {
        if (e.length >= 0 && e.length <= e.size) continue;
        const std::string length = num(e.length), size = num(e.size);
        VekReportWarning(VekErrorArgs(kDbKeyTooLong, {e.key, length.c_str(), size.c_str()}));
        return false;
    }
    return true;
}

// The client's keys copied into new keys, or null: 1002 (no memory) after
// report noMemory and system string 245, or 1001 for lengths over their
// fields.
std::unique_ptr<QelRecordKeys> copyKeys(sTRANSACTIONtag* t, const sSTORAGEKEYtag* k, long noMemory) {
    QelErrorHandler* eh = t->db->errHandler();
    if (!k || !keyLengthsFit(*k)) {
        failWith(t, 1001, false);
        return nullptr;
    }
    std::unique_ptr<QelRecordKeys> keys(new QelRecordKeys(eh));  // null when no memory is left
    if (!keys) {
        eh->internal(noMemory);
        warnText(eh, 245);
        failWith(t, 1002, false);
        return nullptr;
    }
    keys->set(*k);
    return keys;
}

// The record of the view, kept by one reference; null when the view has
// no record interface (the view is then released).
QelViewableMixin* recordOnly(QelViewableMixin* view) {
    if (view && !view->protocolInterface(kQelRecordProtocol)) {
        view->unlink();
        return nullptr;
    }
    return view;
}

void release(QelViewableMixin* view) {
    if (view) view->unlink();
}

// The number of a defined field by its exact (canonical) name; 0 when none.
long definedField(iDB* db, const char* name) {
    QelLanguageSystem* ls = db->languageSystem();
    const QelSchemaFieldTable* table = db->fieldTable();
    if (!ls || !table || !name) return 0;
    QelTextBuffer text;
    if (ls->fromCString(text, reinterpret_cast<const unsigned char*>(name), static_cast<long>(std::strlen(name))) < 0)
        return 0;
    if (VekMsg* m = ls->canonize(text)) {
        vkIgnore(m);  // a name that cannot be canonized names no field
        return 0;
    }
    long number = 0;
    if (VekMsg* m = table->findField(text, number, 0, 1, 0)) {
        vkIgnore(m);
        return 0;
    }
    return number >= 1 && number <= table->definedCount ? number : 0;
}

long fieldContent(sTRANSACTIONtag* t, long document, const char* field, const char* text, long length,
                  int remove, const char* call) {
    iDB* db = usable(t, call);
    if (!db) return 0;
    if ((!text && length > 0) || length < 0 || !vkFits32(length) || document <= 0 || document > UINT32_MAX) {
        failWith(t, 1001, false);
        return 0;
    }
    QelTextBuffer words(reinterpret_cast<const unsigned char*>(text ? text : ""), length, length);
    const long number = definedField(db, field);
    if (number < 1) {
        t->state = 0;
        return 0;
    }
    QelRecordIndexing* indexing = db->recordIndexing();
    QelBufferedIndexer* ix = db->indexer();
    if (!indexing || !ix) {
        failWith(t, 1001, false);
        return 0;
    }
    // Added words join the document's term list; removed ones need not
    // leave it (a term without hits of the document removes nothing).
    const long n = remove ? ix->addText(static_cast<uint32_t>(document), static_cast<uint16_t>(number), 1, 1, words)
                          : indexing->addFieldText(document, static_cast<uint16_t>(number), words);
    if (n < 0) {
        t->state = 2;
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" long sAddRecordAtDB(sTRANSACTIONtag* t, sSTORAGEKEYtag* k, long document) {
    return vkCBoundaryValue(0L, [&]() -> long {
        iDB* db = usable(t, "sAddRecordAtDB");
        if (!db) return 0;
        QelErrorHandler* eh = db->errHandler();
        if (k) {
            const std::string cls = keyText(k->classKey, k->classLength, 100),
                              app = keyText(k->appKey, k->appLength, 100),
                              cnt = keyText(k->containerKey, k->containerLength, 240),
                              rec = keyText(k->recordKey, k->recordLength, 232), d = num(document);
            trace(3000, {db->name(), cls.c_str(), app.c_str(), cnt.c_str(), rec.c_str(), d.c_str()});
        }
        std::unique_ptr<QelRecordKeys> keys = copyKeys(t, k, 4273);
        if (!keys) return 0;
        if (k->containerLength < 240) k->containerKey[k->containerLength] = 0;
        if (k->appLength < 100) k->appKey[k->appLength] = 0;
        const std::string container = keyText(keys->containerKey, keys->containerLength, 240);
        if (!db->findRecordClass(*keys)) {
            warnText(eh, 142, container.c_str());
            failWith(t, 1001, false);
            return 0;
        }
        const std::string app = keyText(keys->appKey, keys->appLength, 100);
        QelViewableMixin* record =
            recordOnly(db->makeRecordView(*keys, kQelRecordProtocol, kAsciiPolicy, document));
        if (!record) {
            eh->internal(kQelMsgRecordNotMade, {app.c_str(), container.c_str()});
            failWith(t, 1001, false);
            return 0;
        }
        QelRecordIndexing* indexing = db->recordIndexing();
        long result = indexing ? indexing->indexRecord(record, document) : 0;
        release(record);
        if (result <= 0) {
            eh->internal(kQelMsgRecordNotIndexed, {app.c_str(), container.c_str()});
            failWith(t, 1001, result < 0);
            result = 0;
        }
        return result;
    });
}

extern "C" long sAddRecordDB(sTRANSACTIONtag* t, sSTORAGEKEYtag* k) { return sAddRecordAtDB(t, k, 0); }

extern "C" long sUpdRecordDB(sTRANSACTIONtag* t, long document, const sSTORAGEKEYtag* k) {
    return vkCBoundaryValue(0L, [&]() -> long {
        iDB* db = usable(t, "sUpdRecordDB");
        if (!db) return 0;
        QelErrorHandler* eh = db->errHandler();
        const std::string d = num(document);
        if (k) {
            const std::string cls = keyText(k->classKey, k->classLength, 100),
                              app = keyText(k->appKey, k->appLength, 100),
                              cnt = keyText(k->containerKey, k->containerLength, 240),
                              rec = keyText(k->recordKey, k->recordLength, 232);
            trace(3000, {db->name(), cls.c_str(), app.c_str(), cnt.c_str(), rec.c_str(), d.c_str()});
        }
        std::unique_ptr<QelRecordKeys> keys = copyKeys(t, k, 4274);
        if (!keys) return 0;
        if (!db->findRecordClass(*keys)) {
            warnText(eh, 121);
            failWith(t, 1001, false);
            return 0;
        }
        const std::string app = keyText(keys->appKey, keys->appLength, 100),
                          container = keyText(keys->containerKey, keys->containerLength, 240);
        QelViewableMixin* fresh = recordOnly(db->makeRecordView(*keys, kQelRecordProtocol, kAsciiPolicy, document));
        if (!fresh) {
            eh->internal(kQelMsgRecordNewNotMade, {d.c_str(), app.c_str(), container.c_str()});
            failWith(t, 1001, false);
            return 0;
        }
        // The stored record is needed only for a document without a term
        // list: its old words are read from it.
        QelRecordIndexing* indexing = db->recordIndexing();
        QelViewableMixin* stored = recordOnly(db->openRecordView(document, kQelRecordProtocol, kAsciiPolicy));
        if (!stored && !(indexing && indexing->hasTermList(document))) {
            eh->internal(kQelMsgRecordStoredNotOpened, {d.c_str(), app.c_str(), container.c_str()});
            release(fresh);
            failWith(t, 1001, false);
            return 0;
        }
        long result = indexing ? indexing->reindexRecord(stored, fresh, document) : 0;
        release(stored);
        release(fresh);
        if (result <= 0) {
            eh->internal(kQelMsgRecordNewNotIndexed, {d.c_str(), app.c_str(), container.c_str()});
            failWith(t, 1001, result < 0);
            result = 0;
        }
        return result;
    });
}

extern "C" long sDelRecordDB(sTRANSACTIONtag* t, long document) {
    return vkCBoundaryValue(0L, [&]() -> long {
        iDB* db = usable(t, "sDelRecordDB");
        if (!db) return 0;
        QelErrorHandler* eh = db->errHandler();
        const std::string d = num(document);
        trace(3025, {db->name(), d.c_str()});
        QelViewableMixin* record = recordOnly(db->openRecordView(document, kQelRecordProtocol, kAsciiPolicy));
        if (!record) eh->internal(kQelMsgRecordStoredUnreadable, {d.c_str()});
        QelRecordIndexing* indexing = db->recordIndexing();
        const long result = indexing ? indexing->unindexRecord(record, document) : 0;
        release(record);
        if (result <= 0) {
            failWith(t, 1001, result < 0);
            return 0;
        }
        // The words of a document removed without its record or term list
        // stay in the index; searches pass over them by the list of
        // documents.
        if (indexing->keptWords()) VekReportWarning(VekErrorArgs(kDbRemovedWithoutRecord, {d.c_str(), db->name()}));
        return 1;
    });
}

extern "C" long sAddFieldContentDB(sTRANSACTIONtag* t, long document, const char* field, const char* text,
                                   long length) {
    return vkCBoundaryValue(0L, [&]() -> long {
        return fieldContent(t, document, field, text, length, 0, "sAddFieldContentDB");
    });
}

extern "C" long sDelFieldContentDB(sTRANSACTIONtag* t, long document, const char* field, const char* text,
                                   long length) {
    return vkCBoundaryValue(0L, [&]() -> long {
        return fieldContent(t, document, field, text, length, 1, "sDelFieldContentDB");
    });
}

extern "C" long sIsDocidLockedDB(sTRANSACTIONtag* t, long document) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!qelLiveTransaction(t, "sIsDocidLockedDB")) return 0;
        return t->db->isDocumentLocked(document);
    });
}

extern "C" long sStorageKeyToDocidDB(iDB* db, const sSTORAGEKEYtag* k) {
    return vkCBoundaryValue(0L, [&]() -> long {
        if (!qelLiveDatabase(db, "sStorageKeyToDocidDB") || !k || !keyLengthsFit(*k)) return 0;
        QelRecordKeys keys(db->errHandler());
        if (!keys.set(*k)) return 0;
        QelDbRead read(db);
        if (!read.entered()) return 0;
        return db->documentOfKeys(keys);
    });
}
