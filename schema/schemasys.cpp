// The system schema: the numbered system strings of "defaults.qel" and the
// schema built from them, with the process-wide lookups over it.
#include "qel/schemasys.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/cboundary.h"
#include "schema/schemadbdef.h"
#include "qel/searchpath.h"
#include "qel/textfile.h"
#include "qel/vekerror.h"
#include "qel/vekfile.h"
#include "foundation/systemstrings.h"
#include "foundation/vkstrings.h"

namespace {

// The process's system schema.
QelSchema_Sys* gSystemSchema = nullptr;

// The shared empty string of every missing system string. Callers receive
// it as char*, so it is reset before it is handed out.
char gEmpty[1] = {0};
char* emptyString() {
    gEmpty[0] = 0;
    return gEmpty;
}

// The set covers the line end too, so trimming a line with it also takes off a closing "\n" or
// "\r\n".
constexpr const char* kWhiteSpace = " \t\n\v\f\r";
// Size handed to getLine. A piece that fills it is 254 characters and a NUL, which is what the cut
// test in loadStrings looks for.
constexpr unsigned long kLineBuffer = 255;

// Schema keys the loading reads back.
constexpr long kKeyDefaultOp = 360606;
constexpr long kKeyPostMax = 360754;
constexpr long kKeyAuditing = 360555;

// strchr also finds the NUL that ends kWhiteSpace, so c is tested against 0 first. Without that,
// the loop that skips leading blanks would run over the end of the text.
bool isWhiteSpace(char c) { return c != 0 && std::strchr(kWhiteSpace, c) != nullptr; }

// How a system string becomes a setting.
enum class Rule {
    kString,
    kBoolean,
    kNumber,
    kNumList,
    kAssoc,
    kIndexSize,
    kHitList,
    kField,
    kPartition,
    kFieldList,
    kLanguage
};

// One setting to be made. The string number serves twice, as the index into the string table and
// as the line number given to the collector. A key of 0 marks rules whose collector call takes no
// key, and their flags are not passed on either.
struct RuleRow {
    long string;
    Rule rule;
    long key;
    long flags;
};

// The rules, in the order they are applied.
constexpr RuleRow kRules[] = {
    {89, Rule::kString, 360802, 0},    {131, Rule::kString, 360801, 0},
    {130, Rule::kBoolean, 360555, 0},  {3, Rule::kString, 360606, 4},
    {185, Rule::kBoolean, 360641, 12}, {287, Rule::kBoolean, 360770, 12},
    {272, Rule::kNumber, 360754, 0},   {8, Rule::kNumber, 360599, 0},
    {224, Rule::kNumList, 360587, 0},  {225, Rule::kNumList, 360676, 0},
    {290, Rule::kNumList, 360752, 0},  {175, Rule::kNumList, 360745, 0},
    {176, Rule::kNumList, 360744, 0},  {190, Rule::kString, 360552, 0},
    {76, Rule::kNumber, 360658, 8},    {104, Rule::kBoolean, 360655, 8},
    {167, Rule::kIndexSize, 0, 0},     {179, Rule::kHitList, 0, 0},
    {181, Rule::kField, 0, 0},         {182, Rule::kAssoc, 360807, 12},
    {183, Rule::kPartition, 0, 0},     {184, Rule::kFieldList, 0, 0},
    {177, Rule::kNumList, 360610, 0},  {180, Rule::kBoolean, 360618, 8},
    {33, Rule::kLanguage, 0, 0},       {81, Rule::kString, 360789, 0},
    {300, Rule::kNumber, 360833, 0},   {198, Rule::kNumber, 360692, 0},
    {209, Rule::kNumber, 360688, 0},   {220, Rule::kNumber, 360768, 0},
    {199, Rule::kNumber, 360701, 0},   {200, Rule::kNumber, 360691, 0},
    {202, Rule::kNumber, 360687, 0},   {204, Rule::kNumber, 360700, 0},
    {207, Rule::kNumber, 360699, 0},   {270, Rule::kString, 360803, 0},
    {273, Rule::kNumber, 360784, 0},
};
// A row added to or taken from the table must change this count as well, so the table cannot
// change length unnoticed.
static_assert(sizeof(kRules) / sizeof(kRules[0]) == 37, "the system schema has 37 rules");

// The operator names the default operator may give, with their codes.
constexpr struct {
    // The operator name is itself a system string, so the spelling compared comes from the loaded
    // strings. resolve takes the first row that matches.
    long string;
    int32_t code;
} kOperators[] = {{53, 1}, {56, 2}, {54, 0}, {234, 3}, {236, 4}};

}  // namespace

