// The database schema: assembling it at open, its fields and groups, the
// field table, the version-5 stored form and the transaction hooks.
#include "library/dbschema.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "language/languagesystem.h"
#include "qel/interopbuffer.h"
#include "qel/schemasys.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "schema/fieldtable.h"
#include "schema/schemadbdef.h"

namespace {

// Property keys of a field. mergeStoredFields() takes the first three from the definitions; kPropN
// is only looked at there, to decide about kPropS.
constexpr long kPropD = 360616, kPropT = 360812, kPropS = 360778, kPropN = 360709;
constexpr int32_t kPageNotFound = 352295;  // a named record the catalogue lacks
constexpr uint16_t kEntryKeyLength = 13;   // "QelSchema_Db" and its NUL

[[nodiscard]] VekMsg* noMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// Returns the full length, NULs included, for comparing names. An element without a text value
// gives an empty string.
std::string bytesOf(const QelSchemaElt& e) {
    QelTextBuffer t;
    if (!e.textValue(t)) return std::string();
    return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
}

// A name for messages: the bytes up to a NUL.
std::string nameText(const QelSchemaElt& e) {
    std::string s = bytesOf(e);
    std::size_t nul = s.find('\0');
    return nul == std::string::npos ? s : s.substr(0, nul);
}

// Carries over whether the property is there, not its value: a value of 7 is written as 1. A nil
// one is written as nil, so a property taken out of the definitions does not linger on the stored
// field.
[[nodiscard]] VekMsg* copyProp(QelSchemaElt& to, const QelSchemaElt& from, long key) {
    QelSchemaElt k = schemaKeyElt(key);
    QelSchemaElt v = from.getProp(k);
    return to.putProp(k, v.isNil() ? QelSchemaElt() : QelSchemaElt(int32_t{1}));
}

// Two error codes count as missing: the catalogue lacks the record, or there is no catalogue. A
// null message, meaning success, gives false.
bool missingRecord(VekMsg* m) {
    return m && (m->errorCode() == kPageNotFound || m->errorCode() == kQelPsNoCatalogue);
}

}  // namespace

QelSchema_Db::QelSchema_Db(const VekString& definitionsName, QelSchema* parent, QelPageManager* pages)
    : QelSchema(parent), definitionsName_(definitionsName), pages_(pages) {}

// The page manager and the language system are borrowed and are not deleted here.
QelSchema_Db::~QelSchema_Db() {
    delete fieldTable_;
    delete savedFieldTable_;
    delete legacy_;
}

// The environment and system schemas supply their own persistent part; for another parent the
// entries with the persistent bit are selected. No parent gives nil, which open() and reload()
// skip.
QelSchemaElt QelSchema_Db::persistentPart() {
    QelSchema* p = const_cast<QelSchema*>(parent());
    if (!p) return QelSchemaElt();
    if (auto* env = dynamic_cast<QelSchema_Env*>(p)) return env->persistentSchema();
    if (auto* sys = dynamic_cast<QelSchema_Sys*>(p)) return sys->persistentSchema();
    return p->schema().selectByFlags(kQelSchEltPersistentBit, 0);
}

// ---- Assembling ----------------------------------------------------------------------------

VekMsg* QelSchema_Db::open(const QelSchemaElt& settings, long mode) {
    // A copy: merging shares entries, and the environment's part is not ours
    // to change.
    QelSchemaElt persistent = persistentPart().deepCopy();
    QelSchemaElt stored;
    // Modes 0 and 1 open an existing database, where the stored schema is the base. In the other
    // modes the schema is made from the definitions alone.
    const bool opening = mode == 0 || mode == 1;
    if (opening && pages_) {
        // Must succeed before the definitions are looked at: they cannot stand in for a stored
        // schema that fails to load.
        if (VekMsg* m = load(stored)) return m;
    }
    // Text that is not a number reads as 0. A nonzero value skips the definitions when opening;
    // the other modes read them regardless.
    const long skipDefinitions = std::strtol(vkstring(228), nullptr, 10);
    if (!(opening && skipDefinitions != 0)) {
        // Definitions that cannot be read stop a creation, which has no other source. An opening
        // goes on with a warning, as the stored schema is already loaded.
        if (VekMsg* m = readDefinitions(mode, mode == 2)) {
            m = VekErrorArgs(kDefErrUnusable, {definitionsName_.c_str()}, m);
            if (!opening) return m;
            VekReportWarning(m);
        }
    }
    // Merged into the definitions rather than into root, so the persistent part reaches root
    // together with them in both branches below.
    if (!persistent.isNil()) {
        if (VekMsg* m = definitions_.merge(persistent, 0)) return m;
    }
    QelSchemaElt root;
    if (!opening) {
        // A deep copy, so that merging the settings into root leaves definitions_ as it was read.
        root = definitions_.isNil() ? QelSchemaElt::Create(QelSchEltAssoc) : definitions_.deepCopy();
        if (root.isNil()) return noMemory();
        if (!settings.isNil())
            if (VekMsg* m = root.merge(settings, kQelSchEltPersistentBit)) return m;
    } else {
        // The order of the layers matters: the stored schema, then the definitions, then the
        // caller's settings. The last two are merged with the replace bit, the bit that store()
        // selects by.
        root = stored.isNil() ? QelSchemaElt::Create(QelSchEltAssoc) : stored;
        if (root.isNil()) return noMemory();
        if (!definitions_.isNil())
            if (VekMsg* m = root.merge(definitions_, kQelSchEltReplaceBit)) return m;
        if (!settings.isNil())
            if (VekMsg* m = root.merge(settings, kQelSchEltReplaceBit | kQelSchEltPersistentBit)) return m;
    }
    // Has to come before finishLoad(), which works on schema() and not on the local root.
    setSchema(root);
    if (VekMsg* m = finishLoad(mode)) return m;
    // Set only after a full success; installFields() and mergeStoredFields() choose their path by
    // it.
    openMode_ = mode;
    if (mode == 2) transactionMode_ = 1;  // creation runs as an update
    return nullptr;
}

