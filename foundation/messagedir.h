// The library directory the message sink reads "err_msgs.qel" from. The
// library start hands it down (QelLibraryGlobal), so the sink needs nothing
// of the layers above it.
#ifndef QEL_FOUNDATION_MESSAGEDIR_H
#define QEL_FOUNDATION_MESSAGEDIR_H

// Copies dir (null or "" clears it).
void vkSetMessageLibraryDir(const char* dir);
// The directory last set, or null when none is set.
const char* vkMessageLibraryDir();

#endif