namespace {
// What the foundation's system-string lookups read (vkstring): the strings
// and the auditing flag of the registered system schema.
const char* registeredString(long n) { return gSystemSchema ? gSystemSchema->string(n) : nullptr; }
// Answers 0, auditing off, while no system schema is registered.
int registeredAuditing() { return gSystemSchema ? gSystemSchema->apiCallAuditing() : 0; }
}  // namespace

// ---- Construction --------------------------------------------------------------------------

QelSchema_Sys::QelSchema_Sys(const VekString& directory, const VekString& fileName)
    : QelSchema(nullptr), directory_(directory), fileName_(fileName) {
    // Registration comes at construction, not after load, so string lookups made through the
    // foundation while load is still parsing already reach this object's strings. A system schema
    // constructed later takes the registration over.
    gSystemSchema = this;
    vkSetSystemStringSource(&registeredString, &registeredAuditing);
}

// Copies the strings into a pool of its own, so neither object depends on the other's lifetime.
// The copy does not register itself: the process keeps the system schema it had. A source without
// a table gives a copy without strings.
QelSchema_Sys::QelSchema_Sys(const QelSchema_Sys& other)
    : QelSchema(other),
      directory_(other.directory_),
      fileName_(other.fileName_),
      auditing_(other.auditing_),
      persistent_(other.persistent_),
      persistentBuilt_(other.persistentBuilt_) {
    if (!other.table_) return;
    pool_ = new (std::nothrow) char[other.poolSize_ ? other.poolSize_ : 1];
    table_ = new (std::nothrow) const char*[kStringCount];
    // A constructor has no message to return, so the shortage is reported as a warning. The copy
    // then keeps its settings, but string answers with the empty string for each number.
    if (!pool_ || !table_) {
        delStrings();
        VekReportWarning(VekError(kSysErrNoRoom, nullptr));
        return;
    }
    std::memcpy(pool_, other.pool_, other.poolSize_);
    poolSize_ = other.poolSize_;
    for (long n = 0; n < other.count_; ++n) {
        const char* s = other.table_[n];
        // Entries are moved over by their offset: one that points 40 bytes into the other pool
        // comes to point 40 bytes into this one. An entry that lies outside the other pool stands
        // for the shared empty string and stays so.
        table_[n] = (s >= other.pool_ && s < other.pool_ + other.poolSize_) ? pool_ + (s - other.pool_)
                                                                             : gEmpty;
    }
    count_ = other.count_;
}

QelSchema_Sys::~QelSchema_Sys() {
    delStrings();
    // Only this schema's own registration is cleared: a newer system schema
    // that replaced it stays the process's one.
    if (gSystemSchema == this) gSystemSchema = nullptr;
    persistent_.becomeNil();
}

// Leaves the object as if nothing had been loaded, so it can be called repeatedly. Setting count_
// to 0 matters twice: string then refuses all numbers, and the loop in loadStrings starts filling
// at entry 0.
void QelSchema_Sys::delStrings() {
    delete[] pool_;
    delete[] table_;
    pool_ = nullptr;
    table_ = nullptr;
    poolSize_ = 0;
    count_ = 0;
}

