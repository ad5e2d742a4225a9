// Persisted search results: made by a query apart from the current result,
// read through iterators, saved and opened again (by another process too),
// files refused whole, and result and iterator handles checked.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/hittable.h"
#include "library/pdbresult.h"
#include "library/searchresults.h"
#include "qel/ktnumber.h"
#include "search_support.h"
#include "support/fd_check.h"
#include "support/faultfile.h"

namespace {

using searchtest::SearchTest;

// Thirty documents; document i holds "cat" (i % 4) times, so the scores
// fall into three groups with ties inside each; every fifth holds "dog".
std::vector<std::string> animals() {
    // Cat counts cycle 1, 2, 3, 0 with the document number: document 7 gets three, document 20
    // none but a dog. The tests count on 23 documents with a cat, 6 with a dog, and 20 alone
    // having a dog without a cat.
    std::vector<std::string> out;
    for (int i = 1; i <= 30; ++i) {
        std::string t = "document " + std::to_string(i) + " about animals";
        for (int k = 0; k < i % 4; ++k) t += " the cat sat";
        if (i % 5 == 0) t += " with a dog";
        out.push_back(t + "\n");
    }
    return out;
}

constexpr long kCats = 30 - 7;  // documents 4, 8, ..., 28 have no cat

// Equality takes in the database pointer as well as the numbers, so comparing two vectors of items
// also checks their order and which database each hit came from.
struct Item {
    iDB* db;
    int32_t document, score;
    bool operator==(const Item& o) const { return db == o.db && document == o.document && score == o.score; }
};

// Every item from the iterator's position on; the end answers QEL_PDB_END.
std::vector<Item> drain(QelHitListIterator* it) {
    // Reads until the first nonzero answer and leaves the iterator at its end. A second drain of
    // the same iterator needs a seek back to 0 first, and freeing it stays with the caller.
    std::vector<Item> out;
    sHLIITEMtag item{};
    long rc = 0;
    while ((rc = sHliGetItem(it, &item)) == 0) out.push_back({item.db, item.document, item.score});
    // Without this check a read that failed halfway would pass for a shorter list.
    EXPECT_EQ(rc, QEL_PDB_END);
    return out;
}

// Makes an iterator of its own for each call, so the list starts at the first item and the
// position of the caller's other iterators is not touched. A failed creation is recorded and gives
// an empty list.
std::vector<Item> itemsOf(QelSearchResultHandle* r) {
    QelHitListIterator* it = nullptr;
    EXPECT_EQ(sSrCreateIter(r, &it), 0);
    if (!it) return {};
    std::vector<Item> out = drain(it);
    EXPECT_EQ(sHliFree(it), 0);
    return out;
}

// The bytes are copied by the handle's length, without relying on a terminator, and before
// sTextDelete gives the memory back.
std::string textOf(QelSearchResultHandle* r, iDB* db) {
    QelTextHandle* t = sTextNew(db, 16);
    EXPECT_EQ(sSrText(r, t), 1);
    std::string s(static_cast<const char*>(sTextGetMemPtr(t)), static_cast<size_t>(sTextLength(t)));
    sTextDelete(t);
    return s;
}

// A file that cannot be opened gives an empty vector rather than a failure, so callers that index
// into the bytes check the size first.
std::vector<unsigned char> bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating keeps the tail of a longer earlier file out of a shorter new one. The temporary
// stream closes at the end of the statement, so the file is complete when the call returns.
void writeBytes(const std::string& path, const std::vector<unsigned char>& b) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                                  static_cast<std::streamsize>(b.size()));
}

// Handles from make and restore belong to the test, which gives them back with sSrFree or leaves
// them to the end of the environment.
class PdbTest : public SearchTest {
protected:
    // A nonzero rank orders the items by falling score, 0 by falling document number. A refusal is
    // recorded but does not stop the test, and the handle returned is then null.
    QelSearchResultHandle* make(iDB* db, const char* query, long rank) {
        QelSearchResultHandle* r = nullptr;
        EXPECT_EQ(sDbCreateSearchResult(db, query, rank, &r), 0) << query;
        return r;
    }
    // The handle, or null and the refusal's number in *code.
    QelSearchResultHandle* restore(iDB* db, const std::string& file, long* code) {
        // The refusal comes back as a message, not as a return value; its number goes to *code,
        // and 0 there means that the file was opened.
        VekMsg* status = nullptr;
        QelSearchResultHandle* r = sDbRestoreSearchResult(db, file.c_str(), &status);
        *code = status ? status->errorCode() : 0;
        // Exactly one of the two must be set: a handle with a message, or neither of them, fails
        // here.
        EXPECT_EQ(r == nullptr, status != nullptr) << file;
        return r;
    }
};

