// Client record handlers: registration and its refusals, the calls made to
// the client's tables and what is done with their results.
#include <cstring>
#include <string>

#include "qel25m.h"
#include "records/viewclass.h"
#include "records_support.h"

namespace {

using rectest::countOf;
using rectest::str;

// The state behind all callbacks below. The library hands it back as client data or, because cOpen
// returns that same pointer, as the record's handle, so both kinds of call count in one object.
// lastHint starts at -99 to tell "never called" from a hint of 0.
struct Client {
    std::string text = "client text\nsecond line\n";
    long score = 3;
    int opens = 0, closes = 0, cleanups = 0;
    long lastHint = -99;
    long readAnswer = 0;  // 0: the text; else this count
    std::vector<std::string> policies;
    int32_t keysLength = 5;  // the container length the keys callback hands back
} gClient;

void* cOpen(void* data, sSTORAGEKEYtag*, void*, long) {
    ++static_cast<Client*>(data)->opens;
    return data;
}
// A null handle is how a client reports that its record cannot be opened.
void* cOpenFails(void*, sSTORAGEKEYtag*, void*, long) { return nullptr; }
// Key fields are counted, not terminated: five bytes are copied and the length is given beside
// them. Tests change keysLength to hand back a length that does not fit, while the copy itself
// stays at five bytes.
int cKeys(void* h, sSTORAGEKEYtag* k) {
    std::memcpy(k->containerKey, "store", 5);
    k->containerLength = static_cast<Client*>(h)->keysLength;
    return 1;
}
// Copies what fits from *offset on and advances it, so repeated calls walk through the text: the
// 24 bytes come through a 16-byte buffer as 16, then 8, then 0 for the end. With readAnswer set,
// the count is returned and nothing is written, so a false count cannot overrun the buffer.
long cReadText(void* h, char* storage, long capacity, long* field, long* offset) {
    Client* c = static_cast<Client*>(h);
    if (c->readAnswer) return c->readAnswer;
    long n = std::min(capacity, static_cast<long>(c->text.size()) - *offset);
    if (n <= 0) return 0;
    std::memcpy(storage, c->text.data() + *offset, static_cast<size_t>(n));
    *offset += n;
    *field = 1;
    return n;
}
long cTextLength(void* h, long hint) {
    static_cast<Client*>(h)->lastHint = hint;
    return static_cast<long>(static_cast<Client*>(h)->text.size());
}
// Raw reading shares the text routine but gives it local positions, so the caller's offset does
// not move.
long cReadRaw(void* h, char* storage, long capacity, long offset) {
    long f = 0, o = offset;
    return cReadText(h, storage, capacity, &f, &o);
}
long cRawSize(void* h) { return static_cast<long>(static_cast<Client*>(h)->text.size()); }
void cClose(void* h) { ++static_cast<Client*>(h)->closes; }
void cPolicy(void* h, const char* p) { static_cast<Client*>(h)->policies.push_back(p); }
// Claims whatever it is asked about and rewrites the class key to its own name. The default score
// of 3 beats the 1 that a plain file gets.
long cCan(void* data, void*, sSTORAGEKEYtag* k, long) {
    std::memcpy(k->classKey, "client", 6);
    k->classLength = 6;
    return static_cast<Client*>(data)->score;
}
void cCleanup(void* data) { ++static_cast<Client*>(data)->cleanups; }

class CallbackTest : public rectest::RecordsTest {
protected:
    // The base fixture goes first because it provides the environment the tests register with.
    // gClient is global and must be reset, or counts from an earlier test would carry over.
    void SetUp() override {
        rectest::RecordsTest::SetUp();
        gClient = Client();
        // Zeroing leaves the optional callbacks null and also terminates the six-byte name copied
        // in below.
        std::memset(&cls, 0, sizeof cls);
        cls.clientData = &gClient;
        std::memcpy(cls.name, "client", 6);
        cls.canInstantiate = cCan;
        cls.cleanup = cCleanup;
        // The third slot stays null and registration still succeeds, so that callback is optional.
        rec = sRECHANDLERRECORDtag{cOpen, cKeys, nullptr, cReadText, cTextLength, cReadRaw, cRawSize, cClose, cPolicy};
    }
    sRECHANDLERCLASStag cls;
    sRECHANDLERRECORDtag rec;
};

// Clients fill these structures in their own binaries, so a moved field would break them. With
// 8-byte pointers, the client data and the 100-byte name end at 108, padding brings startup to
// 112, and cleanup, the fifth pointer from there, is at 144. The record table is nine pointers, 72
// bytes.
TEST_F(CallbackTest, TablesHaveTheirDocumentedLayout) {
    EXPECT_EQ(offsetof(sRECHANDLERCLASStag, name), 8u);
    EXPECT_EQ(offsetof(sRECHANDLERCLASStag, startup), 112u);
    EXPECT_EQ(offsetof(sRECHANDLERCLASStag, cleanup), 144u);
    EXPECT_EQ(sizeof(sRECHANDLERCLASStag), 152u);
    EXPECT_EQ(offsetof(sRECHANDLERRECORDtag, policy), 64u);
    EXPECT_EQ(sizeof(sRECHANDLERRECORDtag), 72u);
}

TEST_F(CallbackTest, AClientClassOutscoresPlainFilesAndServesItsText) {
    dir.put("a.txt", "plain\n");
    // Both tables must be complete at this point; the tests set their variations before
    // registering.
    ASSERT_EQ(sRegisterRecHandler(env, &cls, &rec), 1);
    QelRecordKeys k = keysFor("a.txt");
    // The plain-file class could serve a.txt as well, so the client's class is found by its higher
    // score. The claim also rewrites k, which the later calls use to make client records.
    QelRecordClass* c = QelRecordClass::FindRecordClass(eh, db, k);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->hasName("client"));
    EXPECT_STREQ(k.classKey, "client");  // the keys the client wrote
    // Zero startup, shutdown and keySizes words answer 1 and keep the keys.
    EXPECT_EQ(c->startup(db), 1);
    EXPECT_EQ(c->shutdown(db), 1);
    QelRecordKeys sizes(eh);
    sizes.appLength = 3;
    EXPECT_EQ(c->keySizes(db, sizes), 1);
    EXPECT_EQ(sizes.appLength, 3);

