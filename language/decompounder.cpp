// The German decompounder and its dictionary.
#include "language/decompounder.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <new>
#include <set>
#include <sstream>

#include "language/std8bit.h"
#include "qel/schema.h"
#include "qel/schemasys.h"
#include "storage/btreefile.h"
#include "storage/btreenodes.h"
#include "storage/btreepage.h"
#include "storage/pagemanager.h"

namespace {

// The B-tree's answers that only say "not there".
bool notFound(const VekMsg* m) {
    // Null means the lookup succeeded, which is not an absence. Callers test this first and treat
    // a message that remains as a real failure.
    if (!m) return false;
    int32_t c = m->errorCode();
    return c == kQelPageKeyAbsent || c == kQelBtEmpty || c == kQelNodesAtEnd || c == 352284;
}

constexpr long kNoLimit = 64;  // a bound on the nesting of a search without limit

}  // namespace

// ---- Records -------------------------------------------------------------------

bool QelDecompoundResult::assign(const unsigned char* bytes, long n) {
    // Checks a whole record before copying it: a flag byte, a part count, then a length byte and
    // the bytes of each part. A count of 2 with parts of 3 and 2 bytes needs n = 9, as the offset
    // goes 2, 6, 9. On failure the record is reset and false returned.
    if (n < 2) {
        reset();
        return false;
    }
    long at = 2;
    for (long i = 0; i < bytes[1]; ++i) {
        // The offset is tested before the length byte is read, then the end of the part is tested,
        // so nothing beyond n is touched.
        if (at >= n || at + 1 + bytes[at] > n) {
            reset();
            return false;
        }
        at += 1 + bytes[at];
    }
    if (at != n) {
        reset();
        return false;
    }
    bytes_.assign(bytes, bytes + n);
    return true;
}

// The part count and each part's length are single bytes, hence the limit of 255 for both. The
// limits are checked before anything changes, so a refused part leaves the record as it was.
// Adding a part also marks the record settled and clears kNoPart.
VekMsg* QelDecompoundResult::addPart(const unsigned char* bytes, long n) {
    if (n < 0 || n > 255 || bytes_[1] == 255) return VekError(kVekErrOutOfMemory, nullptr);
    bytes_[0] = static_cast<unsigned char>((bytes_[0] | kSettled) & ~kNoPart);
    bytes_[1] = static_cast<unsigned char>(bytes_[1] + 1);
    bytes_.push_back(static_cast<unsigned char>(n));
    bytes_.insert(bytes_.end(), bytes, bytes + n);
    return nullptr;
}

// A failure midway leaves the parts already appended in place, so the caller should discard the
// record on error.
VekMsg* QelDecompoundResult::appendParts(const QelDecompoundResult& other) {
    for (long i = 0; i < other.parts(); ++i) {
        std::string p = other.part(i);
        if (VekMsg* m = addPart(reinterpret_cast<const unsigned char*>(p.data()), static_cast<long>(p.size())))
            return m;
    }
    return nullptr;
}

// Parts have no index, so this walks the length bytes from offset 2. An index out of range gives
// an empty string, as does an empty part; parts() tells them apart.
std::string QelDecompoundResult::part(long i) const {
    long at = 2;
    for (long k = 0; k < parts(); ++k) {
        long n = bytes_[static_cast<std::size_t>(at)];
        if (k == i) return std::string(reinterpret_cast<const char*>(bytes_.data()) + at + 1, static_cast<std::size_t>(n));
        at += 1 + n;
    }
    return std::string();
}

// ---- Dictionary ----------------------------------------------------------------

QelGermanDictionary::QelGermanDictionary(const VekString& path) : path_(path) {}

// A destructor cannot return a message, so a failure to close is reported as a warning.
QelGermanDictionary::~QelGermanDictionary() {
    if (VekMsg* m = close()) VekReportWarning(VekError(m, 344253, nullptr));
}

