// Fuzz target: the query parser, the plan builder and the run of the plan
// over a small index. Any text is a query or a numbered failure: no crash,
// no endless loop, and every document found is one of the index. The first
// byte chooses the form of the rest: 0 the bytes as query text, otherwise
// each byte picks a token of the query vocabulary (keywords, markers,
// brackets, words, numbers, field names, blanks).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "../engine/query_support.h"
#include "fuzz_checks.h"

namespace {

querytest::QueryIndex* fuzzIndex() {
    static querytest::QueryIndex* index = [] {
        FUZZ_CHECK(querytest::startSettings(QEL_FUZZ_LIBDIR));
        char dir[] = "/tmp/qelqueryfuzzXXXXXX";
        FUZZ_CHECK(mkdtemp(dir) != nullptr);
        auto* ix = new querytest::QueryIndex(dir, QEL_FUZZ_LIBDIR, {"TITLE", "BODY", "YEAR"}, "the\nof\n");
        FUZZ_CHECK(ix->ready());
        ix->database().groups.push_back({"text", {1, 2}});
        ix->setNumericField(3);
        std::vector<querytest::Document> docs = {
            {1, {{1, "cat dog"}, {2, "red fish"}, {3, "1990"}}},
            {2, {{1, "dog cat"}, {2, "the blue fish of 7"}, {3, "1989"}}},
            {3, {{1, "and or not"}, {2, "cat a b dog e-mail"}, {3, "2000"}}},
        };
        FUZZ_CHECK(ix->index(docs) == nullptr);
        return ix;
    }();
    return index;
}

const char* const kVocabulary[] = {
    "and", "or", "not", "notsame", "adj", "w/", "near", "near/", "same", "same/", "atleast", "(", ")",
    "{", "}", "\"", "-", "'", ".", "@", ":", "<=", ">=", "<", ">", "=", "!=", "?", "*", "%", "++",
    "+", "!", "$", "#", "#(", "like", "~", "all", "title", "body", "year", "text", "cat", "dog",
    "fish", "the", "of", "a", "b", "7", "007", "1990", "0", "1", "3", " ", " ", ",", "zebra",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 4096) return 0;
    querytest::QueryIndex* ix = fuzzIndex();
    std::string query;
    if (data[0] == 0) {
        query.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        const size_t n = sizeof kVocabulary / sizeof kVocabulary[0];
        for (size_t i = 1; i < size; ++i) {
            query += kVocabulary[data[i] % n];
            if (data[i] & 0x80) query += ' ';
        }
    }
    int32_t code = 0;
    std::vector<int32_t> docs = ix->search(query, &code);
    if (code != 0) {
        FUZZ_CHECK(docs.size() == 1 && docs[0] == -1);
        return 0;
    }
    for (size_t i = 0; i < docs.size(); ++i) {
        FUZZ_CHECK(docs[i] >= 1 && docs[i] <= 3);
        if (i > 0) FUZZ_CHECK(docs[i] < docs[i - 1]);
    }
    return 0;
}