VekMsg* QelSchema_Db::finishLoad(long mode) {
    QelSchemaElt root = schema();
    if (mode == 0 || mode == 1) {
        // When the definitions name index files, these are put into the root under the persistent
        // flag; when they name none, the entry stays as it was loaded.
        QelSchemaElt files = definitions_.getAssocValue(schemaKeyElt(kDbKeyIndexFiles));
        if (!files.isNil())
            if (VekMsg* m = root.putAssoc(schemaKeyElt(kDbKeyIndexFiles), files, kQelSchEltPersistentBit))
                return m;
    }
    // The single parameter wins. Without it the first element of the list counts: a list of 4 and
    // 9 gives 4. If n is still 0, no index setting is written.
    int32_t n = 0;
    getAssocValue(schemaKeyElt(kDbKeyIndexParameter)).numericValue(n);
    if (n == 0) getAssocValue(schemaKeyElt(kDbKeyIndexParameters)).nth(1).numericValue(n);
    if (n != 0)
        if (VekMsg* m = root.putAssoc(schemaKeyElt(kDbKeyIndexSetting), QelSchemaElt(n), 0)) return m;
    return nullptr;
}

// Builds the schema from the definitions and the persistent part only: neither the stored schema
// nor the settings once given to open() take part. Unusable definitions give a warning, and the
// reload continues.
VekMsg* QelSchema_Db::reload() {
    if (VekMsg* m = readDefinitions(0, 0))
        VekReportWarning(VekErrorArgs(kDefErrUnusable, {definitionsName_.c_str()}, m));
    QelSchemaElt root = definitions_.isNil() ? QelSchemaElt::Create(QelSchEltAssoc) : definitions_;
    if (root.isNil()) return noMemory();
    QelSchemaElt persistent = persistentPart().deepCopy();
    if (!persistent.isNil())
        if (VekMsg* m = root.merge(persistent, 0)) return m;
    setSchema(root);
    return nullptr;
}

VekMsg* QelSchema_Db::readDefinitions(long, int strict) {
    // Cleared first, so a schema without a definitions name ends up with nil definitions and no
    // error.
    definitions_.becomeNil();
    if (definitionsName_.empty()) return nullptr;
    QelSchemaDbDefCollector collector;
    VekMsg* m = readDefinitionFile(collector, definitionsName_, 1, strict);
    // Taken over even when the read failed, because open() and reload() carry on after their
    // warning with what was collected.
    definitions_ = collector.target();
    return m;
}

// ---- Fields and groups ---------------------------------------------------------------------

