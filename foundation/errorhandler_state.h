// The state that every QelErrorHandler of the process shares: the callbacks
// sMessage uses, the message-file name and the error log. Made by the first
// handler, freed by the last.
#ifndef QEL_FOUNDATION_ERRORHANDLER_STATE_H
#define QEL_FOUNDATION_ERRORHANDLER_STATE_H

#include "qel/errorhandler.h"
#include "qel/vekstring.h"

class VekAbsBinaryFile;

namespace qel_sink {

struct SharedState {
    VekString logName;            // "" while there is no log
    VekString sysFile;            // the first handler's directory joined with "err_msgs.qel"
    VekAbsBinaryFile* log = nullptr;  // the open log, or null
    long logEnd = 0;              // where the next line is written
    QelMessageCallback info = nullptr;
    QelMessageCallback warn = nullptr;
    QelMessageCallback internal = nullptr;
    long count = 0;               // live handlers
};

// Null while no handler lives.
SharedState* shared();

// The directory joined with the name (joinPath); a name that is a full
// path, or a missing directory, leaves the name alone.
VekString joinedPath(const char* dir, const char* name);

// Whether level 7 is delivered; vkApiCallAuditing unless a test put its
// own probe in place (null restores it).
int apiCallAuditing();
void setAuditingProbeForTest(int (*probe)());
// Makes the next allocation of the shared state fail (for tests).
void failNextStateAllocationForTest();

}  // namespace qel_sink

#endif
