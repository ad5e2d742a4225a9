// The search history: entries and their numbers, the "QEL_HIST" file byte
// for byte, restoring after the entries present, refusing foreign, damaged
// and cut-short files as a whole, clearing, moving the text file, and the
// environment's history from start to end.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/hittable.h"
#include "library/environment.h"
#include "library/searchhistory.h"
#include "qel/errorhandler.h"
#include "qel/vekfile.h"
#include "qel25m.h"
#include "support/installation.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"

namespace {

// The handler callbacks receive only the message text, so what they collect goes into these
// globals. They outlive a single test: a check on them can match a message from an earlier test
// unless they are cleared first, as SetUp does.
std::vector<std::string> gInternal, gWarnings;
void onInternal(char* t) { gInternal.push_back(t); }
void onWarning(char* t) { gWarnings.push_back(t); }
// A message counts only if the tag stands at its very start, since rfind from position 0 can match
// nowhere else. For 1792 the tag is "[ERR 1792]"; numbers below 1000 are padded with zeros to four
// digits.
bool told(long n) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    for (const std::string& t : gInternal)
        if (t.rfind(tag, 0) == 0) return true;
    return false;
}
bool warned(const std::string& part) {
    for (const std::string& t : gWarnings)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

using Bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector, the same as an empty file.
Bytes fileBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
// Earlier content under the name is dropped. The refused-files loop relies on this, as it writes
// 102 bytes and later only 40 to the same name.
void writeBytes(const std::string& name, const Bytes& b) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}
// The text is followed by zero bytes up to 64. It must not be longer than that, as the copy does
// not check.
Bytes header(const char* text) {
    Bytes h(64, 0);
    std::memcpy(h.data(), text, std::strlen(text));
    return h;
}
// High byte first, whatever the host's byte order: 12 becomes 00 00 00 0C.
void append32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}
// The text is stored with its length in front and no terminator. "cat" with 12 hits takes 4 + 4 +
// 3 + 4 + 2 = 17 bytes, ending in the two marker bytes.
void appendEntry(Bytes& b, uint32_t kind, const std::string& text, uint32_t hits) {
    append32(b, kind);
    append32(b, static_cast<uint32_t>(text.size()));
    b.insert(b.end(), text.begin(), text.end());
    append32(b, hits);
    b.push_back('N');
    b.push_back('N');
}

// The history holds results whose hit tables live in the store, so the order of teardown matters:
// TearDown deletes the history first, and the destructor deletes the store afterwards. A test may
// replace the history or set it to null, because TearDown deletes whatever the pointer then holds.
class SearchHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        gInternal.clear();
        gWarnings.clear();
        history = new QelSearchHistory(&handler, dir.file("texts").c_str());
        ASSERT_TRUE(history->created());
    }
    void TearDown() override { delete history; }

    // A new entry with the text and, when hits > 0, a table of that many rows.
    long add(const std::string& text, int32_t hits = 0) {
        auto* r = new QelHistoryResult(&handler, history->companionFile());
        // This reference is not released here once the history has accepted the result. When
        // append refuses, it is still the caller's to release, as the test without a text file
        // shows.
        r->addRef();
        QelTextBuffer t;
        EXPECT_EQ(t.put(text.data(), static_cast<long>(text.size())), nullptr);
        EXPECT_EQ(r->setText(t), 1);
        r->setKind(QelHistoryResult::kSearchKind);
        if (hits > 0) {
            // The store is made with the first table that needs it and shared by the later ones,
            // so a test without hits never creates one.
            if (!store) {
                VekMsg* m = nullptr;
                store = QelTempStore::create(m, "");
            }
            int32_t cols[2] = {kQelColScore, kQelColDocument};
            int32_t keys[1] = {kQelColDocument};
            int32_t dirs[1] = {1};
            QelColumnSpec spec{2, 0, cols, 1, keys, dirs};
            VekMsg* m = nullptr;
            auto* table = new QelHitTable(1000, 64, store, spec, &m);
            table->beginAppend(0);
            // Documents run downwards: three hits give the rows (10, 3), (10, 2), (10, 1).
            for (int32_t i = 0; i < hits; ++i) {
                int32_t row[2] = {10, hits - i};
                table->appendRow(row);
            }
            table->endAppend();
            r->attachHitTable(table);
        }
        EXPECT_EQ(history->append(r), r);
        // Entries are numbered from 1, so the count after appending is also the new entry's
        // number.
        return history->count();
    }
    std::string text(long n) {
        char out[kQelHistoryTextSize];
        long len = history->copyText(n, out, sizeof out);
        return len < 0 ? "<none>" : std::string(out);
    }
    int64_t companionLength() {
        VekFileOffset len;
        EXPECT_EQ(history->companionFile()->getLength(len), nullptr);
        return len.asInt64();
    }

    QelErrorHandler handler{nullptr, onWarning, onInternal};
    ScratchDir dir;
    QelSearchHistory* history = nullptr;
    QelTempStore* store = nullptr;

    ~SearchHistoryTest() override { delete store; }
};

