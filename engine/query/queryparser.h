// The query parser: query text into a stream of tokens for the plan builder.
//
// Six stages, each pulling from the one below:
//   QelQueryTokenizer     scans the text with the database's language system
//                         (words, numbers, stop words, delimiter runs) and
//                         recognises field names;
//   QelKeywordRecognizer  joining characters and the words keywords are made
//                         of, splitting delimiter runs at keyword words;
//   QelTokenRing          a look-ahead of up to 21 tokens;
//   QelKeywordMatcher     keywords of several words, and the phrase quote
//                         (inside a phrase every keyword is a plain word);
//   QelTermBuilder        thesaurus substitution, saved-result and history
//                         references, fuzzy terms and wildcard patterns;
//   QelQueryParser        numbers to the operators that take them, field
//                         names to restrictions and comparisons, stem and
//                         exact markers to their terms.
//
// Substitutions change the query text while it is parsed; the tokenizer
// rescans from the changed place. Every change is bounded (200 per query,
// a substituted region of at most 1000 characters, and a restart budget),
// so any text ends in a token stream or a numbered error.
#ifndef QEL_ENGINE_QUERY_QUERYPARSER_H
#define QEL_ENGINE_QUERY_QUERYPARSER_H

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "engine/query/operatortable.h"
#include "engine/query/querytoken.h"
#include "engine/query/scantext.h"
#include "qel/vekerror.h"

class QelQueryDatabase;
class QelTempStore;

// Limits of one parse.
constexpr int32_t kQelMaxSubstitutions = 200;
constexpr int32_t kQelMaxSubstitutedChars = 1000;
constexpr int32_t kQelMaxQueryTokens = 1024;    // tokens handed to the plan builder
constexpr int32_t kQelMaxGroupDepth = 64;       // nested groups
constexpr int32_t kQelMaxRestarts = 4096;       // rescans of the text
// The longest query text in bytes is system string 280; without a positive
// number there, this. A longer text is refused before it is parsed.
constexpr long kQelQueryLengthString = 280;
constexpr size_t kQelDefaultQueryBytes = 65536;

enum : int32_t {
    kQelQueryTooDeep = 0x5e700,       // (limit)
    kQelQueryTooLong = 0x5e701,       // (limit)
    kQelQueryNotAvailable = 0x5e702,  // (operator)
    kQelQueryRefusedPath = 0x5e704,   // (name)
    kQelQueryTooManyBytes = 0x5e706,  // (limit)
    kQelSavedResultMissing = 364544,  // (name)
    // A number an operator takes does not fit 32 bits: the query is refused.
    kQelQueryNumberTooLarge = 0x5e711,  // (operator, number, largest)
    // Notes (warnings) of a query that still runs.
    kQelQueryNoNumber = 0x5e710,        // (operator): read as words
    kQelQueryNotAField = 0x5e712,       // (restriction, word): restriction left out
    kQelQueryNoFieldName = 0x5e713,     // (restriction): left out
    kQelQueryNoOperand = 0x5e714,       // (operator): left out
    kQelQueryComparisonNoField = 0x5e715,  // (comparison, value): value searched as a word
    kQelQueryComparisonEmpty = 0x5e716,    // (comparison): left out
};

// The messages of the query language: what the client is told about a query.
inline bool qelIsQueryMessage(long code) { return code >= 0x5e700 && code <= 0x5e7ff; }

// The longest query text taken, in bytes.
size_t qelQueryLengthLimit();
// Null when a query text of that many bytes may be parsed, else 0x5e706 with
// the limit. A caller holding a C text measures it with strnlen up to the
// limit + 1, so an overlong text is neither copied nor read to its end.
[[nodiscard]] VekMsg* qelCheckQueryLength(size_t length);

class QelQueryTokenizer {
public:
    // names: the field-name table, or null for plain words.
    QelQueryTokenizer(const QelLanguageSystem* ls, const QelFieldNameTable* names, std::string text,
                      int32_t fieldCode);

    // The next token, or null at the end (or after a scanning failure, in
    // status()). *atEdge: the token touches the start or the end.
    QelTokenPtr next(bool* atEdge);
    // Bytes first..last of the text.
    std::string rawText(int32_t first, int32_t last) const;
    // Replaces bytes first..last; false when the growth limit refuses it.
    bool replaceText(int32_t first, int32_t last, const std::string& with, bool protect);
    // Rescans from start; no field name starts at or before end.
    void restartAt(int32_t start, int32_t end);

    const std::string& text() const { return text_; }
    const QelLanguageSystem* languageSystem() const { return ls_; }
    int32_t protectedEnd() const { return protectedEnd_; }
    void protectThrough(int32_t end) {
        if (end > protectedEnd_) protectedEnd_ = end;
    }
    void setStopWordsAreWords(bool on) { stopWordsAreWords_ = on; }
    [[nodiscard]] VekMsg* status() const { return status_; }
    int32_t restarts() const { return restarts_; }

private:
    const QelLanguageSystem* ls_;
    const QelFieldNameTable* names_;
    std::string text_;
    int32_t fieldCode_;
    int32_t scan_ = 0;
    std::vector<QelScannedPiece> pieces_;
    size_t index_ = 0;
    int32_t fieldNamePosition_ = 0;
    int32_t substitutions_ = 0;
    int32_t regionStart_ = -1;
    int32_t regionLength_ = 0;
    int32_t protectedEnd_ = -1;
    bool stopWordsAreWords_ = false;
    int32_t restarts_ = 0;
    VekMsg* status_ = nullptr;
};

