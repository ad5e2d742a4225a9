// The C calls over a database's fields: count, cursor, lookup, change and
// addition, and the parser of field-name lists. The field table of the
// database's schema holds the fields; changes go through the schema's change
// copy, so that the commit of an update stores them and an abort undoes them.
#include <cstring>
#include <new>
#include <string>

#include "foundation/cboundary.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/fieldlist.h"
#include "library/virtualdb.h"
#include "qel/errorhandler.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel25m.h"
#include "schema/fieldtable.h"

namespace {

// Stopping at 30 leaves at least two zero bytes behind the name, enough to terminate it in an
// encoding with two-byte characters too.
constexpr long kRecordNameBytes = 30;  // of the 32 bytes of the record's name

long definedFields(const iDB* db) {
    const QelSchemaFieldTable* t = db ? db->fieldTable() : nullptr;
    // No database and no table both count as 0, so a cursor that lies below this count also proves
    // that the table exists.
    return t ? t->definedCount : 0;
}

// The database a reading call works on: the single one, or the first open
// member of a virtual database with the most fields (none: null).
iDB* readingDatabase(const QelDatabaseArgument& arg) {
    if (arg.db) return arg.db;
    iDB* best = nullptr;
    long most = 0;
    // Ties go to the earlier member, and one without fields is not chosen: counts of 4, 9 and 9
    // pick the second. The choice is made anew in each call while the cursor lives in the member,
    // so paging continues only while the same member wins.
    qelEachDatabase(arg, true, [&](iDB* m) {
        long n = definedFields(m);
        if (n > most) {
            most = n;
            best = m;
        }
        return true;
    });
    return best;
}

// The database argument of a call, or a level-6 trace and no database.
bool argument(const void* handle, long nullTrace, QelDatabaseArgument& arg) {
    // Each call passes its own trace number, so the log shows which one was given the dead handle.
    arg = qelDatabaseArgument(handle);
    if (arg.live()) return true;
    vkMessage(6, nullTrace);
    return false;
}

void trace(long n, const char* name) { vkMessage(7, n, {name ? name : ""}); }

const char* nameOf(const QelDatabaseArgument& arg) { return arg.db ? arg.db->name() : virtualDbName(); }

std::string textOf(const QelTextBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), static_cast<size_t>(b.length()));
}

// A C text in the database's encoding, canonized: how the schema keeps
// field names.
VekMsg* canonicalName(const iDB* db, const char* name, size_t n, QelTextBuffer& out) {
    // Without a language system the bytes are taken as they are. An empty name skips the
    // conversion, because its result of 0 would be read as a failure.
    const QelLanguageSystem* ls = db->languageSystem();
    const auto* bytes = reinterpret_cast<const unsigned char*>(name);
    if (!ls) return out.copyFrom(bytes, static_cast<long>(n));
    if (n > 0 && ls->fromCString(out, bytes, static_cast<long>(n)) <= 0) return VekError(kVekErrOutOfMemory, nullptr);
    return ls->canonize(out);
}

void fillRecord(const QelSchemaFieldTable& t, long n, sFIELDtag* rec) {
    // n is 1-based and must lie within the defined fields; the callers check this.
    const QelFieldEntry& e = t.entry(n);
    std::memset(rec->name, 0, sizeof rec->name);
    long len = e.name.length();
    // A name ends at its terminator in the encoding; names hold no NUL.
    for (long i = 0; i < len; ++i)
        if (e.name.data()[i] == 0) len = i;
    std::memcpy(rec->name, e.name.data(), static_cast<size_t>(len < kRecordNameBytes ? len : kRecordNameBytes));
    // Attribute bits count from 0 while fields count from 1, so field 1 has bit 0.
    const long bit = n - 1;
    rec->number = static_cast<int32_t>(n);
    rec->displayed = t.attribute(QelSchemaFieldTable::kAttrD).testBit(bit);
    rec->searchMarked = t.attribute(QelSchemaFieldTable::kAttrS).testBit(bit);
    rec->title = t.attribute(QelSchemaFieldTable::kAttrT).testBit(bit);
    // The N bit is kept the other way round: set means that the field is not indexed.
    rec->indexed = t.attribute(QelSchemaFieldTable::kAttrN).testBit(bit) ? 0 : 1;
    rec->hypertext = t.attribute(QelSchemaFieldTable::kAttrH).testBit(bit);
    rec->key = t.attribute(QelSchemaFieldTable::kAttrK).testBit(bit);
    rec->end = 0;
}

