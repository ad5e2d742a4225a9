// The container kinds: list and bracket positions, associations keyed
// without regard to case and kept in insertion order, merges, selections,
// conversions, copies and iterators.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/schemaeltcontainers.h"
#include "schema/schema_test_util.h"

namespace {

QelSchemaElt str(const char* s) { return QelSchemaElt(s); }
QelSchemaElt num(int32_t v) { return QelSchemaElt(v); }

// Position 0 appends, so the elements keep the order of the braces. The list refers to the very
// objects passed in, which later identity checks on rep() rely on. EXPECT is used because the
// ASSERT macros need a function returning void.
QelSchemaElt listOf(std::initializer_list<QelSchemaElt> elts, QelSchemaEltType kind = QelSchEltList) {
    QelSchemaElt l = QelSchemaElt::Create(kind);
    for (const QelSchemaElt& e : elts) EXPECT_EQ(l.insert(e, 0), nullptr);
    return l;
}

// The elements' strings, in iteration order.
std::string names(const QelSchemaElt& c) {
    std::string out;
    // The loop ends at the first nil handle from next(). A pair met as an element prints as
    // key=value, while a pair passed in as c is itself walked, giving its key and then its value.
    QelSchemaEltIterator it(c);
    for (QelSchemaElt e = it.next(); e; e = it.next()) {
        if (!out.empty()) out += ' ';
        out += e.type() == QelSchEltPair ? e.key().string() + "=" + e.value().string() : e.string();
    }
    return out;
}

TEST(QelSchemaEltListTest, InsertRemoveAndReplaceByPosition) {
    // Lists and brackets must follow the same position rules, so one sequence runs on both kinds.
    for (QelSchemaEltType kind : {QelSchEltList, QelSchEltBracket}) {
        QelSchemaElt a = str("a"), b = str("b"), c = str("c"), x = str("x");
        QelSchemaElt l = listOf({a, b, c}, kind);
        // Positions count from 1, and insert puts the new element before the one now at that
        // place: x at 1 turns a b c into x a b c. Position 0 means the end.
        ASSERT_EQ(l.insert(x, 1), nullptr);
        EXPECT_EQ(names(l), "x a b c");
        ASSERT_EQ(l.removeNth(1), nullptr);
        ASSERT_EQ(l.insert(x, 0), nullptr);
        EXPECT_EQ(names(l), "a b c x");
        // The later place goes first so that the earlier number stays valid: a b c x loses place
        // 4, then place 2, leaving a c.
        ASSERT_EQ(l.removeNth(4), nullptr);
        ASSERT_EQ(l.removeNth(2), nullptr);
        EXPECT_EQ(names(l), "a c");
        ASSERT_EQ(l.insert(b, 2), nullptr);
        // Replacing with a nil handle takes the element out. The insert at 2 has just made a b c,
        // so the list is back to a c.
        ASSERT_EQ(l.replace(b, QelSchemaElt()), nullptr);
        EXPECT_EQ(names(l), "a c");
        ASSERT_EQ(l.removeNth(9), nullptr) << "no element 9: nothing happens";
        EXPECT_EQ(l.position(str("C")), 2) << "found by string equality";
        // The match ignores case, and find returns the stored element, not the probe, hence the
        // comparison with a's own rep.
        EXPECT_EQ(l.find(str("A")).rep(), a.rep());
        // 0 can stand for not found because places start at 1.
        EXPECT_EQ(l.position(str("zz")), 0);
    }
}

TEST(QelSchemaEltListTest, ReplaceNthTouchesOnlyThatPlace) {
    QelSchemaElt twice = str("t"), x = str("x");
    // One object stands at places 2 and 4. Replacing by value could not tell the two apart;
    // replacing by number must change only the fourth.
    QelSchemaElt l = listOf({str("a"), twice, str("b"), twice});
    ASSERT_EQ(l.replaceNth(4, x), nullptr);
    EXPECT_EQ(l.nth(2).rep(), twice.rep());
    EXPECT_EQ(l.nth(4).rep(), x.rep());
    // The count was 3 with the handle and both places. The replaced place has to give up its
    // reference, which leaves 2.
    EXPECT_EQ(twice.rep()->references(), 2u) << "the test's handle and place 2";
}

TEST(QelSchemaEltListTest, ListUsedAsAnAssociation) {
    QelSchemaElt a1(str("a"), num(1)), a2(str("a"), num(2)), b(str("b"), num(9));
    QelSchemaElt l = listOf({a1, b, a2});
    // With two entries under a, the lookup answers the first in list order, a = 1, and not the
    // later a = 2.
    EXPECT_EQ(l.getAssoc(str("A")).rep(), a1.rep());
    QelSchemaElt a3(str("a"), num(3));
    // Storing removes every entry under the key and appends the new one: a=1 b=9 a=2 becomes b=9
    // a=3. That is why the count falls from 3 to 2.
    ASSERT_EQ(l.putAssoc(a3), nullptr);
    EXPECT_EQ(l.elements(), 2);
    EXPECT_EQ(l.nth(2).rep(), a3.rep()) << "the single a = 3 at the end";
    // The final 1 asks for a unique key. The entry b = 9 is already there, so the store is
    // refused.
    EXPECT_EQ(codeOf(l.putAssocU(QelSchemaElt(str("b"), num(0)), 1)), kSchErrDuplicateKey);
    // A list can hold an entry as (key value) or as (key). Three elements fit neither form and are
    // answered as having no key.
    QelSchemaElt tooLong = listOf({str("k"), num(1), num(2)});
    EXPECT_EQ(codeOf(l.putAssoc(tooLong)), kSchErrNoKey);
    // A holder without value only removes the entries under its key.
    ASSERT_EQ(l.putAssoc(listOf({str("b")})), nullptr);
    // The one-element holder (b) removed b = 9 and added nothing, so only a = 3 is left.
    EXPECT_EQ(l.elements(), 1);
    // A read-only entry is not removed.
    ASSERT_EQ(a3.setFlags(kQelSchEltReadOnlyBit), nullptr);
    EXPECT_EQ(codeOf(l.putAssoc(QelSchemaElt(str("a"), num(4)))), kSchErrReadOnly);
    // The count is still 1: the refused store neither removed a = 3 nor appended a = 4.
    EXPECT_EQ(l.elements(), 1);
}

TEST(QelSchemaEltListTest, ConcatAppendsInOrderAndAcceptsItself) {
    QelSchemaElt l = listOf({str("a"), str("b")});
    ASSERT_EQ(l.concat(listOf({str("c")})), nullptr);
    EXPECT_EQ(names(l), "a b c");
    // Source and target are the same list here, so the append must stop after the three elements
    // present at the start and not follow the growing end.
    ASSERT_EQ(l.concat(l), nullptr);
    EXPECT_EQ(names(l), "a b c a b c");
    // Merging works by key and is refused on a plain list, even one that could serve as an
    // association.
    EXPECT_EQ(codeOf(l.merge(l)), kSchErrNoSuchOperation);
}

TEST(QelSchemaEltAssocTest, KeysDifferingOnlyInCaseNameOneEntry) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    QelSchemaElt nameKey = str("Name");
    ASSERT_EQ(assoc.putAssoc(nameKey, num(1)), nullptr);
    // No second entry arises, because NAME finds the entry stored under Name. Only the value
    // changes, and the key keeps its first spelling.
    ASSERT_EQ(assoc.putAssoc(str("NAME"), num(2)), nullptr);
    EXPECT_EQ(assoc.elements(), 1);
    EXPECT_EQ(assoc.nth(1).key().rep(), nameKey.rep()) << "the first key object stays";
    EXPECT_EQ(assoc.getAssocValue(str("name")).number(), 2);