// Can be called on an open dictionary, since it closes first. On failure both the tree and the
// page manager are dropped, after which lookups find nothing.
VekMsg* QelGermanDictionary::open() {
    auto fail = [&](VekMsg* m) {
        tree_.reset();
        pages_.reset();
        return VekError(m, 344250, nullptr);
    };
    if (VekMsg* m = close()) return fail(m);
    // Mode 0: read-only. Nothing is ever written to a dictionary.
    pages_.reset(new QelPageManager(path_.c_str(), 0, 5));
    if (!pages_) return fail(VekError(kVekErrOutOfMemory, nullptr));
    if (pages_->ctError()) return fail(VekErrorArgs(344242, {path_.c_str()}, pages_->ctError()));
    // Only state 1 is accepted. State 2, for example, gives 344237 as the cause inside 344152, and
    // fail wraps that in 344250.
    int state = pages_->recoveryState();
    if (state != 1) {
        long code = state == 0 ? 344235 : state == 2 ? 344237 : state == 3 ? 344238 : 344239;
        return fail(VekErrorArgs(344152, {path_.c_str()}, VekErrorArgs(code, {path_.c_str()})));
    }
    tree_.reset(new QelBTreeFile(kTreeName, pages_.get(), 0, 0));
    if (!tree_) return fail(VekError(kVekErrOutOfMemory, nullptr));
    if (tree_->ctError()) return fail(VekErrorArgs(344243, {path_.c_str()}, tree_->ctError()));
    return nullptr;
}

VekMsg* QelGermanDictionary::close() {
    // The tree holds a plain pointer to the page manager, so it must go first.
    tree_.reset();
    pages_.reset();
    return nullptr;
}

// Words that are empty or longer than 255 bytes are answered as not found without asking the tree;
// the builder does not store longer ones. The lookup also places the tree's cursor, from which
// previous continues.
VekMsg* QelGermanDictionary::find(const std::string& word, QelDecompoundResult& rec, bool& found) {
    rec.reset();
    found = false;
    if (!tree_ || word.empty() || word.size() > 255) return nullptr;
    unsigned char data[255];
    // Holds the buffer's capacity on the way in and the record's length on the way out.
    uint16_t n = sizeof data;
    VekMsg* m = tree_->find(word.data(), static_cast<uint16_t>(word.size()), data, n);
    if (notFound(m)) return nullptr;
    if (m) return VekError(m, 344254, nullptr);
    found = true;
    rec.assign(data, n);
    return nullptr;
}

// Steps back from wherever the last find or previous left the tree's cursor. A call to contains in
// between moves that cursor too, so the start must then be looked up again.
VekMsg* QelGermanDictionary::previous(std::string& key, QelDecompoundResult& rec, bool& found) {
    rec.reset();
    found = false;
    if (!tree_) return nullptr;
    unsigned char k[255], data[255];
    uint16_t kn = sizeof k, dn = sizeof data;
    VekMsg* m = tree_->previous(k, kn, data, dn);
    if (notFound(m)) return nullptr;
    if (m) return VekError(m, 344255, nullptr);
    found = true;
    key.assign(reinterpret_cast<const char*>(k), kn);
    rec.assign(data, dn);
    return nullptr;
}

// Gives the key just before a word that is itself in the dictionary; for an absent word found is
// false and no step back is made.
VekMsg* QelGermanDictionary::keyBefore(const std::string& word, std::string& key, QelDecompoundResult& rec,
                                       bool& found) {
    bool present = false;
    QelDecompoundResult own;
    if (VekMsg* m = find(word, own, present)) return VekError(m, 344257, nullptr);
    found = false;
    if (!present) return nullptr;
    if (VekMsg* m = previous(key, rec, found)) return VekError(m, 344257, nullptr);
    return nullptr;
}

// A lookup that fails counts as absent, and its message is not passed on.
int QelGermanDictionary::contains(const std::string& word) {
    QelDecompoundResult rec;
    bool found = false;
    return find(word, rec, found) == nullptr && found;
}

