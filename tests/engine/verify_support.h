// The verification of an inverted file as the engine tests run it: an error
// handler that keeps what the walk sends, and the check that a file (one
// reopened after a power cut, say) verifies clean.
#ifndef QEL_TESTS_ENGINE_VERIFY_SUPPORT_H
#define QEL_TESTS_ENGINE_VERIFY_SUPPORT_H

#include <string>
#include <vector>

#include "engine/indexverifier.h"
#include "engine/invertedfile.h"
#include "engine/searchcontext.h"
#include "qel/errorhandler.h"

namespace verify_test {

// What the handler was sent, by callback.
struct Sent {
    std::vector<std::string> info, warn, internal;
    void clear() { info.clear(), warn.clear(), internal.clear(); }
    static Sent& now() {
        static Sent s;
        return s;
    }
    // The numbers of the internal messages, in order.
    std::vector<long> numbers() const {
        std::vector<long> out;
        for (const std::string& s : internal)
            if (s.rfind("[ERR ", 0) == 0) out.push_back(std::stol(s.substr(5, 4)));
        return out;
    }
    std::string all() const {
        std::string out;
        for (const auto* v : {&internal, &warn})
            for (const std::string& s : *v) out += s;
        return out;
    }
};
inline void onInfo(char* t) { Sent::now().info.push_back(t); }
inline void onWarn(char* t) { Sent::now().warn.push_back(t); }
inline void onInternal(char* t) { Sent::now().internal.push_back(t); }

inline QelErrorHandler& handler() {
    static QelErrorHandler h(onInfo, onWarn, onInternal, QEL_TEST_LIBDIR, nullptr);
    return h;
}

// Every entry and every hit checked (postings decoded by a search context
// of the file's own), without an error limit, documents 1 to highest and
// fields 1 to fields in range: "" when the file is sound, else the result
// and what was reported.
inline std::string verifyClean(QelInvertedFile& inv, int32_t fields, int32_t highest) {
    Sent::now().clear();
    QelSearchDatabase database;
    database.invertedFile = &inv;
    database.fieldCount = fields;
    QelSearchContext context(database);
    QelVerifySettings s;
    s.flags = QelVerifySettings::kHits | QelVerifySettings::kNoErrorLimit;
    s.fieldCount = fields;
    s.highestDocument = highest;
    const long r = qelVerifyIndex(inv, &context, handler(), s);
    return r == 0 ? std::string() : "result " + std::to_string(r) + ": " + Sent::now().all();
}

}  // namespace verify_test

#endif
