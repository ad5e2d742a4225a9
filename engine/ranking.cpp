// Relevance ranking: the integer logarithm, the weight tables and the row
// procedures of the two built-in pairs.
#include "engine/ranking.h"

#include <cctype>
#include <cmath>

#include "qel/system_strings.h"

namespace {

// Computes integer relevance scores in two stages. The weight procedures fill table[1..k] from a
// document frequency, either by fixed tiers or from a logarithm of total over frequency that
// growthLoop then raises per occurrence. The row procedures later rewrite word 0 of each result
// row using its length and the query's maximum. Both stages take logarithms from intLog, whose
// 256-entry table is built on first use. One pair works from the caller's parameter block, while
// buildWeightTable reads the system strings on every call.
struct LogTable {
    int16_t v[256];
    LogTable() {
        v[0] = 0;
        for (int i = 1; i < 256; ++i) {
            // floor(100 log2 i), computed exactly: the largest m with
            // 2^(m/100) <= i, checked on both sides of the floating value.
            int m = static_cast<int>(std::floor(100.0 * std::log2(static_cast<double>(i))));
            while (m > 0 && std::pow(2.0, m / 100.0) > i + 1e-12) --m;
            while (std::pow(2.0, (m + 1) / 100.0) <= i + 1e-12) ++m;
            v[i] = static_cast<int16_t>(m);
        }
    }
};

const LogTable& logTable() {
    static const LogTable t;
    return t;
}

int32_t tierTable(int32_t df, int32_t* table) {
    table[0] = 0;
    table[1] = rankWeightByDocFreq(df);
    static const int32_t add[5] = {4, 6, 8, 9, 10};
    // A frequency of 100 falls in the 184 tier, giving 184, 188, 190, 192, 193, 194.
    for (int i = 0; i < 5; ++i) table[2 + i] = table[1] + add[i];
    return 6;
}

// f from 1000, f += growth / j, table[j] = f x table[1] / 1000. growth is
// 5 x a setting, so f stays far inside 64 bits.
void growthLoop(int32_t* table, int32_t k, int64_t growth) {
    int64_t f = 1000;
    for (int32_t j = 2; j <= k; ++j) {
        // The steps shrink as j grows: with growth 500 and table[1] = 200, f becomes 1250 and then
        // 1416, so the entries are 250 and 283.
        f = f + growth / j;
        table[j] = scaledScore(f, table[1], 1000);
    }
}

int32_t clampLength(int32_t k) {
    if (k > kQelMaxWeightIndex) return kQelMaxWeightIndex;
    return k < 1 ? 1 : k;
}

}  // namespace

int16_t intLog(uint32_t v) {
    const LogTable& t = logTable();
    if (v < 256) return t.v[v];
    int s = 1;
    while (s < 6 && (v >> (4 * s)) >= 256) ++s;
    // Four bits are a factor of 16, or 400 in these units. For 1000, 1000 >> 4 = 62 gives 595 +
    // 400 = 995; the dropped bits make the result approximate.
    uint32_t r = v >> (4 * s);
    if (r > 255) r = 255;  // only from 2^32 on, which no 32-bit value reaches
    return static_cast<int16_t>(t.v[r] + 400 * s);
}

int32_t rankWeightByDocFreq(int32_t df) {
    static const int32_t bounds[9] = {8, 32, 128, 256, 1024, 4096, 8192, 16384, 32768};
    int32_t w = 200;
    for (int32_t b : bounds) {
        if (df <= b) return w;
        w -= 8;
    }
    return 128;
}

int32_t rankWeightsByMethod(int32_t df, int32_t* table, const QelRankingParameters* pp) {
    const QelRankingParameters& p = *pp;
    if (df < 1) df = 1;
    // The tier table ignores the length, growth and total in the block.
    if (p[4] < 2) return tierTable(df, table);
    int32_t k = clampLength(p[6]);
    int32_t n = p[1] < 1 ? 1 : p[1];
    // N / df + 1 reaches 2^31 for N = 2147483647 and df = 1: unsigned.
    const uint32_t q = static_cast<uint32_t>(n / df) + 1;
    table[1] = clampScore(static_cast<int64_t>(p[8]) * intLog(q) + p[9]);
    growthLoop(table, k, 5 * static_cast<int64_t>(p[5]));
    return k;
}

