// Helpers for the B-tree tests: a page store on the fault file kind with
// the parameters of the persistent objects, transactions, string forms of
// the calls, a report recorder, the root of a node file as it lies on disk
// and a full comparison of a B-tree with a std::map model.
#ifndef QEL_TESTS_STORAGE_BTREE_SUPPORT_H
#define QEL_TESTS_STORAGE_BTREE_SUPPORT_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pagestore_workload.h"
#include "storage/btreefile.h"
#include "storage/btreenodes.h"
#include "storage/btreepage.h"
#include "qel/interopbuffer.h"
#include "storage/pagemanager.h"
#include "support/faultfile.h"

namespace btree {

using Map = std::map<std::string, std::string>;

// The texts and numbers of a result and its causes.
inline std::string msgText(VekMsg* m) {
    std::string s;
    for (int i = 0; m && i < 20; m = m->previous(), ++i) {
        if (i) s += " <- ";
        s += "[" + std::to_string(m->errorCode()) + "] " + std::string(m->text());
    }
    return s;
}

inline int code(VekMsg* m) { return m ? m->errorCode() : 0; }

// The number i in decimal, padded with zeros to width: keys whose order is
// their numbers' order.
inline std::string key(int i, size_t width = 6) {
    std::string s = std::to_string(i);
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

inline std::string hex(const unsigned char* p, size_t n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Whether the result or one of its causes carries the number.
inline bool carries(VekMsg* m, int32_t n) {
    for (int i = 0; m && i < 20; m = m->previous(), ++i)
        if (m->errorCode() == n) return true;
    return false;
}

// The argument i of a numbered result ("" when absent).
inline std::string arg(VekMsg* m, int i) {
    auto* a = dynamic_cast<VekArgsMsg*>(m);
    const char* s = a ? a->argument(i) : nullptr;
    return s ? s : "";
}

// Consumes every report, keeping its number and the arguments.
class Recorder : public VekErrorProcessor {
public:
    Recorder() : VekErrorProcessor(VekGetErrorContext()) {}
    VekMsg* process(VekMsg* m) override {
        codes.push_back(m->errorCode());
        std::vector<std::string> a;
        for (int i = 0; i < 9 && !arg(m, i).empty(); ++i) a.push_back(arg(m, i));
        args.push_back(a);
        return nullptr;
    }
    std::vector<int32_t> codes;
    std::vector<std::vector<std::string>> args;
};

// One entry of a node file's root as it lies on disk: a leaf's highest key
// and the leaf's extent.
struct RootEntry {
    std::string key;
    QelPageExtent leaf;
};

// The entries of the root block the node file's header names (none before
// a root was written); "" or what failed.
inline std::string rootOnDisk(QelPageManager& pm, const QelBTreeNodes& n, std::vector<RootEntry>& out) {
    out.clear();
    if (n.rootExtent().none()) return "";
    VekMsg* r = nullptr;
    QelMultiByteBTreePageIterated p(r, static_cast<int>(n.rootNodeSize()));
    if (r) return "root page: " + msgText(r);
    if (VekMsg* m = pm.read(n.rootExtent(), 0, p.data(), n.rootNodeSize())) return "root read: " + msgText(m);
    if (VekMsg* m = p.fromDiskImage()) return "root image: " + msgText(m);
    for (long i = 0; i < p.count(); ++i) {
        unsigned char k[256], d[256];
        uint16_t kl = 0, dl = 0;
        EXPECT_EQ(p.entryAt(i, k, kl, d, dl), nullptr);
        if (dl != 9) return "root entry " + std::to_string(i) + " of " + std::to_string(dl) + " bytes";
        RootEntry e;
        e.key.assign(reinterpret_cast<char*>(k), kl);
        QelInteropBuffer b(d, dl);
        Get(b, e.leaf);
        out.push_back(e);
    }
    return "";
}

inline QelPageManager* newStore(const std::string& name) { return workload::createStore(name); }

inline bool begin(QelPageManager& pm, int write = 1) { return pm.start(write) == 1; }

// Readies the B-tree and the page store and commits; "" or the failure.
inline std::string commit(QelPageManager& pm, QelBTreeFile& bt) {
    if (VekMsg* m = bt.ready()) return "ready: " + msgText(m);
    if (VekMsg* m = pm.ready()) return "store ready: " + msgText(m);
    if (VekMsg* m = pm.commit()) return "commit: " + msgText(m);
    return "";
}

inline VekMsg* ins(QelBTreeFile& bt, const std::string& k, const std::string& d) {
    return bt.insert(k.data(), static_cast<uint16_t>(k.size()), d.data(), static_cast<uint16_t>(d.size()));
}
inline VekMsg* upd(QelBTreeFile& bt, const std::string& k, const std::string& d) {
    return bt.update(k.data(), static_cast<uint16_t>(k.size()), d.data(), static_cast<uint16_t>(d.size()));
}
inline VekMsg* rem(QelBTreeFile& bt, const std::string& k) {
    return bt.remove(k.data(), static_cast<uint16_t>(k.size()));
}
// The data of the key, or "<number>" for a failure.
inline std::string get(QelBTreeFile& bt, const std::string& k) {
    unsigned char d[256];
    uint16_t dl = sizeof d;
    VekMsg* m = bt.find(k.data(), static_cast<uint16_t>(k.size()), d, dl);
    return m ? "<" + std::to_string(m->errorCode()) + ">" : std::string(reinterpret_cast<char*>(d), dl);
}

struct Entry {
    int code = 0;
    std::string key, data;
    bool operator==(const Entry& o) const { return code == o.code && key == o.key && data == o.data; }
};
inline std::ostream& operator<<(std::ostream& os, const Entry& e) {
    return os << "{" << e.code << ", '" << e.key << "', '" << e.data << "'}";
}
inline Entry entry(VekMsg* m, const unsigned char* k, uint16_t kl, const unsigned char* d, uint16_t dl) {
    Entry e;
    e.code = code(m);
    if (!m) {
        e.key.assign(reinterpret_cast<const char*>(k), kl);
        e.data.assign(reinterpret_cast<const char*>(d), dl);
    }
    return e;
}
inline Entry cur(QelBTreeFile& bt) {
    unsigned char k[256], d[256];
    uint16_t kl = sizeof k, dl = sizeof d;
    VekMsg* m = bt.current(k, kl, d, dl);
    return entry(m, k, kl, d, dl);
}
inline Entry nxt(QelBTreeFile& bt) {
    unsigned char k[256], d[256];
    uint16_t kl = sizeof k, dl = sizeof d;
    VekMsg* m = bt.next(k, kl, d, dl);
    return entry(m, k, kl, d, dl);
}
inline Entry prv(QelBTreeFile& bt) {
    unsigned char k[256], d[256];
    uint16_t kl = sizeof k, dl = sizeof d;
    VekMsg* m = bt.previous(k, kl, d, dl);
    return entry(m, k, kl, d, dl);
}
inline Entry ok(const std::string& k, const std::string& d) { return Entry{0, k, d}; }
inline Entry fail(int c) { return Entry{c, "", ""}; }

// Compares the whole B-tree with the model: count, a scan from seek(0, 0)
// with next, a backward scan from seek(1, 2) with previous, and every key
// found. "" when equal, else the first difference.
inline std::string sameAs(QelBTreeFile& bt, const Map& model) {
    unsigned long n = 0;
    EXPECT_EQ(bt.number(n), nullptr);
    if (n != model.size()) return "count " + std::to_string(n) + " instead of " + std::to_string(model.size());
    if (model.empty()) {
        if (code(bt.seek(0, 0)) != kQelBtEmpty) return "seek on an empty tree";
        return "";
    }
    if (VekMsg* m = bt.seek(0, 0)) return "seek(0, 0): " + msgText(m);
    auto it = model.begin();
    Entry e = cur(bt);
    long i = 0;
    while (e.code == 0) {
        if (it == model.end()) return "more entries than the model";
        if (e.key != it->first || e.data != it->second) return "entry " + std::to_string(i) + " differs";
        ++it;
        ++i;
        e = nxt(bt);
    }
    if (e.code != kQelNodesAtEnd) return "scan ended with " + std::to_string(e.code);
    if (it != model.end()) return "scan ended early at " + std::to_string(i);
    long o = 0;
    if (code(bt.ordinal(o)) != kQelBtPastEnd) return "ordinal past the end";
    if (VekMsg* m = bt.seek(1, 2)) return "seek(1, 2): " + msgText(m);
    auto rit = model.rbegin();
    e = cur(bt);
    while (e.code == 0) {
        if (rit == model.rend()) return "more entries backward";
        if (e.key != rit->first || e.data != rit->second) return "backward entry differs";
        ++rit;
        e = prv(bt);
    }
    if (e.code != kQelNodesAtFront || rit != model.rend()) return "backward scan ended badly";
    for (const auto& [k, d] : model)
        if (get(bt, k) != d) return "find of a present key";
    return "";
}

// Replaces the header record under key (a sound one, version 3.0 in its
// first two big-endian words) with variants that each change one thing,
// and answers "variant=number" for each, open(pm) giving the number of
// the result of opening (0 when it opens): the
// sound record, one byte short, one byte long (a zero byte added),
// version 1.0 and version 3.1.
template <class Open>
std::string headerVariants(QelPageManager& pm, const std::string& key, Open open) {
    unsigned char b[256];
    uint16_t len = sizeof b;
    if (VekMsg* m = pm.getNamedRecord(key.data(), static_cast<uint16_t>(key.size()), b, len))
        return "no header: " + msgText(m);
    const std::vector<unsigned char> sound(b, b + len);
    struct Variant {
        const char* name;
        long length;  // of the sound record's bytes, a zero byte added beyond it
        int at;       // a byte set to 1 (-1: none)
    };
    const Variant variants[] = {
        {"sound", len, -1}, {"short", len - 1L, -1}, {"long", len + 1L, -1}, {"v1.0", len, 3}, {"v3.1", len, 7},
    };
    std::string out;
    for (const Variant& v : variants) {
        std::vector<unsigned char> rec(sound.begin(), sound.begin() + std::min<long>(v.length, len));
        rec.resize(v.length, 0);
        if (v.at >= 0) rec[v.at] = 1;
        if (VekMsg* m = pm.putNamedRecord(key.data(), static_cast<uint16_t>(key.size()), rec.data(),
                                          static_cast<uint16_t>(rec.size())))
            return "cannot store: " + msgText(m);
        if (!out.empty()) out += ' ';
        out += std::string(v.name) + "=" + std::to_string(open(pm));
    }
    return out;
}

}  // namespace btree

#endif
