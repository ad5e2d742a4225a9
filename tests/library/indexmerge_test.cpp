// The index merge and the index copies over databases made through the C
// calls. Source databases are indexed through the record indexing of their
// own update transactions; a merged database is compared term by term with
// one that indexed the same records itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/recordindexing.h"
#include "engine/runfiles.h"
#include "engine/searchcontext.h"
#include "engine/termlists.h"
#include "foundation/bitstrings.h"
#include "library/database.h"
#include "library/dblist.h"
#include "library/dbschema.h"
#include "language/languagesystem.h"
#include "library/environment.h"
#include "library/indexmerge.h"
#include "qel/schema.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "records/recordclass.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "schema/fieldtable.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"
#include "support/scratch_dir.h"
#include "postings_support.h"

namespace {

std::vector<std::string> gWarn, gInternal, gInfo;
void onWarn(char* t) { gWarn.push_back(t); }
void onInternal(char* t) { gInternal.push_back(t); }
void onInfo(char* t) { gInfo.push_back(t); }

bool sent(const std::vector<std::string>& v, const std::string& part) {
    for (const std::string& s : v)
        if (s.find(part) != std::string::npos) return true;
    return false;
}
std::string internalTag(long n) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    return tag;
}

struct Hit {
    int32_t document, field, position, count;
    bool operator==(const Hit& o) const {
        return document == o.document && field == o.field && position == o.position && count == o.count;
    }
};
void PrintTo(const Hit& h, std::ostream* os) {
    *os << "(" << h.document << "," << h.field << "," << h.position << "," << h.count << ")";
}

// What a database's index holds, read back whole.
struct Image {
    std::map<std::string, std::vector<Hit>> terms;  // dictionary key -> hits
    std::map<int, std::vector<Hit>> fieldLists;     // 0 universal, f numeric
    std::map<long, std::string> locations;          // document -> location record
    std::map<std::string, long> names[3];           // name -> documents using it
    // document -> its term list (word count, numeric fields, terms)
    std::map<long, std::tuple<uint32_t, std::vector<uint16_t>, std::vector<std::string>>> lists;
    int32_t total = 0;
};

// Changes the first character of a system string for a scope.
class SettingScope {
public:
    SettingScope(long n, char first) : s_(vkstring(n)), saved_(s_ ? s_[0] : 0) {
        if (s_ && *s_) s_[0] = first;
    }
    ~SettingScope() {
        if (s_ && *s_) s_[0] = saved_;
    }

private:
    char* s_;
    char saved_;
};

long interruptYes() { return 1; }

class IndexMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        gWarn.clear();
        gInternal.clear();
        gInfo.clear();
        sENVtag r{};
        r.version = 0x19000000;
        r.internalMsg = onInternal;
        r.warnMsg = onWarn;
        r.infoMsg = onInfo;
        env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
        ASSERT_NE(env, nullptr);
        qelSetTempFileDirectory(runs.path().c_str());
    }
    void TearDown() override {
        if (env) sQuit(env);
        qelSetTempFileDirectory(nullptr);
    }

    // A new open database; definitions: its ".def" file's text ("" none).
    iDB* create(const char* name, const std::string& definitions = "") {
        if (!definitions.empty()) dir.put(std::string(name) + ".def", definitions);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        EXPECT_EQ(sCreateDB(env, nullptr, &st), 1) << (gWarn.empty() ? "" : gWarn.back());
        return st.db;
    }

    // Indexes the texts as plain-file records of the database's folder in
    // one committed update transaction; the numbers given, in order.
    std::vector<long> index(iDB* db, const std::vector<std::pair<std::string, std::string>>& files) {
        std::vector<long> numbers;
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        EXPECT_NE(t, nullptr);
        if (!t) return numbers;
        QelRecordIndexing* indexing = db->recordIndexing();
        EXPECT_NE(indexing, nullptr);
        for (const auto& [file, text] : files) {
            if (!indexing) break;
            dir.put(file, text);
            QelViewableMixin* r = recordOf(db, file);
            EXPECT_NE(r, nullptr) << file;
            if (!r) continue;
            numbers.push_back(indexing->indexRecord(r, 0));
            r->unlink();
        }
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, nullptr), 0);
        return numbers;
    }
    // Removes a document's registration but not its words, as a removal
    // without its record does.
    void unregister(iDB* db, long document) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
        ASSERT_NE(t, nullptr);
        ASSERT_NE(db->recordIndexing(), nullptr);
        EXPECT_EQ(db->recordIndexing()->unindexRecord(nullptr, document), 1);
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    }
    QelViewableMixin* recordOf(iDB* db, const std::string& file) {
        QelRecordKeys keys(db->errHandler());
        keys.setCntnr(file.c_str(), static_cast<long>(file.size()));
        void* handle = static_cast<QelRecordDatabase*>(db);
        if (!QelRecordClass::FindRecordClass(db->errHandler(), handle, keys)) return nullptr;
        return QelRecordClass::MakeInstance(db->errHandler(), keys, handle, 0, nullptr);
    }

    // Everything the index of the database holds, read in a read transaction.
    Image image(iDB* db) {
        Image out;
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(db, 0, &code);
        EXPECT_NE(t, nullptr);
        if (!t) return out;
        QelInvertedFile* inv = db->invertedFile();
        QelSearchDatabase sd;
        sd.invertedFile = inv;
        sd.languageSystem = inv->languageSystem();
        sd.fieldCount = static_cast<int32_t>(db->fieldTable()->definedCount);
        std::unique_ptr<QelSearchContext> ctx(QelSearchContext::make(sd));
        auto hitsOf = [&](const uint8_t* bytes, size_t n) {
            std::vector<Hit> hits;
            for (const auto& h : postingstest::hitsOf(ctx.get(), bytes, n))
                hits.push_back({h.document, h.field, h.position, h.count});
            return hits;
        };
        for (const auto& [k, data] : postingstest::storedEntries(inv))
            out.terms[k] = hitsOf(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        for (int f = 0; f <= sd.fieldCount; ++f) {
            VekMsg* m = nullptr;
            const uint8_t* list = inv->findFieldPostings(static_cast<uint16_t>(f), &m);
            EXPECT_EQ(m, nullptr);
            if (list) out.fieldLists[f] = hitsOf(list, inv->currentDataLength());
        }
        out.total = inv->totalPostings();
        QelOrdrdListFile* loc = db->locationFile();
        if (loc->count() > 0) {
            long n = loc->firstNumber();
            const long last = loc->lastNumber();
            while (n > 0) {
                unsigned char rec[512];
                uint16_t length = 0;
                EXPECT_EQ(loc->read(n, rec, length), 1);
                out.locations[n] = std::string(reinterpret_cast<char*>(rec), length);
                if (n >= last) break;
                long next = 0;
                EXPECT_EQ(loc->stepFrom(n, 1, next), 1);
                n = next;
            }
        }
        if (QelTermListFile* lists = db->termListFile()) {
            QelDocumentTerms l;
            for (uint32_t d = 0;;) {
                EXPECT_EQ(lists->next(d, &d, l), nullptr);
                if (d == 0) break;
                out.lists[d] = {l.wordCount, l.numericFields, l.terms};
            }
        }
        for (int i = 0; i < 3; ++i) {
            QelContnrListFile* names = db->nameFile(i);
            for (long n = 1; n <= names->lastNumber(); ++n) {
                char name[512];
                long length = sizeof name;
                if (names->getName(n, name, length)) out.names[i][std::string(name, static_cast<size_t>(length))] = names->getValue(n);
            }
        }
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, nullptr), 0);
        return out;
    }
    std::vector<Hit> termHits(const Image& im, iDB* db, const std::string& word) {
        QelBuffer key(256);
        QelTextBuffer text(reinterpret_cast<const unsigned char*>(word.data()), static_cast<long>(word.size()),
                           QelTextBuffer::kOwnedMaxsize);
        EXPECT_EQ(db->languageSystem()->toSortable(text, key, 255, -1), nullptr);
        auto it = im.terms.find(std::string(reinterpret_cast<const char*>(key.data()), key.dataSize()));
        return it == im.terms.end() ? std::vector<Hit>{} : it->second;
    }

    // Merges the sources into the target in one update transaction; the
    // merge's answer, the transaction committed after a success.
    int merge(iDB* target, std::vector<iDB*> sources) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(target, 1, &code);
        EXPECT_NE(t, nullptr);
        if (!t) return -1;
        const int got = sMergeDB(t, sources.data(), static_cast<long>(sources.size()));
        if (got == 1) {
            EXPECT_GT(sReadyCommitTransDB(t), 0);
            EXPECT_GT(sCommitTransDB(t, nullptr), 0);
        } else {
            EXPECT_GT(sAbortTransDB(t), 0);
        }
        return got;
    }

    bool fileExists(const std::string& name) const {
        struct stat st;
        return ::stat(dir.file(name).c_str(), &st) == 0;
    }

    ScratchDir dir, runs;
    QelEnvironment* env = nullptr;
};

