// The stored index is the same bytes whatever way the indexer gets there:
// one buffer, many small runs merged in narrow or wide tiers, a narrow or a
// wide final merge. A seeded corpus (the same words on every platform) is
// indexed each way and its dump compared: every dictionary key with its
// entry bytes, the bytes of every list kept out of line, and the universal
// list. The dump of the one-buffer index is also held against a digest
// checked in here, so a change that alters every path alike is caught too.
// Many small records fill a buffer's universal events before its postings:
// the buffer is flushed once per event range, not once per record after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/postings.h"
#include "indexer_support.h"

namespace {

using namespace indexer_test;

// About 500 documents over a vocabulary of 4,000 made-up words drawn with a
// skew (a few words in nearly every document, most in one or two), with
// paragraph breaks and numbers: lists of every form, and frequent words cut
// into sub-lists at the test block size. std::mt19937's output is fixed by
// the standard, and only its raw output is used.
std::vector<std::string> corpus() {
    std::mt19937 rng(41);
    std::vector<std::string> vocabulary;
    for (int i = 0; i < 4000; ++i) {
        std::string w;
        const int n = 2 + static_cast<int>(rng() % 8);
        for (int j = 0; j < n; ++j) w += static_cast<char>('a' + rng() % 26);
        vocabulary.push_back(w);
    }
    std::vector<std::string> docs(501);
    for (size_t d = 1; d < docs.size(); ++d) {
        std::string t;
        const int words = 1 + static_cast<int>(rng() % (d % 10 == 0 ? 700 : 120));
        for (int i = 0; i < words; ++i) {
            // A skewed pick: the product of two uniform picks favours
            // small ranks.
            const uint32_t a = rng() % 4000, b = rng() % 4000;
            t += vocabulary[static_cast<size_t>(a) * b / 4000];
            const uint32_t r = rng() % 40;
            t += r == 0 ? "\n\n" : r == 1 ? " " + std::to_string(rng() % 300) + " " : " ";
        }
        docs[d] = t;
    }
    return docs;
}

// Adds the corpus, removes every 23rd document again and puts back every
// 46th, so removals and re-additions cross runs.
void indexCorpus(QelBufferedIndexer& ix) {
    static const std::vector<std::string> docs = corpus();
    for (uint32_t d = 1; d < docs.size(); ++d) addDocument(ix, d, docs[d]);
    for (uint32_t d = 23; d < docs.size(); d += 23) {
        addDocument(ix, d, docs[d], 1);
        if (d % 46 == 0) addDocument(ix, d, docs[d]);
    }
}

std::string hex(const uint8_t* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 15];
    }
    return out;
}

// A list's entry bytes, and the bytes of its extent that hold the list
// when it is kept out of line: a block list's middle entries (from B to L;
// the room before them is filler for additions in place, whose bytes no
// reader looks at), a page list's head and sub-lists (its tail is unused).
std::string listBytes(IndexFiles& f, const uint8_t* entry, size_t n) {
    std::string out = hex(entry, n);
    QelListHeader h;
    EXPECT_EQ(decodeListHeader(entry, n, f.inv()->outOfLineThreshold(), &h), nullptr);
    if (h.form == kQelFormInline) return out;
    QelPageExtent e;
    e.offset = h.extentOffset;
    e.size = static_cast<uint32_t>(h.blockLength);
    std::vector<uint8_t> bytes(static_cast<size_t>(h.blockLength));
    EXPECT_EQ(f.postingsStore()->read(e, 0, bytes.data(), h.blockLength), nullptr);
    size_t from = 0, to = bytes.size();
    if (h.form == kQelFormBlock) {
        from = static_cast<size_t>(h.blockStart);
    } else {
        QelSubListWalker w;
        EXPECT_EQ(w.start(h, bytes.data(), bytes.size(), 0), nullptr);
        for (bool done = false; !done;) {
            QelListHeader sub;
            int32_t at = 0;
            if (w.next(&sub, &at, &done)) {
                ADD_FAILURE() << "a sub-list that does not read";
                break;
            }
        }
        to = static_cast<size_t>(w.subListsEnd());
    }
    EXPECT_LE(from, to);
    EXPECT_LE(to, bytes.size());
    return out + " @" + hex(bytes.data() + from, to - from);
}

struct Dump {
    std::vector<std::string> lines;  // one per dictionary entry, then the universal list
    size_t outOfLine = 0;
    uint64_t digest() const {
        uint64_t h = 1469598103934665603ull;  // FNV-1a
        for (const std::string& l : lines)
            for (unsigned char c : l + "\n") h = (h ^ c) * 1099511628211ull;
        return h;
    }
};

