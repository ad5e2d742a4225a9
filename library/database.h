// iDB: the handle of one database.
//
// The environment's database list makes one handle, closed, for every
// database it knows and keeps it until the environment ends. A handle holds
// the database's name, the path that every file name of the database is
// made from (the path followed by a suffix), an optional explicit
// definition file, and, while open, its page stores, its lock file, its
// schema and language system and the access-list state. Opening, creation
// and the rest of the file set come with the database calls; they build on
// the members here.
//
// States: 3 closed (after construction and every close); 0 open for
// reading; 1 open for update (and a new database).
//
// Page stores (library/dbstores.cpp). The table holds at most 10 stores,
// the main store first; the location and inverted-file stores are table
// entries too (the main one unless set). Operations over all stores run in
// a fixed order: starts first to last, ready, commit and abort last to
// first. So an interrupted update leaves the stores in states from which
// the first and the last store tell what happened (recoveryState: 1 clean,
// 2 in a transaction of a live writer, 3 to roll back, 4 to roll forward):
//
//   first  last   at the next update start
//   2      any    busy (2); any 2: a live writer holds the stores
//   1      1      clean: the start goes on
//   4      4 / 1  the commit had begun: rolled forward on every store
//   3      any    rolled back on every store
//   any    3      rolled back on every store
//
// Lock file (the path followed by ".lck", no content). An update start
// creates it and holds an exclusive advisory lock on it until the commit or
// abort removes it; a creation's first store makes it too. A lock file held
// by a live process means busy: the start answers 2 and recovers nothing.
// A lock file nobody holds was left by a writer that died: with system
// string 65 "Y" (locking on) it is reported (1293) and the state table
// above decides; with locking off it is stale, and a start over stores that
// are not clean answers 3, leaving the choice to recoverStoresByAbort or
// recoverStoresByCommit. A read transaction never touches the lock file.
//
// Access list (the path followed by ".aut"; library/accesslist.h): lines
// naming identities and their rights, kept through the database's
// obfuscating record encrypter. checkAccess admits an identity at open;
// sealAccessList transforms the file at creation.
//
// Schema changes (modifySettings, beginSchemaChange) are refused on a
// database open for reading (state 0).
#ifndef QEL_LIBRARY_DATABASE_H
#define QEL_LIBRARY_DATABASE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel/fileoffset.h"
#include "qel/qelobject.h"
#include "qel/schemaelt.h"
#include "qel/searchpath.h"
#include "qel/vekstring.h"
#include "engine/ranking.h"
#include "records/recorddatabase.h"
#include "storage/pagemanager.h"

class QelBufferedIndexer;
class QelContnrListFile;
class QelFuzzyWordList;
class QelHistoryResult;
class QelQueryDatabase;
class QelQueryDriver;
class QelSearchContext;
struct QelColumnSpec;
class QelDbEncrypter;
struct QelExpansionList;
struct QelFileKeyMemory;
class QelRecordIndexing;
struct sSTORAGEKEYtag;
struct sTRANSACTIONtag;
class QelDocHeader;
class QelRecordKeys;
class QelSearchDomain;
class QelSortedTextFile;
class QelViewableMixin;
struct QelHeirHandle;
class QelEnvironment;
class QelInvertedFile;
class QelLanguageSystemPageMgrIO;
class QelOrdrdListFile;
class QelTermListFile;
class QelTermKeys;
class QelTextBuffer;
class QelLanguageSystem;
class QelDbState;
class QelSchema_Db;
class QelSchemaFieldTable;
class QelVirtualBitStrings;
class VekMsg;

// Results of the database handle that no other number covers.
enum : int32_t {
    kDbReadOnlySchema = 386564,  // 0x5e604: %1 the database name
    kDbNoStore = 0x40000,                 // %1 the store file
    kDbExtraStoreUnresolved = 327705,     // %1 the file name
    kDbLocationStoreTwice = 327700,       // %1 the file name
    kDbInvertedStoreTwice = 327701,       // %1 the file name
    kDbDefinitionsFailed = 0x50010,       // %1 the path; wraps the cause
    kDbNoHeaderSetting = 327697, // 0x50011: %1 the database name
    kDbNoHeaderProvider = 327698, // 0x50012: %1 the database name, %2 the header kind
    kDbFileOutsideFolder = 387328, // 0x5e900: %1 the file name, %2 the database name
    // Record maintenance and the update's indexer.
    kDbKeyTooLong = 0x5EC00,          // %1 the key, %2 its length, %3 the most bytes
    kDbIndexerFailedCommit = 0x5EC01, // %1 the database name
    kDbRemovedWithoutRecord = 0x5EC02, // %1 the document, %2 the database name
};