TEST_F(PdbTest, ItemsFollowTheRankFlagAndLeaveTheCurrentResultAlone) {
    iDB* db = createWith("db", animals());
    ASSERT_NE(db, nullptr);
    // A current result of another query, with its cursor moved off the start, so that a result
    // built in its place or a cursor set back to 0 would show below.
    ASSERT_EQ(sSearchDB(db, "dog", 1), 6);
    ASSERT_EQ(sSeekToHitNumDB(db, 0, 2), 1);
    const long history = sNumHistory(env);

    QelSearchResultHandle* ranked = make(db, "cat", 1);
    QelSearchResultHandle* byDoc = make(db, "cat", 0);
    ASSERT_TRUE(ranked && byDoc);
    long count = 0;
    EXPECT_EQ(sSrNum(ranked, &count), 0);
    EXPECT_EQ(count, kCats);
    const std::vector<Item> r = itemsOf(ranked), d = itemsOf(byDoc);
    ASSERT_EQ(r.size(), static_cast<size_t>(kCats));
    ASSERT_EQ(d.size(), static_cast<size_t>(kCats));
    // Without ranking the highest document number comes first, and the strict comparison also
    // rules out a document listed twice.
    for (size_t i = 1; i < d.size(); ++i) EXPECT_GT(d[i - 1].document, d[i].document) << i;
    for (size_t i = 1; i < r.size(); ++i) {
        // Equal scores fall back on the document number, highest first. The three cat counts leave
        // many ties, so this second rule is really put to use.
        EXPECT_GE(r[i - 1].score, r[i].score) << i;
        if (r[i - 1].score == r[i].score) {
            EXPECT_GT(r[i - 1].document, r[i].document) << i;
        }
    }
    // If all scores were equal the loop above would hold without showing any ranking; this makes
    // sure that they differ.
    EXPECT_GT(r.front().score, r.back().score);
    for (const Item& i : r) EXPECT_EQ(i.db, db);
    EXPECT_EQ(textOf(ranked, db), "cat");

    // Neither the current result, its cursor, the history nor the query
    // that highlighting matches moved.
    EXPECT_EQ(sGetNumHitsDB(db), 6);
    EXPECT_EQ(sTellHitDB(db), 2);
    EXPECT_EQ(sNumHistory(env), history);
    long start = 0, end = 0;
    // Highlighting still goes by the query of the current result: "dog" is found in a text, "cat"
    // is not, although two results for "cat" were made since.
    EXPECT_EQ(sHighLightDB(db, "a dog", &start, &end), 1);
    EXPECT_EQ(sHighLightDB(db, "a cat", &start, &end), 0);

    // The ranked items are the hits a search gives, scores and all.
    ASSERT_EQ(sSearchDB(db, "cat", 1), kCats);
    // Each call hands out the next hit of the fresh search, so the rows have to be fetched in the
    // same order as the ranked items. The row holds the score first and the document second.
    for (const Item& i : r) {
        int32_t row[2];
        ASSERT_EQ(sGetResultsDB(db, row), db);
        EXPECT_EQ(row[0], i.score);
        EXPECT_EQ(row[1], i.document);
    }
    EXPECT_EQ(sSrFree(ranked), 0);
    EXPECT_EQ(sSrFree(byDoc), 0);
}