// The word of record n's own: letters from its number.
std::string ownWord(int n) {
    std::string own = "own";
    for (int v = n; v > 0; v /= 26) own += static_cast<char>('a' + v % 26);
    return own;
}

// Record texts: a word common to all, words shared by some, a word of the
// record's own, numbers, and paragraphs.
std::vector<std::pair<std::string, std::string>> records(const std::string& prefix, int count, int first) {
    static const char* shared[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta"};
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; i < count; ++i) {
        const int n = first + i;
        std::string text = "common " + std::string(shared[n % 8]) + " " + shared[(n * 3) % 8];
 text += " " + ownWord(n) + " year " + std::to_string(1900 + n % 50);
        if (n % 4 == 0) text += "\n\nsecond paragraph with common words " + std::string(shared[(n + 1) % 8]);
        if (n % 7 == 0) for (int k = 0; k < 60; ++k) text += " common";
        out.emplace_back(prefix + std::to_string(n) + ".txt", text + "\n");
    }
    return out;
}

TEST_F(IndexMergeTest, MergingTwoIndexedDatabasesEqualsIndexingBoth) {
    iDB* a = create("a");
    iDB* b = create("b");
    iDB* both = create("both");
    iDB* target = create("target");
    ASSERT_TRUE(a && b && both && target);
    // Enough distinct words for progress lines every 1000 merged keys.
    auto first = records("r", 700, 1);
    auto second = records("r", 450, 701);
    index(a, first);
    index(b, second);
    auto all = first;
    all.insert(all.end(), second.begin(), second.end());
    index(both, all);
    const Image sourceA = image(a);

    SettingScope talk(294, 'N');
    ASSERT_EQ(merge(target, {a, b}), 1) << (gInternal.empty() ? "" : gInternal.back());
    EXPECT_TRUE(sent(gInfo, "Merge: merging storage keys"));
    EXPECT_TRUE(sent(gInfo, "Merge: merging dictionary and postings"));
    EXPECT_TRUE(sent(gInfo, "Merge: merging Universal/Numeric postings"));
    EXPECT_TRUE(sent(gInfo, "% done") || sent(gInfo, " done"));

    const Image merged = image(target);
    const Image expected = image(both);
    ASSERT_GT(expected.terms.size(), 1000u);
    EXPECT_EQ(merged.terms.size(), expected.terms.size());
    for (const auto& [key, hits] : expected.terms) {
        auto it = merged.terms.find(key);
        ASSERT_NE(it, merged.terms.end()) << "key missing: " << key;
        EXPECT_EQ(it->second, hits) << "key " << key;
    }
    EXPECT_EQ(merged.fieldLists, expected.fieldLists);
    ASSERT_EQ(merged.fieldLists.count(0), 1u);
    EXPECT_EQ(merged.fieldLists.at(0).size(), 1150u);
    EXPECT_EQ(merged.locations, expected.locations);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(merged.names[i], expected.names[i]) << "name file " << i;
    EXPECT_EQ(merged.total, expected.total);
    // The documents' term lists come over under their new numbers.
    EXPECT_EQ(merged.lists.size(), 1150u);
    EXPECT_EQ(merged.lists, expected.lists);
    // The long list of "common" went out of the dictionary entry; the
    // second source's documents follow the first's.
    EXPECT_EQ(termHits(merged, target, "common").size(), termHits(expected, both, "common").size());
    EXPECT_EQ(termHits(merged, target, ownWord(701)), (std::vector<Hit>{{701, 1, 3, 1}}));

    // The source is as it was.
    const Image after = image(a);
    EXPECT_EQ(after.terms.size(), sourceA.terms.size());
    EXPECT_EQ(after.locations, sourceA.locations);
    EXPECT_EQ(after.fieldLists, sourceA.fieldLists);
}