    QelViewableMixin* v = stack(k, "QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_DISP_POL");
    ASSERT_NE(v, nullptr);
    // Of the two policies asked for, only the display policy reaches the client.
    ASSERT_EQ(gClient.policies.size(), 1u);
    EXPECT_EQ(gClient.policies[0], "QEL_DISP_POL");
    auto got = lines(qelTextLinesOf(v));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, "client text\n");
    v->unlink();
    // Releasing the top of the stack releases the client's record under it, and its handle is
    // closed exactly once.
    EXPECT_EQ(gClient.closes, 1);

    QelViewableMixin* r = QelRecordClass::MakeInstance(eh, k, db, 2, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->asProtocol("QEL_TEXT_LINES_PROTOCOL", "QEL_ASCII_POL/QEL_HYPER_POL"), nullptr);
    EXPECT_EQ(gClient.policies.size(), 1u);  // hypertext is not handed on
    QelVekRecordMixin* t = qelVekRecordOf(r);
    t->textLength();
    // Without an argument the hint reaches the client as 0, replacing the -99 it started with.
    EXPECT_EQ(gClient.lastHint, 0);
    t->textLength(7);
    EXPECT_EQ(gClient.lastHint, 7);
    EXPECT_EQ(qelRecordOf(r)->isEncrypted(), 1);
    EXPECT_EQ(qelRecordOf(r)->remove(), 1);
    QelRecordKeys out(eh);
    EXPECT_EQ(qelRecordOf(r)->storageKeys(out), 1);
    EXPECT_STREQ(out.containerKey, "store");
    gClient.keysLength = 241;  // beyond the container field: refused
    EXPECT_EQ(qelRecordOf(r)->storageKeys(out), 0);
    QelTextBuffer b(16);
    long f = 0, o = 0;
    gClient.readAnswer = 1000;  // more than the buffer holds
    // The client's count is checked against the 16-byte buffer: 1000 gives a negative result and
    // message 4505, and the buffer is left empty instead of claiming bytes that were never
    // written.
    EXPECT_LT(t->readText(b, f, o), 0);
    EXPECT_EQ(b.length(), 0);
    EXPECT_EQ(countOf(4505), 1);
    gClient.readAnswer = 0;
    gClient.text.clear();
    // With no text left the callback answers 0 at any offset, which is the normal end and not an
    // error.
    EXPECT_EQ(t->readText(b, f, o), 0);
    EXPECT_EQ(b.length(), 0);
    r->unlink();
}

