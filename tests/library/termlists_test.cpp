// Updates and deletes through the documents' term lists: the old words of a
// document leave the index although its file changed in place, went away
// or was replaced, in one transaction or several, across reopens; totals
// stay exact (checked against a recount of the stored lists); an abort or a
// writer killed at any point leaves lists and postings agreeing; a database
// indexed before the lists were kept goes on the old way for its old
// documents, with a warning once per transaction.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "engine/termlists.h"
#include "library/database.h"
#include "qel25m.h"
#include "storage/orderedlist.h"
#include "env_support.h"
#include "postings_support.h"
#include "support/killed_child.h"
#include "support/scratch_dir.h"

namespace {

using envtest::Sent;

size_t warnings(const std::string& text) {
    size_t n = 0;
    for (const std::string& w : Sent::now().warn)
        if (w.find(text) != std::string::npos) ++n;
    return n;
}

std::string lastWarning() { return Sent::now().warn.empty() ? "" : Sent::now().warn.back(); }

const char kNoList[] = "has no term list";
const char kKeyedFields[] = "TITLE [TDS]\nBODY [DS]\nID [DK]\n";

std::string tagged(const std::string& id, const std::string& body) {
    return "-TITLE- t\n-BODY-\n" + body + "\n-ID- " + id + "\n-END-\n";
}

sSTORAGEKEYtag keysOf(const std::string& file) {
    sSTORAGEKEYtag k;
    std::memset(&k, 0, sizeof k);
    std::memcpy(k.containerKey, file.data(), file.size());
    k.containerLength = static_cast<int32_t>(file.size());
    return k;
}

using Docs = std::vector<long>;
// term -> document -> hits (field, position).
using Postings = std::map<std::string, std::map<long, std::set<std::pair<int32_t, int32_t>>>>;

// Everything the database holds for its documents, read back in one read
// transaction: the postings, the universal list, the term lists, the
// location records and the total.
struct Image {
    Postings postings;
    std::map<long, long> universal;  // document -> word count
    std::map<long, QelDocumentTerms> lists;
    std::set<long> located;
    long total = 0;
    bool operator==(const Image& o) const {
        if (postings != o.postings || universal != o.universal || located != o.located || total != o.total ||
            lists.size() != o.lists.size())
            return false;
        for (const auto& [d, l] : lists) {
            auto it = o.lists.find(d);
            if (it == o.lists.end() || it->second.terms != l.terms || it->second.wordCount != l.wordCount) return false;
        }
        return true;
    }
};

class TermListsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        env = startEnv();
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    QelEnvironment* startEnv() { return envtest::startEnvironment(dir.path()); }
    std::string pathOf(const std::string& name) const { return dir.path() + "/" + name; }
    iDB* create(const std::string& name, const char* fields = nullptr) {
        if (fields) dir.put(name + ".def", fields);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name.c_str());
        std::snprintf(st.path, sizeof st.path, "%s", pathOf(name).c_str());
        EXPECT_EQ(sCreateDB(env, nullptr, &st), 1) << lastWarning();
        return st.db;
    }
    iDB* reopen(iDB* db) {
        const std::string name = db->name();
        EXPECT_EQ(sCloseDB(db), 1);
        sDBSTATUStag st;
        EXPECT_EQ(sOpenDB(env, name.c_str(), nullptr, 1, &st), 1) << lastWarning();
        return st.db;
    }
    static sTRANSACTIONtag* update(iDB* db) {
        long code = -1;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr) << code;
        return t;
    }
    static void commit(sTRANSACTIONtag* t) {
        if (sProcessTransDB(t) < 1 || sReadyCommitTransDB(t) < 1 || sCommitTransDB(t, nullptr) < 1) {
            ADD_FAILURE() << "commit failed";
            sAbortTransDB(t);
        }
    }
    long add(sTRANSACTIONtag* t, const std::string& file, const std::string& text) {
        dir.put(file, text);
        sSTORAGEKEYtag k = keysOf(file);
        return sAddRecordDB(t, &k);
    }
    // The documents a search of the word finds, through the C calls.
    static Docs search(iDB* db, const std::string& word) {
        Docs out;
        if (sSearchDB(db, word.c_str(), 0) < 0) return {-1};
        for (long d = 0; sGetHitDocidDB(db, &d) && d > 0;) out.push_back(d);
        std::sort(out.begin(), out.end());
        return out;
    }

    static Image image(iDB* db) {
        Image im;
        postingstest::Reading r(db, 8);
        if (!r) return im;
        QelInvertedFile* inv = r.inv;
        QelSearchContext* ctx = r.ctx;
        using postingstest::hitsOf;
        for (const auto& [k, data] : postingstest::storedEntries(inv))
            for (const auto& h : hitsOf(ctx, reinterpret_cast<const uint8_t*>(data.data()), data.size()))
                im.postings[k][h.document].insert({h.field, h.position});
        VekMsg* st = nullptr;
        if (const uint8_t* u = inv->findFieldPostings(0, &st))
            for (const auto& h : hitsOf(ctx, u, inv->currentDataLength())) im.universal[h.document] += h.position;
        EXPECT_EQ(st, nullptr);
        im.total = inv->totalPostings();
        if (QelTermListFile* lists = db->termListFile()) {
            uint32_t d = 0;
            QelDocumentTerms l;
            for (;;) {
                VekMsg* lm = lists->next(d, &d, l);
                EXPECT_EQ(lm, nullptr) << (lm ? lm->errorCode() : 0) << " " << (lm && lm->previous() ? lm->previous()->errorCode() : 0);
                if (d == 0) break;
                im.lists[d] = l;
            }
        }
        QelOrdrdListFile* loc = db->locationFile();
        if (loc->count() > 0) {
            for (long n = loc->firstNumber(), next = 0;; n = next) {
                im.located.insert(n);
                if (n >= loc->lastNumber() || !loc->stepFrom(n, 1, next)) break;
            }
        }
        return im;
    }
    // The recount: every located document has its universal posting and
    // its term list, and nothing else has; the total is the sum of the word
    // counts, each in its universal posting and its list alike; a
    // document's list names exactly the terms whose postings hold it.
    static void expectAgreement(const Image& im) {
        std::set<long> universal, listed;
        long words = 0, listedWords = 0;
        for (const auto& [d, n] : im.universal) {
            universal.insert(d);
            words += n;
        }
        for (const auto& [d, l] : im.lists) {
            listed.insert(d);
            listedWords += l.wordCount;
            auto u = im.universal.find(d);
            EXPECT_TRUE(u != im.universal.end() && u->second == static_cast<long>(l.wordCount)) << "document " << d;
        }
        EXPECT_EQ(universal, im.located);
        EXPECT_EQ(listed, im.located);
        EXPECT_EQ(im.total, words);
        EXPECT_EQ(listedWords, words);
        std::map<long, std::set<std::string>> held;
        for (const auto& [term, docs] : im.postings)
            for (const auto& e : docs) held[e.first].insert(term);
        for (const auto& [d, terms] : held) {
            EXPECT_TRUE(im.located.count(d)) << "postings of document " << d << " that is gone";
            auto l = im.lists.find(d);
            if (l == im.lists.end()) continue;
            EXPECT_EQ(std::vector<std::string>(terms.begin(), terms.end()), l->second.terms) << "document " << d;
        }
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
};

