// Opening, creating and closing a database: every file object of the
// handle, built in a fixed order over its page stores, and released in a
// fixed order. A failed open or creation leaves the handle closed; a failed
// creation also removes every file it made.
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/termlists.h"
#include "engine/termkeys.h"
#include "foundation/files/localfile.h"
#include "language/langsysio.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "storage/readertable.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "library/libraryglobal.h"
#include "library/librarymessages.h"
#include "qel/errorhandler.h"
#include "qel/filename.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "qel/system_strings.h"
#include "qel/vekfile.h"
#include "records/recordclass.h"
#include "records/recordkeys.h"
#include "records/viewclass.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"
#include "storage/pagemanager.h"

namespace {

// The language system as the inverted file's key order and conversions.
class LanguageTermKeys : public QelTermKeys {
public:
    explicit LanguageTermKeys(QelLanguageSystem* ls) : ls_(ls) {}
    QelKeyCompareFn keyCompareFunction(void*& context) const override { return ls_->keyCompareFunction(context); }
    VekMsg* toSortable(const QelTextBuffer& text, QelBuffer& key, long maxLength, long level) const override {
        return ls_->toSortable(text, key, maxLength, level);
    }
    VekMsg* fromSortable(const QelBuffer& key, QelTextBuffer& out) const override {
        return ls_->fromSortable(key, out);
    }
    long toCString(VekString& out, const void* text, long n) const override { return ls_->toCString(out, text, n); }

private:
    QelLanguageSystem* ls_;
};

bool exists(const VekString& name) {
    VekMsg* m = VekFileExists(name.c_str());
    vkIgnore(m);  // absence is the answer
    return m == nullptr;
}

void removeFile(const VekString& name) {
    if (!exists(name)) return;
    if (VekMsg* m = VekFileRemove(name.c_str())) VekReportTrouble(m);
}

VekString systemText(long n, const char* a1, const char* a2 = nullptr) {
    const char* args[10] = {a1, a2, nullptr};
    return vkSubstituteArguments(VekString(vkstring(n)), args);
}

// Element i (from 1) of a global setting as a number; 0 when absent.
long settingNumber(const QelSchemaElt& value, long i) {
    if (value.isAtom()) return i == 1 ? value.number() : 0;
    QelSchemaElt e = value.nth(static_cast<int32_t>(i));
    if (e.isNil()) return 0;
    return e.number();
}

// Two numbers with non-zero 16-bit values in the global setting.
bool pairSetting(long key, long& a, long& b) {
    QelSchemaElt v = vkGlobalValue(key);
    if (v.isNil()) return false;
    a = settingNumber(v, 1);
    b = settingNumber(v, 2);
    return (a & 0xFFFF) != 0 && (b & 0xFFFF) != 0;
}

// The cache budget's shares: name file, location file, inverted file.
bool cacheShares(long& names, long& location, long& inverted) {
    QelSchemaElt v = vkGlobalValue(0x58097L);
    if (v.isNil()) return false;
    long n = settingNumber(v, 1);
    if (n <= 0) {
        names = location = inverted = 0;
        return true;
    }
    long a = n / 100;
    names = 6 * a;
    location = 17 * a;
    inverted = n - 35 * a;
    return true;
}

long storeBlockSize() { return vkstringPositive(222); }
long storeInitialKB() { return std::strtol(vkstring(223), nullptr, 10); }

}  // namespace

// ---- Settings and file names ---------------------------------------------------------------

long iDB::readNumberList(long key, long* out, long max) {
    QelSchemaElt v = vkGlobalValue(key);
    if (v.isNil()) return 0;
    if (v.isAtom()) {
        if (max < 1) return 0;
        out[0] = v.number();
        return 1;
    }
    long count = 0;
    for (int32_t i = 1; count < max && count < 50 && i <= v.elements(); ++i) {
        QelSchemaElt e = v.nth(i);
        if (e.isNil()) break;
        out[count++] = e.number();
    }
    return count;
}

