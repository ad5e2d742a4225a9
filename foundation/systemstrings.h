// Where the system-string lookups (vkstring, vkstringPositive,
// vkApiCallAuditing; qel/system_strings.h) find their strings: the schema
// layer registers its system schema's strings here, so the layers below it
// read settings without reaching up.
#ifndef QEL_FOUNDATION_SYSTEMSTRINGS_H
#define QEL_FOUNDATION_SYSTEMSTRINGS_H

// string(n): system string n, or null when there is none; auditing(): the
// API-call auditing flag. Either may be null (no strings, auditing off).
void vkSetSystemStringSource(const char* (*string)(long n), int (*auditing)());

#endif
