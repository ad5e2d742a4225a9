// The temporary store: the memory variant's handle table, the file
// variant's first-fit placement, merging of holes, refusals, reopen, the
// scratch file's life, and the library-wide object's shared store.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/files/localfile.h"
#include "library/libraryglobal.h"
#include "qel/filehelpers.h"
#include "qel/system_strings.h"
#include "storage/tempstore.h"
#include "qel/vekfile.h"
#include "support/console_capture.h"
#include "support/faultfile.h"
#include "support/installation.h"
#include "support/scratch_dir.h"

static_assert(sizeof(QelTempHandle) == sizeof(void*), "memory handles carry whole addresses");

namespace {

// The file store's entry list takes its node-block size from system string
// 122: the installation's system strings are loaded for these tests (the
// unconfigured case has a test program of its own).
bool setting122() {
    useInstalledSettings();
    const char* s = vkstring(122);
    return s && std::atol(s) > 0;
}
#define NEEDS_FILE_STORE()                                                              \
    do {                                                                                \
        if (!setting122()) GTEST_SKIP() << "system string 122 holds no positive number"; \
    } while (0)

int32_t code(VekMsg* m) { return m ? m->errorCode() : 0; }
std::string arg(VekMsg* m, int i) {
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    const char* s = a ? a->argument(i) : nullptr;
    return s ? s : "";
}

std::string bytes(size_t n, char c) { return std::string(n, c); }

struct E {
    int free;
    int32_t offset;
    int32_t length;
    bool operator==(const E& o) const {
        return free == o.free && offset == o.offset && length == o.length;
    }
};
std::ostream& operator<<(std::ostream& os, const E& e) {
    return os << "{" << (e.free ? "free" : "used") << " " << e.offset << "+" << e.length << "}";
}

std::vector<E> entries(const QelFileTempStore& s) {
    std::vector<E> out;
    QelFileTempStore::Entry e;
    for (long i = 0; s.entryAt(i, e); ++i) out.push_back({e.free, e.offset, e.length});
    return out;
}

class FileStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        NEEDS_FILE_STORE();
        name = dir.file("scratch.tmp");
        VekMsg* r = nullptr;
        QelTempStore* s = QelTempStore::create(r, name);
        ASSERT_EQ(r, nullptr);
        store = dynamic_cast<QelFileTempStore*>(s);
        ASSERT_NE(store, nullptr);
    }
    void TearDown() override { delete store; }

    QelTempHandle put(const std::string& data) {
        QelTempHandle h = -7;
        EXPECT_EQ(store->put(data.data(), static_cast<long>(data.size()), &h), nullptr);
        return h;
    }
    std::string get(QelTempHandle h, long wanted) {
        std::string buf(static_cast<size_t>(wanted), '\0');
        long got = -1;
        EXPECT_EQ(store->get(h, buf.data(), wanted, &got), nullptr);
        buf.resize(static_cast<size_t>(got < 0 ? 0 : got));
        return buf;
    }
    long fileLength() { return binaryFileSize(name.c_str()); }

    ScratchDir dir;
    std::string name;
    QelFileTempStore* store = nullptr;
};

}  // namespace

// ---- Memory variant -------------------------------------------------------------------------

TEST(MemTempStore, PutGetUpdateAndTheStoredLength) {
    VekMsg* r = nullptr;
    QelTempStore* s = QelTempStore::create(r, "");
    ASSERT_EQ(r, nullptr);
    ASSERT_NE(dynamic_cast<QelMemTempStore*>(s), nullptr);

    QelTempHandle h = 0;
    ASSERT_EQ(s->put("hello world", 11, &h), nullptr);
    char buf[32] = {};
    long got = 0;
    // More than stored: the stored length comes back, and nothing beyond
    // the blob reaches the buffer.
    std::memset(buf, '#', sizeof buf);
    ASSERT_EQ(s->get(h, buf, sizeof buf, &got), nullptr);
    EXPECT_EQ(got, 11);
    EXPECT_EQ(std::string(buf, 11), "hello world");
    EXPECT_EQ(std::string(buf + 11, sizeof buf - 11), std::string(sizeof buf - 11, '#'));
    ASSERT_EQ(s->get(h, buf, 5, &got), nullptr);
    EXPECT_EQ(got, 5);

    EXPECT_EQ(s->update(h, "HELLO", 5), nullptr);
    ASSERT_EQ(s->get(h, buf, 11, &got), nullptr);
    EXPECT_EQ(std::string(buf, 11), "HELLO world");
    // Longer than the blob: refused, the blob unchanged.
    VekMsg* m = s->update(h, "0123456789AB", 12);
    EXPECT_EQ(code(m), kTempErrLength);
    EXPECT_EQ(arg(m, 1), "12");
    EXPECT_EQ(arg(m, 2), "11");
    ASSERT_EQ(s->get(h, buf, 11, &got), nullptr);
    EXPECT_EQ(std::string(buf, 11), "HELLO world");

    EXPECT_EQ(s->reopen("anything"), nullptr);
    delete s;
}