VekMsg* QelSchema_Db::canonicalizeFieldName(QelSchemaElt& entry) const {
    // Turns a name into the form in which names are compared and stored. The entry is replaced at
    // the very end, so a failure leaves it unchanged.
    QelTextBuffer raw;
    if (!entry.textValue(raw)) return VekErrorArgs(kDbSchemaNameNotBytes, {"0"});
    // A string's text ends at its NUL; names never hold one.
    long n = 0;
    while (n < raw.length() && raw.data()[n]) ++n;
    QelTextBuffer name;
    if (ls_) {
        if (ls_->fromCString(name, raw.data(), n) < 0) return noMemory();
    } else {
        // Assigning a text buffer yields a message, null on success; the single equals sign is
        // meant.
        if (VekMsg* m = (name = QelTextBuffer(raw.data(), n, QelTextBuffer::kOwnedMaxsize))) return m;
    }
    // Measured after the conversion and before canonize(). The message shows the name as it was
    // written.
    if (name.length() > kQelMaxFieldNameBytes) {
        std::string shown(reinterpret_cast<const char*>(raw.data()), static_cast<std::size_t>(n));
        return VekErrorArgs(kDbSchemaLongFieldName, {shown.c_str(), "29"});
    }
    if (ls_)
        if (VekMsg* m = ls_->canonize(name)) return m;
    QelSchemaElt canonical = QelSchemaElt::Bytes(name.data(), static_cast<std::size_t>(name.length()));
    if (canonical.isNil()) return noMemory();
    // The new element starts without properties, so they are copied before it takes the entry's
    // place.
    if (VekMsg* m = canonical.copyProps(entry)) return m;
    entry = canonical;
    return nullptr;
}

// Used at creation. The list is built aside and installed only when each name has passed, so a bad
// name leaves the schema's fields alone.
VekMsg* QelSchema_Db::installNewFields(const QelSchemaElt& fields) {
    QelSchemaElt canonical = QelSchemaElt::Create(QelSchEltBracket);
    if (canonical.isNil()) return noMemory();
    std::vector<std::string> seen;
    QelSchemaEltIterator it(fields);
    for (QelSchemaElt f = it.next(); !f.isNil(); f = it.next()) {
        // A copy, because canonicalizeFieldName() replaces its argument and the original spelling
        // is needed for the message.
        QelSchemaElt e = f.deepCopy();
        if (VekMsg* m = canonicalizeFieldName(e)) return m;
        // Duplicates are looked for in canonical form: if the language system folds case, "Title"
        // and "TITLE" are the same field.
        std::string b = bytesOf(e);
        for (const std::string& s : seen)
            if (s == b) return VekErrorArgs(kDbSchemaDuplicateField, {nameText(f).c_str()});
        seen.push_back(b);
        if (VekMsg* m = canonical.insert(e, 0)) return m;
    }
    return element().putAssoc(schemaKeyElt(kDbKeyFields), canonical, kQelSchEltPersistentBit);
}

// A field's number is its position, so the defined list must begin with the stored one. Stored A,
// B accepts A, B, C, which adds field 3; it refuses B, A as renamed and A alone as too few.
VekMsg* QelSchema_Db::mergeStoredFields(const QelSchemaElt& defined) {
    QelSchemaElt stored = element().getAssocValue(schemaKeyElt(kDbKeyFields));
    const int32_t ns = stored.elements(), nd = defined.elements();
    if (nd < ns) return VekError(kDbSchemaFewerFields, nullptr);
    // The work is done on a copy. If a later field fails, the stored list keeps both its names and
    // its properties.
    QelSchemaElt work = stored.deepCopy();
    if (work.isNil()) return noMemory();
    std::vector<std::string> seen;
    for (int32_t i = 1; i <= ns; ++i) {
        QelSchemaElt d = defined.nth(i).deepCopy();
        if (VekMsg* m = canonicalizeFieldName(d)) return m;
        QelSchemaElt s = work.nth(i);
        if (bytesOf(d) != bytesOf(s))
            return VekErrorArgs(kDbSchemaRenamedField, {nameText(s).c_str(), nameText(d).c_str()});
        if (VekMsg* m = copyProp(s, d, kPropD)) return m;
        if (VekMsg* m = copyProp(s, d, kPropT)) return m;
        // A stored field that has kPropN keeps its own kPropS; the definitions decide only for the
        // others.
        if (s.getProp(schemaKeyElt(kPropN)).isNil())
            if (VekMsg* m = copyProp(s, d, kPropS)) return m;
        seen.push_back(bytesOf(s));
    }
    if (nd > ns) {
        // A database opened in mode 0 cannot store new fields, so the longer list is refused as a
        // whole.
        if (openMode_ == 0) return VekError(kDbSchemaReadOnlyFields, nullptr);
        for (int32_t i = ns + 1; i <= nd; ++i) {
            QelSchemaElt d = defined.nth(i).deepCopy();
            if (VekMsg* m = canonicalizeFieldName(d)) return m;
            std::string b = bytesOf(d);
            // seen already holds the stored names, so a new field can clash with an old one as
            // well as with another new one.
            for (const std::string& s : seen)
                if (s == b) return VekErrorArgs(kDbSchemaDuplicateField, {nameText(d).c_str()});
            seen.push_back(b);
            if (VekMsg* m = work.insert(d, 0)) return m;
        }
        // The grown list is stored by the next update. No copy for abort is
        // kept of it: an abort keeps the grown fields, and the flag stays
        // until an update commits them.
        changed_ = 1;
        fieldsGrown_ = 1;
    }
    return element().putAssoc(schemaKeyElt(kDbKeyFields), work, kQelSchEltPersistentBit);
}