void setAttribute(QelSchemaFieldTable& t, int attribute, long field, bool on) {
    // field is the 1-based number and must already be defined, because the bit has to lie inside
    // the vector's count.
    QelBitVector& bits = t.attribute(attribute);
    if (on)
        vkIgnore(bits.setBit(field - 1));  // setting a bit inside the count cannot fail
    else
        bits.clearBit(field - 1);
}

// A letter, then letters, digits, "_" and "/".
bool validFieldName(const std::string& s) {
    // The ranges are spelled out so that the C locale cannot admit further letters. "AU/2" passes;
    // "2ND" and "A-B" do not.
    auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (s.empty() || !letter(static_cast<unsigned char>(s[0]))) return false;
    for (unsigned char c : s)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && c != '/') return false;
    return true;
}

void addFailed(iDB* db, const char* text, const std::string& name) {
    // text must contain "%1": without it find gives npos and replace throws. The finished text is
    // passed as an argument of "%s", so a percent sign in the name is printed and not taken as a
    // format.
    const std::string shown = std::string(text).replace(std::string(text).find("%1"), 2, name);
    db->errHandler()->warning("%s", shown.c_str());
}

int modifyOne(iDB* db, const sFIELDtag* rec) {
    QelSchemaFieldTable* t = db->mutableFieldTable();
    // The number alone picks the field; the record's name is not looked at. It is checked before
    // the change begins, so a wrong number starts no schema change.
    const long n = rec->number;
    if (!t || n < 1 || n > t->definedCount) {
        VekReportWarning(VekErrorArgs(QEL_WARN_FLD_NUMBER, {std::to_string(n).c_str()}));
        return 0;
    }
    // The change copy must exist before the first bit is written, or an abort could not restore
    // the old attributes.
    if (VekMsg* m = db->beginSchemaChange()) {
        VekReportWarning(m);
        return 0;
    }
    t = db->mutableFieldTable();  // the change copy leaves the table in place
    setAttribute(*t, QelSchemaFieldTable::kAttrD, n, rec->displayed != 0);
    // A field that is not indexed keeps its search mark, whatever the record asks for. Name, key,
    // hypertext and indexing are not changed by this call at all.
    if (!t->attribute(QelSchemaFieldTable::kAttrN).testBit(n - 1))
        setAttribute(*t, QelSchemaFieldTable::kAttrS, n, rec->searchMarked != 0);
    setAttribute(*t, QelSchemaFieldTable::kAttrT, n, rec->title != 0);
    return 1;
}

}  // namespace

// ---- Field-name lists ----------------------------------------------------------------------

