// QelHeirHandle: an open hierarchy file as the C interface hands it out. A
// handle names its file (as given, at most 99 bytes and a NUL), the database
// it was opened through and the open QelHeirFile. The database's own
// hierarchy (its path followed by ".hir") is one such handle, kept by the
// database while it is open; the client opens others with sOpenHeirDB.
//
// Handles are registered while they live: a C call follows a handle only
// when it is in the registry, so a closed, foreign or made-up one is refused.
#ifndef QEL_LIBRARY_HEIRHANDLE_H
#define QEL_LIBRARY_HEIRHANDLE_H

#include <cstdint>

class iDB;
class QelHeirFile;

struct QelHeirHandle {
    static constexpr int kNameSize = 100;
    // The descriptor's constants of the format: the levels a header shows,
    // the fields of a node, the text size.
    static constexpr int16_t kLevelCount = 7;
    static constexpr int16_t kFieldCount = 3;
    static constexpr int32_t kTextSize = 147;

    char name[kNameSize];
    iDB* db;
    QelHeirFile* file;
    int32_t textSize;
};

// Opens the file (already resolved) for reading with a text cache and makes
// a registered handle named by shownName: null after internal message 1147
// (no memory) or 1146 (the file cannot be opened; with the name and the
// database name) through the database's error handler. A handle for the
// client is registered; one a provider keeps for itself is not, so no C
// call reaches it.
QelHeirHandle* qelOpenHeirHandle(iDB* db, const char* file, const char* shownName, bool forClient = true);
// Closes the file and frees the handle: true when the file closed cleanly.
bool qelCloseHeirHandle(QelHeirHandle* handle);
// Whether the pointer is a live handle.
bool qelHeirHandleLive(const void* handle);

#endif
