// Relevance ranking: the two procedures of a database that turn occurrence
// counts into scores. The weight procedure fills a node's weight table from
// its document frequency when the tree is prepared (entry c is the score of
// a document in which the term occurs c times, 1 <= c <= k, k returned, at
// most 99); the row procedure rewrites the score of each result row once
// per batch (length normalisation, scaling against the query's maximum).
//
// Two built-in pairs: the parameter pair (rankWeightsByMethod,
// normaliseRowScores), which reads the ranking parameters of the search
// context, and the settings pair (rankWeightsFromSettings, scaleRowScores),
// which reads the system strings itself. The arithmetic is signed integer
// arithmetic with truncating division; what it stores is clamped to 32 bits
// (clampScore below), so large settings saturate instead of wrapping.
#ifndef QEL_ENGINE_RANKING_H
#define QEL_ENGINE_RANKING_H

#include <climits>
#include <cstdint>

// The block handed to the ranking procedures. Words:
//   0 reserved, 1 total postings, 2 term count, 3 maximum score,
//   4 ranking method, 5 occurrence growth, 6 weight-table length (<= 99),
//   7 system string 110, 8 log multiplier, 9 weight offset, 10 score scale,
//   11 row width;
// the database (word 12) is pointer-wide and kept beside them.
struct QelRankingParameters {
    int32_t word[12] = {};
    void* database = nullptr;

    int32_t& operator[](int i) { return word[i]; }
    int32_t operator[](int i) const { return word[i]; }
};

enum : int32_t {
    kQelWeightTableSize = 100,
    kQelMaxWeightIndex = 99,
};

// Fills table[1..k] from the document frequency; returns k.
using QelWeightProcedure = int32_t (*)(int32_t documentFrequency, int32_t* table,
                                       const QelRankingParameters* parameters);
// Rewrites the score (word 0) of rowCount rows of parameters[11] words each.
using QelRowProcedure = void (*)(int32_t* rows, int32_t rowCount,
                                 const QelRankingParameters* parameters);

// floor(100 x log2 v) by table for v below 256, else by shifting v right 4 x s
// bits (s the smallest of 1 to 6 that brings it below 256) and adding 400 x s.
// intLog(0) = intLog(1) = 0.
int16_t intLog(uint32_t v);

// The tier weight of a document frequency: 200 for up to 8, down by 8 a tier
// to 128 above 32768.
int32_t rankWeightByDocFreq(int32_t documentFrequency);

int32_t rankWeightsByMethod(int32_t documentFrequency, int32_t* table,
                            const QelRankingParameters* parameters);
void normaliseRowScores(int32_t* rows, int32_t rowCount, const QelRankingParameters* parameters);

// The settings pair: method (string 80), growth (5 x string 82), k (string 83,
// at most 99), multiplier (112) and offset (113) read from the system strings.
int32_t buildWeightTable(int32_t documentFrequency, int32_t totalPostings, int32_t* table);
int32_t rankWeightsFromSettings(int32_t documentFrequency, int32_t* table,
                                const QelRankingParameters* parameters);
int32_t scaleScore(int32_t score, int32_t maximum, int32_t length, int32_t method, int32_t scale);
void scaleRowScores(int32_t* rows, int32_t rowCount, const QelRankingParameters* parameters);

// Scores are 32-bit wherever they are kept (hits, weight tables, result
// rows, the C interface) but may be made of settings up to 2147483647 and
// of sums over many operands: the arithmetic that makes them runs in 64
// bits and ends clamped to the 32-bit range, so no setting wraps a score.
inline int32_t clampScore(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}

// a x b / c (truncating division; c not 0), clamped. A product beyond 64
// bits is beyond 32 bits after any c as well.
inline int32_t scaledScore(int64_t a, int64_t b, int64_t c) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) return ((a < 0) != (b < 0)) != (c < 0) ? INT32_MIN : INT32_MAX;
    return clampScore(product / c);
}

// The proximity bonus of a weighted hit's score s against a weighted
// neighbour in the same field: d is the position distance (the later hit's
// position minus the earlier one's, so |d| < 2^32); a negative d (the pair
// in reverse order) is first multiplied by the reverse-distance factor (0
// or negative). The raised score is s + boost x (s / 100) / d; s itself when
// d comes out 0.
inline int32_t proximityRaised(int32_t s, int32_t boost, int64_t d, int32_t reverse) {
    if (d < 0) d *= reverse;
    if (d == 0) return s;
    return clampScore(static_cast<int64_t>(boost) * (s / 100) / d + s);
}

// The part of a weighted child's maximum score in its list's maximum:
// (boost + 100) percent, as v x factor / 100 while v is below 21474836 and
// as (v / 100) x factor from there on.
inline int32_t boostedMaximum(int32_t v, int32_t boost) {
    const int64_t f = static_cast<int64_t>(boost) + 100;
    if (v < 21474836) return clampScore(static_cast<int64_t>(v) * f / 100);
    return clampScore(static_cast<int64_t>(v / 100) * f);
}

// Document frequencies summed over a list's operands (the weight of a
// "stem_or" is made from the sum) saturate instead of wrapping.
inline int32_t addFrequency(int32_t total, int32_t n) { return clampScore(static_cast<int64_t>(total) + n); }

// The number a system string (or an entry of it) starts with: leading white
// space and one sign allowed, digits up to the first other character, 0
// without digits.
int32_t systemNumber(long n, const char* key = nullptr);
// Whether a system string starts with "Y" or "y".
bool systemYes(long n);

#endif