namespace {

// Resolves field groups into the numbers of their fields, detecting cycles.
class GroupResolver {
public:
    // Takes the field names in number order and the pairs of group name and members. All groups
    // are entered before one is resolved, so a group may refer to another that is defined after
    // it.
    GroupResolver(const QelSchema_Db& schema, std::vector<std::string> fields, const QelSchemaElt& groups)
        : schema_(schema), fields_(std::move(fields)) {
        QelSchemaEltIterator it(groups);
        for (QelSchemaElt pair = it.next(); !pair.isNil(); pair = it.next()) {
            Group g;
            g.key = pair.nth(1);
            g.members = pair.nth(2);
            QelSchemaElt name = g.key.deepCopy();
            // Kept with the group and not returned here: one bad name then costs that group only.
            g.nameError = schema_.canonicalizeFieldName(name);
            g.name = bytesOf(name);
            groups_.push_back(g);
        }
    }

    size_t count() const { return groups_.size(); }
    const std::string& name(size_t i) const { return groups_[i].name; }
    const QelSchemaElt& key(size_t i) const { return groups_[i].key; }

    // The field numbers of group i, in member order.
    [[nodiscard]] VekMsg* resolve(size_t i, std::vector<int32_t>& out) {
        // The reference stays valid through the recursive calls below, because groups_ grows only
        // in the constructor.
        Group& g = groups_[i];
        if (g.nameError) return g.nameError;
        // A group used by several others is worked out once and then answered from its stored
        // numbers.
        if (g.state == kDone) {
            out = g.numbers;
            return nullptr;
        }
        if (g.state == kFailed) return g.error;
        // Marked before its members are followed. If A lists B and B lists A, resolving A visits
        // B, which finds A still in this state: B fails, and A then fails with B's error as the
        // cause.
        g.state = kVisiting;
        std::vector<int32_t> numbers;
        VekMsg* failure = nullptr;
        QelSchemaEltIterator it(g.members);
        for (QelSchemaElt member = it.next(); !member.isNil() && !failure; member = it.next()) {
            QelSchemaElt m = member.deepCopy();
            std::string shown = nameText(member);
            if (VekMsg* r = schema_.canonicalizeFieldName(m)) {
                failure = VekErrorArgs(kDbSchemaBadGroupMember, {shown.c_str(), nameText(g.key).c_str()}, r);
                break;
            }
            const std::string b = bytesOf(m);
            int32_t field = 0;
            // Fields are tried before groups, so a name that is both means the field. Index f
            // gives field number f + 1.
            for (size_t f = 0; f < fields_.size() && !field; ++f)
                if (fields_[f] == b) field = static_cast<int32_t>(f + 1);
            if (field) {
                numbers.push_back(field);
                continue;
            }
            // The size stands for not found. There is no early exit, so of several groups with the
            // same name the last one is taken. Groups with a bad name cannot be referred to.
            size_t other = groups_.size();
            for (size_t j = 0; j < groups_.size(); ++j)
                if (groups_[j].name == b && !groups_[j].nameError) other = j;
            // Neither a field nor a group, or a group on the path to this
            // member (a cycle).
            if (other == groups_.size() || groups_[other].state == kVisiting) {
                failure = VekErrorArgs(kDbSchemaBadGroupMember, {shown.c_str(), nameText(g.key).c_str()});
                break;
            }
            std::vector<int32_t> sub;
            if (VekMsg* r = resolve(other, sub)) {
                failure = VekErrorArgs(kDbSchemaBadGroupMember, {shown.c_str(), nameText(g.key).c_str()}, r);
                break;
            }
            // Numbers are not made unique: if G1 is 1, 2 and G2 lists G1 and then fields 2 and 3,
            // G2 becomes 1, 2, 2, 3.
            numbers.insert(numbers.end(), sub.begin(), sub.end());
        }
        // One bad member fails the whole group. The numbers gathered so far are dropped, and out
        // is left untouched.
        if (failure) {
            g.state = kFailed;
            g.error = failure;
            return failure;
        }
        g.state = kDone;
        g.numbers = numbers;
        out = numbers;
        return nullptr;
    }

private:
    // A group goes from kNew to kVisiting and ends as kDone or kFailed; nothing sets it back.
    enum State { kNew, kVisiting, kDone, kFailed };
    struct Group {
        QelSchemaElt key;
        QelSchemaElt members;
        std::string name;
        VekMsg* nameError = nullptr;
        State state = kNew;
        std::vector<int32_t> numbers;
        VekMsg* error = nullptr;
    };
    const QelSchema_Db& schema_;
    std::vector<std::string> fields_;
    std::vector<Group> groups_;
};

}  // namespace

