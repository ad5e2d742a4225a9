// Record indexing: connects records to the index. A record gets a document
// number, its words reach the indexer through the record's index-contents
// view, and the document is registered: its universal posting, its three
// names (class, application, container) in the name files, each with a
// count of the documents that use it, and its location record in the
// location file under the document number. Removal undoes all of that; a
// name goes from its file with its last document.
//
// The location record (the key-record layout of ktnumber.h): 1 byte class
// name number, 1 byte application name number, 4 bytes container name
// number big-endian, then the record key bytes; at most the location
// file's record size.
//
// With per-document locks (the indexer settings') a document is indexed or
// removed once per transaction. Unless system string 294 silences it, each
// indexed or removed record sends the progress line of system string 120.
//
// Failures are numbered messages through the error handler; the indexer's
// buffered postings are left as they are, the caller's transaction decides
// (it must abort when the indexer failed).
#ifndef QEL_ENGINE_RECORDINDEXING_H
#define QEL_ENGINE_RECORDINDEXING_H

#include <memory>

#include "engine/indexer.h"

class QelContnrListFile;
class QelErrorHandler;
class QelOrdrdListFile;
class QelRecordKeys;
class QelViewableMixin;

// What record indexing works on; filled by the database handle.
struct QelRecordIndexFiles {
    QelErrorHandler* handler = nullptr;
    QelOrdrdListFile* locations = nullptr;
    QelContnrListFile* classNames = nullptr;
    QelContnrListFile* appNames = nullptr;
    QelContnrListFile* containerNames = nullptr;
    // The indexer is made from these at the first need.
    QelIndexerDatabase indexerDatabase;
    long postType = 0;
    QelIndexerSettings settings;
};

class QelRecordIndexing {
public:
    explicit QelRecordIndexing(const QelRecordIndexFiles& files);
    ~QelRecordIndexing();
    QelRecordIndexing(const QelRecordIndexing&) = delete;
    QelRecordIndexing& operator=(const QelRecordIndexing&) = delete;

    // Indexes a new record as document (0: the next after the highest);
    // its number, 0 when no number could be given or no view made, -1
    // after a later failure. A given number that already has a location
    // record is refused (1910). A record that gives no words is not
    // registered (warning 115): 0 with skippedWordless() true when nothing
    // of it was buffered, so the caller may go on; -1 when it left postings
    // (numbers) in the indexer.
    long indexRecord(QelViewableMixin* record, long document);
    // Whether the last indexRecord passed over a record without words and
    // left nothing behind.
    bool skippedWordless() const { return skippedWordless_; }
    // Removes a document's words (through the record's view when a record
    // is given) and its registration; the count of words removed, 0 or -1
    // on failure. Without a record the words stay in the index and the
    // inverted file is told that removals were made.
    long unindexRecord(QelViewableMixin* record, long document);
    // Replaces a document's words: the old record's are removed, the new
    // record's added, and the document registered under the new record's
    // keys. 1, or 0 or -1 on failure.
    long reindexRecord(QelViewableMixin* oldRecord, QelViewableMixin* newRecord, long document);
    // Registers the document: 1, or 0.
    int addRecordWords(QelViewableMixin* record, long wordCount, long document);
    // Unregisters the document: 1, or 0.
    int removeRecordWords(long document);
    // The document's keys from its location record and the name files: 1,
    // or 0 when the record or a name is missing.
    int getRecordKeys(long document, QelRecordKeys& out);

    // The indexer, made when missing (null when it cannot be had).
    QelBufferedIndexer* indexer();

private:
    QelViewableMixin* indexView(QelViewableMixin* record);
    bool lockDocument(long document, long lockFailure);
    void progress();
    bool decodeLocation(long document, long numbers[3], unsigned char* key, long* keyLength);

    QelRecordIndexFiles files_;
    std::unique_ptr<QelBufferedIndexer> indexer_;
    bool skippedWordless_ = false;
};

#endif
