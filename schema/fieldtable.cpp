// The field table of a database: fields, groups and attribute bit sets.
#include "schema/fieldtable.h"

#include <cstring>
#include <new>

#include "schema/namechars.h"
#include "qel/schema.h"
#include "qel/vekerror.h"

namespace {

constexpr long kKeyFields = 360601;
constexpr long kKeyGroups = 360626;
// The property key of each attribute set 0 to 5 (T, K, H, S, N, D).
constexpr long kAttributeKeys[6] = {360812, 360667, 360651, 360778, 360709, 360616};

[[nodiscard]] VekMsg* outOfMemory() { return VekError(kVekErrOutOfMemory, nullptr); }

// Rounds a bit count up to whole bytes: 1 and 8 give 8, 9 gives 16, and 0 stays 0.
long roundUp8(long n) { return (n + 7) / 8 * 8; }

// Both limits must be 1. Only then does a byte index equal a character index, which the byte loop
// in abbreviationMatch depends on.
bool isOneByte(QelNameCharacters* language) {
    return language->minBytesPerCharacter() == 1 && language->maxBytesPerCharacter() == 1;
}

}  // namespace

// ---- QelBitVector --------------------------------------------------------------------------

VekMsg* QelBitVector::resize(long n) {
    // Keeps the bits that fit and makes new ones 0. A count of 0 or less releases the storage, so
    // bytes is null exactly when the capacity is 0.
    if (n < 0) n = 0;
    if (n == 0) {
        clear();
        return nullptr;
    }
    const long newCapacity = roundUp8(n);
    // Capacity counts bits in steps of 8, so going from 9 to 12 stays at 16 and reuses the same
    // two bytes. When allocation fails the vector is still as it was.
    if (newCapacity != capacity) {
        unsigned char* fresh = new (std::nothrow) unsigned char[static_cast<std::size_t>(newCapacity / 8)];
        if (!fresh) return outOfMemory();
        std::memset(fresh, 0, static_cast<std::size_t>(newCapacity / 8));
        const long keep = (capacity < newCapacity ? capacity : newCapacity) / 8;
        // The guard covers a vector with no storage yet, whose bytes pointer is null.
        if (keep > 0) std::memcpy(fresh, bytes, static_cast<std::size_t>(keep));
        delete[] bytes;
        bytes = fresh;
        capacity = newCapacity;
    }
    // Bits from the new count up to the capacity stay 0 (a vector that
    // shrank inside its last byte keeps no stale bits there).
    if (n % 8) bytes[n / 8] = static_cast<unsigned char>(bytes[n / 8] & ((1u << (n % 8)) - 1));
    count = n;
    return nullptr;
}

void QelBitVector::clear() {
    delete[] bytes;
    bytes = nullptr;
    count = 0;
    capacity = 0;
}

VekMsg* QelBitVector::copyFrom(const QelBitVector& other) {
    // Without this test, copying a vector onto itself would make a needless allocation that could
    // fail.
    if (this == &other) return nullptr;
    unsigned char* fresh = nullptr;
    if (other.capacity > 0) {
        fresh = new (std::nothrow) unsigned char[static_cast<std::size_t>(other.capacity / 8)];
        if (!fresh) return outOfMemory();
        std::memcpy(fresh, other.bytes, static_cast<std::size_t>(other.capacity / 8));
    }
    // The old bytes go only once the copy exists, so a failure leaves this vector unchanged.
    delete[] bytes;
    bytes = fresh;
    count = other.count;
    capacity = other.capacity;
    return nullptr;
}

// ---- Building ------------------------------------------------------------------------------

QelSchemaFieldTable::QelSchemaFieldTable(VekMsg*& result, const QelSchema* s, QelNameCharacters* lang)
    : schema(s), language(lang ? lang : &qelOneByteCharacters()) {
    // The steps depend on one another: buildGroups extends the arrays that buildFields made, and
    // each runs only if the one before succeeded. After a failure the table is partly built, and
    // the destructor releases what there is.
    result = makeTexts();
    if (!result) result = buildFields();
    if (!result) result = buildGroups();
}