// Replaces the member names of each group by field numbers. The numbers are positions in the
// schema's field list, so that list has to be final by now.
VekMsg* QelSchema_Db::resolveGroups() {
    QelSchemaElt groups = getAssocValue(schemaKeyElt(kDbKeyGroups));
    if (groups.type() != QelSchEltAssoc) return nullptr;
    std::vector<std::string> fields;
    QelSchemaEltIterator it(getAssocValue(schemaKeyElt(kDbKeyFields)));
    for (QelSchemaElt f = it.next(); !f.isNil(); f = it.next()) fields.push_back(bytesOf(f));
    GroupResolver resolver(*this, fields, groups);
    QelSchemaElt resolved = QelSchemaElt::Create(QelSchEltAssoc);
    if (resolved.isNil()) return noMemory();
    for (size_t i = 0; i < resolver.count(); ++i) {
        std::vector<int32_t> numbers;
        // A group that cannot be resolved is left out with a warning, and the rest are still
        // installed.
        if (VekMsg* r = resolver.resolve(i, numbers)) {
            VekReportWarning(VekErrorArgs(kDbSchemaGroupLeftOut,
                                          {nameText(resolver.key(i)).c_str(), definitionsName_.c_str()}, r));
            continue;
        }
        QelSchemaElt list = QelSchemaElt::Create(QelSchEltList);
        if (list.isNil()) return noMemory();
        for (int32_t n : numbers)
            if (VekMsg* m = list.insert(QelSchemaElt(n), 0)) return m;
        // The group is entered under its canonical name, while the warning above shows the name as
        // defined.
        QelSchemaElt name = QelSchemaElt::Bytes(resolver.name(i).data(), resolver.name(i).size());
        if (VekMsg* m = resolved.putAssoc(name, list, 0)) return m;
    }
    return element().putAssoc(schemaKeyElt(kDbKeyGroups), resolved, kQelSchEltReplaceBit);
}

VekMsg* QelSchema_Db::buildFieldTable() {
    VekMsg* r = nullptr;
    QelSchemaFieldTable* table = new (std::nothrow) QelSchemaFieldTable(r, this);
    if (!table) return noMemory();
    // The constructor reports failure through r, so a table that was allocated but failed has to
    // be deleted here.
    if (r) {
        delete table;
        return r;
    }
    // The old table goes only once the new one is complete; a failed build leaves it in use.
    delete fieldTable_;
    fieldTable_ = table;
    return nullptr;
}

// Follows open(), whose mode and definitions it uses. It makes the field list final, resolves the
// groups, stores a new database's schema and moves fields and groups into the field table.
VekMsg* QelSchema_Db::installFields(QelLanguageSystem* ls) {
    ls_ = ls;
    QelSchemaElt fields = getAssocValue(schemaKeyElt(kDbKeyFields));
    if (fields.isNil()) return VekError(kDbSchemaNoFields, nullptr);
    if (openMode_ == 2) {
        if (VekMsg* m = installNewFields(fields)) return m;
    } else {
        QelSchemaElt decoded;
        // Stored names are in the language system's storage form. They are decoded first, since
        // mergeStoredFields() compares them with canonical names.
        if (VekMsg* m = decodeFieldNames(fields, decoded)) return m;
        if (VekMsg* m = element().putAssoc(schemaKeyElt(kDbKeyFields), decoded, kQelSchEltPersistentBit))
            return m;
        QelSchemaElt defined = definitions_.getAssocValue(schemaKeyElt(kDbKeyFields));
        if (!defined.isNil()) {
            // Definitions that do not fit the stored fields give only a warning; the database then
            // works with its stored list.
            if (VekMsg* m = mergeStoredFields(defined))
                VekReportWarning(VekErrorArgs(kDbSchemaFieldsDiffer, {definitionsName_.c_str()}, m));
        }
    }
    if (VekMsg* m = resolveGroups()) return m;
    // A new schema is written at once, while root still has its fields and groups. From then on
    // the mode is 1, as for a database opened for update.
    if (openMode_ == 2) {
        if (VekMsg* m = store()) return m;
        changed_ = 0;
        openMode_ = 1;
    }
    definitions_.becomeNil();
    // Reads fields and groups from this schema, so it has to run before they are removed below.
    if (VekMsg* m = buildFieldTable()) return m;
    // From here the field table is the one holder of fields and groups. save() puts them back for
    // the time of the write.
    vkIgnore(element().putAssoc(schemaKeyElt(kDbKeyFields), QelSchemaElt(), 0));  // removing cannot fail
    vkIgnore(element().putAssoc(schemaKeyElt(kDbKeyGroups), QelSchemaElt(), 0));
    return nullptr;
}

