// QelSchema: a store of settings chained to a parent, and the environment's
// schema QelSchema_Env.
//
// A schema is an association of (key = value) pairs (a schema value of kind
// 8) with an optional parent schema. A lookup that finds nothing here goes on
// in the parent, and so on up the chain: a database schema inherits from the
// environment schema, which inherits from the system schema read from
// "defaults.qel" (schemasys.h). Keys are string values whose texts are the
// schema-key keywords schemaKey(n).
//
// Ownership: a schema is reference counted (VekReference). Its creator adds
// the first reference; the release that takes the count to 0 deletes it.
// Every schema holds one reference on its parent for its whole life, so
// deleting the last child can delete a whole chain.
//
// Entry flags that matter here (flags of the pairs): 4 = a default that may
// replace an existing entry during a merge; 8 = persistent, part of what a
// database stores with its schema; 1 = read-only (never replaced).
//
// Only the storing operations fail: a read-only entry 360881, a merge of a
// value that is not an association 360894, no memory 0x40020. Lookups never
// fail; absence is nil or 0.
#ifndef QEL_SCHEMA_H
#define QEL_SCHEMA_H

#include "qel25m.h"

#include "qel/schemaelt.h"
#include "qel/vekreference.h"
#include "qel/vekstring.h"

class VekMsg;

// The key element of schema key n: a string value of schemaKey(n).
QelSchemaElt schemaKeyElt(long n);

class QEL_EXPORT QelSchema : public VekReference {
public:
    // The same parent (with a reference of its own) and the same, shared,
    // element. A copy starts without holders (its creator adds the first
    // reference) and assignment keeps the target's holders: a count taken
    // over from another object would free the copy too early or never.
    // Nothing in the library copies a schema.
    QelSchema(const QelSchema& other);
    QelSchema& operator=(const QelSchema& other);

    // The pair stored under the key here or, when absent, along the parent
    // chain; nil when no schema of the chain has it. The pair, not its value.
    QelSchemaElt getAssoc(const QelSchemaElt& key) const;
    // The value of that pair; nil when absent.
    QelSchemaElt getAssocValue(const QelSchemaElt& key) const;
    // Stores a pair in this schema's element only, replacing an entry with
    // the same key (a read-only entry: 360881).
    [[nodiscard]] VekMsg* putAssoc(const QelSchemaElt& pair);
    // Stores (key = value) with the flags here, replacing; a nil value
    // removes the entry.
    [[nodiscard]] VekMsg* putAssoc(const QelSchemaElt& key, const QelSchemaElt& value, long flags);
    // The schema's own element (shared).
    const QelSchemaElt schema() const { return element_; }
    const QelSchema* parent() const { return parent_; }

    // Merges an association into the element with mask 4: absent keys are
    // added; a present key is replaced only when the incoming entry carries
    // flag 4 and the present one is not read-only. A nil value changes
    // nothing; any other kind than an association gives 360894.
    [[nodiscard]] virtual VekMsg* merge(const QelSchemaElt& other);

    // Flag settings: 1 when the value found along the chain exists and is
    // not empty (an integer 0 and a string without characters are empty).
    virtual int stemIndex() const;    // 360655
    virtual int hideLabels() const;   // 360641
    virtual int autoStem() const;     // 360770
    // Number settings: the value's number, 0 when absent or not numeric.
    virtual long postType() const;    // 360663, postings level 0 to 3
    virtual long defaultOp() const;   // 360606, default operator code 0 to 4
    virtual unsigned postMax() const; // 360754
    virtual int apiCallAuditing() const;  // 360555

protected:
    // Reference count 0; a reference is added to a parent that is not null.
    explicit QelSchema(const QelSchema* parent);
    // Releases the parent (deleting it when that was its last reference)
    // and the element.
    ~QelSchema() override;

    // For the schemas that build their element elsewhere and install it.
    void setSchema(const QelSchemaElt& element) { element_ = element; }
    QelSchemaElt& element() { return element_; }

    int flagSetting(long key) const;
    long numberSetting(long key) const;

private:
    QelSchema* parent_;
    QelSchemaElt element_;
};

// The environment's schema: a QelSchema below the system schema that keeps
// its persistent part (the entries flagged 8, which a database stores with
// its own schema).
//
// The persistent part is built once: this schema's flag-8 entries, then the
// parent's persistent part merged in with mask 0 (only keys absent here are
// added). Later changes reach it only through merge, which merges with mask
// 12 into it.
//
// merge builds the persistent part first when it has not been built yet, so
// that a merge before the first persistentSchema() keeps this schema's own
// flag-8 entries and the system schema's persistent part in it (a part made
// only of the merged entries would leave a database's stored schema
// incomplete).
class QelSchema_Env : public QelSchema {
public:
    // The parent is the system schema (or another schema; null for none).
    explicit QelSchema_Env(const QelSchema* system);

    // merge(other, 4) into the element; when that succeeds, the persistent
    // part (built first when needed) takes merge(other, 12): a key it lacks
    // is added whatever the entry's flags, a key it holds is replaced only
    // by an entry flagged 4 and 8. The first failure is the result.
    [[nodiscard]] VekMsg* merge(const QelSchemaElt& other) override;

    // The persistent part (shared); built on first use.
    QelSchemaElt persistentSchema();

protected:
    // Releases the persistent part, then the QelSchema part.
    ~QelSchema_Env() override;

private:
    [[nodiscard]] VekMsg* buildPersistent();

    QelSchemaElt persistent_;
    bool built_ = false;
};

#endif
