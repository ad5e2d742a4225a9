// The access list: identities admitted for reading and update, field
// rights, the sealed layout that creation writes and opening reads, and
// schema changes refused on a database opened for reading.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "db_support.h"
#include "library/accesslist.h"
#include "library/database.h"

namespace {

using namespace dbtest;

// Attribute sets of the field table. A READFIELD entry shows up in set 7, a WRITEFIELD entry in
// both 8 and 6, so a write grant has to be looked for in two places.
constexpr int kRead = 7, kWrite = 8, kWriteToo = 6;

// Each test gets its own database in a scratch folder, in update state and with no access list
// yet. The tests write db.aut themselves, call the database, then read the granted rights back
// from its field table.
class AccessList : public ::testing::Test {
protected:
    // The order matters: the stores must run before the schema opens on the main store, and the
    // language system must be there before the fields are installed. A failed ASSERT here skips
    // the test body, though TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(started());
        Sent::now().clear();
        db_ = new iDB(&handler(), nullptr, "db", dir_.file("db").c_str(), "");
        const long classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
        ASSERT_NE(db_->createStore(dir_.file("db.qdb").c_str(), 0, 8, classes, 512, 0), nullptr);
        ASSERT_EQ(db_->startStores(1), iDB::kStarted);
        // The order of these lines fixes the field numbers passed to rights(): title 1, body 2,
        // year 3.
        dir_.put("db.def", "TITLE [TD]\nBODY ()\nYEAR [N]\nlanguage = general utf8\n");
        auto* schema = new QelSchema_Db(VekString(dir_.file("db.def")), nullptr, db_->mainStore());
        db_->setSchema(schema);
        ASSERT_EQ(schema->open(QelSchemaElt(), 2), nullptr);
        QelLanguageSystem* ls = languageOf(*schema, dir_.path());
        db_->setLanguageSystem(ls);
        // Gives up the local reference only after the database was handed the language system; the
        // next line still uses it.
        ls->removeReference();
        ASSERT_EQ(schema->installFields(ls), nullptr);
        ASSERT_TRUE(db_->readyStores());
        ASSERT_TRUE(db_->commitStores());
        db_->setState(iDB::kUpdate);
    }
    // Runs before the members are destroyed, so the scratch folder outlives the database. If SetUp
    // stopped early, db_ is null and the delete does nothing.
    void TearDown() override { delete db_; }

    void putSealed(const std::string& plain) { dir_.put("db.aut", qelAccessListSeal(plain)); }
    // Fields count from 1 but bits from 0, so title (field 1) is bit 0.
    int bit(int set, long field) const { return db_->fieldTable()->attribute(set).testBit(field - 1); }
    // Three characters, for sets 7, 8 and 6 in that order: read only gives "r--", write only
    // "-ww", no entry "---".
    std::string rights(long field) const {
        return std::string(bit(kRead, field) ? "r" : "-") + (bit(kWrite, field) ? "w" : "-") +
               (bit(kWriteToo, field) ? "w" : "-");
    }
    bool identityInMessages(const std::string& identity) const {
        for (const auto* list : {&Sent::now().info, &Sent::now().warn, &Sent::now().internal})
            for (const std::string& s : *list)
                if (s.find(identity) != std::string::npos) return true;
        return false;
    }

    ScratchDir dir_;
    iDB* db_ = nullptr;
};

