// Postings codec and dictionary: encoding and decoding of stored lists at
// each postings level (full with paragraph counts, document and field,
// document only) in each form (inline entries, block extents, page extents
// of sub-lists, the threshold form), beside a plain LEB128 varint decoder
// over the same hits (four numbers per hit, no heads) as the ceiling; and
// findKey on an inverted file of one million terms (keys "t0000000" on,
// one short inline list each), with a dictionary cache smaller than the
// tree and one that holds it.
//
// Bytes per second count the list bytes written or read (entries, headers
// and extents); items per second are hits. The dictionary lives in files of
// a temporary directory and is searched inside one read transaction.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/postings.h"
#include "storage/pagemanager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// BM_Decode compares its total with this number, so makeHits must deliver exactly this many hits.
constexpr int kHits = 200000;

// Hits of one long list, in list order, as the indexer makes them: most
// steps move on within a document and field, some to the next field, some
// to a document a little way on.
std::vector<QelHit> makeHits(int32_t postType) {
    // A fixed seed, so that each postings type has the same list on every run.
    std::mt19937 rng(12345);
    std::vector<QelHit> hits;
    int32_t document = 50000000, field = 1, position = 0, count = 1;
    while (static_cast<int>(hits.size()) < kHits) {
        uint32_t r = rng() % 100;
        // Type 3 takes this branch for every hit, so no document repeats. The largest step is 20,
        // so 200000 hits lower the document by at most 4000000 from 50000000 and it stays
        // positive.
        if (hits.empty() || r < 15 || postType == 3) {
            document -= 1 + static_cast<int32_t>(rng() % 20);
            field = 1 + static_cast<int32_t>(rng() % 3);
            position = static_cast<int32_t>(rng() % 30);
            count = 1;
        } else if (r < 25 || postType == 2) {
            // Draws again without adding a hit until a new document comes up. A step is made only
            // from a field below 250 and adds at most 3, so the field never passes 252.
            if (field >= 250) continue;
            field += 1 + static_cast<int32_t>(rng() % 3);
            position = static_cast<int32_t>(rng() % 30);
            count = 1;
        } else {
            // The step is at least 1, so two hits in the same document and field never share a
            // position.
            position += 1 + static_cast<int32_t>(rng() % 12);
            if (rng() % 40 == 0) ++count;
        }
        QelHit h;
        h.document = document;
        // Numbers that a postings type leaves out are set to a constant: the field to 1 for type
        // 3, the count to 1 for all but type 0, and the position to 0 for types 2 and 3. A type 2
        // hit drawn at position 17 is thus stored with position 0.
        h.field = postType == 3 ? 1 : field;
        h.count = postType == 0 ? count : 1;
        h.position = postType >= 2 ? 0 : position;
        h.score = 1;
        hits.push_back(h);
    }
    return hits;
}

// Builds a list on the first request for its type and keeps it for the life of the process, so the
// returned reference stays valid. The type is used as an index and must be 0 to 3.
const std::vector<QelHit>& hitsFor(int32_t postType) {
    static std::vector<QelHit> cache[4];
    if (cache[postType].empty()) cache[postType] = makeHits(postType);
    return cache[postType];
}

// One encoded corpus: the dictionary entries and the extents they point at
// (by offset, in one byte string).
struct Corpus {
    std::vector<Bytes> entries;
    // Extents are addressed by offset because the bytes may move whenever this vector grows.
    Bytes store;
    // Total of entry and extent bytes, the basis of the byte rates. place adds the extents, and
    // the code that stores an entry adds the entry.
    size_t bytes = 0;
};

// With a threshold the entries are encoded at the full level, whatever the postings type.
int32_t levelOf(int32_t postType, int32_t threshold) {
    return threshold ? kQelLevelFull : decodeLevelFor(postType);
}

// Entries of hits[from, to) after hits[from], appended to out.
void appendEntries(Bytes& out, int32_t level, const std::vector<QelHit>& hits, size_t from,
                   size_t to) {
    // Each entry is encoded against the hit before it, and hits[from] itself is not written, so
    // the caller must store that one elsewhere. With from = 0 and to = 4 the entries are those of
    // hits 1, 2 and 3.
    uint8_t tmp[kQelMaxEntryLength];
    for (size_t i = from + 1; i < to; ++i) {
        int32_t n = encodeEntry(tmp, level, hits[i - 1], hits[i]);
        out.insert(out.end(), tmp, tmp + n);
    }
}