VekString iDB::inFolder(const VekString& name) {
    VekString out;
    return folderFileName(name.c_str(), out) ? out : VekString();
}

VekMsg* iDB::indexFileNames(const QelSchemaElt& settings, std::vector<std::string>& out) {
    out.clear();
    QelSchemaElt list = settings.getAssocValue(schemaKeyElt(kDbKeyIndexFiles));
    if (list.isNil() || list.isAtom()) return nullptr;
    for (int32_t i = 1; i <= list.elements(); ++i) {
        QelSchemaElt e = list.nth(i);
        if (e.isNil()) break;
        VekString text = e.string();
        VekString path = inFolder(text);
        if (path.empty()) return VekErrorArgs(kDbExtraStoreUnresolved, {text.c_str()});
        out.push_back(path.c_str());
    }
    return nullptr;
}

// ---- Pieces of open and creation -----------------------------------------------------------

VekMsg* iDB::readDefinitions(long mode, QelPageManager* store, const QelSchemaElt& settings) {
    QelSchema* parent = env_ ? static_cast<QelSchema*>(env_->schema()) : nullptr;
    QelSchema_Db* schema = new (std::nothrow) QelSchema_Db(definitionFileName(), parent, store);
    if (!schema) return VekError(kVekErrOutOfMemory, nullptr);
    setSchema(schema);
    VekMsg* m = schema->open(settings, mode);
    if (m) setSchema(nullptr);
    return m;
}

void iDB::trimLanguageDefinition(QelSchema* schema) {
    if (!schema) return;
    QelSchemaElt root = schema->schema();
    QelSchemaElt entry = root.getAssoc(schemaKeyElt(kDbKeyLanguage));
    if (entry.isNil()) return;
    QelSchemaElt value = entry.value();
    QelSchemaElt trimmed = QelSchemaElt::Create(QelSchEltAssoc);
    if (trimmed.isNil()) return;
    for (long key : {0x580ddL, 0x58165L, 0x5807eL}) {
        QelSchemaElt pair = value.isNil() ? QelSchemaElt() : value.getAssoc(schemaKeyElt(key));
        if (!pair.isNil()) vkIgnore(trimmed.putAssoc(pair.deepCopy()));
    }
    vkIgnore(entry.replaceNth(2, trimmed));
}

VekMsg* iDB::openOrCreateStore(int which, long mode, const VekString& file, long key) {
    QelPageManager* pm = nullptr;
    if (mode == 2) {
        long classes[50];
        long count = exactSizes_ ? 0 : readNumberList(key, classes, 50);
        pm = createStore(file.c_str(), exactSizes_, count, classes, storeBlockSize(), 0);
    } else {
        pm = openStore(file.c_str(), mode);
        // An open reads its files in a read transaction of every store, as
        // the main store's.
        if (pm && pm->start(0) != 1) return VekErrorArgs(kDbNoStore, {file.c_str()});
    }
    if (!pm) return VekErrorArgs(kDbNoStore, {file.c_str()});
    if (which == 2) setLocationStore(pm);
    else setInvertedFileStore(pm);
    return nullptr;
}

