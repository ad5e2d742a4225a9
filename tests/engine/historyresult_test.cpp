// Search results: reference counts and the hit table they own, query texts
// appended to the companion file, and the history entry byte for byte,
// read back, and refused when cut short or unmarked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/historyresult.h"
#include "engine/hittable.h"
#include "qel/errorhandler.h"
#include "qel/vekfile.h"
#include "support/faultfile.h"
#include "support/installation.h"
#include "support/scratch_dir.h"
#include "support/trouble_recorder.h"

namespace {

std::vector<std::string> gInternal, gWarnings;
void onInternal(char* t) { gInternal.push_back(t); }
void onWarning(char* t) { gWarnings.push_back(t); }
bool told(long n) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "[ERR %04ld]", n);
    for (const std::string& t : gInternal)
        if (t.rfind(tag, 0) == 0) return true;
    return false;
}

using Bytes = std::vector<unsigned char>;

Bytes streamBytes(FILE* f) {
    std::fflush(f);
    long end = std::ftell(f);
    Bytes b(static_cast<size_t>(end));
    std::rewind(f);
    if (end > 0) {
        EXPECT_EQ(std::fread(b.data(), 1, b.size(), f), b.size());
    }
    return b;
}

FILE* streamOf(const Bytes& b) {
    FILE* f = std::tmpfile();
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::rewind(f);
    return f;
}

QelTextBuffer text(const std::string& s) {
    QelTextBuffer t;
    EXPECT_EQ(t.put(s.data(), static_cast<long>(s.size())), nullptr);
    return t;
}

std::string textOf(QelHistoryResult* r, int* n = nullptr) {
    QelTextBuffer out;
    int got = r->getText(out);
    if (n) *n = got;
    return got > 0 ? std::string(reinterpret_cast<const char*>(out.data()), static_cast<size_t>(got)) : "";
}

class HistoryResultTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(useInstalledSettings());
        gInternal.clear();
        gWarnings.clear();
        ASSERT_EQ(VekBinaryFileCreate(dir.file("texts").c_str(), companion, 0), nullptr);
    }
    void TearDown() override { delete companion; }

    QelHistoryResult* make(VekAbsBinaryFile* file) {
        auto* r = new QelHistoryResult(&handler, file);
        EXPECT_TRUE(r && r->created());
        r->addRef();
        return r;
    }
    int64_t companionLength() {
        VekFileOffset len;
        EXPECT_EQ(companion->getLength(len), nullptr);
        return len.asInt64();
    }

    QelErrorHandler handler{nullptr, onWarning, onInternal};
    ScratchDir dir;
    VekAbsBinaryFile* companion = nullptr;
};

TEST_F(HistoryResultTest, TextsAreAppendedAndReadBack) {
    QelHistoryResult* a = make(companion);
    QelHistoryResult* b = make(companion);
    ASSERT_EQ(a->setText(text("cat")), 1);
    ASSERT_EQ(b->setText(text("or")), 1);
    EXPECT_EQ(a->textOffset(), 0);
    EXPECT_EQ(a->textLength(), 3);
    EXPECT_EQ(b->textOffset(), 3);
    EXPECT_EQ(b->textLength(), 2);
    EXPECT_EQ(textOf(a), "cat");
    EXPECT_EQ(textOf(b), "or");
    // A new text is appended; the old copy stays in the file.
    ASSERT_EQ(a->setText(text("dog")), 1);
    EXPECT_EQ(a->textOffset(), 5);
    EXPECT_EQ(textOf(a), "dog");
    EXPECT_EQ(companionLength(), 8);
    a->release();
    b->release();
}

TEST_F(HistoryResultTest, WithoutACompanionFileNothingIsKeptOrWritten) {
    QelHistoryResult* r = make(nullptr);
    EXPECT_EQ(r->setText(text("cat")), 1);
    int n = -5;
    textOf(r, &n);
    EXPECT_EQ(n, 0);
    FILE* f = std::tmpfile();
    EXPECT_EQ(r->writeHistoryRecord(f), 0);
    EXPECT_TRUE(streamBytes(f).empty());
    ASSERT_EQ(gWarnings.size(), 1u);
    EXPECT_NE(gWarnings[0].find("No Text Saved for this query. You have disable this feature."), std::string::npos);
    std::fclose(f);
    r->release();
}

