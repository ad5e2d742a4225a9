// Field lookups for records and views, and the plain record database.
#include "records/recorddatabase.h"
#include "records/recordmessages.h"

#include <cstring>
#include <new>

#include "schema/fieldtable.h"
#include "qel/schema.h"
#include "qel/schemaelt.h"

namespace {

// Answers field questions from a database's field table, treating a null handle and a missing
// table alike as no fields. The plain database builds such a table in its constructor: field names
// and attribute letters become a schema list, and the table is made from that schema.
constexpr long kAttributeKeys[6] = {360812, 360667, 360651, 360778, 360709, 360616};
// Runs parallel to kAttributeKeys: S stands at position 3 and so takes 360778.
constexpr char kAttributeLetters[] = "TKHSND";

class PlainSchema : public QelSchema {
public:
    PlainSchema() : QelSchema(nullptr) {}

protected:
    ~PlainSchema() override = default;
};

const QelSchemaFieldTable* tableOf(void* db) {
    QelRecordDatabase* d = qelRecordDatabase(db);
    return d ? d->recordFieldTable() : nullptr;
}

}  // namespace

const signed char* QelRecordDatabase::indexedFieldFlags() {
    // Set even when there are no fields, so an empty result is not worked out again. Field 3 lands
    // at index 2; the returned pointer holds only until the flags are forgotten.
    if (!indexedFlagsMade_) {
        indexedFlagsMade_ = true;
        long n = qelRecordFieldCount(this);
        indexedFlags_.assign(static_cast<size_t>(n), 0);
        for (long f = 1; f <= n; ++f)
            indexedFlags_[static_cast<size_t>(f - 1)] = qelRecordFieldHas(this, f, kQelFieldN) ? 0 : 1;
    }
    return indexedFlags_.empty() ? nullptr : indexedFlags_.data();
}

long qelRecordFieldCount(void* db) {
    const QelSchemaFieldTable* t = tableOf(db);
    return t ? t->definedCount : 0;
}

int qelRecordFieldHas(void* db, long f, QelFieldAttribute attribute) {
    const QelSchemaFieldTable* t = tableOf(db);
    if (!t || f < 1 || f > t->definedCount || !t->attributes) return 0;
    const QelBitVector& bits = t->attribute(attribute);
    // The bit set may be shorter than the field count; a field beyond its end counts as lacking
    // the attribute.
    return f - 1 < bits.count ? bits.testBit(f - 1) : 0;
}

const char* qelRecordFieldName(void* db, long f, long& length) {
    length = 0;
    const QelSchemaFieldTable* t = tableOf(db);
    if (!t || f < 1 || f > t->definedCount) return nullptr;
    const QelTextBuffer& name = t->entry(f).name;
    length = name.length();
    return static_cast<const char*>(name);
}

QelPlainRecordDatabase::QelPlainRecordDatabase(VekMsg*& result, std::string name, std::string path,
                                               const std::vector<Field>& fields, int bytesPerCharacter)
    : name_(std::move(name)), path_(std::move(path)), bytesPerCharacter_(bytesPerCharacter) {
    result = nullptr;
    if (fields.empty()) return;  // a database without fields has no table
    schema_ = new (std::nothrow) PlainSchema();
    if (!schema_) return;
    schema_->addReference();
    QelSchemaElt list = QelSchemaElt::Create(QelSchEltBracket);
    for (const Field& f : fields) {
        QelSchemaElt elt{f.name.c_str()};
        for (char c : f.attributes) {
            const char* at = std::strchr(kAttributeLetters, c);
            // Unknown letters are skipped. A zero character needs its own test because strchr
            // finds the terminator, at position 6, one past the last key.
            if (!at || !c) continue;
            if ((result = elt.putProp(schemaKeyElt(kAttributeKeys[at - kAttributeLetters]),
                                      QelSchemaElt(int32_t{1}))))
                return;
        }
        if ((result = list.insert(elt, 0))) return;
    }
    // Returning early leaves table_ null, which reads as no fields; the destructor still releases
    // the schema.
    if ((result = schema_->putAssoc(schemaKeyElt(kQelRecordKeyFields), list, 8))) return;
    VekMsg* r = nullptr;
    table_ = new (std::nothrow) QelSchemaFieldTable(r, schema_);
    if (table_ && r) {
        delete table_;
        table_ = nullptr;
        result = r;
    }
}

QelPlainRecordDatabase::~QelPlainRecordDatabase() {
    // The table goes first, since it was built on the schema.
    delete table_;
    if (schema_) schema_->removeReference();
}
