// Record classes and the view-stack search: scores and ties, instances by
// class name, start and stop, the chains found, their cache and its flush,
// and failures that must leave reference counts as they were.
#include "records/viewclass.h"

#include <cstring>

#include "records/builtins.h"
#include "records/transducer.h"
#include "records_support.h"

namespace {

using rectest::countOf;

// A record class that answers a fixed score and remembers its calls.
class ScoreClass : public QelRecordClass {
public:
    // The base constructor puts the object in the registry and its destructor takes it out again,
    // so the tests register a class simply with new.
    ScoreClass(QelErrorHandler* eh, const char* name, long score, int start = 1, int stop = 1)
        : QelRecordClass(eh), name_(name), score_(score), start_(start), stop_(stop) {}
    int hasName(const char* n) override { return n && name_ == n; }
    int startup(void*) override {
        // Counted before the answer is given, so calls that fail are counted as well.
        ++starts;
        return start_;
    }
    int shutdown(void*) override {
        ++stops;
        return stop_;
    }
    // Nothing is built here: the tests use this class for searching, key sizes, start and stop.
    QelViewableMixin* makeInstance(const QelRecordKeys&, void*, long, QelEncrypter*) override { return nullptr; }
    // Two of the sizes grow with the score and one is fixed, so the sizes a test gets back show
    // which classes took part in the maximum.
    int keySizes(void*, QelRecordKeys& k) override {
        k.appLength = static_cast<int32_t>(score_ * 10);
        k.containerLength = 5;
        k.recordLength = static_cast<int32_t>(score_);
        return 1;
    }
    long canInstantiate(void*, QelRecordKeys& k, long) override {
        // The name left in the application key shows a test whose answer the caller's keys ended
        // up with.
        k.setApp(name_.c_str(), static_cast<long>(name_.size()));
        return score_;
    }
    int starts = 0, stops = 0;

private:
    std::string name_;
    long score_;
    int start_, stop_;
};

class RegistryTest : public rectest::RecordsTest {
    // Leaves the registry empty, so the classes found are just those the test itself makes.
    bool registerBuiltins() const override { return false; }
};

TEST_F(RegistryTest, EmptyRegistryFindsNothing) {
    QelRecordKeys k(eh);
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, "x"), nullptr);
    EXPECT_EQ(QelRecordClass::MakeInstance(eh, k, db, 1, nullptr), nullptr);
    // A value left over from before must not take part in the maximum: with no classes all three
    // sizes come back as 0, and the call still succeeds.
    k.appLength = 7;
    EXPECT_EQ(QelRecordClass::MaxKeySizes(eh, db, k), 1);
    EXPECT_EQ(k.appLength + k.containerLength + k.recordLength, 0);
}

TEST_F(RegistryTest, BestScoreWinsTiesGoToTheNewestAndOnlyTheWinnerCompletes) {
    ScoreClass* two = new ScoreClass(eh, "two", 2);
    ScoreClass* oneOld = new ScoreClass(eh, "oneOld", 1);
    ScoreClass* oneNew = new ScoreClass(eh, "oneNew", 1);
    // The classes with scores 0 and -4 are registered last and so stand first in the list, yet
    // being newest must not help them against a positive score.
    new ScoreClass(eh, "never", 0);
    new ScoreClass(eh, "negative", -4);
    QelRecordKeys k(eh);
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, db, k), two);
    // The search asks several classes, and each of them writes its name when asked, so the
    // caller's keys must end up with the winner's answer and not with that of the last one asked.
    EXPECT_STREQ(k.appKey, "two");
    // Deleting a registered class takes it off the list. The two classes with score 1 are left to
    // compete, and the later one wins the tie.
    delete two;
    k.reset();
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, db, k), oneNew);
    EXPECT_STREQ(k.appKey, "oneNew");
    // Checks that the links still agree in both directions after the removal.
    EXPECT_EQ(oneNew->next()->prev(), oneNew);
    // A search by name ignores scores, so the loser of the tie can still be reached.
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, "oneOld"), oneOld);
    QelRecordKeys sizes(eh);
    EXPECT_EQ(QelRecordClass::MaxKeySizes(eh, db, sizes), 1);
    // The remaining scores are 1, 1, 0 and -4, which give application lengths 10, 10, 0 and -40.
    // Had the deleted class still counted, this would be 20 and the record length 2.
    EXPECT_EQ(sizes.appLength, 10);
    EXPECT_EQ(sizes.containerLength, 5);
    EXPECT_EQ(sizes.recordLength, 1);
}

