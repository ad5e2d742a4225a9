// VekFilename: names split into parts, the current directory, and the
// enumeration of matching directory entries.
#include "qel/filename.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

// Splits a file name into path, name and extension, kept so that joining them gives the text back,
// and lists the directory entries that match name plus extension. The first next() opens the
// directory and keeps its handle and pattern in search_; each match then overwrites name_ and
// extension_, which is why the pattern needs its own copy. A search belongs to one object: copies
// take the parts alone, and reset() ends it.
struct VekFilename::Search {
    DIR* dir;
    std::string pattern;
};

VekFilename::VekFilename() { split("*.*"); }

VekFilename::VekFilename(const char* text) { split(text ? text : "*.*"); }

VekFilename::VekFilename(const VekFilename& other)
    : drive_(other.drive_), path_(other.path_), name_(other.name_), extension_(other.extension_) {}

// The self-check matters: reset() would otherwise close the object's own running search.
VekFilename& VekFilename::operator=(const VekFilename& other) {
    if (this != &other) {
        reset();
        drive_ = other.drive_;
        path_ = other.path_;
        name_ = other.name_;
        extension_ = other.extension_;
        stale_ = true;
    }
    return *this;
}

VekFilename::~VekFilename() { reset(); }

bool VekFilename::operator==(const VekFilename& other) const {
    return drive_ == other.drive_ && path_ == other.path_ && name_ == other.name_ &&
           extension_ == other.extension_;
}

VekString VekFilename::fullname() const {
    VekString full;
    full.reserve(drive_.size() + path_.size() + name_.size() + extension_.size());
    full.append(drive_);
    full.append(path_);
    full.append(name_);
    full.append(extension_);
    return full;
}

void VekFilename::split(const char* text) {
    std::string t = text;
    std::size_t slash = t.rfind('/');
    std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    drive_.clear();
    path_ = t.substr(0, start);
    std::string rest = t.substr(start);
    // Leading dots belong to the name (".profile", "..").
    std::size_t lead = rest.find_first_not_of('.');
    // "/a/b.tar.gz" gives path "/a/", name "b.tar" and extension ".gz". For ".profile" the last
    // dot (0) lies before the first other character (1), so the whole is the name.
    std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos || lead == std::string::npos || dot < lead) {
        name_ = rest;
        extension_.clear();
    } else {
        name_ = rest.substr(0, dot);
        extension_ = rest.substr(dot);
    }
    stale_ = true;
}

void VekFilename::setDrive(const char*) {
    drive_.clear();
    stale_ = true;
}

void VekFilename::setName(const char* name) {
    name_ = name ? name : "";
    stale_ = true;
}

void VekFilename::setExtension(const char* extension) {
    extension_ = extension ? extension : "";
    stale_ = true;
}

void VekFilename::setPath(const char* path) {
    path_ = path ? path : "";
    // fullname() joins the parts without a separator, so a non-empty path must end in '/'.
    if (!path_.empty() && path_.back() != '/') path_ += '/';
    stale_ = true;
}

void VekFilename::prependPath(const VekString& text) {
    if (text.empty()) return;
    VekString p = text;
    if (p.back() != '/') p += '/';
    p += path_;
    setPath(p.c_str());
}

int VekFilename::isPathRelative() const { return path_.empty() || path_[0] != '/'; }

// Fills only the empty parts: "data" with "/u/x.txt" becomes "/u/data.txt". With null text only
// the path can be filled, as the current directory has no name part.
void VekFilename::applyDefault(const char* text) {
    VekString cwd;
    if (!text) {
        cwd = getDefault();
        text = cwd.c_str();
    }
    VekFilename d(text);
    if (drive_.empty()) drive_ = d.drive_;
    if (path_.empty()) path_ = d.path_;
    if (name_.empty()) name_ = d.name_;
    if (extension_.empty()) extension_ = d.extension_;
    stale_ = true;
}

VekString VekFilename::normalize(const char* text) { return VekString(text); }

VekString VekFilename::getDefault() {
    char* cwd = ::getcwd(nullptr, 0);  // as long as it is
    if (!cwd) return VekString();
    VekString d = cwd;
    std::free(cwd);
    // Without the final '/', split() would take the last directory for a file name.
    if (d.empty() || d.back() != '/') d += '/';
    return d;
}

int VekFilename::setDefault(const char* directory) {
    return directory && ::chdir(directory) == 0 ? 1 : 0;
}

// Gives 0 for a missing name or a directory as well as for an empty file, and -1 above 4294967295
// bytes.
long VekFilename::fileSize(const char* name) {
    struct stat st;
    if (!name || ::stat(name, &st) != 0 || S_ISDIR(st.st_mode)) return 0;
    if (static_cast<uint64_t>(st.st_size) > UINT32_MAX) return -1;
    return static_cast<long>(st.st_size);
}

int VekFilename::next(VekString& text) {
    if (!search_) {
        std::string dir = drive_;
        dir += path_;
        DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
        if (!d) return 0;
        std::string pattern = name_;
        pattern += extension_;
        // fnmatch would demand a dot for "*.*" and pass over "README".
        if (pattern == "*.*") pattern.resize(1);  // every name: "*"
        search_ = new Search{d, pattern};
        stale_ = false;
    }
    while (struct dirent* e = ::readdir(search_->dir)) {
        // FNM_PERIOD keeps "*" from matching names with a leading dot, "." and ".." included.
        if (::fnmatch(search_->pattern.c_str(), e->d_name, FNM_PERIOD) != 0) continue;
        VekFilename found(e->d_name);
        name_ = found.name_;
        extension_ = found.extension_;
        text = fullname();
        return 1;
    }
    // The search stays open here. To list again, call reset() and set the pattern anew, since the
    // parts now hold the last match.
    return 0;
}

void VekFilename::reset() {
    if (search_) {
        ::closedir(search_->dir);
        delete search_;
        search_ = nullptr;
    }
}