// What the document headers read of a database's records: a view of a
// document for a protocol and policy, and a document's storage keys. The
// location file and the record classes answer these once a database has
// them; until then a provider installed with iDB::setRecordAccess does (the
// tests install one), and without one both calls fail.
class QelDbRecordAccess {
public:
    virtual ~QelDbRecordAccess() = default;
    // A new view (one reference, the caller's) or null.
    virtual QelViewableMixin* openRecordView(long document, const char* protocol, const char* policy) = 0;
    // 1 and the keys, or 0.
    virtual int getRecordKeys(long document, QelRecordKeys& keys) = 0;
    // Stores a document's new keys (document access): 1 or more, 0 or a
    // negative answer on failure. Without a real location file: 0.
    virtual int setRecordKeys(long document, const QelRecordKeys& keys) {
        (void)document, (void)keys;
        return 0;
    }
};

// The record interface comes first: a handle handed to record classes and
// views as a void* is read as one.
class iDB : public QelRecordDatabase, public QelObject {
public:
    enum State { kOpen = 0, kReadOnly = 0, kUpdate = 1, kClosed = 3 };
    // Answers of startStores and of an update start.
    enum StartCode { kStartFailed = 0, kStarted = 1, kStartBusy = 2, kStartNeedsRecovery = 3 };
    static constexpr int kMaxStores = 10;

    // Copies the three texts; closed. Made by addDatabaseToEnvironment.
    iDB(QelErrorHandler* handler, QelEnvironment* env, const char* name, const char* path, const char* defFile);
    // Closes what is still open: stores are deleted without commit or abort
    // (an open update stays on disk for recovery) and a held lock file is
    // closed, left on disk.
    ~iDB() override;
    iDB(const iDB&) = delete;
    iDB& operator=(const iDB&) = delete;

    const char* className() const override { return "iDB"; }
    const char* name() const { return name_.c_str(); }
    const char* path() const { return path_.c_str(); }
    const char* defFile() const { return defFile_.c_str(); }
    QelEnvironment* environment() const { return env_; }
    int state() const { return state_; }
    int isOpen() const { return state_ != kClosed; }
    // Sets the state (the open and create steps do).
    void setState(int state) { state_ = state; }
    // Closes the database: 1 (a closed handle stays closed). Refused (0)
    // inside a transaction.
    int close();
    // Clears the per-open state: file objects, stores, lock file, schema,
    // language system, encrypter and access-list knowledge; state 3.
    void reset();

    // ---- Open, creation (dbopen.cpp) ----
    // Opens a closed database: mode 0 for reading, 1 for update; the
    // identity is what the access list must admit (may be null). 1, or 0
    // with everything of the attempt released.
    int open(long mode, const char* identity);
    // Makes every file of a new database and leaves it open for update
    // inside an update transaction (the caller commits). 1, or 0 with every
    // file made removed again, the lock file included.
    int create(const QelSchemaElt& settings, const char* identity);
    // The schema object over the store, opened with the settings and the
    // mode (2 creation); the slot stays null on failure.
    [[nodiscard]] VekMsg* readDefinitions(long mode, QelPageManager* store, const QelSchemaElt& settings);
    // Keeps only the three locale keys in the schema's language entry.
    void trimLanguageDefinition(QelSchema* schema);
    // The stores that the settings (0x5812c) name for the location file and
    // the inverted file; mode 2 creates them. Their names resolve only
    // inside the database folder.
    [[nodiscard]] VekMsg* openExtraStores(long mode);
    // Up to max numbers of the global setting under key; their count.
    static long readNumberList(long key, long* out, long max);
    // The store names of the settings (0x5812c), each resolved inside the
    // database folder; a name that leaves the folder is refused (327705).
    [[nodiscard]] VekMsg* indexFileNames(const QelSchemaElt& settings, std::vector<std::string>& out);
    // folderFileName's answer as a name: "" when refused.
    VekString inFolder(const VekString& name);

