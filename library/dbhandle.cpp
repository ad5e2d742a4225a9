// The database handle: identity, file names, search path, schema and the
// accessors other parts of the library call.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/doctermexpander.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/libraryglobal.h"
#include "qel/filename.h"
#include "qel/vekfile.h"
#include "storage/lockfile.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "qel/vekfile.h"
#include "records/encrypter.h"
#include "schema/fieldtable.h"
#include "storage/pagemanager.h"

namespace {
// The static inside the function is built on first use, so it is ready for the first handle
// constructed, even one made during program start.
std::set<const iDB*>& liveDatabases() {
    static std::set<const iDB*> live;
    return live;
}
}  // namespace

// Null names and paths become empty strings, so later code need not test for null. Listing the
// handle here is what makes it pass the liveness checks.
iDB::iDB(QelErrorHandler* handler, QelEnvironment* env, const char* name, const char* path, const char* defFile)
    : QelObject(handler), env_(env), name_(name ? name : ""), path_(path ? path : ""),
      defFile_(defFile ? defFile : "") {
    liveDatabases().insert(this);
}

iDB::~iDB() {
    // Taken off the list first, so any liveness check made during the teardown already refuses
    // this handle.
    liveDatabases().erase(this);
    reset();
    alive_.reset();
}

// Only the address is compared, so the pointer may be null or refer to a destroyed database.
int iDB::isLive(const iDB* db) { return db && liveDatabases().count(db) ? 1 : 0; }

// Brings the handle back to the closed state while keeping its name, path and definition file. The
// destructor uses it too, so every step must cope with parts that were never opened.
void iDB::reset() {
    // The current document's views read records of this database.
    closeDocument();
    // So does the reference view; the document list starts again.
    closeReferences();
    docListCursor_ = 0;
    releaseFiles();
    if (schema_) schema_->reset();
    // Gives up this handle's reference to the schema and to the language system; each object lives
    // on if others still hold it.
    setSchema(nullptr);
    setLanguageSystem(nullptr);
    closeStores();
    // A lock file still held belongs to an update that did not end: it
    // stays on disk for the next start.
    dropLockFile(false);
    delete encrypter_;
    encrypter_ = nullptr;
    accessListPresent_ = -1;
    forgetIndexedFieldFlags();
    changeStamp_ = 0;
    loaded_.clear();
    // States held from this open are of stores that are gone.
    ++openGeneration_;
    state_ = kClosed;
}

// ---- Files ---------------------------------------------------------------------------------

VekString iDB::fileName(const char* suffix) const { return VekString(path_ + (suffix ? suffix : "")); }

// A definition file given at construction is returned without checking that it exists. Otherwise
// the path with ".def" is used if that file is there, and an empty name means there is none.
VekString iDB::definitionFileName() const {
    if (!defFile_.empty()) return VekString(defFile_);
    VekString def = fileName(".def");
    if (VekMsg* m = VekFileExists(def.c_str())) {
        vkIgnore(m);  // no definition file is an answer, not a failure
        return VekString();
    }
    return def;
}

// Built on the first call and then kept. The database's own folder comes first, so its files are
// found ahead of those in the library folder.
const VekSearchPath& iDB::searchPath() {
    if (!searchPathMade_) {
        searchPathMade_ = true;
        std::vector<char> dir(path_.size() + 2, 0);
        pathDirectory(path_.c_str(), dir.data());
        searchPath_ = VekSearchPath(4u);
        searchPath_ += VekString(dir[0] ? dir.data() : ".");
        const char* lib = QelLibraryGlobal::instance() ? QelLibraryGlobal::instance()->libraryDir() : "";
        if (lib && *lib) searchPath_ += VekString(lib);
    }
    return searchPath_;
}

VekString iDB::resolvePath(const VekString& name, int mode) {
    VekFilename f(name.c_str());
    // Empty and absolute names are returned unchanged.
    if (name.empty() || !f.isPathRelative() || name.c_str()[0] == '/') return name;
    // A name with a scheme word of another kind than local files (an URL,
    // a registered handler's name) is whole as it is: joined to a folder
    // it would name a local file that is not meant.
    long prefix = 0;
    VekIoHandler* handler = nullptr;
    if (vkUrlScheme(name.c_str(), &prefix, &handler) != kSchemeFile && prefix > 0) return name;
    const VekSearchPath& sp = searchPath();
    // Mode 2 joins the name to the first entry, the database's folder, without searching for the
    // file. Other modes look through the whole search path.
    if (mode == 2) {
        if (sp.entries() == 0) return name;
        VekFilename joined(name.c_str());
        joined.prependPath(sp[0].fullname());
        return joined.fullname();
    }
    return sp.resolve(f);
}

// ---- Schema and settings -------------------------------------------------------------------

void iDB::setSchema(QelSchema_Db* schema) {
    // The new reference is taken before the old one is dropped. If the same schema is set again,
    // the reverse order could destroy it in between.
    if (schema) schema->addReference();
    if (schema_) schema_->removeReference();
    schema_ = schema;
    // The remembered flags belong to the previous schema's fields and would be wrong for the new
    // one.
    forgetIndexedFieldFlags();
}