// 64 header bytes and a four-byte count of zero make the 68.
TEST_F(SearchHistoryTest, EmptyHistoryFileIsTheHeaderAndACount) {
    std::string name = dir.file("h.qh");
    ASSERT_EQ(history->saveToFile(name.c_str()), 1);
    Bytes want = header("QEL_HIST 4\n");
    append32(want, 0);
    EXPECT_EQ(fileBytes(name), want);
    EXPECT_EQ(want.size(), 68u);
}

TEST_F(SearchHistoryTest, SavedEntriesByteForByteWithoutHits) {
    // This entry has a real table of 12 rows, yet only the number 12 reaches the file. The whole
    // file is 68 + 17 + 24 = 109 bytes.
    add("cat", 12);
    add("dog or fox");
    std::string name = dir.file("h.qh");
    ASSERT_EQ(history->saveToFile(name.c_str()), 1);
    Bytes want = header("QEL_HIST 4\n");
    append32(want, 2);
    appendEntry(want, 1, "cat", 12);
    appendEntry(want, 1, "dog or fox", 0);
    EXPECT_EQ(fileBytes(name), want);
}

TEST_F(SearchHistoryTest, RestoreAddsAfterTheEntriesPresent) {
    add("first", 3);
    add("second", 5);
    std::string name = dir.file("h.qh");
    ASSERT_EQ(history->saveToFile(name.c_str()), 1);

    // Into a smaller history: one entry, then the two restored.
    delete history;
    // The first history is gone by now, so the restored texts can only come from the saved file.
    history = new QelSearchHistory(&handler, dir.file("texts2").c_str());
    add("zero", 2);
    ASSERT_EQ(history->restoreFromFile(name.c_str()), 1);
    ASSERT_EQ(history->count(), 3);
    EXPECT_EQ(text(1), "zero");
    EXPECT_EQ(text(2), "first");
    EXPECT_EQ(text(3), "second");
    EXPECT_EQ(history->entry(2)->hitCount(), 3);
    EXPECT_EQ(history->entry(3)->hitCount(), 5);
    // A restored entry keeps its hit count but has no table behind it, so a count above zero does
    // not mean that hitTable() can be used.
    for (long n : {2L, 3L}) {
        EXPECT_EQ(history->entry(n)->keepFlag(), 0);
        EXPECT_EQ(history->entry(n)->hitTable(), nullptr);
        EXPECT_EQ(history->entry(n)->kind(), 1);
    }
    // One past the last entry gives null and reports message 1792 through the internal callback.
    EXPECT_EQ(history->entry(4), nullptr);
    EXPECT_TRUE(told(1792));
}