    // The document-header provider (a warning when it cannot be made), the
    // own hierarchy and the search domain of an open database: a result
    // only when the search domain cannot be made. The close releases them.
    [[nodiscard]] VekMsg* openNavigation();
    void closeNavigation();

    // ---- Transactions (dbtrans.cpp) ----
    // 1 started, else the start code (0 failed, 2 busy, 3 needs recovery).
    int startTransaction(long mode);
    int flushIndexer();
    // Phase one of commit: every file readied, then every store. 1 or 0.
    int prepareCommit();
    // Commits every store (removing the lock file): positive, or 0.
    int commitTransaction();
    // 1 (also without a transaction), or 0.
    int abortTransaction();
    // The indexer's four counters (0 outside an update with an indexer): 1.
    int transactionCounters(int32_t out[4]);
    // Deletes the stores the settings name and the main store file: 1 or 0.
    int deleteIndexFiles();
    // The number of documents; the last one seen when closed.
    long documentCount();
    int hasDecompounder() const { return hasDecompounder_; }

    QelInvertedFile* invertedFile() const { return inverted_; }
    QelOrdrdListFile* locationFile() const { return location_; }
    QelContnrListFile* nameFile(int i) const { return i >= 0 && i < 3 ? names_[i] : nullptr; }
    // The documents' term lists (engine/termlists.h); null in a database
    // made before they were kept, until its first update makes them.
    QelTermListFile* termListFile() const { return termLists_; }
    QelLanguageSystemPageMgrIO* languagePages() const { return lsPages_; }
    // 1 when every handle given is a live database handle.
    static int isLive(const iDB* db);

    // ---- Files ----
    // The explicit definition file when given; else the path followed by
    // ".def" when that file exists; else "".
    VekString definitionFileName() const;
    // The path followed by the suffix.
    VekString fileName(const char* suffix) const;
    VekString lockFileName() const { return fileName(".lck"); }
    VekString accessListName() const { return fileName(".aut"); }
    // The database directory, then the library directory (made on first use).
    const VekSearchPath& searchPath();
    // A name that is not relative, or that has a scheme word other than
    // "file" (an URL, a registered handler's name), unchanged; mode 2: the name joined to the
    // database directory (a file to be made); other modes: where the name
    // is found along the search path, "" when nowhere.
    VekString resolvePath(const VekString& name, int mode);

    // ---- Schema and settings ----
    QelSchema_Db* schema() const { return schema_; }
    // Takes a reference on the schema (the previous one is released).
    void setSchema(QelSchema_Db* schema);
    QelLanguageSystem* languageSystem() const { return languageSystem_; }
    // Takes a reference on the language system.
    void setLanguageSystem(QelLanguageSystem* ls);
    // The schema's field table; null while there is none.
    const QelSchemaFieldTable* fieldTable() const;
    QelSchemaFieldTable* mutableFieldTable() const;
    // indexedFieldFlags() (the record interface's) is made on first use
    // and forgotten when the schema changes or the database closes.
    // The database settings: the open schema's root, or for a closed
    // database those of its definition file and the environment.
    [[nodiscard]] VekMsg* readSettings(QelSchemaElt& out);
    // readSettings, then a new association with deep copies of the stem
    // index, labels-hidden and language-system entries.
    [[nodiscard]] VekMsg* copySettings(QelSchemaElt& out);
    // Keeps a copy for abort and merges the settings into the schema;
    // refused on a database open for reading (386564) or without a schema.
    [[nodiscard]] VekMsg* modifySettings(const QelSchemaElt& settings);
    // Before any other change of the schema or its field table (the field
    // and option calls): refused as modifySettings is.
    [[nodiscard]] VekMsg* beginSchemaChange();

    // ---- Page stores (dbstores.cpp) ----
    // A new store appended to the table, or null (full table, or the store
    // could not be made; reported). The first store also makes and locks
    // the lock file (1360 when it cannot).
    QelPageManager* createStore(const char* file, long exactSizes, long classCount, const long* classes,
                                long blockSize, long initialKB);
    // An existing store opened (mode 1 read/write, else read-only) and
    // appended, or null.
    QelPageManager* openStore(const char* file, long mode);
    // Deletes every store (no commit, no abort); 1.
    int closeStores();
    // Each store reopens its file: 1, or 0 after internal message 4532.
    int reopenStores();
    // Starts a transaction on every store: mode 0 a read transaction (1 or
    // 0), other modes an update (StartCode; see the table above).
    int startStores(long mode);
    // 1 or 0 (reported). Abort and commit of an update remove the lock file
    // (a failed commit leaves it for the next start).
    int abortStores();
    int readyStores();
    int commitStores();
    // The client's recoveries of an interrupted update (after a start that
    // answered 3): 1 done, 0 refused or failed. By abort: refused when the
    // first store is readied and the last committed (system string 22); by
    // commit: refused unless the first store is readied. A lock file held
    // by a live process refuses both (1524).
    int recoverStoresByAbort();
    int recoverStoresByCommit();

