// The numbers of the messages the library layer reports that belong to no
// one class: the message sink's numbers (err_msgs.qel, given to
// QelErrorHandler::internal), the results' numbers (qel.vkx) and the schema
// keys the library reads and writes. Each is named for what its text in
// data/library.src says; the comment repeats the text. The messages of a
// class of its own (the sort spool, the search history, the index merge ...)
// are named in that class's header.
#pragma once

#include <cstdint>

// Message sink: the environment, the databases, their files and records.
enum : int32_t {
    kQelMsgAclFieldNotSingle = 1610,       // A field entry of the access list %1 names no single field
    kQelMsgAclNoEncrypter = 1437,          // Cannot make the record encrypter of %1
    kQelMsgAclReadFailed = 1432,           // Cannot read the access list %1
    kQelMsgAclSealFailed = 1433,           // Cannot seal the access list of %1
    kQelMsgAclSealedWriteFailed = 1435,    // Cannot write the sealed access list of %1
    kQelMsgAclUnknownField = 1316,         // The access list names the unknown field %1 %2
    kQelMsgAclUnreadable = 1439,           // Cannot read the access list %1
    kQelMsgAclWriteFailed = 1436,          // Cannot write the access list %1
    kQelMsgCopyNotCreated = 1440,          // Cannot create the index copy %1
    kQelMsgCopyUpdateNotStarted = 60,      // Cannot start the update of the copy of %1 at %2
    kQelMsgDbBadAutoStem = 1336,           // Automatic stemming %1 is not 0 or 1
    kQelMsgDbCloseInTransaction = 1857,    // Cannot close database %1 inside a transaction
    kQelMsgDbCommitNotReady = 63,          // Cannot ready the files of database %1 for the commit
    kQelMsgDbDocumentLocked = 3152,        // Document %1 of database %2 is locked
    kQelMsgDbHeaderNotReopened = 9001,     // The document header cannot be reopened after the process changed
    kQelMsgDbHierarchyNotOpened = 2852,    // The hierarchy %1 cannot be opened
    kQelMsgDbHierarchyNotReopened = 9003,  // The hierarchy cannot be reopened after the process changed
    kQelMsgDbIdentityNotChecked = 1344,    // Database %1 has no access list: the identity is not checked
    kQelMsgDbInvertedNotOpened = 1346,     // Cannot open the inverted file or read the cache settings of database %1
    kQelMsgDbListNotAppended = 1864,       // Cannot append to the database list
    kQelMsgDbListNotRegistered = 2812,     // The database list entry %1 (%2) is not registered
    kQelMsgDbListUnbalancedQuotes = 1417,  // Unbalanced quotes in the database list: %1
    kQelMsgDbLocationNotOpened = 1347,     // Cannot open the location file of database %1
    kQelMsgDbLockLeftOver = 1293,          // The lock file %1 was left by an update that did not end
    kQelMsgDbLockNotMade = 1360,           // Cannot make the lock file %1
    kQelMsgDbLockNotRemoved = 196,         // Cannot remove the lock file %1
    kQelMsgDbLockNotTaken = 1306,          // Cannot make or lock the lock file %1
    kQelMsgDbMainStoreNotCreated = 109,    // Cannot create the main store of database %1
    kQelMsgDbMainStoreNotOpened = 110,     // Cannot open the main store of database %1
    kQelMsgDbNeedsIdentity = 1343,         // Database %1 has an access list: give an identity to open it
    kQelMsgDbNewAclNotSealed = 1491,       // Cannot seal the access list of the new database %1
    kQelMsgDbNewNameFilesNotMade = 1897,   // Cannot make the name files of the new database %1
    kQelMsgDbNewNeedsIdentity = 1592,      // The new database %1 has an access list: give an identity to seal it
    kQelMsgDbNewNotCommitted = 1350,       // Cannot commit the new database %1
    kQelMsgDbNewReadersNotStarted = 59,    // Cannot start the record readers of the new database %1
    kQelMsgDbNewSettingsMissing = 1339,    // The cache or key size settings of the new database %1 are missing
    kQelMsgDbNewUpdateNotStarted = 1881,   // Cannot start the update of the new database %1 (start code %2)
    kQelMsgDbNoLocationRecord = 1903,      // Document %1 of database %2 has no location record
    kQelMsgDbNoSearchDomain = 1977,        // The search domain of database %1 cannot be made
    kQelMsgDbNoTransactionToAbort = 1889,  // Database %1 has no transaction to abort
    kQelMsgDbNotCreated = 1334,            // Cannot create database %1
    kQelMsgDbReadNotStarted = 1222,        // Cannot start a read transaction on database %1
    kQelMsgDbReadersNotShutDown = 61,      // Cannot shut down the record readers of database %1
    kQelMsgDbReadersNotStarted = 56,       // Cannot start the record readers of database %1
    kQelMsgDbRecordNotMade = 4635,         // The record of document %1 of database %2 cannot be made
    kQelMsgDbRecoveryFailed = 1304,        // Cannot recover the interrupted update of database %1
    kQelMsgDbRecoveryNotLocked = 1524,     // Cannot lock %1 for the recovery
    kQelMsgDbRollbackIncomplete = 1819,    // Cannot roll back every file of database %1
    kQelMsgDbStorageKeysUnreadable = 1919, // The storage keys of document %1 of database %2 cannot be read
    kQelMsgDbStoresNotCommitted = 64,      // Cannot commit the page stores of database %1
    kQelMsgDbStoresNotReopened = 4532,     // Cannot reopen the page stores of %1
    kQelMsgDbTransactionNotStarted = 1905, // Cannot start a transaction on database %1
    kQelMsgDbTransactionOpen = 1859,       // Database %1 already has an open transaction
    kQelMsgDbUpdateNotStarted = 1307,      // Cannot start an update transaction on database %1
    kQelMsgEnvBadAutoStem = 1333,          // Automatic stemming %1 is not 0 or 1
    kQelMsgEnvBadDefaultOp = 1332,         // The default operator %1 is not 0, 1, 2, 3 or 4
    kQelMsgEnvDbListNoCursor = 1689,       // Cannot move the database list cursor there
    kQelMsgEnvDbListNoDatabase = 1690,     // No database at the position of the database list
    kQelMsgEnvDbListNoEntry = 154,         // No database at the position of the database list
    kQelMsgEnvDbListNotWritten = 2827,     // The database list was not written
    kQelMsgEnvDbNotListed = 1863,          // Cannot add database %1 to the list
    kQelMsgEnvDbReinitialised = 9002,      // A database cannot be re-initialised
    kQelMsgEnvFilesNotRenamed = 4522,      // Cannot give the environment's files new names
    kQelMsgEnvHistoryNotMoved = 4524,      // Cannot move the search history file
    kQelMsgEnvNoDbHandle = 1862,           // Cannot make the database handle of %1
    kQelMsgEnvNoDbList = 1886,             // Cannot make the database list
    kQelMsgEnvNoHistory = 1934,            // Cannot make the search history
    kQelMsgEnvNoHistoryName = 1215,        // Cannot make a name for the search history file
    kQelMsgEnvNoProcessName = 4523,        // Cannot make a process-specific file name
    kQelMsgEnvNoTempStore = 1331,          // Cannot make the temporary store
    kQelMsgEnvNoTempStoreName = 1224,      // Cannot make a name for the temporary store
    kQelMsgEnvReadersNotStarted = 42,      // The record readers could not be started
    kQelMsgEnvTempStoreNotReopened = 4525, // Cannot reopen the temporary store
    kQelMsgHeaderFileUnreadable = 94,      // The document-header file %1 cannot be read
    kQelMsgHeaderHierarchyNotOpened = 92,  // The hierarchy %1 of the document header cannot be opened
    kQelMsgHeaderKeysUnreadable = 98,      // The keys of document %1 cannot be read for its header
    kQelMsgHeaderTitleNotOpened = 99,      // The title of document %1 cannot be opened for its header
    kQelMsgHeaderUnknownKind = 90,         // Unknown document-header kind %1
    kQelMsgHeirFileNotMade = 2865,         // The hierarchy file %1 cannot be made
    kQelMsgMergeDocumentNotSet = 4601,     // Cannot set document %1 of %2 in the document set
    kQelMsgMergeLastNotSet = 4602,         // Cannot set the last document %1 of %2 in the document set
    kQelMsgMergeNoDocumentSet = 4600,      // Cannot make the set of the %1 documents of %2
    kQelMsgRecordNewNotIndexed = 4089,     // Cannot index the new record of document %1 (%2 %3)
    kQelMsgRecordNewNotMade = 4087,        // Cannot make the new record of document %1 (%2 %3)
    kQelMsgRecordNotIndexed = 4085,        // Cannot index the record %1 %2
    kQelMsgRecordNotMade = 4084,           // Cannot make the record %1 %2
    kQelMsgRecordStoredNotOpened = 4088,   // Cannot open the stored record of document %1 (%2 %3)
    kQelMsgRecordStoredUnreadable = 4091,  // The stored record of document %1 cannot be opened
};

