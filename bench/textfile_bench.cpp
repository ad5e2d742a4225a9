// VekTextFile::getLine over a large text file, with a small (256-byte) and a
// large (64 KiB) line buffer, through a 64 KiB window. The file is generated
// once in a temporary directory: about 32 MiB of lines from 1 to 200 bytes,
// most of them short, a few long, as a text corpus has them.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/textfile.h"

namespace {

// Times reading a generated text file line by line, from opening it to the first non-null return
// of getLine. The file is built by a function-local static object on the first call, shared by
// both buffer sizes, and deleted with its directory when that object is destroyed at exit. A byte
// count of zero doubles as the sign that the setup failed.
constexpr long kWindow = 64 * 1024;
constexpr int64_t kFileBytes = 32 * 1024 * 1024;

class TextFixture {
public:
    TextFixture() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelbench.XXXXXX";
        // mkdtemp fills in the template in place, so tmpl must be writable; dir_ is set only on
        // success, so the destructor removes nothing but a directory made here.
        if (::mkdtemp(tmpl.data()) == nullptr) return;
        dir_ = tmpl;
        name_ = dir_ + "/lines.txt";
        std::FILE* f = std::fopen(name_.c_str(), "wb");
        if (f == nullptr) return;
        uint32_t seed = 12345;
        std::string line;
        int64_t written = 0;
        while (written < kFileBytes) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t pick = (seed >> 16) % 100;
            // A pick of 0 to 89 gives 20 to 109 bytes; 90 to 99 gives 130 to 139, as 95 gives 120
            // + 15 = 135.
            const size_t length = pick < 90 ? 20 + pick : 120 + pick % 80;
            line.assign(length, 'a');
            for (size_t i = 0; i < length; ++i) line[i] = static_cast<char>('a' + (seed + i * 7) % 26);
            for (size_t i = 5; i < length; i += 6) line[i] = ' ';
            line += '\n';
            written += static_cast<int64_t>(std::fwrite(line.data(), 1, line.size(), f));
        }
        std::fclose(f);
        // Set last, so an early return leaves 0; it can pass kFileBytes by part of a line.
        bytes_ = written;
    }
    ~TextFixture() {
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    const std::string& name() const { return name_; }
    int64_t bytes() const { return bytes_; }

private:
    std::string dir_;
    std::string name_;
    int64_t bytes_ = 0;
};

const TextFixture& fixture() {
    static TextFixture f;
    return f;
}

void BM_GetLine(benchmark::State& state) {
    const TextFixture& text = fixture();
    if (text.bytes() == 0) {
        state.SkipWithError("cannot write the text file");
        return;
    }
    // With its newline a line takes at most 140 bytes, less than the smaller buffer.
    std::vector<char> buffer(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        VekTextFile* file = nullptr;
        // Opening lies inside the timed loop, so its cost is part of the result.
        if (VekTextFileOpenRead(text.name().c_str(), file, kWindow, 0) != nullptr) {
            state.SkipWithError("cannot open the text file");
            return;
        }
        unsigned long count = 0;
        long lines = 0;
        while (file->getLine(buffer.data(), buffer.size(), count) == nullptr) ++lines;
        benchmark::DoNotOptimize(lines);
        file->removeReference();
    }
    state.SetBytesProcessed(state.iterations() * text.bytes());
}

}  // namespace

BENCHMARK(BM_GetLine)->Arg(256)->Arg(64 * 1024)->Unit(benchmark::kMillisecond);
