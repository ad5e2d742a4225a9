// The database schema: fields and groups from the definitions, the stored
// forms (version 5 and the legacy "DB Schema File 1.1") byte for byte, and
// the open-time agreement between stored and defined fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "db_support.h"
#include "qel/interopbuffer.h"

namespace {

using namespace dbtest;

// Carries a language name and a character set in one value; "general utf8" is split into these two
// parts when settings are read.
const char* kLanguage = "language = general utf8\n";

// Big-endian pieces of a hand-made legacy object.
struct Bytes {
    std::string b;
    // Keeps the low byte of the value and returns the object, so that a record can be written as
    // one chain of calls.
    Bytes& u8(unsigned v) { b += static_cast<char>(v); return *this; }
    Bytes& u32(uint32_t v) {
        // The shifts 24, 16, 8 and 0 put the high byte first: 300 becomes 00 00 01 2C.
        for (int s = 24; s >= 0; s -= 8) b += static_cast<char>((v >> s) & 0xFF);
        return *this;
    }
    // The length prefix counts just what is passed. Callers that want a terminating zero add it
    // themselves, so "title" with its zero is stored as length 6 and six bytes.
    Bytes& text(const std::string& s) { u32(static_cast<uint32_t>(s.size())); b += s; return *this; }
};

// Holds the scratch directory, the current page manager and the references to schemas and language
// systems until the test ends. The recorder collects the codes of warnings, which do not come back
// as a returned message.
class DbSchema : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        Sent::now().clear();
        recorder_ = new TroubleRecorder(VekGetErrorContext());
    }
    void TearDown() override {
        for (QelSchema_Db* s : schemas_) s->removeReference();
        for (QelLanguageSystem* ls : languages_) ls->removeReference();
        delete pm_;
        delete recorder_;
    }
    std::string storeName() const { return dir_.file("db.qdb"); }
    std::string defName() const { return dir_.file("db.def"); }

    // Takes a reference for the fixture, which TearDown drops, so tests must not release the
    // result. With a null page manager the schema works from its definitions alone.
    QelSchema_Db* schemaOver(QelPageManager* pm, const std::string& def) {
        auto* s = new QelSchema_Db(VekString(def), nullptr, pm);
        s->addReference();
        schemas_.push_back(s);
        return s;
    }
    // Built on the first call and shared afterwards. It uses its own lang.def, so the db.def of
    // the running test stays as it is.
    QelLanguageSystem* language() {
        if (languages_.empty()) {
            auto* s = schemaOver(nullptr, dir_.put("lang.def", "x ()\n" + std::string(kLanguage)));
            // An ASSERT macro returns without a value and so cannot be used in a function that
            // returns a pointer.
            EXPECT_EQ(s->open(QelSchemaElt(), 2), nullptr);
            languages_.push_back(languageOf(*s, dir_.path()));
        }
        return languages_.back();
    }
    // A new database's schema from the definitions, stored and committed.
    VekMsg* create(const std::string& def, QelSchema_Db*& schema) {
        dir_.put("db.def", def);
        delete pm_;
        // The page manager is deleted first, so the file is closed before it is removed and each
        // call begins with a new store.
        std::remove(storeName().c_str());
        pm_ = newStore(storeName());
        EXPECT_EQ(pm_->start(1), 1);
        schema = schemaOver(pm_, defName());
        VekMsg* m = schema->open(QelSchemaElt(), 2);
        // Fields are installed only after a successful open. The caller's schema pointer is set in
        // either case, even when a message is returned.
        if (!m) m = schema->installFields(language());
        if (m) {
            // Ends the update before the error is handed back. The message from abort is dropped
            // so that the caller sees the first failure.
            vkIgnore(pm_->abort());
            return m;
        }
        EXPECT_EQ(pm_->ready(), nullptr);
        EXPECT_EQ(pm_->commit(), nullptr);
        return nullptr;
    }
    // The database opened again (mode 0 or 1) with the definitions given.
    QelSchema_Db* reopen(const std::string& def, long mode, QelLanguageSystem* ls) {
        // An empty text still writes the file, so the definitions exist but name no fields, and
        // the schema has to take them from the store.
        dir_.put("db.def", def);
        // Schemas made over the old page manager stay in schemas_ until TearDown. After this line
        // use only what they hold in memory, such as the field table.
        delete pm_;
        pm_ = new QelPageManager(storeName().c_str(), 1, 5);
        EXPECT_EQ(pm_->ctError(), nullptr);
        QelSchema_Db* s = schemaOver(pm_, defName());
        EXPECT_EQ(s->open(QelSchemaElt(), mode), nullptr);
        EXPECT_EQ(s->installFields(ls), nullptr);
        return s;
    }
    // Writes the schema in an update, as a commit's first phase does.
    void saveInUpdate(QelSchema_Db* s) {
        // The store's transaction encloses the schema's. An ASSERT that fails here leaves just
        // this helper, and the calling test goes on.
        ASSERT_EQ(pm_->start(1), 1);
        s->start(1);
        ASSERT_EQ(s->save(), nullptr);
        ASSERT_EQ(pm_->ready(), nullptr);
        ASSERT_EQ(pm_->commit(), nullptr);
        // Comes last, so the schema settles its new state only when the store has committed; a
        // failure above returns before this line.
        s->commit();
    }

    ScratchDir dir_;
    QelPageManager* pm_ = nullptr;
    std::vector<QelSchema_Db*> schemas_;
    std::vector<QelLanguageSystem*> languages_;
    TroubleRecorder* recorder_ = nullptr;
};

