// Without a system schema the six mode keywords (system strings 251 to 256)
// are empty, and an empty keyword matches nothing: no mode is granted.
#include <gtest/gtest.h>

#include "storage/lockfile.h"
#include "qel/system_strings.h"

namespace {

TEST(AccessLinesUnconfigured, NoModeIsGranted) {
    ASSERT_STREQ(vkstring(251), "");
    QelAccessModes m = autInstalledModes();
    for (const char* k : {m.all, m.read, m.update, m.readField, m.writeField, m.none})
        EXPECT_STREQ(k, "");
    EXPECT_EQ(autModeGranted("", "bob DATABASE * READ"), 0);
    EXPECT_EQ(autModeGranted("READ", "bob DATABASE * READ"), 0);
    EXPECT_EQ(autModeGranted("READ", "bob DATABASE * ALL"), 0);
}

}  // namespace