VekMsg* iDB::openExtraStores(long mode) {
    setLocationStore(nullptr);
    setInvertedFileStore(nullptr);
    if (!schema_) return nullptr;
    QelSchemaElt list = schema_->root().getAssocValue(schemaKeyElt(kDbKeyIndexFiles));
    if (list.isNil() || list.isAtom()) return nullptr;
    for (int32_t i = 1; i <= list.elements(); ++i) {
        QelSchemaElt e = list.nth(i);
        if (e.isNil()) break;
        VekString text = e.string();
        VekString file = inFolder(text);
        if (file.empty()) return VekErrorArgs(kDbExtraStoreUnresolved, {text.c_str()});
        const bool location = !e.getProp(QelSchemaElt(int32_t{2})).isNil();
        const bool inverted = !e.getProp(QelSchemaElt(int32_t{1})).isNil();
        if (location) {
            if (locationStore() != mainStore()) return VekErrorArgs(kDbLocationStoreTwice, {text.c_str()});
            if (VekMsg* m = openOrCreateStore(2, mode, file, 0x58129)) return m;
        }
        if (inverted) {
            if (invertedFileStore() != mainStore()) return VekErrorArgs(kDbInvertedStoreTwice, {text.c_str()});
            if (location) setInvertedFileStore(locationStore());
            else if (VekMsg* m = openOrCreateStore(1, mode, file, 0x58128)) return m;
        }
    }
    return nullptr;
}

// The language system: at creation (mode 2) built from the definitions and
// stored at once; at open restored from the store, or, for a store that
// holds none, built from the definitions and stored at the next commit.
VekMsg* iDB::makeLanguageSystem(long mode) {
    VekMsg* err = nullptr;
    QelPageManager* pm = mainStore();
    const char* lib = QelLibraryGlobal::instance() ? QelLibraryGlobal::instance()->libraryDir() : "";
    std::vector<char> dir(path_.size() + 2, 0);
    pathDirectory(path_.c_str(), dir.data());
    if (mode != 2) {
        lsPages_ = new (std::nothrow) QelLanguageSystemPageMgrIO(pm, nullptr, searchPath(), err);
        if (!lsPages_) return VekError(kVekErrOutOfMemory, nullptr);
        if (err) return err;
        VekMsg* m = lsPages_->restore();
        if (!m && lsPages_->languageSystem()) {
            trimLanguageDefinition(schema_);
            setLanguageSystem(lsPages_->languageSystem());
            return nullptr;
        }
        vkIgnore(m);  // nothing stored: the definitions give it
        delete lsPages_;
        lsPages_ = nullptr;
    }
    QelLanguageSystem* ls = loadLanguageSystem(languageSystemKey(), err, lib ? lib : "",
                                               dir[0] ? dir.data() : ".", *schema_);
    if (!ls) return err ? err : VekError(kVekErrOutOfMemory, nullptr);
    trimLanguageDefinition(schema_);
    setLanguageSystem(ls);
    ls->removeReference();
    lsPages_ = new (std::nothrow) QelLanguageSystemPageMgrIO(pm, ls, searchPath(), err);
    if (!lsPages_) return VekError(kVekErrOutOfMemory, nullptr);
    if (err) return err;
    if (mode == 2) return lsPages_->store();
    lsToStore_ = true;
    return nullptr;
}

// The thesaurus's and the header provider's results are warnings; a
// hierarchy that cannot be opened is reported by openHierarchy and the
// database goes on without it.
VekMsg* iDB::openNavigation() {
    if (VekMsg* w = openThesaurus()) VekReportWarning(w);
    if (VekMsg* w = makeHeaderProvider()) VekReportWarning(w);
    openHierarchy();
    return createSearchDomain() ? nullptr : VekErrorArgs(kDbNoStore, {name()});
}

void iDB::closeNavigation() {
    closeHierarchy();
    destroySearchDomain();
    setHeaderProvider(nullptr);
}

// ---- Open ----------------------------------------------------------------------------------

int iDB::openFail() {
    releaseFiles();
    reset();
    return 0;
}

