// Shared set-up of the search and hit tests: an environment started through
// sInit in a scratch directory, databases created through sCreateDB, and
// documents indexed into them by driving record indexing over the
// database's own files inside an update transaction of the handle.
#ifndef QEL_TESTS_LIBRARY_SEARCH_SUPPORT_H
#define QEL_TESTS_LIBRARY_SEARCH_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/indexer.h"
#include "engine/invertedfile.h"
#include "engine/recordindexing.h"
#include "language/languagesystem.h"
#include "library/database.h"
#include "library/dbschema.h"
#include "library/environment.h"
#include "qel/schema.h"
#include "qel25m.h"
#include "records/recordclass.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "schema/fieldtable.h"
#include "env_support.h"
#include "support/scratch_dir.h"

namespace searchtest {

// The messages the environment sent, as the environment tests collect them.
using envtest::onInfo;
using envtest::onInternal;
using envtest::onWarn;
using envtest::Sent;

inline QelEnvironment* startEnvironment(const std::string& dir) {
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = onInternal;
    r.warnMsg = onWarn;
    r.infoMsg = onInfo;
    return sInit(QEL_TEST_LIBDIR, nullptr, dir.c_str(), &r);
}

// Indexes texts as new documents 1, 2, ... of an open database, in one
// update transaction of its handle: 1 when committed.
inline int indexDocuments(iDB* db, const std::string& folder, const std::vector<std::string>& texts,
                          const std::string& prefix = "doc") {
    if (db->startTransaction(1) != 1) return 0;
    QelRecordIndexing* indexing = db->recordIndexing();
    int ok = indexing ? 1 : 0;
    void* handle = static_cast<QelRecordDatabase*>(db);
    for (size_t i = 0; ok && i < texts.size(); ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%03zu.txt", prefix.c_str(), i + 1);
        std::FILE* out = std::fopen((folder + "/" + name).c_str(), "wb");
        if (!out) {
            ok = 0;
            break;
        }
        std::fwrite(texts[i].data(), 1, texts[i].size(), out);
        std::fclose(out);
        QelRecordKeys keys(db->errHandler());
        keys.setCntnr(name, static_cast<long>(std::strlen(name)));
        if (!QelRecordClass::FindRecordClass(db->errHandler(), handle, keys)) ok = 0;
        QelViewableMixin* r = ok ? QelRecordClass::MakeInstance(db->errHandler(), keys, handle, 0, nullptr) : nullptr;
        if (!r || indexing->indexRecord(r, 0) <= 0) ok = 0;
        if (r) r->unlink();
    }
    // The commit writes the indexer's buffered postings first.
    if (!ok || !db->prepareCommit() || db->commitTransaction() <= 0) {
        db->abortTransaction();
        return 0;
    }
    return 1;
}

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        env = startEnvironment(dir.path());
        ASSERT_NE(env, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    // A new database (open for update, no transaction), or null.
    iDB* create(const char* name) {
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "%s", name);
        std::snprintf(st.path, sizeof st.path, "%s/%s", dir.path().c_str(), name);
        if (sCreateDB(env, nullptr, &st) != 1) return nullptr;
        return st.db;
    }
    iDB* createWith(const char* name, const std::vector<std::string>& texts) {
        iDB* db = create(name);
        EXPECT_NE(db, nullptr);
        if (!db) return nullptr;
        EXPECT_EQ(indexDocuments(db, dir.path(), texts, name), 1);
        return db;
    }
    iDB* virtualDb() { return reinterpret_cast<iDB*>(env); }
    Sent& sent() { return Sent::now(); }

    // Every (document, score) the hit calls hand out from here on.
    struct Row {
        iDB* db;
        int32_t score, document;
    };
    std::vector<Row> readAll(iDB* db) {
        std::vector<Row> out;
        int32_t row[8];
        for (iDB* from; (from = sGetResultsNDB(db, row, 8)) != nullptr;) out.push_back({from, row[0], row[1]});
        return out;
    }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
};

}  // namespace searchtest

#endif
