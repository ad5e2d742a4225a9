// A reproducible transaction workload over a page store, its model and a
// checker, for the crash and power-cut tests.
//
// Transaction g of a workload with a seed is fully decided by (seed, g) and
// the model state before it: it stores named records "r<k>" with data of 0 to
// 255 bytes, writes objects "o<k>" into new extents (releasing the extent of
// the object it replaces or deletes; a deleted object's record is empty),
// and sets the record "gen" to g. The model replays the same decisions
// without a store, so a checker can compute the state after any g and
// compare a reopened file with it: records, object contents, and that no
// two live or free extents overlap.
#ifndef QEL_TESTS_STORAGE_PAGESTORE_WORKLOAD_H
#define QEL_TESTS_STORAGE_PAGESTORE_WORKLOAD_H

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "storage/pagemanager.h"

namespace workload {

// The parameters the persistent objects use.
inline const uint32_t kClasses[15] = {16,    32,    64,    128,    256,     512,     1024,   2048,
                                      4096,  8192,  16384, 32768,  524288,  1048576, 8388608};

inline QelPageManager* createStore(const std::string& name, int exact = 0, int initialKB = 0,
                                   int growthKB = 5) {
    return new QelPageManager(name.c_str(), kClasses, 15, 20, initialKB, 512, growthKB, exact);
}

inline std::string msgText(VekMsg* m) {
    return m ? VekResultMessage(m, "", " <- ", "") + " [" + std::to_string(m->errorCode()) + "]" : "";
}

// A temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "qelps-XXXXXX").string();
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        path_ = mkdtemp(buf.data()) ? buf.data() : "";
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& n) const { return path_ + "/" + n; }

private:
    std::string path_;
};

// Sends the console reports of failed starts to /dev/null meanwhile.
class QuietConsole {
public:
    QuietConsole() : f_(std::fopen("/dev/null", "w")) { vkSetConsoleStreams(nullptr, nullptr, f_); }
    ~QuietConsole() {
        vkSetConsoleStreams(nullptr, nullptr, nullptr);
        if (f_) std::fclose(f_);
    }
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    FILE* f_;
};

struct Object {
    uint32_t gen = 0;
    uint32_t length = 0;  // 0: deleted
};

struct Model {
    uint32_t gen = 0;
    std::map<std::string, std::string> records;  // named records other than objects
    std::map<int, Object> objects;
};

inline std::string key(const std::string& k) { return k + std::string(1, '\0'); }

// The bytes of object k as written by generation g.
inline void objectBytes(int k, uint32_t g, uint32_t length, std::vector<unsigned char>& out) {
    out.resize(length);
    uint32_t x = 2166136261u ^ (static_cast<uint32_t>(k) * 16777619u) ^ (g * 2654435761u);
    for (uint32_t i = 0; i < length; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<unsigned char>(x);
    }
}

// Where the store may be stopped inside a transaction (for kill tests).
enum Point { kAfterStart = 0, kMidway = 1, kAfterReady = 2, kAfterCommit = 3 };

