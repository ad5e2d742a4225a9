// Plain-file records: their keys, claims, text (with blanking) and raw
// bytes, and the containers they refuse.
#include "records/asciirecord.h"

#include <cstring>

#include "records/builtins.h"
#include "records/containers.h"
#include "records/viewclass.h"
#include "records_support.h"

namespace {

using rectest::countOf;
using rectest::str;

class AsciiRecordTest : public rectest::RecordsTest {
protected:
    // Without a range the record key stays as keysFor left it and the record covers the whole
    // file. The result is null when the record is refused; otherwise the test holds a reference
    // and must unlink it.
    QelAsciiRecord* open(const std::string& name, uint32_t start = 0, uint32_t length = 0, bool range = false) {
        QelRecordKeys k = keysFor(name);
        if (range) {
            char r[8];
            qelPutRecordRange(r, start, length);
            // The length is given explicitly because the packed range may hold zero bytes, which
            // would end a C string early.
            k.setRec(r, 8);
        }
        return dynamic_cast<QelAsciiRecord*>(asciiMakeInstance(eh, k, db, 7, nullptr));
    }
};

// The flags the environment fills from system strings 264 and 265: every
// character given there (not the placeholder) counts as a letter.
void fillForeignFlags() {
    // The first character of each string is its placeholder, and the one at position i + 1 stands
    // for byte 128 + i (string 264) or 192 + i (string 265). Byte 200 is thus decided by t[9] of
    // string 265, and its upper-case entry is at index 200 - 128 = 72. With at most 64 characters
    // each, the two strings together cover 128 to 255.
    for (long s : {264L, 265L}) {
        const char* t = vkstring(s);
        // An empty string has no placeholder, and looking at t[1] would read past its end.
        if (!*t) continue;
        for (int i = 0; i < 64 && t[i + 1]; ++i) {
            if (t[i + 1] == t[0]) continue;
            unsigned c = (s == 264 ? 128u : 192u) + static_cast<unsigned>(i);
            _lcforeign[c] = 1;
            _fren_toupper[c - 128] = static_cast<unsigned char>(t[i + 1]);
        }
    }
}

TEST_F(AsciiRecordTest, KeysOfAWholeFileRecordAndItsLength) {
    dir.put("a.txt", std::string(1000, 'a'));
    QelAsciiRecord* r = open("a.txt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->textLength(), 1000);
    EXPECT_EQ(r->fileReads(), 2);  // 512 and 488 bytes; the short read ends it
    // The length is remembered: asking again gives the same answer and the read count stays at 2.
    EXPECT_EQ(r->textLength(), 1000);
    EXPECT_EQ(r->fileReads(), 2);
    QelRecordKeys k(eh);
    ASSERT_EQ(r->storageKeys(k), 1);
    EXPECT_STREQ(k.classKey, "QelAsciiRecord");
    EXPECT_EQ(k.classLength, 14);
    EXPECT_STREQ(k.appKey, "ASCII File");
    EXPECT_EQ(k.appLength, 10);
    EXPECT_STREQ(k.containerKey, "a.txt");
    // Start and length as two big-endian 32-bit numbers: start 0, then 0x03E8 = 3 * 256 + 232 =
    // 1000. The stored key spells out the range even though the record was opened without one.
    const unsigned char want[8] = {0, 0, 0, 0, 0, 0, 3, 0xE8};
    ASSERT_EQ(k.recordLength, 8);
    EXPECT_EQ(std::memcmp(k.recordKey, want, 8), 0);
    EXPECT_EQ(r->hardCr(), 0);
    EXPECT_EQ(r->width(), 256);
    EXPECT_EQ(r->remove(), 1);
    EXPECT_EQ(r->isEncrypted(), 0);
    EXPECT_NE(r->protocolInterface("QEL_BLOB_PROTOCOL"), nullptr);
    EXPECT_EQ(r->protocolInterface("QEL_TEXT_LINES_PROTOCOL"), nullptr);
    EXPECT_EQ(r->asProtocol("QEL_VEK_RECORD_PROTOCOL", "QEL_RAWDATA_POL"), nullptr);
    // Asking for protocols left no extra reference behind, so the single unlink below balances the
    // open.
    EXPECT_EQ(r->refCount(), 1);
    r->unlink();
}

TEST_F(AsciiRecordTest, TextBlanksNulAndUnflaggedUpperBytesRawKeepsThem) {
    // Eight bytes, joined in pieces for two reasons: a NUL inside a literal would cut the string
    // short, and "\xC8d" would be read as one longer hex escape because d is a hex digit.
    std::string bytes = std::string("ab") + '\0' + "c\xC8" + "d\xC3\xA9";  // 200, then UTF-8 e-acute
    dir.put("b.txt", bytes);
    // Starting the environment may have set these flags, and they are global, so they are cleared
    // to make every upper-half byte count as unflagged.
    std::memset(_lcforeign, 0, sizeof _lcforeign);
    QelAsciiRecord* r = open("b.txt");
    ASSERT_NE(r, nullptr);
    QelTextBuffer buf(64);
    long field = 0, offset = 0;
    ASSERT_EQ(r->readText(buf, field, offset), 8);
    // Each refused byte becomes one blank and none is dropped, so positions in the text remain
    // positions in the file.
    EXPECT_EQ(str(buf), "ab c d  ");
    EXPECT_EQ(field, 1);
    EXPECT_EQ(offset, 8);
    EXPECT_EQ(r->readText(buf, field, offset), 0);
    // The raw read takes its own offset and is not affected by the text position, which is already
    // at the end.
    ASSERT_EQ(r->readRaw(buf, 0), 8);
    EXPECT_EQ(str(buf), bytes);

    fillForeignFlags();  // the shipped flags keep every upper-half byte: UTF-8 text stays whole
    // The text position belongs to the caller; zeroing both values makes the same record read from
    // the start again.
    field = offset = 0;
    ASSERT_EQ(r->readText(buf, field, offset), 8);
    // The NUL is still blanked: the flags only concern bytes from 128 up.
    EXPECT_EQ(str(buf), std::string("ab c\xC8") + "d\xC3\xA9");
    // Leaves the global flags cleared, so the ones set here do not reach later tests in the same
    // process.
    std::memset(_lcforeign, 0, sizeof _lcforeign);
    r->unlink();
}

TEST_F(AsciiRecordTest, ARangeReadsOnlyItsBytes) {
    std::string text;
    // Letters repeat every 26 bytes, so a read from the wrong place shows: offset 100 must begin
    // with 'W' (100 % 26 = 22).
    for (int i = 0; i < 300; ++i) text += static_cast<char>('A' + i % 26);
    dir.put("c.txt", text);
    QelAsciiRecord* r = open("c.txt", 100, 50, true);
    ASSERT_NE(r, nullptr);
    // Larger than the whole 300-byte file, so it is the range and not the buffer that limits the
    // read to 50 bytes.
    QelTextBuffer buf(512);
    long field = 0, offset = 0;
    ASSERT_EQ(r->readText(buf, field, offset), 50);
    EXPECT_EQ(str(buf), text.substr(100, 50));
    EXPECT_EQ(r->readText(buf, field, offset), 0);
    EXPECT_EQ(r->rawSize(), 50);
    r->unlink();

    // A start without a length: the length is the text after the start,
    // and the raw size comes from the open file.
    r = open("c.txt", 280, 0, true);
    ASSERT_NE(r, nullptr);
    // 300 - 280 = 20. The raw size is asked before the text length, while no text length has been
    // requested yet.
    EXPECT_EQ(r->rawSize(), 20);
    EXPECT_EQ(r->textLength(), 20);
    ASSERT_EQ(r->readRaw(buf, 0), 20);
    EXPECT_EQ(str(buf), text.substr(280));
    r->unlink();
}

TEST_F(AsciiRecordTest, AnEmptyFileHasNoText) {
    dir.put("e.txt", "");
    QelAsciiRecord* r = open("e.txt");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->textLength(), 0);
    QelTextBuffer buf(16);
    long field = 0, offset = 0;
    EXPECT_EQ(r->readText(buf, field, offset), 0);
    // Field 1 is reported only once there is text; with nothing to read the caller's value stays
    // 0.
    EXPECT_EQ(field, 0);
    r->unlink();
}

TEST_F(AsciiRecordTest, AMissingFileGivesNoRecord) {
    QelRecordKeys k = keysFor("missing.txt");
    EXPECT_EQ(asciiMakeInstance(eh, k, db, 1, nullptr), nullptr);
    EXPECT_EQ(countOf(4185), 1);
    EXPECT_EQ(asciiMakeInstance(eh, k, nullptr, 1, nullptr), nullptr);  // no database to resolve against
    EXPECT_EQ(countOf(4291), 1);
}

TEST_F(AsciiRecordTest, Claims) {
    dir.put("d.txt", "text\n");
    // An empty key means "not stated". An existing file is enough for a claim, but not in mode 2;
    // a matching class or application name is enough without a container; a foreign class or
    // application name loses the claim even though the file exists.
    struct Case {
        const char* cls;
        const char* app;
        const char* container;
        long mode;
        long score;
    } cases[] = {
        {"", "", "", 0, 0},
        {"", "", "d.txt", 0, 1},
        {"", "", "d.txt", 2, 0},
        {"QelStddoc", "", "d.txt", 0, 0},
        {"QelAsciiRecord", "", "", 0, 1},
        {"", "ASCII File", "", 1, 1},
        {"", "Other", "d.txt", 0, 0},
        {"", "", "none.txt", 0, 0},
    };
    for (const Case& c : cases) {
        QelRecordKeys k(eh);
        k.setClass(c.cls, static_cast<long>(std::strlen(c.cls)));
        k.setApp(c.app, static_cast<long>(std::strlen(c.app)));
        k.setCntnr(c.container, static_cast<long>(std::strlen(c.container)));
        EXPECT_EQ(asciiCanInstantiate(eh, db, k, c.mode), c.score) << c.cls << "|" << c.app << "|" << c.container;
        // A successful claim completes the keys with the class and application names. It leaves
        // the record key empty: the range is worked out later, by the record itself.
        if (c.score > 0) {
            EXPECT_STREQ(k.classKey, "QelAsciiRecord");
            EXPECT_STREQ(k.appKey, "ASCII File");
            EXPECT_EQ(k.recordLength, 0);
        }
    }
}

TEST_F(AsciiRecordTest, RemoteContainersAreRefusedUnlessEnabled) {
    // The refusals below depend on this setting being off, so it is checked first.
    EXPECT_STREQ(vkstring(266), "N");
    QelRecordKeys k = keysFor("http://127.0.0.1:9/doc.txt");
    EXPECT_EQ(asciiCanInstantiate(eh, db, k, 0), 0);
    EXPECT_EQ(asciiMakeInstance(eh, k, db, 1, nullptr), nullptr);
    // The same message number as for a missing file, and just one for the claim and the creation
    // together.
    EXPECT_EQ(countOf(4185), 1);
    for (const char* name : {"ftp://h/x", "news:group", "gopher://h/1"}) {
        VekMsg* m = qelCheckContainer(name);
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->errorCode(), 0x50039);
    }
    // Null means no objection: a local path passes without a message.
    EXPECT_EQ(qelCheckContainer("local/file.txt"), nullptr);
}

class RemoteEnabledTest : public rectest::RecordsTest {
    // The setting has to be supplied through this hook of the base fixture, hence a class of its
    // own; here the value is "Yes" where the test above finds "N".
    std::map<long, std::string> settings() const override { return {{266, "Yes"}}; }
};

TEST_F(RemoteEnabledTest, TheSettingLetsRemoteNamesThrough) {
    // Only the name check is called; no record is made from the remote name.
    EXPECT_EQ(qelCheckContainer("http://127.0.0.1:9/doc.txt"), nullptr);
}

}  // namespace