// Each case starts from two committed documents, 1 ("zebra apple", other.txt)
// and 2 ("apple banana", a.txt, the highest number), changes them in one
// update transaction, and ends with a search for every word involved.
TEST_F(TermListsTest, OldWordsLeaveWhateverHappenedToTheSource) {
    struct Case {
        const char* what;
        bool reopenFirst;   // the database is closed and opened again before the change
        bool keyed;         // tagged-text records with a key field instead of plain files
        std::function<void(sTRANSACTIONtag*)> change;
        std::map<std::string, Docs> found;
    };
    auto updFrom = [](sTRANSACTIONtag* t, long d, const char* file) { EXPECT_GE(sUpdRecordFromDB(t, d, file, 0), 1); };
    auto updRec = [](sTRANSACTIONtag* t, long d, const std::string& file) {
        sSTORAGEKEYtag k = keysOf(file);
        EXPECT_GE(sUpdRecordDB(t, d, &k), 1);
    };
    const Case cases[] = {
        {"update from the file rewritten in place", false, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("a.txt", "cherry plum");
             updFrom(t, 2, "a.txt");
         },
         {{"apple", {1}}, {"banana", {}}, {"cherry", {2}}, {"plum", {2}}, {"zebra", {1}}}},
        {"record update with the same keys after an in-place rewrite", false, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("a.txt", "cherry apple");
             updRec(t, 2, "a.txt");
         },
         {{"apple", {1, 2}}, {"banana", {}}, {"cherry", {2}}}},
        {"delete after an in-place change, then a new document takes the number", false, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("a.txt", "cherry");
             EXPECT_EQ(sDelRecordDB(t, 2), 1);
             EXPECT_EQ(add(t, "b.txt", "apple"), 2);
         },
         {{"apple", {1, 2}}, {"banana", {}}, {"cherry", {}}, {"zebra", {1}}}},
        {"delete after the file was deleted", false, false,
         [&](sTRANSACTIONtag* t) {
             ASSERT_EQ(std::remove(pathOf("a.txt").c_str()), 0);
             EXPECT_EQ(sDelRecordDB(t, 2), 1);
         },
         {{"apple", {1}}, {"banana", {}}}},
        {"update after the file was deleted", false, false,
         [&](sTRANSACTIONtag* t) {
             ASSERT_EQ(std::remove(pathOf("a.txt").c_str()), 0);
             dir.put("b.txt", "kiwi");
             updFrom(t, 2, "b.txt");
             dir.put("c.txt", "lime kiwi");
             updRec(t, 1, "c.txt");
         },
         {{"apple", {}}, {"banana", {}}, {"kiwi", {1, 2}}, {"lime", {1}}, {"zebra", {}}}},
        {"the file's documents deleted after it was rewritten in place", false, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("a.txt", "cherry");
             EXPECT_EQ(sDelFileDB(t, "a.txt"), 1);
         },
         {{"apple", {1}}, {"banana", {}}, {"cherry", {}}}},
        {"update from another file", false, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("b.txt", "banana split");
             updFrom(t, 2, "b.txt");
         },
         {{"apple", {1}}, {"banana", {2}}, {"split", {2}}}},
        {"two in-place updates of one document in one transaction", false, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("a.txt", "cherry plum");
             updFrom(t, 2, "a.txt");
             dir.put("a.txt", "kiwi lime apple");
             updFrom(t, 2, "a.txt");
         },
         {{"apple", {1, 2}}, {"banana", {}}, {"cherry", {}}, {"plum", {}}, {"kiwi", {2}}, {"lime", {2}}}},
        {"two in-place updates of one document in one transaction after a reopen", true, false,
         [&](sTRANSACTIONtag* t) {
             dir.put("a.txt", "cherry plum");
             updFrom(t, 2, "a.txt");
             dir.put("a.txt", "kiwi");
             updRec(t, 2, "a.txt");
             dir.put("other.txt", "zebra zebra");
             updFrom(t, 1, "other.txt");
         },
         {{"apple", {}}, {"banana", {}}, {"cherry", {}}, {"plum", {}}, {"kiwi", {2}}, {"zebra", {1}}}},
        {"a document added, updated in place and deleted in one transaction", false, false,
         [&](sTRANSACTIONtag* t) {
             EXPECT_EQ(add(t, "n.txt", "nectar"), 3);
             dir.put("n.txt", "olive");
             updFrom(t, 3, "n.txt");
             dir.put("n.txt", "peach");
             EXPECT_EQ(sDelRecordDB(t, 3), 1);
         },
         {{"nectar", {}}, {"olive", {}}, {"peach", {}}, {"apple", {1, 2}}}},
        {"field content added, then the document deleted after an in-place change", false, false,
         [&](sTRANSACTIONtag* t) {
             EXPECT_EQ(sAddFieldContentDB(t, 2, "TEXT", "quince", 6), 1);
             dir.put("a.txt", "cherry");
             EXPECT_EQ(sDelRecordDB(t, 2), 1);
             EXPECT_EQ(add(t, "b.txt", "apple"), 2);
         },
         {{"apple", {1, 2}}, {"banana", {}}, {"quince", {}}, {"cherry", {}}}},
        {"the key loop over a new file after the old one was rewritten in place", false, true,
         [&](sTRANSACTIONtag* t) {
             dir.put("k.txt", tagged("K2", "cherry"));
             dir.put("v2.txt", tagged("K2", "cherry plum longer text now") + tagged("K3", "date"));
             EXPECT_EQ(sAddFileByKeyDB(t, "v2.txt"), 1);
         },
         {{"apple", {1}}, {"banana", {}}, {"cherry", {2}}, {"plum", {2}}, {"date", {3}}}},
        {"a file with a record without words between two: the next record takes its number", false, true,
         [&](sTRANSACTIONtag* t) {
             dir.put("w.txt", tagged("K3", "date") + "-BODY-\n::\n-END-\n" + tagged("K4", "elder"));
             EXPECT_EQ(sAddFileDB(t, "w.txt"), 1);
             dir.put("w.txt", "fig");
             EXPECT_EQ(sDelRecordDB(t, 4), 1);
         },
         {{"apple", {1, 2}}, {"date", {3}}, {"elder", {}}, {"fig", {}}}},
        {"the key loop over a new file after the old one was deleted", false, true,
         [&](sTRANSACTIONtag* t) {
             ASSERT_EQ(std::remove(pathOf("k.txt").c_str()), 0);
             dir.put("v2.txt", tagged("K2", "cherry"));
             EXPECT_EQ(sAddFileByKeyDB(t, "v2.txt"), 1);
         },
         {{"apple", {1}}, {"banana", {}}, {"cherry", {2}}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        iDB* db = create("c" + std::to_string(++n), c.keyed ? kKeyedFields : nullptr);
        ASSERT_NE(db, nullptr);
        sTRANSACTIONtag* t = update(db);
        if (c.keyed) {
            dir.put("other.txt", tagged("K1", "zebra apple"));
            dir.put("k.txt", tagged("K2", "apple banana"));
            ASSERT_EQ(sAddFileByKeyDB(t, "other.txt"), 1);
            ASSERT_EQ(sAddFileByKeyDB(t, "k.txt"), 1);
        } else {
            ASSERT_EQ(add(t, "other.txt", "zebra apple"), 1);
            ASSERT_EQ(add(t, "a.txt", "apple banana"), 2);
        }
        commit(t);
        if (c.reopenFirst) db = reopen(db);
        Sent::now().clear();
        t = update(db);
        c.change(t);
        EXPECT_EQ(t->state, 0);
        commit(t);
        EXPECT_EQ(warnings(kNoList), 0u);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round ? "after a reopen" : "after the commit");
            for (const auto& [word, docs] : c.found) EXPECT_EQ(search(db, word), docs) << word;
            const Image im = image(db);
            expectAgreement(im);
            // The verification finds every document's hits named by its list.
            EXPECT_EQ(sVerifyDB(db, 0x48, nullptr, 0, 1), 0);
            // The postings themselves hold nothing of the old words, not
            // only the searches.
            for (const auto& [word, docs] : c.found) {
                auto it = im.postings.find(word);
                Docs held;
                if (it != im.postings.end())
                    for (const auto& e : it->second) held.push_back(e.first);
                EXPECT_EQ(held, docs) << word;
            }
            if (round == 0) db = reopen(db);
        }
        EXPECT_EQ(sCloseDB(db), 1);
    }
}

