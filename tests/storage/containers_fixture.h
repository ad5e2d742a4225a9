// What the record-container tests share: a page store in a temporary
// directory with a write transaction open, and a message sink whose
// "err_msgs.qel" gives every number the text "%1|%2|%3", so that a test sees
// each message's number and arguments ("[ERR 2405] 5|rel|\n").
#ifndef QEL_TESTS_STORAGE_CONTAINERS_FIXTURE_H
#define QEL_TESTS_STORAGE_CONTAINERS_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/errorhandler_msgfile.h"
#include "library/libraryglobal.h"
#include "pagestore_workload.h"
#include "qel/errorhandler.h"
#include "storage/pagemanager.h"
#include "support/console_capture.h"

namespace containers {

inline std::vector<std::string>& messages() {
    static std::vector<std::string> m;
    return m;
}
inline void onInternal(char* t) { messages().push_back(t); }

// The message as the sink delivers it: "[ERR nnnn] a|b|c\n".
inline std::string msg(long n, const std::string& a = "", const std::string& b = "",
                       const std::string& c = "") {
    char tag[16];
    std::snprintf(tag, sizeof tag, "[ERR %04ld] ", n);
    return tag + a + "|" + b + "|" + c + "\n";
}

class ContainerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        messages().clear();
        std::string lines;
        for (long n : {0L, 2401L, 2402L, 2404L, 2405L, 2406L, 2407L, 2408L, 2409L, 2411L,
                       2412L, 2413L, 2415L, 2428L, 2429L, 2430L, 2431L, 2441L, 2442L, 2443L,
                       2444L, 2445L, 2446L, 3118L, 3142L, 3148L, 3149L, 4014L})
            lines += std::to_string(n) + " %1|%2|%3\n";
        std::ofstream(dir.file("err_msgs.qel"), std::ios::binary) << lines;
        global = new QelLibraryGlobal(dir.file("").c_str(), dir.file("").c_str());
        handler = new QelErrorHandler(nullptr, nullptr, onInternal);
        openStore(true);
    }
    void TearDown() override {
        delete pm;
        delete handler;
        qel_sink::forgetMessageFile();
        delete global;
    }

    // A new store (create) or the stored one again, with a write
    // transaction open.
    void openStore(bool create) {
        delete pm;
        pm = create ? workload::createStore(dir.file("store"))
                    : new QelPageManager(dir.file("store").c_str(), 1, 5);
        ASSERT_EQ(pm->ctError(), nullptr) << workload::msgText(pm->ctError());
        ASSERT_EQ(pm->start(1), 1);
    }
    // Readies and commits the page store (the files must be readied first)
    // and opens the next write transaction.
    void commit(bool again = true) {
        ASSERT_EQ(pm->ready(), nullptr);
        ASSERT_EQ(pm->commit(), nullptr);
        if (again) {
            ASSERT_EQ(pm->start(1), 1);
        }
    }

    workload::TempDir dir;
    QelLibraryGlobal* global = nullptr;
    QelErrorHandler* handler = nullptr;
    QelPageManager* pm = nullptr;
};

}  // namespace containers

#endif