// The inverted, name, location and term-list files, the record and view
// classes and the navigation of a database being opened; false once a
// failure is reported (the caller closes the handle).
bool iDB::openFileObjects(long m) {
    QelErrorHandler* eh = errHandler();
    long nameShare = 0, locShare = 0, invShare = 0;
    if (!cacheShares(nameShare, locShare, invShare)) {
        eh->internal(1346, {name()});
        return false;
    }
    termKeys_ = new (std::nothrow) LanguageTermKeys(languageSystem_);
    inverted_ = termKeys_ ? new QelInvertedFile(VekString(QelInvertedFile::kDefaultName),
                                                               invertedFileStore(), mainStore(), termKeys_,
                                                               invShare, static_cast<int>(m))
                          : nullptr;
    if (!inverted_ || inverted_->ctError()) {
        VekReportTrouble(inverted_ ? inverted_->ctError() : VekError(kVekErrOutOfMemory, nullptr));
        eh->internal(1346, {name()});
        return false;
    }
    classesStarted_ = true;
    if (!QelRecordClass::Startup(eh, this) || !QelViewClass::Startup(eh, this)) {
        eh->internal(56, {name()});
        return false;
    }
    long k1 = 0, k2 = 0;
    if (!pairSetting(0x5808b, k1, k2)) {
        eh->internal(1346, {name()});
        return false;
    }
    static const char* const kNameFiles[3] = {"Class Name File 2.0", "Application Name File 2.0",
                                              "Container Name File 2.0"};
    static const long kNameMessages[3] = {1904, 1926, 1896};
    for (int i = 0; i < 3; ++i) {
        names_[i] = new QelContnrListFile(eh, mainStore(), kNameFiles[i], nameShare);
        if (!names_[i] || !names_[i]->created() || !names_[i]->open(static_cast<int>(m))) {
            eh->internal(kNameMessages[i], {name()});
            return false;
        }
    }
    long m1 = 0, m2 = 0;
    if (!pairSetting(0x580e4, m1, m2)) {
        eh->internal(1346, {name()});
        return false;
    }
    location_ = new QelOrdrdListFile(eh, locationStore(), "Location File 2.0", locShare);
    if (!location_ || !location_->created() || !location_->open(static_cast<int>(m))) {
        eh->internal(1347, {name()});
        return false;
    }
    // A database made before term lists were kept has none yet; its first
    // update makes them as a creation would. A list is read once at its
    // document's removal and written once as it is indexed: the lists take
    // the small share of a name file.
    termListCache_ = nameShare;
    termListSizes_[0] = static_cast<uint16_t>(m1);
    termListSizes_[1] = static_cast<uint16_t>(m2);
    if (QelTermListFile::existsIn(mainStore())) {
        VekMsg* st = nullptr;
        termLists_ = QelTermListFile::open(mainStore(), termListCache_, static_cast<int>(m), &st);
        if (!termLists_) {
            VekReportWarning(st);
            eh->internal(1347, {name()});
            return false;
        }
    }
    if (VekMsg* w = openNavigation()) {
        vkIgnore(w);  // the search domain: reported as 1977
        return false;
    }
    return true;
}

int iDB::open(long mode, const char* identity) {
    QelErrorHandler* eh = errHandler();
    if (state_ != kClosed) {
        eh->warning("%s", systemText(139, name()).c_str());
        return 0;
    }
    const long m = mode == 1 ? 1 : 0;
    VekString mainFile = fileName(vkstring(25));
    if (!openStore(mainFile.c_str(), m)) {
        eh->internal(kQelMsgDbMainStoreNotOpened, {name()});
        return openFail();
    }
    // What the open reads (settings, language system, the files' headers)
    // is read in one committed state, held against reuse until the open
    // ends.
    if (mainStore()->start(0) != 1) {
        eh->internal(kQelMsgDbMainStoreNotOpened, {name()});
        return openFail();
    }
    searchPath();
    VekMsg* result = readDefinitions(m, mainStore(), QelSchemaElt());
    if (result) result = VekErrorArgs(kDbDefinitionsFailed, {path()}, result);
    if (!result) result = makeLanguageSystem(m);
    if (!result) result = schema_->installFields(languageSystem_);
    if (!result) {
        hasDecompounder_ = languageSystem_->hasDecompounder() ? 1 : 0;
        result = openExtraStores(m);
    }
    if (result) {
        VekReportWarning(result);
        return openFail();
    }
    exactSizes_ = mainStore()->exactSizes() ? 1 : 0;
    if (accessListExists()) {
        if (!identity) {
            eh->internal(kQelMsgDbNeedsIdentity, {name()});
            return openFail();
        }
        if (!makeEncrypter() || !checkAccess(identity, m)) {
            eh->warning("%s", systemText(61, name()).c_str());
            return openFail();
        }
    } else if (identity && *identity) {
        eh->internal(kQelMsgDbIdentityNotChecked, {name()});
    }
    if (!openFileObjects(m)) return openFail();
    state_ = static_cast<int>(m);
    lastDocumentCount_ = location_->count();
    noteLoadedState();
    for (QelPageManager* pm : stores_)
        if (pm->nestingCount() > 0) vkIgnore(pm->commit());  // the end of a read transaction cannot fail
    return 1;
}

