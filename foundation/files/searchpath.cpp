// VekSearchPath: directories in order, and the lookup of relative names.
#include "qel/searchpath.h"

#include "qel/vekfile.h"

// Reserves room without adding entries: the path starts empty, and capacity is no upper limit.
VekSearchPath::VekSearchPath(unsigned capacity) { entries_.reserve(capacity); }

VekSearchPath::VekSearchPath(const VekString& directory) {
    entries_.reserve(64);
    entries_.emplace_back(directory.c_str());
}

VekSearchPath::VekSearchPath(const VekSearchPath& other) : entries_(other.entries_) {}

VekSearchPath& VekSearchPath::operator=(const VekString& directory) {
    entries_.clear();
    entries_.emplace_back(directory.c_str());
    return *this;
}

VekSearchPath& VekSearchPath::operator=(const VekSearchPath& other) {
    if (this != &other) entries_ = other.entries_;
    return *this;
}

VekSearchPath& VekSearchPath::operator+=(const VekString& directory) {
    entries_.emplace_back(directory.c_str());
    return *this;
}

VekSearchPath& VekSearchPath::operator+=(const VekSearchPath& other) {
    // A copy first: appending a path to itself doubles it.
    std::vector<VekFilename> added = other.entries_;
    // The range given to insert() must not point into entries_ itself, because growing the vector
    // would invalidate it; added keeps it separate.
    entries_.insert(entries_.end(), added.begin(), added.end());
    return *this;
}

VekString VekSearchPath::resolve(const VekString& name) const {
    // An empty name gives the same empty string as a failed lookup.
    if (name.empty()) return VekString();
    return resolve(VekFilename(name.c_str()));
}

VekString VekSearchPath::resolve(const VekFilename& name) const {
    if (!name.name().empty() && name.isPathRelative()) {
        for (const VekFilename& entry : entries_) {
            // A fresh copy for each directory, since prependPath changes the object and prefixes
            // would otherwise pile up.
            VekFilename candidate(name);
            candidate.prependPath(entry.fullname());
            VekString full = candidate.fullname();
            // A false result from VekFileExists is what counts as found. The first match ends the
            // search, so with directories a and b, both holding the file, the one in a is
            // returned.
            if (!VekFileExists(full.c_str())) return full;
        }
        return VekString();
    }
    // Names that are not relative, or have no name part, are checked as they stand, without the
    // directories.
    VekString full = name.fullname();
    return VekFileExists(full.c_str()) ? VekString() : full;
}

VekString VekSearchPath::path(char separator) const { return path(VekString(1, separator)); }

VekString VekSearchPath::path(const VekString& separator) const {
    VekString joined;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        // The separator goes between entries, not at the ends: a single entry comes back without
        // one, and an empty path gives an empty string.
        if (i) joined += separator;
        joined += entries_[i].fullname();
    }
    return joined;
}