VekMsg* parseFieldNameList(const QelSchemaFieldTable& table, const QelLanguageSystem* ls, const char* text,
                           std::vector<int32_t>& out, long fuzzy, long warn) {
    // A null text is an empty list and succeeds. Numbers are appended to out, which is not cleared
    // first and keeps those already added when an error ends the parse.
    if (!text) return nullptr;
    const auto* raw = reinterpret_cast<const unsigned char*>(text);
    const long n = static_cast<long>(std::strlen(text));
    QelTextBuffer all;
    if (ls) {
        if (n > 0 && ls->fromCString(all, raw, n) <= 0) return VekError(kVekErrOutOfMemory, nullptr);
        if (VekMsg* m = ls->canonize(all)) return m;
    } else if (VekMsg* m = all.copyFrom(raw, n)) {
        return m;
    }
    // Where each character starts, and the delimiters in the encoding.
    std::vector<long> starts;
    // The text is walked by characters, not bytes, so that a byte inside a longer character is not
    // taken for a delimiter.
    if (ls) {
        QelCharOffsets offsets;
        if (VekMsg* m = ls->charOffsets(all.data(), all.length(), offsets)) return m;
        for (int32_t i = 0; i < offsets.count; ++i) starts.push_back(offsets.offsets[i]);
    } else {
        for (long i = 0; i < all.length(); ++i) starts.push_back(i);
    }
    // The extra entry marks the end of the text, so character i always spans starts[i] to starts[i
    // + 1]. "AU,TI" in single bytes gives 0 to 5 and five characters.
    starts.push_back(all.length());
    std::vector<std::string> delimiters;
    // The delimiters are converted into the encoding of the text, because they are compared with
    // its characters byte for byte.
    for (char c : std::string(" ,\t\n\r\v")) {
        if (!ls) {
            delimiters.emplace_back(1, c);
            continue;
        }
        QelTextBuffer d;
        if (ls->fromCChar(d, static_cast<unsigned char>(c)) <= 0) return VekError(kVekErrOutOfMemory, nullptr);
        delimiters.push_back(textOf(d));
    }
    auto isDelimiter = [&](size_t i) {
        // Reads starts[i + 1], so i must be below the number of characters; the loops test that
        // first.
        const std::string ch(reinterpret_cast<const char*>(all.data()) + starts[i],
                             static_cast<size_t>(starts[i + 1] - starts[i]));
        for (const std::string& d : delimiters)
            if (ch == d) return true;
        return false;
    };
    auto shown = [&](const QelTextBuffer& piece) {
        VekString s;
        // Messages need the name back as C text; when that conversion fails, the encoded bytes are
        // shown instead.
        if (ls && ls->toCString(s, piece.data(), piece.length()) >= 0) return std::string(s.c_str());
        return textOf(piece);
    };
    // Reports a list error as a warning (warn set) or hands it back.
    auto fail = [&](VekMsg* m) -> VekMsg* {
        // Null tells the caller to carry on, because the message has gone out as a warning;
        // anything else ends the parse and passes to the parser's caller.
        if (!warn) return m;
        VekReportWarning(m);
        return nullptr;
    };

    const size_t chars = starts.size() - 1;
    size_t i = 0;
    while (i < chars) {
        if (isDelimiter(i)) {
            ++i;
            continue;
        }
        // j stops behind the name. In "AU, TI" the first name spans 0 to 2, the comma and the
        // space are skipped one by one, and the second spans 4 to 6.
        size_t j = i;
        while (j < chars && !isDelimiter(j)) ++j;
        size_t end = j;
        QelTextBuffer piece(all.data() + starts[i], starts[j] - starts[i], QelTextBuffer::kOwnedMaxsize);
        // The limit counts characters, not bytes. With warn set, the name is cut to its first
        // characters and still looked up; otherwise the parse ends here.
        if (static_cast<long>(j - i) > kFieldListMaxChars) {
            if (VekMsg* m = fail(VekErrorArgs(kFieldListNameTooLong, {shown(piece).c_str(), "30"}))) return m;
            end = i + kFieldListMaxChars;
            if (VekMsg* m = piece.copyFrom(all.data() + starts[i], starts[end] - starts[i])) return m;
        }
        // A field's own name names it even where it also abbreviates a
        // longer name ("note" beside "notes"); only a name that is no field
        // is tried as an abbreviation.
        long number = 0;
        if (VekMsg* m = table.findField(piece, number, 0, 1, 0)) return m;
        if (number < 1 && fuzzy)
            if (VekMsg* m = table.findField(piece, number, 1, 1, 0)) return m;
        if (number > 0) {
            try {
                // Room is made 64 numbers at a time, and the try turns a failed allocation into an
                // error message. A field named twice is added twice.
                if (out.size() == out.capacity()) out.reserve(out.size() + 64);
                out.push_back(static_cast<int32_t>(number));
            } catch (const std::bad_alloc&) {
                return VekError(kVekErrOutOfMemory, nullptr);
            }
        } else if (VekMsg* m = fail(VekErrorArgs(kFieldListUnknownName, {shown(piece).c_str()}))) {
            return m;
        }
        // Continues behind the whole name, not behind the cut at end, so the tail of an overlong
        // name is not read as another name.
        i = j;
    }
    return nullptr;
}

