// The C calls of hierarchies and search domains over a database of a live
// environment: building, opening (the database's own hierarchy and
// others), navigation, file names kept inside the database's folder,
// handles that are not live, and the domain built from hierarchy nodes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "env_support.h"
#include "library/heirfile.h"
#include "library/heirhandle.h"
#include "library/searchdomain.h"

using envtest::heirLine;

namespace {

// Node 1 "Part A" 1-10 with children 2 "Chap A1" 1-5 (child 3 "Sec A1a",
// the document 3 alone) and 4 "Chap A2" 6-10; node 5 "Part B" 11-20, a top
// node without children.
std::string tree() {
    return heirLine(1, "Part A", 1, 10) + heirLine(2, "Chap A1", 1, 5) + heirLine(3, "Sec A1a", 3, 3) +
           heirLine(2, "Chap A2", 6, 10) + heirLine(1, "Part B", 11, 20);
}

class HeirCallsTest : public envtest::EnvTest {
protected:
    QelHeirHandle* open(const char* name) {
        sHEIRtag rec{};
        if (sOpenHeirDB(db, name, &rec) != 1) return nullptr;
        return rec.handle;
    }
};

}  // namespace

TEST_F(HeirCallsTest, CreateCountsTheNodesAndTheHeaderHoldsCountsAndDepth) {
    ASSERT_EQ(build("t.hir", heirLine(1, "One", 1, 4) + heirLine(2, "Two", 1, 2) + heirLine(1, "Three", 5, 9)), 3);
    const std::string bytes = ScratchDir::contents(dir.file("t.hir"));
    ASSERT_EQ(bytes.size(), 128u + 3 * (147 + 12));
    const std::string header = "QEL_HEIR 1 147 3 1 3 2";
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(bytes.substr(header.size(), 128 - header.size()), std::string(128 - header.size(), '\0'));

    sHEIRtag rec{};
    ASSERT_EQ(sOpenHeirDB(db, "t.hir", &rec), 1);
    EXPECT_EQ(rec.nodeCount, 3);
    EXPECT_STREQ(rec.name, "t.hir");
    EXPECT_EQ(sCloseHeirDB(rec.handle), 1);

    // A source that starts below the top is refused at once.
    sent().clear();
    EXPECT_EQ(build("bad.hir", heirLine(2, "Orphan", 1, 1)), -1);
    EXPECT_TRUE(sent().internalHas(1077));  // the level, logged
    EXPECT_TRUE(sent().internalHas(2867));
    // So is a missing source.
    EXPECT_EQ(sCreateHeirDB(db, "none.txt", "x.hir"), -1);
    EXPECT_TRUE(sent().internalHas(2866));
}

// A hierarchy built again over a file that a handle has open is written
// beside it and takes its name once whole: the open handle reads the tree
// it opened to the end, a new open reads the new one, and a build that
// fails leaves the file as it was.
TEST_F(HeirCallsTest, ABuildOverAnOpenHierarchyReplacesItWhole) {
    ASSERT_EQ(build("t.hir", tree()), 5);
    QelHeirHandle* before = open("t.hir");
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(build("t.hir", heirLine(1, "Only", 1, 99)), 1);
    char text[132];
    long start = 0, end = 0;
    EXPECT_EQ(sFindHeirDB(before, 3), 3);  // Part A, Chap A1, Sec A1a
    EXPECT_EQ(sFetchSibHeirDB(before, 3, text, &start, &end), 1);
    EXPECT_EQ(std::string(text).substr(0, 7), "Sec A1a");
    QelHeirHandle* after = open("t.hir");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(sFindHeirDB(after, 50), 2);
    EXPECT_EQ(sFetchSibHeirDB(after, 1, text, &start, &end), 1);
    EXPECT_EQ(std::string(text).substr(0, 4), "Only");
    EXPECT_EQ(sCloseHeirDB(before), 1);
    EXPECT_EQ(sCloseHeirDB(after), 1);

    const std::string kept = ScratchDir::contents(dir.file("t.hir"));
    EXPECT_EQ(build("t.hir", heirLine(2, "Orphan", 1, 1)), -1);
    EXPECT_EQ(ScratchDir::contents(dir.file("t.hir")), kept);
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(e.path().filename().string().find(".new"), std::string::npos) << e.path();
}