TEST_F(HistoryResultTest, FailingCompanionWritesAreReportedAndNothingIsRemembered) {
    FaultFs& fs = FaultFs::instance();
    fs.reset();
    VekAbsBinaryFile* file = nullptr;
    ASSERT_EQ(VekBinaryFileCreate("faultfs:texts", file, 0), nullptr);
    TroubleRecorder trouble(VekGetErrorContext());
    QelHistoryResult* r = make(file);
    fs.failAt(FaultFs::kWrite, 1);
    EXPECT_EQ(r->setText(text("cat")), 0);
    EXPECT_TRUE(told(1159));
    EXPECT_EQ(r->textLength(), 0);
    EXPECT_FALSE(trouble.codes.empty());
    // A text that was stored but can no longer be read.
    ASSERT_EQ(r->setText(text("dog")), 1);
    fs.failAt(FaultFs::kRead, 1);
    int n = 0;
    textOf(r, &n);
    EXPECT_EQ(n, -1);
    EXPECT_TRUE(told(1163));
    fs.failAt(FaultFs::kRead, 1);
    FILE* f = std::tmpfile();
    EXPECT_EQ(r->writeHistoryRecord(f), 0);
    EXPECT_TRUE(told(1190));
    std::fclose(f);
    r->release();
    delete file;
    fs.reset();
}

// A hit table with n rows of (score, document).
QelHitTable* tableOf(QelTempStore* store, int32_t n) {
    int32_t cols[2] = {kQelColScore, kQelColDocument};
    int32_t keys[2] = {kQelColScore, kQelColDocument};
    int32_t dirs[2] = {1, 1};
    QelColumnSpec spec{2, 0, cols, 2, keys, dirs};
    VekMsg* m = nullptr;
    auto* t = new QelHitTable(1000, 64, store, spec, &m);
    EXPECT_EQ(m, nullptr);
    t->beginAppend(0);
    for (int32_t i = 0; i < n; ++i) {
        int32_t row[2] = {i % 3, i + 1};
        EXPECT_EQ(t->appendRow(row), 1);
    }
    t->endAppend();
    return t;
}

TEST_F(HistoryResultTest, ReferencesAndTheHitTable) {
    VekMsg* m = nullptr;
    QelTempStore* store = QelTempStore::create(m, "");
    ASSERT_NE(store, nullptr);

    // A result never referenced is deleted by its first release, and with it
    // the table's last reference (the sanitizer build sees a leak otherwise).
    auto* lone = new QelHistoryResult(&handler, companion);
    lone->attachHitTable(tableOf(store, 4));
    EXPECT_EQ(lone->hitCount(), 4);
    EXPECT_EQ(lone->release(), 1);

    // Two holders: the first release leaves the result and its table alive.
    QelHistoryResult* r = make(companion);
    QelHitTable* t = tableOf(store, 5);
    t->addRef();  // the test's own, to watch the table outlive the result
    r->attachHitTable(t);
    r->addRef();
    EXPECT_EQ(r->references(), 2);
    r->release();
    EXPECT_EQ(r->hitTable(), t);
    EXPECT_EQ(r->sortUpTo(4), 1);
    EXPECT_EQ(static_cast<const int32_t*>(t->at(0))[0], 2);  // the best score first
    EXPECT_EQ(r->releasePages(), 1);
    EXPECT_EQ(t->residentPage(), -1);

    // Dropping the hits keeps the count and clears the keep flag.
    r->setKeepFlag(1);
    EXPECT_EQ(r->dropHitTable(), 1);
    EXPECT_EQ(r->hitTable(), nullptr);
    EXPECT_EQ(r->keepFlag(), 0);
    EXPECT_EQ(r->hitCount(), 5);
    EXPECT_EQ(r->sortUpTo(10), 1);
    r->release();
    t->release();
    delete store;
}