void normaliseRowScores(int32_t* rows, int32_t rowCount, const QelRankingParameters* pp) {
    const QelRankingParameters& p = *pp;
    if (p[4] < 2) return;
    int32_t width = p[11] < 1 ? 1 : p[11];
    int32_t d = p[10] > 0 ? p[10] : 1000;
    int32_t m = p[3] > 0 ? p[3] : 2147483647;
    int32_t scale = d;
    // For a large maximum the scale is divided out of m instead of multiplied into the score: with
    // d = 1000 and m = 1000000, scale is 1 and m is 1000, so 500000 still becomes 500.
    if (536870911 / d < m) {
        scale = 1;
        m = m / d;
        if (m < 1) m = 1;
    }
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t* row = rows + static_cast<int64_t>(r) * width;
        int64_t s = row[0] > 0 ? row[0] : 1;
        if (width > 2 && row[2] > 1) {
            int32_t len = row[2] < 30 ? 30 : row[2];
            // 817 is intLog(300) + 1, so a length of 300 roughly keeps the score. Dividing first
            // truncates: at length 30 the divisor is 491, and any score below that drops to 0
            // here.
            s = (s / (intLog(static_cast<uint32_t>(len)) + 1)) * 817;
        }
        const int32_t scaled = clampScore(s * scale / m);
        // The floor of 1 keeps a row from ending with score 0.
        row[0] = scaled > 0 ? scaled : 1;
    }
}

int32_t buildWeightTable(int32_t df, int32_t n, int32_t* table) {
    int32_t method = systemNumber(80);
    int64_t growth = 5 * static_cast<int64_t>(systemNumber(82));
    int32_t k = clampLength(systemNumber(83));
    if (df < 1) df = 1;
    if (n < 1) n = 1;
    // Only methods 2 and 3 use the logarithm here, whereas rankWeightsByMethod does so for every
    // method from 2 up.
    if (method != 2 && method != 3) return tierTable(df, table);
    table[1] = clampScore(static_cast<int64_t>(intLog(static_cast<uint32_t>(n / df) + 1)) * systemNumber(112) +
                          systemNumber(113));
    growthLoop(table, k, growth);
    return k;
}

int32_t rankWeightsFromSettings(int32_t df, int32_t* table, const QelRankingParameters* p) {
    return buildWeightTable(df, (*p)[1], table);
}

int32_t scaleScore(int32_t s, int32_t m, int32_t len, int32_t method, int32_t d) {
    // An unknown length counts as 300; scaleRowScores passes 0 when rows have no length word.
    if (method >= 2) s = s / (intLog(static_cast<uint32_t>(len > 0 ? len : 300)) + 1);
    if (method == 2) {
        if (m == 0) m = 1;  // a maximum of 0 would divide by zero
        s = scaledScore(d, s, m);
    }
    return s;
}

void scaleRowScores(int32_t* rows, int32_t rowCount, const QelRankingParameters* pp) {
    const QelRankingParameters& p = *pp;
    int32_t width = p[11] < 1 ? 1 : p[11];
    for (int32_t r = 0; r < rowCount; ++r) {
        int32_t* row = rows + static_cast<int64_t>(r) * width;
        row[0] = scaleScore(row[0], p[3], width > 2 ? row[2] : 0, p[4], p[10]);
    }
}

int32_t systemNumber(long n, const char* key) {
    const char* s = vkstring(n, key);
    if (!s) return 0;
    while (*s && std::isspace(static_cast<unsigned char>(*s))) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    int64_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s))) {
        v = v * 10 + (*s++ - '0');
        // Capping after each digit keeps v from overflowing however long the digit string is.
        if (v > 2147483647) v = 2147483647;
    }
    return static_cast<int32_t>(negative ? -v : v);
}

bool systemYes(long n) {
    const char* s = vkstring(n);
    // Leading white space is not skipped here, unlike in systemNumber.
    return s && (*s == 'Y' || *s == 'y');
}
