// Helpers of the settings tests: the library directory's message file (the
// schema-key keywords are its texts), a processor that records reported
// results, and system-defaults files made to measure.
#ifndef QEL_TESTS_SCHEMA_SETTINGS_SUPPORT_H
#define QEL_TESTS_SCHEMA_SETTINGS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "qel/vekerror.h"

// The process's error context, made when there is none yet.
inline VekErrorContext* processContext() {
    VekErrorContext* ctx = VekGetErrorContext();
    return ctx ? ctx : VekErrorInit();
}

// Opens the generated library directory's qel.vkx as the primary message
// file (once per process); 1 when it is open. Objects that read keywords
// when they are made (the definition collector) need it first, so fixtures
// call it from a member initialiser.
inline int openLibraryMessages() {
    return processContext()->openVkx(QEL_TEST_LIBDIR, "qel") == nullptr;
}
inline void useLibraryMessages() { ASSERT_TRUE(openLibraryMessages()); }

// Records every reported result (numbers and texts) instead of printing it.
class ReportRecorder : public VekErrorProcessor {
public:
    ReportRecorder() { activate(processContext()); }
    ~ReportRecorder() override { deactivate(); }
    VekMsg* process(VekMsg* msg) override {
        codes.push_back(msg->errorCode());
        texts.push_back(msg->text());
        return nullptr;
    }
    int count(int32_t code) const {
        int n = 0;
        for (int32_t c : codes) n += c == code;
        return n;
    }

    std::vector<int32_t> codes;
    std::vector<std::string> texts;
};

// The chain of result numbers from a result down through its causes.
inline std::vector<int32_t> resultChain(VekMsg* r) {
    std::vector<int32_t> chain;
    for (; r && chain.size() < 16; r = r->previous()) chain.push_back(r->errorCode());
    return chain;
}

// The text of a defaults file: lines 0 to count - 1, line k written as its
// number, a blank and the text given for it (the number alone when none).
// The version and the operator names are filled in unless given.
inline std::string defaultsText(std::map<int, std::string> strings, int count = 301) {
    const std::map<int, std::string> base = {{2, "25.00.524"}, {3, "and"},   {53, "or"},
                                             {54, "and"},      {56, "adj"},  {234, "near"},
                                             {236, "same"},    {272, "10000"}};
    for (const auto& [n, text] : base) strings.emplace(n, text);
    std::string out;
    for (int k = 0; k < count; ++k) {
        out += std::to_string(k);
        auto it = strings.find(k);
        if (it != strings.end() && !it->second.empty()) out += " " + it->second;
        out += "\n";
    }
    return out;
}

#endif