TEST_F(HistoryResultTest, EntryLayoutByteForByte) {
    QelHistoryResult* r = make(companion);
    ASSERT_EQ(r->setText(text("cat and dog")), 1);
    r->setKind(QelHistoryResult::kSearchKind);
    VekMsg* m = nullptr;
    QelTempStore* store = QelTempStore::create(m, "");
    r->attachHitTable(tableOf(store, 0x0102));
    FILE* f = std::tmpfile();
    ASSERT_EQ(r->writeHistoryRecord(f), 1);
    Bytes want = {0, 0, 0, 1, 0, 0, 0, 11};
    for (char c : std::string("cat and dog")) want.push_back(static_cast<unsigned char>(c));
    for (unsigned char c : Bytes{0, 0, 1, 2, 'N', 'N'}) want.push_back(c);
    EXPECT_EQ(streamBytes(f), want);
    std::fclose(f);

    // The empty text: 14 bytes; read back it stores an empty text.
    QelHistoryResult* empty = make(companion);
    empty->setKind(7);
    f = std::tmpfile();
    ASSERT_EQ(empty->writeHistoryRecord(f), 1);
    Bytes e = streamBytes(f);
    EXPECT_EQ(e, (Bytes{0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 'N', 'N'}));
    std::rewind(f);
    QelHistoryResult* back = make(companion);
    ASSERT_EQ(back->readHistoryRecord(f), 1);
    EXPECT_EQ(back->kind(), 7);
    EXPECT_EQ(back->textLength(), 0);
    std::fclose(f);

    // The full entry read back: the text goes to the end of the companion
    // file, the hit count is the stored one, and there are no hits.
    int64_t before = companionLength();
    FILE* in = streamOf(want);
    QelHistoryResult* restored = make(companion);
    ASSERT_EQ(restored->readHistoryRecord(in), 1);
    EXPECT_EQ(restored->kind(), 1);
    EXPECT_EQ(restored->hitCount(), 0x0102);
    EXPECT_EQ(restored->hitTable(), nullptr);
    EXPECT_EQ(restored->textOffset(), before);
    EXPECT_EQ(textOf(restored), "cat and dog");
    std::fclose(in);
    for (QelHistoryResult* x : {r, empty, back, restored}) x->release();
    delete store;
}

TEST_F(HistoryResultTest, DamagedEntriesAreRefusedWithoutStoringText) {
    Bytes good = {0, 0, 0, 1, 0, 0, 0, 3, 'c', 'a', 't', 0, 0, 0, 9, 'N', 'N'};
    struct Case {
        const char* what;
        Bytes bytes;
        long message;     // the numbered message, or 0
        int32_t result;   // the reported result, or 0
    };
    Bytes unmarked = good;
    unmarked[16] = 'X';
    Bytes huge = good;
    huge[4] = 0x7f;  // a text length of about 2 GB in a 17-byte file
    std::vector<Case> cases = {
        {"no bytes", {}, 1187, 0},
        {"cut in the length", Bytes(good.begin(), good.begin() + 6), 1187, 0},
        {"cut in the text", Bytes(good.begin(), good.begin() + 10), 1187, 0},
        {"cut in the count", Bytes(good.begin(), good.begin() + 13), 1187, 0},
        {"cut in the marker", Bytes(good.begin(), good.begin() + 16), 1187, 0},
        {"a length beyond the file", huge, 1187, 0},
        {"a wrong marker", unmarked, 0, kQelHistoryBadMarker},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gInternal.clear();
        TroubleRecorder trouble(VekGetErrorContext());
        int64_t before = companionLength();
        FILE* in = streamOf(c.bytes);
        QelHistoryResult* r = make(companion);
        EXPECT_EQ(r->readHistoryRecord(in), 0);
        if (c.message) {
            EXPECT_TRUE(told(c.message));
        }
        if (c.result) {
            ASSERT_EQ(trouble.codes.size(), 1u);
            EXPECT_EQ(trouble.codes[0], c.result);
        }
        EXPECT_EQ(companionLength(), before);
        EXPECT_EQ(r->textLength(), 0);
        std::fclose(in);
        r->release();
    }
}

}  // namespace