TEST_F(DbSchema, FieldNamesOfANewDatabase) {
    // The two lengths on either side of the limit: 29 characters are accepted and 30 are refused.
    const std::string n29(29, 'a'), n30(30, 'a');
    struct Case {
        std::string fields;
        std::vector<int32_t> codes;
    } cases[] = {
        {"TITLE [TD]\nBody ()\n", {}},
        // Equal once canonized.
        {"TITLE [TD]\ntitle ()\n", {kDbSchemaDuplicateField}},
        {n29 + " ()\n", {}},
        {n30 + " ()\n", {kDbSchemaLongFieldName}},
        {"", {kDbSchemaNoFields}},
    };
    for (const Case& c : cases) {
        QelSchema_Db* s = nullptr;
        // A successful create returns null, which has to compare equal to the empty code list.
        EXPECT_EQ(codes(create(c.fields + kLanguage, s)), c.codes) << c.fields;
    }
    QelSchema_Db* s = nullptr;
    ASSERT_EQ(create("TITLE [TD]\nBody (S)\nYEAR [N]\n" + std::string(kLanguage), s), nullptr);
    // Names come back in lower case, and options in round brackets are read like those in square
    // ones.
    EXPECT_EQ(fieldsOf(s->fieldTable()), (std::vector<std::string>{"title[TD]", "body[S]", "year[N]"}));
    // The schema was opened with mode 2 for a new database; once its fields are installed it
    // counts as open for update.
    EXPECT_EQ(s->openMode(), 1);
    // The field table holds the fields now; the root does not.
    EXPECT_TRUE(s->root().getAssoc(schemaKeyElt(kDbKeyFields)).isNil());
}