class QelKeywordRecognizer {
public:
    QelKeywordRecognizer(QelQueryTokenizer& tokenizer, const QelQueryOperatorTable& table)
        : tokenizer_(tokenizer), table_(table) {}
    QelTokenPtr next();
    void dropPending() { pending_.reset(); }

private:
    QelTokenPtr split();

    QelQueryTokenizer& tokenizer_;
    const QelQueryOperatorTable& table_;
    QelTokenPtr pending_;
    size_t splitAt_ = 0;
};

class QelTokenRing {
public:
    static constexpr size_t kSlots = 21;
    explicit QelTokenRing(QelKeywordRecognizer& recognizer) : recognizer_(recognizer) {}
    // The token i places ahead (0: the next), read when needed; null at
    // the end.
    QelQueryToken* peek(size_t i);
    QelTokenPtr take();
    void restartAt(QelQueryTokenizer& tokenizer, int32_t start, int32_t end);

private:
    QelKeywordRecognizer& recognizer_;
    std::deque<QelTokenPtr> ahead_;
    bool ended_ = false;
};

class QelKeywordMatcher {
public:
    QelKeywordMatcher(QelTokenRing& ring, const QelQueryOperatorTable& table) : ring_(ring), table_(table) {}
    QelTokenPtr next();
    void resetQuote() { quote_ = false; }

private:
    QelTokenPtr quoteRule(QelTokenPtr t);
    QelTokenRing& ring_;
    const QelQueryOperatorTable& table_;
    bool quote_ = false;
};

class QelTermBuilder {
public:
    QelTermBuilder(QelKeywordMatcher& matcher, QelTokenRing& ring, QelQueryTokenizer& tokenizer,
                   const QelQueryDatabase& db, QelTempStore* store);
    QelTokenPtr next();
    void setDocumentHits(bool on) { documentHits_ = on; }
    void dropLookahead() { lookahead_.reset(); }

private:
    QelTokenPtr read();
    void restartAt(int32_t start, int32_t end = -1);
    // 0: the token became a stored result; 1: read on.
    int loadSavedResult(const std::string& name, QelQueryToken& token, int32_t start, int32_t end);
    int historyReference(QelQueryToken& token);
    void buildFuzzy(QelTokenPtr& t);
    void buildPattern(QelTokenPtr& t);
    // Delimiters end fuzzy and wildcard terms: delimiter runs and the
    // operators made of delimiter characters, not the wildcards and
    // markers.
    static bool isDelimiter(const QelQueryToken* t) {
        return !t || t->kind == kQkDelimiter || (t->baseKind == kQkDelimiter && t->operatorClass != kQcTerm);
    }

    QelKeywordMatcher& matcher_;
    QelTokenRing& ring_;
    QelQueryTokenizer& tokenizer_;
    const QelQueryDatabase& db_;
    QelTempStore* store_;
    QelTokenPtr lookahead_;
    bool autoSubstitute_;
    bool history_;
    bool documentHits_ = false;
    int32_t referenceTextStart_ = 0;
    int32_t referenceStart_ = 0;
    bool referenceOpen_ = false;
};

class QelQueryParser {
public:
    QelQueryParser(const QelQueryDatabase& db, const std::string& query, const QelQueryOperatorTable& table,
                   QelTempStore* store);
    QelQueryParser(const QelQueryParser&) = delete;
    QelQueryParser& operator=(const QelQueryParser&) = delete;

    // The next token for the plan builder, or null at the end. Clears
    // *wellFormed when it drops a marker that follows no term. A failure
    // (a limit, a scanning failure) ends the tokens and is in status().
    QelTokenPtr nextToken(int* wellFormed);
    // 1 or 2: a parse for per-document hits; 2 also searches stop words.
    void setDocumentHitsMode(int mode);
    // The query text with every substitution made.
    const std::string& text() const { return tokenizer_.text(); }
    [[nodiscard]] VekMsg* status() const { return status_ ? status_ : tokenizer_.status(); }
    const QelLanguageSystem* languageSystem() const { return table_.languageSystem(); }
    // What the parse left out or read as words, for the client.
    const QelQueryNotes& notes() const { return notes_; }

private:
    QelTokenPtr fromBuilder();
    void retokenize(QelTokenPtr t);

    const QelQueryDatabase& db_;
    const QelQueryOperatorTable& table_;
    QelQueryTokenizer tokenizer_;
    QelKeywordRecognizer recognizer_;
    QelTokenRing ring_;
    QelKeywordMatcher matcher_;
    QelTermBuilder builder_;
    std::unique_ptr<QelQueryTokenizer> nested_;
    QelTokenPtr lookahead_;
    int32_t handedOut_ = 0;
    int documentHits_ = 0;
    VekMsg* status_ = nullptr;
    QelQueryNotes notes_;
};

#endif
