// Virtual databases (see virtualdb.h).
#include "library/virtualdb.h"

#include <cstring>

#include "library/database.h"
#include "library/dblist.h"
#include "library/environment.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel25m.h"

const QelDatabaseList* virtualDbMembers(const QelObject* handle) {
    if (!handle || std::strcmp(handle->className(), QelObject::CLASSNAME()) != 0) return nullptr;
    const auto* env = dynamic_cast<const QelEnvironment*>(handle);
    return env ? env->databaseList() : nullptr;
}

long virtualDbMemberCount(const QelDatabaseList* list) { return list ? list->count() : 0; }

iDB* virtualDbMember(const QelDatabaseList* list, long i) { return list ? list->at(i) : nullptr; }

iDB* virtualDbFirstMember(const QelDatabaseList* list, QelVirtualDbCursor* cursor) {
    QelVirtualDbCursor local{0, 0};
    iDB* first = virtualDbNextMember(list, &local);
    if (cursor) *cursor = local;
    return first;
}

iDB* virtualDbNextMember(const QelDatabaseList* list, QelVirtualDbCursor* cursor) {
    if (!list || !cursor || cursor->next < 0) return nullptr;
    iDB* member = list->at(cursor->next);
    if (member) ++cursor->next;
    return member;
}

QelDatabaseArgument qelDatabaseArgument(const void* handle) {
    QelDatabaseArgument arg;
    if (!handle) return arg;
    // Only pointers found among the live objects are followed. A live
    // database belongs to the list of its own environment (or to the
    // handles taken out of it), so one of a live environment is found
    // without walking the lists.
    const auto* db = static_cast<const iDB*>(handle);
    if (iDB::isLive(db) && QelEnvironment::isLive(db->environment())) {
        arg.db = const_cast<iDB*>(db);
        return arg;
    }
    if (QelEnvironment::isLive(static_cast<const QelEnvironment*>(handle))) {
        auto* env = const_cast<QelEnvironment*>(static_cast<const QelEnvironment*>(handle));
        arg.members = virtualDbMembers(env);
        if (arg.members) arg.env = env;
        return arg;
    }
    arg.db = QelEnvironment::liveDatabase(handle);
    return arg;
}

const char* virtualDbName() { return vkstring(293, nullptr); }

QelDatabaseArgument qelCheckedDatabaseArgument(const void* handle, const char* call) {
    QelDatabaseArgument a = qelDatabaseArgument(handle);
    if (!a.live()) VekReportWarning(VekErrorArgs(QEL_ERR_DB_NOT_LIVE, {call}));
    return a;
}
