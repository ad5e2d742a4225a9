// sSetOptDB: one "name:value" text changes a database's automatic stemming
// ("AUTOSTEM:n") or sets or clears the display, search or title attribute
// of all its fields or of a list of them. The option words other than
// "AUTOSTEM" and "ALL" are system strings: 14 (display, D), 13 (search, S),
// 143 (title, T), each cleared by the prefix of system string 271 ("NO").
// The changes go through the schema's change copy, so the commit of an
// update transaction stores them and an abort undoes them.
#include "library/options.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "foundation/cboundary.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/fieldlist.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/schema.h"
#include "qel/system_strings.h"
#include "qel/vekerror.h"
#include "qel25m.h"
#include "schema/fieldtable.h"

namespace {

constexpr long kAutoStemKey = 0x58142;  // QelSchema::autoStem
constexpr long kSettingFlags = 4;       // as sModDB stores its settings

// The messages of the option calls (err_msgs.qel).
enum : long {
    kOptUnknown = 1724,     // %1 the option name
    kOptNoCursor = 1725,    // %1 the field number (0 for every field)
    kOptNotWritten = 1726,  // %1 the field number
    kOptNotRead = 1727,     // %1 the field number
};

bool isBlank(unsigned char c) { return c == ' ' || c == '\t'; }

unsigned char upperForm(unsigned char c, bool& letter) {
    letter = true;
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 128 && _lcforeign[c]) return _fren_toupper[c - 128];
    letter = false;
    return c;
}

// Which attribute an option changes, and to what.
struct FieldOperation {
    int attribute;  // QelSchemaFieldTable::kAttrD, kAttrS or kAttrT
    bool on;
};

// The field operation the option name names; false when it names none.
bool fieldOperation(const char* name, FieldOperation& op) {
    struct Word {
        long string;
        int attribute;
    };
    static const Word words[] = {{14, QelSchemaFieldTable::kAttrD},
                                 {13, QelSchemaFieldTable::kAttrS},
                                 {143, QelSchemaFieldTable::kAttrT}};
    for (const Word& w : words)
        if (matchKeywordAbbrev(name, vkstring(w.string))) {
            op = {w.attribute, true};
            return true;
        }
    const char* prefix = vkstring(271);
    const size_t n = std::strlen(prefix);
    if (n == 0 || strncasecmp(name, prefix, n) != 0) return false;
    for (const Word& w : words)
        if (matchKeywordAbbrev(name + n, vkstring(w.string))) {
            op = {w.attribute, false};
            return true;
        }
    return false;
}

void setWord(sFIELDtag& f, const FieldOperation& op) {
    const int32_t v = op.on ? 1 : 0;
    if (op.attribute == QelSchemaFieldTable::kAttrD) f.displayed = v;
    if (op.attribute == QelSchemaFieldTable::kAttrS) f.searchMarked = v;
    if (op.attribute == QelSchemaFieldTable::kAttrT) f.title = v;
}

void report(iDB* db, long n, long number) {
    db->errHandler()->internal(n, {std::to_string(number).c_str()});
}

// "AUTOSTEM": the value's leading decimal number (0 when it has none) into
// the settings. A number beyond 32 bits is refused rather than cut.
int setAutoStem(iDB* db, const char* name, const char* value) {
    const char* p = value;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    int64_t number = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        number = number * 10 + (*p - '0');
        if (number > INT32_MAX + int64_t{1}) break;
    }
    if (negative) number = -number;
    if (number > INT32_MAX || number < INT32_MIN) {
        VekReportWarning(VekErrorArgs(QEL_WARN_OPT_NUMBER, {value, name}));
        return 0;
    }
    QelSchemaElt change = QelSchemaElt::Create(QelSchEltAssoc);
    VekMsg* m = change.putAssoc(schemaKeyElt(kAutoStemKey), QelSchemaElt(static_cast<int32_t>(number)),
                                kSettingFlags);
    if (!m) m = db->modifySettings(change);
    if (m) {
        VekReportWarning(m);
        return 0;
    }
    return 1;
}

// Reads field n where the cursor stands, changes the attribute and writes
// it back.
int changeField(iDB* db, long number, const FieldOperation& op) {
    sFIELDtag f;
    std::memset(&f, 0, sizeof f);
    if (sGetFldDB(db, &f) != 1) {
        report(db, kOptNotRead, number);
        return 0;
    }
    setWord(f, op);
    if (sModFldDB(db, &f) != 1) {
        report(db, kOptNotWritten, f.number);
        return 0;
    }
    return 1;
}