TEST_F(IndexMergeTest, DocumentNumbersWithAndWithoutRenumbering) {
    iDB* a = create("a");
    iDB* b = create("b");
    iDB* target = create("target");
    ASSERT_TRUE(a && b && target);
    index(a, {{"a1.txt", "apple one"}, {"a2.txt", "apple two"}});
    index(b, {{"b1.txt", "banana one"}});
    {
        // Kept numbers: a's 1 and 2; b's 1 then clashes with a's.
        SettingScope keep(37, 'N');
        ASSERT_EQ(merge(target, {a}), 1);
        Image im = image(target);
        EXPECT_EQ(termHits(im, target, "apple"), (std::vector<Hit>{{2, 1, 0, 1}, {1, 1, 0, 1}}));

        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(target, 1, &code);
        ASSERT_NE(t, nullptr);
        iDB* sources[] = {b};
        EXPECT_EQ(sMergeDB(t, sources, 1), 0);
        EXPECT_TRUE(sent(gWarn, "document 1 of b") || sent(gInternal, "document 1 of b"));
        // Names were already written: the transaction can only be aborted.
        EXPECT_EQ(t->code, 1001);
        EXPECT_EQ(t->state, 2);
        EXPECT_EQ(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sAbortTransDB(t), 0);
        Image unchanged = image(target);
        EXPECT_EQ(unchanged.locations.size(), 2u);
        EXPECT_TRUE(termHits(unchanged, target, "banana").empty());
    }
    // Renumbered: b's document follows the target's highest.
    ASSERT_EQ(merge(target, {b}), 1);
    Image im = image(target);
    EXPECT_EQ(termHits(im, target, "banana"), (std::vector<Hit>{{3, 1, 0, 1}}));
    EXPECT_EQ(termHits(im, target, "one"), (std::vector<Hit>{{3, 1, 1, 1}, {1, 1, 1, 1}}));
    EXPECT_EQ(im.fieldLists.at(0), (std::vector<Hit>{{3, 1, 2, 1}, {2, 1, 2, 1}, {1, 1, 2, 1}}));

    // The merged document's list is under its new number: deleting it
    // takes its words away although its file changed since.
    dir.put("b1.txt", "cherry");
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(target, 1, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sDelRecordDB(t, 3), 1);
    EXPECT_GT(sReadyCommitTransDB(t), 0);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    im = image(target);
    EXPECT_TRUE(termHits(im, target, "banana").empty());
    EXPECT_EQ(termHits(im, target, "one"), (std::vector<Hit>{{1, 1, 1, 1}}));
    EXPECT_EQ(im.lists.count(3), 0u);
    EXPECT_EQ(im.total, 4);
}

