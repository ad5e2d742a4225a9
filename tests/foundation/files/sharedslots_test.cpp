// The shared slot file: made without following a symbolic link and with
// the permission bits asked, slots owned by one open at a time through the
// lock on their bytes, words seen by every open, the shared lock of slot 0.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "foundation/files/sharedslots.h"
#include "support/scratch_dir.h"

namespace {

using Slots = std::unique_ptr<VekSharedSlots>;

TEST(SharedSlots, MadeWithThePermissionsAskedAndNeverThroughALink) {
    ScratchDir dir;
    const std::string path = dir.file("t.rdr");
    const mode_t mask = ::umask(0);
    ::umask(mask);
    {
        Slots s(VekSharedSlots::open(path.c_str(), 0640));
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->writable());
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0640u & ~mask);
        EXPECT_EQ(st.st_size, VekSharedSlots::kFileBytes);
    }
    const std::string target = dir.put("target", "precious");
    const std::string link = dir.file("link.rdr");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    Slots s(VekSharedSlots::open(link.c_str(), 0600));
    EXPECT_FALSE(s);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_EQ(ScratchDir::contents(target), "precious");
    // A directory at the name is no slot file either.
    ::mkdir(dir.file("d.rdr").c_str(), 0700);
    EXPECT_FALSE(Slots(VekSharedSlots::open(dir.file("d.rdr").c_str(), 0600)));
}

TEST(SharedSlots, ASlotBelongsToOneOpenAndItsWordIsSeenByAll) {
    ScratchDir dir;
    const std::string path = dir.file("t.rdr");
    Slots a(VekSharedSlots::open(path.c_str(), 0600));
    Slots b(VekSharedSlots::open(path.c_str(), 0600));
    ASSERT_TRUE(a && b);
    const int sa = a->claim();
    const int sb = b->claim();
    EXPECT_GT(sa, 0);
    EXPECT_GT(sb, 0);
    EXPECT_NE(sa, sb);
    a->store(sa, 0x1234500000007ull);
    EXPECT_EQ(b->load(sa), 0x1234500000007ull);
    EXPECT_EQ(b->heldElsewhere(sa), 1);
    EXPECT_EQ(a->heldElsewhere(sa), 0);  // its own lock holds nothing against it
    // A word left in a slot nobody holds means nothing: the next owner
    // finds it cleared.
    a.reset();
    EXPECT_EQ(b->heldElsewhere(sa), 0);
    EXPECT_EQ(b->load(sa), 0x1234500000007ull);
    Slots c(VekSharedSlots::open(path.c_str(), 0600));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->claim(), sa);
    EXPECT_EQ(b->load(sa), 0u);
    c->giveUp(sa);
    EXPECT_EQ(b->heldElsewhere(sa), 0);

    EXPECT_EQ(b->heldElsewhere(0), 0);
    EXPECT_EQ(c->shareSlotZero(true), 1);
    EXPECT_EQ(b->shareSlotZero(true), 1);  // shared: many hold it
    EXPECT_EQ(b->heldElsewhere(0), 1);
    EXPECT_EQ(c->shareSlotZero(false), 1);
    EXPECT_EQ(b->shareSlotZero(false), 1);
    EXPECT_EQ(c->heldElsewhere(0), 0);
}

}  // namespace
