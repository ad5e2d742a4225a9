// A small searchable database for the query tests and benchmarks: a
// language system built from a definition (with a stop-word list of the
// caller's), an inverted file in two page stores of a directory, documents
// indexed into it word by word (numbers zero-padded, stop words counted but
// not indexed, the universal list and the numeric lists of numeric fields),
// and a query driver over them. No test framework is needed.
#ifndef QEL_TESTS_ENGINE_QUERY_SUPPORT_H
#define QEL_TESTS_ENGINE_QUERY_SUPPORT_H

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/hittable.h"
#include "engine/invertedfile.h"
#include "engine/postingswriter.h"
#include "engine/query/querydatabase.h"
#include "engine/query/querydriver.h"
#include "engine/query/scantext.h"
#include "engine/searchcontext.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "qel/schemaelt.h"
#include "qel/schemasys.h"
#include "qel/vekerror.h"

namespace querytest {

// The library directory's message file and system schema, and the language
// components (once per process).
inline bool startSettings(const char* libdir) {
    // The static initialiser runs once, and later calls return its result whatever directory they
    // pass. The message file is opened before the schema is loaded, and a failure at either step
    // is remembered as false.
    static const bool ready = [libdir] {
        VekErrorContext* ctx = VekGetErrorContext();
        if (!ctx) ctx = VekErrorInit();
        if (ctx->openVkx(libdir, "qel") != nullptr) return false;
        auto* sys = new QelSchema_Sys(libdir, "defaults.qel");
        sys->addReference();
        if (sys->load()) return false;
        startLanguageComponents(nullptr);
        return true;
    }();
    return ready;
}

inline void putFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
// A file that cannot be opened gives an empty string, not an error.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Document {
    int32_t number = 0;
    std::vector<std::pair<int32_t, std::string>> fields;  // field number, text
};

// The constructor builds the language system, the stores and the inverted file; index() then fills
// them and makes the driver that search() runs on. Callers check ready() after construction, mark
// numeric fields and left-out documents before index(), because it reads those sets, and call
// search() or driver() after it.
class QueryIndex {
public:
    // dir must exist; libdir is the generated library directory.
    QueryIndex(const std::string& dir, const std::string& libdir, const std::vector<std::string>& fieldNames,
               const std::string& stopWords)
        : dir_(dir) {
        static const uint32_t classes[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                                             4096, 8192, 16384, 32768, 65536, 131072, 524288};
        const std::string general = libdir + "/utf8/general";
        // The definition names its files without a path and is resolved against dir, so the shared
        // tables are copied there beside the caller's stop words.
        putFile(dir + "/fold.map", readFile(general + "/fold.map"));
        putFile(dir + "/wordbytes.txt", readFile(general + "/wordbytes.txt"));
        putFile(dir + "/stop.txt", stopWords);
        std::string def =
            "(languagesystem = (subprotocol = frame locale = general charset = utf8 stringops = (std8bit) "
            "canonizebefore = (std8bit \"fold.map\") wordscanner = (std8bit \"wordbytes.txt\") "
            "collator = (std8bit) stopwords = (multibyte \"stop.txt\") paragraphscanner = (std8bit)))";
        QelSchemaElt e;
        int32_t pos = 0;
        if (e.readFrom(def.c_str(), static_cast<int32_t>(def.size()), pos)) return;
        VekMsg* err = nullptr;
        ls_ = new QelLanguageSystemFrame(err);
        // The reference taken here is given back in the destructor, which is what ends the
        // object's life.
        ls_->addReference();
        QelSchemaElt definition = e.nth(1);
        if (!err) err = ls_->createFromDef(VekSearchPath(VekString(dir)), definition);
        if (err) {
            error = err;
            return;
        }
        postings_ = new QelPageManager((dir + "/post").c_str(), classes, 15, 20, 0, 512, 5, 0);
        dictionary_ = new QelPageManager((dir + "/dict").c_str(), classes, 15, 20, 0, 512, 5, 0);
        // Leaving early keeps ready_ false. No message is set on this path, so ready() and not the
        // error pointer tells whether construction succeeded.
        if (postings_->start(1) != 1 || dictionary_->start(1) != 1) return;
        inv_ = new QelInvertedFile(QelInvertedFile::kDefaultName, postings_, dictionary_, nullptr, 4096, 4096, 0);
        if (inv_->ctError() || inv_->start(1, 0)) {
            error = inv_->ctError();
            return;
        }
        db_ = std::make_unique<QelPlainQueryDatabase>(ls_, inv_);
        db_->fields = fieldNames;
        db_->folder = dir;
        ready_ = true;
    }
    QueryIndex(const QueryIndex&) = delete;
    QueryIndex& operator=(const QueryIndex&) = delete;
    ~QueryIndex() {
        // The driver refers to the database and the inverted file, so it goes first; the inverted
        // file goes before the two stores it works on.
        driver_.reset();
        delete inv_;
        delete postings_;
        delete dictionary_;
        if (ls_) ls_->removeReference();
    }

