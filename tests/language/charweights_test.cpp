// Collation weights and the weighted sort keys made from them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "langdata_support.h"
#include "language/charweights.h"
#include "language/langdata_errors.h"
#include "language/weightedcollator.h"
#include "qel/interopbuffer.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

namespace {

QelTextBuffer textOf(const std::string& s) {
    return QelTextBuffer(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()),
                         QelTextBuffer::kOwnedMaxsize);
}

// Widens the bytes as unsigned values, so that 0xE6 compares as 230 and not as a negative number,
// and failures print numbers.
std::vector<int> bytesOf(const std::string& s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
    return std::vector<int>(p, p + s.size());
}
std::vector<int> bytesOf(const QelBuffer& b) { return std::vector<int>(b.data(), b.data() + b.dataSize()); }

// Holds one compiled table at a time; the lookups and store() work on the table the last compile()
// left.
class WeightsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(useInstalledSettings()); }

    // Builds a new table for each call, so nothing from an earlier definition remains. Entries
    // obtained from lookup() before must not be used afterwards. The result of load() is returned
    // unchecked because many tests expect an error.
    VekMsg* compile(const std::string& def) {
        VekMsg* r = nullptr;
        table = std::make_unique<QelCharWeightsTable>(r);
        EXPECT_EQ(r, nullptr);
        return table->load(textOf(def));
    }
    // elementForText() moves the text's position past the key it matched, so moved receives the
    // number of bytes used.
    const QelCharWeightsEntry* lookup(const std::string& s, long* moved = nullptr) {
        QelTextBuffer t = textOf(s);
        const QelCharWeightsEntry* e = table->elementForText(t);
        if (moved) *moved = t.atPos();
        return e;
    }
    // The buffer has exactly storageSize() bytes, and the end position must equal that size: a
    // form longer or shorter than announced fails here.
    std::string store() {
        std::string bytes(table->storageSize(), '\0');
        QelInteropBuffer b(bytes.data(), static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(table->storeOn(b), nullptr);
        EXPECT_TRUE(b.isOk());
        EXPECT_EQ(static_cast<std::size_t>(b.pos()), bytes.size());
        return bytes;
    }

    std::unique_ptr<QelCharWeightsTable> table;
};

TEST_F(WeightsTest, LinesGivePrimaryWeightsAndTokensSecondaryWeights) {
    // Both kinds of weight start at 11. The second line gives "b" and "B" the primary weight 12,
    // and their places in the line give the secondary weights 11 and 12.
    ASSERT_EQ(compile("a\nb B 0x62\nc\n"), nullptr);
    struct Case {
        const char* text;
        std::vector<int> primary, secondary;
    } cases[] = {
        {"a", {11}, {11}}, {"b", {12}, {11}}, {"B", {12}, {12}}, {"c", {13}, {11}},
    };
    for (const Case& c : cases) {
        const QelCharWeightsEntry* e = lookup(c.text);
        ASSERT_NE(e, nullptr) << c.text;
        EXPECT_EQ(bytesOf(e->primary), c.primary) << c.text;
        EXPECT_EQ(bytesOf(e->secondary), c.secondary) << c.text;
    }
    // 0x62 is "b" again, defined later: the earlier one wins the lookup.
    EXPECT_EQ(bytesOf(lookup("b")->secondary), std::vector<int>{11});
    EXPECT_EQ(lookup("d"), nullptr);
}

