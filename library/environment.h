// The environment: the client's handle from sInit to sQuit. It owns the
// client's message sink, its settings (chained to the system schema), the
// interrupt callback and the database list with its cursor. Handles that are
// taken out of the list stay alive, detached, until the environment ends.
#ifndef QEL_LIBRARY_ENVIRONMENT_H
#define QEL_LIBRARY_ENVIRONMENT_H

#include <cstdint>
#include <vector>

#include "library/dblist.h"
#include "qel/vekstring.h"
#include "qel/qelobject.h"
#include "records/recorddatabase.h"

class QelSchema_Env;
class QelSearchHistory;
class VekMsg;

// The record interface comes first: an environment handed on as a void*
// (to the record readers, to client registration) is read as one.
class QelEnvironment : public QelRecordEnvironment, public QelObject {
public:
    typedef long (*InterruptFn)(void);

    // result: null, or why the settings could not be made (then reported as
    // trouble wrapped in 0x50009). A failed set-up leaves created() 0.
    QelEnvironment(QelErrorHandler* handler, InterruptFn interrupt, VekMsg*& result, const char* libraryDir,
                   const char* listFile);
    ~QelEnvironment() override;
    QelEnvironment(const QelEnvironment&) = delete;
    QelEnvironment& operator=(const QelEnvironment&) = delete;

    // The class name stays the base's: a virtual database is told from a
    // database by it.
    int setUpEnvironment();
    int shutDownEnvironment();
    int reinitEnvironment();

    QelSchema_Env* schema() const { return schema_; }
    InterruptFn interruptCallback() const { return interrupt_; }
    void setInterruptCallback(InterruptFn fn) { interrupt_ = fn; }
    long listPosition() const { return listPosition_; }
    void setListPosition(long p) { listPosition_ = p; }
    QelDatabaseList* databaseList() const { return list_; }
    // The search history (owned) and the cursor of the history calls: the
    // 0-based position p designates entry p + 1.
    QelSearchHistory* searchHistory() const { return history_; }
    long historyPosition() const { return historyPosition_; }
    void setHistoryPosition(long p) { historyPosition_ = p; }
    // The merged position of the term-expansion lists of the environment as
    // a virtual database (0 after each expansion over it).
    int32_t expansionPosition() const { return expansionPosition_; }
    void setExpansionPosition(int32_t p) { expansionPosition_ = p; }
    // Keeps a handle taken out of the list until the environment ends.
    void keepDetached(iDB* db);
    // Takes a detached handle back (for sAddDBHandleDBL): 1 when it was one.
    int takeDetached(iDB* db);
    int isDetached(iDB* db) const;

    QelErrorHandler* recordErrorHandler() override { return errHandler(); }
    const char* recordLibraryDir() override;

    // 1 when env is an environment that sInit returned and sQuit has not ended.
    static int isLive(const QelEnvironment* env);
    // The database handle at p when p is one of a live environment (in its
    // list or taken out of it), else null: a pointer is compared, never
    // followed, before it is found.
    static iDB* liveDatabase(const void* p);
    // The environment took part in the first-environment registrations: its
    // end lowers their count.
    void markCounted() { counted_ = true; }

private:
    QelSchema_Env* schema_ = nullptr;
    InterruptFn interrupt_ = nullptr;
    char listFile_[240] = {};
    long listPosition_ = 0;
    QelDatabaseList* list_ = nullptr;
    QelSearchHistory* history_ = nullptr;
    long historyPosition_ = 0;
    int32_t expansionPosition_ = 0;
    std::vector<iDB*> detached_;
    bool setUp_ = false;
    bool counted_ = false;
};

// The database handle registered under the name (ignoring case, a warning
// with system string 132 for a name already listed): the new closed handle,
// or null. add 0 makes the handle without adding it to the list.
iDB* addDatabaseToEnvironment(QelEnvironment* env, const char* name, const char* path, const char* defFile, int add);

// A unique name in the temporary directory from the process id and the
// template stored under the schema key (its "XXXXXX" replaced): the name of a
// new empty file, or "" on failure.
VekString makeProcessFileName(QelEnvironment* env, long key);

// Fills _fren_toupper and _lcforeign from system strings 264 and 265 (entries
// are only set): the number of the two strings that are not empty.
int fillCharacterMaps();

#endif