TEST_F(RegistryTest, StartupStopsAtTheFirstFailureShutdownGoesOn) {
    // The last two numbers are the answers to start and stop. The list is walked from the newest
    // class, so the order of the calls is a, b, c.
    ScoreClass* c = new ScoreClass(eh, "c", 1, 1, 0);
    ScoreClass* b = new ScoreClass(eh, "b", 1, 0, 1);
    ScoreClass* a = new ScoreClass(eh, "a", 1, 1, 0);  // asked first
    EXPECT_EQ(QelRecordClass::Startup(eh, db), 0);
    EXPECT_EQ(countOf(4194), 1);
    // a starts, b is asked and fails, and c is not reached: 1 + 1 + 0 = 2.
    EXPECT_EQ(a->starts + b->starts + c->starts, 2);
    EXPECT_EQ(c->starts, 0);
    EXPECT_EQ(QelRecordClass::Shutdown(eh, db), 0);
    // a and c both answer 0, giving two messages. All three are asked to stop, even b, whose start
    // failed, and c, which was not started.
    EXPECT_EQ(countOf(4195), 2);
    EXPECT_EQ(a->stops + b->stops + c->stops, 3);
}

// Keeps the defaults of the base fixture, so the built-in record and view classes are registered
// before each test.
class ViewStackTest : public rectest::RecordsTest {};

TEST_F(ViewStackTest, RegistryOrderIsTheReverseOfRegistration) {
    // Newest first: a class registered later is put at the head of the list, so the first name
    // here was registered last.
    const char* order[] = {"QEL_TEXTLIN_VEKREC_TRANSDUCER", "Qel_TextLines_TextLines_Display",
                           "Qel_TextLines_TextLines_Expand", "Qel_TextLines_TextLines_Summary",
                           "Qel_TextLines_TextLines_Indexable", "Qel_IndxCntnts_VekRcrd_IndxFlds",
                           "Qel_TextLines_TextLines_Hypertext"};
    QelViewClass* c = QelViewClass::FirstViewClass();
    for (const char* name : order) {
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(c->hasName(name)) << name;
        c = c->next();
    }
    // As ties go to the class nearer the head, this order decides which reader gets a file that
    // both would take with the same score.
    EXPECT_TRUE(QelRecordClass::FirstRecordClass(eh)->hasName("QelStddoc"));
    EXPECT_TRUE(QelRecordClass::FirstRecordClass(eh)->next()->hasName("QelAsciiRecord"));
}

