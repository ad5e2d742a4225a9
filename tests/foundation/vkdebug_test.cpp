// Debugging options: parsing option strings, the trie, bound options and the
// "VKDEBUG" environment variable.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel/vkdebug.h"

namespace {

// Saves "VKDEBUG" and puts it back afterwards.
class SavedVkdebug {
public:
    SavedVkdebug() {
        if (const char* v = std::getenv("VKDEBUG")) saved_ = v;
    }
    ~SavedVkdebug() {
        if (saved_) setenv("VKDEBUG", saved_->c_str(), 1);
        else unsetenv("VKDEBUG");
    }

private:
    std::optional<std::string> saved_;
};

// The table is made with "VKDEBUG" unset, so whatever the real environment
// holds does not reach the tests. Each test uses names of its own, as the
// table lives as long as the process.
class VkDebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("VKDEBUG");
        vkDebugging("", nullptr);  // makes the table now
    }
    static void apply(const std::string& options) {
        std::vector<char> text(options.begin(), options.end());
        text.push_back('\0');
        vkSetDebugging(text.data());
    }
    static std::optional<std::string> valueOf(const char* name) {
        const char* v = vkDebugging(name, nullptr);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    SavedVkdebug env_;
};

TEST_F(VkDebugTest, BareNameGetsOneValueAfterEqualsAndCommentIsIgnored) {
    VekDebugOpt early("cmtB");  // bound before the name is set
    char options[] = "cmtA cmtB=3 # cmtC";
    vkSetDebugging(options);
    EXPECT_STREQ(options, "cmtA cmtB=3 ");  // cut in place at the '#'
    EXPECT_EQ(valueOf("cmtA"), "1");
    EXPECT_EQ(valueOf("cmtB"), "3");
    EXPECT_EQ(valueOf("cmtC"), std::nullopt);
    EXPECT_EQ(early.asNum(), 3);
    EXPECT_STREQ(early.asStr(), "3");
    VekDebugOpt late("cmtB");  // bound after
    EXPECT_EQ(late.asNum(), 3);
    EXPECT_STREQ(static_cast<char*>(late), "3");
}

TEST_F(VkDebugTest, OptionStringForms) {
    struct Case {
        const char* options;
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"  formA=abc  ", "formA", "abc"},
        {"\tformB=x=y\n", "formB", "x=y"},      // the value runs to white space
        {"formC=", "formC", ""},                 // empty value
        {"formD=1 formD=2", "formD", "2"},       // a later word replaces
        {"formE=a#b", "formE", "a"},             // comment cut inside a value
        {"formF =9", "formF", "1"},              // '=' after a blank is no value of F
        {"# formG=1", "formG", std::nullopt},    // all comment
        {"", "formH", std::nullopt},
    };
    for (const Case& c : cases) {
        apply(c.options);
        EXPECT_EQ(valueOf(c.name), c.value) << "options \"" << c.options << "\"";
    }
}

TEST_F(VkDebugTest, NilRemovesTheValue) {
    VekDebugOpt opt("nilA");
    apply("nilA=7");
    ASSERT_EQ(opt.asNum(), 7);
    apply("nilA=@nil");
    EXPECT_EQ(valueOf("nilA"), std::nullopt);
    EXPECT_EQ(opt.asStr(), nullptr);
    EXPECT_EQ(opt.asNum(), 0);
    apply("nilA=@nilx");  // only the exact word removes
    EXPECT_EQ(valueOf("nilA"), "@nilx");
}

TEST_F(VkDebugTest, SecondArgumentEqualToTheValueGivesNull) {
    apply("cmpA=on");
    EXPECT_EQ(vkDebugging("cmpA", "on"), nullptr);
    EXPECT_STREQ(vkDebugging("cmpA", "off"), "on");
    EXPECT_STREQ(vkDebugging("cmpA", "o"), "on");  // a prefix is not equal
    EXPECT_EQ(vkDebugging("cmpUnset", "on"), nullptr);
    EXPECT_EQ(vkDebugging(nullptr, nullptr), nullptr);
}

