// The main of every test program: GoogleTest with a listener that fails any
// test leaving a file descriptor open.
#include <gtest/gtest.h>

#include "support/fd_check.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    installOpenDescriptorCheck();
    return RUN_ALL_TESTS();
}