// ---- Creation ------------------------------------------------------------------------------

bool iDB::makeNoTermLists = false;

// Undo A: the main store's transaction aborted, the handle closed, the main
// store file and the lock file removed.
int iDB::undoA(bool removeLock) {
    if (mainStore() && mainStore()->nestingCount() > 0) {
        if (VekMsg* m = mainStore()->abort()) VekReportTrouble(m);
    }
    VekString mainFile = fileName(vkstring(25));
    releaseFiles();
    reset();
    removeFile(mainFile);
    QelReaderTable::removeBeside(mainFile.c_str());
    if (removeLock) removeFile(lockFileName());
    return 0;
}

// Undo B: every store aborted, the handle closed, every store file the
// settings name and the main store file removed, the lock file gone.
int iDB::undoB() {
    std::vector<std::string> extra;
    if (schema_) vkIgnore(indexFileNames(schema_->root(), extra));
    releaseFiles();
    if (storeCount() > 0 && inTransaction()) abortStores();
    VekString mainFile = fileName(vkstring(25));
    reset();
    for (const std::string& f : extra) {
        removeFile(VekString(f));
        QelReaderTable::removeBeside(f.c_str());
    }
    removeFile(mainFile);
    QelReaderTable::removeBeside(mainFile.c_str());
    removeFile(lockFileName());
    return 0;
}

// The name, location, term-list and inverted files, the record and view
// classes and the navigation of a database being created; false once a
// failure is reported (the caller undoes the creation).
bool iDB::createFileObjects() {
    QelErrorHandler* eh = errHandler();
    classesStarted_ = true;
    if (!QelRecordClass::Startup(eh, this) || !QelViewClass::Startup(eh, this)) {
        eh->internal(59, {name()});
        return false;
    }
    QelRecordKeys keys(eh);
    if (!QelRecordClass::MaxKeySizes(eh, this, keys)) {
        eh->internal(1897, {name()});
        return false;
    }
    long nameShare = 0, locShare = 0, invShare = 0;
    if (!cacheShares(nameShare, locShare, invShare)) {
        eh->internal(1339, {name()});
        return false;
    }
    if (!createNameFiles(keys.appLength, keys.containerLength, nameShare)) return false;
    long m1 = 0, m2 = 0;
    if (!pairSetting(0x580e4, m1, m2)) {
        eh->internal(1339, {name()});
        return false;
    }
    location_ = new QelOrdrdListFile(eh, locationStore(), "Location File 2.0", 232,
                                                    static_cast<uint16_t>(m1), static_cast<uint16_t>(m2), locShare);
    if (!location_ || !location_->created()) {
        eh->internal(1339, {name()});
        return false;
    }
    termListCache_ = nameShare;
    termListSizes_[0] = static_cast<uint16_t>(m1);
    termListSizes_[1] = static_cast<uint16_t>(m2);
    if (!makeNoTermLists) {
        VekMsg* st = nullptr;
        termLists_ = QelTermListFile::create(mainStore(), static_cast<uint16_t>(m1), static_cast<uint16_t>(m2),
                                             termListCache_, &st);
        if (!termLists_ || (st = termLists_->start(1, 0))) {
            VekReportWarning(st);
            eh->internal(1339, {name()});
            return false;
        }
    }
    long indexSetting = 0;
    {
        QelSchemaElt v = schema_->root().getAssocValue(schemaKeyElt(kDbKeyIndexSetting));
        if (!v.isNil()) indexSetting = v.number();
        if ((indexSetting & 0xFFFF) == 0) indexSetting = m2;
    }
    termKeys_ = new (std::nothrow) LanguageTermKeys(languageSystem_);
    inverted_ = termKeys_ ? new QelInvertedFile(
                                VekString(QelInvertedFile::kDefaultName), invertedFileStore(), mainStore(),
                                termKeys_, static_cast<uint16_t>(indexSetting), static_cast<uint16_t>(m2), invShare)
                          : nullptr;
    if (!inverted_ || inverted_->ctError()) {
        VekReportTrouble(inverted_ ? inverted_->ctError() : VekError(kVekErrOutOfMemory, nullptr));
        eh->internal(1339, {name()});
        return false;
    }
    if (VekMsg* w = openNavigation()) {
        vkIgnore(w);  // the search domain: reported as 1977
        return false;
    }
    // The creation's own update transaction indexes too.
    if (!makeRecordIndexing()) {
        eh->internal(1339, {name()});
        return false;
    }
    return true;
}

