// The statistics report (sStuffDB): how a database's index and files use
// their space. See library/adminreports.h.
//
// The space lines reconcile each store: what the report accounts for in a
// store (used, free and free-list space) against the store's used size. A
// figure goes to the column of the store that holds it: the postings
// extents and the per-field page to the inverted file's postings store, the
// dictionary's B-tree to the store it lives in, the name files to the main
// store (the documents' term lists too), the location file to the location
// store. A dictionary or location
// tree that lives in the main store keeps its own column when that column
// has no store of its own, and its total then counts against the main
// store.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/invertedfile.h"
#include "engine/postingsnodes.h"
#include "engine/searchcontext.h"
#include "engine/termlists.h"
#include "foundation/cboundary.h"
#include "library/adminreports.h"
#include "library/database.h"
#include "library/dbread.h"
#include "library/expansion.h"
#include "library/virtualdb.h"
#include "storage/btreefile.h"
#include "storage/namefile.h"
#include "storage/orderedlist.h"
#include "storage/pagemanager.h"
#include "qel25m.h"

namespace {

// Formats grouped numbers for one line: each lives to the end of the
// statement that made it.
struct G {
    explicit G(long v) { formatGroupedNumber(v, text); }
    explicit G(const VekFileOffset& v) { formatGroupedOffset(v, text); }
    static G offset(int64_t v) { return G(VekFileOffset::fromInt64(v)); }
    const char* operator*() const { return text; }
    char text[17];
};

// A column without a figure: as wide as one.
constexpr const char kEmpty[] = "                ";

// ---- the postings-count buckets ----

constexpr int kBuckets = 64;

// The bucket limits: 1 to 10, then 20 to 100 by 10, and so on by decades up
// to 9,000,000 (63 limits); bucket 63 takes every count above, up to the
// largest count a list can have.
const int64_t* bucketLimits() {
    static const struct Limits {
        int64_t v[kBuckets] = {};
        Limits() {
            int n = 0;
            for (int64_t k = 1; k <= 10; ++k) v[n++] = k;
            for (int64_t decade = 10; decade <= 1000000; decade *= 10)
                for (int64_t k = 2; k <= (decade == 1000000 ? 9 : 10); ++k) v[n++] = k * decade;
            v[kBuckets - 1] = 0x7FFFFFFF;
        }
    } limits;
    return limits.v;
}

int bucketOf(int32_t hits) {
    const int64_t* limits = bucketLimits();
    for (int i = 0; i < kBuckets - 1; ++i)
        if (limits[i] >= hits) return i;
    return kBuckets - 1;
}

int64_t bucketLow(int i) { return i == 0 ? 1 : bucketLimits()[i - 1] + 1; }

// The share of part in whole, in whole percent rounded to the nearest (0
// of nothing).
long percent(int64_t part, int64_t whole) {
    return whole > 0 ? static_cast<long>((100 * part + whole / 2) / whole) : 0;
}

// ---- the stores ----

struct Store {
    QelPageManager* pm = nullptr;
    std::vector<QelFreeListStatistic> classes;  // empty: no free lists
    int64_t freeBytes = 0;
    int64_t pageBytes = 0;
};

// Reads a store's free-list statistics: null, or the failure.
VekMsg* readFreeLists(Store& s) {
    long n = 0;
    s.pm->sizeClassCount(n);
    if (n <= 0) return nullptr;
    s.classes.resize(static_cast<size_t>(n));
    int filled = 0;
    if (VekMsg* m = s.pm->freeListStatistics(static_cast<int>(n), s.classes.data(), &filled)) return m;
    s.classes.resize(static_cast<size_t>(filled));
    for (const QelFreeListStatistic& c : s.classes) {
        s.freeBytes += static_cast<int64_t>(c.classSize) * c.freeBlocks;
        s.pageBytes += c.pageBytes;
    }
    return nullptr;
}

// A B-tree's fifteen counters: root, inner nodes, leaves; each allocated,
// unused, entries, value bytes, key bytes.
struct Tree {
    const char* name;
    long c[15] = {};
    int64_t beside = 0;  // the allocated bytes of a file's other B-tree
    int64_t allocated() const { return static_cast<int64_t>(c[0]) + c[5] + c[10]; }
};

void printTree(const Tree& t) {
    static const char* const kLines[3] = {"%4s Root%14s%14s%14s%14s%14s(%ld%%)\n", "%4s Node%14s%14s%14s%14s%14s(%ld%%)\n",
                                          "%4s Leaf%14s%14s%14s%14s%14s(%ld%%)\n"};
    for (int level = 0; level < 3; ++level) {
        const long* c = t.c + 5 * level;
        const long used = c[0] - c[1];
        const long divisor = c[0] / 100 == 0 ? 1 : c[0] / 100;
        sMessage(1L, kLines[level], t.name, *G(c[2]), *G(c[0]), *G(c[3]), *G(c[4]), *G(used), used / divisor);
    }
}

void printFreeLists(const Store& s) {
    if (s.classes.empty()) return;
    long blocks = 0;
    int64_t bytes = 0, pages = 0;
    for (const QelFreeListStatistic& c : s.classes) {
        if (c.freeBlocks == 0 && c.pageBytes == 0) continue;
        const int64_t free = static_cast<int64_t>(c.classSize) * c.freeBlocks;
        sMessage(1L, "%s%s%s%s\n", *G(static_cast<long>(c.classSize)), *G(static_cast<long>(c.freeBlocks)),
                 *G::offset(free), *G(static_cast<long>(c.pageBytes)));
        blocks += c.freeBlocks;
        bytes += free;
        pages += c.pageBytes;
    }
    sMessage(1L, "totals :      %s%s%s\n", *G(blocks), *G::offset(bytes), *G(static_cast<long>(pages)));
}

// One line of three columns; a column without a figure is left empty.
void printColumns(const char* format, const bool has[3], const int64_t v[3]) {
    const G a = G::offset(v[0]), b = G::offset(v[1]), c = G::offset(v[2]);
    sMessage(1L, format, has[0] ? *a : kEmpty, has[1] ? *b : kEmpty, has[2] ? *c : kEmpty);
}

class Report {
public:
    explicit Report(iDB* db) : db_(db), inv_(db->invertedFile()) {}