// Results.
enum : int32_t {
    kDbListLineNotWritten = 0x50053,    // The database list line of %1 cannot be written
    kDbSearchInterrupted = 0x5e705,     // The search was interrupted: %1 rows were found before it stopped
    kDbThesaurusNotFound = 0x50017,     // The thesaurus file %1 cannot be found
    kDbThesaurusNotOpened = 0x50018,    // The thesaurus %1 cannot be opened
    kEnvNoMessageHandler = 0x50006,     // Cannot set up the message handler
    kEnvNoResourceSlot = 0x50052,       // There is no resource slot %1
    kEnvNoSettings = 0x50009,           // Cannot make the settings of the environment
    kEnvNoTempDirectory = 0x50004,      // No directory for temporary files was given
    kEnvNotLive = 0x50050,              // %1: the handle is not a live environment
    kEnvNotSetUp = 0x50007,             // Cannot set up the environment
    kEnvReadersNotStarted = 42,         // The record readers could not be started
    kQelLibraryNoPrivateTemp = 0x50051, // Cannot make a private directory for temporary files under %1
    kQelLibraryText = 0x50001,          // %1
};

// Schema keys.
enum : long {
    kDbKeyAutoStem = 0x58142,     // autostem
    kDbKeyDefaultOp = 0x5809e,    // defaultop
    kDbKeyLabelsHidden = 0x580c1, // labelshidden
};