TEST_F(WeightsTest, TokenForms) {
    // 0x41 is 65 or "A", O102 is octal for 64+2 or "B", and 67 is "C". Quotes of one kind enclose
    // a token that contains the other kind, and "ch" is a single key of two bytes.
    ASSERT_EQ(compile("0x41 O102 67 '\"' \"'x'\" ch\n"), nullptr);
    for (const char* s : {"A", "B", "C", "\"", "'x'", "ch"}) {
        long moved = 0;
        const QelCharWeightsEntry* e = lookup(s, &moved);
        ASSERT_NE(e, nullptr) << s;
        EXPECT_EQ(e->key, s);
        // The whole key is consumed, so "ch" moves the position by 2 and not by 1.
        EXPECT_EQ(moved, static_cast<long>(std::string(s).size()));
    }
    // Values that are not bytes are refused, in any form.
    for (const char* bad : {"256", "0x100", "O400", "99999999999999999999"}) {
        // The first three forms are all 256, one more than a byte holds: 0x100 is 16*16 and O400
        // is 4*64. The last is too large even for 64 bits, so it must not wrap around to a valid
        // value.
        VekMsg* r = compile(std::string("a\nb ") + bad + "\n");
        EXPECT_EQ(resultChain(r), (std::vector<long>{kLangErrWeightsCompile, kLangErrWeightLine,
                                                     kLangErrWeightOutOfRange}))
            << bad;
        EXPECT_EQ(resultArg(r->previous(), 1), "13") << "weight of the line plus one";
        EXPECT_NE(lookup("a"), nullptr) << "elements before the error stay";
    }
}

TEST_F(WeightsTest, ContractionsAreLongestMatchesOfWholeKeys) {
    ASSERT_EQ(compile("c\nch\nh\n"), nullptr);
    long moved = 0;
    // Both "c" and "ch" match the beginning of "cha". The longer key wins and "a" is left for the
    // next lookup.
    EXPECT_EQ(lookup("cha", &moved)->key, "ch");
    EXPECT_EQ(moved, 2);
    EXPECT_EQ(lookup("cx", &moved)->key, "c");
    EXPECT_EQ(moved, 1);
    // At the end of a text a longer key does not match on the bytes left.
    EXPECT_EQ(lookup("c", &moved)->key, "c");
    EXPECT_EQ(moved, 1);

    // A bucket holding only a contraction does not match another text.
    ASSERT_EQ(compile("th\n"), nullptr);
    // Both texts begin with "t", but neither contains the whole key "th", and "t" alone was not
    // defined.
    EXPECT_EQ(lookup("tx"), nullptr);
    EXPECT_EQ(lookup("t"), nullptr);
    QelTextBuffer t = textOf("t");
    EXPECT_EQ(table->elementForText(t, 1)->key, "th");  // a beginning, for the iterator
}

