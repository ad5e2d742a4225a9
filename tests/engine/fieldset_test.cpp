// Field sets made from a database's field table: the set spans every entry
// of the table and, when asked, starts with the fields that carry the T
// attribute; the search context takes its field count from the table.
#include <gtest/gtest.h>

#include "engine/searchcontext.h"
#include "qel/schema.h"
#include "schema/fieldtable.h"
#include "schema/schemadbdef.h"
#include "support/installation.h"

namespace {

class DbSchema : public QelSchema {
public:
    DbSchema() : QelSchema(nullptr) {}

protected:
    ~DbSchema() override = default;
};

class FieldSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        schema_ = new DbSchema();
        schema_->addReference();
    }
    void TearDown() override { schema_->removeReference(); }

    // Fields defined as a database definition names them, then the table.
    std::unique_ptr<QelSchemaFieldTable> table(const std::vector<const char*>& fields) {
        QelSchemaDbDefCollector c;
        int isField = 0;
        long line = 1;
        for (const char* f : fields) EXPECT_EQ(c.putField(f, line++, isField), nullptr) << f;
        EXPECT_EQ(c.finish(), nullptr);
        EXPECT_EQ(schema_->merge(c.target()), nullptr);
        VekMsg* r = nullptr;
        auto t = std::make_unique<QelSchemaFieldTable>(r, schema_);
        EXPECT_EQ(r, nullptr);
        return t;
    }
    static std::string bits(const QelFieldSet& s) {
        std::string out;
        for (int32_t i = 0; i < s.bitCount(); ++i) out += s.test(i) ? '1' : '0';
        return out;
    }

    DbSchema* schema_ = nullptr;
};

TEST_F(FieldSetTest, InitialisedFromTheFieldTablesTextFields) {
    auto t = table({"TITLE [TD]", "AUTHOR [K]", "BODY [T]", "DATE [N]", "NOTES [ST]"});
    ASSERT_EQ(t->definedCount, 5);
    QelSearchDatabase db;
    db.fieldTable = t.get();

    // Bit 0 is no field; fields 1, 3 and 5 carry T.
    auto* initial = new QelFieldSet(db, true);
    EXPECT_EQ(bits(*initial), "010101");
    EXPECT_EQ(initial->capacity(), 8);
    initial->release();

    auto* empty = new QelFieldSet(db, false);
    EXPECT_EQ(bits(*empty), "000000");
    empty->release();

    // The context counts the table's entries as its fields; a field count
    // the database gives holds over the table's.
    QelSearchContext ctx(db);
    EXPECT_EQ(ctx.fieldCount(), 5);
    db.fieldCount = 3;
    auto* narrow = new QelFieldSet(db, true);
    EXPECT_EQ(bits(*narrow), "0101");
    narrow->release();
}

TEST_F(FieldSetTest, WithoutATableTheSetIsSizedAndClear) {
    QelSearchDatabase db;
    db.fieldCount = 12;
    auto* s = new QelFieldSet(db, true);
    EXPECT_EQ(s->bitCount(), 13);
    EXPECT_EQ(s->capacity(), 16);
    EXPECT_EQ(bits(*s), std::string(13, '0'));
    s->release();
}

}  // namespace