// The verification tells which document's list leaves out a term whose
// postings hold it (its removal would leave those hits behind), once per
// document and term; a list that names more than the postings hold (as
// after the field-content removals) is no damage.
TEST_F(TermListsTest, VerificationFindsHitsTheListsDoNotName) {
    iDB* db = create("v");
    ASSERT_NE(db, nullptr);
    sTRANSACTIONtag* t = update(db);
    ASSERT_EQ(add(t, "a.txt", "apple banana apple"), 1);
    ASSERT_EQ(add(t, "b.txt", "banana cherry"), 2);
    commit(t);
    EXPECT_EQ(sVerifyDB(db, 0x48, nullptr, 0, 1), 0);
    t = update(db);
    QelDocumentTerms list;
    bool found = false;
    ASSERT_EQ(db->termListFile()->read(1, list, &found), nullptr);
    ASSERT_TRUE(found);
    ASSERT_EQ(list.terms.size(), 2u);
    list.terms.erase(list.terms.begin());  // apple's key
    list.terms.push_back("zzz");  // named, never indexed
    ASSERT_EQ(db->termListFile()->write(1, list), nullptr);
    commit(t);
    Sent::now().clear();
    EXPECT_EQ(sVerifyDB(db, 0x48, nullptr, 0, 1), 2);
    size_t reports = 0;
    for (const std::string& m : Sent::now().internal)
        if (m.find("[ERR 9010]") != std::string::npos) {
            ++reports;
            EXPECT_NE(m.find("Document 1 has hits of word <apple>"), std::string::npos) << m;
        }
    EXPECT_EQ(reports, 1u);
    // Without the hit checks the lists are not read.
    EXPECT_EQ(sVerifyDB(db, 0x04, nullptr, 0, 1), 0);
}