// ---- The C calls ---------------------------------------------------------------------------

extern "C" long sNumFldDB(iDB* handle) {
    return vkCBoundaryValue<long>(0, [&]() -> long {
        QelDatabaseArgument arg;
        if (!argument(handle, 2690, arg)) return 0;
        trace(3051, nameOf(arg));
        // For a virtual database this is the count of the one member chosen for reading, not a sum
        // over the members.
        return definedFields(readingDatabase(arg));
    });
}

extern "C" int sSeekFldDB(iDB* handle, long origin, long n) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelDatabaseArgument arg;
        if (!argument(handle, 2691, arg)) return 0;
        vkMessage(7, 3052, {nameOf(arg), std::to_string(origin).c_str(), std::to_string(n).c_str()});
        iDB* db = readingDatabase(arg);
        if (!db) return 0;
        // The wide type keeps cursor plus n from overflowing where long has 32 bits.
        const long long count = definedFields(db);
        long long target = 0;
        switch (origin) {
            case 0: target = n; break;
            case 1: target = static_cast<long long>(db->fieldCursor()) + n; break;
            // Origin 2 counts backwards from the last field: with 10 fields, n = 0 gives position
            // 9 and n = 3 gives 6.
            case 2: target = count - n - 1; break;
            default:
                // A move that did not happen is no success.
                VekReportWarning(VekErrorArgs(QEL_WARN_FLD_ORIGIN, {std::to_string(origin).c_str()}));
                return 0;
        }
        // A target outside the table still moves the cursor, to the first field or behind the last
        // one, although the call returns 0.
        if (target < 0) {
            db->setFieldCursor(0);
            return 0;
        }
        if (target < count) {
            db->setFieldCursor(static_cast<int32_t>(target));
            return 1;
        }
        // At this position sGetFldDB returns 0 until the cursor is moved back or a field is added.
        db->setFieldCursor(static_cast<int32_t>(count));
        return 0;
    });
}

extern "C" int sGetFldDB(iDB* handle, sFIELDtag* field) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelDatabaseArgument arg;
        if (!argument(handle, 2692, arg)) return 0;
        trace(3053, nameOf(arg));
        iDB* db = readingDatabase(arg);
        if (!db || !field) return 0;
        const int32_t at = db->fieldCursor();
        if (at < 0 || at >= definedFields(db)) return 0;
        // The cursor is 0-based and field numbers are 1-based, so cursor 0 reads field 1. The
        // range test above also ensures that the table is there.
        fillRecord(*db->fieldTable(), at + 1, field);
        db->setFieldCursor(at + 1);
        return 1;
    });
}

extern "C" int sFindFldDB(iDB* handle, const char* name, sFIELDtag* field) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelDatabaseArgument arg;
        if (!argument(handle, 2693, arg)) return 0;
        vkMessage(7, 3054, {nameOf(arg), name ? name : ""});
        iDB* db = readingDatabase(arg);
        if (!db || !name || !field || !db->fieldTable()) return 0;
        QelTextBuffer canonical;
        VekMsg* m = canonicalName(db, name, std::strlen(name), canonical);
        long number = 0;
        // Looks for the exact name only; abbreviations are not tried here, unlike in a fuzzy name
        // list.
        if (!m) m = db->fieldTable()->findField(canonical, number, 0, 1, 0);
        if (m) {
            VekReportWarning(m);
            return 0;
        }
        if (number < 1) return 0;
        fillRecord(*db->fieldTable(), number, field);
        // The cursor is put on the found field, not behind it, so a following sGetFldDB returns
        // the same field again.
        db->setFieldCursor(static_cast<int32_t>(number - 1));
        return 1;
    });
}

