// Container names of records: resolving them against the database's path,
// and the gate on remote names.
//
// Record keys are read back from database files that may come from
// elsewhere, so a container in URL form for a remote scheme (ftp, http,
// news, gopher) opens only when system string 266 starts with "Y" or "y";
// by default such names are refused with 0x50039.
#ifndef QEL_RECORDS_CONTAINERS_H
#define QEL_RECORDS_CONTAINERS_H

#include <string>

class VekMsg;

// 1 when remote containers are enabled by the installation.
int qelRemoteContainersEnabled();
// Null when the name may be opened as a container; 0x50039 with the name
// for a remote scheme while remote containers are off.
[[nodiscard]] VekMsg* qelCheckContainer(const char* name);
// The name resolved against the database's path (joined to its directory
// part; names in URL form and absolute names stay as they are): 1, or 0
// when there is no database or the name is empty.
int qelResolveContainer(void* db, const char* name, std::string& resolved);
// The container (a resolved name) that a file call has just found to be a
// readable file, while that call indexes it, so that the record classes do
// not ask the file system again; an empty name ends it. Only that exact
// name is known.
void qelSetMeasuredContainer(const std::string& resolved);
bool qelIsMeasuredContainer(const std::string& resolved);

#endif