TEST_F(PdbTest, SeekHoldsThePositionBetweenTheStartAndTheEnd) {
    iDB* db = createWith("db", animals());
    ASSERT_NE(db, nullptr);
    QelSearchResultHandle* r = make(db, "cat", 0);
    QelHitListIterator* it = nullptr;
    ASSERT_EQ(sSrCreateIter(r, &it), 0);
    long n = 0;
    EXPECT_EQ(sHliNum(it, &n), 0);
    EXPECT_EQ(n, kCats);
    // Origin 0 counts from the start, 2 from the end and any other value, such as 7, from the
    // current position: 5 with offset -2 gives 3. Results outside 0 to 23 are held at the nearer
    // bound: 5 - 9 gives 0, and LONG_MAX added at position 23 stays at 23 instead of overflowing.
    const struct {
        long from, origin, offset, position;
    } cases[] = {
        {0, 2, -1, kCats - 1},  {0, 0, kCats + 5, kCats}, {5, 0, -3, 0},
        {5, 1, 2, 7},           {5, 7, -2, 3},           {5, 1, -9, 0},
        {5, 0, LONG_MAX, kCats}, {5, 2, LONG_MIN, 0},    {kCats, 1, LONG_MAX, kCats},
    };
    for (const auto& c : cases) {
        // Each case sets its own starting position, so none depends on where the one before it
        // ended.
        ASSERT_EQ(sHliSeekItem(it, 0, c.from), 0);
        EXPECT_EQ(sHliSeekItem(it, c.origin, c.offset), 0);
        long p = -1;
        EXPECT_EQ(sHliTellItem(it, &p), 0);
        EXPECT_EQ(p, c.position) << c.from << " " << c.origin << " " << c.offset;
    }
    // On the last item: it, then the end, which leaves the item as it was.
    const std::vector<Item> all = itemsOf(r);
    // One back from the end is position 22, the last of 23 items. Reading it moves the iterator to
    // 23, where the next read answers the end.
    ASSERT_EQ(sHliSeekItem(it, 2, -1), 0);
    sHLIITEMtag item{};
    ASSERT_EQ(sHliGetItem(it, &item), 0);
    EXPECT_EQ(item.document, all.back().document);
    sHLIITEMtag untouched = {nullptr, 77, 88};
    EXPECT_EQ(sHliGetItem(it, &untouched), QEL_PDB_END);
    EXPECT_EQ(untouched.document, 77);
    EXPECT_EQ(untouched.score, 88);
    EXPECT_EQ(sHliFree(it), 0);
    EXPECT_EQ(sSrFree(r), 0);
}

