// QelDbQueryDatabase: what the query language reads of an open database,
// answered by its handle: the language system and inverted file, the fields
// and field groups of its field table, the stemming settings, the thesaurus,
// the folder that saved results are read from and the stamps of its main
// store, and the entries of the environment's search history. It holds no state of its own, so it always answers from the
// database as it is now; a closed database has nothing to answer.
#ifndef QEL_LIBRARY_DBQUERYDATABASE_H
#define QEL_LIBRARY_DBQUERYDATABASE_H

#include "engine/documentwords.h"
#include "engine/query/querydatabase.h"

class iDB;

class QelDbQueryDatabase : public QelQueryDatabase, public QelDocumentWords {
public:
    explicit QelDbQueryDatabase(iDB* db) : db_(db) {}

    const QelLanguageSystem* languageSystem() const override;
    QelInvertedFile* invertedFile() const override;
    int32_t fieldCount() const override;
    std::string fieldName(int32_t field) const override;
    int32_t groupCount() const override;
    std::string groupName(int32_t group) const override;
    std::vector<int32_t> groupFields(int32_t group) const override;
    bool autoStem() const override;
    bool stemIndex() const override;
    bool thesaurusLookup(const std::string& word, std::string& out) const override;
    std::string directory() const override;
    int32_t creationTime() const override;
    int32_t changeStamp() const override;
    bool historyEntry(int32_t n, std::string& query, QelHitTable** table) const override;

    QelHitTokenIterator* openDocument(int32_t document, long mode, VekMsg** status) override;
    QelHitTokenIterator* openRecord(const QelRecordKeys& keys, long mode, VekMsg** status) override;

    iDB* database() const { return db_; }

private:
    iDB* db_;
};

#endif