// An update or a delete that is aborted changes nothing: not the postings,
// not the lists, not the totals; the next transaction removes what the
// lists still name.
TEST_F(TermListsTest, AnAbortedUpdateLeavesListsAndPostingsAsTheyWere) {
    iDB* db = create("r");
    ASSERT_NE(db, nullptr);
    sTRANSACTIONtag* t = update(db);
    ASSERT_EQ(add(t, "a.txt", "apple banana"), 1);
    ASSERT_EQ(add(t, "b.txt", "banana cherry"), 2);
    commit(t);
    const Image before = image(db);
    t = update(db);
    dir.put("a.txt", "kiwi lime");
    EXPECT_GE(sUpdRecordFromDB(t, 1, "a.txt", 0), 1);
    EXPECT_EQ(sDelRecordDB(t, 2), 1);
    ASSERT_EQ(sProcessTransDB(t), 1);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_TRUE(image(db) == before);
    db = reopen(db);
    EXPECT_TRUE(image(db) == before);
    t = update(db);
    EXPECT_GE(sUpdRecordFromDB(t, 1, "a.txt", 0), 1);
    commit(t);
    EXPECT_EQ(search(db, "apple"), Docs{});
    EXPECT_EQ(search(db, "kiwi"), Docs{1});
    EXPECT_EQ(search(db, "banana"), Docs{2});
    expectAgreement(image(db));
}