// The three name files of a database being created, sized for the longest
// application and container keys; false once a failure is reported.
bool iDB::createNameFiles(long appLength, long containerLength, long nameShare) {
    QelErrorHandler* eh = errHandler();
    long appSize = ((appLength + 8) * 10) & 0xFFFF;
    long containerSize = ((containerLength + 8) * 10) & 0xFFFF;
    long k1 = 0, k2 = 0;
    if (!pairSetting(0x5808b, k1, k2)) {
        eh->internal(1339, {name()});
        return false;
    }
    k1 &= 0xFFFF;
    k2 &= 0xFFFF;
    if (appSize < k1) appSize = k1;
    if (containerSize < k1) containerSize = k1;
    struct NameFile {
        const char* name;
        long keyLength;
        long size;
        int valueIndex;
    } const files[3] = {{"Class Name File 2.0", 100, 1080, 0},
                        {"Application Name File 2.0", 100, appSize, 0},
                        {"Container Name File 2.0", 240, containerSize, 1}};
    for (int i = 0; i < 3; ++i) {
        names_[i] = new QelContnrListFile(eh, mainStore(), files[i].name, files[i].keyLength,
                              static_cast<uint16_t>(files[i].size), static_cast<uint16_t>(k2), nameShare,
                              files[i].valueIndex);
        if (!names_[i] || !names_[i]->created()) {
            eh->internal(1897, {name()});
            return false;
        }
    }
    return true;
}