// The iterator holds the hits, so freeing the result's handle while it
// walks leaves it whole; freed, foreign and made-up handles are refused.
TEST_F(PdbTest, IteratorsOutliveTheirResultAndHandlesAreChecked) {
    iDB* db = createWith("db", animals());
    ASSERT_NE(db, nullptr);
    QelSearchResultHandle* r = make(db, "cat", 1);
    const std::vector<Item> all = itemsOf(r);
    QelHitListIterator* it = nullptr;
    ASSERT_EQ(sSrCreateIter(r, &it), 0);
    // Position 3 is set while the result's handle is still valid; the 20 items from there on are
    // read after it was freed.
    ASSERT_EQ(sHliSeekItem(it, 0, 3), 0);
    EXPECT_EQ(sSrFree(r), 0);
    const std::vector<Item> rest = drain(it);
    EXPECT_EQ(rest, std::vector<Item>(all.begin() + 3, all.end()));
    // Going back to the start shows that the items already passed are still held too, not just
    // those that lay ahead.
    ASSERT_EQ(sHliSeekItem(it, 0, 0), 0);
    EXPECT_EQ(drain(it), all);
    EXPECT_EQ(sHliFree(it), 0);

    // Given back: every call refuses them.
    long n = 0;
    EXPECT_EQ(sSrFree(r), QEL_ERR_SEARCH_BAD_HANDLE);
    EXPECT_EQ(sSrNum(r, &n), QEL_ERR_SEARCH_BAD_HANDLE);
    EXPECT_EQ(sSrSave(r, "x.res"), QEL_ERR_SEARCH_BAD_HANDLE);
    // This call returns a time and has no room for an error number, so a refused handle shows as
    // 0.
    EXPECT_EQ(sSrModTime(r), 0);
    EXPECT_EQ(sHliFree(it), QEL_ERR_PDB_BAD_ITERATOR);
    EXPECT_EQ(sHliNum(it, &n), QEL_ERR_PDB_BAD_ITERATOR);
    sHLIITEMtag item{};
    EXPECT_EQ(sHliGetItem(it, &item), QEL_ERR_PDB_BAD_ITERATOR);

    // Handles of other kinds, and made-up ones.
    QelSearchResultHandle* live = make(db, "dog", 1);
    QelHitListIterator* liveIt = nullptr;
    ASSERT_EQ(sSrCreateIter(live, &liveIt), 0);
    // A result of the older history kind: a live object, but not one that the sSr calls accept.
    QelHistoryResult* other = sCreateSearchResultDB(db, "cat", 1);
    ASSERT_NE(other, nullptr);
    // The address of this zeroed word serves as a handle that no call ever gave out.
    long word = 0;
    EXPECT_EQ(sSrNum(reinterpret_cast<QelSearchResultHandle*>(other), &n), QEL_ERR_SEARCH_BAD_HANDLE);
    EXPECT_EQ(sSrFree(reinterpret_cast<QelSearchResultHandle*>(liveIt)), QEL_ERR_SEARCH_BAD_HANDLE);
    EXPECT_EQ(sHliFree(reinterpret_cast<QelHitListIterator*>(live)), QEL_ERR_PDB_BAD_ITERATOR);
    EXPECT_EQ(sHliTellItem(reinterpret_cast<QelHitListIterator*>(&word), &n), QEL_ERR_PDB_BAD_ITERATOR);
    EXPECT_EQ(sSrCreateTime(reinterpret_cast<QelSearchResultHandle*>(&word)), 0);
    // The history call answers 1 for success, where sSrFree and sHliFree answer 0.
    EXPECT_EQ(sFreeSearchResultDB(other), 1);

    // Arguments the calls cannot do without.
    QelSearchResultHandle* made = reinterpret_cast<QelSearchResultHandle*>(&word);
    EXPECT_EQ(sDbCreateSearchResult(db, "cat", 1, nullptr), QEL_ERR_PDB_MISSING);
    // The pointer goes in non-null, so the null found after the call shows that a refusal clears
    // the output instead of leaving an old value there.
    EXPECT_EQ(sDbCreateSearchResult(virtualDb(), "cat", 1, &made), QEL_ERR_DB_NOT_LIVE);
    EXPECT_EQ(made, nullptr);
    EXPECT_EQ(sDbCreateSearchResult(reinterpret_cast<iDB*>(&word), "cat", 1, &made), QEL_ERR_DB_NOT_LIVE);
    // An empty query yields no table of hits, which is an error of its own and not a result with
    // no items.
    EXPECT_EQ(sDbCreateSearchResult(db, "", 1, &made), QEL_ERR_PDB_NO_TABLE);
    EXPECT_EQ(sSrCreateIter(live, nullptr), QEL_ERR_PDB_MISSING);
    EXPECT_EQ(sHliGetItem(liveIt, nullptr), QEL_ERR_PDB_MISSING);
    // Freeing null is accepted as nothing to do, unlike freeing a handle that was already given
    // back.
    EXPECT_EQ(sSrFree(nullptr), 0);
    EXPECT_EQ(sHliFree(nullptr), 0);

    // Handles still held when the environment ends go with it.
    EXPECT_EQ(sQuit(env), 1);
    // The environment is gone after sQuit, so the fixture's pointer is cleared to keep it from
    // being used again.
    env = nullptr;
    EXPECT_EQ(sSrNum(live, &n), QEL_ERR_SEARCH_BAD_HANDLE);
    EXPECT_EQ(sHliGetItem(liveIt, &item), QEL_ERR_PDB_BAD_ITERATOR);
    EXPECT_EQ(sSrFree(live), QEL_ERR_SEARCH_BAD_HANDLE);
}