// Runs transaction g on the model, and on the store when pm is given.
// Returns "" or a description of the first failure (the transaction is then
// aborted). hook, when set, is called at each point.
inline std::string runTxn(uint32_t seed, uint32_t g, Model& model, QelPageManager* pm,
                          const std::function<void(Point)>& hook = nullptr) {
    std::mt19937 rng(seed * 1000003u + g);
    Model next = model;
    next.gen = g;
    auto fail = [&](const std::string& what, VekMsg* m) {
        std::string s = what + ": " + msgText(m);
        if (pm) vkIgnore(pm->abort());  // clean-up after the failure being answered
        return s;
    };
    if (pm) {
        int r = pm->start(1);
        if (r != 1) return fail("start answered " + std::to_string(r), pm->result());
    }
    if (hook) hook(kAfterStart);
    int ops = 1 + static_cast<int>(rng() % 12);
    for (int i = 0; i < ops; ++i) {
        int kind = static_cast<int>(rng() % 3);
        int k = static_cast<int>(rng() % 24);
        if (kind == 0) {
            uint32_t len = rng() % 8 == 0 ? 255 : rng() % 60;
            std::string data(len, static_cast<char>('a' + (g + k) % 26));
            if (len) data[0] = static_cast<char>(g);
            std::string name = key("r" + std::to_string(k));
            if (pm) {
                if (VekMsg* m = pm->putNamedRecord(name.data(), static_cast<uint16_t>(name.size()),
                                                   data.data(), static_cast<uint16_t>(len)))
                    return fail("putNamedRecord", m);
            }
            next.records[name] = data;
        } else {
            bool remove = kind == 2;
            uint32_t len = 0;
            if (!remove) {
                uint32_t pick = rng() % 10;
                len = pick < 5 ? 1 + rng() % 200 : pick < 9 ? 1 + rng() % 3000 : 20000 + rng() % 30000;
            }
            std::string name = key("o" + std::to_string(k));
            if (pm) {
                // The old extent, if any, is released; a new one written.
                unsigned char rec[32];
                uint16_t rl = sizeof rec;
                VekMsg* m = pm->getNamedRecord(name.data(), static_cast<uint16_t>(name.size()), rec, rl);
                if (!m && rl >= 9) {
                    QelInteropBuffer b(rec, rl);
                    QelPageExtent old;
                    Get(b, old);
                    if ((m = pm->release(old))) return fail("release", m);
                } else if (m && m->errorCode() != kQelPageKeyAbsent && m->errorCode() != kQelPsNoCatalogue) {
                    return fail("getNamedRecord", m);
                }
                unsigned char out[17];
                uint16_t ol = 0;
                if (len) {
                    QelPageExtent e;
                    if ((m = pm->allocate(len, e))) return fail("allocate", m);
                    std::vector<unsigned char> bytes;
                    objectBytes(k, g, len, bytes);
                    if ((m = pm->write(e, 0, bytes.data(), len))) return fail("write", m);
                    QelInteropBuffer b(out, sizeof out);
                    Put(b, e);
                    Put(b, g);
                    Put(b, len);
                    ol = 17;
                }
                if ((m = pm->putNamedRecord(name.data(), static_cast<uint16_t>(name.size()), out, ol)))
                    return fail("putNamedRecord", m);
            }
            next.objects[k] = Object{len ? g : 0, len};
        }
        if (hook && i == ops / 2) hook(kMidway);
    }
    if (pm) {
        std::string gk = key("gen");
        unsigned char gb[4];
        QelInteropBuffer b(gb, 4);
        Put(b, g);
        if (VekMsg* m = pm->putNamedRecord(gk.data(), static_cast<uint16_t>(gk.size()), gb, 4))
            return fail("putNamedRecord gen", m);
        if (VekMsg* m = pm->ready()) return fail("ready", m);
    }
    if (hook) hook(kAfterReady);
    if (pm) {
        if (VekMsg* m = pm->commit()) return fail("commit", m);
    }
    model = next;
    if (hook) hook(kAfterCommit);
    return "";
}

// The model after transactions 1..g.
inline Model modelAt(uint32_t seed, uint32_t g) {
    Model m;
    for (uint32_t i = 1; i <= g; ++i) runTxn(seed, i, m, nullptr);
    return m;
}

// The generation stored in the file; 0 when it has none.
inline uint32_t storedGen(QelPageManager& pm) {
    std::string gk = key("gen");
    unsigned char gb[4];
    uint16_t len = 4;
    if (pm.getNamedRecord(gk.data(), static_cast<uint16_t>(gk.size()), gb, len) || len != 4) return 0;
    return (uint32_t{gb[0]} << 24) | (uint32_t{gb[1]} << 16) | (uint32_t{gb[2]} << 8) | gb[3];
}