// Each case changes one thing in a valid file of 68 + 17 + 17 = 102 bytes. In the last three cases
// the first entry is intact and the fault comes only after it, so they show that entries already
// read are not kept either.
TEST_F(SearchHistoryTest, ForeignDamagedAndCutShortFilesAddNothing) {
    Bytes good = header("QEL_HIST 4\n");
    append32(good, 2);
    appendEntry(good, 1, "cat", 4);
    appendEntry(good, 1, "dog", 6);

    Bytes v3 = good;
    // Index 9 is the digit after "QEL_HIST ", so this changes the version and nothing else.
    v3[9] = '3';
    Bytes foreign = good;
    foreign[0] = 'X';
    Bytes announcesFive = good;
    // The count fills bytes 64 to 67 with the high byte first, so byte 67 alone turns 2 into 5.
    announcesFive[67] = 5;
    Bytes unmarked = good;
    unmarked.back() = 'Z';
    struct Case {
        const char* what;
        Bytes bytes;
        const char* warning;  // a system string's text, or null
        long message;         // a numbered message, or 0
        int32_t result;       // a reported result, or 0
    };
    // The cuts are chosen by layout: 40 bytes end inside the 64-byte header, 66 leave two of the
    // four count bytes, and dropping the last three removes both markers and the low byte of the
    // second entry's hit count.
    std::vector<Case> cases = {
        {"another file", foreign, "not a search history file", 0, 0},
        {"version 3", v3, "another version", 0, 0},
        {"a short header", Bytes(good.begin(), good.begin() + 40), "not a search history file", 0, 0},
        {"no count", Bytes(good.begin(), good.begin() + 66), nullptr, 2863, 0},
        {"count 5, two entries", announcesFive, nullptr, 0, kQelHistoryTruncated},
        {"cut in the second entry", Bytes(good.begin(), good.end() - 3), nullptr, 1187, kQelHistoryTruncated},
        {"an unmarked entry", unmarked, nullptr, 0, kQelHistoryBadMarker},
    };
    add("present", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gInternal.clear();
        gWarnings.clear();
        // A new recorder for each case makes codes[0] the first result reported by that case.
        TroubleRecorder trouble(VekGetErrorContext());
        int64_t before = companionLength();
        std::string name = dir.file("bad.qh");
        writeBytes(name, c.bytes);
        EXPECT_EQ(history->restoreFromFile(name.c_str()), 0);
        EXPECT_EQ(history->count(), 1);
        // The texts live in the companion file, so an unchanged length shows that a refused
        // restore leaves no text behind there, besides adding no entry.
        EXPECT_EQ(companionLength(), before);
        if (c.warning) {
            EXPECT_TRUE(warned(c.warning));
        }
        if (c.message) {
            EXPECT_TRUE(told(c.message));
        }
        if (c.result) {
            ASSERT_FALSE(trouble.codes.empty());
            EXPECT_EQ(trouble.codes[0], c.result);
        }
    }
    EXPECT_EQ(text(1), "present");
    // The good file itself restores.
    std::string name = dir.file("good.qh");
    // The refusals before this leave the history usable: the one entry present and the two
    // restored make three.
    writeBytes(name, good);
    EXPECT_EQ(history->restoreFromFile(name.c_str()), 1);
    EXPECT_EQ(history->count(), 3);
    EXPECT_EQ(text(3), "dog");
}

TEST_F(SearchHistoryTest, FilesThatCannotBeOpened) {
    // The directory "none" is never made, so the path can be neither created nor opened.
    std::string missing = dir.file("none/h.qh");
    EXPECT_EQ(history->saveToFile(missing.c_str()), 0);
    EXPECT_TRUE(warned("Cannot create the search history file " + missing));
    EXPECT_EQ(history->restoreFromFile(missing.c_str()), 0);
    EXPECT_TRUE(warned("Cannot open the search history file " + missing));
}