// An inline list of as many hits from `at` as fit 200 entry bytes.
size_t writeInline(Corpus& c, const std::vector<QelHit>& hits, size_t at, int32_t postType,
                   int32_t threshold, size_t most) {
    const int32_t level = levelOf(postType, threshold);
    // The size test comes before each entry, so the last one may carry n past 200; the buffer has
    // the room for that.
    uint8_t data[400];
    int32_t n = encodeFirstHit(data, level, hits[at]);
    size_t end = at + 1;
    while (end < hits.size() && end - at < most && n <= 200)
        n += encodeEntry(data + n, level, hits[end - 1], hits[end]), ++end;
    // Sized for the longest header, then cut to the length really written.
    Bytes out(static_cast<size_t>(n) + kQelMaxListHeaderLength);
    int32_t w = writeInlineList(out.data(), static_cast<int32_t>(end - at), data, n, threshold, postType);
    out.resize(static_cast<size_t>(w));
    c.bytes += out.size();
    c.entries.push_back(std::move(out));
    // The index of the first hit not taken, which is where the next list begins.
    return end;
}

// Appends slack zero bytes and then the content, and returns an extent that covers both. With 100
// bytes in the store, 30 bytes of content and a slack of 1, the extent has offset 100 and size 31,
// and the content begins at 101.
QelPageExtent place(Corpus& c, const Bytes& bytes, size_t slack) {
    QelPageExtent e;
    e.offset = VekFileOffset::fromInt64(static_cast<int64_t>(c.store.size()));
    e.size = static_cast<uint32_t>(bytes.size() + slack);
    c.store.insert(c.store.end(), slack, 0);
    c.store.insert(c.store.end(), bytes.begin(), bytes.end());
    c.bytes += e.size;
    return e;
}

// A block list of n hits from at; returns its entry.
Bytes blockEntry(Corpus& c, const std::vector<QelHit>& hits, size_t at, size_t n,
                 int32_t postType, int32_t threshold) {
    Bytes middle;
    // The first and last hits travel in the entry itself, so the extent holds only those between:
    // for n = 1000 it has 998 entries. Every entry needs its predecessor, and the first one uses
    // hits[at].
    appendEntries(middle, levelOf(postType, threshold), hits, at, at + n - 1);
    QelPageExtent e = place(c, middle, threshold ? 1 : 0);
    Bytes out(kQelMaxListHeaderLength);
    // The length passed is that of the entries alone, while the extent size also includes the
    // slack byte of the threshold form.
    int32_t w = writeBlockListEntry(out.data(), static_cast<int32_t>(n), hits[at], hits[at + n - 1],
                                    static_cast<int32_t>(middle.size()), e, threshold, postType);
    out.resize(static_cast<size_t>(w));
    return out;
}

// Cuts the whole hit list into consecutive lists of one form. Inline lists end by size or hit
// count, block lists hold 1000 hits, and page lists hold 5000, which gives 200 block lists or 40
// page lists for 200000 hits.
Corpus encodeCorpus(int32_t postType, int form, int32_t threshold) {
    const std::vector<QelHit>& hits = hitsFor(postType);
    Corpus c;
    size_t at = 0;
    if (form == kQelFormInline) {
        while (at < hits.size()) at = writeInline(c, hits, at, postType, threshold, threshold ? threshold : 1000);
    } else if (form == kQelFormBlock) {
        // A block entry names a first and a last hit, so a list needs at least two.
        for (; at + 2 <= hits.size(); at += 1000) {
            size_t n = hits.size() - at < 1000 ? hits.size() - at : 1000;
            Bytes e = blockEntry(c, hits, at, n, postType, threshold);
            c.bytes += e.size();
            c.entries.push_back(std::move(e));
        }
    } else {
        // Page lists of 5000 hits in sub-lists of 500, block and inline.
        for (; at < hits.size(); at += 5000) {
            size_t n = hits.size() - at < 5000 ? hits.size() - at : 5000;
            Bytes subs;
            int32_t k = 0;
            for (size_t s = at; s < at + n; s += 500, ++k) {
                size_t m = at + n - s < 500 ? at + n - s : 500;
                // The sub-list's extent is placed now, but its entry goes into subs and is counted
                // when the page extent is placed; adding it to c.bytes here would count it twice.
                Bytes sub = blockEntry(c, hits, s, m, postType, threshold);
                subs.insert(subs.end(), sub.begin(), sub.end());
            }
            uint8_t head[10];
            // The head records the byte length of the sub-list entries and their number, 10 for a
            // full list of 5000, so it can be written only after they are all built.
            int32_t hn = writePageExtentHead(head, static_cast<int32_t>(subs.size()), k);
            Bytes content(head, head + hn);
            content.insert(content.end(), subs.begin(), subs.end());
            QelPageExtent e = place(c, content, 0);
            Bytes out(kQelMaxListHeaderLength);
            int32_t w = writePageListEntry(out.data(), static_cast<int32_t>(n), hits[at],
                                           hits[at + n - 1], e, threshold, postType);
            out.resize(static_cast<size_t>(w));
            c.bytes += out.size();
            c.entries.push_back(std::move(out));
        }
    }
    return c;
}

