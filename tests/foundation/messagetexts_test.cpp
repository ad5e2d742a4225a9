// Every message number the library's code reports has a text in the shipped
// message files: the numbers of results (qel.vkx) and of the message sink
// (err_msgs.qel) given to the reporting functions, found by reading the
// sources.
//
// The scan: comments are blanked; every call of a reporting function has its
// number argument resolved (a literal, a named constant, a constant array's
// element, either branch of a "?:"). Where that argument is a parameter of
// the function or lambda around the call, the function passes numbers on: it
// becomes a reporting function itself, its calls are scanned the same way
// (in its own file, or everywhere when it is declared in a header), and so
// on until no new one turns up. Level-7 traces (vkMessage(7, ...)) are
// never reported, so they are not scanned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/errorhandler_msgfile.h"
#include "foundation/vekmsgfile.h"

namespace {

enum Book { kResults = 0, kSink = 1 };

struct Source {
    std::string name;  // relative to the source tree
    std::string text;  // comments blanked, strings kept
};

bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The text with every comment replaced by blanks (line feeds kept, so
// offsets give the right line), string and character literals left alone.
std::string blankComments(const std::string& s) {
    std::string out = s;
    size_t i = 0;
    while (i < out.size()) {
        const char c = out[i];
        if (c == '"' || c == '\'') {
            // A raw string's delimiter is not needed here: the sources use
            // none with quotes inside.
            for (++i; i < out.size() && out[i] != c; ++i)
                if (out[i] == '\\') ++i;
            ++i;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            for (; i < out.size() && out[i] != '\n'; ++i) out[i] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            for (; i + 1 < out.size() && !(out[i] == '*' && out[i + 1] == '/'); ++i)
                if (out[i] != '\n') out[i] = ' ';
            if (i + 1 < out.size()) out[i] = out[i + 1] = ' ';
            i += 2;
        } else {
            ++i;
        }
    }
    return out;
}

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

// The arguments of the call whose "(" is at open, split at the commas
// outside brackets and literals; false when the call does not close.
bool callArguments(const std::string& t, size_t open, std::vector<std::string>* args, size_t* close) {
    int depth = 0;
    std::string cur;
    for (size_t i = open; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"' || c == '\'') {
            const size_t from = i;
            for (++i; i < t.size() && t[i] != c; ++i)
                if (t[i] == '\\') ++i;
            cur += t.substr(from, i - from + 1);
            continue;
        }
        if (c == '(' || c == '[' || c == '{') {
            if (depth++ == 0) continue;
        } else if (c == ')' || c == ']' || c == '}') {
            if (--depth == 0) {
                args->push_back(trim(cur));
                *close = i;
                return true;
            }
        } else if (c == ',' && depth == 1) {
            args->push_back(trim(cur));
            cur.clear();
            continue;
        }
        cur += c;
    }
    return false;
}

bool literalValue(const std::string& s, int64_t* v) {
    std::string d = s;
    while (!d.empty() && std::strchr("uUlL", d.back())) d.pop_back();
    if (d.empty() || !std::isdigit(static_cast<unsigned char>(d[0]))) return false;
    const bool hex = d.size() > 2 && d[0] == '0' && (d[1] == 'x' || d[1] == 'X');
    for (size_t i = hex ? 2 : 0; i < d.size(); ++i)
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(d[i])) : std::isdigit(static_cast<unsigned char>(d[i]))))
            return false;
    errno = 0;
    const unsigned long long u = std::strtoull(d.c_str(), nullptr, hex ? 16 : 10);
    if (errno != 0 || u > static_cast<unsigned long long>(INT64_MAX)) return false;
    *v = static_cast<int64_t>(u);
    return true;
}

bool plainName(const std::string& s) {
    if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s)
        if (!identChar(c) && c != ':') return false;
    return true;
}

std::string lastPart(const std::string& s) {
    const size_t at = s.rfind("::");
    return at == std::string::npos ? s : s.substr(at + 2);
}

