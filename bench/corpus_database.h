// The benchmark corpus made into a database as a client makes one: the
// library started over a folder with the given message callbacks, database
// "corpus" created there (sCreateDB), every corpus file added in name order
// through sAddRecordDB as documents 1, 2, ..., and all committed in one
// update transaction.
#ifndef QEL_BENCH_CORPUS_DATABASE_H
#define QEL_BENCH_CORPUS_DATABASE_H

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_support.h"
#include "qel25m.h"

namespace qelbench {

struct CorpusDatabase {
    QelEnvironment* env = nullptr;  // null when the library did not start
    iDB* db = nullptr;              // null unless the corpus was committed
};

inline CorpusDatabase makeCorpusDatabase(const std::string& dir, void (*message)(char*), void (*info)(char*)) {
    CorpusDatabase out;
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = message;
    r.warnMsg = message;
    r.infoMsg = info;
    out.env = sInit(QEL_BENCH_LIBDIR, nullptr, dir.c_str(), &r);
    if (!out.env) return out;
    sDBSTATUStag st{};
    std::snprintf(st.name, sizeof st.name, "corpus");
    std::snprintf(st.path, sizeof st.path, "%s/corpus", dir.c_str());
    if (sCreateDB(out.env, nullptr, &st) != 1) return out;
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(st.db, 1, &code);
    if (!t) return out;
    const Corpus& c = corpus();
    for (size_t i = 0; i < c.names.size(); ++i) {
        sSTORAGEKEYtag k{};
        const std::string& name = c.names[i];
        if (name.size() >= sizeof k.containerKey) {
            sAbortTransDB(t);
            return out;
        }
        std::memcpy(k.containerKey, name.data(), name.size());
        k.containerLength = static_cast<int32_t>(name.size());
        if (sAddRecordDB(t, &k) != static_cast<long>(i + 1)) {
            sAbortTransDB(t);
            return out;
        }
    }
    sTRANSSTATtag stats;
    if (sProcessTransDB(t) <= 0 || sReadyCommitTransDB(t) <= 0 || sCommitTransDB(t, &stats) <= 0) return out;
    out.db = st.db;
    return out;
}

}  // namespace qelbench

#endif
