// QelSchemaFieldTable: the numbered fields of a database, its named groups
// of fields, and per attribute the set of entries that carry it.
//
// Entries are numbered from 1: the fields first, in definition order (1 to
// the defined count), then the groups (defined count + 1 to the total
// count). The table is built from a database schema: key 360601 holds the
// fields (names with the attribute properties of their letters, as the
// definition collector makes them) and key 360626 an association of group
// name = ( member entry numbers ). storeInSchema writes the fields back.
//
// Attribute sets, one bit per entry (bit n - 1 for entry n):
//   index  letter  property key
//     0      T       360812
//     1      K       360667
//     2      H       360651
//     3      S       360778
//     4      N       360709
//     5      D       360616
//   6, 7, 8  -       set and tested by the table's users; not loaded from
//                    the schema and not stored into it
//
// Names are compared through the database's language (namechars.h): byte by
// byte in a one-byte language, character by character otherwise.
//
// Results are null for success; out of memory is 0x40020. The table owns its
// attribute sets, entries, names, member vectors and the two texts. Its
// fields are read directly by its users.
#ifndef QEL_FIELDTABLE_H
#define QEL_FIELDTABLE_H

#include <cstdint>

#include "qel/schemaelt.h"
#include "qel/textbuffer.h"

class QelNameCharacters;
class QelSchema;
class VekMsg;

// Result numbers of the field table.
enum : int32_t {
    kFieldErrNoName = 360903,       // %1 = the field's position
    kFieldErrNoFields = 360904,
    kFieldErrFields = 360905,       // wraps a failure while reading the fields
    kFieldErrMember = 360906,       // %1 = the member number
    kFieldErrGroups = 360907,       // wraps a failure while reading the groups
};

// A plain bit vector: bit i is bit (i mod 8), counted from the least
// significant, of byte i / 8. The capacity is the count rounded up to a
// multiple of 8; bits from the count up to the capacity are always 0.
struct QelBitVector {
    long count = 0;
    long capacity = 0;
    unsigned char* bytes = nullptr;

    QelBitVector() = default;
    QelBitVector(const QelBitVector&) = delete;
    QelBitVector& operator=(const QelBitVector&) = delete;
    ~QelBitVector() { clear(); }

    // No bounds check: the caller keeps i below the count.
    [[nodiscard]] VekMsg* setBit(long i) {
        bytes[i / 8] = static_cast<unsigned char>(bytes[i / 8] | (1u << (i % 8)));
        return nullptr;
    }
    void clearBit(long i) { bytes[i / 8] = static_cast<unsigned char>(bytes[i / 8] & ~(1u << (i % 8))); }
    int testBit(long i) const { return (bytes[i / 8] >> (i % 8)) & 1; }

    // To n bits: new bits are 0, the bits below both counts are kept; n = 0
    // frees the bytes. On failure (0x40020) the vector is unchanged.
    [[nodiscard]] VekMsg* resize(long n);
    // Frees the bytes; count and capacity 0.
    void clear();
    // Becomes a copy of the other; on failure (0x40020) unchanged.
    [[nodiscard]] VekMsg* copyFrom(const QelBitVector& other);
};

struct QelAttributeSet {
    long index = 0;
    QelBitVector bits;
};

struct QelAttributeSets {
    static constexpr int kCount = 9;
    QelAttributeSet set[kCount];
};

struct QelFieldEntry {
    long number = 0;          // the entry's number when it was made
    QelTextBuffer name;
    QelBitVector* members = nullptr;  // groups with members: bit f - 1 for entry f

    QelFieldEntry() = default;
    QelFieldEntry(const QelFieldEntry&) = delete;
    QelFieldEntry& operator=(const QelFieldEntry&) = delete;
    ~QelFieldEntry() { delete members; }
};

class QelSchemaFieldTable {
public:
    enum Attribute { kAttrT = 0, kAttrK = 1, kAttrH = 2, kAttrS = 3, kAttrN = 4, kAttrD = 5 };

    // Builds the table from the schema (through its parent chain) in the
    // language (null: the one-byte language). On failure the result is set
    // and the table holds what was built so far: 360904 or 360903 wrapped
    // in 360905 for the fields, 360906 wrapped in 360907 for the groups.
    QelSchemaFieldTable(VekMsg*& result, const QelSchema* schema, QelNameCharacters* language = nullptr);
    // Same schema and language; copies of the attribute sets and of every
    // entry (number, name, members).
    QelSchemaFieldTable(VekMsg*& result, const QelSchemaFieldTable& other);
    QelSchemaFieldTable(const QelSchemaFieldTable&) = delete;
    QelSchemaFieldTable& operator=(const QelSchemaFieldTable&) = delete;
    ~QelSchemaFieldTable();

    // The pair 360601 = [ fields ]: the defined fields in number order, each
    // a bytes value of its name with the property (key = 1) of each of the
    // attributes T, K, H, S, N, D it carries. Groups and the attributes 6 to
    // 8 are not part of it.
    QelSchemaElt storeInSchema(VekMsg*& result) const;

    // The number of the entry with that name, 0 when none. The range is the
    // fields (includeFields) and the groups (includeGroups). Exact: the
    // first entry with the same bytes. Abbreviation: the one entry of which
    // the name is an abbreviation (characters in order, '_' and '/'
    // skipped on either side, the entry's name may go on); 0 when none or
    // several match. A failing multi-byte comparison is the result.
    [[nodiscard]] VekMsg* findField(const QelTextBuffer& name, long& number, int abbreviation, int includeFields,
                      int includeGroups) const;

    // Adds a field after the defined fields: it becomes entry defined + 1,
    // the groups move up by one, and so do the attribute bits and the member
    // bits of the groups. On failure (0x40020) the table is unchanged.
    [[nodiscard]] VekMsg* addField(const QelTextBuffer& name);

    QelBitVector& attribute(int i) { return attributes->set[i].bits; }
    const QelBitVector& attribute(int i) const { return attributes->set[i].bits; }
    const QelFieldEntry& entry(long number) const { return *entries[number - 1]; }

    // Read directly by the table's users.
    const QelSchema* schema;
    QelNameCharacters* language;
    QelAttributeSets* attributes = nullptr;
    long totalCount = 0;
    long definedCount = 0;
    QelFieldEntry** entries = nullptr;
    QelTextBuffer* slashText = nullptr;       // "/" in a multi-byte language
    QelTextBuffer* underscoreText = nullptr;  // "_" in a multi-byte language

private:
    [[nodiscard]] VekMsg* makeTexts();
    [[nodiscard]] VekMsg* buildFields();
    [[nodiscard]] VekMsg* buildGroups();
    [[nodiscard]] VekMsg* abbreviationMatch(const QelTextBuffer& given, const QelTextBuffer& name, int& match) const;
    void freeAll();
};

#endif