// The result is made and saved by a child process with an environment of
// its own; this process, which never held it, opens the file.
TEST_F(PdbTest, ResultSavedInOneProcessOpensInAnother) {
    iDB* db = createWith("cross", animals());
    ASSERT_NE(db, nullptr);
    const std::string path = dir.path() + "/cross";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Output still buffered at the fork would be copied into the child and could be written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // The child leaves through _exit at every point, so it never runs on into the test framework's
    // code. Its assertions would not reach the parent, so each failing step has its own exit
    // status, 10 to 15, instead.
    if (pid == 0) {
        ::close(pipeFds[0]);
        QelEnvironment* e = searchtest::startEnvironment(dir.path());
        if (!e || sAddDBL(e, "cross", path.c_str(), nullptr) != 1) ::_exit(10);
        sDBSTATUStag st;
        if (sOpenDB(e, "cross", nullptr, 0, &st) != 1) ::_exit(11);
        QelSearchResultHandle* r = nullptr;
        if (sDbCreateSearchResult(st.db, "cat or dog", 1, &r) != 0) ::_exit(12);
        // The pipe carries plain 32-bit words: creation time, modification time, then a document
        // and a score for each hit in iterator order. The parent builds the same list from the
        // restored file.
        std::vector<int32_t> words = {static_cast<int32_t>(sSrCreateTime(r)), static_cast<int32_t>(sSrModTime(r))};
        QelHitListIterator* it = nullptr;
        if (sSrCreateIter(r, &it) != 0) ::_exit(13);
        sHLIITEMtag item;
        while (sHliGetItem(it, &item) == 0) {
            words.push_back(item.document);
            words.push_back(item.score);
        }
        if (sHliFree(it) != 0 || sSrSave(r, "cross.res") != 0 || sSrFree(r) != 0) ::_exit(14);
        // With 24 hits this is 2 + 48 = 50 words or 200 bytes, little enough for a single write to
        // a pipe to take whole.
        const auto bytes = static_cast<ssize_t>(words.size() * sizeof(int32_t));
        if (::write(pipeFds[1], words.data(), static_cast<size_t>(bytes)) != bytes) ::_exit(15);
        sQuit(e);
        ::_exit(0);
    }
    ASSERT_GT(pid, 0);
    ::close(pipeFds[1]);
    // The parent closed its own write end first; otherwise the reads below would never see the end
    // of the pipe. Reading comes before waitpid, so the child cannot be left blocked on a full
    // pipe.
    std::vector<int32_t> words;
    int32_t w;
    while (::read(pipeFds[0], &w, sizeof w) == static_cast<ssize_t>(sizeof w)) words.push_back(w);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The two times are looked up by index below, so they must have arrived.
    ASSERT_GE(words.size(), 2u);

    long code = 0;
    QelSearchResultHandle* r = restore(db, "cross.res", &code);
    ASSERT_NE(r, nullptr) << std::hex << code;
    EXPECT_EQ(textOf(r, db), "cat or dog");
    EXPECT_EQ(static_cast<int32_t>(sSrCreateTime(r)), words[0]);
    EXPECT_EQ(static_cast<int32_t>(sSrModTime(r)), words[1]);
    // A time of 0 is the answer for a refused handle, so two zeros that agree would prove nothing.
    EXPECT_NE(words[0], 0);
    std::vector<int32_t> restored = {words[0], words[1]};
    for (const Item& i : itemsOf(r)) {
        EXPECT_EQ(i.db, db);
        restored.push_back(i.document);
        restored.push_back(i.score);
    }
    EXPECT_EQ(restored, words);
    // 23 documents with a cat and document 20 make 24 hits, so 2 + 2 * 24 = 50 words. This keeps
    // two lists cut short alike from passing.
    EXPECT_EQ(restored.size(), 2u + 2u * (kCats + 1));  // document 20 has a dog and no cat
    EXPECT_EQ(sSrFree(r), 0);
}