// Many transactions of adds, in-place updates and deletes, with reopens in
// between: the total word count of ranking never drifts from the words the
// documents hold.
TEST_F(TermListsTest, TotalsStayExactOverManyTransactions) {
    iDB* db = create("r");
    ASSERT_NE(db, nullptr);
    std::map<long, long> words;  // the truth: document -> word count
    unsigned seed = 7;
    auto next = [&]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<long>((seed >> 8) % 1000);
    };
    auto text = [&](long n) {
        std::string s;
        for (long i = 0; i < n; ++i) s += "w" + std::to_string(next() % 40) + " ";
        return s;
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        if (round % 4 == 3) db = reopen(db);
        sTRANSACTIONtag* t = update(db);
        for (int op = 0; op < 5; ++op) {
            const long n = 1 + next() % 6;
            const std::string file = "f" + std::to_string(next() % 12) + ".txt";
            const long kind = words.empty() ? 0 : next() % 3;
            auto it = words.begin();
            if (!words.empty()) std::advance(it, next() % words.size());
            if (kind == 0) {
                const long d = add(t, "n" + std::to_string(round) + "-" + std::to_string(op) + ".txt", text(n));
                ASSERT_GT(d, 0);
                words[d] = n;
            } else if (kind == 1) {
                // The new content often goes into a file another document
                // was indexed from: that document's file changes in place.
                dir.put(file, text(n));
                ASSERT_GE(sUpdRecordFromDB(t, it->first, file.c_str(), 0), 1);
                it->second = n;
            } else {
                ASSERT_EQ(sDelRecordDB(t, it->first), 1);
                words.erase(it);
            }
        }
        commit(t);
        const Image im = image(db);
        expectAgreement(im);
        long total = 0;
        for (const auto& e : words) total += e.second;
        EXPECT_EQ(im.total, total);
        EXPECT_EQ(im.located.size(), words.size());
    }
    EXPECT_EQ(warnings("word count of document"), 0u);
}

