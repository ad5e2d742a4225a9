// Files of records through the C calls: whole files added, appended to
// another file, removed and made the new content of a document; keyed
// tagged-text files, whose records replace the document holding their key;
// the document count; and writers killed while they add a large file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "library/database.h"
#include "library/filekeys.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "records/recordkeys.h"
#include "schema/fieldtable.h"
#include "support/killed_child.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> gWarn, gInternal, gInfo;
void onWarn(char* t) { gWarn.push_back(t); }
void onInternal(char* t) { gInternal.push_back(t); }
void onInfo(char* t) { gInfo.push_back(t); }

bool sentInternal(long n) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    for (const std::string& s : gInternal)
        if (s.find(tag) != std::string::npos) return true;
    return false;
}

const char kFields[] = "TITLE [TDS]\nBODY [DS]\nID [DK]\n";

// A tagged-text record.
std::string rec(const std::string& title, const std::string& body, const std::string& id = "") {
    std::string s = "-TITLE- " + title + "\n-BODY-\n" + body + "\n";
    if (!id.empty()) s += "-ID- " + id + "\n";
    return s + "-END-\n";
}

class FileCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWarn.clear();
        gInternal.clear();
        gInfo.clear();
        env = startEnv();
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    QelEnvironment* startEnv(long (*interrupt)() = nullptr) {
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = onInternal;
        r.warnMsg = onWarn;
        r.infoMsg = onInfo;
        r.interrupt = interrupt;
        return sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
    }
    std::string dbPath(const char* name) const { return dir.path() + "/" + name; }
    // A new database with the fields; open for update.
    iDB* create(const char* name, const char* fields = kFields) {
        dir.put(std::string(name) + ".def", fields);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s", dbPath(name).c_str());
        EXPECT_EQ(sCreateDB(env, nullptr, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
        return st.db;
    }
    sTRANSACTIONtag* start(iDB* db) {
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr) << code;
        return t;
    }
    // Readies and commits: the statistics, recordsAdded -1 on failure.
    sTRANSSTATtag commit(sTRANSACTIONtag* t) {
        sTRANSSTATtag stats{};
        stats.recordsAdded = -1;
        if (sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, &stats) < 1) {
            ADD_FAILURE() << "commit failed";
            sAbortTransDB(t);
            stats.recordsAdded = -1;
        }
        return stats;
    }
    static long field(iDB* db, const char* name) {
        const QelSchemaFieldTable* t = db->fieldTable();
        for (long f = 1; t && f <= t->definedCount; ++f) {
            const QelFieldEntry& e = t->entry(f);
            std::string n(reinterpret_cast<const char*>(e.name.data()), static_cast<size_t>(e.name.length()));
            if (strcasecmp(n.c_str(), name) == 0) return f;
        }
        return 0;
    }
    // The documents whose field holds the words (as the inverted file has them).
    static std::vector<long> docsWith(iDB* db, const char* fieldName, const std::string& words) {
        std::vector<std::string> terms;
        std::vector<long> docs;
        EXPECT_EQ(qelFieldTextTerms(db, words, terms), nullptr);
        EXPECT_EQ(qelDocumentsWithFieldTerms(db, field(db, fieldName), terms, 1000000, docs), nullptr);
        return docs;
    }
    // The container key and the (start, length) of a document; "" when it has none.
    static std::string keysOf(iDB* db, long d, uint32_t* start = nullptr, uint32_t* length = nullptr) {
        QelRecordKeys k(nullptr);
        if (!db->getRecordKeys(d, k)) return "";
        uint32_t s = 0, n = 0;
        qelGetRecordRange(k.recordKey, k.recordLength, s, n);
        if (start) *start = s;
        if (length) *length = n;
        return std::string(k.containerKey, static_cast<size_t>(k.containerLength));
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
};

using Docs = std::vector<long>;