    int storeCount() const { return static_cast<int>(stores_.size()); }
    QelPageManager* store(int i) const { return i >= 0 && i < storeCount() ? stores_[static_cast<size_t>(i)] : nullptr; }
    QelPageManager* mainStore() const { return store(0); }
    QelPageManager* locationStore() const { return locationStore_ ? locationStore_ : mainStore(); }
    QelPageManager* invertedFileStore() const { return invertedStore_ ? invertedStore_ : mainStore(); }
    void setLocationStore(QelPageManager* pm) { locationStore_ = pm; }
    void setInvertedFileStore(QelPageManager* pm) { invertedStore_ = pm; }
    // The main store; the inverted-file store when not the main one, else
    // null; the location store when neither of the others, else null.
    void distinctStores(QelPageManager*& main, QelPageManager*& inverted, QelPageManager*& location) const;
    // The used size of each distinct store in that order; -1 for a store
    // that is not separate. The first failure is the result.
    [[nodiscard]] VekMsg* storeUsedSizes(VekFileOffset& main, VekFileOffset& inverted, VekFileOffset& location) const;
    // 1 when the main store is in a transaction; in an update transaction.
    int inTransaction() const;
    int inUpdateTransaction() const;
    // out := 0; without a main store 0; else the main store's commit stamp
    // when it changed, and 1.
    int latestTimeStamp(unsigned long* out) const;
    // ---- The read path (dbread.cpp; library/dbread.h) ----
    // A read transaction of every store and file: of the state given when
    // it is one of this open, else of the latest committed one. 1, or the
    // start code (0 failed, 2 busy: a commit kept the stores from one
    // state, reported as 0x5EA03); reported. Through QelDbRead.
    int beginRead(const QelDbState* state);
    void endRead();
    // The state of the running read transaction, pinned in every store;
    // null outside one.
    std::shared_ptr<QelDbState> holdReadState();
    // Counts the opens: a held state of another open is not this one's.
    uint64_t openGeneration() const { return openGeneration_; }
    const std::shared_ptr<char>& aliveToken() const { return alive_; }
    int lockFileHandle() const { return lockHandle_; }
    // Called (when set) after each store's step of an update: "start",
    // "ready" or "commit" with the store's index in the table. For tests
    // that stop a writer between two stores; null otherwise.
    static void (*storeStepHook)(const char* step, int index);
    // When set, no term lists are made (neither by a creation nor by the
    // first update of a database without them), as by a library from
    // before they were kept. For tests of such databases.
    static bool makeNoTermLists;
    int exactSizes() const { return exactSizes_; }
    void setExactSizes(int on) { exactSizes_ = on ? 1 : 0; }
    uint32_t changeStamp() const { return changeStamp_; }

    // ---- Access list (accesslist.cpp) ----
    // Whether the access list exists; asked once per open and kept.
    int accessListExists();
    // Installs the database's record encrypter: 1, or 0 after internal
    // message 1437.
    int makeEncrypter();
    QelDbEncrypter* encrypter() const { return encrypter_; }
    // 1 when the access list admits the identity for the mode (1 update,
    // else read) and grants its field rights; 0 refused.
    int checkAccess(const char* identity, long mode);
    // At creation: transforms the access list into its stored form and
    // records the identity's digest in the schema: 1 or 0.
    int sealAccessList(const char* identity);

