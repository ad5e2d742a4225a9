// QelDocTermExpander: the term producer (kind 45) of the characteristic
// terms of documents: the ten best documents of a query, or one document
// named by its record keys. It reads their words (documentwords.h), counts
// them in an open-addressing table, keeps the words that are indexed and
// found in neither too few nor too many documents, weighs them and hands
// them out best first, each with its postings.
//
// Three callers: the "++" operator (the terms of the documents its operand
// finds), the expansion list of a term (queryExpansionCandidates) and the
// ranked terms of one document (sExpandDocDB).
//
// Invariant: at most n terms are handed out (the constructor's n); the
// counting table never grows, so a long document allocates only for its
// distinct words.
#ifndef QEL_ENGINE_DOCTERMEXPANDER_H
#define QEL_ENGINE_DOCTERMEXPANDER_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/termproducer.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"

class QelLanguageSystem;
class QelQueryDriver;
class QelRecordKeys;
class QelHitTokenIterator;

// The most terms an expansion list holds.
constexpr int32_t kQelMaxExpansionTerms = 911;
// The documents of a query whose words are read.
constexpr int32_t kQelExpandedDocuments = 10;

class QelDocTermExpander : public QelTermProducer {
public:
    // n: the most terms handed out. The limits start from the context's
    // settings: the term limit (n when the setting is not positive), the
    // minimum length, count and documents, and the frequent-term threshold
    // as the maximum documents; no ranking. ls gives character counts (null:
    // one byte is one character).
    QelDocTermExpander(QelSearchContext* owner, const QelLanguageSystem* ls, int32_t n);
    ~QelDocTermExpander() override;

    // The next term's dictionary key and its postings (the caller's); null
    // at the end. *weight gets the term's weight. The first call reads and
    // counts the documents; a failure goes to *status.
    QelQueryNode* nextTerm(QelBuffer& key, int32_t* weight, VekMsg** status) override;
    // The query's description, then "!".
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelProducerExpander; }
    // Keeps operand as the query whose documents are read (the previous
    // one is deleted).
    [[nodiscard]] VekMsg* addOperand(QelQueryNode* operand, int32_t flag) override;
    // To the query.
    QelFieldSet* attach(QelFieldSet* fields) override;

    // The table holds 20 x termLimit slots. A token is counted when it has
    // more than minLength characters; a word is kept when it was counted at
    // least minCount times and its dictionary count lies in
    // minDocs..maxDocs. ranking: weights from the context's weight
    // procedure instead of the count over the document frequency.
    void setLimits(int32_t termLimit, int32_t minLength, int32_t minCount, int32_t minDocs, int32_t maxDocs,
                   int32_t ranking);
    // Reads this record instead of a query's documents.
    [[nodiscard]] VekMsg* setDocument(const QelRecordKeys& keys);

    int32_t tableSize() const { return tableSize_; }

private:
    // One slot of the counting table: a text of the arena and its count.
    struct Slot {
        uint32_t count = 0;  // 0: empty
        uint32_t offset = 0;
        uint32_t length = 0;
    };
    // A word kept: its weight, text and dictionary key.
    struct Kept {
        int32_t weight = 0;
        std::string text;
        std::string key;
    };

    [[nodiscard]] VekMsg* collect();
    [[nodiscard]] VekMsg* readQuery(int32_t* total, bool* stop);
    [[nodiscard]] VekMsg* countWords(QelHitTokenIterator& words);
    void count(const unsigned char* text, uint32_t length);
    void keepIndexedWords(int32_t total, bool* stop);
    void clearTable();

    QelQueryNode* query_ = nullptr;
    const QelLanguageSystem* ls_;
    int32_t first_ = 1;
    int32_t left_;
    std::vector<Slot> slots_;
    std::string texts_;
    std::vector<Kept> kept_;
    size_t next_ = 0;
    int32_t termLimit_ = 0;
    int32_t minLength_ = 0;
    int32_t minCount_ = 0;
    int32_t minDocs_ = 0;
    int32_t maxDocs_ = 0;
    int32_t ranking_ = 0;
    int32_t tableSize_ = 0;
    std::unique_ptr<QelRecordKeys> keys_;
    QelTextBuffer token_{64};
};

// A holder of a new expander of at most n terms on the context, over the
// plan's query node (taken from the plan, which is deleted); null when it
// cannot be made (the plan is deleted all the same).
QelObjectHolder* makeDocTermProducerHolder(QelSearchContext* context, const QelLanguageSystem* ls,
                                           QelObjectHolder* plan, int32_t n);

// One term of an expansion list.
struct QelExpansionEntry {
    int32_t weight = 0;
    QelTextBuffer text;
};
struct QelExpansionList {
    std::vector<QelExpansionEntry> entries;
};

// The characteristic terms of the best documents the query finds on the
// driver's database, best first: *count wanted in (outside 1 to 911: 911)
// and found out. Null when there is no list: no plan (the query finds
// nothing; *status clear), or a failure (in *status; running out of memory
// is 0x40020).
std::unique_ptr<QelExpansionList> queryExpansionCandidates(QelQueryDriver& driver, const char* query,
                                                           int32_t* count, VekMsg** status);

#endif
