// Shared set-up of the indexer tests: the installed settings, the shipped
// UTF-8 language system, and an inverted file over two page stores in a
// scratch directory, with helpers that commit it and read it back whole.
#ifndef QEL_TESTS_ENGINE_INDEXER_SUPPORT_H
#define QEL_TESTS_ENGINE_INDEXER_SUPPORT_H

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/languagekeys.h"
#include "engine/postingsnodes.h"
#include "engine/runfiles.h"
#include "engine/searchcontext.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace indexer_test {

// Loads the language system once per process: the static keeps the lambda's result, so a null from
// a failed step is also kept and later calls don't retry. Tests check for null before relying on
// it. The frame gets one reference here that is never released, so the pointer stays usable until
// the process ends.
inline QelLanguageSystemFrame* utf8Frame() {
    static QelLanguageSystemFrame* frame = []() -> QelLanguageSystemFrame* {
        if (!useInstalledSettings()) return nullptr;
        startLanguageComponents(nullptr);
        std::string dir = std::string(QEL_TEST_LIBDIR) + "/utf8/general";
        QelDefinitionFile file(VekString(dir + "/langsys.def"));
        if (file.open()) return nullptr;
        QelTextBuffer all;
        if (file.load(all, '#', '\\')) return nullptr;
        (void)file.close();
        // The parentheses turn the whole definition file into one list, so a single readFrom call
        // takes in all its elements.
        std::string text = "(" + std::string(reinterpret_cast<const char*>(all.data()),
                                             static_cast<size_t>(all.length())) + ")";
        QelSchemaElt def;
        int32_t pos = 0;
        if (def.readFrom(text.c_str(), static_cast<int32_t>(text.size()), pos)) return nullptr;
        VekMsg* err = nullptr;
        auto* f = new QelLanguageSystemFrame(err);
        f->addReference();
        QelSchemaElt pair = def.nth(1);
        if (err || f->createFromDef(VekSearchPath(VekString(dir)), pair)) return nullptr;
        return f;
    }();
    return frame;
}

// Walks the message chain through previous(), so codes 12 and then 7 give "12 7 ". A null message
// gives an empty string, which lets a test compare with "" and see the codes on failure.
inline std::string codes(VekMsg* m) {
    std::string t;
    for (; m; m = m->previous()) t += std::to_string(m->errorCode()) + " ";
    return t;
}

inline QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

// Settings small enough for tests to fill buffers: merges work in blocks
// of 4096 bytes, so buffers down to s = 32 can be had.
inline QelIndexerSettings smallSettings(long s = 599) {
    // The budget grows with the square of s: s = 40 gives 51200 + 51200 = 102400, and the default
    // 599 gives 12248352, enough for the tests that expect no flush while adding their documents.
    QelIndexerSettings st;
    st.memoryBudget = 32 * s * s + 1280 * s;
    st.blockSetting = 4096;
    st.lengthSetKind = "QelRecordLenSet";
    return st;
}

struct Hit {
    int32_t document, field, position, count;
    // Compares all four members; the tests use it to compare whole hit vectors.
    bool operator==(const Hit& o) const {
        return document == o.document && field == o.field && position == o.position && count == o.count;
    }
};

