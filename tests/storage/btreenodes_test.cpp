// The node file: its header record and root entries on disk, the loaded-
// leaf limit, leaves filled by ascending inserts, root keys following the
// leaves, the root's capacity limit, cursor steps and refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "btree_support.h"
#include "qel/interopbuffer.h"

namespace {

using namespace btree;
using Nodes = QelBTreeNodes;

const std::string kFile = "faultfs:nodes";

// Each test gets a freshly reset faultfs and one page store with a transaction already open. Node
// files borrow pm_, so tests hold them in locals that are gone before TearDown deletes the store.
// A test that commits must call begin again before it writes on.
class NodesTest : public ::testing::Test {
protected:
    void SetUp() override {
        FaultFs::instance().reset();
        pm_ = newStore(kFile);
        ASSERT_EQ(pm_->ctError(), nullptr);
        ASSERT_TRUE(begin(*pm_));
    }
    void TearDown() override { delete pm_; }

    // The caller owns the result. A failed constructor is only reported through EXPECT, so the
    // object comes back even then. A budget of 0 means no budget: the loaded-leaf limit is then
    // 32767.
    Nodes* make(uint16_t maxKey, uint16_t maxData, uint16_t size, long budget = 0) {
        auto* n = new Nodes("t", pm_, maxKey, maxData, size, budget, nullptr, nullptr);
        EXPECT_EQ(n->ctError(), nullptr) << msgText(n->ctError());
        return n;
    }
    VekMsg* put(Nodes& n, const std::string& k, const std::string& d) {
        return n.insert(k.data(), static_cast<uint16_t>(k.size()), d.data(), static_cast<uint16_t>(d.size()));
    }
    // Folds both outcomes into one string, so that a single comparison checks either the data or
    // the error number. dl goes in as the capacity and comes back as the length found.
    std::string find(Nodes& n, const std::string& k) {
        unsigned char d[256];
        uint16_t dl = sizeof d;
        VekMsg* m = n.find(k.data(), static_cast<uint16_t>(k.size()), d, dl);
        return m ? "<" + std::to_string(m->errorCode()) + ">" : std::string(reinterpret_cast<char*>(d), dl);
    }
    // The data after a cursor step, or "<number>".
    template <class Step>
    std::string step(Nodes& n, Step s) {
        unsigned char d[256];
        uint16_t dl = sizeof d;
        VekMsg* m = (n.*s)(d, dl);
        return m ? "<" + std::to_string(m->errorCode()) + ">" : std::string(reinterpret_cast<char*>(d), dl);
    }
    // Flushes and reads the root block back from disk.
    std::vector<RootEntry> rootOnDisk(Nodes& n) {
        std::vector<RootEntry> out;
        // The flush must come first, because the block is read from the store and not from the
        // nodes held in memory.
        EXPECT_EQ(n.flush(), nullptr);
        // The btree:: qualifier is needed: the member of the same name hides the free function. An
        // empty string back means the block was read without complaint.
        EXPECT_EQ(btree::rootOnDisk(*pm_, n, out), "");
        return out;
    }
    std::vector<std::string> rootKeys(Nodes& n) {
        std::vector<std::string> k;
        for (auto& e : rootOnDisk(n)) k.push_back(e.key);
        return k;
    }
    std::vector<int64_t> freeOffsets() {
        std::vector<int64_t> out;
        // The lambda captures nothing, so it can pass as a plain function pointer. The vector
        // reaches it through the void pointer handed over as the last argument.
        VekMsg* walked = pm_->walkFreeLists(
            [](void* c, int kind, int, const QelPageExtent& e) {
                if (kind == 0) static_cast<std::vector<int64_t>*>(c)->push_back(e.offset.asInt64());
            },
            &out);
        EXPECT_EQ(walked, nullptr);
        return out;
    }
    void commitStore() {
        // The store commits only after ready. This closes the transaction that SetUp opened, so a
        // test that goes on writing begins a new one.
        ASSERT_EQ(pm_->ready(), nullptr);
        ASSERT_EQ(pm_->commit(), nullptr);
    }

