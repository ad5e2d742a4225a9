// Fuzz target: the tagged-text record reader. The input is a file of tagged
// text (its first byte chooses where the record starts and which way it is
// read); every read must stay inside the buffers it is given, answer within
// its documented range and never crash, also for files without separator,
// truncated lines, stray tags and NUL or control bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_checks.h"
#include "qel/schemasys.h"
#include "qel/textbuffer.h"
#include "qel/vekerror.h"
#include "records/builtins.h"
#include "records/recorddatabase.h"
#include "records/recordkeys.h"
#include "records/stddoc.h"

namespace {

std::string gDir;
// Both are set once in LLVMFuzzerInitialize and shared by every input. What changes per input is
// the file r.txt under gDir, which each run overwrites.
QelPlainRecordDatabase* gDb = nullptr;

}  // namespace

// Any set-up step that fails aborts, so the target never runs against a half-loaded schema system
// or database. A non-null or non-zero result counts as failure here.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    VekErrorContext* ctx = VekGetErrorContext();
    if (!ctx) ctx = VekErrorInit();
    if (ctx->openVkx(QEL_FUZZ_LIBDIR, "qel")) abort();
    auto* sys = new QelSchema_Sys(QEL_FUZZ_LIBDIR, "defaults.qel");
    sys->addReference();
    if (sys->load()) abort();
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/qelstddocfuzz.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    gDir = tmpl;
    VekMsg* r = nullptr;
    gDb = new QelPlainRecordDatabase(r, "fuzz", gDir + "/fuzz.qdb",
                                     {{"TITLE", "TD"}, {"BODY", "D"}, {"X", "N"}});
    if (r) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The bits choose the path: 1 gives a record range, 2 switches protocol, 4 shows labels, 8
    // takes small buffers, and the upper four are the start offset. For example 0x35 starts at
    // offset 3 with labels shown, the default protocol and large buffers.
    const unsigned mode = data[0];
    std::string name = gDir + "/r.txt";
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) abort();
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);

    FUZZ_CHECK(stddocStartup(nullptr, gDb) == 1);
    QelRecordKeys keys(nullptr);
    keys.setCntnr("r.txt", 5);
    keys.setClass("QelStddoc", 9);
    if (mode & 1) {
        char range[8];
        // The file holds size - 1 bytes, so the remainder runs from 0 up to the file length
        // itself; a start exactly at the end is also tried.
        qelPutRecordRange(range, (mode >> 4) % (size > 1 ? size : 1), 0);
        keys.setRec(range, 8);
    }
    QelViewableMixin* v = stddocMakeInstance(nullptr, keys, gDb, 1, nullptr);
    if (v) {
        QelStddoc* rec = dynamic_cast<QelStddoc*>(v);
        FUZZ_CHECK(rec != nullptr);
        if (mode & 2) (void)rec->asProtocol("QEL_INDEX_PROTOCOL", "QEL_ASCII_POL/QEL_INDEX_POL");
        rec->showLabels((mode >> 2) & 1);
        QelTextBuffer line(mode & 8 ? 16 : 300);
        long lines = 0;
        for (long r; (r = rec->readLine(line)) > 0 && lines < 100000; ++lines) {
            FUZZ_CHECK(line.length() < line.size());
            FUZZ_CHECK(r >= 1 && r <= 3);
        }
        long total = rec->numLines();
        FUZZ_CHECK(total >= 0);
        FUZZ_CHECK(rec->seekLine(0, total / 2) >= -1);
        FUZZ_CHECK(rec->seekLine(2, 1) >= -1);
        for (long fld = 0; fld <= 4; ++fld) {
            (void)rec->seekField(fld);
            QelTextBuffer piece(mode & 8 ? 40 : 1024);
            // readText gets copies, so nothing it does to them can disturb the outer loop's fld.
            // The 64 rounds bound the loop even if the text never runs out.
            long field = fld, offset = 0;
            for (int i = 0; i < 64; ++i) {
                long n = rec->readText(piece, field, offset);
                if (n <= 0) break;
                FUZZ_CHECK(n <= piece.size() && n == piece.length());
            }
        }
        QelTextBuffer raw(512);
        long n = rec->readRaw(raw, 0);
        FUZZ_CHECK(n <= raw.size());
        QelRecordKeys back(nullptr);
        FUZZ_CHECK(rec->storageKeys(back) == 1);
        // rec points to the same object as v, so neither is used after this.
        v->unlink();
    }
    FUZZ_CHECK(stddocShutdown(nullptr, gDb) == 1);
    return 0;
}
