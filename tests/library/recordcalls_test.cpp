// Records through the C calls: adding, updating and deleting documents of a
// created database, with the postings read back from the inverted file and
// searches run over it; the refusals of the calls; the indexer's counters,
// its failure refusing the commit, abort leaving nothing, and a writer
// killed during its commit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/hit.h"
#include "engine/hittable.h"
#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/query/querydatabase.h"
#include "engine/query/querydriver.h"
#include "engine/recordindexing.h"
#include "engine/searchcontext.h"
#include "library/database.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "support/killed_child.h"
#include "support/scratch_dir.h"

namespace {

std::vector<std::string> gWarn, gInternal;
void onWarn(char* t) { gWarn.push_back(t); }
void onInternal(char* t) { gInternal.push_back(t); }
void onInfo(char*) {}
long gInterrupt = 0;
long onInterrupt() { return gInterrupt; }

bool internalHas(long n) {
    char tag[24];
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    for (const std::string& s : gInternal)
        if (s.find(tag) != std::string::npos) return true;
    return false;
}

bool warned(const std::string& text) {
    for (const std::string& s : gWarn)
        if (s.find(text) != std::string::npos) return true;
    return false;
}

// One posting: document, field, position.
struct Hit {
    int32_t document, field, position;
    bool operator==(const Hit& o) const {
        return document == o.document && field == o.field && position == o.position;
    }
};
using Postings = std::map<std::string, std::vector<Hit>>;

sSTORAGEKEYtag keysOf(const std::string& file) {
    sSTORAGEKEYtag k;
    std::memset(&k, 0, sizeof k);
    std::memcpy(k.containerKey, file.data(), file.size());
    k.containerLength = static_cast<int32_t>(file.size());
    return k;
}

class RecordCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWarn.clear();
        gInternal.clear();
        env = startEnv();
        ASSERT_NE(env, nullptr);
        sDBSTATUStag st = record("r");
        ASSERT_EQ(sCreateDB(env, nullptr, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
        db = st.db;
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    QelEnvironment* startEnv() {
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = onInternal;
        r.warnMsg = onWarn;
        r.infoMsg = onInfo;
        r.interrupt = onInterrupt;
        return sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
    }
    sDBSTATUStag record(const char* name) {
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        return st;
    }
    sTRANSACTIONtag* update() {
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr) << code;
        return t;
    }
    // Processes, readies and commits: the statistics, or code -1 words on
    // failure.
    sTRANSSTATtag commit(sTRANSACTIONtag* t) {
        sTRANSSTATtag s{-1, -1, -1, -1, -1, -1};
        if (sProcessTransDB(t) < 1 || sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, &s) < 1) {
            ADD_FAILURE() << "commit failed";
            sAbortTransDB(t);
        }
        return s;
    }
    // Adds the text as a file of the database folder: its document number.
    long add(sTRANSACTIONtag* t, const std::string& file, const std::string& text, long at = 0) {
        dir.put(file, text);
        sSTORAGEKEYtag k = keysOf(file);
        return at ? sAddRecordAtDB(t, &k, at) : sAddRecordDB(t, &k);
    }
    // Every word's postings, read in a read transaction.
    Postings postings() {
        Postings out;
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 0, &code);
        if (!t) {
            ADD_FAILURE() << "no read transaction " << code;
            return out;
        }
        QelInvertedFile* inv = db->invertedFile();
        QelSearchDatabase sd;
        sd.invertedFile = inv;
        sd.languageSystem = inv->languageSystem();
        sd.fieldCount = 4;
        QelSearchContext* ctx = QelSearchContext::make(sd);
        VekMsg* m = inv->moveTo(0, 0);
        QelBuffer key;
        int32_t count = 0;
        while (!m) {
            std::string k(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength());
            std::string data(reinterpret_cast<const char*>(inv->currentData()), inv->currentDataLength());
            QelPostingsReader reader;
            int32_t used = 0;
            EXPECT_EQ(reader.setList(ctx, reinterpret_cast<const uint8_t*>(data.data()), data.size(), &used), nullptr);
            int32_t d = 0, f = 0, p = 0, c = 0;
            VekMsg* rm = nullptr;
            std::vector<Hit>& hits = out[k];
            while (reader.nextHit(&d, &f, &p, &c, &rm) == 0) hits.push_back({d, f, p});
            std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
                return std::tie(a.document, a.field, a.position) < std::tie(b.document, b.field, b.position);
            });
            m = inv->nextTerm(key, &count);
        }
        vkIgnore(m);
        delete ctx;
        sTRANSSTATtag s;
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, &s), 0);
        return out;
    }
    // The documents a query finds, in a read transaction.
    std::vector<int32_t> search(const std::string& query) {
        std::vector<int32_t> docs;
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 0, &code);
        if (!t) return {-1};
        {
            QelPlainQueryDatabase qd(db->languageSystem(), db->invertedFile());
            qd.fields = {"TEXT"};
            QelSearchDatabase sd;
            sd.invertedFile = db->invertedFile();
            sd.languageSystem = db->invertedFile()->languageSystem();
            sd.fieldCount = 1;
            sd.documentCount = static_cast<int32_t>(db->documentCount());
            QelQueryDriver driver(qd, sd);
            // Without the length column: the rows are not matched against
            // the list of documents unless the database needs it.
            const int32_t options[8] = {-1, -1, -1, -1, -1, -1, -1, 0};
            QelDefaultColumns cols;
            defaultResultColumns(cols, 0, options);
            VekMsg* status = nullptr;
            QelHitTable* table = driver.evaluateQuery(query, cols.spec, &status);
            if (status) docs = {-2};
            if (table) {
                const int32_t at = table->columns().positionOf(kQelColDocument);
                for (int32_t i = 0; i < table->rowCount(); ++i)
                    docs.push_back(static_cast<const int32_t*>(table->at(i))[at]);
                table->release();
            }
        }
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, nullptr), 0);
        std::sort(docs.begin(), docs.end());
        return docs;
    }
    std::vector<int32_t> documentsOf(const Postings& p, const std::string& word) {
        std::vector<int32_t> out;
        auto it = p.find(word);
        if (it != p.end())
            for (const Hit& h : it->second) out.push_back(h.document);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return out;
    }
    // The three-document fixture, committed.
    void addThree() {
        sTRANSACTIONtag* t = update();
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(add(t, "one.txt", "alpha beta gamma"), 1);
        ASSERT_EQ(add(t, "two.txt", "beta delta"), 2);
        ASSERT_EQ(add(t, "three.txt", "gamma epsilon beta"), 3);
        sTRANSSTATtag s = commit(t);
        EXPECT_EQ(s.recordsAdded, 3);
        EXPECT_EQ(s.wordsAdded, 8);
        EXPECT_EQ(s.recordsRemoved, 0);
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
};