// Reads every hit of a list; returns the number read.
int64_t decodeOne(const Corpus& c, const uint8_t* entry, size_t size, int32_t threshold,
                  std::vector<QelHit>& out, int depth = 0) {
    QelListHeader h;
    if (decodeListHeader(entry, size, threshold, &h)) return -1;
    // The buffer only grows, so one buffer serves lists of different lengths without being
    // allocated anew.
    if (out.size() < static_cast<size_t>(h.count)) out.resize(static_cast<size_t>(h.count));
    // The decoding calls return null on success; any failure becomes -1 here.
    if (h.form == kQelFormInline) return decodeInlineHits(h, entry, size, out.data()) ? -1 : h.count;
    const size_t offset = static_cast<size_t>(h.extentOffset.asInt64());
    const uint8_t* x = c.store.data() + offset;
    // Counts to the end of the store, not to the end of this extent.
    const size_t avail = c.store.size() - offset;
    if (h.form == kQelFormBlock) return decodeBlockMiddle(h, x, avail, out.data()) ? -1 : h.count;
    // A sub-list may be inline or block, but not another page list, so the recursion stops at one
    // level.
    if (depth) return -1;
    QelSubListWalker w;
    if (w.start(h, x, avail, threshold)) return -1;
    int64_t total = 0;
    // Sub-lists are decoded one over the other into this buffer. For a page list the caller gets
    // only the number of hits, and out keeps no hits from it.
    std::vector<QelHit> part;
    for (;;) {
        QelListHeader sub;
        int32_t at = 0;
        bool done = false;
        if (w.next(&sub, &at, &done)) return -1;
        if (done) return total;
        // The walker supplies the offset of the sub-list's entry within the page extent, and the
        // entry is decoded from there like a top-level one.
        int64_t got = decodeOne(c, x + at, avail - static_cast<size_t>(at), threshold, part, 1);
        if (got < 0) return -1;
        total += got;
    }
}

// ---- the benchmarks ----

// Arguments: postings type, form (0 inline, 1 block, 2 page), threshold.
void BM_Encode(benchmark::State& state) {
    const int32_t postType = static_cast<int32_t>(state.range(0));
    const int form = static_cast<int>(state.range(1));
    const int32_t threshold = static_cast<int32_t>(state.range(2));
    // Fills the cache before the loop, so the making of the hits is not timed.
    hitsFor(postType);
    size_t bytes = 0;
    for (auto _ : state) {
        // The corpus is built and destroyed in each iteration, so the growth of its vectors is
        // part of the measured time.
        Corpus c = encodeCorpus(postType, form, threshold);
        bytes = c.bytes;
        benchmark::DoNotOptimize(c.entries.data());
    }
    state.SetItemsProcessed(state.iterations() * kHits);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
    state.counters["bytes/hit"] = static_cast<double>(bytes) / kHits;
}