VekMsg* QelSchemaFieldTable::makeTexts() {
    // One-byte languages compare the separators as plain bytes, so both texts stay null and
    // abbreviationMatch tests for that.
    if (isOneByte(language)) return nullptr;
    slashText = new (std::nothrow) QelTextBuffer();
    underscoreText = new (std::nothrow) QelTextBuffer();
    if (!slashText || !underscoreText || !language->fromCChar(*slashText, '/') ||
        !language->fromCChar(*underscoreText, '_'))
        return outOfMemory();
    return nullptr;
}

VekMsg* QelSchemaFieldTable::buildFields() {
    auto fail = [](VekMsg* cause) { return VekErrorArgs(kFieldErrFields, {}, cause); };
    const QelSchemaElt fields = schema ? schema->getAssocValue(schemaKeyElt(kKeyFields)) : QelSchemaElt();
    const long n = fields.elements();
    // A database without fields is an error, while buildGroups accepts one without groups.
    if (n <= 0) return fail(VekError(kFieldErrNoFields, nullptr));

    attributes = new (std::nothrow) QelAttributeSets();
    // The trailing brackets set each pointer to null, so slots not yet filled hold no stray
    // addresses.
    entries = new (std::nothrow) QelFieldEntry*[static_cast<std::size_t>(n)]();
    if (!attributes || !entries) return fail(outOfMemory());
    for (int i = 0; i < QelAttributeSets::kCount; ++i) {
        attributes->set[i].index = i;
        if (VekMsg* r = attributes->set[i].bits.resize(n)) return fail(r);
    }

    QelSchemaElt keys[6];
    // keys[i] belongs to attribute set i. This order (T, K, H, S, N, D) is what gives the sets
    // their numbers, and storeInSchema must use the same one.
    for (int i = 0; i < 6; ++i) keys[i] = schemaKeyElt(kAttributeKeys[i]);
    // Field numbers start at 1, but the array and the bit sets start at 0, hence k - 1: field 3
    // sits in entries[2] and owns bit 2.
    for (long k = 1; k <= n; ++k) {
        const QelSchemaElt field = fields.nth(static_cast<int32_t>(k));
        if (field.isNil() || field.isEmpty())
            return fail(VekErrorArgs(kFieldErrNoName, {decimal(k).c_str()}));
        QelFieldEntry* e = new (std::nothrow) QelFieldEntry();
        if (!e) return fail(outOfMemory());
        // The entry joins the array and the counts rise before its name is read, so freeAll also
        // releases it if a later step fails.
        entries[k - 1] = e;
        totalCount = definedCount = k;
        e->number = k;
        if (!field.textValue(e->name)) return fail(VekErrorArgs(kFieldErrNoName, {decimal(k).c_str()}));
        // Only the presence of the property counts. Its value is not looked at.
        for (int i = 0; i < 6; ++i)
            if (!field.getProp(keys[i]).isNil()) {
                if (VekMsg* r = attributes->set[i].bits.setBit(k - 1)) return fail(r);
            }
    }
    return nullptr;
}