TEST(MemTempStore, RefusesHandlesItDoesNotHold) {
    QelMemTempStore s;
    QelTempHandle a = 0, b = 0;
    ASSERT_EQ(s.put("aaaa", 4, &a), nullptr);
    ASSERT_EQ(s.put("bbbb", 4, &b), nullptr);
    EXPECT_EQ(s.blobCount(), 2);
    EXPECT_EQ(s.free(a), nullptr);
    EXPECT_EQ(s.blobCount(), 1);

    char buf[4];
    long got = 0;
    // Freed twice, read after free, a foreign address, an address inside a blob.
    int local = 0;
    const QelTempHandle refused[] = {a, reinterpret_cast<QelTempHandle>(&local), b + 1, -1, 0};
    for (QelTempHandle h : refused) {
        EXPECT_EQ(code(s.free(h)), kTempErrNoBlob) << h;
        EXPECT_EQ(code(s.get(h, buf, 4, &got)), kTempErrNoBlob) << h;
        EXPECT_EQ(code(s.update(h, "x", 1)), kTempErrNoBlob) << h;
    }
    EXPECT_EQ(arg(s.free(-1), 0), "-1");
    // Nothing to store, or a negative read.
    QelTempHandle h = 0;
    EXPECT_EQ(code(s.put("x", 0, &h)), kTempErrLength);
    EXPECT_EQ(code(s.get(b, buf, -1, &got)), kTempErrLength);
    EXPECT_EQ(s.blobCount(), 1);
    // b is left for the destructor to free (a leak check would catch it).
}

TEST(TempStoreCreate, AnErrorAlreadyHeldMakesNothing) {
    VekMsg* r = VekError(kVekErrOutOfMemory, nullptr);
    EXPECT_EQ(QelTempStore::create(r, ""), nullptr);
    EXPECT_EQ(code(r), kVekErrOutOfMemory);
}

// ---- File variant ---------------------------------------------------------------------------

TEST_F(FileStoreTest, FirstFitSplitsAHoleAndLeavesTheRestFree) {
    QelTempHandle a = put(bytes(100, 'a'));
    QelTempHandle b = put(bytes(50, 'b'));
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 100);
    ASSERT_EQ(store->free(a), nullptr);
    QelTempHandle c = put(bytes(60, 'c'));
    EXPECT_EQ(c, 0);
    EXPECT_EQ(entries(*store), (std::vector<E>{{0, 0, 60}, {1, 60, 40}, {0, 100, 50}}));
    EXPECT_EQ(fileLength(), 150);
    EXPECT_EQ(get(c, 60), bytes(60, 'c'));
    EXPECT_EQ(get(b, 50), bytes(50, 'b'));
    // A blob that fits no hole goes to the end of the file.
    QelTempHandle d = put(bytes(41, 'd'));
    EXPECT_EQ(d, 150);
    // One that fits the hole exactly takes it whole.
    QelTempHandle e = put(bytes(40, 'e'));
    EXPECT_EQ(e, 60);
    EXPECT_EQ(entries(*store), (std::vector<E>{{0, 0, 60}, {0, 60, 40}, {0, 100, 50}, {0, 150, 41}}));
}

TEST_F(FileStoreTest, FreedNeighboursMerge) {
    QelTempHandle h[5];
    for (int i = 0; i < 5; ++i) h[i] = put(bytes(10 * (i + 1), static_cast<char>('0' + i)));
    // Offsets 0, 10, 30, 60, 100; the file is 150 bytes.
    ASSERT_EQ(store->free(h[0]), nullptr);
    ASSERT_EQ(store->free(h[1]), nullptr);  // joins the hole before it
    EXPECT_EQ(entries(*store), (std::vector<E>{{1, 0, 30}, {0, 30, 30}, {0, 60, 40}, {0, 100, 50}}));
    ASSERT_EQ(store->free(h[3]), nullptr);
    ASSERT_EQ(store->free(h[2]), nullptr);  // holes on both sides: one hole of all three
    EXPECT_EQ(entries(*store), (std::vector<E>{{1, 0, 100}, {0, 100, 50}}));
    ASSERT_EQ(store->free(h[4]), nullptr);
    EXPECT_EQ(entries(*store), (std::vector<E>{{1, 0, 150}}));
    // The file never shrinks, and the hole serves the next blobs.
    EXPECT_EQ(fileLength(), 150);
    EXPECT_EQ(put(bytes(150, 'z')), 0);
    EXPECT_EQ(fileLength(), 150);
}

