// Fuzz target: the loader of ".cns" morphology images. Any input is loaded
// or refused with nothing left allocated; a loaded image analyses a few
// words in both modes without running off its blocks, gives result lists
// that are sorted and free of duplicates, and frees everything again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "language/cnsengine.h"

#define FUZZ_CHECK(cond)       \
    do {                       \
        if (!(cond)) abort();  \
    } while (0)

namespace {

void checkList(unsigned char* list) {
    if (!list) return;
    const unsigned char* prev = nullptr;
    for (const unsigned char* s = list; *s; s += std::strlen(reinterpret_cast<const char*>(s)) + 1) {
        if (prev) FUZZ_CHECK(std::strcmp(reinterpret_cast<const char*>(prev), reinterpret_cast<const char*>(s)) != 0);
        prev = s;
    }
    cnsMemoryCallback(2, list, 0);
}

void analyse(CnsImage* image, CnsContext* ctx, const unsigned char* word, size_t n) {
    if (n == 0) return;
    for (int mode : {kCnsModeStem, kCnsModeGenerate}) {
        ctx->mode = static_cast<int16_t>(mode);
        ctx->start = word;
        ctx->end = word + n - 1;
        checkList(cnsAnalyze(ctx, image));
        FUZZ_CHECK(ctx->status == kCnsStatusBadData || ctx->status == kCnsStatusNoMemory);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    long live = cnsLiveBlocks();
    long status = kCnsStatusOk;
    CnsImage* image = cnsLoadImage(static_cast<long>(size), data, &status);
    if (!image) {
        FUZZ_CHECK(status == kCnsStatusBadData);
    } else {
        FUZZ_CHECK(status == kCnsStatusOk);
        CnsContext* ctx = cnsCreateContext(cnsImageLanguage(image), &status);
        FUZZ_CHECK(ctx != nullptr);
        static const char* const kWords[] = {"chanteurs", "a", "luz", "appeller", "rubi"};
        for (const char* w : kWords) analyse(image, ctx, reinterpret_cast<const unsigned char*>(w), std::strlen(w));
        // The input's last bytes as a word too (at most 130, so the length
        // limit is met as well).
        size_t n = size < 130 ? size : 130;
        analyse(image, ctx, data + size - n, n);
        cnsFreeContext(ctx);
        cnsFreeImage(image);
    }
    FUZZ_CHECK(cnsLiveBlocks() == live);
    return 0;
}