VekMsg* QelSchemaFieldTable::buildGroups() {
    auto fail = [](VekMsg* cause) { return VekErrorArgs(kFieldErrGroups, {}, cause); };
    const QelSchemaElt groups = schema->getAssocValue(schemaKeyElt(kKeyGroups));
    // Missing or differently typed groups are not an error. The table then holds fields only, and
    // totalCount equals definedCount.
    if (groups.type() != QelSchEltAssoc) return nullptr;
    const long m = groups.elements();
    if (m <= 0) return nullptr;

    // Groups are numbered after the fields: with 5 fields and 2 groups they become 6 and 7.
    // definedCount stays at 5 and marks the border, while totalCount covers both.
    const long n = definedCount;
    QelFieldEntry** grown = new (std::nothrow) QelFieldEntry*[static_cast<std::size_t>(n + m)]();
    if (!grown) return fail(outOfMemory());
    for (long i = 0; i < n; ++i) grown[i] = entries[i];
    // Frees only the array of pointers. The entries themselves now belong to the larger one.
    delete[] entries;
    entries = grown;
    for (int i = 0; i < QelAttributeSets::kCount; ++i)
        if (VekMsg* r = attributes->set[i].bits.resize(n + m)) return fail(r);

    QelSchemaEltIterator it(groups);
    for (long j = 1; j <= m; ++j) {
        const QelSchemaElt pair = it.next();
        if (pair.isNil()) break;
        const long g = n + j;
        QelFieldEntry* e = new (std::nothrow) QelFieldEntry();
        if (!e) return fail(outOfMemory());
        entries[g - 1] = e;
        totalCount = g;
        e->number = g;
        pair.nth(1).textValue(e->name);

        QelSchemaEltIterator members(pair.nth(2));
        for (QelSchemaElt x = members.next(); !x.isNil(); x = members.next()) {
            int32_t f = 0;
            x.numericValue(f);
            // A member may be a field or another group, even one listed later, but not the group
            // itself. With 5 fields and 2 groups, group 6 may name 7 but not 6 or 8. f starts at
            // 0, which this test refuses too.
            if (f < 1 || f > n + m || f == g) return fail(VekErrorArgs(kFieldErrMember, {decimal(f).c_str()}));
            // The vector is made for the first member, so a group without members keeps a null
            // pointer.
            if (!e->members) {
                e->members = new (std::nothrow) QelBitVector();
                if (!e->members) return fail(outOfMemory());
            }
            // Only grows the vector: members 5 and then 3 leave the count at 5, while a smaller
            // resize would cut off bits already set.
            if (e->members->count < f)
                if (VekMsg* r = e->members->resize(f)) return fail(r);
            if (VekMsg* r = e->members->setBit(f - 1)) return fail(r);
        }
    }
    return nullptr;
}

QelSchemaFieldTable::QelSchemaFieldTable(VekMsg*& result, const QelSchemaFieldTable& other)
    : schema(other.schema), language(other.language) {
    // The separator texts are made anew because each table deletes its own. The schema and
    // language pointers are shared and not owned.
    result = makeTexts();
    if (result) return;
    if (other.attributes) {
        attributes = new (std::nothrow) QelAttributeSets();
        if (!attributes) {
            result = outOfMemory();
            return;
        }
        for (int i = 0; i < QelAttributeSets::kCount; ++i) {
            attributes->set[i].index = other.attributes->set[i].index;
            if ((result = attributes->set[i].bits.copyFrom(other.attributes->set[i].bits))) return;
        }
    }
    if (other.totalCount > 0) {
        entries = new (std::nothrow) QelFieldEntry*[static_cast<std::size_t>(other.totalCount)]();
        if (!entries) {
            result = outOfMemory();
            return;
        }
    }
    for (long i = 0; i < other.totalCount; ++i) {
        const QelFieldEntry* from = other.entries[i];
        QelFieldEntry* e = new (std::nothrow) QelFieldEntry();
        if (!e) {
            result = outOfMemory();
            return;
        }
        entries[i] = e;
        totalCount = i + 1;
        // The counts follow the entries copied so far, so a failure leaves a table that can be
        // freed. With 5 fields and 2 groups, definedCount is 3 after three entries and stops at 5
        // while totalCount goes on to 7.
        definedCount = totalCount < other.definedCount ? totalCount : other.definedCount;
        e->number = from->number;
        if ((result = e->name.copyFrom(from->name))) return;
        if (from->members) {
            e->members = new (std::nothrow) QelBitVector();
            if (!e->members) {
                result = outOfMemory();
                return;
            }
            if ((result = e->members->copyFrom(*from->members))) return;
        }
    }
}

QelSchemaFieldTable::~QelSchemaFieldTable() { freeAll(); }

// Relies on totalCount matching the filled entries. The pointers and counts are reset, so a second
// call finds nothing to free.
void QelSchemaFieldTable::freeAll() {
    delete attributes;
    attributes = nullptr;
    if (entries) {
        for (long i = 0; i < totalCount; ++i) delete entries[i];
        delete[] entries;
        entries = nullptr;
    }
    totalCount = definedCount = 0;
    delete slashText;
    delete underscoreText;
    slashText = underscoreText = nullptr;
}

// ---- Storing -------------------------------------------------------------------------------