    bool ready() const { return ready_; }
    // Fields whose words are numbers with a numeric postings list.
    void setNumericField(int32_t field) { numeric_.insert(field); }
    // A document left out of the universal list (as a removed one is).
    void leaveOutOfUniversalList(int32_t document) { removed_.insert(document); }

    // Indexes the documents (once) and makes the driver.
    VekMsg* index(const std::vector<Document>& docs) {
        // Hits are gathered per term over all documents before anything is written, because a
        // term's list is put as a whole. The map also hands the terms over in key order.
        std::map<std::string, std::vector<QelHit>> terms;
        std::map<int32_t, std::vector<QelHit>> perField;  // 0: universal
        int32_t highest = 0;
        for (const Document& d : docs) {
            int32_t words = 0;
            highest = std::max(highest, d.number);
            for (const auto& f : d.fields) {
                std::vector<QelScannedPiece> pieces;
                if (VekMsg* m = scanQueryText(ls_, f.second, 0, pieces, false, true)) return m;
                // Positions start again at 0 in each field, while words runs on over the whole
                // document.
                int32_t position = 0;
                for (const QelScannedPiece& p : pieces) {
                    ++words;
                    // The position is taken before the stop-word test, so a stop word leaves a
                    // gap. In a text of word, stop word, word the indexed hits stand at 0 and 2,
                    // and distances match the original text.
                    int32_t at = position++;
                    if (p.flags & 4) continue;  // a stop word
                    std::string key = p.text;
                    // Numbers are padded to ten digits so that their order as strings is their
                    // order as numbers: 42 becomes 0000000042. Longer ones stay as they are.
                    if ((p.flags & 16) && key.size() < 10) key.insert(0, 10 - key.size(), '0');
                    QelHit h;
                    h.document = d.number;
                    h.field = f.first;
                    h.count = 1;
                    h.position = at;
                    terms[key].push_back(h);
                    // A numeric list takes a value from the first word of the field only. The
                    // number is stored in the hit's position, so searching by value is a
                    // comparison of positions.
                    if ((p.flags & 16) && numeric_.count(f.first) && at == 0) {
                        long v = 0;
                        ls_->isNumber(v, p.text.data(), static_cast<long>(p.text.size()));
                        QelHit n = h;
                        n.position = static_cast<int32_t>(v);
                        perField[f.first].push_back(n);
                    }
                }
            }
            // One hit stands for the whole document, with its word count, stop words included, in
            // place of a position.
            QelHit u;
            u.document = d.number;
            u.field = 1;
            u.count = 1;
            u.position = words;
            // A left-out document is missing from the universal list but keeps its hits in the
            // term lists.
            if (!removed_.count(d.number)) perField[0].push_back(u);
        }
        documents_ = static_cast<int32_t>(docs.size());
        for (auto& t : terms) {
            std::vector<uint8_t> entry;
            if (VekMsg* m = encode(t.second, entry)) return m;
            if (VekMsg* m = inv_->putTermPostings(reinterpret_cast<const uint8_t*>(t.first.data()),
                                                  static_cast<uint16_t>(t.first.size()), entry.data(),
                                                  static_cast<uint16_t>(entry.size())))
                return m;
        }
        // Number 0 is the universal list and the others are numeric fields; they differ in nothing
        // but the number they are filed under.
        for (auto& f : perField) {
            std::vector<uint8_t> entry;
            if (VekMsg* m = encode(f.second, entry)) return m;
            if (VekMsg* m = inv_->putFieldPostings(static_cast<uint16_t>(f.first), entry.data(),
                                                   static_cast<uint16_t>(entry.size())))
                return m;
        }
        (void)highest;
        makeDriver();
        return nullptr;
    }