TEST_F(FileStoreTest, AFreeBeforeAHoleMergesForward) {
    QelTempHandle a = put(bytes(10, 'a'));
    QelTempHandle b = put(bytes(10, 'b'));
    QelTempHandle c = put(bytes(10, 'c'));
    ASSERT_EQ(store->free(b), nullptr);
    ASSERT_EQ(store->free(a), nullptr);
    EXPECT_EQ(entries(*store), (std::vector<E>{{1, 0, 20}, {0, 20, 10}}));
    EXPECT_EQ(get(c, 10), bytes(10, 'c'));
}

TEST_F(FileStoreTest, PagesOfOneSizeReuseTheirSpace) {
    std::vector<QelTempHandle> h;
    for (int i = 0; i < 8; ++i) h.push_back(put(bytes(512, static_cast<char>('a' + i))));
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(store->free(h[round % 8]), nullptr);
        h[round % 8] = put(bytes(512, static_cast<char>('A' + round % 26)));
    }
    EXPECT_EQ(fileLength(), 8 * 512);
    EXPECT_EQ(store->entryCount(), 8);
}

TEST_F(FileStoreTest, GetUpdateAndTheStoredLength) {
    QelTempHandle a = put("0123456789");
    QelTempHandle b = put("abcdefghij");
    EXPECT_EQ(get(a, 100), "0123456789");  // more than stored: the stored length
    {
        // and nothing of the next blob reaches the buffer.
        std::string buf(100, '#');
        long got = -1;
        ASSERT_EQ(store->get(a, buf.data(), 100, &got), nullptr);
        EXPECT_EQ(got, 10);
        EXPECT_EQ(buf, "0123456789" + std::string(90, '#'));
    }
    EXPECT_EQ(get(a, 4), "0123");
    EXPECT_EQ(get(a, 0), "");
    EXPECT_EQ(store->update(a, "XYZ", 3), nullptr);
    EXPECT_EQ(get(a, 10), "XYZ3456789");
    // Longer than the blob would run into b: refused, nothing written.
    VekMsg* m = store->update(a, "01234567890", 11);
    EXPECT_EQ(code(m), kTempErrLength);
    EXPECT_EQ(get(a, 10), "XYZ3456789");
    EXPECT_EQ(get(b, 10), "abcdefghij");
    char c;
    long got;
    EXPECT_EQ(code(store->get(a, &c, -1, &got)), kTempErrLength);
    QelTempHandle h;
    EXPECT_EQ(code(store->put("x", 0, &h)), kTempErrLength);
}

TEST_F(FileStoreTest, HandlesThatNameNoBlobAreRefused) {
    QelTempHandle a = put(bytes(100, 'a'));
    QelTempHandle b = put(bytes(100, 'b'));
    ASSERT_EQ(store->free(b), nullptr);
    const std::vector<E> before = entries(*store);
    char buf[8];
    long got;
    // -1, inside a blob, a freed blob (twice), past the file, beyond 32 bits.
    const QelTempHandle refused[] = {-1, 5, b, 1000, (QelTempHandle{1} << 32)};
    for (QelTempHandle h : refused) {
        VekMsg* m = store->free(h);
        EXPECT_EQ(code(m), kTempErrNoBlob) << h;
        EXPECT_EQ(arg(m, 0), std::to_string(h));
        EXPECT_EQ(code(store->get(h, buf, 8, &got)), kTempErrNoBlob) << h;
        EXPECT_EQ(code(store->update(h, "x", 1)), kTempErrNoBlob) << h;
    }
    EXPECT_EQ(entries(*store), before);
    EXPECT_EQ(get(a, 3), "aaa");
}

TEST_F(FileStoreTest, TheScratchFileIsNeverSynced) {
    uint64_t syncs = TEST_vkLocalSyncCount();
    QelTempHandle a = put(bytes(4096, 'a'));
    ASSERT_EQ(store->update(a, "b", 1), nullptr);
    put(bytes(10, 'c'));
    EXPECT_EQ(TEST_vkLocalSyncCount(), syncs);
}

