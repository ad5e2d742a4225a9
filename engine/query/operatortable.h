// The query language's vocabulary for one database.
//
// The language has no built-in words: every operator, bracket, wildcard and
// marker is a numbered system string, so an installation chooses the words
// of its query language; the program fixes only what each keyword does (its
// token kind), how tightly it binds (its precedence) and how it takes its
// operands (its class).
//
// QelQueryOperatorTable holds, for one database: the words that keywords are
// made of (word i has the id 1000 + i), the keywords as sequences of word
// ids in the order they are tried (the first whose words all match wins),
// the joining characters (single characters that join two words with w/1)
// and the field-name table (QelFieldNameTable): the names of the database's
// fields, the all-fields name and the field groups, each with the set of
// fields it selects.
//
// Words and names are canonized with the database's language system, so a
// query matches them in the same case folding as its words.
#ifndef QEL_ENGINE_QUERY_OPERATORTABLE_H
#define QEL_ENGINE_QUERY_OPERATORTABLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "qel/vekerror.h"

class QelLanguageSystem;
class QelQueryDatabase;

// Token kinds of the query language.
enum : int32_t {
    kQkWord = 2,
    kQkNumber = 3,
    kQkStopWord = 4,
    kQkDelimiter = 5,
    kQkAnd = 6,
    kQkOr = 7,
    kQkStemOr = 8,
    kQkWithin = 10,      // w/ (ordered proximity)
    kQkWithinN = 11,     // w/ followed by its distance
    kQkNear = 12,
    kQkNearN = 13,
    kQkSame = 14,
    kQkSameN = 15,
    kQkFuzzy = 17,
    kQkNot = 18,
    kQkNotSame = 20,
    kQkAllDocuments = 21,
    kQkClose = 22,
    kQkWildOne = 23,     // exactly one character
    kQkWildOptional = 24,// at most one character
    kQkWildAny = 25,     // any number of characters; also a pattern term
    kQkDocTerms = 26,    // ++: terms of the documents found
    kQkStemMarker = 27,
    kQkExactMarker = 28,
    kQkThesaurusMarker = 29,
    kQkLikeDocument = 30,
    kQkHistory = 31,
    kQkSavedResult = 32,
    kQkRestrict = 33,
    kQkAtMost = 34,
    kQkAtLeastValue = 35,
    kQkDiffers = 36,
    kQkBelow = 37,
    kQkAbove = 38,
    kQkEquals = 39,
    kQkFieldForComparison = 41,
    kQkStoredResult = 42,
    kQkAtLeast = 43,
    kQkFieldName = 44,
    kQkGroup = 256,      // a group with the enclosing group's operator
    kQkOrGroup = 257,
    kQkPhrase = 308,     // a proximity-10 group without stemming, toggled
    kQkWordBase = 1000,  // 1000 + i: word i of the word list
};

// Operator classes.
enum : int32_t {
    kQcNone = 0,
    kQcInfix = 3333,
    kQcPostfix = 4444,
    kQcComparison = 5555,
    kQcTerm = 6666,
    kQcPrefix = 8888,
};

struct QelKeywordEntry {
    static constexpr int kMaxWords = 20;
    uint16_t words[kMaxWords] = {};
    uint16_t wordCount = 0;
    int32_t precedence = 0;
    int32_t operatorClass = 0;
    int32_t kind = 0;
};

struct QelJoiningCharacter {
    std::string text;
    int32_t precedence = 0;
    int32_t operatorClass = 0;
    int32_t kind = 0;
};

struct QelFieldNameEntry {
    std::string name;
    std::vector<bool> fields;  // bit k: field k (0 .. field count)
};

// A piece of scanned text the field-name matcher looks at.
struct QelFieldNamePiece {
    const std::string* text;
};

class QelFieldNameTable {
public:
    // The field-name characters (message 364595) and separators (364596).
    void setCharacterSets(const std::string& nameCharacters, const std::string& separators);
    // Entries for fields 1..n, the all-fields name (system string 69) and
    // the groups. Names are canonized with the language system.
    void fill(const QelQueryDatabase& database, const QelLanguageSystem* ls);

    // The fields of the name: an exact entry, or with system string 42 "Y"
    // every entry the name abbreviates. False when none.
    bool lookup(const std::string& name, std::vector<bool>& fields) const;
    // Field names at the start of the token texts: the number of texts
    // consumed (0: no name) and the fields of all names found, several
    // names being separated by texts holding a separator character.
    int32_t match(const std::vector<const std::string*>& texts, std::vector<bool>& fields) const;

    bool isNameText(const std::string& text) const;
    bool hasSeparator(const std::string& text) const;
    int32_t fieldCount() const { return fieldCount_; }
    const std::vector<QelFieldNameEntry>& entries() const { return entries_; }

private:
    std::vector<QelFieldNameEntry> entries_;
    std::string nameCharacters_;
    std::string separators_;
    int32_t fieldCount_ = 0;
};

class QelQueryOperatorTable {
public:
    QelQueryOperatorTable(const QelQueryDatabase& database, const QelLanguageSystem* ls);
    QelQueryOperatorTable(const QelQueryOperatorTable&) = delete;
    QelQueryOperatorTable& operator=(const QelQueryOperatorTable&) = delete;

    // Every keyword from the system strings, then the field names.
    void fill();
    // One keyword (nothing for a null or empty text). Failures to canonize
    // are reported as warnings and leave the keyword out.
    void addKeyword(const char* text, int32_t precedence, int32_t operatorClass, int32_t kind,
                    bool singleCharacters);
    // The id of a canonized word, appended when new.
    int32_t wordId(const std::string& word);

    // The id of a word already in the list, or -1.
    int32_t findWord(const std::string& word) const;
    // The id of the first word of the list that the text starts with at
    // offset at, its length in *length; -1 when none.
    int32_t wordAt(const std::string& text, size_t at, size_t* length) const;

    const std::vector<std::string>& words() const { return words_; }
    const std::vector<QelKeywordEntry>& keywords() const { return keywords_; }
    const std::vector<QelJoiningCharacter>& joiningCharacters() const { return joining_; }
    const QelFieldNameTable& fieldNames() const { return fieldNames_; }
    const QelLanguageSystem* languageSystem() const { return ls_; }

    // Splits a text into the words a keyword is made of: the language
    // system's words and the delimiter runs between them, canonized.
    std::vector<std::string> keywordWords(const std::string& text) const;

private:
    const QelQueryDatabase& db_;
    const QelLanguageSystem* ls_;
    std::vector<std::string> words_;
    std::vector<QelKeywordEntry> keywords_;
    std::vector<QelJoiningCharacter> joining_;
    QelFieldNameTable fieldNames_;
};

#endif