    VekMsg* r = assoc.putAssocU(str("NAME"), num(3), 0, 1);
    EXPECT_EQ(codeOf(r), kSchErrDuplicateKey);
    // The error's argument shows the key as the caller spelled it, not the stored Name.
    EXPECT_EQ(argOf(r), "NAME");
    // The value is still 2, so the refused store changed nothing.
    EXPECT_EQ(assoc.getAssocValue(str("name")).number(), 2);

    // Integers and strings are different keys, even with equal hashes.
    ASSERT_EQ(assoc.putAssoc(num(4), str("four")), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("4"), str("text four")), nullptr);
    // The three entries are Name, the integer 4 and the string 4. The last two print alike but
    // never compare equal.
    EXPECT_EQ(assoc.elements(), 3);
    EXPECT_EQ(assoc.getAssocValue(num(4)).string(), "four");
}

TEST(QelSchemaEltAssocTest, SharedEntriesAreReplacedInPlace) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(assoc.putAssoc(str("a"), num(1)), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("b"), num(2)), nullptr);
    QelSchemaElt held = assoc.getAssoc(str("a"));  // the pair is now shared
    QelSchemaElt p(str("A"), num(5));
    // Changing the value inside the old pair would show through held. Since that pair is shared,
    // the association takes p itself into the slot, and the spelling of the key changes with it.
    ASSERT_EQ(assoc.putAssoc(p), nullptr);
    EXPECT_EQ(assoc.nth(1).rep(), p.rep()) << "the new pair takes the entry's place";
    EXPECT_EQ(held.value().number(), 1) << "the held pair is untouched";
    // The entry keeps first place although its pair is new, and b = 2 does not move.
    EXPECT_EQ(names(assoc), "A=5 b=2");
}

