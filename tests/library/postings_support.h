// What a database's inverted file stores, read back for the tests: a read
// transaction with a search context, the hits of one stored list, and every
// term's key with its stored entry.
#ifndef QEL_TESTS_LIBRARY_POSTINGS_SUPPORT_H
#define QEL_TESTS_LIBRARY_POSTINGS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "library/database.h"
#include "qel25m.h"

namespace postingstest {

// A read transaction of the database and a search context over its
// inverted file, committed when it goes.
class Reading {
public:
    Reading(iDB* db, int32_t fieldCount) {
        long code = -1;
        t_ = sStartTransDB(db, 0, &code);
        if (!t_) {
            ADD_FAILURE() << "no read transaction " << code;
            return;
        }
        inv = db->invertedFile();
        QelSearchDatabase sd;
        sd.invertedFile = inv;
        sd.languageSystem = inv->languageSystem();
        sd.fieldCount = fieldCount;
        ctx = QelSearchContext::make(sd);
    }
    ~Reading() {
        delete ctx;
        if (!t_) return;
        EXPECT_GT(sReadyCommitTransDB(t_), 0);
        EXPECT_GT(sCommitTransDB(t_, nullptr), 0);
    }
    Reading(const Reading&) = delete;
    Reading& operator=(const Reading&) = delete;
    explicit operator bool() const { return t_ != nullptr; }

    QelInvertedFile* inv = nullptr;
    QelSearchContext* ctx = nullptr;

private:
    sTRANSACTIONtag* t_ = nullptr;
};

struct StoredHit {
    int32_t document, field, position, count;
};

// The hits of a stored list of n bytes. The bytes are copied first: the
// inverted file's current data moves with its next read.
inline std::vector<StoredHit> hitsOf(QelSearchContext* ctx, const uint8_t* bytes, size_t n) {
    std::vector<StoredHit> hits;
    const std::string copy(reinterpret_cast<const char*>(bytes), n);
    QelPostingsReader reader;
    int32_t used = 0;
    EXPECT_EQ(reader.setList(ctx, reinterpret_cast<const uint8_t*>(copy.data()), copy.size(), &used), nullptr);
    StoredHit h{};
    VekMsg* m = nullptr;
    while (reader.nextHit(&h.document, &h.field, &h.position, &h.count, &m) == 0) hits.push_back(h);
    EXPECT_EQ(m, nullptr);
    return hits;
}

// Every term's key and stored entry, in key order (in a transaction the
// caller started).
inline std::vector<std::pair<std::string, std::string>> storedEntries(QelInvertedFile* inv) {
    std::vector<std::pair<std::string, std::string>> out;
    int32_t entries = 0;
    EXPECT_EQ(inv->entryCount(&entries), nullptr);
    if (entries <= 0) return out;
    VekMsg* m = inv->moveTo(0, 0);
    QelBuffer key;
    int32_t count = 0;
    while (!m) {
        out.emplace_back(std::string(reinterpret_cast<const char*>(inv->currentKeyBytes()), inv->currentKeyLength()),
                         std::string(reinterpret_cast<const char*>(inv->currentData()), inv->currentDataLength()));
        m = inv->nextTerm(key, &count);
    }
    EXPECT_TRUE(QelInvertedFile::isEndStatus(m));
    vkIgnore(m);
    return out;
}

}  // namespace postingstest

#endif
