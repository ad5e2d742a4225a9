// Schemas chained to their parents, the typed accessors, merging with
// masks, and the environment schema's persistent part.
#include "qel/schema.h"

#include <gtest/gtest.h>

#include "qel/schemasys.h"
#include "settings_support.h"

namespace {

// A schema below another, as the database schema is.
class ChildSchema : public QelSchema {
public:
    explicit ChildSchema(const QelSchema* parent) : QelSchema(parent) {}

protected:
    ~ChildSchema() override = default;
};

// A root schema without strings, standing for the system schema.
class RootSchema : public QelSchema {
public:
    RootSchema() : QelSchema(nullptr) {}

protected:
    ~RootSchema() override = default;
};

template <class T>
struct Held {
    T* s;
    explicit Held(T* schema) : s(schema) { s->addReference(); }
    ~Held() { s->removeReference(); }
    T* operator->() const { return s; }
};

QelSchemaElt str(const char* s) { return QelSchemaElt(s); }
QelSchemaElt num(int32_t v) { return QelSchemaElt(v); }

// An association of one entry with the flags.
QelSchemaElt assocOf(const char* key, const QelSchemaElt& value, int32_t flags) {
    QelSchemaElt a = QelSchemaElt::Create(QelSchEltAssoc);
    EXPECT_EQ(a.putAssocU(str(key), value, flags, 0), nullptr);
    return a;
}

class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override { useLibraryMessages(); }
};

TEST_F(SchemaTest, LookupsGoUpTheChainAndLocalEntriesHideTheParents) {
    Held<RootSchema> root(new RootSchema());
    Held<ChildSchema> env(new ChildSchema(root.s));
    Held<ChildSchema> db(new ChildSchema(env.s));
    ASSERT_EQ(root->putAssoc(str("color"), str("blue"), 0), nullptr);

    EXPECT_EQ(env->getAssocValue(str("color")).string(), "blue");
    EXPECT_EQ(db->getAssocValue(str("COLOR")).string(), "blue");  // keys ignore case
    // The answer of getAssoc is the pair.
    EXPECT_EQ(db->getAssoc(str("color")).type(), QelSchEltPair);
    EXPECT_TRUE(db->getAssoc(str("missing")).isNil());

    ASSERT_EQ(env->putAssoc(str("color"), str("red"), 0), nullptr);
    EXPECT_EQ(env->getAssocValue(str("color")).string(), "red");
    EXPECT_EQ(db->getAssocValue(str("color")).string(), "red");
    // Storing never changes the parent.
    EXPECT_EQ(root->getAssocValue(str("color")).string(), "blue");

    // A nil value removes the entry: the parent's shows again.
    ASSERT_EQ(env->putAssoc(str("color"), QelSchemaElt(), 0), nullptr);
    EXPECT_EQ(db->getAssocValue(str("color")).string(), "blue");
}

TEST_F(SchemaTest, ChildrenKeepTheirParentsAlive) {
    RootSchema* root = new RootSchema();
    root->addReference();
    ChildSchema* child = new ChildSchema(root);
    child->addReference();
    EXPECT_EQ(root->references(), 2u);
    ASSERT_EQ(root->putAssoc(str("k"), num(7), 0), nullptr);
    root->removeReference();  // the child's reference keeps it
    EXPECT_EQ(child->getAssocValue(str("k")).number(), 7);
    child->removeReference();  // deletes both
}

TEST_F(SchemaTest, ReadOnlyEntriesAreNeverReplaced) {
    Held<RootSchema> s(new RootSchema());
    ASSERT_EQ(s->putAssoc(str("fixed"), num(1), kQelSchEltReadOnlyBit), nullptr);
    VekMsg* r = s->putAssoc(str("fixed"), num(2), 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 360881);
    EXPECT_EQ(s->getAssocValue(str("fixed")).number(), 1);
    EXPECT_EQ(s->merge(assocOf("fixed", num(3), 4)), nullptr);
    EXPECT_EQ(s->getAssocValue(str("fixed")).number(), 1);
}

TEST_F(SchemaTest, MergeAddsAbsentKeysAndReplacesOnlyDefaults) {
    Held<RootSchema> s(new RootSchema());
    ASSERT_EQ(s->putAssoc(str("a"), num(1), 0), nullptr);
    EXPECT_EQ(s->merge(assocOf("a", num(2), 0)), nullptr);
    EXPECT_EQ(s->getAssocValue(str("a")).number(), 1);
    EXPECT_EQ(s->merge(assocOf("a", num(3), 4)), nullptr);
    EXPECT_EQ(s->getAssocValue(str("a")).number(), 3);
    EXPECT_EQ(s->merge(assocOf("b", num(4), 0)), nullptr);
    EXPECT_EQ(s->getAssocValue(str("b")).number(), 4);

    EXPECT_EQ(s->merge(QelSchemaElt()), nullptr);
    VekMsg* r = s->merge(num(5));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->errorCode(), 360894);
}

