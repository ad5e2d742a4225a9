// The database a C call works on when it takes one database only: the
// pointer a client handed it when that is a live database, else null. The
// environment handle (a virtual database) is not one, so such calls refuse
// it as they refuse a dead handle.
#ifndef QEL_LIBRARY_SINGLEDATABASE_H
#define QEL_LIBRARY_SINGLEDATABASE_H

#include "library/virtualdb.h"

inline iDB* qelSingleDatabase(const void* handle) { return qelDatabaseArgument(handle).db; }

#endif
