// What records and views need of a database and of the environment, as two
// small interfaces that the database layer implements: its database handle
// derives from QelRecordDatabase and its environment from
// QelRecordEnvironment. Every `void* db` handed to record classes, readers
// and views points at a QelRecordDatabase (or is null); every `void* env`
// handed to the reader start and to client registration points at a
// QelRecordEnvironment (or is null).
//
// QelPlainRecordDatabase is a complete database of this kind made from a
// name, a path and a list of fields, for programs (and tests) that read
// records without a database file.
#ifndef QEL_RECORDS_RECORDDATABASE_H
#define QEL_RECORDS_RECORDDATABASE_H

#include <string>
#include <vector>

class QelErrorHandler;
class QelSchema;
class QelSchemaFieldTable;
class VekMsg;

class QelRecordDatabase {
public:
    virtual ~QelRecordDatabase() = default;

    // The database's name, for messages.
    virtual const char* recordDbName() const = 0;
    // The base against which container names are resolved: a relative
    // container name is joined to this path's directory part.
    virtual const char* recordDbPath() const = 0;
    // The database's field table (fields numbered from 1, attribute sets
    // T K H S N D), or null for a database without fields. Read directly:
    // looking at it moves no cursor a client may be using.
    virtual const QelSchemaFieldTable* recordFieldTable() const = 0;
    // Bytes per character of the database's language system; the
    // transducer cuts lines in 16-bit units when both are 2.
    virtual int minBytesPerCharacter() const { return 1; }
    virtual int maxBytesPerCharacter() const { return 1; }
    // One byte per field (index field number minus 1), 1 for a field that
    // is indexed (its N attribute absent); made on first use from the field
    // table and kept by the database. Null for a database without fields.
    virtual const signed char* indexedFieldFlags();
    // Drops the kept flags (the field table changed); made again on use.
    void forgetIndexedFieldFlags() {
        indexedFlags_.clear();
        indexedFlagsMade_ = false;
    }

private:
    std::vector<signed char> indexedFlags_;
    bool indexedFlagsMade_ = false;
};

class QelRecordEnvironment {
public:
    virtual ~QelRecordEnvironment() = default;
    // The handler that registrations report through (may be null).
    virtual QelErrorHandler* recordErrorHandler() = 0;
    // The library directory given at the start (its "prod/rca" holds the
    // reader libraries); null or "" for none.
    virtual const char* recordLibraryDir() { return nullptr; }
};

// The database behind a handle; null for a null handle.
inline QelRecordDatabase* qelRecordDatabase(void* db) { return static_cast<QelRecordDatabase*>(db); }

// Field attributes, as the field table keeps them.
enum QelFieldAttribute { kQelFieldT = 0, kQelFieldK = 1, kQelFieldH = 2, kQelFieldS = 3, kQelFieldN = 4,
                         kQelFieldD = 5 };

// Number of fields of the database (0 for none or a null handle).
long qelRecordFieldCount(void* db);
// 1 when field f (1 .. count) carries the attribute, else 0.
int qelRecordFieldHas(void* db, long f, QelFieldAttribute attribute);
// The field's name and its length (null and 0 outside the fields).
const char* qelRecordFieldName(void* db, long f, long& length);

class QelPlainRecordDatabase : public QelRecordDatabase {
public:
    struct Field {
        std::string name;
        std::string attributes;  // letters among "TKHSND"
    };
    // result: null, or why the field table could not be made (the database
    // then has no fields).
    QelPlainRecordDatabase(VekMsg*& result, std::string name, std::string path,
                           const std::vector<Field>& fields, int bytesPerCharacter = 1);
    ~QelPlainRecordDatabase() override;
    QelPlainRecordDatabase(const QelPlainRecordDatabase&) = delete;
    QelPlainRecordDatabase& operator=(const QelPlainRecordDatabase&) = delete;

    const char* recordDbName() const override { return name_.c_str(); }
    const char* recordDbPath() const override { return path_.c_str(); }
    const QelSchemaFieldTable* recordFieldTable() const override { return table_; }
    int minBytesPerCharacter() const override { return bytesPerCharacter_; }
    int maxBytesPerCharacter() const override { return bytesPerCharacter_; }

private:
    std::string name_;
    std::string path_;
    int bytesPerCharacter_;
    QelSchema* schema_ = nullptr;
    QelSchemaFieldTable* table_ = nullptr;
};

#endif
