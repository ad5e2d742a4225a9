// File names: relative names made absolute against another file's
// directory.
//
// Names are POSIX paths: '/' separates, case is kept, there are no drive
// letters. A name in URL form ("http://host/x", "vkmem://...", a scheme
// word of vkUrlScheme and its colon) is absolute.
#ifndef QEL_FILENAME_H
#define QEL_FILENAME_H

// Writes the name made absolute against the directory of the base file: a
// name in URL form or beginning with '/' as it is; any other name joined
// (joinPath) to the base's directory part, or unchanged when the base has
// none. out must hold strlen(base) + strlen(name) + 2 bytes. Returns 1.
int vkAbsolFilNam(const char* base, const char* name, char* out);

// Copies the directory part of the path into out (when not null):
// everything before the last '/', that '/' cut off unless it is the first
// character ("/x" gives "/"); no '/' gives "". Returns 2 for a name in URL
// form, else 1 when there is a '/', else 0.
int pathDirectory(const char* path, char* out);

// Appends the name to the directory in place: a '/' first when the
// directory is not empty and does not end in one; a single leading '/' of
// the name is skipped (also after an empty directory, so "/f" joins as
// "f"). dir must hold strlen(dir) + strlen(name) + 2 bytes.
// Returns 1.
int joinPath(char* dir, const char* name);

#endif
