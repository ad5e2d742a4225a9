// The text form's parser: one character-driven state machine that builds
// representations directly, and the excerpt its errors quote.
//
// Invariant: every nested container is parsed by a recursive call holding
// one nesting level, so text nested deeper than kQelSchemaMaxDepth / 2
// containers is refused (360513) before the stack is at risk, and a parsed
// value (with the pairs of its associations) never exceeds the depth the
// other walks allow; number tokens are at most 79 characters and must fit a
// signed 32-bit integer (360511).
//
// States (a character taken from the cursor; "put back" steps back one):
//   0 start      '"' string (6); '(' list or association (15); digit (4);
//                atom character (5); sign (2); '[' bracket (8); '<' (9);
//                any other character is skipped.
//   2 sign       digit: number (3); else 360510.
//   3 number     sign and digits up to the first non-digit: an integer.
//   4 digits     white space: number (3); digit: stay; else atom (5).
//   5 atom       the longest run of atom characters: a string.
//   6 string     a quoted string.
//   8 bracket    ']' ends; else an element, appended.
//   9 after '<'  '<': association (11); else a bytes literal (10).
//  11 assoc      '>' (opened with "<<": 14, with "(": 360524); ')' (opened
//                with "(": done, with "<<": 360528); else a key (12).
//  12 key        '=': value (13); else 360520.
//  13 value      a value, stored in mode 1 (a repeated key gives 360887).
//  14 after '>'  '>' ends; else 360529.
//  15 after '('  the first element (16).
//  16 first      '=': an association whose first key it is (13); else a
//                list (17).
//  17 list       ')' ends; else an element, appended.
// Text that ends inside a value gives 360507.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "schema/schemaeltcontainers.h"
#include "qel/textbuffer.h"
#include "schema/schemaeltinternal.h"
#include "schema/schemaelttext.h"