TEST_F(HeirCallsTest, FileNamesStayInsideTheDatabaseFolder) {
    dir.put("src.txt", tree());
    ::mkdir(dir.file("sub").c_str(), 0700);
    EXPECT_EQ(sCreateHeirDB(db, "src.txt", "sub/in.hir"), 5);
    EXPECT_TRUE(ScratchDir::present(dir.file("sub/in.hir")));
    const std::string outside = dir.file("abs.hir");
    for (const char* name : {"../up.hir", "sub/../../up.hir", "..", outside.c_str(), "/etc/passwd", ""}) {
        SCOPED_TRACE(name);
        sent().clear();
        EXPECT_EQ(sCreateHeirDB(db, "src.txt", name), -1);
        EXPECT_EQ(sCreateHeirDB(db, name, "fine.hir"), -1);
        sHEIRtag rec{};
        EXPECT_EQ(sOpenHeirDB(db, name, &rec), 0);
        EXPECT_EQ(rec.handle, nullptr);
        EXPECT_TRUE(envtest::Sent::has(sent().warn, "is not a file of the folder of database db"));
    }
    EXPECT_FALSE(ScratchDir::present(outside));
    EXPECT_FALSE(ScratchDir::present(dir.path() + "/../up.hir"));
    EXPECT_EQ(sCreateHeirDB(db, nullptr, "fine.hir"), -1);
    // "..." and "a..b" are plain names.
    EXPECT_EQ(sCreateHeirDB(db, "src.txt", "a..b"), 5);
}

TEST_F(HeirCallsTest, TheDatabasesOwnHierarchyIsSharedAndSurvivesClose) {
    sHEIRtag rec{};
    EXPECT_EQ(sOpenHeirDB(db, nullptr, &rec), 0);  // none yet
    ASSERT_EQ(build("db.hir", tree()), 5);
    EXPECT_EQ(db->hierarchyFileName(), dir.file("db") + ".hir");
    ASSERT_EQ(db->openHierarchy(), 1);
    QelHeirHandle* own = db->hierarchy();
    ASSERT_NE(own, nullptr);

    ASSERT_EQ(sOpenHeirDB(db, nullptr, &rec), 1);
    EXPECT_EQ(rec.handle, own);
    EXPECT_EQ(rec.nodeCount, 5);
    EXPECT_EQ(open("DB.HIR"), own);  // by name, ignoring case
    EXPECT_EQ(open(own->name), own);

    EXPECT_EQ(sCloseHeirDB(own), 1);
    ASSERT_EQ(sFindHeirDB(own, 7), 3);  // Part A, Chap A2, and one below
    char text[132];
    long start = 0, end = 0;
    ASSERT_EQ(sFetchSibHeirDB(own, 2, text, &start, &end), 1);
    EXPECT_STREQ(std::string(text).substr(0, 7).c_str(), "Chap A2");
    EXPECT_EQ(start, 6);
    EXPECT_EQ(end, 10);

    // Re-initialisation reopens the stream: the handle reads on.
    ASSERT_EQ(db->createSearchDomain(), 1);
    ASSERT_TRUE(db->searchDomain()->add(1, 1, 10));
    EXPECT_EQ(db->reinitialize(), 1);
    EXPECT_EQ(db->hierarchy(), own);
    EXPECT_TRUE(db->searchDomain()->entries().empty());  // made anew
    EXPECT_EQ(sFindHeirDB(own, 15), 2);

    // A hierarchy file that cannot be opened leaves the database without one.
    db->closeHierarchy();
    dir.put("db.hir", "NOT_HEIR 1 147 0 0 0 0");
    sent().clear();
    EXPECT_EQ(db->openHierarchy(), 0);
    EXPECT_EQ(db->hierarchy(), nullptr);
    EXPECT_TRUE(sent().internalHas(2852));
    EXPECT_EQ(sOpenHeirDB(db, nullptr, &rec), 0);
}

