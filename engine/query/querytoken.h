// QelQueryToken: one token of a parsed query, as the parser hands it to the
// plan builder.
#ifndef QEL_ENGINE_QUERY_QUERYTOKEN_H
#define QEL_ENGINE_QUERY_QUERYTOKEN_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QelHitTable;
class QelLanguageSystem;

// One gap of a wildcard or fuzzy term and the text after it.
struct QelPatternItem {
    int32_t leading = 0;  // characters before the first gap that match exactly (first item only)
    int32_t minimum = 0;  // characters in the gap, at least
    int32_t maximum = 0;  // at most (999: any number; a fuzzy term's similarity percentage)
    std::string text;     // the text that follows the gap
};

struct QelQueryToken {
    QelQueryToken() = default;
    QelQueryToken(const QelQueryToken&) = delete;
    QelQueryToken& operator=(const QelQueryToken&) = delete;
    ~QelQueryToken();

    int32_t numeric = 0;      // distance, count, document number or number value
    int32_t argumentSet = 0;  // 1 when numeric is set
    int32_t mode = 0;         // 0, 27 stem it, 28 exact (also every number)
    int32_t precedence = 0;
    int32_t operatorClass = 0;
    int32_t kind = 0;
    int32_t baseKind = 0;     // what the tokenizer saw: 2 word, 3 number, 4 stop word, 5 delimiters
    int32_t start = 0;        // byte offset of the first byte in the query text
    int32_t end = 0;          // of the last byte
    std::vector<bool> fields; // bit k: field k (field names and restrictions)
    QelHitTable* table = nullptr;  // a reference (stored results)
    std::string typed;        // a number as typed
    std::string text;         // what is searched: canonized; a number right-justified
    std::vector<QelPatternItem> pattern;

    // The numeric argument when set; 0 for an empty text; the text's number;
    // else -1.
    int32_t numericArgument(const QelLanguageSystem* ls) const;
    void addPatternItem(int32_t leading, int32_t minimum, int32_t maximum, const std::string& text);
    // Drops a held table.
    void setTable(QelHitTable* t);
    // The kind a keyword reverts to when it is not used as one.
    void revert() { kind = baseKind; precedence = 0; operatorClass = 0; }
};

using QelTokenPtr = std::unique_ptr<QelQueryToken>;

// What a search tells the client about its query without failing: a part
// the parser or the plan builder left out or read as words. A message
// number of the query's range and its two texts.
struct QelQueryNote {
    int32_t code = 0;
    std::string first, second;
    bool operator==(const QelQueryNote& o) const { return code == o.code && first == o.first && second == o.second; }
};
using QelQueryNotes = std::vector<QelQueryNote>;

// Adds a note once.
inline void qelAddQueryNote(QelQueryNotes& notes, int32_t code, const std::string& first,
                            const std::string& second = std::string()) {
    QelQueryNote n{code, first, second};
    for (const QelQueryNote& o : notes)
        if (o == n) return;
    notes.push_back(std::move(n));
}

#endif