// Creates a new file and refuses an existing path. Each line of the list holds a word, optionally
// followed by "=" and its parts; blank lines are skipped and text after "#" is dropped. The first
// bad line stops the build, and the transaction is aborted.
VekMsg* qelBuildGermanDictionary(const VekString& path, const std::string& wordList) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) return VekErrorArgs(kQelPsFileExists, {path.c_str()});
    const uint32_t classes[] = {512, 1024, 2048, 4096, 8192, 16384, 32768, 65536};
    QelPageManager pages(path.c_str(), classes, 8, 20, 0, 512, 5, 0);
    if (VekMsg* m = pages.ctError()) return m;
    if (pages.start(1) != 1) return pages.result() ? pages.result() : VekErrorArgs(344242, {path.c_str()});
    VekMsg* m = nullptr;
    {
        QelBTreeFile tree(QelGermanDictionary::kTreeName, &pages, 255, 255, 4096, 4096, 0);
        m = tree.ctError();
        std::istringstream in(wordList);
        std::string line;
        long number = 0;
        std::set<std::string> seen;
        while (!m && std::getline(in, line)) {
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::size_t hash = line.find('#');
            if (hash != std::string::npos) line.erase(hash);
            std::istringstream words(line);
            std::string word, eq, part;
            if (!(words >> word)) continue;
            QelDecompoundResult rec;
            // A word alone is settled as one that does not split. "hausboot = haus boot" instead
            // gets two parts, and addPart settles it again after the reset below.
            rec.settleAsWord();
            // The length is tested first, so a word that is too long does not enter the set. A
            // repeated word is an error, not a replacement.
            bool bad = word.size() > 255 || !seen.insert(word).second;
            if (words >> eq) {
                // "word =" alone: a known word whose parts are not recorded
                // (searched when asked for).
                rec.reset();
                bad = bad || eq != "=";
                while (!bad && words >> part)
                    bad = part.size() > 255 ||
                          rec.addPart(reinterpret_cast<const unsigned char*>(part.data()),
                                      static_cast<long>(part.size())) != nullptr;
            }
            // The whole record must fit the 255-byte buffers used by find and previous. "hausboot
            // = haus boot" takes 2 + 5 + 5 = 12 bytes. The number in the message counts blank and
            // comment lines too.
            if (bad || rec.bytes().size() > 255) {
                m = VekErrorArgs(0x40027, {(std::string(path) + " line " + std::to_string(number)).c_str()});
                break;
            }
            std::vector<unsigned char> data = rec.bytes();
            data[0] = static_cast<unsigned char>(data[0] | QelDecompoundResult::kStored);
            m = tree.insert(word.data(), static_cast<uint16_t>(word.size()), data.data(),
                            static_cast<uint16_t>(data.size()));
        }
        // The tree is made ready and leaves scope before the page manager is made ready and
        // commits, since the tree works on its pages.
        if (!m) m = tree.ready();
    }
    if (!m) m = pages.ready();
    if (!m) m = pages.commit();
    // The result of the abort is ignored so that the first error reaches the caller.
    if (m) (void)pages.abort();
    return m;
}

// ---- The decompounder ------------------------------------------------------------

QelGermanDecompounder::QelGermanDecompounder(VekMsg*& err) : QelDecompounder(err) {
    // The texts equal those in QelGermanDecompoundComponent's constructor; change both together,
    // or the object and its component no longer match.
    spec_ = qelSpecFromTexts(344207, 344208, kQelProtoDecompounder, kQelSubGerman, "1", "0");
}

QelGermanDecompounder::~QelGermanDecompounder() = default;

// The base declares the order as language, country, variant; the country is left empty.
VekMsg* QelGermanDecompounder::locale(VekString& a, VekString& b, VekString& c) const {
    a = VekResultString(344127);
    b.clear();
    c = VekResultString(344119);
    return nullptr;
}

// The old dictionary is dropped first, so after any failure there is none and decompound gives
// empty lists. fileName_ keeps the name as configured, while resolved_ holds what the search path
// made of it.
VekMsg* QelGermanDecompounder::openDictionary(const VekSearchPath& path) {
    dictionary_.reset();
    resolved_.clear();
    if (fileName_.empty()) return VekError(344111, nullptr);
    if (VekMsg* m = qelResolveLanguageFile(path, fileName_, resolved_)) return m;
    dictionary_.reset(new (std::nothrow) QelGermanDictionary(resolved_));
    if (!dictionary_) return VekError(kVekErrOutOfMemory, nullptr);
    if (VekMsg* m = dictionary_->open()) {
        dictionary_.reset();
        return m;
    }
    return nullptr;
}

