// Searching an index that bench_support.h's indexWithQel made: the
// committed stores opened read-only and a query driver over them, as the
// database handle would run it (one field, the ranking procedures that
// system string 105 chooses).
#ifndef QEL_BENCH_QEL_SEARCHER_H
#define QEL_BENCH_QEL_SEARCHER_H

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/hittable.h"
#include "engine/query/querydatabase.h"
#include "engine/query/querydriver.h"
#include "engine/ranking.h"
#include "engine/searchcontext.h"

namespace qelbench {

class QelSearcher {
public:
    // frame: the language system the index was made with (the searcher
    // takes a reference; null: the shipped UTF-8 one); stemming: query
    // words are stemmed (the database's automatic stemming). The search
    // settings are read from the system strings now.
    bool open(const std::string& dir, int32_t documents, QelLanguageSystemFrame* frame = nullptr,
              bool stemming = false) {
        if (frame) frame->addReference();
        ls_ = frame ? frame : utf8Frame();
        if (!ls_) return false;
        keys_ = std::make_unique<QelLanguageTermKeys>(ls_);
        postings_ = new QelPageManager(postingsStoreOf(dir).c_str(), 0, 5);
        dictionary_ = new QelPageManager(dictionaryStoreOf(dir).c_str(), 0, 5);
        if (postings_->result() || dictionary_->result() || postings_->start(0) != 1 || dictionary_->start(0) != 1)
            return false;
        inv_ = new QelInvertedFile(QelInvertedFile::kDefaultName, postings_, dictionary_, keys_.get(), 0, 0);
        if (inv_->ctError() || inv_->start(0, 0)) return false;
        db_ = std::make_unique<QelPlainQueryDatabase>(ls_, inv_);
        db_->fields = {"BODY"};
        db_->stemming = stemming;
        QelSearchDatabase s;
        s.invertedFile = inv_;
        s.languageSystem = keys_.get();
        s.fieldCount = 1;
        s.documentCount = documents;
        const bool settingsPair = systemYes(105);
        s.weightProcedure = settingsPair ? rankWeightsFromSettings : rankWeightsByMethod;
        s.rowProcedure = settingsPair ? scaleRowScores : normaliseRowScores;
        driver_ = std::make_unique<QelQueryDriver>(*db_, s);
        QelSearchContext* c = driver_->searchContext();
        if (!c || c->applySearchOptions(nullptr, 0)) return false;
        defaultResultColumns(ranked_, 1, nullptr);
        defaultResultColumns(plain_, 0, nullptr);
        return true;
    }
    ~QelSearcher() {
        driver_.reset();
        db_.reset();
        delete inv_;
        delete postings_;
        delete dictionary_;
        if (ls_) ls_->removeReference();
    }

    // The best `best` documents in rank order (in *top, their scores in
    // *scores) and the number of hits, -1 on a failure.
    long top(const std::string& q, int32_t best, std::vector<int32_t>* top = nullptr,
             std::vector<int32_t>* scores = nullptr) {
        VekMsg* status = nullptr;
        QelHitTable* t = driver_->evaluateQuery(q, ranked_.spec, &status);
        if (status) return -1;
        if (!t) return 0;
        long n = t->rowCount();
        if (best > 0 && t->sortHitTablePrefix(best - 1)) n = -1;
        const int32_t at = t->columns().positionOf(kQelColDocument);
        const int32_t scoreAt = t->columns().positionOf(kQelColScore);
        for (int32_t i = 0; n > 0 && i < best && i < t->rowCount(); ++i) {
            const auto* row = static_cast<const int32_t*>(t->at(i));
            if (top && row) top->push_back(row[at]);
            if (scores && row && scoreAt >= 0) scores->push_back(row[scoreAt]);
            benchmark::DoNotOptimize(row);
        }
        t->release();
        return n;
    }
    long count(const std::string& q) {
        VekMsg* status = nullptr;
        QelHitTable* t = driver_->evaluateQuery(q, plain_.spec, &status);
        if (status) return -1;
        if (!t) return 0;
        long n = t->rowCount();
        t->release();
        return n;
    }

private:
    QelLanguageSystemFrame* ls_ = nullptr;
    std::unique_ptr<QelLanguageTermKeys> keys_;
    QelPageManager* postings_ = nullptr;
    QelPageManager* dictionary_ = nullptr;
    QelInvertedFile* inv_ = nullptr;
    std::unique_ptr<QelPlainQueryDatabase> db_;
    std::unique_ptr<QelQueryDriver> driver_;
    QelDefaultColumns ranked_;
    QelDefaultColumns plain_;
};

}  // namespace qelbench

#endif