TEST_F(FileCallsTest, AddFileIndexesEveryRecordUnderNewOrGivenNumbers) {
    iDB* db = create("f");
    ASSERT_NE(db, nullptr);
    const std::string three = rec("first", "alpha cat") + rec("second", "beta cat") + rec("third", "gamma cat");
    dir.put("three.txt", three);

    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "three.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    EXPECT_TRUE(gInfo.size() >= 1 && gInfo[0].find("three.txt") != std::string::npos);
    sTRANSSTATtag now{};
    ASSERT_EQ(sStatTransDB(t, &now), 1);
    EXPECT_EQ(now.recordsAdded, 3);
    EXPECT_EQ(now.code, 1000);
    EXPECT_EQ(commit(t).recordsAdded, 3);
    EXPECT_EQ(sNumDLDB(db), 3);
    EXPECT_EQ(docsWith(db, "BODY", "cat"), (Docs{1, 2, 3}));
    EXPECT_EQ(docsWith(db, "BODY", "beta"), (Docs{2}));

    // Each record is named by the name as given (with its zero) and its
    // byte range; the ranges follow one another over the whole file.
    uint32_t at = 0;
    for (long d = 1; d <= 3; ++d) {
        uint32_t s = 0, n = 0;
        EXPECT_EQ(keysOf(db, d, &s, &n), std::string("three.txt", 10)) << d;
        EXPECT_EQ(s, at) << d;
        at = s + n;
    }
    EXPECT_EQ(at, three.size());

    // Given numbers: consecutive from the first.
    dir.put("again.txt", three);
    t = start(db);
    ASSERT_EQ(sAddFileAtDB(t, "again.txt", 100), 1);
    EXPECT_EQ(commit(t).recordsAdded, 3);
    EXPECT_EQ(docsWith(db, "BODY", "gamma"), (Docs{3, 102}));
    for (long d : {100, 101, 102}) EXPECT_EQ(keysOf(db, d), std::string("again.txt", 10)) << d;
    EXPECT_EQ(sNumDLDB(db), 6);

    // A first number already in use is refused before anything is
    // indexed: the transaction can go on.
    t = start(db);
    EXPECT_EQ(sAddFileAtDB(t, "again.txt", 101), 0);
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(t->state, 0);
    EXPECT_TRUE(sentInternal(4094));
    EXPECT_EQ(commit(t).recordsAdded, 0);
    EXPECT_EQ(sNumDLDB(db), 6);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, DocumentCountOfDatabasesAndVirtualDatabase) {
    iDB* a = create("a");
    iDB* b = create("b");
    ASSERT_TRUE(a && b);
    dir.put("two.txt", rec("x", "one") + rec("y", "two"));
    dir.put("one.txt", rec("z", "three"));
    sTRANSACTIONtag* t = start(a);
    ASSERT_EQ(sAddFileDB(t, "two.txt"), 1);
    commit(t);
    t = start(b);
    ASSERT_EQ(sAddFileDB(t, "one.txt"), 1);
    commit(t);
    EXPECT_EQ(sNumDLDB(a), 2);
    EXPECT_EQ(sNumDLDB(b), 1);
    EXPECT_EQ(sNumDLDB(reinterpret_cast<iDB*>(env)), 3);
    long junk[8] = {0};
    EXPECT_EQ(sNumDLDB(reinterpret_cast<iDB*>(junk)), 0);
    EXPECT_EQ(sNumDLDB(nullptr), 0);
    EXPECT_TRUE(sentInternal(2739));
    // A closed database keeps the count it had.
    EXPECT_EQ(sCloseDB(b), 1);
    EXPECT_EQ(sNumDLDB(reinterpret_cast<iDB*>(env)), 3);
    EXPECT_EQ(sCloseDB(a), 1);
}