    // ---- Hierarchy, search domain, document headers (dbfiles.cpp) ----
    // A file named by a client or a setting, inside the database's folder:
    // the name joined to the folder. A name that is empty, absolute or has a
    // ".." part is refused: 0 after the warning 0x5e900.
    int folderFileName(const char* name, VekString& out);
    // The database's own hierarchy file: the path (at most 240 bytes)
    // followed by ".hir", cut to 239 bytes.
    VekString hierarchyFileName() const;
    // Opens the own hierarchy when its file exists: 1 (also when there is
    // none), 0 after internal message 2852 (the database stays usable).
    int openHierarchy();
    void closeHierarchy();
    QelHeirHandle* hierarchy() const { return hierarchy_; }
    // A new empty search domain: 1, or 0 after internal message 1977.
    int createSearchDomain();
    void destroySearchDomain();
    QelSearchDomain* searchDomain() const { return domain_; }
    // The document-header provider from the setting (kind, file name):
    // 327697 without a setting, 327698 when it cannot be made.
    [[nodiscard]] VekMsg* makeHeaderProvider();
    QelDocHeader* headerProvider() const { return header_; }
    // Takes the provider over (the previous one is deleted).
    void setHeaderProvider(QelDocHeader* provider);
    // After the process changed: the header provider is asked to reopen
    // (9001 when it cannot), the language system is told, the thesaurus
    // reopens its file (327704 as a warning and 0 when it cannot), the
    // hierarchy's stream reopens (9003 and 0 when it cannot), the search domain is made
    // anew and the page stores reopen. 1 or 0.
    int reinitialize();
    // The record seam above (not owned; null removes it).
    void setRecordAccess(QelDbRecordAccess* access) { recordAccess_ = access; }
    // The view of a stored document: its location record and names give
    // the keys, its record class makes the record (the installed provider
    // answers instead when there is one). Null after 3152 (a locked
    // document, system string 43 "Y"), 1903 (no location record), 1919 (a
    // name missing) or 4635 (no instance). containerId (may be null): the
    // document's container name number.
    QelViewableMixin* openRecordView(long document, const char* protocol, const char* policy,
                                     long* containerId = nullptr);
    // 1 and the document's four keys, or 0.
    int getRecordKeys(long document, QelRecordKeys& keys);

    // ---- Searches and hits (dbsearch.cpp) ----
    // The query driver of the open database (its search context, operator
    // table and the term matcher of the last query), made on first use and
    // dropped with the current result when the database closes. Null when
    // closed or out of memory.
    QelQueryDriver* queryDriver();
    // The driver's search context, brought up to date with the database's
    // document count and ranking procedures; null as queryDriver.
    QelSearchContext* searchContext();
    // Runs the query (in a transaction of the caller's) restricted by the
    // search domain: a new result (no reference yet, kind 1, its query text
    // kept when the history keeps texts) that is not installed; the
    // previous current result is dropped. Null after a reported failure,
    // which leaves the current result as it was. With refused given, a
    // query the query language refuses (too deep, too long, a number too
    // large) is not reported but handed back there, for the caller to say
    // why its search failed.
    QelHistoryResult* runQuery(const std::string& query, const QelColumnSpec& columns,
                               VekMsg** refused = nullptr);
    // The current result (the handle's reference) or null.
    QelHistoryResult* currentResult() const { return current_; }
    // Makes result current, taking a reference of its own (null: none);
    // the previous one is let go as by clearSearch.
    void installResult(QelHistoryResult* result);
    // Lets the current result go: its hit table goes too unless the result
    // keeps it or a client still holds the result. 1.
    int clearSearch();
    // The ranking procedures of the next searches: the client's when set,
    // else the built-in pair that system string 105 chooses. Both null
    // goes back to the built-in pair; the close does the same.
    void setScoreProcedures(QelWeightProcedure weight, QelRowProcedure row);
    QelWeightProcedure weightProcedure() const;
    QelRowProcedure rowProcedure() const;
    // The query database the parser reads the handle through.
    const QelQueryDatabase* queryDatabase();
    // Drops the driver, the current result and the client's procedures.
    void releaseSearchState();

    // ---- Record interface ----
    const char* recordDbName() const override { return name_.c_str(); }
    const char* recordDbPath() const override { return path_.c_str(); }
    const QelSchemaFieldTable* recordFieldTable() const override { return fieldTable(); }

