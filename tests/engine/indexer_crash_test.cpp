// A commit whose final merge is cut short by SIGKILL: the inverted file is
// then the one committed before; killed after its commit, the new one.
#include <gtest/gtest.h>

#include <string>

#include "indexer_support.h"
#include "support/killed_child.h"
#include "verify_support.h"

namespace {

using namespace indexer_test;

// Documents over a vocabulary of about 1500 terms, so that the final
// merge polls the interrupt callback several times.
void addBatch(QelBufferedIndexer& ix, uint32_t first, uint32_t count) {
    for (uint32_t d = first; d < first + count; ++d) {
        std::string text;
        for (uint32_t i = 0; i < 40; ++i) text += "t" + std::to_string((d * 37 + i * 11) % 1500) + " ";
        addDocument(ix, d, text);
    }
}

// Set by the child before its final merge; the callback stops the child
// at the chosen poll of that merge.
int gPolls = -1;
killed::Stop* gStop = nullptr;
long stopDuringMerge() {
    if (gPolls >= 0 && --gPolls < 0) gStop->here();
    return 0;
}

struct Snapshot {
    std::map<std::string, std::string> terms;
    std::vector<Hit> universal;
    int32_t total;
};

Snapshot snapshot(IndexFiles& f) { return {f.dictionaryEntries(), f.fieldHits(0), f.inv()->totalPostings()}; }

void expectSame(const Snapshot& a, const Snapshot& b) {
    EXPECT_EQ(a.terms.size(), b.terms.size());
    EXPECT_TRUE(a.terms == b.terms);
    // The universal list spans an extent whose place depends on the
    // transactions that wrote it: its hits are compared.
    EXPECT_EQ(a.universal, b.universal);
    EXPECT_EQ(a.total, b.total);
}

TEST(IndexerCrash, KilledFinalMergeLeavesTheOldIndexOrTheNew) {
    ASSERT_NE(utf8Frame(), nullptr);
    // The index after both batches, made without interruption.
    Snapshot both;
    {
        IndexFiles g;
        g.create();
        auto ix = g.indexer(smallSettings());
        addBatch(*ix, 1, 60);
        addBatch(*ix, 61, 60);
        ASSERT_EQ(codes(ix->process()), "");
        g.reopen();
        both = snapshot(g);
    }
    for (int when : {1, 3, -1}) {  // the poll to stop at; -1: after the commit
        SCOPED_TRACE(when);
        IndexFiles f;
        f.create();
        {
            auto ix = f.indexer(smallSettings());
            addBatch(*ix, 1, 60);
            ASSERT_EQ(codes(ix->process()), "");
        }
        f.reopen();
        const Snapshot before = snapshot(f);
        f.commit();
        f.close();
        killed::killAt([&](killed::Stop& stop) {
            f.openExisting();
            auto ix = f.indexer(smallSettings(), 0, stopDuringMerge);
            if (!ix) _exit(4);
            addBatch(*ix, 61, 60);
            gStop = &stop;
            gPolls = when;
            if (ix->process()) _exit(5);
            f.commit();
            if (when < 0) stop.here();
            _exit(6);
        });
        f.openExisting();
        // The file left is sound, not only the one committed.
        EXPECT_EQ(verify_test::verifyClean(*f.inv(), 4, 120), "");
        expectSame(snapshot(f), when < 0 ? both : before);
    }
}

}  // namespace