TEST_F(RecordCallsTest, AddedRecordsAreCountedAndTheirPostingsReadBack) {
    addThree();
    EXPECT_EQ(db->documentCount(), 3);
    Postings p = postings();
    EXPECT_EQ(documentsOf(p, "beta"), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(documentsOf(p, "gamma"), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(p["alpha"], (std::vector<Hit>{{1, 1, 0}}));
    EXPECT_EQ(p["epsilon"], (std::vector<Hit>{{3, 1, 1}}));
    EXPECT_EQ(search("beta"), (std::vector<int32_t>{1, 2, 3}));

    // The keys of a document come back from the location and name files,
    // and lead back to the document; a record view opens from them.
    QelRecordKeys keys(nullptr);
    ASSERT_EQ(db->getRecordKeys(2, keys), 1);
    EXPECT_EQ(std::string(keys.containerKey, keys.containerLength), "two.txt");
    sSTORAGEKEYtag k;
    keys.get(k);
    EXPECT_EQ(sStorageKeyToDocidDB(db, &k), 2);
    // Lengths count: a key one zero byte longer names no document.
    k.containerLength += 1;
    EXPECT_EQ(sStorageKeyToDocidDB(db, &k), 0);
    QelViewableMixin* v = db->openRecordView(3, kQelTextLinesProtocol, "QEL_ASCII_POL");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->protocolInterface(kQelTextLinesProtocol), nullptr);
    v->unlink();
    EXPECT_EQ(db->openRecordView(9, kQelRecordProtocol, "QEL_ASCII_POL"), nullptr);
    EXPECT_TRUE(internalHas(1903));

    // Numbers: a given free number is taken, one in use refused.
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(add(t, "ten.txt", "zeta", 10), 10);
    EXPECT_EQ(add(t, "again.txt", "eta", 2), 0);
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(add(t, "next.txt", "theta"), 11);
    commit(t);
    EXPECT_EQ(db->documentCount(), 5);
    EXPECT_EQ(search("zeta OR theta"), (std::vector<int32_t>{10, 11}));
}

TEST_F(RecordCallsTest, ADeleteDropsOnlyThatDocumentsPostings) {
    addThree();
    Postings before = postings();
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sDelRecordDB(t, 2), 1);
    sTRANSSTATtag s = commit(t);
    EXPECT_EQ(s.recordsRemoved, 1);
    EXPECT_EQ(s.wordsRemoved, 2);
    EXPECT_EQ(db->documentCount(), 2);
    Postings after = postings();
    EXPECT_EQ(documentsOf(after, "beta"), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(after.count("delta"), 0u);
    // Every other term reads back as it was.
    for (const auto& e : before) {
        if (e.first == "beta" || e.first == "delta" || e.first[0] == '\0') continue;
        EXPECT_EQ(after[e.first], e.second) << e.first;
    }
    EXPECT_EQ(search("beta"), (std::vector<int32_t>{1, 3}));
    QelRecordKeys keys(nullptr);
    EXPECT_EQ(db->getRecordKeys(2, keys), 0);
}

// A document whose file is gone is still deleted, and searches never find
// it afterwards although its words stay in the lists: also when the
// setting that always filters by the list of documents (system string 84)
// is off.
TEST_F(RecordCallsTest, ADocumentDeletedWithoutItsRecordIsNotFoundAgain) {
    char* filter = vkstring(84);
    ASSERT_TRUE(filter && *filter);
    const char saved = filter[0];
    filter[0] = 'N';
    struct Restore {
        char* at;
        char value;
        ~Restore() { at[0] = value; }
    } restore{filter, saved};

    addThree();
    EXPECT_EQ(search("delta"), std::vector<int32_t>{2});
    ASSERT_EQ(std::remove((dir.path() + "/two.txt").c_str()), 0);
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sDelRecordDB(t, 2), 1);
    EXPECT_TRUE(internalHas(4091));
    EXPECT_TRUE(warned("was removed without its record"));
    commit(t);
    EXPECT_EQ(db->documentCount(), 2);
    EXPECT_EQ(documentsOf(postings(), "delta"), std::vector<int32_t>{2});
    EXPECT_EQ(search("beta"), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(search("delta"), std::vector<int32_t>{});
    // Also after the database is opened again.
    ASSERT_EQ(sCloseDB(db), 1);
    sDBSTATUStag st;
    ASSERT_EQ(sOpenDB(env, "r", nullptr, 1, &st), 1);
    EXPECT_EQ(search("delta OR alpha"), std::vector<int32_t>{1});
}

TEST_F(RecordCallsTest, AnUpdateReindexesUnderTheSameNumber) {
    addThree();
    dir.put("two-new.txt", "omega delta delta");
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    sSTORAGEKEYtag k = keysOf("two-new.txt");
    EXPECT_GE(sUpdRecordDB(t, 2, &k), 1);
    sTRANSSTATtag s = commit(t);
    EXPECT_EQ(s.wordsAdded, 3);
    EXPECT_EQ(s.wordsRemoved, 2);
    EXPECT_EQ(db->documentCount(), 3);
    Postings p = postings();
    EXPECT_EQ(documentsOf(p, "beta"), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(p["delta"], (std::vector<Hit>{{2, 1, 1}, {2, 1, 2}}));
    EXPECT_EQ(p["omega"], (std::vector<Hit>{{2, 1, 0}}));
    QelRecordKeys keys(nullptr);
    ASSERT_EQ(db->getRecordKeys(2, keys), 1);
    EXPECT_EQ(std::string(keys.containerKey, keys.containerLength), "two-new.txt");
}

TEST_F(RecordCallsTest, AbortLeavesNothing) {
    addThree();
    Postings before = postings();
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(add(t, "four.txt", "alpha kappa"), 4);
    EXPECT_EQ(sDelRecordDB(t, 1), 1);
    EXPECT_EQ(sProcessTransDB(t), 1);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(db->documentCount(), 3);
    EXPECT_EQ(postings(), before);
    // The next update starts afresh: its counters begin at 0.
    t = update();
    ASSERT_NE(t, nullptr);
    sTRANSSTATtag s;
    ASSERT_EQ(sStatTransDB(t, &s), 1);
    EXPECT_EQ(s.wordsAdded + s.wordsRemoved + s.recordsAdded + s.recordsRemoved, 0);
    EXPECT_EQ(add(t, "four.txt", "kappa"), 4);
    ASSERT_EQ(sStatTransDB(t, &s), 1);
    EXPECT_EQ(s.recordsAdded, 1);
    commit(t);
    EXPECT_EQ(documentsOf(postings(), "kappa"), std::vector<int32_t>{4});
}

// The environment's interrupt callback stops the indexer inside a long
// record: what it buffered is gone, so the transaction can only abort.
TEST_F(RecordCallsTest, AFailedIndexerRefusesTheCommit) {
    addThree();
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(add(t, "four.txt", "kappa"), 4);
    std::string many;
    for (int i = 0; i < 1500; ++i) many += "w" + std::to_string(i) + " ";
    gInterrupt = 1;
    EXPECT_EQ(add(t, "five.txt", many), 0);
    gInterrupt = 0;
    QelBufferedIndexer* ix = db->indexer();
    ASSERT_NE(ix, nullptr);
    EXPECT_TRUE(ix->failed());
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(t->state, 2);
    // The handle refuses to go on, and the database refuses the commit.
    EXPECT_EQ(sProcessTransDB(t), 0);
    EXPECT_EQ(sReadyCommitTransDB(t), 0);
    EXPECT_EQ(sCommitTransDB(t, nullptr), 0);
    gInternal.clear();
    EXPECT_EQ(db->prepareCommit(), 0);
    EXPECT_TRUE(internalHas(63));
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(db->documentCount(), 3);
    EXPECT_EQ(documentsOf(postings(), "kappa"), std::vector<int32_t>{});
    // The next update has a fresh indexer.
    t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(add(t, "four.txt", "kappa"), 4);
    commit(t);
    EXPECT_EQ(documentsOf(postings(), "kappa"), std::vector<int32_t>{4});
}

// Records added without an explicit process are still written at the
// commit, and a creation's own transaction indexes.
TEST_F(RecordCallsTest, ACreationsTransactionIndexesAndReadyFlushesFirst) {
    sDBSTATUStag st = record("c");
    iDB* fresh = nullptr;
    {
        // sCreateDB commits by itself; the indexer exists during it.
        ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
        fresh = st.db;
    }
    long code = -1;
    sTRANSACTIONtag* t = sStartTransDB(fresh, 1, &code);
    ASSERT_NE(t, nullptr);
    dir.put("x.txt", "lambda mu");
    sSTORAGEKEYtag k = keysOf("x.txt");
    EXPECT_EQ(sAddRecordDB(t, &k), 1);
    ASSERT_GT(sReadyCommitTransDB(t), 0);
    ASSERT_GT(sCommitTransDB(t, nullptr), 0);
    iDB* keep = db;
    db = fresh;
    EXPECT_EQ(search("lambda"), std::vector<int32_t>{1});
    db = keep;
}

TEST_F(RecordCallsTest, CallsRefuseBadKeysAndUnusableTransactions) {
    addThree();
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    // Key lengths over their fields (or negative) are refused before use.
    struct Case {
        const char* what;
        int32_t sSTORAGEKEYtag::*length;
        int32_t value;
    } const cases[] = {{"class", &sSTORAGEKEYtag::classLength, 101},
                       {"application", &sSTORAGEKEYtag::appLength, 101},
                       {"container", &sSTORAGEKEYtag::containerLength, 241},
                       {"record", &sSTORAGEKEYtag::recordLength, 233},
                       {"container", &sSTORAGEKEYtag::containerLength, -1}};
    for (const Case& c : cases) {
        gWarn.clear();
        sSTORAGEKEYtag k = keysOf("one.txt");
        k.*c.length = c.value;
        EXPECT_EQ(sAddRecordDB(t, &k), 0) << c.what;
        EXPECT_EQ(sUpdRecordDB(t, 1, &k), 0) << c.what;
        EXPECT_EQ(sStorageKeyToDocidDB(db, &k), 0) << c.what;
        EXPECT_TRUE(warned("The " + std::string(c.what) + " key of")) << c.what;
        EXPECT_EQ(t->state, 0);
    }
    EXPECT_EQ(sAddRecordDB(t, nullptr), 0);
    // A container no record class reads.
    sSTORAGEKEYtag missing = keysOf("no-such-file.txt");
    EXPECT_EQ(sAddRecordDB(t, &missing), 0);
    EXPECT_EQ(t->state, 0);
    // The client's keys get a zero byte after the container key.
    sSTORAGEKEYtag k = keysOf("five.txt");
    dir.put("five.txt", "nu");
    k.containerKey[8] = 'X';
    EXPECT_EQ(sAddRecordDB(t, &k), 4);
    EXPECT_EQ(k.containerKey[8], 0);

    // Field content: an unknown field leaves the transaction usable.
    EXPECT_EQ(sAddFieldContentDB(t, 1, "NO_SUCH_FIELD", "xi", 2), 0);
    EXPECT_EQ(t->state, 0);
    EXPECT_EQ(sIsDocidLockedDB(t, 1), 0);
    commit(t);

    // A failed transaction refuses every record call with 161 and keeps
    // its code.
    t = update();
    ASSERT_NE(t, nullptr);
    t->state = 2;
    t->code = 1000;
    gInternal.clear();
    sSTORAGEKEYtag one = keysOf("one.txt");
    EXPECT_EQ(sAddRecordDB(t, &one), 0);
    EXPECT_EQ(sDelRecordDB(t, 1), 0);
    EXPECT_EQ(sUpdRecordDB(t, 1, &one), 0);
    EXPECT_EQ(sAddFieldContentDB(t, 1, "TEXT", "xi", 2), 0);
    EXPECT_TRUE(internalHas(161));
    EXPECT_EQ(t->code, 1000);
    EXPECT_GT(sAbortTransDB(t), 0);
    // A freed handle is not followed.
    EXPECT_EQ(sDelRecordDB(t, 1), 0);
}

TEST_F(RecordCallsTest, FieldContentAddsAndRemovesWordsOfAField) {
    addThree();
    const QelSchemaFieldTable* table = db->fieldTable();
    ASSERT_NE(table, nullptr);
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sAddFieldContentDB(t, 1, "TEXT", "iota", 4), 1);
    EXPECT_EQ(sDelFieldContentDB(t, 1, "TEXT", "alpha", 5), 1);
    commit(t);
    Postings p = postings();
    EXPECT_EQ(documentsOf(p, "iota"), std::vector<int32_t>{1});
    EXPECT_EQ(documentsOf(p, "alpha"), std::vector<int32_t>{});
}

// With per-document locks (system string 43 "Y") a document is changed
// once per transaction: the lock shows, a locked document does not open and
// a second change is refused; the next transaction starts unlocked.
TEST_F(RecordCallsTest, PerDocumentLocksAllowOneChangePerTransaction) {
    addThree();
    char* locks = vkstring(43);
    ASSERT_TRUE(locks && *locks);
    const char saved = locks[0];
    locks[0] = 'Y';
    struct Restore {
        char* at;
        char value;
        ~Restore() { at[0] = value; }
    } restore{locks, saved};
    sTRANSACTIONtag* t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sIsDocidLockedDB(t, 1), 0);
    EXPECT_EQ(sDelRecordDB(t, 1), 1);
    EXPECT_NE(sIsDocidLockedDB(t, 1), 0);
    EXPECT_EQ(add(t, "four.txt", "kappa"), 4);
    EXPECT_NE(sIsDocidLockedDB(t, 4), 0);
    gInternal.clear();
    EXPECT_EQ(db->openRecordView(4, kQelRecordProtocol, "QEL_ASCII_POL"), nullptr);
    EXPECT_TRUE(internalHas(3152));
    EXPECT_EQ(sDelRecordDB(t, 4), 0);
    EXPECT_EQ(t->code, 1001);
    commit(t);
    EXPECT_EQ(db->documentCount(), 3);
    t = update();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sIsDocidLockedDB(t, 4), 0);
    EXPECT_EQ(sDelRecordDB(t, 4), 1);
    commit(t);
    EXPECT_EQ(db->documentCount(), 2);
}