    // ---- Document access (doccalls.cpp) ----
    // The current document: its record (record protocol) and its display
    // view (text lines), each holding one reference; null when there is
    // none. A new document, sCloseDocDB and the close release them.
    QelViewableMixin* currentRecord() const { return curRecord_; }
    QelViewableMixin* currentView() const { return curView_; }
    // Takes over one reference to each (either may be null); the previous
    // ones are released.
    void setCurrentDocument(QelViewableMixin* record, QelViewableMixin* view);
    void closeDocument() { setCurrentDocument(nullptr, nullptr); }
    // The state the current document (and the reference view) were opened
    // in, held while they are open: their line calls read it (see
    // library/dbread.h). A new document or view lets the old state go.
    const std::shared_ptr<QelDbState>& documentState() const { return documentState_; }
    void setDocumentState(std::shared_ptr<QelDbState> s) { documentState_ = std::move(s); }
    const std::shared_ptr<QelDbState>& referenceState() const { return referenceState_; }
    void setReferenceState(std::shared_ptr<QelDbState> s) { referenceState_ = std::move(s); }
    // A view of the pair over base (base keeps its references; the caller
    // gets one to the result), or null.
    QelViewableMixin* createView(QelViewableMixin* base, const char* protocol, const char* policy);
    // Writes a document's keys back through the record seam: its answer.
    int setRecordKeys(long document, const QelRecordKeys& keys);

    // ---- Record indexing and record access (dbrecords.cpp) ----
    // The record indexing of the running update transaction (a creation's
    // included): made with its indexer when the update starts, over the
    // inverted file, the name files and the location file; deleted at
    // commit, abort and close. Null outside an update transaction.
    QelRecordIndexing* recordIndexing() const { return recordIndexing_; }
    // Its indexer (null outside an update transaction).
    QelBufferedIndexer* indexer() const;
    // Chooses the record class for the keys and lets it complete them: 1,
    // or 0 when no class reads them.
    int findRecordClass(QelRecordKeys& keys);
    // The record the keys name, made by its class with the database's
    // encrypter and viewed with the protocol and policy (one reference, the
    // caller's); null after report 4635.
    QelViewableMixin* makeRecordView(QelRecordKeys& keys, const char* protocol, const char* policy,
                                     long document);
    // 1 when the document's lock mark is set in the location file.
    int isDocumentLocked(long document);
    // The lowest document whose four keys equal the given ones (lengths and
    // bytes); 0 when none.
    long documentOfKeys(const QelRecordKeys& keys);
    // ---- File maintenance (filecalls.cpp) ----
    // Counts the transaction starts of the handle, so that what the keyed
    // file calls remember for one transaction is never taken for another's.
    uint64_t updateGeneration() const { return updateGeneration_; }
    // What the keyed file calls remember (made by them, freed with the handle).
    std::shared_ptr<QelFileKeyMemory>& fileKeyMemory() { return fileKeys_; }

    // ---- Index merge (indexmerge.cpp) ----
    // A new set, the caller's, with the bit of every document number of the
    // location file set; null after internal message 4600 (no set), 4601
    // (a number not set or not stepped from) or 4602 (the last number).
    QelVirtualBitStrings* makeDocumentBitSet();

    // ---- Fields and thesaurus (fieldcalls.cpp, thesaurus.cpp) ----
    // The field calls' cursor: position p means the next field handed out
    // is field p + 1. 0 after every open.
    int32_t fieldCursor() const { return fieldCursor_; }
    void setFieldCursor(int32_t p) { fieldCursor_ = p; }
    // The thesaurus the settings name (key 360807: the value of its first
    // entry is the file name, resolved along the search path): null when
    // the settings name none or it is open; 327703 when the file is found
    // nowhere; else openThesaurusFile's result.
    [[nodiscard]] VekMsg* openThesaurus();
    // Closes an open thesaurus and opens the file as the thesaurus (a
    // sorted text file: "key TAB text" lines in the order of
    // compareThesaurusLine; lines starting with a tab continue the entry
    // before them; at most 256 bytes a line). Failure: no thesaurus, and
    // the cause wrapped in 327704 with the name.
    [[nodiscard]] VekMsg* openThesaurusFile(const VekString& file);
    // Deletes the thesaurus: 0.
    int closeThesaurus();
    QelSortedTextFile* thesaurus() const { return thesaurus_; }
    // The substitution of a word (its text in the language's encoding): the
    // texts of its entry's lines joined, converted and canonized. False
    // (out empty) without a thesaurus or an entry.
    bool thesaurusLookup(const std::string& word, std::string& out);