// ---- Field names in their stored form ------------------------------------------------------

VekMsg* QelSchema_Db::encodeFieldNames(const QelSchemaElt& in, QelSchemaElt& out) const {
    // The counterpart of decodeFieldNames(): order and properties are kept and only the name bytes
    // change. Without a language system they are copied as they are.
    out = QelSchemaElt::Create(QelSchEltBracket);
    if (out.isNil()) return noMemory();
    int32_t position = 0;
    QelSchemaEltIterator it(in);
    for (QelSchemaElt f = it.next(); !f.isNil(); f = it.next()) {
        ++position;
        QelTextBuffer name;
        // Only byte and string elements are accepted, so a number is not stored as a name. The
        // position in the message counts from 1.
        if (!(f.isa(QelSchEltBytes) || f.isa(QelSchEltString)) || !f.textValue(name))
            return VekErrorArgs(kDbSchemaNameNotBytes, {decimal(position).c_str()});
        std::vector<unsigned char> bytes;
        if (ls_) {
            // The size is asked for first, so the buffer fits this name; a negative answer gives
            // an empty buffer.
            long n = ls_->textStorageSize(name, name.length());
            bytes.resize(static_cast<std::size_t>(n > 0 ? n : 0));
            QelInteropBuffer b(bytes.data(), static_cast<int64_t>(bytes.size()));
            if (VekMsg* m = ls_->textStoreOn(b, name, name.length())) return m;
            if (!b.isOk()) return VekError(kDbSchemaSerialise, nullptr);
        } else {
            bytes.assign(name.data(), name.data() + name.length());
        }
        QelSchemaElt e = QelSchemaElt::Bytes(bytes.data(), bytes.size());
        if (e.isNil()) return noMemory();
        if (VekMsg* m = e.copyProps(f)) return m;
        if (VekMsg* m = out.insert(e, 0)) return m;
    }
    return nullptr;
}

VekMsg* QelSchema_Db::decodeFieldNames(const QelSchemaElt& in, QelSchemaElt& out) const {
    out = QelSchemaElt::Create(QelSchEltBracket);
    if (out.isNil()) return noMemory();
    int32_t position = 0;
    QelSchemaEltIterator it(in);
    for (QelSchemaElt f = it.next(); !f.isNil(); f = it.next()) {
        ++position;
        QelTextBuffer stored;
        if (!f.textValue(stored)) return VekErrorArgs(kDbSchemaNameNotBytes, {decimal(position).c_str()});
        QelTextBuffer name;
        if (ls_) {
            QelInteropBuffer b(stored.data(), stored.length());
            if (VekMsg* m = ls_->textRestoreFrom(b, stored.length(), name)) return m;
            // Checked besides the message of the call: a buffer that ran into an error makes the
            // name invalid too.
            if (!b.isOk()) return VekErrorArgs(kDbSchemaNameNotBytes, {decimal(position).c_str()});
        } else {
            if (VekMsg* m = (name = stored)) return m;
        }
        QelSchemaElt e = QelSchemaElt::Bytes(name.data(), static_cast<std::size_t>(name.length()));
        if (e.isNil()) return noMemory();
        if (VekMsg* m = e.copyProps(f)) return m;
        if (VekMsg* m = out.insert(e, 0)) return m;
    }
    return nullptr;
}

// ---- The version-5 stored form -------------------------------------------------------------

VekMsg* qelDecodeStoredSchema(const unsigned char* bytes, long n, QelSchemaElt& out) {
    QelInteropBuffer b(const_cast<unsigned char*>(bytes), n);
    QelSchemaElt e;
    if (VekMsg* m = e.restoreFrom(b)) return m;
    // The object must use up the bytes exactly: one that ends at 180 of 200 is refused. out is set
    // only after this check.
    if (b.pos() != n) return VekErrorArgs(kDbSchemaBadLocator, {"length"});
    out = e;
    return nullptr;
}

