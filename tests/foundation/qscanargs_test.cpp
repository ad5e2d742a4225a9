// qscanargs: matching, conversion, lists, flags, the argument count, failure
// texts and the usage line.
#include <gtest/gtest.h>

#include <malloc.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/qscanargs.h"

namespace {

// A writable argv: argv[0] is the program path, then the arguments.
class Argv {
public:
    // Each argument is copied with its closing zero byte into a buffer of its own, so the callee
    // may write into the words. A last null pointer closes the list, the way main() receives it.
    Argv(std::vector<std::string> args, std::string program = "/usr/local/bin/tool") {
        args.insert(args.begin(), std::move(program));
        for (const std::string& a : args) {
            store_.emplace_back(a.begin(), a.end());
            store_.back().push_back('\0');
        }
        for (auto& s : store_) ptrs_.push_back(s.data());
        ptrs_.push_back(nullptr);
    }
    // The closing null pointer is not an argument: "-o", "out", "in" and the program path make
    // five pointers and an argc of 4.
    int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
    char** argv() { return ptrs_.data(); }
    // Gives the very pointer that argv() holds, so a test can check by address that a result is
    // the argument's own text and not a copy.
    char* operator[](int i) { return ptrs_[static_cast<std::size_t>(i)]; }

private:
    std::vector<std::vector<char>> store_;
    // These point into the buffers of store_. A copied Argv would still point into the buffers of
    // its source, so pass it by reference.
    std::vector<char*> ptrs_;
};

// Runs a call with standard error captured.
struct Outcome {
    int result;
    std::string err;
};
// Googletest allows one standard error capture at a time, so calls of run() must not be nested.
// The capture ends when the text is fetched, which is why the result is kept in a variable first.
Outcome run(const std::function<int()>& call) {
    testing::internal::CaptureStderr();
    int r = call();
    return {r, testing::internal::GetCapturedStderr()};
}

// Four items, so four pointers follow the format in this order: the word for v, the word for o,
// the file and the infile. '%' marks an item that may be absent and '!' one that must be there;
// file is demanded only once -o is given.
const char kFormat[] = "% v%- o%-file!s infile!s";

TEST(QscanargsTest, FlagWithItsFileAndAPlainString) {
    Argv a({"-o", "out", "in"});
    // vflag starts with a bit set, so that leaving it alone can be told from storing 0 in it.
    int vflag = 0x40, oflag = 0;
    char* file = nullptr;
    char* infile = nullptr;
    Outcome o = run([&] { return qscanargs(a.argc(), a.argv(), kFormat, &vflag, &oflag, &file, &infile); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(vflag, 0x40);  // not given: unchanged
    EXPECT_EQ(oflag, 1);
    EXPECT_EQ(file, a[2]);   // argv's own text
    EXPECT_STREQ(infile, "in");
}

// The -v is stored before the missing infile makes the call fail, so a result of 0 doesn't mean
// that the caller's variables are untouched. The absent -o excuses its own required file, and the
// complaint is about infile alone.
TEST(QscanargsTest, MissingStringPrintsTheUsageLine) {
    Argv a({"-v"});
    int vflag = 0, oflag = 0;
    char* file = nullptr;
    char* infile = nullptr;
    Outcome o = run([&] { return qscanargs(a.argc(), a.argv(), kFormat, &vflag, &oflag, &file, &infile); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, " missing string argument\nusage : tool [-v] [-o file] infile\n");
    EXPECT_EQ(vflag, 1);
    EXPECT_EQ(file, nullptr);
}

// Each case fails with its text on the first line of the output.
TEST(QscanargsTest, FailureTexts) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // The call takes the Argv as a parameter because each case's argument list is built later,
        // in the loop.
        std::function<int(Argv&)> call;
        const char* text;
    };
    long n = 0;
    char* s = nullptr;
    int f = 0, g = 0;
    // "missing" and "Bad" separate two stages. A word that doesn't look like the wanted type is
    // not taken for the item at all, so "12a" for !d is missing. A word that does look like it but
    // fails in conversion is bad: "08" starts as octal and then has an 8, and 2147483648 is one
    // more than a signed 32-bit value holds.
    const Case cases[] = {
        {"letters joined in one word", {"-vo"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% vo%-", &f); }, "extra flags ignored"},
        {"two exclusive letters", {"-v", "-o"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% vo%-", &f); },
         "more than one exclusive flag chosen"},
        {"required flag absent", {},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% v!-", &f); }, "flag argument missing"},
        {"12a is no decimal", {"12a"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!d", &n); }, "missing decimal argument"},
        {"9 is no octal", {"9"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!o", &n); }, "missing octal argument"},
        {"g is no hexadecimal", {"g"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!x", &n); },
         "missing hexadecimal argument"},
        {"no number", {},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!N", &n); }, "missing numeric argument"},
        {"a flag word is no string", {"-q"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% s!s", &s); }, "missing string argument"},
        {"one word too many", {"5", "6"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!d", &n); },
         "extra arguments not processed"},
        {"8 after a leading 0 (octal)", {"08"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!n", &n); }, "Bad numeric argument"},
        {"a sign after the start", {"5-3"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!d", &n); }, "Bad numeric argument"},
        {"decimal beyond 32 bits", {"4294967297"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!d", &n); }, "Bad numeric argument"},
        {"decimal beyond the signed range", {"2147483648"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!d", &n); }, "Bad numeric argument"},
        {"hexadecimal beyond 32 bits", {"100000000"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% n!x", &n); }, "Bad numeric argument"},
        {"flag inside a flag", {"-o"},
         [&](Argv& a) { return qscanargs(a.argc(), a.argv(), "% o%-x%-", &f, &g); },
         "Format error: flag conditional on flag not allowed"},
    };
    for (const Case& c : cases) {
        Argv a(c.args);
        Outcome o = run([&] { return c.call(a); });
        EXPECT_EQ(o.result, 0) << c.what;
        // The text is compared up to the first line end, with the one blank that comes before it.
        // If there were no line end, substr would take the whole output and the comparison would
        // show it.
        EXPECT_EQ(o.err.substr(0, o.err.find('\n')), std::string(" ") + c.text) << c.what;
        // The leading line end in the pattern demands that the usage starts a line of its own; its
        // wording is checked in UsageLines.
        EXPECT_NE(o.err.find("\nusage : "), std::string::npos) << c.what;
    }
}

// Type n picks the base from the prefix, so "017" is 15 and "-0x10" is -16, while d reads "007" as
// plain 7. Upper and lower case type letters behave alike here. Hexadecimal input fills 32 bits
// and is then read as signed, which turns "ffffffff" into -1.
TEST(QscanargsTest, NumberConversions) {
    struct Case {
        char type;
        const char* word;
        long value;
    };
    const Case cases[] = {
        {'n', "0x1F", 31},   {'n', "017", 15},    {'n', "-12", -12},
        {'n', "0", 0},       {'n', "-0x10", -16}, {'d', "-2147483648", INT32_MIN},
        {'D', "2147483647", INT32_MAX},           {'x', "ffffffff", -1}, {'X', "FF", 255},
        {'o', "777", 511},   {'O', "10", 8},    {'d', "007", 7},
    };
    for (const Case& c : cases) {
        Argv a({c.word});
        // No case expects 12345, so a call that reports success without storing a number is
        // noticed.
        long v = 12345;
        std::string format = std::string("% v!") + c.type;
        Outcome o = run([&] { return qscanargs(a.argc(), a.argv(), format.c_str(), &v); });
        EXPECT_EQ(o.result, 1) << c.type << " " << c.word << ": " << o.err;
        EXPECT_EQ(v, c.value) << c.type << " " << c.word;
    }
}

// The list takes "1" and "2" and stops at "x" without failing, since an optional list may be of
// any length. The call fails only afterwards, over the word left behind. By then count and values
// are stored, so the caller has an array to free even though the result is 0.
TEST(QscanargsTest, StarListCollectsFittingWordsThenExtraArgumentFails) {
    Argv a({"1", "2", "x"});
    int count = -1;
    long* values = nullptr;
    Outcome o = run([&] { return qscanargs(a.argc(), a.argv(), "% n%*d", &count, &values); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, " extra arguments not processed\nusage : tool [n ...]\n");
    ASSERT_EQ(count, 2);
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    std::free(values);
}

// The array holds a whole long (or char*) per element; an array sized at
// 4 bytes per element would be overrun here.
TEST(QscanargsTest, ListArraysHoldFullWidthElements) {
    std::vector<std::string> words;
    // Element i is i * 1000 - 7, from "-7" to "98993". The first word starts with a dash and still
    // has to be read as a number.
    for (int i = 0; i < 100; ++i) words.push_back(std::to_string(i * 1000 - 7));
    Argv a(words);
    int count = 0;
    long* values = nullptr;
    ASSERT_EQ(qscanargs(a.argc(), a.argv(), "% n!*d", &count, &values), 1);
    ASSERT_EQ(count, 100);
    // The block holds 100 full-width values, not 100 four-byte ones (a
    // smaller block would be overrun even where that goes unnoticed).
    EXPECT_GE(malloc_usable_size(values), 100 * sizeof(long));
    for (int i = 0; i < 100; ++i) EXPECT_EQ(values[i], i * 1000 - 7);
    std::free(values);

    Argv b({"alpha", "-5", "beta"});
    char** strings = nullptr;
    ASSERT_EQ(qscanargs(b.argc(), b.argv(), "% w!*s", &count, &strings), 1);
    ASSERT_EQ(count, 3);  // "-5" looks numeric, so it is a string word
    EXPECT_GE(malloc_usable_size(strings), 3 * sizeof(char*));
    // The elements are argv's own pointers, so freeing the array is enough and the strings live as
    // long as the Argv.
    EXPECT_EQ(strings[0], b[1]);
    EXPECT_EQ(strings[1], b[2]);
    EXPECT_EQ(strings[2], b[3]);
    std::free(strings);
}

// The single word is cut at commas, blanks and tabs by writing into it, so a list of this kind
// needs writable arguments. The pieces are converted by the type after the comma: with n, "1,0x10
// 7\t010" gives 1, 16, 7 and 8.
TEST(QscanargsTest, CommaListSplitsOneWordInPlace) {
    struct Case {
        const char* word;
        std::vector<long> values;
    };
    const Case cases[] = {
        {"1,0x10 7\t010", {1, 16, 7, 8}},
        {"3,,4", {3, 0, 4}},  // an empty piece converts to 0
        {"42", {42}},
    };
    for (const Case& c : cases) {
        Argv a({c.word});
        int count = 0;
        long* values = nullptr;
        ASSERT_EQ(qscanargs(a.argc(), a.argv(), "% l!,n", &count, &values), 1) << c.word;
        EXPECT_EQ(std::vector<long>(values, values + count), c.values) << c.word;
        // c.word is the untouched original and a[1] the copy that was cut. For "3,,4" both sides
        // are 1; for "42", which has no separator, both are 2.
        EXPECT_EQ(std::strcspn(c.word, " \t,"), std::strlen(a[1]));  // cut at the first separator
        std::free(values);
    }
    Argv s({"red,green blue"});
    int count = 0;
    char** names = nullptr;
    ASSERT_EQ(qscanargs(s.argc(), s.argv(), "% c%,s", &count, &names), 1);
    ASSERT_EQ(count, 3);
    EXPECT_STREQ(names[0], "red");
    EXPECT_STREQ(names[1], "green");
    EXPECT_STREQ(names[2], "blue");
    std::free(names);
}

// For the letters abc, c is bit 1, b is bit 2 and a is bit 4. With 0x10 already in the word, -a
// therefore leaves 0x14.
TEST(QscanargsTest, FlagBitsCountFromTheLastLetter) {
    struct Case {
        const char* arg;
        int word;
    };
    const Case cases[] = {{"-a", 0x10 | 4}, {"-b", 0x10 | 2}, {"-c", 0x10 | 1}};
    for (const Case& c : cases) {
        Argv a({c.arg});
        int word = 0x10;  // bits are OR-ed into the caller's word
        ASSERT_EQ(qscanargs(a.argc(), a.argv(), "% abc%-", &word), 1) << c.arg;
        EXPECT_EQ(word, c.word) << c.arg;
    }
    Argv digit({"-5"});  // a dash and a digit is never a flag
    int word = 0;
    long n = 0;
    // The format offers both a flag with the letter 5 and a number, so "-5" could match either. It
    // has to go to the number and leave the flag word at 0.
    Outcome o = run([&] { return qscanargs(digit.argc(), digit.argv(), "% 5%- n%d", &word, &n); });
    EXPECT_EQ(o.result, 1);
    EXPECT_EQ(word, 0);
    EXPECT_EQ(n, -5);
}

// The item n is required, but only when -o is present, and its search begins at the word after -o.
// The blocks vary nothing but the order of the arguments.
TEST(QscanargsTest, FlagItemsAreSearchedRightAfterTheFlag) {
    const char* format = "% o%-n!d v%-";
    {
        Argv a({"-o", "3", "-v"});
        int o = 0, v = 0;
        long n = 0;
        EXPECT_EQ(qscanargs(a.argc(), a.argv(), format, &o, &n, &v), 1);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(v, 1);
    }
    {
        // The next flag ends the search for the flag's items.
        Argv a({"-o", "-v", "3"});
        int o = 0, v = 0;
        long n = 0;
        Outcome out = run([&] { return qscanargs(a.argc(), a.argv(), format, &o, &n, &v); });
        EXPECT_EQ(out.result, 0);
        EXPECT_EQ(out.err, " missing decimal argument\nusage : tool [-o n] [-v]\n");
        EXPECT_EQ(n, 0);
    }
    {
        // A number before the flag is not the flag's.
        Argv a({"3", "-o"});
        int o = 0, v = 0;
        long n = 0;
        Outcome out = run([&] { return qscanargs(a.argc(), a.argv(), format, &o, &n, &v); });
        EXPECT_EQ(out.result, 0);
        // The first 26 characters are the message with its blank and line end; the usage line for
        // this format is compared in the block above.
        EXPECT_EQ(out.err.substr(0, 26), " missing decimal argument\n");
    }
}

// The absent -o owns two items that use three pointers: &n for the number, then &count and &list
// for the list. All three have to be skipped for "x" to reach &last. Skipping too few would store
// the string through a pointer of another type.
TEST(QscanargsTest, AbsentOptionalFlagPassesOverItsItemsPointers) {
    Argv a({"x"});
    int o = 0, count = -1;
    long n = -1;
    char** list = nullptr;
    char* last = nullptr;
    EXPECT_EQ(qscanargs(a.argc(), a.argv(), "% o%-a!db!*s c!s", &o, &n, &count, &list, &last), 1);
    EXPECT_EQ(o, 0);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(list, nullptr);
    EXPECT_STREQ(last, "x");
}

// A '$' item stores how many arguments have been used, the program path included, and ends the
// check for leftovers. Without it "y" and "-z" would make the call fail as extra arguments.
TEST(QscanargsTest, CountCutsOffTheRemainingArguments) {
    Argv a({"x", "y", "-z"});
    char* first = nullptr;
    int count = 0;
    EXPECT_EQ(qscanargs(a.argc(), a.argv(), "% a!s rest%$", &first, &count), 1);
    EXPECT_STREQ(first, "x");
    EXPECT_EQ(count, 2);  // argv[0] and "x"; the caller handles argv[2] on

    // With no item ahead of the '$', nothing but argv[0] is used, so the count is 1 and the caller
    // starts at argv[1].
    Argv none({"y"});
    EXPECT_EQ(qscanargs(none.argc(), none.argv(), "% r!$", &count), 1);
    EXPECT_EQ(count, 1);

    Argv dashes({"x", "--", "--"});
    EXPECT_EQ(qscanargs(dashes.argc(), dashes.argv(), "% a!s", &first), 1);  // "--" counts as used
}

TEST(QscanargsTest, UsageLines) {
    struct Case {
        const char* format;
        std::string program;
        const char* usage;
    };
    // Every item is optional and the argument "-Z" is never used, so each
    // call fails with "extra arguments not processed" after all items.
    long n = 0;
    int f = 0, c = 0;
    char* s = nullptr;
    long* nl = nullptr;
    char** sl = nullptr;
    const Case cases[] = {
        {"prog a%d b%s", "/x/tool", "usage : prog [a] [b]\n"},
        {" a%d b%s", "/x/tool", "usage : ?? [a] [b]\n"},
        {"%x a%d b%s", "dir/tool", "usage : tool x [a] [b]\n"},
        {"% a%d b%s", "plain", "usage : plain [a] [b]\n"},
    };
    for (const Case& k : cases) {
        Argv a({"-Z"}, k.program);
        Outcome o = run([&] { return qscanargs(a.argc(), a.argv(), k.format, &n, &s); });
        EXPECT_EQ(o.result, 0) << k.format;
        EXPECT_EQ(o.err, std::string(" extra arguments not processed\n") + k.usage) << k.format;
    }
    Argv a({"-Z"});
    Outcome o = run([&] {
        // The twelve pointers follow the items: two for each of the three lists, one for each
        // other item. Several items share a variable, which is fine because no stored value is
        // checked here.
        return qscanargs(a.argc(), a.argv(), "% l!*d c%,n w%*s r%$ xyz%-n%dm%s q!-f%s", &c, &nl, &c,
                         &nl, &c, &sl, &c, &f, &n, &s, &f, &s);
    });
    // The first item fails; the line still shows every item.
    EXPECT_EQ(o.err,
              " missing decimal argument\n"
              "usage : tool l ... [c,...] [w ...] [r ...] [-{xyz} [n] [m]] -q [f]\n");
}

// The faulty item stands second in each format, after a valid one that would match "x". A null
// first therefore shows that the whole format is checked before anything is stored.
TEST(QscanargsTest, FormatErrorsStoreNothingAndPrintNoUsage) {
    const char* formats[] = {"% a!s b!f", "% a!s b!F", "% a!s b", "% a!s b!*-",
                             "% a!s b!S", "% a!s %-", "% a!s b!,$"};
    for (const char* format : formats) {
        Argv a({"x"});
        char* first = nullptr;
        long n = 0;
        Outcome o = run([&] { return qscanargs(a.argc(), a.argv(), format, &first, &n); });
        EXPECT_EQ(o.result, 0) << format;
        // The output is compared as a whole, so a usage line after the message would fail the
        // test.
        EXPECT_EQ(o.err, "error in call to scanargs\n") << format;
        EXPECT_EQ(first, nullptr) << format;
    }
}

TEST(QscanargsTest, NoArgumentsAtAll) {
    Argv a({});
    EXPECT_EQ(qscanargs(a.argc(), a.argv(), "%"), 1);
    // With an argc of 0 the argument vector may be null. A format without items then succeeds.
    EXPECT_EQ(qscanargs(0, nullptr, "prog"), 1);
    long n = 7;
    Outcome o = run([&] { return qscanargs(0, nullptr, "% n!d", &n); });
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, " missing decimal argument\nusage : ?? n\n");
}

}  // namespace