TEST_F(DbSchema, StoredVersion5RoundTripsByteForByte) {
    QelSchema_Db* s = nullptr;
    ASSERT_EQ(create("TITLE [TD]\nBODY (S)\nYEAR [N]\npostings = word\n" + std::string(kLanguage), s), nullptr);
    // The name length includes the terminating zero: 12 characters and one more.
    const std::string rec = record(pm_, "QelSchema_Db", 13);
    ASSERT_EQ(rec.size(), 21u);
    const QelPageExtent at = s->storedLocator();
    Bytes expected;
    // The 21 bytes are version 5, a zero word and the object length (12 bytes), then the locator:
    // one high offset byte, the low offset word and the block size (9 bytes).
    expected.u32(5).u32(0).u32(s->storedLength());
    expected.u8(at.offset.highWord()).u32(at.offset.lowWord()).u32(at.size);
    EXPECT_EQ(rec, expected.b);
    // The block may be larger than the object, which is why the record keeps the object length
    // apart from the block size.
    EXPECT_GE(at.size, s->storedLength());

    // The object as it lies in the file decodes, and encodes to the same bytes.
    std::ifstream f(storeName(), std::ios::binary);
    // Reads past the page manager: the locator's offset is a plain byte position in the file, and
    // the commit has already put the object there.
    f.seekg(static_cast<std::streamoff>(at.offset.asInt64()));
    std::string object(s->storedLength(), '\0');
    f.read(object.data(), static_cast<std::streamsize>(object.size()));
    QelSchemaElt decoded;
    ASSERT_EQ(qelDecodeStoredSchema(reinterpret_cast<const unsigned char*>(object.data()),
                                    static_cast<long>(object.size()), decoded), nullptr);
    std::string again(decoded.storageSize(), '\0');
    QelInteropBuffer b(again.data(), static_cast<int64_t>(again.size()));
    ASSERT_EQ(decoded.storeTo(b), nullptr);
    EXPECT_EQ(again, object);
    // The root gave its fields to the field table when they were installed, yet the stored object
    // has them, so saving must put them back in.
    EXPECT_EQ(decoded.getAssocValue(schemaKeyElt(kDbKeyFields)).elements(), 3);
    // The -1 makes a failed conversion visible; "postings = word" is stored as 1.
    int32_t postType = -1;
    decoded.getAssocValue(schemaKeyElt(kDbKeyPostType)).numericValue(postType);
    EXPECT_EQ(postType, 1);
    // Trailing bytes are refused.
    object += '\0';
    EXPECT_NE(qelDecodeStoredSchema(reinterpret_cast<const unsigned char*>(object.data()),
                                    static_cast<long>(object.size()), decoded), nullptr);

    // Opened again, the same fields.
    QelSchema_Db* r = reopen("TITLE [TD]\nBODY (S)\nYEAR [N]\n" + std::string(kLanguage), 1, language());
    EXPECT_EQ(fieldsOf(r->fieldTable()), fieldsOf(s->fieldTable()));
    EXPECT_EQ(r->legacyFile(), nullptr);
}

TEST_F(DbSchema, StoredVersion5LocatorDamageIsRefused) {
    QelSchema_Db* s = nullptr;
    ASSERT_EQ(create("TITLE [TD]\n" + std::string(kLanguage), s), nullptr);
    // Offsets for the cut and patched records below: version at 0, zero word at 4, object length
    // at 8, block offset at 12 and block size at 17.
    const std::string good = record(pm_, "QelSchema_Db", 13);
    struct Case {
        std::string record;
        int32_t code;
    } cases[] = {
        {Bytes().u32(4).b + good.substr(4), kDbSchemaVersion},
        {good.substr(0, 20), kDbSchemaBadLocator},
        // A length beyond its block, and a block beyond the file.
        {good.substr(0, 8) + Bytes().u32(0xFFFFFFF0u).b + good.substr(12), kDbSchemaBadLocator},
        {good.substr(0, 8) + Bytes().u32(100).u8(0).u32(0x7FFFFFF0u).u32(200).b, kDbSchemaBadLocator},
    };
    for (const Case& c : cases) {
        // Each damaged record is committed in an update of its own and replaces the one before it
        // under the same name.
        ASSERT_EQ(pm_->start(1), 1);
        ASSERT_EQ(pm_->putNamedRecord("QelSchema_Db", 13, c.record.data(), static_cast<uint16_t>(c.record.size())),
                  nullptr);
        ASSERT_EQ(pm_->ready(), nullptr);
        ASSERT_EQ(pm_->commit(), nullptr);
        QelSchema_Db* r = schemaOver(pm_, "");
        QelSchemaElt out;
        // Only the first code is compared, as the message may carry more than one.
        EXPECT_EQ(codes(r->load(out)).front(), c.code);
    }
}