TEST_F(IndexMergeTest, FieldsGoToTheTargetFieldsOfTheSameName) {
    iDB* source = create("src", "TITLE [D]\nBODY [D]\n");
    iDB* shifted = create("shifted", "EXTRA [D]\nTITLE [D]\nBODY [D]\n");
    iDB* swapped = create("swapped", "BODY [D]\nTITLE [D]\n");
    ASSERT_TRUE(source && shifted && swapped);
    index(source, {{"s1.txt", "plum 1984"}, {"s2.txt", "plum pear"}});

    // Plain-file words are in field 1, TITLE: the shifted target has TITLE
    // as field 2, for the words and for the numeric list.
    ASSERT_EQ(merge(shifted, {source}), 1);
    Image im = image(shifted);
    EXPECT_EQ(termHits(im, shifted, "plum"), (std::vector<Hit>{{2, 2, 0, 1}, {1, 2, 0, 1}}));
    EXPECT_EQ(im.fieldLists.count(1), 0u);
    ASSERT_EQ(im.fieldLists.count(2), 1u);
    EXPECT_EQ(im.fieldLists.at(2), (std::vector<Hit>{{1, 2, 1984, 1}}));
    ASSERT_EQ(im.lists.count(1), 1u);
    EXPECT_EQ(std::get<1>(im.lists.at(1)), std::vector<uint16_t>{2});
    EXPECT_EQ(im.fieldLists.at(0).size(), 2u);

    // A target with the two fields in the other order is refused before
    // anything is written; its transaction stays usable.
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(swapped, 1, &code);
    ASSERT_NE(t, nullptr);
    iDB* sources[] = {source};
    EXPECT_EQ(sMergeDB(t, sources, 1), 0);
    EXPECT_TRUE(sent(gWarn, "in another order") || sent(gInternal, "in another order"));
    EXPECT_EQ(t->state, 0);
    EXPECT_GT(sReadyCommitTransDB(t), 0);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    Image none = image(swapped);
    EXPECT_TRUE(none.terms.empty());
    EXPECT_TRUE(none.locations.empty());
    EXPECT_TRUE(none.names[2].empty());
}

// A source that keeps no numeric lists gets them made in the target from
// its number terms, under the target's documents and fields.
TEST_F(IndexMergeTest, NumericPostingsFollowTheRenumberedDocuments) {
    iDB* plain = nullptr;
    {
        SettingScope universalOnly(291, '0');
        plain = create("plain");
    }
    iDB* first = create("first");
    iDB* target = create("target");
    iDB* both = create("both");
    ASSERT_TRUE(plain && first && target && both);
    std::vector<std::pair<std::string, std::string>> one = {{"f1.txt", "year 1999"}, {"f2.txt", "year 2000"}};
    std::vector<std::pair<std::string, std::string>> two = {{"p1.txt", "built 1850 and 2001"},
                                                            {"p2.txt", "no number"},
                                                            {"p3.txt", "again 1850"}};
    index(first, one);
    index(plain, two);
    auto all = one;
    all.insert(all.end(), two.begin(), two.end());
    index(both, all);
    ASSERT_EQ(image(plain).fieldLists.count(1), 0u);

    ASSERT_EQ(merge(target, {first, plain}), 1);
    const Image merged = image(target);
    const Image expected = image(both);
    ASSERT_EQ(expected.fieldLists.count(1), 1u);
    EXPECT_EQ(merged.fieldLists, expected.fieldLists);
    EXPECT_EQ(merged.terms, expected.terms);
    // The numeric postings made from number terms are in the lists too.
    EXPECT_EQ(merged.lists, expected.lists);
    EXPECT_EQ(merged.fieldLists.at(1),
              (std::vector<Hit>{{5, 1, 1850, 1}, {3, 1, 1850, 1}, {3, 1, 2001, 1}, {2, 1, 2000, 1}, {1, 1, 1999, 1}}));
}

// A target that keeps fewer details than the source gets each posting at
// its own level, every document or field once, as if it had indexed the
// records itself.
TEST_F(IndexMergeTest, PostingsAreBroughtToTheTargetsLevel) {
    iDB* source = create("src", "TITLE [D]\n");
    ASSERT_NE(source, nullptr);
    auto texts = records("t", 60, 1);
    index(source, texts);
    for (const char* level : {"field", "document"}) {
        const std::string def = std::string("TITLE [D]\npostings = ") + level + "\n";
        iDB* target = create((std::string("into_") + level).c_str(), def);
        iDB* direct = create((std::string("direct_") + level).c_str(), def);
        ASSERT_TRUE(target && direct);
        index(direct, texts);
        ASSERT_EQ(merge(target, {source}), 1) << level;
        const Image merged = image(target);
        const Image expected = image(direct);
        EXPECT_EQ(merged.terms, expected.terms) << level;
        EXPECT_EQ(merged.fieldLists, expected.fieldLists) << level;
        // "common" occurs many times in some records: once per document here.
        EXPECT_EQ(termHits(merged, target, "common").size(), 60u) << level;
    }
}