TEST(QelSchemaEltAssocTest, IterationIsInsertionOrderWhateverTheHashes) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    std::string expected;
    // 7919 and 200 have no common factor, so the 200 keys are distinct. Their numbers jump about,
    // which makes insertion order differ from numeric order: i = 1 gives key119 and i = 3 gives
    // key157.
    for (int i = 0; i < 200; ++i) {
        std::string k = "key" + std::to_string((i * 7919) % 200);  // a permutation of 0..199
        ASSERT_EQ(assoc.putAssoc(QelSchemaElt(k.c_str()), num(i)), nullptr);
        // Only entries whose i is a multiple of 3 survive the second loop, so the expected text is
        // gathered here in insertion order, starting with key0=0.
        if (i % 3 == 0) expected += (expected.empty() ? "" : " ") + k + "=" + std::to_string(i);
    }
    for (int i = 0; i < 200; ++i) {
        if (i % 3 == 0) continue;
        std::string k = "KEY" + std::to_string((i * 7919) % 200);
        // A nil value removes the entry. The keys are in capitals here, so each removal must also
        // find its slot without regard to case.
        ASSERT_EQ(assoc.putAssoc(QelSchemaElt(k.c_str()), QelSchemaElt()), nullptr);
    }
    EXPECT_EQ(names(assoc), expected);
    // The next store compacts the removed slots away; order and lookups hold.
    ASSERT_EQ(assoc.putAssoc(str("extra"), num(-1)), nullptr);
    EXPECT_EQ(names(assoc), expected + " extra=-1");
    // The multiples of 3 from 0 to 198 are 67 entries, and the extra one makes 68.
    EXPECT_EQ(assoc.elements(), 68);
    // The second survivor was stored at i = 3, and 3 * 7919 = 23757 leaves 157 when divided by
    // 200.
    EXPECT_EQ(assoc.nth(2).key().string(), "key157");
    EXPECT_EQ(assoc.getAssocValue(str("KEY157")).number(), 3);
    // A missing key gives a value that reads as 0, so number() cannot tell it from a stored 0. The
    // isNil check on the entry can.
    EXPECT_EQ(assoc.getAssocValue(str("key119")).number(), 0) << "key119 was removed";
    EXPECT_TRUE(assoc.getAssoc(str("key119")).isNil());
}

TEST(QelSchemaEltAssocTest, RemovalRefusesReadOnlyEntries) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    // The third argument sets flags on the stored entry, not on its key or value.
    ASSERT_EQ(assoc.putAssoc(str("k"), num(1), kQelSchEltReadOnlyBit), nullptr);
    EXPECT_EQ(codeOf(assoc.putAssoc(str("k"), QelSchemaElt())), kSchErrReadOnly);
    EXPECT_EQ(codeOf(assoc.putAssoc(str("k"), num(2))), kSchErrReadOnly);
    // remove looks for a value, here 1, and not for a key. The flag blocks this way as well as the
    // two stores by key.
    EXPECT_EQ(codeOf(assoc.remove(num(1))), kSchErrReadOnly);
    EXPECT_EQ(assoc.elements(), 1);
    // replaceNth on the only holder changes the value in place, flag or not.
    ASSERT_EQ(assoc.replaceNth(1, num(3)), nullptr);
    EXPECT_EQ(assoc.getAssocValue(str("k")).number(), 3);
}

TEST(QelSchemaEltAssocTest, FindAndPositionLookAtValues) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(assoc.putAssoc(str("a"), str("x")), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("b"), str("y")), nullptr);
    // The probe is compared with the values, ignoring case, yet the answer is the whole pair, so
    // the key can be read from it.
    EXPECT_EQ(assoc.find(str("Y")).key().string(), "b");
    EXPECT_EQ(assoc.position(str("y")), 1) << "1 whatever the place";
    EXPECT_EQ(assoc.position(str("z")), 0);
    // The old value picks the entry and the new one takes its place under the same key a.
    ASSERT_EQ(assoc.replace(str("x"), str("w")), nullptr);
    EXPECT_EQ(assoc.getAssocValue(str("a")).string(), "w");
    // Matching by the new value w proves that the replacement is what the search now sees.
    ASSERT_EQ(assoc.remove(str("w")), nullptr);
    EXPECT_EQ(names(assoc), "b=y");
}