// The legacy object of three fields, in the writer's own block.
std::string legacyObject(const std::string& postKeyword = "word") {
    Bytes o;
    // The first word is the object's kind. The version text fills bytes 12 to 21 with its zero and
    // the language text 26 to 38, so the field count starts at byte 39, where the bounds test
    // cuts.
    o.u32(1).u32(1).text(std::string("DBV. 2.01") + '\0').text(std::string("general utf8") + '\0');
    o.u32(3);
    // The flag byte is a sum: 0x10 for indexed, 0x08 for S, 0x02 for T and 0x01 for D. So 0x13 is
    // an indexed D and T field, while 0x01 lacks the index bit and is read back with N.
    o.u8(0x13).text(std::string("title") + '\0');  // D T, indexed
    o.u8(0x01).text(std::string("year") + '\0');   // D, not indexed
    o.u8(0x18).text(std::string("body") + '\0');   // S, indexed
    o.u8(1).u8(0);                                 // stem index, identity flag
    o.u32(0);                                      // no identity value
    o.text(postKeyword + '\0');
    std::string block = o.b;
    // The writer's block is 30 bytes for each field plus 1204, here 1294, with zeros after the
    // content.
    block.resize(30 * 3 + 1204, '\0');
    return block;
}

TEST_F(DbSchema, LegacySchemaReadsAndWritesBackByteForByte) {
    const std::string object = legacyObject();
    pm_ = newStore(storeName());
    ASSERT_EQ(pm_->start(1), 1);
    QelPageExtent at;
    ASSERT_EQ(pm_->allocate(static_cast<long>(object.size()), at, "", 0), nullptr);
    ASSERT_EQ(pm_->write(at, 0, object.data(), static_cast<long>(object.size())), nullptr);
    Bytes rec;
    // Unlike version 5, this record starts with the locator and ends with the object length: 1 + 4
    // + 4 + 4 = 13 bytes.
    rec.u8(at.offset.highWord()).u32(at.offset.lowWord()).u32(at.size).u32(static_cast<uint32_t>(object.size()));
    ASSERT_EQ(pm_->putNamedRecord("DB Schema File 1.1", 19, rec.b.data(), 13), nullptr);
    ASSERT_EQ(pm_->ready(), nullptr);
    ASSERT_EQ(pm_->commit(), nullptr);

    // Opened without definitions: everything comes from the legacy form.
    QelSchema_Db* s = reopen("", 1, nullptr);
    ASSERT_NE(s->legacyFile(), nullptr);
    EXPECT_EQ(fieldsOf(s->fieldTable()), (std::vector<std::string>{"title[TD]", "year[ND]", "body[S]"}));
    EXPECT_EQ(s->postType(), 1);
    EXPECT_EQ(s->stemIndex(), 1);
    QelSchemaElt lang = s->getAssocValue(schemaKeyElt(kDbKeyLanguage));
    EXPECT_EQ(lang.getAssocValue(schemaKeyElt(kDbKeyLanguageName)).string(), "general");
    EXPECT_EQ(lang.getAssocValue(schemaKeyElt(kDbKeyCharset)).string(), "utf8");

    // A change is written in the legacy form again, the same bytes.
    ASSERT_EQ(s->beginChange(), nullptr);
    saveInUpdate(s);
    // A database that was opened from the legacy form keeps it; saving does not add a version 5
    // record.
    EXPECT_EQ(record(pm_, "QelSchema_Db", 13), "");
    const std::string rewritten = record(pm_, "DB Schema File 1.1", 19);
    ASSERT_EQ(rewritten.size(), 13u);
    const QelPageExtent now = s->legacyFile()->locator();
    // The save puts the object into a new block instead of writing over the old one, and the named
    // record then points to the new place.
    EXPECT_FALSE(now == at);
    std::string bytes(s->legacyFile()->objectLength(), '\0');
    ASSERT_EQ(pm_->read(now, 0, bytes.data(), static_cast<long>(bytes.size())), nullptr);
    EXPECT_EQ(bytes, object);
}

