// File names: VekFilename, a name split into its parts that can be edited
// part by part and can enumerate the files matching it, and the helpers
// that make names absolute against another file's directory.
//
// Names are POSIX paths: '/' separates, case is kept and matters, there
// are no drive letters (the drive part is always empty). A name in URL form
// ("http://host/x", "vkmem://...", a scheme word of vkUrlScheme and its
// colon) is absolute.
#ifndef QEL_FILENAME_H
#define QEL_FILENAME_H

#include "qel25m.h"

#include "qel/vekstring.h"

// A file name in four parts; fullname() is always drive + path + name +
// extension. Text is split so: the path runs up to and including the last
// '/', the extension from the last '.' of the rest that follows its leading
// dots (so ".profile" and ".." are names without extension), the name is
// what lies between.
class QEL_EXPORT VekFilename {
public:
    // The pattern "*.*": every file.
    VekFilename();
    // The text split into parts; null means "*.*".
    explicit VekFilename(const char* text);
    // Copies the parts only (never an open enumeration).
    VekFilename(const VekFilename& other);
    VekFilename& operator=(const VekFilename& other);
    ~VekFilename();

    // The four parts equal, byte for byte.
    bool operator==(const VekFilename& other) const;
    bool operator!=(const VekFilename& other) const { return !(*this == other); }

    VekString drive() const { return drive_; }
    VekString path() const { return path_; }
    VekString name() const { return name_; }
    VekString extension() const { return extension_; }
    VekString fullname() const;

    // There are no drives: the drive stays empty whatever is given.
    void setDrive(const char* drive);
    void setName(const char* name);
    // The extension with its dot, "" for none.
    void setExtension(const char* extension);
    // The directory, kept as given with a '/' added when it does not end in
    // one; an empty text makes the path empty (the current directory).
    void setPath(const char* path);
    // The path becomes the text, a '/' when it does not end in one, and the
    // old path; an empty text changes nothing.
    void prependPath(const VekString& text);
    // 1 when the path is empty or does not begin with '/'.
    int isPathRelative() const;
    // Fills every empty part from the same part of the default name (null:
    // the current directory).
    void applyDefault(const char* text = nullptr);

    // The name in the form names are compared in: as it is.
    static VekString normalize(const char* text);
    // The current directory with a final '/', of any length; "" when it
    // cannot be found.
    static VekString getDefault();
    // Changes the current directory: 1 on success, 0 on failure.
    static int setDefault(const char* directory);
    // The size of the named file; 0 when there is none (or it is a
    // directory), -1 when the size does not fit in 32 bits.
    static long fileSize(const char* name);

    // Enumerates the entries of the directory of drive + path (the current
    // one when empty) whose names match name + extension as a shell pattern
    // (fnmatch; "*.*" matches every name; a leading '.' is matched only by
    // a '.' in the pattern). The first call starts, later calls continue;
    // for each entry this name's name and extension become the entry's and
    // text its full name: 1. When nothing (more) matches: 0; a finished
    // enumeration stays open until reset() or destruction.
    int next(VekString& text);
    // Ends an open enumeration.
    void reset();

private:
    struct Search;
    void split(const char* text);

    Search* search_ = nullptr;
    VekString drive_;
    VekString path_;
    VekString name_;
    VekString extension_;
    bool stale_ = true;  // a part changed since the last enumeration
};

// Writes the name made absolute against the directory of the base file: a
// name in URL form or beginning with '/' as it is; any other name joined
// (joinPath) to the base's directory part, or unchanged when the base has
// none. out must hold strlen(base) + strlen(name) + 2 bytes. Returns 1.
QEL_EXPORT int vkAbsolFilNam(const char* base, const char* name, char* out);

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