VekMsg* QelSchema_Db::load(QelSchemaElt& out) {
    if (!pages_) return VekError(kDbSchemaNone, nullptr);
    unsigned char record[QelPageManager::kMaxNamedLength];
    // Goes in as the room in record and comes back as the length of what was read.
    uint16_t length = sizeof record;
    VekMsg* m = pages_->getNamedRecord(kEntryName, kEntryKeyLength, record, length);
    // No record under the present name: the database may have the older form. The legacy reader is
    // kept after a successful read, because save() then writes that same form back.
    if (missingRecord(m)) {
        delete legacy_;
        legacy_ = new (std::nothrow) QelLegacySchemaFile(this, pages_);
        if (!legacy_) return noMemory();
        VekMsg* r = legacy_->read(out);
        if (r) {
            // The legacy record is missing as well, so the database has no schema at all and the
            // plain error says so. Other failures are passed on as they are.
            if (r->errorCode() == kDbSchemaLegacyRecord && missingRecord(r->previous())) {
                delete legacy_;
                legacy_ = nullptr;
                return VekError(kDbSchemaNone, nullptr);
            }
            // Must not stay set after a failed read, since save() would take it as the form to
            // write.
            delete legacy_;
            legacy_ = nullptr;
            return r;
        }
        return nullptr;
    }
    if (m) return m;
    if (length != kLocatorSize) return VekErrorArgs(kDbSchemaBadLocator, {"record"});
    QelInteropBuffer b(record, length);
    uint32_t version = 0, reserved = 0, objectLength = 0, blockSize = 0;
    VekFileOffset offset;
    // The order of these reads is that of the writes in store(): version, a reserved zero, object
    // length, offset, block size. The reserved value is read only to get past it.
    Get(b, version);
    Get(b, reserved);
    Get(b, objectLength);
    Get(b, offset);
    Get(b, blockSize);
    if (!b.isOk()) return VekErrorArgs(kDbSchemaBadLocator, {"record"});
    if (version != kVersion)
        return VekErrorArgs(kDbSchemaVersion, {decimal(static_cast<unsigned long>(version)).c_str(), "5"});
    // The length must lie within its block and the file: a damaged record
    // never makes the reader allocate or read beyond them.
    if (objectLength == 0 || objectLength > blockSize ||
        pages_->fileLength() < VekFileOffset::fromInt64(offset.asInt64() + objectLength))
        return VekErrorArgs(kDbSchemaBadLocator, {"length"});
    // For example, a length of 300 in a block of 1024 at offset 4096 gets here only if the file
    // has at least 4396 bytes.
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(objectLength);
    } catch (const std::bad_alloc&) {
        return VekError(kDbSchemaNoMemory, nullptr);
    }
    QelPageExtent extent;
    // The extent is the whole block, which store() later releases; only objectLength bytes of it
    // are read.
    extent.offset = offset;
    extent.size = blockSize;
    if (VekMsg* r = pages_->read(extent, 0, bytes.data(), static_cast<long>(objectLength))) return r;
    if (VekMsg* r = qelDecodeStoredSchema(bytes.data(), static_cast<long>(objectLength), out)) return r;
    // Remembered only after the object was decoded, so a failed load does not leave store() a
    // block to release.
    locator_ = extent;
    storedLength_ = objectLength;
    return nullptr;
}

