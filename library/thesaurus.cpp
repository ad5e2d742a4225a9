// A database's thesaurus: a sorted text file of "key TAB text" lines that
// the query language substitutes words from, opened with the database (from
// the settings) or by the client, and the C calls over it.
//
// Lines are in the order of compareThesaurusLine over their keys; a line
// that starts with a tab continues the entry of the line before it. The
// substitution of a word is the text after the first tab of its entry's
// lines: the line found, every following line with the same key (the same
// bytes), and the continuation lines, joined without separators. A file
// name from the settings or from a client only selects which file is read.
#include <cstring>
#include <new>
#include <string>

#include "foundation/cboundary.h"
#include "foundation/files/sortedtextfile.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/librarymessages.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/schema.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel25m.h"

namespace {

constexpr long kThesaurusKey = 360807;   // 0x58167: << name = file >>
constexpr long kMaxLineLength = 256;
constexpr long kNumberWidth = 10;        // numbers compare right-justified with "0"

// The pair (name = file) of the first entry of the thesaurus setting; nil
// when the settings name none.
QelSchemaElt thesaurusEntry(const iDB& db) {
    if (!db.schema()) return QelSchemaElt();
    QelSchemaElt value = db.schema()->getAssocValue(schemaKeyElt(kThesaurusKey));
    if (value.isNil() || value.elements() < 1) return QelSchemaElt();
    QelSchemaElt first = value.nth(1);
    if (first.isNil() || first.elements() < 2) return QelSchemaElt();
    return first;
}

void stripLineEnd(std::string& s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
}

}  // namespace

