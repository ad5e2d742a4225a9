// Term expansion over a dictionary of 1,000,000 terms: a wildcard prefix
// ("ab*", about 1,500 terms; "q*", about 38,000), a leading wildcard that
// walks the whole dictionary, and a fuzzy word with exact leading
// characters. Terms per second handed out and keys examined per second.
//
// The dictionary (random words of 5 to 9 letters under the shipped UTF-8
// language system, one inline hit each) is built once in a temporary
// directory, which takes a while.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/fuzzy.h"
#include "engine/invertedfile.h"
#include "engine/postings.h"
#include "engine/searchcontext.h"
#include "engine/termkeys.h"
#include "engine/termpattern.h"
#include "engine/termsource.h"
#include "language/dictionary.h"
#include "language/frame.h"
#include "qel/deffile.h"
#include "qel/schemasys.h"
#include "storage/pagemanager.h"

namespace {

// The constructor hands this table to both page managers together with the literal count 15, so
// adding or dropping a size means changing those two calls as well.
const uint32_t kClasses[15] = {16,   32,   64,    128,   256,   512,    1024,  2048,
                               4096, 8192, 16384, 32768, 65536, 131072, 524288};

constexpr int kTerms = 1000000;

// The position is set back to 0 after the put, so whoever receives the buffer starts at its first
// byte. An empty string gives a buffer of length 0, which pattern() relies on for its open ends.
QelTextBuffer text(const std::string& s) {
    QelTextBuffer t(static_cast<long>(s.size()) + 1);
    (void)t.put(s.data(), static_cast<long>(s.size()));
    t.atPos(0);
    return t;
}

// Builds the frame from the installed definition, or returns null as soon as one step fails. Most
// steps report failure by a non-null message, so a true condition here means an error.
QelLanguageSystemFrame* utf8Frame() {
    VekErrorContext* ctx = VekGetErrorContext();
    if (!ctx) ctx = VekErrorInit();
    if (ctx->openVkx(QEL_BENCH_LIBDIR, "qel") != nullptr) return nullptr;
    auto* sys = new QelSchema_Sys(QEL_BENCH_LIBDIR, "defaults.qel");
    sys->addReference();
    if (sys->load()) return nullptr;
    startLanguageComponents(nullptr);
    std::string dir = std::string(QEL_BENCH_LIBDIR) + "/utf8/general";
    QelDefinitionFile file(VekString(dir + "/langsys.def"));
    if (file.open()) return nullptr;
    QelTextBuffer all;
    if (file.load(all, '#', '\\')) return nullptr;
    (void)file.close();
    // The added parentheses make the whole file one list, so that a single readFrom call parses
    // all of it and nth(1) can pick the definition out of it.
    std::string t = "(" + std::string(reinterpret_cast<const char*>(all.data()),
                                      static_cast<std::size_t>(all.length())) + ")";
    QelSchemaElt def;
    int32_t pos = 0;
    if (def.readFrom(t.c_str(), static_cast<int32_t>(t.size()), pos)) return nullptr;
    QelSchemaElt pair = def.nth(1);
    VekMsg* err = nullptr;
    auto* f = new QelLanguageSystemFrame(err);
    f->addReference();
    if (err || f->createFromDef(VekSearchPath(VekString(dir)), pair)) return nullptr;
    return f;
}

// The constructor leaves early at the first failed step and sets ok only at its very end, so a
// half-built dictionary is recognised by ok being false.
struct Dictionary {
    std::string dir;
    QelLanguageSystemFrame* ls = nullptr;
    std::unique_ptr<QelLanguageKeys> keys;
    std::unique_ptr<QelPageManager> postings, dictionary;
    std::unique_ptr<QelInvertedFile> inv;
    std::unique_ptr<QelSearchContext> ctx;
    bool ok = false;