TEST_F(VkDebugTest, PrefixNamesKeepTheirOwnValues) {
    apply("pfxab=1 pfxabc=2");
    EXPECT_EQ(valueOf("pfxa"), std::nullopt);  // an inner node without a value
    EXPECT_EQ(valueOf("pfxab"), "1");
    EXPECT_EQ(valueOf("pfxabc"), "2");
    EXPECT_EQ(valueOf("pfxabcd"), std::nullopt);
    apply("pfxabc=@nil pfxab=5");
    EXPECT_EQ(valueOf("pfxab"), "5");
    EXPECT_EQ(valueOf("pfxabc"), std::nullopt);
}

TEST_F(VkDebugTest, DestroyingTheHeadKeepsTheOthersUpdated) {
    auto first = std::make_unique<VekDebugOpt>("lstA");
    auto second = std::make_unique<VekDebugOpt>("lstA");
    auto other = std::make_unique<VekDebugOpt>("lstB");
    auto head = std::make_unique<VekDebugOpt>("lstA");  // constructed last: the head
    head.reset();
    apply("lstA=9 lstB=4");
    EXPECT_EQ(first->asNum(), 9);
    EXPECT_EQ(second->asNum(), 9);
    EXPECT_EQ(other->asNum(), 4);
    second.reset();  // one in the middle
    apply("lstA=10");
    EXPECT_EQ(first->asNum(), 10);
    EXPECT_EQ(other->asNum(), 4);
}

TEST_F(VkDebugTest, NumberReadsLikeAtoiAndStaysIn32Bits) {
    struct Case {
        const char* options;
        int32_t number;
    };
    const Case cases[] = {
        {"numA=12abc", 12},  {"numA=-5", -5},       {"numA=abc", 0},
        {"numA", 1},         {"numA=99999999999", INT32_MAX},
        {"numA=-99999999999", INT32_MIN},
    };
    VekDebugOpt opt("numA");
    for (const Case& c : cases) {
        apply(c.options);
        EXPECT_EQ(opt.asNum(), c.number) << c.options;
    }
}

// Assignment takes the other's name and value but keeps the object's own
// link, so no option drops out of the list; a copy joins the list.
TEST_F(VkDebugTest, AssignedAndCopiedOptionsStayInTheList) {
    auto a = std::make_unique<VekDebugOpt>("asgA");
    auto between = std::make_unique<VekDebugOpt>("asgA");
    auto b = std::make_unique<VekDebugOpt>("asgB");
    *b = *a;  // b is the head; a copy of its links would drop "between"
    apply("asgA=3");
    EXPECT_EQ(a->asNum(), 3);
    EXPECT_EQ(between->asNum(), 3);
    EXPECT_EQ(b->asNum(), 3);
    VekDebugOpt copy(*between);
    between.reset();
    apply("asgA=4");
    EXPECT_EQ(copy.asNum(), 4);
    EXPECT_STREQ(copy.name(), "asgA");
    EXPECT_EQ(a->asNum(), 4);
    EXPECT_EQ(b->asNum(), 4);
}

TEST_F(VkDebugTest, LongNamesAndValuesAreKeptWhole) {
    std::string name = "long" + std::string(496, 'n');  // 500 characters
    std::string value(1000, 'v');
    std::string near = name;
    near[450] = 'm';  // differs only past the first 100 characters
    apply(name + "=" + value + " " + near);
    EXPECT_EQ(valueOf(name.c_str()), value);
    EXPECT_EQ(valueOf(near.c_str()), "1");
    VekDebugOpt opt(name.c_str());
    EXPECT_EQ(opt.asStr(), value);
    apply(name + "=@nil");
    EXPECT_EQ(valueOf(name.c_str()), std::nullopt);
    EXPECT_EQ(valueOf(near.c_str()), "1");
}

// The table reads "VKDEBUG" only when it is made, once per process, so this
// runs in a fresh child process ("threadsafe" death tests re-execute the
// test program).
TEST(VkDebugEnvironmentTest, VariableIsAppliedWhenTheTableIsMade) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SavedVkdebug saved;
    setenv("VKDEBUG", "envA envB=3 # envC", 1);
    EXPECT_EXIT(
        {
            VekDebugOpt b("envB");
            bool ok = b.asNum() == 3;
            const char* a = vkDebugging("envA", nullptr);
            ok = ok && a && std::strcmp(a, "1") == 0;
            ok = ok && vkDebugging("envC", nullptr) == nullptr;
            // The environment's own text is left as it was.
            ok = ok && std::strcmp(std::getenv("VKDEBUG"), "envA envB=3 # envC") == 0;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