    // ---- Highlighting and the hits inside a document (dochits.cpp) ----
    // The hits of the current search result's query inside the document:
    // the rows of seven 32-bit words (field, paragraph, word number, offset
    // in the field, offset in the line, line number or -1, length) in hit
    // order and their number; null (rows 0) when there is no result or no
    // hit. The rows of the last document asked for are kept until another
    // document is asked for or the search is cleared; a failure is reported
    // once and kept as no rows.
    const int32_t* documentHits(long document, long& rows);
    // Forgets the kept rows.
    void dropDocumentHits();

    // ---- Fuzzy word lists (fuzzycalls.cpp) ----
    // A new fuzzy word list over the dictionary (engine/fuzzy.h) of the
    // search text, with the environment's interrupt callback; its first
    // fetch has run. Null (the failure reported) when it cannot be made.
    // The list is a live list handle until sCloseFuzzyListDB frees it; the
    // close of the database abandons it.
    QelFuzzyWordList* makeFuzzyWordList(const QelTextBuffer& text, int32_t step, int32_t maximum);

    // ---- Document references and document lists (doccalls.cpp, filecalls.cpp) ----
    // The reference view: a text-lines view of one document under the
    // hypertext policy, holding one reference; null when there is none. The
    // next sSeekDocRefLstDB, sCloseDocRefDB and the close release it.
    QelViewableMixin* referenceView() const { return refView_; }
    // Takes over one reference (null: none); the previous view is released.
    void setReferenceView(QelViewableMixin* view);
    void closeReferences() { setReferenceView(nullptr); }
    // The document-list cursor: 0 not positioned (before the first
    // document), -1 past the last, else a document number. 0 after every
    // open.
    int32_t docListCursor() const { return docListCursor_; }
    void setDocListCursor(int32_t cursor) { docListCursor_ = cursor; }

    // ---- Verification (indexadmin.cpp) ----
    // Verifies the index of the open database, in the caller's read
    // transaction (engine/indexverifier.h): flags as there, the start term
    // in the database's encoding (empty: the first entry), every step-th
    // entry, at most maximum entries (below 1: all). Fields 1 to the field
    // count and documents 1 to the location file's highest are in range;
    // flag 0x10 opens each hit's document as a record. Reports go to the
    // database's error handler. 0 clean, 1 warnings, 2 errors, -2
    // interrupted.
    long verifyIndex(long flags, const QelTextBuffer& start, long step, long maximum);

    // ---- Term expansion lists (expansioncalls.cpp) ----
    // The terms of the last sExpandDB, best first (null: none), and the
    // cursor of the next entry read. The list goes with the next expansion
    // and with the close.
    QelExpansionList* expansionList() const { return expansion_.get(); }
    void setExpansionList(std::unique_ptr<QelExpansionList> list);
    int32_t expansionCursor() const { return expansionCursor_; }
    void setExpansionCursor(int32_t cursor) { expansionCursor_ = cursor; }
    // The number of entries (0 without a list).
    int32_t expansionCount() const;
    void freeExpansionList();

private:
    // Lock file (dbstores.cpp).
    int lockFileHeldElsewhere() const;
    int takeLockFile(int& busy);
    void dropLockFile(bool remove);
    int recoverStores(bool forward);
    void releaseFiles();
    int openFail();
    int undoA(bool removeLock);
    int undoB();
    // The file objects of a database being created (dbopen.cpp); false once
    // a failure is reported.
    bool createFileObjects();
    bool createNameFiles(long appLength, long containerLength, long nameShare);
    // The file objects of a database being opened in the mode; false once a
    // failure is reported.
    bool openFileObjects(long m);
    int startFiles(long mode, const QelDbState* at = nullptr);
    // The inverted file, the location and name files and the schema, in
    // the transaction the stores started.
    int startFileObjects(long mode);
    int startStoresAt(const QelDbState* at);
    // The states the stores have loaded now.
    std::vector<QelStateMark> storeMarks() const;
    void noteLoadedState();
    [[nodiscard]] VekMsg* openOrCreateStore(int which, long mode, const VekString& file, long key);
    [[nodiscard]] VekMsg* makeLanguageSystem(long mode);