// Owns the two page stores, the inverted file over them and the search context. create(), reopen()
// and openExisting() each leave a write transaction open, and nothing is committed until commit()
// or reopen() is called. The helpers that can fail with ASSERT return void, and such a failure
// leaves only the helper, not the calling test.
class IndexFiles {
public:
    IndexFiles() {
        // Run files get a directory apart from the stores, so that runFilesLeft() counts nothing
        // else.
        runDir_ = std::make_unique<ScratchDir>();
        qelSetTempFileDirectory(runDir_->path().c_str());
    }
    ~IndexFiles() {
        // The files are closed and the temporary directory setting is cleared before the members,
        // and with them the scratch directories, are destroyed.
        close();
        qelSetTempFileDirectory(nullptr);
    }
    void close() {
        // Users go before what they use: the context points at the inverted file, which works on
        // the two stores. The pointers are nulled, so a second close, such as the destructor's,
        // does nothing.
        delete context_;
        context_ = nullptr;
        inv_.reset();
        delete postings_;
        delete dictionary_;
        postings_ = dictionary_ = nullptr;
    }
    // A new inverted file, in a write transaction.
    void create() {
        // Call this on a fresh object: unlike the other two ways to open, it doesn't close what is
        // already open.
        static const uint32_t classes[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                                             4096, 8192, 16384, 32768, 65536, 131072, 524288};
        postings_ = new QelPageManager(dir_.file("post").c_str(), classes, 15, 20, 0, 512, 5, 0);
        dictionary_ = new QelPageManager(dir_.file("dict").c_str(), classes, 15, 20, 0, 512, 5, 0);
        ASSERT_EQ(postings_->result(), nullptr);
        ASSERT_EQ(dictionary_->result(), nullptr);
        ASSERT_EQ(postings_->start(1), 1);
        ASSERT_EQ(dictionary_->start(1), 1);
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, postings_, dictionary_, &keys_,
                                                 4096, 4096, 0);
        ASSERT_EQ(inv_->ctError(), nullptr) << codes(inv_->ctError());
        ASSERT_EQ(inv_->start(1, 0), nullptr);
        makeContext();
    }
    void commit() {
        // The inverted file commits before the stores beneath it, and each store must report ready
        // before its own commit.
        ASSERT_EQ(codes(inv_->commit()), "");
        for (QelPageManager* pm : {dictionary_, postings_}) {
            ASSERT_EQ(pm->ready(), nullptr);
            ASSERT_EQ(pm->commit(), nullptr);
        }
    }
    // Commits, then opens everything again in a new write transaction.
    void reopen() {
        commit();
        // New objects are built from the files, so what a test reads afterwards comes from the
        // stored index and not from state left in memory.
        close();
        postings_ = new QelPageManager(dir_.file("post").c_str(), 1, 5);
        dictionary_ = new QelPageManager(dir_.file("dict").c_str(), 1, 5);
        ASSERT_EQ(postings_->start(1), 1);
        ASSERT_EQ(dictionary_->start(1), 1);
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, postings_, dictionary_, &keys_, 0, 1);
        ASSERT_EQ(inv_->ctError(), nullptr) << codes(inv_->ctError());
        ASSERT_EQ(inv_->start(1, 0), nullptr);
        makeContext();
    }
    // Opens the committed files again after another process wrote them (a
    // transaction it left unfinished is rolled back), in a write
    // transaction.
    void openExisting() {
        close();
        postings_ = new QelPageManager(dir_.file("post").c_str(), 1, 5);
        dictionary_ = new QelPageManager(dir_.file("dict").c_str(), 1, 5);
        ASSERT_EQ(postings_->result(), nullptr);
        ASSERT_EQ(dictionary_->result(), nullptr);
        for (QelPageManager* pm : {postings_, dictionary_}) {
            // A start that doesn't return 1 is taken as a sign of an unfinished transaction. Each
            // store is handled by itself, since a killed process may have finished with one and
            // not the other, and both are recovered before the inverted file is built on them.
            if (pm->start(1) == 1) continue;
            ASSERT_EQ(codes(pm->recoverByAbort()), "");
            ASSERT_EQ(pm->start(1), 1);
        }
        inv_ = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, postings_, dictionary_, &keys_, 0, 1);
        ASSERT_EQ(inv_->ctError(), nullptr) << codes(inv_->ctError());
        ASSERT_EQ(inv_->start(1, 0), nullptr);
        makeContext();
    }
    void makeContext() {
        // The context holds a pointer to the current inverted file, so it is made anew after each
        // open. The old one must already be deleted by close(), because the pointer is simply
        // overwritten.
        QelSearchDatabase sd;
        sd.invertedFile = inv_.get();
        sd.languageSystem = &keys_;
        sd.fieldCount = 4;
        context_ = QelSearchContext::make(sd);
    }

    // The pointers are borrowed from the files open now, so an indexer made from them must not be
    // used after close() or reopen(). The field count matches the one in makeContext().
    QelIndexerDatabase database(long (*interrupt)() = nullptr) {
        QelIndexerDatabase d;
        d.invertedFile = inv_.get();
        d.languageSystem = utf8Frame();
        d.searchContext = context_;
        d.fieldCount = 4;
        d.interrupt = interrupt;
        return d;
    }
    std::unique_ptr<QelBufferedIndexer> indexer(const QelIndexerSettings& st, long mode = 0,
                                                long (*interrupt)() = nullptr) {
        VekMsg* m = nullptr;
        // A failure to build is recorded but doesn't stop the test, so callers check the returned
        // pointer before using it.
        std::unique_ptr<QelBufferedIndexer> ix(makeBufferedIndexer(database(interrupt), mode, st, &m));
        EXPECT_EQ(codes(m), "");
        return ix;
    }

    // Every dictionary entry: key bytes -> entry bytes.
    std::map<std::string, std::string> dictionaryEntries() {
        std::map<std::string, std::string> out;
        int32_t n = 0;
        EXPECT_EQ(inv_->entryCount(&n), nullptr);
        // An empty dictionary has no first entry to move to.
        if (n == 0) return out;
        VekMsg* m = inv_->moveTo(0, 0);
        QelBuffer key;
        int32_t count = 0;
        while (!m) {
            // Keys and entries are binary, so both are copied by length and may contain zero
            // bytes.
            out[std::string(reinterpret_cast<const char*>(inv_->currentKeyBytes()), inv_->currentKeyLength())] =
                std::string(reinterpret_cast<const char*>(inv_->currentData()), inv_->currentDataLength());
            m = inv_->nextTerm(key, &count);
        }
        // The loop stops on any message; only the end status means that every entry was read.
        EXPECT_TRUE(QelInvertedFile::isEndStatus(m)) << codes(m);
        return out;
    }
    // The hits of a stored list (entry bytes).
    std::vector<Hit> hitsOf(const uint8_t* bytes, size_t n) {
        std::vector<Hit> out;
        QelPostingsReader reader;
        int32_t used = 0;
        EXPECT_EQ(reader.setList(context_, bytes, n, &used), nullptr);
        Hit h{};
        VekMsg* m = nullptr;
        while (reader.nextHit(&h.document, &h.field, &h.position, &h.count, &m) == 0) out.push_back(h);
        // A non-zero return ends the loop for the end of the list and for an error alike; the
        // message tells them apart.
        EXPECT_EQ(m, nullptr);
        return out;
    }
    // The hits of the term whose text is given; empty when absent.
    std::vector<Hit> termHits(const std::string& term) {
        QelTextBuffer t = textOf(term);
        int32_t count = 0;
        VekMsg* m = inv_->findTerm(t, &count);
        if (m) {
            // Only "not found" counts as an absent term; another error fails the test, though the
            // result is still empty.
            EXPECT_EQ(m->errorCode(), kQelDictNotFound);
            return {};
        }
        // The entry is copied first, so decoding doesn't depend on the inverted file staying at
        // this term.
        std::string data(reinterpret_cast<const char*>(inv_->currentData()), inv_->currentDataLength());
        return hitsOf(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    std::string termEntry(const std::string& term) {
        QelTextBuffer t = textOf(term);
        int32_t count = 0;
        // An error becomes text such as "<12>", so a comparison with expected bytes fails and
        // shows the code.
        if (VekMsg* m = inv_->findTerm(t, &count)) return "<" + std::to_string(m->errorCode()) + ">";
        return std::string(reinterpret_cast<const char*>(inv_->currentData()), inv_->currentDataLength());
    }
    // The universal list (field 0 of the per-field page), or a field's
    // numeric list.
    std::vector<Hit> fieldHits(uint16_t field) {
        VekMsg* m = nullptr;
        const uint8_t* list = inv_->findFieldPostings(field, &m);
        EXPECT_EQ(m, nullptr);
        // Null without a message means the field has no list.
        if (!list) return {};
        std::string data(reinterpret_cast<const char*>(list), inv_->currentDataLength());
        return hitsOf(reinterpret_cast<const uint8_t*>(data.data()), data.size());
    }
    std::string fieldEntry(uint16_t field) {
        VekMsg* m = nullptr;
        const uint8_t* list = inv_->findFieldPostings(field, &m);
        if (!list) return "";
        return std::string(reinterpret_cast<const char*>(list), inv_->currentDataLength());
    }
    // Names of scratch files left in the run directory.
    long runFilesLeft() const {
        long n = 0;
        for (auto& e : std::filesystem::directory_iterator(runDir_->path())) {
            (void)e;
            ++n;
        }
        return n;
    }

    QelInvertedFile* inv() { return inv_.get(); }
    QelPageManager* postingsStore() { return postings_; }
    QelSearchContext* context() { return context_; }
    const std::string& dir() const { return dir_.path(); }

private:
    // Declared first and so destroyed last, after everything that works on the files in it.
    ScratchDir dir_;
    std::unique_ptr<ScratchDir> runDir_;
    QelLanguageTermKeys keys_{utf8Frame()};
    QelPageManager* postings_ = nullptr;
    QelPageManager* dictionary_ = nullptr;
    std::unique_ptr<QelInvertedFile> inv_;
    QelSearchContext* context_ = nullptr;
};

// Feeds one field's text of a document, then its universal posting.
inline long addDocument(QelBufferedIndexer& ix, uint32_t doc, const std::string& text, int remove = 0,
                        uint16_t field = 1) {
    // The calls must keep this order: begin, text, universal posting, end. For a removal, pass the
    // text that was added, as the postings to remove are worked out from it.
    QelTextBuffer t = textOf(text);
    EXPECT_EQ(ix.beginRecord(static_cast<long>(text.size())), nullptr);
    long before = remove ? ix.wordsRemoved() : ix.wordsAdded();
    long n = ix.addText(doc, field, remove, 1, t);
    EXPECT_GE(n, 0);
    // The counters run over the indexer's whole life, so the document's share is a difference: 120
    // before and 160 after means 40 words. Only recordAdded() takes it.
    long words = (remove ? ix.wordsRemoved() : ix.wordsAdded()) - before;
    VekMsg* m = remove ? ix.recordRemoved(doc) : ix.recordAdded(words, doc);
    EXPECT_EQ(codes(m), "");
    EXPECT_EQ(ix.endRecord(), nullptr);
    return n;
}

}  // namespace indexer_test

#endif