// Gives the shared empty string, not null, for a number out of range or before loading, so callers
// can read the first character without a test. Other results point into the pool and end with it,
// at the next delStrings.
const char* QelSchema_Sys::string(long n) const {
    // Missing entries are known by the address of gEmpty. They go through emptyString so that a
    // caller's write into the shared buffer is undone first.
    if (n < 0 || n >= count_ || !table_ || table_[n] == gEmpty) return emptyString();
    return table_[n];
}

// Selects the persistent part at the first call and keeps it. The flag, not the value, tells that
// this was done, so an empty selection is not made again. parseStrings clears the flag when it
// puts in a new schema.
QelSchemaElt QelSchema_Sys::persistentSchema() {
    if (!persistentBuilt_) {
        persistent_ = schema().selectByFlags(kQelSchEltPersistentBit, 0);
        persistentBuilt_ = true;
    }
    return persistent_;
}

// ---- Loading -------------------------------------------------------------------------------

VekMsg* QelSchema_Sys::load() {
    // The order is fixed: parsing needs the string table, the version is string 2, and resolve
    // overwrites entries of the schema that parseStrings has set. The first failure stops the rest
    // and is wrapped in the load error. What earlier steps have stored stays in the object.
    VekMsg* r = loadStrings();
    if (!r) r = parseStrings();
    if (!r) r = checkVersion();
    if (!r) r = resolve();
    if (r) return VekErrorArgs(kSysErrLoad, {}, r);
    return nullptr;
}

VekMsg* QelSchema_Sys::loadStrings() {
    VekSearchPath path(4u);
    path += directory_;
    const VekString resolved = path.resolve(fileName_);
    if (resolved.empty()) return VekErrorArgs(kSysErrNotFound, {fileName_.c_str()});

    VekTextFile* file = nullptr;
    if (VekMsg* r = VekTextFileOpenRead(resolved.c_str(), file, 1024, 0))
        return VekErrorArgs(kSysErrOpen, {resolved.c_str()}, r);
    VekFileOffset length;
    // From here on the file holds a reference that has to be dropped before each return.
    if (VekMsg* r = file->getLength(length)) {
        file->removeReference();
        return r;
    }

    // The old strings go only once the new file is open and its length known, so a missing or
    // unreadable file leaves the earlier strings in place.
    delStrings();
    // One byte more per string than the file holds: a line cut in pieces
    // and a last line without its line end each need a NUL of their own.
    const int64_t bytes = length.asInt64();
    // A negative length counts as 0. A file of 5000 bytes gets 5000 + kStringCount + 1 bytes.
    const unsigned long poolSize =
        static_cast<unsigned long>(bytes > 0 ? bytes : 0) + static_cast<unsigned long>(kStringCount) + 1;
    pool_ = new (std::nothrow) char[poolSize];
    table_ = new (std::nothrow) const char*[kStringCount];
    if (!pool_ || !table_) {
        delStrings();
        file->removeReference();
        return VekError(kSysErrNoRoom, nullptr);
    }
    poolSize_ = poolSize;

    unsigned long used = 0;
    bool cutBefore = false;  // the previous piece was cut from a long line
    char line[kLineBuffer];
    while (count_ < kStringCount) {
        unsigned long got = 0;
        if (VekMsg* r = file->getLine(line, kLineBuffer, got)) {
            file->removeReference();
            return r;
        }
        // A piece that fills the buffer without a line end was cut from a
        // line of more than 253 characters: its rest becomes the next
        // strings and every later string moves up.
        const bool cut = got == kLineBuffer - 1 && line[got - 1] != '\n';
        // A very long line may give several cut pieces in a row, and it is warned about at the
        // first of them only.
        if (cut && !cutBefore) {
            VekReportWarning(
                VekErrorArgs(kSysWarnLongLine, {decimal(static_cast<long>(count_)).c_str(), resolved.c_str()}));
        }
        cutBefore = cut;

        char* text = line;
        while (*text >= '0' && *text <= '9') ++text;
        while (isWhiteSpace(*text)) ++text;
        // A line with nothing after its number takes no room in the pool.
        if (*text == 0) {
            table_[count_] = gEmpty;
        } else {
            char* end = text + std::strlen(text);
            while (end > text && isWhiteSpace(end[-1])) --end;
            *end = 0;
            // The text has to be copied out, since the next getLine overwrites the line buffer.
            const char* copy = appendToStringPool(pool_, text, &used, static_cast<long>(poolSize_));
            if (!copy) {
                file->removeReference();
                return VekError(kSysErrNoRoom, nullptr);
            }
            table_[count_] = copy;
        }
        // Raised after the entry is set, so when a later read fails string still sees only entries
        // that hold a pointer.
        ++count_;
    }
    file->removeReference();
    return nullptr;
}

