// Byte maps and the buffer mapper.
#include "language/bytemap.h"

#include <cctype>
#include <cstring>
#include <new>

#include "qel/stringtransducer.h"

namespace {

// Builds 256-entry byte tables from text rules and runs bytes through them. Both load methods hand
// a lambda to eachRule, which pulls the rules from a definition file and stops at the first error.
// QelByteMap opens and closes its file itself, while QelBufferMapper reads a file that the caller
// has opened. The buffer mapper keeps only a pointer to the source bytes, set by buffer() or
// translate(), and character(), operator[] and translateTo() read through it later, so those bytes
// must outlive such calls.
long asInteger(VekString s) {
    QelStringTransducer t(s);
    return t.asInteger();
}

// Reads the rules of an open definition file one by one; fn(rule, lines)
// returns a result to stop with, or null; a negative `stop` ends quietly.
template <class Fn>
[[nodiscard]] VekMsg* eachRule(QelDefinitionFile& file, Fn fn) {
    QelTextBuffer rule;
    for (;;) {
        long lines = 0;
        if (VekMsg* m = file.getRule(rule, lines, '#', '\\', 0)) return m;
        // An empty rule ends the loop only at the end of the file and is skipped otherwise, so fn
        // can rely on a rule with content.
        if (rule.length() == 0) {
            if (file.atEnd()) return nullptr;
            continue;
        }
        bool stop = false;
        if (VekMsg* m = fn(rule, lines, stop)) return m;
        // The end of the file is tested after fn has run, so a last rule that reaches the end is
        // still applied.
        if (stop || file.atEnd()) return nullptr;
    }
}

// Copies the data by its full length without regard to the read cursor, so an error can show the
// whole rule even after its tokens were taken.
VekString ruleText(const QelTextBuffer& rule) {
    return VekString(reinterpret_cast<const char*>(rule.data()), static_cast<unsigned>(rule.length()));
}

}  // namespace

// ---- QelByteMap -------------------------------------------------------------

QelByteMap::QelByteMap(VekMsg*& err) {
    map_ = new (std::nothrow) unsigned char[256];
    if (!map_) {
        err = VekError(kVekErrOutOfMemory, nullptr);
        return;
    }
    for (int b = 0; b < 256; ++b) map_[b] = static_cast<unsigned char>(b);
}

QelByteMap::~QelByteMap() { clear(); }

void QelByteMap::clear() {
    delete[] map_;
    map_ = nullptr;
}

// Ownership moves to the caller, who must free the table with delete[]. The destructor then
// deletes null, which does nothing.
unsigned char* QelByteMap::releaseMap() {
    unsigned char* m = map_;
    map_ = nullptr;
    return m;
}

VekMsg* QelByteMap::load(const VekString& fileName) {
    // The table is also null after clear() or releaseMap(), and a load is then refused with the
    // same error as a failed allocation.
    if (!map_) return VekError(kVekErrOutOfMemory, nullptr);
    QelDefinitionFile file(fileName);
    if (VekMsg* m = file.open()) return m;
    long ruleNumber = 0, line = 1;
    VekMsg* result = eachRule(file, [&](QelTextBuffer& rule, long lines, bool&) -> VekMsg* {
        ++ruleNumber;
        line += lines;
        VekString from, to, extra;
        rule.atPos(0);
        rule.getToken(from, nullptr, '"', '\\');
        rule.getToken(to, nullptr, '"', '\\');
        // The third token is read only to detect surplus text; its value is not used.
        long third = rule.getToken(extra, nullptr, '"', '\\');
        VekMsg* m = nullptr;
        if (from.empty() || to.empty()) {
            m = VekError(0x54031, nullptr);
        } else if (third > 0) {
            m = VekError(0x54032, nullptr);
        } else {
            // For example, the rule "0x41 0x61" sets entry 65 to 97. Both values are range checked
            // before the table is written, so a bad rule changes nothing.
            long f = asInteger(from), t = asInteger(to);
            if (f < 0 || f > 255) m = VekErrorArgs(0x54030, {decimal(f).c_str(), "0", "255"});
            else if (t < 0 || t > 255) m = VekErrorArgs(0x54030, {decimal(t).c_str(), "0", "255"});
            else map_[f] = static_cast<unsigned char>(t);
        }
        if (!m) return nullptr;
        return VekErrorArgs(0x54033, {decimal(ruleNumber).c_str(), decimal(line).c_str(),
                                      fileName.c_str(), ruleText(rule).c_str()},
                            m);
    });
    // The result of closing is dropped so that the outcome of the rules is what the caller gets.
    vkIgnore(file.close());
    return result;
}

// ---- QelBufferMapper --------------------------------------------------------