// A database indexed before term lists were kept: its documents are removed
// and updated through their records as before, said once per transaction;
// the documents its first update indexes get lists, and an old document
// updated gets one for its new content.
TEST_F(TermListsTest, ADatabaseWithoutListsKeepsTheOldWayForItsOldDocuments) {
    iDB* db = nullptr;
    {
        struct NoLists {
            NoLists() { iDB::makeNoTermLists = true; }
            ~NoLists() { iDB::makeNoTermLists = false; }
        } old;
        db = create("old");
        ASSERT_NE(db, nullptr);
        sTRANSACTIONtag* t = update(db);
        ASSERT_EQ(add(t, "a.txt", "apple banana"), 1);
        ASSERT_EQ(add(t, "b.txt", "banana cherry"), 2);
        ASSERT_EQ(add(t, "c.txt", "cherry date"), 3);
        commit(t);
        db = reopen(db);
        EXPECT_EQ(db->termListFile(), nullptr);
        EXPECT_FALSE(QelTermListFile::existsIn(db->mainStore()));
    }
    // An update that makes the lists and is aborted takes them away again.
    sTRANSACTIONtag* t = update(db);
    EXPECT_NE(db->termListFile(), nullptr);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(db->termListFile(), nullptr);
    EXPECT_FALSE(QelTermListFile::existsIn(db->mainStore()));
    // The old documents' files are as they were indexed: the old way reads
    // them again.
    Sent::now().clear();
    t = update(db);
    EXPECT_NE(db->termListFile(), nullptr);
    EXPECT_EQ(sDelRecordDB(t, 3), 1);
    dir.put("e.txt", "elder fig");
    EXPECT_GE(sUpdRecordFromDB(t, 2, "e.txt", 0), 1);
    EXPECT_EQ(add(t, "g.txt", "grape"), 3);
    commit(t);
    EXPECT_EQ(warnings(kNoList), 1u);
    for (const auto& [word, docs] : std::map<std::string, Docs>{
             {"apple", {1}}, {"banana", {1}}, {"cherry", {}}, {"date", {}}, {"elder", {2}}, {"grape", {3}}})
        EXPECT_EQ(search(db, word), docs) << word;
    db = reopen(db);
    Image im = image(db);
    EXPECT_EQ(im.lists.count(1), 0u);
    EXPECT_EQ(im.lists.count(2), 1u);
    EXPECT_EQ(im.lists.count(3), 1u);
    // The documents with lists are now changed whatever their files hold;
    // the old one still the old way, said again in this transaction.
    Sent::now().clear();
    t = update(db);
    ASSERT_EQ(std::remove(pathOf("e.txt").c_str()), 0);
    dir.put("g.txt", "honey");
    EXPECT_EQ(sDelRecordDB(t, 2), 1);
    EXPECT_EQ(sDelRecordDB(t, 3), 1);
    EXPECT_EQ(sDelRecordDB(t, 1), 1);
    commit(t);
    EXPECT_EQ(warnings(kNoList), 1u);
    EXPECT_EQ(warnings("was removed without its record"), 0u);
    im = image(db);
    EXPECT_TRUE(im.postings.empty());
    EXPECT_EQ(im.total, 0);
    EXPECT_TRUE(im.lists.empty());
    EXPECT_TRUE(im.universal.empty());
}