QelSchemaElt QelSchemaFieldTable::storeInSchema(VekMsg*& result) const {
    result = nullptr;
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltBracket);
    if (list.isNil()) {
        result = outOfMemory();
        return QelSchemaElt();
    }
    QelSchemaElt keys[6];
    for (int i = 0; i < 6; ++i) keys[i] = schemaKeyElt(kAttributeKeys[i]);
    const QelSchemaElt one(int32_t{1});
    // Stops at definedCount: groups are not part of the field list and are left out.
    for (long k = 1; k <= definedCount; ++k) {
        QelSchemaElt field(entries[k - 1]->name);
        if (field.isNil()) {
            result = outOfMemory();
            return QelSchemaElt();
        }
        for (int i = 0; i < 6; ++i) {
            // Writes set bits as properties with value 1, the form in which buildFields recognises
            // them when the schema is read again.
            if (!attributes->set[i].bits.testBit(k - 1)) continue;
            if ((result = field.putProp(keys[i], one))) return QelSchemaElt();
        }
        if ((result = list.insert(field, 0))) return QelSchemaElt();
    }
    QelSchemaElt pair(schemaKeyElt(kKeyFields), list);
    if (pair.isNil()) result = outOfMemory();
    // If the pair could not be made, it is returned nil with result set, so the caller must check
    // result first.
    return pair;
}

// ---- Lookups -------------------------------------------------------------------------------

VekMsg* QelSchemaFieldTable::abbreviationMatch(const QelTextBuffer& given, const QelTextBuffer& name,
                                               int& match) const {
    // The given text matches when it is a prefix of the name once every "_" and "/" is skipped on
    // both sides. FN matches F_NAME: F equals F, the underscore is passed over, N equals N, and
    // the given text is used up. Case matters, and an empty text on either side never matches.
    match = 0;
    if (given.length() == 0 || name.length() == 0) return nullptr;

    if (isOneByte(language)) {
        long i = 0, j = 0;
        while (i < given.length() && j < name.length()) {
            const unsigned char b = name[j];
            if (b == '_' || b == '/') {
                ++j;
                continue;
            }
            const unsigned char a = given[i];
            if (a == '_' || a == '/') {
                ++i;
                continue;
            }
            if (a != b) return nullptr;
            ++i;
            ++j;
        }
        // What remains of the name does not matter, but the given text must be used up. If the
        // name ends first, there is no match.
        match = i == given.length();
        return nullptr;
    }

    // The same walk by whole characters. Comparing bytes here could find a separator inside a
    // longer character.
    VekMsg* r = nullptr;
    QelNameCharView gv(r, language, &given);
    if (r) return r;
    QelNameCharView nv(r, language, &name);
    if (r) return r;
    auto separator = [this](const QelNameCharView& v, long at) {
        return (slashText && v.charIs(at, *slashText)) || (underscoreText && v.charIs(at, *underscoreText));
    };
    const long gn = gv.count();
    const long nn = nv.count();
    long i = 0, j = 0;
    bool equal = true;
    while (equal && i < gn && j < nn) {
        if (separator(nv, j)) {
            ++j;
        } else if (separator(gv, i)) {
            ++i;
        } else if (!gv.sameChar(i, nv, j)) {
            equal = false;
        } else {
            ++i;
            ++j;
        }
    }
    match = equal && i == gn;
    gv.clearOffsets();
    nv.clearOffsets();
    return nullptr;
}

VekMsg* QelSchemaFieldTable::findField(const QelTextBuffer& name, long& number, int abbreviation,
                                       int includeFields, int includeGroups) const {
    // Finding nothing is not an error: the result is null and the number stays 0, which no field
    // or group has.
    number = 0;
    // Fields lie in 1 to definedCount and groups above that. With both flags off, from is one more
    // than to and neither loop runs.
    const long from = includeFields ? 1 : definedCount + 1;
    const long to = includeGroups ? totalCount : definedCount;
    if (!abbreviation) {
        for (long e = from; e <= to; ++e) {
            const QelTextBuffer& n = entries[e - 1]->name;
            // Exact search compares length and bytes, separators included, and the first hit wins.
            // Two empty names are equal without memcmp.
            if (n.length() == name.length() &&
                (n.length() == 0 ||
                 std::memcmp(n.data(), name.data(), static_cast<std::size_t>(n.length())) == 0)) {
                number = e;
                return nullptr;
            }
        }
        return nullptr;
    }
    long found = 0;
    int matches = 0;
    // Two matches already make the abbreviation ambiguous, so the search stops there.
    for (long e = from; e <= to && matches < 2; ++e) {
        int match = 0;
        if (VekMsg* r = abbreviationMatch(name, entries[e - 1]->name, match)) return r;
        if (match) {
            ++matches;
            found = e;
        }
    }
    // An ambiguous abbreviation gives 0, the same as no match. A full name can be ambiguous too:
    // NAME also abbreviates NAME2. To prefer the exact name, search without abbreviation first.
    if (matches == 1) number = found;
    return nullptr;
}