// With system string 31 "Y" the words a source kept of a removed document
// do not come back in the target. A source keeps them when it was indexed
// without term lists and the document was removed without its record.
TEST_F(IndexMergeTest, WordsOfRemovedDocumentsStayBehind) {
    iDB* source = nullptr;
    {
        struct NoLists {
            NoLists() { iDB::makeNoTermLists = true; }
            ~NoLists() { iDB::makeNoTermLists = false; }
        } old;
        source = create("src");
        ASSERT_TRUE(source);
        index(source, {{"d1.txt", "kept first"}, {"d2.txt", "gone lost"}, {"d3.txt", "kept third"}});
        unregister(source, 2);
    }
    iDB* target = create("target");
    ASSERT_TRUE(target);
    Image s = image(source);
    ASSERT_EQ(termHits(s, source, "lost").size(), 1u);  // the words stayed in the source

    QelVirtualBitStrings* set = nullptr;
    {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(source, 0, &code);
        ASSERT_NE(t, nullptr);
        set = source->makeDocumentBitSet();
        ASSERT_NE(set, nullptr);
        EXPECT_EQ(set->isSet(1) + set->isSet(3), 2);
        EXPECT_EQ(set->isSet(2), 0);
        EXPECT_EQ(set->isSet(4), 0);
        delete set;
        QelVirtualBitStrings* empty = target->makeDocumentBitSet();
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(empty->chunks(), 0);
        delete empty;
        EXPECT_GT(sReadyCommitTransDB(t), 0);
        EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    }

    ASSERT_EQ(merge(target, {source}), 1);
    Image im = image(target);
    EXPECT_TRUE(termHits(im, target, "lost").empty());
    EXPECT_EQ(termHits(im, target, "kept"), (std::vector<Hit>{{3, 1, 0, 1}, {1, 1, 0, 1}}));
    EXPECT_EQ(im.locations.size(), 2u);
    EXPECT_EQ(im.fieldLists.at(0), (std::vector<Hit>{{3, 1, 2, 1}, {1, 1, 2, 1}}));
}