QelBufferMapper::QelBufferMapper() : map_(1024) {
    // This size is also what mapDataSize() returns, and load() uses it as the upper limit for the
    // byte to map.
    map_.dataSize(256);
    for (int b = 0; b < 256; ++b) map_[static_cast<unsigned long>(b)] = static_cast<unsigned char>(b);
}

// The map is copied but the source is not: both mappers then point at the same caller bytes.
QelBufferMapper::QelBufferMapper(const QelBufferMapper& other)
    : map_(other.map_), source_(other.source_), sourceLength_(other.sourceLength_) {}

QelBufferMapper& QelBufferMapper::operator=(const QelBufferMapper& other) {
    if (this != &other) {
        map_ = other.map_;
        source_ = other.source_;
        sourceLength_ = other.sourceLength_;
    }
    return *this;
}

QelBufferMapper::~QelBufferMapper() = default;

VekMsg* QelBufferMapper::load(QelDefinitionFile& file) {
    return eachRule(file, [&](QelTextBuffer& rule, long, bool& stop) -> VekMsg* {
        VekString text = ruleText(rule);
        VekString first, second;
        rule.atPos(0);
        rule.getToken(first, " \t\n", 0, 0);
        rule.getToken(second, " \t\n", 0, 0);
        if (first.empty())
            return VekErrorArgs(0x5400D, {kClassName, "Decimal value of character to map", text.c_str()});
        if (second.empty())
            return VekErrorArgs(0x5400D, {kClassName, "Decimal map-to value", text.c_str()});
        long from = asInteger(first), to = asInteger(second);
        if (from < 0) {
            stop = true;
            return nullptr;
        }
        if (from >= mapDataSize())
            return VekErrorArgs(0x5400C, {kClassName, "character code", text.c_str(),
                                          decimal(mapDataSize()).c_str()});
        if (to > 255) return VekErrorArgs(0x5400C, {kClassName, "map-to code", text.c_str(), "256"});
        map_[static_cast<unsigned long>(from)] = static_cast<unsigned char>(to & 0xFF);
        return nullptr;
    });
}

void QelBufferMapper::decompileTo(FILE* out) const {
    if (!out) return;
    for (int b = 0; b < 256; ++b) {
        int e = map_[static_cast<unsigned long>(b)];
        // Identity entries need no line, because a new mapper already holds them.
        if (e == b) continue;
        // The test for values below 128 comes first, so higher bytes show as '?' whatever
        // isprint() would say of them.
        int shown = (e < 128 && std::isprint(e)) ? e : '?';
        std::fprintf(out, "%d\t%d\t# Mapped to VEK_S8: '%c'\n", b, e, shown);
    }
    std::fputs("-1\t-1\t# End of table.\n", out);
    std::fflush(out);
}

// The table must hold at least 256 bytes, as that many are copied without looking at its size.
void QelBufferMapper::map(const QelBuffer& table) {
    std::memcpy(map_.data(), table.data(), 256);
}

void QelBufferMapper::buffer(const char* bytes, long n) {
    source_ = bytes;
    // A null pointer or a count below 1 gives length 0, so the translating loops run zero times.
    sourceLength_ = (bytes && n >= 1) ? n : 0;
}

void QelBufferMapper::buffer(const unsigned char* bytes, long n) {
    buffer(reinterpret_cast<const char*>(bytes), n);
}

void QelBufferMapper::buffer(const QelBuffer* bytes) {
    // The cast picks an overload; a plain nullptr would fit both two-argument forms equally well.
    if (!bytes) buffer(static_cast<const char*>(nullptr), 0);
    else buffer(reinterpret_cast<const char*>(bytes->data()), static_cast<long>(bytes->dataSize()));
}

// The source afterwards is the same, already mapped buffer, so a following translateTo() maps the
// bytes a second time. The unsigned cast keeps bytes of 128 and above from becoming negative
// indexes where char is signed.
long QelBufferMapper::translate(char* bytes, long n) {
    buffer(bytes, n);
    for (long i = 0; i < sourceLength_; ++i)
        bytes[i] = static_cast<char>(map_[static_cast<unsigned char>(bytes[i])]);
    return sourceLength_;
}

long QelBufferMapper::translateTo(char* out, long n) const {
    if (!out || !source_) return 0;
    // The smaller of room and source length counts: room for 10 with 4 source bytes writes 4. A
    // negative n writes nothing and returns 0.
    long c = n < sourceLength_ ? n : sourceLength_;
    for (long i = 0; i < c; ++i) out[i] = static_cast<char>((*this)[static_cast<unsigned long>(i)]);
    return c < 0 ? 0 : c;
}

// Returns the source byte unmapped, while operator[] returns it mapped. Neither checks the index,
// which must be below buffDataSize().
unsigned char QelBufferMapper::character(long i) const {
    return static_cast<unsigned char>(source_[i]);
}

unsigned char QelBufferMapper::operator[](unsigned long i) const {
    return map_[static_cast<unsigned char>(source_[i])];
}