TEST_F(PdbTest, SaveReplacesTheFileWholeAndHoldsNoDescriptor) {
    iDB* db = createWith("db", animals());
    ASSERT_NE(db, nullptr);
    long stamp = -1;
    // The result takes over the database's latest time stamp when it is made, which the comparison
    // with sSrModTime below checks.
    EXPECT_EQ(sDbLatestTimeStamp(db, &stamp), 0);
    QelSearchResultHandle* cats = make(db, "cat", 1);
    QelSearchResultHandle* dogs = make(db, "dog", 0);
    EXPECT_EQ(sSrModTime(cats), stamp);
    EXPECT_NE(sSrCreateTime(cats), 0);

    const auto before = openDescriptors();
    EXPECT_EQ(sSrSave(cats, "r.res"), 0);
    EXPECT_EQ(openDescriptors().size(), before.size());
    // Kept as the earlier contents for the failing saves further down, where the dogs' result is
    // saved over it.
    const std::vector<unsigned char> catFile = bytesOf(dir.file("r.res"));
    EXPECT_EQ(sSrSave(dogs, "r.res"), 0);
    long code = 0;
    QelSearchResultHandle* back = restore(db, "r.res", &code);
    ASSERT_NE(back, nullptr);
    // The second save used the same name; nothing of the 23 cat items may remain behind the 6 dog
    // items.
    EXPECT_EQ(itemsOf(back), itemsOf(dogs));
    EXPECT_EQ(textOf(back, db), "dog");
    EXPECT_EQ(sSrCreateTime(back), sSrCreateTime(dogs));
    EXPECT_EQ(sSrFree(back), 0);

    // Every failure a save can meet on the way (writes, syncs) leaves the
    // earlier file as it was and no temporary file beside it.
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    const std::string target = "faultfs:/r.res";
    fs.setContents(target, catFile);
    // Run n makes the nth file operation of the save fail. Once n is past the number of operations
    // a save needs, no fault fires; that run must succeed and ends the loop, so the number of
    // steps need not be known here.
    for (long n = 1;; ++n) {
        fs.failAt(FaultFs::kAny, n, true);
        const long rc = sSrSave(dogs, target.c_str());
        const bool fired = fs.fired();
        // The fault is switched off before the contents are looked at, so a fault that has not
        // fired cannot hit the checks.
        fs.failAt(FaultFs::kAny, 0);
        if (!fired) {
            EXPECT_EQ(rc, 0);
            EXPECT_NE(fs.contents(target), catFile);
            break;
        }
        EXPECT_NE(rc, 0) << n;
        EXPECT_EQ(fs.contents(target), catFile) << n;
        // The save writes to a name made of the target, ".new" and the process number, and a
        // failed save has to remove it again.
        EXPECT_FALSE(fs.exists(target + ".new" + std::to_string(::getpid()))) << n;
        // Stops the test if the faults go on firing, which would otherwise keep the loop running
        // without end.
        ASSERT_LT(n, 100);
    }
    back = restore(db, target, &code);
    ASSERT_NE(back, nullptr) << std::hex << code;
    EXPECT_EQ(itemsOf(back), itemsOf(dogs));
    EXPECT_EQ(sSrFree(back), 0);
    fs.reset();

    EXPECT_EQ(sSrSave(cats, ""), QEL_ERR_FILE_NAME);
    EXPECT_EQ(sSrSave(cats, dir.file("no/such/folder/r.res").c_str()) != 0, true);
    EXPECT_EQ(sSrFree(cats), 0);
    EXPECT_EQ(sSrFree(dogs), 0);

    // A closed database has no store to read the stamp from.
    ASSERT_EQ(sCloseDB(db), 1);
    stamp = -1;
    // The call fails and sets the stamp to 0, so the -1 put there just before must not survive.
    EXPECT_EQ(sDbLatestTimeStamp(db, &stamp), 1);
    EXPECT_EQ(stamp, 0);
    // The message pointer may be null for a caller that needs no reason; the null handle alone
    // then tells of the refusal.
    EXPECT_EQ(sDbRestoreSearchResult(db, "r.res", nullptr), nullptr);
    QelSearchResultHandle* none = nullptr;
    sent().clear();
    EXPECT_EQ(sDbCreateSearchResult(db, "cat", 1, &none), 1);  // no read transaction on a closed database
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(sent().internalHas(1814));
}

// A saved result's header written field by field, for the layouts the
// library itself never writes.
std::vector<unsigned char> savedFile(const std::vector<int32_t>& columns, const std::vector<int32_t>& keys,
                                     uint32_t creation, const std::vector<int32_t>& rows, int32_t count = -1,
                                     bool runs = false) {
    // The first eight bytes are the magic and the version. The text's length follows at 8, "cat"
    // at 9 to 11 and the row form at 12, the offsets that the damaged cases below overwrite.
    std::vector<unsigned char> b = {'V', 'E', 'K', 'Q', 0, 0, 0, 0};
    // Numbers take as many bytes as their value needs, so what follows the text has no fixed
    // offset. Negative column numbers such as -1 and -2 are written as their unsigned 32-bit
    // pattern.
    auto num = [&](int32_t v) {
        uint8_t code[QelKtNumber::kMaxKtLoLength];
        int n = QelKtNumber::putKtLoLong(code, static_cast<uint32_t>(v));
        b.insert(b.end(), code, code + n);
    };
    num(3);
    b.insert(b.end(), {'c', 'a', 't'});
    b.push_back(runs ? 1 : 0);  // runs of document numbers, or full rows
    num(static_cast<int32_t>(columns.size()));
    num(static_cast<int32_t>(keys.size()));
    for (int32_t c : columns) num(c);
    for (int32_t k : keys) num(k);
    for (size_t i = 0; i < keys.size(); ++i) num(1);
    num(0);  // no sorted-as layout
    num(0);
    // The third of these four numbers is the creation time that ties the file to one database.
    for (int32_t v : {0, 0, static_cast<int32_t>(creation), 0}) num(v);
    const size_t slot = b.size();
    // A count of -1 means the true number of rows: {5, 9, 7, 3} in two columns gives 2. Any other
    // count is written as given, so a header can claim more than follows. An empty column list
    // divides by 1, not by 0.
    num(count >= 0 ? count : static_cast<int32_t>(rows.size() / (columns.empty() ? 1 : columns.size())));
    // The count has a slot of five bytes; padding it with zeros makes the rows start at the same
    // distance from the slot whatever the count's own length.
    b.resize(slot + 5, 0);
    for (int32_t v : rows) num(v);
    return b;
}