// Compares a store with a model: "" when equal, else the first difference.
inline std::string verify(QelPageManager& pm, const Model& model) {
    std::vector<std::pair<int64_t, int64_t>> spans;  // live and free extents
    auto span = [&](const QelPageExtent& e) {
        spans.push_back({e.offset.asInt64(), e.offset.asInt64() + e.size});
    };
    if (pm.start(0) != 1) return "read transaction: " + msgText(pm.result());
    uint32_t g = storedGen(pm);
    if (g != model.gen) return "generation " + std::to_string(g) + " instead of " + std::to_string(model.gen);
    size_t expected = (model.gen ? 1 : 0) + model.records.size() + model.objects.size();
    const QelMultiByteBTreePageIterated* page = pm.cataloguePage();
    size_t have = page ? page->count() : 0;
    if (have != expected)
        return std::to_string(have) + " named records instead of " + std::to_string(expected);
    for (const auto& [name, data] : model.records) {
        unsigned char buf[255];
        uint16_t len = sizeof buf;
        VekMsg* m = pm.getNamedRecord(name.data(), static_cast<uint16_t>(name.size()), buf, len);
        if (m) return "record " + name + ": " + msgText(m);
        if (std::string(reinterpret_cast<char*>(buf), len) != data) return "record " + name + " differs";
    }
    for (const auto& [k, obj] : model.objects) {
        std::string name = key("o" + std::to_string(k));
        unsigned char rec[32];
        uint16_t len = sizeof rec;
        VekMsg* m = pm.getNamedRecord(name.data(), static_cast<uint16_t>(name.size()), rec, len);
        if (m) return "object record " + name + ": " + msgText(m);
        if (obj.length == 0) {
            if (len != 0) return "object " + name + " should be deleted";
            continue;
        }
        if (len != 17) return "object record " + name + " has length " + std::to_string(len);
        QelInteropBuffer b(rec, len);
        QelPageExtent e;
        uint32_t og = 0, ol = 0;
        Get(b, e);
        Get(b, og);
        Get(b, ol);
        if (og != obj.gen || ol != obj.length) return "object " + name + " from another generation";
        long cls = 0;
        EXPECT_EQ(pm.blockSizeFor(ol, cls), nullptr);
        if (e.size != static_cast<uint32_t>(cls)) return "object " + name + " extent size";
        std::vector<unsigned char> want, got(ol);
        objectBytes(k, og, ol, want);
        if ((m = pm.read(e, 0, got.data(), ol))) return "read " + name + ": " + msgText(m);
        if (got != want) return "object " + name + " bytes differ";
        span(e);
    }
    const QelPageState* s = pm.state();
    const QelPageHeader* h = pm.header();
    if (!s->catalogue.none()) span(s->catalogue);
    if (!s->freeListTable.none()) span(s->freeListTable);
    span(h->current);
    if (!h->pending.none()) return "pending block left after recovery";
    VekMsg* m = pm.walkFreeLists(
        [](void* p, int, int, const QelPageExtent& e) {
            static_cast<std::vector<std::pair<int64_t, int64_t>>*>(p)->push_back(
                {e.offset.asInt64(), e.offset.asInt64() + e.size});
        },
        &spans);
    EXPECT_EQ(pm.commit(), nullptr);
    if (m) return "free lists: " + msgText(m);
    std::sort(spans.begin(), spans.end());
    int64_t end = s->usedEnd.asInt64();
    for (size_t i = 0; i < spans.size(); ++i) {
        if (spans[i].first < h->headerAreaSize || spans[i].second > end)
            return "extent " + std::to_string(spans[i].first) + " outside the used area";
        if (i && spans[i].first < spans[i - 1].second)
            return "extents overlap at " + std::to_string(spans[i].first);
    }
    return "";
}

// Opens a store and brings it to a committed state the way the persistent
// objects do: answer 4 rolls forward, 0 and 3 roll back.
inline std::string openAndRecover(const std::string& name, QelPageManager*& pm) {
    pm = new QelPageManager(name.c_str(), 1, 5);
    if (pm->ctError()) return "open: " + msgText(pm->ctError());
    int r = pm->recoveryState();
    VekMsg* m = nullptr;
    if (r == 4) m = pm->recoverByCommit();
    else if (r == 0 || r == 3) m = pm->recoverByAbort();
    if (m) return "recovery from " + std::to_string(r) + ": " + msgText(m);
    if (pm->recoveryState() != 1) return "still not consistent after recovery";
    return "";
}

}  // namespace workload

#endif