TEST(QelSchemaEltAssocTest, MergeAddsMissingKeysAndOverwritesOnlyFlaggedEntries) {
    QelSchemaElt mine = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(mine.putAssoc(str("keep"), num(1)), nullptr);
    ASSERT_EQ(mine.putAssoc(str("over"), num(1)), nullptr);
    ASSERT_EQ(mine.putAssoc(str("locked"), num(1), kQelSchEltReadOnlyBit), nullptr);
    QelSchemaElt other = QelSchemaElt::Create(QelSchEltAssoc);
    // This entry carries no flag, so it must not overwrite keep under either mask. The capitals
    // show that merging matches keys without regard to case.
    ASSERT_EQ(other.putAssoc(str("KEEP"), num(2)), nullptr);
    ASSERT_EQ(other.putAssoc(str("over"), num(2), kQelSchEltPersistentBit), nullptr);
    ASSERT_EQ(other.putAssoc(str("locked"), num(2), kQelSchEltPersistentBit), nullptr);
    ASSERT_EQ(other.putAssoc(str("new"), num(2)), nullptr);

    // The first merge works on a deep copy so that mine still has its starting values for the
    // second.
    QelSchemaElt plain = mine.deepCopy();
    // With a mask of 0 no entry of other may overwrite, so only the missing key new is added.
    ASSERT_EQ(plain.merge(other, 0), nullptr);
    EXPECT_EQ(names(plain), "keep=1 over=1 locked=1 new=2");

    // The mask lets entries flagged persistent in other overwrite. That changes over to 2; keep
    // stays because its counterpart has no flag, and locked stays because it is read-only here.
    // The skipped entry is not reported as an error.
    ASSERT_EQ(mine.merge(other, kQelSchEltPersistentBit), nullptr);
    EXPECT_EQ(names(mine), "keep=1 over=2 locked=1 new=2");
    EXPECT_EQ(codeOf(mine.merge(listOf({str("x")}))), kSchErrNoSuchOperation);
}

TEST(QelSchemaEltAssocTest, SelectByFlagsSharesTheChosenPairs) {
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(assoc.putAssoc(str("p1"), num(1), kQelSchEltPersistentBit), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("t1"), num(2)), nullptr);
    ASSERT_EQ(assoc.putAssoc(str("p2"), num(3), kQelSchEltPersistentBit | kQelSchEltReplaceBit), nullptr);
    // The second argument turns the test round: 0 picks entries that have the flag, 1 those that
    // lack it. p2 qualifies although it carries another flag too.
    QelSchemaElt with = assoc.selectByFlags(kQelSchEltPersistentBit, 0);
    QelSchemaElt without = assoc.selectByFlags(kQelSchEltPersistentBit, 1);
    EXPECT_EQ(names(with), "p1=1 p2=3");
    EXPECT_EQ(names(without), "t1=2");
    // The selection holds the same pair objects, so it is no independent copy of the entries.
    EXPECT_EQ(with.nth(1).rep(), assoc.nth(1).rep());
    EXPECT_EQ(with.type(), QelSchEltAssoc);
}

TEST(QelSchemaEltContainerTest, EmptyContainersHaveNoIteratorAndNoElements) {
    for (QelSchemaEltType k : {QelSchEltList, QelSchEltBracket, QelSchEltAssoc, QelSchEltPropList}) {
        QelSchemaElt c = QelSchemaElt::Create(k);
        EXPECT_TRUE(c.isEmpty());
        // An empty container answers with a null pointer, not with an iterator that ends at once,
        // so a caller working on rep() has to test for it.
        EXPECT_EQ(c.rep()->iterator(), nullptr);
        EXPECT_TRUE(c.nth(1).isNil());
        EXPECT_TRUE(c.tail().isNil());
    }
}