    int run() {
        QelPageManager* stores[3];
        db_->distinctStores(stores[0], stores[1], stores[2]);
        for (int i = 0; i < 3; ++i) {
            if (!stores[i]) continue;
            store_[i].pm = stores[i];
            if (VekMsg* m = readFreeLists(store_[i])) {
                VekReportTrouble(m);
                return 1;
            }
        }
        if (VekMsg* m = collectDictionaryStats(db_, dict_)) VekReportTrouble(m);
        readTrees();
        printDictionary();
        printSizes();
        printPageSizes();
        printPostingCounts();
        sMessage(1L, "\n%9s%14s%14s%14s%14s%14s\n", "", "Entries", "Alloc", "Value", "Key", "Used");
        for (const Tree& t : trees_) printTree(t);
        printFieldLists();
        printFreeSpace();
        printSpace();
        return 1;
    }

private:
    void readTrees() {
        if (VekMsg* m = inv_->treeStatistics(trees_[0].c)) VekReportTrouble(m);
        for (int i = 0; i < 3; ++i) {
            QelContnrListFile* f = db_->nameFile(i);
            if (!f) continue;
            if (VekMsg* m = f->statistics(trees_[1 + i].c)) VekReportTrouble(m);
            // The name file's value index is space of the name file too.
            if (QelBTreeFile* index = f->valueIndex()) {
                Tree t{"index"};
                if (VekMsg* m = index->statistics(t.c)) VekReportTrouble(m);
                trees_[1 + i].beside = t.allocated();
            }
        }
        if (QelOrdrdListFile* loc = db_->locationFile())
            if (VekMsg* m = loc->statistics(trees_[4].c)) VekReportTrouble(m);
        // The documents' term lists are space of the main store; they have
        // no row of their own.
        if (QelTermListFile* lists = db_->termListFile()) {
            Tree t{"Term"};
            if (VekMsg* m = lists->tree()->statistics(t.c)) VekReportTrouble(m);
            termLists_ = t.allocated();
        }
    }

