// Numbered system strings, read from the library directory's "defaults.qel"
// by the system schema (schemasys.h), and the API-call auditing flag.
#ifndef QEL_SYSTEM_STRINGS_H
#define QEL_SYSTEM_STRINGS_H

#include "qel25m.h"

extern "C" {
// System string n of the registered system schema, or with a key the value
// of its "key=value" item: the text after the '=' of the first occurrence of
// the key (case-sensitive) that stands at the start of the string or after
// white space and is followed directly by '=' (the rest of the string:
// callers read the number or word at its start). "" when n is not in 0 ..
// count - 1, when no system schema is registered (before loading every
// string is ""), or when no item has the key. The result points into the
// system schema's strings and lives as long as it; it must not be changed.
QEL_EXPORT char* vkstring(long n, const char* key = nullptr);
}

// System string n read as a positive decimal number: the number at its
// start (blanks before it are skipped, text after it is ignored), or 0 when
// the string is unset, holds no number there, or holds one below 1 or
// beyond a long. For the settings that must be a positive count or size.
long vkstringPositive(long n);

// Whether level-7 messages (the API-call traces) are delivered: the flag
// the registered system schema cached while loading (system string 130);
// 0 when none is registered.
int vkApiCallAuditing();

#endif
