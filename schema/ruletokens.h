// Word splitting for setting rules: the tokenizer the definition collector
// and its value parsers share.
#ifndef QEL_SCHEMA_RULETOKENS_H
#define QEL_SCHEMA_RULETOKENS_H

#include <cstddef>
#include <cstring>
#include <string>

// Hands out the words of a text one after another. Each call may name its
// own separators: it skips the separators at the position, takes the longest
// run of other characters as the word, and steps over the one separator
// that ended it. An exhausted text gives empty words.
class QelRuleTokenizer {
public:
    explicit QelRuleTokenizer(const std::string& text) : text_(text) {}

    std::string next(const char* separators) {
        std::size_t p = pos_;
        while (p < text_.size() && isSeparator(text_[p], separators)) ++p;
        const std::size_t begin = p;
        while (p < text_.size() && !isSeparator(text_[p], separators)) ++p;
        std::string word = text_.substr(begin, p - begin);
        if (p < text_.size()) ++p;
        pos_ = p;
        return word;
    }

private:
    static bool isSeparator(char c, const char* separators) {
        return c != '\0' && std::strchr(separators, c) != nullptr;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// A word of two or more characters that starts and ends with a double quote
// loses both; a lone double quote stays as it is.
inline std::string unquoteWord(const std::string& word) {
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"')
        return word.substr(1, word.size() - 2);
    return word;
}

// Separators of the rules.
inline constexpr const char* kRuleBlanks = " \t\n\r";
inline constexpr const char* kRuleListSeparators = " \t\n\r,";
inline constexpr const char* kRuleKeySeparators = " \t\n\r,=";
inline constexpr const char* kRuleGroupSeparators = " \t\n\r,=:";

#endif