TEST_F(IndexMergeTest, MergeRefusals) {
    iDB* a = create("a");
    iDB* target = create("target");
    ASSERT_TRUE(a && target);
    index(a, {{"a1.txt", "apple"}});
    long code = 0;

    // Not a transaction handle of this library.
    sTRANSACTIONtag fake{target, 1000, 0, 0};
    iDB* sources[] = {a, a};
    EXPECT_EQ(sMergeDB(&fake, sources, 1), 0);
    EXPECT_TRUE(sent(gWarn, "sMergeDB: not a transaction handle"));

    // A read transaction, and an update past its first phase: message 161.
    sTRANSACTIONtag* t = sStartTransDB(target, 0, &code);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(sMergeDB(t, sources, 1), 0);
    EXPECT_TRUE(sent(gInternal, internalTag(161)));
    EXPECT_GT(sAbortTransDB(t), 0);
    gInternal.clear();
    t = sStartTransDB(target, 1, &code);
    ASSERT_NE(t, nullptr);
    t->phase = 1;
    EXPECT_EQ(sMergeDB(t, sources, 1), 0);
    EXPECT_TRUE(sent(gInternal, internalTag(161)));
    t->phase = 0;

    // Bad source arrays are refused before anything is written: the
    // transaction stays usable.
    iDB* self[] = {target};
    long junk[8] = {0};
    iDB* notLive[] = {reinterpret_cast<iDB*>(junk)};
    struct Case {
        iDB** sources;
        long count;
        int result;
        const char* text;
    } cases[] = {
        {self, 1, 0, "cannot be merged into itself"},
        {sources, 2, 0, "cannot be merged into itself or twice"},
        {notLive, 1, 0, "Merge source 0 is not"},
        {nullptr, 1, 0, "Merge source 0 is not"},
        {sources, 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        gWarn.clear();
        gInternal.clear();
        EXPECT_EQ(sMergeDB(t, c.sources, c.count), c.result) << c.count;
        if (c.text) {
            EXPECT_TRUE(sent(gWarn, c.text) || sent(gInternal, c.text)) << c.text;
        }
        EXPECT_EQ(t->state, 0);
    }
    EXPECT_GT(sReadyCommitTransDB(t), 0);
    EXPECT_GT(sCommitTransDB(t, nullptr), 0);
    EXPECT_TRUE(image(target).locations.empty());
}

TEST_F(IndexMergeTest, IndexCopies) {
    iDB* a = create("a");
    ASSERT_NE(a, nullptr);
    index(a, {{"a1.txt", "copy me 1999"}, {"a2.txt", "copy you"}});
    const Image original = image(a);
    long listed = sNumDBL(env);
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(a, 0, &code);
    ASSERT_NE(t, nullptr);

    struct Case {
        int (*call)(sTRANSACTIONtag*, const char*);
        const char* name;
        int32_t exactSize;
    } cases[] = {
        {sCopyIndexDB, "plain", 0},
        {sArchiveCopyIndexDB, "archived", 1},
        {sUnArchiveCopyIndexDB, "unarchived", 0},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file(c.name);
        gWarn.clear();
        ASSERT_EQ(c.call(t, path.c_str()), 1) << c.name << ::testing::PrintToString(gInternal)
                                              << ::testing::PrintToString(gWarn);
        EXPECT_TRUE(sent(gWarn, "The index was copied to " + path)) << c.name;
        EXPECT_TRUE(fileExists(std::string(c.name) + vkstring(25)));
        EXPECT_FALSE(fileExists(std::string(c.name) + ".lck"));
        EXPECT_EQ(sNumDBL(env), listed);  // not listed
        // Listed and opened, it holds the source's index.
        ASSERT_EQ(sAddDBL(env, c.name, path.c_str(), nullptr), 1);
        ++listed;
        sDBSTATUStag st;
        ASSERT_EQ(sOpenDB(env, c.name, nullptr, 1, &st), 1);
        EXPECT_EQ(st.exactSize, c.exactSize) << c.name;
        EXPECT_EQ(st.numDocuments, 2);
        const Image copied = image(st.db);
        EXPECT_EQ(copied.terms, original.terms) << c.name;
        EXPECT_EQ(copied.fieldLists, original.fieldLists);
        EXPECT_EQ(copied.locations, original.locations);
        EXPECT_EQ(copied.lists, original.lists);
        EXPECT_EQ(copied.lists.size(), 2u);
        EXPECT_EQ(sCloseDB(st.db), 1);
    }
    EXPECT_FALSE(sent(gInfo, "Merge:"));  // silenced by system string 294
    EXPECT_EQ(t->code, 1000);

    // A path whose database exists is refused and its files stay.
    EXPECT_EQ(sCopyIndexDB(t, dir.file("plain").c_str()), 0);
    EXPECT_TRUE(sent(gInternal, internalTag(1440)));
    EXPECT_TRUE(fileExists(std::string("plain") + vkstring(25)));
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(t->state, 0);
    t->code = 1000;

    // A merge that fails (interrupted) leaves no file of the copy behind
    // and fails the source's handle.
    env->setInterruptCallback(interruptYes);
    EXPECT_EQ(sCopyIndexDB(t, dir.file("stopped").c_str()), 0);
    env->setInterruptCallback(nullptr);
    EXPECT_TRUE(sent(gInternal, internalTag(1442)));
    EXPECT_TRUE(sent(gWarn, "User Interrupted") || sent(gInternal, "User Interrupted"));
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_NE(e.path().filename().string().rfind("stopped", 0), 0u) << e.path();
    EXPECT_EQ(t->code, 1001);
    EXPECT_EQ(t->state, 2);
    EXPECT_GT(sAbortTransDB(t), 0);
    EXPECT_EQ(image(a).terms, original.terms);
}

}  // namespace