// Writes a new object beside the old one, points the named record to it and only then releases the
// old block. A failure before the record is changed leaves the old schema readable.
VekMsg* QelSchema_Db::store() {
    if (!pages_) return VekError(kDbSchemaNone, nullptr);
    QelSchemaElt root = schema();
    QelSchemaElt selection = root.selectByFlags(kQelSchEltReplaceBit, 1);
    // With nothing selected an empty association is written, so there is still an object for
    // load() to decode.
    if (selection.isNil()) selection = QelSchemaElt::Create(QelSchEltAssoc);
    if (selection.isNil()) return noMemory();
    QelSchemaElt fieldsPair = root.getAssoc(schemaKeyElt(kDbKeyFields));
    if (!fieldsPair.isNil()) {
        QelSchemaElt encoded;
        // The encoded names go into the selection that is written out, under the flags of the
        // fields entry.
        if (VekMsg* m = encodeFieldNames(fieldsPair.nth(2), encoded)) return m;
        if (VekMsg* m = selection.putAssoc(schemaKeyElt(kDbKeyFields), encoded, fieldsPair.flags())) return m;
    }
    const uint32_t size = selection.storageSize();
    // At least 1024 bytes of room; what is written to the file is the length really used, taken
    // from the buffer's position.
    std::vector<unsigned char> buffer(size > 1024 ? size : 1024);
    QelInteropBuffer b(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (VekMsg* m = selection.storeTo(b)) return VekError(m, kDbSchemaSerialise, nullptr);
    if (!b.isOk()) return VekError(kDbSchemaSerialise, nullptr);
    const uint32_t written = static_cast<uint32_t>(b.pos());

    QelPageExtent extent;
    if (VekMsg* m = pages_->allocate(written, extent, "", 0)) return m;
    if (VekMsg* m = pages_->write(extent, 0, buffer.data(), written)) {
        vkIgnore(pages_->release(extent, "", 0));  // the failure is the answer
        return m;
    }
    unsigned char record[kLocatorSize];
    QelInteropBuffer r(record, kLocatorSize);
    Put(r, kVersion);
    Put(r, uint32_t{0});
    Put(r, written);
    Put(r, extent.offset);
    Put(r, extent.size);
    if (!r.isOk()) return VekErrorArgs(kDbSchemaBadLocator, {"record"});
    if (VekMsg* m = pages_->putNamedRecord(kEntryName, kEntryKeyLength, record, kLocatorSize)) {
        vkIgnore(pages_->release(extent, "", 0));  // the old object stays in place
        return m;
    }
    // At a first store there is no old block. Failing to release one gives only a warning, since
    // the named record already leads to the new object.
    if (!locator_.none() && locator_.size > 0) {
        QelPageExtent old = locator_;
        if (VekMsg* m = pages_->release(old, "", 0)) VekReportWarning(m);
    }
    locator_ = extent;
    storedLength_ = written;
    return nullptr;
}

// ---- Transactions --------------------------------------------------------------------------

VekMsg* QelSchema_Db::save() {
    // Writes only in an update, mode 1. fieldsGrown_ is asked separately because abort() clears
    // changed_, and the grown list must still reach the next update.
    if (transactionMode_ != 1 || !(changed_ || fieldsGrown_)) return nullptr;
    VekMsg* m = nullptr;
    // After installFields() the root has no fields or groups. Without putting them back here, a
    // schema lacking them would be written.
    if (fieldTable_) {
        QelSchemaElt pair = fieldTable_->storeInSchema(m);
        if (m) return VekError(m, kDbSchemaSaveFailed, nullptr);
        if ((m = element().putAssocU(pair.nth(1), pair.nth(2), kQelSchEltPersistentBit, 0)))
            return VekError(m, kDbSchemaSaveFailed, nullptr);
    }
    // A database read in the legacy form is written in it again; others get the version-5 object.
    m = legacy_ ? legacy_->write(schema()) : store();
    // Done before m is looked at, so the root loses the two entries again after a failed write
    // too.
    vkIgnore(element().putAssoc(schemaKeyElt(kDbKeyFields), QelSchemaElt(), 0));  // removing cannot fail
    vkIgnore(element().putAssoc(schemaKeyElt(kDbKeyGroups), QelSchemaElt(), 0));
    if (m) return VekError(m, kDbSchemaSaveFailed, nullptr);
    return nullptr;
}

// To be called before a change, as it keeps what abort() goes back to. A later call in the same
// update returns at once: the first copy is the state before all the changes.
VekMsg* QelSchema_Db::beginChange() {
    if (changed_) return nullptr;
    QelSchemaElt copy = schema().deepCopy();
    QelSchemaFieldTable* table = nullptr;
    // The table is copied and checked before a member is set, so a failure leaves the schema and
    // its flags as they were.
    if (fieldTable_) {
        VekMsg* r = nullptr;
        table = new (std::nothrow) QelSchemaFieldTable(r, *fieldTable_);
        if (!table) return noMemory();
        if (r) {
            delete table;
            return r;
        }
    }
    savedRoot_ = copy;
    delete savedFieldTable_;
    savedFieldTable_ = table;
    changed_ = 1;
    return nullptr;
}

void QelSchema_Db::abort() {
    // A read transaction changes nothing: a change made before or during
    // it stays pending for the next update.
    if (transactionMode_ == 0) {
        // Mode 3 stands for no transaction; 0 is a read and 1 an update.
        transactionMode_ = 3;
        return;
    }
    // The saved root is nil when changed_ was set by grown fields alone; root and field table then
    // stay as they are.
    if (changed_ && !savedRoot_.isNil()) {
        setSchema(savedRoot_);
        if (savedFieldTable_) {
            delete fieldTable_;
            fieldTable_ = savedFieldTable_;
            // The saved table is now the one in use. Without this the delete below would destroy
            // it.
            savedFieldTable_ = nullptr;
        }
    }
    savedRoot_.becomeNil();
    delete savedFieldTable_;
    savedFieldTable_ = nullptr;
    changed_ = 0;
    transactionMode_ = 3;
}

void QelSchema_Db::commit() {
    // The end of a read leaves the flags and the saved copies alone, so a pending change can still
    // be saved or aborted.
    if (transactionMode_ == 0) {
        transactionMode_ = 3;
        return;
    }
    changed_ = 0;
    // Cleared by an update only, since only save() in mode 1 writes the grown list.
    if (transactionMode_ == 1) fieldsGrown_ = 0;
    savedRoot_.becomeNil();
    delete savedFieldTable_;
    savedFieldTable_ = nullptr;
    transactionMode_ = 3;
}

// Puts modes and flags back to their resting values; the field table, the saved copies and the
// locator are not touched.
void QelSchema_Db::reset() {
    openMode_ = 3;
    transactionMode_ = 3;
    changed_ = 0;
    fieldsGrown_ = 0;
}
