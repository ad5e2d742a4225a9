// The benchmark corpus: every file under /tmp/qel-corpus/pydoc (or the
// directory in QEL_BENCH_CORPUS, or one useCorpus names), walked once, in
// name order, with sizes.
#ifndef QEL_BENCH_CORPUS_FILES_H
#define QEL_BENCH_CORPUS_FILES_H

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace qelbench {

struct Corpus {
    std::vector<std::string> names;
    std::vector<long> sizes;
    long bytes = 0;
    // The bytes of the first n files.
    long bytesOf(size_t n) const {
        long b = 0;
        for (size_t i = 0; i < n && i < sizes.size(); ++i) b += sizes[i];
        return b;
    }
};

// The files under dir, in name order, with their sizes.
inline Corpus loadCorpus(const std::string& dir) {
    Corpus out;
    std::vector<std::string> dirs{dir};
    while (!dirs.empty()) {
        std::string d = dirs.back();
        dirs.pop_back();
        DIR* h = opendir(d.c_str());
        if (!h) continue;
        while (dirent* e = readdir(h)) {
            if (e->d_name[0] == '.') continue;
            std::string full = d + "/" + e->d_name;
            struct stat st;
            if (stat(full.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                dirs.push_back(full);
                continue;
            }
            out.names.push_back(full);
        }
        closedir(h);
    }
    std::sort(out.names.begin(), out.names.end());
    for (const std::string& n : out.names) {
        struct stat st;
        long size = stat(n.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
        out.sizes.push_back(size);
        out.bytes += size;
    }
    return out;
}

// The corpus the benchmarks work on: QEL_BENCH_CORPUS, else the benchmark
// corpus, until useCorpus names another.
inline Corpus& corpusSlot() {
    static Corpus c = [] {
        const char* env = std::getenv("QEL_BENCH_CORPUS");
        return loadCorpus(env && *env ? env : "/tmp/qel-corpus/pydoc");
    }();
    return c;
}
inline const Corpus& corpus() { return corpusSlot(); }
inline void useCorpus(const std::string& dir) { corpusSlot() = loadCorpus(dir); }

inline std::string readFile(const std::string& name) {
    std::string bytes;
    FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

}  // namespace qelbench

#endif