// Reopens the same resolved path, so that the process after the fork works with a page manager of
// its own and not the inherited one. Without a dictionary there is nothing to do.
VekMsg* QelGermanDecompounder::forkInitialize() {
    if (!dictionary_) return nullptr;
    if (VekMsg* m = dictionary_->close()) return m;
    return dictionary_->open();
}

VekMsg* QelGermanDecompounder::createFromDef(const QelLanguageSystem&, const VekSearchPath& path,
                                             QelSchemaElt& entry) {
    // The second element of the entry is the list beginning with the subprotocol, so its own
    // second element is the first option, expected to be an association.
    QelSchemaElt settings = entry.nth(2).nth(2);
    fileName_.clear();
    QelSchemaElt name = settings.isa(QelSchEltAssoc) ? settings.getAssocValue(schemaKeyElt(360613))
                                                      : QelSchemaElt();
    if (!name.isNil()) name.stringValue(fileName_);
    // The result is held back while the level is read, so a bad level is reported with the
    // dictionary's error as its cause.
    VekMsg* m = openDictionary(path);
    QelSchemaElt level = settings.isa(QelSchEltAssoc) ? settings.getAssocValue(schemaKeyElt(360855))
                                                       : QelSchemaElt();
    if (!level.isNil()) {
        VekString text;
        level.stringValue(text);
        // At most nine digits keeps the number at 999999999 or below, which fits an int32_t. A
        // sign is not a digit, so "-1" is rejected as text.
        bool digits = !text.empty() && text.size() <= 9;
        for (char ch : text) digits = digits && ch >= '0' && ch <= '9';
        if (digits) {
            levels_ = static_cast<int32_t>(std::stol(text));
        } else if (qelSameText(text, schemaKey(360854))) {
            // With 0 a word is looked up but not searched, so only splits recorded in the
            // dictionary are used.
            levels_ = 0;
        } else if (qelSameText(text, schemaKey(360856))) {
            levels_ = -1;
        } else {
            m = VekErrorArgs(344287, {schemaKey(360854).c_str(), schemaKey(360856).c_str()}, m);
        }
    }
    return m;
}

// The last 4 bytes are levels_. This sum has to follow what storeOn writes.
long QelGermanDecompounder::storageSize() const {
    return spec_.storageSize() + static_cast<long>(StoredSizeOf(fileName_)) + 4;
}

// The configured file name is stored, not the resolved path, so restoreFrom can find the file
// through the search path of its own system.
VekMsg* QelGermanDecompounder::storeOn(QelInteropBuffer& out) const {
    vkIgnore(spec_.storeOn(out));
    Put(out, fileName_);
    Put(out, levels_);
    return nullptr;
}

// The spec and file name go into temporaries and are taken over once the buffer proves long
// enough. The dictionary is opened before the level is read, so if opening fails the level is
// still unread in the buffer.
VekMsg* QelGermanDecompounder::restoreFrom(const QelLanguageSystem&, const VekSearchPath& path,
                                           QelInteropBuffer& in) {
    QelComponentSpec stored;
    vkIgnore(stored.restoreFrom(in));
    VekString name;
    Get(in, name);
    if (!in.isOk()) return VekError(344110, nullptr);
    spec_ = stored;
    fileName_ = name;
    if (VekMsg* m = openDictionary(path)) return m;
    int32_t levels = -1;
    Get(in, levels);
    if (!in.isOk()) return VekError(344110, nullptr);
    levels_ = levels;
    return nullptr;
}

// A settled dictionary record ends the search at once. Otherwise the word is split, as long as n,
// the nesting still allowed, is at least 1. The dictionary must be present; decompound checks that
// before calling.
VekMsg* QelGermanDecompounder::search(const std::string& w, long n, QelDecompoundResult& out) const {
    bool found = false;
    if (VekMsg* m = dictionary_->find(w, out, found)) return m;
    if (found && out.settled()) return nullptr;
    if (n < 1) return nullptr;
    if (VekMsg* m = split(w, n, out)) return VekError(m, 344247, nullptr);
    return nullptr;
}

