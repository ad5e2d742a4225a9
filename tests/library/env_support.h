// An environment started through sInit in a scratch directory, with one
// database registered (closed) in its list, what its callbacks were sent,
// and hierarchy source lines in their fixed columns.
#ifndef QEL_TESTS_LIBRARY_ENV_SUPPORT_H
#define QEL_TESTS_LIBRARY_ENV_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "library/database.h"
#include "library/dblist.h"
#include "library/environment.h"
#include "qel25m.h"
#include "support/scratch_dir.h"

namespace envtest {

struct Sent {
    std::vector<std::string> internal, warn, info;
    static Sent& now() {
        static Sent s;
        return s;
    }
    void clear() { internal.clear(), warn.clear(), info.clear(); }
    static bool has(const std::vector<std::string>& v, const std::string& part) {
        for (const std::string& s : v)
            if (s.find(part) != std::string::npos) return true;
        return false;
    }
    bool internalHas(long n) const {
        char tag[16];
        std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
        return has(internal, tag);
    }
    bool warned(const std::string& part) const { return has(warn, part); }
};
inline void onInternal(char* t) { Sent::now().internal.push_back(t); }
inline void onWarn(char* t) { Sent::now().warn.push_back(t); }
inline void onInfo(char* t) { Sent::now().info.push_back(t); }

// The storage keys of a file of the database folder: its name as the
// container key, nothing else.
inline sSTORAGEKEYtag containerKeys(const std::string& file) {
    sSTORAGEKEYtag k;
    std::memset(&k, 0, sizeof k);
    std::memcpy(k.containerKey, file.data(), file.size());
    k.containerLength = static_cast<int32_t>(file.size());
    return k;
}

// Starts the library over a temporary folder with the three callbacks above.
inline QelEnvironment* startEnvironment(const std::string& tempDir) {
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = onInternal;
    r.warnMsg = onWarn;
    r.infoMsg = onInfo;
    return sInit(QEL_TEST_LIBDIR, nullptr, tempDir.c_str(), &r);
}

// One source line of a hierarchy: the level digit, then the node's columns.
inline std::string heirLine(int level, const std::string& text, long start, long end, char cont = ' ') {
    std::string cols(147, ' ');
    cols.replace(0, text.size(), text);
    char num[16];
    std::snprintf(num, sizeof num, "%7ld", start);
    cols.replace(132, 7, num);
    std::snprintf(num, sizeof num, "%7ld", end);
    cols.replace(139, 7, num);
    cols[146] = cont;
    return std::to_string(level) + cols + "\n";
}

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        env = startEnvironment(dir.path());
        ASSERT_NE(env, nullptr);
        ASSERT_EQ(sAddDBL(env, "db", dir.file("db").c_str(), nullptr), 1);
        db = env->databaseList()->find("db");
        ASSERT_NE(db, nullptr);
    }
    void TearDown() override {
        if (env) sQuit(env);
    }
    // Builds the hierarchy file `name` of the database's folder from lines.
    long build(const std::string& name, const std::string& source) {
        dir.put("src.txt", source);
        return sCreateHeirDB(db, "src.txt", name.c_str());
    }
    Sent& sent() { return Sent::now(); }

    ScratchDir dir;
    QelEnvironment* env = nullptr;
    iDB* db = nullptr;
};

// What a writer killed mid-transaction left, recovered (its commit
// finished or undone, as the database's state says), checked by an update
// transaction that then starts and is aborted.
inline void recoverWriter(iDB* db) {
    long code = -1;
    sTRANSACTIONtag* t = sStartTransDB(db, 1, &code);
    if (!t) {
        ASSERT_EQ(code, 3);
        EXPECT_GT(sRecoverCommitDB(db) + sRecoverAbortDB(db), 0);
        t = sStartTransDB(db, 1, &code);
    }
    ASSERT_NE(t, nullptr) << code;
    EXPECT_GT(sAbortTransDB(t), 0);
}

}  // namespace envtest

#endif
