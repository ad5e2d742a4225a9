// The numbers of the messages the file layer reports (foundation/files):
// results (qel.vkx) and, for appendFile, the message sink's numbers
// (err_msgs.qel). Each is named for what its text in data/library.src says;
// the comment repeats the text. The foundation's numbers used across the
// library (end of file, cannot read, out of memory ...) are in qel/vekerror.h.
#ifndef QEL_FOUNDATION_FILES_FILEMESSAGES_H
#define QEL_FOUNDATION_FILES_FILEMESSAGES_H

#include <cstdint>

// Results.
enum : int32_t {
    kVekErrCannotOpen = 0x40000,             // Cannot open file %1
    kVekErrNoTemporaryFile = 0x40002,        // Cannot create a temporary file %1
    kVekErrCannotSetLength = 0x40005,        // Cannot set the length of file %1 to %2
    kVekErrCannotGetLength = 0x40006,        // Cannot get the length or time of file %1
    kVekErrNoFileForName = 0x40007,          // Cannot make a file for %1
    kVekErrFileMissing = 0x40008,            // File %1 does not exist
    kVekErrCannotRemoveLocal = 0x40009,      // Cannot remove file %1
    kVekErrCannotRenameLocal = 0x4000A,      // Cannot rename file %1 to %2
    kVekErrCannotFlush = 0x4000B,            // Cannot flush file %1
    kVekErrLockRefused = 0x4000C,            // Lock on %1 refused
    kVekErrCannotRemove = 0x40013,           // Cannot remove file %1
    kVekErrCannotRename = 0x40014,           // Cannot rename file %1 to %2
    kVekErrTerminalNoTime = 0x40018,         // The terminal has no modification time
    kVekErrNotSharedLibrary = 0x40033,       // %1 is not a shared library (.so)
    kVekErrNoTerminalFile = 0x40044,         // Cannot create a terminal file
    kVekErrTerminalLength = 0x40046,         // Cannot set the length of terminal file %1
    kVekErrTerminalUnreadable = 0x40047,     // Terminal file %1 cannot be read
    kVekErrTerminalUnwritable = 0x40048,     // Terminal file %1 cannot be written
    kVekErrPluginWritableByOthers = 0x40062, // %1 can be changed by others; no plug-in is loaded from it
    kVekErrNoIoHandler = 100,                // No I/O handler serves this name
    kVekErrRenameAcrossKinds = 52,           // Cannot rename between different kinds of files
};

// Message sink: appendFile.
enum : int32_t {
    kVekMsgAppendNoTarget = 4102,  // appendFile: cannot create or open target %1
    kVekMsgAppendNoSource = 4103,  // appendFile: cannot open source %1
    kVekMsgAppendCopy = 4104,      // appendFile: copying %1 to %2 failed
    kVekMsgAppendCut = 4105,       // appendFile: cannot cut %1 back to its length (%2, %3)
};

#endif
