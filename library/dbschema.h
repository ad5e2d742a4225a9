// QelSchema_Db: the settings, fields and field groups of one database, and
// the two forms in which a database keeps them in its main page store.
//
// The schema is one association (the root) chained to the environment's
// schema. It is assembled by open() from three sources: the schema stored in
// the page store, the database's definition file (".def") and the settings
// the caller passes; installFields() then builds the field table from it
// once the language system exists, and from then on the field table holds
// the fields and groups (they are taken out of the root). An update
// transaction that changed the schema writes it back at save().
//
// Stored form, version 5 (every integer big-endian). The catalogue record
// "QelSchema_Db" + NUL (13 bytes of key) holds a 21-byte locator:
//   0  u32  version, 5
//   4  u32  reserved, 0 (not checked)
//   8  u32  length of the object
//   12 5    offset of the object (sign and high bits, then the low word)
//   17 u32  size of the allocated block
// The object is the binary form of an association (QelSchemaElt::storeTo):
// the root's entries that do not carry flag 4 (defaults are not stored),
// plus the field list with each name in the language system's text storage
// form. A store writes a new block and record, then releases the old block.
//
// Legacy form "DB Schema File 1.1": read when the catalogue has no
// "QelSchema_Db" entry, and written again for such a database. Its record
// (key "DB Schema File 1.1" + NUL) is 13 bytes: 5 offset, u32 block size,
// u32 object length. The object, in a block of 30 x fields + 1204 bytes
// (the rest zero):
//   u32 kind 1; u32 form (1 when written); u32 n + n bytes "DBV. 2.01" NUL;
//   u32 n + n bytes: language name, a blank, character set, NUL;
//   u32 field count; per field u8 flags (bit 0 D, 1 T, 2 H, 3 S, 4 set when
//   the field is indexed, i.e. N clear, 5 K), u32 n + n bytes name NUL;
//   u8 stem index; u8 identity flag;
//   form 1: u32 n + n bytes identity value; u32 n + n bytes posting type
//   keyword (full, word, field, document), NUL;
//   form 0: when the identity flag is set, u32 n + n bytes identity value,
//   and the posting type is 1.
// The reader checks every length against the bytes it has; the version and
// language texts hold at most 256 bytes; the writer refuses content that
// does not fit its block.
//
// Field names are at most 29 bytes in the database's encoding and are kept
// canonized (canonicalizeFieldName). Field groups resolve to the numbers of
// their fields; a member that is neither a field nor a group, or a group
// that reaches itself again through its members, is refused (360481).
//
// Modes: open mode 3 none, 0 read-only, 1 update, 2 being created;
// transaction mode 3 none, 0 read, 1 update. The schema is reference
// counted (QelSchema); its creator holds the first reference.
#ifndef QEL_LIBRARY_DBSCHEMA_H
#define QEL_LIBRARY_DBSCHEMA_H

#include <cstdint>
#include <vector>

#include "qel/schema.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"
#include "storage/pagemanager.h"

class QelLanguageSystem;
class QelLegacySchemaFile;
class QelSchemaFieldTable;

// Results of the database schema.
enum : int32_t {
    kDbSchemaDuplicateField = 360455,   // 0x58007: %1 the field name
    kDbSchemaNoFields = 360480,         // 0x58020
    kDbSchemaBadGroupMember = 360481,   // 0x58021: %1 member, %2 group
    kDbSchemaSerialise = 360537,        // 0x58059
    kDbSchemaNoMemory = 360538,         // 0x5805a
    kDbSchemaNoRecordMemory = 360539,   // 0x5805b
    kDbSchemaVersion = 360540,          // 0x5805c: %1 found, %2 expected
    kDbSchemaSaveFailed = 360548,       // 0x58064: wraps
    kDbSchemaLegacyRecord = 360840,     // 0x58188: wraps
    kDbSchemaLegacyObject = 360841,     // 0x58189: wraps
    kDbSchemaLegacyKind = 360842,       // 0x5818a: %1 found, %2 expected
    kDbSchemaLegacyVersion = 360843,    // 0x5818b: %1 expected, %2 found
    kDbSchemaLegacyPostType = 360844,   // 0x5818c: %1 the keyword
    kDbSchemaNone = 360845,             // 0x5818d
    kDbSchemaFieldsDiffer = 360848,     // 0x58190: %1 definitions name; wraps
    kDbSchemaFewerFields = 360849,      // 0x58191
    kDbSchemaRenamedField = 360850,     // 0x58192: %1 stored, %2 defined
    kDbSchemaReadOnlyFields = 360851,   // 0x58193
    kDbSchemaGroupLeftOut = 360852,     // 0x58194: %1 group, %2 definitions name; wraps
    kDbSchemaLongFieldName = 360866,    // 0x581a2: %1 name, %2 "29"
    kDbSchemaNameNotBytes = 386560,     // 0x5e600: %1 position in the field list
    kDbSchemaLegacyTooBig = 386561,     // 0x5e601: %1 the block size
    kDbSchemaLegacyLongText = 386562,   // 0x5e602: %1 the limit
    kDbSchemaBadLocator = 386563,       // 0x5e603: %1 what is wrong
};

