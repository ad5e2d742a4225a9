// Virtual databases. A client may pass the environment handle wherever a
// database handle is expected: it stands for all databases of the
// environment's list, and the calls that accept it fan out over them.
//
// A handle is virtual when its class name is the base object's
// ("QelObject"): the environment keeps the base's name, a database answers
// "iDB". Members are the list's databases in list order. A walk goes by
// index (virtualDbMember) or by a cursor the caller keeps between calls
// (virtualDbFirstMember, virtualDbNextMember), cleared to zero first.
//
// qelDatabaseArgument is where a C call starts with the pointer a client
// handed it: a live environment is a virtual database, a database handle of
// a live environment a single one; anything else is not followed.
#ifndef QEL_LIBRARY_VIRTUALDB_H
#define QEL_LIBRARY_VIRTUALDB_H

#include <cstdint>

class iDB;
class QelDatabaseList;
class QelEnvironment;
class QelObject;

// The 8-byte cursor of a member walk (two words; zero before the first step).
struct QelVirtualDbCursor {
    int32_t next;
    int32_t unused;
};

// The member list when the handle is virtual, else null.
const QelDatabaseList* virtualDbMembers(const QelObject* handle);
long virtualDbMemberCount(const QelDatabaseList* list);
// The member at 0-based index i; null past the end.
iDB* virtualDbMember(const QelDatabaseList* list, long i);
iDB* virtualDbFirstMember(const QelDatabaseList* list, QelVirtualDbCursor* cursor);
iDB* virtualDbNextMember(const QelDatabaseList* list, QelVirtualDbCursor* cursor);

// What a C call's database argument is.
struct QelDatabaseArgument {
    iDB* db = nullptr;                        // a single database
    const QelDatabaseList* members = nullptr; // a virtual database
    QelEnvironment* env = nullptr;            // the virtual database's environment
    bool live() const { return db || members; }
};
QelDatabaseArgument qelDatabaseArgument(const void* handle);
// qelDatabaseArgument, with a warning naming the call when the pointer is
// neither a live database nor a live environment.
QelDatabaseArgument qelCheckedDatabaseArgument(const void* handle, const char* call);

// The name traces and messages give a virtual database (system string 293).
const char* virtualDbName();

// The fan-out the calls share: fn on the single database, or on each member
// of a virtual one in list order. With openOnly a closed database (state 3)
// is passed over, as by the calls that use a member's open files. The walk
// ends at a null member or when fn answers false. The number of databases
// fn was called on.
template <class F>
long qelEachDatabase(const QelDatabaseArgument& arg, bool openOnly, F&& fn);

#include "library/database.h"

template <class F>
long qelEachDatabase(const QelDatabaseArgument& arg, bool openOnly, F&& fn) {
    if (arg.db) {
        if (openOnly && arg.db->state() == iDB::kClosed) return 0;
        fn(arg.db);
        return 1;
    }
    long calls = 0;
    const long n = virtualDbMemberCount(arg.members);
    for (long i = 0; i < n; ++i) {
        iDB* m = virtualDbMember(arg.members, i);
        if (!m) break;
        if (openOnly && m->state() == iDB::kClosed) continue;
        ++calls;
        if (!fn(m)) break;
    }
    return calls;
}

#endif