    Dictionary() {
        ls = utf8Frame();
        if (!ls) return;
        keys = std::make_unique<QelLanguageKeys>(ls);
        char tmpl[] = "/tmp/qeltermbench.XXXXXX";
        dir = mkdtemp(tmpl);
        postings = std::make_unique<QelPageManager>((dir + "/post").c_str(), kClasses, 15, 20, 0, 4096, 64, 0);
        dictionary = std::make_unique<QelPageManager>((dir + "/dict").c_str(), kClasses, 15, 20, 0, 4096, 64, 0);
        if (postings->start(1) != 1 || dictionary->start(1) != 1) return;
        inv = std::make_unique<QelInvertedFile>(QelInvertedFile::kDefaultName, postings.get(), dictionary.get(),
                                                keys.get(), 4096, 4096, 8 << 20);
        if (inv->ctError() || inv->start(1, 0)) return;
        // One hit is encoded once and the same entry bytes are stored under every term, so the
        // terms differ only in their keys.
        QelHit h;
        h.document = 7;
        h.field = 1;
        h.count = 1;
        uint8_t first[kQelMaxFirstHitLength];
        int32_t fn = encodeFirstHit(first, 1, h);
        uint8_t entry[kQelMaxListHeaderLength + kQelMaxFirstHitLength];
        int32_t en = writeInlineList(entry, 1, first, fn, 0, 1);
        std::mt19937 rng(20261227);
        QelBuffer key(256);
        int made = 0;
        // Only new keys raise made, so the loop ends with exactly kTerms distinct terms. Repeats
        // do occur: about 200,000 of the draws have 5 letters, out of 26^5 = 11,881,376 possible
        // words.
        while (made < kTerms) {
            std::string w(5 + rng() % 5, 'a');
            for (char& c : w) c = static_cast<char>('a' + rng() % 26);
            if (ls->toSortable(text(w), key, 255, -1)) return;
            int32_t hits = -1;
            // A null result means that the key was found; the word is then dropped and another
            // drawn.
            if (!inv->findKey(key, &hits)) continue;  // already there
            if (inv->putTermPostings(key.data(), static_cast<uint16_t>(key.dataSize()), entry,
                                     static_cast<uint16_t>(en)))
                return;
            ++made;
        }
        QelSearchDatabase db;
        db.invertedFile = inv.get();
        db.languageSystem = keys.get();
        ctx = std::make_unique<QelSearchContext>(db);
        ok = true;
    }
    // Users go before what they use: the context, then the inverted file, then the two page
    // managers it was given. The resets are explicit because members would otherwise be destroyed
    // only after this body, when remove_all has already deleted the directory.
    ~Dictionary() {
        ctx.reset();
        inv.reset();
        dictionary.reset();
        postings.reset();
        std::filesystem::remove_all(dir);
    }
};

// Built on the first call and shared by all the benchmarks. expand() calls it before its timed
// loop, so the build is not measured.
Dictionary& dict() {
    static Dictionary d;
    return d;
}

// Counts the keys the stream asks its source about.
class Counting : public QelTermSource {
public:
    // Takes over the caller's reference to inner: none is added here, and the destructor releases
    // it.
    explicit Counting(QelTermSource* inner) : QelTermSource(inner->languageSystem()), inner_(inner) {}
    ~Counting() override { inner_->release(); }
    int32_t accept(const QelBuffer& key, int32_t* score, int32_t field, int32_t* cont) override {
        ++asked;
        return inner_->accept(key, score, field, cont);
    }
    // Forwarded, like describe and kind, so that the stream gets the same answers as from the
    // inner source alone and the count reflects the real scan.
    void startKey(QelBuffer& key) const override { inner_->startKey(key); }
    void describe(VekString& t) const override { inner_->describe(t); }
    int32_t kind() const override { return inner_->kind(); }
    long asked = 0;

private:
    QelTermSource* inner_;
};

// Each iteration makes a new source and stream, so the time includes setting up the pattern or
// matcher as well as the scan.
void expand(benchmark::State& state, QelTermSource* (*make)(const QelLanguageSystem*)) {
    Dictionary& d = dict();
    if (!d.ok) {
        state.SkipWithError("the dictionary could not be built");
        return;
    }
    long terms = 0, asked = 0;
    QelBuffer key(256);
    for (auto _ : state) {
        auto* source = new Counting(make(d.ls));
        QelTermSetStream stream(d.ctx.get(), source);
        VekMsg* status = nullptr;
        // The loop owns each leaf and deletes it. A null leaf ends the loop on failure too, which
        // is why status is examined afterwards.
        while (QelQueryNode* leaf = stream.nextTerm(key, nullptr, &status)) {
            delete leaf;
            ++terms;
        }
        // Read before the release, which may destroy the source.
        asked += source->asked;
        source->release();
        if (status) {
            state.SkipWithError("the scan failed");
            return;
        }
    }
    // terms adds up over all iterations, so it is divided back to one expansion: 3 iterations of
    // 1,500 terms give 4,500 / 3 = 1,500. The two rates keep the totals, which the library divides
    // by the elapsed time.
    state.counters["terms"] = benchmark::Counter(static_cast<double>(terms) / static_cast<double>(state.iterations()));
    state.counters["terms/s"] = benchmark::Counter(static_cast<double>(terms), benchmark::Counter::kIsRate);
    state.counters["keys/s"] = benchmark::Counter(static_cast<double>(asked), benchmark::Counter::kIsRate);
}

QelTermSource* pattern(const QelLanguageSystem* ls, const char* prefix, const char* literal) {
    VekMsg* m = nullptr;
    QelTermPattern p(&m, ls, text(prefix));
    (void)p.addItem(0, 999, text(literal));
    // A non-empty literal gets a second, empty item behind it, so that more text may follow: "zq"
    // is also found in the middle of a term. With an empty literal the first item is already the
    // open end, as in "ab*".
    if (*literal) (void)p.addItem(0, 999, text(""));
    return new QelPatternTermSource(&m, p);
}

void BM_PrefixTwoLetters(benchmark::State& state) {
    expand(state, [](const QelLanguageSystem* ls) { return pattern(ls, "ab", ""); });
}
void BM_PrefixOneLetter(benchmark::State& state) {
    expand(state, [](const QelLanguageSystem* ls) { return pattern(ls, "q", ""); });
}
void BM_LeadingWildcard(benchmark::State& state) {
    expand(state, [](const QelLanguageSystem* ls) { return pattern(ls, "", "zq"); });
}
void BM_FuzzyWithExactPrefix(benchmark::State& state) {
    // The return type is spelled out because expand() takes a plain function pointer; a lambda
    // deduced to return QelFuzzyMatcher* would not convert to it.
    expand(state, [](const QelLanguageSystem* ls) -> QelTermSource* {
        return new QelFuzzyMatcher(text("abcdefg"), 70, 2, ls);
    });
}

BENCHMARK(BM_PrefixTwoLetters)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrefixOneLetter)->Unit(benchmark::kMillisecond);
// The iteration count is fixed because each pass examines the whole dictionary.
BENCHMARK(BM_LeadingWildcard)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FuzzyWithExactPrefix)->Unit(benchmark::kMicrosecond);

}  // namespace