// Schema keys the database schema reads and writes.
enum : long {
    kDbKeyFields = 360601,          // 0x58099 field list
    kDbKeyGroups = 360626,          // 0x580b2 field groups
    kDbKeyIndexFiles = 360748,      // 0x5812c index file names
    kDbKeyLanguage = 360670,        // 0x580de language-system definition
    kDbKeyLanguageName = 360813,    // 0x5816d
    kDbKeyCharset = 360574,         // 0x5807e
    kDbKeyStemIndex = 360655,       // 0x580cf
    kDbKeyIdentity = 360618,        // 0x580aa identity flag
    kDbKeyIdentityValue = 360552,   // 0x58068
    kDbKeyPostType = 360663,        // 0x580d7
    kDbKeyIndexParameter = 360658,  // 0x580d2
    kDbKeyIndexParameters = 360610, // 0x580a2
    kDbKeyIndexSetting = 360611,    // 0x580a3, derived from the two above
};

// The longest field name, in bytes of the database's encoding.
constexpr long kQelMaxFieldNameBytes = 29;

class QelSchema_Db : public QelSchema {
public:
    static constexpr const char* kEntryName = "QelSchema_Db";  // + NUL: 13 bytes
    static constexpr int kLocatorSize = 21;
    static constexpr uint32_t kVersion = 5;

    // An empty schema below parent (the environment's schema; its persistent
    // part is merged in at open), over the main page store (null: a schema
    // of the definitions only). Modes 3.
    QelSchema_Db(const VekString& definitionsName, QelSchema* parent, QelPageManager* pages);
    QelSchema_Db(const QelSchema_Db&) = delete;
    QelSchema_Db& operator=(const QelSchema_Db&) = delete;

    // Assembles the root: mode 0 or 1 (open) loads the stored schema, reads
    // the definitions (unless system string 228 is a number other than 0)
    // and merges definitions (mask 4) and settings (mask 12) into it; mode 2
    // (creation) takes the definitions and merges the settings (mask 8). A
    // definitions failure is 360534 wrapping it: the result for mode 2, a
    // warning otherwise.
    [[nodiscard]] VekMsg* open(const QelSchemaElt& settings, long mode);
    // The settings of a closed database: the definitions and the
    // environment's persistent part, nothing stored.
    [[nodiscard]] VekMsg* reload();
    // Reads the definition file into definitions() (none for an empty
    // name). strict: a refused entry ends the reading.
    [[nodiscard]] VekMsg* readDefinitions(long mode, int strict);
    // Canonizes and checks the field list and the groups and builds the
    // field table (see the header comment). A new database (mode 2) is
    // stored at once and becomes open mode 1.
    [[nodiscard]] VekMsg* installFields(QelLanguageSystem* ls);

    // The stored schema (version 5, or the legacy form when there is no
    // version-5 entry): 360845 when the store has neither.
    [[nodiscard]] VekMsg* load(QelSchemaElt& out);
    // Writes the version-5 form; needs an update transaction of the store.
    [[nodiscard]] VekMsg* store();

    // Transaction hooks.
    void start(long mode) { transactionMode_ = mode == 0 ? 0 : 1; }
    // Phase one of a commit: in an update that changed the schema, writes
    // it (legacy form when the database has it); failure wrapped in 360548.
    [[nodiscard]] VekMsg* save();
    // The end of an update keeps (commit) or undoes (abort) the change made
    // since beginChange; the end of a read transaction leaves a pending
    // change for the next update.
    void commit();
    void abort();
    // At database close: modes 3, flags cleared.
    void reset();
    // Before a change through the C calls: keeps a copy for abort.
    [[nodiscard]] VekMsg* beginChange();