TEST_F(FileStoreTest, TheFileNeverPassesTwoGigabytes) {
    QelTempHandle h;
    VekMsg* m = store->put("x", QelFileTempStore::kMaxFileBytes + 1, &h);
    EXPECT_EQ(code(m), kTempErrFileFull);
    EXPECT_EQ(arg(m, 0), name);
    // Near the limit (a sparse file): what passes it is refused, what fits is
    // still stored, and no offset wraps.
    QelTempHandle a = put(bytes(16, 'a'));
    EXPECT_EQ(a, 0);
    {
        VekAbsBinaryFile* f = nullptr;
        ASSERT_EQ(VekBinaryFileOpenReadWrite(name.c_str(), f), nullptr);
        ASSERT_EQ(f->setLength(VekFileOffset::fromInt64(QelFileTempStore::kMaxFileBytes - 8)), nullptr);
        delete f;
    }
    EXPECT_EQ(code(store->put(bytes(9, 'b').data(), 9, &h)), kTempErrFileFull);
    QelTempHandle c = put(bytes(8, 'c'));
    EXPECT_EQ(c, QelFileTempStore::kMaxFileBytes - 8);
    EXPECT_EQ(get(c, 8), bytes(8, 'c'));
    EXPECT_EQ(code(store->put("d", 1, &h)), kTempErrFileFull);
    EXPECT_EQ(get(a, 16), bytes(16, 'a'));
}

TEST_F(FileStoreTest, ReopenCarriesEveryBlobToTheNewFile) {
    QelTempHandle a = put(bytes(30, 'a'));
    QelTempHandle b = put(bytes(20, 'b'));
    QelTempHandle c = put(bytes(10, 'c'));
    ASSERT_EQ(store->free(b), nullptr);
    const std::vector<E> before = entries(*store);

    // An empty name changes nothing.
    EXPECT_EQ(store->reopen(""), nullptr);
    EXPECT_EQ(store->fileName(), name);

    std::string moved = dir.file("moved.tmp");
    ASSERT_EQ(store->reopen(moved), nullptr);
    EXPECT_EQ(store->fileName(), moved);
    EXPECT_EQ(entries(*store), before);
    EXPECT_EQ(get(a, 30), bytes(30, 'a'));
    EXPECT_EQ(get(c, 10), bytes(10, 'c'));
    EXPECT_EQ(binaryFileSize(moved.c_str()), 60);
    // The old file stays for whoever else uses it.
    EXPECT_TRUE(ScratchDir::present(name));
    // Work goes on in the new file: the hole is reused there.
    QelTempHandle d = put(bytes(20, 'd'));
    EXPECT_EQ(d, b);
    EXPECT_EQ(ScratchDir::contents(moved).substr(30, 20), bytes(20, 'd'));
    EXPECT_EQ(ScratchDir::contents(name).substr(30, 20), bytes(20, 'b'));

    // A target that exists empty (as a unique-name maker leaves it) is fine.
    std::string made = dir.put("made.tmp", "");
    ASSERT_EQ(store->reopen(made), nullptr);
    EXPECT_EQ(get(d, 20), bytes(20, 'd'));

    delete store;
    store = nullptr;
    EXPECT_FALSE(ScratchDir::present(made));  // the current file goes with the store
    EXPECT_TRUE(ScratchDir::present(moved));
}

TEST_F(FileStoreTest, ReopenRefusesATargetThatHoldsBytes) {
    QelTempHandle a = put(bytes(30, 'a'));
    std::string other = dir.put("other.dat", "somebody's data");
    VekMsg* m = store->reopen(other);
    EXPECT_EQ(code(m), kTempErrReopen);
    EXPECT_EQ(arg(m, 0), name);
    EXPECT_EQ(arg(m, 1), other);
    EXPECT_EQ(ScratchDir::contents(other), "somebody's data");
    EXPECT_EQ(store->fileName(), name);
    EXPECT_EQ(get(a, 30), bytes(30, 'a'));
}

TEST_F(FileStoreTest, ReopenIntoAnUnwritablePlaceFails) {
    QelTempHandle a = put(bytes(30, 'a'));
    std::string nowhere = dir.file("no/such/dir/x.tmp");
    {
        ConsoleCapture quiet;
        EXPECT_EQ(code(store->reopen(nowhere)), kTempErrReopen);
    }
    EXPECT_EQ(store->fileName(), name);
    EXPECT_EQ(get(a, 30), bytes(30, 'a'));
}