TEST_F(FileCallsTest, RefusalsLeaveTheTransactionUsable) {
    iDB* db = create("r");
    ASSERT_NE(db, nullptr);
    dir.put("one.txt", rec("t", "words here"));
    sTRANSACTIONtag* t = start(db);
    struct Case {
        const char* what;
        long (*call)(sTRANSACTIONtag*);
        int32_t code;
        long message;
    };
    const Case cases[] = {
        {"missing file", [](sTRANSACTIONtag* x) { return sAddFileDB(x, "none.txt"); }, 1003, 4303},
        {"missing target", [](sTRANSACTIONtag* x) { return sAddIntoFileDB(x, "none.txt", "one.txt"); }, 1003, 4304},
        {"missing source", [](sTRANSACTIONtag* x) { return sAddIntoFileDB(x, "one.txt", "none.txt"); }, 1003, 4305},
        {"missing keyed file", [](sTRANSACTIONtag* x) { return sAddFileByKeyDB(x, "none.txt"); }, 1003, 180},
        {"missing keyed target", [](sTRANSACTIONtag* x) { return sAddFileIntoByKeyDB(x, "none.txt", "one.txt"); },
         1003, 189},
        {"no such document", [](sTRANSACTIONtag* x) { return sUpdRecordFromDB(x, 1, "none.txt", 0); }, 1001, 4098},
        {"empty name", [](sTRANSACTIONtag* x) { return sAddFileDB(x, ""); }, 1001, 0},
        {"null name", [](sTRANSACTIONtag* x) { return sAddFileDB(x, nullptr); }, 1001, 0},
        {"negative number", [](sTRANSACTIONtag* x) { return sAddFileAtDB(x, "one.txt", -4); }, 1001, 0},
        {"number beyond 32 bits", [](sTRANSACTIONtag* x) { return sAddFileAtDB(x, "one.txt", 1L << 40); }, 1001, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gInternal.clear();
        t->code = 1000;
        EXPECT_EQ(c.call(t), 0);
        EXPECT_EQ(t->code, c.code);
        EXPECT_EQ(t->state, 0);
        if (c.message) {
            EXPECT_TRUE(sentInternal(c.message));
        }
    }
    // A name that does not fit a container key with its zero.
    const std::string longName(240, 'n');
    EXPECT_EQ(sAddFileDB(t, longName.c_str()), 0);
    EXPECT_EQ(t->state, 0);
    // The transaction goes on after all of these.
    t->code = 1000;
    ASSERT_EQ(sAddFileDB(t, "one.txt"), 1);
    // A failed transaction refuses every call with 161 and keeps its code.
    t->state = 2;
    t->code = 1234;
    gInternal.clear();
    EXPECT_EQ(sAddFileDB(t, "one.txt"), 0);
    EXPECT_EQ(sDelFileDB(t, "one.txt"), 0);
    EXPECT_EQ(sAddFileByKeyDB(t, "one.txt"), 0);
    EXPECT_TRUE(sentInternal(161));
    EXPECT_EQ(t->code, 1234);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(sNumDLDB(db), 0);
    // A handle that is no transaction.
    long junk[4] = {0};
    EXPECT_EQ(sAddFileDB(reinterpret_cast<sTRANSACTIONtag*>(junk), "one.txt"), 0);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, RecordsWithoutWordsArePassedOver) {
    // A record that gives no words is skipped with warning 115: the call
    // and the transaction go on, and a file without any word answers 1.
    iDB* db = create("w");
    ASSERT_NE(db, nullptr);
    dir.put("good.txt", rec("good", "alpha"));
    dir.put("colons.txt", "::");
    dir.put("empty.txt", "");
    dir.put("mixed.txt", rec("first", "beta") + "-BODY-\n::\n-END-\n" + rec("third", "gamma"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "good.txt"), 1);
    const std::string noWords = std::string(vkstring(115)) + "\n";
    for (const char* name : {"colons.txt", "empty.txt"}) {
        gWarn.clear();
        EXPECT_EQ(sAddFileDB(t, name), 1) << name;
        EXPECT_EQ(t->state, 0) << name;
        EXPECT_EQ(t->code, 1000) << name;
    }
    gWarn.clear();
    // The record without words takes no number: the next one is 51.
    EXPECT_EQ(sAddFileAtDB(t, "mixed.txt", 50), 1);
    EXPECT_NE(std::find(gWarn.begin(), gWarn.end(), noWords), gWarn.end());
    ASSERT_EQ(sProcessTransDB(t), 1);
    EXPECT_EQ(commit(t).recordsAdded, 3);
    EXPECT_EQ(docsWith(db, "BODY", "alpha"), (Docs{1}));
    EXPECT_EQ(docsWith(db, "BODY", "beta"), (Docs{50}));
    EXPECT_EQ(docsWith(db, "BODY", "gamma"), (Docs{51}));
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, PlainTextFileIsOneRecordAndIsNoKeyedFile) {
    iDB* db = create("p");
    ASSERT_NE(db, nullptr);
    dir.put("plain.txt", "just some plain words\nover two lines\n");
    sTRANSACTIONtag* t = start(db);
    EXPECT_EQ(sAddFileByKeyDB(t, "plain.txt"), 0);
    EXPECT_TRUE(sentInternal(194));
    EXPECT_EQ(t->state, 0);
    t->code = 1000;
    ASSERT_EQ(sAddFileDB(t, "plain.txt"), 1);
    EXPECT_EQ(commit(t).recordsAdded, 1);
    EXPECT_EQ(sNumDLDB(db), 1);
    EXPECT_EQ(sCloseDB(db), 1);
}

// Blank lines after the last separator are no record: the file's records
// are indexed and the call succeeds, by either loop.
TEST_F(FileCallsTest, BlankLinesAfterTheLastRecordAreNoRecord) {
    iDB* db = create("bl");
    ASSERT_NE(db, nullptr);
    dir.put("plain.txt", rec("a", "one") + rec("b", "two") + "\n \r\n\n");
    dir.put("keyed.txt", rec("c", "three", "B1") + "\n\n");
    sTRANSACTIONtag* t = start(db);
    EXPECT_EQ(sAddFileDB(t, "plain.txt"), 1);
    EXPECT_EQ(sAddFileByKeyDB(t, "keyed.txt"), 1);
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(commit(t).recordsAdded, 3);
    EXPECT_EQ(sNumDLDB(db), 3);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, AddIntoFileAppendsAndIndexesOnlyTheAppendedRecords) {
    iDB* db = create("i");
    ASSERT_NE(db, nullptr);
    const std::string old = rec("one", "red") + rec("two", "green");
    const std::string target = dir.put("log.txt", old);
    dir.put("more.txt", rec("three", "blue"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "log.txt"), 1);
    ASSERT_EQ(sAddIntoFileDB(t, "log.txt", "more.txt"), 1);
    EXPECT_EQ(commit(t).recordsAdded, 3);
    EXPECT_EQ(ScratchDir::contents(target), old + rec("three", "blue"));
    uint32_t s = 0, n = 0;
    EXPECT_EQ(keysOf(db, 3, &s, &n), std::string("log.txt", 8));
    EXPECT_EQ(s, old.size());
    EXPECT_EQ(n, rec("three", "blue").size());
    EXPECT_EQ(docsWith(db, "BODY", "blue"), (Docs{3}));

    // The first appended record cannot be indexed (its number is in use):
    // the target is cut back and the transaction goes on.
    t = start(db);
    EXPECT_EQ(sAddIntoFileAtDB(t, "log.txt", "more.txt", 2), 0);
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(ScratchDir::contents(target), old + rec("three", "blue"));
    EXPECT_EQ(commit(t).recordsAdded, 0);
    EXPECT_EQ(sNumDLDB(db), 3);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, DelFileRemovesOnlyUnderTheNameAsGiven) {
    iDB* db = create("d");
    ASSERT_NE(db, nullptr);
    dir.put("gone.txt", rec("a", "apple") + rec("b", "apple pear"));
    dir.put("stay.txt", rec("c", "apple plum"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "gone.txt"), 1);
    ASSERT_EQ(sAddFileDB(t, "stay.txt"), 1);
    commit(t);
    ASSERT_EQ(docsWith(db, "BODY", "apple"), (Docs{1, 2, 3}));

    t = start(db);
    // Other spellings of the same file name nothing that was indexed.
    for (const std::string& other : {std::string("./gone.txt"), dir.file("gone.txt"), std::string("GONE.TXT")}) {
        SCOPED_TRACE(other);
        gWarn.clear();
        gInternal.clear();
        EXPECT_EQ(sDelFileDB(t, other.c_str()), 0);
        EXPECT_EQ(t->state, 0);
        bool said = false;
        for (const std::vector<std::string>* sent : {&gWarn, &gInternal})
            for (const std::string& m : *sent) said = said || m.find("No document of the file " + other) != std::string::npos;
        EXPECT_TRUE(said);
    }
    EXPECT_EQ(sDelFileDB(t, "gone.txt"), 1);
    EXPECT_EQ(sNumDLDB(db), 1);
    sTRANSSTATtag stats = commit(t);
    EXPECT_EQ(stats.recordsRemoved, 2);
    EXPECT_EQ(docsWith(db, "BODY", "apple"), (Docs{3}));
    EXPECT_EQ(docsWith(db, "BODY", "pear"), Docs{});
    EXPECT_EQ(keysOf(db, 3), std::string("stay.txt", 9));
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, UpdRecordFromReplacesOrAppendsUnderTheSameNumber) {
    iDB* db = create("u");
    ASSERT_NE(db, nullptr);
    const std::string own = dir.put("own.txt", rec("o", "original words"));
    dir.put("new.txt", rec("n", "replacement text"));
    dir.put("tail.txt", rec("t", "appended tail"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileDB(t, "own.txt"), 1);
    commit(t);

    t = start(db);
    EXPECT_GE(sUpdRecordFromDB(t, 1, "new.txt", 0), 1);
    commit(t);
    EXPECT_EQ(sNumDLDB(db), 1);
    EXPECT_EQ(docsWith(db, "BODY", "replacement"), (Docs{1}));
    EXPECT_EQ(docsWith(db, "BODY", "original"), Docs{});
    EXPECT_EQ(keysOf(db, 1), std::string("new.txt", 8));

    // With the append flag the document's own file grows by the given file
    // and the document refers to the appended bytes.
    const size_t before = ScratchDir::contents(dir.file("new.txt")).size();
    t = start(db);
    EXPECT_GE(sUpdRecordFromDB(t, 1, "tail.txt", 1), 1);
    commit(t);
    EXPECT_EQ(ScratchDir::contents(dir.file("new.txt")).size(), before + rec("t", "appended tail").size());
    uint32_t s = 0, n = 0;
    EXPECT_EQ(keysOf(db, 1, &s, &n), std::string("new.txt", 8));
    EXPECT_EQ(s, before);
    EXPECT_EQ(n, rec("t", "appended tail").size());
    EXPECT_EQ(docsWith(db, "BODY", "appended"), (Docs{1}));
    EXPECT_EQ(docsWith(db, "BODY", "replacement"), Docs{});
    EXPECT_EQ(ScratchDir::contents(own), rec("o", "original words"));

    // A document that does not exist.
    t = start(db);
    EXPECT_EQ(sUpdRecordFromDB(t, 9, "tail.txt", 0), 0);
    EXPECT_TRUE(sentInternal(4098));
    EXPECT_EQ(t->state, 0);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, KeyedFileReplacesTheDocumentOfEachKey) {
    iDB* db = create("k");
    ASSERT_NE(db, nullptr);
    dir.put("v1.txt", rec("one", "first text", "K-1") + rec("two", "second text", "K-2"));
    dir.put("v2.txt", rec("two", "second changed", "K-2") + rec("three", "third text", "K-3"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileByKeyDB(t, "v1.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    commit(t);
    ASSERT_EQ(sNumDLDB(db), 2);
    ASSERT_EQ(docsWith(db, "ID", "K-2"), (Docs{2}));

    t = start(db);
    ASSERT_EQ(sAddFileByKeyDB(t, "v2.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    commit(t);
    EXPECT_EQ(sNumDLDB(db), 3);
    EXPECT_EQ(docsWith(db, "ID", "K-2"), (Docs{2}));
    EXPECT_EQ(docsWith(db, "BODY", "changed"), (Docs{2}));
    EXPECT_EQ(docsWith(db, "BODY", "second"), (Docs{2}));
    EXPECT_EQ(docsWith(db, "BODY", "first"), (Docs{1}));
    EXPECT_EQ(docsWith(db, "ID", "K-3"), (Docs{3}));
    // The words of the fields before the key field are indexed too.
    EXPECT_EQ(docsWith(db, "TITLE", "three"), (Docs{3}));
    EXPECT_EQ(keysOf(db, 2), std::string("v2.txt", 7));

    // A key two documents have stops the call.
    dir.put("twice.txt", rec("x", "dup one", "K-9") + rec("y", "dup two", "K-9"));
    dir.put("k9.txt", rec("z", "which one", "K-9"));
    t = start(db);
    ASSERT_EQ(sAddFileDB(t, "twice.txt"), 1);
    commit(t);
    t = start(db);
    gInternal.clear();
    EXPECT_EQ(sAddFileByKeyDB(t, "k9.txt"), 0);
    EXPECT_TRUE(sentInternal(187));
    EXPECT_EQ(t->state, 0);
    EXPECT_GT(sAbortTransDB(t), 0);

    // A record without key text.
    dir.put("nokey.txt", rec("n", "no key here"));
    t = start(db);
    gInternal.clear();
    EXPECT_EQ(sAddFileByKeyDB(t, "nokey.txt"), 0);
    EXPECT_TRUE(sentInternal(191));
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(sCloseDB(db), 1);
}

// Keys are matched as plain words: what would be query syntax in them has
// no meaning, and a key repeated in one transaction makes one document.
TEST_F(FileCallsTest, KeysAreMatchedAsPlainWordsAndOncePerTransaction) {
    iDB* db = create("q");
    ASSERT_NE(db, nullptr);
    dir.put("base.txt", rec("a", "red doc", "red") + rec("b", "blue doc", "blue") +
                            rec("c", "quoted doc", "it's \"x\" #1 (y") + rec("d", "pair doc", "green tea"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileByKeyDB(t, "base.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    commit(t);
    ASSERT_EQ(sNumDLDB(db), 4);

    // A key matches the documents whose key field holds its words as a
    // phrase.
    struct Case {
        const char* key;
        long document;  // 0: a new document
    };
    const Case cases[] = {
        {"\"blue\"", 2},          // the word blue, the quotes no phrase marks
        {"it's \"x\" #1 (y", 3},  // quotes, a reference and a bracket: the same key
        {"green tea", 4},         // a phrase
        {"tea green", 0},         // the other order is another key
        {"red or blue", 0},       // as a query: the red and the blue documents
        {"not red", 0},           // as a query: every document without red
    };
    long next = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::string file = "key" + std::to_string(next) + "_" + std::to_string(c.document) + ".txt";
        dir.put(file, rec("new", "replacement words", c.key));
        t = start(db);
        gInternal.clear();
        ASSERT_EQ(sAddFileByKeyDB(t, file.c_str()), 1) << (gInternal.empty() ? "" : gInternal.back());
        commit(t);
        const long expected = c.document ? c.document : next++;
        EXPECT_EQ(sNumDLDB(db), next - 1);
        EXPECT_EQ(keysOf(db, expected), file + std::string(1, '\0'));
    }

    // One key three times in one file, and again from a second file in the
    // same transaction: one document, with the last record's words.
    dir.put("dup.txt", rec("d1", "version one", "K-7") + rec("d2", "version two", "K-7") +
                           rec("d3", "version three", "K-7"));
    dir.put("dup2.txt", rec("d4", "version four", "K-7"));
    const long count = sNumDLDB(db);
    t = start(db);
    ASSERT_EQ(sAddFileByKeyDB(t, "dup.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    ASSERT_EQ(sAddFileByKeyDB(t, "dup2.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    commit(t);
    EXPECT_EQ(sNumDLDB(db), count + 1);
    const Docs seven = docsWith(db, "ID", "K-7");
    ASSERT_EQ(seven.size(), 1u);
    EXPECT_EQ(docsWith(db, "BODY", "version"), seven);
    EXPECT_EQ(docsWith(db, "BODY", "four"), seven);
    EXPECT_EQ(docsWith(db, "BODY", "one"), Docs{});
    EXPECT_EQ(keysOf(db, seven[0]), std::string("dup2.txt", 9));
    EXPECT_EQ(sCloseDB(db), 1);
}

TEST_F(FileCallsTest, KeyedAppendAndKeyedFileWithoutKeyField) {
    iDB* db = create("ka");
    ASSERT_NE(db, nullptr);
    const std::string old = rec("one", "first", "A1");
    const std::string target = dir.put("t.txt", old);
    dir.put("s.txt", rec("one again", "renewed", "A1") + rec("two", "added", "A2"));
    sTRANSACTIONtag* t = start(db);
    ASSERT_EQ(sAddFileByKeyDB(t, "t.txt"), 1);
    commit(t);
    t = start(db);
    ASSERT_EQ(sAddFileIntoByKeyDB(t, "t.txt", "s.txt"), 1) << (gInternal.empty() ? "" : gInternal.back());
    commit(t);
    EXPECT_EQ(sNumDLDB(db), 2);
    EXPECT_EQ(docsWith(db, "BODY", "renewed"), (Docs{1}));
    EXPECT_EQ(docsWith(db, "BODY", "first"), Docs{});
    uint32_t s = 0, n = 0;
    EXPECT_EQ(keysOf(db, 1, &s, &n), std::string("t.txt", 6));
    EXPECT_EQ(s, old.size());
    EXPECT_EQ(ScratchDir::contents(target).size(), old.size() + rec("one again", "renewed", "A1").size() +
                                                       rec("two", "added", "A2").size());
    EXPECT_EQ(sCloseDB(db), 1);

    iDB* plain = create("nokey", "TITLE [TDS]\nBODY [DS]\n");
    ASSERT_NE(plain, nullptr);
    t = start(plain);
    gInternal.clear();
    EXPECT_EQ(sAddFileByKeyDB(t, "s.txt"), 0);
    EXPECT_TRUE(sentInternal(193));
    EXPECT_EQ(t->state, 0);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(sCloseDB(plain), 1);
}

// ---- Writers killed while they add a large file ----------------------------------------------

constexpr long kBatch = 4000;

std::string largeFile() {
    std::string s;
    for (long i = 1; i <= kBatch; ++i) s += rec("entry " + std::to_string(i), "batchword w" + std::to_string(i));
    return s;
}

killed::Stop* gStop = nullptr;
volatile sig_atomic_t gAdding = 0;
volatile sig_atomic_t gTicks = 0;

void onTick(int) {
    if (!gAdding) return;
    gTicks = gTicks + 1;
    if (gTicks >= 5) gStop->here();
}

// The environment's interrupt callback, polled by the final merge of the
// postings every 256 terms: stops the child at the fifth poll of its
// processing, with part of the merged postings written.
volatile sig_atomic_t gProcessing = 0;
long stopWhileProcessing() {
    if (!gProcessing) return 0;
    gTicks = gTicks + 1;
    if (gTicks >= 5) gStop->here();
    return 0;
}

TEST_F(FileCallsTest, WriterKilledWhileAddingAFileLeavesAllOrNothing) {
    iDB* db = create("big");
    ASSERT_NE(db, nullptr);
    dir.put("small.txt", rec("s", "before batch"));
    sTRANSACTIONtag* t0 = start(db);
    ASSERT_EQ(sAddFileDB(t0, "small.txt"), 1);
    commit(t0);
    ASSERT_EQ(sCloseDB(db), 1);
    dir.put("large.txt", largeFile());

    struct Point {
        const char* name;
        bool committed;  // what recovery must give
    };
    for (const Point& p :
         {Point{"adding", false}, Point{"processing", false}, Point{"ready", true}, Point{"commit", true}}) {
        SCOPED_TRACE(p.name);
        static std::string stopAt;
        stopAt = p.name;
        killed::Child child([&](killed::Stop& stop) {
            gStop = &stop;
            QelEnvironment* e = startEnv(stopWhileProcessing);
            sDBSTATUStag r;
            if (!e || sAddDBL(e, "big", dbPath("big").c_str(), nullptr) != 1) ::_exit(20);
            if (sOpenDB(e, "big", nullptr, 1, &r) != 1) ::_exit(21);
            iDB::storeStepHook = [](const char* step, int) {
                if (stopAt == "commit" && std::strcmp(step, "commit") == 0) gStop->here();
            };
            long c = 0;
            sTRANSACTIONtag* t = sStartTransDB(r.db, 1, &c);
            if (!t) ::_exit(22);
            if (stopAt == "adding") {
                struct sigaction sa;
                std::memset(&sa, 0, sizeof sa);
                sa.sa_handler = onTick;
                sigaction(SIGALRM, &sa, nullptr);
                itimerval every{{0, 2000}, {0, 2000}};
                gAdding = 1;
                setitimer(ITIMER_REAL, &every, nullptr);
            }
            if (sAddFileDB(t, "large.txt") != 1) ::_exit(23);
            gAdding = 0;
            if (stopAt == "adding") ::_exit(24);  // finished before the timer stopped it
            if (stopAt == "processing") {
                gTicks = 0;
                gProcessing = 1;
                sProcessTransDB(t);
                ::_exit(27);  // processed without reaching the fifth poll
            }
            if (sReadyCommitTransDB(t) < 1) ::_exit(25);
            if (stopAt == "ready") stop.here();
            sCommitTransDB(t, nullptr);
            ::_exit(26);
        });
        ASSERT_EQ(child.end(), "");
        sDBSTATUStag st;
        ASSERT_EQ(sOpenDB(env, "big", nullptr, 1, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
        if (!t) {
            ASSERT_EQ(code, 3);
            EXPECT_GT(sRecoverCommitDB(st.db) + sRecoverAbortDB(st.db), 0);
            t = sStartTransDB(st.db, 1, &code);
        }
        ASSERT_NE(t, nullptr) << code;
        EXPECT_GT(sAbortTransDB(t), 0);
        // The recovered index is sound, its hits' documents open.
        EXPECT_EQ(sVerifyDB(st.db, 0x58, nullptr, 0, 1), 0);
        const long expected = p.committed ? kBatch : 0;
        EXPECT_EQ(sNumDLDB(st.db), 1 + expected);
        EXPECT_EQ(static_cast<long>(docsWith(st.db, "BODY", "batchword").size()), expected);
        EXPECT_EQ(static_cast<long>(docsWith(st.db, "BODY", "w" + std::to_string(kBatch)).size()), p.committed ? 1 : 0);
        EXPECT_EQ(docsWith(st.db, "BODY", "before"), (Docs{1}));
        if (p.committed) {
            // Leave the database as it was before for the next point.
            t = start(st.db);
            ASSERT_EQ(sDelFileDB(t, "large.txt"), 1);
            commit(t);
            EXPECT_EQ(sNumDLDB(st.db), 1);
        }
        EXPECT_EQ(sCloseDB(st.db), 1);
    }
}

}  // namespace