// Decides whether what follows a head may stand as the end of a compound. It must be a dictionary
// word, as it is or without its first letter; taken is the form accepted and out holds its parts,
// if it has any.
VekMsg* QelGermanDecompounder::rest(const std::string& r, long n, bool& accepted, std::string& taken,
                                    QelDecompoundResult& out) const {
    accepted = false;
    out.reset();
    // Fewer than six letters cannot hold two words of three, so the dictionary alone decides.
    if (r.size() < 6) {
        if (dictionary_->contains(r)) {
            accepted = true;
            taken = r;
            out.settleAsWord();
        }
        return nullptr;
    }
    if (VekMsg* m = search(r, n - 1, out)) return VekError(m, 344262, nullptr);
    if (dictionary_->contains(r)) {
        accepted = true;
        taken = r;
        return nullptr;
    }
    // For "sgarten", if neither a split nor the dictionary helps, "garten" is tried and becomes
    // taken. The rest must exceed six letters so that the shortened form still has six.
    if (out.parts() == 0 && r.size() > 6) {
        // A linking letter between the two words (an S, an E, ...).
        std::string shorter = r.substr(1);
        if (VekMsg* m = search(shorter, n - 1, out)) return VekError(m, 344262, nullptr);
        if (dictionary_->contains(shorter)) {
            accepted = true;
            taken = shorter;
            return nullptr;
        }
    }
    // Drops parts found for a rest that was not accepted.
    out.reset();
    return nullptr;
}

namespace {

[[nodiscard]] VekMsg* addText(QelDecompoundResult& r, const std::string& s) {
    return r.addPart(reinterpret_cast<const unsigned char*>(s.data()), static_cast<long>(s.size()));
}

// The parts of an accepted rest, or the rest itself.
[[nodiscard]] VekMsg* addRest(QelDecompoundResult& r, const QelDecompoundResult& restParts, const std::string& taken) {
    // If "gartenhaus" was itself split, its parts are added one by one; with no parts, taken goes
    // in as a single part.
    return restParts.parts() > 0 ? r.appendParts(restParts) : addText(r, taken);
}

}  // namespace

// Tries the dictionary key just before the word as a hint for the first parts, and falls back to
// backtrack when that gives no accepted split.
VekMsg* QelGermanDecompounder::split(const std::string& w, long n, QelDecompoundResult& out) const {
    out.reset();
    if (w.size() < 6) {
        out.settleAsWord();
        return nullptr;
    }
    bool inDictionary = dictionary_->contains(w);
    if (inDictionary) {
        std::string p;
        QelDecompoundResult prec;
        bool found = false;
        if (VekMsg* m = dictionary_->keyBefore(w, p, prec, found)) return VekError(m, 344261, nullptr);
        std::size_t used = 0;
        QelDecompoundResult first;
        if (found && p.size() >= 3) {
            // Leading parts shared with the preceding key are reused. If that key is "hausbau"
            // with parts haus and bau, "hausboot" takes haus, stops at bau, and leaves "boot" to
            // rest.
            if (prec.parts() > 0) {
                for (long i = 0; i < prec.parts(); ++i) {
                    std::string part = prec.part(i);
                    // used counts matched letters and so cannot pass the end of w. An empty part
                    // would match without advancing, so it ends the loop.
                    if (part.empty() || w.compare(used, part.size(), part) != 0) break;
                    if (VekMsg* m = addText(first, part)) return VekError(m, 344261, nullptr);
                    used += part.size();
                }
            } else if (p.size() + 3 <= w.size() && w.compare(0, p.size(), p) == 0) {
                if (VekMsg* m = addText(first, p)) return VekError(m, 344261, nullptr);
                used = p.size();
            }
        }
        if (first.parts() > 0 && used < w.size()) {
            bool accepted = false;
            std::string taken;
            QelDecompoundResult restParts;
            if (VekMsg* m = rest(w.substr(used), n, accepted, taken, restParts)) return m;
            if (accepted) {
                out = first;
                if (VekMsg* m = addRest(out, restParts, taken)) return m;
                return nullptr;
            }
        }
    }
    if (VekMsg* m = backtrack(w, n, out)) return m;
    // A known word that could not be split is settled as a whole; an unknown one stays unsettled,
    // with no parts.
    if (!out.settled() && inDictionary) out.settleAsWord();
    return nullptr;
}