TEST_F(SearchHistoryTest, TextsAreCutToTheBufferAndAlwaysTerminated) {
    std::string longText(3000, 'q');
    add(longText);
    char out[kQelHistoryTextSize];
    // The buffer starts out full of 'x', so a zero at the end must have been written by copyText.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(history->copyText(1, out, sizeof out), static_cast<long>(kQelHistoryTextSize - 1));
    EXPECT_EQ(out[kQelHistoryTextSize - 1], '\0');
    EXPECT_EQ(std::string(out), std::string(kQelHistoryTextSize - 1, 'q'));
    char tiny[4];
    // The result counts the characters copied without the terminator, so four bytes hold three
    // characters and a single byte holds none.
    EXPECT_EQ(history->copyText(1, tiny, sizeof tiny), 3);
    EXPECT_STREQ(tiny, "qqq");
    char one[1] = {'x'};
    EXPECT_EQ(history->copyText(1, one, 1), 0);
    EXPECT_EQ(one[0], '\0');
    // A missing entry gives -1, distinct from the 0 of a one-byte buffer, and still leaves an
    // empty string in the buffer.
    EXPECT_EQ(history->copyText(2, out, sizeof out), -1);
    EXPECT_EQ(out[0], '\0');
}

TEST_F(SearchHistoryTest, ClearEmptiesTheListAndTheTextFile) {
    add("cat", 3);
    add("dog");
    EXPECT_GT(companionLength(), 0);
    EXPECT_EQ(history->clear(), 1);
    EXPECT_EQ(history->count(), 0);
    EXPECT_EQ(companionLength(), 0);
    // After clearing, numbering starts at 1 again and the emptied text file takes new texts.
    add("again");
    EXPECT_EQ(text(1), "again");
}

TEST_F(SearchHistoryTest, MovingTheTextFileKeepsEveryText) {
    add("cat");
    add("dog", 2);
    // The name is copied into a string because it is needed after the move, when companionName()
    // gives the new one.
    std::string oldName = history->companionName();
    std::string newName = dir.file("moved");
    ASSERT_EQ(history->moveFile(newName.c_str()), 1);
    EXPECT_EQ(std::string(history->companionName()), newName);
    EXPECT_EQ(text(1), "cat");
    EXPECT_EQ(text(2), "dog");
    add("fox");
    EXPECT_EQ(text(3), "fox");
    // Texts lie end to end with no separator: "cat", "dog" and "fox" make nine bytes. The count
    // also shows that "fox" went to the new file.
    EXPECT_EQ(fileBytes(newName).size(), 9u);
    // This process made the old file, so it goes.
    EXPECT_FALSE(std::filesystem::exists(oldName));
    // A target that cannot be made keeps the current file.
    EXPECT_EQ(history->moveFile(dir.file("none/moved").c_str()), 0);
    EXPECT_TRUE(told(4529));
    EXPECT_EQ(std::string(history->companionName()), newName);
    EXPECT_EQ(text(3), "fox");
    delete history;
    // The history is deleted early to see its file go; the null keeps TearDown from deleting it a
    // second time.
    history = nullptr;
    EXPECT_FALSE(std::filesystem::exists(newName));
}

// A null name gives a history that counts as created but has no text file. Appending, saving,
// restoring and moving each then fail with kQelHistoryNoFile.
TEST(SearchHistoryWithoutTexts, AddingSavingAndRestoringAreRefused) {
    ASSERT_TRUE(useInstalledSettings());
    QelErrorHandler handler{nullptr, onWarning, onInternal};
    ScratchDir dir;
    QelSearchHistory h(&handler, nullptr);
    ASSERT_TRUE(h.created());
    TroubleRecorder trouble(VekGetErrorContext());
    auto* r = new QelHistoryResult(&handler, nullptr);
    r->addRef();
    EXPECT_EQ(h.append(r), nullptr);
    r->release();
    std::string name = dir.file("h.qh");
    EXPECT_EQ(h.saveToFile(name.c_str()), 0);
    EXPECT_EQ(h.restoreFromFile(name.c_str()), 0);
    // The save is refused before its target is created, so no empty file is left.
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(h.moveFile(dir.file("m").c_str()), 0);
    // Exactly four codes, one for each refused call; a call reporting twice would fail here too.
    EXPECT_EQ(trouble.codes, (std::vector<int32_t>(4, kQelHistoryNoFile)));
    EXPECT_EQ(h.count(), 0);
}

