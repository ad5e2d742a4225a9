// The query language's view of a database handle.
#include "library/dbquerydatabase.h"

#include "library/database.h"
#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/highlighter.h"
#include "library/searchhistory.h"
#include "qel/textbuffer.h"
#include "qel/filename.h"
#include "records/recordkeys.h"
#include "schema/fieldtable.h"
#include "storage/pagemanager.h"

namespace {

// Built from pointer and length, so an entry's name needs no closing NUL.
std::string nameOf(const QelFieldEntry& e) {
    return std::string(reinterpret_cast<const char*>(e.name.data()), static_cast<size_t>(e.name.length()));
}

}  // namespace

const QelLanguageSystem* QelDbQueryDatabase::languageSystem() const { return db_->languageSystem(); }

QelInvertedFile* QelDbQueryDatabase::invertedFile() const { return db_->invertedFile(); }

// Entries count from 1: the defined fields come first, then the groups up to totalCount. Without a
// field table the answer is 0, so a caller's loop over the fields does nothing.
int32_t QelDbQueryDatabase::fieldCount() const {
    const QelSchemaFieldTable* t = db_->fieldTable();
    return t ? static_cast<int32_t>(t->definedCount) : 0;
}

std::string QelDbQueryDatabase::fieldName(int32_t field) const {
    const QelSchemaFieldTable* t = db_->fieldTable();
    // Number 0 and numbers past definedCount give an empty name. The entry number of a group is
    // refused as well, although the table has an entry there.
    if (!t || field < 1 || field > t->definedCount) return {};
    return nameOf(t->entry(field));
}

// Groups are the entries after the defined fields, numbered from 0 here.
int32_t QelDbQueryDatabase::groupCount() const {
    const QelSchemaFieldTable* t = db_->fieldTable();
    return t ? static_cast<int32_t>(t->totalCount - t->definedCount) : 0;
}

std::string QelDbQueryDatabase::groupName(int32_t group) const {
    const QelSchemaFieldTable* t = db_->fieldTable();
    if (!t || group < 0 || group >= groupCount()) return {};
    // With definedCount 12 and totalCount 15, groups 0, 1 and 2 are the entries 13, 14 and 15.
    return nameOf(t->entry(t->definedCount + 1 + group));
}

std::vector<int32_t> QelDbQueryDatabase::groupFields(int32_t group) const {
    std::vector<int32_t> out;
    const QelSchemaFieldTable* t = db_->fieldTable();
    if (!t || group < 0 || group >= groupCount()) return out;
    const QelBitVector* members = t->entry(t->definedCount + 1 + group).members;
    if (!members) return out;
    // Bit f - 1 stands for field f. The bit vector may be shorter than the field list, so its
    // count ends the loop too: with 12 fields and a count of 8, fields 1 to 8 are tested. The
    // numbers come out in ascending order.
    for (long f = 1; f <= t->definedCount && f - 1 < members->count; ++f)
        if (members->testBit(f - 1)) out.push_back(static_cast<int32_t>(f));
    return out;
}

// Without a schema both stemming settings read as off.
bool QelDbQueryDatabase::autoStem() const { return db_->schema() && db_->schema()->autoStem(); }

bool QelDbQueryDatabase::stemIndex() const { return db_->schema() && db_->schema()->stemIndex(); }

bool QelDbQueryDatabase::thesaurusLookup(const std::string& word, std::string& out) const {
    return db_->thesaurusLookup(word, out);
}

std::string QelDbQueryDatabase::directory() const {
    if (!db_->isOpen()) return {};
    const VekSearchPath& sp = db_->searchPath();
    // Only the first entry of the search path is used; a closed database or an empty path gives an
    // empty string.
    return sp.entries() > 0 ? std::string(sp[0].fullname().c_str()) : std::string();
}

int32_t QelDbQueryDatabase::creationTime() const {
    QelPageManager* pm = db_->mainStore();
    return pm ? static_cast<int32_t>(pm->creationTime()) : 0;
}

int32_t QelDbQueryDatabase::changeStamp() const { return static_cast<int32_t>(db_->changeStamp()); }

// A history entry of the environment: its query text, and its kept hits
// when they are this database's.
bool QelDbQueryDatabase::historyEntry(int32_t n, std::string& query, QelHitTable** table) const {
    // Cleared before any test, so each failing return leaves the caller a null table. The query
    // text is written only once the entry has been read.
    if (table) *table = nullptr;
    QelEnvironment* env = db_->environment();
    QelSearchHistory* h = env ? env->searchHistory() : nullptr;
    // History entries count from 1, and a database without an environment has none.
    if (!h || n < 1 || n > h->count()) return false;
    QelHistoryResult* e = h->entry(n);
    if (!e) return false;
    QelTextBuffer text;
    if (e->getText(text) < 0) return false;
    query.assign(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(text.length()));
    // Only hits of this database stand for the entry; another's are
    // searched again from the text.
    if (table && e->hitTable() && e->database() == db_) *table = e->hitTable()->addRef();
    // True with a null table is a normal answer: the caller then has the text alone. A table that
    // is handed out went through addRef, so the caller holds a reference of its own.
    return true;
}

QelHitTokenIterator* QelDbQueryDatabase::openDocument(int32_t document, long mode, VekMsg** status) {
    return openHighlighter(db_, document, mode, status);
}

QelHitTokenIterator* QelDbQueryDatabase::openRecord(const QelRecordKeys& keys, long mode, VekMsg** status) {
    // The record class may complete the keys: a copy of the caller's.
    QelRecordKeys copy(keys);
    return openFileHighlighter(db_, copy, mode, status);
}
