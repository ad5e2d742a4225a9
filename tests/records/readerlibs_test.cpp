// Reader libraries: what is loaded from the reader directory, what is
// passed over with a warning, and what is refused.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "records/factories.h"
#include "records/encrypter.h"
#include "qel/vekfile.h"
#include "records_support.h"
#include "support/trouble_recorder.h"

namespace {

// Fills a reader directory with copied plugins and stray files, loads it, and judges the outcome
// from the codes a TroubleRecorder collects, the count of libraries kept and the variables the
// plugin sets in the process environment. Those variables outlive a test, so the call counter is
// unset before any load whose calls are checked. Loading returns 1 even when a file or folder is
// refused, so that value alone proves nothing. The last two tests need no fixture and exercise
// QelDbEncrypter on memory and on a new file.
class ReaderLibsTest : public rectest::RecordsTest {
protected:
    // Can be called when the directory already exists, since create_directory then does nothing.
    // The explicit mode keeps the umask from deciding whether the folder is accepted.
    std::string readerDir() {
        std::string d = dir.file("rca");
        std::filesystem::create_directory(d);
        ::chmod(d.c_str(), 0755);
        return d;
    }
    // Throws if the target exists, so each copy needs a new name. The mode is set afterwards
    // because copy_file carries over the mode of the source.
    void copy(const char* from, const std::string& to) {
        std::filesystem::copy_file(from, to);
        ::chmod(to.c_str(), 0755);
    }
};

TEST_F(ReaderLibsTest, LibrariesAreLoadedAndOtherFilesPassedOver) {
    std::string d = readerDir();
    copy(QEL_TEST_PLUGIN, d + "/b_reader.so");
    copy(QEL_TEST_PLUGIN_NOINIT, d + "/c_noentry.so");
    dir.put("rca/a_notes.txt", "not a library");
    dir.put("rca/.hidden.so", "skipped");
    ::unsetenv("QEL_TEST_PLUGIN_CALLS");
    TroubleRecorder trouble(VekGetErrorContext());
    EXPECT_EQ(loadReaderLibraries(env, d.c_str()), 1);
    // Only b_reader.so may have been called, and just once.
    EXPECT_STREQ(std::getenv("QEL_TEST_PLUGIN_CALLS"), "1");
    EXPECT_STREQ(std::getenv("QEL_TEST_PLUGIN_ARG"), "set");  // it was given the environment
    EXPECT_EQ(qelReaderLibraryCount(), 1);  // the one without entries is not kept
    // Comparing vectors checks the order of the codes as well as their number: four directory
    // entries give exactly two warnings.
    std::vector<int32_t> want = {0x50038, 0x50036};
    EXPECT_EQ(trouble.codes, want);
    EXPECT_EQ(quitReaderLibraries(env), 1);
    EXPECT_EQ(qelReaderLibraryCount(), 0);
}

// One permission is wrong at a time: the file's mode is restored before the folder's is opened up,
// so each code has a single cause.
TEST_F(ReaderLibsTest, FilesOrFoldersOthersCanChangeAreRefused) {
    std::string d = readerDir();
    copy(QEL_TEST_PLUGIN, d + "/reader.so");
    ::chmod((d + "/reader.so").c_str(), 0777);
    ::unsetenv("QEL_TEST_PLUGIN_CALLS");
    {
        TroubleRecorder trouble(VekGetErrorContext());
        EXPECT_EQ(loadReaderLibraries(env, d.c_str()), 1);
        EXPECT_EQ(trouble.codes, std::vector<int32_t>{0x50038});
    }
    // The plugin sets this variable when it is called, so a null here shows that its code did not
    // run.
    EXPECT_EQ(std::getenv("QEL_TEST_PLUGIN_CALLS"), nullptr);
    ::chmod((d + "/reader.so").c_str(), 0755);
    ::chmod(d.c_str(), 0777);
    {
        TroubleRecorder trouble(VekGetErrorContext());
        EXPECT_EQ(loadReaderLibraries(env, d.c_str()), 1);
        EXPECT_EQ(trouble.codes, std::vector<int32_t>{0x50037});
    }
    EXPECT_EQ(std::getenv("QEL_TEST_PLUGIN_CALLS"), nullptr);
    ::chmod(d.c_str(), 0755);
    EXPECT_EQ(qelReaderLibraryCount(), 0);
}

// The reader folder is optional: missing (or under a missing folder) or
// empty, it is passed over without a word; one that is there but cannot be
// listed is one warning.
TEST_F(ReaderLibsTest, AMissingOrEmptyDirectoryIsSilent) {
    dir.put("plain", "a file, not a folder");
    // In "plain/rca" the parent is a regular file, which the system reports differently from a
    // missing folder, yet it must be just as silent.
    for (const std::string& d : {dir.file("nothing"), dir.file("nothing/rca"), dir.file("plain/rca"), readerDir()}) {
        TroubleRecorder trouble(VekGetErrorContext());
        EXPECT_EQ(loadReaderLibraries(env, d.c_str()), 1);
        EXPECT_TRUE(trouble.codes.empty()) << d;
    }
    EXPECT_EQ(qelReaderLibraryCount(), 0);
}

TEST_F(ReaderLibsTest, ADirectoryThatCannotBeListedIsOneWarning) {
    std::vector<std::string> cases = {dir.put("rca", "a file where the folder should be")};
    // Root lists a folder without read permission, so that case needs
    // another user.
    std::string locked = dir.file("locked");
    // Mode 0300 grants writing and searching but not reading, so the entries cannot be listed. The
    // mode is reset after the loop.
    std::filesystem::create_directory(locked);
    ::chmod(locked.c_str(), 0300);
    if (::geteuid() != 0) cases.push_back(locked);
    for (const std::string& d : cases) {
        TroubleRecorder trouble(VekGetErrorContext());
        EXPECT_EQ(loadReaderLibraries(env, d.c_str()), 1);
        EXPECT_EQ(trouble.codes, std::vector<int32_t>{0x50037}) << d;
    }
    ::chmod(locked.c_str(), 0755);
}

TEST(Obfuscation, IsItsOwnInverseByteByByteAndKeepsControlBytes) {
    unsigned char all[256], copy[256];
    for (int i = 0; i < 256; ++i) all[i] = copy[i] = static_cast<unsigned char>(i);
    QelDbEncrypter enc(nullptr);
    EXPECT_EQ(enc.blockSize(), 1);
    ASSERT_EQ(enc.encrypt(all, 256), 1);
    EXPECT_NE(std::memcmp(all, copy, 256), 0);
    // Line feed and carriage return keep their values, so encoded text can still be split into
    // lines before it is decoded.
    for (int c : {0, 10, 13, 0x7F}) EXPECT_EQ(all[c], c);
    ASSERT_EQ(enc.decrypt(all, 256), 1);
    EXPECT_EQ(std::memcmp(all, copy, 256), 0);
    unsigned char pieces[256];
    std::memcpy(pieces, copy, 256);
    // Pieces of 100 and 156 bytes must give the same result as one call over 256, so no state or
    // position may carry over between calls.
    enc.encrypt(pieces, 100);
    enc.encrypt(pieces + 100, 156);
    enc.encrypt(all, 256);
    EXPECT_EQ(std::memcmp(all, pieces, 256), 0);
    // A zero or negative length counts as success and must leave the buffer alone, which the last
    // comparison confirms.
    EXPECT_EQ(enc.encrypt(all, 0), 1);
    EXPECT_EQ(enc.encrypt(all, -5), 1);
    EXPECT_EQ(std::memcmp(all, pieces, 256), 0);
}

TEST(Obfuscation, ProtectedFilesAreTheOwnersAlone) {
    ScratchDir dir;
    VekAbsBinaryFile* f = nullptr;
    std::string name = dir.file("list.aut");
    // A null result means success, and the open file comes back through the reference for the
    // caller to delete.
    ASSERT_EQ(QelDbEncrypter::createProtectedFile(name.c_str(), f), nullptr);
    delete f;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(QelDbEncrypter::createProtectedFile(name.c_str(), f), nullptr);  // never replaced
    EXPECT_NE(QelDbEncrypter::createProtectedFile("http://host/x", f), nullptr);
}

}  // namespace
