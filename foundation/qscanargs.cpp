// qscanargs: matches a command line against a format string, stores the
// values through the caller's pointers and prints a usage line on failure.
//
// Invariant: the whole format is checked before any argument is looked at,
// so a malformed format stores nothing. An argument is used by at most one
// item; used[i] marks it (argv[0] is always marked).
#include "foundation/qscanargs.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/cboundary.h"

namespace {

bool isSeparator(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// One item of the format.
struct Item {
    const char* name = nullptr;  // the descriptive name, or a flag's letters
    std::size_t nameLen = 0;
    bool required = false;
    char kind = 0;               // 'v' value, 'f' flag, '$' count
    char type = 0;               // value items: 'd', 'o', 'x', 'n' or 's'
    char list = 0;               // value items: 0, '*' or ','
};

constexpr int kMaxFlagLetters = 32;  // one bit each in an int

// Parses the item at p into item; the position after it, or null when the
// format is not allowed there.
const char* parseItem(const char* p, Item* item) {
    *item = Item();
    item->name = p;
    while (*p && *p != '!' && *p != '%' && !isSeparator(*p)) ++p;
    if (*p != '!' && *p != '%') return nullptr;
    item->nameLen = static_cast<std::size_t>(p - item->name);
    item->required = *p++ == '!';
    if (*p == '-') {
        if (item->nameLen == 0 || item->nameLen > kMaxFlagLetters) return nullptr;
        item->kind = 'f';
        return p + 1;
    }
    if (*p == '$') {
        item->kind = '$';
        return p + 1;
    }
    item->kind = 'v';
    if (*p == '*' || *p == ',') item->list = *p++;
    switch (*p) {
        case 'd': case 'D': item->type = 'd'; break;
        case 'o': case 'O': item->type = 'o'; break;
        case 'x': case 'X': item->type = 'x'; break;
        case 'n': case 'N': item->type = 'n'; break;
        case 's': item->type = 's'; break;
        default: return nullptr;
    }
    return p + 1;
}

// The position after the program word.
const char* skipProgramWord(const char* format) {
    while (*format && !isSeparator(*format)) ++format;
    return format;
}

// Walks the items: calls top(item) for each top-level item and sub(item) for
// each item belonging to the flag just before. False when the format is not
// allowed somewhere.
template <typename Top, typename Sub>
bool forEachItem(const char* format, Top top, Sub sub) {
    const char* p = skipProgramWord(format);
    for (;;) {
        while (isSeparator(*p)) ++p;
        if (!*p) return true;
        Item item;
        if (!(p = parseItem(p, &item))) return false;
        top(item);
        if (item.kind != 'f') continue;
        while (*p && !isSeparator(*p)) {
            Item inner;
            if (!(p = parseItem(p, &inner))) return false;
            sub(inner);
        }
    }
}

// ---- Word tests and conversion ------------------------------------------------

const char* typeSet(char type) {
    switch (type) {
        case 'd': return "+-0123456789";
        case 'o': return "01234567";
        case 'x': return "0123456789abcdefABCDEF";
        case 'n': return "+-x0123456789abcdefABCDEF";
        default: return "+-.0123456789";  // 's': does the word look numeric?
    }
}

bool isDigitOrHexLetter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// All characters in the type's set (with the separators in ',' lists) and
// at least one digit or hexadecimal letter.
bool fitsSet(const char* word, char type, bool commaList) {
    const char* set = typeSet(type);
    bool digit = false;
    for (const char* p = word; *p; ++p) {
        bool separator = *p == ' ' || *p == '\t' || *p == ',';
        if (separator ? !commaList : !std::strchr(set, *p)) return false;
        if (isDigitOrHexLetter(*p)) digit = true;
    }
    return digit;
}

bool fits(const char* word, const Item& item) {
    bool comma = item.list == ',';
    if (item.type == 's') return word[0] != '-' || fitsSet(word, 's', comma);
    return fitsSet(word, item.type, comma);
}

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// The word as a number of the item's type; false for a character outside
// the base or a value that does not fit 32 bits. An empty word is 0.
bool convert(const char* w, char type, long* out) {
    bool negative = *w == '-';
    if (negative) ++w;
    int base = type == 'o' ? 8 : type == 'x' ? 16 : 10;
    if (type == 'n') {
        if (w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            base = 16;
            w += 2;
        } else if (w[0] == '0') {
            base = 8;
        }
    }
    uint64_t magnitude = 0;
    for (; *w; ++w) {
        int d = digitValue(*w);
        if (d >= base) return false;
        magnitude = magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(d);
        if (magnitude > UINT32_MAX) return false;
    }
    if (base == 10) {
        if (magnitude > (negative ? uint64_t{1} << 31 : uint64_t{INT32_MAX})) return false;
        *out = negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
    } else {
        uint32_t bits = static_cast<uint32_t>(magnitude);
        if (negative) bits = 0u - bits;
        *out = static_cast<int32_t>(bits);
    }
    return true;
}

const char* missingText(char type) {
    switch (type) {
        case 'd': return "missing decimal argument";
        case 'o': return "missing octal argument";
        case 'x': return "missing hexadecimal argument";
        case 'n': return "missing numeric argument";
        default: return "missing string argument";
    }
}

void* allocateOrExit(std::size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) {
        std::fputs("malloc failed in scanargs, exiting\n", stderr);
        std::exit(-1);
    }
    return p;
}

// ---- Usage line ---------------------------------------------------------------

const char* baseName(int argc, char** argv) {
    if (argc < 1 || !argv[0]) return "??";
    const char* slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

void putItem(const Item& item) {
    if (!item.required) std::fputc('[', stderr);
    if (item.kind == 'f') {
        std::fputc('-', stderr);
        if (item.nameLen > 1) std::fputc('{', stderr);
        std::fwrite(item.name, 1, item.nameLen, stderr);
        if (item.nameLen > 1) std::fputc('}', stderr);
    } else {
        std::fwrite(item.name, 1, item.nameLen, stderr);
        if (item.kind == '$' || item.list == '*') std::fputs(" ...", stderr);
        if (item.list == ',') std::fputs(",...", stderr);
    }
}

void printUsage(int argc, char** argv, const char* format) {
    std::fputs("usage : ", stderr);
    const char* end = skipProgramWord(format);
    if (isSeparator(*format)) {
        std::fputs("?? ", stderr);
    } else if (*format == '%') {
        std::fprintf(stderr, "%s ", baseName(argc, argv));
        if (end > format + 1) {
            std::fwrite(format + 1, 1, static_cast<std::size_t>(end - format - 1), stderr);
            std::fputc(' ', stderr);
        }
    } else {
        std::fwrite(format, 1, static_cast<std::size_t>(end - format), stderr);
        std::fputc(' ', stderr);
    }
    // A flag's closing bracket waits for its sub-items.
    bool first = true;
    bool flagOpen = false;
    auto closeFlag = [&] {
        if (flagOpen) std::fputc(']', stderr);
        flagOpen = false;
    };
    forEachItem(
        format,
        [&](const Item& item) {
            closeFlag();
            if (!first) std::fputc(' ', stderr);
            first = false;
            putItem(item);
            if (item.kind == 'f') flagOpen = !item.required;
            else if (!item.required) std::fputc(']', stderr);
        },
        [&](const Item& item) {
            std::fputc(' ', stderr);
            putItem(item);
            if (!item.required) std::fputc(']', stderr);
        });
    closeFlag();
    std::fputc('\n', stderr);
}

// ---- The parse -----------------------------------------------------------------

class Scanner {
public:
    Scanner(int argc, char** argv, va_list* ap) : argv_(argv), limit_(argc), ap_(ap) {
        used_ = static_cast<char*>(std::calloc(static_cast<std::size_t>(argc > 0 ? argc : 1), 1));
        if (!used_) {
            std::fputs("malloc failed in scanargs, exiting\n", stderr);
            std::exit(-1);
        }
        if (argc > 0) used_[0] = 1;
    }
    ~Scanner() { std::free(used_); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;

    // Null when every item was satisfied and every argument used, else the
    // failure text.
    const char* run(const char* format) {
        const char* failure = nullptr;
        int flagAt = -1;         // argument of the flag whose items follow, -1 none
        bool skipping = false;   // the flag was not given: its items are passed over
        forEachItem(
            format,
            [&](const Item& item) {
                if (failure) return;
                skipping = false;
                flagAt = -1;
                if (item.kind == 'f') {
                    failure = flag(item, &flagAt);
                    skipping = !failure && flagAt < 0;
                } else {
                    failure = value(item, 1, false);
                }
            },
            [&](const Item& item) {
                if (failure) return;
                if (item.kind == 'f') {
                    failure = "Format error: flag conditional on flag not allowed";
                } else if (skipping) {
                    passOver(item);
                } else {
                    failure = value(item, flagAt + 1, true);
                }
            });
        if (failure) return failure;
        for (int i = 1; i < limit_; ++i)
            if (!used_[i] && std::strcmp(argv_[i], "--") == 0) used_[i] = 1;
        for (int i = 1; i < limit_; ++i)
            if (!used_[i]) return "extra arguments not processed";
        return nullptr;
    }

private:
    // The first unused fitting argument from index from, or -1. Inside a
    // flag's items an unfitting word starting with '-' (the next flag) ends
    // the search.
    int search(const Item& item, int from, bool inFlag) const {
        for (int i = from; i < limit_; ++i) {
            if (used_[i]) continue;
            if (fits(argv_[i], item)) return i;
            if (inFlag && argv_[i][0] == '-') return -1;
        }
        return -1;
    }

    void passOver(const Item& item) {
        if (item.kind != 'v') {
            (void)va_arg(*ap_, int*);
        } else if (item.list) {
            (void)va_arg(*ap_, int*);
            (void)va_arg(*ap_, void*);
        } else if (item.type == 's') {
            (void)va_arg(*ap_, char**);
        } else {
            (void)va_arg(*ap_, long*);
        }
    }

    const char* value(const Item& item, int from, bool inFlag) {
        if (item.kind == '$') {
            int* count = va_arg(*ap_, int*);
            int last = 0;
            for (int i = 0; i < limit_; ++i)
                if (used_[i]) last = i;
            limit_ = last + 1;
            *count = limit_;
            return nullptr;
        }
        if (item.list) return list(item, from, inFlag);
        char** sp = item.type == 's' ? va_arg(*ap_, char**) : nullptr;
        long* np = item.type == 's' ? nullptr : va_arg(*ap_, long*);
        int i = search(item, from, inFlag);
        if (i < 0) return item.required ? missingText(item.type) : nullptr;
        if (sp) {
            *sp = argv_[i];
        } else {
            long v;
            if (!convert(argv_[i], item.type, &v)) return "Bad numeric argument";
            *np = v;
        }
        used_[i] = 1;
        return nullptr;
    }

    const char* list(const Item& item, int from, bool inFlag) {
        int* countOut = va_arg(*ap_, int*);
        void* arrayOut = va_arg(*ap_, void*);
        int first = search(item, from, inFlag);
        if (first < 0) return item.required ? missingText(item.type) : nullptr;

        // The words (for '*') or the pieces of the one word (for ','),
        // counted first, then gathered.
        int count = 0;
        if (item.list == '*') {
            for (int i = first; i >= 0; i = search(item, i + 1, inFlag)) ++count;
        } else {
            count = 1;
            for (const char* p = argv_[first]; *p; ++p)
                if (*p == ' ' || *p == '\t' || *p == ',') ++count;
        }
        std::size_t count_ = static_cast<std::size_t>(count);
        char** words = static_cast<char**>(allocateOrExit(count_ * sizeof(char*)));
        if (item.list == '*') {
            int k = 0;
            for (int i = first; i >= 0; i = search(item, i + 1, inFlag)) words[k++] = argv_[i];
        } else {
            int k = 0;
            words[k++] = argv_[first];
            for (char* p = argv_[first]; *p; ++p) {
                if (*p == ' ' || *p == '\t' || *p == ',') {
                    *p = '\0';
                    words[k++] = p + 1;
                }
            }
        }

        void* array = words;  // for 's' the words are the values
        if (item.type != 's') {
            long* numbers = static_cast<long*>(allocateOrExit(count_ * sizeof(long)));
            for (int k = 0; k < count; ++k) {
                if (!convert(words[k], item.type, &numbers[k])) {
                    std::free(numbers);
                    std::free(words);
                    return "Bad numeric argument";
                }
            }
            std::free(words);
            array = numbers;
        }
        if (item.list == '*') {
            for (int i = first; i >= 0; i = search(item, i + 1, inFlag)) used_[i] = 1;
        } else {
            used_[first] = 1;
        }
        *countOut = count;
        if (item.type == 's') *static_cast<char***>(arrayOut) = static_cast<char**>(array);
        else *static_cast<long**>(arrayOut) = static_cast<long*>(array);
        return nullptr;
    }

    // Looks for each letter from the last to the first; *at gets the
    // argument of the letter found, or -1.
    const char* flag(const Item& item, int* at) {
        int* word = va_arg(*ap_, int*);
        int found = -1;
        unsigned bit = 0;
        for (std::size_t k = 0; k < item.nameLen; ++k) {
            char letter = item.name[item.nameLen - 1 - k];
            if (letter >= '0' && letter <= '9') continue;  // "-5" is a number
            for (int i = 1; i < limit_; ++i) {
                const char* a = argv_[i];
                if (used_[i] || a[0] != '-' || a[1] != letter) continue;
                if (a[2] != '\0') return "extra flags ignored";
                if (found >= 0) return "more than one exclusive flag chosen";
                found = i;
                bit = 1u << k;
                used_[i] = 1;
                break;
            }
        }
        *at = found;
        if (found < 0) return item.required ? "flag argument missing" : nullptr;
        *word = static_cast<int>(static_cast<unsigned>(*word) | bit);
        return nullptr;
    }

    char** argv_;
    int limit_;      // arguments from here on are no longer looked at
    va_list* ap_;
    char* used_;
};

}  // namespace

extern "C" int qscanargs(int argc, char** argv, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    int scanned = vkCBoundaryValue<int>(0, [&]() -> int {
        if (!argv || argc < 0) argc = 0;
        if (!format || !forEachItem(format, [](const Item&) {}, [](const Item&) {})) {
            std::fputs("error in call to scanargs\n", stderr);
            return 0;
        }
        const char* failure;
        {
            Scanner scanner(argc, argv, &ap);
            failure = scanner.run(format);
        }
        if (!failure) return 1;
        std::fprintf(stderr, " %s\n", failure);
        printUsage(argc, argv, format);
        return 0;
    });
    va_end(ap);
    return scanned;
}
