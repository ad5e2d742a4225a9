// The database handle as the database list knows it: a name, a path and the
// name of a definition file, registered without opening anything. A handle
// is made closed (state 3); opening and the rest of the database come with
// the database calls.
#ifndef QEL_LIBRARY_DATABASE_H
#define QEL_LIBRARY_DATABASE_H

#include <string>

#include "qel/qelobject.h"
#include "records/recorddatabase.h"

class QelEnvironment;

// The record interface comes first: a handle handed to record classes and
// views as a void* is read as one.
class iDB : public QelRecordDatabase, public QelObject {
public:
    enum State { kOpen = 0, kClosed = 3 };

    iDB(QelErrorHandler* handler, QelEnvironment* env, const char* name, const char* path, const char* defFile);
    ~iDB() override = default;
    iDB(const iDB&) = delete;
    iDB& operator=(const iDB&) = delete;

    const char* className() const override { return "iDB"; }
    const char* name() const { return name_.c_str(); }
    const char* path() const { return path_.c_str(); }
    const char* defFile() const { return defFile_.c_str(); }
    QelEnvironment* environment() const { return env_; }
    int state() const { return state_; }
    int isOpen() const { return state_ != kClosed; }
    // Closes the database: 1 (a closed handle stays closed).
    int close() {
        state_ = kClosed;
        return 1;
    }

    const char* recordDbName() const override { return name_.c_str(); }
    const char* recordDbPath() const override { return path_.c_str(); }
    const QelSchemaFieldTable* recordFieldTable() const override { return nullptr; }

private:
    QelEnvironment* env_;
    std::string name_;
    std::string path_;
    std::string defFile_;
    int state_ = kClosed;
};

#endif
