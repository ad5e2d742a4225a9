// Virtual databases: the environment handle stands for every database of
// its list, a database handle never does; members by index and by a cursor
// walk; what a C call's database argument resolves to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_support.h"
#include "library/virtualdb.h"

namespace {

// The base fixture supplies env and db; db starts as the one member of the environment's list,
// under the name "db", and the tests below count on that.
class VirtualDbTest : public envtest::EnvTest {};

// Every walk starts from a zeroed cursor, so it begins at the first member whatever was walked
// before. Null ends it, which also makes an empty list give an empty vector.
std::vector<std::string> walk(const QelDatabaseList* list) {
    std::vector<std::string> names;
    QelVirtualDbCursor cursor{0, 0};
    for (iDB* m = virtualDbFirstMember(list, &cursor); m; m = virtualDbNextMember(list, &cursor))
        names.emplace_back(m->name());
    return names;
}

}  // namespace

TEST_F(VirtualDbTest, TheEnvironmentIsVirtualAndADatabaseNeverIs) {
    EXPECT_STREQ(static_cast<QelObject*>(env)->className(), "QelObject");
    EXPECT_EQ(virtualDbMembers(db), nullptr);
    // Built directly and never added to the environment's list, so it is a real database object
    // that must still be refused as a C call's argument below.
    iDB alone(db->errHandler(), nullptr, "alone", dir.file("alone").c_str(), "");
    EXPECT_EQ(virtualDbMembers(&alone), nullptr);
    EXPECT_EQ(virtualDbMembers(nullptr), nullptr);
    const QelDatabaseList* list = virtualDbMembers(env);
    ASSERT_EQ(list, env->databaseList());
    EXPECT_EQ(virtualDbMemberCount(list), 1);

    // A C call's argument: the environment, a member, anything else.
    QelDatabaseArgument a = qelDatabaseArgument(env);
    EXPECT_EQ(a.members, list);
    EXPECT_EQ(a.env, env);
    EXPECT_EQ(a.db, nullptr);
    a = qelDatabaseArgument(db);
    EXPECT_EQ(a.db, db);
    EXPECT_EQ(a.members, nullptr);
    // Plain memory that no handle was ever made from: the lookup has to answer "not live" for it,
    // as for the unlisted database and for null.
    int junk[32] = {};
    for (const void* bad : {static_cast<const void*>(&alone), static_cast<const void*>(junk), (const void*)nullptr})
        EXPECT_FALSE(qelDatabaseArgument(bad).live());
    // A member taken out of the list stays a live handle until the end.
    ASSERT_EQ(sDelDBL(env, "db"), 1);
    EXPECT_EQ(qelDatabaseArgument(db).db, db);
    EXPECT_EQ(virtualDbMemberCount(list), 0);
    EXPECT_STREQ(virtualDbName(), "VirtualDatabase");
}

TEST_F(VirtualDbTest, MembersByIndexAndByCursorInListOrder) {
    ASSERT_EQ(sDelDBL(env, "db"), 1);
    const QelDatabaseList* list = virtualDbMembers(env);
    // No databases: a virtual database of no members.
    EXPECT_EQ(virtualDbMemberCount(list), 0);
    EXPECT_EQ(virtualDbMember(list, 0), nullptr);
    EXPECT_TRUE(walk(list).empty());

    for (const char* n : {"one", "two", "three"}) ASSERT_EQ(sAddDBL(env, n, dir.file(n).c_str(), nullptr), 1);
    ASSERT_EQ(virtualDbMemberCount(list), 3);
    EXPECT_STREQ(virtualDbMember(list, 0)->name(), "one");
    EXPECT_STREQ(virtualDbMember(list, 2)->name(), "three");
    EXPECT_EQ(virtualDbMember(list, 3), nullptr);
    EXPECT_EQ(virtualDbMember(list, -1), nullptr);
    EXPECT_EQ(walk(list), (std::vector<std::string>{"one", "two", "three"}));

    // The cursor resumes between calls: two steps, then the rest.
    QelVirtualDbCursor cursor{0, 0};
    ASSERT_STREQ(virtualDbFirstMember(list, &cursor)->name(), "one");
    // The position is held wholly in the cursor value, so the copy runs on to the end while the
    // original stays after "one" and later still yields "two".
    QelVirtualDbCursor kept = cursor;
    ASSERT_STREQ(virtualDbNextMember(list, &kept)->name(), "two");
    ASSERT_STREQ(virtualDbNextMember(list, &kept)->name(), "three");
    EXPECT_EQ(virtualDbNextMember(list, &kept), nullptr);
    // Asking again past the end keeps answering null; the cursor does not wrap round to the first
    // member.
    EXPECT_EQ(virtualDbNextMember(list, &kept), nullptr);
    EXPECT_STREQ(virtualDbNextMember(list, &cursor)->name(), "two");
}

TEST_F(VirtualDbTest, FanOutVisitsTheOpenMembersOrTheSingleDatabase) {
    for (const char* n : {"two", "three"}) ASSERT_EQ(sAddDBL(env, n, dir.file(n).c_str(), nullptr), 1);
    const QelDatabaseList* list = virtualDbMembers(env);
    // The states are set by hand, without opening any files. The list is db, two, three, so index
    // 1, "two", is the member left closed.
    virtualDbMember(list, 0)->setState(iDB::kReadOnly);
    virtualDbMember(list, 2)->setState(iDB::kUpdate);
    // The callback's answer tells the visit whether to go on, and the member that stops it is
    // still counted. With stopAfter 2 the second visit compares 2 < 2, answers false, and "three"
    // is not reached.
    auto names = [](const QelDatabaseArgument& arg, bool openOnly, long stopAfter = 99) {
        std::vector<std::string> seen;
        long calls = qelEachDatabase(arg, openOnly, [&](iDB* m) {
            seen.emplace_back(m->name());
            return static_cast<long>(seen.size()) < stopAfter;
        });
        EXPECT_EQ(calls, static_cast<long>(seen.size()));
        return seen;
    };
    const QelDatabaseArgument virt = qelDatabaseArgument(env);
    EXPECT_EQ(names(virt, true), (std::vector<std::string>{"db", "three"}));  // "two" is closed
    EXPECT_EQ(names(virt, false), (std::vector<std::string>{"db", "two", "three"}));
    EXPECT_EQ(names(virt, false, 2), (std::vector<std::string>{"db", "two"}));
    // A single database's argument visits just that database, though it is also a list member; the
    // open-only filter applies to it as well, so the closed "two" then gives no visit.
    EXPECT_EQ(names(qelDatabaseArgument(virtualDbMember(list, 1)), false), std::vector<std::string>{"two"});
    EXPECT_TRUE(names(qelDatabaseArgument(virtualDbMember(list, 1)), true).empty());
    EXPECT_TRUE(names(qelDatabaseArgument(nullptr), false).empty());
    // Puts the states back before the fixture ends, since none of these databases was really
    // opened.
    for (long i = 0; i < 3; ++i) virtualDbMember(list, i)->setState(iDB::kClosed);
}
