// The database's hierarchy, search domain and document-header provider,
// their re-initialisation, and the record seam the header kinds read
// through.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "foundation/files/sortedtextfile.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/docheader.h"
#include "library/heirfile.h"
#include "library/heirhandle.h"
#include "library/librarymessages.h"
#include "library/searchdomain.h"
#include "qel/errorhandler.h"
#include "qel/filename.h"
#include "qel/schemasys.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"

namespace {

constexpr long kKeyHeader = 0x580c6;

// An error from the check only means that the file is not there, so the message is dropped instead
// of reported.
bool exists(const VekString& name) {
    if (name.empty()) return false;
    if (VekMsg* m = VekFileExists(name.c_str())) {
        vkIgnore(m);
        return false;
    }
    return true;
}

// A relative name none of whose parts is "..".
bool staysInside(const char* name) {
    if (!name || !*name || name[0] == '/') return false;
    const char* p = name;
    while (*p) {
        const char* end = std::strchr(p, '/');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        // Whole path parts are compared: "a/../b" is refused, while "a..b/c" passes.
        if (n == 2 && p[0] == '.' && p[1] == '.') return false;
        if (!end) break;
        p = end + 1;
    }
    return true;
}

}  // namespace

// Builds the name of a file beside the database. A name that is absolute, empty or climbs out with
// ".." is reported, and out stays empty.
int iDB::folderFileName(const char* name, VekString& out) {
    out.clear();
    if (!staysInside(name)) {
        VekReportWarning(VekErrorArgs(kDbFileOutsideFolder, {name ? name : "", this->name()}));
        return 0;
    }
    std::vector<char> dir(path_.size() + 2, 0);
    pathDirectory(path_.c_str(), dir.data());
    // A path without a directory part means the current folder. With path "/data/docs", the name
    // "x.txt" becomes "/data/x.txt".
    std::string joined = dir[0] ? dir.data() : ".";
    if (joined.back() != '/') joined += '/';
    out = VekString(joined + name);
    return 1;
}

VekString iDB::hierarchyFileName() const {
    std::string name = path_.substr(0, 240) + ".hir";
    // The result is held to 239 bytes, so the suffix fits whole for paths of up to 235 bytes.
    if (name.size() > 239) name.resize(239);
    return VekString(name);
}

int iDB::openHierarchy() {
    closeHierarchy();
    const VekString file = hierarchyFileName();
    // A database without a hierarchy file is normal: the answer is 1 and hierarchy_ stays null, so
    // users of it must test for that.
    if (!exists(file)) return 1;
    hierarchy_ = qelOpenHeirHandle(this, file.c_str(), file.c_str());
    if (!hierarchy_) {
        if (errHandler()) errHandler()->internal(kQelMsgDbHierarchyNotOpened, {file.c_str()});
        return 0;
    }
    return 1;
}

void iDB::closeHierarchy() {
    (void)qelCloseHeirHandle(hierarchy_);  // a reading stream: nothing to write
    hierarchy_ = nullptr;
}

// Replaces any earlier domain with a fresh one, which reinitialize() relies on.
int iDB::createSearchDomain() {
    destroySearchDomain();
    domain_ = new (std::nothrow) QelSearchDomain();
    if (!domain_) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        if (errHandler()) errHandler()->internal(kQelMsgDbNoSearchDomain, {name()});
        return 0;
    }
    return 1;
}

void iDB::destroySearchDomain() {
    delete domain_;
    domain_ = nullptr;
}

// Takes ownership of the provider. Passing the current one again must do nothing, or it would be
// deleted while still in use.
void iDB::setHeaderProvider(QelDocHeader* provider) {
    if (provider == header_) return;
    delete header_;
    header_ = provider;
}

VekMsg* iDB::makeHeaderProvider() {
    QelSchemaElt settings;
    if (VekMsg* m = readSettings(settings)) return m;
    QelSchemaElt value = settings.getAssocValue(schemaKeyElt(kKeyHeader));
    int32_t kind = 0;
    // Element 1 of the setting is the provider kind and must be a number; element 2, the file
    // name, is optional.
    if (value.isNil() || !value.nth(1).numericValue(kind)) return VekErrorArgs(kDbNoHeaderSetting, {name()});
    VekString file;
    QelSchemaElt fileElt = value.nth(2);
    if (!fileElt.isNil()) (void)fileElt.stringValue(file);
    QelDocHeader* provider = makeDocHeader(errHandler(), this, kind, file.c_str());
    // The new provider is checked before it is installed, so on failure the old one stays in
    // place.
    if (!provider || !provider->created()) {
        delete provider;
        return VekErrorArgs(kDbNoHeaderProvider, {name(), std::to_string(kind).c_str()});
    }
    setHeaderProvider(provider);
    return nullptr;
}

// Failures of the header provider and language system are only reported. Those of the thesaurus,
// hierarchy and search domain return 0 at once, and the stores are then not reopened.
int iDB::reinitialize() {
    if (header_ && !header_->reopen() && errHandler()) errHandler()->internal(kQelMsgDbHeaderNotReopened);
    if (languageSystem_) {
        if (VekMsg* m = languageSystem_->forkInitialize()) VekReportWarning(m);
    }
    if (thesaurus_) {
        if (VekMsg* m = thesaurus_->reopen()) {
            VekReportWarning(VekErrorArgs(kDbThesaurusNotOpened, {name()}, m));
            return 0;
        }
    }
    if (hierarchy_ && !hierarchy_->file->reopen()) {
        if (errHandler()) errHandler()->internal(kQelMsgDbHierarchyNotReopened);
        return 0;
    }
    // Only a database that already had a search domain gets a new one.
    if (domain_ && !createSearchDomain()) return 0;
    return reopenStores();
}