TEST_F(DbSchema, LegacyReaderChecksItsBounds) {
    const std::string good = legacyObject();
    // The end of the real content, just after the keyword and its zero. What follows in the block
    // is filler that the reader does not need.
    const size_t content = good.find(std::string("word") + '\0') + 5;
    struct Case {
        std::string object;
        int32_t code;
    } cases[] = {
        {Bytes().u32(2).b + good.substr(4), kDbSchemaLegacyKind},
        {good.substr(0, 12) + "DBV. 2.02" + good.substr(21), kDbSchemaLegacyVersion},
        {Bytes().u32(1).u32(1).u32(300).b + std::string(300, 'x'), kDbSchemaLegacyLongText},
        // A field count far beyond the bytes.
        {good.substr(0, 39) + Bytes().u32(0x10000000).b + good.substr(43), kDbSchemaLegacyObject},
        {legacyObject("bogus"), kDbSchemaLegacyPostType},
    };
    QelSchemaElt out;
    for (const Case& c : cases)
        EXPECT_EQ(codes(QelLegacySchemaFile::decode(reinterpret_cast<const unsigned char*>(c.object.data()),
                                                    static_cast<long>(c.object.size()), out)).front(), c.code);
    // Every cut before the end of the content is refused, never read past.
    for (size_t n = 0; n < content; ++n)
        EXPECT_NE(QelLegacySchemaFile::decode(reinterpret_cast<const unsigned char*>(good.data()),
                                              static_cast<long>(n), out), nullptr) << n;
    // The content alone, without the filler, is a complete object. This also leaves in out the
    // decoded schema that the writer checks below start from.
    EXPECT_EQ(QelLegacySchemaFile::decode(reinterpret_cast<const unsigned char*>(good.data()),
                                          static_cast<long>(content), out), nullptr);

    // The writer refuses what does not fit its block.
    QelSchemaElt big = out.deepCopy();
    QelSchemaElt lang = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(lang.putAssoc(schemaKeyElt(kDbKeyLanguageName), QelSchemaElt(VekString(std::string(1300, 'x')))), nullptr);
    ASSERT_EQ(big.putAssoc(schemaKeyElt(kDbKeyLanguage), lang), nullptr);
    std::vector<unsigned char> bytes;
    // Three fields allow a block of 1294 bytes, so a language name of 1300 characters cannot fit.
    EXPECT_EQ(codes(QelLegacySchemaFile::encode(big, bytes)), std::vector<int32_t>{kDbSchemaLegacyTooBig});
    ASSERT_EQ(QelLegacySchemaFile::encode(out, bytes), nullptr);
    // Only the content was decoded, yet the whole block matches, so the writer adds the same zero
    // filler up to 1294 bytes.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), good);
}

TEST_F(DbSchema, NoStoredSchemaAtAll) {
    pm_ = newStore(storeName());
    QelSchema_Db* s = schemaOver(pm_, "");
    QelSchemaElt out;
    // The new store has neither the version 5 record nor the legacy one, and load reports that
    // with a code of its own.
    EXPECT_EQ(codes(s->load(out)), std::vector<int32_t>{kDbSchemaNone});
    EXPECT_EQ(s->legacyFile(), nullptr);
}

TEST_F(DbSchema, GroupsResolveToFieldNumbersAndCyclesAreRefused) {
    QelSchema_Db* s = nullptr;
    ASSERT_EQ(create("TITLE [TD]\nBODY ()\nYEAR [N]\n" + std::string(kLanguage) +
                         "group = text title inner\n"
                         "group = inner year body\n"
                         "group = lost title missing\n"
                         "group = ring1 ring2\n"
                         "group = ring2 ring1\n"
                         "group = self self\n",
                     s),
              nullptr);
    const QelSchemaFieldTable* t = s->fieldTable();
    ASSERT_NE(t, nullptr);
    std::vector<std::string> groups;
    // Groups are numbered after the fields: with three fields the first group is entry 4. In a
    // member set bit 0 stands for field 1.
    for (long g = t->definedCount + 1; g <= t->totalCount; ++g) {
        const QelFieldEntry& e = t->entry(g);
        std::string s2 =
            std::string(reinterpret_cast<const char*>(e.name.data()), static_cast<size_t>(e.name.length())) + ":";
        for (long f = 1; e.members && f <= e.members->count; ++f)
            if (e.members->testBit(f - 1)) s2 += std::to_string(f);
        groups.push_back(s2);
    }
    // text = title, then inner's year and body (a set of field numbers).
    EXPECT_EQ(groups, (std::vector<std::string>{"text:123", "inner:23"}));
    // lost, ring1, ring2 and self are left out, each with a warning.
    int leftOut = 0;
    for (int32_t c : recorder_->codes) leftOut += c == kDbSchemaGroupLeftOut;
    // One unknown member drops the whole group, so lost goes although title exists. A group that
    // names itself counts as a cycle, like the ring of two.
    EXPECT_EQ(leftOut, 4);
}

