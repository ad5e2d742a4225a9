// Marker locks and the fields of access-list lines.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "pagestore_workload.h"
#include "qel/errorhandler.h"
#include "storage/lockfile.h"
#include "qel/system_strings.h"
#include "support/installation.h"
#include "support/killed_child.h"

namespace {

using workload::TempDir;

// ---- lock-file primitives --------------------------------------------------

TEST(LockFilePrimitives, OpenCreatesAnEmptyPrivateMarker) {
    TempDir dir;
    std::string marker = dir.file("list.nlk");
    // With 0 as second argument only an existing marker is opened; with 1 a missing one is
    // created.
    EXPECT_EQ(openLockFile(marker.c_str(), 0), kQelNoLockFile);
    EXPECT_EQ(errno, ENOENT);
    int h = openLockFile(marker.c_str(), 1);
    ASSERT_NE(h, kQelNoLockFile);
    struct stat st;
    ASSERT_EQ(::stat(marker.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // The mask removes the file-type bits and leaves the permissions: read and write for the
    // owner, nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int again = openLockFile(marker.c_str(), 1);  // an existing one opens too
    ASSERT_NE(again, kQelNoLockFile);
    EXPECT_EQ(closeLockFile(again), 1);
    EXPECT_EQ(closeLockFile(h), 1);
    // A value that is no handle gives 0 where a real close gives 1.
    EXPECT_EQ(closeLockFile(kQelNoLockFile), 0);
    EXPECT_EQ(closeLockFile(-7), 0);
}

// All three handles belong to one process and still exclude each other, so the lock must belong to
// the open handle. Classic POSIX record locks belong to the process and would let the second
// handle through.
TEST(LockFilePrimitives, AHeldMarkerIsBusyForEveryOtherHandle) {
    TempDir dir;
    std::string marker = dir.file("tree.btl");
    int writer = openLockFile(marker.c_str(), 1);
    int second = openLockFile(marker.c_str(), 1);
    // Opened without the create flag, which works because the writer's open has already made the
    // file.
    int reader = openLockFile(marker.c_str(), 0);
    ASSERT_GE(writer, 0);
    ASSERT_GE(second, 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(testFileLock(reader, 1), 0);
    ASSERT_EQ(acquireFileLock(writer, 1), 1);
    EXPECT_EQ(testFileLock(reader, 1), 1);
    EXPECT_EQ(testFileLock(reader, 0), 1);
    EXPECT_EQ(testFileLock(writer, 1), 0);  // its own lock does not count
    // Cleared first, so an EAGAIN left over from an earlier call cannot satisfy the check.
    errno = 0;
    // A busy marker is refused at once; the call does not wait for the holder.
    EXPECT_EQ(acquireFileLock(second, 1), 0);
    EXPECT_EQ(errno, EAGAIN);
    // Success is 0 here, whereas a successful acquire returns 1.
    EXPECT_EQ(releaseFileLock(writer, 1), 0);
    EXPECT_EQ(testFileLock(reader, 1), 0);
    EXPECT_EQ(acquireFileLock(second, 1), 1);
    // Closing a handle drops its lock.
    EXPECT_EQ(closeLockFile(second), 1);
    // Succeeds only because closing the second handle gave up the lock it held.
    EXPECT_EQ(acquireFileLock(writer, 1), 1);
    closeLockFile(writer);
    closeLockFile(reader);
}

TEST(LockFilePrimitives, NoHandleIsNeverTakenForAFreeMarker) {
    // Without a handle the answer is busy, so a caller that failed to open the marker does not go
    // on as if nobody held it.
    EXPECT_EQ(testFileLock(kQelNoLockFile, 1), 1);
    errno = 0;
    EXPECT_EQ(acquireFileLock(kQelNoLockFile, 1), 0);
    EXPECT_EQ(errno, EBADF);
    // -1 sets this failure apart from the 0 of a successful release.
    EXPECT_EQ(releaseFileLock(kQelNoLockFile, 1), -1);
}

TEST(LockFilePrimitives, AKilledHolderLeavesAFreeMarker) {
    TempDir dir;
    std::string marker = dir.file("db.lck");
    killed::Child holder([&](killed::Stop& stop) {
        int h = openLockFile(marker.c_str(), 1);
        if (acquireFileLock(h, 1) != 1) ::_exit(2);
        stop.here();
    });
    // Waits until the child has the lock; before that the marker might not even exist for the
    // reader to open.
    ASSERT_TRUE(holder.reached());
    int reader = openLockFile(marker.c_str(), 0);
    ASSERT_GE(reader, 0);
    EXPECT_EQ(testFileLock(reader, 1), 1);  // a live writer: busy
    ASSERT_EQ(holder.end(), "");
    // The marker is left behind, and nobody holds it.
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0);
    // The lock ended with its process while the file stayed, so the presence of a marker alone
    // says nothing about a live writer.
    EXPECT_EQ(testFileLock(reader, 1), 0);
    closeLockFile(reader);
}

// ---- access-list line fields -----------------------------------------------

std::vector<std::string> gInternal;
// The handler takes a plain function, which cannot carry state, so messages are gathered in a
// global list.
void onInternal(char* t) { gInternal.push_back(t); }

// The installation's keywords (system strings 251 to 256 of the library
// source).
const QelAccessModes kModes = {"ALL", "READ", "UPDATE", "READFIELD", "WRITEFIELD", "NONE"};

class AccessLines : public ::testing::Test {
protected:
    // The list outlives each test, so it is emptied here to let every test count from 0.
    void SetUp() override { gInternal.clear(); }
    // No message file is read here: a message arrives as its tag.
    QelErrorHandler handler{nullptr, nullptr, onInternal};
};

// The first argument is the probe and the second the line from the list. The comparison is
// one-sided, so swapping them can change the result.
TEST_F(AccessLines, IdentityComparesTheFieldsTheProbeHas) {
    struct Case {
        const char* a;
        const char* b;
        int same;
    } cases[] = {
        // Letter case and the blanks and tabs between fields do not matter,
        // nor the fourth field.
        {"bob DATABASE *", "  BOB\t\tdatabase   * READ", 1},
        {"Bob\tDatabase\t*\tNONE", "bob database * ALL", 1},
        {"bob DATABASE *", "bob DATABASE x READ", 0},
        {"bob DATABASE *", "alice DATABASE * READ", 0},
        // A probe with fewer fields matches every line that agrees on them,
        // the reverse does not hold.
        {"bob FIELD", "bob FIELD TITLE WRITEFIELD", 1},
        {"bob FIELD TITLE WRITEFIELD", "bob FIELD", 0},
        {"bob", "bob DATABASE * READ", 1},
        {"bob FIELD", "bob", 0},
        // A probe without any field is refused rather than matching all.
        {"", "bob DATABASE * READ", 0},
        {" \t ", "bob DATABASE * READ", 0},
        {nullptr, "bob DATABASE * READ", 0},
        {"bob DATABASE *", "", 0},
        {"bob DATABASE *", nullptr, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(autSameIdentity(c.a, c.b), c.same)
            << (c.a ? c.a : "(null)") << " | " << (c.b ? c.b : "(null)");
}

TEST_F(AccessLines, OnlyTheFirst255CharactersCount) {
    // Character 255 is the last one looked at: a field that starts there
    // keeps one character, one that starts after it is cut away.
    char out[16];
    // With 250 characters of padding, " DB " ends at character 254 and "third" starts at 255, so
    // only its "t" counts. With 251 it starts at 256 and is lost, which leaves two fields.
    std::string shortPad(250, 'x'), longPad(251, 'x');
    EXPECT_EQ(autThirdField((shortPad + " DB third READ").c_str(), out, sizeof out), 1);
    EXPECT_STREQ(out, "t");
    EXPECT_TRUE(gInternal.empty());
    EXPECT_EQ(autThirdField((longPad + " DB third READ").c_str(), out, sizeof out), 0);
    // The cut line is treated like one that never had a third field, and so gives a message.
    EXPECT_EQ(gInternal.size(), 1u);
    // Both fields of the probe end at character 254, inside the limit, so they still compare
    // equal.
    EXPECT_EQ(autSameIdentity((longPad + " DB").c_str(), (longPad + " DB third").c_str()), 1);
}

// UPDATE includes READ but neither field mode, the two field modes do not include each other, and
// ALL grants even a word that is no mode. An unknown mode in the line, or an empty or null
// request, grants nothing.
TEST_F(AccessLines, AModeAdmitsTheModesItIncludesOnly) {
    struct Case {
        const char* requested;
        const char* mode;
        int granted;
    } cases[] = {
        {"READ", "UPDATE", 1},       {"UPDATE", "READ", 0},
        {"READ", "READ", 1},         {"UPDATE", "UPDATE", 1},
        {"read", "Update", 1},       {"READFIELD", "READFIELD", 1},
        {"WRITEFIELD", "READFIELD", 0}, {"READFIELD", "WRITEFIELD", 0},
        {"WRITEFIELD", "WRITEFIELD", 1}, {"READFIELD", "UPDATE", 0},
        {"UPDATE", "ALL", 1},        {"WRITEFIELD", "all", 1},
        {"anything", "ALL", 1},      {"READ", "NONE", 0},
        {"ALL", "UPDATE", 0},        {"READ", "unknown", 0},
        {"", "READ", 0},             {nullptr, "READ", 0},
    };
    for (const Case& c : cases) {
        std::string line = std::string("bob DATABASE * ") + c.mode;
        EXPECT_EQ(autModeGranted(c.requested, line.c_str(), kModes), c.granted)
            << (c.requested ? c.requested : "(null)") << " by " << c.mode;
    }
    // Every line here has a mode, so a refusal, even for an unknown mode, gives no message.
    EXPECT_TRUE(gInternal.empty());
}

TEST_F(AccessLines, ALineWithoutAModeGivesMessage1312) {
    EXPECT_EQ(autModeGranted("READ", "bob DATABASE *", kModes), 0);
    EXPECT_EQ(autModeGranted("READ", "", kModes), 0);
    // One message for each call: an empty line is reported just like one with three fields.
    ASSERT_EQ(gInternal.size(), 2u);
    // rfind with start position 0 can only match at the beginning, so this tests the prefix and
    // leaves the rest of the text open.
    EXPECT_EQ(gInternal[0].rfind("[ERR 1312]", 0), 0u) << gInternal[0];
}

TEST_F(AccessLines, TheInstallationsKeywordsAreTheModes) {
    ASSERT_TRUE(useInstalledSettings());
    QelAccessModes m = autInstalledModes();
    // Both arrays must keep this order, since index i stands for system string 251 + i: 0 is ALL
    // at 251 and 5 is NONE at 256.
    const char* const got[] = {m.all, m.read, m.update, m.readField, m.writeField, m.none};
    const char* const want[] = {kModes.all,       kModes.read,       kModes.update,
                                kModes.readField, kModes.writeField, kModes.none};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(got[i], want[i]) << "system string " << 251 + i;
    // Without a third argument the keywords come from the installation, so these calls depend on
    // the settings loaded above.
    EXPECT_EQ(autModeGranted("read", "bob DATABASE * update"), 1);
    EXPECT_EQ(autModeGranted("UPDATE", "bob DATABASE * READ"), 0);
    EXPECT_EQ(autModeGranted("WRITEFIELD", "bob FIELD TITLE ALL"), 1);
    EXPECT_EQ(autModeGranted("READ", "bob DATABASE * NONE"), 0);
    EXPECT_EQ(autModeGranted("READ", "bob DATABASE *"), 0);
    // Only the line without a mode is reported; the two refusals before it are silent.
    EXPECT_EQ(gInternal.size(), 1u);
}

TEST_F(AccessLines, TheThirdFieldIsCopiedWithinTheBuffer) {
    char out[8];
    EXPECT_EQ(autThirdField("bob FIELD  TITLE WRITEFIELD", out, sizeof out), 1);
    EXPECT_STREQ(out, "TITLE");
    // Five letters and the terminating zero need exactly the 6 bytes allowed.
    EXPECT_EQ(autThirdField("bob FIELD TITLE", out, 6), 1);  // exactly fits
    EXPECT_STREQ(out, "TITLE");
    EXPECT_TRUE(gInternal.empty());
    // Too long for the buffer: refused, nothing written past it.
    char guarded[12];
    std::memset(guarded, '#', sizeof guarded);
    // ABSTRACT needs 9 bytes with its terminating zero, one more than the 8 allowed, though the
    // array itself has 12 so that the bytes behind the limit can be checked.
    EXPECT_EQ(autThirdField("bob FIELD ABSTRACT", guarded, 8), 0);
    // The output is emptied; a shortened name is not returned, since it could be taken for another
    // field.
    EXPECT_EQ(guarded[0], 0);
    EXPECT_EQ(guarded[8], '#');
    // A field that is too long gives no message, unlike a missing one.
    EXPECT_TRUE(gInternal.empty());
    // Fewer than three fields: message 1312.
    std::strcpy(out, "old");
    EXPECT_EQ(autThirdField("bob FIELD", out, sizeof out), 0);
    // The earlier content is cleared on failure, so a caller that ignores the result does not see
    // an old name.
    EXPECT_STREQ(out, "");
    ASSERT_EQ(gInternal.size(), 1u);
    EXPECT_EQ(gInternal[0].rfind("[ERR 1312]", 0), 0u) << gInternal[0];
}

}  // namespace
