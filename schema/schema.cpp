// Schemas chained to their parents, and the environment's schema.
#include "qel/schema.h"

#include "qel/schemasys.h"
#include "qel/vekerror.h"

// Keeps settings in one association per schema and chains schemas to a parent. A lookup walks from
// the schema up the chain and the nearest entry wins, while a write changes only the schema's own
// association. The typed settings all go through that lookup with a numeric key. The environment's
// schema also keeps a second association of persistent entries, built on first need from its own
// and its parent's, which later merges update alongside the main one.
QelSchemaElt schemaKeyElt(long n) { return QelSchemaElt(schemaKey(n)); }

// ---- QelSchema -----------------------------------------------------------------------------

QelSchema::QelSchema(const QelSchema* parent) : parent_(const_cast<QelSchema*>(parent)) {
    // The counted reference keeps the parent usable for as long as this schema points at it; the
    // destructor gives it back.
    if (parent_) parent_->addReference();
}

// A copy is a new object: it starts without holders, like any other schema,
// and assignment keeps the target's own holders.
QelSchema::QelSchema(const QelSchema& other)
    : VekReference(), parent_(other.parent_), element_(other.element_) {
    if (parent_) parent_->addReference();
}

QelSchema& QelSchema::operator=(const QelSchema& other) {
    if (this == &other) return *this;
    QelSchema* old = parent_;
    parent_ = other.parent_;
    // The new parent is referenced before the old one is released: the old one may be the same
    // object, or hold the only other reference to it.
    if (parent_) parent_->addReference();
    if (old) old->removeReference();
    element_ = other.element_;
    return *this;
}

QelSchema::~QelSchema() {
    element_.becomeNil();
    if (parent_) parent_->removeReference();
}

// The first pair found ends the walk, even if its value is empty, so a child's empty entry hides a
// filled one of its parent.
QelSchemaElt QelSchema::getAssoc(const QelSchemaElt& key) const {
    for (const QelSchema* s = this; s; s = s->parent_) {
        QelSchemaElt pair = s->element_.getAssoc(key);
        if (!pair.isNil()) return pair;
    }
    return QelSchemaElt();
}

// Element 2 of the pair is its value. A missing key gives a nil pair, and nth of nil is nil again.
QelSchemaElt QelSchema::getAssocValue(const QelSchemaElt& key) const { return getAssoc(key).nth(2); }

VekMsg* QelSchema::putAssoc(const QelSchemaElt& pair) { return element_.putAssocU(pair, 0); }

VekMsg* QelSchema::putAssoc(const QelSchemaElt& key, const QelSchemaElt& value, long flags) {
    return element_.putAssocU(key, value, static_cast<int32_t>(flags), 0);
}

VekMsg* QelSchema::merge(const QelSchemaElt& other) {
    if (other.isNil()) return nullptr;
    return element_.merge(other, kQelSchEltReplaceBit);
}

int QelSchema::flagSetting(long key) const {
    QelSchemaElt v = getAssocValue(schemaKeyElt(key));
    return (!v.isNil() && !v.isEmpty()) ? 1 : 0;
}

// numericValue sets n to 0 when there is no number, so a missing key and a stored 0 give the same
// result.
long QelSchema::numberSetting(long key) const {
    int32_t n = 0;
    getAssocValue(schemaKeyElt(key)).numericValue(n);
    return n;
}

int QelSchema::stemIndex() const { return flagSetting(360655); }
int QelSchema::hideLabels() const { return flagSetting(360641); }
int QelSchema::autoStem() const { return flagSetting(360770); }
long QelSchema::postType() const { return numberSetting(360663); }
long QelSchema::defaultOp() const { return numberSetting(360606); }
unsigned QelSchema::postMax() const { return static_cast<unsigned>(numberSetting(360754)); }
int QelSchema::apiCallAuditing() const { return flagSetting(360555); }

// ---- QelSchema_Env -------------------------------------------------------------------------

QelSchema_Env::QelSchema_Env(const QelSchema* system) : QelSchema(system) {}

QelSchema_Env::~QelSchema_Env() { persistent_.becomeNil(); }

// This schema's flag-8 entries, then the parent's persistent part for the
// keys they lack.
VekMsg* QelSchema_Env::buildPersistent() {
    built_ = true;
    persistent_ = schema().selectByFlags(kQelSchEltPersistentBit, 0);
    QelSchemaElt inherited;
    if (const QelSchema* p = parent()) {
        QelSchema* parent = const_cast<QelSchema*>(p);
        // System and environment schemas hand over persistent parts of their own, and an
        // environment parent builds its part first if needed. A plain parent gives only its own
        // flagged entries, not those further up.
        if (auto* sys = dynamic_cast<QelSchema_Sys*>(parent)) {
            inherited = sys->persistentSchema();
        } else if (auto* env = dynamic_cast<QelSchema_Env*>(parent)) {
            inherited = env->persistentSchema();
        } else {
            inherited = parent->schema().selectByFlags(kQelSchEltPersistentBit, 0);
        }
    }
    if (inherited.isNil()) return nullptr;
    return persistent_.merge(inherited, 0);
}

QelSchemaElt QelSchema_Env::persistentSchema() {
    if (!built_) {
        if (VekMsg* r = buildPersistent()) VekReportWarning(r);
    }
    return persistent_;
}

VekMsg* QelSchema_Env::merge(const QelSchemaElt& other) {
    if (other.isNil()) return nullptr;
    // The persistent part is built before the merge, so a failed build returns with the schema's
    // own entries still unchanged.
    if (!built_) {
        if (VekMsg* r = buildPersistent()) return r;
    }
    if (VekMsg* r = QelSchema::merge(other)) return r;
    return persistent_.merge(other, kQelSchEltReplaceBit | kQelSchEltPersistentBit);
}