    void printDictionary() {
        const QelDictionaryStats& d = dict_;
        sMessage(1L, "\n%s keys\n", *G(d.keys));
        sMessage(1L, "%s postings\n", *G(d.postings));
        sMessage(1L, "%s smalls\n", *G(d.smalls));
        sMessage(1L, "%s mediums\n", *G(d.mediums));
        sMessage(1L, "%s larges\n", *G(d.larges));
        sMessage(1L, "%s large children\n", *G(d.largeChildren));
        sMessage(1L, "%s page waste\n", *G::offset(d.pageWasteTotal));
        const int64_t divisor = d.pageAllocTotal / 100 < 1 ? 1 : d.pageAllocTotal / 100;
        sMessage(1L, "%s page used (%ld%%)\n", *G::offset(d.pageUsedTotal), static_cast<long>(d.pageUsedTotal / divisor));
        sMessage(1L, "%s page alloc\n", *G::offset(d.pageAllocTotal));
        sMessage(1L, "%s total value size\n", *G(d.totalValueSize));
        sMessage(1L, "%s total key size\n", *G(d.totalKeySize));
    }

    void printSizes() {
        const QelDictionaryStats& d = dict_;
        sMessage(1L, "\n%10s%14s%14s\n", "Value Size", "Smalls", "Others");
        for (int i = 0; i < 100; ++i)
            if (d.entriesByValueSize[i])
                sMessage(1L, "%10d%s%s\n", i, *G(d.smallEntriesByValueSize[i]),
                         *G(d.entriesByValueSize[i] - d.smallEntriesByValueSize[i]));
        sMessage(1L, "\nKey Sizes\n");
        for (int i = 0; i < 100; ++i)
            if (d.entriesByKeySize[i]) sMessage(1L, "%s have size %2d\n", *G(d.entriesByKeySize[i]), i);
        sMessage(1L, "\n");
        for (int i = 0; i < 100; ++i)
            if (d.largesByChildCount[i]) sMessage(1L, "%s larges have %ld kids\n", *G(d.largesByChildCount[i]), static_cast<long>(i));
    }