// Looks for a head among the dictionary keys before w and keeps the first whose rest is accepted.
// With keys in byte order a prefix sorts before its extensions, so longer heads are tried first.
VekMsg* QelGermanDecompounder::backtrack(const std::string& w, long n, QelDecompoundResult& out) const {
    auto wrap = [](VekMsg* m) { return VekError(m, 344263, nullptr); };
    out.reset();
    std::string from = w;
    for (;;) {
        // Walk back from where a lookup of `from` leaves the cursor.
        QelDecompoundResult ignored;
        bool found = false;
        // The lookup is repeated for every candidate because rest moves the cursor through its own
        // lookups.
        if (VekMsg* m = dictionary_->find(from, ignored, found)) return wrap(m);
        std::string k;
        QelDecompoundResult krec;
        std::string candidate;
        QelDecompoundResult candidateRec;
        for (;;) {
            if (VekMsg* m = dictionary_->previous(k, krec, found)) return wrap(m);
            // A usable head shares at least three letters with w, so the walk ends at the first
            // key that does not.
            if (!found || k.size() < 3 || w.compare(0, 3, k, 0, 3) != 0) break;
            // The rest needs three letters too. split passes on words of six or more, so the
            // unsigned subtraction cannot wrap.
            if (k.size() > w.size() - 3) continue;
            if (w.compare(0, k.size(), k) == 0) {
                candidate = k;
                candidateRec = krec;
                break;
            }
        }
        // No head is left: out stays reset, and the null return is not an error.
        if (candidate.empty()) return nullptr;
        bool accepted = false;
        std::string taken;
        QelDecompoundResult restParts;
        if (VekMsg* m = rest(w.substr(candidate.size()), n, accepted, taken, restParts)) return wrap(m);
        if (accepted) {
            QelDecompoundResult head;
            // Recorded parts of the head are preferred. Without them, a head of six letters or
            // more is searched one level deeper; if that gives no parts, the head is added whole.
            if (candidateRec.settled() && candidateRec.parts() > 0) {
                head = candidateRec;
            } else if (candidate.size() >= 6) {
                if (VekMsg* m = search(candidate, n - 1, head)) return wrap(m);
            }
            if (head.parts() > 0) {
                if (VekMsg* m = out.appendParts(head)) return wrap(m);
            } else if (VekMsg* m = addText(out, candidate)) {
                return wrap(m);
            }
            if (VekMsg* m = addRest(out, restParts, taken)) return wrap(m);
            return nullptr;
        }
        // The rejected head becomes the new starting point, so the next round considers keys
        // before it.
        from = candidate;
    }
}

// Words under seven bytes, or any word when there is no dictionary, give an empty list. A longer
// word that does not split gives one token, the word itself.
VekMsg* QelGermanDecompounder::decompound(const QelToken& word, QelTokenList& list) const {
    list.clear();
    if (word.length() < 7 || !dictionary_) return nullptr;
    std::string w(reinterpret_cast<const char*>(word.data()), static_cast<std::size_t>(word.length()));
    QelDecompoundResult rec;
    // A negative level becomes the fixed bound of 64; rest and backtrack pass one less with each
    // nested search, which keeps the recursion finite.
    long budget = levels_ < 0 ? kNoLimit : levels_;
    if (VekMsg* m = search(w, budget, rec)) return VekError(m, 344246, nullptr);
    VekMsg* err = nullptr;
    if (rec.parts() == 0) {
        QelToken* t = list.appendSlot(err, 4);
        if (!t) return VekError(err, 344246, nullptr);
        *t = word;
        return nullptr;
    }
    for (long i = 0; i < rec.parts(); ++i) {
        std::string p = rec.part(i);
        QelToken* t = list.appendSlot(err, 4);
        if (!t) return VekError(err, 344246, nullptr);
        // Every part carries the source position, length and flags of the whole word, so a match
        // on a part leads back to the full compound in the text.
        if (VekMsg* m = t->set(word.owner(), reinterpret_cast<const unsigned char*>(p.data()),
                               static_cast<long>(p.size()), word.sourceStart(), word.sourceLength(),
                               word.flags()))
            return VekError(m, 344246, nullptr);
    }
    return nullptr;
}

QelGermanDecompoundComponent::QelGermanDecompoundComponent()
    : QelDecompounderComponent(
          qelSpecFromTexts(344207, 344208, kQelProtoDecompounder, kQelSubGerman, "1", "0")) {}