void iDB::setLanguageSystem(QelLanguageSystem* ls) {
    // Same order as in setSchema, so setting the current language system again is harmless.
    if (ls) ls->addReference();
    if (languageSystem_) languageSystem_->removeReference();
    languageSystem_ = ls;
}

const QelSchemaFieldTable* iDB::fieldTable() const { return schema_ ? schema_->fieldTable() : nullptr; }
QelSchemaFieldTable* iDB::mutableFieldTable() const { return schema_ ? schema_->fieldTable() : nullptr; }

VekMsg* iDB::readSettings(QelSchemaElt& out) {
    out.becomeNil();
    // An open database answers from its loaded schema. Otherwise the definition file is read into
    // a temporary schema, so settings can be asked for without opening the database.
    if (isOpen() && schema_) {
        out = schema_->root();
        return nullptr;
    }
    QelSchema* parent = env_ ? static_cast<QelSchema*>(env_->schema()) : nullptr;
    QelSchema_Db* temporary = new QelSchema_Db(definitionFileName(), parent, nullptr);
    temporary->addReference();
    VekMsg* m = temporary->reload();
    // The root has to be fetched before the reference below is dropped, since that may destroy the
    // temporary schema.
    if (!m) out = temporary->root();
    temporary->removeReference();
    return m;
}

VekMsg* iDB::copySettings(QelSchemaElt& out) {
    QelSchemaElt settings;
    if (VekMsg* m = readSettings(settings)) return m;
    out = QelSchemaElt::Create(QelSchEltAssoc);
    if (out.isNil()) return VekError(kVekErrOutOfMemory, nullptr);
    // Only these three settings are copied, and those not present are skipped without an error.
    for (long key : {360655L, 360641L, 360670L}) {
        QelSchemaElt pair = settings.getAssoc(schemaKeyElt(key));
        if (pair.isNil()) continue;
        // A deep copy, so changes to the result do not reach the database's own settings.
        if (VekMsg* m = out.putAssoc(pair.deepCopy())) return m;
    }
    return nullptr;
}

// Must succeed before the schema is changed. A database with no schema loaded gets the same
// message as one opened read-only.
VekMsg* iDB::beginSchemaChange() {
    if (!schema_) return VekErrorArgs(kDbReadOnlySchema, {name()});
    if (state_ == kReadOnly) return VekErrorArgs(kDbReadOnlySchema, {name()});
    return schema_->beginChange();
}

VekMsg* iDB::modifySettings(const QelSchemaElt& settings) {
    if (VekMsg* m = beginSchemaChange()) return m;
    return schema_->merge(settings);
}

// ---- Stores: accessors ---------------------------------------------------------------------

void iDB::distinctStores(QelPageManager*& main, QelPageManager*& inverted, QelPageManager*& location) const {
    // One store may serve several roles. Each is returned once, under its first role, and null
    // marks a repeat: if the inverted file and location share a store apart from main, only
    // inverted is set.
    main = mainStore();
    inverted = invertedFileStore() != main ? invertedFileStore() : nullptr;
    QelPageManager* loc = locationStore();
    location = loc != main && loc != invertedFileStore() ? loc : nullptr;
}

VekMsg* iDB::storeUsedSizes(VekFileOffset& main, VekFileOffset& inverted, VekFileOffset& location) const {
    QelPageManager* stores[3];
    distinctStores(stores[0], stores[1], stores[2]);
    VekFileOffset* outs[3] = {&main, &inverted, &location};
    VekMsg* first = nullptr;
    for (int i = 0; i < 3; ++i) {
        *outs[i] = VekFileOffset::fromInt64(-1);
        // The size stays -1 for a role without a store of its own, so adding up the real sizes
        // does not count a shared store twice.
        if (!stores[i]) continue;
        VekMsg* m = stores[i]->usedSize(outs[i]);
        // The remaining stores are still measured after an error; the first message is the one
        // returned.
        if (m && !first) first = m;
    }
    return first;
}

int iDB::inTransaction() const { return mainStore() && mainStore()->nestingCount() > 0 ? 1 : 0; }

int iDB::inUpdateTransaction() const {
    QelPageManager* pm = mainStore();
    if (!pm || pm->nestingCount() < 1) return 0;
    // Only transaction kinds 1 and 2 count as updates, so a transaction of another kind answers 0
    // here although inTransaction() answers 1.
    return pm->transactionKind() == 1 || pm->transactionKind() == 2 ? 1 : 0;
}

int iDB::latestTimeStamp(unsigned long* out) const {
    if (out) *out = 0;
    QelPageManager* pm = mainStore();
    if (!pm) return 0;
    uint32_t stamp = 0;
    // With exact sizes the store is not asked for a stamp: the call succeeds and out stays 0.
    if (pm->exactSizes()) return 1;
    // Called for the stamp it fills in; whether the store has changed is not used here.
    pm->hasChanged(stamp);
    if (out) *out = stamp;
    return 1;
}

