// Fuzz target: the hierarchy file reader. Any file is opened or refused;
// an opened file is walked level by level, every node's path is made
// current and documents are looked for, and every walk ends: links are
// followed only within the file and never round a loop for ever.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_checks.h"
#include "library/heirfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    static const std::string path = "/tmp/qel-heirfile-fuzz-" + std::to_string(getpid()) + ".hir";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    for (int mode : {QelHeirFile::kReadCached, QelHeirFile::kReadUncached}) {
        QelHeirFile* f = QelHeirFile::open(path, mode);
        if (!f) continue;
        FUZZ_CHECK(f->depth() <= f->lastNode());
        char text[QelHeirFile::kTextBytes + 1];
        long s = 0, e = 0;
        for (int32_t level = 1; level <= f->depth() && level <= 16; ++level) {
            if (!f->seekSibling(level, 0, 0)) break;
            for (int k = 0; k < 64 && f->getSibling(level, text, &s, &e); ++k)
                FUZZ_CHECK(text[QelHeirFile::kTextBytes] == 0);
            if (!f->seekSibling(level, 0, 0)) break;
        }
        for (uint32_t n = 1; n <= static_cast<uint32_t>(f->lastNode()) && n <= 64; ++n) {
            int32_t level = f->setCurrent(n);
            FUZZ_CHECK(level >= 0 && level <= f->depth());
            if (level > 0) FUZZ_CHECK(f->tellAbs(level) == n);
        }
        for (long d : {0L, 1L, 5L, 100L, 999999L}) {
            int32_t level = f->find(d);
            FUZZ_CHECK(level >= 0 && level <= f->depth() + 1);
        }
        (void)QelHeirFile::close(f);
    }
    std::remove(path.c_str());
    return 0;
}
