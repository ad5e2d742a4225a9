// The page file on disk: a new file byte for byte, refusals at creation and
// open, hasChanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "pagestore_workload.h"
#include "storage/pagemanager.h"
#include "support/faultfile.h"

namespace {

using namespace workload;

std::vector<unsigned char> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(f), {});
}

void putBytes(const std::string& path, long at, const std::string& bytes) {
    std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

uint32_t be32(const std::vector<unsigned char>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

int code(VekMsg* m) { return m ? m->errorCode() : 0; }

TEST(PageFormat, NewFileHasTheGoldenHeaderAndStateBlock) {
    TempDir dir;
    std::string name = dir.file("new.pag");
    QelPageManager* pm = createStore(name);
    ASSERT_EQ(pm->ctError(), nullptr) << msgText(pm->ctError());
    delete pm;
    std::vector<unsigned char> b = fileBytes(name);
    ASSERT_EQ(b.size(), 1024u);
    uint32_t t = be32(b, 64);

    std::vector<unsigned char> h;
    auto u32 = [&](uint32_t v) { for (int s = 24; s >= 0; s -= 8) h.push_back(static_cast<unsigned char>(v >> s)); };
    u32(512);
    std::string banner = "VEK Storage Manager V2.0";
    h.insert(h.end(), banner.begin(), banner.end());
    h.resize(64, 0);
    u32(t);
    u32(t);
    u32(0);    // sizes by class
    u32(20);   // entries per free-list page
    u32(512);  // free-list page size
    u32(512);  // block size
    h.insert(h.end(), 5, 0);                            // initial size 0
    h.insert(h.end(), {0, 0, 0, 2, 0, 0, 0, 2, 0});     // current state block 512:512
    u32(381);                                           // state-block size
    h.insert(h.end(), 9, 0);                            // no pending block
    h.insert(h.end(), 200, 0);
    ASSERT_EQ(h.size(), 315u);
    h.resize(512, 0);  // the rest of the header area
    EXPECT_TRUE(std::equal(h.begin(), h.end(), b.begin())) << "header differs";

    std::vector<unsigned char> s(256, 0);
    auto s32 = [&](uint32_t v) { for (int k = 24; k >= 0; k -= 8) s.push_back(static_cast<unsigned char>(v >> k)); };
    s32(t);
    s32(1);  // consistent
    s32(0);  // free bytes
    s32(0);  // catalogue entries
    s.insert(s.end(), 9, 0);
    s32(1);  // format word
    s.insert(s.end(), 5, 0);                   // wasted
    s.insert(s.end(), {0, 0, 0, 4, 0});        // used end 1024
    s.insert(s.end(), 18, 0);                  // two zero extents
    s32(0);
    s32(15);
    for (uint32_t c : kClasses) s32(c);
    ASSERT_EQ(s.size(), 381u);
    s.resize(512, 0);
    EXPECT_TRUE(std::equal(s.begin(), s.end(), b.begin() + 512)) << "state block differs";
}

TEST(PageFormat, SizesOfTheHeaderAreaAndTheFile) {
    TempDir dir;
    struct Case { const char* what; int block; int initialKB; int exact; uint32_t area; int64_t length; };
    const Case cases[] = {
        {"initial size larger than the used end", 512, 8, 0, 512, 8192},
        {"block size 0: no rounding", 0, 0, 0, 315, 315 + 512},
        {"exact sizes: the state block is its own size", 512, 0, 1, 512, 1024},
        {"exact sizes without blocks", 0, 0, 1, 315, 315 + 381},
    };
    for (const Case& c : cases) {
        std::string name = dir.file(std::string("f") + std::to_string(&c - cases));
        QelPageManager pm(name.c_str(), kClasses, 15, 20, c.initialKB, c.block, 5, c.exact);
        ASSERT_EQ(pm.ctError(), nullptr) << c.what << ": " << msgText(pm.ctError());
        EXPECT_EQ(pm.header()->headerAreaSize, c.area) << c.what;
        EXPECT_EQ(pm.fileLength().asInt64(), c.length) << c.what;
        EXPECT_EQ(pm.header()->current.offset.asInt64(), c.area) << c.what;
    }
}

// A store of exact sizes may have no size classes at all; it opens again
// and takes extents like any other.
TEST(PageFormat, AStoreWithoutSizeClassesOpensAgain) {
    TempDir dir;
    std::string name = dir.file("noclasses.pag");
    {
        QelPageManager pm(name.c_str(), nullptr, 0, 64, 0, 512, 5, 1);
        ASSERT_EQ(pm.ctError(), nullptr) << msgText(pm.ctError());
        ASSERT_EQ(pm.start(1), 1);
        QelPageExtent e;
        ASSERT_EQ(pm.allocate(700, e), nullptr);
        ASSERT_EQ(pm.ready(), nullptr);
        ASSERT_EQ(pm.commit(), nullptr);
    }
    QelPageManager again(name.c_str(), 1, 5);
    ASSERT_EQ(again.ctError(), nullptr) << msgText(again.ctError());
    long classes = -1;
    again.sizeClassCount(classes);
    EXPECT_EQ(classes, 0);
    EXPECT_EQ(again.exactSizes(), 1);
    EXPECT_EQ(again.start(1), 1);
}

TEST(PageFormat, CreationRefusals) {
    TempDir dir;
    std::string name = dir.file("exists.pag");
    {
        std::ofstream f(name, std::ios::binary);
        f << "precious";
    }
    QelPageManager* pm = createStore(name);
    EXPECT_EQ(code(pm->ctError()), kQelPsFileExists);
    delete pm;
    EXPECT_EQ(fileBytes(name), std::vector<unsigned char>({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));

    QelPageManager bad(dir.file("b500").c_str(), kClasses, 15, 20, 0, 500, 5, 0);
    ASSERT_EQ(code(bad.ctError()), kQelPsBadClass);  // 16 neither divides 500 nor is a multiple
    const uint32_t fit[] = {4, 20, 500, 1000};
    QelPageManager b2(dir.file("b500b").c_str(), fit, 4, 20, 0, 500, 5, 0);
    // With classes that pass the test, the block size itself is refused by the cache.
    VekMsg* m = b2.ctError();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsNoCache);
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(m->previous()->errorCode(), kQelPsBadBlockSize);
}

TEST(PageFormat, OpenRefusesAlteredBannerAndTruncatedHeader) {
    TempDir dir;
    std::string name = dir.file("banner.pag");
    delete createStore(name);
    putBytes(name, 4, "VEK Storage Manager V1.0");
    QelPageManager pm(name.c_str(), 1, 5);
    VekMsg* m = pm.ctError();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPsUnreadable);
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(m->previous()->errorCode(), kQelPsBadBanner);
    auto* args = dynamic_cast<VekArgsMsg*>(m->previous());
    ASSERT_NE(args, nullptr);
    EXPECT_STREQ(args->argument(0), "VEK Storage Manager V1.0");
    EXPECT_STREQ(args->argument(1), "VEK Storage Manager V2.0");

    std::string cut = dir.file("cut.pag");
    delete createStore(cut);
    std::filesystem::resize_file(cut, 200);
    QelPageManager pc(cut.c_str(), 1, 5);
    ASSERT_NE(pc.ctError(), nullptr);
    ASSERT_NE(pc.ctError()->previous(), nullptr);
    EXPECT_EQ(pc.ctError()->previous()->errorCode(), kQelPsHeaderRead);
}

TEST(PageFormat, CorruptHeaderFieldsAreRefused) {
    TempDir dir;
    struct Case { const char* what; long at; std::string bytes; };
    const Case cases[] = {
        {"state-block size not 321 + 4n", 102, std::string("\0\0\x01\x7e", 4)},
        {"state block inside the header area", 93, std::string("\0\0\0\0\x10", 5)},
        {"block size not a power of two", 84, std::string("\0\0\x01\xf4", 4)},
        {"class count differs from the header", 512 + 317, std::string("\0\0\0\x0e", 4)},
        {"classes out of order", 512 + 321, std::string("\0\0\x10\0", 4)},
    };
    for (const Case& c : cases) {
        std::string name = dir.file(std::string("c") + std::to_string(&c - cases));
        delete createStore(name);
        putBytes(name, c.at, c.bytes);
        QelPageManager pm(name.c_str(), 1, 5);
        EXPECT_EQ(code(pm.ctError()), kQelPsUnreadable) << c.what;
    }
}

TEST(PageFormat, HasChangedOncePerForeignCommit) {
    TempDir dir;
    std::string name = dir.file("changed.pag");
    delete createStore(name);
    QelPageManager reader(name.c_str(), 0, 5);
    ASSERT_EQ(reader.ctError(), nullptr);
    uint32_t stamp = reader.header()->commitTime;
    EXPECT_EQ(reader.hasChanged(stamp), 0);
    {
        QelPageManager writer(name.c_str(), 1, 5);
        ASSERT_EQ(writer.start(1), 1);
        ASSERT_EQ(writer.putNamedRecord("k", 2, "v", 1), nullptr);
        ASSERT_EQ(writer.ready(), nullptr);
        // Make sure the stamp moves even within the second of creation.
        const_cast<QelPageHeader*>(writer.header())->commitTime = stamp + 7;
        ASSERT_EQ(writer.commit(), nullptr);
    }
    EXPECT_EQ(reader.hasChanged(stamp), 1);
    EXPECT_EQ(stamp, reader.header()->commitTime + 7);
    EXPECT_EQ(reader.hasChanged(stamp), 0);
}

// The 5-byte offset form: 7 high bits (sign bit 0x80), then 32 low bits.
int64_t off5(const std::vector<unsigned char>& b, size_t at) {
    return (int64_t{b[at] & 0x7F} << 32) | be32(b, at + 1);
}

// The catalogue, the free-list table and the free-list pages, decoded here
// from the file's bytes as they are laid out, agree with what the store
// holds: records in key order with their lengths, one table entry per
// class, pages of a count, a next page and 5-byte offsets.
// Two transactions: records "b" and "a" and three extents of 4096 bytes,
// then the extents released; the extents' offsets in x.
void storeThenRelease(QelPageManager& pm, QelPageExtent (&x)[3]) {
    ASSERT_EQ(pm.start(1), 1);
    ASSERT_EQ(pm.putNamedRecord("b", 2, "22", 2), nullptr);
    ASSERT_EQ(pm.putNamedRecord("a", 2, "1", 1), nullptr);
    for (QelPageExtent& e : x) ASSERT_EQ(pm.allocate(4096, e), nullptr);
    ASSERT_EQ(pm.ready(), nullptr);
    ASSERT_EQ(pm.commit(), nullptr);
    ASSERT_EQ(pm.start(1), 1);
    for (QelPageExtent& e : x) ASSERT_EQ(pm.release(e), nullptr);
    ASSERT_EQ(pm.ready(), nullptr);
    ASSERT_EQ(pm.commit(), nullptr);
}

TEST(PageFormat, CatalogueAndFreeListsAreStoredAsLaidOut) {
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    const std::string name = "faultfs:layout";
    QelPageManager* pm = createStore(name);
    ASSERT_EQ(pm->ctError(), nullptr);
    QelPageExtent x[3];
    storeThenRelease(*pm, x);
    // What a transaction frees waits one commit for the readers of the
    // state before it (none here): the next transaction lists it.
    ASSERT_EQ(pm->start(1), 1);
    ASSERT_EQ(pm->ready(), nullptr);
    ASSERT_EQ(pm->commit(), nullptr);

    std::vector<unsigned char> f = fs.synced(name);
    const int64_t state = off5(f, 93);
    EXPECT_EQ(be32(f, static_cast<size_t>(state) + 260), 1u) << "consistent";
    EXPECT_EQ(be32(f, static_cast<size_t>(state) + 268), 2u) << "two records";

    // Catalogue: total length, then key length, data length, key, data.
    const size_t cat = static_cast<size_t>(off5(f, static_cast<size_t>(state) + 272));
    EXPECT_EQ(be32(f, static_cast<size_t>(state) + 277), 32u) << "27 bytes in their class";
    const unsigned char golden[27] = {0, 0, 0, 27, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, '1',
                                      0, 0, 0, 2, 0, 0, 0, 2, 'b', 0, '2', '2'};
    EXPECT_TRUE(std::equal(golden, golden + 27, f.begin() + static_cast<long>(cat))) << "catalogue bytes";

    // A chain of free-list pages: count, next page, the offsets; the rest
    // of the 512-byte page zero. Its blocks go into the set.
    std::set<std::pair<int, int64_t>> decoded;
    auto chain = [&](const std::string& what, int c, size_t entry) {
        int64_t page = off5(f, entry);
        const int64_t bottom = off5(f, entry + 5);
        const uint32_t count = be32(f, entry + 10);
        uint32_t seen = 0;
        int64_t last = 0;
        while (page != 0 && seen <= count) {
            size_t p = static_cast<size_t>(page);
            uint32_t n = be32(f, p);
            ASSERT_LE(n, 20u) << what;
            for (uint32_t i = 0; i < n; ++i) decoded.insert({c, off5(f, p + 9 + 5 * i)});
            EXPECT_TRUE(std::all_of(f.begin() + static_cast<long>(p + 9 + 5 * n), f.begin() + static_cast<long>(p + 512),
                                    [](unsigned char b) { return b == 0; }))
                << what;
            seen += n;
            last = page;
            page = off5(f, p + 4);
        }
        EXPECT_EQ(seen, count) << what;
        if (count) {
            EXPECT_EQ(last, bottom) << what;
        }
    };
    // Free-list table: per class, top page, bottom page, count.
    const size_t table = static_cast<size_t>(off5(f, static_cast<size_t>(state) + 295));
    EXPECT_EQ(be32(f, static_cast<size_t>(state) + 300), 256u) << "14 x 15 = 210 bytes in their class";
    for (int c = 0; c < 15; ++c) chain("class " + std::to_string(c), c, table + 14 * static_cast<size_t>(c));
    for (const QelPageExtent& e : x) EXPECT_EQ(decoded.count({8, e.offset.asInt64()}), 1u) << e.text();

    // Deferred groups, named by the reserved extent and counted in the
    // reserved word: per group its tag, then a free-list table entry per
    // class. The last transaction freed the state block before it: one
    // group of one 512-byte block, tagged with the state it made (the
    // fourth commit of the file, sequence 3).
    const size_t groups = static_cast<size_t>(off5(f, static_cast<size_t>(state) + 304));
    ASSERT_EQ(be32(f, static_cast<size_t>(state) + 313), 1u) << "one deferred group";
    EXPECT_EQ(be32(f, static_cast<size_t>(state) + 309), 256u) << "4 + 210 bytes in their class";
    EXPECT_EQ(be32(f, groups), 3u) << "tag";
    const size_t before = decoded.size();
    for (int c = 0; c < 15; ++c)
        chain("deferred class " + std::to_string(c), c, groups + 4 + 14 * static_cast<size_t>(c));
    EXPECT_EQ(decoded.size(), before + 1);
    EXPECT_EQ(be32(f, groups + 4 + 14 * 5 + 10), 1u) << "the old state block, of class 512";

    std::set<std::pair<int, int64_t>> walked;
    ASSERT_EQ(pm->start(0), 1);
    ASSERT_EQ(pm->walkFreeLists(
                  [](void* p, int kind, int c, const QelPageExtent& e) {
                      if (kind == 0) static_cast<std::set<std::pair<int, int64_t>>*>(p)->insert({c, e.offset.asInt64()});
                  },
                  &walked),
              nullptr);
    ASSERT_EQ(pm->commit(), nullptr);
    EXPECT_EQ(decoded, walked);
    delete pm;
}

// Every stored field of the header and the state block is checked against
// its range and the file's geometry when the file is opened: a damaged
// value is refused with 352341 naming the field, before anything is
// allocated by it (the free-list page size with a flipped high byte would
// have made the first write start allocate 3.4 GB).
TEST(PageFormat, EveryStoredFieldIsCheckedWhenRead) {
    TempDir dir;
    const std::string base = dir.file("base.pag");
    {
        std::unique_ptr<QelPageManager> pm(createStore(base));
        QelPageExtent x[3];
        storeThenRelease(*pm, x);
        ASSERT_EQ(pm->deferredGroupCount(), 1u);
    }
    const std::vector<unsigned char> image = fileBytes(base);
    const long state = static_cast<long>(off5(image, 93));
    auto five = [](long v) {
        std::string b(5, '\0');
        for (int i = 4; i >= 1; --i, v >>= 8) b[static_cast<size_t>(i)] = static_cast<char>(v & 0xff);
        return b;
    };
    struct Case { long at; std::string bytes; const char* field; };
    const Case cases[] = {
        {80, std::string("\xcc", 1), "free-list page size"},
        {80, std::string("\0\0\x04\0", 4), "free-list page size"},  // not the class of 5 x 20 + 9
        {0, std::string("\0\0\x04\0", 4), "header-area size"},
        {72, std::string("\0\0\0\x02", 4), "exact-size flag"},
        {76, std::string("\x01\0\0\0", 4), "entries per free-list page"},
        {84, std::string("\0\x20\0\0", 4), "block size"},
        {88, std::string("\x80\0\0\0\x01", 5), "initial size"},
        {98, std::string("\x10\0\0\0", 4), "current state block"},
        {106, std::string("\0\0\0\x10\0\x7f\0\0\0", 9), "pending state block"},
        {125, std::string("\x01", 1), "reserved"},
        {state + 260, std::string("\0\0\0\x07", 4), "state code"},
        {state + 264, std::string("\x7f\0\0\0", 4), "free bytes"},
        {state + 268, std::string("\0\x01\0\0", 4), "catalogue entries"},
        {state + 277, std::string("\0\xff\xff\xff", 4), "catalogue"},
        {state + 281, std::string("\0\0\0\0", 4), "format word"},
        {state + 285, std::string("\0\x7f\0\0\0", 5), "wasted bytes"},
        {state + 290, std::string("\0\0\0\0\x10", 5), "used end"},      // inside the header area
        {state + 290, five(state + 100), "state block"},  // the state's own block past it
        {state + 295, std::string("\0\x7f\0\0\0", 5), "free-list table"},
        {state + 309, std::string("\0\0\0\x08", 4), "deferred table"},
        {state + 313, std::string("\0\0\0\x41", 4), "deferred groups"},
        {state + 313, std::string("\0\0\0\0", 4), "deferred groups"},  // a table without groups
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.field) + " at " + std::to_string(c.at);
        std::string name = dir.file("c" + std::to_string(&c - cases));
        std::filesystem::copy_file(base, name);
        putBytes(name, c.at, c.bytes);
        QelPageManager pm(name.c_str(), 1, 5);
        VekMsg* m = pm.ctError();
        ASSERT_NE(m, nullptr) << what;
        EXPECT_EQ(m->errorCode(), kQelPsUnreadable) << what;
        ASSERT_NE(m->previous(), nullptr) << what;
        EXPECT_EQ(m->previous()->errorCode(), kQelPsFieldRange) << what << ": " << msgText(m);
        auto* args = dynamic_cast<VekArgsMsg*>(m->previous());
        ASSERT_NE(args, nullptr) << what;
        EXPECT_STREQ(args->argument(1), c.field) << what;
    }
    // The sound file opens, and its deferred group is reused by the next
    // write transaction.
    QelPageManager pm(base.c_str(), 1, 5);
    ASSERT_EQ(pm.ctError(), nullptr) << msgText(pm.ctError());
    ASSERT_EQ(pm.start(1), 1);
    ASSERT_EQ(pm.ready(), nullptr);
    ASSERT_EQ(pm.commit(), nullptr);
    EXPECT_EQ(pm.deferredGroupCount(), 1u);  // the new one, of the block before
}

TEST(PageFormat, StoredFormsOfExtentsRoundTrip) {
    unsigned char b[9];
    QelInteropBuffer w(b, 9);
    QelPageExtent e{VekFileOffset::fromInt64((int64_t{0x12} << 32) | 0x3456789A), 0xDEADBEEF};
    Put(w, e);
    ASSERT_TRUE(w.isOk());
    const unsigned char want[9] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(std::memcmp(b, want, 9), 0);
    QelInteropBuffer r(b, 9);
    QelPageExtent back;
    Get(r, back);
    EXPECT_TRUE(back == e);
    QelInteropBuffer shortBuf(b, 8);
    QelPageExtent none;
    Get(shortBuf, none);
    EXPECT_FALSE(shortBuf.isOk());
    EXPECT_TRUE(none.none());
    EXPECT_EQ(e.text(), std::to_string((int64_t{0x12} << 32) | 0x3456789A) + ":" + std::to_string(0xDEADBEEFu));
}

}  // namespace
