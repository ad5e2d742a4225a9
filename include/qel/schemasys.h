// QelSchema_Sys: the system schema, read once per process from the library
// directory's "defaults.qel", and the exported lookups over it.
//
// The file: line k (counting from 0) is system string k; the first 301 lines
// are read (strings 0 to 300) and a file with fewer does not load. A line is
// an optional run of decimal digits (skipped, not compared with the line's
// position), optional white space, then the text; white space at the end is
// not part of it. The text "NULL" (any case) read by a rule means "no value".
// String 2 holds the file's version, 25.00.524 for this library: an older
// build of 25.00 loads with a warning, anything else fails with 360897.
//
// Lines are read through a 255-byte buffer: a line of more than 253
// characters comes in pieces of 254 characters, each piece taking a string
// number, so every later string moves up. The loader keeps that rule (the
// numbers are the file format) but reports each such line with warning
// 360908, naming the string number of its first piece.
//
// Thirty-seven of the strings are converted by typed rules (the definition
// collector, schemadbdef.h) into the schema's element, the defaults every
// environment and database schema inherits. The default operator's name
// (string 3) becomes its code 0 to 4 and the maximum of postings (string
// 272) is kept between 1000 and 1000000.
//
// Process registration: the constructor makes the object the process's
// system schema (vkGlobalSchema), the destructor clears the registration.
// The strings and the schema are read-only once loaded.
#ifndef QEL_SCHEMASYS_H
#define QEL_SCHEMASYS_H

#include "qel25m.h"

#include <cstdint>

#include "qel/schema.h"
#include "qel/system_strings.h"
#include "qel/vekstring.h"

class QelSchemaDbDefCollector;

// Result numbers of the system schema.
enum : int32_t {
    kSysErrLoad = 360821,         // wraps the failure of a load step
    kSysErrNotFound = 360822,     // %1 = file name
    kSysErrOpen = 360823,         // %1 = resolved name; wraps the open's result
    kSysErrNoRoom = 360827,       // pool or table not allocated, or a string does not fit
    kSysErrNotFieldRule = 360828, // %1 = line (string number), %2 = the text
    kSysWarnOperator = 360836,    // %1 = the default operator's name
    kSysErrVersion = 360897,      // %1 file, %2 directory, %3 found, %4 expected
    kSysWarnLongLine = 360908,    // %1 = string number of the first piece, %2 = file name
};

class QEL_EXPORT QelSchema_Sys : public QelSchema {
public:
    static constexpr long kStringCount = 301;
    static constexpr long kMajor = 25;
    static constexpr long kMinor = 0;
    static constexpr long kBuild = 524;

    // An empty schema without parent, no strings, auditing 0; registers
    // itself as the process's system schema (replacing an earlier one).
    QelSchema_Sys(const VekString& directory, const VekString& fileName);
    // The copy takes the names, the strings (a copy of its own), the
    // auditing flag, the element and the persistent part (shared). It does
    // not register itself.
    QelSchema_Sys(const QelSchema_Sys& other);
    QelSchema_Sys& operator=(const QelSchema_Sys&) = delete;

    // Loads the strings, converts them, checks the version and resolves the
    // typed settings, stopping at the first failure, which comes wrapped in
    // 360821. A failed load leaves what the failing step had made.
    [[nodiscard]] VekMsg* load();

    // System string n; "" when n is not in 0 .. count - 1.
    const char* string(long n) const;
    long count() const { return count_; }
    const VekString& directory() const { return directory_; }
    const VekString& fileName() const { return fileName_; }

    // The element's flag-8 entries, built on first use and cached (shared).
    QelSchemaElt persistentSchema();

    // The auditing flag cached by load.
    int apiCallAuditing() const override { return auditing_; }

protected:
    // Frees the strings, clears the registration (whichever schema it
    // named), releases the persistent part and the QelSchema part.
    ~QelSchema_Sys() override;

private:
    [[nodiscard]] VekMsg* loadStrings();
    [[nodiscard]] VekMsg* parseStrings();
    [[nodiscard]] VekMsg* checkVersion();
    [[nodiscard]] VekMsg* resolve();
    void delStrings();

    // 0 when string n is empty or "NULL" (any case); else the value is the
    // string, the key text schemaKey(key) when key is not 0, and 1.
    int getRule(long n, long key, VekString& keyText, VekString& value) const;
    // apply(key text, value) when getRule gives a value; success otherwise.
    template <class Apply>
    [[nodiscard]] VekMsg* withRule(long n, long key, Apply apply) const;
    [[nodiscard]] VekMsg* putRuleString(QelSchemaDbDefCollector& c, long n, long key, long flags);
    [[nodiscard]] VekMsg* putRuleNumber(QelSchemaDbDefCollector& c, long n, long key, long flags);
    [[nodiscard]] VekMsg* putRuleBoolean(QelSchemaDbDefCollector& c, long n, long key, long flags);
    [[nodiscard]] VekMsg* putRuleNumList(QelSchemaDbDefCollector& c, long n, long key, long flags);
    [[nodiscard]] VekMsg* addRuleAssoc(QelSchemaDbDefCollector& c, long n, long key, long flags);
    [[nodiscard]] VekMsg* putRuleLanguage(QelSchemaDbDefCollector& c, long n);
    [[nodiscard]] VekMsg* putRuleIndexSize(QelSchemaDbDefCollector& c, long n);
    [[nodiscard]] VekMsg* putRuleHitList(QelSchemaDbDefCollector& c, long n);
    [[nodiscard]] VekMsg* putRulePartition(QelSchemaDbDefCollector& c, long n);
    [[nodiscard]] VekMsg* putRuleFieldList(QelSchemaDbDefCollector& c, long n);
    [[nodiscard]] VekMsg* putRuleField(QelSchemaDbDefCollector& c, long n);
    [[nodiscard]] VekMsg* addOperator(QelSchemaDbDefCollector& c, long n, long key);

    VekString directory_;
    VekString fileName_;
    int32_t count_ = 0;
    char* pool_ = nullptr;
    unsigned long poolSize_ = 0;
    const char** table_ = nullptr;
    int32_t auditing_ = 0;
    QelSchemaElt persistent_;
    bool persistentBuilt_ = false;
};

// The key text of schema key n: the raw text of message n.
QEL_EXPORT const VekString schemaKey(long n);
// The registered system schema, or null.
QEL_EXPORT QelSchema_Sys* vkGlobalSchema();
// The value stored under the key in the system schema; nil when absent or
// when no system schema is registered.
QEL_EXPORT QelSchemaElt vkGlobalValue(const VekString& name);
QEL_EXPORT QelSchemaElt vkGlobalValue(long key);

#endif