TEST_F(WeightsTest, Expansions) {
    // "OE" refers to "O", which is defined on a later line, so the parts of an expansion can't be
    // resolved until the lines are read.
    ASSERT_EQ(compile("a A\ne E\n0xE6 = a e\nOE = O E\nO\n"), nullptr);
    const QelCharWeightsEntry* ae = lookup("\xE6");
    ASSERT_NE(ae, nullptr);
    // The expansion takes the weights of its parts in order: 11 from "a" and 12 from "e". Each is
    // the first token of its line, which gives 11 twice as secondary weight.
    EXPECT_EQ(bytesOf(ae->primary), (std::vector<int>{11, 12}));
    EXPECT_EQ(bytesOf(ae->secondary), (std::vector<int>{11, 11}));
    EXPECT_EQ(ae->reversible, 0) << "its weights lead to a, then e";
    EXPECT_EQ(lookup("a")->reversible, 1);

    // "q" has no element, and "ab" is looked up as one key and not split into letters. 0x1FF is
    // 511 and no byte. Unlike a bad token on an ordinary line, these errors come without the line
    // message in the chain.
    struct Case {
        const char* def;
        std::vector<long> chain;
    } cases[] = {
        {"a\nx = a q\n", {kLangErrWeightsCompile, kLangErrExpansionUndefined}},
        {"a\nx = ab\n", {kLangErrWeightsCompile, kLangErrExpansionUndefined}},
        {"a\nx = a 0x1FF\n", {kLangErrWeightsCompile, kLangErrWeightOutOfRange}},
        // Without text on both sides "=" is an ordinary token.
        {"a\n= a\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(resultChain(compile(c.def)), c.chain) << c.def;
    // The message below the compile error names the part that could not be resolved.
    VekMsg* r = compile("a\nx = a q\n");
    EXPECT_EQ(resultArg(r->previous(), 1), "q");
}

TEST_F(WeightsTest, AtMost244WeightLines) {
    std::string def;
    for (int i = 0; i < 244; ++i) def += "w" + std::to_string(i) + "\n";
    ASSERT_EQ(compile(def), nullptr);
    EXPECT_EQ(bytesOf(lookup("w243")->primary), std::vector<int>{254});
    EXPECT_EQ(resultChain(compile(def + "w244\n")),
              (std::vector<long>{kLangErrWeightsCompile, kLangErrTooManyWeightLines}));
    // The lines before the refused one are still in the table.
    EXPECT_NE(lookup("w243"), nullptr);
    EXPECT_EQ(lookup("w244")->key, "w24");

    // The secondary count is a byte: the 246th token of a line has none.
    std::string line;
    for (int i = 0; i < 247; ++i) line += "t" + std::to_string(i) + " ";
    ASSERT_EQ(compile(line + "\n"), nullptr);
    // Token t244 gets 11+244 = 255, the highest byte. For t245 the count reaches 256 and wraps to
    // 0, which is stored as no weight, and t246 gets 1.
    EXPECT_EQ(bytesOf(lookup("t244")->secondary), std::vector<int>{255});
    EXPECT_TRUE(lookup("t245")->secondary.empty());
    EXPECT_EQ(bytesOf(lookup("t246")->secondary), std::vector<int>{1});
}

TEST_F(WeightsTest, StoredFormIsExactAndRestoresTheSameLookups) {
    ASSERT_EQ(compile("a A\nb\nx = a b\n"), nullptr);
    const std::string bytes = store();
    // The first word is 256, the number of buckets, high byte first. The buckets follow in byte
    // order, and an empty one is still written as a zero count.
    std::string expect("\0\0\1\0", 4);
    for (int b = 0; b < 256; ++b) {
        // Builds one element as three parts, key, primary and secondary weights, each behind a
        // four-byte length. The cast to char is enough for the short parts used here.
        auto entry = [](const std::string& key, const std::string& p, const std::string& s) {
            auto word = [](std::size_t n) { return std::string("\0\0\0", 3) + static_cast<char>(n); };
            return word(key.size()) + key + word(p.size()) + p + word(s.size()) + s;
        };
        if (b == 'A') expect += std::string("\0\0\0\1", 4) + entry("A", "\x0B", "\x0C");
        else if (b == 'a') expect += std::string("\0\0\0\1", 4) + entry("a", "\x0B", "\x0B");
        else if (b == 'b') expect += std::string("\0\0\0\1", 4) + entry("b", "\x0C", "\x0B");
        else if (b == 'x') expect += std::string("\0\0\0\1", 4) + entry("x", "\x0B\x0C", std::string("\x0B\x0B", 2));
        else expect += std::string("\0\0\0\0", 4);
    }
    EXPECT_EQ(bytes, expect);

    // The buffer needs writable memory, so the bytes are copied and the original stays as the
    // reference.
    std::string copy = bytes;
    QelInteropBuffer in(copy.data(), static_cast<int64_t>(copy.size()));
    VekMsg* r = nullptr;
    QelCharWeightsTable back(r);
    ASSERT_EQ(back.restoreFrom(in), nullptr);
    for (const char* s : {"a", "A", "b", "x"}) {
        // Each table gets its own text, because a lookup moves the position and a second one on
        // the same text would begin behind the match.
        QelTextBuffer t1 = textOf(s), t2 = textOf(s);
        const QelCharWeightsEntry* e1 = table->elementForText(t1);
        const QelCharWeightsEntry* e2 = back.elementForText(t2);
        ASSERT_NE(e2, nullptr);
        EXPECT_EQ(e2->primary, e1->primary);
        EXPECT_EQ(e2->secondary, e1->secondary);
        // The expected bytes above have no place for this flag, so restoreFrom() has to work it
        // out again from the weights.
        EXPECT_EQ(e2->reversible, e1->reversible) << s;
    }
    // The cuts fall inside the bucket count, after 24 empty buckets (4+24*4 = 100), and inside the
    // last bucket's count.
    for (std::size_t cut : {std::size_t{3}, std::size_t{100}, bytes.size() - 1}) {
        QelInteropBuffer shortIn(copy.data(), static_cast<int64_t>(cut));
        EXPECT_EQ(resultChain(back.restoreFrom(shortIn)), std::vector<long>{kLangErrStoredFormShort}) << cut;
    }
}

// ---- Sort keys ---------------------------------------------------------------

class SortKeyTest : public ::testing::Test {
protected:
    // Gives "a" and "A" the primary weight 11 and "b" and "B" 12. Lower case has the secondary
    // weight 11, upper case 12. The key bytes expected below follow from these.
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        ASSERT_EQ(keys.loadWeights(textOf("a A\nb B\n")), nullptr);
    }
    // A maxLength of 0 sets no limit. Level 2 keeps the secondary weights that tell the cases
    // apart.
    QelBuffer key(const std::string& s, long level = 2, long maxLength = 0) {
        QelBuffer k;
        EXPECT_EQ(keys.toSortable(textOf(s), k, maxLength, level), nullptr) << s;
        return k;
    }
    // Passes no context, since the comparison needs just the two keys and the strength: 1 looks at
    // primary weights alone, 2 at secondary weights as well.
    long compare(const QelBuffer& a, const QelBuffer& b, long strength) {
        return QelWeightedKeys::compareKeys(nullptr, a.data(), static_cast<long>(a.dataSize()), b.data(),
                                            static_cast<long>(b.dataSize()), strength);
    }
    // Turns a key into text again. The text must come back with its position at 0, ready to be
    // read.
    std::string back(const QelBuffer& k) {
        QelTextBuffer t;
        EXPECT_EQ(keys.fromSortable(k, t), nullptr);
        EXPECT_EQ(t.atPos(), 0);
        return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
    }

    QelWeightedKeys keys;
};

TEST_F(SortKeyTest, KeyBytesAndStrengths) {
    const QelBuffer Ab = key("Ab"), ab = key("ab");
    // A key is the primary weights, a zero, the secondary weights, the text where it is needed,
    // and three count bytes. Here the text count is 0 and both weight counts are 2. The zero is
    // lower than any weight from a line, so "a" sorts before "ab".
    EXPECT_EQ(bytesOf(Ab), (std::vector<int>{11, 12, 0, 12, 11, 0, 2, 2}));
    EXPECT_EQ(bytesOf(ab), (std::vector<int>{11, 12, 0, 11, 11, 0, 2, 2}));
    EXPECT_EQ(back(Ab), "Ab");
    EXPECT_EQ(back(ab), "ab");
    // The primary weights 11, 12 are the same in both. At strength 2 the secondary weights decide,
    // 12 against 11.
    EXPECT_EQ(compare(Ab, ab, 1), 0);
    EXPECT_GT(compare(Ab, ab, 2), 0);
    EXPECT_GT(compare(Ab, ab, -1), 0);
    EXPECT_LT(compare(ab, Ab, 2), 0);
    // Level 1 drops the difference in case but keeps the layout: "Ab" gets the secondary weights
    // 11, 11 as if it were "ab".
    EXPECT_EQ(bytesOf(key("Ab", 1)), bytesOf(ab));
    // Primary weights decide first: "b" after "Ab" whatever the case.
    EXPECT_LT(compare(key("AB"), key("b"), 2), 0);
    EXPECT_LT(compare(key("a"), key("ab"), 1), 0);
}

TEST_F(SortKeyTest, UncoveredBytesKeepTheTextInTheKey) {
    // "-" has no element and adds no weight. Without the text in the key "a-b" would have the same
    // key as "ab" and could not be turned back.
    const QelBuffer k = key("a-b");
    EXPECT_EQ(bytesOf(k), (std::vector<int>{11, 12, 0, 11, 11, 'a', '-', 'b', 3, 2, 2}));
    EXPECT_EQ(back(k), "a-b");
    // A text no element covers at all keeps its text too, so that two such
    // texts never share a key.
    const QelBuffer d1 = key("12"), d2 = key("34");
    // No weights come before or after the zero: the key is the zero, the two bytes of text, the
    // text count 2, and two weight counts of 0.
    EXPECT_EQ(bytesOf(d1), (std::vector<int>{0, '1', '2', 2, 0, 0}));
    EXPECT_NE(bytesOf(d1), bytesOf(d2));
    EXPECT_EQ(back(d2), "34");
}

TEST_F(SortKeyTest, EmptyLongAndCutKeys) {
    // An empty text makes a key of no bytes at all, without even the counts, so comparing and
    // turning back must accept a size of 0.
    const QelBuffer empty = key("");
    EXPECT_EQ(empty.dataSize(), 0u);
    EXPECT_EQ(back(empty), "");
    EXPECT_LT(compare(empty, key("a"), 2), 0);
    EXPECT_GT(compare(key("a"), empty, 1), 0);
    // A null key sorts before an empty one, although both have length 0.
    EXPECT_EQ(QelWeightedKeys::compareKeys(nullptr, nullptr, 0, empty.data(), 0, 2), -1);

    // Only the first 83 bytes make the key.
    const std::string hundred(100, 'a');
    const QelBuffer k = key(hundred);
    // 83 primary weights, the zero, 83 secondary weights and three counts make 170 bytes. Text
    // beyond byte 83 is lost when the key is turned back.
    EXPECT_EQ(k.dataSize(), 83u + 1 + 83 + 3);
    EXPECT_EQ(bytesOf(k), bytesOf(key(hundred.substr(0, 83))));
    EXPECT_EQ(back(k), hundred.substr(0, 83));

    // A length limit cuts the parts to equal shares.
    const QelBuffer cut = key("abab", 2, 8);
    // The zero and the three counts take 4 of the 8 bytes. The 4 left are split into two shares of
    // 2, so two of the four weights remain in each part.
    EXPECT_EQ(bytesOf(cut), (std::vector<int>{11, 12, 0, 11, 11, 0, 2, 2}));
    // With the text stored, three parts share the room.
    EXPECT_EQ(key("a-b-", 2, 12).dataSize(), 12u);
    // At 12 nothing is cut: 2+1+2+4+3 bytes fit. At 11 there are 7 bytes for three parts, or 2
    // each, so the text is cut to "a-" and the key takes 10 bytes.
    const QelBuffer cutText = key("a-b-", 2, 11);
    EXPECT_EQ(bytesOf(cutText), (std::vector<int>{11, 12, 0, 11, 11, 'a', '-', 2, 2, 2}));
}

TEST_F(SortKeyTest, LongKeysCompareByTheirOwnLengthBytes) {
    // Expansions of two weights make keys of more than 256 bytes.
    QelWeightedKeys wide;
    // "x" and "X" have the same primary weights, 11 and 12, and differ only in the secondary ones.
    ASSERT_EQ(wide.loadWeights(textOf("a A\nb B\nx = a b\nX = A B\n")), nullptr);
    QelBuffer k1, k2;
    ASSERT_EQ(wide.toSortable(textOf(std::string(82, 'x') + "x"), k1, 0, 2), nullptr);
    // The keys differ only in the secondary weights of the last letter, at the very end of that
    // part and beyond byte 256. A comparison that cut the key length to a byte would miss it.
    ASSERT_EQ(wide.toSortable(textOf(std::string(82, 'x') + "X"), k2, 0, 2), nullptr);
    ASSERT_GT(k1.dataSize(), 256u);
    // 83 letters of two weights make 166, which still fits the single count byte.
    EXPECT_EQ(k1[k1.dataSize() - 1], 166);
    EXPECT_EQ(QelWeightedKeys::compareKeys(nullptr, k1.data(), static_cast<long>(k1.dataSize()), k2.data(),
                                           static_cast<long>(k2.dataSize()), 1),
              0);
    EXPECT_LT(QelWeightedKeys::compareKeys(nullptr, k1.data(), static_cast<long>(k1.dataSize()), k2.data(),
                                           static_cast<long>(k2.dataSize()), 2),
              0);
    // An expansion sorts as the letters it stands for.
    QelBuffer x, ab;
    // The comparison finds "x" equal to "ab" even at full strength, yet the key made from "x" must
    // still turn back into "x".
    ASSERT_EQ(wide.toSortable(textOf("x"), x, 0, 2), nullptr);
    ASSERT_EQ(wide.toSortable(textOf("ab"), ab, 0, 2), nullptr);
    EXPECT_EQ(QelWeightedKeys::compareKeys(nullptr, x.data(), static_cast<long>(x.dataSize()), ab.data(),
                                           static_cast<long>(ab.dataSize()), -1),
              0);
    QelTextBuffer t;
    ASSERT_EQ(wide.fromSortable(x, t), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length())), "x");

    // Weights past 255 bytes are refused.
    QelWeightedKeys four;
    ASSERT_EQ(four.loadWeights(textOf("a\nq = a a a a\n")), nullptr);
    QelBuffer k;
    // 83 letters of four weights make 332, more than a count byte can hold. The error reports the
    // text length 83, and the key is left as a single zero byte.
    VekMsg* r = four.toSortable(textOf(std::string(83, 'q')), k, 0, 2);
    ASSERT_EQ(resultChain(r), std::vector<long>{kLangErrSortKeyTooLong});
    EXPECT_EQ(resultArg(r, 0), "QelCollatorWeighted8Bit");
    EXPECT_EQ(resultArg(r, 1), "83");
    EXPECT_EQ(bytesOf(k), std::vector<int>{0});
}