TEST_F(CallbackTest, AFailingOpenGivesNoRecordAndNoClose) {
    rec.open = cOpenFails;
    ASSERT_EQ(sRegisterRecHandler(env, &cls, &rec), 1);
    QelRecordKeys k(eh);
    // Naming the class is enough for the instance to be made by it; no container is needed.
    k.setClass("client", 6);
    EXPECT_EQ(QelRecordClass::MakeInstance(eh, k, db, 1, nullptr), nullptr);
    EXPECT_EQ(countOf(4504), 1);
    // No handle was obtained, so there is nothing to close, and the client must not be called with
    // null.
    EXPECT_EQ(gClient.closes, 0);
}

TEST_F(CallbackTest, RegistrationRefusesMissingTablesAndRequiredCallbacks) {
    EXPECT_EQ(sRegisterRecHandler(env, nullptr, &rec), 0);
    EXPECT_EQ(sRegisterRecHandler(env, &cls, nullptr), 0);
    sRECHANDLERRECORDtag noRead = rec;
    noRead.readText = nullptr;
    EXPECT_EQ(sRegisterRecHandler(env, &cls, &noRead), 0);
    sRECHANDLERCLASStag noScore = cls;
    noScore.canInstantiate = nullptr;
    EXPECT_EQ(sRegisterRecHandler(env, &noScore, &rec), 0);
    // One message for each of the four refusals: no class table, no record table, no readText, no
    // canInstantiate.
    EXPECT_EQ(countOf(4507), 4);
    // A refused registration leaves no class behind under the client's name.
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, "client"), nullptr);
}

TEST_F(CallbackTest, NamesAreComparedOverAllHundredBytesAndCleanupRunsAtTheEnd) {
    std::memset(cls.name, 'n', 100);  // no terminating zero
    ASSERT_EQ(sRegisterRecHandler(env, &cls, &rec), 1);
    // A null environment is accepted, and a name already in use is no obstacle: the second class
    // is chained with the first, as next() shows.
    ASSERT_EQ(sRegisterRecHandler(nullptr, &cls, &rec), 1);  // twice: two classes
    std::string name(100, 'n');
    QelRecordClass* c = QelRecordClass::FindRecordClass(eh, name.c_str());
    ASSERT_NE(c, nullptr);
    EXPECT_NE(c->next(), nullptr);
    // One character short must not match; the comparison covers the full field and does not stop
    // at the shorter name.
    EXPECT_EQ(QelRecordClass::FindRecordClass(eh, std::string(99, 'n').c_str()), nullptr);
    // Called here so that the count can be checked before the fixture ends. Both classes share
    // gClient, so their two cleanups add up to 2.
    QelRecordClass::Destruct(eh);
    EXPECT_EQ(gClient.cleanups, 2);
}

TEST_F(CallbackTest, KeysOfImpossibleLengthFromAClaimAreRefused) {
    // The score of 9 would win against every plain class, so the fallback below can only come from
    // the negative record length being refused. The lambda captures nothing, which lets it convert
    // to the table's function pointer.
    cls.canInstantiate = [](void*, void*, sSTORAGEKEYtag* k, long) -> long {
        k->recordLength = -3;
        return 9;
    };
    ASSERT_EQ(sRegisterRecHandler(env, &cls, &rec), 1);
    dir.put("a.txt", "plain\n");
    QelRecordKeys k = keysFor("a.txt");
    QelRecordClass* c = QelRecordClass::FindRecordClass(eh, db, k);
    ASSERT_NE(c, nullptr);
    // The search carries on with the remaining classes after the bad claim, so the file still
    // finds a built-in one.
    EXPECT_TRUE(c->hasName("QelStddoc") || c->hasName("QelAsciiRecord"));
    EXPECT_EQ(countOf(4506), 1);
}

}  // namespace
