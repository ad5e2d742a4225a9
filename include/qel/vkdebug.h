// Debugging options: a process-wide table of named text values.
//
// The table is filled from the environment variable "VKDEBUG" when it is
// first used, and later from option strings given to vkSetDebugging.
// An option string is a list of words separated by white space; everything
// from the first '#' on is a comment:
//
//     VKDEBUG="trace level=3 cache=@nil   # comment"
//
// A bare name gets the value "1"; "name=value" gives it the value up to the
// next white space (so a value holds no blank); the value "@nil" removes the
// name's value. Names and values may be of any length.
//
// Code reads an option with vkDebugging, or declares a VekDebugOpt bound to
// a name, whose value follows every later change of that name.
//
// Invariant: the table is made once and lives until the process ends; a
// VekDebugOpt is in the list of live options from its construction to its
// destruction. Like the rest of the library the table is not thread-safe.
#ifndef QEL_VKDEBUG_H
#define QEL_VKDEBUG_H

#include <cstdint>

// The C functions of this part are declared by the C interface.
#include "qel25m.h"

class QEL_EXPORT VekDebugOpt {
public:
    // Binds to name, which is not copied and must outlive the object; takes
    // the table's current value for it.
    explicit VekDebugOpt(const char* name);
    // A copy is bound to the same name and joins the list of live options.
    VekDebugOpt(const VekDebugOpt& other);
    // Copies name, value and number; the object keeps its own place in the
    // list of live options.
    VekDebugOpt& operator=(const VekDebugOpt& other);
    ~VekDebugOpt();

    // The value (null when the name has none) and the value read as a decimal
    // number (0 when there is none; clamped to the 32-bit range).
    char* asStr() const { return value_; }
    operator char*() const { return value_; }
    int32_t asNum() const { return number_; }
    const char* name() const { return name_; }

private:
    friend struct VekDebugTable;
    void update(char* value);

    const char* name_;
    char* value_;
    int32_t number_;
    VekDebugOpt* next_;
};

#endif