TEST_F(HeirCallsTest, NavigationFindsNodesAndTheirLevels) {
    ASSERT_EQ(build("t.hir", tree()), 5);
    QelHeirHandle* h = open("t.hir");
    ASSERT_NE(h, nullptr);
    char text[132];
    long start = 0, end = 0;

    EXPECT_EQ(sFindHeirDB(h, 15), 2);  // a top node without children
    EXPECT_EQ(sTellAbsHeirDB(h, 1), 5);
    EXPECT_EQ(sTellAbsHeirDB(h, 2), 0);
    EXPECT_EQ(sFindHeirDB(h, 3), 3);  // the node of the document alone
    EXPECT_EQ(sTellAbsHeirDB(h, 3), 3);
    EXPECT_EQ(sFindHeirDB(h, 25), 0);
    EXPECT_EQ(sFindHeirDB(h, 0), 0);

    // Siblings of the top level, then past the last one.
    ASSERT_EQ(sSeekSibHeirDB(h, 1, 0, 0), 1);
    ASSERT_EQ(sGetSibHeirDB(h, 1, text, &start, &end), 1);
    EXPECT_EQ(std::string(text).substr(0, 6), "Part A");
    ASSERT_EQ(sGetSibHeirDB(h, 1, text, &start, &end), 1);
    EXPECT_EQ(std::string(text).substr(0, 6), "Part B");
    EXPECT_EQ(start, 11);
    EXPECT_EQ(sGetSibHeirDB(h, 1, text, &start, &end), 0);
    EXPECT_EQ(sSeekSibHeirDB(h, 1, 0, 5), 0);
    EXPECT_EQ(sTellAbsHeirDB(h, 1), 0);
    EXPECT_EQ(sSeekSibHeirDB(h, 1, 7, 1), 0);  // an unknown origin

    EXPECT_EQ(sSetCurrentHeirDB(h, 4), 2);
    EXPECT_EQ(sTellAbsHeirDB(h, 1), 1);
    EXPECT_EQ(sTellAbsHeirDB(h, 2), 4);
    for (long bad : {0L, 6L, -1L, 1L << 40}) EXPECT_EQ(sSetCurrentHeirDB(h, bad), 0) << bad;
    for (long bad : {0L, 9L, -3L, 1L << 40}) {
        EXPECT_EQ(sTellAbsHeirDB(h, bad), 0) << bad;
        EXPECT_EQ(sFetchSibHeirDB(h, bad, text, &start, &end), 0) << bad;
    }
    // Null outputs are allowed.
    EXPECT_EQ(sFetchSibHeirDB(h, 1, nullptr, nullptr, nullptr), 1);

    sHEIRSTATtag stat{};
    ASSERT_EQ(sStatHeirMDB(h, &stat), 1);
    EXPECT_STREQ(stat.name, "t.hir");
    EXPECT_EQ(stat.levelCount, 7);
    EXPECT_EQ(stat.fieldCount, 3);
    EXPECT_EQ(stat.textSize, 147);
    const std::string longName(150, 'n');
    ASSERT_EQ(sFindHeirListMDB(db, longName.c_str(), &stat), 1);
    EXPECT_EQ(std::string(stat.name), longName.substr(0, 99));
    EXPECT_EQ(sFindHeirListMDB(db, "x", nullptr), 0);

    ASSERT_EQ(sCloseHeirDB(h), 1);
    // A closed handle is not followed again.
    EXPECT_EQ(sCloseHeirDB(h), 0);
    EXPECT_EQ(sFindHeirDB(h, 3), 0);
    EXPECT_EQ(sStatHeirMDB(h, &stat), 0);
}