    // The search settings are read from the system strings now; the
    // ranking procedures are the parameter pair unless others are given.
    void makeDriver(long (*interrupt)() = nullptr, QelWeightProcedure weight = rankWeightsByMethod,
                    QelRowProcedure row = normaliseRowScores) {
        // Can be called again after index(), for example to set an interrupt callback or other
        // ranking procedures. The old driver is destroyed then, so a reference from driver() must
        // not be kept across the call.
        QelSearchDatabase s;
        s.weightProcedure = weight;
        s.rowProcedure = row;
        s.invertedFile = inv_;
        s.fieldCount = static_cast<int32_t>(db_->fields.size());
        s.documentCount = documents_;
        s.interrupt = interrupt;
        driver_ = std::make_unique<QelQueryDriver>(*db_, s);
        // There may be no search context, and a failure to apply the options is deliberately
        // dropped.
        if (QelSearchContext* c = driver_->searchContext()) vkIgnore(c->applySearchOptions(nullptr, 0));
    }

    // Commits what was written and starts a transaction (1 write, 0 read)
    // on the committed state.
    VekMsg* commitAndStart(int write) {
        // The inverted file commits before the stores, which then receive its last changes and are
        // made ready and committed in turn. The new transactions start on the stores first, since
        // the inverted file reads through them.
        if (VekMsg* m = inv_->commit()) return m;
        for (QelPageManager* pm : {dictionary_, postings_}) {
            if (VekMsg* m = pm->ready()) return m;
            if (VekMsg* m = pm->commit()) return m;
        }
        for (QelPageManager* pm : {postings_, dictionary_})
            if (pm->start(write) != 1) return VekErrorText("the store did not start", {});
        return inv_->start(write, 0);
    }

    QelPlainQueryDatabase& database() { return *db_; }
    QelQueryDriver& driver() { return *driver_; }
    QelLanguageSystemFrame* languageSystem() const { return ls_; }
    QelInvertedFile* invertedFile() const { return inv_; }

    // The documents a query finds, in row order, or {-1} with the failure
    // code in *code.
    std::vector<int32_t> search(const std::string& query, int32_t* code = nullptr) {
        QelDefaultColumns cols;
        defaultResultColumns(cols, 0, nullptr);
        VekMsg* status = nullptr;
        if (code) *code = 0;
        // The table is owned here and released once the document numbers are copied out.
        QelHitTable* t = driver_->evaluateQuery(query, cols.spec, &status);
        std::vector<int32_t> docs;
        if (status) {
            // The single -1 cannot be mistaken for an empty result, which comes back as an empty
            // vector.
            if (code) *code = status->errorCode();
            return {-1};
        }
        if (!t) return docs;
        // The place of the document column is looked up, as it depends on the column set and not
        // on a fixed order.
        const int32_t at = t->columns().positionOf(kQelColDocument);
        for (int32_t i = 0; i < t->rowCount(); ++i) {
            const auto* row = static_cast<const int32_t*>(t->at(i));
            if (row) docs.push_back(row[at]);
        }
        t->release();
        return docs;
    }

    std::string error_text() const { return error ? std::string(error->text().c_str()) : std::string(); }
    VekMsg* error = nullptr;

private:
    // Takes the hits by value because it sorts them: the writer expects hit order, with documents
    // descending, while indexing collected them in the order of the input.
    VekMsg* encode(std::vector<QelHit> hits, std::vector<uint8_t>& entry) {
        std::sort(hits.begin(), hits.end(), [](const QelHit& a, const QelHit& b) { return hitPrecedes(a, b); });
        const int32_t capacity = 1 << 20;
        std::vector<uint8_t> buffer(static_cast<size_t>(QelPostingsWriter::bufferBytes(capacity, 512)));
        VekMsg* st = nullptr;
        // Postings type 1 keeps document, field and position but no counts. With threshold 0, a
        // list stays inline in its entry while its middle is at most 200 bytes.
        QelPostingsWriter w(nullptr, 0, 200, buffer.data(), capacity, 512, 1, &st);
        if (st) return st;
        for (const QelHit& h : hits)
            if (w.addHit(h) != 0) return VekError("index list too long", nullptr);
        // The entry is sized for the largest case before the flush and cut to the real length
        // after it, so entry.size() is what the callers store.
        entry.resize(QelPostingsWriter::kMaxEntryBytes);
        long length = 0;
        if (VekMsg* m = w.flushList(postings_, entry.data(), &length)) return m;
        entry.resize(static_cast<size_t>(length));
        return nullptr;
    }

    std::string dir_;
    bool ready_ = false;
    QelLanguageSystemFrame* ls_ = nullptr;
    QelPageManager* postings_ = nullptr;
    QelPageManager* dictionary_ = nullptr;
    QelInvertedFile* inv_ = nullptr;
    std::unique_ptr<QelPlainQueryDatabase> db_;
    std::unique_ptr<QelQueryDriver> driver_;
    std::set<int32_t> numeric_;
    std::set<int32_t> removed_;
    int32_t documents_ = 0;
};

}  // namespace querytest

#endif
