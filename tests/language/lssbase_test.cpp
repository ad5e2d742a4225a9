/*
 * Puts QelLssBase, the component built around a client's table of callbacks, through construction,
 * its stored form and failing callbacks. Tests start from the valid table() and change single
 * entries, so an outcome can be tied to one change. The callbacks are plain functions that leave
 * their traces in file-level variables; the fixture does not reset these, so a test zeroes a
 * counter before relying on it. The fixture's frame is the language system that a restored
 * component belongs to.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "language/lssbase.h"
#include "language_support.h"

namespace {

using namespace langtest;

int released = 0;
int statusesReleased = 0;
uint16_t one(QelClientTable*) { return 1; }
uint16_t two(QelClientTable*) { return 2; }
void release(QelClientTable*) { ++released; }
void releaseStatus(QelClientTable*, int32_t) { ++statusesReleased; }
// A status other than 0 is a failure. 7 is the value sayWhy looks for, so "seven" in a message
// proves that the status arrived unchanged.
int32_t failFork(QelClientTable*) { return 7; }
int32_t sayWhy(QelClientTable*, int32_t status, QelTextHandle* text) {
    QelTextBuffer* b = vkTextBuffer(text);
    return b->put(status == 7 ? "seven" : "other") ? 1 : 0;
}
long size3(QelClientTable*) { return 3; }
// The literal holds four bytes with its NUL, so n must not exceed 4; size3 announces 3.
int32_t store3(QelClientTable*, void* at, long n) {
    std::memcpy(at, "xyz", static_cast<std::size_t>(n));
    return 0;
}
std::vector<unsigned char> restored;
int32_t restore3(QelClientTable*, QelLssHolder* h, const char*, long, const void* at, long n) {
    EXPECT_EQ(h->self, h);
    restored.assign(static_cast<const unsigned char*>(at), static_cast<const unsigned char*>(at) + n);
    return 0;
}

// A table that the constructor accepts. The cast of one only gives required14 a non-null value; a
// call through that pointer type would be undefined. The fork, storage and error text callbacks
// stay null.
QelClientTable table() {
    QelClientTable t{};
    t.specText = "(protocol = stemmer subprotocol = clientstem componentname = mine)";
    t.release = release;
    t.minBytesPerCharacter = one;
    t.maxBytesPerCharacter = one;
    t.required14 = reinterpret_cast<void (*)(void)>(&one);
    return t;
}

class LssBase : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(started());
        owner_ = shippedFrame("utf8");
    }
    void TearDown() override { owner_->removeReference(); }
    QelLanguageSystemFrame* owner_ = nullptr;
};

TEST_F(LssBase, RefusesBadTables) {
    // Each change breaks one rule of a valid table, such as a minimum of 2 bytes over a maximum of
    // 1, or a store callback without its size and restore partners.
    struct Case { void (*change)(QelClientTable&); long code; };
    const Case cases[] = {
        {[](QelClientTable& t) { t.specText = ""; }, 344353},
        {[](QelClientTable& t) { t.minBytesPerCharacter = two; }, 344357},
        {[](QelClientTable& t) { t.store = store3; }, 344360},
        {[](QelClientTable& t) { t.required14 = nullptr; }, 344358},
        {[](QelClientTable& t) { t.maxBytesPerCharacter = nullptr; }, 344356},
    };
    for (const Case& c : cases) {
        QelClientTable t = table();
        c.change(t);
        VekMsg* err = nullptr;
        released = 0;
        {
            // The inner scope destroys b before the counter is read, so the expected 1 covers the
            // failed constructor and the destructor together.
            QelLssBase b(err, &t);
            ASSERT_NE(err, nullptr) << c.code;
            EXPECT_EQ(err->errorCode(), c.code);
        }
        EXPECT_EQ(released, 1);  // the table is released in every case
    }
    QelClientTable t = table();
    VekMsg* err = nullptr;
    QelLssBase b(err, &t);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(b.protocol(), "stemmer");
    EXPECT_EQ(b.subProtocol(), "clientstem");
    EXPECT_EQ(b.name(), "mine");
    EXPECT_EQ(b.minBytesPerCharacter(), 1);
}

TEST_F(LssBase, StoredFormWithAndWithoutClientStorage) {
    QelClientTable t = table();
    VekMsg* err = nullptr;
    QelLssBase plain(err, &t);
    ASSERT_EQ(err, nullptr);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(plain.storageSize()));
    // The extra 4 bytes hold the length of the client's data, which is 0 when the client stores
    // nothing.
    EXPECT_EQ(plain.storageSize(), plain.componentSpec().storageSize() + 4);
    QelInteropBuffer out(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(plain.storeOn(out), nullptr);
    ASSERT_TRUE(out.isOk());
    EXPECT_EQ(std::vector<unsigned char>(bytes.end() - 4, bytes.end()), (std::vector<unsigned char>{0, 0, 0, 0}));
    QelClientTable t2 = table();
    QelLssBase back(err, &t2);
    QelInteropBuffer in(bytes.data(), static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(back.restoreFrom(*owner_, VekSearchPath(), in), nullptr);
    EXPECT_EQ(in.pos(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(back.holder()->languageSystem, owner_);

    QelClientTable s = table();
    s.storageSize = size3;
    s.store = store3;
    s.restore = restore3;
    QelLssBase stored(err, &s);
    ASSERT_EQ(err, nullptr);
    std::vector<unsigned char> b2(static_cast<std::size_t>(stored.storageSize()));
    QelInteropBuffer o2(b2.data(), static_cast<int64_t>(b2.size()));
    ASSERT_EQ(stored.storeOn(o2), nullptr);
    ASSERT_TRUE(o2.isOk());
    // The length comes first, most significant byte first: 0 0 0 3, then the three bytes from
    // store3, 7 in all.
    EXPECT_EQ(std::vector<unsigned char>(b2.end() - 7, b2.end()),
              (std::vector<unsigned char>{0, 0, 0, 3, 'x', 'y', 'z'}));
    // Too little room: the client is not asked to write past the buffer.
    QelInteropBuffer small(b2.data(), static_cast<int64_t>(b2.size()) - 1);
    // Lack of room gives no message, only a cleared ok flag, so a caller has to test both.
    ASSERT_EQ(stored.storeOn(small), nullptr);
    EXPECT_FALSE(small.isOk());
    QelClientTable s2 = s;
    QelLssBase again(err, &s2);
    QelInteropBuffer i2(b2.data(), static_cast<int64_t>(b2.size()));
    ASSERT_EQ(again.restoreFrom(*owner_, VekSearchPath(), i2), nullptr);
    EXPECT_EQ(restored, (std::vector<unsigned char>{'x', 'y', 'z'}));
}

TEST_F(LssBase, ClientFailures) {
    QelClientTable t = table();
    t.fork = failFork;
    VekMsg* err = nullptr;
    QelLssBase bare(err, &t);
    VekMsg* m = bare.forkInitialize();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 344361);
    ASSERT_NE(m->previous(), nullptr);
    EXPECT_EQ(m->previous()->errorCode(), 356377);
    ASSERT_NE(m->previous()->previous(), nullptr);
    EXPECT_EQ(m->previous()->previous()->errorCode(), 356376);

    // With errorText present the chain of three messages shrinks to the one that carries the
    // client's words, and the status is released once.
    QelClientTable k = table();
    k.fork = failFork;
    k.errorText = sayWhy;
    k.releaseStatus = releaseStatus;
    QelLssBase kind(err, &k);
    statusesReleased = 0;
    m = kind.forkInitialize();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->errorCode(), 356376);
    EXPECT_NE(m->text().find("seven"), std::string::npos) << m->text();
    EXPECT_EQ(statusesReleased, 1);
}

}  // namespace