Dump dumpOf(IndexFiles& f) {
    Dump out;
    int32_t n = 0;
    EXPECT_EQ(f.inv()->entryCount(&n), nullptr);
    VekMsg* m = n > 0 ? f.inv()->moveTo(0, 0) : nullptr;
    QelBuffer key;
    int32_t count = 0;
    while (n > 0 && !m) {
        const uint8_t* data = f.inv()->currentData();
        const size_t length = f.inv()->currentDataLength();
        std::string line = hex(f.inv()->currentKeyBytes(), f.inv()->currentKeyLength()) + " " +
                           listBytes(f, data, length);
        if (line.find('@') != std::string::npos) ++out.outOfLine;
        out.lines.push_back(line);
        m = f.inv()->nextTerm(key, &count);
    }
    if (n > 0) {
        EXPECT_TRUE(QelInvertedFile::isEndStatus(m)) << codes(m);
    }
    const std::string universal = f.fieldEntry(0);
    out.lines.push_back("universal " + hex(reinterpret_cast<const uint8_t*>(universal.data()), universal.size()) +
                        " total " + std::to_string(f.inv()->totalPostings()));
    return out;
}

Dump indexWith(const QelIndexerSettings& st, long* flushes) {
    IndexFiles f;
    f.create();
    auto ix = f.indexer(st);
    EXPECT_TRUE(ix);
    if (!ix) return {};
    indexCorpus(*ix);
    *flushes = ix->flushes();
    EXPECT_EQ(codes(ix->process()), "");
    EXPECT_EQ(f.runFilesLeft(), 0);
    f.reopen();
    return dumpOf(f);
}

// The digest of the one-buffer index. It changes only when the stored
// bytes of lists or dictionary entries change on purpose.
constexpr uint64_t kExpectedDigest = 0xf70a29f646d594a2;

TEST(IndexerIdentity, EveryPathWritesTheSameBytes) {
    long flushes = 0;
    const Dump expected = indexWith(smallSettings(), &flushes);
    EXPECT_EQ(flushes, 0);
    ASSERT_GT(expected.lines.size(), 3000u);
    EXPECT_GT(expected.outOfLine, 100u);
    EXPECT_EQ(expected.digest(), kExpectedDigest) << std::hex << expected.digest();

    struct Case {
        long s, tier, final;
    } cases[] = {{40, 2, 2}, {40, 4, 16}, {48, 16, 16}, {64, 16, 16}, {64, 16, 3}, {48, 3, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE("s " + std::to_string(c.s) + " tier " + std::to_string(c.tier) + " final " +
                     std::to_string(c.final));
        QelIndexerSettings st = smallSettings(c.s);
        st.tierWidth = c.tier;
        st.finalWidth = c.final;
        st.avgRecSize = 50;
        st.avgTermSize = 2;
        const Dump got = indexWith(st, &flushes);
        EXPECT_GT(flushes, std::max<long>(c.tier, 8));
        ASSERT_EQ(got.lines.size(), expected.lines.size());
        size_t differ = 0;
        for (size_t i = 0; i < got.lines.size(); ++i)
            if (got.lines[i] != expected.lines[i] && ++differ <= 3)
                ADD_FAILURE() << "entry " << i << "\n got  " << got.lines[i].substr(0, 200) << "\n want "
                              << expected.lines[i].substr(0, 200);
        EXPECT_EQ(differ, 0u);
    }
}

// A buffer holds the universal events of at most 32765 records; 70,000
// one-word records with room for all their postings make three runs, and
// every record is in the universal list once.
TEST(IndexerIdentity, ManySmallRecordsFlushOncePerEventRange) {
    IndexFiles f;
    f.create();
    auto ix = f.indexer(smallSettings());
    ASSERT_TRUE(ix);
    const std::string words[] = {"alpha", "beta", "gamma", "delta"};
    constexpr uint32_t kRecords = 70000;
    for (uint32_t d = 1; d <= kRecords; ++d) {
        QelTextBuffer t = textOf(words[d % 4]);
        long before = ix->wordsAdded();
        ASSERT_EQ(ix->addText(d, 1, 0, 1, t), 1);
        ASSERT_EQ(codes(ix->recordAdded(ix->wordsAdded() - before, d)), "");
    }
    EXPECT_EQ(ix->flushes(), 2);
    ASSERT_EQ(codes(ix->process()), "");
    f.reopen();
    EXPECT_EQ(f.fieldHits(0).size(), kRecords);
    EXPECT_EQ(f.termHits("gamma").size(), kRecords / 4);
}

}  // namespace