TEST_F(AccessList, IdentitiesAreAdmittedByTheirWholeName) {
    // Mixes CRLF and LF line ends, and a tab with blanks between the words, all of which have to
    // parse.
    putSealed("alice DATABASE * UPDATE\r\n"
              "alice FIELD title READFIELD\r\n"
              "alice\tFIELD body WRITEFIELD\r\n"
              "bob DATABASE * READ\n");
    // Mode 1 asks for update and 0 for reading: bob's READ entry admits him at 0 but not at 1,
    // while alice's UPDATE entry covers both.
    struct Case {
        const char* identity;
        long mode;
        int admitted;
    } cases[] = {
        {"alice", 1, 1}, {"ALICE", 1, 1}, {"alice", 0, 1}, {"bob", 0, 1}, {"bob", 1, 0},
        {"carol", 0, 0}, {"alic", 0, 0}, {"alice2", 0, 0}, {"", 0, 0}, {nullptr, 0, 0},
        // An identity that would be more than one field of a line.
        {"alice DATABASE", 1, 0}, {"bob *", 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(db_->checkAccess(c.identity, c.mode), c.admitted) << (c.identity ? c.identity : "null");
    // The table ends on refused identities, so alice is admitted once more before her rights are
    // read.
    ASSERT_EQ(db_->checkAccess("alice", 1), 1);
    EXPECT_EQ(rights(1), "r--");
    EXPECT_EQ(rights(2), "-ww");
    EXPECT_EQ(rights(3), "---");
    EXPECT_FALSE(identityInMessages("alice"));
}

TEST_F(AccessList, ModesAndTheOrderOfEntries) {
    struct Case {
        const char* list;
        long mode;
        int admitted;
        const char* titleRights;
    } cases[] = {
        {"u DATABASE * ALL\nu FIELD title ALL\n", 1, 1, "rww"},
        {"u DATABASE * NONE\n", 0, 0, "---"},
        {"u DATABASE * UPDATE\nu FIELD title NONE\n", 1, 1, "---"},
        // Field entries before the database entry grant nothing.
        {"u FIELD title ALL\nu DATABASE * UPDATE\n", 1, 1, "---"},
        // A matching line that does not admit is passed over.
        {"u DATABASE * READ\nu DATABASE * UPDATE\nu FIELD title WRITEFIELD\n", 1, 1, "-ww"},
        // A line without a mode admits nothing; an unknown field is passed over.
        {"u DATABASE *\nu DATABASE * READ\nu FIELD nosuch READFIELD\nu FIELD title READFIELD\n", 0, 1, "r--"},
        {"u DATABASE * READFIELD\n", 0, 0, "---"},
    };
    for (const Case& c : cases) {
        // All cases share one database. Without this clearing, the "rww" of the first case could
        // still stand when the second expects "---".
        for (int set : {kRead, kWrite, kWriteToo})
            for (long f = 1; f <= db_->fieldTable()->definedCount; ++f)
                db_->mutableFieldTable()->attribute(set).clearBit(f - 1);
        putSealed(c.list);
        EXPECT_EQ(db_->checkAccess("u", c.mode), c.admitted) << c.list;
        EXPECT_EQ(rights(1), c.titleRights) << c.list;
    }
}

TEST_F(AccessList, ACreatedDatabaseOpensWithItsIdentity) {
    const std::string plain = "alice DATABASE * UPDATE\nalice FIELD body READFIELD\n";
    dir_.put("db.aut", plain);
    ::chmod(dir_.file("db.aut").c_str(), 0644);
    ASSERT_EQ(db_->sealAccessList("alice"), 1);
    const std::string sealed = ScratchDir::contents(dir_.file("db.aut"));
    // Sealing the same text twice has to give the same bytes for this comparison to hold.
    EXPECT_EQ(sealed, qelAccessListSeal(plain));
    EXPECT_EQ(sealed.find("alice"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat(dir_.file("db.aut").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The schema records a digest of the whole identity, not the identity.
    QelSchemaElt digest = db_->schema()->getAssocValue(schemaKeyElt(kDbKeyIdentityValue));
    EXPECT_EQ(digest.byteString().size(), 20u);
    EXPECT_EQ(std::string(digest.byteString().c_str(), 20), qelIdentityDigest("alice"));
    // The two names differ only in their ninth character, so a digest of just the first eight
    // would make them equal.
    EXPECT_NE(qelIdentityDigest("longname1"), qelIdentityDigest("longname2"));
    EXPECT_NE(db_->encrypter(), nullptr);

    // Reads back the file sealed above, so writing and opening are checked against each other.
    EXPECT_EQ(db_->checkAccess("alice", 1), 1);
    EXPECT_EQ(rights(2), "r--");
    EXPECT_EQ(db_->checkAccess("mallory", 0), 0);
    EXPECT_FALSE(identityInMessages("alice"));
}

TEST_F(AccessList, AMissingListRefusesAndIsReported) {
    EXPECT_EQ(db_->accessListExists(), 0);
    EXPECT_EQ(db_->checkAccess("alice", 0), 0);
    EXPECT_TRUE(Sent::now().hasInternal(1439));
    // Emptied so that 1432 can come only from the sealing call, not from the check before it.
    Sent::now().clear();
    EXPECT_EQ(db_->sealAccessList("alice"), 0);
    EXPECT_TRUE(Sent::now().hasInternal(1432));
    EXPECT_FALSE(identityInMessages("alice"));
}

TEST_F(AccessList, ADatabaseOpenForReadingRefusesSchemaChanges) {
    QelSchemaElt settings = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(settings.putAssoc(schemaKeyElt(kDbKeyStemIndex), QelSchemaElt(int32_t{1}), 4), nullptr);
    db_->setState(iDB::kReadOnly);
    EXPECT_EQ(codes(db_->modifySettings(settings)), std::vector<int32_t>{kDbReadOnlySchema});
    EXPECT_EQ(codes(db_->beginSchemaChange()), std::vector<int32_t>{kDbReadOnlySchema});
    EXPECT_EQ(db_->schema()->stemIndex(), 0);
    // The same settings now go through, which shows that the refusals came from the read-only
    // state and not from the settings.
    db_->setState(iDB::kUpdate);
    ASSERT_EQ(db_->modifySettings(settings), nullptr);
    EXPECT_EQ(db_->schema()->stemIndex(), 1);
    EXPECT_TRUE(db_->schema()->changed());
}

}  // namespace