// Compares the key (as the query gives it) with the key of a line: the
// line's key converted into the language's text form and canonized, a number
// right-justified to ten characters with "0", by the language's collation.
int compareThesaurusLine(void* context, const char* key, const char* lineKey) {
    auto* db = static_cast<iDB*>(context);
    const QelLanguageSystem* ls = db ? db->languageSystem() : nullptr;
    const auto* a = reinterpret_cast<const unsigned char*>(key);
    const auto* b = reinterpret_cast<const unsigned char*>(lineKey);
    const long an = static_cast<long>(std::strlen(key)), bn = static_cast<long>(std::strlen(lineKey));
    if (!ls) {
        const int c = std::memcmp(a, b, static_cast<size_t>(an < bn ? an : bn));
        return c ? c : (an < bn ? -1 : an > bn ? 1 : 0);
    }
    QelTextBuffer ta(a, an, QelTextBuffer::kOwnedMaxsize);
    QelTextBuffer tb;
    VekMsg* m = nullptr;
    if (bn > 0 && ls->fromCString(tb, b, bn) <= 0) m = VekError(kVekErrOutOfMemory, nullptr);
    if (!m) m = ls->canonize(tb);
    long number = 0;
    if (!m && tb.length() > 0 && ls->isNumber(number, tb.data(), tb.length())) {
        const long chars = ls->charCount(tb.data(), tb.length());
        QelTextBuffer zero;
        if (chars < kNumberWidth) {
            if (ls->fromCChar(zero, '0') <= 0) m = VekError(kVekErrOutOfMemory, nullptr);
        }
        if (!m && chars < kNumberWidth) {
            std::string padded;
            for (long i = chars; i < kNumberWidth; ++i)
                padded.append(reinterpret_cast<const char*>(zero.data()), static_cast<size_t>(zero.length()));
            padded.append(reinterpret_cast<const char*>(tb.data()), static_cast<size_t>(tb.length()));
            m = tb.copyFrom(reinterpret_cast<const unsigned char*>(padded.data()), static_cast<long>(padded.size()));
        }
    }
    long result = 0;
    if (!m) m = ls->compareText(ta, tb, result, -1);

    if (m) {
        // The search cannot go on sensibly; it ends at this line.
        VekReportTrouble(m);
        return -1;
    }
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

VekMsg* iDB::openThesaurus() {
    QelSchemaElt entry = thesaurusEntry(*this);
    if (entry.isNil()) return nullptr;
    const VekString file = entry.nth(2).string();
    const VekString found = file.empty() ? VekString() : resolvePath(file, 0);
    if (found.empty()) return VekErrorArgs(kDbThesaurusNotFound, {file.c_str()});
    return openThesaurusFile(found);
}

VekMsg* iDB::openThesaurusFile(const VekString& file) {
    closeThesaurus();
    VekMsg* result = nullptr;
    auto* t = new (std::nothrow)
        QelSortedTextFile(file.c_str(), '\t', kMaxLineLength, compareThesaurusLine, this, result);
    if (!t) return VekErrorArgs(kDbThesaurusNotOpened, {file.c_str()}, VekError(kVekErrOutOfMemory, nullptr));
    if (result || !t->isOpen()) {
        delete t;
        if (!result) result = VekError(kVekErrOutOfMemory, nullptr);
        return VekErrorArgs(kDbThesaurusNotOpened, {file.c_str()}, result);
    }
    thesaurus_ = t;
    return nullptr;
}

int iDB::closeThesaurus() {
    delete thesaurus_;
    thesaurus_ = nullptr;
    return 0;
}

bool iDB::thesaurusLookup(const std::string& word, std::string& out) {
    out.clear();
    if (!thesaurus_ || !thesaurus_->isOpen() || word.empty()) return false;
    const QelLanguageSystem* ls = languageSystem_;
    const unsigned long width = ls && ls->maxBytesPerCharacter() > 0 ? ls->maxBytesPerCharacter() : 1;
    std::string line(width * 512, '\0');
    // The key ends at the word's first NUL, as a C text does.
    const std::string key(word.c_str());
    if (!thesaurus_->find(key.c_str(), line.data(), line.size())) return false;
    std::string collected;
    for (bool first = true;; first = false) {
        if (!first && !thesaurus_->readLine(line.data(), line.size())) break;
        std::string l(line.c_str());
        stripLineEnd(l);
        const size_t tab = l.find('\t');
        if (tab == std::string::npos) break;
        // The line found, a continuation line, or one more line of the key.
        if (!first && tab != 0 && l.compare(0, tab, key) != 0) break;
        collected.append(l, tab + 1, std::string::npos);
    }
    if (collected.empty()) return false;
    if (!ls) {
        out = collected;
        return true;
    }
    QelTextBuffer text;
    if (ls->fromCString(text, reinterpret_cast<const unsigned char*>(collected.data()),
                        static_cast<long>(collected.size())) <= 0) {
        VekReportWarning(VekError(kVekErrOutOfMemory, nullptr));
        return false;
    }
    if (VekMsg* m = ls->canonize(text)) {
        VekReportWarning(m);
        return false;
    }
    out.assign(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(text.length()));
    return !out.empty();
}

// ---- The C calls ---------------------------------------------------------------------------

extern "C" int sOpenThesaurusDB(iDB* handle, const char* name) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (!handle) return 1;
        iDB* db = qelDatabaseArgument(handle).db;
        if (!db || !db->isOpen() || !name || !*name) return 0;
        // A name without a folder is looked for where the database's files
        // are, then in the library directory; one found nowhere is opened as
        // given, and fails if it does not exist.
        VekString file(name);
        VekString found = db->resolvePath(file, 0);
        if (VekMsg* m = db->openThesaurusFile(found.empty() ? file : found)) {
            VekReportWarning(m);
            return 0;
        }
        return 1;
    });
}

extern "C" int sCloseThesaurusDB(iDB* handle) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        if (iDB* db = qelDatabaseArgument(handle).db) db->closeThesaurus();
        return 1;
    });
}

extern "C" int sGetThesNameDB(iDB* handle, char* buffer) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        iDB* db = qelDatabaseArgument(handle).db;
        if (!db || !buffer || !db->isOpen()) return 0;
        QelSchemaElt entry = thesaurusEntry(*db);
        if (entry.isNil()) return 0;
        const VekString name = entry.nth(1).string();
        const VekString file = entry.nth(2).string();
        auto put = [](char* field, size_t size, const char* text) {
            const size_t n = strnlen(text, size - 1);
            std::memcpy(field, text, n);
            std::memset(field + n, 0, size - n);
        };
        put(buffer, 100, name.c_str());
        put(buffer + 100, 240, file.c_str());
        return 1;
    });
}