VekMsg* QelSchema_Sys::parseStrings() {
    // The collector gathers the settings of all rules and builds one schema from them. The answer
    // of a single rule is dropped, so a string that cannot be used does not stop the rules after
    // it. load sees the answer of finish.
    QelSchemaDbDefCollector c;
    for (const RuleRow& row : kRules) {
        switch (row.rule) {
            case Rule::kString: (void)putRuleString(c, row.string, row.key, row.flags); break;
            case Rule::kBoolean: (void)putRuleBoolean(c, row.string, row.key, row.flags); break;
            case Rule::kNumber: (void)putRuleNumber(c, row.string, row.key, row.flags); break;
            case Rule::kNumList: (void)putRuleNumList(c, row.string, row.key, row.flags); break;
            case Rule::kAssoc: (void)addRuleAssoc(c, row.string, row.key, row.flags); break;
            case Rule::kIndexSize: (void)putRuleIndexSize(c, row.string); break;
            case Rule::kHitList: (void)putRuleHitList(c, row.string); break;
            case Rule::kField: (void)putRuleField(c, row.string); break;
            case Rule::kPartition: (void)putRulePartition(c, row.string); break;
            case Rule::kFieldList: (void)putRuleFieldList(c, row.string); break;
            case Rule::kLanguage: (void)putRuleLanguage(c, row.string); break;
        }
    }
    VekMsg* r = c.finish();
    setSchema(c.target());
    // The persistent part was selected from the schema just replaced, so it must be selected again
    // at the next call.
    persistent_.becomeNil();
    persistentBuilt_ = false;
    return r;
}

// Accepts the file when its major, minor and build numbers equal those of the program. An older
// build of the same release passes with a warning. A newer build, another release or a text
// without two dots is an error.
VekMsg* QelSchema_Sys::checkVersion() {
    const char* found = count_ > 2 ? string(2) : "";
    bool sameRelease = false;
    long d = 0;
    if (*found) {
        char* end = nullptr;
        // The text is read in three parts, each number ending at the next dot: "7.02.118" gives 7,
        // 2 and 118. Base 10 is named so that leading zeros do not turn a part into an octal
        // number.
        const long major = std::strtol(found, &end, 10);
        const char* dot = std::strchr(found, '.');
        if (major == kMajor && dot) {
            const long minor = std::strtol(dot + 1, &end, 10);
            const char* dot2 = std::strchr(dot + 1, '.');
            if (minor == kMinor && dot2) {
                // Positive when the file is the older one. If kBuild were 120, a file of build 118
                // would give 2 and a warning, and one of build 121 would give -1 and an error.
                d = kBuild - std::strtol(dot2 + 1, &end, 10);
                sameRelease = true;
            }
        }
    }
    // d is also 0 when the text was not understood, so it counts only together with sameRelease.
    if (sameRelease && d == 0) return nullptr;

    char expected[48];
    std::snprintf(expected, sizeof expected, "%ld.%02ld.%03ld", kMajor, kMinor, kBuild);
    VekMsg* r = VekErrorArgs(kSysErrVersion, {fileName_.c_str(), directory_.c_str(), found, expected});
    if (sameRelease && d > 0) {
        // An older build of this release: usable, with a warning.
        VekReportWarning(r);
        return nullptr;
    }
    return r;
}

