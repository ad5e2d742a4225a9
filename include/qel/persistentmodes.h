// Open modes of the persistent objects (the large object, the persistent
// list).
#ifndef QEL_PERSISTENTMODES_H
#define QEL_PERSISTENTMODES_H

enum sMODEtag : int {
    sMODE_READ = 0,    // read only
    sMODE_UPDATE = 1,  // read and write
    sMODE_CREATE = 2,  // a new file, read and write
};

#endif
