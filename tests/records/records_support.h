// What the record tests share: the installation's settings (optionally with
// some system strings replaced), a message sink that keeps the numbers of
// the internal messages, a plain database over a scratch directory, and the
// built-in classes registered for the test and removed after it.
#ifndef QEL_TESTS_RECORDS_RECORDS_SUPPORT_H
#define QEL_TESTS_RECORDS_RECORDS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "qel/errorhandler.h"
#include "qel/schemasys.h"
#include "qel/system_strings.h"
#include "qel/textbuffer.h"
#include "records/factories.h"
#include "records/recorddatabase.h"
#include "records/recordkeys.h"
#include "records/views.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace rectest {

inline std::vector<long>& codes() {
    static std::vector<long> c;
    return c;
}
inline std::vector<std::string>& texts() {
    static std::vector<std::string> t;
    return t;
}
inline void onInternal(char* t) {
    texts().push_back(t);
    long n = -1;
    if (std::sscanf(t, "[ERR %ld]", &n) == 1) codes().push_back(n);
}
inline void onOther(char* t) { texts().push_back(t); }

inline int countOf(long code) {
    int n = 0;
    for (long c : codes()) n += c == code;
    return n;
}

// The installation's "defaults.qel" with the given strings replaced, loaded
// as the process's system schema.
inline void loadSettings(const ScratchDir& dir, const std::map<long, std::string>& replace) {
    std::ifstream in(std::string(QEL_TEST_LIBDIR) + "/defaults.qel", std::ios::binary);
    std::string out, line;
    while (std::getline(in, line)) {
        long n = std::atol(line.c_str());
        auto it = replace.find(n);
        if (it != replace.end()) line = std::to_string(n) + " " + (it->second.empty() ? "NULL" : it->second);
        out += line + "\n";
    }
    dir.put("defaults.qel", out);
    VekErrorContext* ctx = VekGetErrorContext();
    if (!ctx) ctx = VekErrorInit();
    ASSERT_EQ(ctx->openVkx(QEL_TEST_LIBDIR, "qel"), nullptr);
    static std::vector<QelSchema_Sys*> held;  // for the test program's life
    auto* sys = new QelSchema_Sys(dir.path().c_str(), "defaults.qel");
    sys->addReference();
    held.push_back(sys);
    ASSERT_EQ(sys->load(), nullptr);
}

class Environment : public QelRecordEnvironment {
public:
    explicit Environment(QelErrorHandler* eh) : eh_(eh) {}
    QelErrorHandler* recordErrorHandler() override { return eh_; }

private:
    QelErrorHandler* eh_;
};

inline std::string str(const QelTextBuffer& b) { return std::string(static_cast<const char*>(b), b.length()); }

class RecordsTest : public ::testing::Test {
protected:
    // Settings to replace before anything is registered.
    virtual std::map<long, std::string> settings() const { return {}; }
    virtual std::vector<QelPlainRecordDatabase::Field> fields() const { return {}; }
    virtual bool registerBuiltins() const { return true; }

    void SetUp() override {
        // Either the installation's settings or a copy with some replaced,
        // never both: a replaced system schema would be left unreachable.
        std::map<long, std::string> s = settings();
        if (s.empty()) {
            ASSERT_TRUE(useInstalledSettings());
        } else {
            loadSettings(settingsDir, s);
        }
        codes().clear();
        texts().clear();
        eh = new QelErrorHandler(onOther, onOther, onInternal, QEL_TEST_LIBDIR);
        env = new Environment(eh);
        VekMsg* r = nullptr;
        db = new QelPlainRecordDatabase(r, "testdb", dir.file("test.qdb"), fields());
        ASSERT_EQ(r, nullptr) << VekResultMessage(r, "", ": ", "").c_str();
        if (registerBuiltins()) {
            ASSERT_EQ(startRecordReaders(env), 1);
        }
        ASSERT_EQ(QelRecordClass::Startup(eh, db), 1);
        codes().clear();
    }
    void TearDown() override {
        QelRecordClass::Shutdown(eh, db);
        destructRecordAndViewClasses(env);
        quitReaderLibraries(env);
        delete db;
        delete env;
        delete eh;
    }

    // Keys naming a file of the scratch directory, the rest not given.
    QelRecordKeys keysFor(const std::string& name) {
        QelRecordKeys k(eh);
        k.setCntnr(name.c_str(), static_cast<long>(name.size()));
        return k;
    }
    // A view of the pair over the record the keys name (found and made
    // through the registries), or null.
    QelViewableMixin* stack(QelRecordKeys& keys, const char* protocol, const char* policy) {
        return QelViewClass::CreateViewStack(eh, protocol, policy, keys, db, 1);
    }
    // Every line of a text-lines view with its field.
    std::vector<std::pair<long, std::string>> lines(QelTextLinesMixin* t, long capacity = 256) {
        std::vector<std::pair<long, std::string>> out;
        QelTextBuffer b(capacity);
        for (long f; (f = t->readLine(b)) > 0;) out.emplace_back(f, str(b));
        return out;
    }

    ScratchDir settingsDir;
    ScratchDir dir;
    QelErrorHandler* eh = nullptr;
    Environment* env = nullptr;
    QelPlainRecordDatabase* db = nullptr;
};

}  // namespace rectest

#endif