int iDB::create(const QelSchemaElt& settings, const char* identity) {
    QelErrorHandler* eh = errHandler();
    if (state_ != kClosed) {
        eh->warning("%s", systemText(139, name()).c_str());
        return 0;
    }
    VekString mainFile = fileName(vkstring(25));
    if (exists(mainFile)) {
        eh->warning("%s", systemText(100, mainFile.c_str()).c_str());
        return 0;
    }
    // Files this creation did not make are never removed by its undo.
    const bool lockExisted = exists(lockFileName());
    // A database with an access list keeps its words from the machine's
    // other users: every file of it is made readable by its owner alone.
    std::optional<VekOwnerOnlyFiles> ownerOnly;
    if (exists(accessListName())) ownerOnly.emplace();
    long classes[50];
    long count = exactSizes_ ? 0 : readNumberList(0x58130, classes, 50);
    if (!createStore(mainFile.c_str(), exactSizes_, count, classes, storeBlockSize(), storeInitialKB())) {
        eh->internal(kQelMsgDbMainStoreNotCreated, {name()});
        reset();
        if (!lockExisted) removeFile(lockFileName());
        return 0;
    }
    if (int code = mainStore()->start(1); code != 1) {
        eh->internal(kQelMsgDbNewUpdateNotStarted, {path(), std::to_string(code).c_str()});
        return undoA(!lockExisted);
    }
    QelSchemaElt creation = settings;
    if (identity) {
        if (creation.isNil()) creation = QelSchemaElt::Create(QelSchEltAssoc);
        if (VekMsg* m = creation.putAssoc(schemaKeyElt(kDbKeyIdentity), QelSchemaElt(int32_t{1}), 8))
            VekReportTrouble(m);
    }
    searchPath();
    VekMsg* result = readDefinitions(2, mainStore(), creation);
    if (result) result = VekErrorArgs(kDbDefinitionsFailed, {path()}, result);
    if (!result) result = makeLanguageSystem(2);
    if (!result) result = schema_->installFields(languageSystem_);
    if (!result) hasDecompounder_ = languageSystem_->hasDecompounder() ? 1 : 0;
    if (!result && exists(accessListName())) {
        if (identity) {
            if (!sealAccessList(identity)) {
                eh->internal(kQelMsgDbNewAclNotSealed, {name()});
                return undoA(!lockExisted);
            }
        } else {
            eh->warning("%s", systemText(87, name()).c_str());
            eh->internal(kQelMsgDbNewNeedsIdentity, {name()});
            return undoA(!lockExisted);
        }
    }
    if (!result) result = openExtraStores(2);
    if (result) {
        VekReportWarning(result);
        // Extra stores already made are the settings' files: undo B removes them.
        return storeCount() > 1 ? undoB() : undoA(!lockExisted);
    }
    for (int i = 1; i < storeCount(); ++i) {
        if (int code = store(i)->start(1); code != 1) {
            eh->internal(kQelMsgDbNewUpdateNotStarted, {path(), std::to_string(code).c_str()});
            return undoB();
        }
    }
    if (!createFileObjects()) return undoB();
    state_ = kUpdate;
    created_ = true;
    lastDocumentCount_ = 0;
    return 1;
}

// ---- Close ---------------------------------------------------------------------------------

void iDB::releaseFiles() {
    releaseSearchState();  // the results and the query driver read the files below
    dropRecordIndexing();
    // The open views are records of this database: they go before their
    // record classes shut down, which would otherwise keep their files.
    closeDocument();
    closeReferences();
    if (classesStarted_) {
        classesStarted_ = false;
        int a = QelRecordClass::Shutdown(errHandler(), this);
        int b = QelViewClass::Shutdown(errHandler(), this);
        if (!a || !b) errHandler()->internal(kQelMsgDbReadersNotShutDown, {name()});
    }
    if (location_) lastDocumentCount_ = location_->count();
    delete inverted_;
    inverted_ = nullptr;
    delete termKeys_;
    termKeys_ = nullptr;
    for (QelContnrListFile*& f : names_) {
        delete f;
        f = nullptr;
    }
    if (location_) {
        location_->close();
        delete location_;
        location_ = nullptr;
    }
    delete termLists_;
    termLists_ = nullptr;
    termListsMade_ = false;
    closeNavigation();
    closeThesaurus();
    fieldCursor_ = 0;
    delete lsPages_;
    lsPages_ = nullptr;
    lsToStore_ = false;
    created_ = false;
    hasDecompounder_ = 0;
}

int iDB::close() {
    if (inTransaction()) {
        errHandler()->internal(kQelMsgDbCloseInTransaction, {name()});
        errHandler()->warning("%s", systemText(91, name()).c_str());
        return 0;
    }
    releaseFiles();
    reset();
    return 1;
}

long iDB::documentCount() {
    if (location_) lastDocumentCount_ = location_->count();
    return lastDocumentCount_;
}
