// Numbered system strings and schema-key keywords read from the installed
// library directory.
#ifndef QEL_SYSTEM_STRINGS_H
#define QEL_SYSTEM_STRINGS_H

extern "C" {
// System string n, or with a key the value of its "key=value" item; "" when
// n is out of range or no system schema is loaded.
char* vkstring(long n, const char* key = nullptr);
}

// Whether level-7 messages (the API-call traces) are delivered.
int vkApiCallAuditing();

#endif