namespace {

bool isWhite(unsigned c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(unsigned c) { return c >= '0' && c <= '9'; }
bool isHex(unsigned c) { return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
int hexValue(unsigned c) { return isDigit(c) ? int(c - '0') : int((c | 0x20) - 'a' + 10); }
bool isAtomChar(unsigned c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) return true;
    if (c != 0 && std::strchr("./\\:$@_*", static_cast<int>(c))) return true;
    return _lcforeign[c & 255] != 0;
}

constexpr int32_t kMaxNumberToken = 79;
constexpr int kMaxTextDepth = kQelSchemaMaxDepth / 2;

class SchemaParser {
public:
    explicit SchemaParser(SchemaTextCursor& t) : t_(t) {}
    [[nodiscard]] VekMsg* parse(QelSchemaElt& out);

private:
    bool get(unsigned& c) {
        if (t_.pos >= t_.length) return false;
        c = t_.data[t_.pos++];
        return true;
    }
    void putBack() { --t_.pos; }
    void skipWS() { skipSchemaWhiteSpace(t_); }
    [[nodiscard]] VekMsg* excerptError(long code, int32_t start, int32_t end, VekMsg* cause = nullptr) {
        VekString ex = parseErrorExcerpt(t_, start, end);
        return VekErrorArgs(code, {ex.c_str()}, cause);
    }
    VekMsg* number(int32_t begin, QelSchemaElt& out);
    [[nodiscard]] VekMsg* quotedString(int32_t begin, QelSchemaElt& out);
    [[nodiscard]] VekMsg* bytesLiteral(int32_t begin, QelSchemaElt& out);

    SchemaTextCursor& t_;
};

VekMsg* SchemaParser::number(int32_t begin, QelSchemaElt& out) {
    int32_t end = begin + 1;
    while (end < t_.length && isDigit(t_.data[end])) ++end;
    if (end - begin > kMaxNumberToken) return excerptError(kSchErrNumberToken, begin, end);
    char token[kMaxNumberToken + 1];
    std::memcpy(token, t_.data + begin, static_cast<std::size_t>(end - begin));
    token[end - begin] = '\0';
    errno = 0;
    long long v = std::strtoll(token, nullptr, 10);
    if (errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return excerptError(kSchErrNumberToken, begin, end);
    QelSchemaElt e(static_cast<int32_t>(v));
    if (!e) return schOutOfMemory();
    t_.pos = end;
    out = e;
    return nullptr;
}

VekMsg* SchemaParser::quotedString(int32_t begin, QelSchemaElt& out) {
    int32_t i = begin + 1;
    while (i < t_.length && t_.data[i] != '"') i += t_.data[i] == '\\' ? 2 : 1;
    if (i >= t_.length) {
        int32_t end = t_.length > begin ? t_.length - 1 : begin;
        return excerptError(kSchErrQuote, begin, end);
    }
    VekString s;
    try {
        s.reserve(static_cast<std::size_t>(i - begin - 1));
        for (int32_t j = begin + 1; j < i; ++j) {
            if (t_.data[j] == '\\' && j + 1 < i) ++j;
            s.push_back(static_cast<char>(t_.data[j]));
        }
    } catch (const std::bad_alloc&) {
        return schOutOfMemory();
    }
    QelSchemaElt e(s);
    if (!e) return schOutOfMemory();
    t_.pos = i + 1;
    out = e;
    return nullptr;
}

VekMsg* SchemaParser::bytesLiteral(int32_t begin, QelSchemaElt& out) {
    VekString bytes;
    int32_t i = begin + 1;
    try {
        for (;;) {
            if (i >= t_.length) return excerptError(kSchErrBytesLiteral, begin, t_.length);
            unsigned c = t_.data[i];
            if (c == '>') break;
            if (isWhite(c)) {
                ++i;
                continue;
            }
            if (!isHex(c) || i + 1 >= t_.length || !isHex(t_.data[i + 1]))
                return excerptError(kSchErrBytesLiteral, begin, i);
            bytes.push_back(static_cast<char>(hexValue(c) * 16 + hexValue(t_.data[i + 1])));
            i += 2;
        }
    } catch (const std::bad_alloc&) {
        return schOutOfMemory();
    }
    QelSchemaElt e = QelSchemaElt::Bytes(bytes.data(), bytes.size());
    if (!e) return schOutOfMemory();
    t_.pos = i + 1;
    out = e;
    return nullptr;
}

VekMsg* SchemaParser::parse(QelSchemaElt& out) {
    // One level per container. Text nests at most kMaxTextDepth containers,
    // so that with the pairs of its associations a parsed value stays within
    // the kQelSchemaMaxDepth levels that printing, storing and copying allow.
    std::optional<SchemaDepthGuard> level;
    skipWS();
    const int32_t start = t_.pos;  // the cursor goes back here on an error
    int32_t begin = start;         // where the value's first character is
    QelSchemaElt result;
    QelSchemaElt key;
    char opening = 0;
    int state = 0;
    unsigned c = 0;
    VekMsg* r = nullptr;

    auto fail = [&](VekMsg* m) {
        t_.pos = start;
        return m;
    };
    auto done = [&]() -> VekMsg* {
        out = result;
        return nullptr;
    };
    // Appends an element to the list or bracket being built.
    auto append = [&](QelSchemaElt& e) { return result.rep()->insert(e.rep(), 0); };

    // Enters a container: refused when it would be nested too deeply.
    auto enter = [&]() -> VekMsg* {
        level.emplace();
        if (SchemaDepthGuard::depth() > kMaxTextDepth) return excerptError(kSchErrTextDepth, begin, t_.pos);
        return nullptr;
    };

    for (;;) {
        switch (state) {
        case 0:
            begin = t_.pos;
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c == '"') {
                putBack();
                state = 6;
            } else if (c == '(') {
                if ((r = enter()) != nullptr) return fail(r);
                skipWS();
                state = 15;
            } else if (isDigit(c)) {
                state = 4;
            } else if (isAtomChar(c)) {
                putBack();
                state = 5;
            } else if (c == '+' || c == '-') {
                state = 2;
            } else if (c == '[') {
                if ((r = enter()) != nullptr) return fail(r);
                skipWS();
                result = QelSchemaElt::Create(QelSchEltBracket);
                if (!result) return fail(schOutOfMemory());
                state = 8;
            } else if (c == '<') {
                state = 9;
            }
            break;  // any other character cannot start a value: skipped
        case 2:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (!isDigit(c)) return fail(excerptError(kSchErrSign, begin, t_.pos));
            putBack();
            state = 3;
            break;
        case 3:
            if ((r = number(begin, result)) != nullptr) return fail(r);
            return done();
        case 4:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (isWhite(c)) {
                putBack();
                state = 3;
            } else if (!isDigit(c)) {
                putBack();
                state = 5;
            }
            break;
        case 5: {
            int32_t end = begin;
            while (end < t_.length && isAtomChar(t_.data[end])) ++end;
            QelSchemaElt s(VekString(reinterpret_cast<const char*>(t_.data + begin),
                                     static_cast<unsigned>(end - begin)));
            if (!s) return fail(schOutOfMemory());
            t_.pos = end;
            result = s;
            return done();
        }
        case 6:
            if ((r = quotedString(begin, result)) != nullptr) return fail(r);
            return done();
        case 9:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c == '<') {
                if ((r = enter()) != nullptr) return fail(r);
                skipWS();
                result = QelSchemaElt::Create(QelSchEltAssoc);
                if (!result) return fail(schOutOfMemory());
                opening = '<';
                state = 11;
            } else {
                putBack();
                state = 10;
            }
            break;
        case 10:
            if ((r = bytesLiteral(begin, result)) != nullptr) return fail(r);
            return done();
        case 11:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c == '>') {
                if (opening != '<') return fail(excerptError(kSchErrAngleInParen, begin, t_.pos));
                state = 14;
            } else if (c == ')') {
                if (opening == '(') return done();
                return fail(excerptError(kSchErrParenInAngle, begin, t_.pos));
            } else {
                putBack();
                if ((r = parse(key)) != nullptr) return fail(r);
                skipWS();
                state = 12;
            }
            break;
        case 12:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c != '=') {
                key.becomeNil();
                return fail(excerptError(kSchErrAssocEntry, begin, t_.pos));
            }
            skipWS();
            state = 13;
            break;
        case 13: {
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            putBack();
            QelSchemaElt value;
            if ((r = parse(value)) != nullptr) {
                key.becomeNil();
                // Wrapped once: an entry error from deeper down passes as it
                // stands, so nesting never builds a cause chain longer than
                // the result ring holds.
                if (r->errorCode() == kSchErrAssocEntry) return fail(r);
                return fail(excerptError(kSchErrAssocEntry, begin, t_.pos, r));
            }
            skipWS();
            QelSchemaElt pair(key, value);
            key.becomeNil();
            if (!pair) return fail(schOutOfMemory());
            auto* assoc = static_cast<QelSchemaEltAngleRep*>(result.rep());
            if ((r = assoc->putAssocPair(static_cast<QelSchemaEltPairRep*>(pair.rep()), 1)) != nullptr)
                return fail(r);
            state = 11;
            break;
        }
        case 14:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c == '>') return done();
            return fail(excerptError(kSchErrSingleAngle, begin, t_.pos));
        case 15:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            putBack();
            if ((r = parse(key)) != nullptr) return fail(r);
            skipWS();
            state = 16;
            break;
        case 16:
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c == '=') {
                skipWS();
                result = QelSchemaElt::Create(QelSchEltAssoc);
                if (!result) return fail(schOutOfMemory());
                opening = '(';
                state = 13;
            } else {
                putBack();
                result = QelSchemaElt::Create(QelSchEltList);
                if (!result) return fail(schOutOfMemory());
                r = append(key);
                key.becomeNil();
                if (r) return fail(r);
                state = 17;
            }
            break;
        case 8:
        case 17:
            // The elements of a bracket collection or a list, up to its
            // closing character.
            if (!get(c)) return fail(schError(kSchErrTextEnd));
            if (c == (state == 8 ? ']' : ')')) return done();
            putBack();
            {
                QelSchemaElt e;
                if ((r = parse(e)) != nullptr) return fail(r);
                skipWS();
                if ((r = append(e)) != nullptr) return fail(r);
            }
            break;
        default:
            return fail(schError(kSchErrTextEnd));
        }
    }
}

}  // namespace

