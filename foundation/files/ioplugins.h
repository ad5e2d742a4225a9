// I/O plug-ins: shared libraries in a directory whose "VekLibInit" entry is
// called, with a null argument, at library start.
#ifndef QEL_FOUNDATION_FILES_IOPLUGINS_H
#define QEL_FOUNDATION_FILES_IOPLUGINS_H

// Loads every ".so" of the directory, in the order of their names; entries
// whose names begin with '.' are passed over. Code is loaded only from the
// directory the library was given: a null or empty dir loads nothing, and a
// directory or a file that anyone but its owner (the user or root) could
// change is refused with a warning (0x40062) and not loaded. A library
// without "VekLibInit" is reported as a warning and left alone.
//
// 1 when the directory was read and the last entry tried did not fail; 0
// when there is no directory, it cannot be read or is refused, or the last
// entry failed (a file that is not a ".so", a refused or unloadable one).
int loadIoPlugins(const char* dir);

#endif
