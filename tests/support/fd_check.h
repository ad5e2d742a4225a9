// A GoogleTest listener that fails a test when it leaves a file descriptor
// open: the descriptors in /proc/self/fd are listed before and after every
// test, and each one the test opened and did not close is named in the
// failure with what it refers to.
//
// A few descriptors the library keeps for the whole process on purpose are
// allowed (see kProcessWide in fd_check.cpp), each with its reason.
#ifndef QEL_TESTS_SUPPORT_FD_CHECK_H
#define QEL_TESTS_SUPPORT_FD_CHECK_H

#include <map>
#include <string>

// The open descriptors of the process and what each refers to.
std::map<int, std::string> openDescriptors();

// Adds the listener to GoogleTest's listeners (once).
void installOpenDescriptorCheck();

#endif