void skipSchemaWhiteSpace(SchemaTextCursor& t) {
    while (t.pos < t.length && (isWhite(t.data[t.pos]) || t.data[t.pos] == 0)) ++t.pos;
}

VekString parseErrorExcerpt(const SchemaTextCursor& t, int32_t start, int32_t end) {
    if (end > t.length) end = t.length;
    if (end < 0) end = 0;
    int32_t from = start;
    if (start + 20 > end) from = end - 20;
    if (from < 0) from = 0;
    if (from > end) from = end;
    const char* d = reinterpret_cast<const char*>(t.data);
    VekString before(std::string(d + from, static_cast<std::size_t>(end - from)));
    if (before.size() > 20) before = before.substr(0, 10) + " ... " + before.substr(before.size() - 10);
    VekString after(std::string(d + end, static_cast<std::size_t>(t.length - end)));
    if (after.size() > 10) after = after.substr(0, 10) + " ...";
    return before + " ***? " + after;
}

VekMsg* parseSchemaElt(SchemaTextCursor& text, QelSchemaElt& out) {
    out.becomeNil();
    if (text.pos < 0) text.pos = 0;
    if (text.pos > text.length) text.pos = text.length;
    SchemaParser parser(text);
    return parser.parse(out);
}

VekMsg* QelSchemaElt::readFrom(const char* text, int32_t length, int32_t& pos, ParseMode mode) {
    SchemaTextCursor t{reinterpret_cast<const unsigned char*>(text), text ? (length < 0 ? 0 : length) : 0, pos};
    QelSchemaElt v;
    VekMsg* r = parseSchemaElt(t, v);
    pos = t.pos;
    if (r) return r;
    *this = v;
    if (mode != ParseWhole) return nullptr;
    skipSchemaWhiteSpace(t);
    pos = t.pos;
    if (t.pos >= t.length) return nullptr;
    const char* rest = reinterpret_cast<const char*>(t.data + t.pos);
    std::size_t n = strnlen(rest, static_cast<std::size_t>(t.length - t.pos));
    VekString trailing(std::string(rest, n));
    pos = t.pos + static_cast<int32_t>(n);
    return schError(kSchErrTrailingText, trailing.c_str());
}

VekMsg* QelSchemaElt::readFrom(QelTextBuffer& text, ParseMode mode) {
    int32_t pos = static_cast<int32_t>(text.atPos());
    const char* data = text;
    VekMsg* r = readFrom(data, static_cast<int32_t>(text.length()), pos, mode);
    text.atPos(pos);
    return r;
}