void BM_Decode(benchmark::State& state) {
    const int32_t postType = static_cast<int32_t>(state.range(0));
    const int form = static_cast<int>(state.range(1));
    const int32_t threshold = static_cast<int32_t>(state.range(2));
    Corpus c = encodeCorpus(postType, form, threshold);
    // Larger than the longest list, 5000 hits, so this buffer is never resized while the clock
    // runs.
    std::vector<QelHit> out(6000);
    for (auto _ : state) {
        int64_t total = 0;
        for (const Bytes& e : c.entries) total += decodeOne(c, e.data(), e.size(), threshold, out);
        // A failed list adds -1 in place of its hits, so it shows up here as a wrong total.
        if (total != kHits) state.SkipWithError("decoded count differs");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kHits);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(c.bytes));
}

// One argument list for both directions, so each encode figure has a decode figure beside it: four
// postings types in three forms without a threshold, then type 1 in the three forms with threshold
// 16.
#define FORMS(b)                                                                        \
    b->ArgNames({"postType", "form", "T"})                                              \
        ->Args({0, 0, 0})->Args({0, 1, 0})->Args({0, 2, 0})                             \
        ->Args({1, 0, 0})->Args({1, 1, 0})->Args({1, 2, 0})                             \
        ->Args({2, 0, 0})->Args({2, 1, 0})->Args({2, 2, 0})                             \
        ->Args({3, 0, 0})->Args({3, 1, 0})->Args({3, 2, 0})                             \
        ->Args({1, 0, 16})->Args({1, 1, 16})->Args({1, 2, 16})
FORMS(BENCHMARK(BM_Encode));
FORMS(BENCHMARK(BM_Decode));

// The ceiling: the same hits as four LEB128 varints each (document delta,
// field, count, position), decoded back.
void putVarint(Bytes& out, uint32_t v) {
    // Seven bits per byte, lowest first, with the high bit set while more follow. 300 gives 0xAC
    // and then 0x02; zero still takes one byte.
    while (v >= 0x80) {
        out.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<uint8_t>(v));
}