// A message constant's name: kName or NAME_IN_CAPITALS.
bool constantName(const std::string& n) {
    if (n.size() > 1 && n[0] == 'k' && std::isupper(static_cast<unsigned char>(n[1]))) return true;
    if (n.size() < 3 || !std::isupper(static_cast<unsigned char>(n[0]))) return false;
    for (char c : n)
        if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

struct Constants {
    std::map<std::string, std::set<int64_t>> values;  // name = literal
    std::map<std::string, std::vector<std::string>> arrays;  // name[] = {items}
};

void collectConstants(const Source& s, Constants* c) {
    const std::string& t = s.text;
    for (size_t i = 0; i < t.size(); ++i) {
        if (!identChar(t[i]) || (i > 0 && identChar(t[i - 1]))) continue;
        size_t e = i;
        while (e < t.size() && identChar(t[e])) ++e;
        const std::string name = t.substr(i, e - i);
        if (!constantName(name)) {
            i = e;
            continue;
        }
        size_t p = e;
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
        if (p < t.size() && t[p] == '[') {  // an array: name[...] = { ... }
            const size_t rb = t.find(']', p);
            size_t q = rb == std::string::npos ? t.size() : rb + 1;
            while (q < t.size() && std::isspace(static_cast<unsigned char>(t[q]))) ++q;
            if (q + 1 < t.size() && t[q] == '=') {
                ++q;
                while (q < t.size() && std::isspace(static_cast<unsigned char>(t[q]))) ++q;
                std::vector<std::string> items;
                size_t close = 0;
                if (q < t.size() && t[q] == '{' && callArguments(t, q, &items, &close)) c->arrays[name] = items;
            }
        } else if (p < t.size() && t[p] == '=' && (p + 1 >= t.size() || t[p + 1] != '=')) {
            size_t q = p + 1;
            while (q < t.size() && std::isspace(static_cast<unsigned char>(t[q]))) ++q;
            size_t r = q;
            while (r < t.size() && (identChar(t[r]))) ++r;
            size_t after = r;
            while (after < t.size() && (t[after] == ' ' || t[after] == '\t')) ++after;
            int64_t v = 0;
            if (after < t.size() && std::strchr(",;}\n", t[after]) && literalValue(t.substr(q, r - q), &v))
                c->values[name].insert(v);
        }
        i = e;
    }
    // #define NAME literal, or (literal)
    std::istringstream lines(t);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream w(line);
        std::string hash, name, value;
        if (!(w >> hash >> name >> value) || hash != "#define") continue;
        if (value.size() > 2 && value.front() == '(' && value.back() == ')') value = value.substr(1, value.size() - 2);
        int64_t v = 0;
        if (constantName(name) && literalValue(value, &v)) c->values[name].insert(v);
    }
}

// What an argument expression names.
struct Resolved {
    std::set<int64_t> numbers;
    std::string parameter;  // a plain name that is no constant (maybe a parameter)
};

void resolve(std::string e, const Constants& c, Resolved* out) {
    e = trim(e);
    for (;;) {  // casts and brackets around the value
        if (e.size() > 2 && e.front() == '(' && e.back() == ')') {
            e = trim(e.substr(1, e.size() - 2));
        } else if (e.rfind("static_cast<", 0) == 0) {
            const size_t open = e.find('(');
            if (open == std::string::npos || e.back() != ')') return;
            e = trim(e.substr(open + 1, e.size() - open - 2));
        } else {
            break;
        }
    }
    int depth = 0;
    size_t question = std::string::npos, colon = std::string::npos;
    for (size_t i = 0; i < e.size(); ++i) {
        if (e[i] == '(' || e[i] == '[') ++depth;
        if (e[i] == ')' || e[i] == ']') --depth;
        if (depth == 0 && e[i] == '?' && question == std::string::npos) question = i;
        if (depth == 0 && e[i] == ':' && question != std::string::npos && colon == std::string::npos &&
            (i + 1 >= e.size() || e[i + 1] != ':') && (i == 0 || e[i - 1] != ':'))
            colon = i;
    }
    if (question != std::string::npos && colon != std::string::npos) {
        resolve(e.substr(question + 1, colon - question - 1), c, out);
        resolve(e.substr(colon + 1), c, out);
        return;
    }
    int64_t v = 0;
    if (literalValue(e, &v)) {
        out->numbers.insert(v);
        return;
    }
    const size_t bracket = e.find('[');
    if (bracket != std::string::npos && e.back() == ']') {
        auto a = c.arrays.find(lastPart(trim(e.substr(0, bracket))));
        if (a != c.arrays.end())
            for (const std::string& item : a->second) resolve(item, c, out);
        return;
    }
    if (!plainName(e)) return;
    auto k = c.values.find(lastPart(e));
    if (k != c.values.end()) {
        out->numbers.insert(k->second.begin(), k->second.end());
        return;
    }
    out->parameter = e;
}

// A function whose argument number arg is a message number of book.
struct Reporter {
    std::string name;  // as written before "(": "VekError", "->internal"
    size_t arg;
    Book book;
    std::string file;   // not empty: calls in this file only
    std::string owner;  // not empty: calls in the files that name this class
    long level;         // >= 0: argument 0 must be this literal
};