// Finishes the settings that the rules could only store as read: the operator name becomes a code,
// the post limit is brought into its range and the auditing flag is copied to a member.
VekMsg* QelSchema_Sys::resolve() {
    const unsigned char* name = reinterpret_cast<const unsigned char*>(string(3));
    // 0 is a valid code, the one of string 54, so -1 has to stand for no match.
    int32_t code = -1;
    for (const auto& op : kOperators) {
        if (vkStrICmp(name, reinterpret_cast<const unsigned char*>(string(op.string))) == 0) {
            code = op.code;
            break;
        }
    }
    // An unknown operator does not fail the load. It gets code 1, the same that the name in string
    // 53 gives.
    if (code < 0) {
        VekReportWarning(VekErrorArgs(kSysWarnOperator, {string(3)}));
        code = 1;
    }
    // Replaces the name stored by the rule for string 3 with its code, under the same key and with
    // the same flags value, 4.
    if (VekMsg* r = putAssoc(schemaKeyElt(kKeyDefaultOp), QelSchemaElt(code), 4)) return r;

    // Held between 1000 and 1000000: 500 becomes 1000, 2000000 becomes 1000000, and the two limits
    // themselves stay as they are.
    const long postMax = numberSetting(kKeyPostMax);
    if (postMax < 1000) {
        if (VekMsg* r = putAssoc(schemaKeyElt(kKeyPostMax), QelSchemaElt(int32_t{1000}), 0)) return r;
    } else if (postMax > 1000000) {
        if (VekMsg* r = putAssoc(schemaKeyElt(kKeyPostMax), QelSchemaElt(int32_t{1000000}), 0)) return r;
    }

    auditing_ = static_cast<int32_t>(numberSetting(kKeyAuditing));
    return nullptr;
}

// ---- Rules ---------------------------------------------------------------------------------

int QelSchema_Sys::getRule(long n, long key, VekString& keyText, VekString& value) const {
    // An empty string and the word NULL in upper or lower case both mean that the setting is not
    // given. The answer is then 0 and both outputs stay untouched. With key 0 only the value is
    // filled.
    const char* s = string(n);
    if (*s == 0 || vkStrICmp(reinterpret_cast<const unsigned char*>(s),
                             reinterpret_cast<const unsigned char*>("NULL")) == 0)
        return 0;
    value = s;
    if (key != 0) keyText = schemaKey(key);
    return 1;
}

// Each rule reads its string with getRule and hands the collector the key
// text, the value, the flags and the string number as the line.
template <class Apply>
VekMsg* QelSchema_Sys::withRule(long n, long key, Apply apply) const {
    VekString k, v;
    // A setting that is not given is no error: the collector is not called, and the schema gets no
    // entry from this rule.
    if (!getRule(n, key, k, v)) return nullptr;
    return apply(k, v);
}

VekMsg* QelSchema_Sys::putRuleString(QelSchemaDbDefCollector& c, long n, long key, long flags) {
    return withRule(n, key,
                    [&](const VekString& k, const VekString& v) { return c.putString(k, v, flags, n); });
}

VekMsg* QelSchema_Sys::putRuleNumber(QelSchemaDbDefCollector& c, long n, long key, long flags) {
    return withRule(n, key,
                    [&](const VekString& k, const VekString& v) { return c.putNumber(k, v, flags, n, 0); });
}

VekMsg* QelSchema_Sys::putRuleBoolean(QelSchemaDbDefCollector& c, long n, long key, long flags) {
    return withRule(n, key,
                    [&](const VekString& k, const VekString& v) { return c.putBoolean(k, v, flags, n); });
}

