// Helpers for the schema value tests: result numbers and arguments, a
// processor that records reported warnings, and parsing from a string.
#ifndef QEL_TESTS_SCHEMA_SCHEMA_TEST_UTIL_H
#define QEL_TESTS_SCHEMA_SCHEMA_TEST_UTIL_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "qel/interopbuffer.h"
#include "qel/schemaelt.h"
#include "qel/vekerror.h"
#include "schema/schemaeltrep.h"

// Every test program of the schema values checks, when its tests are done,
// that no representation outlived them (a reference count left too high).
class SchemaLeakCheck : public ::testing::Environment {
public:
    void SetUp() override { live_ = QelSchemaEltRep::LiveCount(); }
    void TearDown() override {
        EXPECT_EQ(QelSchemaEltRep::LiveCount(), live_) << "schema representations leaked";
    }

private:
    long live_ = 0;
};
inline ::testing::Environment* const kSchemaLeakCheck =
    ::testing::AddGlobalTestEnvironment(new SchemaLeakCheck);

inline int32_t codeOf(VekMsg* m) { return m ? m->errorCode() : 0; }

inline std::string argOf(VekMsg* m, int i = 0) {
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    return a && a->argument(i) ? a->argument(i) : "";
}

// The process's error context, made (and kept) on first use.
inline VekErrorContext* processContext() {
    static VekErrorContext* ctx = VekErrorInit();
    return ctx;
}

// Consumes every reported result, keeping its number and first argument.
class WarningRecorder : public VekErrorProcessor {
public:
    WarningRecorder() : VekErrorProcessor(processContext()) {}
    VekMsg* process(VekMsg* m) override {
        seen.emplace_back(m->errorCode(), argOf(m));
        return nullptr;
    }
    std::vector<std::pair<int32_t, std::string>> seen;
};

// Parses one value of text from pos (ParseValue).
inline VekMsg* parseText(const std::string& text, QelSchemaElt& out, int32_t* pos = nullptr,
                         QelSchemaElt::ParseMode mode = QelSchemaElt::ParseValue) {
    int32_t p = pos ? *pos : 0;
    VekMsg* r = out.readFrom(text.data(), static_cast<int32_t>(text.size()), p, mode);
    if (pos) *pos = p;
    return r;
}

// The parsed value; a failing parse fails the test through an empty handle.
inline QelSchemaElt parsed(const std::string& text) {
    QelSchemaElt e;
    return parseText(text, e) ? QelSchemaElt() : e;
}

// The binary form of a value.
inline std::string stored(const QelSchemaElt& e) {
    std::string bytes(e.storageSize(), '\0');
    QelInteropBuffer b(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (e.storeTo(b) || !b.isOk() || b.pos() != static_cast<int32_t>(bytes.size())) return "<store failed>";
    return bytes;
}

// Reads a value from bytes; the result of restoreFrom.
inline VekMsg* restored(const std::string& bytes, QelSchemaElt& out) {
    std::string copy = bytes;
    QelInteropBuffer b(copy.data(), static_cast<int64_t>(copy.size()));
    return out.restoreFrom(b);
}

// Builds bytes from big-endian words and raw text pieces.
class Words {
public:
    Words& w(uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) s_.push_back(static_cast<char>((v >> s) & 0xFF));
        return *this;
    }
    Words& raw(const std::string& t) {
        s_ += t;
        return *this;
    }
    const std::string& str() const { return s_; }

private:
    std::string s_;
};

inline std::string hexOf(const std::string& s) {
    static const char k[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out.push_back(k[c >> 4]);
        out.push_back(k[c & 15]);
    }
    return out;
}

#endif