TEST_F(SortKeyTest, CompareFunctionsFollowTheOptions) {
    // Starts as a value that is not null, so the check below proves that the call cleared it.
    void* context = reinterpret_cast<void*>(1);
    EXPECT_EQ(keys.keyCompareFunction(context), nullptr);
    EXPECT_EQ(context, nullptr);
    // The strength comparison is available without any option. Its context is the keys object
    // itself, which must therefore outlive the use of the function.
    EXPECT_NE(keys.strengthCompareFunction(context), nullptr);
    EXPECT_EQ(context, &keys);

    QelSchemaElt options = QelSchemaElt::Create(QelSchEltAssoc);
    (void)options.putAssoc(schemaKeyElt(kLangKeyCompare), QelSchemaElt(schemaKey(kLangKeyCompareWeighted)));
    keys.setOptions(options);
    // The option makes the same call that gave null above return a function. The context it sets
    // has to be passed back to that function.
    QelKeyCompareFunction f = keys.keyCompareFunction(context);
    ASSERT_NE(f, nullptr);
    const QelBuffer Ab = key("Ab"), ab = key("ab");
    // Both keys have 8 bytes: two weights twice, the zero and three counts.
    EXPECT_GT(f(context, Ab.data(), 8, ab.data(), 8), 0);
}

