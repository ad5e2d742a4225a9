// The generated library directory, set up for a test program as an
// installation would: qel.vkx as the primary message file (schema-key
// keywords and result texts) and "defaults.qel" loaded as the system schema,
// so vkstring answers the installation's system strings.
#ifndef QEL_TESTS_SUPPORT_INSTALLATION_H
#define QEL_TESTS_SUPPORT_INSTALLATION_H

// Once per process; true when both are in place. The schema stays loaded
// until the process ends.
bool useInstalledSettings();

#endif