TEST_F(SchemaTest, TypedAccessorsReadTheirKeys) {
    Held<RootSchema> root(new RootSchema());
    Held<ChildSchema> s(new ChildSchema(root.s));
    EXPECT_EQ(s->stemIndex(), 0);
    EXPECT_EQ(s->postType(), 0);
    EXPECT_EQ(s->postMax(), 0u);

    struct {
        long key;
        QelSchemaElt value;
        int flag;
    } flags[] = {
        {360655, num(1), 1}, {360641, num(0), 0}, {360770, str("Y"), 1},
        {360555, str(""), 0}, {360655, str("no"), 1},
    };
    for (auto& f : flags) {
        ASSERT_EQ(root->putAssoc(schemaKeyElt(f.key), f.value, 0), nullptr);
        int got = f.key == 360655 ? s->stemIndex()
                  : f.key == 360641 ? s->hideLabels()
                  : f.key == 360770 ? s->autoStem()
                                    : s->apiCallAuditing();
        EXPECT_EQ(got, f.flag) << f.key << " " << f.value.printOnText();
    }

    ASSERT_EQ(root->putAssoc(schemaKeyElt(360663), num(2), 0), nullptr);
    ASSERT_EQ(root->putAssoc(schemaKeyElt(360606), num(4), 0), nullptr);
    ASSERT_EQ(s->putAssoc(schemaKeyElt(360754), num(5000), 0), nullptr);
    EXPECT_EQ(s->postType(), 2);
    EXPECT_EQ(s->defaultOp(), 4);
    EXPECT_EQ(s->postMax(), 5000u);
    ASSERT_EQ(s->putAssoc(schemaKeyElt(360663), str("many"), 0), nullptr);
    EXPECT_EQ(s->postType(), 0);  // not a number
}

// The environment over a system schema whose element holds a persistent
// entry (p = 1, flags 8) and a plain one (q = 1).
class EnvSchemaTest : public SchemaTest {
protected:
    void SetUp() override {
        SchemaTest::SetUp();
        sys = new QelSchema_Sys("", "none.qel");
        sys->addReference();
        ASSERT_EQ(sys->merge(assocOf("p", num(1), 8)), nullptr);
        ASSERT_EQ(sys->merge(assocOf("q", num(1), 0)), nullptr);
        env = new QelSchema_Env(sys);
        env->addReference();
    }
    void TearDown() override {
        env->removeReference();
        sys->removeReference();
    }

    QelSchema_Sys* sys = nullptr;
    QelSchema_Env* env = nullptr;
};

TEST_F(EnvSchemaTest, PersistentPartIsTheOwnFlag8EntriesOverTheSystems) {
    ASSERT_EQ(env->putAssoc(str("e"), num(2), 8), nullptr);
    ASSERT_EQ(env->putAssoc(str("p"), num(2), 8), nullptr);
    ASSERT_EQ(env->putAssoc(str("plain"), num(2), 0), nullptr);
    QelSchemaElt part = env->persistentSchema();
    EXPECT_EQ(part.getAssocValue(str("e")).number(), 2);
    EXPECT_EQ(part.getAssocValue(str("p")).number(), 2);  // the environment's own value wins
    EXPECT_TRUE(part.getAssocValue(str("q")).isNil());
    EXPECT_TRUE(part.getAssocValue(str("plain")).isNil());
    EXPECT_EQ(part.elements(), 2);
    // Cached: later changes of the element do not reach it.
    ASSERT_EQ(env->putAssoc(str("late"), num(3), 8), nullptr);
    EXPECT_TRUE(env->persistentSchema().getAssocValue(str("late")).isNil());
}

TEST_F(EnvSchemaTest, MergeReplacesInThePersistentPartOnlyWithFlags4And8) {
    ASSERT_EQ(env->putAssoc(str("k"), num(1), 12), nullptr);
    ASSERT_EQ(env->persistentSchema().getAssocValue(str("k")).number(), 1);

    // Flags 4 only: the element takes the value, the persistent part keeps
    // its own (mask 12 needs both bits).
    ASSERT_EQ(env->merge(assocOf("k", num(2), 4)), nullptr);
    EXPECT_EQ(env->getAssocValue(str("k")).number(), 2);
    EXPECT_EQ(env->persistentSchema().getAssocValue(str("k")).number(), 1);
    // Flags 12: both take it.
    ASSERT_EQ(env->merge(assocOf("k", num(3), 12)), nullptr);
    EXPECT_EQ(env->persistentSchema().getAssocValue(str("k")).number(), 3);
    // A key the persistent part lacks is added whatever its flags.
    ASSERT_EQ(env->merge(assocOf("new", num(4), 0)), nullptr);
    EXPECT_EQ(env->persistentSchema().getAssocValue(str("new")).number(), 4);
}

// A merge before the first persistentSchema() builds the persistent part
// first, so it keeps the environment's own flag-8 entries and the system's
// persistent part besides the merged entries.
TEST_F(EnvSchemaTest, MergeBeforeFirstUseKeepsTheWholePersistentPart) {
    ASSERT_EQ(env->putAssoc(str("own"), num(5), 8), nullptr);
    ASSERT_EQ(env->merge(assocOf("merged", num(6), 12)), nullptr);
    QelSchemaElt part = env->persistentSchema();
    EXPECT_EQ(part.getAssocValue(str("merged")).number(), 6);
    EXPECT_EQ(part.getAssocValue(str("own")).number(), 5);
    EXPECT_EQ(part.getAssocValue(str("p")).number(), 1);
    EXPECT_TRUE(part.getAssocValue(str("q")).isNil());
}

TEST_F(EnvSchemaTest, SystemEntriesReachTheEnvironmentAndItsChildren) {
    Held<ChildSchema> db(new ChildSchema(env));
    EXPECT_EQ(env->getAssocValue(str("q")).number(), 1);
    EXPECT_EQ(db->getAssocValue(str("q")).number(), 1);
    ASSERT_EQ(env->putAssoc(str("q"), num(9), 0), nullptr);
    EXPECT_EQ(db->getAssocValue(str("q")).number(), 9);
    EXPECT_EQ(sys->getAssocValue(str("q")).number(), 1);
}

}  // namespace