TEST_F(SortKeyTest, StoredCollatorMakesTheSameKeys) {
    QelSchemaElt options = QelSchemaElt::Create(QelSchEltAssoc);
    (void)options.putAssoc(schemaKeyElt(kLangKeyCompare), QelSchemaElt(schemaKey(kLangKeyCompareWeighted)));
    // Set before storageSize() is asked, because the option is stored with the weights: the
    // restored object reports it through fullCompare().
    keys.setOptions(options);
    std::string bytes(keys.storageSize(), '\0');
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(keys.storeOn(out), nullptr);
    ASSERT_EQ(static_cast<std::size_t>(out.pos()), bytes.size());

    QelWeightedKeys back;
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(back.restoreFrom(in, 1), nullptr);
    EXPECT_EQ(back.fullCompare(), 1);
    // These cover case differences, a text kept in the key, a text without any weight, and mixed
    // letters.
    for (const char* s : {"Ab", "ab", "a-b", "zz", "bBaA"}) {
        QelBuffer k1, k2;
        ASSERT_EQ(keys.toSortable(textOf(s), k1, 0, 2), nullptr);
        ASSERT_EQ(back.toSortable(textOf(s), k2, 0, 2), nullptr);
        EXPECT_EQ(bytesOf(k1), bytesOf(k2)) << s;
    }
}