// A refused file leaves nothing behind: no handle, no descriptor (the
// test's own check), no memory (the sanitizer build).
TEST_F(PdbTest, RefusedFilesLeaveNothingHalfRestored) {
    iDB* a = createWith("a", animals());
    iDB* b = createWith("b", {"a cat\n", "a dog\n"});
    ASSERT_TRUE(a && b);
    QelSearchResultHandle* r = make(a, "cat", 1);
    ASSERT_EQ(sSrSave(r, "good.res"), 0);
    // The hand-made files need a's creation time, or they would be refused as another database's
    // before the damage in them mattered.
    const uint32_t creation = static_cast<uint32_t>(sSrCreateTime(r));
    EXPECT_EQ(sSrFree(r), 0);
    const std::vector<unsigned char> good = bytesOf(dir.file("good.res"));
    // Makes sure that the offsets changed below, up to 12, and the cuts of the file fall inside
    // real contents.
    ASSERT_GT(good.size(), 20u);

    // Database b's index store made at another time than a's (they may
    // have been made within one second): its header's creation time.
    ASSERT_EQ(sCloseDB(b), 1);
    {
        std::vector<unsigned char> store = bytesOf(dir.file("b.qdb"));
        ASSERT_GT(store.size(), 68u);
        // Flipping the lowest bit gives a time that is certain to differ from a's.
        const uint32_t other = creation ^ 1u;
        // The four bytes at 64 to 67 are written highest first, with shifts of 24, 16, 8 and 0.
        // The database is closed meanwhile, so the new time is read at the next open.
        for (int i = 0; i < 4; ++i) store[64 + i] = static_cast<unsigned char>(other >> (24 - 8 * i));
        writeBytes(dir.file("b.qdb"), store);
    }
    sDBSTATUStag st;
    ASSERT_EQ(sOpenDB(env, "b", nullptr, 0, &st), 1);
    // The handle is taken anew from the open, not assumed to be the one from before the close.
    b = st.db;
    QelSearchResultHandle* fromB = make(b, "cat", 1);
    ASSERT_EQ(sSrSave(fromB, dir.file("fromb.res").c_str()), 0);
    EXPECT_EQ(sSrFree(fromB), 0);

    // Works on a copy, so each case differs from the good file in one byte and does not carry over
    // the damage of another.
    auto with = [&](size_t at, unsigned char v) {
        std::vector<unsigned char> x = good;
        x[at] = v;
        return x;
    };
    // In the made rows column -2 is the score and -1 the document. The sort key 7 is in neither
    // column, and the case of too many rows claims 3 where {5, 9} is a single row. Each case
    // expects its own number, so a file refused for the wrong reason fails too.
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        long code;
    } cases[] = {
        {"empty", {}, kQelHitBadMagic},
        {"magic", with(0, 'X'), kQelHitBadMagic},
        {"version", with(7, 1), kQelHitBadVersion},
        {"text too long", with(8, 0xBF), kQelHitDamaged},  // a two-byte length over 10240
        {"row form", with(12, 2), kQelHitDamaged},
        {"no document column", savedFile({-2}, {-2}, creation, {5, 9}), kQelHitDamaged},
        {"sort key not stored", savedFile({-2, -1}, {7}, creation, {5, 9}), kQelHitDamaged},
        {"more rows than bytes", savedFile({-2, -1}, {-1}, creation, {5, 9}, 3), kQelHitDamaged},
        {"another database", savedFile({-2, -1}, {-1}, creation ^ 1u, {5, 9}), QEL_ERR_PDB_OTHER_DATABASE},
        // One run of a few bytes claiming two billion documents.
        {"runs past the documents", savedFile({-1}, {-1}, creation, {2000000000, 1999999999}, 2000000000, true),
         kQelHitDamaged},
        {"saved from b", bytesOf(dir.file("fromb.res")), QEL_ERR_PDB_OTHER_DATABASE},
    };
    long code = 0;
    for (const auto& c : cases) {
        writeBytes(dir.file("bad.res"), c.bytes);
        EXPECT_EQ(restore(a, "bad.res", &code), nullptr) << c.what;
        EXPECT_EQ(code, c.code) << c.what << std::hex << " " << code;
    }
    // The hand-made layout is read when it is a result of a.
    writeBytes(dir.file("made.res"), savedFile({-2, -1}, {-2, -1}, creation, {5, 9, 7, 3}));
    // The rows are stored as score 5, document 9 and then score 7, document 3; they come out with
    // score 7 first, so the reader puts them in the order of the sort keys.
    QelSearchResultHandle* made = restore(a, "made.res", &code);
    ASSERT_NE(made, nullptr) << std::hex << code;
    EXPECT_EQ(itemsOf(made), (std::vector<Item>{{a, 3, 7}, {a, 9, 5}}));
    EXPECT_EQ(sSrFree(made), 0);
    // Runs within the database's documents are read: one run, 3 down to 1.
    writeBytes(dir.file("runs.res"), savedFile({-1}, {-1}, creation, {3, 2}, 3, true));
    QelSearchResultHandle* runs = restore(a, "runs.res", &code);
    ASSERT_NE(runs, nullptr) << std::hex << code;
    long runRows = 0;
    // A run is its first document and how many more follow below it: {3, 2} stands for 3, 2 and 1.
    // By the same rule the refused run of 2000000000 and 1999999999 reaches down to 1 and agrees
    // with its own count, so the database's number of documents is what rules it out.
    EXPECT_EQ(sSrNum(runs, &runRows), 0);
    EXPECT_EQ(runRows, 3);
    EXPECT_EQ(sSrFree(runs), 0);

    // Every file cut short is refused.
    for (size_t n = 0; n < good.size(); ++n) {
        // The lengths run from 0 to one byte short of the whole file. The error number depends on
        // where the cut falls, so it is just checked to be nonzero.
        writeBytes(dir.file("cut.res"), std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(n)));
        EXPECT_EQ(restore(a, "cut.res", &code), nullptr) << n;
        EXPECT_NE(code, 0) << n;
    }
    EXPECT_EQ(restore(a, "missing.res", &code), nullptr);
    EXPECT_EQ(code, kQelSearchPathEmpty);
    EXPECT_EQ(restore(a, "", &code), nullptr);
    EXPECT_EQ(code, QEL_ERR_FILE_NAME);
    EXPECT_EQ(restore(virtualDb(), "good.res", &code), nullptr);
    EXPECT_EQ(code, QEL_ERR_DB_NOT_LIVE);
}

