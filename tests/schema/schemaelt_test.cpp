// The value handle: sharing, private copies, the read-only and immutable
// rules, containers made on demand, positions, paths, the walk and the
// iterator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schemaeltcontainers.h"
#include "schema/schema_test_util.h"

namespace {

// Builds value trees in memory or from text and checks what the handle does with them: who sees a
// change, which flags refuse one, and how walks, iterators and releases behave. Handles share a
// counted representation, so many checks compare rep() pointers or reference counts rather than
// contents. Calls that change a value return a null message on success, and codeOf turns a message
// into its number, 0 for none. The leak check in the shared helper header compares live
// representations after the tests, so each tree built here has to be releasable.
QelSchemaElt str(const char* s) { return QelSchemaElt(s); }
QelSchemaElt num(int32_t v) { return QelSchemaElt(v); }

TEST(QelSchemaEltHandleTest, NilAnswersEveryQueryWithNothing) {
    QelSchemaElt nil;
    EXPECT_EQ(nil.type(), QelSchEltNil);
    EXPECT_TRUE(nil.isNil());
    EXPECT_TRUE(!nil);
    EXPECT_EQ(static_cast<long>(nil), 0);
    EXPECT_TRUE(nil.isa(QelSchEltNil));
    EXPECT_TRUE(nil.is(QelSchEltNil));
    EXPECT_FALSE(nil.is(QelSchEltList));
    EXPECT_FALSE(num(1).isa(QelSchEltNil));
    EXPECT_FALSE(num(1).is(QelSchEltNil));
    EXPECT_TRUE(num(1).isa(QelSchEltInteger));
    EXPECT_TRUE(nil.isEmpty());
    EXPECT_FALSE(nil.isAtom());
    EXPECT_FALSE(nil.isAggregate());
    EXPECT_EQ(nil.elements(), 0);
    // The outputs start as 9 and "x" so the checks show that a failed conversion overwrites them
    // with 0 and "" instead of leaving them alone.
    int32_t v = 9;
    EXPECT_FALSE(nil.numericValue(v));
    EXPECT_EQ(v, 0);
    VekString s = "x";
    EXPECT_FALSE(nil.stringValue(s));
    EXPECT_EQ(s, "");
    EXPECT_TRUE(nil.nth(1).isNil());
    EXPECT_EQ(nil.compareTo(QelSchemaEltNil), 0);
    // Nil sorts below the integer, and the answer flips sign when the operands swap.
    EXPECT_EQ(nil.compareTo(num(1)), -1);
    EXPECT_EQ(num(1).compareTo(nil), 1);
    EXPECT_NE(static_cast<long>(num(1)), 0);
    // Properties and flags need an existing value, so these calls fail on nil, unlike insert and
    // putAssoc, which turn nil into a container.
    EXPECT_EQ(codeOf(nil.putProp(str("k"), num(1))), kSchErrNilValue);
    EXPECT_EQ(codeOf(nil.setFlags(1)), kSchErrNilValue);
    EXPECT_EQ(codeOf(nil.deepSetFlag(QelSchEltFlgPersistent, 1)), kSchErrNilValue);
}

TEST(QelSchemaEltHandleTest, AChangeThroughOneHandleIsSeenThroughAllDeepCopiesArePrivate) {
    QelSchemaElt a = QelSchemaElt::Create(QelSchEltList);
    QelSchemaElt b = a;
    ASSERT_EQ(b.insert(num(1)), nullptr);
    EXPECT_EQ(a.elements(), 1);
    // The two references are the handles a and b; the element inside has a count of its own.
    EXPECT_EQ(a.rep()->references(), 2u);

    QelSchemaElt c = a.deepCopy();
    ASSERT_EQ(c.insert(num(2)), nullptr);
    EXPECT_EQ(a.elements(), 1);

    // The representation is shared with a here, so b has to move to a new one. It then holds the
    // copied 1 and the new 3, while a keeps its single element.
    ASSERT_EQ(b.becomeDeepCopy(), nullptr);
    EXPECT_NE(a.rep(), b.rep());
    ASSERT_EQ(b.insert(num(3)), nullptr);
    EXPECT_EQ(a.elements(), 1);
    EXPECT_EQ(b.elements(), 2);

    // A value held by one handle only: its shared elements become private.
    QelSchemaElt shared = QelSchemaElt::Create(QelSchEltList);
    QelSchemaElt only = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(only.insert(shared), nullptr);
    // A raw pointer takes no reference, so the list still has one holder. That lets becomeDeepCopy
    // keep the outer representation and replace just the element that is also held by shared.
    QelSchemaEltRep* before = only.rep();
    ASSERT_EQ(only.becomeDeepCopy(), nullptr);
    EXPECT_EQ(only.rep(), before);
    EXPECT_NE(only.nth(1).rep(), shared.rep());
}

TEST(QelSchemaEltHandleTest, ImmutableImpliesReadOnlyAndCannotBeUndone) {
    QelSchemaElt l = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(l.setFlag(QelSchEltFlgImmutable, 1), nullptr);
    EXPECT_TRUE(l.isReadOnly());
    EXPECT_TRUE(l.isImmutable());
    // The two refusals differ: changing the contents stops at the read-only flag, while properties
    // and flags are barred by the immutable one.
    EXPECT_EQ(codeOf(l.insert(num(1))), kSchErrReadOnly);
    EXPECT_EQ(codeOf(l.putProp(str("k"), num(1))), kSchErrImmutable);
    EXPECT_EQ(codeOf(l.setFlags(8)), kSchErrImmutable);
    EXPECT_EQ(codeOf(l.clearFlags(2)), kSchErrImmutable);
    // With an argument isImmutable sets the flag and returns a message; without one it is the
    // query used on the next line.
    EXPECT_EQ(codeOf(l.isImmutable(0)), kSchErrImmutable);
    EXPECT_TRUE(l.isImmutable());

    QelSchemaElt m = num(1);
    ASSERT_EQ(m.setFlags(kQelSchEltImmutableBit), nullptr);
    // Setting the immutable bit, 2, brings the read-only bit, 1, with it, hence 3.
    EXPECT_EQ(m.flags(), 3);

    // Read-only alone bars changes to the contents and the kind, but it can be taken off again,
    // after which the same putAssoc succeeds.
    QelSchemaElt ro = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(ro.isReadOnly(1), nullptr);
    EXPECT_EQ(codeOf(ro.putAssoc(str("k"), num(1))), kSchErrReadOnly);
    EXPECT_EQ(codeOf(ro.concat(QelSchemaElt::Create(QelSchEltList))), kSchErrReadOnly);
    EXPECT_EQ(codeOf(ro.merge(QelSchemaElt::Create(QelSchEltAssoc))), kSchErrReadOnly);
    EXPECT_EQ(codeOf(ro.become(QelSchEltList)), kSchErrReadOnly);
    ASSERT_EQ(ro.putProp(str("note"), num(1)), nullptr) << "read-only still allows properties";
    ASSERT_EQ(ro.isReadOnly(0), nullptr);
    ASSERT_EQ(ro.putAssoc(str("k"), num(1)), nullptr);
}

TEST(QelSchemaEltHandleTest, InsertPositionsAndContainersOnDemand) {
    QelSchemaElt l;
    EXPECT_EQ(codeOf(l.insert(num(1), 1)), kSchErrPosition) << "on an empty list only 0";
    EXPECT_EQ(l.type(), QelSchEltList) << "nil became a list first";
    ASSERT_EQ(l.insert(num(1), 0), nullptr);
    // With one element held, elements() + 1 is 2, which lies past the end. The refused position
    // travels as the message's first argument.
    VekMsg* r = l.insert(num(2), l.elements() + 1);
    EXPECT_EQ(codeOf(r), kSchErrPosition);
    EXPECT_EQ(argOf(r), "2");
    EXPECT_EQ(codeOf(l.insert(num(2), -1)), kSchErrPosition);
    EXPECT_EQ(l.insert(QelSchemaEltNil, 1), nullptr) << "a nil element is a no-op";
    EXPECT_EQ(l.elements(), 1);

    QelSchemaElt a;
    ASSERT_EQ(a.putAssoc(str("k"), num(1)), nullptr);
    EXPECT_EQ(a.type(), QelSchEltAssoc);
    QelSchemaElt m;
    // A refused merge leaves the handle nil, whereas the refused insert above had already made it
    // an empty list.
    EXPECT_EQ(codeOf(m.merge(QelSchemaElt::Create(QelSchEltList))), kSchErrNoSuchOperation);
    EXPECT_TRUE(m.isNil());
    QelSchemaElt c;
    // Concatenating onto nil makes a list even when the operand is an association.
    ASSERT_EQ(c.concat(a), nullptr);
    EXPECT_EQ(c.type(), QelSchEltList);
}

TEST(QelSchemaEltHandleTest, CreateContainerWarnsForAtoms) {
    // The recorder has to exist before the calls, because CreateContainer returns a handle and can
    // report a problem only through an error processor.
    WarningRecorder warnings;
    EXPECT_TRUE(QelSchemaElt::CreateContainer(QelSchEltInteger).isNil());
    EXPECT_TRUE(QelSchemaElt::CreateContainer(static_cast<QelSchemaEltType>(12)).isNil());
    EXPECT_EQ(QelSchemaElt::CreateContainer(QelSchEltList).type(), QelSchEltList);
    // The list request adds no warning, so two entries remain: one for the integer type, 2, and
    // one for the unknown number 12.
    ASSERT_EQ(warnings.seen.size(), 2u);
    EXPECT_EQ(warnings.seen[0], std::make_pair(int32_t{kSchWarnNotContainer}, std::string("2")));
    EXPECT_EQ(warnings.seen[1].second, "12");
}

TEST(QelSchemaEltHandleTest, BecomeConvertsOrStartsEmpty) {
    QelSchemaElt e = str("42");
    ASSERT_EQ(e.become(QelSchEltInteger), nullptr);
    EXPECT_EQ(e.type(), QelSchEltInteger);
    EXPECT_EQ(e.number(), 42);
    QelSchemaElt w = str("word");
    // Success here does not mean the text was converted: a caller who must tell "word" from "0"
    // has to check before calling become.
    ASSERT_EQ(w.become(QelSchEltInteger), nullptr);
    EXPECT_EQ(w.number(), 0) << "no conversion: an empty integer";
    QelSchemaElt n;
    ASSERT_EQ(n.become(QelSchEltAssoc), nullptr);
    EXPECT_EQ(n.type(), QelSchEltAssoc);
    EXPECT_NE(n.become(static_cast<QelSchemaEltType>(1)), nullptr);
}

TEST(QelSchemaEltHandleTest, AssocPaths) {
    QelSchemaElt root = parsed("<< a = << b = << c = 1 >> >> x = 2 >>");
    ASSERT_EQ(root.type(), QelSchEltAssoc);
    QelSchemaElt path = parsed("(a b c)");
    // The keys are followed one level at a time: a gives an association, b the one inside it, and
    // c the integer 1.
    EXPECT_EQ(root.getAssocPathValue(path).number(), 1);
    EXPECT_EQ(root.getAssocPath(path).type(), QelSchEltPair);
    EXPECT_EQ(root.getAssocPath(parsed("(x)")).rep(), root.getAssoc(str("x")).rep()) << "one key is getAssoc";
    // A key missing halfway ends the lookup with nil, although c exists further down under b.
    EXPECT_TRUE(root.getAssocPath(parsed("(a zz c)")).isNil());
    EXPECT_TRUE(root.getAssocPath(QelSchemaElt::Create(QelSchEltList)).isNil());
    EXPECT_TRUE(root.getAssocPath(QelSchemaElt()).isNil());
}

TEST(QelSchemaEltHandleTest, DeepSetFlagWalksTheValueFirst) {
    QelSchemaElt tree = parsed("(1 (2 3) <<k = 4>>)");
    ASSERT_EQ(tree.deepSetFlag(QelSchEltFlgPersistent, 1), nullptr);
    EXPECT_TRUE(tree.testFlag(QelSchEltFlgPersistent));
    EXPECT_TRUE(tree.nth(2).nth(2).testFlag(QelSchEltFlgPersistent));
    // An association's elements are its pairs, so the flag has to reach the pair as well as the
    // value inside it.
    EXPECT_TRUE(tree.nth(3).nth(1).testFlag(QelSchEltFlgPersistent)) << "the pair";
    EXPECT_TRUE(tree.nth(3).nth(1).value().testFlag(QelSchEltFlgPersistent));

    // The callback is a lambda without captures, so it can reach the vector only if that is
    // static. Being static it outlives one run of the test, hence the clear.
    static std::vector<std::string> order;
    order.clear();
    auto record = [](QelSchemaElt* e, intptr_t, intptr_t) -> VekMsg* {
        // Atoms are recorded by their text and containers by their type number: 5 for a list, 8
        // for an association, 7 for a pair.
        order.push_back(e->isAtom() ? e->string() : "#" + std::to_string(e->type()));
        return nullptr;
    };
    ASSERT_EQ(tree.apply(record, 0, 0), nullptr);
    // A container comes before its contents: the outer list, 1, the inner list with 2 and 3, then
    // the association, its pair, the key k and the value 4.
    EXPECT_EQ(order, (std::vector<std::string>{"#5", "1", "#5", "2", "3", "#8", "#7", "k", "4"}));

    // The callback's message becomes the result of apply, which is how a walk reports a failure.
    auto stopAtTwo = [](QelSchemaElt* e, intptr_t, intptr_t) -> VekMsg* {
        return e->number() == 2 && e->isAtom() ? VekErrorArgs(4242, {}) : nullptr;
    };
    EXPECT_EQ(codeOf(tree.apply(stopAtTwo, 0, 0)), 4242);
}

TEST(QelSchemaEltHandleTest, WalksOfACyclicValueStopAtTheNestingLimit) {
    QelSchemaElt l = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(l.insert(num(1)), nullptr);
    // The list now holds a reference to itself, so dropping the handle alone would never bring its
    // count to zero.
    ASSERT_EQ(l.insert(l), nullptr);  // the list now holds itself
    EXPECT_EQ(codeOf(l.deepSetFlag(QelSchEltFlgPersistent, 1)), kSchErrTooDeep);
    VekString out;
    EXPECT_EQ(codeOf(l.printOn(out, 0, 0)), kSchErrTooDeep);
    // deepCopy has no message to return, so nil is its only sign of failure.
    EXPECT_TRUE(l.deepCopy().isNil());
    // A level writes 8 bytes of header and 16 for the integer before it enters itself again, so
    // the third level overruns 64 bytes. The writer carries on after an overflow, and the nesting
    // limit is what ends it.
    char room[64];
    QelInteropBuffer b(room, sizeof room);
    EXPECT_EQ(codeOf(l.storeTo(b)), kSchErrTooDeep);
    ASSERT_EQ(l.removeNth(2), nullptr);  // break the cycle so the list can go
}

// Values built through the handle may nest far deeper than any reader
// accepts; releasing one must not recurse once per level (which ran off the
// stack at about 150000 levels).
TEST(QelSchemaEltHandleTest, ValuesNestedVeryDeeplyAreFreedWithoutExhaustingTheStack) {
    long live = QelSchemaEltRep::LiveCount();
    const int levels = 300000;
    QelSchemaElt v = num(1);
    for (int i = 0; i < levels; ++i) {
        // The kinds in turn: list, bracket, association (through its pair),
        // and a property list.
        QelSchemaElt outer;
        switch (i % 4) {
        case 0:
            ASSERT_EQ(outer.insert(v), nullptr);
            break;
        case 1:
            outer = QelSchemaElt::Create(QelSchEltBracket);
            ASSERT_EQ(outer.insert(v), nullptr);
            break;
        case 2:
            ASSERT_EQ(outer.putAssoc(str("k"), v), nullptr);
            break;
        default:
            outer = num(i);
            ASSERT_EQ(outer.putProp(str("p"), v), nullptr);
            break;
        }
        // Once outer goes out of scope, v is the sole holder of the new level, which in turn
        // solely holds the one below. Releasing v therefore frees the entire chain.
        v = outer;
    }
    // There is at least one representation per level plus the innermost integer, so the count
    // exceeds the number of levels.
    EXPECT_GT(QelSchemaEltRep::LiveCount(), live + levels);
    v.becomeNil();
    EXPECT_EQ(QelSchemaEltRep::LiveCount(), live);

    // A part shared with a value that lives on is only released.
    QelSchemaElt shared = QelSchemaElt::Create(QelSchEltList);
    ASSERT_EQ(shared.insert(num(5)), nullptr);
    QelSchemaElt chain = shared;
    for (int i = 0; i < 1000; ++i) {
        QelSchemaElt outer;
        ASSERT_EQ(outer.insert(chain), nullptr);
        chain = outer;
    }
    // The release runs down the 1000 lists and stops at the innermost, which the handle shared
    // still references.
    chain.becomeNil();
    EXPECT_EQ(shared.elements(), 1);
    EXPECT_EQ(shared.nth(1).number(), 5);
}

TEST(QelSchemaEltHandleTest, IteratorWalksAndResets) {
    QelSchemaElt l = parsed("(a b)");
    QelSchemaEltIterator it(l);
    EXPECT_EQ(it.next().string(), "a");
    // For a list, key() answers the current element itself.
    EXPECT_EQ(it.key().string(), "a");
    EXPECT_EQ(it().string(), "b");
    EXPECT_TRUE(it.next().isNil());
    it.reset();
    EXPECT_EQ(it.next().string(), "a");

    QelSchemaElt a = parsed("<< x = 1 y = 2 >>");
    QelSchemaEltIterator ai(a);
    QelSchemaElt p = ai.next();
    EXPECT_EQ(p.type(), QelSchEltPair);
    EXPECT_EQ(ai.key().string(), "x");
    // On an association value() gives the whole pair, not the pair's value; that needs a further
    // value() on the result.
    EXPECT_EQ(ai.value().rep(), p.rep());
    ai.reset();
    EXPECT_EQ(ai.next().rep(), p.rep()) << "an association's iterator starts again too";

    // An atom has nothing to walk, so the iterator is simply exhausted from the start.
    QelSchemaEltIterator none(num(1));
    EXPECT_TRUE(none.next().isNil());
    EXPECT_TRUE(none.key().isNil());

    // The iterator keeps its container alive.
    QelSchemaElt* temp = new QelSchemaElt(parsed("(only)"));
    QelSchemaEltIterator keeps(*temp);
    // This drops the handle's reference, leaving the iterator as the list's only holder.
    delete temp;
    EXPECT_EQ(keeps.next().string(), "only");
}

TEST(QelSchemaEltHandleTest, TypedAccessorsConvert) {
    EXPECT_EQ(str("17").number(), 17);
    EXPECT_EQ(num(17).string(), "17");
    EXPECT_EQ(str("x").number(), 0);
    EXPECT_EQ(QelSchemaElt::Create(QelSchEltList).string(), "");
    // The byte form of an integer is its decimal text with a closing zero byte, so the expected
    // string needs the explicit length 2.
    EXPECT_EQ(num(3).byteString(), std::string("3\0", 2));
    EXPECT_TRUE(num(0).isFalse());
    EXPECT_TRUE(str("a").isTrue());
}

}  // namespace
