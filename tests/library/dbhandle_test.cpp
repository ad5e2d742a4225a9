// The database handle's accessors: file names and the search path, the
// settings of a closed database, indexed-field flags, and the stores.
#include <gtest/gtest.h>

#include <string>

#include "db_support.h"
#include "library/database.h"

namespace {

using namespace dbtest;

// The path given to the handle has no suffix; the lock and definition file names are that path
// with ".lck" or ".def" added.
TEST(DbHandle, FileNamesAndPaths) {
    ASSERT_TRUE(started());
    ScratchDir dir;
    iDB db(&handler(), nullptr, "db", dir.file("db").c_str(), "");
    EXPECT_EQ(db.className(), std::string("iDB"));
    EXPECT_EQ(db.state(), iDB::kClosed);
    EXPECT_EQ(db.lockFileName(), VekString(dir.file("db.lck")));
    // No explicit definitions and no "db.def": none.
    EXPECT_EQ(db.definitionFileName(), VekString(""));
    // The definition file is made after the handle, so the changed answer shows that the name is
    // looked up at the call and not fixed by the constructor.
    dir.put("db.def", "TITLE [TD]\n");
    EXPECT_EQ(db.definitionFileName(), VekString(dir.file("db.def")));
    // An explicit definition name comes back as given and is not searched for beside the database.
    iDB named(&handler(), nullptr, "db", dir.file("db").c_str(), "/else/where.def");
    EXPECT_EQ(named.definitionFileName(), VekString("/else/where.def"));

    for (int mode : {0, 1, 2}) EXPECT_EQ(db.resolvePath(VekString("/abs/name"), mode), VekString("/abs/name"));
    // Mode 2 names a file to be made, whether or not it exists.
    EXPECT_EQ(db.resolvePath(VekString("new.txt"), 2), VekString(dir.file("new.txt")));
    // Mode 0 looks for an existing file, so the name that mode 2 has just resolved gives an empty
    // string here.
    EXPECT_EQ(db.resolvePath(VekString("new.txt"), 0), VekString(""));
    dir.put("there.txt", "x");
    EXPECT_EQ(db.resolvePath(VekString("there.txt"), 0), VekString(dir.file("there.txt")));
}

TEST(DbHandle, SettingsOfAClosedDatabaseComeFromItsDefinitions) {
    ASSERT_TRUE(started());
    ScratchDir dir;
    dir.put("db.def", "TITLE [TD]\nBODY [N]\nstemming = Y\nlanguage = general utf8\n");
    iDB db(&handler(), nullptr, "db", dir.file("db").c_str(), "");
    QelSchemaElt settings;
    ASSERT_EQ(db.readSettings(settings), nullptr);
    EXPECT_EQ(settings.getAssocValue(schemaKeyElt(kDbKeyFields)).elements(), 2);
    QelSchemaElt copy;
    ASSERT_EQ(db.copySettings(copy), nullptr);
    // The two fields counted above are left out of the copy.
    EXPECT_EQ(copy.elements(), 2);  // stem index and language system
    EXPECT_FALSE(copy.getAssoc(schemaKeyElt(kDbKeyStemIndex)).isNil());
    EXPECT_TRUE(copy.getAssoc(schemaKeyElt(kDbKeyFields)).isNil());
    // A closed database has no field table and no stores.
    EXPECT_EQ(db.indexedFieldFlags(), nullptr);
    EXPECT_EQ(db.inTransaction(), 0);
    // Starts at 7 so that the zero below can only come from the call, which clears the stamp even
    // when it returns 0.
    unsigned long stamp = 7;
    EXPECT_EQ(db.latestTimeStamp(&stamp), 0);
    EXPECT_EQ(stamp, 0u);
}

TEST(DbHandle, StoresAndIndexedFields) {
    ASSERT_TRUE(started());
    ScratchDir dir;
    dir.put("db.def", "TITLE [TD]\nBODY [N]\nYEAR ()\nlanguage = general utf8\n");
    iDB db(&handler(), nullptr, "db", dir.file("db").c_str(), "");
    const long classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    QelPageManager* main = db.createStore(dir.file("db.qdb").c_str(), 0, 8, classes, 512, 0);
    QelPageManager* loc = db.createStore(dir.file("loc.qdb").c_str(), 0, 8, classes, 512, 0);
    ASSERT_TRUE(main && loc);
    // Until this call loc is just another entry in the store table; creating a store does not give
    // it the location role. The first store created is reported as the main one.
    db.setLocationStore(loc);
    QelPageManager *m = nullptr, *inv = nullptr, *l = nullptr;
    db.distinctStores(m, inv, l);
    EXPECT_EQ(m, main);
    EXPECT_EQ(inv, nullptr);
    EXPECT_EQ(l, loc);
    VekFileOffset a, b, c;
    ASSERT_EQ(db.storeUsedSizes(a, b, c), nullptr);
    EXPECT_GT(a.asInt64(), 0);
    // No inverted store was set, and -1 tells that apart from a store whose used size is 0.
    EXPECT_EQ(b.asInt64(), -1);
    EXPECT_GT(c.asInt64(), 0);

    ASSERT_EQ(db.startStores(1), iDB::kStarted);
    EXPECT_EQ(db.inTransaction(), 1);
    EXPECT_EQ(db.inUpdateTransaction(), 1);
    EXPECT_EQ(db.close(), 0);  // refused inside a transaction
    // The schema is opened and gets its fields inside the update started above, because a new
    // schema is written to the main store.
    auto* schema = new QelSchema_Db(db.definitionFileName(), nullptr, main);
    db.setSchema(schema);
    ASSERT_EQ(schema->open(QelSchemaElt(), 2), nullptr);
    QelLanguageSystem* ls = languageOf(*schema, dir.path());
    ASSERT_EQ(schema->installFields(ls), nullptr);
    ls->removeReference();
    const signed char* flags = db.indexedFieldFlags();
    ASSERT_NE(flags, nullptr);
    // There is one byte per field in definition order: TITLE [TD] gives 1, BODY [N] gives 0, YEAR
    // () gives 1. The explicit length 3 keeps the string from ending at the zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(flags), 3), std::string("\1\0\1", 3));
    EXPECT_EQ(db.indexedFieldFlags(), flags);  // kept
    // The stores are made ready before they are committed, the same two phases that a single page
    // manager goes through.
    ASSERT_TRUE(db.readyStores());
    ASSERT_TRUE(db.commitStores());
    EXPECT_EQ(db.inTransaction(), 0);
    // The table is full at ten stores.
    for (int i = 2; i < iDB::kMaxStores; ++i)
        ASSERT_NE(db.createStore(dir.file("x" + std::to_string(i)).c_str(), 0, 8, classes, 512, 0), nullptr);
    // Two stores came first and the loop added eight, i = 2 to 9, so this would be the eleventh.
    EXPECT_EQ(db.createStore(dir.file("x10").c_str(), 0, 8, classes, 512, 0), nullptr);
    EXPECT_EQ(db.openStore(dir.file("db.qdb").c_str(), 0), nullptr);
    // With the transaction over, the same call that returned 0 above succeeds and empties the
    // handle of its stores and schema.
    EXPECT_EQ(db.close(), 1);
    EXPECT_EQ(db.storeCount(), 0);
    EXPECT_EQ(db.schema(), nullptr);
}

}  // namespace
