// QelQueryDatabase: what the query language and its execution need of the
// database they run on. The database handle implements it; until it
// exists, QelPlainQueryDatabase is a complete one over an inverted file and
// a language system that the caller made (tests and benchmarks).
#ifndef QEL_ENGINE_QUERY_QUERYDATABASE_H
#define QEL_ENGINE_QUERY_QUERYDATABASE_H

#include <cstdint>
#include <string>
#include <vector>

#include "qel/textbuffer.h"
#include "qel/vekstring.h"

class QelLanguageSystem;
class QelInvertedFile;
class QelHitTable;

class QelQueryDatabase {
public:
    virtual ~QelQueryDatabase() = default;

    virtual const QelLanguageSystem* languageSystem() const = 0;
    virtual QelInvertedFile* invertedFile() const = 0;

    // Fields are numbered from 1; groups follow them, each with the
    // numbers of its fields.
    virtual int32_t fieldCount() const { return 0; }
    virtual std::string fieldName(int32_t field) const {
        (void)field;
        return {};
    }
    virtual int32_t groupCount() const { return 0; }
    virtual std::string groupName(int32_t group) const {
        (void)group;
        return {};
    }
    virtual std::vector<int32_t> groupFields(int32_t group) const {
        (void)group;
        return {};
    }

    // Query words are stemmed unless a group or a marker says otherwise.
    virtual bool autoStem() const { return false; }
    // The index holds the stems of words, not the words.
    virtual bool stemIndex() const { return false; }

    // The thesaurus entry of a word (its text, canonized), false when the
    // database has no thesaurus or no entry.
    virtual bool thesaurusLookup(const std::string& word, std::string& out) const {
        (void)word;
        (void)out;
        return false;
    }
    // The folder saved results are read from; empty: none may be read.
    virtual std::string directory() const { return {}; }
    // The creation time of the database's index store, which saved tables
    // are stamped with.
    virtual int32_t creationTime() const { return 0; }
    virtual int32_t changeStamp() const { return 0; }
    // Search history entry n (from 1): its query text and, when it still
    // has one, its hit table (a reference for the caller). False when there
    // is no such entry or no history.
    virtual bool historyEntry(int32_t n, std::string& query, QelHitTable** table) const {
        (void)n;
        (void)query;
        if (table) *table = nullptr;
        return false;
    }
};

// A query database over a caller's inverted file and language system, with
// fields, groups and settings filled in directly.
class QelPlainQueryDatabase : public QelQueryDatabase {
public:
    QelPlainQueryDatabase(const QelLanguageSystem* ls, QelInvertedFile* inv) : ls_(ls), inv_(inv) {}

    const QelLanguageSystem* languageSystem() const override { return ls_; }
    QelInvertedFile* invertedFile() const override { return inv_; }
    int32_t fieldCount() const override { return static_cast<int32_t>(fields.size()); }
    std::string fieldName(int32_t f) const override {
        return f >= 1 && f <= fieldCount() ? fields[static_cast<size_t>(f - 1)] : std::string();
    }
    int32_t groupCount() const override { return static_cast<int32_t>(groups.size()); }
    std::string groupName(int32_t g) const override {
        return g >= 0 && g < groupCount() ? groups[static_cast<size_t>(g)].first : std::string();
    }
    std::vector<int32_t> groupFields(int32_t g) const override {
        return g >= 0 && g < groupCount() ? groups[static_cast<size_t>(g)].second : std::vector<int32_t>();
    }
    bool autoStem() const override { return stemming; }
    bool stemIndex() const override { return stems; }
    bool thesaurusLookup(const std::string& word, std::string& out) const override {
        for (const auto& e : thesaurus)
            if (e.first == word) {
                out = e.second;
                return true;
            }
        return false;
    }
    std::string directory() const override { return folder; }
    int32_t creationTime() const override { return created; }
    bool historyEntry(int32_t n, std::string& query, QelHitTable** table) const override {
        if (table) *table = nullptr;
        if (n < 1 || n > static_cast<int32_t>(history.size())) return false;
        query = history[static_cast<size_t>(n - 1)];
        return true;
    }

    std::vector<std::string> fields;
    std::vector<std::pair<std::string, std::vector<int32_t>>> groups;
    std::vector<std::pair<std::string, std::string>> thesaurus;
    std::vector<std::string> history;  // the queries of entries 1, 2, ...
    bool stemming = false;
    bool stems = false;
    std::string folder;
    int32_t created = 0;

private:
    const QelLanguageSystem* ls_;
    QelInvertedFile* inv_;
};

#endif