TEST(SearchHistoryMaking, AnExistingTextFileIsNotReplaced) {
    ASSERT_TRUE(useInstalledSettings());
    // There is no fixture here to clear the messages, and told() below must not match one from an
    // earlier test.
    gInternal.clear();
    QelErrorHandler handler{nullptr, onWarning, onInternal};
    ScratchDir dir;
    std::string name = dir.file("texts");
    writeBytes(name, {'k', 'e', 'e', 'p'});
    QelSearchHistory h(&handler, name.c_str());
    EXPECT_FALSE(h.created());
    EXPECT_TRUE(told(1572));
    EXPECT_EQ(fileBytes(name), (Bytes{'k', 'e', 'e', 'p'}));
}

// The environment makes its own history file in the directory given to sInit. sReinitEnv replaces
// that file with one of a new name and removes the old one, and sQuit removes the last.
TEST(EnvironmentHistory, LivesFromStartToEnd) {
    ScratchDir dir;
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = onInternal;
    r.warnMsg = onWarning;
    QelEnvironment* env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
    ASSERT_NE(env, nullptr);
    QelSearchHistory* h = env->searchHistory();
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h->companionFile(), nullptr);
    std::string name = h->companionName();
    // Searching backwards from position 0 tests for a prefix: the file's name must begin with the
    // scratch directory's path.
    EXPECT_EQ(name.rfind(dir.path(), 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(env->historyPosition(), 0);
    EXPECT_EQ(sReinitEnv(env), 1);
    std::string moved = env->searchHistory()->companionName();
    EXPECT_NE(moved, name);
    EXPECT_TRUE(std::filesystem::exists(moved));
    EXPECT_FALSE(std::filesystem::exists(name));
    EXPECT_EQ(sQuit(env), 1);
    EXPECT_FALSE(std::filesystem::exists(moved));
}

// After a fork the child gives its history a file of its own and leaves the
// parent's file where it is.
TEST(EnvironmentHistory, AChildMovesToItsOwnFile) {
    ScratchDir dir;
    sENVtag r{};
    r.version = 0x19000000;
    r.internalMsg = onInternal;
    r.warnMsg = onWarning;
    QelEnvironment* env = sInit(QEL_TEST_LIBDIR, nullptr, dir.path().c_str(), &r);
    ASSERT_NE(env, nullptr);
    std::string parentName = env->searchHistory()->companionName();
    // The fork copies the environment, so both processes now name the same history file although
    // only the parent made it.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit status, since a failed expectation there would not
        // reach the parent's results. The new name is looked at only if sReinitEnv succeeded.
        // _exit ends the child without running destructors, so its copy of the scratch directory
        // object does no cleanup.
        int ok = sReinitEnv(env) == 1 && std::string(env->searchHistory()->companionName()) != parentName &&
                 std::filesystem::exists(parentName);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting first makes sure that the child has finished before the parent looks at the file.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(parentName));

    // A child that ends its copy of the environment without moving leaves
    // the parent's file, whose texts the parent still reads.
    child = ::fork();
    ASSERT_GE(child, 0);
    // Here the child quits while its copy still names the parent's file, so sQuit must succeed
    // without removing it.
    if (child == 0) ::_exit(sQuit(env) == 1 ? 0 : 1);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(parentName));
    // The parent made the file, so its own sQuit is the one that removes it.
    EXPECT_EQ(sQuit(env), 1);
    EXPECT_FALSE(std::filesystem::exists(parentName));
}

}  // namespace