// A result whose hits were let go: no stamps, no text, no iterator, and a
// save that writes nothing.
TEST_F(PdbTest, AResultWithoutHitsHasNoStampsTextOrIterator) {
    iDB* db = createWith("db", animals());
    ASSERT_NE(db, nullptr);
    // This test works on the object behind the handles, because letting go of the hits is done
    // through its dropHits.
    QelPdbSearchResultRep* rep = nullptr;
    // Calling create directly leaves the read transaction to the caller: it is started here and
    // ended once the hits are made.
    ASSERT_EQ(db->startTransaction(0), 1);
    ASSERT_EQ(QelPdbSearchResultRep::create(db, "cat", 1, &rep), nullptr);
    ASSERT_TRUE(db->prepareCommit() && db->commitTransaction() > 0);
    // The reference taken here is given back by removeReference at the end, so the object outlasts
    // the calls between.
    rep->addReference();
    QelHitListIterator* it = nullptr;
    ASSERT_EQ(rep->createIterator(&it), nullptr);
    // Shows that the time was there while the hits were, so the 0 after dropHits comes from
    // dropping them.
    EXPECT_NE(rep->creationTime(), 0u);
    rep->dropHits();
    EXPECT_FALSE(rep->hasHits());
    EXPECT_EQ(rep->creationTime(), 0u);
    EXPECT_EQ(rep->modificationTime(), 0u);
    EXPECT_EQ(rep->hitCount(), 0);
    QelTextBuffer text;
    rep->text(text);
    EXPECT_EQ(text.length(), 0);
    QelHitListIterator* none = nullptr;
    VekMsg* m = rep->createIterator(&none);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), kQelPdbNoHits);
    // A null message means success: saving without hits is not an error, yet no file may appear,
    // which the next line checks.
    EXPECT_EQ(rep->save("empty.res"), nullptr);
    EXPECT_FALSE(std::ifstream(dir.file("empty.res")).good());
    // The iterator made before still holds its hits.
    EXPECT_EQ(it->count(), kCats);
    sHLIITEMtag item{};
    EXPECT_EQ(it->item(&item), nullptr);
    // This iterator came from the object itself and not from sSrCreateIter, so it is deleted
    // directly instead of going through sHliFree.
    delete it;
    rep->removeReference();
}

}  // namespace