    QelPageManager* pm_ = nullptr;
};

TEST_F(NodesTest, NewFileStoresAHeaderWithoutARootAndReloadsEmpty) {
    std::unique_ptr<Nodes> n(make(40, 11, 512));
    // The record key ends in a zero byte that counts towards its length, which is why it is
    // appended as a string of its own and k.size() is passed on.
    const std::string k = std::string("t") + Nodes::kVersionSuffix + std::string(1, '\0');
    unsigned char b[64];
    uint16_t len = sizeof b;
    ASSERT_EQ(pm_->getNamedRecord(k.data(), static_cast<uint16_t>(k.size()), b, len), nullptr);
    ASSERT_EQ(len, 37);
    // 37 bytes: five 4-byte words, a 9-byte extent and two more words. 0x28 is the key limit 40,
    // 0x0b the data limit 11 and 0x200 the block size 512. The extent is all zero because there is
    // no root yet.
    EXPECT_EQ(hex(b, len),
              "00000003" "00000000" "00000000" "00000028" "0000000b"
              "0000000000" "00000000" "00000200" "00000200");
    // Reloading a header without a root must succeed and give an empty tree. Lookup, cursor step,
    // removal and replacement then each report emptiness and not an absent key.
    ASSERT_EQ(n->reload(), nullptr);
    EXPECT_EQ(n->leafCount(), 0u);
    EXPECT_EQ(find(*n, "x"), "<352282>");
    EXPECT_EQ(step(*n, &Nodes::first), "<352282>");
    EXPECT_EQ(code(n->remove("x", 1)), kQelNodesEmpty);
    EXPECT_EQ(code(n->replaceCurrent("x", 1, "d", 1)), kQelNodesEmpty);
}

TEST_F(NodesTest, RootEntriesNameTheLeafExtentsOnDisk) {
    std::unique_ptr<Nodes> n(make(40, 11, 512));
    ASSERT_EQ(put(*n, "abc", "0123456789A"), nullptr);
    std::vector<RootEntry> root = rootOnDisk(*n);
    ASSERT_EQ(root.size(), 1u);
    EXPECT_EQ(root[0].key, "abc");
    EXPECT_EQ(root[0].leaf.size, 512u);
    EXPECT_FALSE(n->rootExtent().none());
    // The header names the root; the root's one entry names the leaf,
    // whose block holds the entry.
    const std::string k = std::string("t") + Nodes::kVersionSuffix + std::string(1, '\0');
    unsigned char b[64];
    uint16_t len = sizeof b;
    ASSERT_EQ(pm_->getNamedRecord(k.data(), static_cast<uint16_t>(k.size()), b, len), nullptr);
    unsigned char ext[9];
    QelInteropBuffer eb(ext, 9);
    // Encoding the extent with the library's own Put lets the header bytes be compared without
    // spelling out the offset, which depends on where the store placed the root.
    Put(eb, n->rootExtent());
    EXPECT_EQ(hex(b + 8, 4), "00000001");
    // The extent starts at byte 20, behind the five 4-byte words, and takes 9 bytes: 5 for the
    // offset and 4 for the size.
    EXPECT_EQ(hex(b + 20, 9), hex(ext, 9));
    // The root block: "abc" and the 9-byte extent of the leaf.
    std::vector<unsigned char> rootBlock(n->rootNodeSize());
    ASSERT_EQ(pm_->read(n->rootExtent(), 0, rootBlock.data(), n->rootNodeSize()), nullptr);
    // The expected extent is built by hand, high byte first. The fifth, topmost offset byte is
    // written as 0, so this holds only while the leaf lies below 4 GB. The closing bytes 0, 0, 2,
    // 0 are the size 512.
    const uint32_t at = root[0].leaf.offset.lowWord();
    const unsigned char leafExt[9] = {0, static_cast<unsigned char>(at >> 24), static_cast<unsigned char>(at >> 16),
                                      static_cast<unsigned char>(at >> 8), static_cast<unsigned char>(at), 0, 0, 2, 0};
    // Key and data lie next to each other from the start of the block: 3 key bytes and 9 extent
    // bytes make 12.
    EXPECT_EQ(hex(rootBlock.data(), 12), "616263" + hex(leafExt, 9));
    // Root and leaf share one layout. The last 4 bytes hold the entry count, and the slots stand
    // before it, each with a key length, a data length and a 2-byte offset. Here that is 3, 9 and
    // offset 0.
    EXPECT_EQ(hex(rootBlock.data() + 504, 8), "03090000" "00010000");
    std::vector<unsigned char> leaf(512);
    ASSERT_EQ(pm_->read(root[0].leaf, 0, leaf.data(), 512), nullptr);
    EXPECT_EQ(hex(leaf.data() + 508, 4), "00010000");                    // count 1
    EXPECT_EQ(hex(leaf.data() + 504, 4), "030b0000");                    // slot 0: 3, 11, offset 0
    EXPECT_EQ(std::string(reinterpret_cast<char*>(leaf.data()), 14), "abc0123456789A");
}

// A node file opens only from a header record of exactly 37 bytes and of
// version 3.0 (352280 and 352279).
TEST_F(NodesTest, AHeaderOfAnotherLengthOrVersionIsRefused) {
    std::unique_ptr<Nodes> n(make(40, 11, 512));
    const std::string k = std::string("t") + Nodes::kVersionSuffix + std::string(1, '\0');
    // Each variant of the header is tried by opening the node file anew. Version 3.1 is refused
    // just as 1.0 is, so the minor number has to match too.
    EXPECT_EQ(headerVariants(*pm_, k, [](QelPageManager& pm) {
                  return code(Nodes("t", &pm, 0, nullptr, nullptr, 0).ctError());
              }),
              "sound=0 short=352280 long=352280 v1.0=352279 v3.1=352279");
    // Nothing there: the page store's refusal is the cause.
    Nodes absent("none", pm_, 0, nullptr, nullptr, 0);
    EXPECT_EQ(code(absent.ctError()), kQelNodesHeaderRead);
    // The node file reports its own error on top and keeps the page store's message in the chain,
    // so a caller can still learn that the record was absent.
    EXPECT_TRUE(carries(absent.ctError(), kQelPageKeyAbsent));
}

TEST_F(NodesTest, BudgetSetsTheLoadedLeafLimit) {
    const long N = 512;
    // One block of the budget is set aside for the root, so the limit is budget / size - 1: 1536 /
    // 512 - 1 = 2. A budget of a single block would leave 0, which is raised to 1 with a warning,
    // while 0 stands for no budget.
    struct Case {
        long budget;
        int limit;
        bool warned;
    } cases[] = {{3 * N, 2, false}, {2 * N, 1, false}, {N, 1, true}, {0, 32767, false}, {100 * N, 99, false}};
    for (const Case& c : cases) {
        // A new recorder for each case keeps the warning of one budget from being counted for the
        // next.
        Recorder rec;
        std::unique_ptr<Nodes> n(make(16, 11, static_cast<uint16_t>(N), c.budget));
        EXPECT_EQ(n->loadedLeafLimit(), c.limit) << c.budget;
        if (c.warned) {
            ASSERT_EQ(rec.codes.size(), 1u);
            EXPECT_EQ(rec.codes[0], kQelNodesSmallBudget);
            // The warning names the budget given, the smallest one that suffices (two blocks) and
            // the node file.
            EXPECT_EQ(rec.args[0], (std::vector<std::string>{std::to_string(N), std::to_string(2 * N), "t"}));
        } else {
            EXPECT_TRUE(rec.codes.empty()) << c.budget;
        }
    }
    // Opening counts the root and the leaves of the stored sizes.
    Recorder rec;
    // No sizes are passed when opening, so the limit must come from the stored block size: 5 * 512
    // / 512 - 1 = 4.
    Nodes opened("t", pm_, 5 * N, nullptr, nullptr, 1);
    ASSERT_EQ(opened.ctError(), nullptr);
    EXPECT_EQ(opened.loadedLeafLimit(), 4);
    EXPECT_TRUE(rec.codes.empty());
}

TEST_F(NodesTest, AscendingInsertsFillLeavesCompletelyAndNeverSplit) {
    // Three blocks of budget allow two loaded leaves, so building 250 leaves forces evictions
    // along the way.
    std::unique_ptr<Nodes> n(make(16, 11, 256, 256 * 3));
    const int count = 3000;
    for (int i = 0; i < count; ++i) ASSERT_EQ(put(*n, key(i), "descriptor!"), nullptr) << i;
    // (256 - 4) / (6 + 11 + 4) entries per leaf, the last leaf holding the rest.
    const int perLeaf = (256 - 4) / (6 + 11 + 4);
    EXPECT_EQ(n->leafCount(), static_cast<uint32_t>((count + perLeaf - 1) / perLeaf));
    // Splitting at the end would leave half-filled leaves behind. A key above all others that
    // finds the last leaf full has to start a new leaf instead.
    EXPECT_EQ(n->counters().leafSplits, 0u);
    EXPECT_LE(n->loadedLeaves(), 2);
    EXPECT_GT(n->counters().evictions, 0u);
    // 250 root entries of 6 + 9 + 4 bytes need 4750 bytes, far more than the 256 the root starts
    // with.
    EXPECT_GT(n->rootNodeSize(), 256u);  // the root grew by doubling
    std::vector<std::string> keys = rootKeys(*n);
    ASSERT_EQ(keys.size(), n->leafCount());
    // A root key is the greatest key of its leaf. With 12 entries per leaf the first is key(11),
    // the second key(23).
    for (size_t i = 0; i + 1 < keys.size(); ++i) EXPECT_EQ(keys[i], key(static_cast<int>((i + 1) * perLeaf - 1)));
    EXPECT_EQ(keys.back(), key(count - 1));
    unsigned long c = 0;
    n->count(c);
    EXPECT_EQ(c, static_cast<unsigned long>(count));
}

TEST_F(NodesTest, RootKeysFollowTheLeaves) {
    // The keys 10 to 16 fill leaf 0 and 17 to 23 fill leaf 1, which gives the root keys "16" and
    // "23".
    std::unique_ptr<Nodes> n(make(16, 11, 128));
    // 128-byte leaves hold (128 - 4) / (2 + 11 + 4) = 7 entries.
    for (int i = 10; i < 24; ++i) ASSERT_EQ(put(*n, std::to_string(i), "descriptor!"), nullptr);
    ASSERT_EQ(rootKeys(*n), (std::vector<std::string>{"16", "23"}));
    // A key below every key goes into leaf 0 (with room) without changing a
    // root key.
    ASSERT_EQ(n->remove("13", 2), nullptr);
    ASSERT_EQ(put(*n, "0", "descriptor!"), nullptr);
    EXPECT_EQ(rootKeys(*n), (std::vector<std::string>{"16", "23"}));
    // Removing a leaf's last entry lowers its root key.
    ASSERT_EQ(n->remove("16", 2), nullptr);
    EXPECT_EQ(rootKeys(*n), (std::vector<std::string>{"15", "23"}));
    // find above all keys succeeds with the last entry; an absent key gives
    // the entry above it.
    ASSERT_EQ(n->update("23", 2, "last-entry!", 11), nullptr);
    ASSERT_EQ(n->update("17", 2, "seventeen!!", 11), nullptr);
    EXPECT_EQ(find(*n, "99"), "last-entry!");
    // Keys compare as bytes, so "165" lies between "15" and "17", and "16" is already gone. The
    // entry above it is "17".
    EXPECT_EQ(find(*n, "165"), "seventeen!!");
    // find accepts a near match, but update demands the exact key. Otherwise it would overwrite
    // the data of "17".
    EXPECT_EQ(code(n->update("165", 3, "x", 1)), kQelNodesUpdateAbsent);
    // Removing a leaf's only entries removes the leaf and its root entry and
    // gives its extent back.
    std::vector<RootEntry> before = rootOnDisk(*n);
    ASSERT_EQ(before.size(), 2u);
    commitStore();
    ASSERT_TRUE(begin(*pm_));
    for (const char* k : {"17", "18", "19", "20", "21", "22", "23"}) ASSERT_EQ(n->remove(k, 2), nullptr) << k;
    EXPECT_EQ(n->leafCount(), 1u);
    EXPECT_EQ(rootKeys(*n), (std::vector<std::string>{"15"}));
    commitStore();
    // The free lists are walked after the commit that carried the removals. Other free extents may
    // be listed as well, so the test only asks that this one is among them.
    std::vector<int64_t> free = freeOffsets();
    EXPECT_NE(std::find(free.begin(), free.end(), before[1].leaf.offset.asInt64()), free.end());
    ASSERT_TRUE(begin(*pm_));
}

TEST_F(NodesTest, CursorStepsAndTheirEnds) {
    std::unique_ptr<Nodes> n(make(16, 11, 128, 128 * 2));  // one leaf loaded at a time
    // The data is the entry's own number in 11 digits, so each cursor result tells where the
    // cursor stands. Seven entries fit a leaf, so the 50 entries span several leaves and the steps
    // must load one after another.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(put(*n, key(i, 2), key(i, 11)), nullptr);
    EXPECT_EQ(step(*n, &Nodes::first), key(0, 11));
    EXPECT_EQ(step(*n, &Nodes::previous), "<352284>");
    // A refused step leaves the cursor on its entry, here at the front and below at the end. After
    // the refusal at the end, previous therefore gives 48 and not 49.
    EXPECT_EQ(step(*n, &Nodes::currentData), key(0, 11));
    for (int i = 1; i < 50; ++i) ASSERT_EQ(step(*n, &Nodes::next), key(i, 11));
    EXPECT_EQ(step(*n, &Nodes::next), "<352283>");
    EXPECT_EQ(step(*n, &Nodes::currentData), key(49, 11));
    for (int i = 48; i >= 0; --i) ASSERT_EQ(step(*n, &Nodes::previous), key(i, 11));
    EXPECT_EQ(step(*n, &Nodes::last), key(49, 11));
    // replaceCurrent on a leaf's last entry moves its root key.
    ASSERT_EQ(find(*n, "06"), key(6, 11));
    std::vector<std::string> keys = rootKeys(*n);
    ASSERT_EQ(keys[0], "06");
    // rootKeys flushes the tree, so the cursor is set again before the replacement that relies on
    // it.
    ASSERT_EQ(find(*n, "06"), key(6, 11));
    // The new key has to keep its place in the order: "055" lies above "05" and below "06". Key
    // and data are both exchanged.
    ASSERT_EQ(n->replaceCurrent("055", 3, "replaced!!!", 11), nullptr);
    EXPECT_EQ(rootKeys(*n)[0], "055");
    EXPECT_EQ(find(*n, "055"), "replaced!!!");
    // "06" no longer exists, so find goes on to the entry above it, which is the first one of the
    // next leaf.
    EXPECT_EQ(find(*n, "06"), key(7, 11));
}

TEST_F(NodesTest, LengthsAndCapacitiesAreChecked) {
    std::unique_ptr<Nodes> n(make(8, 11, 256));
    VekMsg* m = put(*n, std::string(9, 'k'), "d");
    ASSERT_EQ(code(m), kQelBtTooLong);
    // The message carries the length given first and the limit second.
    EXPECT_EQ(arg(m, 0), "9");
    EXPECT_EQ(arg(m, 1), "8");
    EXPECT_EQ(code(put(*n, "k", std::string(12, 'd'))), kQelBtTooLong);
    // Starting from 1 shows that count really writes the 0. Neither refused insert may have left
    // an entry.
    unsigned long c = 1;
    n->count(c);
    EXPECT_EQ(c, 0u);
    ASSERT_EQ(put(*n, "k", "0123456789A"), nullptr);
    unsigned char d[16] = {};
    uint16_t dl = 4;
    m = n->find("k", 1, d, dl);
    ASSERT_EQ(code(m), kQelBtSmallBuffer);
    EXPECT_EQ(arg(m, 0), "11");
    EXPECT_EQ(arg(m, 1), "4");
    // With too small a buffer, dl comes back as the length needed, so the caller can retry with 11
    // bytes.
    EXPECT_EQ(dl, 11);
    // The first 4 bytes are filled in spite of the error, and the fifth is still the zero it was
    // set to: nothing is written past the capacity.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d), 5), std::string("0123") + '\0');
    dl = 0;
    // A null buffer with length 0 asks for the length alone and is no error. It also shows that
    // the failed find above left the cursor on the entry.
    EXPECT_EQ(n->currentData(nullptr, dl), nullptr);
    EXPECT_EQ(dl, 11);
    // A data length takes one byte in a slot, so a limit of 300 is refused when the node file is
    // created.
    EXPECT_EQ(code(Nodes("t", pm_, 8, 300, 256, 0, nullptr, nullptr).ctError()), kQelBtTooLong);
}

// With 255-byte keys every leaf of 512 bytes holds one entry and the root
// at 64512 bytes about 240 leaves; beyond that inserts fail with 352292 and
// change nothing.
TEST_F(NodesTest, RootCapacityRefusesInsertsAndKeepsTheTree) {
    // An entry takes 255 + 11 + 4 = 270 of the 508 usable bytes, so a second one never fits. A
    // root entry takes 255 + 9 + 4 = 268 bytes, and 64508 / 268 gives 240 leaves.
    std::unique_ptr<Nodes> n(make(255, 11, 512, 512 * 8));
    std::mt19937 rng(5);
    std::map<std::string, std::string> model;
    VekMsg* refused = nullptr;
    int refusals = 0;
    // Going on to 50 refusals shows that a refused insert does no harm when repeated. The bound of
    // 2000 ends the loop if the root should never fill up.
    for (int i = 0; i < 2000 && refusals < 50; ++i) {
        std::string k(255, 'k');
        for (auto& ch : k) ch = static_cast<char>('a' + rng() % 26);
        std::string d = key(i, 11);
        unsigned long before = 0;
        n->count(before);
        uint32_t leaves = n->leafCount();
        VekMsg* m = put(*n, k, d);
        if (m) {
            ASSERT_EQ(code(m), kQelNodesRootFull) << msgText(m);
            refused = m;
            ++refusals;
            unsigned long after = 0;
            n->count(after);
            // A refusal must come before anything is changed. A leaf added without its root entry
            // would show up in one of these two counts.
            EXPECT_EQ(after, before);
            EXPECT_EQ(n->leafCount(), leaves);
            continue;
        }
        model[k] = d;
    }
    ASSERT_GT(refusals, 0);
    EXPECT_EQ(arg(refused, 0), "t");
    EXPECT_EQ(arg(refused, 1), "64512");
    EXPECT_EQ(arg(refused, 2), "512");
    EXPECT_EQ(n->rootNodeSize(), 64512u);
    // The bound stays below the computed 240 so that the test does not depend on the exact
    // filling.
    EXPECT_GE(model.size(), 200u);
    // Every entry is still there, in order.
    auto it = model.begin();
    EXPECT_EQ(step(*n, &Nodes::first), it->second);
    for (++it; it != model.end(); ++it) ASSERT_EQ(step(*n, &Nodes::next), it->second);
    EXPECT_EQ(step(*n, &Nodes::next), "<352283>");
    for (const auto& [k, d] : model) ASSERT_EQ(find(*n, k), d);
    // Flushed, committed and reloaded it is the same; a removal makes room.
    ASSERT_EQ(n->flush(), nullptr);
    commitStore();
    ASSERT_TRUE(begin(*pm_));
    ASSERT_EQ(n->reload(), nullptr);
    for (const auto& [k, d] : model) ASSERT_EQ(find(*n, k), d);
    const std::string gone = model.begin()->first;
    ASSERT_EQ(n->remove(gone.data(), 255), nullptr);
    // The new key needs a leaf of its own and thus a root entry. The removal just before freed
    // exactly one.
    ASSERT_EQ(put(*n, std::string(255, 'a'), "new entry!!"), nullptr);
}

TEST_F(NodesTest, UpdateWithLongerDataSplitsALeaf) {
    std::unique_ptr<Nodes> n(make(8, 200, 512));
    // Each entry takes 3 + 20 + 4 = 27 bytes, so 15 of them use 405 of the 508 bytes and stay in
    // one leaf.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(put(*n, key(i, 3), std::string(20, 'a' + i)), nullptr);
    ASSERT_EQ(n->leafCount(), 1u);
    // The data grows by 180 bytes, and 405 + 180 = 585 no longer fits into 508, so the update
    // itself has to split the leaf.
    ASSERT_EQ(n->update("005", 3, std::string(200, 'Z').data(), 200), nullptr);
    EXPECT_EQ(n->leafCount(), 2u);
    EXPECT_EQ(n->counters().leafSplits, 1u);
    EXPECT_EQ(find(*n, "005"), std::string(200, 'Z'));
    // The other 14 entries must be found on both sides of the split with their data unchanged.
    for (int i = 0; i < 15; ++i)
        if (i != 5) {
            EXPECT_EQ(find(*n, key(i, 3)), std::string(20, static_cast<char>('a' + i)));
        }
}

TEST_F(NodesTest, AbortGoesBackToTheCommittedState) {
    std::unique_ptr<Nodes> n(make(16, 11, 128, 128 * 3));
    for (int i = 0; i < 200; i += 2) ASSERT_EQ(put(*n, key(i), key(i, 11)), nullptr);
    ASSERT_EQ(n->start(1, 0), nullptr);
    // The node file gets ready before the store does, so that its changes are in the store when
    // that commits.
    ASSERT_EQ(n->ready(), nullptr);
    commitStore();
    ASSERT_TRUE(begin(*pm_));
    ASSERT_EQ(n->start(1, 0), nullptr);
    for (int i = 1; i < 200; i += 2) ASSERT_EQ(put(*n, key(i), key(i, 11)), nullptr);
    // These are even keys, so the removals hit 25 of the committed entries, while the inserts
    // above added only odd ones. The abort has to undo both kinds of change.
    for (int i = 0; i < 100; i += 4) ASSERT_EQ(n->remove(key(i).data(), 6), nullptr);
    ASSERT_EQ(n->flush(), nullptr);  // written into the transaction, then abandoned
    ASSERT_EQ(pm_->abort(), nullptr);
    // The store goes back first, so whatever the node file reads from then on comes from the
    // committed blocks.
    ASSERT_EQ(n->abort(), nullptr);
    unsigned long c = 0;
    n->count(c);
    // The 100 even keys of the commit. Had the abandoned changes survived, it would be 100 + 100 -
    // 25 = 175.
    EXPECT_EQ(c, 100u);
    EXPECT_EQ(step(*n, &Nodes::first), key(0, 11));
    for (int i = 2; i < 200; i += 2) ASSERT_EQ(step(*n, &Nodes::next), key(i, 11));
    EXPECT_EQ(step(*n, &Nodes::next), "<352283>");
    EXPECT_EQ(n->transactionMode(), 3);
    ASSERT_TRUE(begin(*pm_));
}

// The node file alone against std::map, with one leaf loaded at a time,
// flushed, committed and reloaded between batches.
TEST_F(NodesTest, AgreesWithStdMapUnderEviction) {
    std::unique_ptr<Nodes> n(make(10, 30, 256, 256 * 2));
    std::mt19937 rng(99);
    std::map<std::string, std::string> model;
    for (int batchNo = 0; batchNo < 20; ++batchNo) {
        for (int i = 0; i < 1000; ++i) {
            // The width varies as well as the number, so 5 may come as "05" or as "005". These are
            // different keys, which mixes lengths within the leaves.
            std::string k = key(static_cast<int>(rng() % 3000), 1 + rng() % 6);
            // Lengths run from 0 to the limit of 30, so entries with empty data occur too.
            std::string d(rng() % 31, static_cast<char>('a' + rng() % 26));
            // Presence is taken from the model before the call, because it decides which result is
            // right: insert wants the key absent, update and remove want it present. The model
            // changes only where the call must succeed.
            bool present = model.count(k) > 0;
            switch (rng() % 3) {
            case 0:
                ASSERT_EQ(code(put(*n, k, d)), present ? kQelPageKeyExists : 0);
                if (!present) model[k] = d;
                break;
            case 1:
                ASSERT_EQ(code(n->update(k.data(), uint16_t(k.size()), d.data(), uint16_t(d.size()))),
                          present ? 0 : kQelNodesUpdateAbsent);
                if (present) model[k] = d;
                break;
            default:
                ASSERT_EQ(code(n->remove(k.data(), uint16_t(k.size()))), present ? 0 : kQelPageKeyAbsent);
                model.erase(k);
            }
        }
        ASSERT_EQ(n->flush(), nullptr);
        commitStore();
        ASSERT_TRUE(begin(*pm_));
        // The reload makes the checks below read what was committed and not what was still in
        // memory. It has to follow the flush and the commit, or the batch would be missing.
        ASSERT_EQ(n->reload(), nullptr);
        ASSERT_LE(n->loadedLeaves(), 1);
        unsigned long c = 0;
        n->count(c);
        ASSERT_EQ(c, model.size());
        auto it = model.begin();
        // With an empty model, first would report an empty tree, so there is nothing to compare.
        if (it == model.end()) continue;
        ASSERT_EQ(step(*n, &Nodes::first), it->second);
        for (++it; it != model.end(); ++it) ASSERT_EQ(step(*n, &Nodes::next), it->second);
        ASSERT_EQ(step(*n, &Nodes::next), "<352283>");
    }
    // Without splits and evictions the run would have missed the paths it is meant for, so both
    // must have happened.
    EXPECT_GT(n->counters().leafSplits, 0u);
    EXPECT_GT(n->counters().evictions, 0u);
}

}  // namespace
