/* A test I/O plug-in: each call of its start entry adds one to
   QEL_TEST_PLUGIN_CALLS and records whether the argument was null. */
#include <stdio.h>
#include <stdlib.h>

int VekLibInit(void* arg) {
    const char* old = getenv("QEL_TEST_PLUGIN_CALLS");
    char count[32];
    snprintf(count, sizeof count, "%d", (old ? atoi(old) : 0) + 1);
    setenv("QEL_TEST_PLUGIN_CALLS", count, 1);
    setenv("QEL_TEST_PLUGIN_ARG", arg ? "set" : "null", 1);
    return 1;
}
