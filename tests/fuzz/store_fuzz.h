// Shared by the fuzz targets of the page store's stored forms: a scratch
// directory for the process, a page file built once with what the targets
// read (named records, a B-tree over several pages, a name file with a value
// index), and the reading a target does on a page file made from its input.
//
// A reader of a damaged file must get a result, never a crash, a read out
// of bounds or a leak; what it reads is not trusted.
#ifndef QEL_TESTS_FUZZ_STORE_FUZZ_H
#define QEL_TESTS_FUZZ_STORE_FUZZ_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "qel/interopbuffer.h"
#include "qel/vekerror.h"
#include "storage/btreefile.h"
#include "storage/namefile.h"
#include "storage/pagemanager.h"

#ifndef FUZZ_CHECK
#define FUZZ_CHECK(cond)       \
    do {                       \
        if (!(cond)) abort();  \
    } while (0)
#endif

namespace storefuzz {

constexpr const char kTree[] = "tree";  // the B-tree's name (its key has the NUL)
constexpr const char kNames[] = "Container Name File 2.0";
constexpr int kRecords = 6;             // named records "record0".."record5"
constexpr int kTreeEntries = 400;
constexpr int kNameCount = 60;

inline const uint32_t kClasses[15] = {16,    32,    64,    128,    256,     512,     1024,   2048,
                                      4096,  8192,  16384, 32768,  524288,  1048576, 8388608};

// The scratch directory of the process, removed when it ends.
inline const std::string& dir() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qelfuzz.XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) abort();
        // Removed at exit from a copy of its own: the string is gone by then.
        static char removed[4096];
        std::snprintf(removed, sizeof removed, "%s", tmpl.c_str());
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        // Reports of damaged files go nowhere: the fuzzer looks at crashes.
        static FILE* quiet = std::fopen("/dev/null", "w");
        vkSetConsoleStreams(nullptr, quiet, quiet);
        return tmpl;
    }();
    return path;
}

inline std::vector<unsigned char> readFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) abort();
    unsigned char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

inline void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    std::fclose(f);
}

inline std::string treeKey() { return std::string(kTree, sizeof kTree); }
// The node file is named after the B-tree with the suffix, and its header
// record after the node file with the suffix once more.
inline std::string nodesKey() {
    std::string k = std::string(kTree) + QelBTreeNodes::kVersionSuffix + QelBTreeNodes::kVersionSuffix;
    k.push_back('\0');
    return k;
}
inline std::string namesKey() {
    std::string k = std::string(kNames) + " QelContnrListFile Ver 3.0";
    k.push_back('\0');
    return k;
}

// The page file every target starts from, built once.
inline const std::vector<unsigned char>& baseImage() {
    static const std::vector<unsigned char> image = [] {
        const std::string path = dir() + "/base.pf";
        auto* pm = new QelPageManager(path.c_str(), kClasses, 15, 20, 0, 512, 5, 0);
        FUZZ_CHECK(pm->ctError() == nullptr && pm->start(1) == 1);
        for (int i = 0; i < kRecords; ++i) {
            std::string k = "record" + std::to_string(i);
            std::string d(static_cast<size_t>(10 + 40 * i), static_cast<char>('a' + i));
            FUZZ_CHECK(pm->putNamedRecord(k.data(), static_cast<uint16_t>(k.size()), d.data(),
                                          static_cast<uint16_t>(d.size())) == nullptr);
        }
        {
            QelBTreeFile bt(kTree, pm, 32, 40, 512, 512, 0);
            FUZZ_CHECK(bt.ctError() == nullptr && bt.start(1, 0) == nullptr);
            for (int i = 0; i < kTreeEntries; ++i) {
                char k[32], d[40];
                int kl = std::snprintf(k, sizeof k, "key%05d", i * 7 % kTreeEntries);
                int dl = std::snprintf(d, sizeof d, "data of entry %d", i);
                FUZZ_CHECK(bt.insert(k, static_cast<uint16_t>(kl), d, static_cast<uint16_t>(dl)) == nullptr);
            }
            FUZZ_CHECK(bt.ready() == nullptr);
        }
        {
            QelContnrListFile names(nullptr, pm, kNames, 40, 512, 512, 0, 1);
            FUZZ_CHECK(names.created() == 1);
            for (int i = 1; i <= kNameCount; ++i) {
                std::string n = "name number " + std::to_string(i);
                FUZZ_CHECK(names.addName(n.data(), static_cast<long>(n.size()), i) == i);
            }
            FUZZ_CHECK(names.ready() == 1);
        }
        FUZZ_CHECK(pm->ready() == nullptr && pm->commit() == nullptr);
        // A second transaction rewrites the catalogue: what it freed waits
        // in a deferred group the state lists.
        FUZZ_CHECK(pm->start(1) == 1);
        FUZZ_CHECK(pm->putNamedRecord("record0", 7, "changed", 7) == nullptr);
        FUZZ_CHECK(pm->ready() == nullptr && pm->commit() == nullptr);
        FUZZ_CHECK(pm->deferredGroupCount() == 1);
        delete pm;
        std::vector<unsigned char> bytes = readFile(path);
        std::remove(path.c_str());
        return bytes;
    }();
    return image;
}

