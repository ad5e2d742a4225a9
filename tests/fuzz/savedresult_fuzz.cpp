// Fuzz target: the reader of persisted search results (qelReadSavedResult)
// and the iterator over what it reads. Any file must be read or refused
// with a result; a result read has a stored document column, the
// database's creation stamp and every row its header counts, and its
// iterator hands out every row, each in sort order after the one before.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "hittable_fuzz.h"
#include "engine/hittable.h"
#include "fuzz_checks.h"
#include "library/pdbresult.h"
#include "qel25m.h"

namespace {

// The creation times the target's database answers to; a seed file
// carries one of them.
constexpr uint32_t kIndexCreation = 1700000000u;
constexpr uint32_t kMainCreation = 1700000001u;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 20000) return 0;
    QelTempStore* store = fuzzHitTableStore();
    std::vector<uint8_t> bytes(data, data + size);
    QelSavedResultCheck check;
    check.rowsPerPage = 16;
    check.store = store;
    check.creationTimes[0] = kIndexCreation;
    check.creationTimes[1] = kMainCreation;
    check.database = "fuzz";
    check.documents = 50000;
    QelHitTable* table = nullptr;
    VekMsg* m = qelReadSavedResult(new BytesFile(&bytes), check, &table);
    if (m) {
        FUZZ_CHECK(table == nullptr);
        FUZZ_CHECK(m->errorCode() != 0);
        return 0;
    }
    FUZZ_CHECK(table != nullptr);
    FUZZ_CHECK(table->rowCount() == table->savedRowCount());
    const uint32_t stamp = static_cast<uint32_t>(table->creationStamp());
    FUZZ_CHECK(stamp == kIndexCreation || stamp == kMainCreation);
    const int32_t doc = table->columns().positionOf(kQelColDocument);
    FUZZ_CHECK(doc >= 0 && doc < table->rowSize());
    if (table->rowCount() > 50000) {
        table->release();
        return 0;
    }

    // A file may claim a sorted prefix its rows do not have: only the rows
    // after it are sorted here, and they must come out in order.
    const long claimed = table->sortedPrefix();
    auto* rep = new QelPdbSearchResultRep(nullptr, table, 0);
    rep->addReference();
    QelHitListIterator* it = nullptr;
    FUZZ_CHECK(rep->createIterator(&it) == nullptr);
    FUZZ_CHECK(it->count() == table->rowCount());
    // The iterator's items come from rows sorted only as far as it has
    // read; once it has read all, every row after the claimed prefix
    // follows the one before.
    sHLIITEMtag item{};
    long items = 0;
    while (!it->atEnd()) {
        FUZZ_CHECK(it->item(&item) == nullptr);
        it->next();
        ++items;
    }
    FUZZ_CHECK(items == table->rowCount());
    FUZZ_CHECK(it->item(&item)->errorCode() == kQelPdbEnd);
    std::vector<int32_t> previous;
    for (long r = claimed; r < table->rowCount(); ++r) {
        const auto* row = static_cast<const int32_t*>(table->at(r));
        FUZZ_CHECK(row != nullptr);
        if (!previous.empty()) FUZZ_CHECK(table->compareRowValues(previous.data(), row) <= 0);
        previous.assign(row, row + table->rowSize());
    }
    // The iterator holds the hits past the representation's end.
    rep->removeReference();
    it->rewind();
    if (!it->atEnd()) FUZZ_CHECK(it->item(&item) == nullptr);
    delete it;
    return 0;
}
