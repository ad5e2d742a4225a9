// The ".cns" morphology engine.
#include "language/cnsengine.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "foundation/mempool.h"

namespace {

// Strips suffixes from a word and, in generate mode, builds related forms from the stem, using the
// tables of a loaded image. cnsLoadImage copies the tables and indexes the rules; cnsAnalyze maps
// the word to letter codes, takes suffixes off with findRule, gathers forms in a sorted list and
// translates that list to text bytes. The image also carries the working state of an analysis
// (list, used, budget), so it serves one analysis at a time. Images, contexts and lists get their
// memory from cnsMemoryCallback, whose counters are plain globals.
long gLiveBlocks = 0;
// -1 sets no limit, 0 makes allocations and resizes fail, and a positive value lets that many
// through first: with 2, the third one fails.
long gFailAfter = -1;

struct CnsBlock {
    unsigned char* bytes;
    long length;
};

// suffix points into the image's rule block, so it is valid as long as that block is. It has no
// closing zero; length bounds it.
struct CnsRule {
    uint8_t flags;
    uint8_t group;
    uint8_t cls;
    uint16_t length;
    const unsigned char* suffix;
};

// Bits of CnsRule::flags, beside the 0x80 that opens a record. 0x40: the suffix may end a word.
// 0x20: it may still be added when the depth has run out. 0x10: nothing is added after it. 0x08:
// as the innermost stripped suffix, it lets the bare stem be completed whatever the class.
enum : uint8_t {
    kFlagComplete = 0x40,
    kFlagLastStep = 0x20,
    kFlagNoMore = 0x10,
    kFlagNoBaseCompletion = 0x08,
};

constexpr long kNoClass = 65535;
constexpr long kListStep = 512;

using Completion = int (*)(CnsImage*, const unsigned char*, long, const CnsRule*);
using BaseFormTest = bool (*)(long cls);

}  // namespace

struct CnsImage {
    int16_t languageId;
    int16_t gWidth;
    int16_t tWidth;
    int16_t extraDepth;
    int16_t status;
    uint16_t ruleTableLength;
    CnsBlock g, t, rules, setA, setB, inputMap, outputMap;
    CnsRule* ruleIndex;
    long ruleCount;
    bool inA[256];
    bool inB[256];
    BaseFormTest baseForm;
    Completion complete;
    unsigned char* list;
    uint32_t used;
    uint32_t capacity;
    long budget;
};