TEST_F(FileStoreTest, TheStoreRemovesItsScratchFile) {
    put("x");
    EXPECT_TRUE(ScratchDir::present(name));
    delete store;
    store = nullptr;
    EXPECT_FALSE(ScratchDir::present(name));
}

TEST(FileTempStore, AnExistingNameIsRefused) {
    NEEDS_FILE_STORE();
    ScratchDir dir;
    std::string name = dir.put("taken.tmp", "keep me");
    VekMsg* r = nullptr;
    EXPECT_EQ(QelTempStore::create(r, name), nullptr);
    EXPECT_EQ(code(r), kVekErrFileExists);
    EXPECT_EQ(ScratchDir::contents(name), "keep me");
}

// ---- A failing disk under the scratch file --------------------------------------------------

TEST(FileTempStoreFaults, AFailedPutGivesItsSpaceBack) {
    NEEDS_FILE_STORE();
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    const std::string name = "faultfs:scratch.tmp";
    VekMsg* r = nullptr;
    auto* s = dynamic_cast<QelFileTempStore*>(QelTempStore::create(r, name));
    ASSERT_NE(s, nullptr);
    QelTempHandle a = 0, b = 0, h = 0;
    ASSERT_EQ(s->put("0123456789", 10, &a), nullptr);
    ASSERT_EQ(s->put("abcdefghij", 10, &b), nullptr);
    ASSERT_EQ(s->free(a), nullptr);
    const std::vector<E> before = entries(*s);

    // Into the hole: the write fails, the hole stays.
    fs.failAt(FaultFs::kWrite, 1);
    EXPECT_NE(s->put("xxxxxxxxxx", 10, &h), nullptr);
    EXPECT_EQ(entries(*s), before);
    // The file cannot grow: nothing changes.
    fs.failAt(FaultFs::kWrite, 1);
    EXPECT_NE(s->put(bytes(20, 'y').data(), 20, &h), nullptr);
    EXPECT_EQ(entries(*s), before);
    EXPECT_EQ(fs.contents(name).size(), 20u);
    // The file grew but the write failed: the new space becomes a hole.
    fs.failAt(FaultFs::kWrite, 2);
    EXPECT_NE(s->put(bytes(20, 'y').data(), 20, &h), nullptr);
    EXPECT_EQ(entries(*s), (std::vector<E>{{1, 0, 10}, {0, 10, 10}, {1, 20, 20}}));
    ASSERT_EQ(s->put(bytes(20, 'z').data(), 20, &h), nullptr);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(fs.contents(name).size(), 40u);

    char buf[10];
    long got = 0;
    fs.failAt(FaultFs::kRead, 1);
    EXPECT_NE(s->get(b, buf, 10, &got), nullptr);
    ASSERT_EQ(s->get(b, buf, 10, &got), nullptr);
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
    delete s;
    EXPECT_FALSE(fs.exists(name));
    fs.reset();
}

// ---- The library-wide object's store --------------------------------------------------------

TEST(LibraryTempStore, TheLibraryObjectOwnsTheSharedStore) {
    EXPECT_EQ(libraryTempStore(), nullptr);
    auto* global = new QelLibraryGlobal("", "");
    EXPECT_EQ(libraryTempStore(), nullptr);
    VekMsg* r = nullptr;
    QelTempStore* s = QelTempStore::create(r, "");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(global->adoptTempStore(s), 1);
    EXPECT_EQ(libraryTempStore(), s);
    QelTempStore* second = QelTempStore::create(r, "");
    EXPECT_EQ(global->adoptTempStore(second), 0);  // the first stays
    EXPECT_EQ(libraryTempStore(), s);
    delete second;
    QelTempHandle h;
    ASSERT_EQ(s->put("blob", 4, &h), nullptr);  // freed with the store
    delete global;
    EXPECT_EQ(libraryTempStore(), nullptr);
}

TEST(LibraryTempStore, AFileStoreLeavesWithTheLibraryObject) {
    NEEDS_FILE_STORE();
    ScratchDir dir;
    std::string name = dir.file("shared.tmp");
    auto* global = new QelLibraryGlobal("", "");
    VekMsg* r = nullptr;
    QelTempStore* s = QelTempStore::create(r, name);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(global->adoptTempStore(s), 1);
    EXPECT_TRUE(ScratchDir::present(name));
    delete global;
    EXPECT_FALSE(ScratchDir::present(name));
}
