/*
 * Checks loading and unloading of component libraries, using plugin files copied into a prod/lss
 * directory under a scratch tree. The fixture gives the directory and the copied files mode 0755;
 * a test then loads them and compares the number of dictionary entries with the count it took
 * first. That comparison is needed because the fixture does not empty the dictionary, so entries
 * may already be there. The first test ends by removing the component it registered.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "language_support.h"
#include "support/scratch_dir.h"

namespace {

using namespace langtest;

class Plugins : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        dict_ = vkComponentDictionary(nullptr, err_);
        ASSERT_NE(dict_, nullptr);
        lss_ = dir_.path() + "/prod/lss";
        ASSERT_EQ(system(("mkdir -p " + lss_).c_str()), 0);
        // The mode mkdir gives depends on the umask. 0755 is set explicitly because a directory
        // that others can write, such as one with 0777, makes the load fail with 0x40062.
        chmod((dir_.path() + "/prod").c_str(), 0755);
        chmod(lss_.c_str(), 0755);
    }
    void copy(const std::string& from, const std::string& name) {
        std::ifstream in(from, std::ios::binary);
        std::ofstream out(lss_ + "/" + name, std::ios::binary);
        out << in.rdbuf();
        // Closed before the chmod and any load, so that the buffered bytes have reached the file.
        out.close();
        chmod((lss_ + "/" + name).c_str(), 0755);
    }
    long count(const char* sub) {
        long n = 0;
        for (long i = 0; i < dict_->entries(); ++i)
            if (dict_->entry(i).component->subProtocol() == sub) ++n;
        return n;
    }
    VekFilename lssDir() {
        VekFilename f;
        f.setPath(lss_.c_str());
        return f;
    }
    ScratchDir dir_;
    std::string lss_;
    VekMsg* err_ = nullptr;
    QelComponentDictionary* dict_ = nullptr;
};

TEST_F(Plugins, AFailingStartLeavesTheDictionaryAsItWasAndOtherFilesStillLoad) {
    copy(QEL_LSS_PLUGIN_FAIL, "a_fail.so");
    std::ofstream(lss_ + "/b_notes.txt") << "not a library\n";
    chmod((lss_ + "/b_notes.txt").c_str(), 0644);
    copy(QEL_LSS_PLUGIN_OK, "c_ok.so");
    long before = dict_->entries();
    ASSERT_EQ(dict_->loadComponentLibraries(lssDir()), nullptr);
    EXPECT_EQ(count("pluginfail1") + count("pluginfail2"), 0);
    ASSERT_EQ(dict_->entries(), before + 1);  // the later library loaded
    // Entries are numbered from zero and a new one goes at the end, so the old count is its index.
    EXPECT_EQ(dict_->entry(before).component->subProtocol(), "pluginstem");
    EXPECT_EQ(dict_->entry(before).library, lss_ + "/c_ok.so");

    // One file directly: its failure is the result.
    VekFilename one(VekString(lss_ + "/a_fail.so").c_str());
    VekMsg* m = dict_->loadComponentLibraries(one);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x60009);
    EXPECT_EQ(dict_->entries(), before + 1);
    VekFilename notes(VekString(lss_ + "/b_notes.txt").c_str());
    m = dict_->loadComponentLibraries(notes);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x60011);

    // Stopping the library while its component is still registered.
    VekFilename ok(VekString(lss_ + "/c_ok.so").c_str());
    m = dict_->unloadComponentLibraries(ok);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x60010);
    // The refused unload left the component registered, so it can still be fetched at this index
    // and removed.
    QelComponent* c = dict_->entry(before).component;
    ASSERT_EQ(dict_->removeComponent(c), nullptr);
}

TEST_F(Plugins, DirectoriesOthersCanWriteAreRefused) {
    copy(QEL_LSS_PLUGIN_OK, "c_ok.so");
    long before = dict_->entries();
    chmod(lss_.c_str(), 0777);
    VekMsg* m = dict_->loadComponentLibraries(lssDir());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 0x40062);
    EXPECT_EQ(dict_->entries(), before);
    chmod(lss_.c_str(), 0755);
    // A writable directory fails the whole call, while a writable file in a proper directory just
    // adds no entry.
    chmod((lss_ + "/c_ok.so").c_str(), 0777);
    ASSERT_EQ(dict_->loadComponentLibraries(lssDir()), nullptr);  // reported, passed over
    EXPECT_EQ(dict_->entries(), before);
    // A library directory without prod/lss loads nothing and is no error.
    VekFilename none;
    none.setPath((dir_.path() + "/nothing/here").c_str());
    EXPECT_EQ(dict_->loadComponentLibraries(none), nullptr);
}

}  // namespace