    void printPageSizes() {
        sMessage(1L, "\n     %9s       %9s       %9s       %9s       %9s    %5s\n", "Page Size", "Count", "Total", "Used",
                 "Waste", "Used");
        struct Row {
            int64_t size, count, waste;
        };
        std::vector<Row> rows;
        for (int i = 0; i < QelDictionaryStats::kSizeSlots && dict_.pageSizes[i] != 0; ++i)
            rows.push_back({dict_.pageSizes[i], dict_.pageCounts[i], dict_.pageWaste[i]});
        std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.size < b.size; });
        for (const Row& r : rows) {
            const int64_t total = r.size * r.count;
            const int64_t used = total - r.waste;
            int64_t percent;
            if (used <= 10000000)
                percent = used * 100 / (total == 0 ? 1 : total);
            else
                percent = used / (total / 100 < 1 ? 1 : total / 100);
            sMessage(1L, "%s%s%s%s%s %5ld%%\n", *G::offset(r.size), *G::offset(r.count), *G::offset(total),
                     *G::offset(used), *G::offset(r.waste), static_cast<long>(percent));
        }
    }

    void printPostingCounts() {
        sMessage(1L, "\nPosting Counts\n");
        const int64_t* limits = bucketLimits();
        int64_t estimate = 0;
        for (int i = 0; i < kBuckets; ++i)
            estimate += dict_.postingsCountBuckets[i] * ((bucketLow(i) + limits[i]) >> 1);
        int64_t postings = 0, entries = 0;
        for (int i = 0; i < kBuckets; ++i) {
            const int32_t n = dict_.postingsCountBuckets[i];
            if (!n) continue;
            postings += n * ((bucketLow(i) + limits[i]) >> 1);
            entries += n;
            sMessage(1L, "%s -%s : %s = %3ld%% %3ld%%\n", *G::offset(bucketLow(i)), *G::offset(limits[i]), *G(n),
                     percent(postings, estimate), percent(entries, dict_.keys));
        }
    }

    void printFieldLists() {
        QelSearchContext* ctx = db_->searchContext();
        QelPostingsReader reader;
        if (inv_->printFieldPostings(ctx, 0, reader) && reader.leaf()) {
            if (VekMsg* m = reader.leaf()->addStatistics(fields_)) VekReportTrouble(m);
            long words = 0;
            int32_t d, f, p, c;
            VekMsg* m = nullptr;
            while (reader.nextHit(&d, &f, &p, &c, &m) == 0) words += p;
            if (m) VekReportTrouble(m);
            sMessage(1L, "\nU reports %ld records and %ld words\n", static_cast<long>(reader.hitCount()), words);
        }
        for (uint16_t field = 1; field <= 255; ++field) {
            if (!inv_->printFieldPostings(ctx, field, reader) || !reader.leaf()) continue;
            if (VekMsg* m = reader.leaf()->addStatistics(fields_)) VekReportTrouble(m);
            sMessage(1L, "Field %ld has %ld numbers\n", static_cast<long>(field), static_cast<long>(reader.hitCount()));
        }
        reader.attach(nullptr);
        // The per-field page itself, once it is stored.
        const QelPageExtent& page = inv_->fieldPageExtent();
        const int64_t pageBytes = page.none() ? 0 : static_cast<int64_t>(page.size);
        numericUsed_ = fields_.pageUsedTotal + pageBytes;
        numericAllocated_ = fields_.pageAllocTotal + pageBytes;
        sMessage(1L, "\nNumerics used %s and allocated %s\n", *G::offset(numericUsed_), *G::offset(numericAllocated_));
    }

    void printFreeSpace() {
        static const char* const kTitles[3] = {"\nDefault file free space\n", "\nDict file free space\n",
                                               "\nLoc file free space\n"};
        for (int i = 0; i < 3; ++i) {
            if (!store_[i].pm) continue;
            sMessage(1L, kTitles[i]);
            if (i == 0) sMessage(1L, "     page size           count     total bytes        overhead\n");
            printFreeLists(store_[i]);
        }
    }

    // The column of a figure held in the store, whose own column is own.
    int columnOf(const QelPageManager* holder, int own) const {
        for (int c = 1; c < 3; ++c)
            if (store_[c].pm && holder == store_[c].pm) return c;
        return store_[own].pm ? 0 : own;
    }

    void printSpace() {
        int64_t used[3] = {};
        used[columnOf(inv_->pageStore(), 0)] += dict_.pageAllocTotal + numericAllocated_;
        for (int i = 1; i <= 3; ++i) used[columnOf(db_->mainStore(), 0)] += trees_[i].allocated() + trees_[i].beside;
        used[columnOf(db_->mainStore(), 0)] += termLists_;
        used[columnOf(inv_->dictionaryStore(), 1)] += trees_[0].allocated();
        used[columnOf(db_->locationStore(), 2)] += trees_[4].allocated();
        const bool all[3] = {true, true, true};
        printColumns("\nUsed space :                %s   %s   %s\n", all, used);

        bool exists[3], hasFree[3];
        int64_t free[3], overhead[3], actual[3], total[3];
        for (int c = 0; c < 3; ++c) {
            exists[c] = store_[c].pm != nullptr;
            hasFree[c] = exists[c] && !store_[c].classes.empty();
            free[c] = hasFree[c] ? store_[c].freeBytes : 0;
            overhead[c] = exists[c] ? store_[c].pageBytes : 0;
            total[c] = used[c] + free[c] + overhead[c];
            VekFileOffset size = VekFileOffset::fromInt64(0);
            if (exists[c]) {
                if (VekMsg* m = store_[c].pm->usedSize(&size)) VekReportTrouble(m);
            }
            actual[c] = size.asInt64();
        }
        printColumns("Free space :                %s   %s   %s\n", hasFree, free);
        printColumns("Free space overhead :       %s   %s   %s\n", exists, overhead);
        printColumns("total space accounted for : %s   %s   %s\n", all, total);
        printColumns("Actual space is             %s   %s   %s\n", exists, actual);
        // What the columns without a store of their own account for is in
        // the main store.
        int64_t unaccounted[3] = {actual[0] - total[0], 0, 0};
        for (int c = 1; c < 3; ++c) {
            if (exists[c])
                unaccounted[c] = actual[c] - total[c];
            else
                unaccounted[0] -= total[c];
        }
        printColumns("Bytes un accounted for :    %s   %s   %s\n", exists, unaccounted);
    }

    iDB* db_;
    QelInvertedFile* inv_;
    Store store_[3];
    QelDictionaryStats dict_;
    QelDictionaryStats fields_;
    Tree trees_[5] = {{"Dict"}, {"Clas"}, {"App"}, {"Cont"}, {"Loc"}};
    int64_t numericUsed_ = 0, numericAllocated_ = 0;
    int64_t termLists_ = 0;  // the allocated bytes of the term lists' B-tree
};