TEST_F(HeirCallsTest, HandlesThatAreNotLiveAreRefused) {
    ASSERT_EQ(build("t.hir", tree()), 5);
    QelHeirHandle* h = open("t.hir");
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(db->createSearchDomain(), 1);
    iDB alone(db->errHandler(), nullptr, "alone", dir.file("alone").c_str(), "");
    ASSERT_EQ(alone.createSearchDomain(), 1);
    int junk[64] = {};
    sHEIRtag rec{};
    // The environment (a virtual database), a handle of no environment, junk.
    for (void* bad : {static_cast<void*>(env), static_cast<void*>(&alone), static_cast<void*>(junk)}) {
        iDB* d = static_cast<iDB*>(bad);
        EXPECT_EQ(sCreateHeirDB(d, "src.txt", "y.hir"), -1);
        EXPECT_EQ(sOpenHeirDB(d, "t.hir", &rec), 0);
        EXPECT_EQ(sSetDomainNullDB(d), 0);
        EXPECT_EQ(sSetDomainAllDB(d), 0);
        EXPECT_EQ(sAddCurToDomainDB(d, h, 1), -1);
        EXPECT_EQ(sSaveDomainDB(d), 0);
        EXPECT_EQ(sSeekToDocHdrDB(d, 1), 0);
        EXPECT_EQ(sCloseDocHdrDB(d), 0);
    }
    EXPECT_TRUE(alone.searchDomain()->entries().empty());
    auto* fake = reinterpret_cast<QelHeirHandle*>(junk);
    EXPECT_EQ(sFindHeirDB(fake, 1), 0);
    EXPECT_EQ(sCloseHeirDB(fake), 0);
    EXPECT_EQ(sAddCurToDomainDB(db, fake, 1), -1);
    EXPECT_EQ(sOpenHeirDB(db, "t.hir", nullptr), 0);
    EXPECT_EQ(sCloseHeirDB(h), 1);
}

TEST_F(HeirCallsTest, DomainCallsBuildTheDomainFromNodes) {
    ASSERT_EQ(build("t.hir", tree()), 5);
    QelHeirHandle* h = open("t.hir");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(sSetDomainNullDB(db), 0);  // not open: no domain
    ASSERT_EQ(db->createSearchDomain(), 1);
    QelSearchDomain* d = db->searchDomain();

    ASSERT_EQ(sSetDomainNullDB(db), 1);
    ASSERT_EQ(d->entries().size(), 1u);
    EXPECT_EQ(d->entries()[0].node, -1);
    for (int32_t doc : {1, 3, 15}) EXPECT_FALSE(d->admits(doc)) << doc;
    ASSERT_EQ(sSetDomainAllDB(db), 1);
    EXPECT_TRUE(d->entries().empty());  // no restriction

    // No current node: -1 and the domain unchanged.
    EXPECT_EQ(sAddCurToDomainDB(db, h, 2), -1);
    EXPECT_TRUE(d->entries().empty());

    ASSERT_EQ(sFindHeirDB(h, 7), 3);
    EXPECT_EQ(sAddCurToDomainDB(db, h, 2), 4);  // Chap A2: 6-10
    ASSERT_EQ(sSetCurrentHeirDB(h, 5), 1);
    EXPECT_EQ(sAddCurToDomainDB(db, h, 1), 5);  // Part B: 11-20
    EXPECT_EQ(sAddCurToDomainDB(db, h, 1), 5);  // twice
    ASSERT_EQ(d->entries().size(), 3u);
    for (int32_t doc : {6, 10, 11, 20}) EXPECT_TRUE(d->admits(doc)) << doc;
    for (int32_t doc : {5, 21}) EXPECT_FALSE(d->admits(doc)) << doc;

    ASSERT_EQ(sSaveDomainDB(db), 1);
    EXPECT_EQ(sDelFromDomainDB(db, 0, 5), 1);  // both entries of node 5 go
    ASSERT_EQ(d->entries().size(), 1u);
    EXPECT_EQ(d->entries()[0].node, 4);
    EXPECT_EQ(sDelFromDomainDB(db, 0, 4), 1);
    EXPECT_TRUE(d->entries().empty());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(sRestoreDomainDB(db), 1);
        ASSERT_EQ(d->entries().size(), 3u);
        EXPECT_EQ(d->entries()[1].node, 5);
        ASSERT_EQ(sSetDomainNullDB(db), 1);
    }
    EXPECT_EQ(sCloseHeirDB(h), 1);
}