TEST_F(SortKeyTest, WeightsFileErrorsNameTheRule) {
    ScratchDir dir;
    QelWeightedKeys k;
    // The comment line is skipped and the backslash joins the next line to "a A". So 0xC0 is the
    // third token of the first weight line, with primary weight 11 and secondary weight 13.
    ASSERT_EQ(k.loadWeightsFile(dir.put("w.txt", "# letters\na A \\\n  0xC0\nb B\n")), nullptr);
    QelBuffer key;
    ASSERT_EQ(k.toSortable(textOf("\xC0"), key, 0, 2), nullptr);
    EXPECT_EQ(bytesOf(key), (std::vector<int>{11, 0, 13, 0, 1, 1}));
    VekMsg* r = k.loadWeightsFile(dir.put("bad.txt", "a\nb 0x100\n"));
    EXPECT_EQ(resultChain(r), (std::vector<long>{kLangErrWeightsCompile, kLangErrWeightLine, kLangErrWeightOutOfRange}));
    // A file that can't be opened is reported as an error and not taken as an empty set of
    // weights.
    EXPECT_NE(k.loadWeightsFile(dir.file("missing.txt")), nullptr);
}

}  // namespace

namespace {

// fetch() reads the current element without moving on, unlike get(), so a test can check the place
// and then step from it.
std::string fetched(QelCharWeightsIterator& it) {
    QelTextBuffer t;
    EXPECT_EQ(it.fetch(t), nullptr);
    return std::string(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
}

TEST_F(WeightsTest, IteratorWalksElementsInWeightOrder) {
    // b sorts before a here; ae, an expansion, follows the a elements (its
    // primary weights are longer).
    ASSERT_EQ(compile("b B\na A\nae = a e\ne\n"), nullptr);
    VekMsg* r = nullptr;
    QelCharWeightsIterator it(r, *table);
    ASSERT_EQ(r, nullptr);
    // The six elements are "b", "B", "a", "A", "ae" and "e", at positions 0 to 5. Position 6 is
    // the end.
    ASSERT_EQ(it.length(), 6);
    std::vector<std::string> order;
    // get() moves to the next element after reading, which is what ends this loop.
    while (!it.atEnd()) {
        QelTextBuffer t;
        ASSERT_EQ(it.get(t), nullptr);
        order.emplace_back(reinterpret_cast<const char*>(t.data()), static_cast<std::size_t>(t.length()));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b", "B", "a", "A", "ae", "e"}));
    // A step that would leave the range 0 to 6 returns 0 and does not move: neither one past the
    // end nor 7 back from 6, which would be -1.
    EXPECT_EQ(it += 1, 0);
    EXPECT_EQ(it -= 7, 0);
    EXPECT_EQ(it.atPos(), 6);
    EXPECT_EQ(it -= 6, 1);
    EXPECT_TRUE(it.atFirst());
    EXPECT_EQ(it += 0, 1);

    struct Find {
        const char* text;
        int found;
        long position;
    } finds[] = {
        {"", 1, 0}, {"A", 1, 3}, {"ae", 1, 4}, {"a", 1, 2}, {"ax", 0, 6}, {"q", 0, 6},
    };
    for (const Find& f : finds) {
        EXPECT_EQ(it.find(textOf(f.text)), f.found) << f.text;
        EXPECT_EQ(it.atPos(), f.position) << f.text;
    }

    // Level 1: one primary weight after another, from its first element.
    ASSERT_EQ(it.find(textOf("A")), 1);
    // Changing to level 1 moves from "A" at 3 back to "a" at 2, the first element with that
    // primary weight. From there a step skips "A" and "ae" and lands on "e".
    EXPECT_EQ(it.levels(1), 1);
    EXPECT_EQ(it.atPos(), 2);
    EXPECT_EQ(fetched(it), "a");
    EXPECT_EQ(it += 1, 1);
    EXPECT_EQ(fetched(it), "e");
    EXPECT_EQ(it += 1, 1);
    EXPECT_TRUE(it.atEnd());
    // Stepping onto the end succeeds, but a step beyond it fails. Three steps back from the end
    // then pass "e" and "a" and reach "b".
    EXPECT_EQ(it += 1, 0);
    EXPECT_EQ(it -= 3, 1);
    EXPECT_EQ(fetched(it), "b");
    // At this level positions count single elements again, so 5 is "e". A position beyond the end
    // is refused and the old one stays.
    EXPECT_EQ(it.levels(-1), 2);
    EXPECT_EQ(it.atPos(5), 1);
    EXPECT_EQ(fetched(it), "e");
    EXPECT_EQ(it.atPos(7), 0);
    EXPECT_EQ(it.atPos(), 5);
}

}  // namespace