int changeAllFields(iDB* db, const FieldOperation& op) {
    if (sSeekFldDB(db, 0, 0) != 1) {
        report(db, kOptNoCursor, 0);
        return 0;
    }
    sFIELDtag f;
    std::memset(&f, 0, sizeof f);
    while (sGetFldDB(db, &f) == 1) {
        setWord(f, op);
        if (sModFldDB(db, &f) != 1) {
            report(db, kOptNotWritten, f.number);
            return 0;
        }
    }
    return 1;
}

// A list of field names: names that are not fields are reported and passed
// over; a failure part-way leaves the fields before it changed.
int changeListedFields(iDB* db, const char* list, const FieldOperation& op) {
    const QelSchemaFieldTable* table = db->fieldTable();
    if (!table) {
        report(db, kOptNoCursor, 0);
        return 0;
    }
    std::vector<int32_t> numbers;
    if (VekMsg* m = parseFieldNameList(*table, db->languageSystem(), list, numbers, 1, 1)) {
        VekReportWarning(m);
        return 0;
    }
    for (int32_t n : numbers) {
        if (sSeekFldDB(db, 0, n - 1) != 1) {
            report(db, kOptNoCursor, n);
            return 0;
        }
        if (!changeField(db, n, op)) return 0;
    }
    return 1;
}

// The option (a bounded copy, NUL-terminated) on one database.
int setOption(iDB* db, const char* option) {
    vkMessage(7, 3020, {db->name(), option});
    const char* text = option;
    while (std::isspace(static_cast<unsigned char>(*text))) ++text;
    const char* colon = std::strchr(text, ':');
    if (!colon) {
        const char* args[10] = {option, nullptr};
        db->errHandler()->warning("%s", vkSubstituteArguments(VekString(vkstring(48)), args).c_str());
        return 0;
    }
    const std::string name(text, static_cast<size_t>(colon - text));
    const char* value = colon + 1;
    if (matchKeywordAbbrev(name.c_str(), "AUTOSTEM")) return setAutoStem(db, name.c_str(), value);
    FieldOperation op{};
    if (!fieldOperation(name.c_str(), op)) {
        db->errHandler()->internal(kOptUnknown, {name.c_str()});
        return 0;
    }
    if (matchKeywordAbbrev(value, "ALL")) return changeAllFields(db, op);
    return changeListedFields(db, value, op);
}

}  // namespace

int matchKeywordAbbrev(const char* text, const char* keyword) {
    if (!text || !keyword || !*text || !*keyword) return 0;
    if (*text >= '0' && *text <= '9') return 0;
    size_t i = 0;
    for (; keyword[i]; ++i) {
        const auto t = static_cast<unsigned char>(text[i]);
        const auto k = static_cast<unsigned char>(keyword[i]);
        if (i > 0 && (t == 0 || isBlank(t))) return 1;
        if (t == k) continue;
        bool letter = false;
        const unsigned char upper = upperForm(t, letter);
        if (!letter || upper != k) return 0;
    }
    const auto t = static_cast<unsigned char>(text[i]);
    return t == 0 || isBlank(t) ? 1 : 0;
}

extern "C" int sSetOptDB(iDB* handle, const char* option) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        const QelDatabaseArgument arg = qelDatabaseArgument(handle);
        if (!arg.live()) return 0;
        // The text comes from the client: never read past its end, whatever
        // length it was promised to keep to.
        if (!option) {
            VekReportWarning(VekErrorArgs(QEL_WARN_OPT_TEXT, {"sSetOptDB"}));
            return 0;
        }
        const size_t n = strnlen(option, kQelMaxOptionText + 1);
        if (n > static_cast<size_t>(kQelMaxOptionText)) {
            VekReportWarning(VekErrorArgs(QEL_WARN_OPT_LONG, {"sSetOptDB", std::to_string(kQelMaxOptionText).c_str()}));
            return 0;
        }
        char copy[kQelMaxOptionText + 1];
        std::memcpy(copy, option, n);
        copy[n] = 0;
        if (arg.db) return setOption(arg.db, copy);
        vkMessage(7, 3020, {virtualDbName(), copy});
        int done = 0;
        qelEachDatabase(arg, true, [&](iDB* member) {
            if (setOption(member, copy) == 1) done = 1;
            return true;
        });
        return done;
    });
}
