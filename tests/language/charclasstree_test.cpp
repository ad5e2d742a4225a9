// Compiling word-unit rules into the character-class graph.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/charclasstree.h"
#include "language/langdata_errors.h"

namespace {

// Class codes: the built-in ones by the names below, user classes A=4, B=5,
// C=6.
QelSchemaElt dictionary() {
    QelSchemaElt d = QelSchemaElt::Create(QelSchEltAssoc);
    const char* names[] = {"ANY", "END", "NONE", "EOT", "A", "B", "C"};
    for (int32_t c = 0; c < 7; ++c) (void)d.putAssoc(QelSchemaElt(names[c]), QelSchemaElt(c));
    return d;
}

// The graph as text: each node is its class code and its children in
// brackets; a node met before is written #n (its number in the order
// first met), so shared nodes and loops show.
void describe(const QelCharClassNode* n, std::map<const QelCharClassNode*, int>& seen, std::string& out) {
    auto it = seen.find(n);
    if (it != seen.end()) {
        out += "#" + std::to_string(it->second);
        return;
    }
    const int id = static_cast<int>(seen.size());
    seen[n] = id;
    out += std::to_string(n->charClass());
    if (n->subnodeCount() == 0) return;
    out += "[";
    for (std::size_t i = 0; i < n->subnodeCount(); ++i) {
        if (i) out += " ";
        EXPECT_EQ((*n)[i]->charClass(), n->subnodeKey(i));
        describe((*n)[i], seen, out);
    }
    out += "]";
}

std::string shape(const QelCharClassTree& t) {
    std::map<const QelCharClassNode*, int> seen;
    std::string out;
    describe(&t, seen, out);
    return out;
}

std::string compile(std::initializer_list<QelSchemaElt> rules) {
    QelCharClassTree t;
    for (const QelSchemaElt& r : rules) EXPECT_EQ(t.putRule(r, dictionary()), nullptr);
    EXPECT_EQ(t.processRules(), nullptr);
    return shape(t);
}

TEST(CharClassTree, CompiledShapes) {
    struct Case {
        const char* what;
        std::string got;
        const char* shape;
    } cases[] = {
        {"no rules", compile({}), "1"},
        {"one class", compile({stringList({"A"})}), "1[4[1]]"},
        // A repeated class: the node holds itself and then the terminator.
        {"A *", compile({stringList({"A", "*"})}), "1[4[#1 1]]"},
        {"A A", compile({stringList({"A", "A"})}), "1[4[#1 1]]"},
        // A common beginning is shared; both rule ends reach one terminator.
        {"A B, A C", compile({stringList({"A", "B"}), stringList({"A", "C"})}), "1[4[5[1] 6[#3]]]"},
        // A rule ending in a class that alone is a rule continues into it.
        {"A B, B", compile({stringList({"A", "B"}), stringList({"B"})}), "1[4[5[1]] #2]"},
        // Letters, or letters apostrophe letters: the rule's last A
        // continues into the letter loop, which may end.
        {"A *, A B A", compile({stringList({"A", "*"}), stringList({"A", "B", "A"})}), "1[4[#1 5[#1] 1]]"},
        // Children sorted: user classes by code, then 2, 3, 0 and 1.
        {"sorted", compile({stringList({"A", "C"}), stringList({"A", "ANY"}), stringList({"A", "EOT"}),
                            stringList({"A", "NONE"}), stringList({"A", "B"}), stringList({"A"})}),
         "1[4[5[1] 6[#3] 2[#3] 3[#3] 0[#3] #3]]"},
        // The end class stops a rule; what follows it is not read.
        {"A END B", compile({stringList({"A", "END", "B"})}), "1[4[1]]"},
        // A rule of no class is dropped.
        {"END", compile({stringList({"END"}), stringList({"B"})}), "1[5[1]]"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.shape) << c.what;
}

TEST(CharClassTree, RuleErrorsKeepATerminatedChain) {
    QelCharClassTree t;
    EXPECT_EQ(resultChain(t.putRule(stringList({"*", "A"}), dictionary())), std::vector<long>{kLangErrRepeatFirst});
    // The failed rule still ends in a terminator at the root.
    EXPECT_EQ(shape(t), "1[1]");

    QelCharClassTree u;
    const QelSchemaElt rule = stringList({"A", "vowel", "B"});
    VekMsg* r = u.putRule(rule, dictionary());
    ASSERT_EQ(resultChain(r), std::vector<long>{kLangErrUnknownClass});
    EXPECT_EQ(resultArg(r, 0), "QelCharClassTree");
    EXPECT_EQ(resultArg(r, 1), "vowel");
    EXPECT_EQ(resultArg(r, 2), std::string(rule.printOnText()));
    EXPECT_EQ(shape(u), "1[4[1]]");

    // A class code that does not fit a byte is refused, not cut to its low
    // bits (257 would become the end class).
    QelSchemaElt d = dictionary();
    (void)d.putAssoc(QelSchemaElt("W"), QelSchemaElt(int32_t{257}));
    QelCharClassTree w;
    EXPECT_EQ(resultChain(w.putRule(stringList({"A", "W"}), d)), std::vector<long>{kLangErrCharListCode});
}

TEST(CharClassTree, SizeCountsPathsAndStopsAtLoops) {
    QelCharClassTree t;
    ASSERT_EQ(t.putRule(stringList({"A", "*"}), dictionary()), nullptr);
    ASSERT_EQ(t.putRule(stringList({"A", "B", "A"}), dictionary()), nullptr);
    (void)t.processRules();
    // 4[#1 5[#1] 1]: A, its loop, B, B's way back to A, the terminator.
    EXPECT_EQ(t.vagueSize(), 5u);
    EXPECT_EQ(t[0]->recursions(), 0u);
}

}  // namespace
