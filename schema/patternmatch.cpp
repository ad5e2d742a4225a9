// The small regular-expression matcher of the definition collector.
#include "schema/patternmatch.h"

#include <algorithm>
#include <cstddef>

namespace {

unsigned char escaped(unsigned char c) {
    switch (c) {
        case 't': return '\t';
        case 'n': return '\n';
        case 'r': return '\r';
        default: return c;
    }
}

}  // namespace

int QelPattern::compile(std::string_view p) {
    elements_.clear();
    anchoredStart_ = false;
    anchoredEnd_ = false;
    // Stays false through each early return, so after a failed compile search finds nothing, even
    // though elements may already have been added.
    valid_ = false;

    std::size_t i = 0;
    std::size_t end = p.size();
    if (i < end && p[i] == '^') {
        anchoredStart_ = true;
        ++i;
    }
    // A final '$' anchors unless it is escaped (an odd run of backslashes
    // before it).
    if (end > i && p[end - 1] == '$') {
        // In a\$ one backslash precedes the dollar, which stays a literal; in a\\$ there are two,
        // which pair up as a literal backslash, and the dollar anchors.
        std::size_t slashes = 0;
        while (end - 1 - slashes > i && p[end - 2 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) {
            anchoredEnd_ = true;
            --end;
        }
    }

    while (i < end) {
        const unsigned char c = static_cast<unsigned char>(p[i]);
        // A repeat sign counts only after an element not yet repeated. Elsewhere it falls through
        // and becomes a literal: the star in *a, or the second star in a**.
        if ((c == '*' || c == '+' || c == '?') && !elements_.empty() &&
            elements_.back().repeat == kOnce) {
            Element& last = elements_.back();
            if (c == '*') {
                last.repeat = kStar;
            } else if (c == '?') {
                last.repeat = kOptional;
            } else {
                // x+ is x followed by x*.
                Element more = last;
                more.repeat = kStar;
                elements_.push_back(more);
            }
            ++i;
            continue;
        }

        Element e;
        if (c == '\\') {
            // A backslash with nothing after it fails the compile.
            if (i + 1 >= end) return 0;
            e.bytes.set(escaped(static_cast<unsigned char>(p[i + 1])));
            i += 2;
        } else if (c == '.') {
            e.bytes.set();
            ++i;
        } else if (c == '[') {
            ++i;
            bool negate = false;
            if (i < end && p[i] == '^') {
                negate = true;
                ++i;
            }
            // A ']' in first place, also after '^', is a member and does not close the set: []a]
            // accepts ']' or 'a', while [] alone is unclosed and fails.
            bool first = true;
            bool closed = false;
            while (i < end) {
                unsigned char lo = static_cast<unsigned char>(p[i]);
                if (lo == ']' && !first) {
                    closed = true;
                    ++i;
                    break;
                }
                first = false;
                if (lo == '\\') {
                    if (i + 1 >= end) return 0;
                    lo = escaped(static_cast<unsigned char>(p[i + 1]));
                    i += 2;
                } else {
                    ++i;
                }
                // A range: lo '-' hi, where the '-' is not the last byte
                // before the closing ']'.
                if (i + 1 < end && p[i] == '-' && p[i + 1] != ']') {
                    unsigned char hi = static_cast<unsigned char>(p[i + 1]);
                    i += 2;
                    if (hi == '\\') {
                        if (i >= end) return 0;
                        hi = escaped(static_cast<unsigned char>(p[i]));
                        ++i;
                    }
                    // The counter is wider than a byte, so a range ending at 255 still terminates.
                    // A reversed range such as z-a adds nothing.
                    for (unsigned v = lo; v <= hi; ++v) e.bytes.set(v);
                } else {
                    e.bytes.set(lo);
                }
            }
            if (!closed) return 0;
            // Flipped only once all members are in; [^a] therefore accepts newline as well.
            if (negate) e.bytes.flip();
        } else {
            e.bytes.set(c);
            ++i;
        }
        elements_.push_back(e);
    }
    valid_ = true;
    return 1;
}

// The states are the element indexes 0..n, n meaning "matched". A state
// whose element may be skipped (x* or x?) brings the next state with it.
int QelPattern::search(std::string_view text) const {
    if (!valid_) return 0;
    const std::size_t n = elements_.size();
    // One flag for each state, with the extra slot n for "matched".
    std::vector<char> current(n + 1, 0);
    std::vector<char> next(n + 1, 0);

    // Stopping at a state already set is sound because the states reachable from it by skipping
    // were added along with it. For ab*c?, adding state 1 also sets 2 and 3, so "a" alone matches.
    auto addState = [&](std::vector<char>& set, std::size_t s) {
        while (true) {
            if (set[s]) return;
            set[s] = 1;
            if (s == n || elements_[s].repeat == kOnce) return;
            ++s;
        }
    };
    auto accepting = [&](const std::vector<char>& set, std::size_t pos) {
        return set[n] && (!anchoredEnd_ || pos == text.size());
    };

    addState(current, 0);
    // Tested before any byte is read, so a pattern that can match nothing, such as x* or the empty
    // pattern, succeeds even on empty text.
    if (accepting(current, 0)) return 1;
    // All possible matches advance together, so each byte is read once and there is no
    // backtracking. Pattern ab on "aab": the states are {0}, then {0, 1} after each 'a', and 'b'
    // takes 1 to 2, which is the match.
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const unsigned char c = static_cast<unsigned char>(text[pos]);
        std::fill(next.begin(), next.end(), 0);
        for (std::size_t s = 0; s < n; ++s) {
            if (!current[s] || !elements_[s].bytes.test(c)) continue;
            // A starred element stays active for further bytes; this call already brings in s + 1,
            // making the next one a no-op.
            if (elements_[s].repeat == kStar) addState(next, s);
            addState(next, s + 1);
        }
        // An unanchored pattern may begin its match at every position.
        if (!anchoredStart_) addState(next, 0);
        current.swap(next);
        // Returns at the first acceptance, so the caller learns that there is a match, not where.
        // With an end anchor, only the pass over the last byte can succeed here.
        if (accepting(current, pos + 1)) return 1;
    }
    return 0;
}