// A writer killed while it updates, after it readied, or during its commit
// leaves the old content or the new one, whole; after recovery the lists
// and the postings agree.
TEST_F(TermListsTest, AWriterKilledDuringUpdatesLeavesListsAndPostingsAgreeing) {
    iDB* db = create("k");
    ASSERT_NE(db, nullptr);
    sTRANSACTIONtag* t = update(db);
    for (int i = 1; i <= 30; ++i) ASSERT_EQ(add(t, "f" + std::to_string(i) + ".txt", "old" + std::to_string(i) + " common"), i);
    commit(t);
    const Image before = image(db);
    ASSERT_EQ(sCloseDB(db), 1);
    struct Point {
        const char* name;
        bool committed;
    };
    for (const Point& p : {Point{"updating", false}, Point{"ready", true}, Point{"commit", true}}) {
        SCOPED_TRACE(p.name);
        static std::string stopAt;
        stopAt = p.name;
        // The files are rewritten in place before the writer starts.
        for (int i = 1; i <= 30; ++i) dir.put("f" + std::to_string(i) + ".txt", "new" + std::to_string(i) + " fresh");
        killed::Child child([&](killed::Stop& stop) {
            static killed::Stop* s = nullptr;
            s = &stop;
            QelEnvironment* e = startEnv();
            sDBSTATUStag r;
            if (!e || sAddDBL(e, "k", pathOf("k").c_str(), nullptr) != 1) ::_exit(20);
            if (sOpenDB(e, "k", nullptr, 1, &r) != 1) ::_exit(21);
            long c = 0;
            sTRANSACTIONtag* w = sStartTransDB(r.db, 1, &c);
            if (!w) ::_exit(22);
            for (int i = 1; i <= 30; ++i) {
                const std::string file = "f" + std::to_string(i) + ".txt";
                if (i == 30) {
                    if (sDelRecordDB(w, i) != 1) ::_exit(23);
                } else if (sUpdRecordFromDB(w, i, file.c_str(), 0) < 1) {
                    ::_exit(24);
                }
                // Half way, with postings settled into the index for the
                // second update of a document.
                if (i == 15) {
                    if (sUpdRecordFromDB(w, 1, "f1.txt", 0) < 1) ::_exit(25);
                    if (stopAt == "updating") s->here();
                }
            }
            iDB::storeStepHook = [](const char* step, int) {
                if (stopAt == step) s->here();
            };
            if (sProcessTransDB(w) < 1 || sReadyCommitTransDB(w) < 1) ::_exit(26);
            sCommitTransDB(w, nullptr);
            ::_exit(27);
        });
        ASSERT_EQ(child.end(), "");
        sDBSTATUStag st;
        ASSERT_EQ(sOpenDB(env, "k", nullptr, 1, &st), 1) << lastWarning();
        db = st.db;
        ASSERT_NO_FATAL_FAILURE(envtest::recoverWriter(db));
        const Image now = image(db);
        expectAgreement(now);
        EXPECT_EQ(sVerifyDB(db, 0x48, nullptr, 0, 1), 0);
        if (!p.committed) {
            EXPECT_TRUE(now == before);
            EXPECT_EQ(search(db, "common").size(), 30u);
            EXPECT_EQ(search(db, "fresh"), Docs{});
        } else {
            EXPECT_EQ(now.located.size(), 29u);
            EXPECT_EQ(search(db, "common"), Docs{});
            EXPECT_EQ(search(db, "fresh").size(), 29u);
            EXPECT_EQ(search(db, "old1"), Docs{});
            EXPECT_EQ(search(db, "new30"), Docs{});
            // Back to the old content for the next point.
            t = update(db);
            for (int i = 1; i <= 30; ++i) dir.put("f" + std::to_string(i) + ".txt", "old" + std::to_string(i) + " common");
            for (int i = 1; i <= 29; ++i) ASSERT_GE(sUpdRecordFromDB(t, i, ("f" + std::to_string(i) + ".txt").c_str(), 0), 1);
            ASSERT_EQ(add(t, "f30.txt", "old30 common"), 30);
            commit(t);
            expectAgreement(image(db));
        }
        ASSERT_EQ(sCloseDB(db), 1);
    }
}

}  // namespace