extern "C" int sModFldDB(iDB* handle, sFIELDtag* field) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        QelDatabaseArgument arg;
        if (!argument(handle, 2694, arg)) return 0;
        if (!field) return 0;
        int done = 0;
        // The number is applied to each open member's own table, where it may stand for
        // differently named fields. One member that accepts the change is enough for a result of
        // 1; the others only warn.
        qelEachDatabase(arg, true, [&](iDB* db) {
            trace(3055, db->name());
            if (modifyOne(db, field)) done = 1;
            return true;
        });
        return done;
    });
}

extern "C" int sAddFldDB(iDB* handle, sFIELDtag* field) {
    return vkCBoundaryValue<int>(0, [&]() -> int {
        // A virtual database has no single db, so adding a field to one returns 0 without a
        // message.
        iDB* db = qelDatabaseArgument(handle).db;
        if (!db || !field || !db->fieldTable()) return 0;
        // The name may fill the whole array without a terminator, so its length is bounded by the
        // array's size.
        const std::string given(field->name, strnlen(field->name, sizeof field->name));
        QelTextBuffer canonical;
        VekMsg* m = canonicalName(db, given.data(), given.size(), canonical);
        long number = 0;
        if (!m) m = db->fieldTable()->findField(canonical, number, 0, 1, 1);
        if (m) {
            VekReportWarning(m);
            return 0;
        }
        if (number > 0) {
            addFailed(db, "sAddFldDb failed. %1 already exists.", given);
            return 0;
        }
        if (!validFieldName(given)) {
            addFailed(db, "sAddFldDb failed. %1 is not a valid fieldname.", given);
            return 0;
        }
        // The length is checked on the canonical form, which is what the schema stores and what is
        // copied back into the record below.
        if (canonical.length() > kQelMaxFieldNameBytes) {
            VekReportWarning(VekErrorArgs(kDbSchemaLongFieldName, {given.c_str(), "29"}));
            addFailed(db, "sAddFldDB failed. %1 not added to schema", given);
            return 0;
        }
        // The earlier checks all come before this point, so a name they refuse leaves the schema
        // without a started change.
        m = db->beginSchemaChange();
        if (!m) m = db->mutableFieldTable()->addField(canonical);
        if (m) {
            VekReportWarning(m);
            addFailed(db, "sAddFldDB failed. %1 not added to schema", given);
            return 0;
        }
        // The table is fetched again after the addition, and the new field is its last: with 12
        // fields before, it gets number 13 and attribute bit 12.
        QelSchemaFieldTable& t = *db->mutableFieldTable();
        const long n = t.definedCount;
        // The record also carries results: the client gets back the name as stored and the number
        // assigned to it.
        std::memset(field->name, 0, sizeof field->name);
        std::memcpy(field->name, canonical.data(), static_cast<size_t>(canonical.length()));
        field->number = static_cast<int32_t>(n);
        const bool indexed = field->indexed != 0;
        setAttribute(t, QelSchemaFieldTable::kAttrT, n, field->title != 0);
        setAttribute(t, QelSchemaFieldTable::kAttrK, n, field->key != 0);
        setAttribute(t, QelSchemaFieldTable::kAttrH, n, field->hypertext != 0);
        // As in the definitions, a field that is not indexed is never
        // marked for searching.
        setAttribute(t, QelSchemaFieldTable::kAttrS, n, indexed && field->searchMarked != 0);
        // N is written as the opposite of the record's flag, matching how fillRecord reads it
        // back.
        setAttribute(t, QelSchemaFieldTable::kAttrN, n, !indexed);
        setAttribute(t, QelSchemaFieldTable::kAttrD, n, field->displayed != 0);
        // Comes after the attributes are set, so that flags worked out from now on take in the new
        // field.
        db->forgetIndexedFieldFlags();
        return 1;
    });
}
