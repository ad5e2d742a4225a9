// A database read while another handle commits: the current search result
// and a held result handle read their documents, keys and hits in the state
// the hits came from, a new search reads the latest one, the space a held
// state keeps is reused once it is let go, and a damaged store header is
// refused at open before anything is allocated by it.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "env_support.h"
#include "qel/system_strings.h"
#include "qel25m.h"
#include "support/scratch_dir.h"

namespace {

using envtest::Sent;

// Two environments over one database: the writer's handle (open for
// update) and the reader's (open for reading) are opens of their own, as in
// two processes.
class ReadersTest : public ::testing::Test {
protected:
    void SetUp() override {
        Sent::now().clear();
        writerEnv = envtest::startEnvironment(dir.path());
        readerEnv = envtest::startEnvironment(dir.path());
        ASSERT_TRUE(writerEnv && readerEnv);
        sDBSTATUStag st;
        std::memset(&st, 0, sizeof st);
        std::snprintf(st.name, sizeof st.name, "shared");
        std::snprintf(st.path, sizeof st.path, "%s", dir.file("shared").c_str());
        ASSERT_EQ(sCreateDB(writerEnv, nullptr, &st), 1);
        writer = st.db;
        ASSERT_EQ(sAddDBL(readerEnv, "shared", dir.file("shared").c_str(), nullptr), 1);
        ASSERT_EQ(sOpenDB(readerEnv, "shared", nullptr, 0, &st), 1);
        reader = st.db;
        commit({}, 20);  // documents 1 .. 20, files f1 .. f20
    }
    void TearDown() override {
        if (readerEnv) sQuit(readerEnv);
        if (writerEnv) sQuit(writerEnv);
    }
    // One update: the documents removed, then count new files added (each
    // "fN.txt" whose first line names N).
    void commit(const std::vector<long>& removed, int count) {
        long code = 0;
        sTRANSACTIONtag* t = sStartTransDB(writer, 1, &code);
        ASSERT_NE(t, nullptr) << code;
        for (long d : removed) ASSERT_GT(sDelRecordDB(t, d), 0) << d;
        for (int i = 0; i < count; ++i) {
            const long n = ++files;
            const std::string name = "f" + std::to_string(n) + ".txt";
            dir.put(name, "file" + std::to_string(n) + " common words\nsecond line\n");
            sSTORAGEKEYtag k = envtest::containerKeys(name);
            const long doc = sAddRecordDB(t, &k);
            ASSERT_GT(doc, 0);
            live.push_back(doc);
        }
        sTRANSSTATtag s;
        ASSERT_GT(sProcessTransDB(t), 0);
        ASSERT_GT(sReadyCommitTransDB(t), 0);
        ASSERT_GT(sCommitTransDB(t, &s), 0);
    }
    // Replaces the oldest count documents by as many new ones.
    void replace(int count) {
        std::vector<long> gone(live.begin(), live.begin() + count);
        live.erase(live.begin(), live.begin() + count);
        commit(gone, count);
    }
    long storeSize() {
        struct stat st;
        return ::stat((dir.file("shared") + vkstring(25)).c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
    }
    // The document opens, and its first line names the file its keys name.
    std::string opensAsNamed(long doc) {
        sDOCtag rec;
        std::memset(&rec, 0, sizeof rec);
        if (sSeekToDocDB(reader, doc, &rec) != 1) return "document " + std::to_string(doc) + " does not open";
        char line[256];
        if (sGetDocLineDB(reader, 0, line, sizeof line) < 0) return "no first line";
        sSTORAGEKEYtag keys;
        std::memset(&keys, 0, sizeof keys);
        if (sGetDocKeysDB(reader, doc, &keys) != 1) return "no keys";
        long inLine = -1, inKeys = -2;
        std::sscanf(line, "file%ld", &inLine);
        std::sscanf(keys.containerKey, "f%ld.txt", &inKeys);
        if (inLine != inKeys) return std::string("opened ") + line + " for " + keys.containerKey;
        return "";
    }
    std::vector<long> hitsOf(QelHistoryResult* r) {
        const long n = sNumSearchResultDB(r);
        std::vector<sSEARCHHITtag> items(static_cast<size_t>(n > 0 ? n : 1));
        std::vector<long> out;
        const long got = sGetNSearchResultDB(r, 0, items.data(), n);
        for (long i = 0; i < got; ++i) out.push_back(items[static_cast<size_t>(i)].document);
        return out;
    }

    ScratchDir dir;
    QelEnvironment* writerEnv = nullptr;
    QelEnvironment* readerEnv = nullptr;
    iDB* writer = nullptr;
    iDB* reader = nullptr;
    long files = 0;
    std::vector<long> live;
};

// The current result's documents, keys, lines and hits inside a document
// come from the state its hits came from, however many commits removed
// them since; a new search and sClearSearchDB move the reads to the latest
// state.
TEST_F(ReadersTest, TheCurrentResultReadsTheStateItsHitsCameFrom) {
    ASSERT_EQ(sSearchDB(reader, "common", 0), 20);
    for (int i = 0; i < 25; ++i) replace(4);  // every first document is gone
    // A read transaction of the client reads the latest state: what the
    // handle holds in memory is of that state after it, so the calls below
    // read their own from the files again.
    long code = 0;
    sTRANSACTIONtag* t = sStartTransDB(reader, 0, &code);
    ASSERT_NE(t, nullptr) << code;
    EXPECT_EQ(sNumDLDB(reader), 20);
    sDOCtag inside;
    EXPECT_EQ(sSeekToDocDB(reader, 7, &inside), 0);  // the transaction's state: removed
    ASSERT_GT(sReadyCommitTransDB(t), 0);
    sTRANSSTATtag stats;
    ASSERT_GT(sCommitTransDB(t, &stats), 0);
    for (long doc = 1; doc <= 20; ++doc) EXPECT_EQ(opensAsNamed(doc), "") << doc;
    EXPECT_GE(sNumDocHitsDB(reader, 7), 1);
    char line[64];
    EXPECT_EQ(sSeekToDocHdrDB(reader, 7), 1);
    EXPECT_GE(sGetDocHdrLineDB(reader, 0, line, sizeof line), 0);
    EXPECT_EQ(sNumDLDB(reader), 20);

    EXPECT_EQ(sClearSearchDB(reader), 1);
    Sent::now().clear();
    sDOCtag rec;
    EXPECT_EQ(sSeekToDocDB(reader, 7, &rec), 0);  // removed in the latest state
    EXPECT_EQ(sNumDLDB(reader), 20);
    ASSERT_EQ(sSearchDB(reader, "common", 0), 20);
    EXPECT_EQ(opensAsNamed(live.front()), "");
}

// A result handle keeps its state while the client holds it: made current
// again after many commits, its hits open as they were. The files grow
// meanwhile by what the commits write, and once the handle is given back
// (and no result holds the old state) the space is reused.
TEST_F(ReadersTest, AHeldResultKeepsItsStateAndLettingGoReusesTheSpace) {
    for (int i = 0; i < 4; ++i) replace(4);
    const long steadyBefore = storeSize();
    for (int i = 0; i < 10; ++i) replace(4);
    const long steady = storeSize();
    EXPECT_LE(steady, steadyBefore + 8192) << "without readers the store reuses its space";

    QelHistoryResult* held = sCreateSearchResultDB(reader, "common", 0);
    ASSERT_NE(held, nullptr);
    const std::vector<long> hits = hitsOf(held);
    ASSERT_EQ(hits.size(), 20u);
    ASSERT_EQ(sSearchDB(reader, "second", 0), 20);  // another current result, of the same state
    for (int i = 0; i < 30; ++i) replace(4);
    EXPECT_GT(storeSize(), steady) << "what the held state reaches is kept";

    ASSERT_EQ(sSearchDB(reader, "common", 0), 20);  // the latest state, read into memory
    ASSERT_EQ(sSetSearchResultDB(reader, held), 1);
    for (long doc : hits) EXPECT_EQ(opensAsNamed(doc), "") << doc;
    EXPECT_EQ(sFreeSearchResultDB(held), 1);
    ASSERT_EQ(sSearchDB(reader, "common", 0), 20);  // the held result stops being current
    EXPECT_EQ(sCloseDocDB(reader), 1);              // and so does the open document's state
    for (int i = 0; i < 3; ++i) replace(4);
    const long released = storeSize();
    for (int i = 0; i < 20; ++i) replace(4);
    EXPECT_LE(storeSize(), released + 8192) << "the space is reused again";
}

// A fuzzy word list reads the dictionary of the state it was made in for
// as long as it is open, found step by step across commits that add terms
// like its word: every term it lists is one of that state's. While it is
// open the files keep what that state reaches; closed, the space is reused.
TEST_F(ReadersTest, AFuzzyWordListReadsTheStateItWasMadeIn) {
    for (int i = 0; i < 4; ++i) replace(4);
    const long steady = storeSize();
    const long newest = files;  // terms "file1" .. "file<newest>" so far
    QelFuzzyWordList* list = sFindFuzzyWordsDB(reader, "file1", 1, 0);
    ASSERT_NE(list, nullptr);
    for (int i = 0; i < 30; ++i) replace(4);  // "file37" .. "file156" come
    EXPECT_GT(storeSize(), steady) << "what the list's state reaches is kept";
    std::vector<std::string> terms;
    sFUZZYWORDtag w;
    while (sGetFuzzyListDB(list, &w) == 1) terms.emplace_back(w.term);
    ASSERT_GE(terms.size(), 2u) << "the list is found step by step";
    for (const std::string& t : terms) {
        long n = -1;
        ASSERT_EQ(std::sscanf(t.c_str(), "file%ld", &n), 1) << t;
        EXPECT_LE(n, newest) << t << " is a term of a later state";
    }
    ASSERT_EQ(sCloseFuzzyListDB(list), 1);
    for (int i = 0; i < 3; ++i) replace(4);
    const long released = storeSize();
    for (int i = 0; i < 20; ++i) replace(4);
    EXPECT_LE(storeSize(), released + 8192) << "the space is reused again";
}

// A store whose header holds a free-list page size with a flipped high byte
// (3.4 GB) is refused at open with the numbered message naming the field;
// nothing sized by the field is allocated, so the open and an update start
// also fail so under a limit of the address space far below it.
TEST(DamagedStore, AFlippedHeaderByteIsRefusedAtOpen) {
    ScratchDir dir;
    Sent::now().clear();
    QelEnvironment* env = envtest::startEnvironment(dir.path());
    ASSERT_NE(env, nullptr);
    sDBSTATUStag st;
    std::memset(&st, 0, sizeof st);
    std::snprintf(st.name, sizeof st.name, "damaged");
    std::snprintf(st.path, sizeof st.path, "%s", dir.file("damaged").c_str());
    ASSERT_EQ(sCreateDB(env, nullptr, &st), 1);
    ASSERT_EQ(sCloseDB(st.db), 1);
    const std::string store = dir.file("damaged") + vkstring(25);
    {
        std::fstream f(store, std::ios::binary | std::ios::in | std::ios::out);
        f.seekg(80);
        char c = 0;
        f.get(c);
        f.seekp(80);
        f.put(static_cast<char>(c ^ 0xcc));
    }
    auto openBoth = [&]() -> int {
        sDBSTATUStag again;
        std::memset(&again, 0, sizeof again);
        if (sOpenDB(env, "damaged", nullptr, 1, &again) == 1) return 1;
        return 0;
    };
    EXPECT_EQ(openBoth(), 0);
    bool named = false;
    for (const std::string& m : Sent::now().warn) named |= m.find("free-list page size") != std::string::npos;
    for (const std::string& m : Sent::now().internal) named |= m.find("free-list page size") != std::string::npos;
    EXPECT_TRUE(named) << "the message names the field";
#if !defined(__SANITIZE_ADDRESS__)
    // In a child under an address-space limit of what it uses now and
    // 512 MiB more: the same refusal, not a failed allocation.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        long pages = 0;
        if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
            std::fclose(f);
        }
        struct rlimit limit;
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (512ul << 20);
        if (pages == 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
        Sent::now().clear();
        if (openBoth() != 0) ::_exit(4);
        for (const std::string& m : Sent::now().warn)
            if (m.find("Out of memory") != std::string::npos) ::_exit(5);
        for (const std::string& m : Sent::now().internal)
            if (m.find("Out of memory") != std::string::npos) ::_exit(5);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
#endif
    sQuit(env);
}

}  // namespace