// Offsets of the calls of name in t: the "(" after each occurrence that is
// a whole name; through an object (x.name, x->name) only when viaObject.
std::vector<size_t> callsOf(const std::string& t, const std::string& name, bool viaObject) {
    std::vector<size_t> out;
    const bool member = name.rfind("->", 0) == 0;
    for (size_t at = t.find(name); at != std::string::npos; at = t.find(name, at + 1)) {
        if (!member && at > 0 && (identChar(t[at - 1]) || t[at - 1] == '~')) continue;
        if (!member && !viaObject && at > 0 && (t[at - 1] == '.' || (at > 1 && t.compare(at - 2, 2, "->") == 0)))
            continue;
        size_t p = at + name.size();
        if (p < t.size() && identChar(t[p])) continue;
        while (p < t.size() && (t[p] == ' ' || t[p] == '\t')) ++p;
        if (p < t.size() && t[p] == '(') out.push_back(p);
    }
    return out;
}

int lineOf(const std::string& t, size_t at) {
    return 1 + static_cast<int>(std::count(t.begin(), t.begin() + static_cast<long>(at), '\n'));
}

// The function or lambda around offset at that has parameter as a numeric
// parameter: its name, the parameter's index and, for a class's member
// defined as Class::name, the class; or false.
bool enclosingWrapper(const std::string& t, size_t at, const std::string& parameter, std::string* name,
                      size_t* index, std::string* owner) {
    // The nearest parameter list before the call that declares the name.
    for (size_t close = t.rfind(')', at); close != std::string::npos && close > 0;
         close = t.rfind(')', close - 1)) {
        // Find its "(".
        int depth = 0;
        size_t open = std::string::npos;
        for (size_t i = close + 1; i-- > 0;) {
            if (t[i] == ')') ++depth;
            if (t[i] == '(' && --depth == 0) {
                open = i;
                break;
            }
        }
        if (open == std::string::npos) return false;
        std::vector<std::string> params;
        size_t end = 0;
        if (!callArguments(t, open, &params, &end)) {
            if (close == 0) return false;
            continue;
        }
        for (size_t k = 0; k < params.size(); ++k) {
            std::string p = params[k];
            const size_t eq = p.find('=');
            if (eq != std::string::npos) p = trim(p.substr(0, eq));
            if (p.size() <= parameter.size() || p.compare(p.size() - parameter.size(), parameter.size(), parameter) != 0)
                continue;
            std::string type = trim(p.substr(0, p.size() - parameter.size()));
            if (type.empty() || identChar(p[p.size() - parameter.size() - 1])) continue;
            static const char* const numeric[] = {"long", "int", "int32_t", "unsigned", "unsigned long",
                                                  "uint32_t", "const long", "const int", "const int32_t"};
            if (std::find(std::begin(numeric), std::end(numeric), type) == std::end(numeric)) return false;
            // The name before the list: a function, or a lambda bound to one.
            size_t e = open;
            while (e > 0 && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
            if (e > 0 && t[e - 1] == ']') {  // [captures](...)
                const size_t lb = t.rfind('[', e - 1);
                if (lb == std::string::npos) return false;
                e = lb;
                while (e > 0 && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
                if (e == 0 || t[e - 1] != '=') return false;
                --e;
                while (e > 0 && std::isspace(static_cast<unsigned char>(t[e - 1]))) --e;
            }
            size_t b = e;
            while (b > 0 && identChar(t[b - 1])) --b;
            if (b == e) return false;
            *name = t.substr(b, e - b);
            static const char* const statements[] = {"for", "if", "while", "switch", "catch", "return"};
            if (std::find(std::begin(statements), std::end(statements), *name) != std::end(statements)) return false;
            *index = k;
            owner->clear();
            if (b >= 2 && t.compare(b - 2, 2, "::") == 0) {
                size_t c = b - 2;
                while (c > 0 && identChar(t[c - 1])) --c;
                *owner = t.substr(c, b - 2 - c);
            }
            return true;
        }
    }
    return false;
}

class MessageTexts : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        const fs::path top = QEL_TEST_SOURCE_DIR;
        for (const char* dir : {"foundation", "schema", "storage", "language", "records", "engine", "library", "include"}) {
            for (const auto& e : fs::recursive_directory_iterator(top / dir)) {
                const std::string ext = e.path().extension().string();
                if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
                std::ifstream in(e.path(), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                sources.push_back({fs::relative(e.path(), top).string(), blankComments(text.str())});
            }
        }
        std::sort(sources.begin(), sources.end(), [](const Source& a, const Source& b) { return a.name < b.name; });
        for (const Source& s : sources) collectConstants(s, &constants);
    }

    bool hasText(Book book, int64_t n) {
        if (book == kSink) {
            VekString text;
            return qel_sink::lookupMessage(VekString(QEL_TEST_LIBDIR "/err_msgs.qel"), static_cast<long>(n), &text) &&
                   !text.empty();
        }
        if (!results) {
            results = std::make_unique<VekMessageFile>(QEL_TEST_LIBDIR "/qel.vkx", false);
            EXPECT_EQ(results->open(), nullptr);
        }
        uint32_t length = 0;
        results->lookup(static_cast<long>(n), &length);
        return length > 0;
    }

    std::vector<Source> sources;
    Constants constants;
    std::unique_ptr<VekMessageFile> results;
};

TEST_F(MessageTexts, EveryReportedNumberHasAText) {
    std::vector<Reporter> reporters = {
        {"VekError", 0, kResults, "", "", -1},     {"VekError", 1, kResults, "", "", -1},  // (cause, code, ...)
        {"VekErrorArgs", 0, kResults, "", "", -1}, {"VekResultString", 0, kResults, "", "", -1},
        {"VekResultCString", 0, kResults, "", "", -1},
        {"schemaKey", 0, kResults, "", "", -1},    {"schemaKeyElt", 0, kResults, "", "", -1},
        {"->internal", 0, kSink, "", "", -1},      {"vkMessage", 1, kSink, "", "", 6},
        {"sMessage", 1, kSink, "", "", 6},
    };
    auto key = [](const Reporter& r) { return r.name + "/" + std::to_string(r.arg) + "/" + r.file + "/" + r.owner; };
    std::set<std::string> known;
    for (const Reporter& r : reporters) known.insert(key(r));
    // A file's own helper of a name hides the others of that name there.
    std::set<std::pair<std::string, std::string>> local;

    std::map<std::pair<int, int64_t>, std::vector<std::string>> missing;
    size_t checked = 0;
    for (size_t next = 0; next < reporters.size(); ++next) {
        const Reporter r = reporters[next];
        for (const Source& s : sources) {
            if (!r.file.empty() && s.name != r.file) continue;
            if (r.file.empty() && local.count({s.name, r.name})) continue;
            if (!r.owner.empty() && s.text.find(r.owner) == std::string::npos) continue;
            for (size_t open : callsOf(s.text, r.name, !r.owner.empty())) {
                std::vector<std::string> args;
                size_t close = 0;
                if (!callArguments(s.text, open, &args, &close) || args.size() <= r.arg) continue;
                int64_t level = 0;
                if (r.level >= 0 && !(literalValue(args[0], &level) && level == r.level)) continue;
                Resolved v;
                resolve(args[r.arg], constants, &v);
                for (int64_t n : v.numbers) {
                    if (n == 0) continue;  // no message (no key, success)
                    ++checked;
                    if (!hasText(r.book, n))
                        missing[{r.book, n}].push_back(s.name + ":" + std::to_string(lineOf(s.text, open)));
                }
                std::string name, owner;
                size_t index = 0;
                if (v.parameter.empty() || !enclosingWrapper(s.text, open, v.parameter, &name, &index, &owner))
                    continue;
                // A function of a header is called from everywhere, a
                // class's member where the class is named, a file's own
                // helper only there.
                const bool header = s.name.size() > 2 && s.name.compare(s.name.size() - 2, 2, ".h") == 0;
                Reporter w{name, index, r.book, header || !owner.empty() ? "" : s.name, header ? "" : owner, -1};
                if (!w.file.empty()) local.insert({w.file, w.name});
                if (known.insert(key(w)).second) reporters.push_back(w);
            }
        }
    }
    // The scan reaches the wrappers of the library (not only the base calls).
    std::set<std::string> found;
    for (const Reporter& r : reporters) found.insert(r.name);
    for (const char* wrapper : {"schError", "transferError", "limitError", "keepOrReport", "tell", "qelSpecFromTexts"})
        EXPECT_TRUE(found.count(wrapper)) << wrapper;
    EXPECT_GT(checked, 2000u);

    std::ostringstream report;
    for (const auto& [key, sites] : missing) {
        report << (key.first == kSink ? "err_msgs.qel " : "qel.vkx ") << key.second;
        if (key.first == kResults) report << " (0x" << std::hex << key.second << std::dec << ")";
        report << ":";
        for (size_t i = 0; i < sites.size() && i < 3; ++i) report << " " << sites[i];
        report << "\n";
    }
    EXPECT_TRUE(missing.empty()) << "numbers reported without a text in data/library.src:\n" << report.str();
}

}  // namespace