    QelEnvironment* env_;
    std::string name_;
    std::string path_;
    std::string defFile_;
    int state_ = kClosed;
    int exactSizes_ = 0;
    std::vector<QelPageManager*> stores_;
    QelPageManager* locationStore_ = nullptr;
    QelPageManager* invertedStore_ = nullptr;
    int lockHandle_ = -1;
    uint32_t changeStamp_ = 0;
    QelSchema_Db* schema_ = nullptr;
    QelLanguageSystem* languageSystem_ = nullptr;
    QelDbEncrypter* encrypter_ = nullptr;
    int accessListPresent_ = -1;
    VekSearchPath searchPath_;
    bool searchPathMade_ = false;
    QelInvertedFile* inverted_ = nullptr;
    QelTermKeys* termKeys_ = nullptr;
    QelContnrListFile* names_[3] = {nullptr, nullptr, nullptr};
    QelOrdrdListFile* location_ = nullptr;
    QelTermListFile* termLists_ = nullptr;
    bool termListsMade_ = false;  // made by the running transaction
    long termListCache_ = 0;
    uint16_t termListSizes_[2] = {0, 0};  // data page and index node
    QelLanguageSystemPageMgrIO* lsPages_ = nullptr;
    bool lsToStore_ = false;
    bool classesStarted_ = false;
    bool created_ = false;  // made by create, not committed yet
    int hasDecompounder_ = 0;
    long lastDocumentCount_ = 0;
    QelHeirHandle* hierarchy_ = nullptr;
    QelSearchDomain* domain_ = nullptr;
    QelDocHeader* header_ = nullptr;
    QelDbRecordAccess* recordAccess_ = nullptr;

    // ---- Searches and hits (dbsearch.cpp) ----
    QelQueryDatabase* queryDb_ = nullptr;
    QelQueryDriver* driver_ = nullptr;
    QelHistoryResult* current_ = nullptr;
    QelWeightProcedure clientWeight_ = nullptr;
    QelRowProcedure clientRow_ = nullptr;
    // The state of every store that the file objects (inverted file,
    // location and name files) read last: another one makes them reload.
    // Empty when unknown.
    std::vector<QelStateMark> loaded_;
    uint64_t openGeneration_ = 0;
    std::shared_ptr<char> alive_ = std::make_shared<char>(0);
    bool lightRead_ = false;  // the running read started the stores only
    // ---- Document access ----
    QelViewableMixin* curRecord_ = nullptr;
    QelViewableMixin* curView_ = nullptr;
    std::shared_ptr<QelDbState> documentState_;
    std::shared_ptr<QelDbState> referenceState_;

    // ---- Record indexing and record access (dbrecords.cpp) ----
    // Makes the record indexing and its indexer for an update: 1, or 0.
    int makeRecordIndexing();
    // Starts the term lists with a transaction of the mode (making them in
    // an update of a database that has none): false on a failure.
    bool startTermLists(int mode, int reload);
    void dropRecordIndexing();
    QelRecordIndexing* recordIndexing_ = nullptr;
    // File maintenance.
    uint64_t updateGeneration_ = 0;
    std::shared_ptr<QelFileKeyMemory> fileKeys_;

    // ---- Fields and thesaurus ----
    int32_t fieldCursor_ = 0;
    QelSortedTextFile* thesaurus_ = nullptr;

    // ---- Highlighting and the hits inside a document ----
    long docHitsDocument_ = 0;  // 0: no rows kept
    std::vector<int32_t> docHits_;

    // ---- Document references and document lists ----
    QelViewableMixin* refView_ = nullptr;

    // ---- Term expansion lists ----
    std::unique_ptr<QelExpansionList> expansion_;
    int32_t expansionCursor_ = 0;
    int32_t docListCursor_ = 0;
};


// A closing database abandons the fuzzy word lists made on it
// (fuzzycalls.cpp): their handles then answer only sCloseFuzzyListDB.
void qelReleaseFuzzyLists(const iDB* db);

// Fills a client's status record from the handle (the database calls and
// the list's calls): 1, or 0 when the settings cannot be read.
struct sDBSTATUStag;
int qelFillDbStatus(iDB* db, sDBSTATUStag* status);

// ---- Handles of the C calls (dbcapi.cpp) ----
// Whether a database handle, or a transaction handle and its database, is
// live; when not, the warning 0x5EA01 or 0x5EA02 with the call's name.
bool qelLiveDatabase(const iDB* db, const char* call);
bool qelLiveTransaction(const sTRANSACTIONtag* t, const char* call);

#endif