TEST_F(ViewStackTest, DisplayOfAPlainRecordIsTransducerThenDisplayAndIsCached) {
    dir.put("a.txt", "one\ntwo\n");
    QelRecordKeys k = keysFor("a.txt");
    // This call also fills the class key and the rest of the keys, which the stack needs to make
    // the record.
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    EXPECT_STREQ(k.classKey, "QelAsciiRecord");
    // The counter is not reset for a test, so the checks below compare with its value at this
    // point.
    long searches = QelViewClass::SearchCount();
    QelViewableMixin* v = stack(k, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_DISP_POL");
    ASSERT_NE(v, nullptr);
    // The view on top answers for itself alone: the request named both policies, but its pair
    // names just the display policy. The ASCII policy was met by the transducer below it.
    EXPECT_STREQ(v->getProtocolPolicyPairs(), "QEL_TEXT_LINES_PROTOCOL/QEL_DISP_POL");
    EXPECT_EQ(QelViewClass::SearchCount(), searches + 1);
    EXPECT_EQ(QelViewClass::CacheEntries(), 1);
    auto got = lines(qelTextLinesOf(v));
    ASSERT_EQ(got.size(), 2u);  // no fields: the display view passes every line
    EXPECT_EQ(got[0].second, "one\n");
    v->unlink();

    v = stack(k, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_DISP_POL");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(QelViewClass::SearchCount(), searches + 1);  // from the cache
    EXPECT_EQ(QelViewClass::CacheEntries(), 1);
    v->unlink();

    // A class registered later flushes the cache, so it takes part.
    new QelGenericViewFactory(eh, "late", displayPairs, textLinesProtocolOn, displayCreate, nullptr, nullptr);
    EXPECT_EQ(QelViewClass::CacheEntries(), 0);
    v = stack(k, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_DISP_POL");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(QelViewClass::SearchCount(), searches + 2);
    v->unlink();
}

TEST_F(ViewStackTest, BaseThatServesTheRequestItselfIsReturned) {
    dir.put("a.txt", "x");
    QelRecordKeys k = keysFor("a.txt");
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    QelViewableMixin* rec = QelRecordClass::MakeInstance(eh, k, db, 3, nullptr);
    ASSERT_NE(rec, nullptr);
    QelViewableMixin* v = QelViewClass::CreateViewOn(eh, "QEL_BLOB_PROTOCOL", "QEL_RAWDATA_POL", rec);
    EXPECT_EQ(v, rec);
    // The base comes back with one reference more, as a new view would. The caller can unlink the
    // result in either case without asking whether it is the base.
    EXPECT_EQ(rec->refCount(), 2);
    // The base was asked directly, so there is no chain to keep.
    EXPECT_EQ(QelViewClass::CacheEntries(), 0);
    v->unlink();
    // In its pair list but not served by asProtocol: an empty chain.
    v = QelViewClass::CreateViewOn(eh, "QEL_RECORD_PROTOCOL", "QEL_ASCII_POL", rec);
    // An empty chain also ends at the base and adds a reference, which the unlink below takes
    // back.
    EXPECT_EQ(v, rec);
    v->unlink();
    EXPECT_EQ(rec->refCount(), 1);
    EXPECT_EQ(rec->docid(), 3);
    rec->unlink();
}

TEST_F(ViewStackTest, NoChainLeavesTheBaseAsItWas) {
    dir.put("a.txt", "x");
    QelRecordKeys k = keysFor("a.txt");
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    QelViewableMixin* rec = QelRecordClass::MakeInstance(eh, k, db, 1, nullptr);
    ASSERT_NE(rec, nullptr);
    // The first policy can be met by the transducer but no class offers the second one, so the
    // search must fail as a whole and not return half a chain.
    EXPECT_EQ(QelViewClass::CreateViewOn(eh, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_NOSUCH_POL", rec),
              nullptr);
    EXPECT_EQ(countOf(4152), 1);
    EXPECT_EQ(rec->refCount(), 1);
    EXPECT_EQ(QelViewClass::CacheEntries(), 0);  // nothing found, nothing cached
    // Here both policies are known on their own, but no chain leads from this record to the two
    // together.
    EXPECT_EQ(QelViewClass::CreateViewOn(eh, "QEL_TEXT_LINES_PROTOCOL", "QEL_RAWDATA_POL/QEL_DISP_POL", rec),
              nullptr);
    EXPECT_EQ(rec->refCount(), 1);
    rec->unlink();
    QelRecordKeys none = keysFor("missing.txt");
    // No search is made for this file, so the class key is set by hand (14 letters). The reader is
    // then found by name, and it is making the record that fails.
    none.setClass("QelAsciiRecord", 14);
    EXPECT_EQ(stack(none, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_DISP_POL"), nullptr);
    EXPECT_EQ(countOf(4148), 1);
}

// Fails when the view is to be made, although the class offers a valid pair. The search therefore
// finds a chain with this class and the failure comes while the views are being stacked.
QelViewableMixin* failingCreate(QelErrorHandler*, const char*, const char*, QelViewableMixin*) { return nullptr; }
const char* failingPairs() { return "QEL_TEXT_LINES_PROTOCOL/QEL_FAIL_POL"; }

TEST_F(ViewStackTest, ASecondClassFailingReleasesTheFirstViewAndStillCaches) {
    new QelGenericViewFactory(eh, "fails", failingPairs, textLinesProtocolOn, failingCreate, nullptr, nullptr);
    dir.put("a.txt", "x\n");
    QelRecordKeys k = keysFor("a.txt");
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, k), nullptr);
    QelViewableMixin* rec = QelRecordClass::MakeInstance(eh, k, db, 1, nullptr);
    ASSERT_NE(rec, nullptr);
    // The transducer is made first and holds the record when the second class fails. The stack
    // must undo that step without taking the caller's own reference.
    EXPECT_EQ(QelViewClass::CreateViewOn(eh, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_FAIL_POL", rec),
              nullptr);
    ASSERT_EQ(countOf(4160), 1);
    bool named = false;
    // Both words must be in the same message, so that it tells which request failed.
    for (const std::string& t : rectest::texts())
        named |= t.find("QEL_TEXT_LINES_PROTOCOL") != std::string::npos && t.find("QEL_FAIL_POL") != std::string::npos;
    EXPECT_TRUE(named);
    EXPECT_EQ(rec->refCount(), 1);  // the transducer gave its reference back
    // The cache keeps the result of the search, not of the building, so a chain whose views cannot
    // be made stays in it.
    EXPECT_EQ(QelViewClass::CacheEntries(), 1);
    EXPECT_EQ(QelViewClass::CreateViewOn(eh, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_FAIL_POL", rec),
              nullptr);
    // The count of 1 shows that this message comes from the second try alone. The first try, made
    // from a fresh search, gave the other one.
    EXPECT_EQ(countOf(4151), 1);  // the cached chain failed
    rec->unlink();
}

TEST_F(ViewStackTest, PolicyComponentsAfterTheFirstAreASet) {
    // The first policy must be the same and in first place, while the others may come in another
    // order. An empty component between two slashes is passed over, but one that is missing spoils
    // the match.
    ViewPathNode target("QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL/QEL_INDEX_POL/QEL_DISP_POL");
    struct Case {
        const char* pair;
        bool match;
    } cases[] = {
        {"QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL/QEL_DISP_POL/QEL_INDEX_POL", true},
        {"QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL//QEL_DISP_POL/QEL_INDEX_POL", true},
        {"QEL_TEXT_LINES_PROTOCOL/QEL_DISP_POL/QEL_ASCII_POL/QEL_INDEX_POL", false},
        {"QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL/QEL_DISP_POL", false},
        {"QEL_VEK_RECORD_PROTOCOL/QEL_ASCII_POL/QEL_DISP_POL/QEL_INDEX_POL", false},
        {"QEL_TEXT_LINES_PROTOCOL", false},
    };
    for (const Case& c : cases) EXPECT_EQ(target.matches(ViewPathNode(c.pair)), c.match) << c.pair;
    // An empty component counts when it comes first, since the first place has a meaning of its
    // own. The empty ones between a and b and at the end are dropped.
    EXPECT_EQ(qelPolicyComponents("/a//b/").size(), 3u);  // "", a, b
    // Covering ignores order, and the first list may hold more than is asked for.
    EXPECT_TRUE(qelPolicyCovers("A/B/C", "C/A"));
    EXPECT_FALSE(qelPolicyCovers("A/B", "D"));
}

// A class that produces its own input protocol is never used twice.
const char* loopPairs() { return "QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL"; }

TEST_F(ViewStackTest, AClassIsUsedOnceInAChain) {
    new QelGenericViewFactory(eh, "loop", loopPairs, textLinesProtocolOn, displayCreate, nullptr, nullptr);
    // The search works on pairs alone, so no record or view is needed here.
    std::vector<ViewPath> paths = QelViewClass::FindAllPaths(
        eh, ViewPathNode("QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_DISP_POL"), "QEL_TEXT_LINES_PROTOCOL/QEL_ASCII_POL");
    ASSERT_FALSE(paths.empty());
    // Compares the classes of each path two by two. Without this rule the loop class could follow
    // itself without end, since its output is again its input.
    for (const ViewPath& p : paths)
        for (size_t i = 0; i < p.size(); ++i)
            for (size_t j = i + 1; j < p.size(); ++j) EXPECT_NE(p[i].viewClass, p[j].viewClass);
    // One class turns ASCII text lines into display lines directly, so the detour through the loop
    // class is not the shortest path.
    EXPECT_EQ(QelViewClass::ShortestPath(paths)->size(), 1u);
}

TEST_F(ViewStackTest, FactoriesRefuseMissingFunctionsAndAnswerStartWithoutOne) {
    QelGenericViewFactory* f =
        new QelGenericViewFactory(eh, "v", displayPairs, textLinesProtocolOn, nullptr, nullptr, nullptr);
    // A constructor can't return a failure, so created() tells it. The refused object still
    // belongs to the caller, who deletes it.
    EXPECT_EQ(f->created(), 0);
    delete f;
    f = new QelGenericViewFactory(eh, "v", displayPairs, textLinesProtocolOn, displayCreate,
                                  [](QelErrorHandler*, void*) { return 0; }, nullptr);
    EXPECT_EQ(f->startup(db), 0);
    EXPECT_EQ(f->shutdown(db), 1);
    EXPECT_TRUE(f->hasName("v"));
    EXPECT_FALSE(f->hasName("V"));
    // The functions given below are complete, so the length of the name is what gets this factory
    // refused.
    std::string longName(240, 'n');
    QelGenericRecordFactory* r = new QelGenericRecordFactory(eh, longName.c_str(), nullptr, nullptr,
                                                             asciiMakeInstance, asciiKeySizes, asciiCanInstantiate);
    EXPECT_EQ(r->created(), 0);
    delete r;
}

class NoReadersTest : public rectest::RecordsTest {
    std::map<long, std::string> settings() const override { return {{32, ""}}; }
};

TEST_F(NoReadersTest, EmptyReaderListRegistersOnlyViews) {
    // The list of readers governs the record classes alone; the view classes are registered
    // whatever it holds.
    EXPECT_EQ(QelRecordClass::FirstRecordClass(eh), nullptr);
    EXPECT_NE(QelViewClass::FindViewClass(eh, "Qel_TextLines_TextLines_Display"), nullptr);
}

class StddocOnlyTest : public rectest::RecordsTest {
    // Setting 32 lists by name the record readers to register. A reader that is not in the list
    // can't be found even by its name.
    std::map<long, std::string> settings() const override { return {{32, "QelStddoc"}}; }
};

TEST_F(StddocOnlyTest, OnlyTheNamedReaderIsRegistered) {
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, "QelAsciiRecord"), nullptr);
    EXPECT_NE(QelRecordClass::FindRecordClass(eh, "QelStddoc"), nullptr);
}

// Record indexing asks for the index protocol with the ASCII and index
// policies: the index-contents view is stacked on a plain file.
TEST_F(ViewStackTest, TheIndexProtocolStacksTheIndexContentsView) {
    dir.put("plain.txt", "some plain words");
    QelRecordKeys keys = keysFor("plain.txt");
    ASSERT_NE(QelRecordClass::FindRecordClass(eh, db, keys), nullptr);
    QelViewableMixin* v = stack(keys, kQelIndexProtocol, "QEL_ASCII_POL/QEL_INDEX_POL");
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->protocolInterface(kQelIndexProtocol), nullptr);
    // The plain file supplies the ASCII part of the request, while the top view reports just its
    // own index policy.
    EXPECT_STREQ(v->getProtocolPolicyPairs(), "QEL_INDEX_PROTOCOL/QEL_INDEX_POL");
    v->unlink();
}


}  // namespace