// A writer killed at each step of its commit leaves the database with all
// of its batch or none of it.
TEST_F(RecordCallsTest, AWriterKilledDuringItsCommitLeavesAllOrNothing) {
    addThree();
    const Postings before = postings();
    ASSERT_EQ(sCloseDB(db), 1);
    for (const char* stepName : {"ready", "commit"}) {
        SCOPED_TRACE(stepName);
        static std::string stopAt;
        stopAt = stepName;
        killed::Child child([&](killed::Stop& stop) {
            static killed::Stop* s = nullptr;
            s = &stop;
            QelEnvironment* e = startEnv();
            sDBSTATUStag r;
            if (!e || sAddDBL(e, "r", record("r").path, nullptr) != 1) ::_exit(20);
            if (sOpenDB(e, "r", nullptr, 1, &r) != 1) ::_exit(21);
            long c = 0;
            sTRANSACTIONtag* t = sStartTransDB(r.db, 1, &c);
            if (!t) ::_exit(22);
            for (int i = 0; i < 20; ++i) {
                const std::string name = "k" + std::to_string(i) + ".txt";
                dir.put(name, "batch word" + std::to_string(i));
                sSTORAGEKEYtag k = keysOf(name);
                if (sAddRecordDB(t, &k) < 1) ::_exit(23);
            }
            if (sDelRecordDB(t, 1) != 1) ::_exit(24);
            iDB::storeStepHook = [](const char* step, int) {
                if (stopAt == step) s->here();
            };
            if (sProcessTransDB(t) < 1 || sReadyCommitTransDB(t) < 1) ::_exit(25);
            sCommitTransDB(t, nullptr);
            ::_exit(26);
        });
        EXPECT_EQ(child.end(), "");
        sDBSTATUStag st;
        ASSERT_EQ(sOpenDB(env, "r", nullptr, 1, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
        db = st.db;
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        if (!t) {
            ASSERT_EQ(code, 3);
            EXPECT_GT(sRecoverCommitDB(db) + sRecoverAbortDB(db), 0);
            t = sStartTransDB(db, 1, &code);
        }
        ASSERT_NE(t, nullptr) << code;
        EXPECT_GT(sAbortTransDB(t), 0);
        // The recovered index is sound, its hits' documents open.
        EXPECT_EQ(sVerifyDB(db, 0x58, nullptr, 0, 1), 0);
        const long n = db->documentCount();
        const Postings now = postings();
        if (n == 3) {
            EXPECT_EQ(now, before);
        } else {
            EXPECT_EQ(n, 22);
            EXPECT_EQ(documentsOf(now, "batch").size(), 20u);
            EXPECT_EQ(documentsOf(now, "alpha"), std::vector<int32_t>{});
            // Back to the three documents for the next round.
            sTRANSACTIONtag* undo = update();
            ASSERT_NE(undo, nullptr);
            ASSERT_EQ(add(undo, "one.txt", "alpha beta gamma", 1), 1);
            for (long d = 4; d <= 23; ++d) EXPECT_EQ(sDelRecordDB(undo, d), 1);
            commit(undo);
        }
        ASSERT_EQ(sCloseDB(db), 1);
    }
}

}  // namespace
