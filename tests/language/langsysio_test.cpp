/*
 * Follows a language system from the short definition in a database schema to a built object, then
 * into a page store and back. The fixture lays out a system and a database directory in scratch
 * space; loadLanguageSystem completes the schema's entry from a langsys.def found along the search
 * path and builds the object. QelLanguageSystemPageMgrIO writes the object's stored form to an
 * extent and keeps a nine-byte named record that says where it lies. Work on a writable store runs
 * between start and either ready and commit, or abort. Objects are compared by their stored bytes,
 * errors by their whole chain of codes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "language/langsysio.h"
#include "language_support.h"
#include "qel/schema.h"
#include "storage/pagemanager.h"
#include "support/scratch_dir.h"

namespace {

using namespace langtest;

// The file names general as its locale while the schemas in the tests name english, which lets a
// test tell whose locale string won. The %s is a plain marker that definition() replaces; it is no
// printf format.
const char* kDefinition =
    "languagesystem = (subprotocol = frame locale = general charset = utf8 stringops = (std8bit) "
    "canonizebefore = (std8bit \"fold.map\") wordscanner = (std8bit) collator = (std8bit) "
    "paragraphscanner = (std8bit) %s)";

// The marker has to stay in kDefinition: without it find gives npos and replace throws
// out_of_range.
std::string definition(const std::string& extra = "") {
    std::string s = kDefinition;
    return s.replace(s.find("%s"), 2, extra);
}

// Lists the codes from the outermost message to its innermost cause, and nothing for a null
// message. Comparing the whole list checks the nesting as well as the numbers.
std::vector<int32_t> codes(VekMsg* m) {
    std::vector<int32_t> out;
    for (; m; m = m->previous()) out.push_back(m->errorCode());
    return out;
}

// Joins the scanned words with single spaces, so one string shows folding, stop words and dropped
// punctuation together.
std::string scanned(QelLanguageSystem* ls, const std::string& s) {
    QelTextBuffer text = textOf(s);
    VekMsg* m = nullptr;
    QelTokenList out(m, 0);
    EXPECT_EQ(ls->scanTokens(text, out, kQelScanAtEnd), nullptr);
    std::string words;
    for (long i = 0; i < out.length(); ++i) words += (i ? " " : "") + str(out[i]);
    return words;
}

// The stored form serves as the object's identity in these tests: two language systems count as
// the same when these bytes are equal.
std::vector<unsigned char> storedBytes(QelLanguageSystem* ls) {
    std::vector<unsigned char> bytes(static_cast<std::size_t>(ls->storageSize()));
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(ls->storeOn(out), nullptr);
    return bytes;
}

// A database schema of its own (no parent).
struct DbSchema : QelSchema {
    DbSchema() : QelSchema(nullptr) {}
};

class LangSysIo : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        sys_ = dir_.path() + "/sys";
        db_ = dir_.path() + "/db";
        std::filesystem::create_directories(sys_ + "/utf8/english");
        std::filesystem::create_directories(db_);
        // The fold map goes one level above the english directory, so a definition found in
        // english loads only if the search also reaches the charset directory. The stop list lies
        // beside the definition, but is used only when a definition names it.
        std::filesystem::copy_file(std::string(QEL_TEST_LIBDIR) + "/utf8/general/fold.map",
                                   sys_ + "/utf8/fold.map");
        dir_.put("sys/utf8/english/langsys.def", definition());
        dir_.put("sys/utf8/english/stop.txt", "the\nand\n");
    }
    // The schema of a database whose definition is this value.
    QelSchema* schemaWith(const std::string& value) {
        // Schemas are counted by reference, so the holder's deleter gives up the reference taken
        // here instead of deleting. They live until the fixture goes, which lets a test read the
        // schema again after loading. An empty value leaves the schema without any language-system
        // entry.
        QelSchema* s = new DbSchema;
        s->addReference();
        schemas_.emplace_back(s, [](QelSchema* p) { p->removeReference(); });
        if (!value.empty()) {
            EXPECT_EQ(s->putAssoc(languageSystemKey(), parse(value), 0), nullptr);
        }
        return s;
    }
    // Each call uses a fresh schema, so an entry completed by one load cannot affect the next. The
    // caller releases the returned language system with removeReference.
    QelLanguageSystem* load(const std::string& value, VekMsg*& err) {
        QelSchema* s = schemaWith(value);
        return loadLanguageSystem(languageSystemKey(), err, sys_.c_str(), db_.c_str(), *s);
    }
    std::string pageFile() const { return db_ + "/db.pg"; }
    // The 8 passed after classes is its number of entries and has to change with it. A constructor
    // cannot return a message, so ctError() is what tells whether the store was made.
    QelPageManager* newStore() {
        const uint32_t classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
        auto* pm = new QelPageManager(pageFile().c_str(), classes, 8, 20, 0, 512, 5, 0);
        EXPECT_EQ(pm->ctError(), nullptr);
        return pm;
    }

    ScratchDir dir_;
    std::string sys_, db_;
    std::vector<std::unique_ptr<QelSchema, void (*)(QelSchema*)>> schemas_;
};

TEST_F(LangSysIo, TheSearchPathHasItsFiveDirectoriesInLowerCase) {
    VekSearchPath p = qelDefinitionPath("/s", "/d", "General", "EN", "UTF8");
    // The database directory comes first, then the system directories from the most specific to
    // the most general, so the first match is the closest one. An empty part drops its directory:
    // without EN four entries remain, and with all three parts empty only the two base
    // directories, the trailing slash of /s/ kept.
    EXPECT_EQ(p.path(';'), "/d;/s/utf8/general/en;/s/utf8/general;/s/utf8;/s");
    EXPECT_EQ(qelDefinitionPath("/s", "/d", "general", "", "utf8").path(';'),
              "/d;/s/utf8/general;/s/utf8;/s");
    EXPECT_EQ(qelDefinitionPath("/s/", "/d", "", "", "").path(';'), "/d;/s/");
}

TEST_F(LangSysIo, UpperCaseLocalesFindTheLowerCaseDirectories) {
    VekMsg* err = nullptr;
    QelLanguageSystem* ls = load("(locale = ENGLISH charset = UTF8)", err);
    ASSERT_NE(ls, nullptr) << (err ? err->text() : "");
    // The folded words show that fold.map was found along the lowered path too. "the" stays,
    // because this definition names no stop list.
    EXPECT_EQ(scanned(ls, "The Cat"), "the cat");
    ls->removeReference();
}

TEST_F(LangSysIo, ADefinitionInTheDatabaseDirectoryOverridesTheLocaleOnes) {
    std::filesystem::copy_file(sys_ + "/utf8/english/stop.txt", db_ + "/stop.txt");
    // The database directory leads the search path, so this file is taken although
    // sys/utf8/english has a langsys.def as well.
    dir_.put("db/langsys.def", definition("stopwords = (multibyte \"stop.txt\")"));
    QelSchema* s = schemaWith("(locale = english charset = utf8 componentname = dropped)");
    VekMsg* err = nullptr;
    QelLanguageSystem* ls = loadLanguageSystem(languageSystemKey(), err, sys_.c_str(), db_.c_str(), *s);
    ASSERT_NE(ls, nullptr) << (err ? err->text() : "");
    // The text is folded before it is scanned, so "The" matches the lower-case "the" of the stop
    // list and goes, as does "and".
    EXPECT_EQ(scanned(ls, "The Cat and"), "cat");
    // The completed definition replaced the schema's: the file's pieces with
    // the database's locale strings, nothing else of the database's own.
    QelSchemaElt stored = s->getAssocValue(languageSystemKey());
    // The file says general, yet the entry still says english: locale strings of the database win
    // over those of the file. The stop words come from the file, and the schema's own
    // componentname is gone.
    EXPECT_EQ(stored.getAssocValue(schemaKeyElt(360669)).string(), "english");
    EXPECT_FALSE(stored.getAssocValue(QelSchemaElt("stopwords")).isNil());
    EXPECT_TRUE(stored.getAssocValue(QelSchemaElt("componentname")).isNil());
    ls->removeReference();
}

TEST_F(LangSysIo, BadDefinitionsGiveTheirNestedNumbers) {
    std::filesystem::create_directories(sys_ + "/utf8/wrong");
    std::filesystem::create_directories(sys_ + "/utf8/noequals");
    // A definition file has to read "languagesystem = value". This one starts with another keyword
    // and the next lacks the equals sign, which gives two different innermost codes under the same
    // two outer ones.
    dir_.put("sys/utf8/wrong/langsys.def", "collator = (std8bit)");
    dir_.put("sys/utf8/noequals/langsys.def", "languagesystem (std8bit)");
    struct Case {
        const char* value;
        std::vector<int32_t> codes;
    } cases[] = {
        {"(locale = wrong charset = utf8)", {kQelLsMergeFailed, kQelLsFileUnreadable, kQelLsOtherKeyword}},
        {"(locale = noequals charset = utf8)", {kQelLsMergeFailed, kQelLsFileUnreadable, kQelLsNoEquals}},
        {"(locale = nowhere charset = none)", {kQelLsMergeFailed, kQelLsFileNotFound}},
        {"(locale = english)", {kQelLsMergeFailed, kQelLsLocaleMissing}},
        {"(charset = utf8)", {kQelLsMergeFailed, kQelLsLocaleMissing}},
        {"(language = English locale = english charset = utf8)",
         {kQelLsMergeFailed, kQelLsLanguageAndLocale}},
    };
    for (const Case& c : cases) {
        VekMsg* err = nullptr;
        QelSchema* s = schemaWith(c.value);
        // The entry is printed before and after the failed load, as a successful load replaces it
        // in the schema.
        QelSchemaElt before = s->getAssocValue(languageSystemKey());
        EXPECT_EQ(loadLanguageSystem(languageSystemKey(), err, sys_.c_str(), db_.c_str(), *s), nullptr);
        EXPECT_EQ(codes(err), c.codes) << c.value;
        // The schema keeps its own definition after a failed completion.
        EXPECT_EQ(s->getAssocValue(languageSystemKey()).printOnText(), before.printOnText()) << c.value;
    }
    VekMsg* err = nullptr;
    // With no entry at all there is nothing to complete, so the code stands alone and not below
    // kQelLsMergeFailed.
    QelSchema* empty = schemaWith("");
    EXPECT_EQ(loadLanguageSystem(languageSystemKey(), err, sys_.c_str(), db_.c_str(), *empty), nullptr);
    EXPECT_EQ(codes(err), std::vector<int32_t>{kQelLsNoDefinition});
}

TEST_F(LangSysIo, ANamedLanguageReadsNoFileAndAsksForTheNamedLanguageComponent) {
    QelSchemaElt def(languageSystemKey(), parse("(language = English charset = UTF8 variant = x)"));
    VekSearchPath path;
    ASSERT_EQ(mergeDefinitions(languageSystemKey(), def, sys_.c_str(), db_.c_str(), path), nullptr);
    // A definition that names a language gets a path without locale directories: the database, the
    // charset directory and the system directory. The merge also fills in the subprotocol, which
    // buildLanguageSystem then looks up.
    EXPECT_EQ(path.path(';'), db_ + ";" + sys_ + "/utf8;" + sys_);
    EXPECT_EQ(def.value().getAssocValue(schemaKeyElt(kQelKeySubProtocol)).string(),
              VekResultString(kQelSubNamedLanguage));
    EXPECT_TRUE(def.value().getAssocValue(schemaKeyElt(360805)).isNil());
    // No component of that subprotocol is registered.
    VekMsg* err = nullptr;
    EXPECT_EQ(buildLanguageSystem(def, path, err), nullptr);
    EXPECT_EQ(codes(err), std::vector<int32_t>{0x55023});
    // A definition without subprotocol names none.
    QelSchemaElt bare(languageSystemKey(), parse("(stringops = (std8bit))"));
    EXPECT_EQ(buildLanguageSystem(bare, path, err), nullptr);
    EXPECT_EQ(codes(err), std::vector<int32_t>{344137});
}

// Byte 0 holds the sign in its top bit and the upper seven bits of the offset's magnitude, bytes 1
// to 4 the lower 32 bits, and bytes 5 to 8 the length, high byte first. For the offset -(5 * 2^32
// + 16) byte 0 is 0x80 | 0x05 = 0x85 and the next four are 0, 0, 0, 0x10. The sign is kept apart
// from the magnitude, not as two's complement, and the magnitude has 39 bits at most.
TEST_F(LangSysIo, TheLocatorRecordIsNineBytes) {
    struct Case {
        int64_t offset;
        uint32_t length;
        std::vector<unsigned char> bytes;
    } cases[] = {
        {0x200, 77, {0x00, 0, 0, 0x02, 0x00, 0, 0, 0, 77}},
        {0x12345678, 0x01020304, {0x00, 0x12, 0x34, 0x56, 0x78, 1, 2, 3, 4}},
        {(int64_t{0x7F} << 32) | 0xFFFFFFFF, 1, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 1}},
        {-((int64_t{0x05} << 32) | 0x10), 2, {0x85, 0, 0, 0, 0x10, 0, 0, 0, 2}},
    };
    for (const Case& c : cases) {
        unsigned char out[9];
        QelLanguageSystemPageMgrIO::encodeLocator(VekFileOffset::fromInt64(c.offset), c.length, out);
        EXPECT_EQ(std::vector<unsigned char>(out, out + 9), c.bytes);
        VekFileOffset o;
        uint32_t n = 0;
        ASSERT_TRUE(QelLanguageSystemPageMgrIO::decodeLocator(c.bytes.data(), 9, o, n));
        EXPECT_EQ(o.asInt64(), c.offset);
        EXPECT_EQ(n, c.length);
    }
    VekFileOffset o;
    uint32_t n = 0;
    // Eight bytes are one short of a locator, so decoding reports false.
    EXPECT_FALSE(QelLanguageSystemPageMgrIO::decodeLocator(cases[0].bytes.data(), 8, o, n));
}

TEST_F(LangSysIo, StoringWritesTheObjectAndItsRecordAndASecondStoreReleasesTheFirst) {
    std::unique_ptr<QelPageManager> pm(newStore());
    ASSERT_EQ(pm->start(1), 1);
    VekMsg* err = nullptr;
    {
        QelLanguageSystemPageMgrIO none(pm.get(), nullptr, VekSearchPath(), err);
        EXPECT_EQ(codes(none.store()), std::vector<int32_t>{kQelLsNothingToStore});
    }
    QelLanguageSystem* ls = load("(locale = english charset = utf8)", err);
    ASSERT_NE(ls, nullptr);
    QelLanguageSystemPageMgrIO io(pm.get(), ls, VekSearchPath(), err);
    // From here on ls stays valid only through the reference that io took, so the later uses of ls
    // depend on io being alive.
    ls->removeReference();  // io holds its own
    ASSERT_EQ(io.store(), nullptr);
    const std::string entry = "QelLanguageSystemPageMgrIOv1.0";
    unsigned char record[255];
    // Goes in as the room in record and comes back as the length found, so it has to be set before
    // each call.
    uint16_t n = sizeof record;
    ASSERT_EQ(pm->getNamedRecord(entry.data(), static_cast<uint16_t>(entry.size()), record, n), nullptr);
    ASSERT_EQ(n, 9);
    unsigned char expected[9];
    // The record is checked against a locator built from io's own offset and the object's size,
    // which ties the named entry to the extent read below.
    QelLanguageSystemPageMgrIO::encodeLocator(io.offset(), static_cast<uint32_t>(ls->storageSize()), expected);
    EXPECT_EQ(std::vector<unsigned char>(record, record + 9), std::vector<unsigned char>(expected, expected + 9));
    EXPECT_EQ(io.length(), static_cast<uint32_t>(ls->storageSize()));
    // The extent holds exactly the language system's stored form.
    std::vector<unsigned char> inStore(io.length());
    QelPageExtent e;
    e.offset = io.offset();
    e.size = io.length();
    ASSERT_EQ(pm->read(e, 0, inStore.data(), io.length()), nullptr);
    EXPECT_EQ(inStore, storedBytes(ls));

    VekFileOffset first = io.offset();
    ASSERT_EQ(pm->ready(), nullptr);
    ASSERT_EQ(pm->commit(), nullptr);
    ASSERT_EQ(pm->start(1), 1);
    ASSERT_EQ(io.store(), nullptr);
    // The second store writes to a new extent instead of over the first, whose offset was saved
    // above for this comparison and for the allocation at the end.
    EXPECT_NE(io.offset(), first);
    ASSERT_EQ(pm->ready(), nullptr);
    ASSERT_EQ(pm->commit(), nullptr);
    // The first extent is free again: the next allocation of its size
    // takes it.
    ASSERT_EQ(pm->start(1), 1);
    QelPageExtent again;
    ASSERT_EQ(pm->allocate(static_cast<long>(io.length()), again), nullptr);
    EXPECT_EQ(again.offset, first);
    // The allocation was only a probe for the freed space, so it is not committed.
    EXPECT_EQ(pm->abort(), nullptr);
}

TEST_F(LangSysIo, AnotherProcessRestoresTheSameLanguageSystem) {
    VekMsg* err = nullptr;
    std::vector<unsigned char> original;
    {
        // The block closes the store before the fork, so the child opens a finished file and
        // inherits no open page manager. Only the original bytes are carried out of it.
        std::unique_ptr<QelPageManager> pm(newStore());
        ASSERT_EQ(pm->start(1), 1);
        QelLanguageSystem* ls = load("(locale = english charset = utf8)", err);
        ASSERT_NE(ls, nullptr);
        original = storedBytes(ls);
        QelLanguageSystemPageMgrIO io(pm.get(), ls, VekSearchPath(), err);
        ls->removeReference();
        ASSERT_EQ(io.store(), nullptr);
        ASSERT_EQ(pm->ready(), nullptr);
        ASSERT_EQ(pm->commit(), nullptr);
    }
    // A child process opens the store read-only, restores the language
    // system and writes what it made of it: its stored bytes, then a scan.
    const std::string out = dir_.file("child.out");
    // Empties the stdio buffers first; output still waiting at the fork would exist in both
    // processes and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child reports only through its exit status and child.out, because a failed EXPECT in it
    // is not counted in the parent. It leaves by _exit, which skips the fixture's teardown and the
    // exit handlers that belong to the parent.
    if (pid == 0) {
        QelPageManager pm(pageFile().c_str(), 0, 5);
        VekMsg* e = nullptr;
        // There is no language system to pass, as restore() makes it. The path names the charset
        // directory, where SetUp put fold.map.
        QelLanguageSystemPageMgrIO io(&pm, nullptr, VekSearchPath(VekString(sys_ + "/utf8")), e);
        if (pm.ctError() || io.restore()) ::_exit(2);
        std::vector<unsigned char> bytes = storedBytes(io.languageSystem());
        std::string text(bytes.begin(), bytes.end());
        text += "|" + scanned(io.languageSystem(), "Hello, World");
        dir_.put("child.out", text);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The stored bytes come first, then the scan after the bar: "Hello, World" is folded and loses
    // its comma.
    EXPECT_EQ(ScratchDir::contents(out), std::string(original.begin(), original.end()) + "|hello world");
}

TEST_F(LangSysIo, RestoringWithoutARecordGivesThePageStoresMessage) {
    std::unique_ptr<QelPageManager> pm(newStore());
    ASSERT_EQ(pm->start(1), 1);
    VekMsg* err = nullptr;
    QelLanguageSystemPageMgrIO io(pm.get(), nullptr, VekSearchPath(), err);
    unsigned char none[1];
    uint16_t n = sizeof none;
    // Asking for a name that was not stored yields the page store's own message, so the test needs
    // no fixed number for it. restore() has to pass on the same code and leave the language system
    // null.
    VekMsg* expected = pm->getNamedRecord("x", 1, none, n);
    ASSERT_NE(expected, nullptr);
    VekMsg* m = io.restore();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), expected->errorCode());
    EXPECT_EQ(io.languageSystem(), nullptr);
    // A record of the wrong size is refused.
    const std::string entry = "QelLanguageSystemPageMgrIOv1.0";
    // Eight bytes instead of nine: the record is found this time but cannot be a locator.
    ASSERT_EQ(pm->putNamedRecord(entry.data(), static_cast<uint16_t>(entry.size()), "12345678", 8), nullptr);
    EXPECT_EQ(codes(io.restore()), std::vector<int32_t>{344110});
    EXPECT_EQ(pm->abort(), nullptr);
}

TEST_F(LangSysIo, DamagedStoredBytesAreRefused) {
    VekMsg* err = nullptr;
    QelLanguageSystem* ls = load("(locale = english charset = utf8)", err);
    ASSERT_NE(ls, nullptr);
    std::vector<unsigned char> bytes = storedBytes(ls);
    ls->removeReference();
    // The undamaged bytes have to restore first and give the same bytes again; otherwise the
    // refusals below would prove nothing.
    QelLanguageSystem* back = qelRestoreLanguageSystem(bytes.data(), static_cast<long>(bytes.size()),
                                                       VekSearchPath(), err);
    ASSERT_NE(back, nullptr) << (err ? err->text() : "");
    EXPECT_EQ(storedBytes(back), bytes);
    back->removeReference();
    EXPECT_EQ(qelRestoreLanguageSystem(bytes.data(), 10, VekSearchPath(), err), nullptr);
    EXPECT_EQ(codes(err), std::vector<int32_t>{344110});
    EXPECT_EQ(qelRestoreLanguageSystem(bytes.data(), static_cast<long>(bytes.size()) - 3, VekSearchPath(), err),
              nullptr);
    EXPECT_NE(err, nullptr);
    // Bytes that begin with the component spec of a piece that is no
    // language system are refused.
    QelComponentSpec canonizer;
    canonizer.protocol = VekResultString(kQelProtoCanonizer);
    canonizer.subProtocol = VekResultString(kQelSubStd8Bit);
    // The 260 zero bytes after the spec give the piece a body, so that it does not end right after
    // its spec. The spec itself is well formed and names a std8bit canonizer.
    std::vector<unsigned char> piece(static_cast<std::size_t>(canonizer.storageSize()) + 260);
    QelInteropBuffer pb(piece.data(), static_cast<int64_t>(piece.size()));
    ASSERT_EQ(canonizer.storeOn(pb), nullptr);
    EXPECT_EQ(qelRestoreLanguageSystem(piece.data(), static_cast<long>(piece.size()), VekSearchPath(), err),
              nullptr);
    EXPECT_EQ(codes(err), std::vector<int32_t>{344138});
    // A block whose piece names another kind than its place is refused, not
    // taken for the kind of the place.
    std::string text(bytes.begin(), bytes.end());
    // Both words have nine letters, so the swap moves no later byte and the total size stays the
    // same. Only the kind named in the block changes.
    std::size_t at = text.find("canonizer");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 9, "stopwords");
    EXPECT_EQ(qelRestoreLanguageSystem(reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<long>(text.size()), VekSearchPath(), err),
              nullptr);
    EXPECT_NE(err, nullptr);
}

}  // namespace