    // The entry's name in the language's encoding (a copy of the bytes for
    // a null language), at most 29 bytes (else 360866), canonized; the
    // entry's value is replaced, its properties kept.
    [[nodiscard]] VekMsg* canonicalizeFieldName(QelSchemaElt& entry) const;

    QelSchemaFieldTable* fieldTable() const { return fieldTable_; }
    QelLanguageSystem* languageSystem() const { return ls_; }
    QelLegacySchemaFile* legacyFile() const { return legacy_; }
    QelPageManager* pageManager() const { return pages_; }
    const VekString& definitionsName() const { return definitionsName_; }
    const QelSchemaElt& definitions() const { return definitions_; }
    QelSchemaElt root() const { return schema(); }
    long openMode() const { return openMode_; }
    long transactionMode() const { return transactionMode_; }
    int changed() const { return changed_; }
    int fieldsGrown() const { return fieldsGrown_; }
    // Where the version-5 object lies (size 0: not stored yet).
    const QelPageExtent& storedLocator() const { return locator_; }
    uint32_t storedLength() const { return storedLength_; }

protected:
    ~QelSchema_Db() override;

private:
    [[nodiscard]] VekMsg* finishLoad(long mode);
    [[nodiscard]] VekMsg* installNewFields(const QelSchemaElt& fields);
    [[nodiscard]] VekMsg* mergeStoredFields(const QelSchemaElt& defined);
    [[nodiscard]] VekMsg* resolveGroups();
    [[nodiscard]] VekMsg* encodeFieldNames(const QelSchemaElt& in, QelSchemaElt& out) const;
    [[nodiscard]] VekMsg* decodeFieldNames(const QelSchemaElt& in, QelSchemaElt& out) const;
    [[nodiscard]] VekMsg* buildFieldTable();
    QelSchemaElt persistentPart();

    VekString definitionsName_;
    QelPageManager* pages_;
    QelPageExtent locator_;
    uint32_t storedLength_ = 0;
    QelLanguageSystem* ls_ = nullptr;
    long openMode_ = 3;
    long transactionMode_ = 3;
    QelSchemaElt savedRoot_;
    QelSchemaFieldTable* savedFieldTable_ = nullptr;
    QelSchemaFieldTable* fieldTable_ = nullptr;
    int changed_ = 0;
    int fieldsGrown_ = 0;
    QelLegacySchemaFile* legacy_ = nullptr;
    QelSchemaElt definitions_;
};

// The legacy stored form of a database's schema (layout above).
class QelLegacySchemaFile {
public:
    static constexpr const char* kEntryName = "DB Schema File 1.1";  // + NUL
    static constexpr int kRecordSize = 13;
    static constexpr const char* kVersionText = "DBV. 2.01";
    static constexpr long kTextLimit = 256;

    QelLegacySchemaFile(QelSchema_Db* owner, QelPageManager* pages) : owner_(owner), pages_(pages) {}

    // Reads the record (failure wrapped in 360840) and the object (360841)
    // and decodes it into out.
    [[nodiscard]] VekMsg* read(QelSchemaElt& out);
    // Writes the element in the legacy form into a new block, puts the
    // record and releases the previous block.
    [[nodiscard]] VekMsg* write(const QelSchemaElt& element);

    // The object's bytes of an element, and an element of an object's
    // bytes: the codec without the page store.
    [[nodiscard]] static VekMsg* encode(const QelSchemaElt& element, std::vector<unsigned char>& out);
    [[nodiscard]] static VekMsg* decode(const unsigned char* bytes, long n, QelSchemaElt& out);

    const QelPageExtent& locator() const { return locator_; }
    uint32_t objectLength() const { return length_; }

private:
    QelSchema_Db* owner_;
    QelPageManager* pages_;
    QelPageExtent locator_;
    uint32_t length_ = 0;
};

// The version-5 object's bytes of a selection, and back (the codec without
// the page store; decode refuses bytes left over).
[[nodiscard]] VekMsg* qelDecodeStoredSchema(const unsigned char* bytes, long n, QelSchemaElt& out);

#endif