// ---- Adding a field ------------------------------------------------------------------------

VekMsg* QelSchemaFieldTable::addField(const QelTextBuffer& name) {
    // The new field goes in behind the last field and before the groups. With 5 fields and 2
    // groups it takes position 6, and the groups move from 6 and 7 to 7 and 8.
    const long d = definedCount;
    const long total = totalCount;

    // Everything new is made first, so that a failure leaves the table as
    // it was.
    QelAttributeSets* sets = new (std::nothrow) QelAttributeSets();
    QelFieldEntry** grown = new (std::nothrow) QelFieldEntry*[static_cast<std::size_t>(total + 1)]();
    QelFieldEntry* added = new (std::nothrow) QelFieldEntry();
    // One slot per group for its rebuilt member bits. The extra slot keeps the array from being
    // empty when there are no groups.
    QelBitVector** members = new (std::nothrow) QelBitVector*[static_cast<std::size_t>(total - d + 1)]();
    // Frees all the new parts, whichever were made, and reports any failure as lack of memory.
    // Vectors not yet built are null, which delete accepts.
    auto discard = [&]() {
        delete sets;
        delete[] grown;
        delete added;
        if (members)
            for (long g = 0; g < total - d; ++g) delete members[g];
        delete[] members;
        return outOfMemory();
    };
    if (!sets || !grown || !added || !members) return discard();

    for (int i = 0; i < QelAttributeSets::kCount; ++i) {
        QelBitVector& to = sets->set[i].bits;
        sets->set[i].index = attributes ? attributes->set[i].index : i;
        if (to.resize(total + 1)) return discard();
        if (!attributes) continue;
        const QelBitVector& old = attributes->set[i].bits;
        // Field bits keep their place and group bits move up by one. Bit d is set by neither loop,
        // so the new field starts without attributes.
        for (long b = 0; b < d; ++b)
            if (old.testBit(b) && to.setBit(b)) return discard();
        for (long b = d; b < total; ++b)
            if (old.testBit(b) && to.setBit(b + 1)) return discard();
    }

    added->number = d + 1;
    if (added->name.copyFrom(name)) return discard();

    // Member bits that name groups move up with the groups.
    for (long g = d; g < total; ++g) {
        const QelBitVector* old = entries[g]->members;
        // A group whose members are all old fields keeps its vector, as those numbers do not
        // change.
        if (!old || old->count <= d) continue;
        QelBitVector* moved = new (std::nothrow) QelBitVector();
        members[g - d] = moved;
        // One more bit is needed because the highest member may move: with 5 fields, a group
        // naming 7 has bit 6 set, which becomes bit 7, number 8.
        if (!moved || moved->resize(old->count + 1)) return discard();
        for (long b = 0; b < old->count; ++b)
            if (old->testBit(b) && moved->setBit(b < d ? b : b + 1)) return discard();
    }

    // Nothing from here on can fail, so the old table is replaced only when the new parts are
    // complete.
    for (long i = 0; i < d; ++i) grown[i] = entries[i];
    grown[d] = added;
    for (long g = d; g < total; ++g) {
        grown[g + 1] = entries[g];
        if (members[g - d]) {
            delete entries[g]->members;
            entries[g]->members = members[g - d];
        }
    }
    // Frees only the array, because its vectors now belong to the group entries.
    delete[] members;
    delete attributes;
    // Frees only the old pointer array. The entries live on in grown.
    delete[] entries;
    attributes = sets;
    entries = grown;
    definedCount = d + 1;
    totalCount = total + 1;
    return nullptr;
}