VekMsg* QelSchema_Sys::putRuleNumList(QelSchemaDbDefCollector& c, long n, long key, long flags) {
    return withRule(n, key,
                    [&](const VekString& k, const VekString& v) { return c.putNumList(k, v, flags, n); });
}

VekMsg* QelSchema_Sys::addRuleAssoc(QelSchemaDbDefCollector& c, long n, long key, long flags) {
    return withRule(n, key,
                    [&](const VekString& k, const VekString& v) { return c.addAssoc(k, v, flags, n); });
}

// This rule and the others that pass key 0 leave the first argument unnamed, since withRule hands
// them an empty key text.
VekMsg* QelSchema_Sys::putRuleLanguage(QelSchemaDbDefCollector& c, long n) {
    return withRule(n, 0, [&](const VekString&, const VekString& v) { return c.putLanguage(v, n); });
}

VekMsg* QelSchema_Sys::putRuleIndexSize(QelSchemaDbDefCollector& c, long n) {
    return withRule(n, 0, [&](const VekString&, const VekString& v) { return c.putIndexSize(v, n); });
}

VekMsg* QelSchema_Sys::putRuleHitList(QelSchemaDbDefCollector& c, long n) {
    return withRule(n, 0, [&](const VekString&, const VekString& v) { return c.putHitList(v, n); });
}

VekMsg* QelSchema_Sys::putRulePartition(QelSchemaDbDefCollector& c, long n) {
    return withRule(n, 0, [&](const VekString&, const VekString& v) { return c.putPartition(v, n); });
}

VekMsg* QelSchema_Sys::putRuleFieldList(QelSchemaDbDefCollector& c, long n) {
    return withRule(n, 0, [&](const VekString&, const VekString& v) { return c.putFieldList(v, n); });
}

// A value in single quotes loses them; a text that is no field rule is
// refused.
VekMsg* QelSchema_Sys::putRuleField(QelSchemaDbDefCollector& c, long n) {
    return withRule(n, 0, [&](const VekString&, const VekString& value) -> VekMsg* {
        VekString v = value;
        // 'TITLE' becomes TITLE. The length test keeps out a single quote mark, which is both
        // first and last character and would make size() - 2 wrap round.
        if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = VekString(v.substr(1, v.size() - 2));
        int isField = 0;
        if (VekMsg* r = c.putField(v, n, isField)) return r;
        if (!isField) return VekErrorArgs(kSysErrNotFieldRule, {decimal(n).c_str(), v.c_str()});
        return nullptr;
    });
}

VekMsg* QelSchema_Sys::addOperator(QelSchemaDbDefCollector& c, long n, long key) {
    return withRule(n, key, [&](const VekString& k, const VekString& v) { return c.putOperator(k, v, n); });
}

// ---- Process-wide lookups ------------------------------------------------------------------

const VekString schemaKey(long n) {
    // The text is returned by value, so the caller's copy does not depend on the lock after the
    // return.
    VekGlobalLockHold hold;
    return VekResultString(n);
}

// Null when no system schema is registered. The lock covers the reading of the pointer, not its
// later use, so the schema has to outlive what the caller does with it.
QelSchema_Sys* vkGlobalSchema() {
    VekGlobalLockHold hold;
    return gSystemSchema;
}

// Without a system schema the answer is a default-constructed element, not an error.
QelSchemaElt vkGlobalValue(const VekString& name) {
    VekGlobalLockHold hold;
    if (!gSystemSchema) return QelSchemaElt();
    return gSystemSchema->getAssocValue(QelSchemaElt(name));
}

// Both calls below take the global lock again while it is held here, so the lock has to let one
// thread nest it.
QelSchemaElt vkGlobalValue(long key) {
    VekGlobalLockHold hold;
    return vkGlobalValue(schemaKey(key));
}

