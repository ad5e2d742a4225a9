// QelPattern: the small regular-expression matcher of the definition
// collector. Its patterns come from the message files (the texts of the
// field-rule, entry and language-name keys), so the syntax is the classic
// simple one:
//
//   c        a literal byte (any byte without a meaning below)
//   \c       the byte c taken literally (\t, \n, \r stand for tab, line
//            feed and carriage return)
//   .        any byte
//   [...]    one byte of the set; [^...] one byte outside it. Ranges a-z;
//            a ']' right after '[' or '[^' belongs to the set, as does a
//            '-' at either end; \c inside a set is the byte c
//   x*       zero or more of the element x before it
//   x+       one or more
//   x?       zero or one
//   ^        at the very start: the match begins at the start of the text
//   $        at the very end: the match ends at the end of the text
//
// '^' and '$' elsewhere, and '*', '+' or '?' with nothing before them, are
// literal bytes. There are no groups and no alternation.
//
// Matching simulates the pattern as a set of states over the text, so a
// search takes time proportional to the text length times the pattern
// length whatever the input; nothing recurses.
#ifndef QEL_SCHEMA_PATTERNMATCH_H
#define QEL_SCHEMA_PATTERNMATCH_H

#include <bitset>
#include <string_view>
#include <vector>

class QelPattern {
public:
    // An empty, invalid pattern: it matches nothing.
    QelPattern() = default;
    explicit QelPattern(std::string_view pattern) { compile(pattern); }

    // Compiles the text; 0 for a malformed pattern (an unclosed set, a
    // trailing backslash), which then matches nothing.
    int compile(std::string_view pattern);
    int isValid() const { return valid_; }

    // 1 when the pattern matches somewhere in the text.
    int search(std::string_view text) const;

private:
    enum Repeat : unsigned char { kOnce, kOptional, kStar };
    struct Element {
        std::bitset<256> bytes;
        Repeat repeat = kOnce;
    };

    std::vector<Element> elements_;
    bool anchoredStart_ = false;
    bool anchoredEnd_ = false;
    bool valid_ = false;
};

#endif