void BM_VarintCeiling(benchmark::State& state) {
    const std::vector<QelHit>& hits = hitsFor(static_cast<int32_t>(state.range(0)));
    Bytes b;
    // Starting from the first document makes the first difference 0. Documents never rise along
    // the list, so no difference is negative.
    int32_t prev = hits[0].document;
    for (const QelHit& h : hits) {
        putVarint(b, static_cast<uint32_t>(prev - h.document));
        putVarint(b, static_cast<uint32_t>(h.field));
        putVarint(b, static_cast<uint32_t>(h.count));
        putVarint(b, static_cast<uint32_t>(h.position));
        prev = h.document;
    }
    std::vector<QelHit> out(hits.size());
    for (auto _ : state) {
        const uint8_t* p = b.data();
        int32_t document = hits[0].document;
        // The number of hits alone ends the loop; the input must hold four complete numbers for
        // each element of out.
        for (QelHit& h : out) {
            uint32_t v[4];
            for (uint32_t& x : v) {
                uint32_t shift = 0;
                x = 0;
                uint8_t c;
                do {
                    c = *p++;
                    // Undoes putVarint: 0xAC gives 0x2C, and 0x02 shifted by 7 adds 256, which
                    // makes 300.
                    x |= static_cast<uint32_t>(c & 0x7F) << shift;
                    shift += 7;
                } while (c & 0x80);
            }
            document -= static_cast<int32_t>(v[0]);
            h.document = document;
            h.field = static_cast<int32_t>(v[1]);
            h.count = static_cast<int32_t>(v[2]);
            h.position = static_cast<int32_t>(v[3]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(hits.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.size()));
}
BENCHMARK(BM_VarintCeiling)->ArgName("postType")->Arg(0)->Arg(2)->Arg(3);

// ---- the dictionary ----

constexpr int32_t kTerms = 1000000;
const uint32_t kClasses[15] = {16,   32,   64,    128,   256,    512,    1024,   2048,
                               4096, 8192, 16384, 32768, 524288, 1048576, 8388608};

// Zero padding gives keys of equal length whose byte order is the number order, so the build
// inserts them ascending. 42 becomes t0000042.
std::string termKey(int32_t i) {
    char b[16];
    std::snprintf(b, sizeof b, "t%07d", i);
    return b;
}

// The constructor returns at the first failure and leaves ok false. The pointers start as null, so
// the destructor can clean up after a build that stopped at any point.
struct Dictionary {
    std::string dir;
    QelPageManager* postings = nullptr;
    QelPageManager* dictionary = nullptr;
    QelInvertedFile* file = nullptr;
    bool ok = false;

    explicit Dictionary(long cacheBytes) {
        std::string t = (std::filesystem::temp_directory_path() / "qelinvbench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs a writable, terminated copy.
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) return;
        dir = buf.data();
        postings = new QelPageManager((dir + "/post").c_str(), kClasses, 15, 20, 0, 512, 1024, 0);
        dictionary = new QelPageManager((dir + "/dict").c_str(), kClasses, 15, 20, 0, 512, 1024, 0);
        if (postings->result() || dictionary->result()) return;
        // start reports success as 1, unlike the calls around it, where a non-null result means
        // failure.
        if (postings->start(1) != 1 || dictionary->start(1) != 1) return;
        file = new QelInvertedFile(QelInvertedFile::kDefaultName, postings, dictionary, nullptr, 8192,
                                   8192, cacheBytes);
        if (file->ctError() || file->start(1, 0)) return;
        const uint8_t list[] = {0x00, 0x02, 0x05, 0x01, 0x01, 0x00, 0xE3};
        for (int32_t i = 0; i < kTerms; ++i) {
            std::string k = termKey(i);
            if (file->putTermPostings(reinterpret_cast<const uint8_t*>(k.data()),
                                      static_cast<uint16_t>(k.size()), list, sizeof list))
                return;
            // Commits after every 100000 terms, which bounds the size of a transaction. The last
            // of these falls on term 999999, so the commit after the loop has no new terms to
            // write and serves to start the transaction used for searching.
            if (i % 100000 == 99999 && !commit(1)) return;
        }
        ok = commit(0);
    }
    // Commits the inverted file before the page managers below it, then starts all three again in
    // the mode given by next, with the inverted file last.
    bool commit(int next) {
        if (file->commit() || dictionary->ready() || dictionary->commit() || postings->ready() ||
            postings->commit())
            return false;
        return postings->start(next) == 1 && dictionary->start(next) == 1 && !file->start(next, 0);
    }
    ~Dictionary() {
        // The inverted file holds pointers to both page managers, so it goes first; the directory
        // is removed once nothing uses its files.
        delete file;
        delete postings;
        delete dictionary;
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

// Dictionaries with a cache of 8 MiB (the tree does not fit) and 64 MiB
// (it does).
Dictionary& dictionary(bool large) {
    // Function statics keep the costly build to one per cache size, shared by the benchmark's
    // runs. The small dictionary is built on either path, the big one only on request.
    static Dictionary small(8L << 20);
    if (!large) return small;
    static Dictionary big(64L << 20);
    return big;
}

void BM_FindKey(benchmark::State& state) {
    Dictionary& d = dictionary(state.range(1) != 0);
    if (!d.ok) {
        state.SkipWithError("the dictionary could not be built");
        return;
    }
    const bool absent = state.range(0) != 0;
    std::mt19937 rng(5);
    std::vector<std::string> keys(4096);
    // Stored keys have eight characters, so an added x makes a key that cannot be present, while
    // its first eight characters still match a stored one.
    for (std::string& k : keys) k = termKey(static_cast<int32_t>(rng() % kTerms)) + (absent ? "x" : "");
    size_t i = 0;
    int32_t found = 0;
    for (auto _ : state) {
        // The mask wraps the index round the 4096 prepared keys and works because that number is a
        // power of two.
        const std::string& k = keys[i++ & 4095];
        int32_t count = 0;
        VekMsg* m = d.file->findKey(reinterpret_cast<const uint8_t*>(k.data()),
                                    static_cast<uint16_t>(k.size()), &count);
        // findKey returns null when the key is found.
        found += m ? 0 : 1;
        benchmark::DoNotOptimize(count);
    }
    // Only present keys are checked, where each iteration must have found its key.
    if (!absent && found != static_cast<int32_t>(state.iterations())) state.SkipWithError("a key was lost");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindKey)->ArgNames({"absent", "cache64M"})->Args({0, 0})->Args({1, 0})->Args({0, 1})->Args({1, 1});

}  // namespace