TEST(QelSchemaEltContainerTest, PairsIterateKeyThenValue) {
    QelSchemaElt p(str("k"), str("v"));
    // The pair is the container here, so its key and value come out as two elements.
    EXPECT_EQ(names(p), "k v");
    QelSchemaElt keyOnly(str("k"), QelSchemaElt());
    EXPECT_EQ(names(keyOnly), "k");
    // A pair without value has one element, which keeps elements() in step with what the iterator
    // yields.
    EXPECT_EQ(keyOnly.elements(), 1);
    // A pair cannot be built without a key; the handle comes out nil instead.
    EXPECT_TRUE(QelSchemaElt(QelSchemaElt(), str("v")).isNil());
    // Place 1 is the key and place 2 the value, and strings again match without regard to case.
    EXPECT_EQ(p.position(str("V")), 2);
    EXPECT_EQ(codeOf(p.insert(num(1), 0)), kSchErrNoSuchOperation);
    ASSERT_EQ(p.replaceNth(2, num(7)), nullptr);
    EXPECT_EQ(p.value().number(), 7);
    // Create does make a pair with no key, unlike the constructor, and validate is what reports
    // it.
    EXPECT_EQ(codeOf(QelSchemaElt::Create(QelSchEltPair).rep()->validate()), kSchErrPairNoKey);
}

TEST(QelSchemaEltContainerTest, Conversions) {
    // ((a 1) (b) (c 3)) as an association: << a = 1 c = 3 >>.
    QelSchemaElt l = listOf({listOf({str("a"), num(1)}), listOf({str("b")}), listOf({str("c"), num(3)})});
    // The entry (b) has a key but no value, so it leaves nothing in the association and two of the
    // three are kept.
    QelSchemaElt a(l.rep()->asA(QelSchEltAssoc));
    EXPECT_EQ(names(a), "a=1 c=3");
    // An association as a list: one two-element list per pair.
    QelSchemaElt back(a.rep()->asA(QelSchEltList));
    ASSERT_EQ(back.elements(), 2);
    EXPECT_EQ(back.nth(2).type(), QelSchEltList);
    EXPECT_EQ(names(back.nth(2)), "c 3");
    QelSchemaElt br(l.rep()->asA(QelSchEltBracket));
    EXPECT_EQ(br.type(), QelSchEltBracket);
    // Turning a list into a bracket changes the container only; the elements are the same objects.
    EXPECT_EQ(br.nth(3).rep(), l.nth(3).rep());
    QelSchemaElt pair(listOf({str("k"), str("v")}).rep()->asA(QelSchEltPair));
    EXPECT_EQ(names(pair), "k v");
    QelSchemaElt props = QelSchemaElt::Create(QelSchEltPropList);
    ASSERT_EQ(props.putAssoc(str("x"), num(1)), nullptr);
    // The copy changes kind but shares the pairs, as the identity check below shows.
    QelSchemaElt shallow(props.rep()->shallowCopy());
    EXPECT_EQ(shallow.type(), QelSchEltAssoc) << "a property list's copy is an association";
    EXPECT_EQ(shallow.nth(1).rep(), props.nth(1).rep());
}

TEST(QelSchemaEltContainerTest, DeepCopiesAreNewAtEveryDepthShallowCopiesShare) {
    QelSchemaElt inner = listOf({str("x")});
    QelSchemaElt assoc = QelSchemaElt::Create(QelSchEltAssoc);
    ASSERT_EQ(assoc.putAssoc(str("k"), inner), nullptr);
    QelSchemaElt l = listOf({assoc, str("y")});
    QelSchemaElt deep = l.deepCopy();
    ASSERT_EQ(deep.elements(), 2);
    // Three depths are checked in turn: the association, the list stored under k, and the string
    // in that list. Sharing at one of them would let a change to the copy reach the original.
    EXPECT_NE(deep.nth(1).rep(), assoc.rep());
    EXPECT_NE(deep.nth(1).getAssocValue(str("k")).rep(), inner.rep());
    EXPECT_NE(deep.nth(1).getAssocValue(str("k")).nth(1).rep(), inner.nth(1).rep());
    EXPECT_EQ(deep.nth(1).getAssocValue(str("k")).nth(1).string(), "x");
    QelSchemaElt shallow(l.rep()->shallowCopy());
    EXPECT_EQ(shallow.nth(1).rep(), assoc.rep());
    // The tail is the list without its first element, here only y.
    QelSchemaElt t = l.tail();
    EXPECT_EQ(names(t), "y");
}

TEST(QelSchemaEltContainerTest, ValidateFindsPropertyListsWithPropertiesOfTheirOwn) {
    QelSchemaElt props = QelSchemaElt::Create(QelSchEltPropList);
    ASSERT_EQ(props.putAssoc(str("x"), num(1)), nullptr);
    EXPECT_EQ(props.rep()->validate(), nullptr);
    // A flag set on the property list itself is enough to make it invalid. Its ordinary entry x
    // passed the check just before.
    ASSERT_EQ(props.setFlags(kQelSchEltPersistentBit), nullptr);
    EXPECT_EQ(codeOf(props.rep()->validate()), kSchErrPropListOwn);
}

}  // namespace