TEST_F(DbSchema, StoredFieldsAgainstTheDefinitionsAtOpen) {
    QelSchema_Db* s = nullptr;
    ASSERT_EQ(create("TITLE [TD]\nBODY ()\n" + std::string(kLanguage), s), nullptr);

    // A renamed field: a warning, and the stored names stand.
    recorder_->codes.clear();
    // Fields are compared by position: TEXT stands where body is stored, so this is a difference
    // and not an added field.
    QelSchema_Db* renamed = reopen("TITLE [TD]\nTEXT ()\n" + std::string(kLanguage), 1, language());
    EXPECT_EQ(fieldsOf(renamed->fieldTable()), (std::vector<std::string>{"title[TD]", "body[]"}));
    EXPECT_EQ(recorder_->codes, std::vector<int32_t>{kDbSchemaFieldsDiffer});

    // Read only: new fields are refused the same way.
    recorder_->codes.clear();
    // Mode 0 cannot store a longer list, so YEAR is not appended and the two stored fields remain.
    QelSchema_Db* readOnly = reopen("TITLE [TD]\nBODY ()\nYEAR ()\n" + std::string(kLanguage), 0, language());
    EXPECT_EQ(fieldsOf(readOnly->fieldTable()).size(), 2u);
    EXPECT_EQ(recorder_->codes, std::vector<int32_t>{kDbSchemaFieldsDiffer});

    // For update a field added at the end is appended, with D and T taken
    // from the definitions, and the next update stores the longer list.
    recorder_->codes.clear();
    QelSchema_Db* grown = reopen("TITLE [D]\nBODY [T]\nYEAR ()\n" + std::string(kLanguage), 1, language());
    EXPECT_TRUE(recorder_->codes.empty());
    EXPECT_TRUE(grown->fieldsGrown());
    EXPECT_EQ(fieldsOf(grown->fieldTable()), (std::vector<std::string>{"title[D]", "body[T]", "year[]"}));
    // An aborted update keeps the grown fields for the next one.
    ASSERT_EQ(pm_->start(1), 1);
    grown->start(1);
    // The grown list came from the open and not from this update, so undoing the update must not
    // take it away.
    grown->abort();
    ASSERT_EQ(pm_->abort(), nullptr);
    EXPECT_TRUE(grown->fieldsGrown());
    // There is no beginChange before this; the grown fields alone are enough for save to write the
    // schema.
    saveInUpdate(grown);
    EXPECT_FALSE(grown->fieldsGrown());
    // The definitions are empty this time, so the three fields and their new flags can only come
    // from the store.
    QelSchema_Db* later = reopen("", 0, language());
    EXPECT_EQ(fieldsOf(later->fieldTable()), (std::vector<std::string>{"title[D]", "body[T]", "year[]"}));
}

TEST_F(DbSchema, AbortPutsTheCopiesBack) {
    QelSchema_Db* s = nullptr;
    ASSERT_EQ(create("TITLE [TD]\n" + std::string(kLanguage), s), nullptr);
    // Just the schema's own transaction is started, since nothing is written to the store here.
    s->start(1);
    // Must come before the edits, because abort restores the state as it was when the change
    // began.
    ASSERT_EQ(s->beginChange(), nullptr);
    ASSERT_EQ(s->putAssoc(schemaKeyElt(kDbKeyStemIndex), QelSchemaElt(int32_t{1}), kQelSchEltPersistentBit), nullptr);
    QelTextBuffer extra(reinterpret_cast<const unsigned char*>("extra"), 5, QelTextBuffer::kOwnedMaxsize);
    // Changes the field table, while the stem index above changes the root; abort has to bring
    // back both.
    ASSERT_EQ(s->fieldTable()->addField(extra), nullptr);
    EXPECT_EQ(s->stemIndex(), 1);
    s->abort();
    EXPECT_EQ(s->stemIndex(), 0);
    // The table is fetched from the schema again, as a pointer taken before the abort may no
    // longer be the current one.
    EXPECT_EQ(fieldsOf(s->fieldTable()), std::vector<std::string>{"title[TD]"});
    EXPECT_FALSE(s->changed());
}

}  // namespace
