// Term sources: which dictionary keys belong to an expanded query term, and
// where in the dictionary a scan of them starts and may stop.
//
//   QelTermSource          the reference-counted interface
//   QelWordListTermSource  a list of keys (kind 92)
//   QelTermSourceGroup     the members of one query's term matcher (kind 1)
//
// Producers, which hand the terms out one by one, are in termproducer.h
// (included here).
//
// Keys compare in the dictionary's order (QelTermKeys' comparison,
// bytewise without one); an empty key is the lowest.
#ifndef QEL_ENGINE_TERMSOURCE_H
#define QEL_ENGINE_TERMSOURCE_H

#include <cstdint>

#include "engine/querynode.h"
#include "engine/termproducer.h"
#include "qel/qelbuffer.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "qel/vekstring.h"

class QelTermKeys;
class QelFieldSet;
class QelSearchContext;

// Source kinds.
enum : int32_t {
    kQelSourceGroup = 1,
    kQelSourceStem = 88,
    kQelSourceFuzzy = 89,
    kQelSourcePattern = 90,
    kQelSourceRange = 91,
    kQelSourceWordList = 92,
};

// Dictionary order of two keys under a language system (null: bytewise);
// an empty key is lower than any other.
int32_t compareTermKeys(const QelTermKeys* keys, const uint8_t* a, int32_t lengthA,
                        const uint8_t* b, int32_t lengthB);

class QelTermSource : public QelHeldObject {
public:
    explicit QelTermSource(QelTermKeys* languageSystem) : keys_(languageSystem) {}
    QelTermSource(const QelTermSource&) = delete;
    QelTermSource& operator=(const QelTermSource&) = delete;
    // Drops the field set's reference.
    ~QelTermSource() override;

    // Nonzero when the key is one of the source's terms; *score gets its
    // score. field 0: any field. When cont is given it is always written:
    // 0 once no later key can be accepted.
    virtual int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) = 0;
    // Where a scan begins; the empty key by default.
    virtual void startKey(QelBuffer& key) const;
    virtual void describe(VekString& text) const = 0;
    virtual int32_t kind() const = 0;
    // The source itself when it serves that field set; null by default.
    virtual QelTermSource* sourceFor(const QelFieldSet* fields);
    // Why the source ended a scan when it was a failure rather than the end
    // of its range; null by default.
    [[nodiscard]] virtual VekMsg* failure() const { return nullptr; }

    void addRef() { ++references_; }
    // Drops a reference; the last deletes the source.
    void release();
    // Keeps the first non-null field set given (one reference).
    void attachFieldSet(QelFieldSet* fields);
    QelFieldSet* fieldSet() const { return fields_; }
    QelTermKeys* languageSystem() const { return keys_; }
    int32_t compare(const QelBuffer& a, const QelBuffer& b) const;

protected:
    QelFieldSet* fields_ = nullptr;
    QelTermKeys* keys_;
    int32_t references_ = 1;
};

class QelWordListTermSource : public QelTermSource {
public:
    QelWordListTermSource(QelTermKeys* languageSystem, QelFieldSet* fields);

    // The word's dictionary key, then addKey.
    [[nodiscard]] VekMsg* addWord(const QelTextBuffer& word);
    // Appends a key (at most 255 bytes) and widens the range; false when it
    // is empty, too long or memory runs out.
    bool addKey(const QelBuffer& key);

    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override;
    // The lowest key.
    void startKey(QelBuffer& key) const override;
    // The words as text, separated by ", ".
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelSourceWordList; }
    // Itself for its own field set.
    QelTermSource* sourceFor(const QelFieldSet* fields) override;

    int32_t wordCount() const { return count_; }
    const QelBuffer& lowestKey() const { return lowest_; }
    const QelBuffer& highestKey() const { return highest_; }

private:
    QelBuffer lowest_;
    QelBuffer highest_;
    QelBuffer words_;  // length byte, key bytes; repeated
    int32_t count_ = 0;
};

class QelTermSourceGroup : public QelTermSource {
public:
    explicit QelTermSourceGroup(QelTermKeys* languageSystem) : QelTermSource(languageSystem) {}
    // Drops every member's reference.
    ~QelTermSourceGroup() override;

    // Appends a member with a reference of its own; false when memory runs
    // out.
    bool add(QelTermSource* source);
    // Adds the word to the member that serves the field set, making a word
    // list for it when none does.
    [[nodiscard]] VekMsg* addWord(const QelTextBuffer& word, QelFieldSet* fields);

    // The first member that accepts decides; each member asked writes the
    // continue flag.
    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override;
    // The lowest of the members' start keys.
    void startKey(QelBuffer& key) const override;
    // "(" the members " "-separated ")".
    void describe(VekString& text) const override;
    int32_t kind() const override { return kQelSourceGroup; }

    int32_t memberCount() const { return count_; }
    QelTermSource* member(int32_t i) const { return i >= 0 && i < count_ ? members_[i] : nullptr; }

private:
    QelTermSource** members_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

#endif