// The first 16 characters of a text, blank-padded on the left to 16.
void putColumns(const char* text, char (&out)[17]) {
    const size_t n = std::strlen(text);
    std::memset(out, ' ', 16);
    if (n >= 16)
        std::memcpy(out, text, 16);
    else
        std::memcpy(out + 16 - n, text, n);
    out[16] = '\0';
}

// Digits from the last column leftwards, a ',' in columns 12, 8 and 4 when
// a digit is still to come (so the leftmost group of a 13-digit value has
// four digits); a value too wide for that keeps no separators.
void formatGrouped(uint64_t magnitude, bool negative, char (&out)[17]) {
    char digits[24];
    const int n = std::snprintf(digits, sizeof digits, "%s%llu", negative ? "-" : "",
                                static_cast<unsigned long long>(magnitude)) -
                  (negative ? 1 : 0);
    const int separators = n > 12 ? 3 : (n - 1) / 3;
    if (n + separators + (negative ? 1 : 0) > 16) {
        putColumns(digits, out);
        return;
    }
    std::memset(out, ' ', 16);
    out[16] = '\0';
    const char* d = digits + (negative ? 1 : 0);
    int col = 15;
    for (int i = n - 1; i >= 0; --i) {
        out[col--] = d[i];
        if (i > 0 && (col == 12 || col == 8 || col == 4)) out[col--] = ',';
    }
    if (negative) out[col] = '-';
}

}  // namespace

void formatGroupedNumber(long value, char (&out)[17]) {
    if (value < 0) {
        char text[24];
        std::snprintf(text, sizeof text, "%ld", value);
        putColumns(text, out);
        return;
    }
    formatGrouped(static_cast<uint64_t>(value), false, out);
}

void formatGroupedOffset(const VekFileOffset& value, char (&out)[17]) {
    const int64_t v = value.asInt64();
    formatGrouped(v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v), v < 0, out);
}

VekMsg* collectDictionaryStats(iDB* db, QelDictionaryStats& stats) {
    QelInvertedFile* inv = db->invertedFile();
    QelSearchContext* ctx = db->searchContext();
    VekMsg* m = inv->moveTo(0, 0);
    QelBuffer key(256);
    while (!m) {
        int32_t hits = 0;
        if ((m = inv->currentKey(key, &hits))) break;
        ++stats.keys;
        ++stats.postingsCountBuckets[bucketOf(hits)];
        const uint16_t keyLength = inv->currentKeyLength();
        const uint16_t valueLength = inv->currentDataLength();
        VekMsg* trouble = nullptr;
        QelPostingsNode* leaf = readTermPostings(ctx, inv->currentData(), valueLength, nullptr, &trouble);
        if (!trouble) {
            stats.totalKeySize += keyLength;
            stats.totalValueSize += valueLength;
            ++stats.entriesByKeySize[keyLength];
            ++stats.entriesByValueSize[valueLength];
            stats.currentEntryIsSmall = 0;
            if (leaf) trouble = leaf->addStatistics(stats);
            if (!trouble && stats.currentEntryIsSmall) ++stats.smallEntriesByValueSize[valueLength];
        }
        if (leaf) leaf->dropRef();
        if (trouble) {
            const VekString term = inv->keyToText(inv->currentKeyBytes(), keyLength);
            sMessage(1L, "Trouble with word %s\n", term.c_str());
            VekReportInfo(trouble);
        }
        m = inv->moveTo(1, 1);
    }
    return QelInvertedFile::isEndStatus(m) ? nullptr : m;
}

extern "C" int sStuffDB(iDB* database) {
    return vkCBoundaryValue<int>(1, [&]() -> int {
        iDB* db = qelSingleDatabase(database, "sStuffDB");
        if (!db) return 0;
        QelDbRead reading(db, QelDbRead::kLatest);
        if (!qelCanRead(db, reading) || !qelCanReport(db)) return 0;
        Report report(db);
        return report.run();
    });
}