// The header and the current state block of an image, as stored.
inline QelPageHeader headerOf(const std::vector<unsigned char>& image) {
    std::vector<unsigned char> copy(image.begin(), image.begin() + QelPageHeader::kStoredSize);
    QelInteropBuffer b(copy.data(), static_cast<int64_t>(copy.size()));
    QelPageHeader h;
    h.decode(b);
    FUZZ_CHECK(b.isOk());
    return h;
}

inline void stateOf(const std::vector<unsigned char>& image, QelPageState& s) {
    const QelPageHeader h = headerOf(image);
    const int64_t at = h.current.offset.asInt64();
    std::vector<unsigned char> copy(image.begin() + at, image.begin() + at + h.stateSize);
    QelInteropBuffer b(copy.data(), static_cast<int64_t>(copy.size()));
    s.decode(b);
    FUZZ_CHECK(b.isOk());
}

// The image with the input laid over [at, at + length) (as far as it goes).
inline std::vector<unsigned char> overlaid(const uint8_t* data, size_t size, int64_t at, size_t length) {
    std::vector<unsigned char> image = baseImage();
    const size_t n = size < length ? size : length;
    if (at >= 0 && static_cast<size_t>(at) + n <= image.size())
        std::memcpy(image.data() + at, data, n);
    return image;
}

// Everything a reader does with a page file: open it, start a read
// transaction, read the named records, walk the B-tree both ways, look up
// keys, walk the name file. Each result is only looked at.
inline void readStore(const std::string& path) {
    QelPageManager pm(path.c_str(), 0, 0);
    if (pm.ctError() != nullptr) return;
    (void)pm.recoveryState();
    if (pm.start(0) != 1) return;
    for (int i = 0; i < kRecords; ++i) {
        std::string k = "record" + std::to_string(i);
        unsigned char d[QelPageManager::kMaxNamedLength];
        uint16_t dl = sizeof d;
        vkIgnore(pm.getNamedRecord(k.data(), static_cast<uint16_t>(k.size()), d, dl));
    }
    {
        QelBTreeFile bt(kTree, &pm, 0, 0);
        if (bt.ctError() == nullptr && bt.start(0, 1) == nullptr) {
            unsigned char k[256], d[256];
            long steps = 0;
            uint16_t kl = sizeof k, dl = sizeof d;
            if (bt.seek(0, 0) == nullptr && bt.current(k, kl, d, dl) == nullptr) {
                for (kl = sizeof k, dl = sizeof d; steps < 4 * kTreeEntries && bt.next(k, kl, d, dl) == nullptr;
                     kl = sizeof k, dl = sizeof d)
                    ++steps;
            }
            kl = sizeof k;
            dl = sizeof d;
            for (steps = 0; steps < 4 * kTreeEntries && bt.previous(k, kl, d, dl) == nullptr;
                 kl = sizeof k, dl = sizeof d)
                ++steps;
            for (int i = 0; i < kTreeEntries; i += 37) {
                char key[32];
                int n = std::snprintf(key, sizeof key, "key%05d", i);
                dl = sizeof d;
                vkIgnore(bt.find(key, static_cast<uint16_t>(n), d, dl));
            }
            vkIgnore(bt.seek(1, 2));
            vkIgnore(bt.abort());
        }
    }
    {
        QelContnrListFile names(nullptr, &pm, kNames, 0);
        if (names.created() == 1 && names.open(0) == 1) {
            (void)names.count();
            const long last = names.lastNumber();
            for (long n = 1; n <= last && n <= 2 * kNameCount; ++n) {
                char buffer[256];
                long length = sizeof buffer;
                if (names.getName(n, buffer, length) == 1 && length >= 0 &&
                    length <= static_cast<long>(sizeof buffer))
                    (void)names.findNumber(buffer, length);
                (void)names.getValue(n);
            }
            (void)names.close();
        }
    }
    vkIgnore(pm.commit());
}

// A write transaction on the file: its start reads the free lists and the
// deferred groups (and hands out those no reader holds), then it aborts.
inline void startWriting(const std::string& path) {
    QelPageManager pm(path.c_str(), 1, 5);
    if (pm.ctError() != nullptr) return;
    const int r = pm.recoveryState();
    if (r != 1) return;
    if (pm.start(1) != 1) return;
    QelPageExtent e;
    vkIgnore(pm.allocate(100, e));
    vkIgnore(pm.abort());
}

// Writes the image to the target's own file and reads it as a store.
inline void readImage(const std::vector<unsigned char>& image) {
    const std::string path = dir() + "/input.pf";
    writeFile(path, image);
    readStore(path);
    startWriting(path);
}

// The base store with one named record replaced by the input: a write
// transaction stores it, then the store is read.
inline void readWithRecord(const std::string& key, const uint8_t* data, size_t size) {
    if (size > QelPageManager::kMaxNamedLength) return;
    const std::string path = dir() + "/input.pf";
    writeFile(path, baseImage());
    {
        QelPageManager pm(path.c_str(), 1, 5);
        FUZZ_CHECK(pm.ctError() == nullptr && pm.start(1) == 1);
        FUZZ_CHECK(pm.putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), data,
                                     static_cast<uint16_t>(size)) == nullptr);
        FUZZ_CHECK(pm.ready() == nullptr && pm.commit() == nullptr);
    }
    readStore(path);
}

}  // namespace storefuzz

#endif