// Op 0 allocates, 1 resizes, 2 frees. Sizes below 1 become 1, so an empty block still has a
// pointer and null can mean out of memory. A resize leaves the live count alone; freeing null does
// nothing.
void* cnsMemoryCallback(long op, void* pointer, long size) {
    switch (op) {
    case 0: {
        if (size < 1) size = 1;
        if (gFailAfter == 0) return nullptr;
        if (gFailAfter > 0) --gFailAfter;
        void* p = myalloc(static_cast<size_t>(size));
        if (p) ++gLiveBlocks;
        return p;
    }
    case 1:
        if (gFailAfter == 0) return nullptr;
        if (gFailAfter > 0) --gFailAfter;
        return myrealloc(pointer, static_cast<size_t>(size < 1 ? 1 : size));
    case 2:
        if (pointer) {
            myfree(pointer);
            --gLiveBlocks;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

long cnsLiveBlocks() { return gLiveBlocks; }
void cnsTestFailAfter(long allocations) { gFailAfter = allocations; }

const char* cnsDefaultFileName(long languageId) {
    if (languageId == kCnsSpanish) return "spanish.cns";
    if (languageId == kCnsFrench) return "french.cns";
    return nullptr;
}

namespace {

uint32_t readU32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Low bit first within a byte: k = 13 is bit 5 of byte 1. An index outside the block reads as
// false, so a short table forbids the pair.
bool bit(const CnsBlock& m, long k) {
    if (k < 0 || k / 8 >= m.length) return false;
    return (m.bytes[k / 8] >> (k % 8)) & 1;
}

// A suffix of class outer may stand directly outside one of class inner.
bool mayFollow(const CnsImage* im, long inner, long outer) {
    if (outer == kNoClass) return true;
    // The row is the inner class: with a width of 66, inner 3 and outer 4 give 66 * 3 + 4 = 202,
    // bit 2 of byte 25.
    return bit(im->t, static_cast<long>(im->tWidth) * inner + outer);
}

bool compatible(const CnsImage* im, long g1, long g2) {
    return bit(im->g, static_cast<long>(im->gWidth) * g1 + g2);
}

void freeBlock(CnsBlock& b) {
    cnsMemoryCallback(2, b.bytes, 0);
    b.bytes = nullptr;
    b.length = 0;
}

// Takes a partly loaded image too, since its cleared members are null and freeing null does
// nothing. The image goes last because the other pointers are read from it.
void releaseImage(CnsImage* im) {
    if (!im) return;
    for (CnsBlock* b : {&im->g, &im->t, &im->rules, &im->setA, &im->setB, &im->inputMap, &im->outputMap}) {
        freeBlock(*b);
    }
    cnsMemoryCallback(2, im->ruleIndex, 0);
    cnsMemoryCallback(2, im->list, 0);
    cnsMemoryCallback(2, im, 0);
}

// Splits the rule table into records; false for a table the engine cannot
// walk safely.
bool indexRules(CnsImage* im, long* status) {
    const unsigned char* p = im->rules.bytes;
    long n = im->ruleTableLength;
    long count = 0;
    // Bytes with the top bit are at least as many as the records, since group and class bytes may
    // have it too, so the index has room enough.
    for (long i = 0; i < n; ++i) {
        if (p[i] & 0x80) ++count;
    }
    im->ruleIndex = static_cast<CnsRule*>(cnsMemoryCallback(0, nullptr, static_cast<long>(sizeof(CnsRule)) * (count ? count : 1)));
    if (!im->ruleIndex) {
        *status = kCnsStatusNoMemory;
        return false;
    }
    long at = 0;
    long r = 0;
    while (at < n) {
        // A record: flags with the top bit, group, class, then the suffix.
        if (!(p[at] & 0x80) || at + 3 > n) return false;
        CnsRule& rule = im->ruleIndex[r];
        rule.flags = p[at];
        rule.group = p[at + 1];
        rule.cls = p[at + 2];
        long s = at + 3;
        long e = s;
        // For 0xC0 2 3 19 0xA0 the suffix is the single 19, ended by the next record's flags. A 0
        // is refused because it closes texts in the result list.
        while (e < n && !(p[e] & 0x80)) {
            if (p[e] == 0) return false;
            ++e;
        }
        // An empty suffix would let the stripping loop in cnsAnalyze take off nothing and run for
        // ever.
        if (e == s || r >= count) return false;
        rule.suffix = p + s;
        rule.length = static_cast<uint16_t>(e - s);
        ++r;
        at = e;
    }
    im->ruleCount = r;
    return true;
}

void membership(const CnsBlock& b, bool* table) {
    std::memset(table, 0, 256);
    for (long i = 0; i < b.length && b.bytes[i] != 0; ++i) table[b.bytes[i]] = true;
}

int frenchComplete(CnsImage* im, const unsigned char* stem, long n, const CnsRule* rule);
int spanishComplete(CnsImage* im, const unsigned char* stem, long n, const CnsRule* rule);
bool frenchBaseForm(long cls) { return cls == 3 || cls == 4; }
bool noBaseForm(long) { return false; }

}  // namespace

// Expects the marker 0xFFFFFFFE, the language number, then seven blocks in fixed order, each a
// four-byte length and its bytes. The bytes are copied, so the caller's buffer may go afterwards.
CnsImage* cnsLoadImage(long size, const void* bytes, long* status) {
    long dummy = kCnsStatusOk;
    if (!status) status = &dummy;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    if (!p || size < 8 || readU32(p) != 0xFFFFFFFEu) {
        *status = kCnsStatusBadData;
        return nullptr;
    }
    uint32_t id = readU32(p + 4);
    if (id != kCnsSpanish && id != kCnsFrench) {
        *status = kCnsStatusBadData;
        return nullptr;
    }
    CnsImage* im = static_cast<CnsImage*>(cnsMemoryCallback(0, nullptr, sizeof(CnsImage)));
    if (!im) {
        *status = kCnsStatusNoMemory;
        return nullptr;
    }
    std::memset(static_cast<void*>(im), 0, sizeof(CnsImage));
    im->languageId = static_cast<int16_t>(id);
    im->status = kCnsStatusOk;
    long at = 8;
    for (CnsBlock* b : {&im->g, &im->t, &im->rules, &im->setA, &im->setB, &im->inputMap, &im->outputMap}) {
        if (size - at < 4) {
            *status = kCnsStatusBadData;
            releaseImage(im);
            return nullptr;
        }
        uint32_t n = readU32(p + at);
        at += 4;
        // Compared unsigned in 64 bits, so a length such as 0xFFFFFFFF cannot turn negative and
        // slip under the limit.
        if (static_cast<uint64_t>(n) > static_cast<uint64_t>(size - at)) {
            *status = kCnsStatusBadData;
            releaseImage(im);
            return nullptr;
        }
        b->bytes = static_cast<unsigned char*>(cnsMemoryCallback(0, nullptr, static_cast<long>(n)));
        if (!b->bytes) {
            *status = kCnsStatusNoMemory;
            releaseImage(im);
            return nullptr;
        }
        std::memcpy(b->bytes, p + at, n);
        b->length = static_cast<long>(n);
        at += static_cast<long>(n);
    }
    // The input map is indexed by a text byte, hence 256 entries; translate reads entry 0 of the
    // output map; the rule table, without the block's last byte, must fit 16 bits.
    if (im->rules.length < 1 || im->rules.length - 1 > 65535 || im->inputMap.length < 256 ||
        im->outputMap.length < 1) {
        *status = kCnsStatusBadData;
        releaseImage(im);
        return nullptr;
    }
    im->ruleTableLength = static_cast<uint16_t>(im->rules.length - 1);
    if (!indexRules(im, status)) {
        if (*status != kCnsStatusNoMemory) *status = kCnsStatusBadData;
        releaseImage(im);
        return nullptr;
    }
    membership(im->setA, im->inA);
    membership(im->setB, im->inB);
    if (id == kCnsFrench) {
        im->gWidth = 18;
        im->tWidth = 66;
        im->extraDepth = 0;
        im->baseForm = frenchBaseForm;
        im->complete = frenchComplete;
    } else {
        im->gWidth = 54;
        im->tWidth = 120;
        im->extraDepth = 2;
        im->baseForm = noBaseForm;
        im->complete = spanishComplete;
    }
    return im;
}

void cnsFreeImage(CnsImage* image) { releaseImage(image); }

long cnsImageLanguage(const CnsImage* image) { return image ? image->languageId : 0; }

CnsContext* cnsCreateContext(long languageId, long* status) {
    long dummy = kCnsStatusOk;
    if (!status) status = &dummy;
    *status = kCnsStatusOk;
    if (languageId != kCnsSpanish && languageId != kCnsFrench) {
        *status = kCnsStatusBadData;
        return nullptr;
    }
    CnsContext* c = static_cast<CnsContext*>(cnsMemoryCallback(0, nullptr, sizeof(CnsContext)));
    if (!c) {
        *status = kCnsStatusNoMemory;
        return nullptr;
    }
    std::memset(static_cast<void*>(c), 0, sizeof(CnsContext));
    c->languageId = static_cast<int16_t>(languageId);
    return c;
}

void cnsFreeContext(CnsContext* context) { cnsMemoryCallback(2, context, 0); }

namespace {

// Inserts the n codes in order unless already present: 0; 1 when the list
// cannot grow (the image's status then becomes 1); 2 when it is full. Room
// for the list's closing empty text is always kept.
int addResult(CnsImage* im, const unsigned char* codes, long n) {
    if (n <= 0) return 0;
    if (im->used + static_cast<uint32_t>(n) + 2 > kCnsMaxList) return 2;
    unsigned char* l = im->list;
    uint32_t at = 0;
    // The list is kept in byte order, a text before its own extensions, so the walk stops at the
    // first greater one. at is an offset, which stays good when the list moves.
    while (at < im->used) {
        const unsigned char* s = l + at;
        size_t sl = std::strlen(reinterpret_cast<const char*>(s));
        size_t common = sl < static_cast<size_t>(n) ? sl : static_cast<size_t>(n);
        int c = std::memcmp(s, codes, common);
        if (c == 0) c = sl == static_cast<size_t>(n) ? 0 : (sl < static_cast<size_t>(n) ? -1 : 1);
        if (c == 0) return 0;
        if (c > 0) break;
        at += static_cast<uint32_t>(sl + 1);
    }
    uint32_t need = im->used + static_cast<uint32_t>(n) + 1;
    // One byte beyond need is kept for the closing empty text: with used 500 and n 11, need is
    // 512, and 513 > 512 grows the list to 1024.
    if (need + 1 > im->capacity) {
        uint32_t cap = im->capacity;
        while (need + 1 > cap) cap += kListStep;
        void* grown = cnsMemoryCallback(1, im->list, static_cast<long>(cap));
        if (!grown) {
            im->status = kCnsStatusNoMemory;
            return 1;
        }
        im->list = static_cast<unsigned char*>(grown);
        im->capacity = cap;
        l = im->list;
    }
    std::memmove(l + at + n + 1, l + at, im->used - at);
    std::memcpy(l + at, codes, static_cast<size_t>(n));
    l[at + n] = 0;
    im->used = need;
    return 0;
}

// Adds codes followed by up to two more codes.
int addWith(CnsImage* im, const unsigned char* codes, long n, int c1, int c2 = 0) {
    unsigned char buf[kCnsMaxForm + 2];
    if (n > kCnsMaxForm) return 0;
    std::memcpy(buf, codes, static_cast<size_t>(n));
    long k = n;
    if (c1) buf[k++] = static_cast<unsigned char>(c1);
    if (c2) buf[k++] = static_cast<unsigned char>(c2);
    return addResult(im, buf, k);
}

// Letters by number, a = 1 to z = 26; translate turns 19 into 0x73, an s, when the code is below
// its threshold.
constexpr unsigned char kS = 19, kE = 5, kN = 14, kZ = 26, kC = 3, kI = 9, kU = 21;

int frenchComplete(CnsImage* im, const unsigned char* stem, long n, const CnsRule* rule) {
    if (n < 1) return 0;
    if (!rule || (rule->cls != 3 && rule->cls != 4)) {
        if (stem[n - 1] != kS && addWith(im, stem, n, kS)) return 1;
        return addResult(im, stem, n);
    }
    unsigned char buf[kCnsMaxWord + 2];
    std::memcpy(buf, stem, static_cast<size_t>(n));
    if (n >= 2 && buf[n - 1] == buf[n - 2] && im->inB[buf[n - 1]]) {
        if (addResult(im, buf, n - 1)) return 1;
        // The doubled letter's place now holds the s: the stem's last code
        // is 19 from here on.
        buf[n - 1] = kS;
        if (addResult(im, buf, n)) return 1;
    }
    // The test is on the code before the last: if that is in set A, nothing is added here.
    // Otherwise 7 18 1 14 4 is added bare and with 19.
    if (n >= 2 && !im->inA[buf[n - 2]]) {
        if (addResult(im, buf, n)) return 1;
        if (addWith(im, buf, n, kS)) return 1;
    }
    return 0;
}

// Maps five codes above 26 to 1, 5, 9, 15 and 21, the codes of a, e, i, o and u; other codes pass
// unchanged.
unsigned char plainVowel(unsigned char c) {
    switch (c) {
    case 27: return 1;
    case 34: return 5;
    case 38: return 9;
    case 43: return 15;
    case 49: return 21;
    default: return c;
    }
}

int spanishComplete(CnsImage* im, const unsigned char* stem, long n, const CnsRule* rule) {
    if (n < 1) return 0;
    unsigned char buf[kCnsMaxWord + 2];
    std::memcpy(buf, stem, static_cast<size_t>(n));
    unsigned char last = buf[n - 1];
    if (last == kI || last == kU) {
        if (addResult(im, buf, n)) return 1;
        return addWith(im, buf, n, kS);
    }
    long cls = rule ? rule->cls : -1;
    if (cls == 1 || cls == 3 || cls == 55 || cls == 57 || cls == 62 || cls == 68) return addResult(im, buf, n);
    // Goes back from the ending 5 14 to the nearest code in set A and makes it plain: if 27 is in
    // the set, 5 24 27 13 5 14 is added as 5 24 1 13 5 14, then with 5 19.
    if (n >= 4 && buf[n - 2] == kE && buf[n - 1] == kN) {
        for (long k = n - 3; k >= 0; --k) {
            if (im->inA[buf[k]]) {
                buf[k] = plainVowel(buf[k]);
                if (addResult(im, buf, n)) return 1;
                return addWith(im, buf, n, kE, kS);
            }
        }
        return 0;
    }
    bool special = cls == 69 || cls == 70 || cls == 76 || last == 49 || last == 51;
    if (!special && im->inA[last]) return 0;
    // The form goes in before its codes change: 12 21 26 is added as it is, then 26 becomes 3 and
    // 12 21 3 5 19 follows.
    if (addResult(im, buf, n)) return 1;
    if (buf[n - 1] == kZ) buf[n - 1] = kC;
    for (long k = n - 1; k >= 0; --k) {
        if (im->inA[buf[k]]) {
            buf[k] = plainVowel(buf[k]);
            break;
        }
    }
    return addWith(im, buf, n, kE, kS);
}

// The best rule for the codes w[0..e] under a suffix of class outer, or -1.
long findRule(const CnsImage* im, const unsigned char* w, long e, long outer) {
    // Suffixes are compared from their last code backwards, and the early returns rely on the
    // rules being sorted that way. A longer suffix then follows its own tail, so the last match is
    // the longest: for a word ending in 5 19, rule 19 is found first and rule 5 19 replaces it.
    long best = -1;
    for (long r = 0; r < im->ruleCount; ++r) {
        const CnsRule& rule = im->ruleIndex[r];
        bool skip = false;
        for (long k = 0; k < rule.length; ++k) {
            if (e - k < 0) return best;  // the word runs out first
            unsigned char sc = rule.suffix[rule.length - 1 - k];
            unsigned char wc = w[e - k];
            if (sc > wc) return best;
            if (sc < wc) {
                skip = true;
                break;
            }
        }
        if (skip) continue;
        bool taken = outer == kNoClass ? (rule.flags & kFlagComplete) != 0 : mayFollow(im, rule.cls, outer);
        if (taken) {
            best = r;
            if (rule.length == e + 1) return best;
        }
    }
    return best;
}

// Generation over a buffer of codes. Results: 0 go on, 1 out of memory, 2
// the budget is spent.
struct Generator {
    CnsImage* im;
    unsigned char buf[kCnsMaxForm];
    long n;

    bool append(const CnsRule& r) {
        if (n + r.length > kCnsMaxForm) return false;
        std::memcpy(buf + n, r.suffix, r.length);
        n += r.length;
        return true;
    }

    // Adds one more suffix after r and recurses, then undoes the append so the next rule starts
    // from the same buffer. p is the suffix before r, and rules of p's group are passed over. At
    // depth 0 there is no recursion.
    int expand(long depth, const CnsRule* r, const CnsRule* p) {
        for (long qi = 0; qi < im->ruleCount; ++qi) {
            const CnsRule& q = im->ruleIndex[qi];
            // Charged per rule tried, rejected ones included, so the budget bounds the work and
            // not just the number of forms.
            if (--im->budget < 0) return 2;
            if (!mayFollow(im, r->cls, q.cls)) continue;
            if (p && q.group == p->group) continue;
            if (depth <= 0 && !(q.flags & kFlagLastStep)) continue;
            if (!append(q)) continue;
            int res = 0;
            if (q.flags & kFlagComplete) res = addResult(im, buf, n);
            if (!res && depth > 0 && !(q.flags & kFlagNoMore)) res = expand(depth - 1, &q, r);
            n -= q.length;
            if (res) return res;
        }
        return 0;
    }

    int generate(const CnsRule& r, long depth) {
        long base = n;
        if (--im->budget < 0) return 2;
        if (!append(r)) return 0;
        int res = 0;
        if (r.flags & kFlagComplete) res = addResult(im, buf, n);
        if (!res) res = expand(depth, &r, nullptr);
        n = base;
        return res;
    }
};

// Translates the list through the output map; false when a code has no
// text byte.
bool translate(const CnsImage* im) {
    const unsigned char* map = im->outputMap.bytes;
    long t = map[0];
    for (uint32_t i = 0; i < im->used; ++i) {
        unsigned char c = im->list[i];
        if (c == 0) continue;
        unsigned char out;
        // With map[0] = 27, code 19 becomes 0x73 and code 34 takes map[8]. A 0 is refused because
        // it would split the text.
        if (c < t) {
            out = static_cast<unsigned char>(c + 0x60);
        } else {
            long at = c - t + 1;
            if (at >= im->outputMap.length) return false;
            out = map[at];
        }
        if (out == 0) return false;
        im->list[i] = out;
    }
    return true;
}

// The output map need not be one to one, so two forms can translate to the
// same text, or out of order. Puts the translated list back in order with
// each text once; the list only shrinks, so it stays within its room.
void orderTranslated(CnsImage* im) {
    const char* l = reinterpret_cast<const char*>(im->list);
    bool ordered = true;
    const char* prev = nullptr;
    for (uint32_t at = 0; at < im->used; at += static_cast<uint32_t>(std::strlen(l + at) + 1)) {
        if (prev && std::strcmp(prev, l + at) >= 0) {
            ordered = false;
            break;
        }
        prev = l + at;
    }
    if (ordered) return;
    std::vector<std::string> forms;
    for (uint32_t at = 0; at < im->used; at += static_cast<uint32_t>(std::strlen(l + at) + 1))
        forms.emplace_back(l + at);
    std::sort(forms.begin(), forms.end());
    forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
    uint32_t used = 0;
    for (const std::string& f : forms) {
        std::memcpy(im->list + used, f.c_str(), f.size() + 1);
        used += static_cast<uint32_t>(f.size() + 1);
    }
    im->used = used;
}

}  // namespace

// Returns null or a list of texts closed by 0, with an empty text at the end: luces, luz, then the
// empty one. The list passes to the caller.
unsigned char* cnsAnalyze(CnsContext* ctx, CnsImage* im) {
    if (!ctx || !im) return nullptr;
    ctx->status = kCnsStatusBadData;
    im->status = kCnsStatusBadData;
    if (!ctx->start || !ctx->end || ctx->end < ctx->start) return nullptr;
    // end is the last byte of the word, not one past it, so a one-byte word has end equal to
    // start.
    long n = ctx->end - ctx->start + 1;
    if (n > kCnsMaxWord) return nullptr;
    unsigned char w[kCnsMaxWord];
    const unsigned char* map = im->inputMap.bytes;
    for (long i = 0; i < n; ++i) {
        w[i] = map[ctx->start[i]];
        if (w[i] == 0) return nullptr;
    }
    cnsMemoryCallback(2, im->list, 0);
    im->list = static_cast<unsigned char*>(cnsMemoryCallback(0, nullptr, kListStep));
    if (!im->list) {
        ctx->status = kCnsStatusNoMemory;
        return nullptr;
    }
    im->used = 0;
    im->capacity = kListStep;
    im->budget = kCnsGenerationBudget;
    bool generate = ctx->mode == kCnsModeGenerate;

    // Strip the longest chain of allowed suffixes.
    long e = n - 1;
    long outer = kNoClass;
    long count = 0;
    const CnsRule* inner = nullptr;
    const CnsRule* before = nullptr;
    // The suffix found at the current end becomes the outer neighbour for the next search. before
    // keeps the one outside inner, so that one step can be undone below.
    while (e >= 0) {
        long r = findRule(im, w, e, outer);
        if (r < 0) break;
        ++count;
        before = inner;
        inner = &im->ruleIndex[r];
        e -= inner->length;
        outer = inner->cls;
    }

    bool stop = false;
    // A stem without a letter of set A takes its innermost suffix back.
    if (count >= 1) {
        bool hasA = false;
        for (long i = 0; i <= e && !hasA; ++i) hasA = im->inA[w[i]];
        if (!hasA) {
            // Undoes one step. If count was 1, inner becomes null with count 0; inner is thus set
            // whenever count is at least 1, which the code below relies on.
            e += inner->length;
            --count;
            inner = before;
            before = nullptr;
            if (generate && im->complete(im, w, e + 1, inner)) stop = true;
        }
    }
    if (generate && !stop) {
        // With suffixes stripped, the stem is completed if the innermost rule's flag or class asks
        // for it; with none stripped it is completed regardless.
        bool skip = count >= 1 && !(inner->flags & kFlagNoBaseCompletion) && !im->baseForm(inner->cls);
        if (!skip && im->complete(im, w, e + 1, inner)) stop = true;
    }
    if (generate && !stop && count >= 1) {
        Generator g;
        g.im = im;
        g.n = e + 1;
        std::memcpy(g.buf, w, static_cast<size_t>(g.n));
        // Two stripped suffixes give depth 2 for French and 2 + 2 = 4 for Spanish.
        long depth = count + im->extraDepth;
        for (long r = 0; r < im->ruleCount; ++r) {
            const CnsRule& rule = im->ruleIndex[r];
            if (&rule != inner && !compatible(im, inner->group, rule.group)) continue;
            // A spent budget, a full list or a failed resize ends the search; the forms found so
            // far stay in the list.
            if (g.generate(rule, depth)) break;
        }
    }
    if (!generate) (void)addResult(im, w, e + 1);

    unsigned char* list = im->list;
    bool noMemory = im->status == kCnsStatusNoMemory;
    ctx->status = static_cast<int16_t>(noMemory ? kCnsStatusNoMemory : kCnsStatusBadData);
    if (im->used == 0 || !translate(im)) {
        cnsMemoryCallback(2, list, 0);
        im->list = nullptr;
        return nullptr;
    }
    orderTranslated(im);
    list[im->used] = 0;
    im->list = nullptr;
    im->used = 0;
    im->capacity = 0;
    return list;
}
