// I/O plug-ins: shared libraries in a directory whose "VekLibInit" entry is
// called at library start.
#ifndef QEL_FOUNDATION_FILES_IOPLUGINS_H
#define QEL_FOUNDATION_FILES_IOPLUGINS_H

// Loads every plug-in of dir (null: no directory). 1 when the directory was
// processed, 0 otherwise.
int loadIoPlugins(const char* dir);

#endif
